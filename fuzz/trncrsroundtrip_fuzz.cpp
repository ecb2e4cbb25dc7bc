// libFuzzer target for the round trip of a training-course file: a course built from the input, written (some of
// its texts then put in pieces), read back and compared field by field. Each value reads back as written, or the writer refused the course with a logged
// reason. What the format ties to another value is expected with it: a short name belongs to its name, the sys
// version to sys, a route's id to the route, a jump's repeat count to the jump (read as 0 without one); a lap flag
// is true or false; a segment range is written whole when either end is set, a location only with both. The text of
// an element that holds a short name is unset when it is white space alone, which the reader takes for indentation.

#include "training/ghtrncrs.h"
#include "training/ghtrnduration.h"
#include "training/ghtrninterval.h"
#include "training/ghtrnmetadata.h"
#include "training/ghtrnreader.h"
#include "training/ghtrntarget.h"
#include "training/ghtrnworkout.h"
#include "training/ghtrnwriter.h"

#include <cstdint>

#include "fuzzsupport.h"
#include "roundtripsupport.h"

using namespace JXRoundTrip;

namespace {

bool isSet(const QString& text)
{
    return !written(text).isEmpty();
}

// The text when what it belongs to is written, else nothing.
QString with(const QString& owner, const QString& text)
{
    return isSet(owner) ? written(text) : QString();
}

// The text of a name or author, beside which a short name may stand.
QString beside(const QString& text)
{
    return isBlank(written(text)) ? QString() : written(text);
}

void compareMetadata(const GHTrnMetadata& wrote, const GHTrnMetadata& read)
{
    same("metadata name", beside(wrote.name), read.name);
    same("metadata short name", with(wrote.name, wrote.nameShort), read.nameShort);
    same("metadata desc", written(wrote.desc), read.desc);
    same("metadata author", beside(wrote.author), read.author);
    same("metadata author's short name", with(wrote.author, wrote.authorShort), read.authorShort);
    same("metadata time", written(wrote.time), read.time);
    same("metadata sys", written(wrote.sys), read.sys);
    same("metadata sys major", with(wrote.sys, wrote.sysMajor), read.sysMajor);
    same("metadata sys minor", with(wrote.sys, wrote.sysMinor), read.sysMinor);
    same("metadata sys build major", with(wrote.sys, wrote.sysBuildMajor), read.sysBuildMajor);
    same("metadata sys build minor", with(wrote.sys, wrote.sysBuildMinor), read.sysBuildMinor);
}

void compareInterval(const QString& where, const GHTrnInterval& wrote, const GHTrnInterval& read)
{
    const QString lap = written(wrote.needLap);
    const bool needLap = !lap.isEmpty() && lap.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
    same(where + " id", written(wrote.id), read.id);
    same(where + " needLap", needLap ? QStringLiteral("true") : QStringLiteral("false"), read.needLap);
    same(where + " name", written(wrote.name), read.name);
    same(where + " goto", written(wrote.goTo), read.goTo);
    same(where + " goto repeat", isSet(wrote.goTo) ? written(wrote.goToRepeat) : QStringLiteral("0"), read.goToRepeat);
    same(where + " logreso", written(wrote.logreso), read.logreso);
    require(!wrote.target == !read.target, "a target appears or disappears");
    if (wrote.target) {
        same(where + " target type", written(wrote.target->type), read.target->type);
        same(where + " target low", written(wrote.target->low), read.target->low);
        same(where + " target high", written(wrote.target->high), read.target->high);
        same(where + " target ishardcon", written(wrote.target->ishardcon), read.target->ishardcon);
    }
    require(!wrote.duration == !read.duration, "a duration appears or disappears");
    if (wrote.duration) {
        const GHTrnDuration& d = *wrote.duration;
        same(where + " duration type", written(d.type), read.duration->type);
        same(where + " duration value", written(d.value), read.duration->value);
        same(where + " duration ismanual", written(d.ismanual), read.duration->ismanual);
        same(where + " segidx start", written(d.segidxStart), read.duration->segidxStart);
        same(where + " segidx end", written(d.segidxEnd), read.duration->segidxEnd);
        const bool location = isSet(d.locationLat) && isSet(d.locationLon);
        same(where + " location lat", location ? written(d.locationLat) : QString(), read.duration->locationLat);
        same(where + " location lon", location ? written(d.locationLon) : QString(), read.duration->locationLon);
    }
}

void compareWorkout(const QString& where, const GHTrnWorkout& wrote, const GHTrnWorkout& read)
{
    same(where + " id", written(wrote.id), read.id);
    same(where + " orgid", written(wrote.orgid), read.orgid);
    same(where + " daily", written(wrote.daily), read.daily);
    same(where + " repeat", written(wrote.repeat), read.repeat);
    same(where + " type", written(wrote.type), read.type);
    same(where + " subtype", written(wrote.subtype), read.subtype);
    same(where + " listOrder", written(wrote.listOrder), read.listOrder);
    same(where + " acttype", written(wrote.acttype), read.acttype);
    same(where + " name", beside(wrote.name), read.name);
    same(where + " short name", with(wrote.name, wrote.nameShort), read.nameShort);
    same(where + " desc", written(wrote.desc), read.desc);
    same(where + " time", written(wrote.time), read.time);
    same(where + " route", written(wrote.route), read.route);
    same(where + " route id", with(wrote.route, wrote.routeId), read.routeId);
    require(wrote.intervals.size() == read.intervals.size(), "intervals appear or disappear");
    for (int i = 0; i < wrote.intervals.size(); ++i)
        compareInterval(where + QStringLiteral(" interval %1").arg(i), *wrote.intervals[i], *read.intervals[i]);
}

void build(GHTrncrs& course, Values& values)
{
    if (values.flag()) {
        auto* m = new GHTrnMetadata;
        for (QString* field : {&m->name, &m->nameShort, &m->desc, &m->author, &m->authorShort, &m->time, &m->sys,
                               &m->sysMajor, &m->sysMinor, &m->sysBuildMajor, &m->sysBuildMinor})
            *field = values.text();
        course.metadata = m;
    }
    for (int w = values.count(3); w > 0; --w) {
        auto* workout = new GHTrnWorkout;
        for (QString* field : {&workout->id, &workout->orgid, &workout->daily, &workout->repeat, &workout->type,
                               &workout->subtype, &workout->listOrder, &workout->acttype, &workout->name,
                               &workout->nameShort, &workout->desc, &workout->time, &workout->route,
                               &workout->routeId})
            *field = values.text();
        for (int i = values.count(3); i > 0; --i) {
            auto* interval = new GHTrnInterval;
            for (QString* field : {&interval->id, &interval->needLap, &interval->name, &interval->goTo,
                                   &interval->goToRepeat, &interval->logreso})
                *field = values.text();
            if (values.flag()) {
                interval->target = new GHTrnTarget;
                for (QString* field : {&interval->target->type, &interval->target->low, &interval->target->high,
                                       &interval->target->ishardcon})
                    *field = values.text();
            }
            if (values.flag()) {
                interval->duration = new GHTrnDuration;
                GHTrnDuration& d = *interval->duration;
                for (QString* field : {&d.type, &d.value, &d.ismanual, &d.segidxStart, &d.segidxEnd, &d.locationLat,
                                       &d.locationLon})
                    *field = values.text();
            }
            workout->addInterval(interval);
        }
        course.workouts.append(workout);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString path = JXFuzz::scratchRoot("trncrsroundtrip") + QStringLiteral("/written.xml");
    Values values(data, size);
    GHTrncrs course;
    build(course, values);

    if (!writes(GHTrnWriter(QStringLiteral("1.0"), &course), path))
        return 0;
    writeSomeTextsInPieces(path, values);
    GHTrncrs back;
    require(GHTrnReader(&back).readFile(path), "the written course does not read back");
    // A course without metadata is written with an empty one.
    const GHTrnMetadata none;
    compareMetadata(course.metadata ? *course.metadata : none, back.metadata ? *back.metadata : none);
    require(course.workouts.size() == back.workouts.size(), "workouts appear or disappear");
    for (int w = 0; w < course.workouts.size(); ++w)
        compareWorkout(QStringLiteral("workout %1").arg(w), *course.workouts[w], *back.workouts[w]);
    return 0;
}
