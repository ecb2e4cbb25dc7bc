/*
 * Exercises the device database's share import and export against a scratch flash home. Each test
 * calls home() to pick the older or current layout and point GHDeviceDB at the folders. It then
 * writes GPX or course files, or seeds rows with SQL, and calls the import or export entry points.
 * Results are checked through SQL queries on the route database and through the files left on
 * disk. Helpers in the anonymous namespace build shares and make or unpack the length-prefixed
 * zlib layout. init and cleanup start and stop the scratch area and restore the current system
 * version, so no test's layout carries into the next.
 */
#include <QtTest>

#include <QTemporaryDir>
#include <QtEndian>

#include <memory>
#include <unistd.h>
#include <zlib.h>

#include "ghtestdevicehomes.h"
#include "ghtestsqlite.h"
#include "gpx/ghgpx2.h"
#include "gpx/ghgpxreader.h"
#include "jxrealmount.h"
#include "jxtimezoneguard.h"
#include "ridelog/ghbinarylogger.h"
#include "ridelog/ghpsfheader.h"
#include "ridelog/ghpsfrecord.h"
#include "ridelog/ghtracelog.h"
#include "search/ghdevicedb.h"
#include "search/ghid.h"

using GHTestSqlite::query;
using GHTestSqlite::readAll;
using GHTestSqlite::writeAll;

namespace {

// Goes through QString, so the input is read as UTF-8; &, < and > become entities, which keeps
// titles such as the quote row from breaking the XML.
QByteArray xmlEscaped(const QByteArray& text)
{
    return QString::fromUtf8(text).toHtmlEscaped().toUtf8();
}

// A GPX share of our dialect: two track points and one route point; metadata only when sharetype is not null.
QByteArray shareGpx(const QByteArray& title, const QByteArray& sharetype, const QByteArray& trvdist = "1200",
                    const QByteArray& padding = QByteArray())
{
    // Only the title is escaped; sharetype, trvdist and padding are spliced in raw, so a caller
    // can give a non-numeric type or a large filler.
    QByteArray gpx = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<gpx xmlns=\"http://www.vexmor.example/PMZ/2/2\" creator=\"vexmor\" version=\"2.2.0.3\">\n";
    // A null QByteArray, unlike an empty one, drops the whole metadata block; the "no metadata"
    // row relies on this.
    if (!sharetype.isNull()) {
        // The bounds are chosen to show truncation, not rounding: importedColumns expects minlat
        // 47.1234567 as 47123456 and minlon -8.2000009 as -8200000, i.e. degrees times 1e6 cut
        // toward zero.
        gpx += "<metadata><name>" + xmlEscaped(title) +
               "</name><desc>Lake" + padding +
               "</desc><author><name>Ana</name></author>"
               "<time>2024-05-01T08:30:00Z</time>"
               "<bounds minlat=\"47.1234567\" minlon=\"-8.2000009\" maxlat=\"47.3\" maxlon=\"8.5\"/>"
               "<extensions><sharetype>" + sharetype +
               "</sharetype><sctry>CH</sctry><ectry>DE</ectry><splace>Basel</splace><eplace>Lörrach</eplace>"
               "<acttype>1</acttype><trvTime>3600</trvTime><trvDist>" + trvdist +
               "</trvDist><rtetype>2</rtetype></extensions></metadata>\n";
    }
    // One route point and two track points; importShares expects a current-layout route file of
    // one header plus exactly three records.
    gpx += "<rte><rtept lat=\"47.2\" lon=\"8.3\"/></rte>\n"
           "<trk><trkseg><trkpt lat=\"47.1\" lon=\"8.2\"><ele>400</ele><time>2024-05-01T08:30:00Z</time></trkpt>"
           "<trkpt lat=\"47.11\" lon=\"8.21\"><ele>401</ele><time>2024-05-01T08:30:01Z</time></trkpt>"
           "</trkseg></trk>\n</gpx>\n";
    return gpx;
}

// qCompress's layout made by zlib itself: the stated length, then the stream of data.
QByteArray compressed(const QByteArray& data, quint32 stated)
{
    // compressBound is zlib's worst-case output size; the four extra bytes in front hold the
    // prefix.
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(int(size) + 4, '\0');
    // Level 9, written just past the prefix; on success size is updated to the real compressed
    // length.
    if (compress2(reinterpret_cast<Bytef*>(out.data()) + 4, &size, reinterpret_cast<const Bytef*>(data.constData()),
                  uLong(data.size()), 9) != Z_OK)
        qFatal("compress2 failed");
    // Trims the buffer from the worst case down to the prefix plus the stream actually produced.
    out.resize(int(size) + 4);
    // The stated length is written independently of data.size(), so rows can claim more, less, 0
    // or 0x80000000 bytes.
    qToBigEndian<quint32>(stated, out.data());
    return out;
}

// Reverses compressed() for files the export produced; marker strings instead of a hard failure
// make a bad file show up in the QCOMPARE output.
QByteArray inflated(const QByteArray& data)
{
    if (data.size() < 4)
        return "<short>";
    // The prefix alone sizes the output buffer, so uncompress fails rather than grows if the
    // stream inflates past it.
    uLongf size = qFromBigEndian<quint32>(data.constData());
    QByteArray out(int(size), '\0');
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()) + 4,
                   uLong(data.size() - 4)) != Z_OK)
        return "<not zlib>";
    // Shrinks to what uncompress reports it wrote, which may be less than the prefix stated.
    out.resize(int(size));
    return out;
}

