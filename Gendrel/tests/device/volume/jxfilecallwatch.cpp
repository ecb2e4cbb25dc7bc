/*
 * Replaces, for the whole test program, the C library's calls that name a file by path; each one
 * looks up the next definition of its name through dlsym and hands the call on after a check. The
 * check has two layers. guarded refuses, with EDEADLK, a call made on the window thread that names
 * something below a simulated system's mounted folder, once guardWindowThread has run. note runs
 * the test's hook and, while start has armed the watch, records "call path" below the root for
 * stop to return. A thread-local flag lets the checks' own calls through unchecked. setHook waits
 * until no other thread still runs the old hook before replacing it.
 */
#include "jxfilecallwatch.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <type_traits>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "device/volume/jxdevicevolume.h"
// A program that can run the database tests' fixture texts sees their header; one that cannot runs none.
#if __has_include("ghtestsqlite.h")
#include "ghtestsqlite.h"
// Defined only where ghtestsqlite.h is found; without it runningFixtureText always answers false.
#define JX_WATCH_FIXTURE_TEXTS 1
#endif
#include "jxsimulatedsystem.h"

namespace {

// State shared by every thread. armed is read without the lock on each watched call; root, noted,
// hook and running are touched only under mutex.
struct Watch
{
    // Set by start and cleared by stop. Being atomic, it lets a call skip the lock when nothing is
    // watched.
    std::atomic<bool> armed{false};
    std::mutex mutex;
    // Absolute and clean, with no trailing slash; note compares paths with root plus '/'.
    std::string root;
    // Entries of "call path" in call order, duplicates kept; only start clears them.
    QStringList noted;
    // Copied out under the lock before each call, so the hook itself runs with the lock released.
    JXFileCallWatch::Hook hook;
    // Hooks running now, on other threads: a hook may hold references to a test's locals, so it is not replaced (nor
    // its test allowed to end) while a call of it still runs.
    int running = 0;
    // Notified under mutex each time a hook call ends, which wakes a waiting setHook.
    std::condition_variable ended;
};

// A function-local static, so any watched call on any thread finds the state built on first use;
// the language makes that first initialisation run once.
Watch& watch()
{
    static Watch* state = new Watch; // never destroyed: calls come until the program's very end
    return *state;
}

// True while this thread is inside guarded or note. The calls these make (getcwd, readlink, Qt's
// path code, and the hook's own file calls) then pass straight through, unchecked and unnoted,
// instead of recursing.
thread_local bool t_inside = false;
// Whether the open being noted on this thread writes or creates.
thread_local bool t_openWrites = false;
// Hooks running on this thread: one that sets a new hook waits only for the others.
thread_local int t_hooksHere = 0;

// A sanitizer build wraps the C library's calls itself: the wrapper is called, so that it still sees them.
template <class Function>
Function next(const char* name)
{
    // The sanitizer's wrapper is looked up first in global scope. Without a sanitizer it is
    // absent, and RTLD_NEXT gives the next definition after this program, normally the C
    // library's.
    const std::string wrapped = std::string("__interceptor_") + name;
    void* symbol = ::dlsym(RTLD_DEFAULT, wrapped.c_str());
    if (!symbol)
        symbol = ::dlsym(RTLD_NEXT, name);
    return reinterpret_cast<Function>(symbol);
}

// Lexically cleaned, without following anything: enough to compare with the root.
std::string absoluteOf(const char* path)
{
    std::string full;
    // A relative path is prefixed with the current folder: with /tmp/x current, "a/../b.txt"
    // becomes "/tmp/x/b.txt".
    if (path[0] != '/') {
        char folder[4096];
        // A current folder longer than the buffer, or one that has gone, gives an empty answer.
        // Both callers then see a path below no root.
        if (!::getcwd(folder, sizeof folder))
            return std::string();
        full = std::string(folder) + '/' + path;
    } else {
        full = path;
    }
    // cleanPath works on the text alone: "/v/link/../f" becomes "/v/f" even where link points
    // elsewhere.
    return QDir::cleanPath(QFile::decodeName(full.c_str())).toStdString();
}

// Set once by guardWindowThread and never cleared; every thread reads it on each call.
std::atomic<bool> s_guarding{false};

// The guard's refused calls as "call path", kept until takeRefusedOnWindowThread swaps them out.
struct Refused
{
    std::mutex mutex;
    QStringList calls;
};

Refused& refused()
{
    static Refused* state = new Refused; // never destroyed, as the watch
    return *state;
}

// The path a call names, clean: a relative name in a folder held open is taken below that folder's path.
QString namedPath(int folder, const char* path)
{
    // An absolute name, or one relative to the current folder, goes through absoluteOf.
    if (path[0] == '/' || folder == AT_FDCWD)
        return QFile::decodeName(absoluteOf(path).c_str());
    // A name inside a folder descriptor is resolved through the /proc link of that descriptor:
    // descriptor 7 open on /media/v with "a/b" gives "/media/v/a/b".
    char target[4096];
    // readlink writes no terminator, so only length bytes are used. The size one short of the
    // buffer keeps room for one.
    const ssize_t length =
        ::readlink(("/proc/self/fd/" + std::to_string(folder)).c_str(), target, sizeof target - 1);
    // A closed descriptor, or no /proc, gives an empty path, which lies below no root.
    if (length <= 0)
        return QString();
    return QDir::cleanPath(QFile::decodeName(QByteArray(target, int(length))) + QLatin1Char('/') +
                           QFile::decodeName(path));
}

// The test's own database fixture texts and checks: the sqlite3 tool ran them in a process of its own, unseen.
bool runningFixtureText()
{
#ifdef JX_WATCH_FIXTURE_TEXTS
    return GHTestSqlite::runningHere();
#else
    return false;
#endif
}

// EDEADLK for a call of the window thread that names something on a simulated device; 0 otherwise.
int guarded(const char* call, int folder, const char* path)
{
    // Each condition lets the call through unchecked: the guard is off, the call comes from inside
    // a check, it has no path, a fixture text is running, or the thread is not the window thread.
    if (!s_guarding.load() || t_inside || !path || runningFixtureText() || !JXDeviceVolume::onWindowThread())
        return 0;
    // Set before namedPath and mountedFolders, whose own file calls must pass.
    t_inside = true;
    const QString named = namedPath(folder, path);
    int error = 0;
    for (const QString& root : JXSimulatedSystem::mountedFolders()) {
        // "/" is skipped because every path lies below it. The mounted folder itself does not
        // match root plus '/': with root /m/sdb1, "/m/sdb1/a" is refused while "/m/sdb1" and
        // "/m/sdb10/a" pass.
        if (root == QLatin1String("/") || !named.startsWith(root + QLatin1Char('/')))
            continue;
        if (qEnvironmentVariableIsSet("JX_WINDOW_THREAD_FATAL"))
            qFatal("%s of %s on the window thread, past the gate", call, qPrintable(named));
        qCritical("%s of %s on the window thread, past the gate; refused", call, qPrintable(named));
        {
            std::lock_guard<std::mutex> lock(refused().mutex);
            // Logged only when not fatal; under qFatal the program has already stopped.
            refused().calls << QLatin1String(call) + QLatin1Char(' ') + named;
        }
        // The first mounted folder that matches decides, so one call adds one entry.
        error = EDEADLK;
        break;
    }
    t_inside = false;
    return error;
}

// The error number to fail the call with, or 0.
int note(const char* call, int folder, const char* path)
{
    // While a fixture text runs, neither the guard nor the watch nor the hook sees anything.
    if (runningFixtureText())
        return 0;
    // The guard comes first: a call it refuses reaches neither the hook nor the noted list.
    if (const int refused = guarded(call, folder, path))
        return refused;
    Watch& state = watch();
    // With t_inside set, a call made by the hook itself is neither hooked nor noted.
    if (!state.armed.load() || t_inside || !path)
        return 0;
    t_inside = true;
    JXFileCallWatch::Hook hook;
    std::string root;
    {
        // running is raised inside the same lock that copies the hook, so setHook cannot replace
        // that hook unseen while a copy is about to run.
        std::lock_guard<std::mutex> lock(state.mutex);
        hook = state.hook;
        root = state.root;
        if (hook)
            ++state.running;
    }
    int refused = 0;
    if (hook) {
        // Counted per thread, so a hook that calls setHook waits only for the hook calls of other
        // threads.
        ++t_hooksHere;
        refused = hook(call, folder, path);
        --t_hooksHere;
        hook = nullptr; // its captures go before the test may end
        std::lock_guard<std::mutex> lock(state.mutex);
        // Lowered only after the copy has gone; the notify wakes setHook to check its predicate
        // again.
        --state.running;
        state.ended.notify_all();
    }
    // Only absolute or current-folder paths are noted. A name inside a folder descriptor still
    // reached the hook but is not recorded.
    if (folder == AT_FDCWD || path[0] == '/') {
        const std::string full = absoluteOf(path);
        // Compares the first root.size()+1 characters with root plus '/': with root "/v", "/v/a"
        // is noted but "/v" and "/vx/a" are not.
        if (full.compare(0, root.size() + 1, root + '/') == 0) {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.noted << QStringLiteral("%1 %2").arg(QLatin1String(call), QFile::decodeName(full.c_str()));
        }
    }
    t_inside = false;
    // The hook's error is returned whether or not the path was noted.
    return refused;
}

// What the wrapped call returns on failure: null for the calls that return a pointer (fopen,
// opendir), -1 for those returning int.
template <class Result>
Result failedAs()
{
    if constexpr (std::is_pointer_v<Result>)
        return nullptr;
    else
        return Result(-1);
}

// Fails the call with the hook's error number.
#define JX_REFUSE_IF(error, failed)                                                                                    \
    if (const int refusal = (error)) {                                                                                 \
        errno = refusal;                                                                                               \
        return failed;                                                                                                 \
    }

// The variadic mode is read only for O_CREAT or the full O_TMPFILE bits (which include
// O_DIRECTORY), the only cases where a caller passes it. Otherwise the answer is 0.
mode_t modeOf(int flags, va_list arguments)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(arguments, int)) : 0;
}

} // namespace

