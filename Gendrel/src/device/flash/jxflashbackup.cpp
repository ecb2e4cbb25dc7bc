#include "device/flash/jxflashbackup.h"

#include <QAtomicInteger>
#include <QAtomicPointer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QThread>
#include <QVector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "jxenv.h"
#include "jxlog.h"

namespace {

const int kComparePiece = 64 * 1024;
// How many numbers a new backup tries when others take theirs at the same time.
const int kNameTries = 1000;
const int kNumberWidth = 6;
// The highest number a backup takes: the listing reads 18 digits at most, so a backup numbered past it would be
// written and never listed, kept or restored.
const qint64 kHighestNumber = 999999999999999999;
const int kDeviceTagLength = 64;

struct TimedBackup
{
    bool earlier = false; // named by an earlier version after its time, before every numbered one
    QString stamp;        // such a name's time
    int sequence = 1;     // and the n-th backup within its second
    qint64 number = 0;    // the order of creation of the others
    QString device;       // their device; empty for the earlier ones
    QString path;
};

QString deviceTag(const QString& uuid)
{
    auto padding = [](QChar c) { return c.isNull() || c.isSpace(); };
    int first = 0;
    int last = uuid.size();
    while (first < last && padding(uuid.at(first)))
        ++first;
    while (last > first && padding(uuid.at(last - 1)))
        --last;
    const QString text = uuid.mid(first, last - first);
    if (text.isEmpty())
        return QStringLiteral("unknown");
    static const QRegularExpression safe(QStringLiteral("\\A[A-Za-z0-9_-]{1,%1}\\z").arg(kDeviceTagLength));
    if (safe.match(text).hasMatch())
        return text;
    // A UUID of raw bytes, or one with characters a file name must not hold: told apart by its bytes all the same.
    return QString::fromLatin1(text.toUtf8().toHex().left(kDeviceTagLength));
}

QString backupName(const QString& stem, qint64 number, const QString& device)
{
    return stem + QLatin1Char('-') + QString::number(number).rightJustified(kNumberWidth, QLatin1Char('0')) +
           QLatin1Char('-') + device + QStringLiteral(".dat");
}

QVector<TimedBackup> listTimedBackups(const QString& stem)
{
    // What follows the stem in a backup's name; compiled once, for every stem. The two cannot both match a name:
    // the earlier ones have a 'T' where the others go on with '-'.
    static const QRegularExpression earlierPattern(QStringLiteral("-(\\d{8}T\\d{6}Z)(?:-(\\d+))?\\.dat\\z"));
    static const QRegularExpression pattern(
        QStringLiteral("-(\\d{1,18})-([A-Za-z0-9_-]{1,%1})\\.dat\\z").arg(kDeviceTagLength));
    const QDir folder(JXEnv::getInstance()->getUserDataBaseFolder());
    QVector<TimedBackup> backups;
    // No name filter: the patterns decide, and a filter would be made into a pattern of its own on every call.
    QDirIterator entries(folder.path(), QDir::Files);
    while (entries.hasNext()) {
        entries.next();
        const QString name = entries.fileName();
        if (!name.startsWith(stem))
            continue;
        TimedBackup backup;
        QRegularExpressionMatch match =
            pattern.match(name, stem.size(), QRegularExpression::NormalMatch, QRegularExpression::AnchoredMatchOption);
        if (match.hasMatch()) {
            backup.number = match.captured(1).toLongLong();
            backup.device = match.captured(2);
        } else {
            match = earlierPattern.match(name, stem.size(), QRegularExpression::NormalMatch,
                                         QRegularExpression::AnchoredMatchOption);
            if (!match.hasMatch())
                continue;
            backup.earlier = true;
            backup.stamp = match.captured(1);
            if (!match.captured(2).isEmpty())
                backup.sequence = match.captured(2).toInt();
        }
        backup.path = folder.filePath(name);
        backups.append(backup);
    }
    // Names that tell the same time and sequence ("...Z.dat", "...Z-1.dat"), or the same number, keep the order of
    // their names.
    std::sort(backups.begin(), backups.end(), [](const TimedBackup& a, const TimedBackup& b) {
        if (a.earlier != b.earlier)
            return a.earlier;
        if (a.stamp != b.stamp)
            return a.stamp < b.stamp;
        if (a.sequence != b.sequence)
            return a.sequence < b.sequence;
        return a.number != b.number ? a.number < b.number : a.path < b.path;
    });
    return backups;
}

bool sameContents(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.size() != bytes.size() || !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    // In pieces through one small buffer: no second copy of the whole, and the first difference ends the read.
    QByteArray piece(kComparePiece, Qt::Uninitialized);
    for (qint64 offset = 0; offset < bytes.size();) {
        const qint64 length = file.read(piece.data(), qMin<qint64>(piece.size(), bytes.size() - offset));
        if (length <= 0 || std::memcmp(piece.constData(), bytes.constData() + offset, size_t(length)) != 0)
            return false;
        offset += length;
    }
    // A file that grew since its size was taken is not the same.
    return file.read(piece.data(), 1) == 0;
}

// One lock file's holder in this program: a mutex for the threads, the lock file's descriptor for other programs.
struct UseHolder
{
    QMutex mutex;
    QAtomicPointer<void> owner; // the thread that holds it
    int depth = 0;              // how often that thread took it
    int fd = -1;
};

UseHolder* useHolder(const QString& lockPath)
{
    static QMutex registryMutex;
    // Never destroyed: a few names for the program's life, and a holder may still be let go of at its end.
    static auto* holders = new QHash<QString, UseHolder*>;
    QMutexLocker locker(&registryMutex);
    UseHolder*& holder = (*holders)[lockPath];
    if (!holder)
        holder = new UseHolder;
    return holder;
}

} // namespace

