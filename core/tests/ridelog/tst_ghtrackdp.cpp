/*
 * Exercises GHTrackDP against GPS logs, sensor logs and route database rows that the test builds
 * by hand in a scratch device home, then checks what lands in the provider's private members. The
 * anonymous-namespace helpers build big-endian 52-byte headers, 20-byte track and event records,
 * and 22- or 32-byte sensor records. writeRide stores these at the trace log paths GHTraceLog
 * gives for a ride id, and insertRide adds the TraceLog row whose StartTime the relative-time
 * tests expect as the base. init runs before each test to build the databases and set the homes
 * and system version; cleanup tears the scratch down. Reads go through readData, or through
 * readGpsData and then readSensorData with the date the GPS read filled in.
 */
#include <QtTest>

#include <QDateTime>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

#include <time.h>

#include "ghtestdevicehomes.h"
#include "ghtestsqlite.h"
#include "jxtimezoneguard.h"
#include "jxrealmount.h"
#include "ridelog/ghtracelog.h"
#include "ridelog/ghtrackdp.h"
#include "search/ghdevicedb.h"
#include "search/ghid.h"

namespace {

// Logs are spelled out byte by byte from the file layout, never produced by our logger.
QByteArray be32(quint32 value)
{
    // Writes the most significant byte first, so 0x01020304 becomes the bytes 01 02 03 04; a
    // negative coordinate cast to quint32 keeps its two's-complement bits.
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

// Big-endian like be32, so 1234 (0x04D2) becomes the bytes 04 D2.
QByteArray be16(quint16 value)
{
    const char bytes[2] = {char(value >> 8), char(value)};
    return QByteArray(bytes, 2);
}

// Builds a fixed-width text field; text longer than size is cut to size, and the loop does not
// run.
QByteArray padded(const char* text, int size)
{
    QByteArray field(text);
    // resize leaves the new bytes unset, so the loop zeroes everything after the text to give a
    // fixed, comparable field.
    field.resize(size);
    for (int i = int(qstrlen(text)); i < size; ++i)
        field[i] = 0;
    return field;
}

// A header of the given format ("0.2.1.8"); times and count are written as zero, as a live log has them.
QByteArray header(const char* type, const QString& version, const char* systemVersion = "1.0.3.2")
{
    // Header layout: 16-byte type text, one byte for each dotted version part, 12 zero bytes,
    // 16-byte system version, 4 zero bytes. That is 52 bytes for a four-part version, which is why
    // cutLogs cuts it to 51 for a short header.
    QByteArray bytes = padded(type, 16);
    for (const QString& part : version.split(QLatin1Char('.')))
        bytes += char(part.toInt());
    bytes += QByteArray(12, 0);
    bytes += padded(systemVersion, 16);
    bytes += QByteArray(4, 0);
    return bytes;
}

QByteArray gpsHeader(const QString& version, const char* systemVersion = "1.0.3.2")
{
    return header("gps track", version, systemVersion);
}

QByteArray sensorHeader(const QString& version)
{
    return header("sensor value", version);
}

// 20 bytes in this order: longitude, latitude, altitude 1234, two fixed 16-bit values, the flag,
// then the stored time. Longitude comes before latitude.
QByteArray trackPoint(qint32 lat, qint32 lon, quint32 time, qint16 flag = 0)
{
    return be32(quint32(lon)) + be32(quint32(lat)) + be16(1234) + be16(90) + be16(600) + be16(quint16(flag)) +
           be32(time);
}

QByteArray routePoint(qint32 lat, qint32 lon)
{
    // Same 20-byte layout with time 0 and the flag 0x8002, which the reader is expected to count
    // as a route point rather than a track point.
    return trackPoint(lat, lon, 0, qint16(0x8002));
}

QByteArray gpsEvent(quint32 code, quint32 time)
{
    // Also 20 bytes, so it lines up with track records: the code sits where a longitude would, the
    // flag is 0xFFFF, and the time is last.
    return be32(code) + be32(0) + be16(0) + be16(0) + be16(0) + be16(0xFFFF) + be32(time);
}

// 22 bytes; with extended, the 10 further bytes of the newer format.
QByteArray sensorRecord(quint32 time, quint8 hrm, bool extended = false)
{
    // The 22-byte layout: time, hrm, one byte, three 16-bit values (the second read back as tmp
    // 21), brm 101325, pdm 7 and gps 510.
    QByteArray bytes =
        be32(time) + char(hrm) + char(80) + be16(500) + be16(21) + be16(250) + be32(101325) + be32(7) + be16(510);
    if (extended)
        bytes += be32(0x01020304) + QByteArray::fromHex("fffe03040506");
    return bytes;
}

QByteArray sensorEvent(quint32 code, quint32 time)
{
    // 22 bytes like a short sensor record: both one-byte fields are 0xFE, and the code sits where
    // pdm would be.
    return be32(time) + char(0xFE) + char(0xFE) + be16(0) + be16(0) + be16(0) + be32(0) + be32(code) + be16(0);
}

quint32 utc(const char* text)
{
    // Returns the Unix time of an ISO text with a zone suffix, for example "2021-03-01T10:00:00Z"
    // gives 1614592800.
    return quint32(QDateTime::fromString(QLatin1String(text), Qt::ISODate).toSecsSinceEpoch());
}

// Event codes that the GPS and sensor event builders write; the tests use them only as pause and
// resume events.
const quint32 PAUSE = 0x00010000;
const quint32 RESUME_KIND = 0x00020000;

} // namespace

// Test fixture; GHTestDeviceHomes supplies m_flash, m_card, m_scratch and the scratch start and
// stop used by init and cleanup.
class TestGHTrackDP : public GHTestDeviceHomes
{
    Q_OBJECT

private:
    // The same relative path is used under both homes, so one helper addresses either database.
    QString routeDb(const QString& home) const { return home + QLatin1String("/data/route/route.dat"); }

