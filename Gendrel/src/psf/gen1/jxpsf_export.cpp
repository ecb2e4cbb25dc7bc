// Exporting a first-generation root into upload files: GPX per recorded track and per POI, a training course per
// workout. Files land in the current directory.

#include "psf/gen1/jxpsf.h"

#include <QDateTime>
#include <QFileInfo>

#include <cmath>
#include <functional>
#include <memory>

#include "device/jxclient.h"
#include "gpx/ghgpx2.h"
#include "gpx/ghgpxextlaps.h"
#include "gpx/ghgpxextlogpoint.h"
#include "gpx/ghgpxextsensorlog.h"
#include "gpx/ghgpxextworkoutlog.h"
#include "gpx/ghgpxmetadata.h"
#include "gpx/ghgpxroute.h"
#include "gpx/ghgpxtrack.h"
#include "gpx/ghgpxwaypoint.h"
#include "gpx/ghgpxwriter.h"
#include "jxdaemon.h"
#include "jxenv.h"
#include "jxlog.h"
#include "location/ghlatlng.h"
#include "training/ghtrncrs.h"
#include "training/ghtrnduration.h"
#include "training/ghtrninterval.h"
#include "training/ghtrnmetadata.h"
#include "training/ghtrntarget.h"
#include "training/ghtrnworkout.h"
#include "training/ghtrnwriter.h"

