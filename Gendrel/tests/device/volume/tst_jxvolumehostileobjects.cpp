// Every operation of the mass-storage devices run with a hostile object at each name it touches (the table and its
// runner are the fixture's), each getter with its file or folder replaced by a link to the computer's, and the volume
// layer's own contracts: names the system reads otherwise, a shared file's mode, a bounded copy out, a pipe at the
// hidden name a copy is written under.

#include "jxvolumehostilefixture.h"

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "jxfilecallwatch.h"
#include "jxtestfiles.h"
#include "jxwarningcount.h"

using JXTestFiles::readAll;
using JXTestFiles::stateOf;
using JXTestFiles::writeFile;

class TestJXVolumeHostileObjects : public JXVolumeHostileFixture
{
    Q_OBJECT

    // ---- Getters: a value behind a link ----------------------------------------------------------------------------

    // A getter and a file it parses: what the file holds outside the volume, the texts of that outside value, and the
    // getter's answer as one text.
    struct Getter
    {
        QString name;
        QString file;
        QByteArray outside;
        QStringList outsideValues;
        std::function<QString(TestJXVolumeHostileObjects&)> value;
    };

    static QString mapProfileText(TestJXVolumeHostileObjects& test)
    {
        QMap<QString, QString> profile;
        // A refused read answers no value, which the row accepts.
        static_cast<void>(test.mapDevice()->getProfile(profile));
        QStringList entries;
        for (auto it = profile.constBegin(); it != profile.constEnd(); ++it)
            entries << it.key() + QLatin1Char('=') + it.value();
        return entries.join(QLatin1Char(';'));
    }

    // The identity a device family answers from its description file.
    template <class Device>
    static QString identityText(Device& device)
    {
        QString uuid;
        QString version;
        // A refused read answers no value, which the row accepts.
        static_cast<void>(device.getUUID(uuid));
        static_cast<void>(device.getOS(version));
        return uuid + QLatin1Char(' ') + version;
    }

