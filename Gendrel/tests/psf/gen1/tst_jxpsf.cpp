/*
 * Tests the first-generation PSF reader and writer against flash images built by the fixture
 * helpers. Each test reads an image into a JXPSF root through JXPSFReader::getPSF and inspects or
 * edits its POI, route and workout frames. Most then trim with removeOverSizePois,
 * removeOverSizeRoutes and removeOverWorkouts and call finalize, which writes back into a byte
 * array and into an optional 256-byte flash header block. Data-driven tests pass Mutation lambdas
 * that damage the image before reading. They check the record counts, finalize's result, and that
 * bytes outside the writable areas keep their values.
 */
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "jxpsfimagefixture.h"
#include "psf/gen1/jxpsf.h"
#include "psf/gen1/jxpsfdistheader.h"
#include "psf/gen1/jxpsfpoiframe.h"
#include "psf/gen1/jxpsfrouteframe.h"
#include "psf/gen1/jxpsfsensorlogframe.h"
#include "psf/gen1/jxpsftrackframe.h"
#include "psf/gen1/jxpsfworkoutframe.h"

using namespace PSF1;

namespace {

// The only version string for which getPSF returns a root. versions() shows that a trailing blank,
// other digits or an empty string all give null.
const char* const kVersion = "1.4.x.x";

// Flash header block fields.
const int kPOIFree = 0x42, kPOIEnd = 0x48, kWorkoutFree = 0x4C, kWorkoutStart = 0x50, kWorkoutEnd = 0x54,
          kRouteFree = 0x58, kRouteEnd = 0x60, kIntervalFree = 0x70, kIntervalEnd = 0x78, kTrackFree = 0x88,
          kTrackEnd = 0x90;

// Wraps getPSF with AllLists and takes ownership of the root it returns; a null result gives an
// empty unique_ptr. flashHeader is the block that finalize later fills: tests pass a 256-byte
// buffer preset to one byte value, or nullptr. def defaults to the fixture's layout.
std::unique_ptr<JXPSF> read(QByteArray& image, void* flashHeader = nullptr, flash_header_def def = definition())
{
    return std::unique_ptr<JXPSF>(
        JXPSFReader::getPSF(&image, flashHeader, def, QString::fromLatin1(kVersion), JXPSFReader::AllLists));
}

// Tallies of each record kind reachable from a root. badImages lists its expected values in the
// order pois, routes, segments, samples, workouts, intervals, workoutLogs.
struct Counts
{
    int pois = 0;
    int routes = 0;
    int segments = 0;
    // Sum of the points over every sensor log of every segment, not the number of logs.
    int samples = 0;
    int workouts = 0;
    int intervals = 0;
    // Counts only workout logs that hold at least one interval log.
    int workoutLogs = 0;
};

// Walks every record the root holds.
Counts count(JXPSF* root)
{
    Counts counts;
    counts.pois = root->getPOIFrame()->POICount();
    // getRoutes returns a pointer to the list, hence the dereference; each route's getTracks
    // yields what these tests call segments.
    for (const QPointer<JXPSFRoute>& route : *root->getRouteFrame()->getRoutes()) {
        ++counts.routes;
        for (const QPointer<JXPSFTrack>& segment : route->getTracks()) {
            ++counts.segments;
            for (const QPointer<JXPSFSensorLog>& log : segment->getSensorLogs())
                counts.samples += log->getPoints().size();
        }
    }
    for (const QPointer<JXPSFWorkout>& workout : *root->getWorkoutFrame()->getWorkouts()) {
        ++counts.workouts;
        // Adds the interval list's size, so a workout with no intervals adds nothing but still
        // counts as a workout.
        counts.intervals += workout->getIntervals()->size();
        for (const QPointer<JXPSFWorkoutLog>& log : *workout->getWorkoutLogs())
            counts.workoutLogs += log->getIntervalLogs().size() > 0 ? 1 : 0;
    }
    return counts;
}

// Reads a little-endian 32-bit field at a byte offset in the flash header block; callers keep
// offset + 4 within the block.
quint32 field32(const QByteArray& block, int offset)
{
    return qFromLittleEndian<quint32>(block.constData() + offset);
}

quint16 field16(const QByteArray& block, int offset)
{
    return qFromLittleEndian<quint16>(block.constData() + offset);
}

// Builds a parentless segment holding `points` identical point records, built from one shared byte
// pattern. The records are track points when recorded is true and route points otherwise.
JXPSFTrack* newSegment(int points, bool recorded)
{
    JXPSFTrack* segment = new JXPSFTrack(nullptr);
    const QByteArray bytes = hex("0100 FFFF 01 02");
    for (int i = 0; i < points; ++i) {
        if (recorded)
            segment->getTrackPoints()->append(new JXPSFTrackPoint(JXPSFView(&bytes)));
        else
            segment->getRoutePoints()->append(new JXPSFRoutePoint(JXPSFView(&bytes)));
    }
    return segment;
}

// Sets the track flag from recorded, so the flag matches the kind of points newSegment adds. The
// route gets one segment per entry, so {3, 2} gives two segments of 3 and 2 points.
JXPSFRoute* newRoute(const QVector<int>& segmentPoints, bool recorded = true)
{
    JXPSFRoute* route = new JXPSFRoute(nullptr);
    route->setTrackFlag(recorded);
    route->setName("New");
    for (int points : segmentPoints)
        route->getTrackList()->append(newSegment(points, recorded));
    return route;
}

// The image stretches the write-back may change, from the 1 MB model's layout table less its image address: the
// POI, workout and route groups (frame heads and tables), the interval area and the track table.
bool sameOutsideAreas(const QByteArray& before, const QByteArray& after)
{
    // Half-open [start, end) pairs in ascending order, one per writable area; the bytes between
    // and around them must match.
    static const qint64 areas[][2] = {
        {0x154, 0xD00}, {0xD00, 0x1F78}, {0x1F78, 0xA1CC}, {0x1B000, 0x1D000}, {0x24024, 0xA2000}};
    // A write-back that changes the image's length counts as a change outside the areas.
    if (before.size() != after.size())
        return false;
    qint64 from = 0;
    // from is the end of the area last passed, and to is the next area's start, clamped to the
    // image size so truncated images compare only what they hold. The first pass compares bytes 0
    // to 0x153. The next pair starts at 0xD00, where the first ends, so from equals to and nothing
    // is compared between adjoining areas.
    for (const auto& area : areas) {
        const qint64 to = qMin<qint64>(area[0], before.size());
        if (from < to && before.mid(int(from), int(to - from)) != after.mid(int(from), int(to - from)))
            return false;
        // qMax keeps from from moving backwards.
        from = qMax(from, area[1]);
    }
    // After the last area, everything from 0xA2000 to the end must match; an image shorter than
    // that passes here.
    return from >= before.size() || before.mid(int(from)) == after.mid(int(from));
}

} // namespace

