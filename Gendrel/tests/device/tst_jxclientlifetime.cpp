#include <QtTest>

#include <QDir>
#include <QPointer>
#include <QSemaphore>
#include <QSettings>
#include <QThreadPool>

#include <algorithm>
#include <functional>
#include <memory>

#include "device/fitdevice/jxfitdevice.h"
#include "device/gal/jxgaldevice.h"
#include "device/jxdeviceimpl.h"
#include "device/jxdevicemanager.h"
#include "device/volume/jxfsdeviceservice.h"
#include "device/psfdevice/jxpsfdevice.h"
#include "device/zelto30/jxhemlar30.h"
#include "device/zelto30/jxzelto35.h"
#include "device/zelto50/jxzelto50.h"
#include "devicefiles/ghdevicefolders.h"
#include "ghtestridelogs.h"
#include "gal/libgal.h"
#include "jxdaemon.h"
#include "jxenv.h"
#include "jxpsfimagefixture.h"
#include "jxpsftestimage.h"
#include "jxsimulatedflashbed.h"
#include "jxsimulatedflashdevice.h"
#include "jxsimulatedsystem.h"
#include "jxtestfiles.h"
#include "jxtestpackage.h"
#include "ridelog/ghtracelog.h"
#include "search/ghdevicedb.h"
#include "system/jxmacscsiservice.h"

namespace {

// Each case repeats its hand-over this often: many times under the thread sanitizer, where the rounds are the test,
// a few times elsewhere so that the suite barely grows. JX_STRESS_ROUNDS overrides both.
int rounds()
{
    const int fromEnvironment = qEnvironmentVariableIntValue("JX_STRESS_ROUNDS");
    if (fromEnvironment > 0)
        return fromEnvironment;
#if defined(__SANITIZE_THREAD__)
    return 40;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return 40;
#else
    return 4;
#endif
#else
    return 4;
#endif
}

const int kActionWaitMs = 120000;

enum Family { FirstGeneration, HeartRate, SecondGeneration };
enum Action { Lists, WriteBack, Restore };
enum MapAction { MapUpdate, MapApplication, MapRestore, MapUpload, MapExport, MapCopy };

const char kGalUuid[] = "ZG20000000000001";
const char kOtherUuid[] = "OT20000000000001";
const char kMapModel[] = "Zelto50CR";
const char kMapHome[] = "/oriska/applications/cycling";

// Starts the second step of a map device's factory restore, and puts the step back to the first at the end.
struct MapRestoreStep : JXZelto50CR
{
    static void set(bool second) { m_continueFactoryRestore = second; }
};

QByteArray galDeviceIni()
{
    return "[UUID]\nUUID=" + QByteArray(kGalUuid) +
           "\n[OS]\nVersion=1.0\n[BootLoader]\nVersion=B1.00\n[IMG]\nUpdateMethod=2\nLangVersion=01010101\n"
           "[IAP]\nNAME=GAL IAP\n";
}

// Image version 1.1 against the device's 1.0: a full update over two visits.
QByteArray galReleaseIni()
{
    return "[IMG]\nName=Dolvrane\nSize=4\nExt_FlashImageStartAddr=10000\nExt_FlashLangStartAddr=20000\n"
           "LangVersion=01010101\n[OS]\nVersion=1.1\n[BootLoader]\nVersion=B1.00\n";
}

// Counts the commands an action sends and wakes the test when the count reaches a moment, or when the action's
// thread ends first. Shared with the worker's callbacks, so it outlives a test that stops early.
struct Moment
{
    QSemaphore reached;
    int at = 0;
};

} // namespace

Q_DECLARE_METATYPE(Family)
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(MapAction)

// A client's long action runs on its worker thread while, at moving moments, its device is pulled, another device
// is plugged and the device manager deletes the client: the client's action ends before anything of the client is
// destroyed, the manager's registry stays whole, and nothing crashes. Run under the thread sanitizer with many
// rounds.
class TestJXClientLifetime : public QObject
{
    Q_OBJECT

    JXSimulatedFlashBed m_bed;

    static JXDeviceManager* manager() { return JXDaemon::getInstance()->getDeviceManager(); }

    static QByteArray oldFlash(Family family)
    {
        static const QByteArray firstGeneration = [] {
            QByteArray profile(4096, '\0');
            profile[0x376] = 1; // set up, for the heart-rate model
            return PSF1::deviceFlash(profile);
        }();
        static const QByteArray secondGeneration = JXPSFTestImage::emptyImage(JXPSFTestImage::Layout::A);
        return family == SecondGeneration ? secondGeneration : firstGeneration;
    }

