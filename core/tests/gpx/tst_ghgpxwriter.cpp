/*
 * Builds GPX ride documents in memory, writes them with GHGpxWriter into a temporary folder, and
 * checks the bytes against golden files, against an equal document without a side file, and with
 * xmllint. build() turns a Document value into a first- or second-generation ride by calling one
 * fill function. The test class keeps one scratch directory and one counter, so every written ride
 * and every side file gets a name no other call has used. Further tests cover dropped invalid
 * characters, texts read back through GHGpxReader, the bytes of directly written track points,
 * unwritable targets, a write that is not flushed, and a full tmpfs.
 */
#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

#include <memory>

#include "ghtestfiles.h"
#include "ghtestxml.h"
#include "gpx/ghgpx2.h"
#include "gpx/ghgpxextlaps.h"
#include "gpx/ghgpxextlogpoint.h"
#include "gpx/ghgpxextsensorlog.h"
#include "gpx/ghgpxexttraining.h"
#include "gpx/ghgpxextworkoutlog.h"
#include "gpx/ghgpxmetadata.h"
#include "gpx/ghgpxreader.h"
#include "gpx/ghgpxroute.h"
#include "gpx/ghgpxtrack.h"
#include "gpx/ghgpxwaypoint.h"
#include "gpx/ghgpxwriter.h"
#include "jxrealmount.h"
#include "training/ghtrncrs.h"
#include "training/ghtrninterval.h"
#include "training/ghtrnworkout.h"

