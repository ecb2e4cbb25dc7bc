/*
 * Records a ride into binary GPS and sensor logs, a database row and XML side files, and reads
 * stored rides back for GPX export. A GHTraceLog either starts a new ride under a fresh id taken
 * from the local clock, or reopens the logs of a ride whose row exists and appends after their
 * last whole record. writeLocation and writeSensor append records and, like writeEventTag, refuse
 * times earlier than the last GPS time. writeStatistic and writeWorkout rewrite statistics files
 * that stay open until close. The static readers fill a GHTrackDP from a ride's logs, and
 * gpsTrackToGpx writes one out as a GPX file.
 */
#include "ridelog/ghtracelog.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <QVariant>
#include <QXmlStreamWriter>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "devicefiles/ghdevicefolders.h"
#include "gpx/ghgpxwriter.h"
#include "location/ghlivelocation.h"
#include "ridelog/ghpsfheader.h"
#include "ridelog/ghstatisticreader.h"
#include "ridelog/ghtotrainstatxml.h"
#include "ridelog/ghtrackdp.h"
#include "search/ghdevicedb.h"
#include "search/ghdevicedb_p.h"
#include "training/ghworkout.h"
#include "training/ghworkoutprovider.h"
#include "util/ghtimetext.h"
#include "xml/ghxmlinput.h"

namespace {

// Event kinds as they appear in the upper 16 bits of an event tag.
const int PAUSE_KIND = 1;
const int RESUME_KIND = 2;
// Far more rides than anyone starts in a day; stepping beyond this means the id check itself is failing.
const quint32 MAX_ID_STEPS = 86400;
// Logs from this size on are thinned when read for an export.
const qint64 THIN_FROM_BYTES = 30000;
// A user profile is a few kilobytes of settings.
const qint64 MAX_PROFILE_BYTES = qint64(1) << 20;

// The local wall-clock time relabelled as UTC, in seconds since 1970.
quint32 clockId()
{
    // Example: at 14:30:00 local time the id is the seconds from 1970 to 14:30:00 UTC of the same
    // date, whatever the zone; gpsTrackToGpx relies on this to name the file after the local
    // start.
    const QDateTime local = QDateTime::currentDateTime();
    return quint32(QDateTime(local.date(), local.time(), Qt::UTC).toSecsSinceEpoch());
}

template<typename T>
T saturated(qint64 value, qint64 lowest, qint64 highest)
{
    // Clamps before converting, so an out-of-range value stops at a bound instead of wrapping:
    // 40000 with highest 32000 gives 32000.
    return T(qBound(lowest, value, highest));
}

} // namespace

// A log made this way always starts a new ride under a fresh id.
GHTraceLog::GHTraceLog()
    : m_statistic2(nullptr), m_id(0), m_statistic(nullptr), m_lastTime(0), m_lastAltitude(NO_ALTITUDE)
{
    createNew();
}

// An id with a TraceLog row continues that ride's logs; without a row, a new ride with a fresh
// clock id starts and the id given is not used.
GHTraceLog::GHTraceLog(quint32 id)
    : m_statistic2(nullptr), m_id(0), m_statistic(nullptr), m_lastTime(0), m_lastAltitude(NO_ALTITUDE)
{
    QStringList columns{QStringLiteral("idRoute")};
    QVector<QVariant> values;
    GHDeviceDB::getTraceLogData(GHId(qint32(id), GHId::FLASH), columns, values);
    if (values.isEmpty())
        createNew();
    else
        continueLog(id);
}

GHTraceLog::~GHTraceLog()
{
    close();
}

// An id is free only when no row holds it and neither binary log path names anything.
bool GHTraceLog::idIsFree(quint32 id)
{
    QStringList columns{QStringLiteral("idRoute")};
    QVector<QVariant> values;
    GHDeviceDB::getTraceLogData(GHId(qint32(id), GHId::FLASH), columns, values);
    // Anything at a log's name, a link too, keeps the id taken.
    return values.isEmpty() && GHDeviceFolders::kindOf(getTraceLogGPS(id)) == GHDeviceFolders::Kind::Missing &&
           GHDeviceFolders::kindOf(getTraceLogTRN(id)) == GHDeviceFolders::Kind::Missing;
}

