/*
 * Builds raw byte images of each first-generation PSF frame with the fixture helpers, parses them
 * with the frame and record classes, and checks the decoded fields and the bytes given back by
 * commit() or finalize(). Each parser gets a pointer to a local QByteArray, so every buffer is
 * declared before the object that reads it. Chained records (sensor logs, track segments, workout
 * logs, intervals) are followed by offset until a terminating value or the end of the buffer.
 * Several cases check that a count larger than the data yields only the records that fit. The
 * segment cases set the static JXPSFTrack::m_head_offset_from_PSF before finalize(), because the
 * offsets it writes are measured from it.
 */
#include <QtTest>

#include <cmath>

#include "jxpsfimagefixture.h"
#include "location/ghlatlng.h"
#include "psf/gen1/jxpsfdistheader.h"
#include "psf/gen1/jxpsfpoiframe.h"
#include "psf/gen1/jxpsfrouteframe.h"
#include "psf/gen1/jxpsfsensorlogframe.h"
#include "psf/gen1/jxpsftrackframe.h"
#include "psf/gen1/jxpsfworkoutframe.h"

using namespace PSF1;

// Each private slot is one QtTest case; a slot ending in _data supplies the rows for the slot of
// the same name without the suffix.
class TestJXPSFFrames : public QObject
{
    Q_OBJECT

private slots:
    void managementRecordIgnoresTail();
    void distHeader();
    void poiFrame();
    void poiNames();
    void sensorLogSamples_data();
    void sensorLogSamples();
    void sensorLogChain();
    void segmentCounts_data();
    void segmentCounts();
    void segmentPointsAndLogs();
    void segmentFinalize();
    void segmentWritesPointsUnmade_data();
    void segmentWritesPointsUnmade();
    void routeFrame();
    void routeWithoutSegments();
    void routeDerivedValues();
    void routeDistanceTruncatesMillimetres();
    void workoutFrame();
    void workoutChains();
};

void TestJXPSFFrames::managementRecordIgnoresTail()
{
    // The input is an offset, a size, two spare bytes and a twelve-byte name, and only offset and
    // size come through. The spare word is written back as zero, and the name reads and writes as
    // twelve 0xFF bytes whatever the input or setFName() holds.
    QByteArray raw = le32(0x170) + le16(0x2000) + hex("1234") + QByteArray("ABCDEFGHIJKL");
    JXPSFManagementHeaderRecord record(&raw, nullptr);
    QCOMPARE(record.getManHeaderOffset(), 0x170u);
    QCOMPARE(record.getManHeaderSize(), ushort(0x2000));
    QCOMPARE(record.getFName(), QString::fromLatin1(QByteArray(12, char(0xFF))));
    QCOMPARE(record.toBytes(), le32(0x170) + le16(0x2000) + le16(0) + QByteArray(12, char(0xFF)));
    record.setFName("NAME.DAT");
    QCOMPARE(record.getFName().toLatin1(), QByteArray(12, char(0xFF)));
    // On its own the record commits nothing; its bytes reach the output through toBytes() and the
    // enclosing header's commit().
    QVERIFY(record.commit().isEmpty());
}

void TestJXPSFFrames::distHeader()
{
    Image image = emptyImage();
    // The distribution header sits 48 bytes into the fixture image; working on a copy leaves the
    // image untouched.
    QByteArray raw = image.bytes.mid(48);
    JXPSFDistHeader header(&raw, nullptr);
    QCOMPARE(header.getBaseDate(), 0x20200102u);
    QCOMPARE(header.getBaseTime(), 0x00030405u);
    QCOMPARE(header.POIMHRData()->getManHeaderOffset(), kPOIFrame);
    QCOMPARE(header.RouteMHRData()->getManHeaderOffset(), kRouteFrame);
    QCOMPARE(header.WorkoutMHRData()->getManHeaderOffset(), kWorkoutFrame);
    QCOMPARE(header.WorkoutLogMHRData()->getManHeaderOffset(), kWorkoutLogFrame);
    QCOMPARE(header.TracerDataMHRData()->getManHeaderOffset(), kTrackFrame);
    QCOMPARE(header.SensorLogMHRData()->getManHeaderOffset(), kSensorLogFrame);

    // The workout and workout-log records are given back erased.
    const QByteArray bytes = header.commit();
    // After a 12-byte lead come 20-byte management records, so the POI record fills bytes 12 to
    // 32. The erased workout and workout-log pair spans 52 to 92, and the sensor-log record starts
    // at 112.
    QCOMPARE(bytes.size(), JXPSFDistHeader::HeaderSize);
    QCOMPARE(bytes.left(32), raw.left(12) + le32(kPOIFrame) + le16(0x1000) + le16(0) + QByteArray(12, char(0xFF)));
    QCOMPARE(bytes.mid(52, 40), QByteArray(40, char(0xFF)));
    QCOMPARE(bytes.mid(112, 4), le32(kSensorLogFrame));

    // A header cut short leaves the frames nowhere.
    QByteArray cut = raw.left(32);
    // Thirty-two bytes hold only the lead and the POI record, so every record after it reads as
    // kNone.
    JXPSFDistHeader shortHeader(&cut, nullptr);
    QCOMPARE(shortHeader.POIMHRData()->getManHeaderOffset(), kPOIFrame);
    QCOMPARE(shortHeader.RouteMHRData()->getManHeaderOffset(), kNone);
}

