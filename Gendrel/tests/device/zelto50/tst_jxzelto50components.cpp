/*
 * Tests the Zelto50 device's component updates against a simulated system and a temporary folder
 * tree. Each test starts from init, which builds a fresh temporary folder, a simulated system with
 * the own stick mounted, and a zip package. Tests then add removable volumes with addVolume,
 * create a device with makeDevice, and drive updateComponent through runComponent, which waits
 * until the device is no longer busy. Results are checked from the files left on the volumes and
 * from their data/version.ini. Some tests call static helpers directly: version comparison,
 * language-code mapping and multi-language text lookup. cleanup waits for the global thread pool
 * before it clears the system root and deletes the folder, so no background copy outlives the tree
 * it works on.
 */
#include <QtTest>

#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>

#include <functional>
#include <memory>

#include <sys/stat.h>

#include "device/volume/jxfsdeviceservice.h"
#include "device/zelto50/jxzelto50.h"
#include "jxenv.h"
#include "jxsimulatedsystem.h"
#include "jxtestfiles.h"
#include "jxtestpackage.h"
#include "system/jxoperatingsystem.h"

using JXTestFiles::readAll;
using JXTestFiles::snapshot;
using JXTestFiles::writeFile;
using JXTestPackage::Entries;

namespace {

// Folder of the cycling application on the own drive; engine installs there land in its data
// folder, never in the volume's own data folder.
const QString kCycling = QStringLiteral("/oriska/applications/cycling");
// The USB port of the own stick (JXSimulatedSystem::addVexmorStick).
const int kOwnPort = 6;

// The package as the update server hands it out: its own version file, the engine and the map-engine data.
const Entries kPackage{{QStringLiteral("version.ini"), "[General]\nversion=9.9.9.9\n"},
                       {QStringLiteral("mapengine.dll"), "engine"},
                       {QStringLiteral("release.md5"), "0123456789abcdef"},
                       {QStringLiteral("gpstuner.dat"), "tuner data"},
                       {QStringLiteral("fonts/route.fnt"), "font"}};

// Takes the list by value and sorts the copy, so comparisons against literal lists do not depend
// on the order the snapshot yields.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// Fixture state is rebuilt in init and torn down in cleanup for every test function and every data
// row.
class TestJXZelto50Components : public QObject
{
    Q_OBJECT

private:
    // Owns every file a test makes; deleting it removes the volumes, the package and the user data
    // folder.
    std::unique_ptr<QTemporaryDir> m_temp;
    // Simulated system tree under the temporary folder; the operating-system layer reads it after
    // setSystemRoot in init.
    std::unique_ptr<JXSimulatedSystem> m_system;
    // Mount path of the own stick, which makeDevice uses as the device's drive in most tests.
    QString m_own;
    // Path of the valid package zip written in init; runComponent uses it when no package is
    // given.
    QString m_package;
    // Count of disks added by addVolume; reset in init so disk names and minor numbers restart in
    // each test.
    int m_disks = 0;

    // Only valid after init has created m_temp.
    QString path(const QString& name) const { return m_temp->path() + QLatin1Char('/') + name; }

    // A removable disk of the vendor with one partition mounted on a folder of that name; its mount path. By default
    // one more unit of the USB device of the own stick (port 6), else the first of the USB device at port.
    QString addVolume(const QString& name, const QString& vendor, const QString& type = QStringLiteral("vfat"),
                      int port = kOwnPort)
    {
        // Incremented first, so the first added disk uses 1: name "sd" + ('b' + 1) = "sdc", minor
        // 32, partition "sdc1" with minor 33, generic name "sg2".
        ++m_disks;
        JXSimulatedSystem::Disk disk;
        disk.name = QStringLiteral("sd") + QChar('b' + m_disks);
        disk.minor = quint32(16 * (m_disks + 1));
        disk.usbManufacturer = vendor;
        disk.scsiVendor = vendor;
        disk.genericName = QStringLiteral("sg") + QString::number(m_disks + 1);
        disk.host = port;
        // On the own port each disk gets its own running count as LUN (1, 2, ...), making it
        // another unit of the same USB device. On any other port it is LUN 0 of a separate device.
        disk.lun = port == kOwnPort ? m_disks : 0;
        const QString mountPoint = path(name);
        // Any failing step yields an empty path; engineOwnDrive checks for that, while other tests
        // find out through their later file checks.
        if (!QDir().mkpath(mountPoint) || !m_system->addDisk(disk) ||
            !m_system->addPartition(disk.name, disk.name + QLatin1Char('1'), disk.minor + 1) ||
            !m_system->mount(disk.name + QLatin1Char('1'), mountPoint, type))
            return QString();
        return mountPoint;
    }