using Mutation = std::function<void(Image&)>;
// Registers the std::function type so QTest::addColumn and QFETCH can carry mutation lambdas as
// row data.
Q_DECLARE_METATYPE(Mutation)

class TestJXPSF : public QObject
{
    Q_OBJECT

private slots:
    void versions_data();
    void versions();
    void readsEveryFrame();
    void framesOutOfImageOrder();
    void poiCap();
    void deletes();
    void routeBudget_data();
    void routeBudget();
    void workoutBudget();
    void emptyFinalize();
    void roundTrip();
    void intervalLinks();
    void concurrentFinalize();
    void badImages_data();
    void badImages();
    void misplacedOffsets_data();
    void misplacedOffsets();
    void countsPastTheirTables();
    void recordsThatDoNotFit_data();
    void recordsThatDoNotFit();
    void selfLinksKeepTheOthers_data();
    void selfLinksKeepTheOthers();
};

// Each row pairs a version string with whether a root should come back.
void TestJXPSF::versions_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("read");

    QTest::newRow("1.4.x.x") << "1.4.x.x" << true;
    QTest::newRow("trailing blank") << "1.4.x.x " << false;
    QTest::newRow("1.4.0.0") << "1.4.0.0" << false;
    QTest::newRow("empty") << "" << false;
}

void TestJXPSF::versions()
{
    QFETCH(QString, version);
    QFETCH(bool, read);
    QByteArray image = recordedImage().bytes;
    // Calls getPSF directly rather than through read, so the version under test replaces kVersion.
    std::unique_ptr<JXPSF> root(JXPSFReader::getPSF(&image, nullptr, definition(), version, JXPSFReader::ListType(3)));
    QCOMPARE(root != nullptr, read);
}

// The expected numbers are what recordedImage holds: 3 POIs, 3 routes with 3 segments between
// them, one sensor sample, 2 workouts with 2 intervals, and one workout log with interval logs.
void TestJXPSF::readsEveryFrame()
{
    QByteArray image = recordedImage().bytes;
    std::unique_ptr<JXPSF> root = read(image);
    QVERIFY(root);
    const Counts counts = count(root.get());
    QCOMPARE(counts.pois, 3);
    QCOMPARE(counts.routes, 3);
    QCOMPARE(counts.segments, 3);
    QCOMPARE(counts.samples, 1);
    QCOMPARE(counts.workouts, 2);
    QCOMPARE(counts.intervals, 2);
    QCOMPARE(counts.workoutLogs, 1);
    // The lap list has 2048 entries even though the image has only three routes.
    QCOMPARE(root->getRouteFrame()->getLaps()->size(), 2048);
    QCOMPARE(root->getDistHeader()->getBaseDate(), 0x20200102u);

    JXPSFRoute* morning = root->getRouteFrame()->getRoutes()->at(0);
    QCOMPARE(morning->getSummary(root->getRouteFrame())->getDistance(), 3000u);
    // A static helper; its end time is checked against a value worked out from the fixture's first
    // route.
    QCOMPARE(JXPSFRoute::getEndTime(morning), 2000u + 2 * 4);
    QCOMPARE(morning->getTracks().at(1)->getSensorLogs().at(0)->getPoints().at(0)->getPower(), ushort(500));
    const JXPSFRoute* plan = root->getRouteFrame()->getRoutes()->at(1);
    QCOMPARE(plan->getTracks().at(0)->getRoutePoints()->size(), 2);
    QCOMPARE(root->getWorkoutFrame()->getWorkouts()->at(0)->getWorkoutLogs()->at(0)->getRouteOffset(), 0u);
    // The root keeps the layout it was read with, and getFlashHeaderDef returns those words.
    QCOMPARE(root->getFlashHeaderDef().words[42], 0x6000u);
    QCOMPARE(root->getFlashHeaderDef().words[27], 0u);
}

void TestJXPSF::framesOutOfImageOrder()
{
    // The sensor-log frame moved before the POI frame, its list right after its head, where the layout puts it.
    Image image = recordedImage();
    // The frame index entry, the frame bytes and the four layout words must all agree on the new
    // place.
    image.setFrame(SensorLog, 0xC0);
    image.put(0xC0, le32(4) + sensorLog(kNone, 0x01, 2, "21 22"));
    flash_header_def def = definition();
    // Area start 0xC0, a 4-byte head, then the table from 0xC4. 0xC4 + 0x90 = 0x154, the area end
    // and the start of the first writable area that sameOutsideAreas uses.
    def.words[flash_header_def::SensorLogAreaStart] = kFlashBase + 0xC0;
    def.words[flash_header_def::SensorLogTableStart] = kFlashBase + 0xC4;
    def.words[flash_header_def::SensorLogAreaEnd] = kFlashBase + 0x154;
    def.words[flash_header_def::SensorLogTableSize] = 0x90;
    std::unique_ptr<JXPSF> root = read(image.bytes, nullptr, def);
    const JXPSFTrack* second = root->getRouteFrame()->getRoutes()->at(0)->getTracks().at(1);
    QCOMPARE(second->getSensorLogs().at(0)->getPoints().size(), 2);
    QCOMPARE(second->getSensorLogs().at(0)->getPoints().at(1)->getSpeed(), uchar(0x22));
    // The POI frame, which the moved frame now precedes, still reads all three records.
    QCOMPARE(root->getPOIFrame()->POICount(), 3);
}

