/*
 * Tests drive a Zelto50CR client through firmware, application and launch-section updates, factory
 * restore, log export and the case with no drive, each against a volume folder that init makes
 * afresh in a new temporary directory. Each test lays out files, builds a HookedZelto50 with
 * makeDevice, starts an action, and waits in failsAction until the client is no longer busy before
 * checking what the volume and the temporary folder hold. HookedZelto50's afterCopy hook runs
 * between the copy and its read-back, so a test can damage or move what was copied at exactly that
 * moment. State outlives a client here: the settings group under kModel, the static
 * restore-pending flag and the environment's force-update flag. init resets all three so one test
 * cannot leak into the next. The tests on a real volume skip themselves when the machine cannot
 * mount one.
 */
#include <QtTest>

#include <QSemaphore>
#include <QSettings>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextCodec>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device/jxclienttask.h"
#include "device/volume/jxfsdeviceservice.h"
#include "device/zelto50/jxzelto50.h"
#include "jxenv.h"
#include "jxrealmount.h"
#include "jxtestfiles.h"
#include "jxtestpackage.h"

using JXTestFiles::readAll;
using JXTestFiles::snapshot;
using JXTestFiles::writeFile;
using JXTestPackage::Entries;

namespace {

// Used both as the registry row's model name and as the settings group that init fills with the
// version and device-ini paths the client reads.
const QString kModel = QStringLiteral("Zelto50CR");
// Package folders on the volume are named kPrefix followed by seconds since the epoch.
// firmwareUpdate parses that number back, and packageFolders matches kPrefix followed by anything.
const QString kPrefix = QStringLiteral("Vexm0r!#@");

// A map device where whatever may happen to the volume between the copy and its read-back can be made to happen:
// the image description is asked for right after the copy. The name it answers stands for a model that reads it
// from the package.
class HookedZelto50 : public JXZelto50CR
{
public:
    // Called on every image-description request, which comes right after the copy. Tests use it to
    // delete, replace or move what was copied before it is read back.
    std::function<void()> afterCopy;
    // When false, the base class answers as usual. When true, the answer carries only imageName,
    // which lets firmwareUpdateFailures hand the control-file writer names such as "a/b" or "..".
    bool answerName = false;
    QString imageName;

    // afterCopy runs before either answer, so tampering happens whether or not the name is forced.
    ImageMetaInfo getImageMetaInfo(QString path) override
    {
        if (afterCopy)
            afterCopy();
        if (!answerName)
            return JXZelto50CR::getImageMetaInfo(path);
        ImageMetaInfo info;
        info.name = imageName;
        return info;
    }

    // m_continueFactoryRestore is static and therefore shared by every client in the process. That
    // is why init clears it and why the restore tests can read it across two client objects.
    static void setRestorePending(bool pending) { m_continueFactoryRestore = pending; }
    static bool restorePending() { return m_continueFactoryRestore; }
};

// Map work that waits until the test lets it go.
class HeldTask : public JXClientTask
{
public:
    // entered is released once run has started. run then blocks on release, so the client stays
    // busy until the test releases it.
    QSemaphore entered;
    QSemaphore release;
    [[nodiscard]] bool run() override
    {
        entered.release();
        release.acquire();
        // Returning true lets the action end without an error once the test releases it.
        return true;
    }
};

// Entries with a modification time, as a package built on another day carries them.
void writeZip(const QString& path, const Entries& entries, const QDateTime& time = QDateTime())
{
    // mkpath creates the archive's folder when it does not yet exist.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QuaZip zip(path);
    // QVERIFY inside this void helper only returns from the helper; QtTest still marks the calling
    // test failed.
    QVERIFY(zip.open(QuaZip::mdCreate));
    for (const auto& entry : entries) {
        QuaZipNewInfo info(entry.first);
        // An invalid time keeps QuaZipNewInfo's own time. applicationPackage passes a fixed UTC
        // time, which applicationUpdate then expects on the copied file.
        if (time.isValid())
            info.dateTime = time;
        QuaZipFile file(&zip);
        QVERIFY(file.open(QIODevice::WriteOnly, info));
        QCOMPARE(file.write(entry.second), qint64(entry.second.size()));
        file.close();
    }
    zip.close();
    // Zero is the library's success code, so a failed close shows up here rather than as a
    // truncated archive later.
    QCOMPARE(zip.getZipError(), 0);
}

// An unreadable archive yields the single marker "<not a zip>", so comparing against the expected
// names fails with a readable value.
QStringList zipEntries(const QString& path)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip))
        return {QStringLiteral("<not a zip>")};
    QStringList names = zip.getFileNameList();
    names.sort();
    return names;
}

} // namespace