    static JXDeviceService* rawFlash(Family family)
    {
        const QString code = QStringLiteral("1004");
        const QString match = QStringLiteral("MIRDO");
        switch (family) {
        case FirstGeneration: return JXSimulatedFlashBed::service(code, "Zelto35", match, &JXZelto35::create);
        case HeartRate: return JXSimulatedFlashBed::service(code, "Hemlar30", match, &JXHemlar30::create);
        default: return JXSimulatedFlashBed::service(code, "Zelto40", match, &JXPSFDevice::create);
        }
    }

    static stRegDevInfo galRow()
    {
        stRegDevInfo row;
        row.code = QStringLiteral("ZG20");
        row.modelName = QStringLiteral("Zelto20");
        row.matchText = QStringLiteral("Zelto20");
        row.factory = &JXGalDevice::create;
        return row;
    }

    static JXDeviceService* galRawFlash()
    {
        const stRegDevInfo row = galRow();
        return JXSimulatedFlashBed::service(row.code, row.modelName, row.matchText, row.factory);
    }

    QString restoreFolder(Family family)
    {
        const QString folder = m_bed.folder()->filePath(QStringLiteral("restore"));
        if (!QDir().mkpath(folder))
            return QString();
        JXTestFiles::writeFile(folder + "/MIRDO.bin", QByteArray(5000, 'i'));
        JXTestFiles::writeFile(folder + "/MIRDOExData.bin", QByteArray(oldFlash(family).size(), 'e'));
        return folder;
    }

    QString galVolume() const { return m_bed.folder()->filePath(QStringLiteral("volume")); }

    QString galPackage()
    {
        const JXTestPackage::Entries entries{{"release.ini", galReleaseIni()},
                                             {"Dolvrane.bin", JXTestPackage::seededBytes(2000, 7)},
                                             {"header.bin", QByteArray(100, 'H')},
                                             {"Dolvrane_eng_.lng", QByteArray(50, 'L')},
                                             {"eng.bft", QByteArray("STMPeng-english")},
                                             {"iap.bin", QByteArray("boot loader")}};
        const QString path = m_bed.folder()->filePath(QStringLiteral("Total.zip"));
        JXTestFiles::writeFile(path, JXTestPackage::zipBytes(entries));
        return path;
    }

    // Connects the closed-library device on its volume, as the manager's client.
    JXClient* connectGalVolume()
    {
        JXTestFiles::writeFile(galVolume() + "/device.ini", galDeviceIni());
        const stRegDevInfo row = galRow();
        manager()->onDevicePlugin(JXFSDeviceService::found(galVolume(), &row, QString()));
        return manager()->getConnectedDevice();
    }

    // Wakes moment->reached at its command count and when the client's thread ends.
    std::shared_ptr<Moment> watch(JXClient* client, int at)
    {
        auto moment = std::make_shared<Moment>();
        moment->at = at;
        m_bed.flash()->clearCommands();
        m_bed.flash()->setCommandObserver([moment](int count) {
            if (count == moment->at)
                moment->reached.release();
        });
        connect(client, &QThread::finished, client, [moment] { moment->reached.release(); }, Qt::DirectConnection);
        return moment;
    }

    // Until the client is gone, another device comes and leaves: each departure retires the current client and
    // deletes the one retired before. Only a raw-flash device of another UUID replaces a client that waits for its
    // own device. A client whose action outlasted its stop (by the clock, which the action's own waits move on) is
    // deleted once that action has ended.
    void retireUntilGone(const QPointer<JXClient>& client, const std::function<JXDeviceService*()>& another)
    {
        for (int step = 0; step < 4 && client; ++step) {
            m_bed.flash()->setGoneAtCommand(0);
            JXClient* current = manager()->getConnectedDevice();
            if (current && (current->getState() == JXClient::State_WaitForUpdate ||
                            current->getState() == JXClient::State_WaitForRestore)) {
                m_bed.flash()->setUuid(kOtherUuid);
                manager()->onDevicePlugin(galRawFlash());
                m_bed.flash()->setUuid(kGalUuid);
            } else {
                manager()->onDevicePlugin(another());
            }
            manager()->onDeviceUnplugin();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!client, kActionWaitMs);
    }