namespace {

// The documents behind the golden files under gpx/, built as device code builds them.
enum class Document { Empty, RideFull, RideProfile, FirstGeneration };

// Returns a new point with only lat and lon set; callers set any other fields before passing it to
// addTrackPoint.
GHGpxTrackPoint* trackPoint(const QString& lat, const QString& lon)
{
    auto* point = new GHGpxTrackPoint;
    point->lat = lat;
    point->lon = lon;
    return point;
}

// Returns a new log point with only its time set, for the sensor log and training parts to fill
// further.
GHGpxExtLogPoint* logPoint(const QString& time)
{
    auto* point = new GHGpxExtLogPoint;
    point->time = time;
    return point;
}

// The low and high lists are stored as given; the full ride uses one zone with two entries in each
// list and one with a single entry in each.
GHGpxMetaZone zone(const QString& type, const QVector<int>& low, const QVector<int>& high)
{
    GHGpxMetaZone result;
    result.type = type;
    result.low = low;
    result.high = high;
    return result;
}

// Every part of a second-generation ride, with every optional field both set and unset somewhere.
void fillRideFull(GHGpx2& ride)
{
    auto* meta = new GHGpxMetadata;
    meta->name = "Morning ride";
    meta->shortName = "MR";
    meta->desc = "Along the river";
    meta->authorName = "Ana";
    meta->authorEmail = "ana@example.org";
    meta->authorLink = "http://example.org/ana";
    meta->time = "2026-05-01T06:00:00Z";
    meta->boundsMinLat = "47.1";
    meta->boundsMinLon = "8.2";
    meta->boundsMaxLat = "47.3";
    meta->boundsMaxLon = "8.5";
    // A reference, so the fields set below land in meta's own user rather than in a copy.
    GHGpxMetaUser& user = meta->user;
    user.name = "Ana";
    user.gender = "F";
    user.weight = "58";
    user.age = "34";
    user.height = "168";
    user.mhr = "188";
    user.lthr = "170";
    user.ftp = "230";
    user.strideLongDist = "120";
    user.raceTime = "3600";
    user.bike.bike = "Road";
    user.bike.name = "Allez";
    user.bike.weight = "8.2";
    user.bike.wheel = "2096";
    // The two zones have lists of different lengths, so the golden file covers both a multi-entry
    // zone and a single-entry one.
    user.zones << zone("hr", {100, 120}, {119, 140}) << zone("pwr", {0}, {150});
    meta->deviceWeight = "70";
    meta->sys = "GH2";
    meta->sysVersion = "2.1.0.5";
    meta->appName = "Ride";
    meta->appVersion = "1.4";
    meta->sharetype = "2";
    meta->sctry = "CH";
    meta->ectry = "CH";
    meta->splace = "Basel";
    meta->eplace = "Zurich";
    meta->acttype = "1";
    meta->acttypeSubtype = "3";
    meta->rtetype = "4";
    meta->trvtime = "7200";
    meta->trvdist = "85000";
    meta->stime = "2026-05-01T06:00:00Z";
    meta->etime = "2026-05-01T08:00:00Z";
    ride.metadata = meta;

    auto* route = new GHGpxRoute;
    route->name = "River loop";
    route->desc = "Flat & fast";
    route->src = "device";
    route->number = "99";
    route->type = "1";
    // The second point has an empty name and type, and the third an empty type, so both a set and
    // an unset name and type appear in one route.
    for (const auto& at : {QStringList{"47.1", "8.2", "Start", "0"}, QStringList{"47.2", "8.3", "", ""},
                           QStringList{"47.3", "8.5", "End", ""}}) {
        auto* point = new GHGpxRoutePoint;
        point->lat = at[0];
        point->lon = at[1];
        point->name = at[2];
        point->type = at[3];
        route->addRoutePoint(point);
    }
    ride.route = route;

    auto* track = new GHGpxTrack;
    auto* interval = new GHGpxTrackSegment;
    // The first segment carries every interval field, and its two points between them set ele,
    // time, speed, cmt, type and magvar.
    interval->itvSegStart = "0";
    interval->itvSegEnd = "120";
    interval->order = "1";
    interval->acttype = "2";
    interval->acttypeSubtype = "5";
    GHGpxTrackPoint* first = trackPoint("47.1", "8.2");
    first->ele = "400";
    first->time = "2026-05-01T06:00:00Z";
    first->speed = "5";
    interval->addTrackPoint(first);
    GHGpxTrackPoint* second = trackPoint("47.11", "8.21");
    second->ele = "401";
    second->cmt = "c";
    second->time = "2026-05-01T06:00:01Z";
    second->type = "t";
    second->magvar = "1.5";
    interval->addTrackPoint(second);
    track->addTrackSegment(interval);
    // Each segment after the first covers a different case: a break with one point, a segment with
    // only acttype and no points, and a plain segment with one point.
    auto* pause = new GHGpxTrackSegment;
    pause->breaktype = "1";
    pause->addTrackPoint(trackPoint("47.2", "8.3"));
    track->addTrackSegment(pause);
    auto* acttypeOnly = new GHGpxTrackSegment;
    acttypeOnly->acttype = "2";
    track->addTrackSegment(acttypeOnly);
    auto* plain = new GHGpxTrackSegment;
    plain->addTrackPoint(trackPoint("47.3", "8.5"));
    track->addTrackSegment(plain);
    ride.track = track;

    auto* cafe = new GHGpxWayPoint;
    cafe->lat = "47.15";
    cafe->lon = "8.25";
    cafe->name = "Cafe";
    cafe->cmt = "coffee";
    cafe->desc = "good";
    cafe->sym = "cup";
    cafe->ele = "410";
    cafe->time = "2026-05-01T07:00:00Z";
    cafe->type = "1";
    cafe->isCal = "0";
    cafe->tel = "+41 61 000";
    cafe->ctry = "CH";
    cafe->place = "Basel";
    cafe->road = "Rheinweg";
    cafe->hnum = "3";
    // Only coordinates and type are set, so every optional waypoint element is unset here and set
    // on cafe above.
    auto* bare = new GHGpxWayPoint;
    bare->lat = "47.16";
    bare->lon = "8.26";
    bare->type = "2";
    ride.waypoints << cafe << bare;

    auto* sensorLog = new GHGpxExtSensorLog;
    // Segments are added before their points: sample and heartOnly follow the first segment, and
    // the last point follows afterBreak.
    sensorLog->addLogSegment(new GHGpxExtLogSegment);
    GHGpxExtLogPoint* sample = logPoint("2026-05-01T06:00:00Z");
    sample->hrm = "120";
    sample->cad = "80";
    sample->spd = "25.5";
    sample->tmp = "18";
    sample->pwr = "200";
    sample->brm = "1";
    sample->pdm = "x";
    sample->cps = "y";
    sensorLog->addLogPoint(sample);
    // Only hrm is set, the counterpart to sample, which sets every sensor field.
    GHGpxExtLogPoint* heartOnly = logPoint("2026-05-01T06:00:01Z");
    heartOnly->hrm = "121";
    sensorLog->addLogPoint(heartOnly);
    auto* afterBreak = new GHGpxExtLogSegment;
    afterBreak->breaktype = "2";
    sensorLog->addLogSegment(afterBreak);
    sensorLog->addLogPoint(logPoint("2026-05-01T06:10:00Z"));
    ride.sensorLog = sensorLog;

    auto* workoutLog = new GHGpxExtWorkoutLog;
    workoutLog->id = "7";
    workoutLog->type = "1";
    workoutLog->lthr = "170";
    workoutLog->mhr = "188";
    // The second interval has an empty end, covering an unset end next to a set one.
    for (const auto& at : {QStringList{"1", "0", "600"}, QStringList{"2", "600", ""}}) {
        auto* step = new GHGpxExtWorkoutInterval;
        step->order = at[0];
        step->start = at[1];
        step->end = at[2];
        workoutLog->addInterval(step);
    }
    ride.workoutLog = workoutLog;

    auto* laps = new GHGpxExtLaps;
    auto* lap = new GHGpxExtLap;
    lap->order = "1";
    lap->start = "0";
    lap->end = "3600";
    lap->distance = "40000";
    lap->calorie = "800";
    lap->altloss = "100";
    lap->altgain = "120";
    lap->speedMax = "45";
    lap->speedAvg = "30";
    lap->cadAvg = "85";
    lap->pwrMax = "400";
    lap->pwrAvg = "210";
    lap->rtime = "3500";
    lap->gainalttime = "1000";
    lap->lostalttime = "900";
    laps->addLap(lap);
    // Only order, start and end are set, so each optional lap field appears once set and once
    // unset.
    auto* emptyLap = new GHGpxExtLap;
    emptyLap->order = "2";
    emptyLap->start = "3600";
    emptyLap->end = "7200";
    laps->addLap(emptyLap);
    // The summary sets only start, end and distance.
    laps->summary = new GHGpxExtLap;
    laps->summary->start = "0";
    laps->summary->end = "7200";
    laps->summary->distance = "85000";
    ride.laps = laps;

    // The plan's workout has id 7, the same id as workoutLog above.
    auto* plan = new GHTrncrs;
    auto* workout = new GHTrnWorkout;
    workout->id = "7";
    workout->name = "Tempo";
    auto* warmUp = new GHTrnInterval;
    warmUp->id = "1";
    warmUp->name = "Warm up";
    workout->addInterval(warmUp);
    plan->workouts.append(workout);
    ride.workoutPlan = plan;
}

// The other branches: user from a profile file, short sys and acttype, an incomplete author and bounds, a route
// without points, and a plan without a workout log.
void fillRideProfile(GHGpx2& ride)
{
    // The author has only an email, and the bounds lack a maximum longitude, so both blocks are
    // incomplete.
    auto* meta = new GHGpxMetadata;
    meta->authorEmail = "bea@example.org";
    meta->boundsMinLat = "47.1";
    meta->boundsMinLon = "8.2";
    meta->boundsMaxLat = "47.3";
    // QFINDTESTDATA looks up profile.xml among the test data, so the user block in the golden file
    // comes from that file.
    meta->userProfilePath = QFINDTESTDATA("profile.xml");
    meta->user.name = "not written: the file stands for the user";
    meta->sys = "GH2";
    meta->appName = "Ride";
    meta->acttype = "4";
    meta->rtetype = "9";
    meta->poollen = "25";
    ride.metadata = meta;
    // A route with a name and number but no points.
    auto* route = new GHGpxRoute;
    route->name = "Empty";
    route->number = "5";
    ride.route = route;
    auto* plan = new GHTrncrs;
    // The plan holds one workout with no fields set, and the ride gets no workout log.
    plan->workouts.append(new GHTrnWorkout);
    ride.workoutPlan = plan;
}

// Fills a first-generation ride: metadata, one track segment with a break type and one point, and
// a training log with one sample that sets every sensor field.
void fillFirstGeneration(GHGpx1& ride)
{
    auto* meta = new GHGpxMetadata;
    meta->name = "Old ride";
    meta->sharetype = "1";
    meta->acttype = "2";
    meta->rtetype = "3";
    meta->trvtime = "60";
    meta->trvdist = "500";
    ride.metadata = meta;
    auto* track = new GHGpxTrack;
    auto* segment = new GHGpxTrackSegment;
    segment->breaktype = "1";
    GHGpxTrackPoint* point = trackPoint("46.5", "7.5");
    point->ele = "900";
    segment->addTrackPoint(point);
    track->addTrackSegment(segment);
    ride.track = track;
    auto* training = new GHGpxExtTraining;
    GHGpxExtLogPoint* sample = logPoint("2010-03-01T10:00:00Z");
    sample->hrm = "130";
    sample->cad = "70";
    sample->spd = "20";
    sample->tmp = "5";
    sample->pwr = "300";
    sample->brm = "2";
    sample->pdm = "5";
    sample->cps = "6";
    training->addLogPoint(sample);
    ride.training = training;
}

// Both generations come back as GHGpx1 pointers, since GHGpx2 converts to it; Document::Empty
// matches neither branch and gives a bare GHGpx2.
std::unique_ptr<GHGpx1> build(Document document)
{
    if (document == Document::FirstGeneration) {
        auto ride = std::make_unique<GHGpx1>();
        fillFirstGeneration(*ride);
        return ride;
    }
    auto ride = std::make_unique<GHGpx2>();
    if (document == Document::RideFull)
        fillRideFull(*ride);
    else if (document == Document::RideProfile)
        fillRideProfile(*ride);
    return ride;
}

using GHTestXml::lint;

} // namespace

