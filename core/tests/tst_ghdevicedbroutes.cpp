/*
 * Tests the route functions of GHDeviceDB against two device homes, flash and card, each holding
 * its own route.dat SQLite database. Each test calls twoHomes to build both databases and point
 * GHDeviceDB at them, then checks the results through raw SQL reads of the same files. A GHId
 * pairs a row id with a location; the listed output shows flash as 0 and the card as 1, so equal
 * row ids on the two homes stay separate keys. init and cleanup reset the system version, because
 * one test switches to the older layout.
 */
#include <QtTest>

#include <QSqlQuery>
#include <QTemporaryDir>

#include <memory>

#include "ghtestdevicehomes.h"
#include "ghtestsqlite.h"
#include "ridelog/ghtracelog.h"
#include "search/ghdevicedb.h"
#include "search/ghid.h"

using GHTestSqlite::query;

// Registering GHId as a metatype lets readRow_data declare a GHId column and lets readRow fetch it
// with QFETCH.
Q_DECLARE_METATYPE(GHId)

namespace {

// Routes 1 and 7 of type 2 share their ids with the card's, so the two homes' entries must stay apart.
const QByteArray kFlashRoutes = "INSERT INTO Route (idRoute, Title, RouteType, Uploaded) VALUES"
                                " (1, 'b', 2, 0), (2, 'a', 3, 0), (7, 'c', 2, 1);";
// Uploaded is left out here, so card rows take the schema's value; writeRow reads it back as 0 for
// card route 1.
const QByteArray kCardRoutes = "INSERT INTO Route (idRoute, Title, RouteType) VALUES (1, 'z', 2), (3, 'y', 1);";

// "location:id title", in the map's order.
QString listed(const QMap<GHId, QString>& routes)
{
    QStringList entries;
    for (auto it = routes.cbegin(); it != routes.cend(); ++it)
        entries << QStringLiteral("%1:%2 %3").arg(it.key().location).arg(it.key().rowId).arg(it.value());
    return entries.join(QLatin1Char(','));
}

// Consumes the query from its current row to the end, joining the first two columns by a space; it
// takes a reference because next advances the query, which yields no more rows afterwards.
QString rowsOf(QSqlQuery& sqlQuery)
{
    QStringList rows;
    while (sqlQuery.next())
        rows << sqlQuery.value(0).toString() + QLatin1Char(' ') + sqlQuery.value(1).toString();
    return rows.join(QLatin1Char(','));
}

} // namespace

class TestGHDeviceDBRoutes : public GHTestDeviceHomes
{
    Q_OBJECT

private:
    QString flashRouteDb() const { return m_flash + QLatin1String("/data/route/route.dat"); }
    QString cardRouteDb() const { return m_card + QLatin1String("/data/route/route.dat"); }
    // Route files are named by row id only, so gpxOf(m_flash, 7) and gpxOf(m_card, 7) differ only
    // by home; deleteRoute is expected to remove the one under the row's own home.
    QString gpxOf(const QString& home, int rowId) const
    {
        return home + QStringLiteral("/data/route/route-%1.gpx").arg(rowId);
    }

    // Both homes with their routes; the card's database as a device wrote it.
    bool twoHomes()
    {
        // twoHomes stops at the first step that fails and returns false, which each test catches
        // with QVERIFY; the card database is complete before setHomeDir is called, while the flash
        // routes are inserted only afterwards.
        if (!GHTestSqlite::writeAll(routeSql(), shippedScript()) ||
            !GHTestSqlite::build(cardRouteDb(), shippedScript() + kCardRoutes))
            return false;
        GHDeviceDB::setHomeDir(m_flash, m_card, QString());
        return GHTestSqlite::run(flashRouteDb(), kFlashRoutes);
    }

private slots:
    void init()
    {
        // Every test starts at the current version, since olderLayoutReadsCategories switches to
        // the older one.
        GHTraceLog::setSystemVersion(kCurrentVersion);
        QVERIFY(startScratch());
        // twoHomes builds both schemas from this script.
        QVERIFY(!shippedScript().isEmpty());
    }

