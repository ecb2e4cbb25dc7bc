/*
 * Qt tests that drive the gen2 workout frame over an in-memory flash image. Each test builds an
 * empty image, points a JXPSFWorkoutFrame_1_5 at its workout frame head, creates or hand-writes
 * workout, name, description and interval records, then checks both the returned views and the raw
 * little-endian bytes. The frame gets the image's JXExtFlashInfo_2M, so the flash header's table
 * end and room-left words move with each record. Several tests build a second frame over the same
 * bytes to show that the records load back. Damaged cases write raw offsets and check that loading
 * stops inside the tables and that refused writes leave the image unchanged byte for byte.
 */
#include <QtEndian>
#include <QtTest>

#include <functional>

#include "jxmemorypsfstore.h"
#include "jxpsftestimage.h"
#include "psf/gen2/jxextflashinfo_2m.h"
#include "psf/gen2/jxpsfinterval_1_5.h"
#include "psf/gen2/jxpsfmultilangstring_1_5.h"
#include "psf/gen2/jxpsfworkout_1_5.h"
#include "psf/gen2/jxpsfworkoutframe_1_5.h"
#include "jxapplicationsetup.h"

using JXPSFTestImage::Layout;

// Lets QTest data columns and QFETCH carry the layout enum.
Q_DECLARE_METATYPE(JXPSFTestImage::Layout)

namespace {

// Erased flash reads as all ones, so the tests use this value for an absent offset and expect it
// in every offset field that creation leaves unset.
const quint32 kNone = 0xFFFFFFFF;

// Reads four little-endian bytes at any address with no alignment needed, so header words and
// record fields can be checked in place.
quint32 u32(const char* at)
{
    return qFromLittleEndian<quint32>(at);
}

// An empty image in a memory store with its layout chosen, and the places of the workout frame in it.
struct Image
{
    // Fields are built in declaration order (layout, store, then info), so the store already
    // exists when info is built with its address; reordering the fields would break that.
    explicit Image(Layout chosen = Layout::A) : layout(chosen), info(&store)
    {
        store.setImage(JXPSFTestImage::emptyImage(layout));
        // The empty image for the layout is loaded first, then each layout gets its own
        // four-character definition code, passed as raw bytes.
        info.initialFlashDef(reinterpret_cast<const unsigned char*>(layout == Layout::A ? "1510" : "1500"));
    }

    // Absolute offsets into the store's bytes with no bounds check, so callers must keep offsets
    // below JXMemoryPSFStore::ImageSize.
    char* at(unsigned int offset) { return store.bytes() + offset; }
    // One past the last image byte; frames and views take it as the limit that record reads may
    // not cross.
    const char* end() { return store.bytes() + JXMemoryPSFStore::ImageSize; }
    // The frame head and table positions come from the test image's description of each layout, so
    // the same test body runs on both layouts.
    char* frameStart() { return at(JXPSFTestImage::workout(layout).frameStart); }
    char* table() { return at(JXPSFTestImage::workout(layout).tableStart); }
    unsigned int tableSize() const { return JXPSFTestImage::workout(layout).tableSize; }
    char* intervals() { return at(JXPSFTestImage::interval(layout).tableStart); }
    // The empty image's current flash header is slot 0.
    quint32 header(int field) { return u32(at(unsigned(field))); }
    // The workout count is a 16-bit little-endian word at byte 8 of the frame head.
    quint16 count() { return qFromLittleEndian<quint16>(frameStart() + 8); }

    Layout layout;
    JXMemoryPSFStore store;
    // Frames receive this object's address and move the table end and room-left words through it.
    JXExtFlashInfo_2M info;
};

// A workout record as the device writes it: flags and times zero, the given offsets, the rest none.
QByteArray workoutRecord(quint32 next, quint32 intervalOffset = kNone, quint32 nameOffset = kNone)
{
    // A zero-filled 40-byte head; bytes 12, 20 and 36 are the log, route and description offsets
    // as the field test reads them, and all three are set to none.
    char record[40] = {};
    for (int offset : {12, 20, 36})
        qToLittleEndian<quint32>(kNone, record + offset);
    // The interval offset counts from the interval table start, next counts from the workout table
    // start, and the name offset counts from the record itself, as the creation tests show.
    qToLittleEndian<quint32>(intervalOffset, record + 8);
    qToLittleEndian<quint32>(next, record + 28);
    qToLittleEndian<quint32>(nameOffset, record + 32);
    return QByteArray(record, sizeof(record));
}

// A raw copy with no bounds check; callers keep every write inside the image.
void put(char* at, const QByteArray& bytes)
{
    memcpy(at, bytes.constData(), size_t(bytes.size()));
}

} // namespace

