#include "search/ghdevicedb.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSqlError>
#include <QTemporaryDir>
#include <QThreadStorage>
#include <QVariant>

#include <functional>

#include "devicefiles/ghdevicefolders.h"
#include "ghdevicedb_p.h"
#include "ghsqlscriptguard.h"
#include "ridelog/ghtracelog.h"
#include "sql/favoritedbm.h"
#include "sql/ghsqlcrud.h"
#include "sql/ghtrainmodel.h"
#include "sql/ghworkoutintervalmodel.h"
#include "sql/ghworkoutmodel.h"
#include "sql/ghworkoutroutemodel.h"
#include "sql/tracelogdbm.h"

namespace {
const int kDefaultPoiTileLevel = 0;
const int kDefaultTilePerPoiDb = 9;
} // namespace

int POI_TILE_LEVEL = kDefaultPoiTileLevel;
int TILE_PER_POIDB = kDefaultTilePerPoiDb;

QString GHDeviceDB::ms_homeFlash;
QString GHDeviceDB::ms_homeStorage;
QString GHDeviceDB::ms_homeOutput;

namespace {

const QString kConnection = deviceDbConnection();
// The connection a database missing on the device is made on, on the computer.
const QString kMakeConnection = QStringLiteral("ghddb-make");

// The homes are the connected device's: the main thread sets them when a device comes while a device action's
// worker reads them.
QBasicMutex s_homesMutex;

// Bumped whenever the homes change or the device's files are let go, which renews every thread's flashDbFile.
QAtomicInt s_homesGeneration;

const int kMaxTileLevel = 17;
const int kMaxTileShift = 30;

// A schema script is a few kilobytes; anything far beyond that is not one.
const qint64 kMaxScriptSize = qint64(4) << 20;

// Devices show this row until the user stores places of their own. The values are ours to choose.
const char* const kBuiltInFavorite =
    "INSERT INTO MyFavorite VALUES (1,19,'Vexmor Head Office','+1 555 0100','1 Harbour Road, Springfield',"
    "'Vexmor customer service',8541700,47376900,'CHE',NULL,NULL,NULL,0,NULL,NULL)";

// Older devices ship their databases as .000 files; a missing .dat starts as a copy of one.
void copyShippedDatabase(const QString& flash, const char* relativeDat)
{
    const QString dat = flash + QLatin1String(relativeDat);
    const QString shipped = dat.left(dat.size() - 3) + QLatin1String("000");
    if (GHDeviceFolders::kindOf(dat) != GHDeviceFolders::Kind::Missing ||
        GHDeviceFolders::kindOf(shipped) != GHDeviceFolders::Kind::File)
        return;
    QFile source;
    const qint64 size = GHDeviceFolders::openRead(shipped, source) ? source.size() : -1;
    const QByteArray bytes = size >= 0 ? source.read(size) : QByteArray();
    if (size < 0 || bytes.size() != size || !GHDeviceFolders::writeFile(dat, bytes))
        qWarning("cannot copy %s to %s", qUtf8Printable(shipped), qUtf8Printable(dat));
}

void readPoiTiling(const QString& poiDb)
{
    QSqlDatabase db = GHSqlCRUD::opendb(poiDb, kConnection);
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("select TileLevel,TileFactor from Metadata")) || !query.next())
        return;
    // A level beyond the tile math's range or a shift of 31 and more would make the POI search's shifts undefined.
    bool levelOk = false;
    bool shiftOk = false;
    const qlonglong level = query.value(0).toLongLong(&levelOk);
    const qlonglong shift = query.value(1).toLongLong(&shiftOk);
    if (!levelOk || !shiftOk || level < 0 || level > kMaxTileLevel || shift < 0 || shift > kMaxTileShift) {
        qWarning("%s: tile level %s and factor %s are out of range; keeping %d and %d", qUtf8Printable(poiDb),
                 qUtf8Printable(query.value(0).toString()), qUtf8Printable(query.value(1).toString()), POI_TILE_LEVEL,
                 TILE_PER_POIDB);
        return;
    }
    POI_TILE_LEVEL = int(level);
    TILE_PER_POIDB = int(shift);
}

