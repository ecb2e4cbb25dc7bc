// File copy, removal and packing on the device volume, and the three transfers between the device and the
// computer: the upload package, the raw ride-log export and the share-data import.

#include "device/zelto50/jxzelto50.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstring>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include "compress/jxziputil.h"
#include "device/volume/jxdevicevolume.h"
#include "device/volume/jxquoted.h"
#include "device/share/jxsharepackage.h"
#include "devicefiles/ghdevicefolders.h"
#include "jxenv.h"
#include "jxlog.h"
#include "jxutility.h"
#include "ridelog/ghtracelog.h"
#include "search/ghdevicedb.h"
#include "util/ghboundedread.h"
#include "util/ghscratchfile.h"

namespace {

const qint64 kCopyBlock = 1024 * 1024;

// The file whole, when it can be read and is no larger than the cap; false otherwise, with a log line for a file
// over the cap.
[[nodiscard]] bool readCapped(const QString& path, QByteArray& bytes, const char* purpose)
{
    const QFileInfo info(path);
    if (info.isFile() && info.size() > JXZelto50::kMaxWholeFileRead) {
        JX_WARNING << purpose << "skipped, file larger than" << JXZelto50::kMaxWholeFileRead << "bytes:"
                   << quoted(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bytes = readAtMost(file, JXZelto50::kMaxWholeFileRead);
    // What came before a read error is not the file.
    if (file.error() != QFileDevice::NoError) {
        JX_WARNING << purpose << "skipped, the file can not be read:" << quoted(path) << file.errorString();
        bytes.clear();
        return false;
    }
    if (bytes.size() > JXZelto50::kMaxWholeFileRead) {
        JX_WARNING << purpose << "skipped, file grew past" << JXZelto50::kMaxWholeFileRead << "bytes:"
                   << quoted(path);
        return false;
    }
    return true;
}

// The code units of a share file as the markup scan sees them: single bytes, or 16-bit units in the order a UTF-16
// byte-order mark gives. Markup is ASCII in each, so a unit below 0x80 is that character. A unit is changed in place,
// in its own width and order; a UTF-16 file's odd last byte is never looked at.
class ShareUnits
{
public:
    explicit ShareUnits(QByteArray& bytes) : m_bytes(bytes)
    {
        if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
            m_width = 2;
            m_bigEndian = bytes.at(0) == '\xFE';
        }
        m_size = bytes.size() / m_width;
    }
    int size() const { return m_size; }
    // 0 outside the file: XML holds no NUL.
    ushort at(int index) const
    {
        if (index < 0 || index >= m_size)
            return 0;
        if (m_width == 1)
            return uchar(m_bytes.at(index));
        const uchar first = uchar(m_bytes.at(2 * index));
        const uchar second = uchar(m_bytes.at(2 * index + 1));
        return m_bigEndian ? ushort(first << 8 | second) : ushort(second << 8 | first);
    }
    // Only ever an ASCII character over an ASCII unit.
    void set(int index, char ascii) { m_bytes[m_width * index + (m_width == 2 && m_bigEndian ? 1 : 0)] = ascii; }
    // ASCII letters match in either case when anyCase is set; ascii is in lower case then.
    bool startsWith(int index, const char* ascii, bool anyCase = false) const
    {
        for (int i = 0; ascii[i]; ++i) {
            const ushort unit = at(index + i);
            const ushort lower = anyCase && unit >= 'A' && unit <= 'Z' ? ushort(unit + ('a' - 'A')) : unit;
            if (lower != uchar(ascii[i]))
                return false;
        }
        return true;
    }
    // Just past the first ascii at or after index, or -1.
    int after(int index, const char* ascii) const
    {
        const int length = int(std::strlen(ascii));
        for (int i = index; i + length <= m_size; ++i) {
            if (startsWith(i, ascii))
                return i + length;
        }
        return -1;
    }
    static bool isSpace(ushort unit) { return unit == ' ' || unit == '\t' || unit == '\n' || unit == '\r'; }

private:
    QByteArray& m_bytes;
    int m_width = 1;
    bool m_bigEndian = false;
    int m_size = 0;
};

// The '>' ending the start tag whose name or attributes go on at index, or -1; quoted values are passed over whole.
// defaultNamespace tells whether the tag declares one, which makes its element another vocabulary's.
int startTagEnd(const ShareUnits& units, int index, bool& defaultNamespace)
{
    defaultNamespace = false;
    while (index < units.size()) {
        const ushort unit = units.at(index);
        if (unit == '>')
            return index;
        if (unit == '"' || unit == '\'') {
            int close = index + 1;
            while (close < units.size() && units.at(close) != unit)
                ++close;
            index = close + 1;
            continue;
        }
        if (ShareUnits::isSpace(unit) && units.startsWith(index + 1, "xmlns") &&
            (units.at(index + 6) == '=' || ShareUnits::isSpace(units.at(index + 6))))
            defaultNamespace = true;
        ++index;
    }
    return -1;
}

} // namespace

QByteArray JXZelto50::sharedTrackAsRoute(const QByteArray& file)
{
    static const char kName[] = "sharetype";
    const int nameLength = int(sizeof kName) - 1;
    QByteArray rewritten = file;
    ShareUnits units(rewritten);
    int index = 0;
    while (index < units.size()) {
        if (units.at(index) != '<') {
            ++index;
            continue;
        }
        // What a comment, a CDATA section or a processing instruction holds is text, whatever it looks like.
        const char* passedTo = units.startsWith(index, "<!--")        ? "-->"
                               : units.startsWith(index, "<![CDATA[") ? "]]>"
                               : units.startsWith(index, "<?")        ? "?>"
                               : units.startsWith(index, "<!")        ? ">"
                                                                      : nullptr;
        if (passedTo) {
            index = units.after(index + 2, passedTo);
            if (index < 0)
                break;
            continue;
        }
        const int name = index + 1;
        const bool named = units.startsWith(name, kName, true) &&
                           (units.at(name + nameLength) == '>' || ShareUnits::isSpace(units.at(name + nameLength)));
        bool defaultNamespace = false;
        const int tagEnd = startTagEnd(units, name, defaultNamespace);
        if (tagEnd < 0)
            break;
        index = tagEnd + 1;
        if (!named || defaultNamespace || units.at(tagEnd - 1) == '/')
            continue;
        // The content is the digit 2 alone, white space around it allowed as the reader allows it.
        int digit = index;
        while (ShareUnits::isSpace(units.at(digit)))
            ++digit;
        int close = digit + 1;
        while (ShareUnits::isSpace(units.at(close)))
            ++close;
        if (units.at(digit) != '2' || !units.startsWith(close, "</") || !units.startsWith(close + 2, kName, true))
            continue;
        int closeEnd = close + 2 + nameLength;
        while (ShareUnits::isSpace(units.at(closeEnd)))
            ++closeEnd;
        if (units.at(closeEnd) != '>')
            continue;
        // The names as our own files spell them, as the whole element was always written back; the same length in
        // every spelling.
        for (int i = 0; i < nameLength; ++i) {
            units.set(name + i, kName[i]);
            units.set(close + 2 + i, kName[i]);
        }
        units.set(digit, '1');
        index = closeEnd + 1;
    }
    return rewritten;
}

bool JXZelto50::workoutIdOfRide(const QString& text, quint32& id)
{
    static const QString marker = QStringLiteral("<wrklog id=\"");
    const int at = text.indexOf(marker);
    if (at <= 0)
        return false;
    const int start = at + marker.size();
    const int end = text.indexOf(QLatin1Char('"'), start);
    if (end < 0)
        return false;
    bool ok = false;
    id = text.mid(start, end - start).toUInt(&ok, 10);
    return ok;
}

// ---- One file ----------------------------------------------------------------------------------------------------

JXDeviceVolume JXZelto50::volumeAt(const QString& root)
{
    QString drive;
    if (rawDrive(drive) && !drive.isEmpty()) {
        const QString own = QDir::cleanPath(QFileInfo(drive).absoluteFilePath());
        const QString clean = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
        // A folder of the drive is worked in below the drive's checked root.
        if (clean == own || clean.startsWith(own + QLatin1Char('/')))
            return ownVolumeOrNone();
    }
    const QString beside = besideDriveOf(root, true);
    if (!beside.isEmpty())
        return besideOwnVolume(beside);
    return JXDeviceVolume(root);
}

QString JXZelto50::besideDriveOf(const QString& path, bool orIs)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    std::lock_guard<std::mutex> lock(m_besideMutex);
    for (const QString& drive : qAsConst(m_besideDrives)) {
        if ((orIs && clean == drive) || clean.startsWith(drive + QLatin1Char('/')))
            return drive;
    }
    return QString();
}

