/*
 * Tests the map device's client class against a fake device volume built in a fresh temporary
 * folder for each test. The tests cover paths and version files, listing and deleting routes,
 * tracks, workouts and favourites, building upload packages, importing shared packages, copying
 * and zipping files, and merging and saving the profile. init points the settings at the volume's
 * version, device and profile files and copies the route schema onto it. servedDevice then runs
 * initial() so route.dat exists, and cleanup closes the storage database and clears its home
 * folders before the next test. Rides and workouts are written through the database and trace-log
 * helpers, and results are read back with SQL queries, zip listings and file times.
 */
#include <QtTest>

#include <QSemaphore>
#include <QSettings>
#include <QTemporaryDir>

#include <quazip.h>
#include <quazipfile.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "compress/jxziputil.h"
#include "device/volume/jxfsdeviceservice.h"
#include "device/zelto50/jxzelto50.h"
#include "devicefiles/ghdevicefolders.h"
#include "ghtestridelogs.h"
#include "ghtestsqlite.h"
#include "jxenv.h"
#include "jxrealmount.h"
#include "jxsharetable.h"
#include "jxtimezoneguard.h"
#include "profile/jxprofiledata.h"
#include "ridelog/ghtracelog.h"
#include "search/ghdevicedb.h"
#include "search/ghmyfavoriterecord.h"
#include "training/ghworkout.h"
#include "training/ghworkoutprovider.h"

using GHTestSqlite::query;
using GHTestSqlite::readAll;
using GHTestSqlite::writeAll;
using namespace GHTestRideLogs;

namespace {

// Group name under which setting() writes its keys, and the model name put in the registration row
// of every device the tests make.
const QString kModel = QStringLiteral("Zelto50CR");
// Path below the drive root. home() prefixes m_volume to it, so every database and profile file
// the tests touch lies inside the temporary volume.
const QString kHome = QStringLiteral("/oriska/applications/cycling");
const quint32 kRideA = 1714552200; // 2024-05-01 08:30 as a wall-clock id
// The two ids are 86400 seconds apart, which is why the upload package names their rides
// 20240501083000.pmz and 20240502083000.pmz.
const quint32 kRideB = 1714638600; // a day later

// A map device whose upload can be held on the worker thread, so that the caller's thread meets a running action.
class HeldZelto50 : public JXZelto50CR
{
public:
    // Released once by the worker thread when the upload begins. The test waits on it to know the
    // action is really running.
    QSemaphore entered;
    // The worker blocks on this until the test releases it, so the action stays running for as
    // long as the test needs.
    QSemaphore release;
    // Blocks before handing over to the real upload, so the whole action, including its use of the
    // database connections, waits behind the test.
    [[nodiscard]] bool prepareUploadData(QString& path, bool all) override
    {
        entered.release();
        release.acquire();
        return JXZelto50CR::prepareUploadData(path, all);
    }
};

// Returns the sorted entry names, an empty list for an archive with no entries, and the single
// marker "<not a zip>" when listing fails. A broken archive therefore never compares equal to an
// expected empty list.
QStringList zipEntries(const QString& path)
{
    // The unzipper refuses an archive without entries: it is the end record alone.
    const QByteArray bytes = readAll(path);
    // Twenty-two bytes is the size of an end record with no archive comment, which is the whole
    // file when no entry was ever added.
    if (bytes.size() == 22 && bytes.startsWith("PK\x05\x06"))
        return {};
    QStringList names;
    if (!JXZipUtil::entryNames(path, names))
        return {QStringLiteral("<not a zip>")};
    names.sort();
    return names;
}

// Returns one entry's bytes, or an empty array when the archive cannot be opened, the entry is
// absent or its read fails. A missing entry and an empty one look alike to callers.
QByteArray zipEntry(const QString& path, const QString& name)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip) || !zip.setCurrentFile(name))
        return QByteArray();
    QuaZipFile file(&zip);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets both the access and the modification time to the same epoch seconds, and returns true only
// when utime succeeds.
bool setModified(const QString& path, qint64 seconds)
{
    struct utimbuf times = {time_t(seconds), time_t(seconds)};
    return ::utime(QFile::encodeName(path).constData(), &times) == 0;
}

// Returns -1 when stat fails, a value no test expects, so a missing file fails the time comparison
// instead of passing silently.
qint64 modifiedSeconds(const QString& path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_mtime) : -1;
}

// Builds a settings document with one property element per key, in the map's sorted key order.
QByteArray profileXml(const QMap<QString, QString>& map)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<settings>\n";
    for (auto it = map.begin(); it != map.end(); ++it)
        xml += "<property name=\"" + it.key().toUtf8() + "\" value=\"" + it.value().toUtf8() + "\"/>\n";
    return xml + "</settings>\n";
}

// A failed read gives a map whose only key is "<unreadable>", so value lookups then return empty
// strings and the expected profile values cannot match.
QMap<QString, QString> readProfileFile(const QString& path)
{
    QByteArray raw = path.toLatin1();
    JXProfileData data(raw, ProfileFormat::XML);
    return data.readAll() ? data.getData() : QMap<QString, QString>{{"<unreadable>", ""}};
}

} // namespace

// Each private slot is one test. init and cleanup bracket every slot, and initTestCase and
// cleanupTestCase bracket the whole run.
class TestJXZelto50 : public QObject
{
    Q_OBJECT

private:
    // Made anew in init. Replacing it deletes the previous test's folder together with its volume
    // and user database.
    std::unique_ptr<QTemporaryDir> m_temp;
    // Held for the whole run so that local-time conversions of ride ids give the same results on
    // every machine.
    std::unique_ptr<JXTimeZoneGuard> m_zone;
    // Root of the fake drive, reset in init for each test. profileOnFatVolume points it at its own
    // mount instead.
    QString m_volume;

    // Joins a name to the temporary folder. Nested names such as "src/sub/a.bin" are created by
    // writeAll as needed.
    QString path(const QString& name) const { return m_temp->path() + QLatin1Char('/') + name; }
    QString home() const { return m_volume + kHome; }
    QString routeDb() const { return home() + QLatin1String("/data/route/route.dat"); }
    QString favoriteDb() const { return home() + QLatin1String("/data/poi/favorite.dat"); }
    QString profileFile() const { return home() + QLatin1String("/user_settings.xml"); }
    QString defaultsFile() const { return home() + QLatin1String("/default_settings.xml"); }
    // Lies outside the application home, in a sibling core folder. The profile tests expect the
    // unit system and the language to be kept there.
    QString coreUserFile() const { return m_volume + QLatin1String("/oriska/applications/core/user_settings.xml"); }
    // The application's temporary folder. Upload packages, export copies and unpacked shares are
    // expected below it.
    QString tmp() const { return JXEnv::getInstance()->getTmpFolder(); }

    // Writes the key under the model's group of the application's INI file. A null QVariant
    // removes the key instead, which is what lets the "absent" row of newLoadDbApi differ from its
    // "empty" row.
    void setting(const QString& key, const QVariant& value, const QString& model = kModel)
    {
        QSettings settings(JXEnv::getInstance()->getJXSettingPath(), QSettings::IniFormat);
        settings.beginGroup(model);
        if (value.isNull())
            settings.remove(key);
        else
            settings.setValue(key, value);
    }

    // Builds a device without running initial(), so tests of paths, copies and profiles work on a
    // volume with no databases.
    template <class Device = JXZelto50CR>
    std::unique_ptr<Device> makeDevice(const QString& drive)
    {
        // Registration row with the model code and name. It is passed by address to the service
        // that found the drive.
        stRegDevInfo row;
        row.code = QStringLiteral("ZL50");
        row.modelName = kModel;
        std::unique_ptr<Device> device(new Device);
        // The drive string becomes the device's root. An empty string gives the driveless device
        // of noDriveTouchesNothing.
        device->setDeviceService(JXFSDeviceService::found(drive, &row, QString()));
        return device;
    }

    // A device volume of the current generation whose databases the data-model layer makes from its route.sql.
    template <class Device = JXZelto50CR>
    std::unique_ptr<Device> servedDevice()
    {
        // initial() builds route.dat from route.sql. A failure or a missing route.dat gives
        // nullptr, so QVERIFY(device) in every caller stops the test before any database use.
        auto device = makeDevice<Device>(m_volume);
        if (!device->initial() || !QFileInfo(routeDb()).isFile())
            return nullptr;
        return device;
    }

    // Saves the ride record, then writes the GPS and sensor files at the trace-log paths for the
    // id, and a workout log and a debug file only when asked. A failing QVERIFY here returns from
    // the helper only; the failure is still recorded against the running test.
    void addRide(quint32 id, const QByteArray& workoutLog = QByteArray(), bool withDebug = false)
    {
        GHTraceLogRecord record = hourRide(id);
        QVERIFY(GHDeviceDB::saveTraceLog(&record, true));
        QVERIFY(writeAll(GHTraceLog::getTraceLogGPS(id), hourRideGps()));
        QVERIFY(writeAll(GHTraceLog::getTraceLogTRN(id), hourRideSensors()));
        if (!workoutLog.isEmpty())
            QVERIFY(writeAll(GHTraceLog::getTraceLogWRK(id), workoutLog));
        if (withDebug)
            QVERIFY(writeAll(GHTraceLog::getTraceLogDBG(id), "debug"));
    }