    void writeRide(quint32 id, const QByteArray& gps, const QByteArray& sensor)
    {
        // The paths come from GHTraceLog, so these files depend on the trace log home that init
        // sets.
        QVERIFY(GHTestSqlite::writeAll(GHTraceLog::getTraceLogGPS(id), gps));
        QVERIFY(GHTestSqlite::writeAll(GHTraceLog::getTraceLogTRN(id), sensor));
    }

    void insertRide(quint32 id, quint32 startTime)
    {
        QVERIFY(GHTestSqlite::run(routeDb(m_flash),
                                  QStringLiteral("INSERT INTO TraceLog (idRoute, Title, Abstract, CreateTime, Author, "
                                                 "LDLat, LDLon, RTLat, RTLon, StartCountry, EndCountry, StartPlace, "
                                                 "EndPlace, ActivityType, RouteType, StartTime, EndTime, "
                                                 "TotalLength) VALUES (%1, 'Ride %1', 'abs', %1, 'me', 1, 2, 3, 4, "
                                                 "'DE', 'AT', 'Here', 'There', 2, 3, %2, %3, 12345);")
                                      .arg(id)
                                      .arg(startTime)
                                      .arg(startTime + 3600)
                                      .toUtf8()));
    }

    // A provider's members are its only outputs until the GPX side lands; the test reads them as a friend.
    static const QVector<GHPSFRecord>& track(const GHTrackDP& dp) { return dp.m_trackPoints; }
    // Each accessor returns a reference into the provider, so it stays valid only while that
    // GHTrackDP lives.
    static const QVector<GHPSFRecord>& route(const GHTrackDP& dp) { return dp.m_routePoints; }
    static const QVector<GHPSFSensorRecord>& sensors(const GHTrackDP& dp) { return dp.m_sensorRecords; }
    static const QVector<QVariant>& trackOverview(const GHTrackDP& dp) { return dp.m_trackOverview; }
    static const QVector<QVariant>& routeOverview(const GHTrackDP& dp) { return dp.m_routeOverview; }
    static QString systemVersion(const GHTrackDP& dp) { return dp.m_systemVersion; }
    // Order is minLat, minLon, maxLat, maxLon; this is the order of every expected bounds vector
    // below.
    static QVector<int> bounds(const GHTrackDP& dp) { return {dp.m_minLat, dp.m_minLon, dp.m_maxLat, dp.m_maxLon}; }

    // A log of its header, recordBytes of records that are holes of zeros ending in last.
    void writeSparse(const QString& path, const QByteArray& start, qint64 recordBytes, const QByteArray& last)
    {
        // The file length becomes the header plus recordBytes: the seek past the end leaves a gap
        // that reads as zeros, and last fills the final bytes of the record area.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(start), qint64(start.size()));
        // recordBytes must be at least last.size(), or this seek would land inside the header.
        QVERIFY(file.seek(start.size() + recordBytes - last.size()));
        QCOMPARE(file.write(last), qint64(last.size()));
    }

private slots:
    // Runs once before all tests; later zone tests override TZ with their own guard.
    void initTestCase()
    {
        // Two hours east of UTC, so that local and UTC days differ in the evening.
        qputenv("TZ", "XST-2");
        // tzset makes the C library pick up the new TZ at once, before any local-time conversion
        // runs. In POSIX form, "XST-2" means two hours ahead of UTC.
        tzset();
    }

    // Runs before every test, so each one starts with fresh databases, homes and an empty trace
    // log folder.
    void init()
    {
        QVERIFY(startScratch());
        const QByteArray script = shippedScript();
        // An empty script would leave both databases without tables, and every later insert would
        // fail for that reason rather than the one under test.
        QVERIFY(!script.isEmpty());
        QVERIFY(GHTestSqlite::writeAll(routeSql(), script));
        QVERIFY(GHTestSqlite::build(routeDb(m_card), script));
        // Every test starts with the same system version, so a value left by another test cannot
        // leak in.
        GHTraceLog::setSystemVersion(kCurrentVersion);
        GHDeviceDB::setHomeDir(m_flash, m_card, m_scratch->path() + QLatin1String("/out"));
        // This check confirms that GHDeviceDB::setHomeDir left a route database on flash, which
        // insertRide writes to.
        QVERIFY(QFileInfo::exists(routeDb(m_flash)));
        GHTraceLog::setHomeDir(m_scratch->path() + QLatin1String("/tracelog"));
    }

    void cleanup() { stopScratch(); }