void TestJXPSFFrames::poiFrame()
{
    // An erased count of 0xFFFFFFFF is read as zero, so the POI placed after the 28-byte header is
    // ignored. The commit writes a zero count and the header alone.
    QByteArray erased = hex("FFFFFFFF") + le32(28) + QByteArray(20, char(0xFF)) + poi(1, 2, 0, "x");
    JXPSFPOIFrame empty(&erased, nullptr);
    QCOMPARE(empty.POICount(), 0);
    QCOMPARE(empty.commit(), le32(0) + le32(28) + QByteArray(20, char(0xFF)));

    // Frame header of 28 bytes (count, table offset 28, twenty filler bytes) followed by 148-byte
    // POI records.
    QByteArray raw = le32(2) + le32(28) + QByteArray(20, char(0xFF)) + poi(121500000, 25035000, 0x07, "Summit") +
                     poi(-1, -2, 0x00, "Bridge");
    JXPSFPOIFrame frame(&raw, nullptr);
    QCOMPARE(frame.POICount(), 2);
    const JXPSFPOI* first = frame.getPOIs()->at(0);
    QCOMPARE(first->getLng(), 121500000);
    QCOMPARE(first->getLat(), 25035000);
    QCOMPARE(first->getAlt(), short(4400));
    // Flag byte 0x07 sets the name type, calibration and uploaded bits at once.
    QVERIFY(first->getNameType());
    QVERIFY(first->getIsCalibration());
    QVERIFY(first->getUploaded());
    QCOMPARE(frame.getPOIs()->at(1)->getLng(), -1);

    const QByteArray bytes = frame.commit();
    QCOMPARE(bytes.size(), 28 + 148 * 2);
    // The calibration flag survives; the uploaded mark is left to the root's write-back.
    QCOMPARE(quint8(bytes.at(28 + 10)), quint8(0x03));
    QCOMPARE(bytes.mid(28 + 148), raw.mid(28 + 148));

    // A count beyond the bytes reads only the records that fit.
    QByteArray cut = raw;
    // The count claims 1000 records, but after chopping one byte the second record is 147 bytes,
    // so only the first fits.
    cut.replace(0, 4, le32(1000));
    cut.chop(1);
    JXPSFPOIFrame partial(&cut, nullptr);
    QCOMPARE(partial.POICount(), 1);
}

void TestJXPSFFrames::poiNames()
{
    QByteArray raw = poi(0, 0, 0, "Hut");
    JXPSFPOI poiRecord(&raw, nullptr);
    // Names are fixed 128-byte fields padded with zeros, starting 12 bytes into the 148-byte
    // record.
    QCOMPARE(poiRecord.getName(), padded("Hut", 128, 0));

    poiRecord.setName("Lake");
    QCOMPARE(poiRecord.commit().mid(12, 128), padded("Lake", 128, 0));
    // A 200-byte name is cut to 128 bytes; the record stays 148 bytes, and its last 8 bytes, from
    // offset 140, stay 0xFF.
    poiRecord.setName(QByteArray(200, 'n'));
    const QByteArray bytes = poiRecord.commit();
    QCOMPARE(bytes.size(), 148);
    QCOMPARE(bytes.mid(12, 128), QByteArray(128, 'n'));
    QCOMPARE(bytes.mid(140), QByteArray(8, char(0xFF)));
}

