#ifndef JXDEVICEVOLUME_P_H
#define JXDEVICEVOLUME_P_H

// What the files of JXDeviceVolume share: the system-call helpers, the descriptor holder and a name's place.

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "device/volume/jxdevicevolume.h"

namespace JXVolumeIo {

// Every request this program makes of a device, the open, read, write, flush or listing of a file or folder fd (the
// folder, for an open) of one of its volumes, and each look-up, rename, removal and new folder by name, goes through
// here. A device serves one request at a time: one made on the
// window thread could wait there for seconds behind this program's own flush, so it is refused (-1, errno EDEADLK),
// logged, and stops a test program (JX_WINDOW_THREAD_FATAL). A test stands in for a device's queue with
// setRequestCall (null: the call made at once); it returns what call returns.
using Request = std::function<qint64()>;
using RequestCall = qint64 (*)(int fd, const Request& call);
[[nodiscard]] qint64 request(int fd, const Request& call);
void setRequestCall(RequestCall call);
// The other requests that name something on a device, each through request: a look-up of a name, a rename, a
// removal or a new folder asks the device for the folder that holds the name, as a read does. folder may be
// AT_FDCWD with a path. -1 with errno set on failure, as the system's calls.
[[nodiscard]] int statAt(int folder, const char* name, struct stat& info, int flags = AT_SYMLINK_NOFOLLOW);
[[nodiscard]] int renameAt(int fromFolder, const char* from, int toFolder, const char* to);
[[nodiscard]] int unlinkAt(int folder, const char* name, int flags = 0);
[[nodiscard]] int makeFolderAt(int folder, const char* name, mode_t mode);
[[nodiscard]] int volumeStatus(int fd, struct statvfs& info);

// Large enough to stream at the device's speed, small enough that an image never sits in memory.
constexpr qint64 kBlockSize = 1024 * 1024;
// How far ahead of the comparison a read-back asks the device for its bytes, the bytes a copy hands the device at a
// time, and the first stretch of a copy still arriving.
constexpr qint64 kReadAhead = 8 * kBlockSize;
// A copy still arriving is flushed and read back every kReadAhead bytes while its flushes are quick. After one that
// took kSlowFlushMs or more, the next comes once its bytes reach kStretchGrowth times those of that flush: on a slow
// device, at 8, 64 and 512 MiB, then its end.
constexpr qint64 kStretchGrowth = 8;
constexpr qint64 kSlowFlushMs = 1000;

QString errorText(int error);
[[nodiscard]] int retryOpenAt(int folder, const char* name, int flags, mode_t mode = 0);
// A folder of a device named by its whole path (a volume's root, a description file's folder), opened as a request
// of that device; refused on the window thread before the walk to it, which below the root asks the device too.
// flags as for open (O_NOFOLLOW: not through a link at its end).
[[nodiscard]] int openFolder(const QString& path, int flags);
// The status of a file or folder of a device held open, asked as a request of that device.
[[nodiscard]] bool statusOf(int fd, struct stat& info);
// Up to size bytes at offset; fewer only at the end of the file. -1 on error.
[[nodiscard]] qint64 readAt(int fd, char* buffer, qint64 size, qint64 offset);
// Reads a file of the computer held open.
std::function<qint64(char*, qint64, qint64)> readerOf(int fd);
[[nodiscard]] bool writeAll(int fd, const char* data, qint64 size);
// Every flush of a file or folder on a device goes through here. A test stands in for a slow or failing volume
// with setFlushCall (null: the system's own again); a call returns 0 or -1 with errno set, as fsync does.
using FlushCall = int (*)(int fd);
[[nodiscard]] int flush(int fd);
void setFlushCall(FlushCall call);
// The new directory entry must reach the device with the file's data. Some file systems cannot sync a folder;
// their entries were synced with the file.
[[nodiscard]] bool syncFolder(int folderFd);
QByteArray partNameOf(const QByteArray& name);
// Names of a folder held open, "." and ".." left out; the folder's own descriptor stays open.
[[nodiscard]] bool listFolder(int folderFd, QList<QByteArray>& names);
// Takes away what a failed write left in the folder, but only while the name still is the file that write opened:
// never a file that someone else put there meanwhile.
void removeWritten(int folderFd, const QByteArray& name, const struct stat& written, const QString& path);
// A regular file of the folder, opened for reading without following a link or waiting on a pipe.
[[nodiscard]] int openRegularIn(int folderFd, const QByteArray& name, struct stat& info);

} // namespace JXVolumeIo

class JXDeviceVolume::Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Closes now, so that a failing close is seen; false with errno set then.
    [[nodiscard]] bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// The folder that holds a name, open, and the name in it. The files of one folder in a tree copy share its handle.
struct JXDeviceVolume::Place
{
    std::shared_ptr<Fd> held;
    QByteArray name;
    QString path;

    int folder() const { return held ? held->get() : -1; }
};

#endif
