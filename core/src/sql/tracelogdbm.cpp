/*
 * Names the flash route database and its TraceLog table; createTabel only adds an INTEGER pause
 * column to an existing TraceLog.
 */
#include "sql/tracelogdbm.h"

#include <QSqlQuery>

#include "search/ghdevicedb.h"
#include "search/ghdevicedb_p.h"

QString TraceLogDbm::dbName() const
{
    return GHDeviceDB::flashDbFile(kRouteDb);
}

QString TraceLogDbm::tableName() const
{
    return QStringLiteral("TraceLog");
}

bool TraceLogDbm::createTabel(QSqlDatabase& db)
{
    QSqlQuery query(db);
    return query.exec(QStringLiteral("alter table TraceLog add column pause INTEGER;"));
}
