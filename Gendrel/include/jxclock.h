#ifndef JXCLOCK_H
#define JXCLOCK_H

#include <QDateTime>
#include <QtGlobal>

#include "jxprogramend.h"

class QMutex;
class QThread;
class QWaitCondition;

// The one place where the device drivers wait: every sleep, timed wait and elapsed-time reading goes through the
// clock in use, so that a test can install a virtual clock that returns at once and records each wait.
class JXClock
{
public:
    virtual ~JXClock() = default;

    virtual void sleep(qint64 milliseconds) = 0;
    // Waits on condition for at most milliseconds; mutex is locked by the caller, as for QWaitCondition::wait.
    // False when the time ran out.
    virtual bool wait(QWaitCondition& condition, QMutex& mutex, qint64 milliseconds) = 0;
    // Milliseconds on a steady scale; only differences mean something.
    virtual qint64 now() = 0;
    // The computer's local date and time, for what is stamped onto a device.
    virtual QDateTime localDateTime();
    // Gives thread up to milliseconds of real time to end, on any clock, so that work that ends on its own gets the
    // time to; true once it has ended. A test's clock that knows the thread cannot end now answers at once.
    virtual bool waitForThread(QThread& thread, qint64 milliseconds);

    // The clock in use: the system's unless another was installed.
    static JXClock* instance();
    // Installs a clock that the caller keeps alive (null: the system's again). Only while nothing waits.
    static void install(JXClock* clock);

    // A thread that the program's end let go goes no further than its wait (JXProgramEnd).
    static void sleepMs(qint64 milliseconds)
    {
        JXProgramEnd::stopIfLetGo();
        instance()->sleep(milliseconds);
        JXProgramEnd::stopIfLetGo();
    }
    static bool waitMs(QWaitCondition& condition, QMutex& mutex, qint64 milliseconds)
    {
        JXProgramEnd::stopIfLetGo(&mutex);
        const bool woken = instance()->wait(condition, mutex, milliseconds);
        JXProgramEnd::stopIfLetGo(&mutex);
        return woken;
    }
    static qint64 nowMs() { return instance()->now(); }
    static QDateTime localNow() { return instance()->localDateTime(); }
};

#endif
