/*
 * Qt Test cases that feed shared route and workout files into a second-generation import client
 * and check what ends up in its flash image. Helpers in the anonymous namespace build GPX text in
 * one dialect, a workout course, and zip packages written into the rig's folder. Each test
 * function gets a new JXPSFImportRig from init and asks it for a client. It imports through
 * setShareData for a zip or setShareDataGPX for a single file, then reads the image back through a
 * separate JXPSFReadBack or through the client's own store. The checks cover route names and
 * flags, encoded segment bytes, table ends in the image header, and which files the unpack folder
 * holds afterwards.
 */
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <memory>

#include "gpx/ghgpxtrack.h"
#include "jxpsfdeviceimportfixture.h"
#include "jxrealmount.h"
#include "jxsharetable.h"
#include "jxtestpackage.h"
#include "psf/gen2/jxextflashinfo_2m.h"
#include "psf/gen2/jxpsfmultilangstring_1_5.h"
#include "psf/gen2/jxpsfroute_1_5.h"
#include "psf/gen2/jxpsftrackpoint_1_5.h"
#include "psf/gen2/jxpsftrackseg_1_5.h"
#include "psf/gen2/jxpsfworkout_1_5.h"

namespace {

using Layout = JXPSFTestImage::Layout;

// A GPX file of our dialect: metadata, then body.
QByteArray gpxFile(const QByteArray& metadata, const QByteArray& body, const char* version = "2.2.0.3")
{
    // The metadata goes inside the metadata element and the body follows it directly under gpx.
    // The version attribute defaults to one the import accepts; packageImport passes 1.1 to get a
    // file that is refused.
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<gpx xmlns=\"http://www.vexmor.example/PMZ/2/2\" creator=\"vexmor\" version=\"") +
           version + "\">\n<metadata>" + metadata + "</metadata>\n" + body + "</gpx>\n";
}

// Route metadata: an optional name fragment, then the sharetype extension. Share type 1 is the
// default that every importable file here uses; packageImport passes 0 for a file that must be
// refused.
QByteArray shared(const QByteArray& name = QByteArray(), const QByteArray& shareType = "1")
{
    return name + "<extensions><sharetype>" + shareType + "</sharetype></extensions>";
}

// The elevation is raw text so tests can pass inf, nan or words. The type stays empty unless a
// test sets one, as routeFields does.
QByteArray trackPoint(const char* lat, const char* lon, const QByteArray& ele, const char* type = "")
{
    return QByteArray("<trkpt lat=\"") + lat + "\" lon=\"" + lon + "\"><ele>" + ele + "</ele><type>" + type +
           "</type></trkpt>";
}

// Route points all sit at lat 1, lon 2 with no type. Segment i lies between route points i and i +
// 1, so a route with one track segment is given two of them.
QByteArray routePoints(int count)
{
    QByteArray points = "<rte>";
    for (int index = 0; index < count; ++index)
        points += "<rtept lat=\"1\" lon=\"2\"/>";
    return points + "</rte>";
}

// A route of one segment between two points of these elevations.
QByteArray stepFile(const QByteArray& from, const QByteArray& to)
{
    // Both points share one position, so only the elevation changes. stepFile("100", "130") is the
    // 30 m climb that other tests expect to come back as four points.
    return gpxFile(shared(), routePoints(2) + "<trk><trkseg>" + trackPoint("1.5", "2.25", from) +
                                 trackPoint("1.5", "2.25", to) + "</trkseg></trk>");
}

// A route of one segment from a point at elevation 0 to another point.
QByteArray moveFile(const char* fromLat, const char* fromLon, const QByteArray& toLat, const QByteArray& toLon,
                    const QByteArray& toEle = "0")
{
    // The destination arrives as QByteArray because data rows carry it that way, and constData
    // passes its text to trackPoint. toEle defaults to 0, so only the position varies unless
    // hostilePoints passes an elevation.
    return gpxFile(shared(), routePoints(2) + "<trk><trkseg>" + trackPoint(fromLat, fromLon, "0") +
                                 trackPoint(toLat.constData(), toLon.constData(), toEle) + "</trkseg></trk>");
}

// A workout course with one interval under workout id 42. packageImport checks the id and
// importedRecordsReachTheDevice checks the single interval.
const QByteArray kCourse = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<trncrs xmlns=\"http://www.vexmor.example/WRK/1/3\" creator=\"vexmor\" version=\"1.0\">"
                           "<metadata><name>Hills</name></metadata>"
                           "<wrk id=\"42\" daily=\"1\"><name>Hills</name>"
                           "<itv id=\"1\"><name>Work</name><target type=\"2\" low=\"120\" high=\"150\"/>"
                           "<duration type=\"3\" value=\"60\"/></itv>"
                           "</wrk></trncrs>\n";

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // Returns true only if the file opened and every byte was written. Truncate makes a second
    // write to the same path replace the earlier content rather than append to it.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QStringList routeNames(JXPSF_1_5* store)
{
    QVector<JXPSFRoute_1_5*> routes;
    // A store that cannot give its routes yields a one-entry sentinel list, so any comparison
    // against expected names fails visibly instead of matching an empty list.
    if (!store->getAllRoutes(routes))
        return {QStringLiteral("(no route frame)")};
    QStringList names;
    // Each route contributes its first name, or an empty string when it has none.
    for (JXPSFRoute_1_5* route : qAsConst(routes))
        names.append(route->getNames().isEmpty() ? QString() : route->getNames().first()->getTextString());
    // Sorting makes the result independent of storage order. With case-sensitive ordering "LK"
    // comes before "no name", because 'L' sorts before 'n'.
    names.sort();
    return names;
}

