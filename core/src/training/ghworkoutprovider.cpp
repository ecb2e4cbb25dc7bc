/*
 * Reads and writes workouts and their intervals in the SQL database through GHSqlCRUD and the two
 * table models, and exports one workout as a training-course file. The listing calls build light
 * GHWorkout objects from a few columns. loadDetail fills in the rest, including the intervals, and
 * _createWorkout runs it before an export. Intervals are tied to their workout by its row id,
 * which the interval table holds in its wid column, so create, remove, update and loadDetail all
 * key on rowId. Writes run inside a GHSqlSavepoint and return false without committing at the
 * first failed step. A GHWorkout handed back to the caller belongs to the caller.
 */
#include "training/ghworkoutprovider.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <limits>
#include <utility>

#include "sql/ghsqlcrud.h"
#include "sql/ghsqlsavepoint.h"
#include "sql/ghworkoutintervalmodel.h"
#include "sql/ghworkoutmodel.h"
#include "training/ghtrnwriter.h"

namespace {

// The type that the plain listing keeps apart.
const int kOneShotListType = 5;
// The version written into the export's root element.
const QString kExportVersion = QStringLiteral("1.3.0.9");
// Far more than any device holds; a table beyond it is not read into memory.
const int kMaxIntervals = 10000;
// Each step is one stored workout; beyond this many the clock is not where the ids come from.
const int kMaxIdSteps = 100000;

// The columns that every listing reads. readListing finds them by name, so extra columns in a
// result do no harm.
const QStringList kListingColumns{"id", "wid", "datetime", "name", "oneshot"};

// Maps an interval type to the text stored in the interval's name column. Example: 2 gives "Work",
// 6 gives "Sprint", and 7 or -1 gives "Unknown".
QString intervalTypeName(int intervalType)
{
    static const char* const names[] = {"Other", "Warmup", "Work", "Steady", "Cool-down", "Recovery", "Sprint"};
    if (intervalType < 0 || intervalType >= int(sizeof(names) / sizeof(names[0])))
        return QStringLiteral("Unknown");
    return QLatin1String(names[intervalType]);
}

// Device databases hold the flag as the text that Qt 4 bound for a bool; the listing filters compare with it.
QString oneShotText(bool oneshot)
{
    return oneshot ? QStringLiteral("true") : QStringLiteral("false");
}

// A number is set when not 0; a text unless it is empty, "0" or "false" in any case; NULL is not.
bool readBool(const QVariant& value)
{
    return !value.isNull() && value.toBool();
}

// "As text, then as a number": a stored number out of range, a fraction or a word reads as 0. SQLite's integers
// come as 64-bit numbers and are taken without the detour through text.
int readInt(const QVariant& value)
{
    // Example: 5000000000 lies beyond int and gives 0, and a stored text "2.5" also gives 0, while
    // 42 gives 42.
    if (value.userType() == QMetaType::LongLong) {
        const qlonglong number = value.toLongLong();
        return number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max() ? int(number) : 0;
    }
    return value.toString().toInt();
}

// The same rule, unsigned: a negative stored integer, one above 4294967295, or a text that is not
// a whole non-negative number gives 0.
quint32 readUnsigned(const QVariant& value)
{
    if (value.userType() == QMetaType::LongLong) {
        const qlonglong number = value.toLongLong();
        return number >= 0 && number <= std::numeric_limits<quint32>::max() ? quint32(number) : 0;
    }
    return value.toString().toUInt();
}

// Older code stored the text "true", ours 0 or 1, others "True".
int readManual(const QVariant& value)
{
    // Example: " True " gives 1, and "1" and "2.5" give 1. "0", "0.0", "false" and "yes" give 0;
    // the last two because they do not parse as numbers.
    const QString text = value.toString().trimmed();
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return 1;
    bool isNumber = false;
    const double number = text.toDouble(&isNumber);
    return isNumber && number != 0 ? 1 : 0;
}

// Column positions of a result, looked up once by name (without regard to case).
struct ListingColumns
{
    // A column missing from the result gets index -1, and QSqlQuery::value returns an invalid
    // QVariant for it, which the readers turn into 0 or empty text.
    explicit ListingColumns(const QSqlRecord& record)
        : id(record.indexOf(QStringLiteral("id"))), wid(record.indexOf(QStringLiteral("wid"))),
          datetime(record.indexOf(QStringLiteral("datetime"))), name(record.indexOf(QStringLiteral("name"))),
          oneshot(record.indexOf(QStringLiteral("oneshot")))
    {
    }
    int id;
    int wid;
    int datetime;
    int name;
    int oneshot;
};

// Fills only what the listing columns hold, and detailLoaded stays false; the caller owns the
// returned workout. A datetime of 0, or one that cannot be read, leaves the time invalid.
GHWorkout* readListing(const QSqlQuery& query, const ListingColumns& columns)
{
    GHWorkout* workout = new GHWorkout(readUnsigned(query.value(columns.wid)), query.value(columns.name).toString());
    workout->rowId = query.value(columns.id).toUInt();
    workout->oneshot = readBool(query.value(columns.oneshot));
    const quint32 seconds = readUnsigned(query.value(columns.datetime));
    if (seconds != 0)
        workout->time = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    return workout;
}

void readListings(QSqlQuery& query, QVector<GHWorkout*>& workouts)
{
    // Column positions are taken once from the result before stepping through its rows.
    const ListingColumns columns(query.record());
    while (query.next())
        workouts.append(readListing(query, columns));
}

// What the row would give back as something else is not written: the lists and the export would show another value
// while the write reported success. A time outside the unsigned seconds the column keeps reads back as none.
[[nodiscard]] bool storable(const GHWorkout* workout)
{
    // A valid time must fit storedSeconds; an invalid time passes and is stored as no time.
    quint32 seconds = 0;
    if (workout->time.isValid() && !GHWorkoutProvider::storedSeconds(workout->time, seconds)) {
        qWarning("workout storage: the time %s of workout %u lies outside what the database keeps (1970 to 2106); "
                 "not stored",
                 qUtf8Printable(workout->time.toUTC().toString(Qt::ISODate)), workout->wid);
        return false;
    }
    // The name and description are checked in the form workoutValues stores them, from getName and
    // getDesc without a locale.
    const std::pair<const char*, QString> texts[] = {{"name", workout->getName(nullptr)},
                                                     {"description", workout->getDesc(nullptr)}};
    for (const auto& text : texts) {
        if (!GHSqlCRUD::keptByDatabase(text.second)) {
            qWarning("workout storage: the %s of workout %u begins with U+FEFF or holds an unpaired surrogate, U+FFFE "
                     "or U+FFFF, which the database does not keep; not stored",
                     text.first, workout->wid);
            return false;
        }
    }
    return true;
}

// The Workout values shared by create and update, in the order of workoutColumns.
QVector<QVariant> workoutValues(const GHWorkout* workout)
{
    // Only a daily value of exactly 1 counts: daily 2 is stored as 0. The repeat count is stored
    // as 0 whenever the workout is not daily.
    const bool daily = workout->daily == 1;
    QVector<QVariant> values{workout->wid,
                             workout->orgid,
                             daily ? 1 : 0,
                             daily ? workout->repeat : 0,
                             qint32(workout->type),
                             workout->subtype,
                             workout->acttype,
                             workout->getName(nullptr),
                             oneShotText(workout->oneshot),
                             workout->getDesc(nullptr),
                             workout->listOrder};
    // After storable has passed, a valid time always converts here, so a value is appended exactly
    // when workoutColumns adds datetime.
    quint32 seconds = 0;
    if (GHWorkoutProvider::storedSeconds(workout->time, seconds))
        values.append(seconds);
    return values;
}

QStringList workoutColumns(const GHWorkout* workout)
{
    QStringList columns{"wid",     "orgid", "daily",   "repeatcnt", "wtype",    "subtype",
                        "acttype", "name",  "oneshot", "desc",      "listOrder"};
    if (workout->time.isValid())
        columns.append(QStringLiteral("datetime"));
    return columns;
}

// The interval columns after "wid" and "iid" (those of create only), up to "durismanual" and after it.
void appendIntervalColumns(QStringList& columns, const GHWorkoutInterval* interval)
{
    // The segment columns appear only when the duration has a segment, which keeps this list in
    // step with appendIntervalValues.
    columns << "needLap"
            << "name"
            << "targettype"
            << "targetlow"
            << "targethigh"
            << "targetishard"
            << "durtype"
            << "durvalue";
    if (interval->duration.withSegment())
        columns << "dursegstart"
                << "dursegend";
    columns << "durismanual"
            << "nextiid"
            << "repeatcnt"
            << "logreso";
}

// Fills values in the order of appendIntervalColumns. The name column receives intervalTypeName of
// the interval type. manual is passed in because create and update derive it differently.
void appendIntervalValues(QVector<QVariant>& values, const GHWorkoutInterval* interval, int manual)
{
    const GHIntervalTarget& target = interval->target;
    const GHIntervalDuration& duration = interval->duration;
    values << (interval->needLap ? 1 : 0) << intervalTypeName(interval->intervalType) << target.type << target.low
           << target.high << target.isHard << duration.type << duration.value;
    if (duration.withSegment())
        values << duration.segStart << duration.segEnd;
    values << manual << interval->nextIid << interval->repeat << interval->logreso;
}

// The columns of the workout wid, forward only; the caller steps onto its row.
QSqlQuery selectWorkout(unsigned int wid, QStringList columns)
{
    // columns is taken by value, so the address handed to the model stays valid until the select
    // has run.
    GHWorkoutModel model;
    model.setColumns(&columns);
    QVector<QVariant> values{wid};
    model.setValues(&values);
    model.setFilter(QStringLiteral("wid=?"));
    return GHSqlCRUD::select(&model, true);
}

} // namespace

