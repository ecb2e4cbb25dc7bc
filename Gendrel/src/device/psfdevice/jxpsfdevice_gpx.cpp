// One recorded track of the second-generation store as the parts of a GPX document. Runs on the client's worker
// thread (or the caller's, for the direct list operations); reads the parsed store only.

#include "device/psfdevice/jxpsfdevice.h"

#include "gpx/ghgpxextlaps.h"
#include "gpx/ghgpxextlogpoint.h"
#include "gpx/ghgpxextsensorlog.h"
#include "gpx/ghgpxextworkoutlog.h"
#include "gpx/ghgpxmetadata.h"
#include "gpx/ghgpxroute.h"
#include "gpx/ghgpxtrack.h"
#include "jxenv.h"
#include "jxlog.h"
#include "location/ghlatlng.h"
#include "psf/gen1/jxpsffield.h"
#include "psf/gen2/jxpsf_1_5.h"
#include "psf/gen2/jxpsfinterval_1_5.h"
#include "psf/gen2/jxpsfintervallog_1_5.h"
#include "psf/gen2/jxpsflap_1_5.h"
#include "psf/gen2/jxpsfroute_1_5.h"
#include "psf/gen2/jxpsfsensorlog_1_5.h"
#include "psf/gen2/jxpsftrackpoint_1_5.h"
#include "psf/gen2/jxpsftrackseg_1_5.h"
#include "psf/gen2/jxpsfuserinfolog_1_5.h"
#include "psf/gen2/jxpsfworkout_1_5.h"
#include "psf/gen2/jxpsfworkoutlog_1_5.h"
#include "psf/jxpsfintervaltype.h"
#include "psf/jxpsfvalue.h"
#include "training/ghtrnduration.h"
#include "training/ghtrninterval.h"
#include "training/ghtrntarget.h"
#include "training/ghtrnworkout.h"
#include "util/ghtimetext.h"

namespace {

// Running: the cadence byte holds the stride.
const unsigned char kRunning = 1;
// Marks an interval with no interval to go back to; any other value is that interval's index.
const unsigned int kNoRepeat = 0xFFFFFFFF;
// A target's bits 8-11 all set mark a negative (absent) target, whose low byte is then 0xFF as well.
const unsigned char kNoHighBits = 0x0F;

// Two fixed decimals, so 3.14159 gives "3.14" and 12 gives "12.00".
QString fixed2(double value)
{
    return QString::number(value, 'f', 2);
}

// Degrees with six decimals of a position in millionths: the text of getLatDL() as ("f", 6), made from the integer,
// as every track point takes two.
QString degrees(int millionths)
{
    return JXPSFField::fixedUnits(millionths, 6);
}

QString timeText(unsigned int seconds)
{
    return tm_i2s(seconds);
}

// Builds a new track point from integer millionths of a degree, the time in seconds and the
// altitude rounded to two decimals.
GHGpxTrackPoint* trackPoint(const GHLatLng& position, unsigned int time, double altitude)
{
    auto* point = new GHGpxTrackPoint;
    point->lat = degrees(position.getLat());
    point->lon = degrees(position.getLng());
    point->time = timeText(time);
    point->ele = fixed2(altitude);
    return point;
}

// A route point carries only the position, with no time or elevation.
GHGpxRoutePoint* routePoint(const GHLatLng& position)
{
    auto* point = new GHGpxRoutePoint;
    point->lat = degrees(position.getLat());
    point->lon = degrees(position.getLng());
    return point;
}

// A byte value as an integer text, or empty when the byte is the absent code.
QString byteText(unsigned char raw)
{
    return JXPSFValue::isValueValid(raw) ? QString::number(raw) : QString();
}

// The 16-bit counterpart of byteText, used for power: an absent word gives an empty text.
QString wordText(unsigned short raw)
{
    return JXPSFValue::isValueValid(raw) ? QString::number(raw) : QString();
}

// An absent value becomes an empty text, so the exported field is left out rather than zero.
QString validFixed2(const JXPSFValue& value)
{
    return value.isValid() ? fixed2(value.getValue()) : QString();
}

// Unlike validFixed2, an absent body value still prints as "0.00", so each user field present in
// the export has a number.
QString bodyValue(const JXPSFValue& value)
{
    return value.isValid() ? fixed2(value.getValue()) : QStringLiteral("0.00");
}

// The whole target: the device keeps bits 8-11 apart from the low byte, so that targets above 255 (watts, say)
// survive; the absent code stays the low byte alone.
unsigned int targetValue(unsigned char low, unsigned char highBits)
{
    // For example, a low byte of 44 with high bits 1 gives (1 << 8) | 44 = 300. High bits of 0x0F
    // leave the low byte alone, so an absent 0xFF stays 255.
    return highBits == kNoHighBits ? low : (unsigned(highBits) << 8) | low;
}

} // namespace

