#include <QtTest>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QSaveFile>
#include <QScopedPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QWaitCondition>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device/jxclient.h"
#include "device/jxdevicemanager.h"
#include "device/volume/jxfsdeviceservice.h"
#include "jxsimulatedflashdevice.h"
#include "jxsimulatedsystem.h"
#include "jxslowvolume.h"
#include "jxtestdevice.h"
#include "system/jxdetectdevice.h"
#include "system/jxmacdevicedetector.h"
#include "system/jxoperatingsystem.h"
#include "system/jxplatform.h"

namespace {

// Room for a loaded sanitizer build: each wait ends on the event it waits for.
const int kWaitMs = 30000;

// The UUIDs of two raw-flash devices: the simulated device's own, and one set.
const char kOwnUuid[] = "SIMULATED-DEVICE";
const char kOtherUuid[] = "0301OTHER-DEVICE";

// The copy a description file's mark is written to before it is renamed over the file.
const QString kMark = QStringLiteral(".device.txt.jxmark");

QString markOf(const QString& descriptionFile)
{
    JXFSDeviceService::waitForMarks(QString());
    return QSettings(descriptionFile, QSettings::IniFormat).value(QStringLiteral("UUID/JX")).toString();
}

// A second Vexmor stick: disk "sdc" with partition "sdc1".
JXSimulatedSystem::Disk secondDisk(const QString& vendor = QStringLiteral("Vexmor"))
{
    JXSimulatedSystem::Disk disk;
    disk.name = QStringLiteral("sdc");
    disk.minor = 32;
    disk.host = 7;
    disk.genericName = QStringLiteral("sg2");
    disk.scsiVendor = vendor;
    disk.usbManufacturer = vendor;
    return disk;
}

QByteArray deviceText(const QString& uuid)
{
    return QStringLiteral("[MODEL]\nModel=Zelto\n[UUID]\nUUID=%1\n").arg(uuid).toLatin1();
}

bool writeDeviceText(const QString& volume, const QByteArray& text)
{
    QDir().mkpath(volume + QLatin1String("/System"));
    QFile file(volume + QLatin1String("/System/device.txt"));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// The detection thread's reports in arrival order, received on the main thread as the detector receives them:
// "plugin:1", "mount:sdb1", "unplug:0".
class DetectionLog : public QObject
{
public:
    explicit DetectionLog(JXDetectDevice* thread)
    {
        connect(thread, &JXDetectDevice::DevicePlugin, this, [this](int type) { add("plugin", type); });
        connect(thread, &JXDetectDevice::DeviceUnplug, this, [this](int type) { add("unplug", type); });
        connect(thread, &JXDetectDevice::DeviceMount, this,
                [this](const QString& disk) { entries.append(QLatin1String("mount:") + disk); });
    }

    QStringList entries;

    QStringList of(const QString& kind) const
    {
        return entries.filter(QRegularExpression(QLatin1Char('^') + kind + QLatin1Char(':')));
    }

private:
    void add(const char* kind, int type) { entries.append(QStringLiteral("%1:%2").arg(QLatin1String(kind)).arg(type)); }
};

// The detection thread's reports as it sends them, heard on that thread: the main thread can wait for them while it
// stays busy, and takes them from its queue only afterwards, all at once.
class SentReports : public QObject
{
public:
    explicit SentReports(JXDetectDevice* thread)
    {
        connect(
            thread, &JXDetectDevice::DeviceUnplug, this, [this](int) { add(QStringLiteral("unplug")); },
            Qt::DirectConnection);
        connect(
            thread, &JXDetectDevice::DeviceMount, this,
            [this](const QString& disk) { add(QLatin1String("mount:") + disk); }, Qt::DirectConnection);
    }

    // Blocks the calling thread, handling no event, until the detection thread has sent that many unplug reports and
    // the mount (none: no mount).
    bool waitFor(int unplugs, const QString& mount)
    {
        QMutexLocker lock(&m_mutex);
        QDeadlineTimer deadline(kWaitMs);
        while (m_entries.count(QStringLiteral("unplug")) < unplugs ||
               (!mount.isEmpty() && !m_entries.contains(mount))) {
            if (!m_changed.wait(&m_mutex, deadline))
                return false;
        }
        return true;
    }

private:
    void add(const QString& entry)
    {
        QMutexLocker lock(&m_mutex);
        m_entries.append(entry);
        m_changed.wakeAll();
    }

    QMutex m_mutex;
    QWaitCondition m_changed;
    QStringList m_entries;
};

// Counts the devices the detector hands its listeners. Listening before the manager, which takes each one and may
// delete it at once, it sees each while it lives and keeps none.
class HandedDevices : public JXDeviceDetectorListener
{
public:
    int plugins = 0;

    void onDevicePlugin(JXDeviceService*) override { ++plugins; }
    void onDeviceUnplugin() override {}
    void onDeviceEjected() override {}
};

// Holds the detection thread in its read of the mount table, after its read of the block devices, while the test
// changes the system: a pipe in the table's place, which the thread opens and waits on. What the thread sees on
// release is the system as it is then, in one look.
class HeldLook
{
public:
    explicit HeldLook(const QString& table, const QString& pipe) : m_table(table), m_pipe(pipe) {}
    ~HeldLook()
    {
        if (m_writer >= 0)
            ::close(m_writer);
    }

    // Fails the calling test, which checks QTest::currentTestFailed(), when the thread does not open the pipe.
    void hold()
    {
        QFile current(m_table);
        QVERIFY(current.open(QIODevice::ReadOnly));
        const QByteArray content = current.readAll();
        current.close();
        QCOMPARE(::mkfifo(QFile::encodeName(m_pipe).constData(), 0600), 0);
        QCOMPARE(::rename(QFile::encodeName(m_pipe).constData(), QFile::encodeName(m_table).constData()), 0);
        // Opening the writing end succeeds once the thread has opened the reading end. (QTRY_ runs its expression
        // once more after the loop, so it opens only while nothing is open yet.)
        const auto openWriter = [this] {
            if (m_writer < 0)
                m_writer = ::open(QFile::encodeName(m_table).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return m_writer >= 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(openWriter(), kWaitMs);
        // A table file in the pipe's place again, for the test's changes; the thread reads on through the pipe.
        QSaveFile table(m_table);
        QVERIFY(table.open(QIODevice::WriteOnly));
        QCOMPARE(table.write(content), qint64(content.size()));
        QVERIFY(table.commit());
    }

    // The table as it is now, through the pipe.
    void release()
    {
        QFile written(m_table);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray content = written.readAll();
        QCOMPARE(::fcntl(m_writer, F_SETFL, 0), 0);
        QCOMPARE(::write(m_writer, content.constData(), size_t(content.size())), ssize_t(content.size()));
        ::close(m_writer);
        m_writer = -1;
    }

private:
    QString m_table;
    QString m_pipe;
    int m_writer = -1;
};

} // namespace

// Detection against a simulated system: its mount table and sysfs change under a running detection thread, whose
// reports travel as queued signals to the detector and from there to the device manager on the main thread.
class TestJXDeviceDetection : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    QScopedPointer<JXSimulatedSystem> m_system;
    int m_rootNumber = 0;

    // Mount points of the current test's system.
    QString volume(const QString& name) const
    {
        return m_folder.path() + QStringLiteral("/volumes%1/").arg(m_rootNumber) + name;
    }

    // The second stick ("sdc1") mounted at folder, describing a device with this text.
    bool mountSecondStick(const QString& folder, const QByteArray& text)
    {
        return writeDeviceText(folder, text) && m_system->addDisk(secondDisk()) &&
               m_system->addPartition(QStringLiteral("sdc"), QStringLiteral("sdc1"), 33) &&
               m_system->mount(QStringLiteral("sdc1"), folder);
    }

    // A manager of the file-update family that knows the sticks' UUIDs as a test client's row.
    static void prepare(JXDeviceManager& manager)
    {
        manager.setManagedDeviceType(JXDeviceManager::DEVICE_TYPE_FIT);
        manager.registerDevice(testRow(QStringLiteral("Zelto99"), QStringLiteral("ZE01")), false);
        manager.registerDevice(testRow(QStringLiteral("Zelto98"), QStringLiteral("ZE02")), false);
    }

    // The detector that the manager's start makes, wired up the same way, with its thread at hand; counted, when
    // given, what it hands the manager.
    static JXMacDeviceDetector* startDetector(JXDeviceManager& manager, QScopedPointer<JXDeviceDetector>& holder,
                                              HandedDevices* handed = nullptr)
    {
        holder.reset(JXPlatform().createDevcieDetector(&manager));
        holder->setInterestVendors(QStringList() << QStringLiteral("Vexmor"));
        if (handed)
            holder->addListener(handed);
        holder->addListener(&manager);
        static_cast<void>(holder->startWatching()); // the caller's checks show whether it watches
        return dynamic_cast<JXMacDeviceDetector*>(holder.data());
    }

    // The manager prepared, with the listener and a detector of its own; the detector's thread, null without one.
    static JXDetectDevice* watch(JXDeviceManager& manager, DeviceEventRecorder& listener,
                                 QScopedPointer<JXDeviceDetector>& holder, HandedDevices* handed = nullptr)
    {
        prepare(manager);
        manager.addListener(&listener);
        return startDetector(manager, holder, handed)->findChild<JXDetectDevice*>();
    }

    // A prepared manager with its listeners and a detector of its own.
    struct Watched
    {
        JXDeviceManager manager;
        DeviceEventRecorder listener;
        QScopedPointer<JXDeviceDetector> holder;
        HandedDevices handed;
    };

    // A Vexmor stick mounted at stick under the mount number given, connected, and the mount's second search, at the
    // check timer's tick, over; its client in connected. The calling test checks QTest::currentTestFailed().
    void connectFirstStick(Watched& watched, const QString& stick, int mountId, JXClient*& connected)
    {
        QVERIFY(watch(watched.manager, watched.listener, watched.holder, &watched.handed));
        m_system->setNextMountId(mountId);
        QVERIFY(m_system->addVexmorStick(stick));
        QTRY_COMPARE_WITH_TIMEOUT(watched.listener.names(), QStringList({"connected"}), kWaitMs);
        connected = watched.manager.getConnectedDevice();
        QTRY_COMPARE_WITH_TIMEOUT(watched.handed.plugins, 2, kWaitMs);
    }

private slots:
    void initTestCase() { QVERIFY(m_folder.isValid()); }

    void init()
    {
        // Every test starts from an empty system; no detection thread runs across tests.
        m_system.reset(new JXSimulatedSystem(m_folder.path() + QStringLiteral("/root%1").arg(++m_rootNumber)));
        JXOperatingSystem::setSystemRoot(m_system->root());
    }

    void cleanup()
    {
        JXOperatingSystem::setSystemRoot(QString());
        QCOMPARE(TestClient::live.load(), 0);
        QCOMPARE(TestService::live.load(), 0);
    }

    void threadReportsTheLifeOfADisk()
    {
        JXDetectDevice thread;
        thread.setInterestVendors(QStringList() << QStringLiteral("Vexmor"));
        DetectionLog log(&thread);
        QVERIFY(thread.startWatching());

        QVERIFY(m_system->addVexmorStick(volume(QStringLiteral("stick"))));
        // The disk and its partition arrive, then the partition mounts.
        QTRY_COMPARE_WITH_TIMEOUT(log.entries, QStringList({"plugin:1", "plugin:1", "mount:sdb1"}), kWaitMs);
        QVERIFY(m_system->unmount(volume(QStringLiteral("stick"))));
        QTRY_COMPARE_WITH_TIMEOUT(log.entries.mid(3), QStringList({"unplug:0"}), kWaitMs);
        QVERIFY(m_system->pull(QStringLiteral("sdb")));
        QTRY_COMPARE_WITH_TIMEOUT(log.entries.mid(4), QStringList({"unplug:1", "unplug:1"}), kWaitMs);
    }

    // The thread reads the block devices, then the mount table; a disk's life may move on between the two. Each row
    // holds the system still at that point and makes the change there.
    void reportsInTheOrderADiskLivesWhateverTheTiming_data()
    {
        QTest::addColumn<bool>("mountedBetweenReads");
        QTest::newRow("partition appears and mounts between the reads") << true;
        QTest::newRow("disk goes while its mount still stands") << false;
    }

    void reportsInTheOrderADiskLivesWhateverTheTiming()
    {
        QFETCH(bool, mountedBetweenReads);
        const QString stick = volume(QStringLiteral("stick"));
        JXDetectDevice thread;
        thread.setInterestVendors(QStringList() << QStringLiteral("Vexmor"));
        DetectionLog log(&thread);
        QVERIFY(thread.startWatching());

        if (mountedBetweenReads) {
            // A pipe in the mount table's place keeps the thread in its read of the table, after the block devices.
            const QString table = (m_system->root() + QStringLiteral("/proc/self/mountinfo"));
            const QString pipe = m_folder.path() + QStringLiteral("/mountinfo-pipe%1").arg(m_rootNumber);
            QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
            QCOMPARE(::rename(QFile::encodeName(pipe).constData(), QFile::encodeName(table).constData()), 0);
            // Opening the writing end succeeds once the thread has opened the reading end. (QTRY_ runs its
            // expression once more after the loop, so it opens only while nothing is open yet.)
            int writer = -1;
            const auto openWriter = [&] {
                if (writer < 0)
                    writer = ::open(QFile::encodeName(table).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                return writer >= 0;
            };
            QTRY_VERIFY_WITH_TIMEOUT(openWriter(), kWaitMs);
            // The table file replaces the pipe; the thread, already reading, gets the new table through it.
            QVERIFY(m_system->addVexmorStick(stick));
            QFile written(table);
            QVERIFY(written.open(QIODevice::ReadOnly));
            const QByteArray content = written.readAll();
            QCOMPARE(::fcntl(writer, F_SETFL, 0), 0);
            QCOMPARE(::write(writer, content.constData(), size_t(content.size())), ssize_t(content.size()));
            ::close(writer);
            QTRY_COMPARE_WITH_TIMEOUT(log.entries, QStringList({"plugin:1", "plugin:1", "mount:sdb1"}), kWaitMs);
            QVERIFY(m_system->unmount(stick));
            QVERIFY(m_system->pull(QStringLiteral("sdb")));
        } else {
            QVERIFY(m_system->addVexmorStick(stick));
            QTRY_COMPARE_WITH_TIMEOUT(log.entries, QStringList({"plugin:1", "plugin:1", "mount:sdb1"}), kWaitMs);
            // A pull takes the block devices' names away first; the mount and the device numbers still stand.
            QVERIFY(QFile::remove((m_system->root() + QStringLiteral("/sys/class/block/sdb1"))));
            QVERIFY(QFile::remove((m_system->root() + QStringLiteral("/sys/class/block/sdb"))));
            QTRY_COMPARE_WITH_TIMEOUT(log.entries.size(), 6, kWaitMs);
            QVERIFY(m_system->pull(QStringLiteral("sdb")));
            QVERIFY(m_system->unmount(stick));
        }
        QTRY_COMPARE_WITH_TIMEOUT(
            log.entries, QStringList({"plugin:1", "plugin:1", "mount:sdb1", "unplug:0", "unplug:1", "unplug:1"}),
            kWaitMs);
    }

    void mountIsReportedOnlyForWatchedVendor_data()
    {
        QTest::addColumn<QString>("interest");
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<bool>("reported");
        QTest::newRow("same") << "Vexmor"
                              << "Vexmor" << true;
        QTest::newRow("other case, more words") << "Vexmor"
                                                << "VEXMOR Tech" << true;
        QTest::newRow("inside a word") << "Vexmor"
                                       << "xvexmorx" << true;
        QTest::newRow("first letters only") << "Vexmor"
                                            << "Vexmo" << false;
        QTest::newRow("other vendor") << "Vexmor"
                                      << "Kingston" << false;
        QTest::newRow("no vendor") << "Vexmor"
                                   << "" << false;
        QTest::newRow("empty interest name") << ""
                                             << "Kingston" << true;
    }

    void mountIsReportedOnlyForWatchedVendor()
    {
        QFETCH(QString, interest);
        QFETCH(QString, vendor);
        QFETCH(bool, reported);
        JXDetectDevice thread;
        thread.setInterestVendors(QStringList() << interest);
        DetectionLog log(&thread);
        QVERIFY(thread.startWatching());

        // The disk under test mounts first; a watched stick mounted after it marks when both were seen.
        QVERIFY(m_system->addDisk(secondDisk(vendor)));
        QVERIFY(m_system->addPartition(QStringLiteral("sdc"), QStringLiteral("sdc1"), 33));
        QVERIFY(m_system->mount(QStringLiteral("sdc1"), volume(QStringLiteral("tested"))));
        QVERIFY(m_system->addVexmorStick(volume(QStringLiteral("marker"))));
        QTRY_VERIFY_WITH_TIMEOUT(log.entries.contains(QStringLiteral("mount:sdb1")), kWaitMs);
        QCOMPARE(log.entries.contains(QStringLiteral("mount:sdc1")), reported);
        // Every disk that arrives is reported, watched or not.
        QCOMPARE(log.of(QStringLiteral("plugin")), QStringList({"plugin:1", "plugin:1", "plugin:1", "plugin:1"}));
    }

    void threadStopsWithinASecond_data()
    {
        QTest::addColumn<bool>("simulated");
        QTest::newRow("simulated system") << true;
        QTest::newRow("this machine") << false;
    }

    void threadStopsWithinASecond()
    {
        QFETCH(bool, simulated);
        if (!simulated)
            JXOperatingSystem::setSystemRoot(QStringLiteral("/"));
        QScopedPointer<JXDetectDevice> thread(new JXDetectDevice);
        QVERIFY(thread->startWatching());
        if (simulated) {
            // Once it has reported a change it is back waiting for the next one.
            DetectionLog log(thread.data());
            QVERIFY(m_system->addDisk(JXSimulatedSystem::Disk()));
            QTRY_COMPARE_WITH_TIMEOUT(log.entries, QStringList({"plugin:1"}), kWaitMs);
        }

        QElapsedTimer clock;
        clock.start();
        thread->stopWatching();
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
        QVERIFY(thread->isFinished());

        // It watches again after a restart, and its destructor stops it.
        QVERIFY(thread->startWatching());
        clock.restart();
        thread.reset();
        QVERIFY(clock.elapsed() < 1000);
    }

    void deviceAlreadyPresentConnectsAtStart()
    {
        const QString stick = volume(QStringLiteral("stick"));
        QVERIFY(m_system->addVexmorStick(stick));
        JXDeviceManager manager;
        prepare(manager);
        DeviceEventRecorder listener;
        manager.addListener(&listener);

        QVERIFY(manager.start());
        // The volumes are searched on a worker: the device is announced when the search is back.
        QTRY_COMPARE_WITH_TIMEOUT(listener.names(), QStringList({"connected"}), kWaitMs);
        JXClient* client = manager.getConnectedDevice();
        QString model;
        QVERIFY(client->getName(model));
        QCOMPARE(model, QStringLiteral("Zelto99"));
        QCOMPARE(markOf(stick + QLatin1String("/System/device.txt")), QStringLiteral("1"));

        // Pulled without an eject: the unmount of the departed disk is the unplug.
        QSignalSpy recorded(&listener, &DeviceEventRecorder::recorded);
        QVERIFY(m_system->pull(QStringLiteral("sdb")));
        QVERIFY(recorded.wait(kWaitMs));
        QCOMPARE(listener.names(), QStringList({"connected", "disconnected"}));
        QCOMPARE(listener.events.last().client, client);
        QVERIFY(listener.events.last().onMainThread);
        QVERIFY(!manager.getConnectedDevice());
    }

    void devicePluggedWhileRunningConnectsAndLeaves()
    {
        JXDeviceManager manager;
        prepare(manager);
        QStringList order;
        DeviceEventRecorder daemon(QStringLiteral("daemon"), &order);
        DeviceEventRecorder controller(QStringLiteral("controller"), &order);
        manager.addListener(&daemon);
        manager.addListener(&controller);
        HandedDevices handed;
        QScopedPointer<JXDeviceDetector> holder;
        QVERIFY(startDetector(manager, holder, &handed));
        QVERIFY(order.isEmpty());

        QSignalSpy recorded(&controller, &DeviceEventRecorder::recorded);
        const QString stick = volume(QStringLiteral("stick"));
        QVERIFY(m_system->addVexmorStick(stick));
        QVERIFY(recorded.wait(kWaitMs));
        QCOMPARE(order, QStringList({"daemon:connected", "controller:connected"}));
        QVERIFY(daemon.events.first().onMainThread && controller.events.first().onMainThread);
        JXClient* client = manager.getConnectedDevice();
        QString drive;
        QVERIFY(client->getDrive(drive));
        QCOMPARE(drive, stick);
        // Each watched mount is searched at once and once more at the check timer's next tick, which hands a device
        // over again: both searches of either stick end before the next step, so that only the unplug check can take
        // the other stick up.
        QTRY_COMPARE_WITH_TIMEOUT(handed.plugins, 2, kWaitMs);

        // A second device while one is connected: searched, then dropped by the manager.
        const QString second = volume(QStringLiteral("second"));
        QVERIFY(mountSecondStick(second, deviceText(QStringLiteral("ZE02000000000002"))));
        QTRY_COMPARE_WITH_TIMEOUT(markOf(second + QLatin1String("/System/device.txt")), QStringLiteral("1"), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(handed.plugins, 4, kWaitMs);
        QCOMPARE(order.size(), 2);
        QCOMPARE(manager.getConnectedDevice(), client);

        // The connected stick is unmounted; the other one, still plugged, is taken up as at start-up.
        QVERIFY(m_system->unmount(stick));
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 6, kWaitMs);
        QCOMPARE(order.mid(2), QStringList({"daemon:disconnected", "controller:disconnected", "daemon:connected",
                                            "controller:connected"}));
        QCOMPARE(controller.events.at(1).client, client);
        QVERIFY(manager.getConnectedDevice());
        QVERIFY(manager.getConnectedDevice()->getDrive(drive));
        QCOMPARE(drive, second);
        QString uuid;
        QVERIFY(manager.getConnectedDevice()->getUUID(uuid));
        QCOMPARE(uuid, QStringLiteral("ZE02000000000002"));
    }

    // Two sticks at start: the first is connected, and when it leaves the one still plugged is taken up as at start.
    void deviceStillPluggedIsTakenUpWhenTheConnectedLeaves()
    {
        const QString stick = volume(QStringLiteral("stick"));
        const QString second = volume(QStringLiteral("second"));
        QVERIFY(m_system->addVexmorStick(stick));
        QVERIFY(mountSecondStick(second, deviceText(QStringLiteral("ZE02000000000002"))));
        JXDeviceManager manager;
        prepare(manager);
        DeviceEventRecorder listener;
        manager.addListener(&listener);
        QVERIFY(manager.start());
        QTRY_VERIFY_WITH_TIMEOUT(manager.getConnectedDevice(), kWaitMs);
        JXClient* first = manager.getConnectedDevice();
        QString drive;
        QVERIFY(first && first->getDrive(drive));
        QCOMPARE(drive, stick);

        QVERIFY(m_system->pull(QStringLiteral("sdb")));
        QTRY_COMPARE_WITH_TIMEOUT(listener.names(), QStringList({"connected", "disconnected", "connected"}), kWaitMs);
        QCOMPARE(listener.events.at(1).client, first);
        JXClient* client = manager.getConnectedDevice();
        QVERIFY(client && client->getDrive(drive));
        QCOMPARE(drive, second);
        QString uuid;
        QVERIFY(client->getUUID(uuid));
        QCOMPARE(uuid, QStringLiteral("ZE02000000000002"));
    }

    // The connected stick is pulled and put back while the main thread is busy: the detection thread's reports wait
    // in its queue and arrive in one burst, so every search they start sees the stick at its new drive only.
    void deviceBackAtAnotherDriveWhileBusyIsTakenUpThere_data()
    {
        QTest::addColumn<QString>("backAt");
        QTest::newRow("another folder") << "mnt-B";
        QTest::newRow("the same folder, from another disk") << "mnt-A";
    }

    void deviceBackAtAnotherDriveWhileBusyIsTakenUpThere()
    {
        QFETCH(QString, backAt);
        JXDeviceManager manager;
        DeviceEventRecorder listener;
        QScopedPointer<JXDeviceDetector> holder;
        HandedDevices handed;
        JXDetectDevice* thread = watch(manager, listener, holder, &handed);
        QVERIFY(thread);
        const QString stick = volume(QStringLiteral("mnt-A"));
        QSignalSpy recorded(&listener, &DeviceEventRecorder::recorded);
        QVERIFY(m_system->addVexmorStick(stick));
        QVERIFY(recorded.wait(kWaitMs));
        JXClient* pulled = manager.getConnectedDevice();
        QVERIFY(pulled);
        // The mount's second search, at the check timer's tick, is over: only the reports below search again.
        QTRY_COMPARE_WITH_TIMEOUT(handed.plugins, 2, kWaitMs);

        SentReports reports(thread);
        QVERIFY(m_system->pull(QStringLiteral("sdb")));
        const QString back = volume(backAt);
        if (back == stick)
            QVERIFY(m_system->unmount(stick)); // the departed mount is cleared before its folder is used again
        QVERIFY(mountSecondStick(back, JXSimulatedSystem::defaultDeviceText()));
        // The departed mount and its two block devices, and the mount of the stick put back.
        QVERIFY(reports.waitFor(3, QStringLiteral("mount:sdc1")));

        QTRY_COMPARE_WITH_TIMEOUT(listener.names(), QStringList({"connected", "disconnected", "connected"}), kWaitMs);
        QCOMPARE(listener.events.at(1).client, pulled);
        JXClient* client = manager.getConnectedDevice();
        QVERIFY(client && client != pulled);
        QString drive;
        QVERIFY(client->getDrive(drive));
        QCOMPARE(drive, back);
    }

    // The connected stick is pulled and another device of the family comes at its folder, from a disk of the same
    // name and with the mount number the departed mount had freed (a kernel without unique mount numbers), while
    // the main thread is busy: the drive looks the same, but the volume is another device's. The client of the one
    // pulled goes and the other is taken up.
    void anotherDeviceAtTheSameMountIsTakenUp()
    {
        JXDeviceManager manager;
        DeviceEventRecorder listener;
        QScopedPointer<JXDeviceDetector> holder;
        HandedDevices handed;
        JXDetectDevice* thread = watch(manager, listener, holder, &handed);
        QVERIFY(thread);
        const QString stick = volume(QStringLiteral("mnt-A"));
        QSignalSpy recorded(&listener, &DeviceEventRecorder::recorded);
        const int mountId = 500;
        m_system->setNextMountId(mountId);
        QVERIFY(m_system->addVexmorStick(stick));
        QVERIFY(recorded.wait(kWaitMs));
        JXClient* pulled = manager.getConnectedDevice();
        QVERIFY(pulled);
        QTRY_COMPARE_WITH_TIMEOUT(handed.plugins, 2, kWaitMs);

        SentReports reports(thread);
        QVERIFY(m_system->pull(QStringLiteral("sdb")));
        QVERIFY(m_system->unmount(stick));
        QVERIFY(reports.waitFor(3, QString()));
        m_system->setNextMountId(mountId);
        QVERIFY(m_system->addVexmorStick(stick, deviceText(QStringLiteral("ZE02000000000002"))));
        QVERIFY(reports.waitFor(3, QStringLiteral("mount:sdb1")));

        QTRY_COMPARE_WITH_TIMEOUT(listener.names(), QStringList({"connected", "disconnected", "connected"}), kWaitMs);
        QCOMPARE(listener.events.at(1).client, pulled);
        JXClient* client = manager.getConnectedDevice();
        QVERIFY(client && client != pulled);
        QString uuid;
        QVERIFY(client->getUUID(uuid));
        QCOMPARE(uuid, QStringLiteral("ZE02000000000002"));
    }

    // A stick mounted while the connected one's unplug search runs, whose own searches answer first: the manager drops
    // it as a second device, the connected one being still there; it is taken up once the unplug search has let the
    // connected one go. That search waits behind a flush on a volume it reads, as a stick serves one request at a
    // time; the volume is gone before the new stick mounts, so only the unplug search waits.
    void deviceMountedWhileTheUnplugSearchRunsIsTakenUp_data()
    {
        QTest::addColumn<bool>("atTheSamePlace");
        QTest::newRow("at another folder, a new mount number") << false;
        QTest::newRow("at the folder and mount number the pulled one freed") << true;
    }

    void deviceMountedWhileTheUnplugSearchRunsIsTakenUp()
    {
        QFETCH(bool, atTheSamePlace);
        Watched watched;
        const QString stick = volume(QStringLiteral("mnt-A"));
        const int mountId = 500;
        JXClient* pulled = nullptr;
        connectFirstStick(watched, stick, mountId, pulled);
        if (QTest::currentTestFailed())
            return;
        JXDeviceManager& manager = watched.manager;
        DeviceEventRecorder& listener = watched.listener;
        HandedDevices& handed = watched.handed;

        // Another vendor's volume whose description names no model: searched, it gives no device. Its mark's flush is
        // held.
        const QString slow = volume(QStringLiteral("slow"));
        QVERIFY(writeDeviceText(slow, "[UUID]\nUUID=ZZ99000000000009\n"));
        QVERIFY(m_system->addDisk(secondDisk(QStringLiteral("Kingston"))));
        QVERIFY(m_system->addPartition(QStringLiteral("sdc"), QStringLiteral("sdc1"), 33));
        QVERIFY(m_system->mount(QStringLiteral("sdc1"), slow));
        JXSlowVolume slowVolume;
        slowVolume.hold(kMark);
        QString uuid;
        QVERIFY(JXFSDeviceService::readDeviceUUID(slow + QLatin1String("/System/device.txt"), uuid));
        QTRY_VERIFY_WITH_TIMEOUT(slowVolume.isHeld(kMark), kWaitMs);

        QVERIFY(m_system->pull(QStringLiteral("sdb")));
        QVERIFY(m_system->unmount(stick));
        // The unplug search has listed the volumes and waits on the slow one, which then goes.
        QTRY_VERIFY_WITH_TIMEOUT(!slowVolume.waitingBehindHeld().isEmpty(), kWaitMs);
        QVERIFY(m_system->pull(QStringLiteral("sdc")));
        QVERIFY(m_system->unmount(slow));

        const QString second = atTheSamePlace ? stick : volume(QStringLiteral("mnt-B"));
        if (atTheSamePlace) {
            m_system->setNextMountId(mountId);
            QVERIFY(m_system->addVexmorStick(stick, deviceText(QStringLiteral("ZE02000000000002"))));
        } else {
            JXSimulatedSystem::Disk disk = secondDisk();
            disk.name = QStringLiteral("sdd");
            disk.minor = 48;
            disk.host = 8;
            disk.genericName = QStringLiteral("sg3");
            QVERIFY(writeDeviceText(second, deviceText(QStringLiteral("ZE02000000000002"))));
            QVERIFY(m_system->addDisk(disk));
            QVERIFY(m_system->addPartition(QStringLiteral("sdd"), QStringLiteral("sdd1"), 49));
            QVERIFY(m_system->mount(QStringLiteral("sdd1"), second));
        }
        // Both searches of its mount have answered, and the manager dropped what they found.
        QTRY_COMPARE_WITH_TIMEOUT(handed.plugins, 4, kWaitMs);
        QCOMPARE(listener.names(), QStringList({"connected"}));

        slowVolume.release(kMark);
        QTRY_COMPARE_WITH_TIMEOUT(listener.names(), QStringList({"connected", "disconnected", "connected"}), kWaitMs);
        QCOMPARE(listener.events.at(1).client, pulled);
        auto* client = dynamic_cast<TestClient*>(manager.getConnectedDevice());
        QVERIFY(client && client != pulled);
        QVERIFY(client->getUUID(uuid));
        QCOMPARE(uuid, QStringLiteral("ZE02000000000002"));
        QCOMPARE(static_cast<JXFSDeviceService*>(client->getDeviceService())->getDrive(), second);
        JXFSDeviceService::waitForMarks(QString());
    }

    // The connected stick is unmounted and a stick is mounted at its folder, from a disk of the same name, between two
    // looks of the detection thread: the mount stands at the same place with the same device number, and, on a kernel
    // without unique mount numbers, with the number the last one freed, where its root tells it apart. The client of
    // the mount before goes (the volume it pinned is gone) and a new one is made for the mount now.
    void mountSeenAgainInOneLookMakesANewClient_data()
    {
        QTest::addColumn<bool>("sameStick");
        QTest::addColumn<bool>("freedNumber");
        QTest::newRow("another stick, a new mount number") << false << false;
        QTest::newRow("another stick, the number freed, a new root") << false << true;
        QTest::newRow("the same stick, a new mount number") << true << false;
        QTest::newRow("the same stick, the number freed, a new root") << true << true;
    }

    void mountSeenAgainInOneLookMakesANewClient()
    {
        QFETCH(bool, sameStick);
        QFETCH(bool, freedNumber);
        Watched watched;
        const QString stick = volume(QStringLiteral("mnt-A"));
        const int mountId = 500;
        JXClient* first = nullptr;
        connectFirstStick(watched, stick, mountId, first);
        if (QTest::currentTestFailed())
            return;
        JXDeviceManager& manager = watched.manager;
        DeviceEventRecorder& listener = watched.listener;

        HeldLook look(m_system->root() + QStringLiteral("/proc/self/mountinfo"),
                      m_folder.path() + QStringLiteral("/mountinfo-pipe%1").arg(m_rootNumber));
        look.hold();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(m_system->pull(QStringLiteral("sdb")));
        QVERIFY(m_system->unmount(stick));
        if (freedNumber) {
            // A new file system's root at the same folder.
            QVERIFY(QDir().rename(stick, stick + QLatin1String("-before")));
            m_system->setNextMountId(mountId);
        }
        const QString uuid = sameStick ? QStringLiteral("ZE01000000000001") : QStringLiteral("ZE02000000000002");
        QVERIFY(m_system->addVexmorStick(stick, deviceText(uuid)));
        look.release();

        QTRY_COMPARE_WITH_TIMEOUT(listener.names(), QStringList({"connected", "disconnected", "connected"}), kWaitMs);
        QCOMPARE(listener.events.at(1).client, first);
        auto* client = dynamic_cast<TestClient*>(manager.getConnectedDevice());
        QVERIFY(client && client != first);
        QString connectedUuid;
        QVERIFY(client->getUUID(connectedUuid));
        QCOMPARE(connectedUuid, uuid);
        QCOMPARE(static_cast<JXFSDeviceService*>(client->getDeviceService())->getDrive(), stick);
        JXFSDeviceService::waitForMarks(QString());
    }

    // A raw-flash client stays while another disk comes and goes, and goes when its device shows up at another
    // generic node before the first one leaves, as when it comes back at once: it is then taken up at the new node.
    void rawFlashClientStaysOnlyAtItsNode()
    {
        auto device = std::make_shared<JXSimulatedFlashDevice>();
        device->setSignature("VEXMOR  ZELTO30 IAP I777");
        // Every node answers with the one device, so the client still reads its UUID through the node it left.
        JXOperatingSystem::setSimulatedScsiProvider([device](const JXScsiDevice&) { return device->createChannel(); });
        const auto unset = qScopeGuard([] { JXOperatingSystem::setSimulatedScsiProvider(nullptr); });
        JXDeviceManager manager;
        DeviceEventRecorder listener;
        QScopedPointer<JXDeviceDetector> holder;
        JXDetectDevice* thread = watch(manager, listener, holder);
        QVERIFY(thread);
        stRegDevInfo rawRow = testRow(QStringLiteral("Zelto30"), QStringLiteral("0301"));
        rawRow.matchText = QStringLiteral("ZELTO30");
        manager.registerDevice(rawRow, false);
        DetectionLog log(thread); // connected after the detector: it hears each report after the detector did
        const auto nodeOf = [](JXClient* client) {
            auto* testClient = dynamic_cast<TestClient*>(client);
            return testClient && testClient->getDeviceService() ? testClient->getDeviceService()->driveIdentity()
                                                                : QString();
        };
        QVERIFY(m_system->addDisk(JXSimulatedSystem::Disk()));
        QTRY_COMPARE_WITH_TIMEOUT(listener.names(), QStringList({"connected"}), kWaitMs);
        JXClient* first = manager.getConnectedDevice();
        QCOMPARE(first->getServiceType(), int(JXDeviceService::DEVICE_SCSI));
        QCOMPARE(nodeOf(first), QStringLiteral("sg1"));

        // The other disk is seen to come before it goes: a disk that comes and goes between two looks is no change.
        QVERIFY(m_system->addDisk(secondDisk(QStringLiteral("Kingston"))));
        QTRY_COMPARE_WITH_TIMEOUT(log.of(QStringLiteral("plugin")).size(), 2, kWaitMs);
        QVERIFY(m_system->pull(QStringLiteral("sdc")));
        QTRY_VERIFY_WITH_TIMEOUT(!log.of(QStringLiteral("unplug")).isEmpty(), kWaitMs);
        QCOMPARE(listener.names(), QStringList({"connected"}));

        JXSimulatedSystem::Disk back = secondDisk();
        back.name = QStringLiteral("sdd");
        back.minor = 48;
        back.host = 8;
        back.genericName = QStringLiteral("sg3");
        QVERIFY(m_system->addDisk(back));
        QVERIFY(m_system->pull(QStringLiteral("sdb")));
        QTRY_COMPARE_WITH_TIMEOUT(listener.names(), QStringList({"connected", "disconnected", "connected"}), kWaitMs);
        QCOMPARE(listener.events.at(1).client, first);
        QCOMPARE(nodeOf(manager.getConnectedDevice()), QStringLiteral("sg3"));
    }

    // The manager's own raw-flash search keeps its raw-flash client only while its device is found at the node the
    // client uses, whatever else is found; otherwise it lets the client go and takes the first device found up.
    void detectDeviceKeepsARawFlashClientOnlyAtItsNode_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("uuid");
        const QStringList kept = {"connected"};
        const QStringList replaced = {"connected", "disconnected", "connected"};
        QTest::newRow("another device plugged beside") << "beside" << kept << "sg1" << kOwnUuid;
        QTest::newRow("its device back at another node") << "moved" << replaced << "sg2" << kOwnUuid;
        QTest::newRow("another device at its node") << "swapped" << replaced << "sg1" << kOtherUuid;
        QTest::newRow("its device gone") << "gone" << QStringList({"connected", "disconnected"}) << ""
                                         << "";
    }

    void detectDeviceKeepsARawFlashClientOnlyAtItsNode()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, events);
        QFETCH(QString, node);
        QFETCH(QString, uuid);
        auto own = std::make_shared<JXSimulatedFlashDevice>();
        auto other = std::make_shared<JXSimulatedFlashDevice>();
        for (const auto& device : {own, other})
            device->setSignature("VEXMOR  ZELTO30 IAP I777");
        other->setUuid(kOtherUuid);
        QHash<QString, std::shared_ptr<JXSimulatedFlashDevice>> atNode{{QStringLiteral("sg1"), own}};
        JXOperatingSystem::setSimulatedScsiProvider([&atNode](const JXScsiDevice& scsi) -> JXScsiChannel* {
            const auto device = atNode.value(scsi.genericName);
            return device ? device->createChannel() : nullptr;
        });
        const auto unset = qScopeGuard([] { JXOperatingSystem::setSimulatedScsiProvider(nullptr); });
        JXDeviceManager manager;
        prepare(manager);
        stRegDevInfo rawRow = testRow(QStringLiteral("Zelto30"), QStringLiteral("0301"));
        rawRow.matchText = QStringLiteral("ZELTO30");
        manager.registerDevice(rawRow, false);
        DeviceEventRecorder listener;
        manager.addListener(&listener);
        QVERIFY(m_system->addDisk(JXSimulatedSystem::Disk()));
        QVERIFY(manager.detectDevice());
        JXClient* first = manager.getConnectedDevice();
        QVERIFY(first);

        if (change == QLatin1String("beside")) {
            atNode.insert(QStringLiteral("sg2"), other);
            QVERIFY(m_system->addDisk(secondDisk()));
        } else if (change == QLatin1String("moved")) {
            atNode = {{QStringLiteral("sg2"), own}};
            QVERIFY(m_system->pull(QStringLiteral("sdb")));
            QVERIFY(m_system->addDisk(secondDisk()));
        } else {
            atNode.clear();
            QVERIFY(m_system->pull(QStringLiteral("sdb")));
            if (change == QLatin1String("swapped")) {
                atNode.insert(QStringLiteral("sg1"), other);
                QVERIFY(m_system->addDisk(JXSimulatedSystem::Disk()));
            }
        }
        QVERIFY(manager.detectDevice());
        QCOMPARE(listener.names(), events);
        if (events.size() > 1)
            QCOMPARE(listener.events.at(1).client, first);
        auto* client = dynamic_cast<TestClient*>(manager.getConnectedDevice());
        QCOMPARE(client ? client->getDeviceService()->driveIdentity() : QString(), node);
        QString connectedUuid;
        QCOMPARE(client && client->getUUID(connectedUuid), !uuid.isEmpty());
        QCOMPARE(connectedUuid, uuid);
    }