// Lets QTest data columns hold Document values, as goldenFiles_data does.
Q_DECLARE_METATYPE(Document)

class TestGHGpxWriter : public QObject
{
    Q_OBJECT

private:
    // Holds every file the tests write; initTestCase fails the run if it could not be created.
    QTemporaryDir m_scratch;
    // Shared by nextPath and fixture, so names never repeat across both kinds: the first call
    // gives ride1.gpx, and a fixture right after it gives side2.xml.
    int m_files = 0;

    // Each call raises the counter before formatting, so the first name is ride1.gpx.
    QString nextPath() { return m_scratch.filePath(QStringLiteral("ride%1.gpx").arg(++m_files)); }

    QString fixture(const QByteArray& content)
    {
        // Passes a fresh side file name and the content to GHTestFiles::fixture and returns what
        // it returns.
        return GHTestFiles::fixture(m_scratch.filePath(QStringLiteral("side%1.xml").arg(++m_files)), content);
    }

    // Writes the document; the file's bytes, or empty when writing failed.
    QByteArray written(GHGpx1& document)
    {
        const QString path = nextPath();
        // A version the file must not carry.
        if (!GHGpxWriter(QStringLiteral("1.0.0.0"), &document).writeFile(path))
            return QByteArray();
        // A failed write returns an empty array, so callers that check for emptiness tell a failed
        // write from a written file.
        return GHTestFiles::readAll(path);
    }