JXDeviceVolume JXZelto50::volumeFor(const QString& path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString drive;
    // A path on the drive is reached only through the client's own volume, refused when that is not there.
    if (rawDrive(drive) && !drive.isEmpty()) {
        const QString root = QDir::cleanPath(QFileInfo(drive).absoluteFilePath());
        if (clean.startsWith(root + QLatin1Char('/')))
            return ownVolumeOrNone();
    }
    // A volume beside the device is the device's only while the device stands at its drive.
    const QString beside = besideDriveOf(clean, false);
    if (!beside.isEmpty())
        return besideOwnVolume(beside);
    // A folder of the computer (a work folder, an export) stands for a volume of its own.
    return JXDeviceVolume(QFileInfo(clean).path());
}

bool JXZelto50::copyFile(QString source, QString destination, bool keepTime)
{
    JX_DEBUG << "copy file from " << quoted(source) << " to " << quoted(destination);
    JXDeviceVolume volume = volumeFor(destination);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0 && volume.kindOf(destination) == JXDeviceVolume::Kind::File)
            static_cast<void>(volume.addOwnerWrite(destination)); // the copy that follows shows whether it helped
        if (volume.copyFileIn(source, destination, keepTime))
            return true;
    }
    JX_CRITICAL << "copy file failed: from " << quoted(source) << " to " << quoted(destination);
    return false;
}

