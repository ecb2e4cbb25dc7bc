/*
 * Tests that importing a training course's workouts through a PSF import client writes the
 * expected workout and interval records into a flash image. Each test gets a new JXPSFImportRig
 * from init and asks it for a client. It fills a GHTrncrs with workouts built by the helpers below
 * and calls addWorkout or newAddWorkout. It then parses client->image() through a new
 * JXPSFReadBack and compares names, language codes, fields, intervals, header table ends and raw
 * bytes. The helpers allocate workouts and intervals from plain texts and read or write
 * little-endian 32-bit header fields at JXExtFlashInfo_2M offsets.
 */
#include <QtTest>

#include <QtEndian>

#include <memory>

#include "jxpsfdeviceimportfixture.h"
#include "psf/gen2/jxextflashinfo_2m.h"
#include "psf/gen2/jxpsfinterval_1_5.h"
#include "psf/gen2/jxpsfmultilangstring_1_5.h"
#include "psf/gen2/jxpsfworkout_1_5.h"
#include "training/ghtrncrs.h"
#include "training/ghtrnduration.h"
#include "training/ghtrninterval.h"
#include "training/ghtrntarget.h"
#include "training/ghtrnworkout.h"

namespace {

using Layout = JXPSFTestImage::Layout;

// Allocates a workout with new and sets only its four texts; every other field keeps its default
// until a test sets it, as workoutFieldsAndDuplicates does for time, daily, type and repeat.
GHTrnWorkout* workout(const QString& id, const QString& name, const QString& shortName = QString(),
                      const QString& desc = QString())
{
    auto* made = new GHTrnWorkout;
    made->id = id;
    made->name = name;
    made->nameShort = shortName;
    made->desc = desc;
    return made;
}

// Every field is text, as a course holds it, and the brace lists in the tests fill the fields by
// position. For example {"c", "Work", "3", "0", "0", "1", "50000", "a", "3"} is id c, target type
// 3 from 0 to 0, duration type 1 of 50000, going to interval a with repeat text 3.
struct IntervalTexts
{
    QString id;
    QString name;
    QString targetType;
    QString low;
    QString high;
    QString durationType;
    QString durationValue;
    QString goTo;
    QString goToRepeat;
};

// With withTarget false the interval gets no GHTrnTarget at all, which the "Sprint" interval in
// intervals() relies on; withDuration false does the same for the duration.
GHTrnInterval* interval(const IntervalTexts& texts, bool withTarget = true, bool withDuration = true)
{
    auto* made = new GHTrnInterval;
    made->id = texts.id;
    made->name = texts.name;
    made->goTo = texts.goTo;
    made->goToRepeat = texts.goToRepeat;
    if (withTarget) {
        made->target = new GHTrnTarget;
        made->target->type = texts.targetType;
        made->target->low = texts.low;
        made->target->high = texts.high;
    }
    if (withDuration) {
        made->duration = new GHTrnDuration;
        made->duration->type = texts.durationType;
        made->duration->value = texts.durationValue;
    }
    return made;
}

// A workout of two plain intervals.
GHTrnWorkout* twoIntervalWorkout(const QString& id)
{
    // The id is the caller's, so two of these workouts in one course, with ids 1 and 2, are not
    // taken for duplicates.
    GHTrnWorkout* made = workout(id, QStringLiteral("Ride"));
    made->addInterval(interval({"1", "Work", "1", "1", "2", "3", "60", "", ""}));
    made->addInterval(interval({"2", "Walk", "1", "1", "2", "3", "60", "", ""}));
    return made;
}

// Keeps the order in which the workout returns its records, and the expected columns depend on
// that order. For example "Fahrt" before "Long ride" follows the codes DEU and ENG.
QStringList texts(const QVector<JXPSFMultiLangString_1_5*>& names)
{
    QStringList out;
    for (const JXPSFMultiLangString_1_5* name : names)
        out.append(name->getTextString());
    return out;
}

// Reads exactly three bytes of code as Latin-1; the expected "UNK" is the code of a text that
// carried no language code.
QStringList codes(const QVector<JXPSFMultiLangString_1_5*>& names)
{
    QStringList out;
    for (const JXPSFMultiLangString_1_5* name : names)
        out.append(QString::fromLatin1(name->getLangCode(), 3));
    return out;
}

// Reads four little-endian bytes at byte offset field with no bounds check, so field must lie at
// least four bytes before the end of the image.
quint32 header32(const QByteArray& image, int field)
{
    return qFromLittleEndian<quint32>(image.constData() + field);
}

// Writes in place, so a test can shrink a room-left field of an empty image before the flash is
// given that image.
void setHeader32(QByteArray& image, int field, quint32 value)
{
    qToLittleEndian<quint32>(value, image.data() + field);
}

} // namespace

