// The writes of JXDeviceVolume: every file reaches the volume as a copy beside its place, flushed and read back
// equal to its source, then renamed into place.
#include "device/volume/jxdevicevolume.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device/volume/jxdevicevolume_p.h"
#include "device/volume/jxquoted.h"
#include "jxclock.h"
#include "jxlog.h"

using namespace JXVolumeIo;

namespace {

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

// Creates the hidden copy beside where, empty and open for writing; written receives what it is, so that a cleanup
// later takes away this file and no other.
bool JXDeviceVolume::createBeside(const Place& where, Fd& output, struct stat& written) const
{
    if (!mayTakeName(where))
        return false;
    const int folder = where.folder();
    const QByteArray part = partNameOf(where.name);
    const QString partPath = partPathOf(where.path);
    // Always a new file of this copy's own: what stands at the name (an earlier attempt's leftover, a link, a pipe,
    // or another writer's copy it still holds open and may yet place) never receives these bytes, and this copy never
    // receives its writes.
    static_cast<void>(unlinkAt(folder, part.constData(), 0)); // nothing there is what is wanted
    output.reset(retryOpenAt(folder, part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0644));
    if (!output.isOpen() || ::fstat(output.get(), &written) != 0) {
        JX_CRITICAL << "failed to write" << quoted(where.path) << ": cannot create" << quoted(partPath) << ":"
                    << errorText(errno);
        output.reset(-1);
        return false;
    }
    return true;
}

// What of a copy being written has reached the device, and how much of that read back equal to its source (-1 once
// a stretch did not: the whole copy is read back after the last flush).
struct JXDeviceVolume::Stretches
{
    struct stat written = {};
    qint64 flushed = 0;
    qint64 checked = 0;
    // Where the next stretch ends.
    qint64 next = kReadAhead;
};

// Streams size bytes from read into the open copy and gives it the modification time, if any.
bool JXDeviceVolume::fillBeside(const Place& where, int output, qint64 size, const SourceReader& read,
                                const struct timespec* modified, Stretches* stretches) const
{
    std::vector<char> buffer(size_t(qMin(kBlockSize, qMax<qint64>(size, 1))));
    for (qint64 offset = 0; offset < size;) {
        const qint64 count = read(buffer.data(), qMin(qint64(buffer.size()), size - offset), offset);
        if (count <= 0) {
            JX_CRITICAL << "failed to write" << quoted(where.path) << ": its source stopped at byte" << offset << "of"
                        << size << (count < 0 ? errorText(errno) : QString());
            return false;
        }
        if (!writeAll(output, buffer.data(), count)) {
            JX_CRITICAL << "failed to write" << quoted(where.path) << "at byte" << offset << ":" << errorText(errno);
            return false;
        }
        offset += count;
        reportProgress(count);
        if (offset % kReadAhead != 0 || offset == size)
            continue;
        if (!stretches || offset < stretches->next) {
            // The device starts on the image as it comes rather than on all of it at the flush, kReadAhead bytes at
            // a time: a request per block costs more than it overlaps.
            ::sync_file_range(output, offset - kReadAhead, kReadAhead, SYNC_FILE_RANGE_WRITE);
            continue;
        }
        // A flush waits for the device as long as it writes; a stretch at a time, the source goes on arriving
        // meanwhile, and the stretch is read back while the device still has it in mind. But a flush may also cost
        // the device a while of its own whatever it holds (seconds on a slow stick): after a flush that took
        // kSlowFlushMs or more, the next stretch is kStretchGrowth - 1 times all before it, so that an image takes a
        // handful of such flushes, not one per kReadAhead bytes.
        const qint64 flushStart = JXClock::nowMs();
        if (flush(output) != 0) {
            JX_CRITICAL << "failed to write" << quoted(where.path) << ": flushing it:" << errorText(errno);
            return false;
        }
        const bool slowFlush = JXClock::nowMs() - flushStart >= kSlowFlushMs;
        reportProgress(offset - stretches->flushed);
        const qint64 from = stretches->flushed;
        stretches->flushed = offset;
        if (!slowFlush)
            stretches->next = offset + kReadAhead;
        else
            stretches->next = offset > std::numeric_limits<qint64>::max() / kStretchGrowth
                                  ? std::numeric_limits<qint64>::max()
                                  : offset * kStretchGrowth;
        if (stretches->checked != from)
            continue;
        const ReadBack outcome = readBack(where, stretches->written, size, read, false, from, offset);
        if (outcome == ReadBack::Failed)
            return false;
        stretches->checked = outcome == ReadBack::Match ? offset : -1;
    }
    if (modified) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, *modified};
        if (::futimens(output, times) != 0)
            JX_WARNING << "keeping the time of" << quoted(where.path) << "failed:" << errorText(errno);
    }
    return true;
}

