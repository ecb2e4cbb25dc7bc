#pragma once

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

// What both files of the test share.
namespace zelto50map {

inline const QString kModel = QStringLiteral("Zelto50CR");
inline const QString kCountries = QStringLiteral("/data/mapengine/map/Countries");
inline const QString kMapsInfo = QStringLiteral("/data/mapsinfo");

// The USB port of the device's own stick (JXSimulatedSystem::addVexmorStick); port 0 stands for no USB device.
inline const int kOwnPort = 6;

// A removable disk with one partition "<name>1", a unit of the USB device at port; the vendor texts are the disk's
// SCSI vendor and its USB manufacturer (that of the port's first unit), which the platform joins into the vendor
// name.
inline JXSimulatedSystem::Disk disk(const QString& name, int number, const QString& scsiVendor,
                                    const QString& usbManufacturer, int port, int unit)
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

// Whether the client's action ended within the bound. Its thread posts the end to this one, which frees the client:
// the wait wakes at that event, not at the next step of a poll, which the loops of updates below would pay each time.
inline bool actionEnds(JXClient& device, int timeoutMs = 20000)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTimer bound; // wakes the wait should no event come
    bound.setSingleShot(true);
    bound.start(timeoutMs);
    while (device.isBusy() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return !device.isBusy();
}

} // namespace zelto50map

// The class's inline helpers name them as the single file did.
using namespace zelto50map;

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
        [&] { QVERIFY(actionEnds(device)); }();
        return !device.getError(nullptr);
    }

private slots:
    void init();
    void cleanup() { JXOperatingSystem::setSystemRoot(QString()); }
    void driveDisks_data();
    void driveDisks();
    void driveDisksOfADriveOfNoUsbDevice();
    void driveDisksOfAnotherDevice();
    void anotherDeviceBesideKeepsItsVolumes_data();
    void anotherDeviceBesideKeepsItsVolumes();
    void besideVolumeThatCannotBeToldFailsTheUpdate_data();
    void besideVolumeThatCannotBeToldFailsTheUpdate();
    void cardRemountedAtAnyReadingOfTheTable_data();
    void cardRemountedAtAnyReadingOfTheTable();
    void volumeBesideIsOnTheOwnUsbDevice_data();
    void volumeBesideIsOnTheOwnUsbDevice();
    void anotherDevicesMapVolumeAtTheMapPath_data();
    void anotherDevicesMapVolumeAtTheMapPath();
    void anotherDeviceAtTheDriveDuringTheUpdate_data();
    void anotherDeviceAtTheDriveDuringTheUpdate();
    void anotherDeviceChangesNoVolume_data();
    void anotherDeviceChangesNoVolume();
    void anotherDeviceDuringTheMapUpdateChangesNoVolume();
    void replacesCountryFiles();
    bool mountFatMapVolume(JXRealMount& mount, const QString& name);
    void countryFilesInAnotherCase_data();
    void countryFilesInAnotherCase();
    void packageNamesThatFatTakesForOne_data();
    void packageNamesThatFatTakesForOne();
    void fatVolumeFillsAtEachFile_data();
    void fatVolumeFillsAtEachFile();
    void newMapThatMustFitTheRoomOfTheOld_data();
    void newMapThatMustFitTheRoomOfTheOld();
    void twoMapVolumes();
    void refused_data();
    void refused();
    void failedResourceFailsUpdate();
    void failedRenameKeepsDescription();
    void copySkipsSameFile_data();
    void copySkipsSameFile();
    void checkEveryFile_data();
    void checkEveryFile();
};
