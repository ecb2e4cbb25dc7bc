/*
 * Lists and deletes the device's activity (.gal) and workout (.wkt) files through the GAL library,
 * decoding its fixed-size records into JXClientData items, and packs the device's raw data into a
 * zip for upload. Each public operation opens one JXGalLibrary::Use on ownVolume() and routes
 * every library call through its run(). At the end, reachedOnlyItsDevice() decides whether the
 * result stands: lists are cut back to their earlier length and noted as unread, and deletes
 * answer false. Workouts are walked over the twelve search classes. A file's id is the start time
 * parsed from its name, and deletes rebuild the name from that id.
 */
#include "device/gal/jxgaldevice.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>

#include <cstring>
#include <limits>

#include "compress/jxziputil.h"
#include "device/volume/jxdevicevolume.h"
#include "gal/libgal.h"
#include "jxcurrentfolder.h"
#include "jxenv.h"
#include "jxgallibrary.h"
#include "jxlog.h"
#include "jxutility.h"

namespace {

// The workout classes the library lists one at a time, in the order the lists walk them.
const SearchWKTB kWorkoutClasses[] = {
    {0, 0, 0}, {0, 0, 1}, {0, 5, 0}, {0, 5, 1}, {0, 6, 0}, {0, 6, 1},
    {1, 0, 0}, {1, 0, 1}, {1, 5, 0}, {1, 5, 1}, {1, 6, 0}, {1, 6, 1},
};

// The file type passed to DeleteGALFile for activity files.
constexpr unsigned char kActivityFileType = 30;
// A bit of the record's byte 4: when it is set, the record's name bytes are not decoded as Latin-1
// text.
constexpr unsigned char kActivityNameNotText = 0x02;
constexpr unsigned char kActivityUploaded = 0x10;
constexpr quint32 kNoDate = 0xFFFFFFFFu;
// A bit of the workout flags word: when it is set, the name comes back as a picture instead of
// text.
constexpr quint32 kBitFontName = 1u << 5;
// The pattern that both tm_s2i and tm_i2s use; names carry it without the first two digits.
const char kIdFormat[] = "yyyyMMddHHmmss";

unsigned char deleteType(const SearchWKTB& search)
{
    // Example: class {1, 5, 0} is deleted with type 36, class {0, 6, 1} with type 35, and any
    // other kind with type 21.
    return search.kind == 6 ? 35 : (search.kind == 5 ? 36 : 21);
}

quint16 readU16(const unsigned char* bytes)
{
    // Little-endian: the bytes {0x34, 0x12} give 0x1234.
    return quint16(bytes[0] | bytes[1] << 8);
}

quint32 readU32(const unsigned char* bytes)
{
    return quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 | quint32(bytes[3]) << 24;
}

QDateTime utc(quint32 seconds)
{
    return QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::UTC);
}

// The names the library gives for count and nameAt; a name too long for the library's text buffers is left out, as
// no later call could take it.
template<typename Count, typename NameAt>
QStringList listNames(Count count, NameAt nameAt, const char* what)
{
    unsigned int amount = 0;
    // A failed count and a count of zero both give an empty list.
    if (!count(&amount) || amount == 0)
        return QStringList();
    // The library indexes with 16 bits.
    amount = qMin(amount, unsigned(std::numeric_limits<unsigned short>::max()));
    QStringList names;
    // The library counts from 1, while the log shows the zero-based position.
    for (unsigned int index = 1; index <= amount; ++index) {
        char name[GAL_FILE_NAME_SIZE] = {};
        if (!nameAt(static_cast<unsigned short>(index), name)) {
            JX_WARNING << "error get #" << index - 1 << what;
            continue;
        }
        // The last byte is forced to NUL so strlen stops inside the buffer even if the library
        // filled it whole.
        name[sizeof name - 1] = '\0';
        if (std::strlen(name) >= size_t(GAL_PATH_SIZE)) {
            JX_WARNING << "skipped a" << what << "of 256 bytes or more";
            continue;
        }
        names << QString::fromLatin1(name);
    }
    return names;
}