class TestJXZelto50Update : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_volume;

    QString path(const QString& name) const { return m_temp->path() + QLatin1Char('/') + name; }
    QString onVolume(const QString& name) const { return m_volume + QLatin1Char('/') + name; }
    // The updating flag the client keeps on the volume while it works; most tests check that it is
    // gone afterwards.
    QString flag() const { return onVolume(QStringLiteral("updating@@!.ini")); }
    QString controlFile() const { return onVolume(QStringLiteral("Update.ini")); }
    // The client unpacks into this folder; tests check that its zelto50image and deviceAP folders
    // are cleaned up.
    QString tmp() const { return JXEnv::getInstance()->getTmpFolder(); }

    QStringList packageFolders() const
    {
        // Only folders count, so a plain file whose name starts with kPrefix (firmwareUpdate
        // writes one) is never taken for a package folder.
        return QDir(m_volume).entryList({kPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // A null drive means m_volume. An empty but non-null string, as in noDriveTouchesNothing,
    // gives a service whose drive is empty.
    std::unique_ptr<HookedZelto50> makeDevice(const QString& drive = QString())
    {
        stRegDevInfo row;
        row.code = QStringLiteral("1104");
        row.modelName = kModel;
        std::unique_ptr<HookedZelto50> device(new HookedZelto50);
        // The subclass is built directly rather than through create, so its service has to be
        // attached by hand.
        device->setDeviceService(JXFSDeviceService::found(drive.isNull() ? m_volume : drive, &row, QString()));
        return device;
    }

    // Starts an action and waits for its end; the result is the action's error flag.
    bool failsAction(JXClient& device, const std::function<bool()>& start)
    {
        // A start that returns false never ran; it counts as a failure without any waiting.
        if (!start())
            return true;
        // On timeout the QTRY macro executes a bare return. Wrapping it in a lambda that is called
        // at once keeps that return legal inside a function returning bool.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!device.isBusy(), 20000); }();
        return device.getError(nullptr);
    }

    // With the default release.ini, firmwareUpdate expects "Version=02" in the control file. The
    // lib/part.bin entry gives the copy a nested folder, which the "unreadable" failure replaces.
    QString firmwarePackage(const QByteArray& releaseIni = "[OS]\nVersion=2.0\n")
    {
        const QString package = path(QStringLiteral("Total.zip"));
        writeFile(package, JXTestPackage::packageBytes(releaseIni, {{"Tirna.bin", JXTestPackage::seededBytes(5000, 1)},
                                                                    {"CKS.TXT", "1234"},
                                                                    {"lib/part.bin", "part"}}));
        return package;
    }

    QString applicationPackage(const QString& name = QStringLiteral("DeviceAp.zip"))
    {
        const QString package = path(name);
        // release.ini is not meant to be copied onto the volume: applicationUpdate expects its
        // MinJXVer to end up in the settings under kModel instead.
        writeZip(package,
                 {{"oriska/applications/cycling/app.bin", JXTestPackage::seededBytes(3000, 2)},
                  {"oriska/applications/cycling/res/icon.png", "png"},
                  {"release.ini", "[Update]\nMinJXVer=9.9.9.9\n"}},
                 QDateTime(QDate(2020, 1, 2), QTime(3, 4, 6), Qt::UTC));
        return package;
    }

private slots:
    void init()
    {
        // A fresh temporary directory per test means every volume, package and temporary folder
        // starts empty.
        m_temp.reset(new QTemporaryDir);
        QVERIFY(m_temp->isValid());
        JXEnv::getInstance()->setUserDataBaseFolder(path(QStringLiteral("user")));
        m_volume = path(QStringLiteral("volume"));
        // The oriska folder is needed because the version and device-ini paths configured below
        // sit inside it.
        QVERIFY(QDir().mkpath(m_volume + QLatin1String("/oriska")));
        QSettings settings(JXEnv::getInstance()->getJXSettingPath(), QSettings::IniFormat);
        // The group is removed before being rewritten, so values from an earlier test, such as the
        // MinJXVer written by applicationUpdate, do not carry over.
        settings.remove(kModel);
        settings.setValue(kModel + QLatin1String("/apversionpath"), QStringLiteral("/oriska/version.ini"));
        settings.setValue(kModel + QLatin1String("/deviceinipath"), QStringLiteral("/oriska/device.ini"));
        // Both flags outlive any client object, so they are reset here for every test.
        HookedZelto50::setRestorePending(false);
        JXEnv::getInstance()->setForceDeviceUpdate(false);
    }

    // ---- Firmware package -------------------------------------------------------------------------------------

    void firmwareUpdate()
    {
        // Three things are laid out: an old package folder that must be replaced, a file with the
        // prefix that must stay, and a similarly named folder outside the prefix that must stay
        // too.
        writeFile(onVolume(kPrefix + QLatin1String("100/old.bin")), "old");
        writeFile(onVolume(kPrefix + QLatin1String("file")), "a file, not a package folder");
        writeFile(onVolume(QStringLiteral("Vexm0rOther/keep.bin")), "keep");
        const QString package = firmwarePackage();
        auto device = makeDevice();

        // The folder's numeric suffix must fall between the seconds read before and after the
        // update.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        QVERIFY(!failsAction(*device, [&] { return device->updateTotal(package, QString()); }));
        const qint64 after = QDateTime::currentSecsSinceEpoch();

        const QStringList folders = packageFolders();
        QCOMPARE(folders.size(), 1);
        const qint64 seconds = folders.first().mid(kPrefix.size()).toLongLong();
        QVERIFY(seconds >= before && seconds <= after);
        // Paths in the control file use "/My Disk/" and CRLF line ends. For example, a folder
        // named kPrefix followed by "100" gives "Name=/My Disk/" + kPrefix + "100/Tirna.bin".
        const QByteArray folder = "/My Disk/" + folders.first().toUtf8();
        QCOMPARE(readAll(controlFile()), "[Update.ini]\r\nVersion=02\r\n[Total]\r\nUpdate=true\r\nName=" + folder +
                                             "/Tirna.bin\r\nCRC=" + folder + "/CKS.TXT\r\n");
        const JXTestFiles::FileSnapshot copied = snapshot(onVolume(folders.first()));
        // Snapshot keys list folders such as "lib" as well as files, and release.ini is copied
        // along with the rest.
        QCOMPARE(copied.keys(), (QStringList{"CKS.TXT", "Tirna.bin", "lib", "lib/part.bin", "release.ini"}));
        QCOMPARE(copied.value("Tirna.bin"), JXTestPackage::seededBytes(5000, 1));
        QVERIFY(QFileInfo(onVolume(kPrefix + QLatin1String("file"))).isFile());
        QVERIFY(QFileInfo::exists(onVolume(QStringLiteral("Vexm0rOther/keep.bin"))));
        QVERIFY(!QFileInfo::exists(flag()));
        QVERIFY(!QFileInfo::exists(tmp() + QLatin1String("/zelto50image")));

        // The next update replaces the package folder, whatever second it runs in.
        writeFile(onVolume(folders.first() + QLatin1String("/marker")), "from the first update");
        QVERIFY(!failsAction(*device, [&] { return device->updateTotal(package, QString()); }));
        QCOMPARE(packageFolders().size(), 1);
        QVERIFY(!QFileInfo::exists(onVolume(packageFolders().first() + QLatin1String("/marker"))));
    }

    // Whatever step fails, the installer finds neither a control file nor part of a package, and the flag is gone.
    void firmwareUpdateFailures_data()
    {
        // The image-name rows carry a separator, a parent reference and a CRLF, which would add a
        // second "CRC=" line to the control file.
        QTest::addColumn<QString>("failure");
        QTest::newRow("not a zip") << "not a zip";
        QTest::newRow("copied file unreadable") << "unreadable";
        QTest::newRow("copied folder gone") << "folder gone";
        QTest::newRow("image name with a slash") << "a/b";
        QTest::newRow("image name with a backslash") << "a\\b";
        QTest::newRow("image name leaving the folder") << "..";
        QTest::newRow("image name with a line break") << "Tirna\r\nCRC=/x";
    }

    void firmwareUpdateFailures()
    {
        QFETCH(QString, failure);
        // What an earlier update left: the control file names its package folder.
        writeFile(onVolume(kPrefix + QLatin1String("100/Tirna.bin")), "old");
        writeFile(controlFile(), "[Update.ini]\r\nName=/My Disk/Vexm0r!#@100/Tirna.bin\r\n");
        QString package = firmwarePackage();
        auto device = makeDevice();
        if (failure == QLatin1String("not a zip")) {
            // The bytes begin with "PK" but do not form an archive.
            writeFile(package, "PK but no archive");
        } else if (failure == QLatin1String("unreadable")) {
            // The copied part is replaced with a dangling link so that reading it back fails.
            // value(0) gives an empty name when no folder exists.
            device->afterCopy = [this] {
                const QString copied = onVolume(packageFolders().value(0) + QLatin1String("/lib/part.bin"));
                QFile::remove(copied);
                QFile::link(path(QStringLiteral("nowhere")), copied);
            };
        } else if (failure == QLatin1String("folder gone")) {
            // Removes the whole copied folder before its read-back.
            device->afterCopy = [this] { QDir(onVolume(packageFolders().value(0))).removeRecursively(); };
        } else {
            device->answerName = true;
            device->imageName = failure;
        }

        QVERIFY(failsAction(*device, [&] { return device->updateTotal(package, QString()); }));
        QCOMPARE(packageFolders(), QStringList());
        QVERIFY(!QFileInfo::exists(controlFile()));
        QVERIFY(!QFileInfo::exists(flag()));
        QVERIFY(!QFileInfo::exists(tmp() + QLatin1String("/zelto50image")));
    }

    // The volume goes mid-copy: the flag stays on it, and the client of its next connection drops the application
    // versions so that the device asks for the application again.
    void volumePulledMidCopy()
    {
        // Four spellings of the version file. On a case-sensitive volume they are four separate
        // files, and each one must be dropped.
        const QStringList versions{"version.ini", "Version.ini", "VERSION.ini", "VERSION.INI"};
        for (const QString& name : versions)
            writeFile(onVolume(QLatin1String("oriska/") + name), "version=GH1.3.0.8\n");
        const QString pulled = path(QStringLiteral("pulled"));
        auto device = makeDevice();
        // Moving the volume away inside the hook makes every later write to it fail. The flag,
        // already written by then, moves with it.
        device->afterCopy = [&] { QVERIFY(QDir().rename(m_volume, pulled)); };
        QVERIFY(failsAction(*device, [&] { return device->updateTotal(firmwarePackage(), QString()); }));

        // Moving the folder back counts as the volume's next connection.
        QVERIFY(QDir().rename(pulled, m_volume));
        QVERIFY(QFileInfo::exists(flag()));
        QVERIFY(!QFileInfo::exists(controlFile()));
        // initial() on a new client finds the leftover flag, and it is this call that removes the
        // version files.
        QVERIFY(makeDevice()->initial());
        for (const QString& name : versions)
            QVERIFY2(!QFileInfo::exists(onVolume(QLatin1String("oriska/") + name)), qPrintable(name));
    }

    // The row names mark 1024 bytes as read whole and 1025 as read from the end. The pipe row must
    // fail without blocking, since opening a pipe with no writer for reading blocks.
    void readBack_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("expected");
        QTest::newRow("empty") << "file" << 0 << true;
        QTest::newRow("1024 bytes, read whole") << "file" << 1024 << true;
        QTest::newRow("1025 bytes, read from the end") << "file" << 1025 << true;
        QTest::newRow("large") << "file" << 300000 << true;
        QTest::newRow("read-only") << "read-only" << 2000 << true;
        QTest::newRow("missing") << "missing" << 0 << false;
        QTest::newRow("folder") << "folder" << 0 << false;
        QTest::newRow("dangling link") << "link" << 0 << false;
        QTest::newRow("pipe, never waited on") << "fifo" << 0 << false;
    }

    void readBack()
    {
        QFETCH(QString, kind);
        QFETCH(int, size);
        QFETCH(bool, expected);
        // A good sibling file sits beside the file under test, so checkDirectory walks a tree
        // holding one good entry and one bad one.
        const QString file = onVolume(QStringLiteral("tree/sub/file.bin"));
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        writeFile(onVolume(QStringLiteral("tree/good.bin")), "good");
        if (kind == QLatin1String("file") || kind == QLatin1String("read-only"))
            writeFile(file, QByteArray(size, 'x'));
        // Read-only permissions still pass, because the check only reads.
        if (kind == QLatin1String("read-only"))
            QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(file));
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(path(QStringLiteral("nowhere")), file));
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);

        auto device = makeDevice();
        QStringList files{onVolume(QStringLiteral("tree/good.bin")), file};
        QCOMPARE(device->checkFiles(files), expected);
        // A folder is walked into, and a missing file is not listed at all.
        if (kind != QLatin1String("folder") && kind != QLatin1String("missing"))
            QCOMPARE(device->checkDirectory(onVolume(QStringLiteral("tree"))), expected);
    }

    void readBackOfFolders()
    {
        auto device = makeDevice();
        QVERIFY(QDir().mkpath(onVolume(QStringLiteral("empty"))));
        QVERIFY(device->checkDirectory(onVolume(QStringLiteral("empty"))));
        QVERIFY(!device->checkDirectory(onVolume(QStringLiteral("missing"))));
    }

    // ---- Application tree -------------------------------------------------------------------------------------

    void applicationUpdate_data()
    {
        QTest::addColumn<QByteArray>("deviceVersion");
        QTest::addColumn<bool>("settingsRemoved");
        QTest::newRow("GH1.3.0.7") << QByteArray("GH1.3.0.7") << true;
        QTest::newRow("GH1.3.0.8") << QByteArray("GH1.3.0.8") << false;
        QTest::newRow("GH1.3.1.0") << QByteArray("GH1.3.1.0") << false;
        QTest::newRow("GH1.3, equal as far as it goes") << QByteArray("GH1.3") << false;
        QTest::newRow("GH1.3.0.10, numbers not text") << QByteArray("GH1.3.0.10") << false;
        QTest::newRow("GH1.2.10.0") << QByteArray("GH1.2.10.0") << true;
        QTest::newRow("no version file") << QByteArray() << true;
    }

    void applicationUpdate()
    {
        QFETCH(QByteArray, deviceVersion);
        QFETCH(bool, settingsRemoved);
        if (!deviceVersion.isEmpty())
            writeFile(onVolume(QStringLiteral("oriska/version.ini")), "version=" + deviceVersion + "\n");
        // Both user settings files are expected to go, or both to stay, together.
        const QStringList settingsFiles{
            onVolume(QStringLiteral("oriska/applications/protrainingapp/user_settings.xml")),
            onVolume(QStringLiteral("oriska/applications/training/user_settings.xml"))};
        for (const QString& file : settingsFiles)
            writeFile(file, "<settings/>");
        const QString package = applicationPackage();
        auto device = makeDevice();

        QVERIFY(!failsAction(*device, [&] { return device->updateAP(package); }));
        for (const QString& file : settingsFiles)
            QCOMPARE(QFileInfo::exists(file), !settingsRemoved);
        const QString app = onVolume(QStringLiteral("oriska/applications/cycling/app.bin"));
        QCOMPARE(readAll(app), JXTestPackage::seededBytes(3000, 2));
        // The copied file keeps the modification time of its archive entry.
        QCOMPARE(QFileInfo(app).lastModified().toUTC(), QDateTime(QDate(2020, 1, 2), QTime(3, 4, 6), Qt::UTC));
        QCOMPARE(readAll(onVolume(QStringLiteral("oriska/applications/cycling/res/icon.png"))), QByteArray("png"));
        // release.ini is read into the settings rather than copied under oriska.
        QVERIFY(!QFileInfo::exists(onVolume(QStringLiteral("oriska/release.ini"))));
        QVERIFY(!QFileInfo::exists(flag()));
        QVERIFY(!QFileInfo::exists(tmp() + QLatin1String("/deviceAP")));
        QSettings settings(JXEnv::getInstance()->getJXSettingPath(), QSettings::IniFormat);
        QCOMPARE(settings.value(kModel + QLatin1String("/MinJXVer")).toString(), QStringLiteral("9.9.9.9"));
    }

    // A failed application update reports false; one whose package holds no tree leaves the device untouched, one
    // whose copy failed on the device leaves the updating flag.
    void applicationUpdateFailures_data()
    {
        // "copy" expects the settings gone and the flag left behind. The two other rows expect the
        // settings kept and no flag.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("settingsKept");
        QTest::newRow("copy fails") << "copy" << false;
        QTest::newRow("no application tree") << "no tree" << true;
        QTest::newRow("not a zip") << "not a zip" << true;
    }

    void applicationUpdateFailures()
    {
        QFETCH(QString, failure);
        QFETCH(bool, settingsKept);
        writeFile(onVolume(QStringLiteral("oriska/version.ini")), "version=GH1.3.0.7\n");
        const QString settingsFile = onVolume(QStringLiteral("oriska/applications/training/user_settings.xml"));
        writeFile(settingsFile, "<settings/>");
        QString package = applicationPackage();
        if (failure == QLatin1String("copy"))
            writeFile(onVolume(QStringLiteral("oriska/applications/cycling")), "a file where the folder goes");
        if (failure == QLatin1String("no tree"))
            writeZip(package, {{"applications/cycling/app.bin", "app"}});
        if (failure == QLatin1String("not a zip"))
            writeFile(package, "no archive");
        auto device = makeDevice();

        QVERIFY(failsAction(*device, [&] { return device->updateAP(package); }));
        QCOMPARE(QFileInfo::exists(settingsFile), settingsKept);
        QCOMPARE(QFileInfo::exists(flag()), !settingsKept);
        // Nothing from a tree-less package may land at the volume's root.
        QVERIFY(!QFileInfo::exists(onVolume(QStringLiteral("applications"))));
    }

    // ---- On a real FAT volume ------------------------------------------------------------------------------------

    // The device's names are in other cases than the updater's: FAT takes them for the same files. The firmware,
    // application and launch-section updates replace them, and the volume holds each name once.
    void fatVolumeWithNamesInOtherCases()
    {
        if (!JXRealMount::isFatPossible())
            QSKIP("a FAT volume needs root, /dev/fuse, fusefat and mkfs.fat");
        JXRealMount mount;
        // m_volume is repointed at the FAT mount for this test only; init sets it again for the
        // next one.
        m_volume = path(QStringLiteral("fat"));
        QVERIFY(QDir().mkpath(m_volume));
        QVERIFY(mount.mountFatImage(path(QStringLiteral("fat.img")), 9 * 1024 * 1024, 16, 2048, m_volume));
        // Upper-case names that a case-insensitive FAT volume treats as the same files the updates
        // write.
        writeFile(onVolume(QStringLiteral("ORISKA/VERSION.INI")), "version=GH1.3.0.7\n");
        writeFile(onVolume(QStringLiteral("ORISKA/APPLICATIONS/TRAINING/USER_SETTINGS.XML")), "<settings/>");
        writeFile(onVolume(QStringLiteral("ORISKA/APPLICATIONS/CYCLING/APP.BIN")), "old application");
        writeFile(onVolume(QStringLiteral("VEXM0R!#@100/OLD.BIN")), "old package");
        writeFile(onVolume(QStringLiteral("UPDATE.INI")), "old control file");
        writeFile(onVolume(QStringLiteral("LAUNCHSEC/BOOT.BIN")), "old boot");
        writeFile(onVolume(QStringLiteral("LAUNCH.INI")), "old launch");
        auto device = makeDevice();

        QVERIFY(!failsAction(*device, [&] { return device->updateTotal(firmwarePackage(), QString()); }));
        // A name sort without case-folding puts "L" before "O" before "V", so the package folder
        // comes third.
        const QStringList folders = QDir(m_volume).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        QCOMPARE(folders.size(), 3); // LAUNCHSEC, ORISKA and the one package folder
        QVERIFY(folders.at(2).startsWith(kPrefix));
        QCOMPARE(readAll(onVolume(folders.at(2) + QLatin1String("/Tirna.bin"))), JXTestPackage::seededBytes(5000, 1));
        QVERIFY(readAll(controlFile()).startsWith("[Update.ini]"));

        QVERIFY(!failsAction(*device, [&] { return device->updateAP(applicationPackage()); }));
        QCOMPARE(readAll(onVolume(QStringLiteral("oriska/applications/cycling/app.bin"))),
                 JXTestPackage::seededBytes(3000, 2));
        QVERIFY(!QFileInfo::exists(onVolume(QStringLiteral("oriska/applications/training/user_settings.xml"))));

        const QString launch = path(QStringLiteral("LaunchSec.zip"));
        writeFile(launch, JXTestPackage::zipBytes({{"LaunchSec/boot.bin", "boot"}, {"launch.ini", "[L]\n"}}));
        QVERIFY(device->updateLaunchsec(launch));
        QCOMPARE(readAll(onVolume(QStringLiteral("LaunchSec/boot.bin"))), QByteArray("boot"));
        QCOMPARE(readAll(onVolume(QStringLiteral("launch.ini"))), QByteArray("[L]\n"));
        QVERIFY(!QFileInfo::exists(flag()));

        // With every name lowered, any duplicate would mean two entries that differ only in case.
        QStringList names = snapshot(m_volume).keys();
        for (QString& name : names)
            name = name.toLower();
        names.sort();
        QCOMPARE(names.removeDuplicates(), 0);
        QVERIFY2(!names.contains(QStringLiteral("vexm0r!#@100")), "the old package folder stays");
    }

    // ---- Launch section, map tasks, launch-section version -----------------------------------------------------

    // The updating flag goes only once the launch section is on the device: on a real volume the unpacked bytes are
    // in its image file when the flag is gone, not only in the computer's cache.
    void launchSectionReachesTheDeviceBeforeTheFlagGoes()
    {
        if (!JXRealMount::isPossible())
            QSKIP("a real volume needs root");
        JXRealMount mount;
        const QString image = path(QStringLiteral("volume.img"));
        // When no loop device is available, the test is skipped rather than failed.
        if (!mount.mountExt2Image(image, 8 * 1024 * 1024, 0, m_volume))
            QSKIP("no loop device for a real volume");
        const QByteArray boot = JXTestPackage::seededBytes(16 * 1024, 7);
        const QString package = path(QStringLiteral("LaunchSec.zip"));
        writeFile(package, JXTestPackage::zipBytes({{"LaunchSec/boot.bin", boot}, {"launch.ini", "[L]\n"}}));
        QVERIFY(makeDevice()->updateLaunchsec(package));
        QVERIFY(!QFileInfo::exists(flag()));
        // The file system places the file block by block.
        const QByteArray onDevice = readAll(image);
        // Each 1 KiB slice is looked for on its own, because the file's blocks need not lie
        // together in the image.
        for (int offset = 0; offset < boot.size(); offset += 1024)
            QVERIFY2(onDevice.contains(boot.mid(offset, 1024)), "the launch section is not on the device");
    }

    void launchSection()
    {
        const QString package = path(QStringLiteral("LaunchSec.zip"));
        writeFile(package, JXTestPackage::zipBytes({{"LaunchSec/boot.bin", "boot"}, {"launch.ini", "[L]\n"}}));
        auto device = makeDevice();

        // The caller's thread meets a running action: the volume is left to it.
        HeldTask task;
        QVERIFY(device->importMap(&task));
        QVERIFY(task.entered.tryAcquire(1, 10000));
        QVERIFY(!device->updateLaunchsec(package));
        QVERIFY(!QFileInfo::exists(onVolume(QStringLiteral("LaunchSec"))));
        // Once the task is released, the map action ends and the client is idle again without an
        // error.
        task.release.release();
        QTRY_VERIFY(!device->isBusy());
        QVERIFY(!device->getError(nullptr));

        QVERIFY(device->updateLaunchsec(package));
        QCOMPARE(readAll(onVolume(QStringLiteral("LaunchSec/boot.bin"))), QByteArray("boot"));
        QCOMPARE(readAll(onVolume(QStringLiteral("launch.ini"))), QByteArray("[L]\n"));
        QVERIFY(!QFileInfo::exists(flag()));
        // A missing package fails, and the flag is still cleared.
        QVERIFY(!device->updateLaunchsec(path(QStringLiteral("missing.zip"))));
        QVERIFY(!QFileInfo::exists(flag()));

        // No task: the map actions fail.
        QVERIFY(failsAction(*device, [&] { return device->importMap(nullptr); }));
        QVERIFY(failsAction(*device, [&] { return device->deleteMap(nullptr); }));
    }

    void launchSectionVersion_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("expected");
        QTest::newRow("version") << QByteArray("[LaunchSec]\nVersion=1.0.2.3\n") << true << "1.0.2.3";
        QTest::newRow("no group") << QByteArray("[Total]\nVersion=2\n") << true << "0.0.0.0";
        QTest::newRow("empty version") << QByteArray("[LaunchSec]\nVersion=\n") << true << "0.0.0.0";
        QTest::newRow("no device ini") << QByteArray() << false << "kept";
    }

    void launchSectionVersion()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, result);
        QFETCH(QString, expected);
        // Written at the deviceinipath that init configured.
        if (!ini.isEmpty())
            writeFile(onVolume(QStringLiteral("oriska/device.ini")), ini);
        QString version = QStringLiteral("kept");
        QCOMPARE(makeDevice()->getLaunchsec(version), result);
        QCOMPARE(version, expected);
    }

    // ---- Factory restore --------------------------------------------------------------------------------------

    void factoryRestoreInTwoSteps()
    {
        const QString folder = path(QStringLiteral("restore"));
        QVERIFY(QDir().mkpath(folder));
        // The restore folder holds all three packages: firmware, launch section and application.
        QVERIFY(QFile::rename(firmwarePackage(), folder + QLatin1String("/Total.zip")));
        writeFile(folder + QLatin1String("/LaunchSec.zip"), JXTestPackage::zipBytes({{"LaunchSec/boot.bin", "boot"}}));
        QVERIFY(QFile::rename(applicationPackage(), folder + QLatin1String("/DeviceAp.zip")));

        auto first = makeDevice();
        QCOMPARE(first->getRestoreFactorySteps(), 2);
        // Step one only writes the format request "1", switches the client to State_FactoryRestore
        // and sets the static pending flag.
        QVERIFY(!failsAction(*first, [&] { return first->restoreFactory(folder); }));
        QCOMPARE(readAll(onVolume(QStringLiteral("format.ini"))), QByteArray("1"));
        QCOMPARE(first->getState(), JXClient::State_FactoryRestore);
        QVERIFY(HookedZelto50::restorePending());
        // That client takes no further action.
        QVERIFY(failsAction(*first, [&] { return first->updateTotal(folder + QLatin1String("/Total.zip"), {}); }));
        QCOMPARE(packageFolders(), QStringList());
        QVERIFY(!first->updateLaunchsec(folder + QLatin1String("/LaunchSec.zip")));
        QVERIFY(!QFileInfo::exists(onVolume(QStringLiteral("LaunchSec"))));

        // The device formatted itself and is back as a new connection.
        auto second = makeDevice();
        // The new client's initial() sees the pending restore and turns on the forced device
        // update.
        QVERIFY(second->initial());
        QVERIFY(JXEnv::getInstance()->isForceDeviceUpdate());
        // Step two installs firmware, launch section and application, then clears both flags and
        // returns the client to State_Idle.
        QVERIFY(!failsAction(*second, [&] { return second->restoreFactory(folder); }));
        QCOMPARE(packageFolders().size(), 1);
        QVERIFY(QFileInfo::exists(controlFile()));
        QCOMPARE(readAll(onVolume(QStringLiteral("LaunchSec/boot.bin"))), QByteArray("boot"));
        QVERIFY(QFileInfo::exists(onVolume(QStringLiteral("oriska/applications/cycling/app.bin"))));
        QVERIFY(!HookedZelto50::restorePending());
        QVERIFY(!JXEnv::getInstance()->isForceDeviceUpdate());
        QCOMPARE(second->getState(), JXClient::State_Idle);
        QVERIFY(!QFileInfo::exists(flag()));
    }

    // A second step that cannot finish is over all the same: the next restore starts with the format request.
    void factoryRestoreWithoutLaunchSection()
    {
        const QString folder = path(QStringLiteral("restore"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::rename(firmwarePackage(), folder + QLatin1String("/Total.zip")));
        // Step two is pending, but the folder holds no LaunchSec.zip. The firmware part still
        // runs, as the control file shows, and the pending flag is cleared anyway.
        HookedZelto50::setRestorePending(true);
        auto device = makeDevice();
        QVERIFY(failsAction(*device, [&] { return device->restoreFactory(folder); }));
        QVERIFY(QFileInfo::exists(controlFile()));
        QVERIFY(!HookedZelto50::restorePending());
        QCOMPARE(device->getState(), JXClient::State_Idle);
        QVERIFY(!QFileInfo::exists(onVolume(QStringLiteral("format.ini"))));

        auto next = makeDevice();
        QVERIFY(!failsAction(*next, [&] { return next->restoreFactory(folder); }));
        // The next restore begins again at step one with the format request.
        QCOMPARE(readAll(onVolume(QStringLiteral("format.ini"))), QByteArray("1"));
        QCOMPARE(next->getState(), JXClient::State_FactoryRestore);
    }

    // Without the request the device would come back unformatted: the first step fails and changes nothing.
    void unwritableFormatRequest()
    {
        // A folder in place of format.ini makes writing the request fail.
        QVERIFY(QDir().mkpath(onVolume(QStringLiteral("format.ini"))));
        auto device = makeDevice();
        QVERIFY(failsAction(*device, [&] { return device->restoreFactory(path(QStringLiteral("restore"))); }));
        QCOMPARE(device->getState(), JXClient::State_Idle);
        QVERIFY(!HookedZelto50::restorePending());
        // formatDevice on its own cannot replace the folder either.
        device->formatDevice();
        QVERIFY(QFileInfo(onVolume(QStringLiteral("format.ini"))).isDir());
    }

    // ---- Log export -------------------------------------------------------------------------------------------

    void exportLog_data()
    {
        QTest::addColumn<bool>("withSystemLogs");
        QTest::addColumn<bool>("archiveWritable");
        QTest::addColumn<QStringList>("entries");
        // Dumps from sub-folders are stored without their folder, so sub/b.dmp becomes b.dmp.
        QTest::newRow("dumps and system logs") << true << true << QStringList{"a.dmp", "b.dmp", "messages.log"};
        QTest::newRow("dumps only") << false << true << QStringList{"a.dmp", "b.dmp"};
        // The archive's parent folder does not exist, so no archive can be written.
        QTest::newRow("archive not written") << true << false << QStringList();
    }

    void exportLog()
    {
        QFETCH(bool, withSystemLogs);
        QFETCH(bool, archiveWritable);
        QFETCH(QStringList, entries);
        writeFile(onVolume(QStringLiteral("DumpFiles/a.dmp")), "a");
        writeFile(onVolume(QStringLiteral("DumpFiles/sub/b.dmp")), "b");
        if (withSystemLogs)
            writeFile(onVolume(QStringLiteral("syslog/messages.log")), "log");
        // A stale file left in the export folder must not reach the archive; no row expects
        // stale.log.
        writeFile(tmp() + QLatin1String("/zelto50Log/syslog/stale.log"), "from an earlier export");
        const QString archive =
            archiveWritable ? path(QStringLiteral("logs.zip")) : path(QStringLiteral("no/logs.zip"));

        makeDevice()->exportLog(archive);
        QCOMPARE(QFileInfo::exists(archive), archiveWritable);
        if (archiveWritable)
            QCOMPARE(zipEntries(archive), entries);
        // The device's system logs go only once they are in the archive; its crash dumps stay.
        QCOMPARE(QFileInfo::exists(onVolume(QStringLiteral("syslog/messages.log"))),
                 withSystemLogs && !archiveWritable);
        QVERIFY(QFileInfo::exists(onVolume(QStringLiteral("DumpFiles/sub/b.dmp"))));
    }

    // Only the logs in the archive leave the device: a hidden one is not copied, and two names that are no text of
    // the computer's encoding would be copied onto one file (the second over the first).
    void exportLogRemovesOnlyWhatItPacked()
    {
        QTextCodec* const previous = QTextCodec::codecForLocale();
        // With UTF-8 as the locale codec, the two names below are not valid text. The guard
        // restores the previous codec even when a check fails.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
        const auto restore = qScopeGuard([previous] { QTextCodec::setCodecForLocale(previous); });
        writeFile(onVolume(QStringLiteral("syslog/messages.log")), "log");
        writeFile(onVolume(QStringLiteral("syslog/.current.log")), "being written");
        const QByteArray logs = QFile::encodeName(onVolume(QStringLiteral("syslog/")));
        const QList<QByteArray> foreignNames{QByteArray("\xff.log"), QByteArray("\xfe.log")};
        // Removed by their bytes: the temporary folder's cleanup sees them by their decoded names.
        const auto removeForeign = qScopeGuard([&] {
            for (const QByteArray& name : foreignNames)
                ::unlink((logs + name).constData());
        });
        for (const QByteArray& name : foreignNames) {
            // The files are created through the raw bytes, since QFile would pass any name through
            // the codec. O_EXCL makes a clash fail instead of reusing a file.
            const int fd = ::open((logs + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, name.constData(), size_t(name.size())), ssize_t(name.size()));
            ::close(fd);
        }
        const QString archive = path(QStringLiteral("logs.zip"));

        makeDevice()->exportLog(archive);
        // Only messages.log is archived: neither the hidden log nor the two foreign names are
        // packed.
        QCOMPARE(zipEntries(archive), QStringList{"messages.log"});
        QVERIFY(!QFileInfo::exists(onVolume(QStringLiteral("syslog/messages.log"))));
        QVERIFY(QFileInfo::exists(onVolume(QStringLiteral("syslog/.current.log"))));
        for (const QByteArray& name : foreignNames)
            QVERIFY2(::access((logs + name).constData(), F_OK) == 0, name.toHex().constData());
    }

    // ---- Without a drive --------------------------------------------------------------------------------------

    void noDriveTouchesNothing()
    {
        // With the working directory inside the temporary folder, any file written through a
        // relative path from an empty drive shows up in the snapshot comparison.
        QVERIFY(QDir::setCurrent(m_temp->path()));
        const QString package = firmwarePackage();
        // An earlier export's crash dump must survive an export run with no drive.
        writeFile(tmp() + QLatin1String("/zelto50Log/crashdump/kept.dmp"), "kept");
        const JXTestFiles::FileSnapshot before = snapshot(m_temp->path());
        // An empty but non-null string gets past makeDevice's null default.
        auto device = makeDevice(QStringLiteral(""));
        QVERIFY(failsAction(*device, [&] { return device->updateTotal(package, QString()); }));
        QVERIFY(failsAction(*device, [&] { return device->updateAP(package); }));
        QVERIFY(failsAction(*device, [&] { return device->restoreFactory(m_temp->path()); }));
        QVERIFY(!device->updateLaunchsec(package));
        QVERIFY(!device->setUpdatingFlag(true));
        QVERIFY(!device->setUpdatingFlag(false));
        device->removeUpdatePackage();
        device->formatDevice();
        device->exportLog(path(QStringLiteral("logs.zip")));
        // Nothing under the temporary folder changed.
        QCOMPARE(snapshot(m_temp->path()), before);
        // An empty drive joined with a name gives a path at the file system root, so these root
        // paths must not exist.
        for (const char* name : {"/updating@@!.ini", "/format.ini", "/Update.ini"})
            QVERIFY2(!QFileInfo::exists(QLatin1String(name)), name);
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestJXZelto50Update)
#include "tst_jxzelto50update.moc"