    // The events that move at the moment, by round: the device pulled, another one plugged, the client deleted.
    void moveAt(int round, const QPointer<JXClient>& client, const std::function<JXDeviceService*()>& another)
    {
        switch (round % 3) {
        case 0: // pulled; another device comes and leaves, and the client goes with that
            m_bed.flash()->setGoneAtCommand(1);
            manager()->onDeviceUnplugin();
            break;
        case 1: // deleted with its device still there
            manager()->onDeviceUnplugin();
            break;
        default: // another device while it runs, then pulled
            manager()->onDevicePlugin(another());
            m_bed.flash()->setGoneAtCommand(1);
            manager()->onDeviceUnplugin();
            break;
        }
        retireUntilGone(client, another);
    }

    static bool startAction(JXClient* client, Action action, const QString& folder)
    {
        switch (action) {
        case Lists: return client->readData();
        case WriteBack: return client->finalize();
        default: return client->restoreFactory(folder);
        }
    }

    QString fitVolume() const { return m_bed.folder()->filePath(QStringLiteral("fit")); }

    JXDeviceService* fitVolumeService() const
    {
        stRegDevInfo row;
        row.code = QStringLiteral("ABCD");
        row.modelName = QStringLiteral("Zelto99");
        row.factory = &JXFitDevice::create;
        return JXFSDeviceService::found(fitVolume(), &row, fitVolume() + QLatin1String("/System/device.txt"));
    }

    // The map device's volume: its path carries the mark of the map volume, so that the map copy lands on it.
    QString mapVolume() const { return m_bed.folder()->filePath(QStringLiteral("Zelto60MAP")); }
    QString mapFile(const QString& name) const { return mapVolume() + QLatin1Char('/') + name; }

    static JXDeviceService* mapService(const QString& volume)
    {
        stRegDevInfo row;
        row.code = QStringLiteral("ZL50");
        row.modelName = QLatin1String(kMapModel);
        row.matchText = QLatin1String(kMapModel);
        row.factory = &JXZelto50CR::create;
        return JXFSDeviceService::found(volume, &row, QString());
    }

    // The volume with its settings, the databases made from the model's route.sql, two rides, the map folders
    // and the packages of the update, the application update and the restore.
    bool setUpMapVolume()
    {
        QSettings settings(JXEnv::getInstance()->getJXSettingPath(), QSettings::IniFormat);
        settings.remove(QLatin1String(kMapModel));
        settings.beginGroup(QLatin1String(kMapModel));
        settings.setValue(QStringLiteral("apversionpath"), QStringLiteral("/oriska/version.ini"));
        settings.setValue(QStringLiteral("deviceinipath"), QStringLiteral("/oriska/device.ini"));
        settings.endGroup();
        settings.sync();
        const QString home = mapVolume() + QLatin1String(kMapHome);
        JXTestFiles::writeFile(mapFile("oriska/version.ini"), "version=GH2.0.1.3\n");
        JXTestFiles::writeFile(mapFile("oriska/device.ini"), "[UUID]\nUUID=ZL50000000000001\n[Total]\nVersion=1.0\n");
        JXTestFiles::writeFile(home + "/data/route/route.sql",
                               JXTestFiles::readAll(QFINDTESTDATA("../../../core/tests/flashhome/data/route/route.sql")));
        if (!QDir().mkpath(home + "/data/tracelog") || !QDir().mkpath(mapFile("data/mapengine/map/Countries")))
            return false;
        JXTestFiles::writeFile(mapFile("data/mapsinfo/currentMap.xml"), "<maps>old</maps>");
        JXTestFiles::writeFile(mapFile("data/mapsinfo/temp.xml"), "<maps>new</maps>");
        const QString maps = m_bed.folder()->filePath(QStringLiteral("maps"));
        for (const char* country : {"Alpha", "Beta", "Gamma"}) {
            for (int part = 0; part < 4; ++part)
                JXTestFiles::writeFile(QStringLiteral("%1/%2/%2.%3").arg(maps, QLatin1String(country)).arg(part),
                                       JXTestPackage::seededBytes(20000, part));
        }

        const QByteArray firmware = JXTestPackage::packageBytes(
            "[OS]\nVersion=2.0\n",
            {{"Tirna.bin", JXTestPackage::seededBytes(200000, 1)}, {"CKS.TXT", "1234"}, {"lib/part.bin", "part"}});
        const QByteArray application = JXTestPackage::zipBytes(
            {{"oriska/applications/cycling/app.bin", JXTestPackage::seededBytes(200000, 2)},
             {"oriska/applications/cycling/res/icon.png", "png"}});
        const QString restore = m_bed.folder()->filePath(QStringLiteral("restore"));
        JXTestFiles::writeFile(m_bed.folder()->filePath(QStringLiteral("Total.zip")), firmware);
        JXTestFiles::writeFile(m_bed.folder()->filePath(QStringLiteral("DeviceAp.zip")), application);
        JXTestFiles::writeFile(restore + "/Total.zip", firmware);
        JXTestFiles::writeFile(restore + "/DeviceAp.zip", application);
        JXTestFiles::writeFile(restore + "/LaunchSec.zip", JXTestPackage::zipBytes({{"LaunchSec/boot.bin", "boot"}}));

        // The rides go in through the data-model layer, pointed at the volume by a client of it.
        manager()->onDevicePlugin(mapService(mapVolume()));
        if (!manager()->getConnectedDevice() || !QFileInfo(home + "/data/route/route.dat").isFile())
            return false;
        // The test stands for an operation of the client, which holds the device's data.
        GHDeviceFolders::hold();
        const auto letGo = qScopeGuard([] { GHDeviceFolders::letGo(); });
        for (quint32 id : {1714552200u, 1714638600u}) {
            GHTraceLogRecord record = GHTestRideLogs::hourRide(id);
            if (!GHDeviceDB::saveTraceLog(&record, true))
                return false;
            JXTestFiles::writeFile(GHTraceLog::getTraceLogGPS(id), GHTestRideLogs::hourRideGps());
            JXTestFiles::writeFile(GHTraceLog::getTraceLogTRN(id), GHTestRideLogs::hourRideSensors());
        }
        manager()->onDeviceUnplugin();
        return true;
    }

