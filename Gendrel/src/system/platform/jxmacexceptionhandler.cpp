#include "system/jxmacexceptionhandler.h"

#include "system/jxcallsitetable.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>
#include <setjmp.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unwind.h>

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

// The guard's own lines, written where the program may hold any lock, the heap's or the log's: one write of a
// fixed buffer, no allocation, no lock, no Qt. The rest of the story is logged later, from an ordinary thread.
void writeLine(const char* text, int signalNumber = -1)
{
    char line[160];
    size_t length = strnlen(text, sizeof(line) - 16);
    memcpy(line, text, length);
    if (signalNumber >= 0) {
        char digits[12];
        int count = 0;
        do {
            digits[count++] = char('0' + signalNumber % 10);
            signalNumber /= 10;
        } while (signalNumber > 0 && count < int(sizeof(digits)));
        while (count > 0)
            line[length++] = digits[--count];
    }
    line[length++] = '\n';
    const ssize_t written = write(STDERR_FILENO, line, length);
    static_cast<void>(written); // nothing to do about a log that cannot be written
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

// One guard running on this thread; they form a list from the innermost one out, in the frames of run().
struct GuardFrame
{
    JXExceptionTask* task;
    GuardFrame* outer;
};

thread_local GuardFrame* t_innermostGuard = nullptr;
// The guards running on this thread, a task guarding another counting twice: a fault ends them all at once.
thread_local int t_guardDepth = 0;
// The signal the guard is handling on this thread; 0 outside its handler.
thread_local volatile sig_atomic_t t_faultSignal = 0;

// Where this thread goes back to when the unwinding that ends it cannot go on: in the frame of its outermost guard.
thread_local sigjmp_buf t_outermostGuard;
// The guard is ending this thread by unwinding it, and the outermost guard's frame is not yet unwound.
thread_local volatile sig_atomic_t t_canGoBack = 0;
// Going back skips every frame between the point the unwinding stopped at and the outermost guard. That is sound only
// where none of them holds anything (a lock it holds would stay held): judged at the fault (goingBackIsSound).
// Otherwise the program ends by the fault's signal.
thread_local volatile sig_atomic_t t_goBackIsSound = 0;
// The signal whose unwinding is ending this thread.
thread_local volatile sig_atomic_t t_endingSignal = 0;

void endThreadFromGuard();

// The unwinding that ends a faulted thread meets std::terminate where a frame has no cleanup for the point it
// stopped at: a noexcept function, a destructor, a library built without unwind entries for its faults. Only then
// is the thread taken back to its outermost guard, which ends it from there, where the frames it skips hold nothing;
// otherwise the program ends by the fault's signal. Any other terminate is the program's own.
std::atomic<std::terminate_handler> s_programsTerminate{nullptr};

// Ends the program as the system ends it for the signal, after the program's own handler had its say. Called while
// the signal may be blocked (inside its handler, or in the unwinding it started): it is unblocked to be delivered.
[[noreturn]] void endProgramBySignal(int signalNumber)
{
    passOn(signalNumber, nullptr, nullptr);
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
    sigset_t deliverable;
    sigemptyset(&deliverable);
    sigaddset(&deliverable, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &deliverable, nullptr);
    raise(signalNumber);
    std::abort();
}

[[noreturn]] void terminateOrEndThread()
{
    if (t_canGoBack) {
        t_canGoBack = 0;
        if (t_goBackIsSound)
            siglongjmp(t_outermostGuard, 1);
        endProgramBySignal(t_endingSignal);
    }
    if (std::terminate_handler programs = s_programsTerminate.load())
        programs();
    std::abort();
}

// The program may set its own handler at any time, also while a guard runs: ours goes back in front of it, and a
// terminate that is not the guard's is passed on to the program's latest. Lock-free: also called in signal context.
void installTerminate()
{
    if (std::get_terminate() != &terminateOrEndThread) {
        const std::terminate_handler programs = std::set_terminate(&terminateOrEndThread);
        if (programs != &terminateOrEndThread)
            s_programsTerminate = programs;
    }
}

// The allocator's entry points: below one of them a fault may hold the heap's lock, which the thread's end would
// leave held for every allocation to come (its own exit path gives its cache back to that heap first). Each is kept
// as the program reaches it (an allocator put in front of the C library's, a sanitizer's) and as the C library
// defines it; the two differ where the program's own address of a function is a stub of its own.
const char* const kAllocatorEntries[] = {"malloc",        "free",     "calloc", "realloc", "posix_memalign",
                                         "aligned_alloc", "memalign", "valloc", "pvalloc", "malloc_trim"};
constexpr int kAllocatorEntryCount = int(sizeof(kAllocatorEntries) / sizeof(kAllocatorEntries[0]));
// Filled once, before the first signal is borrowed; signal context only reads it.
uintptr_t s_allocatorEntries[2 * kAllocatorEntryCount] = {};

bool isAllocatorEntry(uintptr_t start)
{
    for (const uintptr_t entry : s_allocatorEntries) {
        if (entry && entry == start)
            return true;
    }
    return false;
}

_Unwind_Reason_Code noFrameWanted(struct _Unwind_Context*, void*)
{
    return _URC_END_OF_STACK;
}

// The program's own code: the module the guard is linked into, which our libraries are linked into too, built with
// an unwind entry for every instruction that may fault. Its executable segments, found once; signal context only reads
// them.
constexpr int kMostOwnSegments = 8;
uintptr_t s_ownCode[2 * kMostOwnSegments] = {};

bool isOwnCode(uintptr_t pc)
{
    for (int index = 0; index < kMostOwnSegments; ++index) {
        if (pc >= s_ownCode[2 * index] && pc < s_ownCode[2 * index + 1])
            return true;
    }
    return false;
}

int findOwnCode(struct dl_phdr_info* info, size_t, void* argument)
{
    const uintptr_t mark = *static_cast<uintptr_t*>(argument);
    bool own = false;
    for (int index = 0; index < info->dlpi_phnum && !own; ++index) {
        const ElfW(Phdr)& header = info->dlpi_phdr[index];
        const uintptr_t start = info->dlpi_addr + header.p_vaddr;
        own = header.p_type == PT_LOAD && (header.p_flags & PF_X) && mark >= start && mark < start + header.p_memsz;
    }
    if (!own)
        return 0;
    int found = 0;
    for (int index = 0; index < info->dlpi_phnum && found < kMostOwnSegments; ++index) {
        const ElfW(Phdr)& header = info->dlpi_phdr[index];
        if (header.p_type != PT_LOAD || !(header.p_flags & PF_X))
            continue;
        s_ownCode[2 * found] = info->dlpi_addr + header.p_vaddr;
        s_ownCode[2 * found + 1] = s_ownCode[2 * found] + header.p_memsz;
        ++found;
    }
    return 1;
}

bool executeGuarded(JXExceptionTask* task);

std::once_flag s_setUpOnce;

// What signal context needs, found outside it: the allocator's addresses, the terminate handler, and the unwinders'
// first-use set-up, so that neither the look at a fault's frames nor the thread's end allocates.
void setUpOnce()
{
    std::call_once(s_setUpOnce, [] {
        installTerminate();
        void* const library = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
        for (int index = 0; index < kAllocatorEntryCount; ++index) {
            s_allocatorEntries[2 * index] = uintptr_t(dlsym(RTLD_DEFAULT, kAllocatorEntries[index]));
            if (library)
                s_allocatorEntries[2 * index + 1] = uintptr_t(dlsym(library, kAllocatorEntries[index]));
        }
        if (library)
            dlclose(library);
        uintptr_t mark = uintptr_t(&executeGuarded);
        dl_iterate_phdr(&findOwnCode, &mark);
        _Unwind_Backtrace(&noFrameWanted, nullptr);
        // The C library loads the unwinder that pthread_exit ends a thread with at its first use, which allocates;
        // backtrace shares it.
        void* frame[1];
        static_cast<void>(backtrace(frame, 1));
    });
}

// Clears the way back once the unwinding has passed the outermost guard's frame.
struct OutermostFrameMark
{
    const bool outermost;
    ~OutermostFrameMark()
    {
        if (outermost)
            t_canGoBack = 0;
    }
};

// The one frame between a guard and its task: the task's frames lie below it.
__attribute__((noinline)) bool executeGuarded(JXExceptionTask* task)
{
    const bool result = task->execute();
    // A frame of its own, never a jump to the task's: the look at a fault's frames stops here.
    asm volatile("" ::: "memory");
    return result;
}

// The pages above the stack pointer are the thread's own, and those just below it are the next push's or frame's: a
// fault that near it is the stack's end, also where a large frame reaches past its guard page.
constexpr uintptr_t kBelowStackPointer = uintptr_t(1) << 16;
constexpr uintptr_t kAboveStackPointer = uintptr_t(1) << 20;

// A fault where gcc sees no instruction that may fault, so that it took the function that holds it, and every call
// of it, for one that cannot throw: a frame that holds a lock around such a call keeps no cleanup for it. The stack
// running out strikes at any call or local; a trap gcc put there (__builtin_trap) is an illegal instruction.
bool isUnforeseenFault(const siginfo_t* info, uintptr_t stackPointer)
{
    if (info->si_signo == SIGILL)
        return true;
    const uintptr_t address = uintptr_t(info->si_addr);
    return info->si_signo == SIGSEGV && stackPointer && address + kBelowStackPointer >= stackPointer &&
           address < stackPointer + kAboveStackPointer;
}

// The frames between a fault and the innermost guard, as far as ending the thread soundly goes. A frame inside the
// allocator: the heap is damaged and its lock held, and as with an abort no thread can go on. A frame whose table
// cannot be read as the personality reads it: what the unwinding does there cannot be told. A frame of a library (the
// C library, Qt), faulting or calling back into ours: gcc keeps neither an entry nor a cleanup for a call it knows
// cannot throw (memcpy, a noexcept routine, one that calls back), and where the call lies between two calls that may
// throw, the entry covering it is theirs, with a landing pad for what the frame held before a lock it took around the
// call. A frame with no entry for its point (a noexcept frame, the call of a noexcept function): the unwinding would
// stop there in std::terminate, the frames above unwound by nothing, and no table tells what they hold. A frame whose
// landing pad may run a handler: a catch-all catches the unwinding that ends the thread, and one that does not throw
// it again aborts.
struct FaultFrameLook
{
    uintptr_t pc;
    bool found;
    bool reachedGuard;
    bool inAllocator;
    bool cannotTell;
    bool throughLibrary;
    bool stops;
    bool mayCatch;
    bool unforeseen;
};

// A frame's language data is read no further than this; our own are far shorter.
constexpr size_t kLongestLanguageData = size_t(1) << 20;

_Unwind_Reason_Code lookAtFrame(struct _Unwind_Context* context, void* argument)
{
    auto* look = static_cast<FaultFrameLook*>(argument);
    int beforeInstruction = 0;
    const uintptr_t ip = _Unwind_GetIPInfo(context, &beforeInstruction);
    if (!look->found) {
        if (ip != look->pc)
            return _URC_NO_REASON;
        look->found = true;
    }
    const uintptr_t start = _Unwind_GetRegionStart(context);
    if (start == uintptr_t(&executeGuarded)) {
        look->reachedGuard = true;
        return _URC_END_OF_STACK;
    }
    if (isAllocatorEntry(start)) {
        look->inAllocator = true;
        return _URC_END_OF_STACK;
    }
    // Looked up where the personality looks: at the faulting instruction, or inside the call a return address follows.
    const uintptr_t point = beforeInstruction ? ip : ip - 1;
    const JXCallSite site = lookUpCallSite(static_cast<const unsigned char*>(_Unwind_GetLanguageSpecificData(context)),
                                           kLongestLanguageData, start, point);
    if (site == JXCallSite::CannotTell)
        look->cannotTell = true;
    if (site == JXCallSite::Handler)
        look->mayCatch = true;
    if (site == JXCallSite::NoEntry)
        look->stops = true;
    if (!isOwnCode(point))
        look->throughLibrary = true;
    return _URC_NO_REASON;
}

// Runs in signal context, on the faulting thread: neither the walk nor its set-up allocates (setUpOnce).
FaultFrameLook lookAtFaultFrames(const siginfo_t* info, void* context)
{
    FaultFrameLook look = {};
    if (!info || !context)
        return look;
    const mcontext_t& machine = static_cast<ucontext_t*>(context)->uc_mcontext;
    uintptr_t stackPointer = 0;
#if defined(__x86_64__)
    look.pc = uintptr_t(machine.gregs[REG_RIP]);
    stackPointer = uintptr_t(machine.gregs[REG_RSP]);
#elif defined(__aarch64__)
    look.pc = uintptr_t(machine.pc);
    stackPointer = uintptr_t(machine.sp);
#else
    static_cast<void>(machine);
#endif
    look.unforeseen = isHardwareFault(info->si_signo, info) && isUnforeseenFault(info, stackPointer);
    if (look.pc)
        _Unwind_Backtrace(&lookAtFrame, &look);
    return look;
}

// Whether ending the thread from this fault lets go of all it holds; otherwise the fault is the program's, at once,
// before any unwinding (which a terminate handler the program sets meanwhile could otherwise end). gcc builds our code
// with unwind entries for every instruction that may fault (-fnon-call-exceptions): the cleanups of the frames the
// unwinding passes run, and where it would stop the walk has seen it. clang gives a faulting instruction no entry, and
// a frame that holds something only around one keeps no language data at all: nothing tells what its frames hold, so
// every fault is the program's.
bool unwindPassesSoundly(const siginfo_t* info, const FaultFrameLook& look)
{
    // A signal sent to the thread (raise, kill) lands wherever it is, inside the allocator too.
    if (!isHardwareFault(info ? info->si_signo : 0, info))
        return !look.inAllocator;
#if defined(__clang__)
    static_cast<void>(look);
    return false;
#else
    return look.found && look.reachedGuard && !look.inAllocator && !look.cannotTell && !look.throughLibrary &&
           !look.stops && !look.mayCatch && !look.unforeseen;
#endif
}

// Where the unwinding stops short (a noexcept frame), going back to the guard skips the frame it stopped in and every
// frame above. A signal sent to the thread (raise, kill) is no fault of the code it stopped: the thread goes back to
// its guard. A fault never does: no table says what the skipped frames hold. A noexcept body keeps no cleanup for its
// locals, so the stop's table reads the same whether it holds a lock or nothing; and at a call it knows cannot throw,
// which the call of a noexcept function is, gcc keeps neither an entry nor a cleanup, so the frame above reads the
// same too.
bool goingBackIsSound(const siginfo_t* info)
{
    return !isHardwareFault(info ? info->si_signo : 0, info);
}

} // namespace