    // The flash and card databases are read separately for the same id. The card row sets only
    // Title, so its other columns, such as StartTime at index 14, come back null.
    void overviewRows()
    {
        insertRide(1000, 1600000000);
        QVERIFY(GHTestSqlite::run(routeDb(m_card), "INSERT INTO TraceLog (idRoute, Title) VALUES (1000, 'card');"
                                                   "INSERT INTO Route (idRoute, Title, TravelTime, TotalLength) "
                                                   "VALUES (7, 'Loop', 95, 31000);"));

        GHTrackDP flash;
        // Indices follow insertRide's column order after idRoute: 0 Title, 4 LDLat, 8
        // StartCountry, 12 ActivityType, 14 StartTime, 16 TotalLength.
        QVERIFY(flash.readTrackOverview(GHId(1000, GHId::FLASH)));
        const QVector<QVariant>& row = trackOverview(flash);
        QCOMPARE(row.size(), 17);
        QCOMPARE(row.at(0).toString(), QStringLiteral("Ride 1000"));
        QCOMPARE(row.at(4).toInt(), 1);
        QCOMPARE(row.at(8).toString(), QStringLiteral("DE"));
        QCOMPARE(row.at(12).toInt(), 2);
        QCOMPARE(row.at(14).toLongLong(), 1600000000LL);
        QCOMPARE(row.at(16).toInt(), 12345);

        GHTrackDP card;
        QVERIFY(card.readTrackOverview(GHId(1000, GHId::STORAGE)));
        QCOMPARE(trackOverview(card).at(0).toString(), QStringLiteral("card"));
        QVERIFY(trackOverview(card).at(14).isNull());

        GHTrackDP missing;
        QVERIFY(!missing.readTrackOverview(GHId(1001, GHId::FLASH)));
        // A location other than FLASH or STORAGE is refused even for an id that exists.
        QVERIFY(!missing.readTrackOverview(GHId(1000, GHId::DBLOC(2))));
        QVERIFY(trackOverview(missing).isEmpty());
        // Route 7 exists only in the card database, so a flash lookup fails.
        QVERIFY(!missing.readRouteOverview(GHId(7, GHId::FLASH)));

        GHTrackDP routeDp;
        QVERIFY(routeDp.readRouteOverview(GHId(7, GHId::STORAGE)));
        // A route overview holds only Title, TravelTime and TotalLength, in that order.
        QCOMPARE(routeOverview(routeDp), (QVector<QVariant>{QStringLiteral("Loop"), 95, 31000}));
    }

    // Events before the first fix, pause marks, route points and the time base of a ride, on both logs.
    void rideRecords()
    {
        const quint32 start = utc("2021-03-01T10:00:00Z");
        insertRide(1000, start);
        // The pause and resume at times 1 and 2 come before any fix, and the test expects them to
        // leave no mark.
        QByteArray gps = gpsHeader(QStringLiteral("0.2.1.8")) + gpsEvent(PAUSE, 1) + gpsEvent(RESUME_KIND, 2);
        for (int i = 0; i < 10; ++i)
            gps += trackPoint(48000000 + 1000 * i, 11000000, 10 + quint32(i));
        // The pause at 20 marks point index 9, the last fix before it, not the point that follows.
        // The route point goes to the route list and adds nothing to the track.
        gps += gpsEvent(PAUSE, 20) + trackPoint(48020000, 11000000, 30) + gpsEvent(RESUME_KIND, 31) +
               routePoint(48100000, 11100000) + trackPoint(48030000, 11000000, 40);
        // The sensor log repeats this: its leading pause marks nothing, and the pause at 12 marks
        // record index 1, the one at time 11.
        QByteArray sensor = sensorHeader(QStringLiteral("0.2.1.8")) + sensorEvent(PAUSE, 1) + sensorRecord(10, 120) +
                            sensorRecord(11, 121) + sensorEvent(PAUSE, 12) + sensorEvent(RESUME_KIND, 13) +
                            sensorRecord(14, 122);
        writeRide(1000, gps, sensor);

        GHTrackDP dp;
        QVERIFY(dp.readData(1000, false));
        QCOMPARE(dp.getLogVersion(), QStringLiteral("0.2.1.8"));
        QCOMPARE(systemVersion(dp), QStringLiteral("1.0.3.2"));
        QCOMPARE(trackOverview(dp).size(), 17);
        const QVector<GHPSFRecord>& points = track(dp);
        // Ten points, then 30 and 40: twelve track points. The route point and the four events are
        // not among them.
        QCOMPARE(points.size(), 12);
        for (int i = 0; i < points.size(); ++i)
            QCOMPARE(points.at(i).marks, quint32(i == 9 ? 1 : 0));
        QCOMPARE(points.first().time, start + 10);
        QCOMPARE(points.last().time, start + 40);
        QCOMPARE(points.first().altitude, qint16(1234));
        QCOMPARE(route(dp).size(), 1);
        QCOMPARE(route(dp).first().latitude, 48100000);
        // The route point's stored time 0 plus the ride start gives start exactly.
        QCOMPARE(route(dp).first().time, start);
        // Longitude 11100000 of the route point is missing from the max, so bounds come only from
        // track points.
        QCOMPARE(bounds(dp), (QVector<int>{48000000, 11000000, 48030000, 11000000}));

        const QVector<GHPSFSensorRecord>& records = sensors(dp);
        QCOMPARE(records.size(), 3);
        QCOMPARE(records.at(0).time, start + 10);
        QCOMPARE(records.at(1).marks, 1u);
        QCOMPARE(records.at(2).marks, 0u);
        QCOMPARE(records.at(2).hrm, quint8(122));
        // brm is read from the four bytes after the three 16-bit values; 101325 needs more than 16
        // bits, which checks that all four are read.
        QCOMPARE(records.at(2).brm, 101325);
        QCOMPARE(records.at(2).gps, quint16(510));
    }

    // The row names give the sum of the absolute steps, so 300+200 = 500 is thinned and 300+201 =
    // 501 is kept. Rows where the steps have different signs are not covered.
    void thinning_data()
    {
        QTest::addColumn<bool>("thin");
        QTest::addColumn<int>("latStep");
        QTest::addColumn<int>("lonStep");
        QTest::addColumn<int>("kept");

        // Three points, each a step from the one before; a dropped second point leaves the third two steps from
        // the first one kept.
        QTest::newRow("500 apart: thinned") << true << 300 << 200 << 2;
        QTest::newRow("500 apart, southwest: thinned") << true << -300 << -200 << 2;
        QTest::newRow("501 apart: kept") << true << 300 << 201 << 3;
        QTest::newRow("550 apart: kept") << true << 300 << 250 << 3;
        QTest::newRow("without thinning") << false << 10 << 10 << 3;
        // A longitude step of -359999999 crosses the date line and is far above the threshold, so
        // nothing is dropped.
        QTest::newRow("far apart over the date line") << true << 0 << -359999999 << 3;
    }