// Workouts of training courses into the second-generation client's store, read back through a fresh store over the
// image: names and descriptions by language, the record's fields, the intervals, and workouts that do not fit.
class TestJXPSFDeviceWorkoutImport : public QObject
{
    Q_OBJECT

    std::unique_ptr<JXPSFImportRig> m_rig;

private slots:
    // A new rig for every test function and every data row, so one test's image or flash setting
    // never reaches the next.
    void init() { m_rig.reset(new JXPSFImportRig); }
    void cleanup() { m_rig.reset(); }

    // workoutTexts holds name, short name and description; filter and deviceCodes go onto the
    // client; the other four columns are the expected name and description records, each as texts
    // and as codes.
    void namesByLanguage_data()
    {
        // The workout's name, short name and description.
        QTest::addColumn<QStringList>("workoutTexts");
        QTest::addColumn<bool>("filter");
        QTest::addColumn<QStringList>("deviceCodes");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("nameCodes");
        QTest::addColumn<QStringList>("descs");
        QTest::addColumn<QStringList>("descCodes");

        const QStringList none;
        const QStringList unknown{QStringLiteral("UNK")};
        // A text without a backslash code is stored whole under UNK.
        QTest::newRow("plain name") << QStringList{"Hills", "", ""} << false << none << QStringList{"Hills"} << unknown
                                    << none << none;
        QTest::newRow("no names, filter off")
            << QStringList{"", "", ""} << false << none << QStringList{""} << unknown << none << none;
        // With the filter on and nothing to store, not even an empty UNK name is made, unlike the
        // row above.
        QTest::newRow("no names, filter on")
            << QStringList{"", "", ""} << true << QStringList{"ENG"} << none << none << none << none;
        // The DEU short name replaces the DEU long text, and records come out sorted by code: DEU
        // "Fahrt" before ENG "Long ride".
        QTest::newRow("short name for one code")
            << QStringList{"\\ENG Long ride\\DEU Lange Fahrt", "\\DEU Fahrt", ""} << false << none
            << QStringList{"Fahrt", "Long ride"} << QStringList{"DEU", "ENG"} << none << none;
        QTest::newRow("filter keeps the device's code")
            << QStringList{"\\ENG Long\\DEU Lang", "", "\\ENG Up\\DEU Hoch"} << true << QStringList{"DEU"}
            << QStringList{"Lang"} << QStringList{"DEU"} << QStringList{"Hoch"} << QStringList{"DEU"};
        // When the device's code matches none of the texts, each text is stored whole, backslashes
        // and all, under UNK.
        QTest::newRow("filter finds no code: whole texts")
            << QStringList{"\\ENG Long\\DEU Lang", "", "\\ENG Up\\DEU Hoch"} << true << QStringList{"FRA"}
            << QStringList{"\\ENG Long\\DEU Lang"} << unknown << QStringList{"\\ENG Up\\DEU Hoch"} << unknown;
        // With no match the short name wins over the name, so "\\ENG L" and not "\\ENG Long" is
        // stored.
        QTest::newRow("filter finds no code: short name first")
            << QStringList{"\\ENG Long", "\\ENG L", ""} << true << QStringList{"FRA"} << QStringList{"\\ENG L"}
            << unknown << none << none;
        // A code followed only by a space gets no record, so only DEU "Lang" remains.
        QTest::newRow("segment without text") << QStringList{"\\ENG \\DEU Lang", "", ""} << false << none
                                              << QStringList{"Lang"} << QStringList{"DEU"} << none << none;
        QTest::newRow("repeated code keeps the later") << QStringList{"\\ENG One\\ENG Two", "", ""} << false << none
                                                       << QStringList{"Two"} << QStringList{"ENG"} << none << none;
        // Codes sort by character value: "FRA" comes before "eng", and the description without a
        // code goes under UNK.
        QTest::newRow("upper case sorts first")
            << QStringList{"\\eng small\\FRA grand", "", "plain"} << false << none << QStringList{"grand", "small"}
            << QStringList{"FRA", "eng"} << QStringList{"plain"} << unknown;
    }

