/*
 * Tests for the GPX document classes GHGpx1 and GHGpx2. Start calls create a part, and handlers
 * fill records in that part from key-to-text maps. The tests check several things: that the
 * destructor frees everything the handlers or outside code put in, that points go to the newest
 * segment, and which map key fills which field. They also check that starting a part again empties
 * it, that handlers called before their part is started keep nothing, and that the file version
 * decides which extension fields are read and where log points go. GHGpx2 is used through a GHGpx1
 * reference and through GHGpx1-qualified calls, so it derives from GHGpx1.
 */
#include <QtTest>

#include <functional>

#include "gpx/ghgpx1.h"
#include "gpx/ghgpx2.h"
#include "gpx/ghgpxextlaps.h"
#include "gpx/ghgpxextlogpoint.h"
#include "gpx/ghgpxextsensorlog.h"
#include "gpx/ghgpxexttraining.h"
#include "gpx/ghgpxextworkoutlog.h"
#include "gpx/ghgpxmetadata.h"
#include "gpx/ghgpxroute.h"
#include "gpx/ghgpxtrack.h"
#include "gpx/ghgpxwaypoint.h"
#include "training/ghtrncrs.h"
#include "training/ghtrninterval.h"
#include "training/ghtrnmetadata.h"
#include "training/ghtrnworkout.h"

// Leaks and double frees show in the sanitizer build (ASAN_OPTIONS=detect_leaks=1); the checks here cover what the
// document holds afterwards.

namespace {

using Values = QMap<QString, QString>;

// A map in which every key holds its own name, so a field shows which key filled it.
Values echo(const QStringList& keys)
{
    Values values;
    // QMap::insert replaces on a repeated key, so a duplicate in keys still gives one entry.
    for (const QString& key : keys)
        values.insert(key, key);
    return values;
}

} // namespace

// QtTest runs the private slots in declaration order, and every slot builds its own documents, so
// no state passes from one to the next.
class TestGHGpxDocument : public QObject
{
    Q_OBJECT

private slots:
    void destroyEverything();
    void currentSegment();
    void handlerKeys();
    void startReplacesPart();
    void handlersBeforeTheirStart();
    // QtTest convention: this slot fills the rows, and versionDecidesExtensions runs once per row.
    void versionDecidesExtensions_data();
    void versionDecidesExtensions();
};

// A document holding every kind of record, part through the handlers and part hung in by device code, is freed
// whole by its destructor.
void TestGHGpxDocument::destroyEverything()
{
    // Allocated with new so that the delete at the end is the one call that must free the whole
    // tree.
    auto* doc = new GHGpx2;
    // At version 2, onMetadataExtensions reads "sys" and onLogPoint feeds the sensor log (see the
    // "v2 version 2" row), so both of those parts get content here.
    doc->setVersion(2);
    // Only a few keys: enough for each handler to create a record, with every field not named here
    // left empty.
    Values values = echo({"name", "sys", "rtept_lat", "trkpt_lat", "wpt_lat", "logpt_time", "lap_order", "start"});
    doc->startMetadata();
    doc->onMetadata(values);
    doc->onMetadataExtensions(values);
    doc->metadata->user.bike.name = "bike";
    doc->metadata->user.zones.append(GHGpxMetaZone{"4", {100, 120}, {119, 140}});
    // A second equal zone, so the list holds two entries when the document is freed.
    doc->metadata->user.zones.append(doc->metadata->user.zones.first());
    doc->startRoute();
    doc->onRoute(values);
    doc->onRoutePoint(values);
    doc->onRoutePoint(values);
    doc->startTrack();
    // Two rounds, so the second segment's points can only land there if the newest segment is the
    // current one; the check at 804 expects two.
    for (int s = 0; s < 2; ++s) {
        doc->startTrackSegment();
        doc->onTrackSegment(values);
        doc->onTrackPoint(values);
        doc->onTrackPoint(values);
    }
    doc->onWayPoint(values);
    doc->onWayPoint(values);
    doc->startSensorLog();
    for (int s = 0; s < 2; ++s) {
        doc->startLogSegment();
        doc->onLogPoint(values);
        doc->onLogPoint(values);
    }
    doc->startWorkoutLog();
    doc->onWorkoutLog(values);
    doc->onInterval(values);
    doc->onInterval(values);
    doc->startLaps();
    doc->onLap(values);
    doc->onLap(values);
    doc->onSummary(values);

    // What only device code puts in: a training log in a second-generation document and a workout plan.
    doc->training = new GHGpxExtTraining;
    doc->training->addLogPoint(new GHGpxExtLogPoint);
    doc->training->addLogPoint(new GHGpxExtLogPoint);
    doc->workoutPlan = new GHTrncrs;
    doc->workoutPlan->metadata = new GHTrnMetadata;
    auto* workout = new GHTrnWorkout;
    workout->addInterval(new GHTrnInterval);
    doc->workoutPlan->workouts.append(workout);

    // The counts are checked before the delete, so the tree that gets freed is known to hold two
    // of every record.
    QCOMPARE(doc->route->points.size(), 2);
    QCOMPARE(doc->track->segments.size(), 2);
    QCOMPARE(doc->track->segments.at(1)->points.size(), 2);
    QCOMPARE(doc->waypoints.size(), 2);
    QCOMPARE(doc->sensorLog->segments.size(), 2);
    QCOMPARE(doc->sensorLog->segments.at(1)->points.size(), 2);
    QCOMPARE(doc->workoutLog->intervals.size(), 2);
    QCOMPARE(doc->laps->laps.size(), 2);
    QVERIFY(doc->laps->summary);
    delete doc;

    // A first-generation document deleted through its own type frees its parts too.
    auto* first = new GHGpx1;
    first->startTrack();
    first->startTrackSegment();
    first->onTrackPoint(values);
    // A first-generation document sends log points to training rather than to a sensor log.
    first->startTraining();
    first->onLogPoint(values);
    first->onWayPoint(values);
    delete first;
}

