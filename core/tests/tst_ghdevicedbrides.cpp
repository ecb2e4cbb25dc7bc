/*
 * Tests GHDeviceDB's ride functions against a scratch flash home prepared by GHTestDeviceHomes.
 * Each test seeds the TraceLog and Workout tables of routeDb() with SQL and writes per-ride files
 * through the GHTraceLog path getters. It then calls GHDeviceDB and checks rows with query() and
 * files with filesOf(). init must run before every test: it sets the system version, opens the
 * scratch directory and points the static GHTraceLog home at its logs folder. cleanup undoes both,
 * so no test sees another's files or database.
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

namespace {

using RideList = QVector<QPair<GHId, QString>>;

// The per-ride files that GHDeviceDB removes with a ride, by the getter that names them.
using PathOf = QString (*)(quint32);
// Eight getters, each naming one file from a ride id; filesOf's names array lists the same files
// in the same order, so both arrays and its loop bound must change together.
const PathOf kRideFiles[] = {&GHTraceLog::getTraceLogGPS, &GHTraceLog::getTraceLogTRN, &GHTraceLog::getTraceLogSTA,
                             &GHTraceLog::getTraceLogWRK, &GHTraceLog::getTraceLogUSR, &GHTraceLog::getTraceLogST2,
                             &GHTraceLog::getTraceLogPLN, &GHTraceLog::getTraceLogDBG};

// Which of the ride's files exist, as "GPS,TRN,..." in kRideFiles' order.
QString filesOf(quint32 rideId)
{
    // Parallel to kRideFiles by index: names[i] labels the file that kRideFiles[i] returns.
    static const char* const names[] = {"GPS", "TRN", "STA", "WRK", "USR", "ST2", "PLN", "DBG"};
    QStringList present;
    // The bound 8 is the length of both arrays; indexing past either one is undefined.
    for (int i = 0; i < 8; ++i) {
        // Only existence is checked, so a directory at the path counts as present, as
        // deleteReportsFilesLeft relies on.
        if (QFileInfo::exists(kRideFiles[i](rideId)))
            present << QLatin1String(names[i]);
    }
    // No file present gives an empty string, which deleteRide compares against QString().
    return present.join(QLatin1Char(','));
}

bool writeRideFiles(quint32 rideId)
{
    // Stops at the first write that fails, leaving the files written before it in place.
    for (const PathOf path : kRideFiles) {
        if (!GHTestSqlite::writeAll(path(rideId), QByteArray(100, 'x')))
            return false;
    }
    return true;
}

// "location:id title", in the list's order.
QString listed(const RideList& rides)
{
    QStringList entries;
    for (const auto& ride : rides)
        entries << QStringLiteral("%1:%2 %3").arg(ride.first.location).arg(ride.first.rowId).arg(ride.second);
    return entries.join(QLatin1Char(','));
}

} // namespace

// Relies on the base for startScratch, setUpFreshFlash, routeDb, shippedScript, m_scratch and
// kCurrentVersion.
class TestGHDeviceDBRides : public GHTestDeviceHomes
{
    Q_OBJECT

private:
    // A flash home as the device set-up leaves it, with the rides of the SQL text.
    bool flashHome(const QByteArray& rows)
    {
        // An empty SQL text skips the insert; if setUpFreshFlash fails, the short-circuit means no
        // rows are run against a half-made home.
        return setUpFreshFlash() && (rows.isEmpty() || GHTestSqlite::run(routeDb(), rows));
    }

private slots:
    void init()
    {
        // Set before the scratch home is created, ahead of startScratch.
        GHTraceLog::setSystemVersion(kCurrentVersion);
        QVERIFY(startScratch());
        // Needs m_scratch, so it can only follow a successful startScratch.
        GHTraceLog::setHomeDir(m_scratch->path() + QLatin1String("/logs"));
        // Fails every test early when shippedScript() returns nothing.
        QVERIFY(!shippedScript().isEmpty());
    }

    void cleanup()
    {
        // Clears the static home before the scratch directory is removed, so it never points at a
        // deleted path.
        GHTraceLog::setHomeDir(QString());
        stopScratch();
    }

    void listPurgesUnfinishedRides()
    {
        // The titles are exactly three dots for rides 100 and 200, and four dots for ride 500;
        // only the three-dot rides are purged, and 500 is listed like any titled ride.
        QVERIFY(flashHome("INSERT INTO TraceLog (idRoute, CreateTime, Title, StartTime) VALUES"
                          " (100, 100, '...', 90), (200, 200, '...', 10),"
                          " (300, 300, 'morning', 30), (400, 400, 'noon', 50), (500, 500, '....', 40);"));
        // The files are named by ride id, which matches CreateTime here, so either would select
        // them.
        for (const quint32 rideId : {100u, 200u, 300u, 400u, 500u})
            QVERIFY(writeRideFiles(rideId));

        // A pre-existing entry shows that getTraceLogList appends and does not clear the list.
        RideList rides{qMakePair(GHId(9, GHId::STORAGE), QStringLiteral("kept"))};
        GHDeviceDB::getTraceLogList(GHDeviceDB::ALL_ACTIVITIES, rides, false);
        // Appended after what was there, newest start first, all in the flash home.
        QCOMPARE(listed(rides), QStringLiteral("1:9 kept,0:400 noon,0:500 ....,0:300 morning"));
        // Purging deletes the two rows from the table as well as dropping them from the list: 5
        // rows minus 2 leaves 3.
        QCOMPARE(query(routeDb(), "select count(*) from TraceLog;"), QStringLiteral("3"));
        // Only the logs and the statistics of an unfinished ride go.
        for (const quint32 rideId : {100u, 200u})
            QCOMPARE(filesOf(rideId), QStringLiteral("WRK,USR,ST2,PLN,DBG"));
        // Finished rides keep all eight files.
        for (const quint32 rideId : {300u, 400u, 500u})
            QCOMPARE(filesOf(rideId), QStringLiteral("GPS,TRN,STA,WRK,USR,ST2,PLN,DBG"));
    }

    void listFilters_data()
    {
        QTest::addColumn<int>("activityType");
        QTest::addColumn<bool>("checkLogFile");
        QTest::addColumn<QString>("expected");
        // Order follows StartTime descending: 14 (50), 11 (30), 13 (20), 10 (10). Ride 12 (40) is
        // left out because it is paused; a NULL pause, as on ride 10, counts as not paused.
        QTest::newRow("every type") << 5 << false << "14,11,13,10";
        QTest::newRow("type 2") << 2 << false << "14,11,10";
        // Only rides 12 and 13 are type 1, and paused 12 drops out.
        QTest::newRow("type 1") << 1 << false << "13";
        QTest::newRow("no ride of the type") << 3 << false << "";
        // Ride 11's 92-byte log is too short and ride 13's GPS path is a directory, so only 14
        // (200 bytes) and 10 (93 bytes) pass.
        QTest::newRow("every type, logs over 92 bytes") << 5 << true << "14,10";
        // Ride 13, the one unpaused type 1 ride, has a directory for its GPS log, so nothing
        // passes.
        QTest::newRow("type 1, log missing") << 1 << true << "";
    }

    void listFilters()
    {
        // activityType arrives as an int and is cast to GHDeviceDB::ActivityType at the call.
        QFETCH(int, activityType);
        QFETCH(bool, checkLogFile);
        QFETCH(QString, expected);
        QVERIFY(flashHome("INSERT INTO TraceLog (idRoute, CreateTime, Title, ActivityType, pause, StartTime) VALUES"
                          " (10, 10, 'a', 2, NULL, 10), (11, 11, 'b', 2, 0, 30), (12, 12, 'paused', 1, 1, 40),"
                          " (13, 13, 'c', 1, 0, 20), (14, 14, 'd', 2, 0, 50);"));
        // 93 bytes: the header and two GPS records; 92 falls one byte short.
        const QPair<quint32, int> logs[] = {{10, 93}, {11, 92}, {12, 93}, {14, 200}};
        for (const auto& log : logs)
            QVERIFY(GHTestSqlite::writeAll(GHTraceLog::getTraceLogGPS(log.first), QByteArray(log.second, '\0')));
        // A directory where ride 13's GPS log belongs: the path exists but holds no log data.
        QVERIFY(QDir().mkpath(GHTraceLog::getTraceLogGPS(13)));

        RideList rides;
        GHDeviceDB::getTraceLogList(GHDeviceDB::ActivityType(activityType), rides, checkLogFile);
        QStringList ids;
        for (const auto& ride : qAsConst(rides)) {
            // Every listed ride must come back with the FLASH location.
            QCOMPARE(ride.first.location, GHId::FLASH);
            ids << QString::number(ride.first.rowId);
        }
        QCOMPARE(ids.join(QLatin1Char(',')), expected);
    }

    void newest()
    {
        QVERIFY(flashHome(QByteArray()));
        // An empty TraceLog yields -1, not 0.
        QCOMPARE(GHDeviceDB::getNewestTraceLog(), -1);
        // Paused and unfinished rides count.
        QVERIFY(GHTestSqlite::run(routeDb(), "INSERT INTO TraceLog (idRoute, Title, pause, StartTime) VALUES"
                                             " (1, 'a', 0, 10), (2, 'paused', 1, 30), (3, '...', NULL, 20);"));
        // Chosen by StartTime, not idRoute: ride 2 starts at 30, ahead of 3 at 20 and 1 at 10,
        // even though it is paused.
        QCOMPARE(GHDeviceDB::getNewestTraceLog(), 2);
        QVERIFY(
            GHTestSqlite::run(routeDb(), "INSERT INTO TraceLog (idRoute, Title, StartTime) VALUES (4, '...', 90);"));
        // A pause left unset and a three-dot title still make ride 4, at 90, the newest.
        QCOMPARE(GHDeviceDB::getNewestTraceLog(), 4);
    }

    void saveThenUpdate()
    {
        QVERIFY(flashHome(QByteArray()));
        // Above 2^31: the id is stored as the unsigned number it is.
        GHTraceLogRecord record;
        record.title = QStringLiteral("...");
        // 3000000000 exceeds 2^31 = 2147483648, so a signed 32-bit read would turn it negative.
        record.id = 3000000000u;
        QVERIFY(GHDeviceDB::saveTraceLog(&record, true));
        // An insert copies the id into CreateTime, writes 0 and an empty string for unset fields,
        // leaves pause NULL and marks the ride not uploaded.
        QCOMPARE(query(routeDb(), "select idRoute, CreateTime, Title, TotalLength, StartPlace, Uploaded, "
                                  "pause is null from TraceLog;"),
                 QStringLiteral("3000000000|3000000000|...|0||0|1"));
        // A second insert with the same id is refused.
        QVERIFY(!GHDeviceDB::saveTraceLog(&record, true));
        QVERIFY(GHDeviceDB::markTraceLogPause(record.id, 1));
        // Pause and Uploaded are set to 1 outside saveTraceLog, so the update below can be seen to
        // leave them alone.
        QVERIFY(GHTestSqlite::run(routeDb(), "UPDATE TraceLog SET Uploaded=1;"));

        record.title = QStringLiteral("Ride");
        record.abstract = QStringLiteral("abstract");
        record.author = QStringLiteral("author");
        record.startCountry = QStringLiteral("CHE");
        record.endCountry = QStringLiteral("FRA");
        record.startPlace = QStringLiteral("start");
        record.endPlace = QStringLiteral("end");
        qint32* numbers[] = {&record.totalLength,   &record.elevation,     &record.startLon,     &record.startLat,
                             &record.endLon,        &record.endLat,        &record.lowerLeftLat, &record.lowerLeftLon,
                             &record.upperRightLon, &record.upperRightLat, &record.maxElevation, &record.minElevation,
                             &record.startTime,     &record.endTime,       &record.activityType, &record.routeType};
        // The values alternate in sign, so each field gets a distinct value: i=0 gives -1, i=1
        // gives 2, i=2 gives -3, and so on up to i=15, which gives 16. Each field's position in
        // the row can then be checked, and negatives shown to survive.
        for (int i = 0; i < 16; ++i)
            *numbers[i] = i % 2 ? i + 1 : -(i + 1);
        // An update rewrites the fields. The expected row keeps CreateTime at 3000000000 and ends
        // with the two 1s set above.
        QVERIFY(GHDeviceDB::saveTraceLog(&record, false));
        QCOMPARE(query(routeDb(), "select * from TraceLog;"),
                 QStringLiteral("3000000000|Ride|abstract|-1|3000000000|author|2|-3|4|-5|6|-7|8|-9|10|CHE|FRA|start|"
                                "end|-11|12|-13|14|-15|16|1|1"));

        // No row of that id: the update runs and changes nothing.
        record.id = 7;
        // An update with no matching row still reports success.
        QVERIFY(GHDeviceDB::saveTraceLog(&record, false));
        QCOMPARE(query(routeDb(), "select count(*) from TraceLog;"), QStringLiteral("1"));
        // A null record is rejected rather than dereferenced.
        QVERIFY(!GHDeviceDB::saveTraceLog(nullptr, true));
    }

    void renameMarkAndColumns()
    {
        QVERIFY(flashHome("INSERT INTO TraceLog (idRoute, CreateTime, Title) VALUES (5, 5, 'old'), (6, 6, 'other');"));
        // The location is not looked at: rides live in the flash home only.
        QVERIFY(GHDeviceDB::renameTraceLog(GHId(5, GHId::STORAGE), QStringLiteral("new")));
        QVERIFY(GHDeviceDB::markTraceLogPause(5, 1));
        GHDeviceDB::setTraceLogUpload(GHId(5, GHId::FLASH), true);
        GHDeviceDB::setTraceLogUpload(GHId(6, GHId::FLASH), false);
        // ifnull shows ride 6's NULL pause as '-'.
        QCOMPARE(query(routeDb(), "select group_concat(Title || ':' || ifnull(pause, '-') || ':' || Uploaded) "
                                  "from TraceLog;"),
                 QStringLiteral("new:1:1,other:-:0"));

        QStringList columns{QStringLiteral("Title"), QStringLiteral("CreateTime")};
        QVector<QVariant> values;
        // Values come back in the order of columns; the integer CreateTime arrives as a qlonglong.
        GHDeviceDB::getTraceLogData(GHId(5, GHId::FLASH), columns, values);
        QCOMPARE(values, (QVector<QVariant>{QStringLiteral("new"), qlonglong(5)}));
        // This overload returns a query over every ride; value(0) is the first requested column,
        // Title.
        QSqlQuery all = GHDeviceDB::getTraceLogData(columns);
        QStringList rows;
        while (all.next())
            rows << all.value(0).toString();
        QCOMPARE(rows, (QStringList{"new", "other"}));
    }

    void deleteRide_data()
    {
        QTest::addColumn<QByteArray>("workoutLog");
        QTest::addColumn<QString>("workoutsLeft");
        // Workout 500 is one-shot, so it is deleted along with the ride, leaving 1 and 3.
        QTest::newRow("one-shot workout") << QByteArray("<wrklog id=\"500\" type=\"5\" subtype=\"0\"/>") << "1,3";
        // Workout 600 is not one-shot, so it survives the ride's deletion.
        QTest::newRow("workout of the list") << QByteArray("<wrklog id=\"600\" type=\"1\" subtype=\"0\"/>") << "1,2,3";
        QTest::newRow("id not a number") << QByteArray("<wrklog id=\"x\"/>") << "1,2,3";
        QTest::newRow("id absent") << QByteArray("<wrklog type=\"5\"/>") << "1,2,3";
        QTest::newRow("id negative") << QByteArray("<wrklog id=\"-1\"/>") << "1,2,3";
        QTest::newRow("no wrklog") << QByteArray("<other id=\"500\"/>") << "1,2,3";
        QTest::newRow("not XML") << QByteArray("\x01\x02 id=500") << "1,2,3";
        // An empty log means the WRK file is removed before the delete.
        QTest::newRow("no workout log") << QByteArray() << "1,2,3";
    }

    void deleteRide()
    {
        QFETCH(QByteArray, workoutLog);
        QFETCH(QString, workoutsLeft);
        // The files are named by CreateTime; workout 0 is one-shot, so an id read as 0 would delete it.
        QVERIFY(flashHome("INSERT INTO TraceLog (idRoute, CreateTime, Title) VALUES (7, 1700000000, 'ride'),"
                          " (8, 8, 'other');"
                          "INSERT INTO Workout (id, wid, name, oneshot) VALUES (1, 0, 'zero', 1), (2, 500, 'once', 1),"
                          " (3, 600, 'plan', 0);"));
        // Files under CreateTime are the ones that go; files under idRoute 7 and ride 8 are
        // written only to show they stay.
        QVERIFY(writeRideFiles(1700000000));
        QVERIFY(writeRideFiles(7));
        QVERIFY(writeRideFiles(8));
        const QString wrk = GHTraceLog::getTraceLogWRK(1700000000);
        // An empty workoutLog means the ride has no WRK file at all.
        if (workoutLog.isEmpty())
            QVERIFY(QFile::remove(wrk));
        else
            QVERIFY(GHTestSqlite::writeAll(wrk, workoutLog));

        // The STORAGE location is ignored, as in renameMarkAndColumns.
        QVERIFY(GHDeviceDB::deleteTraceLog(GHId(7, GHId::STORAGE)));
        QCOMPARE(query(routeDb(), "select group_concat(idRoute) from TraceLog;"), QStringLiteral("8"));
        QCOMPARE(query(routeDb(), "select group_concat(id) from Workout;"), workoutsLeft);
        // All eight files named by CreateTime are gone, including the workout log.
        QCOMPARE(filesOf(1700000000), QString());
        QCOMPARE(filesOf(7), QStringLiteral("GPS,TRN,STA,WRK,USR,ST2,PLN,DBG"));
        QCOMPARE(filesOf(8), QStringLiteral("GPS,TRN,STA,WRK,USR,ST2,PLN,DBG"));
    }

    void deleteTouchesNothingWithoutARow()
    {
        QVERIFY(flashHome("INSERT INTO TraceLog (idRoute, CreateTime, Title) VALUES (7, 7, 'ride');"
                          "INSERT INTO Workout (id, wid, name, oneshot) VALUES (2, 500, 'once', 1);"));
        QVERIFY(writeRideFiles(7));
        QVERIFY(writeRideFiles(9));
        QVERIFY(GHTestSqlite::writeAll(GHTraceLog::getTraceLogWRK(7), "<wrklog id=\"500\"/>"));
        const QString all = QStringLiteral("GPS,TRN,STA,WRK,USR,ST2,PLN,DBG");

        // An id without a row.
        QVERIFY(!GHDeviceDB::deleteTraceLog(GHId(9, GHId::FLASH)));
        QCOMPARE(filesOf(9), all);

        // A delete that the database refuses leaves the ride whole: row, files and workout.
        QVERIFY(GHTestSqlite::run(routeDb(), "CREATE TRIGGER keep BEFORE DELETE ON TraceLog "
                                             "BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
        QVERIFY(!GHDeviceDB::deleteTraceLog(GHId(7, GHId::FLASH)));
        QCOMPARE(filesOf(7), all);
        QCOMPARE(query(routeDb(), "select count(*) from TraceLog;"), QStringLiteral("1"));
        // Workout 500, named by ride 7's workout log, survives because the row delete failed.
        QCOMPARE(query(routeDb(), "select count(*) from Workout;"), QStringLiteral("1"));
    }

    // The result says whether the ride's files went with its row.
    void deleteReportsFilesLeft()
    {
        // Ride 7's CreateTime is text, so it names no files.
        QVERIFY(flashHome("INSERT INTO TraceLog (idRoute, CreateTime, Title) VALUES (7, 'soon', 'ride'),"
                          " (8, 1700000000, 'ride');"));
        QVERIFY(writeRideFiles(7));
        QVERIFY(writeRideFiles(1700000000));

        // CreateTime names no files: the row goes, whatever files the ride had stay unnamed.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^ride 7 has no usable CreateTime")));
        // The row is still deleted, but false reports that files may be left behind.
        QVERIFY(!GHDeviceDB::deleteTraceLog(GHId(7, GHId::FLASH)));
        QCOMPARE(query(routeDb(), "select group_concat(idRoute) from TraceLog;"), QStringLiteral("8"));
        // Files named by idRoute 7 are never the target, so all eight remain.
        QCOMPARE(filesOf(7), QStringLiteral("GPS,TRN,STA,WRK,USR,ST2,PLN,DBG"));

        // A GPS log that cannot be removed (a folder with something in it stands in its place).
        const QString gps = GHTraceLog::getTraceLogGPS(1700000000);
        QVERIFY(QFile::remove(gps));
        QVERIFY(QDir().mkpath(gps));
        QVERIFY(GHTestSqlite::writeAll(gps + QLatin1String("/inside"), "x"));
        // The warning names the file that could not be removed, ending in -GPS.dat.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot remove .*-GPS\\.dat$")));
        QVERIFY(!GHDeviceDB::deleteTraceLog(GHId(8, GHId::FLASH)));
        // The row goes even though a file stays.
        QCOMPARE(query(routeDb(), "select count(*) from TraceLog;"), QStringLiteral("0"));
        // Only the undeletable GPS entry remains; the other seven files were removed.
        QCOMPARE(filesOf(1700000000), QStringLiteral("GPS"));

        // A one-shot workout that cannot be removed: the workout log, the one note of which workout it is, stays.
        QVERIFY(GHTestSqlite::run(routeDb(), "INSERT INTO TraceLog (idRoute, CreateTime, Title) VALUES (9, 1700000100,"
                                             " 'ride');"
                                             "INSERT INTO Workout (id, wid, name, oneshot) VALUES (2, 500, 'once', 1);"
                                             "CREATE TRIGGER keep BEFORE DELETE ON Workout "
                                             "BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
        QVERIFY(writeRideFiles(1700000100));
        QVERIFY(GHTestSqlite::writeAll(GHTraceLog::getTraceLogWRK(1700000100), "<wrklog id=\"500\"/>"));
        {
            // The test requires only that some warning is raised, not its text; the braces close
            // the capture before the checks below.
            GHTestSqlite::WarningCapture warnings;
            QVERIFY(!GHDeviceDB::deleteTraceLog(GHId(9, GHId::FLASH)));
            QVERIFY(!warnings.warnings().isEmpty());
        }
        // The two statements' results come back joined by a newline: no ride rows left, and
        // workout 500 still present.
        QCOMPARE(query(routeDb(), "select count(*) from TraceLog; select group_concat(wid) from Workout;"),
                 QStringLiteral("0\n500"));
        // The WRK file is kept while its workout row survives; every other file of the ride is
        // removed.
        QCOMPARE(filesOf(1700000100), QStringLiteral("WRK"));
    }

    void withoutDatabase()
    {
        // A flash home whose route database is gone.
        QVERIFY(flashHome(QByteArray()));
        // GHDeviceDB's connection is closed first, so the calls below face a route database that
        // no longer exists.
        GHDeviceDB::closeStorageMapDb();
        QVERIFY(QFile::remove(routeDb()));
        QVERIFY(writeRideFiles(7));
        RideList rides{qMakePair(GHId(1, GHId::FLASH), QStringLiteral("kept"))};
        // The list is left as it was, even with checkLogFile set and ride 7's files on disk.
        GHDeviceDB::getTraceLogList(GHDeviceDB::ALL_ACTIVITIES, rides, true);
        QCOMPARE(listed(rides), QStringLiteral("0:1 kept"));
        QCOMPARE(GHDeviceDB::getNewestTraceLog(), -1);
        GHTraceLogRecord record;
        record.id = 7;
        QVERIFY(!GHDeviceDB::saveTraceLog(&record, true));
        QVERIFY(!GHDeviceDB::renameTraceLog(GHId(7, GHId::FLASH), QStringLiteral("x")));
        QVERIFY(!GHDeviceDB::markTraceLogPause(7, 1));
        QVERIFY(!GHDeviceDB::deleteTraceLog(GHId(7, GHId::FLASH)));
        // A failed delete removes none of ride 7's files.
        QCOMPARE(filesOf(7), QStringLiteral("GPS,TRN,STA,WRK,USR,ST2,PLN,DBG"));
        // None of these calls recreates the database file.
        QVERIFY(!QFileInfo::exists(routeDb()));
    }
};

// Runs the tests without a GUI application; the .moc include is needed because Q_OBJECT is
// declared in this .cpp.
QTEST_GUILESS_MAIN(TestGHDeviceDBRides)
#include "tst_ghdevicedbrides.moc"
