// Routes and the generic row access by table name and id.

#include "search/ghdevicedb.h"

#include <QSqlError>

#include "ghdevicedb_p.h"
#include "ridelog/ghtracelog.h"
#include "sql/ghsqlcrud.h"
#include "sql/routedbm.h"

namespace {

// Read once at start-up from the shared name, so getTableData opens the same connection that
// forwardQuery uses.
const QString kConnection = deviceDbConnection();

// One entry of the row-access table: the exact table name, the column that a GHId's rowId is
// matched against, and the database path relative to a home.
struct KnownTable
{
    const char* name;
    const char* keyColumn;
    const char* database;
};

// The tables that the generic row access serves, by exact name.
const KnownTable kKnownTables[] = {
    {"Route", "idRoute", kRouteDb},
    {"TraceLog", "idRoute", kRouteDb},
    {"MyFavorite", "idMyFavorite", kFavoriteDb},
    {"POICategory", "idPOICategory", kPoiDb},
};

// Null for any other name, and for "POICategory" in the current layout, whose devices keep no poi.dat of that kind.
const KnownTable* knownTable(const QString& name)
{
    // A linear scan with a case-sensitive compare: "route" matches no entry, and the row access
    // then does nothing.
    for (const KnownTable& table : kKnownTables) {
        if (name == QLatin1String(table.name)) {
            // The POICategory entry is served only while GHTraceLog::deprecated() holds; the other
            // tables are served always.
            if (qstrcmp(table.name, "POICategory") == 0 && !GHTraceLog::deprecated())
                return nullptr;
            return &table;
        }
    }
    return nullptr;
}

// The database of a known table under the id's home; empty when the table, the home or the file is missing.
QString rowDatabase(const QString& table, GHId id, const KnownTable** known)
{
    *known = knownTable(table);
    // A non-empty result implies that *known is non-null, and _getDbData and _setDbData rely on
    // this before reading keyColumn; a location naming no home gives an empty path even when the
    // table is known.
    if (!*known || !GHId::namesHome(id.location))
        return QString();
    // The empty second home means only the id's own home is searched, with no fallback to the
    // other one.
    return GHDeviceDB::findDbFile(GHDeviceDB::homeOf(id.location), QString(), (*known)->database);
}

} // namespace

// The flash home's routes go in first, then the storage home's; QMap::insert replaces any value
// whose key repeats, and entries already in routes otherwise stay.
void GHDeviceDB::getRouteList(int routeType, QMap<GHId, QString>& routes, QString extra)
{
    _getRouteList(routeType, routes, getFlashHome(), GHId::FLASH, extra);
    _getRouteList(routeType, routes, getStorageHome(), GHId::STORAGE, extra);
}

void GHDeviceDB::_getRouteList(int routeType, QMap<GHId, QString>& routes, QString home, GHId::DBLOC location,
                               QString extra)
{
    // extra has no effect on the listing.
    Q_UNUSED(extra)
    const QString database = findDbFile(home, QString(), kRouteDb);
    if (database.isEmpty())
        return;
    RouteDbm model(database);
    QStringList columns{QStringLiteral("idRoute"), QStringLiteral("Title")};
    QVector<QVariant> values;
    model.setColumns(&columns);
    model.setOrderby(QStringLiteral("order by Title"));
    // With ALL_ROUTE_TYPES no filter is set and no values are bound, so every row is listed,
    // ordered by title.
    if (routeType != ALL_ROUTE_TYPES) {
        model.setFilter(QStringLiteral("RouteType=?"));
        values << routeType;
        model.setValues(&values);
    }
    QSqlQuery query = GHSqlCRUD::select(&model, true);
    if (!query.isActive()) {
        qWarning("cannot list the routes of %s: %s", qUtf8Printable(database),
                 qUtf8Printable(query.lastError().text()));
        return;
    }
    // toInt gives 0 on failure, so without the check a bad id would become route 0 of this home.
    while (query.next()) {
        bool ok = false;
        const int rowId = query.value(0).toInt(&ok);
        if (!ok) {
            qWarning("%s: skipping a route whose id \"%s\" is no number", qUtf8Printable(database),
                     qUtf8Printable(query.value(0).toString()));
            continue;
        }
        routes.insert(GHId(rowId, location), query.value(1).toString());
    }
}

bool GHDeviceDB::updateRoute(GHId id, QStringList& columns, QVector<QVariant>& values)
{
    if (!GHId::namesHome(id.location))
        return false;
    const QString database = findDbFile(homeOf(id.location), QString(), kRouteDb);
    if (database.isEmpty())
        return false;
    RouteDbm model(database);
    // The row id is an integer and is written into the filter; the bound values are the new column
    // values, in the order of columns.
    model.setFilter(QStringLiteral("idRoute=%1").arg(id.rowId));
    model.setColumns(&columns);
    model.setValues(&values);
    if (!GHSqlCRUD::update(&model)) {
        qWarning("cannot update %s of route %d in %s", qUtf8Printable(columns.join(QLatin1Char(','))), id.rowId,
                 qUtf8Printable(database));
        return false;
    }
    return true;
}