    static QVector<Getter> getters()
    {
        const QByteArray deviceIni = "[UUID]\r\nUUID=Outsider\r\n[LaunchSec]\r\nVersion=6.6.6.6\r\n[Total]\r\n"
                                     "Version=6.6.6.6\r\n";
        const auto outsideProfile = [](const char* key) {
            return QByteArray("<settings><property name=\"") + key + "\" value=\"Outsider\"/></settings>\n";
        };
        return {
            {QStringLiteral("map identity"), QStringLiteral("oriska/device.ini"), deviceIni,
             {QStringLiteral("Outsider"), QStringLiteral("6.6.6.6")},
             [](TestJXVolumeHostileObjects& test) {
                 QString uuid;
                 QString launch;
                 QString total;
                 auto device = test.mapDevice();
                 // A refused read answers no value, which the row accepts.
                 static_cast<void>(device->getUUID(uuid));
                 static_cast<void>(device->getLaunchsec(launch));
                 static_cast<void>(device->getTotal(total));
                 return uuid + QLatin1Char(' ') + launch + QLatin1Char(' ') + total;
             }},
            {QStringLiteral("map application version"), QStringLiteral("oriska/version.ini"),
             "version=GH6.6.6.6\r\n", {QStringLiteral("6.6.6.6")},
             [](TestJXVolumeHostileObjects& test) {
                 QString version;
                 // A refused read answers no value, which the row accepts.
                 static_cast<void>(test.mapDevice()->getAP(version));
                 return version;
             }},
            {QStringLiteral("map engine version"), QStringLiteral("data/version.ini"), "version=6.6.6.6\r\n",
             {QStringLiteral("6.6.6.6")},
             [](TestJXVolumeHostileObjects& test) {
                 return test.mapDevice()->GetGPSENGINEVersion(QStringLiteral("version"), test.m_volume);
             }},
            {QStringLiteral("map profile user file"), kCycling + QLatin1String("user_settings.xml"),
             outsideProfile("User Name"), {QStringLiteral("Outsider")}, &mapProfileText},
            {QStringLiteral("map profile defaults"), kCycling + QLatin1String("default_settings.xml"),
             outsideProfile("User Sex"), {QStringLiteral("Outsider")}, &mapProfileText},
            {QStringLiteral("map profile core settings"), kCore + QLatin1String("user_settings.xml"),
             outsideProfile("System Language"), {QStringLiteral("Outsider")}, &mapProfileText},
            {QStringLiteral("map profile upload"), kCycling + QLatin1String("user_settings.xml"),
             outsideProfile("User Name"), {QStringLiteral("Outsider")},
             [](TestJXVolumeHostileObjects& test) {
                 const QString upload = test.path(QStringLiteral("work/upload.xml"));
                 QFile::remove(upload);
                 // A refused read answers no value, which the row accepts.
                 static_cast<void>(test.mapDevice()->prepareUploadProfile(upload));
                 return QString::fromUtf8(readAll(upload));
             }},
            {QStringLiteral("fit identity"), QStringLiteral("System/device.txt"),
             "[UUID]\nUUID=Outsider\n[OS]\nVersion=6.6\n[BootLoader]\nVersion=B66\n",
             {QStringLiteral("Outsider"), QStringLiteral("6.6")},
             [](TestJXVolumeHostileObjects& test) { return identityText(*test.fitDevice()); }},
            {QStringLiteral("fit assistance date"), QStringLiteral("System/date.txt"), QByteArray("\0\0\x06\x66", 4),
             {QStringLiteral("1638")},
             [](TestJXVolumeHostileObjects& test) {
                 return QString::number(
                     test.deviceOnVolume<JXFitDevice>(kFitModel, QStringLiteral("AB12"))->getAlpExpiredDate());
             }},
            {QStringLiteral("library identity"), QStringLiteral("device.ini"),
             "[UUID]\nUUID=Outsider\n[OS]\nVersion=66\n[BootLoader]\nVersion=R066\n",
             {QStringLiteral("Outsider"), QStringLiteral("66.066")},
             [](TestJXVolumeHostileObjects& test) { return identityText(*test.galDevice()); }},
            {QStringLiteral("library profile"), QStringLiteral("Profile/profile.ini"),
             "Sys-langCode=fre\n[Profile]\nWeight=66\n", {QStringLiteral("fre")},
             [](TestJXVolumeHostileObjects& test) {
                 QStringList codes;
                 // A refused read answers no value, which the row accepts.
                 static_cast<void>(test.galDevice()->getLanguageOnDevice(codes));
                 return codes.join(QLatin1Char(','));
             }},
        };
    }

private slots:
    void initTestCase() { makeDatabases(); }
    void init() { startVolume(); }
    void cleanup() { stopVolume(); }

    // The fixture itself: every operation works on it, so a failure in a hostile row is the object's doing.
    void operationsWorkOnTheFixture_data()
    {
        QTest::addColumn<QString>("operation");
        for (const Operation& operation : operations())
            QTest::newRow(qPrintable(operation.name)) << operation.name;
    }

    void operationsWorkOnTheFixture()
    {
        QFETCH(QString, operation);
        for (const Operation& candidate : operations()) {
            if (candidate.name != operation)
                continue;
            JXFileCallWatch::start(m_volume);
            const bool worked = candidate.run(*this);
            const QStringList byPath = JXFileCallWatch::stop();
            QVERIFY(worked);
            QVERIFY2(byPath.isEmpty(), qPrintable(QLatin1String("named by path: ") + byPath.join(QLatin1String("; "))));
        }
    }