void GHWorkoutProvider::listAll(QVector<GHWorkout*>& workouts, bool oneShotList)
{
    GHWorkoutModel model;
    QStringList columns = kListingColumns;
    model.setColumns(&columns);
    // The one-shot listing shows type 5 rows whose oneshot is not 'false', sorted by name. The
    // plain listing shows every other type with oneshot 'false', newest first. A NULL oneshot
    // qualifies for both, so such a row shows in whichever list its type selects.
    if (oneShotList) {
        model.setFilter(QStringLiteral("wtype=%1 and (oneshot!='false' or oneshot is null)").arg(kOneShotListType));
        model.setOrderby(QStringLiteral("order by name asc"));
    } else {
        model.setFilter(QStringLiteral("wtype!=%1 and (oneshot='false' or oneshot is null)").arg(kOneShotListType));
        model.setOrderby(QStringLiteral("order by datetime desc"));
    }
    QSqlQuery query = GHSqlCRUD::select(&model, true);
    readListings(query, workouts);
}

GHWorkout* GHWorkoutProvider::findById(unsigned int wid)
{
    // Gives only the listing fields, and loadDetail must run for the rest; the result is null when
    // no row has this wid.
    QSqlQuery query = selectWorkout(wid, kListingColumns);
    if (!query.next())
        return nullptr;
    return readListing(query, ListingColumns(query.record()));
}