// Returns null when there is no store or track, or when the store lists no segments for the track.
// Each store segment becomes one GPX segment. When a route is given, it receives the start of each
// segment and the last point of the final segment.
GHGpxTrack* JXPSFDevice::toGpxTrack(JXPSFRoute_1_5* track, GHGpxRoute* route)
{
    QVector<JXPSFTrackSeg_1_5*> segments;
    if (!m_psf || !track || !m_psf->getTrackOfRoute(track, segments)) {
        JX_WARNING << "getTrackOfRoute  failed";
        return nullptr;
    }
    auto* gpxTrack = new GHGpxTrack;
    // Kept across segments: if the final segment has no points, the route ends on the last point
    // of an earlier segment. If no segment has any point, the route gets no end point.
    GHLatLng last;
    for (int index = 0; index < segments.size(); ++index) {
        JXPSFTrackSeg_1_5* segment = segments.at(index);
        GHLatLng start;
        start.setX(segment->getStartLon());
        start.setY(segment->getStartLat());
        auto* gpxSegment = new GHGpxTrackSegment;
        gpxSegment->breaktype = QString::number(segment->getBreakType());
        // One more than the loaded points, for the segment start that is put in front of them.
        gpxSegment->points.reserve(segment->getLoadedPointCount() + 1);

        JXPSFTrackPointIter points = segment->getPointIterator();
        bool first = true;
        while (points.next()) {
            // The start is added only once the iterator yields a point. A segment with no points
            // therefore exports empty and adds nothing to the route.
            if (first) {
                // The segment's own start is not one of its points.
                gpxSegment->addTrackPoint(trackPoint(start, segment->getTime(), segment->getStartAlt().getValue()));
                if (route)
                    route->addRoutePoint(routePoint(start));
                first = false;
            }
            last = points.getLatlng();
            gpxSegment->addTrackPoint(trackPoint(last, points.getTime(), points.getAlt()));
        }
        // Only after the final segment, so the route is a chain of segment starts closed by one
        // end.
        if (index + 1 == segments.size() && !last.isNull() && route)
            route->addRoutePoint(routePoint(last));
        gpxTrack->addTrackSegment(gpxSegment);
    }
    return gpxTrack;
}

