/*
 * JXPSF owns the parsed frames of a first-generation device image: the distribution header, POI,
 * route, track, sensor log, workout and workout log frames. Each is held through a QPointer, so a
 * frame deleted elsewhere reads as null. Setters take over a frame and delete the one it replaces,
 * and the destructor deletes whatever is still held. commit rebuilds the image as a 48-byte head
 * of 0xFF followed by the commits of the distribution header, POI, route, track and sensor log
 * frames, in that order. The *ThatFit methods count how many leading records fit the sizes in the
 * flash header definition, holdsOnlyWhatFits reports any excess, and the removeOver and delete
 * methods drop records and refresh the frames' counts.
 */
#include "psf/gen1/jxpsf.h"

#include <QSet>

#include <algorithm>
#include <climits>

#include "jxlog.h"
#include "psf/gen1/jxpsfdistheader.h"
#include "psf/gen1/jxpsfpoiframe.h"
#include "psf/gen1/jxpsfrouteframe.h"
#include "psf/gen1/jxpsfsensorlogframe.h"
#include "psf/gen1/jxpsftrackframe.h"
#include "psf/gen1/jxpsfview.h"
#include "psf/gen1/jxpsfworkoutframe.h"

namespace {

using Def = flash_header_def;

// Bytes in front of the distribution header in the image. commit fills them with 0xFF.
const int kImageHeadSize = 48;
// Largest number of POIs the device keeps. poisThatFit never reports more.
const int kPOILimit = 10;

// Takes ownership of frame. The held frame is deleted unless it is frame itself, so setting the
// same pointer twice keeps it alive.
template <typename T> void replace(QPointer<T>& held, T* frame)
{
    if (held.data() != frame)
        delete held.data();
    held = frame;
}

// Empties the given slots (indices before the call), then closes the gaps; returns the new length.
template <typename T> int deleteAt(QVector<QPointer<T>>* list, const QVector<int>& indices)
{
    // All indices refer to the original order, because nothing is removed until every delete is
    // done. Deleting {0, 2} from [a, b, c] leaves [b].
    const int count = list->size();
    for (int index : indices) {
        // Out-of-range indices are ignored. A duplicate index deletes nothing the second time,
        // because the QPointer already reads null.
        if (index >= 0 && index < count)
            delete (*list)[index].data();
    }
    // Removes every null pointer, including any that was already null before the call.
    list->erase(std::remove_if(list->begin(), list->end(), [](const QPointer<T>& item) { return item.isNull(); }),
                list->end());
    return list->size();
}

// Deletes the records from keep on; returns whether any went.
template <typename T> bool cutTo(QVector<QPointer<T>>* list, int keep)
{
    // A keep at or above the length leaves the list untouched.
    if (list->size() <= keep)
        return false;
    for (int i = list->size() - 1; i >= keep; --i)
        delete (*list)[i].data();
    // Shrinks the list after deleting, so the kept prefix keeps its order.
    list->resize(keep);
    return true;
}

} // namespace

// The distribution header is built from the HeaderSize bytes that follow the 48-byte head.
JXPSF::JXPSF(QByteArray* image, void* flashHeader, QObject* parent)
    : JXPSFField(image, parent), m_flashHeader(flashHeader)
{
    QByteArray header = JXPSFView(image).bytes(kImageHeadSize, JXPSFDistHeader::HeaderSize);
    // It has no parent, so the destructor deletes it explicitly.
    m_distHeader = new JXPSFDistHeader(&header, nullptr);
}

JXPSF::~JXPSF()
{
    // Pointers to frames deleted elsewhere read null, and deleting null does nothing.
    delete m_distHeader.data();
    delete m_poiFrame.data();
    delete m_trackFrame.data();
    delete m_routeFrame.data();
    delete m_sensorLogFrame.data();
    delete m_workoutFrame.data();
    delete m_workoutLogFrame.data();
}