    void namesByLanguage()
    {
        QFETCH(QStringList, workoutTexts);
        QFETCH(bool, filter);
        QFETCH(QStringList, deviceCodes);

        std::unique_ptr<JXPSFImportClient> client = m_rig->client();
        QVERIFY(client);
        // filter and deviceCodes must be set before addWorkout, which reads them while it builds
        // the name records.
        client->filter = filter;
        client->deviceCodes = deviceCodes;
        GHTrncrs course;
        // Always id 9 and a single workout, so exactly one record is expected back.
        course.workouts.append(
            workout(QStringLiteral("9"), workoutTexts.at(0), workoutTexts.at(1), workoutTexts.at(2)));
        QVERIFY(client->addWorkout(&course));

        JXPSFReadBack stored(client->image());
        QVector<JXPSFWorkout_1_5*> workouts;
        QVERIFY(stored->getWorkouts(workouts));
        QCOMPARE(workouts.size(), 1);
        QTEST(texts(workouts.at(0)->getNames()), "names");
        QTEST(codes(workouts.at(0)->getNames()), "nameCodes");
        QTEST(texts(workouts.at(0)->getDescriptions()), "descs");
        QTEST(codes(workouts.at(0)->getDescriptions()), "descCodes");
    }

    // With the filter on, languageReads counts one read of the device's languages per workout: two
    // workouts give 2.
    void languageFilterIsAskedPerWorkout()
    {
        std::unique_ptr<JXPSFImportClient> client = m_rig->client();
        QVERIFY(client);
        client->filter = true;
        client->deviceCodes = QStringList{QStringLiteral("ENG")};
        GHTrncrs course;
        course.workouts.append(workout(QStringLiteral("1"), QStringLiteral("\\ENG One\\DEU Eins")));
        course.workouts.append(workout(QStringLiteral("2"), QStringLiteral("\\ENG Two\\DEU Zwei")));
        QVERIFY(client->addWorkout(&course));
        QCOMPARE(client->languageReads, 2);

        // Without the filter every code counts and the device is not asked.
        GHTrncrs unfiltered;
        unfiltered.workouts.append(workout(QStringLiteral("3"), QStringLiteral("\\ENG Three\\DEU Drei")));
        // The client's filter is still on here, yet newAddWorkout reads no language (the count
        // stays 2) and keeps both codes, sorted DEU "Drei" before ENG "Three". It adds to the two
        // records already stored, so three come back.
        QVERIFY(client->newAddWorkout(&unfiltered));
        QCOMPARE(client->languageReads, 2);

        JXPSFReadBack stored(client->image());
        QVector<JXPSFWorkout_1_5*> workouts;
        QVERIFY(stored->getWorkouts(workouts));
        QCOMPARE(workouts.size(), 3);
        // Only ENG "One" survives the filter for the first workout.
        QCOMPARE(texts(workouts.at(0)->getNames()), QStringList{QStringLiteral("One")});
        QCOMPARE(texts(workouts.at(2)->getNames()), (QStringList{QStringLiteral("Drei"), QStringLiteral("Three")}));
    }

    void multiLanguageMap()
    {
        QMap<QString, QString> map;
        // A one-character text and a text of codes with nothing after them add no entry.
        JXPSFDevice::toMultiLanMap(QStringLiteral("x"), map);
        QVERIFY(map.isEmpty());
        JXPSFDevice::toMultiLanMap(QStringLiteral("\\ENG\\DEU"), map);
        QVERIFY(map.isEmpty());
        // Two characters without a backslash are kept whole under UNK.
        JXPSFDevice::toMultiLanMap(QStringLiteral("ab"), map);
        QCOMPARE(map, (QMap<QString, QString>{{QStringLiteral("UNK"), QStringLiteral("ab")}}));
        // Cleared so the UNK entry does not count in the next comparison.
        map.clear();
        // Any one character separates code and text.
        JXPSFDevice::toMultiLanMap(QStringLiteral("\\\\ENG_a b\\DEU c"), map);
        QCOMPARE(map, (QMap<QString, QString>{{QStringLiteral("DEU"), QStringLiteral("c")},
                                              {QStringLiteral("ENG"), QStringLiteral("a b")}}));
    }

