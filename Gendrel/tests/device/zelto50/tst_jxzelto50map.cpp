#include <QtTest>

#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "device/volume/jxdevicevolume.h"
#include "device/volume/jxfsdeviceservice.h"
#include "device/zelto50/jxzelto50.h"
#include "jxenv.h"
#include "jxfilecallwatch.h"
#include "jxrealmount.h"
#include "jxsimulatedsystem.h"
#include "jxtestfiles.h"
#include "jxtestpackage.h"
#include "system/jxoperatingsystem.h"

using JXTestFiles::readAll;
using JXTestFiles::snapshot;
using JXTestFiles::writeFile;

namespace {

const QString kModel = QStringLiteral("Zelto50CR");
const QString kCountries = QStringLiteral("/data/mapengine/map/Countries");
const QString kMapsInfo = QStringLiteral("/data/mapsinfo");

// The USB port of the device's own stick (JXSimulatedSystem::addVexmorStick); port 0 stands for no USB device.
const int kOwnPort = 6;

// A removable disk with one partition "<name>1", a unit of the USB device at port; the vendor texts are the disk's
// SCSI vendor and its USB manufacturer (that of the port's first unit), which the platform joins into the vendor
// name.
JXSimulatedSystem::Disk disk(const QString& name, int number, const QString& scsiVendor, const QString& usbManufacturer,
                             int port, int unit)
{
    JXSimulatedSystem::Disk disk;
    disk.name = name;
    disk.minor = quint32(16 * number);
    disk.usb = port != 0;
    disk.host = port != 0 ? port : 30 + number;
    disk.lun = unit;
    disk.genericName = QStringLiteral("sg%1").arg(number);
    disk.scsiVendor = scsiVendor;
    disk.usbManufacturer = usbManufacturer;
    return disk;
}

void setModified(const QString& path, const QDateTime& time)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// A file that the file system refuses to rename, to anyone, while this lives.
class ImmutableFile
{
public:
    explicit ImmutableFile(const QString& path) : m_path(path) { m_set = setFlag(true); }
    ~ImmutableFile()
    {
        if (m_set)
            setFlag(false);
    }
    bool isSet() const { return m_set; }

private:
    bool setFlag(bool on) const
    {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    QString m_path;
    bool m_set = false;
};

QDateTime modified(const QString& path)
{
    return QFileInfo(path).lastModified();
}

// A family path that reaches the map volume by itself, past GetDriveDisks: it asks for its own drive, takes no
// answer for a no, and replaces a country file of the volume the update names.
class MapAroundTheFinding : public JXZelto50CR
{
protected:
    bool _updateMapData(QString text) override
    {
        QString own;
        static_cast<void>(getDrive(own));
        const QString map = text.section(QLatin1Char('^'), 0, 0);
        return JXDeviceVolume(map).writeFile(map + kCountries + QLatin1String("/Alpha.map"), "around");
    }
};

// A family path that takes a volume for one beside its device by itself, past the listing of GetDriveDisks, and
// writes a country file there.
class MapBesideByItself : public JXZelto50CR
{
protected:
    bool _updateMapData(QString text) override
    {
        const QString map = text.section(QLatin1Char('^'), 0, 0);
        return besideOwnVolume(map).writeFile(map + kCountries + QLatin1String("/Alpha.map"), "beside");
    }
};

} // namespace

class TestJXZelto50Map : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<JXSimulatedSystem> m_system;
    QString m_volume;
    int m_disks = 0;
    QMap<int, int> m_units; // the units each USB port has

    QString path(const QString& name) const { return m_temp->path() + QLatin1Char('/') + name; }

    // The client as the search makes it for the device at the own drive.
    std::unique_ptr<JXZelto50CR> makeDevice(std::unique_ptr<JXZelto50CR> device = std::make_unique<JXZelto50CR>(),
                                            const QString& drive = QString())
    {
        stRegDevInfo row;
        row.code = QStringLiteral("1104");
        row.modelName = kModel;
        device->setDeviceService(JXFSDeviceService::found(drive.isEmpty() ? m_volume : drive, &row, QString()));
        return device;
    }

    // After the search found the device A at the own drive (the window shows A): A pulled, another device B put at
    // the same mount point. A's volume, moved aside.
    QString putDeviceB()
    {
        const QString away = path(QStringLiteral("own-away"));
        if (::rename(QFile::encodeName(m_volume).constData(), QFile::encodeName(away).constData()) != 0)
            return QString();
        writeFile(m_volume + QLatin1String("/System/device.txt"), "[UUID]\nUUID=CD34000000000002\n");
        return away;
    }

    // Mounts a folder of the given name as the first partition of a new disk, by default one more unit of the
    // device's own USB device; "msdos" volumes are vfat.
    QString addVolume(const QString& name, const QString& scsiVendor, const QString& usbManufacturer = QString(),
                      const QString& type = QStringLiteral("vfat"), bool removable = true, int port = kOwnPort)
    {
        const QString volume = path(name);
        QDir().mkpath(volume);
        const int number = ++m_disks + 1;
        // The own stick is unit 0 of its port.
        const int unit = port == 0 ? 0 : m_units.value(port, port == kOwnPort ? 1 : 0);
        m_units.insert(port, unit + 1);
        JXSimulatedSystem::Disk added = disk(QStringLiteral("sd") + QLatin1Char(char('b' + number)), number, scsiVendor,
                                             usbManufacturer, port, unit);
        added.removable = removable;
        if (!m_system->addDisk(added) ||
            !m_system->addPartition(added.name, added.name + QLatin1Char('1'), added.minor + 1) ||
            !m_system->mount(added.name + QLatin1Char('1'), volume, type))
            return QString();
        return volume;
    }

    // A map volume with its folders and the old and the new map description.
    QString addMapVolume(const QString& name, const QString& scsiVendor = QStringLiteral("Vexmor"), int port = kOwnPort)
    {
        const QString volume = addVolume(name, scsiVendor, scsiVendor, QStringLiteral("vfat"), true, port);
        QDir().mkpath(volume + kCountries);
        writeFile(volume + kMapsInfo + QLatin1String("/currentMap.xml"), "<maps>old</maps>");
        writeFile(volume + kMapsInfo + QLatin1String("/temp.xml"), "<maps>new</maps>");
        return volume;
    }

    // Starts the map update and waits for its end; true when it succeeded.
    bool mapUpdate(JXClient& device, const QString& text)
    {
        if (!device.mapUpdate(text))
            return false;
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!device.isBusy(), 20000); }();
        return !device.getError(nullptr);
    }

