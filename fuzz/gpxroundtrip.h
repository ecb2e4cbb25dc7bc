#ifndef GPXROUNDTRIP_H
#define GPXROUNDTRIP_H

// The round trip of a GPX document of either generation: built from the fuzzer's bytes, written, read back into a
// document of the same kind, and compared field by field. Only the parts an import reads are built: the reader
// skips the GPX-level extensions (ride logs, laps), a route's number is the count of its points, and a track point's
// speed is not part of what is written. Some texts of the written file are put in pieces before it is read. The
// metadata's name and sys read back trimmed, as the reader takes them. The bounds are written only all four together,
// the activity's subtype only with the activity. The metadata's short name is read but never written.

#include "gpx/ghgpx2.h"
#include "gpx/ghgpxmetadata.h"
#include "gpx/ghgpxreader.h"
#include "gpx/ghgpxroute.h"
#include "gpx/ghgpxtrack.h"
#include "gpx/ghgpxwaypoint.h"
#include "gpx/ghgpxwriter.h"

#include <QVector>

#include <memory>
#include <utility>

#include "fuzzsupport.h"
#include "roundtripsupport.h"

namespace JXRoundTrip {

using Fields = QVector<std::pair<QString, QString*>>;

// The fields that read back, named, in a fixed order for the document's parts.
inline Fields gpxFields(GHGpx1& document, bool second)
{
    Fields fields;
    const auto add = [&fields](const QString& where, std::initializer_list<std::pair<const char*, QString*>> list) {
        for (const auto& field : list)
            fields.append({where + QLatin1Char(' ') + QLatin1String(field.first), field.second});
    };
    if (GHGpxMetadata* m = document.metadata) {
        add(QStringLiteral("metadata"), {{"name", &m->name}, {"desc", &m->desc}, {"author name", &m->authorName},
                                         {"author email", &m->authorEmail}, {"author link", &m->authorLink},
                                         {"time", &m->time}, {"sharetype", &m->sharetype}, {"sctry", &m->sctry},
                                         {"ectry", &m->ectry}, {"splace", &m->splace}, {"eplace", &m->eplace},
                                         {"trvtime", &m->trvtime}, {"trvdist", &m->trvdist}});
        add(QStringLiteral("metadata"), {{"acttype", &m->acttype}});
        // The map device stores the bounds in the route's row.
        add(QStringLiteral("metadata"), {{"bounds minlat", &m->boundsMinLat}, {"bounds minlon", &m->boundsMinLon},
                                         {"bounds maxlat", &m->boundsMaxLat}, {"bounds maxlon", &m->boundsMaxLon}});
        if (second)
            add(QStringLiteral("metadata"), {{"sys", &m->sys}, {"stime", &m->stime}, {"etime", &m->etime},
                                             {"poollen", &m->poollen}, {"acttype subtype", &m->acttypeSubtype}});
        else
            add(QStringLiteral("metadata"), {{"rtetype", &m->rtetype}});
    }
    if (GHGpxRoute* r = document.route) {
        add(QStringLiteral("route"),
            {{"name", &r->name}, {"cmt", &r->cmt}, {"desc", &r->desc}, {"src", &r->src}, {"type", &r->type}});
        for (int i = 0; i < r->points.size(); ++i) {
            GHGpxRoutePoint* p = r->points[i];
            add(QStringLiteral("route point %1").arg(i), {{"lat", &p->lat}, {"lon", &p->lon}, {"name", &p->name},
                                                          {"cmt", &p->cmt}, {"desc", &p->desc}, {"type", &p->type}});
        }
    }
    if (GHGpxTrack* t = document.track) {
        for (int s = 0; s < t->segments.size(); ++s) {
            GHGpxTrackSegment* segment = t->segments[s];
            if (second)
                add(QStringLiteral("segment %1").arg(s), {{"order", &segment->order}});
            for (int i = 0; i < segment->points.size(); ++i) {
                GHGpxTrackPoint* p = segment->points[i];
                add(QStringLiteral("segment %1 point %2").arg(s).arg(i),
                    {{"lat", &p->lat}, {"lon", &p->lon}, {"ele", &p->ele}, {"cmt", &p->cmt}, {"time", &p->time},
                     {"type", &p->type}, {"magvar", &p->magvar}});
            }
        }
    }
    for (int i = 0; i < document.waypoints.size(); ++i) {
        GHGpxWayPoint* p = document.waypoints[i];
        add(QStringLiteral("waypoint %1").arg(i),
            {{"lat", &p->lat}, {"lon", &p->lon}, {"ele", &p->ele}, {"time", &p->time}, {"name", &p->name},
             {"cmt", &p->cmt}, {"desc", &p->desc}, {"sym", &p->sym}, {"type", &p->type}, {"tel", &p->tel},
             {"ctry", &p->ctry}, {"place", &p->place}, {"road", &p->road}, {"hnum", &p->hnum}});
    }
    return fields;
}

// The parts a document has and how many of each: equal shapes give equal field lists.
inline QString gpxShape(const GHGpx1& document)
{
    QString shape = document.metadata ? QStringLiteral("m") : QString();
    if (document.route)
        shape += QStringLiteral(" r%1").arg(document.route->points.size());
    if (document.track) {
        shape += QStringLiteral(" t");
        for (const GHGpxTrackSegment* segment : document.track->segments)
            shape += QStringLiteral(":%1").arg(segment->points.size());
    }
    return shape + QStringLiteral(" w%1").arg(document.waypoints.size());
}

template <class Document>
void buildGpx(Document& document, Values& values)
{
    if (values.flag())
        document.metadata = new GHGpxMetadata;
    if (values.flag()) {
        document.route = new GHGpxRoute;
        for (int i = values.count(3); i > 0; --i)
            document.route->addRoutePoint(new GHGpxRoutePoint);
    }
    if (values.flag()) {
        document.track = new GHGpxTrack;
        for (int s = values.count(2); s > 0; --s) {
            document.track->addTrackSegment(new GHGpxTrackSegment);
            // Three points at least now and then: after a segment's first point the writer writes the bytes itself.
            for (int i = values.count(4); i > 0; --i)
                document.track->addTrackPoint(new GHGpxTrackPoint);
        }
    }
    for (int i = values.count(3); i > 0; --i)
        document.waypoints.append(new GHGpxWayPoint);
    for (const auto& field : gpxFields(document, std::is_same<Document, GHGpx2>::value))
        *field.second = values.text();
}

template <class Document>
int gpxRoundTrip(const char* target, const uint8_t* data, size_t size)
{
    static const QString path = JXFuzz::scratchRoot(target) + QStringLiteral("/written.gpx");
    const bool second = std::is_same<Document, GHGpx2>::value;
    Values values(data, size);
    Document document;
    buildGpx(document, values);

    if (!writes(GHGpxWriter(QStringLiteral("2.2.0.3"), &document), path))
        return 0;
    writeSomeTextsInPieces(path, values);
    Document back;
    require(GHGpxReader(&back).readFile(path), "the written document does not read back");
    require(gpxShape(back) == gpxShape(document), "the document read back has other parts");
    const Fields wrote = gpxFields(document, second);
    const Fields read = gpxFields(back, second);
    const GHGpxMetadata* metadata = document.metadata;
    const auto set = [](const QString& text) { return !written(text).isEmpty(); };
    const bool bounds = metadata && set(metadata->boundsMinLat) && set(metadata->boundsMinLon) &&
                        set(metadata->boundsMaxLat) && set(metadata->boundsMaxLon);
    const bool subtype = metadata && set(metadata->acttype) && set(metadata->acttypeSubtype);
    for (int i = 0; i < wrote.size(); ++i) {
        const QString& field = wrote[i].first;
        const bool trimmed = field == QLatin1String("metadata name") || field == QLatin1String("metadata sys");
        QString expected = written(*wrote[i].second);
        if ((field.startsWith(QLatin1String("metadata bounds ")) && !bounds) ||
            (field == QLatin1String("metadata acttype subtype") && !subtype))
            expected.clear();
        same(field, trimmed ? expected.trimmed() : expected, *read[i].second);
    }
    return 0;
}

} // namespace JXRoundTrip

#endif