// Points handed to a track or sensor log go to the newest segment, or are deleted when there is none.
void TestGHGpxDocument::currentSegment()
{
    // On the stack: its destructor must free the segments and points handed in as raw pointers.
    GHGpxTrack track;
    // No segment yet, so the point is deleted and no segment is made for it.
    track.addTrackPoint(new GHGpxTrackPoint);
    QVERIFY(track.segments.isEmpty());
    QVERIFY(!track.currentSegment);
    auto* first = new GHGpxTrackSegment;
    auto* second = new GHGpxTrackSegment;
    // Adding a segment makes it current; the next point goes to first, and the two after it go to
    // second.
    track.addTrackSegment(first);
    track.addTrackPoint(new GHGpxTrackPoint);
    track.addTrackSegment(second);
    track.addTrackPoint(new GHGpxTrackPoint);
    track.addTrackPoint(new GHGpxTrackPoint);
    // Compares pointer values, so both the identity of the segments and their order of adding are
    // checked.
    QCOMPARE(track.segments, (QVector<GHGpxTrackSegment*>{first, second}));
    QCOMPARE(track.currentSegment, second);
    QCOMPARE(first->points.size(), 1);
    QCOMPARE(second->points.size(), 2);

    GHGpxExtSensorLog log;
    log.addLogPoint(new GHGpxExtLogPoint);
    QVERIFY(log.segments.isEmpty());
    auto* logFirst = new GHGpxExtLogSegment;
    auto* logSecond = new GHGpxExtLogSegment;
    log.addLogSegment(logFirst);
    log.addLogSegment(logSecond);
    // logSecond replaced logFirst as current before any point came, so logFirst stays empty.
    log.addLogPoint(new GHGpxExtLogPoint);
    QCOMPARE(log.currentSegment, logSecond);
    QCOMPARE(logFirst->points.size(), 0);
    QCOMPARE(logSecond->points.size(), 1);
}

