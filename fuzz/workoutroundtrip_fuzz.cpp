// libFuzzer target for the round trips of a workout: a stored workout built from the input (numbers at their limits,
// any Unicode in its texts, any time Qt holds), written as a training-course file with some of its texts in pieces,
// read back and compared field by field; then imported from that file as a share, and stored and updated, in a device
// database, and read back through findById, the lists and loadDetail. Each value reads back as written, or the
// writer, the import, create or update refused with a logged reason.
// A time reads back as the same second; an interval's segment range, jump and log resolution are written only when
// it has them, and a jump's repeat count reads as 0 without a jump.

#include "ridelog/ghtracelog.h"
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
#include "search/ghdevicedb.h"
#include "sql/ghsqlcrud.h"

#include <QSqlQuery>

#include <cstdint>
#include <memory>

#include "fuzzsupport.h"
#include "roundtripsupport.h"

using namespace JXRoundTrip;

namespace {

QString number(qint64 value)
{
    return QString::number(value);
}

QString flag(int value)
{
    return value != 0 ? QStringLiteral("true") : QStringLiteral("false");
}

GHWorkoutInterval* interval(Values& values)
{
    auto* interval = new GHWorkoutInterval(quint32(values.number()), values.text());
    interval->needLap = values.flag();
    interval->target = GHIntervalTarget(values.integer(), values.integer(), values.integer(), values.integer());
    interval->duration = GHIntervalDuration(values.integer(), values.integer());
    if (values.flag())
        interval->duration.setSegment(values.integer(), values.integer());
    interval->nextIid = values.flag() ? -1 : values.integer();
    interval->repeat = values.integer();
    interval->isManual = values.integer();
    interval->logreso = values.integer();
    interval->intervalType = values.integer();
    return interval;
}

void compareInterval(const QString& where, const GHWorkoutInterval& wrote, const GHTrnInterval& read)
{
    same(where + " id", number(wrote.id), read.id);
    same(where + " needLap", flag(wrote.needLap), read.needLap);
    same(where + " name", written(wrote.getName()), read.name);
    require(read.target && read.duration, "an interval lost its target or duration");
    same(where + " target type", number(wrote.target.type), read.target->type);
    same(where + " target low", number(wrote.target.low), read.target->low);
    same(where + " target high", number(wrote.target.high), read.target->high);
    same(where + " target ishardcon", flag(wrote.target.isHard), read.target->ishardcon);
    same(where + " duration type", number(wrote.duration.type), read.duration->type);
    same(where + " duration value", number(wrote.duration.value), read.duration->value);
    same(where + " duration ismanual", flag(wrote.isManual), read.duration->ismanual);
    const bool segment = wrote.duration.withSegment();
    same(where + " segidx start", segment ? number(wrote.duration.segStart) : QString(), read.duration->segidxStart);
    same(where + " segidx end", segment ? number(wrote.duration.segEnd) : QString(), read.duration->segidxEnd);
    const bool jump = wrote.nextIid != -1;
    same(where + " goto", jump ? number(wrote.nextIid) : QString(), read.goTo);
    same(where + " goto repeat", jump ? number(wrote.repeat) : QStringLiteral("0"), read.goToRepeat); // read default
    same(where + " logreso", wrote.logreso > 0 ? number(wrote.logreso) : QString(), read.logreso);
}

// The file read back holds what was written; before is the warning count before it was written.
void compareFile(const GHWorkout& workout, const GHTrncrs& back, int before)
{
    require(back.metadata && back.workouts.size() == 1, "the course read back is not one workout");
    same("metadata time", written(workout.createTime), back.metadata->time);
    same("metadata sys", written(GHTraceLog::getModelName()), back.metadata->sys);
    const GHTrnWorkout& read = *back.workouts.at(0);
    same("id", number(workout.wid), read.id);
    same("orgid", number(workout.orgid), read.orgid);
    same("daily", flag(workout.daily), read.daily);
    same("repeat", number(workout.repeat), read.repeat);
    same("type", number(qint32(workout.type)), read.type);
    same("subtype", number(workout.subtype), read.subtype);
    same("listOrder", number(workout.listOrder), read.listOrder);
    same("acttype", number(workout.acttype), read.acttype);
    // White space alone is taken for indentation where a short name may stand.
    same("name", isBlank(written(workout.name)) ? QString() : written(workout.name), read.name);
    same("desc", written(workout.desc), read.desc);
    const int year = workout.time.date().year();
    if (workout.time.isValid() && (year < 1 || year > 9999)) {
        // The file's times have years of four digits: another is left out, and the writer says so.
        require(warnings() > before, "a time the file cannot hold was left out without a logged reason");
        same("time", QString(), read.time);
    } else if (workout.time.isValid()) {
        const QDateTime readTime = QDateTime::fromString(read.time, Qt::ISODate);
        require(readTime.isValid() && readTime.toSecsSinceEpoch() == workout.time.toSecsSinceEpoch(),
                "the time does not read back as the same second");
    } else {
        same("time", QString(), read.time);
    }
    require(read.intervals.size() == workout.intervals.size(), "intervals appear or disappear");
    for (int i = 0; i < workout.intervals.size(); ++i)
        compareInterval(QStringLiteral("interval %1").arg(i), *workout.intervals[i], *read.intervals[i]);
}

// The workout's values but its id, name, creation time and intervals.
void fill(GHWorkout& workout, Values& values)
{
    workout.orgid = quint32(values.number());
    workout.type = GHWorkout::WorkoutType(values.integer());
    workout.subtype = values.integer();
    workout.listOrder = values.integer();
    workout.acttype = values.integer();
    workout.daily = values.integer();
    workout.repeat = values.integer();
    workout.desc = values.text();
    workout.oneshot = values.flag();
    workout.time = values.flag() ? values.time() : QDateTime();
}

QString s_routeDb;

// Workouts are in the flash home's route database, emptied before each step.
void emptyTables()
{
    QSqlQuery clear(GHSqlCRUD::opendb(s_routeDb, QStringLiteral("ghddb")));
    for (const char* statement : {"delete from Workout", "delete from WorkoutInterval"})
        require(clear.exec(QLatin1String(statement)), "the workout tables cannot be emptied");
}

// What a stored workout reads back as: its listing and the columns loadDetail gives.
struct Stored
{
    quint32 wid = 0;
    QString name;
    QDateTime time; // invalid: none
    bool oneshot = false;
    quint32 orgid = 0;
    int type = 0;
    int subtype = 0;
    int daily = 0;
    int repeat = 0;
    QString desc;
    int listOrder = 0;
    int acttype = 0;
    QString createTime;
};

// The time as the database gives it back: its column keeps 1 to 2^32 - 1 seconds, and no other time. Worked out here,
// not by the code under test, which would wrap a time the same way on both sides.
QDateTime storedTime(const QDateTime& time)
{
    if (!time.isValid())
        return QDateTime();
    const qint64 seconds = time.toSecsSinceEpoch();
    return seconds >= 1 && seconds <= qint64(0xFFFFFFFF) ? QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
                                                         : QDateTime();
}

// What create and update store of a workout.
Stored storedFrom(const GHWorkout& workout)
{
    Stored stored;
    stored.wid = workout.wid;
    stored.name = workout.getName(nullptr);
    stored.time = storedTime(workout.time);
    stored.oneshot = workout.oneshot;
    stored.orgid = workout.orgid;
    stored.type = qint32(workout.type);
    stored.subtype = workout.subtype;
    stored.daily = workout.daily == 1 ? 1 : 0;
    stored.repeat = workout.daily == 1 ? workout.repeat : 0;
    stored.desc = workout.getDesc(nullptr);
    stored.listOrder = workout.listOrder;
    stored.acttype = workout.acttype;
    return stored;
}

bool listed(const QVector<GHWorkout*>& workouts, const GHWorkout& found)
{
    for (const GHWorkout* workout : workouts) {
        if (workout->rowId == found.rowId)
            return workout->wid == found.wid && workout->name == found.name && workout->time == found.time;
    }
    return false;
}

// The one workout stored reads back as expected through findById, the lists and loadDetail; its row id is returned.
quint32 readsBack(const QString& step, const Stored& expected)
{
    GHWorkoutProvider provider;
    std::unique_ptr<GHWorkout> found(provider.findById(expected.wid));
    require(bool(found), "a stored workout is not found by its id");
    same(step + " name", expected.name, found->name);
    same(step + " time", expected.time.toString(Qt::ISODate), found->time.toString(Qt::ISODate));
    require(found->oneshot == expected.oneshot, "the one-shot flag reads back as another");

    QVector<GHWorkout*> plain, oneShot, ofType;
    provider.listAll(plain, false);
    provider.listAll(oneShot, true);
    QVector<GHWorkout::WorkoutType> types{GHWorkout::WorkoutType(expected.type)};
    QVector<int> subtypes{expected.subtype};
    provider.findByType(ofType, types, subtypes, GHWorkoutProvider::SORT_BY_NAME);
    const bool inPlain = listed(plain, *found), inOneShot = listed(oneShot, *found), ofItsType = listed(ofType, *found);
    qDeleteAll(plain);
    qDeleteAll(oneShot);
    qDeleteAll(ofType);
    require(inPlain == (expected.type != 5 && !expected.oneshot), "the plain list has the workout, or lacks it");
    require(inOneShot == (expected.type == 5 && expected.oneshot), "the one-shot list has the workout, or lacks it");
    require(ofItsType, "the workout is not listed under its type");

    require(provider.loadDetail(found.get()), "a stored workout's detail cannot be loaded");
    require(found->orgid == expected.orgid, "orgid reads back as another");
    require(qint32(found->type) == expected.type && found->subtype == expected.subtype,
            "type or subtype reads back as another");
    require(found->daily == expected.daily && found->repeat == expected.repeat,
            "daily or its repeat count reads back as another");
    same(step + " desc", expected.desc, found->desc);
    require(found->listOrder == expected.listOrder, "listOrder reads back as another");
    require(found->acttype == expected.acttype, "acttype reads back as another");
    same(step + " createtime", expected.createTime, found->createTime);
    return found->rowId;
}

// The written course imported as a share: its workout reads back as the file has it, or the import is refused with
// its reason and the file stays.
void importShare(const QString& path, const GHWorkout& workout, const GHTrncrs& file)
{
    emptyTables();
    const int before = warnings();
    if (!GHDeviceDB::importShareFile(path, false)) {
        require(warnings() > before, "a share import refused without a logged reason");
        require(QFileInfo::exists(path), "a share that was not stored is gone");
        return;
    }
    require(!workout.intervals.isEmpty(), "a workout without intervals was imported");
    require(!QFileInfo::exists(path), "an imported share stays");
    const GHTrnWorkout& read = *file.workouts.at(0);
    Stored expected;
    expected.wid = workout.wid;
    // A text of the file is stored without a leading U+FEFF, which the database would drop.
    const auto asStored = [](const QString& text) { return text.startsWith(QChar(0xFEFF)) ? text.mid(1) : text; };
    expected.name = asStored(read.name);
    const int year = workout.time.date().year();
    expected.time = year >= 1 && year <= 9999 ? storedTime(workout.time) : QDateTime();
    expected.orgid = workout.orgid;
    expected.type = qint32(workout.type);
    expected.subtype = workout.subtype;
    expected.daily = workout.daily != 0 ? 1 : 0;
    expected.repeat = workout.repeat;
    expected.desc = asStored(read.desc);
    expected.listOrder = workout.listOrder;
    expected.acttype = workout.acttype;
    expected.createTime = asStored(file.metadata->time);
    readsBack(QStringLiteral("imported"), expected);
}

// What create stores reads back; then an update from the input does, or it is refused with its reason and the
// stored workout stays as it was.
void createAndUpdate(GHWorkout& workout, Values& values)
{
    emptyTables();
    GHWorkoutProvider provider;
    int before = warnings();
    if (!provider.create(&workout)) {
        require(warnings() > before, "create refused without a logged reason");
        std::unique_ptr<GHWorkout> found(provider.findById(workout.wid));
        require(!found, "a refused create left its workout");
        return;
    }
    const Stored created = storedFrom(workout);
    workout.rowId = readsBack(QStringLiteral("created"), created);

    workout.name = values.text();
    fill(workout, values);
    before = warnings();
    if (provider.update(&workout)) {
        readsBack(QStringLiteral("updated"), storedFrom(workout));
    } else {
        require(warnings() > before, "update refused without a logged reason");
        readsBack(QStringLiteral("kept"), created);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    start(argc, argv);
    // A device of the older layout: route.dat is there, and the set-up adds the workout tables to it.
    const QString flash = JXFuzz::scratchRoot("workoutroundtrip") + QStringLiteral("/flash");
    s_routeDb = flash + QStringLiteral("/data/route/route.dat");
    require(QDir().mkpath(flash + QStringLiteral("/data/route")), "cannot make the flash home");
    require(GHSqlCRUD::opendb(s_routeDb, QStringLiteral("ghddb")).isOpen(), "cannot make route.dat");
    GHTraceLog::setSystemVersion(QStringLiteral("GH1.3.0.8"));
    GHDeviceDB::setHomeDir(flash, QString(), QString());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString path = JXFuzz::scratchRoot("workoutroundtrip") + QStringLiteral("/written.wrk");
    Values values(data, size);
    GHTraceLog::setModelName(values.text());
    GHWorkout workout(quint32(values.number()), values.text());
    fill(workout, values);
    workout.createTime = values.text();
    for (int i = values.count(4); i > 0; --i)
        workout.intervals << interval(values);

    const int before = warnings();
    if (writes(GHTrnWriter(QStringLiteral("1.3.0.9"), &workout), path)) {
        writeSomeTextsInPieces(path, values);
        GHTrncrs back;
        require(GHTrnReader(&back).readFile(path), "the written workout does not read back");
        compareFile(workout, back, before);
        importShare(path, workout, back);
    }
    createAndUpdate(workout, values);
    // What an input allocates goes before the next one: libFuzzer runs an input again, and then a leak check over
    // the whole heap, whenever an input ends with more allocations than frees. The statements kept for the
    // connection, whose texts hold this input's ids, go with it.
    GHDeviceDB::closeStorageMapDb();
    return 0;
}
