#include <QtTest>

#include <QLocalSocket>
#include <QProcess>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "device/jxdevicemanager.h"
#include "jxclienttestdriver.h"
#include "jxdaemon.h"
#include "psf/gen1/jxpsfmultilangstring.h"
#include "system/jxcallsitetable.h"
#include "system/jxexceptionhandler.h"
#include "system/jxmacexceptionhandler.h"

namespace {

// The allocator is the sanitizer's, not the C library's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizersAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizersAllocator = true;
#else
constexpr bool kSanitizersAllocator = false;
#endif
#else
constexpr bool kSanitizersAllocator = false;
#endif

const int kGuardedSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS, SIGPIPE};

using Dispositions = std::array<struct sigaction, sizeof(kGuardedSignals) / sizeof(kGuardedSignals[0])>;

Dispositions dispositions()
{
    Dispositions all = {};
    for (size_t index = 0; index < all.size(); ++index)
        sigaction(kGuardedSignals[index], nullptr, &all[index]);
    return all;
}

bool sameDisposition(const struct sigaction& one, const struct sigaction& other)
{
    if (one.sa_handler != other.sa_handler)
        return false;
    // The mask and flags of a default or an ignore mean nothing (and a sanitizer reads them back as it likes).
    if (one.sa_handler == SIG_DFL || one.sa_handler == SIG_IGN)
        return true;
    // The flags a program sets; the C library adds one of its own to every disposition it installs.
    const int flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK | SA_NODEFER | SA_RESETHAND;
    if ((one.sa_flags & flags) != (other.sa_flags & flags))
        return false;
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        if (sigismember(&one.sa_mask, signalNumber) != sigismember(&other.sa_mask, signalNumber))
            return false;
    }
    return true;
}

// Each signal has what it had before the first guard, except that a default broken pipe is now ignored.
bool givenBack(const Dispositions& before)
{
    const Dispositions now = dispositions();
    for (size_t index = 0; index < now.size(); ++index) {
        struct sigaction expected = before[index];
        if (kGuardedSignals[index] == SIGPIPE && expected.sa_handler == SIG_DFL) {
            expected = {};
            expected.sa_handler = SIG_IGN;
        }
        if (!sameDisposition(now[index], expected))
            return false;
    }
    return true;
}

bool allGuarded()
{
    for (const struct sigaction& current : dispositions()) {
        if (!(current.sa_flags & SA_SIGINFO) || current.sa_sigaction != &JXMacExceptionHandler::SignalEntry)
            return false;
    }
    return true;
}

class DoneCounter : public JXDeviceManagerListener
{
public:
    int count = 0;
    void onDeviceConnected(JXClient*) override {}
    void onDeviceDisconnected(JXClient*) override {}
    void onDeviceEjected(JXClient*) override {}
    void onDeviceActionDone(JXClient*, int) override { ++count; }
};

// A task that faults on whichever thread runs it.
class DividingTask : public JXExceptionTask
{
public:
    [[nodiscard]] bool execute() override
    {
        raise(SIGFPE);
        return true;
    }
    void handleException() override {}
};

// Waits while the event loop runs; what the scenario prints afterwards shows a timeout.
template <class Condition> void waitFor(Condition condition)
{
    if (!QTest::qWaitFor(condition, 10000))
        qWarning("scenario wait timed out");
}

// ---- Child scenarios: each runs in its own process, so a fault or a death cannot harm the test run ----

// Set when a line reaches Qt's logging on a thread while the guard handles a signal there: Qt's logging allocates
// and takes locks, which a fault inside the allocator or the log leaves held for ever. Every log line goes through
// here, whoever writes it (the guard, any task told of the fault).
std::atomic<bool> s_loggedInSignalContext{false};
QtMessageHandler s_programsMessageHandler = nullptr;

void watchSignalContext(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (JXExceptionHandler::faultSignal() != 0)
        s_loggedInSignalContext = true;
    s_programsMessageHandler(type, context, message);
}

void programsBusHandler(int) {}

int faultInAction(QTextStream& out)
{
    // A handler of the program's own, there before the first guard.
    struct sigaction busHandler = {};
    busHandler.sa_handler = &programsBusHandler;
    sigemptyset(&busHandler.sa_mask);
    sigaction(SIGBUS, &busHandler, nullptr);
    const Dispositions before = dispositions();

    DoneCounter listener;
    JXDaemon::getInstance()->getDeviceManager()->addListener(&listener);
    std::atomic<bool> stop{false};
    std::atomic<long> bystanderTicks{0};
    std::thread bystander([&] {
        while (!stop.load()) {
            ++bystanderTicks;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    TestDriver client;
    client.raiseSignal = SIGSEGV;
    QSignalSpy done(&client, &JXClient::updateTotalDone);
    if (!client.updateTotal(QStringLiteral("Total.zip"), QString()))
        return 2;
    waitFor([&] { return done.count() == 1 && !client.isBusy(); });
    const long ticksAtFault = bystanderTicks.load();
    int code = -1;
    out << "done=" << done.count() << "\nactionDone=" << listener.count << "\nbusy=" << client.isBusy()
        << "\nstate=" << client.getState() << "\nerror=" << client.getError(&code) << "\ncode=" << code
        << "\npassed=" << client.passedSignal.load() << "\nstillGuarded=" << allGuarded()
        << "\nloggedInSignalContext=" << s_loggedInSignalContext.load() << '\n';

    // The state is left in service: the client refuses every later action.
    client.raiseSignal = 0;
    // Refused or not, what became of it is printed below (done2, runs).
    static_cast<void>(client.updateTotal(QStringLiteral("Total.zip"), QString()));
    waitFor([&] { return done.count() == 2 && !client.isBusy(); });
    out << "done2=" << done.count() << "\nerror2=" << client.getError(nullptr) << "\nruns=" << client.runs.load()
        << '\n';

    // Another client's normal action gives back what the program had before the first guard, not the guard
    // that the fault left in place.
    TestDriver fresh;
    QSignalSpy freshDone(&fresh, &JXClient::updateTotalDone);
    if (!fresh.updateTotal(QStringLiteral("Total.zip"), QString()))
        return 2;
    waitFor([&] { return freshDone.count() == 1 && !fresh.isBusy(); });
    out << "freshError=" << fresh.getError(nullptr) << "\ngivenBack=" << givenBack(before) << '\n';

    out << "bystander=" << QTest::qWaitFor([&] { return bystanderTicks.load() > ticksAtFault; }, 10000) << '\n';
    stop = true;
    bystander.join();
    if (!JXDaemon::getInstance()->getDeviceManager()->removeListener(&listener))
        return 3;
    return 0;
}

int signalOnOtherThread(QTextStream& out, bool fault)
{
    QSemaphore gate;
    TestDriver client;
    client.gate = &gate;
    QSignalSpy done(&client, &JXClient::updateTotalDone);
    if (!client.updateTotal(QStringLiteral("Total.zip"), QString()))
        return 2;
    client.started.acquire();
    std::thread other([fault] { raise(fault ? SIGSEGV : SIGPIPE); });
    other.join();
    raise(SIGPIPE); // on the main thread
    gate.release();
    waitFor([&] { return done.count() == 1 && !client.isBusy(); });
    out << "done=" << done.count() << "\nerror=" << client.getError(nullptr) << '\n';
    return 0;
}

// Runs one action, then two at once, on clients of their own; prints whether the guard was in place all the while.
int oneActionThenTwo(QTextStream& out)
{
    TestDriver single;
    QSignalSpy singleDone(&single, &JXClient::updateTotalDone);
    if (!single.updateTotal(QStringLiteral("Total.zip"), QString()))
        return 2;
    waitFor([&] { return singleDone.count() == 1 && !single.isBusy(); });

    QSemaphore firstGate;
    QSemaphore secondGate;
    TestDriver first;
    TestDriver second;
    first.gate = &firstGate;
    second.gate = &secondGate;
    QSignalSpy firstDone(&first, &JXClient::updateTotalDone);
    QSignalSpy secondDone(&second, &JXClient::updateTotalDone);
    if (!first.updateTotal(QStringLiteral("Total.zip"), QString()) ||
        !second.updateTotal(QStringLiteral("Total.zip"), QString()))
        return 2;
    first.started.acquire();
    second.started.acquire();
    const bool guardedWhileBothRun = allGuarded();
    firstGate.release();
    waitFor([&] { return firstDone.count() == 1 && !first.isBusy(); });
    const bool guardedWhileOneRuns = allGuarded();
    secondGate.release();
    waitFor([&] { return secondDone.count() == 1 && !second.isBusy(); });
    out << "actionsDone=" << singleDone.count() + firstDone.count() + secondDone.count()
        << "\nguardedWhileBothRun=" << guardedWhileBothRun << "\nguardedWhileOneRuns=" << guardedWhileOneRuns << '\n';
    return 0;
}

// A write on a connection whose other side has gone, after device actions, fails and the program lives on.
int brokenPipeAfterActions(QTextStream& out, bool socketWriteFirst, bool ignoredAtStart)
{
    if (ignoredAtStart)
        signal(SIGPIPE, SIG_IGN);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 2;
    QLocalSocket socket;
    if (!socket.setSocketDescriptor(pair[0]))
        return 2;
    // Qt ignores broken pipes once per process, at its first socket write.
    if (socketWriteFirst)
        out << "firstWrite=" << (socket.write("hello") == 5 && socket.flush()) << '\n';

    const int actions = oneActionThenTwo(out);
    if (actions != 0)
        return actions;

    int gone[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gone) != 0)
        return 2;
    close(gone[1]);
    const ssize_t plainWritten = write(gone[0], "x", 1);
    const int plainError = errno;
    out << "plainWrite=" << plainWritten << "\nplainError=" << plainError << '\n';
    close(gone[0]);

    close(pair[1]);
    socket.write("after");
    const bool flushed = socket.flush();
    out << "socketFlushed=" << flushed << "\nsocketError=" << int(socket.error())
        << "\npipeIgnored=" << (dispositions().back().sa_handler == SIG_IGN) << "\nlived=1\n";
    return 0;
}

volatile sig_atomic_t s_pipeCalls = 0;
volatile sig_atomic_t s_pipeBlockedInside = 0;
volatile sig_atomic_t s_abortCalls = 0;
volatile sig_atomic_t s_segvSignal = 0;
volatile sig_atomic_t s_segvCode = 0;
volatile sig_atomic_t s_segvMaskKept = 0;

void programsPipeHandler(int)
{
    ++s_pipeCalls;
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    s_pipeBlockedInside = sigismember(&mask, SIGPIPE);
}

void programsAbortHandler(int)
{
    ++s_abortCalls;
}

void programsLaterBusHandler(int) {}

void programsSegvAction(int signalNumber, siginfo_t* info, void*)
{
    s_segvSignal = signalNumber;
    s_segvCode = info ? info->si_code : 0;
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    s_segvMaskKept = sigismember(&mask, SIGUSR1);
}

// The program's own dispositions, set before the first guard: they answer, as the system would run them, a
// signal that reaches a thread without a guarded task during an action, and are given back after the last one.
// One set during an action is newer than the one kept, and stays.
int programsOwnDispositions(QTextStream& out)
{
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = &programsPipeHandler;
    action.sa_flags = SA_RESTART | SA_NODEFER;
    sigaction(SIGPIPE, &action, nullptr);
    action.sa_handler = &programsAbortHandler;
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGABRT, &action, nullptr);
    action.sa_flags = 0;
    action.sa_handler = SIG_IGN;
    sigaction(SIGFPE, &action, nullptr);
    action = {};
    action.sa_sigaction = &programsSegvAction;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGUSR1);
    sigaction(SIGSEGV, &action, nullptr);
    const Dispositions before = dispositions();

    QSemaphore gate;
    TestDriver client;
    client.gate = &gate;
    QSignalSpy done(&client, &JXClient::updateTotalDone);
    if (!client.updateTotal(QStringLiteral("Total.zip"), QString()))
        return 2;
    client.started.acquire();
    out << "guardedDuring=" << allGuarded() << '\n';
    raise(SIGPIPE);
    raise(SIGSEGV);
    raise(SIGFPE);
    std::thread other([] { raise(SIGABRT); });
    other.join();
    // The program's one-shot handler is spent, and the guard is still in place for the action's thread.
    out << "guardedAfterOneShot=" << allGuarded() << '\n';
    action = {};
    action.sa_handler = &programsLaterBusHandler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
    gate.release();
    waitFor([&] { return done.count() == 1 && !client.isBusy(); });

    // The abort handler was for one signal only; the bus handler set during the action is the program's latest.
    Dispositions expected = before;
    for (size_t index = 0; index < expected.size(); ++index) {
        if (kGuardedSignals[index] == SIGABRT) {
            expected[index] = {};
            expected[index].sa_handler = SIG_DFL;
        } else if (kGuardedSignals[index] == SIGBUS) {
            expected[index] = action;
        }
    }
    out << "pipeCalls=" << int(s_pipeCalls) << "\npipeBlockedInside=" << int(s_pipeBlockedInside)
        << "\nabortCalls=" << int(s_abortCalls) << "\nsegvSignal=" << int(s_segvSignal)
        << "\nsegvCode=" << int(s_segvCode) << "\nsegvMaskKept=" << int(s_segvMaskKept)
        << "\ngivenBackAfterOne=" << givenBack(expected) << '\n';

    const int actions = oneActionThenTwo(out);
    if (actions != 0)
        return actions;
    out << "givenBackAfterAll=" << givenBack(expected) << '\n';
    return 0;
}

