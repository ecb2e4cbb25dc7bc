#ifndef PARTDOWNLOAD_H
#define PARTDOWNLOAD_H

#include <QCryptographicHash>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include <sys/types.h>

class QFile;
class QNetworkReply;
class QObject;
class QSaveFile;

// A file on its way into a cache folder, shared by the updater's two HTTP clients so that neither makes the window
// wait for it. On the main thread each piece of the reply's body goes into an MD5 as it arrives and on to a writer
// thread, which writes the pieces in order to a part file beside the target; the main thread reads the reply only as
// the writer has room, so that a slow disk holds the network back, not the window. At the end a worker waits for the
// last piece, flushes the part file and runs the subclass's store, which puts it in place by a rename; the result
// reaches the client on the main thread. The part file goes, unless it became the target, when the download or its
// store ends (before the client hears of it), or else with the last holder. A part file is locked while its download
// lives: the next store removes those of downloads that ended with their process.
class DorvPartDownload : public std::enable_shared_from_this<DorvPartDownload>
{
public:
    // Every write to a part file goes through here, on its writer thread (null: the system's write); a test stands
    // in for a slow or full disk. Answers as write does.
    using WriteCall = ssize_t (*)(int fd, const void* data, size_t size);
    static void setWriteCall(WriteCall call);
    // Every flush of a part file goes through here, on its worker thread. A test stands in for a slow or failing disk
    // with setFlushCall (null: the system's fdatasync); a call returns 0 or -1 with errno set.
    using FlushCall = int (*)(int fd);
    static void setFlushCall(FlushCall call);
    // Called on the worker right after a part file became its target, before the marker comes back (null: none); a
    // test holds the store there with a held flush.
    static void setRenamedCall(FlushCall call);
    // Called on the worker once a store marked its target as being replaced, before it changes a file (null: none).
    static void setReplacingCall(FlushCall call);
    // Every lock of a part file, taken or tried, goes through here (null: the system's flock, exclusive, never
    // waited for); a test stands in for a file system without locks.
    static void setLockCall(FlushCall call);

    // markerName: the file beside the target that tells it whole (and fresh); it goes while the target is replaced.
    DorvPartDownload(const QString& folder, const QString& targetName, const QString& markerName);
    virtual ~DorvPartDownload();
    DorvPartDownload(const DorvPartDownload&) = delete;
    DorvPartDownload& operator=(const DorvPartDownload&) = delete;

    const QString& folder() const { return m_folder; }
    QString targetPath() const;

    // Main thread. Takes the body of a 200 reply to the part file as it arrives, the network layer waiting for it
    // rather than holding the file in memory; a reply that fails here is aborted at once.
    static void watch(const std::shared_ptr<DorvPartDownload>& download, QNetworkReply* reply, QObject* context);
    // Main thread, when the reply finished: whether it brought the whole body it announced, and some (logged).
    [[nodiscard]] bool finish(QNetworkReply* reply);
    QByteArray md5Hex() const { return m_md5.result().toHex(); }

    // Main thread: the store goes to a worker and onStored hears of it on the main thread, unless abandoned first.
    // Of two stores of one target, the one started last leaves its files once it stored them whole: the other,
    // should it come after, stores nothing and reports success, as if its files had been replaced at once.
    static void startStore(const std::shared_ptr<DorvPartDownload>& download, std::function<void(bool)> onStored);
    // Main thread: the file is not to replace the target any more, and no one hears of its store.
    void abandon();
    // Done with the part file: closed, and gone unless it became the target.
    void discardPart();

    // Main thread: forgets the target of a folder, the marker first, so that it is fetched again. A store replacing
    // that target at the moment is not waited for: it removes them itself should it fail before its rename, its new
    // files standing otherwise. False when either remains.
    [[nodiscard]] static bool discardTarget(const QString& folder, const QString& targetName,
                                            const QString& markerName);

protected:
    // Worker, under the lock that keeps two stores apart: puts the flushed part file and whatever goes with it in
    // place, through commitPart. Every new file goes to a temporary name first, so that a failure up to the renames
    // leaves the old files whole.
    [[nodiscard]] virtual bool storeFiles() = 0;
    // Worker: the flushed part file, to read it back.
    [[nodiscard]] bool openPart(QFile& part) const;
    // Every file that goes with the target opens here, to a temporary name beside its own: a link planted at its name
    // is removed as such, never written through. Its error text is the file's.
    [[nodiscard]] static bool openCompanion(QSaveFile& file);
    // Whether the target may be replaced: not a folder, writable (logged when not).
    [[nodiscard]] bool canReplaceTarget() const;
    // The flushed part file, with the permissions of the target it replaces, becomes the target. The marker goes
    // first, to be written again once everything is in place: a failure between the renames leaves files fetched
    // again.
    [[nodiscard]] bool commitPart();

private:
    struct Writer;

    // Main thread: what the reply holds, as far as the writer has room (whole: all of it, at the reply's end).
    [[nodiscard]] bool takeBody(QNetworkReply* reply, bool whole);
    // Main thread: takes what the reply holds now; a reply that fails here is aborted.
    void readBody();
    void queueChunk(const QByteArray& chunk);
    // Worker: waits for the writer to write every piece, or to be stopped; false when one was not written (logged) or
    // it was stopped.
    [[nodiscard]] bool waitWritten() const;
    [[nodiscard]] bool createPart();
    [[nodiscard]] bool flushPart();
    [[nodiscard]] bool store();
    [[nodiscard]] bool storeReplacing();
    [[nodiscard]] bool keepTargetMode();
    [[nodiscard]] bool markerStands() const;
    // Under the commit lock: whether a download that ended later put its files in place whole already.
    [[nodiscard]] bool isOvertaken() const;

    const QString m_folder;
    const QString m_targetName;
    const QString m_markerName;
    QString m_partPath;
    int m_fd = -1;
    // Made with the part file on the main thread and kept as long as the download: shared with its running task.
    std::shared_ptr<Writer> m_writer;
    // Main thread: the reply the body arrives through, until it finished.
    QPointer<QNetworkReply> m_reply;
    QCryptographicHash m_md5{QCryptographicHash::Md5};
    qint64 m_received = 0;
    // Main thread: a write failed, or the reply sent more than it announced.
    bool m_failed = false;
    // Main thread only: who hears of the store's end; empty once abandoned.
    std::function<void(bool)> m_onStored;
    // Set on the main thread, read by the worker.
    std::atomic<bool> m_abandoned{false};
    // Worker: the part file was flushed off the window thread; only then may it become the target.
    bool m_flushed = false;
    // Worker: the part file took the permissions of the target it replaces.
    bool m_modeKept = false;
    bool m_committed = false;
    // Set on the main thread as the store starts: the order in which the downloads ended.
    quint64 m_storeNumber = 0;
};

#endif