// Planned workouts with names, descriptions and intervals in the workout and interval tables.
class TestJXPSFWorkout : public QObject
{
    Q_OBJECT

private slots:
    // Each *_data slot calls this shared data table, so the matching test runs once for each
    // layout.
    void layouts_data()
    {
        QTest::addColumn<Layout>("layout");
        QTest::newRow("table A") << Layout::A;
        QTest::newRow("table B") << Layout::B;
    }

    void newWorkoutWithTwoNames_data() { layouts_data(); }
    void newWorkoutWithTwoNames()
    {
        QFETCH(Layout, layout);
        Image image(layout);
        JXPSFWorkoutFrame_1_5 frame(image.frameStart(), &image.info, image.end());
        // The erased count reads as none, and the first workout goes at the table start.
        QVERIFY(frame.getWorkouts().isEmpty());
        QCOMPARE(frame.getWrkCount(), quint16(0));
        QCOMPARE(frame.getFreeRecOffset(), 0u);
        // The table end is read before creation so that the check below sees the exact growth.
        const quint32 tableEnd = image.header(JXExtFlashInfo_2M::WorkoutTableEnd);

        // Two plain-text names with two codes and no descriptions; each name entry is a 12-byte
        // head plus 5 text bytes, which is 17 bytes.
        JXPSFWorkout_1_5* workout = frame.createWorkout({"Hills", "Tempo"}, {"eng", "deu"}, {}, {}, false, &image.info);
        QVERIFY(workout);
        QCOMPARE(workout->getData() - image.table(), qptrdiff(0));
        QCOMPARE(workout->getNameOffset(), 40u);
        QCOMPARE(workout->getNames().size(), 2);
        QCOMPARE(workout->getNames().at(0)->getData() - workout->getData(), qptrdiff(40));
        // The second name follows the first at 40 + 17 = 57.
        QCOMPARE(workout->getNames().at(1)->getData() - workout->getData(), qptrdiff(57));
        // The lead byte of a name head is 0x02 when another entry follows and 0x00 on the last
        // entry.
        QCOMPARE(uchar(workout->getData()[40]), uchar(0x02));
        QCOMPARE(uchar(workout->getData()[57]), uchar(0x00));
        // 40 + 17 + 17 = 74 bytes for the head and both names.
        QCOMPARE(workout->getBytesCount(), 74u);
        for (quint32 offset : {workout->getNextOffset(), workout->getItvOffset(), workout->getWrkLogOffset(),
                               workout->getRteOffset(), workout->getDesOffset()})
            QCOMPARE(offset, kNone);
        QCOMPARE(workout->getActivateTime(), 0u);
        QCOMPARE(workout->getID(), 0u);
        QVERIFY(!workout->isBitFont());

        QCOMPARE(image.count(), quint16(1));
        // The header's table end and room left move by the same 74 bytes.
        QCOMPARE(image.header(JXExtFlashInfo_2M::WorkoutTableEnd), tableEnd + 74);
        QCOMPARE(image.header(JXExtFlashInfo_2M::WorkoutRoomLeft), image.tableSize() - 74);

        // A fresh frame over the same bytes shows that the count, the chain and the names are read
        // back from the image, not from the first frame's views.
        JXPSFWorkoutFrame_1_5 reloaded(image.frameStart(), &image.info, image.end());
        QCOMPARE(reloaded.getWorkouts().size(), 1);
        // The lookup code differs in case from the stored one and still matches.
        QCOMPARE(reloaded.getWorkouts().at(0)->getName("DEU"), QString("Tempo"));
        // The reloaded frame finds free space behind the record's full 74 bytes.
        QCOMPARE(reloaded.getFreeRecOffset(), 74u);
    }