// The root is made absolute against the current folder. noted is cleared before armed is set, both
// under the lock. Calling start again re-aims the watch without a stop.
void JXFileCallWatch::start(const QString& root)
{
    Watch& state = watch();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.root = QDir::cleanPath(QDir(root).absolutePath()).toStdString();
    state.noted.clear();
    state.armed = true;
}

// armed is cleared first, so later calls skip the watch. The copy returned leaves noted as it is
// until the next start.
QStringList JXFileCallWatch::stop()
{
    Watch& state = watch();
    state.armed = false;
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.noted;
}

// Names are matched exactly. Any call beginning with "open" counts as changing only when an open
// wrapper set t_openWrites. opendir matches the prefix, but its wrapper never sets the flag.
bool JXFileCallWatch::hookedCallChanges(const char* call)
{
    static const char* const changing[] = {"unlink",   "unlinkat",   "rmdir",    "rename",   "renameat", "renameat2",
                                           "mkdir",    "mkdirat",    "creat",    "creat64",  "truncate", "truncate64",
                                           "link",     "linkat",     "symlink",  "symlinkat", "chmod",   "fchmodat",
                                           "utimensat", "mkfifo"};
    for (const char* name : changing) {
        if (std::strcmp(call, name) == 0)
            return true;
    }
    return std::strncmp(call, "open", 4) == 0 && t_openWrites;
}

