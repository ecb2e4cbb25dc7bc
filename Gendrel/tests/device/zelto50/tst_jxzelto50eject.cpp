// The eject of a map device takes down the mounts it judged as the device's, never another device's volume put at
// one of their folders while it runs.
#include <QtTest>

#include <QAtomicInt>
#include <QMutex>
#include <QRecursiveMutex>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <memory>

#include "device/volume/jxfsdeviceservice.h"
#include "device/zelto50/jxzelto50.h"
#include "jxenv.h"
#include "jxfilecallwatch.h"
#include "jxsimulatedsystem.h"
#include "jxtestfiles.h"
#include "system/jxoperatingsystem.h"

using JXTestFiles::writeFile;

namespace {

// Whether the unmount layer said it left the folder as the mount the eject asked for was not there (another one, or
// none for a moment): the failure of an unmount already handed to a worker when the other device came.
QAtomicInt s_unmountRefused;
QtMessageHandler s_previousHandler = nullptr;

void noteRefusal(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("the eject was asked for")))
        s_unmountRefused.storeRelease(1);
    if (s_previousHandler)
        s_previousHandler(type, context, message);
}

} // namespace

class TestJXZelto50Eject : public QObject
{
    Q_OBJECT

private:
    // One device with its storage drive (a second partition of its disk) and another device of the maker beside it,
    // whose two volumes wait to be put at the device's folders.
    struct Bed
    {
        QTemporaryDir temp;
        std::unique_ptr<JXSimulatedSystem> system;
        QString drive;
        QString storage;

        QString path(const QString& name) const { return temp.path() + QLatin1Char('/') + name; }

        bool make()
        {
            if (!temp.isValid())
                return false;
            JXEnv::getInstance()->setUserDataBaseFolder(path(QStringLiteral("user")));
            system = std::make_unique<JXSimulatedSystem>(path(QStringLiteral("root")));
            drive = path(QStringLiteral("own"));
            storage = path(QStringLiteral("storage"));
            JXSimulatedSystem::Disk other;
            other.name = QStringLiteral("sdc");
            other.minor = 32;
            other.genericName = QStringLiteral("sg2");
            other.host = 7;
            if (!system->addVexmorStick(drive) || !QDir().mkpath(storage) ||
                !system->addPartition(QStringLiteral("sdb"), QStringLiteral("sdb2"), 18) ||
                !system->mount(QStringLiteral("sdb2"), storage) || !system->addDisk(other) ||
                !system->addPartition(QStringLiteral("sdc"), QStringLiteral("sdc1"), 33) ||
                !system->addPartition(QStringLiteral("sdc"), QStringLiteral("sdc2"), 34))
                return false;
            JXOperatingSystem::setSystemRoot(system->root());
            JXOperatingSystem::clearSimulatedActions();
            return true;
        }

        // The other device's volume put at folder as a desktop puts a new stick there: the device's volume gone from
        // the table where it still stood, and the new mount given the number it freed, as Debian 12's kernel may.
        bool putOtherDevice(const QString& folder, const QString& partition)
        {
            // One change of the table, as the kernel's: no unmount of the layer comes between its steps.
            QMutexLocker lock(&JXOperatingSystem::simulatedTableMutex());
            const int freed = system->mountIdAt(folder);
            if (freed >= 0 && !system->unmount(folder))
                return false;
            const int next = system->nextMountId();
            if (freed >= 0)
                system->setNextMountId(freed);
            const bool mounted = system->mount(partition, folder);
            system->setNextMountId(std::max(next, system->nextMountId()));
            return mounted;
        }

        // The device pulled and the other one plugged in its place, its volume put at folder: a kernel gives the new
        // disk the name and numbers the device's freed, and the mount the number its mount there freed. Only the
        // disk's sequence number tells it. The device's mount at its other folder stays until a desktop unmounts it.
        bool putOtherDeviceInPlace(const QString& folder, const QString& partition)
        {
            QMutexLocker lock(&JXOperatingSystem::simulatedTableMutex());
            const int freed = system->mountIdAt(folder);
            if (freed >= 0 && !system->unmount(folder))
                return false;
            if (!system->pull(QStringLiteral("sdb")) || !system->addDisk(JXSimulatedSystem::Disk()) ||
                !system->addPartition(QStringLiteral("sdb"), QStringLiteral("sdb1"), 17) ||
                !system->addPartition(QStringLiteral("sdb"), QStringLiteral("sdb2"), 18))
                return false;
            const int next = system->nextMountId();
            if (freed >= 0)
                system->setNextMountId(freed);
            const bool mounted = system->mount(partition, folder);
            system->setNextMountId(std::max(next, system->nextMountId()));
            return mounted;
        }
    };

private slots:
    void initTestCase() { s_previousHandler = qInstallMessageHandler(&noteRefusal); }

    void cleanup()
    {
        QThreadPool::globalInstance()->waitForDone();
        JXOperatingSystem::setSystemRoot(QString());
    }

    void anotherDevicePutAtAFolderDuringTheEject_data()
    {
        QTest::addColumn<bool>("atStorage"); // the other device's volume put at the storage folder, else the drive's
        QTest::addColumn<bool>("inPlace");   // the device pulled, the other given its disk's name and numbers
        QTest::newRow("at the storage drive's folder") << true << false;
        QTest::newRow("at the drive's folder") << false << false;
        QTest::newRow("in the device's place, at the storage drive's folder") << true << true;
        QTest::newRow("in the device's place, at the drive's folder") << false << true;
    }