void GHTraceLog::createNew()
{
    // Starts at the clock id and steps up one at a time past taken ids: two rides started in the
    // same second get ids t and t+1.
    quint32 id = clockId();
    quint32 steps = 0;
    while (!idIsFree(id)) {
        // The test for the largest value keeps ++id from wrapping to 0, and giving up leaves m_id
        // at 0 and opens no log. In both cases the message's id - steps + 1 is the first id tried.
        if (++steps > MAX_ID_STEPS || id == 0xFFFFFFFFu) {
            // Writing on would truncate a stored ride; without logs every writer refuses.
            qWarning("no free ride id after %u: no ride is recorded", id - steps + 1);
            return;
        }
        ++id;
    }
    m_id = id;
    // Each step's failure is logged where it happens; the ride goes on with what could be made, and the writers of
    // a log that could not be made refuse every record.
    static_cast<void>(createGpsLog(getTraceLogGPS(id)));    // logged there; writeLocation then fails
    static_cast<void>(createSensorLog(getTraceLogTRN(id))); // logged there; writeSensor then fails
    GHTraceLogRecord record;
    // The row starts with this title and the id; every other numeric field is zero from the
    // record's constructor.
    record.title = QStringLiteral("...");
    record.id = id;
    if (!GHDeviceDB::saveTraceLog(&record, true))
        qWarning("cannot add the TraceLog row of ride %u", id);
    const QString profile = getTraceLogUSR(id);
    // Anything already at the profile path is removed first; when that fails, no copy is made.
    if (!GHDeviceFolders::removeIfThere(profile))
        return;
    const QString userProfile = getUserProfile();
    // With no profile set, or none on disk, the ride simply gets no profile copy.
    if (userProfile.isEmpty() || GHDeviceFolders::kindOf(userProfile) == GHDeviceFolders::Kind::Missing)
        return;
    QFile source;
    const qint64 size = GHDeviceFolders::openRead(userProfile, source) ? source.size() : -1;
    // Reads at most one byte past the limit; a file whose size changed after it was taken fails
    // the bytes.size() check instead of being copied in part.
    const QByteArray bytes = size >= 0 ? source.read(qMin(size, MAX_PROFILE_BYTES + 1)) : QByteArray();
    if (size < 0 || size > MAX_PROFILE_BYTES || bytes.size() != size || !GHDeviceFolders::writeFile(profile, bytes))
        qWarning("cannot copy the user profile %s to %s", qUtf8Printable(userProfile), qUtf8Printable(profile));
}

void GHTraceLog::continueLog(quint32 id)
{
    m_id = id;
    // The GPS log also restores m_lastTime from its last record, so later writes cannot go back
    // before it; the sensor log only gets its count.
    m_gpsLog = reopenLog(getTraceLogGPS(id), GHPSFRecord::SIZE, m_gpsRecords, &m_lastTime);
    m_sensorLog = reopenLog(getTraceLogTRN(id), GHPSFSensorRecord::SIZE, m_sensorRecords, nullptr);
}