    void mountWithoutDescriptionIsSearchedAgainUntilFound()
    {
        JXDeviceManager manager;
        DeviceEventRecorder listener;
        QScopedPointer<JXDeviceDetector> holder;
        JXDetectDevice* thread = watch(manager, listener, holder);
        QVERIFY(thread);
        DetectionLog log(thread); // connected after the detector: it hears each report after the detector did

        const QString stick = volume(QStringLiteral("undescribed"));
        QVERIFY(QDir().mkpath(stick));
        QVERIFY(m_system->addDisk(JXSimulatedSystem::Disk()));
        QVERIFY(m_system->addPartition(QStringLiteral("sdb"), QStringLiteral("sdb1"), 17));
        QVERIFY(m_system->mount(QStringLiteral("sdb1"), stick));
        QTRY_VERIFY_WITH_TIMEOUT(log.entries.contains(QStringLiteral("mount:sdb1")), kWaitMs);
        QVERIFY(listener.events.isEmpty()); // the search at the mount found nothing

        // The check timer searches again until the volume describes a device.
        QSignalSpy recorded(&listener, &DeviceEventRecorder::recorded);
        QVERIFY(writeDeviceText(stick, deviceText(QStringLiteral("ZE01000000000001"))));
        QVERIFY(recorded.wait(kWaitMs));
        QCOMPARE(listener.names(), QStringList({"connected"}));
    }