namespace {

// Value that marks an absent lap offset or interval value.
const unsigned int kNone = 0xFFFFFFFFu;
const char* const kAuthor = "Vexmor";
const char* const kGpxVersion = "2.0";
const char* const kCourseVersion = "1.0";
// Attempts 0..99, so up to 100 GPX files can share one stem.
const int kLastGpxAttempt = 99;
// Course files get attempts 0..999.
const int kLastCourseAttempt = 999;
// Activity type whose cadence bytes count 1/64 revolutions a second.
const int kCyclingActivity = 1;

// What the export says about the connected device; empty texts when there is none.
struct DeviceTexts
{
    // Device name, used for the metadata description and system fields.
    QString name;
    // Text from getTotal; it goes into the system version string.
    QString total;
    // Main active type as decimal text, used as a POI's activity type.
    QString activeType;
};

// Gathered once per export pass from the daemon's client. With no client, every field stays empty.
DeviceTexts deviceTexts()
{
    DeviceTexts texts;
    JXClient* client = JXDaemon::getInstance()->getClient();
    if (!client) {
        JX_DEBUG << "no device client: the exported device texts stay empty";
        return texts;
    }
    static_cast<void>(client->getName(texts.name));   // an unknown model or version stays empty in the export
    static_cast<void>(client->getTotal(texts.total)); // an unknown model or version stays empty in the export
    texts.activeType = QString::number(client->getMainActiveType());
    return texts;
}

QString sysVersion(const DeviceTexts& device)
{
    // The text "1.0.0.", then the device's total text, then " JX", then the application's version.
    return QLatin1String("1.0.0.") + device.total + QLatin1String(" JX") + JXEnv::getInstance()->getVersion();
}

// A stored name as text up to its first zero byte; a bitmap name has no text.
QString nameText(const QByteArray& name, bool bitmap)
{
    if (bitmap)
        return QString();
    const int end = name.indexOf('\0');
    return QString::fromLatin1(end < 0 ? name : name.left(end));
}

// File-name stem of a name: printable ASCII only, without the characters that separate paths or drives.
QString stemOf(const QString& name)
{
    QString stem;
    stem.reserve(name.size());
    for (const QChar c : name) {
        const ushort code = c.unicode();
        if (code > 0x20 && code < 0x7F && c != QLatin1Char('/') && c != QLatin1Char('\\') && c != QLatin1Char(':'))
            stem.append(c);
    }
    return stem;
}

// The first stem + attempt + suffix that names no file; empty when every attempt names one, since writing over it
// would lose an earlier record's file.
QString freeName(const std::function<QString()>& stem, int lastAttempt, const char* suffix)
{
    // stem is called on every attempt, so a stem taken from the clock can move on between
    // attempts. With "Ride0.gpx" present and "Ride1.gpx" absent, the result is "Ride1.gpx".
    for (int attempt = 0; attempt <= lastAttempt; ++attempt) {
        const QString name = stem() + QString::number(attempt) + QLatin1String(suffix);
        // The name is relative, so it is checked against the current directory.
        if (!QFileInfo::exists(name))
            return name;
    }
    JX_WARNING << "no free file name for" << stem() + QLatin1Char('*') + QLatin1String(suffix)
               << "; the record stays out of the package and marked not uploaded";
    // Callers skip the record when the name is empty, so it is not marked uploaded.
    return QString();
}

QString fixed2(double value)
{
    // Fixed notation with two decimals: 63.5 gives "63.50".
    return QString::number(value, 'f', 2);
}

QString cadenceText(unsigned char cadence, int activityType)
{
    // Cycling cadence is converted to rpm: raw 128 gives 128 × 60 / 64 = "120.00". Other activity
    // types print the raw byte.
    if (activityType == kCyclingActivity)
        return fixed2(cadence * 60 * 0.015625);
    return QString::number(cadence);
}

void fillLap(GHGpxExtLap* out, const JXPSFLap* lap, int activityType)
{
    // Times, speeds and cadences go through the converters; the other counters print as plain
    // numbers.
    out->start = JXPSFField::timeFromPSF(lap->getStartTime());
    out->end = JXPSFField::timeFromPSF(lap->getEndTime());
    out->distance = QString::number(lap->getDistance());
    out->speedAvg = JXPSFField::speedFromPSF(lap->getAvgSpeed());
    out->speedMax = JXPSFField::speedFromPSF(lap->getMaxSpeed());
    out->hrmAvg = QString::number(lap->getAvgHeartRate());
    out->hrmMax = QString::number(lap->getMaxHeartRate());
    out->cadAvg = cadenceText(lap->getAvgCadence(), activityType);
    out->cadMax = cadenceText(lap->getMaxCadence(), activityType);
    out->pwrAvg = QString::number(lap->getAvgPower());
    out->pwrMax = QString::number(lap->getMaxPower());
    out->altgain = QString::number(lap->getAltGain());
    out->altloss = QString::number(lap->getAltLoss());
    out->calorie = QString::number(lap->getCalories());
    out->rtime = QString::number(lap->getRidingTime());
}

// Builds one sensor-log segment, which the caller owns. Each sample's time is the log's start plus
// the interval times the sample's position, and null samples still take a position.
GHGpxExtLogSegment* logSegment(const JXPSFSensorLog* log, int activityType)
{
    auto* segment = new GHGpxExtLogSegment;
    if (log->isBreak())
        segment->breaktype = QStringLiteral("2");
    const QVector<QPointer<JXPSFSensorLogPoint>>& samples = log->getPoints();
    for (int k = 0; k < samples.size(); ++k) {
        const JXPSFSensorLogPoint* sample = samples.at(k);
        if (!sample)
            continue;
        auto* point = new GHGpxExtLogPoint;
        point->time = JXPSFField::timeFromPSF(log->getStartTime() + unsigned(log->getInterval()) * unsigned(k));
        // 0xFF, 0xFFFF and -1 mark a missing reading; the field is then left empty instead of
        // exported.
        if (log->hasSpeed() && sample->getSpeed() != 0xFF)
            point->spd = JXPSFField::speedFromPSF(sample->getSpeed());
        if (log->hasCadence() && sample->getCadence() != 0xFF)
            point->cad = cadenceText(sample->getCadence(), activityType);
        if (log->hasHeartRate() && sample->getHeartRate() != 0xFF)
            point->hrm = QString::number(sample->getHeartRate());
        if (log->hasPower() && sample->getPower() != 0xFFFF)
            point->pwr = QString::number(sample->getPower());
        if (log->hasTemperature() && sample->getTemperature() != -1)
            point->tmp = JXPSFField::temperatureFromPSF(sample->getTemperature());
        if (log->hasBrm() && sample->getBrm() != 0xFFFF)
            point->brm = JXPSFField::brmFromPSF(sample->getBrm());
        segment->addLogPoint(point);
    }
    return segment;
}

// Route point built from device coordinates; the caller owns it.
GHGpxRoutePoint* outlinePoint(int lat, int lng)
{
    auto* point = new GHGpxRoutePoint;
    point->lat = JXPSFField::coordinateFromPSF(lat);
    point->lon = JXPSFField::coordinateFromPSF(lng);
    return point;
}

// Track point with position, device time and altitude text; the caller owns it.
GHGpxTrackPoint* trackPoint(int lat, int lng, unsigned int time, const QString& ele)
{
    auto* point = new GHGpxTrackPoint;
    point->lat = JXPSFField::coordinateFromPSF(lat);
    point->lon = JXPSFField::coordinateFromPSF(lng);
    point->time = JXPSFField::timeFromPSF(time);
    point->ele = ele;
    return point;
}

// Deltas of a damaged image may run a position past the 32-bit range; it wraps, as the device's own sum does.
int moved(int value, short delta)
{
    // 0x7FFFFFFF moved by 1 gives -2147483648.
    return int(unsigned(value) + unsigned(int(delta)));
}

// Converts a stored workout into a course workout that the caller owns. Both the course export and
// the plan attached to a GPX use it.
GHTrnWorkout* courseWorkout(JXPSFWorkout* workout)
{
    auto* out = new GHTrnWorkout;
    out->name = nameText(workout->getName(), workout->getNameType());
    out->id = QString::number(workout->getWorkoutId());
    // Any nonzero flag exports as "1".
    out->daily = workout->getFlag() ? QStringLiteral("1") : QStringLiteral("0");
    out->repeat = QString::number(workout->getLowValue());
    out->type = QString::number(workout->getHighValue());
    out->time = JXPSFField::timeFromPSF(workout->getTime());
    out->acttype = QString::number(workout->getTypeValue());
    const QVector<QPointer<JXPSFInterval>> intervals = *workout->getIntervals();
    int k = 0;
    for (const JXPSFInterval* interval : intervals) {
        if (!interval)
            continue;
        auto* step = new GHTrnInterval;
        // Step ids count only non-null intervals, starting at 1.
        step->id = QString::number(++k);
        step->name = JXPSFField::intervalTypeFromPSF(interval->getIntervalType());
        // kNone means there is no jump target, and the goTo text stays empty.
        if (interval->getValue() != kNone)
            step->goTo = QString::number(interval->getValue());
        step->goToRepeat = QString::number(interval->getRepeat());
        step->target = new GHTrnTarget;
        step->target->type = QString::number(interval->getTargetType());
        step->target->low = QString::number(interval->getTargetLow());
        step->target->high = QString::number(interval->getTargetHigh());
        step->duration = new GHTrnDuration;
        step->duration->type = QString::number(interval->getDurationType());
        // The duration value prints as a signed 16-bit number, so 0xFFFF shows as -1.
        step->duration->value = QString::number(short(interval->getDurationValue()));
        out->addInterval(step);
    }
    return out;
}

} // namespace

