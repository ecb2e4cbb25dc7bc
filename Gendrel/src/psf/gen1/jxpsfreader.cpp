/*
 * Builds the object tree for a data-store image of version 1.4.x.x. A root object is made from the
 * image and flash header. Each frame is then cut from the image at the offset its
 * management-header record gives, and is held to the table area the layout definition allows, so a
 * frame's own head cannot move reading outside that area or the image. Frames are made in
 * dependency order, and the finished frames are attached to the root that is returned.
 */
#include "psf/gen1/jxpsfreader.h"

#include "jxlog.h"
#include "psf/gen1/jxpsf.h"
#include "psf/gen1/jxpsfdistheader.h"
#include "psf/gen1/jxpsfpoiframe.h"
#include "psf/gen1/jxpsfrouteframe.h"
#include "psf/gen1/jxpsfsensorlogframe.h"
#include "psf/gen1/jxpsftrackframe.h"
#include "psf/gen1/jxpsfworkoutframe.h"

namespace {

// The image from a frame's offset to its end, without a copy; empty when the offset lies outside the image.
[[nodiscard]] QByteArray frameBytes(const QByteArray& image, const JXPSFManagementHeaderRecord* record)
{
    // A missing record gives an empty array, so the frame built from it reads no bytes.
    if (!record)
        return QByteArray();
    const qint64 offset = record->getManHeaderOffset();
    // An offset equal to the size is refused too, since nothing would remain: for a 1000-byte
    // image, an offset of 1000 gives an empty array and a warning.
    if (offset >= image.size()) {
        JX_WARNING << "frame at" << offset << "lies outside an image of" << image.size() << "bytes";
        return QByteArray();
    }
    // fromRawData shares the image's bytes without copying them, so the result can only be used
    // while the image lives unchanged.
    return QByteArray::fromRawData(image.constData() + offset, int(image.size() - offset));
}

using Def = flash_header_def;

// Where the layout lets a table lie in the image: from its start word for its size word, never past its area's
// end nor outside the image.
JXPSFTableArea tableArea(const QByteArray& image, const flash_header_def& def, Def::Word start, Def::Word size,
                         Def::Word areaEnd, const char* what)
{
    // Layout words are addresses; subtracting the image's own address turns them into indices into
    // the image.
    const qint64 base = def.words[Def::ImageAddress];
    const qint64 begin = qBound<qint64>(0, qint64(def.words[start]) - base, image.size());
    // The end is bounded below by the begin, so an area is never inverted. Example: with address
    // 4096, start 4608, size 768, area end 5120 and a 2048-byte image, begin is 512 and end is
    // min(5376, 5120) − 4096 = 1024.
    const qint64 end = qBound<qint64>(
        begin, qMin(qint64(def.words[start]) + def.words[size], qint64(def.words[areaEnd])) - base, image.size());
    return JXPSFTableArea(image.constData() + begin, image.constData() + end, what);
}

} // namespace

JXPSFReader::JXPSFReader(QByteArray* raw, QObject* parent) : QObject(parent)
{
    Q_UNUSED(raw);
}

JXPSF* JXPSFReader::getPSF(QByteArray* image, void* flashHeader, flash_header_def def, QString version,
                           JXPSFReader::ListType type)
{
    Q_UNUSED(type);
    // Any other version string returns null before anything is allocated.
    if (version != QLatin1String("1.4.x.x")) {
        JX_WARNING << "data store version" << version << "is not read";
        return nullptr;
    }
    // A null image is read as an empty one, so every frame below gets an empty area.
    QByteArray empty;
    if (!image)
        image = &empty;

    JXPSF* root = new JXPSF(image, flashHeader, nullptr);
    root->setFlashHeaderDef(def);
    const JXPSFDistHeader* header = root->getDistHeader();

    // Each table is read only inside its layout area, whatever the frames' heads say.
    const QByteArray& bytes = *image;
    QByteArray sensorLogBytes = frameBytes(bytes, header->SensorLogMHRData());
    JXPSFSensorLogFrame* sensorLogs = new JXPSFSensorLogFrame(
        &sensorLogBytes, nullptr,
        tableArea(bytes, def, Def::SensorLogTableStart, Def::SensorLogTableSize, Def::SensorLogAreaEnd, "sensor-log"));
    QByteArray poiBytes = frameBytes(bytes, header->POIMHRData());
    JXPSFPOIFrame* pois = new JXPSFPOIFrame(
        &poiBytes, nullptr, tableArea(bytes, def, Def::POITableStart, Def::POITableSize, Def::POIAreaEnd, "POI"));
    QByteArray trackBytes = frameBytes(bytes, header->TracerDataMHRData());
    JXPSFTrackFrame* tracks = new JXPSFTrackFrame(
        &trackBytes, nullptr,
        tableArea(bytes, def, Def::TrackTableStart, Def::TrackTableSize, Def::TrackAreaEnd, "segment-list"));
    // The track and sensor-log frames must exist first, because each route loads its segment
    // chain, and through it the sensor logs, while the route frame is being built.
    QByteArray routeBytes = frameBytes(bytes, header->RouteMHRData());
    JXPSFRouteFrame* routes = new JXPSFRouteFrame(
        &routeBytes, tracks, sensorLogs, nullptr,
        tableArea(bytes, def, Def::RouteTableStart, Def::RouteTableSize, Def::RouteAreaEnd, "route"),
        tableArea(bytes, def, Def::LapAreaStart, Def::LapAreaSize, Def::LapAreaEnd, "lap"));
    QByteArray workoutLogBytes = frameBytes(bytes, header->WorkoutLogMHRData());
    JXPSFWorkoutLogFrame* workoutLogs =
        new JXPSFWorkoutLogFrame(&workoutLogBytes, nullptr,
                                 tableArea(bytes, def, Def::WorkoutLogTableStart, Def::WorkoutLogTableSize,
                                           Def::WorkoutLogAreaEnd, "workout-log"));
    QByteArray workoutBytes = frameBytes(bytes, header->WorkoutMHRData());
    // The workout-log frame is made before this one because it is passed in here.
    JXPSFWorkoutFrame* workouts = new JXPSFWorkoutFrame(
        &workoutBytes, workoutLogs, nullptr,
        tableArea(bytes, def, Def::WorkoutTableStart, Def::WorkoutTableSize, Def::WorkoutAreaEnd, "workout"),
        tableArea(bytes, def, Def::IntervalAreaStart, Def::IntervalAreaSize, Def::IntervalAreaEnd, "interval"));

    root->setPOIFrame(pois);
    root->setTrackFrame(tracks);
    root->setSnesorLogFrame(sensorLogs);
    root->setRouteFrame(routes);
    root->setWorkoutFrame(workouts);
    root->setWorkoutLogFrame(workoutLogs);
    return root;
}
