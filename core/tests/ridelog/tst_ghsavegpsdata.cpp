/*
 * Checks how GHBinaryLogger::saveGpsData turns a GPX document into a GPS log, and how UTC time
 * texts convert to and from 32-bit seconds. Documents are built in memory from track segments and
 * route points given as texts, saved into a scratch folder and compared byte by byte with hex
 * fixtures written from the record layout. The process time zone is moved away from UTC for the
 * whole run, and the time tests switch it again for each row. Header counts are read back as
 * little-endian values.
 */
#include <QtTest>

#include <QRegularExpression>
#include <QtEndian>
#include <QTemporaryDir>

#include <memory>
#include <utility>

#include "gpx/ghgpx2.h"
#include "gpx/ghgpxroute.h"
#include "gpx/ghgpxtrack.h"
#include "jxrealmount.h"
#include "jxtimezoneguard.h"
#include "ridelog/ghbinarylogger.h"
#include "util/ghtimetext.h"

namespace {

// Expected records written out field by field from the GPS record layout (big-endian: longitude, latitude,
// altitude, bearing, speed, type flag, time), never produced by the writer.
const char* const SEGMENTS_AND_ROUTE_HEX[] = {
    // first segment: lon -0.125, lat 51.5, 123.5 m, 270 degrees, 36 km/h = 600 m/min, no type, 2024-02-29T12:34:56Z
    "fffe17b8" "0311d3e0" "04d3" "010e" "0258" "0000" "65e079f0",
    // lon -0.25, lat 51.25, -12.5 m, -5 degrees, 18.5 km/h = 308 m/min, type "1,4", 2024-03-01T00:00:01Z
    "fffc2f70" "030e0350" "ff83" "fffb" "0134" "0005" "65e11a81",
    // lon 0, lat 51, nothing else: the none values
    "00000000" "030a32c0" "7fff" "7fff" "ffff" "0000" "00000000",
    // the same point again: another segment follows
    "00000000" "030a32c0" "7fff" "7fff" "ffff" "0040" "00000000",
    // (an empty segment: no repeat) last segment: lon 11.5, lat 48.75, zeros, type "3", 2024-03-01T00:00:05Z
    "00af79e0" "02e7ddb0" "0000" "0000" "0000" "0003" "65e11a85",
    // lon 11.625, lat 48.5, 7 m, 359 degrees, 7.2 km/h = 120 m/min; the last segment gets no repeat
    "00b16228" "02e40d20" "0046" "0167" "0078" "0000" "00000000",
    // route point of type "2": lon 151.25, lat -33.875
    "0903e450" "fdfb1bc8" "7fff" "7fff" "ffff" "8002" "00000000",
    // route point without anything
    "00000000" "00000000" "7fff" "7fff" "ffff" "8000" "00000000",
};

// Builds a track point from texts; fields left at their default stay empty, which the writer turns
// into the none values seen in the fixtures.
GHGpxTrackPoint* trackPoint(const char* lat, const char* lon, const char* ele = "", const char* magvar = "",
                            const char* speed = "", const char* type = "", const char* time = "")
{
    auto* point = new GHGpxTrackPoint;
    point->lat = QString::fromUtf8(lat);
    point->lon = QString::fromUtf8(lon);
    point->ele = QString::fromUtf8(ele);
    point->magvar = QString::fromUtf8(magvar);
    point->speed = QString::fromUtf8(speed);
    point->type = QString::fromUtf8(type);
    point->time = QString::fromUtf8(time);
    return point;
}

// Route points carry only a position and a type.
GHGpxRoutePoint* routePoint(const char* lat, const char* lon, const char* type)
{
    auto* point = new GHGpxRoutePoint;
    point->lat = QString::fromUtf8(lat);
    point->lon = QString::fromUtf8(lon);
    point->type = QString::fromUtf8(type);
    return point;
}

// A document whose track has the given segments.
std::unique_ptr<GHGpx2> trackDocument(const QVector<QVector<GHGpxTrackPoint*>>& segments)
{
    // Each segment is added before its points, in order; an empty inner vector gives an empty
    // segment.
    std::unique_ptr<GHGpx2> gpx(new GHGpx2);
    gpx->track = new GHGpxTrack;
    for (const QVector<GHGpxTrackPoint*>& points : segments) {
        gpx->track->addTrackSegment(new GHGpxTrackSegment);
        for (GHGpxTrackPoint* point : points)
            gpx->track->addTrackPoint(point);
    }
    return gpx;
}

// A file that cannot be opened yields a marker text, so a failing comparison prints a readable
// value.
QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The count field is little-endian, and qFromLittleEndian reads it the same way on any host.
quint32 countOf(const QByteArray& log)
{
    return qFromLittleEndian<quint32>(log.constData() + GHPSFHeader::COUNT_OFFSET);
}

} // namespace