    // QSKIPs when xmllint is missing, so call it last.
    void verifyWellFormed(const QByteArray& content)
    {
        if (!GHTestXml::available())
            QSKIP("xmllint is not installed");
        const QString path = fixture(content);
        // An empty string from lint is taken as well-formed; any message makes the comparison fail
        // and shows it.
        QCOMPARE(lint(path), QString());
    }

private slots:
    void initTestCase() { QVERIFY(m_scratch.isValid()); }

    // Each row pairs a Document with the golden file its writing must reproduce byte for byte.
    void goldenFiles_data()
    {
        QTest::addColumn<Document>("document");
        QTest::addColumn<QString>("golden");
        QTest::newRow("empty second generation") << Document::Empty << "empty.gpx";
        QTest::newRow("every part, user from fields") << Document::RideFull << "ride-full.gpx";
        QTest::newRow("user from file, plan without log") << Document::RideProfile << "ride-profile.gpx";
        QTest::newRow("first generation") << Document::FirstGeneration << "first-generation.gpx";
    }

    void goldenFiles()
    {
        QFETCH(Document, document);
        QFETCH(QString, golden);
        const QByteArray expected = GHTestFiles::readAll(QFINDTESTDATA(golden));
        // An empty golden file would let a failed write, which also yields an empty array, pass
        // the comparison.
        QVERIFY(!expected.isEmpty());
        const std::unique_ptr<GHGpx1> ride = build(document);
        const QByteArray content = written(*ride);
        QCOMPARE(content, expected);
        // Last, because it may skip, and a skip would stop any check after it.
        verifyWellFormed(content);
    }