    // One function per device family, so that the families run side by side.
    void mapDeviceHostileObjectAtEveryName_data() { addHostileRows(mapOperations()); }
    void mapDeviceHostileObjectAtEveryName() { hostileObjectAtEveryName(); }
    void fitDeviceHostileObjectAtEveryName_data() { addHostileRows(fitOperations()); }
    void fitDeviceHostileObjectAtEveryName() { hostileObjectAtEveryName(); }
    void libraryDeviceHostileObjectAtEveryName_data() { addHostileRows(libraryOperations()); }
    void libraryDeviceHostileObjectAtEveryName() { hostileObjectAtEveryName(); }

    void mapDataHostileObjectAtEveryName_data() { addHostileRows(mapDataOperations()); }
    void mapDataHostileObjectAtEveryName() { hostileObjectAtEveryName(); }

    // The layer's own contract: a name part the system would read otherwise (cut at a zero character, or one the
    // file-name encoding cannot hold) is refused, whatever the operation.
    void layerRefusesNamesTheSystemReadsOtherwise_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("zero character climbs out") << QStringLiteral("..") + QChar(0);
        QTest::newRow("zero character below a folder")
            << QStringLiteral("oriska/..") + QChar(0) + QStringLiteral("/..") + QChar(0);
        QTest::newRow("zero character cuts a name") << QStringLiteral("map.bin") + QChar(0) + QStringLiteral("x");
        QTest::newRow("no text of the encoding") << QStringLiteral("map") + QChar(0xD800) + QStringLiteral(".bin");
    }

    void layerRefusesNamesTheSystemReadsOtherwise()
    {
        QFETCH(QString, name);
        // The volume one level down, so that what is beside it is a folder of this test alone.
        const QString parent = path(QStringLiteral("parent"));
        const QString volumeRoot = parent + QLatin1String("/volume");
        writeFile(parent + QLatin1String("/beside.txt"), "beside");
        writeFile(volumeRoot + QLatin1String("/map.bin"), "map");
        writeFile(volumeRoot + QLatin1String("/oriska/keep.txt"), "keep");
        const QMap<QString, QString> before = stateOf(parent);
        const QString local = path(QStringLiteral("local"));
        writeFile(path(QStringLiteral("source/file.txt")), "source");

        JXDeviceVolume volume(volumeRoot);
        const QString absolute = volumeRoot + QLatin1Char('/') + name;
        QByteArray bytes;
        JXWarningCount logged;
        const QVector<bool> results{
            volume.writeFile(name + QLatin1String("/x"), "x"),
            volume.writeFile(absolute, "x"),
            volume.makeFolders(name + QLatin1String("/made")),
            volume.readFile(name, 1024, bytes),
            volume.removeTree(name),
            volume.removeTree(absolute),
            volume.removeFile(name),
            volume.copyTreeIn(path(QStringLiteral("source")), name, false, -1, nullptr),
            volume.copyTreeOut(name, local, 1024 * 1024),
            volume.rename(QStringLiteral("map.bin"), name),
            volume.addOwnerWrite(name),
            volume.kindOf(name) != JXDeviceVolume::Kind::Missing,
        };
        logged.stop();
        QCOMPARE(results, QVector<bool>(results.size(), false));
        QCOMPARE(stateOf(parent), before);
        QVERIFY(!QFileInfo::exists(local));
    }

    // A hard link shares its mode with a name that may be outside: making it writable is refused, logged.
    void ownerWriteRefusedOnASharedFile()
    {
        const QString outsideFile = m_outside + QLatin1String("/file.txt");
        QCOMPARE(::link(QFile::encodeName(outsideFile).constData(),
                        QFile::encodeName(onVolume(QStringLiteral("linked.bin"))).constData()),
                 0);
        JXWarningCount logged;
        const bool changed = JXDeviceVolume(m_volume).addOwnerWrite(QStringLiteral("linked.bin"));
        logged.stop();
        QVERIFY(!changed);
        QVERIFY(logged.warnings() > 0);
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(outsideFile).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 07777), 0400);
    }

    // A copy out of the volume stops at its bound, logged, whatever the volume holds; what was copied before is named.
    void copyOutStopsAtItsBound()
    {
        writeFile(onVolume(QStringLiteral("logs/a.log")), "12345678");
        writeFile(onVolume(QStringLiteral("logs/b.log")), "12345678");
        const QString local = path(QStringLiteral("work/logs"));
        QStringList copied;
        JXWarningCount logged;
        const bool whole = JXDeviceVolume(m_volume).copyTreeOut(QStringLiteral("logs"), local, 12, &copied);
        logged.stop();
        QVERIFY(!whole);
        QVERIFY(logged.warnings() > 0);
        QCOMPARE(copied, QStringList{onVolume(QStringLiteral("logs/a.log"))});
        QCOMPARE(QDir(local).entryList(QDir::Files), QStringList{"a.log"});
        QVERIFY(JXDeviceVolume(m_volume).copyTreeOut(QStringLiteral("logs"), local, 16, &copied));
    }

    // A getter's file, or the folder it is in, replaced by a link to the computer's file of the same name that holds
    // another value: the getter never answers with that value.
    void getterValueBehindALink_data()
    {
        QTest::addColumn<QString>("getter");
        QTest::addColumn<bool>("atTheFolder");
        for (const Getter& getter : getters()) {
            QTest::addRow("%s: link at the name", qPrintable(getter.name)) << getter.name << false;
            if (getter.file.contains(QLatin1Char('/')))
                QTest::addRow("%s: link at its folder", qPrintable(getter.name)) << getter.name << true;
        }
    }

    void getterValueBehindALink()
    {
        QFETCH(QString, getter);
        QFETCH(bool, atTheFolder);
        Getter row;
        for (const Getter& candidate : getters()) {
            if (candidate.name == getter)
                row = candidate;
        }
        const auto answer = [&row, this] {
            const QString value = row.value(*this);
            for (const QString& outside : qAsConst(row.outsideValues)) {
                if (value.contains(outside))
                    return value;
            }
            return QString();
        };
        QCOMPARE(answer(), QString());
        // The row sees the value: read from the volume itself, it comes back.
        const QByteArray fixture = readAll(onVolume(row.file));
        writeFile(onVolume(row.file), row.outside);
        QVERIFY2(!answer().isEmpty(), "the getter does not give the value it read");
        writeFile(onVolume(row.file), fixture);

        const QString fileName = QFileInfo(row.file).fileName();
        const QString values = outsideFile(QStringLiteral("values"));
        writeFile(values + QLatin1Char('/') + fileName, row.outside);
        if (atTheFolder) {
            const QString folder = onVolume(row.file.left(row.file.lastIndexOf(QLatin1Char('/'))));
            QVERIFY(QDir(folder).removeRecursively());
            QVERIFY(QFile::link(values, folder));
        } else {
            QVERIFY(QFile::remove(onVolume(row.file)));
            QVERIFY(QFile::link(values + QLatin1Char('/') + fileName, onVolume(row.file)));
        }
        const QMap<QString, QString> before = stateOf(m_outside);
        const QString leaked = answer();
        QVERIFY2(leaked.isEmpty(), qPrintable(QStringLiteral("the value behind the link came back: ") + leaked));
        QCOMPARE(stateOf(m_outside), before);
    }

    // A pipe left at the hidden name a copy is written under is replaced, not waited on.
    void pipeAtThePartNameIsReplaced()
    {
        QCOMPARE(::mkfifo(QFile::encodeName(onVolume(QStringLiteral(".x.bin.part"))).constData(), 0644), 0);
        Deadline deadline(m_volume);
        const bool written = JXDeviceVolume(m_volume).writeFile(QStringLiteral("x.bin"), "new");
        QVERIFY2(!deadline.finish(), "the write waited on the pipe");
        QVERIFY(written);
        QCOMPARE(readAll(onVolume(QStringLiteral("x.bin"))), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(onVolume(QStringLiteral(".x.bin.part"))));
    }

    // Each call of a copy that names a file on the volume fails in turn: a run that fails keeps the device's file
    // whole, a run that goes through (the failure was one the copy waits out or needs not) places the new one, and
    // neither leaves a copy beside it or touches anything outside.
    void copyFailingAtEachCall_data()
    {
        QTest::addColumn<bool>("tree");
        QTest::newRow("file written") << false;
        QTest::newRow("tree copied") << true;
    }

    void copyFailingAtEachCall()
    {
        QFETCH(bool, tree);
        writeFile(path(QStringLiteral("source/x.bin")), "new");
        const QString target = onVolume(QStringLiteral("maps/x.bin"));
        const QMap<QString, QString> outside = stateOf(m_outside);
        int calls = 0;
        int failAt = 0;
        JXFileCallWatch::setHook(
            [&](const char*, int folder, const char*) { return folder != AT_FDCWD && ++calls == failAt ? EIO : 0; });
        const auto run = [&](int at) {
            writeFile(target, "old");
            calls = 0;
            failAt = at;
            JXDeviceVolume volume(m_volume);
            volume.setReadBack(1000, 10);
            JXWarningCount logged;
            JXFileCallWatch::start(m_volume);
            const bool written =
                tree ? volume.copyTreeIn(path(QStringLiteral("source")), QStringLiteral("maps"), false, -1, nullptr)
                     : volume.writeFile(QStringLiteral("maps/x.bin"), "new");
            JXFileCallWatch::stop();
            logged.stop();
            return written;
        };
        QVERIFY(run(0));
        const int total = calls;
        QVERIFY(total > 3);
        int failed = 0;
        for (int at = 1; at <= total; ++at) {
            const bool written = run(at);
            failed += written ? 0 : 1;
            QVERIFY2(readAll(target) == (written ? QByteArray("new") : QByteArray("old")),
                     qPrintable(QString::number(at)));
            QVERIFY2(!QFileInfo::exists(onVolume(QStringLiteral("maps/.x.bin.part"))), qPrintable(QString::number(at)));
        }
        JXFileCallWatch::setHook(nullptr);
        QVERIFY(failed > 0);
        QCOMPARE(stateOf(m_outside), outside);
    }

    // A copy is always a file of its own: a file already at the copy's name (another writer's copy it still holds
    // open, or a leftover) never becomes the placed file, so nothing written through it afterwards reaches the device's
    // file.
    void copyIsNeverAFileAlreadyAtItsName_data()
    {
        QTest::addColumn<int>("operation");
        QTest::newRow("file written") << 0;
        QTest::newRow("file copied") << 1;
        QTest::newRow("tree copied") << 2;
    }

    void copyIsNeverAFileAlreadyAtItsName()
    {
        QFETCH(int, operation);
        writeFile(path(QStringLiteral("source/x.bin")), "new");
        writeFile(onVolume(QStringLiteral("maps/x.bin")), "old");
        const QString copy = onVolume(QStringLiteral("maps/.x.bin.part"));
        writeFile(copy, "leftover");
        const int held = ::open(QFile::encodeName(copy).constData(), O_WRONLY);
        QVERIFY(held >= 0);
        const auto closeHeld = qScopeGuard([held] { ::close(held); });
        JXDeviceVolume volume(m_volume);
        volume.setReadBack(1000, 10);
        const QString target = QStringLiteral("maps/x.bin");
        const bool written = operation == 0   ? volume.writeFile(target, "new")
                             : operation == 1 ? volume.copyFileIn(path(QStringLiteral("source/x.bin")), target)
                                              : volume.copyTreeIn(path(QStringLiteral("source")),
                                                                  QStringLiteral("maps"), false, -1, nullptr);
        QVERIFY(written);
        QCOMPARE(::pwrite(held, "other", 5, 0), ssize_t(5));
        QCOMPARE(readAll(onVolume(target)), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(copy));
    }

    // Two writers of one file, each holding a copy that read back: the second's copy took the first's name, and may
    // have its inode number once the first's is gone. The first places and removes nothing; the second places its own.
    void copyTakenOverByAnotherWriterIsLeftToIt_data()
    {
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("givenUp");
        QTest::newRow("other size") << QByteArray("second copy") << false;
        QTest::newRow("same size") << QByteArray("secnd") << false;
        QTest::newRow("the first given up") << QByteArray("second copy") << true;
    }

    void copyTakenOverByAnotherWriterIsLeftToIt()
    {
        QFETCH(QByteArray, second);
        QFETCH(bool, givenUp);
        writeFile(onVolume(QStringLiteral("maps/x.bin")), "old");
        const QString target = QStringLiteral("maps/x.bin");
        JXDeviceVolume firstVolume(m_volume);
        JXDeviceVolume secondVolume(m_volume);
        firstVolume.setReadBack(1000, 10);
        secondVolume.setReadBack(1000, 10);
        QVERIFY(firstVolume.writeBeside(target, "first"));
        QVERIFY(secondVolume.writeBeside(target, second));
        if (givenUp) {
            firstVolume.discardBeside(target);
        } else {
            JXWarningCount logged;
            QVERIFY(!firstVolume.moveIntoPlace(target));
            logged.stop();
            QVERIFY(logged.warnings() > 0);
        }
        QVERIFY(secondVolume.moveIntoPlace(target));
        QCOMPARE(readAll(onVolume(target)), second);
    }

    // Only a copy that read back is placed: a copy left at its name by a write cut off, or by anyone, never takes the
    // place of the device's file.
    void onlyACopyReadBackIsPlaced_data()
    {
        QTest::addColumn<bool>("failedWrite");
        QTest::newRow("a leftover") << false;
        QTest::newRow("after a write that failed") << true;
    }

    void onlyACopyReadBackIsPlaced()
    {
        QFETCH(bool, failedWrite);
        writeFile(onVolume(QStringLiteral("maps/x.bin")), "old");
        JXDeviceVolume volume(m_volume);
        volume.setReadBack(1000, 10);
        if (failedWrite) {
            JXWarningCount logged;
            QVERIFY(!volume.copyBeside(path(QStringLiteral("missing.bin")), QStringLiteral("maps/x.bin")));
        }
        writeFile(onVolume(QStringLiteral("maps/.x.bin.part")), "half");
        JXWarningCount logged;
        QVERIFY(!volume.moveIntoPlace(QStringLiteral("maps/x.bin")));
        logged.stop();
        QCOMPARE(readAll(onVolume(QStringLiteral("maps/x.bin"))), QByteArray("old"));
    }

    // A file written beside its place again, after its folder was renamed and another made at its path: the earlier
    // copy, left in the renamed folder, goes whether the new one is written or not.
    void copyWrittenAgainInAnotherFolder_data()
    {
        QTest::addColumn<bool>("secondWritten");
        QTest::newRow("written again") << true;
        QTest::newRow("second write failed") << false;
    }

    void copyWrittenAgainInAnotherFolder()
    {
        QFETCH(bool, secondWritten);
        writeFile(onVolume(QStringLiteral("maps/x.bin")), "old");
        const QString target = QStringLiteral("maps/x.bin");
        JXDeviceVolume volume(m_volume);
        volume.setReadBack(1000, 10);
        QVERIFY(volume.writeBeside(target, "first"));
        QVERIFY(QDir(m_volume).rename(QStringLiteral("maps"), QStringLiteral("maps.old")));
        writeFile(onVolume(target), "other");
        // A folder at the copy's name: the second copy cannot be made.
        if (!secondWritten)
            QVERIFY(QDir(m_volume).mkpath(QStringLiteral("maps/.x.bin.part")));
        JXWarningCount logged;
        const bool written = volume.writeBeside(target, "second");
        logged.stop();
        QCOMPARE(written, secondWritten);
        if (written)
            QVERIFY(volume.moveIntoPlace(target));
        QCOMPARE(readAll(onVolume(target)), secondWritten ? QByteArray("second") : QByteArray("other"));
        QCOMPARE(readAll(onVolume(QStringLiteral("maps.old/x.bin"))), QByteArray("old"));
        QVERIFY(!QFileInfo::exists(onVolume(QStringLiteral("maps.old/.x.bin.part"))));
        QCOMPARE(QFileInfo::exists(onVolume(QStringLiteral("maps/.x.bin.part"))), !secondWritten);
    }

    // No write takes the name another file's copy is written under, in any spelling FAT finds it by: the copy of
    // that file would empty it, or take it for its own leftover. Names of other shapes are written.
    void copyNamesAreNotTaken_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("taken");
        QTest::newRow("copy name") << ".x.bin.part" << false;
        QTest::newRow("copy name in another case") << ".X.BIN.PART" << false;
        QTest::newRow("copy name with a trailing dot") << ".x.bin.part." << false;
        QTest::newRow("copy name in a folder") << "sub/.x.bin.part" << false;
        QTest::newRow("ending in .part, not hidden") << "x.bin.part" << true;
        QTest::newRow("hidden, another ending") << ".x.bin.parts" << true;
        QTest::newRow("too short to be a copy's name") << "..part" << true;
    }

    void copyNamesAreNotTaken()
    {
        QFETCH(QString, name);
        QFETCH(bool, taken);
        writeFile(onVolume(QStringLiteral("x.bin")), "image");
        writeFile(onVolume(QStringLiteral("sub/x.bin")), "image");
        writeFile(path(QStringLiteral("source.bin")), "source");
        const QMap<QString, QString> before = stateOf(m_volume);
        JXDeviceVolume volume(m_volume);
        volume.setReadBack(1000, 10);
        const QVector<bool> results{
            volume.writeFile(name, "bytes"),
            volume.copyFileIn(path(QStringLiteral("source.bin")), name),
            volume.rename(QStringLiteral("x.bin"), name),
        };
        QCOMPARE(results, QVector<bool>(results.size(), taken));
        if (!taken)
            QCOMPARE(stateOf(m_volume), before);
    }

    // A tree's copies are renamed together once all of them read back: a copy that read back while another's was
    // waited for, and changed meanwhile, is not placed as though it had read back; the device's file stays.
    void treeCopyChangedWhileAnotherIsWaitedFor_data()
    {
        QTest::addColumn<bool>("sameFile");
        QTest::newRow("another file under the copy's name") << false;
        QTest::newRow("the copy written over") << true;
    }

    void treeCopyChangedWhileAnotherIsWaitedFor()
    {
        QFETCH(bool, sameFile);
        writeFile(path(QStringLiteral("source/a.bin")), "new a");
        writeFile(path(QStringLiteral("source/b.bin")), "new b");
        writeFile(onVolume(QStringLiteral("maps/a.bin")), "old a");
        const QString copyA = onVolume(QStringLiteral("maps/.a.bin.part"));
        const QString copyB = onVolume(QStringLiteral("maps/.b.bin.part"));
        const auto putAt = [](const QString& file, const QByteArray& bytes) {
            QFile out(file);
            return out.open(QIODevice::ReadWrite) && out.write(bytes) == bytes.size();
        };
        // b.bin's copy reads back otherwise until the first wait, as from a device still writing it.
        bool waited = false;
        JXFileCallWatch::setHook([&](const char* call, int, const char* name) {
            if (!waited && std::strcmp(call, "openat") == 0 && QByteArray(name) == ".b.bin.part" &&
                QFileInfo(copyB).size() == 5)
                putAt(copyB, "X");
            return 0;
        });
        bool changed = false;
        m_clock->setWaitObserver([&](const JXVirtualClock::Wait&) {
            if (waited)
                return;
            waited = true;
            putAt(copyB, "n");
            if (sameFile) {
                // Written over; the time set apart so that a write within one tick of the clock still shows.
                const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
                changed =
                    putAt(copyA, "other") && ::utimensat(AT_FDCWD, QFile::encodeName(copyA).constData(), old, 0) == 0;
            } else {
                writeFile(path(QStringLiteral("other")), "other");
                changed = ::rename(QFile::encodeName(path(QStringLiteral("other"))).constData(),
                                   QFile::encodeName(copyA).constData()) == 0;
            }
        });
        JXDeviceVolume volume(m_volume);
        volume.setReadBack(1000, 10);
        JXFileCallWatch::start(m_volume);
        JXWarningCount logged;
        const bool copied =
            volume.copyTreeIn(path(QStringLiteral("source")), QStringLiteral("maps"), false, -1, nullptr);
        logged.stop();
        JXFileCallWatch::stop();
        JXFileCallWatch::setHook(nullptr);
        m_clock->setWaitObserver(nullptr);
        QVERIFY(waited && changed);
        QVERIFY(!copied);
        QCOMPARE(readAll(onVolume(QStringLiteral("maps/a.bin"))), QByteArray("old a"));
        // Ours go; another file that took a copy's name is not ours to remove.
        QCOMPARE(QFileInfo::exists(copyA), !sameFile);
        QVERIFY(!QFileInfo::exists(copyB));
    }

    // A copy written over while it is read back, after its bytes compared equal, is not placed: what read back is
    // the copy as it was before the read.
    void copyWrittenWhileItIsReadBack_data()
    {
        QTest::addColumn<bool>("tree");
        QTest::newRow("a tree's copy") << true;
        QTest::newRow("a file's copy") << false;
    }

    void copyWrittenWhileItIsReadBack()
    {
        QFETCH(bool, tree);
        writeFile(path(QStringLiteral("source/a.bin")), "new a");
        writeFile(onVolume(QStringLiteral("maps/a.bin")), "old a");
        const QString copy = onVolume(QStringLiteral("maps/.a.bin.part"));
        // The copy is opened by its folder's descriptor once to be written; any later opening reads it back.
        int opened = 0;
        JXFileCallWatch::setHook([&](const char* call, int folder, const char* name) {
            if (std::strcmp(call, "openat") == 0 && folder != AT_FDCWD && QByteArray(name) == ".a.bin.part")
                ++opened;
            return 0;
        });
        bool changed = false;
        JXDeviceVolume volume(m_volume);
        volume.setReadBack(1000, 10);
        // Told of the bytes that compared equal: the copy is written over right then, before the read-back ends.
        volume.setProgress([&](qint64) {
            if (opened < 2 || changed)
                return;
            QFile out(copy);
            // The time set apart so that a write within one tick of the clock still shows.
            const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            changed = out.open(QIODevice::ReadWrite) && out.write("other") == 5 && out.flush() &&
                      ::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), old, 0) == 0;
        });
        JXFileCallWatch::start(m_volume);
        JXWarningCount logged;
        const bool copied =
            tree ? volume.copyTreeIn(path(QStringLiteral("source")), QStringLiteral("maps"), false, -1, nullptr)
                 : volume.copyFileIn(path(QStringLiteral("source/a.bin")), QStringLiteral("maps/a.bin"));
        logged.stop();
        JXFileCallWatch::stop();
        JXFileCallWatch::setHook(nullptr);
        QVERIFY(changed);
        QVERIFY(!copied);
        QCOMPARE(readAll(onVolume(QStringLiteral("maps/a.bin"))), QByteArray("old a"));
        QVERIFY(!QFileInfo::exists(copy));
    }
};

QTEST_GUILESS_MAIN(TestJXVolumeHostileObjects)
#include "tst_jxvolumehostileobjects.moc"