FILE* GHTraceLog::reopenLog(const QString& path, int recordSize, quint32& count, quint32* lastTime)
{
    // Zeroed first so that every early return reports no records.
    count = 0;
    if (GHDeviceFolders::kindOf(path) == GHDeviceFolders::Kind::Missing)
        return nullptr;
    FILE* file = GHDeviceFolders::openStream(path, true);
    if (!file) {
        qWarning("cannot reopen the ride log %s", qUtf8Printable(path));
        return nullptr;
    }
    unsigned char header[GHPSFHeader::SIZE];
    // Two fixed header bytes must hold the values this code's logs carry; any other file is closed
    // and not appended to.
    if (std::fread(header, 1, sizeof header, file) != sizeof header || header[16] != 0 || header[17] != 2) {
        qWarning("not continuing the ride log %s: it has no header of a format we write", qUtf8Printable(path));
        std::fclose(file);
        return nullptr;
    }
    // Our records are of the short form; appending them to a log of the extended form would misalign both.
    GHPSFHeader version;
    std::memcpy(version.version, header + GHPSFHeader::VERSION_OFFSET, 4);
    // Only the sensor log's record size is checked against its header here.
    if (recordSize == GHPSFSensorRecord::SIZE && GHPSFSensorRecord::recordSize(version) != recordSize) {
        qWarning("not continuing the sensor log %s: its records are of the extended form", qUtf8Printable(path));
        std::fclose(file);
        return nullptr;
    }
    // The file's size bounds the loop: it ends at the first short read.
    unsigned char record[GHPSFSensorRecord::EXTENDED_SIZE];
    while (std::fread(record, 1, size_t(recordSize), file) == size_t(recordSize)) {
        ++count;
        // Each whole record overwrites the time, so it ends as the last record's time.
        if (lastTime)
            *lastTime = qFromBigEndian<quint32>(record + GHPSFRecord::TIME_OFFSET);
    }
    // Whatever follows the last whole record is a record cut short; new records begin where it began.
    const long end = long(GHPSFHeader::SIZE) + long(count) * recordSize;
    // Any failure here closes the file and leaves the log uncontinued with count back at 0; on
    // success the seek leaves the position at end, where the next record goes.
    if (std::ferror(file) || std::fflush(file) != 0 || ::ftruncate(fileno(file), end) != 0 ||
        std::fseek(file, end, SEEK_SET) != 0) {
        qWarning("cannot continue the ride log %s: %s", qUtf8Printable(path), std::strerror(errno));
        std::fclose(file);
        count = 0;
        return nullptr;
    }
    return file;
}

void GHTraceLog::close()
{
    // Clears the ride's pause mark, whatever its state, for any ride that got an id.
    if (m_id != 0 && !GHDeviceDB::markTraceLogPause(m_id, 0))
        qWarning("cannot mark ride %u running again: the ride list leaves it out", m_id);
    // Both statistics streams end null, so a second close leaves them alone.
    for (FILE** stream : {&m_statistic, &m_statistic2}) {
        if (*stream && std::fclose(*stream) != 0)
            qWarning("closing a statistics file of ride %u failed: %s", m_id, std::strerror(errno));
        *stream = nullptr;
    }
}

GHId GHTraceLog::getId() const
{
    return GHId(qint32(m_id), GHId::STORAGE);
}

bool GHTraceLog::writeLocation(quint32 time, GHLiveLocation* location, int altitude)
{
    // Also rejects a time earlier than the last accepted GPS time.
    if (!m_gpsLog || !location || time < m_lastTime)
        return false;
    // Stored before the zero-position check, so a point without a fix still moves the time
    // forward.
    m_lastTime = time;
    const qint32 longitude = location->getLongitude();
    const qint32 latitude = location->getLatitude();
    if (longitude == 0 && latitude == 0)
        return false;
    // A missing altitude repeats the last known one, or 0 before any is known.
    if (altitude == NO_ALTITUDE) {
        altitude = m_lastAltitude == NO_ALTITUDE ? 0 : m_lastAltitude;
    } else {
        m_lastAltitude = altitude;
    }
    GHPSFRecord record;
    record.longitude = longitude;
    record.latitude = latitude;
    // Beyond its field a value stays at the nearest one that does not read as "none", rather than wrapping.
    record.altitude = saturated<qint16>(altitude, -32768, GHPSFRecord::NO_ALTITUDE - 1);
    record.bearing = saturated<qint16>(qint64(location->getBearing()), -32768, GHPSFRecord::NO_BEARING - 1);
    // Example: a speed of 36 gives 36 * 1000 / 60 = 600 before clamping.
    record.speed = saturated<quint16>(qint64(location->getSpeed() * 1000 / 60), 0, GHPSFRecord::NO_SPEED - 1);
    record.typeFlag = 0;
    record.time = time;
    return writeRecord(record);
}

