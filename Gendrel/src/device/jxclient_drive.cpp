#include "device/jxclient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <unistd.h>

#include "device/volume/jxdevicevolume.h"
#include "device/volume/jxfsdeviceservice.h"
#include "jxlog.h"
#include "jxutility.h"
#include "system/jxplatform.h"

bool JXClient::rawDrive(QString& drive)
{
    drive.clear();
    return false;
}

bool JXClient::uuidOn(const JXDeviceVolume&, QString& uuid)
{
    uuid.clear();
    return false;
}

bool JXClient::descriptionUuidOn(const JXDeviceVolume& volume, const QString& descriptionFile, QString& uuid)
{
    uuid.clear();
    if (descriptionFile.isEmpty())
        return false;
    const int folder = volume.openFolderAt(QFileInfo(descriptionFile).path(), false);
    if (folder < 0)
        return false;
    QVariantMap values;
    const bool read = JXFSDeviceService::readDescriptionValues(folder, descriptionFile, values);
    ::close(folder);
    uuid = read ? JXUtility::settingText(values.value(QStringLiteral("UUID/UUID"))) : QString();
    return !uuid.isEmpty();
}

std::unique_ptr<JXDeviceVolume> JXClient::ownVolume()
{
    // A retired client's drive may hold another device by now: a kernel may give a stick of the same device name the
    // same device number at the same mount point.
    if (isRetired()) {
        JX_WARNING << "this device's client was retired; nothing at its drive is reached";
        return nullptr;
    }
    QString given;
    if (!rawDrive(given) || given.isEmpty())
        return nullptr;
    const QString drive = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
    JXDeviceVolume::Identity identity;
    std::unique_ptr<JXDeviceVolume> volume = JXDeviceVolume::openChecked(drive, identity, JXDeviceVolume::ClientKey());
    if (!volume)
        return nullptr;
    // Where the next mount at this place may get the same numbers, what the device says of itself, read below the
    // root checked, tells the devices apart.
    if (!identity.hasUniqueMount() && (!uuidOn(*volume, identity.uuid) || identity.uuid.isEmpty())) {
        JX_WARNING << "the device at" << drive << "cannot be told apart from another one; it is not reached";
        return nullptr;
    }
    QMutexLocker lock(&m_driveMutex);
    if (!m_driveKnown) {
        m_driveKnown = true;
        m_knownDrive = drive;
        m_driveIdentity = identity;
        JXDeviceVolume::claimDrive(this, drive, JXDeviceVolume::ClientKey());
    } else if (drive != m_knownDrive || identity != m_driveIdentity) {
        JX_WARNING << "the volume at" << drive << "is not this client's device (found first at" << m_knownDrive
                   << "); it is not reached";
        return nullptr;
    }
    return volume;
}

JXDeviceVolume JXClient::ownVolumeOrNone()
{
    const std::unique_ptr<JXDeviceVolume> volume = ownVolume();
    return volume ? *volume : JXDeviceVolume(QString(), -1, JXDeviceVolume::ClientKey());
}

bool JXClient::waitForOwnMarks()
{
    QString drive;
    if (!rawDrive(drive) || drive.isEmpty())
        return true; // no drive to wait for: the action's own look for it refuses it
    return JXFSDeviceService::waitForMarksUnlessStopped(drive);
}

bool JXClient::getDrive(QString& drive)
{
    drive.clear();
    if (JXDeviceVolume::onWindowThread()) {
        if (isRetired()) {
            JX_WARNING << "this device's client was retired; its drive is not named";
            return false;
        }
        return rawDrive(drive) && !drive.isEmpty();
    }
    const std::unique_ptr<JXDeviceVolume> volume = ownVolume();
    if (!volume)
        return false;
    // As the family gives it: callers compare it with the paths the platform lists.
    static_cast<void>(rawDrive(drive)); // the volume was just found there
    return true;
}

bool JXClient::ejectOwnDrive(JXDeviceDetector* detector)
{
    const std::unique_ptr<JXDeviceVolume> volume = ownVolume();
    if (!volume) {
        JX_WARNING << "eject: the device has no volume of its own";
        return false;
    }
    const JXDeviceVolume::PathUse use(*volume);
    return use && JXPlatform().ejectDevice(volume->root(), detector);
}