    void unplugOfAnotherVolumeKeepsTheDevice()
    {
        const QString stick = volume(QStringLiteral("stick"));
        QVERIFY(m_system->addVexmorStick(stick));
        JXDeviceManager manager;
        prepare(manager);
        DeviceEventRecorder listener;
        manager.addListener(&listener);
        QScopedPointer<JXDeviceDetector> holder;
        QVERIFY(manager.start());
        QTRY_VERIFY_WITH_TIMEOUT(manager.getConnectedDevice(), kWaitMs);

        // An unwatched disk comes and goes; each report checks that the connected device is still there.
        JXSimulatedSystem::Disk other = secondDisk(QStringLiteral("Kingston"));
        QVERIFY(m_system->addDisk(other));
        QVERIFY(m_system->addPartition(QStringLiteral("sdc"), QStringLiteral("sdc1"), 33));
        QVERIFY(m_system->mount(QStringLiteral("sdc1"), volume(QStringLiteral("other"))));
        JXMacDeviceDetector* detector = startDetector(manager, holder); // a second watcher, for its reports
        JXDetectDevice* thread = detector->findChild<JXDetectDevice*>();
        QVERIFY(thread);
        DetectionLog log(thread); // connected after the detector: it hears each report after the detector did
        QVERIFY(m_system->pull(QStringLiteral("sdc")));
        // The departed disk's mount and its two block devices; their order depends on when the thread looks.
        QTRY_COMPARE_WITH_TIMEOUT(log.entries.size(), 3, kWaitMs);
        QCOMPARE(log.of(QStringLiteral("unplug")).size(), 3);
        QCOMPARE(listener.names(), QStringList({"connected"}));
        QVERIFY(manager.getConnectedDevice());
    }