// Nine values are expected, and index 6 is not stored. Each value is narrowed by a plain cast,
// without the clamping writeLocation uses.
bool GHTraceLog::writeSensor(quint32 time, int values[9])
{
    if (!m_sensorLog || !values || time < m_lastTime)
        return false;
    GHPSFSensorRecord record;
    record.time = time;
    record.hrm = quint8(values[0]);
    record.cad = quint8(values[1]);
    record.spd = quint16(values[2]);
    record.tmp = qint16(values[3]);
    record.pwr = quint16(values[4]);
    record.brm = qint32(values[5]);
    record.pdm = quint32(values[7]);
    record.gps = quint16(values[8]);
    return writeRecord(record);
}

bool GHTraceLog::writeEventTag(quint32 time, int tag)
{
    if (time < m_lastTime)
        return false;
    // Example: tag 0x10005 has kind 1, a pause; tag 0x20000 has kind 2, a resume.
    const int kind = tag >> 16;
    bool marked = true;
    if (kind == PAUSE_KIND || kind == RESUME_KIND) {
        // A pause sets the row's pause mark to 1, and a resume clears it to 0.
        marked = GHDeviceDB::markTraceLogPause(m_id, kind == PAUSE_KIND ? 1 : 0);
        if (!marked)
            qWarning("cannot mark ride %u %s", m_id, kind == PAUSE_KIND ? "paused" : "running again");
    }
    // The event goes into the logs all the same; the call fails, as the row still tells the other state.
    const bool written = writeEvent(time, tag);
    return written && marked;
}

void GHTraceLog::updateStartTime(quint32 time)
{
    // The start time goes into the header of each open log; a log that is not open is skipped
    // without a warning.
    for (FILE* file : {m_gpsLog, m_sensorLog}) {
        if (file && !_updateHeaderWord(file, GHPSFHeader::START_TIME_OFFSET, time))
            qWarning("cannot write the start time into a log of ride %u", m_id);
    }
}

bool GHTraceLog::writeDbRecord(GHTraceLogRecord* record)
{
    if (!record)
        return false;
    // The record's own id is overwritten with this ride's before saving, and the flag passed is
    // false where createNew passes true.
    record->id = m_id;
    return GHDeviceDB::saveTraceLog(record, false);
}

bool GHTraceLog::writeWorkoutPlan(unsigned int workoutId)
{
    GHWorkoutProvider provider;
    // From here on, every path ends by deleting the workout.
    GHWorkout* workout = provider.findById(workoutId);
    if (!workout)
        return false;
    const bool loaded = provider.loadDetail(workout);
    bool written = false;
    if (loaded) {
        const QString path = getTraceLogPLN(m_id);
        GHDeviceSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            QXmlStreamWriter writer(&file);
            writer.setCodec("UTF-8");
            writer.setAutoFormatting(true);
            writer.setAutoFormattingIndent(2);
            workout->writeWorkout(writer);
            // The file counts as written only when the writer reports no error and commit
            // succeeds.
            written = !writer.hasError() && file.commit();
        }
        if (!written)
            qWarning("cannot write the workout plan %s: %s", qUtf8Printable(path), qUtf8Printable(file.errorString()));
    }
    delete workout;
    return written;
}

bool GHTraceLog::writeStatistic(QVector<GHTripStatistic>* statistics)
{
    return writeStatistic(m_statistic, getTraceLogSTA(m_id), statistics);
}

bool GHTraceLog::writeStatistic(FILE*& stream, const QString& path, QVector<GHTripStatistic>* statistics)
{
    if (!statistics)
        return false;
    // Created on the first call and kept in the member passed by reference, so later calls rewrite
    // the same open file.
    if (!stream) {
        stream = GHDeviceFolders::createStream(path);
        if (!stream) {
            qWarning("cannot write the statistics %s", qUtf8Printable(path));
            return false;
        }
    }
    return GHToTrainStatXml(statistics).serialize(stream);
}

