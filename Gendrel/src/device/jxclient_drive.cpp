#include "device/jxclient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include "device/volume/jxdevicevolume.h"
#include "device/volume/jxdevicevolume_p.h"
#include "device/volume/jxfsdeviceservice.h"
#include "jxlog.h"
#include "jxutility.h"
#include "system/jxoperatingsystem.h"
#include "system/jxplatform.h"

namespace {

const char kMountedAnewAfterAChange[] = "was mounted anew after the action changed the device, which may have lost "
                                        "those changes";

// A volume pulled from its drive leaves the computer's own folder there: the drive's root is then on the file system
// of the folder it is in, where the device's was on a file system of its own. The device is gone, not another one.
bool driveLeftBare(const QString& drive, const JXDeviceVolume::Identity& now, const JXDeviceVolume::Identity& known)
{
    if (now.device == known.device)
        return false;
    const int parent = JXVolumeIo::openFolder(QFileInfo(drive).path(), O_RDONLY);
    if (parent < 0)
        return false;
    JXDeviceVolume::Identity around;
    const bool bare = JXDeviceVolume::Identity::of(parent, around) && around.device == now.device;
    ::close(parent);
    return bare;
}

} // namespace

bool JXClient::rawDrive(QString& drive)
{
    drive.clear();
    return false;
}

void JXClient::refuseDevice(const QString& drive, const char* reason)
{
    JX_WARNING << "the volume at" << drive << reason << "; it is not reached";
    if (QThread::currentThread() == this)
        endActionForRefusedDevice();
}

std::unique_ptr<JXDeviceVolume> JXClient::ownVolume(JXDeviceVolume::Identity* told, QString* named)
{
    // A retired client's drive may hold another device by now: a kernel may give a stick of the same device name the
    // same device number at the same mount point.
    if (isRetired()) {
        JX_WARNING << "this device's client was retired; nothing at its drive is reached";
        return nullptr;
    }
    if (m_driveOwner)
        return m_driveOwner->ownVolume(told, named);
    QString given;
    if (!rawDrive(given) || given.isEmpty())
        return nullptr;
    if (named)
        *named = given;
    const QString drive = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
    JXDeviceVolume::Identity identity;
    std::unique_ptr<JXDeviceVolume> volume = JXDeviceVolume::openChecked(drive, identity, JXDeviceVolume::ClientKey());
    if (!volume)
        return nullptr;

    // The volume this client may reach: until its first reach, the one the search found the device on, which the
    // window shows; another device put at the same mount point meanwhile is never taken for it. A service that
    // noted nothing (not made by the search) names no device.
    auto* service = dynamic_cast<JXFSDeviceService*>(getDeviceService());
    bool pinned = false;
    JXDeviceVolume::Identity expected;
    {
        QMutexLocker lock(&m_driveMutex);
        pinned = m_driveKnown;
        expected = m_driveIdentity;
    }
    if (!pinned && (!service || !service->volumeIdentity(expected))) {
        refuseDevice(drive, "was not told by a search of the volumes");
        return nullptr;
    }
    // Failed as any request of a device that left: the user is told no other device is there.
    if (driveLeftBare(drive, identity, expected)) {
        JX_WARNING << "the device at" << drive << "is gone; the folder left there is not reached";
        return nullptr;
    }
    // A pulled stick's mount stands until the desktop unmounts it, its disk gone: the device is gone, not another.
    if (expected.disk != 0 && identity.disk == 0) {
        JX_WARNING << "the disk of the device at" << drive << "has left; its volume is not reached";
        return nullptr;
    }
    // What the device says of itself, read below the root checked as the search read it: at the first reach, and
    // wherever the next mount at this place may get the same numbers. An empty UUID is the answer of a device that
    // has none, compared like any other.
    if (!identity.hasUniqueMount() || !pinned) {
        if (!service || !service->uuidOf(*volume, identity.uuid)) {
            refuseDevice(drive, "cannot be told apart from another device");
            return nullptr;
        }
    } else {
        // The mount's number is never given again: the numbers alone name the volume.
        identity.uuid = expected.uuid;
    }
    bool firstTaken = false;
    {
        QMutexLocker lock(&m_driveMutex);
        if (!m_driveKnown) {
            if (identity == expected) {
                static_cast<void>(takeDrive(drive, identity, QString())); // the mount the search found: never refused
                volume->pinTo(m_pin, m_pin->moves(), JXDeviceVolume::ClientKey());
                firstTaken = true;
            }
        } else if (drive == m_knownDrive && identity == m_driveIdentity) {
            volume->pinTo(m_pin, m_pin->moves(), JXDeviceVolume::ClientKey());
            if (told)
                *told = identity;
            return volume;
        }
        pinned = m_driveKnown;
        if (!firstTaken && pinned && drive != m_knownDrive) {
            refuseDevice(drive, "is not this client's device any more");
            return nullptr;
        }
    }
    if (firstTaken) {
        static_cast<void>(ownDeviceOn(*volume, true)); // the device the window shows: noted, never refused
        if (told)
            *told = identity;
        return volume;
    }
    // Another mount at the drive: the device the window shows, remounted or plugged again before the detector has
    // looked, is still the one the user asked an action of; anything else, or anything that cannot be told, is not.
    // Any other look (a getter's, the detector's) leaves the new mount to the detector, which makes its own client.
    QString uuid;
    if (QThread::currentThread() != this || !identity.mounted || !service ||
        !service->describedAsFound(*volume, uuid)) {
        refuseDevice(drive,
                     pinned ? "is not this client's device any more" : "holds another device than the one found there");
        return nullptr;
    }
    // The device shown, but the action changed it already: what it changed may have left with the old mount (a pulled
    // stick keeps only what was flushed, and a library's work by path flushes nothing), so the new mount is not known
    // to hold it. The action ends as for another device: the user connects the device again and starts it anew.
    if (JXDeviceVolume::actionChangedItsDevice(JXDeviceVolume::ClientKey())) {
        refuseDevice(drive, kMountedAnewAfterAChange);
        return nullptr;
    }
    if (!ownDeviceOn(*volume, false)) {
        refuseDevice(drive, "holds another device than the one found there");
        return nullptr;
    }
    identity.uuid = uuid;
    bool taken = false;
    {
        QMutexLocker lock(&m_driveMutex);
        taken =
            takeDrive(drive, identity, identity.key() + QLatin1String(" at ") + given + QLatin1String(" uuid ") + uuid);
        if (taken)
            volume->pinTo(m_pin, m_pin->moves(), JXDeviceVolume::ClientKey());
    }
    if (!taken) {
        refuseDevice(drive, kMountedAnewAfterAChange);
        return nullptr;
    }
    // Kept in the user's log, as the refusals are: which mount the action's writes went to.
    JX_WARNING << "the device at" << drive << "was mounted anew; it is reached at its new mount" << identity.key();
    if (told)
        *told = identity;
    return volume;
}

