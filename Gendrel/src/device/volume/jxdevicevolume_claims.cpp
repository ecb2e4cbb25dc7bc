#include "device/volume/jxdevicevolume.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMultiHash>
#include <QMutex>
#include <QThread>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device/volume/jxdevicevolume_p.h"
#include "jxlog.h"

#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x4000U
#endif

namespace {

// The drives clients reached, by owner. Never destroyed: a client may be deleted by a static object's destructor at
// the program's end.
struct Claims
{
    QMutex mutex;
    QMultiHash<const void*, QString> drives;
};

Claims& claims()
{
    static Claims* const all = new Claims;
    return *all;
}

// The drive whose checked volume the current thread uses by path (PathUse).
thread_local QString t_drivePathInUse;

QString cleanOf(const QString& path)
{
    return path.isEmpty() ? path : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool isBelow(const QString& path, const QString& root)
{
    return path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

// The claimed drive that path is on; empty when none.
QString claimedDriveOf(const QString& path)
{
    QMutexLocker lock(&claims().mutex);
    for (auto it = claims().drives.cbegin(); it != claims().drives.cend(); ++it) {
        if (isBelow(path, it.value()))
            return it.value();
    }
    return QString();
}

bool refuseBypass(const QString& what)
{
    // Read each time: a test that plants a bypass turns it off to see the refusal.
    if (qEnvironmentVariableIsSet("JX_DEVICE_DRIVE_FATAL"))
        qFatal("%s: a device client's drive reached around its client", qUtf8Printable(what));
    JX_CRITICAL << what << ": a device client's drive reached around its client; refused";
    errno = EPERM;
    return false;
}

bool rootStatus(int folder, const char* path, int flags, struct statx& info)
{
    info = {};
    return ::statx(folder, path, flags, STATX_INO | STATX_MNT_ID | STATX_MNT_ID_UNIQUE, &info) == 0 &&
           (info.stx_mask & STATX_INO) != 0;
}

} // namespace

bool JXDeviceVolume::Identity::operator==(const Identity& other) const
{
    return device == other.device && inode == other.inode && mountKind == other.mountKind && mount == other.mount &&
           uuid == other.uuid;
}

bool JXDeviceVolume::Identity::hasUniqueMount() const
{
    return (mountKind & STATX_MNT_ID_UNIQUE) != 0;
}

bool JXDeviceVolume::Identity::of(int rootFd, Identity& identity)
{
    struct statx info;
    const auto told = [&]() -> qint64 { return rootStatus(rootFd, "", AT_EMPTY_PATH, info) ? 0 : -1; };
    if (rootFd < 0 || JXVolumeIo::request(rootFd, told) != 0)
        return false;
    identity.device = (quint64(info.stx_dev_major) << 32) | info.stx_dev_minor;
    identity.inode = info.stx_ino;
    identity.mountKind = info.stx_mask & (STATX_MNT_ID | STATX_MNT_ID_UNIQUE);
    identity.mount = identity.mountKind ? info.stx_mnt_id : 0;
    identity.uuid.clear();
    return true;
}

JXDeviceVolume::JXDeviceVolume(const QString& root, int rootFd, ClientKey)
    : m_root(QDir::cleanPath(QFileInfo(root).absoluteFilePath()))
    , m_checked(true)
{
    m_heldRoot = std::make_shared<Fd>(rootFd >= 0 ? ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0) : -1);
    m_rootFd = m_heldRoot->get();
    struct stat info = {};
    if (JXVolumeIo::statusOf(m_rootFd, info))
        m_device = qint64(info.st_dev);
}

void JXDeviceVolume::claimDrive(const void* owner, const QString& drive, ClientKey)
{
    const QString clean = cleanOf(drive);
    QMutexLocker lock(&claims().mutex);
    if (!clean.isEmpty() && !claims().drives.contains(owner, clean))
        claims().drives.insert(owner, clean);
}

void JXDeviceVolume::releaseDrives(const void* owner, ClientKey)
{
    QMutexLocker lock(&claims().mutex);
    claims().drives.remove(owner);
}

std::unique_ptr<JXDeviceVolume> JXDeviceVolume::openChecked(const QString& drive, Identity& identity, ClientKey key)
{
    identity = Identity();
    const int root = JXVolumeIo::openFolder(drive, O_RDONLY);
    if (root < 0) {
        JX_WARNING << "the drive" << drive << "is not there:" << JXVolumeIo::errorText(errno);
        return nullptr;
    }
    std::unique_ptr<JXDeviceVolume> volume(new JXDeviceVolume(drive, root, key));
    const bool told = Identity::of(root, identity);
    ::close(root); // the volume holds its own
    if (!told) {
        JX_WARNING << "the volume at" << drive << "cannot be told";
        return nullptr;
    }
    return volume;
}

bool JXDeviceVolume::heldRootAtPath() const
{
    if (!m_checked || !m_heldRoot || !m_heldRoot->isOpen())
        return false;
    // The same device, root inode and mount: the device checked is still the one its path names.
    Identity held;
    Identity named;
    const int now = JXVolumeIo::openFolder(m_root, O_RDONLY);
    const bool same = now >= 0 && Identity::of(m_heldRoot->get(), held) && Identity::of(now, named) && held == named;
    if (now >= 0)
        ::close(now);
    if (!same)
        JX_WARNING << "another volume is at" << m_root << "now, or none; the device checked there is not reached";
    return same;
}

JXDeviceVolume::PathUse::PathUse(const JXDeviceVolume& checked) : m_previous(t_drivePathInUse)
{
    if (!checked.m_checked) {
        JX_CRITICAL << "the drive" << checked.m_root << "is used by path without its client's check";
        return;
    }
    if (!checked.heldRootAtPath())
        return;
    t_drivePathInUse = checked.m_root;
    m_used = true;
}

JXDeviceVolume::PathUse::~PathUse()
{
    t_drivePathInUse = m_previous;
}

bool JXDeviceVolume::mayEject(const QString& drive)
{
    const QString clean = cleanOf(drive);
    const QString claimed = claimedDriveOf(clean);
    if (claimed.isEmpty() || (!t_drivePathInUse.isEmpty() && clean == t_drivePathInUse))
        return true;
    return refuseBypass(QStringLiteral("eject of ") + clean);
}

namespace {

// An action asked to end (its client let go while it ran) changes nothing more on a device: what it leaves is what a
// pulled device leaves, its own copies beside their places, and nothing it was about to place or announce.
bool stoppedActionRefuses(const char* operation, const QString& path)
{
    if (!QThread::currentThread()->isInterruptionRequested())
        return false;
    JX_WARNING << "the action was asked to end:" << operation << "on" << path << "is not done";
    errno = ECANCELED;
    return true;
}

} // namespace

bool JXDeviceVolume::mayChangeByPath(const QString& path, const char* operation, bool holdsBelow)
{
    if (stoppedActionRefuses(operation, path))
        return false;
    const QString clean = cleanOf(path);
    if (clean.isEmpty())
        return true;
    bool touched = false;
    {
        QMutexLocker lock(&claims().mutex);
        for (auto it = claims().drives.cbegin(); it != claims().drives.cend() && !touched; ++it)
            touched = isBelow(clean, it.value()) || (holdsBelow && isBelow(it.value(), clean));
    }
    if (!touched || (!t_drivePathInUse.isEmpty() && isBelow(clean, t_drivePathInUse)))
        return true;
    return refuseBypass(QLatin1String(operation) + QLatin1String(" on ") + clean);
}

bool JXDeviceVolume::mayChange(const char* operation, const QString& path, bool holdsBelow) const
{
    if (stoppedActionRefuses(operation, path.isEmpty() ? m_root : path))
        return false;
    // A device swapped at the drive after its client's check gets nothing: neither the rest of a copy nor the
    // announcement of it.
    if (m_checked)
        return heldRootAtPath();
    const QString claimed = claimedDriveOf(m_root);
    if (!claimed.isEmpty() && (t_drivePathInUse.isEmpty() || !isBelow(m_root, t_drivePathInUse)))
        return refuseBypass(QLatin1String(operation) + QLatin1String(" on ") + m_root);
    // A volume of a folder that holds a drive reaches the drive by a path below its root.
    if (path.isEmpty())
        return true;
    return mayChangeByPath(QDir::isAbsolutePath(path) ? path : m_root + QLatin1Char('/') + path, operation, holdsBelow);
}