    // A second workout goes behind the first one's names and descriptions, and the first one points to it.
    void secondWorkoutFollowsTheFirstOnesFullSize()
    {
        Image image;
        JXPSFWorkoutFrame_1_5 frame(image.frameStart(), &image.info, image.end());
        // The description has 11 characters, so its entry is 12 + 11 = 23 bytes and sits at 57,
        // right behind the 17-byte name at 40.
        JXPSFWorkout_1_5* first = frame.createWorkout({"Hills"}, {"eng"}, {"Climb twice"}, {"eng"}, false, &image.info);
        QVERIFY(first);
        QCOMPARE(first->getDesOffset(), 57u);
        QCOMPARE(first->getDescriptions().size(), 1);
        QCOMPARE(first->getDescriptions().at(0)->getData() - first->getData(), qptrdiff(57));
        QCOMPARE(first->getBytesCount(), 40u + 17u + 23u);

        JXPSFWorkout_1_5* second = frame.createWorkout({"Tempo"}, {"eng"}, {}, {}, false, &image.info);
        QVERIFY(second);
        // The second record starts at 40 + 17 + 23 = 80, not at 40, because the free offset counts
        // the first record's whole size.
        QCOMPARE(second->getData() - image.table(), qptrdiff(80));
        QCOMPARE(first->getNextOffset(), 80u);
        QCOMPARE(image.count(), quint16(2));
        // The second record adds 40 + 17 = 57 more bytes, so the end is start + 80 + 57.
        QCOMPARE(image.header(JXExtFlashInfo_2M::WorkoutTableEnd),
                 image.header(JXExtFlashInfo_2M::WorkoutTableStart) + 80 + 57);

        JXPSFWorkoutFrame_1_5 reloaded(image.frameStart(), &image.info, image.end());
        QCOMPARE(reloaded.getWorkouts().size(), 2);
        QCOMPARE(reloaded.getWorkouts().at(0)->getDescriptions().at(0)->getTextString(), QString("Climb twice"));
        // An empty code still returns the workout's only name.
        QCOMPARE(reloaded.getWorkouts().at(1)->getName(QString()), QString("Tempo"));
    }

    void shortCodeListsGiveEmptyCodes()
    {
        Image image;
        JXPSFWorkoutFrame_1_5 frame(image.frameStart(), &image.info, image.end());
        // Two names with one code, and a description with no code: each entry beyond its code list
        // gets three zero bytes as its code.
        JXPSFWorkout_1_5* workout = frame.createWorkout({"Hills", "Tempo"}, {"eng"}, {"Climb"}, {}, false, &image.info);
        QVERIFY(workout);
        QCOMPARE(QByteArray(workout->getNames().at(1)->getLangCode(), 3), QByteArray(3, '\0'));
        QCOMPARE(QByteArray(workout->getDescriptions().at(0)->getLangCode(), 3), QByteArray(3, '\0'));
        QCOMPARE(workout->getName("eng"), QString("Hills"));
    }

    // A description written over erased flash gets a clean head, as a name does.
    void descriptionHeadOnErasedFlash()
    {
        Image image;
        char* record = image.table();
        // A bare record view over the erased table, with null area and end pointers, so entries
        // can be written by hand.
        JXPSFWorkout_1_5 workout(record, nullptr, nullptr, 0);
        workout.createName("Hills", "eng");
        workout.createDescription("Climb", "eng");
        QCOMPARE(workout.getDesOffset(), 57u);
        // The 12-byte head holds a zero lead, the length 5 in little-endian order, the three code
        // bytes and zeros, with no erased 0xFF left in it; the text follows.
        QCOMPARE(QByteArray(record + 57, 17), QByteArray::fromHex("0000 0500 656e67 00 0000 0000") + "Climb");
        // A second description chains behind the first.
        workout.createDescription("Twice", "deu");
        // Writing a second description turns the first one's lead byte from 0x00 to 0x02.
        QCOMPARE(uchar(record[57]), uchar(0x02));
        // 57 + 17 = 74 is where the second description's head lands.
        QCOMPARE(QByteArray(record + 74, 12), QByteArray::fromHex("0000 0500 646575 00 0000 0000"));
    }

    // Bitmap names are only sized once rendered; the record still lands whole.
    void bitmapWorkout()
    {
        Image image;
        JXPSFWorkoutFrame_1_5 frame(image.frameStart(), &image.info, image.end());
        // The last flag but one asks for a bitmap name instead of text.
        JXPSFWorkout_1_5* workout = frame.createWorkout({"Cafe"}, {"eng"}, {}, {}, true, &image.info);
        QVERIFY(workout);
        QVERIFY(workout->isBitFont());
        // A rendered bitmap name takes 256 data bytes behind its 12-byte head: 40 + 12 + 256 =
        // 308.
        QCOMPARE(workout->getBytesCount(), 40u + 12u + 256u);
        QCOMPARE(image.header(JXExtFlashInfo_2M::WorkoutRoomLeft), image.tableSize() - 308);
        QVERIFY(!workout->getBitFontName("eng").isNull());
    }

