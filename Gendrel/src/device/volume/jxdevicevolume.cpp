/*
 * Gives access to a mounted device volume through file descriptors, with names compared the way
 * FAT compares them (ASCII letters folded, trailing dots and spaces dropped). Every system call
 * that asks the device something goes through request(), which refuses on the window thread, stops
 * a thread let go by the program's end, and can be routed through a hook set with setRequestCall.
 * JXDeviceVolume turns a path into name parts below its root (names), opens each folder below the
 * root without following links (openFolder), and hands back a Place: the opened folder plus the
 * last name, against which reads, stats and listings are made. The root's device id is recorded at
 * construction, and openRoot refuses with ENODEV when a later open lands on another device.
 */
#include "device/volume/jxdevicevolume.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "jxclock.h"
#include "device/volume/jxdevicevolume_p.h"
#include "jxlog.h"
#include "jxprogramend.h"
#include "device/volume/jxquoted.h"

namespace {
// Null until setWindowThread is called, and onWindowThread is false while it stays null, so no
// request is refused.
std::atomic<QThread*> s_windowThread{nullptr};
} // namespace

void JXDeviceVolume::setWindowThread(QThread* thread)
{
    s_windowThread.store(thread);
}

bool JXDeviceVolume::onWindowThread()
{
    const QThread* window = s_windowThread.load();
    // False before a window thread is set or after it is set to null.
    return window && QThread::currentThread() == window;
}

