#include "compress/jxziputil.h"
#include "compress/jxziputil_p.h"
#include "compress/jxziputil_unpack_p.h"

#include "device/volume/jxdevicevolume.h"
#include "jxlog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>
#include <QVector>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>
#include <quazipnewinfo.h>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace JXZipUnpack;

namespace {

// Large enough that the copy costs a handful of calls per megabyte.
constexpr qint64 kCopyBlockSize = 256 * 1024;

// The longest file name, in bytes of the computer's encoding, the computer's volumes and the devices' FAT take.
constexpr int kMaxFileNameBytes = 255;

// General purpose flag bit 11: the entry's name (and comment) are UTF-8.
constexpr quint32 kUtf8NameFlag = 1u << 11;

// Code page 437, the characters of bytes 0x80 to 0xFF; the bytes below are ASCII.
constexpr char16_t kCodePage437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0, // 0xF8
};

[[nodiscard]] bool packFiles(const QString& zipPath, const QStringList& files, QMutex* mutex, float* progress,
                             const char* prefix, const char* openPrefix)
{
    // The archive is written beside its final name and renamed over it only
    // when complete: a failed pack must not leave an archive that looks whole
    // but lacks entries.
    QSaveFile archiveFile(zipPath);
    QuaZip zip(&archiveFile);
    zip.setAutoClose(false);
    if (!zip.open(QuaZip::mdCreate)) {
        qWarning("%s: open archive, error code=%d", openPrefix, zip.getZipError());
        return false;
    }

    QVector<QFileInfo> fileInfos;
    fileInfos.reserve(files.size());
    for (const QString& file : files)
        fileInfos.append(QFileInfo(file));

    QByteArray buffer(kCopyBlockSize, Qt::Uninitialized);
    int packed = 0;
    for (const QFileInfo& fileInfo : qAsConst(fileInfos)) {
        // A caller lists what it means to pack: a missing file would make an archive that looks whole but lacks
        // something its records were marked for.
        if (!fileInfo.exists()) {
            qWarning("%s: %s is listed but missing", prefix, qPrintable(fileInfo.filePath()));
            archiveFile.cancelWriting();
            return false;
        }
        if (!fileInfo.isFile() || fileInfo.fileName() == zipPath)
            continue;

        // Deliberately the base name, relative to the current directory: callers
        // list paths but make the folder holding the files current.
        QFile inFile(fileInfo.fileName());
        if (!inFile.open(QIODevice::ReadOnly)) {
            qWarning("%s: inFile.open(): %s", prefix, qPrintable(inFile.errorString()));
            archiveFile.cancelWriting();
            return false;
        }

        QuaZipFile outFile(&zip);
        JXZipUtil::setEntryNameEncoding(zip, fileInfo.fileName());
        if (!outFile.open(QIODevice::WriteOnly, QuaZipNewInfo(fileInfo.fileName(), inFile.fileName()))) {
            qWarning("%s: outFile.open(): %d", prefix, outFile.getZipError());
            archiveFile.cancelWriting();
            return false;
        }

        bool written = true;
        for (;;) {
            const qint64 count = inFile.read(buffer.data(), buffer.size());
            if (count < 0) {
                qWarning("%s: inFile.read(): %s", prefix, qPrintable(inFile.errorString()));
                archiveFile.cancelWriting();
                return false;
            }
            if (count == 0)
                break;
            if (outFile.write(buffer.constData(), count) != count) {
                written = false;
                break;
            }
        }
        if (!written || outFile.getZipError() != UNZ_OK) {
            qWarning("%s: outFile.putChar(): %d", prefix, outFile.getZipError());
            archiveFile.cancelWriting();
            return false;
        }

        outFile.close();
        if (outFile.getZipError() != UNZ_OK) {
            qWarning("%s: outFile.close(): %d", prefix, outFile.getZipError());
            archiveFile.cancelWriting();
            return false;
        }
        inFile.close();

        if (mutex) {
            mutex->lock();
            *progress = float(packed) / float(files.size());
            mutex->unlock();
        }
        ++packed;
    }

    zip.close();
    if (zip.getZipError() != UNZ_OK) {
        qWarning("%s: zip.close(): %d", prefix, zip.getZipError());
        archiveFile.cancelWriting();
        return false;
    }
    if (!archiveFile.commit()) {
        qWarning("%s: commit(): %s", prefix, qPrintable(archiveFile.errorString()));
        return false;
    }
    return true;
}

