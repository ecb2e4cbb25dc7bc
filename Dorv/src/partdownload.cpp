#include "partdownload.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QThreadPool>
#include <QWaitCondition>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device/volume/jxdevicevolume.h"
#include "device/jxdevicejobs.h"
#include "httpreply.h"
#include "jxclock.h"
#include "jxlog.h"
#include "jxprogramend.h"

namespace {

// What the network layer keeps of a download before the main thread takes it on to the writer: it waits for the
// writer rather than holding the file in memory.
const qint64 kReadBufferSize = 1024 * 1024;
// The bytes taken from the reply, hashed and written at a time.
const qint64 kChunkSize = 64 * 1024;
// What the writer holds at most before the main thread stops taking from the reply: a disk slower than the network
// leaves the rest to the network layer's bounded buffer. The main thread is asked for more once half of it is written,
// not for every piece.
const qint64 kQueueSize = 16 * kChunkSize;

std::atomic<DorvPartDownload::WriteCall> s_writeCall{nullptr};
std::atomic<DorvPartDownload::FlushCall> s_flushCall{nullptr};
std::atomic<DorvPartDownload::FlushCall> s_renamedCall{nullptr};
std::atomic<DorvPartDownload::FlushCall> s_replacingCall{nullptr};
std::atomic<DorvPartDownload::FlushCall> s_lockCall{nullptr};
// Two clients, or a client and the worker of its earlier download, never put files in place at the same time.
std::mutex s_commitMutex;
// The targets a store is replacing, each with whether a discard asked for it meanwhile. Held for a few calls at a
// time only: the window thread that discards never waits for a store.
std::mutex s_replacingMutex;
QHash<QString, bool> s_replacing;
// Stores are numbered as their downloads end, on the main thread; each target keeps the number of the store that put
// its files in place whole (guarded by s_replacingMutex). An earlier store whose flush took longer never puts back
// older files.
std::atomic<quint64> s_storeCount{0};
QHash<QString, quint64> s_placedStore;

// The part files' writers, one task of a download at a time. Never destroyed: a writer stuck in a write of a disk
// that went away outlives the program's end, which no longer waits for it.
QThreadPool* writerPool()
{
    static QThreadPool* const pool = new QThreadPool;
    return pool;
}
std::atomic<bool> s_writersAwaited{false};

// The writer tasks that run. The application waits for them as it goes, under the one bound of the program's end
// (by the clock in use), so that a writer's word to the main thread always finds the application; one that outlives
// the bound says nothing more. Never destroyed, as the pool.
struct WriterTasks
{
    QMutex mutex;
    QWaitCondition done;
    int running = 0;
    bool applicationGone = false;
};

WriterTasks& writerTasks()
{
    static WriterTasks* const tasks = new WriterTasks;
    return *tasks;
}

void awaitWriters()
{
    s_writersAwaited.store(false);
    WriterTasks& tasks = writerTasks();
    QMutexLocker lock(&tasks.mutex);
    const qint64 start = JXDeviceJobs::programEndStartMs();
    for (;;) {
        if (tasks.running == 0)
            break;
        const qint64 left = qBound<qint64>(0, JXDeviceJobs::kExitWaitMs - (JXClock::nowMs() - start),
                                           JXDeviceJobs::kExitWaitMs);
        if (left == 0) {
            JX_WARNING << "a download's part file is still being written after" << JXDeviceJobs::kExitWaitMs
                       << "ms; the program ends without it";
            // Stopped for good where its write returns: what it would reach next may have ended.
            JXProgramEnd::letGo();
            break;
        }
        JXClock::waitMs(tasks.done, tasks.mutex, left);
    }
    tasks.applicationGone = true;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Every write of a part file, on a writer thread: never on the window's, whose disk may be a network's or a stick's.
bool writeAll(int fd, const QByteArray& chunk)
{
    if (JXDeviceVolume::onWindowThread()) {
        if (qEnvironmentVariableIsSet("JX_WINDOW_THREAD_FATAL"))
            qFatal("a download was written on the window thread");
        JX_CRITICAL << "a download was to be written on the window thread; refused";
        errno = EDEADLK;
        return false;
    }
    const DorvPartDownload::WriteCall writeCall = s_writeCall.load();
    const char* data = chunk.constData();
    qint64 size = chunk.size();
    while (size > 0) {
        const ssize_t count = writeCall ? writeCall(fd, data, size_t(size)) : ::write(fd, data, size_t(size));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            if (count == 0)
                errno = EIO;
            return false;
        }
        data += count;
        size -= count;
    }
    return true;
}

// Every lock of a part file, taken or tried, goes through here: exclusive, never waited for.
int tryLock(int fd)
{
    const DorvPartDownload::FlushCall lockCall = s_lockCall.load();
    return lockCall ? lockCall(fd) : ::flock(fd, LOCK_EX | LOCK_NB);
}

QString pathIn(const QString& folder, const QString& name)
{
    return QDir::cleanPath(folder + QLatin1Char('/') + name);
}

// The part files of downloads that ended with their process (a crash, a power cut) would pile up, each the size of
// its target: any part file beside the target whose lock no download holds is removed. A planted link is removed as
// such, never followed. Where the file system has no locks, nothing counts as a leftover.
void removeLeftoverParts(const QString& folder, const QString& targetName)
{
    const QStringList names =
        QDir(folder).entryList({targetName + QStringLiteral(".*.part")}, QDir::Files | QDir::System | QDir::Hidden);
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(pathIn(folder, name));
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const bool leftover = fd < 0 ? errno == ELOOP : tryLock(fd) == 0;
        if (leftover && ::unlink(path.constData()) == 0)
            JX_DEBUG << "removed the part file" << name << "of an earlier download";
        else if (leftover)
            JX_CRITICAL << "can not remove" << name << systemError(errno);
        if (fd >= 0)
            ::close(fd);
    }
}

