/*
 * Parses and writes back track segments, each a head (times, positions, flags, next offset, point
 * count, sensor-log offset) followed by fixed-size point records. The track frame keeps one copy
 * of the segment list and follows chains through it by next offsets. A byte budget caps how much
 * all chains together may read. Each segment keeps its point records raw and makes point objects
 * only on demand, as track points or route points depending on how it was loaded. finalize writes
 * a segment at a given position and links it to the next one through class-wide offsets.
 */
#include "psf/gen1/jxpsftrackframe.h"

#include "jxlog.h"
#include "psf/gen1/jxpsfchain.h"
#include "psf/gen1/jxpsfsensorlogframe.h"

namespace {

// Frame head
const int kSegListOffset = 0;

// Segment head
const int kStartTime = 0;
const int kStartLng = 4;
const int kStartLat = 8;
const int kEndLng = 12;
const int kEndLat = 16;
const int kStartAlt = 20;
const int kEndAlt = 22;
const int kFlags = 24;
const int kTimeUnit = 25;
const int kNextOffset = 28;
const int kPointCount = 32;
const int kSensorLogOffset = 36;

const quint8 kBreak = 0x01;
const quint8 kStartA = 0x02;
const quint8 kEndA = 0x04;
const quint8 kStartB = 0x08;
const quint8 kEndB = 0x10;

// Point
const int kLngDelta = 0;
const int kLatDelta = 2;
const int kAltDelta = 4;
const int kFifth = 5;

// Next offset of the last segment in a chain.
const unsigned int kChainEnd = 0xFFFFFFFFu;
// Point counts from this value up are read as zero. It is also the point limit used when a segment
// is read from a whole array.
const unsigned int kFirstBadCount = 0xFFFEu;

} // namespace

// Shared by every segment: finalize subtracts the head offset from its write position to get
// list-relative next offsets, and it stores the result in the tail offset.
unsigned int JXPSFTrack::m_head_offset_from_PSF = 0;
unsigned int JXPSFTrack::m_tail_offset_from_track_segmentlist = 0;

JXPSFTrackPoint::JXPSFTrackPoint(QByteArray* record, JXPSFField* parent) : JXPSFTrackPoint(JXPSFView(record), parent) {}

JXPSFTrackPoint::JXPSFTrackPoint(const JXPSFView& record, JXPSFField* parent) : JXPSFField(nullptr, parent)
{
    m_lngDelta = short(record.u16(kLngDelta));
    m_latDelta = short(record.u16(kLatDelta));
    // The altitude delta is one signed byte. The fifth byte is a time delta for track points and
    // flags for route points.
    m_altDelta = static_cast<signed char>(record.u8(kAltDelta));
    m_timeDelta = record.u8(kFifth);
    setSizeInRawData(RecordSize);
}

unsigned int JXPSFTrackPoint::finalize(QByteArray& out, unsigned int pos)
{
    JXPSFViewWriter writer(out);
    // A record that does not fit leaves the position unchanged, which tells the caller that
    // nothing was written.
    if (!writer.contains(pos, RecordSize))
        return pos;
    bool inside = true;
    inside &= writer.u16(pos + kLngDelta, quint16(m_lngDelta));
    inside &= writer.u16(pos + kLatDelta, quint16(m_latDelta));
    inside &= writer.u8(pos + kAltDelta, quint8(m_altDelta));
    inside &= writer.u8(pos + kFifth, m_timeDelta);
    return inside ? pos + RecordSize : pos;
}

JXPSFRoutePoint::JXPSFRoutePoint(JXPSFField* parent) : JXPSFField(nullptr, parent)
{
    setSizeInRawData(RecordSize);
}

JXPSFRoutePoint::JXPSFRoutePoint(QByteArray* record, JXPSFField* parent) : JXPSFRoutePoint(JXPSFView(record), parent) {}

JXPSFRoutePoint::JXPSFRoutePoint(const JXPSFView& record, JXPSFField* parent) : JXPSFField(nullptr, parent)
{
    m_lngDelta = short(record.u16(kLngDelta));
    m_latDelta = short(record.u16(kLatDelta));
    m_altDelta = static_cast<signed char>(record.u8(kAltDelta));
    const quint8 flags = record.u8(kFifth);
    // Only the three low bits are kept; the rest of the byte is dropped.
    m_flag1 = (flags & 0x01) != 0;
    m_flag2 = (flags & 0x02) != 0;
    m_flag3 = (flags & 0x04) != 0;
    setSizeInRawData(RecordSize);
}

