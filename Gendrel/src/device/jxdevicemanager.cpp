#include "device/jxdevicemanager.h"

#include <QCoreApplication>
#include <QDateTime>

#include "device/jxclient.h"
#include "device/jxdeviceservice.h"
#include "device/jxdeviceserviceclient.h"
#include "jxlog.h"
#include "system/jxdevicedetector.h"
#include "system/jxplatform.h"
#include "system/jxvolumesearch.h"

namespace {

const unsigned long kActionEndWaitMs = 20000;

quint32 secondsSinceEpoch()
{
    return quint32(QDateTime::currentSecsSinceEpoch());
}

bool isWaitingForDevice(JXClient* client)
{
    const JXClient::State state = client->getState();
    return state == JXClient::State_WaitForUpdate || state == JXClient::State_WaitForRestore;
}

} // namespace

JXDeviceManager::JXDeviceManager() = default;

JXDeviceManager::~JXDeviceManager()
{
    // Their actions end before anything of theirs or of this manager, which they call back into, goes.
    end(-1);
}

void JXDeviceManager::end(qint64 boundFromMs)
{
    JXClient* const previous = m_previousClient;
    JXClient* const current = m_currentClient;
    m_previousClient = nullptr;
    m_currentClient = nullptr;
    JXClient::dispose(previous, current, boundFromMs);
    // Its thread would otherwise run on into the statics' end.
    m_startSearch.reset();
    m_detector.reset();
}

QVector<stRegDevInfo> JXDeviceManager::getRegistryDevices() const
{
    QMutexLocker lock(&m_registryMutex);
    // Rows of its own: a copy that shared the registry's storage would be read here while a worker, counting it
    // no longer shared, changes that storage in place.
    QVector<stRegDevInfo> copy;
    copy.reserve(m_registry.size());
    for (const stRegDevInfo& row : qAsConst(m_registry))
        copy.append(row);
    return copy;
}

void JXDeviceManager::registerDevice(const stRegDevInfo& row, bool atFront)
{
    QMutexLocker lock(&m_registryMutex);
    if (!atFront) {
        m_registry.append(row);
        return;
    }
    // A device kept known after a failed visit in its boot loader is registered again by the next try: one row
    // serves both, and the try that ends well takes it away.
    for (int i = 0; i < m_frontRows; ++i) {
        const stRegDevInfo& front = m_registry.at(i);
        if (front.code == row.code && front.modelName == row.modelName && front.matchText == row.matchText &&
            front.factory == row.factory)
            return;
    }
    m_registry.prepend(row);
    ++m_frontRows;
}

void JXDeviceManager::unregisterDevice(const QString& matchText)
{
    QMutexLocker lock(&m_registryMutex);
    for (int i = 0; i < m_registry.size(); ++i) {
        if (m_registry.at(i).matchText == matchText) {
            m_registry.remove(i);
            if (i < m_frontRows)
                --m_frontRows;
            return;
        }
    }
}

QVector<JXDeviceService*> JXDeviceManager::findFSDevices(QStringList* diskNames)
{
    return JXPlatform().findFSDevices(this, diskNames);
}

void JXDeviceManager::retireCurrentClient()
{
    if (!m_currentClient)
        return;
    JXClient* leaving = m_currentClient;
    m_currentClient = nullptr;
    leaving->markRetired();
    if (m_previousClient != leaving) {
        JXClient::dispose(m_previousClient);
        m_previousClient = leaving;
    }
}

JXClient* JXDeviceManager::createClient(JXDeviceService* service)
{
    // Every take-up passes here, whoever hands the service over: a stick pulled since it was found gives no client.
    if (!JXPlatform::standsAsFound(service)) {
        delete service;
        return nullptr;
    }
    const stRegDevInfo* row = service->getRegistryInfo();
    if (!row || !row->factory) {
        JX_WARNING << "a found device has no client factory; it is dropped";
        delete service;
        return nullptr;
    }
    // A factory whose client is not ready deletes the client and the service with it.
    return row->factory(service);
}

void JXDeviceManager::connectFirst(QVector<JXDeviceService*>& services, const char* message)
{
    JXDeviceService* service = services.takeFirst();
    qDeleteAll(services);
    services.clear();
    retireCurrentClient();
    m_currentClient = createClient(service);
    if (m_currentClient) {
        JX_DEBUG << message;
        sendEvent1(&JXDeviceManagerListener::onDeviceConnected, m_currentClient);
    }
}

bool JXDeviceManager::start()
{
    QVector<JXDeviceService*> services;
    {
        QVector<stRegDevInfo> registry = getRegistryDevices();
        services = JXPlatform().findSCSIDevices(registry);
    }
    if (!services.isEmpty()) {
        connectFirst(services, "start():send onDeviceConnected");
    } else {
        // A search of an earlier start still on its way is dropped with its answer: this one sees the volumes now.
        m_startSearch.reset(new JXVolumeSearch(this));
        const bool started = m_startSearch->start([this](JXVolumeSearch::Results& results) {
            // A device the detector handed over meanwhile stays.
            if (!results.first().isEmpty() && !m_currentClient)
                connectFirst(results.first(), "start():send onDeviceConnected");
        });
        if (!started)
            JX_WARNING << "the volumes are not searched at start; a device plugged is found when it mounts";
    }

    m_detector.reset(JXPlatform().createDevcieDetector(this));
    m_detector->setInterestVendors(QStringList() << QStringLiteral("Vexmor"));
    m_detector->addListener(this);
    return m_detector->startWatching();
}