// The marker first: without it what remains counts as not whole.
bool removeTargetFiles(const QString& folder, const QString& targetName, const QString& markerName)
{
    bool result = true;
    for (const QString& name : {markerName, targetName}) {
        const QString path = pathIn(folder, name);
        if (QFile::exists(path) && !QFile::remove(path)) {
            JX_CRITICAL << "can not remove" << path;
            result = false;
        }
    }
    return result;
}

} // namespace

// The part file's writes, in the order the pieces came. The main thread queues them; a task on the writer pool
// writes them while any are queued and then ends. Shared by the download and its running task, so that a download let
// go on the main thread never waits for a write: a stopped writer drops what is queued and closes its descriptor as
// its task ends.
struct DorvPartDownload::Writer
{
    Writer(int fd, const QString& path, std::weak_ptr<DorvPartDownload> owner)
        : fd(fd), path(path), owner(std::move(owner))
    {
    }
    ~Writer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    static void run(const std::shared_ptr<Writer>& writer, QObject* application);
    void stop();

    // The writer's own descriptor of the part file (a duplicate); closed under the mutex once stopped and idle.
    int fd;
    const QString path;
    // Told on the main thread when the writer has room again, or failed.
    const std::weak_ptr<DorvPartDownload> owner;

    mutable std::mutex mutex;
    mutable std::condition_variable idle;
    std::deque<QByteArray> chunks;
    qint64 queued = 0;
    // A task runs, or is on its way: only it writes.
    bool running = false;
    bool failed = false;
    bool stopped = false;
    // The main thread stopped reading the reply for want of room.
    bool wantsRoom = false;
};