    // Intervals of all workouts share the interval table, filled from its start without gaps.
    void intervalsShareTheTable()
    {
        Image image;
        JXPSFWorkoutFrame_1_5 frame(image.frameStart(), &image.info, image.end());
        JXPSFWorkout_1_5* first = frame.createWorkout({"Hills"}, {"eng"}, {}, {}, false, &image.info);
        JXPSFWorkout_1_5* second = frame.createWorkout({"Tempo"}, {"eng"}, {}, {}, false, &image.info);
        // The interval table end is read before any interval exists, to measure growth.
        const quint32 intervalEnd = image.header(JXExtFlashInfo_2M::IntervalTableEnd);

        JXPSFInterval_1_5* interval = frame.createWorkoutInterval(first, &image.info);
        QVERIFY(interval);
        QCOMPARE(interval->getData() - image.intervals(), qptrdiff(0));
        QCOMPARE(first->getItvOffset(), 0u);
        // Each interval is 24 bytes; a new one has zero fields and none as its next offset at
        // bytes 4 to 7.
        QCOMPARE(QByteArray(interval->getData(), 24), QByteArray::fromHex("00000000 ffffffff") + QByteArray(16, '\0'));
        QVERIFY(frame.createWorkoutInterval(first, &image.info));
        QVERIFY(frame.createWorkoutInterval(second, &image.info));
        // The first workout's two intervals fill bytes 0 to 48, so the second workout's interval
        // starts at 48.
        QCOMPARE(second->getItvOffset(), 48u);

        // Three intervals are held, so the next one goes at 72 and the first workout's last interval points to it.
        JXPSFInterval_1_5* fourth = frame.createWorkoutInterval(first, &image.info);
        QCOMPARE(fourth->getData() - image.intervals(), qptrdiff(72));
        // The first workout's chain is 0, 24, 72: the interval at 24 was its last one and now
        // points to 72.
        QCOMPARE(first->getIntervals().at(1)->getNext(), 72u);
        // Four 24-byte intervals add 96 to the table end and take 96 from 0x3DE0, the interval
        // table size these tests use.
        QCOMPARE(image.header(JXExtFlashInfo_2M::IntervalTableEnd), intervalEnd + 96);
        QCOMPARE(image.header(JXExtFlashInfo_2M::IntervalRoomLeft), 0x3DE0u - 96);

        JXPSFWorkoutFrame_1_5 reloaded(image.frameStart(), &image.info, image.end());
        QCOMPARE(reloaded.getWorkouts().at(0)->getIntervals().size(), 3);
        QCOMPARE(reloaded.getWorkouts().at(0)->getIntervals().at(2)->getData() - image.intervals(), qptrdiff(72));
        QCOMPARE(reloaded.getWorkouts().at(1)->getIntervals().size(), 1);

        // An interval for a workout of another frame is refused.
        JXPSFWorkout_1_5 stranger(image.table(), nullptr, nullptr, 0);
        // The view covers the same bytes as the frame's first workout, yet it is refused: matching
        // one of the frame's data addresses is not enough.
        QVERIFY(!frame.createWorkoutInterval(&stranger, &image.info));
    }

    void intervalAsTheDeviceWritesIt()
    {
        // Work, duration flag, target kind 2; duration 3, 300; no next; repeat from index 2; 5 repeats; targets
        // 0x190 and 0x22C over bytes 13, 14 and 18; segments 1 and 2; target value, lap, manual, resolution type 1;
        // resolution 10.
        QByteArray bytes = QByteArray::fromHex("2a 03 2c01 ffffffff 30000000 05 90 2c 01 02 1d 21 0a 00000000");
        // The view reads and writes the byte array in place, so the hex checks below see each
        // setter's effect.
        JXPSFInterval_1_5 interval(bytes.data(), false);
        QCOMPARE(interval.getItvType().getValue(), uchar(2));
        QCOMPARE(interval.getItvType().getName(), QString("Work"));
        QVERIFY(interval.getDurValueFlag());
        QCOMPARE(interval.getTarget(), uchar(2));
        QCOMPARE(interval.getDuration(), uchar(3));
        QCOMPARE(interval.getDurValue(), short(300));
        QCOMPARE(interval.getNext(), kNone);
        QCOMPARE(interval.getRepeat(), 2u);
        QCOMPARE(interval.getRptCount(), uchar(5));
        // Each target's high part comes from a nibble of byte 18 and its low byte from byte 13 or
        // 14: 1 << 8 | 0x90 = 0x190 and 2 << 8 | 0x2C = 0x22C.
        QCOMPARE((interval.getHundredLTarget() << 8) | interval.getLowTarget(), 0x190);
        QCOMPARE((interval.getHundredHTarget() << 8) | interval.getHighTarget(), 0x22C);
        QCOMPARE(interval.getStartSegIdx(), uchar(1));
        QCOMPARE(interval.getEnsSegIdx(), uchar(2));
        QVERIFY(interval.getTarValueFlag());
        QVERIFY(!interval.isHardCon());
        QVERIFY(interval.getNeedLap());
        QVERIFY(interval.isManual());
        QCOMPARE(interval.getLogResoType(), uchar(1));
        QCOMPARE(interval.getLogReso(), uchar(10));

        // Bit-field setters keep the other bits and the argument's low bits that fit.
        interval.setItvType(0xFD);
        // Byte 18 holds the low target's high part in its low nibble and the high target's in its
        // high nibble: 0x1F keeps 0xF and 0x10 keeps 0, which gives 0x0F.
        interval.setHundredLTarget(0x1F);
        interval.setHundredHTarget(0x10);
        // Byte 17 gets 0xFE & 7 = 6 in bits 4 to 6 and the hard-con flag in bit 1, so 0x1D becomes
        // 0x6F.
        interval.setLogResoType(0xFE);
        interval.setHardCon(true);
        QCOMPARE(bytes.toHex(), QByteArray("2d032c01ffffffff3000000005902c01026f0f0a00000000"));

        // -1 is stored as none, not as an index.
        interval.setRepeat(-1);
        QCOMPARE(interval.getRepeat(), kNone);
        QCOMPARE(u32(bytes.constData() + 8), kNone);
        interval.setRepeat(2);
        // The repeat is kept as a byte offset into the interval table: index 2 times 24 bytes is
        // 48.
        QCOMPARE(u32(bytes.constData() + 8), 48u);
        // An erased count byte reads as zero repeats.
        bytes[12] = char(0xFF);
        QCOMPARE(interval.getRptCount(), uchar(0));
    }

