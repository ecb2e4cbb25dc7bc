/*
 * Builds an in-memory GPX model from the reader's callbacks. Each start call replaces the part it
 * owns (metadata, route, track or training) with a new, empty one and deletes the old one. Each on
 * call then fills the current part from a map of keys to texts. A key missing from the map leaves
 * an empty string, through QMap::value. Until its start call has run, a part's handlers do
 * nothing. Waypoints need no start call and go into a list this object owns, and the destructor
 * deletes every part and waypoint.
 */
#include "gpx/ghgpx1.h"

#include "gpx/ghgpxextlogpoint.h"
#include "gpx/ghgpxexttraining.h"
#include "gpx/ghgpxmetadata.h"
#include "gpx/ghgpxroute.h"
#include "gpx/ghgpxtrack.h"
#include "gpx/ghgpxwaypoint.h"

namespace {

// Keys are compared here without a call into Qt; the names are ASCII.
bool keyIs(const QString& key, const char* name)
{
    // Walks the key, stopping at the first mismatch or where name ends early. So key "el" against
    // name "ele" matches both characters, then fails because name[2] is 'e', not the end.
    const QChar* chars = key.constData();
    const int size = key.size();
    for (int i = 0; i < size; ++i) {
        if (name[i] == '\0' || chars[i].unicode() != uchar(name[i]))
            return false;
    }
    // This is reached only when every earlier character of name was non-zero, so name[size] is
    // never read past its end. Key "ele" against name "elevation" fails here on 'v'.
    return name[size] == '\0';
}

// The point's text kept under the reader's key, or null for a key a point does not keep.
QString* trackPointField(GHGpxTrackPoint& point, const QString& key)
{
    // The first match wins. Latitude and longitude come under reader-prefixed keys, the other
    // fields under bare names; keys such as "name" or "desc" give null and are dropped.
    if (keyIs(key, "trkpt_lat"))
        return &point.lat;
    if (keyIs(key, "trkpt_lon"))
        return &point.lon;
    if (keyIs(key, "ele"))
        return &point.ele;
    if (keyIs(key, "cmt"))
        return &point.cmt;
    if (keyIs(key, "time"))
        return &point.time;
    if (keyIs(key, "type"))
        return &point.type;
    if (keyIs(key, "magvar"))
        return &point.magvar;
    if (keyIs(key, "speed"))
        return &point.speed;
    return nullptr;
}

} // namespace

// A handler whose part has not been started ignores the call and makes nothing, so nothing is left without an
// owner; the reader always starts a part first, other receivers' callers may not.

GHGpx1::GHGpx1()
    : metadata(nullptr)
    , route(nullptr)
    , track(nullptr)
    , training(nullptr)
    , version(0)
{
}

GHGpx1::~GHGpx1()
{
    // Only the waypoints are deleted here; the parts are deleted one by one below.
    qDeleteAll(waypoints);
    delete metadata;
    delete route;
    delete track;
    delete training;
}

void GHGpx1::setVersion(int v)
{
    version = v;
}

void GHGpx1::startMetadata()
{
    // Deleting first keeps a repeated start from leaking, but the earlier part's values are lost.
    delete metadata;
    metadata = new GHGpxMetadata;
}

// Every field is assigned, so a second call clears any field whose key the new map lacks.
void GHGpx1::onMetadata(QMap<QString, QString>& values)
{
    if (!metadata)
        return;
    metadata->name = values.value(QStringLiteral("name"));
    metadata->shortName = values.value(QStringLiteral("name_shtname"));
    metadata->desc = values.value(QStringLiteral("desc"));
    metadata->authorName = values.value(QStringLiteral("author_name"));
    metadata->authorEmail = values.value(QStringLiteral("author_email"));
    metadata->authorLink = values.value(QStringLiteral("author_link"));
    metadata->time = values.value(QStringLiteral("time"));
    metadata->boundsMinLat = values.value(QStringLiteral("bounds_minlat"));
    metadata->boundsMinLon = values.value(QStringLiteral("bounds_minlon"));
    metadata->boundsMaxLat = values.value(QStringLiteral("bounds_maxlat"));
    metadata->boundsMaxLon = values.value(QStringLiteral("bounds_maxlon"));
}

// This writes fields that onMetadata does not touch, so the two calls may come in either order.
void GHGpx1::onMetadataExtensions(QMap<QString, QString>& values)
{
    if (!metadata)
        return;
    readRideTexts(metadata, values);
    metadata->rtetype = values.value(QStringLiteral("rtetype"));
}

// The metadata passed in must not be null; both callers check this before the call.
void GHGpx1::readRideTexts(GHGpxMetadata* metadata, const QMap<QString, QString>& values)
{
    metadata->sharetype = values.value(QStringLiteral("sharetype"));
    metadata->sctry = values.value(QStringLiteral("sctry"));
    metadata->ectry = values.value(QStringLiteral("ectry"));
    metadata->splace = values.value(QStringLiteral("splace"));
    metadata->eplace = values.value(QStringLiteral("eplace"));
    metadata->acttype = values.value(QStringLiteral("acttype"));
    metadata->trvtime = values.value(QStringLiteral("trvtime"));
    metadata->trvdist = values.value(QStringLiteral("trvdist"));
}

