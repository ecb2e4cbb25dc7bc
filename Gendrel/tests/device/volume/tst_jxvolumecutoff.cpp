// Copies onto the volume cut off part way, by a volume that fills or turns read-only once each further file would be
// in place, or by a firmware package folder that cannot be removed: no file is left half written, and a copy that
// left new files beside old ones keeps its updating flag.

#include "jxvolumehostilefixture.h"

#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "jxfilecallwatch.h"
#include "jxrealmount.h"
#include "jxtestfiles.h"
#include "jxtestpackage.h"
#include "jxwarningcount.h"

using JXTestFiles::readAll;
using JXTestFiles::stateOf;
using JXTestFiles::writeFile;

class TestJXVolumeCutOff : public JXVolumeHostileFixture
{
    Q_OBJECT

    // A copy onto the volume: prepare puts what it replaces on the volume and what it copies on the computer. A
    // flagged copy sets the updating flag while it runs.
    struct Copy
    {
        QString name;
        std::function<void(TestJXVolumeCutOff&)> prepare;
        std::function<bool(TestJXVolumeCutOff&)> run;
        bool flagged = false;
    };

    static QByteArray twoPages(quint32 seed) { return JXTestPackage::seededBytes(5000, seed); }

    static QVector<Copy> copies()
    {
        const auto nothing = [](TestJXVolumeCutOff&) {};
        return {
            {QStringLiteral("software"),
             [](TestJXVolumeCutOff& test) {
                 writeFile(test.path(QStringLiteral("work/Total.zip")),
                           JXTestPackage::packageBytes("[OS]\nVersion=2.0\n",
                                                       {{"Tirna.bin", twoPages(1)}, {"CKS.TXT", twoPages(2)}}));
             },
             [](TestJXVolumeCutOff& test) {
                 return test.mapDevice()->_updateTotal(test.path(QStringLiteral("work/Total.zip")), QString());
             },
             true},
            {QStringLiteral("application tree"),
             [](TestJXVolumeCutOff& test) {
                 writeFile(test.onVolume(kCycling + QLatin1String("app.bin")), "old app");
                 writeFile(test.onVolume(kCycling + QLatin1String("res/icon.png")), "old icon");
                 writeFile(test.path(QStringLiteral("work/DeviceAp.zip")),
                           JXTestPackage::zipBytes({{"oriska/applications/cycling/app.bin", twoPages(3)},
                                                    {"oriska/applications/cycling/res/icon.png", twoPages(4)}}));
             },
             [](TestJXVolumeCutOff& test) {
                 return test.mapDevice()->_updateAP(test.path(QStringLiteral("work/DeviceAp.zip")));
             },
             true},
            {QStringLiteral("launch section"),
             [](TestJXVolumeCutOff& test) {
                 writeFile(test.onVolume(QStringLiteral("LaunchSec/boot.bin")), "old boot");
                 writeFile(test.onVolume(QStringLiteral("launch.ini")), "old launch");
                 writeFile(test.path(QStringLiteral("work/LaunchSec.zip")),
                           JXTestPackage::zipBytes({{"LaunchSec/boot.bin", twoPages(5)}, {"launch.ini", twoPages(6)}}));
             },
             [](TestJXVolumeCutOff& test) {
                 return test.mapDevice()->updateLaunchsec(test.path(QStringLiteral("work/LaunchSec.zip")));
             },
             true},
            {QStringLiteral("map"),
             [](TestJXVolumeCutOff& test) {
                 writeFile(test.onVolume(QStringLiteral("data/mapengine/map/Countries/Alpha.map")), "old map");
                 writeFile(test.path(QStringLiteral("work/maps/Alpha.map")), twoPages(7));
                 writeFile(test.path(QStringLiteral("work/maps/Beta.map")), twoPages(8));
             },
             [](TestJXVolumeCutOff& test) {
                 return test.mapDevice()->copyMapFiles(test.path(QStringLiteral("work/maps")),
                                                       test.onVolume(QStringLiteral("data/mapengine/map/Countries")),
                                                       true);
             }},
            {QStringLiteral("languages"), [](TestJXVolumeCutOff& test) { test.galPackage(); },
             [](TestJXVolumeCutOff& test) {
                 JXClient::ImageMetaInfo meta;
                 meta.name = QStringLiteral("Dolvrane");
                 meta.size = 8192;
                 QStringList languages{QStringLiteral("ger")};
                 return test.galDevice()->setDefLanguage(&languages, 0, &meta);
             }},
            {QStringLiteral("workouts"), nothing,
             [](TestJXVolumeCutOff& test) { return test.fitDevice()->_updateComponent(test.workoutPackage("1")); }},
            {QStringLiteral("map profile"), nothing,
             [](TestJXVolumeCutOff& test) {
                 return test.mapDevice()->saveProfile({{QStringLiteral("User Name"), QStringLiteral("Bob")},
                                                       {QStringLiteral("Dst Unit"), QStringLiteral("Metric")}});
             }},
            {QStringLiteral("library profile"), nothing,
             [](TestJXVolumeCutOff& test) {
                 return test.galDevice()->saveProfile({{QStringLiteral("Weight"), QStringLiteral("71")}});
             }},
            {QStringLiteral("fit software"),
             [](TestJXVolumeCutOff& test) {
                 writeFile(test.onVolume(QStringLiteral("os.bin")), "old os");
                 writeFile(test.path(QStringLiteral("work/Total.zip")),
                           JXTestPackage::packageBytes("[OS]\nName=os.bin\nVersion=2.0\n", {{"os.bin", twoPages(9)}}));
             },
             [](TestJXVolumeCutOff& test) {
                 const auto system = test.mountedVolume();
                 return test.fitDevice()->_updateTotal(test.path(QStringLiteral("work/Total.zip")), QString());
             }},
            {QStringLiteral("assistance data"),
             [](TestJXVolumeCutOff& test) {
                 writeFile(test.path(QStringLiteral("work/user/updates/Zelto99/AssitOff.alp")), twoPages(10));
             },
             [](TestJXVolumeCutOff& test) { return test.fitDevice()->_updateAlp(JXFitDevice::ALP_FILE, 5000); }},
        };
    }

