#ifndef TESTDOWNLOAD_H
#define TESTDOWNLOAD_H

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class QNetworkAccessManager;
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

// A disk that answers writes as a real one may (for DorvPartDownload::setWriteCall(&diskWrite) and
// setFlushCall(&diskFlush), once setDisk told it how).
struct Disk
{
    // The most a write takes (0: all it is given): the writer asks again for the rest.
    size_t takes = 0;
    // Every other write is interrupted by a signal before it takes anything.
    bool interrupts = false;
    // Its first write is held until releaseHeldWrites, so that the reply ends while nothing is on it yet.
    bool holdsFirst = false;
    // Once this many bytes are on it (-1: never) every write fails: -1 with errno failure, or 0, taking nothing, where
    // failure is 0. Its first failure is held until releaseHeldWrites, so that the window's thread meanwhile fills the
    // writer's queue and waits for room.
    qint64 failsAfter = -1;
    int failure = 0;
};
void setDisk(const Disk& disk);
ssize_t diskWrite(int fd, const void* data, size_t size);
// fdatasync, noting what the disk holds at the first flush.
int diskFlush(int fd);
// The bytes on the disk at its first flush, or -1.
qint64 diskBytesAtFlush();
// The writes the disk failed. A writer that keeps asking after a failure is failed with EIO after a bound, so that a
// failed test hangs nothing.
int diskFailures();
// The disk's rows of a client's test, in the columns "disk" (Disk), "large" (a body of kLargeBody bytes, more than the
// writer's queue holds) and "error" (the system's text of the one failure told; empty where the download is stored
// whole).
void addDiskRows();
const int kLargeBody = 2 << 20;
// The client's replies still running.
int runningReplies(const QObject* client);
// Serves body for a row of addDiskRows: whole, or where the disk fails, its start, more than the disk and the writer's
// queue take, the connection then held open; returns the bytes sent. A body whose every 64 bytes are its own (seeded
// bytes) lets KeepAllSent tell how much of it arrived.
QByteArray serveForDisk(TestHttpServer& server, const QByteArray& path, const QByteArray& body, const Disk& disk);
// Lets every reply of a network manager keep all that serveForDisk sent (the client bounds it below that), so that a
// test can tell when all of it arrived. Made right after the client sent its first request: a reply made as an earlier
// one finished is widened at once, before any of its body came.
class KeepAllSent : public QObject
{
public:
    KeepAllSent(QNetworkAccessManager* network, const QByteArray& sent);
    // Whether a reply got all that was sent, the window's thread having taken its start and left the rest unread: it
    // waits for the writer's room, and no other news comes.
    bool windowWaitsForRoom() const;

private:
    void widenReplies();

    QNetworkAccessManager* const m_network;
    const QByteArray m_sent;
};

// The messages telling that a part file was not written, counted while an object of this class lives and printed
// nowhere; every other message goes on as before. One at a time.
class PartWriteFailures
{
public:
    PartWriteFailures();
    ~PartWriteFailures();
    PartWriteFailures(const PartWriteFailures&) = delete;
    PartWriteFailures& operator=(const PartWriteFailures&) = delete;
    QStringList messages() const;
};

// Lets a disk row's held moments pass while client downloads the body sent: a held first write once the reply has
// ended, a held failure once the window's thread waits for room with all that was sent arrived. A wait that times out
// fails the test (QTest::currentTestFailed).
void playDisk(const Disk& disk, const QObject& client, const QByteArray& sent);
// A failing disk row's end, whatever the client: the disk was asked no more after its failure, which was told once.
void expectOneFailureTold(const PartWriteFailures& logged, const QString& error);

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

Q_DECLARE_METATYPE(TestDownload::Disk)

#endif