    void thinning()
    {
        QFETCH(bool, thin);
        QFETCH(int, latStep);
        QFETCH(int, lonStep);
        QFETCH(int, kept);
        const QString path = m_scratch->path() + QLatin1String("/thin.dat");
        QVERIFY(GHTestSqlite::writeAll(path, gpsHeader(QStringLiteral("0.2.1.1")) + trackPoint(1000000, 179999999, 1) +
                                                 trackPoint(1000000 + latStep, 179999999 + lonStep, 2) +
                                                 trackPoint(1000000 + 2 * latStep, 179999999 + 2 * lonStep, 3)));
        GHTrackDP dp;
        QDate date;
        QVERIFY(dp.readGpsData(path, thin, date));
        // When thinning drops the middle point, the third one still stays, since it is 1000 away
        // from the first; the last time is 3 either way.
        QCOMPARE(track(dp).size(), kept);
        QCOMPARE(track(dp).last().time, 3u);
        // For the southwest row the steps are negative, so the first point holds the largest
        // latitude and the max stays 1000000.
        QCOMPARE(bounds(dp).at(2), 1000000 + qMax(0, 2 * latStep));
    }

    void routeOnlyAndSinglePoint()
    {
        const QString routeOnly = m_scratch->path() + QLatin1String("/route.dat");
        QVERIFY(GHTestSqlite::writeAll(routeOnly, gpsHeader(QStringLiteral("0.2.1.8")) + routePoint(1, 2) +
                                                      routePoint(3, 4) + routePoint(5, 6)));
        GHTrackDP routeDp;
        QDate date;
        // A log holding only route points still reads successfully; with no fix, date stays null.
        QVERIFY(routeDp.readGpsData(routeOnly, true, date));
        QVERIFY(track(routeDp).isEmpty());
        QCOMPARE(route(routeDp).size(), 3);
        QVERIFY(date.isNull());
        // With no track point the bounds keep their start values, minimums at +90/+180 degrees and
        // maximums at -90/-180 (in the 1e6 scale), so min is above max.
        QCOMPARE(bounds(routeDp), (QVector<int>{90000000, 180000000, -90000000, -180000000}));

        const QString single = m_scratch->path() + QLatin1String("/single.dat");
        QVERIFY(
            GHTestSqlite::writeAll(single, gpsHeader(QStringLiteral("0.2.1.8")) + trackPoint(-33900000, 151200000, 5)));
        GHTrackDP singleDp;
        QVERIFY(singleDp.readGpsData(single, true, date));
        QCOMPARE(bounds(singleDp), (QVector<int>{-33900000, 151200000, -33900000, 151200000}));
        // With no ride row the stored time 5 is used as is; 5 seconds after the epoch is 02:00:05
        // on 1 January 1970 in the two-hour-east zone.
        QCOMPARE(date, QDate(1970, 1, 1));
    }

    void timeBases_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("withRow");
        QTest::addColumn<bool>("relative");
        QTest::addColumn<QString>("systemVersion");

        QTest::newRow("0.2.1.1: Unix times") << "0.2.1.1" << true << false << "";
        QTest::newRow("0.2.1.4: from StartTime") << "0.2.1.4" << true << true << "";
        QTest::newRow("0.2.1.8: from StartTime, device version") << "0.2.1.8" << true << true << "1.0.3.2";
        QTest::newRow("0.2.1.9") << "0.2.1.9" << true << true << "1.0.3.2";
        // Compared as texts, as the devices do: "0.2.1.10" sorts below "0.2.1.4".
        QTest::newRow("0.2.1.10 sorts as old") << "0.2.1.10" << true << false << "";
        // A relative version without a ride row has no base, so the stored time is used as is.
        QTest::newRow("0.2.1.8 without a row: no base") << "0.2.1.8" << false << false << "1.0.3.2";
    }

    void timeBases()
    {
        QFETCH(QString, version);
        QFETCH(bool, withRow);
        QFETCH(bool, relative);
        QFETCH(QString, systemVersion);
        const quint32 start = utc("2021-06-01T08:00:00Z");
        const quint32 stored = utc("2021-06-01T09:00:00Z");
        if (withRow)
            insertRide(2000, start);
        const bool extended = version.section(QLatin1Char('.'), 3).toInt() >= 9;
        writeRide(2000, gpsHeader(version) + trackPoint(1, 1, stored),
                  sensorHeader(version) + sensorRecord(stored, 100, extended));
        GHTrackDP dp;
        QVERIFY(dp.readData(2000, false));
        // Example: a relative version gives 1622534400 + 1622538000; an absolute one gives
        // 1622538000.
        const quint32 expected = relative ? start + stored : stored;
        QCOMPARE(track(dp).size(), 1);
        QCOMPARE(track(dp).first().time, expected);
        QCOMPARE(sensors(dp).size(), 1);
        QCOMPARE(sensors(dp).first().time, expected);
        QCOMPARE(TestGHTrackDP::systemVersion(dp), systemVersion);
    }