void TestJXPSFFrames::sensorLogSamples_data()
{
    // Mask bits choose which fields each sample carries, and the sample size follows from them.
    // 0x3F gives speed, cadence and heart rate (one byte each) plus power, temperature and the
    // last field (two bytes each), 9 bytes in all.
    QTest::addColumn<quint8>("mask");
    QTest::addColumn<quint16>("count");
    QTest::addColumn<QByteArray>("samples");
    QTest::addColumn<int>("expectedSamples");
    QTest::addColumn<int>("sampleSize");

    // With no field selected the samples take no bytes, yet the count of three is still honoured.
    QTest::newRow("mask 0x00") << quint8(0x00) << quint16(3) << QByteArray() << 3 << 0;
    QTest::newRow("mask 0x3F") << quint8(0x3F) << quint16(2) << hex("10 5A 8C F401 EB00 1500 11 5B 8D F501 ECFF 1600")
                               << 2 << 9;
    // Counts of 0xFFFF and 0x8000 read no samples even though a byte is present.
    QTest::newRow("count 0xFFFF") << quint8(0x01) << quint16(0xFFFF) << hex("10") << 0 << 1;
    QTest::newRow("count 0x8000") << quint8(0x01) << quint16(0x8000) << hex("10") << 0 << 1;
    // Five samples are claimed but only 10 bytes follow, so one 9-byte sample is read and the
    // spare byte is ignored.
    QTest::newRow("count past the bytes") << quint8(0x3F) << quint16(5) << hex("10 5A 8C F401 EB00 1500 11") << 1 << 9;
}

void TestJXPSFFrames::sensorLogSamples()
{
    QFETCH(quint8, mask);
    QFETCH(quint16, count);
    QFETCH(QByteArray, samples);
    QFETCH(int, expectedSamples);
    QFETCH(int, sampleSize);

    QByteArray raw = sensorLog(kNone, mask, count, "") + samples;
    JXPSFSensorLog log(&raw, nullptr);
    QCOMPARE(log.getPoints().size(), expectedSamples);
    for (const QPointer<JXPSFSensorLogPoint>& point : log.getPoints())
        QCOMPARE(int(point->getSizeInRawData()), sampleSize);
    if (mask == 0x3F && expectedSamples == 2) {
        const JXPSFSensorLogPoint* second = log.getPoints().at(1);
        QCOMPARE(second->getSpeed(), uchar(0x11));
        QCOMPARE(second->getCadence(), uchar(0x5B));
        QCOMPARE(second->getHeartRate(), uchar(0x8D));
        // F501 is little-endian 0x01F5, which is 501. ECFF in the next field is -20, and 1600 is
        // 0x16.
        QCOMPARE(second->getPower(), ushort(501));
        QCOMPARE(second->getTemperature(), short(-20));
        QCOMPARE(second->getBrm(), ushort(0x16));
    }
}

void TestJXPSFFrames::sensorLogChain()
{
    // Frame: list at 0x18; log A (mask 0x09, speed and power) links to log B, which ends with 0xCDCDCDCD.
    QByteArray raw = le32(0x18) + QByteArray(0x14, char(0xFF));
    // Mask 0x09 is speed (0x01) plus power (0x08), so the sample "10 F401" holds speed 16 and
    // power 500.
    raw += sensorLog(0x13, 0x09, 1, "10 F401");
    // Mask 0x84 pairs heart rate (0x04) with the bit the test reads as a break. The 0xCDCDCDCD
    // link ends the chain, and the last argument is the start time, 2000.
    raw += sensorLog(0xCDCDCDCD, 0x84, 1, "55", 2000);
    JXPSFSensorLogFrame frame(&raw, nullptr);
    QCOMPARE(frame.getLogOffset(), 0x18u);
    const QVector<QPointer<JXPSFSensorLog>> chain = frame.loadChain(0, nullptr);
    QCOMPARE(chain.size(), 2);
    const JXPSFSensorLogPoint* sample = chain.at(0)->getPoints().at(0);
    QCOMPARE(sample->getSpeed(), uchar(16));
    QCOMPARE(sample->getPower(), ushort(500));
    // A field left out of the mask reads as 0xFF.
    QCOMPARE(sample->getCadence(), uchar(0xFF));
    QVERIFY(chain.at(1)->isBreak());
    QVERIFY(chain.at(1)->hasHeartRate());
    QCOMPARE(chain.at(1)->getStartTime(), 2000u);
    // Starting a chain at the terminator returns no logs.
    QVERIFY(frame.loadChain(0xCDCDCDCD, nullptr).isEmpty());
    // loadChain() hands the logs to the caller, which deletes them.
    qDeleteAll(chain);
}