// A null name gives an empty path.
QString JXFileCallWatch::hookedPath(int folder, const char* name)
{
    return name ? namedPath(folder, name) : QString();
}

// Nothing turns the guard off again.
void JXFileCallWatch::guardWindowThread()
{
    s_guarding = true;
}

// The swap returns the calls and leaves the list empty for the next question.
QStringList JXFileCallWatch::takeRefusedOnWindowThread()
{
    std::lock_guard<std::mutex> lock(refused().mutex);
    QStringList calls;
    calls.swap(refused().calls);
    return calls;
}

// testAndSetOrdered(0, 3) lets only the first matching read run change, whichever worker it is on;
// every later call sees made nonzero. change runs inside note, with t_inside set, so its own file
// calls pass unhooked and unnoted. The hook answers 0, so the read itself goes ahead afterwards.
// made is captured by reference and must outlive the hook.
void JXFileCallWatch::changeAtWorkersReading(const QString& path, const std::function<bool()>& change, QAtomicInt& made)
{
    QThread* const caller = QThread::currentThread();
    const QString clean = QDir::cleanPath(path);
    setHook([caller, clean, change, &made](const char* call, int folder, const char* name) {
        if (QThread::currentThread() != caller && !hookedCallChanges(call) && hookedPath(folder, name) == clean &&
            made.testAndSetOrdered(0, 3))
            made.storeRelease(change() ? 1 : 2);
        return 0;
    });
}