    // A shared route is read without a ride row; its stored times are Unix times and stay so after a ride.
    void routeAfterRide()
    {
        const quint32 start = utc("2021-06-01T08:00:00Z");
        insertRide(3000, start);
        writeRide(3000, gpsHeader(QStringLiteral("0.2.1.8")) + trackPoint(1, 1, 60),
                  sensorHeader(QStringLiteral("0.2.1.8")));
        {
            GHTrackDP ride;
            QVERIFY(ride.readData(3000, false));
            QCOMPARE(track(ride).first().time, start + 60);
        }
        QVERIFY(GHTestSqlite::run(routeDb(m_flash), "INSERT INTO Route (idRoute, Title, TravelTime, TotalLength) "
                                                    "VALUES (5, 'shared', 30, 9000);"));
        const QString routeFile = m_flash + QLatin1String("/data/route/route-5.gpx");
        const quint32 pointTime = utc("2020-01-02T03:04:05Z");
        QVERIFY(GHTestSqlite::writeAll(routeFile, gpsHeader(QStringLiteral("0.2.1.8")) + trackPoint(2, 2, pointTime) +
                                                      routePoint(3, 3)));
        GHTrackDP route;
        // The route's overview is read without a ride row, so the times in the route file have no
        // base added.
        QVERIFY(route.readRouteOverview(GHId(5, GHId::FLASH)));
        QDate date;
        QVERIFY(route.readGpsData(routeFile, false, date));
        QCOMPARE(track(route).first().time, pointTime);
        // The route point's stored 0 stays 0, and no ride start from the earlier read is added to
        // it.
        QCOMPARE(TestGHTrackDP::route(route).first().time, 0u);
    }

    void cutLogs_data()
    {
        QTest::addColumn<bool>("sensorLog");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("records");

        const QByteArray gpsFull = gpsHeader(QStringLiteral("0.2.1.8")) + trackPoint(1, 1, 1) + trackPoint(1, 9000, 2);
        const QByteArray sensorFull =
            sensorHeader(QStringLiteral("0.2.1.9")) + sensorRecord(1, 100, true) + sensorRecord(2, 101, true);
        // 19 of the 20 bytes of a third record make an incomplete tail, which is dropped while the
        // two whole records are kept.
        QTest::newRow("gps: truncated last record") << false << gpsFull + trackPoint(5, 5, 3).left(19) << true << 2;
        QTest::newRow("gps: header only") << false << gpsHeader(QStringLiteral("0.2.1.8")) << true << 0;
        // 51 bytes is one short of the 52-byte header, so the read fails instead of returning zero
        // records.
        QTest::newRow("gps: short header") << false << gpsHeader(QStringLiteral("0.2.1.8")).left(51) << false << 0;
        QTest::newRow("gps: empty file") << false << QByteArray() << false << 0;
        // A header whose format begins 0.3 is refused even with a valid record after it.
        QTest::newRow("gps: format 0.3") << false << gpsHeader(QStringLiteral("0.3.0.0")) + trackPoint(1, 1, 1) << false
                                         << 0;
        QTest::newRow("sensor: truncated last record")
            << true << sensorFull + sensorRecord(3, 102, true).left(31) << true << 2;
        QTest::newRow("sensor: 22-byte record in a 32-byte log")
            << true << sensorFull + sensorRecord(3, 102, false) << true << 2;
        QTest::newRow("sensor: header only") << true << sensorHeader(QStringLiteral("0.2.1.9")) << true << 0;
        QTest::newRow("sensor: short header") << true << sensorHeader(QStringLiteral("0.2.1.9")).left(40) << false << 0;
    }

