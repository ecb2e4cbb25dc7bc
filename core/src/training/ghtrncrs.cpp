/*
 * Collects a training course as a reader delivers it, and writes it back as XML. Each start method
 * allocates a fresh metadata, workout, interval, target or duration object, deleting any left
 * unfinished. The matching on method fills that object from a map keyed by element name or by
 * element_attribute. onInterval hands the interval to the workout still open, and onWorkout moves
 * that workout into workouts, so the calls must nest: startWorkout, then for each interval
 * startInterval, its target and duration calls and onInterval, and finally onWorkout. The write
 * methods turn the kept strings back into metadata, wrk and itv elements.
 */
#include "training/ghtrncrs.h"

#include "training/ghtrnduration.h"
#include "training/ghtrninterval.h"
#include "training/ghtrnmetadata.h"
#include "training/ghtrntarget.h"
#include "training/ghtrnworkout.h"
#include "xml/ghxmlsupport.h"

#include <QXmlStreamWriter>

namespace {

// Emptiness is judged on the text as written, so a text of stray control characters alone counts as empty, as it
// will when read back.
void writeAttribute(QXmlStreamWriter& writer, const char* name, const QString& value)
{
    // The attribute is written even when its cleaned text is empty, so each attribute passed here
    // always appears on its element.
    writer.writeAttribute(QLatin1String(name), GHXmlSupport::xmlText(value));
}

// An element with attributes and a text, written only when the text is not empty.
bool startWithText(QXmlStreamWriter& writer, const char* name, const QString& text, QString& written)
{
    // The cleaned text goes back to the caller, which must write its attributes before this text,
    // because attributes have to come before any content.
    written = GHXmlSupport::xmlText(text);
    if (written.isEmpty())
        return false;
    // The element is left open; the caller writes the text and must end the element.
    writer.writeStartElement(QLatin1String(name));
    return true;
}

// A name or author: its text, then its short form inside it.
void writeWithShortName(QXmlStreamWriter& writer, const char* name, const QString& text, const QString& shortText)
{
    QString written;
    if (!startWithText(writer, name, text, written))
        return;
    // For a name "Morning Run" with short form "Run" this gives <name>Morning
    // Run<shtname>Run</shtname></name>, the layout readMetadata and readWorkout take apart again.
    GHXmlSupport::writeCharacters(writer, written);
    GHXmlSupport::writeTextIfSet(writer, "shtname", shortText);
    writer.writeEndElement();
}

} // namespace

// All three stay null until their start calls, and each on method does nothing while its object is
// null.
GHTrncrs::GHTrncrs()
    : metadata(nullptr)
    , currentWorkout(nullptr)
    , currentInterval(nullptr)
{
}

// currentWorkout and currentInterval are still set here only when input stopped before their on
// calls; finished workouts are held in workouts instead.
GHTrncrs::~GHTrncrs()
{
    delete metadata;
    qDeleteAll(workouts);
    delete currentWorkout;
    delete currentInterval;
}

void GHTrncrs::startMetadata()
{
    // A second metadata element replaces the first.
    delete metadata;
    metadata = new GHTrnMetadata;
}

void GHTrncrs::onMetadata(QMap<QString, QString>& values)
{
    if (!metadata)
        return;
    // Missing keys give empty strings, because QMap::value returns a default-built QString.
    metadata->name = values.value(QStringLiteral("name"));
    metadata->nameShort = values.value(QStringLiteral("name_shtname"));
    metadata->desc = values.value(QStringLiteral("desc"));
    metadata->author = values.value(QStringLiteral("author"));
    metadata->authorShort = values.value(QStringLiteral("author_shtname"));
    metadata->time = values.value(QStringLiteral("time"));
    metadata->sys = values.value(QStringLiteral("sys"));
    // The sys_ keys come from the reader's attribute keys, element name plus "_" plus attribute
    // name.
    metadata->sysMajor = values.value(QStringLiteral("sys_major"));
    metadata->sysMinor = values.value(QStringLiteral("sys_minor"));
    metadata->sysBuildMajor = values.value(QStringLiteral("sys_buildmajor"));
    metadata->sysBuildMinor = values.value(QStringLiteral("sys_buildminor"));
}

void GHTrncrs::startWorkout()
{
    // One left over was cut short by bad input.
    delete currentWorkout;
    // Intervals read from here until onWorkout are attached to this object.
    currentWorkout = new GHTrnWorkout;
}