void DorvPartDownload::Writer::run(const std::shared_ptr<Writer>& writer, QObject* application)
{
    std::unique_lock<std::mutex> lock(writer->mutex);
    for (;;) {
        if (writer->chunks.empty() || writer->failed || writer->stopped) {
            writer->running = false;
            if (writer->stopped && writer->fd >= 0) {
                ::close(writer->fd);
                writer->fd = -1;
            }
            writer->idle.notify_all();
            return;
        }
        const QByteArray chunk = writer->chunks.front();
        lock.unlock();
        const bool written = writeAll(writer->fd, chunk);
        const int error = errno;
        JXProgramEnd::stopIfLetGo();
        lock.lock();
        // Stopped meanwhile, the queue was emptied already and a failure is no news.
        const bool failedNow = !written && !writer->stopped;
        if (!writer->stopped) {
            writer->chunks.pop_front();
            writer->queued -= chunk.size();
        }
        if (failedNow) {
            JX_CRITICAL << "can not write" << writer->path << systemError(error);
            writer->failed = true;
        }
        if (failedNow || (writer->wantsRoom && writer->queued <= kQueueSize / 2)) {
            writer->wantsRoom = false;
            // Taken again on the main thread, or aborted there should this write have failed; never once the
            // application went.
            WriterTasks& tasks = writerTasks();
            const QMutexLocker tasksLock(&tasks.mutex);
            if (!tasks.applicationGone)
                QMetaObject::invokeMethod(
                    application,
                    [owner = writer->owner] {
                        if (const std::shared_ptr<DorvPartDownload> held = owner.lock())
                            held->readBody();
                    },
                    Qt::QueuedConnection);
        }
    }
}

void DorvPartDownload::Writer::stop()
{
    const std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
    chunks.clear();
    queued = 0;
    if (!running && fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    idle.notify_all();
}

void DorvPartDownload::setWriteCall(WriteCall call)
{
    s_writeCall.store(call);
}

void DorvPartDownload::setFlushCall(FlushCall call)
{
    s_flushCall.store(call);
}

void DorvPartDownload::setRenamedCall(FlushCall call)
{
    s_renamedCall.store(call);
}

void DorvPartDownload::setReplacingCall(FlushCall call)
{
    s_replacingCall.store(call);
}

void DorvPartDownload::setLockCall(FlushCall call)
{
    s_lockCall.store(call);
}

DorvPartDownload::DorvPartDownload(const QString& folder, const QString& targetName, const QString& markerName)
    : m_folder(folder), m_targetName(targetName), m_markerName(markerName)
{
}

DorvPartDownload::~DorvPartDownload()
{
    discardPart();
}

QString DorvPartDownload::targetPath() const
{
    return m_folder + QLatin1Char('/') + m_targetName;
}

void DorvPartDownload::discardPart()
{
    // What the writer still writes goes to a file removed from its folder.
    if (m_writer)
        m_writer->stop();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_partPath.isEmpty() && !m_committed && ::unlink(QFile::encodeName(m_partPath).constData()) != 0)
        JX_CRITICAL << "can not remove" << m_partPath << systemError(errno);
    m_partPath.clear();
}

