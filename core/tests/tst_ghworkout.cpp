/*
 * Tests GHWorkout, its intervals and GHWorkoutProvider, which stores workouts in a device route
 * database, together with their XML output. Model tests build workouts in memory with fullWorkout
 * and interval and compare what writeMeta and writeWorkout produce. Provider tests set up a fresh
 * or device-written flash home, then create, list, find, load, update, remove and export rows,
 * reading the tables directly through GHTestSqlite::query. Triggers, a busy wait and a held read
 * lock force statements to fail, so the tests can check that each provider call either completes
 * or leaves the tables as they were, and that the connection stays usable. Before each test, init
 * sets the trace log's system version and model name, which the written metadata carries, and
 * starts the scratch area; cleanup stops it.
 */
#include <QtTest>

#include <QBuffer>
#include <QTemporaryDir>
#include <QXmlStreamWriter>

#include <memory>

#include "ghtestdevicehomes.h"
#include "ghtestsqlite.h"
#include "ghtestxml.h"
#include "jxtimezoneguard.h"
#include "location/ghlocale.h"
#include "ridelog/ghtracelog.h"
#include "search/ghdevicedb.h"
#include "training/ghtrncrs.h"
#include "training/ghtrnduration.h"
#include "training/ghtrninterval.h"
#include "training/ghtrnmetadata.h"
#include "training/ghtrnreader.h"
#include "training/ghtrntarget.h"
#include "training/ghtrnworkout.h"
#include "training/ghtrnwriter.h"
#include "training/ghworkout.h"
#include "training/ghworkoutprovider.h"

using GHTestSqlite::query;

namespace {

using Workouts = QVector<GHWorkout*>;

// Deletes what the provider hands out.
struct Owned
{
    // qDeleteAll runs when the scope ends, so workouts listed before a failing QVERIFY returns are
    // still freed.
    ~Owned() { qDeleteAll(workouts); }
    Workouts workouts;
};

// Keeps the workouts' order, so tests compare the order as well as the ids.
QList<quint32> widsOf(const Workouts& workouts)
{
    QList<quint32> wids;
    for (const GHWorkout* workout : workouts)
        wids << workout->wid;
    return wids;
}

// Derives every value from id: duration value 60*id, target type 1 with low 100+id and high
// 150+id, hard when id is odd. For id 2 that gives value 120, low 102, high 152 and not hard, as
// writesElements expects.
GHWorkoutInterval* interval(unsigned int id, int durationType, int isManual, int intervalType)
{
    auto* result = new GHWorkoutInterval(id, QStringLiteral("interval %1").arg(id));
    result->duration = GHIntervalDuration(durationType, 60 * int(id));
    result->target = GHIntervalTarget(1, 100 + int(id), 150 + int(id), int(id % 2));
    result->isManual = isManual;
    result->intervalType = intervalType;
    return result;
}

// A workout with every field set and intervals of every shape.
GHWorkout* fullWorkout(unsigned int wid)
{
    // A name in two languages; getName picks the part that matches a locale.
    auto* workout = new GHWorkout(wid, QStringLiteral("\\ENG Hills\\GER H\u00fcgel"));
    workout->type = GHWorkout::WorkoutType(1);
    workout->subtype = 3;
    workout->listOrder = 4;
    workout->acttype = 2;
    workout->daily = 1;
    workout->repeat = 5;
    workout->desc = QStringLiteral("Climbs & <sprints>");
    workout->time = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
    // Interval type 1 is stored under the name "Warmup", as createLoadUpdate shows. The segment 3
    // to 9 and logreso 5 give it a segidx child and a logreso element when written.
    GHWorkoutInterval* warmup = interval(1, 3, 1, 1); // manual despite its duration
    warmup->needLap = true;
    warmup->duration.setSegment(3, 9);
    warmup->logreso = 5;
    GHWorkoutInterval* work = interval(2, 3, 0, 9); // stops by itself; no name for type 9
    // nextIid 0 with repeat 2 is what produces a goto element, and nextiid 0 with repeatcnt 2 in
    // the table.
    work->nextIid = 0;
    work->repeat = 2;
    // The third interval has duration type 0 and is not manual, so it does not stop by itself and
    // is stored with durismanual 1.
    workout->intervals << warmup << work << interval(3, 0, 0, -1);
    return workout;
}

// writeMeta and then writeWorkout go into one buffer with a two-space indent. No document is
// started, so there is no XML declaration and no root, and the output begins with the line break
// that auto formatting puts before the first element.
QString writtenXml(GHWorkout& workout)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    workout.writeMeta(writer);
    workout.writeWorkout(writer);
    return QString::fromUtf8(buffer.data());
}

// Empty lint output counts as acceptance.
bool xmllintAccepts(const QString& path)
{
    return GHTestXml::lint(path).isEmpty();
}

// Written by the device's own firmware and older desktop versions: the flag as text, manual flags in several
// spellings, NULL where a column was added later.
const QByteArray kDeviceRows =
    "INSERT INTO Workout (id,wid,daily,repeatcnt,wtype,subtype,acttype,name,datetime,createtime,orgid,oneshot,desc,"
    "listOrder) VALUES "
    "(1,101,1,4,1,3,7,'Bravo',1700000000,'2024-01-02T03:04:05Z',99,'false','\\ENG Steady\\FRE Stable',2),"
    "(2,102,NULL,NULL,2,4,NULL,'Alpha',NULL,NULL,NULL,NULL,NULL,1),"
    "(3,103,0,0,1,0,0,'Charlie',0,NULL,103,'true',NULL,3),"
    "(4,104,0,0,5,0,0,'Delta',1600000000,NULL,104,'false',NULL,5),"
    "(5,105,0,0,5,0,0,'Echo',1500000000,NULL,105,'true',NULL,6),"
    "(6,106,0,0,5,0,0,'Aaa',1400000000,NULL,106,NULL,NULL,7);\n"
    "INSERT INTO WorkoutInterval (wid,iid,needlap,name,targettype,targetlow,targethigh,targetishard,durtype,durvalue,"
    "durismanual,dursegstart,dursegend,nextiid,repeatcnt,logreso) VALUES "
    "(1,1,1,'Warmup',1,100,150,1,3,600,'True',NULL,NULL,NULL,NULL,5),"
    "(1,2,0,'Work',NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,1,3,NULL),"
    "(1,3,0,'Steady',2,1,2,0,2,10,1,4,9,NULL,NULL,'abc'),"
    "(1,4,NULL,'Other',0,0,0,0,1,5,'false',NULL,NULL,NULL,NULL,NULL),"
    "(1,5,NULL,NULL,0,0,0,0,1,5,0,NULL,NULL,NULL,NULL,NULL),"
    "(3,1,0,'Work',0,0,0,0,1,30,0,NULL,NULL,NULL,NULL,NULL);\n";

} // namespace