private slots:
    void init()
    {
        m_temp.reset(new QTemporaryDir);
        QVERIFY(m_temp->isValid());
        JXEnv::getInstance()->setUserDataBaseFolder(path(QStringLiteral("user")));
        m_system.reset(new JXSimulatedSystem(path(QStringLiteral("root"))));
        m_volume = path(QStringLiteral("own"));
        m_disks = 0;
        m_units.clear();
        QVERIFY(m_system->addVexmorStick(m_volume));
        JXOperatingSystem::setSystemRoot(m_system->root());
    }

    void cleanup() { JXOperatingSystem::setSystemRoot(QString()); }

    // ---- Volumes of the device ------------------------------------------------------------------------------------

    void driveDisks_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("mapDevice");
        QTest::newRow("Zelto50") << "Zelto50" << true;
        QTest::newRow("Zelto50CR") << "Zelto50CR" << true;
        QTest::newRow("begins with Zelto50") << "Zelto50X2" << true;
        QTest::newRow("Zelto60") << "Zelto60" << true;
        QTest::newRow("begins with Zelto60") << "Zelto60CR" << false;
        QTest::newRow("lower case") << "zelto50" << false;
        QTest::newRow("shorter") << "Zelto5" << false;
        QTest::newRow("empty") << "" << false;
    }

    // The own drive first, then the maker's other removable "msdos" volumes of the device's own USB device in mount
    // order, each once: no volume of another USB device, whatever its vendor, nor one whose USB device cannot be told.
    void driveDisks()
    {
        QFETCH(QString, model);
        QFETCH(bool, mapDevice);
        // A device whose USB device names no maker: each of its volumes is told by its disk's vendor.
        const int port = 12;
        const QString own = addVolume(QStringLiteral("own-disk"), QStringLiteral("Vexmor"), QString(),
                                      QStringLiteral("vfat"), true, port);
        writeFile(own + QLatin1String("/System/device.txt"), JXSimulatedSystem::defaultDeviceText());
        const QString tirnaMs = addVolume(QStringLiteral("tirna-ms"), QStringLiteral("TIRNA MS"), QString(),
                                          QStringLiteral("vfat"), true, port);
        addVolume(QStringLiteral("kingston"), QStringLiteral("Kingston"), QString(), QStringLiteral("vfat"), true,
                  port);
        // Another device of the maker beside it, and a Vexmor disk of no USB device.
        addVolume(QStringLiteral("beside"), QStringLiteral("Vexmor"), QStringLiteral("Vexmor"), QStringLiteral("vfat"),
                  true, 13);
        addVolume(QStringLiteral("no-usb"), QStringLiteral("Vexmor"), QString(), QStringLiteral("vfat"), true, 0);
        const QString tirnaDevice = addVolume(QStringLiteral("tirna-device"), QStringLiteral("TIRNA Device"), QString(),
                                              QStringLiteral("exfat"), true, port);
        addVolume(QStringLiteral("linux"), QStringLiteral("Vexmor"), QString(), QStringLiteral("ext4"), true, port);
        addVolume(QStringLiteral("fixed"), QStringLiteral("Vexmor"), QString(), QStringLiteral("vfat"), false, port);
        const QString vexmor = addVolume(QStringLiteral("vexmor"), QStringLiteral("VEXMOR"), QString(),
                                         QStringLiteral("vfat"), true, port);
        QVERIFY(!own.isEmpty() && !tirnaMs.isEmpty() && !tirnaDevice.isEmpty() && !vexmor.isEmpty());

        auto device = makeDevice(std::make_unique<JXZelto50CR>(), own);
        const QStringList expected = mapDevice ? QStringList{own, tirnaMs, tirnaDevice, vexmor} : QStringList();
        QCOMPARE(device->GetDriveDisks(model), expected);
    }

    // A drive whose USB device cannot be told has no volume beside it.
    void driveDisksOfADriveOfNoUsbDevice()
    {
        const QString own =
            addVolume(QStringLiteral("own-disk"), QStringLiteral("Vexmor"), QString(), QStringLiteral("vfat"), true, 0);
        writeFile(own + QLatin1String("/System/device.txt"), JXSimulatedSystem::defaultDeviceText());
        QVERIFY(!addMapVolume(QStringLiteral("zelto60map")).isEmpty());
        auto device = makeDevice(std::make_unique<JXZelto50CR>(), own);
        QCOMPARE(device->GetDriveDisks(kModel), QStringList{own});
    }

    // The volumes beside the drive are the device's only while the device is at its drive.
    void driveDisksOfAnotherDevice()
    {
        QVERIFY(!addVolume(QStringLiteral("vexmor"), QStringLiteral("Vexmor")).isEmpty());
        auto device = makeDevice();
        QVERIFY(!putDeviceB().isEmpty());
        QCOMPARE(device->GetDriveDisks(kModel), QStringList());
    }

    // ---- Another device of the maker beside the device --------------------------------------------------------------

    void anotherDeviceBesideKeepsItsVolumes_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("component"); // empty: the map data update
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("bFirst"); // B's volumes come before A's in the mount table
        for (const bool bFirst : {false, true}) {
            const QString order =
                bFirst ? QStringLiteral(", B plugged before A") : QStringLiteral(", B plugged after A");
            QTest::newRow(qPrintable(QStringLiteral("map data update") + order))
                << kModel << QString() << QString() << bFirst;
            QTest::newRow(qPrintable(QStringLiteral("GPS engine, Zelto50") + order))
                << QStringLiteral("Zelto50") << QStringLiteral("GPST_ENGINE") << QStringLiteral("2.0.0.0") << bFirst;
            QTest::newRow(qPrintable(QStringLiteral("map-engine data, Zelto60") + order))
                << QStringLiteral("Zelto60") << QStringLiteral("MapData") << QStringLiteral("2.0.0.0^2.0.0.0")
                << bFirst;
        }
    }

    // Device B of the same maker, with its own drive and map volume on another USB port, plugged in beside device
    // A, nothing swapped or pulled: A's update reaches A's map volume, whichever came first, and leaves B's volumes
    // as they were.
    void anotherDeviceBesideKeepsItsVolumes()
    {
        QFETCH(QString, model);
        QFETCH(QString, component);
        QFETCH(QString, version);
        QFETCH(bool, bFirst);
        const int portB = 9;
        QString mapA;
        if (bFirst)
            QVERIFY(m_system->unmount(m_volume));
        else
            mapA = addMapVolume(QStringLiteral("A-zelto60map"));
        const QString ownB = addVolume(QStringLiteral("B"), QStringLiteral("Vexmor"), QStringLiteral("Vexmor"),
                                       QStringLiteral("vfat"), true, portB);
        QVERIFY(!ownB.isEmpty());
        writeFile(ownB + QLatin1String("/System/device.txt"), "[UUID]\nUUID=CD34000000000002\n");
        const QString mapB = addMapVolume(QStringLiteral("B-zelto60map"), QStringLiteral("Vexmor"), portB);
        if (bFirst) {
            QVERIFY(m_system->mount(QStringLiteral("sdb1"), m_volume));
            mapA = addMapVolume(QStringLiteral("A-zelto60map"));
        }
        QVERIFY(!mapA.isEmpty() && !mapB.isEmpty());
        for (const QString& map : {mapA, mapB}) {
            writeFile(map + QLatin1String("/data/version.ini"), "version=1.0.0.0\ndat=1.0.0.0\n");
            writeFile(map + kCountries + QLatin1String("/Alpha.map"), "old map");
        }
        writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new map");
        const QString package = path(QStringLiteral("component.zip"));
        writeFile(package, JXTestPackage::zipBytes({{QStringLiteral("version.ini"), "version=2.0.0.0\n"},
                                                    {QStringLiteral("mapengine.dll"), "engine"},
                                                    {QStringLiteral("gpstuner.dat"), "tuner data"}}));
        const JXTestFiles::FileSnapshot ownBBefore = snapshot(ownB);
        const JXTestFiles::FileSnapshot mapBBefore = snapshot(mapB);
        auto device = makeDevice();

        if (component.isEmpty()) {
            QVERIFY(mapUpdate(*device, path(QStringLiteral("maps")) + QLatin1Char('^') + model));
            QCOMPARE(readAll(mapA + kCountries + QLatin1String("/Alpha.map")), QByteArray("new map"));
            QCOMPARE(readAll(mapA + kMapsInfo + QLatin1String("/currentMap.xml")), QByteArray("<maps>new</maps>"));
        } else {
            QVERIFY(device->updateComponent(package, model, component, version));
            QTRY_VERIFY_WITH_TIMEOUT(!device->isBusy(), 20000);
            QVERIFY(!device->getError(nullptr));
            QCOMPARE(readAll(mapA + QLatin1String("/data/mapengine.dll")), QByteArray("engine"));
            const QByteArray versions = readAll(mapA + QLatin1String("/data/version.ini"));
            QVERIFY2(versions.contains("version=2.0.0.0"), versions.constData());
            QCOMPARE(versions.contains("dat=2.0.0.0"), component == QLatin1String("MapData"));
        }
        QCOMPARE(snapshot(ownB), ownBBefore);
        QCOMPARE(snapshot(mapB), mapBBefore);
    }

    void volumeBesideIsOnTheOwnUsbDevice_data()
    {
        QTest::addColumn<bool>("own");
        QTest::newRow("a volume of the own USB device") << true;
        QTest::newRow("a volume of another device's") << false;
    }

    // However a path comes to a volume beside the device, the volume changes only when it is a disk of the device's
    // own USB device.
    void volumeBesideIsOnTheOwnUsbDevice()
    {
        QFETCH(bool, own);
        const QString map = addMapVolume(QStringLiteral("zelto60map"), QStringLiteral("Vexmor"), own ? kOwnPort : 9);
        QVERIFY(!map.isEmpty());
        writeFile(map + kCountries + QLatin1String("/Alpha.map"), "old map");
        auto device = makeDevice(std::make_unique<MapBesideByItself>());

        QCOMPARE(mapUpdate(*device, map + QLatin1Char('^') + kModel), own);
        QCOMPARE(readAll(map + kCountries + QLatin1String("/Alpha.map")),
                 own ? QByteArray("beside") : QByteArray("old map"));
    }

    void anotherDevicesMapVolumeAtTheMapPath_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("component"); // empty: the map data update
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("at"); // the look-up of the map volume's path that the swap comes before
        for (int at = 1; at <= 6; ++at) {
            const QString moment = QStringLiteral(", at look-up %1").arg(at);
            QTest::newRow(qPrintable(QStringLiteral("map data update") + moment))
                << kModel << QString() << QString() << at;
            QTest::newRow(qPrintable(QStringLiteral("GPS engine, Zelto50") + moment))
                << QStringLiteral("Zelto50") << QStringLiteral("GPST_ENGINE") << QStringLiteral("2.0.0.0") << at;
            QTest::newRow(qPrintable(QStringLiteral("map-engine data, Zelto60") + moment))
                << QStringLiteral("Zelto60") << QStringLiteral("MapData") << QStringLiteral("2.0.0.0^2.0.0.0") << at;
        }
    }

    // A's map volume listed, then, as the update looks up its path (a volume beside the device taken, or a change
    // confirmed), A's map volume unmounted and B's, of another USB device, mounted at the same path; A stays at its
    // drive. Nothing reaches B's map volume, whether the swap comes before or after the root is held, and the update
    // fails.
    void anotherDevicesMapVolumeAtTheMapPath()
    {
        QFETCH(QString, model);
        QFETCH(QString, component);
        QFETCH(QString, version);
        QFETCH(int, at);
        const QString map = addMapVolume(QStringLiteral("zelto60map"));
        const QString mapB = addMapVolume(QStringLiteral("B-zelto60map"), QStringLiteral("Vexmor"), 9);
        QVERIFY(!map.isEmpty() && !mapB.isEmpty());
        const QString partitionB = QStringLiteral("sd") + QLatin1Char(char('b' + m_disks + 1)) + QLatin1Char('1');
        for (const QString& volume : {map, mapB}) {
            writeFile(volume + QLatin1String("/data/version.ini"), "version=1.0.0.0\ndat=1.0.0.0\n");
            writeFile(volume + kCountries + QLatin1String("/Alpha.map"), "old map");
        }
        writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new map");
        // The own drive's engine is newer: the component update goes straight on to the map volume.
        writeFile(m_volume + QLatin1String("/oriska/applications/cycling/data/version.ini"), "version=9.0.0.0\n");
        const QString package = path(QStringLiteral("component.zip"));
        writeFile(package, JXTestPackage::zipBytes({{QStringLiteral("version.ini"), "version=2.0.0.0\n"},
                                                    {QStringLiteral("mapengine.dll"), "engine"},
                                                    {QStringLiteral("gpstuner.dat"), "tuner data"}}));
        const JXTestFiles::FileSnapshot mapBBefore = snapshot(mapB);
        auto device = makeDevice();

        const QString root = QDir::cleanPath(map);
        QAtomicInt lookUps;
        QAtomicInt swapped;
        JXFileCallWatch::start(m_temp->path());
        JXFileCallWatch::setHook([&](const char*, int folder, const char* name) {
            if (JXFileCallWatch::hookedPath(folder, name) != root || lookUps.fetchAndAddOrdered(1) + 1 != at)
                return 0;
            const bool done = m_system->unmount(mapB) && m_system->unmount(map) &&
                              ::rename(QFile::encodeName(map).constData(),
                                       QFile::encodeName(path(QStringLiteral("A-away"))).constData()) == 0 &&
                              ::rename(QFile::encodeName(mapB).constData(), QFile::encodeName(map).constData()) == 0 &&
                              m_system->mount(partitionB, map);
            swapped.storeRelease(done ? 1 : 2);
            return 0;
        });
        const auto unwatch = qScopeGuard([] {
            JXFileCallWatch::setHook({});
            JXFileCallWatch::stop();
        });
        bool started = false;
        if (component.isEmpty()) {
            started = device->mapUpdate(path(QStringLiteral("maps")) + QLatin1Char('^') + model);
        } else {
            started = device->updateComponent(package, model, component, version);
        }
        QVERIFY(started);
        QTRY_VERIFY_WITH_TIMEOUT(!device->isBusy(), 20000);
        QCOMPARE(swapped.loadAcquire(), 1);
        QVERIFY(device->getError(nullptr));
        QCOMPARE(snapshot(map), mapBBefore);
    }

    // ---- Another device at the own drive ----------------------------------------------------------------------------

    void anotherDeviceAtTheDriveDuringTheUpdate_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("component"); // empty: the map data update
        QTest::addColumn<QString>("version");
        QTest::newRow("map data update") << kModel << QString() << QString();
        QTest::newRow("GPS engine, Zelto50")
            << QStringLiteral("Zelto50") << QStringLiteral("GPST_ENGINE") << QStringLiteral("2.0.0.0");
        QTest::newRow("GPS engine, Zelto60")
            << QStringLiteral("Zelto60") << QStringLiteral("GPST_ENGINE") << QStringLiteral("2.0.0.0");
        QTest::newRow("map-engine data, Zelto60")
            << QStringLiteral("Zelto60") << QStringLiteral("MapData") << QStringLiteral("2.0.0.0^2.0.0.0");
    }

    // B put at A's drive while A's update runs, once the update has confirmed A and listed its map volume; the map
    // volume stays where it was, so its held root still names it. Only the device confirmed at its drive before each
    // change beside it keeps A's update off the map volume from then on: the action ends as refused, the map keeps
    // its old description and gets no component, and neither device's own volume changes.
    void anotherDeviceAtTheDriveDuringTheUpdate()
    {
        QFETCH(QString, model);
        QFETCH(QString, component);
        QFETCH(QString, version);
        const QString map = addMapVolume(QStringLiteral("Zelto60MAP"));
        writeFile(map + QLatin1String("/data/version.ini"), "version=1.0.0.0\ndat=1.0.0.0\n");
        writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new alpha");
        writeFile(path(QStringLiteral("maps/Beta/Beta.map")), "new beta");
        // The own drive's engine is newer: the component update goes straight on to the map volume.
        writeFile(m_volume + QLatin1String("/oriska/applications/cycling/data/version.ini"), "version=9.0.0.0\n");
        const QString package = path(QStringLiteral("package/component.zip"));
        writeFile(package, JXTestPackage::zipBytes({{QStringLiteral("version.ini"), "version=2.0.0.0\n"},
                                                    {QStringLiteral("mapengine.dll"), "engine"},
                                                    {QStringLiteral("gpstuner.dat"), "tuner data"}}));
        const JXTestFiles::FileSnapshot mapBefore = snapshot(map);
        const JXTestFiles::FileSnapshot ownBefore = snapshot(m_volume);
        auto device = makeDevice();

        // The map update swaps as it reads a country for its copy; a component update as it unpacks its package.
        const QString trigger = component.isEmpty() ? QDir::cleanPath(path(QStringLiteral("maps/Beta/Beta.map")))
                                                    : QDir::cleanPath(package);
        QAtomicInt swapped;
        QString away;
        JXFileCallWatch::start(QFileInfo(trigger).path());
        JXFileCallWatch::setHook([&](const char*, int folder, const char* name) {
            if (JXFileCallWatch::hookedPath(folder, name) != trigger || !swapped.testAndSetOrdered(0, 1))
                return 0;
            away = putDeviceB();
            swapped.storeRelease(away.isEmpty() ? 3 : 2);
            return 0;
        });
        const auto unwatch = qScopeGuard([] {
            JXFileCallWatch::setHook({});
            JXFileCallWatch::stop();
        });
        const bool started = component.isEmpty()
                                 ? device->mapUpdate(path(QStringLiteral("maps")) + QLatin1Char('^') + model)
                                 : device->updateComponent(package, model, component, version);
        QVERIFY(started);
        QTRY_VERIFY_WITH_TIMEOUT(!device->isBusy(), 20000);
        QCOMPARE(swapped.loadAcquire(), 2);
        int code = 0;
        QVERIFY(device->getError(&code));
        QCOMPARE(code, JXClient::DeviceChangedError);
        if (component.isEmpty()) {
            // A country may have been copied as the swap came; the description names none of them.
            const JXTestFiles::FileSnapshot description{{"currentMap.xml", "<maps>old</maps>"},
                                                        {"temp.xml", "<maps>new</maps>"}};
            QCOMPARE(snapshot(map + kMapsInfo), description);
        } else {
            QCOMPARE(snapshot(map), mapBefore);
        }
        QCOMPARE(snapshot(away), ownBefore);
        const JXTestFiles::FileSnapshot bOwn{{"System", "<dir>"},
                                             {"System/device.txt", "[UUID]\nUUID=CD34000000000002\n"}};
        QCOMPARE(snapshot(m_volume), bOwn);
    }

    void anotherDeviceChangesNoVolume_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("component"); // empty: the map data update
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("around"); // the update reaches the map volume past GetDriveDisks
        const QString none;
        QTest::newRow("map data update") << kModel << none << none << false;
        QTest::newRow("GPS engine, Zelto50") << QStringLiteral("Zelto50") << QStringLiteral("GPST_ENGINE")
                                             << QStringLiteral("9.9.9.9") << false;
        QTest::newRow("GPS engine, Zelto60") << QStringLiteral("Zelto60") << QStringLiteral("GPST_ENGINE")
                                             << QStringLiteral("9.9.9.9") << false;
        QTest::newRow("map-engine data, Zelto60") << QStringLiteral("Zelto60") << QStringLiteral("MapData")
                                                  << QStringLiteral("9.9.9.9^9.9.9.9") << false;
        QTest::newRow("map volume reached past the finding") << kModel << none << none << true;
    }

    // B was put at A's drive after the search found A: an action that would reach the map volume beside the drive
    // changes nothing on any volume, and tells the user the device is not the one shown.
    void anotherDeviceChangesNoVolume()
    {
        QFETCH(QString, model);
        QFETCH(QString, component);
        QFETCH(QString, version);
        QFETCH(bool, around);
        const QString map = addMapVolume(QStringLiteral("Zelto60MAP"));
        writeFile(map + QLatin1String("/data/version.ini"), "version=1.0.0.0\ndat=1.0.0.0\n");
        writeFile(map + kCountries + QLatin1String("/Alpha.map"), "old map");
        writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new map");
        const QString package = path(QStringLiteral("component.zip"));
        writeFile(package, JXTestPackage::zipBytes({{QStringLiteral("version.ini"), "version=9.9.9.9\n"},
                                                    {QStringLiteral("mapengine.dll"), "engine"},
                                                    {QStringLiteral("gpstuner.dat"), "tuner data"}}));
        auto device = around ? makeDevice(std::make_unique<MapAroundTheFinding>()) : makeDevice();
        const QString away = putDeviceB();
        QVERIFY(!away.isEmpty());
        const JXTestFiles::FileSnapshot mapBefore = snapshot(map);
        const JXTestFiles::FileSnapshot bBefore = snapshot(m_volume);
        const JXTestFiles::FileSnapshot aBefore = snapshot(away);

        const bool started =
            component.isEmpty()
                ? device->mapUpdate((around ? map : path(QStringLiteral("maps"))) + QLatin1Char('^') + model)
                : device->updateComponent(package, model, component, version);
        QVERIFY(started);
        QTRY_VERIFY_WITH_TIMEOUT(!device->isBusy(), 20000);
        int code = 0;
        QVERIFY(device->getError(&code));
        QCOMPARE(code, JXClient::DeviceChangedError);
        QCOMPARE(snapshot(map), mapBefore);
        QCOMPARE(snapshot(m_volume), bBefore);
        QCOMPARE(snapshot(away), aBefore);
    }

    // The device swapped while its map update runs, once the update has confirmed it: A pulled with its map volume,
    // and B of the same model put at both places as one country's file is copied. Nothing of A's update reaches B's
    // volumes: neither another country's files nor the switch of its map description.
    void anotherDeviceDuringTheMapUpdateChangesNoVolume()
    {
        const QString map = addMapVolume(QStringLiteral("Zelto60MAP"));
        writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new alpha");
        writeFile(path(QStringLiteral("maps/Beta/Beta.map")), "new beta");
        // B's map volume, made beside A's until it takes its place.
        const QString mapB = path(QStringLiteral("mapB"));
        QDir().mkpath(mapB + kCountries);
        writeFile(mapB + kCountries + QLatin1String("/Beta.map"), "B's beta");
        writeFile(mapB + kMapsInfo + QLatin1String("/currentMap.xml"), "<maps>B</maps>");
        writeFile(mapB + kMapsInfo + QLatin1String("/temp.xml"), "<maps>B next</maps>");
        const JXTestFiles::FileSnapshot mapBBefore = snapshot(mapB);
        auto device = makeDevice();

        const QString second = QDir::cleanPath(path(QStringLiteral("maps/Beta/Beta.map")));
        QAtomicInt swapped;
        QString away;
        JXFileCallWatch::start(path(QStringLiteral("maps")));
        JXFileCallWatch::setHook([&](const char*, int folder, const char* name) {
            if (JXFileCallWatch::hookedPath(folder, name) != second || !swapped.testAndSetOrdered(0, 1))
                return 0;
            away = putDeviceB();
            const QByteArray mapPath = QFile::encodeName(map);
            const bool mapSwapped =
                ::rename(mapPath.constData(), QFile::encodeName(path(QStringLiteral("mapA"))).constData()) == 0 &&
                ::rename(QFile::encodeName(mapB).constData(), mapPath.constData()) == 0;
            swapped.storeRelease(!away.isEmpty() && mapSwapped ? 2 : 3);
            return 0;
        });
        const auto unwatch = qScopeGuard([] {
            JXFileCallWatch::setHook({});
            JXFileCallWatch::stop();
        });
        static_cast<void>(mapUpdate(*device, path(QStringLiteral("maps")) + QLatin1Char('^') + kModel));
        QCOMPARE(swapped.loadAcquire(), 2);
        QCOMPARE(snapshot(map), mapBBefore);
        const JXTestFiles::FileSnapshot bOwn{{"System", "<dir>"},
                                             {"System/device.txt", "[UUID]\nUUID=CD34000000000002\n"}};
        QCOMPARE(snapshot(m_volume), bOwn);
    }

    // ---- The update -------------------------------------------------------------------------------------------------

    // Every file of the country goes, whatever its extension; other countries and folders stay. The old files are
    // removed before the copy, so one of the same size and time is replaced too.
    void replacesCountryFiles()
    {
        const QString map = addMapVolume(QStringLiteral("Zelto60MAP"));
        const QString countries = map + kCountries;
        const QDateTime sourceTime(QDate(2021, 5, 6), QTime(7, 8, 9));
        writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new map");
        writeFile(path(QStringLiteral("maps/Alpha/Alpha.idx")), "new index");
        setModified(path(QStringLiteral("maps/Alpha/Alpha.map")), sourceTime);
        for (const char* name :
             {"Alpha.map", "Alpha.idx", "Alpha", "Alpha.v1.dat", "Alphabet.map", "Beta.map", "Alpha.d/inside"})
            writeFile(countries + QLatin1Char('/') + QLatin1String(name), "old map");
        setModified(countries + QLatin1String("/Alpha.map"), sourceTime);
        // A leftover of an earlier update cut off after its switch.
        writeFile(map + kMapsInfo + QLatin1String("/currentMap.xml.old"), "<maps>older</maps>");
        auto device = makeDevice();

        QVERIFY(mapUpdate(*device, path(QStringLiteral("maps")) + QLatin1String("^") + kModel));

        const JXTestFiles::FileSnapshot expected{{"Alpha.map", "new map"},    {"Alpha.idx", "new index"},
                                                 {"Alphabet.map", "old map"}, {"Beta.map", "old map"},
                                                 {"Alpha.d", "<dir>"},        {"Alpha.d/inside", "old map"}};
        QCOMPARE(snapshot(countries), expected);
        QCOMPARE(modified(countries + QLatin1String("/Alpha.map")), sourceTime);
        const JXTestFiles::FileSnapshot description{{"currentMap.xml", "<maps>new</maps>"}};
        QCOMPARE(snapshot(map + kMapsInfo), description);
    }

    // A real FAT volume (16-bit, 2 KiB clusters) at the map volume's place; false when it cannot be made.
    bool mountFatMapVolume(JXRealMount& mount, const QString& name)
    {
        const QString point = path(name);
        return QDir().mkpath(point) &&
               mount.mountFatImage(path(name + QLatin1String(".img")), 9 * 1024 * 1024, 16, 2048, point);
    }

    // The device holds a country's files in another case. FAT takes them for the package's names, so they go
    // before the copy, and the volume holds each name once: on a FAT volume as on a plain folder. A name that
    // differs in the case of a letter past ASCII is another file to FAT, and stays.
    void countryFilesInAnotherCase_data()
    {
        QTest::addColumn<bool>("fat");
        QTest::addColumn<bool>("pastAscii");
        QTest::newRow("folder") << false << false;
        QTest::newRow("FAT volume") << true << false;
        // fusefat makes no name past ASCII; the kernel's FAT does.
        QTest::newRow("folder, a name past ASCII") << false << true;
    }

    void countryFilesInAnotherCase()
    {
        QFETCH(bool, fat);
        QFETCH(bool, pastAscii);
        JXRealMount mount;
        if (fat && !JXRealMount::isFatPossible())
            QSKIP("a FAT volume needs root, /dev/fuse, fusefat and mkfs.fat");
        if (fat)
            QVERIFY(mountFatMapVolume(mount, QStringLiteral("zelto60map")));
        const QString map = addMapVolume(QStringLiteral("zelto60map"));
        const QString countries = map + kCountries;
        for (const char* name : {"ALPHA.MAP", "alpha.IDX", "Alphabet.map", "BETA.MAP"})
            writeFile(countries + QLatin1Char('/') + QLatin1String(name), "old map");
        writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new map");
        writeFile(path(QStringLiteral("maps/Alpha/Alpha.idx")), "new index");
        if (pastAscii) {
            writeFile(countries + QStringLiteral("/\u00c9TA.MAP"), "old map");
            writeFile(countries + QStringLiteral("/\u212aAPPA.MAP"), "old map");
            writeFile(path(QStringLiteral("maps/\u00e9ta/\u00e9ta.map")), "new map");
            writeFile(path(QStringLiteral("maps/Kappa/Kappa.map")), "new map");
        }
        auto device = makeDevice();

        QVERIFY(mapUpdate(*device, path(QStringLiteral("maps")) + QLatin1String("^") + kModel));

        JXTestFiles::FileSnapshot expected{{"Alpha.map", "new map"},
                                           {"Alpha.idx", "new index"},
                                           {"Alphabet.map", "old map"},
                                           {"BETA.MAP", "old map"}};
        if (pastAscii) {
            expected.insert(QStringLiteral("\u00c9TA.MAP"), "old map");
            expected.insert(QStringLiteral("\u212aAPPA.MAP"), "old map");
            expected.insert(QStringLiteral("\u00e9ta.map"), "new map");
            expected.insert(QStringLiteral("Kappa.map"), "new map");
        }
        QCOMPARE(snapshot(countries), expected);
        QCOMPARE(readAll(map + kMapsInfo + QLatin1String("/currentMap.xml")), QByteArray("<maps>new</maps>"));
    }

    // Two files of a package that FAT takes for one name: the update is refused before anything is copied, on a
    // FAT volume as on a plain folder, and no copy of either is left under one name with the other's bytes.
    void packageNamesThatFatTakesForOne_data()
    {
        QTest::addColumn<bool>("fat");
        QTest::newRow("folder") << false;
        QTest::newRow("FAT volume") << true;
    }

    void packageNamesThatFatTakesForOne()
    {
        QFETCH(bool, fat);
        JXRealMount mount;
        if (fat && !JXRealMount::isFatPossible())
            QSKIP("a FAT volume needs root, /dev/fuse, fusefat and mkfs.fat");
        if (fat)
            QVERIFY(mountFatMapVolume(mount, QStringLiteral("zelto60map")));
        const QString map = addMapVolume(QStringLiteral("zelto60map"));
        const QString countries = map + kCountries;
        writeFile(countries + QLatin1String("/BETA.MAP"), "old map");
        writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new map A");
        writeFile(path(QStringLiteral("maps/Alpha/ALPHA.MAP")), "new map B");
        auto device = makeDevice();

        QVERIFY(!mapUpdate(*device, path(QStringLiteral("maps")) + QLatin1String("^") + kModel));

        const JXTestFiles::FileSnapshot expected{{"BETA.MAP", "old map"}};
        QCOMPARE(snapshot(countries), expected);
        QCOMPARE(readAll(map + kMapsInfo + QLatin1String("/currentMap.xml")), QByteArray("<maps>old</maps>"));
    }

    // A FAT volume that fills at each file of the country in turn: the update fails, no partial or hidden file
    // stays, every file there equals its source, and the device keeps its old map description.
    void fatVolumeFillsAtEachFile_data()
    {
        QTest::addColumn<int>("filesThatFit");
        QTest::newRow("none fits") << 0;
        QTest::newRow("the first fits") << 1;
        QTest::newRow("two fit") << 2;
    }

    void fatVolumeFillsAtEachFile()
    {
        QFETCH(int, filesThatFit);
        if (!JXRealMount::isFatPossible())
            QSKIP("a FAT volume needs root, /dev/fuse, fusefat and mkfs.fat");
        const qint64 cluster = 2048;
        JXRealMount mount;
        QVERIFY(mountFatMapVolume(mount, QStringLiteral("zelto60map")));
        const QString map = addMapVolume(QStringLiteral("zelto60map"));
        const QString countries = map + kCountries;
        const QStringList names{"Alpha.map", "Alpha.idx", "Alpha.dat"};
        for (int i = 0; i < names.size(); ++i)
            writeFile(path(QStringLiteral("maps/Alpha/")) + names.at(i), QByteArray(int(cluster) + 1, char('a' + i)));
        struct statvfs volume = {};
        QCOMPARE(::statvfs(QFile::encodeName(map).constData(), &volume), 0);
        // Each file takes two clusters; one more is free, short of the next file.
        const qint64 free = qint64(volume.f_bfree) * qint64(volume.f_frsize);
        const qint64 keep = (2 * filesThatFit + 1) * cluster;
        writeFile(map + QLatin1String("/filler"), QByteArray(int(free - keep), 'f'));
        QCOMPARE(::statvfs(QFile::encodeName(map).constData(), &volume), 0);
        QCOMPARE(qint64(volume.f_bfree) * qint64(volume.f_frsize), keep);
        auto device = makeDevice();

        QVERIFY(!mapUpdate(*device, path(QStringLiteral("maps")) + QLatin1String("^") + kModel));

        const JXTestFiles::FileSnapshot left = snapshot(countries);
        for (auto it = left.begin(); it != left.end(); ++it) {
            QVERIFY2(names.contains(it.key()), qPrintable(it.key()));
            QCOMPARE(it.value(), readAll(path(QStringLiteral("maps/Alpha/")) + it.key()));
        }
        const JXTestFiles::FileSnapshot description{{"currentMap.xml", "<maps>old</maps>"},
                                                    {"temp.xml", "<maps>new</maps>"}};
        QCOMPARE(snapshot(map + kMapsInfo), description);
    }

    // The old map of a country goes only for a new one that fits the room it leaves; one that does not fit is
    // refused with the old map and description kept. FAT gives each file whole clusters of 2 KiB, a folder one.
    void newMapThatMustFitTheRoomOfTheOld_data()
    {
        QTest::addColumn<JXTestFiles::FileSnapshot>("oldMap");
        QTest::addColumn<JXTestFiles::FileSnapshot>("newMap");
        QTest::addColumn<int>("freeKiB");
        QTest::addColumn<bool>("fits");
        const JXTestFiles::FileSnapshot oldLarge{{"Alpha.map", QByteArray(40 * 1024, 'o')}};
        const JXTestFiles::FileSnapshot newLarge{{"Alpha.map", QByteArray(120 * 1024, 'n')}};
        QTest::newRow("fits once the old goes") << oldLarge << newLarge << 100 << true;
        QTest::newRow("does not fit") << oldLarge << newLarge << 60 << false;
        // Six bytes in five files and a folder take seven clusters; the old byte gives back one.
        const JXTestFiles::FileSnapshot oldSmall{{"Alpha.map", "o"}, {"Alpha.idx", "o"}};
        const JXTestFiles::FileSnapshot newSmall{{"Alpha.map", "n"},     {"Alpha.idx", "n"}, {"Alpha.dat", "n"},
                                                 {"Alpha.poi", "n"},     {"Alpha.rte", "n"},
                                                 {"Alpha.res/pin.bin", "n"}};
        QTest::newRow("more small files, seven clusters in eight")
            << oldSmall << newSmall << 12 << true;
        QTest::newRow("more small files, seven clusters in six") << oldSmall << newSmall << 8 << false;
        // An old file already missing gives back nothing.
        const JXTestFiles::FileSnapshot oldPart{{"Alpha.map", "o"}};
        QTest::newRow("part of the old missing, seven clusters in seven") << oldPart << newSmall << 12 << true;
        QTest::newRow("part of the old missing, seven clusters in six") << oldPart << newSmall << 10 << false;
    }

    void newMapThatMustFitTheRoomOfTheOld()
    {
        QFETCH(JXTestFiles::FileSnapshot, oldMap);
        QFETCH(JXTestFiles::FileSnapshot, newMap);
        QFETCH(int, freeKiB);
        QFETCH(bool, fits);
        if (!JXRealMount::isFatPossible())
            QSKIP("a FAT volume needs root, /dev/fuse, fusefat and mkfs.fat");
        JXRealMount mount;
        QVERIFY(mountFatMapVolume(mount, QStringLiteral("zelto60map")));
        const QString map = addMapVolume(QStringLiteral("zelto60map"));
        const QString countries = map + kCountries;
        for (auto it = oldMap.constBegin(); it != oldMap.constEnd(); ++it)
            writeFile(countries + QLatin1Char('/') + it.key(), it.value());
        for (auto it = newMap.constBegin(); it != newMap.constEnd(); ++it)
            writeFile(path(QStringLiteral("maps/Alpha/")) + it.key(), it.value());
        struct statvfs volume = {};
        QCOMPARE(::statvfs(QFile::encodeName(map).constData(), &volume), 0);
        const qint64 keep = qint64(freeKiB) * 1024;
        writeFile(map + QLatin1String("/filler"),
                  QByteArray(int(qint64(volume.f_bavail) * qint64(volume.f_frsize) - keep), 'f'));
        QCOMPARE(::statvfs(QFile::encodeName(map).constData(), &volume), 0);
        QCOMPARE(qint64(volume.f_bavail) * qint64(volume.f_frsize), keep);
        auto device = makeDevice();

        if (!fits)
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("no room on"));
        QCOMPARE(mapUpdate(*device, path(QStringLiteral("maps")) + QLatin1String("^") + kModel), fits);

        JXTestFiles::FileSnapshot expected = fits ? newMap : oldMap;
        for (const QString& name : expected.keys()) {
            if (name.contains(QLatin1Char('/')))
                expected.insert(name.section(QLatin1Char('/'), 0, 0), "<dir>");
        }
        QCOMPARE(snapshot(countries), expected);
        QCOMPARE(readAll(map + kMapsInfo + QLatin1String("/currentMap.xml")),
                 fits ? QByteArray("<maps>new</maps>") : QByteArray("<maps>old</maps>"));
    }

    // The last map volume in the list is the one updated; a missing new description is no failure.
    void twoMapVolumes()
    {
        const QString first = addMapVolume(QStringLiteral("first-zelto60map"));
        const QString second = addMapVolume(QStringLiteral("second-ZELTO60MAP"), QStringLiteral("TIRNA MS"));
        QVERIFY(QFile::remove(second + kMapsInfo + QLatin1String("/temp.xml")));
        writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new map");
        const JXTestFiles::FileSnapshot firstBefore = snapshot(first);
        auto device = makeDevice();

        QVERIFY(mapUpdate(*device, path(QStringLiteral("maps")) + QLatin1String("^Zelto60")));

        QCOMPARE(readAll(second + kCountries + QLatin1String("/Alpha.map")), QByteArray("new map"));
        QCOMPARE(readAll(second + kMapsInfo + QLatin1String("/currentMap.xml")), QByteArray("<maps>old</maps>"));
        QCOMPARE(snapshot(first), firstBefore);
    }

    void refused_data()
    {
        QTest::addColumn<QString>("argument"); // %1: the resource folder
        QTest::addColumn<bool>("withData");
        QTest::newRow("no model part") << "%1" << true;
        QTest::newRow("not a map device") << "%1^Zelto70" << true;
        QTest::newRow("no data folder") << "%1^Zelto50CR" << false;
        QTest::newRow("no resources") << "%1/empty^Zelto50CR" << true;
        QTest::newRow("no resource folder") << "%1/missing^Zelto50CR" << true;
    }

    // Nothing on any volume changes.
    void refused()
    {
        QFETCH(QString, argument);
        QFETCH(bool, withData);
        const QString map = addMapVolume(QStringLiteral("zelto60map"));
        if (!withData) {
            QVERIFY(QDir(map + QLatin1String("/data")).removeRecursively());
            writeFile(map + QLatin1String("/other/file"), "other");
        }
        writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new map");
        QDir().mkpath(path(QStringLiteral("maps/empty")));
        const JXTestFiles::FileSnapshot before = snapshot(map);
        auto device = makeDevice();

        QVERIFY(!mapUpdate(*device, argument.arg(path(QStringLiteral("maps")))));
        QCOMPARE(snapshot(map), before);
    }

    // A country that fails makes the update fail, wherever it comes in the listing, and the description stays;
    // the other countries are still brought up to date.
    void failedResourceFailsUpdate()
    {
        const QString map = addMapVolume(QStringLiteral("zelto60map"));
        writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new map");
        writeFile(path(QStringLiteral("maps/Beta/Beta.map")), "new map");
        // A folder of a map file's name is never removed.
        QVERIFY(QDir().mkpath(map + kCountries + QLatin1String("/Beta.map")));
        auto device = makeDevice();

        QVERIFY(!mapUpdate(*device, path(QStringLiteral("maps")) + QLatin1String("^") + kModel));

        QCOMPARE(readAll(map + kCountries + QLatin1String("/Alpha.map")), QByteArray("new map"));
        const JXTestFiles::FileSnapshot description{{"currentMap.xml", "<maps>old</maps>"},
                                                    {"temp.xml", "<maps>new</maps>"}};
        QCOMPARE(snapshot(map + kMapsInfo), description);
    }

    // The old description is back in place when the new one cannot take its name.
    void failedRenameKeepsDescription()
    {
        const QString map = addMapVolume(QStringLiteral("zelto60map"));
        const QString mapsInfo = map + kMapsInfo;
        writeFile(path(QStringLiteral("maps/Alpha/Alpha.map")), "new map");
        const ImmutableFile locked(mapsInfo + QLatin1String("/temp.xml"));
        if (!locked.isSet())
            QSKIP("the file system here cannot refuse a rename (immutable files need ext4 and the capability)");
        auto device = makeDevice();

        QVERIFY(!mapUpdate(*device, path(QStringLiteral("maps")) + QLatin1String("^") + kModel));

        const JXTestFiles::FileSnapshot description{{"currentMap.xml", "<maps>old</maps>"},
                                                    {"temp.xml", "<maps>new</maps>"}};
        QCOMPARE(snapshot(mapsInfo), description);
    }

    // ---- Copy and check ---------------------------------------------------------------------------------------------

    void copySkipsSameFile_data()
    {
        QTest::addColumn<int>("secondsApart");
        QTest::addColumn<QByteArray>("onVolume");
        QTest::addColumn<bool>("copied");
        QTest::newRow("59 s later, same size") << 59 << QByteArray("old map") << false;
        QTest::newRow("59 s earlier, same size") << -59 << QByteArray("old map") << false;
        QTest::newRow("60 s later, same size") << 60 << QByteArray("old map") << true;
        QTest::newRow("same time, other size") << 0 << QByteArray("older map") << true;
    }

    // A copy taken for one already there is not made again, also when its content differs; the MD5 check then
    // finds it.
    void copySkipsSameFile()
    {
        QFETCH(int, secondsApart);
        QFETCH(QByteArray, onVolume);
        QFETCH(bool, copied);
        const QString source = path(QStringLiteral("maps/Alpha"));
        const QString target = path(QStringLiteral("Countries"));
        const QDateTime time(QDate(2022, 1, 2), QTime(3, 4, 5));
        writeFile(source + QLatin1String("/Alpha.map"), "new map");
        writeFile(target + QLatin1String("/Alpha.map"), onVolume);
        setModified(source + QLatin1String("/Alpha.map"), time);
        setModified(target + QLatin1String("/Alpha.map"), time.addSecs(secondsApart));
        auto device = makeDevice();

        QVERIFY(device->copyMapFiles(source, target, true));
        QCOMPARE(readAll(target + QLatin1String("/Alpha.map")), copied ? QByteArray("new map") : onVolume);
        QCOMPARE(device->checkCopiedMapFiles(source, target), copied);
    }

    void checkEveryFile_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("same");
        QTest::newRow("all copies equal") << "" << true;
        QTest::newRow("a copy of other content, same size") << "differs" << false;
        QTest::newRow("a copy missing") << "missing" << false;
        QTest::newRow("a folder in place of a copy") << "unreadable" << false;
        QTest::newRow("a copy in a sub-folder differs") << "sub-folder" << false;
        QTest::newRow("nothing to check") << "empty" << false;
    }

    // Every file of the resource decides, not only the last one listed; a copy that cannot be read is never
    // taken for one of the same digest as the file before it.
    void checkEveryFile()
    {
        QFETCH(QString, fault);
        QFETCH(bool, same);
        const QString source = path(QStringLiteral("maps/Alpha"));
        const QString target = path(QStringLiteral("Countries"));
        QDir().mkpath(source);
        QDir().mkpath(target);
        if (fault != QLatin1String("empty")) {
            // Two files of one content: a stale digest of the first would pass the second.
            for (const char* name : {"Alpha.map", "Alpha.idx", "Alpha.dat", "roads/Alpha.rd"}) {
                writeFile(source + QLatin1Char('/') + QLatin1String(name), "same bytes");
                writeFile(target + QLatin1Char('/') + QLatin1String(name), "same bytes");
            }
        }
        if (fault == QLatin1String("differs"))
            writeFile(target + QLatin1String("/Alpha.idx"), "SAME BYTES");
        if (fault == QLatin1String("missing"))
            QVERIFY(QFile::remove(target + QLatin1String("/Alpha.idx")));
        if (fault == QLatin1String("unreadable")) {
            QVERIFY(QFile::remove(target + QLatin1String("/Alpha.idx")));
            QVERIFY(QDir().mkpath(target + QLatin1String("/Alpha.idx")));
        }
        if (fault == QLatin1String("sub-folder"))
            writeFile(target + QLatin1String("/roads/Alpha.rd"), "SAME BYTES");
        auto device = makeDevice();

        QCOMPARE(device->checkCopiedMapFiles(source, target), same);
    }
};

QTEST_GUILESS_MAIN(TestJXZelto50Map)
#include "tst_jxzelto50map.moc"