// importedWorkoutColumns expects the metadata time here to land in Workout.createtime as this very
// text, not as seconds.
const QByteArray kCourseHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<trncrs xmlns=\"http://www.vexmor.example/WRK/1/3\" creator=\"vexmor\" "
                                 "version=\"1.0\">\n<metadata><time>2024-01-02T03:04:05Z</time></metadata>\n";

// The attributes are spliced raw into <wrk>, so "" gives a workout with no id and id="" one with
// an empty id.
QByteArray courseWorkout(const QByteArray& attributes, bool withInterval = true)
{
    QByteArray workout = "<wrk " + attributes + "><name>Tempo</name><time>2024-05-01T08:30:00Z</time>";
    // The interval's values are traced in importedWorkoutColumns, e.g. location 48.5 becomes
    // durlat 48500000 and goto's text 0 becomes nextiid 0.
    if (withInterval)
        workout += "<itv id=\"1\" needLap=\"TRUE\"><name>Warm up</name>"
                   "<target type=\"2\" low=\"100\" high=\"140\" ishardcon=\"true\"/>"
                   "<duration type=\"1\" value=\"600\"><location lat=\"48.5\" lon=\"11.25\"/></duration>"
                   "<goto repeat=\"3\">0</goto><logreso>x</logreso></itv>";
    // Each call yields one closed <wrk> element, so several can be concatenated into one course.
    return workout + "</wrk>\n";
}

const QByteArray kStoredWorkout7 =
    "INSERT INTO Workout (id, wid, orgid, name) VALUES (50, 7, 7, 'old');"
    "INSERT INTO WorkoutInterval (wid, iid, name) VALUES (50, 1, 'old interval');";

} // namespace

// Uses the base class's flash, card and scratch folders and its routeDb, routeSql and
// shippedScript paths; each test owns a fresh home.
class TestGHShare : public GHTestDeviceHomes
{
    Q_OBJECT

private:
    // Route files are keyed by the Route row id; the first imported route is row 1.
    QString routeFile(int rowId) const { return m_flash + QStringLiteral("/data/route/route-%1.gpx").arg(rowId); }
    // Exports land beside the route files, e.g. export-42.wrk for workout wid 42.
    QString exported(const char* name) const { return m_flash + QLatin1String("/data/route/") + QLatin1String(name); }

    // A flash home of the layout; the older one's route.dat comes from the device, as the set-up does not make it.
    bool home(bool older, const QString& output = QString())
    {
        // The version is set before the database exists, since it decides the layout. The older
        // layout gets route.dat built here from the shipped script; the current one only gets the
        // script written, and the return value shows whether setHomeDir built the database from
        // it.
        GHTraceLog::setSystemVersion(older ? kOlderVersion : kCurrentVersion);
        if (older ? !GHTestSqlite::build(routeDb(), shippedScript()) : !writeAll(routeSql(), shippedScript()))
            return false;
        // An empty output keeps the default export folder; routeExportIntoAMissingFolder passes
        // one that does not exist.
        GHDeviceDB::setHomeDir(m_flash, m_card, output);
        return QFileInfo(routeDb()).isFile();
    }

    // Writes into the scratch in/ folder; a second share with the same name overwrites the first.
    // An empty path comes back if the write fails.
    QString share(const QByteArray& content, const QString& name = QStringLiteral("share.gpx"))
    {
        const QString path = m_scratch->path() + QLatin1String("/in/") + name;
        return writeAll(path, content) ? path : QString();
    }

    // Titles joined by '|'; an empty table yields no value, which tests compare with QString().
    QString routes() const { return query(routeDb(), "select group_concat(Title, '|') from Route;"); }

private slots:
    void init()
    {
        // The shipped script must be present, since every home() builds the database from it.
        QVERIFY(startScratch());
        QVERIFY(!shippedScript().isEmpty());
    }

    void cleanup()
    {
        // Restores the version home(true) may have changed before the scratch area goes away.
        GHTraceLog::setSystemVersion(kCurrentVersion);
        stopScratch();
    }

    void exportWorkoutAndUnknownType()
    {
        QVERIFY(home(false));
        // The workout has row id 3 and wid 42; the export is looked up by wid, so GHId(42) finds
        // it.
        QVERIFY(GHTestSqlite::run(routeDb(), "INSERT INTO Workout (id, wid, name, wtype) VALUES (3, 42, 'Hills', 1);"
                                             "INSERT INTO WorkoutInterval (wid, iid, name) VALUES (3, 1, 'Up');"));
        // Starts true so the assertion below shows the export sets it to false.
        bool uploaded = true;
        // A share type outside the handled ones yields no path.
        QCOMPARE(GHDeviceDB::getShareData(GHShareType(4), GHId(42, GHId::FLASH), uploaded, 0), QString());
        const QString path = GHDeviceDB::getShareData(SHARE_WORKOUT, GHId(42, GHId::FLASH), uploaded, 0);
        QCOMPARE(path, exported("export-42.wrk"));
        QVERIFY(!uploaded);
        const QByteArray durable = readAll(path);
        QVERIFY(durable.contains("Hills"));
        // An export for packing is the same file in the same place, only not flushed; no part file stays behind.
        QCOMPARE(GHDeviceDB::getShareData(SHARE_WORKOUT, GHId(42, GHId::FLASH), uploaded, GHTraceLog::EXPORT_SCRATCH),
                 path);
        QCOMPARE(readAll(path), durable);
        // Hidden files count too, so a leftover temporary of this export would make the list
        // differ.
        QVERIFY(QDir(QFileInfo(path).path()).entryList({QStringLiteral("*export-42*")}, QDir::Files | QDir::Hidden) ==
                QStringList{QStringLiteral("export-42.wrk")});
        // No workout has wid 43: no path and no file.
        QCOMPARE(GHDeviceDB::getShareData(SHARE_WORKOUT, GHId(43, GHId::FLASH), uploaded, 0), QString());
    }