    bool startMapAction(JXClient* client, MapAction action)
    {
        const QTemporaryDir* folder = m_bed.folder();
        switch (action) {
        case MapUpdate: return client->updateTotal(folder->filePath(QStringLiteral("Total.zip")), QString());
        case MapApplication: return client->updateAP(folder->filePath(QStringLiteral("DeviceAp.zip")));
        case MapRestore: return client->restoreFactory(folder->filePath(QStringLiteral("restore")));
        case MapUpload: return client->makeUploadZip();
        case MapExport: return client->exportTrack(folder->filePath(QStringLiteral("export")));
        default:
            return client->mapUpdate(folder->filePath(QStringLiteral("maps")) + QLatin1Char('^') +
                                     QLatin1String(kMapModel));
        }
    }

private slots:
    void init()
    {
        QVERIFY(m_bed.setUp(0, JXSimulatedFlashBed::UserSubfolder));
        QVERIFY(QDir().mkpath(galVolume() + "/Lang"));
        m_bed.flash()->setUuid(kGalUuid);
        GalResetLibrary();
    }

    void cleanup()
    {
        m_bed.flash()->setCommandObserver({});
        // The client retired last goes with the next departure.
        for (int step = 0; step < 2; ++step) {
            static_cast<void>(manager()->disconnectDevice()); // clean-up: no device may be connected
            connectGalVolume();
        }
        static_cast<void>(manager()->disconnectDevice()); // clean-up: no device may be connected
        manager()->unregisterDevice(QStringLiteral("GAL IAP"));
        MapRestoreStep::set(false);
        GHDeviceDB::closeStorageMapDb();
        GHDeviceDB::setHomeDir(QString(), QString(), QString());
        m_bed.reset();
    }