QVector<JXPSFTrackSeg_1_5*> segmentsOfFirstRoute(JXPSF_1_5* store)
{
    QVector<JXPSFRoute_1_5*> routes;
    QVector<JXPSFTrackSeg_1_5*> segments;
    // None when the store cannot give them: the tests then find no segment to compare.
    if (store->getAllRoutes(routes) && !routes.isEmpty() && !store->getTrackOfRoute(routes.first(), segments))
        segments.clear();
    return segments;
}

quint32 header32(const QByteArray& image, int field)
{
    // Reads a little-endian 32-bit value at byte offset field of the image; the caller must keep
    // field + 4 within the image.
    return qFromLittleEndian<quint32>(image.constData() + field);
}

} // namespace

// Shared packages into the second-generation client's store: the package's files, a route's fields and segments,
// the elevation steps, and routes that are hostile or do not fit; read back through a fresh store over the image.
class TestJXPSFDeviceImport : public QObject
{
    Q_OBJECT

    std::unique_ptr<JXPSFImportRig> m_rig;

    // Files a test writes go in the rig's folder.
    QString path(const QString& name) const { return m_rig->folder() + QLatin1Char('/') + name; }

    QString package(const JXTestPackage::Entries& entries)
    {
        const QString zip = path(QStringLiteral("share.zip"));
        const QByteArray bytes = JXTestPackage::zipBytes(entries);
        // Each call writes the same share.zip, so a later package overwrites an earlier one. An
        // empty path means zipping or writing failed.
        return !bytes.isEmpty() && writeFile(zip, bytes) ? zip : QString();
    }

private slots:
    // Qt Test runs init before each test function and each data row, so every case starts from a
    // new rig, and cleanup drops it afterwards.
    void init() { m_rig.reset(new JXPSFImportRig); }
    void cleanup() { m_rig.reset(); }

    void packageImport()
    {
        std::unique_ptr<JXPSFImportClient> client = m_rig->client();
        QVERIFY(client);
        // Two points a sixty-fourth of a degree apart in longitude (2.25 to 2.265625), rising from
        // 10 to 11 m. The same track serves every route file in the package.
        const QByteArray track =
            "<trk><trkseg>" + trackPoint("1.5", "2.25", "10") + trackPoint("1.5", "2.265625", "11") + "</trkseg></trk>";
        // The entries cover a .pmz with a short name, an upper-case .GPX without a name, a
        // workout, a 1.1 GPX, a share type 0 file and a text file.
        const QString zip = package({
            {QStringLiteral("lake.pmz"),
             gpxFile(shared("<name>Lake<extensions><shtname>LK</shtname></extensions></name>"),
                     routePoints(2) + track)},
            {QStringLiteral("HILL.GPX"), gpxFile(shared(), routePoints(2) + track)},
            {QStringLiteral("plan.WRK"), kCourse},
            {QStringLiteral("old.gpx"), gpxFile(shared("<name>Old</name>"), routePoints(2) + track, "1.1")},
            {QStringLiteral("place.gpx"), gpxFile(shared("<name>Place</name>", "0"), routePoints(2) + track)},
            {QStringLiteral("notes.txt"), "not a route"},
        });
        QVERIFY(!zip.isEmpty());
        // Whatever an earlier import left behind is not imported again.
        const QString work = JXEnv::getInstance()->getTmpFolder() + QLatin1String("/zelto40tmp");
        // The stale file is written into the unpack folder before importing and must be gone
        // afterwards, so the folder is emptied before the package is unpacked.
        QVERIFY(QDir().mkpath(work));
        QVERIFY(writeFile(work + QLatin1String("/stale.gpx"),
                          gpxFile(shared("<name>Stale</name>"), routePoints(2) + track)));

        // An older GPX, a place and a text file are not stored: the import says so and keeps them.
        QVERIFY(!client->setShareData(zip));
        // The false result comes with getError reporting true, yet the accepted files are still
        // stored, as the read-back below shows.
        QVERIFY(client->getError(nullptr));
        // The packed .pmz is unpacked under the name lake.gpx. refusedPackages relies on that name
        // when it puts a folder in the way.
        QVERIFY(QFileInfo::exists(work + QLatin1String("/lake.gpx")));
        for (const char* kept : {"/old.gpx", "/place.gpx", "/notes.txt"})
            QVERIFY(QFileInfo::exists(work + QLatin1String(kept)));
        QVERIFY(!QFileInfo::exists(work + QLatin1String("/stale.gpx")));

        JXPSFReadBack stored(client->image());
        // The short name LK wins over the full name Lake, and HILL.GPX, which has no name, reads
        // back as "no name". The stale file adds no third route.
        QCOMPARE(routeNames(stored.get()), (QStringList{QStringLiteral("LK"), QStringLiteral("no name")}));
        QVector<JXPSFWorkout_1_5*> workouts;
        // Only the WRK file gives a workout, and its id comes back as the 42 written in kCourse.
        QVERIFY(stored->getWorkouts(workouts));
        QCOMPARE(workouts.size(), 1);
        QCOMPARE(workouts.at(0)->getID(), 42u);
    }

