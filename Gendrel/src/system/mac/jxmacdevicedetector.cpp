/*
 * Turns the detection thread's plug, mount and unplug signals into listener events, after
 * searching for devices through JXPlatform. DevicePlugin searches for raw-flash (SCSI) devices.
 * DeviceMount queues the disk name and keeps retrying findFSDevice every kCheckIntervalMs until a
 * volume turns up. DeviceUnplug reports a removal only when the connected client is no longer
 * found. Every handler first consults the manager's connected client. sendFirstService passes on
 * one found service and deletes the others.
 */
#include "system/jxmacdevicedetector.h"

#include "device/jxclient.h"
#include "device/jxdeviceservice.h"
#include "jxlog.h"
#include "system/jxmacplatform.h"
#include "system/jxplatform.h"

namespace {

// This is the retry period for findFSDevice while no volume has been found.
const int kCheckIntervalMs = 100;

QString matchTextOf(JXDeviceService* service)
{
    // When a service has no registry row, its text is empty.
    const stRegDevInfo* row = service->getRegistryInfo();
    return row ? row->matchText : QString();
}

bool isWaitingForDevice(JXClient* client)
{
    const JXClient::State state = client->getState();
    // A client in either state expects its device to drop and return, so unplug events are ignored
    // for it.
    return state == JXClient::State_WaitForUpdate || state == JXClient::State_WaitForRestore;
}

} // namespace

JXMacDeviceDetector::JXMacDeviceDetector(JXDeviceManager* manager) : m_detectThread(this), m_manager(manager) {}

// The timer goes first, then the thread, which stops before it is destroyed.
JXMacDeviceDetector::~JXMacDeviceDetector() = default;

bool JXMacDeviceDetector::startWatching()
{
    // UniqueConnection lets startWatching run again without each signal being delivered twice.
    connect(&m_detectThread, &JXDetectDevice::DevicePlugin, this, &JXMacDeviceDetector::DevicePlugin,
            Qt::UniqueConnection);
    connect(&m_detectThread, &JXDetectDevice::DeviceUnplug, this, &JXMacDeviceDetector::DeviceUnplug,
            Qt::UniqueConnection);
    connect(&m_detectThread, &JXDetectDevice::DeviceMount, this, &JXMacDeviceDetector::DeviceMount,
            Qt::UniqueConnection);
    return m_detectThread.startWatching(QThread::InheritPriority);
}

void JXMacDeviceDetector::setInterestVendors(QStringList vendors)
{
    m_detectThread.setInterestVendors(vendors);
}

void JXMacDeviceDetector::addListener(JXDeviceDetectorListener* listener)
{
    registerReceiver(listener);
}

bool JXMacDeviceDetector::removeListener(JXDeviceDetectorListener* listener)
{
    // This returns false when the listener was never registered.
    return m_receivers.removeOne(listener);
}

// Only the first service is sent, the rest are deleted, and the vector is left empty. The method
// returns false when nothing was found, so the caller can retry.
bool JXMacDeviceDetector::sendFirstService(QVector<JXDeviceService*>& services)
{
    if (services.isEmpty())
        return false;
    JXDeviceService* first = services.takeFirst();
    qDeleteAll(services);
    services.clear();
    JX_DEBUG << QStringLiteral("send onDevicePlugin: %1").arg(matchTextOf(first));
    sendEvent1(&JXDeviceDetectorListener::onDevicePlugin, first);
    return true;
}

void JXMacDeviceDetector::DevicePlugin(int type)
{
    // A raw-flash search runs only with no client, or with a volume client that waits for its device to come back
    // in raw-flash mode.
    if (JXClient* client = m_manager->getConnectedDevice()) {
        if (client->getServiceType() != JXDeviceService::DEVICE_FS || !isWaitingForDevice(client))
            return;
    }
    // Volume mounts arrive through DeviceMount instead.
    if (type == JXDeviceService::DEVICE_FS)
        return;
    QVector<stRegDevInfo> registry = m_manager->getRegistryDevices();
    QVector<JXDeviceService*> services = JXPlatform().findSCSIDevices(registry);
    sendFirstService(services);
}

