/*
 * Tests the favorite functions of GHDeviceDB against a flash home whose favorite.dat holds the
 * MyFavorite table built from kFavorites. Most tests call twoFavorites first; missingDatabase
 * instead uses the older version, where no favorite.dat is made, and damagedDatabase overwrites
 * the file with bytes that form no database. Results are checked through the GHDeviceDB calls
 * themselves and through raw SQL reads of favorite.dat. A GHMyFavoriteRecord carries one row to
 * the caller and back, with id -1 when no row was read.
 */
#include <QtTest>

#include <QSqlQuery>
#include <QTemporaryDir>

#include <memory>

#include "ghtestdevicehomes.h"
#include "ghtestsqlite.h"
#include "jxtimezoneguard.h"
#include "ridelog/ghtracelog.h"
#include "search/ghdevicedb.h"
#include "search/ghid.h"
#include "search/ghmyfavoriterecord.h"

using GHTestSqlite::query;

namespace {

// The table as devices have it, with two places whose name order is the reverse of their id order.
const QByteArray kFavorites =
    "CREATE TABLE MyFavorite (idMyFavorite INTEGER PRIMARY KEY, CategoryID INTEGER NOT NULL DEFAULT 19,"
    " Name TEXT NOT NULL, Tel TEXT NULL, Place TEXT NULL, Info TEXT NULL, Longitude INTEGER NOT NULL,"
    " Latitude INTEGER NOT NULL, Country CHAR(3) NULL, RecordTime INTEGER NULL, RoadName TEXT NULL,"
    " HouseNumber TEXT NULL, Uploaded INTEGER NOT NULL DEFAULT 0, XIdx INTEGER NULL, YIdx INTEGER NULL);"
    "CREATE UNIQUE INDEX FAVINDEX on MyFavorite (Name, Longitude, Latitude);"
    "INSERT INTO MyFavorite (idMyFavorite, Name, Tel, Place, Info, Longitude, Latitude, Country, RecordTime,"
    " RoadName, HouseNumber) VALUES"
    " (1, 'B', '+1 555 0101', 'Harbour Road 1', 'bakery', 8541700, 47376900, 84, 0, 'Harbour Road', '1a'),"
    " (2, 'A', NULL, NULL, NULL, -122419400, 37774900, 'CHE', NULL, NULL, NULL);";

// Prints each entry as location:rowId name in the map's key order, flash (0) before card (1).
QString listed(const QMap<GHId, QString>& list)
{
    QStringList entries;
    for (auto it = list.cbegin(); it != list.cend(); ++it)
        entries << QStringLiteral("%1:%2 %3").arg(it.key().location).arg(it.key().rowId).arg(it.value());
    return entries.join(QLatin1Char(','));
}

} // namespace

class TestGHFavorites : public GHTestDeviceHomes
{
    Q_OBJECT

private:
    // A flash home of the current generation whose favorite.dat holds the two places above.
    bool twoFavorites() { return setUpFlashWith(favoriteDb(), kFavorites); }

private slots:
    void init()
    {
        GHTraceLog::setSystemVersion(kCurrentVersion);
        // No shippedScript check here: the favorite schema comes from kFavorites.
        QVERIFY(startScratch());
    }

    void cleanup()
    {
        // Resets the version that missingDatabase lowers.
        GHTraceLog::setSystemVersion(kCurrentVersion);
        stopScratch();
    }

    void missingDatabase()
    {
        // The older generation makes no favorite.dat.
        GHTraceLog::setSystemVersion(kOlderVersion);
        // Only the flash home is given, and favorite.dat is then confirmed absent.
        GHDeviceDB::setHomeDir(m_flash, QString(), QString());
        QVERIFY(!QFileInfo::exists(favoriteDb()));

        // A prefilled entry shows that the listing leaves the map alone when there is no database.
        QMap<GHId, QString> list{{GHId(5, GHId::STORAGE), QStringLiteral("kept")}};
        GHDeviceDB::getFavoriteList(list);
        QCOMPARE(listed(list), QStringLiteral("1:5 kept"));
        QCOMPARE(GHDeviceDB::getFavoriteCount(), 0);
        GHMyFavoriteRecord record;
        record.name = QStringLiteral("untouched");
        QVERIFY(!GHDeviceDB::getMyFavorite(GHId(1, GHId::FLASH), record));
        // A failed read leaves the record as it was: id -1 from construction and the name set
        // above.
        QCOMPARE(record.id, -1);
        QCOMPARE(record.name, QStringLiteral("untouched"));
        QStringList columns{QStringLiteral("Name")};
        QSqlQuery rows = GHDeviceDB::getFavoriteData(columns);
        QVERIFY(!rows.next());
        // Insert, upload and delete all run without a database, none of them creates favorite.dat,
        // and deleteFavorite still returns true.
        GHDeviceDB::insertFavorite(record);
        GHDeviceDB::setFavoriteUpload(GHId(1, GHId::FLASH), true);
        QVERIFY(GHDeviceDB::deleteFavorite(GHId(1, GHId::FLASH)));
        QVERIFY(!QFileInfo::exists(favoriteDb()));
    }

