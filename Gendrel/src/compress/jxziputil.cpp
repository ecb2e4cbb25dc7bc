#include "compress/jxziputil.h"
#include "compress/jxziputil_p.h"
#include "compress/jxziputil_unpack_p.h"

#include "device/volume/jxdevicevolume.h"
#include "jxlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QScopeGuard>
#include <QVector>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <memory>

using namespace JXZipUnpack;

namespace {

// Large enough that the copy costs a handful of calls per megabyte.
constexpr qint64 kCopyBlockSize = 256 * 1024;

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

// The class's meta-object is compiled here rather than in the library's one object of them all: a program that only
// packs or unpacks then links these files, not every class of the library and the Qt modules they need.
#include "compress/moc_jxziputil.cpp"
