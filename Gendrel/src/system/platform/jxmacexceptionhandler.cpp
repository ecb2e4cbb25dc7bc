#include "system/jxmacexceptionhandler.h"

#include <atomic>
#include <mutex>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "jxlog.h"

namespace {

const int kGuardedSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS, SIGPIPE};
constexpr int kGuardedCount = int(sizeof(kGuardedSignals) / sizeof(kGuardedSignals[0]));

// Guards on several threads share the process-wide dispositions: the first guard to start borrows the six
// signals and the last one to end normally gives them back. A faulted guard only leaves the count, so the signals
// stay borrowed after a fault until the next guard ends.
std::mutex s_dispositionMutex;
std::atomic<int> s_activeGuards{0};

// What each signal had before it was borrowed. Written under the mutex and only while that signal is not
// borrowed, so the entry, which runs in signal context and takes no lock, reads a settled copy.
struct sigaction s_before[kGuardedCount];
// A one-shot handler of the program's (SA_RESETHAND) already used while its signal was borrowed: the program's
// disposition is the default from then on. Kept apart from s_before, which signal context only reads, and so that
// the borrowed entry stays in place for the guarded threads.
volatile sig_atomic_t s_spent[kGuardedCount] = {};
std::atomic<void (*)(int)> s_guardHandler{nullptr};

bool onMainThread()
{
    return syscall(SYS_gettid) == getpid();
}

int indexOf(int signalNumber)
{
    for (int index = 0; index < kGuardedCount; ++index) {
        if (kGuardedSignals[index] == signalNumber)
            return index;
    }
    return -1;
}

bool isBorrowed(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == &JXMacExceptionHandler::SignalEntry;
}

// What the system does without a handler: a broken pipe is ignored here (the write reports EPIPE), every other
// guarded signal ends the process with its default action.
void actAsSystem(int signalNumber)
{
    if (signalNumber == SIGPIPE)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
    // The signal is blocked inside its own handler: it is delivered, with the default action, on return. A
    // hardware fault also recurs on return, by re-running the faulting instruction.
    raise(signalNumber);
}

// A fault of the running code itself, which the system never lets a program ignore.
bool isHardwareFault(int signalNumber, const siginfo_t* info)
{
    return info && info->si_code > 0 &&
           (signalNumber == SIGILL || signalNumber == SIGFPE || signalNumber == SIGSEGV || signalNumber == SIGBUS);
}