// The processor's own fault, not the undefined-behaviour sanitizer's report of the division.
__attribute__((no_sanitize("undefined"))) int divided(volatile int dividend, volatile int divisor)
{
    return dividend / divisor;
}

int readHoldingNothing();

// A fault of the running code cannot be ignored: the system ends the process, guard or not.
int faultOnMainThread(QTextStream& out, bool ignored)
{
    if (ignored)
        signal(SIGFPE, SIG_IGN);
    QSemaphore gate;
    TestDriver client;
    client.gate = &gate;
    if (!client.updateTotal(QStringLiteral("Total.zip"), QString()))
        return 2;
    client.started.acquire();
    if (ignored)
        out << "quotient=" << divided(7, 0) << '\n';
    else
        out << "read=" << readHoldingNothing() << '\n';
    gate.release();
    return 0;
}

int faultInTaskOnMainThread()
{
    DividingTask task;
    JXExceptionHandler handler;
    static_cast<void>(handler.run(&task)); // the parent checks how this process ended
    return 0;
}

// A guarded task that runs another guarded task on its own thread (a device's list read inside an action), then
// faults: the outer task is still the one guarded.
class InnerTask : public JXExceptionTask
{
public:
    [[nodiscard]] bool execute() override { return true; }
    void handleException() override {}
};

class OuterTask : public JXExceptionTask
{
public:
    std::atomic<bool> handled{false};
    [[nodiscard]] bool execute() override
    {
        runInner();
        // A call of the C library never throws: a frame that makes one may hold nothing to destroy, or the unwinding
        // that ends the thread stops the program there (the inner guard is run apart for that).
        raise(SIGSEGV);
        return true;
    }
    void handleException() override { handled = true; }

private:
    __attribute__((noinline)) static void runInner()
    {
        InnerTask inner;
        JXExceptionHandler handler;
        static_cast<void>(handler.run(&inner)); // it ends normally
    }
};

// The inner of two guards on a thread faults: both end with the thread.
class FaultingInnerTask : public JXExceptionTask
{
public:
    std::atomic<bool> handled{false};
    [[nodiscard]] bool execute() override
    {
        raise(SIGSEGV);
        return true;
    }
    void handleException() override { handled = true; }
};

class GuardingTask : public JXExceptionTask
{
public:
    FaultingInnerTask inner;
    [[nodiscard]] bool execute() override
    {
        runInner(inner);
        return true;
    }
    void handleException() override {}

private:
    __attribute__((noinline)) static void runInner(FaultingInnerTask& task)
    {
        JXExceptionHandler handler;
        static_cast<void>(handler.run(&task)); // the fault ends this thread inside the guard
    }
};

// Runs task under a guard on a thread of Qt's own, as a client's action runs: the guard ends it by unwinding it.
void runGuardedOnAThread(JXExceptionTask& task)
{
    class Action : public QThread
    {
    public:
        explicit Action(JXExceptionTask& task) : m_task(task) {}
        void run() override
        {
            JXExceptionHandler handler;
            static_cast<void>(handler.run(&m_task)); // a fault ends this thread inside the guard
        }

    private:
        JXExceptionTask& m_task;
    } action(task);
    action.start();
    action.wait();
}

// ---- Fault sites: each faults in an action on a thread of Qt's own, in a child of its own ----

// Counts the destructors of the objects the sites hold: the unwinding that ended the action ran their frames'.
std::atomic<int> s_unwound{0};
struct Witness
{
    ~Witness() { ++s_unwound; }
};

// What the window takes after the action.
QMutex& windowMutex()
{
    static QMutex mutex;
    return mutex;
}

QReadWriteLock& dataLock()
{
    static QReadWriteLock lock;
    return lock;
}

std::mutex& plainMutex()
{
    static std::mutex mutex;
    return mutex;
}

// A stream of the C library, whose lock its printing functions hold while they read their arguments.
FILE* sharedStream()
{
    static FILE* const stream = tmpfile();
    return stream;
}

// Every lock a site may have held is taken by this thread within a bounded wait.
bool locksFree()
{
    const QDeadlineTimer deadline(5000);
    if (!windowMutex().tryLock(int(deadline.remainingTime())))
        return false;
    windowMutex().unlock();
    if (!dataLock().tryLockForWrite(int(deadline.remainingTime())))
        return false;
    dataLock().unlock();
    while (!plainMutex().try_lock()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    plainMutex().unlock();
    while (ftrylockfile(sharedStream()) != 0) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    funlockfile(sharedStream());
    return true;
}

// Read through, the compiler cannot tell them apart from good ones. Not null, which the undefined-behaviour sanitizer
// would report before the processor faults.
int* volatile s_nowhere = reinterpret_cast<int*>(16);
const char* volatile s_badBytes = reinterpret_cast<const char*>(16);
volatile size_t s_byteCount = 64;
volatile int s_zero = 0;
volatile size_t s_wildIndex = size_t(1) << 44;

struct FaultingEnd
{
    __attribute__((noinline)) ~FaultingEnd() { *s_nowhere = 1; }
};

struct DividingEnd
{
    __attribute__((noinline)) ~DividingEnd() { s_zero = divided(1, s_zero); }
};

__attribute__((noinline)) int readHoldingNothing()
{
    return *s_nowhere;
}

// The unwinding stops in this frame: it may not throw.
__attribute__((noinline)) int writeInNoexcept() noexcept
{
    *s_nowhere = 1;
    return 0;
}

// The unwinding stops in this frame, which holds the window's lock: a noexcept body keeps no cleanup for it.
__attribute__((noinline)) int writeInNoexceptHoldingALock() noexcept
{
    QMutexLocker lock(&windowMutex());
    *s_nowhere = 1;
    return 0;
}

__attribute__((noinline)) int readInNoexceptHoldingALock() noexcept
{
    QMutexLocker lock(&windowMutex());
    return readHoldingNothing();
}

// Nothing in this frame can throw, so it has no language data at all, and no cleanup for the lock it holds.
__attribute__((noinline)) int writeInNoexceptUnderALock()
{
    QMutexLocker lock(&windowMutex());
    return writeInNoexcept();
}

// The unwinding of a fault in readWaitingWhileUnwound runs its end, which waits there for the program's main thread.
QSemaphore s_unwindingReached;
QSemaphore s_programSetItsHandler;

struct WaitingEnd
{
    ~WaitingEnd()
    {
        s_unwindingReached.release();
        static_cast<void>(s_programSetItsHandler.tryAcquire(1, 20000)); // the program ends by the signal either way
    }
};

__attribute__((noinline)) int readWaitingWhileUnwound()
{
    WaitingEnd end;
    return *s_nowhere;
}

// The unwinding stops in this frame: it may not throw.
__attribute__((noinline)) int readUnderNoexcept() noexcept
{
    return readWaitingWhileUnwound();
}

// A stop for the unwinding under either compiler: the call it makes may not throw.
__attribute__((noinline)) int readFromNoexcept() noexcept
{
    return readHoldingNothing();
}

__attribute__((noinline)) int divideHoldingNothing()
{
    return divided(1, s_zero);
}

// A page of a file cut to nothing after it was mapped: reading it is a bus error, every time.
const volatile char* vanishedPage()
{
    static const volatile char* const page = [] {
        FILE* file = tmpfile();
        if (!file || ftruncate(fileno(file), 4096) != 0)
            return static_cast<const char*>(nullptr);
        void* mapped = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fileno(file), 0);
        if (mapped == MAP_FAILED || ftruncate(fileno(file), 0) != 0)
            return static_cast<const char*>(nullptr);
        return static_cast<const char*>(mapped);
    }();
    return page;
}