// Writes track, workout and POI files, in that order, and returns the name of every file written.
QList<QString> JXPSF::toXML()
{
    QList<QString> files;
    JX_DEBUG << "do track";
    files += trackToXML();
    JX_DEBUG << "do workout";
    files += workoutToXML();
    JX_DEBUG << "do poi";
    files += poiToXML();
    JX_DEBUG << "done";
    return files;
}

// Writes one GPX per recorded track. Positions and times are rebuilt from each segment's start and
// its point deltas, and a route outline is made from segment starts and the final position. Sensor
// logs, the workout log, the plan, the summary and the laps are attached. The route is marked
// uploaded once its file is written.
QList<QString> JXPSF::trackToXML()
{
    QList<QString> files;
    if (!m_routeFrame)
        return files;
    const DeviceTexts device = deviceTexts();
    const QVector<QPointer<JXPSFRoute>> routes = *m_routeFrame->getRoutes();
    for (int r = 0; r < routes.size(); ++r) {
        JXPSFRoute* route = routes.at(r);
        // Routes whose track flag is zero are skipped. Routes already marked uploaded are skipped
        // too, unless m_dontCheckUploaded is set.
        if (!route || !route->getTrackFlag() || (!m_dontCheckUploaded && route->getUploaded()))
            continue;
        const int activityType = route->getActType();
        // Freed at the end of each pass, whether or not the file was written.
        std::unique_ptr<GHGpx2> gpx(new GHGpx2);
        gpx->route = new GHGpxRoute;
        gpx->sensorLog = new GHGpxExtSensorLog;
        gpx->track = new GHGpxTrack;

        // Last position for the distance sum: x holds longitude and y holds latitude.
        GHLatLng previous;
        double travelled = 0.0; // metres; truncated once at the end so that short steps still count
        // Stays at the route's start time when no segment has points, which makes the travel time
        // 0.
        unsigned int lastTime = route->getStartTime();
        int lat = 0;
        int lng = 0;
        const QVector<QPointer<JXPSFTrack>> segments = route->getTracks();
        for (int j = 0; j < segments.size(); ++j) {
            JXPSFTrack* segment = segments.at(j);
            if (!segment)
                continue;
            auto* out = new GHGpxTrackSegment;
            // Reset to each segment's start, so the gap between one segment's end and the next
            // segment's start adds no distance.
            previous.setX(segment->getStartLng());
            previous.setY(segment->getStartLat());
            lat = segment->getStartLat();
            lng = segment->getStartLng();
            unsigned int pointTime = segment->getStartTime();
            int altitudeSum = 0;
            // -1 in either coordinate marks a start without a position.
            const bool startValid = segment->getStartLat() != -1 && segment->getStartLng() != -1;
            if (segment->getBreakFlag())
                out->breaktype = QStringLiteral("2");

            const QVector<QPointer<JXPSFTrackPoint>> points = *segment->getTrackPoints();
            // The segment's start is exported as its first point, with altitude offset 0. A
            // segment with no points exports no point at all.
            if (!points.isEmpty())
                out->addTrackPoint(
                    trackPoint(lat, lng, pointTime, JXPSFField::altFromPSF(0, segment->getStartAlt(), true)));
            for (const JXPSFTrackPoint* point : points) {
                if (!point)
                    continue;
                // Each point's deltas move the running position, so every point depends on all
                // earlier points in its segment.
                lng = moved(lng, point->getLngDelta());
                lat = moved(lat, point->getLatDelta());
                const float step = previous.distanceTo(lat, lng);
                // A NaN step from distanceTo adds nothing.
                if (!std::isnan(step))
                    travelled += step;
                previous.setX(lng);
                previous.setY(lat);
                // Time advances by the segment's time unit times the point's delta: unit 2 and
                // delta 5 add 10.
                pointTime += unsigned(segment->getTimeUnit()) * point->getTimeDelta();
                lastTime = pointTime;
                // Altitude is exported as the running sum of deltas, relative to the segment's
                // start altitude.
                altitudeSum += point->getAltDelta();
                out->addTrackPoint(
                    trackPoint(lat, lng, pointTime, JXPSFField::altFromPSF(altitudeSum, segment->getStartAlt(), true)));
            }

            const bool lastSegment = j + 1 == segments.size();
            // Each segment with a valid start adds that start to the outline, and the last segment
            // also adds its end when it had points. When the start is not valid, only the last
            // segment adds a point, its end position.
            if (startValid) {
                gpx->route->addRoutePoint(outlinePoint(segment->getStartLat(), segment->getStartLng()));
                if (lastSegment && !points.isEmpty())
                    gpx->route->addRoutePoint(outlinePoint(lat, lng));
            } else if (lastSegment) {
                gpx->route->addRoutePoint(outlinePoint(lat, lng));
            }
            gpx->track->addTrackSegment(out);

            for (const JXPSFSensorLog* log : segment->getSensorLogs()) {
                if (log)
                    gpx->sensorLog->addLogSegment(logSegment(log, activityType));
            }
        }
        // Unsigned difference between the last point's time and the route's start time.
        const unsigned int travelTime = lastTime - route->getStartTime();

        // Offset of this route's record in the route table. Workout logs store this value to name
        // their route.
        const unsigned int routeOffset = unsigned(r) * JXPSFRoute::RecordSize;
        // Must run before workoutPlanToXML, which finds the plan through the workout log's id.
        static_cast<void>(workoutlogToXML(gpx.get(), routeOffset)); // false when the ride followed no workout
        workoutPlanToXML(gpx.get());
        // A summary lap, when there is one, supplies the start and end times below in place of the
        // route's start and the last point's time.
        const JXPSFLap* summary = trackSummaryToXML(gpx.get(), route, activityType);
        trackLapsToXML(gpx.get(), route, activityType);

        const QString name = nameText(route->getName(), route->getNameType());
        gpx->route->name = name;
        auto* metadata = new GHGpxMetadata;
        gpx->metadata = metadata;
        metadata->name = name;
        metadata->desc = device.name;
        metadata->authorName = QLatin1String(kAuthor);
        metadata->boundsMinLat = metadata->boundsMinLon = metadata->boundsMaxLat = metadata->boundsMaxLon =
            QStringLiteral("0");
        metadata->sys = device.name;
        metadata->sysVersion = sysVersion(device);
        metadata->sharetype = QStringLiteral("2");
        metadata->acttype = QString::number(activityType);
        metadata->acttypeSubtype = QString::number(route->getActSubType());
        metadata->stime = JXPSFField::timeFromPSF(summary ? summary->getStartTime() : route->getStartTime());
        metadata->etime = JXPSFField::timeFromPSF(summary ? summary->getEndTime() : lastTime);
        metadata->trvdist = QString::number(quint64(travelled));
        metadata->trvtime = QString::number(travelTime);
        metadata->user.gender = QString::number(m_userSex);
        metadata->user.age = QString::number(m_userAge);
        metadata->user.mhr = QString::number(m_userMHR);
        metadata->user.weight = fixed2(m_userWeight);
        metadata->user.height = fixed2(m_userHeight);
        // The device weight repeats the user's weight.
        metadata->deviceWeight = metadata->user.weight;
        metadata->deviceBikeId = QString::number(route->getTwoBitValue());

        // The stem comes from the route's name; a name with no usable characters leaves only
        // attempt numbers.
        const QString file = freeName([&name] { return stemOf(name); }, kLastGpxAttempt, ".gpx");
        if (file.isEmpty())
            continue;
        // The route is marked uploaded only after a successful write, so a failed track is
        // exported again on the next pass.
        if (GHGpxWriter(QLatin1String(kGpxVersion), gpx.get()).writeFile(file)) {
            route->setUploaded(true);
            files.append(file);
        } else {
            JX_WARNING << "track" << r << "could not be written to" << file << "; it stays marked not uploaded";
        }
    }
    return files;
}

