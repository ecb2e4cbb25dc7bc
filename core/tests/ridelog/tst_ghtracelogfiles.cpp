/*
 * Exercises GHTraceLog against real files and a real route database in a scratch tree prepared by
 * init and removed by cleanup. Each test opens a ride log in a block, so the destructor runs
 * before the files and the TraceLog row are checked. The GPS and sensor files are read back by
 * hand, independently of the code under test: a 52-byte header with little-endian counters, then
 * fixed-size records with big-endian fields, 20 bytes per location and 22 per sensor sample. The
 * tests cover ids, time order, pause marking, recovery from a torn tail, workout logs, GPX export,
 * data providers and a full disk.
 */
#include <QtTest>

#include <QTemporaryDir>

#include <memory>

#include "ghtestdevicehomes.h"
#include "ghtestridelogs.h"
#include "ghtestsqlite.h"
#include "jxrealmount.h"
#include "jxtimezoneguard.h"
#include "location/ghlivelocation.h"
#include "ridelog/ghtracelog.h"
#include "ridelog/ghtrackdp.h"
#include "search/ghdevicedb.h"
#include "training/ghworkout.h"

using namespace GHTestRideLogs;

namespace {

// One decoded 20-byte GPS record; speed and bearing are read straight from the bytes where needed.
struct StoredPoint
{
    qint32 lat;
    qint32 lon;
    qint16 altitude;
    quint32 time;
};

// Header counters are little-endian: the record count sits at offset 48 and the start time at 24.
quint32 le32(const QByteArray& bytes, int offset)
{
    return quint32(quint8(bytes[offset])) | quint32(quint8(bytes[offset + 1])) << 8 |
           quint32(quint8(bytes[offset + 2])) << 16 | quint32(quint8(bytes[offset + 3])) << 24;
}

// Fields inside the records are big-endian, unlike the header.
quint32 readBe32(const QByteArray& bytes, int offset)
{
    return quint32(quint8(bytes[offset])) << 24 | quint32(quint8(bytes[offset + 1])) << 16 |
           quint32(quint8(bytes[offset + 2])) << 8 | quint32(quint8(bytes[offset + 3]));
}

// The track records of a GPS log as the file holds them, read independently of the code under test.
QVector<StoredPoint> storedPoints(const QByteArray& log)
{
    // Longitude is at record offset 0, latitude at 4, the signed altitude at 8, the bearing at 10,
    // the speed at 12 and the time at 16.
    QVector<StoredPoint> points;
    // The loop stops before a trailing partial record, so a torn tail is never decoded as a point.
    for (int offset = 52; offset + 20 <= log.size(); offset += 20) {
        const qint16 altitude = qint16(quint16(quint8(log[offset + 8]) << 8 | quint8(log[offset + 9])));
        points.append({qint32(readBe32(log, offset + 4)), qint32(readBe32(log, offset)), altitude,
                       readBe32(log, offset + 16)});
    }
    return points;
}

} // namespace

class TestGHTraceLogFiles : public GHTestDeviceHomes
{
    Q_OBJECT

private:
    GHLiveLocation m_location{QStringLiteral("gps")};

    QString row(quint32 id, const char* columns)
    {
        // The result puts the requested columns in one string joined by '|', as the "...|id"
        // comparison shows.
        return GHTestSqlite::query(routeDb(), QByteArray("SELECT ") + columns +
                                                  " FROM TraceLog WHERE idRoute=" + QByteArray::number(id) + ";");
    }

    GHLiveLocation* at(qint32 lat, qint32 lon)
    {
        // Every call reuses the one location object, so the speed and bearing set in init ride
        // along with each write.
        m_location.setLatLng(lat, lon);
        return &m_location;
    }

private slots:
    void init()
    {
        // The order matters: the scratch tree must exist before the schema script and all home
        // folders are placed inside it.
        QVERIFY(startScratch());
        const QByteArray script = shippedScript();
        QVERIFY(!script.isEmpty());
        QVERIFY(GHTestSqlite::writeAll(routeSql(), script));
        // Pinning the current version keeps the files written by these tests out of the deprecated
        // layout.
        GHTraceLog::setSystemVersion(kCurrentVersion);
        GHDeviceDB::setHomeDir(m_flash, m_card, m_scratch->path() + QLatin1String("/out"));
        QDir().mkpath(m_scratch->path() + QLatin1String("/out"));
        // The per-ride files go to their own folder, separate from the export folder "out".
        GHTraceLog::setHomeDir(m_scratch->path() + QLatin1String("/tracelog"));
        GHTraceLog::setUserProfile(m_scratch->path() + QLatin1String("/UserProfile.xml"));
        m_location.setSpeed(36.0f);
        m_location.setBearing(45.9f);
    }

