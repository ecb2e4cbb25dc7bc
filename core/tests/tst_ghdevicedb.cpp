#include <QtTest>

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devicefiles/ghdevicefolders.h"
#include "devicefiles/ghdevicefolders_p.h"
#include "ghtestdevicehomes.h"
#include "ghtestsqlite.h"
#include "ridelog/ghtracelog.h"
#include "search/ghdevicedb.h"
#include "search/ghid.h"
#include "sql/ghsqlcrud.h"
#include "sql/tracelogdbm.h"

using GHTestSqlite::query;

namespace {

// Name and declared type of each column, in table order.
QString columnsOf(const QString& db, const char* table)
{
    return query(db,
                 QByteArray("select group_concat(name || ' ' || type, ',') from pragma_table_info('") + table + "');");
}

QString namesOf(const QString& db, const char* table)
{
    return query(db, QByteArray("select group_concat(name, ',') from pragma_table_info('") + table + "');");
}

QString schemaObjects(const QString& db)
{
    return query(db, "select group_concat(name, ',') from (select name from sqlite_master where name not like "
                     "'sqlite_%' order by name);");
}

QStringList folderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Bytes that no SQLite header starts with, the same on every run.
QByteArray noise(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = char(seed >> 24);
    }
    return bytes;
}

// A database cut off mid-write, made at target: a copy of the file and its hot journal taken while a transaction
// that had already spilled pages into the file was open. Its 500 rows begin with 'B'; the cut-off write had put
// "half" before each.
bool stageCutOffWrite(const QString& staged, const QString& target)
{
    if (!GHTestSqlite::build(staged, "CREATE TABLE t (x TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                     "FROM n WHERE i < 500) INSERT INTO t SELECT 'B' || printf('%0900d', i) FROM n;"))
        return false;
    bool done = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("stage"));
        db.setDatabaseName(staged);
        QSqlQuery stage(db);
        done = db.open() && stage.exec(QStringLiteral("PRAGMA cache_size=10")) &&
                  stage.exec(QStringLiteral("BEGIN")) && stage.exec(QStringLiteral("UPDATE t SET x = 'half' || x")) &&
                  QFileInfo(staged + "-journal").size() > 0 && QDir().mkpath(QFileInfo(target).absolutePath()) &&
                  QFile::copy(staged, target) && QFile::copy(staged + "-journal", target + "-journal") &&
                  stage.exec(QStringLiteral("ROLLBACK"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("stage"));
    return done;
}

// What the device makes of a copy that writeFile flushes; folders are flushed as they are.
enum class Taken { Whole, ByteChanged, CutShort, FlushFails };
std::atomic<Taken> s_taken{Taken::Whole};

int takeCopy(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return ::fsync(fd);
    const Taken taken = s_taken.load();
    if (taken == Taken::FlushFails) {
        errno = EIO;
        return -1;
    }
    // Near the end, past the first blocks that the read-back compares.
    const char other = '!';
    if (taken == Taken::ByteChanged && ::pwrite(fd, &other, 1, info.st_size - 10) != 1)
        return -1;
    if (taken == Taken::CutShort && ::ftruncate(fd, info.st_size - 1) != 0)
        return -1;
    return ::fsync(fd);
}

} // namespace

class TestGHDeviceDB : public GHTestDeviceHomes
{
    Q_OBJECT

private:
    QString poiDb() const { return m_flash + QLatin1String("/data/poi/poi.dat"); }

private slots:
    // The test's thread stands for the map devices' operation, which holds the device's data.
    void initTestCase() { GHDeviceFolders::hold(); }
    void cleanupTestCase() { GHDeviceFolders::letGo(); }

    void init()
    {
        GHTraceLog::setSystemVersion(kCurrentVersion);
        QVERIFY(startScratch());
    }

    void cleanup() { stopScratch(); }

    void freshThenSecondRun()
    {
        QVERIFY(!shippedScript().isEmpty());
        QVERIFY(GHTestSqlite::writeAll(routeSql(), shippedScript() +
                                                       "INSERT INTO Route (idRoute, Title) VALUES (1, 'one');\n"
                                                       "insert into Route (idRoute, Title) values (2, 'two');\n"
                                                       "InSeRt INTO Route (idRoute, Title) VALUES (3, 'three');\n"));
        GHTestSqlite::WarningCapture warnings;
        GHDeviceDB::setHomeDir(m_flash, m_scratch->path() + "/card", m_scratch->path() + "/out");
        QCOMPARE(GHDeviceDB::getFlashHome(), m_flash);
        QCOMPARE(GHDeviceDB::getStorageHome(), m_scratch->path() + "/card");
        QCOMPARE(GHDeviceDB::getOutputHome(), m_scratch->path() + "/out");
        QVERIFY(QFileInfo(m_flash + "/data/poi").isDir());
        QCOMPARE(schemaObjects(routeDb()), QStringLiteral("Route,TraceLog,Workout,WorkoutInterval,WorkoutRoute"));
        QCOMPARE(query(routeDb(), "select group_concat(Title) from Route;"), QStringLiteral("one,two,three"));
        QCOMPARE(schemaObjects(favoriteDb()), QStringLiteral("FAVINDEX,MyFavorite"));
        QCOMPARE(query(favoriteDb(), "select idMyFavorite, CategoryID, Uploaded, length(Name) > 0, "
                                     "RecordTime is null, XIdx is null from MyFavorite;"),
                 QStringLiteral("1|19|0|1|1|1"));

        // The user's changes since: a route removed, one renamed, the built-in favourite replaced by another.
        QVERIFY(GHTestSqlite::run(routeDb(), "DELETE FROM Route WHERE idRoute = 2;"
                                             "UPDATE Route SET Title = 'kept' WHERE idRoute = 1;"));
        QVERIFY(GHTestSqlite::run(favoriteDb(), "DELETE FROM MyFavorite;"
                                                "INSERT INTO MyFavorite (idMyFavorite, Name, Longitude, Latitude) "
                                                "VALUES (5, 'home', 1, 2);"));
        GHDeviceDB::setHomeDir(m_flash, QString(), QString());
        QCOMPARE(query(routeDb(), "select group_concat(idRoute || ' ' || Title) from Route;"),
                 QStringLiteral("1 kept,3 three"));
        QCOMPARE(query(favoriteDb(), "select group_concat(idMyFavorite) from MyFavorite;"), QStringLiteral("5"));
        QCOMPARE(warnings.warnings(), QStringList());
    }