// A database the device lacks is made whole on the computer and put in place beside its name, flushed, then renamed:
// SQLite making it at its name would leave half of one when the device is pulled, which later reads would take for
// the device's own. One there already is brought into shape in place, where SQLite's journal keeps it whole. Anything
// else at the name (a link, a folder) is left to the open, which refuses it.
void setUpDatabase(const QString& flash, const char* relative, const std::function<void(QSqlQuery&, bool isNew)>& fill)
{
    const QString path = flash + QLatin1String(relative);
    if (GHDeviceFolders::kindOf(path) != GHDeviceFolders::Kind::Missing) {
        const bool isNew = GHDeviceDB::findDbFile(flash, QString(), relative).isEmpty();
        QSqlQuery query(GHSqlCRUD::opendb(path, kConnection));
        fill(query, isNew);
        return;
    }
    const QTemporaryDir scratch;
    if (!scratch.isValid()) {
        qWarning("cannot make %s: no temporary folder: %s", qUtf8Printable(path),
                 qUtf8Printable(scratch.errorString()));
        return;
    }
    const QString made = scratch.filePath(QStringLiteral("new.dat"));
    {
        QSqlDatabase db = GHSqlCRUD::opendb(made, kMakeConnection);
        if (!db.isOpen())
            return; // opendb said why
        QSqlQuery query(db);
        fill(query, true);
    }
    // Closed, so that all of it is in the file and no journal is left beside it.
    GHSqlCRUD::opendb(QString(), kMakeConnection);
    QFile file(made);
    const qint64 size = file.open(QIODevice::ReadOnly) ? file.size() : -1;
    const QByteArray bytes = size >= 0 ? file.read(size) : QByteArray();
    if (size < 0 || bytes.size() != size) {
        qWarning("cannot read the database made for %s: %s", qUtf8Printable(path), qUtf8Printable(file.errorString()));
        return;
    }
    static_cast<void>(GHDeviceFolders::writeFile(path, bytes)); // it says why it fails; the next connect tries again
}

void setUpCurrentGeneration(const QString& flash)
{
    setUpDatabase(flash, kRouteDb, [&flash](QSqlQuery& query, bool isNew) {
        GHDeviceDB::executeSqlFile(query, flash + QLatin1String("/data/route/route.sql"), isNew);
    });
    setUpDatabase(flash, kFavoriteDb, [](QSqlQuery& query, bool isNew) {
        QStringList statements;
        FavoriteDbm::schema(statements);
        if (isNew)
            statements << QLatin1String(kBuiltInFavorite);
        GHDeviceDB::executeSql(query, statements, isNew);
    });
}

void setUpOlderGeneration(const QString& flash)
{
    copyShippedDatabase(flash, kPoiDb);
    copyShippedDatabase(flash, kRouteDb);
    const QString routeDb = GHDeviceDB::findDbFile(flash, QString(), kRouteDb);
    if (!routeDb.isEmpty()) {
        QSqlDatabase db = GHSqlCRUD::opendb(routeDb, kConnection);
        // Each adds what an older database lacks; what is there already fails, unheeded. A table that truly cannot
        // be made fails the first write into it, which reports it.
        static_cast<void>(TraceLogDbm::createTabel(db));            // fails once the column is there: nothing to report
        static_cast<void>(GHWorkoutModel::createTabel(db));         // fails once the table is there: nothing to report
        static_cast<void>(GHWorkoutIntervalModel::createTabel(db)); // fails once the table is there: nothing to report
        static_cast<void>(GHWorkoutRouteModel::createTabel(db));    // fails once the table is there: nothing to report
    }
    copyShippedDatabase(flash, kFavoriteDb);
    const QString poiDb = GHDeviceDB::findDbFile(flash, QString(), kPoiDb);
    if (!poiDb.isEmpty())
        readPoiTiling(poiDb);
}

} // namespace

void GHDeviceDB::setHomeDir(const QString& flash, const QString& storage, const QString& output)
{
    {
        QMutexLocker lock(&s_homesMutex);
        ms_homeFlash = flash;
        ms_homeStorage = storage;
        ms_homeOutput = output;
    }
    s_homesGeneration.fetchAndAddOrdered(1);
    // The cached route database and the POI tiling are the previous device's.
    GHTrainModel::forgetDbName();
    POI_TILE_LEVEL = kDefaultPoiTileLevel;
    TILE_PER_POIDB = kDefaultTilePerPoiDb;
    // Without a flash home the data folders would be made at the file-system root.
    if (flash.isEmpty())
        return;
    if (!GHDeviceFolders::makeFolders(flash + QLatin1String("/data/poi")) ||
        !GHDeviceFolders::makeFolders(flash + QLatin1String("/data/route")))
        qWarning("the data folders of %s cannot be made", qUtf8Printable(flash));
    if (GHTraceLog::deprecated())
        setUpOlderGeneration(flash);
    else
        setUpCurrentGeneration(flash);
}

QString GHDeviceDB::getFlashHome()
{
    QMutexLocker lock(&s_homesMutex);
    return ms_homeFlash;
}

QString GHDeviceDB::getStorageHome()
{
    QMutexLocker lock(&s_homesMutex);
    return ms_homeStorage;
}

