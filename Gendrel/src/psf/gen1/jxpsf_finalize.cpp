// Writing a first-generation root back into its image and the flash header's accounting.

#include "psf/gen1/jxpsf.h"

#include <QRecursiveMutex>
#include <QtEndian>

#include "jxlog.h"
#include "psf/gen1/jxpsfdistheader.h"
#include "psf/gen1/jxpsfpoiframe.h"
#include "psf/gen1/jxpsfrouteframe.h"
#include "psf/gen1/jxpsfsensorlogframe.h"
#include "psf/gen1/jxpsftrackframe.h"
#include "psf/gen1/jxpsfview.h"
#include "psf/gen1/jxpsfworkoutframe.h"

namespace {

using Def = flash_header_def;

// Flash header block
const int kPOIFree = 0x42;
// Each area keeps an end address, where its next record goes, and a count of free bytes. The POI
// free count at 0x42 is only 16 bits wide and is written with setField16; every other accounting
// field here is 32 bits.
const int kPOIEnd = 0x48;
const int kWorkoutFree = 0x4C;
const int kWorkoutStart = 0x50;
const int kWorkoutEnd = 0x54;
const int kRouteFree = 0x58;
const int kRouteEnd = 0x60;
const int kIntervalFree = 0x70;
const int kIntervalEnd = 0x78;
const int kTrackFree = 0x88;
const int kTrackEnd = 0x90;

// Frame heads as written
const int kHeadTable = 0;
// A route or workout frame head holds a table offset at 0, a second table offset at 4 and a 16-bit
// record count at 8, which makes 10 bytes. A POI head is only its 4-byte count.
const int kHeadSecondTable = 4;
const int kHeadCount = 8;
const int kHeadSize = 10;
const int kPOIHeadSize = 4;

// Route record
const int kRouteStartTime = 0;
// The route name runs from byte 4 up to the flags at 132. Every byte from kRouteFiller to the end
// of the record is filled with 0xFF.
const int kRouteName = 4;
const int kRouteFlags = 132;
const int kRouteActivity = 133;
const int kRouteMetaValue = 134;
const int kRouteTrackOffset = 136;
const int kRouteSummaryOffset = 140;
const int kRouteLapOffset = 144;
const int kRouteLapCount = 148;
const int kRouteFiller = 149;

// Workout record
const int kWorkoutTime = 0;
// The workout name runs from byte 4 up to the id at 132. The bytes from kWorkoutFiller to the end
// of the record are filled with 0xFF.
const int kWorkoutName = 4;
const int kWorkoutId = 132;
const int kWorkoutIntervalOffset = 136;
const int kWorkoutLogOffset = 140;
const int kWorkoutFlags = 144;
const int kWorkoutValues = 145;
const int kWorkoutFiller = 146;

// Interval record
const int kIntervalTypes = 0;
// An interval packs its types into byte 0, then a duration type, a 16-bit duration, the link to
// the next interval, a 32-bit value, repeat, low and high targets, two filler bytes, and a final
// byte written as 0.
const int kIntervalDurationType = 1;
const int kIntervalDurationValue = 2;
const int kIntervalNext = 4;
const int kIntervalValue = 8;
const int kIntervalRepeat = 12;
const int kIntervalTargetLow = 13;
const int kIntervalTargetHigh = 14;
const int kIntervalFiller = 15;
const int kIntervalFinalFlag = 17;

// POI record
const int kPOILng = 0;
const int kPOILat = 4;
const int kPOIAlt = 8;
const int kPOIFlags = 10;
const int kPOIName = 12;
const int kPOIFiller = 140;

// This is the link value for "none": the erased-flash pattern. It is written for a workout without
// intervals, for the log offset, for the last interval's next link, and for a route without
// written track segments.
const unsigned int kNone = 0xFFFFFFFFu;

// The track links of a write-back live in process-wide statics, so only one image is written at a time. Never
// destroyed: a write-back let go at the program's end may still take it after the statics have ended.
QRecursiveMutex& s_finalizeLock = *new QRecursiveMutex;

// Stores the low 16 bits of value little-endian at offset. A null block is ignored, so accounting
// updates do nothing when m_flashHeader is null.
void setField16(void* block, int offset, unsigned int value)
{
    if (block)
        qToLittleEndian<quint16>(quint16(value), static_cast<uchar*>(block) + offset);
}

// Stores value as 32 bits little-endian at offset. A null block is ignored.
void setField32(void* block, int offset, unsigned int value)
{
    if (block)
        qToLittleEndian<quint32>(quint32(value), static_cast<uchar*>(block) + offset);
}

} // namespace