    void exportRide_data()
    {
        QTest::addColumn<bool>("older");
        QTest::addColumn<unsigned>("flags");
        QTest::addColumn<QString>("result");
        // Flags 0 and 1 on the current layout both give plain GPX; 2 demands a sensor log, which
        // is never written here, so no file; 1 on the older layout gives compressed output.
        QTest::newRow("plain") << false << 0u << "GPX";
        QTest::newRow("sensor log required, none there") << false << 2u << "";
        QTest::newRow("current layout, flag 1") << false << 1u << "GPX";
        QTest::newRow("old layout, flag 1") << true << 1u << "compressed GPX";
    }

    void exportRide()
    {
        QFETCH(bool, older);
        QFETCH(unsigned, flags);
        QFETCH(QString, result);
        QVERIFY(home(older));
        const QString rides = m_flash + QLatin1String("/data/tracelog");
        GHTraceLog::setHomeDir(rides);
        // A ride started at 08:30 local time on 1 May 2024: its id is that wall-clock time counted as UTC.
        const quint32 rideId = 1714552200;
        // CreateTime equals the id, and Uploaded 1 is expected back through the uploaded flag.
        QVERIFY(GHTestSqlite::run(routeDb(), QStringLiteral("INSERT INTO TraceLog (idRoute, Title, CreateTime, "
                                                            "Uploaded) VALUES (%1, 'ride', %1, 1);")
                                                 .arg(rideId)
                                                 .toUtf8()));
        GHGpx2 ride;
        // The ride's points come from a GPX share read into GHGpx2 and saved as the binary GPS log
        // of that ride id.
        QVERIFY(GHGpxReader(&ride).readFile(share(shareGpx("Loop", "2"))));
        QVERIFY(GHBinaryLogger::saveGpsData(GHTraceLog::getTraceLogGPS(rideId), ride));

        bool uploaded = false;
        const QString path = GHDeviceDB::getShareData(SHARE_TRACE_LOG, GHId(int(rideId), GHId::FLASH), uploaded, flags);
        if (result.isEmpty()) {
            QCOMPARE(path, QString());
            return;
        }
        // The file name is the id read as UTC in yyyyMMddHHmmss: 1714552200 gives 20240501083000.
        QCOMPARE(path, rides + QLatin1String("/20240501083000.gpx"));
        QVERIFY(uploaded);
        // Compressed rows are inflated first; either way the track points must survive.
        const QByteArray gpx = result == QLatin1String("GPX") ? readAll(path) : inflated(readAll(path));
        QVERIFY2(gpx.contains("<trkpt"), gpx.left(300).constData());
    }

    void routeExportedOnceFromItsText()
    {
        QVERIFY(home(false));
        // The route's points live only in the Route column's text, with no route file yet.
        QVERIFY(GHTestSqlite::run(routeDb(), "INSERT INTO Route (idRoute, Title, Uploaded, Route) VALUES "
                                             "(5, 'r', 1, '<gpx>Zürich</gpx>');"));
        bool uploaded = false;
        const QString output = exported("export-5.gpx");
        QCOMPARE(GHDeviceDB::getShareData(SHARE_ROUTE, GHId(5, GHId::FLASH), uploaded, 0), output);
        QVERIFY(uploaded);
        QCOMPARE(readAll(output), QByteArray("<gpx>Zürich</gpx>"));
        QCOMPARE(readAll(routeFile(5)), QByteArray("<gpx>Zürich</gpx>"));
        // quote() tells an empty string from NULL: after the first export the text has moved to
        // the route file and the column is ''.
        QCOMPARE(query(routeDb(), "select quote(Route) from Route;"), QStringLiteral("''"));

        // From now on the file is what is exported.
        QVERIFY(writeAll(routeFile(5), "<gpx>edited</gpx>"));
        // The same export called directly now reads the route file, so the edit reaches the
        // output.
        QCOMPARE(GHDeviceDB::_preRouteToGpx(GHId(5, GHId::FLASH), uploaded), output);
        QCOMPARE(readAll(output), QByteArray("<gpx>edited</gpx>"));

        // No route 6, and route 5 looked up in another database location: both give no path.
        QCOMPARE(GHDeviceDB::_preRouteToGpx(GHId(6, GHId::FLASH), uploaded), QString());
        QCOMPARE(GHDeviceDB::_preRouteToGpx(GHId(5, GHId::DBLOC(2)), uploaded), QString());
    }

    void routeExportIntoAMissingFolder()
    {
        // The export folder does not exist, so every write of an export file fails.
        QVERIFY(home(false, m_scratch->path() + QLatin1String("/missing")));
        QVERIFY(GHTestSqlite::run(routeDb(), "INSERT INTO Route (idRoute, Title, Route) VALUES (5, 'f', 'x'),"
                                             "(6, 't', '<gpx/>');"));
        // Route 5 has a route file, route 6 only its text.
        QVERIFY(writeAll(routeFile(5), "<gpx/>"));
        bool uploaded = false;
        // The copy of the route file fails, and so does the text's write: no path to a file that is not there.
        QCOMPARE(GHDeviceDB::getShareData(SHARE_ROUTE, GHId(5, GHId::FLASH), uploaded, 0), QString());
        QCOMPARE(GHDeviceDB::getShareData(SHARE_ROUTE, GHId(6, GHId::FLASH), uploaded, 0), QString());
        // A failed export keeps route 6's text in its column and writes no route file, so the
        // points are not lost.
        QCOMPARE(query(routeDb(), "select Route from Route where idRoute=6;"), QStringLiteral("<gpx/>"));
        QVERIFY(!QFileInfo::exists(routeFile(6)));
    }