    // Of four workouts, the duplicate id 7 and the id "x1" that does not read as a number are left
    // out. 7 and 0 are written in course order.
    void workoutFieldsAndDuplicates()
    {
        std::unique_ptr<JXPSFImportClient> client = m_rig->client();
        QVERIFY(client);
        GHTrncrs course;
        GHTrnWorkout* timed = workout(QStringLiteral("7"), QStringLiteral("Intervals"));
        timed->time = QStringLiteral("2020-01-02T03:04:05Z");
        timed->daily = QStringLiteral("1");
        timed->acttype = QStringLiteral("3");
        timed->repeat = QStringLiteral("5");
        timed->type = QStringLiteral("2");
        timed->subtype = QStringLiteral("4");
        course.workouts.append(timed);
        course.workouts.append(workout(QStringLiteral("7"), QStringLiteral("Same ID")));
        course.workouts.append(workout(QStringLiteral("0"), QStringLiteral("ID 0")));
        // An id that does not read as 32 bits is no id: taken for 0 it would be lost as a duplicate.
        course.workouts.append(workout(QStringLiteral("x1"), QStringLiteral("No ID")));
        // addWorkout reports false as soon as any workout is left out, yet the ones that fit stay
        // written.
        QVERIFY(!client->addWorkout(&course));
        QVERIFY(client->existWorkout(7));
        QVERIFY(client->existWorkout(0));
        QVERIFY(!client->existWorkout(8));

        JXPSFReadBack stored(client->image());
        QVector<JXPSFWorkout_1_5*> workouts;
        QVERIFY(stored->getWorkouts(workouts));
        QCOMPARE(workouts.size(), 2);
        const JXPSFWorkout_1_5* first = workouts.at(0);
        QCOMPARE(first->getActivateTime(), 1577934245u);
        QCOMPARE(first->getID(), 7u);
        // The texts "1", "3", "5", "2" and "4" become the daily flag and the four byte fields;
        // nothing sets the uploaded flag.
        QVERIFY(first->isDaily());
        QVERIFY(!first->isUploaded());
        QCOMPARE(first->getActType(), quint8(3));
        QCOMPARE(first->getRepeatCount(), quint8(5));
        QCOMPARE(first->getWrkType(), quint8(2));
        QCOMPARE(first->getSubType(), quint8(4));
        QCOMPARE(texts(workouts.at(1)->getNames()), QStringList{QStringLiteral("ID 0")});
        QCOMPARE(workouts.at(1)->getID(), 0u);
        // A workout with no time text gets an activation time of all ones.
        QCOMPARE(workouts.at(1)->getActivateTime(), 0xFFFFFFFFu);

        // The first record's bytes: activation time, ID, then no interval and no log.
        const JXPSFTestImage::Area area = JXPSFTestImage::workout(Layout::A);
        // The record starts at the workout table's start in layout A; the comparison covers its
        // first 16 bytes.
        QCOMPARE(client->image().mid(int(area.tableStart), 16).toHex(), QByteArray("a55d0d5e07000000ffffffffffffffff"));
    }