// Turns an absolute address from the definition into an image offset by subtracting the image base
// address. A negative size is clamped to an empty span. Example: start word 0x1200, image address
// 0x1000 and size 0x300 give [0x200, 0x500).
JXPSF::Span JXPSF::span(int startWord, qint64 size) const
{
    Span area;
    area.begin = qint64(word(startWord)) - qint64(word(Def::ImageAddress));
    area.end = area.begin + qMax<qint64>(size, 0);
    return area;
}

// Builds the span from one definition address to another. If the end lies before the start, the
// negative size gives an empty span at the start.
JXPSF::Span JXPSF::between(int startWord, int endWord) const
{
    return span(startWord, qint64(word(endWord)) - qint64(word(startWord)));
}

// Places the route frame, its route table and the track segment list; the segment list is counted
// from the tracer frame, not the route frame. The 10-byte head must fit between the route area
// start and the route table. The table and segment list are checked for one byte each, that is,
// only where they begin. If a frame or header is missing, it returns false before touching the
// outputs.
bool JXPSF::placeRouteFrame(qint64& frame, qint64& table, qint64& segments) const
{
    if (!m_routeFrame || !m_distHeader || !m_trackFrame || !m_routeFrame->getHeader())
        return false;
    frame = m_distHeader->RouteMHRData()->getManHeaderOffset();
    table = frame + m_routeFrame->getHeader()->getRteTblOffset();
    segments = qint64(m_distHeader->TracerDataMHRData()->getManHeaderOffset()) + m_trackFrame->getSegListOffset();
    if (!between(Def::RouteAreaStart, Def::RouteTableStart).holds(frame, kHeadSize) || !routeSpan().holds(table, 1) ||
        !trackSpan().holds(segments, 1)) {
        JX_CRITICAL << "the route frame at" << frame << "with its table at" << table << "and its segments at"
                    << segments << "lies outside the areas of the flash definition";
        return false;
    }
    return true;
}

// Works like placeRouteFrame, except that both the workout table and the interval table are
// offsets from the workout frame itself.
bool JXPSF::placeWorkoutFrame(qint64& frame, qint64& table, qint64& intervals) const
{
    if (!m_workoutFrame || !m_distHeader)
        return false;
    frame = m_distHeader->WorkoutMHRData()->getManHeaderOffset();
    table = frame + m_workoutFrame->getWorkoutTblOffset();
    intervals = frame + m_workoutFrame->getIntervalTblOffset();
    if (!between(Def::WorkoutAreaStart, Def::WorkoutTableStart).holds(frame, kHeadSize) ||
        !workoutSpan().holds(table, 1) || !intervalSpan().holds(intervals, 1)) {
        JX_CRITICAL << "the workout frame at" << frame << "with its table at" << table << "and its intervals at"
                    << intervals << "lies outside the areas of the flash definition";
        return false;
    }
    return true;
}

// The POI head is checked for 4 bytes, and the table offset is taken from the POI frame's header.
bool JXPSF::placePOIFrame(qint64& frame, qint64& table) const
{
    if (!m_poiFrame || !m_distHeader || !m_poiFrame->getHeader())
        return false;
    frame = m_distHeader->POIMHRData()->getManHeaderOffset();
    table = frame + m_poiFrame->getHeader()->getOffset();
    if (!between(Def::POIAreaStart, Def::POITableStart).holds(frame, kPOIHeadSize) || !poiSpan().holds(table, 1)) {
        JX_CRITICAL << "the POI frame at" << frame << "with its table at" << table
                    << "lies outside the areas of the flash definition";
        return false;
    }
    return true;
}

