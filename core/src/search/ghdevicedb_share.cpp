// Share files: a route, ride or workout exported as one file, and a received file imported back.

#include "search/ghdevicedb.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>
#include <limits>
#include <zlib.h>

#include "devicefiles/ghdevicefolders.h"
#include "ghdevicedb_p.h"
#include "gpx/ghgpx2.h"
#include "gpx/ghgpxmetadata.h"
#include "gpx/ghgpxreader.h"
#include "ridelog/ghbinarylogger.h"
#include "ridelog/ghtracelog.h"
#include "sql/ghsqlcrud.h"
#include "sql/ghsqlsavepoint.h"
#include "sql/ghworkoutintervalmodel.h"
#include "sql/ghworkoutmodel.h"
#include "sql/routedbm.h"
#include "training/ghtrncrs.h"
#include "training/ghtrnduration.h"
#include "training/ghtrninterval.h"
#include "training/ghtrnmetadata.h"
#include "training/ghtrnreader.h"
#include "training/ghtrntarget.h"
#include "training/ghtrnworkout.h"
#include "training/ghworkoutprovider.h"

namespace {

// A time text is "<date>T<clock>Z", in UTC.
const char* const kDateFormat = "yyyy-MM-dd";
const char* const kClockFormat = "hh:mm:ss";

// The compressed layout is Qt's: a 4-byte big-endian length, then the zlib stream. A share is a route or one ride;
// a length beyond this is a corrupt or hostile file, not one to reserve memory for.
const quint32 kMaxInflatedSize = 64u << 20;
const int kLengthPrefix = 4;
// Deflate at its worst (zlib's compressBound) stays below this; a compressed file beyond it cannot be a share.
const qint64 kMaxCompressedSize = qint64(kMaxInflatedSize) + (qint64(kMaxInflatedSize) >> 10) + 1024;

QString exportFolder()
{
    const QString output = GHDeviceDB::getOutputHome();
    return output.isEmpty() ? GHDeviceDB::getFlashHome() + QLatin1String("/data/route") : output;
}

// Writes the whole of data in place of the file, or leaves the file as it was.
[[nodiscard]] bool replaceFile(const QString& path, const QByteArray& data)
{
    if (GHDeviceFolders::isOnVolume(path))
        return GHDeviceFolders::writeFile(path, data);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning("cannot write %s: %s", qUtf8Printable(path), qUtf8Printable(file.errorString()));
        return false;
    }
    if (file.write(data) != data.size() || !file.commit()) {
        qWarning("cannot write %s: %s", qUtf8Printable(path), qUtf8Printable(file.errorString()));
        file.cancelWriting();
        return false;
    }
    return true;
}

// The bytes of qCompress's layout, inflated by zlib itself: qUncompress would reserve whatever the prefix claims
// and keep growing for data that inflates further. False for a prefix of 0 or above the cap, a damaged or cut
// stream, data that inflates past its prefix, and data that inflates to nothing.
[[nodiscard]] bool inflateShare(const QByteArray& compressed, QByteArray& plain, QString& error)
{
    if (compressed.size() < kLengthPrefix) {
        error = QStringLiteral("shorter than its length prefix");
        return false;
    }
    const quint32 stated = qFromBigEndian<quint32>(compressed.constData());
    if (stated == 0) {
        error = QStringLiteral("holds nothing");
        return false;
    }
    if (stated > kMaxInflatedSize) {
        error = QStringLiteral("claims %1 bytes, more than %2").arg(stated).arg(kMaxInflatedSize);
        return false;
    }
    z_stream stream = {};
    if (inflateInit(&stream) != Z_OK) {
        error = QStringLiteral("zlib cannot start");
        return false;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData())) + kLengthPrefix;
    stream.avail_in = uInt(compressed.size() - kLengthPrefix);
    // One byte past the stated length tells data that inflates further from data that ends exactly there. The
    // buffer grows with the output, so a small file that claims much costs no more than it delivers.
    const qint64 limit = qint64(stated) + 1;
    qint64 capacity = qMin<qint64>(limit, qMax<qint64>(qint64(compressed.size()) * 4, 64 * 1024));
    plain.resize(int(capacity));
    int result = Z_OK;
    for (;;) {
        const uLong consumedBefore = stream.total_in;
        const uLong producedBefore = stream.total_out;
        stream.next_out = reinterpret_cast<Bytef*>(plain.data()) + stream.total_out;
        stream.avail_out = uInt(capacity - qint64(stream.total_out));
        result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_STREAM_END || (result != Z_OK && result != Z_BUF_ERROR))
            break;
        // Each round consumes input or fills the buffer; one that does neither would never end.
        if (stream.total_in == consumedBefore && stream.total_out == producedBefore) {
            result = Z_BUF_ERROR;
            break;
        }
        if (qint64(stream.total_out) > qint64(stated))
            break;
        if (stream.avail_out > 0 && stream.avail_in == 0) {
            result = Z_BUF_ERROR;
            break;
        }
        if (stream.avail_out == 0) {
            capacity = qMin(limit, capacity * 2);
            plain.resize(int(capacity));
        }
    }
    const qint64 produced = qint64(stream.total_out);
    inflateEnd(&stream);
    if (produced > qint64(stated)) {
        error = QStringLiteral("inflates past its stated %1 bytes").arg(stated);
    } else if (result != Z_STREAM_END) {
        error = result == Z_BUF_ERROR ? QStringLiteral("is cut short") : QStringLiteral("is damaged");
    } else if (produced == 0) {
        error = QStringLiteral("holds nothing");
    } else {
        plain.resize(int(produced));
        return true;
    }
    plain.clear();
    return false;
}

