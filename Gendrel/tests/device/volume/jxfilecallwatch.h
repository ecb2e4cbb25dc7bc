#ifndef JXFILECALLWATCH_H
#define JXFILECALLWATCH_H

#include <QAtomicInt>
#include <QString>
#include <QStringList>

#include <functional>

// Watches the file-system calls of the whole test program that name a file by path (open, openat, fopen, opendir,
// unlink, rename, mkdir, rmdir, truncate, link, symlink, chmod, utimensat, mkfifo and their variants): a path that is
// absolute, or relative to the current folder, is noted when it lies below the watched root (the root itself is where
// every access starts). A name taken inside a
// folder descriptor ("/proc/self/fd/N/name", or openat on a descriptor) is not a path of the root and is not noted.
namespace JXFileCallWatch {

// Starts noting, on every thread, calls by path below root (made absolute and clean).
void start(const QString& root);
// Stops noting; the calls noted since start, "call path" each.
QStringList stop();
// Called on the calling thread before each watched call while set, with the call's name, the folder descriptor it
// names the file in (AT_FDCWD for a path) and the name as given; calls the hook makes itself are neither hooked nor
// noted. A nonzero answer fails the call with that error number instead. An empty hook unsets it.
using Hook = std::function<int(const char* call, int folder, const char* name)>;
void setHook(const Hook& hook);

// A hook that makes change once, at the first reading of path (a call that changes nothing) on a thread other than
// the calling one: a worker's, such as the one an unmount is handed to. made is 3 while change runs, then 1 where it
// succeeded, 2 where it failed; it stays 0 until then. Unset by setHook({}).
void changeAtWorkersReading(const QString& path, const std::function<bool()>& change, QAtomicInt& made);

// Within a hook: whether the hooked call changes what it names (a removal, a rename, a new folder or link, an open that
// writes or creates, a change of mode, time or size), and the path it names, clean (a name in a folder held open taken
// below that folder's path; empty when that cannot be told).
bool hookedCallChanges(const char* call);
QString hookedPath(int folder, const char* name);

// From now on, with or without start: a call that names something below a folder mounted in a simulated system (the
// folder itself, where every access starts, aside), made on the window thread (JXDeviceVolume::setWindowThread), is
// refused (EDEADLK) and logged, and stops the program where JX_WINDOW_THREAD_FATAL is set. The library's gate refuses
// every request of the window thread before it reaches the system, so a call seen here went past the gate. Besides
// the calls above, the look-ups by name (stat and its variants, access, statvfs, statfs) and renameat are seen.
void guardWindowThread();
// The calls the guard refused since the last time asked, "call path" each.
QStringList takeRefusedOnWindowThread();

} // namespace JXFileCallWatch

// For a test program that wraps renameat itself: notes its call as the watch would, and answers the hook's error
// number (0 to go on).
int jxFileCallWatchNoteRename(int fromFolder, const char* from, int toFolder, const char* to);
// The same for any other call a test program wraps itself (a look-up by name, fstatat).
int jxFileCallWatchNote(const char* call, int folder, const char* name);

#endif