// Each of these spans gives the image range of one table from its start and size words in the
// definition.
JXPSF::Span JXPSF::poiSpan() const
{
    return span(Def::POITableStart, word(Def::POITableSize));
}

JXPSF::Span JXPSF::routeSpan() const
{
    return span(Def::RouteTableStart, word(Def::RouteTableSize));
}

JXPSF::Span JXPSF::trackSpan() const
{
    return span(Def::TrackTableStart, word(Def::TrackTableSize));
}

JXPSF::Span JXPSF::workoutSpan() const
{
    return span(Def::WorkoutTableStart, word(Def::WorkoutTableSize));
}

JXPSF::Span JXPSF::intervalSpan() const
{
    return span(Def::IntervalAreaStart, word(Def::IntervalAreaSize));
}

// Resets the accounting to empty areas: each end points at its area's start and each free count is
// the whole area size. The frame writers then advance these after every record they write.
void JXPSF::initFlashHeader(void* flashHeader)
{
    setField32(flashHeader, kPOIEnd, word(Def::POITableStart));
    setField16(flashHeader, kPOIFree, word(Def::POITableSize));
    setField32(flashHeader, kWorkoutStart, word(Def::WorkoutTableStart));
    setField32(flashHeader, kWorkoutEnd, word(Def::WorkoutTableStart));
    setField32(flashHeader, kWorkoutFree, word(Def::WorkoutTableSize));
    setField32(flashHeader, kIntervalEnd, word(Def::IntervalAreaStart));
    setField32(flashHeader, kIntervalFree, word(Def::IntervalAreaSize));
    setField32(flashHeader, kRouteEnd, word(Def::RouteTableStart));
    setField32(flashHeader, kRouteFree, word(Def::RouteTableSize));
    setField32(flashHeader, kTrackEnd, word(Def::TrackTableStart));
    setField32(flashHeader, kTrackFree, word(Def::TrackTableSize));
}

bool JXPSF::finalize(QByteArray& image)
{
    // The mutex is recursive because the frame writers called below lock it again while it is held
    // here.
    QMutexLocker locker(&s_finalizeLock);
    // Detaching gives this QByteArray its own buffer, so the writes below reach no other copy that
    // shares its data.
    image.detach();
    // Offsets of a damaged image that disagree with the definition would put records over other areas: refuse
    // before anything is written.
    qint64 frame = 0, table = 0, other = 0;
    // frame, table and other are scratch outputs shared by the three checks; only whether each
    // check passes matters here.
    if ((m_routeFrame && !placeRouteFrame(frame, table, other)) ||
        (m_workoutFrame && !placeWorkoutFrame(frame, table, other)) || (m_poiFrame && !placePOIFrame(frame, table))) {
        JX_CRITICAL << "the data store is not written back";
        return false;
    }
    // The header is reset only after every check has passed, so a refused image leaves the
    // accounting as it was.
    initFlashHeader(m_flashHeader);
    bool complete = true;
    // Each frame is attempted even if an earlier one failed. The result is false if any frame
    // failed.
    if (m_routeFrame && !finalizeRouteFrame(image))
        complete = false;
    if (m_workoutFrame && !finalizeWorkoutFrame(image))
        complete = false;
    if (m_poiFrame && !finalizePOIFrame(image))
        complete = false;
    return complete;
}

