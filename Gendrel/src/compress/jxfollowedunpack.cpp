/*
 * Unpacks a zip archive on a worker thread while callers read its files as they are written. State
 * is the unpacker's observer: declared() lists the entries, next() picks the order, and started(),
 * written() and finished() report each file's progress. Every member shares one mutex and one
 * condition variable, which read() and the waits use to block until enough of a file exists. The
 * files named in first go first; the worker then holds until unpackRest() or wait() queues the
 * rest. The destructor stops the worker and joins it.
 */
#include "compress/jxfollowedunpack.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "compress/jxziputil_p.h"
#include "device/volume/jxdevicevolume_p.h"
#include "jxlog.h"

class JXFollowedUnpack::State : public JXUnpackObserver
{
public:
    // Waiting until the unpacker opens the entry, Writing while its bytes go out, then Good or
    // Failed once its sizes and checksum are judged.
    enum class Kind { Waiting, Writing, Good, Failed };
    struct Entry
    {
        JXUnpackEntry declared;
        Kind kind = Kind::Waiting;
        qint64 written = 0;
    };

    State(const QString& folder, const QStringList& first) : m_folder(folder), m_first(first) {}

    // Runs on the worker; setting m_ended under the lock releases every wait, including those of
    // entries never reached.
    void run(const QString& zipPath, qint64 sizeLimit)
    {
        const bool good = jxUnpackObserved(zipPath, m_folder, sizeLimit, *this);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        m_good = good;
        m_changed.notify_all();
    }

    // Called once, before any entry is unpacked. Folder entries get no path lookup, so reading one
    // fails with -1.
    void declared(const QVector<JXUnpackEntry>& entries) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.reserve(entries.size());
        for (const JXUnpackEntry& entry : entries) {
            if (!entry.folder)
                m_byPath.insert(entry.path, m_entries.size());
            m_entries.append({entry, Kind::Waiting, 0});
        }
        m_taken.fill(false, m_entries.size());
        queue(m_first);
        m_listed = true;
        m_changed.notify_all();
    }

    // Returning -1 ends the unpack. When the queue runs dry before unpackRest(), m_held is set,
    // which is what waitForFirst() waits for. With first = {"a"}, this gives a's index, then
    // blocks until stop or the rest is told.
    int next() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (m_stop)
                return -1;
            if (m_queued < m_queue.size())
                return m_queue.at(m_queued++);
            if (m_restTold)
                return -1;
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_stop || m_restTold; });
        }
    }

    bool stopped() override { return m_stop; }

    // The unpacker owns fd; a duplicate lets readers keep reading the file while it is written.
    // closeWriting() drops the previous entry's copy.
    void started(int index, int fd) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        closeWriting();
        const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        // Its readers then fail, and the copy with them.
        if (held < 0)
            JX_WARNING << "cannot follow" << m_entries.at(index).declared.path
                       << "as it is unpacked:" << JXVolumeIo::errorText(errno);
        m_writingFd = held;
        m_entries[index].kind = Kind::Writing;
        m_changed.notify_all();
    }

    void written(int index, qint64 bytes) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries[index].written = bytes;
        m_changed.notify_all();
    }

    void finished(int index, bool good) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        closeWriting();
        m_entries[index].kind = good ? Kind::Good : Kind::Failed;
        m_changed.notify_all();
    }

    bool waitForFirst()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_held || m_ended; });
        return !m_ended || m_good;
    }

    // Waits until the entries are listed. Gives -1 for an unknown path or for a declared size
    // above half the largest qint64.
    qint64 declaredSize(const QString& path)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_listed || m_ended; });
        const int index = m_byPath.value(QDir::cleanPath(path), -1);
        if (index < 0)
            return -1;
        const quint64 size = m_entries.at(index).declared.size;
        if (size > quint64(std::numeric_limits<qint64>::max() / 2)) {
            JX_WARNING << "the archive declares" << size << "bytes for" << path;
            return -1;
        }
        return qint64(size);
    }

    // Only the first call counts; m_taken keeps an entry from being queued twice. After order,
    // every remaining entry follows in archive order.
    void unpackRest(const QStringList& order)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_restTold)
            return;
        queue(order);
        for (int index = 0; index < m_entries.size(); ++index) {
            if (!m_taken.at(index)) {
                m_taken[index] = true;
                m_queue.append(index);
            }
        }
        m_restTold = true;
        m_changed.notify_all();
    }

    // A folder path or an unlisted path gives -1. A read shorter than count is an error.
    qint64 read(const QString& path, char* buffer, qint64 count, qint64 offset)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_listed || m_ended; });
        const int index = m_byPath.value(QDir::cleanPath(path), -1);
        if (index < 0) {
            JX_WARNING << "cannot read" << path << ": the archive holds no such file";
            return -1;
        }
        const Entry& entry = m_entries.at(index);
        const qint64 size = qint64(qMin<quint64>(entry.declared.size, quint64(std::numeric_limits<qint64>::max())));
        if (offset < 0 || count < 0)
            return -1;
        // Reading at the end gives nothing, but only once the file proved good: an empty file has no bytes to wait
        // with.
        count = offset >= size ? 0 : qMin(count, size - offset);
        const qint64 end = qMin(offset + count, size);
        // The bytes that end the file wait for its checks.
        m_changed.wait(lock, [&] {
            return m_stop || entry.kind == Kind::Good || entry.kind == Kind::Failed ||
                   (entry.kind == Kind::Writing && entry.written >= end && end < size) ||
                   (m_ended && entry.kind == Kind::Waiting);
        });
        int fd = -1;
        if (entry.kind == Kind::Good && count == 0) {
            return 0;
        } else if (entry.kind == Kind::Writing && !m_stop && entry.written >= end) {
            fd = ::fcntl(m_writingFd, F_DUPFD_CLOEXEC, 0);
        } else if (entry.kind == Kind::Good) {
            // A finished file is reopened from the folder without the lock; O_NOFOLLOW refuses a
            // symbolic link at its path.
            lock.unlock();
            fd = ::open(QFile::encodeName(m_folder + QLatin1Char('/') + QDir::cleanPath(path)).constData(),
                        O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        } else {
            JX_WARNING << "cannot read" << path << ": its unpack" << (m_stop ? "was stopped" : "failed");
            return -1;
        }
        if (lock.owns_lock())
            lock.unlock();
        qint64 got = fd >= 0 ? JXVolumeIo::readAt(fd, buffer, count, offset) : -1;
        if (got >= 0 && got < count) {
            got = -1;
            errno = EIO; // shorter than it was written
        }
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        if (got < 0)
            JX_WARNING << "cannot read" << path << "as it is unpacked:" << JXVolumeIo::errorText(error);
        return got;
    }

    // Without this, a worker holding after the first files would never end, and the wait would
    // never return.
    bool wait()
    {
        unpackRest(QStringList());
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_ended; });
        return m_good;
    }

    void stop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_changed.notify_all();
    }

    ~State() override { closeWriting(); }

    std::thread thread;

