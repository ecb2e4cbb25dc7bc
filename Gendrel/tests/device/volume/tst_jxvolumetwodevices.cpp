// Two map devices' clients: a data operation on one never reaches the other's files, whether the other connects
// meanwhile, came at the same mount point after it, or was swapped in at its drive during the operation's check; a
// retired client serves no data, an operation keeps nothing of the volume open, and another device's connect
// neither waits for an operation nor changes the model its raw export names.

#include "jxvolumehostilefixture.h"

#include <cstring>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "device/volume/jxfsdeviceservice.h"
#include "device/zelto50/jxzelto60.h"
#include "devicefiles/ghdevicefolders.h"
#include "ghtestsqlite.h"
#include "jxdaemon.h"
#include "jxfilecallwatch.h"
#include "jxrealmount.h"
#include "jxtestdevice.h"
#include "jxtestfiles.h"
#include "jxwarningcount.h"
#include "jxutility.h"
#include "ridelog/ghtracelog.h"
#include "search/ghdevicedb.h"

using JXTestFiles::readAll;
using JXTestFiles::stateOf;
using JXTestFiles::writeFile;

class TestJXVolumeTwoDevices : public JXVolumeHostileFixture
{
    Q_OBJECT

    // A map device's client on a volume of the test's choice, made as the volume search makes it there.
    std::unique_ptr<OpenZelto50> mapDeviceOn(const QString& volume)
    {
        stRegDevInfo row;
        row.code = QStringLiteral("1104");
        row.modelName = kModel;
        std::unique_ptr<OpenZelto50> device(new OpenZelto50);
        device->setDeviceService(JXFSDeviceService::found(volume, &row, JXUtility::findDeviceIni(volume)));
        return device;
    }

    // A data operation of the map device on A's client; true when it did on A what it does on the fixture.
    struct DataOperation
    {
        QString name;
        std::function<bool(TestJXVolumeTwoDevices& test, JXZelto50& device)> run;
    };

    static std::function<bool(TestJXVolumeTwoDevices&, JXZelto50&)> dataOperationNamed(const QString& name)
    {
        for (const DataOperation& candidate : dataOperations()) {
            if (candidate.name == name)
                return candidate.run;
        }
        return {};
    }

    static void addDataOperationRows()
    {
        QTest::addColumn<QString>("operation");
        for (const DataOperation& operation : dataOperations())
            QTest::newRow(qPrintable(operation.name)) << operation.name;
    }