    void workoutFieldsAsTheDeviceWritesThem()
    {
        // Activated at 1600000000, ID 77, interval 48, log 24, activity 11 daily uploaded, repeat 7 type 5,
        // sub-type 3, route 120, no next, names at 40, no description.
        QByteArray bytes = QByteArray::fromHex("0010 5e5f 4d000000 30000000 18000000 5b a7 f3 00 78000000 ffffffff"
                                               "ffffffff 28000000 ffffffff");
        // The head is 40 bytes; bytes 16 to 18 pack the activity, the flags, the repeat count, the
        // type and the sub-type.
        QCOMPARE(bytes.size(), 40);
        // Without an interval table and with the record's end as the table end, the view loads nothing.
        const JXPSFArea noIntervals;
        JXPSFWorkout_1_5 stored(bytes.data(), &noIntervals, bytes.constData() + bytes.size(), 0);
        QVERIFY(stored.getIntervals().isEmpty());
        QVERIFY(stored.getNames().isEmpty());
        QCOMPARE(stored.getActivateTime(), 1600000000u);
        QCOMPARE(stored.getID(), 77u);
        QCOMPARE(stored.getItvOffset(), 48u);
        QCOMPARE(stored.getWrkLogOffset(), 24u);
        QCOMPARE(stored.getActType(), uchar(11));
        QVERIFY(stored.isDaily());
        QVERIFY(!stored.isBitFont());
        QVERIFY(stored.isUploaded());
        QCOMPARE(stored.getRepeatCount(), uchar(7));
        QCOMPARE(stored.getWrkType(), uchar(5));
        QCOMPARE(stored.getSubType(), uchar(3));
        QCOMPARE(stored.getRteOffset(), 120u);
        QCOMPARE(stored.getNextOffset(), kNone);
        QCOMPARE(stored.getNameOffset(), 40u);
        QCOMPARE(stored.getDesOffset(), kNone);

        // Byte 16 keeps 0x50 above the 4-bit activity, takes 0x12 & 0xF = 2 and gains the bit-font
        // bit 0x20, which gives 0x72. Byte 17 holds the repeat count in its low five bits and the
        // type in its top three: 0x1F and 0x0E & 7 = 6 give 0xDF.
        stored.setActType(0x12);
        stored.setBitFont(true);
        stored.setRepeatCount(0x3F);
        stored.setWrkType(0x0E);
        stored.setSubType(0xF4);
        QCOMPARE(QByteArray(bytes.constData() + 16, 3).toHex(), QByteArray("72dff4"));
    }