    void cleanup() { stopScratch(); }

    void newLogHasHeadersRowAndProfile()
    {
        QVERIFY(GHTestSqlite::writeAll(GHTraceLog::getUserProfile(), "<user/>"));
        quint32 id = 0;
        {
            GHTraceLog log;
            id = quint32(log.getId().rowId);
            QCOMPARE(log.getId().location, GHId::STORAGE);
            // A new log holds only its 52-byte header in both the GPS and the sensor file.
            QCOMPARE(QFileInfo(GHTraceLog::getTraceLogGPS(id)).size(), 52);
            QCOMPARE(QFileInfo(GHTraceLog::getTraceLogTRN(id)).size(), 52);
            // The new row gets the title "..." and a CreateTime equal to the id.
            QCOMPARE(row(id, "Title, CreateTime"), QStringLiteral("...|%1").arg(id));
            // The USR file is a byte copy of the user profile at the moment the log is created.
            QCOMPARE(GHTestSqlite::readAll(GHTraceLog::getTraceLogUSR(id)), QByteArray("<user/>"));
        }
        // Local wall-clock time counted as UTC: within a minute of now, read that way.
        const QDateTime local = QDateTime::currentDateTime();
        // The id is the local wall-clock time read as UTC seconds, so the check rebuilds now in
        // the same way before comparing.
        const qint64 clock = QDateTime(local.date(), local.time(), Qt::UTC).toSecsSinceEpoch();
        QVERIFY(qAbs(clock - qint64(id)) < 60);
    }

    // Every ride begun within the same second keeps its own files and row.
    void rideIdsNeverCollide()
    {
        QSet<quint32> ids;
        std::vector<std::unique_ptr<GHTraceLog>> logs;
        for (int i = 0; i < 3; ++i) {
            logs.emplace_back(new GHTraceLog);
            // Each log gets a different latitude, so each file has one distinct record.
            QVERIFY(logs.back()->writeLocation(100, at(1000000 + i, 2000000), 50));
            ids.insert(quint32(logs.back()->getId().rowId));
        }
        // Destroying the logs closes their files before the sizes are read.
        logs.clear();
        QCOMPARE(ids.size(), 3);
        for (quint32 id : ids) {
            // 72 bytes is the 52-byte header plus one 20-byte location.
            QCOMPARE(QFileInfo(GHTraceLog::getTraceLogGPS(id)).size(), 72);
            QCOMPARE(row(id, "Title"), QStringLiteral("..."));
        }
    }