unsigned int JXPSFRoutePoint::finalize(QByteArray& out, unsigned int pos)
{
    JXPSFViewWriter writer(out);
    if (!writer.contains(pos, RecordSize))
        return pos;
    bool inside = true;
    inside &= writer.u16(pos + kLngDelta, quint16(m_lngDelta));
    inside &= writer.u16(pos + kLatDelta, quint16(m_latDelta));
    inside &= writer.u8(pos + kAltDelta, quint8(m_altDelta));
    inside &= writer.u8(pos + kFifth, quint8((m_flag1 ? 0x01 : 0) | (m_flag2 ? 0x02 : 0) | (m_flag3 ? 0x04 : 0)));
    return inside ? pos + RecordSize : pos;
}

JXPSFTrack::JXPSFTrack(JXPSFField* parent) : JXPSFField(nullptr, parent)
{
    setSizeInRawData(HeadSize);
}

JXPSFTrack::JXPSFTrack(QByteArray* segment, int isTrack, JXPSFSensorLogFrame* logs, JXPSFField* parent)
    : JXPSFField(segment, parent)
{
    // Passing kFirstBadCount as the limit leaves only the segment's own bytes to bound the points.
    parse(JXPSFView(segment), isTrack, logs, kFirstBadCount);
}

JXPSFTrack::JXPSFTrack(const JXPSFView& segment, int isTrack, JXPSFSensorLogFrame* logs, qint64 maxPoints,
                       JXPSFField* parent)
    : JXPSFField(nullptr, parent)
{
    parse(segment, isTrack, logs, maxPoints);
}

JXPSFTrack::~JXPSFTrack()
{
    // Points made from the loaded records belong to the stores; those a caller added are on the heap.
    for (const QPointer<JXPSFRoutePoint>& point : qAsConst(m_routePoints)) {
        if (!m_routeStore.owns(point.data()))
            delete point.data();
    }
    for (const QPointer<JXPSFTrackPoint>& point : qAsConst(m_trackPoints)) {
        if (!m_trackStore.owns(point.data()))
            delete point.data();
    }
    for (const QPointer<JXPSFSensorLog>& log : qAsConst(m_sensorLogs))
        delete log.data();
}

void JXPSFTrack::parse(const JXPSFView& segment, int isTrack, JXPSFSensorLogFrame* logs, qint64 maxPoints)
{
    m_startTime = segment.u32(kStartTime);
    m_startLng = segment.u32(kStartLng);
    m_startLat = segment.u32(kStartLat);
    m_endLng = segment.u32(kEndLng);
    m_endLat = segment.u32(kEndLat);
    m_startAlt = short(segment.u16(kStartAlt));
    m_endAlt = short(segment.u16(kEndAlt));
    const quint8 flags = segment.u8(kFlags);
    m_breakFlag = (flags & kBreak) != 0;
    m_startFlagA = (flags & kStartA) != 0;
    m_endFlagA = (flags & kEndA) != 0;
    m_startFlagB = (flags & kStartB) != 0;
    m_endFlagB = (flags & kEndB) != 0;
    m_timeUnit = segment.u8(kTimeUnit);
    m_nextOffset = segment.u32(kNextOffset);
    const unsigned int count = segment.u32(kPointCount);
    m_sensorLogOffset = segment.u32(kSensorLogOffset);

    // The head's count is cut down to the whole records that fit after the head, and to maxPoints.
    // Example: a count of 100, with room for 60 records and a maxPoints of 80, keeps 60 and gives
    // a warning.
    const unsigned int wanted = count >= kFirstBadCount ? 0 : count;
    const qint64 fitting = qMax<qint64>(0, (segment.size() - HeadSize) / JXPSFTrackPoint::RecordSize);
    const qint64 points = qMin<qint64>(qMin<qint64>(wanted, fitting), qMax<qint64>(maxPoints, 0));
    if (points < wanted)
        JX_WARNING << "track segment holds" << points << "of" << wanted << "points";
    // The records are kept as they are; their objects are made when first asked for.
    m_loadedAsTrack = isTrack != 0;
    // The records are copied, so the segment does not depend on the list it was read from.
    const JXPSFView records = segment.sub(HeadSize, points * JXPSFTrackPoint::RecordSize);
    m_pointRecords = QByteArray(records.data(), int(records.size()));
    m_pointCount = unsigned(points);
    // The size covers only the head and the points kept, and loadChain charges it to its budget.
    setSizeInRawData(unsigned(HeadSize + points * JXPSFTrackPoint::RecordSize));

    // Only track segments load their sensor logs.
    if (isTrack)
        loadSensorLog(logs);
}