    // Rows come from JXShareTable; each gives a package and whether importing it a second time is
    // expected to succeed.
    void shareTable_data() { JXShareTable::addRows(true, true); }

    void shareTable()
    {
        QFETCH(QByteArray, package);
        QFETCH(bool, stored);
        std::unique_ptr<JXPSFImportClient> client = m_rig->client();
        QVERIFY(client);
        const QString zip = path(QStringLiteral("table.zip"));
        QVERIFY(JXShareTable::writePackage(zip, package));
        // Workout ids are read through a fresh read-back each time and sorted, or come back as a
        // single "unreadable" entry when the store gives no workouts. That lets the lists from
        // before and after be compared directly.
        const auto workoutIds = [&] {
            JXPSFReadBack back(client->image());
            QVector<JXPSFWorkout_1_5*> records;
            QStringList ids;
            if (!back->getWorkouts(records))
                return QStringList{QStringLiteral("unreadable")};
            for (const JXPSFWorkout_1_5* record : qAsConst(records))
                ids << QString::number(record->getID());
            ids.sort();
            return ids;
        };
        JXShareTable::Outcome outcome;
        // The outcome gathers the answer, the unpack folder, the route count and the workout ids.
        // The test passes only when JXShareTable::mismatch returns an empty string for it.
        outcome.answer = client->setShareData(zip);
        QCOMPARE(client->getError(nullptr), !outcome.answer);
        outcome.unpackFolder = JXEnv::getInstance()->getTmpFolder() + QLatin1String("/zelto40tmp");
        {
            // The enclosing block ends this read-back before workoutIds builds its own over the
            // same image.
            JXPSFReadBack back(client->image());
            outcome.routes = routeNames(back.get()).size();
        }
        outcome.workouts = workoutIds();
        QCOMPARE(JXShareTable::mismatch(outcome), QString());
        const QStringList held = outcome.workouts;
        // The package again, as after a partial failure: the workouts stored the first time are not stored twice.
        QCOMPARE(client->setShareData(zip), stored);
        QCOMPARE(workoutIds(), held);
    }

    // An unpack folder that cannot be emptied would mix an earlier package's files into this one's import.
    void unpackFolderThatCannotBeCleared()
    {
        // Mounting needs root, so without it the test is skipped rather than failed.
        if (!JXRealMount::isPossible())
            QSKIP("needs root to mount a tmpfs");
        std::unique_ptr<JXPSFImportClient> client = m_rig->client();
        QVERIFY(client);
        const QString busy = JXEnv::getInstance()->getTmpFolder() + QLatin1String("/zelto40tmp/busy");
        QVERIFY(QDir().mkpath(busy));
        JXRealMount mount;
        // A tmpfs mounted on a subfolder cannot be removed by deleting the unpack folder's
        // contents, so clearing that folder fails.
        QVERIFY(mount.mountTmpfs(busy, QStringLiteral("64k")));
        const QString zip = package({{QStringLiteral("lake.gpx"), stepFile("0", "1")}});
        QVERIFY(!zip.isEmpty());
        QVERIFY(!client->setShareData(zip));
        QVERIFY(client->getError(nullptr));
        // No route at all is stored, not even the valid lake.gpx: the import stops when the folder
        // cannot be emptied.
        QCOMPARE(routeNames(client->store()), QStringList());
    }