    // Six intervals with varied targets, durations and jumps. They check the kind, duration, value
    // and flag, and the repeat index each one becomes.
    void intervals()
    {
        std::unique_ptr<JXPSFImportClient> client = m_rig->client();
        QVERIFY(client);
        GHTrncrs course;
        GHTrnWorkout* plan = workout(QStringLiteral("1"), QStringLiteral("Plan"));
        // Goes to itself, "a", so its repeat is index 0. needLap, logreso, ishardcon and ismanual
        // only show in the raw bytes compared at the end.
        GHTrnInterval* first = interval({"a", "warmup", "1", "-1", "300", "2", "40000", "a", ""});
        first->needLap = QStringLiteral("TRUE");
        first->logreso = QStringLiteral("3");
        first->target->ishardcon = QStringLiteral("true");
        first->duration->ismanual = QStringLiteral("false");
        plan->addInterval(first);
        // Goes to "c", which comes after it, so it gets NoRepeat.
        plan->addInterval(interval({"b", "Cooldown", "2", "50", "60", "2", "3000", "c", ""}));
        // Goes back to "a" with repeat text 3: repeat index 0 and a repeat count of 3.
        plan->addInterval(interval({"c", "Work", "3", "0", "0", "1", "50000", "a", "3"}));
        plan->addInterval(interval({"d", "Cool-down", "0", "0", "0", "14", "5", "", ""}));
        plan->addInterval(interval({"e", "Sprint", "0", "0", "0", "7", "", "zz", ""}, false));
        // The duration value "abc" is no number, so the record gets value 0 with the flag off.
        plan->addInterval(interval({"f", "Walk", "0", "0", "0", "7", "abc", "", ""}));
        course.workouts.append(plan);
        QVERIFY(client->addWorkout(&course));

        JXPSFReadBack stored(client->image());
        QVector<JXPSFWorkout_1_5*> workouts;
        QVERIFY(stored->getWorkouts(workouts));
        QCOMPARE(workouts.size(), 1);
        const QVector<JXPSFInterval_1_5*>& made = workouts.at(0)->getIntervals();
        // The interval without a target keeps the record as it was made: cleared, repeating from index 0.
        QCOMPARE(made.size(), 6);

        struct Expected
        {
            int type;
            int duration;
            int value;
            bool flag;
            unsigned int repeat;
        };
        // The kind does not follow the target type alone: the fourth and sixth intervals both have
        // target type 0 yet expect kinds 4 and 7.
        const Expected expected[] = {
            {1, 2, 666, true, 0}, {0, 2, 3000, false, JXPSFInterval_1_5::NoRepeat},
            {2, 1, 500, true, 0}, {4, 14, 5, true, JXPSFInterval_1_5::NoRepeat},
            {0, 0, 0, false, 0},  {7, 7, 0, false, JXPSFInterval_1_5::NoRepeat},
        };
        for (int index = 0; index < made.size(); ++index) {
            const JXPSFInterval_1_5* record = made.at(index);
            QCOMPARE(int(record->getItvType().getValue()), expected[index].type);
            QCOMPARE(int(record->getDuration()), expected[index].duration);
            QCOMPARE(int(record->getDurValue()), expected[index].value);
            QCOMPARE(record->getDurValueFlag(), expected[index].flag);
            QCOMPARE(record->getRepeat(), expected[index].repeat);
        }
        QCOMPARE(int(made.at(2)->getRptCount()), 3);
        QCOMPARE(int(made.at(1)->getLowTarget()), 50);
        QCOMPARE(int(made.at(1)->getHighTarget()), 60);

        // The first interval as bytes: type 1 with the value flag and target kind 1, duration 2 of 666, next at 24,
        // repeat from index 0, low target -1 (0xFF), high 300 (44 and 1 in the upper bits), flags: target value,
        // hard limit, lap, log type 7; low target's upper bits all set; log resolution 3.
        const JXPSFTestImage::Area area = JXPSFTestImage::interval(Layout::A);
        // 24 bytes from the interval table's start, the span of the first interval record only.
        QCOMPARE(client->image().mid(int(area.tableStart), 24).toHex(),
                 QByteArray("19029a02180000000000000000ff2c0000771f0300000000"));
    }

    // True shrinks the workout area to one byte short of two workouts. False leaves interval room
    // for three intervals, one short of the four that two workouts need.
    void workoutThatDoesNotFitIsLeftOutWhole_data()
    {
        QTest::addColumn<bool>("workoutAreaShort");
        QTest::newRow("workout area one record short") << true;
        QTest::newRow("interval area one interval short") << false;
    }