// The base class provides the scratch home, the flash set-up helpers and routeDb.
class TestGHWorkout : public GHTestDeviceHomes
{
    Q_OBJECT

private:
    // The flash home as the device set-up leaves it on a new device.
    bool freshHome() { return setUpFreshFlash() && QFileInfo(routeDb()).isFile(); }

    // A route.dat that a device wrote, made by the sqlite3 tool; no route.sql touches it.
    bool deviceHome() { return setUpFlashWith(routeDb(), shippedScript() + kDeviceRows); }

private slots:
    void init()
    {
        // Set before each test because written metadata and exports take the model name, and
        // exportReadsBack changes it.
        GHTraceLog::setSystemVersion(kCurrentVersion);
        GHTraceLog::setModelName(QStringLiteral("Zelto50"));
        QVERIFY(startScratch());
    }

    void cleanup() { stopScratch(); }

    // wid 7 is stored as 7u because wid and orgid are unsigned.
    void modelValues()
    {
        GHWorkout fresh(7, QStringLiteral("x"));
        QCOMPARE(fresh.wid, 7u);
        // A new workout's orgid starts equal to its wid, with rowId 0, no time, no intervals and
        // detail not loaded; a run interval count of -1 means none has been set.
        QCOMPARE(fresh.orgid, 7u);
        QCOMPARE(fresh.rowId, 0u);
        QVERIFY(!fresh.time.isValid());
        QCOMPARE(fresh.getRunIntervalCount(), -1);
        QVERIFY(fresh.intervals.isEmpty());
        QVERIFY(!fresh.detailLoaded);

        std::unique_ptr<GHWorkout> original(fullWorkout(7));
        original->runIntervalCount = 3;
        // A clone writes the same XML as its original but does not carry runIntervalCount, which
        // is back at -1.
        std::unique_ptr<GHWorkout> copy(original->clone());
        QCOMPARE(copy->getRunIntervalCount(), -1);
        QCOMPARE(writtenXml(*copy), writtenXml(*original));
        QCOMPARE(copy->intervals.size(), 3);
        for (int i = 0; i < 3; ++i) {
            // The intervals are copied rather than shared, which is why the clone's interval still
            // answers after the original is deleted below.
            QVERIFY(copy->intervals[i] != original->intervals[i]);
            QCOMPARE(copy->intervals[i]->intervalType, original->intervals[i]->intervalType);
            QCOMPARE(copy->intervals[i]->duration.withSegment(), original->intervals[i]->duration.withSegment());
        }
        original.reset();
        QCOMPARE(copy->intervals[2]->getName(), QStringLiteral("interval 3")); // lives on without its original

        GHLocale german(QStringLiteral("de"), QStringLiteral("DE"), QStringLiteral("ger"));
        // With no locale, getName gives the English part. A German locale picks the GER part, and
        // a desc with no language markers comes back as it is.
        QCOMPARE(copy->getName(nullptr), QStringLiteral("Hills"));
        QCOMPARE(copy->getName(&german), QStringLiteral("H\u00fcgel"));
        QCOMPARE(copy->getDesc(&german), QStringLiteral("Climbs & <sprints>"));
    }

    void isAutoStopped_data()
    {
        // Only an interval that is not manual and has a non-zero duration type stops by itself.
        QTest::addColumn<int>("isManual");
        QTest::addColumn<int>("durationType");
        QTest::addColumn<bool>("autoStopped");
        QTest::newRow("manual with a duration") << 1 << 3 << false;
        QTest::newRow("manual without") << 1 << 0 << false;
        QTest::newRow("no duration") << 0 << 0 << false;
        QTest::newRow("duration") << 0 << 3 << true;
    }
    void isAutoStopped()
    {
        QFETCH(int, isManual);
        QFETCH(int, durationType);
        GHWorkoutInterval tested(1, QString());
        tested.isManual = isManual;
        tested.duration = GHIntervalDuration(durationType, 10);
        QTEST(tested.isAutoStopped(), "autoStopped");
    }