QByteArray JXPSF::commit()
{
    QByteArray bytes(kImageHeadSize, char(0xFF));
    if (m_distHeader)
        bytes += m_distHeader->commit();
    if (m_poiFrame)
        bytes += m_poiFrame->commit();
    if (m_routeFrame)
        bytes += m_routeFrame->commit();
    if (m_trackFrame)
        bytes += m_trackFrame->commit();
    if (m_sensorLogFrame)
        bytes += m_sensorLogFrame->commit();
    return bytes;
}

void JXPSF::setDistHeader(JXPSFDistHeader* header)
{
    replace(m_distHeader, header);
}

void JXPSF::setPOIFrame(JXPSFPOIFrame* frame)
{
    replace(m_poiFrame, frame);
}

void JXPSF::setRouteFrame(JXPSFRouteFrame* frame)
{
    replace(m_routeFrame, frame);
}

void JXPSF::setTrackFrame(JXPSFTrackFrame* frame)
{
    replace(m_trackFrame, frame);
}

void JXPSF::setSnesorLogFrame(JXPSFSensorLogFrame* frame)
{
    replace(m_sensorLogFrame, frame);
}

void JXPSF::setWorkoutFrame(JXPSFWorkoutFrame* frame)
{
    replace(m_workoutFrame, frame);
}

void JXPSF::setWorkoutLogFrame(JXPSFWorkoutLogFrame* frame)
{
    replace(m_workoutLogFrame, frame);
}

// When set, the export also writes records already marked uploaded.
void JXPSF::setDontCheckUploaded(bool dontCheck)
{
    m_dontCheckUploaded = dontCheck;
}

// Returns true whether or not a POI frame exists. The header count follows the list's new length.
bool JXPSF::deletePOIs(QVector<int> indices)
{
    if (!m_poiFrame)
        return true;
    // Deleted at once: the worker thread that calls this runs no event loop for deferred deletes.
    const int count = deleteAt(m_poiFrame->getPOIs(), indices);
    if (m_poiFrame->getHeader())
        m_poiFrame->getHeader()->setCount(unsigned(count));
    return true;
}

bool JXPSF::deleteRoutes(QVector<int> indices)
{
    if (!m_routeFrame)
        return true;
    const int count = deleteAt(m_routeFrame->getRoutes(), indices);
    if (m_routeFrame->getHeader())
        m_routeFrame->getHeader()->setRouteCount(quint16(count));
    return true;
}

// Tracks are held as routes in the route frame, so deleting tracks deletes the routes at the same
// indices.
bool JXPSF::deleteTracks(QVector<int> indices)
{
    return deleteRoutes(indices);
}

bool JXPSF::deleteWorkouts(QVector<int> indices)
{
    if (!m_workoutFrame)
        return true;
    const int count = deleteAt(m_workoutFrame->getWorkouts(), indices);
    m_workoutFrame->setWorkoutCount(quint8(count));
    return true;
}

bool JXPSF::canBitfont()
{
    return m_supportBitfont;
}

void JXPSF::setSupportBitfont(bool support)
{
    m_supportBitfont = support;
}

// Sum of every segment's written size under its route's track flag, across all routes. Null routes
// and null segments add nothing.
qint64 JXPSF::trackBytesUsed() const
{
    qint64 used = 0;
    if (!m_routeFrame)
        return used;
    for (const QPointer<JXPSFRoute>& route : *m_routeFrame->getRoutes()) {
        if (!route)
            continue;
        for (const QPointer<JXPSFTrack>& segment : route->getTracks()) {
            if (segment)
                used += segment->writtenSize(route->getTrackFlag());
        }
    }
    return used;
}

int JXPSF::poisThatFit() const
{
    return m_poiFrame ? qMin(m_poiFrame->getPOIs()->size(), kPOILimit) : 0;
}