    void refusedPackages()
    {
        std::unique_ptr<JXPSFImportClient> client = m_rig->client();
        QVERIFY(client);
        const QString broken = path(QStringLiteral("broken.zip"));
        // The zip signature followed by junk: the archive cannot be read, so the import fails with
        // an error.
        QVERIFY(writeFile(broken, "PK\x03\x04 not really a zip"));
        QVERIFY(!client->setShareData(broken));
        QVERIFY(client->getError(nullptr));

        // A file that fails makes the package's result false; the other files still come in.
        const QString zip = package({
            {QStringLiteral("good.gpx"), stepFile("0", "1")},
            {QStringLiteral("bad.gpx"), stepFile("0", "inf")},
        });
        // bad.gpx ends at elevation inf, which hostilePoints shows is refused, while good.gpx is
        // still stored.
        QVERIFY(!client->setShareData(zip));
        QVERIFY(client->getError(nullptr));
        // good.gpx has no name, so its route reads back as "no name" and is the only one stored.
        QCOMPARE(routeNames(client->store()), QStringList{QStringLiteral("no name")});

        // A file that does not read to its end would make a route that stops short.
        const QByteArray whole = stepFile("0", "1");
        const QString cut = path(QStringLiteral("cut.gpx"));
        // The file stops right before the segment's closing tag, so the second track point is
        // present but the document never closes.
        QVERIFY(writeFile(cut, whole.left(whole.indexOf("</trkseg>"))));
        QVERIFY(!client->setShareDataGPX(cut));
        // The route list is unchanged from the package above; the cut file adds nothing.
        QCOMPARE(routeNames(client->store()), QStringList{QStringLiteral("no name")});

        // A packed ride that cannot take its import name would be passed over: the package's result says so.
        const QString clash = package({
            {QStringLiteral("lake.pmz"), stepFile("0", "1")},
            {QStringLiteral("lake.gpx/note.txt"), "a folder in the way"},
        });
        // The entry lake.gpx/note.txt creates a folder named lake.gpx, right where the .pmz would
        // be unpacked under that name.
        QVERIFY(!clash.isEmpty());
        QVERIFY(!client->setShareData(clash));
        QVERIFY(client->getError(nullptr));

        // Without a store nothing is unpacked.
        const QString work = JXEnv::getInstance()->getTmpFolder() + QLatin1String("/zelto40tmp");
        // A marker file in the unpack folder shows whether the import touched the folder at all.
        QVERIFY(writeFile(work + QLatin1String("/kept.txt"), "kept"));
        // With the store dropped, the import fails early. The marker survives, so the folder was
        // not cleared, and other.gpx is never unpacked.
        client->dropStore();
        QVERIFY(!client->setShareData(package({{QStringLiteral("other.gpx"), stepFile("0", "1")}})));
        QVERIFY(client->getError(nullptr));
        QVERIFY(QFileInfo::exists(work + QLatin1String("/kept.txt")));
        QVERIFY(!QFileInfo::exists(work + QLatin1String("/other.gpx")));
    }

    void routeFields()
    {
        std::unique_ptr<JXPSFImportClient> client = m_rig->client();
        QVERIFY(client);
        // The name's short-name extension, the share type, the activity type with its subtype
        // attribute and the travelled distance each end up in a route field checked below.
        const QByteArray metadata = "<name>Lake<extensions><shtname>LK</shtname></extensions></name>"
                                    "<extensions><sharetype>1</sharetype><acttype subtype=\"2\">3</acttype>"
                                    "<trvdist>12345.6</trvdist></extensions>";
        // Route point types 12, 20 and 0 set the segment flags described below. The first segment
        // carries its own activity type and a point of type 1,8; the second segment's last point
        // has type 4.
        const QByteArray body = "<rte><rtept lat=\"1\" lon=\"2\"><type>12</type></rtept>"
                                "<rtept lat=\"1\" lon=\"2\"><type>20</type></rtept>"
                                "<rtept lat=\"1\" lon=\"2\"><type>0</type></rtept></rte>"
                                "<trk><trkseg><extensions><acttype>5</acttype></extensions>" +
                                trackPoint("1.5", "2.25", "100") + trackPoint("1.515625", "2.234375", "105", "1,8") +
                                "</trkseg><trkseg>" + trackPoint("1.5", "2.25", "50") +
                                trackPoint("1.5", "2.25", "50", "4") + "</trkseg></trk>";
        const QString file = path(QStringLiteral("lake.gpx"));
        QVERIFY(writeFile(file, gpxFile(metadata, body)));
        // A single file goes through setShareDataGPX, which returns true here because the route is
        // stored.
        QVERIFY(client->setShareDataGPX(file));

        JXPSFReadBack stored(client->image());
        QVector<JXPSFRoute_1_5*> routes;
        QVERIFY(stored->getAllRoutes(routes));
        QCOMPARE(routes.size(), 1);
        JXPSFRoute_1_5* route = routes.first();
        QCOMPARE(route->getNames().size(), 1);
        // The short name LK is stored, not Lake, together with the three-byte language code ENG.
        QCOMPARE(route->getNames().first()->getTextString(), QStringLiteral("LK"));
        QCOMPARE(QString::fromLatin1(route->getNames().first()->getLangCode(), 3), QStringLiteral("ENG"));
        QCOMPARE(route->getStartTime(), 0xFFFFFFFFu);
        QCOMPARE(int(route->getRouteType()), 0);
        QVERIFY(route->isUploaded());
        // The metadata activity type 3 and its subtype attribute 2 become the route's activity and
        // subactivity.
        QCOMPARE(int(route->getActType()), 3);
        QCOMPARE(int(route->getSubActType()), 2);
        QCOMPARE(int(route->getWeight()), 0);
        // The travelled distance 12345.6 comes back as 1234, a tenth of it with the fraction
        // dropped.
        QCOMPARE(int(route->getReserve()), 1234);

        const QVector<JXPSFTrackSeg_1_5*> segments = segmentsOfFirstRoute(stored.get());
        QCOMPARE(segments.size(), 2);
        // Segment i between route points i and i + 1: 12 = waypoint and interval start, 20 = waypoint and
        // interval end; the second segment starts at 20 (no interval start) and ends at 0.
        QVERIFY(segments.at(0)->isSWpt() && segments.at(0)->isItvStart());
        QVERIFY(segments.at(0)->isEWpt() && segments.at(0)->isItvEnd());
        QVERIFY(segments.at(1)->isSWpt() && !segments.at(1)->isItvStart());
        QVERIFY(!segments.at(1)->isEWpt() && !segments.at(1)->isItvEnd());
        QCOMPARE(int(segments.at(0)->getTimeInterval()), 4);
        QCOMPARE(int(segments.at(0)->getTimeType()), 2);
        // The segment's own acttype extension, 5, is kept apart from the route's 3.
        QCOMPARE(int(segments.at(0)->getActType()), 5);
        // The first segment has two track points. The first goes in the head, so the count is 1.
        QCOMPARE(segments.at(0)->getPntCount(), 1u);

        // Start and end positions in millionths, altitudes as (metres + 1000) x 4; then the point: turn and slope
        // base, altitude delta 5.05 m in tenths, longitude and latitude deltas.
        const char* head = segments.at(0)->getData();
        QCOMPARE(QByteArray(head + 4, 20).toHex(), QByteArray("1055220060e31600071822006920170030114411"));
        // The first stored point begins right after the head, HeadSize bytes into the segment
        // data, and takes six bytes.
        QCOMPARE(QByteArray(head + JXPSFTrackSeg_1_5::HeadSize, 6).toHex(), QByteArray("1432f7c2093d"));
        // Type 4 on the second segment's last point reads back as a slope crest without a turn.
        QVERIFY(segments.at(1)->getTrackPoints().first()->isSlopeCrest());
        QVERIFY(!segments.at(1)->getTrackPoints().first()->isTurn());
    }

