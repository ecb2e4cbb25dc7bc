/*
 * Keeps one process-wide operating-system object, created on first use for the root that
 * JX_SYSTEM_ROOT names (or '/'), and answers mount questions from its mount table and block
 * devices. The static mountAt finds the entry for a folder in one table reading.
 * usbDeviceMountedAt adds that disk's USB folder and disk sequence, and onOneUsbDevice compares
 * two volumes with it. sameMount tells whether a noted mount still stands on the same disk. The
 * instance, the simulated SCSI provider and the simulated action log share one mutex, while a
 * separate recursive mutex is handed out for callers to lock. It also checks and stores SCSI
 * command blocks.
 */
#include "system/jxoperatingsystem.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRecursiveMutex>

#include <cstring>
#include <memory>

#include "device/jxdevicejobs.h"
#include "jxlog.h"
#include "linux/jxlinuxsystem.h"

namespace {

// Never destroyed: an action let go at the program's end may still ask the system (its volume's mounts, a command
// to its device) after the statics have ended, and must not get a freed system or a new one on another root.
struct SystemState
{
    // Guards instance, scsiProvider and simulatedActions; tableMutex is separate and is only
    // handed out.
    QMutex mutex;
    std::unique_ptr<JXOperatingSystem> instance;
    JXOperatingSystem::SimulatedScsiProvider scsiProvider;
    QStringList simulatedActions;
    // Recursive, so a thread that holds it may lock it again; simulatedTableMutex returns it
    // unlocked for callers to lock.
    QRecursiveMutex tableMutex;
};

SystemState& state()
{
    // Allocated on the first call (function-local static initialization is thread-safe) and never
    // deleted, so state() stays usable during static destruction.
    static SystemState* const systemState = new SystemState;
    return *systemState;
}

QString defaultRoot()
{
    // An unset and an empty JX_SYSTEM_ROOT both give '/'.
    const QString configured = qEnvironmentVariable("JX_SYSTEM_ROOT");
    return configured.isEmpty() ? QStringLiteral("/") : configured;
}

// The sysfs folder of the USB device whose disk is mounted at path in mounts (the mount last made there covers the
// ones before); empty for a disk of no USB device, or a mount of no disk. False where it cannot be told from this
// reading: nothing mounted there (a volume being remounted is missing for a moment), or its disk not found.
[[nodiscard]] bool usbDeviceMountedAt(const QVector<JXMountEntry>& mounts, const QString& path, QString& usbDevice,
                                      JXMountEntry* told = nullptr)
{
    usbDevice.clear();
    const JXMountEntry* mount = JXOperatingSystem::mountAt(mounts, path);
    if (mount == nullptr)
        return false;
    // The mount is handed back before the disk lookup, so a caller gets it even when that lookup
    // then fails.
    if (told)
        *told = *mount;
    if (mount->major == 0)
        return true;
    JXBlockDevice device;
    if (!JXOperatingSystem::instance()->blockDevice(mount->major, mount->minor, device))
        return false;
    // The disk sequence is read from the block device now, so sameMount can later tell whether
    // another disk took the same device numbers.
    if (told)
        told->diskSequence = device.diskSequence;
    if (device.scsi.usb)
        usbDevice = device.scsi.usbDevice;
    return true;
}

} // namespace

bool JXScsiCommandRecord::set(const quint8* commandBlock, unsigned long length, unsigned long dataBytes)
{
    // dataBytes 0 is accepted: a command that moves no data.
    if (commandBlock == nullptr || length == 0 || length > MaxCommandLength) {
        JX_CRITICAL << "a command block must have 1 to" << int(MaxCommandLength) << "bytes, not" << quint64(length);
        return false;
    }
    if (dataBytes > BlockSize) {
        JX_CRITICAL << "one command moves at most" << int(BlockSize) << "bytes, not" << quint64(dataBytes);
        return false;
    }
    // Zeroing the whole buffer first leaves every byte past length at 0, e.g. after a short 6-byte
    // block.
    std::memset(command, 0, sizeof command);
    std::memcpy(command, commandBlock, length);
    commandLength = quint32(length);
    dataLength = quint32(dataBytes);
    return true;
}

JXOperatingSystem* JXOperatingSystem::instance()
{
    // Creation happens under the mutex, so concurrent first callers share one instance; the
    // pointer names it until setSystemRoot replaces it.
    QMutexLocker locker(&state().mutex);
    if (!state().instance)
        state().instance.reset(new JXLinuxSystem(defaultRoot()));
    return state().instance.get();
}

void JXOperatingSystem::setSystemRoot(const QString& root)
{
    // A volume search still running uses the system it replaces.
    JXDeviceJobs::wait(QStringLiteral("search:"));
    // The wait comes before the lock: a running search calls instance(), which takes this mutex,
    // so waiting while holding it could block both.
    QMutexLocker locker(&state().mutex);
    // An empty root falls back to JX_SYSTEM_ROOT or '/', as in instance().
    state().instance.reset(new JXLinuxSystem(root.isEmpty() ? defaultRoot() : root));
}