    // The start time is wid seconds after the epoch in UTC. For example, wid 2000 lists as 2000 s
    // UTC converted to local time, as workoutsListedAndDeletedByIndex checks.
    void addWorkout(quint32 wid, const QString& name, int type = 0)
    {
        GHWorkout workout(wid, name);
        workout.type = GHWorkout::WorkoutType(type);
        workout.time = QDateTime::fromSecsSinceEpoch(qint64(wid), Qt::UTC);
        QVERIFY(GHWorkoutProvider().create(&workout));
    }

private slots:
    void initTestCase()
    {
        // "XST-2" is a POSIX TZ string for two hours east of UTC, fixed for every test so local
        // start times are predictable.
        m_zone.reset(new JXTimeZoneGuard("XST-2"));
        // The test writes the device's data itself, as the device does, beside the client's operations.
        GHDeviceFolders::hold();
    }
    void cleanupTestCase() { GHDeviceFolders::letGo(); }

    void init()
    {
        // A fresh folder per test, so no file, database or setting target survives from one test
        // into the next.
        m_temp.reset(new QTemporaryDir);
        QVERIFY(m_temp->isValid());
        // The client's own databases live under the temporary folder too, away from any real user
        // data.
        JXEnv::getInstance()->setUserDataBaseFolder(path(QStringLiteral("user")));
        m_volume = path(QStringLiteral("volume"));
        // The three paths are relative to the drive. The device joins them to its root, so they
        // point into m_volume.
        setting(QStringLiteral("apversionpath"), QStringLiteral("/oriska/version.ini"));
        setting(QStringLiteral("deviceinipath"), QStringLiteral("/oriska/device.ini"));
        setting(QStringLiteral("profilepath"), kHome + QLatin1String("/user_settings.xml"));
        // The default version read by the tests unless one overwrites it, as deviceIniAndVersions
        // and shareTypeRewrite do.
        QVERIFY(writeAll(m_volume + QLatin1String("/oriska/version.ini"), "version=GH2.0.1.3\n"));
        // The schema comes from shared test data. initial() turns it into route.dat, and without
        // it servedDevice returns nullptr.
        QVERIFY(writeAll(home() + QLatin1String("/data/route/route.sql"),
                         readAll(QFINDTESTDATA("../../../../core/tests/flashhome/data/route/route.sql"))));
        // Makes relative paths resolve inside the temporary folder. hostileNamesRunNothing and
        // zipFilesKeepsCurrentFolder rely on knowing the current folder.
        QVERIFY(QDir::setCurrent(m_temp->path()));
    }

    void cleanup()
    {
        // Closes the storage map database and clears the home folders, so no connection or path
        // still points into a folder that the next init deletes.
        GHDeviceDB::closeStorageMapDb();
        GHDeviceDB::setHomeDir(QString(), QString(), QString());
    }

    // ---- Paths, device ini, versions -----------------------------------------------------------------------

    void pathsWithoutSettingsAreTheDrive()
    {
        // Removing the whole model group leaves every path setting absent, so each path falls back
        // to the drive root or the application home.
        QSettings(JXEnv::getInstance()->getJXSettingPath(), QSettings::IniFormat).remove(kModel);
        auto device = makeDevice(m_volume);
        QString text;
        QVERIFY(device->getDeviceIni(text));
        QCOMPARE(text, m_volume);
        QVERIFY(device->getAPVersionIni(text));
        QCOMPARE(text, m_volume);
        QVERIFY(device->getShareDataPath(text));
        QCOMPARE(text, home());
        QVERIFY(device->getTraceLogPath(text));
        QCOMPARE(text, home() + QLatin1String("/data/tracelog"));
        // With no device.ini the UUID read fails and the out-argument is emptied, not left with
        // the previous path.
        QVERIFY(!device->getUUID(text));
        QVERIFY(text.isEmpty());
        QVERIFY(!device->getTotal(text));
        QVERIFY(device->getAP(text));
        QCOMPARE(text, QStringLiteral("GH0.0.0.0"));
        QString bootLoader;
        QVERIFY(device->getBootloader(bootLoader));
        // The bootloader version is expected to equal the AP version here.
        QCOMPARE(bootLoader, text);
        QVERIFY(!device->isNewLoadDBApi());
    }

    void deviceIniAndVersions()
    {
        // UUID and Total are read from separate sections of the same INI file.
        QVERIFY(writeAll(m_volume + QLatin1String("/oriska/device.ini"),
                         "[UUID]\nUUID=ZL50000000000042\n[Total]\nVersion=T1.2\n"));
        auto device = makeDevice(m_volume);
        QString text;
        QVERIFY(device->getUUID(text));
        QCOMPARE(text, QStringLiteral("ZL50000000000042"));
        QVERIFY(device->getTotal(text));
        QCOMPARE(text, QStringLiteral("T1.2"));
        QVERIFY(device->getAP(text));
        QCOMPARE(text, QStringLiteral("GH2.0.1.3"));
        QVERIFY(writeAll(m_volume + QLatin1String("/oriska/version.ini"), "version=\n"));
        QVERIFY(device->getAP(text));
        QCOMPARE(text, QStringLiteral("GH0.0.0.0"));
        QVERIFY(device->getBootloader(text));
        QCOMPARE(text, QStringLiteral("GH0.0.0.0"));
        // A folder that is no mounted volume cannot be measured: no made-up zero capacity.
        qint64 total = -1;
        qint64 free = -1;
        QVERIFY(!device->getInternalStorage(total, free));
    }

