#ifndef JXPROGRAMEND_H
#define JXPROGRAMEND_H

class QMutex;

// The program's end as the threads it lets go see it. The end waits one bound for the clients' actions and the
// device jobs; a thread still running after that is let go, and whatever it would reach next may have ended with the
// statics, Qt's own among them, by the time its stuck call returns. So a thread let go is stopped for good where it
// comes back from a device or a wait: every request of a device (JXVolumeIo::request) and every wait of the clock
// asks here, before and after. It changes nothing more and reaches nothing; the process's exit ends it.
class JXProgramEnd
{
public:
    // On the thread that ends the program, as the end begins: that thread is never stopped.
    static void beginOnThisThread();
    // The end's bound is spent: every other thread is let go from now on.
    static void letGo();
    // Returns at once, but on a thread let go, to which it never returns. held, a mutex the caller has locked, is
    // unlocked first, so that nobody waits for it.
    static void stopIfLetGo(QMutex* held = nullptr);
    // The threads stopped so far.
    [[nodiscard]] static int stoppedThreads();
};

#endif
