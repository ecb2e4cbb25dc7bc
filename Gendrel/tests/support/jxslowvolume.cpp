/*
 * Installs itself as the volume I/O layer's request and flush hooks, so each read, write and flush
 * the layer routes there passes through this object while it exists. The static hooks take the
 * installed object through InstalledUse, which counts the call so the destructor can wait for it.
 * request serializes calls per mount point, found by resolving the descriptor through
 * /proc/self/fd and the layer's mount list, and lets the serving thread enter again. flush keeps a
 * named file waiting until release and marks its volume's queue as holding. m_mutex guards all the
 * object's state, and m_changed wakes every waiter on any change.
 */
#include "jxslowvolume.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QVector>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include "device/volume/jxdevicevolume_p.h"
#include "system/jxoperatingsystem.h"

namespace {

std::atomic<JXSlowVolume*> s_installed{nullptr};

// A request may take the installed volume just before the volume is destroyed: each call holds it as in use, and the
// destructor waits until none does. Never destroyed: a flush held past the program's end returns after the statics
// have ended.
struct Uses
{
    std::mutex mutex;
    std::condition_variable ended;
    int inUse = 0;
};

Uses& uses()
{
    static Uses* const all = new Uses;
    return *all;
}

class InstalledUse
{
public:
    // Loading and counting under the mutex the destructor holds when it clears s_installed means a
    // call either sees null or is counted before the destructor waits.
    InstalledUse()
    {
        std::lock_guard<std::mutex> lock(uses().mutex);
        m_volume = s_installed.load();
        if (m_volume)
            ++uses().inUse;
    }
    ~InstalledUse()
    {
        if (!m_volume)
            return;
        std::lock_guard<std::mutex> lock(uses().mutex);
        --uses().inUse;
        uses().ended.notify_all();
    }
    InstalledUse(const InstalledUse&) = delete;
    InstalledUse& operator=(const InstalledUse&) = delete;
    JXSlowVolume* volume() const { return m_volume; }

private:
    JXSlowVolume* m_volume = nullptr;
};

QString pathOf(int fd)
{
    // readlink does not add a terminator, so only length bytes are used; a failure gives an empty
    // name.
    char target[4096];
    const ssize_t length =
        ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), target, sizeof target - 1);
    return length > 0 ? QFile::decodeName(QByteArray(target, int(length))) : QString();
}

QString nameOf(int fd)
{
    return QFileInfo(pathOf(fd)).fileName();
}

// The mount point of the removable volume that holds fd's file; empty for a file of no such volume.
QString mountOf(int fd)
{
    // Picks the longest mount point equal to the path or a parent of it, skipping "/": with "/"
    // and "/media/a", "/media/a/x.bin" gives "/media/a", and "/media/ab/x" does not match
    // "/media/a".
    if (fd < 0)
        return QString();
    const QString path = pathOf(fd);
    QVector<JXMountEntry> mounts;
    if (path.isEmpty() || !JXOperatingSystem::instance()->mountedVolumes(mounts))
        return QString();
    QString found;
    for (const JXMountEntry& mount : qAsConst(mounts)) {
        const QString point = QDir::cleanPath(mount.mountPoint);
        if (point == QLatin1String("/") || point.size() <= found.size())
            continue;
        if (path == point || path.startsWith(point + QLatin1Char('/')))
            found = point;
    }
    return found;
}

bool onApplicationThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    // False when there is no application object.
    return application && QThread::currentThread() == application->thread();
}

} // namespace

JXSlowVolume::JXSlowVolume()
{
    s_installed.store(this);
    JXVolumeIo::setFlushCall(&JXSlowVolume::flushCall);
    JXVolumeIo::setRequestCall(&JXSlowVolume::requestCall);
}

JXSlowVolume::~JXSlowVolume()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_closing = true;
        m_changed.notify_all();
        // A held flush still uses this object, and so does every request being served.
        m_changed.wait(lock, [this] {
            for (const Queue& queue : qAsConst(m_queues)) {
                if (queue.depth > 0)
                    return false;
            }
            return m_held.isEmpty();
        });
    }
    JXVolumeIo::setRequestCall(nullptr);
    JXVolumeIo::setFlushCall(nullptr);
    std::unique_lock<std::mutex> lock(uses().mutex);
    s_installed.store(nullptr);
    // Calls that took the object before it was cleared finish before the object goes.
    uses().ended.wait(lock, [] { return uses().inUse == 0; });
}