void GHWorkoutProvider::findByType(QVector<GHWorkout*>& workouts, QVector<GHWorkout::WorkoutType>& types,
                                   QVector<int>& subtypes, SortType sort)
{
    GHWorkoutModel model;
    QStringList columns = kListingColumns;
    columns << "wtype"
            << "subtype";
    model.setColumns(&columns);
    QStringList terms;
    // subtypes pairs with types by index, and a missing entry or -1 matches every subtype.
    // Example: types {3, 4} with subtypes {1} give "(wtype=3 and subtype=1) or (wtype=4)".
    for (int i = 0; i < types.size(); ++i) {
        if (i < subtypes.size() && subtypes[i] != -1)
            terms << QStringLiteral("(wtype=%1 and subtype=%2)").arg(qint32(types[i])).arg(subtypes[i]);
        else
            terms << QStringLiteral("(wtype=%1)").arg(qint32(types[i]));
    }
    model.setFilter(terms.join(QLatin1String(" or ")));
    // A sort value outside these three cases sets no order.
    switch (sort) {
    case SORT_BY_NAME: model.setOrderby(QStringLiteral("order by name asc")); break;
    case SORT_BY_LIST_ORDER: model.setOrderby(QStringLiteral("order by listorder asc")); break;
    case SORT_BY_TIME: model.setOrderby(QStringLiteral("order by datetime desc")); break;
    }
    QSqlQuery query = GHSqlCRUD::select(&model, true);
    const QSqlRecord record = query.record();
    const ListingColumns listing(record);
    const int wtype = record.indexOf(QStringLiteral("wtype"));
    const int subtype = record.indexOf(QStringLiteral("subtype"));
    while (query.next()) {
        GHWorkout* workout = readListing(query, listing);
        // wtype and subtype are read on top of the listing fields, since this query asked for
        // them.
        workout->type = GHWorkout::WorkoutType(query.value(wtype).toInt());
        workout->subtype = query.value(subtype).toInt();
        workouts.append(workout);
    }
}