    JXTestFiles::FileSnapshot finalFiles() const { return JXTestFiles::finalFiles(m_volume); }

    // The volume as the fixture has it, with what the copy replaces.
    void freshVolume(const Copy& copy)
    {
        for (const QFileInfo& entry :
             QDir(m_volume).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (entry.isDir() && !entry.isSymLink())
                QVERIFY(QDir(entry.absoluteFilePath()).removeRecursively());
            else
                QVERIFY(QFile::remove(entry.absoluteFilePath()));
        }
        QVERIFY(QDir(path(QStringLiteral("work"))).removeRecursively());
        QVERIFY(QDir().mkpath(path(QStringLiteral("work"))));
        makeVolume();
        copy.prepare(*this);
    }

    // Leaves pages pages of the volume free, with a hidden file that takes the rest.
    void leaveFree(int pages)
    {
        struct statvfs info = {};
        QCOMPARE(::statvfs(QFile::encodeName(m_volume).constData(), &info), 0);
        const qint64 filler = qint64(info.f_bavail) * qint64(info.f_bsize) - qint64(pages) * 4096;
        QVERIFY(filler >= 0);
        if (filler == 0)
            return;
        const int fd = ::open(QFile::encodeName(onVolume(QStringLiteral(".filler"))).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        const int error = ::posix_fallocate(fd, 0, filler);
        ::close(fd);
        QCOMPARE(error, 0);
    }

private slots:
    void initTestCase() { makeDatabases(); }
    void init() { startVolume(); }
    void cleanup() { stopVolume(); }

    // A firmware copy that failed (its control file could not be written) and whose package folder then cannot be
    // removed, on a volume that still takes every other change: the updating flag stays, so that the device and the
    // next connect treat the copy as cut off. A full volume lets the removal work, a read-only one refuses the
    // flag's removal too: neither reaches this branch.
    void firmwarePackageThatStaysKeepsTheFlag()
    {
        const QString package = path(QStringLiteral("work/Total.zip"));
        writeFile(package, JXTestPackage::packageBytes("[OS]\nVersion=2.0\n", {{"Tirna.bin", "image"}}));
        const auto refuse = [](const char* call, int folder, const char* name) {
            char target[PATH_MAX] = {};
            const QByteArray link = "/proc/self/fd/" + QByteArray::number(folder);
            const bool inPackage = folder != AT_FDCWD && ::readlink(link.constData(), target, sizeof target - 1) > 0 &&
                                   std::strstr(target, "/Vexm0r!#@");
            if (std::strcmp(call, "unlinkat") == 0 && inPackage)
                return EIO;
            return std::strncmp(call, "openat", 6) == 0 && std::strcmp(name, ".Update.ini.part") == 0 ? EIO : 0;
        };
        JXWarningCount logged;
        JXFileCallWatch::start(m_volume);
        JXFileCallWatch::setHook(refuse);
        const bool updated = mapDevice()->_updateTotal(package, QString());
        JXFileCallWatch::setHook(nullptr);
        const QStringList byPath = JXFileCallWatch::stop();
        logged.stop();
        QVERIFY(!updated);
        QVERIFY(logged.warnings() > 0);
        QVERIFY2(byPath.isEmpty(), qPrintable(byPath.join(QLatin1String("; "))));
        QVERIFY(!QDir(m_volume).entryList({QStringLiteral("Vexm0r!#@1?*")}, QDir::Dirs).isEmpty());
        QCOMPARE(kindOf(QStringLiteral("updating@@!.ini")), JXDeviceVolume::Kind::File);
    }

    // Each copy on a real tmpfs that is full, or turns read-only, once each further file would be in place, until
    // the copy goes through. A run that fails says why, puts no file in place half written, and where it left new
    // files beside old ones it leaves the updating flag of a copy that has one. A run that works leaves what a run
    // on a roomy volume leaves.
    void copyCutOffByAFullOrReadOnlyVolume_data()
    {
        QTest::addColumn<QString>("copy");
        QTest::addColumn<bool>("readOnly");
        for (const Copy& copy : copies()) {
            QTest::addRow("%s: volume full", qPrintable(copy.name)) << copy.name << false;
            QTest::addRow("%s: volume turns read-only", qPrintable(copy.name)) << copy.name << true;
        }
    }

    void copyCutOffByAFullOrReadOnlyVolume()
    {
        QFETCH(QString, copy);
        QFETCH(bool, readOnly);
        if (!JXRealMount::isPossible())
            QSKIP("a real tmpfs needs root");
        Copy row;
        for (const Copy& candidate : copies()) {
            if (candidate.name == copy)
                row = candidate;
        }
        JXRealMount mount;
        QVERIFY(QDir().mkpath(m_volume));
        if (!mount.mountTmpfs(m_volume, QStringLiteral("2m")))
            QSKIP("cannot mount a tmpfs (mount's message above)");
        const QByteArray mountPoint = QFile::encodeName(m_volume);
        const QString flag = QStringLiteral("updating@@!.ini");

        freshVolume(row);
        if (QTest::currentTestFailed())
            return;
        const JXTestFiles::FileSnapshot before = finalFiles();
        QVERIFY(row.run(*this));
        const JXTestFiles::FileSnapshot whole = finalFiles();

        bool wentThrough = false;
        for (int files = 0; files < 40 && !wentThrough; ++files) {
            freshVolume(row);
            if (QTest::currentTestFailed())
                return;
            if (readOnly) {
                g_readOnlyAfter.mountPoint = mountPoint;
                g_readOnlyAfter.files = files;
                g_readOnlyAfter.placed = 0;
                g_readOnlyAfter.pending = false;
                g_readOnlyAfter.happened = false;
                turnReadOnlyIfDue();
                g_readOnlyAfter.armed = true;
            } else {
                leaveFree(files);
            }
            JXWarningCount logged;
            const bool result = row.run(*this);
            logged.stop();
            g_readOnlyAfter.armed = false;
            if (readOnly)
                QVERIFY(remount(mountPoint, false));
            else
                QVERIFY(!QFileInfo::exists(onVolume(QStringLiteral(".filler"))) ||
                        QFile::remove(onVolume(QStringLiteral(".filler"))));

            const QByteArray at = row.name.toUtf8() + (readOnly ? " read-only after " : " full at ") +
                                  QByteArray::number(files) + " files: ";
            const JXTestFiles::FileSnapshot after = finalFiles();
            if (result) {
                QVERIFY2(after == whole, at + "it reported success without the whole copy");
                wentThrough = true;
                continue;
            }
            QVERIFY2(logged.warnings() > 0, at + "the failure gave no reason");
            // Cut off: some of what the whole copy changes is changed, a file put in place or one taken away.
            bool cutOff = false;
            for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
                const bool old = before.contains(it.key()) && before.value(it.key()) == it.value();
                const bool copied = whole.contains(it.key()) && whole.value(it.key()) == it.value();
                const bool flagged = row.flagged && it.key() == flag && it.value() == "1";
                QVERIFY2(old || copied || flagged, at + "half a file under " + it.key().toUtf8());
                cutOff = cutOff || (copied && !old);
            }
            for (auto it = before.constBegin(); it != before.constEnd(); ++it)
                cutOff = cutOff || (!whole.contains(it.key()) && !after.contains(it.key()));
            if (row.flagged && cutOff)
                QVERIFY2(after.contains(flag), at + "the copy is cut off, and no updating flag tells");
        }
        QVERIFY2(wentThrough, "the copy never went through");
    }

};

QTEST_GUILESS_MAIN(TestJXVolumeCutOff)
#include "tst_jxvolumecutoff.moc"