// Replaces an exported file by its compressed form; false, with the file as it was, when that cannot be written.
// A file that cannot be read stays as it is.
[[nodiscard]] bool compressExport(const QString& path)
{
    QFile file;
    if (!GHDeviceFolders::openRead(path, file)) {
        qWarning("cannot read %s to compress it", qUtf8Printable(path));
        return true;
    }
    // Larger than the import takes back: the share would be of no use.
    const qint64 size = file.size();
    if (size > qint64(kMaxInflatedSize)) {
        qWarning("%s has %lld bytes, more than a share may hold", qUtf8Printable(path), size);
        return false;
    }
    const QByteArray plain = file.read(size);
    // Cut short by a read error, the share would hold part of the export.
    if (plain.size() != size) {
        qWarning("cannot read %s to compress it: %s", qUtf8Printable(path), qUtf8Printable(file.errorString()));
        return false;
    }
    file.close();
    return replaceFile(path, qCompress(plain, 9));
}

// Copies a file whole, a device's never through a link at either name; false, logged, otherwise.
bool copyFile(const QString& source, const QString& destination)
{
    QFile input;
    const qint64 size = GHDeviceFolders::openRead(source, input) ? input.size() : -1;
    if (size > qint64(kMaxInflatedSize)) {
        qWarning("%s has %lld bytes, more than a share may hold", qUtf8Printable(source), size);
        return false;
    }
    const QByteArray bytes = size >= 0 ? input.read(size) : QByteArray();
    if (size < 0 || bytes.size() != size || !replaceFile(destination, bytes)) {
        qWarning("cannot copy %s to %s", qUtf8Printable(source), qUtf8Printable(destination));
        return false;
    }
    return true;
}

// Decompresses a received share in place. False when the import must not go on: the file is unchanged then. A file
// that cannot be opened is imported as it is.
[[nodiscard]] bool decompressShare(const QString& path)
{
    QFile file;
    if (!GHDeviceFolders::openRead(path, file)) {
        qWarning("cannot read the share %s", qUtf8Printable(path));
        return true;
    }
    const qint64 size = file.size();
    if (size > kMaxCompressedSize) {
        qWarning("the compressed share %s has %lld bytes, more than a share may hold; not imported",
                 qUtf8Printable(path), size);
        return false;
    }
    // No more than it had when opened, should it grow meanwhile; read(n) reserves all n bytes up front.
    const QByteArray compressed = file.read(size);
    if (compressed.size() != size) {
        qWarning("cannot read the share %s: %s; not imported", qUtf8Printable(path),
                 qUtf8Printable(file.errorString()));
        return false;
    }
    file.close();
    QByteArray plain;
    QString error;
    if (!inflateShare(compressed, plain, error)) {
        qWarning("the compressed share %s %s; not imported", qUtf8Printable(path), qUtf8Printable(error));
        return false;
    }
    if (!replaceFile(path, plain)) {
        qWarning("cannot write the share %s decompressed; not imported", qUtf8Printable(path));
        return false;
    }
    return true;
}

