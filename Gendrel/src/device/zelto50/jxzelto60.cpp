/*
 * Presents a device that gets most of its identity from an inner JXGalDevice, which the first
 * initial call makes. The name, UUID, versions, capability and image info are all asked of that
 * inner device, and each answers false or empty while it is absent. The device service is shared:
 * once the inner device exists, setDeviceService hands it the service and keeps the same pointer
 * here. The drive and a volume's UUID are found by this class itself.
 */
#include "device/zelto50/jxzelto60.h"

#include "device/volume/jxdevicevolume.h"
#include "device/volume/jxfsdeviceservice.h"
#include "jxutility.h"

JXZelto60::JXZelto60() : JXDeviceImpl<JXZelto60, JXZelto50>(nullptr) {}

JXZelto60::~JXZelto60()
{
    // An action may still use the service that the inner device is about to delete.
    stopThread();
    // Without an inner device, the service was set only through the base, and the pointer is left
    // as it is.
    if (m_innerDevice)
        m_deviceService = nullptr;
}

bool JXZelto60::initial()
{
    // Made once; a later initial call keeps the first inner device and its service.
    if (!m_innerDevice) {
        m_innerDevice.reset(new JXGalDevice);
        m_innerDevice->setDeviceService(m_deviceService);
        // One note of the device per client: a new mount this client takes up is where the inner one reads too.
        m_innerDevice->reachDriveThrough(this);
    }
    return JXZelto50::initial();
}

void JXZelto60::setDeviceService(JXDeviceService* service)
{
    // Before initial, the base alone keeps the service; after it, the inner device and this one
    // hold the same pointer.
    if (!m_innerDevice) {
        JXDeviceImpl<JXZelto60, JXZelto50>::setDeviceService(service);
        return;
    }
    m_innerDevice->setDeviceService(service);
    m_deviceService = service;
}

bool JXZelto60::getName(QString& model)
{
    return m_innerDevice && m_innerDevice->getName(model);
}

bool JXZelto60::rawDrive(QString& drive)
{
    settleCutOffUpdate();
    return JXFSDeviceService::driveOf(m_deviceService, drive);
}

bool JXZelto60::getUUID(QString& uuid)
{
    return m_innerDevice && m_innerDevice->getUUID(uuid);
}

bool JXZelto60::uuidOn(const JXDeviceVolume& volume, QString& uuid)
{
    // The lower-case name is tried first, and the first plain file decides. It returns true
    // whenever the file yields any values, whatever UUID holds.
    for (const char* name : {"/device.ini", "/Device.ini"}) {
        const QString path = volume.root() + QLatin1String(name);
        if (volume.kindOf(path) == JXDeviceVolume::Kind::File) {
            const QVariantMap values = iniValues(volume, path);
            uuid = JXUtility::settingText(values.value(QStringLiteral("UUID/UUID")));
            return !values.isEmpty();
        }
    }
    return false;
}

bool JXZelto60::getOS(QString& version)
{
    return m_innerDevice && m_innerDevice->getOS(version);
}

bool JXZelto60::getBootloader(QString& version)
{
    return m_innerDevice && m_innerDevice->getBootloader(version);
}

bool JXZelto60::getTotal(QString& version)
{
    return m_innerDevice && m_innerDevice->getTotal(version);
}

bool JXZelto60::getLaunchsec(QString& version)
{
    return m_innerDevice && m_innerDevice->getLaunchsec(version);
}

QString JXZelto60::getRequiredJX()
{
    return m_innerDevice ? m_innerDevice->getRequiredJX() : QString();
}

QString JXZelto60::getCapability()
{
    return m_innerDevice ? m_innerDevice->getCapability() : QString();
}

JXClient::ImageMetaInfo JXZelto60::getImageMetaInfo(QString path)
{
    return m_innerDevice ? m_innerDevice->getImageMetaInfo(path) : ImageMetaInfo();
}