// Every field comes from its own key; keys a handler does not read stay out, and a missing key gives an empty text.
void TestGHGpxDocument::handlerKeys()
{
    // Every key any handler reads, plus keys none reads.
    const QStringList all = {"name", "name_shtname", "desc", "author_name", "author_email", "author_link", "time",
                             "bounds_minlat", "bounds_minlon", "bounds_maxlat", "bounds_maxlon", "sys", "sys_version",
                             "sharetype", "sctry", "ectry", "splace", "eplace", "acttype", "rtetype", "trvtime",
                             "trvdist", "app_name", "app_version", "stime", "etime", "acttype_subtype", "poollen",
                             "cmt", "src", "number", "type", "rtept_lat", "rtept_lon", "itvSeg_start", "itvSeg_end",
                             "order", "breaktype", "trkpt_lat", "trkpt_lon", "ele", "magvar", "speed", "wpt_lat",
                             "wpt_lon", "sym", "type_isCal", "tel", "ctry", "place", "road", "hnum", "logpt_time",
                             "hrm", "cad", "spd", "tmp", "pwr", "brm", "pdm", "cps", "wrklog_id", "wrklog_type",
                             "wrklog_subtype", "lthr", "mhr", "ftp", "map", "interval_order", "interval_start",
                             "interval_end", "lap_order", "lap_start", "lap_end", "start", "end", "distance",
                             "calorie", "step", "altloss", "altgain", "speed_max", "speed_avg", "hrm_max", "hrm_avg",
                             "cad_max", "cad_avg", "pwr_max", "pwr_avg", "rtime", "gainaltlen", "lostaltlen",
                             "gainalttime", "lostalttime", "unknown", "gender"};
    // Keys "unknown" and "gender" are in the map; the checks below show they reach no field, and
    // the user profile stays empty.
    Values values = echo(all);

    GHGpx2 doc;
    doc.setVersion(2);
    doc.startMetadata();
    doc.onMetadata(values);
    doc.onMetadataExtensions(values);
    const GHGpxMetadata* m = doc.metadata;
    // userProfilePath is expected empty: no key fills it, even with every key present.
    QCOMPARE((QStringList{m->name, m->shortName, m->desc, m->authorName, m->authorEmail, m->authorLink, m->time,
                          m->boundsMinLat, m->boundsMinLon, m->boundsMaxLat, m->boundsMaxLon, m->userProfilePath}),
             (QStringList{"name", "name_shtname", "desc", "author_name", "author_email", "author_link", "time",
                          "bounds_minlat", "bounds_minlon", "bounds_maxlat", "bounds_maxlon", ""}));
    // For GHGpx2 at version 2, rtetype stays empty although its key is present, and the device
    // fields are never filled from a map.
    QCOMPARE((QStringList{m->sys, m->sysVersion, m->sharetype, m->sctry, m->ectry, m->splace, m->eplace, m->acttype,
                          m->rtetype, m->trvtime, m->trvdist, m->appName, m->appVersion, m->stime, m->etime,
                          m->acttypeSubtype, m->poollen, m->deviceWeight, m->deviceBikeId, m->deviceSpare}),
             (QStringList{"sys", "sys_version", "sharetype", "sctry", "ectry", "splace", "eplace", "acttype", "",
                          "trvtime", "trvdist", "app_name", "app_version", "stime", "etime", "acttype_subtype",
                          "poollen", "", "", ""}));
    QVERIFY(m->user.name.isEmpty() && m->user.gender.isEmpty() && m->user.mhr.isEmpty());

    doc.startRoute();
    doc.onRoute(values);
    doc.onRoutePoint(values);
    const GHGpxRoute* r = doc.route;
    QCOMPARE((QStringList{r->name, r->cmt, r->desc, r->src, r->number, r->type}),
             (QStringList{"name", "cmt", "desc", "src", "number", "type"}));
    // The route and its point read the same name, cmt, desc and type keys from the one map.
    const GHGpxRoutePoint* rp = r->points.at(0);
    QCOMPARE((QStringList{rp->lat, rp->lon, rp->name, rp->cmt, rp->desc, rp->type}),
             (QStringList{"rtept_lat", "rtept_lon", "name", "cmt", "desc", "type"}));

    doc.startTrack();
    doc.startTrackSegment();
    doc.onTrackSegment(values);
    doc.onTrackPoint(values);
    const GHGpxTrackSegment* s = doc.track->segments.at(0);
    // breaktype is in the map but the segment handler does not read it.
    QCOMPARE((QStringList{s->itvSegStart, s->itvSegEnd, s->order, s->acttype, s->acttypeSubtype, s->breaktype}),
             (QStringList{"itvSeg_start", "itvSeg_end", "order", "acttype", "acttype_subtype", ""}));
    const GHGpxTrackPoint* tp = s->points.at(0);
    // The point's time comes from the same "time" key that fills the metadata time.
    QCOMPARE((QStringList{tp->lat, tp->lon, tp->ele, tp->cmt, tp->time, tp->type, tp->magvar, tp->speed}),
             (QStringList{"trkpt_lat", "trkpt_lon", "ele", "cmt", "time", "type", "magvar", "speed"}));

    doc.onWayPoint(values);
    const GHGpxWayPoint* w = doc.waypoints.at(0);
    QCOMPARE((QStringList{w->lat, w->lon, w->ele, w->time, w->name, w->cmt, w->desc, w->sym, w->type, w->isCal,
                          w->tel, w->ctry, w->place, w->road, w->hnum}),
             (QStringList{"wpt_lat", "wpt_lon", "ele", "time", "name", "cmt", "desc", "sym", "type", "type_isCal",
                          "tel", "ctry", "place", "road", "hnum"}));

    doc.startSensorLog();
    doc.startLogSegment();
    doc.onLogPoint(values);
    const GHGpxExtLogPoint* lp = doc.sensorLog->segments.at(0)->points.at(0);
    // At version 2 a log point leaves pdm and cps empty; the first-generation point at 974 fills
    // them and leaves pwr empty instead.
    QCOMPARE((QStringList{lp->time, lp->hrm, lp->cad, lp->spd, lp->tmp, lp->pwr, lp->brm, lp->pdm, lp->cps}),
             (QStringList{"logpt_time", "hrm", "cad", "spd", "tmp", "pwr", "brm", "", ""}));
    QVERIFY(doc.sensorLog->segments.at(0)->breaktype.isEmpty());

    doc.startWorkoutLog();
    doc.onWorkoutLog(values);
    doc.onInterval(values);
    const GHGpxExtWorkoutLog* wl = doc.workoutLog;
    // ftp and map are in the map but stay empty.
    QCOMPARE((QStringList{wl->id, wl->type, wl->subtype, wl->lthr, wl->mhr, wl->ftp, wl->map}),
             (QStringList{"wrklog_id", "wrklog_type", "wrklog_subtype", "lthr", "mhr", "", ""}));
    const GHGpxExtWorkoutInterval* in = wl->intervals.at(0);
    QCOMPARE((QStringList{in->order, in->start, in->end}),
             (QStringList{"interval_order", "interval_start", "interval_end"}));

    doc.startLaps();
    doc.onLap(values);
    doc.onSummary(values);
    const QStringList body = {"distance", "calorie", "step", "altloss", "altgain", "speed_max", "speed_avg",
                              "hrm_max", "hrm_avg", "cad_max", "cad_avg", "pwr_max", "pwr_avg", "rtime",
                              "gainaltlen", "lostaltlen", "gainalttime", "lostalttime"};
    // Order, start and end come first, so each expected list is three texts plus the shared body.
    auto lapTexts = [](const GHGpxExtLap* l) {
        return QStringList{l->order, l->start, l->end, l->distance, l->calorie, l->step, l->altloss, l->altgain,
                           l->speedMax, l->speedAvg, l->hrmMax, l->hrmAvg, l->cadMax, l->cadAvg, l->pwrMax,
                           l->pwrAvg, l->rtime, l->gainaltlen, l->lostaltlen, l->gainalttime, l->lostalttime};
    };
    // A lap reads lap_order, lap_start and lap_end; the summary reads plain start and end and has
    // no order.
    QCOMPARE(lapTexts(doc.laps->laps.at(0)), QStringList({"lap_order", "lap_start", "lap_end"}) + body);
    QCOMPARE(lapTexts(doc.laps->summary), QStringList({"", "start", "end"}) + body);

    // A map without the keys empties what it fills; a second summary replaces the first.
    Values none;
    // The empty map gives a summary whose joined texts are empty. That summary replaces the
    // earlier one rather than joining the laps, so the count stays at one.
    doc.onSummary(none);
    QCOMPARE(lapTexts(doc.laps->summary).join(QString()), QString());
    QCOMPARE(doc.laps->laps.size(), 1);
    // onMetadata clears its own fields from the empty map, while the extension fields keep what
    // onMetadataExtensions set.
    doc.onMetadata(none);
    QVERIFY(doc.metadata->name.isEmpty() && doc.metadata->boundsMaxLon.isEmpty());
    QCOMPARE(doc.metadata->sys, QString("sys")); // onMetadata leaves the extension texts alone

    // The first generation reads rtetype and the training log's own fields.
    GHGpx1 first;
    first.startMetadata();
    first.onMetadataExtensions(values);
    // The same pointer now points at the first-generation document's metadata.
    m = first.metadata;
    // The first generation fills rtetype but not sys, stime or acttype_subtype, the opposite of
    // GHGpx2 at version 2.
    QCOMPARE((QStringList{m->sharetype, m->sctry, m->ectry, m->splace, m->eplace, m->acttype, m->rtetype,
                          m->trvtime, m->trvdist, m->sys, m->stime, m->acttypeSubtype}),
             (QStringList{"sharetype", "sctry", "ectry", "splace", "eplace", "acttype", "rtetype", "trvtime",
                          "trvdist", "", "", ""}));
    first.startTraining();
    first.onLogPoint(values);
    lp = first.training->points.at(0);
    QCOMPARE((QStringList{lp->time, lp->hrm, lp->cad, lp->spd, lp->tmp, lp->pwr, lp->brm, lp->pdm, lp->cps}),
             (QStringList{"logpt_time", "hrm", "cad", "spd", "tmp", "", "brm", "pdm", "cps"}));
}