int JXPSFTrack::pendingPoints(bool isTrack) const
{
    // Pending records belong to the kind they were loaded as; asked for the other kind, none are
    // pending.
    return isTrack == m_loadedAsTrack ? m_pointRecords.size() / JXPSFTrackPoint::RecordSize : 0;
}

void JXPSFTrack::makePoints()
{
    if (m_pointRecords.isEmpty())
        return;
    const JXPSFView records(&m_pointRecords);
    const int count = m_pointRecords.size() / JXPSFTrackPoint::RecordSize;
    if (m_loadedAsTrack) {
        m_trackStore.reset(count);
        m_trackPoints.reserve(m_trackPoints.size() + count);
    } else {
        m_routeStore.reset(count);
        m_routePoints.reserve(m_routePoints.size() + count);
    }
    for (int i = 0; i < count; ++i) {
        const JXPSFView record = records.sub(qint64(i) * JXPSFTrackPoint::RecordSize, JXPSFTrackPoint::RecordSize);
        if (m_loadedAsTrack)
            m_trackPoints.append(m_trackStore.make(i, record));
        else
            m_routePoints.append(m_routeStore.make(i, record));
    }
    // Emptying the records ends the pending state, so from then on finalize writes the made
    // objects.
    m_pointRecords = QByteArray();
}

void JXPSFTrack::loadSensorLog(JXPSFSensorLogFrame* logs)
{
    if (!logs)
        return;
    m_sensorLogs += logs->loadChain(m_sensorLogOffset, this);
}

qint64 JXPSFTrack::writtenSize(bool isTrack) const
{
    // Counts the pending records and the made points of the kind asked for, for the fit check in
    // finalize.
    const int points = pendingPoints(isTrack) + (isTrack ? m_trackPoints.size() : m_routePoints.size());
    return HeadSize + qint64(points) * JXPSFTrackPoint::RecordSize;
}