void JXZelto50::removeReadOnlyAttribute(QString path)
{
    JX_DEBUG << "removeReadOnlyAttribute: " << quoted(path);
    // It logs a failure; the write that follows shows whether it helped.
    static_cast<void>(volumeFor(path).addOwnerWrite(path));
}

namespace {

// The named files packed into archive, a QSaveFile or a GHScratchFile for zipFile, committed when whole.
template <class Archive>
[[nodiscard]] bool packInto(Archive& archive, const QString& zipFile, const QString& folder, const QStringList& files)
{
    QuaZip zip(&archive);
    zip.setAutoClose(false);
    if (!zip.open(QuaZip::mdCreate)) {
        JX_WARNING << "open archive" << quoted(zipFile) << "failed, error" << zip.getZipError();
        return false;
    }
    const QString archivePath = QFileInfo(zipFile).absoluteFilePath();
    QByteArray buffer(int(kCopyBlock), Qt::Uninitialized);
    for (const QString& name : qAsConst(files)) {
        const QString path = QFileInfo(name).isAbsolute() ? name : folder + QLatin1Char('/') + name;
        const QFileInfo info(path);
        if (!info.isFile() || info.absoluteFilePath() == archivePath) {
            JX_WARNING << "not packed, no such file:" << quoted(path);
            continue;
        }
        // A ride log of the device is read where it is, never through a link put in its place.
        QFile in;
        if (!GHDeviceFolders::openRead(path, in)) {
            JX_WARNING << "open" << quoted(path) << "failed";
            archive.cancelWriting();
            return false;
        }
        QuaZipFile entry(&zip);
        JXZipUtil::setEntryNameEncoding(zip, info.fileName());
        if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(info.fileName(), path))) {
            JX_WARNING << "add" << quoted(info.fileName()) << "failed, error" << entry.getZipError();
            archive.cancelWriting();
            return false;
        }
        bool ok = true;
        for (;;) {
            const qint64 count = in.read(buffer.data(), buffer.size());
            if (count < 0 || (count > 0 && entry.write(buffer.constData(), count) != count)) {
                ok = false;
                break;
            }
            if (count == 0)
                break;
        }
        entry.close();
        if (!ok || entry.getZipError() != UNZ_OK) {
            JX_WARNING << "pack" << quoted(path) << "failed, error" << entry.getZipError();
            archive.cancelWriting();
            return false;
        }
    }
    zip.close();
    if (zip.getZipError() != UNZ_OK) {
        JX_WARNING << "close archive" << quoted(zipFile) << "failed, error" << zip.getZipError();
        archive.cancelWriting();
        return false;
    }
    if (!archive.commit()) {
        JX_WARNING << "write archive" << quoted(zipFile) << "failed:" << archive.errorString();
        return false;
    }
    return true;
}

} // namespace

