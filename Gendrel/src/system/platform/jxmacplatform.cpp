/*
 * Answers questions about mounted removable volumes on this platform: which mount points are
 * removable, what their kernel disk names, vendor strings and free space are, how to force an
 * unmount and eject, and which attached SCSI device the registry knows. Every query starts from a
 * fresh list of mounts from JXOperatingSystem and picks the mount made last at a path. It then
 * reaches the block device by its device numbers or, failing that, by its kernel name. Vendor text
 * joins two sources: the block device's SCSI vendor and its USB manufacturer.
 */
#include "system/jxmacplatform.h"

#include <QFile>
#include <QPointer>
#include <QVector>

#include <cstdio>
#include <cstring>
#include <memory>

#include "device/jxdeviceregistry.h"
#include "jxlog.h"
#include "system/jxdevicedetector.h"
#include "system/jxmacdevicedetector.h"
#include "system/jxmacenv.h"
#include "system/jxmacscsiservice.h"
#include "system/jxoperatingsystem.h"

namespace {

// The volume at the mount point: the mount last made there, which covers any made before it. An eject of the covered
// one would take down a volume the path does not name, which may be another device's.
[[nodiscard]] bool findMount(const QString& mountPoint, JXMountEntry& found)
{
    QVector<JXMountEntry> mounts;
    // A failed listing and an absent mount both give false and leave found untouched.
    if (!JXOperatingSystem::instance()->mountedVolumes(mounts))
        return false;
    const JXMountEntry* entry = JXOperatingSystem::mountAt(mounts, mountPoint);
    if (entry == nullptr)
        return false;
    found = *entry;
    return true;
}

// The kernel's name of the mounted device; for a device that the system does
// not describe, the device path without "/dev/".
QString diskNameOf(const JXMountEntry& entry)
{
    JXBlockDevice device;
    // A zero major number skips the look-up by numbers; a failed look-up also falls through to the
    // device path.
    if (entry.major != 0 && JXOperatingSystem::instance()->blockDevice(entry.major, entry.minor, device))
        return device.name;
    // A source of "/dev/disk2s1" gives "disk2s1"; a source outside /dev gives an empty name.
    if (entry.source.startsWith(QLatin1String("/dev/")))
        return entry.source.mid(5);
    return QString();
}

// The bytes are a temporary, so constData() of the result is valid only within the full expression
// that makes it, as in the fprintf calls below.
QByteArray printable(const QString& text)
{
    return text.toLocal8Bit();
}

// Runs on the thread that asked for the eject, once the unmount is over.
void DiskUnmountCallback(bool unmounted, JXDeviceDetector* detector)
{
    // A failed unmount is only printed, and the detector hears of the end either way; a null
    // detector, meaning it was gone before the unmount ended, is skipped.
    if (!unmounted)
        fprintf(stdout, "Unmount failed\n");
    if (detector)
        detector->fireDeviceEjected();
}

// Reads up to four bytes from start, cuts them at the first zero byte and decodes them as Latin-1;
// a start outside the signature, such as 27 in a 20-byte signature, gives an empty string.
QString versionText(const QByteArray& signature, int start)
{
    if (start < 0 || start >= signature.size())
        return QString();
    QByteArray text = signature.mid(start, 4);
    const int zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    return QString::fromLatin1(text);
}

} // namespace

JXMacPlatform::~JXMacPlatform() = default;

// Each call makes a new object, and nothing here keeps a pointer to it.
JXEnvInterface* JXMacPlatform::createEnv()
{
    return new JXMacEnv();
}

JXDeviceDetector* JXMacPlatform::createDevcieDetector(JXDeviceManager* manager)
{
    return new JXMacDeviceDetector(manager);
}