    // The other device's volume put at one of the device's folders at each reading of the mount table the eject
    // makes, on its own thread (after the storage drive's USB device was told, as the drive is told, before each
    // unmount is asked) or on a worker (right before an unmount): that volume is never unmounted nor its disk ejected.
    // A change seen before the eject hands an unmount over fails the eject; one after it fails that unmount, logged.
    void anotherDevicePutAtAFolderDuringTheEject()
    {
        QFETCH(bool, atStorage);
        QFETCH(bool, inPlace);
        const QString partition = inPlace ? (atStorage ? QStringLiteral("sdb2") : QStringLiteral("sdb1"))
                                          : (atStorage ? QStringLiteral("sdc1") : QStringLiteral("sdc2"));
        const quint32 otherMinor = inPlace ? (atStorage ? 18 : 17) : (atStorage ? 33 : 34);
        int readings = 0;
        for (int at = 1; at <= 60; ++at) {
            Bed bed;
            QVERIFY(bed.make());
            const QString folder = atStorage ? bed.storage : bed.drive;
            // The client as the search makes it for the device at the drive, with its storage drive.
            stRegDevInfo info;
            info.code = QStringLiteral("1104");
            info.modelName = QStringLiteral("Zelto50CR");
            auto* service = JXFSDeviceService::found(bed.drive, &info, QString());
            QVERIFY(service);
            service->setStorageDrive(bed.storage);
            auto device = std::make_unique<JXZelto50CR>();
            device->setDeviceService(service);

            const QString table = QDir::cleanPath(bed.system->root() + QLatin1String("/proc/self/mountinfo"));
            QThread* const caller = QThread::currentThread();
            QMutex swapMutex;
            QAtomicInt reading;
            QAtomicInt swapped; // 1 on the eject's thread, 2 on a worker, 3 failed
            int actionsBefore = 0; // the simulated actions done before the put
            int putMount = -1;
            JXFileCallWatch::start(bed.temp.path());
            JXFileCallWatch::setHook([&](const char* call, int dirFolder, const char* name) {
                // A reading of the table, not the layer's own change of it (a simulated unmount replacing it).
                if (JXFileCallWatch::hookedCallChanges(call) || JXFileCallWatch::hookedPath(dirFolder, name) != table ||
                    reading.fetchAndAddOrdered(1) + 1 != at)
                    return 0;
                QMutexLocker lock(&swapMutex);
                QMutexLocker table(&JXOperatingSystem::simulatedTableMutex());
                actionsBefore = JXOperatingSystem::simulatedActions().size();
                const bool put =
                    inPlace ? bed.putOtherDeviceInPlace(folder, partition) : bed.putOtherDevice(folder, partition);
                putMount = bed.system->mountIdAt(folder);
                swapped.storeRelease(!put ? 3 : QThread::currentThread() == caller ? 1 : 2);
                return 0;
            });
            const auto unwatch = qScopeGuard([] {
                JXFileCallWatch::setHook({});
                JXFileCallWatch::stop();
            });
            s_unmountRefused.storeRelease(0);
            const bool ejected = device->eject();
            QThreadPool::globalInstance()->waitForDone();
            JXFileCallWatch::setHook({});
            {
                QMutexLocker lock(&swapMutex); // a worker's swap is over
            }
            if (swapped.loadAcquire() == 0) {
                readings = at - 1;
                // Undisturbed, the eject takes down both of the device's volumes.
                QVERIFY(ejected);
                break;
            }
            const QByteArray moment = QByteArray("put at reading ") + QByteArray::number(at);
            QVERIFY2(swapped.loadAcquire() != 3, moment.constData());
            const QStringList actions = JXOperatingSystem::simulatedActions();
            QVERIFY2(!actions.contains(QStringLiteral("eject sdc")),
                     (moment + ": " + actions.join(QLatin1Char(',')).toUtf8()).constData());
            // In the device's place, the other device's disk has the name the device's had: nothing of it goes.
            const QStringList afterPut = actions.mid(actionsBefore);
            QVERIFY2(!inPlace || (!afterPut.contains(QStringLiteral("eject sdb")) &&
                                  !afterPut.contains(QStringLiteral("unmount ") + folder)),
                     (moment + ": after the put " + afterPut.join(QLatin1Char(',')).toUtf8()).constData());
            QVector<JXMountEntry> mounts;
            QVERIFY(JXOperatingSystem::instance()->mountedVolumes(mounts));
            const bool otherStands = std::any_of(mounts.cbegin(), mounts.cend(), [&](const JXMountEntry& mount) {
                return QDir::cleanPath(mount.mountPoint) == QDir::cleanPath(folder) && mount.major == 8 &&
                       mount.minor == otherMinor && int(mount.mountId) == putMount;
            });
            QVERIFY2(otherStands, (moment + ": the other device's volume was unmounted").constData());
            // Done only where the device's own mount there went before the other device came, or where the unmount
            // handed over already said it failed.
            if (ejected)
                QVERIFY2(actions.contains(QStringLiteral("unmount ") + folder) || s_unmountRefused.loadAcquire() == 1,
                         (moment + ": the eject was reported as done").constData());
        }
        // Every reading was a moment of the put.
        QVERIFY(readings > 0);
    }
};

QTEST_GUILESS_MAIN(TestJXZelto50Eject)
#include "tst_jxzelto50eject.moc"