void GHTrncrs::onWorkout(QMap<QString, QString>& values)
{
    if (!currentWorkout)
        return;
    GHTrnWorkout* workout = currentWorkout;
    // The wrk_ keys are the wrk element's attributes; route_id is the id attribute of its route
    // child.
    workout->id = values.value(QStringLiteral("wrk_id"));
    workout->orgid = values.value(QStringLiteral("wrk_orgid"));
    workout->daily = values.value(QStringLiteral("wrk_daily"));
    workout->repeat = values.value(QStringLiteral("wrk_repeat"));
    workout->type = values.value(QStringLiteral("wrk_type"));
    workout->subtype = values.value(QStringLiteral("wrk_subtype"));
    workout->listOrder = values.value(QStringLiteral("wrk_listOrder"));
    workout->acttype = values.value(QStringLiteral("acttype"));
    workout->desc = values.value(QStringLiteral("desc"));
    workout->name = values.value(QStringLiteral("name"));
    workout->nameShort = values.value(QStringLiteral("name_shtname"));
    workout->time = values.value(QStringLiteral("time"));
    workout->route = values.value(QStringLiteral("route"));
    workout->routeId = values.value(QStringLiteral("route_id"));
    // Ownership moves to workouts. Clearing the pointer keeps the destructor from deleting the
    // workout twice and makes a stray onWorkout without startWorkout a no-op.
    workouts.append(workout);
    currentWorkout = nullptr;
}

void GHTrncrs::startInterval()
{
    // A leftover interval was never handed to a workout, so it is freed here.
    delete currentInterval;
    currentInterval = new GHTrnInterval;
}

void GHTrncrs::startTarget()
{
    // Target and duration calls outside an interval are ignored.
    if (!currentInterval)
        return;
    delete currentInterval->target;
    currentInterval->target = new GHTrnTarget;
}

void GHTrncrs::onTarget(QMap<QString, QString>& values)
{
    if (!currentInterval || !currentInterval->target)
        return;
    GHTrnTarget* target = currentInterval->target;
    target->type = values.value(QStringLiteral("target_type"));
    target->low = values.value(QStringLiteral("target_low"));
    target->high = values.value(QStringLiteral("target_high"));
    // An absent ishardcon becomes "false", so the attribute is always written with a value.
    target->ishardcon = values.value(QStringLiteral("target_ishardcon"), QStringLiteral("false"));
}

void GHTrncrs::startDuration()
{
    if (!currentInterval)
        return;
    delete currentInterval->duration;
    currentInterval->duration = new GHTrnDuration;
}

void GHTrncrs::onDuration(QMap<QString, QString>& values)
{
    if (!currentInterval || !currentInterval->duration)
        return;
    GHTrnDuration* duration = currentInterval->duration;
    duration->type = values.value(QStringLiteral("duration_type"));
    duration->value = values.value(QStringLiteral("duration_value"));
    duration->ismanual = values.value(QStringLiteral("duration_ismanual"), QStringLiteral("false"));
    duration->segidxStart = values.value(QStringLiteral("segidx_start"));
    duration->segidxEnd = values.value(QStringLiteral("segidx_end"));
    duration->locationLat = values.value(QStringLiteral("location_lat"));
    duration->locationLon = values.value(QStringLiteral("location_lon"));
}

void GHTrncrs::onInterval(QMap<QString, QString>& values)
{
    if (!currentInterval)
        return;
    GHTrnInterval* interval = currentInterval;
    // The pointer is cleared before the workout check, so no interval stays open on either path.
    // An interval outside any workout is dropped.
    currentInterval = nullptr;
    if (!currentWorkout) {
        delete interval;
        return;
    }
    interval->id = values.value(QStringLiteral("itv_id"));
    // Defaults apply only when the attribute is missing: needLap becomes "false" and goto repeat
    // becomes "0".
    interval->needLap = values.value(QStringLiteral("itv_needLap"), QStringLiteral("false"));
    interval->name = values.value(QStringLiteral("name"));
    interval->goTo = values.value(QStringLiteral("goto"));
    interval->goToRepeat = values.value(QStringLiteral("goto_repeat"), QStringLiteral("0"));
    interval->logreso = values.value(QStringLiteral("logreso"));
    currentWorkout->addInterval(interval);
}

void GHTrncrs::writeMeta(QXmlStreamWriter& writer)
{
    if (!metadata)
        return;
    writer.writeStartElement(QStringLiteral("metadata"));
    writeWithShortName(writer, "name", metadata->name, metadata->nameShort);
    GHXmlSupport::writeTextIfSet(writer, "desc", metadata->desc);
    writeWithShortName(writer, "author", metadata->author, metadata->authorShort);
    GHXmlSupport::writeTextIfSet(writer, "time", metadata->time);
    QString sys;
    // A sys without text loses its major, minor and build attributes too, since they are written
    // only inside the started element.
    if (startWithText(writer, "sys", metadata->sys, sys)) {
        writeAttribute(writer, "major", metadata->sysMajor);
        writeAttribute(writer, "minor", metadata->sysMinor);
        writeAttribute(writer, "buildmajor", metadata->sysBuildMajor);
        writeAttribute(writer, "buildminor", metadata->sysBuildMinor);
        GHXmlSupport::writeCharacters(writer, sys);
        writer.writeEndElement();
    }
    writer.writeEndElement();
}