// Qt's parser takes the Z of the form as a literal; the text is UTC all the same. Invalid for any other text.
QDateTime utcTime(const QString& text)
{
    // Read as a UTC time from the start: read as the computer's local time first, an instant in the hour its clock
    // skips would be no time at all, and the result would depend on the computer's zone.
    const int separator = text.indexOf(QLatin1Char('T'));
    if (separator < 0 || !text.endsWith(QLatin1Char('Z')))
        return QDateTime();
    const QDate date = QDate::fromString(text.left(separator), QLatin1String(kDateFormat));
    const QTime time =
        QTime::fromString(text.mid(separator + 1, text.size() - separator - 2), QLatin1String(kClockFormat));
    return date.isValid() && time.isValid() ? QDateTime(date, time, Qt::UTC) : QDateTime();
}

// The time text as the unsigned seconds since 1970 that the databases keep; false, logged, when it is no time or a
// time before 1970 or after 2106, which those seconds cannot hold without wrapping into another date.
[[nodiscard]] bool storedSeconds(const QString& text, const char* what, quint32& seconds)
{
    const QDateTime time = utcTime(text);
    if (!time.isValid()) {
        qWarning("%s: \"%s\" is not a time; not stored", what, qUtf8Printable(text));
        return false;
    }
    const qint64 value = time.toSecsSinceEpoch();
    if (value < 0 || value > qint64(std::numeric_limits<quint32>::max())) {
        qWarning("%s: the time \"%s\" lies outside 1970 to 2106; not stored", what, qUtf8Printable(text));
        return false;
    }
    seconds = quint32(value);
    return true;
}

// A bound in degrees as millionths, truncated; "0" for what no 64-bit integer holds.
QString microDegrees(const QString& degrees)
{
    const double value = std::trunc(degrees.toDouble() * 1000000.0);
    if (!std::isfinite(value) || std::fabs(value) >= 9.0e18)
        return QStringLiteral("0");
    return QString::number(qint64(value));
}

// A text of a shared file as it is stored. A null text would bind as NULL, which no filter matches; the columns hold
// texts. A leading U+FEFF is left out, as the database would leave it out: invisible, it refuses no file its item.
// What else the database would not give back is refused where the row is written.
QVariant text(const QString& value)
{
    if (value.startsWith(QChar(0xFEFF))) {
        qWarning("share import: the text \"%s\" is stored without its leading U+FEFF", qUtf8Printable(value.mid(1)));
        return QVariant(value.mid(1));
    }
    return value.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(value);
}

enum class RouteInsert { Inserted, AlreadyStored, WithoutItsFile, NotARoute, Failed };