    void shippedScriptHoldsEveryColumn()
    {
        QVERIFY(setUpFreshFlash());
        // The share import binds numbers as texts: only INTEGER columns turn them back into numbers.
        QCOMPARE(columnsOf(routeDb(), "Route"),
                 QStringLiteral("idRoute INTEGER,Title TEXT,Abstract TEXT,Author TEXT,CreateTime INTEGER,"
                                "StartCountry TEXT,EndCountry TEXT,StartPlace TEXT,EndPlace TEXT,LDLon INTEGER,"
                                "LDLat INTEGER,RTLon INTEGER,RTLat INTEGER,TravelTime INTEGER,TotalLength INTEGER,"
                                "ActiveType INTEGER,RouteType INTEGER,Uploaded INTEGER,Route TEXT"));
        QCOMPARE(columnsOf(routeDb(), "TraceLog"),
                 QStringLiteral("idRoute INTEGER,Title TEXT,Abstract TEXT,TotalLength INTEGER,CreateTime INTEGER,"
                                "Author TEXT,Elevation INTEGER,StartLon INTEGER,StartLat INTEGER,EndLon INTEGER,"
                                "EndLat INTEGER,LDLat INTEGER,LDLon INTEGER,RTLon INTEGER,RTLat INTEGER,"
                                "StartCountry TEXT,EndCountry TEXT,StartPlace TEXT,EndPlace TEXT,MaxElev INTEGER,"
                                "MinElev INTEGER,StartTime INTEGER,EndTime INTEGER,ActivityType INTEGER,"
                                "RouteType INTEGER,Uploaded INTEGER,pause INTEGER"));
        // A new ride row, written without these two, is neither uploaded nor paused.
        QVERIFY(GHTestSqlite::run(routeDb(), "INSERT INTO TraceLog (idRoute, Title) VALUES (7, '...');"));
        QCOMPARE(query(routeDb(), "select Uploaded, coalesce(pause, 0) from TraceLog;"), QStringLiteral("0|0"));

        // The workout tables match what the older generation's upgrade makes, column for column.
        const QString upgraded = m_scratch->path() + "/upgraded/data/route/route.dat";
        QVERIFY(GHTestSqlite::build(upgraded, "CREATE TABLE TraceLog (idRoute INTEGER PRIMARY KEY);"));
        GHTraceLog::setSystemVersion(kOlderVersion);
        GHDeviceDB::setHomeDir(m_scratch->path() + "/upgraded", QString(), QString());
        for (const char* table : {"Workout", "WorkoutInterval", "WorkoutRoute"})
            QCOMPARE(namesOf(routeDb(), table), namesOf(upgraded, table));
        QCOMPARE(namesOf(routeDb(), "Workout"),
                 QStringLiteral("id,wid,daily,repeatcnt,wtype,subtype,acttype,name,datetime,createtime,orgid,oneshot,"
                                "desc,listOrder"));
    }

    void scriptOnExistingDatabase()
    {
        QVERIFY(GHTestSqlite::build(routeDb(), "CREATE TABLE keep (x INTEGER);"));
        QVERIFY(GHTestSqlite::writeAll(routeSql(),
                                       "CREATE TABLE if not exists a (x INTEGER);;  \n;INSERT INTO a VALUES (1);\n"));
        QSqlQuery onRoute(GHSqlCRUD::opendb(routeDb(), QStringLiteral("ghddb")));
        GHDeviceDB::executeSqlFile(onRoute, routeSql(), false);
        QCOMPARE(query(routeDb(), "select count(*) from a;"), QStringLiteral("0"));
        GHDeviceDB::executeSqlFile(onRoute, routeSql(), true);
        QCOMPARE(query(routeDb(), "select count(*) from a;"), QStringLiteral("1"));
    }

    void scriptStaysInsideItsDatabase_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QByteArray>("check");
        QTest::addColumn<QString>("result");

