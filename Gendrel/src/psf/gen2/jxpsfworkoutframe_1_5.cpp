/*
 * Manages a flash image's workout frame. The frame holds a header of two table offsets and a
 * workout count, a workout table whose records chain by next offsets, and an interval table of
 * fixed-size records chained per workout. The constructor bounds both tables within the image and
 * walks the chain into m_workouts, which the frame owns and deletes. createWorkout and
 * createWorkoutInterval place each new record behind the furthest existing one, link it into its
 * chain and move the flash header's end and room-left words. erase clears both tables and resets
 * those words.
 */
#include "psf/gen2/jxpsfworkoutframe_1_5.h"

#include <QtEndian>

#include <cstring>
#include <vector>

#include "jxlog.h"
#include "psf/gen2/jxextflashinfo_2m.h"
#include "psf/gen2/jxpsfinterval_1_5.h"
#include "psf/gen2/jxpsfmultilangstring_1_5.h"
#include "psf/gen2/jxpsfworkout_1_5.h"

namespace {

// Byte offsets in the frame header: two u32 table offsets, the u16 workout count and a u32
// last-record offset.
const int kWorkoutTableOffset = 0;
const int kIntervalTableOffset = 4;
const int kCountOffset = 8;
const int kLastRecOffset = 12;

// A name record's payload length is a u16.
const size_t kLargestNameRecord = JXPSFMultiLangString_1_5::HeadSize + 0xFFFF;

// Flash header words are little-endian u32 at a field's byte offset.
quint32 headerWord(const char* header, int field)
{
    return qFromLittleEndian<quint32>(header + field);
}

void setHeaderWord(char* header, int field, quint32 value)
{
    qToLittleEndian<quint32>(value, header + field);
}

// Upper bound of a name record's size for a text, before it is written.
size_t nameRecordBound(const QString& text, bool bitFont)
{
    // A bitmap's size is unknown before rendering, so the largest possible payload is reserved.
    if (bitFont)
        return kLargestNameRecord;
    // Otherwise one payload byte per UTF-16 unit, clamped to the u16 maximum; "Run" gives HeadSize
    // + 3.
    return JXPSFMultiLangString_1_5::HeadSize + qMin<size_t>(size_t(text.size()), 0xFFFF);
}

} // namespace

JXPSFWorkoutFrame_1_5::JXPSFWorkoutFrame_1_5(char* frame, const JXExtFlashInfo_2M* info, const char* imageEnd)
    : m_data(frame)
{
    // On any missing input the tables are not set and no workout is loaded.
    if (!frame || !info || !imageEnd || frame >= imageEnd) {
        JX_WARNING << "workout frame without an image or a layout";
        return;
    }
    m_workoutTable = JXPSFArea::table(JXPSFTable::Workout, frame, HeadSize, getWkrTblOffset(), info, imageEnd);
    m_intervalTable = JXPSFArea::table(JXPSFTable::Interval, frame, HeadSize, getWrkLstOffset(), info, imageEnd);
    // Loaded last, since each workout reads its intervals through m_intervalTable.
    loadWorkouts();
}

JXPSFWorkoutFrame_1_5::~JXPSFWorkoutFrame_1_5()
{
    qDeleteAll(m_workouts);
}

void JXPSFWorkoutFrame_1_5::loadWorkouts()
{
    const unsigned int count = getWrkCount();
    if (count == 0)
        return;
    if (m_workoutTable.isEmpty()) {
        JX_WARNING << "workout count" << count << "without a workout table";
        return;
    }
    // In a sound table no two records overlap, so all workouts together take at most the table, and all interval
    // chains together at most the interval table's records. Spending these budgets ends loops and overlaps.
    unsigned int bytesLeft = m_workoutTable.size();
    // Counted in whole records: a table holding 10 records plus a partial one allows 10 intervals.
    unsigned int intervalsLeft = m_intervalTable.size() / JXPSFInterval_1_5::RecordSize;
    JXPSFVisitedOffsets visited;
    unsigned int offset = 0;
    // The chain starts at the table's first byte.
    for (unsigned int index = 0; index < count; ++index) {
        char* record = m_workoutTable.at(offset, JXPSFWorkout_1_5::RecordSize);
        if (!record) {
            JX_WARNING << "workout" << index << "of" << count << "at" << offset << "lies outside the workout table";
            break;
        }
        auto* workout = new JXPSFWorkout_1_5(record, &m_intervalTable, m_workoutTable.end(), intervalsLeft);
        if (workout->getBytesCount() > bytesLeft) {
            JX_WARNING << "workouts overlap: workout" << index << "would exceed the workout table";
            delete workout;
            break;
        }
        bytesLeft -= workout->getBytesCount();
        // The reduced count is what the next workout's constructor receives as its interval limit.
        intervalsLeft -= unsigned(workout->getIntervals().size());
        m_workouts.append(workout);
        // The last workout's next offset is never followed, so an unset next field there is no
        // fault.
        if (index + 1 == count)
            break;
        // insert fails for an offset already walked, which means the chain came back on itself.
        if (!visited.insert(offset)) {
            JX_WARNING << "workout chain loops at workout" << index + 1 << "of" << count;
            break;
        }
        offset = workout->getNextOffset();
        // An ended chain or a seen offset stops loading before count is reached, keeping the
        // workouts read so far.
        if (offset == JXPSFWorkout_1_5::None || visited.contains(offset)) {
            JX_WARNING << "workout chain ends or loops after" << index + 1 << "of" << count << "workouts";
            break;
        }
    }
}