QString GHDeviceDB::getOutputHome()
{
    QMutexLocker lock(&s_homesMutex);
    return ms_homeOutput;
}

QString GHDeviceDB::homeOf(GHId::DBLOC location)
{
    switch (location) {
    case GHId::FLASH: return getFlashHome();
    case GHId::STORAGE: return getStorageHome();
    }
    return QString();
}

// An empty home is no folder: taken as one, the relative path would name a file at the file-system root.
QString GHDeviceDB::findDbFile(const QString& home1, const QString& home2, const QString& relative)
{
    for (const QString& home : {home1, home2}) {
        if (home.isEmpty())
            continue;
        const QString candidate = home + relative;
        const GHDeviceFolders::Kind kind = GHDeviceFolders::kindOf(candidate);
        if (kind == GHDeviceFolders::Kind::File)
            return candidate;
        if (kind != GHDeviceFolders::Kind::Missing && kind != GHDeviceFolders::Kind::Unreachable)
            qWarning("the database %s is no regular file; not used", qUtf8Printable(candidate));
    }
    return QString();
}

QString GHDeviceDB::findDbFile(const QString& home1, const QString& home2, const char* relative)
{
    return findDbFile(home1, home2, QString::fromUtf8(relative));
}

QString GHDeviceDB::flashDbFile(const char* relative)
{
    // Each thread keeps its own, so the cache needs no lock; a change of homes renews them all. Released on the
    // thread as it finishes, like its database connections, not when the system thread exits later.
    struct Found
    {
        int generation = -1;
        QHash<const char*, QString> paths;
    };
    static QThreadStorage<Found> perThread;
    Found& found = perThread.localData();
    const int generation = s_homesGeneration.loadAcquire();
    if (found.generation != generation) {
        found.paths.clear();
        found.generation = generation;
    }
    const auto known = found.paths.constFind(relative);
    if (known != found.paths.cend())
        return *known;
    // A file not found is looked for again next time: it may be made meanwhile.
    const QString path = findDbFile(getFlashHome(), QString(), relative);
    if (!path.isEmpty())
        found.paths.insert(relative, path);
    return path;
}

void GHDeviceDB::executeSql(QSqlQuery& query, QStringList& statements, bool isNew)
{
    int failed = 0;
    QString firstFailure;
    for (const QString& text : qAsConst(statements)) {
        const QString statement = text.trimmed();
        if (statement.isEmpty())
            continue;
        // A database that exists already keeps the rows it has.
        if (!isNew && statement.startsWith(QLatin1String("insert"), Qt::CaseInsensitive))
            continue;
        if (!query.exec(statement) && failed++ == 0)
            firstFailure = QStringLiteral("\"%1\": %2").arg(statement.left(200), query.lastError().text());
        query.finish();
    }
    if (failed > 0)
        qWarning("%d database statement(s) failed, the first %s", failed, qUtf8Printable(firstFailure));
}

void GHDeviceDB::executeSqlFile(QSqlQuery& query, const QString& path, bool isNew)
{
    // Only a plain file: a device folder may hold a pipe or a link to a device under that name.
    QFile file;
    if (GHDeviceFolders::kindOf(path) != GHDeviceFolders::Kind::File || !GHDeviceFolders::openRead(path, file))
        return;
    const qint64 size = file.size();
    if (size > kMaxScriptSize) {
        qWarning("%s has %lld bytes, too many for a database script; not run", qUtf8Printable(path), size);
        return;
    }
    // No more than it had when opened, should it grow meanwhile.
    const QByteArray script = file.read(size);
    // A script cut short by a read error would run only its first statements.
    if (script.size() != size) {
        qWarning("cannot read the database script %s: %s; not run", qUtf8Printable(path),
                 qUtf8Printable(file.errorString()));
        return;
    }
    file.close();
    // The split is naive: a ";" inside a literal splits too.
    QStringList statements = QString::fromUtf8(script).split(QLatin1Char(';'));
    GHSqlScriptGuard guard(query);
    if (!guard.isActive())
        return;
    executeSql(query, statements, isNew);
}

void GHDeviceDB::closeStorageMapDb()
{
    // A running search holds a tile file open on a connection of its own.
    _stopPoiSearch();
    s_homesGeneration.fetchAndAddOrdered(1);
    GHSqlCRUD::opendb(QString(), QStringLiteral("map_tile_0"));
    GHSqlCRUD::opendb(QString(), kConnection);
    GHSqlCRUD::opendb(QString(), QStringLiteral("ghpoi"));
    // The operation is over: the next one takes the device's folders afresh, and none keeps the volume busy.
    GHDeviceFolders::release();
}
