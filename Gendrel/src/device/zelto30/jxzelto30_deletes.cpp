// Record deletes of the first-generation client.

#include "device/zelto30/jxzelto30.h"

#include <QSet>
#include <QtEndian>

#include "jxlog.h"
#include "psf/gen1/jxpsf.h"
#include "psf/gen1/jxpsfrouteframe.h"
#include "psf/gen1/jxpsfworkoutframe.h"

namespace {

// Counts the routes whose track flag is set. Null entries, such as records that no longer exist,
// are skipped. deleteRoutes compares this count with the number of flagged routes it was asked to
// delete.
int flaggedRoutes(const QVector<QPointer<JXPSFRoute>>& routes)
{
    int count = 0;
    for (const QPointer<JXPSFRoute>& route : routes)
        if (route && route->getTrackFlag())
            ++count;
    return count;
}

} // namespace

// Marks one ring of the flash-header record empty. Its 12-byte entry gets the group's area size as
// the free count, then the area's start twice. recordAgreesWithLayout reads these same three
// little-endian words, and cleanUnusedFlashArea treats free == size as empty. An entry that would
// run past the record is left untouched. For example, offset 92 in a 100-byte record gives 92 + 12
// = 104 > 100, so nothing is written.
void JXZelto30::resetRing(int recordOffset, int sizeWord, int startWord)
{
    if (recordOffset < 0 || recordOffset + 12 > m_flashHeaderRecord.size())
        return;
    // Written in place: the data-store root points into the record.
    uchar* entry = reinterpret_cast<uchar*>(m_flashHeaderRecord.data()) + recordOffset;
    qToLittleEndian<quint32>(m_flashDef.words[sizeWord], entry);
    qToLittleEndian<quint32>(m_flashDef.words[startWord], entry + 4);
    qToLittleEndian<quint32>(m_flashDef.words[startWord], entry + 8);
}

bool JXZelto30::deletePOIs(QVector<int> indexes)
{
    getExtFlash();
    if (!m_psf)
        return false;
    // Set before the store is asked, so a failed delete still makes the next _finalize rebuild the
    // store.
    m_dirty = true;
    return m_psf->deletePOIs(indexes);
}

bool JXZelto30::deleteRoutes(QVector<int> indexes)
{
    getExtFlash();
    if (!m_psf)
        return false;
    m_dirty = true;
    if (JXPSFRouteFrame* frame = m_psf->getRouteFrame()) {
        // The list is copied before the store deletes anything, because the indexes refer to
        // positions in the list as it stands now.
        const QVector<QPointer<JXPSFRoute>> routes = *frame->getRoutes();
        const int flagged = flaggedRoutes(routes);
        // Distinct indexes inside the list only: a repeat or a stray index must not make the count reach F.
        QSet<int> named;
        for (int index : qAsConst(indexes))
            if (index >= 0 && index < routes.size())
                named.insert(index);
        int deleted = 0;
        for (int index : qAsConst(named))
            if (routes.at(index) && routes.at(index)->getTrackFlag())
                ++deleted;
        // Groups 8 and 4 are emptied only when no flagged route survives. For example, with routes
        // [track, route, track] and indexes {0, 2, 2, 7}, named becomes {0, 2}, so deleted = 2 =
        // flagged and both rings reset. A store with no tracks also gives 0 == 0 here.
        if (flagged == deleted) {
            resetRing(ringEntry(8), DefGroup8Size, DefGroup8Data);
            resetRing(ringEntry(4), DefGroup4Size, DefGroup4Start);
        }
    }
    return m_psf->deleteRoutes(indexes);
}

// getTracks uses positions in the route list as its ids, so track indexes go straight to
// deleteRoutes. Unlike deleteRoutes, an empty list returns false.
bool JXZelto30::deleteTracks(QVector<int> indexes)
{
    getExtFlash();
    if (indexes.isEmpty())
        return false;
    return deleteRoutes(indexes);
}

bool JXZelto30::deleteWorkouts(QVector<int> indexes)
{
    getExtFlash();
    if (!m_psf)
        return false;
    m_dirty = true;
    const bool result = m_psf->deleteWorkouts(indexes);
    JXPSFWorkoutFrame* frame = m_psf->getWorkoutFrame();
    // Checked after the delete: only a workout list left empty, or no frame at all, empties the
    // rings of groups 2 and 6. The store's own result is still returned.
    if (!frame || frame->getWorkouts()->isEmpty()) {
        resetRing(ringEntry(2), DefGroup2Size, DefGroup2Data);
        resetRing(ringEntry(6), DefGroup6Size, DefGroup6Data);
    }
    return result;
}

// Tracks go first. Routes are listed again only after that, because deleting tracks shifts the
// positions that route ids are taken from. Rings 8 and 4 are emptied whatever the deletes
// returned, and then the image is written back.
bool JXZelto30::deleteAll()
{
    const auto indexesOf = [](const QVector<JXClientData>& items) {
        QVector<int> indexes;
        for (const JXClientData& item : items)
            indexes.append(item.id);
        return indexes;
    };
    QVector<JXClientData> items;
    bool deleted = true;
    getTracks(items);
    if (!items.isEmpty())
        deleted = deleteRoutes(indexesOf(items)) && deleted;
    items.clear();
    getPOIs(items);
    if (!items.isEmpty())
        deleted = deletePOIs(indexesOf(items)) && deleted;
    items.clear();
    getRoutes(items);
    if (!items.isEmpty())
        deleted = deleteRoutes(indexesOf(items)) && deleted;
    items.clear();
    getWorkouts(items);
    if (!items.isEmpty())
        deleted = deleteWorkouts(indexesOf(items)) && deleted;

    resetRing(ringEntry(8), DefGroup8Size, DefGroup8Data);
    resetRing(ringEntry(4), DefGroup4Size, DefGroup4Start);
    m_dirty = true;
    const bool written = _finalize();
    if (!written)
        JX_WARNING << "the emptied data could not be written to the device";
    else if (!deleted)
        JX_WARNING << "not everything could be deleted";
    // A failed write is the warning shown even when a delete also failed. Either failure makes the
    // result false.
    return written && deleted;
}