unsigned int GHWorkoutProvider::getNextNewId()
{
    // The local wall-clock time is taken as if it were UTC, so the id counts local seconds rather
    // than true epoch seconds. Example: 10:00:00 local time gives the seconds of 10:00:00 UTC in
    // any zone.
    const QDateTime local = QDateTime::currentDateTime();
    unsigned int id = unsigned(QDateTime(local.date(), local.time(), Qt::UTC).toSecsSinceEpoch());
    // Two ids asked for within one second, or in the hour that the clock repeats when summer time ends, would be
    // the same.
    for (int step = 0; getPrimaryKey(id) != NO_PRIMARY_KEY; ++step, ++id) {
        // After kMaxIdSteps taken ids the search stops, and the id it has reached is returned as
        // it is.
        if (step == kMaxIdSteps) {
            qWarning("workout storage: %d workout ids from the clock on are taken", kMaxIdSteps);
            break;
        }
    }
    return id;
}

// Converts a time to the unsigned seconds the datetime column keeps. An invalid time, one at or
// before the epoch, or one beyond 4294967295 seconds fails and leaves seconds untouched.
bool GHWorkoutProvider::storedSeconds(const QDateTime& time, quint32& seconds)
{
    if (!time.isValid())
        return false;
    const qint64 value = time.toSecsSinceEpoch();
    if (value <= 0 || value > qint64(std::numeric_limits<quint32>::max()))
        return false;
    seconds = quint32(value);
    return true;
}

