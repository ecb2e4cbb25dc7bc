/*
 * Holds a training workout and its intervals in memory and writes them as XML elements for the
 * training-course writer. A GHWorkout owns its GHWorkoutInterval pointers: it frees them when
 * destroyed and clones them in clone. Each interval carries a target and a duration, and the
 * duration may be bounded by a segment. writeMeta and writeWorkout are the source calls the writer
 * makes after its header, and writeWorkout emits one itv element per non-null interval through
 * writeInterval. The name and description are looked up through getStringByLang, with a language
 * code taken from a locale, or ENG without one.
 */
#include "training/ghworkout.h"

#include <QXmlStreamWriter>

#include "location/ghlocale.h"
#include "ridelog/ghtracelog.h"
#include "xml/ghxmlsupport.h"

namespace {

const QString kEnglish = QStringLiteral("ENG");

// Any non-zero value reads as true: flag(2) gives "true" and flag(0) gives "false".
QString flag(int value)
{
    return value != 0 ? QStringLiteral("true") : QStringLiteral("false");
}

// Without a locale the English code is used. With one, getStringByLang gets the locale's
// three-letter ISO language in upper case.
QString languageOf(const GHLocale* locale)
{
    return locale ? locale->getISO3Language().toUpper() : kEnglish;
}

} // namespace

GHIntervalTarget::GHIntervalTarget() : type(0), low(0), high(0), isHard(0) {}

GHIntervalTarget::GHIntervalTarget(int type, int low, int high, int isHard)
    : type(type), low(low), high(high), isHard(isHard)
{
}

GHIntervalDuration::GHIntervalDuration() : type(0), value(0), segStart(0), segEnd(0), hasSegment(false) {}

GHIntervalDuration::GHIntervalDuration(int type, int value)
    : type(type), value(value), segStart(0), segEnd(0), hasSegment(false)
{
}

// Marks the duration as bounded by a segment; the XML writer and the provider's column lists add
// the segment fields only once this has run. Nothing here clears the flag; only assigning a fresh
// GHIntervalDuration does.
void GHIntervalDuration::setSegment(int start, int end)
{
    segStart = start;
    segEnd = end;
    hasSegment = true;
}

bool GHIntervalDuration::withSegment() const
{
    return hasSegment;
}

// nextIid -1 means no jump to another interval, so no goto element is written. intervalType 2 is
// what the provider stores as "Work".
GHWorkoutInterval::GHWorkoutInterval(unsigned int id, QString name)
    : id(id), name(std::move(name)), needLap(false), nextIid(-1), repeat(0), isManual(0), logreso(0), intervalType(2)
{
}

GHWorkoutInterval* GHWorkoutInterval::clone() const
{
    // A member-wise copy; the caller owns the new interval.
    return new GHWorkoutInterval(*this);
}

QString GHWorkoutInterval::getName() const
{
    return name;
}

// A manual flag of exactly 1 always wins; otherwise any duration type but 0 makes the interval
// stop by itself. Example: isManual 2 with duration type 1 gives true, and isManual 0 with type 0
// gives false.
bool GHWorkoutInterval::isAutoStopped() const
{
    if (isManual == 1)
        return false;
    return duration.type != 0;
}

// orgid starts equal to wid, and runIntervalCount starts at -1.
GHWorkout::GHWorkout(unsigned int wid, QString name)
    : rowId(0), wid(wid), orgid(wid), type(WorkoutType(0)), subtype(0), listOrder(0), acttype(0), daily(0), repeat(0),
      lthr(0), mhr(0), map(0), ftp(0), name(std::move(name)), detailLoaded(false), oneshot(false), runIntervalCount(-1)
{
}

GHWorkout::~GHWorkout()
{
    // The workout owns its intervals, so every pointer held in intervals is freed here.
    qDeleteAll(intervals);
}

// Fields are copied one by one so that each interval is cloned rather than shared with this
// workout. Null entries are dropped, so the copy can hold fewer intervals. runIntervalCount is not
// copied and stays at the constructor's -1.
GHWorkout* GHWorkout::clone() const
{
    GHWorkout* copy = new GHWorkout(wid, name);
    copy->rowId = rowId;
    copy->orgid = orgid;
    copy->type = type;
    copy->subtype = subtype;
    copy->listOrder = listOrder;
    copy->acttype = acttype;
    copy->daily = daily;
    copy->repeat = repeat;
    copy->lthr = lthr;
    copy->mhr = mhr;
    copy->map = map;
    copy->ftp = ftp;
    copy->desc = desc;
    copy->createTime = createTime;
    copy->time = time;
    copy->detailLoaded = detailLoaded;
    copy->oneshot = oneshot;
    copy->intervals.reserve(intervals.size());
    for (const GHWorkoutInterval* interval : intervals) {
        if (interval)
            copy->intervals.append(interval->clone());
    }
    return copy;
}

QString GHWorkout::getName(GHLocale* locale) const
{
    return getStringByLang(name, languageOf(locale));
}

QString GHWorkout::getDesc(GHLocale* locale) const
{
    return getStringByLang(desc, languageOf(locale));
}

