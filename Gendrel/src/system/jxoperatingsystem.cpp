#include "system/jxoperatingsystem.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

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
    QMutex mutex;
    std::unique_ptr<JXOperatingSystem> instance;
    JXOperatingSystem::SimulatedScsiProvider scsiProvider;
    QStringList simulatedActions;
};

SystemState& state()
{
    static SystemState* const systemState = new SystemState;
    return *systemState;
}

QString defaultRoot()
{
    const QString configured = qEnvironmentVariable("JX_SYSTEM_ROOT");
    return configured.isEmpty() ? QStringLiteral("/") : configured;
}

// The sysfs folder of the USB device whose disk is mounted at path in mounts (the mount last made there covers the
// ones before); empty where there is none: nothing mounted there, no block device, or a disk of no USB device.
QString usbDeviceMountedAt(const QVector<JXMountEntry>& mounts, const QString& path)
{
    const JXMountEntry* mount = JXOperatingSystem::mountAt(mounts, path);
    JXBlockDevice device;
    if (mount == nullptr || mount->major == 0 ||
        !JXOperatingSystem::instance()->blockDevice(mount->major, mount->minor, device) || !device.scsi.usb)
        return QString();
    return device.scsi.usbDevice;
}

} // namespace

bool JXScsiCommandRecord::set(const quint8* commandBlock, unsigned long length, unsigned long dataBytes)
{
    if (commandBlock == nullptr || length == 0 || length > MaxCommandLength) {
        JX_CRITICAL << "a command block must have 1 to" << int(MaxCommandLength) << "bytes, not" << quint64(length);
        return false;
    }
    if (dataBytes > BlockSize) {
        JX_CRITICAL << "one command moves at most" << int(BlockSize) << "bytes, not" << quint64(dataBytes);
        return false;
    }
    std::memset(command, 0, sizeof command);
    std::memcpy(command, commandBlock, length);
    commandLength = quint32(length);
    dataLength = quint32(dataBytes);
    return true;
}

JXOperatingSystem* JXOperatingSystem::instance()
{
    QMutexLocker locker(&state().mutex);
    if (!state().instance)
        state().instance.reset(new JXLinuxSystem(defaultRoot()));
    return state().instance.get();
}

void JXOperatingSystem::setSystemRoot(const QString& root)
{
    // A volume search still running uses the system it replaces.
    JXDeviceJobs::wait(QStringLiteral("search:"));
    QMutexLocker locker(&state().mutex);
    state().instance.reset(new JXLinuxSystem(root.isEmpty() ? defaultRoot() : root));
}

bool JXOperatingSystem::onOneUsbDevice(const QString& first, const QString& second)
{
    QVector<JXMountEntry> mounts;
    if (!instance()->mountedVolumes(mounts)) {
        JX_WARNING << "the mount table does not read: the volumes at" << first << "and" << second
                   << "are not taken for one device's";
        return false;
    }
    const QString firstDevice = usbDeviceMountedAt(mounts, first);
    if (firstDevice.isEmpty()) {
        JX_WARNING << "the USB device behind" << first << "cannot be told: the volume at" << second
                   << "is not taken for its device's";
        return false;
    }
    const QString secondDevice = usbDeviceMountedAt(mounts, second);
    if (secondDevice.isEmpty()) {
        JX_WARNING << "the USB device of the volume at" << second << "cannot be told: it is not taken for the device's"
                   << "at" << first;
        return false;
    }
    if (secondDevice != firstDevice) {
        JX_DEBUG << "the volume at" << second << "is on another USB device than" << first << ":" << secondDevice;
        return false;
    }
    return true;
}

const JXMountEntry* JXOperatingSystem::mountAt(const QVector<JXMountEntry>& mounts, const QString& folder)
{
    if (folder.isEmpty())
        return nullptr;
    const QString place = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    for (auto mount = mounts.crbegin(); mount != mounts.crend(); ++mount) {
        if (QDir::cleanPath(mount->mountPoint) == place)
            return &*mount;
    }
    return nullptr;
}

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
    return state().simulatedActions;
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