    void exportCompression_data()
    {
        QTest::addColumn<bool>("older");
        QTest::addColumn<unsigned>("flags");
        QTest::addColumn<bool>("compressed");
        // Flag 1 compresses only on the older layout; flags 6 on the older layout leave the export
        // plain.
        QTest::newRow("current layout, flag 1") << false << 1u << false;
        QTest::newRow("old layout, flag 1") << true << 1u << true;
        QTest::newRow("old layout, flags 6") << true << 6u << false;
    }

    void exportCompression()
    {
        QFETCH(bool, older);
        QFETCH(unsigned, flags);
        QFETCH(bool, compressed);
        QVERIFY(home(older));
        const QByteArray gpx = shareGpx("Loop", "1");
        // No Uploaded value is set, so uploaded is expected to come back false even though it
        // starts true.
        QVERIFY(GHTestSqlite::run(routeDb(), "INSERT INTO Route (idRoute, Title) VALUES (5, 'f');"));
        QVERIFY(writeAll(routeFile(5), gpx));
        bool uploaded = true;
        const QString path = GHDeviceDB::getShareData(SHARE_ROUTE, GHId(5, GHId::FLASH), uploaded, flags);
        QCOMPARE(path, exported("export-5.gpx"));
        QVERIFY(!uploaded);
        QCOMPARE(compressed ? inflated(readAll(path)) : readAll(path), gpx);
        // Exporting never changes the route file itself.
        QCOMPARE(readAll(routeFile(5)), gpx);
    }