void TestJXPSF::poiCap()
{
    Image image = recordedImage();
    // Overwrites the POI count with 11 and writes 11 records 148 bytes apart, so the table holds
    // one more than the cap.
    image.put32(kPOIFrame, 11);
    for (int i = 0; i < 11; ++i)
        image.put(kPOIs + 148 * i, poi(i, i, 0, "P" + QByteArray::number(i)));
    std::unique_ptr<JXPSF> root = read(image.bytes);
    QCOMPARE(root->getPOIFrame()->POICount(), 11);
    // Returns true because it dropped a record; the header count follows the list.
    QVERIFY(root->removeOverSizePois());
    QCOMPARE(root->getPOIFrame()->POICount(), 10);
    QCOMPARE(root->getPOIFrame()->getHeader()->getCount(), 10u);
    // The first ten are kept in order: record 9 was written with lng 9.
    QCOMPARE(root->getPOIFrame()->getPOIs()->at(9)->getLng(), 9);
    // A second call finds nothing to drop and returns false.
    QVERIFY(!root->removeOverSizePois());
}

void TestJXPSF::deletes()
{
    QByteArray image = recordedImage().bytes;
    std::unique_ptr<JXPSF> root = read(image);

    // A guarded pointer to record 1, to show the object itself is destroyed and not merely
    // unlinked.
    QPointer<JXPSFPOI> lake = root->getPOIFrame()->getPOIs()->at(1);
    // Indices 7 and -1 are out of range and ignored, yet the call still returns true and index 1
    // goes: 3 POIs become 2.
    QVERIFY(root->deletePOIs({1, 7, -1}));
    // Gone at once, with no event loop running.
    QVERIFY(lake.isNull());
    QCOMPARE(root->getPOIFrame()->POICount(), 2);
    QCOMPARE(root->getPOIFrame()->getHeader()->getCount(), 2u);

    // The duplicate index removes one route, taking 3 to 2, and the header's route count follows.
    QVERIFY(root->deleteRoutes({2, 2}));
    QCOMPARE(root->getRouteFrame()->getRoutes()->size(), 2);
    QCOMPARE(root->getRouteFrame()->getHeader()->getRouteCount(), ushort(2));
    // deleteTracks also takes route indices. Only 0 and 1 exist now, so index 2 removes nothing
    // but the call returns true.
    QVERIFY(root->deleteTracks({2}));
    QCOMPARE(root->getRouteFrame()->getRoutes()->size(), 2);
    QVERIFY(root->deleteTracks({0}));
    // The surviving route is "Plan", read back as a 128-byte name padded with zeros.
    QCOMPARE(root->getRouteFrame()->getRoutes()->at(0)->getName(), padded("Plan", 128, 0));
    QCOMPARE(root->getRouteFrame()->getHeader()->getRouteCount(), ushort(1));

    QVERIFY(root->deleteWorkouts({0, 1}));
    QVERIFY(root->getWorkoutFrame()->getWorkouts()->isEmpty());
    // The workout count is kept in the frame as a byte and drops to 0 with the list.
    QCOMPARE(root->getWorkoutFrame()->getWorkoutCount(), uchar(0));
}

// trackSize and routeSize are the track and route area sizes, stored in layout words 28 and 13.
// kept is how many of the appended routes should survive removeOverSizeRoutes.
void TestJXPSF::routeBudget_data()
{
    QTest::addColumn<unsigned int>("trackSize");
    QTest::addColumn<unsigned int>("routeSize");
    QTest::addColumn<QVector<int>>("points");
    QTest::addColumn<int>("kept");

    // Each segment costs a 40-byte head plus 6 bytes a point, as roundTrip's totals also show. 640
    // + 3600 + 340 = 5480, and the third route's 240 + 1200 overruns 6000, so 2 routes are kept.
    QTest::newRow("1000 points") << 6000u << 0x81CCu << QVector<int>{600, 300, 200} << 2;
    // 3640 + 2380 = 6020 passes 6000 by just the two heads' bytes, so only the first route fits.
    QTest::newRow("the heads tip it over") << 6000u << 0x81CCu << QVector<int>{600, 390} << 1;
    // 2*40 + 6*900 = 5480 fills the area to the byte, and both routes are kept.
    QTest::newRow("exactly full") << unsigned(2 * 40 + 6 * 900) << 0x81CCu << QVector<int>{600, 300} << 2;
    // Room for two 156-byte route records, one byte short of three: the route table, not the track
    // area, limits this row.
    QTest::newRow("route table") << 0x7DFDCu << unsigned(2 * 156 + 155) << QVector<int>{1, 1, 1} << 2;
    QTest::newRow("nothing to drop") << 0x7DFDCu << 0x81CCu << QVector<int>{600, 300, 200} << 3;
}

void TestJXPSF::routeBudget()
{
    QFETCH(unsigned int, trackSize);
    QFETCH(unsigned int, routeSize);
    QFETCH(QVector<int>, points);
    QFETCH(int, kept);

    flash_header_def def = definition();
    def.words[28] = trackSize;
    def.words[13] = routeSize;
    QByteArray image = emptyImage().bytes;
    // The block starts as 0x11 bytes so the test can see which fields finalize wrote.
    QByteArray block(256, char(0x11));
    std::unique_ptr<JXPSF> root = read(image, block.data(), def);
    for (int n : points)
        root->getRouteFrame()->getRoutes()->append(newRoute({n}));
    // Appending to the list does not change the header count, so it is set to match by hand.
    root->getRouteFrame()->getHeader()->setRouteCount(quint16(points.size()));

    // Returns true only when it dropped something, which is when fewer routes are kept than were
    // added.
    QCOMPARE(root->removeOverSizeRoutes(), kept < points.size());
    QCOMPARE(root->getRouteFrame()->getRoutes()->size(), kept);
    QCOMPARE(int(root->getRouteFrame()->getHeader()->getRouteCount()), kept);

    // What is kept is written inside the track area.
    QVERIFY(root->finalize(image));
    // Whatever was kept must fit: the free size written stays within the area, and the end address
    // stays within word 25 plus the area size.
    QVERIFY(field32(block, kTrackFree) <= trackSize);
    QVERIFY(field32(block, kTrackEnd) <= def.words[25] + trackSize);
}