// AlreadyStored: a route of the same title and total length is there. WithoutItsFile: it is there without its file
// or its text, as an import cut off after the row, whose removal was refused too, leaves it; rowId is that route's.
// NotARoute: a share of another type. Failed: no database, or a statement that did not run.
[[nodiscard]] RouteInsert insertShareRoute(GHShareType type, const GHGpx2& document, int& rowId)
{
    if (type != SHARE_ROUTE && type != SHARE_TRACE_LOG)
        return RouteInsert::NotARoute;
    const QString database = GHDeviceDB::findDbFile(GHDeviceDB::getFlashHome(), QString(), kRouteDb);
    if (database.isEmpty()) {
        qWarning("no route database in %s for a shared route", qUtf8Printable(GHDeviceDB::getFlashHome()));
        return RouteInsert::Failed;
    }
    static const GHGpxMetadata kNoMetadata;
    const GHGpxMetadata& meta = document.metadata ? *document.metadata : kNoMetadata;

    quint32 createTime = 0;
    if (!meta.time.isEmpty()) {
        // CreateTime stays 0 for a time that cannot be stored: the route itself is still whole.
        static_cast<void>(storedSeconds(meta.time, qUtf8Printable(QStringLiteral("shared route \"%1\"").arg(meta.name)),
                                        createTime)); // logged there; the route goes in without a creation time
    }

    // The filter's values are bound: names come from other people's files and hold quotes.
    RouteDbm lookup(database);
    // Taken once, for the look-up and the row alike, so that a text's note is logged once.
    const QVariant title = text(meta.name);
    const QVariant totalLength = text(meta.trvdist);
    QVector<QVariant> key{title, totalLength};
    QStringList lookupColumns{QStringLiteral("idRoute"), QStringLiteral("Route")};
    lookup.setColumns(&lookupColumns);
    lookup.setFilter(QStringLiteral("Title=? and TotalLength=?"));
    lookup.setValues(&key);
    {
        QSqlQuery query = GHSqlCRUD::select(&lookup, true);
        if (!query.isActive()) {
            qWarning("cannot look for the shared route \"%s\" in %s: %s", qUtf8Printable(meta.name),
                     qUtf8Printable(database), qUtf8Printable(query.lastError().text()));
            return RouteInsert::Failed;
        }
        if (query.next()) {
            bool isNumber = false;
            const int found = query.value(0).toInt(&isNumber);
            if (isNumber && query.value(1).toString().isEmpty() &&
                GHDeviceFolders::kindOf(routeGpxFile(GHDeviceDB::getFlashHome(), found)) ==
                    GHDeviceFolders::Kind::Missing) {
                qWarning("the shared route \"%s\" is route %d without its file; the file is stored now",
                         qUtf8Printable(meta.name), found);
                rowId = found;
                return RouteInsert::WithoutItsFile;
            }
            qWarning("the shared route \"%s\" is stored already as route %s", qUtf8Printable(meta.name),
                     qUtf8Printable(query.value(0).toString()));
            return RouteInsert::AlreadyStored;
        }
    }

    RouteDbm model(database);
    QStringList columns{"Title",  "Abstract", "Author", "CreateTime", "StartCountry", "EndCountry",
                        "StartPlace", "EndPlace", "LDLon", "LDLat", "RTLon", "RTLat",
                        "TravelTime", "TotalLength", "ActiveType", "RouteType"};
    QVector<QVariant> values{title,
                             text(meta.desc),
                             text(meta.authorName),
                             qlonglong(createTime),
                             text(meta.sctry),
                             text(meta.ectry),
                             text(meta.splace),
                             text(meta.eplace),
                             microDegrees(meta.boundsMinLon),
                             microDegrees(meta.boundsMinLat),
                             microDegrees(meta.boundsMaxLon),
                             microDegrees(meta.boundsMaxLat),
                             text(meta.trvtime),
                             totalLength,
                             text(meta.acttype),
                             text(meta.rtetype)};
    model.setColumns(&columns);
    model.setValues(&values);
    if (!GHSqlCRUD::insert(&model)) {
        qWarning("cannot insert the shared route \"%s\" into %s", qUtf8Printable(meta.name),
                 qUtf8Printable(database));
        return RouteInsert::Failed;
    }
    bool isNumber = false;
    rowId = model.m_lastInsertId.toInt(&isNumber);
    if (!isNumber) {
        qWarning("the shared route \"%s\" got no row id", qUtf8Printable(meta.name));
        return RouteInsert::Failed;
    }
    return RouteInsert::Inserted;
}

bool isTrue(const QString& value)
{
    return value.toLower() == QLatin1String("true");
}