    void eraseEmptiesBothTables()
    {
        Image image;
        // A snapshot of the empty image, compared byte for byte after the erase.
        const QByteArray before = image.store.image();
        JXPSFWorkoutFrame_1_5 frame(image.frameStart(), &image.info, image.end());
        for (const char* name : {"Hills", "Tempo"}) {
            JXPSFWorkout_1_5* workout = frame.createWorkout({name}, {"eng"}, {"Up"}, {"eng"}, false, &image.info);
            QVERIFY(frame.createWorkoutInterval(workout, &image.info));
            QVERIFY(frame.createWorkoutInterval(workout, &image.info));
        }
        // A value planted in the frame head's bytes 12 to 15, which the erase has to leave as it
        // is.
        qToLittleEndian<quint32>(0x1234, image.frameStart() + 12);

        // The erase succeeds because both tables lie inside their areas; the misplaced-table test
        // covers the refusal.
        QVERIFY(frame.erase(&image.info));
        QVERIFY(frame.getWorkouts().isEmpty());
        QCOMPARE(image.count(), quint16(0));
        // Every workout table byte, names and descriptions included, is back to erased 0xFF.
        QCOMPARE(QByteArray(image.table(), int(image.tableSize())), QByteArray(int(image.tableSize()), char(0xFF)));
        QCOMPARE(QByteArray(image.intervals(), 0x3DE0), QByteArray(0x3DE0, char(0xFF)));
        QCOMPARE(image.header(JXExtFlashInfo_2M::WorkoutTableEnd), image.header(JXExtFlashInfo_2M::WorkoutTableStart));
        QCOMPARE(image.header(JXExtFlashInfo_2M::WorkoutRoomLeft), image.tableSize());
        QCOMPARE(image.header(JXExtFlashInfo_2M::IntervalTableEnd),
                 image.header(JXExtFlashInfo_2M::IntervalTableStart));
        QCOMPARE(image.header(JXExtFlashInfo_2M::IntervalRoomLeft), 0x3DE0u);
        QCOMPARE(u32(image.frameStart() + 12), 0x1234u);
        // Apart from the count and the last record offset, the image is as empty as before.
        QByteArray after = image.store.image();
        const int head = int(image.frameStart() - image.store.bytes());
        // The count and bytes 12 to 15 are copied back from the snapshot, so the comparison covers
        // all the rest of the image.
        after.replace(head + 8, 2, before.mid(head + 8, 2));
        after.replace(head + 12, 4, before.mid(head + 12, 4));
        QVERIFY(after == before);

        QVERIFY(frame.createWorkout({"Again"}, {"eng"}, {}, {}, false, &image.info));
        // After the erase the free offset is 0 again, so new records start at the table start.
        QCOMPARE(frame.getWorkouts().at(0)->getData() - image.table(), qptrdiff(0));
    }

    void eraseWorkoutLogOffsetsChangesOnlyThem()
    {
        Image image;
        JXPSFWorkoutFrame_1_5 frame(image.frameStart(), &image.info, image.end());
        // Two workouts, each with one interval, get log offsets 0 and 40.
        for (quint32 log : {0u, 40u}) {
            JXPSFWorkout_1_5* workout = frame.createWorkout({"Hills"}, {"eng"}, {}, {}, false, &image.info);
            QVERIFY(frame.createWorkoutInterval(workout, &image.info));
            workout->setWrkLogOffset(log);
        }
        QByteArray expected = image.store.image();
        // The expected image is the current one with each record's log offset, bytes 12 to 15, set
        // to 0xFF.
        for (JXPSFWorkout_1_5* workout : frame.getWorkouts())
            expected.replace(int(workout->getData() - image.store.bytes()) + 12, 4, QByteArray(4, char(0xFF)));

        // The whole image is compared, so any other byte the call changes fails the test.
        frame.eraseWorkoutLogOffsset();
        QVERIFY(image.store.image() == expected);
    }