unsigned short JXPSFWorkoutFrame_1_5::getWrkCount() const
{
    const quint16 count = qFromLittleEndian<quint16>(m_data + kCountOffset);
    // 0xFFFF is what an erased count reads as, so it counts as zero workouts.
    return count == 0xFFFF ? 0 : count;
}

void JXPSFWorkoutFrame_1_5::setWrkCount(unsigned short count)
{
    qToLittleEndian<quint16>(count, m_data + kCountOffset);
}

unsigned int JXPSFWorkoutFrame_1_5::getWkrTblOffset() const
{
    return qFromLittleEndian<quint32>(m_data + kWorkoutTableOffset);
}

unsigned int JXPSFWorkoutFrame_1_5::getWrkLstOffset() const
{
    return qFromLittleEndian<quint32>(m_data + kIntervalTableOffset);
}

void JXPSFWorkoutFrame_1_5::setLastRecOffset(unsigned int offset)
{
    qToLittleEndian<quint32>(offset, m_data + kLastRecOffset);
}

// With workouts at 0 (40 bytes) and 40 (30 bytes), the result is 70; with none it is 0.
unsigned int JXPSFWorkoutFrame_1_5::getFreeRecOffset()
{
    // Behind the last workout, which in a table written in order is also the furthest one; a chain out of order
    // must not make a new record overwrite another.
    unsigned int free = 0;
    for (JXPSFWorkout_1_5* workout : qAsConst(m_workouts))
        free = qMax(free, m_workoutTable.offsetOf(workout->getData()) + workout->getBytesCount());
    return free;
}

JXPSFWorkout_1_5* JXPSFWorkoutFrame_1_5::createWorkout(QStringList names, QStringList nameCodes,
                                                       QStringList descriptions, QStringList descriptionCodes,
                                                       bool bitFont, JXExtFlashInfo_2M* flash)
{
    char* header = flash ? flash->getFlashHeader() : nullptr;
    if (m_workoutTable.isEmpty() || !header) {
        JX_WARNING << "cannot create a workout: no workout table or no flash header";
        return nullptr;
    }

    // Bitmap sizes are known only once rendered, so the record is built aside and copied in once it fits.
    size_t bound = JXPSFWorkout_1_5::RecordSize;
    for (const QString& text : qAsConst(names))
        bound += nameRecordBound(text, bitFont);
    for (const QString& text : qAsConst(descriptions))
        bound += nameRecordBound(text, bitFont);
    // Zero-filled scratch sized by the bound, so the draft cannot outgrow it.
    std::vector<char> draftBytes(bound, 0);
    unsigned int size = 0;
    {
        // No interval table, no end and a limit of 0: the draft only writes its own bytes; the
        // scope ends it before copying.
        JXPSFWorkout_1_5 draft(draftBytes.data(), nullptr, nullptr, 0);
        draft.setBitFont(bitFont);
        for (int index = 0; index < names.size(); ++index)
            draft.createName(names.at(index), nameCodes.value(index));
        for (int index = 0; index < descriptions.size(); ++index)
            draft.createDescription(descriptions.at(index), descriptionCodes.value(index));
        size = draft.getBytesCount();
    }

    const unsigned int offset = getFreeRecOffset();
    const quint32 roomLeft = headerWord(header, JXExtFlashInfo_2M::WorkoutRoomLeft);
    char* record = m_workoutTable.at(offset, size);
    // The record must both fit the header's room-left word and lie inside the table; otherwise
    // nothing is written.
    if (size > roomLeft || !record) {
        JX_WARNING << "no room for a workout of" << size << "bytes at" << offset << "; room left" << roomLeft;
        return nullptr;
    }

    // Taken before the append so the previous tail can be linked to the new record.
    JXPSFWorkout_1_5* last = m_workouts.isEmpty() ? nullptr : m_workouts.last();
    memcpy(record, draftBytes.data(), size);
    auto* workout = new JXPSFWorkout_1_5(record, &m_intervalTable, record + size, 0);
    m_workouts.append(workout);
    if (last)
        last->setNextOffset(offset);
    // The count and header words change only once the record is copied and linked.
    setWrkCount(quint16(getWrkCount() + 1));
    setHeaderWord(header, JXExtFlashInfo_2M::WorkoutTableEnd,
                  headerWord(header, JXExtFlashInfo_2M::WorkoutTableEnd) + size);
    setHeaderWord(header, JXExtFlashInfo_2M::WorkoutRoomLeft, roomLeft - size);
    return workout;
}

