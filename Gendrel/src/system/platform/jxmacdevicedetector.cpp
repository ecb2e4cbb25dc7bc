#include "system/jxmacdevicedetector.h"

#include <QScopeGuard>

#include <memory>

#include "device/jxclient.h"
#include "device/jxdeviceservice.h"
#include "jxlog.h"
#include "system/jxmacplatform.h"
#include "system/jxplatform.h"

namespace {

const int kCheckIntervalMs = 100;

QString matchTextOf(JXDeviceService* service)
{
    const stRegDevInfo* row = service->getRegistryInfo();
    return row ? row->matchText : QString();
}

bool isWaitingForDevice(JXClient* client)
{
    const JXClient::State state = client->getState();
    return state == JXClient::State_WaitForUpdate || state == JXClient::State_WaitForRestore;
}

} // namespace

JXMacDeviceDetector::JXMacDeviceDetector(JXDeviceManager* manager)
    : m_detectThread(this)
    , m_manager(manager)
    , m_mountSearch(manager)
    , m_unplugSearch(manager)
{
}

// The timer goes first, then the thread, which stops before it is destroyed.
JXMacDeviceDetector::~JXMacDeviceDetector() = default;

bool JXMacDeviceDetector::startWatching()
{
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
    return m_receivers.removeOne(listener);
}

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
    if (type == JXDeviceService::DEVICE_FS)
        return;
    QVector<stRegDevInfo> registry = m_manager->getRegistryDevices();
    QVector<JXDeviceService*> services = JXPlatform().findSCSIDevices(registry);
    sendFirstService(services);
}

void JXMacDeviceDetector::DeviceMount(QString diskName)
{
    JXClient* client = m_manager->getConnectedDevice();
    if (client && client->getServiceType() == JXDeviceService::DEVICE_SCSI)
        return;
    JX_DEBUG << "start check timer";
    m_diskNames.append(diskName);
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
    if (m_checkTimer)
        m_checkTimer->stop();
    // Every removable volume: the pending names do not narrow the search.
    const bool started = m_mountSearch.start([this](JXVolumeSearch::Results& results) {
        volumesFound(results.first());
        if (m_mountSearchAgain) {
            m_mountSearchAgain = false;
            findFSDevice();
        }
    });
    if (!started)
        m_mountSearchAgain = true;
}

void JXMacDeviceDetector::searchDroppedDevice()
{
    if (m_mountSearch.isRunning()) {
        m_mountSearchAgain = true;
        return;
    }
    // A look for a device already found, not for a new watched mount: when it is gone, no checking starts for it.
    m_checkAfterSearch = !m_diskNames.isEmpty() || (m_checkTimer && m_checkTimer->isActive());
    findFSDevice();
}

void JXMacDeviceDetector::volumesFound(QVector<JXDeviceService*>& services)
{
    const bool checkWhenNone = m_checkAfterSearch;
    m_checkAfterSearch = true;
    for (const QString& diskName : qAsConst(m_diskNames))
        JX_DEBUG << QStringLiteral("m_disknames=%1").arg(diskName);
    // A device found while the connected one is being looked for may be the one put in its place: the manager keeps
    // the connected one and drops this, so it is looked for again once that look has ended.
    JXClient* client = m_manager->getConnectedDevice();
    if (!services.isEmpty() && client && m_unplugSearch.isRunning())
        m_mountSearchAfterUnplug = true;
    if (sendFirstService(services)) {
        m_diskNames.clear();
        return;
    }
    if (m_checkTimer && !m_mountSearchAgain && checkWhenNone)
        m_checkTimer->start(kCheckIntervalMs);
}

void JXMacDeviceDetector::DeviceUnplug(int type)
{
    Q_UNUSED(type)
    JXClient* client = m_manager->getConnectedDevice();
    if (!client || isWaitingForDevice(client))
        return;
    searchOnUnplug();
}

void JXMacDeviceDetector::searchOnUnplug()
{
    JXClient* client = m_manager->getConnectedDevice();
    QVector<JXDeviceService*> services;
    {
        QVector<stRegDevInfo> registry = m_manager->getRegistryDevices();
        services = JXPlatform().findSCSIDevices(registry);
    }
    // The volumes are searched only when no raw-flash device was found; the client's own disk always, for a
    // volume client. Both on a worker; the decision is taken when they are back.
    const QStringList disk = diskOfDrive(client);
    QVector<QStringList> narrowed;
    if (!disk.isEmpty())
        narrowed.append(disk);
    if (!services.isEmpty() && narrowed.isEmpty()) {
        unplugSearched(client, services, QVector<JXDeviceService*>());
        return;
    }
    const bool searchAll = services.isEmpty();
    // Deleted with the search's answer when that never comes.
    const std::shared_ptr<QVector<JXDeviceService*>> scsi(new QVector<JXDeviceService*>(services),
                                                          [](QVector<JXDeviceService*>* left) {
                                                              qDeleteAll(*left);
                                                              delete left;
                                                          });
    const auto done = [this, client, scsi, searchAll, narrowed](JXVolumeSearch::Results& results) {
        QVector<JXDeviceService*> found = *scsi;
        scsi->clear();
        if (searchAll)
            found = results.first();
        else
            qDeleteAll(results.first());
        results.first().clear();
        QVector<JXDeviceService*> own = narrowed.isEmpty() ? QVector<JXDeviceService*>() : results.at(1);
        if (!narrowed.isEmpty())
            results[1].clear();
        const auto releaseOwn = qScopeGuard([&own] { qDeleteAll(own); });
        // Only the client the search was made for is judged: one that came or went meanwhile has its own events.
        JXClient* now = m_manager->getConnectedDevice();
        if (now == client && !isWaitingForDevice(client))
            unplugSearched(client, found, own);
        else
            qDeleteAll(found);
        if (m_unplugSearchAgain) {
            m_unplugSearchAgain = false;
            JXClient* current = m_manager->getConnectedDevice();
            if (current && !isWaitingForDevice(current))
                searchOnUnplug();
        }
        // The device dropped meanwhile is taken up now that the one looked for has gone; while it stays, the dropped
        // one stays dropped (one device at a time).
        if (m_mountSearchAfterUnplug && !m_unplugSearch.isRunning()) {
            m_mountSearchAfterUnplug = false;
            if (m_manager->getConnectedDevice() != client)
                searchDroppedDevice();
        }
    };
    if (!m_unplugSearch.start(done, narrowed))
        m_unplugSearchAgain = true;
}

void JXMacDeviceDetector::unplugSearched(JXClient* client, QVector<JXDeviceService*>& services,
                                         const QVector<JXDeviceService*>& own)
{
    if ((!services.isEmpty() && isConnectedDevice(services)) || isVolumeStillAtItsDrive(client, own)) {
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

QStringList JXMacDeviceDetector::diskOfDrive(JXClient* client)
{
    QString drive;
    if (!client || client->getServiceType() != JXDeviceService::DEVICE_FS || !client->getDrive(drive) ||
        drive.isEmpty())
        return QStringList();
    const QString disk = JXMacPlatform().getDriveDiskName(drive);
    return disk.isEmpty() ? QStringList() : QStringList(disk); // empty: nothing is mounted at the drive any more
}

bool JXMacDeviceDetector::isVolumeStillAtItsDrive(JXClient* client, const QVector<JXDeviceService*>& own)
{
    return !own.isEmpty() && client->isAmong(own);
}

bool JXMacDeviceDetector::isConnectedDevice(QVector<JXDeviceService*> services)
{
    JXClient* client = m_manager->getConnectedDevice();
    return client && client->isAmong(services);
}