bool JXDeviceManager::detectDevice()
{
    QVector<stRegDevInfo> registry = getRegistryDevices();
    QVector<JXDeviceService*> services = JXPlatform().findSCSIDevices(registry);
    // A raw-flash client stays only while its device is found at the node it uses; found at another node, it is the
    // device put back, taken up below as a new one.
    if (m_currentClient && m_currentClient->getServiceType() == JXDeviceService::DEVICE_SCSI &&
        !m_currentClient->isAmong(services)) {
        JX_DEBUG << "detectDevice():send onDeviceDisonnected";
        sendEvent1(&JXDeviceManagerListener::onDeviceDisconnected, m_currentClient);
        retireCurrentClient();
    }
    if (!services.isEmpty() && !m_currentClient)
        connectFirst(services, "detectDevice():send onDeviceConnected");
    qDeleteAll(services);
    return true;
}

bool JXDeviceManager::resumeWaitingClient(JXDeviceService* service)
{
    JX_DEBUG << "devicePlugin for software update";
    QString serviceUuid;
    // A failed read leaves the UUID empty, which matches no device.
    static_cast<void>(service->readDeviceUUID(serviceUuid));
    QString clientUuid;
    // A failed read leaves the UUID empty, which matches no device.
    static_cast<void>(m_currentClient->getUUID(clientUuid));
    if (clientUuid.isEmpty() || clientUuid != serviceUuid)
        return false;

    // Only a client that holds a device service waits for its device.
    auto* serviceClient = dynamic_cast<JXDeviceServiceClient*>(m_currentClient);
    if (!serviceClient) {
        JX_CRITICAL << "the waiting client cannot take a device service; the device is dropped";
        delete service;
        return true;
    }
    // The action that set the waiting state may still be on its way out (its eject comes last): it ends, and its
    // end is delivered, before its service is replaced under it and the next visit is started.
    if (!m_currentClient->wait(kActionEndWaitMs)) {
        JX_CRITICAL << "the waiting client's action does not end; the device is dropped";
        delete service;
        return true;
    }
    QCoreApplication::sendPostedEvents(m_currentClient, QEvent::MetaCall);
    serviceClient->setDeviceService(service);
    const JXClient::State state = m_currentClient->getState();
    if (state == JXClient::State_WaitForUpdate) {
        JX_DEBUG << "updateTotal";
        if (!m_currentClient->updateTotal(QString(), QString()))
            JX_CRITICAL << "the update waiting for the device could not go on";
    } else if (state == JXClient::State_WaitForRestore) {
        if (!m_currentClient->restoreFactory(QString()))
            JX_CRITICAL << "the factory restore waiting for the device could not go on";
    }
    return true;
}

void JXDeviceManager::onDevicePlugin(JXDeviceService* service)
{
    if (!service)
        return;

    if (m_currentClient && isWaitingForDevice(m_currentClient)) {
        if (service->getType() != JXDeviceService::DEVICE_SCSI) {
            JX_CRITICAL << "find device service DEVICE_FS for software update";
            delete service;
            return;
        }
        if (resumeWaitingClient(service))
            return;
        // Another device: it replaces the waiting client, which nobody is told about.
        retireCurrentClient();
    }

    if (m_currentClient) {
        // One device at a time.
        delete service;
        return;
    }

    JXClient* client = createClient(service);
    if (client && quint32(secondsSinceEpoch() - m_lastUnplugTime) <= 5) {
        // These models come back at once after they leave; that return is not a new connection.
        QString model;
        static_cast<void>(client->getName(model)); // a failed read leaves the model empty, which matches no model below
        if (model == QLatin1String("Zelto21") || model == QLatin1String("Zelto20plus")) {
            qDebug("plugin device in 5 seconds , do not connect the device");
            JXClient::dispose(client);
            return;
        }
    }

    retireCurrentClient();
    m_currentClient = client;
    if (m_currentClient) {
        JX_DEBUG << "send onDeviceConnected";
        sendEvent1(&JXDeviceManagerListener::onDeviceConnected, m_currentClient);
    }
}

void JXDeviceManager::onDeviceUnplugin()
{
    // A device that leaves for its raw-flash mode during an update has not left.
    if (!m_currentClient || isWaitingForDevice(m_currentClient))
        return;
    m_lastUnplugTime = secondsSinceEpoch();
    sendEvent1(&JXDeviceManagerListener::onDeviceDisconnected, m_currentClient);
    retireCurrentClient();
}

void JXDeviceManager::onDeviceEjected()
{
    sendEvent1(&JXDeviceManagerListener::onDeviceEjected, m_currentClient);
}

void JXDeviceManager::addListener(JXDeviceManagerListener* listener)
{
    registerReceiver(listener);
}

bool JXDeviceManager::removeListener(JXDeviceManagerListener* listener)
{
    return m_receivers.removeOne(listener);
}

void JXDeviceManager::dispatchActionDoneEvent(int action)
{
    sendEvent2(&JXDeviceManagerListener::onDeviceActionDone, m_currentClient, action);
}

bool JXDeviceManager::ejectConnectedDevice()
{
    if (!m_currentClient)
        return false;
    // Through the client, which ejects only its own device.
    return m_currentClient->ejectOwnDrive(m_detector.data());
}

bool JXDeviceManager::disconnectDevice()
{
    if (!m_currentClient)
        return false;
    if (m_currentClient->getServiceType() == JXDeviceService::DEVICE_FS)
        // The listeners hear of the departure whether or not the eject was accepted.
        static_cast<void>(ejectConnectedDevice());
    sendEvent1(&JXDeviceManagerListener::onDeviceDisconnected, m_currentClient);
    retireCurrentClient();
    return true;
}