bool JXPSF::finalizeRouteFrame(QByteArray& image)
{
    // finalize already holds the lock when it calls this, so the recursive mutex is simply taken
    // again. The lock guards the JXPSFTrack statics set below.
    QMutexLocker locker(&s_finalizeLock);
    qint64 frame = 0, table = 0, segmentList = 0;
    if (!placeRouteFrame(frame, table, segmentList))
        return false;
    const JXPSFRouteHeader* header = m_routeFrame->getHeader();
    JXPSFViewWriter writer(image);
    if (!writer.contains(frame, kHeadSize)) {
        JX_WARNING << "route frame at" << frame << "lies outside the image";
        return false;
    }
    bool inside = true;
    // Each writer call reports whether its bytes landed inside the image; the results are
    // collected in inside and reported only at the end.
    inside &= writer.u32(frame + kHeadTable, header->getRteTblOffset());
    inside &= writer.u32(frame + kHeadSecondTable, header->getLapTblOffset());

    // The track writer's position lives in JXPSFTrack statics. The tail is the next segment's
    // offset from the segment list and starts at 0. The head is the segment list's place in the
    // image.
    JXPSFTrack::m_tail_offset_from_track_segmentlist = 0;
    JXPSFTrack::m_head_offset_from_PSF = unsigned(segmentList);

    const Span routeArea = routeSpan();
    const Span trackArea = trackSpan();
    const QVector<QPointer<JXPSFRoute>>& routes = *m_routeFrame->getRoutes();
    // held counts non-null routes and written counts the records actually placed. Once a route
    // does not fit, full stays set and later routes are only counted, so the table has no gaps.
    int held = 0;
    int written = 0;
    bool full = false;
    for (JXPSFRoute* route : routes) {
        if (!route)
            continue;
        ++held;
        if (full)
            continue;
        // Records are packed by the number already written, not by list index, so null entries
        // leave no hole. The third record written starts at table + 2 * RecordSize.
        const qint64 pos = table + qint64(written) * JXPSFRoute::RecordSize;
        // Sums the sizes of the non-null segments under the route's track flag. This checks,
        // before writing, that the whole run fits where the next segment would start.
        qint64 trackBytes = 0;
        for (const QPointer<JXPSFTrack>& segment : route->getTracks()) {
            if (segment)
                trackBytes += segment->writtenSize(route->getTrackFlag());
        }
        const qint64 trackAt = segmentList + JXPSFTrack::m_tail_offset_from_track_segmentlist;
        // Both the definition's areas and the image must hold the record and its segments. A
        // failure of any of the four checks marks the table full instead of writing part of a
        // route.
        if (!routeArea.holds(pos, JXPSFRoute::RecordSize) || !writer.contains(pos, JXPSFRoute::RecordSize) ||
            !trackArea.holds(trackAt, trackBytes) || !writer.contains(trackAt, trackBytes)) {
            full = true;
            continue;
        }
        // finalizeTrack writes the segments and returns their offset from the segment list, or
        // kNone if none were written. The route keeps that value, and its record stores it.
        const unsigned int trackOffset = finalizeTrack(image, unsigned(segmentList), route);
        route->setTrackOffset(trackOffset);
        inside &= writer.u32(pos + kRouteStartTime, route->getStartTime());
        inside &= writer.bytes(pos + kRouteName, route->getName(), JXPSFRoute::NameSize, 0);
        // Flags byte: bit 0 is the track flag, bit 1 the name type, then the two-bit value
        // multiplied by 4, and 0x08 when uploaded.
        inside &=
            writer.u8(pos + kRouteFlags, quint8((route->getTrackFlag() ? 0x01 : 0) | (route->getNameType() ? 0x02 : 0) |
                                                (route->getTwoBitValue() * 4) | (route->getUploaded() ? 0x08 : 0)));
        // Activity byte: the subtype goes in the high nibble and the type in the low nibble.
        inside &= writer.u8(pos + kRouteActivity, quint8((route->getActSubType() << 4) | route->getActType()));
        inside &= writer.u16(pos + kRouteMetaValue, route->getMetaValue());
        inside &= writer.u32(pos + kRouteTrackOffset, trackOffset);
        inside &= writer.u32(pos + kRouteSummaryOffset, route->getSummaryOffset());
        inside &= writer.u32(pos + kRouteLapOffset, route->getLapOffset());
        inside &= writer.u8(pos + kRouteLapCount, route->getLapCount());
        inside &= writer.fill(pos + kRouteFiller, JXPSFRoute::RecordSize - kRouteFiller, char(0xFF));
        ++written;

        // The accounting advances after every record, so it matches what is in the table even if
        // later routes are left out. Example: with image address 0x1000 and a record at offset
        // 0x400, end is 0x1400 + RecordSize, and free is the table's end address minus that.
        const unsigned int end = word(Def::ImageAddress) + unsigned(pos) + JXPSFRoute::RecordSize;
        setField32(m_flashHeader, kRouteEnd, end);
        setField32(m_flashHeader, kRouteFree, word(Def::RouteTableStart) + word(Def::RouteTableSize) - end);
    }
    // The count is written even when routes were left out, so the head lists exactly the records
    // present. Left-out routes are reported ahead of a cut-off write.
    inside &= writer.u16(frame + kHeadCount, quint16(written));
    if (written < held) {
        JX_CRITICAL << held - written << "of" << held
                    << "routes are left out: the route table or the track area cannot hold them";
        return false;
    }
    if (!inside) {
        JX_CRITICAL << "a route record was cut off at the image end";
        return false;
    }
    return true;
}