QString GHWorkout::getCreateTime() const
{
    return createTime;
}

int GHWorkout::getRunIntervalCount() const
{
    return runIntervalCount;
}

void GHWorkout::writeMeta(QXmlStreamWriter& writer)
{
    writer.writeStartElement(QStringLiteral("metadata"));
    // time carries the stored creation-time text as it is, not the workout's time field.
    GHXmlSupport::writeTextElement(writer, "time", getCreateTime());
    GHXmlSupport::writeTextElement(writer, "sys", GHTraceLog::getModelName());
    writer.writeEndElement();
}

void GHWorkout::writeWorkout(QXmlStreamWriter& writer)
{
    // QXmlStreamWriter accepts attributes only directly after a start element, so every attribute
    // comes before acttype and the child elements.
    writer.writeStartElement(QStringLiteral("wrk"));
    writer.writeAttribute(QStringLiteral("id"), QString::number(wid));
    writer.writeAttribute(QStringLiteral("orgid"), QString::number(orgid));
    // daily goes out as true for any non-zero value, while repeat is written whatever daily holds.
    writer.writeAttribute(QStringLiteral("daily"), flag(daily));
    writer.writeAttribute(QStringLiteral("repeat"), QString::number(repeat));
    writer.writeAttribute(QStringLiteral("type"), QString::number(qint32(type)));
    writer.writeAttribute(QStringLiteral("subtype"), QString::number(subtype));
    writer.writeAttribute(QStringLiteral("listOrder"), QString::number(listOrder));
    writer.writeTextElement(QStringLiteral("acttype"), QString::number(acttype));
    // Multi-language texts go out as they are held; a reader splits them again. Characters that XML cannot hold
    // are left out rather than failing the file.
    if (!name.isEmpty())
        GHXmlSupport::writeTextElement(writer, "name", name);
    if (!desc.isEmpty())
        GHXmlSupport::writeTextElement(writer, "desc", desc);
    if (time.isValid()) {
        const QDateTime utc = time.toUTC();
        // The file's times have years of four digits; any other would not read back as the same time.
        if (utc.date().year() >= 1 && utc.date().year() <= 9999)
            writer.writeTextElement(QStringLiteral("time"), utc.toString(QStringLiteral("yyyy-MM-dd'T'hh:mm:ss'Z'")));
        else
            qWarning("workout %u: its time (year %d) is not written, as the file cannot hold it", wid,
                     utc.date().year());
    }
    // Null entries in intervals are skipped; the rest keep their order.
    for (GHWorkoutInterval* interval : qAsConst(intervals)) {
        if (interval)
            writeInterval(interval, writer);
    }
    writer.writeEndElement();
}

void GHWorkout::writeInterval(GHWorkoutInterval* interval, QXmlStreamWriter& writer)
{
    // The children follow in this order: name when set, target, duration with its optional segidx,
    // goto, then logreso.
    writer.writeStartElement(QStringLiteral("itv"));
    writer.writeAttribute(QStringLiteral("id"), QString::number(interval->id));
    writer.writeAttribute(QStringLiteral("needLap"), flag(interval->needLap));
    const QString intervalName = interval->getName();
    if (!intervalName.isEmpty())
        GHXmlSupport::writeTextElement(writer, "name", intervalName);

    const GHIntervalTarget& target = interval->target;
    // An empty element still takes attributes until the next element is started.
    writer.writeEmptyElement(QStringLiteral("target"));
    writer.writeAttribute(QStringLiteral("type"), QString::number(target.type));
    writer.writeAttribute(QStringLiteral("low"), QString::number(target.low));
    writer.writeAttribute(QStringLiteral("high"), QString::number(target.high));
    writer.writeAttribute(QStringLiteral("ishardcon"), flag(target.isHard));

    const GHIntervalDuration& duration = interval->duration;
    writer.writeStartElement(QStringLiteral("duration"));
    writer.writeAttribute(QStringLiteral("type"), QString::number(duration.type));
    writer.writeAttribute(QStringLiteral("value"), QString::number(duration.value));
    // ismanual comes from the interval's own flag, true for any non-zero value, and not from
    // isAutoStopped.
    writer.writeAttribute(QStringLiteral("ismanual"), flag(interval->isManual));
    if (duration.withSegment()) {
        writer.writeEmptyElement(QStringLiteral("segidx"));
        writer.writeAttribute(QStringLiteral("start"), QString::number(duration.segStart));
        writer.writeAttribute(QStringLiteral("end"), QString::number(duration.segEnd));
    }
    writer.writeEndElement();

    // goto holds the next interval's id as text and the repeat count as an attribute.
    if (interval->nextIid != -1) {
        writer.writeStartElement(QStringLiteral("goto"));
        writer.writeAttribute(QStringLiteral("repeat"), QString::number(interval->repeat));
        writer.writeCharacters(QString::number(interval->nextIid));
        writer.writeEndElement();
    }
    // A resolution of 0 or below is left out.
    if (interval->logreso > 0)
        writer.writeTextElement(QStringLiteral("logreso"), QString::number(interval->logreso));
    writer.writeEndElement();
}