    void elevationStepsGetMidpoints()
    {
        std::unique_ptr<JXPSFImportClient> client = m_rig->client();
        QVERIFY(client);
        // A one-point segment is no segment; the one after it keeps its route points.
        const QByteArray body = routePoints(3) + "<trk><trkseg>" + trackPoint("1", "2", "0") + "</trkseg><trkseg>" +
                                trackPoint("1.5", "2.25", "100") + trackPoint("1.5", "2.3125", "130") +
                                "</trkseg></trk>";
        const QString file = path(QStringLiteral("climb.gpx"));
        QVERIFY(writeFile(file, gpxFile(shared(), body)));
        QVERIFY(client->setShareDataGPX(file));

        JXPSFReadBack stored(client->image());
        const QVector<JXPSFTrackSeg_1_5*> segments = segmentsOfFirstRoute(stored.get());
        // The one-point segment is dropped, leaving only the climbing one.
        QCOMPARE(segments.size(), 1);
        // Its route points carry no type, so neither waypoint flag is set.
        QVERIFY(!segments.at(0)->isSWpt() && !segments.at(0)->isEWpt());
        // The 30 m rise from 100 to 130 is split into four steps of 7.5 m. The start point goes in
        // the head, so four points remain.
        QCOMPARE(segments.at(0)->getTrackPoints().size(), 4);
        QList<double> altitudes;
        QList<int> longitudes;
        JXPSFTrackPointIter points = segments.at(0)->getPointIterator();
        while (points.next()) {
            altitudes.append(points.getAlt());
            longitudes.append(points.getLatlng().getLng());
        }
        // Altitudes climb 7.5 m each: 107.5, 115, 122.5 and 130. Longitude runs from 2.25 to
        // 2.3125, a span of 62,500 millionths, in steps of 15,625, so the points sit at 2,265,625
        // up to 2,312,500 and each midpoint stays on the straight line.
        QCOMPARE(altitudes, (QList<double>{107.5, 115.0, 122.5, 130.0}));
        QCOMPARE(longitudes, (QList<int>{2265625, 2281250, 2296875, 2312500}));
        // The segment's end altitude is that of its last point, 130.
        QCOMPARE(segments.at(0)->getEndAlt().getValue(), 130.0);
    }

