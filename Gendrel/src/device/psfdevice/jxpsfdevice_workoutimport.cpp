// Workouts of shared training courses into the second-generation store of JXPSFDevice.

#include "device/psfdevice/jxpsfdevice.h"

#include "jxlog.h"
#include "psf/gen1/jxpsffield.h"
#include "psf/gen2/jxextflashinfo_2m.h"
#include "psf/gen2/jxpsf_1_5.h"
#include "psf/gen2/jxpsfinterval_1_5.h"
#include "psf/gen2/jxpsfworkout_1_5.h"
#include "psf/jxpsfintervaltype.h"
#include "training/ghtrncrs.h"
#include "training/ghtrnduration.h"
#include "training/ghtrninterval.h"
#include "training/ghtrnreader.h"
#include "training/ghtrntarget.h"
#include "training/ghtrnworkout.h"

namespace {

// Written as the activate time of a workout whose time text is empty, in place of a converted
// time.
const unsigned int kNoTime = 0xFFFFFFFF;
// Written into every interval record as its log resolution type.
const unsigned char kLogResolutionType = 7;
// Code for a text without language markers, and the code used when filtering leaves no text.
const QString kUnknownLanguage = QStringLiteral("UNK");

// A decimal integer; any other text is 0.
int asInteger(const QString& text)
{
    // "12" gives 12; "12a", an empty text or a number beyond int all give 0.
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

unsigned char lowByte(const QString& text)
{
    // Keeps the low 8 bits: "300" gives 300 & 0xFF = 44, "-1" gives 0xFF, non-numbers give 0.
    return static_cast<unsigned char>(asInteger(text) & 0xFF);
}

bool isTrue(const QString& text)
{
    // Only "true" in any case; "1", "yes" and an empty text are false.
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// The texts of a language map that pass the filter, with their codes, in code order.
void filtered(const QMap<QString, QString>& map, bool filter, const QStringList& deviceCodes, QStringList& texts,
              QStringList& codes)
{
    // QMap runs in key order, so texts and codes come out sorted by code and stay parallel index
    // by index.
    for (auto entry = map.constBegin(); entry != map.constEnd(); ++entry) {
        // Without filter every entry is kept; with filter and no device codes, none is.
        if (filter && !deviceCodes.contains(entry.key()))
            continue;
        texts.append(entry.value());
        codes.append(entry.key());
    }
}

} // namespace

void JXPSFDevice::toMultiLanMap(QString text, QMap<QString, QString>& map)
{
    // A plain text of two or more characters goes in whole under the unknown code; this path does
    // not clear map, so entries already in it stay.
    if (text.size() >= 2 && text.at(0) != QLatin1Char('\\')) {
        map.insert(kUnknownLanguage, text);
        return;
    }
    // An empty or one-character text leaves the map empty; callers then fall back to the raw text.
    map.clear();
    if (text.size() < 2)
        return;
    // Example: "\ENG:Run\GER:Lauf" splits into "", "ENG:Run", "GER:Lauf", giving ENG to "Run" and
    // GER to "Lauf"; the fourth character of each part is skipped as a separator.
    const QStringList parts = text.split(QLatin1Char('\\'));
    for (const QString& part : parts) {
        // A three-letter code, a separator and at least one character of text; "ENG:" alone is
        // dropped.
        if (part.size() >= 5)
            map.insert(part.left(3), part.mid(4));
    }
}

bool JXPSFDevice::existWorkout(quint32 id)
{
    // Reads all workouts from the store on every call; a missing store or a failed read gives
    // false, so the caller treats the id as new.
    QVector<JXPSFWorkout_1_5*> workouts;
    if (!m_psf || !m_psf->getWorkouts(workouts))
        return false;
    for (JXPSFWorkout_1_5* workout : qAsConst(workouts)) {
        if (workout->getID() == id)
            return true;
    }
    return false;
}

QStringList JXPSFDevice::deviceLanguageCodes()
{
    QStringList codes;
    // A device whose languages cannot be read leaves the list empty; the filter then keeps nothing.
    // Unreadable languages leave the list empty, which the code below handles.
    static_cast<void>(getLanguageOnDevice(codes));
    return codes;
}

// The two entry points differ only in the language filter: this one filters, newSetShareDataTrn
// keeps every language.
bool JXPSFDevice::setShareDataTrn(QString path)
{
    return importCourse(path, true);
}

bool JXPSFDevice::newSetShareDataTrn(QString path)
{
    return importCourse(path, false);
}

bool JXPSFDevice::importCourse(const QString& path, bool languageFilter)
{
    GHTrncrs course;
    // The reader keeps only whole workouts: those read before an error are still imported, but the file is not.
    const bool read = GHTrnReader(&course).readFile(path);
    if (!read)
        JX_WARNING << path << "does not read to its end; importing the workouts read before that, the rest is lost";
    const bool imported = importWorkouts(&course, languageFilter);
    // The workouts read are imported even when the read failed, but the result is then false.
    return read && imported;
}

bool JXPSFDevice::addWorkout(GHTrncrs* course)
{
    // Filters languages; newAddWorkout keeps them all.
    return importWorkouts(course, true);
}

bool JXPSFDevice::newAddWorkout(GHTrncrs* course)
{
    return importWorkouts(course, false);
}

bool JXPSFDevice::importWorkouts(GHTrncrs* course, bool languageFilter)
{
    if (!course)
        return false;
    if (!m_psf) {
        JX_WARNING << "no data store to take the workouts";
        return false;
    }
    // Any workout skipped for a fault, or any interval lost, makes the result false, but the loop
    // goes on with the next workout.
    bool result = true;
    for (GHTrnWorkout* workout : qAsConst(course->workouts)) {
        if (!workout)
            continue;
        // The store keeps 32 bits: an id it cannot hold would be taken for another workout's.
        bool idRead = false;
        // Base-10 unsigned: "42" reads; "-1", "4294967296" and "abc" do not.
        const quint32 id = workout->id.toUInt(&idRead, 10);
        if (!idRead) {
            JX_WARNING << "workout" << workout->id << "has no id of 32 bits; not imported";
            result = false;
            continue;
        }
        // A workout whose id is already stored is skipped without making the result false, so
        // importing the same package twice is no error.
        if (existWorkout(id))
            continue;

        // The switch and the device's languages are asked anew for each workout.
        const bool filter = languageFilter && isSupportImportPSFLanguageFilter();
        const QStringList deviceCodes = filter ? deviceLanguageCodes() : QStringList();

        QMap<QString, QString> nameMap;
        QMap<QString, QString> shortMap;
        toMultiLanMap(workout->name, nameMap);
        toMultiLanMap(workout->nameShort, shortMap);
        // Example: a name "R" gives an empty map (too short) and goes in whole under the unknown
        // code.
        if (nameMap.isEmpty())
            nameMap.insert(kUnknownLanguage, workout->name);
        if (shortMap.isEmpty())
            shortMap.insert(kUnknownLanguage, workout->nameShort);
        QStringList names;
        QStringList nameCodes;
        // One entry per name code, the short name preferred. Example: names {ENG: "Long run", GER:
        // "Langer Lauf"} and short {ENG: "LR"} give ["LR", "Langer Lauf"] with [ENG, GER]; a short
        // name whose code has no long name is dropped.
        for (auto entry = nameMap.constBegin(); entry != nameMap.constEnd(); ++entry) {
            if (filter && !deviceCodes.contains(entry.key()))
                continue;
            const QString shortText = shortMap.value(entry.key());
            names.append(shortText.isEmpty() ? entry.value() : shortText);
            nameCodes.append(entry.key());
        }
        if (names.isEmpty()) {
            // The raw text goes in, language markers and all; with both texts empty, the lists
            // stay empty.
            const QString text = workout->nameShort.isEmpty() ? workout->name : workout->nameShort;
            if (!text.isEmpty()) {
                names.append(text);
                nameCodes.append(kUnknownLanguage);
            }
        }

        QStringList descriptions;
        QStringList descriptionCodes;
        // An empty description gives empty lists.
        if (!workout->desc.isEmpty()) {
            QMap<QString, QString> descMap;
            toMultiLanMap(workout->desc, descMap);
            filtered(descMap, filter, deviceCodes, descriptions, descriptionCodes);
            if (descriptions.isEmpty()) {
                // As with the names, the raw description goes in under the unknown code.
                descriptions.append(workout->desc);
                descriptionCodes.append(kUnknownLanguage);
            }
        }

        // A workout goes in with all its intervals or not at all: its intervals' room is checked before the record
        // is made, and the record's own room by the store, which writes nothing when it does not fit.
        const quint64 intervalBytes = quint64(workout->intervals.size()) * JXPSFInterval_1_5::RecordSize;
        const quint32 intervalRoom =
            tableRoom(JXExtFlashInfo_2M::IntervalAreaStart, JXExtFlashInfo_2M::IntervalAreaSize,
                      JXExtFlashInfo_2M::IntervalAreaEnd, JXExtFlashInfo_2M::IntervalRoomLeft,
                      JXExtFlashInfo_2M::IntervalTableEnd);
        const quint32 workoutRoom = tableRoom(JXExtFlashInfo_2M::WorkoutTableStartWord,
                                              JXExtFlashInfo_2M::WorkoutTableSize, JXExtFlashInfo_2M::WorkoutAreaEnd,
                                              JXExtFlashInfo_2M::WorkoutRoomLeft, JXExtFlashInfo_2M::WorkoutTableEnd);
        // The product is 64-bit, so a large interval count cannot wrap below the room.
        if (intervalBytes > intervalRoom || workoutRoom < JXPSFWorkout_1_5::RecordSize) {
            JX_WARNING << "workout" << workout->id << "with" << workout->intervals.size()
                       << "intervals does not fit: room left" << workoutRoom << "bytes for workouts and" << intervalRoom
                       << "for intervals; not imported";
            result = false;
            continue;
        }
        JXPSFWorkout_1_5* record =
            m_psf->createWorkout(names, nameCodes, descriptions, descriptionCodes, isSupportBitfont());
        if (!record) {
            JX_WARNING << "the store made no record for workout" << workout->id << "; not imported";
            result = false;
            continue;
        }

        // An empty time text is written as kNoTime instead of being converted.
        record->setActivateTime(workout->time.isEmpty() ? kNoTime : JXPSFField::timeToPSF(workout->time));
        record->setID(id);
        // Any nonzero integer is true; the text "true" reads as 0 and is false.
        record->setDaily(asInteger(workout->daily) != 0);
        record->setActType(lowByte(workout->acttype));
        record->setRepeatCount(lowByte(workout->repeat));
        record->setWrkType(lowByte(workout->type));
        record->setSubType(lowByte(workout->subtype));
        record->setUploaded(false);

        // Intervals are added in course order, so a goTo can only find an interval added before it
        // or the one itself.
        for (GHTrnInterval* interval : qAsConst(workout->intervals)) {
            const int before = record->getIntervals().size();
            // False also for an interval without target or duration, which keeps its record: the count is the check.
            static_cast<void>(addWorkoutInterval(interval, record));
            // An interval without target or duration still has its record; only a missing record is a loss.
            if (record->getIntervals().size() == before) {
                JX_WARNING << "workout" << workout->id << "lost an interval: the store made no record for it";
                result = false;
            }
        }
    }
    return result;
}

bool JXPSFDevice::addWorkoutInterval(GHTrnInterval* interval, JXPSFWorkout_1_5* workout)
{
    // The interval record is made before the target and duration are checked; without them, it
    // keeps whatever the store gave it and the call returns false.
    if (!m_psf || !interval || !workout)
        return false;
    JXPSFInterval_1_5* record = m_psf->createWorkoutInterval(workout);
    if (!record) {
        JX_WARNING << "the store made no record for interval" << interval->id;
        return false;
    }
    if (!interval->target || !interval->duration)
        return false;
    const GHTrnTarget* target = interval->target;
    const GHTrnDuration* duration = interval->duration;

    record->setID(interval->id);
    record->setItvType(JXPSFIntervalType(JXPSFIntervalType::fromName(interval->name)).getValue());
    record->setDurValueFlag(false);
    record->setTarget(lowByte(target->type));
    record->setDuration(lowByte(duration->type));
    // The value is first stored cut to 16 bits, then compared with the full value to see whether
    // it fitted.
    const int value = asInteger(duration->value);
    record->setDurValue(static_cast<short>(value));
    // Example: type 1 with 40000 does not come back as 40000, so 40000/100 = 400 is stored with
    // the flag set; type 2 with 7200 fits and keeps the flag clear, while 100000 becomes 1666.
    // Type 14 always sets the flag.
    switch (record->getDuration()) {
    case 1:
    case 7:
    case 2:
        // Values beyond 16 bits are kept in coarser units: hundredths become whole units, seconds minutes.
        if (record->getDurValue() != value) {
            record->setDurValue(static_cast<short>(value / (record->getDuration() == 2 ? 60 : 100)));
            record->setDurValueFlag(true);
        }
        break;
    case 14: record->setDurValueFlag(true); break;
    default: break;
    }

    // The index of the first interval already on the record, this one included, whose id equals
    // goTo; -1 when goTo is empty or matches none.
    int repeat = -1;
    if (!interval->goTo.isEmpty()) {
        const QVector<JXPSFInterval_1_5*>& intervals = workout->getIntervals();
        for (int index = 0; index < intervals.size(); ++index) {
            if (intervals.at(index)->getID() == interval->goTo) {
                repeat = index;
                break;
            }
        }
    }
    record->setRepeat(repeat);
    record->setRptCount(lowByte(interval->goToRepeat));

    // A negative bound becomes 0xFF in both bytes; otherwise the low byte goes to Low/HighTarget
    // and the next byte to the Hundred fields. Example: high 300 gives 44 and 1; a non-number
    // gives 0 and 0.
    const int low = asInteger(target->low);
    const int high = asInteger(target->high);
    record->setLowTarget(low < 0 ? 0xFF : static_cast<unsigned char>(low & 0xFF));
    record->setHighTarget(high < 0 ? 0xFF : static_cast<unsigned char>(high & 0xFF));
    // Segment indexes start at 0 and the target value flag is always set.
    record->setStartSegIdx(0);
    record->setEnsSegIdx(0);
    record->setTarValueFlag(true);
    record->setHardCon(isTrue(target->ishardcon));
    record->setNeedLap(isTrue(interval->needLap));
    record->setManual(isTrue(duration->ismanual));
    record->setLogResoType(kLogResolutionType);
    record->setHundredHTarget(high < 0 ? 0xFF : static_cast<unsigned char>((high >> 8) & 0xFF));
    record->setHundredLTarget(low < 0 ? 0xFF : static_cast<unsigned char>((low >> 8) & 0xFF));
    record->setLogReso(lowByte(interval->logreso));
    return true;
}