    // A write-back whose client is let go (the window closed, the program ending) just before its erase: the stopped
    // action erases nothing, since the writing back that must follow the erase would be cut with the program.
    void letGoBeforeItsEraseErasesNothing()
    {
        const auto isErase = [](const JXSimulatedFlashDevice::Command& command) {
            return command.record.commandLength > 6 && command.record.command[6] == 0x0E;
        };
        m_bed.flash()->setExternalFlash(oldFlash(SecondGeneration));
        QPointer<JXClient> client = JXPSFDevice::create(rawFlash(SecondGeneration));
        QVERIFY(client);
        m_bed.flash()->clearCommands();
        QVERIFY(client->finalize());
        QVERIFY(client->wait(kActionWaitMs));
        QVector<JXSimulatedFlashDevice::Command> commands = m_bed.flash()->commands();
        const auto erase = std::find_if(commands.cbegin(), commands.cend(), isErase);
        QVERIFY2(erase != commands.cend(), "the write-back erases");
        const int beforeErase = int(erase - commands.cbegin());
        JXClient::dispose(client);

        m_bed.flash()->setExternalFlash(oldFlash(SecondGeneration));
        client = JXPSFDevice::create(rawFlash(SecondGeneration));
        QVERIFY(client);
        auto paused = std::make_shared<QSemaphore>();
        auto resume = std::make_shared<QSemaphore>();
        m_bed.flash()->clearCommands();
        m_bed.flash()->setCommandObserver([=](int count) {
            if (count == beforeErase) {
                paused->release();
                resume->acquire();
            }
        });
        QVERIFY(client->finalize());
        QVERIFY(paused->tryAcquire(1, kActionWaitMs));
        // Let go while it waits at its last command before the erase; the clock runs the stop's bound out at once,
        // and gives the action no real time either, since it cannot go on before resume.
        m_bed.clock()->setThreadsHeld([] { return true; });
        JXClient::dispose(client);
        m_bed.clock()->setThreadsHeld({});
        resume->release();
        QTRY_VERIFY_WITH_TIMEOUT(!client, kActionWaitMs);
        m_bed.flash()->setCommandObserver({});
        commands = m_bed.flash()->commands();
        QVERIFY2(std::none_of(commands.cbegin(), commands.cend(), isErase), "a stopped action erased the device");
    }

    void deletedWhileItsActionRuns_data()
    {
        QTest::addColumn<Family>("family");
        QTest::addColumn<Action>("action");
        QTest::newRow("first generation, lists") << FirstGeneration << Lists;
        QTest::newRow("first generation, factory restore") << FirstGeneration << Restore;
        QTest::newRow("heart-rate model, lists") << HeartRate << Lists;
        QTest::newRow("second generation, write-back") << SecondGeneration << WriteBack;
        QTest::newRow("second generation, factory restore") << SecondGeneration << Restore;
    }

    void deletedWhileItsActionRuns()
    {
        QFETCH(Family, family);
        QFETCH(Action, action);
        const QString folder = restoreFolder(family);
        QVERIFY(!folder.isEmpty());
        const auto another = [family] { return rawFlash(family); };

        // A whole run first: how many commands the action sends.
        m_bed.flash()->setExternalFlash(oldFlash(family));
        manager()->onDevicePlugin(rawFlash(family));
        QPointer<JXClient> client = manager()->getConnectedDevice();
        QVERIFY(client);
        std::shared_ptr<Moment> moment = watch(client, -1);
        QVERIFY(startAction(client, action, folder));
        QVERIFY(moment->reached.tryAcquire(1, kActionWaitMs));
        QVERIFY(client->wait(kActionWaitMs));
        const int commands = m_bed.flash()->commands().size();
        QVERIFY(commands > 0);
        retireUntilGone(client, another);
        QVERIFY(!client);

        const int count = rounds();
        for (int round = 0; round < count; ++round) {
            m_bed.flash()->setGoneAtCommand(0);
            m_bed.flash()->setExternalFlash(oldFlash(family));
            manager()->onDevicePlugin(rawFlash(family));
            client = manager()->getConnectedDevice();
            QVERIFY2(client, qPrintable(QStringLiteral("round %1").arg(round)));
            moment = watch(client, 1 + int(qint64(round) * commands / count));
            QVERIFY(startAction(client, action, folder));
            QVERIFY(moment->reached.tryAcquire(1, kActionWaitMs));
            m_bed.flash()->setCommandObserver({});

            moveAt(round, client, another);
            QVERIFY2(!client, qPrintable(QStringLiteral("round %1: the client was not deleted").arg(round)));
        }
    }

    void mapDeviceDeletedWhileItsActionRuns_data()
    {
        QTest::addColumn<MapAction>("action");
        QTest::newRow("firmware update") << MapUpdate;
        QTest::newRow("application update") << MapApplication;
        QTest::newRow("factory restore, second step") << MapRestore;
        QTest::newRow("upload of the rides") << MapUpload;
        QTest::newRow("ride export") << MapExport;
        QTest::newRow("map copy") << MapCopy;
    }