    // The registry row always says code "1104" and model "Zelto50CR"; the model each run is
    // checked against comes from the runComponent argument instead. An empty drive gives a device
    // with no drive of its own.
    std::unique_ptr<JXZelto50CR> makeDevice(const QString& drive)
    {
        stRegDevInfo row;
        row.code = QStringLiteral("1104");
        row.modelName = QStringLiteral("Zelto50CR");
        std::unique_ptr<JXZelto50CR> device(new JXZelto50CR);
        device->setDeviceService(JXFSDeviceService::found(drive, &row, QString()));
        return device;
    }

    // Runs the component action to its end; true when it succeeded.
    bool runComponent(JXClient& device, const QString& model, const QString& component, const QString& version,
                      const QString& package = QString())
    {
        // A null package means the default m_package. If the action cannot start, the result is
        // false without any waiting.
        if (!device.updateComponent(package.isNull() ? m_package : package, model, component, version))
            return false;
        // QTRY_VERIFY_WITH_TIMEOUT returns from its enclosing function on timeout, and that return
        // has no value. The lambda takes that return, so this bool function still compiles. It
        // polls, processing events, for up to 20000 ms.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!device.isBusy(), 20000); }();
        // Success means the device reports no error after it went idle.
        return !device.getError(nullptr);
    }

    // QSettings maps a [General] section to top-level keys, so "version" here reads "version="
    // under [General]; a missing file or key gives an empty string.
    static QString versionOf(const QString& root, const QString& key)
    {
        return QSettings(root + QLatin1String("/data/version.ini"), QSettings::IniFormat).value(key).toString();
    }

    // Writes the raw bytes, so tests control line ends, groups and ordering exactly.
    static void writeVersions(const QString& root, const QByteArray& text)
    {
        writeFile(root + QLatin1String("/data/version.ini"), text);
    }

    // The files below a folder, version file excluded.
    static QStringList filesBelow(const QString& folder)
    {
        // Returns paths relative to the folder, as "fonts/route.fnt", skipping entries the
        // snapshot marks as directories.
        QStringList names;
        const auto files = snapshot(folder);
        for (auto it = files.begin(); it != files.end(); ++it) {
            // Only the top-level "version.ini" key is excluded; a nested one such as
            // "mapengine/version.ini" would still be listed.
            if (it.value() != "<dir>" && it.key() != QLatin1String("version.ini"))
                names << it.key();
        }
        return names;
    }

private slots:
    void init()
    {
        // A new temporary folder per test keeps volumes and version files from leaking between
        // rows.
        m_temp.reset(new QTemporaryDir);
        QVERIFY(m_temp->isValid());
        // Points the environment's user data at the temporary folder, so nothing a test writes
        // there outlives the test.
        JXEnv::getInstance()->setUserDataBaseFolder(path(QStringLiteral("user")));
        m_system.reset(new JXSimulatedSystem(path(QStringLiteral("root"))));
        m_disks = 0;
        m_own = path(QStringLiteral("ZELTO"));
        // The own stick must exist before any addVolume call, which numbers its disks after it.
        QVERIFY(m_system->addVexmorStick(m_own));
        // From here on, device code reads disks, partitions and mounts from the simulated tree
        // instead of the real system.
        JXOperatingSystem::setSystemRoot(m_system->root());
        m_package = path(QStringLiteral("component.zip"));
        // The package holds its own version.ini plus four files; later tests expect only those
        // four to be installed.
        writeFile(m_package, JXTestPackage::zipBytes(kPackage));
    }

    void cleanup()
    {
        // Work queued by a device may still run on the global pool; it must end before the root is
        // cleared and the folder deleted under it.
        QThreadPool::globalInstance()->waitForDone();
        JXOperatingSystem::setSystemRoot(QString());
        m_system.reset();
        m_temp.reset();
    }

    // ---- Versions -----------------------------------------------------------------------------------------------

    void compareVersions_data()
    {
        // Rows show the rule: parts separated by dots compare as numbers, the lowest string is
        // returned, and equal values keep the earlier one. Lists whose part counts differ, like
        // the empty list, give an empty string. In "three", 2.5 wins because 5 < 7 < 10 in the
        // second part.
        QTest::addColumn<QStringList>("versions");
        QTest::addColumn<QString>("lowest");
        QTest::newRow("numbers, not texts") << QStringList{"1.10.0.0", "1.9.0.0"} << "1.9.0.0";
        QTest::newRow("lower first") << QStringList{"1.2.0.0", "1.10.0.0"} << "1.2.0.0";
        QTest::newRow("higher first") << QStringList{"2.0.0.0", "1.9.9.9"} << "1.9.9.9";
        QTest::newRow("part counts differ") << QStringList{"1.2.0", "1.2.0.1"} << "";
        QTest::newRow("equal numbers keep the first") << QStringList{"1.02.0.0", "1.2.0.0"} << "1.02.0.0";
        QTest::newRow("no number counts 0") << QStringList{"1.x.0.0", "1.1.0.0"} << "1.x.0.0";
        QTest::newRow("empty part") << QStringList{"1..0.0", "1.0.0.1"} << "1..0.0";
        QTest::newRow("three") << QStringList{"3.0", "2.10", "2.5", "2.7"} << "2.5";
        QTest::newRow("none") << QStringList() << "";
    }