    void longStepsKeepTheirPositions_data()
    {
        QTest::addColumn<QByteArray>("lat");
        QTest::addColumn<QByteArray>("lon");
        QTest::addColumn<int>("endLat");
        QTest::addColumn<int>("endLon");
        // From (-45, 100); a point's position deltas hold 32,767 millionths of a degree.
        QTest::newRow("0.001") << QByteArray("-44.999") << QByteArray("99.999") << -44999000 << 99999000;
        // 0.04 degrees is 40,000 millionths, more than the 32,767 one point's delta holds, so this
        // step needs more than one point.
        QTest::newRow("0.04") << QByteArray("-44.96") << QByteArray("99.96") << -44960000 << 99960000;
        // 1 degree is a million millionths. The last row crosses 90 degrees on both axes, from -45
        // to 45 and from 100 to 10, so its longitude span is negative.
        QTest::newRow("1") << QByteArray("-44") << QByteArray("99") << -44000000 << 99000000;
        QTest::newRow("90") << QByteArray("45") << QByteArray("10") << 45000000 << 10000000;
    }

    void longStepsKeepTheirPositions()
    {
        QFETCH(QByteArray, lat);
        QFETCH(QByteArray, lon);
        QFETCH(int, endLat);
        QFETCH(int, endLon);
        std::unique_ptr<JXPSFImportClient> client = m_rig->client();
        QVERIFY(client);
        const QString file = path(QStringLiteral("far.gpx"));
        // Elevation stays 0 at both ends, so only the distance varies between rows.
        QVERIFY(writeFile(file, moveFile("-45", "100", lat, lon)));
        QVERIFY(client->setShareDataGPX(file));

        JXPSFReadBack stored(client->image());
        const QVector<JXPSFTrackSeg_1_5*> segments = segmentsOfFirstRoute(stored.get());
        QCOMPARE(segments.size(), 1);
        const qint64 startLat = -45000000;
        const qint64 startLon = 100000000;
        // Stored positions may be off by one millionth from rounding, so the start and end are
        // compared within 1.
        QVERIFY(std::abs(segments.at(0)->getStartLat() - startLat) <= 1);
        QVERIFY(std::abs(segments.at(0)->getStartLon() - startLon) <= 1);
        // Every point in between lies on the straight line, each one further along it.
        const double spanLat = double(endLat - startLat);
        // Spans are in millionths; for the 90 row spanLat is 90,000,000 and spanLon is
        // -90,000,000.
        const double spanLon = double(endLon - startLon);
        double along = 0.0;
        GHLatLng last;
        JXPSFTrackPointIter points = segments.at(0)->getPointIterator();
        while (points.next()) {
            last = points.getLatlng();
            // How far along the line the point lies, measured by latitude. Every row changes
            // latitude, so spanLat is never zero.
            const double fraction = (last.getLat() - startLat) / spanLat;
            // Each fraction must rise strictly and stay at most 1, plus a little slack for
            // rounding.
            QVERIFY2(fraction > along && fraction <= 1.0 + 1e-6, qPrintable(QString::number(last.getLat())));
            // The longitude at that fraction of the line must be within 2 millionths of the stored
            // one.
            QVERIFY2(std::fabs(startLon + fraction * spanLon - last.getLng()) <= 2.0,
                     qPrintable(QStringLiteral("%1 %2").arg(last.getLat()).arg(last.getLng())));
            along = fraction;
        }
        // Both the last iterated point and the segment's recorded end reach the destination.
        QVERIFY(std::abs(last.getLat() - endLat) <= 1);
        QVERIFY(std::abs(last.getLng() - endLon) <= 1);
        QVERIFY(std::abs(segments.at(0)->getEndLat() - endLat) <= 1);
        QVERIFY(std::abs(segments.at(0)->getEndLon() - endLon) <= 1);
    }

    void hostilePoints_data()
    {
        QTest::addColumn<QByteArray>("lat");
        QTest::addColumn<QByteArray>("lon");
        QTest::addColumn<QByteArray>("elevation");
        QTest::addColumn<bool>("imported");
        // Rows with imported false must leave no route at all in the image.
        QTest::newRow("inf") << QByteArray("1.5") << QByteArray("2.25") << QByteArray("inf") << false;
        QTest::newRow("-inf") << QByteArray("1.5") << QByteArray("2.25") << QByteArray("-inf") << false;
        QTest::newRow("nan") << QByteArray("1.5") << QByteArray("2.25") << QByteArray("nan") << false;
        QTest::newRow("1e9") << QByteArray("1.5") << QByteArray("2.25") << QByteArray("1e9") << false;
        QTest::newRow("-1e300") << QByteArray("1.5") << QByteArray("2.25") << QByteArray("-1e300") << false;
        // The bounds match the altitude encoding: (7191.75 + 1000) x 4 = 32,767 and (-9192 + 1000)
        // x 4 = -32,768, the ends of the signed 16-bit range. 7191.76 and -9192.01 fall just
        // outside it.
        QTest::newRow("just above") << QByteArray("1.5") << QByteArray("2.25") << QByteArray("7191.76") << false;
        QTest::newRow("just below") << QByteArray("1.5") << QByteArray("2.25") << QByteArray("-9192.01") << false;
        // Text that is not a number is refused rather than read as some value.
        QTest::newRow("no number") << QByteArray("1.5") << QByteArray("2.25") << QByteArray("high") << false;
        QTest::newRow("highest") << QByteArray("1.5") << QByteArray("2.25") << QByteArray("7191.75") << true;
        QTest::newRow("lowest") << QByteArray("1.5") << QByteArray("2.25") << QByteArray("-9192") << true;
        QTest::newRow("empty") << QByteArray("1.5") << QByteArray("2.25") << QByteArray("") << true;
        // Coordinates whose millionths of a degree have no 32-bit value would be stored as 0.
        QTest::newRow("lat nan") << QByteArray("nan") << QByteArray("2.25") << QByteArray("0") << false;
        QTest::newRow("lon inf") << QByteArray("1.5") << QByteArray("inf") << QByteArray("0") << false;
        // 2147.483648 degrees is 2,147,483,648 millionths, one more than the largest signed 32-bit
        // value.
        QTest::newRow("lat past 32 bits")
            << QByteArray("2147.483648") << QByteArray("2.25") << QByteArray("0") << false;
        QTest::newRow("lon -1e300") << QByteArray("1.5") << QByteArray("-1e300") << QByteArray("0") << false;
    }