// Builds one log segment per sensor log of the track, each holding one log point per sample.
// Returns null when the store has no logs for the track.
GHGpxExtSensorLog* JXPSFDevice::toGpxSsrLog(JXPSFRoute_1_5* track)
{
    QVector<JXPSFSensorLog_1_5*> logs;
    if (!m_psf || !track || !m_psf->getSensorLogOfRoute(track, logs)) {
        JX_WARNING << "getSensorLogOfRoute failed";
        return nullptr;
    }
    // Decided once per track. It chooses whether each sample's cadence field carries the stride or
    // the revolutions.
    const bool running = track->getActType() == kRunning;
    auto* sensorLog = new GHGpxExtSensorLog;
    for (JXPSFSensorLog_1_5* log : qAsConst(logs)) {
        auto* segment = new GHGpxExtLogSegment;
        segment->breaktype = QString::number(log->getBreadkType());
        segment->points.reserve(log->getLoadedPointCount());
        JXPSFSsrLogPointIter samples = log->getPointIterator();
        while (samples.next()) {
            auto* point = new GHGpxExtLogPoint;
            const JXPSFValue speed = samples.getSpeed();
            if (speed.isValid())
                point->spd = fixed2(speed.getValue());
            const JXPSFValue cadence = samples.getRPM();
            if (cadence.isValid())
                point->cad = running ? fixed2(samples.getStride().getValue()) : QString::number(cadence.getIntValue());
            const JXPSFValue heartRate = samples.getBPM();
            if (heartRate.isValid())
                point->hrm = QString::number(heartRate.getIntValue());
            const JXPSFValue power = samples.getPower();
            if (power.isValid())
                point->pwr = QString::number(power.getIntValue());
            // A log without the temperature field reads as the invalid marker, which is no temperature.
            const JXPSFValue temperature = samples.getTemperature();
            if (temperature.isValid())
                point->tmp = QString::number(temperature.getValue(), 'f', 1);
            const JXPSFValue brm = samples.getBRM();
            if (brm.isValid())
                point->brm = QString::number(brm.getIntValue());
            // The time is set for every sample, even when all of its sensor fields are absent.
            point->time = timeText(samples.getTime());
            segment->addLogPoint(point);
        }
        sensorLog->addLogSegment(segment);
    }
    return sensorLog;
}

// Returns null without a warning when the track has no workout log. A log whose workout is missing
// still exports its intervals, without id or type.
GHGpxExtWorkoutLog* JXPSFDevice::toGpxWorkoutLog(JXPSFRoute_1_5* track)
{
    JXPSFWorkoutLog_1_5* log = nullptr;
    if (!m_psf || !track || !m_psf->getWorkoutLogOfRoute(track, &log) || !log)
        return nullptr;
    auto* workoutLog = new GHGpxExtWorkoutLog;
    if (JXPSFWorkout_1_5* workout = log->getWorkout()) {
        workoutLog->id = QString::number(workout->getID());
        workoutLog->type = QString::number(workout->getWrkType());
    }
    const QVector<JXPSFIntervalLog_1_5*>& intervals = log->getIntervalLogs();
    for (int index = 0; index < intervals.size(); ++index) {
        const JXPSFIntervalLog_1_5* interval = intervals.at(index);
        // An interval not ridden keeps its number free, so that the others still match the plan's.
        if (interval->getStartTime() == 0 || interval->getEndTime() == 0)
            continue;
        auto* out = new GHGpxExtWorkoutInterval;
        // The order comes from the position in the full list. If the second of three intervals was
        // skipped, the orders are 1 and 3.
        out->order = QString::number(index + 1);
        out->start = timeText(interval->getStartTime());
        out->end = timeText(interval->getEndTime());
        workoutLog->addInterval(out);
    }
    return workoutLog;
}