// Streams size bytes from read into a new file beside where, flushes it with its folder entry and reads it back until
// it equals the source, within the read-back limit. A failure that waiting cannot mend (the source, a write, the
// flush, a vanished volume) ends it at once, and the file it created goes again.
bool JXDeviceVolume::writeBesideFrom(const Place& where, qint64 size, const SourceReader& read,
                                     const struct timespec* modified, bool byStretch)
{
    const int folder = where.folder();
    // An earlier copy of this path goes too, in the folder it was written in: that folder may no longer be this one.
    const auto earlier = m_readBackCopies.constFind(nameKey(where.path));
    if (earlier != m_readBackCopies.constEnd()) {
        const ReadBackCopy copy = *earlier;
        m_readBackCopies.erase(earlier);
        removeWritten(copy.folder->get(), partNameOf(copy.name), copy.state, partPathOf(copy.path));
    }
    Fd output;
    struct stat written = {};
    if (!createBeside(where, output, written))
        return false;
    // Open until the copy is placed or given up, whoever takes its name meanwhile: a file that another writer makes
    // there can then never have its inode number, and be taken for it, placed or removed as this copy.
    struct stat heldInfo = {};
    auto held = std::make_shared<Fd>(
        retryOpenAt(folder, partNameOf(where.name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!held->isOpen() || ::fstat(held->get(), &heldInfo) != 0 || heldInfo.st_dev != written.st_dev ||
        heldInfo.st_ino != written.st_ino) {
        JX_CRITICAL << "failed to write" << quoted(where.path) << ": cannot hold its copy open:" << errorText(errno);
        removeWritten(folder, partNameOf(where.name), written, partPathOf(where.path));
        return false;
    }
    bool result = false;
    const auto removeUnfinished = qScopeGuard([&] {
        if (!result)
            removeWritten(folder, partNameOf(where.name), written, partPathOf(where.path));
    });
    Stretches stretches;
    stretches.written = written;
    if (!fillBeside(where, output.get(), size, read, modified, byStretch ? &stretches : nullptr))
        return false;
    // "Done" lets the user pull the cable: the bytes must be on the device, not in this computer's cache.
    if (flush(output.get()) != 0 || !output.close() || !syncFolder(folder)) {
        JX_CRITICAL << "failed to write" << quoted(where.path) << ": flushing it:" << errorText(errno);
        return false;
    }
    reportProgress(size - stretches.flushed);

    // The stretches that read back equal as they were written need no second look; a retry reads all.
    struct stat checked = {};
    qint64 from = qMax<qint64>(0, stretches.checked);
    const qint64 start = JXClock::nowMs();
    for (;;) {
        if (!readBackInTime(where, start) || !stillPresent(where))
            return false;
        const ReadBack outcome = readBack(where, written, size, read, false, from, -1, &checked);
        from = 0;
        if (outcome == ReadBack::Match)
            break;
        if (outcome == ReadBack::Failed || !stillPresent(where))
            return false;
        JX_DEBUG << "wait for completion of" << where.path;
        JXClock::sleepMs(m_readBackRetryMs);
    }
    if (!unchangedSinceReadBack(where, checked))
        return false;
    m_readBackCopies.insert(nameKey(where.path), ReadBackCopy{checked, held, where.held, where.name, where.path});
    result = true;
    return true;
}

bool JXDeviceVolume::readBackInTime(const Place& where, qint64 start) const
{
    if (JXClock::nowMs() - start < m_readBackLimitMs)
        return true;
    JX_CRITICAL << "failed to write" << quoted(where.path) << ": it did not read back whole within"
                << m_readBackLimitMs << "ms";
    return false;
}

bool JXDeviceVolume::stillPresent(const Place& where) const
{
    if (isPresent())
        return true;
    JX_CRITICAL << "failed to write" << quoted(where.path) << ": the volume" << quoted(m_root) << "is gone";
    return false;
}

// One read-back try of the file beside where against its source, block by block.
JXDeviceVolume::ReadBack JXDeviceVolume::readBack(const Place& where, const struct stat& written, qint64 size,
                                                  const SourceReader& read, bool dropped, qint64 from, qint64 end,
                                                  struct stat* state) const
{
    const bool stretch = end >= 0;
    if (!stretch)
        end = size;
    const QByteArray part = partNameOf(where.name);
    Fd copy(retryOpenAt(where.folder(), part.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    struct stat info = {};
    if (!copy.isOpen() || ::fstat(copy.get(), &info) != 0) {
        JX_WARNING << "cannot read back" << quoted(where.path) << ":" << errorText(errno);
        return ReadBack::Differs;
    }
    if (info.st_dev != written.st_dev || info.st_ino != written.st_ino) {
        JX_CRITICAL << "failed to write" << quoted(where.path) << ": its copy was replaced";
        return ReadBack::Failed;
    }
    // The cached pages are what was written, not what the device holds: drop them so the reads reach the device.
    if (!dropped)
        ::posix_fadvise(copy.get(), from, stretch ? end - from : 0, POSIX_FADV_DONTNEED);
    if (stretch ? qint64(info.st_size) < end : qint64(info.st_size) != size)
        return ReadBack::Differs;

    const size_t block = size_t(qMin(kBlockSize, qMax<qint64>(end - from, 1)));
    std::vector<char> expected(block);
    std::vector<char> actual(block);
    // The device is asked for the next stretch while this one is compared: one block at a time, each read waits
    // for the device on its own, which takes several times as long on a large image.
    qint64 askedUpTo = from;
    for (qint64 offset = from; offset < end;) {
        if (offset >= askedUpTo - kReadAhead / 2 && askedUpTo < end) {
            ::posix_fadvise(copy.get(), askedUpTo, qMin(kReadAhead, end - askedUpTo), POSIX_FADV_WILLNEED);
            askedUpTo += kReadAhead;
        }
        const qint64 wanted = qMin(qint64(block), end - offset);
        if (read(expected.data(), wanted, offset) != wanted) {
            JX_CRITICAL << "failed to write" << quoted(where.path) << ": the source changed or cannot be read at byte"
                        << offset;
            return ReadBack::Failed;
        }
        const qint64 got = readAt(copy.get(), actual.data(), wanted, offset);
        if (got != wanted || std::memcmp(expected.data(), actual.data(), size_t(wanted)) != 0) {
            JX_WARNING << "the copy of" << quoted(where.path) << "differs from its source in the block at byte"
                       << offset;
            return ReadBack::Differs;
        }
        offset += wanted;
        reportProgress(wanted);
    }
    if (state)
        *state = info;
    return ReadBack::Match;
}

bool JXDeviceVolume::moveIntoPlaceAt(const Place& where)
{
    const int folder = where.folder();
    const QByteArray part = partNameOf(where.name);
    // A copy placed a while after it read back (as the images of a package still being unpacked are) must still be
    // the one read back.
    const auto readBack = m_readBackCopies.find(nameKey(where.path));
    if (readBack != m_readBackCopies.end()) {
        // Still held until its name is given up below.
        const ReadBackCopy then = *readBack;
        m_readBackCopies.erase(readBack);
        if (!unchangedSinceReadBack(where, then.state)) {
            // Still the file read back, written over: ours, and nothing places it any more.
            removeWritten(folder, part, then.state, partPathOf(where.path));
            return false;
        }
    }
    // Over the old file in one step: it stays whole until the new one has its name.
    if (renameAt(folder, part.constData(), folder, where.name.constData()) != 0) {
        JX_CRITICAL << "failed to write" << quoted(where.path) << ": cannot move it into place:" << errorText(errno);
        static_cast<void>(unlinkAt(folder, part.constData(), 0)); // the failure is reported below
        static_cast<void>(syncFolder(folder)); // the write has failed already; this only tidies the part file away
        return false;
    }
    if (!syncFolder(folder)) {
        JX_CRITICAL << "failed to write" << quoted(where.path) << ": flushing its folder:" << errorText(errno);
        return false;
    }
    return true;
}

bool JXDeviceVolume::unchangedSinceReadBack(const Place& where, const struct stat& then)
{
    struct stat now = {};
    if (statAt(where.folder(), partNameOf(where.name).constData(), now) != 0 ||
        now.st_dev != then.st_dev || now.st_ino != then.st_ino || now.st_size != then.st_size ||
        !sameTime(now.st_mtim, then.st_mtim) || !sameTime(now.st_ctim, then.st_ctim)) {
        JX_CRITICAL << "failed to write" << quoted(where.path) << ": its copy changed after it was read back";
        return false;
    }
    return true;
}

bool JXDeviceVolume::copyBesideAt(const Place& where, const QString& source, bool keepTime)
{
    struct stat info = {};
    Fd input(openSource(where, source, info));
    return input.isOpen() &&
           writeBesideFrom(where, qint64(info.st_size), readerOf(input.get()), keepTime ? &info.st_mtim : nullptr);
}

// The computer's file that a copy is made from, open; -1, logged, when it cannot be read or is no regular file.
int JXDeviceVolume::openSource(const Place& where, const QString& source, struct stat& info)
{
    const int fd = openRegularIn(AT_FDCWD, QFile::encodeName(source), info);
    if (fd < 0)
        JX_CRITICAL << "failed to write" << quoted(where.path) << ": cannot read" << quoted(source) << ":"
                    << (errno == EINVAL ? QStringLiteral("no regular file") : errorText(errno));
    return fd;
}

bool JXDeviceVolume::writeBeside(const QString& path, const QByteArray& bytes)
{
    if (!mayChange("writeBeside", path))
        return false;
    Place where;
    if (!place(path, where))
        return false;
    const SourceReader read = [&bytes](char* buffer, qint64 count, qint64 offset) {
        const qint64 available = qMax<qint64>(0, qMin<qint64>(count, bytes.size() - offset));
        std::memcpy(buffer, bytes.constData() + offset, size_t(available));
        return available;
    };
    return writeBesideFrom(where, bytes.size(), read, nullptr);
}

bool JXDeviceVolume::copyBeside(const QString& source, const QString& path, bool keepTime)
{
    if (!mayChange("copyBeside", path))
        return false;
    Place where;
    return place(path, where) && copyBesideAt(where, source, keepTime);
}

bool JXDeviceVolume::copyBesideArriving(const SourceReader& read, qint64 size, const QString& path)
{
    if (!mayChange("copyBesideArriving", path))
        return false;
    Place where;
    return place(path, where) && writeBesideFrom(where, size, read, nullptr, true);
}

bool JXDeviceVolume::readBackPlace(const QString& path, Place& where) const
{
    QStringList parts;
    if (!names(path, parts) || parts.isEmpty())
        return false;
    const auto copy = m_readBackCopies.constFind(nameKey(pathOf(parts)));
    if (copy == m_readBackCopies.constEnd())
        return false;
    where.held = copy->folder;
    where.name = copy->name;
    where.path = copy->path;
    return true;
}

bool JXDeviceVolume::moveIntoPlace(const QString& path)
{
    if (!mayChange("moveIntoPlace", path))
        return false;
    Place where;
    if (readBackPlace(path, where))
        return moveIntoPlaceAt(where);
    // Whatever else is at the copy's name (a write cut off, another writer's copy) never replaces the device's file.
    JX_CRITICAL << "failed to write" << quoted(path) << ": no copy of it read back";
    errno = ENOENT;
    return false;
}

void JXDeviceVolume::discardBeside(const QString& path)
{
    Place where;
    if (readBackPlace(path, where)) {
        // Only the copy read back: another writer may have taken its name since.
        const ReadBackCopy copy = m_readBackCopies.take(nameKey(where.path));
        removeWritten(where.folder(), partNameOf(where.name), copy.state, partPathOf(where.path));
        return;
    }
    // A copy cut off by a pull has no record: whatever is at its name goes.
    if (!place(path, where, false, true))
        return;
    const QByteArray part = partNameOf(where.name);
    struct stat info = {};
    if (statAt(where.folder(), part.constData(), info) == 0 && !S_ISDIR(info.st_mode) &&
        unlinkAt(where.folder(), part.constData(), 0) == 0)
        static_cast<void>(syncFolder(where.folder())); // clean-up of a discarded part file; nothing is lost unflushed
}

bool JXDeviceVolume::mayTakeName(const Place& where) const
{
    if (isCopyName(QFile::decodeName(where.name))) {
        JX_CRITICAL << "refusing" << quoted(where.path) << ": it is the name another file's copy is written under";
        errno = EPERM;
        return false;
    }
    if (m_announcing || !isAnnouncement(QFile::decodeName(where.name)))
        return true;
    JX_CRITICAL << "refusing" << quoted(where.path) << ": it tells the device to act, and only an announcement"
                << "written after all it announces takes that name";
    errno = EPERM;
    return false;
}

bool JXDeviceVolume::announce(const QString& path, const QByteArray& bytes)
{
    if (!mayChange("announce", path))
        return false;
    // What the device is told to act on reaches it before the telling.
    if (!syncAll()) {
        JX_CRITICAL << "not announced:" << quoted(path) << "would come before what it announces is on the device";
        return false;
    }
    m_announcing = true;
    const bool written = writeFile(path, bytes);
    m_announcing = false;
    return written;
}

bool JXDeviceVolume::writeFile(const QString& path, const QByteArray& bytes)
{
    return writeBeside(path, bytes) && moveIntoPlace(path);
}

bool JXDeviceVolume::copyFileIn(const QString& source, const QString& path, bool keepTime)
{
    if (!mayChange("copyFileIn", path))
        return false;
    Place where;
    return place(path, where) && copyBesideAt(where, source, keepTime) && moveIntoPlaceAt(where);
}