// Fills the GPX summary lap from the route's summary lap and returns that lap. Returns null when
// any input is missing or the route has no summary.
JXPSFLap* JXPSF::trackSummaryToXML(GHGpx2* gpx, QPointer<JXPSFRoute> route, int activityType)
{
    if (!gpx || !route || !m_routeFrame)
        return nullptr;
    JXPSFLap* lap = route->getSummary(m_routeFrame);
    if (!lap)
        return nullptr;
    // Creates the laps holder and the summary only when they are missing, and reuses any already
    // present.
    if (!gpx->laps)
        gpx->laps = new GHGpxExtLaps;
    if (!gpx->laps->summary)
        gpx->laps->summary = new GHGpxExtLap;
    fillLap(gpx->laps->summary, lap, activityType);
    return lap;
}

// Appends the route's laps, numbered from 1. It returns true in every case, including when it adds
// no lap.
bool JXPSF::trackLapsToXML(GHGpx2* gpx, QPointer<JXPSFRoute> route, int activityType)
{
    if (!gpx || !route || !m_routeFrame)
        return true;
    const QVector<QPointer<JXPSFLap>>& laps = *m_routeFrame->getLaps();
    // An offset of kNone or a count of 0xFF marks a route without laps.
    if (route->getLapOffset() == kNone || route->getLapCount() == 0xFF || laps.isEmpty())
        return true;
    // A shift by 5 turns the stored offset into a list index. Offset 96 gives index 3, so a count
    // of 2 exports laps 3 and 4 as orders 1 and 2.
    const qint64 first = route->getLapOffset() >> 5;
    const int count = route->getLapCount();
    // Laps that end at the table's last record are still the route's.
    if (first + count > laps.size())
        return true;
    for (int k = 1; k <= count; ++k) {
        const JXPSFLap* lap = laps.at(int(first) + k - 1);
        if (!lap)
            continue;
        if (!gpx->laps)
            gpx->laps = new GHGpxExtLaps;
        auto* out = new GHGpxExtLap;
        out->order = QString::number(k);
        fillLap(out, lap, activityType);
        gpx->laps->addLap(out);
    }
    return true;
}

