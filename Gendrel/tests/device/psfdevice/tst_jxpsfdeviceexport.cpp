/*
 * Checks how the second-generation flash store turns one recorded ride into export documents. Each
 * test builds a flash image with the track-image `Builder`, loads it into a simulated device
 * through `makeClient`, and picks a parsed track with `tracks()`. The device's conversion calls
 * then build the pieces of a GPX document: track, route, sensor log, laps, summary, workout log,
 * plan and metadata. `assemble` joins those pieces the way the export does and `write` saves the
 * result. The tests then compare the in-memory objects, the reader's parse of the file and the raw
 * file text.
 */
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include "device/psfdevice/jxpsfdevice.h"
#include "ghtestxml.h"
#include "gpx/ghgpx2.h"
#include "gpx/ghgpxextlaps.h"
#include "gpx/ghgpxextlogpoint.h"
#include "gpx/ghgpxextsensorlog.h"
#include "gpx/ghgpxextworkoutlog.h"
#include "gpx/ghgpxmetadata.h"
#include "gpx/ghgpxreader.h"
#include "gpx/ghgpxroute.h"
#include "gpx/ghgpxtrack.h"
#include "gpx/ghgpxwriter.h"
#include "jxenv.h"
#include "jxpsftrackimage.h"
#include "jxsimulatedflashbed.h"
#include "jxsimulatedflashdevice.h"
#include "jxsimulatedsystem.h"
#include "psf/gen2/jxpsf_1_5.h"
#include "psf/gen2/jxpsfroute_1_5.h"
#include "system/jxmacscsiservice.h"
#include "system/jxoperatingsystem.h"
#include "training/ghtrncrs.h"
#include "training/ghtrnduration.h"
#include "training/ghtrninterval.h"
#include "training/ghtrnmetadata.h"
#include "training/ghtrnreader.h"
#include "training/ghtrntarget.h"
#include "training/ghtrnworkout.h"

using namespace JXPSFTrackImage;

namespace {

const quint32 kStart = 1400000000; // 2014-05-13T16:53:20Z

// Exposes the device's parsed store so the tests can reach its tracks without going through the
// export.
class PSFDeviceUnder : public JXPSFDevice
{
public:
    // The recorded tracks of the parsed store, in order.
    QVector<JXPSFRoute_1_5*> tracks()
    {
        QVector<JXPSFRoute_1_5*> out;
        // None when the store cannot list them: the tests then find no track to compare.
        if (m_psf && !m_psf->getRoutes(1, out))
            out.clear();
        return out;
    }
};

// A segment at (lat, lon) with class-0 points, each 10 s after the one before, 1 m up, 100 millionths north-east.
Segment segmentAt(quint32 time, qint32 lat, qint32 lon, int points)
{
    Segment segment;
    segment.time = time;
    segment.startLat = lat;
    segment.startLon = lon;
    segment.startAlt = 4400; // 100 m
    // Each added point moves the expected values on from the start: after two points the latitude
    // is 22500000 + 2 × 100 millionths, read back as "22.500200", with an elevation of 102.00 and
    // a time 20 s after the start.
    for (int index = 0; index < points; ++index)
        segment.points.append(point(10, 100, 100, 10));
    return segment;
}

// All six fields: speed 80 (36.00 km/h), cadence 64, heart rate 150, power 250, temperature 215 (21.5), BRM 500.
QByteArray fullSample()
{
    return Record(9).u8(0, 80).u8(1, 64).u8(2, 150).u16(3, 250).u16(5, 215).u16(7, 500).bytes();
}

// Returns null when the reader rejects the file, so every caller checks the pointer with `QVERIFY`
// before using it.
std::unique_ptr<GHGpx2> readBack(const QString& path)
{
    std::unique_ptr<GHGpx2> gpx(new GHGpx2);
    GHGpxReader reader(gpx.get());
    if (!reader.readFile(path))
        return nullptr;
    return gpx;
}

// An unreadable file gives an empty string, so every later `contains` check on the text fails
// instead of crashing.
QString fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// One recorded track of the second-generation store as a GPX document and its workout as a training course, read
// back with the data-model readers.
class TestJXPSFDeviceExport : public QObject
{
    Q_OBJECT

    JXSimulatedFlashBed m_bed;
    // The working folder before `init`, put back by `cleanup` so that one test's files never land
    // in another test's folder.
    QString m_previousFolder;