JXPSFInterval_1_5* JXPSFWorkoutFrame_1_5::createWorkoutInterval(JXPSFWorkout_1_5* workout, JXExtFlashInfo_2M* flash)
{
    char* header = flash ? flash->getFlashHeader() : nullptr;
    // Only a workout this frame owns can get an interval.
    if (!workout || !m_workouts.contains(workout) || m_intervalTable.isEmpty() || !header) {
        JX_WARNING << "cannot create an interval: unknown workout, no interval table or no flash header";
        return nullptr;
    }
    // The intervals of all workouts fill the table from its start without gaps. Where a damaged table has gaps, the
    // new interval still goes behind the furthest one, never over another.
    unsigned int offset = 0;
    unsigned int furthestEnd = 0;
    for (JXPSFWorkout_1_5* each : qAsConst(m_workouts)) {
        // Workouts with 2 and 3 intervals give 5 records' worth of offset; furthestEnd then covers
        // any gap.
        offset += unsigned(each->getIntervals().size()) * JXPSFInterval_1_5::RecordSize;
        for (JXPSFInterval_1_5* interval : qAsConst(each->getIntervals()))
            furthestEnd =
                qMax(furthestEnd, m_intervalTable.offsetOf(interval->getData()) + JXPSFInterval_1_5::RecordSize);
    }
    offset = qMax(offset, furthestEnd);
    const unsigned int size = JXPSFInterval_1_5::RecordSize;
    const quint32 roomLeft = headerWord(header, JXExtFlashInfo_2M::IntervalRoomLeft);
    char* record = m_intervalTable.at(offset, size);
    if (size > roomLeft || !record) {
        JX_WARNING << "no room for an interval at" << offset << "; room left" << roomLeft;
        return nullptr;
    }

    auto* interval = new JXPSFInterval_1_5(record, true);
    // A workout's first interval is linked from the workout; later ones from its last interval.
    if (workout->getIntervals().isEmpty())
        workout->setItvOffset(offset);
    else
        workout->getIntervals().last()->setNext(offset);
    workout->addInterval(interval);
    // Header end and room move by one record, in step with the table.
    setHeaderWord(header, JXExtFlashInfo_2M::IntervalTableEnd,
                  headerWord(header, JXExtFlashInfo_2M::IntervalTableEnd) + size);
    setHeaderWord(header, JXExtFlashInfo_2M::IntervalRoomLeft, roomLeft - size);
    return interval;
}

// Returns false and changes nothing when the header is missing or either table is empty.
bool JXPSFWorkoutFrame_1_5::erase(JXExtFlashInfo_2M* flash)
{
    char* header = flash ? flash->getFlashHeader() : nullptr;
    if (!header) {
        JX_WARNING << "cannot erase the workouts without a flash header";
        return false;
    }
    // Half an erase would leave intervals without workouts or workouts naming erased intervals.
    if (m_workoutTable.isEmpty() || m_intervalTable.isEmpty()) {
        JX_WARNING << "cannot erase the workouts: the workout or the interval table lies outside its area";
        return false;
    }
    const unsigned int* layout = flash->getFlashDef();
    // The workout objects point into the table, so they go before its bytes are overwritten.
    qDeleteAll(m_workouts);
    m_workouts.clear();

    memset(m_workoutTable.begin(), 0xFF, m_workoutTable.size());
    setHeaderWord(header, JXExtFlashInfo_2M::WorkoutTableEnd, headerWord(header, JXExtFlashInfo_2M::WorkoutTableStart));
    // Room left returns to the full sizes from the flash definition.
    setHeaderWord(header, JXExtFlashInfo_2M::WorkoutRoomLeft, layout[JXExtFlashInfo_2M::WorkoutTableSize]);
    memset(m_intervalTable.begin(), 0xFF, m_intervalTable.size());
    // The count lives in the frame header, which the table fills do not cover, so it is set to 0
    // here.
    setWrkCount(0);
    setHeaderWord(header, JXExtFlashInfo_2M::IntervalTableEnd,
                  headerWord(header, JXExtFlashInfo_2M::IntervalTableStart));
    setHeaderWord(header, JXExtFlashInfo_2M::IntervalRoomLeft, layout[JXExtFlashInfo_2M::IntervalAreaSize]);
    return true;
}

void JXPSFWorkoutFrame_1_5::eraseWorkoutLogOffsset()
{
    // Only each workout's log link is cleared; the tables stay as they are.
    for (JXPSFWorkout_1_5* workout : qAsConst(m_workouts))
        workout->setWrkLogOffset(JXPSFWorkout_1_5::None);
}