// Writes one GPX per POI, holding one waypoint and the metadata. Null POIs are skipped, and so are
// POIs already marked uploaded unless m_dontCheckUploaded is set.
QList<QString> JXPSF::poiToXML()
{
    QList<QString> files;
    if (!m_poiFrame)
        return files;
    const DeviceTexts device = deviceTexts();
    const QVector<QPointer<JXPSFPOI>> pois = *m_poiFrame->getPOIs();
    for (JXPSFPOI* poi : pois) {
        if (!poi || (!m_dontCheckUploaded && poi->getUploaded()))
            continue;
        std::unique_ptr<GHGpx2> gpx(new GHGpx2);
        const QString name = nameText(poi->getName(), poi->getNameType());
        auto* metadata = new GHGpxMetadata;
        gpx->metadata = metadata;
        metadata->name = name;
        metadata->authorName = QLatin1String(kAuthor);
        metadata->boundsMinLat = metadata->boundsMinLon = metadata->boundsMaxLat = metadata->boundsMaxLon =
            QStringLiteral("0");
        metadata->sys = device.name;
        metadata->sysVersion = sysVersion(device);
        metadata->sharetype = QStringLiteral("0");
        metadata->acttype = device.activeType;
        metadata->acttypeSubtype = QStringLiteral("1");

        auto* waypoint = new GHGpxWayPoint;
        waypoint->name = name;
        waypoint->lat = JXPSFField::coordinateFromPSF(poi->getLat());
        waypoint->lon = JXPSFField::coordinateFromPSF(poi->getLng());
        gpx->waypoints.append(waypoint);

        // Named by the current time in whole seconds. A second POI in the same second finds
        // attempt 0 taken and gets attempt 1.
        const QString file =
            freeName([] { return QString::number(QDateTime::currentSecsSinceEpoch()); }, kLastGpxAttempt, ".gpx");
        if (file.isEmpty())
            continue;
        if (GHGpxWriter(QLatin1String(kGpxVersion), gpx.get()).writeFile(file)) {
            poi->setUploaded(true);
            files.append(file);
        } else {
            JX_WARNING << "POI" << name << "could not be written to" << file << "; it stays marked not uploaded";
        }
    }
    return files;
}