QStringList JXMacPlatform::getRemovableDrives(QString type, QStringList* diskNames)
{
    QStringList drives;
    QVector<JXMountEntry> mounts;
    // The result is empty when the mounts cannot be listed.
    if (!JXOperatingSystem::instance()->mountedVolumes(mounts))
        return drives;
    // The caller's type maps to one or more kernel file system types; a mount of any other type is
    // skipped.
    const QStringList kernelTypes = JXOperatingSystem::fileSystemTypes(type);
    for (const JXMountEntry& entry : mounts) {
        // A covered mount is no volume its folder reaches.
        if (!kernelTypes.contains(entry.fileSystemType) ||
            JXOperatingSystem::mountAt(mounts, entry.mountPoint) != &entry)
            continue;
        // A mount whose disk name is empty or unknown to the system counts as not removable.
        const QString bsdName = diskNameOf(entry);
        if (!getAdditionalVolumeInfoRemovable(bsdName))
            continue;
        // With no list, every removable mount is kept; with a list, only mounts whose disk name is
        // in it are kept, so an empty list keeps none.
        if (!diskNames) {
            drives.append(entry.mountPoint);
            JX_DEBUG << QStringLiteral("removable: disk=%1, mntp=%2").arg(bsdName, entry.mountPoint);
            continue;
        }
        // This is looked up again from the mount point; since this mount is the one on top there,
        // the same entry is found.
        const QString diskName = getDriveDiskName(entry.mountPoint);
        JX_DEBUG << QStringLiteral("driveDiskNmae=%1").arg(diskName);
        for (int i = 0; i < diskNames->size(); ++i) {
            JX_DEBUG << QStringLiteral("disknamesRef[%1]=%2").arg(i).arg(diskNames->at(i));
            if (diskNames->at(i) == diskName) {
                drives.append(entry.mountPoint);
                JX_DEBUG << QStringLiteral("removable: disk=%1, mntp=%2").arg(bsdName, entry.mountPoint);
                break;
            }
        }
    }
    return drives;
}

// Returns false for any name the system has no block device for, the empty name included;
// otherwise returns the device's own removable flag.
bool JXMacPlatform::getAdditionalVolumeInfoRemovable(const QString& bsdName)
{
    JXBlockDevice device;
    if (!JXOperatingSystem::instance()->blockDeviceByName(bsdName, device)) {
        JX_DEBUG << "no block device named" << bsdName;
        return false;
    }
    return device.removable;
}

// The name is empty when no mount is at the path or its disk has no name; it is printed in both
// cases.
QString JXMacPlatform::getDriveDiskName(QString drive)
{
    QString diskName;
    JXMountEntry entry;
    if (findMount(drive, entry)) {
        diskName = diskNameOf(entry);
        fprintf(stdout, "disk:diskName:%s\n", printable(diskName).constData());
    }
    fprintf(stdout, "getDriveDiskName:%s\n", printable(diskName).constData());
    return diskName;
}

int JXMacPlatform::getBSDNameFromMntPath(const char* mountPoint, char* buffer, int size)
{
    // Returns 0 with the name and its terminating zero in buffer. Returns -1 for a null argument,
    // a size of zero or less, no mount at the path, an empty name, or a name that does not fit
    // with its zero.
    if (!mountPoint || !buffer || size <= 0)
        return -1;
    QVector<JXMountEntry> mounts;
    if (!JXOperatingSystem::instance()->mountedVolumes(mounts))
        return -1;
    const JXMountEntry* entry = JXOperatingSystem::mountAt(mounts, QFile::decodeName(mountPoint));
    if (entry == nullptr)
        return -1;
    const QByteArray name = QFile::encodeName(diskNameOf(*entry));
    // For example, "disk2s1" is 7 bytes and needs a size of 8 or more.
    if (name.isEmpty() || name.size() >= size)
        return -1;
    // The + 1 copies the zero that QByteArray keeps after its data, so the C string is terminated.
    std::memcpy(buffer, name.constData(), size_t(name.size()) + 1);
    return 0;
}

// Returns empty when bsdName names no block device; otherwise returns the USB manufacturer, which
// may itself be empty.
QString JXMacPlatform::getAdditionalVolumeInfoVendorName(const QString& bsdName)
{
    JXBlockDevice device;
    if (!JXOperatingSystem::instance()->blockDeviceByName(bsdName, device)) {
        JX_DEBUG << "no block device named" << bsdName;
        return QString();
    }
    fprintf(stdout, "vendorName=%s, vid=%d, pid=%d\n", printable(device.scsi.usbManufacturer).constData(),
            int(device.scsi.usbVendorId), int(device.scsi.usbProductId));
    return device.scsi.usbManufacturer;
}

QString JXMacPlatform::getDescriptionVendorName(const QString& drive)
{
    JXMountEntry entry;
    JXBlockDevice device;
    // Returns empty when no mount is at the path, its major number is zero, or no device has its
    // numbers.
    if (!findMount(drive, entry) || entry.major == 0 ||
        !JXOperatingSystem::instance()->blockDevice(entry.major, entry.minor, device))
        return QString();
    fprintf(stdout, "disk:vendorName:%s\n", printable(device.scsi.scsiVendor).constData());
    return device.scsi.scsiVendor;
}