    // Installs the image as external flash before the device is created, so `initial()` parses
    // exactly this image; null means the store could not be opened.
    std::unique_ptr<PSFDeviceUnder> makeClient(const QByteArray& image)
    {
        m_bed.flash()->setExternalFlash(image);
        auto* service =
            JXSimulatedFlashBed::service(QStringLiteral("1004"), QStringLiteral("Zelto40"), QStringLiteral("MIRDO"));
        std::unique_ptr<PSFDeviceUnder> client(new PSFDeviceUnder);
        client->setDeviceService(service);
        if (!client->initial())
            return nullptr;
        return client;
    }

    // The document as the track export assembles it.
    std::unique_ptr<GHGpx2> assemble(PSFDeviceUnder* client, JXPSFRoute_1_5* track)
    {
        std::unique_ptr<GHGpx2> gpx(new GHGpx2);
        // Allocated here but filled by `toGpxTrack` and only attached to the document at the end,
        // once its name is set; the document then owns it.
        auto* route = new GHGpxRoute;
        // The track conversion also appends route points: each non-empty segment's start, then the
        // final position.
        gpx->track = client->toGpxTrack(track, route);
        gpx->sensorLog = client->toGpxSsrLog(track);
        gpx->workoutLog = client->toGpxWorkoutLog(track);
        if (GHTrnWorkout* plan = client->toGpxWorkoutPlan(track)) {
            gpx->workoutPlan = new GHTrncrs;
            gpx->workoutPlan->workouts.append(plan);
        }
        if (GHGpxExtLap* summary = client->toGpxSummary(track)) {
            gpx->laps = new GHGpxExtLaps;
            gpx->laps->summary = summary;
        }
        const QVector<GHGpxExtLap*> laps = client->toGpxLaps(track);
        // The laps container exists as soon as there is a summary or at least one lap; with
        // neither, the document carries no laps element at all.
        if (!laps.isEmpty() && !gpx->laps)
            gpx->laps = new GHGpxExtLaps;
        for (GHGpxExtLap* lap : laps)
            gpx->laps->addLap(lap);
        // The metadata comes from the device as well as the track (model text, counts and
        // version), so it needs the same client that parsed the store.
        gpx->metadata = client->toGpxMeta(track);
        route->name = track->getName(QString());
        gpx->route = route;
        return gpx;
    }