void TestJXPSFFrames::segmentCounts_data()
{
    QTest::addColumn<quint32>("count");
    QTest::addColumn<int>("points");

    // The point data holds exactly two 6-byte points: a two-byte longitude delta, a two-byte
    // latitude delta, then two single bytes.
    QTest::newRow("two") << quint32(2) << 2;
    // Counts from 0xFFFE upward read no points at all, rather than the two present.
    QTest::newRow("0xFFFE") << quint32(0xFFFE) << 0;
    QTest::newRow("0xFFFF") << quint32(0xFFFF) << 0;
    QTest::newRow("0x10000") << quint32(0x10000) << 0;
    QTest::newRow("0xFFFFFFFF") << quint32(0xFFFFFFFF) << 0;
    // A count of three with only two points present reads the two that fit.
    QTest::newRow("more than fit") << quint32(3) << 2;
}

void TestJXPSFFrames::segmentCounts()
{
    QFETCH(quint32, count);
    QFETCH(int, points);
    QByteArray raw = segment(kNone, count, kNone, "0100 0200 03 04 FFFF FFFF FF 01");
    // The second argument 1 reads recorded track points; 0, used further down, reads route points
    // instead.
    JXPSFTrack track(&raw, 1, nullptr, nullptr);
    QCOMPARE(track.getTrackPoints()->size(), points);
    // getPointCount() follows the points actually read, not the stored count.
    QCOMPARE(int(track.getPointCount()), points);
}

void TestJXPSFFrames::segmentPointsAndLogs()
{
    JXPSFTrack* recorded = nullptr;
    {
        // A sensor-log frame whose list, at 0x18, holds one log with a single speed sample of
        // 0x20.
        QByteArray frameBytes = le32(0x18) + QByteArray(0x14, char(0xFF)) + sensorLog(kNone, 0x01, 1, "20");
        JXPSFSensorLogFrame logs(&frameBytes, nullptr);
        // The sensor-log index 0 picks the first log of the frame; flag byte 0x1F sets all five
        // segment flags.
        QByteArray raw = segment(kNone, 1, 0, "FFFF FFFF FF 05", 0x1F, 4);
        recorded = new JXPSFTrack(&raw, 1, &logs, nullptr);
        // A sensor-log index of 0xCDCDCDCD means the segment has no logs.
        QByteArray unset = segment(kNone, 1, 0xCDCDCDCD, "FFFF FFFF FF 05");
        JXPSFTrack noLogs(&unset, 1, &logs, nullptr);
        QVERIFY(noLogs.getSensorLogs().isEmpty());
    }
    // The segment owns its logs: they outlive the frame they were read from.
    QCOMPARE(recorded->getSensorLogs().size(), 1);
    QCOMPARE(recorded->getSensorLogs().at(0)->getPoints().at(0)->getSpeed(), uchar(0x20));
    const JXPSFTrackPoint* point = recorded->getTrackPoints()->at(0);
    // FFFF and FF decode as -1 deltas, and the last byte is a time delta of 5.
    QCOMPARE(point->getLngDelta(), short(-1));
    QCOMPARE(point->getLatDelta(), short(-1));
    QCOMPARE(int(point->getAltDelta()), -1);
    QCOMPARE(point->getTimeDelta(), uchar(5));
    QVERIFY(recorded->getBreakFlag() && recorded->getStartFlagA() && recorded->getEndFlagA() &&
            recorded->getStartFlagB() && recorded->getEndFlagB());
    delete recorded;

    QByteArray planned = segment(kNone, 1, kNone, "0A00 F6FF 05 05");
    JXPSFTrack route(&planned, 0, nullptr, nullptr);
    QCOMPARE(route.getRoutePoints()->size(), 1);
    QVERIFY(route.getTrackPoints()->isEmpty());
    const JXPSFRoutePoint* routePoint = route.getRoutePoints()->at(0);
    QCOMPARE(routePoint->getLngDelta(), short(10));
    QCOMPARE(routePoint->getLatDelta(), short(-10));
    // The fifth point byte 0x05 sets bits 0x01 and 0x04, so the first and third flags are set and
    // the second is clear.
    QVERIFY(routePoint->getFlag1() && !routePoint->getFlag2() && routePoint->getFlag3());
}

