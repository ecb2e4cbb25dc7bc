// The device's POIs, routes, tracks and workouts as list records, and their deletes.

#include "device/zelto50/jxzelto50.h"

#include <QDateTime>
#include <QSqlQuery>

#include "jxlog.h"
#include "search/ghdevicedb.h"
#include "search/ghmyfavoriterecord.h"
#include "training/ghworkout.h"
#include "training/ghworkoutprovider.h"

namespace {

// Row ids of the lists are turned back into keys of the FLASH kind here, so every per-row read and
// delete in these methods addresses the same store as the listing that gave the id.
GHId flashId(int id)
{
    return GHId(id, GHId::FLASH);
}

// The stored value is whole seconds from the epoch in UTC, shown in the local zone: 3600 is one
// hour past the epoch, moved by the zone's offset.
QDateTime localFromSeconds(const QVariant& value)
{
    return QDateTime::fromSecsSinceEpoch(value.toLongLong(), Qt::UTC).toLocalTime();
}

// Reads one row's values; a row that gave fewer values than columns leaves the missing fields at their defaults.
struct RowValues
{
    QVector<QVariant> values;
    bool has(int index) const { return index < values.size(); }
    // Past the end it gives an invalid QVariant, but every caller checks has() first, so a missing
    // field keeps the item's default.
    QVariant at(int index) const { return has(index) ? values.at(index) : QVariant(); }
};

} // namespace

// The POI list is left empty when an action is running or the device data cannot be opened. Unlike
// the other lists, no unread list is noted for it.
void JXZelto50::getPOIs(QVector<JXClientData>& items)
{
    if (refusedWhileAction("getPOIs"))
        return;
    const DeviceData data(*this);
    if (!data)
        return;
    // Both loaders give records of the same shape; the flag only chooses between one query for all
    // rows and one read per listed entry.
    if (isNewLoadDBApi())
        getPOIs2(items);
    else
        getPOIsByList(items);
}

void JXZelto50::getPOIsByList(QVector<JXClientData>& items)
{
    QMap<GHId, QString> list;
    GHDeviceDB::getFavoriteList(list);
    for (auto it = list.constBegin(); it != list.constEnd(); ++it) {
        JXClientData item;
        item.id = it.key().rowId;
        item.name = it.value();
        // Kind 0 is a POI; routes, tracks and workouts use 1, 2 and 3, and callers tell the
        // records apart by it.
        item.dataKind = 0;
        // A fresh record per entry: a row that cannot be read must not lend the previous place's fields.
        GHMyFavoriteRecord record;
        if (GHDeviceDB::getMyFavorite(it.key(), record)) {
            item.desc = record.info;
            item.latitude = record.latitude;
            item.longitude = record.longitude;
            item.place = record.place;
        }
        items.append(item);
    }
    // The storage database is closed once, after the whole loop, not once for each entry.
    GHDeviceDB::closeStorageMapDb();
}

void JXZelto50::getPOIs2(QVector<JXClientData>& items)
{
    // The query's values are read by position, so the indexes below must follow this list: a
    // column added in the middle shifts all those after it.
    QStringList columns{QStringLiteral("idMyFavorite"), QStringLiteral("Name"),      QStringLiteral("Info"),
                        QStringLiteral("Latitude"),     QStringLiteral("Longitude"), QStringLiteral("Place")};
    {
        QSqlQuery query = GHDeviceDB::getFavoriteData(columns);
        while (query.next()) {
            JXClientData item;
            item.id = query.value(0).toInt();
            item.name = query.value(1).toString();
            item.desc = query.value(2).toString();
            // Latitude and longitude are taken as integers, as in the by-list loader.
            item.latitude = query.value(3).toInt();
            item.longitude = query.value(4).toInt();
            item.place = query.value(5).toString();
            item.dataKind = 0;
            items.append(item);
        }
        query.finish();
        query.clear();
    }
    GHDeviceDB::closeStorageMapDb();
}

void JXZelto50::getRoutes(QVector<JXClientData>& items)
{
    if (refusedWhileAction("getRoutes")) {
        noteUnreadList("routes");
        return;
    }
    const DeviceData data(*this);
    // Routes, tracks and workouts all need the route data file on the device; without it the list
    // is noted as unread instead of being reported as empty.
    if (!data || !existRouteDat()) {
        noteUnreadList("routes");
        return;
    }
    if (isNewLoadDBApi())
        getRoutes2(items);
    else
        getRoutesByList(items);
}

