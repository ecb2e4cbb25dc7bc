#include "device/jxdevicejobs.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QWaitCondition>

#include <atomic>
#include <thread>

#include "jxclock.h"
#include "jxlog.h"
#include "jxprogramend.h"

namespace {

struct Jobs
{
    QMutex mutex;
    QWaitCondition done;
    QSet<QString> running;

    bool anyRunning(const QString& prefix) const
    {
        for (const QString& key : running) {
            if (key.startsWith(prefix))
                return true;
        }
        return false;
    }
};

// Never destroyed: a job still running as the program ends goes on using it.
Jobs& jobs()
{
    static Jobs* const state = new Jobs;
    return *state;
}

// Made with the first job, for a program whose end does not wait for the jobs itself. What it reaches (the job
// table, the clock, the log) is never destroyed, so the order in which the statics end does not matter to it.
struct ExitWait
{
    ~ExitWait() { JXDeviceJobs::endAtProgramEnd(); }
};

} // namespace

bool JXDeviceJobs::start(const QString& key, std::function<void()> job)
{
    static ExitWait exitWait;
    Jobs& state = jobs();
    {
        QMutexLocker lock(&state.mutex);
        if (state.running.contains(key))
            return false;
        state.running.insert(key);
    }
    std::thread([key, job = std::move(job)] {
        job();
        Jobs& state = jobs();
        QMutexLocker lock(&state.mutex);
        state.running.remove(key);
        state.done.wakeAll();
    }).detach();
    return true;
}

bool JXDeviceJobs::wait(const QString& prefix, qint64 waitMs, const std::function<bool()>& stop)
{
    Jobs& state = jobs();
    QMutexLocker lock(&state.mutex);
    const qint64 start = JXClock::nowMs();
    while (state.anyRunning(prefix)) {
        if (stop && stop())
            return false;
        if (waitMs < 0) {
            state.done.wait(&state.mutex);
            JXProgramEnd::stopIfLetGo(&state.mutex);
            continue;
        }
        const qint64 left = waitMs - (JXClock::nowMs() - start);
        if (left <= 0)
            return false;
        JXClock::waitMs(state.done, state.mutex, left);
    }
    return true;
}

void JXDeviceJobs::wakeWaiters()
{
    Jobs& state = jobs();
    // Under the mutex: a waiter between its stop's answer and its wait cannot miss the wake.
    QMutexLocker lock(&state.mutex);
    state.done.wakeAll();
}

qint64 JXDeviceJobs::programEndStartMs()
{
    // Trivially destroyed: read by the statics' end.
    static std::atomic<qint64> start{-1};
    qint64 expected = -1;
    const qint64 now = JXClock::nowMs();
    if (!start.compare_exchange_strong(expected, now))
        return expected;
    JXProgramEnd::beginOnThisThread();
    return now;
}

void JXDeviceJobs::endAtProgramEnd()
{
    // Trivially destroyed: asked again by the statics' end.
    static std::atomic<bool> ended{false};
    if (ended.exchange(true))
        return;
    // What is left of the end's one bound (the clients' stop may have used it); bounded both ways, should the clock
    // in use have changed since the end began.
    const qint64 left = qBound<qint64>(0, kExitWaitMs - (JXClock::nowMs() - programEndStartMs()), kExitWaitMs);
    if (!wait(QString(), left))
        JX_WARNING << "a device job did not end in" << kExitWaitMs << "ms; the program ends without it (a description"
                   << "file being marked keeps its text, with the marked copy beside it)";
    JXProgramEnd::letGo();
}

bool JXDeviceJobs::isRunning(const QString& key)
{
    Jobs& state = jobs();
    QMutexLocker lock(&state.mutex);
    return state.running.contains(key);
}
