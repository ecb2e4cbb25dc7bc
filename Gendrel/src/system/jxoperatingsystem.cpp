#include "system/jxoperatingsystem.h"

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