void TestJXPSFFrames::segmentFinalize()
{
    // Next offset 0x1234, two points, sensor-log index 0x40, flags 0x1F; the header is 40 bytes
    // and the two points take 12 more.
    QByteArray raw = segment(0x1234, 2, 0x40, "0100 0200 03 04 FFFF FFFF FF 01", 0x1F, 4);
    JXPSFTrack track(&raw, 1, nullptr, nullptr);
    // A point count that disagrees with the points held is written as the number written.
    track.setPointCount(7);

    // Filler 0x77 shows which bytes finalize() leaves alone.
    QByteArray out(400, char(0x77));
    JXPSFTrack::m_head_offset_from_PSF = 100;
    // The result is the offset just past what was written: 120 + 40 header + 12 points = 172. The
    // static tail offset becomes 172 - 100 = 72.
    QCOMPARE(track.finalize(out, 120, false, true), 120u + 40 + 12);
    QCOMPARE(JXPSFTrack::m_tail_offset_from_track_segmentlist, 72u);
    QCOMPARE(out.mid(120, 26), raw.left(26));
    // Bytes 26 and 27 of the header are skipped. Offset 28 takes the next link (kNone when not
    // chained), offset 32 the real point count 2 rather than 7, and offset 36 the sensor-log
    // index.
    QCOMPARE(out.mid(146, 2), QByteArray(2, char(0x77)));
    QCOMPARE(out.mid(148, 4), le32(kNone));
    QCOMPARE(out.mid(152, 4), le32(2));
    QCOMPARE(out.mid(156, 4), le32(0x40));
    QCOMPARE(out.mid(160, 12), raw.mid(40, 12));
    QCOMPARE(quint8(out.at(120 + 24)), quint8(0x1F));

    // When chained, the link at 200 + 28 is the end offset less the head offset: 252 - 100 = 152.
    // The segment also keeps 152 as its next offset.
    QCOMPARE(track.finalize(out, 200, true, true), 252u);
    QCOMPARE(out.mid(228, 4), le32(152));
    QCOMPARE(track.getNextOffset(), 152u);

    // A segment that would cross the end writes nothing.
    const QByteArray before = out;
    // 360 + 52 would pass the 400-byte buffer, so the offset comes back unchanged.
    QCOMPARE(track.finalize(out, 360, false, true), 360u);
    QCOMPARE(out, before);
}

void TestJXPSFFrames::segmentWritesPointsUnmade_data()
{
    QTest::addColumn<int>("isTrack");
    QTest::addColumn<QByteArray>("fifths");
    // A route point keeps only its three flags; a recorded point its whole time delta.
    QTest::newRow("route") << 0 << QByteArray::fromHex("0501");
    QTest::newRow("track") << 1 << QByteArray::fromHex("FD01");
}

void TestJXPSFFrames::segmentWritesPointsUnmade()
{
    QFETCH(int, isTrack);
    QFETCH(QByteArray, fifths);
    // Two segments parsed from the same bytes. The loop checks that written size, output and point
    // count are the same whether or not the points were read beforehand.
    QByteArray raw = segment(kNone, 2, kNone, "0A00 F6FF 05 FD FFFF 0100 80 01");
    JXPSFTrack unmade(&raw, isTrack, nullptr, nullptr);
    JXPSFTrack made(&raw, isTrack, nullptr, nullptr);
    QCOMPARE(made.getTrackPoints()->size() + made.getRoutePoints()->size(), 2);

    for (const bool asTrack : {false, true}) {
        QCOMPARE(unmade.writtenSize(asTrack), made.writtenSize(asTrack));
        QByteArray fromUnmade(120, char(0x77));
        QByteArray fromMade = fromUnmade;
        JXPSFTrack::m_head_offset_from_PSF = 0;
        // Written at 8, the 40-byte header puts the first point at 48 and its fifth byte at 53.
        // The second 6-byte point's fifth byte is at 59.
        QCOMPARE(unmade.finalize(fromUnmade, 8, false, asTrack), made.finalize(fromMade, 8, false, asTrack));
        QCOMPARE(fromUnmade, fromMade);
        QCOMPARE(unmade.getPointCount(), made.getPointCount());
        if (asTrack == bool(isTrack)) {
            QCOMPARE(fromUnmade.mid(48, 5), raw.mid(40, 5));
            QCOMPARE(quint8(fromUnmade.at(53)), quint8(fifths.at(0)));
            QCOMPARE(quint8(fromUnmade.at(59)), quint8(fifths.at(1)));
        }
    }
}

