#ifndef TESTDOWNLOAD_H
#define TESTDOWNLOAD_H

#include <QByteArray>
#include <QMap>
#include <QString>

#include <sys/types.h>

class TestHttpServer;

// Stand-ins for the disk under a download's part file (for DorvPartDownload::setFlushCall and setWriteCall), and a
// look at the part files a download left.
namespace TestDownload {

// A disk that takes no write until the test lets it go (bounded, so that a failed test hangs nothing): each write is
// held until releaseHeldWrites. writeHeld tells whether a write waits there now.
ssize_t heldWrite(int fd, const void* data, size_t size);
bool writeHeld();
void releaseHeldWrites();
// A disk that is full: no write goes through.
ssize_t fullDiskWrite(int fd, const void* data, size_t size);

// A flush held until the test lets it go; bounded, so that a failed test hangs nothing.
int heldFlush(int fd);
bool heldFlushEntered();
void releaseHeldFlush();
// The first flush held as heldFlush holds it, every later one done at once: an earlier download's store overtaken.
int heldFirstFlush(int fd);
// The global pool's one worker held until the test lets it go (bounded), so that a store waits in its queue.
void holdPool();
void releasePool();

// For a test's cleanup: lets every held flush, write and the pool go; forget() once the workers ended.
void releaseAllHeldFlushes();
void forgetHeldFlushes();

// A disk that is full when the file is flushed.
int fullDiskFlush(int fd);
// A file system without locks.
int noLock(int fd);

// The part files in a folder, with their sizes.
QMap<QString, int> partFiles(const QString& folder);

// Bodies that break off: half of body, then the connection held until the server goes (the test resets it once the
// half is in the part file); or body sent over and over beyond its announced length, up to a bound far above what a
// client may take.
void serveHalfThenHold(TestHttpServer& server, const QByteArray& path, const QByteArray& body);
void serveOverflow(TestHttpServer& server, const QByteArray& path, const QByteArray& body);
// Whether the server's client stopped reading such a body: no more went out than was on its way when it did.
bool clientStoppedReading(const TestHttpServer& server);

} // namespace TestDownload

#endif