    // Tables the device or a fault left inconsistent load what lies inside them and stop.
    void damagedTablesAreBounded()
    {
        // Each case damages a fresh table-A image and gives the number of workouts loaded, the
        // first workout's intervals and the last workout's names.
        struct Case
        {
            const char* name;
            std::function<void(Image&)> damage;
            int workouts;
            int intervalsOfFirst;
            int namesOfLast;
        };
        // The table-A size, used to place records near the table end.
        const unsigned int tableSize = JXPSFTestImage::workout(Layout::A).tableSize;
        auto setCount = [](Image& image, quint16 count) { qToLittleEndian<quint16>(count, image.frameStart() + 8); };
        const Case cases[] = {
            {"count beyond the chain",
             [&](Image& image) {
                 // The count says 3, but the second record's next is none, so the chain ends after
                 // 2.
                 setCount(image, 3);
                 put(image.table(), workoutRecord(40));
                 put(image.table() + 40, workoutRecord(kNone));
             },
             2, 0, 0},
            {"next outside the table",
             [&](Image& image) {
                 setCount(image, 2);
                 // tableSize - 20 leaves 20 bytes, too few for a 40-byte record, so only the first
                 // record loads.
                 put(image.table(), workoutRecord(tableSize - 20));
             },
             1, 0, 0},
            {"next loops back",
             [&](Image& image) {
                 // A count of 0xFFFE would allow many records, but the chain 0, 40, 0 stops at the
                 // repeated offset after 2.
                 setCount(image, 0xFFFE);
                 put(image.table(), workoutRecord(40));
                 put(image.table() + 40, workoutRecord(0));
             },
             2, 0, 0},
            {"interval outside the table",
             [&](Image& image) {
                 setCount(image, 1);
                 // An interval at 0x3DE0 - 12 has only 12 of its 24 bytes inside the table, so
                 // none loads.
                 put(image.table(), workoutRecord(kNone, 0x3DE0 - 12));
             },
             1, 0, 0},
            {"interval chain loops",
             [&](Image& image) {
                 setCount(image, 1);
                 put(image.table(), workoutRecord(kNone, 0));
                 // Interval 0 points to 24 and interval 24 points back to 0: 2 intervals load,
                 // then the repeat ends the chain.
                 qToLittleEndian<quint32>(24, image.intervals() + 4);
                 qToLittleEndian<quint32>(0, image.intervals() + 24 + 4);
             },
             1, 2, 0},
            {"interval chain longer than the table",
             [&](Image& image) {
                 // Overlapping records 4 bytes apart, each pointing to the next: never a repeat, so only the
                 // table's record count ends the chain.
                 setCount(image, 1);
                 put(image.table(), workoutRecord(kNone, 0));
                 // Record R's next field at R + 4 holds R + 4, so the walk goes 0, 4, 8 and never
                 // repeats; it stops at 0x3DE0 / 24 = 660 records, long before offsets run out.
                 for (quint32 offset = 4; offset + 4 <= 0x3DE0; offset += 4)
                     qToLittleEndian<quint32>(offset, image.intervals() + offset);
             },
             1, 0x3DE0 / 24, 0},
            {"name offset outside the table",
             [&](Image& image) {
                 setCount(image, 1);
                 // The name offset points far outside the table, so the workout loads with no
                 // names.
                 put(image.table(), workoutRecord(kNone, kNone, 0xFFFFFF00));
             },
             1, 0, 0},
            {"names cross the table end",
             [&](Image& image) {
                 setCount(image, 2);
                 // The second record at tableSize - 45 fits with 5 bytes to spare, but its name at
                 // +40 has no room for a 12-byte head.
                 put(image.table(), workoutRecord(tableSize - 45));
                 put(image.table() + tableSize - 45, workoutRecord(kNone, kNone, 40));
             },
             2, 0, 0},
            {"workout table outside its area",
             [&](Image& image) {
                 // The frame head's bytes 0 to 3 move the workout table out of its area: nothing
                 // loads, though the count is 1.
                 qToLittleEndian<quint32>(0x100000, image.frameStart());
                 setCount(image, 1);
             },
             0, 0, 0},
            {"interval table outside its area",
             [&](Image& image) {
                 // Bytes 4 to 7 move the interval table out of its area: the workout loads, but
                 // its interval at 0 does not.
                 qToLittleEndian<quint32>(0x10, image.frameStart() + 4);
                 setCount(image, 1);
                 put(image.table(), workoutRecord(kNone, 0));
             },
             1, 0, 0},
        };
        // Each case gets its own image, so damage from one case never reaches the next.
        for (const Case& test : cases) {
            Image image;
            test.damage(image);
            JXPSFWorkoutFrame_1_5 frame(image.frameStart(), &image.info, image.end());
            QVERIFY2(frame.getWorkouts().size() == test.workouts, test.name);
            // With no workouts there is no first or last one to check.
            if (test.workouts == 0)
                continue;
            QVERIFY2(frame.getWorkouts().first()->getIntervals().size() == test.intervalsOfFirst, test.name);
            QVERIFY2(frame.getWorkouts().last()->getNames().size() == test.namesOfLast, test.name);
        }
    }

    // Records of a table written out of order, or with gaps, are never overwritten by new ones.
    void newRecordsGoBehindTheFurthest()
    {
        Image image;
        // The count is written by hand; the records chain 0, 200, 180, which leaves a gap from 40
        // to 180.
        qToLittleEndian<quint16>(3, image.frameStart() + 8);
        put(image.table(), workoutRecord(200, 24));
        put(image.table() + 200, workoutRecord(180));
        put(image.table() + 180, workoutRecord(kNone));
        JXPSFWorkoutFrame_1_5 frame(image.frameStart(), &image.info, image.end());
        QCOMPARE(frame.getWorkouts().size(), 3);
        // Free space starts behind the furthest record, 200 + 40 = 240, not behind the last one in
        // the chain at 180.
        QCOMPARE(frame.getFreeRecOffset(), 240u);
        JXPSFWorkout_1_5* workout = frame.createWorkout({"Hills"}, {"eng"}, {}, {}, false, &image.info);
        QCOMPARE(workout->getData() - image.table(), qptrdiff(240));
        // The chain's last record, the one at 180, now points to the new record.
        QCOMPARE(frame.getWorkouts().at(2)->getNextOffset(), 240u);

        JXPSFInterval_1_5* interval = frame.createWorkoutInterval(workout, &image.info);
        // The first record's interval at 24 has an erased next, so it is alone and ends at 48; the
        // new interval goes at 48, not at 0.
        QCOMPARE(interval->getData() - image.intervals(), qptrdiff(48));
    }