    void listInIdOrder()
    {
        QVERIFY(twoFavorites());
        // The statement sorts by name; the map keeps its own key order, and a key it holds takes the new name.
        QMap<GHId, QString> list{{GHId(1, GHId::FLASH), QStringLiteral("old")},
                                 {GHId(1, GHId::STORAGE), QStringLiteral("card")}};
        GHDeviceDB::getFavoriteList(list);
        // Flash row 1 takes B over old, flash row 2 is added, and the card entry is left as card.
        QCOMPARE(listed(list), QStringLiteral("0:1 B,0:2 A,1:1 card"));
        QCOMPARE(GHDeviceDB::getFavoriteCount(), 2);

        QStringList columns{QStringLiteral("idMyFavorite"), QStringLiteral("Name"), QStringLiteral("Info")};
        // Rows come back in id order, 1 B then 2 A, and the NULL Info of row 2 reads as an empty
        // string.
        QSqlQuery rows = GHDeviceDB::getFavoriteData(columns);
        QStringList read;
        while (rows.next())
            read << QStringLiteral("%1 %2 %3")
                        .arg(rows.value(0).toInt())
                        .arg(rows.value(1).toString(), rows.value(2).toString());
        QCOMPARE(read.join(QLatin1Char(',')), QStringLiteral("1 B bakery,2 A "));

        // The count follows the file's current rows, not an earlier result.
        QVERIFY(GHTestSqlite::run(favoriteDb(), "DELETE FROM MyFavorite;"));
        QCOMPARE(GHDeviceDB::getFavoriteCount(), 0);
    }

    void readRecord()
    {
        QVERIFY(twoFavorites());
        // The zone string makes local time differ from UTC, which the recordTime checks below
        // depend on.
        const JXTimeZoneGuard zone("XST-2");
        GHMyFavoriteRecord record;
        // Only the row-id half names the row.
        QVERIFY(GHDeviceDB::getMyFavorite(GHId(1, GHId::STORAGE), record));
        QCOMPARE(record.id, 1);
        QCOMPARE(record.name, QStringLiteral("B"));
        QCOMPARE(record.tel, QStringLiteral("+1 555 0101"));
        QCOMPARE(record.place, QStringLiteral("Harbour Road 1"));
        QCOMPARE(record.info, QStringLiteral("bakery"));
        QCOMPARE(record.longitude, 8541700);
        QCOMPARE(record.latitude, 47376900);
        // The integer 84 is the character code of T.
        QCOMPARE(record.country, QStringLiteral("T"));
        // Local time, two hours ahead of UTC, with the Z all the same.
        QCOMPARE(record.recordTime, QStringLiteral("1970-01-01T02:00:00Z"));
        QCOMPARE(record.roadName, QStringLiteral("Harbour Road"));
        QCOMPARE(record.houseNumber, QStringLiteral("1a"));

        GHMyFavoriteRecord second;
        QVERIFY(GHDeviceDB::getMyFavorite(GHId(2, GHId::FLASH), second));
        // A negative longitude is read with its sign.
        QCOMPARE(second.longitude, -122419400);
        // A text reads as the one character of code 0; no time is second 0.
        QCOMPARE(second.country, QString(QChar(0)));
        QCOMPARE(second.country.size(), 1);
        QCOMPARE(second.recordTime, QStringLiteral("1970-01-01T02:00:00Z"));
        QVERIFY(second.tel.isEmpty());

        GHMyFavoriteRecord missing;
        // A row id with no row returns false and leaves id at -1.
        QVERIFY(!GHDeviceDB::getMyFavorite(GHId(3, GHId::FLASH), missing));
        QCOMPARE(missing.id, -1);
    }