void TestJXPSF::workoutBudget()
{
    flash_header_def def = definition();
    // An interval area of 60 bytes, room for three 20-byte interval records.
    def.words[19] = 3 * 20;
    QByteArray image = recordedImage().bytes;
    std::unique_ptr<JXPSF> root = read(image, nullptr, def);
    QVector<QPointer<JXPSFWorkout>>* workouts = root->getWorkoutFrame()->getWorkouts();
    for (int intervals : {1, 1}) {
        JXPSFWorkout* workout = new JXPSFWorkout(nullptr);
        for (int i = 0; i < intervals; ++i)
            workout->getIntervals()->append(new JXPSFInterval(nullptr));
        workouts->append(workout);
    }
    // 2 + 0 + 1 intervals fit in three records, the fourth workout's does not.
    QVERIFY(root->removeOverWorkouts());
    QCOMPARE(workouts->size(), 3);
    QCOMPARE(root->getWorkoutFrame()->getWorkoutCount(), uchar(3));

    // A layout whose workout table holds one record, given after loading: the reader itself reads no more.
    std::unique_ptr<JXPSF> tight = read(image, nullptr, def);
    // One 152-byte workout record.
    def.words[9] = 152;
    tight->setFlashHeaderDef(def);
    QVERIFY(tight->removeOverWorkouts());
    QCOMPARE(tight->getWorkoutFrame()->getWorkouts()->size(), 1);
    // Already within the table, so a second call removes nothing and returns false.
    QVERIFY(!tight->removeOverWorkouts());
}

void TestJXPSF::emptyFinalize()
{
    QByteArray image = emptyImage().bytes;
    const QByteArray before = image;
    QByteArray block(256, char(0x11));
    std::unique_ptr<JXPSF> root = read(image, block.data());
    // Writing back an empty root must succeed and produce the same header block as initFlashHeader
    // gives on a fresh block.
    QVERIFY(root->finalize(image));

    QByteArray expected(256, char(0x11));
    root->initFlashHeader(expected.data());
    QCOMPARE(block, expected);
    // With nothing written, each end field holds its table's start and each free field the whole
    // table size: 0xB90 for POIs, 0x81CC for routes, 0x7DFDC for tracks, 0x1268 for workouts and
    // 0x2000 for intervals.
    QCOMPARE(field32(block, kPOIEnd), 0x6170u);
    QCOMPARE(field16(block, kPOIFree), quint16(0xB90));
    QCOMPARE(field32(block, kWorkoutStart), 0x6D10u);
    QCOMPARE(field32(block, kWorkoutEnd), 0x6D10u);
    QCOMPARE(field32(block, kWorkoutFree), 0x1268u);
    QCOMPARE(field32(block, kIntervalEnd), 0x21000u);
    QCOMPARE(field32(block, kIntervalFree), 0x2000u);
    QCOMPARE(field32(block, kRouteEnd), 0x8000u);
    QCOMPARE(field32(block, kRouteFree), 0x81CCu);
    QCOMPARE(field32(block, kTrackEnd), 0x2A024u);
    QCOMPARE(field32(block, kTrackFree), 0x7DFDCu);
    // The 16 bits at 0x40 and the word at 0x94 keep their 0x11 fill, so finalize writes only the
    // fields in between.
    QCOMPARE(field16(block, 0x40), quint16(0x1111));
    QCOMPARE(field32(block, 0x94), 0x11111111u);

    // Only the frames' heads are written, as they were; the workout count is written as 16 bits.
    QByteArray expectedImage = before;
    // The count is read as one byte at offset 8 but written as 16 bits, so the following byte,
    // offset 9, becomes 0.
    expectedImage[int(kWorkoutFrame + 9)] = 0;
    QCOMPARE(image, expectedImage);
}