[[nodiscard]] bool insertInterval(quint32 workoutRow, const GHTrnInterval& interval)
{
    QStringList columns{"wid", "iid", "needlap", "name"};
    QVector<QVariant> values{workoutRow, interval.id.toInt(), isTrue(interval.needLap) ? 1 : 0, text(interval.name)};
    if (const GHTrnTarget* target = interval.target) {
        columns << "targettype" << "targetlow" << "targethigh" << "targetishard";
        values << target->type.toInt() << target->low.toInt() << target->high.toInt()
               << (isTrue(target->ishardcon) ? 1 : 0);
    }
    if (const GHTrnDuration* duration = interval.duration) {
        columns << "durtype" << "durvalue" << "durismanual";
        values << duration->type.toInt() << duration->value.toInt() << (isTrue(duration->ismanual) ? 1 : 0);
        if (!duration->segidxStart.isEmpty() || !duration->segidxEnd.isEmpty()) {
            columns << "dursegstart" << "dursegend";
            values << duration->segidxStart.toInt() << duration->segidxEnd.toInt();
        }
        if (!duration->locationLat.isEmpty() && !duration->locationLon.isEmpty()) {
            columns << "durlat" << "durlon";
            values << float(duration->locationLat.toFloat() * 1000000.0f)
                   << float(duration->locationLon.toFloat() * 1000000.0f);
        }
    }
    if (!interval.goTo.isEmpty()) {
        columns << "nextiid" << "repeatcnt";
        values << interval.goTo.toInt() << interval.goToRepeat.toInt();
    }
    bool isNumber = false;
    const int logreso = interval.logreso.toInt(&isNumber);
    if (isNumber) {
        columns << "logreso";
        values << logreso;
    }
    GHWorkoutIntervalModel model;
    model.setColumns(&columns);
    model.setValues(&values);
    return GHSqlCRUD::insert(&model);
}

enum class WorkoutOutcome { Stored, AlreadyThere, Failed };

// A workout id of the file as the unsigned 32-bit number it stands for; false, logged, for anything else: read as 0
// it would take the place of another workout or count as one stored already.
[[nodiscard]] bool workoutId(const GHTrnWorkout& workout, const QString& text, const char* what, quint32& id)
{
    bool isNumber = false;
    id = text.toUInt(&isNumber, 10);
    if (isNumber)
        return true;
    qWarning("workout import: the workout \"%s\" has the %s \"%s\", which is no workout id; not stored",
             qUtf8Printable(workout.name), what, qUtf8Printable(text));
    return false;
}

[[nodiscard]] WorkoutOutcome importWorkout(const GHTrnWorkout& workout, const QString& createTime)
{
    GHWorkoutProvider provider;
    quint32 wid = 0;
    if (!workoutId(workout, workout.id, "id", wid))
        return WorkoutOutcome::Failed;
    // Without an origin the workout replaces none.
    quint32 orgid = wid;
    if (!workout.orgid.isEmpty() && !workoutId(workout, workout.orgid, "orgid", orgid))
        return WorkoutOutcome::Failed;
    // Savepoint around one imported workout: a replaced workout comes back when its successor cannot be stored.
    GHSqlSavepoint transaction(GHWorkoutModel(), "ghshareimport", "workout import");
    if (!transaction.isOpen())
        return WorkoutOutcome::Failed;

    if (orgid != wid) {
        const unsigned int replaced = provider.getPrimaryKey(orgid);
        // Returning at once matters also when the failure ended the whole transaction: later inserts would then
        // run outside it and stay, whatever this import reports.
        if (replaced != GHWorkoutProvider::NO_PRIMARY_KEY && !provider.remove(replaced)) {
            qWarning("workout import: cannot remove workout %u, which workout %u replaces", orgid, wid);
            return WorkoutOutcome::Failed;
        }
    }
    if (provider.getPrimaryKey(wid) != GHWorkoutProvider::NO_PRIMARY_KEY)
        return transaction.commit() ? WorkoutOutcome::AlreadyThere : WorkoutOutcome::Failed;
    // A failed look-up reads as "not stored" and may have ended the transaction all the same.
    if (!transaction.isHeld()) {
        qWarning("workout import: the transaction for workout %u has ended; not stored", wid);
        return WorkoutOutcome::Failed;
    }

    QStringList columns{"wid", "orgid", "daily", "repeatcnt", "wtype", "subtype", "name", "desc"};
    QVector<QVariant> values{wid,
                             orgid,
                             isTrue(workout.daily) ? 1 : 0,
                             workout.repeat.toInt(),
                             workout.type.toInt(),
                             workout.subtype.toInt(),
                             text(workout.name),
                             text(workout.desc)};
    if (!workout.acttype.isEmpty()) {
        columns << "acttype";
        values << workout.acttype.toInt();
    }
    if (!workout.time.isEmpty()) {
        quint32 seconds = 0;
        if (GHWorkoutProvider::storedSeconds(utcTime(workout.time), seconds)) {
            columns << "datetime";
            values << seconds;
        } else {
            qWarning("imported workout %u: \"%s\" is no time that the database gives back (1970 to 2106); stored "
                     "without it",
                     wid, qUtf8Printable(workout.time));
        }
    }
    columns << "createtime";
    values << text(createTime);
    if (!workout.listOrder.isEmpty()) {
        columns << "listOrder";
        values << workout.listOrder.toInt();
    }
    GHWorkoutModel model;
    model.setColumns(&columns);
    model.setValues(&values);
    if (!GHSqlCRUD::insert(&model)) {
        qWarning("workout import: cannot insert workout %u", wid);
        return WorkoutOutcome::Failed;
    }
    const quint32 row = model.m_lastInsertId.toUInt();
    if (workout.intervals.isEmpty()) {
        qWarning("workout import: workout %u has no intervals", wid);
        return WorkoutOutcome::Failed;
    }
    for (const GHTrnInterval* interval : workout.intervals) {
        if (!interval || !insertInterval(row, *interval)) {
            qWarning("workout import: cannot insert an interval of workout %u", wid);
            return WorkoutOutcome::Failed;
        }
    }
    return transaction.commit() ? WorkoutOutcome::Stored : WorkoutOutcome::Failed;
}