    void hostilePoints()
    {
        QFETCH(QByteArray, lat);
        QFETCH(QByteArray, lon);
        QFETCH(QByteArray, elevation);
        QFETCH(bool, imported);
        std::unique_ptr<JXPSFImportClient> client = m_rig->client();
        QVERIFY(client);
        const QString file = path(QStringLiteral("wild.gpx"));
        QVERIFY(writeFile(file, moveFile("1.5", "2.25", lat, lon, elevation)));
        // The import's answer must match the row.
        QCOMPARE(client->setShareDataGPX(file), imported);

        JXPSFReadBack stored(client->image());
        QVector<JXPSFRoute_1_5*> routes;
        QVERIFY(stored->getAllRoutes(routes));
        // A refused point leaves the store with no route, not a partial one.
        QCOMPARE(routes.size(), imported ? 1 : 0);
        if (imported) {
            const QVector<JXPSFTrackSeg_1_5*> segments = segmentsOfFirstRoute(stored.get());
            QCOMPARE(segments.size(), 1);
            // An accepted elevation reads back as exactly the number written.
            QCOMPARE(segments.at(0)->getEndAlt().getValue(), elevation.toDouble());
        }
    }

    void routeThatDoesNotFitIsLeftOut_data()
    {
        QTest::addColumn<quint32>("trackRoom");
        QTest::addColumn<bool>("imported");
        // A 30 m step becomes four steps of 7.5 m: a head with the first point, and four points of six bytes.
        QTest::newRow("one point short") << quint32(JXPSFTrackSeg_1_5::HeadSize + 3 * 6) << false;
        // With exactly HeadSize + 24 bytes the segment fills the room; with 6 bytes fewer, nothing
        // is written.
        QTest::newRow("just enough") << quint32(JXPSFTrackSeg_1_5::HeadSize + 4 * 6) << true;
    }

    void routeThatDoesNotFitIsLeftOut()
    {
        QFETCH(quint32, trackRoom);
        QFETCH(bool, imported);
        // The image starts empty in layout A, with the track room field overwritten before the rig
        // hands out a client, so the client starts from the reduced room.
        QByteArray flash = JXPSFTestImage::emptyImage(Layout::A);
        qToLittleEndian<quint32>(trackRoom, flash.data() + JXExtFlashInfo_2M::TrackRoomLeft);
        m_rig->flash()->setExternalFlash(flash);
        std::unique_ptr<JXPSFImportClient> client = m_rig->client();
        QVERIFY(client);
        const QString file = path(QStringLiteral("climb.gpx"));
        QVERIFY(writeFile(file, stepFile("100", "130")));
        QCOMPARE(client->setShareDataGPX(file), imported);

        const QByteArray& image = client->image();
        const JXPSFTestImage::Area track = JXPSFTestImage::track(Layout::A);
        const JXPSFTestImage::Area route = JXPSFTestImage::route(Layout::A);
        // An imported segment moves the track table end by its full size, which here equals
        // trackRoom. A refused one leaves the end at the table start.
        QCOMPARE(header32(image, JXExtFlashInfo_2M::TrackTableEnd),
                 imported ? track.tableStart + trackRoom : track.tableStart);
        // The route table grows only when the route's track fits.
        QCOMPARE(header32(image, JXExtFlashInfo_2M::RouteTableEnd) > route.tableStart, imported);
        JXPSFReadBack stored(image);
        QVector<JXPSFRoute_1_5*> routes;
        QVERIFY(stored->getAllRoutes(routes));
        QCOMPARE(routes.size(), imported ? 1 : 0);
    }