bool JXClient::ownDeviceOn(const JXDeviceVolume&, bool)
{
    return true;
}

bool JXClient::takeDrive(const QString& drive, const JXDeviceVolume::Identity& identity, const QString& remounted)
{
    if (!remounted.isEmpty() && !JXDeviceVolume::claimDriveAnew(this, drive, JXDeviceVolume::ClientKey()))
        return false;
    m_driveKnown = true;
    m_knownDrive = drive;
    m_driveIdentity = identity;
    if (remounted.isEmpty()) {
        JXDeviceVolume::claimDrive(this, drive, JXDeviceVolume::ClientKey());
    } else {
        m_remountedDrive = remounted;
        // Every volume handed out before reaches the old mount: its holder takes the new one (followOwnVolume).
        m_pin->move(JXDeviceVolume::ClientKey());
    }
    return true;
}

bool JXClient::followOwnVolume(std::unique_ptr<JXDeviceVolume>& held)
{
    if (!held || !held->behindItsPin())
        return held != nullptr;
    const std::unique_ptr<JXDeviceVolume> now = ownVolume();
    return now && held->takeRootOf(*now, JXDeviceVolume::ClientKey());
}

bool JXClient::reachesRemountAt(JXDeviceService& service)
{
    const QString found = service.driveIdentity();
    QMutexLocker lock(&m_driveMutex);
    return !found.isEmpty() && found == m_remountedDrive;
}

JXDeviceVolume JXClient::ownVolumeOrNone()
{
    const std::unique_ptr<JXDeviceVolume> volume = ownVolume();
    return volume ? *volume : JXDeviceVolume(QString(), -1, JXDeviceVolume::ClientKey());
}

JXDeviceVolume JXClient::besideOwnVolume(const QString& root)
{
    // Another device at the drive is refused here as at any reach of it, and ends the action. The volume's USB device
    // is told at each change, before the volume compares its held root with what the path names: a note taken before
    // the root was held could describe another volume mounted there meanwhile.
    return JXDeviceVolume(
        root,
        [this, root] {
            if (ownVolume() == nullptr)
                return false;
            switch (onOwnUsbDevice(root)) {
            case JXUsbDeviceMatch::OneDevice:
                return true;
            case JXUsbDeviceMatch::AnotherDevice:
                JX_WARNING << "the volume at" << root << "is another device's; it is not changed";
                return false;
            case JXUsbDeviceMatch::CannotBeTold:
                JX_WARNING << "whose the volume at" << root << "is cannot be told now; it is not changed";
                return false;
            }
            return false;
        },
        JXDeviceVolume::ClientKey());
}

JXUsbDeviceMatch JXClient::onOwnUsbDevice(const QString& path, JXMountEntry* told)
{
    QString drive;
    if (!rawDrive(drive) || drive.isEmpty()) {
        JX_WARNING << "the client has no drive: whether the volume at" << path << "is its device's cannot be told";
        return JXUsbDeviceMatch::CannotBeTold;
    }
    return JXOperatingSystem::onOneUsbDevice(drive, path, told);
}

void JXClient::noteBesideDrive(const QString& drive)
{
    JXDeviceVolume::noteBesideDrive(drive, JXDeviceVolume::ClientKey());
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
    // As the family gave it for the check, not asked again: callers compare it with the paths the platform lists.
    QString checked;
    if (ownVolume(nullptr, &checked) == nullptr)
        return false;
    drive = checked;
    return true;
}

bool JXClient::ejectOwnDrive(JXDeviceDetector* detector)
{
    JXDeviceVolume::Identity told;
    const std::unique_ptr<JXDeviceVolume> volume = ownVolume(&told);
    if (!volume) {
        JX_WARNING << "eject: the device has no volume of its own";
        return false;
    }
    if (!told.mounted) {
        JX_WARNING << "eject: no mount stood at" << volume->root() << "as the device was told there";
        return false;
    }
    // The mount the device was told on, not whatever the folder shows when the eject comes to it.
    JXMountEntry judged;
    judged.mountPoint = volume->root();
    judged.mountId = told.tableMount;
    judged.major = quint32(told.tableDevice >> 32);
    judged.minor = quint32(told.tableDevice & 0xffffffffU);
    judged.diskSequence = told.disk;
    const JXDeviceVolume::PathUse use(*volume);
    return use && JXPlatform().ejectDevice(judged, detector);
}