// A share whose content is stored is removed; one that stays would only be imported again and found stored.
void doneWith(const QString& path)
{
    if (!removeIfThere(path))
        qWarning("the share %s is stored but stays", qUtf8Printable(path));
}

// The route log of a shared route, made on the computer and put in place as every device file is, by a copy beside
// it renamed over it: one written at its name would stay there half written when a cut stops it.
[[nodiscard]] bool saveRouteLog(const QString& destination, const GHGpx2& document)
{
    const QTemporaryDir scratch;
    if (!scratch.isValid()) {
        qWarning("no scratch folder for the route log %s: %s", qUtf8Printable(destination),
                 qUtf8Printable(scratch.errorString()));
        return false;
    }
    const QString log = scratch.filePath(QStringLiteral("route.gpx"));
    return GHBinaryLogger::saveGpsData(log, document) && copyFile(log, destination);
}

} // namespace

QString GHDeviceDB::getShareData(GHShareType type, GHId id, bool& uploaded, unsigned flags,
                                 std::optional<quint32>* workout)
{
    if (workout)
        workout->reset();
    QString path;
    switch (type) {
    case SHARE_WORKOUT: {
        uploaded = false;
        path = exportFolder() + QStringLiteral("/export-%1.wrk").arg(id.rowId);
        if (!removeIfThere(path) ||
            !GHWorkoutProvider().exportWorkout(unsigned(id.rowId), path, !(flags & GHTraceLog::EXPORT_SCRATCH)))
            path.clear();
        break;
    }
    case SHARE_TRACE_LOG: path = GHTraceLog::gpsTrackToGpx(id, uploaded, int(flags), workout); break;
    case SHARE_ROUTE: path = _preRouteToGpx(id, uploaded); break;
    }
    if (GHTraceLog::deprecated() && (flags & SHARE_COMPRESS) && !path.isEmpty() && !compressExport(path))
        path.clear();
    return path;
}

QString GHDeviceDB::_preRouteToGpx(GHId id, bool& uploaded)
{
    QStringList columns{QStringLiteral("Route"), QStringLiteral("Uploaded")};
    QVector<QVariant> values;
    _getDbData(QStringLiteral("Route"), id, columns, values);
    if (values.size() != 2)
        return QString();
    uploaded = values.at(1).toBool();
    const QString stored = values.at(0).toString();

    const QString output = exportFolder() + QStringLiteral("/export-%1.gpx").arg(id.rowId);
    if (!removeIfThere(output))
        return QString();
    const QString home = homeOf(id.location);
    if (home.isEmpty())
        return QString();
    const QString routeFile = routeGpxFile(home, id.rowId);

    if (GHDeviceFolders::kindOf(routeFile) != GHDeviceFolders::Kind::Missing) {
        if (!copyFile(routeFile, output))
            return QString();
        return output;
    }

    if (!replaceFile(output, stored.toUtf8()))
        return QString();
    // From now on the text lives only in the route file.
    if (copyFile(output, routeFile)) {
        QStringList routeColumn{QStringLiteral("Route")};
        QVector<QVariant> empty{text(QString())};
        // Logged there; a row that keeps its text as well loses nothing, and the exported file is whole.
        static_cast<void>(updateRoute(id, routeColumn, empty));
    } else {
        qWarning("cannot copy %s to %s; the route keeps its text", qUtf8Printable(output), qUtf8Printable(routeFile));
    }
    return output;
}