namespace JXVolumeIo {

namespace {
// Null means each request runs its call directly.
std::atomic<RequestCall> s_requestCall{nullptr};

bool refusedOnWindowThread()
{
    if (!JXDeviceVolume::onWindowThread())
        return false;
    // With this variable set, qFatal aborts the program instead of refusing quietly.
    if (qEnvironmentVariableIsSet("JX_WINDOW_THREAD_FATAL"))
        qFatal("a device was asked for a file on the window thread");
    JX_CRITICAL << "a device was asked for a file on the window thread; refused, as it could wait there for"
                << "seconds";
    // Set after the log so the caller reads it together with the -1.
    errno = EDEADLK;
    return true;
}
} // namespace

qint64 request(int fd, const Request& call)
{
    if (refusedOnWindowThread())
        return -1;
    // A thread let go by the program's end asks the device nothing more, nor goes on with what it answers.
    JXProgramEnd::stopIfLetGo();
    // The hook is read once per request; it gets the descriptor and the call and decides how the
    // call runs, and what it returns is the request's result.
    const RequestCall hook = s_requestCall.load();
    const qint64 result = hook ? hook(fd, call) : call();
    JXProgramEnd::stopIfLetGo();
    return result;
}

void setRequestCall(RequestCall call)
{
    s_requestCall.store(call);
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[nodiscard]] int retryOpenAt(int folder, const char* name, int flags, mode_t mode)
{
    // Each open gets O_CLOEXEC, and one broken off by a signal (EINTR) is tried again.
    return int(request(folder, [&]() -> qint64 {
        int fd;
        do {
            fd = ::openat(folder, name, flags | O_CLOEXEC, mode);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }));
}

int openFolder(const QString& path, int flags)
{
    if (refusedOnWindowThread())
        return -1;
    // The O_PATH handle only names the folder; O_NOFOLLOW from flags applies to path's last part
    // here and is dropped from the reopen, where "." is never a link. The real open with the
    // caller's flags goes through the gate as an open of "." below it.
    const int place = ::open(QFile::encodeName(path).constData(),
                             O_PATH | O_CLOEXEC | O_DIRECTORY | (flags & O_NOFOLLOW));
    if (place < 0)
        return -1;
    const int folder = retryOpenAt(place, ".", (flags & ~O_NOFOLLOW) | O_DIRECTORY);
    // Kept across close so the caller sees the open's error.
    const int error = errno;
    ::close(place);
    errno = error;
    return folder;
}

bool statusOf(int fd, struct stat& info)
{
    // Zeroed first so a failure leaves no stale fields; a negative descriptor fails without asking
    // the device.
    info = {};
    return fd >= 0 && request(fd, [&]() -> qint64 { return ::fstat(fd, &info); }) == 0;
}

int statAt(int folder, const char* name, struct stat& info, int flags)
{
    return int(request(folder, [&]() -> qint64 { return ::fstatat(folder, name, &info, flags); }));
}

int renameAt(int fromFolder, const char* from, int toFolder, const char* to)
{
    return int(request(fromFolder, [&]() -> qint64 { return ::renameat(fromFolder, from, toFolder, to); }));
}

int unlinkAt(int folder, const char* name, int flags)
{
    return int(request(folder, [&]() -> qint64 { return ::unlinkat(folder, name, flags); }));
}

int makeFolderAt(int folder, const char* name, mode_t mode)
{
    return int(request(folder, [&]() -> qint64 { return ::mkdirat(folder, name, mode); }));
}

int volumeStatus(int fd, struct statvfs& info)
{
    return int(request(fd, [&]() -> qint64 { return ::fstatvfs(fd, &info); }));
}

// Two by design: the data-model library keeps the same loop for its device folders (ghdevicefolders.cpp), which
// cannot reach this gate (it links nothing of this library); here the read is a request of its device.
[[nodiscard]] qint64 readAt(int fd, char* buffer, qint64 size, qint64 offset)
{
    return request(fd, [&]() -> qint64 {
        qint64 done = 0;
        // Short reads go on from where they stopped and EINTR is retried; a zero count is the end
        // of the file and ends the loop with fewer bytes. Example: 100 bytes asked, 60 left from
        // offset: 60 is returned.
        while (done < size) {
            const ssize_t count = ::pread(fd, buffer + done, size_t(size - done), off_t(offset + done));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                return -1;
            if (count == 0)
                break;
            done += count;
        }
        return done;
    });
}

std::function<qint64(char*, qint64, qint64)> readerOf(int fd)
{
    // The descriptor is captured by value, so the caller has to keep it open as long as the reader
    // is used.
    return [fd](char* buffer, qint64 count, qint64 offset) { return readAt(fd, buffer, count, offset); };
}

bool writeAll(int fd, const char* data, qint64 size)
{
    return request(fd, [&]() -> qint64 {
               while (size > 0) {
                   const ssize_t count = ::write(fd, data, size_t(size));
                   if (count < 0 && errno == EINTR)
                       continue;
                   if (count <= 0) {
                       // A write that takes no bytes would loop forever; it is reported as EIO.
                       if (count == 0)
                           errno = EIO;
                       return -1;
                   }
                   data += count;
                   size -= count;
               }
               return 0;
           }) == 0;
}

namespace {
std::atomic<FlushCall> s_flushCall{nullptr};
} // namespace

int flush(int fd)
{
    // The flush hook is read inside the request at every call; without one, fsync is used.
    return int(request(fd, [fd]() -> qint64 {
        const FlushCall call = s_flushCall.load();
        return call ? call(fd) : ::fsync(fd);
    }));
}

void setFlushCall(FlushCall call)
{
    s_flushCall.store(call);
}

bool syncFolder(int folderFd)
{
    // fsync gives EINVAL for a descriptor that does not support synchronization; for a folder,
    // that counts as nothing to sync.
    return flush(folderFd) == 0 || errno == EINVAL;
}

QByteArray partNameOf(const QByteArray& name)
{
    // "os.bin" gives ".os.bin.part": a hidden name beside the file it stands for.
    return '.' + name + ".part";
}

// Declared ahead so listFolder can run it inside a request.
static bool listOpenFolder(int folderFd, QList<QByteArray>& names);

bool listFolder(int folderFd, QList<QByteArray>& names)
{
    return request(folderFd, [&]() -> qint64 { return listOpenFolder(folderFd, names) ? 0 : -1; }) == 0;
}

static bool listOpenFolder(int folderFd, QList<QByteArray>& names)
{
    // fdopendir takes over the descriptor and closedir closes it, so a duplicate is handed over
    // and folderFd stays open. The duplicate shares folderFd's position, hence the rewind to the
    // first entry.
    const int fd = ::dup(folderFd);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::rewinddir(dir);
    // readdir gives null both at the end and on an error; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    errno = error;
    // On an error, false is returned and names may already hold the entries read before it.
    return error == 0;
}

void removeWritten(int folderFd, const QByteArray& name, const struct stat& written, const QString& path)
{
    // The name is removed only while it still refers to the written file (same device and inode);
    // a file put there by someone else since is left alone. The folder is then synced so the
    // removal reaches the device.
    struct stat current = {};
    if (statAt(folderFd, name.constData(), current) != 0 ||
        current.st_dev != written.st_dev || current.st_ino != written.st_ino)
        return;
    if (unlinkAt(folderFd, name.constData(), 0) != 0 || !syncFolder(folderFd))
        JX_WARNING << "cannot remove the unfinished" << quoted(path) << ":" << errorText(errno);
}

[[nodiscard]] int openRegularIn(int folderFd, const QByteArray& name, struct stat& info)
{
    // O_NOFOLLOW makes a link fail instead of being read through, and O_NONBLOCK keeps the open of
    // a FIFO from waiting for a writer. Anything that is not a regular file is then closed and
    // reported as EINVAL.
    const int fd = retryOpenAt(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

} // namespace JXVolumeIo

using namespace JXVolumeIo;

namespace {

JXDeviceVolume::Kind kindOfMode(mode_t mode)
{
    if (S_ISLNK(mode))
        return JXDeviceVolume::Kind::Link;
    if (S_ISDIR(mode))
        return JXDeviceVolume::Kind::Folder;
    if (S_ISREG(mode))
        return JXDeviceVolume::Kind::File;
    // Devices, FIFOs and sockets are all Other.
    return JXDeviceVolume::Kind::Other;
}

char16_t foldAscii(QChar c)
{
    const char16_t unit = c.unicode();
    // Only A to Z fold; "É" and "é" stay different.
    return unit >= u'A' && unit <= u'Z' ? char16_t(unit - u'A' + u'a') : unit;
}

// "OS.BIN" and "os.bin" match; "os.bin." and "os.bin" do not, since the lengths differ (nameKey
// drops the dots).
bool sameFatName(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (foldAscii(a.at(i)) != foldAscii(b.at(i)))
            return false;
    }
    return true;
}

} // namespace

// The root's device id is recorded once, here; openRoot compares every later open of the root
// against it, so a different volume mounted at the same path is refused. An empty root records
// nothing.
JXDeviceVolume::JXDeviceVolume(const QString& root) : m_root(QDir::cleanPath(QFileInfo(root).absoluteFilePath()))
{
    struct stat info = {};
    if (root.isEmpty())
        return;
    const int folder = JXVolumeIo::openFolder(m_root, O_RDONLY);
    if (folder >= 0 && JXVolumeIo::statusOf(folder, info))
        m_device = qint64(info.st_dev);
    if (folder >= 0)
        ::close(folder);
}

JXDeviceVolume::JXDeviceVolume(const QString& root, int rootFd)
    : m_root(QDir::cleanPath(QFileInfo(root).absoluteFilePath()))
    , m_rootFd(rootFd)
{
    struct stat info = {};
    // The device id comes from the given descriptor instead of from an open of the path.
    if (JXVolumeIo::statusOf(rootFd, info))
        m_device = qint64(info.st_dev);
}

void JXDeviceVolume::setReadBack(qint64 limitMs, qint64 retryMs)
{
    // Negative values are taken as 0.
    m_readBackLimitMs = qMax<qint64>(0, limitMs);
    m_readBackRetryMs = qMax<qint64>(0, retryMs);
}

QString JXDeviceVolume::partPathOf(const QString& path)
{
    const QFileInfo info(path);
    // "/media/x/a/os.bin" gives "/media/x/a/.os.bin.part", the same shape as partNameOf.
    return info.path() + QLatin1String("/.") + info.fileName() + QLatin1String(".part");
}

bool JXDeviceVolume::names(const QString& path, QStringList& parts) const
{
    // An absolute path must be the root or below it; a relative path is taken as below the root.
    // Example: root "/media/dev", path "/media/dev/a/./b" gives parts [a, b].
    QString relative = path;
    if (QDir::isAbsolutePath(path)) {
        const QString clean = QDir::cleanPath(path);
        // The slash keeps "/media/dev2/x" from being taken for a path below "/media/dev".
        const QString prefix = m_root.endsWith(QLatin1Char('/')) ? m_root : m_root + QLatin1Char('/');
        if (clean == m_root) {
            relative.clear();
        } else if (clean.startsWith(prefix)) {
            relative = clean.mid(prefix.size());
        } else {
            JX_CRITICAL << quoted(path) << "is not on the volume" << quoted(m_root);
            errno = EINVAL;
            return false;
        }
    }
    parts.clear();
    // A relative path is not cleaned, so ".." is checked here; empty parts from "//" are skipped.
    for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("..")) {
            JX_CRITICAL << "refusing" << quoted(path) << ": it climbs out of its folder";
            errno = EINVAL;
            return false;
        }
        // The system sees the name only up to a zero character, and a name the file-name encoding cannot hold comes
        // out as another one: either could name ".." or a file other than the one checked here.
        if (part.contains(QChar(0)) || QFile::decodeName(QFile::encodeName(part)) != part) {
            JX_CRITICAL << "refusing" << quoted(path) << ": it holds a name the file system cannot take as it is";
            // Set after the log, which may leave any value: a caller reads "missing" from ENOENT.
            errno = EINVAL;
            return false;
        }
        if (part != QLatin1String("."))
            parts.append(part);
    }
    return true;
}