bool GHWorkoutProvider::create(GHWorkout* workout)
{
    // Nothing is stored when the time or a text would not read back the same.
    if (!storable(workout))
        return false;
    // A name that is empty or only white space is replaced before the insert, so the caller's
    // workout changes too.
    if (workout->getName(nullptr).trimmed().isEmpty())
        workout->name = QStringLiteral("NoName");

    GHWorkoutModel model;
    // Every return before the commit leaves the savepoint uncommitted.
    GHSqlSavepoint transaction(model, "ghworkout", "workout storage");
    if (!transaction.isOpen())
        return false;

    QStringList columns = workoutColumns(workout);
    QVector<QVariant> values = workoutValues(workout);
    model.setColumns(&columns);
    model.setValues(&values);
    if (!GHSqlCRUD::insert(&model)) {
        qWarning("workout storage: cannot insert workout %u", workout->wid);
        return false;
    }
    // The new row id keys the intervals: it goes into their wid column instead of the workout's
    // wid.
    const quint32 rowId = model.m_lastInsertId.toUInt();

    GHWorkoutIntervalModel intervalModel;
    // The interval model is handed columns and values once, and each pass below refills these same
    // containers before its insert.
    intervalModel.setColumns(&columns);
    intervalModel.setValues(&values);
    for (const GHWorkoutInterval* interval : qAsConst(workout->intervals)) {
        if (!interval)
            continue;
        columns = QStringList{"wid", "iid"};
        appendIntervalColumns(columns, interval);
        values = QVector<QVariant>{rowId, interval->id};
        // The stored manual flag is 1 whenever the interval does not stop by itself. Example:
        // isManual 0 with duration type 0 stores 1.
        appendIntervalValues(values, interval, interval->isAutoStopped() ? 0 : 1);
        if (!GHSqlCRUD::insert(&intervalModel)) {
            qWarning("workout storage: cannot insert interval %u of workout %u", interval->id, workout->wid);
            return false;
        }
    }
    return transaction.commit();
}

unsigned int GHWorkoutProvider::getPrimaryKey(unsigned int wid)
{
    // Returns the row id of the workout with this wid, or NO_PRIMARY_KEY when there is none;
    // getNextNewId relies on this to skip ids that are taken.
    QSqlQuery query = selectWorkout(wid, {"id"});
    if (!query.next())
        return NO_PRIMARY_KEY;
    return readUnsigned(query.value(0));
}

bool GHWorkoutProvider::remove(unsigned int rowId)
{
    // Row ids are reused: intervals left behind by a half-done removal would belong to the next workout stored.
    GHWorkoutModel model;
    GHSqlSavepoint transaction(model, "ghworkoutremove", "workout storage");
    if (!transaction.isOpen())
        return false;
    const QString filter = QStringLiteral("%1=%2");
    // The row id is written into the filter text, here and for the intervals, whose wid column
    // holds it.
    model.setFilter(filter.arg(QLatin1String("id")).arg(rowId));
    if (!GHSqlCRUD::remove(&model)) {
        qWarning("workout storage: cannot delete workout row %u", rowId);
        return false;
    }
    GHWorkoutIntervalModel intervalModel;
    intervalModel.setFilter(filter.arg(QLatin1String("wid")).arg(rowId));
    if (!GHSqlCRUD::remove(&intervalModel)) {
        qWarning("workout storage: cannot delete the intervals of workout row %u", rowId);
        return false;
    }
    return transaction.commit();
}

bool GHWorkoutProvider::remove(GHWorkout* workout)
{
    // Removes by the workout's row id, not by its wid.
    return remove(workout->rowId);
}