bool GHTraceLog::writeWorkout(GHWorkout* workout, QVector<GHIntervalLogData>* intervals,
                              QVector<GHTripStatistic>* statistics)
{
    // No intervals means nothing to log; this counts as success, before the workout is even
    // checked.
    if (!intervals || intervals->isEmpty())
        return true;
    if (!workout)
        return false;
    const QString path = getTraceLogWRK(m_id);
    GHDeviceSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning("cannot write the workout log %s: %s", qUtf8Printable(path), qUtf8Printable(file.errorString()));
        return false;
    }
    QXmlStreamWriter writer(&file);
    writer.setCodec("UTF-8");
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartElement(QStringLiteral("wrklog"));
    writer.writeAttribute(QStringLiteral("id"), QString::number(workout->wid));
    writer.writeAttribute(QStringLiteral("type"), QString::number(qint32(workout->type)));
    writer.writeAttribute(QStringLiteral("subtype"), QString::number(workout->subtype));
    for (int i = 0; i < intervals->size(); ++i) {
        writer.writeStartElement(QStringLiteral("interval"));
        writer.writeAttribute(QStringLiteral("order"), QString::number(i + 1));
        writer.writeTextElement(QStringLiteral("start"), tm_i2s(intervals->at(i).startTime));
        writer.writeTextElement(QStringLiteral("end"), tm_i2s(intervals->at(i).endTime));
        writer.writeEndElement();
    }
    const QPair<const char*, int> references[] = {
        {"lthr", workout->lthr}, {"mhr", workout->mhr}, {"ftp", workout->ftp}, {"map", workout->map}};
    // Reference values of zero are left out.
    for (const auto& reference : references) {
        if (reference.second != 0)
            writer.writeTextElement(QLatin1String(reference.first), QString::number(reference.second));
    }
    writer.writeEndElement();
    if (writer.hasError() || !file.commit()) {
        qWarning("cannot write the workout log %s: %s", qUtf8Printable(path), qUtf8Printable(file.errorString()));
        return false;
    }
    // Under a deprecated system version no second statistics file is written, and the workout log
    // alone decides the result.
    if (deprecated())
        return true;
    return writeStatistic(m_statistic2, getTraceLogST2(m_id), statistics);
}

void GHTraceLog::setBufferSize(int) {}

bool GHTraceLog::hasStatistic(quint32 id)
{
    // Only a path of kind File counts; any other kind at the name does not.
    return GHDeviceFolders::kindOf(getTraceLogSTA(id)) == GHDeviceFolders::Kind::File;
}

bool GHTraceLog::readStatistic(quint32 id, GHStatisticReader* reader)
{
    return reader && reader->read(getTraceLogSTA(id));
}

GHTrackDP* GHTraceLog::getRouteDP(GHId id)
{
    // Only an id whose location names a home folder can have a route file.
    if (!GHId::namesHome(id.location))
        return nullptr;
    const QString path = routeGpxFile(GHDeviceDB::homeOf(id.location), id.rowId);
    if (GHDeviceFolders::kindOf(path) != GHDeviceFolders::Kind::File)
        return nullptr;
    GHTrackDP* provider = new GHTrackDP;
    QDate date;
    // The route needs both its overview row and a readable GPX file; if either fails, the provider
    // is freed.
    if (!provider->readRouteOverview(id) || !provider->readGpsData(path, false, date)) {
        delete provider;
        return nullptr;
    }
    return provider;
}

GHTrackDP* GHTraceLog::getTrackDP(GHId id, bool skipCheck)
{
    bool large = false;
    // With skipCheck the size is not looked at and the log is read unthinned; otherwise a missing
    // GPS log gives no provider.
    if (!skipCheck) {
        const qint64 size = GHDeviceFolders::fileSize(getTraceLogGPS(quint32(id.rowId)));
        if (size < 0)
            return nullptr;
        large = size >= THIN_FROM_BYTES;
    }
    GHTrackDP* provider = new GHTrackDP;
    if (!provider->readData(id.rowId, large)) {
        delete provider;
        return nullptr;
    }
    return provider;
}