    // Of these rows only an absent key and "0" give false. "yes" and even an empty string turn the
    // new loading on.
    void newLoadDbApi_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("absent") << QVariant() << false;
        QTest::newRow("0") << QVariant(QStringLiteral("0")) << false;
        QTest::newRow("1") << QVariant(QStringLiteral("1")) << true;
        QTest::newRow("yes") << QVariant(QStringLiteral("yes")) << true;
        QTest::newRow("empty") << QVariant(QStringLiteral("")) << true;
    }

    void newLoadDbApi()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, expected);
        // A null value removes the key, so the "absent" row tests the device's default.
        setting(QStringLiteral("newLoaddbapi"), value);
        QCOMPARE(makeDevice(m_volume)->isNewLoadDBApi(), expected);
    }

    // Without a drive, or with an empty one, nothing is read or written at the file-system root.
    void noDriveTouchesNothing()
    {
        {
            // A device whose drive is an empty string. Every call below must fail without joining
            // paths to the file-system root.
            auto device = makeDevice(QString());
            QString text;
            QVERIFY(!device->getAPPath(text));
            QVERIFY(!device->getProfileFilePath(text));
            // getAP must leave its out-argument untouched when it fails, so the caller's "kept"
            // survives.
            QString version = QStringLiteral("kept");
            QVERIFY(!device->getAP(version));
            QCOMPARE(version, QStringLiteral("kept"));
            QVERIFY(!device->getBootloader(text));
            QVERIFY(!device->existRouteDat());
            QVERIFY(!device->isExistUpdatingFlag());
            qint64 total = 0;
            qint64 free = 0;
            QVERIFY(!device->getInternalStorage(total, free));
            QVERIFY(!device->initial());
            QMap<QString, QString> profile;
            QVERIFY(!device->getProfile(profile));
            QVERIFY(!device->saveProfile({{QStringLiteral("User Name"), QStringLiteral("x")}}));
            QVERIFY(!device->prepareUploadProfile(path(QStringLiteral("up.xml"))));
            QVERIFY(!device->setShareData(path(QStringLiteral("none.zip"))));
        }
        // Checked after the device has been destroyed, so nothing done during its lifetime created
        // /oriska at the root.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/oriska")));
    }

    void initialAfterCutCopy()
    {
        // Five case spellings of the version file. On a case-sensitive volume each one is a
        // separate file.
        const QStringList names{"version.ini", "Version.ini", "VERSION.ini", "VERSION.INI", "Version.Ini"};
        for (const QString& name : names)
            QVERIFY(writeAll(m_volume + QLatin1String("/oriska/") + name, "version=GH2.0.1.3\n"));
        // A normal initial() removes none of them.
        QVERIFY(servedDevice());
        for (const QString& name : names)
            QVERIFY2(QFileInfo::exists(m_volume + QLatin1String("/oriska/") + name), qPrintable(name));

        // The updating flag file at the drive root makes initial() remove every spelling of the
        // version file, as the loop below checks.
        QVERIFY(writeAll(m_volume + QLatin1String("/updating@@!.ini"), "1"));
        QVERIFY(servedDevice());
        for (const QString& name : names)
            QVERIFY2(!QFileInfo::exists(m_volume + QLatin1String("/oriska/") + name), qPrintable(name));
        // After initial() the database and trace-log layers point into this volume, and exports go
        // to a folder below tmp().
        QCOMPARE(GHDeviceDB::getFlashHome(), home());
        QCOMPARE(GHDeviceDB::getOutputHome(), tmp() + QLatin1String("/Zelto50ExportTmp"));
        QCOMPARE(GHTraceLog::getHomeDir(), home() + QLatin1String("/data/tracelog"));
    }

    // ---- Lists and deletes ------------------------------------------------------------------------------------

    void listsBothWays()
    {
        auto device = servedDevice();
        QVERIFY(device);
        addRide(kRideA);
        addRide(kRideB);
        // Marks ride B paused, adds route 9 with every column the list reports, and adds route 4
        // with uploaded set to 0.
        QVERIFY(GHTestSqlite::run(routeDb(), QStringLiteral("UPDATE TraceLog SET pause=1 WHERE idRoute=%1;"
                                                            "INSERT INTO Route (idRoute, Title, ActiveType, "
                                                            "TotalLength, StartPlace, EndPlace, Uploaded) VALUES "
                                                            "(9, 'Lake', 3, 4200, 'Basel', 'Bern', 1),"
                                                            "(4, 'Hill', 1, 800, 'A', 'B', 0);")
                                                 .arg(kRideB)
                                                 .toUtf8()));
        // Each loading way, chosen through the newLoaddbapi setting, must give the same routes and
        // points of interest.
        for (const char* way : {"0", "1"}) {
            setting(QStringLiteral("newLoaddbapi"), QLatin1String(way));
            QVector<JXClientData> routes;
            // Calling twice shows that the list is appended to, not cleared. Two routes per call
            // give 4 entries, and the checked order 4, 9, 4 shows that each call lists ids in
            // ascending order.
            device->getRoutes(routes);
            device->getRoutes(routes);
            QCOMPARE(routes.size(), 4);
            QCOMPARE(routes.at(0).id, 4);
            QCOMPARE(routes.at(1).id, 9);
            QCOMPARE(routes.at(2).id, 4);
            const JXClientData& lake = routes.at(1);
            QCOMPARE(lake.name, QStringLiteral("Lake"));
            QCOMPARE(lake.activityType, 3);
            QCOMPARE(lake.distance, 4200);
            QCOMPARE(lake.startPlace, QStringLiteral("Basel"));
            QCOMPARE(lake.endPlace, QStringLiteral("Bern"));
            QVERIFY(lake.uploaded);
            // Routes carry data kind 1, tracks 2 and workouts 3 in these lists.
            QCOMPARE(lake.dataKind, 1);

            QVector<JXClientData> tracks;
            device->getTracks(tracks);
            // The paused ride is listed the new way only.
            QCOMPARE(tracks.size(), way[0] == '0' ? 1 : 2);
            QCOMPARE(quint32(tracks.at(0).id), kRideA);
            QCOMPARE(tracks.at(0).name, QStringLiteral("Ride %1").arg(kRideA));
            QCOMPARE(tracks.at(0).startTime, QDateTime::fromSecsSinceEpoch(kRideA, Qt::UTC).toLocalTime());
            // hourRide lasts 3600 s, so the end time is the start id plus 3600.
            QCOMPARE(tracks.at(0).endTime.toSecsSinceEpoch(), qint64(kRideA) + 3600);
            QCOMPARE(tracks.at(0).activityType, 2);
            QCOMPARE(tracks.at(0).distance, 12345);
            QCOMPARE(tracks.at(0).dataKind, 2);

            QVector<JXClientData> pois;
            // The favourites come from favorite.dat as made at initial(), which holds one entry
            // here.
            device->getPOIs(pois);
            QCOMPARE(pois.size(), 1);
            QCOMPARE(pois.at(0).name, QStringLiteral("Vexmor Head Office"));
            QCOMPARE(pois.at(0).desc, QStringLiteral("Vexmor customer service"));
            // Coordinates are compared as the stored integers, for example 47376900, not as
            // degrees.
            QCOMPARE(pois.at(0).latitude, 47376900);
            QCOMPARE(pois.at(0).longitude, 8541700);
        }
        // No connection to route.dat may stay open after both ways have run.
        QCOMPARE(GHTestSqlite::openDescriptors(routeDb()), 0);
    }

    // The old way reads each favourite on its own: one whose row cannot be read lends nothing of its neighbour.
    void unreadableFavouriteBetweenGoodOnes()
    {
        auto device = servedDevice();
        QVERIFY(device);
        // The middle id does not fit the list's 32-bit ids, so the row it is listed under does not exist.
        QVERIFY(GHTestSqlite::run(favoriteDb(), "DELETE FROM MyFavorite;"
                                                "INSERT INTO MyFavorite (idMyFavorite, Name, Info, Place, Longitude, "
                                                "Latitude) VALUES (-10, 'first', 'i1', 'p1', 11, 12),"
                                                "(4294967346, 'lost', 'i2', 'p2', 21, 22),"
                                                "(100, 'last', 'i3', 'p3', 31, 32);"));
        // 4294967346 is 2^32 + 50. Cut to the list's 32 bits it becomes id 50, which no row has.
        // The middle entry therefore keeps its listed name but gets an empty description and place
        // and zero coordinates, and its neighbours are unaffected.
        QVector<JXClientData> pois;
        device->getPOIs(pois);
        QCOMPARE(pois.size(), 3);
        QCOMPARE(pois.at(0).name, QStringLiteral("first"));
        QCOMPARE(pois.at(0).place, QStringLiteral("p1"));
        QCOMPARE(pois.at(1).name, QStringLiteral("lost"));
        QCOMPARE(pois.at(1).desc, QString());
        QCOMPARE(pois.at(1).place, QString());
        QCOMPARE(pois.at(1).latitude, 0);
        QCOMPARE(pois.at(1).longitude, 0);
        QCOMPARE(pois.at(2).desc, QStringLiteral("i3"));
        QCOMPARE(pois.at(2).latitude, 32);
    }

    // A cut-off update whose version file cannot be removed, or whose folder cannot be listed, still has the device
    // updated again.
    void cutOffUpdateWhoseVersionFileStays_data()
    {
        // The version file is blocked either by a folder at its own path or by its folder being a
        // symbolic link.
        QTest::addColumn<bool>("folderIsLink");
        QTest::newRow("a folder at its name") << false;
        QTest::newRow("its folder a link") << true;
    }

    void cutOffUpdateWhoseVersionFileStays()
    {
        QFETCH(bool, folderIsLink);
        auto device = makeDevice(m_volume);
        // The flag marks an update in progress. The version file is then removed, so initial() has
        // to deal with a half-finished update.
        QVERIFY(device->setUpdatingFlag(true));
        const QString versionFile = m_volume + QLatin1String("/oriska/version.ini");
        QFile::remove(versionFile);
        if (folderIsLink) {
            const QString elsewhere = path(QStringLiteral("elsewhere"));
            QVERIFY(writeAll(elsewhere + QLatin1String("/version.ini"), "version=GH2.0.1.3\n"));
            // The appath setting makes the AP folder /ap on the drive, here a link to a folder
            // outside the volume that still holds a version file.
            QVERIFY(QFile::link(elsewhere, m_volume + QLatin1String("/ap")));
            setting(QStringLiteral("appath"), QStringLiteral("/ap"));
        } else {
            // A folder made at the version file's own path cannot be removed as a file.
            QVERIFY(QDir().mkpath(versionFile));
        }
        JXEnv* env = JXEnv::getInstance();
        // The force flag is cleared before the check, so that only this initial() can set it, and
        // cleared after, so that no later test inherits it.
        env->setForceDeviceUpdate(false);
        QVERIFY(device->initial());
        QVERIFY(env->isForceDeviceUpdate());
        env->setForceDeviceUpdate(false);
    }

    void deletes()
    {
        auto device = servedDevice();
        QVERIFY(device);
        addRide(kRideA);
        QVERIFY(GHTestSqlite::run(routeDb(), "INSERT INTO Route (idRoute, Title) VALUES (9, 'Lake');"));
        // The missing ids 77 and 55 do not fail their deletes.
        QVERIFY(device->deleteRoutes({9, 77}));
        QVERIFY(device->deleteTracks({int(kRideA)}));
        QVERIFY(device->deletePOIs({1, 55}));
        // Both tables are empty. Deleting the track removed its TraceLog row as well as its GPS
        // file.
        QCOMPARE(query(routeDb(), "select count(*) from Route; select count(*) from TraceLog;"),
                 QStringLiteral("0\n0"));
        QCOMPARE(query(favoriteDb(), "select count(*) from MyFavorite;"), QStringLiteral("0"));
        QVERIFY(!QFileInfo::exists(GHTraceLog::getTraceLogGPS(kRideA)));

        // With route.dat gone, route, track and workout deletes fail. Favourites live in
        // favorite.dat, so the favourite delete still succeeds.
        QFile::remove(routeDb());
        QVERIFY(!device->deleteRoutes({1}));
        QVERIFY(!device->deleteTracks({1}));
        QVERIFY(!device->deleteWorkouts({0}));
        QVERIFY(device->deletePOIs({1}));
        QVector<JXClientData> items;
        // Each list leaves items empty, whatever it was asked for.
        device->getRoutes(items);
        device->getTracks(items);
        device->getWorkouts(items);
        QVERIFY(items.isEmpty());
        // Without its ride database the device's records are unread: no list says it holds none.
        const QString list = path(QStringLiteral("list.xml"));
        // The share list is produced asynchronously. The done signal fires, the device reports an
        // error, and no list file is written.
        QSignalSpy listed(device.get(), &JXClient::getShareDataListDone);
        QVERIFY(device->getShareDataList({list, QString(), QString()}));
        QVERIFY(listed.wait());
        QVERIFY(device->getError(nullptr));
        QVERIFY(!QFileInfo::exists(list));

        // A delete that fails is not reported as done.
        QVERIFY(writeAll(favoriteDb(), "not a database"));
        QVERIFY(!device->deletePOIs({1}));
    }

    void workoutsListedAndDeletedByIndex()
    {
        auto device = servedDevice();
        QVERIFY(device);
        // Four workouts start at 1000 to 4000 s. The one of type 5 is not listed, which leaves
        // three.
        addWorkout(1000, QStringLiteral("Old"));
        addWorkout(2000, QStringLiteral("Mid"));
        addWorkout(3000, QStringLiteral("New"));
        addWorkout(4000, QStringLiteral("Kept apart"), 5);
        QVector<JXClientData> workouts;
        device->getWorkouts(workouts);
        QCOMPARE(workouts.size(), 3);
        // Workout ids in the list are positions starting at 0, not wids, which is why deletes
        // below go by index.
        QCOMPARE(workouts.at(0).id, 0);
        QCOMPARE(workouts.at(0).dataKind, 3);
        QStringList names;
        for (const JXClientData& item : workouts)
            names << item.name;
        QVERIFY2(names.contains(QStringLiteral("Mid")), qPrintable(names.join(',')));
        // No order of names is assumed: the index of "Mid" is looked up by name.
        const int mid = names.indexOf(QStringLiteral("Mid"));
        QCOMPARE(workouts.at(mid).startTime, QDateTime::fromSecsSinceEpoch(2000, Qt::UTC).toLocalTime());

        // -1, 3 and 99 all lie outside indexes 0 to 2. Nothing is deleted, yet the call reports
        // success.
        QVERIFY(device->deleteWorkouts({-1, 3, 99}));
        QCOMPARE(query(routeDb(), "select count(*) from Workout;"), QStringLiteral("4"));
        // A removal the database refuses is reported, and the workout stays listed for another try.
        QVERIFY(GHTestSqlite::run(routeDb(), "CREATE TRIGGER keep BEFORE DELETE ON Workout "
                                             "BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
        {
            GHTestSqlite::WarningCapture warnings;
            // The capture collects the warning printed for the refused delete, so it does not fail
            // the run.
            QVERIFY(!device->deleteWorkouts({mid}));
        }
        QCOMPARE(query(routeDb(), "select count(*) from Workout;"), QStringLiteral("4"));
        QVERIFY(GHTestSqlite::run(routeDb(), "DROP TRIGGER keep;"));
        // The same index twice, then again in a later call: one workout goes, the others keep their indexes.
        QVERIFY(device->deleteWorkouts({mid, mid}));
        // The repeated index and the later call remove only one workout: the count goes from 4 to
        // 3, and no neighbour moves into the freed index.
        QVERIFY(device->deleteWorkouts({mid}));
        QCOMPARE(query(routeDb(), "select count(*) from Workout;"), QStringLiteral("3"));
        QCOMPARE(query(routeDb(), "select count(*) from Workout where name like '%Mid%';"), QStringLiteral("0"));
        // The other index still names the workout it named in the first listing, so deleting it
        // removes exactly names.at(other).
        const int other = mid == 0 ? 1 : 0;
        QVERIFY(device->deleteWorkouts({other}));
        // After arg the pattern becomes, for example, '%Old%', matching the deleted workout's
        // name.
        QCOMPARE(query(routeDb(), QStringLiteral("select count(*) from Workout where name like '%%1%';")
                                      .arg(names.at(other))
                                      .toUtf8()),
                 QStringLiteral("0"));
    }

    // While an action runs on the worker thread, the caller's thread leaves the shared connections alone.
    void listsWaitForRunningAction()
    {
        // The held device makes upload actions block on the worker thread until the test releases
        // them.
        auto device = servedDevice<HeldZelto50>();
        QVERIFY(device);
        QVERIFY(GHTestSqlite::run(routeDb(), "INSERT INTO Route (idRoute, Title) VALUES (9, 'Lake');"));
        // Starts the upload on the worker. The test waits up to 10000 ms for it to reach the held
        // point.
        QVERIFY(device->makeUploadZip());
        QVERIFY(device->entered.tryAcquire(1, 10000));
        QVector<JXClientData> items;
        // While the action runs, lists return nothing and deletes fail, instead of using the
        // connections the worker holds.
        device->getRoutes(items);
        device->getPOIs(items);
        QVERIFY(items.isEmpty());
        QVERIFY(!device->deleteRoutes({9}));
        QVERIFY(!device->deletePOIs({1}));
        device->release.release();
        // Polls until the action ends. Afterwards the list works again and shows route 9.
        QTRY_VERIFY(!device->isBusy());
        device->getRoutes(items);
        QCOMPARE(items.size(), 1);
    }

    // ---- Transfers ------------------------------------------------------------------------------------------

    void workoutReference_data()
    {
        QTest::addColumn<QString>("text");
        // An expected value of -1 means no id should be found.
        QTest::addColumn<qint64>("expected");
        QTest::newRow("inside") << "<gpx><wrklog id=\"7\" type=\"0\">" << qint64(7);
        // A tag at the very start of the text is not found; only a tag after some text counts.
        QTest::newRow("at position 0") << "<wrklog id=\"7\">" << qint64(-1);
        // Of two tags, the first one gives the id: 12, not 9.
        QTest::newRow("twice") << "<gpx><wrklog id=\"12\"/><wrklog id=\"9\"/>" << qint64(12);
        QTest::newRow("case differs") << "<gpx><WRKLOG id=\"7\">" << qint64(-1);
        QTest::newRow("no closing quote") << "<gpx><wrklog id=\"7" << qint64(-1);
        QTest::newRow("not a number") << "<gpx><wrklog id=\"x7\">" << qint64(-1);
    }

    void workoutReference()
    {
        QFETCH(QString, text);
        QFETCH(qint64, expected);
        quint32 id = 0;
        QCOMPARE(JXZelto50::workoutIdOfRide(text, id), expected >= 0);
        if (expected >= 0)
            QCOMPARE(qint64(id), expected);
    }

    void uploadPackage()
    {
        auto device = servedDevice();
        QVERIFY(device);
        // Workout wid 7 is referenced by ride A's workout log, so the package must carry it as
        // export-7.wrk.
        addWorkout(7, QStringLiteral("Tempo"));
        addRide(kRideA, "<wrklog id=\"7\" type=\"0\" subtype=\"0\"></wrklog>", true);
        addRide(kRideB);
        const QString pmzA = QStringLiteral("20240501083000.pmz");
        const QString pmzB = QStringLiteral("20240502083000.pmz");

        QString package;
        // With an empty path and all false, the package is written to tmp()/up.zip and that path
        // is returned.
        QVERIFY(device->prepareUploadData(package, false));
        QCOMPARE(package, tmp() + QLatin1String("/up.zip"));
        // Each ride goes in as a .pmz named by its local start time, the referenced workout as
        // export-7.wrk, and the raw trace files in flash.dat.
        QCOMPARE(zipEntries(package), (QStringList{pmzA, pmzB, "export-7.wrk", "flash.dat"}));
        QVERIFY(zipEntry(package, pmzA).contains("<wrklog id=\"7\""));
        QVERIFY(zipEntry(package, pmzA).contains("JX2.8.0.99"));
        const QString flash = path(QStringLiteral("flash.dat"));
        QVERIFY(writeAll(flash, zipEntry(package, QStringLiteral("flash.dat"))));
        // flash.dat is itself a zip of trace files. Only ride A was given a debug file, so it has
        // three entries and ride B two.
        QCOMPARE(zipEntries(flash), (QStringList{QFileInfo(GHTraceLog::getTraceLogDBG(kRideA)).fileName(),
                                                 QFileInfo(GHTraceLog::getTraceLogGPS(kRideA)).fileName(),
                                                 QFileInfo(GHTraceLog::getTraceLogTRN(kRideA)).fileName(),
                                                 QFileInfo(GHTraceLog::getTraceLogGPS(kRideB)).fileName(),
                                                 QFileInfo(GHTraceLog::getTraceLogTRN(kRideB)).fileName()}));
        // Both rides are marked as uploaded once the package is made.
        QCOMPARE(query(routeDb(), "select group_concat(Uploaded) from TraceLog;"), QStringLiteral("1,1"));

        // Every ride went out already: the next package carries none.
        QString second = path(QStringLiteral("second.zip"));
        // The existing "old" file is replaced. zipEntries returns an empty list only for a real
        // archive with no entries.
        QVERIFY(writeAll(second, "old"));
        QVERIFY(device->prepareUploadData(second, false));
        QCOMPARE(zipEntries(second), QStringList());

        QVERIFY(GHTestSqlite::run(routeDb(), QStringLiteral("UPDATE TraceLog SET Uploaded=0 WHERE idRoute=%1;")
                                                 .arg(kRideB)
                                                 .toUtf8()));
        QString all = path(QStringLiteral("all.zip"));
        // all=true takes ride A, already uploaded, and ride B, unmarked again. B stays 0
        // afterwards, so the full package does not mark what it sends.
        QVERIFY(device->prepareUploadData(all, true));
        QCOMPARE(zipEntries(all), (QStringList{pmzA, pmzB, "export-7.wrk", "flash.dat"}));
        QCOMPARE(query(routeDb(), "select group_concat(Uploaded) from TraceLog order by idRoute;"),
                 QStringLiteral("1,0"));
    }

    void failedPackageLeavesRidesUnmarked()
    {
        auto device = servedDevice();
        QVERIFY(device);
        addRide(kRideA);
        // The parent folders do not exist, so the package cannot be written.
        QString package = path(QStringLiteral("missing/folder/up.zip"));
        QVERIFY(!device->prepareUploadData(package, false));
        QCOMPARE(query(routeDb(), "select Uploaded from TraceLog;"), QStringLiteral("0"));
        QVERIFY(!QFileInfo::exists(package));
    }

    void rawExport()
    {
        auto device = servedDevice();
        QVERIFY(device);
        addRide(kRideA);
        // The raw export writes one GPX per ride, named by its start time, and does not mark the
        // ride as uploaded.
        const QStringList copied = device->saveDeviceRawData(path(QStringLiteral("out/rides")));
        QCOMPARE(copied, QStringList{path(QStringLiteral("out/rides/20240501083000.gpx"))});
        QCOMPARE(query(routeDb(), "select Uploaded from TraceLog;"), QStringLiteral("0"));

        // A file stands where the folder should go.
        QVERIFY(writeAll(path(QStringLiteral("blocked")), "x"));
        // A file named "blocked" stands where the folder should go. The result is empty and the
        // temporary export folder is left empty.
        QVERIFY(device->saveDeviceRawData(path(QStringLiteral("blocked/rides"))).isEmpty());
        QVERIFY(QDir(tmp() + QLatin1String("/Zelto50ExportTmp")).isEmpty());
    }

    // Each file of a package is imported on its own; the package counts as stored only when every file is, and a
    // failure names the files that were not. What could be stored is, and the rest is never reported as stored.
    void shareImport_data()
    {
        // Rows list the files packed into the share, SQL to run on route.dat first, the files the
        // failure should name, and the expected "route titles | workout ids".
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QByteArray>("setUp"); // SQL run on route.dat first
        // The unpacked files the failure names, GPX files by their name after unpacking; empty when all are stored.
        QTest::addColumn<QString>("notStored");
        QTest::addColumn<QString>("stored");    // Route titles, then workout ids
        // ABORT undoes only the refused insert into Route.
        const QByteArray refuseRoutes = "CREATE TRIGGER refuse BEFORE INSERT ON Route "
                                        "BEGIN SELECT RAISE(ABORT, 'held'); END;";
        // ROLLBACK on WorkoutInterval ends the whole transaction in which the workout is being
        // imported.
        const QByteArray endWorkoutTransaction = "CREATE TRIGGER refuse BEFORE INSERT ON WorkoutInterval "
                                                 "BEGIN SELECT RAISE(ROLLBACK, 'held'); END;";
        // Both files are stored: route "Shared" and workout 9.
        QTest::newRow("a ride and a course") << QStringList{"ride.pmz", "course.wrk"} << QByteArray() << ""
                                             << "Shared | 9";
        // huge.pmz is one byte over the read cap. It is named under its unpacked .gpx name, and
        // the ride after it is still stored.
        QTest::newRow("a file over the read cap") << QStringList{"huge.pmz", "ride.pmz"} << QByteArray()
                                                  << "huge.gpx" << "Shared | ";
        // The route is refused, but the course in the same package is stored as workout 9.
        QTest::newRow("the route cannot be inserted") << QStringList{"ride.pmz", "course.wrk"} << refuseRoutes
                                                      << "ride.gpx" << " | 9";
        // The ended transaction takes the workout with it, so no wid remains and course.wrk is
        // named.
        QTest::newRow("the workout's transaction ends")
            << QStringList{"ride.pmz", "course.wrk"} << endWorkoutTransaction << "course.wrk" << "Shared | ";
        // two.wrk holds workouts 42 and 43. Neither can be inserted, so the file is named while
        // the ride is stored.
        QTest::newRow("every workout of a course refused")
            << QStringList{"ride.pmz", "two.wrk"}
            << QByteArray("CREATE TRIGGER refuse BEFORE INSERT ON Workout BEGIN SELECT RAISE(ABORT, 'held'); END;")
            << "two.wrk" << "Shared | ";
        // A course whose wrk has orgid but no id attribute is not stored.
        QTest::newRow("a workout without an id") << QStringList{"ride.pmz", "noid.wrk"} << QByteArray()
                                                 << "noid.wrk" << "Shared | ";
        // The file that differs from the ride only in a lower-case share type 0 is named not
        // stored, while ride.pmz's route is stored.
        QTest::newRow("points of interest") << QStringList{"poi.pmz", "ride.pmz"} << QByteArray() << "poi.gpx"
                                            << "Shared | ";
        // Its route keeps the name the file gives in its own encoding.
        QTest::newRow("a ride in ISO-8859-1") << QStringList{"latin.pmz"} << QByteArray() << "" << "Caf\u00E9 | ";
    }

    void shareImport()
    {
        QFETCH(QStringList, files);
        QFETCH(QByteArray, setUp);
        QFETCH(QString, notStored);
        QFETCH(QString, stored);
        auto device = servedDevice();
        QVERIFY(device);
        // The ride: an upper-case share type of 2, the name "Shared" and two track points a second
        // apart.
        const QByteArray ride = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<gpx xmlns=\"http://www.vexmor.example/PMZ/2/2\" creator=\"vexmor\" version=\"2.2.0.3\">"
                                "<metadata><name>Shared</name><extensions><SHARETYPE>2</SHARETYPE><trvDist>900"
                                "</trvDist></extensions></metadata>"
                                "<trk><trkseg><trkpt lat=\"47.1\" lon=\"8.2\"><ele>400</ele>"
                                "<time>2024-05-01T08:30:00Z</time></trkpt><trkpt lat=\"47.11\" lon=\"8.21\">"
                                "<ele>401</ele><time>2024-05-01T08:30:01Z</time></trkpt></trkseg></trk></gpx>\n";
        // Builds a course document. The given attributes go on the wrk element, and id="N" is
        // expected to become wid N.
        const auto course = [](const QByteArray& attributes) {
            return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<trncrs xmlns=\"http://www.vexmor.example/WRK/1/3\" "
                   "creator=\"vexmor\" version=\"1.0\"><wrk " +
                   attributes + "><name>Tempo</name><itv id=\"1\"><name>Go</name></itv></wrk></trncrs>\n";
        };
        QVERIFY(writeAll(path(QStringLiteral("pack/ride.pmz")), ride));
        // Same bytes as the ride except the share-type element, written as a lower-case element
        // holding 0.
        QVERIFY(writeAll(path(QStringLiteral("pack/poi.pmz")),
                         QByteArray(ride).replace("<SHARETYPE>2</SHARETYPE>", "<sharetype>0</sharetype>")));
        // The declaration says ISO-8859-1 and the name is written as a single byte, which the row
        // expects as the title "Café".
        QVERIFY(writeAll(path(QStringLiteral("pack/latin.pmz")),
                         QByteArray(ride)
                             .replace("encoding=\"UTF-8\"", "encoding=\"ISO-8859-1\"")
                             .replace("<name>Shared</name>", "<name>Caf\xE9</name>")));
        QVERIFY(writeAll(path(QStringLiteral("pack/course.wrk")), course("id=\"9\"")));
        QVERIFY(writeAll(path(QStringLiteral("pack/noid.wrk")), course("orgid=\"9\"")));
        // The first course loses its closing trncrs tag, and the second is appended from its wrk
        // element on. The result is one document with workouts 42 and 43.
        QVERIFY(writeAll(path(QStringLiteral("pack/two.wrk")),
                         QByteArray(course("id=\"42\"")).replace("</trncrs>", "") +
                             course("id=\"43\"").mid(course("id=\"43\"").indexOf("<wrk "))));
        QFile huge(path(QStringLiteral("pack/huge.pmz")));
        // The file's size is set to kMaxWholeFileRead + 1 without writing its content.
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(JXZelto50::kMaxWholeFileRead + 1));
        huge.close();
        // Only the names in files are packed, so each row chooses what the share holds.
        QVERIFY(device->zipFiles(path(QStringLiteral("share.zip")), path(QStringLiteral("pack")), files));
        // The setup SQL runs after packing and before the import, so only the import meets the
        // triggers.
        if (!setUp.isEmpty())
            QVERIFY(GHTestSqlite::run(routeDb(), setUp));

        GHTestSqlite::WarningCapture warnings;
        // The answer is true only when no file is expected to fail.
        QCOMPARE(device->setShareData(path(QStringLiteral("share.zip"))), notStored.isEmpty());
        // A failed import prints exactly one summary warning, ending with the names of the files
        // not stored in quotes.
        const QStringList summary = warnings.warnings().filter(QStringLiteral("files not stored:"));
        if (notStored.isEmpty()) {
            QCOMPARE(summary, QStringList());
        } else {
            QCOMPARE(summary.size(), 1);
            QVERIFY2(summary.first().endsWith(QLatin1String("files not stored: \"") + notStored + QLatin1Char('"')),
                     qPrintable(summary.first()));
        }
        // Compared as "titles | wids", for example "Shared | 9" when both the ride and the course
        // are stored.
        QCOMPARE(query(routeDb(), "select group_concat(Title) from Route;") + QLatin1String(" | ") +
                     query(routeDb(), "select group_concat(wid) from Workout;"),
                 stored);
        // The package stays where the user has it.
        QVERIFY(QFileInfo::exists(path(QStringLiteral("share.zip"))));
    }

    // A shared track is stored as a route: the share-type element that reads as a track is changed in the file's own
    // bytes and encoding, and nothing else is. The older layout keeps the file as the route's, so its bytes show it.
    // Shares the import refuses stay unstored and are answered so.
    void shareTypeRewrite_data()
    {
        // A null routeFile means the import must refuse the file and store no route.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("routeFile"); // null: not stored
        const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<gpx xmlns=\"http://www.vexmor.example/PMZ/2/2\" creator=\"vexmor\" version=\"2.2.0.3\">";
        // Builds a one-point GPX whose metadata holds the optional description and the given
        // extensions before the distance.
        const auto gpx = [&](const QByteArray& extensions, const QByteArray& desc = QByteArray()) {
            return head + "<metadata><name>Shared</name>" + desc + "<extensions>" + extensions +
                   "<trvDist>900</trvDist></extensions></metadata><trk><trkseg><trkpt lat=\"47.1\" lon=\"8.2\">"
                   "<time>2024-05-01T08:30:00Z</time></trkpt></trkseg></trk></gpx>\n";
        };
        const QByteArray track = "<sharetype>2</sharetype>";
        const QByteArray route = "<sharetype>1</sharetype>";
        // Rewrites the declaration to UTF-16, starts with the byte-order mark for the chosen
        // order, and then writes each UTF-16 code unit as two bytes in that order.
        const auto utf16 = [](const QByteArray& utf8, bool bigEndian) {
            const QString text = QString::fromUtf8(QByteArray(utf8).replace("UTF-8", "UTF-16"));
            QByteArray bytes = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
            for (const QChar c : text) {
                const char high = char(c.unicode() >> 8);
                const char low = char(c.unicode() & 0xFF);
                bytes += bigEndian ? QByteArray{&high, 1} + low : QByteArray{&low, 1} + high;
            }
            return bytes;
        };
        // The same track with a name that is not ASCII, so the encoding must be honoured when only
        // the share type changes.
        const QByteArray cafe = gpx(track).replace("Shared", "Caf\xC3\xA9 \xF0\x9F\x9A\xB2");
        QTest::newRow("UTF-8") << gpx(track) << gpx(route);
        // The stored route file is the same UTF-16 document with only the share type changed, mark
        // included.
        QTest::newRow("UTF-16LE with its mark") << utf16(cafe, false) << utf16(QByteArray(cafe).replace(track, route), false);
        QTest::newRow("UTF-16BE with its mark") << utf16(cafe, true) << utf16(QByteArray(cafe).replace(track, route), true);
        // Without its byte-order mark the UTF-16 file is refused.
        QTest::newRow("UTF-16LE without a mark") << utf16(cafe, false).mid(2) << QByteArray();
        // Mismatched capitals in the open and close tags still read as a track, and the file is
        // stored with a route element.
        QTest::newRow("upper case") << gpx("<SHARETYPE>2</ShareType>") << gpx(route);
        // Every occurrence of the track element becomes a route element.
        QTest::newRow("repeated") << gpx(track + track) << gpx(route + route);
        // A quoted '>' inside an attribute and white space around the digit: only the digit
        // changes.
        QTest::newRow("with an attribute and white space")
            << gpx("<sharetype unit='x>y'>\n 2 </sharetype >") << gpx("<sharetype unit='x>y'>\n 1 </sharetype >");
        // A '>' before the element in each, as a start tag would end.
        QTest::newRow("in a comment and CDATA: the user's text")
            << gpx("<!-- a > " + track + " -->" + track, "<desc><![CDATA[a > " + track + "]]></desc>")
            << gpx("<!-- a > " + track + " -->" + route, "<desc><![CDATA[a > " + track + "]]></desc>");
        // An element from another namespace is left as it is. The route element after it makes the
        // file a route.
        QTest::newRow("another vocabulary's") << gpx("<sharetype xmlns=\"http://other.example\">2</sharetype>" + route)
                                               << gpx("<sharetype xmlns=\"http://other.example\">2</sharetype>" + route);
        // Spellings of a track that the rewrite leaves and the reader takes: the file is refused, not stored as a
        // track.
        const QByteArray ours = "http://www.vexmor.example/PMZ/2/2";
        // These spellings read as a track but are not rewritten, so the file is refused rather
        // than stored as a track.
        QTest::newRow("a prefix bound to our namespace")
            << gpx("<p:sharetype xmlns:p=\"" + ours + "\">2</p:sharetype>") << QByteArray();
        QTest::newRow("the digit as a character reference") << gpx("<sharetype>&#50;</sharetype>") << QByteArray();
        QTest::newRow("our namespace declared on the element")
            << gpx("<sharetype xmlns=\"" + ours + "\">2</sharetype>") << QByteArray();
        QTest::newRow("a leading zero") << gpx("<sharetype>02</sharetype>") << QByteArray();
        // The file is read in blocks of a mebibyte.
        const int block = 1024 * 1024;
        // before is the offset of the track element. The padding adds block - 5 - before
        // characters to the description, which moves the element to block - 5 = 1048571, so its 24
        // bytes cross the boundary at 1048576.
        const int before = gpx(track, "<desc></desc>").indexOf(track);
        const QByteArray padding = "<desc>" + QByteArray(block - 5 - before, 'x') + "</desc>";
        QTest::newRow("across the read's block boundary") << gpx(track, padding) << gpx(route, padding);
        // A self-closing element carries no share type, and the file is refused.
        QTest::newRow("self-closing: no share type") << gpx("<sharetype/>") << QByteArray();
        QTest::newRow("a route stays") << gpx(route) << gpx(route);
        const QByteArray latin = QByteArray(cafe).replace("UTF-8", "ISO-8859-1");
        // The declaration says ISO-8859-1 over UTF-8 bytes. It is still rewritten, with every
        // other byte unchanged.
        QTest::newRow("declared ISO-8859-1, UTF-8 bytes") << latin << QByteArray(latin).replace(track, route);
        // An unknown encoding and an empty encoding name are both refused.
        QTest::newRow("an unknown encoding") << gpx(track).replace("UTF-8", "x-unknown") << QByteArray();
        QTest::newRow("an empty encoding name") << gpx(track).replace("UTF-8", "") << QByteArray();
    }

    void shareTypeRewrite()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, routeFile);
        auto device = servedDevice();
        QVERIFY(device);
        QVERIFY(writeAll(m_volume + QLatin1String("/oriska/version.ini"), "version=GH1.3.0.8\n"));
        QVERIFY(writeAll(path(QStringLiteral("pack/ride.pmz")), file));
        QStringList files{QStringLiteral("ride.pmz")};
        QVERIFY(device->zipFiles(path(QStringLiteral("share.zip")), path(QStringLiteral("pack")), files));
        GHTestSqlite::WarningCapture warnings;
        // The answer is true exactly when a route file is expected.
        QCOMPARE(device->setShareData(path(QStringLiteral("share.zip"))), !routeFile.isNull());
        QVERIFY(GHTraceLog::deprecated());
        const QString rowId = query(routeDb(), "select group_concat(idRoute) from Route;");
        if (routeFile.isNull()) {
            QCOMPARE(rowId, QString());
            // The refused file stays unpacked below tmp(), under its .gpx name, which is also the
            // name the summary gives.
            QVERIFY(QFileInfo::exists(tmp() + QLatin1String("/zelto50/ride.gpx")));
            const QStringList summary = warnings.warnings().filter(QStringLiteral("files not stored:"));
            QCOMPARE(summary.size(), 1);
            QVERIFY2(summary.first().endsWith(QLatin1String("files not stored: \"ride.gpx\"")),
                     qPrintable(summary.first()));
        } else {
            // The one stored route has id 1, so its file is route-1.gpx.
            QCOMPARE(rowId, QStringLiteral("1"));
            QCOMPARE(readAll(home() + QLatin1String("/data/route/route-1.gpx")), routeFile);
        }
    }

    // The rows and their expectations come from the shared share table.
    void shareTable_data() { JXShareTable::addRows(true); }

    void shareTable()
    {
        QFETCH(QByteArray, package);
        auto device = servedDevice();
        QVERIFY(device);
        const QString zip = path(QStringLiteral("table.zip"));
        QVERIFY(JXShareTable::writePackage(zip, package));
        JXShareTable::Outcome outcome;
        outcome.answer = device->setShareData(zip);
        // The table's expectations also inspect the folder the package was unpacked into.
        outcome.unpackFolder = tmp() + QLatin1String("/zelto50");
        outcome.routes = query(routeDb(), "select count(*) from Route;").toInt();
        // Workout ids are split and sorted so the comparison does not depend on row order.
        outcome.workouts =
            query(routeDb(), "select group_concat(wid) from Workout;").split(QLatin1Char(','), Qt::SkipEmptyParts);
        outcome.workouts.sort();
        // An empty mismatch means every expectation of the row held.
        QCOMPARE(JXShareTable::mismatch(outcome), QString());
    }

    void sharePackageThatCannotBeRead()
    {
        auto device = servedDevice();
        QVERIFY(device);
        QVERIFY(writeAll(path(QStringLiteral("broken.zip")), "not a zip"));
        // A file that is not a zip and a path with no file both give false.
        QVERIFY(!device->setShareData(path(QStringLiteral("broken.zip"))));
        QVERIFY(!device->setShareData(path(QStringLiteral("absent.zip"))));
    }

    // ---- Copies and packing ------------------------------------------------------------------------------------

    void sameFileWindow_data()
    {
        QTest::addColumn<qint64>("apart");
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<bool>("copied");
        // A difference of 59 s either way with the same size counts as the same file and is not
        // copied. 60 s, or a different size, makes the copy happen.
        QTest::newRow("59 s, same size") << qint64(59) << QByteArray("12345") << false;
        QTest::newRow("-59 s, same size") << qint64(-59) << QByteArray("12345") << false;
        QTest::newRow("60 s, same size") << qint64(60) << QByteArray("12345") << true;
        QTest::newRow("0 s, other size") << qint64(0) << QByteArray("1234") << true;
    }

    void sameFileWindow()
    {
        QFETCH(qint64, apart);
        QFETCH(QByteArray, existing);
        QFETCH(bool, copied);
        const qint64 when = 1700000000;
        QVERIFY(writeAll(path(QStringLiteral("src/sub/a.bin")), "abcde"));
        QVERIFY(setModified(path(QStringLiteral("src/sub/a.bin")), when));
        QVERIFY(writeAll(path(QStringLiteral("dst/sub/a.bin")), existing));
        // The destination time is when + apart, for example 1700000059 for the 59 s row.
        QVERIFY(setModified(path(QStringLiteral("dst/sub/a.bin")), when + apart));
        QStringList list;
        auto device = makeDevice(m_volume);
        // The list receives each copied file. With true the copy keeps the source's time, as
        // checked below.
        QVERIFY(device->copyFiles(path(QStringLiteral("src")), path(QStringLiteral("dst")), true, &list));
        QCOMPARE(list.size(), copied ? 1 : 0);
        QCOMPARE(readAll(path(QStringLiteral("dst/sub/a.bin"))), copied ? QByteArray("abcde") : existing);
        if (copied)
            QCOMPARE(modifiedSeconds(path(QStringLiteral("dst/sub/a.bin"))), when);
    }

    void copyTreeAndRemoveTree()
    {
        auto device = makeDevice(m_volume);
        QVERIFY(writeAll(path(QStringLiteral("src/one.txt")), "1"));
        // Hidden files are not copied: the list has 2 entries, one.txt and deep/two.txt.
        QVERIFY(writeAll(path(QStringLiteral("src/.hidden")), "h"));
        QVERIFY(writeAll(path(QStringLiteral("src/deep/two.txt")), "2"));
        QVERIFY(setModified(path(QStringLiteral("src/one.txt")), 1600000000));
        QVERIFY(QDir().mkpath(path(QStringLiteral("dst"))));
        QStringList list;
        QVERIFY(device->copyFiles(path(QStringLiteral("src")), path(QStringLiteral("dst")), false, &list));
        QCOMPARE(list.size(), 2);
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("dst/.hidden"))));
        // With the flag false the source time 1600000000 is not carried over.
        QVERIFY(modifiedSeconds(path(QStringLiteral("dst/one.txt"))) != 1600000000);
        // A second copy over the same tree, with a null list, still succeeds.
        QVERIFY(device->copyFiles(path(QStringLiteral("src")), path(QStringLiteral("dst")), true, nullptr));

        QVERIFY(device->removeFiles(path(QStringLiteral("src"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("src"))));
        // Removing a folder or a file that does not exist reports success.
        QVERIFY(device->removeFiles(path(QStringLiteral("never"))));
        QVERIFY(device->removeFile(path(QStringLiteral("never.txt"))));
    }

    // A tree larger than one batch of copies: every file arrives; a rename that fails in the second batch keeps what
    // the first placed, takes away every copy not yet placed and leaves the name's folder alone.
    void treeCopyInBatches()
    {
        auto device = makeDevice(m_volume);
        // Names f000 to f299 are zero-padded, so sorted order matches numeric order.
        const auto name = [](int i) { return QStringLiteral("f%1.bin").arg(i, 3, 10, QLatin1Char('0')); };
        // File i holds i + 1 bytes of one letter, so every file has its own size.
        for (int i = 0; i < 300; ++i)
            QVERIFY(writeAll(path(QStringLiteral("src/maps/")) + name(i), QByteArray(i + 1, char('a' + i % 26))));
        QStringList list;
        QVERIFY(device->copyFiles(path(QStringLiteral("src")), path(QStringLiteral("dst")), true, &list));
        QCOMPARE(list.size(), 300);
        // The first list entry is the last file, f299.
        QCOMPARE(list.first(), path(QStringLiteral("dst/maps/")) + name(299));
        // Every 37th file is checked for its exact content.
        for (int i = 0; i < 300; i += 37)
            QCOMPARE(readAll(path(QStringLiteral("dst/maps/")) + name(i)), QByteArray(i + 1, char('a' + i % 26)));
        QCOMPARE(QDir(path(QStringLiteral("dst/maps"))).entryList(QDir::Files | QDir::Hidden).size(), 300);

        // A folder with a file inside, at f270's name, blocks that file's rename into place.
        QVERIFY(writeAll(path(QStringLiteral("blocked/maps/")) + name(270) + QLatin1String("/keep.txt"), "kept"));
        QVERIFY(!device->copyFiles(path(QStringLiteral("src")), path(QStringLiteral("blocked")), false, nullptr));
        const QStringList left =
            QDir(path(QStringLiteral("blocked/maps"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // 271 entries: the 270 placed files f000 to f269 plus the f270 folder, with no temporary
        // copies left behind.
        QCOMPARE(left.size(), 271);
        QCOMPARE(left.last(), name(270));
        // 269 mod 26 is 9, so f269 holds 270 bytes of 'j'.
        QCOMPARE(readAll(path(QStringLiteral("blocked/maps/")) + name(269)), QByteArray(270, char('a' + 269 % 26)));
        QCOMPARE(readAll(path(QStringLiteral("blocked/maps/")) + name(270) + QLatin1String("/keep.txt")),
                 QByteArray("kept"));
    }

    void copyOverExistingDestination()
    {
        auto device = makeDevice(m_volume);
        const QString source = path(QStringLiteral("new.bin"));
        const QString destination = path(QStringLiteral("dst/old.bin"));
        QVERIFY(writeAll(source, "new content"));
        QVERIFY(setModified(source, 1650000000));
        QVERIFY(writeAll(destination, "old"));
        // Locked: the first try is refused (unless root), the retry unlocks it and replaces it.
        QVERIFY(QFile::setPermissions(destination, QFile::ReadOwner));
        QVERIFY(device->copyFile(source, destination, true));
        QCOMPARE(readAll(destination), QByteArray("new content"));
        // The source time 1650000000 is kept on the replaced file.
        QCOMPARE(modifiedSeconds(destination), qint64(1650000000));
        // Write permission is back after the replacement.
        QVERIFY(QFileInfo(destination).permissions() & QFile::WriteOwner);

        // Every try fails: the old file stays whole.
        QVERIFY(!device->copyFile(path(QStringLiteral("absent.bin")), destination, true));
        QCOMPARE(readAll(destination), QByteArray("new content"));
        QCOMPARE(QDir(path(QStringLiteral("dst"))).entryList(QDir::Files | QDir::Hidden), QStringList{"old.bin"});
    }

    // Names from a package reach no shell.
    void hostileNamesRunNothing()
    {
        auto device = makeDevice(m_volume);
        // The names carry a double quote, command substitution, a semicolon and backticks.
        const QStringList names{QStringLiteral("a\"b.txt"), QStringLiteral("$(touch pwned1).txt"),
                                QStringLiteral("x; touch pwned2"), QStringLiteral("`touch pwned3`")};
        for (const QString& name : names) {
            const QString file = path(QStringLiteral("in/")) + name;
            QVERIFY(writeAll(file, "data"));
            QVERIFY(writeAll(path(QStringLiteral("out/")) + name, "old"));
            QVERIFY(QFile::setPermissions(path(QStringLiteral("out/")) + name, QFile::ReadOwner));
            // The read-only attribute is removed by name before each copy over the locked file.
            device->removeReadOnlyAttribute(path(QStringLiteral("out/")) + name);
            QVERIFY(device->copyFile(file, path(QStringLiteral("out/")) + name, true));
        }
        QStringList packed = names;
        QVERIFY(device->zipFiles(path(QStringLiteral("names.zip")), path(QStringLiteral("in")), packed));
        QStringList sorted = names;
        sorted.sort();
        // Entries are named exactly as given.
        QCOMPARE(zipEntries(path(QStringLiteral("names.zip"))), sorted);
        for (const QString& name : names)
            QVERIFY(device->removeFile(path(QStringLiteral("out/")) + name));
        // None of the marker files may exist, either by the temporary path or by the current
        // folder.
        for (const char* marker : {"pwned1", "pwned2", "pwned3"}) {
            QVERIFY(!QFileInfo::exists(path(QLatin1String(marker))));
            QVERIFY(!QFileInfo::exists(QDir::current().filePath(QLatin1String(marker))));
        }
    }

    void zipFilesKeepsCurrentFolder()
    {
        auto device = makeDevice(m_volume);
        // Not ASCII: read back as written.
        const QString ride = QStringLiteral("Z\u00FCrich \U0001F6B2.gpx");
        QVERIFY(writeAll(path(QStringLiteral("files/a.txt")), "a"));
        QVERIFY(writeAll(path(QStringLiteral("files/")) + ride, "ride"));
        QVERIFY(writeAll(path(QStringLiteral("elsewhere/b.txt")), "b"));
        const QString before = QDir::currentPath();
        // A relative name, an absolute path outside the base folder, and a name that does not
        // exist.
        QStringList names{QStringLiteral("a.txt"), path(QStringLiteral("elsewhere/b.txt")),
                          QStringLiteral("missing.txt")};
        // The missing name is skipped and the call still succeeds, with the current folder
        // unchanged afterwards.
        QVERIFY(device->zipFiles(path(QStringLiteral("out.zip")), path(QStringLiteral("files")), names));
        QCOMPARE(QDir::currentPath(), before);
        // The absolute file is stored under its base name b.txt.
        QCOMPARE(zipEntries(path(QStringLiteral("out.zip"))), (QStringList{"a.txt", "b.txt"}));
        QCOMPARE(zipEntry(path(QStringLiteral("out.zip")), QStringLiteral("b.txt")), QByteArray("b"));
        QVERIFY(device->zipDirectory(path(QStringLiteral("dir.zip")), path(QStringLiteral("files"))));
        // Sorted by code unit, 'Z' (0x5A) comes before 'a' (0x61), so the non-ASCII name is listed
        // first.
        QCOMPARE(zipEntries(path(QStringLiteral("dir.zip"))), (QStringList{ride, "a.txt"}));
    }

    // A volume that fills up mid-copy keeps the file it had.
    void fullVolumeMidCopy()
    {
        if (!JXRealMount::isPossible())
            QSKIP("needs root for a real tmpfs");
        JXRealMount mount;
        const QString volume = path(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(volume));
        // A 256 KiB tmpfs mounted at the volume folder.
        QVERIFY(mount.mountTmpfs(volume, QStringLiteral("256k")));
        auto device = makeDevice(volume);
        // The 100 KiB kept file plus the 200 KiB new one come to 300 KiB, more than the volume
        // holds while the old file still occupies it.
        QVERIFY(writeAll(volume + QLatin1String("/map.bin"), QByteArray(100 * 1024, 'o')));
        QVERIFY(writeAll(path(QStringLiteral("big.bin")), QByteArray(200 * 1024, 'n')));
        QVERIFY(!device->copyFile(path(QStringLiteral("big.bin")), volume + QLatin1String("/map.bin"), true));
        QCOMPARE(readAll(volume + QLatin1String("/map.bin")), QByteArray(100 * 1024, 'o'));
        // No partial or temporary file stays beside map.bin.
        QCOMPARE(QDir(volume).entryList(QDir::Files | QDir::Hidden), QStringList{"map.bin"});
    }

    // ---- Profile ----------------------------------------------------------------------------------------------

    void profileMerge()
    {
        auto device = makeDevice(m_volume);
        QVERIFY(writeAll(defaultsFile(), profileXml({{"User Name", "Default"}, {"User MHR", "190"}})));
        QMap<QString, QString> profile;
        // Without a user file the defaults serve as both.
        QVERIFY(device->getProfile(profile));
        QCOMPARE(profile.value("User Name"), QStringLiteral("Default"));
        // "Dst Unit" and "System Language" are present although the defaults hold neither key.
        QCOMPARE(profile.value("Dst Unit"), QStringLiteral("Metric"));
        QVERIFY(profile.contains("System Language"));

        // An empty "User Name" in the user file does not hide the default, while "User MHR" 185
        // overrides 190.
        QVERIFY(writeAll(profileFile(), profileXml({{"User Name", ""}, {"User MHR", "185"}})));
        // The core file's unit system of 1 shows up as "Imperial", and its language is taken as it
        // is.
        QVERIFY(writeAll(coreUserFile(), profileXml({{"unit system", "1"}, {"System Language", "DEU"}})));
        profile.clear();
        QVERIFY(device->getProfile(profile));
        QCOMPARE(profile.value("User Name"), QStringLiteral("Default"));
        QCOMPARE(profile.value("User MHR"), QStringLiteral("185"));
        QCOMPARE(profile.value("Dst Unit"), QStringLiteral("Imperial"));
        QCOMPARE(profile.value("System Language"), QStringLiteral("DEU"));
    }

    void saveProfileKeys_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("unitSystem");
        QTest::newRow("Imperial") << QStringLiteral("Imperial") << QStringLiteral("1");
        QTest::newRow("Metric") << QStringLiteral("Metric") << QStringLiteral("0");
        // With no "Dst Unit" given, the core unit system becomes 1, and the earlier 5 is not kept.
        QTest::newRow("absent") << QString() << QStringLiteral("1");
    }

    void saveProfileKeys()
    {
        QFETCH(QString, unit);
        QFETCH(QString, unitSystem);
        auto device = makeDevice(m_volume);
        // A key only the defaults hold must survive the save.
        QVERIFY(writeAll(defaultsFile(), profileXml({{"User Name", "Default"}, {"Device Only", "kept"}})));
        QVERIFY(writeAll(coreUserFile(), profileXml({{"unit system", "5"}, {"System Language", "ITA"}})));
        // "Foo" is not a profile key, so it must not be written.
        QMap<QString, QString> given{{"Foo", "bar"}, {"User Name", "Ana"}};
        if (!unit.isNull())
            given.insert("Dst Unit", unit);
        QVERIFY(device->saveProfile(given));
        const QMap<QString, QString> written = readProfileFile(profileFile());
        QCOMPARE(written.value("User Name"), QStringLiteral("Ana"));
        QCOMPARE(written.value("Device Only"), QStringLiteral("kept"));
        QVERIFY(!written.contains("Foo"));
        const QMap<QString, QString> core = readProfileFile(coreUserFile());
        QCOMPARE(core.value("unit system"), unitSystem);
        QCOMPARE(core.value("System Language"), QStringLiteral("ITA"));
    }

    // A real FAT volume whose profile files are named in upper case: the profile is read and saved through them,
    // and each stays one file.
    void profileOnFatVolume()
    {
        if (!JXRealMount::isFatPossible())
            QSKIP("a FAT volume needs root, /dev/fuse, fusefat and mkfs.fat");
        JXRealMount mount;
        m_volume = path(QStringLiteral("fat"));
        QVERIFY(QDir().mkpath(m_volume));
        // A 9 MiB FAT image mounted at the volume folder, with the other arguments passed as
        // given.
        QVERIFY(mount.mountFatImage(path(QStringLiteral("fat.img")), 9 * 1024 * 1024, 16, 2048, m_volume));
        // Every profile file is written with upper-case path names.
        const QString upperHome = m_volume + kHome.toUpper();
        QVERIFY(writeAll(upperHome + QLatin1String("/DEFAULT_SETTINGS.XML"),
                         profileXml({{"User Name", "Default"}, {"Device Only", "kept"}})));
        QVERIFY(writeAll(upperHome + QLatin1String("/USER_SETTINGS.XML"), profileXml({{"User Name", "Old"}})));
        QVERIFY(writeAll(m_volume + QLatin1String("/ORISKA/APPLICATIONS/CORE/USER_SETTINGS.XML"),
                         profileXml({{"unit system", "5"}, {"System Language", "ITA"}})));
        auto device = makeDevice(m_volume);

        QMap<QString, QString> profile;
        QVERIFY(device->getProfile(profile));
        QCOMPARE(profile.value("User Name"), QStringLiteral("Old"));
        QCOMPARE(profile.value("System Language"), QStringLiteral("ITA"));
        QVERIFY(device->saveProfile({{"User Name", "Ana"}, {"Dst Unit", "Metric"}}));
        const QMap<QString, QString> written = readProfileFile(profileFile());
        QCOMPARE(written.value("User Name"), QStringLiteral("Ana"));
        QCOMPARE(written.value("Device Only"), QStringLiteral("kept"));
        // "Metric" in the save becomes "0" in the core file, replacing its 5.
        QCOMPARE(readProfileFile(coreUserFile()).value("unit system"), QStringLiteral("0"));
        // Still two files, so the save reused the upper-case names instead of adding lower-case
        // ones.
        QCOMPARE(QDir(upperHome).entryList(QDir::Files | QDir::Hidden).size(), 2);
        const QDir core(m_volume + QLatin1String("/ORISKA/APPLICATIONS/CORE"));
        QCOMPARE(core.entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    void unreadableProfileLeftAlone()
    {
        auto device = makeDevice(m_volume);
        // A truncated document that the profile reader cannot parse.
        QVERIFY(writeAll(profileFile(), "<settings><property name=\"User Name\""));
        QVERIFY(!device->saveProfile({{"User Name", "Ana"}}));
        // The failed save leaves the bytes unchanged.
        QCOMPARE(readAll(profileFile()), QByteArray("<settings><property name=\"User Name\""));
        QVERIFY(!device->prepareUploadProfile(path(QStringLiteral("up.xml"))));

        // No profile at all: the given keys alone make the new user file.
        QFile::remove(profileFile());
        // The core folder must exist for the save to write its file.
        QVERIFY(QDir().mkpath(QFileInfo(coreUserFile()).path()));
        QVERIFY(device->saveProfile({{"User Name", "Ana"}}));
        QCOMPARE(readProfileFile(profileFile()).value("User Name"), QStringLiteral("Ana"));

        // A core settings folder that cannot take the file fails the save.
        QVERIFY(QDir(QFileInfo(coreUserFile()).path()).removeRecursively());
        // A file at the core folder's path makes the core file impossible to write.
        QVERIFY(writeAll(QFileInfo(coreUserFile()).path(), "a file in the way"));
        QVERIFY(!device->saveProfile({{"User Name", "Bo"}}));
    }

    void uploadProfile()
    {
        auto device = makeDevice(m_volume);
        QVERIFY(writeAll(defaultsFile(), profileXml({{"User Name", "Ana"},
                                                     {"User MHR.zone1.high", "120"},
                                                     {"User MHR.zone2.low", "121"},
                                                     {"User MHR.zone7.high", "200"},
                                                     {"Device Only", "x"}})));
        // The server key list has 68 entries. Index 8 starts the LTHR block with its bare key,
        // before the zones.
        const QStringList keys = JXZelto50::keysOfProfileCompatibleWithServer();
        QCOMPARE(keys.size(), 68);
        QCOMPARE(keys.at(7), QStringLiteral("Dst Unit"));
        QCOMPARE(keys.at(8), QStringLiteral("User LTHR"));
        QCOMPARE(keys.at(9), QStringLiteral("User LTHR.zone1.low"));
        QCOMPARE(keys.last(), QStringLiteral("User FTP.zone7.high"));
        QVERIFY(device->prepareUploadProfile(path(QStringLiteral("up.xml"))));
        const QMap<QString, QString> written = readProfileFile(path(QStringLiteral("up.xml")));
        // Exactly those 68 keys are written, so "Device Only" is dropped.
        QCOMPARE(written.size(), 68);
        QCOMPARE(written.value("User Name"), QStringLiteral("Ana"));
        // zone1.high is written as 121, the value of zone2.low in the defaults, not its own 120.
        QCOMPARE(written.value("User MHR.zone1.high"), QStringLiteral("121"));
        // zone7.high is written as -1 for every measure, although the defaults gave 200 for MHR.
        for (const char* measure : {"LTHR", "MHR", "MAP", "FTP"})
            QCOMPARE(written.value(QStringLiteral("User %1.zone7.high").arg(QLatin1String(measure))),
                     QStringLiteral("-1"));
    }
};

// Runs every private slot without a GUI application.
QTEST_GUILESS_MAIN(TestJXZelto50)
#include "tst_jxzelto50.moc"