bool GHWorkoutProvider::loadDetail(GHWorkout* workout)
{
    // A second call returns at once, so the intervals are not appended again.
    if (workout->detailLoaded)
        return true;

    GHWorkoutModel model;
    QStringList columns{"orgid",      "wtype",   "daily", "repeatcnt", "subtype",
                        "createtime", "oneshot", "desc",  "listOrder", "acttype"};
    model.setColumns(&columns);
    // The key is bound, not written into the text: the statement is prepared once for every workout.
    QVector<QVariant> key{workout->rowId};
    model.setValues(&key);
    model.setFilter(QStringLiteral("id=?"));
    QSqlQuery query = GHSqlCRUD::select(&model, true);
    if (!query.next())
        return false;
    const QSqlRecord record = query.record();
    const auto value = [&query, &record](const char* column) {
        return query.value(record.indexOf(QLatin1String(column)));
    };
    // orgid and the numeric fields go through the range-checked readers, while listOrder and
    // acttype take QVariant's own conversion.
    const quint32 orgid = readUnsigned(value("orgid"));
    const int type = readInt(value("wtype"));
    const int daily = readInt(value("daily"));
    const int repeat = readInt(value("repeatcnt"));
    const int subtype = readInt(value("subtype"));
    const QString createTime = value("createtime").toString();
    const bool oneshot = readBool(value("oneshot"));
    const QString desc = value("desc").toString();
    const int listOrder = value("listOrder").toInt();
    const int acttype = value("acttype").toInt();
    // finish releases this result before the interval table is queried.
    query.finish();

    // Read whole before anything changes, so that a failure leaves the workout as it was.
    QVector<GHWorkoutInterval*> intervals;
    GHWorkoutIntervalModel intervalModel;
    // Every interval column is fetched and found by name. For a column the table lacks, the index
    // is -1 and isNull reports true, so its field keeps the default.
    QStringList allColumns{"*"};
    intervalModel.setColumns(&allColumns);
    intervalModel.setValues(&key);
    intervalModel.setFilter(QStringLiteral("wid=?"));
    QSqlQuery rows = GHSqlCRUD::select(&intervalModel, true);
    const QSqlRecord rowRecord = rows.record();
    const auto column = [&rowRecord](const char* name) { return rowRecord.indexOf(QLatin1String(name)); };
    const int iid = column("iid"), name = column("name"), needLap = column("needLap");
    const int targetType = column("targettype"), targetLow = column("targetlow"), targetHigh = column("targethigh"),
              targetIsHard = column("targetishard");
    const int durType = column("durtype"), durValue = column("durvalue"), durSegStart = column("dursegstart"),
              durSegEnd = column("dursegend"), durIsManual = column("durismanual");
    const int nextIid = column("nextiid"), repeatCount = column("repeatcnt"), logreso = column("logreso");
    while (rows.next()) {
        // Past kMaxIntervals rows, every interval read so far is freed and the workout keeps its
        // earlier state.
        if (intervals.size() == kMaxIntervals) {
            qWarning("workout storage: workout %u has more than %d intervals", workout->wid, kMaxIntervals);
            qDeleteAll(intervals);
            return false;
        }
        auto* interval = new GHWorkoutInterval(readUnsigned(rows.value(iid)), rows.value(name).toString());
        interval->needLap = readInt(rows.value(needLap)) != 0;
        // A NULL target type keeps the default target of zeros; the other target columns are read
        // only when it is present.
        if (!rows.isNull(targetType)) {
            interval->target = GHIntervalTarget(readInt(rows.value(targetType)), readInt(rows.value(targetLow)),
                                                readInt(rows.value(targetHigh)), readInt(rows.value(targetIsHard)));
        }
        // A NULL duration type keeps the default duration. A segment is set only when dursegstart
        // holds a value, and dursegend is then read whatever it holds.
        if (!rows.isNull(durType)) {
            interval->duration = GHIntervalDuration(readInt(rows.value(durType)), readInt(rows.value(durValue)));
            if (!rows.isNull(durSegStart))
                interval->duration.setSegment(readInt(rows.value(durSegStart)), readInt(rows.value(durSegEnd)));
        }
        if (!rows.isNull(durIsManual))
            interval->isManual = readManual(rows.value(durIsManual));
        // Without nextiid the interval keeps -1, meaning no jump, and a repeat count of 0.
        if (!rows.isNull(nextIid)) {
            interval->nextIid = readInt(rows.value(nextIid));
            interval->repeat = readInt(rows.value(repeatCount));
        }
        if (!rows.isNull(logreso)) {
            // A resolution that is not a whole number leaves logreso at 0.
            bool isNumber = false;
            const int resolution = rows.value(logreso).toString().toInt(&isNumber);
            if (isNumber)
                interval->logreso = resolution;
        }
        intervals.append(interval);
    }

    workout->orgid = orgid;
    workout->type = GHWorkout::WorkoutType(type);
    workout->daily = daily;
    workout->repeat = repeat;
    workout->subtype = subtype;
    workout->createTime = createTime;
    workout->oneshot = oneshot;
    workout->desc = desc;
    workout->listOrder = listOrder;
    workout->acttype = acttype;
    // The intervals are appended after any the workout already holds.
    workout->intervals += intervals;
    workout->detailLoaded = true;
    return true;
}

