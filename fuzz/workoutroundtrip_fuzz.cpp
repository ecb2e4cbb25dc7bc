// libFuzzer target for the round trip of an exported workout: a stored workout built from the input (numbers at
// their limits, any Unicode in its texts, any time Qt holds), written as a training-course file, read back and
// compared field by field. Each value reads back as written, or the writer refused the workout with a logged reason.
// A time reads back as the same second; an interval's segment range, jump and log resolution are written only when
// it has them, and a jump's repeat count reads as 0 without a jump.

#include "training/ghtrncrs.h"
#include "training/ghtrnduration.h"
#include "training/ghtrninterval.h"
#include "training/ghtrnmetadata.h"
#include "training/ghtrnreader.h"
#include "training/ghtrntarget.h"
#include "training/ghtrnworkout.h"
#include "training/ghtrnwriter.h"
#include "training/ghworkout.h"
#include "util/ghtracelog.h"

#include <cstdint>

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

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString path = JXFuzz::scratchRoot("workoutroundtrip") + QStringLiteral("/written.wrk");
    Values values(data, size);
    GHTraceLog::setModelName(values.text());
    GHWorkout workout(quint32(values.number()), values.text());
    workout.orgid = quint32(values.number());
    workout.type = GHWorkout::WorkoutType(values.integer());
    workout.subtype = values.integer();
    workout.listOrder = values.integer();
    workout.acttype = values.integer();
    workout.daily = values.integer();
    workout.repeat = values.integer();
    workout.desc = values.text();
    workout.createTime = values.text();
    if (values.flag())
        workout.time = values.time();
    for (int i = values.count(4); i > 0; --i)
        workout.intervals << interval(values);

    const int before = warnings();
    if (!writes(GHTrnWriter(QStringLiteral("1.3.0.9"), &workout), path))
        return 0;
    GHTrncrs back;
    require(GHTrnReader(&back).readFile(path), "the written workout does not read back");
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
    return 0;
}