    void compareVersions()
    {
        QFETCH(QStringList, versions);
        QFETCH(QString, lowest);
        QCOMPARE(JXZelto50::compareVersions(versions), lowest);
    }

    // The version file keeps its keys outside any group; a write that does not reach the file is a failure.
    void versionFile()
    {
        const QString root = path(QStringLiteral("CARD"));
        auto device = makeDevice(m_own);
        QCOMPARE(device->GetGPSENGINEVersion(QStringLiteral("version"), root), QStringLiteral("0.0.0.0"));
        writeVersions(root, "[General]\nversion=1.2.0.0\n");
        QCOMPARE(device->GetGPSENGINEVersion(QStringLiteral("version"), root), QStringLiteral("1.2.0.0"));
        QCOMPARE(device->GetGPSENGINEVersion(QStringLiteral("dat"), root), QStringLiteral("0.0.0.0"));

        // The new key is appended after the existing one, and the [General] header line is kept as
        // written.
        QVERIFY(device->SetGPSENGINEVersion(QStringLiteral("dat"), root, QStringLiteral("2.0.0.1")));
        QCOMPARE(readAll(root + QLatin1String("/data/version.ini")),
                 QByteArray("[General]\nversion=1.2.0.0\ndat=2.0.0.1\n"));

        const QString blocked = path(QStringLiteral("BLOCKED"));
        // A directory sits where the version file should be, so the write cannot reach a file and
        // must report failure.
        QVERIFY(QDir().mkpath(blocked + QLatin1String("/data/version.ini")));
        QVERIFY(!device->SetGPSENGINEVersion(QStringLiteral("version"), blocked, QStringLiteral("1.0.0.0")));
    }

    // The device reads the file itself: one line changes, every other byte stays (line ends, comments, order).
    void versionFileChangesOneLine_data()
    {
        // Rows cover how a write keeps the file's bytes. A new key takes the file's line end and
        // goes before the next group. A last line without an end, or a new file, gets CRLF. Lone
        // carriage returns still end lines. A value with a line break or a ';' is refused and the
        // file stays as it was.
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("key added, CRLF kept")
            << QByteArray("version=1.0.0.0\r\nregions=EU;NA\r\n") << "dat" << "2.0.0.0"
            << QByteArray("version=1.0.0.0\r\nregions=EU;NA\r\ndat=2.0.0.0\r\n");
        QTest::newRow("value replaced, spacing kept")
            << QByteArray("version = 1.0.0.0\r\nregions=EU;NA\r\n") << "version" << "2.0.0.0"
            << QByteArray("version = 2.0.0.0\r\nregions=EU;NA\r\n");
        QTest::newRow("last line without its end")
            << QByteArray("version=1.0.0.0") << "dat" << "2.0.0.0" << QByteArray("version=1.0.0.0\r\ndat=2.0.0.0\r\n");
        QTest::newRow("other group's key untouched")
            << QByteArray("version=1\n[Other]\nversion=9\n") << "version" << "2"
            << QByteArray("version=2\n[Other]\nversion=9\n");
        QTest::newRow("added before another group")
            << QByteArray("; engine\nversion=1\n[Other]\nx=9\n") << "dat" << "2"
            << QByteArray("; engine\nversion=1\ndat=2\n[Other]\nx=9\n");
        QTest::newRow("carriage returns alone end lines")
            << QByteArray("version=1\rregions=EU\r") << "version" << "2" << QByteArray("version=2\rregions=EU\r");
        QTest::newRow("new file") << QByteArray() << "dat" << "2.0.0.1" << QByteArray("dat=2.0.0.1\r\n");
        QTest::newRow("value of two lines refused")
            << QByteArray("version=1\r\n") << "version" << "2\r\nevil=1" << QByteArray("version=1\r\n");
        QTest::newRow("value the reader would cut refused")
            << QByteArray("version=1\r\n") << "version" << "2;3" << QByteArray("version=1\r\n");
    }

    void versionFileChangesOneLine()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        const QString root = path(QStringLiteral("CARD"));
        // An empty "before" means no version file at all; the data folder is still created, so
        // only the file is missing.
        if (!before.isEmpty())
            writeVersions(root, before);
        else
            QVERIFY(QDir().mkpath(root + QLatin1String("/data")));
        auto device = makeDevice(m_own);
        // The write is expected to succeed exactly when the file changes; the refused rows keep
        // after equal to before and expect false.
        QCOMPARE(device->SetGPSENGINEVersion(key, root, value), after != before);
        QCOMPARE(readAll(root + QLatin1String("/data/version.ini")), after);
        if (after != before)
            QCOMPARE(device->GetGPSENGINEVersion(key, root), value);
    }