bool JXZelto50::zipFiles(QString zipFile, QString folder, QStringList& files, bool durable)
{
    // The archive is renamed into place only when complete: a failed pack leaves no archive that looks whole.
    if (!durable) {
        GHScratchFile archive(zipFile);
        return packInto(archive, zipFile, folder, files);
    }
    QSaveFile archive(zipFile);
    return packInto(archive, zipFile, folder, files);
}

bool JXZelto50::removeFile(QString path)
{
    JXDeviceVolume volume = volumeFor(path);
    if (volume.removeFile(path))
        return true;
    JX_CRITICAL << "remove file failed: " << quoted(path);
    return false;
}

// ---- Folders -----------------------------------------------------------------------------------------------------

bool JXZelto50::removeFiles(QString folder)
{
    return volumeFor(folder).removeTree(folder);
}

bool JXZelto50::copyFiles(QString source, QString target, bool keepTime, QStringList* copied)
{
    return volumeFor(target).copyTreeIn(source, target, keepTime, kSameFileWindowMs, copied);
}

bool JXZelto50::zipDirectory(QString zipPath, QString folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot);
    return zipFiles(zipPath, folder, names);
}

// ---- Transfers ---------------------------------------------------------------------------------------------------

bool JXZelto50::prepareUploadData(QString& path, bool dontCheckUploaded)
{
    const bool all = dontCheckUploaded;
    const DeviceData data(*this);
    if (!data || !existRouteDat())
        return false;
    const QString folder = exportFolder();
    // The whole folder is packed: a file left from an earlier export would be uploaded again.
    if (!removeFiles(folder)) {
        JX_CRITICAL << "cannot clear the export folder" << quoted(folder);
        return false;
    }
    QDir().mkpath(folder);
    if (QFileInfo::exists(path) && !removeFile(path))
        return false;
    setTransferSystemVersion();

    QVector<QPair<GHId, QString>> logs;
    GHDeviceDB::getTraceLogList(GHDeviceDB::ALL_ACTIVITIES, logs, false);
    QVector<GHId> toMark;
    QVector<quint32> workoutIds;
    QStringList binaries;
    for (const auto& log : qAsConst(logs)) {
        bool uploaded = false;
        std::optional<quint32> workout;
        // The exports are packed and deleted: only the package is flushed to the disk.
        const QString gpx = GHDeviceDB::getShareData(
            SHARE_TRACE_LOG, log.first, uploaded, GHTraceLog::EXPORT_NEEDS_SENSOR_LOG | GHTraceLog::EXPORT_SCRATCH,
            &workout);
        if (gpx.isEmpty())
            continue;
        if (uploaded && !all) {
            // The whole folder is packed: left, the ride would be uploaded a second time.
            if (!removeFile(gpx))
                return false;
            continue;
        }
        if (!all)
            toMark.append(log.first);
        if (workout)
            workoutIds.append(*workout);
        const quint32 rideId = quint32(log.first.rowId);
        binaries << GHTraceLog::getTraceLogGPS(rideId) << GHTraceLog::getTraceLogTRN(rideId);
        const QString debugLog = GHTraceLog::getTraceLogDBG(rideId);
        if (QFileInfo::exists(debugLog))
            binaries << debugLog;
    }
    for (quint32 workoutId : qAsConst(workoutIds)) {
        bool uploaded = false;
        // The rides still go: their workout logs name the workout, which the server may know already.
        if (GHDeviceDB::getShareData(SHARE_WORKOUT, GHId(qint32(workoutId), GHId::FLASH), uploaded,
                                     GHTraceLog::EXPORT_SCRATCH)
                .isEmpty())
            JX_WARNING << "the workout" << workoutId << "of an uploaded ride cannot be exported";
    }

    const QFileInfoList exported = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& file : exported) {
        if (file.suffix() == QLatin1String("gpx"))
            QFile::rename(file.absoluteFilePath(), file.path() + QLatin1Char('/') + file.completeBaseName() +
                                                       QLatin1String(".pmz"));
    }
    // A package without its binary logs still carries the rides; the failure is logged by the packing.
    if (!binaries.isEmpty())
        static_cast<void>(zipFiles(folder + QLatin1String("/flash.dat"), QString(), binaries, false));

    if (path.isEmpty())
        path = JXEnv::getInstance()->getTmpFolder() + QLatin1Char('/') + JXEnv::getInstance()->getUploadFilename();
    const bool packed = zipDirectory(path, folder);
    if (packed) {
        // Marked only once the package exists, so that a failed one loses no ride from the next.
        for (const GHId& id : qAsConst(toMark))
            GHDeviceDB::setTraceLogUpload(id, true);
    } else {
        JX_CRITICAL << "zip file failed: " << quoted(path);
    }
    GHDeviceDB::closeStorageMapDb();
    return packed;
}