void JXSlowVolume::hold(const QString& fileName)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Holds of one name collapse into one, and only the next flush of that name is held.
    m_toHold.insert(fileName);
}

bool JXSlowVolume::isHeld(const QString& fileName) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held.contains(fileName);
}

bool JXSlowVolume::holdsAFlush() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const QString& name : m_held) {
        if (!m_released.contains(name))
            return true;
    }
    return false;
}

void JXSlowVolume::release(const QString& fileName, int error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A release given before the flush comes is kept, and that flush then passes without waiting.
    m_released.insert(fileName, error);
    m_changed.notify_all();
}

QStringList JXSlowVolume::flushedOnApplicationThread() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_onApplicationThread;
}

QStringList JXSlowVolume::waitedOnApplicationThread() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waitedOnApplicationThread;
}

QStringList JXSlowVolume::waitingBehindHeld() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waitingBehindHeld;
}

qint64 JXSlowVolume::requestCall(int fd, const std::function<qint64()>& call)
{
    const InstalledUse use;
    // With no volume installed the call runs directly.
    return use.volume() ? use.volume()->request(fd, call) : call();
}

qint64 JXSlowVolume::request(int fd, const std::function<qint64()>& call)
{
    const QString mount = mountOf(fd);
    if (mount.isEmpty())
        return call();
    const bool application = onApplicationThread();
    const std::thread::id self = std::this_thread::get_id();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        bool waited = false;
        for (;;) {
            Queue& queue = m_queues[mount];
            // A free queue, or one this thread is already serving, lets the call in; depth counts
            // the nested calls.
            if (queue.depth == 0 || queue.servedBy == self)
                break;
            // Fails at once without running the call, but only behind a held flush; behind an
            // ordinary request the application thread waits too.
            if (application && queue.holding) {
                m_waitedOnApplicationThread.append(nameOf(fd));
                errno = EAGAIN;
                return -1;
            }
            // Recorded once per request, however many times it wakes.
            if (queue.holding && !waited) {
                m_waitingBehindHeld.append(nameOf(fd));
                waited = true;
            }
            m_changed.wait(lock);
        }
        // Looked up again, because another thread's insert into m_queues while this one waited may
        // have invalidated the earlier reference.
        Queue& queue = m_queues[mount];
        queue.servedBy = self;
        ++queue.depth;
    }
    const qint64 result = call();
    // Saved at once, because locking and notifying may change errno; it is restored before
    // returning.
    const int error = errno;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Queue& queue = m_queues[mount];
        // The last nested call frees the queue for other threads.
        if (--queue.depth == 0)
            queue.servedBy = std::thread::id();
        m_changed.notify_all();
    }
    errno = error;
    return result;
}

int JXSlowVolume::flushCall(int fd)
{
    const InstalledUse use;
    return use.volume() ? use.volume()->flush(fd) : ::fsync(fd);
}

int JXSlowVolume::flush(int fd)
{
    const QString name = nameOf(fd);
    std::unique_lock<std::mutex> lock(m_mutex);
    // A flush on the application thread is recorded and never held, and any hold set on its name
    // stays in m_toHold.
    if (onApplicationThread()) {
        m_onApplicationThread.append(name);
        lock.unlock();
        return ::fsync(fd);
    }
    // remove uses up the hold, so a later flush of the same name passes.
    if (m_closing || !m_toHold.remove(name)) {
        lock.unlock();
        return ::fsync(fd);
    }
    // The volume serves nothing else meanwhile: the flush is the request it is serving.
    const QString mount = mountOf(fd);
    const auto setHolding = [&](bool holding) {
        // Only a queue that already exists is marked.
        if (!mount.isEmpty() && m_queues.contains(mount))
            m_queues[mount].holding = holding;
    };
    setHolding(true);
    m_held.insert(name);
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_closing || m_released.contains(name); });
    // take yields 0 when closing ended the wait without a release, so the flush then goes on to
    // fsync.
    const int error = m_released.take(name);
    m_held.remove(name);
    setHolding(false);
    m_changed.notify_all();
    lock.unlock();
    // A released error fails the flush with that errno, without calling fsync.
    if (error != 0) {
        errno = error;
        return -1;
    }
    return ::fsync(fd);
}