    void importCompressed_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("imported");
        const QByteArray gpx = shareGpx("Loop", "1");
        // The prefix is only an upper bound: a stated length 100 bytes over the data still
        // imports.
        QTest::newRow("valid") << compressed(gpx, quint32(gpx.size())) << true;
        QTest::newRow("stated longer than the data") << compressed(gpx, quint32(gpx.size()) + 100) << true;
        // A prefix this large is refused rather than used to size a buffer.
        QTest::newRow("prefix claiming 2 GB") << compressed(gpx, 0x80000000u) << false;
        // One byte short of the real size: the stream cannot fit, so nothing is stored.
        QTest::newRow("inflating past its prefix") << compressed(gpx, quint32(gpx.size()) - 1) << false;
        QTest::newRow("prefix 0") << compressed(gpx, 0) << false;
        // A stream that inflates to zero bytes is refused even though its prefix claims 10.
        QTest::newRow("inflating to nothing") << compressed(QByteArray(), 10) << false;
        // Keeps the prefix and the start of the stream but cuts it off, so inflation cannot
        // finish.
        QTest::newRow("stream cut short") << compressed(gpx, quint32(gpx.size())).left(40) << false;
        // Four prefix bytes then 25 bytes of plain GPX text, 29 in all; the explicit size keeps
        // the leading zero bytes.
        QTest::newRow("not zlib") << QByteArray("\0\0\1\0<gpx>not compressed</gpx>", 29) << false;
        // Shorter than the four-byte prefix itself.
        QTest::newRow("three bytes") << QByteArray("\0\0\1", 3) << false;
    }

    void importCompressed()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, imported);
        // The older layout with the compressed flag set; an imported share is removed, a refused
        // one stays byte for byte.
        QVERIFY(home(true));
        QString path = share(content);
        QCOMPARE(GHDeviceDB::importShareFile(path, true), imported);
        QCOMPARE(routes(), imported ? QStringLiteral("Loop") : QString());
        QCOMPARE(QFileInfo::exists(path), !imported);
        if (!imported)
            QCOMPARE(readAll(path), content);
        else
            QCOMPARE(readAll(routeFile(1)), shareGpx("Loop", "1"));
    }

    void importShares_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("reason"); // logged when nothing is stored
        QTest::addColumn<QString>("note");   // logged once, and nothing else, when the route is stored
        // Share types 1 and 2 are stored as routes; 3 and a non-numeric type are refused with the
        // same reason, as is a share with no metadata.
        QTest::newRow("route") << shareGpx("Loop", "1") << "Loop" << "" << "";
        QTest::newRow("ride") << shareGpx("Loop", "2") << "Loop" << "" << "";
        QTest::newRow("workout type") << shareGpx("Loop", "3") << "" << "shares no route or ride" << "";
        QTest::newRow("type not a number") << shareGpx("Loop", "x") << "" << "shares no route or ride" << "";
        QTest::newRow("no metadata") << shareGpx("Loop", QByteArray()) << "" << "has no metadata" << "";
        // The title is stored verbatim and the Route table survives, so the title reaches SQL as a
        // value, not as statement text.
        QTest::newRow("quote that would end the statement")
            << shareGpx("'; drop table Route; --", "1") << "'; drop table Route; --" << "" << "";
        QTest::newRow("apostrophe") << shareGpx("Bob's ride", "1") << "Bob's ride" << "" << "";
        // The invisible mark costs the route nothing; the database would drop it all the same.
        QTest::newRow("name led by U+FEFF")
            << shareGpx("marked", "1").replace("<name>marked", "<name>\xEF\xBB\xBFLoop") << "Loop" << ""
            << "\"Loop\" is stored without its leading U+FEFF";
    }

    // A share whose route is stored is done with; one that stores nothing stays where it is, with its reason.
    void importShares()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, stored);
        QFETCH(QString, reason);
        QFETCH(QString, note);
        QVERIFY(home(false));
        QString path = share(content);
        if (!reason.isEmpty()) {
            // The warning must end with this text; ignoreMessage also fails the test if it is
            // never logged.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(reason + QLatin1String(".*nothing stored, kept$")));
            QCOMPARE(GHDeviceDB::importShareFile(path, false), false);
        } else {
            // Collects every warning during the import, so a stored share may log its note and
            // nothing else.
            GHTestSqlite::WarningCapture capture;
            QVERIFY(GHDeviceDB::importShareFile(path, false));
            const QStringList warnings = capture.warnings();
            QVERIFY2(note.isEmpty() ? warnings.isEmpty() : warnings.size() == 1 && warnings.first().contains(note),
                     qPrintable(warnings.join(QLatin1String(" | "))));
        }
        QCOMPARE(routes(), stored);
        // The share file exists afterwards exactly when it was refused.
        QCOMPARE(QFileInfo::exists(path), !reason.isEmpty());
        if (stored.isEmpty())
            return;
        // The current layout stores the points as a GPS log: two track points, then the route point.
        QCOMPARE(QFileInfo(routeFile(1)).size(), qint64(GHPSFHeader::SIZE + 3 * GHPSFRecord::SIZE));

        // A second import of the same title and length adds nothing and is done with: the route is there.
        path = share(content);
        // Duplicates are recognised by title and length; the message names the existing route id.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is stored already as route 1$")));
        QVERIFY(GHDeviceDB::importShareFile(path, false));
        QCOMPARE(routes(), stored);
        QVERIFY(!QFileInfo::exists(path));
        // No second route file is made for the duplicate.
        QVERIFY(!QFileInfo::exists(routeFile(2)));
    }

    void importedColumns()
    {
        // Zone 2 hours east of UTC: a time read as local would come out two hours early. Files of this version
        // carry no route type.
        JXTimeZoneGuard zone("XST-2");
        QVERIFY(home(false));
        QString path = share(shareGpx("Loop", "1"));
        // setShareData reports nothing, so the effect is checked in the Route row.
        GHDeviceDB::setShareData(path, false);
        // The metadata time 08:30Z comes back as 1714552200 despite the zone; LD columns take the
        // bounds' minimum, RT the maximum, both times 1e6 and truncated; RouteType stays empty
        // though rtetype is 2, and Uploaded is 0.
        QCOMPARE(query(routeDb(), "select Title, Abstract, Author, CreateTime, StartCountry, EndCountry, StartPlace,"
                                  " EndPlace, LDLon, LDLat, RTLon, RTLat, TravelTime, TotalLength, ActiveType,"
                                  " RouteType, Uploaded from Route;"),
                 QStringLiteral("Loop|Lake|Ana|1714552200|CH|DE|Basel|Lörrach|-8200000|47123456|8500000|47300000|"
                                "3600|1200|1||0"));
    }

    // Route CreateTime and workout datetime are unsigned seconds: a time they cannot hold is not stored, never
    // wrapped into another date. Each time under every test zone: no result depends on the computer's zone, also for
    // UTC times whose wall-clock reading falls in an hour a zone skips.
    void importedDates_data()
    {
        QTest::addColumn<QByteArray>("time");
        QTest::addColumn<QString>("createTime");
        QTest::addColumn<QString>("datetime");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QByteArray>("zone"); // the computer's
        // One time under test with the expected Route CreateTime and Workout datetime, the latter
        // as quote() prints it.
        struct Row
        {
            const char* name;
            const char* time;
            const char* createTime;
            const char* datetime;
            bool refused;
        };
        // A workout's datetime of 0 would list as no time: that one is not stored either.
        const Row rows[] = {
            {"1970", "1970-01-01T00:00:00Z", "0", "NULL", false},
            {"a second after 1970", "1970-01-01T00:00:01Z", "1", "1", false},
            {"last second of 2106", "2106-02-07T06:28:15Z", "4294967295", "4294967295", false},
            {"a second before 1970", "1969-12-31T23:59:59Z", "0", "NULL", true},
            {"2200", "2200-01-01T00:00:00Z", "0", "NULL", true},
            {"9999", "9999-12-31T23:59:59Z", "0", "NULL", true},
            {"in Berlin's spring-forward hour", "2024-03-31T02:30:00Z", "1711852200", "1711852200", false},
            {"in New York's spring-forward hour", "2024-03-10T02:15:00Z", "1710036900", "1710036900", false},
            {"in Santiago's skipped midnight hour", "2022-09-11T00:30:00Z", "1662856200", "1662856200", false},
            {"in Beirut's skipped midnight hour", "2023-03-26T00:30:00Z", "1679790600", "1679790600", false},
        };
        // Every row runs under every zone, and the row name carries the zone.
        for (const QByteArray& zone : JXTimeZoneGuard::testZones()) {
            for (const Row& row : rows) {
                QTest::addRow("%s, %s", row.name, zone.constData())
                    << QByteArray(row.time) << QString::fromLatin1(row.createTime)
                    << QString::fromLatin1(row.datetime) << row.refused << zone;
            }
        }
    }

    void importedDates()
    {
        QFETCH(QByteArray, time);
        QFETCH(QString, createTime);
        QFETCH(QString, datetime);
        QFETCH(bool, refused);
        QFETCH(QByteArray, zone);
        // A zone the system has no rules for is skipped, not failed.
        if (!JXTimeZoneGuard::isAvailable(zone))
            QSKIP("no rules for the zone");
        // The guard sets the computer's zone for this row and restores it at the end of the scope.
        const JXTimeZoneGuard zoneGuard(zone);
        QVERIFY(home(false));
        const QRegularExpression outside(QStringLiteral("lies outside 1970 to 2106; not stored$"));
        if (refused)
            QTest::ignoreMessage(QtWarningMsg, outside);
        // Only the metadata time, the one followed by <bounds>, is replaced; the track points keep
        // theirs.
        QString path = share(shareGpx("Loop", "1").replace("<time>2024-05-01T08:30:00Z</time><bounds",
                                                            "<time>" + time + "</time><bounds"));
        GHDeviceDB::setShareData(path, false);
        QCOMPARE(query(routeDb(), "select CreateTime from Route;"), createTime);

        // Rows expecting NULL also expect this warning, both at 0 and for refused times.
        if (datetime == QLatin1String("NULL"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                                   "^imported workout 9: .* is no time that the database gives back")));
        // The time is swapped into the workout so the same value is checked in Workout.datetime.
        path = share(kCourseHeader + courseWorkout("id=\"9\"").replace("2024-05-01T08:30:00Z", time) + "</trncrs>\n",
                     QStringLiteral("course.wrk"));
        // A workout whose time is not stored is still imported.
        QVERIFY(GHDeviceDB::importShareFile(path, false));
        QCOMPARE(query(routeDb(), "select quote(datetime) from Workout;"), datetime);
    }

    void importFailureKeepsTheShare_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("route.dat missing") << "no database";
        QTest::newRow("insert fails") << "trigger";
        QTest::newRow("route file cannot be written") << "folder in the way";
    }

    void importFailureKeepsTheShare()
    {
        QFETCH(QString, fault);
        QVERIFY(home(false));
        // Each fault strikes a different stage: no database at all, a failed Route insert, or a
        // route file that cannot be created.
        if (fault == QLatin1String("no database"))
            QVERIFY(QFile::remove(routeDb()));
        if (fault == QLatin1String("trigger"))
            QVERIFY(GHTestSqlite::run(routeDb(), "CREATE TRIGGER refuse BEFORE INSERT ON Route "
                                                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
        if (fault == QLatin1String("folder in the way"))
            QVERIFY(writeAll(routeFile(1) + QLatin1String("/inside"), "x"));
        const QByteArray content = shareGpx("Loop", "1");
        QString path = share(content);
        QVERIFY(!GHDeviceDB::importShareFile(path, false));
        QCOMPARE(readAll(path), content);
        // With a database present, no Route row remains: a route whose file fails is not left in
        // the table.
        if (fault != QLatin1String("no database"))
            QCOMPARE(query(routeDb(), "select count(*) from Route;"), QStringLiteral("0"));
    }

    void importOlderLayoutCopiesTheShare()
    {
        QVERIFY(home(true));
        const QByteArray content = shareGpx("Loop", "2");
        QString path = share(content);
        // On the older layout the GPX bytes themselves become route 1's file and the share is
        // gone.
        GHDeviceDB::setShareData(path, false);
        QCOMPARE(readAll(routeFile(1)), content);
        QVERIFY(!QFileInfo::exists(path));
    }

    void fullFileSystemLeavesTheCompressedShare()
    {
        // Mounting a tmpfs needs root; without it the test is skipped.
        if (!JXRealMount::isPossible())
            QSKIP("needs root to mount a tmpfs");
        QVERIFY(home(true));
        const QString mountPoint = m_scratch->path() + QLatin1String("/small");
        QVERIFY(QDir().mkpath(mountPoint));
        JXRealMount mount;
        QVERIFY(mount.mountTmpfs(mountPoint, QStringLiteral("64k")));
        // Compresses to a few hundred bytes, inflates to far more than is left.
        const QByteArray gpx = shareGpx("Loop", "1", "1200", QByteArray(300 * 1024, 'a'));
        // The 300 KiB filler compresses to a small share that inflates to far more than the 64k
        // mount holds.
        const QByteArray content = compressed(gpx, quint32(gpx.size()));
        QString path = mountPoint + QLatin1String("/share.gpx");
        QVERIFY(writeAll(path, content));
        // The filler takes most of what is left; a write that only partly fits is accepted as long
        // as some bytes landed.
        QVERIFY(writeAll(mountPoint + QLatin1String("/filler"), QByteArray(56 * 1024, 'f')) ||
                QFileInfo(mountPoint + QLatin1String("/filler")).size() > 0);
        // The compressed flag set: inflating runs out of space on the small mount.
        GHDeviceDB::setShareData(path, true);
        QCOMPARE(readAll(path), content);
        QCOMPARE(routes(), QString());
        // Only the share and the filler remain; no partial route file or temporary is left on the
        // mount.
        QCOMPARE(QDir(mountPoint).entryList(QDir::Files), QStringList({"filler", "share.gpx"}));
    }

    void importCourse_data()
    {
        QTest::addColumn<QByteArray>("workouts");
        QTest::addColumn<QByteArray>("setUp");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("stored");
        // wid 9 is already stored as 'there': it is skipped and kept, the others imported, and the
        // call still succeeds.
        QTest::newRow("second workout stored: skipped, the others imported")
            << courseWorkout("id=\"8\"") + courseWorkout("id=\"9\"") + courseWorkout("id=\"10\"")
            << QByteArray("INSERT INTO Workout (id, wid, name) VALUES (60, 9, 'there');"
                          "INSERT INTO WorkoutInterval (wid, iid, name) VALUES (60, 1, 'there');")
            << true << "8 Tempo,9 there,10 Tempo";
        // orgid 7 names the workout to replace: the row with wid 7 goes and wid 9 takes its place.
        QTest::newRow("orgid 7 replaced by wid 9") << courseWorkout("id=\"9\" orgid=\"7\"") << kStoredWorkout7 << true
                                                   << "9 Tempo";
        // With the insert refused, the workout to be replaced stays as it was.
        QTest::newRow("insert fails: 7 stays")
            << courseWorkout("id=\"9\" orgid=\"7\"")
            << kStoredWorkout7 + "CREATE TRIGGER refuse BEFORE INSERT ON Workout "
                                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
            << false << "7 old";
        // The replaced workout cannot be removed, in part or at all: it stays whole and its successor is not stored,
        // also when the failure ends the whole transaction.
        const QByteArray refuse = "CREATE TRIGGER refuse BEFORE DELETE ON ";
        QTest::newRow("replaced row cannot be removed: 7 stays")
            << courseWorkout("id=\"9\" orgid=\"7\"")
            << kStoredWorkout7 + refuse + "Workout BEGIN SELECT RAISE(ABORT, 'refused'); END;" << false << "7 old";
        QTest::newRow("replaced intervals cannot be removed: 7 stays")
            << courseWorkout("id=\"9\" orgid=\"7\"")
            << kStoredWorkout7 + refuse + "WorkoutInterval BEGIN SELECT RAISE(ABORT, 'refused'); END;" << false
            << "7 old";
        // RAISE(ROLLBACK) ends the surrounding transaction rather than just the statement.
        QTest::newRow("removal ends the transaction: 7 stays")
            << courseWorkout("id=\"9\" orgid=\"7\"")
            << kStoredWorkout7 + refuse + "WorkoutInterval BEGIN SELECT RAISE(ROLLBACK, 'refused'); END;" << false
            << "7 old";
        // A refused workout costs the course none of the others.
        QTest::newRow("second of three refused: the others imported")
            << courseWorkout("id=\"42\"") + courseWorkout("id=\"43\"") + courseWorkout("id=\"44\"")
            << QByteArray("CREATE TRIGGER refuse BEFORE INSERT ON Workout WHEN NEW.wid = 43 "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
            << false << "42 Tempo,44 Tempo";
        // The mark is stripped from both the workout's and the interval's names.
        QTest::newRow("names led by U+FEFF")
            << QByteArray(courseWorkout("id=\"9\"")).replace("<name>", "<name>\xEF\xBB\xBF") << QByteArray() << true
            << "9 Tempo";
        // A workout with no interval is refused.
        QTest::newRow("workout without intervals") << courseWorkout("id=\"9\"", false) << QByteArray() << false
                                                   << "";
        // An id that is no unsigned 32-bit decimal fails its workout: read as 0, two such workouts would be one, and
        // an orgid would replace workout 0.
        const QByteArray storedWorkout0 = "INSERT INTO Workout (id, wid, orgid, name) VALUES (40, 0, 0, 'zero');"
                                          "INSERT INTO WorkoutInterval (wid, iid, name) VALUES (40, 1, 'zero');";
        // Both workouts lack an id, so both fail and nothing is stored.
        QTest::newRow("two workouts without ids") << courseWorkout("") + courseWorkout("") << QByteArray() << false
                                                  << "";
        QTest::newRow("empty id") << courseWorkout("id=\"\"") << QByteArray() << false << "";
        QTest::newRow("id beyond 32 bits") << courseWorkout("id=\"4294967296\"") << QByteArray() << false << "";
        QTest::newRow("negative id") << courseWorkout("id=\"-1\"") << QByteArray() << false << "";
        // The bad id fails only its own workout; 8 is stored before it.
        QTest::newRow("id not a number, after a stored one")
            << courseWorkout("id=\"8\"") + courseWorkout("id=\"9a\"") << QByteArray() << false << "8 Tempo";
        // 4294967295 is the largest unsigned 32-bit value and is stored as is.
        QTest::newRow("largest id") << courseWorkout("id=\"4294967295\"") << QByteArray() << true
                                    << "4294967295 Tempo";
        QTest::newRow("orgid not a number: workout 0 stays")
            << courseWorkout("id=\"9\" orgid=\"seven\"") << storedWorkout0 << false << "0 zero";
        QTest::newRow("orgid beyond 32 bits: workout 0 stays")
            << courseWorkout("id=\"9\" orgid=\"4294967296\"") << storedWorkout0 << false << "0 zero";
        // With no orgid, workout 0 is left alone and 9 is added beside it.
        QTest::newRow("no orgid: replaces none") << courseWorkout("id=\"9\"") << storedWorkout0 << true
                                                 << "0 zero,9 Tempo";
    }

    void importCourse()
    {
        QFETCH(QByteArray, workouts);
        QFETCH(QByteArray, setUp);
        QFETCH(bool, result);
        QFETCH(QString, stored);
        QVERIFY(home(false));
        if (!setUp.isEmpty())
            QVERIFY(GHTestSqlite::run(routeDb(), setUp));
        QString path = share(kCourseHeader + workouts + "</trncrs>\n", QStringLiteral("course.wrk"));
        GHTestSqlite::WarningCapture warnings;
        // true only when every workout in the course is stored.
        QCOMPARE(GHDeviceDB::_importTraining(path), result);
        // A failed workout says why.
        QCOMPARE(warnings.warnings().filter(QStringLiteral("workout import: ")).isEmpty(), result);
        // Lists wid and name in wid order, so a replaced or skipped workout shows directly.
        QCOMPARE(query(routeDb(),
                       "select group_concat(wid || ' ' || name, ',') from (select * from Workout order by wid);"),
                 stored);
        // Every stored workout has its interval, and there are intervals only of stored workouts.
        QCOMPARE(query(routeDb(), "select count(*) from Workout where id not in (select wid from WorkoutInterval);") +
                     query(routeDb(), "select count(*) from WorkoutInterval where wid not in (select id from "
                                      "Workout);"),
                 QStringLiteral("00"));
    }

    // A course that failed part way is kept for another try; the retry stores what is missing, and only then is the
    // file done with.
    void retriedCourseStoresEveryWorkout()
    {
        QVERIFY(home(false));
        // Only wid 9 is refused; 8 and 10 go in.
        QVERIFY(GHTestSqlite::run(routeDb(), "CREATE TRIGGER refuse BEFORE INSERT ON Workout WHEN NEW.wid = 9 "
                                             "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
        const QByteArray content = kCourseHeader + courseWorkout("id=\"8\"") + courseWorkout("id=\"9\"") +
                                   courseWorkout("id=\"10\"") + "</trncrs>\n";
        QString path = share(content, QStringLiteral("course.wrk"));
        const QByteArray stored = "select group_concat(w.wid || ':' || i.iid) from (select * from Workout order by "
                                  "wid) w join WorkoutInterval i on i.wid = w.id;";
        {
            GHTestSqlite::WarningCapture warnings;
            // The capture takes the warnings of the refused workout.
            QVERIFY(!GHDeviceDB::importShareFile(path, false));
        }
        // A course that failed part way stays, byte for byte, for another try.
        QCOMPARE(readAll(path), content);
        QCOMPARE(query(routeDb(), stored), QStringLiteral("8:1,10:1"));

        // With the trigger gone the retry stores 9; the join shows 8 and 10 are not stored twice.
        QVERIFY(GHTestSqlite::run(routeDb(), "DROP TRIGGER refuse;"));
        QVERIFY(GHDeviceDB::importShareFile(path, false));
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(query(routeDb(), stored), QStringLiteral("8:1,9:1,10:1"));
    }

    // A commit held up by another program's read fails the import, and takes no later import down with it.
    void importAfterFailedCommit()
    {
        QVERIFY(home(false));
        // Each course file gets its own name, so later shares do not overwrite earlier ones.
        const auto course = [this](const char* id) {
            return share(kCourseHeader + courseWorkout(QByteArray("id=\"") + id + "\"") + "</trncrs>\n",
                         QStringLiteral("course%1.wrk").arg(id));
        };
        QString path = course("8");
        QVERIFY(GHDeviceDB::_importTraining(path));
        // Sets a short busy wait on the ghddb connection, so the commit blocked below fails rather
        // than waits on the reader.
        QVERIFY(GHTestSqlite::setBusyWait(QStringLiteral("ghddb"), 20));
        {
            // The read lock lasts until the end of this scope, holding up workout 9's commit.
            GHTestSqlite::ReadLock reader(routeDb());
            QVERIFY(reader.isHolding());
            GHTestSqlite::WarningCapture warnings;
            path = course("9");
            QVERIFY(!GHDeviceDB::_importTraining(path));
        }
        // The reader is gone, so this import must succeed on the same connection.
        path = course("10");
        QVERIFY(GHDeviceDB::_importTraining(path));
        // Closes the database connection before another connection reads the result.
        GHDeviceDB::closeStorageMapDb();
        QCOMPARE(query(routeDb(), "select group_concat(w.wid || ':' || i.iid) from (select * from Workout order by "
                                  "wid) w join WorkoutInterval i on i.wid = w.id;"),
                 QStringLiteral("8:1,10:1"));
    }

    void importedWorkoutColumns()
    {
        QVERIFY(home(false));
        // Each attribute maps to a column: daily "True" to 1, repeat to repeatcnt, type to wtype.
        QString path = share(kCourseHeader +
                                 courseWorkout("id=\"9\" orgid=\"9\" daily=\"True\" repeat=\"2\" type=\"3\" "
                                               "subtype=\"4\" listOrder=\"6\"") +
                                 "</trncrs>\n",
                             QStringLiteral("course.wrk"));
        GHDeviceDB::setShareData(path, false);
        QVERIFY(!QFileInfo::exists(path));
        // acttype stays NULL; datetime is the workout time as UTC seconds, createtime the course
        // metadata time as text.
        QCOMPARE(query(routeDb(), "select wid, orgid, daily, repeatcnt, wtype, subtype, name, quote(acttype), datetime,"
                                  " createtime, listOrder from Workout;"),
                 QStringLiteral("9|9|1|2|3|4|Tempo|NULL|1714552200|2024-01-02T03:04:05Z|6"));
        // needLap and ishardcon become 1, the location times 1e6, goto's text the next iid and its
        // repeat the repeat count; logreso "x" is stored as NULL.
        QCOMPARE(query(routeDb(), "select iid, needlap, name, targettype, targetlow, targethigh, targetishard, durtype,"
                                  " durvalue, durismanual, quote(dursegstart), durlat, durlon, nextiid, repeatcnt,"
                                  " quote(logreso) from WorkoutInterval;"),
                 QStringLiteral("1|1|Warm up|2|100|140|1|1|600|0|NULL|48500000|11250000|0|3|NULL"));

        // A file that is neither GPX nor a course is kept.
        path = share("not a share");
        // Plain text is neither GPX nor a course, so the import fails and leaves it as written.
        QVERIFY(!GHDeviceDB::importShareFile(path, false));
        QCOMPARE(readAll(path), QByteArray("not a share"));

        // So is a course with a workout that cannot be stored.
        const QByteArray unnamed = kCourseHeader + courseWorkout("") + "</trncrs>\n";
        path = share(unnamed, QStringLiteral("unnamed.wrk"));
        QVERIFY(!GHDeviceDB::importShareFile(path, false));
        QCOMPARE(readAll(path), unnamed);
    }
};

// Builds a main without a GUI application; the moc include after it is needed because Q_OBJECT
// sits in this source file.
QTEST_GUILESS_MAIN(TestGHShare)
#include "tst_ghshare.moc"
