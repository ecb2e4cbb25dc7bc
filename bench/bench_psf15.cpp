// Times the walks over second-generation flash records against plain loops over the same bytes, in one process so
// that both sides see the same machine state:
//   track:     JXPSFTrackPointIter over 100000 class-0 points (two segments) against a loop decoding the point format
//              in place (class from the tag); a loop that assumes class 0 is printed for reference;
//   sensor:    JXPSFSsrLogPointIter over 100000 samples of all seven fields (two logs) against a loop decoding the
//              samples in place into the same values through the same JXPSFValue decoders; the decoding written out
//              inline is printed for reference;
//   rearrange: rearrangeTrackTable of a full table-A segment list after half the routes were deleted, against a
//              memcpy of the kept segments plus a fresh loadTrackSegs of every kept route;
//   root walk: JXPSF_1_5 made over that full image, every route, segment and point (and sensor log, of which the
//              image has none) listed through it, then destroyed, against a plain loop over the route chain and the
//              segment chains decoding the same points, making as many small heap blocks as the root did (goal 2);
//   root deleteAllRoutes(0): on that image with the frames built, against a memcpy of the kept route records and
//              segments into place plus a fresh route and track frame loading every kept segment.
// Heap allocations are counted (operator new of this binary) over the iterator runs. Prints the median of RUNS runs
// per side and the ratio; goals: ratio <= 1.5 (2 for the root walk), no allocation per next(). The heap the root
// holds after its walk (glibc's count of bytes in use) is printed against what the plain loop's blocks take.
//
//   bench_psf15 [RUNS]

#include <QByteArray>
#include <QElapsedTimer>
#include <QtEndian>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "benchsupport.h"
#include "jxmemorypsfstore.h"
#include "jxpsftestimage.h"
#include "psf/gen2/jxextflashinfo_2m.h"
#include "psf/gen2/jxpsf_1_5.h"
#include "psf/gen2/jxpsfroute_1_5.h"
#include "psf/gen2/jxpsfrouteframe_1_5.h"
#include "psf/gen2/jxpsfsensorlog_1_5.h"
#include "psf/gen2/jxpsftrackframe_1_5.h"
#include "psf/gen2/jxpsftrackpoint_1_5.h"
#include "psf/gen2/jxpsftrackseg_1_5.h"
#include "psf/jxpsfvalue.h"

namespace {

// Counts every call of the replaced global operator new below. The track and sensor blocks read it
// around each iterator run, and the root blocks read it around a root's whole lifetime. Relaxed
// ordering is enough because only the totals are read, from the same thread.
std::atomic<long long> g_allocations{0};

} // namespace

// Replaces the global allocator for the whole binary, so allocations made inside the library code
// are counted as well. A zero-byte request still asks malloc for one byte, so each call gets its
// own block.
void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size ? size : 1))
        return block;
    // This is reached only when malloc returns null. Throwing bad_alloc keeps the usual contract
    // of operator new.
    throw std::bad_alloc();
}

// Blocks come from malloc in the operator new above, so they must go back through free, not the
// default deallocator.
void operator delete(void* block) noexcept
{
    std::free(block);
}

// The sized form is replaced too, so a sized delete also reaches free and never the default
// deallocator.
void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