void GHGpx1::startRoute()
{
    delete route;
    route = new GHGpxRoute;
}

void GHGpx1::onRoute(QMap<QString, QString>& values)
{
    if (!route)
        return;
    route->name = values.value(QStringLiteral("name"));
    route->cmt = values.value(QStringLiteral("cmt"));
    route->desc = values.value(QStringLiteral("desc"));
    route->src = values.value(QStringLiteral("src"));
    route->number = values.value(QStringLiteral("number"));
    route->type = values.value(QStringLiteral("type"));
}

void GHGpx1::onRoutePoint(QMap<QString, QString>& values)
{
    if (!route)
        return;
    // The point is made only after the route check, so a call before startRoute allocates nothing.
    auto* point = new GHGpxRoutePoint;
    point->lat = values.value(QStringLiteral("rtept_lat"));
    point->lon = values.value(QStringLiteral("rtept_lon"));
    point->name = values.value(QStringLiteral("name"));
    point->cmt = values.value(QStringLiteral("cmt"));
    point->desc = values.value(QStringLiteral("desc"));
    point->type = values.value(QStringLiteral("type"));
    route->addRoutePoint(point);
}

void GHGpx1::startTrack()
{
    delete track;
    track = new GHGpxTrack;
}

// A segment needs a track to hold it, so a call before startTrack adds no segment.
void GHGpx1::startTrackSegment()
{
    if (!track)
        return;
    track->addTrackSegment(new GHGpxTrackSegment);
}

void GHGpx1::onTrackSegment(QMap<QString, QString>&)
{
    // The first generation has no segment extensions.
}

void GHGpx1::onTrackPoint(QMap<QString, QString>& values)
{
    if (!track)
        return;
    auto* point = new GHGpxTrackPoint;
    // One walk over the point's few values rather than a lookup per field: this runs for every point of a ride.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Keys that trackPointField does not know are skipped, so a map with extra keys is
        // accepted.
        if (QString* field = trackPointField(*point, it.key()))
            *field = it.value();
    }
    track->addTrackPoint(point); // deleted there when no segment was started
}

// No start call gates this, so each call appends one waypoint, even if it repeats an earlier one.
void GHGpx1::onWayPoint(QMap<QString, QString>& values)
{
    auto* point = new GHGpxWayPoint;
    point->lat = values.value(QStringLiteral("wpt_lat"));
    point->lon = values.value(QStringLiteral("wpt_lon"));
    point->ele = values.value(QStringLiteral("ele"));
    point->time = values.value(QStringLiteral("time"));
    point->name = values.value(QStringLiteral("name"));
    point->cmt = values.value(QStringLiteral("cmt"));
    point->desc = values.value(QStringLiteral("desc"));
    point->sym = values.value(QStringLiteral("sym"));
    point->type = values.value(QStringLiteral("type"));
    point->isCal = values.value(QStringLiteral("type_isCal"));
    point->tel = values.value(QStringLiteral("tel"));
    point->ctry = values.value(QStringLiteral("ctry"));
    point->place = values.value(QStringLiteral("place"));
    point->road = values.value(QStringLiteral("road"));
    point->hnum = values.value(QStringLiteral("hnum"));
    waypoints.append(point);
}

void GHGpx1::startTraining()
{
    delete training;
    training = new GHGpxExtTraining;
}

// Log points go straight to the training part, so this generation needs no sensor-log or
// log-segment state.
void GHGpx1::startSensorLog()
{
}

void GHGpx1::startLogSegment()
{
}

void GHGpx1::onLogPoint(QMap<QString, QString>& values)
{
    if (!training)
        return;
    // The common log fields come from readLogPoint; pdm and cps are read only by this generation's
    // handler.
    GHGpxExtLogPoint* point = readLogPoint(values);
    point->pdm = values.value(QStringLiteral("pdm"));
    point->cps = values.value(QStringLiteral("cps"));
    training->addLogPoint(point);
}

// Returns a new point that the caller must hand on or delete. It does not check training, so
// callers check it first.
GHGpxExtLogPoint* GHGpx1::readLogPoint(const QMap<QString, QString>& values)
{
    auto* point = new GHGpxExtLogPoint;
    point->time = values.value(QStringLiteral("logpt_time"));
    point->hrm = values.value(QStringLiteral("hrm"));
    point->cad = values.value(QStringLiteral("cad"));
    point->spd = values.value(QStringLiteral("spd"));
    point->tmp = values.value(QStringLiteral("tmp"));
    point->brm = values.value(QStringLiteral("brm"));
    return point;
}

// This generation keeps no workout, interval, lap or summary data, so these calls are accepted and
// dropped.
void GHGpx1::startWorkoutLog()
{
}

void GHGpx1::onWorkoutLog(QMap<QString, QString>&)
{
}

void GHGpx1::onInterval(QMap<QString, QString>&)
{
}

void GHGpx1::startLaps()
{
}

void GHGpx1::onLap(QMap<QString, QString>&)
{
}

void GHGpx1::onSummary(QMap<QString, QString>&)
{
}