    // The map device's actions read and write its databases on the volume through the data-model layer, whose
    // homes a newly plugged map device moves, while the main thread asks the client for its lists. The volume is
    // pulled (taken away from under the action), another map device of the same volume is plugged, or the client
    // is deleted, after a moving number of main-thread steps.
    void mapDeviceDeletedWhileItsActionRuns()
    {
        QFETCH(MapAction, action);
        QVERIFY(setUpMapVolume());
        const QString pulled = m_bed.folder()->filePath(QStringLiteral("pulled"));
        const auto another = [this] { return mapService(mapVolume()); };

        const int count = rounds();
        for (int round = 0; round < count; ++round) {
            MapRestoreStep::set(action == MapRestore);
            manager()->onDevicePlugin(another());
            QPointer<JXClient> client = manager()->getConnectedDevice();
            QVERIFY2(client, qPrintable(QStringLiteral("round %1").arg(round)));
            QVERIFY(startMapAction(client, action));
            QVector<JXClientData> items;
            for (int step = 0; step < round * 4 && !client->isFinished(); ++step) {
                client->getTracks(items);
                client->getWorkouts(items);
                manager()->getRegistryDevices();
            }
            switch (round % 3) {
            case 0: {
                // Pulled: the volume is gone while the action runs, and a device of it plugged meanwhile is
                // refused. Nothing makes the volume again on the computer's disk.
                QVERIFY(QDir().rename(mapVolume(), pulled));
                manager()->onDeviceUnplugin();
                manager()->onDevicePlugin(another());
                if (client)
                    QVERIFY(client->wait(kActionWaitMs));
                QVERIFY2(!QFileInfo::exists(mapVolume()), qPrintable(QStringLiteral("round %1").arg(round)));
                QVERIFY(QDir().rename(pulled, mapVolume()));
                break;
            }
            case 1: manager()->onDeviceUnplugin(); break;
            default:
                manager()->onDevicePlugin(another());
                manager()->onDeviceUnplugin();
                break;
            }
            retireUntilGone(client, another);
            QVERIFY2(!client, qPrintable(QStringLiteral("round %1: the client was not deleted").arg(round)));
        }
        // The device is whole and served again after the storm.
        MapRestoreStep::set(false);
        manager()->onDevicePlugin(another());
        JXClient* client = manager()->getConnectedDevice();
        QVERIFY(client);
        QVector<JXClientData> tracks;
        client->getTracks(tracks);
        QCOMPARE(tracks.size(), 2);
    }

    // The file-update driver copies its package onto the volume while the manager deletes it after a moving
    // number of steps of the main thread, the volume pulled or another one plugged meanwhile.
    void fileUpdateDeletedWhileItCopies()
    {
        QVERIFY(m_bed.system()->addPartition(QStringLiteral("sdb"), QStringLiteral("sdb1"), 17));
        QVERIFY(m_bed.system()->mount(QStringLiteral("sdb1"), fitVolume()));
        QVERIFY(QDir().mkpath(fitVolume() + QLatin1String("/System")));
        JXTestFiles::writeFile(fitVolume() + QLatin1String("/System/device.txt"),
                               "[UUID]\nUUID=ABCD000000000001\n[OS]\nVersion=1.9\n[BootLoader]\nVersion=B05\n");
        const QString package = m_bed.folder()->filePath(QStringLiteral("Fit.zip"));
        JXTestFiles::writeFile(package, JXTestPackage::zipBytes({{"release.ini", "[OS]\nName=os.bin\nVersion=2.0\n"},
                                                                 {"os.bin", JXTestPackage::seededBytes(200000, 12)}}));
        const auto another = [this] { return fitVolumeService(); };

        const int count = rounds();
        for (int round = 0; round < count; ++round) {
            QFile::remove(fitVolume() + QLatin1String("/os.bin"));
            manager()->onDevicePlugin(fitVolumeService());
            QPointer<JXClient> client = manager()->getConnectedDevice();
            QVERIFY2(client, qPrintable(QStringLiteral("round %1").arg(round)));
            QVERIFY(client->updateTotal(package, QString()));
            for (int step = 0; step < round * 8 && !client->isFinished(); ++step)
                manager()->getRegistryDevices();
            if (round % 2 == 1)
                manager()->onDevicePlugin(another());
            manager()->onDeviceUnplugin();
            retireUntilGone(client, another);
            QVERIFY2(!client, qPrintable(QStringLiteral("round %1: the client was not deleted").arg(round)));
        }
        QThreadPool::globalInstance()->waitForDone();
    }