// A part file of a new name beside the target, made on the first byte of the body.
bool DorvPartDownload::createPart()
{
    if (!QDir().mkpath(m_folder)) {
        JX_CRITICAL << "can not make folder" << m_folder;
        return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = targetPath() + QLatin1Char('.') +
                             QString::number(QRandomGenerator::global()->generate(), 36) + QStringLiteral(".part");
        const QByteArray encoded = QFile::encodeName(path);
        m_fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd < 0) {
            if (errno == EEXIST)
                continue;
            JX_CRITICAL << "can not open " << path << " to write" << systemError(errno);
            return false;
        }
        // Held while the part file lives, so that a later store takes it for no leftover. Until it is held a cleaner
        // may have removed the file: then another name is tried. On a file system without locks nothing is taken
        // for a leftover, and the part file goes unlocked.
        struct stat opened = {};
        struct stat named = {};
        const bool held = tryLock(m_fd) == 0 || errno != EWOULDBLOCK;
        if (held && ::fstat(m_fd, &opened) == 0 && ::lstat(encoded.constData(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            m_partPath = path;
            // The writer's own descriptor: it may outlive this one, which a discard closes while a write runs.
            const int writerFd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
            if (writerFd < 0) {
                JX_CRITICAL << "can not open " << path << " to write" << systemError(errno);
                return false;
            }
            m_writer = std::make_shared<Writer>(writerFd, path, weak_from_this());
            return true;
        }
        ::close(m_fd);
        m_fd = -1;
    }
    JX_CRITICAL << "can not find a free part file name in" << m_folder;
    return false;
}

void DorvPartDownload::watch(const std::shared_ptr<DorvPartDownload>& download, QNetworkReply* reply, QObject* context)
{
    if (!s_writersAwaited.exchange(true)) {
        qAddPostRoutine(&awaitWriters);
        const QMutexLocker lock(&writerTasks().mutex);
        writerTasks().applicationGone = false;
    }
    reply->setReadBufferSize(kReadBufferSize);
    download->m_reply = reply;
    const std::weak_ptr<DorvPartDownload> weak = download;
    QObject::connect(reply, &QNetworkReply::readyRead, context, [weak] {
        if (const std::shared_ptr<DorvPartDownload> held = weak.lock())
            held->readBody();
    });
}

void DorvPartDownload::readBody()
{
    QNetworkReply* const reply = m_reply;
    if (reply && !takeBody(reply, false))
        reply->abort(); // ends the download at once, through the reply's finished
}

// Runs on the main thread as the body arrives: each piece goes into the hash and on to the writer, so that the file
// never sits whole in memory and the window never waits for the disk. Once the writer holds all it may, the rest
// waits in the reply, and the writer asks for it when it has room. False once the download failed (logged).
bool DorvPartDownload::takeBody(QNetworkReply* reply, bool whole)
{
    // Only the body of a 200 reply is the file; another is dropped as it comes.
    const bool wanted =
        !m_failed && !m_abandoned.load() && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    const qint64 announced = DorvHttp::announcedLength(reply);
    for (;;) {
        qint64 room = kChunkSize;
        if (wanted && m_writer) {
            const std::lock_guard<std::mutex> lock(m_writer->mutex);
            if (m_writer->failed) {
                m_failed = true; // logged by the writer
                return false;
            }
            if (!whole && m_writer->queued + kChunkSize > kQueueSize) {
                m_writer->wantsRoom = true;
                room = 0;
            }
        }
        if (room == 0)
            break;
        const QByteArray chunk = reply->read(room);
        if (chunk.isEmpty())
            break;
        if (!wanted)
            continue;
        m_received += chunk.size();
        if (announced >= 0 && m_received > announced) {
            JX_CRITICAL << "the reply for" << reply->url().toString() << "sends more than the" << announced
                        << "bytes it announced";
            m_failed = true;
        } else if (!m_writer && !createPart()) {
            m_failed = true;
        }
        if (m_failed)
            return false;
        m_md5.addData(chunk);
        queueChunk(chunk);
    }
    return !m_failed && !m_abandoned.load();
}

void DorvPartDownload::queueChunk(const QByteArray& chunk)
{
    bool start = false;
    {
        const std::lock_guard<std::mutex> lock(m_writer->mutex);
        if (m_writer->stopped)
            return;
        m_writer->chunks.push_back(chunk);
        m_writer->queued += chunk.size();
        start = !m_writer->running;
        m_writer->running = true;
    }
    if (start) {
        QObject* const application = QCoreApplication::instance();
        WriterTasks& tasks = writerTasks();
        {
            const QMutexLocker lock(&tasks.mutex);
            ++tasks.running;
        }
        writerPool()->start([writer = m_writer, application, &tasks] {
            Writer::run(writer, application);
            const QMutexLocker lock(&tasks.mutex);
            --tasks.running;
            tasks.done.wakeAll();
        });
    }
}

bool DorvPartDownload::waitWritten() const
{
    if (!m_writer)
        return true;
    std::unique_lock<std::mutex> lock(m_writer->mutex);
    // A download let go meanwhile is not stored: its writer's last write, perhaps stuck on a disk that went, is not
    // waited for.
    m_writer->idle.wait(lock, [this] { return !m_writer->running || m_writer->stopped; });
    return !m_writer->failed && !m_writer->stopped;
}

bool DorvPartDownload::finish(QNetworkReply* reply)
{
    m_reply = nullptr;
    // A failure found in the body was logged there; what arrived with the end is taken first, all of it: no more
    // than the reply's bounded buffer.
    if (m_failed || !DorvHttp::isAnswered(reply) || !takeBody(reply, true) ||
        !DorvHttp::hasAnnouncedLength(reply, m_received))
        return false;
    if (m_received == 0) {
        JX_CRITICAL << "download failed - get no data";
        return false;
    }
    return true;
}

void DorvPartDownload::startStore(const std::shared_ptr<DorvPartDownload>& download, std::function<void(bool)> onStored)
{
    download->m_onStored = std::move(onStored);
    download->m_storeNumber = ++s_storeCount;
    // Taken here: off the main thread the application may be ending. It waits for its workers before it goes.
    QObject* const application = QCoreApplication::instance();
    QThreadPool::globalInstance()->start([download, application] {
        const bool stored = download->store();
        download->discardPart();
        QMetaObject::invokeMethod(
            application,
            [download, stored] {
                const std::function<void(bool)> onStored = std::move(download->m_onStored);
                download->m_onStored = nullptr;
                if (onStored)
                    onStored(stored);
            },
            Qt::QueuedConnection);
    });
}

void DorvPartDownload::abandon()
{
    m_onStored = nullptr;
    m_abandoned.store(true);
    if (m_writer)
        m_writer->stop();
}

// The worker's part, never on the window thread: the flush of the part file, then the subclass's store.
bool DorvPartDownload::store()
{
    // Let go while it waited for a worker: no flush for a file not to be kept, nor for an application that quits and
    // waits for its workers.
    if (m_abandoned.load()) {
        JX_DEBUG << "the download of" << targetPath() << "is no longer wanted; not stored";
        return false;
    }
    if (!flushPart())
        return false;
    removeLeftoverParts(m_folder, m_targetName);
    // Once the file starts replacing the target it goes on to the end: the files whole either way.
    const std::lock_guard<std::mutex> commitLock(s_commitMutex);
    if (m_abandoned.load()) {
        JX_DEBUG << "the download of" << targetPath() << "is no longer wanted; not stored";
        return false;
    }
    if (isOvertaken()) {
        // As if it had been put in place first and then replaced, in the order the downloads ended.
        JX_DEBUG << "a later download of" << targetPath() << "is in place already; this one is not stored";
        return true;
    }
    return storeReplacing();
}

bool DorvPartDownload::isOvertaken() const
{
    const std::lock_guard<std::mutex> lock(s_replacingMutex);
    return s_placedStore.value(QDir::cleanPath(targetPath())) > m_storeNumber;
}

// Marked as replacing its target, so that a discard meanwhile neither removes the new target nor leaves its marker
// without it.
bool DorvPartDownload::storeReplacing()
{
    const QString key = QDir::cleanPath(targetPath());
    {
        const std::lock_guard<std::mutex> lock(s_replacingMutex);
        s_replacing.insert(key, false);
    }
    if (const FlushCall replacingCall = s_replacingCall.load())
        static_cast<void>(replacingCall(m_fd)); // a test's hold before the store goes on; nothing of it can fail
    const bool stored = keepTargetMode() && storeFiles() && markerStands();
    const std::lock_guard<std::mutex> lock(s_replacingMutex);
    if (s_replacing.take(key) && !m_committed && !removeTargetFiles(m_folder, m_targetName, m_markerName))
        JX_CRITICAL << "the files of" << targetPath() << "to be forgotten stay";
    // Only files stored whole stand against an earlier download's: that one may still mend a half store.
    if (stored)
        s_placedStore.insert(key, m_storeNumber);
    return stored;
}

// A store is whole only with its marker a file of the folder, beside the target.
bool DorvPartDownload::markerStands() const
{
    const QString markerPath = pathIn(m_folder, m_markerName);
    struct stat marker = {};
    if (::lstat(QFile::encodeName(markerPath).constData(), &marker) != 0 || !S_ISREG(marker.st_mode)) {
        JX_CRITICAL << "can not write" << markerPath;
        return false;
    }
    return true;
}

// The target keeps the permissions of the one it replaces, as a rewrite in place would.
bool DorvPartDownload::keepTargetMode()
{
    struct stat previous = {};
    if (::lstat(QFile::encodeName(targetPath()).constData(), &previous) == 0 && S_ISREG(previous.st_mode) &&
        ::fchmod(m_fd, previous.st_mode & 07777) != 0) {
        JX_CRITICAL << "can not set the permissions of" << m_partPath << systemError(errno);
        return false;
    }
    m_modeKept = true;
    return true;
}

bool DorvPartDownload::discardTarget(const QString& folder, const QString& targetName, const QString& markerName)
{
    const std::lock_guard<std::mutex> lock(s_replacingMutex);
    // A store that ended earlier may put its file in place again: it is no older than nothing.
    s_placedStore.remove(pathIn(folder, targetName));
    const auto replacing = s_replacing.find(pathIn(folder, targetName));
    if (replacing != s_replacing.end()) {
        JX_DEBUG << "the files of" << replacing.key() << "are being replaced; forgotten should that fail";
        replacing.value() = true;
        return true;
    }
    return removeTargetFiles(folder, targetName, markerName);
}

bool DorvPartDownload::flushPart()
{
    if (JXDeviceVolume::onWindowThread()) {
        if (qEnvironmentVariableIsSet("JX_WINDOW_THREAD_FATAL"))
            qFatal("a download was flushed and stored on the window thread");
        JX_CRITICAL << "a download was to be flushed and stored on the window thread; refused";
        return false;
    }
    // Every piece written first; a write that failed was logged by the writer.
    if (!waitWritten()) {
        JX_DEBUG << "the part file" << m_partPath << "was not written whole; not stored";
        return false;
    }
    const FlushCall flushCall = s_flushCall.load();
    if (m_fd < 0 || (flushCall ? flushCall(m_fd) : ::fdatasync(m_fd)) != 0) {
        JX_CRITICAL << "can not write" << m_partPath << systemError(errno);
        return false;
    }
    m_flushed = true;
    return true;
}

bool DorvPartDownload::openPart(QFile& part) const
{
    return m_flushed && part.open(m_fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
}

bool DorvPartDownload::openCompanion(QSaveFile& file)
{
    // A save file writes the target of a link at its name, outside the folder, and the link stays.
    const QByteArray path = QFile::encodeName(file.fileName());
    struct stat named = {};
    if (::lstat(path.constData(), &named) == 0 && S_ISLNK(named.st_mode)) {
        if (::unlink(path.constData()) != 0) {
            JX_CRITICAL << "can not remove" << file.fileName() << systemError(errno);
            return false;
        }
        JX_DEBUG << "removed the link" << file.fileName();
    }
    return file.open(QIODevice::WriteOnly);
}

bool DorvPartDownload::canReplaceTarget() const
{
    const QFileInfo target(targetPath());
    if (target.exists() && (target.isDir() || !target.isWritable())) {
        JX_CRITICAL << "can not open " << targetPath() << " to write";
        return false;
    }
    return true;
}

bool DorvPartDownload::commitPart()
{
    if (!m_flushed || !m_modeKept || m_storeNumber == 0 || isOvertaken()) {
        JX_CRITICAL << "the part file" << m_partPath
                    << "was not flushed, lacks the target's permissions or is older than the target; not stored";
        return false;
    }
    const QString markerPath = m_folder + QLatin1Char('/') + m_markerName;
    if (QFile::exists(markerPath) && !QFile::remove(markerPath)) {
        JX_CRITICAL << "can not remove" << markerPath;
        return false;
    }
    if (::rename(QFile::encodeName(m_partPath).constData(), QFile::encodeName(targetPath()).constData()) != 0) {
        JX_CRITICAL << "can not write" << targetPath() << systemError(errno);
        return false;
    }
    m_committed = true;
    if (const FlushCall renamedCall = s_renamedCall.load())
        static_cast<void>(renamedCall(m_fd)); // a test's hold after the rename; nothing of it can fail
    return true;
}