QStringList GAL_GetActivityList(const JXGalLibrary::Use& library)
{
    // Both the count and each name go through run(), so each call is checked against the device.
    return listNames([&](unsigned int* count) { return library.run([&] { return GetActivityfileamount(count); }); },
                     [&](unsigned short index, char* name) {
                         return library.run([&] { return GetActivityfileName(index, name); });
                     },
                     "activity file name");
}

QStringList GAL_GetWorkoutList(const JXGalLibrary::Use& library, SearchWKTB search)
{
    return listNames(
        [&](unsigned int* count) { return library.run([&] { return GetWKTFileamount(count, search); }); },
        [&](unsigned short index, char* name) {
            return library.run([&] { return GetWKTFileName(index, name, search); });
        },
        "workout file name");
}

// The start time a file is named after ("yyMMddHHmmss..."); 0 when the name holds none.
qint32 idFromName(const QString& name)
{
    // The first twelve characters are read as yyMMddHHmmss with the century "20" put in front. A
    // name that does not parse gives 0.
    const quint32 seconds = JXUtility::tm_s2i(QStringLiteral("20") + name.left(12), QLatin1String(kIdFormat));
    if (seconds == 0 || seconds > quint32(std::numeric_limits<qint32>::max()))
        return 0;
    return qint32(seconds);
}

QString nameFromId(int id, const char* extension)
{
    // This is the reverse of idFromName: the id is formatted with the century, which mid(2) then
    // drops, and the extension is added.
    return JXUtility::tm_i2s(quint32(id), QLatin1String(kIdFormat)).mid(2) + QLatin1String(extension);
}

[[nodiscard]] bool deleteFile(const JXGalLibrary::Use& library, unsigned char type, const QString& name)
{
    const QByteArray bytes = JXGalLibrary::text(name);
    // A name that converts to no bytes is refused without calling the library. A return of 0 from
    // the library counts as a failure.
    if (bytes.isEmpty() || library.run([&] { return DeleteGALFile(type, bytes.constData()); }) == 0) {
        JX_WARNING << "cannot delete" << name << "from the device";
        return false;
    }
    return true;
}

} // namespace

void JXGalDevice::getTracks(QVector<JXClientData>& items)
{
    const JXGalLibrary::Use library(ownVolume());
    if (!library) {
        JX_WARNING << "no volume for the device library";
        noteUnreadList("tracks");
        return;
    }
    // The starting length lets a rollback remove only this call's items.
    const int before = items.size();
    for (const QString& name : GAL_GetActivityList(library)) {
        if (!JXDeviceVolume::nameEndsWith(name, QStringLiteral(".gal")))
            continue;
        const QByteArray file = name.toLatin1();
        unsigned char record[GAL_ACTIVITY_RECORD_SIZE] = {};
        if (!library.run([&] { return GetActivityContent(file.constData(), record, sizeof record); }))
            continue;
        JXClientData item;
        item.id = idFromName(name);
        // When the flag is set the item keeps an empty name.
        if (!(record[4] & kActivityNameNotText)) {
            // The record has room for 16 name bytes whatever length it claims.
            const int length = qMin(int(readU16(record + 62)), GAL_ACTIVITY_RECORD_SIZE - 72);
            item.name = QString::fromLatin1(reinterpret_cast<const char*>(record + 72), length);
        }
        // The activity type is the low four bits of byte 5; byte 4 carries the uploaded flag.
        item.activityType = record[5] & 0x0F;
        item.uploaded = (record[4] & kActivityUploaded) != 0;
        unsigned char lap[GAL_LAP_RECORD_SIZE] = {};
        // Without a lap record the item is still listed, with its times and distance left at their
        // defaults.
        if (library.run([&] { return GetSummaryLapContent(file.constData(), lap, sizeof lap); })) {
            item.startTime = utc(readU32(lap));
            item.endTime = utc(readU32(lap + 4));
            item.distance = qint32(readU32(lap + 8));
        }
        // The data kind is 2 for tracks and 3 for workouts.
        item.dataKind = 2;
        items.append(item);
    }
    // Another device came at the drive part way: nothing of the list is known to be this device's.
    if (!library.reachedOnlyItsDevice()) {
        items.resize(before);
        noteUnreadList("tracks");
    }
}

