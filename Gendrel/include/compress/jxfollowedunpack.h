#ifndef JXFOLLOWEDUNPACK_H
#define JXFOLLOWEDUNPACK_H

#include <QString>
#include <QStringList>

#include <memory>

// An archive unpacked into a folder on a thread of its own, each file readable while it is written, so that a copy
// of it can go on while the rest is inflated. The unpack is the one of JXZipUtil: every entry checked before the
// first byte is written, each file renamed into place only once its size and checksum proved good.
//
// The entries named first are unpacked first; then the unpack waits until it is told the order of the rest (the
// entries named there, then the others as the archive lists them), or stopped. The object stops the unpack and waits
// for its thread when it goes; no other thread may still be in one of its calls then. Paths are the archive's,
// relative to the folder.
class JXFollowedUnpack
{
public:
    JXFollowedUnpack(const QString& zipPath, const QString& folder, const QStringList& first, qint64 sizeLimit = -1);
    ~JXFollowedUnpack();
    JXFollowedUnpack(const JXFollowedUnpack&) = delete;
    JXFollowedUnpack& operator=(const JXFollowedUnpack&) = delete;

    // Waits until the entries named first are unpacked and the unpack waits for the rest, or it ended; false when it
    // failed.
    [[nodiscard]] bool waitForFirst();
    // The size the archive declares for the file at path; -1 when it holds no such file or was refused.
    qint64 declaredSize(const QString& path) const;
    void unpackRest(const QStringList& order);
    // Up to count bytes of the file at path from offset, waiting for them to be written: fewer only at the end of
    // the file. A file not named first waits until the rest is let go on (unpackRest, wait) or stopped. The bytes that
    // end the file come only once it proved good. -1, logged, when the file failed, the unpack stopped before it, or it
    // cannot be read.
    [[nodiscard]] qint64 read(const QString& path, char* buffer, qint64 count, qint64 offset);
    // Waits for the whole unpack, letting it go on in the archive's order if no order was told; true when every file
    // is in place.
    [[nodiscard]] bool wait();
    // Ends the unpack at the next block; what it did not finish is taken away.
    void stop();

private:
    class State;
    std::unique_ptr<State> m_state;
};

#endif