// Empty hooks are stored too, which unsets the hook.
void JXFileCallWatch::setHook(const Hook& hook)
{
    Watch& state = watch();
    std::unique_lock<std::mutex> lock(state.mutex);
    // Bounded: a hook that waits for the thread setting a new one would otherwise hold both for ever.
    if (!state.ended.wait_for(lock, std::chrono::seconds(30), [&state] { return state.running == t_hooksHere; }))
        qWarning("a file-call hook still runs after 30 s; it is replaced all the same");
    // Replaced whether or not the wait ended in time.
    state.hook = hook;
}

// O_RDONLY is 0, so a read-only open sets none of these bits. The flag is set only around note,
// for hookedCallChanges to read from inside the hook. The mode is passed on as 0 where none was
// given, and the call ignores it then.
#define JX_WATCHED_OPEN(name)                                                                                          \
    extern "C" int name(const char* path, int flags, ...)                                                             \
    {                                                                                                                  \
        static const auto call = next<int (*)(const char*, int, ...)>(#name);                                          \
        va_list arguments;                                                                                             \
        va_start(arguments, flags);                                                                                    \
        const mode_t mode = modeOf(flags, arguments);                                                                  \
        va_end(arguments);                                                                                             \
        t_openWrites = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;                                        \
        const int noted = note(#name, AT_FDCWD, path);                                                                 \
        t_openWrites = false;                                                                                          \
        JX_REFUSE_IF(noted, -1)                                                                                        \
        return call(path, flags, mode);                                                                                \
    }
// Both names are defined: a caller built with 64-bit file offsets reaches open64 instead of open.
JX_WATCHED_OPEN(open)
JX_WATCHED_OPEN(open64)

#define JX_WATCHED_OPENAT(name)                                                                                        \
    extern "C" int name(int folder, const char* path, int flags, ...)                                                 \
    {                                                                                                                  \
        static const auto call = next<int (*)(int, const char*, int, ...)>(#name);                                     \
        va_list arguments;                                                                                             \
        va_start(arguments, flags);                                                                                    \
        const mode_t mode = modeOf(flags, arguments);                                                                  \
        va_end(arguments);                                                                                             \
        t_openWrites = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;                                        \
        const int noted = note(#name, folder, path);                                                                   \
        t_openWrites = false;                                                                                          \
        JX_REFUSE_IF(noted, -1)                                                                                        \
        return call(folder, path, flags, mode);                                                                        \
    }
JX_WATCHED_OPENAT(openat)
JX_WATCHED_OPENAT(openat64)

#define JX_WATCHED_PATH(result, name, signature, arguments, noexceptOrNot)                                           \
    extern "C" result name signature noexceptOrNot                                                                     \
    {                                                                                                                  \
        static const auto call = next<result(*) signature>(#name);                                                     \
        JX_REFUSE_IF(note(#name, AT_FDCWD, path), failedAs<result>())                                                           \
        return call arguments;                                                                                         \
    }
JX_WATCHED_PATH(int, creat, (const char* path, mode_t mode), (path, mode), )
JX_WATCHED_PATH(int, creat64, (const char* path, mode_t mode), (path, mode), )
JX_WATCHED_PATH(FILE*, fopen, (const char* path, const char* how), (path, how), )
JX_WATCHED_PATH(FILE*, fopen64, (const char* path, const char* how), (path, how), )
JX_WATCHED_PATH(DIR*, opendir, (const char* path), (path), )
JX_WATCHED_PATH(int, unlink, (const char* path), (path), noexcept)
JX_WATCHED_PATH(int, rmdir, (const char* path), (path), noexcept)
JX_WATCHED_PATH(int, mkdir, (const char* path, mode_t mode), (path, mode), noexcept)
JX_WATCHED_PATH(int, truncate, (const char* path, off_t size), (path, size), noexcept)
JX_WATCHED_PATH(int, truncate64, (const char* path, off64_t size), (path, size), noexcept)
JX_WATCHED_PATH(int, chmod, (const char* path, mode_t mode), (path, mode), noexcept)
JX_WATCHED_PATH(int, mkfifo, (const char* path, mode_t mode), (path, mode), noexcept)

#define JX_WATCHED_AT(result, name, signature, arguments)                                                             \
    extern "C" result name signature noexcept                                                                          \
    {                                                                                                                  \
        static const auto call = next<result(*) signature>(#name);                                                     \
        JX_REFUSE_IF(note(#name, folder, path), -1)                                                                   \
        return call arguments;                                                                                         \
    }
JX_WATCHED_AT(int, unlinkat, (int folder, const char* path, int flags), (folder, path, flags))
JX_WATCHED_AT(int, mkdirat, (int folder, const char* path, mode_t mode), (folder, path, mode))
JX_WATCHED_AT(int, fchmodat, (int folder, const char* path, mode_t mode, int flags), (folder, path, mode, flags))
JX_WATCHED_AT(int, utimensat, (int folder, const char* path, const struct timespec times[2], int flags),
              (folder, path, times, flags))

// Calls with two names: each is noted.
extern "C" int rename(const char* from, const char* to) noexcept
{
    // The lookup runs once, at the first call. The names are checked source first, so a refused
    // source stops the call before the destination is noted.
    static const auto call = next<int (*)(const char*, const char*)>("rename");
    JX_REFUSE_IF(note("rename", AT_FDCWD, from), -1)
    JX_REFUSE_IF(note("rename", AT_FDCWD, to), -1)
    return call(from, to);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) noexcept
{
    // The same order as rename, each name taken inside its own folder descriptor.
    static const auto call = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    JX_REFUSE_IF(note("renameat2", fromFolder, from), -1)
    JX_REFUSE_IF(note("renameat2", toFolder, to), -1)
    return call(fromFolder, from, toFolder, to, flags);
}

extern "C" int link(const char* from, const char* to) noexcept
{
    // Both names are checked, source first, as for rename.
    static const auto call = next<int (*)(const char*, const char*)>("link");
    JX_REFUSE_IF(note("link", AT_FDCWD, from), -1)
    JX_REFUSE_IF(note("link", AT_FDCWD, to), -1)
    return call(from, to);
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) noexcept
{
    // Both names are checked, each inside its own folder descriptor.
    static const auto call = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    JX_REFUSE_IF(note("linkat", fromFolder, from), -1)
    JX_REFUSE_IF(note("linkat", toFolder, to), -1)
    return call(fromFolder, from, toFolder, to, flags);
}

extern "C" int symlink(const char* target, const char* path) noexcept
{
    // The target is only text stored in the link and is never opened, so only the new link's path
    // is checked.
    static const auto call = next<int (*)(const char*, const char*)>("symlink");
    JX_REFUSE_IF(note("symlink", AT_FDCWD, path), -1)
    return call(target, path);
}

// Calls only the window thread's guard sees. Weak: a test program that wraps one itself (renameat) keeps its own.
#define JX_GUARDED(result, name, signature, arguments, folder, path)                                                  \
    extern "C" __attribute__((weak)) result name signature noexcept                                                    \
    {                                                                                                                  \
        static const auto call = next<result(*) signature>(#name);                                                     \
        JX_REFUSE_IF(guarded(#name, folder, path), -1)                                                                 \
        return call arguments;                                                                                         \
    }
// These look-ups pass only the window-thread guard: they are neither hooked nor noted.
JX_GUARDED(int, stat, (const char* path, struct stat* info), (path, info), AT_FDCWD, path)
JX_GUARDED(int, stat64, (const char* path, struct stat64* info), (path, info), AT_FDCWD, path)
JX_GUARDED(int, lstat, (const char* path, struct stat* info), (path, info), AT_FDCWD, path)
JX_GUARDED(int, lstat64, (const char* path, struct stat64* info), (path, info), AT_FDCWD, path)
JX_GUARDED(int, fstatat, (int folder, const char* path, struct stat* info, int flags), (folder, path, info, flags),
           folder, path)
JX_GUARDED(int, fstatat64, (int folder, const char* path, struct stat64* info, int flags),
           (folder, path, info, flags), folder, path)
JX_GUARDED(int, statx, (int folder, const char* path, int flags, unsigned int mask, struct statx* info),
           (folder, path, flags, mask, info), folder, path)
JX_GUARDED(int, access, (const char* path, int mode), (path, mode), AT_FDCWD, path)
JX_GUARDED(int, faccessat, (int folder, const char* path, int mode, int flags), (folder, path, mode, flags), folder,
           path)
JX_GUARDED(int, statvfs, (const char* path, struct statvfs* info), (path, info), AT_FDCWD, path)
JX_GUARDED(int, statvfs64, (const char* path, struct statvfs64* info), (path, info), AT_FDCWD, path)
JX_GUARDED(int, statfs, (const char* path, struct statfs* info), (path, info), AT_FDCWD, path)
JX_GUARDED(int, statfs64, (const char* path, struct statfs64* info), (path, info), AT_FDCWD, path)

extern "C" __attribute__((weak)) int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    // Both names face the guard, source first. Only the guard checks them here; a test program's
    // strong renameat, such as the volume fixture's, adds the notes through
    // jxFileCallWatchNoteRename.
    static const auto call = next<int (*)(int, const char*, int, const char*)>("renameat");
    JX_REFUSE_IF(guarded("renameat", fromFolder, from), -1)
    JX_REFUSE_IF(guarded("renameat", toFolder, to), -1)
    return call(fromFolder, from, toFolder, to);
}

// The calls that let a descriptor go, passed on untouched. The opens above reach a sanitizer's wrapper from this
// file, so it takes every descriptor opened inside a library (Qt's QFile included) for the program's own, while the
// thread sanitizer ignores the close that the library makes itself: the number, given again to another thread,
// would still look open on the first one. Passed on from here, the close is seen as the open was.
extern "C" int close(int fd)
{
    static const auto call = next<int (*)(int)>("close");
    return call(fd);
}

extern "C" int fclose(FILE* stream)
{
    static const auto call = next<int (*)(FILE*)>("fclose");
    return call(stream);
}

extern "C" int closedir(DIR* folder)
{
    static const auto call = next<int (*)(DIR*)>("closedir");
    return call(folder);
}

// The test's own renameat, which turns a volume read-only part way, notes through this.
int jxFileCallWatchNoteRename(int fromFolder, const char* from, int toFolder, const char* to)
{
    // A refused source returns at once, before the destination is noted, as in rename.
    if (const int refusal = note("renameat", fromFolder, from))
        return refusal;
    return note("renameat", toFolder, to);
}

int jxFileCallWatchNote(const char* call, int folder, const char* name)
{
    // Runs the same guard, hook and note as the wrappers do.
    return note(call, folder, name);
}