namespace JXFlashBackup {

ExclusiveUse::ExclusiveUse(const QString& name)
    : m_name(userDataPath(QLatin1Char('.') + name + QStringLiteral(".lock")))
{
    UseHolder* holder = useHolder(m_name);
    void* const self = QThread::currentThreadId();
    if (holder->owner.loadAcquire() == self) {
        ++holder->depth;
        m_held = true;
        return;
    }
    holder->mutex.lock();
    const QByteArray path = QFile::encodeName(m_name);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    int result = fd < 0 ? -1 : 0;
    if (fd >= 0) {
        while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
    }
    if (result != 0) {
        JX_CRITICAL << "can not lock" << m_name << ":" << std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        holder->mutex.unlock();
        return;
    }
    holder->fd = fd;
    holder->depth = 1;
    holder->owner.storeRelease(self);
    m_held = true;
}

ExclusiveUse::~ExclusiveUse()
{
    if (!m_held)
        return;
    UseHolder* holder = useHolder(m_name);
    if (--holder->depth > 0)
        return;
    holder->owner.storeRelease(nullptr);
    // Closing the descriptor lets go of the lock file; the file stays for the next holder.
    ::close(holder->fd);
    holder->fd = -1;
    holder->mutex.unlock();
}

// Flushes the user-data folder, so that the names of the files put there survive a crash. A file system that cannot
// flush a folder is taken at its word. False (logged) when the flush fails.
bool flushUserDataFolder()
{
    const QString folder = QDir(JXEnv::getInstance()->getUserDataBaseFolder()).path();
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP)
            error = errno;
        ::close(fd);
    }
    if (error != 0)
        JX_CRITICAL << "can not flush the user-data folder" << folder << ":" << std::strerror(error);
    return error == 0;
}

} // namespace JXFlashBackup

namespace {

// Writes bytes whole to the new file path, flushed to the disk; the file is gone again when that fails.
[[nodiscard]] bool writeNewFile(const QString& path, const QByteArray& bytes, int& error)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno;
        return false;
    }
    error = 0;
    for (qint64 offset = 0; offset < bytes.size() && error == 0;) {
        const ssize_t written = ::write(fd, bytes.constData() + offset, size_t(bytes.size() - offset));
        if (written > 0)
            offset += written;
        else if (written == 0 || errno != EINTR)
            error = written == 0 ? EIO : errno;
    }
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        ::unlink(name.constData());
    return error == 0;
}

// Puts image in the user-data folder under the first free name of stem and device from number on, path then: written
// whole and flushed beside the folder's backups, then linked to that name, which fails when another client took it
// in the meantime. A name never shows a part of a backup, and no backup is ever replaced. A file system without
// links gets the backup written under its name at once (a crash may leave a part of it there, as a backup of its
// own). False (logged) when no name can be taken or the backup cannot be written whole.
[[nodiscard]] bool writeNewBackup(const QString& stem, qint64 number, const QString& device, const QByteArray& image,
                                  QString& path)
{
    // Unique within this program; the process id tells the programs apart, and a name left by a crash is skipped.
    static QAtomicInteger<quint64> written;
    const QString folder = QDir(JXEnv::getInstance()->getUserDataBaseFolder()).path();
    QString temporary;
    int error = 0;
    for (int attempt = 0; attempt < kNameTries && temporary.isEmpty(); ++attempt) {
        const QString candidate = folder + QStringLiteral("/.") + stem + QLatin1Char('-') +
                                  QString::number(::getpid()) + QLatin1Char('-') +
                                  QString::number(written.fetchAndAddRelaxed(1)) + QStringLiteral(".part");
        if (writeNewFile(candidate, image, error))
            temporary = candidate;
        else if (error != EEXIST)
            break;
    }
    if (temporary.isEmpty()) {
        JX_CRITICAL << "can not write the flash beside the backups in" << folder << ":" << std::strerror(error);
        return false;
    }
    const QByteArray from = QFile::encodeName(temporary);
    bool done = false;
    bool linkless = false;
    for (int attempt = 0; attempt < kNameTries && !done; ++attempt) {
        path = folder + QLatin1Char('/') + backupName(stem, number, device);
        if (!linkless) {
            done = ::link(from.constData(), QFile::encodeName(path).constData()) == 0;
            error = done ? 0 : errno;
            linkless = error == EPERM || error == ENOTSUP || error == ENOSYS;
        }
        if (linkless)
            done = writeNewFile(path, image, error);
        if (!done && error != EEXIST)
            break;
        if (!done && number == kHighestNumber) {
            error = EOVERFLOW;
            break;
        }
        if (!done)
            ++number;
    }
    ::unlink(from.constData());
    if (!done) {
        JX_CRITICAL << "can not keep the flash in" << path << ":" << std::strerror(error);
        return false;
    }
    return true;
}