    // A profile file that cannot be copied whole gives the user from the fields, and nothing of the file.
    void unusableProfileFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        // A null array marks the missing file: unusableProfileFile tests isNull and points at a
        // path never created, while the next row's array is empty but not null and becomes a real
        // empty file.
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("empty") << QByteArray("");
        // Ends inside an open element, so the file is not well-formed.
        QTest::newRow("cut inside an element") << QByteArray("<user><name>Bea</name><bike>Gravel<name>Cr");
        QTest::newRow("no element") << QByteArray("<?xml version=\"1.0\"?>\n<!-- nothing -->\n");
        QTest::newRow("text after the root") << QByteArray("<user><name>Bea</name></user>trailing");
        QTest::newRow("entity of an external DTD")
            << QByteArray("<!DOCTYPE user SYSTEM \"user.dtd\"><user><name>&nick;</name></user>");
        QTest::newRow("undeclared prefix") << QByteArray("<user><dev:name>Bea</dev:name></user>");
        // Well-formed, but its indented copy would grow with the square of the depth.
        QTest::newRow("nested too deep") << "<user>" + QByteArray("<a>").repeated(40) + QByteArray("</a>").repeated(40)
                                                + "</user>";
    }

    void unusableProfileFile()
    {
        QFETCH(QByteArray, content);
        // The expected bytes come from the same full ride without a profile path, so any byte
        // taken from the unusable file shows up as a mismatch.
        GHGpx2 fromFields;
        fillRideFull(fromFields);
        const QByteArray expected = written(fromFields);
        QVERIFY(!expected.isEmpty());

        GHGpx2 ride;
        fillRideFull(ride);
        ride.metadata->userProfilePath =
            content.isNull() ? m_scratch.filePath(QStringLiteral("absent.xml")) : fixture(content);
        const QByteArray actual = written(ride);
        QCOMPARE(actual, expected);
        // Last, since it may skip.
        verifyWellFormed(actual);
    }

    // Characters XML cannot hold are dropped from texts and attributes; a text of nothing else counts as unset.
    void invalidCharactersStripped()
    {
        GHGpx2 ride;
        ride.metadata = new GHGpxMetadata;
        // Both characters are outside XML 1.0, so the whole name is dropped and counts as unset,
        // as the check for a metadata name below shows.
        ride.metadata->name = QStringLiteral("\x0b\x01");
        ride.metadata->sys = QStringLiteral("GH2\x1b");
        // A lone high surrogate is not a valid XML character; only it is dropped and the rest of
        // the name stays.
        ride.metadata->user.name = QString(QChar(0xD800)) + QStringLiteral("Ana");
        auto* waypoint = new GHGpxWayPoint;
        // The trailing control character goes, so the attribute reads 47.1.
        waypoint->lat = QStringLiteral("47.1\x02");
        waypoint->lon = QStringLiteral("8.2");
        // Both the control character and U+FFFF are dropped, leaving the four letters of the
        // expected name.
        waypoint->name = QStringLiteral("Caf\x01") + QChar(0xFFFF) + QStringLiteral("e");
        // Made only of an invalid character, so the type is unset; the expected waypoint holds
        // nothing but its name.
        waypoint->type = QStringLiteral("\x03");
        waypoint->isCal = QStringLiteral("1");
        ride.waypoints << waypoint;

        const QByteArray content = written(ride);
        QVERIFY(!content.isEmpty());
        QVERIFY(content.contains("<wpt lat=\"47.1\" lon=\"8.2\">\n    <name>Cafe</name>\n  </wpt>"));
        QVERIFY(content.contains("<user>\n        <name>Ana</name>"));
        QVERIFY(content.contains("<sys>GH2</sys>"));
        QVERIFY(!content.contains("<metadata>\n    <name>"));
        verifyWellFormed(content);
    }

    // A text as typed reads back as it was written, in both generations and in the points written directly: carriage
    // returns survive the parser's line-end handling, and pairs like x='1' in character data are no attributes to
    // the input's limit.
    void textsReadBack_data()
    {
        // The rows come from GHTestXml, one text per row.
        GHTestXml::addReadBackTextRows();
    }

    void textsReadBack()
    {
        QFETCH(QString, text);
        // The same text goes through a first-generation and a second-generation document, each
        // read back by a reader of the same generation.
        for (const bool second : {false, true}) {
            std::unique_ptr<GHGpx1> ride(second ? new GHGpx2 : new GHGpx1);
            ride->metadata = new GHGpxMetadata;
            ride->metadata->desc = text;
            ride->route = new GHGpxRoute;
            ride->route->desc = text;
            auto* waypoint = new GHGpxWayPoint;
            waypoint->lat = QStringLiteral("1");
            waypoint->lon = QStringLiteral("2");
            waypoint->name = text;
            waypoint->type = text;
            ride->waypoints << waypoint;
            ride->track = new GHGpxTrack;
            // One empty segment, then two points added through the track: the first takes the
            // writer's normal path and the second the direct one, so both paths are read back.
            ride->track->addTrackSegment(new GHGpxTrackSegment);
            for (int i = 0; i < 2; ++i) {
                GHGpxTrackPoint* point = trackPoint(QStringLiteral("1"), QStringLiteral("2"));
                point->cmt = text;
                ride->track->addTrackPoint(point);
            }
            const QString path = nextPath();
            QVERIFY(GHGpxWriter(QStringLiteral("1.0"), ride.get()).writeFile(path));
            // Only checked when xmllint exists; it does not skip, so the read-back checks still
            // run without it.
            if (GHTestXml::available())
                QCOMPARE(lint(path), QString());

            std::unique_ptr<GHGpx1> back(second ? new GHGpx2 : new GHGpx1);
            QVERIFY(GHGpxReader(back.get()).readFile(path));
            // Guards the at(0) calls and dereferences that follow.
            QVERIFY(back->metadata && back->route && back->track && back->waypoints.size() == 1);
            QCOMPARE(back->metadata->desc, text);
            QCOMPARE(back->route->desc, text);
            QCOMPARE(back->waypoints.at(0)->name, text);
            QCOMPARE(back->waypoints.at(0)->type, text);
            QCOMPARE(back->track->segments.size(), 1);
            QCOMPARE(back->track->segments.at(0)->points.size(), 2);
            for (const GHGpxTrackPoint* point : qAsConst(back->track->segments.at(0)->points))
                QCOMPARE(point->cmt, text);
        }
    }

    // The points after a segment's first go to the device directly: the bytes must be those Qt's writer makes, which
    // it makes for a writer without a device.
    void trackPointsAsTheWriterWrites()
    {
        // One empty segment; every point below is added through the track, so all but the first
        // are written directly.
        GHGpx2 ride;
        ride.track = new GHGpxTrack;
        ride.track->addTrackSegment(new GHGpxTrackSegment);
        // Six texts: markup characters, whitespace with tab, newline and carriage return, text
        // outside the basic plane, valid text mixed with invalid characters, a single invalid
        // character, and an empty string.
        const QStringList texts = {QStringLiteral("a<b>&c\"d'e"), QStringLiteral(" tab\there\nline\rcr "),
                                   QStringLiteral("Zürich ") + QString::fromUcs4(U"\U0001F6B2"),
                                   QStringLiteral("\x01") + QChar(0xD800) + QChar(0xFFFE) + QStringLiteral("x"),
                                   QStringLiteral("\x02"), QString()};
        // Eighteen points; indices wrap modulo six, so fields get shifted texts. For i = 7, lat
        // and lon get texts 1 and 2, ele 3, cmt 4, time 5, type 0 and magvar 1; the first six
        // points set only lat and lon.
        for (int i = 0; i < 3 * texts.size(); ++i) {
            GHGpxTrackPoint* point = trackPoint(texts.at(i % texts.size()), texts.at((i + 1) % texts.size()));
            if (i >= texts.size()) {
                point->ele = texts.at((i + 2) % texts.size());
                point->cmt = texts.at((i + 3) % texts.size());
                point->time = texts.at((i + 4) % texts.size());
                point->type = texts.at((i + 5) % texts.size());
                point->magvar = texts.at(i % texts.size());
            }
            ride.track->addTrackPoint(point);
        }
        // One lambda for both writers, so the device is the only difference between the two
        // outputs.
        const auto write = [&ride](QXmlStreamWriter& writer) {
            writer.setAutoFormatting(true);
            writer.setAutoFormattingIndent(2);
            writer.writeStartDocument();
            writer.writeStartElement(QStringLiteral("gpx"));
            ride.writeTrk(writer);
            writer.writeEndDocument();
        };
        QBuffer buffer;
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QXmlStreamWriter direct(&buffer);
        // The buffer is decoded with fromUtf8 below, so its bytes must be written as UTF-8.
        direct.setCodec("UTF-8");
        write(direct);
        QString text;
        // Writing into a QString gives a writer without a device, the output the direct path must
        // match.
        QXmlStreamWriter throughQt(&text);
        write(throughQt);
        QVERIFY(!direct.hasError() && !throughQt.hasError());
        // The declarations differ: only one of them names an encoding.
        const QString bytes = QString::fromUtf8(buffer.data());
        // Compared from the root element on, since the declarations before it differ.
        QCOMPARE(bytes.mid(bytes.indexOf("<gpx>")), text.mid(text.indexOf("<gpx>")));
        // Eighteen points, three times the six texts; none may be lost between the two paths.
        QVERIFY(buffer.data().count("<trkpt ") == 3 * texts.size());
        verifyWellFormed(buffer.data());
    }

    void unwritableTarget()
    {
        // Writing into a folder that does not exist must fail.
        GHGpx2 ride;
        const QString missingFolder = m_scratch.filePath(QStringLiteral("missing/ride.gpx"));
        QVERIFY(!GHGpxWriter(QStringLiteral("1.0"), &ride).writeFile(missingFolder));
        const QString path = nextPath();
        // A null document must fail before any file is created at the path.
        QVERIFY(!GHGpxWriter(QStringLiteral("1.0"), nullptr).writeFile(path));
        QVERIFY(!QFile::exists(path));
    }

    // A file written for packing, not flushed: the same bytes; an existing file's permissions kept; a link at the
    // hidden name it is written under goes, and what it points to stays.
    void scratchWrite()
    {
        GHGpx2 ride;
        fillRideFull(ride);
        // Written with flushing, as the reference for the unflushed write.
        const QString durable = nextPath();
        QVERIFY(GHGpxWriter(QStringLiteral("1.0"), &ride).writeFile(durable));
        const QString folder = m_scratch.filePath(QStringLiteral("scratch"));
        const QString path = folder + QStringLiteral("/ride.gpx");
        const QString outside = m_scratch.filePath(QStringLiteral("outside.txt"));
        QVERIFY(QDir().mkpath(folder));
        QFile old(path);
        // The target already exists with other content, so the write has to replace it.
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        old.close();
        // Restricted permissions that the replaced file must keep.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        QFile target(outside);
        QVERIFY(target.open(QIODevice::WriteOnly) && target.write("outside") == 7);
        target.close();
        // A symbolic link at the hidden name the writer uses, pointing at a file outside the
        // folder.
        QVERIFY(QFile::link(outside, folder + QStringLiteral("/.ride.gpx.part")));

        // The false second argument writes without flushing, for packing.
        QVERIFY(GHGpxWriter(QStringLiteral("1.0"), &ride).writeFile(path, false));
        QCOMPARE(GHTestFiles::readAll(path), GHTestFiles::readAll(durable));
        const QFile::Permissions unixBits(0x7077);
        // Only the flags kept by the mask are compared.
        QCOMPARE(QFileInfo(path).permissions() & unixBits, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        // The linked file is unchanged, so the writer did not write through the link.
        QCOMPARE(GHTestFiles::readAll(outside), QByteArray("outside"));
        // Only ride.gpx is left in the folder: neither the link nor any temporary file remains.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"ride.gpx"});
    }

    // A full disk fails the write and leaves the earlier file as it was, with no temporary file beside it.
    void fullDisk_data()
    {
        QTest::addColumn<bool>("durable");
        QTest::newRow("flushed") << true;
        QTest::newRow("for packing") << false;
    }

    void fullDisk()
    {
        QFETCH(bool, durable);
        // Skips unless JXRealMount says a mount can be made, as the message says it needs root.
        if (!JXRealMount::isPossible())
            QSKIP("mounting a tmpfs needs root");
        const QString mountPoint = m_scratch.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(mountPoint));
        JXRealMount mount;
        // A 64k tmpfs, small enough for the large ride below to fill it.
        QVERIFY(mount.mountTmpfs(mountPoint, QStringLiteral("64k")));

        const QString path = mountPoint + QStringLiteral("/ride.gpx");
        GHGpx2 small;
        fillRideFull(small);
        // The full ride fits and becomes the file that must survive the failed write.
        QVERIFY(GHGpxWriter(QStringLiteral("1.0"), &small).writeFile(path));
        const QByteArray before = GHTestFiles::readAll(path);
        QVERIFY(!before.isEmpty());

        GHGpx2 large;
        large.track = new GHGpxTrack;
        large.track->addTrackSegment(new GHGpxTrackSegment);
        // Each of the 5000 points holds 37 characters of coordinates and time alone, about 185000
        // bytes, far above the 64k mount.
        for (int i = 0; i < 5000; ++i) {
            GHGpxTrackPoint* point = trackPoint(QStringLiteral("47.123456"), QStringLiteral("8.123456"));
            point->time = QStringLiteral("2026-05-01T06:00:00Z");
            large.track->addTrackPoint(point);
        }
        // Must fail whether flushed or not.
        QVERIFY(!GHGpxWriter(QStringLiteral("1.0"), &large).writeFile(path, durable));
        // The earlier file keeps its bytes, and no other file is left beside it.
        QCOMPARE(GHTestFiles::readAll(path), before);
        QCOMPARE(QDir(mountPoint).entryList(QDir::Files | QDir::Hidden), QStringList{"ride.gpx"});
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestGHGpxWriter)
#include "tst_ghgpxwriter.moc"
