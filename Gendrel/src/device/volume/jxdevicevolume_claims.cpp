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
#include "system/jxoperatingsystem.h"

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

// The drive whose checked volume the current thread uses by path (PathUse), that volume, whether a step of the use
// is open (confirmed), and whether a step found another device at the path.
thread_local QString t_drivePathInUse;
thread_local const JXDeviceVolume* t_checkedInUse = nullptr;
thread_local bool t_stepOpen = false;
thread_local bool t_useFailed = false;
// The client of the action this thread runs refused its own device (refuseChangesOfAction).
thread_local bool t_actionRefusedItsDevice = false;
// The action this thread runs changed its device: a change let through a checked volume (its drive or a volume
// beside it) or by path within the use of one, or a step of a library's work by path, which may write what it likes
// and flushes nothing. Until then another mount at the drive may be taken up; after it, what the action changed may
// have left with the old mount (actionChangedItsDevice).
thread_local bool t_actionChangedItsDevice = false;
// The drives that the action this thread runs listed beside its device (noteBesideDrive). Its own, not the
// client's: another device's client may list the same drives, which are not its to keep from their own.
thread_local QStringList t_besideDrives;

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

// The drive listed beside the device of this thread's action that path is on, or holds with holdsBelow; empty when
// none.
QString besideDriveOf(const QString& path, bool holdsBelow = false)
{
    for (const QString& drive : qAsConst(t_besideDrives)) {
        if (isBelow(path, drive) || (holdsBelow && isBelow(drive, path)))
            return drive;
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
           disk == other.disk && mounted == other.mounted && tableMount == other.tableMount &&
           tableDevice == other.tableDevice && uuid == other.uuid;
}

bool JXDeviceVolume::Identity::hasUniqueMount() const
{
    return (mountKind & STATX_MNT_ID_UNIQUE) != 0;
}

QString JXDeviceVolume::Identity::key() const
{
    const QString entry = mounted ? QStringLiteral("mount %1 %2:%3 disk %4")
                                        .arg(tableMount)
                                        .arg(tableDevice >> 32)
                                        .arg(tableDevice & 0xffffffffU)
                                        .arg(disk)
                                  : QStringLiteral("no mount");
    return entry + QStringLiteral(" root %1 %2 %3:%4").arg(device).arg(inode).arg(mountKind).arg(mount);
}

namespace {

// Whether the root open as rootFd is on the mount the table names in identity: the kernel gives a mount again the
// numbers it freed, so two readings of the table that agree may frame an open made in the gap of a remount (the
// computer's bare folder) or through a mount that covered the folder for a moment. The table's own number of the
// root's mount tells it (not the one never given again, which the table does not show); it is held by the kernel,
// not asked of the file system. A simulated system's table names no mount of the kernel's; a kernel before 5.8 does
// not tell the number: both are taken as they read.
bool rootOnNamedMount(int rootFd, const JXDeviceVolume::Identity& identity)
{
    if (!identity.mounted || JXOperatingSystem::instance()->isSimulated())
        return true;
    struct statx info = {};
    if (::statx(rootFd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &info) != 0 ||
        (info.stx_mask & STATX_MNT_ID) == 0)
        return true;
    return info.stx_mnt_id == identity.tableMount;
}

void takeRootNumbers(const struct statx& info, JXDeviceVolume::Identity& identity)
{
    identity.device = (quint64(info.stx_dev_major) << 32) | info.stx_dev_minor;
    identity.inode = info.stx_ino;
    identity.mountKind = info.stx_mask & (STATX_MNT_ID | STATX_MNT_ID_UNIQUE);
    identity.mount = identity.mountKind ? info.stx_mnt_id : 0;
}

} // namespace

bool JXDeviceVolume::Identity::of(int rootFd, Identity& identity)
{
    struct statx info;
    const auto told = [&]() -> qint64 { return rootStatus(rootFd, "", AT_EMPTY_PATH, info) ? 0 : -1; };
    if (rootFd < 0 || JXVolumeIo::request(rootFd, told) != 0)
        return false;
    takeRootNumbers(info, identity);
    identity.disk = 0;
    identity.uuid.clear();
    return true;
}

bool JXDeviceVolume::Identity::ofMountedRoot(const QString& mountPoint, Identity& identity)
{
    struct statx info;
    if (!rootStatus(AT_FDCWD, QFile::encodeName(mountPoint).constData(),
                    AT_STATX_DONT_SYNC | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, info))
        return false;
    takeRootNumbers(info, identity);
    return true;
}

void JXDeviceVolume::Identity::noteEntry(const JXMountEntry& entry, Identity& identity)
{
    identity.mounted = true;
    identity.tableMount = entry.mountId;
    identity.tableDevice = (quint64(entry.major) << 32) | entry.minor;
    // None for a mount of no disk, or one whose disk has just left: a volume noted on a disk differs from it.
    identity.disk = 0;
    JXBlockDevice device;
    if (entry.major != 0 && JXOperatingSystem::instance()->blockDevice(entry.major, entry.minor, device))
        identity.disk = device.diskSequence;
}

bool JXDeviceVolume::Identity::noteMountAt(const QVector<JXMountEntry>& mounts, const QString& drive,
                                           Identity& identity)
{
    if (const JXMountEntry* mount = JXOperatingSystem::mountAt(mounts, drive)) {
        noteEntry(*mount, identity);
        return true;
    }
    // A folder of the computer, or a mount gone from the table.
    identity.mounted = false;
    identity.tableMount = 0;
    identity.tableDevice = 0;
    identity.disk = 0;
    return false;
}

bool JXDeviceVolume::Identity::ofMount(int rootFd, const QString& drive, Identity& identity)
{
    if (!of(rootFd, identity))
        return false;
    QVector<JXMountEntry> mounts;
    if (!JXOperatingSystem::instance()->mountedVolumes(mounts)) {
        JX_WARNING << "the disk of the volume at" << drive << "cannot be told: the mount table does not read";
        return false;
    }
    static_cast<void>(noteMountAt(mounts, drive, identity)); // nothing there is noted as such
    return true;
}

int JXDeviceVolume::Identity::openTold(const QString& drive, Identity& identity)
{
    // A desktop's remount takes a moment; a place that keeps changing longer than a few looks is not told now.
    const int kLooks = 4;
    identity = Identity();
    for (int look = 0; look < kLooks; ++look) {
        QVector<JXMountEntry> before;
        QVector<JXMountEntry> after;
        if (!JXOperatingSystem::instance()->mountedVolumes(before)) {
            JX_WARNING << "the volume at" << drive << "cannot be told: the mount table does not read";
            return -1;
        }
        const int root = JXVolumeIo::openFolder(drive, O_RDONLY);
        if (root < 0) {
            JX_WARNING << "the drive" << drive << "is not there:" << JXVolumeIo::errorText(errno);
            return -1;
        }
        Identity told;
        if (!of(root, told) || !JXOperatingSystem::instance()->mountedVolumes(after)) {
            JX_WARNING << "the volume at" << drive << "cannot be told";
            ::close(root);
            return -1;
        }
        Identity later = told;
        static_cast<void>(noteMountAt(before, drive, told)); // nothing mounted is noted as such
        static_cast<void>(noteMountAt(after, drive, later));
        // The root was opened while this one mount stood there, and is on it: the root is that mount's.
        if (told == later && rootOnNamedMount(root, told)) {
            identity = told;
            return root;
        }
        ::close(root);
        JX_DEBUG << "the mount at" << drive << "changed while it was told; it is told again";
    }
    JX_WARNING << "the mount at" << drive << "keeps changing; the volume there is not told now";
    return -1;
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

JXDeviceVolume::JXDeviceVolume(const QString& root, OwnDeviceCheck ownDeviceStands, ClientKey)
    : m_root(QDir::cleanPath(QFileInfo(root).absoluteFilePath()))
    , m_checked(true)
    , m_ownDeviceStands(std::move(ownDeviceStands))
{
    // Held from now on: whatever is put at the path later is not what this volume reaches.
    m_heldRoot = std::make_shared<Fd>(JXVolumeIo::openFolder(m_root, O_RDONLY));
    m_rootFd = m_heldRoot->get();
    struct stat info = {};
    if (JXVolumeIo::statusOf(m_rootFd, info))
        m_device = qint64(info.st_dev);
    else
        JX_WARNING << "the volume" << m_root << "beside the device is not there";
}

const void* JXDeviceVolume::Pin::currentThread()
{
    return QThread::currentThread();
}

void JXDeviceVolume::pinTo(std::shared_ptr<const Pin> pin, quint64 moves, ClientKey)
{
    m_pin = std::move(pin);
    m_pinMoves = moves;
}

bool JXDeviceVolume::takeRootOf(const JXDeviceVolume& newer, ClientKey)
{
    // A copy read back is held in a folder of the old mount: it is placed or given up there, never elsewhere. The
    // take-up that moved the pin comes only before the action's first change, so no copy is there yet.
    if (!m_readBackCopies.isEmpty() || !newer.m_checked) {
        JX_CRITICAL << "the volume" << m_root << "holds copies of the mount it was told at; it does not follow its"
                    << "device to" << newer.m_root;
        return false;
    }
    m_root = newer.m_root;
    m_heldRoot = newer.m_heldRoot;
    m_rootFd = newer.m_rootFd;
    m_device = newer.m_device;
    m_pin = newer.m_pin;
    m_pinMoves = newer.m_pinMoves;
    return true;
}

bool JXDeviceVolume::atItsPin() const
{
    if (!behindItsPin())
        return true;
    // Read each time: a test that plants a kept copy turns it off to see the refusal.
    if (m_pin->movedOnThisThread() && qEnvironmentVariableIsSet("JX_DEVICE_DRIVE_FATAL"))
        qFatal("%s: a volume held from before its client took its device up at a new mount is reached",
               qUtf8Printable(m_root));
    JX_WARNING << "the volume" << m_root << "was told before its client took the device up at a new mount; it is"
               << "not reached";
    errno = ENODEV;
    return false;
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
    const int root = Identity::openTold(drive, identity);
    if (root < 0)
        return nullptr;
    std::unique_ptr<JXDeviceVolume> volume(new JXDeviceVolume(drive, root, key));
    ::close(root); // the volume holds its own
    return volume;
}

bool JXDeviceVolume::heldRootAtPath() const
{
    if (!m_checked || !m_heldRoot || !m_heldRoot->isOpen() || !atItsPin())
        return false;
    // A volume beside the device is the device's only while the device stands at its drive.
    if (m_ownDeviceStands && !m_ownDeviceStands()) {
        JX_WARNING << "the device beside which" << m_root << "was found is not at its drive; the volume is not reached";
        errno = ENODEV;
        return false;
    }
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

JXDeviceVolume::PathUse::PathUse(const JXDeviceVolume& checked)
    : m_previous(t_drivePathInUse)
    , m_previousChecked(t_checkedInUse)
    , m_previousStep(t_stepOpen)
    , m_previousFailed(t_useFailed)
{
    if (!checked.m_checked) {
        JX_CRITICAL << "the drive" << checked.m_root << "is used by path without its client's check";
        return;
    }
    if (!checked.heldRootAtPath())
        return;
    t_drivePathInUse = checked.m_root;
    t_checkedInUse = &checked;
    t_stepOpen = false;
    t_useFailed = false;
    m_checked = &checked;
    m_used = true;
}

JXDeviceVolume::PathUse::~PathUse()
{
    if (!m_used)
        return;
    // A use within another one of the same drive failed the outer one too.
    const bool failed = t_useFailed;
    t_drivePathInUse = m_previous;
    t_checkedInUse = m_previousChecked;
    t_stepOpen = m_previousStep;
    t_useFailed = m_previousFailed || (failed && m_previous == m_checked->m_root);
}

bool JXDeviceVolume::PathUse::reachedOnlyItsDevice() const
{
    return m_used && !t_useFailed && m_checked->heldRootAtPath();
}

JXDeviceVolume::PathUse::Step::Step(const PathUse& use) : m_previous(t_stepOpen)
{
    if (!use.m_used || t_checkedInUse != use.m_checked) {
        JX_CRITICAL << "a step by path outside its use";
        return;
    }
    if (!use.m_checked->heldRootAtPath()) {
        t_useFailed = true;
        return;
    }
    t_stepOpen = true;
    t_actionChangedItsDevice = true;
    m_open = true;
}

JXDeviceVolume::PathUse::Step::~Step()
{
    t_stepOpen = m_previous;
}

bool JXDeviceVolume::mayWorkByPath(const QString& path, const char* operation)
{
    const QString clean = cleanOf(path);
    if (clean.isEmpty() || claimedDriveOf(clean).isEmpty())
        return true;
    if (t_stepOpen && !t_drivePathInUse.isEmpty() && isBelow(clean, t_drivePathInUse))
        return true;
    return refuseBypass(QLatin1String(operation) + QLatin1String(" by path on ") + clean +
                        QLatin1String(" outside a confirmed step"));
}

bool JXDeviceVolume::madeWithinUse() const
{
    return !m_checked && m_rootFd < 0 && !t_drivePathInUse.isEmpty() && isBelow(m_root, t_drivePathInUse);
}

int JXDeviceVolume::openRootWithinUse() const
{
    if (!t_stepOpen) {
        refuseBypass(QStringLiteral("work by path on ") + m_root + QStringLiteral(" outside a confirmed step"));
        return -1;
    }
    const JXDeviceVolume* checked = t_checkedInUse;
    if (!checked || !checked->heldRootAtPath()) {
        t_useFailed = true;
        errno = ENODEV;
        return -1;
    }
    // Through the root held, one name at a time: whatever the path names meanwhile, this reaches the device checked.
    const QString below = m_root.mid(checked->m_root.size());
    int fd = int(JXVolumeIo::request(checked->m_rootFd, [checked]() -> qint64 {
        return ::fcntl(checked->m_rootFd, F_DUPFD_CLOEXEC, 0);
    }));
    for (const QString& name : below.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (fd < 0)
            break;
        const int next = JXVolumeIo::retryOpenAt(fd, QFile::encodeName(name).constData(),
                                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        const int error = errno;
        ::close(fd);
        errno = error;
        fd = next;
    }
    return fd;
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
// pulled device leaves, its own copies beside their places, and nothing it was about to place or announce. One that
// met another device at its own drive changes nothing more anywhere: a volume beside that drive is no more known to
// be its device's than the drive is, and the user, told to connect the device again, is not to find part of it done.
bool endedActionRefuses(const char* operation, const QString& path)
{
    if (t_actionRefusedItsDevice) {
        JX_WARNING << "the action met another device at its drive:" << operation << "on" << path << "is not done";
        errno = ENODEV;
        return true;
    }
    if (!QThread::currentThread()->isInterruptionRequested())
        return false;
    JX_WARNING << "the action was asked to end:" << operation << "on" << path << "is not done";
    errno = ECANCELED;
    return true;
}

} // namespace

void JXDeviceVolume::refuseChangesOfAction(ClientKey)
{
    t_actionRefusedItsDevice = true;
}

void JXDeviceVolume::beginAction(ClientKey)
{
    t_actionRefusedItsDevice = false;
    t_actionChangedItsDevice = false;
    t_besideDrives.clear();
}

bool JXDeviceVolume::actionChangedItsDevice(ClientKey)
{
    return t_actionChangedItsDevice;
}

bool JXDeviceVolume::claimDriveAnew(const void* owner, const QString& drive, ClientKey key)
{
    // The client asks actionChangedItsDevice first; a take-up that did not is a path around that rule.
    if (t_actionChangedItsDevice) {
        if (qEnvironmentVariableIsSet("JX_DEVICE_DRIVE_FATAL"))
            qFatal("%s: a new mount taken up after the action changed the device", qUtf8Printable(drive));
        JX_CRITICAL << drive << ": a new mount taken up after the action changed the device; refused";
        return false;
    }
    claimDrive(owner, drive, key);
    return true;
}

void JXDeviceVolume::noteBesideDrive(const QString& drive, ClientKey)
{
    const QString clean = cleanOf(drive);
    if (!clean.isEmpty() && !t_besideDrives.contains(clean))
        t_besideDrives.append(clean);
}

bool JXDeviceVolume::mayChangeByPath(const QString& path, const char* operation, bool holdsBelow)
{
    if (endedActionRefuses(operation, path))
        return false;
    const QString clean = cleanOf(path);
    if (clean.isEmpty())
        return true;
    if (!besideDriveOf(clean, holdsBelow).isEmpty())
        return refuseBypass(QLatin1String(operation) + QLatin1String(" on ") + clean + QLatin1String(" beside the device"));
    bool touched = false;
    {
        QMutexLocker lock(&claims().mutex);
        for (auto it = claims().drives.cbegin(); it != claims().drives.cend() && !touched; ++it)
            touched = isBelow(clean, it.value()) || (holdsBelow && isBelow(it.value(), clean));
    }
    if (!touched)
        return true;
    if (!t_drivePathInUse.isEmpty() && isBelow(clean, t_drivePathInUse)) {
        // Asked at each change by path within a use: the device checked is the one the path names now.
        if (t_checkedInUse && !t_checkedInUse->heldRootAtPath()) {
            t_useFailed = true;
            errno = ENODEV;
            return false;
        }
        t_actionChangedItsDevice = true;
        return true;
    }
    return refuseBypass(QLatin1String(operation) + QLatin1String(" on ") + clean);
}

bool JXDeviceVolume::mayChange(const char* operation, const QString& path, bool holdsBelow) const
{
    if (endedActionRefuses(operation, path.isEmpty() ? m_root : path))
        return false;
    // A device swapped at the drive after its client's check gets nothing: neither the rest of a copy nor the
    // announcement of it.
    if (m_checked) {
        if (!heldRootAtPath())
            return false;
        t_actionChangedItsDevice = true;
        return true;
    }
    const QString claimed = claimedDriveOf(m_root);
    if (!claimed.isEmpty() && (t_drivePathInUse.isEmpty() || !isBelow(m_root, t_drivePathInUse)))
        return refuseBypass(QLatin1String(operation) + QLatin1String(" on ") + m_root);
    if (!besideDriveOf(m_root).isEmpty())
        return refuseBypass(QLatin1String(operation) + QLatin1String(" on ") + m_root + QLatin1String(" beside the device"));
    // A volume of a folder that holds a drive reaches the drive by a path below its root.
    if (path.isEmpty())
        return true;
    return mayChangeByPath(QDir::isAbsolutePath(path) ? path : m_root + QLatin1Char('/') + path, operation, holdsBelow);
}