    // A time is written with a year of four digits; one that has none is left out with a warning, as it would not
    // read back as the same time.
    void timeOutsideTheFileYears_data()
    {
        QTest::addColumn<QDateTime>("time");
        // The workout's time element is tested here; the metadata's time element is written
        // whatever this row holds.
        QTest::addColumn<QString>("element"); // empty: none written
        QTest::newRow("first second of year 1") << QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC)
                                               << "<time>0001-01-01T00:00:00Z</time>";
        QTest::newRow("last second of 9999") << QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC)
                                            << "<time>9999-12-31T23:59:59Z</time>";
        QTest::newRow("year 10000") << QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC) << QString();
        QTest::newRow("before year 1") << QDateTime(QDate(-1, 12, 31), QTime(23, 59, 59), Qt::UTC) << QString();
    }

    void timeOutsideTheFileYears()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, element);
        std::unique_ptr<GHWorkout> workout(fullWorkout(7));
        workout->createTime = QStringLiteral("created");
        workout->time = time;
        if (element.isEmpty()) {
            // An out-of-range time must produce exactly this warning, naming workout 7, or the
            // test fails.
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^workout 7: its time .* is not written")));
        }
        const QString xml = writtenXml(*workout);
        // The metadata always has a time element. The workout adds a second one only when its year
        // has four digits.
        QCOMPARE(xml.count(QStringLiteral("<time>")), element.isEmpty() ? 1 : 2); // the metadata's and the workout's
        if (!element.isEmpty())
            QVERIFY2(xml.contains(element), qPrintable(xml));
    }

    void writesElements()
    {
        std::unique_ptr<GHWorkout> workout(fullWorkout(7));
        // The file writes daily as true for any non-zero value, while createStoresColumns shows
        // the database storing 2 as 0.
        workout->daily = 2; // any non-zero value repeats in a file
        workout->intervals[1]->logreso = 1;
        // Attributes come in a fixed order; booleans are written as true or false; the desc is
        // escaped. A segidx child appears only where a segment is set, goto only where nextIid is
        // set, and logreso only when it is above 0. The metadata's time is empty because no create
        // time is set.
        QCOMPARE(writtenXml(*workout),
                 QStringLiteral("\n<metadata>\n"
                                "  <time></time>\n"
                                "  <sys>Zelto50</sys>\n"
                                "</metadata>\n"
                                "<wrk id=\"7\" orgid=\"7\" daily=\"true\" repeat=\"5\" type=\"1\" subtype=\"3\" "
                                "listOrder=\"4\">\n"
                                "  <acttype>2</acttype>\n"
                                "  <name>\\ENG Hills\\GER H\u00fcgel</name>\n"
                                "  <desc>Climbs &amp; &lt;sprints&gt;</desc>\n"
                                "  <time>2024-01-02T03:04:05Z</time>\n"
                                "  <itv id=\"1\" needLap=\"true\">\n"
                                "    <name>interval 1</name>\n"
                                "    <target type=\"1\" low=\"101\" high=\"151\" ishardcon=\"true\"/>\n"
                                "    <duration type=\"3\" value=\"60\" ismanual=\"true\">\n"
                                "      <segidx start=\"3\" end=\"9\"/>\n"
                                "    </duration>\n"
                                "    <logreso>5</logreso>\n"
                                "  </itv>\n"
                                "  <itv id=\"2\" needLap=\"false\">\n"
                                "    <name>interval 2</name>\n"
                                "    <target type=\"1\" low=\"102\" high=\"152\" ishardcon=\"false\"/>\n"
                                "    <duration type=\"3\" value=\"120\" ismanual=\"false\"/>\n"
                                "    <goto repeat=\"2\">0</goto>\n"
                                "    <logreso>1</logreso>\n"
                                "  </itv>\n"
                                "  <itv id=\"3\" needLap=\"false\">\n"
                                "    <name>interval 3</name>\n"
                                "    <target type=\"1\" low=\"103\" high=\"153\" ishardcon=\"true\"/>\n"
                                "    <duration type=\"0\" value=\"180\" ismanual=\"false\"/>\n"
                                "  </itv>\n"
                                "</wrk>"));

        // An empty name produces no name element in the wrk or the itv, while acttype and the
        // target and duration elements are always written.
        GHWorkout bare(8, QString());
        bare.intervals << new GHWorkoutInterval(1, QString());
        QCOMPARE(writtenXml(bare), QStringLiteral("\n<metadata>\n  <time></time>\n  <sys>Zelto50</sys>\n</metadata>\n"
                                                  "<wrk id=\"8\" orgid=\"8\" daily=\"false\" repeat=\"0\" type=\"0\" "
                                                  "subtype=\"0\" listOrder=\"0\">\n"
                                                  "  <acttype>0</acttype>\n"
                                                  "  <itv id=\"1\" needLap=\"false\">\n"
                                                  "    <target type=\"0\" low=\"0\" high=\"0\" ishardcon=\"false\"/>\n"
                                                  "    <duration type=\"0\" value=\"0\" ismanual=\"false\"/>\n"
                                                  "  </itv>\n"
                                                  "</wrk>"));
    }

    void createStoresColumns_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("daily");
        QTest::addColumn<bool>("withTime");
        QTest::addColumn<bool>("oneshot");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("storedName");
        // The row reads name|daily|repeatcnt|datetime|typeof(oneshot)|oneshot. 1704164645 is
        // 2024-01-02T03:04:05Z in seconds. repeatcnt keeps 5 only when daily is exactly 1; with
        // daily 2 both are stored as 0. oneshot is stored as the text 'true' or 'false'.
        QTest::newRow("daily") << "Ride" << 1 << true << false << "Ride|1|5|1704164645|text|false"
                               << "Ride";
        QTest::newRow("daily 2 is not") << "Ride" << 2 << true << true << "Ride|0|0|1704164645|text|true"
                                        << "Ride";
        QTest::newRow("no time") << "Ride" << 0 << false << false << "Ride|0|0|NULL|text|false"
                                 << "Ride";
        // A blank name, or a blank English part, is replaced by NoName, both in the row and in the
        // workout object itself.
        QTest::newRow("blank name") << " \t" << 0 << true << false << "NoName|0|0|1704164645|text|false"
                                    << "NoName";
        QTest::newRow("blank in English")
            << "\\ENG  \\GER Fahrt" << 0 << true << false << "NoName|0|0|1704164645|text|false"
            << "NoName";
    }
    void createStoresColumns()
    {
        QFETCH(QString, name);
        QFETCH(int, daily);
        QFETCH(bool, withTime);
        QFETCH(bool, oneshot);
        QVERIFY(freshHome());
        GHWorkout workout(42, name);
        workout.daily = daily;
        workout.repeat = 5;
        workout.oneshot = oneshot;
        if (withTime)
            workout.time = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
        GHTestSqlite::WarningCapture warnings;
        GHWorkoutProvider provider;
        QVERIFY(provider.create(&workout));
        QTEST(workout.name, "storedName");
        // create leaves rowId at 0; later tests fetch the row id with getPrimaryKey before they
        // update or remove.
        QCOMPARE(workout.rowId, 0u);
        QTEST(query(routeDb(), "select name,daily,repeatcnt,ifnull(datetime,'NULL'),typeof(oneshot),oneshot from "
                               "Workout where wid=42;"),
              "row");
        QCOMPARE(warnings.warnings(), QStringList());
        // Listed where the device lists it.
        Owned listed;
        provider.listAll(listed.workouts, false);
        // A one-shot workout is left out of the plain listing.
        QCOMPARE(widsOf(listed.workouts), oneshot ? QList<quint32>() : QList<quint32>{42});
        // The listed time is valid exactly when a time was stored; when nothing was listed, the
        // comparison holds trivially.
        QCOMPARE(listed.workouts.value(0) ? listed.workouts[0]->time.isValid() : withTime, withTime);
    }

    // The row keeps a time as unsigned seconds and reads 0 as none: a time it cannot give back is refused, with its
    // reason, at create and at update, and leaves the stored workout as it was. An update without a time clears it.
    void timesTheDatabaseKeeps_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<bool>("stored");
        QTest::newRow("before 1970") << qint64(-1) << false;
        // Since 0 seconds reads back as no time, a time at exactly the epoch could not be given
        // back and is refused.
        QTest::newRow("1970-01-01T00:00:00Z, read back as none") << qint64(0) << false;
        QTest::newRow("one second later") << qint64(1) << true;
        // 4294967295 is the largest 32-bit unsigned value, the last second the row can hold.
        QTest::newRow("2106-02-07T06:28:15Z") << qint64(4294967295LL) << true;
        QTest::newRow("one second after 2106-02-07T06:28:15Z") << qint64(4294967296LL) << false;
        QTest::newRow("year 9999") << qint64(253402300799LL) << false;
    }

    void timesTheDatabaseKeeps()
    {
        QFETCH(qint64, seconds);
        QFETCH(bool, stored);
        QVERIFY(freshHome());
        GHWorkoutProvider provider;
        const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
        const QRegularExpression refusal(QStringLiteral("workout storage: the time .* of workout 7 lies outside"));
        GHWorkout workout(7, QStringLiteral("Dawn"));
        workout.time = time;
        if (!stored)
            QTest::ignoreMessage(QtWarningMsg, refusal);
        QCOMPARE(provider.create(&workout), stored);
        std::unique_ptr<GHWorkout> listed(provider.findById(7));
        QCOMPARE(bool(listed), stored);
        if (stored)
            QCOMPARE(listed->time, time);

        GHWorkout kept(8, QStringLiteral("Dusk"));
        kept.time = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        QVERIFY(provider.create(&kept));
        // update finds the row through rowId, so the key has to be set first.
        kept.rowId = provider.getPrimaryKey(8);
        kept.time = time;
        if (!stored)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("workout 8 lies outside")));
        QCOMPARE(provider.update(&kept), stored);
        listed.reset(provider.findById(8));
        QVERIFY(listed);
        // A refused update leaves the earlier stored time in place.
        QCOMPARE(listed->time, stored ? time : QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));

        // A workout whose time is taken away has none stored.
        kept.time = QDateTime();
        QVERIFY(provider.update(&kept));
        listed.reset(provider.findById(8));
        QVERIFY(listed);
        QVERIFY(!listed->time.isValid());
    }

    // The database turns an unpaired surrogate, U+FFFE and U+FFFF into other characters: such a name or description
    // is refused with its reason; a pair, a character outside the first plane, is stored and reads back.
    void textsTheDatabaseKeeps_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("desc");
        QTest::addColumn<bool>("stored");
        // A high surrogate followed by an ordinary letter, so it has no low half to pair with.
        const QString lone = QString(QChar(0xD9B4)) + QStringLiteral("x");
        QTest::newRow("a pair in the name") << QString::fromUtf8("Ride \xF0\x9F\x9A\xB4") << "" << true;
        QTest::newRow("an unpaired surrogate in the name") << lone << "" << false;
        QTest::newRow("an unpaired low surrogate at the end of the description")
            << "Dawn" << QStringLiteral("x") + QChar(0xDC00) << false;
        QTest::newRow("U+FFFF in the name") << QStringLiteral("a") + QChar(0xFFFF) << "" << false;
        QTest::newRow("U+FFFE in the description") << "Dawn" << QString(QChar(0xFFFE)) << false;
        // U+FFFD is an ordinary character that the database keeps, so it is stored.
        QTest::newRow("U+FFFD in the name") << QString(QChar(0xFFFD)) << "" << true;
    }

    void textsTheDatabaseKeeps()
    {
        QFETCH(QString, name);
        QFETCH(QString, desc);
        QFETCH(bool, stored);
        QVERIFY(freshHome());
        GHWorkoutProvider provider;
        GHWorkout workout(7, name);
        workout.desc = desc;
        if (!stored)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("does not keep; not stored$")));
        QCOMPARE(provider.create(&workout), stored);
        std::unique_ptr<GHWorkout> listed(provider.findById(7));
        QCOMPARE(bool(listed), stored);
        if (!stored)
            return;
        QCOMPARE(listed->name, name);
        // The desc is checked only after loadDetail, which fills the fields beyond the listing's.
        QVERIFY(provider.loadDetail(listed.get()));
        QCOMPARE(listed->desc, desc);
    }

    void createLoadUpdate()
    {
        QVERIFY(freshHome());
        GHWorkoutProvider provider;
        std::unique_ptr<GHWorkout> written(fullWorkout(500));
        GHTestSqlite::WarningCapture warnings;
        QVERIFY(provider.create(written.get()));
        const QString rowId = query(routeDb(), "select id from Workout where wid=500;");
        QCOMPARE(provider.getPrimaryKey(500), rowId.toUInt());
        // A wid with no row gives 4294967295, the largest unsigned value.
        QCOMPARE(provider.getPrimaryKey(501), 4294967295u);
        // Names by interval type; manual unless the interval stops by itself; a segment only where there is one.
        QCOMPARE(query(routeDb(), "select group_concat(wid || ' ' || iid || ' ' || needlap || ' ' || name || ' ' || "
                                  "targetlow || ' ' || durtype || ' ' || durismanual || ' ' || ifnull(dursegstart, "
                                  "'-') || ' ' || nextiid || ' ' || repeatcnt || ' ' || logreso, ',') from "
                                  "(select * from WorkoutInterval order by iid);"),
                 QStringLiteral("%1 1 1 Warmup 101 3 1 3 -1 0 5,%1 2 0 Unknown 102 3 0 - 0 2 0,"
                                "%1 3 0 Unknown 103 0 1 - -1 0 0")
                     .arg(rowId));

        // findById gives the listing fields only: the English part of the name, the time and no
        // intervals. loadDetail adds the rest.
        std::unique_ptr<GHWorkout> loaded(provider.findById(500));
        QVERIFY(loaded);
        QCOMPARE(loaded->rowId, rowId.toUInt());
        QCOMPARE(loaded->name, QStringLiteral("Hills"));
        QCOMPARE(loaded->time, written->time);
        QVERIFY(loaded->intervals.isEmpty());
        QVERIFY(provider.loadDetail(loaded.get()));
        QCOMPARE(loaded->orgid, 500u);
        QCOMPARE(qint32(loaded->type), 1);
        QCOMPARE(loaded->subtype, 3);
        QCOMPARE(loaded->daily, 1);
        QCOMPARE(loaded->repeat, 5);
        QCOMPARE(loaded->acttype, 2);
        QCOMPARE(loaded->listOrder, 4);
        QCOMPARE(loaded->desc, written->desc);
        QVERIFY(!loaded->oneshot);
        QCOMPARE(loaded->intervals.size(), 3);
        const GHWorkoutInterval* warmup = loaded->intervals[0];
        QCOMPARE(warmup->isManual, 1);
        QVERIFY(warmup->needLap);
        QVERIFY(warmup->duration.withSegment());
        QCOMPARE(warmup->duration.segEnd, 9);
        QCOMPARE(loaded->intervals[1]->nextIid, 0);
        QCOMPARE(loaded->intervals[1]->repeat, 2);
        QCOMPARE(loaded->intervals[1]->name, QStringLiteral("Unknown"));
        // Loaded once only.
        QVERIFY(provider.loadDetail(loaded.get()));
        QCOMPARE(loaded->intervals.size(), 3);

        loaded->name = QStringLiteral("Renamed");
        loaded->intervals[1]->target.high = 999;
        QVERIFY(provider.update(loaded.get()));
        QCOMPARE(warnings.warnings(), QStringList());
        QCOMPARE(query(routeDb(), "select name from Workout where wid=500;"), QStringLiteral("Renamed"));
        // The manual interval stays manual; a loaded interval is stored again under its default type.
        QCOMPARE(query(routeDb(), "select group_concat(iid || ' ' || name || ' ' || durismanual || ' ' || targethigh, "
                                  "',') from (select * from WorkoutInterval order by iid);"),
                 QStringLiteral("1 Work 1 151,2 Work 0 999,3 Work 1 153"));
        // _createWorkout loads the row together with its intervals, so the stored manual flag can
        // be checked after the update.
        std::unique_ptr<GHWorkout> reloaded(provider._createWorkout(500));
        QVERIFY(reloaded);
        QCOMPARE(reloaded->intervals.value(0) ? reloaded->intervals[0]->isManual : -1, 1);

        QVERIFY(provider.remove(reloaded.get()));
        // The two counts are joined as text, so "00" means both tables are empty.
        QCOMPARE(query(routeDb(), "select count(*) from Workout;") + query(routeDb(), "select count(*) from "
                                                                                      "WorkoutInterval;"),
                 QStringLiteral("00"));
        GHWorkout gone(500, QString());
        gone.rowId = rowId.toUInt();
        // loadDetail on a removed row fails and leaves detailLoaded false.
        QVERIFY(!provider.loadDetail(&gone));
        QVERIFY(!gone.detailLoaded);
        QVERIFY(!provider._createWorkout(500));
    }

    // A failing statement (here a trigger's abort) leaves the database as it was.
    void failedStatementsChangeNothing()
    {
        QVERIFY(freshHome());
        GHWorkoutProvider provider;
        std::unique_ptr<GHWorkout> workout(fullWorkout(600));
        QVERIFY(provider.create(workout.get()));
        const QByteArray before = GHTestSqlite::query(routeDb(), "select * from Workout; select * from "
                                                                 "WorkoutInterval;")
                                      .toUtf8();
        // The insert trigger fires on interval 3, after workout 601's row and its first two
        // intervals are already written. The update trigger fires on interval 2, after the workout
        // row and interval 1 are changed. Only a rollback of the whole call gives back the
        // snapshot taken above.
        QVERIFY(GHTestSqlite::run(routeDb(), "CREATE TRIGGER refuse_insert BEFORE INSERT ON WorkoutInterval WHEN "
                                             "NEW.iid = 3 BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                                             "CREATE TRIGGER refuse_update BEFORE UPDATE ON WorkoutInterval WHEN "
                                             "NEW.iid = 2 BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
        GHTestSqlite::WarningCapture warnings;
        std::unique_ptr<GHWorkout> second(fullWorkout(601));
        QVERIFY(!provider.create(second.get()));
        workout->rowId = provider.getPrimaryKey(600);
        workout->name = QStringLiteral("Changed");
        workout->intervals[0]->target.low = 7;
        QVERIFY(!provider.update(workout.get()));
        QVERIFY(!warnings.warnings().isEmpty());
        QCOMPARE(GHTestSqlite::query(routeDb(), "select * from Workout; select * from WorkoutInterval;").toUtf8(),
                 before);

        // The connection is usable afterwards, also inside a transaction of the caller's.
        QVERIFY(GHTestSqlite::run(routeDb(), "DROP TRIGGER refuse_insert; DROP TRIGGER refuse_update;"));
        // The second argument false fetches the provider's connection without opening it.
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("ghddb"), false);
        // The provider's calls run inside this outer transaction and must leave its commit to the
        // caller.
        QVERIFY(db.transaction());
        QVERIFY(provider.create(second.get()));
        QVERIFY(provider.update(workout.get()));
        QVERIFY(db.commit());
        QCOMPARE(query(routeDb(), "select group_concat(wid || ' ' || name) from Workout;"),
                 QStringLiteral("600 Changed,601 Hills"));
    }

    // A removal that fails part way keeps the workout whole: its row ids are reused, so intervals left behind
    // would turn up in the next workout stored.
    void removeIsAllOrNothing_data()
    {
        QTest::addColumn<QByteArray>("trigger");
        QTest::newRow("row delete refused") << QByteArray("BEFORE DELETE ON Workout BEGIN SELECT RAISE(ABORT, 'no');");
        QTest::newRow("interval delete refused")
            << QByteArray("BEFORE DELETE ON WorkoutInterval BEGIN SELECT RAISE(ABORT, 'no');");
        // RAISE(ROLLBACK) ends the transaction inside the statement itself, so the provider's own
        // rollback or commit afterwards meets no open transaction.
        QTest::newRow("interval delete ends the transaction")
            << QByteArray("BEFORE DELETE ON WorkoutInterval BEGIN SELECT RAISE(ROLLBACK, 'no');");
    }

    void removeIsAllOrNothing()
    {
        QFETCH(QByteArray, trigger);
        QVERIFY(freshHome());
        GHWorkoutProvider provider;
        std::unique_ptr<GHWorkout> workout(fullWorkout(700));
        QVERIFY(provider.create(workout.get()));
        workout->rowId = provider.getPrimaryKey(700);
        // The left join keeps the intervals whose workout row is gone. Their pair is NULL, which
        // group_concat skips, unless a reused row id attaches them to another workout.
        const QString pairs = QStringLiteral("select group_concat(pair) from (select w.wid || ':' || i.iid as pair "
                                             "from WorkoutInterval i left join Workout w on w.id = i.wid order by "
                                             "w.wid, i.iid);");
        QVERIFY(GHTestSqlite::run(routeDb(), "CREATE TRIGGER refuse " + trigger + " END;"));
        {
            GHTestSqlite::WarningCapture warnings;
            QVERIFY(!provider.remove(workout.get()));
            QVERIFY(!warnings.warnings().isEmpty());
        }
        std::unique_ptr<GHWorkout> next(fullWorkout(701));
        // Workout 701 keeps two intervals, so a leftover interval 3 of 700 would show up as 701:3
        // if its row id were reused.
        delete next->intervals.takeLast();
        QVERIFY(provider.create(next.get()));
        QCOMPARE(query(routeDb(), pairs.toUtf8()), QStringLiteral("700:1,700:2,700:3,701:1,701:2"));

        QVERIFY(GHTestSqlite::run(routeDb(), "DROP TRIGGER refuse;"));
        QVERIFY(provider.remove(workout.get()));
        QCOMPARE(query(routeDb(), pairs.toUtf8()), QStringLiteral("701:1,701:2"));
    }

    // A commit that another program's read holds up fails, and the transaction it began ends with the call: kept
    // open, it would take in every later write, report it stored, and lose it when the connection closes.
    void failedCommitLeavesNoTransaction()
    {
        QVERIFY(freshHome());
        GHWorkoutProvider provider;
        std::unique_ptr<GHWorkout> first(fullWorkout(501));
        std::unique_ptr<GHWorkout> blocked(fullWorkout(502));
        std::unique_ptr<GHWorkout> later(fullWorkout(503));
        QVERIFY(provider.create(first.get()));
        first->rowId = provider.getPrimaryKey(501);
        // A busy wait, so that writes meet the read lock and fail rather than wait for it.
        QVERIFY(GHTestSqlite::setBusyWait(QStringLiteral("ghddb"), 20));
        {
            GHTestSqlite::ReadLock reader(routeDb());
            QVERIFY(reader.isHolding());
            GHTestSqlite::WarningCapture warnings;
            QVERIFY(!provider.create(blocked.get()));
            first->name = QStringLiteral("Blocked");
            QVERIFY(!provider.update(first.get()));
            // The third call fails as well, which shows that the failed commits left no
            // transaction open that would take it in and report it stored.
            QVERIFY(!provider.create(later.get()));
            QVERIFY(!warnings.warnings().isEmpty());
        }
        QVERIFY(provider.create(later.get()));
        first->name = QStringLiteral("Renamed");
        QVERIFY(provider.update(first.get()));
        // Closing the connection would drop any transaction still open, so the query below sees
        // only what was committed; workout 502 never appears.
        GHDeviceDB::closeStorageMapDb();
        QCOMPARE(query(routeDb(), "select group_concat(wid || ' ' || name) from (select * from Workout order by wid);"),
                 QStringLiteral("501 Renamed,503 Hills"));
        QCOMPARE(query(routeDb(), "select group_concat(pair) from (select w.wid || ':' || i.iid as pair from "
                                  "WorkoutInterval i join Workout w on w.id = i.wid order by w.wid, i.iid);"),
                 QStringLiteral("501:1,501:2,501:3,503:1,503:2,503:3"));
    }

    void deviceDatabaseListings()
    {
        QVERIFY(deviceHome());
        GHWorkoutProvider provider;
        Owned plain;
        // Of the device rows, the plain listing gives 101 and 102, and the one-shot listing 106
        // then 105; 103 and 104 appear in neither.
        provider.listAll(plain.workouts, false);
        QCOMPARE(widsOf(plain.workouts), (QList<quint32>{101, 102}));
        // listAll appends to the vector without clearing it, so a second call doubles the list.
        provider.listAll(plain.workouts, false);
        QCOMPARE(widsOf(plain.workouts), (QList<quint32>{101, 102, 101, 102}));
        Owned oneShot;
        provider.listAll(oneShot.workouts, true);
        QCOMPARE(widsOf(oneShot.workouts), (QList<quint32>{106, 105}));
        QVERIFY(!oneShot.workouts[0]->oneshot); // NULL
        QVERIFY(oneShot.workouts[1]->oneshot);

        std::unique_ptr<GHWorkout> bravo(provider.findById(101));
        QVERIFY(bravo);
        // rowId is the Workout.id column, 1 for wid 101.
        QCOMPARE(bravo->rowId, 1u);
        QCOMPARE(bravo->name, QStringLiteral("Bravo"));
        QCOMPARE(bravo->time, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
        // The time comes back in UTC, not local time.
        QCOMPARE(bravo->time.timeSpec(), Qt::UTC);
        QVERIFY(!bravo->oneshot);
        for (unsigned int wid : {102u, 103u}) { // datetime NULL and 0
            std::unique_ptr<GHWorkout> listed(provider.findById(wid));
            QVERIFY(listed);
            QVERIFY(!listed->time.isValid());
            QCOMPARE(listed->oneshot, wid == 103);
        }
        QVERIFY(!provider.findById(999));
        // getPrimaryKey returns Workout.id, so wid 105 maps to 5.
        QCOMPARE(provider.getPrimaryKey(105), 5u);
    }

    void findByType_data()
    {
        QTest::addColumn<QVector<int>>("types");
        QTest::addColumn<QVector<int>>("subtypes");
        QTest::addColumn<int>("sort");
        QTest::addColumn<QList<quint32>>("wids");
        QTest::addColumn<bool>("ordered");
        // The types and subtypes pair up by position, and a subtype of -1 means any. (1,3) finds
        // 101 and (2,any) finds 102; sorted by name, Alpha (102) comes before Bravo (101).
        QTest::newRow("sub-type, then type alone")
            << QVector<int>{1, 2} << QVector<int>{3, -1} << int(GHWorkoutProvider::SORT_BY_NAME)
            << QList<quint32>{102, 101} << true;
        // (1,any) finds 101 and 103, and (2,4) finds 102; by listOrder 1, 2, 3 that gives 102,
        // 101, 103.
        QTest::newRow("type alone, then sub-type")
            << QVector<int>{1, 2} << QVector<int>{-1, 4} << int(GHWorkoutProvider::SORT_BY_LIST_ORDER)
            << QList<quint32>{102, 101, 103} << true;
        // A type with no subtype at its position takes any subtype. Type 2 with subtype 5 matches
        // nothing, and type 1 gives Bravo and Charlie. One-shot workouts such as 103 are included
        // here, unlike in listAll.
        QTest::newRow("fewer sub-types") << QVector<int>{2, 1} << QVector<int>{5}
                                         << int(GHWorkoutProvider::SORT_BY_NAME) << QList<quint32>{101, 103} << true;
        // With no types, every row is found. By time the order is newest first, 1700000000 down to
        // 1400000000, then 103 with 0 and 102 with NULL last.
        QTest::newRow("no types: all") << QVector<int>() << QVector<int>() << int(GHWorkoutProvider::SORT_BY_TIME)
                                       << QList<quint32>{101, 104, 105, 106, 103, 102} << true;
        // 3 is a sort value the test does not name, so only the set of ids is checked.
        QTest::newRow("no order") << QVector<int>{5} << QVector<int>() << 3 << QList<quint32>{104, 105, 106} << false;
    }
    void findByType()
    {
        QFETCH(QVector<int>, types);
        QFETCH(QVector<int>, subtypes);
        QFETCH(int, sort);
        QFETCH(QList<quint32>, wids);
        QFETCH(bool, ordered);
        QVERIFY(deviceHome());
        QVector<GHWorkout::WorkoutType> workoutTypes;
        for (int type : types)
            workoutTypes << GHWorkout::WorkoutType(type);
        Owned found;
        GHWorkoutProvider().findByType(found.workouts, workoutTypes, subtypes, GHWorkoutProvider::SortType(sort));
        QList<quint32> foundWids = widsOf(found.workouts);
        if (!ordered)
            std::sort(foundWids.begin(), foundWids.end());
        QCOMPARE(foundWids, wids);
        // Each found workout's type and subtype match its row in the table.
        for (const GHWorkout* workout : qAsConst(found.workouts)) {
            const QString row = query(routeDb(), QStringLiteral("select wtype || ' ' || subtype from Workout where "
                                                                "wid=%1;")
                                                     .arg(workout->wid)
                                                     .toUtf8());
            QCOMPARE(QStringLiteral("%1 %2").arg(qint32(workout->type)).arg(workout->subtype), row);
        }
    }

    void deviceDatabaseDetail()
    {
        QVERIFY(deviceHome());
        GHWorkoutProvider provider;
        // Loads Workout row 1 and the five intervals whose wid column is 1.
        std::unique_ptr<GHWorkout> workout(provider._createWorkout(101));
        QVERIFY(workout);
        QCOMPARE(workout->orgid, 99u);
        QCOMPARE(workout->daily, 1);
        QCOMPARE(workout->repeat, 4);
        QCOMPARE(workout->acttype, 7);
        // The createtime text comes back exactly as stored.
        QCOMPARE(workout->getCreateTime(), QStringLiteral("2024-01-02T03:04:05Z"));
        // With no locale, the English part of the stored desc is returned.
        QCOMPARE(workout->getDesc(nullptr), QStringLiteral("Steady"));
        QCOMPARE(workout->intervals.size(), 5);
        const auto& intervals = workout->intervals;
        // "True" and any non-zero number are manual; "false" and 0 are not.
        QCOMPARE(intervals[0]->isManual, 1);
        QCOMPARE(intervals[2]->isManual, 1);
        QCOMPARE(intervals[3]->isManual, 0);
        QCOMPARE(intervals[4]->isManual, 0);
        QVERIFY(intervals[0]->needLap);
        QCOMPARE(intervals[0]->target.high, 150);
        QCOMPARE(intervals[0]->duration.value, 600);
        QVERIFY(!intervals[0]->duration.withSegment());
        // A NULL nextiid reads as -1, the value that writes no goto.
        QCOMPARE(intervals[0]->nextIid, -1);
        QCOMPARE(intervals[0]->logreso, 5);
        // NULL columns keep the defaults.
        QCOMPARE(intervals[1]->target.type, 0);
        QCOMPARE(intervals[1]->target.high, 0);
        QCOMPARE(intervals[1]->duration.type, 0);
        QCOMPARE(intervals[1]->isManual, 0);
        QCOMPARE(intervals[1]->nextIid, 1);
        QCOMPARE(intervals[1]->repeat, 3);
        QCOMPARE(intervals[1]->logreso, 0);
        // Interval 2 has both segment columns, 4 and 9, so it counts as having a segment; interval
        // 0 has NULL in both and has none.
        QVERIFY(intervals[2]->duration.withSegment());
        QCOMPARE(intervals[2]->duration.segStart, 4);
        QCOMPARE(intervals[2]->logreso, 0); // "abc"
        QVERIFY(!intervals[3]->needLap);
        // A NULL name reads as an empty string.
        QCOMPARE(intervals[4]->name, QString());

        // Written back, the manual flags become numbers that read the same.
        QVERIFY(provider.update(workout.get()));
        QCOMPARE(query(routeDb(), "select group_concat(durismanual) from (select durismanual from WorkoutInterval "
                                  "where wid=1 order by iid);"),
                 QStringLiteral("1,0,1,0,0"));
        // The oneshot column is rewritten as the text 'false', as create stores it.
        QCOMPARE(query(routeDb(), "select oneshot from Workout where wid=101;"), QStringLiteral("false"));
    }

    void exportOneShot()
    {
        QVERIFY(deviceHome());
        GHWorkoutProvider provider;
        GHTestSqlite::WarningCapture warnings;
        QString missing = m_scratch->path() + QLatin1String("/no/such/folder/103.wrk");
        // A failed export must leave the one-shot workout and its interval in place.
        QVERIFY(!provider.exportWorkout(103, missing));
        QVERIFY(!warnings.warnings().isEmpty());
        // The two counts are joined as text: "11" means both rows are still there.
        // WorkoutInterval.wid 3 is workout 103's row id.
        QCOMPARE(query(routeDb(), "select count(*) from Workout where wid=103;") +
                     query(routeDb(), "select count(*) from WorkoutInterval where wid=3;"),
                 QStringLiteral("11"));

        QString path = m_scratch->path() + QLatin1String("/103.wrk");
        // A successful export of a one-shot workout deletes its row and its intervals.
        QVERIFY(provider.exportWorkout(103, path));
        QVERIFY(xmllintAccepts(path));
        QCOMPARE(query(routeDb(), "select count(*) from Workout where wid=103;") +
                     query(routeDb(), "select count(*) from WorkoutInterval where wid=3;"),
                 QStringLiteral("00"));

        // Not one-shot: written and kept.
        path = m_scratch->path() + QLatin1String("/101.wrk");
        QVERIFY(provider.exportWorkout(101, path));
        QVERIFY(xmllintAccepts(path));
        // The exported file carries this version string.
        QVERIFY(GHTestSqlite::readAll(path).contains("version=\"1.3.0.9\""));
        QCOMPARE(query(routeDb(), "select count(*) from Workout where wid=101;"), QStringLiteral("1"));
        // An unknown wid fails.
        QVERIFY(!provider.exportWorkout(999, path));
    }

    void nextNewId()
    {
        QVERIFY(freshHome());
        GHWorkoutProvider provider;
        {
            // Two hours east of UTC: the id is the local wall-clock time counted as UTC.
            JXTimeZoneGuard zone("XST-2");
            // before and after bracket the call, so a clock tick between them still passes.
            const qint64 before = QDateTime::currentSecsSinceEpoch() + 7200;
            const qint64 id = provider.getNextNewId();
            const qint64 after = QDateTime::currentSecsSinceEpoch() + 7200;
            QVERIFY2(before <= id && id <= after,
                     qPrintable(QStringLiteral("%1 %2 %3").arg(before).arg(id).arg(after)));
        }
        // Ids taken from the clock on, as a burst of creates within one second (or the repeated hour) leaves them.
        const unsigned int first = provider.getNextNewId();
        const int taken = 50;
        for (int i = 0; i < taken; ++i) {
            // Creates the ids first to first+49, so the clock-based id is already taken in every
            // case.
            GHWorkout workout(first + unsigned(i), QStringLiteral("burst"));
            QVERIFY(provider.create(&workout));
        }
        const unsigned int next = provider.getNextNewId();
        // The clock may have moved on meanwhile, never by 50 seconds.
        QCOMPARE(next, first + unsigned(taken));
    }

    void exportReadsBack()
    {
        QVERIFY(freshHome());
        // The export's metadata takes the model name, so it is changed here to check that the new
        // name is the one written.
        GHTraceLog::setModelName(QStringLiteral("Zelto60"));
        GHWorkoutProvider provider;
        std::unique_ptr<GHWorkout> workout(fullWorkout(700));
        // Carriage returns are written as references, or the parser would make line feeds of them.
        workout->desc = QStringLiteral("\\ENG Bell\x07 rings\r\nloudly\r\\GER Klingel");
        QVERIFY(provider.create(workout.get()));
        // Sets the create time straight in the table; the metadata's time in the file is read from
        // it.
        QVERIFY(GHTestSqlite::run(routeDb(), "UPDATE Workout SET createtime='2024-05-06T07:08:09Z' WHERE wid=700;"));
        std::unique_ptr<GHWorkout> stored(provider._createWorkout(700));
        QVERIFY(stored);

        const QString path = m_scratch->path() + QLatin1String("/700.wrk");
        GHTrnWriter writer(QStringLiteral("1.3.0.9"), stored.get());
        QVERIFY(writer.writeFile(path));
        QVERIFY(xmllintAccepts(path));

        GHTrncrs course;
        // GHTrncrs is the receiver here; it collects the reader's calls into metadata and
        // workouts, which are checked field by field below.
        QVERIFY(GHTrnReader(&course).readFile(path));
        QVERIFY(course.metadata);
        QCOMPARE(course.metadata->time, QStringLiteral("2024-05-06T07:08:09Z"));
        QCOMPARE(course.metadata->sys, QStringLiteral("Zelto60"));
        QCOMPARE(course.workouts.size(), 1);
        const GHTrnWorkout* read = course.workouts[0];
        QCOMPARE(read->id, QStringLiteral("700"));
        QCOMPARE(read->orgid, QStringLiteral("700"));
        QCOMPARE(read->daily, QStringLiteral("true"));
        QCOMPARE(read->repeat, QStringLiteral("5"));
        QCOMPARE(read->type, QStringLiteral("1"));
        QCOMPARE(read->subtype, QStringLiteral("3"));
        QCOMPARE(read->listOrder, QStringLiteral("4"));
        QCOMPARE(read->acttype, QStringLiteral("2"));
        // The stored name keeps only its English part, so the export holds that part alone.
        QCOMPARE(read->name, QStringLiteral("Hills"));      // stored in English only
        QCOMPARE(read->desc, QStringLiteral("Bell rings\r\nloudly\r")); // the bell cannot be held by XML
        QCOMPARE(read->time, QStringLiteral("2024-01-02T03:04:05Z"));
        QCOMPARE(read->intervals.size(), stored->intervals.size());
        // Each interval is checked as text: goto only when nextIid is not -1, logreso only when it
        // is above 0, and segidx only where a segment is set.
        for (int i = 0; i < read->intervals.size(); ++i) {
            const GHTrnInterval* got = read->intervals[i];
            const GHWorkoutInterval* want = stored->intervals[i];
            QCOMPARE(got->id, QString::number(want->id));
            QCOMPARE(got->needLap, QLatin1String(want->needLap ? "true" : "false"));
            QCOMPARE(got->name, want->name);
            QVERIFY(got->target && got->duration);
            QCOMPARE(got->target->type, QString::number(want->target.type));
            QCOMPARE(got->target->low, QString::number(want->target.low));
            QCOMPARE(got->target->high, QString::number(want->target.high));
            QCOMPARE(got->target->ishardcon, QLatin1String(want->target.isHard ? "true" : "false"));
            QCOMPARE(got->duration->type, QString::number(want->duration.type));
            QCOMPARE(got->duration->value, QString::number(want->duration.value));
            QCOMPARE(got->duration->ismanual, QLatin1String(want->isManual ? "true" : "false"));
            QCOMPARE(got->duration->segidxStart,
                     want->duration.withSegment() ? QString::number(want->duration.segStart) : QString());
            QCOMPARE(got->duration->segidxEnd,
                     want->duration.withSegment() ? QString::number(want->duration.segEnd) : QString());
            QCOMPARE(got->goTo, want->nextIid == -1 ? QString() : QString::number(want->nextIid));
            if (want->nextIid != -1)
                QCOMPARE(got->goToRepeat, QString::number(want->repeat));
            QCOMPARE(got->logreso, want->logreso > 0 ? QString::number(want->logreso) : QString());
        }
    }
};

QTEST_GUILESS_MAIN(TestGHWorkout)
#include "tst_ghworkout.moc"