void GHTrncrs::writeWorkout(QXmlStreamWriter& writer)
{
    // Every workout always gets all seven attributes, empty ones included, while its route id
    // appears only when the route has text.
    for (GHTrnWorkout* workout : qAsConst(workouts)) {
        writer.writeStartElement(QStringLiteral("wrk"));
        writeAttribute(writer, "id", workout->id);
        writeAttribute(writer, "orgid", workout->orgid);
        writeAttribute(writer, "daily", workout->daily);
        writeAttribute(writer, "repeat", workout->repeat);
        writeAttribute(writer, "type", workout->type);
        writeAttribute(writer, "subtype", workout->subtype);
        writeAttribute(writer, "listOrder", workout->listOrder);
        GHXmlSupport::writeTextIfSet(writer, "acttype", workout->acttype);
        writeWithShortName(writer, "name", workout->name, workout->nameShort);
        GHXmlSupport::writeTextIfSet(writer, "desc", workout->desc);
        GHXmlSupport::writeTextIfSet(writer, "time", workout->time);
        QString route;
        if (startWithText(writer, "route", workout->route, route)) {
            writeAttribute(writer, "id", workout->routeId);
            GHXmlSupport::writeCharacters(writer, route);
            writer.writeEndElement();
        }
        writeIntervals(writer, workout);
        writer.writeEndElement();
    }
}

void GHTrncrs::writeIntervals(QXmlStreamWriter& writer, GHTrnWorkout* workout)
{
    for (GHTrnInterval* interval : qAsConst(workout->intervals)) {
        writer.writeStartElement(QStringLiteral("itv"));
        writeAttribute(writer, "id", interval->id);
        // Device code leaves the text empty for no lap, a read course holds "false": both stay without a lap.
        const QString lap = GHXmlSupport::xmlText(interval->needLap);
        // The lap flag is normalised. For example "TRUE" or "1" gives needLap="true", while "",
        // "false" or "False" give needLap="false".
        const bool needLap = !lap.isEmpty() && lap.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
        writer.writeAttribute(QStringLiteral("needLap"), needLap ? QStringLiteral("true") : QStringLiteral("false"));
        GHXmlSupport::writeTextElement(writer, "name", interval->name);
        if (const GHTrnTarget* target = interval->target) {
            // QXmlStreamWriter accepts attributes after writeEmptyElement until the next item is
            // written, so the four attributes land on <target/>.
            writer.writeEmptyElement(QStringLiteral("target"));
            writeAttribute(writer, "type", target->type);
            writeAttribute(writer, "low", target->low);
            writeAttribute(writer, "high", target->high);
            writeAttribute(writer, "ishardcon", target->ishardcon);
        }
        if (const GHTrnDuration* duration = interval->duration) {
            writer.writeStartElement(QStringLiteral("duration"));
            writeAttribute(writer, "type", duration->type);
            writeAttribute(writer, "value", duration->value);
            writeAttribute(writer, "ismanual", duration->ismanual);
            const QString segidxStart = GHXmlSupport::xmlText(duration->segidxStart);
            const QString segidxEnd = GHXmlSupport::xmlText(duration->segidxEnd);
            // segidx needs one end only, writing the other as empty: start "3" with no end gives
            // <segidx start="3" end=""/>. location needs both, so a lat without a lon writes
            // nothing.
            if (!segidxStart.isEmpty() || !segidxEnd.isEmpty()) {
                writer.writeEmptyElement(QStringLiteral("segidx"));
                writer.writeAttribute(QStringLiteral("start"), segidxStart);
                writer.writeAttribute(QStringLiteral("end"), segidxEnd);
            }
            const QString lat = GHXmlSupport::xmlText(duration->locationLat);
            const QString lon = GHXmlSupport::xmlText(duration->locationLon);
            if (!lat.isEmpty() && !lon.isEmpty()) {
                writer.writeEmptyElement(QStringLiteral("location"));
                writer.writeAttribute(QStringLiteral("lat"), lat);
                writer.writeAttribute(QStringLiteral("lon"), lon);
            }
            // Closes duration after its optional segidx and location children.
            writer.writeEndElement();
        }
        QString goTo;
        // goto and its repeat attribute appear only when the goto text is not empty.
        if (startWithText(writer, "goto", interval->goTo, goTo)) {
            writeAttribute(writer, "repeat", interval->goToRepeat);
            GHXmlSupport::writeCharacters(writer, goTo);
            writer.writeEndElement();
        }
        GHXmlSupport::writeTextIfSet(writer, "logreso", interval->logreso);
        writer.writeEndElement();
    }
}