    // The volume search hands over the first device it finds: a connected stick listed after another device's volume
    // stays while an unwatched disk comes and goes.
    void connectedVolumeListedAfterAnotherDeviceStays()
    {
        const QString other = volume(QStringLiteral("other-device"));
        const QString stick = volume(QStringLiteral("stick"));
        QVERIFY(QDir().mkpath(other)); // not yet describing a device when the stick is connected
        QVERIFY(mountSecondStick(other, QByteArray()));
        QVERIFY(QFile::remove(other + QLatin1String("/System/device.txt")));
        QVERIFY(m_system->addVexmorStick(stick));
        JXDeviceManager manager;
        prepare(manager);
        DeviceEventRecorder listener;
        manager.addListener(&listener);
        QVector<JXDeviceService*> found = manager.findFSDevices(nullptr);
        QCOMPARE(found.size(), 1);
        manager.onDevicePlugin(found.first());
        JXClient* client = manager.getConnectedDevice();
        QString drive;
        QVERIFY(client && client->getDrive(drive));
        QCOMPARE(drive, stick);
        QVERIFY(writeDeviceText(other, deviceText(QStringLiteral("ZE02000000000002"))));

        QScopedPointer<JXDeviceDetector> holder;
        JXDetectDevice* thread = startDetector(manager, holder)->findChild<JXDetectDevice*>();
        QVERIFY(thread);
        DetectionLog log(thread); // connected after the detector: it hears each report after the detector did
        JXSimulatedSystem::Disk passing = secondDisk(QStringLiteral("Kingston"));
        passing.name = QStringLiteral("sdd");
        passing.minor = 48;
        passing.host = 8;
        passing.genericName = QStringLiteral("sg3");
        QVERIFY(m_system->addDisk(passing));
        QTRY_COMPARE_WITH_TIMEOUT(log.of(QStringLiteral("plugin")).size(), 1, kWaitMs);
        QVERIFY(m_system->pull(passing.name));
        QTRY_COMPARE_WITH_TIMEOUT(log.of(QStringLiteral("unplug")).size(), 1, kWaitMs);
        QCOMPARE(listener.names(), QStringList({"connected"}));
        QCOMPARE(manager.getConnectedDevice(), client);
    }