void JXZelto50::getRoutesByList(QVector<JXClientData>& items)
{
    QMap<GHId, QString> list;
    // The name comes from the list entry, so the Title value at index 0 of the row is not read.
    GHDeviceDB::getRouteList(GHDeviceDB::ALL_ROUTE_TYPES, list, QString());
    QStringList columns{QStringLiteral("Title"),      QStringLiteral("ActiveType"), QStringLiteral("TotalLength"),
                        QStringLiteral("StartPlace"), QStringLiteral("EndPlace"),   QStringLiteral("TotalLength"),
                        QStringLiteral("Uploaded")};
    for (auto it = list.constBegin(); it != list.constEnd(); ++it) {
        JXClientData item;
        item.id = it.key().rowId;
        item.name = it.value();
        item.dataKind = 1;
        RowValues row;
        GHDeviceDB::getRouteData(flashId(item.id), columns, row.values);
        if (row.has(1))
            item.activityType = row.at(1).toInt();
        if (row.has(2))
            item.distance = row.at(2).toInt();
        if (row.has(3))
            item.startPlace = row.at(3).toString();
        if (row.has(4))
            item.endPlace = row.at(4).toString();
        // Index 5 names the same column as index 2, so the distance ends as that column's value
        // either way.
        if (row.has(5))
            item.distance = row.at(5).toInt();
        if (row.has(6))
            item.uploaded = row.at(6).toBool();
        items.append(item);
    }
    GHDeviceDB::closeStorageMapDb();
}

void JXZelto50::getRoutes2(QVector<JXClientData>& items)
{
    QStringList columns{QStringLiteral("idRoute"),     QStringLiteral("Title"),      QStringLiteral("ActiveType"),
                        QStringLiteral("TotalLength"), QStringLiteral("StartPlace"), QStringLiteral("EndPlace"),
                        QStringLiteral("TotalLength"), QStringLiteral("Uploaded")};
    {
        // Positions here are one higher than in the by-list reader because idRoute leads the list.
        // Index 3 is not read; the distance comes from index 6, the same column.
        QSqlQuery query = GHDeviceDB::getMyDiskRouteData(columns);
        while (query.next()) {
            JXClientData item;
            item.id = query.value(0).toInt();
            item.name = query.value(1).toString();
            item.activityType = query.value(2).toInt();
            item.startPlace = query.value(4).toString();
            item.endPlace = query.value(5).toString();
            item.distance = query.value(6).toInt();
            item.uploaded = query.value(7).toBool();
            item.dataKind = 1;
            items.append(item);
        }
        query.finish();
        query.clear();
    }
    GHDeviceDB::closeStorageMapDb();
}

void JXZelto50::getTracks(QVector<JXClientData>& items)
{
    if (refusedWhileAction("getTracks")) {
        noteUnreadList("tracks");
        return;
    }
    const DeviceData data(*this);
    if (!data || !existRouteDat()) {
        noteUnreadList("tracks");
        return;
    }
    if (isNewLoadDBApi())
        getTracks2(items);
    else
        getTracksByList(items);
}

void JXZelto50::getTracksByList(QVector<JXClientData>& items)
{
    QVector<QPair<GHId, QString>> list;
    // Each pair's string is not used: the track's name is read from its row, so a failed read
    // leaves it empty.
    GHDeviceDB::getTraceLogList(GHDeviceDB::ALL_ACTIVITIES, list, false);
    QStringList columns{QStringLiteral("Title"),        QStringLiteral("StartTime"),   QStringLiteral("EndTime"),
                        QStringLiteral("ActivityType"), QStringLiteral("TotalLength"), QStringLiteral("Uploaded")};
    for (const auto& entry : qAsConst(list)) {
        JXClientData item;
        item.id = entry.first.rowId;
        item.dataKind = 2;
        RowValues row;
        GHDeviceDB::getTraceLogData(flashId(item.id), columns, row.values);
        if (row.has(0))
            item.name = row.at(0).toString();
        if (row.has(1))
            item.startTime = localFromSeconds(row.at(1));
        if (row.has(2))
            item.endTime = localFromSeconds(row.at(2));
        if (row.has(3))
            item.activityType = row.at(3).toInt();
        if (row.has(4))
            item.distance = row.at(4).toInt();
        if (row.has(5))
            item.uploaded = row.at(5).toBool();
        items.append(item);
    }
    GHDeviceDB::closeStorageMapDb();
}

void JXZelto50::getTracks2(QVector<JXClientData>& items)
{
    QStringList columns{QStringLiteral("idRoute"),      QStringLiteral("Title"),       QStringLiteral("StartTime"),
                        QStringLiteral("EndTime"),      QStringLiteral("ActivityType"), QStringLiteral("TotalLength"),
                        QStringLiteral("Uploaded")};
    {
        // Same positional rule as for routes: idRoute at 0, then the columns in list order.
        QSqlQuery query = GHDeviceDB::getTraceLogData(columns);
        while (query.next()) {
            JXClientData item;
            item.id = query.value(0).toInt();
            item.name = query.value(1).toString();
            item.startTime = localFromSeconds(query.value(2));
            item.endTime = localFromSeconds(query.value(3));
            item.activityType = query.value(4).toInt();
            item.distance = query.value(5).toInt();
            item.uploaded = query.value(6).toBool();
            item.dataKind = 2;
            items.append(item);
        }
        query.finish();
        query.clear();
    }
    GHDeviceDB::closeStorageMapDb();
}