// Why an entry name may not be unpacked, or an empty text when it may. Such a
// name could land outside the destination here or on another system.
QString unsafeNameReason(const QString& name, const QString& destinationPrefix)
{
    if (name.isEmpty())
        return QStringLiteral("empty name");
    // The system ends a name at a zero byte, so another name than the one
    // checked here would be written.
    if (name.contains(QChar(0)))
        return QStringLiteral("zero byte in name");
    // Written in the computer's encoding for file names, a character it lacks would become another ("?"), and two
    // names one file.
    if (QFile::decodeName(QFile::encodeName(name)) != name)
        return QStringLiteral("a name the computer's file names cannot hold");
    if (name.startsWith(QLatin1Char('/')))
        return QStringLiteral("absolute path");
    if (name.contains(QLatin1Char('\\')))
        return QStringLiteral("backslash in path");
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).unicode() < 128 && name.at(0).isLetter())
        return QStringLiteral("drive prefix");
    const QStringList parts = name.split(QLatin1Char('/'));
    if (parts.contains(QStringLiteral("..")))
        return QStringLiteral("parent folder component");
    // Found out only where it is written, after the entries before it, a name longer than a file name may be.
    for (const QString& part : parts) {
        if (QFile::encodeName(part).size() > kMaxFileNameBytes)
            return QStringLiteral("a name of more than %1 bytes").arg(kMaxFileNameBytes);
    }
    if (!QDir::cleanPath(destinationPrefix + name).startsWith(destinationPrefix))
        return QStringLiteral("not below the destination");
    return QString();
}

bool isFolderEntry(const QString& name)
{
    return name.endsWith(QLatin1Char('/'));
}

// Every entry is checked before the first byte is written, so a hostile or
// unusable archive leaves the destination as it was. namedPaths receives every
// path the archive names (folders on the way too), by the key FAT finds it by.
[[nodiscard]] bool checkEntries(const QVector<ArchiveEntry>& entries, const QString& destination,
                                QSet<QString>& namedPaths)
{
    QString destinationPrefix = QDir::cleanPath(QDir(destination).absolutePath());
    if (!destinationPrefix.endsWith(QLatin1Char('/')))
        destinationPrefix += QLatin1Char('/');

    QSet<QString> filePaths;
    QSet<QString> fileNames; // by their FAT keys
    QSet<QString> folderPaths;
    for (const ArchiveEntry& entry : entries) {
        const QString reason = unsafeNameReason(entry.name, destinationPrefix);
        if (!reason.isEmpty()) {
            JX_WARNING << "refusing archive, entry" << entry.name << ":" << reason;
            return false;
        }
        if (entry.isEncrypted()) {
            JX_WARNING << "refusing archive, entry" << entry.name << "is encrypted";
            return false;
        }
        if (entry.info.compression_method != 0 && entry.info.compression_method != Z_DEFLATED) {
            JX_WARNING << "refusing archive, entry" << entry.name << "uses compression method"
                       << entry.info.compression_method;
            return false;
        }
        const QString path = QDir::cleanPath(entry.name);
        if (isFolderEntry(entry.name)) {
            folderPaths.insert(path);
        } else if (!fileNames.contains(JXDeviceVolume::nameKey(path))) {
            filePaths.insert(path);
            fileNames.insert(JXDeviceVolume::nameKey(path));
        } else {
            // The later entry would be written over the earlier one on the device's FAT volume, which finds a name
            // whatever the case of its ASCII letters and drops the dots and spaces that end it.
            JX_WARNING << "refusing archive, entry" << entry.name << "names a file another entry names";
            return false;
        }
        for (int slash = path.indexOf(QLatin1Char('/')); slash >= 0; slash = path.indexOf(QLatin1Char('/'), slash + 1))
            folderPaths.insert(path.left(slash));
    }
    // A file that is also a folder of another entry cannot both be written; it
    // is also how a link entry would be followed by a later entry.
    for (const QString& path : qAsConst(filePaths)) {
        if (folderPaths.contains(path)) {
            JX_WARNING << "refusing archive, entry" << path << "is both a file and a folder";
            return false;
        }
    }
    for (const QSet<QString>* paths : {&filePaths, &folderPaths}) {
        for (const QString& path : *paths)
            namedPaths.insert(JXDeviceVolume::nameKey(path));
    }
    return true;
}

