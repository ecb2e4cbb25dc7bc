#include "system/jxplatform.h"

#include "device/volume/jxdevicevolume.h"

#include <QScopeGuard>
#include <QVariant>
#include <QVariantMap>

#include <algorithm>
#include <functional>

#include "device/fitdevice/jxfitdevice.h"
#include "device/gal/jxgaldevice.h"
#include "device/jxdevicemanager.h"
#include "device/jxdeviceregistry.h"
#include "device/volume/jxdevicevolume_p.h"
#include "device/volume/jxfsdeviceservice.h"
#include "device/zelto50/jxzelto60.h"
#include "jxlog.h"
#include "jxutility.h"
#include "system/jxmacplatform.h"
#include "system/jxoperatingsystem.h"

namespace {

// The vendor names under which the mass-storage devices and their storage volumes show up.
const char kMassStorageMatchText[] = "VEXMOR:zelto:Zelto:TIRNA Device:TIRNA MS:TIRNA";

// A value with commas comes back from the INI reader as a list: it is one text in a description file.
QString iniText(const QVariantMap& values, const QString& key)
{
    return JXUtility::settingText(values.value(key));
}

// False when the description file's values name no usable model.
[[nodiscard]] bool describedModel(const QVariantMap& values, const QString& path, QString& model, QString& uuid)
{
    if (!values.contains(QStringLiteral("MODEL/Model")))
        return false;
    model = iniText(values, QStringLiteral("MODEL/Model")).trimmed();
    // The model name becomes folder names of this computer: one that could leave its folder is no model name.
    if (!JXClient::isSafeModelName(model)) {
        JX_CRITICAL << "the description file" << path << "names the model" << model << ", which is no folder name";
        return false;
    }
    uuid = iniText(values, QStringLiteral("UUID/UUID"));
    return true;
}

// The service of the volume at drive, found with the UUID its description file gave then. A kernel without unique
// mount numbers (Debian 12's 6.1) gives the next mount at the same folder, from a disk of the same name, the number
// the last one freed: the UUID found tells that volume from the one before, which a client's UUID read anew would
// not, as it reads the volume now at its drive.
// It carries what was read there, so that the window's questions need no request to the device.
JXFSDeviceService* volumeService(const QString& drive, const stRegDevInfo& row, const QString& descriptionFile,
                                 const QString& uuid, const QVariantMap& values, bool fitFamily)
{
    // What the volume is, as the description file was just read there: every action of the client is checked against
    // it, so that the device reached is the one the window shows.
    auto* service = JXFSDeviceService::found(drive, &row, descriptionFile);
    service->markSearched();
    JXDeviceVolume::Identity seen;
    if (service->volumeIdentity(seen) && seen.uuid != uuid) {
        JX_WARNING << "the device at" << drive << "changed while it was searched; its client reaches nothing";
        service->forgetVolumeIdentity();
    }
    // The drive as the note names it, taken with the root at one moment: another mount there is another drive.
    JXDeviceVolume::Identity mount;
    if (service->searchedMount(mount) && mount.mounted)
        service->setDriveIdentity(mount.key() + QLatin1String(" at ") + drive + QLatin1String(" uuid ") + uuid);
    service->setDescriptionValues(values);
    if (fitFamily)
        service->setAlpExpiry(JXFitDevice::readAlpExpiry(drive));
    else
        JXZelto50::readForWindow(*service);
    return service;
}

// A volume pulled while it was read gives no device: the search goes on to the next one. False when it went.
bool appendStanding(QVector<JXDeviceService*>& services, JXDeviceService* service)
{
    if (!JXPlatform::standsAsFound(service)) {
        delete service;
        return false;
    }
    services.append(service);
    return true;
}

// The row of the file-update family that a description file's values give; nothing when they name no model.
std::optional<stRegDevInfo> fitRowOf(const QVariantMap& values, const QString& descriptionFile)
{
    QString model;
    QString uuid;
    if (!describedModel(values, descriptionFile, model, uuid))
        return std::nullopt;
    JX_DEBUG << "register fit deviceInfo for " << model;
    stRegDevInfo row;
    // A malformed UUID still gives a row, with an empty code.
    if (uuid.size() == 16)
        row.code = uuid.left(4);
    row.modelName = model;
    row.matchText = QLatin1String(kMassStorageMatchText);
    row.factory = &JXFitDevice::create;
    return row;
}

// The same for the other mass-storage families; nothing also when the UUID does not have 16 characters.
std::optional<stRegDevInfo> galRowOf(const QVariantMap& values, const QString& descriptionFile)
{
    QString model;
    QString uuid;
    if (!describedModel(values, descriptionFile, model, uuid) || uuid.size() != 16)
        return std::nullopt;
    JX_DEBUG << "register GAL deviceInfo for " << model;
    stRegDevInfo row;
    row.code = uuid.left(4);
    row.modelName = model;
    row.matchText = QLatin1String(kMassStorageMatchText);
    row.factory = model == QLatin1String("Zelto60") ? &JXZelto60::create : &JXGalDevice::create;
    return row;
}

[[nodiscard]] std::optional<stRegDevInfo> registerAtEnd(JXDeviceManager* manager, const stRegDevInfo& row)
{
    manager->registerDevice(row, false);
    return row;
}

} // namespace