    void cutLogs()
    {
        QFETCH(bool, sensorLog);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, result);
        QFETCH(int, records);
        const QString path = m_scratch->path() + QLatin1String("/cut.dat");
        QVERIFY(GHTestSqlite::writeAll(path, bytes));
        GHTrackDP dp;
        QDate date;
        // Both readers take the same path and date arguments; the sensor read gets the date left
        // by none, so it is null.
        QCOMPARE(sensorLog ? dp.readSensorData(path, date) : dp.readGpsData(path, false, date), result);
        QCOMPARE(sensorLog ? sensors(dp).size() : track(dp).size(), records);
    }

    void missingLogs()
    {
        GHTrackDP dp;
        QDate date;
        // A missing file fails both readers; the same null date is passed to both.
        QVERIFY(!dp.readGpsData(m_scratch->path() + QLatin1String("/none.dat"), false, date));
        QVERIFY(!dp.readSensorData(m_scratch->path() + QLatin1String("/none.dat"), date));
        // A ride whose sensor log is gone is not read; one whose row is gone is.
        writeRide(4000, gpsHeader(QStringLiteral("0.2.1.1")) + trackPoint(1, 1, 1),
                  sensorHeader(QStringLiteral("0.2.1.1")));
        GHTrackDP withoutRow;
        QVERIFY(withoutRow.readData(4000, false));
        QCOMPARE(track(withoutRow).size(), 1);
        QVERIFY(trackOverview(withoutRow).isEmpty());
        QVERIFY(QFile::remove(GHTraceLog::getTraceLogTRN(4000)));
        GHTrackDP withoutSensors;
        // The ride without a sensor log fails even though its GPS log is whole.
        QVERIFY(!withoutSensors.readData(4000, false));
    }

    void sensorRecordSizes_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("extended");

        QTest::newRow("0.2.1.9: 32 bytes") << "0.2.1.9" << true << true;
        QTest::newRow("0.2.2.0: 32 bytes") << "0.2.2.0" << true << true;
        QTest::newRow("0.2.1.8: 22 bytes") << "0.2.1.8" << true << false;
        QTest::newRow("0.2.1.1: 22 bytes") << "0.2.1.1" << true << false;
        QTest::newRow("0.2.1.0: refused") << "0.2.1.0" << false << false;
        QTest::newRow("0.2.0.0: refused") << "0.2.0.0" << false << false;
    }

    void sensorRecordSizes()
    {
        QFETCH(QString, version);
        QFETCH(bool, accepted);
        QFETCH(bool, extended);
        const QString path = m_scratch->path() + QLatin1String("/trn.dat");
        QVERIFY(GHTestSqlite::writeAll(path, sensorHeader(version) + sensorRecord(100, 90, extended) +
                                                 sensorRecord(200, 91, extended)));
        GHTrackDP dp;
        // A null QDate turns off the day filter, so both records count whatever their times.
        QCOMPARE(dp.readSensorData(path, QDate()), accepted);
        if (!accepted) {
            QVERIFY(sensors(dp).isEmpty());
            return;
        }
        // Without a GPS day every record stays.
        QCOMPARE(sensors(dp).size(), 2);
        const GHPSFSensorRecord& second = sensors(dp).at(1);
        QCOMPARE(second.time, 200u);
        QCOMPARE(second.hrm, quint8(91));
        QCOMPARE(second.tmp, qint16(21));
        QCOMPARE(second.pdm, 7u);
        QCOMPARE(second.extValue, extended ? 0x01020304 : 0);
        // With the short layout the extension fields stay zero, so a 22-byte log cannot leave old
        // values in them.
        QCOMPARE(second.extBytes[0], qint8(extended ? -1 : 0));
        QCOMPARE(second.extBytes[5], qint8(extended ? 6 : 0));
    }

    // Sensor records start on the local day of the first GPS fix; TZ puts that day two hours ahead of UTC.
    void sensorDayFilter()
    {
        // 22:30 UTC is 00:30 local on 2 March, which makes 2 March the ride's day for the sensor
        // filter.
        const quint32 firstFix = utc("2021-03-01T22:30:00Z"); // 00:30 on 2 March, local
        writeRide(5000,
                  gpsHeader(QStringLiteral("0.2.1.1")) + gpsEvent(PAUSE, firstFix - 100) + trackPoint(1, 1, firstFix),
                  sensorHeader(QStringLiteral("0.2.1.1")) +
                      sensorRecord(utc("2021-03-01T21:50:00Z"), 1) // 23:50 on 1 March: dropped
                      + sensorEvent(PAUSE, utc("2021-03-01T21:55:00Z")) +
                      sensorRecord(utc("2021-03-01T22:10:00Z"), 2)   // 00:10 on 2 March: the first kept
                      + sensorRecord(utc("2021-03-01T21:00:00Z"), 3) // then every day is kept
                      + sensorEvent(PAUSE, utc("2021-03-01T22:40:00Z")) + sensorRecord(utc("2021-03-05T10:00:00Z"), 4));
        GHTrackDP dp;
        QVERIFY(dp.readData(5000, false));
        // The GPS pause before the first fix is dropped, so the only point has no mark.
        QCOMPARE(track(dp).size(), 1);
        QCOMPARE(track(dp).first().marks, 0u);
        const QVector<GHPSFSensorRecord>& records = sensors(dp);
        QCOMPARE(records.size(), 3);
        QCOMPARE(records.at(0).hrm, quint8(2));
        QCOMPARE(records.at(0).marks, 0u);
        QCOMPARE(records.at(1).hrm, quint8(3));
        // Record 3 was dropped from nothing, despite lying on 1 March, because the day had been
        // reached; the pause at 22:40 UTC then marks it. The pause at 21:55, before the day,
        // marked nothing.
        QCOMPARE(records.at(1).marks, 1u);
        QCOMPARE(records.at(2).hrm, quint8(4));
    }

    // A ride's start is the base of its log's relative times: one that no unsigned 32-bit time holds refuses the log
    // instead of wrapping every record into another date.
    void unusableRideStartRefusesTheLog_data()
    {
        QTest::addColumn<QString>("startTime");
        QTest::newRow("before 1970") << QStringLiteral("-5");
        // 4294967396 is 2^32 + 100, one hundred seconds past the largest unsigned 32-bit time.
        QTest::newRow("past 2106") << QStringLiteral("4294967396");
        QTest::newRow("no number") << QStringLiteral("'soon'");
    }

    void unusableRideStartRefusesTheLog()
    {
        QFETCH(QString, startTime);
        // A start of 0 keeps the insert valid; the update then puts in the unusable value as raw
        // SQL text, so 'soon' is stored as a string.
        insertRide(1000, 0);
        QVERIFY(GHTestSqlite::run(routeDb(m_flash),
                                  QStringLiteral("UPDATE TraceLog SET StartTime = %1;").arg(startTime).toUtf8()));
        writeRide(1000, gpsHeader(QStringLiteral("0.2.1.8")) + trackPoint(1, 1, 10),
                  sensorHeader(QStringLiteral("0.2.1.8")) + sensorRecord(10, 120));
        GHTrackDP dp;
        // The read is expected to log exactly one warning matching this pattern; a read with no
        // warning, or a different one, fails the test.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("start time .* is no time")));
        QVERIFY(!dp.readData(1000, false));
        // A refused log keeps no track points, so no record with a wrapped time can reach a
        // caller.
        QVERIFY(track(dp).isEmpty());
    }

    // The ride's day runs from its first local time to the next day's, whatever the zone: a day of 23 hours where
    // the clock springs forward, one that starts at 01:00 where the clock skips midnight (Santiago on 11 September
    // 2022, Beirut on 26 March 2023), and first fixes at UTC times whose wall-clock reading falls in a skipped hour.
    // Before the day is reached a record outside it is dropped; from the first one inside, every record stays.
    void sensorDayUnderZones_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("firstFix");
        QTest::addColumn<QString>("dayStart");
        QTest::addColumn<QString>("dayEnd");
        // In UTC the day is a plain 24 hours from midnight to midnight.
        QTest::newRow("UTC") << QByteArray("UTC") << "2024-03-31T02:30:00Z" << "2024-03-31T00:00:00Z"
                             << "2024-04-01T00:00:00Z";
        QTest::newRow("Berlin, spring forward") << QByteArray("Europe/Berlin") << "2024-03-31T02:30:00Z"
                                                << "2024-03-30T23:00:00Z" << "2024-03-31T22:00:00Z";
        QTest::newRow("New York, spring forward") << QByteArray("America/New_York") << "2024-03-10T02:15:00Z"
                                                  << "2024-03-09T05:00:00Z" << "2024-03-10T05:00:00Z";
        QTest::newRow("New York, the day after the gap") << QByteArray("America/New_York") << "2024-03-10T07:30:00Z"
                                                         << "2024-03-10T05:00:00Z" << "2024-03-11T04:00:00Z";
        QTest::newRow("Santiago, midnight skipped") << QByteArray("America/Santiago") << "2022-09-11T04:30:00Z"
                                                    << "2022-09-11T04:00:00Z" << "2022-09-12T03:00:00Z";
        QTest::newRow("Santiago, the day before") << QByteArray("America/Santiago") << "2022-09-11T00:30:00Z"
                                                  << "2022-09-10T04:00:00Z" << "2022-09-11T04:00:00Z";
        QTest::newRow("Beirut, midnight skipped") << QByteArray("Asia/Beirut") << "2023-03-26T00:30:00Z"
                                                  << "2023-03-25T22:00:00Z" << "2023-03-26T21:00:00Z";
    }

    void sensorDayUnderZones()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, firstFix);
        QFETCH(QString, dayStart);
        QFETCH(QString, dayEnd);
        // The test is skipped rather than run with a zone the system lacks, where local times
        // would silently fall back to UTC.
        if (!JXTimeZoneGuard::isAvailable(zone))
            QSKIP("no rules for the zone");
        // The guard sets the zone for this test only, so the zone set in initTestCase is back for
        // the tests that follow.
        const JXTimeZoneGuard zoneGuard(zone);
        const quint32 start = utc(qPrintable(dayStart));
        const quint32 end = utc(qPrintable(dayEnd));
        writeRide(5000, gpsHeader(QStringLiteral("0.2.1.1")) + trackPoint(1, 1, utc(qPrintable(firstFix))),
                  sensorHeader(QStringLiteral("0.2.1.1")) + sensorRecord(start - 1, 1) + sensorRecord(end, 2) +
                      sensorRecord(start, 3) + sensorRecord(end, 4));
        GHTrackDP dp;
        QVERIFY(dp.readData(5000, false));
        QStringList kept;
        for (const GHPSFSensorRecord& record : sensors(dp))
            kept << QString::number(record.hrm);
        QCOMPARE(kept, QStringList({"3", "4"}));
    }

    // A ride started shortly before the computer's midnight whose first fix came after it: its sensor records count
    // from the start and all stay, under any zone; what a day before the start's left in the log is dropped.
    void sensorDayFromTheRideStart_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("UTC") << QByteArray("UTC");
        QTest::newRow("Berlin") << QByteArray("Europe/Berlin");
        QTest::newRow("New York") << QByteArray("America/New_York");
        QTest::newRow("Kolkata") << QByteArray("Asia/Kolkata");
        QTest::newRow("Auckland") << QByteArray("Pacific/Auckland");
    }

    void sensorDayFromTheRideStart()
    {
        QFETCH(QByteArray, zone);
        if (!JXTimeZoneGuard::isAvailable(zone))
            QSKIP("no rules for the zone");
        const JXTimeZoneGuard zoneGuard(zone);
        // 23:55 local on 14 November in the guarded zone; the first fix at +600 seconds falls at
        // 00:05 on the next local day.
        const quint32 start = quint32(QDateTime(QDate(2023, 11, 14), QTime(23, 55), Qt::LocalTime).toSecsSinceEpoch());
        insertRide(6000, start);
        // The record at quint32(-86400) is the one the comment above calls a day before the start,
        // and it is the one that gets dropped.
        QByteArray sensor = sensorHeader(QStringLiteral("0.2.1.8")) + sensorRecord(quint32(-86400), 1);
        // Minutes 0 to 30 give 31 records, from 23:55 to 00:25 local; all of them stay because the
        // day is counted from the ride start, not from the first fix.
        for (quint32 minute = 0; minute <= 30; ++minute)
            sensor += sensorRecord(minute * 60, quint8(100 + minute));
        writeRide(6000, gpsHeader(QStringLiteral("0.2.1.8")) + trackPoint(1, 1, 600), sensor);

        GHTrackDP dp;
        QVERIFY(dp.readData(6000, false));
        QCOMPARE(track(dp).first().time, start + 600);
        const QVector<GHPSFSensorRecord>& records = sensors(dp);
        QCOMPARE(records.size(), 31);
        QCOMPARE(records.first().time, start);
        QCOMPARE(records.first().hrm, quint8(100));
        QCOMPARE(records.last().time, start + 1800);
    }

    // Two threads read two rides at once, over and over: each ride's times count from its own start.
    void ridesReadOnTwoThreads()
    {
        // Two different starts, so a base shared between threads would show up as an offset from
        // the wrong start.
        const quint32 starts[2] = {utc("2021-06-01T08:00:00Z"), utc("2022-01-15T17:30:00Z")};
        for (int i = 0; i < 2; ++i) {
            insertRide(8000 + quint32(i), starts[i]);
            writeRide(8000 + quint32(i), gpsHeader(QStringLiteral("0.2.1.8")) + trackPoint(1, 1, 5),
                      sensorHeader(QStringLiteral("0.2.1.8")) + sensorRecord(7, 120));
        }
        const int rounds = 1000;
        // Each thread counts its own failures in an atomic, read only after both threads have
        // finished.
        QAtomicInt wrong[2];
        std::unique_ptr<QThread> readers[2];
        for (int i = 0; i < 2; ++i) {
            // Each round builds a new provider, so only state shared outside GHTrackDP objects
            // could mix the two rides.
            readers[i].reset(QThread::create([i, &starts, &wrong] {
                for (int round = 0; round < rounds; ++round) {
                    GHTrackDP dp;
                    if (!dp.readData(int(8000 + i), false) || track(dp).size() != 1 || sensors(dp).size() != 1 ||
                        track(dp).first().time != starts[i] + 5 || sensors(dp).first().time != starts[i] + 7)
                        wrong[i].ref();
                }
            }));
        }
        for (auto& reader : readers)
            reader->start();
        for (auto& reader : readers)
            QVERIFY(reader->wait(120000));
        QCOMPARE(wrong[0].loadAcquire(), 0);
        QCOMPARE(wrong[1].loadAcquire(), 0);
    }

    // A log that a container can hold is held in the room its records need, reserved once from the file's size:
    // grown step by step, a long ride would be copied over and over and end with up to twice that room.
    void roomFollowsTheLog()
    {
        // 70000 records of 20 and 22 bytes give logs of about 1.4 and 1.5 MB, large enough that
        // growing step by step would leave more room than needed.
        const int count = 70000;
        const quint32 rideTime = utc("2021-03-02T08:00:00Z");
        QByteArray gps = gpsHeader(QStringLiteral("0.2.1.1"));
        QByteArray sensor = sensorHeader(QStringLiteral("0.2.1.8"));
        for (int i = 0; i < count; ++i) {
            gps += trackPoint(47000000 + i, 8000000, rideTime + quint32(i));
            // Every sensor time is on the same local day as the first fix, so the day filter keeps
            // all 70000.
            sensor += sensorRecord(rideTime + quint32(i), 100);
        }
        const QString gpsPath = m_scratch->path() + QLatin1String("/long-GPS.dat");
        const QString sensorPath = m_scratch->path() + QLatin1String("/long-TRN.dat");
        QVERIFY(GHTestSqlite::writeAll(gpsPath, gps));
        QVERIFY(GHTestSqlite::writeAll(sensorPath, sensor));
        GHTrackDP dp;
        QDate date;
        QVERIFY(dp.readGpsData(gpsPath, false, date));
        QVERIFY(dp.readSensorData(sensorPath, date));
        QCOMPARE(track(dp).size(), count);
        // Capacity equal to size shows the room was set once from the record count and never
        // grown.
        QCOMPARE(track(dp).capacity(), count);
        QCOMPARE(sensors(dp).size(), count);
        QCOMPARE(sensors(dp).capacity(), count);
    }

    // Logs far larger than what is kept: 2 GiB of GPS records, thinned, and 1.25 GiB of sensor records before the
    // ride's day. Written sparse on a tmpfs of 1 MiB, so the records between the first and the last are holes that
    // read as zeros and take neither disk nor memory.
    void largeSparseLogs()
    {
        // Mounting a tmpfs needs privileges; without them the test is skipped, not failed.
        if (!JXRealMount::isPossible())
            QSKIP("needs root for a tmpfs");
        const QString folder = m_scratch->path() + QLatin1String("/sparse");
        QVERIFY(QDir().mkpath(folder));
        JXRealMount mount;
        // A 1 MiB limit means any write of the holes would fail, so the file must stay sparse.
        QVERIFY(mount.mountTmpfs(folder, QStringLiteral("1m")));

        const quint32 rideTime = utc("2021-03-02T08:00:00Z");
        const QString gpsPath = folder + QLatin1String("/large-GPS.dat");
        writeSparse(gpsPath, gpsHeader(QStringLiteral("0.2.1.1")) + trackPoint(47000000, 8000000, rideTime),
                    (qint64(2) << 30) / 20 * 20, trackPoint(46000000, 7000000, rideTime + 60));
        GHTrackDP dp;
        QDate date;
        // Thinning is on, so the hundred million zero records, all at 0/0 and equal to each other,
        // collapse to one kept point.
        QVERIFY(dp.readGpsData(gpsPath, true, date));
        // The first point, the first zero record (far from it), then only the last point is far enough.
        QCOMPARE(track(dp).size(), 3);
        QCOMPARE(track(dp).last().latitude, 46000000);
        // Capacity below 100000 shows room is not reserved for every record in a file that is
        // thinned down to three points.
        QVERIFY(track(dp).capacity() < 100000);
        // The date comes from the first fix, 08:00 UTC on 2 March, which is 10:00 local on the
        // same day.
        QCOMPARE(date, QDate(2021, 3, 2));
        // Removing the GPS file frees tmpfs room for the sensor file.
        QVERIFY(QFile::remove(gpsPath));

        const QString sensorPath = folder + QLatin1String("/large-TRN.dat");
        // (5 << 28) / 22 * 22 rounds 1.25 GiB down to whole 22-byte records. The zero records have
        // time 0, on 1 January 1970, before the ride's day, so they are dropped.
        writeSparse(sensorPath, sensorHeader(QStringLiteral("0.2.1.8")), (qint64(5) << 28) / 22 * 22,
                    sensorRecord(rideTime + 30, 7));
        // Reuses the same provider and the date the GPS read left in date, so only the one record
        // on 2 March stays.
        QVERIFY(dp.readSensorData(sensorPath, date));
        QCOMPARE(sensors(dp).size(), 1);
        QCOMPARE(sensors(dp).first().hrm, quint8(7));
    }

    void noWaypoints()
    {
        GHTrackDP dp;
        QMap<QString, QString> data{{QStringLiteral("keep"), QStringLiteral("me")}};
        // The provider holds no waypoints, so asking for index 0 leaves the caller's map untouched
        // instead of clearing it.
        dp.getWptData(0, data);
        QCOMPARE(dp.getWptCount(), 0);
        QCOMPARE(data.size(), 1);
        // Before any log is read, the log version is empty.
        QVERIFY(dp.getLogVersion().isEmpty());
    }
};

// A GUI-less main is enough, since the provider and the tests need no widgets or display.
QTEST_GUILESS_MAIN(TestGHTrackDP)
#include "tst_ghtrackdp.moc"