void TestJXPSF::roundTrip()
{
    QByteArray image = recordedImage().bytes;
    QByteArray block(256, char(0xEE));
    std::unique_ptr<JXPSF> first = read(image, block.data());

    // A planned route and a workout made in memory are written too.
    first->getRouteFrame()->getRoutes()->append(newRoute({3, 2}, false));
    // Three routes were read and one is added, and the header must say 4 for the new route to be
    // written.
    first->getRouteFrame()->getHeader()->setRouteCount(4);
    JXPSFWorkout* made = new JXPSFWorkout(nullptr);
    made->setName("Made");
    made->setWorkoutId(77);
    made->setNameType(true);
    made->setLowValue(9);
    for (int i = 0; i < 2; ++i) {
        JXPSFInterval* interval = new JXPSFInterval(nullptr);
        interval->setIntervalType(uchar(i + 2));
        interval->setDurationValue(ushort(60 * (i + 1)));
        interval->setTargetHigh(99);
        made->getIntervals()->append(interval);
    }
    first->getWorkoutFrame()->getWorkouts()->append(made);

    // Writes into a copy so that image stays the source for the second write-back below.
    QByteArray written = image;
    QVERIFY(first->finalize(written));
    QCOMPARE(written.size(), image.size());
    std::unique_ptr<JXPSF> second = read(written);

    const QVector<QPointer<JXPSFPOI>>& poisA = *first->getPOIFrame()->getPOIs();
    const QVector<QPointer<JXPSFPOI>>& poisB = *second->getPOIFrame()->getPOIs();
    QCOMPARE(poisB.size(), poisA.size());
    for (int i = 0; i < poisA.size(); ++i) {
        QCOMPARE(poisB[i]->getLng(), poisA[i]->getLng());
        QCOMPARE(poisB[i]->getLat(), poisA[i]->getLat());
        QCOMPARE(poisB[i]->getAlt(), poisA[i]->getAlt());
        QCOMPARE(poisB[i]->getNameType(), poisA[i]->getNameType());
        QCOMPARE(poisB[i]->getIsCalibration(), poisA[i]->getIsCalibration());
        QCOMPARE(poisB[i]->getUploaded(), poisA[i]->getUploaded());
        QCOMPARE(poisB[i]->getName(), poisA[i]->getName());
    }
    // The first POI's calibration flag survives the write and reread.
    QVERIFY(poisB[0]->getIsCalibration());

    const QVector<QPointer<JXPSFRoute>>& routesA = *first->getRouteFrame()->getRoutes();
    const QVector<QPointer<JXPSFRoute>>& routesB = *second->getRouteFrame()->getRoutes();
    QCOMPARE(routesB.size(), 4);
    for (int i = 0; i < routesA.size(); ++i) {
        const JXPSFRoute* a = routesA[i];
        const JXPSFRoute* b = routesB[i];
        QCOMPARE(b->getStartTime(), a->getStartTime());
        // Names are written into 128-byte fields and read back padded with zeros.
        QCOMPARE(b->getName(), padded(a->getName(), 128, 0));
        QCOMPARE(b->getTrackFlag(), a->getTrackFlag());
        QCOMPARE(b->getNameType(), a->getNameType());
        QCOMPARE(b->getTwoBitValue(), a->getTwoBitValue());
        QCOMPARE(b->getUploaded(), a->getUploaded());
        QCOMPARE(b->getActType(), a->getActType());
        QCOMPARE(b->getActSubType(), a->getActSubType());
        QCOMPARE(b->getMetaValue(), a->getMetaValue());
        QCOMPARE(b->getSummaryOffset(), a->getSummaryOffset());
        QCOMPARE(b->getLapCount(), a->getLapCount());
        QCOMPARE(b->getTrackOffset(), a->getTrackOffset());
        QCOMPARE(b->getTracks().size(), a->getTracks().size());
        // Each segment's head fields, each track and route point's deltas and flags, and its
        // sensor-log count must survive.
        for (int s = 0; s < a->getTracks().size(); ++s) {
            JXPSFTrack* sa = a->getTracks()[s];
            JXPSFTrack* sb = b->getTracks()[s];
            QCOMPARE(sb->getStartTime(), sa->getStartTime());
            QCOMPARE(sb->getStartLat(), sa->getStartLat());
            QCOMPARE(sb->getEndLng(), sa->getEndLng());
            QCOMPARE(sb->getEndAlt(), sa->getEndAlt());
            QCOMPARE(sb->getBreakFlag(), sa->getBreakFlag());
            QCOMPARE(sb->getEndFlagB(), sa->getEndFlagB());
            QCOMPARE(sb->getTimeUnit(), sa->getTimeUnit());
            QCOMPARE(sb->getSensorLogOffset(), sa->getSensorLogOffset());
            QCOMPARE(sb->getPointCount(), sa->getPointCount());
            QCOMPARE(sb->getTrackPoints()->size(), sa->getTrackPoints()->size());
            QCOMPARE(sb->getRoutePoints()->size(), sa->getRoutePoints()->size());
            for (int p = 0; p < sa->getTrackPoints()->size(); ++p) {
                QCOMPARE(sb->getTrackPoints()->at(p)->getLatDelta(), sa->getTrackPoints()->at(p)->getLatDelta());
                QCOMPARE(sb->getTrackPoints()->at(p)->getTimeDelta(), sa->getTrackPoints()->at(p)->getTimeDelta());
            }
            for (int p = 0; p < sa->getRoutePoints()->size(); ++p) {
                QCOMPARE(sb->getRoutePoints()->at(p)->getLngDelta(), sa->getRoutePoints()->at(p)->getLngDelta());
                QCOMPARE(sb->getRoutePoints()->at(p)->getFlag3(), sa->getRoutePoints()->at(p)->getFlag3());
            }
            QCOMPARE(sb->getSensorLogs().size(), sa->getSensorLogs().size());
        }
    }
    QCOMPARE(routesB[2]->getTrackOffset(), kNone);
    QCOMPARE(JXPSFRoute::getDistance(routesB[0]), JXPSFRoute::getDistance(routesA[0]));

    const QVector<QPointer<JXPSFWorkout>>& workoutsA = *first->getWorkoutFrame()->getWorkouts();
    const QVector<QPointer<JXPSFWorkout>>& workoutsB = *second->getWorkoutFrame()->getWorkouts();
    QCOMPARE(workoutsB.size(), 3);
    for (int i = 0; i < workoutsA.size(); ++i) {
        JXPSFWorkout* a = workoutsA[i];
        JXPSFWorkout* b = workoutsB[i];
        QCOMPARE(b->getTime(), a->getTime());
        QCOMPARE(b->getName(), padded(a->getName(), 128, 0));
        QCOMPARE(b->getWorkoutId(), a->getWorkoutId());
        QCOMPARE(b->getTypeValue(), a->getTypeValue());
        QCOMPARE(b->getFlag(), a->getFlag());
        QCOMPARE(b->getNameType(), a->getNameType());
        QCOMPARE(b->getUploaded(), a->getUploaded());
        QCOMPARE(b->getLowValue(), a->getLowValue());
        QCOMPARE(b->getHighValue(), a->getHighValue());
        QCOMPARE(b->getIntervals()->size(), a->getIntervals()->size());
        for (int k = 0; k < a->getIntervals()->size(); ++k) {
            const JXPSFInterval* ia = a->getIntervals()->at(k);
            const JXPSFInterval* ib = b->getIntervals()->at(k);
            QCOMPARE(ib->getIntervalType(), ia->getIntervalType());
            QCOMPARE(ib->getFlag(), ia->getFlag());
            QCOMPARE(ib->getTargetType(), ia->getTargetType());
            QCOMPARE(ib->getDurationType(), ia->getDurationType());
            QCOMPARE(ib->getDurationValue(), ia->getDurationValue());
            QCOMPARE(ib->getValue(), ia->getValue());
            QCOMPARE(ib->getTargetLow(), ia->getTargetLow());
            QCOMPARE(ib->getTargetHigh(), ia->getTargetHigh());
        }
    }

    // The accounting ends after the last record of each table.
    QCOMPARE(field32(block, kPOIEnd), 0x6170u + 3 * 148);
    QCOMPARE(field16(block, kPOIFree), quint16(0xB90 - 3 * 148));
    QCOMPARE(field32(block, kRouteEnd), 0x8000u + 4 * 156);
    QCOMPARE(field32(block, kRouteFree), 0x81CCu - 4 * 156);
    // The three existing segments take 52, 46 and 52 bytes. The new planned route adds a 3-point
    // segment (40 + 18) and a 2-point segment (40 + 12), 202 bytes in all.
    QCOMPARE(field32(block, kTrackEnd), 0x2A024u + 52 + 46 + 52 + (40 + 18) + (40 + 12));
    QCOMPARE(field32(block, kTrackFree), 0x7DFDCu - (52 + 46 + 52 + 58 + 52));
    // Three workouts of 152 bytes, and four 20-byte intervals: two read from the image and two
    // made here.
    QCOMPARE(field32(block, kWorkoutEnd), 0x6D10u + 3 * 152);
    QCOMPARE(field32(block, kIntervalEnd), 0x21000u + 4 * 20);
    QCOMPARE(field32(block, kIntervalFree), 0x2000u - 4 * 20);

    // A second write-back of the same root gives the same bytes.
    QByteArray again = image;
    QVERIFY(first->finalize(again));
    QCOMPARE(again, written);
}

