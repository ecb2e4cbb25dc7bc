/*
 * Provides a clock for tests that replaces the process clock while one of these lives. Every sleep
 * and timed wait goes through record, which appends the wait, moves the virtual time on and then
 * calls the test's observer. All state sits under one mutex. Both callbacks are copied out under
 * that lock and called after it is released.
 */
#include "jxvirtualclock.h"

#include <QMutexLocker>

#include "jxsimulatedflashdevice.h"

JXVirtualClock::JXVirtualClock()
{
    JXClock::install(this);
}

JXVirtualClock::~JXVirtualClock()
{
    JXClock::install(nullptr);
}

void JXVirtualClock::sleep(qint64 milliseconds)
{
    record({Wait::Sleep, milliseconds});
}

bool JXVirtualClock::wait(QWaitCondition&, QMutex&, qint64 milliseconds)
{
    record({Wait::TimedWait, milliseconds});
    return false;
}

void JXVirtualClock::record(const Wait& wait)
{
    std::function<void(const Wait&)> observer;
    {
        QMutexLocker locker(&m_mutex);
        m_waits.append(wait);
        // A negative length is recorded as given but moves the time by 0. For example, sleep(-5)
        // stores -5 and leaves now() unchanged, so the time never goes back.
        m_now += qMax<qint64>(wait.milliseconds, 0);
        observer = m_observer;
    }
    // Called with the mutex released, so an observer that reads waits() or sleeps() does not block
    // on the same lock.
    JXSimulatedFlashDevice::notePause();
    if (observer)
        observer(wait);
}

void JXVirtualClock::setWaitObserver(std::function<void(const Wait&)> observer)
{
    QMutexLocker locker(&m_mutex);
    m_observer = std::move(observer);
}

bool JXVirtualClock::waitForThread(QThread& thread, qint64 milliseconds)
{
    std::function<bool()> threadsHeld;
    {
        QMutexLocker locker(&m_mutex);
        threadsHeld = m_threadsHeld;
    }
    return JXClock::waitForThread(thread, threadsHeld && threadsHeld() ? 0 : milliseconds);
}

void JXVirtualClock::setThreadsHeld(std::function<bool()> threadsHeld)
{
    QMutexLocker locker(&m_mutex);
    m_threadsHeld = std::move(threadsHeld);
}

qint64 JXVirtualClock::now()
{
    QMutexLocker locker(&m_mutex);
    return m_now;
}

QDateTime JXVirtualClock::localDateTime()
{
    QMutexLocker locker(&m_mutex);
    return m_localDateTime.isValid() ? m_localDateTime : QDateTime::currentDateTime();
}

void JXVirtualClock::setLocalDateTime(const QDateTime& dateTime)
{
    QMutexLocker locker(&m_mutex);
    m_localDateTime = dateTime;
}

QVector<JXVirtualClock::Wait> JXVirtualClock::waits() const
{
    QMutexLocker locker(&m_mutex);
    return m_waits;
}

QVector<qint64> JXVirtualClock::sleeps() const
{
    QMutexLocker locker(&m_mutex);
    QVector<qint64> lengths;
    for (const Wait& wait : m_waits)
        if (wait.kind == Wait::Sleep)
            lengths.append(wait.milliseconds);
    return lengths;
}

void JXVirtualClock::clear()
{
    QMutexLocker locker(&m_mutex);
    // Only the record is emptied; now() keeps its time, and the observer, threadsHeld and the date
    // set all stay.
    m_waits.clear();
}