unsigned int JXPSFTrack::finalize(QByteArray& out, unsigned int pos, bool hasNext, bool isTrack)
{
    JXPSFViewWriter writer(out);
    // The whole segment is checked before anything is written; returning pos tells the caller
    // there was no progress.
    if (!writer.contains(pos, writtenSize(isTrack))) {
        JX_WARNING << "track segment does not fit at" << pos;
        return pos;
    }
    bool inside = true;
    inside &= writer.u32(pos + kStartTime, m_startTime);
    inside &= writer.u32(pos + kStartLng, m_startLng);
    inside &= writer.u32(pos + kStartLat, m_startLat);
    inside &= writer.u32(pos + kEndLng, m_endLng);
    inside &= writer.u32(pos + kEndLat, m_endLat);
    inside &= writer.u16(pos + kStartAlt, quint16(m_startAlt));
    inside &= writer.u16(pos + kEndAlt, quint16(m_endAlt));
    inside &= writer.u8(pos + kFlags,
                        quint8((m_breakFlag ? kBreak : 0) | (m_startFlagA ? kStartA : 0) | (m_endFlagA ? kEndA : 0) |
                               (m_startFlagB ? kStartB : 0) | (m_endFlagB ? kEndB : 0)));
    inside &= writer.u8(pos + kTimeUnit, m_timeUnit);

    unsigned int end = pos + HeadSize;
    unsigned int written = 0;
    const int pending = pendingPoints(isTrack);
    // Pending raw records are copied straight across; otherwise the made point objects of the kind
    // asked for write themselves.
    if (pending > 0) {
        // Written as a made point would write itself: a route point keeps only its three flags.
        const JXPSFView records(&m_pointRecords);
        for (int i = 0; i < pending; ++i) {
            const qint64 at = qint64(i) * JXPSFTrackPoint::RecordSize;
            inside &= writer.u16(end + kLngDelta, records.u16(at + kLngDelta));
            inside &= writer.u16(end + kLatDelta, records.u16(at + kLatDelta));
            inside &= writer.u8(end + kAltDelta, records.u8(at + kAltDelta));
            inside &=
                writer.u8(end + kFifth, isTrack ? records.u8(at + kFifth) : quint8(records.u8(at + kFifth) & 0x07));
            end += JXPSFTrackPoint::RecordSize;
        }
        written = unsigned(pending);
    } else if (isTrack) {
        for (const QPointer<JXPSFTrackPoint>& point : qAsConst(m_trackPoints)) {
            if (point) {
                end = point->finalize(out, end);
                ++written;
            }
        }
    } else {
        for (const QPointer<JXPSFRoutePoint>& point : qAsConst(m_routePoints)) {
            if (point) {
                end = point->finalize(out, end);
                ++written;
            }
        }
    }
    // The count stored is the number of points written, not the number read.
    m_pointCount = written;
    inside &= writer.u32(pos + kPointCount, written);
    inside &= writer.u32(pos + kSensorLogOffset, m_sensorLogOffset);

    // The tail offset is the list-relative position just after this segment, where the next
    // segment is written. Example: a head offset of 4096 and an end of 4160 give 64, which becomes
    // the next offset when hasNext is set.
    m_tail_offset_from_track_segmentlist = end - m_head_offset_from_PSF;
    m_nextOffset = hasNext ? m_tail_offset_from_track_segmentlist : kChainEnd;
    inside &= writer.u32(pos + kNextOffset, m_nextOffset);
    // Any field out of range makes the call report no progress.
    if (!inside) {
        JX_WARNING << "track segment was cut off at the image end at" << pos;
        return pos;
    }
    return end;
}

JXPSFTrackFrame::JXPSFTrackFrame(QByteArray* raw, JXPSFField* parent, const JXPSFTableArea& area)
    : JXPSFField(raw, parent)
{
    const JXPSFView frame(raw);
    m_segListOffset = frame.u32(kSegListOffset);
    // The segment list starts at an offset given in the frame head and is clipped to its layout
    // area.
    const JXPSFView list = area.cut(frame.sub(m_segListOffset));
    // One copy per frame; segments are read in place from it.
    m_raw = QByteArray(list.data(), int(list.size()));
    // The budget starts at the list's size and limits what all chains together may read.
    m_budget = m_raw.size();
}

void JXPSFTrackFrame::setTrackRawData(QByteArray* raw)
{
    // Replacing the list restores the full budget.
    m_raw = raw ? *raw : QByteArray();
    m_budget = m_raw.size();
}

QVector<QPointer<JXPSFTrack>> JXPSFTrackFrame::loadChain(unsigned int offset, int isTrack, JXPSFSensorLogFrame* logs)
{
    QVector<QPointer<JXPSFTrack>> chain;
    const JXPSFView list(&m_raw);
    JXPSFChain links(list.size(), JXPSFTrack::HeadSize, "segment");
    // Following stops when links no longer admits the offset or when the budget is used up.
    while (links.admits(offset)) {
        // Each byte of the list pays for one record at most, however often the chains cross it.
        if (m_budget < JXPSFTrack::HeadSize) {
            JX_WARNING << "segment chains read more than their list holds";
            break;
        }
        // The segment may keep no more points than the remaining budget pays for beyond its head.
        const qint64 maxPoints = (m_budget - JXPSFTrack::HeadSize) / JXPSFTrackPoint::RecordSize;
        JXPSFTrack* segment = new JXPSFTrack(list.sub(offset), isTrack, logs, maxPoints);
        // The segment's size is charged to the budget, so crossing or looping chains cannot read
        // more than the list holds in total.
        m_budget -= segment->getSizeInRawData();
        chain.append(segment);
        // The next link comes from the segment's own head.
        offset = segment->getNextOffset();
    }
    return chain;
}