void TestJXPSF::intervalLinks()
{
    // Leftovers of deleted intervals lie where the intervals are written.
    Image image = recordedImage();
    // Zeroes the old interval bytes, then writes two intervals whose next links are 20 and kNone.
    // The deleted workout's stale intervals therefore lie where the new ones go.
    image.put(kIntervals, QByteArray(100, 0));
    image.put(kIntervals, interval(20, 0x21, 600) + interval(kNone, 0x2B, 300));
    std::unique_ptr<JXPSF> root = read(image.bytes);
    QVERIFY(root->deleteWorkouts({0}));
    JXPSFWorkout* made = new JXPSFWorkout(nullptr);
    for (int i = 0; i < 3; ++i)
        made->getIntervals()->append(new JXPSFInterval(nullptr));
    // Gives the middle interval a value and repeat so that its bytes differ from the defaults
    // beside it.
    made->getIntervals()->at(1)->setValue(0x01020304);
    made->getIntervals()->at(1)->setRepeat(5);
    root->getWorkoutFrame()->getWorkouts()->append(made);

    QByteArray written = image.bytes;
    QVERIFY(root->finalize(written));
    Image out{written};
    // The remaining read workout has no intervals, so both of its interval fields hold kNone; the
    // made workout, the next record, points at offset 0.
    QCOMPARE(out.at32(kWorkouts + 136), kNone);
    QCOMPARE(out.at32(kWorkouts + 140), kNone);
    QCOMPARE(out.at32(kWorkouts + 152 + 136), 0u);
    // Each 20-byte interval's next link points at the following one, and the last holds kNone, so
    // none of the stale links survive.
    QCOMPARE(out.at32(kIntervals + 4), 20u);
    QCOMPARE(out.at32(kIntervals + 20 + 4), 40u);
    QCOMPARE(out.at32(kIntervals + 40 + 4), kNone);
    QCOMPARE(out.bytes.mid(int(kIntervals + 8), 5), QByteArray(5, char(0xFF)));
    // Value 0x01020304 is written little-endian and followed by the repeat byte 5; the untouched
    // intervals hold 0xFF in those five bytes.
    QCOMPARE(out.bytes.mid(int(kIntervals + 20 + 8), 5), hex("04030201 05"));
    QCOMPARE(out.bytes.mid(int(kIntervals + 40 + 8), 5), QByteArray(5, char(0xFF)));
    QCOMPARE(out.bytes.mid(int(kIntervals + 15), 3), hex("FFFF00"));
    // Two workouts remain, written as a 16-bit count.
    QCOMPARE(out.at16(kWorkoutFrame + 8), quint16(2));
}

// Two devices written at once keep their own segment links.
void TestJXPSF::concurrentFinalize()
{
    QByteArray imageA = recordedImage().bytes;
    QByteArray imageB = recordedImage().bytes;
    std::unique_ptr<JXPSF> rootA = read(imageA);
    std::unique_ptr<JXPSF> rootB = read(imageB);
    // Many segments each, so that the two write-backs overlap.
    rootA->getRouteFrame()->getRoutes()->prepend(newRoute(QVector<int>(400, 3)));
    rootA->getRouteFrame()->getHeader()->setRouteCount(4);
    rootB->getRouteFrame()->getRoutes()->prepend(newRoute(QVector<int>(300, 7)));
    rootB->getRouteFrame()->getHeader()->setRouteCount(4);

    QByteArray expectedA = imageA;
    QByteArray expectedB = imageB;
    // Each root's expected output is made single-threaded before any thread starts.
    QVERIFY(rootA->finalize(expectedA));
    QVERIFY(rootB->finalize(expectedB));

    // Shared by both threads, hence atomic; any failed or differing write-back clears it.
    std::atomic<bool> same{true};
    auto run = [&same](JXPSF* root, const QByteArray& source, const QByteArray& expected) {
        for (int i = 0; i < 30; ++i) {
            QByteArray out = source;
            if (!root->finalize(out) || out != expected)
                same = false;
        }
    };
    // std::thread copies the byte-array arguments, so each thread works from its own source and
    // expected bytes.
    std::thread a(run, rootA.get(), imageA, expectedA);
    std::thread b(run, rootB.get(), imageB, expectedB);
    a.join();
    b.join();
    QVERIFY(same);
}