    // A second map volume beside A's; both hold the stored route and a favourite.
    void makeSecondVolume(const QString& volumeB)
    {
        const QString volumeA = m_volume;
        m_volume = volumeB;
        makeVolume();
        m_volume = volumeA;
        for (const QString& volume : {volumeA, volumeB}) {
            storeRouteAndFavourite(volume);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // The stored route and a favourite on the volume.
    void storeRouteAndFavourite(const QString& volume)
    {
        const QByteArray route = "INSERT INTO Route (idRoute, Title) VALUES (" + QByteArray::number(kStoredRoute) +
                                 ", 'Stored route');";
        const QByteArray favourite = "CREATE TABLE MyFavorite (idMyFavorite INTEGER PRIMARY KEY, Name TEXT); "
                                     "INSERT INTO MyFavorite VALUES (1, 'Home');";
        QVERIFY(GHTestSqlite::run(volume + QLatin1Char('/') + kRouteDb, route));
        QVERIFY(GHTestSqlite::build(volume + QLatin1Char('/') + kCycling + QLatin1String("data/poi/favorite.dat"),
                                    favourite));
    }

    // The device.ini of the volume with another UUID: the volume is then another device's.
    void giveVolumeAnotherDevice(const QString& volume)
    {
        writeFile(volume + QLatin1String("/oriska/device.ini"),
                  "[UUID]\r\nUUID=cd-34\r\n[LaunchSec]\r\nVersion=1.0.2.3\r\n");
    }

    QString countOnA(const char* database, const char* table) const
    {
        return GHTestSqlite::query(onVolume(kCycling + QLatin1String(database)),
                                   QByteArray("SELECT count(*) FROM ") + table + ';')
            .trimmed();
    }

    static QVector<DataOperation> dataOperations()
    {
        return {
            {QStringLiteral("ride list"),
             [](TestJXVolumeTwoDevices&, JXZelto50& device) {
                 QVector<JXClientData> rides;
                 device.getTracks(rides);
                 return rides.size() == 1 && rides.first().name == kStoredTitle;
             }},
            {QStringLiteral("ride delete"),
             [](TestJXVolumeTwoDevices& test, JXZelto50& device) {
                 return device.deleteTracks({int(kStoredRide)}) &&
                        test.kindOf(kRideLogs + QLatin1Char('/') + kStoredGps) == JXDeviceVolume::Kind::Missing &&
                        test.countOnA("data/route/route.dat", "TraceLog") == QLatin1String("1");
             }},
            {QStringLiteral("upload marks"),
             [](TestJXVolumeTwoDevices& test, JXZelto50& device) {
                 QString package = test.path(QStringLiteral("work/upload.zip"));
                 return device.prepareUploadData(package, false) &&
                        GHTestSqlite::query(test.onVolume(kRouteDb),
                                            "SELECT Uploaded FROM TraceLog WHERE idRoute = " +
                                                QByteArray::number(kStoredRide) + ';')
                                .trimmed() == QLatin1String("1");
             }},
            {QStringLiteral("share import"),
             [](TestJXVolumeTwoDevices& test, JXZelto50& device) {
                 writeFile(test.path(QStringLiteral("work/pack/ride.gpx")),
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx xmlns=\"http://www.vexmor.example/PMZ/2/2\" "
                           "creator=\"vexmor\" version=\"2.2.0.3\"><metadata><name>Shared</name><extensions>"
                           "<SHARETYPE>1</SHARETYPE><trvDist>900</trvDist></extensions></metadata><trk><trkseg>"
                           "<trkpt lat=\"47.1\" lon=\"8.2\"><ele>400</ele></trkpt>"
                           "<trkpt lat=\"47.11\" lon=\"8.21\"><ele>401</ele></trkpt></trkseg></trk></gpx>\n");
                 QStringList files{QStringLiteral("ride.gpx")};
                 const QString package = test.path(QStringLiteral("work/share.zip"));
                 return device.zipFiles(package, test.path(QStringLiteral("work/pack")), files) &&
                        device.setShareData(package) &&
                        test.countOnA("data/route/route.dat", "Route") == QLatin1String("2");
             }},
            {QStringLiteral("route delete"),
             [](TestJXVolumeTwoDevices& test, JXZelto50& device) {
                 return device.deleteRoutes({kStoredRoute}) &&
                        test.countOnA("data/route/route.dat", "Route") == QLatin1String("0");
             }},
            {QStringLiteral("favourite delete"),
             [](TestJXVolumeTwoDevices& test, JXZelto50& device) {
                 return device.deletePOIs({1}) &&
                        test.countOnA("data/poi/favorite.dat", "MyFavorite") == QLatin1String("0");
             }},
        };
    }

    // Runs the operation on this thread; once it opens its first database, connect runs on a thread of its own, and
    // the operation goes on when connect is over or waits (in a futex, the same for a good many looks). False when
    // the operation opened no database. The file-call watch is on.
    static bool connectsMeanwhile(const std::function<void()>& connect, const std::function<void()>& operation)
    {
        std::thread connecting;
        std::atomic<pid_t> connectThread{0};
        std::atomic<bool> connectDone{false};
        std::atomic<bool> gateUsed{false};
        const std::thread::id operationThread = std::this_thread::get_id();
        JXFileCallWatch::setHook([&](const char*, int, const char* name) {
            if (std::this_thread::get_id() != operationThread || !std::strstr(name, ".dat") || gateUsed.exchange(true))
                return 0;
            connecting = std::thread([&] {
                connectThread = pid_t(::syscall(SYS_gettid));
                connect();
                connectDone = true;
            });
            int waiting = 0;
            while (!connectDone && waiting < 200) {
                const pid_t thread = connectThread;
                const QByteArray call = thread ? systemCallOf(thread) : QByteArray("running");
                // A system that does not tell lets the operation go on at once: the row then proves less, never fails.
                if (call.isEmpty())
                    break;
                waiting = call == "202" ? waiting + 1 : 0;
                std::this_thread::yield();
            }
            return 0;
        });
        operation();
        JXFileCallWatch::setHook(nullptr);
        if (connecting.joinable())
            connecting.join();
        return gateUsed;
    }

    // The state of a thread of this process: its system call number while it waits in one, "running" otherwise.
    static QByteArray systemCallOf(pid_t thread)
    {
        QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(thread));
        return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).trimmed() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        // Its checks run while the program's own file calls are watched.
        GHTestSqlite::throughTool() = true;
        makeDatabases();
    }
    void init() { startVolume(); }
    void cleanup() { stopVolume(); }