void JXZelto50::getWorkouts(QVector<JXClientData>& items)
{
    if (refusedWhileAction("getWorkouts")) {
        noteUnreadList("workouts");
        return;
    }
    const DeviceData data(*this);
    if (!data || !existRouteDat()) {
        noteUnreadList("workouts");
        return;
    }
    // The previous listing is released before relisting, since m_workouts is refilled and its
    // entries are the pointers deleteWorkouts later frees.
    releaseWorkouts();
    GHWorkoutProvider provider;
    provider.listAll(m_workouts, false);
    for (int i = 0; i < m_workouts.size(); ++i) {
        GHWorkout* workout = m_workouts.at(i);
        // Listed all the same with what the listing gave, so that one unreadable row hides no workout.
        if (!provider.loadDetail(workout))
            JX_WARNING << "the details of workout" << workout->wid << "cannot be read";
        JXClientData item;
        // The id is the position in m_workouts, not a stored key; deleteWorkouts takes these
        // positions back, so they hold only until the next listing.
        item.id = i;
        item.dataKind = 3;
        item.name = workout->getName(nullptr);
        item.activityType = workout->acttype;
        item.startTime = workout->time.toLocalTime();
        item.wrkType = workout->type;
        item.subType = workout->subtype;
        items.append(item);
    }
    GHDeviceDB::closeStorageMapDb();
}

bool JXZelto50::deletePOI(int id)
{
    const DeviceData data(*this);
    // When the device data cannot be opened, the && skips the delete, yet the storage database is
    // still closed.
    const bool result = data && GHDeviceDB::deleteFavorite(flashId(id));
    GHDeviceDB::closeStorageMapDb();
    return result;
}

bool JXZelto50::deleteRoute(int id)
{
    const DeviceData data(*this);
    const bool result = data && GHDeviceDB::deleteRoute(flashId(id));
    GHDeviceDB::closeStorageMapDb();
    return result;
}

bool JXZelto50::deleteTrack(int id)
{
    const DeviceData data(*this);
    const bool result = data && GHDeviceDB::deleteTraceLog(flashId(id));
    GHDeviceDB::closeStorageMapDb();
    return result;
}

bool JXZelto50::deletePOIs(QVector<int> ids)
{
    if (refusedWhileAction("deletePOIs"))
        return false;
    const DeviceData data(*this);
    if (!data)
        return false;
    // Every one is tried; the answer says whether all went.
    bool deleted = true;
    for (int id : qAsConst(ids))
        deleted = deletePOI(id) && deleted;
    return deleted;
}

bool JXZelto50::deleteRoutes(QVector<int> ids)
{
    if (refusedWhileAction("deleteRoutes"))
        return false;
    const DeviceData data(*this);
    // The same route-data check as the listing, so a route is never deleted without the file it
    // lives in.
    if (!data || !existRouteDat())
        return false;
    bool deleted = true;
    for (int id : qAsConst(ids))
        deleted = deleteRoute(id) && deleted;
    return deleted;
}

bool JXZelto50::deleteTracks(QVector<int> ids)
{
    if (refusedWhileAction("deleteTracks"))
        return false;
    const DeviceData data(*this);
    if (!data || !existRouteDat())
        return false;
    bool deleted = true;
    for (int id : qAsConst(ids))
        deleted = deleteTrack(id) && deleted;
    return deleted;
}

bool JXZelto50::deleteWorkouts(QVector<int> indexes)
{
    if (refusedWhileAction("deleteWorkouts"))
        return false;
    const DeviceData data(*this);
    if (!data || !existRouteDat())
        return false;
    GHWorkoutProvider provider;
    bool removed = true;
    for (int index : qAsConst(indexes)) {
        // An index out of range, or one whose workout is already gone, is skipped and does not
        // make the result false. With a listing of three and indexes {1, 1, 5}, the first 1 is
        // removed, the second finds nullptr and the 5 is out of range, so the answer is just
        // whether that one removal worked.
        if (index < 0 || index >= m_workouts.size() || !m_workouts.at(index))
            continue;
        // A workout that could not be removed stays listed, so that another call can try it again.
        if (!provider.remove(m_workouts.at(index))) {
            removed = false;
            continue;
        }
        // m_workouts owns its entries, so the pointer is freed here once the provider has removed
        // the workout.
        delete m_workouts.at(index);
        // The slot stays so that the other indexes of the listing keep their meaning.
        m_workouts[index] = nullptr;
    }
    // The database is closed even when a removal failed, as the single deletes do.
    GHDeviceDB::closeStorageMapDb();
    return removed;
}
