#ifndef JXSLOWVOLUME_H
#define JXSLOWVOLUME_H

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>

// A slow device for tests: while it exists, the flush of a file whose name it holds waits there, as on a device that
// takes many seconds to write, until the test lets it pass or fails it as a pulled device does. Every other flush
// passes at once. A flush asked for on the application's thread is never held, since the test runs there; it is
// recorded instead, so a test can show that none happens there. One at a time.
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
    // Lets the held flush of the name go on: error 0 flushes, any other fails it with that errno.
    void release(const QString& fileName, int error = 0);
    // The names of the files flushed on the application's thread, in order.
    QStringList flushedOnApplicationThread() const;

private:
    static int flushCall(int fd);
    int flush(int fd);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QSet<QString> m_toHold;
    QSet<QString> m_held;
    QHash<QString, int> m_released;
    QStringList m_onApplicationThread;
    bool m_closing = false;
};

#endif