    void cleanup()
    {
        // Restored here as well, so an older version set by a test does not outlast it.
        GHTraceLog::setSystemVersion(kCurrentVersion);
        stopScratch();
    }

    void routeList_data()
    {
        QTest::addColumn<int>("routeType");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("expected");
        // Flash entries come first, each home in row-id order, because that is the map's key
        // order.
        const QString all = QStringLiteral("0:1 b,0:2 a,0:7 c,1:1 z,1:3 y");
        QTest::newRow("every type") << 5 << QString() << all;
        // extra is passed through, yet the listing with it equals the one without it, so it
        // filters nothing here.
        QTest::newRow("extra has no effect") << 5 << QStringLiteral("RouteType=1 --") << all;
        QTest::newRow("type 2") << 2 << QString() << QStringLiteral("0:1 b,0:7 c,1:1 z");
        QTest::newRow("type 1, card only") << 1 << QString() << QStringLiteral("1:3 y");
        // No route of type 4 on either home leaves the map empty, which listed turns into an empty
        // string.
        QTest::newRow("no route of the type") << 4 << QString() << QString();
    }

    void routeList()
    {
        QFETCH(int, routeType);
        QFETCH(QString, extra);
        QFETCH(QString, expected);
        QVERIFY(twoHomes());
        QMap<GHId, QString> routes;
        // Results from both homes go into one map, so flash route 1 and card route 1 become two
        // entries.
        GHDeviceDB::getRouteList(routeType, routes, extra);
        QCOMPARE(listed(routes), expected);
    }

    void routeListKeepsWhatItHolds()
    {
        QVERIFY(twoHomes());
        // An entry of an equal id takes the new title; the others stay.
        QMap<GHId, QString> routes{{GHId(1, GHId::FLASH), QStringLiteral("old")},
                                   {GHId(99, GHId::STORAGE), QStringLiteral("kept")}};
        GHDeviceDB::getRouteList(2, routes, QString());
        QCOMPARE(listed(routes), QStringLiteral("0:1 b,0:7 c,1:1 z,1:99 kept"));

        // Without a card database the flash routes are listed all the same.
        QVERIFY(QFile::remove(cardRouteDb()));
        // Cleared so that only what the next call reads is compared.
        routes.clear();
        // Type 5 lists every type, as in routeList.
        GHDeviceDB::getRouteList(5, routes, QString());
        QCOMPARE(listed(routes), QStringLiteral("0:1 b,0:2 a,0:7 c"));
    }

    void updateRoute()
    {
        QVERIFY(twoHomes());
        QStringList columns{QStringLiteral("Title"), QStringLiteral("RouteType")};
        QVector<QVariant> values{QStringLiteral("renamed"), 4};
        // Columns and values pair by position, Title taking renamed and RouteType taking 4; only
        // the card's row 1 changes because the location picks the database.
        QVERIFY(GHDeviceDB::updateRoute(GHId(1, GHId::STORAGE), columns, values));
        QCOMPARE(query(cardRouteDb(), "select Title, RouteType from Route where idRoute=1;"),
                 QStringLiteral("renamed|4"));
        QCOMPARE(query(flashRouteDb(), "select Title, RouteType from Route where idRoute=1;"), QStringLiteral("b|2"));

        // No home of that location, and a column that does not exist.
        QVERIFY(!GHDeviceDB::updateRoute(GHId(1, GHId::DBLOC(2)), columns, values));
        QStringList unknown{QStringLiteral("Colour")};
        QVector<QVariant> one{1};
        QVERIFY(!GHDeviceDB::updateRoute(GHId(1, GHId::FLASH), unknown, one));
        // The failed update left every flash title as it was.
        QCOMPARE(query(flashRouteDb(), "select group_concat(Title) from Route;"), QStringLiteral("b,a,c"));

        QVERIFY(QFile::remove(cardRouteDb()));
        // Once the card database is gone, an update aimed at it fails.
        QVERIFY(!GHDeviceDB::updateRoute(GHId(1, GHId::STORAGE), columns, values));
    }