__attribute__((noinline)) int busReadHoldingNothing()
{
    return vanishedPage()[0];
}

__attribute__((noinline)) int recurseForever(int depth)
{
    volatile char frame[256];
    frame[0] = char(depth);
    // Never false: it only keeps the compiler from calling the recursion endless.
    if (s_zero == 0)
        return recurseForever(depth + 1) + frame[0];
    return frame[0];
}

// The connection a site writes to after its other side has gone.
int s_closedConnection = -1;
volatile ssize_t s_written = 0;
volatile int s_writeError = 0;

__attribute__((noinline)) void writeToClosedConnection()
{
    s_written = write(s_closedConnection, "x", 1);
    s_writeError = errno;
}

// Where set, the heap's site waits between breaking a block and freeing it, so that another
// action's fault can be timed against it.
QSemaphore* s_heapBroken = nullptr;
QSemaphore* s_heapTrip = nullptr;

// Holds the window's lock around a call of a C library routine that cannot throw: the frame keeps no language data.
__attribute__((noinline)) int copyUnderTheWindowsLock(char* to, const char* from, size_t count)
{
    QMutexLocker lock(&windowMutex());
    memcpy(to, from, count);
    return int(count);
}

// Reads the text, and may throw: a call site of the frame that holds it.
__attribute__((noinline)) int lengthOf(const QString& text)
{
    return text.size() + (text.isEmpty() ? QString::number(s_byteCount).size() : 0);
}

// The frame holds a text around the lock, and calls that may throw come before and after the lock's scope: the
// routine's call lies between two of them.
__attribute__((noinline)) int copyUnderTheWindowsLockHoldingAText(char* to, const char* from, size_t count)
{
    const QString held = QString::number(count);
    int length = lengthOf(held);
    {
        QMutexLocker lock(&windowMutex());
        memcpy(to, from, count);
    }
    length += lengthOf(held);
    return length;
}

// Touches only its argument: nothing in it can throw.
__attribute__((noinline)) void trapIfZero(int value)
{
    if (value == 0)
        __builtin_trap();
}

__attribute__((noinline)) int trapUnderTheWindowsLock()
{
    QMutexLocker lock(&windowMutex());
    trapIfZero(s_zero);
    return 0;
}

__attribute__((noinline)) int readCaughtAndRethrown()
{
    try {
        return readHoldingNothing();
    } catch (...) {
        throw;
    }
}

__attribute__((noinline)) int readCaught()
{
    try {
        return readHoldingNothing();
    } catch (...) {
        return -1;
    }
}

// Signals on this thread are handled on a stack of their own, which the stack's overflow leaves room on.
bool handleSignalsOnAnAlternateStack()
{
    static char alternate[1 << 17];
    stack_t stack = {};
    stack.ss_sp = alternate;
    stack.ss_size = sizeof(alternate);
    return sigaltstack(&stack, nullptr) == 0;
}

__attribute__((noinline)) int overflowUnderTheWindowsLock()
{
    if (!handleSignalsOnAnAlternateStack())
        return -1;
    QMutexLocker lock(&windowMutex());
    return recurseForever(0);
}

__attribute__((noinline)) int sortUnderTheWindowsLock()
{
    const int one = 1;
    const int* values[] = {&one, s_nowhere, &one, &one};
    QMutexLocker lock(&windowMutex());
    qsort(values, 4, sizeof(values[0]), [](const void* left, const void* right) {
        return **static_cast<const int* const*>(left) - **static_cast<const int* const*>(right);
    });
    return 0;
}

__attribute__((noinline)) int functionUnderTheReadLock(const std::function<int()>& call)
{
    QReadLocker lock(&dataLock());
    return call();
}

__attribute__((noinline)) int faultAt(const QString& site)
{
    Witness witness;
    if (site == QLatin1String("null read holding a QString")) {
        const QString held(QLatin1String("held by the faulting frame"));
        return held.size() + *s_nowhere;
    }
    if (site == QLatin1String("wild read in a std::vector's frame")) {
        std::vector<int> values(8, 1);
        return values.data()[s_wildIndex];
    }
    if (site == QLatin1String("null read under a QMutexLocker")) {
        QMutexLocker lock(&windowMutex());
        return *s_nowhere;
    }
    if (site == QLatin1String("null read under a QWriteLocker")) {
        QWriteLocker lock(&dataLock());
        return *s_nowhere;
    }
    if (site == QLatin1String("null read under a std::lock_guard")) {
        const std::lock_guard<std::mutex> lock(plainMutex());
        return *s_nowhere;
    }
    if (site == QLatin1String("bad string to fprintf"))
        return fprintf(sharedStream(), "%s", s_badBytes);
    if (site == QLatin1String("null read holding an end that faults")) {
        FaultingEnd end;
        return *s_nowhere;
    }
    if (site == QLatin1String("null write in a destructor under a QMutexLocker")) {
        QMutexLocker lock(&windowMutex());
        return faultAt(QStringLiteral("null write in a destructor"));
    }
    if (site == QLatin1String("null read holding an end that divides, under a QMutexLocker")) {
        QMutexLocker lock(&windowMutex());
        return faultAt(QStringLiteral("null read holding an end that divides"));
    }
    if (site == QLatin1String("null read holding an end that divides")) {
        DividingEnd end;
        return *s_nowhere;
    }
    if (site == QLatin1String("stack overflow on an alternate stack"))
        return handleSignalsOnAnAlternateStack() ? recurseForever(0) : -1;
    if (site == QLatin1String("write to a closed connection")) {
        writeToClosedConnection();
        return 0;
    }
    if (site == QLatin1String("null read inside a lambda")) {
        const QString held(QLatin1String("held by the lambda's caller"));
        const auto read = [&]() __attribute__((noinline))
        {
            return held.size() + *s_nowhere;
        };
        return read();
    }
    if (site == QLatin1String("null element in a std::sort comparator")) {
        const int one = 1;
        const int two = 2;
        QVector<const int*> values{&two, s_nowhere, &one, &two};
        std::sort(
            values.begin(), values.end(),
            [](const int* left, const int* right) __attribute__((no_sanitize("undefined"))) { return *left < *right; });
        return values.size();
    }
    if (site == QLatin1String("bad pointer to QByteArray::append")) {
        QByteArray bytes("start");
        bytes.append(s_badBytes, int(s_byteCount));
        return bytes.size();
    }
    if (site == QLatin1String("bad pointer to QString::fromUtf8")) {
        const QString text = QString::fromUtf8(s_badBytes, int(s_byteCount));
        return text.size();
    }
    if (site == QLatin1String("memcpy into a QByteArray")) {
        QByteArray bytes(int(s_byteCount), '\0');
        memcpy(bytes.data(), s_badBytes, s_byteCount);
        return bytes.size();
    }
    if (site == QLatin1String("memcpy under a QMutexLocker")) {
        QByteArray bytes(int(s_byteCount), '\0');
        return copyUnderTheWindowsLock(bytes.data(), s_badBytes, s_byteCount);
    }
    if (site == QLatin1String("memcpy under a QMutexLocker, inside a frame holding a QString")) {
        QByteArray bytes(int(s_byteCount), '\0');
        return copyUnderTheWindowsLockHoldingAText(bytes.data(), s_badBytes, s_byteCount);
    }
    if (site == QLatin1String("trap in a helper under a QMutexLocker"))
        return trapUnderTheWindowsLock();
    if (site == QLatin1String("null read in a catch-all that rethrows, under a QMutexLocker")) {
        QMutexLocker lock(&windowMutex());
        return readCaughtAndRethrown();
    }
    if (site == QLatin1String("null read in a catch-all"))
        return readCaught();
    if (site == QLatin1String("stack overflow under a QMutexLocker"))
        return overflowUnderTheWindowsLock();
    if (site == QLatin1String("null read in a qsort comparator under a QMutexLocker"))
        return sortUnderTheWindowsLock();
    if (site == QLatin1String("null read through a std::function under a QReadLocker"))
        return functionUnderTheReadLock([] { return readHoldingNothing(); });
    if (site == QLatin1String("division by zero holding a std::string")) {
        const std::string held("held by the faulting frame, long enough for the heap");
        return divided(int(held.size()), s_zero);
    }
    if (site == QLatin1String("null write in a destructor")) {
        FaultingEnd end;
        return 0;
    }
    if (site == QLatin1String("text record of a vanished file")) {
        // Mapped while the file was long enough, then cut to nothing: the device library's read is a bus error.
        QTemporaryFile file;
        if (!file.open() || !file.resize(4096))
            return -1;
        void* mapped = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, file.handle(), 0);
        if (mapped == MAP_FAILED || !file.resize(0))
            return -1;
        const JXPSFMultiLangString text(static_cast<const char*>(mapped), 4096, nullptr);
        return int(text.getSizeInRawData());
    }
    if (site == QLatin1String("abort"))
        abort();
    // The action's own std::terminate, no fault: the program's, not the guard's.
    if (site == QLatin1String("std::terminate"))
        std::terminate();
    if (site == QLatin1String("broken heap list under the allocator's lock") ||
        site == QLatin1String("calloc from a broken heap list under the allocator's lock")) {
        // Larger than the C library's per-thread cache, the block freed goes to the heap's unsorted list; the fence
        // keeps it from joining the heap's top. The next request of that size takes the list under the heap's lock
        // and reads the broken link's target there, in the allocator.
        void* volatile block = malloc(2000);
        void* volatile fence = malloc(32);
        free(block);
        static_cast<void* volatile*>(block)[1] = s_nowhere;
        void* volatile again = site.startsWith(QLatin1String("calloc")) ? calloc(1, 2000) : malloc(2000);
        free(again);
        free(fence);
        return 0;
    }
    if (site == QLatin1String("free of a block whose neighbour lies nowhere, under the allocator's lock")) {
        // The block claims a free neighbour before it, a long way off: the C library merges the two under the heap's
        // lock and reads the neighbour's header there.
        void* volatile block = malloc(2000);
        void* volatile fence = malloc(32);
        size_t* const header = static_cast<size_t*>(block) - 2;
        header[0] = size_t(1) << 44;
        header[1] &= ~size_t(1);
        if (s_heapBroken) {
            s_heapBroken->release();
            s_heapTrip->acquire();
        }
        free(block);
        free(fence);
        return 0;
    }
    if (site == QLatin1String("realloc into a broken neighbour under the allocator's lock")) {
        // The free block after the one grown is taken off the heap's list under its lock, through the broken link.
        void* volatile block = malloc(2000);
        void* volatile next = malloc(2000);
        void* volatile fence = malloc(32);
        free(next);
        static_cast<void* volatile*>(next)[0] = s_nowhere;
        void* volatile grown = realloc(block, 3000);
        free(grown);
        free(fence);
        return 0;
    }
    if (site == QLatin1String("null read in a callback under the loader's lock")) {
        // The loader holds its list's lock while it calls back.
        return dl_iterate_phdr([](struct dl_phdr_info*, size_t, void*) { return readHoldingNothing(); }, nullptr);
    }
    if (site == QLatin1String("block freed twice")) {
        // Larger than the C library's per-thread cache: its check runs under the heap's lock.
        void* volatile block = malloc(4096);
        free(block);
        free(block);
        return 0;
    }
    return -1;
}