    void segmentLongerThanItsCount_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("imported");
        // A head counts up to 0xFFFD points (steps after the first); more read back as none at all.
        QTest::newRow("most") << int(JXPSFTrackSeg_1_5::MostPoints) + 1 << true;
        // MostPoints + 2 track points make MostPoints + 1 steps after the first, one past what a
        // head can count.
        QTest::newRow("one more") << int(JXPSFTrackSeg_1_5::MostPoints) + 2 << false;
    }

    void segmentLongerThanItsCount()
    {
        QFETCH(int, points);
        QFETCH(bool, imported);
        std::unique_ptr<JXPSFImportClient> client = m_rig->client();
        QVERIFY(client);
        QByteArray body = routePoints(2) + "<trk><trkseg>";
        // Every point has the same position and no elevation, so no midpoints are added and the
        // stored count follows the trkpt count directly.
        for (int index = 0; index < points; ++index)
            body += "<trkpt lat=\"1.5\" lon=\"2.25\"/>";
        const QString file = path(QStringLiteral("long.gpx"));
        QVERIFY(writeFile(file, gpxFile(shared(), body + "</trkseg></trk>")));
        QCOMPARE(client->setShareDataGPX(file), imported);

        JXPSFReadBack stored(client->image());
        const QVector<JXPSFTrackSeg_1_5*> segments = segmentsOfFirstRoute(stored.get());
        QCOMPARE(segments.size(), imported ? 1 : 0);
        // The first trkpt is held in the head, so the stored points number one fewer than were
        // written.
        if (imported)
            QCOMPARE(segments.at(0)->getTrackPoints().size(), points - 1);
    }

    void storeThatGivesNoRecord()
    {
        std::unique_ptr<JXPSFImportClient> client = m_rig->client();
        QVERIFY(client);
        const QString file = path(QStringLiteral("climb.gpx"));
        QVERIFY(writeFile(file, stepFile("100", "101")));
        // The device leaves before the route and track frames are read.
        m_rig->flash()->setGoneAtCommand(1);
        // With the device gone at the first command, the store can give no record and the import
        // returns false.
        QVERIFY(!client->setShareDataGPX(file));
    }

    // A segment handed over directly, not read from a file, may lack a point: refused, and the route keeps only
    // what the file gave it.
    void segmentWithAMissingPoint()
    {
        std::unique_ptr<JXPSFImportClient> client = m_rig->client();
        QVERIFY(client);
        const QString file = path(QStringLiteral("climb.gpx"));
        QVERIFY(writeFile(file, stepFile("100", "101")));
        QVERIFY(client->setShareDataGPX(file));
        QVector<JXPSFRoute_1_5*> routes;
        QVERIFY(client->store()->getAllRoutes(routes) && routes.size() == 1);

        GHGpxTrackSegment segment;
        // The second entry is null: the missing point.
        segment.points = {new GHGpxTrackPoint, nullptr};
        segment.points.first()->lat = QStringLiteral("1");
        segment.points.first()->lon = QStringLiteral("2");
        QVERIFY(!client->addTrackSegment(&segment, routes.first(), nullptr, nullptr));
        // The route still has only the one segment from climb.gpx; the refused segment was not
        // added.
        QCOMPARE(segmentsOfFirstRoute(client->store()).size(), 1);
    }

    void importedRecordsReachTheDevice()
    {
        std::unique_ptr<JXPSFImportClient> client = m_rig->client();
        QVERIFY(client);
        const QString zip = package({
            {QStringLiteral("climb.pmz"), stepFile("100", "130")},
            {QStringLiteral("plan.wrk"), kCourse},
        });
        // Both the .pmz and the workout import, so the package's result is true.
        QVERIFY(client->setShareData(zip));
        // _finalize must succeed before this client is dropped; the next client then reads from
        // the rig's flash.
        QVERIFY(client->_finalize());
        client.reset();

        // A second client from the same rig starts over the flash that the first one left.
        std::unique_ptr<JXPSFImportClient> later = m_rig->client();
        QVERIFY(later);
        QCOMPARE(routeNames(later->store()), QStringList{QStringLiteral("no name")});
        const QVector<JXPSFTrackSeg_1_5*> segments = segmentsOfFirstRoute(later->store());
        QCOMPARE(segments.size(), 1);
        // The 100 to 130 climb again reads back as four points.
        QCOMPARE(segments.at(0)->getTrackPoints().size(), 4);
        QVector<JXPSFWorkout_1_5*> workouts;
        QVERIFY(later->store()->getWorkouts(workouts));
        QCOMPARE(workouts.size(), 1);
        // kCourse's one interval is still there.
        QCOMPARE(workouts.at(0)->getIntervals().size(), 1);

        // The new client's own lists show them too.
        QVector<JXClientData> routes;
        // getRoutes and getWorkouts fill the client's own lists, separately from the records in
        // its store.
        later->getRoutes(routes);
        QCOMPARE(routes.size(), 1);
        QCOMPARE(routes.at(0).name, QStringLiteral("no name"));
        QVector<JXClientData> plans;
        later->getWorkouts(plans);
        QCOMPARE(plans.size(), 1);
    }
};

// Builds a main that runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestJXPSFDeviceImport)
#include "tst_jxpsfdeviceimport.moc"