void TestJXPSF::badImages_data()
{
    // Each row's lambda damages recordedImage before it is read.
    QTest::addColumn<Mutation>("mutate");
    // Expected record counts; -1 where only the bound matters (a count read until the bytes are used up).
    QTest::addColumn<QVector<int>>("expected");
    // Whether the write-back writes everything it holds.
    QTest::addColumn<bool>("written");

    // Truncates the image to the given size, leaving whatever records lie wholly before the cut.
    const auto cut = [](qint64 size) { return Mutation([size](Image& image) { image.bytes.truncate(int(size)); }); };
    QTest::newRow("cut in the distribution header") << cut(100) << QVector<int>{0, 0, 0, 0, 0, 0, 0} << false;
    // 200 bytes past the route table start hold one whole 156-byte route and part of a second, so
    // 1 route is read.
    QTest::newRow("cut in the route table") << cut(kRoutes + 200) << QVector<int>{3, 1, 0, 0, 2, 0, 0} << false;
    QTest::newRow("cut in a segment") << cut(kSegments + 60) << QVector<int>{3, 3, 1, 0, 2, 2, 1} << true;
    QTest::newRow("cut in a sample") << cut(kSensorLogs + 18) << QVector<int>{3, 3, 3, 0, 2, 2, 1} << true;
    QTest::newRow("cut in an interval log") << cut(kWorkoutLogs + 30) << QVector<int>{3, 3, 0, 0, 2, 2, 0} << false;
    // Points the second segment's next link, at offset 28 of the record at 52, back at that
    // record.
    QTest::newRow("segment links to itself")
        << Mutation([](Image& image) { image.put32(kSegments + 52 + 28, 52); }) << QVector<int>{3, 3, 3, 1, 2, 2, 1}
        << true;
    QTest::newRow("sensor log links to itself")
        << Mutation([](Image& image) { image.put32(kSensorLogs + 4, 0); }) << QVector<int>{3, 3, 3, 1, 2, 2, 1} << true;
    QTest::newRow("interval links back") << Mutation([](Image& image) { image.put32(kIntervals + 20 + 4, 0); })
                                         << QVector<int>{3, 3, 3, 1, 2, 2, 1} << true;
    QTest::newRow("workout log links to itself")
        << Mutation([](Image& image) { image.put32(kWorkoutLogs + 8, 0); }) << QVector<int>{3, 3, 3, 1, 2, 2, 1} << true;
    // Frame offsets beyond the image, including ones near the 32-bit limit, must yield no records
    // rather than wrap.
    QTest::newRow("frames past the image") << Mutation([](Image& image) {
        image.setFrame(POI, 0x7FFFFFFF);
        image.setFrame(Route, kImageSize);
        image.setFrame(Workout, 0xFFFFFFF0);
    }) << QVector<int>{0, 0, 0, 0, 0, 0, 0} << false;
    QTest::newRow("tables past their frames") << Mutation([](Image& image) {
        image.put32(kRouteFrame, 0xFFFFFF00);
        image.put32(kPOIFrame + 4, 0xFFFFFFF0);
        image.put32(kTrackFrame, 0x80000000);
        image.put32(kWorkoutFrame + 4, kImageSize);
    }) << QVector<int>{0, 0, 0, 0, 2, 0, 1} << false;
    QTest::newRow("links past their lists") << Mutation([](Image& image) {
        image.put32(kSegments + 52 + 28, 0xFFFFFFF0);
        image.put32(kSegments + 52 + 36, 0xCDCDCDCE);
        image.put32(kIntervals + 4, 0x7FFFFFFF);
        image.put32(kWorkouts + 140, kImageSize);
    }) << QVector<int>{3, 3, 3, 0, 2, 1, 0} << true;
    // Counts far larger than the image can hold. The -1 entries are checked only against the bound
    // in badImages.
    QTest::newRow("huge counts") << Mutation([](Image& image) {
        image.put32(kPOIFrame, 0xFFFFFFF0);
        image.put16(kRouteFrame + 8, 0xFFFE);
        image.put32(kSegments + 32, 0xFFFD);
        image.put(kSensorLogs + 9, u8(0x00) + le16(0x7FFF));
        image.put16(kWorkoutLogs + 16, 0xFFFE);
    }) << QVector<int>{-1, -1, -1, -1, 2, 2, 1} << true;
}

// Damaged images give fewer records, and a write-back of what was read stays inside the image.
void TestJXPSF::badImages()
{
    QFETCH(Mutation, mutate);
    QFETCH(QVector<int>, expected);
    QFETCH(bool, written);

    Image image = recordedImage();
    mutate(image);
    QByteArray block(256, char(0x11));
    std::unique_ptr<JXPSF> root = read(image.bytes, block.data());
    QVERIFY(root);
    const Counts counts = count(root.get());
    const int actual[] = {counts.pois,     counts.routes,    counts.segments,   counts.samples,
                          counts.workouts, counts.intervals, counts.workoutLogs};
    // Where expected is -1, the count must not exceed a sixth of the image's size in bytes.
    for (int kind = 0; kind < 7; ++kind) {
        if (expected[kind] >= 0)
            QCOMPARE(actual[kind], expected[kind]);
        else
            QVERIFY(actual[kind] <= image.bytes.size() / 6);
    }

    // The same order the other write-back tests use: trim each list to its area, then finalize.
    root->removeOverSizePois();
    root->removeOverSizeRoutes();
    root->removeOverWorkouts();
    QByteArray copy = image.bytes;
    QCOMPARE(root->finalize(copy), written);
    // Whether or not finalize succeeds, bytes outside the writable areas must not change.
    QVERIFY(sameOutsideAreas(image.bytes, copy));
    // The header word past the fields finalize writes keeps its fill.
    QCOMPARE(field32(block, 0x94), 0x11111111u);
}

// Offsets of the image that put records over another area: nothing is written, and the result says so.
void TestJXPSF::misplacedOffsets_data()
{
    QTest::addColumn<Mutation>("mutate");
    // What is read: POIs, routes, segments, workouts, intervals. Nothing of another area is taken for records.
    QTest::addColumn<QVector<int>>("read");

    // Each row places one table over another area. The expected vector lists POIs, routes,
    // segments, workouts and intervals, and the records of the overlapped area must not be read as
    // the misplaced kind.
    QTest::newRow("route table on the lap table")
        << Mutation([](Image& image) { image.put32(kRouteFrame, kLapTable); }) << QVector<int>{3, 0, 0, 2, 2};
    QTest::newRow("route frame on the sensor-log frame") << Mutation([](Image& image) {
        image.setFrame(Route, kSensorLogFrame);
        image.put(kSensorLogFrame, le32(kSensorLogList) + le32(0x40) + le16(1));
    }) << QVector<int>{3, 0, 0, 2, 2};
    QTest::newRow("POI table on the route table")
        << Mutation([](Image& image) { image.put32(kPOIFrame + 4, kRoutes - kPOIFrame); })
        << QVector<int>{0, 3, 3, 2, 2};
    QTest::newRow("interval table on the workout-log frame")
        << Mutation([](Image& image) { image.put32(kWorkoutFrame + 4, kWorkoutLogFrame - kWorkoutFrame); })
        << QVector<int>{3, 3, 3, 2, 0};
    QTest::newRow("segment list before the track area")
        << Mutation([](Image& image) { image.put32(kTrackFrame, 0); }) << QVector<int>{3, 3, 0, 2, 2};
}