    void mountWhileRawFlashClientIsConnectedIsIgnored()
    {
        JXDeviceManager manager;
        prepare(manager);
        DeviceEventRecorder listener;
        manager.addListener(&listener);
        manager.onDevicePlugin(
            new TestService(JXDeviceService::DEVICE_SCSI, QStringLiteral("ZE40000000000001"), testRow("Zelto40")));
        QVERIFY(manager.getConnectedDevice());
        QScopedPointer<JXDeviceDetector> holder;
        JXMacDeviceDetector* detector = startDetector(manager, holder);
        JXDetectDevice* thread = detector->findChild<JXDetectDevice*>();
        QVERIFY(thread);
        DetectionLog log(thread); // connected after the detector: it hears each report after the detector did

        const QString stick = volume(QStringLiteral("stick"));
        QVERIFY(m_system->addVexmorStick(stick));
        QTRY_VERIFY_WITH_TIMEOUT(log.entries.contains(QStringLiteral("mount:sdb1")), kWaitMs);
        // No search ran: the description file was never read.
        QVERIFY(markOf(stick + QLatin1String("/System/device.txt")).isEmpty());
        QCOMPARE(listener.names(), QStringList({"connected"}));
        QCOMPARE(manager.getConnectedDevice()->getServiceType(), int(JXDeviceService::DEVICE_SCSI));
    }
};

QTEST_GUILESS_MAIN(TestJXDeviceDetection)
#include "tst_jxdevicedetection.moc"