// With an observer, the entries are unpacked in the order it asks for and it sees each written.
[[nodiscard]] bool unpackArchive(const QString& zipPath, const QString& destination, int destinationFd, QMutex* mutex,
                                 float* progress, float scale, qint64 sizeLimit, JXUnpackObserver* observer = nullptr)
{
    // A folder given by path may be a device client's drive: only its client's checked volume unpacks there.
    if (destinationFd < 0 && !JXDeviceVolume::mayChangeByPath(destination, "unpack"))
        return false;
    const float startValue = mutex ? *progress : 0.0f;

    ArchiveReader archiveFile(zipPath);
    QuaZip zip(&archiveFile);
    if (!zip.open(QuaZip::mdUnzip)) {
        if (isArchiveWithoutEntries(zipPath))
            return true;
        qWarning("(): %d", zip.getZipError());
        return false;
    }

    const int total = zip.getEntriesCount();
    if (total < 0) {
        qWarning("(): %d", zip.getZipError());
        return false;
    }
    // The count is the archive's claim: a zip64 end record of a few bytes can claim two billion entries. Room is
    // made only for what the archive's size can hold, at least 46 bytes per directory record; a claim beyond the
    // records fails when they run out.
    constexpr qint64 kDirectoryRecordMinSize = 46;
    QVector<ArchiveEntry> entries;
    QVector<unz64_file_pos> positions;
    entries.reserve(int(qMin<qint64>(total, archiveFile.size() / kDirectoryRecordMinSize)));
    for (int index = 0; index < total; ++index) {
        const bool positioned = index == 0 ? zip.goToFirstFile() : zip.goToNextFile();
        ArchiveEntry entry;
        if (!positioned || !readCurrentEntry(zip.getUnzFile(), entry.info, entry.name)) {
            qWarning("(): getCurrentFileInfo(): %d\n", zip.getZipError());
            return false;
        }
        entries.append(entry);
        if (observer) {
            unz64_file_pos position = {};
            if (unzGetFilePos64(zip.getUnzFile(), &position) != UNZ_OK) {
                qWarning("(): unzGetFilePos64(): %d\n", zip.getZipError());
                return false;
            }
            positions.append(position);
        }
    }
    QSet<QString> namedPaths;
    if (!checkEntries(entries, destination, namedPaths))
        return false;
    // An entry yields no more than the size it declares, so the declared sizes bound what the unpack writes.
    if (sizeLimit >= 0) {
        quint64 declared = 0;
        for (const ArchiveEntry& entry : qAsConst(entries)) {
            declared += entry.info.uncompressed_size;
            if (entry.info.uncompressed_size > quint64(sizeLimit) || declared > quint64(sizeLimit)) {
                JX_WARNING << "refusing" << zipPath << ": it unpacks to more than" << sizeLimit << "bytes";
                return false;
            }
        }
    }

    if (observer) {
        QVector<JXUnpackEntry> declared;
        declared.reserve(entries.size());
        for (const ArchiveEntry& entry : qAsConst(entries))
            declared.append({QDir::cleanPath(entry.name), entry.info.uncompressed_size, isFolderEntry(entry.name)});
        observer->declared(declared);
    }

    std::unique_ptr<DestinationTree> heldTree;
    if (destinationFd >= 0)
        heldTree.reset(new DestinationTree(destinationFd, destination));
    else
        heldTree.reset(new DestinationTree(destination));
    DestinationTree& tree = *heldTree;
    QByteArray buffer(kCopyBlockSize, Qt::Uninitialized);
    QByteArray rawBuffer(kCopyBlockSize, Qt::Uninitialized);
    EntryInflater inflater;
    BlockWriter writer(kCopyBlockSize);
    EntryTimes times;
    for (int step = 0; step < entries.size(); ++step) {
        const int index = observer ? observer->next() : step;
        if (index < 0 || index >= entries.size())
            return !observer->stopped();
        const ArchiveEntry& entry = entries.at(index);
        bool positioned = false;
        if (observer)
            positioned = unzGoToFilePos64(zip.getUnzFile(), &positions[index]) == UNZ_OK;
        else
            positioned = index == 0 ? zip.goToFirstFile() : zip.goToNextFile();
        QuaZipFile file(&zip);
        // Raw: the entry's stored bytes as they are, inflated and checked by the inflater.
        int method = 0;
        int level = 0;
        if (!positioned || !file.open(QIODevice::ReadOnly, &method, &level, true)) {
            qWarning("(): file.open(): %d", positioned ? file.getZipError() : zip.getZipError());
            return false;
        }

        const QString name = entry.name;
        const QString cleanName = QDir::cleanPath(name);
        const QStringList names = cleanName.split(QLatin1Char('/'));
        const bool folderEntry = isFolderEntry(name);
        // Without progress every entry makes its folders, the destination too;
        // with progress only entries in a sub-folder do.
        const bool createFolders = !mutex || name.contains(QLatin1Char('/'));
        const int folderFd =
            tree.openFolder(folderEntry ? names : QStringList(names.mid(0, names.size() - 1)), createFolders);
        if (folderFd < 0)
            return false;

        if (!mutex && jxDebugEnabled())
            qDebug() << "[ decompress ]\t[" << __LINE__ << "]\t"
                     << "unzip file name  " << (destination + QLatin1Char('/') + name);

        if (folderEntry) {
            file.close();
            if (file.getZipError() != UNZ_OK) {
                qWarning("(): file.close(): %d", file.getZipError());
                return false;
            }
        } else {
            if (entry.isSymbolicLink())
                JX_DEBUG << "link entry" << name << "unpacked as a regular file";
            PendingFile output(folderFd);
            const auto outputPath = [&] { return destination + QLatin1Char('/') + name; };
            if (!output.create(cleanName.left(cleanName.lastIndexOf(QLatin1Char('/')) + 1), namedPaths)) {
                JX_WARNING << "cannot create output file" << outputPath() << ":" << output.errorString();
                return false;
            }
            bool good = false;
            if (observer)
                observer->started(index, output.fd());
            const auto tellFinished = qScopeGuard([&] {
                if (observer)
                    observer->finished(index, good);
            });
            // The method is the directory's, checked above; the local header's could differ.
            if (uLong(method) != entry.info.compression_method) {
                JX_WARNING << "refusing the archive entry" << name << ": its headers name different methods";
                return false;
            }
            // The raw data lie at the position minizip found past the local header, as many bytes as the directory
            // declares; reading stops there, or at the archive's end, as minizip's does.
            qint64 rawAt = qint64(unzGetCurrentFileZStreamPos64(zip.getUnzFile()));
            quint64 rawLeft = entry.info.compressed_size;
            if (rawAt < 0 || rawAt > archiveFile.size() || rawLeft > quint64(archiveFile.size() - rawAt)) {
                JX_WARNING << "refusing the archive entry" << name << ": its data would run past the archive's end";
                return false;
            }
            const auto readRaw = [&](char* data, qint64 maxSize) {
                const qint64 wanted = qint64(qMin<quint64>(quint64(maxSize), rawLeft));
                if (wanted == 0)
                    return qint64(0);
                const qint64 count = archiveFile.readAt(data, wanted, rawAt);
                if (count > 0) {
                    rawAt += count;
                    rawLeft -= quint64(count);
                }
                return count;
            };
            inflater.start(method, entry.info.uncompressed_size, quint32(entry.info.crc));
            qint64 count = 0;
            qint64 handed = 0;
            bool written = true;
            bool stopped = false;
            while (written && !(stopped = observer && observer->stopped()) &&
                   (count = inflater.next(buffer.data(), buffer.size(), rawBuffer, readRaw, name)) > 0) {
                // The inflater never gives more than the declared size: a block that reaches it is the last.
                written = writer.write(output, buffer, count, quint64(handed + count) >= entry.info.uncompressed_size);
                // Handing a block over waits until the one before is written.
                if (written && observer && handed > 0)
                    observer->written(index, handed);
                handed += count;
            }
            // Nothing returns between the first block handed over and here: the output must outlive its writes.
            if (!writer.settle() || !written) {
                JX_WARNING << "cannot write" << outputPath() << ":" << output.errorString();
                return false;
            }
            if (stopped) {
                JX_WARNING << "unpacking" << zipPath << "stopped at" << name;
                return false;
            }
            if (observer && count == 0)
                observer->written(index, handed);
            // The file goes into place only once its sizes and checksum proved good.
            if (count < 0)
                return false;
            if (!output.finish(times.msecs(entry.info.tmu_date))) {
                JX_WARNING << "cannot write" << outputPath() << ":" << output.errorString();
                return false;
            }
            file.close();
            if (file.getZipError() != UNZ_OK) {
                qWarning("(): file.close(): %d", file.getZipError());
                return false;
            }
            if (!output.commit(QFile::encodeName(names.last()))) {
                JX_WARNING << "cannot create output file" << outputPath() << ":" << output.errorString();
                return false;
            }
            good = true;
        }

        if (mutex) {
            mutex->lock();
            *progress = startValue + (float(index) / float(total)) * scale;
            mutex->unlock();
        }
    }

    zip.close();
    if (zip.getZipError() != UNZ_OK) {
        qWarning("(): zip.close(): %d", zip.getZipError());
        return false;
    }
    return true;
}

} // namespace