JXPlatform::JXPlatform() : m_platform(createInstance()) {}

JXPlatform::~JXPlatform() = default;

JXPlatformInterface* JXPlatform::createInstance()
{
    return new JXMacPlatform();
}

bool JXPlatform::getDiskStorage(QString drive, qint64& total, qint64& free)
{
    return m_platform->getDiskStorage(drive, total, free);
}

JXEnvInterface* JXPlatform::createEnv()
{
    return m_platform->createEnv();
}

QStringList JXPlatform::getRemovableDrives(QString type, QStringList* diskNames)
{
    return m_platform->getRemovableDrives(type, diskNames);
}

QString JXPlatform::getDriveVendorName(QString drive)
{
    return m_platform->getDriveVendorName(drive);
}

bool JXPlatform::ejectDevice(const JXMountEntry& judged, JXDeviceDetector* detector)
{
    const QString drive = judged.mountPoint;
    // A client's drive goes only through the client, which checked that its device is still the one there.
    if (!JXDeviceVolume::mayEject(drive))
        return false;
    // A mark still being written would be cut off.
    JXFSDeviceService::waitForMarks(drive);
    return m_platform->ejectDevice(judged, detector);
}

bool JXPlatform::standsAsFound(JXDeviceService* service)
{
    auto* volume = dynamic_cast<JXFSDeviceService*>(service);
    JXDeviceVolume::Identity searched;
    if (!volume || !volume->searchedMount(searched))
        return true;
    // The mount at the drive now, read as the search noted it. A pulled stick's mount, which stays until it is
    // unmounted, has no disk any more; the mount of another stick put at the folder since, or of this one mounted
    // again, is another entry. A note taken while nothing stood there names no mount: the search that follows the
    // mount's change finds it. The root is not asked again here (this may be the window's thread): its numbers
    // stay the noted ones.
    JXDeviceVolume::Identity now = searched;
    QVector<JXMountEntry> mounts;
    if (searched.mounted && JXOperatingSystem::instance()->mountedVolumes(mounts) &&
        JXDeviceVolume::Identity::noteMountAt(mounts, volume->getDrive(), now) && now == searched)
        return true;
    JX_WARNING << "the device found at" << volume->getDrive() << "has left since it was searched; it is not taken up";
    return false;
}

int JXPlatform::dropGoneVolumes(QVector<JXDeviceService*>& services)
{
    int dropped = 0;
    for (int i = services.size() - 1; i >= 0; --i) {
        if (standsAsFound(services.at(i)))
            continue;
        delete services.takeAt(i);
        ++dropped;
    }
    return dropped;
}

QVector<JXDeviceService*> JXPlatform::findSCSIDevices(QVector<stRegDevInfo>& registry)
{
    return m_platform->findSCSIDevices(registry);
}

JXDeviceDetector* JXPlatform::createDevcieDetector(JXDeviceManager* manager)
{
    return m_platform->createDevcieDetector(manager);
}

QVector<JXDeviceService*> JXPlatform::findFSDevices(JXDeviceManager* manager, QStringList* diskNames)
{
    if (!manager) {
        JX_WARNING << "no device manager to search devices for";
        return QVector<JXDeviceService*>();
    }
    QVector<stRegDevInfo> registry = manager->getRegistryDevices();
    QVector<stRegDevInfo> added;
    const QVector<JXDeviceService*> services =
        findFSDevices(registry, manager->getManagedDeviceType(), diskNames, added);
    for (const stRegDevInfo& row : qAsConst(added))
        manager->registerDevice(row, false);
    return services;
}