bool JXMacExceptionHandler::run(JXExceptionTask* task)
{
    setUpOnce();
    {
        std::lock_guard<std::mutex> lock(s_dispositionMutex);
        if (s_activeGuards.fetch_add(1) == 0)
            borrowSignals(SignalHandler);
    }
    const OutermostFrameMark outermostMark{t_guardDepth == 0};
    if (outermostMark.outermost) {
        if (sigsetjmp(t_outermostGuard, 1) != 0) {
            // The frames passed over may hold the log's lock.
            writeLine("the guarded task's frames were not all unwound");
            endThreadFromGuard();
        }
    }
    // A task may guard another on its own thread (a device's list read inside an action): once that one ends, the
    // outer task is the one guarded again.
    GuardFrame frame = {task, t_innermostGuard};
    t_innermostGuard = &frame;
    m_pCurTask = task;
    ++t_guardDepth;
    const bool result = executeGuarded(task);
    --t_guardDepth;
    t_innermostGuard = frame.outer;
    m_pCurTask = frame.outer ? frame.outer->task : nullptr;
    {
        std::lock_guard<std::mutex> lock(s_dispositionMutex);
        if (s_activeGuards.fetch_sub(1) == 1)
            giveSignalsBack();
    }
    return result;
}

int JXMacExceptionHandler::faultSignal()
{
    return t_faultSignal;
}