// Rebuilds the planned workout behind the track's log. It needs both the log and its workout, and
// returns null otherwise.
GHTrnWorkout* JXPSFDevice::toGpxWorkoutPlan(JXPSFRoute_1_5* track)
{
    JXPSFWorkoutLog_1_5* log = nullptr;
    if (!m_psf || !track || !m_psf->getWorkoutLogOfRoute(track, &log) || !log || !log->getWorkout())
        return nullptr;
    JXPSFWorkout_1_5* workout = log->getWorkout();
    auto* out = new GHTrnWorkout;
    out->name = workout->getName(QString());
    out->id = QString::number(workout->getID());
    out->daily = workout->isDaily() ? QStringLiteral("1") : QStringLiteral("0");
    out->repeat = QString::number(workout->getRepeatCount());
    out->type = QString::number(workout->getWrkType());
    out->time = timeText(workout->getActivateTime());
    out->acttype = QString::number(workout->getActType());
    out->subtype = QString::number(workout->getSubType());
    const QVector<JXPSFInterval_1_5*>& intervals = workout->getIntervals();
    for (int index = 0; index < intervals.size(); ++index) {
        const JXPSFInterval_1_5* interval = intervals.at(index);
        auto* step = new GHTrnInterval;
        // Interval ids count from 1 in list order, which is what the go-to numbers below refer to.
        step->id = QString::number(index + 1);
        step->name = interval->getItvType().getName();
        // The store keeps the index of the interval to go back to; the file names that interval by its id.
        if (interval->getRepeat() != kNoRepeat)
            step->goTo = QString::number(quint64(interval->getRepeat()) + 1);
        // Written even when there is no go-to, as the stored count.
        step->goToRepeat = QString::number(interval->getRptCount());
        step->target = new GHTrnTarget;
        step->target->type = QString::number(interval->getTarget());
        // Both bounds join the low byte with its bits 8-11, so a stored low byte of 44 with high
        // bits 1 exports as 300.
        step->target->low = QString::number(targetValue(interval->getLowTarget(), interval->getHundredLTarget()));
        step->target->high = QString::number(targetValue(interval->getHighTarget(), interval->getHundredHTarget()));
        step->duration = new GHTrnDuration;
        step->duration->type = QString::number(interval->getDuration());
        // Read as a signed 16-bit value, so a value with its top bit set prints as negative.
        step->duration->value = QString::number(short(interval->getDurValue()));
        out->addInterval(step);
    }
    return out;
}

// Returns null for a null lap. The activity type chooses between the stride and the revolutions
// for the cadence fields.
GHGpxExtLap* JXPSFDevice::toGpxLap(JXPSFLap_1_5* lap, unsigned char activityType)
{
    if (!lap)
        return nullptr;
    auto* out = new GHGpxExtLap;
    out->start = timeText(lap->getStartTime());
    out->end = timeText(lap->getEndTime());
    // Distance, altitude gain and loss, calories and rtime are printed as stored, with no absent
    // check.
    out->distance = QString::number(lap->getDistance());
    out->speedAvg = validFixed2(lap->getAvgSpeed());
    out->speedMax = validFixed2(lap->getMaxSpeed());
    out->hrmAvg = byteText(lap->getAvgBPM());
    out->hrmMax = byteText(lap->getMaxBPM());
    if (activityType == kRunning) {
        // An absent stride would read as the invalid marker: left empty like every other absent value.
        out->cadAvg = validFixed2(lap->getAvgStride());
        out->cadMax = validFixed2(lap->getMaxStride());
    } else {
        out->cadAvg = byteText(lap->getAvgRPM());
        out->cadMax = byteText(lap->getMaxRPM());
    }
    out->pwrAvg = wordText(lap->getAvgPower());
    out->pwrMax = wordText(lap->getMaxPower());
    out->altgain = QString::number(lap->getGainAlt());
    out->altloss = QString::number(lap->getLostAlt());
    out->calorie = QString::number(lap->getCalorie());
    out->rtime = QString::number(lap->getRTime());
    return out;
}

// Returns null when there is no track or it has no summary lap. Otherwise it converts the summary
// like any lap, using the track's activity type.
GHGpxExtLap* JXPSFDevice::toGpxSummary(JXPSFRoute_1_5* track)
{
    if (!track || !track->getSummary())
        return nullptr;
    return toGpxLap(track->getSummary(), track->getActType());
}

// Returns an empty list when there is no track. Each lap gets an order that counts from 1 in
// stored order.
QVector<GHGpxExtLap*> JXPSFDevice::toGpxLaps(JXPSFRoute_1_5* track)
{
    QVector<GHGpxExtLap*> laps;
    if (!track)
        return laps;
    const QVector<JXPSFLap_1_5*>& stored = track->getLaps();
    laps.reserve(stored.size());
    for (int index = 0; index < stored.size(); ++index) {
        GHGpxExtLap* lap = toGpxLap(stored.at(index), track->getActType());
        lap->order = QString::number(index + 1);
        laps.append(lap);
    }
    return laps;
}