// Which file a path named when it was read: a trim replaces the file, so a new one is a new inode.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
};

FileIdentity identityFrom(int result, const struct stat& status)
{
    FileIdentity identity;
    if (result == 0) {
        identity.device = status.st_dev;
        identity.inode = status.st_ino;
        identity.known = true;
    }
    return identity;
}

FileIdentity identityOf(int fd)
{
    struct stat status;
    return identityFrom(::fstat(fd, &status), status);
}

FileIdentity identityOf(const QString& path)
{
    struct stat status;
    return identityFrom(::stat(QFile::encodeName(path).constData(), &status), status);
}

// The digests of a dump file's dumps, by their place, as this program last hashed them or kept them in a trim: a
// pinned dump is hashed once, not at every write-back's trim. Dumps are appended, and a trim writes a new file, so
// the places of a file's dumps stay while it is the same file.
struct NotedDigests
{
    FileIdentity file;
    QVector<QString> digests;
};

struct DigestNotes
{
    QMutex mutex;
    QHash<QString, NotedDigests> files;
};

DigestNotes& digestNotes()
{
    // Never destroyed: a trim may run while the program ends.
    static auto* notes = new DigestNotes;
    return *notes;
}

QVector<QString> notedDigests(const QString& path, const FileIdentity& file)
{
    DigestNotes& notes = digestNotes();
    QMutexLocker locker(&notes.mutex);
    const auto note = notes.files.constFind(path);
    if (!file.known || note == notes.files.constEnd() || note->file.device != file.device ||
        note->file.inode != file.inode)
        return QVector<QString>();
    return note->digests;
}

void noteDigests(const QString& path, const FileIdentity& file, const QVector<QString>& digests)
{
    DigestNotes& notes = digestNotes();
    QMutexLocker locker(&notes.mutex);
    if (file.known)
        notes.files.insert(path, NotedDigests{file, digests});
    else
        notes.files.remove(path);
}

} // namespace