// How many leading routes fit both the route table and the track area. Routes are taken in order
// until the total size of their segments passes the track table size. With a budget of 1000 and
// routes using 400, 500 and 200 bytes, the total reaches 1100 at index 2, so 2 routes fit.
int JXPSF::routesThatFit() const
{
    if (!m_routeFrame)
        return 0;
    const QVector<QPointer<JXPSFRoute>>& routes = *m_routeFrame->getRoutes();
    // Route table capacity in records, capped at INT_MAX for the int result.
    const int table = int(qMin<unsigned int>(word(Def::RouteTableSize) / JXPSFRoute::RecordSize, INT_MAX));
    // Every segment takes its 40-byte head as well as 6 bytes a point in the track area.
    const qint64 budget = word(Def::TrackTableSize);
    qint64 used = 0;
    for (int i = 0; i < routes.size() && i < table; ++i) {
        const JXPSFRoute* route = routes.at(i);
        // A null route costs nothing but still counts in the returned index.
        if (!route)
            continue;
        for (const QPointer<JXPSFTrack>& segment : route->getTracks()) {
            if (segment)
                used += segment->writtenSize(route->getTrackFlag());
        }
        // The index of the first route that overflows equals the number of routes before it.
        if (used > budget)
            return i;
    }
    // Everything fitted the area; the table capacity still caps the result.
    return qMin(routes.size(), table);
}

// Same scheme for workouts, with the budget counted in interval records. An area of 100 interval
// records and workouts of 40, 40 and 30 intervals reach 80 after two and 110 at index 2, so 2
// workouts fit.
int JXPSF::workoutsThatFit() const
{
    if (!m_workoutFrame)
        return 0;
    const QVector<QPointer<JXPSFWorkout>>& workouts = *m_workoutFrame->getWorkouts();
    const int table = int(qMin<unsigned int>(word(Def::WorkoutTableSize) / JXPSFWorkout::RecordSize, INT_MAX));
    const qint64 budget = word(Def::IntervalAreaSize) / JXPSFInterval::RecordSize;
    qint64 used = 0;
    for (int i = 0; i < workouts.size() && i < table; ++i) {
        JXPSFWorkout* workout = workouts.at(i);
        if (!workout)
            continue;
        used += workout->getIntervals()->size();
        if (used > budget)
            return i;
    }
    return qMin(workouts.size(), table);
}

bool JXPSF::holdsOnlyWhatFits() const
{
    bool fits = true;
    // Logs each kind that overflows instead of stopping at the first, so one call reports all of
    // them.
    const auto check = [&fits](int held, int fitting, const char* what) {
        if (fitting < held) {
            JX_CRITICAL << held - fitting << "of" << held << what << "would not fit the device";
            fits = false;
        }
    };
    if (m_poiFrame)
        check(m_poiFrame->getPOIs()->size(), poisThatFit(), "POIs");
    if (m_routeFrame)
        check(m_routeFrame->getRoutes()->size(), routesThatFit(), "routes and tracks");
    if (m_workoutFrame)
        check(m_workoutFrame->getWorkouts()->size(), workoutsThatFit(), "workouts");
    return fits;
}

// Deletes the routes past routesThatFit and resets the header's route count. Returns false when no
// route went or there is no route frame.
bool JXPSF::removeOverSizeRoutes()
{
    if (!m_routeFrame)
        return false;
    const bool dropped = cutTo(m_routeFrame->getRoutes(), routesThatFit());
    if (dropped && m_routeFrame->getHeader())
        m_routeFrame->getHeader()->setRouteCount(quint16(m_routeFrame->getRoutes()->size()));
    return dropped;
}

bool JXPSF::removeOverSizePois()
{
    if (!m_poiFrame || !cutTo(m_poiFrame->getPOIs(), poisThatFit()))
        return false;
    // cutTo returned true only because more than kPOILimit POIs were held, so exactly kPOILimit
    // remain.
    if (m_poiFrame->getHeader())
        m_poiFrame->getHeader()->setCount(kPOILimit);
    return true;
}

bool JXPSF::removeOverWorkouts()
{
    if (!m_workoutFrame)
        return false;
    const bool dropped = cutTo(m_workoutFrame->getWorkouts(), workoutsThatFit());
    if (dropped)
        m_workoutFrame->setWorkoutCount(quint8(m_workoutFrame->getWorkouts()->size()));
    return dropped;
}

void JXPSF::setFlashHeaderDef(flash_header_def def)
{
    // Words without a role here are not kept.
    for (int index : {27, 29, 34, 35, 36, 37, 43, 44, 45})
        def.words[index] = 0;
    m_def = def;
}