// Writes one course file (.wrk) per workout not yet uploaded, named after the workout. The workout
// is marked uploaded only after a successful write.
QList<QString> JXPSF::workoutToXML()
{
    QList<QString> files;
    if (!m_workoutFrame)
        return files;
    const DeviceTexts device = deviceTexts();
    const QVector<QPointer<JXPSFWorkout>> workouts = *m_workoutFrame->getWorkouts();
    for (JXPSFWorkout* workout : workouts) {
        if (!workout || (!m_dontCheckUploaded && workout->getUploaded()))
            continue;
        // The course exists only for this pass.
        GHTrncrs course;
        GHTrnWorkout* out = courseWorkout(workout);
        course.workouts.append(out);
        course.metadata = new GHTrnMetadata;
        course.metadata->name = out->name;
        course.metadata->desc = QStringLiteral("Sample");
        course.metadata->time = out->time;
        course.metadata->author = QLatin1String(kAuthor);
        course.metadata->sys = device.name;

        const QString stem = stemOf(out->name);
        const QString file = freeName([&stem] { return stem; }, kLastCourseAttempt, ".wrk");
        if (file.isEmpty())
            continue;
        if (GHTrnWriter(QLatin1String(kCourseVersion), &course).writeFile(file)) {
            workout->setUploaded(true);
            files.append(file);
        } else {
            JX_WARNING << "workout" << out->id << "could not be written to" << file << "; it stays marked not uploaded";
        }
    }
    return files;
}