bool JXPSF::finalizeTrackFrame(QByteArray& image)
{
    // Writes nothing and returns true. Track segments are written per route by finalizeTrack,
    // which finalizeRouteFrame calls.
    Q_UNUSED(image);
    return true;
}

// Writes a route's segments one after another from the current tail. position is the image offset
// of the segment list. Each segment's finalize is told whether another list entry follows and
// returns the position after it; if that position is unchanged, the loop stops. A null route
// returns the tail without writing anything.
unsigned int JXPSF::finalizeTrack(QByteArray& image, unsigned int position, JXPSFRoute* route)
{
    QMutexLocker locker(&s_finalizeLock);
    // The tail read before writing is the offset this route's record links to.
    const unsigned int entry = JXPSFTrack::m_tail_offset_from_track_segmentlist;
    if (!route)
        return entry;
    const QVector<QPointer<JXPSFTrack>> segments = route->getTracks();
    const Span trackArea = trackSpan();
    unsigned int pos = position + entry;
    int written = 0;
    for (int i = 0; i < segments.size(); ++i) {
        JXPSFTrack* segment = segments.at(i);
        if (!segment)
            continue;
        // A segment that does not fit ends the route. Segments already written stay in place, and
        // the return value still links to them.
        if (!trackArea.holds(pos, segment->writtenSize(route->getTrackFlag()))) {
            JX_WARNING << "track segment at" << pos << "does not fit in the track area";
            break;
        }
        // The "another follows" test counts null entries after i, so a trailing null still reports
        // a follower.
        const unsigned int next = segment->finalize(image, pos, i + 1 < segments.size(), route->getTrackFlag());
        if (next == pos)
            break;
        pos = next;
        ++written;
        // The track accounting moves after each segment, using the absolute address just past it.
        const unsigned int end = word(Def::ImageAddress) + pos;
        setField32(m_flashHeader, kTrackEnd, end);
        setField32(m_flashHeader, kTrackFree, word(Def::TrackTableStart) + word(Def::TrackTableSize) - end);
    }
    // A route without segments links to none, not to whatever the next route writes there.
    return written > 0 ? entry : kNone;
}