namespace JXFlashBackup {

QString userDataPath(const QString& fileName)
{
    return QDir(JXEnv::getInstance()->getUserDataBaseFolder()).filePath(fileName);
}

bool isErased(const QByteArray& image, int start, int size)
{
    if (start < 0 || size < 0 || qint64(start) + size > image.size())
        return false;
    const char* bytes = image.constData() + start;
    return std::all_of(bytes, bytes + size, [](char byte) { return byte == char(0xFF); });
}

QStringList timedBackups(const QString& stem)
{
    QStringList paths;
    for (const TimedBackup& backup : listTimedBackups(stem))
        paths.append(backup.path);
    return paths;
}

QStringList timedBackups(const QString& stem, const QString& uuid)
{
    const QString device = deviceTag(uuid);
    QStringList paths;
    for (const TimedBackup& backup : listTimedBackups(stem)) {
        if (!backup.earlier && backup.device == device)
            paths.append(backup.path);
    }
    return paths;
}

bool keepTimedBackup(const QString& stem, const QString& uuid, const QByteArray& image, QString* kept,
                     const std::function<bool(const QByteArray&)>& holdsDataStore)
{
    const QString device = deviceTag(uuid);
    QVector<TimedBackup> backups = listTimedBackups(stem);
    // A write-back tried again keeps what it kept before (flushed when it was written): a copy would only push out an
    // older backup.
    for (int i = backups.size() - 1; i >= 0; --i) {
        if (backups.at(i).earlier || backups.at(i).device != device)
            continue;
        if (!sameContents(backups.at(i).path, image))
            break;
        if (kept)
            *kept = backups.at(i).path;
        return true;
    }

    if (!backups.isEmpty() && !backups.last().earlier && backups.last().number >= kHighestNumber) {
        JX_CRITICAL << "no backup number is left after" << backups.last().path << "; the flash is not kept";
        return false;
    }
    const qint64 number = backups.isEmpty() || backups.last().earlier ? 1 : backups.last().number + 1;
    QString path;
    // The contents are flushed before the name is taken, the name only with its folder: the erase that follows must
    // not outrun it.
    if (!writeNewBackup(stem, number, device, image, path) || !flushUserDataFolder())
        return false;
    if (kept)
        *kept = path;

    backups = listTimedBackups(stem);
    QSet<QString> devicesSeen;
    QSet<QString> storesSeen;
    QVector<bool> spared(backups.size(), false);
    for (int i = backups.size() - 1; i >= 0; --i) {
        const QString owner = backups.at(i).earlier ? QString() : backups.at(i).device;
        spared[i] = backups.at(i).path == path || !devicesSeen.contains(owner);
        devicesSeen.insert(owner);
        // A flash cut off by a failed write-back is kept too, but it must not push out the device's last whole one.
        if (holdsDataStore && !storesSeen.contains(owner)) {
            bool whole = false;
            if (backups.at(i).path == path) {
                whole = holdsDataStore(image);
            } else {
                QFile file(backups.at(i).path);
                whole = file.open(QIODevice::ReadOnly) && holdsDataStore(file.readAll());
            }
            if (whole) {
                spared[i] = true;
                storesSeen.insert(owner);
            }
        }
    }
    for (int i = 0; i + KeptBackups < backups.size(); ++i) {
        if (!spared.at(i) && !QFile::remove(backups.at(i).path))
            JX_WARNING << "can not remove the old backup" << backups.at(i).path;
    }
    return true;
}

QString dumpDigest(const QByteArray& dump)
{
    return QString::fromLatin1(QCryptographicHash::hash(dump, QCryptographicHash::Sha256).toHex());
}

bool trimDumps(const QString& path, int dumpSize, qint64 limit,
               const std::function<bool(const QByteArray&)>& holdsDataStore, const QSet<QString>& pinned)
{
    QFile file(path);
    if (!file.exists() || dumpSize <= 0)
        return true;
    const qint64 size = file.size();
    if (size <= limit && size % dumpSize == 0)
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        JX_WARNING << "can not read the flash dumps in" << path << ":" << file.errorString();
        return false;
    }
    auto readDump = [&](int index, QByteArray& dump) {
        dump.clear();
        return file.seek(qint64(index) * dumpSize) && (dump = file.read(dumpSize)).size() == dumpSize;
    };

    const int whole = int(size / dumpSize);
    int spared = -1;
    QByteArray dump;
    for (int index = whole - 1; index >= 0 && spared < 0; --index) {
        if (readDump(index, dump) && holdsDataStore(dump))
            spared = index;
    }
    const FileIdentity before = identityOf(file.handle());
    QVector<QString> digests = notedDigests(path, before);
    digests.resize(whole);
    QVector<bool> kept(whole, true);
    qint64 left = qint64(whole) * dumpSize;
    for (int index = 0; index < whole && left > limit; ++index) {
        if (index == spared)
            continue;
        if (!pinned.isEmpty()) {
            // A digest noted before only keeps a dump: one gone stale (the file written in place by another program)
            // costs room, never a pinned dump.
            if (!digests.at(index).isEmpty() && pinned.contains(digests.at(index)))
                continue;
            if (!readDump(index, dump)) {
                JX_WARNING << "can not read dump" << index << "of the flash dumps in" << path
                           << "; whether it is pinned is not known, they are left as they were";
                return false;
            }
            digests[index] = dumpDigest(dump);
            if (pinned.contains(digests.at(index)))
                continue;
        }
        kept[index] = false;
        left -= dumpSize;
    }
    noteDigests(path, before, digests);

    QSaveFile trimmed(path);
    if (!trimmed.open(QIODevice::WriteOnly)) {
        JX_WARNING << "can not rewrite the flash dumps in" << path << ":" << trimmed.errorString();
        return false;
    }
    QVector<QString> keptDigests;
    for (int index = 0; index < whole; ++index) {
        if (!kept.at(index))
            continue;
        if (!readDump(index, dump) || trimmed.write(dump) != dump.size()) {
            JX_WARNING << "can not rewrite the flash dumps in" << path << "; they are left as they were";
            trimmed.cancelWriting();
            return false;
        }
        keptDigests.append(digests.at(index));
    }
    if (!trimmed.commit()) {
        JX_WARNING << "can not rewrite the flash dumps in" << path << ":" << trimmed.errorString();
        return false;
    }
    file.close();
    noteDigests(path, identityOf(path), keptDigests);
    // The dumps appended next go to the new file: its name must outlast a crash during the erase that follows.
    if (!flushUserDataFolder())
        return false;
    JX_DEBUG << "the flash dumps in" << path << "were cut from" << size << "to" << left << "bytes";
    return true;
}

} // namespace JXFlashBackup