    // A first client with the default image measures the bytes one workout takes. A second client
    // over a shrunk image must then store the first workout whole and leave out the second, its
    // record and its intervals.
    void workoutThatDoesNotFitIsLeftOutWhole()
    {
        QFETCH(bool, workoutAreaShort);
        // What one workout of two intervals takes, from an import with room to spare.
        quint32 recordBytes = 0;
        {
            std::unique_ptr<JXPSFImportClient> probe = m_rig->client();
            QVERIFY(probe);
            GHTrncrs course;
            course.workouts.append(twoIntervalWorkout(QStringLiteral("1")));
            QVERIFY(probe->addWorkout(&course));
            // The table end after one workout, minus the table start: the workout area bytes of
            // one workout with two intervals.
            recordBytes = header32(probe->image(), JXExtFlashInfo_2M::WorkoutTableEnd) -
                          JXPSFTestImage::workout(Layout::A).tableStart;
        }
        // The workout takes more than the fixed record, so a shrunk area sized in RecordSize units
        // alone would not test the real need.
        QVERIFY(recordBytes > JXPSFWorkout_1_5::RecordSize);

        QByteArray flash = JXPSFTestImage::emptyImage(Layout::A);
        if (workoutAreaShort)
            setHeader32(flash, JXExtFlashInfo_2M::WorkoutRoomLeft, 2 * recordBytes - 1);
        else
            setHeader32(flash, JXExtFlashInfo_2M::IntervalRoomLeft, 3 * JXPSFInterval_1_5::RecordSize);
        // The image must be set before the client is made, because the client reads the room-left
        // fields from the flash it finds.
        m_rig->flash()->setExternalFlash(flash);
        std::unique_ptr<JXPSFImportClient> client = m_rig->client();
        QVERIFY(client);
        GHTrncrs course;
        course.workouts.append(twoIntervalWorkout(QStringLiteral("1")));
        course.workouts.append(twoIntervalWorkout(QStringLiteral("2")));
        // False because the second workout was left out.
        QVERIFY(!client->addWorkout(&course));

        const QByteArray& image = client->image();
        const JXPSFTestImage::Area workoutArea = JXPSFTestImage::workout(Layout::A);
        const JXPSFTestImage::Area intervalArea = JXPSFTestImage::interval(Layout::A);
        // Both table ends stop after the first workout: one workout's bytes, and two interval
        // records.
        QCOMPARE(header32(image, JXExtFlashInfo_2M::WorkoutTableEnd), workoutArea.tableStart + recordBytes);
        QCOMPARE(header32(image, JXExtFlashInfo_2M::IntervalTableEnd),
                 intervalArea.tableStart + 2 * JXPSFInterval_1_5::RecordSize);
        // Nothing was written behind the first workout or its intervals.
        const int workoutEnd = int(workoutArea.tableStart + recordBytes);
        QCOMPARE(image.mid(workoutEnd, int(workoutArea.tableSize) - int(recordBytes)),
                 flash.mid(workoutEnd, int(workoutArea.tableSize) - int(recordBytes)));
        const int intervalEnd = int(intervalArea.tableStart + 2 * JXPSFInterval_1_5::RecordSize);
        // 48 is the byte length of two interval records, matching the 2 * RecordSize in
        // intervalEnd above; both must change together.
        QCOMPARE(image.mid(intervalEnd, int(intervalArea.tableSize) - 48),
                 flash.mid(intervalEnd, int(intervalArea.tableSize) - 48));

        JXPSFReadBack stored(image);
        QVector<JXPSFWorkout_1_5*> workouts;
        QVERIFY(stored->getWorkouts(workouts));
        QCOMPARE(workouts.size(), 1);
        QCOMPARE(workouts.at(0)->getID(), 1u);
        QCOMPARE(workouts.at(0)->getIntervals().size(), 2);
    }

    void storeThatGivesNoRecord()
    {
        std::unique_ptr<JXPSFImportClient> client = m_rig->client();
        QVERIFY(client);
        // The device leaves before the workout frame is read: the store has no frame to make records in.
        m_rig->flash()->setGoneAtCommand(1);
        GHTrncrs course;
        course.workouts.append(twoIntervalWorkout(QStringLiteral("1")));
        // Every entry point fails with no frame, and the workout is not reported as present
        // either.
        QVERIFY(!client->addWorkout(&course));
        QVERIFY(!client->newAddWorkout(&course));
        QVERIFY(!client->existWorkout(1));
    }
};

// Runs the tests without a GUI application, since the import works on byte images only.
QTEST_GUILESS_MAIN(TestJXPSFDeviceWorkoutImport)
#include "tst_jxpsfdeviceworkoutimport.moc"