JXUsbDeviceMatch JXOperatingSystem::onOneUsbDevice(const QString& first, const QString& second,
                                                   JXMountEntry* secondMount)
{
    // One reading serves both lookups, so the two volumes are judged on the same table.
    QVector<JXMountEntry> mounts;
    if (!instance()->mountedVolumes(mounts)) {
        JX_WARNING << "the mount table does not read: whether the volumes at" << first << "and" << second
                   << "are one device's cannot be told now";
        return JXUsbDeviceMatch::CannotBeTold;
    }
    QString firstDevice;
    if (!usbDeviceMountedAt(mounts, first, firstDevice)) {
        JX_WARNING << "the volume at" << first << "is not in the mount table or its disk is not found now: whether"
                   << second << "is on its USB device cannot be told";
        return JXUsbDeviceMatch::CannotBeTold;
    }
    if (firstDevice.isEmpty()) {
        JX_DEBUG << "the volume at" << first << "is on no USB device: the one at" << second << "is not on its device";
        return JXUsbDeviceMatch::AnotherDevice;
    }
    QString secondDevice;
    // secondMount is filled only once this lookup is reached; the earlier returns leave it as it
    // was.
    if (!usbDeviceMountedAt(mounts, second, secondDevice, secondMount)) {
        JX_WARNING << "the volume at" << second << "is not in the mount table or its disk is not found now: whether"
                   << "it is on the USB device of" << first << "cannot be told";
        return JXUsbDeviceMatch::CannotBeTold;
    }
    // An empty secondDevice (a disk of no USB device) also differs from the non-empty firstDevice,
    // giving AnotherDevice.
    if (secondDevice != firstDevice) {
        JX_DEBUG << "the volume at" << second << "is on another USB device than" << first << ":" << secondDevice;
        return JXUsbDeviceMatch::AnotherDevice;
    }
    return JXUsbDeviceMatch::OneDevice;
}

bool JXOperatingSystem::mountAt(const QString& mountPoint, JXMountEntry& mount)
{
    // An unreadable table returns false with no warning from here; only a missing mount is logged.
    QVector<JXMountEntry> mounts;
    if (!instance()->mountedVolumes(mounts))
        return false;
    if (const JXMountEntry* found = mountAt(mounts, mountPoint)) {
        mount = *found;
        return true;
    }
    JX_WARNING << "no volume is mounted at" << mountPoint;
    return false;
}

bool JXOperatingSystem::sameMount(const JXMountEntry& standing, const JXMountEntry& judged)
{
    // The mount id and device numbers must match first; a judged entry with diskSequence 0 carries
    // no sequence, so these numbers alone decide.
    if (standing.mountId != judged.mountId || standing.major != judged.major || standing.minor != judged.minor)
        return false;
    if (judged.diskSequence == 0)
        return true;
    JXBlockDevice device;
    // Otherwise the disk now behind the numbers must carry the noted sequence: e.g. 8:1 noted with
    // sequence 42 but now backed by sequence 43 is another disk, and a mount of no disk (major 0)
    // never matches.
    return standing.major != 0 && instance()->blockDevice(standing.major, standing.minor, device) &&
           device.diskSequence == judged.diskSequence;
}

const JXMountEntry* JXOperatingSystem::mountAt(const QVector<JXMountEntry>& mounts, const QString& folder)
{
    if (folder.isEmpty())
        return nullptr;
    // A relative folder is made absolute against the current directory, and both sides are
    // cleaned, so '/media/x/' and '/media/y/../x' both become '/media/x'.
    const QString place = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // Scanning from the end returns the entry listed last at a folder, the mount that covers those
    // made there before it.
    for (auto mount = mounts.crbegin(); mount != mounts.crend(); ++mount) {
        if (QDir::cleanPath(mount->mountPoint) == place)
            return &*mount;
    }
    return nullptr;
}

// Maps msdos and cd9660 to the Linux type names they cover; any other name comes back alone, e.g.
// 'ntfs' gives {'ntfs'}.
QStringList JXOperatingSystem::fileSystemTypes(const QString& typeName)
{
    if (typeName == QLatin1String("msdos"))
        return {QStringLiteral("vfat"), QStringLiteral("msdos"), QStringLiteral("exfat")};
    if (typeName == QLatin1String("cd9660"))
        return {QStringLiteral("iso9660"), QStringLiteral("udf")};
    return {typeName};
}

void JXOperatingSystem::setSimulatedScsiProvider(SimulatedScsiProvider provider)
{
    QMutexLocker locker(&state().mutex);
    state().scsiProvider = std::move(provider);
}

QStringList JXOperatingSystem::simulatedActions()
{
    QMutexLocker locker(&state().mutex);
    // A copy is returned under the lock, so the caller holds a snapshot while recording goes on.
    return state().simulatedActions;
}

QRecursiveMutex& JXOperatingSystem::simulatedTableMutex()
{
    return state().tableMutex;
}

void JXOperatingSystem::clearSimulatedActions()
{
    QMutexLocker locker(&state().mutex);
    state().simulatedActions.clear();
}

void JXOperatingSystem::recordSimulatedAction(const QString& action)
{
    QMutexLocker locker(&state().mutex);
    state().simulatedActions.append(action);
}

JXScsiChannel* JXOperatingSystem::createSimulatedScsiChannel(const JXScsiDevice& device)
{
    // The provider is copied under the lock and called after the lock is released, so it may call
    // recordSimulatedAction, which takes the same non-recursive mutex, without blocking on itself.
    SimulatedScsiProvider provider;
    {
        QMutexLocker locker(&state().mutex);
        provider = state().scsiProvider;
    }
    if (!provider) {
        JX_WARNING << "no simulated SCSI device is registered for" << device.genericName;
        return nullptr;
    }
    return provider(device);
}