QString JXDeviceVolume::pathOf(const QStringList& parts) const
{
    // No parts gives the root itself.
    return parts.isEmpty() ? m_root : m_root + QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

int JXDeviceVolume::openRoot() const
{
    // A client's volume that it could not check has no root.
    if (m_checked && (m_rootFd < 0 || !atItsPin())) {
        errno = ENODEV;
        return -1;
    }
    // Every operation starts here, so a held root is taken through the gate too: on the window thread nothing that
    // follows asks the device for a name below it. A volume a library made from the drive's path within a checked
    // use reaches that use's root, confirmed at this step.
    const int fd = madeWithinUse() ? openRootWithinUse()
                 : m_rootFd >= 0
                       ? int(request(m_rootFd, [this]() -> qint64 { return ::fcntl(m_rootFd, F_DUPFD_CLOEXEC, 0); }))
                       : retryOpenAt(AT_FDCWD, QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return -1;
    // However it was opened, the root must still be on the recorded device; otherwise it counts as
    // gone, with ENODEV.
    struct stat info = {};
    if (m_device >= 0 && (::fstat(fd, &info) != 0 || qint64(info.st_dev) != m_device)) {
        ::close(fd);
        errno = ENODEV;
        return -1;
    }
    return fd;
}

bool JXDeviceVolume::isPresent() const
{
    // Opens the root only to see whether it can be reached, with its device check included.
    Fd root(openRoot());
    return root.isOpen();
}

qint64 JXDeviceVolume::capacity() const
{
    Fd root(openRoot());
    struct statvfs info = {};
    if (!root.isOpen() || volumeStatus(root.get(), info) != 0)
        return 0;
    // Total size as blocks times fragment size; 0 when the root or its status cannot be read.
    return qint64(info.f_blocks) * qint64(info.f_frsize);
}

qint64 JXDeviceVolume::spaceFor(qint64 size) const
{
    if (size <= 0)
        return 0; // FAT gives an empty file no cluster
    Fd root(openRoot());
    struct statvfs volume = {};
    struct stat folder = {};
    if (!root.isOpen() || volumeStatus(root.get(), volume) != 0 || ::fstat(root.get(), &folder) != 0) {
        JX_WARNING << "cannot measure the volume" << quoted(m_root) << ":"
                   << (errno == ENODEV ? QStringLiteral("it is gone") : errorText(errno));
        return -1;
    }
    // The kernel's FAT counts in clusters; a FUSE one counts in 1 KiB and gives the cluster as the I/O block.
    const qint64 unit = std::max<qint64>({qint64(volume.f_frsize), qint64(folder.st_blksize), 1});
    // Rounds up to whole units: 5000 bytes with a 4096-byte unit gives (5000+4095)/4096*4096 =
    // 8192; 4096 bytes stay 4096.
    return (size + unit - 1) / unit * unit;
}

qint64 JXDeviceVolume::freeSpace() const
{
    Fd root(openRoot());
    struct statvfs info = {};
    if (!root.isOpen() || volumeStatus(root.get(), info) != 0)
        return -1;
    // Space free to an unprivileged writer; -1 when it cannot be measured.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

bool JXDeviceVolume::fitsInPlaceOf(const QStringList& sources, const QStringList& olds) const
{
    // Sources are local files; each old file on the volume that is a regular file adds its space
    // to the free room, as it goes when replaced. Example with a 4096-byte unit: sources of 5000
    // and 100 bytes need 8192+4096 = 12288; 4096 free plus an old 9000-byte file (12288) gives
    // 16384, which fits.
    qint64 needed = 0;
    for (const QString& source : sources) {
        const QFileInfo info(source);
        // A folder counts as one unit; a source that does not exist has size 0 and needs nothing.
        const qint64 space = spaceFor(info.isDir() ? 1 : info.size());
        if (space < 0)
            return false;
        needed += space;
    }
    qint64 room = freeSpace();
    if (room < 0) {
        JX_CRITICAL << "cannot measure the free space of" << quoted(m_root);
        return false;
    }
    for (const QString& old : olds) {
        Place where;
        struct stat info = {};
        // An old file that is missing or no regular file adds no room.
        if (place(old, where, false, true) &&
            statAt(where.folder(), where.name.constData(), info) == 0 && S_ISREG(info.st_mode))
            room += std::max<qint64>(0, spaceFor(qint64(info.st_size)));
    }
    if (needed > room) {
        JX_CRITICAL << "no room on" << quoted(m_root) << ":" << needed << "bytes needed," << room
                    << "free once the old files are gone";
        return false;
    }
    return true;
}

bool JXDeviceVolume::sameName(const QString& onVolume, const QString& ours)
{
    return sameFatName(onVolume, ours);
}

QString JXDeviceVolume::nameKey(const QString& name)
{
    // FAT drops the dots and spaces that end a name ("os.bin." is "os.bin"), in every part of a path.
    QStringList parts = name.split(QLatin1Char('/'));
    for (QString& part : parts) {
        int end = part.size();
        while (end > 0 && (part.at(end - 1) == QLatin1Char('.') || part.at(end - 1) == QLatin1Char(' ')))
            --end;
        // "." and ".." are no names to shorten.
        if (end > 0)
            part.truncate(end);
        for (QChar& c : part)
            c = QChar(foldAscii(c));
    }
    return parts.join(QLatin1Char('/'));
}

bool JXDeviceVolume::nameStartsWith(const QString& onVolume, const QString& prefix)
{
    // "OS.BIN.bak" starts with "os.bin"; lengths are compared first, so a shorter name never
    // matches.
    return onVolume.size() >= prefix.size() && sameFatName(QStringView(onVolume).left(prefix.size()), prefix);
}

bool JXDeviceVolume::nameEndsWith(const QString& onVolume, const QString& suffix)
{
    return onVolume.size() >= suffix.size() && sameFatName(QStringView(onVolume).right(suffix.size()), suffix);
}

// Each folder of parts in turn, below the one before, never through a link; -1, logged, when one is missing, is a
// link or is no folder.
int JXDeviceVolume::openFolder(const QStringList& parts, bool create, const QString& path, bool quiet) const
{
    Fd folder(openRoot());
    if (!folder.isOpen()) {
        if (quiet)
            return -1;
        JX_CRITICAL << "cannot reach" << quoted(path) << ": the volume" << quoted(m_root)
                    << (errno == ENODEV ? QStringLiteral("is gone") : errorText(errno));
        return -1;
    }
    for (const QString& part : parts) {
        const QByteArray name = QFile::encodeName(part);
        // An existing entry (EEXIST) is no error here; if it is no folder, the open below fails.
        if (create && makeFolderAt(folder.get(), name.constData(), 0755) != 0 && errno != EEXIST) {
            JX_CRITICAL << "cannot make the folder" << quoted(part) << "for" << quoted(path) << ":"
                        << errorText(errno);
            return -1;
        }
        // O_NOFOLLOW: a link in the path is never passed through.
        const int next = retryOpenAt(folder.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (next < 0) {
            const int error = errno;
            if (quiet) {
                errno = error;
                return -1;
            }
            struct stat info = {};
            // Stat only tells a link apart from other failures, for the log and for errno, which
            // becomes ELOOP for a link.
            const bool link = statAt(folder.get(), name.constData(), info) == 0 &&
                              S_ISLNK(info.st_mode);
            if (link)
                JX_CRITICAL << "not following" << quoted(part) << "for" << quoted(path) << ": it is a link";
            else
                JX_CRITICAL << "cannot open the folder" << quoted(part) << "for" << quoted(path) << ":"
                            << errorText(error);
            errno = link ? ELOOP : error;
            return -1;
        }
        folder.reset(next);
    }
    return folder.release();
}

bool JXDeviceVolume::place(const QString& path, Place& where, bool createFolders, bool quiet) const
{
    // Example: "a/b/os.bin" opens folder a/b below the root and leaves "os.bin" as the name; the
    // root itself is refused with EISDIR.
    QStringList parts;
    if (!names(path, parts))
        return false;
    if (parts.isEmpty()) {
        if (!quiet)
            JX_CRITICAL << "refusing" << quoted(path) << ": it is the volume itself";
        errno = EISDIR;
        return false;
    }
    where.name = QFile::encodeName(parts.takeLast());
    where.path = pathOf(parts) + QLatin1Char('/') + QFile::decodeName(where.name);
    where.held = std::make_shared<Fd>(openFolder(parts, createFolders, where.path, quiet));
    // False when a folder on the way could not be opened.
    return where.folder() >= 0;
}

JXDeviceVolume::Kind JXDeviceVolume::kindOf(const QString& path) const
{
    // A bad name, an unreachable folder and a failed stat all read as Missing; the root is a
    // Folder while it can be reached.
    QStringList parts;
    if (!names(path, parts))
        return Kind::Missing;
    if (parts.isEmpty())
        return isPresent() ? Kind::Folder : Kind::Missing;
    Place where;
    struct stat info = {};
    if (!place(path, where, false, true) ||
        statAt(where.folder(), where.name.constData(), info) != 0)
        return Kind::Missing;
    return kindOfMode(info.st_mode);
}

bool JXDeviceVolume::entryNames(const QString& folder, QStringList& result) const
{
    result.clear();
    QStringList parts;
    if (!names(folder, parts))
        return false;
    Fd fd(openFolder(parts, false, folder, true));
    if (!fd.isOpen()) {
        const int error = errno;
        // A folder that does not exist is listed as empty and counts as success; a link or
        // non-folder is an error.
        if (error == ENOENT)
            return true;
        JX_CRITICAL << "cannot list" << quoted(folder) << ":"
                    << (error == ELOOP || error == ENOTDIR ? QStringLiteral("it is a link or no folder")
                                                           : errorText(error));
        return false;
    }
    QList<QByteArray> entries;
    if (!listFolder(fd.get(), entries)) {
        JX_CRITICAL << "cannot list" << quoted(folder) << ":" << errorText(errno);
        return false;
    }
    for (const QByteArray& name : qAsConst(entries))
        result.append(QFile::decodeName(name));
    return true;
}

bool JXDeviceVolume::readFile(const QString& path, qint64 limit, QByteArray& bytes) const
{
    Place where;
    if (!place(path, where))
        return false;
    struct stat info = {};
    Fd file(openRegularIn(where.folder(), where.name, info));
    if (!file.isOpen()) {
        JX_WARNING << "cannot read" << quoted(where.path) << ":" << errorText(errno);
        return false;
    }
    if (qint64(info.st_size) > limit) {
        JX_WARNING << "not read:" << quoted(where.path) << "is larger than" << limit << "bytes";
        return false;
    }
    // One byte more than the size found, so a file that grew past limit is caught: with limit 100
    // and st_size 100, a grown file reads 101 bytes and is refused.
    QByteArray data(int(info.st_size) + 1, Qt::Uninitialized);
    const qint64 count = readAt(file.get(), data.data(), data.size(), 0);
    if (count < 0 || count > limit) {
        JX_WARNING << "not read:" << quoted(where.path)
                   << (count < 0 ? errorText(errno) : QStringLiteral("grew while it was read"));
        return false;
    }
    data.truncate(int(count));
    bytes = data;
    return true;
}

bool JXDeviceVolume::readStart(const QString& path, qint64 count, QByteArray& bytes) const
{
    return readPart(path, count, false, bytes);
}

bool JXDeviceVolume::readEnd(const QString& path, qint64 count, QByteArray& bytes) const
{
    return readPart(path, count, true, bytes);
}

bool JXDeviceVolume::readPart(const QString& path, qint64 count, bool atEnd, QByteArray& bytes) const
{
    Place where;
    struct stat info = {};
    // Quiet: failures here are not logged.
    if (!place(path, where, false, true))
        return false;
    Fd file(openRegularIn(where.folder(), where.name, info));
    if (!file.isOpen())
        return false;
    const qint64 size = qint64(info.st_size);
    // From the start, wanted is count (negative counts are 0) and a shorter file gives fewer
    // bytes. From the end, it is at most the size and must be read whole. Example: a 1000-byte
    // file, readEnd 64 reads from offset 936; readEnd 2000 reads all 1000 from 0.
    const qint64 wanted = qBound<qint64>(0, count, atEnd ? size : count);
    QByteArray data(int(wanted), Qt::Uninitialized);
    const qint64 got = readAt(file.get(), data.data(), data.size(), atEnd ? size - wanted : 0);
    if (got < 0 || (atEnd && got != wanted))
        return false;
    data.truncate(int(got));
    bytes = data;
    return true;
}

bool JXDeviceVolume::isAnnouncement(const QString& name)
{
    // FAT drops a name's trailing dots and spaces: "update.ini." lands as "update.ini".
    qsizetype end = name.size();
    while (end > 0 && (name.at(end - 1) == QLatin1Char('.') || name.at(end - 1) == QLatin1Char(' ')))
        --end;
    // "UPDATE.INI" and "update.ini. " match; "update.ini.bak" does not.
    return sameFatName(QStringView(name).left(end), QStringView(u"update.ini"));
}

bool JXDeviceVolume::isCopyName(const QString& name)
{
    const QString key = nameKey(name);
    // More than 6 characters, so something is left between the dot and ".part": ".x.part" is a
    // copy name, "..part" is not; case is folded, so ".OS.BIN.PART" counts too.
    return key.size() > 6 && key.startsWith(QLatin1Char('.')) && key.endsWith(QLatin1String(".part"));
}