bool GHDeviceDB::deleteRoute(GHId id)
{
    if (!GHId::namesHome(id.location))
        return false;
    const QString home = homeOf(id.location);
    const QString database = findDbFile(home, QString(), kRouteDb);
    if (database.isEmpty())
        return false;
    RouteDbm model(database);
    // Bound to the idRoute placeholder of the filter.
    QVector<QVariant> values{id.rowId};
    model.setFilter(QStringLiteral("idRoute=?"));
    model.setValues(&values);
    if (!GHSqlCRUD::remove(&model)) {
        qWarning("cannot delete route %d from %s", id.rowId, qUtf8Printable(database));
        return false;
    }
    // Only once the row is gone, so that a failed delete leaves the route whole. A file left behind would be taken
    // for the route of a later row with the same id.
    return removeIfThere(routeGpxFile(home, id.rowId));
}

// Appends to values only when a row matches, so a caller tells "not found" or "not readable" by
// the size of values; for example, _preRouteToGpx expects exactly two.
void GHDeviceDB::_getDbData(QString table, GHId id, QStringList& columns, QVector<QVariant>& values)
{
    const KnownTable* known = nullptr;
    const QString database = rowDatabase(table, id, &known);
    std::optional<QSqlQuery> opened = forwardQuery(database);
    if (!opened)
        return;
    QSqlQuery& query = *opened;
    // For example, Route with {"Route","Uploaded"} and rowId 5 gives "select Route,Uploaded from
    // Route where idRoute=?", bound to 5; the table name is one of the known names, since the path
    // was non-empty.
    const QString text = QStringLiteral("select %1 from %2 where %3=?")
                             .arg(columns.join(QLatin1Char(',')), table, QLatin1String(known->keyColumn));
    bool ran = query.prepare(text);
    if (ran) {
        query.addBindValue(id.rowId);
        ran = query.exec();
    }
    if (!ran) {
        qWarning("cannot read %s of %s: %s", qUtf8Printable(columns.join(QLatin1Char(','))), qUtf8Printable(table),
                 qUtf8Printable(query.lastError().text()));
        return;
    }
    if (!query.next())
        return;
    for (int i = 0; i < columns.size(); ++i)
        values << query.value(i);
}

// Writes nothing and reports nothing on failure; only the log tells.
void GHDeviceDB::_setDbData(QString table, GHId id, QStringList& columns, QVector<QVariant>& values)
{
    const KnownTable* known = nullptr;
    const QString database = rowDatabase(table, id, &known);
    if (database.isEmpty())
        return;
    QStringList assignments;
    for (const QString& column : qAsConst(columns))
        assignments << column + QLatin1String("=?");
    // For example, Route with {"Uploaded"} and rowId 7 gives "update Route set Uploaded=? where
    // idRoute=7".
    const QString text = QStringLiteral("update %1 set %2 where %3=%4")
                             .arg(table, assignments.join(QLatin1Char(',')), QLatin1String(known->keyColumn))
                             .arg(id.rowId);
    // The statement is not run when GHSqlCRUD::keptByDatabase refuses these values for it.
    if (!GHSqlCRUD::keptByDatabase(values, text))
        return;
    std::optional<QSqlQuery> opened = forwardQuery(database);
    if (!opened)
        return;
    QSqlQuery& query = *opened;
    // Values are bound in order, one per placeholder, so values must match columns in count and
    // order.
    bool ran = query.prepare(text);
    if (ran) {
        for (const QVariant& value : qAsConst(values))
            query.addBindValue(value);
        ran = query.exec();
    }
    if (!ran)
        qWarning("cannot write %s of %s row %d: %s", qUtf8Printable(columns.join(QLatin1Char(','))),
                 qUtf8Printable(table), id.rowId, qUtf8Printable(query.lastError().text()));
}

// The query is returned even when it never ran, so callers must check isActive before reading
// rows.
QSqlQuery GHDeviceDB::getTableData(GHId::DBLOC location, QString table, QStringList& columns)
{
    // Every table read this way lives in the route database, the Workout table too.
    const QString database = findDbFile(homeOf(location), QString(), kRouteDb);
    QSqlDatabase db = GHSqlCRUD::opendb(database, kConnection);
    QSqlQuery query(db);
    // On a closed connection the query stays unexecuted; executing it would only add Qt's warning.
    if (db.isOpen() && !query.exec(QStringLiteral("select %1 from %2").arg(columns.join(QLatin1Char(',')), table)))
        qWarning("cannot read the table %s of %s: %s", qUtf8Printable(table), qUtf8Printable(database),
                 qUtf8Printable(query.lastError().text()));
    return query;
}

// The Route table of the flash home.
QSqlQuery GHDeviceDB::getMyDiskRouteData(QStringList& columns)
{
    return getTableData(GHId::FLASH, QStringLiteral("Route"), columns);
}

// The Route table of the storage card home.
QSqlQuery GHDeviceDB::getStorageCardRouteData(QStringList& columns)
{
    return getTableData(GHId::STORAGE, QStringLiteral("Route"), columns);
}

// Workouts are read only from the flash home.
QSqlQuery GHDeviceDB::getWorkoutData(QStringList& columns)
{
    return getTableData(GHId::FLASH, QStringLiteral("Workout"), columns);
}

void GHDeviceDB::getRouteData(GHId id, QStringList& columns, QVector<QVariant>& values)
{
    // values gains one entry per column only when the route's row is found.
    _getDbData(QStringLiteral("Route"), id, columns, values);
}

void GHDeviceDB::setRouteUpload(GHId id, bool uploaded)
{
    // Stores 1 or 0; a failure is logged by _setDbData but not returned.
    setUploadedColumn(QStringLiteral("Route"), id, uploaded);
}