bool GHTraceLog::workoutOfLog(GHXmlInput& input, quint32& wid, QString* idText)
{
    const auto& reader = input.reader();
    while (!reader.atEnd()) {
        if (input.next() == GHXmlInput::StartElement && reader.name() == QLatin1String("wrklog")) {
            bool ok = false;
            const QStringRef id = reader.attributes().value(QLatin1String("id"));
            // Parsed in base 10; a failed parse returns false and, when asked for, hands back the
            // attribute's raw text.
            wid = id.toUInt(&ok, 10);
            if (!ok && idText)
                *idText = id.toString();
            return ok;
        }
    }
    // Reaching the end without a wrklog element returns false and leaves wid untouched.
    return false;
}

QString GHTraceLog::gpsTrackToGpx(GHId id, bool& uploaded, int flags, std::optional<quint32>* workout)
{
    // Cleared first, so every failure leaves it empty.
    if (workout)
        workout->reset();
    QStringList columns{QStringLiteral("CreateTime"), QStringLiteral("Uploaded")};
    QVector<QVariant> values;
    GHDeviceDB::getTraceLogData(id, columns, values);
    // Both columns must come back, or there is no row to export.
    if (values.size() != 2) {
        qWarning("cannot export ride %d: it has no TraceLog row", id.rowId);
        return QString();
    }
    uploaded = values.at(1).toBool();
    bool ok = false;
    const qlonglong createTime = values.at(0).toLongLong(&ok);
    // CreateTime must fit in 32 bits, as it names the ride's log files.
    if (!ok || createTime < 0 || createTime > qlonglong(0xFFFFFFFFu)) {
        qWarning("cannot export ride %d: its CreateTime is no ride id", id.rowId);
        return QString();
    }
    const quint32 fileId = quint32(createTime);

    QString folder = GHDeviceDB::getOutputHome();
    // With no output folder set, the file goes to the ride-log folder.
    if (folder.isEmpty())
        folder = getHomeDir();
    // The id is a wall-clock time stored as UTC: formatted as UTC it gives back the local time of the start.
    const QString path = folder + QLatin1Char('/') +
                         QDateTime::fromSecsSinceEpoch(qint64(fileId), Qt::UTC).toString(QStringLiteral("yyyyMMddhhmmss")) +
                         QLatin1String(".gpx");

    const QString gpsLog = getTraceLogGPS(fileId);
    const qint64 gpsSize = GHDeviceFolders::fileSize(gpsLog);
    if (gpsSize < 0) {
        qWarning("cannot export ride %u: its GPS log %s is missing or no regular file", fileId, qUtf8Printable(gpsLog));
        return QString();
    }
    const bool sensorLog = GHDeviceFolders::kindOf(getTraceLogTRN(fileId)) != GHDeviceFolders::Kind::Missing;
    // When the flag asks for sensors, a ride without a sensor log is not exported.
    if ((flags & EXPORT_NEEDS_SENSOR_LOG) && !sensorLog) {
        qWarning("cannot export ride %u: its sensor log is missing", fileId);
        return QString();
    }
    // Thinning needs both the flag and a GPS log of at least THIN_FROM_BYTES.
    const bool thin = (flags & EXPORT_THIN) && gpsSize >= THIN_FROM_BYTES;
    GHTrackDP provider;
    if (sensorLog) {
        if (!provider.readData(int(fileId), thin))
            return QString();
    } else {
        // Without the flag a ride recorded without sensors goes out with its track alone, where reading the ride
        // as a whole would refuse it for the missing log.
        provider.m_id = int(fileId);
        static_cast<void>(provider.readTrackOverview(GHId(int(fileId), GHId::FLASH))); // a missing row is no failure
        QDate date;
        if (!provider.readGpsData(gpsLog, thin, date))
            return QString();
    }
    GHGpxWriter writer(QStringLiteral("2.0"), &provider);
    // A failed write returns an empty path; the second argument is false when EXPORT_SCRATCH is
    // set.
    if (!writer.writeFile(path, !(flags & EXPORT_SCRATCH)))
        return QString();
    // Set only after the file is written.
    if (workout)
        *workout = provider.writtenWorkout();
    return path;
}