// A second start of a part drops the first with everything in it (the sanitizer build sees the frees).
void TestGHGpxDocument::startReplacesPart()
{
    // Just enough keys that each part's fill leaves it visibly non-empty.
    Values values = echo({"name", "rtept_lat", "trkpt_lat", "logpt_time", "lap_order", "interval_order"});
    // Per part: how to start it, how to put something in it, and how to tell it is empty again.
    struct Part {
        const char* name;
        std::function<void(GHGpx2&)> start;
        std::function<void(GHGpx2&)> fill;
        std::function<bool(const GHGpx2&)> empty;
    };
    const QVector<Part> parts = {
        {"metadata", [](GHGpx2& d) { d.startMetadata(); }, [&](GHGpx2& d) { d.onMetadata(values); },
         [](const GHGpx2& d) { return d.metadata->name.isEmpty(); }},
        {"rte", [](GHGpx2& d) { d.startRoute(); }, [&](GHGpx2& d) { d.onRoutePoint(values); },
         [](const GHGpx2& d) { return d.route->points.isEmpty(); }},
        {"trk", [](GHGpx2& d) { d.startTrack(); },
         [&](GHGpx2& d) {
             d.startTrackSegment();
             d.onTrackPoint(values);
         },
         [](const GHGpx2& d) { return d.track->segments.isEmpty() && !d.track->currentSegment; }},
        {"training", [](GHGpx2& d) { d.startTraining(); }, [&](GHGpx2& d) { d.GHGpx1::onLogPoint(values); },
         [](const GHGpx2& d) { return d.training->points.isEmpty(); }},
        {"ssrlog", [](GHGpx2& d) { d.startSensorLog(); },
         [&](GHGpx2& d) {
             d.startLogSegment();
             d.onLogPoint(values);
         },
         [](const GHGpx2& d) { return d.sensorLog->segments.isEmpty() && !d.sensorLog->currentSegment; }},
        {"wrklog", [](GHGpx2& d) { d.startWorkoutLog(); }, [&](GHGpx2& d) { d.onInterval(values); },
         [](const GHGpx2& d) { return d.workoutLog->intervals.isEmpty(); }},
        {"laps", [](GHGpx2& d) { d.startLaps(); },
         [&](GHGpx2& d) {
             d.onLap(values);
             d.onSummary(values);
         },
         [](const GHGpx2& d) { return d.laps->laps.isEmpty() && !d.laps->summary; }},
    };
    // A fresh document for each part. It is filled, checked non-empty, started again and checked
    // empty, so a second start must replace the part rather than keep adding to it.
    for (const Part& part : parts) {
        GHGpx2 doc;
        doc.setVersion(2);
        part.start(doc);
        part.fill(doc);
        // part.name becomes the failure message, so a failing row names its part.
        QVERIFY2(!part.empty(doc), part.name);
        part.start(doc);
        QVERIFY2(part.empty(doc), part.name);
    }
}