void GHDeviceDB::setShareData(QString& path, bool compressed)
{
    // This form reports nothing; a file that was not stored stays, and the reason is in the log.
    static_cast<void>(importShareFile(path, compressed));
}

bool GHDeviceDB::importShareFile(const QString& path, bool compressed, TrackShare tracks)
{
    if (GHTraceLog::deprecated() && compressed && !decompressShare(path))
        return false;

    GHGpx2 document;
    if (!GHGpxReader(&document).readFile(path)) {
        QString course = path;
        if (!_importTraining(course)) {
            qWarning("the share %s is neither a GPX share nor a training course that could be stored; kept",
                     qUtf8Printable(path));
            return false;
        }
        doneWith(path);
        return true;
    }
    if (!document.metadata) {
        qWarning("the GPX file %s has no metadata: not a share; nothing stored, kept", qUtf8Printable(path));
        return false;
    }
    bool isNumber = false;
    const int shareType = document.metadata->sharetype.toInt(&isNumber);
    // Judged as read, not as spelt: a rewrite of the text can miss a spelling the reader takes.
    if (isNumber && shareType == SHARE_TRACE_LOG && tracks == TrackShare::Refused) {
        qWarning("the GPX file %s still reads as a shared track (share type \"%s\"), where routes alone are taken; "
                 "nothing stored, kept",
                 qUtf8Printable(path), qUtf8Printable(document.metadata->sharetype));
        return false;
    }
    int rowId = -1;
    switch (isNumber ? insertShareRoute(GHShareType(shareType), document, rowId) : RouteInsert::NotARoute) {
    case RouteInsert::NotARoute:
        qWarning("the GPX file %s shares no route or ride (share type \"%s\"); nothing stored, kept",
                 qUtf8Printable(path), qUtf8Printable(document.metadata->sharetype));
        return false;
    case RouteInsert::AlreadyStored: doneWith(path); return true;
    case RouteInsert::Failed: return false;
    case RouteInsert::WithoutItsFile:
    case RouteInsert::Inserted: break;
    }

    const QString destination = routeGpxFile(getFlashHome(), rowId);
    bool stored = removeIfThere(destination);
    if (stored) {
        stored = GHTraceLog::deprecated() ? copyFile(path, destination) : saveRouteLog(destination, document);
    }
    if (!stored) {
        // No route without its file; deleteRoute removes what reached it.
        qWarning("cannot store the shared route as %s; the share %s is kept", qUtf8Printable(destination),
                 qUtf8Printable(path));
        if (!deleteRoute(GHId(rowId, GHId::FLASH)))
            qWarning("route %d of %s stays without its file", rowId, qUtf8Printable(path));
        return false;
    }
    doneWith(path);
    return true;
}

int GHDeviceDB::_insertShareRoute(int unused, GHShareType type, GHGpx2& document)
{
    Q_UNUSED(unused)
    int rowId = -1;
    return insertShareRoute(type, document, rowId) == RouteInsert::Inserted ? rowId : -1;
}

bool GHDeviceDB::_importTraining(QString& path)
{
    GHTrncrs course;
    if (!GHTrnReader(&course).readFile(path))
        return false;
    const QString createTime = course.metadata ? course.metadata->time : QString();
    // A refused workout is no end: the ones after it are tried as well. The file stays until every workout in it is
    // stored, and a retry skips those that are.
    QStringList refused;
    for (const GHTrnWorkout* workout : qAsConst(course.workouts)) {
        if (workout && importWorkout(*workout, createTime) == WorkoutOutcome::Failed)
            refused << QLatin1Char('"') + workout->id + QLatin1Char('"');
    }
    if (!refused.isEmpty()) {
        qWarning("workout import: of the course %s the workouts %s are not stored", qUtf8Printable(path),
                 qUtf8Printable(refused.join(QLatin1String(", "))));
        return false;
    }
    return true;
}
