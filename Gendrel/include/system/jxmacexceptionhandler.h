#ifndef JXMACEXCEPTIONHANDLER_H
#define JXMACEXCEPTIONHANDLER_H

#include <signal.h>

#include "system/jxexceptionhandler.h"

// The POSIX fault guard. The six guarded signals (SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS, SIGPIPE) are borrowed
// from the program while at least one task is guarded; each thread knows its own current task, so the guard ends
// only a thread that runs a guarded task, by unwinding it from the fault so that its frames' destructors run. An
// abort or a broken pipe on that thread, as a signal that reaches any other thread, does what the program had set
// before the guard began (its handler, or the system's action), except that a broken pipe never ends the process.
// When the last guard ends normally each signal gets back what it had before the first one began, a default
// SIGPIPE becoming ignored: Qt ignores it only once, at its first socket write, and a write to a connection whose
// other side has gone must fail, not end the program.
class JXMacExceptionHandler : public JXIExceptionHandler
{
public:
    [[nodiscard]] bool run(JXExceptionTask* task) override;

    // With a handler, borrows the six signals for it; with null, gives them back as they were before.
    static void setExceptionHandler(void (*handler)(int));

    // Writes one fixed line to stderr, tells every task guarded on the faulting thread, then ends the thread by
    // unwinding it from the fault, so that the destructors of the task's frames run. Async-signal-safe up to the
    // unwinding: no allocation, no lock, no Qt. An abort, or a fault inside the allocator, is never handled here: it
    // ends the program.
    static void SignalHandler(int signalNumber);

    // The signal being handled on the calling thread, for the tasks told of it; 0 elsewhere.
    static int faultSignal();

    // What the six signals are set to while they are borrowed: it passes a signal on to the handler given to
    // setExceptionHandler on a thread that runs a guarded task, and to the program's own disposition elsewhere.
    static void SignalEntry(int signalNumber, siginfo_t* info, void* context);

private:
    // The task guarded on the calling thread; null on every thread that runs no guarded task.
    static thread_local JXExceptionTask* m_pCurTask;
};

#endif
