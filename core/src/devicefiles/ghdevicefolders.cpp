#include "devicefiles/ghdevicefolders.h"
#include "devicefiles/ghdevicefolders_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QScopeGuard>
#include <QSet>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The SQLite file system for device databases: the default one but for the full name, which it keeps as given.
const char kHeldVfs[] = "ghheld";
const QString kNameStart = QStringLiteral("file:/ghheld/");

struct Volume
{
    QMutex mutex;
    QString root;
    dev_t device = 0;
    // The root as it was checked, when the setter handed it over: folders are taken from it, not from the root's
    // path, which may lead to another volume mounted there since. Let go with the held folders.
    int rootFd = -1;
    // Folder path, clean and absolute, to its descriptor.
    QHash<QString, int> held;
    // Counts the releases. A descriptor let go is a number the next folder taken may get, of another volume too: a
    // database name carries this count, so that a connection opened before the release never passes for one of a
    // folder taken after it.
    quint64 releases = 0;
};

// Never destroyed: a database connection closed at the program's end lets its folder go here, in whatever order the
// statics end.
Volume& volumeState()
{
    static Volume* const volume = new Volume;
    return *volume;
}

// How deep this thread's holds of the volume's data nest.
thread_local int t_holds = 0;

// False, logged (fatal where the environment asks), when this thread does not hold the volume's data.
bool heldHere(const QString& path)
{
    if (t_holds > 0)
        return true;
    static const bool fatal = qEnvironmentVariableIsSet("JX_DEVICE_DATA_LOCK_FATAL");
    if (fatal)
        qFatal("%s of the device volume reached by a thread that does not hold its data", qUtf8Printable(path));
    qWarning("%s of the device volume reached by a thread that does not hold its data; refused", qUtf8Printable(path));
    errno = EPERM;
    return false;
}