// Builds the metadata of the export. It returns null only for a missing track, and fills the user
// section only when a user-info log is found.
GHGpxMetadata* JXPSFDevice::toGpxMeta(JXPSFRoute_1_5* track)
{
    if (!track)
        return nullptr;
    JXPSFUserInfoLog_1_5* info = nullptr;
    // A track without a user-info log still gets its name, system, activity and times.
    if (m_psf && !m_psf->getUserInfoLogOfRoute(track, &info))
        info = nullptr;

    QString model;
    static_cast<void>(getName(model)); // an unknown model or version stays empty in the export
    QString total;
    static_cast<void>(getTotal(total)); // an unknown model or version stays empty in the export

    auto* meta = new GHGpxMetadata;
    meta->name = track->getName(QString());
    meta->desc = model;
    // The author name is fixed, whatever the track holds.
    meta->authorName = QStringLiteral("Vexmor");
    // The bounds are not computed from the points; all four are exported as "0".
    meta->boundsMinLat = meta->boundsMinLon = meta->boundsMaxLat = meta->boundsMaxLon = QStringLiteral("0");
    meta->sys = model;
    meta->sysVersion = QStringLiteral("1.0.0.") + total + QStringLiteral(" JX") + JXEnv::getInstance()->getVersion();
    meta->sharetype = QStringLiteral("2");
    meta->acttype = QString::number(track->getActType());
    meta->acttypeSubtype = QString::number(track->getSubActType());

    // With a summary, the start, end, travel time and distance come from it. Without one, only the
    // track's start time is written.
    const JXPSFLap_1_5* summary = track->getSummary();
    if (summary) {
        meta->stime = timeText(summary->getStartTime());
        meta->etime = timeText(summary->getEndTime());
        // The difference of the two times: a start of 1000 and an end of 4600 give "3600".
        meta->trvtime = QString::number(summary->getEndTime() - summary->getStartTime());
        meta->trvdist = QString::number(summary->getDistance());
    } else {
        meta->stime = timeText(track->getStartTime());
    }

    if (info) {
        GHGpxMetaUser& user = meta->user;
        user.name = QString();
        user.bike.name = QString();
        // Gender and age come from the device's own fields, not from the log.
        user.gender = m_userSex;
        user.age = QString::number(m_userAge);
        user.weight = bodyValue(info->getWeight());
        user.height = bodyValue(info->getHeight());
        user.bike.weight = bodyValue(info->getBikeWeight());
        user.bike.wheel = bodyValue(info->getBikeWheel());
        user.bike.type = QString::number(info->getBikeType());
        user.bike.bike = QString::number(info->getBikeID());
        // Each zone set is exported in order. For the four known types, its base value also fills
        // the matching user field, and a repeated type leaves the last base.
        for (const JXPSFTZone_1_5* zone : qAsConst(info->getZones())) {
            const QString base = QString::number(zone->getZtypeBV());
            switch (zone->getZType()) {
            case JXPSFUserInfoLog_1_5::MHR: user.mhr = base; break;
            case JXPSFUserInfoLog_1_5::LTHR: user.lthr = base; break;
            case JXPSFUserInfoLog_1_5::MAP: user.map = base; break;
            case JXPSFUserInfoLog_1_5::FTP: user.ftp = base; break;
            default: break;
            }
            GHGpxMetaZone set;
            set.type = QString::number(zone->getZType());
            // Low and high bounds are appended in pairs, one per zone, up to the count the set
            // reports.
            for (int index = 0; index < zone->getZoneNum(); ++index) {
                set.low.append(zone->getZoneL(index));
                set.high.append(zone->getZoneH(index));
            }
            user.zones.append(set);
        }
    }
    return meta;
}