class SiteTask : public JXExceptionTask
{
public:
    explicit SiteTask(const QString& site, QSemaphore* gate = nullptr) : m_site(site), m_gate(gate) {}
    QSemaphore started;
    std::atomic<bool> handled{false};
    std::atomic<int> faultSignal{0};
    // The site came back: the action went on after it.
    std::atomic<bool> returned{false};
    [[nodiscard]] bool execute() override
    {
        if (m_gate) {
            started.release();
            m_gate->acquire();
        }
        // Called from here, no frame of the action holds anything.
        int value = -1;
        if (m_site == QLatin1String("null read, nothing held"))
            value = readHoldingNothing();
        else if (m_site.startsWith(QLatin1String("division by zero, nothing held")))
            value = divideHoldingNothing();
        else if (m_site == QLatin1String("bus error, nothing held"))
            value = busReadHoldingNothing();
        else if (m_site == QLatin1String("null write in a noexcept function"))
            value = writeInNoexcept();
        else if (m_site == QLatin1String("null read under a noexcept caller"))
            value = readUnderNoexcept();
        else if (m_site == QLatin1String("null read called from a noexcept function"))
            value = readFromNoexcept();
        else if (m_site == QLatin1String("null read called from a noexcept function, inside a nested guard"))
            value = runNestedNoexceptRead();
        else
            value = faultAt(m_site);
        returned = true;
        return value >= 0;
    }
    void handleException() override
    {
        faultSignal = JXExceptionHandler::faultSignal();
        handled = true;
        if (m_site == QLatin1String("division by zero, nothing held, then a null read when told"))
            readHoldingNothing();
    }

private:
    // Apart from execute, whose frame must hold nothing: under clang a frame of the action with anything to clean up
    // leaves every fault to the program.
    __attribute__((noinline)) static int runNestedNoexceptRead();

    const QString m_site;
    QSemaphore* const m_gate;
};

int SiteTask::runNestedNoexceptRead()
{
    // Going back to the outer guard would skip this frame and leave the lock held.
    QMutexLocker lock(&windowMutex());
    SiteTask inner(QStringLiteral("null read called from a noexcept function"));
    JXExceptionHandler handler;
    return handler.run(&inner) ? 0 : -1;
}

// Its execute holds nothing and has nothing to clean up: the fault in the noexcept function it calls is all there is.
class PlainNoexceptTask : public SiteTask
{
public:
    using SiteTask::SiteTask;
    [[nodiscard]] bool execute() override
    {
        const int value = writeInNoexcept();
        returned = true;
        return value >= 0;
    }
};

// Calls one function and does nothing else, so that its own frame has no language data: what the skipped frames
// hold is the called function's alone.
class BareTask : public SiteTask
{
public:
    BareTask(const QString& site, int (*call)()) : SiteTask(site), m_call(call) {}
    [[nodiscard]] bool execute() override { return m_call() >= 0; }

private:
    int (*const m_call)();
};

// Runs the task put in place under a guard each time it starts, as a client's thread runs its actions.
class GuardedThread : public QThread
{
public:
    JXExceptionTask* task = nullptr;
    void run() override
    {
        JXExceptionHandler handler;
        static_cast<void>(handler.run(task)); // what became of it is printed by the caller
    }
};

// Prints what the rest of the program can still do: take the lock, allocate on another thread, run another client's
// action. Each wait is bounded: a child that would hang ends itself with its own code instead.
int faultSite(QTextStream& out, const QString& site)
{
    const bool plain = site == QLatin1String("null write in a noexcept function called by a plain task");
    int (*const bare)() = site == QLatin1String("null write in a noexcept function holding a QMutexLocker")
                              ? &writeInNoexceptHoldingALock
                          : site == QLatin1String("null read called from a noexcept function holding a QMutexLocker")
                              ? &readInNoexceptHoldingALock
                          : site == QLatin1String("null write in a noexcept function called under a QMutexLocker")
                              ? &writeInNoexceptUnderALock
                              : nullptr;
    const std::unique_ptr<SiteTask> taken(plain  ? new PlainNoexceptTask(site)
                                          : bare ? new BareTask(site, bare)
                                                 : new SiteTask(site));
    SiteTask& task = *taken;
    // A second action faults in our own code at the moment the first one frees a broken block.
    const bool beside = site == QLatin1String("free of a broken block under the allocator's lock, beside a null read");
    QSemaphore gate;
    SiteTask besideTask(QStringLiteral("null read, nothing held"), &gate);
    SiteTask heapTask(QStringLiteral("free of a block whose neighbour lies nowhere, under the allocator's lock"));
    SiteTask& running = beside ? heapTask : task;
    QThread* action = QThread::create([&running] {
        JXExceptionHandler handler;
        static_cast<void>(handler.run(&running)); // what became of it is printed below
    });
    QThread* besideAction = QThread::create([&besideTask] {
        JXExceptionHandler handler;
        static_cast<void>(handler.run(&besideTask)); // what became of it is printed below
    });
    QSemaphore heapBroken;
    QSemaphore heapTrip;
    if (beside) {
        // Every thread started first: a start allocates, and may take the broken block before the action does.
        besideAction->start();
        if (!besideTask.started.tryAcquire(1, 20000))
            _exit(4);
        s_heapBroken = &heapBroken;
        s_heapTrip = &heapTrip;
    }
    action->start();
    if (beside) {
        if (!heapBroken.tryAcquire(1, 20000))
            _exit(4);
        heapTrip.release();
        gate.release();
    }
    const bool ended = action->wait(QDeadlineTimer(20000)) && (!beside || besideAction->wait(QDeadlineTimer(20000)));
    out << "actionEnded=" << ended << "\nhandled=" << task.handled.load() << "\nfaultSignal=" << task.faultSignal.load()
        << "\nunwound=" << s_unwound.load() << "\nloggedInSignalContext=" << s_loggedInSignalContext.load() << '\n';
    out.flush();
    if (!ended)
        _exit(4);
    out << "lockFree=" << locksFree() << '\n';
    out.flush();
    QThread* allocating = QThread::create([] {
        std::vector<std::string> texts(1000, std::string(100, 'x'));
        delete[] new char[1 << 20];
    });
    allocating->start();
    const bool allocated = allocating->wait(QDeadlineTimer(10000));
    out << "othersAllocate=" << allocated << '\n';
    out.flush();
    if (!allocated)
        _exit(4);
    // The loader's list, which a plugin's load and a thread's start take.
    QThread* loading = QThread::create(
        [] { static_cast<void>(dl_iterate_phdr([](struct dl_phdr_info*, size_t, void*) { return 1; }, nullptr)); });
    loading->start();
    const bool loaderFree = loading->wait(QDeadlineTimer(10000));
    out << "loaderFree=" << loaderFree << '\n';
    out.flush();
    if (!loaderFree)
        _exit(4);
    delete loading;
    TestDriver next;
    QSignalSpy done(&next, &JXClient::updateTotalDone);
    if (!next.updateTotal(QStringLiteral("Total.zip"), QString()))
        return 2;
    waitFor([&] { return done.count() == 1 && !next.isBusy(); });
    out << "nextActionDone=" << done.count() << "\nnextError=" << next.getError(nullptr) << '\n';
    delete allocating;
    delete besideAction;
    delete action;
    return 0;
}

std::atomic<int> s_toldOrder{0};

// The inner task faults while the outer one holds the window's lock and a text: the outer frames are unwound too.
class InnerReadingTask : public JXExceptionTask
{
public:
    [[nodiscard]] bool execute() override { return readHoldingNothing() >= 0; }
    void handleException() override { s_toldOrder = s_toldOrder * 10 + 1; }
};

class OuterHoldingTask : public JXExceptionTask
{
public:
    [[nodiscard]] bool execute() override
    {
        QMutexLocker lock(&windowMutex());
        const QString held(QLatin1String("held by the outer task"));
        Witness witness;
        runInner();
        return !held.isEmpty();
    }
    void handleException() override { s_toldOrder = s_toldOrder * 10 + 2; }

private:
    __attribute__((noinline)) static void runInner()
    {
        InnerReadingTask inner;
        JXExceptionHandler handler;
        static_cast<void>(handler.run(&inner)); // the fault ends this thread inside the guard
    }
};

int faultAfterANestedGuard(QTextStream& out)
{
    const Dispositions before = dispositions();
    OuterTask outer;
    runGuardedOnAThread(outer);
    out << "outerHandled=" << outer.handled.load() << "\nlived=1\n";
    // A fault in the inner guard ends the outer one too: the next guard to end is the last, and gives back.
    GuardingTask guarding;
    runGuardedOnAThread(guarding);
    InnerTask next;
    runGuardedOnAThread(next);
    out << "innerHandled=" << guarding.inner.handled.load() << "\ngivenBackAfterInnerFault=" << givenBack(before)
        << '\n';
    OuterHoldingTask holding;
    runGuardedOnAThread(holding);
    const bool lockFree = windowMutex().tryLock(5000);
    if (lockFree)
        windowMutex().unlock();
    runGuardedOnAThread(next);
    out << "toldOrder=" << s_toldOrder.load() << "\nouterUnwound=" << s_unwound.load()
        << "\nlockFreeAfterInnerFault=" << lockFree << "\ngivenBackAfterHeldFault=" << givenBack(before) << '\n';
    return 0;
}

