// JXZipUtil's placing of what is read: the destination's folders entered without following a link, each entry's file
// written beside its name and renamed over it once good, and the blocks written while the next is inflated.

#include "compress/jxziputil_unpack_p.h"

#include "device/volume/jxdevicevolume.h"

#include <QDir>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {


// The message for an errno value, in the system's local encoding, for the logs and for
// PendingFile's errorString.
QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

namespace JXZipUnpack {

// The root is only remembered here: openFolder opens it, and creates it first when asked to
// create.
DestinationTree::DestinationTree(const QString& root) : m_root(QDir::cleanPath(root)) {}

DestinationTree::DestinationTree(int rootFd, const QString& root) : m_root(root)
{
    // The tree's own close-on-exec duplicate, closed by its destructor whatever the caller does
    // with its descriptor; a failed duplicate is reported by the first openFolder rather than
    // here.
    m_rootFd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    m_rootError = m_rootFd < 0 ? errno : 0;
}

DestinationTree::~DestinationTree()
{
    if (m_folderFd >= 0 && m_folderFd != m_rootFd)
        ::close(m_folderFd);
    if (m_rootFd >= 0)
        ::close(m_rootFd);
}

// Walks names from the root one openat at a time, closing each parent once its child is open (the
// root excepted), so only the root and the last folder stay held. For names a, b: the root opens
// a, a opens b, a is closed, and b is kept for a next call with the same names.
int DestinationTree::openFolder(const QStringList& names, bool create)
{
    if (m_folderFd >= 0 && m_folderNames == names)
        return m_folderFd;
    if (m_rootFd < 0) {
        if (m_rootError != 0) {
            JX_WARNING << "cannot open destination" << m_root << ":" << errnoText(m_rootError);
            return -1;
        }
        // mkpath may pass through a link on the way, but the open below refuses a root that is
        // itself a symbolic link.
        if (create)
            QDir().mkpath(m_root);
        m_rootFd = ::open(QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_rootFd < 0) {
            JX_WARNING << "cannot open destination" << m_root
                       << "(a symbolic link is not followed):" << errnoText(errno);
            return -1;
        }
    }
    if (m_folderFd >= 0 && m_folderFd != m_rootFd)
        ::close(m_folderFd);
    m_folderFd = -1;

    int folderFd = m_rootFd;
    for (const QString& name : names) {
        const QByteArray encodedName = QFile::encodeName(name);
        // An existing entry is accepted here; the openat below then refuses it unless it is a
        // folder and not a link.
        if (create && ::mkdirat(folderFd, encodedName.constData(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            closeBelowRoot(folderFd);
            JX_WARNING << "cannot create folder" << name << "in" << m_root << ":" << errnoText(error);
            return -1;
        }
        const int childFd =
            ::openat(folderFd, encodedName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved before closeBelowRoot, whose close may change errno.
        const int error = errno;
        closeBelowRoot(folderFd);
        if (childFd < 0) {
            JX_WARNING << "cannot enter folder" << name << "in" << m_root
                       << "(a symbolic link is not followed):" << errnoText(error);
            return -1;
        }
        folderFd = childFd;
    }
    m_folderFd = folderFd;
    m_folderNames = names;
    return m_folderFd;
}

void DestinationTree::closeBelowRoot(int fd)
{
    if (fd != m_rootFd)
        ::close(fd);
}

PendingFile::~PendingFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_name.isEmpty())
        ::unlinkat(m_folderFd, m_name.constData(), 0);
}

bool PendingFile::create(const QString& folderPath, const QSet<QString>& namedPaths)
{
    // Up to 16 random names. One matching an archive path by its FAT key is skipped, and with
    // O_EXCL an EEXIST means the name is taken, so the next is tried; after 16 the failure is
    // reported as EEXIST.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray name =
            ".jxunzip-" + QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0');
        if (namedPaths.contains(JXDeviceVolume::nameKey(folderPath + QLatin1String(name))))
            continue;
        // Readable too: a follower reads the entry while it is written.
        m_fd = ::openat(m_folderFd, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            m_name = name;
            return true;
        }
        if (errno != EEXIST)
            return fail(errno);
    }
    return fail(EEXIST);
}

bool PendingFile::write(const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        data += written;
        size -= written;
    }
    return true;
}

bool PendingFile::finish(qint64 msecs)
{
    if (msecs >= 0) {
        // Zip times start in 1980: the divisions need no rounding care.
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(msecs / 1000), long(msecs % 1000 * 1000000)}};
        // Access time left as it is. Only the time is lost when this
        // fails; the content is good.
        ::futimens(m_fd, times);
    }
    // Cleared before the close so the destructor never closes it again, even when this close
    // fails.
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        return fail(errno);
    return true;
}

bool PendingFile::commit(const QByteArray& finalName)
{
    // Within the one folder, replacing whatever the final name holds. Clearing the name keeps the
    // destructor from removing the committed file; on failure the temporary keeps its name and the
    // destructor removes it.
    if (::renameat(m_folderFd, m_name.constData(), m_folderFd, finalName.constData()) != 0)
        return fail(errno);
    m_name.clear();
    return true;
}

bool PendingFile::fail(int error)
{
    m_error = errnoText(error);
    return false;
}

BlockWriter::~BlockWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A block already handed over is still written before the thread ends, since run returns
        // only when m_output is null.
        m_quit = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool BlockWriter::write(PendingFile& output, QByteArray& block, qint64 count, bool last)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waits until the thread has let go of the previous block, so m_spare and m_output are free.
    m_changed.wait(lock, [this] { return !m_output; });
    if (m_failed)
        return false;
    if (last) {
        lock.unlock();
        // After the wait nothing is in flight, so the last block goes straight to the file on this
        // thread, without the lock.
        return output.write(block.constData(), count);
    }
    if (!m_thread.joinable()) {
        m_spare = QByteArray(int(m_blockSize), Qt::Uninitialized);
        m_thread = std::thread([this] { run(); });
    }
    // The caller's filled block becomes the thread's, and the caller gets the other buffer to fill
    // next.
    block.swap(m_spare);
    m_output = &output;
    m_count = count;
    lock.unlock();
    m_changed.notify_all();
    return true;
}

bool BlockWriter::settle()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_output; });
    const bool written = !m_failed;
    // Cleared so that a failed write of one entry does not refuse the next.
    m_failed = false;
    return written;
}

void BlockWriter::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quit || m_output; });
        if (!m_output)
            return;
        // The block and the output are this thread's until it lets go of them below.
        lock.unlock();
        const bool written = m_output->write(m_spare.constData(), m_count);
        lock.lock();
        m_failed = !written;
        m_output = nullptr;
        m_changed.notify_all();
    }
}

} // namespace JXZipUnpack