    void deleteRoute()
    {
        QVERIFY(twoHomes());
        // Card route-2.gpx has no card row and flash route-40.gpx has no row at all; these show
        // which file each delete touches.
        for (const QString& gpx :
             {gpxOf(m_flash, 2), gpxOf(m_flash, 7), gpxOf(m_card, 2), gpxOf(m_card, 3), gpxOf(m_flash, 40)})
            QVERIFY(GHTestSqlite::writeAll(gpx, "<gpx/>"));

        // Deleting flash row 2 removes the flash route-2.gpx but not the card's file of the same
        // name.
        QVERIFY(GHDeviceDB::deleteRoute(GHId(2, GHId::FLASH)));
        QCOMPARE(query(flashRouteDb(), "select group_concat(idRoute) from Route;"), QStringLiteral("1,7"));
        QVERIFY(!QFileInfo::exists(gpxOf(m_flash, 2)));
        QVERIFY(QFileInfo::exists(gpxOf(m_card, 2)));

        QVERIFY(GHDeviceDB::deleteRoute(GHId(3, GHId::STORAGE)));
        QCOMPARE(query(cardRouteDb(), "select group_concat(idRoute) from Route;"), QStringLiteral("1"));
        QVERIFY(!QFileInfo::exists(gpxOf(m_card, 3)));

        // No row of that id: the statement runs, and the file of the id goes.
        QVERIFY(GHDeviceDB::deleteRoute(GHId(40, GHId::FLASH)));
        QVERIFY(!QFileInfo::exists(gpxOf(m_flash, 40)));

        // A location that names no home touches nothing.
        QVERIFY(!GHDeviceDB::deleteRoute(GHId(7, GHId::DBLOC(2))));
        QVERIFY(QFileInfo::exists(gpxOf(m_flash, 7)));

        // A delete that fails keeps the file.
        QVERIFY(GHTestSqlite::run(flashRouteDb(), "CREATE TRIGGER keep BEFORE DELETE ON Route "
                                                  "BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
        QVERIFY(!GHDeviceDB::deleteRoute(GHId(7, GHId::FLASH)));
        QVERIFY(QFileInfo::exists(gpxOf(m_flash, 7)));
        QCOMPARE(query(flashRouteDb(), "select group_concat(idRoute) from Route;"), QStringLiteral("1,7"));

        QVERIFY(QFile::remove(cardRouteDb()));
        // Without the card database the delete fails and the card's route-2.gpx is left in place.
        QVERIFY(!GHDeviceDB::deleteRoute(GHId(2, GHId::STORAGE)));
        QVERIFY(QFileInfo::exists(gpxOf(m_card, 2)));
    }

    // The row goes, but a route file that cannot be removed (a folder with something in it stands in its place) is
    // no success: a later route with the row's id would be given that file.
    void deleteRouteReportsFileLeft()
    {
        QVERIFY(twoHomes());
        // A directory under the file's name, with a file inside, cannot be removed the way a file
        // would be.
        QVERIFY(QDir().mkpath(gpxOf(m_flash, 7)));
        QVERIFY(GHTestSqlite::writeAll(gpxOf(m_flash, 7) + QLatin1String("/inside"), "x"));
        // QtTest fails the test if this warning is not emitted, so the warning is part of what is
        // checked.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot remove .*route-7\\.gpx$")));
        QVERIFY(!GHDeviceDB::deleteRoute(GHId(7, GHId::FLASH)));
        // Row 7 is gone from the database even though the call returned false.
        QCOMPARE(query(flashRouteDb(), "select group_concat(idRoute) from Route;"), QStringLiteral("1,2"));
    }

    // readRow seeds values with before and expects it first, so a case that reads nothing expects
    // just before.
    void readRow_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<GHId>("id");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QString>("expected");
        const QStringList titleType{QStringLiteral("RouteType"), QStringLiteral("Title")};
        // Columns come back in the order asked for, RouteType then Title, hence 2 before c.
        QTest::newRow("flash row") << "Route" << GHId(7, GHId::FLASH) << titleType << "before,2,c";
        // Card row 1 shares its id with flash row 1, yet the STORAGE location reads z from the
        // card.
        QTest::newRow("card row, same id") << "Route" << GHId(1, GHId::STORAGE) << titleType << "before,2,z";
        QTest::newRow("no such row") << "Route" << GHId(5, GHId::FLASH) << titleType << "before";
        QTest::newRow("no such home") << "Route" << GHId(1, GHId::DBLOC(2)) << titleType << "before";
        // The table name is matched with its case: route reads nothing where Route reads a row.
        QTest::newRow("lower-case table") << "route" << GHId(1, GHId::FLASH) << titleType << "before";
        QTest::newRow("table outside the four") << "Workout" << GHId(1, GHId::FLASH) << titleType << "before";
        QTest::newRow("no such column") << "Route" << GHId(1, GHId::FLASH) << QStringList{"Colour"} << "before";
        // MyFavorite at flash id 1 reads 19 and 0 for CategoryID and Uploaded.
        QTest::newRow("favourite") << "MyFavorite" << GHId(1, GHId::FLASH) << QStringList{"CategoryID", "Uploaded"}
                                   << "before,19,0";
        // At the current version POICategory reads nothing even though poi.dat holds row 1;
        // olderLayoutReadsCategories shows the older version reading it.
        QTest::newRow("categories in the current layout")
            << "POICategory" << GHId(1, GHId::FLASH) << QStringList{"Name"} << "before";
    }

    void readRow()
    {
        QFETCH(QString, table);
        QFETCH(GHId, id);
        QFETCH(QStringList, columns);
        QFETCH(QString, expected);
        QVERIFY(twoHomes());
        // The POI database is written into the flash home for the category cases; the other cases
        // do not read it.
        QVERIFY(GHTestSqlite::build(m_flash + "/data/poi/poi.dat",
                                    "CREATE TABLE POICategory (idPOICategory INTEGER PRIMARY KEY, Name TEXT);"
                                    "INSERT INTO POICategory VALUES (1, 'fuel');"));
        // What is there stays: the values are appended.
        QVector<QVariant> values{QStringLiteral("before")};
        // When a read fails nothing is appended, and values keeps only before.
        GHDeviceDB::_getDbData(table, id, columns, values);
        QStringList texts;
        for (const QVariant& value : qAsConst(values))
            texts << value.toString();
        QCOMPARE(texts.join(QLatin1Char(',')), expected);
    }

    void olderLayoutReadsCategories()
    {
        // The older version is set before setHomeDir, and neither a card home nor a third home is
        // given.
        GHTraceLog::setSystemVersion(kOlderVersion);
        QVERIFY(GHTestSqlite::build(m_flash + "/data/poi/poi.dat",
                                    "CREATE TABLE POICategory (idPOICategory INTEGER PRIMARY KEY, Name TEXT);"
                                    "INSERT INTO POICategory VALUES (3, 'fuel');"));
        GHDeviceDB::setHomeDir(m_flash, QString(), QString());
        QStringList columns{QStringLiteral("Name")};
        QVector<QVariant> values;
        GHDeviceDB::_getDbData(QStringLiteral("POICategory"), GHId(3, GHId::FLASH), columns, values);
        // values started empty, so it holds only the name read from row 3.
        QCOMPARE(values, QVector<QVariant>{QStringLiteral("fuel")});
    }

    void writeRow()
    {
        QVERIFY(twoHomes());
        GHDeviceDB::setRouteUpload(GHId(1, GHId::FLASH), true);
        // Flash route 7 was inserted with Uploaded 1, so setting false turns it to 0.
        GHDeviceDB::setRouteUpload(GHId(7, GHId::FLASH), false);
        GHDeviceDB::setRouteUpload(GHId(3, GHId::STORAGE), true);
        // typeof shows that the flag is stored as an integer.
        QCOMPARE(query(flashRouteDb(), "select group_concat(idRoute || ':' || Uploaded || typeof(Uploaded)) "
                                       "from Route;"),
                 QStringLiteral("1:1integer,2:0integer,7:0integer"));
        // Only card route 3 changes; route 1 keeps its 0.
        QCOMPARE(query(cardRouteDb(), "select group_concat(Uploaded) from Route;"), QStringLiteral("0,1"));

        // Two columns and one value: the statement fails and the row stays as it was.
        QStringList columns{QStringLiteral("Title"), QStringLiteral("RouteType")};
        QVector<QVariant> values{QStringLiteral("half")};
        // Each of these three calls must fail: too few values, a lower-case table name, and a
        // location with no home.
        GHDeviceDB::_setDbData(QStringLiteral("Route"), GHId(2, GHId::FLASH), columns, values);
        values << 9;
        GHDeviceDB::_setDbData(QStringLiteral("route"), GHId(2, GHId::FLASH), columns, values);
        GHDeviceDB::_setDbData(QStringLiteral("Route"), GHId(2, GHId::DBLOC(-1)), columns, values);
        QCOMPARE(query(flashRouteDb(), "select Title, RouteType from Route where idRoute=2;"), QStringLiteral("a|3"));
        // With the second value appended and the right table and home, both columns are written.
        GHDeviceDB::_setDbData(QStringLiteral("Route"), GHId(2, GHId::FLASH), columns, values);
        QCOMPARE(query(flashRouteDb(), "select Title, RouteType from Route where idRoute=2;"),
                 QStringLiteral("half|9"));
    }

    void tableData()
    {
        QVERIFY(twoHomes());
        // Workout lives in the flash route.dat, which getWorkoutData reads.
        QVERIFY(GHTestSqlite::run(flashRouteDb(), "INSERT INTO Workout (id, wid, name) VALUES (4, 40, 'intervals');"));
        QStringList columns{QStringLiteral("idRoute"), QStringLiteral("Title")};
        {
            // Each block ends its query before the next call repoints the shared connection.
            QSqlQuery routes = GHDeviceDB::getMyDiskRouteData(columns);
            QCOMPARE(rowsOf(routes), QStringLiteral("1 b,2 a,7 c"));
        }
        {
            QSqlQuery routes = GHDeviceDB::getStorageCardRouteData(columns);
            QCOMPARE(rowsOf(routes), QStringLiteral("1 z,3 y"));
        }
        {
            QStringList workoutColumns{QStringLiteral("wid"), QStringLiteral("name")};
            QSqlQuery workouts = GHDeviceDB::getWorkoutData(workoutColumns);
            QCOMPARE(rowsOf(workouts), QStringLiteral("40 intervals"));
        }
        {
            // A location with no home yields a query that is inactive and returns no row.
            QSqlQuery none = GHDeviceDB::getTableData(GHId::DBLOC(2), QStringLiteral("Route"), columns);
            QVERIFY(!none.isActive());
            QVERIFY(!none.next());
        }

        // A query lives on "ghddb": pointing the connection at the card's database ends the flash query, which then
        // yields no further row instead of reading a closed file.
        QSqlQuery flashRoutes = GHDeviceDB::getMyDiskRouteData(columns);
        QVERIFY(flashRoutes.next());
        QCOMPARE(flashRoutes.value(1).toString(), QStringLiteral("b"));
        QSqlQuery cardRoutes = GHDeviceDB::getStorageCardRouteData(columns);
        QVERIFY(!flashRoutes.next());
        QCOMPARE(rowsOf(cardRoutes), QStringLiteral("1 z,3 y"));
        // Closing the card database ends its query too, and afterwards no descriptor on the card
        // file is left open.
        GHDeviceDB::closeStorageMapDb();
        QVERIFY(!cardRoutes.next());
        QCOMPARE(GHTestSqlite::openDescriptors(cardRouteDb()), 0);
    }
};

QTEST_GUILESS_MAIN(TestGHDeviceDBRoutes)
#include "tst_ghdevicedbroutes.moc"