void JXMacDeviceDetector::DeviceMount(QString diskName)
{
    JXClient* client = m_manager->getConnectedDevice();
    // While a raw-flash client is connected, mounts are ignored.
    if (client && client->getServiceType() == JXDeviceService::DEVICE_SCSI)
        return;
    JX_DEBUG << "start check timer";
    // Names accumulate until a volume is sent; they are only logged.
    m_diskNames.append(diskName);
    // The timer is created and connected on the first mount only.
    if (!m_checkTimer) {
        m_checkTimer.reset(new QTimer);
        connect(m_checkTimer.data(), &QTimer::timeout, this, &JXMacDeviceDetector::findFSDevice);
    }
    findFSDevice();
    if (!m_checkTimer->isActive())
        m_checkTimer->start(kCheckIntervalMs);
}

void JXMacDeviceDetector::findFSDevice()
{
    // The timer is stopped during the search and restarted only when nothing was found, so the
    // search repeats every 100 ms until a volume appears.
    if (m_checkTimer)
        m_checkTimer->stop();
    // Every removable volume: the pending names do not narrow the search.
    QVector<JXDeviceService*> services = JXPlatform().findFSDevices(m_manager, nullptr);
    for (const QString& diskName : qAsConst(m_diskNames))
        JX_DEBUG << QStringLiteral("m_disknames=%1").arg(diskName);
    if (sendFirstService(services)) {
        m_diskNames.clear();
        return;
    }
    if (m_checkTimer)
        m_checkTimer->start(kCheckIntervalMs);
}

void JXMacDeviceDetector::DeviceUnplug(int type)
{
    JXClient* client = m_manager->getConnectedDevice();
    // With no client there is nothing to unplug.
    if (!client || isWaitingForDevice(client))
        return;
    QVector<JXDeviceService*> services;
    {
        JXPlatform platform;
        QVector<stRegDevInfo> registry = m_manager->getRegistryDevices();
        // Volumes are searched only when no raw-flash device is found.
        services = platform.findSCSIDevices(registry);
        if (services.isEmpty())
            services = platform.findFSDevices(m_manager, nullptr);
    }
    // No unplug is reported while the connected device is still among those found, or while its
    // volume is still at its drive.
    if ((!services.isEmpty() && isConnectedDevice(services)) || isVolumeStillAtItsDrive(client)) {
        qDeleteAll(services);
        return;
    }
    QString text = QStringLiteral("send onDeviceUnplugin:");
    if (!services.isEmpty())
        text += matchTextOf(services.first());
    JX_DEBUG << text;
    m_diskNames.clear();
    sendEvent(&JXDeviceDetectorListener::onDeviceUnplugin);
    // A device still plugged, or the connected one back at another drive, is taken up as at start-up.
    static_cast<void>(sendFirstService(services)); // none found: nothing more to tell
}

bool JXMacDeviceDetector::isVolumeStillAtItsDrive(JXClient* client)
{
    QString drive;
    // Only a volume client whose drive is known can be checked this way.
    if (client->getServiceType() != JXDeviceService::DEVICE_FS || !client->getDrive(drive) || drive.isEmpty())
        return false;
    QStringList disk(JXMacPlatform().getDriveDiskName(drive));
    if (disk.first().isEmpty())
        return false; // nothing is mounted at the drive any more
    // The search is narrowed to the disk now at the drive, and its results are deleted after the
    // check.
    QVector<JXDeviceService*> own = JXPlatform().findFSDevices(m_manager, &disk);
    const bool found = client->isAmong(own);
    qDeleteAll(own);
    return found;
}

bool JXMacDeviceDetector::isConnectedDevice(QVector<JXDeviceService*> services)
{
    JXClient* client = m_manager->getConnectedDevice();
    return client && client->isAmong(services);
}