namespace {

using Layout = JXPSFTestImage::Layout;

// Equals 2 × kPerRecord. Both fixtures split their items into two records of this size, and the
// report lines print this number as the next() calls per run.
const int kPoints = 100000;
const int kPerRecord = 50000;
// An all-ones 32-bit word ends a chain: the next-segment link at header offset 28, the next-route
// link at record offset 28, and the empty link fields of the fixtures.
const quint32 None = 0xFFFFFFFF;

// Keeps the optimiser from dropping a loop whose result is otherwise unused.
volatile double g_sink = 0;

// Takes the values by copy, so sorting leaves the caller's timings in run order. With an odd count
// it returns the true middle; with an even count it returns the upper of the two middle values. It
// needs at least one value, which main ensures by running at least once.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void put32(char* at, quint32 value)
{
    // Writes the value as four little-endian bytes at any alignment, the byte order every reader
    // in this file decodes.
    qToLittleEndian<quint32>(value, at);
}

// Two segments of 50000 class-0 points with varying deltas and time counts.
std::vector<char> trackBytes()
{
    // Each segment is a 40-byte header followed by 6-byte class-0 points: a tag, a one-byte
    // altitude delta and two 16-bit position deltas. 40 + 6 × 50000 = 300040 bytes per segment.
    const int segmentSize = 40 + 6 * kPerRecord;
    std::vector<char> bytes(size_t(2 * segmentSize), '\0');
    // This linear congruential generator has a fixed seed, so every run builds the same bytes and
    // the equality check in main is repeatable.
    quint32 state = 12345;
    for (int segment = 0; segment < 2; ++segment) {
        char* head = bytes.data() + segment * segmentSize;
        // Header offsets as the loops read them: 0 start time, 4 longitude, 8 latitude, 20
        // altitude, 25 time step, 28 next-segment link, 32 point count, 36 a further link left as
        // None.
        put32(head, 1700000000);
        put32(head + 4, quint32(8000000));
        put32(head + 8, quint32(47000000));
        // The loops decode the raw altitude as raw × 0.25 − 1000, so 4400 gives a starting
        // altitude of 100.
        qToLittleEndian<qint16>(4400, head + 20);
        head[25] = 1;
        put32(head + 28, None);
        put32(head + 32, kPerRecord);
        put32(head + 36, None);
        for (int index = 0; index < kPerRecord; ++index) {
            char* point = head + 40 + 6 * index;
            state = state * 1664525u + 1013904223u;
            // Bits 2 to 7 carry a time count from 0 to 63, and bits 0 and 1 are left clear, which
            // makes every point class 0.
            point[0] = char(((state >> 8) & 0x3F) << 2);
            point[1] = char(state >> 16);
            qToLittleEndian<qint16>(qint16(state >> 4), point + 2);
            qToLittleEndian<qint16>(qint16(state >> 12), point + 4);
        }
    }
    return bytes;
}

// Two logs of 50000 samples with all seven fields.
std::vector<char> sensorBytes()
{
    // Each log is a 16-byte header followed by 10-byte samples: 16 + 10 × 50000 = 500016 bytes per
    // log.
    const int logSize = 16 + 10 * kPerRecord;
    std::vector<char> bytes(size_t(2 * logSize), '\0');
    quint32 state = 54321;
    for (int log = 0; log < 2; ++log) {
        char* head = bytes.data() + log * logSize;
        put32(head, 1700000000);
        put32(head + 4, None);
        // Header offsets as the loops read them: 0 start time, 4 a link left as None, 8 the time
        // step, 9 the field flags, 10 a 16-bit sample count. With a 16-bit count, one log holds at
        // most 65535 samples.
        head[8] = 1;
        head[9] = 0x7F;
        qToLittleEndian<quint16>(kPerRecord, head + 10);
        for (int index = 0; index < kPerRecord * 10; ++index) {
            state = state * 1664525u + 1013904223u;
            // Every sample byte is random, so all-ones raw values turn up and exercise the 65535
            // branches of the decoders.
            head[16 + index] = char(state >> 24);
        }
    }
    return bytes;
}

// Adds the four decoded values of each point in the same order as trackLoop does. This ordering is
// what lets main compare the two sums with exact equality.
double trackIterator(std::vector<JXPSFTrackSeg_1_5*>& segments)
{
    double sum = 0;
    for (JXPSFTrackSeg_1_5* segment : segments) {
        JXPSFTrackPointIter points = segment->getPointIterator();
        while (points.next())
            sum += points.getLatlng().getLat() + points.getLatlng().getLng() + points.getAlt() + points.getTime();
    }
    return sum;
}

// The point format decoded in place: the class in the tag picks the delta widths.
double trackLoop(const std::vector<char>& bytes)
{
    double sum = 0;
    const char* head = bytes.data();
    for (int segment = 0; segment < 2; ++segment) {
        // Latitude and longitude start from the header and then accumulate per-point deltas, so
        // each point depends on all the points before it.
        qint32 lon = qFromLittleEndian<qint32>(head + 4);
        qint32 lat = qFromLittleEndian<qint32>(head + 8);
        double alt = qFromLittleEndian<qint16>(head + 20) * 0.25 - 1000;
        quint32 time = qFromLittleEndian<quint32>(head);
        const quint32 interval = quint8(head[25]);
        const quint32 count = qFromLittleEndian<quint32>(head + 32);
        const char* point = head + 40;
        // Tag bit 0 widens the altitude delta to 16 bits, and tag bit 1 widens both position
        // deltas to 32 bits. A point therefore takes 6, 7, 10 or 11 bytes. For example, tag 0x0C
        // (class 0, time count 3) reads one altitude byte, two 16-bit deltas and advances 6 bytes,
        // with time growing by 3 × the step.
        for (quint32 index = 0; index < count; ++index) {
            const quint8 tag = quint8(point[0]);
            const bool wideAltitude = (tag & 1) != 0;
            const bool widePosition = (tag & 2) != 0;
            const int altitude = wideAltitude ? qFromLittleEndian<qint16>(point + 1) : qint8(point[1]);
            const char* position = point + (wideAltitude ? 3 : 2);
            const qint32 dlon = widePosition ? qFromLittleEndian<qint32>(position) : qFromLittleEndian<qint16>(position);
            const qint32 dlat = widePosition ? qFromLittleEndian<qint32>(position + 4) : qFromLittleEndian<qint16>(position + 2);
            alt += altitude / 10.0;
            // The addition is done in unsigned arithmetic so that a delta past the 32-bit range
            // wraps instead of overflowing a signed integer.
            lon = qint32(quint32(lon) + quint32(dlon));
            lat = qint32(quint32(lat) + quint32(dlat));
            time += quint32(tag >> 2) * interval;
            sum += lat + lon + alt + time;
            point = position + (widePosition ? 8 : 4);
        }
        // The next segment starts straight after the last point. This holds because trackBytes
        // lays the two segments end to end.
        head = point;
    }
    return sum;
}

// The same for class-0 points only, knowing that all of them are: no decoding of the class.
double trackLoopClassZero(const std::vector<char>& bytes)
{
    // This loop is correct only because trackBytes clears the class bits of every tag. main checks
    // that it agrees with trackLoop before any timing.
    double sum = 0;
    const char* head = bytes.data();
    for (int segment = 0; segment < 2; ++segment) {
        qint32 lon = qFromLittleEndian<qint32>(head + 4);
        qint32 lat = qFromLittleEndian<qint32>(head + 8);
        double alt = qFromLittleEndian<qint16>(head + 20) * 0.25 - 1000;
        quint32 time = qFromLittleEndian<quint32>(head);
        const quint32 interval = quint8(head[25]);
        const quint32 count = qFromLittleEndian<quint32>(head + 32);
        const char* point = head + 40;
        for (quint32 index = 0; index < count; ++index) {
            const quint8 tag = quint8(point[0]);
            alt += qint8(point[1]) / 10.0;
            lon = qint32(quint32(lon) + quint32(qFromLittleEndian<qint16>(point + 2)));
            lat = qint32(quint32(lat) + quint32(qFromLittleEndian<qint16>(point + 4)));
            time += quint32(tag >> 2) * interval;
            sum += lat + lon + alt + time;
            // Class 0 has a fixed 6-byte stride, so no width decision is made per point.
            point += 6;
        }
        head = point;
    }
    return sum;
}

// Adds the sample time and the six decoded fields in the order sensorLoop uses, so main can
// require the two sums to be exactly equal.
double sensorIterator(std::vector<JXPSFSensorLog_1_5*>& logs)
{
    double sum = 0;
    for (JXPSFSensorLog_1_5* log : logs) {
        JXPSFSsrLogPointIter samples = log->getPointIterator();
        while (samples.next()) {
            sum += samples.getTime() + samples.getSpeed().getValue() + samples.getRPM().getValue()
                   + samples.getBPM().getValue() + samples.getPower().getValue() + samples.getTemperature().getValue()
                   + samples.getBRM().getValue();
        }
    }
    return sum;
}

// The samples decoded in place at the positions of flags 0x7F, into the same values through the same decoders.
double sensorLoop(const std::vector<char>& bytes)
{
    double sum = 0;
    const char* head = bytes.data();
    for (int log = 0; log < 2; ++log) {
        // Sample times are not stored per sample; they are start + step × index. With start
        // 1700000000 and step 1, sample 5 gets 1700000005.
        const quint32 start = qFromLittleEndian<quint32>(head);
        const quint32 interval = quint8(head[8]);
        const quint16 count = qFromLittleEndian<quint16>(head + 10);
        const char* sample = head + 16;
        // The fields sit at fixed positions: speed 0, RPM 1, BPM 2, power 3–4, temperature 5–6,
        // BRM 7–8. They are decoded in place and each sample advances 10 bytes.
        for (quint32 index = 0; index < count; ++index) {
            sum += start + interval * index + JXPSFValue::fromPSFSpeed(quint8(sample[0])).getValue()
                   + JXPSFValue(quint8(sample[1])).getValue() + JXPSFValue(quint8(sample[2])).getValue()
                   + JXPSFValue(qFromLittleEndian<quint16>(sample + 3)).getValue()
                   + JXPSFValue::fromPSFTemperature(qFromLittleEndian<qint16>(sample + 5)).getValue()
                   + JXPSFValue::fromPSFBrm(qFromLittleEndian<quint16>(sample + 7)).getValue();
            sample += 10;
        }
        // The second log begins right after the last sample, as sensorBytes lays the two logs out.
        head = sample;
    }
    return sum;
}

// The same with the decoding written out inline, as arithmetic on the raw fields.
double sensorLoopInline(const std::vector<char>& bytes)
{
    double sum = 0;
    const char* head = bytes.data();
    for (int log = 0; log < 2; ++log) {
        const quint32 start = qFromLittleEndian<quint32>(head);
        const quint32 interval = quint8(head[8]);
        const quint16 count = qFromLittleEndian<quint16>(head + 10);
        const char* sample = head + 16;
        for (quint32 index = 0; index < count; ++index) {
            const quint8 speed = quint8(sample[0]);
            const quint8 rpm = quint8(sample[1]);
            const quint8 bpm = quint8(sample[2]);
            const quint16 power = qFromLittleEndian<quint16>(sample + 3);
            const qint16 temperature = qFromLittleEndian<qint16>(sample + 5);
            const quint16 brm = qFromLittleEndian<quint16>(sample + 7);
            // An all-ones raw value decodes to 65535. Otherwise speed is raw × 3.6 × 0.125 (raw 40
            // gives 18), temperature is raw / 10, BRM is raw × 2, and the other fields are used as
            // they are. main checks that these sums equal sensorLoop's sums.
            sum += start + interval * index + (speed == 0xFF ? 65535.0 : speed * 3.6 * 0.125)
                   + (rpm == 0xFF ? 65535.0 : rpm) + (bpm == 0xFF ? 65535.0 : bpm)
                   + (power == 0xFFFF ? 65535.0 : power) + temperature / 10.0 + (brm == 0xFFFF ? 65535.0 : brm * 2.0);
            sample += 10;
        }
        head = sample;
    }
    return sum;
}

// A table-A image whose segment list is full: 200 routes, alternately planned and recorded, each with one segment
// of 532 class-0 points.
QByteArray fullTrackImage()
{
    // Starts from the layout-A empty image and writes records and segments straight into its route
    // and track tables. The copy into a std::vector gives writable storage.
    const QByteArray empty = JXPSFTestImage::emptyImage(Layout::A);
    std::vector<char> image(empty.constBegin(), empty.constEnd());
    const JXPSFTestImage::Area route = JXPSFTestImage::route(Layout::A);
    const JXPSFTestImage::Area track = JXPSFTestImage::track(Layout::A);
    const int routes = 200;
    const int points = 532;
    // 40 + 6 × 532 = 3232 bytes per segment, so the 200 segments take 646400 bytes of the list.
    const int segmentSize = 40 + 6 * points;
    // The route frame keeps its 16-bit route count at offset 8. plainWalk reads the count from the
    // same place.
    qToLittleEndian<quint16>(routes, image.data() + route.frameStart + 8);
    quint32 state = 777;
    for (int index = 0; index < routes; ++index) {
        char* record = image.data() + route.tableStart + 36 * index;
        // A route record is 36 bytes. It is filled with 0xFF first, so fields that are not written
        // read as all ones.
        memset(record, 0xFF, 36);
        // Byte 4 alternates 0 and 1, so the even-indexed routes carry 0 and the odd-indexed ones
        // carry 1. The plain side of the deleteAllRoutes block keeps a record only when bit 0 is
        // set.
        record[4] = char(index % 2);
        // Offset 8 holds the segment's offset within the track list, and offset 28 links to the
        // next record's offset in the route table, with None on the last record. Routes therefore
        // chain in index order from offset 0.
        put32(record + 8, quint32(index * segmentSize));
        put32(record + 28, index + 1 < routes ? quint32(36 * (index + 1)) : None);
        char* head = image.data() + track.tableStart + index * segmentSize;
        // A zeroed header gives a start time, position, altitude and time step of 0. With a step
        // of 0, time never advances within these segments.
        memset(head, 0, 40);
        put32(head + 28, None);
        put32(head + 32, points);
        put32(head + 36, None);
        for (int point = 0; point < points; ++point) {
            state = state * 1664525u + 1013904223u;
            char* at = head + 40 + 6 * point;
            // Masking with 0xFC clears the two class bits, so every point is class 0 and 6 bytes
            // long.
            at[0] = char((state >> 24) & 0xFC);
            at[1] = char(state >> 8);
            qToLittleEndian<quint16>(quint16(state >> 4), at + 2);
            qToLittleEndian<quint16>(quint16(state >> 12), at + 4);
        }
    }
    // Header word 144 receives the end of the used track list, and word 136 receives the bytes
    // left in the list after the 200 segments.
    qToLittleEndian<quint32>(track.tableStart + routes * segmentSize, image.data() + 144);
    qToLittleEndian<quint32>(track.tableSize - routes * segmentSize, image.data() + 136);
    return QByteArray(image.data(), int(image.size()));
}

void report(const char* what, double ours, double plain, double goal = 1.5)
{
    // The ratio is ours / plain, so a value above 1 means the library side is slower than the
    // plain loop.
    std::printf("%-64s %9.3f ms  baseline %9.3f ms  ratio %.2f (goal <= %.2f)\n", what, ours, plain, ours / plain,
                goal);
}

size_t heapInUse()
{
    // glibc's count of bytes currently allocated. It covers every allocation in the process, which
    // is why callers take the difference between two readings.
    return mallinfo2().uordblks;
}

// One segment's points decoded in place, as trackLoop does, added to one running sum as the walk adds them.
void segmentPoints(const char* head, double& sum)
{
    // This is the per-segment body of trackLoop. The sum is passed by reference so the additions
    // happen in the same order as rootWalk's, across all routes and segments.
    qint32 lon = qFromLittleEndian<qint32>(head + 4);
    qint32 lat = qFromLittleEndian<qint32>(head + 8);
    double alt = qFromLittleEndian<qint16>(head + 20) * 0.25 - 1000;
    quint32 time = qFromLittleEndian<quint32>(head);
    const quint32 interval = quint8(head[25]);
    const quint32 count = qFromLittleEndian<quint32>(head + 32);
    const char* point = head + 40;
    for (quint32 index = 0; index < count; ++index) {
        const quint8 tag = quint8(point[0]);
        const bool wideAltitude = (tag & 1) != 0;
        const bool widePosition = (tag & 2) != 0;
        const int altitude = wideAltitude ? qFromLittleEndian<qint16>(point + 1) : qint8(point[1]);
        const char* position = point + (wideAltitude ? 3 : 2);
        const qint32 dlon = widePosition ? qFromLittleEndian<qint32>(position) : qFromLittleEndian<qint16>(position);
        const qint32 dlat =
            widePosition ? qFromLittleEndian<qint32>(position + 4) : qFromLittleEndian<qint16>(position + 2);
        alt += altitude / 10.0;
        lon = qint32(quint32(lon) + quint32(dlon));
        lat = qint32(quint32(lat) + quint32(dlat));
        time += quint32(tag >> 2) * interval;
        sum += lat + lon + alt + time;
        point = position + (widePosition ? 8 : 4);
    }
}

// Walks every route, each route's segments, every point of each segment, and then each route's
// sensor-log samples, summing the values. main treats a result of 0 as a failure, because real
// data never sums to 0 here.
double rootWalk(JXPSF_1_5& root)
{
    double sum = 0;
    // Nothing walked (0) when the root cannot give what it holds: the caller reports that.
    QVector<JXPSFRoute_1_5*> routes;
    if (!root.getAllRoutes(routes))
        return 0;
    for (JXPSFRoute_1_5* route : qAsConst(routes)) {
        QVector<JXPSFTrackSeg_1_5*> segments;
        if (!root.getTrackOfRoute(route, segments))
            return 0;
        for (JXPSFTrackSeg_1_5* segment : qAsConst(segments)) {
            JXPSFTrackPointIter points = segment->getPointIterator();
            while (points.next())
                sum += points.getLatlng().getLat() + points.getLatlng().getLng() + points.getAlt() + points.getTime();
        }
        QVector<JXPSFSensorLog_1_5*> logs;
        // A route without sensor logs is not an error: if getSensorLogOfRoute fails, that route's
        // logs are just skipped. Only sample times are added, matching what plainWalk can compute.
        if (root.getSensorLogOfRoute(route, logs)) {
            for (JXPSFSensorLog_1_5* log : qAsConst(logs)) {
                JXPSFSsrLogPointIter samples = log->getPointIterator();
                while (samples.next())
                    sum += samples.getTime();
            }
        }
    }
    return sum;
}

// A record seen by the plain loop, as small as a view can be.
struct PlainView
{
    const char* data;
    PlainView* next;
};

// The route chain and each route's segment chain, with one block per record and then as many more as make up
// blocks; heapHeld gets the bytes in use with all of them alive.
double plainWalk(const char* image, long long blocks, size_t& heapHeld)
{
    const JXPSFTestImage::Area route = JXPSFTestImage::route(Layout::A);
    const JXPSFTestImage::Area track = JXPSFTestImage::track(Layout::A);
    const size_t before = heapInUse();
    double sum = 0;
    PlainView* views = nullptr;
    long long made = 0;
    // Follows the chain from record offset 0 and stops after the frame's route count or at a None
    // link, whichever comes first.
    const quint16 count = qFromLittleEndian<quint16>(image + route.frameStart + 8);
    quint32 offset = 0;
    for (quint16 index = 0; index < count && offset != None; ++index) {
        const char* record = image + route.tableStart + offset;
        views = new PlainView{record, views};
        ++made;
        quint32 segment = qFromLittleEndian<quint32>(record + 8);
        // Each segment header links to the next segment of the same route at offset 28. In the
        // full image every route has exactly one segment, so this loop runs once per route.
        while (segment != None) {
            const char* head = image + track.tableStart + segment;
            views = new PlainView{head, views};
            ++made;
            segmentPoints(head, sum);
            segment = qFromLittleEndian<quint32>(head + 28);
        }
        offset = qFromLittleEndian<quint32>(record + 28);
    }
    // Pads with empty views until the block count equals the one the root made, so both sides pay
    // for the same number of allocations. If the walk already made as many blocks or more, nothing
    // is added.
    for (; made < blocks; ++made)
        views = new PlainView{nullptr, views};
    // Read while every view is still alive, to compare with the root's heap use before it is
    // destroyed.
    heapHeld = heapInUse() - before;
    while (views) {
        PlainView* next = views->next;
        delete views;
        views = next;
    }
    return sum;
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(quietHandler);
    // Defaults to 11 runs. A non-numeric or non-positive argument becomes 1 run, which keeps
    // median from receiving an empty vector.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    QElapsedTimer timer;

    // Track points.
    std::vector<char> track = trackBytes();
    // Both segments are given the end of the whole buffer as their bound. The second segment
    // starts where the first one's points end.
    const char* trackEnd = track.data() + track.size();
    std::vector<JXPSFTrackSeg_1_5*> segments{new JXPSFTrackSeg_1_5(track.data(), false, trackEnd),
                                             new JXPSFTrackSeg_1_5(track.data() + 40 + 6 * kPerRecord, false, trackEnd)};
    // Before any timing, this checks that the iterator and trackLoop compute exactly the same sum,
    // and that the class-0 shortcut agrees with the full decoding, which confirms the data really
    // is all class 0.
    if (trackIterator(segments) != trackLoop(track) || trackLoop(track) != trackLoopClassZero(track)) {
        std::fprintf(stderr, "the track iterator and the loop disagree\n");
        return 1;
    }
    std::vector<double> ours, plain, reference;
    ours.reserve(size_t(runs));
    long long allocations = 0;
    for (int run = 0; run < runs; ++run) {
        // Only the iterator run is counted. The plain loops allocate nothing, and the push_back
        // calls come after the counter has been read.
        const long long before = g_allocations.load();
        timer.start();
        // Reading and writing the volatile sink forces each sum to be computed.
        g_sink = g_sink + trackIterator(segments);
        const double elapsed = timer.nsecsElapsed() / 1e6;
        allocations += g_allocations.load() - before;
        ours.push_back(elapsed);
        timer.start();
        g_sink = g_sink + trackLoop(track);
        plain.push_back(timer.nsecsElapsed() / 1e6);
        timer.start();
        g_sink = g_sink + trackLoopClassZero(track);
        reference.push_back(timer.nsecsElapsed() / 1e6);
    }
    report("JXPSFTrackPointIter, 100000 class-0 points", median(ours), median(plain));
    std::printf("  heap allocations: %lld in %d runs of %d next() calls\n", allocations, runs, kPoints);
    std::printf("  for reference, a loop that assumes class 0: %.3f ms (iterator / it: %.2f)\n", median(reference),
                median(ours) / median(reference));

    // Sensor samples.
    std::vector<char> sensor = sensorBytes();
    const char* sensorEnd = sensor.data() + sensor.size();
    std::vector<JXPSFSensorLog_1_5*> logs{new JXPSFSensorLog_1_5(sensor.data(), sensorEnd),
                                          new JXPSFSensorLog_1_5(sensor.data() + 16 + 10 * kPerRecord, sensorEnd)};
    // Same check as for the track: the iterator, the JXPSFValue-decoding loop and the inline
    // decoding must produce identical sums before anything is timed.
    if (sensorIterator(logs) != sensorLoop(sensor) || sensorLoop(sensor) != sensorLoopInline(sensor)) {
        std::fprintf(stderr, "the sensor iterator and the loop disagree\n");
        return 1;
    }
    ours.clear();
    plain.clear();
    reference.clear();
    allocations = 0;
    for (int run = 0; run < runs; ++run) {
        const long long before = g_allocations.load();
        timer.start();
        g_sink = g_sink + sensorIterator(logs);
        const double elapsed = timer.nsecsElapsed() / 1e6;
        allocations += g_allocations.load() - before;
        ours.push_back(elapsed);
        timer.start();
        g_sink = g_sink + sensorLoop(sensor);
        plain.push_back(timer.nsecsElapsed() / 1e6);
        timer.start();
        g_sink = g_sink + sensorLoopInline(sensor);
        reference.push_back(timer.nsecsElapsed() / 1e6);
    }
    report("JXPSFSsrLogPointIter, 100000 samples of flags 0x7F", median(ours), median(plain));
    std::printf("  heap allocations: %lld in %d runs of %d next() calls\n", allocations, runs, kPoints);
    std::printf("  for reference, the decoding written inline: %.3f ms (iterator / it: %.2f)\n", median(reference),
                median(ours) / median(reference));

    // Packing the segment list.
    const QByteArray full = fullTrackImage();
    const JXPSFTestImage::Area routeArea = JXPSFTestImage::route(Layout::A);
    const JXPSFTestImage::Area trackArea = JXPSFTestImage::track(Layout::A);
    JXMemoryPSFStore store;
    JXExtFlashInfo_2M info(&store);
    store.setFlashInfo(&info);
    // Defines the flash layout that the frames below read through &info.
    info.initialFlashDef(reinterpret_cast<const unsigned char*>("1510"));
    const char* imageEnd = store.bytes() + JXMemoryPSFStore::ImageSize;
    // A scratch area as large as the track list. The packing baseline copies kept segments into
    // it, and the deleteAllRoutes baseline reuses it.
    std::vector<char> kept(trackArea.tableSize);
    ours.clear();
    plain.clear();
    for (int run = 0; run < runs; ++run) {
        // Restores the full image so that every run packs the same 200-route state.
        store.setImage(full);
        {
            JXPSFRouteFrame_1_5 routes(store.bytes() + routeArea.frameStart, &info, imageEnd);
            JXPSFTrackFrame_1_5 tracks(store.bytes() + trackArea.frameStart, &info, imageEnd);
            // Runs before the clock starts, so only rearrangeTrackTable is timed.
            routes.deleteAllRoutes(0, &info);
            QVector<JXPSFRoute_1_5*> remaining = routes.getRoutes();
            timer.start();
            tracks.rearrangeTrackTable(remaining, &info);
            ours.push_back(timer.nsecsElapsed() / 1e6);
            // With 100 routes kept and packed from offset 0, the last kept segment must sit at 99
            // × 3232 = 319968.
            if (remaining.size() != 100 || remaining.last()->getTrkOffset() != 99u * (40 + 6 * 532)) {
                std::fprintf(stderr, "packing kept the wrong segments\n");
                return 1;
            }
        }
        // The frames of the first side were destroyed at the end of their scope, so the image can
        // be replaced here.
        store.setImage(full);
        {
            JXPSFRouteFrame_1_5 routes(store.bytes() + routeArea.frameStart, &info, imageEnd);
            JXPSFTrackFrame_1_5 tracks(store.bytes() + trackArea.frameStart, &info, imageEnd);
            routes.deleteAllRoutes(0, &info);
            QVector<JXPSFRoute_1_5*> remaining = routes.getRoutes();
            timer.start();
            size_t used = 0;
            for (JXPSFRoute_1_5* route : qAsConst(remaining)) {
                // Each kept segment's length is taken from its point count at offset 32: 40 + 6 ×
                // 532 = 3232 bytes. The segments are appended to the scratch area, not back into
                // the image.
                const char* head = tracks.getSegList().begin() + route->getTrkOffset();
                const size_t size = 40 + 6 * qFromLittleEndian<quint32>(head + 32);
                memcpy(kept.data() + used, head, size);
                used += size;
            }
            for (JXPSFRoute_1_5* route : qAsConst(remaining))
                tracks.loadTrackSegs(route);
            plain.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    report("rearrangeTrackTable, full table-A list, half the routes kept", median(ours), median(plain));

    // The root over the same image: a walk through everything, then deleting the planned routes.
    ours.clear();
    plain.clear();
    long long rootBlocks = -1;
    size_t rootHeld = 0;
    size_t plainHeld = 0;
    for (int run = 0; run < runs; ++run) {
        store.setImage(full);
        const long long before = g_allocations.load();
        // The timer and both counters span the root's construction, the walk and its destruction.
        const size_t heapBefore = heapInUse();
        timer.start();
        double walked = 0;
        {
            JXPSF_1_5 root(&store);
            walked = rootWalk(root);
            // Read while the root is still alive; its destructor runs at the closing brace.
            rootHeld = heapInUse() - heapBefore;
        }
        ours.push_back(timer.nsecsElapsed() / 1e6);
        // The block count is taken from the first run only, and plainWalk pads up to that same
        // number on every run.
        if (rootBlocks < 0)
            rootBlocks = g_allocations.load() - before;
        timer.start();
        const double loop = plainWalk(store.bytes(), rootBlocks, plainHeld);
        plain.push_back(timer.nsecsElapsed() / 1e6);
        // rootWalk returns 0 when the root cannot list its routes or segments, so a zero sum is
        // treated as a failure even when both sides agree.
        if (walked != loop || walked == 0) {
            std::fprintf(stderr, "the root walk and the plain loop disagree\n");
            return 1;
        }
        g_sink = g_sink + walked;
    }
    // Goal 2 applies here. 200 routes × 532 points = 106400 points.
    report("JXPSF_1_5 walk, full table-A image (200 routes, 106400 points)", median(ours), median(plain), 2.0);
    std::printf("  %lld heap blocks per walk on both sides; heap held after the walk: root %zu KB, plain %zu KB\n",
                rootBlocks, rootHeld / 1024, plainHeld / 1024);

    ours.clear();
    plain.clear();
    std::vector<char> keptRoutes(routeArea.tableSize);
    for (int run = 0; run < runs; ++run) {
        store.setImage(full);
        {
            JXPSF_1_5 root(&store);
            // The frames are confirmed to exist before the clock starts, so the timed call runs
            // with them already built.
            if (!root.getWorkoutLogFrame() || !root.getTrackFrame() || !root.getSensorLogFrame()
                || !root.getUserInfoFrame()) {
                std::fprintf(stderr, "the root built no frames\n");
                return 1;
            }
            timer.start();
            const bool deleted = root.deleteAllRoutes(0);
            ours.push_back(timer.nsecsElapsed() / 1e6);
            QVector<JXPSFRoute_1_5*> remaining;
            // deleteAllRoutes(0) must leave 100 routes, with their segments packed so that the
            // last one sits at 99 × 3232.
            if (!deleted || !root.getAllRoutes(remaining) || remaining.size() != 100 ||
                remaining.last()->getTrkOffset() != 99u * (40 + 6 * 532)) {
                std::fprintf(stderr, "deleteAllRoutes(0) failed or kept the wrong routes\n");
                return 1;
            }
        }
        store.setImage(full);
        {
            timer.start();
            char* routeTable = store.bytes() + routeArea.tableStart;
            char* segmentList = store.bytes() + trackArea.tableStart;
            size_t routeBytes = 0;
            size_t segmentBytes = 0;
            quint32 offset = 0;
            while (offset != None) {
                const char* record = routeTable + offset;
                // The next link is read before the kept test, so `continue` still advances along
                // the chain.
                offset = qFromLittleEndian<quint32>(record + 28);
                if (!(record[4] & 1))
                    continue;
                const char* head = segmentList + qFromLittleEndian<quint32>(record + 8);
                const size_t size = 40 + 6 * qFromLittleEndian<quint32>(head + 32);
                memcpy(keptRoutes.data() + routeBytes, record, 36);
                // Each kept record gets its segment's new packed offset, and a link to the next
                // packed slot whenever the original record had a successor.
                put32(keptRoutes.data() + routeBytes + 8, quint32(segmentBytes));
                put32(keptRoutes.data() + routeBytes + 28, offset == None ? None : quint32(routeBytes + 36));
                memcpy(kept.data() + segmentBytes, head, size);
                routeBytes += 36;
                segmentBytes += size;
            }
            put32(keptRoutes.data() + routeBytes - 36 + 28, None);
            memcpy(routeTable, keptRoutes.data(), routeBytes);
            // The space after the packed records and after the packed segments is filled with
            // 0xFF. Then the new count goes into the frame, and the route and track frames are
            // rebuilt from the packed bytes, all inside the timed span.
            memset(routeTable + routeBytes, 0xFF, routeArea.tableSize - routeBytes);
            memcpy(segmentList, kept.data(), segmentBytes);
            memset(segmentList + segmentBytes, 0xFF, trackArea.tableSize - segmentBytes);
            qToLittleEndian<quint16>(quint16(routeBytes / 36), store.bytes() + routeArea.frameStart + 8);
            JXPSFRouteFrame_1_5 routes(store.bytes() + routeArea.frameStart, &info, imageEnd);
            JXPSFTrackFrame_1_5 tracks(store.bytes() + trackArea.frameStart, &info, imageEnd);
            for (JXPSFRoute_1_5* route : qAsConst(routes.getRoutes()))
                tracks.loadTrackSegs(route);
            plain.push_back(timer.nsecsElapsed() / 1e6);
            // Checked after the timer stops, so the check is not part of the measured time.
            if (routes.getRoutes().size() != 100) {
                std::fprintf(stderr, "the plain packing kept the wrong routes\n");
                return 1;
            }
        }
    }
    report("JXPSF_1_5::deleteAllRoutes(0), full table-A image, 100 of 200 kept", median(ours), median(plain));
    std::printf("median of %d runs each\n", runs);

    // Frees the segments and logs built for the first two blocks. Their byte buffers stay alive
    // until main returns.
    qDeleteAll(segments.begin(), segments.end());
    qDeleteAll(logs.begin(), logs.end());
    return 0;
}