QVector<JXDeviceService*> JXPlatform::findFSDevices(QVector<stRegDevInfo>& registry, int managedType,
                                                    QStringList* diskNames, QVector<stRegDevInfo>& added)
{
    QVector<JXDeviceService*> services;
    const bool fitFamily = (managedType & JXDeviceManager::DEVICE_TYPE_FIT) != 0;

    const QStringList drives = m_platform->getRemovableDrives(QStringLiteral("msdos"), diskNames);
    JX_DEBUG << QStringLiteral("get drives=%1").arg(drives.size());
    // The maker's volumes without a description file, as listed: the device's storage drive is one of them on the
    // device's own USB device, never a volume of another device of the maker plugged in beside it.
    QStringList storageDrives;
    // The marks start once this search has read what it needs: their flushes take the device for seconds.
    QVector<std::function<void()>> marks;
    const auto startMarks = qScopeGuard([&marks] {
        for (const std::function<void()>& mark : qAsConst(marks))
            mark();
    });
    for (const QString& drive : drives) {
        const QString vendor = m_platform->getDriveVendorName(drive);
        JX_DEBUG << QStringLiteral("vendorname=%1").arg(vendor);
        JX_DEBUG << "to find device.ini on " << drive;
        const QString descriptionFile = fitFamily ? JXUtility::findDeviceText(drive) : JXUtility::findDeviceIni(drive);
        if (!descriptionFile.isEmpty()) {
            // Read on every such volume, so that each gets its mark, also after a device was found. An empty UUID
            // goes on to match a row with an empty code.
            QString uuid;
            QVariantMap values;
            std::function<void()> mark;
            // A file that did not read is no answer (on a FUSE volume it is missing for a moment while a mark is
            // renamed over it): read once more, and without it this volume gives no device now, never one that
            // nothing is known of, nor the device without a UUID. The next search reads it again.
            for (int attempt = 0; attempt < 2 && values.isEmpty(); ++attempt)
                static_cast<void>(JXFSDeviceService::readIdentity(descriptionFile, uuid, values, &mark));
            if (mark)
                marks.append(mark);
            if (values.isEmpty()) {
                JX_WARNING << "the description file" << descriptionFile << "did not read; it is read again when the"
                           << "volumes are searched next";
                continue;
            }
            if (services.isEmpty()) {
                const QString code = uuid.left(4);
                for (const stRegDevInfo& row : qAsConst(registry)) {
                    if (row.code == code) {
                        appendStanding(services, volumeService(drive, row, descriptionFile, uuid, values, fitFamily));
                        JX_DEBUG << "device id matched";
                        break;
                    }
                }
            }
            if (services.isEmpty()) {
                const std::optional<stRegDevInfo> row =
                    fitFamily ? fitRowOf(values, descriptionFile) : galRowOf(values, descriptionFile);
                if (row &&
                    appendStanding(services, volumeService(drive, *row, descriptionFile, uuid, values, fitFamily))) {
                    // The volumes after this one are weighed against the row just added.
                    registry.append(*row);
                    added.append(*row);
                }
            }
        } else if (!JXDeviceRegistry::getRegistryDevices(vendor, registry).isEmpty()) {
            storageDrives.append(drive);
        }
        if (!services.isEmpty() && !storageDrives.isEmpty()) {
            auto* device = static_cast<JXFSDeviceService*>(services.first());
            // The one listed last before the device comes first, as it always has. One that cannot be told now
            // ends the pairing: an earlier one is not taken in its place, and the next search pairs again.
            QString own;
            bool untold = false;
            for (auto storage = storageDrives.crbegin();
                 storage != storageDrives.crend() && own.isEmpty() && !untold; ++storage) {
                switch (JXOperatingSystem::onOneUsbDevice(device->getDrive(), *storage)) {
                case JXUsbDeviceMatch::OneDevice:
                    own = *storage;
                    break;
                case JXUsbDeviceMatch::AnotherDevice:
                    break;
                case JXUsbDeviceMatch::CannotBeTold:
                    untold = true;
                    break;
                }
            }
            if (!own.isEmpty()) {
                device->setStorageDrive(own);
                break;
            }
            if (untold) {
                JX_WARNING << "the storage drive of the device at" << device->getDrive()
                           << "cannot be told now; it is paired when the volumes are searched next";
                break;
            }
            storageDrives.clear();
        }
    }
    return services;
}

std::optional<stRegDevInfo> JXPlatform::findFitDeviceInfo(JXDeviceManager* manager, QString descriptionFile)
{
    QVariantMap values;
    if (!manager || !JXFSDeviceService::readDescriptionValues(descriptionFile, values))
        return std::nullopt;
    const std::optional<stRegDevInfo> row = fitRowOf(values, descriptionFile);
    return row ? registerAtEnd(manager, *row) : row;
}

std::optional<stRegDevInfo> JXPlatform::findGalDeviceInfo(JXDeviceManager* manager, QString descriptionFile)
{
    QVariantMap values;
    if (!manager || !JXFSDeviceService::readDescriptionValues(descriptionFile, values))
        return std::nullopt;
    const std::optional<stRegDevInfo> row = galRowOf(values, descriptionFile);
    return row ? registerAtEnd(manager, *row) : row;
}