QString cleanOf(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool isBelow(const QString& clean, const QString& root)
{
    return !root.isEmpty() && (clean == root || clean.startsWith(root + QLatin1Char('/')));
}

const char* reason()
{
    return std::strerror(errno);
}

// The folder taken from the root one name at a time; -1, logged, when a name on the way is a link, no folder or on
// another file system (the volume was pulled, or something is mounted over a folder of it); -1 with errno ENOENT,
// unlogged, when a folder on the way is missing. Holds the mutex.
int holdFolder(Volume& volume, const QString& folder)
{
    const auto known = volume.held.constFind(folder);
    if (known != volume.held.cend())
        return *known;
    int fd = volume.rootFd >= 0 ? ::fcntl(volume.rootFd, F_DUPFD_CLOEXEC, 0)
                                : ::open(QFile::encodeName(volume.root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QString reached = volume.root;
    const QStringList parts = folder.mid(volume.root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int i = 0;; ++i) {
        struct stat info;
        if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_dev != volume.device) {
            if (fd >= 0) {
                qWarning("%s is not on the device volume %s", qUtf8Printable(reached), qUtf8Printable(volume.root));
                ::close(fd);
                errno = EXDEV;
            } else if (errno != ENOENT) {
                const int error = errno;
                qWarning("cannot open the device folder %s: %s", qUtf8Printable(reached), reason());
                errno = error;
            }
            return -1;
        }
        if (i == parts.size())
            break;
        const QString& part = parts.at(i);
        reached += QLatin1Char('/') + part;
        const int next = part == QLatin1String("..") ? -1
                                                     : ::openat(fd, QFile::encodeName(part).constData(),
                                                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    volume.held.insert(folder, fd);
    return fd;
}

// Where a file is: the folder it is in, open, and its name there. On the volume the folder is a held one and the
// name is not followed; off it the folder is opened by path, as the computer's files always were.
class Place
{
public:
    explicit Place(const QString& path)
    {
        const QString clean = cleanOf(path);
        const QFileInfo info(clean);
        m_name = QFile::encodeName(info.fileName());
        Volume& volume = volumeState();
        QMutexLocker lock(&volume.mutex);
        if (isBelow(clean, volume.root) && clean != volume.root) {
            m_device = true;
            m_folderPath = info.path();
            if (!heldHere(clean))
                return;
            // A copy of the held descriptor of its own: a release on another thread closes the held one, and its
            // number may then be another file's while this place still works in the folder.
            const int held = holdFolder(volume, m_folderPath);
            const int error = errno;
            m_held = held;
            m_owned = held >= 0 ? ::fcntl(held, F_DUPFD_CLOEXEC, 0) : -1;
            m_folder = m_owned;
            errno = held >= 0 && m_owned < 0 ? errno : error;
            m_releases = volume.releases;
            m_volumeDevice = volume.device;
            m_folderMissing = m_folder < 0 && errno == ENOENT;
            m_noFollow = O_NOFOLLOW;
            return;
        }
        lock.unlock();
        m_folderPath = info.path();
        m_owned = ::open(QFile::encodeName(m_folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        m_folder = m_owned;
        m_folderMissing = m_folder < 0 && errno == ENOENT;
    }
    ~Place()
    {
        if (m_owned >= 0)
            ::close(m_owned);
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    bool isValid() const { return m_folder >= 0 && !m_name.isEmpty() && m_name != ".." && m_name != "."; }
    bool onDevice() const { return m_device; }
    // No folder at the path's folder name, nor a link: so nothing is at the name either.
    bool folderMissing() const { return m_folderMissing; }
    int folder() const { return m_folder; }
    // The held descriptor itself, which a database is named by: it stays open until the folders are let go.
    int held() const { return m_held; }
    int noFollow() const { return m_noFollow; }
    const QByteArray& name() const { return m_name; }
    const QString& folderPath() const { return m_folderPath; }
    // The releases before the folder was taken.
    quint64 releases() const { return m_releases; }

    // A file mounted at a name of the volume is another file system's, as a folder mounted there is.
    bool isForeign(const struct stat& info) const { return m_device && info.st_dev != m_volumeDevice; }

    // Opens the name; a regular file of the volume only, blocking again once open. -1 otherwise, errno ENOENT for a
    // missing name.
    int openRegular(int access) const
    {
        const int fd = ::openat(m_folder, m_name.constData(), access | m_noFollow | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return -1;
        struct stat info;
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || isForeign(info)) {
            ::close(fd);
            errno = EINVAL;
            return -1;
        }
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Removes the name, a link itself; ENOENT counts as done. Refuses a folder.
    bool removeName() const
    {
        struct stat info;
        if (::fstatat(m_folder, m_name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT;
        if (S_ISDIR(info.st_mode)) {
            errno = EISDIR;
            return false;
        }
        return ::unlinkat(m_folder, m_name.constData(), 0) == 0 || errno == ENOENT;
    }

private:
    QByteArray m_name;
    QString m_folderPath;
    int m_folder = -1;
    int m_owned = -1;
    int m_held = -1;
    int m_noFollow = 0;
    quint64 m_releases = 0;
    dev_t m_volumeDevice = 0;
    bool m_device = false;
    bool m_folderMissing = false;
};

// The size of a regular file of the place's folder; -1 for anything else.
qint64 regularSizeIn(const Place& place, const QByteArray& name)
{
    struct stat info;
    if (::fstatat(place.folder(), name.constData(), &info, place.noFollow() ? AT_SYMLINK_NOFOLLOW : 0) != 0 ||
        !S_ISREG(info.st_mode) || place.isForeign(info))
        return -1;
    return info.st_size;
}

QString pathOf(const Place& place)
{
    return place.folderPath() + QLatin1Char('/') + QFile::decodeName(place.name());
}

bool unreachable(const Place& place, const QString& path)
{
    if (place.isValid())
        return false;
    if (place.folder() >= 0)
        qWarning("%s names no file", qUtf8Printable(path));
    else if (place.folderMissing())
        qWarning("the folder of %s is missing", qUtf8Printable(path));
    else if (!place.onDevice())
        qWarning("cannot open the folder of %s: %s", qUtf8Printable(path), reason());
    return true;
}

// A device database is named "/ghheld/<releases>/<held folder descriptor>/<file name>" (databaseName). The name is
// only a reference: at its open the connection is given a descriptor of the folder of its own, which it keeps until
// it closes, and every file SQLite names for it (the database, its journals, the shared memory of a WAL) is named
// inside that descriptor. A release closes the held descriptors and the next folder taken may get one of their
// numbers; SQLite looks names up again at every transaction and deletes its journal by name at commit, so a name by
// a held number would reach that other folder for the rest of the connection's life.
const char kNamePrefix[] = "/ghheld/";

struct ConnectionFolder
{
    const sqlite3_io_methods* inner = nullptr;
    int folder = -1;
};

sqlite3_vfs* s_defaultVfs = nullptr;
int s_tailOffset = 0;

ConnectionFolder* tailOf(sqlite3_file* file)
{
    return reinterpret_cast<ConnectionFolder*>(reinterpret_cast<char*>(file) + s_tailOffset);
}

// Descriptors handed out by a name's resolution and not yet taken by the database file they were made for.
QMutex s_pendingMutex;
QSet<int> s_pending;

// "/proc/self/fd/<D>/..." to D; -1 for anything else.
int folderOfResolved(const char* path)
{
    if (std::strncmp(path, "/proc/self/fd/", 14) != 0)
        return -1;
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(path + 14, &end, 10);
    return errno == 0 && end != path + 14 && *end == '/' && fd >= 0 && fd <= INT_MAX ? int(fd) : -1;
}

// Only names made by databaseName come here. The folder is still the one the name was made for while no release
// came between: held folders are closed by a release alone.
int resolveName(sqlite3_vfs*, const char* path, int size, char* out)
{
    const size_t prefix = sizeof(kNamePrefix) - 1;
    if (std::strncmp(path, kNamePrefix, prefix) != 0)
        return SQLITE_CANTOPEN;
    char* end = nullptr;
    errno = 0;
    const unsigned long long releases = std::strtoull(path + prefix, &end, 10);
    if (errno != 0 || *end != '/')
        return SQLITE_CANTOPEN;
    const char* rest = end + 1;
    const long held = std::strtol(rest, &end, 10);
    if (errno != 0 || end == rest || *end != '/' || held < 0 || held > INT_MAX || !end[1] || std::strchr(end + 1, '/'))
        return SQLITE_CANTOPEN;
    const char* name = end + 1;
    // A name made under the hold may be opened later, by another thread.
    if (!heldHere(QString::fromUtf8(path)))
        return SQLITE_CANTOPEN;
    Volume& volume = volumeState();
    int own = -1;
    {
        QMutexLocker lock(&volume.mutex);
        bool stillHeld = volume.releases == releases;
        if (stillHeld) {
            stillHeld = false;
            for (const int fd : qAsConst(volume.held))
                stillHeld = stillHeld || fd == int(held);
        }
        if (!stillHeld) {
            sqlite3_log(SQLITE_CANTOPEN, "the folder of %s was let go since it was named", name);
            return SQLITE_CANTOPEN;
        }
        own = ::fcntl(int(held), F_DUPFD_CLOEXEC, 0);
    }
    if (own < 0)
        return SQLITE_CANTOPEN;
    const std::string resolved = "/proc/self/fd/" + std::to_string(own) + '/' + name;
    // SQLite refuses a full name without room for a journal's suffix ("-journal") within the size it gives, and then
    // never opens the database: the copy would stay open for good.
    if (int(resolved.size()) + 8 >= size) {
        ::close(own);
        return SQLITE_CANTOPEN;
    }
    sqlite3_snprintf(size, out, "%s", resolved.c_str());
    QMutexLocker lock(&s_pendingMutex);
    s_pending.insert(own);
    return SQLITE_OK;
}

int closeWithFolder(sqlite3_file* file)
{
    const ConnectionFolder tail = *tailOf(file);
    file->pMethods = tail.inner;
    const int result = tail.inner->xClose(file);
    ::close(tail.folder);
    return result;
}

// The database file's own methods but for its close, which lets the connection's folder go too; one copy per kind of
// file of the default file system (one on this system). None past a few kinds.
const sqlite3_io_methods* withFolderClose(const sqlite3_io_methods* inner)
{
    struct Copy
    {
        const sqlite3_io_methods* inner;
        sqlite3_io_methods methods;
    };
    static QMutex mutex;
    static Copy copies[4];
    static int used = 0;
    QMutexLocker lock(&mutex);
    for (int i = 0; i < used; ++i) {
        if (copies[i].inner == inner)
            return &copies[i].methods;
    }
    if (used == int(sizeof copies / sizeof copies[0]))
        return nullptr;
    Copy& copy = copies[used++];
    copy.inner = inner;
    copy.methods = *inner;
    copy.methods.xClose = closeWithFolder;
    return &copy.methods;
}

// Nothing at the name, or a regular file of the held folder's file system with no second name.
bool missingOrRegularOfItsOwn(const char* name)
{
    struct stat info;
    if (::lstat(name, &info) != 0)
        return true;
    // A file mounted at the name is another file system's: its folder, the held one, tells.
    const char* slash = std::strrchr(name, '/');
    struct stat folder;
    const bool foreign =
        !slash || ::stat(std::string(name, size_t(slash - name)).c_str(), &folder) != 0 || folder.st_dev != info.st_dev;
    if (!S_ISREG(info.st_mode) || info.st_nlink > 1 || foreign) {
        sqlite3_log(SQLITE_CANTOPEN, "%s is no regular file of its own", name);
        return false;
    }
    return true;
}

// Every file SQLite opens for a device database (the database, its journals) only when its name is missing or a
// regular file of its own: a pipe would stall the first read, a second name may be outside the volume. The last name
// is opened without following by SQLite itself. The database file takes the connection's folder descriptor over.
int openRegularOnly(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    const bool database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    const int folder = name ? folderOfResolved(name) : -1;
    bool owned = false;
    if (database && folder >= 0) {
        QMutexLocker lock(&s_pendingMutex);
        owned = s_pending.remove(folder);
    }
    const auto refuse = [&](int code) {
        if (owned)
            ::close(folder);
        return code;
    };
    if (database && name && !owned) {
        sqlite3_log(SQLITE_CANTOPEN, "%s was not named for a connection", name);
        return SQLITE_CANTOPEN;
    }
    if (name && !missingOrRegularOfItsOwn(name))
        return refuse(SQLITE_CANTOPEN);
    // SQLite opens a WAL's shared-memory file itself, not through here, and only once the WAL is open: checked with
    // the WAL, at every open of it.
    if (name && (flags & SQLITE_OPEN_WAL) != 0) {
        std::string shm(name);
        const size_t stem = shm.size() >= 4 ? shm.size() - 4 : 0;
        if (shm.compare(stem, std::string::npos, "-wal") != 0 ||
            !missingOrRegularOfItsOwn(shm.replace(stem, 4, "-shm").c_str()))
            return refuse(SQLITE_CANTOPEN);
    }
    const int result = s_defaultVfs->xOpen(vfs, name, file, flags, outFlags);
    if (result != SQLITE_OK || !database)
        return result == SQLITE_OK ? result : refuse(result);
    const sqlite3_io_methods* methods = withFolderClose(file->pMethods);
    if (!methods) {
        sqlite3_log(SQLITE_CANTOPEN, "%s is a kind of file too many", name);
        file->pMethods->xClose(file);
        file->pMethods = nullptr;
        return refuse(SQLITE_CANTOPEN);
    }
    *tailOf(file) = ConnectionFolder{file->pMethods, folder};
    file->pMethods = methods;
    return SQLITE_OK;
}

// SQLite asks whether a hot journal lies beside the database at the start of every transaction. By name that is a
// walk of "/proc/self/fd/<D>/..." through /proc, several times the cost of a small select; asked inside the folder
// descriptor D the name holds, it reaches the same file, and answers as the default file system does.
int accessInFolder(sqlite3_vfs* vfs, const char* name, int flags, int* result)
{
    const int folder = name ? folderOfResolved(name) : -1;
    const char* inFolder = folder >= 0 ? std::strchr(name + 14, '/') + 1 : nullptr;
    if (flags != SQLITE_ACCESS_EXISTS || !inFolder || !*inFolder || std::strchr(inFolder, '/'))
        return s_defaultVfs->xAccess(vfs, name, flags, result);
    struct stat info;
    *result = ::fstatat(folder, inFolder, &info, 0) == 0 && (!S_ISREG(info.st_mode) || info.st_size > 0);
    return SQLITE_OK;
}

bool registerHeldVfs()
{
    static bool registered = false;
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        if (!base) {
            qWarning("SQLite has no file system to open device databases with");
            return;
        }
        s_defaultVfs = base;
        const int align = int(alignof(ConnectionFolder));
        s_tailOffset = (base->szOsFile + align - 1) / align * align;
        static sqlite3_vfs held = *base;
        held.zName = kHeldVfs;
        held.szOsFile = s_tailOffset + int(sizeof(ConnectionFolder));
        held.xFullPathname = resolveName;
        held.xOpen = openRegularOnly;
        held.xAccess = accessInFolder;
        held.pNext = nullptr;
        registered = sqlite3_vfs_register(&held, 0) == SQLITE_OK;
        if (!registered)
            qWarning("cannot register SQLite's file system for device databases");
    });
    return registered;
}

} // namespace

namespace GHDeviceFoldersIo {

namespace {
std::atomic<FlushCall> s_flushCall{nullptr};
} // namespace

int flush(int fd)
{
    const FlushCall call = s_flushCall.load();
    return call ? call(fd) : ::fsync(fd);
}

void setFlushCall(FlushCall call)
{
    s_flushCall.store(call);
}

} // namespace GHDeviceFoldersIo

namespace {

// Small enough to stay off the heap's large blocks, large enough that a file reads back in few calls.
constexpr qint64 kReadBackBlock = 64 * 1024;

// A new name must reach the device with the file's data. Some file systems cannot flush a folder; their entries
// were flushed with the file.
bool flushFolder(int folder)
{
    return GHDeviceFoldersIo::flush(folder) == 0 || errno == EINVAL;
}

// Up to size bytes at offset; fewer only at the end of the file. -1 on error.
// Two by design: the device library's JXVolumeIo::readAt is this loop made a request through its device gate, and
// this library links nothing of that one.
qint64 readAt(int fd, char* buffer, qint64 size, qint64 offset)
{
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
}

// Whether the copy beside the place, still the file that was written, holds bytes as the device gives it back; the
// difference logged. A device can acknowledge a flush and keep less than it was given (a full card, a cable pulled
// halfway): only what it reads back may take the name.
bool readsBack(const Place& place, const QByteArray& part, const struct stat& written, const QByteArray& bytes,
               const QString& path)
{
    const int fd = ::openat(place.folder(), part.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        qWarning("cannot write %s: cannot read it back: %s", qUtf8Printable(path), reason());
        return false;
    }
    const auto closeCopy = qScopeGuard([fd] { ::close(fd); });
    struct stat info;
    if (::fstat(fd, &info) != 0 || info.st_dev != written.st_dev || info.st_ino != written.st_ino) {
        qWarning("cannot write %s: its copy was replaced before it was read back", qUtf8Printable(path));
        return false;
    }
    // The cached pages are what was written, not what the device holds: dropped, the reads reach the device.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    const qint64 size = bytes.size();
    if (qint64(info.st_size) != size) {
        qWarning("cannot write %s: its copy reads back %lld bytes of %lld", qUtf8Printable(path),
                 static_cast<long long>(info.st_size), static_cast<long long>(size));
        return false;
    }
    std::vector<char> block(size_t(qMin(kReadBackBlock, qMax<qint64>(size, 1))));
    for (qint64 offset = 0; offset < size;) {
        const qint64 wanted = qMin(qint64(block.size()), size - offset);
        if (readAt(fd, block.data(), wanted, offset) != wanted ||
            std::memcmp(block.data(), bytes.constData() + offset, size_t(wanted)) != 0) {
            qWarning("cannot write %s: its copy reads back otherwise than written in the block at byte %lld",
                     qUtf8Printable(path), static_cast<long long>(offset));
            return false;
        }
        offset += wanted;
    }
    return true;
}

// Holds the mutex.
void releaseHeld(Volume& volume)
{
    for (const int fd : qAsConst(volume.held))
        ::close(fd);
    volume.held.clear();
    if (volume.rootFd >= 0)
        ::close(volume.rootFd);
    volume.rootFd = -1;
    ++volume.releases;
}

} // namespace

bool GHDeviceFolders::setVolume(const QString& root, int rootFd)
{
    Volume& volume = volumeState();
    // One hold of the mutex: a folder taken on another thread between the release and the new root would be the old
    // volume's, kept under the new count.
    QMutexLocker lock(&volume.mutex);
    releaseHeld(volume);
    volume.root.clear();
    if (root.isEmpty())
        return true;
    const QString clean = cleanOf(root);
    struct stat info;
    const int status = rootFd >= 0 ? ::fstat(rootFd, &info) : ::stat(QFile::encodeName(clean).constData(), &info);
    if (status != 0 || !S_ISDIR(info.st_mode)) {
        qWarning("the device volume %s is no folder", qUtf8Printable(clean));
        return false;
    }
    if (rootFd >= 0) {
        volume.rootFd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
        if (volume.rootFd < 0) {
            qWarning("cannot keep the root of the device volume %s: %s", qUtf8Printable(clean), reason());
            return false;
        }
    }
    volume.root = clean;
    volume.device = info.st_dev;
    return true;
}

void GHDeviceFolders::hold()
{
    ++t_holds;
}

void GHDeviceFolders::letGo()
{
    --t_holds;
}

bool GHDeviceFolders::isHeldHere()
{
    return t_holds > 0;
}

bool GHDeviceFolders::isOnVolume(const QString& path)
{
    const QString clean = cleanOf(path);
    Volume& volume = volumeState();
    QMutexLocker lock(&volume.mutex);
    return isBelow(clean, volume.root);
}

void GHDeviceFolders::release()
{
    Volume& volume = volumeState();
    QMutexLocker lock(&volume.mutex);
    releaseHeld(volume);
}

quint64 GHDeviceFolders::releaseCount()
{
    Volume& volume = volumeState();
    QMutexLocker lock(&volume.mutex);
    return volume.releases;
}

GHDeviceFolders::Kind GHDeviceFolders::kindOf(const QString& path)
{
    const Place place(path);
    if (place.folderMissing())
        return Kind::Missing;
    if (unreachable(place, path))
        return Kind::Unreachable;
    struct stat info;
    if (::fstatat(place.folder(), place.name().constData(), &info, place.noFollow() ? AT_SYMLINK_NOFOLLOW : 0) != 0)
        return errno == ENOENT ? Kind::Missing : Kind::Unreachable;
    if (place.isForeign(info))
        return Kind::Other;
    if (S_ISREG(info.st_mode))
        return Kind::File;
    if (S_ISDIR(info.st_mode))
        return Kind::Folder;
    return S_ISLNK(info.st_mode) ? Kind::Link : Kind::Other;
}

qint64 GHDeviceFolders::fileSize(const QString& path)
{
    const Place place(path);
    return place.isValid() ? regularSizeIn(place, place.name()) : -1;
}

QVector<qint64> GHDeviceFolders::fileSizes(const QStringList& paths)
{
    QVector<qint64> sizes;
    sizes.reserve(paths.size());
    std::unique_ptr<const Place> place;
    QStringRef placeFolder;
    for (const QString& path : paths) {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        const QStringRef name = path.midRef(slash + 1);
        // A name that cleaning would change, or that the system would read otherwise, goes the whole way alone.
        if (slash < 0 || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
            name.contains(QChar(0))) {
            sizes.append(fileSize(path));
            continue;
        }
        // The same text before the name is the same folder: the one taken for the first of them.
        if (!place || path.leftRef(slash) != placeFolder) {
            place = std::make_unique<const Place>(path);
            placeFolder = path.leftRef(slash);
        }
        sizes.append(place->isValid() ? regularSizeIn(*place, QFile::encodeName(name.toString())) : -1);
    }
    return sizes;
}

bool GHDeviceFolders::openRead(const QString& path, QFile& file)
{
    const Place place(path);
    if (place.folderMissing() || unreachable(place, path))
        return false;
    const int fd = place.openRegular(O_RDONLY);
    if (fd < 0) {
        if (errno != ENOENT)
            qWarning("cannot read %s: %s", qUtf8Printable(path), errno == EINVAL ? "no regular file" : reason());
        return false;
    }
    file.setFileName(pathOf(place));
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

FILE* GHDeviceFolders::openStream(const QString& path, bool update)
{
    const Place place(path);
    if (unreachable(place, path))
        return nullptr;
    const int fd = place.openRegular(update ? O_RDWR : O_RDONLY);
    if (fd < 0) {
        qWarning("cannot open %s: %s", qUtf8Printable(path), errno == EINVAL ? "no regular file" : reason());
        return nullptr;
    }
    FILE* stream = ::fdopen(fd, update ? "r+b" : "rb");
    if (!stream)
        ::close(fd);
    return stream;
}

FILE* GHDeviceFolders::createStream(const QString& path)
{
    const Place place(path);
    if (unreachable(place, path))
        return nullptr;
    const int fd = !place.removeName() ? -1
                                       : ::openat(place.folder(), place.name().constData(),
                                                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        qWarning("cannot create %s: %s", qUtf8Printable(path), reason());
        return nullptr;
    }
    FILE* stream = ::fdopen(fd, "w+b");
    if (!stream)
        ::close(fd);
    return stream;
}

bool GHDeviceFolders::writeFile(const QString& path, const QByteArray& bytes)
{
    const Place place(path);
    if (unreachable(place, path))
        return false;
    const QByteArray part = '.' + place.name() + ".part";
    ::unlinkat(place.folder(), part.constData(), 0);
    const int fd =
        ::openat(place.folder(), part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        qWarning("cannot write %s: %s", qUtf8Printable(path), reason());
        return false;
    }
    bool placed = false;
    const auto removePart = qScopeGuard([&] {
        if (!placed)
            ::unlinkat(place.folder(), part.constData(), 0);
    });
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        done += written;
    }
    struct stat copy;
    const bool whole = done == bytes.size() && ::fstat(fd, &copy) == 0 && GHDeviceFoldersIo::flush(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!whole || !closed || !flushFolder(place.folder())) {
        qWarning("cannot write %s: %s", qUtf8Printable(path), reason());
        return false;
    }
    if (!readsBack(place, part, copy, bytes, path))
        return false;
    // Over the old file in one step: it stays whole until the new one has its name.
    if (::renameat(place.folder(), part.constData(), place.folder(), place.name().constData()) != 0) {
        qWarning("cannot write %s: %s", qUtf8Printable(path), reason());
        return false;
    }
    placed = true;
    if (!flushFolder(place.folder())) {
        qWarning("cannot write %s: flushing its folder: %s", qUtf8Printable(path), reason());
        return false;
    }
    return true;
}

bool GHDeviceFolders::removeIfThere(const QString& path)
{
    const Place place(path);
    if (place.folderMissing())
        return true;
    if (unreachable(place, path))
        return false;
    if (place.removeName())
        return true;
    qWarning("cannot remove %s", qUtf8Printable(path));
    return false;
}

bool GHDeviceFolders::makeFolders(const QString& path)
{
    const QString clean = cleanOf(path);
    Volume& volume = volumeState();
    QMutexLocker lock(&volume.mutex);
    if (!isBelow(clean, volume.root)) {
        lock.unlock();
        return QDir().mkpath(clean);
    }
    if (!heldHere(clean))
        return false;
    // Each missing folder is made in the one held above it, which is then taken like any other.
    const QStringList parts = clean.mid(volume.root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString folder = volume.root;
    for (const QString& part : parts) {
        const int above = holdFolder(volume, folder);
        folder += QLatin1Char('/') + part;
        if (above < 0)
            return false;
        if (::mkdirat(above, QFile::encodeName(part).constData(), 0755) != 0 && errno != EEXIST) {
            qWarning("cannot make the folder %s: %s", qUtf8Printable(folder), reason());
            return false;
        }
    }
    return holdFolder(volume, folder) >= 0;
}

QString GHDeviceFolders::databaseName(const QString& path)
{
    if (path.isEmpty())
        return path;
    const Place place(path);
    if (!place.onDevice())
        return path;
    if (unreachable(place, path))
        return QString();
    // The database and what SQLite keeps beside it; the file system below checks each again as SQLite opens it.
    struct stat folder;
    if (::fstat(place.folder(), &folder) != 0) {
        qWarning("cannot look at the folder of %s: %s", qUtf8Printable(path), reason());
        return QString();
    }
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        struct stat info;
        const QByteArray name = place.name() + suffix;
        if (::fstatat(place.folder(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // Another name of the file may be outside the volume, and SQLite writes in place.
        if (!S_ISREG(info.st_mode) || info.st_nlink > 1 || info.st_dev != folder.st_dev) {
            qWarning("%s%s is no regular file of its own; the database is not opened", qUtf8Printable(path), suffix);
            return QString();
        }
    }
    if (!registerHeldVfs())
        return QString();
    const QString held = QLatin1String(kNamePrefix) + QString::number(place.releases()) + QLatin1Char('/') +
                         QString::number(place.held()) + QLatin1Char('/') + QFile::decodeName(place.name());
    return QLatin1String("file:") + QString::fromLatin1(QUrl::toPercentEncoding(held, "/")) + QLatin1String("?vfs=") +
           QLatin1String(kHeldVfs);
}

QString GHDeviceFolders::databaseOption(const QString& name)
{
    return name.startsWith(kNameStart) ? QStringLiteral("QSQLITE_OPEN_URI") : QString();
}

GHDeviceSaveFile::GHDeviceSaveFile(const QString& path) : m_path(path) {}

bool GHDeviceSaveFile::open(OpenMode mode)
{
    m_cancelled = false;
    m_failed = false;
    buffer().clear();
    return QBuffer::open((mode & ~(QIODevice::Text | QIODevice::ReadOnly)) | QIODevice::WriteOnly |
                         QIODevice::Truncate);
}

bool GHDeviceSaveFile::commit()
{
    if (!isOpen())
        return false;
    close();
    if (m_cancelled) {
        setErrorString(QStringLiteral("writing was cancelled"));
        return false;
    }
    m_failed = !GHDeviceFolders::writeFile(m_path, buffer());
    if (m_failed)
        setErrorString(QStringLiteral("the file could not be put in place"));
    return !m_failed;
}

void GHDeviceSaveFile::cancelWriting()
{
    m_cancelled = true;
}

QFileDevice::FileError GHDeviceSaveFile::error() const
{
    return m_failed ? QFileDevice::WriteError : QFileDevice::NoError;
}