// Handlers reached before their part was started change nothing and keep nothing (nothing leaks either).
void TestGHGpxDocument::handlersBeforeTheirStart()
{
    Values values = echo({"name", "rtept_lat", "trkpt_lat", "logpt_time", "lap_order", "interval_order",
                          "itvSeg_start", "sharetype", "sys", "wrklog_id", "start"});
    // 0 is an unset version; none of the three may let a handler act on a part that was not
    // started.
    for (int version : {0, 1, 2}) {
        GHGpx2 doc;
        doc.setVersion(version);
        doc.onMetadata(values);
        doc.onMetadataExtensions(values);
        doc.onRoute(values);
        doc.onRoutePoint(values);
        // No track exists yet, so this segment has nowhere to go and must be dropped.
        doc.startTrackSegment();
        doc.onTrackSegment(values);
        doc.onTrackPoint(values);
        doc.startLogSegment();
        doc.onLogPoint(values);
        doc.onWorkoutLog(values);
        doc.onInterval(values);
        doc.onLap(values);
        doc.onSummary(values);
        // workoutPlan is checked too, although no handler here touches it.
        QVERIFY(!doc.metadata && !doc.route && !doc.track && !doc.training);
        QVERIFY(!doc.sensorLog && !doc.laps && !doc.workoutLog && !doc.workoutPlan);
        QVERIFY(doc.waypoints.isEmpty());

        // A started track or sensor log without a segment drops its points.
        doc.startTrack();
        // The track exists, but with no segment the segment handler has nothing to fill.
        doc.onTrackSegment(values);
        doc.onTrackPoint(values);
        QVERIFY(doc.track->segments.isEmpty());
        doc.startSensorLog();
        doc.onLogPoint(values);
        QVERIFY(doc.sensorLog->segments.isEmpty());
    }

    // The same check for a first-generation document, through its own handlers.
    GHGpx1 first;
    first.setVersion(1);
    first.onMetadata(values);
    first.onMetadataExtensions(values);
    first.onRoutePoint(values);
    first.startTrackSegment();
    first.onTrackPoint(values);
    first.onLogPoint(values);
    QVERIFY(!first.metadata && !first.route && !first.track && !first.training);
}