private:
    // Under the lock.
    void queue(const QStringList& paths)
    {
        for (const QString& path : paths) {
            const QString clean = QDir::cleanPath(path);
            for (int index = 0; index < m_entries.size(); ++index) {
                if (!m_taken.at(index) && m_entries.at(index).declared.path == clean) {
                    m_taken[index] = true;
                    m_queue.append(index);
                }
            }
        }
    }

    void closeWriting()
    {
        if (m_writingFd >= 0)
            ::close(m_writingFd);
        m_writingFd = -1;
    }

    const QString m_folder;
    const QStringList m_first;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QVector<Entry> m_entries;
    QHash<QString, int> m_byPath;
    QVector<bool> m_taken;
    QVector<int> m_queue;
    int m_queued = 0;
    // Valid only while one entry is Writing; -1 otherwise.
    int m_writingFd = -1; // the file being written, held for readers
    bool m_listed = false;
    bool m_held = false;
    bool m_restTold = false;
    bool m_ended = false;
    bool m_good = false;
    // Atomic because stopped() reads it without the lock.
    std::atomic<bool> m_stop{false};
};

// The worker starts at once and holds a raw State pointer, which is valid until the destructor
// joins it.
JXFollowedUnpack::JXFollowedUnpack(const QString& zipPath, const QString& folder, const QStringList& first,
                                   qint64 sizeLimit)
    : m_state(new State(folder, first))
{
    State* state = m_state.get();
    state->thread = std::thread([state, zipPath, sizeLimit] { state->run(zipPath, sizeLimit); });
}

// Stopping first wakes a next() that is holding, so the worker returns -1 and the join can finish.
JXFollowedUnpack::~JXFollowedUnpack()
{
    m_state->stop();
    m_state->thread.join();
}

bool JXFollowedUnpack::waitForFirst()
{
    return m_state->waitForFirst();
}

qint64 JXFollowedUnpack::declaredSize(const QString& path) const
{
    return m_state->declaredSize(path);
}

void JXFollowedUnpack::unpackRest(const QStringList& order)
{
    m_state->unpackRest(order);
}

qint64 JXFollowedUnpack::read(const QString& path, char* buffer, qint64 count, qint64 offset)
{
    return m_state->read(path, buffer, count, offset);
}

bool JXFollowedUnpack::wait()
{
    return m_state->wait();
}

void JXFollowedUnpack::stop()
{
    m_state->stop();
}