// Two actions fault at the same moment, round after round, while the main thread allocates and takes a lock: each
// thread is told its own signal and ends, and the program's dispositions come back as they were.
int twoActionsFaultTogether(QTextStream& out)
{
    struct sigaction own = {};
    own.sa_sigaction = &programsSegvAction;
    own.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&own.sa_mask);
    sigaddset(&own.sa_mask, SIGUSR1);
    sigaction(SIGSEGV, &own, nullptr);
    own = {};
    own.sa_handler = &programsBusHandler;
    sigemptyset(&own.sa_mask);
    sigaction(SIGBUS, &own, nullptr);
    const Dispositions before = dispositions();
    if (!vanishedPage())
        return 2;

    QSemaphore gate;
    GuardedThread threads[2];
    int rounds = 0;
    for (; rounds < 200; ++rounds) {
        const int otherSignal = rounds % 2 ? SIGBUS : SIGFPE;
        SiteTask reading(QStringLiteral("null read, nothing held"), &gate);
        SiteTask other(otherSignal == SIGBUS ? QStringLiteral("bus error, nothing held")
                                             : QStringLiteral("division by zero, nothing held"),
                       &gate);
        threads[0].task = &reading;
        threads[1].task = &other;
        // The same threads each round: a thread that a fault ended is started and guarded again.
        threads[0].start();
        threads[1].start();
        if (!reading.started.tryAcquire(1, 20000) || !other.started.tryAcquire(1, 20000))
            break;
        gate.release(2);
        const QDeadlineTimer deadline(20000);
        while (!(threads[0].isFinished() && threads[1].isFinished()) && !deadline.hasExpired()) {
            const std::vector<std::string> texts(64, std::string(100, 'x'));
            if (windowMutex().tryLock(1))
                windowMutex().unlock();
        }
        const bool ended = threads[0].wait(deadline) && threads[1].wait(deadline);
        if (!ended || reading.faultSignal != SIGSEGV || other.faultSignal != otherSignal || reading.returned ||
            other.returned) {
            out << "firstBad=" << rounds << " ended " << ended << " signals " << reading.faultSignal.load() << ' '
                << other.faultSignal.load() << '\n';
            out.flush();
            if (!ended)
                _exit(4);
            break;
        }
    }
    out << "rounds=" << rounds << '\n';
    InnerTask normal;
    runGuardedOnAThread(normal);
    out << "givenBack=" << givenBack(before) << '\n';
    return 0;
}

void programsFirstTerminate()
{
    static const char text[] = "terminateBy=1\n";
    static_cast<void>(write(STDOUT_FILENO, text, sizeof(text) - 1)); // the parent reads what came
    _exit(0);
}

void programsLaterTerminate()
{
    static const char text[] = "terminateBy=2\n";
    static_cast<void>(write(STDOUT_FILENO, text, sizeof(text) - 1)); // the parent reads what came
    _exit(0);
}

// The program sets its std::terminate handler before any guard, and again while one runs when laterHandler is set;
// then, while a guard runs, "guarded" calls std::terminate in the action, "unguarded" on another thread, "noexcept
// fault" faults in the action inside a noexcept function, "noexcept caller" below one. "set while unwinding" sets the
// later handler while the fault's unwinding runs.
int terminateWhileGuarded(QTextStream& out, const QString& when, const QString& where)
{
    const bool laterHandler = when == QLatin1String("set again");
    std::set_terminate(&programsFirstTerminate);
    QSemaphore gate;
    SiteTask task(where == QLatin1String("guarded")           ? QStringLiteral("std::terminate")
                  : where == QLatin1String("noexcept fault")  ? QStringLiteral("null write in a noexcept function")
                  : where == QLatin1String("noexcept caller") ? QStringLiteral("null read under a noexcept caller")
                                                              : QStringLiteral("nothing"),
                  &gate);
    GuardedThread action;
    action.task = &task;
    action.start();
    if (!task.started.tryAcquire(1, 20000))
        return 4;
    if (laterHandler)
        std::set_terminate(&programsLaterTerminate);
    if (where == QLatin1String("unguarded")) {
        std::thread other([] { std::terminate(); });
        other.join();
    }
    gate.release();
    // The program sets its handler on this thread while the fault's unwinding runs, before it reaches the stop.
    if (when == QLatin1String("set while unwinding") && s_unwindingReached.tryAcquire(1, 20000)) {
        std::set_terminate(&programsLaterTerminate);
        s_programSetItsHandler.release();
    }
    const bool ended = action.wait(QDeadlineTimer(20000));
    out << "actionEnded=" << ended << "\nhandled=" << task.handled.load() << "\nfaultSignal=" << task.faultSignal.load()
        << "\nlived=1\n";
    out.flush();
    if (!ended)
        _exit(4);
    return 0;
}

// A write to a connection whose other side has gone, on the guarded thread or on another one while a guard runs.
int brokenPipeWrite(QTextStream& out, bool onGuardedThread, bool programsHandler)
{
    if (programsHandler) {
        struct sigaction action = {};
        action.sa_handler = &programsPipeHandler;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGPIPE, &action, nullptr);
    }
    int connection[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, connection) != 0)
        return 2;
    close(connection[1]);
    s_closedConnection = connection[0];
    QSemaphore gate;
    SiteTask task(onGuardedThread ? QStringLiteral("write to a closed connection") : QStringLiteral("nothing"), &gate);
    GuardedThread action;
    action.task = &task;
    action.start();
    if (!task.started.tryAcquire(1, 20000))
        return 4;
    if (!onGuardedThread) {
        std::thread other(&writeToClosedConnection);
        other.join();
    }
    gate.release();
    const bool ended = action.wait(QDeadlineTimer(20000));
    out << "actionEnded=" << ended << "\nhandled=" << task.handled.load() << "\nreturned=" << task.returned.load()
        << "\nwritten=" << qint64(s_written) << "\nwriteError=" << int(s_writeError)
        << "\npipeCalls=" << int(s_pipeCalls) << "\nlived=1\n";
    out.flush();
    if (!ended)
        _exit(4);
    return 0;
}

// Allocates and frees, for ever: a signal sent to its thread lands inside the allocator about every other time.
class AllocatingTask : public JXExceptionTask
{
public:
    std::atomic<pthread_t> thread{};
    QSemaphore running;
    [[nodiscard]] bool execute() override
    {
        thread = pthread_self();
        running.release();
        for (;;) {
            void* volatile block = malloc(3000);
            free(block);
        }
    }
    void handleException() override {}
};

// Sends a fault's signal to an allocating action, round after round: each ends the action, or the program where the
// signal landed inside the allocator, whose lock the thread's end would leave held for every allocation to come.
int signalSentWhileAllocating(QTextStream& out)
{
    mallopt(M_ARENA_MAX, 1);
    constexpr int kRounds = 100;
    int round = 0;
    for (; round < kRounds; ++round) {
        AllocatingTask task;
        QThread* action = QThread::create([&task] {
            JXExceptionHandler handler;
            static_cast<void>(handler.run(&task)); // only the signal ends it
        });
        action->start();
        if (!task.running.tryAcquire(1, 20000))
            _exit(4);
        pthread_kill(task.thread, SIGSEGV);
        if (!action->wait(QDeadlineTimer(20000)))
            _exit(4);
        delete action;
    }
    out << "rounds=" << round << '\n';
    return 0;
}

int runScenario(const QString& scenario)
{
    // A death by signal is what some scenarios expect: leave no core file behind.
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    s_programsMessageHandler = qInstallMessageHandler(&watchSignalContext);
    QTextStream out(stdout);
    if (scenario == QLatin1String("fault"))
        return faultInAction(out);
    if (scenario == QLatin1String("signal sent while allocating"))
        return signalSentWhileAllocating(out);
    if (scenario == QLatin1String("segv on another thread"))
        return signalOnOtherThread(out, true);
    if (scenario == QLatin1String("pipe on other threads"))
        return signalOnOtherThread(out, false);
    if (scenario == QLatin1String("fault in a task on the main thread"))
        return faultInTaskOnMainThread();
    if (scenario == QLatin1String("ignored fault on the main thread"))
        return faultOnMainThread(out, true);
    if (scenario == QLatin1String("null read on the main thread"))
        return faultOnMainThread(out, false);
    if (scenario == QLatin1String("broken pipe after a socket write"))
        return brokenPipeAfterActions(out, true, false);
    if (scenario == QLatin1String("broken pipe ignored at start"))
        return brokenPipeAfterActions(out, false, true);
    if (scenario == QLatin1String("broken pipe before any socket write"))
        return brokenPipeAfterActions(out, false, false);
    if (scenario == QLatin1String("own dispositions"))
        return programsOwnDispositions(out);
    if (scenario == QLatin1String("fault after a nested guard"))
        return faultAfterANestedGuard(out);
    if (scenario.startsWith(QLatin1String("site:"))) {
        // One heap for every thread, taken before the first one starts: a heap lock that a fault left held then
        // stops the next allocation anywhere, as it does once a program has as many threads as heaps.
        mallopt(M_ARENA_MAX, 1);
        return faultSite(out, scenario.mid(5));
    }
    if (scenario == QLatin1String("two actions fault together"))
        return twoActionsFaultTogether(out);
    if (scenario.startsWith(QLatin1String("terminate:"))) {
        const QStringList parts = scenario.split(QLatin1Char(':'));
        return terminateWhileGuarded(out, parts.value(1), parts.value(2));
    }
    if (scenario.startsWith(QLatin1String("pipe:"))) {
        const QStringList parts = scenario.split(QLatin1Char(':'));
        return brokenPipeWrite(out, parts.value(1) == QLatin1String("guarded"),
                               parts.value(2) == QLatin1String("own handler"));
    }
    return 2;
}

struct ChildResult
{
    QProcess::ExitStatus status = QProcess::NormalExit;
    int code = -1;
    QMap<QString, QString> values;
    QString errors;
};

ChildResult runChild(const QString& scenario)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("JX_FAULT_SCENARIO"), scenario);
    // A sanitizer's own crash handlers are dispositions of the program, which the guard now gives back and passes
    // faults on to: the child keeps the system's, so that a fault ends it by its own signal in every build.
    for (const QString& options : {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("TSAN_OPTIONS")}) {
        const QString before = environment.value(options);
        environment.insert(options,
                           before + (before.isEmpty() ? QString() : QStringLiteral(":")) +
                               QStringLiteral("handle_segv=0:handle_sigbus=0:handle_sigfpe=0:abort_on_error=1"));
    }
    // A site whose frames the unwinding could not pass leaves what they held; that is no leak of the code under test.
    if (scenario.startsWith(QLatin1String("site:")))
        environment.insert(QStringLiteral("LSAN_OPTIONS"),
                           environment.value(QStringLiteral("LSAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    ChildResult result;
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        return result;
    }
    result.status = child.exitStatus();
    result.code = child.exitCode();
    result.errors = QString::fromLocal8Bit(child.readAllStandardError());
    const QStringList lines = QString::fromLocal8Bit(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            result.values.insert(line.left(equals), line.mid(equals + 1));
    }
    return result;
}

} // namespace