QStringList JXZelto50::saveDeviceRawData(QString path)
{
    const DeviceData data(*this);
    if (!data || !existRouteDat())
        return QStringList();
    const QString folder = exportFolder();
    // The whole folder is copied: a file left from an earlier export would be handed over as this device's.
    if (!removeFiles(folder)) {
        JX_CRITICAL << "cannot clear the export folder" << quoted(folder);
        return QStringList();
    }
    QDir().mkpath(folder);
    const QString destination = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    if (destination.isEmpty()) {
        JX_WARNING << "invalid path:" << quoted(path);
        return QStringList();
    }
    if (!QFileInfo(destination).isDir() && !QDir().mkpath(destination)) {
        JX_WARNING << "can't create foler " << quoted(destination);
        return QStringList();
    }
    setTransferSystemVersion();
    QString model;
    static_cast<void>(getName(model)); // an unknown model is recorded as empty
    GHTraceLog::setModelName(model);

    QVector<QPair<GHId, QString>> logs;
    GHDeviceDB::getTraceLogList(GHDeviceDB::ALL_ACTIVITIES, logs, false);
    for (const auto& log : qAsConst(logs)) {
        bool uploaded = false;
        if (GHDeviceDB::getShareData(SHARE_TRACE_LOG, log.first, uploaded, GHTraceLog::EXPORT_NEEDS_SENSOR_LOG)
                .isEmpty())
            JX_WARNING << "the ride" << log.first.rowId << "is not among the saved files";
    }
    GHDeviceDB::closeStorageMapDb();

    QStringList copied;
    static_cast<void>(copyFiles(folder, destination, false, &copied)); // the list names what arrived; it logs the rest
    return copied;
}

bool JXZelto50::setShareData(QString path)
{
    const DeviceData data(*this);
    if (!data || !existRouteDat())
        return false;
    const QString folder = JXEnv::getInstance()->getTmpFolder() + QLatin1String("/zelto50");
    setTransferSystemVersion();
    // Each file that is not stored stays in the folder, with its reason logged where it failed.
    const bool result =
        JXSharePackage::import(path, folder, [&](const QFileInfo& entry, JXSharePackage::Kind, QString& reason) {
            const QString file = entry.absoluteFilePath();
            QByteArray bytes;
            if (!readCapped(file, bytes, "import")) {
                reason = QStringLiteral("it could not be read whole");
                return false;
            }
            // A shared track is imported as a route; one the rewrite missed (a spelling it does not know) is refused
            // by what the import reads, not stored as a track.
            const QByteArray rewritten = sharedTrackAsRoute(bytes);
            if (rewritten != bytes) {
                QSaveFile out(file);
                if (!out.open(QIODevice::WriteOnly) || out.write(rewritten) != rewritten.size() || !out.commit()) {
                    reason = QStringLiteral("its rewrite failed: ") + out.errorString();
                    return false;
                }
            }
            JX_DEBUG << "import" << quoted(file);
            return GHDeviceDB::importShareFile(file, false, GHDeviceDB::TrackShare::Refused);
        });
    GHDeviceDB::closeStorageMapDb();
    return result;
}
