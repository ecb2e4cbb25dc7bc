/*
 * Imports GPX files and workout course files into a first-generation PSF image through the JXPSF
 * root, checking what is stored and what is refused. Each case starts from the fixture's empty
 * image, reset in init(), and reads it into a root with read(). It then imports a file written to
 * the temporary folder or a GHGpx2 document built in memory. Many cases finalize the image and
 * read it again to check the bytes a device would see. The temporary folder is the current
 * directory for the whole run, so imports use bare file names.
 */
#include <QtTest>

#include <QTemporaryDir>

#include <memory>

#include "gpx/ghgpx2.h"
#include "gpx/ghgpxmetadata.h"
#include "gpx/ghgpxroute.h"
#include "gpx/ghgpxtrack.h"
#include "jxpsfimagefixture.h"
#include "psf/gen1/jxpsf.h"
#include "training/ghtrncrs.h"
#include "training/ghtrnduration.h"
#include "training/ghtrninterval.h"
#include "training/ghtrntarget.h"
#include "training/ghtrnworkout.h"
#include "jxapplicationsetup.h"

using namespace PSF1;

namespace {

// The %1 placeholder receives the GPX version; gpxFile() replaces it.
const char* const kGpxHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<gpx xmlns=\"http://www.vexmor.example/PMZ/2/2\" creator=\"vexmor\" version=\"%1\">\n";

std::unique_ptr<JXPSF> read(QByteArray& image)
{
    // Parses with the fixture's definition, a fixed version string and all lists. The root is
    // returned in a unique_ptr, so each test frees it on exit.
    return std::unique_ptr<JXPSF>(
        JXPSFReader::getPSF(&image, nullptr, definition(), QStringLiteral("1.4.x.x"), JXPSFReader::AllLists));
}

bool writeFile(const QString& name, const QByteArray& content)
{
    QFile file(name);
    // Reports failure if the file cannot be opened or fewer bytes than the content are written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// A GPX file of our dialect: metadata with a name and share type, then body.
QByteArray gpxFile(const QByteArray& shareType, const QByteArray& body, const char* version = "2.2.0.3")
{
    // The metadata name "Lake" and activity type 3 with subtype 2 are what the imported records
    // are checked against. The share type chooses what the file is imported as: "0" for a POI, "2"
    // for a route.
    return QByteArray(kGpxHead).replace("%1", version) + "<metadata><name>Lake</name><extensions><sharetype>" +
           shareType + "</sharetype><acttype subtype=\"2\">3</acttype></extensions></metadata>\n" + body + "</gpx>\n";
}

QByteArray trackPoint(const char* lat, const char* lon, const char* ele, const char* type = "")
{
    // A type element is always emitted, empty by default.
    return QByteArray("<trkpt lat=\"") + lat + "\" lon=\"" + lon + "\"><ele>" + ele + "</ele><type>" + type +
           "</type></trkpt>";
}

// A document made in memory with one segment of the given (lat, lon, ele) texts, and a route of two points.
struct Document
{
    GHGpx2 gpx;

    // QStringList::value() gives an empty string for a missing index, so a three-item list leaves
    // the point's type empty.
    explicit Document(const QVector<QStringList>& points)
    {
        gpx.metadata = new GHGpxMetadata;
        gpx.metadata->name = QStringLiteral("Hills");
        gpx.route = new GHGpxRoute;
        gpx.route->addRoutePoint(new GHGpxRoutePoint);
        gpx.route->addRoutePoint(new GHGpxRoutePoint);
        gpx.track = new GHGpxTrack;
        auto* segment = new GHGpxTrackSegment;
        for (const QStringList& texts : points) {
            auto* point = new GHGpxTrackPoint;
            point->lat = texts.value(0);
            point->lon = texts.value(1);
            point->ele = texts.value(2);
            point->type = texts.value(3);
            segment->addTrackPoint(point);
        }
        gpx.track->addTrackSegment(segment);
    }

    // Reads the first segment back after import, because addRoute() rewrites its elevations when
    // it adds midpoints.
    QStringList elevations() const
    {
        QStringList list;
        for (const GHGpxTrackPoint* point : gpx.track->segments.at(0)->points)
            list << point->ele;
        return list;
    }
};

JXPSFRoute* lastRoute(JXPSF* root)
{
    // Returns null when the route frame holds no routes.
    return root->getRouteFrame()->getRoutes()->isEmpty() ? nullptr : root->getRouteFrame()->getRoutes()->last();
}

JXPSFTrack* firstTrack(JXPSF* root)
{
    JXPSFRoute* route = lastRoute(root);
    // The first segment of the last route, or null if there is no route or the route has no
    // segments.
    return route && !route->getTracks().isEmpty() ? route->getTracks().first().data() : nullptr;
}

} // namespace

class TestJXPSFImport : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    // The working directory at start, restored in cleanupTestCase().
    QString m_startFolder;
    // Rebuilt before every test by init(), so one test's imports never reach the next.
    Image m_image;

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_startFolder = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_folder.path()));
    }

    void cleanupTestCase() { QDir::setCurrent(m_startFolder); }

    void init() { m_image = emptyImage(); }

    void poiFromFirstWaypoint()
    {
        // Three waypoints, but only the first becomes a POI.
        QVERIFY(writeFile("poi.gpx", gpxFile("0", "<wpt lat=\"25.035\" lon=\"121.5\"><name>A</name></wpt>"
                                                  "<wpt lat=\"1\" lon=\"2\"/><wpt lat=\"3\" lon=\"4\"/>")));
        auto root = read(m_image.bytes);
        QVERIFY(root->fromGPX("poi.gpx"));
        QCOMPARE(root->getPOIFrame()->POICount(), 1);

        // Written back and read again, as the device will see it.
        QVERIFY(root->finalize(m_image.bytes));
        auto again = read(m_image.bytes);
        QCOMPARE(again->getPOIFrame()->POICount(), 1);
        const JXPSFPOI* poi = again->getPOIFrame()->getPOIs()->at(0);
        // 25.035 degrees is stored in millionths: 25035000.
        QCOMPARE(poi->getLat(), 25035000);
        QCOMPARE(poi->getLng(), 121500000);
        // The waypoint has no elevation, and the stored altitude is -1.
        QCOMPARE(poi->getAlt(), short(-1));
        QVERIFY(!poi->getNameType() && poi->getUploaded());
        // The POI takes the metadata name "Lake", not the waypoint's own name "A".
        QCOMPARE(poi->getName().left(5), QByteArray("Lake\0", 5));
    }

    void poiWithoutUsableWaypoint()
    {
        // A latitude of 95 is out of range; together with a file that has no waypoint, it leaves
        // the POI frame empty.
        QVERIFY(writeFile("bad.gpx", gpxFile("0", "<wpt lat=\"95\" lon=\"2\"/>")));
        QVERIFY(writeFile("none.gpx", gpxFile("0", "")));
        auto root = read(m_image.bytes);
        QVERIFY(!root->fromGPX("bad.gpx"));
        QVERIFY(!root->fromGPX("none.gpx"));
        QCOMPARE(root->getPOIFrame()->POICount(), 0);
    }

    void routeRoundTrip()
    {
        // Each route point's flags come from the type text of the track point it reaches: "1,,8"
        // sets the first and third, "4" only the second.
        const QByteArray body = "<rte><rtept lat=\"30\" lon=\"120\"><type>12</type></rtept>"
                                "<rtept lat=\"30.01\" lon=\"120\"><type>20</type></rtept></rte>"
                                "<trk><trkseg>" +
                                trackPoint("30", "120", "100") + trackPoint("30.015625", "120.03125", "101", "1,,8") +
                                trackPoint("30", "120.015625", "100.5", "4") + "</trkseg></trk>";
        QVERIFY(writeFile("route.gpx", gpxFile("2", body)));
        auto root = read(m_image.bytes);
        QVERIFY(root->fromGPX("route.gpx"));
        QCOMPARE(root->getRouteFrame()->getHeader()->getRouteCount(), quint16(1));
        QVERIFY(root->finalize(m_image.bytes));

        auto again = read(m_image.bytes);
        JXPSFRoute* route = lastRoute(again.get());
        QVERIFY(route);
        QVERIFY(!route->getTrackFlag() && !route->getNameType());
        // A planned route has no start time.
        QCOMPARE(route->getStartTime(), kNone);
        QCOMPARE(route->getName().left(5), QByteArray("Lake\0", 5));
        QCOMPARE(route->getActType(), quint8(3));
        QCOMPARE(route->getActSubType(), quint8(2));
        QVERIFY(route->getUploaded());
        JXPSFTrack* track = firstTrack(again.get());
        QVERIFY(track);
        QCOMPARE(track->getStartLat(), 30000000);
        QCOMPARE(track->getEndLng(), 120015625);
        QCOMPARE(track->getStartAlt(), short(4400));
        QCOMPARE(track->getEndAlt(), short(4402));
        QCOMPARE(track->getTimeUnit(), quint8(4));
        QVERIFY(track->getStartFlagA() && track->getStartFlagB());
        QVERIFY(track->getEndFlagA() && track->getEndFlagB());
        QVERIFY(!track->getBreakFlag());
        const QVector<QPointer<JXPSFRoutePoint>>& points = *track->getRoutePoints();
        QCOMPARE(points.size(), 2);
        // 0.015625 degrees is 15625 millionths, and 0.03125 is 31250.
        QCOMPARE(points.at(0)->getLatDelta(), short(15625));
        QCOMPARE(points.at(0)->getLngDelta(), short(31250));
        QCOMPARE(points.at(0)->getAltDelta(), qint8(10));
        QVERIFY(points.at(0)->getFlag1() && !points.at(0)->getFlag2() && points.at(0)->getFlag3());
        QCOMPARE(points.at(1)->getLatDelta(), short(-15625));
        QCOMPARE(points.at(1)->getAltDelta(), qint8(-4));
        QVERIFY(!points.at(1)->getFlag1() && points.at(1)->getFlag2() && !points.at(1)->getFlag3());
    }

    void routeNeedsRouteAndTrack_data()
    {
        QTest::addColumn<QByteArray>("body");
        // A route import needs both a route and a track; either alone is refused and adds nothing.
        QTest::newRow("route only") << QByteArray("<rte><rtept lat=\"1\" lon=\"2\"/></rte>");
        QTest::newRow("track only") << QByteArray("<trk><trkseg>") + trackPoint("1", "2", "0") +
                                           trackPoint("1.1", "2", "0") + "</trkseg></trk>";
    }

    void routeNeedsRouteAndTrack()
    {
        QFETCH(QByteArray, body);
        QVERIFY(writeFile("half.gpx", gpxFile("2", body)));
        auto root = read(m_image.bytes);
        QVERIFY(!root->fromGPX("half.gpx"));
        QVERIFY(root->getRouteFrame()->getRoutes()->isEmpty());
    }

    void onlyVersionTwoIsImported()
    {
        const QByteArray body = "<rte><rtept lat=\"1\" lon=\"2\"/></rte><trk><trkseg>" + trackPoint("1", "2", "0") +
                                trackPoint("1.1", "2", "0") + "</trkseg></trk>";
        // Version 1.1 is refused, as are a file cut to 300 bytes and a file that does not exist.
        QVERIFY(writeFile("one.gpx", gpxFile("2", body, "1.1")));
        QVERIFY(writeFile("cut.gpx", gpxFile("2", body).left(300)));
        auto root = read(m_image.bytes);
        QVERIFY(!root->fromGPX("one.gpx"));
        QVERIFY(!root->fromGPX("cut.gpx"));
        QVERIFY(!root->fromGPX("missing.gpx"));
        QVERIFY(root->getRouteFrame()->getRoutes()->isEmpty());
    }

    void elevationStepsGetMidpoints()
    {
        Document document({{"30", "120", "0"}, {"30", "120", "30"}});
        auto root = read(m_image.bytes);
        QVERIFY(root->addRoute(&document.gpx));
        // 30 m is 300 tenths, beyond a signed 8-bit delta, so the step is split; here into four
        // steps of 75. The midpoints are written back into the document as %f text.
        QCOMPARE(document.elevations(), QStringList({"0", "7.500000", "15.000000", "22.500000", "30"}));
        JXPSFTrack* track = firstTrack(root.get());
        QVERIFY(track);
        QCOMPARE(track->getPointCount(), 4u);
        for (const JXPSFRoutePoint* point : *track->getRoutePoints())
            QCOMPARE(point->getAltDelta(), qint8(75));
    }

    void segmentsOfOnePoint()
    {
        // A segment of one point makes no track segment, yet the route itself is still added.
        Document document({{"30", "120", "0"}});
        auto* second = new GHGpxTrackSegment;
        second->addTrackPoint(new GHGpxTrackPoint);
        document.gpx.track->addTrackSegment(second);
        auto root = read(m_image.bytes);
        QVERIFY(root->addRoute(&document.gpx));
        QVERIFY(lastRoute(root.get()));
        QVERIFY(!firstTrack(root.get()));
        // The second segment holds only a default point, and adding it alone is refused too.
        QVERIFY(!root->addTrackSegment(second, lastRoute(root.get()), nullptr, nullptr));
    }

    void altitudeDelta_data()
    {
        QTest::addColumn<QString>("elevation");
        QTest::addColumn<int>("delta");
        // The deltas are in tenths of a metre: 2.6 becomes 3 and -2.6 becomes -2, so neither is
        // rounded to the nearest, while 125 is exact.
        QTest::newRow("+0.26") << "100.26" << 3;
        QTest::newRow("-0.26") << "99.74" << -2;
        QTest::newRow("+12.5") << "112.5" << 125;
    }

    void altitudeDelta()
    {
        QFETCH(QString, elevation);
        QFETCH(int, delta);
        Document document({{"30", "120", "100"}, {"30", "120", elevation}});
        auto root = read(m_image.bytes);
        QVERIFY(root->addRoute(&document.gpx));
        JXPSFTrack* track = firstTrack(root.get());
        QVERIFY(track && track->getRoutePoints()->size() == 1);
        QCOMPARE(int(track->getRoutePoints()->at(0)->getAltDelta()), delta);
    }

    void wildElevations_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("endAltitude");
        // A non-finite second elevation leaves one point and the first point's altitude at the
        // end.
        QTest::newRow("inf") << "10"
                             << "inf" << 1 << 4040;
        QTest::newRow("-inf") << "10"
                              << "-inf" << 1 << 4040;
        QTest::newRow("nan") << "10"
                             << "nan" << 1 << 4040;
        QTest::newRow("nan first") << "nan"
                                   << "0" << 1 << 4000;
        // Huge steps are clamped at the ends of the stored range, 32767 and 0, and reached through
        // many capped steps: 1024 points up, 128 down.
        QTest::newRow("1e9") << "0"
                             << "1e9" << 1024 << 32767;
        QTest::newRow("-1e9") << "0"
                              << "-1e9" << 128 << 0;
    }

    void wildElevations()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, points);
        QFETCH(int, endAltitude);
        Document document({{"30", "120", first}, {"30", "120", second}});
        auto root = read(m_image.bytes);
        QVERIFY(root->addRoute(&document.gpx));
        JXPSFTrack* track = firstTrack(root.get());
        QVERIFY(track);
        QCOMPARE(track->getRoutePoints()->size(), points);
        QCOMPARE(int(track->getEndAlt()), endAltitude);
        // Every step fits the 8-bit delta without wrapping: all go the same way.
        for (const JXPSFRoutePoint* point : *track->getRoutePoints())
            QVERIFY(point->getAltDelta() * (endAltitude - track->getStartAlt()) >= 0);
    }

    void longStepsAreSplit()
    {
        // 0.09375 degrees of latitude (10.4 km), then points that are no positions at all.
        Document document({{"30", "120", "0"}, {"30.09375", "120", "0"}, {"91", "120", "0"}, {"30.1", "nan", "0"}});
        // 0.09375 degrees is 93750 millionths, too much for a 16-bit delta of at most 32767. The
        // step is split into four, each over 20000. The points at latitude 91 and with a nan
        // longitude are dropped, so the end stays at 30093750.
        auto root = read(m_image.bytes);
        QVERIFY(root->addRoute(&document.gpx));
        JXPSFTrack* track = firstTrack(root.get());
        QVERIFY(track);
        QCOMPARE(track->getRoutePoints()->size(), 4);
        int latitude = track->getStartLat();
        for (const JXPSFRoutePoint* point : *track->getRoutePoints()) {
            QVERIFY(point->getLatDelta() > 20000);
            latitude += point->getLatDelta();
        }
        QCOMPARE(latitude, 30093750);
        QCOMPARE(track->getEndLat(), 30093750);
    }

    void oversizeRoutesAreRefused()
    {
        // From one pole to the other and back: more points than the track area of the definition holds.
        QVector<QStringList> points;
        // Alternating latitudes of -89 and 89 make every step cross nearly the whole globe.
        for (int i = 0; i < 16; ++i)
            points.append({i % 2 ? "89" : "-89", i % 4 < 2 ? "179" : "-179", "0"});
        Document document(points);
        auto root = read(m_image.bytes);
        // The refusal is whole: no route is added.
        QVERIFY(!root->addRoute(&document.gpx));
        QVERIFY(root->getRouteFrame()->getRoutes()->isEmpty());
    }

    // Room is counted beside what the store already holds: the device takes 10 POIs, the track area two of these
    // routes (about 196 KB of points each, from pole to pole), the workout table 31 workouts. What does not fit is
    // refused whole and adds nothing; what was held stays and is written back.
    void importsNeedRoomBesideHeldRecords()
    {
        // One waypoint imported ten times fills the device's POI limit.
        QVERIFY(writeFile("poi.gpx", gpxFile("0", "<wpt lat=\"25\" lon=\"121\"/>")));
        QVector<QStringList> poles;
        for (int i = 0; i < 4; ++i)
            poles.append({i % 2 ? "89" : "-89", i % 4 < 2 ? "179" : "-179", "0"});
        // Twenty workouts from the id first on: a workout whose id the device holds is not added again.
        const auto twenty = [](int first) {
            QByteArray course =
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<trncrs xmlns=\"http://www.vexmor.example/WRK/1/3\" creator=\"vexmor\" version=\"1.0\">";
            for (int i = first; i < first + 20; ++i)
                course += "<wrk id=\"" + QByteArray::number(i) +
                          "\"><itv id=\"1\"><name>Walk</name>"
                          "<target type=\"1\" low=\"3\" high=\"4\"/><duration type=\"1\" value=\"600\"/></itv></wrk>";
            return course + "</trncrs>\n";
        };
        QVERIFY(writeFile("twenty.wrk", twenty(0)));
        QVERIFY(writeFile("twenty more.wrk", twenty(20)));

        auto root = read(m_image.bytes);
        for (int i = 0; i < 10; ++i)
            QVERIFY(root->fromGPX("poi.gpx"));
        // The eleventh import finds no room and the count stays at 10.
        QVERIFY(!root->fromGPX("poi.gpx"));
        QCOMPARE(root->getPOIFrame()->getPOIs()->size(), 10);

        for (int i = 0; i < 2; ++i) {
            Document document(poles);
            QVERIFY(root->addRoute(&document.gpx));
        }
        Document third(poles);
        // A third route of the same size does not fit beside the two held.
        QVERIFY(!root->addRoute(&third.gpx));
        QCOMPARE(root->getRouteFrame()->getRoutes()->size(), 2);

        QVERIFY(root->TrnFromGPX("twenty.wrk"));
        // 20 held plus 20 more would pass 31, so the whole second file is refused.
        QVERIFY(!root->TrnFromGPX("twenty more.wrk"));
        QCOMPARE(root->getWorkoutFrame()->getWorkouts()->size(), 20);

        QVERIFY(root->holdsOnlyWhatFits());
        QVERIFY(root->finalize(m_image.bytes));
        auto again = read(m_image.bytes);
        QCOMPARE(again->getPOIFrame()->POICount(), 10);
        QCOMPARE(again->getRouteFrame()->getRoutes()->size(), 2);
        QCOMPARE(again->getWorkoutFrame()->getWorkouts()->size(), 20);
    }

    void segmentStepsMustFit()
    {
        Document document({{"30", "120", "0"}, {"30", "120", "13"}});
        auto root = read(m_image.bytes);
        auto* route = new JXPSFRoute(static_cast<JXPSFField*>(nullptr));
        // A 13 m step is 130 tenths, over the 8-bit delta, and addTrackSegment() refuses it rather
        // than splitting.
        QVERIFY(!root->addTrackSegment(document.gpx.track->segments.at(0), route, nullptr, nullptr));
        QVERIFY(route->getTracks().isEmpty());
        // At 12 m (120 tenths) the step fits, and break type "2" sets the segment's break flag.
        document.gpx.track->segments.at(0)->breaktype = QStringLiteral("2");
        document.gpx.track->segments.at(0)->points.at(1)->ele = QStringLiteral("12");
        QVERIFY(root->addTrackSegment(document.gpx.track->segments.at(0), route, nullptr, nullptr));
        QVERIFY(route->getTracks().at(0)->getBreakFlag());
        delete route;
    }

    void bitmapNames()
    {
        Document document({{"30", "120", "0"}, {"30", "120", "1"}});
        // With bitmap fonts on and no name given, the name is a 128-byte picture, not zero-filled
        // text.
        document.gpx.metadata->name.clear();
        auto root = read(m_image.bytes);
        root->setSupportBitfont(true);
        QVERIFY(root->addRoute(&document.gpx));
        const JXPSFRoute* route = lastRoute(root.get());
        QVERIFY(route->getNameType());
        QCOMPARE(route->getName().size(), 128);
        QVERIFY(route->getName().count('\0') < 128); // "no name" was drawn
    }

    void workoutsFromCourse()
    {
        // Daily sets the workout flag, repeat 5 becomes the low value and type 2 the high value.
        // Interval "work" becomes type 2 and "Walk" type 7. A duration of -1 is stored as 0xFFFF.
        const QByteArray course =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<trncrs xmlns=\"http://www.vexmor.example/WRK/1/3\" creator=\"vexmor\" version=\"1.0\">"
            "<metadata><name>Hills</name></metadata>"
            "<wrk id=\"42\" daily=\"1\" repeat=\"5\" type=\"2\"><acttype>3</acttype><name>Hills</name>"
            "<time>2020-01-02T03:04:05Z</time>"
            "<itv id=\"1\"><name>work</name><target type=\"2\" low=\"120\" high=\"150\"/>"
            "<duration type=\"3\" value=\"-1\"/><goto repeat=\"4\">1</goto></itv>"
            "<itv id=\"2\"><name>Warmup</name><target type=\"2\" low=\"1\" high=\"2\"/></itv>"
            "</wrk>"
            "<wrk id=\"43\" daily=\"0\"><itv id=\"1\"><name>Walk</name><target type=\"1\" low=\"3\" high=\"4\"/>"
            "<duration type=\"1\" value=\"600\"/></itv></wrk>"
            "</trncrs>\n";
        QVERIFY(writeFile("hills.wrk", course));
        auto root = read(m_image.bytes);
        QVERIFY(root->TrnFromGPX("hills.wrk"));
        QCOMPARE(root->getWorkoutFrame()->getWorkoutCount(), quint8(2));
        QVERIFY(root->finalize(m_image.bytes));

        auto again = read(m_image.bytes);
        const QVector<QPointer<JXPSFWorkout>>& workouts = *again->getWorkoutFrame()->getWorkouts();
        QCOMPARE(workouts.size(), 2);
        const JXPSFWorkout* first = workouts.at(0);
        QCOMPARE(first->getTime(), 1577934245u);
        QCOMPARE(first->getWorkoutId(), 42u);
        QVERIFY(first->getFlag() && first->getUploaded() && !first->getNameType());
        QCOMPARE(first->getTypeValue(), quint8(3));
        QCOMPARE(first->getLowValue(), quint8(5));
        QCOMPARE(first->getHighValue(), quint8(2));
        QCOMPARE(first->getName().left(6), QByteArray("Hills\0", 6));
        // The interval without a duration is left out.
        QCOMPARE(workouts.at(0)->getIntervals()->size(), 1);
        const JXPSFInterval* interval = workouts.at(0)->getIntervals()->at(0);
        QCOMPARE(interval->getIntervalType(), quint8(2));
        QCOMPARE(interval->getTargetType(), quint8(2));
        QCOMPARE(interval->getDurationType(), quint8(3));
        QCOMPARE(interval->getDurationValue(), quint16(0xFFFF));
        QCOMPARE(interval->getTargetLow(), quint8(120));
        QCOMPARE(interval->getTargetHigh(), quint8(150));
        QCOMPARE(interval->getValue(), kNone);

        JXPSFWorkout* second = workouts.at(1);
        QCOMPARE(second->getWorkoutId(), 43u);
        // A workout without a time element stores kNone.
        QCOMPARE(second->getTime(), kNone);
        QVERIFY(!second->getFlag());
        QCOMPARE(second->getIntervals()->size(), 1);
        QCOMPARE(second->getIntervals()->at(0)->getIntervalType(), quint8(7));
        QCOMPARE(second->getIntervals()->at(0)->getDurationValue(), quint16(600));
    }

    // Course values too large for their bits stay in them: none reaches the daily, picture or uploaded bits of the
    // workout, the repeat count the type beside it, or the target type the interval's type and flag.
    void outOfRangeCourseFields_data()
    {
        // Each value is kept to its field's width: 4 bits for activity type and target type, 5 for
        // repeat, 3 for type.
        QTest::addColumn<QString>("acttype");
        QTest::addColumn<QString>("repeat");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("target");
        // Stored activity type, repeat, type and target type.
        QTest::addColumn<QVector<int>>("stored");

        QTest::newRow("largest that fit") << "15" << "31" << "7" << "15" << QVector<int>{15, 31, 7, 15};
        QTest::newRow("activity type 16") << "16" << "5" << "2" << "2" << QVector<int>{0, 5, 2, 2};
        QTest::newRow("activity type 255") << "255" << "5" << "2" << "2" << QVector<int>{15, 5, 2, 2};
        QTest::newRow("activity type 4096") << "4096" << "5" << "2" << "2" << QVector<int>{0, 5, 2, 2};
        QTest::newRow("repeat 32") << "3" << "32" << "2" << "2" << QVector<int>{3, 0, 2, 2};
        QTest::newRow("repeat 255") << "3" << "255" << "2" << "2" << QVector<int>{3, 31, 2, 2};
        QTest::newRow("type 8") << "3" << "5" << "8" << "2" << QVector<int>{3, 5, 0, 2};
        QTest::newRow("type 255") << "3" << "5" << "255" << "2" << QVector<int>{3, 5, 7, 2};
        QTest::newRow("target type 16") << "3" << "5" << "2" << "16" << QVector<int>{3, 5, 2, 0};
        // 300 is 0x12C, whose low nibble is 0xC, so 12 is stored; likewise 255 keeps 15, 31 or 7,
        // and 16, 32 and 8 become 0.
        QTest::newRow("target type 300") << "3" << "5" << "2" << "300" << QVector<int>{3, 5, 2, 12};
    }

    void outOfRangeCourseFields()
    {
        QFETCH(QString, acttype);
        QFETCH(QString, repeat);
        QFETCH(QString, type);
        QFETCH(QString, target);
        QFETCH(QVector<int>, stored);

        const QString course =
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<trncrs xmlns=\"http://www.vexmor.example/WRK/1/3\" creator=\"vexmor\" version=\"1.0\">"
                           "<metadata><name>Odd</name></metadata>"
                           "<wrk id=\"1\" daily=\"0\" repeat=\"%1\" type=\"%2\"><acttype>%3</acttype><name>Odd</name>"
                           "<itv id=\"1\"><name>work</name><target type=\"%4\" low=\"1\" high=\"2\"/>"
                           "<duration type=\"1\" value=\"60\"/></itv></wrk></trncrs>\n")
                .arg(repeat, type, acttype, target);
        QVERIFY(writeFile("odd.wrk", course.toUtf8()));
        auto root = read(m_image.bytes);
        QVERIFY(root->TrnFromGPX("odd.wrk"));
        QVERIFY(root->finalize(m_image.bytes));

        // The first workout record in the written image.
        const qint64 record = kWorkoutFrame + kWorkoutTable;
        const quint8 flags = m_image.at8(record + 144);
        QCOMPARE(flags & 0xF0, 0x40); // not daily, a text name, uploaded
        QCOMPARE(flags & 0x0F, stored[0]);
        // Byte 145 holds the repeat count in its low five bits and the type in its top three.
        QCOMPARE(m_image.at8(record + 145) & 0x1F, stored[1]);
        QCOMPARE(m_image.at8(record + 145) >> 5, stored[2]);
        // The first interval's type byte: type and flag in the low nibble, target type in the high
        // nibble.
        const quint8 types = m_image.at8(kWorkoutFrame + kIntervalTable);
        QCOMPARE(types & 0x0F, 2); // "work", flag clear
        QCOMPARE(types >> 4, stored[3]);
    }
};

// Bitmap names need fonts: the test runs a GUI application.
JX_OFFSCREEN_TEST_MAIN(TestJXPSFImport)
#include "tst_jxpsfimport.moc"