bool JXPSF::finalizeWorkoutFrame(QByteArray& image)
{
    qint64 frame = 0, table = 0, intervalTable = 0;
    if (!placeWorkoutFrame(frame, table, intervalTable))
        return false;
    JXPSFViewWriter writer(image);
    if (!writer.contains(frame, kHeadSize)) {
        JX_WARNING << "workout frame at" << frame << "lies outside the image";
        return false;
    }
    const QVector<QPointer<JXPSFWorkout>>& workouts = *m_workoutFrame->getWorkouts();
    bool inside = true;
    inside &= writer.u32(frame + kHeadTable, m_workoutFrame->getWorkoutTblOffset());
    inside &= writer.u32(frame + kHeadSecondTable, m_workoutFrame->getIntervalTblOffset());

    const Span workoutArea = workoutSpan();
    const Span intervalArea = intervalSpan();
    // running is the offset of the next interval slot from the interval table. It carries over
    // between workouts, so their interval runs are packed back to back, and each workout stores
    // where its run starts.
    qint64 running = 0;
    int held = 0;
    int written = 0;
    bool full = false;
    for (JXPSFWorkout* workout : workouts) {
        if (!workout)
            continue;
        ++held;
        if (full)
            continue;
        const qint64 pos = table + qint64(written) * JXPSFWorkout::RecordSize;
        const QVector<QPointer<JXPSFInterval>> intervals = *workout->getIntervals();
        // Space is reserved for every list entry, null ones included, which matches the slots the
        // inner loop steps over.
        const qint64 intervalBytes = qint64(intervals.size()) * JXPSFInterval::RecordSize;
        if (!workoutArea.holds(pos, JXPSFWorkout::RecordSize) || !writer.contains(pos, JXPSFWorkout::RecordSize) ||
            !intervalArea.holds(intervalTable + running, intervalBytes) ||
            !writer.contains(intervalTable + running, intervalBytes)) {
            full = true;
            continue;
        }
        inside &= writer.u32(pos + kWorkoutTime, workout->getTime());
        inside &= writer.bytes(pos + kWorkoutName, workout->getName(), JXPSFWorkout::NameSize, 0);
        inside &= writer.u32(pos + kWorkoutId, workout->getWorkoutId());
        // Interval links are offsets from the interval table, not absolute addresses.
        inside &= writer.u32(pos + kWorkoutIntervalOffset, intervals.isEmpty() ? kNone : unsigned(running));
        inside &= writer.u32(pos + kWorkoutLogOffset, kNone);
        // The setters keep each field to its bits, so none reaches the flags beside it.
        inside &= writer.u8(pos + kWorkoutFlags,
                            quint8(workout->getTypeValue() | (workout->getFlag() ? 0x10 : 0) |
                                   (workout->getNameType() ? 0x20 : 0) | (workout->getUploaded() ? 0x40 : 0)));
        // Values byte: the high value goes in bits 5 to 7 (multiplied by 32) and the low value in
        // the bits below.
        inside &= writer.u8(pos + kWorkoutValues, quint8(workout->getHighValue() * 32 | workout->getLowValue()));
        inside &= writer.fill(pos + kWorkoutFiller, JXPSFWorkout::RecordSize - kWorkoutFiller, char(0xFF));

        // Example: with running at 0 and three intervals of size R, they go at 0, R and 2R. The
        // first two link to R and 2R and the last to kNone, and running ends at 3R for the next
        // workout.
        for (int k = 0; k < intervals.size(); ++k) {
            const JXPSFInterval* interval = intervals.at(k);
            const qint64 at = intervalTable + running;
            // running advances before the null check, so a null entry keeps its slot unwritten and
            // the link before it still points there.
            running += JXPSFInterval::RecordSize;
            if (!interval)
                continue;
            // Types byte: the target type goes in the high nibble, the interval type in the low
            // bits, and 0x08 is the flag.
            inside &=
                writer.u8(at + kIntervalTypes, quint8((interval->getTargetType() << 4) | interval->getIntervalType() |
                                                      (interval->getFlag() ? 0x08 : 0)));
            inside &= writer.u8(at + kIntervalDurationType, interval->getDurationType());
            inside &= writer.u16(at + kIntervalDurationValue, interval->getDurationValue());
            inside &= writer.u32(at + kIntervalNext, k + 1 < intervals.size() ? unsigned(running) : kNone);
            // An unset value is written as erased flash too, so no byte of a deleted interval stays behind.
            const bool valueSet = interval->getValue() != kNone;
            inside &= writer.u32(at + kIntervalValue, interval->getValue());
            inside &= writer.u8(at + kIntervalRepeat, valueSet ? interval->getRepeat() : quint8(0xFF));
            inside &= writer.u8(at + kIntervalTargetLow, interval->getTargetLow());
            inside &= writer.u8(at + kIntervalTargetHigh, interval->getTargetHigh());
            inside &= writer.fill(at + kIntervalFiller, 2, char(0xFF));
            inside &= writer.u8(at + kIntervalFinalFlag, 0);

            // The interval accounting advances after each interval, using the address just past
            // its slot.
            const unsigned int end = word(Def::ImageAddress) + unsigned(intervalTable + running);
            setField32(m_flashHeader, kIntervalEnd, end);
            setField32(m_flashHeader, kIntervalFree, word(Def::IntervalAreaStart) + word(Def::IntervalAreaSize) - end);
        }
        ++written;

        const unsigned int end = word(Def::ImageAddress) + unsigned(pos) + JXPSFWorkout::RecordSize;
        // The workout start is written again with the table start, the same value initFlashHeader
        // set.
        setField32(m_flashHeader, kWorkoutStart, word(Def::WorkoutTableStart));
        setField32(m_flashHeader, kWorkoutEnd, end);
        setField32(m_flashHeader, kWorkoutFree, word(Def::WorkoutTableStart) + word(Def::WorkoutTableSize) - end);
    }
    // As with routes, the count lists exactly the records written, and left-out workouts are
    // reported ahead of a cut-off write.
    inside &= writer.u16(frame + kHeadCount, quint16(written));
    if (written < held) {
        JX_CRITICAL << held - written << "of" << held
                    << "workouts are left out: the workout table or the interval area cannot hold them";
        return false;
    }
    if (!inside) {
        JX_CRITICAL << "a workout record was cut off at the image end";
        return false;
    }
    return true;
}