void TestJXPSFFrames::routeFrame()
{
    // Header: route table at 24, lap table at 24 + 156, count 0xFFFF.
    QByteArray raw = le32(24) + le32(24 + 156) + le16(0xFFFF) + QByteArray(14, char(0xFF)) +
                     route("Loop", 0x0D, kNone) + QByteArray(2048 * 32, char(0x11));
    {
        // With a route count of 0xFFFF no route is read, while the lap table takes every whole
        // 32-byte record to the end of the buffer: 2048 of them.
        JXPSFRouteFrame frame(&raw, nullptr, nullptr, nullptr);
        QVERIFY(frame.getRoutes()->isEmpty());
        QCOMPARE(frame.getLaps()->size(), 2048);
    }

    raw.replace(8, 2, le16(1));
    // Lap index 2 starts 64 bytes into the lap table.
    raw.replace(24 + 156 + 64, 32,
                le32(10) + le32(20) + le32(3000) + hex("10 20 8C 9F 50 5A") + le16(180) + le16(400) + le16(12) +
                    le16(11) + le16(500) + le32(3600));
    // Offset 140 of the route record holds the summary offset within the lap table, and offset 148
    // the two-bit value.
    raw.replace(24 + 140, 4, le32(64));
    raw.replace(24 + 148, 1, u8(3));
    JXPSFRouteFrame frame(&raw, nullptr, nullptr, nullptr);
    QCOMPARE(frame.getRoutes()->size(), 1);
    JXPSFRoute* loop = frame.getRoutes()->at(0);
    QVERIFY(loop->getTrackFlag());
    QVERIFY(!loop->getNameType());
    QCOMPARE(loop->getTwoBitValue(), uchar(3));
    QVERIFY(loop->getUploaded());
    QCOMPARE(loop->getActType(), uchar(1));
    QCOMPARE(loop->getActSubType(), uchar(2));
    QCOMPARE(loop->getMetaValue(), ushort(7500));
    // A record read with its flags set commits back byte for byte.
    QCOMPARE(loop->commit(), raw.mid(24, 156));

    // The summary is the lap at summary offset / 32: 64 / 32 = 2, the same object the frame holds.
    const JXPSFLap* summary = loop->getSummary(&frame);
    QVERIFY(summary);
    QCOMPARE(summary, frame.getLaps()->at(2).data());
    QCOMPARE(summary->getDistance(), 3000u);
    QCOMPARE(summary->getMaxHeartRate(), uchar(0x9F));
    QCOMPARE(summary->getAvgPower(), ushort(180));
    QCOMPARE(summary->getRidingTime(), 3600u);
    // The frame commits its header and route table but no laps.
    QCOMPARE(frame.commit(), raw.left(24 + 156));
    // An offset equal to the end of the lap table finds no lap.
    loop->setSummaryOffset(2048 * 32);
    QVERIFY(!loop->getSummary(&frame));

    // Flags 0x01 with the uploaded mark set later still commit as 0x01.
    QByteArray plainRecord = route("Ride", 0x01, kNone);
    JXPSFRoute ride(&plainRecord, nullptr);
    ride.setUploaded(true);
    QCOMPARE(quint8(ride.commit().at(132)), quint8(0x01));

    // A lap table cut short keeps the laps that fit.
    QByteArray cut = raw.left(24 + 156 + 100 * 32 + 5);
    JXPSFRouteFrame partial(&cut, nullptr, nullptr, nullptr);
    QCOMPARE(partial.getLaps()->size(), 100);
}

void TestJXPSFFrames::routeWithoutSegments()
{
    QByteArray record = route("Plan", 0x00, kNone, 5000);
    JXPSFRoute plan(&record, nullptr);
    // A track list at 4 that holds one segment with no points.
    QByteArray trackBytes = le32(4) + segment(kNone, 0, kNone, "");
    JXPSFTrackFrame tracks(&trackBytes, nullptr);
    plan.loadTrack(&tracks, nullptr);
    QVERIFY(plan.getTracks().isEmpty());
    // Without segments the end time falls back to the route's own time, 5000, and the distance is
    // zero.
    QCOMPARE(JXPSFRoute::getEndTime(&plan), 5000u);
    QCOMPARE(JXPSFRoute::getDistance(&plan), 0u);
    // Prefilled with ones, so the check shows that getStartEndPoint() writes zero to every output.
    unsigned int values[4] = {1, 1, 1, 1};
    JXPSFRoute::getStartEndPoint(&plan, values[0], values[1], values[2], values[3]);
    QCOMPARE(values[0] | values[1] | values[2] | values[3], 0u);
}