// The disk's SCSI vendor followed directly by the USB manufacturer.
QString JXMacPlatform::getDriveVendorName(QString drive)
{
    // The buffer is zeroed so a failed look-up leaves an empty C string for the logging below.
    char bsdName[256] = {};
    QString usbVendor;
    if (getBSDNameFromMntPath(QFile::encodeName(drive).constData(), bsdName, sizeof bsdName) == 0)
        usbVendor = getAdditionalVolumeInfoVendorName(QFile::decodeName(bsdName));
    JX_DEBUG << QStringLiteral("getDriveVendorName: %1 for mount point=%2, bsdname=%3")
                    .arg(usbVendor, drive, QFile::decodeName(bsdName));
    fprintf(stdout, "getDriveVendorName: %s for mount point=%s, bsdname=%s\n", printable(usbVendor).constData(),
            printable(drive).constData(), bsdName);

    const QString diskVendor = getDescriptionVendorName(drive);
    fprintf(stdout, "getDescriptionVendorNameByMnpt:%s\n", printable(diskVendor).constData());
    // The two parts are joined without a separator; when one is empty, the result is just the
    // other.
    return diskVendor + usbVendor;
}

bool JXMacPlatform::getDiskStorage(QString drive, qint64& total, qint64& free)
{
    JXMountEntry entry;
    // On any failure, total and free keep whatever the caller put in them.
    if (!findMount(drive, entry))
        return false;
    qint64 volumeTotal = 0, volumeFree = 0;
    if (!JXOperatingSystem::instance()->volumeSpace(entry.mountPoint, volumeTotal, volumeFree))
        return false;
    total = volumeTotal;
    free = volumeFree;
    return true;
}

// Issues a forced unmount and, once it succeeded, the eject; the detector
// hears of the unmount's end on this thread's event loop.
bool JXMacPlatform::ejectDevice(const JXMountEntry& entry, JXDeviceDetector* detector)
{
    fprintf(stdout, "disk name=%s\n", printable(diskNameOf(entry)).constData());
    // The detector may be destroyed (the manager stopped or restarted) before the unmount is over.
    const QPointer<const QObject> alive(detector ? detector->lifetime() : nullptr);
    return JXOperatingSystem::instance()->unmountAndEject(
        entry, [detector, alive](bool unmounted) { DiskUnmountCallback(unmounted, alive ? detector : nullptr); });
}

QVector<JXDeviceService*> JXMacPlatform::findSCSIDevices(QVector<stRegDevInfo>& registry)
{
    QVector<JXDeviceService*> services;
    // Only USB devices whose manufacturer or SCSI vendor contains the driver vendor's name, case
    // ignored, are tried.
    const QString vendor = JXMacSCSIService::driverVendor();
    const QVector<JXScsiDevice> devices = JXOperatingSystem::instance()->scsiDevices();
    for (const JXScsiDevice& device : devices) {
        if (!device.usb || !(device.usbManufacturer.contains(vendor, Qt::CaseInsensitive) ||
                             device.scsiVendor.contains(vendor, Qt::CaseInsensitive)))
            continue;
        // The unique_ptr frees the service on every skip below; only the accepted one is released
        // to the caller.
        std::unique_ptr<JXMacSCSIService> service(new JXMacSCSIService(device));
        const QByteArray signature = service->readDeviceSignature();
        if (signature.isEmpty())
            continue;
        // A signature the registry does not know skips the device; the row found is copied into
        // the service.
        const stRegDevInfo* row = JXDeviceRegistry::getRegistryDevice(signature, registry);
        if (!row)
            continue;
        service->setRegistryDevInfo(row);
        QString iapVersion;
        QString apVersion;
        readSignatureVersions(signature, iapVersion, apVersion);
        service->setVersions(iapVersion, apVersion);
        JX_DEBUG << QStringLiteral("iap=%1").arg(iapVersion);
        JX_DEBUG << QStringLiteral("ap=%1").arg(apVersion);
        services.append(service.release());
        // The search ends at the first accepted device, so the vector holds at most one service.
        break;
    }
    return services;
}

void JXMacPlatform::readSignatureVersions(const QByteArray& signature, QString& iapVersion, QString& apVersion)
{
    // When "IAP I" is found at index 10, the first version is read from index 14, its fifth byte
    // on; without it, the version is read from index 3. The second version always starts at index
    // 27. Either version is empty when its start lies past the signature's end.
    const int iap = signature.indexOf("IAP I");
    iapVersion = versionText(signature, iap >= 0 ? iap + 4 : 3);
    apVersion = versionText(signature, 27);
}
