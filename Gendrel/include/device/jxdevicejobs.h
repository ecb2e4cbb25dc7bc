#ifndef JXDEVICEJOBS_H
#define JXDEVICEJOBS_H

#include <QString>

#include <functional>

// The threads this library runs beside the application's, each as long as a device takes: the marks of description
// files and the volume searches. Their states outlive every other object, so a job may still run while the program
// ends; the end of the program waits for them, but no longer than kExitWaitMs by the clock in use (JXClock), and a
// job still running then is left to the ending process.
class JXDeviceJobs
{
public:
    static constexpr qint64 kExitWaitMs = 3000;

    // Runs job on a thread of its own under key; false, and job not run, while a job of that key runs.
    [[nodiscard]] static bool start(const QString& key, std::function<void()> job);
    // Until no job whose key starts with prefix runs (any job, for an empty prefix); with waitMs not negative, false
    // when that time passed first. With stop, false as soon as it answers true: it is asked before each wait and
    // again whenever wakeWaiters is called.
    static bool wait(const QString& prefix, qint64 waitMs = -1, const std::function<bool()>& stop = {});
    // Has every wait ask its stop again (a thread was asked to end).
    static void wakeWaiters();
    static bool isRunning(const QString& key);
    // The moment the program's end began, by the clock in use: set by the first call. Every wait at the end (the
    // device manager's clients, then the device jobs) counts its bound from it, so that the end waits kExitWaitMs in
    // all.
    static qint64 programEndStartMs();
    // The program's end, once the clients' actions were waited for: waits for the jobs what is left of the bound,
    // then lets go whatever still runs (JXProgramEnd::letGo). Asked again, it does nothing.
    static void endAtProgramEnd();
};

#endif