    void insertDeleteAndUpload()
    {
        QVERIFY(twoFavorites());
        GHMyFavoriteRecord record;
        // The insert ignores this id; the new row takes 3, the next after the table's largest id,
        // 2.
        record.id = 99;
        record.name = QStringLiteral("Bob's café");
        record.tel = QStringLiteral("+41 44 000");
        record.place = QStringLiteral("Platz 3");
        // The text looks like SQL, yet it is stored verbatim and the table survives, as the query
        // below shows.
        record.info = QStringLiteral("'); drop table MyFavorite; --");
        record.longitude = -1;
        record.latitude = 2;
        record.country = QStringLiteral("T");
        record.recordTime = QStringLiteral("1970-01-01T02:00:00Z");
        GHDeviceDB::insertFavorite(record);
        // The row id is not written back; texts go in as they are (an empty one as NULL), the schema's defaults
        // fill the rest.
        QCOMPARE(record.id, 99);
        QCOMPARE(query(favoriteDb(), "select idMyFavorite, Name, Info, Longitude, Latitude, Country, RecordTime,"
                                     " CategoryID, Uploaded, RoadName is null from MyFavorite where idMyFavorite=3;"),
                 QStringLiteral("3|Bob's café|'); drop table MyFavorite; --|-1|2|T|1970-01-01T02:00:00Z|19|0|1"));

        {
            // The same name and position again: the index keeps the one there is, and that is no fault.
            GHTestSqlite::WarningCapture capture;
            record.info = QStringLiteral("second");
            // The same Name, Longitude and Latitude as row 3 collide on the FAVINDEX unique index.
            GHDeviceDB::insertFavorite(record);
            QCOMPARE(capture.warnings(), QStringList());
        }
        QCOMPARE(GHDeviceDB::getFavoriteCount(), 3);
        // Row 3 keeps its first Info, so the second insert changed nothing.
        QCOMPARE(query(favoriteDb(), "select Info from MyFavorite where idMyFavorite=3;"),
                 QStringLiteral("'); drop table MyFavorite; --"));

        // Only row 2's flag changes; rows 1 and 3 stay 0.
        GHDeviceDB::setFavoriteUpload(GHId(2, GHId::FLASH), true);
        QCOMPARE(query(favoriteDb(), "select idMyFavorite, Uploaded from MyFavorite order by idMyFavorite;"),
                 QStringLiteral("1|0\n2|1\n3|0"));
        GHDeviceDB::setFavoriteUpload(GHId(2, GHId::FLASH), false);
        QCOMPARE(query(favoriteDb(), "select Uploaded from MyFavorite where idMyFavorite=2;"), QStringLiteral("0"));

        // Only the row id counts, so a STORAGE id deletes flash row 1.
        QVERIFY(GHDeviceDB::deleteFavorite(GHId(1, GHId::STORAGE)));
        // No row of that id: the statement ran all the same.
        QVERIFY(GHDeviceDB::deleteFavorite(GHId(42, GHId::FLASH)));
        QCOMPARE(query(favoriteDb(), "select group_concat(idMyFavorite) from MyFavorite;"), QStringLiteral("2,3"));
    }

    void damagedDatabase()
    {
        QVERIFY(twoFavorites());
        // The connection is closed before the file's bytes are replaced.
        GHDeviceDB::closeStorageMapDb();
        // 4096 bytes of x with no SQLite header, the same content compared at the end.
        QVERIFY(GHTestSqlite::writeAll(favoriteDb(), QByteArray(4096, 'x')));
        GHTestSqlite::WarningCapture capture;
        QMap<GHId, QString> list;
        GHDeviceDB::getFavoriteList(list);
        QVERIFY(list.isEmpty());
        QCOMPARE(GHDeviceDB::getFavoriteCount(), 0);
        GHMyFavoriteRecord record;
        QVERIFY(!GHDeviceDB::getMyFavorite(GHId(1, GHId::FLASH), record));
        QCOMPARE(record.id, -1);
        QVERIFY(!GHDeviceDB::deleteFavorite(GHId(1, GHId::FLASH)));
        record.name = QStringLiteral("x");
        GHDeviceDB::insertFavorite(record);
        // At least one of the calls above logged a warning.
        QVERIFY(!capture.warnings().isEmpty());
        // No call wrote to the damaged file; its bytes are unchanged.
        QCOMPARE(GHTestSqlite::readAll(favoriteDb()), QByteArray(4096, 'x'));
    }
};

QTEST_GUILESS_MAIN(TestGHFavorites)
#include "tst_ghfavorites.moc"