    // ---- GPS engine ---------------------------------------------------------------------------------------------

    // One run over several volumes, each deciding on its own version; the own drive of a "Zelto50" is never
    // touched, and volumes of other makers, and of another device of the maker beside it, are not the device's.
    void engineOnEveryVolume()
    {
        // Port 21 places this Vexmor volume on a different USB device from the own stick, so the
        // run must leave it alone.
        const QString beside =
            addVolume(QStringLiteral("BESIDE"), QStringLiteral("Vexmor"), QStringLiteral("vfat"), 21);
        const QString older = addVolume(QStringLiteral("OLDER"), QStringLiteral("TIRNA MS"));
        const QString newer = addVolume(QStringLiteral("NEWER"), QStringLiteral("Vexmor"));
        const QString shorter = addVolume(QStringLiteral("SHORTER"), QStringLiteral("TIRNA Device"));
        const QString same = addVolume(QStringLiteral("SAME"), QStringLiteral("Vexmor"));
        const QString noData = addVolume(QStringLiteral("NODATA"), QStringLiteral("Vexmor"));
        const QString missing = addVolume(QStringLiteral("MISSING"), QStringLiteral("Vexmor"));
        const QString stranger =
            addVolume(QStringLiteral("STRANGER"), QStringLiteral("Kingmax"), QStringLiteral("vfat"), 20);
        writeVersions(older, "[General]\nversion=1.2.0.0\ndat=1.0.0.0\n");
        writeVersions(newer, "[General]\nversion=2.0.0.0\n");
        // Three parts against the requested four give no comparison, and this volume is expected
        // to stay untouched.
        writeVersions(shorter, "[General]\nversion=1.2.0\n");
        writeVersions(same, "[General]\nversion=1.10.0.0\n");
        // A data folder without a version file counts as out of date and is installed; NODATA,
        // which has no data folder, is skipped.
        QVERIFY(QDir().mkpath(missing + QLatin1String("/data")));
        writeVersions(stranger, "[General]\nversion=1.0.0.0\n");
        writeVersions(beside, "[General]\nversion=1.0.0.0\n");
        writeVersions(m_own + kCycling, "[General]\nversion=1.0.0.0\n");
        // Snapshots are taken again after the run and compared whole, so any added, removed or
        // changed byte on these volumes fails the test.
        const auto untouched = [&] {
            return QList<JXTestFiles::FileSnapshot>{snapshot(newer),  snapshot(shorter),  snapshot(same),
                                                    snapshot(noData), snapshot(stranger), snapshot(m_own),
                                                    snapshot(beside)};
        };
        const auto before = untouched();

        auto device = makeDevice(m_own);
        QVERIFY(runComponent(*device, QStringLiteral("Zelto50"), QStringLiteral("GPST_ENGINE"),
                             QStringLiteral("1.10.0.0")));

        const QStringList engine{"fonts/route.fnt", "gpstuner.dat", "mapengine.dll", "release.md5"};
        for (const QString& installed : {older, missing}) {
            QCOMPARE(sorted(filesBelow(installed + QLatin1String("/data"))), engine);
            QCOMPARE(versionOf(installed, QStringLiteral("version")), QStringLiteral("1.10.0.0"));
            QCOMPARE(readAll(installed + QLatin1String("/data/mapengine.dll")), QByteArray("engine"));
        }
        QCOMPARE(versionOf(older, QStringLiteral("dat")), QStringLiteral("1.0.0.0"));
        QCOMPARE(untouched(), before);
        // The run leaves no unpacked package behind.
        QCOMPARE(filesBelow(JXEnv::getInstance()->getTmpFolder() + QLatin1String("/Zelto50Component")), QStringList());
    }