bool JXGalDevice::_readWorkout(uchar mode, uchar kind, uchar variant, QString name, JXClientData& item)
{
    const JXGalLibrary::Use library(ownVolume());
    // This opens its own library use, so the check covers only this one read.
    return library && readWorkout(library, mode, kind, variant, name, item) && library.reachedOnlyItsDevice();
}

bool JXGalDevice::readWorkout(const JXGalLibrary::Use& library, uchar mode, uchar kind, uchar variant,
                              const QString& name, JXClientData& item)
{
    const SearchWKTB search = {mode, kind, variant};
    const QByteArray file = JXGalLibrary::text(name);
    unsigned char record[GAL_WORKOUT_RECORD_SIZE] = {};
    if (file.isEmpty() || !library.run([&] { return ReadTemplateWKT(file.constData(), search, record, sizeof record); })) {
        JX_WARNING << "ReadTemplateWKT failed";
        return false;
    }
    QString language = QStringLiteral("UNK");
    QStringList codes;
    // When the device language cannot be read, "UNK" is sent to the library.
    if (getLanguageOnDevice(codes) && !codes.isEmpty())
        language = codes.first();
    char code[GAL_LANGUAGE_SIZE] = {};
    // The code is cut to leave the last byte of the zeroed buffer as its terminator.
    const QByteArray codeBytes = language.toLatin1().left(GAL_LANGUAGE_SIZE - 1);
    std::memcpy(code, codeBytes.constData(), size_t(codeBytes.size()));

    // From the flags: bit 5 chooses a picture name, the low nibble is the activity type, bits
    // 13-15 are the workout type and bits 16-19 the subtype. Example: 0x00032021 gives a picture
    // name, activity 1, workout type 1 and subtype 3.
    const quint32 flags = readU32(record + 12);
    QByteArray data(GAL_WORKOUT_NAME_SIZE, '\0');
    // The buffer size goes in and the name's length comes back; the truncate below caps it at the
    // buffer size.
    unsigned int size = GAL_WORKOUT_NAME_SIZE;
    if (!library.run([&] {
            return ReadWKTName(file.constData(), search, reinterpret_cast<unsigned char*>(data.data()), &size, code);
        })) {
        JX_WARNING << "ReadWKTName failed";
        // Only the name falls back; the date, id and types are still filled below.
        item.name = QStringLiteral("workout");
    } else {
        const bool bitFont = (flags & kBitFontName) != 0;
        data.truncate(int(qMin(size, unsigned(GAL_WORKOUT_NAME_SIZE))));
        JX_DEBUG << "bitfont size :" << (bitFont ? "true" : "false") << data.size();
        if (bitFont) {
            item.namePicture = QImage::fromData(toPngString(data, language), "PNG");
        } else {
            item.name = toTextString(data, language);
            JX_DEBUG << "workout name" << item.name << "|";
        }
    }
    // The record's first word is the date, and kNoDate leaves startTime unset.
    const quint32 date = readU32(record);
    // Both the id and the item id come from offset 4, the id reinterpreted as signed.
    item.id = qint32(readU32(record + 4));
    item.itemId = readU32(record + 4);
    if (date != kNoDate)
        item.startTime = utc(date);
    item.activityType = qint32(flags & 0x0F);
    item.wrkType = qint32((flags >> 13) & 0x07);
    item.subType = qint32((flags >> 16) & 0x0F);
    return true;
}

void JXGalDevice::getWorkouts(QVector<JXClientData>& items)
{
    const JXGalLibrary::Use library(ownVolume());
    if (!library) {
        JX_WARNING << "no volume for the device library";
        noteUnreadList("workouts");
        return;
    }
    const int before = items.size();
    for (const SearchWKTB& search : kWorkoutClasses) {
        for (const QString& name : GAL_GetWorkoutList(library, search)) {
            if (!JXDeviceVolume::nameEndsWith(name, QStringLiteral(".wkt")))
                continue;
            JXClientData item;
            if (!readWorkout(library, search.mode, search.kind, search.variant, name, item))
                continue;
            item.dataKind = 3;
            items.append(item);
        }
    }
    // Another device came at the drive part way: nothing of the list is known to be this device's.
    if (!library.reachedOnlyItsDevice()) {
        items.resize(before);
        noteUnreadList("workouts");
    }
}