class TestGHSaveGpsData : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_scratch;
    // Far from UTC, so that a time read through the local zone shows.
    std::unique_ptr<JXTimeZoneGuard> m_zone;

    QString pathOf(const QString& name) const { return m_scratch.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_scratch.isValid());
        // Held for the whole run and released in cleanupTestCase.
        m_zone.reset(new JXTimeZoneGuard("XST-2"));
    }

    void cleanupTestCase() { m_zone.reset(); }

    void segmentsAndRoute()
    {
        // Coordinates go into millionths of a degree and altitude into tenths of a metre: -0.125
        // gives -125000 (fffe17b8) and 123.5 m gives 1235 (04d3). Speed in km/h goes into metres
        // per minute.
        std::unique_ptr<GHGpx2> gpx = trackDocument(
            {{trackPoint("51.5", "-0.125", "123.5", "270", "36", "", "2024-02-29T12:34:56Z"),
              trackPoint(" 51.25", "-0.25 ", "-12.5", "-5", "+18.5", "1,4", "2024-03-01T00:00:01Z"),
              trackPoint("51", "0")},
             {},
             {trackPoint("48.75", "11.5", "0", "0", "0", "3", "2024-03-01T00:00:05Z"),
              trackPoint("48.5", "11.625", "7", "359", "7.2")}});
        // Route points follow all track records, each with the route-point bit 0x8000 in its flag;
        // one with empty texts still gives a record with a zero position.
        gpx->route = new GHGpxRoute;
        gpx->route->addRoutePoint(routePoint("-33.875", "151.25", "2"));
        gpx->route->addRoutePoint(routePoint("", "", ""));

        const QString path = pathOf("route-7.gpx");
        QVERIFY(GHBinaryLogger::saveGpsData(path, *gpx));

        const QByteArray log = contentsOf(path);
        // Eight records: five track points, one repeat at a segment end and two route points.
        const int records = int(sizeof SEGMENTS_AND_ROUTE_HEX / sizeof *SEGMENTS_AND_ROUTE_HEX);
        QCOMPARE(log.size(), GHPSFHeader::SIZE + records * GHPSFRecord::SIZE);
        // The type text opens the header.
        QCOMPARE(log.left(9), QByteArray("gps track"));
        QCOMPARE(countOf(log), quint32(records));
        for (int i = 0; i < records; ++i)
            QCOMPARE(log.mid(GHPSFHeader::SIZE + i * GHPSFRecord::SIZE, GHPSFRecord::SIZE).toHex(),
                     QByteArray(SEGMENTS_AND_ROUTE_HEX[i]));
    }

    // One point between two good ones: its record, or none when the point is left out.
    void fieldLimits_data()
    {
        QTest::addColumn<QString>("lat");
        QTest::addColumn<QString>("lon");
        QTest::addColumn<QString>("ele");
        QTest::addColumn<QString>("magvar");
        QTest::addColumn<QString>("speed");
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("warning");

        // Warning texts the writer gives for clamped values, left-out points and texts that are no
        // number.
        const QString saturated = QStringLiteral("beyond their field");
        const QString skipped = QStringLiteral("left out");
        const QString unreadable = QStringLiteral("no number or time");
        // lon 2, lat 1, then altitude, bearing, speed
        const QByteArray at = "001e8480" "000f4240";
        const QByteArray tail = "0000" "00000000";
        // Altitude saturates at 7ffe, one below the none value 7fff. 4000 m is 40000 tenths,
        // beyond 32767, and 3276.7 m would be exactly 7fff, so it too becomes 7ffe.
        QTest::newRow("ele 4000 m") << "1" << "2" << "4000" << "" << "" << at + "7ffe7fffffff" + tail << saturated;
        QTest::newRow("ele 3276.7 m") << "1" << "2" << "3276.7" << "" << "" << at + "7ffe7fffffff" + tail
                                      << saturated;
        // The low end saturates at -32768 (8000).
        QTest::newRow("ele -4000 m") << "1" << "2" << "-4000" << "" << "" << at + "80007fffffff" + tail << saturated;
        QTest::newRow("ele inf") << "1" << "2" << "inf" << "" << "" << at + "7ffe7fffffff" + tail << saturated;
        // Text that is not a number gives the none value and a warning.
        QTest::newRow("ele not a number") << "1" << "2" << "12 m" << "" << "" << at + "7fff7fffffff" + tail
                                          << unreadable;
        QTest::newRow("speed huge") << "1" << "2" << "" << "" << "1e9" << at + "7fff7ffffffe" + tail << saturated;
        // 3932.1 km/h × 1000 / 60 = 65535, the none value, so it is clamped to fffe.
        QTest::newRow("speed at the none value") << "1" << "2" << "" << "" << "3932.1" << at + "7fff7ffffffe" + tail
                                                 << saturated;
        // A negative speed is clamped to zero.
        QTest::newRow("speed negative") << "1" << "2" << "" << "" << "-5" << at + "7fff7fff0000" + tail << saturated;
        QTest::newRow("speed nan") << "1" << "2" << "" << "" << "nan" << at + "7fff7fffffff" + tail << unreadable;
        QTest::newRow("magvar huge") << "1" << "2" << "" << "100000" << "" << at + "7fff7ffeffff" + tail
                                     << saturated;
        // 12.9 degrees becomes 12: the fraction is dropped, with no warning.
        QTest::newRow("magvar with a fraction") << "1" << "2" << "" << "12.9" << "" << at + "7fff000cffff" + tail
                                                << QString();
        // Single precision: 2147 x 1 000 000 rounds up to the next float.
        QTest::newRow("lat near the limit") << "2147" << "-2147" << "" << "" << ""
                                            << "80076100" "7ff89f00" "7fff7fffffff" + tail << QString();
        // A position out of range, not finite, or not a plain ASCII decimal leaves the whole point
        // out instead of being clamped.
        QTest::newRow("lat beyond 32 bits") << "2148" << "2" << "" << "" << "" << QByteArray() << skipped;
        QTest::newRow("lon beyond 32 bits") << "1" << "-2148" << "" << "" << "" << QByteArray() << skipped;
        QTest::newRow("lat nan") << "nan" << "2" << "" << "" << "" << QByteArray() << skipped;
        QTest::newRow("lat inf") << "inf" << "2" << "" << "" << "" << QByteArray() << skipped;
        QTest::newRow("lon -inf") << "1" << "-inf" << "" << "" << "" << QByteArray() << skipped;
        QTest::newRow("lat not a number") << "1,5" << "2" << "" << "" << "" << QByteArray() << skipped;
        QTest::newRow("lat not ASCII") << QStringLiteral("１") << "2" << "" << "" << "" << QByteArray() << skipped;
    }

    void fieldLimits()
    {
        QFETCH(QString, lat);
        QFETCH(QString, lon);
        QFETCH(QString, ele);
        QFETCH(QString, magvar);
        QFETCH(QString, speed);
        QFETCH(QByteArray, record);
        QFETCH(QString, warning);

        // Built empty, then given the row's texts, which may hold non-ASCII characters.
        GHGpxTrackPoint* point = trackPoint("", "");
        point->lat = lat;
        point->lon = lon;
        point->ele = ele;
        point->magvar = magvar;
        point->speed = speed;
        // Two segments: a left-out last point must not be repeated either.
        std::unique_ptr<GHGpx2> gpx = trackDocument({{trackPoint("0", "0"), point}, {trackPoint("0", "0")}});
        // A point at 0,0 with nothing else, in the none-value layout.
        const QByteArray origin = "00000000" "00000000" "7fff" "7fff" "ffff" "0000" "00000000";
        // The tested point is the last of its segment, so it is repeated with flag 0040; when it
        // is left out, the repeat copies the written point before it.
        QByteArray repeat = record.isEmpty() ? origin : record;
        // Offsets are doubled because the record is hex text.
        repeat.replace(2 * GHPSFRecord::TYPE_FLAG_OFFSET, 4, "0040");
        // The second segment's only point is last in the file and gets no repeat.
        const QByteArray expected = origin + record + repeat + origin;

        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
        const QString path = pathOf("limits-GPS.dat");
        QVERIFY(GHBinaryLogger::saveGpsData(path, *gpx));
        const QByteArray log = contentsOf(path);
        QCOMPARE(log.mid(GHPSFHeader::SIZE).toHex(), expected);
        // Hex digits / 2 / 20 bytes per record; for example, 160 digits give 4 records.
        QCOMPARE(countOf(log), quint32(expected.size() / 2 / GHPSFRecord::SIZE));
    }

    // Readers tell the kind by the flag (negative: route point, ffff: event); no type text changes a point's kind.
    void typesKeepTheirKind_data()
    {
        // A track point's type must fit in 15 bits, and a route point's type with bit 0x8000 added
        // must stay below ffff. A refused type leaves only the kind bit, and one warning reports
        // how many points were refused.
        QTest::addColumn<bool>("onRoute");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("flag");
        QTest::addColumn<bool>("refused");
        QTest::newRow("track point, highest type") << false << "32767" << QByteArray("7fff") << false;
        // 32768 needs bit 15, which would make the track point read as a route point.
        QTest::newRow("track point as route point") << false << "32768" << QByteArray("0000") << true;
        QTest::newRow("track point as route point, combined") << false << "1,32768" << QByteArray("0000") << true;
        QTest::newRow("track point as event") << false << "65535" << QByteArray("0000") << true;
        QTest::newRow("route point, highest type") << true << "32766" << QByteArray("fffe") << false;
        // 32767 with the route bit gives ffff, the event flag, so 32766 is the highest route type.
        QTest::newRow("route point as event") << true << "32767" << QByteArray("8000") << true;
        QTest::newRow("route point as track point") << true << "32768" << QByteArray("8000") << true;
        // 4294967295 also sets bits above 15; it is refused rather than cut to 16 bits.
        QTest::newRow("route point wrapping to a track point") << true << "4294967295" << QByteArray("8000") << true;
    }

    void typesKeepTheirKind()
    {
        QFETCH(bool, onRoute);
        QFETCH(QString, type);
        QFETCH(QByteArray, flag);
        QFETCH(bool, refused);
        std::unique_ptr<GHGpx2> gpx(new GHGpx2);
        if (onRoute) {
            gpx->route = new GHGpxRoute;
            gpx->route->addRoutePoint(routePoint("1", "2", ""));
            // The type is set after building, as the raw text of the row.
            gpx->route->points[0]->type = type;
        } else {
            gpx = trackDocument({{trackPoint("1", "2")}});
            gpx->track->segments[0]->points[0]->type = type;
        }
        if (refused)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^1 point types beyond the type field")));
        const QString path = pathOf("types-GPS.dat");
        QVERIFY(GHBinaryLogger::saveGpsData(path, *gpx));
        const QByteArray log = contentsOf(path);
        // Refused or not, the point still gets its one record.
        QCOMPARE(log.size(), GHPSFHeader::SIZE + GHPSFRecord::SIZE);
        QCOMPARE(log.mid(GHPSFHeader::SIZE + GHPSFRecord::TYPE_FLAG_OFFSET, 2).toHex(), flag);
    }

    void nonAsciiFolder()
    {
        const QString folder = pathOf(QStringLiteral("Fahrt-ü"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/route-1.gpx");
        // An empty document writes a file that is only a header.
        QVERIFY(GHBinaryLogger::saveGpsData(path, GHGpx2()));
        QCOMPARE(contentsOf(path).size(), GHPSFHeader::SIZE);

        std::unique_ptr<GHGpx2> gpx = trackDocument({{trackPoint("51.5", "-0.125")}});
        // Saving again to the same path replaces the file: one record, count 1.
        QVERIFY(GHBinaryLogger::saveGpsData(path, *gpx));
        const QByteArray log = contentsOf(path);
        QCOMPARE(log.mid(GHPSFHeader::SIZE).toHex(), QByteArray("fffe17b8" "0311d3e0" "7fff7fffffff" "0000" "00000000"));
        QCOMPARE(countOf(log), 1u);

        // A missing sub-folder makes creation fail, with a warning that names the non-ASCII path
        // intact.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot create the ride log .*Fahrt-ü/missing/"));
        QVERIFY(!GHBinaryLogger::saveGpsData(folder + QStringLiteral("/missing/route-1.gpx"), *gpx));
    }

    // A full volume: false, and the header counts only records that are whole in the file.
    void fullVolume()
    {
        // The mount is made for real, so the test is skipped where that cannot be done.
        if (!JXRealMount::isPossible())
            QSKIP("mounting a small tmpfs needs root");
        const QString mountPoint = pathOf("small");
        QVERIFY(QDir().mkpath(mountPoint));
        JXRealMount mount;
        QVERIFY(mount.mountTmpfs(mountPoint, QStringLiteral("64k")));

        // 10000 records of 20 bytes, 200000 bytes, cannot fit in 64 KiB.
        QVector<GHGpxTrackPoint*> points;
        for (int i = 0; i < 10000; ++i)
            points.append(trackPoint("51.5", "-0.125"));
        std::unique_ptr<GHGpx2> gpx = trackDocument({points});
        const QString path = mountPoint + QStringLiteral("/route-2.gpx");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot write the GPS log .*route-2.gpx"));
        QVERIFY(!GHBinaryLogger::saveGpsData(path, *gpx));

        const QByteArray log = contentsOf(path);
        const quint32 count = countOf(log);
        QVERIFY2(count > 0 && count < 10000, qPrintable(QString::number(count)));
        // The file may end with part of a record beyond the counted ones, but never with a whole
        // uncounted record.
        QVERIFY(log.size() >= GHPSFHeader::SIZE + int(count) * GHPSFRecord::SIZE);
        QVERIFY(log.size() < GHPSFHeader::SIZE + int(count + 1) * GHPSFRecord::SIZE);
        // The last counted record is whole and holds the expected bytes.
        QCOMPARE(log.mid(GHPSFHeader::SIZE + int(count - 1) * GHPSFRecord::SIZE, GHPSFRecord::SIZE).toHex(),
                 QByteArray("fffe17b8" "0311d3e0" "7fff7fffffff" "0000" "00000000"));
    }

    // Times in files are UTC texts, whatever the computer's zone: each under every test zone, also the UTC times
    // whose wall-clock reading lies in an hour a zone skips.
    void timeTexts_data()
    {
        QTest::addColumn<quint32>("seconds");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("zone");

        // Besides the times chosen for skipped local hours, the list covers 0, a leap day, 2^31
        // seconds and 2^32 - 1 seconds, the largest value.
        const std::pair<quint32, const char*> times[] = {
            {0u, "1970-01-01T00:00:00Z"},          {951782400u, "2000-02-29T00:00:00Z"},
            {1709210096u, "2024-02-29T12:34:56Z"}, {2147483648u, "2038-01-19T03:14:08Z"},
            {4294967295u, "2106-02-07T06:28:15Z"}, {1711852200u, "2024-03-31T02:30:00Z"},
            {1710036900u, "2024-03-10T02:15:00Z"}, {1662856200u, "2022-09-11T00:30:00Z"},
            {1679790600u, "2023-03-26T00:30:00Z"}};
        // Every time is paired with every test zone, one row each.
        for (const QByteArray& zone : JXTimeZoneGuard::testZones()) {
            for (const auto& time : times) {
                QTest::addRow("%s, %s", time.second, zone.constData())
                    << time.first << QString::fromLatin1(time.second) << zone;
            }
        }
    }

    void timeTexts()
    {
        QFETCH(quint32, seconds);
        QFETCH(QString, text);
        QFETCH(QByteArray, zone);
        // Rows for zones without rules on this system are skipped, not failed.
        if (!JXTimeZoneGuard::isAvailable(zone))
            QSKIP("no rules for the zone");
        // While this guard lives, the row's zone replaces the one set in initTestCase.
        const JXTimeZoneGuard zoneGuard(zone);
        // Both directions must hold, so each text also converts back to the same seconds.
        QCOMPARE(tm_i2s(seconds), text);
        QCOMPARE(tm_s2i(text), seconds);
    }

    void malformedTimeTexts_data()
    {
        QTest::addColumn<QString>("text");

        // Anything other than the exact form YYYY-MM-DDTHH:MM:SSZ, with a real date and a value
        // from 0 to 4294967295 seconds, must be refused.
        QTest::newRow("empty") << "";
        QTest::newRow("no Z") << "2024-02-29T12:34:56";
        QTest::newRow("offset instead of Z") << "2024-02-29T12:34:56+02:00";
        QTest::newRow("fraction") << "2024-02-29T12:34:56.5Z";
        QTest::newRow("blank for T") << "2024-02-29 12:34:56Z";
        QTest::newRow("lower-case z") << "2024-02-29T12:34:56z";
        QTest::newRow("29 February 2023") << "2023-02-29T12:34:56Z";
        QTest::newRow("31 April") << "2024-04-31T00:00:00Z";
        QTest::newRow("month 13") << "2024-13-01T00:00:00Z";
        QTest::newRow("day 0") << "2024-01-00T00:00:00Z";
        QTest::newRow("hour 24") << "2024-01-01T24:00:00Z";
        QTest::newRow("second 60") << "2024-01-01T23:59:60Z";
        QTest::newRow("sign in a field") << "2024-+1-01T00:00:00Z";
        QTest::newRow("not ASCII digits") << QStringLiteral("２０２４-01-01T00:00:00Z");
        // These two texts lie just outside the 32-bit range of seconds, one on each side.
        QTest::newRow("before 1970") << "1969-12-31T23:59:59Z";
        QTest::newRow("after 32 bits") << "2106-02-07T06:28:16Z";
    }

    void malformedTimeTexts()
    {
        QFETCH(QString, text);
        // A refusal gives 0, the same value the epoch text itself converts to.
        QCOMPARE(tm_s2i(text), 0u);
    }
};

QTEST_GUILESS_MAIN(TestGHSaveGpsData)
#include "tst_ghsavegpsdata.moc"