    void engineOwnDrive_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("versions"); // of the own drive; empty: no version file
        QTest::addColumn<bool>("withCard");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("installed");
        // Rows show the own-drive rules. A Zelto50 never installs on its own drive, so with
        // nothing else to update the run fails. A Zelto50CR skips its own drive and succeeds
        // through the card. A Zelto60 installs on its own drive when the version is missing or
        // older, and succeeds without installing when its version is higher. Any other model
        // fails.
        QTest::newRow("Zelto50, no other volume") << "Zelto50" << QByteArray() << false << false << false;
        QTest::newRow("Zelto50CR, own drive skipped") << "Zelto50CR" << QByteArray() << true << true << false;
        QTest::newRow("Zelto60, no version file") << "Zelto60" << QByteArray() << false << true << true;
        QTest::newRow("Zelto60, older") << "Zelto60" << QByteArray("[General]\nversion=1.0.0.0\n") << false << true
                                        << true;
        QTest::newRow("Zelto60, higher") << "Zelto60" << QByteArray("[General]\nversion=3.0.0.0\n") << false << true
                                         << false;
        QTest::newRow("other model") << "Zelto30" << QByteArray() << true << false << false;
    }

    void engineOwnDrive()
    {
        QFETCH(QString, model);
        QFETCH(QByteArray, versions);
        QFETCH(bool, withCard);
        QFETCH(bool, result);
        QFETCH(bool, installed);
        const QString root = m_own + kCycling;
        // The data folder exists in every row, so the version file is the only thing that differs.
        QVERIFY(QDir().mkpath(root + QLatin1String("/data")));
        if (!versions.isEmpty())
            writeVersions(root, versions);
        if (withCard)
            QVERIFY(!addVolume(QStringLiteral("CARD"), QStringLiteral("Vexmor")).isEmpty());

        auto device = makeDevice(m_own);
        QCOMPARE(runComponent(*device, model, QStringLiteral("GPST_ENGINE"), QStringLiteral("2.0.0.0")), result);
        QCOMPARE(QFileInfo::exists(root + QLatin1String("/data/mapengine.dll")), installed);
        if (installed)
            QCOMPARE(versionOf(root, QStringLiteral("version")), QStringLiteral("2.0.0.0"));
        // The engine goes into the cycling application only, never to the volume root.
        QVERIFY(!QFileInfo::exists(m_own + QLatin1String("/data")));
    }

    // ---- Map data -----------------------------------------------------------------------------------------------

    void mapData_data()
    {
        QTest::addColumn<QByteArray>("cardVersions");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("dataFiles");      // below the card's data folder
        QTest::addColumn<QStringList>("mapEngineFiles"); // below its map-engine folder
        QTest::addColumn<QString>("engineVersion");
        QTest::addColumn<QString>("dataVersion");
        const QByteArray old("[General]\nversion=1.0.0.0\ndat=2.0.0.0\n");
        const QStringList engine{"fonts/route.fnt", "mapengine.dll", "release.md5"};
        const QStringList data{"fonts/route.fnt", "gpstuner.dat"};
        // Only the engine is newer, so the card gets the engine files without gpstuner.dat and its
        // mapengine folder stays empty.
        QTest::newRow("engine only") << old << "1.1.0.0^2.0.0.0" << true << engine << QStringList() << "1.1.0.0"
                                     << "2.0.0.0";
        // Both newer: the engine files go below data, while the package's font and gpstuner.dat
        // also go below data/mapengine. That is why data/mapengine files appear in both lists.
        QTest::newRow("both") << old << "1.1.0.0^2.1.0.0" << true
                              << engine + QStringList{"mapengine/fonts/route.fnt", "mapengine/gpstuner.dat"} << data
                              << "1.1.0.0"
                              << "2.1.0.0";
        QTest::newRow("data only") << old << "1.0.0.0^2.1.0.0" << true
                                   << QStringList{"mapengine/fonts/route.fnt", "mapengine/gpstuner.dat"} << data
                                   << "1.0.0.0"
                                   << "2.1.0.0";
        QTest::newRow("device higher") << QByteArray("[General]\nversion=5.0.0.0\ndat=5.0.0.0\n") << "1.1.0.0^2.1.0.0"
                                       << true << QStringList() << QStringList() << "5.0.0.0"
                                       << "5.0.0.0";
        // Anything other than exactly two versions separated by '^' fails, and neither the card
        // nor the own drive changes.
        for (const char* versions : {"1.1.0.0", "1.1.0.0^2.1.0.0^3", ""})
            QTest::newRow(qPrintable(QStringLiteral("not two versions: \"%1\"").arg(versions)))
                << old << versions << false << QStringList() << QStringList() << "1.0.0.0"
                << "2.0.0.0";
    }

    // A "Zelto60" whose map card already has some of the package: only what is older is copied, and the own
    // drive gets the engine without its data.
    void mapData()
    {
        QFETCH(QByteArray, cardVersions);
        QFETCH(QString, wanted);
        QFETCH(bool, result);
        QFETCH(QStringList, dataFiles);
        QFETCH(QStringList, mapEngineFiles);
        QFETCH(QString, engineVersion);
        QFETCH(QString, dataVersion);
        const QString card = addVolume(QStringLiteral("zelto60map"), QStringLiteral("Vexmor"));
        // The own drive's cycling data folder has no version file, so the own drive is always out
        // of date here.
        writeVersions(card, cardVersions);
        const QString own = m_own + kCycling;
        QVERIFY(QDir().mkpath(own + QLatin1String("/data")));

        auto device = makeDevice(m_own);
        QCOMPARE(runComponent(*device, QStringLiteral("Zelto60"), QStringLiteral("MapData"), wanted), result);
        QCOMPARE(sorted(filesBelow(card + QLatin1String("/data"))), sorted(dataFiles));
        QCOMPARE(sorted(filesBelow(card + QLatin1String("/data/mapengine"))), sorted(mapEngineFiles));
        QCOMPARE(versionOf(card, QStringLiteral("version")), engineVersion);
        QCOMPARE(versionOf(card, QStringLiteral("dat")), dataVersion);
        if (result) {
            // The own drive gets only the engine files, without gpstuner.dat or a mapengine
            // folder, and no dat key is written there.
            QCOMPARE(sorted(filesBelow(own + QLatin1String("/data"))),
                     (QStringList{"fonts/route.fnt", "mapengine.dll", "release.md5"}));
            QVERIFY(versionOf(own, QStringLiteral("dat")).isEmpty());
        } else {
            // Directories are not listed, so the pre-made data folder still counts as empty.
            QCOMPARE(filesBelow(own), QStringList());
        }
    }

    // Only a "Zelto60" has map-engine data; a volume without data folder counts as done.
    void mapDataModelsAndVolumes()
    {
        const QString card = addVolume(QStringLiteral("CARD"), QStringLiteral("Vexmor"));
        const QString own = m_own + kCycling + QLatin1String("/data");
        QVERIFY(QDir().mkpath(own));
        auto device = makeDevice(m_own);
        // The model is wrong for map data, so the run is refused before anything is copied.
        QVERIFY(!runComponent(*device, QStringLiteral("Zelto50"), QStringLiteral("MapData"),
                              QStringLiteral("1.0.0.0^1.0.0.0")));
        // An unknown component name fails in the same way.
        QVERIFY(!runComponent(*device, QStringLiteral("Zelto60"), QStringLiteral("Maps"),
                              QStringLiteral("1.0.0.0^1.0.0.0")));
        QCOMPARE(filesBelow(own), QStringList());
        QVERIFY(runComponent(*device, QStringLiteral("Zelto60"), QStringLiteral("MapData"),
                             QStringLiteral("1.0.0.0^1.0.0.0")));
        // The own drive has no version file, so it takes the engine even at 1.0.0.0.
        QVERIFY(QFileInfo::exists(own + QLatin1String("/mapengine.dll")));
        // The card has no data folder: it gets neither files nor a data/version.ini, yet the run
        // still succeeds.
        QCOMPARE(filesBelow(card), QStringList());
    }

    // ---- Failures -----------------------------------------------------------------------------------------------

    // Nothing that failed leaves a version behind that would keep the next run from installing; later volumes
    // are not visited.
    void failures_data()
    {
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("badPackage");
        // Rows cover two ways to fail, for each component: a package that does not unpack, and a
        // first volume whose version file cannot be written.
        QTest::newRow("engine, not a zip") << "GPST_ENGINE"
                                           << "2.0.0.0" << true;
        QTest::newRow("map data, not a zip") << "MapData"
                                             << "2.0.0.0^2.0.0.0" << true;
        QTest::newRow("engine, version file unwritable") << "GPST_ENGINE"
                                                         << "2.0.0.0" << false;
        QTest::newRow("map data, version file unwritable") << "MapData"
                                                           << "2.0.0.0^2.0.0.0" << false;
    }

    void failures()
    {
        QFETCH(QString, component);
        QFETCH(QString, version);
        QFETCH(bool, badPackage);
        const QString first = addVolume(QStringLiteral("FIRST"), QStringLiteral("Vexmor"));
        const QString second = addVolume(QStringLiteral("SECOND"), QStringLiteral("Vexmor"));
        // The second volume is older than every requested version, so it would be changed if the
        // run reached it after the first one failed.
        writeVersions(second, "[General]\nversion=1.0.0.0\ndat=1.0.0.0\n");
        QString package = m_package;
        if (badPackage) {
            writeVersions(first, "[General]\nversion=1.0.0.0\ndat=1.0.0.0\n");
            package = path(QStringLiteral("broken.zip"));
            // A file that is not a valid zip, so unpacking fails before anything is copied.
            writeFile(package, "PK\x03\x04 not really");
        } else {
            // A directory takes the version file's place on the first volume, so its version write
            // fails.
            QVERIFY(QDir().mkpath(first + QLatin1String("/data/version.ini")));
        }
        // The own drive holds a newer engine, so the run goes on to the cards.
        writeVersions(m_own + kCycling, "[General]\nversion=9.0.0.0\n");
        const auto ownBefore = snapshot(m_own);
        const auto secondBefore = snapshot(second);

        auto device = makeDevice(m_own);
        // The explicit package argument selects the broken zip in the bad-package rows.
        QVERIFY(!runComponent(*device, QStringLiteral("Zelto60"), component, version, package));
        if (badPackage)
            QCOMPARE(filesBelow(first + QLatin1String("/data")), QStringList());
        else
            QVERIFY(QFileInfo(first + QLatin1String("/data/version.ini")).isDir());
        // The unchanged second volume shows that the failure on the first stopped the run.
        QCOMPARE(snapshot(second), secondBefore);
        QCOMPARE(snapshot(m_own), ownBefore);
    }

    // Two devices updating at the same time each keep their own unpacked package.
    void unpackFolderPerClient()
    {
        // A second package with different contents, so each client's folder can be told apart by
        // the files it holds.
        const QString other = path(QStringLiteral("other.zip"));
        writeFile(other, JXTestPackage::zipBytes({{QStringLiteral("version.ini"), "[General]\nversion=1\n"},
                                                  {QStringLiteral("other.bin"), "other"}}));
        auto first = makeDevice(m_own);
        auto second = makeDevice(path(QStringLiteral("SECOND")));
        // The list names files that are not unpacked: the checks below find no version.ini in the
        // folder.
        const QString firstFolder = first->makeGPSENGINETempFiles(m_package, {QStringLiteral("version.ini")});
        const QString secondFolder = second->makeGPSENGINETempFiles(other, {QStringLiteral("version.ini")});
        QVERIFY(!firstFolder.isEmpty());
        QVERIFY(!secondFolder.isEmpty());
        // Devices on different drives must get different folders, or one device's copy could pick
        // up the other's files.
        QVERIFY(firstFolder != secondFolder);
        QCOMPARE(sorted(filesBelow(firstFolder)),
                 (QStringList{"fonts/route.fnt", "gpstuner.dat", "mapengine.dll", "release.md5"}));
        QCOMPARE(filesBelow(secondFolder), QStringList{"other.bin"});
        QVERIFY(!QFileInfo::exists(firstFolder + QLatin1String("/version.ini")));
        // A failed unpack leaves nothing of the earlier package to be copied.
        writeFile(other, "not a zip");
        // The same client unpacks again and fails. Its folder must lose the files of the earlier
        // package, so none of them can be copied by mistake.
        QVERIFY(second->makeGPSENGINETempFiles(other, {}).isEmpty());
        QVERIFY(!QFileInfo::exists(secondFolder + QLatin1String("/other.bin")));
    }

    // ---- Map cards ----------------------------------------------------------------------------------------------

    // In volume-list order: a card with a version, a vector-map card, and the cards that add nothing.
    void cycleRoadVersions()
    {
        const QString roads = addVolume(QStringLiteral("ROADS"), QStringLiteral("TIRNA MS"));
        const QString vector = addVolume(QStringLiteral("VECTOR"), QStringLiteral("Kingmax"));
        const QString empty = addVolume(QStringLiteral("EMPTY"), QStringLiteral("Vexmor"));
        const QString extending = addVolume(QStringLiteral("ZELTO-2"), QStringLiteral("Vexmor"));
        const QString huge = addVolume(QStringLiteral("HUGE"), QStringLiteral("Vexmor"));
        const QString raster = addVolume(QStringLiteral("RASTER"), QStringLiteral("Vexmor"));
        const QString cut = addVolume(QStringLiteral("CUT"), QStringLiteral("Vexmor"));
        const QString folder = addVolume(QStringLiteral("FOLDER"), QStringLiteral("Vexmor"));
        const QString other = addVolume(QStringLiteral("LINUX"), QStringLiteral("Vexmor"), QStringLiteral("ext4"));
        const QString version = QStringLiteral("/data/mapengine/bikedata/cycleroadver.txt");
        const QString map = QStringLiteral("/data/mapsinfo/currentMap.xml");
        writeFile(m_own + version, "9.9");
        writeFile(roads + version, "3.1");
        writeFile(vector + map, "<maps><map type=\"vectormap\" name=\"EU\"/></maps>");
        // An empty version file excludes the card even though its map file names a vector map.
        writeFile(empty + version, "");
        writeFile(empty + map, "<maps><map type=\"vectormap\"/></maps>");
        // A version of 4.0 on this card still leaves it out of the result.
        writeFile(extending + version, "4.0");
        // One byte over 1 MiB; such a file is not read as a version.
        writeFile(huge + version, QByteArray(1024 * 1024 + 1, '7'));
        // The first map entry is a raster map, and this card does not count as a vector-map card.
        writeFile(raster + map, "<maps><map type=\"rastermap\"/><map type='vectormap'/></maps>");
        // Eleven bytes: "5.2", a NUL, then "garbage"; only the text before the NUL is reported.
        writeFile(cut + version, QByteArray("5.2\0garbage", 11));
        // A directory in the version file's place gives the card no version.
        QVERIFY(QDir().mkpath(folder + version));
        // The ext4 volume is left out even though it holds a version file.
        writeFile(other + version, "6.0");
        // A card's file is read on the card alone, and never waited on.
        const QString linked = addVolume(QStringLiteral("LINKED"), QStringLiteral("Vexmor"));
        const QString piped = addVolume(QStringLiteral("PIPED"), QStringLiteral("Vexmor"));
        QVERIFY(QDir().mkpath(QFileInfo(linked + version).path()));
        // A symbolic link to the own drive's file: the file lies outside the card, and the card is
        // not reported.
        QVERIFY(QFile::link(m_own + version, linked + version));
        QVERIFY(QDir().mkpath(QFileInfo(piped + version).path()));
        // A named pipe: opening it for reading would block until a writer appears, so the card
        // must be skipped without opening it that way.
        QCOMPARE(::mkfifo(QFile::encodeName(piped + version).constData(), 0644), 0);

        auto device = makeDevice(m_own);
        // Each entry is the mount path, "/^", then the version, and entries are joined by '|'.
        QCOMPARE(device->GetComponentVersion_CYCLEROAD(QString()),
                 roads + QLatin1String("/^3.1|") + vector + QLatin1String("/^0.0.0.0|") + cut + QLatin1String("/^5.2"));
        // Without a drive of its own no volume can be told apart from the device.
        auto detached = makeDevice(QString());
        // An empty drive means no own stick to compare against, so the result is empty.
        QCOMPARE(detached->GetComponentVersion_CYCLEROAD(QString()), QString());
    }

    // ---- Language codes -----------------------------------------------------------------------------------------

    void mappingLangCode_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("code");
        // Each row becomes the prefix followed by "Map", as "JP_Map", expecting the code beside
        // it.
        const char* const table[][2] = {{"JP_", "JPN"}, {"IL_he", "HEB"}, {"DE_", "GER"}, {"KR_", "KOR"},
                                        {"HU_", "HUN"}, {"PL_", "POL"},   {"ES_", "SPA"}, {"FR_", "FRA"},
                                        {"CZ_", "CZE"}, {"NL_", "DUT"},   {"IT_", "ITA"}, {"FI_", "FIN"},
                                        {"SE_", "SWE"}, {"US_", "ENG"},   {"DK_", "DAN"}, {"NO_", "NOR"},
                                        {"TW_", "ZHO"}, {"CN_", "CHI"},   {"ZA_", "AFR"}};
        for (const auto& row : table)
            QTest::newRow(row[0]) << QStringLiteral("%1Map").arg(QLatin1String(row[0])) << row[1];
        // The prefix may be in any case and at any place in the name.
        QTest::newRow("any case") << "de_Bayern"
                                  << "GER";
        QTest::newRow("anywhere") << "Europe-FI_Lapland"
                                  << "FIN";
        QTest::newRow("US_ key") << "us_west"
                                 << "ENG";
        // "US" without a following underscore does not match; the result is still ENG because ENG
        // is also the fallback.
        QTest::newRow("no underscore after US") << "en_US"
                                                << "ENG";
        // "IL_" only matches when followed by "he"; otherwise the fallback ENG applies.
        QTest::newRow("IL without he") << "IL_ar"
                                       << "ENG";
        // The name contains both FR_ and DE_; DE_ comes earlier in the table, so GER wins.
        QTest::newRow("table order decides") << "FR_DE_border"
                                             << "GER";
        QTest::newRow("empty") << ""
                               << "ENG";
    }

    void mappingLangCode()
    {
        QFETCH(QString, name);
        QFETCH(QString, code);
        QCOMPARE(JXZelto50::mappingLangCode(name), code);
    }

    // The Part's cases; the format itself is the multi-language text every reader shares.
    void getStringByLang_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("result");
        // Sections start with a backslash, a three-letter code and a blank, and the text runs up
        // to the next backslash.
        const QString rides = QStringLiteral("\\ENG Ride\\GER Fahrt");
        QTest::newRow("wanted") << rides << "GER"
                                << "Fahrt";
        // With no FRA section, the ENG section is used.
        QTest::newRow("English when missing") << rides << "FRA"
                                              << "Ride";
        QTest::newRow("no backslash") << "Ride"
                                      << "GER"
                                      << "Ride";
        QTest::newRow("inner blanks stay") << "\\ITA Giro  del lago\\GER Seerunde"
                                           << "ITA"
                                           << "Giro  del lago";
        // With neither the wanted language nor ENG present, the first section's text is returned
        // without its code.
        QTest::newRow("first section, code dropped") << "\\SPA Vuelta\\ITA Giro"
                                                     << "GER"
                                                     << "Vuelta";
        // A first section with no blank is returned whole.
        QTest::newRow("first section without blank") << "\\Ride\\ITA Giro"
                                                     << "GER"
                                                     << "Ride";
    }

    void getStringByLang()
    {
        QFETCH(QString, text);
        QFETCH(QString, lang);
        QFETCH(QString, result);
        QCOMPARE(JXZelto50::getStringByLang(text, lang), result);
    }
};

// Runs the tests under a QCoreApplication without a GUI; the event loop is still needed for the
// polling in runComponent.
QTEST_GUILESS_MAIN(TestJXZelto50Components)
#include "tst_jxzelto50components.moc"