    void recordsInTimeOrder()
    {
        quint32 id = 0;
        {
            GHTraceLog log;
            id = quint32(log.getId().rowId);
            // With no altitude known yet, the first record stores 0.
            QVERIFY(log.writeLocation(100, at(1000000, 2000000), GHTraceLog::NO_ALTITUDE));
            QVERIFY(log.writeLocation(100, at(1000001, 2000000), 120)); // equal time accepted
            // A time below the newest one is refused.
            QVERIFY(!log.writeLocation(99, at(1000002, 2000000), 130)); // earlier refused
            // A point at 0,0 has no fix and is refused, yet it raises the newest time to 105, so
            // 104 is refused next.
            QVERIFY(!log.writeLocation(105, at(0, 0), 140));             // no fix, yet its time counts
            QVERIFY(!log.writeLocation(104, at(1000003, 2000000), 150));
            // NO_ALTITUDE repeats the last stored altitude, here 120.
            QVERIFY(log.writeLocation(106, at(1000004, 2000000), GHTraceLog::NO_ALTITUDE)); // carries 120
            // Altitudes are clamped to the 16-bit field: 40000 is stored as 32766 and -40000 as
            // -32768.
            QVERIFY(log.writeLocation(107, at(1000005, 2000000), 40000));                  // saturates
            QVERIFY(log.writeLocation(108, at(1000006, 2000000), -40000));
            int values[9] = {120, 80, 500, 21, 250, 101325, 0, 7, 510};
            QVERIFY(log.writeSensor(108, values));
            // Sensor samples and event tags keep the same time order, so 107 after 108 is refused.
            QVERIFY(!log.writeSensor(107, values));
            QVERIFY(!log.writeEventTag(107, int(PAUSE)));
            QVERIFY(log.writeEventTag(108, int(PAUSE)));
            // A pause is marked in the row at once and cleared again when the log closes.
            QCOMPARE(row(id, "pause"), QStringLiteral("1"));
            // The start time lands in the GPS header at offset 24.
            log.updateStartTime(0x01020304);
        }
        QCOMPARE(row(id, "pause"), QStringLiteral("0"));
        const QByteArray gps = GHTestSqlite::readAll(GHTraceLog::getTraceLogGPS(id));
        // Stored are 100, 100, 106, 107, 108 and the pause record, six in all.
        QCOMPARE(le32(gps, 48), 6u); // five locations and the event
        QCOMPARE(le32(gps, 24), 0x01020304u);
        const QVector<StoredPoint> points = storedPoints(gps);
        QCOMPARE(points.size(), 6);
        QCOMPARE(points[0].altitude, qint16(0));
        QCOMPARE(points[1].altitude, qint16(120));
        QCOMPARE(points[2].altitude, qint16(120));
        QCOMPARE(points[2].lat, 1000004);
        QCOMPARE(points[3].altitude, qint16(32766));
        QCOMPARE(points[4].altitude, qint16(-32768));
        // An event record keeps its tag in the longitude field.
        QCOMPARE(points[5].lon, qint32(PAUSE));
        // 36 km/h is 600 m/min; the bearing is truncated.
        QCOMPARE(quint16(quint8(gps[52 + 12]) << 8 | quint8(gps[52 + 13])), quint16(600));
        // The bearing 45.9 is stored as 45.
        QCOMPARE(quint16(quint8(gps[52 + 10]) << 8 | quint8(gps[52 + 11])), quint16(45));
        const QByteArray sensor = GHTestSqlite::readAll(GHTraceLog::getTraceLogTRN(id));
        // Two 22-byte records follow the header, though only one writeSensor call succeeded; only
        // the first is compared.
        QCOMPARE(sensor.size(), 52 + 2 * 22);
        // A sensor record holds the time followed by the input values except the seventh, which is
        // left out.
        QCOMPARE(sensor.mid(52, 22), sensorRecord({108, 120, 80, 500, 21, 250, 101325, 7, 510}));
    }