void JXMacExceptionHandler::setExceptionHandler(void (*handler)(int))
{
    setUpOnce();
    std::lock_guard<std::mutex> lock(s_dispositionMutex);
    if (handler)
        borrowSignals(handler);
    else
        giveSignalsBack();
}

// Runs on whichever thread received the signal.
void JXMacExceptionHandler::SignalEntry(int signalNumber, siginfo_t* info, void* context)
{
    // A fault in a cleanup that the unwinding ending this thread runs: the frames it would leave hold what they hold,
    // so the program ends by the signal.
    if (t_canGoBack && isHardwareFault(signalNumber, info)) {
        t_canGoBack = 0;
        endProgramBySignal(signalNumber);
    }
    void (*handler)(int) = s_guardHandler.load();
    // The main thread is never ended, even when it runs a guarded task itself. An abort is how the C library
    // reports a damaged heap, with its lock held: no thread can go on from there, so it is the program's. A broken
    // pipe is no fault of the action: its write fails with EPIPE and the action goes on.
    if (!m_pCurTask || !handler || onMainThread() || signalNumber == SIGABRT || signalNumber == SIGPIPE) {
        passOn(signalNumber, info, context);
        return;
    }
    const FaultFrameLook look = lookAtFaultFrames(info, context);
    if (!unwindPassesSoundly(info, look)) {
        passOn(signalNumber, info, context);
        return;
    }
    t_goBackIsSound = goingBackIsSound(info);
    handler(signalNumber);
}

void JXMacExceptionHandler::SignalHandler(int signalNumber)
{
    JXExceptionTask* task = m_pCurTask;
    if (!task || onMainThread()) {
        passOn(signalNumber, nullptr, nullptr);
        return;
    }
    t_faultSignal = signalNumber;
    writeLine("signal handler for wrong data: signal ", signalNumber);
    // Every guard of this thread ends with it, so every task is told, the innermost first.
    for (GuardFrame* frame = t_innermostGuard; frame; frame = frame->outer)
        frame->task->handleException();
    t_faultSignal = 0;
    m_pCurTask = nullptr;
    t_innermostGuard = nullptr;
    // The last guard left in the process gives the signals back.
    s_activeGuards.fetch_sub(t_guardDepth);
    t_guardDepth = 0;
    t_endingSignal = signalNumber;
    // The program may have set its own terminate handler since the guard began.
    installTerminate();
    t_canGoBack = 1;
    // Unwinds from the faulting instruction through the signal's frame: the destructors of the action's frames run,
    // its locks are released.
    pthread_exit(nullptr);
}

namespace {

void endThreadFromGuard()
{
    // From an ordinary frame the unwinding finds every cleanup of the frames above.
    pthread_exit(nullptr);
}

} // namespace