    // Written with the "2.0" writer into the current folder and checked by xmllint; the full path.
    QString write(GHGpx2* gpx, const QString& name)
    {
        // The name is resolved against the current folder, which `init` points at the bed's
        // folder.
        const QString path = QDir::current().absoluteFilePath(name);
        if (!GHGpxWriter(QStringLiteral("2.0"), gpx).writeFile(path))
            return QString();
        // Linting runs only where the XML tool is present; any output counts as a failure and is
        // printed by running lint a second time.
        if (GHTestXml::available() && !GHTestXml::lint(path).isEmpty()) {
            qWarning() << GHTestXml::lint(path);
            return QString();
        }
        return path;
    }

private slots:
    void init()
    {
        // A fresh simulated bed for every test; its folder becomes the working folder, because
        // `write` and `workoutToXml` save files by relative name.
        QVERIFY(m_bed.setUp(0, JXSimulatedFlashBed::NoClock));
        m_previousFolder = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_bed.folder()->path()));
    }

    void cleanup()
    {
        // Restored before the bed is reset, so the process never stays inside a folder that
        // `reset` may remove.
        QDir::setCurrent(m_previousFolder);
        m_bed.reset();
    }

    // A cycling track with everything the store can hold for it, through the file and back.
    void wholeTrackReadsBack()
    {
        Track track;
        track.name = "Ride 1";
        track.start = kStart;
        track.actType = 2;
        track.subType = 3;
        // Two points give three track points (the start plus one per point) and one route point.
        Segment first = segmentAt(kStart, 22500000, 120500000, 2);
        first.hasLog = true;
        first.log.start = kStart;
        first.log.interval = 5;
        first.log.flags = 0x3F;
        first.log.count = 2;
        // The second sample is a record filled with 0xFF bytes except for the temperature, which
        // is set to −15; the checks below expect the 0xFF fields to read as empty and the
        // temperature as "-1.5".
        first.log.samples = fullSample() + Record(9, char(0xFF)).u16(5, quint16(-15)).bytes();
        first.breakType = 2;
        Segment second = segmentAt(kStart + 100, -33000000, -70000000, 1);
        // Replacing the only point makes the final position −33000000 − 1 millionths, read back as
        // "-33.000001", with elevation 100.00 − 2.50 = 97.50 and a time 100 + 3 s after the start,
        // 16:55:03.
        second.points[0] = point(-25, -1, -1, 3);
        track.segments = {first, second};
        Lap lap;
        lap.start = kStart;
        lap.end = kStart + 60;
        lap.distance = 500;
        lap.avgSpeed = 80;
        lap.avgBPM = 140;
        lap.maxBPM = 170;
        lap.avgCad = 85;
        lap.avgPower = 1000;
        lap.gainAlt = 12;
        lap.lostAlt = 3;
        lap.calorie = 40;
        lap.rtime = 55;
        // Copied so that the second lap differs only in its times: it runs from kStart + 60 to
        // kStart + 130.
        Lap other = lap;
        other.start = kStart + 60;
        other.end = kStart + 130;
        track.laps = {lap, other};
        track.hasSummary = true;
        // The summary reuses the first lap's values, but its end and distance are overridden; the
        // metadata's end time, travel time and travel distance come from it.
        track.summary = lap;
        track.summary.end = kStart + 130;
        track.summary.distance = 1234;
        track.hasUserInfo = true;
        // Stored values scaled by 100: 7250 is written as "72.50", 18000 as "180.00", and the
        // wheel 20960 as "2096.00"; the bike weight 95 appears as "9.50".
        track.userInfo.weight = 7250;
        track.userInfo.height = 18000;
        track.userInfo.bikeWeight = 95;
        track.userInfo.wheel = 20960;
        track.userInfo.bikeID = 2;
        track.userInfo.bikeType = 1;
        // The first zone supplies the max heart rate 190, and its second range is written as zone
        // id 2 (121–140); the second zone supplies the FTP 250; the third, with no ranges, becomes
        // the `zonedef` of type 2.
        track.userInfo.zones = {Zone{4, 190, {{100, 120}, {121, 140}}}, Zone{8, 250, {{0, 150}}}, Zone{2, 7, {}}};

        Builder builder;
        builder.addTrack(track);
        // One image, one track: the count check right after it guards every later `at(0)`.
        std::unique_ptr<PSFDeviceUnder> client = makeClient(builder.image());
        QVERIFY(client);
        const QVector<JXPSFRoute_1_5*> tracks = client->tracks();
        QCOMPARE(tracks.size(), 1);
        std::unique_ptr<GHGpx2> document = assemble(client.get(), tracks.at(0));
        const QString path = write(document.get(), QStringLiteral("ride.gpx"));
        QVERIFY(!path.isEmpty());

        // Route, track and metadata come back through the reader.
        std::unique_ptr<GHGpx2> gpx = readBack(path);
        QVERIFY(gpx);
        // Route: both segment starts and the final position.
        QVERIFY(gpx->route);
        QCOMPARE(gpx->route->name, QStringLiteral("Ride 1"));
        // Two segment starts plus the final position make three route points.
        QCOMPARE(gpx->route->points.size(), 3);
        QCOMPARE(gpx->route->points.at(0)->lat, QStringLiteral("22.500000"));
        QCOMPARE(gpx->route->points.at(0)->lon, QStringLiteral("120.500000"));
        QCOMPARE(gpx->route->points.at(1)->lat, QStringLiteral("-33.000000"));
        QCOMPARE(gpx->route->points.at(1)->lon, QStringLiteral("-70.000000"));
        QCOMPARE(gpx->route->points.at(2)->lat, QStringLiteral("-33.000001"));
        QCOMPARE(gpx->route->points.at(2)->lon, QStringLiteral("-70.000001"));

        // Track: the segment start, then each point with its own position, time and altitude.
        QVERIFY(gpx->track);
        QCOMPARE(gpx->track->segments.size(), 2);
        const QVector<GHGpxTrackPoint*>& points = gpx->track->segments.at(0)->points;
        // The segment start and its two points.
        QCOMPARE(points.size(), 3);
        QCOMPARE(points.at(0)->time, QStringLiteral("2014-05-13T16:53:20Z"));
        QCOMPARE(points.at(0)->ele, QStringLiteral("100.00"));
        // 22500000 + 2 × 100 millionths of a degree.
        QCOMPARE(points.at(2)->lat, QStringLiteral("22.500200"));
        QCOMPARE(points.at(2)->lon, QStringLiteral("120.500200"));
        QCOMPARE(points.at(2)->ele, QStringLiteral("102.00"));
        // Two points, 10 s apart, after 16:53:20.
        QCOMPARE(points.at(2)->time, QStringLiteral("2014-05-13T16:53:40Z"));
        const QVector<GHGpxTrackPoint*>& last = gpx->track->segments.at(1)->points;
        QCOMPARE(last.size(), 2);
        QCOMPARE(last.at(1)->ele, QStringLiteral("97.50"));
        QCOMPARE(last.at(1)->time, QStringLiteral("2014-05-13T16:55:03Z"));

        // The reader leaves the ride extensions aside: they are checked in the document and in the file.
        // Sensor log: every field of a full sample; the absent ones of the second stay empty.
        QVERIFY(document->sensorLog);
        QCOMPARE(document->sensorLog->segments.size(), 1);
        const QVector<GHGpxExtLogPoint*>& samples = document->sensorLog->segments.at(0)->points;
        QCOMPARE(samples.size(), 2);
        QCOMPARE(samples.at(0)->spd, QStringLiteral("36.00"));
        QCOMPARE(samples.at(0)->cad, QStringLiteral("64"));
        QCOMPARE(samples.at(0)->hrm, QStringLiteral("150"));
        QCOMPARE(samples.at(0)->pwr, QStringLiteral("250"));
        QCOMPARE(samples.at(0)->tmp, QStringLiteral("21.5"));
        // The stored value is 500, but the export is expected to write "1000".
        QCOMPARE(samples.at(0)->brm, QStringLiteral("1000"));
        // The log's start plus one interval of 5 s.
        QCOMPARE(samples.at(1)->time, QStringLiteral("2014-05-13T16:53:25Z"));
        // The stored value is −15 in tenths of a degree.
        QCOMPARE(samples.at(1)->tmp, QStringLiteral("-1.5"));
        QVERIFY(samples.at(1)->spd.isEmpty());
        QVERIFY(samples.at(1)->cad.isEmpty());
        QVERIFY(samples.at(1)->hrm.isEmpty());
        QVERIFY(samples.at(1)->pwr.isEmpty());
        QVERIFY(samples.at(1)->brm.isEmpty());

        // Laps in store order, numbered; the summary; absent values left out.
        QVERIFY(document->laps);
        QCOMPARE(document->laps->laps.size(), 2);
        QCOMPARE(document->laps->laps.at(0)->order, QStringLiteral("1"));
        QCOMPARE(document->laps->laps.at(1)->order, QStringLiteral("2"));
        const GHGpxExtLap* firstLap = document->laps->laps.at(0);
        QCOMPARE(firstLap->start, QStringLiteral("2014-05-13T16:53:20Z"));
        QCOMPARE(firstLap->end, QStringLiteral("2014-05-13T16:54:20Z"));
        QCOMPARE(firstLap->distance, QStringLiteral("500"));
        QCOMPARE(firstLap->speedAvg, QStringLiteral("36.00"));
        QVERIFY(firstLap->speedMax.isEmpty());
        QCOMPARE(firstLap->hrmAvg, QStringLiteral("140"));
        QCOMPARE(firstLap->hrmMax, QStringLiteral("170"));
        QCOMPARE(firstLap->cadAvg, QStringLiteral("85"));
        QVERIFY(firstLap->cadMax.isEmpty());
        QCOMPARE(firstLap->pwrAvg, QStringLiteral("1000"));
        QVERIFY(firstLap->pwrMax.isEmpty());
        QCOMPARE(firstLap->altgain, QStringLiteral("12"));
        QCOMPARE(firstLap->altloss, QStringLiteral("3"));
        QCOMPARE(firstLap->calorie, QStringLiteral("40"));
        QCOMPARE(firstLap->rtime, QStringLiteral("55"));
        QVERIFY(document->laps->summary);
        // The summary keeps its own overridden distance instead of the first lap's 500.
        QCOMPARE(document->laps->summary->distance, QStringLiteral("1234"));

        // Metadata: the device's texts and the summary's times.
        QVERIFY(gpx->metadata);
        QString model;
        QVERIFY(client->getName(model));
        QCOMPARE(model, QStringLiteral("Zelto40"));
        QString total;
        QVERIFY(client->getTotal(total));
        QCOMPARE(gpx->metadata->name, QStringLiteral("Ride 1"));
        QCOMPARE(gpx->metadata->desc, model);
        QCOMPARE(gpx->metadata->authorName, QStringLiteral("Vexmor"));
        QCOMPARE(gpx->metadata->sys, model);
        // The version text joins a fixed prefix, the device's total count, and the application's
        // own version.
        QCOMPARE(gpx->metadata->sysVersion,
                 QStringLiteral("1.0.0.") + total + QStringLiteral(" JX") + JXEnv::getInstance()->getVersion());
        QCOMPARE(gpx->metadata->acttype, QStringLiteral("2"));
        QCOMPARE(gpx->metadata->acttypeSubtype, QStringLiteral("3"));
        QCOMPARE(gpx->metadata->stime, QStringLiteral("2014-05-13T16:53:20Z"));
        // The summary's end, kStart + 130; the travel time "130" below is that end minus the
        // start.
        QCOMPARE(gpx->metadata->etime, QStringLiteral("2014-05-13T16:55:30Z"));
        QCOMPARE(gpx->metadata->trvtime, QStringLiteral("130"));
        QCOMPARE(gpx->metadata->trvdist, QStringLiteral("1234"));

        // The user part and the ride extensions as written.
        const QString text = fileText(path);
        // These elements are checked only in the raw text, because the reader does not parse the
        // ride extensions.
        for (const char* element : {"<logpt time=\"2014-05-13T16:53:25Z\">", "<spd>36.00</spd>", "<tmp>-1.5</tmp>", "<lap order=\"2\"",
                                    "<summary start=\"2014-05-13T16:53:20Z\" end=\"2014-05-13T16:55:30Z\">",
                                    "<distance>1234</distance>","<gender>1</gender>", "<age>30</age>", "<weight>72.50</weight>",
                                    "<height>180.00</height>", "<weight>9.50</weight>", "<type>1</type>",
                                    "<wheel>2096.00</wheel>", "<mhr>190</mhr>", "<ftp>250</ftp>",
                                    "<zone id=\"2\" low=\"121\" high=\"140\"/>", "<zonedef type=\"2\"/>"})
            QVERIFY2(text.contains(QLatin1String(element)), element);
        // No zone supplied a threshold heart rate, so no element is written for it.
        QVERIFY(!text.contains(QLatin1String("<lthr>")));
    }

    void segmentsWithoutPoints_data()
    {
        QTest::addColumn<QVector<int>>("pointCounts");
        QTest::addColumn<int>("routePoints");
        // Each row gives the points per segment and the route points expected: every non-empty
        // segment adds its start, and one more is added for the final position when any point
        // exists.
        QTest::newRow("two segments") << QVector<int>{2, 1} << 3;
        QTest::newRow("empty between") << QVector<int>{2, 0, 1} << 3;
        QTest::newRow("empty last") << QVector<int>{2, 0} << 2;
        // With no points at all there is no final position either, so the route stays empty.
        QTest::newRow("all empty") << QVector<int>{0, 0} << 0;
    }

    // An empty segment gives no start point but stays in the track; the end is the last position seen.
    void segmentsWithoutPoints()
    {
        QFETCH(QVector<int>, pointCounts);
        QFETCH(int, routePoints);
        Track track;
        track.start = kStart;
        for (int index = 0; index < pointCounts.size(); ++index)
            track.segments.append(segmentAt(kStart + 100 * index, 1000000 * (index + 1), 2000000, pointCounts.at(index)));
        Builder builder;
        builder.addTrack(track);
        std::unique_ptr<PSFDeviceUnder> client = makeClient(builder.image());
        QVERIFY(client);
        const QVector<JXPSFRoute_1_5*> tracks = client->tracks();
        QCOMPARE(tracks.size(), 1);

        GHGpxRoute route;
        // The route lives on the stack here, so only the returned track is owned by the test.
        std::unique_ptr<GHGpxTrack> gpxTrack(client->toGpxTrack(tracks.at(0), &route));
        QVERIFY(gpxTrack);
        QCOMPARE(gpxTrack->segments.size(), pointCounts.size());
        for (int index = 0; index < pointCounts.size(); ++index)
            QCOMPARE(gpxTrack->segments.at(index)->points.size(), pointCounts.at(index) ? pointCounts.at(index) + 1 : 0);
        QCOMPARE(route.points.size(), routePoints);
        // With {2, 0} the end is the first segment's last point, 1000000 + 2 × 100 millionths,
        // even though the empty second segment comes later.
        if (routePoints == 2)
            QCOMPARE(route.points.at(1)->lat, QStringLiteral("1.000200"));
    }

    // Running keeps the stride in the cadence byte: two decimals in log points and laps; absent stays empty.
    void runningTrackPutsStrideInCad()
    {
        Track track;
        track.start = kStart;
        track.actType = 1;
        Segment segment = segmentAt(kStart, 1000000, 1000000, 1);
        segment.hasLog = true;
        segment.log.start = kStart;
        segment.log.flags = 0x03; // speed and cadence, no temperature
        segment.log.count = 2;
        segment.log.samples = QByteArray::fromHex("1040" "10ff");
        track.segments = {segment};
        Lap lap;
        lap.avgCad = 3;
        track.laps = {lap};
        track.hasSummary = true;
        track.summary = lap;
        Builder builder;
        builder.addTrack(track);
        std::unique_ptr<PSFDeviceUnder> client = makeClient(builder.image());
        QVERIFY(client);
        // `value(0)` gives null when no track was parsed, which the next check catches.
        JXPSFRoute_1_5* stored = client->tracks().value(0);
        QVERIFY(stored);

        std::unique_ptr<GHGpxExtSensorLog> log(client->toGpxSsrLog(stored));
        QVERIFY(log);
        QCOMPARE(log->segments.size(), 1);
        const QVector<GHGpxExtLogPoint*>& samples = log->segments.at(0)->points;
        QCOMPARE(samples.size(), 2);
        // Running exports the cadence value with two decimals, where cycling exports a whole
        // number (64 in the full sample above).
        QCOMPARE(samples.at(0)->cad, QStringLiteral("60.00"));
        QCOMPARE(samples.at(0)->spd, QStringLiteral("7.20"));
        QVERIFY(samples.at(1)->cad.isEmpty());
        // A log without the temperature field has no temperature, not the invalid marker.
        QVERIFY(samples.at(0)->tmp.isEmpty());

        const QVector<GHGpxExtLap*> laps = client->toGpxLaps(stored);
        QCOMPARE(laps.size(), 1);
        // The same decimal form applies to a lap's average.
        QCOMPARE(laps.at(0)->cadAvg, QStringLiteral("2.81"));
        QVERIFY(laps.at(0)->cadMax.isEmpty());
        std::unique_ptr<GHGpxExtLap> summary(client->toGpxSummary(stored));
        QVERIFY(summary);
        QCOMPARE(summary->cadAvg, QStringLiteral("2.81"));
        // The summary is not a numbered lap, so it has no order.
        QVERIFY(summary->order.isEmpty());
        // The laps are returned as raw pointers that the test owns; the log and summary are
        // already held by `unique_ptr`.
        qDeleteAll(laps);
    }

    // The workout log numbers its intervals in store order, leaving out the ones not ridden; the plan comes from
    // the workout, with the GPX document and as a training course of its own.
    void workoutLogAndPlan()
    {
        Track ridden;
        ridden.start = kStart;
        ridden.segments = {segmentAt(kStart, 1000000, 1000000, 1)};
        Track other = ridden;
        Workout workout;
        workout.name = "Base: 2/3";
        workout.activated = kStart - 3600;
        workout.id = 77;
        workout.actType = 2;
        workout.daily = true;
        workout.repeat = 3;
        workout.type = 5;
        workout.subType = 4;
        Interval warmup;
        warmup.type = 1;
        warmup.target = 2;
        warmup.low = 44;
        warmup.high = 44;
        warmup.highBits = 0x10; // high 300, low 44
        warmup.duration = 1;
        warmup.durationValue = -5;
        Interval work;
        work.type = 2;
        work.repeat = 0; // back to the first interval
        work.repeatCount = 4;
        work.low = 0xFF;
        work.highBits = 0x0F; // low absent
        workout.intervals = {warmup, work};
        Builder builder;
        builder.addTrack(other);
        // The ridden track is added second, so the workout log points at the second parsed track,
        // not the first.
        const int rideIndex = builder.addTrack(ridden);
        builder.addWorkout(workout);
        // The middle interval has a zero start, and the checks expect it to be left out of the log
        // while the others keep their numbers 1 and 3.
        builder.addWorkoutLog(WorkoutLog{0, rideIndex, {{kStart, kStart + 10}, {0, kStart + 20}, {kStart + 30, kStart + 40}}});
        std::unique_ptr<PSFDeviceUnder> client = makeClient(builder.image());
        QVERIFY(client);
        const QVector<JXPSFRoute_1_5*> tracks = client->tracks();
        QCOMPARE(tracks.size(), 2);

        // The other track followed no workout.
        QVERIFY(!client->toGpxWorkoutLog(tracks.at(0)));
        QVERIFY(!client->toGpxWorkoutPlan(tracks.at(0)));

        std::unique_ptr<GHGpx2> gpx = assemble(client.get(), tracks.at(1));
        const QString path = write(gpx.get(), QStringLiteral("ride.gpx"));
        QVERIFY(!path.isEmpty());
        const QString text = fileText(path);
        for (const char* element : {"<wrklog id=\"77\" type=\"5\"", "<wrk id=\"77\"", "<goto repeat=\"4\">1</goto>", "<interval order=\"1\">", "<interval order=\"3\">",
                                    "<start>2014-05-13T16:53:50Z</start>"})
            QVERIFY2(text.contains(QLatin1String(element)), element);
        // The unridden interval gets no element, and the numbering is not closed up.
        QVERIFY(!text.contains(QLatin1String("<interval order=\"2\">")));
        QVERIFY(gpx->workoutLog);
        QCOMPARE(gpx->workoutLog->id, QStringLiteral("77"));
        QCOMPARE(gpx->workoutLog->type, QStringLiteral("5"));
        QCOMPARE(gpx->workoutLog->intervals.size(), 2);
        QCOMPARE(gpx->workoutLog->intervals.at(0)->order, QStringLiteral("1"));
        // The third stored interval starts at kStart + 30, 16:53:50, and ends at kStart + 40,
        // 16:54:00.
        QCOMPARE(gpx->workoutLog->intervals.at(1)->order, QStringLiteral("3"));
        QCOMPARE(gpx->workoutLog->intervals.at(1)->start, QStringLiteral("2014-05-13T16:53:50Z"));
        QCOMPARE(gpx->workoutLog->intervals.at(1)->end, QStringLiteral("2014-05-13T16:54:00Z"));

        GHTrncrs course;
        course.workouts.append(client->toGpxWorkoutPlan(tracks.at(1)));
        QVERIFY(course.workouts.first());
        // The file name is the workout name without its punctuation, followed by a counter that
        // starts at 0; the file is written into the current folder.
        QCOMPARE(client->workoutToXml(&course), QStringLiteral("Base230.wrk"));
        if (GHTestXml::available())
            QCOMPARE(GHTestXml::lint(QStringLiteral("Base230.wrk")), QString());

        GHTrncrs readCourse;
        QVERIFY(GHTrnReader(&readCourse).readFile(QStringLiteral("Base230.wrk")));
        QVERIFY(readCourse.metadata);
        QCOMPARE(readCourse.metadata->name, QStringLiteral("Base: 2/3"));
        QCOMPARE(readCourse.metadata->desc, QStringLiteral("Sample"));
        QCOMPARE(readCourse.metadata->author, QStringLiteral("Vexmor"));
        QCOMPARE(readCourse.metadata->sys, QStringLiteral("Zelto40"));
        // The workout's activation time, kStart − 3600, one hour before the ride.
        QCOMPARE(readCourse.metadata->time, QStringLiteral("2014-05-13T15:53:20Z"));
        QCOMPARE(readCourse.workouts.size(), 1);
        const GHTrnWorkout* plan = readCourse.workouts.first();
        QCOMPARE(plan->name, QStringLiteral("Base: 2/3"));
        QCOMPARE(plan->id, QStringLiteral("77"));
        QCOMPARE(plan->daily, QStringLiteral("1"));
        QCOMPARE(plan->repeat, QStringLiteral("3"));
        QCOMPARE(plan->type, QStringLiteral("5"));
        QCOMPARE(plan->acttype, QStringLiteral("2"));
        QCOMPARE(plan->subtype, QStringLiteral("4"));
        QCOMPARE(plan->time, QStringLiteral("2014-05-13T15:53:20Z"));
        QCOMPARE(plan->intervals.size(), 2);
        const GHTrnInterval* first = plan->intervals.at(0);
        QCOMPARE(first->id, QStringLiteral("1"));
        QCOMPARE(first->name, QStringLiteral("Warmup"));
        QVERIFY(first->goTo.isEmpty());
        QVERIFY(first->target && first->duration);
        QCOMPARE(first->target->type, QStringLiteral("2"));
        QCOMPARE(first->target->low, QStringLiteral("44"));
        QCOMPARE(first->target->high, QStringLiteral("300"));
        QCOMPARE(first->duration->type, QStringLiteral("1"));
        QCOMPARE(first->duration->value, QStringLiteral("-5"));
        const GHTrnInterval* second = plan->intervals.at(1);
        QCOMPARE(second->id, QStringLiteral("2"));
        QCOMPARE(second->name, QStringLiteral("Work"));
        // The repeat goes back to the interval whose id is 1.
        QCOMPARE(second->goTo, QStringLiteral("1"));
        QCOMPARE(second->goToRepeat, QStringLiteral("4"));
        QCOMPARE(second->target->low, QStringLiteral("255"));

        // A second plan of that name takes the next counter; with every name taken nothing is written.
        GHTrncrs again;
        again.workouts.append(client->toGpxWorkoutPlan(tracks.at(1)));
        // Base230.wrk already exists, so the counter moves to 1.
        QCOMPARE(client->workoutToXml(&again), QStringLiteral("Base231.wrk"));
        QVERIFY(QFile::exists(QStringLiteral("Base231.wrk")));
        // Creates empty files for counters 2 through 999, so every name from Base230 to Base23999
        // is taken.
        for (int counter = 2; counter <= 999; ++counter) {
            QFile taken(QStringLiteral("Base23%1.wrk").arg(counter));
            QVERIFY(taken.open(QIODevice::WriteOnly));
        }
        GHTrncrs full;
        full.workouts.append(client->toGpxWorkoutPlan(tracks.at(1)));
        // No free name is left: nothing is written and the name is empty.
        QCOMPARE(client->workoutToXml(&full), QString());
        // The last file taken is still the empty one created above, so the failed call did not
        // overwrite it.
        QCOMPARE(QFileInfo(QStringLiteral("Base23999.wrk")).size(), qint64(0));
        GHTrncrs none;
        // A course with no workouts also gives no file name.
        QCOMPARE(client->workoutToXml(&none), QString());
    }

    // Without a user-info log or a summary the metadata keeps its name, system, activity and the track's start.
    void metadataWithoutUserInfoOrSummary()
    {
        Track track;
        track.name = "Commute";
        track.start = kStart;
        track.actType = 3;
        track.segments = {segmentAt(kStart, 1000000, 1000000, 1)};
        track.laps = {Lap()};
        Builder builder;
        builder.addTrack(track);
        std::unique_ptr<PSFDeviceUnder> client = makeClient(builder.image());
        QVERIFY(client);
        JXPSFRoute_1_5* stored = client->tracks().value(0);
        QVERIFY(stored);

        // No summary was stored, so there is none to convert.
        QVERIFY(!client->toGpxSummary(stored));
        std::unique_ptr<GHGpx2> document = assemble(client.get(), stored);
        // The one stored lap alone is enough for the laps container to exist.
        QVERIFY(document->laps);
        QVERIFY(!document->laps->summary);
        QCOMPARE(document->laps->laps.size(), 1);
        const QString path = write(document.get(), QStringLiteral("commute.gpx"));
        QVERIFY(!path.isEmpty());
        std::unique_ptr<GHGpx2> gpx = readBack(path);
        QVERIFY(gpx && gpx->metadata);
        QCOMPARE(gpx->metadata->name, QStringLiteral("Commute"));
        QCOMPARE(gpx->metadata->sys, QStringLiteral("Zelto40"));
        QCOMPARE(gpx->metadata->acttype, QStringLiteral("3"));
        QCOMPARE(gpx->metadata->stime, QStringLiteral("2014-05-13T16:53:20Z"));
        // End time, travel time and distance all come from the summary, so without one they are
        // left out.
        QVERIFY(gpx->metadata->etime.isEmpty());
        QVERIFY(gpx->metadata->trvtime.isEmpty());
        QVERIFY(gpx->metadata->trvdist.isEmpty());

        const QString text = fileText(path);
        // With no user-info log, none of the user, bike or zone elements are written.
        for (const char* absent : {"<gender>", "<age>", "<weight>", "<bike>", "<zonedef", "<mhr>", "<summary"})
            QVERIFY2(!text.contains(QLatin1String(absent)), absent);
    }

    // The age is counted from the profile's birthday to the injected date, the gender taken as it is.
    void metadataCarriesTheProfilesAge()
    {
        Track track;
        track.start = kStart;
        track.hasUserInfo = true;
        Builder builder;
        builder.addTrack(track);
        QByteArray image = builder.image();
        // An empty profile table right after the profile page's header.
        image.replace(0x1F9000 + 520, 6, QByteArray::fromHex("100000000000"));
        std::unique_ptr<PSFDeviceUnder> client = makeClient(image);
        QVERIFY(client);
        QMap<QString, QString> profile;
        profile.insert(QStringLiteral("User Birthday"), QStringLiteral("1980/06/01"));
        profile.insert(QStringLiteral("User Sex"), QStringLiteral("0"));
        QVERIFY(client->saveProfile(profile));
        // The date is set after the profile is saved and before the upload is prepared, and the
        // age below is checked against it.
        client->setToday(QDate(2014, 3, 1));
        QVERIFY(client->prepareUploadProfile(m_bed.folder()->path() + QStringLiteral("/profile.xml")));

        JXPSFRoute_1_5* stored = client->tracks().value(0);
        QVERIFY(stored);
        std::unique_ptr<GHGpxMetadata> meta(client->toGpxMeta(stored));
        QVERIFY(meta);
        // From 1980/06/01 to 2014/03/01 is 34 calendar years, minus one because June has not yet
        // come round in 2014, so 33.
        QCOMPARE(meta->user.age, QStringLiteral("33"));
        QCOMPARE(meta->user.gender, QStringLiteral("0"));
        // Absent body values read as zero, not as the invalid marker.
        QCOMPARE(meta->user.weight, QStringLiteral("0.00"));
        QCOMPARE(meta->user.bike.wheel, QStringLiteral("0.00"));
        QVERIFY(meta->user.zones.isEmpty());
    }
};

// Runs the test object without a GUI application; the `moc` include is needed because the
// `Q_OBJECT` class is declared in this source file.
QTEST_GUILESS_MAIN(TestJXPSFDeviceExport)
#include "tst_jxpsfdeviceexport.moc"