bool jxUnpackObserved(const QString& zipPath, const QString& destination, qint64 sizeLimit, JXUnpackObserver& observer)
{
    return unpackArchive(zipPath, destination, -1, nullptr, nullptr, 0.0f, sizeLimit, &observer);
}

JXZipUtil::JXZipUtil(QObject* parent) : JXCompress(parent) {}

JXZipUtil::~JXZipUtil() = default;

bool JXZipUtil::compress(const QString& zipPath, const QStringList& files)
{
    return packFiles(zipPath, files, nullptr, nullptr, "JXZipUtil::compress()", "JXZipUtil::compress()");
}

bool JXZipUtil::compress(const QString& zipPath, const QStringList& files, QMutex* mutex, float* progress)
{
    if (!mutex)
        return false;
    if (!progress) {
        JX_WARNING << "no progress value to write to";
        return false;
    }
    return packFiles(zipPath, files, mutex, progress, "JXZipUtil::compress()", "()");
}

bool JXZipUtil::compressFolder(const QString& zipPath, const QString& folder)
{
    QStringList files;
    const QFileInfoList listing = QDir(folder).entryInfoList();
    for (const QFileInfo& item : listing)
        files.append(item.filePath());
    return packFiles(zipPath, files, nullptr, nullptr, "JXZipUtil::compressFolder()", "JXZipUtil::compressFolder()");
}