class TestJXExceptionHandler : public QObject
{
    Q_OBJECT

private slots:
    // Each table is read as the C++ personality reads it, and one that cannot be read so says so: the guard ends the
    // program by the signal where a frame's table cannot be told.
    void callSiteTablesReadAsThePersonality_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<int>("point"); // from the region's start
        QTest::addColumn<int>("expected");
        // As gcc writes them: no landing-pad start, no type table, offsets in uleb128. An entry without a landing pad,
        // a gap, one with a landing pad, one whose start takes two bytes.
        const QByteArray gccRecords = QByteArray::fromHex("00040000 09032000 9001020001");
        const QByteArray gcc = QByteArray::fromHex("ffff01") + char(gccRecords.size()) + gccRecords;
        QTest::newRow("entry without landing pad") << gcc << 2 << int(JXCallSite::NoLandingPad);
        QTest::newRow("between entries") << gcc << 5 << int(JXCallSite::NoEntry);
        QTest::newRow("entry with landing pad") << gcc << 11 << int(JXCallSite::LandingPad);
        // A landing pad whose entry names a first action (a catch, a filter), not a cleanup alone.
        QTest::newRow("entry with a handler")
            << QByteArray::fromHex("ffff0104 00040801") << 1 << int(JXCallSite::Handler);
        QTest::newRow("just past an entry") << gcc << 12 << int(JXCallSite::NoEntry);
        QTest::newRow("two-byte start") << gcc << 0x91 << int(JXCallSite::NoLandingPad);
        QTest::newRow("past the last entry") << gcc << 0x200 << int(JXCallSite::NoEntry);
        QTest::newRow("before the region") << gcc << -1 << int(JXCallSite::NoEntry);
        // A noexcept function's, with nothing but an empty entry, and one with no entry at all.
        QTest::newRow("empty entry") << QByteArray::fromHex("ffff0104 00000000") << 0 << int(JXCallSite::NoEntry);
        QTest::newRow("no records") << QByteArray::fromHex("ffff0100") << 0 << int(JXCallSite::NoEntry);
        // Older clang: a type table reached through a relative pointer, offsets in four bytes.
        const QByteArray udata4 =
            QByteArray::fromHex("ff9b0503 1a 00000000 08000000 00000000 00 08000000 04000000 30000000 01 0000");
        // Its landing pad's entry names a first action: a handler may run there.
        QTest::newRow("udata4, landing pad") << udata4 << 9 << int(JXCallSite::Handler);
        QTest::newRow("udata4, no landing pad") << udata4 << 7 << int(JXCallSite::NoLandingPad);
        QTest::newRow("udata4, past the table") << udata4 << 12 << int(JXCallSite::NoEntry);
        const QByteArray sdata4 = QByteArray::fromHex("ffff0b0d 04000000 04000000 10000000 00");
        QTest::newRow("sdata4") << sdata4 << 5 << int(JXCallSite::LandingPad);
        // Landing pads counted from a start of their own, relative to its place or absolute: only their presence
        // matters.
        QTest::newRow("relative landing-pad start")
            << QByteArray::fromHex("1bf0ffffffff0104 00020100") << 1 << int(JXCallSite::LandingPad);
        QTest::newRow("absolute landing-pad start")
            << QByteArray::fromHex("00 0010000000000000 ff0104 00020000") << 1 << int(JXCallSite::NoLandingPad);
        // The personality reads the records in order and answers at the first that holds the point.
        QTest::newRow("cut record after the answer")
            << QByteArray::fromHex("ffff0106 00040000 0902") << 1 << int(JXCallSite::NoLandingPad);
        QTest::newRow("no table") << QByteArray() << 0 << int(JXCallSite::NoTable);