void TestJXPSFFrames::routeDerivedValues()
{
    // Two segments: the first with points 3 s and 5 s apart in units of 2 s, the second without points.
    QByteArray trackBytes = le32(4) + segment(40 + 12, 2, kNone, "0000 0A00 00 03 0000 0A00 00 05", 0, 2, 1000) +
                            segment(kNone, 0, kNone, "", 0, 1, 9000, 121000000, 31000000);
    // The first segment's next offset, 40 + 12, is its header plus two points, which is where the
    // second segment begins.
    JXPSFTrackFrame tracks(&trackBytes, nullptr);
    QByteArray record = route("Ride", 0x01, 0, 1000);
    JXPSFRoute ride(&record, nullptr);
    ride.loadTrack(&tracks, nullptr);
    QCOMPARE(ride.getTracks().size(), 2);
    // The second segment has no points, so the end stays at the first segment's last point.
    QCOMPARE(JXPSFRoute::getEndTime(&ride), 1000u + 3 * 2 + 5 * 2);
    unsigned int startLat = 0, startLon = 0, endLat = 0, endLon = 0;
    JXPSFRoute::getStartEndPoint(&ride, startLat, startLon, endLat, endLon);
    QCOMPARE(startLat, 30000000u);
    QCOMPARE(startLon, 120000000u);
    // The end position, unlike the end time, comes from the second segment rather than from the
    // first segment's last point.
    QCOMPARE(endLat, 31000060u);
    QCOMPARE(endLon, 121000050u);
}

// Each step adds its distance cut to whole millimetres; segments are not joined.
void TestJXPSFFrames::routeDistanceTruncatesMillimetres()
{
    const int lat = 30000000;
    const int lng = 120000000;
    // The length of one step of nine latitude units, as a float.
    const float one = GHLatLng(lat, lng).distanceTo(lat + 9, lng);
    const double perStep = std::trunc(double(one) * 1000.0) / 1000.0;
    // Enough steps for the millimetres cut off to show at the metre level.
    int steps = 1;
    double cut = perStep;
    double whole = one;
    // The loop stops at the first step count where the sum of truncated steps and the sum of exact
    // steps fall in different whole metres. The 20000 cap keeps it finite.
    while (unsigned(cut) == unsigned(whole) && steps < 20000) {
        ++steps;
        cut += perStep;
        whole += one;
    }
    QVERIFY(steps < 20000);

    // Back and forth between two positions, so that every step has the same length.
    QByteArray points;
    // Deltas of +9 (0900) and -9 (F7FF) alternate, so the track moves back and forth between two
    // positions.
    for (int i = 0; i < steps - 1; ++i)
        points += hex(i % 2 ? "0000 F7FF 00 01" : "0000 0900 00 01");
    // The last step is a segment of its own, starting again at the first position.
    QByteArray trackBytes = le32(4) + segment(40 + 6 * (steps - 1), steps - 1, kNone, "", 0, 1, 1000, lng, lat) +
                            points + segment(kNone, 1, kNone, "0000 0900 00 01", 0, 1, 1000, lng, lat);
    // The first segment's next offset skips its 40-byte header and its steps - 1 six-byte points
    // to reach the one-point segment.
    JXPSFTrackFrame tracks(&trackBytes, nullptr);
    QByteArray record = route("Ride", 0x01, 0);
    JXPSFRoute ride(&record, nullptr);
    ride.loadTrack(&tracks, nullptr);
    QCOMPARE(ride.getTracks().size(), 2);
    // The total is steps truncated lengths, with no step bridging the two segments, so it matches
    // the truncated sum and not the exact one.
    QCOMPARE(JXPSFRoute::getDistance(&ride), unsigned(cut));
}