bool GHWorkoutProvider::update(GHWorkout* workout)
{
    if (!storable(workout))
        return false;
    GHWorkoutModel model;
    GHSqlSavepoint transaction(model, "ghworkout", "workout storage");
    if (!transaction.isOpen())
        return false;

    QStringList columns = workoutColumns(workout);
    QVector<QVariant> values = workoutValues(workout);
    if (!workout->time.isValid()) {
        // A workout without a time has none stored, not the one it had before.
        columns.append(QStringLiteral("datetime"));
        values.append(QVariant(QVariant::LongLong));
    }
    // The filter's keys are bound after the columns' values, so that each statement is prepared once.
    values.append(workout->rowId);
    model.setColumns(&columns);
    model.setValues(&values);
    model.setFilter(QStringLiteral("id=?"));
    if (!GHSqlCRUD::update(&model)) {
        qWarning("workout storage: cannot update workout %u", workout->wid);
        return false;
    }

    GHWorkoutIntervalModel intervalModel;
    // As in create, the interval model uses the refilled columns and values on each pass, and the
    // filter's two keys follow the column values.
    intervalModel.setColumns(&columns);
    intervalModel.setValues(&values);
    for (const GHWorkoutInterval* interval : qAsConst(workout->intervals)) {
        if (!interval)
            continue;
        columns.clear();
        appendIntervalColumns(columns, interval);
        values.clear();
        // update stores the interval's own manual flag, while create derives it from
        // isAutoStopped.
        appendIntervalValues(values, interval, interval->isManual);
        values << interval->id << workout->rowId;
        intervalModel.setFilter(QStringLiteral("iid=? and wid=?"));
        if (!GHSqlCRUD::update(&intervalModel)) {
            qWarning("workout storage: cannot update interval %u of workout %u", interval->id, workout->wid);
            return false;
        }
    }
    return transaction.commit();
}

bool GHWorkoutProvider::exportWorkout(unsigned int wid, QString& path, bool durable)
{
    // Loads the listing fields and the full detail; the result is null when the wid is unknown or
    // loading fails.
    GHWorkout* workout = _createWorkout(wid);
    if (!workout) {
        qWarning("workout storage: no workout %u to export", wid);
        return false;
    }
    // The workout is the writer's source, supplying the metadata and the workout element.
    GHTrnWriter writer(kExportVersion, workout);
    const bool written = writer.writeFile(path, durable);
    // A one-shot workout is gone once it is on the device; not before, or a failed copy would lose it.
    if (written && workout->oneshot && !remove(workout->rowId))
        qWarning("workout storage: the one-shot workout %u stays after its export", wid);
    // The loaded workout is freed here. The result reports only whether the file was written, not
    // whether the removal succeeded.
    delete workout;
    return written;
}

GHWorkout* GHWorkoutProvider::_createWorkout(unsigned int wid)
{
    QSqlQuery query = selectWorkout(wid, {"id", "wid", "wtype", "datetime", "name", "oneshot", "desc"});
    if (!query.next())
        return nullptr;
    const QSqlRecord record = query.record();
    GHWorkout* workout = readListing(query, ListingColumns(record));
    // desc is read on top of the listing fields. finish then frees the result before loadDetail
    // runs its own queries.
    workout->desc = query.value(record.indexOf(QStringLiteral("desc"))).toString();
    query.finish();
    if (!loadDetail(workout)) {
        delete workout;
        return nullptr;
    }
    return workout;
}