// Attaches the intervals of the workout log recorded with this route, along with the workout's id
// and type. Returns false, adding nothing, when either lookup finds nothing.
bool JXPSF::workoutlogToXML(GHGpx2* gpx, unsigned int routeOffset)
{
    // Both lookups take the first log whose route offset matches, so they return that log's
    // workout and the log itself.
    const QPointer<JXPSFWorkout> workout = getWorkoutByRoute(routeOffset);
    const QPointer<JXPSFWorkoutLog> log = getWorkoutLogByRoute(routeOffset);
    if (!gpx || !workout || !log)
        return false;
    if (!gpx->workoutLog)
        gpx->workoutLog = new GHGpxExtWorkoutLog;
    gpx->workoutLog->id = QString::number(workout->getWorkoutId());
    gpx->workoutLog->type = QString::number(workout->getHighValue());
    // Intervals are numbered from 1, counting only non-null ones.
    int k = 0;
    for (const JXPSFIntervalLog* interval : log->getIntervalLogs()) {
        if (!interval)
            continue;
        auto* out = new GHGpxExtWorkoutInterval;
        out->order = QString::number(++k);
        out->start = JXPSFField::timeFromPSF(interval->getStartTime());
        out->end = JXPSFField::timeFromPSF(interval->getEndTime());
        gpx->workoutLog->addInterval(out);
    }
    return true;
}

// Attaches the first workout whose id matches the workout log's id as the GPX's plan, deleting any
// plan already there. Does nothing when there is no workout log.
void JXPSF::workoutPlanToXML(GHGpx2* gpx)
{
    if (!gpx || !gpx->workoutLog || !m_workoutFrame)
        return;
    // Parses the id text that workoutlogToXML wrote.
    const unsigned int id = gpx->workoutLog->id.toUInt();
    for (JXPSFWorkout* workout : qAsConst(*m_workoutFrame->getWorkouts())) {
        if (!workout || workout->getWorkoutId() != id)
            continue;
        auto* plan = new GHTrncrs;
        plan->workouts.append(courseWorkout(workout));
        delete gpx->workoutPlan;
        gpx->workoutPlan = plan;
        return;
    }
}

// Scans the workouts in order and returns the first one whose logs name routeOffset. Returns null
// when there is no workout frame or no match.
QPointer<JXPSFWorkout> JXPSF::getWorkoutByRoute(unsigned int routeOffset)
{
    if (!m_workoutFrame)
        return nullptr;
    for (JXPSFWorkout* workout : qAsConst(*m_workoutFrame->getWorkouts())) {
        if (!workout)
            continue;
        for (const JXPSFWorkoutLog* log : qAsConst(*workout->getWorkoutLogs())) {
            if (log && log->getRouteOffset() == routeOffset)
                return workout;
        }
    }
    return nullptr;
}

// Same scan as getWorkoutByRoute, but returns the matching log itself.
QPointer<JXPSFWorkoutLog> JXPSF::getWorkoutLogByRoute(unsigned int routeOffset)
{
    if (!m_workoutFrame)
        return nullptr;
    for (JXPSFWorkout* workout : qAsConst(*m_workoutFrame->getWorkouts())) {
        if (!workout)
            continue;
        for (JXPSFWorkoutLog* log : qAsConst(*workout->getWorkoutLogs())) {
            if (log && log->getRouteOffset() == routeOffset)
                return log;
        }
    }
    return nullptr;
}