    // Nothing is created in, or erased from, a table that lies outside its area.
    void misplacedTablesAreNeverWritten()
    {
        Image image;
        // Both table positions in the frame head are moved out of their areas.
        qToLittleEndian<quint32>(0x100000, image.frameStart());
        qToLittleEndian<quint32>(0x10, image.frameStart() + 4);
        const QByteArray before = image.store.image();
        JXPSFWorkoutFrame_1_5 frame(image.frameStart(), &image.info, image.end());
        QVERIFY(!frame.createWorkout({"Hills"}, {"eng"}, {}, {}, false, &image.info));
        // A refused create leaves every byte of the image as it was, header words included.
        QVERIFY(image.store.image() == before);
        // Nor is the erase done by halves, or the flash header told that the tables are empty.
        QVERIFY(!frame.erase(&image.info));
        QVERIFY(image.store.image() == before);
    }

    void createUntilFull_data() { layouts_data(); }
    void createUntilFull()
    {
        QFETCH(Layout, layout);
        Image image(layout);
        JXPSFWorkoutFrame_1_5 frame(image.frameStart(), &image.info, image.end());
        // 60000 characters make each workout 40 + 12 + 60000 = 60052 bytes.
        const QStringList longName{QString(60000, QLatin1Char('x'))};
        unsigned int used = 0;
        int created = 0;
        for (; created < 20; ++created) {
            const QByteArray before = image.store.image();
            JXPSFWorkout_1_5* workout = frame.createWorkout(longName, {"eng"}, {}, {}, false, &image.info);
            if (!workout) {
                // A refused create has to leave the image unchanged before the loop stops.
                QVERIFY(image.store.image() == before);
                break;
            }
            used += workout->getBytesCount();
        }
        // Only whole 60052-byte records fit, so the count is the table size divided by 60052 with
        // the remainder dropped.
        QCOMPARE(created, int(image.tableSize() / 60052));
        QCOMPARE(image.count(), quint16(created));
        // Room left falls by the exact sum of the record sizes.
        QCOMPARE(image.header(JXExtFlashInfo_2M::WorkoutRoomLeft), image.tableSize() - used);
        // What is left still takes a workout that fits.
        QVERIFY(frame.createWorkout({"Hills"}, {"eng"}, {}, {}, false, &image.info));

        JXPSFWorkout_1_5* workout = frame.getWorkouts().first();
        // 660 intervals of 24 bytes fill the 0x3DE0-byte interval table exactly.
        for (int index = 0; index < 0x3DE0 / 24; ++index)
            QVERIFY(frame.createWorkoutInterval(workout, &image.info));
        const QByteArray full = image.store.image();
        // The 661st interval is refused without writing anything, and room left ends at 0.
        QVERIFY(!frame.createWorkoutInterval(workout, &image.info));
        QVERIFY(image.store.image() == full);
        QCOMPARE(image.header(JXExtFlashInfo_2M::IntervalRoomLeft), 0u);
    }

    // The header's room left is honoured even where the table would still have space.
    void createHonoursTheRoomLeft()
    {
        Image image;
        // Room left is forced to 73 and 23, below the space the tables themselves still have.
        qToLittleEndian<quint32>(73, image.at(JXExtFlashInfo_2M::WorkoutRoomLeft));
        qToLittleEndian<quint32>(23, image.at(JXExtFlashInfo_2M::IntervalRoomLeft));
        JXPSFWorkoutFrame_1_5 frame(image.frameStart(), &image.info, image.end());
        const QByteArray before = image.store.image();
        // Two names need 40 + 17 + 17 = 74 bytes, one more than 73, so the create is refused.
        QVERIFY(!frame.createWorkout({"Hills", "Tempo"}, {"eng", "deu"}, {}, {}, false, &image.info));
        QVERIFY(image.store.image() == before);
        // One name needs 40 + 17 = 57 bytes, which fits in 73.
        JXPSFWorkout_1_5* workout = frame.createWorkout({"Hills"}, {"eng"}, {}, {}, false, &image.info);
        QVERIFY(workout);
        const QByteArray withWorkout = image.store.image();
        // An interval needs 24 bytes, but only 23 are allowed.
        QVERIFY(!frame.createWorkoutInterval(workout, &image.info));
        QVERIFY(image.store.image() == withWorkout);
    }
};

// Bitmap names need fonts: the test runs a GUI application.
JX_OFFSCREEN_TEST_MAIN(TestJXPSFWorkout)
#include "tst_jxpsfworkout.moc"