    // Two map devices: A's client is connected, then B's. A data operation on A's client runs either while B
    // connects (it starts first and B's connect comes as it opens its first database) or after B connected. It must
    // do on A what it does on the fixture and leave B's volume byte for byte as B's connect left it.
    void dataOperationsStayOnTheirDevice_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("duringTheConnect");
        for (const DataOperation& operation : dataOperations()) {
            QTest::addRow("%s, B connects meanwhile", qPrintable(operation.name)) << operation.name << true;
            QTest::addRow("%s, B connected before", qPrintable(operation.name)) << operation.name << false;
        }
    }

    void dataOperationsStayOnTheirDevice()
    {
        QFETCH(QString, operation);
        QFETCH(bool, duringTheConnect);
        const QString volumeA = m_volume;
        const QString volumeB = path(QStringLiteral("volumeB"));
        makeSecondVolume(volumeB);
        if (QTest::currentTestFailed())
            return;
        // B once connected already, so that its connect in the row changes nothing of its own.
        QVERIFY(mapDeviceOn(volumeB)->initial());
        const auto a = mapDeviceOn(volumeA);
        QVERIFY(a->initial());
        const JXTestFiles::FileSnapshot bBefore = JXTestFiles::snapshot(volumeB);
        const auto b = mapDeviceOn(volumeB);

        const auto run = dataOperationNamed(operation);
        QVERIFY(run);
        std::atomic<bool> bConnected{false};
        bool worked = false;
        JXFileCallWatch::start(volumeA);
        if (!duringTheConnect) {
            QVERIFY(b->initial());
            worked = run(*this, *a);
        } else {
            const bool gateUsed =
                connectsMeanwhile([&] { bConnected = b->initial(); }, [&] { worked = run(*this, *a); });
            QVERIFY2(gateUsed, "the operation opened no database");
            QVERIFY(bConnected);
        }
        const QStringList byPath = JXFileCallWatch::stop();
        QVERIFY2(byPath.isEmpty(), qPrintable(QLatin1String("named by path: ") + byPath.join(QLatin1String("; "))));
        QVERIFY2(worked, "the operation did not do on A what it does on the fixture");
        QCOMPARE(JXTestFiles::snapshot(volumeB), bBefore);
    }

    // A's device left and B's came at the same mount point, on a fresh file system that got the same device number
    // and root inode (a tmpfs does, as does a FAT volume on the same block device name): A's operation, from a
    // client not yet retired, touches nothing of B.
    // The Zelto60 tells its UUID through another description file, at the volume's root.
    void dataOperationsStayOffTheNextVolumeAtTheSameMount_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("zelto60");
        for (const DataOperation& operation : dataOperations()) {
            QTest::newRow(qPrintable(operation.name)) << operation.name << false;
            QTest::newRow(qPrintable(operation.name + QLatin1String(", Zelto60"))) << operation.name << true;
        }
    }

    void dataOperationsStayOffTheNextVolumeAtTheSameMount()
    {
        QFETCH(QString, operation);
        QFETCH(bool, zelto60);
        const auto client = [&](const char* uuid) -> std::unique_ptr<JXZelto50> {
            if (!zelto60)
                return mapDeviceOn(m_volume);
            writeFile(onVolume(QStringLiteral("device.ini")), QByteArray("[UUID]\nUUID=") + uuid + "\n[OS]\nVersion=1.10\n");
            stRegDevInfo row;
            row.code = QStringLiteral("GA60");
            row.modelName = QStringLiteral("Zelto60");
            auto* device = new JXZelto60;
            device->setDeviceService(JXFSDeviceService::found(m_volume, &row, JXUtility::findDeviceIni(m_volume)));
            return std::unique_ptr<JXZelto50>(device);
        };
        if (!JXRealMount::isPossible())
            QSKIP("a real tmpfs needs root");
        const auto run = dataOperationNamed(operation);
        QVERIFY(run);
        const QByteArray route = "INSERT INTO Route (idRoute, Title) VALUES (" + QByteArray::number(kStoredRoute) +
                                 ", 'Stored route');";
        const QByteArray favourite = "CREATE TABLE MyFavorite (idMyFavorite INTEGER PRIMARY KEY, Name TEXT); "
                                     "INSERT INTO MyFavorite VALUES (1, 'Home');";
        QVERIFY(QDir(m_volume).removeRecursively());
        QVERIFY(QDir().mkpath(m_volume));
        struct stat rootOfA = {};
        std::unique_ptr<JXZelto50> a;
        {
            JXRealMount mountA;
            if (!mountA.mountTmpfs(m_volume, QStringLiteral("4m")))
                QSKIP("cannot mount a tmpfs (mount's message above)");
            makeVolume();
            QVERIFY(GHTestSqlite::run(onVolume(kRouteDb), route));
            QVERIFY(GHTestSqlite::build(onVolume(kCycling + QLatin1String("data/poi/favorite.dat")), favourite));
            a = client("GA60-A");
            QVERIFY(a->initial());
            QCOMPARE(::stat(QFile::encodeName(m_volume).constData(), &rootOfA), 0);
            GHDeviceDB::closeStorageMapDb();
            GHDeviceFolders::release();
        }
        JXRealMount mountB;
        QVERIFY(mountB.mountTmpfs(m_volume, QStringLiteral("4m")));
        makeVolume();
        giveVolumeAnotherDevice(m_volume);
        QVERIFY(GHTestSqlite::run(onVolume(kRouteDb), route));
        QVERIFY(GHTestSqlite::build(onVolume(kCycling + QLatin1String("data/poi/favorite.dat")), favourite));
        struct stat rootOfB = {};
        QCOMPARE(::stat(QFile::encodeName(m_volume).constData(), &rootOfB), 0);
        if (rootOfA.st_dev != rootOfB.st_dev || rootOfA.st_ino != rootOfB.st_ino)
            qWarning("the second tmpfs got another device number or root inode: the row proves less");
        const auto b = client("GA60-B");
        QVERIFY(b->initial());
        const JXTestFiles::FileSnapshot bBefore = JXTestFiles::snapshot(m_volume);

        JXWarningCount logged;
        const bool worked = run(*this, *a);
        logged.stop();
        GHDeviceDB::closeStorageMapDb();
        QCOMPARE(JXTestFiles::snapshot(m_volume), bBefore);
        QVERIFY(!worked);
        QVERIFY(logged.warnings() > 0);
    }

    // A map device whose description file gives an empty UUID, on either kernel: every data operation serves it as
    // it serves a device with one. It is the user's own device; nothing else came at its drive.
    void dataOperationsServeADeviceWithoutUuid_data() { addDataOperationRows(); }

    void dataOperationsServeADeviceWithoutUuid()
    {
        QFETCH(QString, operation);
        writeFile(onVolume(QStringLiteral("oriska/device.ini")), "[UUID]\r\nUUID=\r\n[LaunchSec]\r\nVersion=1.0.2.3\r\n");
        storeRouteAndFavourite(m_volume);
        if (QTest::currentTestFailed())
            return;
        const auto run = dataOperationNamed(operation);
        QVERIFY(run);
        const auto client = mapDeviceOn(m_volume);
        QVERIFY(client->initial());
        QVERIFY2(run(*this, *client), "the operation did not do what it does on the fixture");
    }

    // The device manager retired A's client (its device left, or another took its place), A's volume still at its
    // drive: no data operation of the client touches the volume again, and each says so.
    void retiredClientServesNoData_data() { addDataOperationRows(); }

    void retiredClientServesNoData()
    {
        QFETCH(QString, operation);
        const auto run = dataOperationNamed(operation);
        QVERIFY(run);
        QVERIFY(GHTestSqlite::run(onVolume(kRouteDb), "INSERT INTO Route (idRoute, Title) VALUES (" +
                                                          QByteArray::number(kStoredRoute) + ", 'Stored route');"));
        const auto a = mapDeviceOn(m_volume);
        QVERIFY(a->initial());
        const JXTestFiles::FileSnapshot before = JXTestFiles::snapshot(m_volume);
        a->markRetired();
        JXWarningCount logged;
        const bool worked = run(*this, *a);
        logged.stop();
        QVERIFY(!worked);
        QVERIFY(logged.warnings() > 0);
        QCOMPARE(JXTestFiles::snapshot(m_volume), before);
    }

    // A retired client reaches nothing at its drive outside the data layers either: the profile, its device text and
    // the cut-off update's version file are read and written by path, from whatever volume is there now.
    void retiredClientReachesNothingAtItsDrive()
    {
        const auto a = mapDeviceOn(m_volume);
        QVERIFY(a->initial());
        QMap<QString, QString> profile;
        QVERIFY(a->getProfile(profile));
        const JXTestFiles::FileSnapshot before = JXTestFiles::snapshot(m_volume);
        a->markRetired();
        JXWarningCount logged;
        QMap<QString, QString> read;
        QVERIFY(!a->getProfile(read));
        QVERIFY(!a->saveProfile({{QStringLiteral("User Name"), QStringLiteral("Bob")}}));
        QString uuid;
        QVERIFY(!a->getUUID(uuid));
        logged.stop();
        QVERIFY(logged.warnings() > 0);
        QCOMPARE(JXTestFiles::snapshot(m_volume), before);
    }

    // A's volume is taken away and B's put at its drive while A's operation checks A's data tree (the walk lasts as
    // long as a slow volume takes), or at any later moment the drive's root is looked up by its path: the operation
    // touches nothing of B; a swap in the walk fails it.
    void dataOperationsStayOffAVolumeSwappedDuringTheCheck_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("rootLookup"); // swaps at this lookup of the root by path; 0 in the ride-log walk
        for (const DataOperation& operation : dataOperations()) {
            QTest::newRow(qPrintable(operation.name + QLatin1String(" in the walk"))) << operation.name << 0;
            for (int lookup = 1; lookup <= 10; ++lookup)
                QTest::newRow(qPrintable(operation.name + QLatin1String(" at root lookup ") + QString::number(lookup)))
                    << operation.name << lookup;
        }
    }

    void dataOperationsStayOffAVolumeSwappedDuringTheCheck()
    {
        QFETCH(QString, operation);
        QFETCH(int, rootLookup);
        const auto run = dataOperationNamed(operation);
        QVERIFY(run);
        const QString volumeA = m_volume;
        const QString volumeB = path(QStringLiteral("volumeB"));
        const QString awayA = path(QStringLiteral("volumeA-away"));
        makeSecondVolume(volumeB);
        giveVolumeAnotherDevice(volumeB);
        if (QTest::currentTestFailed())
            return;
        const auto a = mapDeviceOn(volumeA);
        QVERIFY(a->initial());
        // Another client was the last to hold the layers: A's operation points them at A again, walking A's tree.
        QVERIFY(mapDeviceOn(volumeB)->existRouteDat());
        const JXTestFiles::FileSnapshot bBefore = JXTestFiles::snapshot(volumeB);
        const JXTestFiles::FileSnapshot aBefore = JXTestFiles::snapshot(volumeA);

        std::atomic<bool> swapped{false};
        const std::thread::id operationThread = std::this_thread::get_id();
        const QByteArray root = QFile::encodeName(volumeA);
        int lookups = 0;
        JXFileCallWatch::start(volumeA);
        JXFileCallWatch::setHook([&](const char*, int, const char* name) {
            if (std::this_thread::get_id() != operationThread || swapped)
                return 0;
            if (rootLookup == 0 ? !std::strstr(name, "tracelog") : root != name || ++lookups != rootLookup)
                return 0;
            swapped = std::rename(QFile::encodeName(volumeA).constData(), QFile::encodeName(awayA).constData()) ==
                          0 &&
                      std::rename(QFile::encodeName(volumeB).constData(), QFile::encodeName(volumeA).constData()) == 0;
            return 0;
        });
        JXWarningCount logged;
        const bool worked = run(*this, *a);
        logged.stop();
        JXFileCallWatch::setHook(nullptr);
        JXFileCallWatch::stop();
        GHDeviceDB::closeStorageMapDb();
        if (rootLookup == 0)
            QVERIFY2(swapped, "the operation walked no ride-log folder");
        if (!swapped)
            return; // the operation looked the root up fewer times
        const JXTestFiles::FileSnapshot bAfter = JXTestFiles::snapshot(volumeA);
        QVERIFY(QFile::rename(volumeA, volumeB) && QFile::rename(awayA, volumeA));
        QCOMPARE(bAfter, bBefore);
        if (rootLookup == 0) {
            // A's device left its drive before the operation began: it is refused, not done on A's old root.
            QCOMPARE(JXTestFiles::snapshot(volumeA), aBefore);
            QVERIFY(!worked);
            QVERIFY(logged.warnings() > 0);
        }
    }

    // A's operation holds the data layers, held up inside its first database open, while on this thread another
    // device is plugged in or the daemon takes its connect: neither waits for A's operation to end.
    void connectDoesNotWaitForAnotherDevicesOperation_data()
    {
        QTest::addColumn<bool>("daemon");
        QTest::newRow("plug-in") << false;
        QTest::newRow("daemon's connect") << true;
    }

    void connectDoesNotWaitForAnotherDevicesOperation()
    {
        QFETCH(bool, daemon);
        QVERIFY(GHTestSqlite::run(onVolume(kRouteDb), "INSERT INTO Route (idRoute, Title) VALUES (" +
                                                          QByteArray::number(kStoredRoute) + ", 'Stored route');"));
        const QString volumeB = path(QStringLiteral("volumeB"));
        const QString volumeA = m_volume;
        m_volume = volumeB;
        makeVolume();
        m_volume = volumeA;
        const auto a = mapDeviceOn(volumeA);
        QVERIFY(a->initial());
        const auto b = mapDeviceOn(volumeB);
        stRegDevInfo row;
        row.code = QStringLiteral("1206");
        row.modelName = QStringLiteral("Zelto99");
        TestClient other;
        other.setDeviceService(JXFSDeviceService::found(volumeB, &row, QString()));

        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        bool released = false;
        std::atomic<bool> gateUsed{false};
        std::atomic<std::thread::id> operationThread{};
        JXFileCallWatch::start(volumeA);
        JXFileCallWatch::setHook([&](const char*, int, const char* name) {
            if (std::this_thread::get_id() != operationThread || !std::strstr(name, ".dat") || gateUsed.exchange(true))
                return 0;
            std::unique_lock<std::mutex> lock(mutex);
            holding = true;
            changed.notify_all();
            // Bounded only so that a connect that does wait ends the row as a failure, not a hang.
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
            holding = false;
            return 0;
        });
        bool listed = false;
        std::thread operation([&] {
            operationThread = std::this_thread::get_id();
            QVector<JXClientData> rides;
            a->getTracks(rides);
            listed = rides.size() == 1;
        });
        bool connected = false;
        bool stillHeld = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            const bool reached = changed.wait_for(lock, std::chrono::seconds(60), [&] { return holding; });
            lock.unlock();
            if (reached) {
                if (daemon) {
                    JXDaemon::getInstance()->onDeviceConnected(&other);
                    connected = true;
                } else {
                    connected = b->initial();
                }
                lock.lock();
                stillHeld = holding;
                released = true;
                changed.notify_all();
            }
        }
        operation.join();
        JXFileCallWatch::setHook(nullptr);
        JXFileCallWatch::stop();
        QVERIFY2(gateUsed, "the operation opened no database");
        QVERIFY(connected);
        QVERIFY2(stillHeld, "the connect waited for the other device's operation to end");
        QVERIFY(listed);
        if (daemon) {
            // The connected device's model is the layer's once the operation is over.
            QCOMPARE(GHTraceLog::getModelName(), QStringLiteral("Zelto99"));
        } else {
            // The plugged device's first operation points the layers at it.
            QVERIFY(b->existRouteDat());
        }
    }

    // A data operation keeps nothing of the volume open once it is over, whether it did its work or found the
    // device's route database missing: the user may pull or unmount the device right after.
    void dataOperationsKeepNothingOpen_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("routeDbMissing");
        for (const DataOperation& operation : dataOperations()) {
            QTest::addRow("%s", qPrintable(operation.name)) << operation.name << false;
            QTest::addRow("%s, no route database", qPrintable(operation.name)) << operation.name << true;
        }
    }

    void dataOperationsKeepNothingOpen()
    {
        QFETCH(QString, operation);
        QFETCH(bool, routeDbMissing);
        const auto run = dataOperationNamed(operation);
        QVERIFY(run);
        const QByteArray route = "INSERT INTO Route (idRoute, Title) VALUES (" + QByteArray::number(kStoredRoute) +
                                 ", 'Stored route');";
        QVERIFY(GHTestSqlite::run(onVolume(kRouteDb), route));
        QVERIFY(GHTestSqlite::build(onVolume(kCycling + QLatin1String("data/poi/favorite.dat")),
                                    "CREATE TABLE MyFavorite (idMyFavorite INTEGER PRIMARY KEY, Name TEXT); "
                                    "INSERT INTO MyFavorite VALUES (1, 'Home');"));
        const auto device = mapDeviceOn(m_volume);
        QVERIFY(device->initial());
        if (routeDbMissing)
            QVERIFY(QFile::remove(onVolume(kRouteDb)));
        const bool worked = run(*this, *device);
        QVERIFY(worked || routeDbMissing);
        const QString volume = QFileInfo(m_volume).canonicalFilePath();
        QStringList open;
        const QDir descriptors(QStringLiteral("/proc/self/fd"));
        for (const QString& name : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = QFileInfo(descriptors.filePath(name)).symLinkTarget();
            if (target == volume || target.startsWith(volume + QLatin1Char('/')))
                open << target;
        }
        QVERIFY2(open.isEmpty(), qPrintable(open.join(QLatin1String("; "))));
    }

    // The daemon gives the ride-log layer the model of every device that connects, of any family: a map device's raw
    // export still running names its own device's model in every file all the same, and the connected device's
    // model is the layer's once the export is over.
    void rawExportKeepsItsModelWhileAnotherDeviceConnects()
    {
        const auto a = mapDeviceOn(m_volume);
        QVERIFY(a->initial());
        const QString otherVolume = path(QStringLiteral("volumeB"));
        QVERIFY(QDir().mkpath(otherVolume));
        stRegDevInfo row;
        row.code = QStringLiteral("1206");
        row.modelName = QStringLiteral("Zelto99");
        TestClient other;
        other.setDeviceService(JXFSDeviceService::found(otherVolume, &row, QString()));
        const QString raw = path(QStringLiteral("work/raw"));
        QStringList copied;
        JXFileCallWatch::start(m_volume);
        const bool gateUsed = connectsMeanwhile([&] { JXDaemon::getInstance()->onDeviceConnected(&other); },
                                                [&] { copied = a->saveDeviceRawData(raw); });
        JXFileCallWatch::stop();
        QVERIFY2(gateUsed, "the export opened no database");
        const QStringList rides = copied.filter(QRegularExpression(QStringLiteral("\\.gpx$")));
        QVERIFY(!rides.isEmpty());
        for (const QString& ride : rides) {
            const QByteArray text = readAll(QFileInfo(ride).isAbsolute() ? ride : raw + QLatin1Char('/') + ride);
            QVERIFY2(text.contains(kModel.toUtf8()), qPrintable(ride));
            QVERIFY2(!text.contains("Zelto99"), qPrintable(ride));
        }
        QCOMPARE(GHTraceLog::getModelName(), QStringLiteral("Zelto99"));
    }
};

QTEST_GUILESS_MAIN(TestJXVolumeTwoDevices)
#include "tst_jxvolumetwodevices.moc"