// The deletes name the volume again: the library's root may be another device's since this one was listed. The
// library deletes and lists by path, so each of its calls confirms the device first, and an operation one of whose
// calls found another device there answers false.
bool JXGalDevice::deleteTracks(QVector<int> ids)
{
    const JXGalLibrary::Use library(ownVolume());
    if (!library)
        return false;
    bool deleted = true;
    // deleteFile is evaluated before "&& deleted", so every id is tried even after a failure.
    for (int id : ids)
        deleted = deleteFile(library, kActivityFileType, nameFromId(id, ".gal")) && deleted;
    return deleted && library.reachedOnlyItsDevice();
}

bool JXGalDevice::deleteWorkouts(QVector<int> ids)
{
    const JXGalLibrary::Use library(ownVolume());
    if (!library)
        return false;
    bool deleted = true;
    // Every workout id is deleted with type 21, the type that deleteType gives for kinds other
    // than 5 and 6.
    for (int id : ids)
        deleted = deleteFile(library, 21, nameFromId(id, ".wkt")) && deleted;
    return deleted && library.reachedOnlyItsDevice();
}

bool JXGalDevice::deleteAll()
{
    const JXGalLibrary::Use library(ownVolume());
    if (!library)
        return false;
    bool deleted = true;
    // The files are listed and deleted through the same library use, so one device check covers
    // both.
    for (const QString& name : GAL_GetActivityList(library))
        deleted = deleteFile(library, kActivityFileType, name) && deleted;
    for (const SearchWKTB& search : kWorkoutClasses)
        for (const QString& name : GAL_GetWorkoutList(library, search))
            deleted = deleteFile(library, deleteType(search), name) && deleted;
    return deleted && library.reachedOnlyItsDevice();
}

bool JXGalDevice::prepareUploadData(QString& zipPath, bool)
{
    // The raw-data save below reaches the device through the library's use of its own.
    if (!JXGalLibrary::Use(ownVolume())) {
        JX_WARNING << "no volume for the device library";
        return false;
    }
    setTaskProgress(0.05f);
    JXEnv* env = JXEnv::getInstance();
    // The export folder is named after the current second, under the temporary folder.
    const QString folder = QDir(env->getTmpFolder() + QStringLiteral("/JXExportTmp%1").arg(QDateTime::currentSecsSinceEpoch()))
                               .absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        JX_CRITICAL << "cannot make the export folder" << folder;
        return false;
    }
    setTaskProgress(0.2f);
    bool packed = true;
    {
        JXCurrentFolderGuard folderGuard;
        if (!QDir::setCurrent(folder)) {
            JX_CRITICAL << "cannot enter the export folder" << folder;
            static_cast<void>(JXUtility::rmDir(folder)); // scratch folder; the next export clears it
            return false;
        }
        // The raw data is saved into the export folder, which is also the current folder at this
        // point.
        saveDeviceRawData(folder);
        setTaskProgress(0.8f);
        const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        // If nothing was saved, packed stays true and zipPath is left untouched.
        if (!files.isEmpty()) {
            // The zip goes into the export folder's parent, so removing the export folder
            // afterwards leaves the zip in place.
            const QString zip = QDir::cleanPath(QDir(folder).absoluteFilePath(QStringLiteral("../") + env->getUploadFilename()));
            // Any earlier zip of the same name is removed before packing.
            QFile::remove(zip);
            JXZipUtil zipper;
            packed = zipper.compress(zip, files);
            if (packed)
                zipPath = zip;
            else
                JX_CRITICAL << "cannot pack the upload data into" << zip;
        }
    }
    static_cast<void>(JXUtility::rmDir(folder)); // scratch folder, already packed; the next export clears it
    setTaskProgress(1.0f);
    return packed;
}