bool JXPSF::finalizePOIFrame(QByteArray& image)
{
    qint64 frame = 0, table = 0;
    if (!placePOIFrame(frame, table))
        return false;
    JXPSFViewWriter writer(image);
    if (!writer.contains(frame, kPOIHeadSize)) {
        JX_WARNING << "POI frame at" << frame << "lies outside the image";
        return false;
    }
    const QVector<QPointer<JXPSFPOI>>& pois = *m_poiFrame->getPOIs();
    const Span poiArea = poiSpan();
    bool inside = true;
    int held = 0;
    int written = 0;
    bool full = false;
    for (const JXPSFPOI* poi : pois) {
        if (!poi)
            continue;
        ++held;
        // pos is computed even when the table is full; the full test in the condition keeps every
        // later POI out of the table.
        const qint64 pos = table + qint64(written) * JXPSFPOI::RecordSize;
        if (full || !poiArea.holds(pos, JXPSFPOI::RecordSize) || !writer.contains(pos, JXPSFPOI::RecordSize)) {
            full = true;
            continue;
        }
        // Longitude and latitude are stored as 32-bit patterns and the altitude as 16 bits.
        inside &= writer.u32(pos + kPOILng, quint32(poi->getLng()));
        inside &= writer.u32(pos + kPOILat, quint32(poi->getLat()));
        inside &= writer.u16(pos + kPOIAlt, quint16(poi->getAlt()));
        // Flags byte: 0x01 is the name type, 0x02 calibration and 0x04 uploaded.
        inside &=
            writer.u8(pos + kPOIFlags, quint8((poi->getNameType() ? 0x01 : 0) | (poi->getIsCalibration() ? 0x02 : 0) |
                                              (poi->getUploaded() ? 0x04 : 0)));
        inside &= writer.bytes(pos + kPOIName, poi->getName(), JXPSFPOI::NameSize, 0);
        inside &= writer.fill(pos + kPOIFiller, JXPSFPOI::RecordSize - kPOIFiller, char(0xFF));
        ++written;

        // The POI end advances per record, and the free count is truncated to the 16-bit field.
        const unsigned int end = word(Def::ImageAddress) + unsigned(pos) + JXPSFPOI::RecordSize;
        setField32(m_flashHeader, kPOIEnd, end);
        setField16(m_flashHeader, kPOIFree, word(Def::POITableStart) + word(Def::POITableSize) - end);
    }
    // The POI head is a single 32-bit count at the frame start, unlike the 10-byte heads of routes
    // and workouts.
    inside &= writer.u32(frame, unsigned(written));
    if (written < held) {
        JX_CRITICAL << held - written << "of" << held << "POIs are left out: the POI table cannot hold them";
        return false;
    }
    if (!inside) {
        JX_CRITICAL << "a POI record was cut off at the image end";
        return false;
    }
    return true;
}
