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
#include "device/volume/jxquoted.h"

namespace {
std::atomic<QThread*> s_windowThread{nullptr};
} // namespace

void JXDeviceVolume::setWindowThread(QThread* thread)
{
    s_windowThread.store(thread);
}

bool JXDeviceVolume::onWindowThread()
{
    const QThread* window = s_windowThread.load();
    return window && QThread::currentThread() == window;
}

namespace JXVolumeIo {

namespace {
std::atomic<RequestCall> s_requestCall{nullptr};
} // namespace

qint64 request(int fd, const Request& call)
{
    if (JXDeviceVolume::onWindowThread()) {
        if (qEnvironmentVariableIsSet("JX_WINDOW_THREAD_FATAL"))
            qFatal("a device was asked for a file on the window thread");
        JX_CRITICAL << "a device was asked for a file on the window thread; refused, as it could wait there for"
                    << "seconds";
        errno = EDEADLK;
        return -1;
    }
    const RequestCall hook = s_requestCall.load();
    return hook ? hook(fd, call) : call();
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
    return int(request(folder, [&]() -> qint64 {
        int fd;
        do {
            fd = ::openat(folder, name, flags | O_CLOEXEC, mode);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }));
}

[[nodiscard]] qint64 readAt(int fd, char* buffer, qint64 size, qint64 offset)
{
    return request(fd, [&]() -> qint64 {
        qint64 done = 0;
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
    return flush(folderFd) == 0 || errno == EINVAL;
}

QByteArray partNameOf(const QByteArray& name)
{
    return '.' + name + ".part";
}

static bool listOpenFolder(int folderFd, QList<QByteArray>& names);

bool listFolder(int folderFd, QList<QByteArray>& names)
{
    return request(folderFd, [&]() -> qint64 { return listOpenFolder(folderFd, names) ? 0 : -1; }) == 0;
}

static bool listOpenFolder(int folderFd, QList<QByteArray>& names)
{
    const int fd = ::dup(folderFd);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::rewinddir(dir);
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
    return error == 0;
}

void removeWritten(int folderFd, const QByteArray& name, const struct stat& written, const QString& path)
{
    struct stat current = {};
    if (::fstatat(folderFd, name.constData(), &current, AT_SYMLINK_NOFOLLOW) != 0 ||
        current.st_dev != written.st_dev || current.st_ino != written.st_ino)
        return;
    if (::unlinkat(folderFd, name.constData(), 0) != 0 || !syncFolder(folderFd))
        JX_WARNING << "cannot remove the unfinished" << quoted(path) << ":" << errorText(errno);
}

[[nodiscard]] int openRegularIn(int folderFd, const QByteArray& name, struct stat& info)
{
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

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

JXDeviceVolume::Kind kindOfMode(mode_t mode)
{
    if (S_ISLNK(mode))
        return JXDeviceVolume::Kind::Link;
    if (S_ISDIR(mode))
        return JXDeviceVolume::Kind::Folder;
    if (S_ISREG(mode))
        return JXDeviceVolume::Kind::File;
    return JXDeviceVolume::Kind::Other;
}

// Removes one name of a folder; a folder that does not let its owner write gets the owner's write and search
// permission, and nothing more, for a second try.
[[nodiscard]] bool unlinkIn(int folderFd, const QByteArray& name, int flags)
{
    if (::unlinkat(folderFd, name.constData(), flags) == 0 || errno == ENOENT)
        return true;
    if (errno != EACCES && errno != EPERM)
        return false;
    const int error = errno;
    struct stat folder = {};
    const mode_t wanted = S_IWUSR | S_IXUSR;
    if (::fstat(folderFd, &folder) != 0 || (folder.st_mode & wanted) == wanted ||
        ::fchmod(folderFd, (folder.st_mode & 07777) | wanted) != 0) {
        errno = error;
        return false;
    }
    return ::unlinkat(folderFd, name.constData(), flags) == 0 || errno == ENOENT;
}

char16_t foldAscii(QChar c)
{
    const char16_t unit = c.unicode();
    return unit >= u'A' && unit <= u'Z' ? char16_t(unit - u'A' + u'a') : unit;
}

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

JXDeviceVolume::JXDeviceVolume(const QString& root) : m_root(QDir::cleanPath(QFileInfo(root).absoluteFilePath()))
{
    struct stat info = {};
    if (!root.isEmpty() && ::stat(QFile::encodeName(m_root).constData(), &info) == 0)
        m_device = qint64(info.st_dev);
}

JXDeviceVolume::JXDeviceVolume(const QString& root, int rootFd)
    : m_root(QDir::cleanPath(QFileInfo(root).absoluteFilePath()))
    , m_rootFd(rootFd)
{
    struct stat info = {};
    if (rootFd >= 0 && ::fstat(rootFd, &info) == 0)
        m_device = qint64(info.st_dev);
}

void JXDeviceVolume::setReadBack(qint64 limitMs, qint64 retryMs)
{
    m_readBackLimitMs = qMax<qint64>(0, limitMs);
    m_readBackRetryMs = qMax<qint64>(0, retryMs);
}

QString JXDeviceVolume::partPathOf(const QString& path)
{
    const QFileInfo info(path);
    return info.path() + QLatin1String("/.") + info.fileName() + QLatin1String(".part");
}

bool JXDeviceVolume::names(const QString& path, QStringList& parts) const
{
    QString relative = path;
    if (QDir::isAbsolutePath(path)) {
        const QString clean = QDir::cleanPath(path);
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
    return parts.isEmpty() ? m_root : m_root + QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

int JXDeviceVolume::openRoot() const
{
    // A client's volume that it could not check has no root.
    if (m_checked && m_rootFd < 0) {
        errno = ENODEV;
        return -1;
    }
    const int fd = m_rootFd >= 0 ? ::fcntl(m_rootFd, F_DUPFD_CLOEXEC, 0)
                                 : retryOpenAt(AT_FDCWD, QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return -1;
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
    Fd root(openRoot());
    return root.isOpen();
}

qint64 JXDeviceVolume::capacity() const
{
    Fd root(openRoot());
    struct statvfs info = {};
    if (!root.isOpen() || ::fstatvfs(root.get(), &info) != 0)
        return 0;
    return qint64(info.f_blocks) * qint64(info.f_frsize);
}

qint64 JXDeviceVolume::spaceFor(qint64 size) const
{
    if (size <= 0)
        return 0; // FAT gives an empty file no cluster
    Fd root(openRoot());
    struct statvfs volume = {};
    struct stat folder = {};
    if (!root.isOpen() || ::fstatvfs(root.get(), &volume) != 0 || ::fstat(root.get(), &folder) != 0) {
        JX_WARNING << "cannot measure the volume" << quoted(m_root) << ":"
                   << (errno == ENODEV ? QStringLiteral("it is gone") : errorText(errno));
        return -1;
    }
    // The kernel's FAT counts in clusters; a FUSE one counts in 1 KiB and gives the cluster as the I/O block.
    const qint64 unit = std::max<qint64>({qint64(volume.f_frsize), qint64(folder.st_blksize), 1});
    return (size + unit - 1) / unit * unit;
}

qint64 JXDeviceVolume::freeSpace() const
{
    Fd root(openRoot());
    struct statvfs info = {};
    if (!root.isOpen() || ::fstatvfs(root.get(), &info) != 0)
        return -1;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

bool JXDeviceVolume::fitsInPlaceOf(const QStringList& sources, const QStringList& olds) const
{
    qint64 needed = 0;
    for (const QString& source : sources) {
        const QFileInfo info(source);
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
        if (place(old, where, false, true) &&
            ::fstatat(where.folder(), where.name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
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
        if (create && ::mkdirat(folder.get(), name.constData(), 0755) != 0 && errno != EEXIST) {
            JX_CRITICAL << "cannot make the folder" << quoted(part) << "for" << quoted(path) << ":"
                        << errorText(errno);
            return -1;
        }
        const int next = retryOpenAt(folder.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (next < 0) {
            const int error = errno;
            if (quiet) {
                errno = error;
                return -1;
            }
            struct stat info = {};
            const bool link = ::fstatat(folder.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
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
    return where.folder() >= 0;
}

JXDeviceVolume::Kind JXDeviceVolume::kindOf(const QString& path) const
{
    QStringList parts;
    if (!names(path, parts))
        return Kind::Missing;
    if (parts.isEmpty())
        return isPresent() ? Kind::Folder : Kind::Missing;
    Place where;
    struct stat info = {};
    if (!place(path, where, false, true) ||
        ::fstatat(where.folder(), where.name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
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
    if (!place(path, where, false, true))
        return false;
    Fd file(openRegularIn(where.folder(), where.name, info));
    if (!file.isOpen())
        return false;
    const qint64 size = qint64(info.st_size);
    const qint64 wanted = qBound<qint64>(0, count, atEnd ? size : count);
    QByteArray data(int(wanted), Qt::Uninitialized);
    const qint64 got = readAt(file.get(), data.data(), data.size(), atEnd ? size - wanted : 0);
    if (got < 0 || (atEnd && got != wanted))
        return false;
    data.truncate(int(got));
    bytes = data;
    return true;
}

// Creates the hidden copy beside where, empty and open for writing; written receives what it is, so that a cleanup
// later takes away this file and no other.
bool JXDeviceVolume::createBeside(const Place& where, Fd& output, struct stat& written) const
{
    if (!mayTakeName(where))
        return false;
    const int folder = where.folder();
    const QByteArray part = partNameOf(where.name);
    const QString partPath = partPathOf(where.path);
    // Always a new file of this copy's own: what stands at the name (an earlier attempt's leftover, a link, a pipe,
    // or another writer's copy it still holds open and may yet place) never receives these bytes, and this copy never
    // receives its writes.
    ::unlinkat(folder, part.constData(), 0);
    output.reset(retryOpenAt(folder, part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0644));
    if (!output.isOpen() || ::fstat(output.get(), &written) != 0) {
        JX_CRITICAL << "failed to write" << quoted(where.path) << ": cannot create" << quoted(partPath) << ":"
                    << errorText(errno);
        output.reset(-1);
        return false;
    }
    return true;
}

// What of a copy being written has reached the device, and how much of that read back equal to its source (-1 once
// a stretch did not: the whole copy is read back after the last flush).
struct JXDeviceVolume::Stretches
{
    struct stat written = {};
    qint64 flushed = 0;
    qint64 checked = 0;
    // Where the next stretch ends.
    qint64 next = kReadAhead;
};

// Streams size bytes from read into the open copy and gives it the modification time, if any.
bool JXDeviceVolume::fillBeside(const Place& where, int output, qint64 size, const SourceReader& read,
                                const struct timespec* modified, Stretches* stretches) const
{
    std::vector<char> buffer(size_t(qMin(kBlockSize, qMax<qint64>(size, 1))));
    for (qint64 offset = 0; offset < size;) {
        const qint64 count = read(buffer.data(), qMin(qint64(buffer.size()), size - offset), offset);
        if (count <= 0) {
            JX_CRITICAL << "failed to write" << quoted(where.path) << ": its source stopped at byte" << offset << "of"
                        << size << (count < 0 ? errorText(errno) : QString());
            return false;
        }
        if (!writeAll(output, buffer.data(), count)) {
            JX_CRITICAL << "failed to write" << quoted(where.path) << "at byte" << offset << ":" << errorText(errno);
            return false;
        }
        offset += count;
        reportProgress(count);
        if (offset % kReadAhead != 0 || offset == size)
            continue;
        if (!stretches || offset < stretches->next) {
            // The device starts on the image as it comes rather than on all of it at the flush, kReadAhead bytes at
            // a time: a request per block costs more than it overlaps.
            ::sync_file_range(output, offset - kReadAhead, kReadAhead, SYNC_FILE_RANGE_WRITE);
            continue;
        }
        // A flush waits for the device as long as it writes; a stretch at a time, the source goes on arriving
        // meanwhile, and the stretch is read back while the device still has it in mind. But a flush may also cost
        // the device a while of its own whatever it holds (seconds on a slow stick): after a flush that took
        // kSlowFlushMs or more, the next stretch is kStretchGrowth - 1 times all before it, so that an image takes a
        // handful of such flushes, not one per kReadAhead bytes.
        const qint64 flushStart = JXClock::nowMs();
        if (flush(output) != 0) {
            JX_CRITICAL << "failed to write" << quoted(where.path) << ": flushing it:" << errorText(errno);
            return false;
        }
        const bool slowFlush = JXClock::nowMs() - flushStart >= kSlowFlushMs;
        reportProgress(offset - stretches->flushed);
        const qint64 from = stretches->flushed;
        stretches->flushed = offset;
        if (!slowFlush)
            stretches->next = offset + kReadAhead;
        else
            stretches->next = offset > std::numeric_limits<qint64>::max() / kStretchGrowth
                                  ? std::numeric_limits<qint64>::max()
                                  : offset * kStretchGrowth;
        if (stretches->checked != from)
            continue;
        const ReadBack outcome = readBack(where, stretches->written, size, read, false, from, offset);
        if (outcome == ReadBack::Failed)
            return false;
        stretches->checked = outcome == ReadBack::Match ? offset : -1;
    }
    if (modified) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, *modified};
        if (::futimens(output, times) != 0)
            JX_WARNING << "keeping the time of" << quoted(where.path) << "failed:" << errorText(errno);
    }
    return true;
}

// Streams size bytes from read into a new file beside where, flushes it with its folder entry and reads it back until
// it equals the source, within the read-back limit. A failure that waiting cannot mend (the source, a write, the
// flush, a vanished volume) ends it at once, and the file it created goes again.
bool JXDeviceVolume::writeBesideFrom(const Place& where, qint64 size, const SourceReader& read,
                                     const struct timespec* modified, bool byStretch)
{
    const int folder = where.folder();
    // An earlier copy of this path goes too, in the folder it was written in: that folder may no longer be this one.
    const auto earlier = m_readBackCopies.constFind(nameKey(where.path));
    if (earlier != m_readBackCopies.constEnd()) {
        const ReadBackCopy copy = *earlier;
        m_readBackCopies.erase(earlier);
        removeWritten(copy.folder->get(), partNameOf(copy.name), copy.state, partPathOf(copy.path));
    }
    Fd output;
    struct stat written = {};
    if (!createBeside(where, output, written))
        return false;
    // Open until the copy is placed or given up, whoever takes its name meanwhile: a file that another writer makes
    // there can then never have its inode number, and be taken for it, placed or removed as this copy.
    struct stat heldInfo = {};
    auto held = std::make_shared<Fd>(
        retryOpenAt(folder, partNameOf(where.name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!held->isOpen() || ::fstat(held->get(), &heldInfo) != 0 || heldInfo.st_dev != written.st_dev ||
        heldInfo.st_ino != written.st_ino) {
        JX_CRITICAL << "failed to write" << quoted(where.path) << ": cannot hold its copy open:" << errorText(errno);
        removeWritten(folder, partNameOf(where.name), written, partPathOf(where.path));
        return false;
    }
    bool result = false;
    const auto removeUnfinished = qScopeGuard([&] {
        if (!result)
            removeWritten(folder, partNameOf(where.name), written, partPathOf(where.path));
    });
    Stretches stretches;
    stretches.written = written;
    if (!fillBeside(where, output.get(), size, read, modified, byStretch ? &stretches : nullptr))
        return false;
    // "Done" lets the user pull the cable: the bytes must be on the device, not in this computer's cache.
    if (flush(output.get()) != 0 || !output.close() || !syncFolder(folder)) {
        JX_CRITICAL << "failed to write" << quoted(where.path) << ": flushing it:" << errorText(errno);
        return false;
    }
    reportProgress(size - stretches.flushed);

    // The stretches that read back equal as they were written need no second look; a retry reads all.
    struct stat checked = {};
    qint64 from = qMax<qint64>(0, stretches.checked);
    const qint64 start = JXClock::nowMs();
    for (;;) {
        if (!readBackInTime(where, start) || !stillPresent(where))
            return false;
        const ReadBack outcome = readBack(where, written, size, read, false, from, -1, &checked);
        from = 0;
        if (outcome == ReadBack::Match)
            break;
        if (outcome == ReadBack::Failed || !stillPresent(where))
            return false;
        JX_DEBUG << "wait for completion of" << where.path;
        JXClock::sleepMs(m_readBackRetryMs);
    }
    if (!unchangedSinceReadBack(where, checked))
        return false;
    m_readBackCopies.insert(nameKey(where.path), ReadBackCopy{checked, held, where.held, where.name, where.path});
    result = true;
    return true;
}

bool JXDeviceVolume::readBackInTime(const Place& where, qint64 start) const
{
    if (JXClock::nowMs() - start < m_readBackLimitMs)
        return true;
    JX_CRITICAL << "failed to write" << quoted(where.path) << ": it did not read back whole within"
                << m_readBackLimitMs << "ms";
    return false;
}

bool JXDeviceVolume::stillPresent(const Place& where) const
{
    if (isPresent())
        return true;
    JX_CRITICAL << "failed to write" << quoted(where.path) << ": the volume" << quoted(m_root) << "is gone";
    return false;
}

// One read-back try of the file beside where against its source, block by block.
JXDeviceVolume::ReadBack JXDeviceVolume::readBack(const Place& where, const struct stat& written, qint64 size,
                                                  const SourceReader& read, bool dropped, qint64 from, qint64 end,
                                                  struct stat* state) const
{
    const bool stretch = end >= 0;
    if (!stretch)
        end = size;
    const QByteArray part = partNameOf(where.name);
    Fd copy(retryOpenAt(where.folder(), part.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    struct stat info = {};
    if (!copy.isOpen() || ::fstat(copy.get(), &info) != 0) {
        JX_WARNING << "cannot read back" << quoted(where.path) << ":" << errorText(errno);
        return ReadBack::Differs;
    }
    if (info.st_dev != written.st_dev || info.st_ino != written.st_ino) {
        JX_CRITICAL << "failed to write" << quoted(where.path) << ": its copy was replaced";
        return ReadBack::Failed;
    }
    // The cached pages are what was written, not what the device holds: drop them so the reads reach the device.
    if (!dropped)
        ::posix_fadvise(copy.get(), from, stretch ? end - from : 0, POSIX_FADV_DONTNEED);
    if (stretch ? qint64(info.st_size) < end : qint64(info.st_size) != size)
        return ReadBack::Differs;

    const size_t block = size_t(qMin(kBlockSize, qMax<qint64>(end - from, 1)));
    std::vector<char> expected(block);
    std::vector<char> actual(block);
    // The device is asked for the next stretch while this one is compared: one block at a time, each read waits
    // for the device on its own, which takes several times as long on a large image.
    qint64 askedUpTo = from;
    for (qint64 offset = from; offset < end;) {
        if (offset >= askedUpTo - kReadAhead / 2 && askedUpTo < end) {
            ::posix_fadvise(copy.get(), askedUpTo, qMin(kReadAhead, end - askedUpTo), POSIX_FADV_WILLNEED);
            askedUpTo += kReadAhead;
        }
        const qint64 wanted = qMin(qint64(block), end - offset);
        if (read(expected.data(), wanted, offset) != wanted) {
            JX_CRITICAL << "failed to write" << quoted(where.path) << ": the source changed or cannot be read at byte"
                        << offset;
            return ReadBack::Failed;
        }
        const qint64 got = readAt(copy.get(), actual.data(), wanted, offset);
        if (got != wanted || std::memcmp(expected.data(), actual.data(), size_t(wanted)) != 0) {
            JX_WARNING << "the copy of" << quoted(where.path) << "differs from its source in the block at byte"
                       << offset;
            return ReadBack::Differs;
        }
        offset += wanted;
        reportProgress(wanted);
    }
    if (state)
        *state = info;
    return ReadBack::Match;
}

bool JXDeviceVolume::moveIntoPlaceAt(const Place& where)
{
    const int folder = where.folder();
    const QByteArray part = partNameOf(where.name);
    // A copy placed a while after it read back (as the images of a package still being unpacked are) must still be
    // the one read back.
    const auto readBack = m_readBackCopies.find(nameKey(where.path));
    if (readBack != m_readBackCopies.end()) {
        // Still held until its name is given up below.
        const ReadBackCopy then = *readBack;
        m_readBackCopies.erase(readBack);
        if (!unchangedSinceReadBack(where, then.state)) {
            // Still the file read back, written over: ours, and nothing places it any more.
            removeWritten(folder, part, then.state, partPathOf(where.path));
            return false;
        }
    }
    // Over the old file in one step: it stays whole until the new one has its name.
    if (::renameat(folder, part.constData(), folder, where.name.constData()) != 0) {
        JX_CRITICAL << "failed to write" << quoted(where.path) << ": cannot move it into place:" << errorText(errno);
        ::unlinkat(folder, part.constData(), 0);
        static_cast<void>(syncFolder(folder)); // the write has failed already; this only tidies the part file away
        return false;
    }
    if (!syncFolder(folder)) {
        JX_CRITICAL << "failed to write" << quoted(where.path) << ": flushing its folder:" << errorText(errno);
        return false;
    }
    return true;
}

bool JXDeviceVolume::unchangedSinceReadBack(const Place& where, const struct stat& then)
{
    struct stat now = {};
    if (::fstatat(where.folder(), partNameOf(where.name).constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != then.st_dev || now.st_ino != then.st_ino || now.st_size != then.st_size ||
        !sameTime(now.st_mtim, then.st_mtim) || !sameTime(now.st_ctim, then.st_ctim)) {
        JX_CRITICAL << "failed to write" << quoted(where.path) << ": its copy changed after it was read back";
        return false;
    }
    return true;
}

bool JXDeviceVolume::copyBesideAt(const Place& where, const QString& source, bool keepTime)
{
    struct stat info = {};
    Fd input(openSource(where, source, info));
    return input.isOpen() &&
           writeBesideFrom(where, qint64(info.st_size), readerOf(input.get()), keepTime ? &info.st_mtim : nullptr);
}

// The computer's file that a copy is made from, open; -1, logged, when it cannot be read or is no regular file.
int JXDeviceVolume::openSource(const Place& where, const QString& source, struct stat& info)
{
    const int fd = openRegularIn(AT_FDCWD, QFile::encodeName(source), info);
    if (fd < 0)
        JX_CRITICAL << "failed to write" << quoted(where.path) << ": cannot read" << quoted(source) << ":"
                    << (errno == EINVAL ? QStringLiteral("no regular file") : errorText(errno));
    return fd;
}

bool JXDeviceVolume::writeBeside(const QString& path, const QByteArray& bytes)
{
    if (!mayChange("writeBeside", path))
        return false;
    Place where;
    if (!place(path, where))
        return false;
    const SourceReader read = [&bytes](char* buffer, qint64 count, qint64 offset) {
        const qint64 available = qMax<qint64>(0, qMin<qint64>(count, bytes.size() - offset));
        std::memcpy(buffer, bytes.constData() + offset, size_t(available));
        return available;
    };
    return writeBesideFrom(where, bytes.size(), read, nullptr);
}

bool JXDeviceVolume::copyBeside(const QString& source, const QString& path, bool keepTime)
{
    if (!mayChange("copyBeside", path))
        return false;
    Place where;
    return place(path, where) && copyBesideAt(where, source, keepTime);
}

bool JXDeviceVolume::copyBesideArriving(const SourceReader& read, qint64 size, const QString& path)
{
    if (!mayChange("copyBesideArriving", path))
        return false;
    Place where;
    return place(path, where) && writeBesideFrom(where, size, read, nullptr, true);
}

bool JXDeviceVolume::readBackPlace(const QString& path, Place& where) const
{
    QStringList parts;
    if (!names(path, parts) || parts.isEmpty())
        return false;
    const auto copy = m_readBackCopies.constFind(nameKey(pathOf(parts)));
    if (copy == m_readBackCopies.constEnd())
        return false;
    where.held = copy->folder;
    where.name = copy->name;
    where.path = copy->path;
    return true;
}

bool JXDeviceVolume::moveIntoPlace(const QString& path)
{
    if (!mayChange("moveIntoPlace", path))
        return false;
    Place where;
    if (readBackPlace(path, where))
        return moveIntoPlaceAt(where);
    // Whatever else is at the copy's name (a write cut off, another writer's copy) never replaces the device's file.
    JX_CRITICAL << "failed to write" << quoted(path) << ": no copy of it read back";
    errno = ENOENT;
    return false;
}

void JXDeviceVolume::discardBeside(const QString& path)
{
    Place where;
    if (readBackPlace(path, where)) {
        // Only the copy read back: another writer may have taken its name since.
        const ReadBackCopy copy = m_readBackCopies.take(nameKey(where.path));
        removeWritten(where.folder(), partNameOf(where.name), copy.state, partPathOf(where.path));
        return;
    }
    // A copy cut off by a pull has no record: whatever is at its name goes.
    if (!place(path, where, false, true))
        return;
    const QByteArray part = partNameOf(where.name);
    struct stat info = {};
    if (::fstatat(where.folder(), part.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode) &&
        ::unlinkat(where.folder(), part.constData(), 0) == 0)
        static_cast<void>(syncFolder(where.folder())); // clean-up of a discarded part file; nothing is lost unflushed
}

bool JXDeviceVolume::isAnnouncement(const QString& name)
{
    // FAT drops a name's trailing dots and spaces: "update.ini." lands as "update.ini".
    qsizetype end = name.size();
    while (end > 0 && (name.at(end - 1) == QLatin1Char('.') || name.at(end - 1) == QLatin1Char(' ')))
        --end;
    return sameFatName(QStringView(name).left(end), QStringView(u"update.ini"));
}

bool JXDeviceVolume::isCopyName(const QString& name)
{
    const QString key = nameKey(name);
    return key.size() > 6 && key.startsWith(QLatin1Char('.')) && key.endsWith(QLatin1String(".part"));
}

bool JXDeviceVolume::mayTakeName(const Place& where) const
{
    if (isCopyName(QFile::decodeName(where.name))) {
        JX_CRITICAL << "refusing" << quoted(where.path) << ": it is the name another file's copy is written under";
        errno = EPERM;
        return false;
    }
    if (m_announcing || !isAnnouncement(QFile::decodeName(where.name)))
        return true;
    JX_CRITICAL << "refusing" << quoted(where.path) << ": it tells the device to act, and only an announcement"
                << "written after all it announces takes that name";
    errno = EPERM;
    return false;
}

bool JXDeviceVolume::announce(const QString& path, const QByteArray& bytes)
{
    if (!mayChange("announce", path))
        return false;
    // What the device is told to act on reaches it before the telling.
    if (!syncAll()) {
        JX_CRITICAL << "not announced:" << quoted(path) << "would come before what it announces is on the device";
        return false;
    }
    m_announcing = true;
    const bool written = writeFile(path, bytes);
    m_announcing = false;
    return written;
}

bool JXDeviceVolume::writeFile(const QString& path, const QByteArray& bytes)
{
    return writeBeside(path, bytes) && moveIntoPlace(path);
}

bool JXDeviceVolume::copyFileIn(const QString& source, const QString& path, bool keepTime)
{
    if (!mayChange("copyFileIn", path))
        return false;
    Place where;
    return place(path, where) && copyBesideAt(where, source, keepTime) && moveIntoPlaceAt(where);
}

bool JXDeviceVolume::makeFolders(const QString& path)
{
    if (!mayChange("makeFolders", path))
        return false;
    QStringList parts;
    if (!names(path, parts))
        return false;
    Fd folder(openFolder(parts, true, pathOf(parts)));
    return folder.isOpen();
}

int JXDeviceVolume::openFolderAt(const QString& path, bool create) const
{
    if (create && !mayChange("openFolderAt", path))
        return -1;
    QStringList parts;
    if (!names(path, parts))
        return -1;
    return openFolder(parts, create, pathOf(parts));
}

bool JXDeviceVolume::removeContents(int folderFd, const QString& path)
{
    QList<QByteArray> entries;
    if (!listFolder(folderFd, entries)) {
        JX_CRITICAL << "cannot list" << quoted(path) << ":" << errorText(errno);
        return false;
    }
    bool ok = true;
    for (const QByteArray& name : qAsConst(entries)) {
        const QString entryPath = path + QLatin1Char('/') + QFile::decodeName(name);
        struct stat info = {};
        if (::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        int flags = 0;
        if (S_ISDIR(info.st_mode)) {
            Fd sub(retryOpenAt(folderFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
            if (!sub.isOpen() || !removeContents(sub.get(), entryPath)) {
                ok = false;
                continue;
            }
            flags = AT_REMOVEDIR;
        }
        if (!unlinkIn(folderFd, name, flags)) {
            JX_CRITICAL << "cannot remove" << quoted(entryPath) << ":" << errorText(errno);
            ok = false;
        }
    }
    return ok;
}

bool JXDeviceVolume::removeFile(const QString& path)
{
    if (!mayChange("removeFile", path))
        return false;
    return remove(path, false);
}

bool JXDeviceVolume::removeTree(const QString& path)
{
    if (!mayChange("removeTree", path, true))
        return false;
    return remove(path, true);
}

bool JXDeviceVolume::remove(const QString& path, bool tree)
{
    Place where;
    if (!place(path, where, false, true))
        return errno == ENOENT;
    struct stat info = {};
    if (::fstatat(where.folder(), where.name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    // A link goes itself, never what it points to.
    const bool folder = S_ISDIR(info.st_mode);
    if (folder && !tree) {
        JX_CRITICAL << "not removed:" << quoted(where.path) << "is a folder";
        return false;
    }
    if (folder) {
        Fd contents(retryOpenAt(where.folder(), where.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        if (!contents.isOpen() || !removeContents(contents.get(), where.path)) {
            JX_CRITICAL << "cannot empty the folder" << quoted(where.path);
            return false;
        }
    }
    if (!unlinkIn(where.folder(), where.name, folder ? AT_REMOVEDIR : 0)) {
        JX_CRITICAL << "cannot remove" << quoted(where.path) << ":" << errorText(errno);
        return false;
    }
    // The name is gone; unflushed, a device pulled now may show it again, which loses nothing.
    static_cast<void>(syncFolder(where.folder()));
    return true;
}

bool JXDeviceVolume::rename(const QString& from, const QString& to)
{
    if (!mayChange("rename", from, true) || !mayChange("rename", to, true))
        return false;
    Place source;
    Place target;
    if (!place(from, source) || !place(to, target) || !mayTakeName(target))
        return false;
    if (::renameat(source.folder(), source.name.constData(), target.folder(), target.name.constData()) != 0) {
        JX_CRITICAL << "cannot rename" << quoted(source.path) << "to" << quoted(target.path) << ":"
                    << errorText(errno);
        return false;
    }
    return syncFolder(source.folder()) && syncFolder(target.folder());
}

bool JXDeviceVolume::addOwnerWrite(const QString& path)
{
    if (!mayChange("addOwnerWrite", path))
        return false;
    Place where;
    if (!place(path, where))
        return false;
    struct stat info = {};
    if (::fstatat(where.folder(), where.name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        JX_WARNING << "cannot make" << quoted(where.path) << "writable:" << errorText(errno);
        return false;
    }
    if (S_ISLNK(info.st_mode)) {
        JX_WARNING << "left alone:" << quoted(where.path) << "is a link";
        return false;
    }
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return false;
    // The mode belongs to the data, not to the name: another name of the file may be outside the volume.
    const auto sharedData = [&](const struct stat& file) {
        if (!S_ISREG(file.st_mode) || file.st_nlink <= 1)
            return false;
        JX_WARNING << "left alone:" << quoted(where.path) << "has" << qint64(file.st_nlink)
                   << "names, its mode is theirs too";
        return true;
    };
    if (sharedData(info))
        return false;
    Fd file(retryOpenAt(where.folder(), where.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    bool changed;
    if (file.isOpen()) {
        const bool known = ::fstat(file.get(), &info) == 0;
        if (known && sharedData(info))
            return false;
        changed = known && ((info.st_mode & S_IWUSR) || ::fchmod(file.get(), (info.st_mode & 07777) | S_IWUSR) == 0);
    } else {
        // Not readable: the mode is changed by name, still never through a link.
        changed = ::fchmodat(where.folder(), where.name.constData(), (info.st_mode & 07777) | S_IWUSR,
                             AT_SYMLINK_NOFOLLOW) == 0;
    }
    if (!changed)
        JX_WARNING << "cannot make" << quoted(where.path) << "writable:" << errorText(errno);
    return changed;
}

bool JXDeviceVolume::syncAll()
{
    Fd root(openRoot());
    if (!root.isOpen() || ::syncfs(root.get()) != 0) {
        JX_CRITICAL << "cannot flush the volume" << quoted(m_root) << ":"
                    << (errno == ENODEV ? QStringLiteral("it is gone") : errorText(errno));
        return false;
    }
    return true;
}
