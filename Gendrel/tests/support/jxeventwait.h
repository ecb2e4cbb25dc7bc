#ifndef JXEVENTWAIT_H
#define JXEVENTWAIT_H

// Waits that wake on the event itself. Qt's QTRY_ macros look again only every 50 ms and qWaitFor sleeps 10 ms between
// looks, so each hand-over from a worker to the window thread cost a test up to that much: most of a test whose
// actions pass through the window thread many times. Here the window thread waits in its event loop and looks again
// as soon as an event came; a 1 ms timer wakes it for a condition that no event tells (a flag another thread sets).
// Included after QtTest, it takes the QTRY_ macros over; their conditions, time-outs and messages stay as they are.

#include <QtTest>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace JXEventWait {

// Runs the window thread's events until condition holds or timeoutMs passed; the milliseconds waited.
template <typename Condition>
int until(Condition condition, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer wakeUp;
    wakeUp.start(1);
    do {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } while (!condition() && elapsed.elapsed() < timeoutMs);
    return int(elapsed.elapsed());
}

// True when condition held within timeoutMs; as qWaitFor, no event is run when it holds at once.
template <typename Condition>
bool waitFor(Condition condition, int timeoutMs)
{
    if (condition())
        return true;
    until(condition, timeoutMs);
    return condition();
}

} // namespace JXEventWait

#undef QTRY_LOOP_IMPL
#define QTRY_LOOP_IMPL(expr, timeoutValue, step)                                                                      \
    int qt_test_i = 0;                                                                                                 \
    static_cast<void>(step);                                                                                           \
    if (!(expr))                                                                                                       \
        qt_test_i = JXEventWait::until([&]() -> bool { return bool(expr); }, (timeoutValue));

#endif