        // DIR stands for the database's folder.
        QTest::newRow("attach") << QByteArray("ATTACH DATABASE 'DIR/other.dat' AS other;CREATE TABLE other.t (x)")
                                << "not authorized" << QByteArray("select count(*) from keep;") << "1";
        // Denied when it runs, as it attaches its copy.
        QTest::newRow("vacuum into") << QByteArray("VACUUM INTO 'DIR/copy.dat'") << "authorization denied"
                                     << QByteArray("select count(*) from keep;") << "1";
        QTest::newRow("write-ahead log") << QByteArray("PRAGMA journal_mode=WAL;CREATE TABLE w (x);"
                                                       "INSERT INTO w VALUES (1)")
                                         << "not authorized" << QByteArray("pragma journal_mode;") << "delete";
        QTest::newRow("persistent journal") << QByteArray("pragma main.journal_mode = persist;CREATE TABLE p (x);"
                                                          "INSERT INTO p VALUES (1)")
                                            << "not authorized" << QByteArray("select count(*) from p;") << "1";
        QTest::newRow("exclusive lock") << QByteArray("PRAGMA locking_mode=EXCLUSIVE;CREATE TABLE e (x)")
                                        << "not authorized" << QByteArray("select count(*) from e;") << "0";
        QTest::newRow("transaction left open")
            << QByteArray("BEGIN;CREATE TABLE t (x);INSERT INTO t VALUES (1)") << "left a transaction open"
            << QByteArray("select count(*) from t;") << "1";
        QTest::newRow("endless insert") << QByteArray("CREATE TABLE n (x);INSERT INTO n WITH RECURSIVE c(x) AS "
                                                      "(SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c")
                                        << "interrupted" << QByteArray("select count(*) from n;") << "0";
        QTest::newRow("huge value") << QByteArray("CREATE TABLE b (x);INSERT INTO b VALUES (zeroblob(100000000))")
                                    << "too big" << QByteArray("select count(*) from b;") << "0";
    }

    void scriptStaysInsideItsDatabase()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, warning);
        QFETCH(QByteArray, check);
        QFETCH(QString, result);
        const QString folder = QFileInfo(routeDb()).path();
        QVERIFY(GHTestSqlite::build(routeDb(), "CREATE TABLE keep (x INTEGER);INSERT INTO keep VALUES (42);"));
        QVERIFY(GHTestSqlite::writeAll(routeSql(), script.replace("DIR", QFile::encodeName(folder))));

        QSqlDatabase db = GHSqlCRUD::opendb(routeDb(), QStringLiteral("ghddb"));
        {
            GHTestSqlite::WarningCapture warnings;
            QSqlQuery onRoute(db);
            GHDeviceDB::executeSqlFile(onRoute, routeSql(), true);
            QCOMPARE(warnings.warnings().size(), 1);
            QVERIFY2(warnings.warnings().first().contains(warning), qPrintable(warnings.warnings().first()));
        }
        QCOMPARE(folderEntries(folder), (QStringList{"route.dat", "route.sql"}));
        QCOMPARE(query(routeDb(), check), result);

        // The fence is gone once the script has run.
        QVERIFY(QSqlQuery(db).exec("ATTACH DATABASE ':memory:' AS scratch"));
        QVERIFY(QSqlQuery(db).exec("select count(*) from keep"));
    }

    void olderLayoutStartsFromShippedCopies()
    {
        GHTraceLog::setSystemVersion(kOlderVersion);
        const QString shippedRoute = m_flash + "/data/route/route.000";
        const QString shippedFavorite = m_flash + "/data/poi/favorite.000";
        QVERIFY(GHTestSqlite::build(shippedRoute, "CREATE TABLE Route (idRoute INTEGER PRIMARY KEY, Title TEXT);"
                                                  "CREATE TABLE TraceLog (idRoute INTEGER PRIMARY KEY, Title TEXT);"
                                                  "INSERT INTO TraceLog VALUES (100, 'ride');"));
        QVERIFY(GHTestSqlite::build(shippedFavorite, "CREATE TABLE Places (x INTEGER);"));
        QVERIFY(GHTestSqlite::writeAll(routeSql(), "CREATE TABLE Marker (x INTEGER);"));
        const QByteArray routeBytes = GHTestSqlite::readAll(shippedRoute);
        const QByteArray favoriteBytes = GHTestSqlite::readAll(shippedFavorite);

        GHTestSqlite::WarningCapture warnings;
        for (int run = 0; run < 2; ++run) {
            GHDeviceDB::setHomeDir(m_flash, QString(), QString());
            QCOMPARE(GHTestSqlite::readAll(shippedRoute), routeBytes);
            QCOMPARE(schemaObjects(routeDb()), QStringLiteral("Route,TraceLog,Workout,WorkoutInterval,WorkoutRoute"));
            QCOMPARE(namesOf(routeDb(), "TraceLog"), QStringLiteral("idRoute,Title,pause"));
            QCOMPARE(query(routeDb(), "select idRoute, Title, pause is null from TraceLog;"),
                     QStringLiteral("100|ride|1"));
            QCOMPARE(namesOf(routeDb(), "WorkoutInterval").split(',').last(), QStringLiteral("logreso"));
            QCOMPARE(GHTestSqlite::readAll(favoriteDb()), favoriteBytes);
        }
        QVERIFY(!QFileInfo::exists(poiDb()));
        QCOMPARE(warnings.warnings(), QStringList());
    }

    void poiTiling_data()
    {
        QTest::addColumn<QByteArray>("metadata");
        QTest::addColumn<bool>("shippedOnly");
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("shift");
        QTest::addColumn<bool>("warns");

        // Every row follows one with other values: a device never inherits the previous device's tiling.
        QTest::newRow("level 40, shift -1") << QByteArray("(40, -1)") << false << 0 << 9 << true;
        QTest::newRow("largest") << QByteArray("(17, 30)") << false << 17 << 30 << false;
        QTest::newRow("level 18, shift 31") << QByteArray("(18, 31)") << false << 0 << 9 << true;
        QTest::newRow("shipped copy") << QByteArray("(12, 8)") << true << 12 << 8 << false;
        QTest::newRow("beyond int") << QByteArray("(4294967308, 8)") << false << 0 << 9 << true;
        QTest::newRow("shipped copy again") << QByteArray("(12, 8)") << true << 12 << 8 << false;
        QTest::newRow("text") << QByteArray("('twelve', 8)") << false << 0 << 9 << true;
        QTest::newRow("shipped copy once more") << QByteArray("(12, 8)") << true << 12 << 8 << false;
        QTest::newRow("no row") << QByteArray() << false << 0 << 9 << false;
        QTest::newRow("smallest") << QByteArray("(0, 0)") << false << 0 << 0 << false;
    }

    void poiTiling()
    {
        QFETCH(QByteArray, metadata);
        QFETCH(bool, shippedOnly);
        QFETCH(int, level);
        QFETCH(int, shift);
        QFETCH(bool, warns);
        GHTraceLog::setSystemVersion(kOlderVersion);
        QByteArray fixture = "CREATE TABLE Metadata (TileLevel INTEGER, TileFactor INTEGER);";
        if (!metadata.isEmpty())
            fixture += "INSERT INTO Metadata VALUES " + metadata + ";";
        const QString file = shippedOnly ? m_flash + "/data/poi/poi.000" : poiDb();
        QVERIFY(GHTestSqlite::build(file, fixture));
        if (warns)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("poi.dat: tile level .* out of range"));
        GHDeviceDB::setHomeDir(m_flash, QString(), QString());
        QCOMPARE(POI_TILE_LEVEL, level);
        QCOMPARE(TILE_PER_POIDB, shift);
        QVERIFY(QFileInfo(poiDb()).isFile());
    }

    void findDbFile_data()
    {
        QTest::addColumn<bool>("inFirst");
        QTest::addColumn<bool>("inSecond");
        QTest::addColumn<QString>("found");

        QTest::newRow("first only") << true << false << "first";
        QTest::newRow("second only") << false << true << "second";
        QTest::newRow("both") << true << true << "first";
        QTest::newRow("neither") << false << false << "";
    }

    void findDbFile()
    {
        QFETCH(bool, inFirst);
        QFETCH(bool, inSecond);
        QFETCH(QString, found);
        const QString first = m_scratch->path() + "/first";
        const QString second = m_scratch->path() + "/second";
        if (inFirst)
            QVERIFY(GHTestSqlite::writeAll(first + "/data/poi/poi.dat", "x"));
        if (inSecond)
            QVERIFY(GHTestSqlite::writeAll(second + "/data/poi/poi.dat", "x"));
        // A folder of the name is no database file.
        QVERIFY(QDir().mkpath(first + "/data/route/route.dat"));
        const QString expected = found.isEmpty() ? QString() : m_scratch->path() + "/" + found + "/data/poi/poi.dat";
        QCOMPARE(GHDeviceDB::findDbFile(first, second, "/data/poi/poi.dat"), expected);
        QCOMPARE(GHDeviceDB::findDbFile(first, second, QStringLiteral("/data/poi/poi.dat")), expected);
        QCOMPARE(GHDeviceDB::findDbFile(first, QString(), "/data/route/route.dat"), QString());
        // An empty home names no folder, not the file-system root.
        const QString absolute = m_scratch->path() + "/first/data/poi/poi.dat";
        if (inFirst)
            QCOMPARE(GHDeviceDB::findDbFile(QString(), QString(), absolute), QString());
    }

    void idOrderAndPacking()
    {
        QMap<GHId, int> map;
        map.insert(GHId(5, GHId::STORAGE), 1);
        map.insert(GHId(100, GHId::FLASH), 2);
        map.insert(GHId(-7, GHId::STORAGE), 3);
        map.insert(GHId(-3, GHId::FLASH), 4);
        map.insert(GHId(100, GHId::FLASH), 5);
        QCOMPARE(map.keys(), (QList<GHId>{GHId(-3, GHId::FLASH), GHId(100, GHId::FLASH), GHId(-7, GHId::STORAGE),
                                          GHId(5, GHId::STORAGE)}));
        QCOMPARE(map.value(GHId(100, GHId::FLASH)), 5);

        const GHId packed(-2, GHId::STORAGE);
        QCOMPARE(packed.toInt64(), qint64(0x1FFFFFFFELL));
        QCOMPARE(GHId::fromInt64(packed.toInt64()), packed);
        QCOMPARE(GHId::fromInt64(qint64(2) << 32 | 9).location, GHId::DBLOC(2));
    }

    void badDatabaseFiles_data()
    {
        QTest::addColumn<QByteArray>("content");

        QTest::newRow("random bytes") << noise(4096, 7);
        QTest::newRow("SQLite magic then garbage") << QByteArray("SQLite format 3", 16) + noise(4080, 11);
        QTest::newRow("empty file") << QByteArray();
    }

    void badDatabaseFiles()
    {
        QFETCH(QByteArray, content);
        QVERIFY(GHTestSqlite::writeAll(routeSql(), shippedScript()));
        QVERIFY(GHTestSqlite::writeAll(routeDb(), content));
        QVERIFY(GHTestSqlite::writeAll(favoriteDb(), content));
        GHTestSqlite::WarningCapture warnings;
        GHDeviceDB::setHomeDir(m_flash, QString(), QString());

        if (content.isEmpty()) {
            // To SQLite an empty file is an empty database; existing files get no rows.
            QCOMPARE(schemaObjects(routeDb()), QStringLiteral("Route,TraceLog,Workout,WorkoutInterval,WorkoutRoute"));
            QCOMPARE(schemaObjects(favoriteDb()), QStringLiteral("FAVINDEX,MyFavorite"));
            QCOMPARE(query(favoriteDb(), "select count(*) from MyFavorite;"), QStringLiteral("0"));
            QCOMPARE(warnings.warnings(), QStringList());
            return;
        }
        QCOMPARE(GHTestSqlite::readAll(routeDb()), content);
        QCOMPARE(GHTestSqlite::readAll(favoriteDb()), content);
        QCOMPARE(folderEntries(QFileInfo(routeDb()).path()), (QStringList{"route.dat", "route.sql"}));
        QCOMPARE(folderEntries(QFileInfo(favoriteDb()).path()), QStringList{"favorite.dat"});
        // One warning for the route script, one for the favourite statements.
        QCOMPARE(warnings.warnings().size(), 2);
        for (const QString& warning : warnings.warnings())
            QVERIFY2(warning.contains("file is not a database"), qPrintable(warning));
    }

    void unusableRouteScript_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("warns");

        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("pipe") << "pipe" << false;
        QTest::newRow("link to an endless device") << "zero" << false;
        QTest::newRow("larger than 4 MiB") << "large" << true;
    }

    // The route database stays without tables, and the rest of the set-up goes on.
    void unusableRouteScript()
    {
        QFETCH(QString, kind);
        QFETCH(bool, warns);
        QVERIFY(QDir().mkpath(QFileInfo(routeSql()).path()));
        if (kind == "folder")
            QVERIFY(QDir().mkpath(routeSql()));
        else if (kind == "pipe")
            QCOMPARE(::mkfifo(QFile::encodeName(routeSql()).constData(), 0600), 0);
        else if (kind == "zero")
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), routeSql()));
        else if (kind == "large")
            QVERIFY(GHTestSqlite::writeAll(routeSql(), "CREATE TABLE big (x);" + QByteArray(4 << 20, ' ')));
        GHTestSqlite::WarningCapture warnings;
        GHDeviceDB::setHomeDir(m_flash, QString(), QString());
        QVERIFY(QFileInfo(routeDb()).isFile());
        QCOMPARE(schemaObjects(routeDb()), QString());
        QCOMPARE(query(favoriteDb(), "select count(*) from MyFavorite;"), QStringLiteral("1"));
        QCOMPARE(warnings.warnings().size(), warns ? 1 : 0);
    }

    // A device database's connection is named by its held folder's descriptor. Once the folders are let go that
    // number is free, and the next folder taken, of another volume too, may get it: a connection left open by then
    // (the volume set anew in the same thread, or the files let go from another thread) must not pass for the new
    // folder's database and go on working on the old volume's file.
    void connectionNotTakenOverAfterRelease_data()
    {
        QTest::addColumn<bool>("otherThread");
        QTest::addColumn<bool>("samePlace");
        QTest::newRow("same thread, volume set anew") << false << false;
        QTest::newRow("worker thread, files let go by another") << true << false;
        // The same path then names the other volume's file.
        QTest::newRow("same thread, another volume at the same place") << false << true;
        QTest::newRow("worker thread, another volume at the same place") << true << true;
    }

    void connectionNotTakenOverAfterRelease()
    {
        QFETCH(bool, otherThread);
        QFETCH(bool, samePlace);
        const QString roots[] = {m_scratch->path() + "/a", m_scratch->path() + "/b"};
        const char* values[] = {"A", "B"};
        for (int i = 0; i < 2; ++i)
            QVERIFY(GHTestSqlite::build(roots[i] + "/data/route/route.dat",
                                        QByteArray("CREATE TABLE t (x TEXT); INSERT INTO t VALUES ('") + values[i] +
                                            "');"));
        QThread worker;
        QObject context;
        context.moveToThread(&worker);
        worker.start();
        const auto inWorker = [&](const std::function<void()>& step) {
            // The worker acts for this thread, which holds the device's data and waits for it.
            const auto held = [&] {
                GHDeviceFolders::hold();
                step();
                GHDeviceFolders::letGo();
            };
            if (otherThread)
                QMetaObject::invokeMethod(&context, held, Qt::BlockingQueuedConnection);
            else
                step();
        };
        const auto finish = qScopeGuard([&] {
            inWorker([] { GHDeviceDB::closeStorageMapDb(); });
            worker.quit();
            worker.wait();
            static_cast<void>(GHDeviceFolders::setVolume(QString())); // an empty root is always taken
        });
        const auto valueOn = [&](const QString& root) {
            QString value;
            inWorker([&] {
                QSqlQuery query(GHSqlCRUD::opendb(root + "/data/route/route.dat", QStringLiteral("ghddb")));
                if (query.exec(QStringLiteral("select x from t")) && query.next())
                    value = query.value(0).toString();
            });
            return value;
        };
        QVERIFY(GHDeviceFolders::setVolume(roots[0]));
        QCOMPARE(valueOn(roots[0]), QStringLiteral("A"));
        if (otherThread)
            GHDeviceDB::closeStorageMapDb();
        QString second = roots[1];
        if (samePlace) {
            QVERIFY(QDir().rename(roots[0], roots[0] + ".old"));
            QVERIFY(QDir().rename(roots[1], roots[0]));
            second = roots[0];
        }
        QVERIFY(GHDeviceFolders::setVolume(second));
        QCOMPARE(valueOn(second), QStringLiteral("B"));
    }

    // A device database that a write cut off holds a hot journal: the first read through the device's folder finds
    // it and rolls the write back, as SQLite does on any file.
    void cutOffWriteRolledBackOnTheDevice()
    {
        const QString root = m_scratch->path() + "/volume";
        const QString name = root + "/data/route/route.dat";
        QVERIFY(stageCutOffWrite(m_scratch->path() + "/staged.dat", name));
        QVERIFY(GHDeviceFolders::setVolume(root));
        const auto finish = qScopeGuard([] {
            GHDeviceDB::closeStorageMapDb();
            static_cast<void>(GHDeviceFolders::setVolume(QString())); // an empty root is always taken
        });
        const auto rowsRead = [&] {
            QSqlQuery rows(GHSqlCRUD::opendb(name, QStringLiteral("ghddb")));
            return rows.exec(QStringLiteral("select count(*), sum(x like 'half%') from t")) && rows.next()
                       ? rows.value(0).toString() + QLatin1Char(' ') + rows.value(1).toString()
                       : rows.lastError().text();
        };
        QCOMPARE(rowsRead(), QStringLiteral("500 0"));
        QVERIFY(!QFileInfo::exists(name + "-journal"));
        QCOMPARE(query(name, "pragma integrity_check;"), QStringLiteral("ok"));
    }

    // As seen: a worker's connection is open on A's route.dat when device B connects, and B's route folder gets the
    // descriptor number A's folder had. B was cut off mid-write and holds a hot journal. SQLite looks the journal up
    // by name at every transaction and deletes it by name at commit: whatever A's connection does next must reach
    // A's folder alone, leaving B's half-written database and its journal byte for byte as they were.
    void openConnectionKeepsItsFolder_data()
    {
        QTest::addColumn<bool>("write");
        QTest::newRow("read") << false;
        QTest::newRow("write") << true;
    }

    void openConnectionKeepsItsFolder()
    {
        QFETCH(bool, write);
        const QString roots[] = {m_scratch->path() + "/a", m_scratch->path() + "/b"};
        const QString relative = QStringLiteral("/data/route/route.dat");
        QVERIFY(GHTestSqlite::build(roots[0] + relative, "CREATE TABLE t (x TEXT); INSERT INTO t VALUES ('A');"));
        QVERIFY(stageCutOffWrite(m_scratch->path() + "/staged.dat", roots[1] + relative));
        const QByteArray bDatabase = GHTestFiles::readAll(roots[1] + relative);
        const QByteArray bJournal = GHTestFiles::readAll(roots[1] + relative + "-journal");
        QVERIFY(bDatabase.contains("half"));

        QThread worker;
        QObject context;
        context.moveToThread(&worker);
        worker.start();
        const auto inWorker = [&](const std::function<void()>& step) {
            // The worker acts for this thread, which holds the device's data and waits for it.
            QMetaObject::invokeMethod(
                &context,
                [&] {
                    GHDeviceFolders::hold();
                    step();
                    GHDeviceFolders::letGo();
                },
                Qt::BlockingQueuedConnection);
        };
        // The worker's handle on its connection, used on the worker alone.
        QSqlDatabase onA;
        const auto finish = qScopeGuard([&] {
            inWorker([&] {
                onA = QSqlDatabase();
                GHDeviceDB::closeStorageMapDb();
            });
            worker.quit();
            worker.wait();
            static_cast<void>(GHDeviceFolders::setVolume(QString())); // an empty root is always taken
        });
        const auto heldNumber = [](const QString& name) { return name.section(QLatin1Char('/'), 3, 3); };
        QVERIFY(GHDeviceFolders::setVolume(roots[0]));
        QString nameOnA;
        inWorker([&] {
            onA = GHSqlCRUD::opendb(roots[0] + relative, QStringLiteral("ghddb"));
            QSqlQuery query(onA);
            if (query.exec(QStringLiteral("select x from t")) && query.next() && query.value(0) == "A")
                nameOnA = onA.databaseName();
        });
        QVERIFY(!nameOnA.isEmpty());
        // B connects: the folders are let go and B's are taken, its route folder under A's old number.
        QVERIFY(GHDeviceFolders::setVolume(roots[1]));
        QCOMPARE(GHDeviceFolders::kindOf(roots[1] + relative), GHDeviceFolders::Kind::File);
        QCOMPARE(heldNumber(GHDeviceFolders::databaseName(roots[1] + relative)), heldNumber(nameOnA));

        bool worked = false;
        inWorker([&] {
            QSqlQuery query(onA);
            worked = write ? query.exec(QStringLiteral("insert into t values ('A2')"))
                           : query.exec(QStringLiteral("select count(*) from t")) && query.next() &&
                                 query.value(0).toInt() == 1;
            onA = QSqlDatabase();
        });
        QVERIFY(worked);
        QCOMPARE(GHTestFiles::readAll(roots[1] + relative), bDatabase);
        QCOMPARE(GHTestFiles::readAll(roots[1] + relative + "-journal"), bJournal);
        QCOMPARE(query(roots[0] + relative, "select group_concat(x) from t; pragma integrity_check;"),
                 write ? QStringLiteral("A,A2\nok") : QStringLiteral("A\nok"));
    }

    // A file of another file system mounted at a device file's name is no file of the volume, as a folder mounted
    // there is not: every access to it refuses it, so that nothing of the computer's is read or changed through it.
    void fileMountedAtADeviceName_data()
    {
        QTest::addColumn<QString>("access");
        for (const char* access : {"kind", "size", "read", "update", "database"})
            QTest::newRow(access) << QString::fromLatin1(access);
    }

    void fileMountedAtADeviceName()
    {
        QFETCH(QString, access);
        if (::geteuid() != 0)
            QSKIP("mounts need root");
        const QString root = m_scratch->path() + "/volume";
        const QString outside = m_scratch->path() + "/outside.dat";
        QVERIFY(GHTestSqlite::build(outside, "CREATE TABLE t (x TEXT); INSERT INTO t VALUES ('outside');"));
        const QByteArray outsideBytes = GHTestSqlite::readAll(outside);
        QVERIFY(QDir().mkpath(root));
        const QByteArray rootName = QFile::encodeName(root);
        if (::mount("jxtest", rootName.constData(), "tmpfs", 0, "size=1m") != 0)
            QSKIP("cannot mount a tmpfs");
        const QString name = root + "/data/route/route.dat";
        const QByteArray nameBytes = QFile::encodeName(name);
        const auto unmount = qScopeGuard([&] {
            GHDeviceDB::closeStorageMapDb();
            static_cast<void>(GHDeviceFolders::setVolume(QString())); // an empty root is always taken
            ::umount2(nameBytes.constData(), MNT_DETACH);
            ::umount2(rootName.constData(), MNT_DETACH);
        });
        QVERIFY(GHTestSqlite::writeAll(name, "device"));
        QCOMPARE(::mount(QFile::encodeName(outside).constData(), nameBytes.constData(), nullptr, MS_BIND, nullptr), 0);
        QVERIFY(GHDeviceFolders::setVolume(root));

        GHTestSqlite::WarningCapture warnings;
        if (access == "kind") {
            QVERIFY(GHDeviceFolders::kindOf(name) != GHDeviceFolders::Kind::File);
        } else if (access == "size") {
            QCOMPARE(GHDeviceFolders::fileSize(name), qint64(-1));
        } else if (access == "read") {
            QFile file;
            QVERIFY(!GHDeviceFolders::openRead(name, file));
        } else if (access == "update") {
            FILE* stream = GHDeviceFolders::openStream(name, true);
            if (stream)
                std::fclose(stream);
            QVERIFY(!stream);
        } else {
            QSqlQuery query(GHSqlCRUD::opendb(name, QStringLiteral("ghddb")));
            QVERIFY(!query.exec(QStringLiteral("INSERT INTO t VALUES ('device')")));
            QVERIFY(!query.exec(QStringLiteral("SELECT x FROM t")));
            QVERIFY(!warnings.warnings().isEmpty());
        }
        GHDeviceDB::closeStorageMapDb();
        QCOMPARE(GHTestSqlite::readAll(outside), outsideBytes);
    }

    // A copy of a device file takes the name only once it reads back as written: one that the device kept otherwise
    // fails the write, logged, and goes, and the old file stays as it was.
    void writeFileReadsTheCopyBack_data()
    {
        QTest::addColumn<int>("taken");
        QTest::newRow("whole") << int(Taken::Whole);
        QTest::newRow("a byte changed") << int(Taken::ByteChanged);
        QTest::newRow("cut short") << int(Taken::CutShort);
        QTest::newRow("flush fails") << int(Taken::FlushFails);
    }

    void writeFileReadsTheCopyBack()
    {
        QFETCH(int, taken);
        const QString root = m_scratch->path() + "/volume";
        const QString name = root + "/data/route/route-1.gpx";
        const QByteArray old("<gpx>old</gpx>");
        QVERIFY(GHTestSqlite::writeAll(name, old));
        QVERIFY(GHDeviceFolders::setVolume(root));
        s_taken.store(Taken(taken));
        GHDeviceFoldersIo::setFlushCall(&takeCopy);
        const auto finish = qScopeGuard([] {
            GHDeviceFoldersIo::setFlushCall(nullptr);
            GHDeviceFolders::release();
            static_cast<void>(GHDeviceFolders::setVolume(QString())); // an empty root is always taken
        });
        // Several blocks of the read-back.
        const QByteArray written = QByteArray(200 * 1024, 'n');

        GHTestSqlite::WarningCapture warnings;
        const bool whole = Taken(taken) == Taken::Whole;
        QCOMPARE(GHDeviceFolders::writeFile(name, written), whole);
        QCOMPARE(GHTestSqlite::readAll(name), whole ? written : old);
        QCOMPARE(folderEntries(root + "/data/route"), QStringList{"route-1.gpx"});
        QCOMPARE(warnings.warnings().filter(name).size(), whole ? 0 : 1);
    }

    // The one-pass sizes are what each path asked alone gives: folders that change from one path to the next, names
    // cleaning would change, links, and paths off the volume.
    void fileSizesInOnePassAnswerAsEachAlone()
    {
        const QString root = m_scratch->path() + "/volume";
        const QString logs = root + "/data/tracelog";
        QVERIFY(GHTestSqlite::writeAll(logs + "/1-GPS.dat", QByteArray(100, 'g')));
        QVERIFY(GHTestSqlite::writeAll(logs + "/2-GPS.dat", QByteArray(7, 'g')));
        QVERIFY(GHTestSqlite::writeAll(root + "/data/other/1-GPS.dat", QByteArray(50, 'o')));
        QVERIFY(GHTestSqlite::writeAll(m_scratch->path() + "/outside.dat", QByteArray(30, 'x')));
        QCOMPARE(::symlink(QFile::encodeName(m_scratch->path() + "/outside.dat").constData(),
                           QFile::encodeName(logs + "/3-GPS.dat").constData()),
                 0);
        QCOMPARE(::symlink(QFile::encodeName(root + "/data/other").constData(),
                           QFile::encodeName(root + "/data/linked").constData()),
                 0);
        QVERIFY(QDir().mkpath(logs + "/4-GPS.dat"));
        QVERIFY(GHDeviceFolders::setVolume(root));
        const auto finish = qScopeGuard([] {
            GHDeviceFolders::release();
            static_cast<void>(GHDeviceFolders::setVolume(QString())); // an empty root is always taken
        });
        const QStringList paths{logs + "/1-GPS.dat",
                                logs + "/2-GPS.dat",
                                logs + "/missing-GPS.dat",
                                logs + "/3-GPS.dat",
                                logs + "/4-GPS.dat",
                                root + "/data/other/1-GPS.dat",
                                logs + "/1-GPS.dat",
                                root + "/data/linked/1-GPS.dat",
                                logs + "/../other/1-GPS.dat",
                                logs + "/..",
                                logs + "/.",
                                logs + "/",
                                root + "/data/missing/1-GPS.dat",
                                m_scratch->path() + "/outside.dat",
                                QStringLiteral("relative/1-GPS.dat"),
                                // The same folder written otherwise, next to it as written plainly.
                                root + "/data//tracelog/2-GPS.dat",
                                logs + "//1-GPS.dat",
                                logs + "/2-GPS.dat",
                                logs + "/1-GPS.dat/",
                                root + "/data/linked//1-GPS.dat",
                                root + "/data/other/1-GPS.dat"};
        QVector<qint64> alone;
        for (const QString& path : paths)
            alone << GHDeviceFolders::fileSize(path);
        QCOMPARE(GHDeviceFolders::fileSizes(paths), alone);
        QCOMPARE(alone.mid(0, 9), (QVector<qint64>{100, 7, -1, -1, -1, 50, 100, -1, 50}));
        QCOMPARE(alone.at(13), qint64(30));
        QCOMPARE(alone.mid(15), (QVector<qint64>{7, 100, 7, 100, -1, 50}));
    }

    // A connection already open under its name is used again without its files being checked anew, until the
    // folders are let go: SQLite's file system below refuses, as SQLite opens it, a journal, a WAL or the WAL's shared
    // memory that became a second name of a file outside the volume after the connection was made.
    void fileReplacedWhileTheConnectionIsOpen_data()
    {
        QTest::addColumn<QByteArray>("journalMode");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("readFirst");
        QTest::newRow("rollback journal") << QByteArray("DELETE") << QStringLiteral("-journal") << true;
        QTest::newRow("WAL") << QByteArray("WAL") << QStringLiteral("-wal") << false;
        QTest::newRow("WAL shared memory") << QByteArray("WAL") << QStringLiteral("-shm") << false;
    }

    void fileReplacedWhileTheConnectionIsOpen()
    {
        QFETCH(QByteArray, journalMode);
        QFETCH(QString, suffix);
        QFETCH(bool, readFirst);
        const QString root = m_scratch->path() + "/volume";
        const QString name = root + "/data/route/route.dat";
        const QString outside = m_scratch->path() + "/outside.dat";
        QVERIFY(GHTestSqlite::build(name, "PRAGMA journal_mode=" + journalMode +
                                              "; CREATE TABLE t (x TEXT); INSERT INTO t VALUES ('device');"));
        QVERIFY(GHTestSqlite::writeAll(outside, QByteArray(64 * 1024, 'o')));
        const QByteArray outsideBytes = GHTestSqlite::readAll(outside);
        QVERIFY(GHDeviceFolders::setVolume(root));
        const auto finish = qScopeGuard([] {
            GHDeviceDB::closeStorageMapDb();
            static_cast<void>(GHDeviceFolders::setVolume(QString())); // an empty root is always taken
        });

        QSqlDatabase db = GHSqlCRUD::opendb(name, QStringLiteral("ghddb"));
        QVERIFY(db.isOpen());
        if (readFirst) {
            QSqlQuery read(db);
            QVERIFY(read.exec(QStringLiteral("SELECT x FROM t")) && read.next());
            QCOMPARE(read.value(0).toString(), QStringLiteral("device"));
        }
        const QString before = db.databaseName();
        QCOMPARE(::link(QFile::encodeName(outside).constData(), QFile::encodeName(name + suffix).constData()), 0);

        GHTestSqlite::WarningCapture warnings;
        db = GHSqlCRUD::opendb(name, QStringLiteral("ghddb"));
        QCOMPARE(db.databaseName(), before);
        QSqlQuery query(db);
        QVERIFY(!query.exec(QStringLiteral("INSERT INTO t VALUES ('written')")));
        GHDeviceDB::closeStorageMapDb();
        QCOMPARE(GHTestSqlite::readAll(outside), outsideBytes);
    }

    // Every descriptor a device database's open takes (its folder's copy among them) comes back, whether the open
    // works, is refused by the file system below, or fails in SQLite after the name was resolved.
    void descriptorsComeBackAfterEveryOpen_data()
    {
        QTest::addColumn<QString>("open");
        for (const char* open : {"opened and closed", "file with a second name", "name made before a release",
                                 "names about SQLite's length limit", "WAL whose shared memory has a second name"})
            QTest::newRow(open) << QString::fromLatin1(open);
    }

    void descriptorsComeBackAfterEveryOpen()
    {
        QFETCH(QString, open);
        const QString root = m_scratch->path() + "/volume";
        const QString name = root + "/data/route/route.dat";
        const QString outside = m_scratch->path() + "/outside.dat";
        QVERIFY(GHTestSqlite::build(name, "CREATE TABLE t (x TEXT); INSERT INTO t VALUES ('device');"));
        QVERIFY(GHTestSqlite::writeAll(outside, "outside"));
        const auto descriptors = [] {
            // Folders among them: a link's target kind would hide them from a files-only list.
            return QDir(QStringLiteral("/proc/self/fd"))
                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                .size();
        };
        const auto openByName = [](const QString& databaseName) {
            bool opened = false;
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("byname"));
                db.setDatabaseName(databaseName);
                db.setConnectOptions(GHDeviceFolders::databaseOption(databaseName));
                opened = db.open() && QSqlQuery(db).exec(QStringLiteral("SELECT count(*) FROM t"));
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("byname"));
            return opened;
        };
        QVERIFY(GHDeviceFolders::setVolume(root));
        const auto finish = qScopeGuard([] {
            GHDeviceDB::closeStorageMapDb();
            static_cast<void>(GHDeviceFolders::setVolume(QString())); // an empty root is always taken
        });
        // The held folders and SQLite's own first-use descriptors are taken before the count.
        QVERIFY(openByName(GHDeviceFolders::databaseName(name)));
        const int before = descriptors();

        GHTestSqlite::WarningCapture warnings;
        if (open == "opened and closed") {
            for (int round = 0; round < 20; ++round) {
                QSqlQuery query(GHSqlCRUD::opendb(name, QStringLiteral("ghddb")));
                QVERIFY(query.exec(QStringLiteral("INSERT INTO t VALUES ('again')")));
                GHDeviceDB::closeStorageMapDb();
            }
        } else if (open == "file with a second name") {
            const QString databaseName = GHDeviceFolders::databaseName(name);
            QVERIFY(!databaseName.isEmpty());
            QCOMPARE(::link(QFile::encodeName(name).constData(), QFile::encodeName(outside + "2").constData()), 0);
            QVERIFY(!openByName(databaseName));
            QCOMPARE(::unlink(QFile::encodeName(outside + "2").constData()), 0);
        } else if (open == "name made before a release") {
            const QString databaseName = GHDeviceFolders::databaseName(name);
            GHDeviceFolders::release();
            QVERIFY(!openByName(databaseName));
        } else if (open == "names about SQLite's length limit") {
            // Names no file may have, as long as SQLite takes a full name and a little longer: the first are
            // refused by SQLite once their name is resolved, the last by the file system below.
            for (int length = 440; length < 520; ++length) {
                const QString databaseName =
                    GHDeviceFolders::databaseName(root + "/data/route/" + QString(length, QLatin1Char('n')));
                if (!databaseName.isEmpty())
                    QVERIFY(!openByName(databaseName));
            }
        } else {
            QCOMPARE(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(name + "-shm").constData()),
                     0);
            QSqlQuery query(GHSqlCRUD::opendb(name, QStringLiteral("ghddb")));
            QVERIFY(!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || query.next());
            query.exec(QStringLiteral("SELECT x FROM t")); // refused or not, the descriptors must come back
            query.finish();
            GHDeviceDB::closeStorageMapDb();
            QCOMPARE(::unlink(QFile::encodeName(name + "-shm").constData()), 0);
        }
        GHDeviceFolders::release();
        QVERIFY(openByName(GHDeviceFolders::databaseName(name)));
        QCOMPARE(descriptors(), before);
    }

    void closeReleasesDatabaseFiles()
    {
        QVERIFY(setUpFreshFlash());
        const QString poiTile = m_flash + "/data/poi/0/poi0.dat";
        const QString mapTile = m_flash + "/map/tile.dat";
        QVERIFY(GHTestSqlite::build(poiTile, "CREATE TABLE POI (idPOI INTEGER PRIMARY KEY);"));
        QVERIFY(GHTestSqlite::build(mapTile, "CREATE TABLE Tile (x INTEGER);"));
        TraceLogDbm model;
        QStringList columns{"idRoute"};
        model.setColumns(&columns);
        QVERIFY(GHSqlCRUD::select(&model).isActive());
        QVERIFY(GHSqlCRUD::opendb(poiTile, QStringLiteral("ghpoi")).isOpen());
        QVERIFY(GHSqlCRUD::opendb(mapTile, QStringLiteral("map_tile_0")).isOpen());
        for (const QString& file : {routeDb(), poiTile, mapTile})
            QCOMPARE(GHTestSqlite::openDescriptors(file), 1);

        GHDeviceDB::closeStorageMapDb();
        for (const QString& file : {routeDb(), favoriteDb(), poiTile, mapTile})
            QCOMPARE(GHTestSqlite::openDescriptors(file), 0);
        for (const char* name : {"ghddb", "ghpoi", "map_tile_0"}) {
            const QSqlDatabase db = QSqlDatabase::database(QLatin1String(name), false);
            QVERIFY(!db.isOpen());
            QCOMPARE(db.databaseName(), QString());
        }
        // Pointed at no file, a model's select gives an unexecuted query and makes no file.
        TraceLogDbm afterClose;
        afterClose.setColumns(&columns);
        QVERIFY(GHSqlCRUD::select(&afterClose).isActive());
        GHDeviceDB::closeStorageMapDb();
        QCOMPARE(GHTestSqlite::openDescriptors(routeDb()), 0);
    }
};

QTEST_GUILESS_MAIN(TestGHDeviceDB)
#include "tst_ghdevicedb.moc"
