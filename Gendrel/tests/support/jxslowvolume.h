#ifndef JXSLOWVOLUME_H
#define JXSLOWVOLUME_H

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <functional>

// A slow device for tests: while it exists, the flush of a file whose name it holds waits there, as on a device that
// takes many seconds to write, until the test lets it pass or fails it as a pulled device does. Every other flush
// passes at once. Like a USB stick's single command queue, each mounted volume serves one request at a time: a read
// or write of a file of a volume waits while another request of that volume, a held flush too, is being served.
// A request made on the application's thread (where the test runs) is never held and never waits behind a held
// flush: it is recorded instead, and one that would have waited fails (EAGAIN), so that a test shows that the
// window's thread asks the device nothing that could keep it waiting. One at a time.
class JXSlowVolume
{
public:
    JXSlowVolume();
    ~JXSlowVolume();
    JXSlowVolume(const JXSlowVolume&) = delete;
    JXSlowVolume& operator=(const JXSlowVolume&) = delete;

    // The next flush of a file of this name (the last part of its path, ".os.bin.part") is held.
    void hold(const QString& fileName);
    bool isHeld(const QString& fileName) const;
    // Whether a flush is held that has not been let go.
    bool holdsAFlush() const;
    // Lets the held flush of the name go on: error 0 flushes, any other fails it with that errno.
    void release(const QString& fileName, int error = 0);
    // The names of the files flushed on the application's thread, in order.
    QStringList flushedOnApplicationThread() const;
    // The names of the files asked for on the application's thread while their volume was serving a held flush,
    // in order: a request the window's thread would have waited on for as long as the flush took.
    QStringList waitedOnApplicationThread() const;
    // The names of the files asked for on other threads that waited while their volume served a held flush.
    QStringList waitingBehindHeld() const;

private:
    struct Queue
    {
        std::thread::id servedBy;
        int depth = 0;
        bool holding = false; // the request served is a held flush
    };

    static qint64 requestCall(int fd, const std::function<qint64()>& call);
    qint64 request(int fd, const std::function<qint64()>& call);
    static int flushCall(int fd);
    int flush(int fd);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QSet<QString> m_toHold;
    QSet<QString> m_held;
    QHash<QString, int> m_released;
    QHash<QString, Queue> m_queues; // by mount point
    QStringList m_onApplicationThread;
    QStringList m_waitedOnApplicationThread;
    QStringList m_waitingBehindHeld;
    bool m_closing = false;
};

#endif