void TestJXPSF::misplacedOffsets()
{
    QFETCH(Mutation, mutate);
    QFETCH(QVector<int>, read);

    Image image = recordedImage();
    mutate(image);
    QByteArray block(256, char(0x11));
    // The local `read` vector hides the helper, so the global scope operator reaches the one in
    // the anonymous namespace.
    std::unique_ptr<JXPSF> root = ::read(image.bytes, block.data());
    QVERIFY(root);
    const Counts counts = count(root.get());
    // The extra parentheses stop the braced list's commas from splitting QCOMPARE's macro
    // arguments.
    QCOMPARE((QVector<int>{counts.pois, counts.routes, counts.segments, counts.workouts, counts.intervals}), read);
    QByteArray copy = image.bytes;
    // Failure leaves the image copy and the header block exactly as they were; nothing is written
    // partially.
    QVERIFY(!root->finalize(copy));
    QCOMPARE(copy, image.bytes);
    QCOMPARE(block, QByteArray(256, char(0x11)));
}

// Counts larger than their tables can hold read only the records inside the tables' areas.
void TestJXPSF::countsPastTheirTables()
{
    Image image = emptyImage();
    image.put32(kPOIFrame, 0xFFFFFFFE);
    image.put16(kRouteFrame + 8, 0xFFFE);
    image.put8(kWorkoutFrame + 8, 0xFE);
    std::unique_ptr<JXPSF> root = read(image.bytes);
    const Counts counts = count(root.get());
    // Table sizes 0xB90, 0x81CC and 0x1268 bytes, records of 148, 156 and 152.
    QCOMPARE(counts.pois, 20);
    QCOMPARE(counts.routes, 213);
    QCOMPARE(counts.workouts, 31);
}

// Records their areas cannot hold are left out; the counts written are those of the records on the image, and
// nothing outside the areas changes.
void TestJXPSF::recordsThatDoNotFit_data()
{
    QTest::addColumn<Mutation>("mutate");
    QTest::addColumn<int>("sizeWord");
    QTest::addColumn<unsigned int>("size");
    // POIs, routes, workouts read back
    QTest::addColumn<QVector<int>>("expected");

    const Mutation none([](Image&) {});
    // The root holds 3 POIs, 4 routes (three read plus one prepended) and 2 workouts. Each row
    // shrinks one layout word, so the expected vector differs from those counts only in the kind
    // that no longer fits.
    QTest::newRow("POI table for two") << none << 5 << 2u * 148 << QVector<int>{2, 4, 2};
    QTest::newRow("route table for one") << none << 13 << 156u << QVector<int>{3, 1, 2};
    QTest::newRow("workout table for one") << none << 9 << 152u << QVector<int>{3, 4, 1};
    // One 20-byte interval record is not enough for the workouts' intervals, and no workout is
    // read back.
    QTest::newRow("interval area for one") << none << 19 << 20u << QVector<int>{3, 4, 0};
    // The 50-point ride would run from the track area into the sensor-log frame.
    QTest::newRow("segment list 100 bytes before the track area's end")
        << Mutation([](Image& image) { image.put32(kTrackFrame, 0xA2000 - 100 - kTrackFrame); }) << 28 << 0x7DFDCu
        << QVector<int>{3, 0, 2};
}

void TestJXPSF::recordsThatDoNotFit()
{
    QFETCH(Mutation, mutate);
    QFETCH(int, sizeWord);
    QFETCH(unsigned int, size);
    QFETCH(QVector<int>, expected);

    Image image = recordedImage();
    mutate(image);
    // The smaller layout is given after loading: the reader would not read what it cannot hold.
    std::unique_ptr<JXPSF> root = read(image.bytes);
    flash_header_def def = definition();
    def.words[sizeWord] = size;
    // The reader has already loaded everything, so only finalize sees the smaller area.
    root->setFlashHeaderDef(def);
    root->getRouteFrame()->getRoutes()->prepend(newRoute({50}));
    root->getRouteFrame()->getHeader()->setRouteCount(4);
    QByteArray copy = image.bytes;
    // finalize reports failure because a record was left out, yet it still writes what fits.
    QVERIFY(!root->finalize(copy));
    QVERIFY(sameOutsideAreas(image.bytes, copy));

    // Rereads with the same small layout so the counts reflect what was written within it.
    std::unique_ptr<JXPSF> again = read(copy, nullptr, def);
    const Counts counts = count(again.get());
    QCOMPARE(counts.pois, expected[0]);
    QCOMPARE(counts.routes, expected[1]);
    QCOMPARE(counts.workouts, expected[2]);
}

// A chain that links back to itself ends there; every other record is written back and reads again.
void TestJXPSF::selfLinksKeepTheOthers_data()
{
    QTest::addColumn<Mutation>("mutate");
    QTest::addColumn<int>("segments");
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("intervals");

    // Each row makes one chain link to itself. The expected values are the segments, samples and
    // intervals after a write and reread; every other count keeps its full value.
    QTest::newRow("segment") << Mutation([](Image& image) { image.put32(kSegments + 28, 0); }) << 2 << 0 << 2;
    QTest::newRow("sensor log") << Mutation([](Image& image) { image.put32(kSensorLogs + 4, 0); }) << 3 << 1 << 2;
    QTest::newRow("interval") << Mutation([](Image& image) { image.put32(kIntervals + 4, 0); }) << 3 << 1 << 1;
}

void TestJXPSF::selfLinksKeepTheOthers()
{
    QFETCH(Mutation, mutate);
    QFETCH(int, segments);
    QFETCH(int, samples);
    QFETCH(int, intervals);

    Image image = recordedImage();
    mutate(image);
    std::unique_ptr<JXPSF> root = read(image.bytes);
    root->removeOverSizePois();
    root->removeOverSizeRoutes();
    root->removeOverWorkouts();
    QByteArray copy = image.bytes;
    // Unlike the damaged images in badImages, a self-linked chain still lets finalize succeed.
    QVERIFY(root->finalize(copy));

    std::unique_ptr<JXPSF> again = read(copy);
    const Counts counts = count(again.get());
    QCOMPARE(counts.pois, 3);
    QCOMPARE(counts.routes, 3);
    QCOMPARE(counts.segments, segments);
    QCOMPARE(counts.samples, samples);
    QCOMPARE(counts.workouts, 2);
    QCOMPARE(counts.intervals, intervals);
}

// Runs the tests under a QCoreApplication, since they need no widgets.
QTEST_GUILESS_MAIN(TestJXPSF)
#include "tst_jxpsf.moc"