        // Encodings neither compiler writes, or none at all.
        QTest::newRow("eight-byte offsets")
            << QByteArray::fromHex("ffff0404 00040000") << 1 << int(JXCallSite::CannotTell);
        QTest::newRow("relative offsets")
            << QByteArray::fromHex("ffff1104 00040000") << 1 << int(JXCallSite::CannotTell);
        QTest::newRow("unknown landing-pad start")
            << QByteArray::fromHex("08ff0104 00040000") << 1 << int(JXCallSite::CannotTell);
        QTest::newRow("indirect landing-pad start")
            << QByteArray::fromHex("9bf0ffffffff0104 00040000") << 1 << int(JXCallSite::CannotTell);
        QTest::newRow("unknown type table")
            << QByteArray::fromHex("ff0f0501 04 00040000") << 1 << int(JXCallSite::CannotTell);
        // Tables that do not parse within their own length, or within what is there.
        QTest::newRow("length past the data")
            << QByteArray::fromHex("ffff0105 00040000") << 1 << int(JXCallSite::CannotTell);
        QTest::newRow("record cut short")
            << QByteArray::fromHex("ffff0103 000400 00") << 1 << int(JXCallSite::CannotTell);
        QTest::newRow("endless uleb128") << QByteArray::fromHex("ffff0104 80808080") << 1
                                         << int(JXCallSite::CannotTell);
        QTest::newRow("uleb128 past 64 bits")
            << QByteArray::fromHex("ffff010e 8080808080808080808001 040000") << 1 << int(JXCallSite::CannotTell);
        QTest::newRow("negative sdata4 start")
            << QByteArray::fromHex("ffff0b0d ffffffff 04000000 00000000 00") << 1 << int(JXCallSite::CannotTell);
        QTest::newRow("header cut short") << QByteArray::fromHex("ffff") << 1 << int(JXCallSite::CannotTell);
        QTest::newRow("length cut short") << QByteArray::fromHex("ffff0180") << 1 << int(JXCallSite::CannotTell);
    }

    void callSiteTablesReadAsThePersonality()
    {
        QFETCH(QByteArray, table);
        QFETCH(int, point);
        QFETCH(int, expected);
        const uintptr_t regionStart = 0x10000;
        // A copy of exactly its size: a read past its end is the sanitizer's to report.
        const std::unique_ptr<unsigned char[]> bytes(new unsigned char[size_t(std::max(table.size(), 1))]);
        memcpy(bytes.get(), table.constData(), size_t(table.size()));
        const JXCallSite found = lookUpCallSite(table.isNull() ? nullptr : bytes.get(), size_t(table.size()),
                                                regionStart, uintptr_t(intptr_t(regionStart) + point));
        QCOMPARE(int(found), expected);
    }

    void guardedDuringNormalActionAndGivenBackAfter()
    {
        // The test library's crash report, for one.
        const Dispositions before = dispositions();
        QSemaphore gate;
        TestDriver client;
        client.gate = &gate;
        QVERIFY(client.updateTotal(QStringLiteral("Total.zip"), QString()));
        QVERIFY(client.started.tryAcquire(1, 5000));
        QVERIFY(allGuarded());
        gate.release();
        QTRY_VERIFY(!client.isBusy());
        QVERIFY(givenBack(before));
        QVERIFY(!client.getError(nullptr));
    }

    void faultEndsOnlyTheActionThread()
    {
        const ChildResult child = runChild(QStringLiteral("fault"));
        QCOMPARE(child.status, QProcess::NormalExit);
        QCOMPARE(child.code, 0);
        // The guard's own line comes first, from the signal handler; the client, told of the fault there, logs it
        // afterwards from the main thread. No line went through Qt's logging in signal context.
        const QString guardLine = QStringLiteral("signal handler for wrong data: signal %1").arg(SIGSEGV);
        const QString cutOff = QStringLiteral("the action 0 was cut off by the signal %1").arg(SIGSEGV);
        QCOMPARE(child.errors.count(QStringLiteral("signal handler for wrong data")), 1);
        QVERIFY2(child.errors.contains(guardLine), qPrintable(child.errors));
        QCOMPARE(child.errors.count(cutOff), 1);
        QVERIFY(child.errors.indexOf(guardLine) < child.errors.indexOf(cutOff));
        QCOMPARE(child.values.value("loggedInSignalContext"), QStringLiteral("0"));
        // The completion still arrives, with the action failed; the state stays in service.
        QCOMPARE(child.values.value("done"), QStringLiteral("1"));
        QCOMPARE(child.values.value("actionDone"), QStringLiteral("1"));
        QCOMPARE(child.values.value("busy"), QStringLiteral("0"));
        QCOMPARE(child.values.value("state"), QStringLiteral("2"));
        QCOMPARE(child.values.value("error"), QStringLiteral("1"));
        QCOMPARE(child.values.value("code"), QString::number(JXClient::FaultError));
        QCOMPARE(child.values.value("passed"), QStringLiteral("0"));
        QCOMPARE(child.values.value("stillGuarded"), QStringLiteral("1"));
        // The next action is refused by the state, but still completes with the error flag set.
        QCOMPARE(child.values.value("done2"), QStringLiteral("2"));
        QCOMPARE(child.values.value("error2"), QStringLiteral("1"));
        QCOMPARE(child.values.value("runs"), QStringLiteral("1"));
        QVERIFY(child.errors.contains(QStringLiteral("JXClient::run() : device is busy in action= 0")));
        QCOMPARE(child.values.value("freshError"), QStringLiteral("0"));
        QCOMPARE(child.values.value("givenBack"), QStringLiteral("1"));
        QCOMPARE(child.values.value("bystander"), QStringLiteral("1"));
    }

    // clang gives a faulting instruction no unwind entry, and its build ends the program at every fault: what the
    // action's frames hold cannot be told.
    static bool faultEndsTheProgramHere(const ChildResult& child)
    {
#if defined(__clang__)
        return child.status == QProcess::CrashExit &&
               (child.code == SIGSEGV || child.code == SIGFPE || child.code == SIGBUS);
#else
        static_cast<void>(child);
        return false;
#endif
    }

    void faultAfterANestedGuardEndsOnlyTheOuterTask()
    {
        const ChildResult child = runChild(QStringLiteral("fault after a nested guard"));
        if (faultEndsTheProgramHere(child))
            return;
        QCOMPARE(child.status, QProcess::NormalExit);
        QCOMPARE(child.code, 0);
        QCOMPARE(child.values.value("outerHandled"), QStringLiteral("1"));
        QCOMPARE(child.values.value("lived"), QStringLiteral("1"));
        QCOMPARE(child.values.value("innerHandled"), QStringLiteral("1"));
        QCOMPARE(child.values.value("givenBackAfterInnerFault"), QStringLiteral("1"));
        // Both tasks are told, the innermost first, and the outer task's frames let go of what they held.
        QCOMPARE(child.values.value("toldOrder"), QStringLiteral("12"));
        QCOMPARE(child.values.value("outerUnwound"), QStringLiteral("1"));
        QCOMPARE(child.values.value("lockFreeAfterInnerFault"), QStringLiteral("1"));
        QCOMPARE(child.values.value("givenBackAfterHeldFault"), QStringLiteral("1"));
    }

    void twoActionsFaultingTogetherEachEndAlone()
    {
        const ChildResult child = runChild(QStringLiteral("two actions fault together"));
        QVERIFY2(child.code != -1 && child.code != 4, "the child hung");
        if (faultEndsTheProgramHere(child))
            return;
        QVERIFY2(child.status == QProcess::NormalExit && child.code == 0, qPrintable(child.errors));
        QCOMPARE(child.values.value("firstBad"), QString());
        QCOMPARE(child.values.value("rounds"), QStringLiteral("200"));
        QCOMPARE(child.values.value("givenBack"), QStringLiteral("1"));
    }

    // std::terminate is the program's: the handler it set last, on any thread. A fault in or under a noexcept frame
    // ends the program by its signal at the fault, before any unwinding, whatever handler the program sets meanwhile:
    // the frames above the stop hold what they hold.
    void terminateIsTheProgramsOwn_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("handler"); // 0: no terminate, the fault's signal
        QTest::newRow("on the guarded thread") << "terminate:set before:guarded" << 1;
        QTest::newRow("on another thread") << "terminate:set before:unguarded" << 1;
        QTest::newRow("set again, on the guarded thread") << "terminate:set again:guarded" << 2;
        QTest::newRow("set again, on another thread") << "terminate:set again:unguarded" << 2;
        QTest::newRow("fault in a noexcept function") << "terminate:set before:noexcept fault" << 0;
        QTest::newRow("set again, fault in a noexcept function") << "terminate:set again:noexcept fault" << 0;
        QTest::newRow("set while the fault unwinds, fault under a noexcept caller")
            << "terminate:set while unwinding:noexcept caller" << 0;
    }

    void terminateIsTheProgramsOwn()
    {
        QFETCH(QString, scenario);
        QFETCH(int, handler);
        const ChildResult child = runChild(scenario);
        QVERIFY2(child.code != -1 && child.code != 4, "the child hung");
        QCOMPARE(child.values.value("terminateBy"), handler ? QString::number(handler) : QString());
        if (handler == 0) {
            QCOMPARE(child.status, QProcess::CrashExit);
            QCOMPARE(child.code, int(SIGSEGV));
            return;
        }
        QVERIFY2(child.status == QProcess::NormalExit && child.code == 0, qPrintable(child.errors));
    }

    // The write fails with EPIPE and its caller goes on, in an action or beside one; a handler of the program's own
    // hears of it.
    void brokenPipeWriteFailsAndTheActionGoesOn_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("programsHandler");
        QTest::newRow("in the action") << "pipe:guarded:default" << false;
        QTest::newRow("in the action, own handler") << "pipe:guarded:own handler" << true;
        QTest::newRow("beside the action") << "pipe:unguarded:default" << false;
        QTest::newRow("beside the action, own handler") << "pipe:unguarded:own handler" << true;
    }

    void brokenPipeWriteFailsAndTheActionGoesOn()
    {
        QFETCH(QString, scenario);
        QFETCH(bool, programsHandler);
        const ChildResult child = runChild(scenario);
        QVERIFY2(child.code != -1 && child.code != 4, "the child hung");
        QVERIFY2(child.status == QProcess::NormalExit && child.code == 0, qPrintable(child.errors));
        QCOMPARE(child.values.value("actionEnded"), QStringLiteral("1"));
        QCOMPARE(child.values.value("handled"), QStringLiteral("0"));
        QCOMPARE(child.values.value("returned"), QStringLiteral("1"));
        QCOMPARE(child.values.value("written"), QStringLiteral("-1"));
        QCOMPARE(child.values.value("writeError"), QString::number(EPIPE));
        QCOMPARE(child.values.value("pipeCalls"), QString::number(programsHandler ? 1 : 0));
        QCOMPARE(child.values.value("lived"), QStringLiteral("1"));
    }

    // Wherever an action faults, either only the action ends and what it held is let go, or the program ends by the
    // fault's own signal. Never a std::terminate for our own code, never a program that waits for ever.
    void faultSiteEndsTheActionOrTheProgramBySignal_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<int>("signalNumber");
        // "ours": our own instruction faults, only the action ends and the frames' destructors run. "library": the
        // fault is inside a library built without unwind entries for it, which may also end the program by its
        // signal. "either": a fault that strikes again while the guard handles the first, which may end only the action
        // or the program by its signal. "program": the program ends by the signal; "terminate" too, through the
        // program's std::terminate. "told, then program": the task is told, but the thread cannot be ended without
        // leaving what a frame holds, so the program ends by the signal.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("holdsWitness");
        QTest::newRow("null read, nothing held") << "null read, nothing held" << int(SIGSEGV) << "ours" << false;
        QTest::newRow("QString held") << "null read holding a QString" << int(SIGSEGV) << "ours" << true;
        QTest::newRow("std::vector held") << "wild read in a std::vector's frame" << int(SIGSEGV) << "ours" << true;
        QTest::newRow("QMutexLocker held") << "null read under a QMutexLocker" << int(SIGSEGV) << "ours" << true;
        QTest::newRow("QWriteLocker held") << "null read under a QWriteLocker" << int(SIGSEGV) << "ours" << true;
        QTest::newRow("std::lock_guard held") << "null read under a std::lock_guard" << int(SIGSEGV) << "ours" << true;
        QTest::newRow("lambda") << "null read inside a lambda" << int(SIGSEGV) << "ours" << true;
        QTest::newRow("std::sort comparator")
            << "null element in a std::sort comparator" << int(SIGSEGV) << "ours" << true;
        QTest::newRow("division by zero") << "division by zero holding a std::string" << int(SIGFPE) << "ours" << true;
        // The unwinding would stop in a frame that may not throw, the frames above it unwound by nothing: the program
        // ends at the fault.
        QTest::newRow("destructor") << "null write in a destructor" << int(SIGSEGV) << "program" << false;
        // The unwinding of the first fault meets a second one of the same signal, in a destructor: that signal is still
        // blocked from the first, and the system ends the program by it.
        QTest::newRow("second fault while unwinding")
            << "null read holding an end that faults" << int(SIGSEGV) << "either" << false;
        // The frames between the fault and the guard are skipped when the thread goes back to it: a lock one of them
        // holds must not stay held.
        QTest::newRow("destructor, caller holds a QMutexLocker")
            << "null write in a destructor under a QMutexLocker" << int(SIGSEGV) << "program" << false;
        // A second fault ends the program by its own signal: the frames the unwinding has not reached keep what they
        // hold.
        QTest::newRow("second fault of another signal while unwinding, caller holds a QMutexLocker")
            << "null read holding an end that divides, under a QMutexLocker" << int(SIGFPE) << "told, then program"
            << false;
        QTest::newRow("stack overflow") << "stack overflow on an alternate stack" << int(SIGSEGV) << "either" << false;
        QTest::newRow("device library") << "text record of a vanished file" << int(SIGBUS) << "ours" << true;
        QTest::newRow("QByteArray::append")
            << "bad pointer to QByteArray::append" << int(SIGSEGV) << "library" << false;
        QTest::newRow("QString::fromUtf8") << "bad pointer to QString::fromUtf8" << int(SIGSEGV) << "library" << false;
        QTest::newRow("memcpy") << "memcpy into a QByteArray" << int(SIGSEGV) << "library" << false;
        // No table says what the frame that called the routine holds: the unwinding would pass it with the lock held.
        QTest::newRow("memcpy under a QMutexLocker")
            << "memcpy under a QMutexLocker" << int(SIGSEGV) << "program" << false;
        // The C library's printing holds its stream's lock while it reads the string.
        QTest::newRow("fprintf") << "bad string to fprintf" << int(SIGSEGV) << "library" << false;
        // The task faults again while it is told of its fault.
        QTest::newRow("fault while told")
            << "division by zero, nothing held, then a null read when told" << int(SIGSEGV) << "either" << false;
        QTest::newRow("abort") << "abort" << int(SIGABRT) << "program" << false;
        QTest::newRow("block freed twice") << "block freed twice" << int(SIGABRT) << "program" << false;
        // The heap is damaged and its lock held: as with an abort, no thread can go on.
        QTest::newRow("inside malloc, heap lock held")
            << "broken heap list under the allocator's lock" << int(SIGSEGV) << "program" << false;
        QTest::newRow("inside free, heap lock held")
            << "free of a block whose neighbour lies nowhere, under the allocator's lock" << int(SIGSEGV) << "program"
            << false;
        QTest::newRow("inside realloc, heap lock held")
            << "realloc into a broken neighbour under the allocator's lock" << int(SIGSEGV) << "program" << false;
        QTest::newRow("inside calloc, heap lock held")
            << "calloc from a broken heap list under the allocator's lock" << int(SIGSEGV) << "program" << false;
        QTest::newRow("std::terminate") << "std::terminate" << int(SIGABRT) << "terminate" << false;
        // Our own fault on another action at the same moment may be told before the heap's ends the program.
        QTest::newRow("inside free, beside a fault of ours")
            << "free of a broken block under the allocator's lock, beside a null read" << int(SIGSEGV) << "either"
            << false;
        // The unwinding would stop in the noexcept function, and no table tells whether a frame above holds
        // anything (the rows below hold the window's lock there): the program ends, held or not.
        QTest::newRow("noexcept function, nothing held")
            << "null write in a noexcept function called by a plain task" << int(SIGSEGV) << "program" << false;
        // Under a nested guard the frames of the outer task are not looked at: gcc's build ends the program by the
        // signal, clang's finds no stop in the noexcept function and unwinds every frame.
        QTest::newRow("noexcept function, nested guard")
            << "null read called from a noexcept function, inside a nested guard" << int(SIGSEGV) << "either" << false;
        // The frames above the stop hold the window's lock, and no table says so: a noexcept body keeps no cleanup
        // for what it holds (the stop itself, faulting or calling down), nor a frame for what it holds around a call
        // that cannot throw.
        QTest::newRow("noexcept function holding a QMutexLocker")
            << "null write in a noexcept function holding a QMutexLocker" << int(SIGSEGV) << "program"
            << false;
        QTest::newRow("noexcept function holding a QMutexLocker, fault below")
            << "null read called from a noexcept function holding a QMutexLocker" << int(SIGSEGV) << "program"
            << false;
        QTest::newRow("noexcept function called under a QMutexLocker")
            << "null write in a noexcept function called under a QMutexLocker" << int(SIGSEGV) << "program"
            << false;
        // The routine's call lies between two calls that may throw, and the entry covering it has a landing pad: the
        // text's, taken before the lock.
        QTest::newRow("memcpy under a QMutexLocker, in a frame holding a QString")
            << "memcpy under a QMutexLocker, inside a frame holding a QString" << int(SIGSEGV) << "library" << false;
        QTest::newRow("qsort comparator under a QMutexLocker")
            << "null read in a qsort comparator under a QMutexLocker" << int(SIGSEGV) << "library" << false;
        QTest::newRow("std::function under a QReadLocker")
            << "null read through a std::function under a QReadLocker" << int(SIGSEGV) << "ours" << true;
        // gcc sees nothing that may fault in the function that faults, and takes every call of it for one that cannot
        // throw: its caller keeps no cleanup for the lock it holds around the call.
        QTest::newRow("trap under a QMutexLocker")
            << "trap in a helper under a QMutexLocker" << int(SIGILL) << "program" << false;
        QTest::newRow("stack overflow under a QMutexLocker")
            << "stack overflow under a QMutexLocker" << int(SIGSEGV) << "either" << false;
        // A catch-all catches the unwinding that ends the thread: one that does not throw it again aborts.
        QTest::newRow("catch-all") << "null read in a catch-all" << int(SIGSEGV) << "either" << false;
        QTest::newRow("catch-all that rethrows, under a QMutexLocker")
            << "null read in a catch-all that rethrows, under a QMutexLocker" << int(SIGSEGV) << "either" << false;
        // A library's frames lie between the fault and the guard, and what the frame that called the library holds
        // around that call no table tells: the program ends (the loader's lock is never left held).
        QTest::newRow("callback under the loader's lock")
            << "null read in a callback under the loader's lock" << int(SIGSEGV) << "program" << false;
    }

    void faultSiteEndsTheActionOrTheProgramBySignal()
    {
        QFETCH(QString, site);
        QFETCH(int, signalNumber);
        QFETCH(QString, kind);
        QFETCH(bool, holdsWitness);
        if (site.contains(QLatin1String("under the allocator's lock")) && kSanitizersAllocator)
            QSKIP("the sanitizer's allocator keeps no such list: the write is reported, not followed");
        const ChildResult child = runChild(QStringLiteral("site:") + site);
        // A child that would hang exits with 4 of its own accord; SIGILL is 4 too, as a crash.
        QVERIFY2(child.code != -1 && (child.status == QProcess::CrashExit || child.code != 4), "the child hung");
        QCOMPARE(child.errors.contains(QStringLiteral("terminate called")), kind == QLatin1String("terminate"));
        if (kind == QLatin1String("told, then program")) {
            QCOMPARE(child.status, QProcess::CrashExit);
#if defined(__clang__)
            // clang's build leaves the first fault to the program.
            if (child.code == SIGSEGV)
                return;
#endif
            QCOMPARE(child.code, signalNumber);
            return;
        }
#if defined(__clang__)
        // clang gives a faulting instruction no unwind entry: nothing tells what the action's frames hold, and the
        // program ends by the signal.
        const bool mayEndProgram = true;
#else
        const bool mayEndProgram = kind == QLatin1String("library") || kind == QLatin1String("either");
#endif
        if (kind == QLatin1String("program") || kind == QLatin1String("terminate") ||
            (mayEndProgram && child.status == QProcess::CrashExit)) {
            QCOMPARE(child.status, QProcess::CrashExit);
#if defined(__clang__)
            // The first fault ends the program, before any second one.
            if (kind == QLatin1String("either") && child.code == SIGFPE)
                return;
#endif
            QCOMPARE(child.code, signalNumber);
            // A library's frame the unwinding cannot pass is met after the guard told the task.
            if (kind != QLatin1String("either") && kind != QLatin1String("library"))
                QVERIFY(!child.errors.contains(QStringLiteral("signal handler for wrong data")));
            return;
        }
        QVERIFY2(child.status == QProcess::NormalExit && child.code == 0, qPrintable(child.errors));
        QCOMPARE(child.values.value("actionEnded"), QStringLiteral("1"));
        QCOMPARE(child.values.value("handled"), QStringLiteral("1"));
        QCOMPARE(child.values.value("faultSignal"), QString::number(signalNumber));
        QCOMPARE(child.values.value("lockFree"), QStringLiteral("1"));
        QCOMPARE(child.values.value("othersAllocate"), QStringLiteral("1"));
        QCOMPARE(child.values.value("loaderFree"), QStringLiteral("1"));
        QCOMPARE(child.values.value("nextActionDone"), QStringLiteral("1"));
        QCOMPARE(child.values.value("nextError"), QStringLiteral("0"));
        if (holdsWitness) {
            QCOMPARE(child.values.value("unwound"), QStringLiteral("1"));
            QVERIFY(!child.errors.contains(QStringLiteral("frames were not all unwound")));
        }
        QCOMPARE(child.values.value("loggedInSignalContext"), QStringLiteral("0"));
    }

    void signalsOutsideTheActionActAsSystem_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("deathSignal"); // 0: the child lives on
        QTest::newRow("segv on another thread") << "segv on another thread" << int(SIGSEGV);
        QTest::newRow("pipe on other threads") << "pipe on other threads" << 0;
        QTest::newRow("fault in a task on the main thread") << "fault in a task on the main thread" << int(SIGFPE);
        QTest::newRow("ignored fault on the main thread") << "ignored fault on the main thread" << int(SIGFPE);
        QTest::newRow("null read on the main thread") << "null read on the main thread" << int(SIGSEGV);
    }

    void signalsOutsideTheActionActAsSystem()
    {
        QFETCH(QString, scenario);
        QFETCH(int, deathSignal);
        const ChildResult child = runChild(scenario);
        QVERIFY(!child.errors.contains(QStringLiteral("signal handler for wrong data")));
        if (deathSignal) {
            QCOMPARE(child.status, QProcess::CrashExit);
            QCOMPARE(child.code, deathSignal);
        } else {
            QCOMPARE(child.status, QProcess::NormalExit);
            QCOMPARE(child.code, 0);
            QCOMPARE(child.values.value("done"), QStringLiteral("1"));
            QCOMPARE(child.values.value("error"), QStringLiteral("0"));
        }
    }

    // A signal sent to an action's thread is no fault of its code: it may end the action, but never leave the
    // allocator's lock held.
    void signalSentInsideTheAllocatorNeverHangs()
    {
        const ChildResult child = runChild(QStringLiteral("signal sent while allocating"));
        QVERIFY2(child.code != -1 && (child.status == QProcess::CrashExit || child.code != 4), "the child hung");
        if (child.status == QProcess::CrashExit) {
            QCOMPARE(child.code, int(SIGSEGV));
            return;
        }
        QCOMPARE(child.code, 0);
        QCOMPARE(child.values.value("rounds"), QStringLiteral("100"));
    }

    void brokenPipeNeverEndsTheProgram_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("socketWriteFirst");
        QTest::newRow("after a first socket write") << "broken pipe after a socket write" << true;
        QTest::newRow("ignored by the program at its start") << "broken pipe ignored at start" << false;
        QTest::newRow("before any socket write") << "broken pipe before any socket write" << false;
    }

    void brokenPipeNeverEndsTheProgram()
    {
        QFETCH(QString, scenario);
        QFETCH(bool, socketWriteFirst);
        const ChildResult child = runChild(scenario);
        QCOMPARE(child.status, QProcess::NormalExit);
        QCOMPARE(child.code, 0);
        if (socketWriteFirst)
            QCOMPARE(child.values.value("firstWrite"), QStringLiteral("1"));
        QCOMPARE(child.values.value("actionsDone"), QStringLiteral("3"));
        QCOMPARE(child.values.value("guardedWhileBothRun"), QStringLiteral("1"));
        QCOMPARE(child.values.value("guardedWhileOneRuns"), QStringLiteral("1"));
        // Both a plain write and Qt's socket report the broken connection to their caller.
        QCOMPARE(child.values.value("plainWrite"), QStringLiteral("-1"));
        QCOMPARE(child.values.value("plainError"), QString::number(EPIPE));
        QCOMPARE(child.values.value("socketFlushed"), QStringLiteral("0"));
        QCOMPARE(child.values.value("socketError"), QString::number(int(QLocalSocket::PeerClosedError)));
        QCOMPARE(child.values.value("pipeIgnored"), QStringLiteral("1"));
        QCOMPARE(child.values.value("lived"), QStringLiteral("1"));
    }

    void programsOwnDispositionsAnswerOutsideTheTaskAndComeBack()
    {
        const ChildResult child = runChild(QStringLiteral("own dispositions"));
        QCOMPARE(child.status, QProcess::NormalExit);
        QCOMPARE(child.code, 0);
        QVERIFY(!child.errors.contains(QStringLiteral("signal handler for wrong data")));
        QCOMPARE(child.values.value("guardedDuring"), QStringLiteral("1"));
        // During the action, on threads that run no guarded task: the program's handlers with the signal's
        // details, their masks and flags, and its ignore.
        QCOMPARE(child.values.value("pipeCalls"), QStringLiteral("1"));
        QCOMPARE(child.values.value("pipeBlockedInside"), QStringLiteral("0"));
        QCOMPARE(child.values.value("abortCalls"), QStringLiteral("1"));
        QCOMPARE(child.values.value("segvSignal"), QString::number(SIGSEGV));
        QCOMPARE(child.values.value("segvCode"), QString::number(SI_TKILL));
        QCOMPARE(child.values.value("segvMaskKept"), QStringLiteral("1"));
        QCOMPARE(child.values.value("givenBackAfterOne"), QStringLiteral("1"));
        QCOMPARE(child.values.value("guardedAfterOneShot"), QStringLiteral("1"));
        QCOMPARE(child.values.value("actionsDone"), QStringLiteral("3"));
        QCOMPARE(child.values.value("guardedWhileOneRuns"), QStringLiteral("1"));
        QCOMPARE(child.values.value("givenBackAfterAll"), QStringLiteral("1"));
    }
};

int main(int argc, char* argv[])
{
    const QString scenario = qEnvironmentVariable("JX_FAULT_SCENARIO");
    QCoreApplication app(argc, argv);
    if (!scenario.isEmpty())
        return runScenario(scenario);
    TestJXExceptionHandler test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_jxexceptionhandler.moc"