void TestJXPSFFrames::workoutFrame()
{
    // Workout table at 16, intervals at 16 + 2 x 152; the first workout's chain is 20 -> 0, the second's 0xCDCDCDCD.
    QByteArray raw = le32(16) + le32(320) + u8(2) + QByteArray(7, char(0xFF)) + workout("Tempo", 42, 20, kNone) +
                     workout("Rest", 43, 0xCDCDCDCD, 0xCDCDCDCD, 0x64, 0xE3);
    // Each interval record links to another by its offset in the interval table. Tempo starts at
    // 20, the second record (0x21, 600), which links to 0, the first record (0x2B, 300), which
    // ends with kNone.
    raw += interval(kNone, 0x2B, 300) + interval(0, 0x21, 600);
    JXPSFWorkoutFrame frame(&raw, nullptr, nullptr);
    QCOMPARE(frame.getWorkouts()->size(), 2);
    JXPSFWorkout* tempo = frame.getWorkouts()->at(0);
    QCOMPARE(tempo->getWorkoutId(), 42u);
    QCOMPARE(tempo->getTime(), 1577934245u);
    QCOMPARE(tempo->getTypeValue(), uchar(3));
    QVERIFY(tempo->getFlag());
    QCOMPARE(tempo->getLowValue(), uchar(5));
    QCOMPARE(tempo->getHighValue(), uchar(2));
    QCOMPARE(tempo->getIntervals()->size(), 2);
    const JXPSFInterval* first = tempo->getIntervals()->at(0);
    QCOMPARE(first->getDurationValue(), ushort(600));
    // Interval byte 0x21 gives type 1 in the low bits and target type 2 in the high nibble.
    QCOMPARE(first->getIntervalType(), uchar(1));
    QCOMPARE(first->getTargetType(), uchar(2));
    QCOMPARE(first->getTargetLow(), uchar(120));
    // 0x2B is 0x08 (the flag) plus type 3, with target 2 above.
    QCOMPARE(tempo->getIntervals()->at(1)->getIntervalType(), uchar(3));
    QVERIFY(tempo->getIntervals()->at(1)->getFlag());

    JXPSFWorkout* rest = frame.getWorkouts()->at(1);
    QVERIFY(rest->getIntervals()->isEmpty());
    QVERIFY(rest->getNameType() && rest->getUploaded() && !rest->getFlag());
    // The second flag byte 0xE3 keeps its top three bits as the high value: 0xE3 >> 5 = 7.
    QCOMPARE(rest->getHighValue(), uchar(7));
    // A workout commits nothing on its own.
    QVERIFY(tempo->commit().isEmpty());

    // Byte 8 is the workout count; 0xFF reads as no workouts.
    raw[8] = char(0xFF);
    JXPSFWorkoutFrame erased(&raw, nullptr, nullptr);
    QVERIFY(erased.getWorkouts()->isEmpty());
}

void TestJXPSFFrames::workoutChains()
{
    // Log list at 4: log A (two interval logs) links to log B (count 0xFFFF).
    QByteArray logBytes =
        le32(4) + workoutLog(40, 156 * 2, 2, "0A000000 14000000 1E000000 28000000") + workoutLog(kNone, 0, 0xFFFF, "");
    // Log A links to B at 40; its route offset is 156 * 2 = 312. Its four words, 10, 20, 30 and
    // 40, form two start and end pairs.
    JXPSFWorkoutLogFrame logs(&logBytes, nullptr);
    // Workout table at 16 and interval table at 16 + 152 = 168. The single interval's link is 0,
    // its own offset.
    QByteArray raw = le32(16) + le32(168) + u8(1) + QByteArray(7, char(0xFF)) + workout("Tempo", 1, 0, 0) + interval(0);
    JXPSFWorkoutFrame frame(&raw, &logs, nullptr);
    JXPSFWorkout* tempo = frame.getWorkouts()->at(0);
    QCOMPARE(tempo->getWorkoutLogs()->size(), 2);
    const JXPSFWorkoutLog* first = tempo->getWorkoutLogs()->at(0);
    QCOMPARE(first->getRouteOffset(), 312u);
    QCOMPARE(first->getIntervalLogs().size(), 2);
    QCOMPARE(first->getIntervalLogs().at(1)->getStartTime(), 30u);
    QCOMPARE(first->getIntervalLogs().at(1)->getEndTime(), 40u);
    // A count of 0xFFFF reads no interval logs.
    QVERIFY(tempo->getWorkoutLogs()->at(1)->getIntervalLogs().isEmpty());
    // The interval links to itself: the chain ends when the table's records are used up.
    QVERIFY(tempo->getIntervals()->size() >= 1);
    QVERIFY(tempo->getIntervals()->size() <= (raw.size() - 168) / JXPSFInterval::ReadSize);
}

// A QCoreApplication is enough for these frame tests.
QTEST_GUILESS_MAIN(TestJXPSFFrames)
#include "tst_jxpsfframes.moc"