void TestGHGpxDocument::versionDecidesExtensions_data()
{
    QTest::addColumn<bool>("second"); // GHGpx2, else GHGpx1
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("rtetype");
    QTest::addColumn<QString>("sys");
    QTest::addColumn<QString>("sharetype");
    QTest::addColumn<int>("trainingPoints");
    QTest::addColumn<int>("sensorPoints");

    // Version 0: GHGpx2 takes no extension fields, and the point goes to neither log.
    QTest::newRow("v2 unset") << true << 0 << "" << "" << "" << 0 << 0;
    // Version 1: GHGpx2 acts as the first generation, reading rtetype and sharetype and putting
    // the point in training.
    QTest::newRow("v2 version 1") << true << 1 << "4" << "" << "2" << 1 << 0;
    // Version 2: sys and sharetype are read, rtetype is not, and the point goes to the sensor log.
    QTest::newRow("v2 version 2") << true << 2 << "" << "GH2" << "2" << 0 << 1;
    // An unknown version 3 takes nothing and drops the point.
    QTest::newRow("v2 version 3") << true << 3 << "" << "" << "" << 0 << 0;
    // GHGpx1 gives the same result whether the version is unset or 2.
    QTest::newRow("v1 unset") << false << 0 << "4" << "" << "2" << 1 << 0;
    QTest::newRow("v1 version 2") << false << 2 << "4" << "" << "2" << 1 << 0;
}

// How metadata extensions and log points are taken depends on the document and the file's version.
void TestGHGpxDocument::versionDecidesExtensions()
{
    QFETCH(bool, second);
    QFETCH(int, version);
    QFETCH(QString, rtetype);
    QFETCH(QString, sys);
    QFETCH(QString, sharetype);
    QFETCH(int, trainingPoints);
    QFETCH(int, sensorPoints);

    // One of these two pointers stays null. The other is freed when the test leaves, including
    // when a failed QCOMPARE returns early.
    QScopedPointer<GHGpx2> doc2(second ? new GHGpx2 : nullptr);
    QScopedPointer<GHGpx1> doc1(second ? nullptr : new GHGpx1);
    // Both document kinds get the same sequence of calls through this reference, so only the data
    // row says what to expect.
    GHGpx1& doc = second ? *doc2 : *doc1;
    doc.setVersion(version);
    // setVersion keeps the value as given, even the unknown 3.
    QCOMPARE(doc.version, version);

    Values extensions{{"rtetype", "4"}, {"sys", "GH2"}, {"sharetype", "2"}};
    Values point{{"logpt_time", "10"}, {"hrm", "120"}};
    doc.startMetadata();
    doc.onMetadataExtensions(extensions);
    doc.startTraining();
    doc.startSensorLog();
    doc.startLogSegment();
    // The one point goes to training or to the sensor log's first segment, depending on the row.
    doc.onLogPoint(point);

    QCOMPARE(doc.metadata->rtetype, rtetype);
    QCOMPARE(doc.metadata->sys, sys);
    QCOMPARE(doc.metadata->sharetype, sharetype);
    QCOMPARE(doc.training->points.size(), trainingPoints);
    // Only GHGpx2 has a sensor log to inspect.
    if (second)
        QCOMPARE(doc2->sensorLog->segments.at(0)->points.size(), sensorPoints);
    // When the point reached training, its hrm must come from the map.
    if (trainingPoints)
        QCOMPARE(doc.training->points.at(0)->hrm, QString("120"));
}

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestGHGpxDocument)
#include "tst_ghgpxdocument.moc"