    // A pause or resume that the row cannot take is no success, as the ride list goes by the row; the event still
    // reaches the log.
    void pauseTheRowCannotTake()
    {
        quint32 id = 0;
        {
            GHTraceLog log;
            id = quint32(log.getId().rowId);
            QVERIFY(log.writeLocation(100, at(1000000, 2000000), 50));
            // The trigger aborts any update of the pause column, so marking the row fails while
            // the file write still goes ahead.
            QVERIFY(GHTestSqlite::run(routeDb(), "CREATE TRIGGER keep BEFORE UPDATE OF pause ON TraceLog "
                                                 "BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot mark ride \\d+ paused$")));
            QVERIFY(!log.writeEventTag(101, int(PAUSE)));
            // ifnull allows for a pause column that was never set; the failed update must leave it
            // unset or zero.
            QCOMPARE(row(id, "ifnull(pause, 0)"), QStringLiteral("0"));
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^cannot mark ride \\d+ running again$")));
            QVERIFY(!log.writeEventTag(102, int(RESUME)));
            QVERIFY(GHTestSqlite::run(routeDb(), "DROP TRIGGER keep;"));
            QVERIFY(log.writeEventTag(103, int(PAUSE)));
            QCOMPARE(row(id, "pause"), QStringLiteral("1"));
        }
        // Closing the log clears the pause mark, as in recordsInTimeOrder.
        QCOMPARE(row(id, "pause"), QStringLiteral("0"));
        const QVector<StoredPoint> points = storedPoints(GHTestSqlite::readAll(GHTraceLog::getTraceLogGPS(id)));
        // The two refused events still appear in the file, at indexes 1 and 2.
        QCOMPARE(points.size(), 4); // the location and the three events
        QCOMPARE(points[1].lon, qint32(PAUSE));
        QCOMPARE(points[2].lon, qint32(RESUME));
    }

    // A crash in the middle of a record leaves a partial one at the end: continuing cuts it off, so that every
    // later record stays aligned; the newest time stays the limit.
    void continuingDropsPartialTail()
    {
        quint32 id = 0;
        {
            GHTraceLog log;
            id = quint32(log.getId().rowId);
            QVERIFY(log.writeLocation(100, at(1000000, 2000000), 10));
            QVERIFY(log.writeLocation(110, at(1000100, 2000000), 10));
            int values[9] = {1, 2, 3, 4, 5, 6, 0, 8, 9};
            QVERIFY(log.writeSensor(110, values));
        }
        QFile gps(GHTraceLog::getTraceLogGPS(id));
        QVERIFY(gps.open(QIODevice::Append));
        // Seven stray bytes in the GPS file and five in the sensor file stand for records torn by
        // a crash.
        gps.write(QByteArray(7, char(0x55)));
        gps.close();
        QFile sensor(GHTraceLog::getTraceLogTRN(id));
        QVERIFY(sensor.open(QIODevice::Append));
        sensor.write(QByteArray(5, char(0x55)));
        sensor.close();
        {
            // Passing an id continues that ride's files and row instead of starting a new one.
            GHTraceLog log(id);
            QCOMPARE(quint32(log.getId().rowId), id);
            // The limit is still the newest stored time, 110, so 109 is refused after reopening.
            QVERIFY(!log.writeLocation(109, at(1000200, 2000000), 10));
            QVERIFY(log.writeLocation(120, at(1000300, 2000000), 10));
            int values[9] = {1, 2, 3, 4, 5, 6, 0, 8, 9};
            QVERIFY(log.writeSensor(120, values));
        }
        const QByteArray gpsBytes = GHTestSqlite::readAll(GHTraceLog::getTraceLogGPS(id));
        // Two old locations plus the one at 120, with the seven stray bytes cut off and the header
        // count agreeing.
        QCOMPARE(gpsBytes.size(), 52 + 3 * 20);
        QCOMPARE(le32(gpsBytes, 48), 3u);
        QCOMPARE(storedPoints(gpsBytes).last().lat, 1000300);
        const QByteArray sensorBytes = GHTestSqlite::readAll(GHTraceLog::getTraceLogTRN(id));
        QCOMPARE(sensorBytes.size(), 52 + 2 * 22);
        QCOMPARE(le32(sensorBytes, 48), 2u);
        // The time of the second sensor record begins right after the first, proving the five
        // stray bytes were removed.
        QCOMPARE(readBe32(sensorBytes, 52 + 22), 120u);
    }

    void continuingWithoutRowStartsNew()
    {
        // With no row for 12345 the log starts a fresh ride and creates no files under that id.
        GHTraceLog log(12345);
        QVERIFY(quint32(log.getId().rowId) != 12345u);
        QVERIFY(QFileInfo::exists(GHTraceLog::getTraceLogGPS(quint32(log.getId().rowId))));
        QVERIFY(!QFileInfo::exists(GHTraceLog::getTraceLogGPS(12345)));
    }

    void workoutLogAndStatistics()
    {
        GHTraceLog log;
        const quint32 id = quint32(log.getId().rowId);
        GHWorkout workout(4711, QStringLiteral("Intervals"));
        workout.subtype = 3;
        workout.mhr = 190;
        workout.ftp = 250;
        QVector<GHIntervalLogData> intervals;
        QVector<GHTripStatistic> statistics(1);
        // With no intervals writeWorkout succeeds yet writes neither the WRK nor the ST2 file.
        QVERIFY(log.writeWorkout(&workout, &intervals, &statistics));
        QVERIFY(!QFileInfo::exists(GHTraceLog::getTraceLogWRK(id)));
        QVERIFY(!QFileInfo::exists(GHTraceLog::getTraceLogST2(id)));

        // The interval bounds are epoch seconds; the XML shows them as UTC times, numbered from
        // order 1.
        intervals.append({1714552200, 1714552500});
        QVERIFY(log.writeWorkout(&workout, &intervals, &statistics));
        QCOMPARE(GHTestSqlite::readAll(GHTraceLog::getTraceLogWRK(id)),
                 QByteArray("\n<wrklog id=\"4711\" type=\"0\" subtype=\"3\">\n"
                            "    <interval order=\"1\">\n"
                            "        <start>2024-05-01T08:30:00Z</start>\n"
                            "        <end>2024-05-01T08:35:00Z</end>\n"
                            "    </interval>\n"
                            "    <mhr>190</mhr>\n"
                            "    <ftp>250</ftp>\n"
                            "</wrklog>"));
        // The ST2 file exists after the second writeWorkout, yet hasStatistic stays false until
        // writeStatistic is called.
        QVERIFY(QFileInfo::exists(GHTraceLog::getTraceLogST2(id)));
        QVERIFY(!GHTraceLog::hasStatistic(id));
        QVERIFY(log.writeStatistic(&statistics));
        QVERIFY(GHTraceLog::hasStatistic(id));
    }

    void exportFlagsAndName()
    {
        // The guard sets a zone other than UTC, so a name taken from the id would differ if the
        // seconds were converted to local time.
        JXTimeZoneGuard zone("XST-2");
        // 2024-05-01 08:30:00 on the device's clock, stored as if it were UTC.
        const quint32 id = 1714552200;
        QVERIFY(GHTestSqlite::run(routeDb(), "INSERT INTO TraceLog (idRoute, Title, CreateTime, StartTime, Uploaded) "
                                             "VALUES (1714552200, 'Ride', 1714552200, 1714552200, 1);"));
        QVERIFY(GHTestSqlite::writeAll(GHTraceLog::getTraceLogGPS(id), gpsHeader("0.2.1.8") +
                                                                           trackPoint(1000000, 2000000, 0) +
                                                                           trackPoint(1100000, 2000000, 10)));
        bool uploaded = false;
        const GHId rideId(qint32(id), GHId::FLASH);
        // The ride has no sensor file, so with EXPORT_NEEDS_SENSOR_LOG it is not exported and the
        // result is empty.
        QCOMPARE(GHTraceLog::gpsTrackToGpx(rideId, uploaded, GHTraceLog::EXPORT_NEEDS_SENSOR_LOG), QString());

        // Without the flag a ride recorded without sensors is exported with its track.
        const QString path = GHTraceLog::gpsTrackToGpx(rideId, uploaded, 0);
        // The export goes to the folder given to GHDeviceDB and is named after the id's seconds
        // formatted as UTC.
        QCOMPARE(path, m_scratch->path() + QLatin1String("/out/20240501083000.gpx"));
        // uploaded is taken from the row's Uploaded column, which is 1 here.
        QVERIFY(uploaded);
        const QByteArray gpx = GHTestSqlite::readAll(path);
        // Coordinates are stored in millionths of a degree: 1100000 is written as 1.100000.
        QVERIFY(gpx.contains("<trkpt lat=\"1.100000\" lon=\"2.000000\">"));
        QVERIFY(!gpx.contains("<ssrlog>"));

        QVERIFY(GHTestSqlite::writeAll(GHTraceLog::getTraceLogTRN(id),
                                       sensorHeader("0.2.1.8") + sensorRecord({0, 99, 255, 0xFFFF, 32767, 0xFFFF,
                                                                               0x7FFFFFFF, 0, 0xFFFF})));
        // With the GHDeviceDB export folder empty, the GPX file goes to GHTraceLog's home folder.
        GHDeviceDB::setHomeDir(m_flash, QString(), QString());
        QCOMPARE(GHTraceLog::gpsTrackToGpx(rideId, uploaded, GHTraceLog::EXPORT_NEEDS_SENSOR_LOG),
                 GHTraceLog::getHomeDir() + QLatin1String("/20240501083000.gpx"));
        QVERIFY(GHTestSqlite::readAll(GHTraceLog::getHomeDir() + QLatin1String("/20240501083000.gpx"))
                    .contains("<hrm>99</hrm>"));

        // A ride with neither row nor files gives an empty result.
        QCOMPARE(GHTraceLog::gpsTrackToGpx(GHId(5, GHId::FLASH), uploaded, 0), QString());
    }

    void providers()
    {
        // A DBLOC id and a FLASH id with no Route row both give no provider.
        QVERIFY(GHTraceLog::getRouteDP(GHId(7, GHId::DBLOC(2))) == nullptr);
        QVERIFY(GHTraceLog::getRouteDP(GHId(7, GHId::FLASH)) == nullptr);
        QVERIFY(GHTestSqlite::run(routeDb(), "INSERT INTO Route (idRoute, Title, TravelTime, TotalLength) "
                                             "VALUES (7, 'Loop', 95, 31000);"));
        // The route file sits under the flash folder at data/route/route-<id>.gpx and holds the
        // same binary layout as a ride's GPS log.
        QVERIFY(GHTestSqlite::writeAll(m_flash + QLatin1String("/data/route/route-7.gpx"),
                                       gpsHeader("0.2.1.8") + trackPoint(1000000, 2000000, 1714552200)));
        std::unique_ptr<GHTrackDP> route(GHTraceLog::getRouteDP(GHId(7, GHId::FLASH)));
        QVERIFY(route);
        QMap<QString, QString> point;
        route->getTrkptData(0, 0, 0, point);
        QCOMPARE(point.value(QStringLiteral("time")), QStringLiteral("2024-05-01T08:30:00Z"));

        // A ride provider needs both the GPS and the sensor file; with both holding only a header
        // it has zero track points.
        QVERIFY(GHTraceLog::getTrackDP(GHId(8, GHId::FLASH), false) == nullptr);
        QVERIFY(GHTestSqlite::writeAll(GHTraceLog::getTraceLogGPS(8), gpsHeader("0.2.1.8")));
        QVERIFY(GHTestSqlite::writeAll(GHTraceLog::getTraceLogTRN(8), sensorHeader("0.2.1.8")));
        std::unique_ptr<GHTrackDP> ride(GHTraceLog::getTrackDP(GHId(8, GHId::FLASH), false));
        QVERIFY(ride);
        QCOMPARE(ride->getTrkCount(), 0);
    }

    // On a full disk a record that never reached the file is reported, never counted: the header's count and the
    // file's length agree once the log is closed.
    void fullDiskIsAFailedWrite()
    {
        // A small tmpfs is mounted to make writes really fail, which needs root, so without it the
        // test is skipped.
        if (!JXRealMount::isPossible())
            QSKIP("needs root for a tmpfs");
        const QString mountPoint = m_scratch->path() + QLatin1String("/full");
        QVERIFY(QDir().mkpath(mountPoint));
        JXRealMount mount;
        QVERIFY(mount.mountTmpfs(mountPoint, QStringLiteral("16k")));
        GHTraceLog::setHomeDir(mountPoint);
        quint32 id = 0;
        int accepted = 0;
        bool refused = false;
        {
            GHTraceLog log;
            id = quint32(log.getId().rowId);
            QVERIFY(QFileInfo::exists(GHTraceLog::getTraceLogGPS(id)));
            // Writes with rising times continue until the first refusal or 2000 attempts.
            for (quint32 i = 0; i < 2000 && !refused; ++i) {
                if (log.writeLocation(i, at(1000000 + int(i), 2000000), 10))
                    ++accepted;
                else
                    refused = true;
            }
        }
        QVERIFY(refused);
        const QByteArray gps = GHTestSqlite::readAll(GHTraceLog::getTraceLogGPS(id));
        // The file ends on a whole record: a write that ran out of space must leave no partial one
        // behind.
        QCOMPARE((gps.size() - 52) % 20, 0);
        const int stored = (gps.size() - 52) / 20;
        // Every stored record was accepted, and the header count must equal the records actually
        // in the file.
        QVERIFY(stored <= accepted);
        QCOMPARE(int(le32(gps, 48)), stored);
        const QVector<StoredPoint> points = storedPoints(gps);
        // The times were written as 0, 1, 2 and so on, so the stored points must follow them with
        // no gap.
        for (int i = 0; i < points.size(); ++i)
            QCOMPARE(points[i].time, quint32(i));
    }
};

QTEST_GUILESS_MAIN(TestGHTraceLogFiles)
#include "tst_ghtracelogfiles.moc"