    // The closed-library update's second visit writes the flash in IAP mode; a device of another UUID replaces the
    // waiting client, which is deleted while it writes.
    void closedLibraryReplacedWhileItWritesTheFlash()
    {
        const QString package = galPackage();
        const auto another = [this] {
            const stRegDevInfo row = galRow();
            return static_cast<JXDeviceService*>(JXFSDeviceService::found(galVolume(), &row, QString()));
        };
        m_bed.flash()->setExternalFlashSize(0x40000);

        int commands = -1;
        const int count = rounds();
        for (int round = -1; round < count; ++round) {
            m_bed.flash()->setGoneAtCommand(0);
            QPointer<JXClient> client = connectGalVolume();
            QVERIFY2(client, qPrintable(QStringLiteral("round %1").arg(round)));
            QVERIFY(client->updateTotal(package, QString()));
            QVERIFY(client->wait(kActionWaitMs));
            QCoreApplication::processEvents();
            QCOMPARE(client->getState(), JXClient::State_WaitForUpdate);

            // Round -1 counts the second visit's commands; the others stop it at a moving command.
            std::shared_ptr<Moment> moment = watch(client, round < 0 ? -1 : 1 + round * commands / count);
            manager()->onDevicePlugin(galRawFlash());
            QCOMPARE(manager()->getConnectedDevice(), client.data());
            QVERIFY(moment->reached.tryAcquire(1, kActionWaitMs));
            m_bed.flash()->setCommandObserver({});
            if (round < 0) {
                QVERIFY(client->wait(kActionWaitMs));
                commands = m_bed.flash()->commands().size();
                QVERIFY(commands > 0);
            } else if (round % 2 == 0) {
                m_bed.flash()->setGoneAtCommand(1);
            }
            retireUntilGone(client, another);
            QVERIFY2(!client, qPrintable(QStringLiteral("round %1: the client was not deleted").arg(round)));
            manager()->unregisterDevice(QStringLiteral("GAL IAP"));
        }
    }

    // The closed-library update hands over to the boot loader on its worker (registry row, eject) while the main
    // thread searches the registry, a second disk comes and goes, and raw-flash devices are plugged and pulled: at
    // a moving step the client's own device returns, or one of another UUID replaces the client.
    void plugStormWhileUpdateHandsOver()
    {
        const QString package = galPackage();
        const auto another = [this] {
            const stRegDevInfo row = galRow();
            return static_cast<JXDeviceService*>(JXFSDeviceService::found(galVolume(), &row, QString()));
        };
        JXSimulatedSystem::Disk second;
        second.name = QStringLiteral("sdc");
        second.minor = 32;
        second.genericName.clear();
        second.host = 7;
        m_bed.flash()->setExternalFlashSize(0x40000);

        const int count = rounds();
        for (int round = 0; round < count; ++round) {
            QPointer<JXClient> client = connectGalVolume();
            QVERIFY2(client, qPrintable(QStringLiteral("round %1").arg(round)));
            QVERIFY(client->updateTotal(package, QString()));
            bool plugged = false;
            int step = 0;
            do {
                static_cast<void>(manager()->detectDevice()); // the signals checked below say what was found
                QVERIFY(manager()->getRegistryDevices().size() <= 1);
                if (plugged)
                    m_bed.system()->pull(second.name);
                else
                    m_bed.system()->addDisk(second);
                plugged = !plugged;
                if (step == round / 2) {
                    // Still in service: either device is refused. Waiting: its own device in raw-flash mode resumes
                    // it, even while the first visit is on its way out; one of another UUID replaces it, and it is
                    // deleted with that one's departure.
                    const bool ownDevice = round % 2 == 1;
                    m_bed.flash()->setUuid(ownDevice ? kGalUuid : kOtherUuid);
                    manager()->onDevicePlugin(galRawFlash());
                    m_bed.flash()->setUuid(kGalUuid);
                    if (!ownDevice)
                        manager()->onDeviceUnplugin();
                }
                ++step;
            } while (client && !client->isFinished());
            if (plugged)
                m_bed.system()->pull(second.name);
            retireUntilGone(client, another);
            QVERIFY2(!client, qPrintable(QStringLiteral("round %1: the client was not deleted").arg(round)));
            manager()->unregisterDevice(QStringLiteral("GAL IAP"));
            QVERIFY(manager()->getRegistryDevices().isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TestJXClientLifetime)
#include "tst_jxclientlifetime.moc"
