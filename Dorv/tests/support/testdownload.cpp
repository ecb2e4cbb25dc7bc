#include "testdownload.h"

#include <QDir>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <unistd.h>

#include "testhttpserver.h"

namespace {

const qint64 kOverflowLimit = 64 * 1024 * 1024;

QSemaphore s_flushEntered;
QSemaphore s_flushRelease;
QSemaphore s_poolRelease;
std::atomic<bool> s_firstFlushTaken{false};
std::mutex s_writeMutex;
std::condition_variable s_writeRelease;
bool s_writesReleased = false;
std::atomic<int> s_writesHeld{0};

} // namespace

namespace TestDownload {

ssize_t heldWrite(int fd, const void* data, size_t size)
{
    {
        std::unique_lock<std::mutex> lock(s_writeMutex);
        ++s_writesHeld;
        if (!s_writeRelease.wait_for(lock, std::chrono::seconds(10), [] { return s_writesReleased; }))
            qWarning("the held write was never let go");
        --s_writesHeld;
        s_writeRelease.notify_all();
    }
    return ::write(fd, data, size);
}

bool writeHeld()
{
    return s_writesHeld.load() > 0;
}

void releaseHeldWrites()
{
    const std::lock_guard<std::mutex> lock(s_writeMutex);
    s_writesReleased = true;
    s_writeRelease.notify_all();
}

ssize_t fullDiskWrite(int, const void*, size_t)
{
    errno = ENOSPC;
    return -1;
}

int heldFlush(int fd)
{
    s_flushEntered.release();
    if (!s_flushRelease.tryAcquire(1, 10000))
        qWarning("the held flush was never let go");
    return ::fdatasync(fd);
}

int heldFirstFlush(int fd)
{
    return s_firstFlushTaken.exchange(true) ? ::fdatasync(fd) : heldFlush(fd);
}

bool heldFlushEntered()
{
    return s_flushEntered.available() > 0;
}

void releaseHeldFlush()
{
    s_flushRelease.release();
}

void holdPool()
{
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    QThreadPool::globalInstance()->start([] {
        if (!s_poolRelease.tryAcquire(1, 10000))
            qWarning("the pool was never let go");
    });
}

void releasePool()
{
    s_poolRelease.release();
}

void releaseAllHeldFlushes()
{
    releaseHeldWrites();
    s_flushRelease.release(1000);
    s_poolRelease.release(1000);
}

void forgetHeldFlushes()
{
    s_flushEntered.acquire(s_flushEntered.available());
    s_flushRelease.acquire(s_flushRelease.available());
    s_poolRelease.acquire(s_poolRelease.available());
    s_firstFlushTaken.store(false);
    {
        // Every write let go has left its hold before the next test holds writes again.
        std::unique_lock<std::mutex> lock(s_writeMutex);
        s_writeRelease.wait_for(lock, std::chrono::seconds(10), [] { return s_writesHeld.load() == 0; });
        s_writesReleased = false;
    }
    QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount());
}

int fullDiskFlush(int)
{
    errno = ENOSPC;
    return -1;
}

int noLock(int)
{
    errno = ENOLCK;
    return -1;
}

QMap<QString, int> partFiles(const QString& folder)
{
    QMap<QString, int> parts;
    const QFileInfoList entries =
        QDir(folder).entryInfoList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries)
        parts.insert(entry.fileName(), int(entry.size()));
    return parts;
}

void serveHalfThenHold(TestHttpServer& server, const QByteArray& path, const QByteArray& body)
{
    server.setStallAfterBody(path, body.left(body.size() / 2), body.size());
}

void serveOverflow(TestHttpServer& server, const QByteArray& path, const QByteArray& body)
{
    server.setOverflow(path, body, body.size(), kOverflowLimit);
}

bool clientStoppedReading(const TestHttpServer& server)
{
    if (server.sentBodyBytes() < kOverflowLimit / 2)
        return true;
    qWarning("%lld body bytes went out", server.sentBodyBytes());
    return false;
}

} // namespace TestDownload