// Does with a signal what the program's own disposition would have done. Runs in signal context.
void passOn(int signalNumber, siginfo_t* info, void* context)
{
    const int index = indexOf(signalNumber);
    if (index < 0)
        return;
    const struct sigaction& before = s_before[index];
    if (s_spent[index] || before.sa_handler == SIG_DFL) {
        actAsSystem(signalNumber);
        return;
    }
    if (before.sa_handler == SIG_IGN) {
        if (isHardwareFault(signalNumber, info))
            actAsSystem(signalNumber);
        return;
    }
    // The handler runs as the system would have run it: with its own mask, and once only when it asked for that.
    if (before.sa_flags & SA_RESETHAND)
        s_spent[index] = 1;
    sigset_t previousMask;
    pthread_sigmask(SIG_SETMASK, nullptr, &previousMask);
    sigset_t handlerMask;
    sigorset(&handlerMask, &previousMask, &before.sa_mask);
    if (before.sa_flags & SA_NODEFER)
        sigdelset(&handlerMask, signalNumber);
    pthread_sigmask(SIG_SETMASK, &handlerMask, nullptr);
    if (before.sa_flags & SA_SIGINFO) {
        siginfo_t sent = {};
        if (!info) {
            sent.si_signo = signalNumber;
            sent.si_code = SI_USER;
            sent.si_pid = getpid();
            sent.si_uid = getuid();
            info = &sent;
        }
        before.sa_sigaction(signalNumber, info, context);
    } else {
        before.sa_handler(signalNumber);
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

// Called with the mutex held.
void borrowSignals(void (*handler)(int))
{
    s_guardHandler = handler;
    struct sigaction entry = {};
    entry.sa_sigaction = &JXMacExceptionHandler::SignalEntry;
    sigemptyset(&entry.sa_mask);
    // On its alternate stack where the program set one, so that a handler of its own for a stack overflow still
    // gets one.
    entry.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    for (int index = 0; index < kGuardedCount; ++index) {
        struct sigaction current = {};
        sigaction(kGuardedSignals[index], nullptr, &current);
        // Still borrowed after a fault: what was there before is already kept, and the entry is not it.
        if (!isBorrowed(current)) {
            s_before[index] = current;
            s_spent[index] = 0;
        }
        sigaction(kGuardedSignals[index], &entry, nullptr);
    }
}

// Called with the mutex held.
void giveSignalsBack()
{
    for (int index = 0; index < kGuardedCount; ++index) {
        const int signalNumber = kGuardedSignals[index];
        struct sigaction current = {};
        sigaction(signalNumber, nullptr, &current);
        // A disposition set meanwhile by another part of the program (Qt ignoring SIGPIPE at its first socket
        // write) is newer than the one kept: it stays.
        struct sigaction back = isBorrowed(current) ? s_before[index] : current;
        if (isBorrowed(current) && s_spent[index]) {
            back = {};
            back.sa_handler = SIG_DFL;
            sigemptyset(&back.sa_mask);
        }
        if (signalNumber == SIGPIPE && back.sa_handler == SIG_DFL) {
            back = {};
            back.sa_handler = SIG_IGN;
            sigemptyset(&back.sa_mask);
        } else if (!isBorrowed(current)) {
            continue;
        }
        sigaction(signalNumber, &back, nullptr);
    }
}

} // namespace

thread_local JXExceptionTask* JXMacExceptionHandler::m_pCurTask = nullptr;

namespace {
// The guards running on this thread, a task guarding another counting twice: a fault ends them all at once.
thread_local int t_guardDepth = 0;
} // namespace

bool JXMacExceptionHandler::run(JXExceptionTask* task)
{
    {
        std::lock_guard<std::mutex> lock(s_dispositionMutex);
        if (s_activeGuards.fetch_add(1) == 0)
            borrowSignals(SignalHandler);
    }
    // A task may guard another on its own thread (a device's list read inside an action): once that one ends, the
    // outer task is the one guarded again.
    JXExceptionTask* const outer = m_pCurTask;
    m_pCurTask = task;
    ++t_guardDepth;
    const bool result = task->execute();
    --t_guardDepth;
    m_pCurTask = outer;
    {
        std::lock_guard<std::mutex> lock(s_dispositionMutex);
        if (s_activeGuards.fetch_sub(1) == 1)
            giveSignalsBack();
    }
    return result;
}

void JXMacExceptionHandler::setExceptionHandler(void (*handler)(int))
{
    std::lock_guard<std::mutex> lock(s_dispositionMutex);
    if (handler)
        borrowSignals(handler);
    else
        giveSignalsBack();
}

// Runs on whichever thread received the signal.
void JXMacExceptionHandler::SignalEntry(int signalNumber, siginfo_t* info, void* context)
{
    void (*handler)(int) = s_guardHandler.load();
    // The main thread is never ended, even when it runs a guarded task itself.
    if (m_pCurTask && handler && !onMainThread())
        handler(signalNumber);
    else
        passOn(signalNumber, info, context);
}

void JXMacExceptionHandler::SignalHandler(int signalNumber)
{
    JXExceptionTask* task = m_pCurTask;
    if (!task || onMainThread()) {
        passOn(signalNumber, nullptr, nullptr);
        return;
    }
    JX_CRITICAL << "signal handler for wrong data";
    task->handleException();
    m_pCurTask = nullptr;
    // Every guard of this thread ends with it, an outer one too: the last guard left in the process gives the
    // signals back.
    s_activeGuards.fetch_sub(t_guardDepth);
    t_guardDepth = 0;
    pthread_exit(nullptr);
}
