#include "jxslowvolume.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <cerrno>

#include <unistd.h>

#include "device/jxdevicevolume_p.h"

namespace {

std::atomic<JXSlowVolume*> s_installed{nullptr};

QString nameOf(int fd)
{
    char target[4096];
    const ssize_t length =
        ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), target, sizeof target - 1);
    return length > 0 ? QFileInfo(QFile::decodeName(QByteArray(target, int(length)))).fileName() : QString();
}

} // namespace

JXSlowVolume::JXSlowVolume()
{
    s_installed.store(this);
    JXVolumeIo::setFlushCall(&JXSlowVolume::flushCall);
}

JXSlowVolume::~JXSlowVolume()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_closing = true;
        m_changed.notify_all();
        // A held flush still uses this object.
        m_changed.wait(lock, [this] { return m_held.isEmpty(); });
    }
    JXVolumeIo::setFlushCall(nullptr);
    s_installed.store(nullptr);
}

void JXSlowVolume::hold(const QString& fileName)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_toHold.insert(fileName);
}

bool JXSlowVolume::isHeld(const QString& fileName) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held.contains(fileName);
}

void JXSlowVolume::release(const QString& fileName, int error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released.insert(fileName, error);
    m_changed.notify_all();
}

QStringList JXSlowVolume::flushedOnApplicationThread() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_onApplicationThread;
}

int JXSlowVolume::flushCall(int fd)
{
    JXSlowVolume* volume = s_installed.load();
    return volume ? volume->flush(fd) : ::fsync(fd);
}

int JXSlowVolume::flush(int fd)
{
    const QString name = nameOf(fd);
    const QCoreApplication* application = QCoreApplication::instance();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (application && QThread::currentThread() == application->thread()) {
        m_onApplicationThread.append(name);
        lock.unlock();
        return ::fsync(fd);
    }
    if (m_closing || !m_toHold.remove(name)) {
        lock.unlock();
        return ::fsync(fd);
    }
    m_held.insert(name);
    m_changed.wait(lock, [&] { return m_closing || m_released.contains(name); });
    const int error = m_released.take(name);
    m_held.remove(name);
    m_changed.notify_all();
    lock.unlock();
    if (error != 0) {
        errno = error;
        return -1;
    }
    return ::fsync(fd);
}