bool JXZipUtil::decompress(const QString& zipPath, const QString& destination)
{
    return unpackArchive(zipPath, destination, -1, nullptr, nullptr, 0.0f, m_sizeLimit);
}

bool JXZipUtil::decompressInto(const QString& zipPath, int folderFd, const QString& folderName)
{
    if (folderFd < 0) {
        JX_WARNING << "cannot unpack" << zipPath << "into" << folderName << ": the folder is not open";
        return false;
    }
    return unpackArchive(zipPath, folderName, folderFd, nullptr, nullptr, 0.0f, m_sizeLimit);
}

bool JXZipUtil::decompress(const QString& zipPath, const QString& destination, QMutex* mutex, float* progress,
                           float scale)
{
    if (!mutex)
        return false;
    if (!progress) {
        JX_WARNING << "no progress value to write to";
        return false;
    }
    return unpackArchive(zipPath, destination, -1, mutex, progress, scale, m_sizeLimit);
}

QString JXZipUtil::entryName(const QByteArray& stored, quint32 flags)
{
    // By length: a zero byte must stay in the name, which the text form of fromUtf8 would end there.
    if (flags & kUtf8NameFlag)
        return QString::fromUtf8(stored.constData(), stored.size());
    QString name(stored.size(), Qt::Uninitialized);
    QChar* out = name.data();
    for (const char byte : stored) {
        const uchar code = uchar(byte);
        *out++ = code < 0x80 ? QChar(code) : QChar(kCodePage437High[code - 0x80]);
    }
    return name;
}

bool JXZipUtil::currentEntryName(QuaZip& zip, QString& name)
{
    unz_file_info64 info;
    return readCurrentEntry(zip.getUnzFile(), info, name);
}

bool JXZipUtil::entryNames(const QString& zipPath, QStringList& names)
{
    names.clear();
    if (isArchiveWithoutEntries(zipPath))
        return true;
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdUnzip)) {
        JX_WARNING << "cannot read the names of" << zipPath << ", error" << zip.getZipError();
        return false;
    }
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QString name;
        if (!currentEntryName(zip, name)) {
            JX_WARNING << "cannot read an entry name of" << zipPath << ", error" << zip.getZipError();
            return false;
        }
        names.append(name);
    }
    if (zip.getZipError() != UNZ_OK) {
        JX_WARNING << "cannot read the names of" << zipPath << ", error" << zip.getZipError();
        return false;
    }
    return true;
}

void JXZipUtil::setEntryNameEncoding(QuaZip& zip, const QString& name)
{
    bool ascii = true;
    for (const QChar c : name)
        ascii = ascii && c.unicode() < 0x80;
    // QuaZip encodes the name by its mode as the entry opens, but puts the flag into the headers only from its mode
    // at the archive's open: the flag is minizip's, set here for each entry.
    zip.setUtf8Enabled(!ascii);
    if (zipFile archive = zip.getZipFile()) {
        // Each fails only without an archive, which was looked at above.
        static_cast<void>(ascii ? zipClearFlags(archive, ZIP_ENCODING_UTF8) : zipSetFlags(archive, ZIP_ENCODING_UTF8));
    }
}

// The class's meta-object is compiled here rather than in the library's one object of them all: a program that only
// packs or unpacks then links these files, not every class of the library and the Qt modules they need.
#include "compress/moc_jxziputil.cpp"
