#include "testdownload.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <unistd.h>

#include "testhttpserver.h"

namespace {

// serveOverflow caps what it sends at 64 MiB; clientStoppedReading takes anything under half of
// this, 32 MiB, as a client that stopped.
const qint64 kOverflowLimit = 64 * 1024 * 1024;

// Permits here count flushes that reached heldFlush; forgetHeldFlushes drains them between tests.
QSemaphore s_flushEntered;
QSemaphore s_flushRelease;
QSemaphore s_poolRelease;
std::atomic<bool> s_firstFlushTaken{false};
std::mutex s_writeMutex;
std::condition_variable s_writeRelease;
// Stays true until forgetHeldFlushes, so every write after releaseHeldWrites passes without
// waiting.
bool s_writesReleased = false;
std::atomic<int> s_writesHeld{0};

// Past this many failed writes a writer that keeps asking is failed with EIO.
const int kFailuresBound = 1000;

// Guards the disk and what it noted.
std::mutex s_diskMutex;
TestDownload::Disk s_disk;
// Bytes the real ::write took, which is not the bytes offered.
qint64 s_diskBytes = 0;
qint64 s_diskBytesAtFlush = -1;
// Counts every diskWrite call, failing and interrupted ones included, which the holdsFirst and
// interrupts checks rely on.
int s_diskCalls = 0;
int s_diskFailures = 0;

std::mutex s_messagesMutex;
QStringList s_partWriteFailures;
QtMessageHandler s_previousHandler = nullptr;

void holdWrite()
{
    std::unique_lock<std::mutex> lock(s_writeMutex);
    ++s_writesHeld;
    // On timeout the write goes on anyway, so a failed test ends instead of hanging.
    if (!s_writeRelease.wait_for(lock, std::chrono::seconds(10), [] { return s_writesReleased; }))
        qWarning("the held write was never let go");
    --s_writesHeld;
    // Wakes forgetHeldFlushes, which waits for the held count to reach zero.
    s_writeRelease.notify_all();
}

void notePartWriteFailure(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Only warnings and worse that name "can not write" and a ".part" path are swallowed into the
    // list; everything else passes to the earlier handler or to stderr.
    if (type != QtDebugMsg && type != QtInfoMsg && message.contains(QLatin1String("can not write")) &&
        message.contains(QLatin1String(".part"))) {
        const std::lock_guard<std::mutex> lock(s_messagesMutex);
        s_partWriteFailures.append(message);
        return;
    }
    if (s_previousHandler)
        s_previousHandler(type, context, message);
    else
        fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

namespace TestDownload {

ssize_t heldWrite(int fd, const void* data, size_t size)
{
    holdWrite();
    // Once let go, the whole buffer is written for real.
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

void setDisk(const Disk& disk)
{
    const std::lock_guard<std::mutex> lock(s_diskMutex);
    s_disk = disk;
    s_diskBytes = 0;
    s_diskBytesAtFlush = -1;
    s_diskCalls = 0;
    s_diskFailures = 0;
}

// Example with failsAfter 196608 and 100000-byte writes: the first write takes 100000, the second
// is cut to 96608, and the third finds 196608 on the disk and fails.
ssize_t diskWrite(int fd, const void* data, size_t size)
{
    std::unique_lock<std::mutex> lock(s_diskMutex);
    ++s_diskCalls;
    if (s_disk.failsAfter >= 0 && s_diskBytes >= s_disk.failsAfter) {
        const int failures = ++s_diskFailures;
        const int failure = s_disk.failure;
        // The lock is dropped before holding, so diskFailures and other writers aren't blocked
        // while the first failure waits.
        lock.unlock();
        if (failures == 1)
            holdWrite();
        if (failures >= kFailuresBound) {
            errno = EIO;
            return -1;
        }
        errno = failure;
        // A failure of 0 reports a write that took nothing, so the writer may ask again; from the
        // 1000th failure on, each call fails with EIO.
        return failure == 0 ? 0 : -1;
    }
    if (s_disk.holdsFirst && s_diskCalls == 1) {
        lock.unlock();
        holdWrite();
        lock.lock();
    }
    // Calls 1, 3, 5 and so on are interrupted; because interrupted calls are counted too, each
    // retry lands on an even call and goes through.
    if (s_disk.interrupts && s_diskCalls % 2 == 1) {
        errno = EINTR;
        return -1;
    }
    size_t taken = s_disk.takes > 0 ? std::min(size, s_disk.takes) : size;
    if (s_disk.failsAfter >= 0)
        taken = std::min(taken, size_t(s_disk.failsAfter - s_diskBytes));
    const ssize_t written = ::write(fd, data, taken);
    if (written > 0)
        s_diskBytes += written;
    return written;
}

int diskFlush(int fd)
{
    {
        const std::lock_guard<std::mutex> lock(s_diskMutex);
        // Only the first flush is noted; later flushes keep its value.
        if (s_diskBytesAtFlush < 0)
            s_diskBytesAtFlush = s_diskBytes;
    }
    return ::fdatasync(fd);
}

qint64 diskBytesAtFlush()
{
    const std::lock_guard<std::mutex> lock(s_diskMutex);
    return s_diskBytesAtFlush;
}

int diskFailures()
{
    const std::lock_guard<std::mutex> lock(s_diskMutex);
    return s_diskFailures;
}

void addDiskRows()
{
    QTest::addColumn<Disk>("disk");
    QTest::addColumn<bool>("large");
    QTest::addColumn<QString>("error");

    // Short writes that in the end take everything: the file is stored whole.
    QTest::newRow("takes 1000 bytes a write") << Disk{1000, false, false, -1, 0} << true << QString();
    // The store starts as the reply ends, before the first of thousands of writes.
    QTest::newRow("takes 7 bytes a write") << Disk{7, false, true, -1, 0} << false << QString();
    QTest::newRow("every other write interrupted") << Disk{0, true, false, -1, 0} << true << QString();
    // Three pieces written, then a write fails while the window's thread waits for room: told once, at once.
    const qint64 midway = 3 * 64 * 1024;
    // A failure of 0 means every write past midway takes nothing.
    QTest::newRow("takes nothing midway") << Disk{0, false, false, midway, 0} << true << qt_error_string(EIO);
    QTest::newRow("full midway") << Disk{0, false, false, midway, ENOSPC} << true << qt_error_string(ENOSPC);
    QTest::newRow("input/output error midway") << Disk{0, false, false, midway, EIO} << true << qt_error_string(EIO);
}

QByteArray serveForDisk(TestHttpServer& server, const QByteArray& path, const QByteArray& body, const Disk& disk)
{
    if (disk.failsAfter < 0) {
        server.setReply(path, 200, body);
        return body;
    }
    // Past the bytes the disk takes, a quarter more than the writer's queue holds (1 MiB): the rest waits in the reply.
    const QByteArray sent = body.left(int(disk.failsAfter + (1 << 20) + 256 * 1024));
    server.setStallAfterBody(path, sent, body.size());
    return sent;
}

int runningReplies(const QObject* client)
{
    const QList<QNetworkReply*> replies = client->findChildren<QNetworkReply*>();
    return int(
        std::count_if(replies.begin(), replies.end(), [](const QNetworkReply* reply) { return reply->isRunning(); }));
}

void playDisk(const Disk& disk, const QObject& client, const QByteArray& sent)
{
    if (disk.holdsFirst) {
        QTRY_VERIFY(writeHeld());
        // Waits until the reply has ended while the first write is still held, so that the store
        // has to finish after the network side is done.
        QTRY_COMPARE(runningReplies(&client), 0);
        releaseHeldWrites();
    }
    if (disk.failsAfter >= 0) {
        // Nothing more comes to the window's thread, which stopped reading for want of room: it hears of the failed
        // write from the writer at once, or else only at the network's time-out, long after the caller's wait.
        const KeepAllSent arrivals(client.findChild<QNetworkAccessManager*>(), sent);
        QTRY_VERIFY(writeHeld());
        QTRY_VERIFY(arrivals.windowWaitsForRoom());
        releaseHeldWrites();
    }
}

void expectOneFailureTold(const PartWriteFailures& logged, const QString& error)
{
    // A count of 1 shows that the writer stopped asking the disk after its first failure.
    QCOMPARE(diskFailures(), 1);
    const QStringList messages = logged.messages();
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().contains(error), qPrintable(messages.first()));
}

KeepAllSent::KeepAllSent(QNetworkAccessManager* network, const QByteArray& sent) : m_network(network), m_sent(sent)
{
    widenReplies();
    // Runs after the client's own handler, which may have made the next reply; its request starts later.
    connect(network, &QNetworkAccessManager::finished, this, &KeepAllSent::widenReplies);
}

void KeepAllSent::widenReplies()
{
    for (QNetworkReply* reply : m_network->findChildren<QNetworkReply*>()) {
        // A read buffer size of 0 already means unbounded in Qt; only bounded buffers smaller than
        // sent are raised.
        if (reply->isRunning() && reply->readBufferSize() > 0 && reply->readBufferSize() < m_sent.size())
            reply->setReadBufferSize(m_sent.size());
    }
}

bool KeepAllSent::windowWaitsForRoom() const
{
    const QList<QNetworkReply*> replies = m_network->findChildren<QNetworkReply*>();
    return std::any_of(replies.begin(), replies.end(), [this](QNetworkReply* reply) {
        const qint64 unread = reply->bytesAvailable();
        if (!reply->isRunning() || unread == 0)
            return false;
        // The unread bytes must begin at a unique place in sent and reach its end. Example: with
        // sent at 1507328 bytes and 300000 unread, the peeked 64 bytes must be found only at
        // offset 1207328.
        const QByteArray next = reply->peek(64);
        const int taken = m_sent.indexOf(next);
        return taken >= 0 && m_sent.indexOf(next, taken + 1) < 0 && taken + unread == m_sent.size();
    });
}

PartWriteFailures::PartWriteFailures()
{
    {
        const std::lock_guard<std::mutex> lock(s_messagesMutex);
        s_partWriteFailures.clear();
    }
    // The earlier handler is kept in one global, which is why only one instance may live at a
    // time.
    s_previousHandler = qInstallMessageHandler(&notePartWriteFailure);
}

PartWriteFailures::~PartWriteFailures()
{
    qInstallMessageHandler(s_previousHandler);
}

QStringList PartWriteFailures::messages() const
{
    const std::lock_guard<std::mutex> lock(s_messagesMutex);
    return s_partWriteFailures;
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
    // exchange returns false only for the first caller, so only the first flush is held.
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
    // With one thread, this task fills the pool's only worker, so a store started after it waits
    // in the queue.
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
    // A count of 1000 lets every current and later waiter through, however many there are.
    s_flushRelease.release(1000);
    s_poolRelease.release(1000);
}

void forgetHeldFlushes()
{
    // Drains the surplus permits left over from the release(1000) calls.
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
    // Undoes the single-thread limit that holdPool set.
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
    // The full length is announced, but only the first half is sent before the connection stalls.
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
    // Logs the count so that a failing check shows how far the client read.
    qWarning("%lld body bytes went out", server.sentBodyBytes());
    return false;
}

} // namespace TestDownload
