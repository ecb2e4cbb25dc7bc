// A program that uses a device and ends, for a test that looks at how it ended and what it left. Usage:
//   jxprogramendchild used <folder>    marks the device's description file, runs an action to its end, and ends
//   jxprogramendchild stuck <folder>   starts a software update whose image flush never returns, then lets the
//                                       client go as the window's closing does, and ends
//   jxprogramendchild late <folder>    the same, but the flush returns once the client was let go, and the program
//                                       ends when the update's thread has ("ended")
//   jxprogramendchild left <folder>    the same as used, but the client is the device manager's, left to the end
//                                       of the program as the updater leaves it
//   jxprogramendchild exit <folder>    a description file's mark stuck in its flush on one stick and an update stuck
//                                       in its flush on another, whose client is the device manager's, and the
//                                       program ends from main as the updater does
//   jxprogramendchild two <folder>     two updates stuck in their flush, on the device manager's client retired when
//                                       its device left and on its current client, and the manager deleted as the
//                                       program's end does
//   jxprogramendchild <family>:<moment> <folder>
//                                       a software update of the family ("fit", or "gal" for the closed library) on
//                                       the daemon's client, stuck in its flush as the program ends from main; the
//                                       flush returns at the moment ("bound": within the end's wait, "statics": as
//                                       the statics begin to end, "after": once they all have). Within the bound the
//                                       program ends once the update's thread has ("ended", the very last line);
//                                       later, once that thread, let go, has stopped ("stopped")
//   jxprogramendchild mapdata:after <folder>
//                                       a map device's read of its data (the share-data list) on the daemon's
//                                       client, waiting behind a description file's mark stuck in its flush on the
//                                       same volume as the program ends from main; the flush returns once the statics
//                                       have ended, and the program ends once the mark's job and the read have
//                                       stopped ("stopped")
//   jxprogramendchild search:after <folder>
//                                       the volume search the device manager starts with, waiting behind a description
//                                       file's mark stuck in its flush on the stick as the program ends from main; the
//                                       flush returns once the statics have ended, and the program ends once the
//                                       mark's job and the search have stopped ("stopped")
// The device is a simulated stick at <folder>/volume. The stuck update runs on a virtual clock that prints each
// timed wait ("wait <ms>") after the line "held"; the used device runs on the system's clock, which the end of the
// program must still be able to read.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QThread>

#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "device/fitdevice/jxfitdevice.h"
#include "device/gal/jxgaldevice.h"
#include "device/jxclientdata.h"
#include "device/jxdevicejobs.h"
#include "device/jxdevicemanager.h"
#include "device/volume/jxfsdeviceservice.h"
#include "device/zelto50/jxzelto50.h"
#include "gal/libgal.h"
#include "jxdaemon.h"
#include "jxenv.h"
#include "jxprogramend.h"
#include "jxsimulatedsystem.h"
#include "jxslowvolume.h"
#include "jxtestpackage.h"
#include "jxvirtualclock.h"
#include "system/jxoperatingsystem.h"

namespace {

// A description with every version the update reads, so that it goes as far as writing its image.
const QByteArray kDescription = "[MODEL]\nModel=Zelto99\n[UUID]\nUUID=ABCD000000000001\n[OS]\nVersion=1.9\n"
                                "[BootLoader]\nVersion=B05\n[DeviceLang]\nVersion=LG0100\n"
                                "[NotificationLang]\nVersion=NL10\n[TimeZone]\nVersion=TZ10\n[Bluetooth]\nVersion=BT5\n";
// The closed library's description: image 1.0 updated by method 2, which leaves for the boot loader once update.ini
// is written.
const QByteArray kGalDescription = "[UUID]\nUUID=ZG20000000000001\n[OS]\nVersion=1.0\n[BootLoader]\nVersion=B1.00\n"
                                   "[IMG]\nUpdateMethod=2\nLangVersion=01010101\n[IAP]\nNAME=GAL IAP\n";
// Ends a program whose update's thread would not end; not a measure of its time.
const int kHangMs = 60000;

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// The file-update family's registry row, as the search makes it.
stRegDevInfo fitRow()
{
    stRegDevInfo row;
    row.code = QStringLiteral("ABCD");
    row.modelName = QStringLiteral("Zelto99");
    row.factory = &JXFitDevice::create;
    return row;
}

JXDeviceService* foundStick(const QString& volume, const stRegDevInfo& row)
{
    return JXFSDeviceService::found(volume, &row, volume + QLatin1String("/System/device.txt"));
}

JXFitDevice* makeDevice(const QString& volume)
{
    auto* device = new JXFitDevice;
    device->setDeviceService(foundStick(volume, fitRow()));
    return device;
}

// A second stick, at <folder>/volume2 on disk sdc.
bool addSecondStick(JXSimulatedSystem& system, const QString& secondVolume)
{
    JXSimulatedSystem::Disk disk;
    disk.name = QStringLiteral("sdc");
    disk.minor = 32;
    disk.genericName = QStringLiteral("sg2");
    disk.host = 7;
    return QDir().mkpath(secondVolume + QLatin1String("/System")) &&
           writeFile(secondVolume + QLatin1String("/System/device.txt"), kDescription) && system.addDisk(disk) &&
           system.addPartition(disk.name, QStringLiteral("sdc1"), 33) &&
           system.mount(QStringLiteral("sdc1"), secondVolume);
}

// A file-update package with one image of the name, at path; false when it cannot be written.
bool writeFitPackage(const QString& path, const QString& imageName)
{
    const QByteArray package = JXTestPackage::packageBytes("[OS]\nName=" + imageName.toLatin1() + "\nVersion=2.0\n",
                                                           {{imageName, JXTestPackage::seededBytes(70000, 2)}});
    return writeFile(path, package);
}

// The flush that the family's update holds: its image's copy beside its place, or the closed library's update.ini.
QString heldCopyOf(const QString& imageName)
{
    return QLatin1Char('.') + imageName + QLatin1String(".part");
}

// What a stuck flush needs: the virtual clock and the slow volume, both left to the end of the program, which the
// held flush outlives.
struct HeldFlush
{
    JXVirtualClock* clock = new JXVirtualClock;
    JXSlowVolume* slowVolume = new JXSlowVolume;

    // A thread that waits for a held flush, or behind it, cannot end before the flush is let go: the end's waits
    // spend no real time on it.
    HeldFlush()
    {
        clock->setThreadsHeld([slowVolume = slowVolume] { return slowVolume->holdsAFlush(); });
    }

    // Until the update's thread is in the flush of name.
    void waitUntilHeld(const QString& name) const
    {
        while (!slowVolume->isHeld(name))
            QThread::msleep(1);
    }

    // From "held" on, each timed wait is printed.
    void sayHeld() const
    {
        clock->setWaitObserver([](const JXVirtualClock::Wait& wait) {
            if (wait.kind == JXVirtualClock::Wait::TimedWait)
                std::printf("wait %lld\n", static_cast<long long>(wait.milliseconds));
            std::fflush(stdout);
        });
        say("held");
    }
};

// A device used to the end: its description marked, then an action run until the client is free again. As in the
// updater, the first device job comes before anything reads the clock.
int useDevice(const QString& folder, const QString& volume, JXSimulatedSystem& system, bool leftToManager)
{
    QString uuid;
    if (!JXFSDeviceService::readDeviceUUID(volume + QLatin1String("/System/device.txt"), uuid))
        return 3;
    JXFSDeviceService::waitForMarks(QString());
    JXOperatingSystem::setSystemRoot(system.root());
    if (!writeFile(folder + QLatin1String("/user/updates/Zelto99/AssitOff.alp"), QByteArray(5000, 'a')))
        return 4;
    JXClient* device = nullptr;
    if (leftToManager) {
        JXDeviceManager* manager = JXDaemon::getInstance()->getDeviceManager();
        manager->onDevicePlugin(foundStick(volume, fitRow()));
        device = manager->getConnectedDevice();
    } else {
        device = makeDevice(volume);
    }
    if (!device || !device->updateAlp(JXFitDevice::ALP_FILE, 5000))
        return 5;
    while (device->isBusy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const bool failed = device->getError(nullptr);
    if (!leftToManager)
        JXClient::dispose(device);
    return failed ? 6 : 0;
}

// An update whose image flush never returns, and the window closed over it.
int closeDuringStuckUpdate(const QString& folder, const QString& volume, bool flushReturnsLate)
{
    const HeldFlush held;
    const QString image = heldCopyOf(QStringLiteral("os.bin"));
    held.slowVolume->hold(image);
    const QString packagePath = folder + QLatin1String("/Total.zip");
    if (!writeFitPackage(packagePath, QStringLiteral("os.bin")))
        return 4;
    JXFitDevice* device = makeDevice(volume);
    if (!device->updateTotal(packagePath, QString()))
        return 5;
    held.waitUntilHeld(image);
    held.sayHeld();
    // What the device manager does with its client when the program ends.
    const QPointer<JXClient> client(device);
    JXClient::dispose(device);
    say("closed");
    if (flushReturnsLate) {
        held.slowVolume->release(image);
        while (client)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        say("ended");
    }
    return 0;
}

// Two updates stuck in their flush, one on the client retired when its device left and one on the current client,
// and the device manager deleted over both.
int closeDuringTwoStuckUpdates(const QString& folder, const QString& volume, JXSimulatedSystem& system)
{
    const HeldFlush held;
    const QString secondVolume = folder + QLatin1String("/volume2");
    if (!addSecondStick(system, secondVolume))
        return 2;
    auto* manager = new JXDeviceManager;
    const QStringList volumes{volume, secondVolume};
    for (int i = 0; i < volumes.size(); ++i) {
        // Image names of their own, so that each held flush is seen.
        const QString name = QStringLiteral("os%1.bin").arg(i);
        const QString image = heldCopyOf(name);
        held.slowVolume->hold(image);
        const QString packagePath = folder + QStringLiteral("/Total%1.zip").arg(i);
        if (!writeFitPackage(packagePath, name))
            return 4;
        manager->onDevicePlugin(foundStick(volumes.at(i), fitRow()));
        JXClient* client = manager->getConnectedDevice();
        if (!client || !client->updateTotal(packagePath, QString()))
            return 5;
        held.waitUntilHeld(image);
        if (i == 0)
            manager->onDeviceUnplugin(); // its client becomes the previous one, its update still stuck
    }
    held.sayHeld();
    delete manager;
    say("closed");
    return 0;
}

// The end of the updater from main over a stuck mark (a device job) and a stuck update (the manager's client).
int endDuringStuckMarkAndUpdate(const QString& folder, const QString& volume, JXSimulatedSystem& system)
{
    const HeldFlush held;
    const QString secondVolume = folder + QLatin1String("/volume2");
    if (!addSecondStick(system, secondVolume))
        return 2;
    const QString markCopy = QStringLiteral(".device.txt.jxmark");
    held.slowVolume->hold(markCopy);
    QString uuid;
    if (!JXFSDeviceService::readDeviceUUID(volume + QLatin1String("/System/device.txt"), uuid))
        return 3;
    held.waitUntilHeld(markCopy); // the mark's job is in its flush
    // The second stick's own mark is not held.
    if (!JXFSDeviceService::readDeviceUUID(secondVolume + QLatin1String("/System/device.txt"), uuid))
        return 3;
    JXFSDeviceService::waitForMarks(secondVolume);
    const QString image = heldCopyOf(QStringLiteral("os.bin"));
    held.slowVolume->hold(image);
    const QString packagePath = folder + QLatin1String("/Total.zip");
    if (!writeFitPackage(packagePath, QStringLiteral("os.bin")))
        return 4;
    JXDeviceManager* manager = JXDaemon::getInstance()->getDeviceManager();
    manager->onDevicePlugin(foundStick(secondVolume, fitRow()));
    JXClient* client = manager->getConnectedDevice();
    if (!client || !client->updateTotal(packagePath, QString()))
        return 5;
    held.waitUntilHeld(image);
    held.sayHeld();
    return 0;
}

// ---- An update stuck in its flush as the program ends, the flush returning at a chosen moment ----------------

// What the very end looks at: never destroyed, since it is read after the statics have ended.
struct ReleasedFlush
{
    JXSlowVolume* slowVolume = nullptr;
    QString name;
    QPointer<JXClient> client;
    // The threads that the end lets go: the program ends once each has stopped for good.
    int letGo = 0;
};
ReleasedFlush* s_released = nullptr;

// Once every static has ended (the loader's own end, after the C++ statics' destructors): the flush returns, if it
// has not, and the program waits until each thread the end let go has stopped ("stopped"), or, with none let go,
// for the update's thread to end ("ended"), so that the exit cuts nothing that would still go on.
__attribute__((destructor)) void afterTheStaticsEnded()
{
    ReleasedFlush* released = s_released;
    if (!released)
        return;
    released->slowVolume->release(released->name);
    // stdout's buffers may be gone.
    const auto say = [](const char* line) { static_cast<void>(::write(STDOUT_FILENO, line, std::strlen(line))); };
    if (released->letGo > 0) {
        const QDeadlineTimer deadline(kHangMs);
        while (JXProgramEnd::stoppedThreads() < released->letGo) {
            if (deadline.hasExpired())
                return;
            ::usleep(1000);
        }
        say("stopped\n");
        return;
    }
    // A client still there was left to its action, which deletes it no more once the program has ended.
    if (released->client && !released->client->wait(QDeadlineTimer(kHangMs)))
        return;
    say("ended\n");
}

// The first static to end: made after every other, at the end of the set-up.
struct ReleaseAsTheStaticsEnd
{
    ~ReleaseAsTheStaticsEnd() { s_released->slowVolume->release(s_released->name); }
};

// Sets the device up as its family's update reads it; the held flush's name, empty when the set-up failed.
QString setUpFamily(const QString& family, const QString& folder, const QString& volume, QString& packagePath,
                    stRegDevInfo& row)
{
    packagePath = folder + QLatin1String("/Total.zip");
    if (family == QLatin1String("fit")) {
        row = fitRow();
        return writeFitPackage(packagePath, QStringLiteral("os.bin")) ? heldCopyOf(QStringLiteral("os.bin"))
                                                                      : QString();
    }
    if (family != QLatin1String("gal"))
        return QString();
    row.code = QStringLiteral("ZG20");
    row.modelName = QStringLiteral("Zelto20");
    row.matchText = row.modelName;
    row.factory = &JXGalDevice::create;
    GalResetLibrary();
    const QByteArray release = "[IMG]\nName=Dolvrane\nSize=4\nExt_FlashImageStartAddr=10000\n"
                               "Ext_FlashLangStartAddr=20000\nLangVersion=01010101\n[OS]\nVersion=1.1\n"
                               "[BootLoader]\nVersion=B1.00\n";
    const QByteArray package = JXTestPackage::zipBytes({{QStringLiteral("release.ini"), release},
                                                        {QStringLiteral("Dolvrane.bin"),
                                                         JXTestPackage::seededBytes(2000, 7)},
                                                        {QStringLiteral("header.bin"), QByteArray(100, 'H')},
                                                        {QStringLiteral("Dolvrane_eng_.lng"), QByteArray(50, 'L')},
                                                        {QStringLiteral("eng.bft"), QByteArray("STMPeng-english")}});
    if (!QDir().mkpath(volume + QLatin1String("/Lang")) || !writeFile(volume + QLatin1String("/device.ini"),
                                                                       kGalDescription) ||
        !writeFile(packagePath, package))
        return QString();
    return heldCopyOf(QStringLiteral("update.ini"));
}

// The updater's end from main over the daemon's client, whose update's flush returns at the moment.
int endWhileAFlushReturns(const QString& family, const QString& moment, const QString& folder, const QString& volume)
{
    const HeldFlush held;
    QString packagePath;
    stRegDevInfo row;
    const QString name = setUpFamily(family, folder, volume, packagePath, row);
    if (name.isEmpty())
        return 4;
    held.slowVolume->hold(name);
    JXDeviceManager* manager = JXDaemon::getInstance()->getDeviceManager();
    manager->onDevicePlugin(family == QLatin1String("gal") ? JXFSDeviceService::found(volume, &row, QString())
                                                           : foundStick(volume, row));
    JXClient* client = manager->getConnectedDevice();
    if (!client || !client->updateTotal(packagePath, QString()))
        return 5;
    held.waitUntilHeld(name);
    // Past the end's wait the update's thread is let go.
    s_released = new ReleasedFlush{held.slowVolume, name, client, moment == QLatin1String("bound") ? 0 : 1};
    held.sayHeld();
    if (moment == QLatin1String("bound")) {
        // The first of the end's waits: the update goes on while the end waits for it.
        held.clock->setWaitObserver([](const JXVirtualClock::Wait& wait) {
            if (wait.kind == JXVirtualClock::Wait::TimedWait)
                s_released->slowVolume->release(s_released->name);
        });
    } else if (moment == QLatin1String("statics")) {
        static ReleaseAsTheStaticsEnd releaseAsTheStaticsEnd;
    } else if (moment != QLatin1String("after")) {
        return 2;
    }
    return 0;
}

// A description file's mark held in its flush: the mark's job is started and waits there. The held copy's name;
// empty when the description does not read.
QString holdTheMark(const HeldFlush& held, const QString& volume)
{
    const QString markCopy = QStringLiteral(".device.txt.jxmark");
    held.slowVolume->hold(markCopy);
    QString uuid;
    if (!JXFSDeviceService::readDeviceUUID(volume + QLatin1String("/System/device.txt"), uuid))
        return QString();
    held.waitUntilHeld(markCopy);
    return markCopy;
}

// Once a request waits behind the held mark: the mark's job and the thread waiting are what the end lets go.
int letGoBehindTheMark(const HeldFlush& held, const QString& markCopy, JXClient* client)
{
    while (held.slowVolume->waitingBehindHeld().isEmpty())
        QThread::msleep(1);
    s_released = new ReleasedFlush{held.slowVolume, markCopy, client, 2};
    held.sayHeld();
    return 0;
}

// The updater's end from main over the daemon's map client, whose read of its data waits behind a mark's held flush
// on its volume; the flush returns once the statics have ended.
int endWhileMapDataWaits(const QString& folder, const QString& volume)
{
    const HeldFlush held;
    stRegDevInfo row;
    row.code = QStringLiteral("1104");
    row.modelName = QStringLiteral("Zelto50CR");
    row.factory = &JXZelto50CR::create;
    JXDeviceManager* manager = JXDaemon::getInstance()->getDeviceManager();
    manager->onDevicePlugin(JXFSDeviceService::found(volume, &row, QString()));
    JXClient* client = manager->getConnectedDevice();
    if (!client)
        return 5;
    const QString markCopy = holdTheMark(held, volume);
    if (markCopy.isEmpty())
        return 3;
    if (!client->getShareDataList(JXClientShareDataList{folder + QLatin1String("/list.xml"), {}, {}}))
        return 6;
    return letGoBehindTheMark(held, markCopy, client);
}

// The updater's end from main over the search the device manager started with, which waits behind a mark's held
// flush on the stick; the flush returns once the statics have ended.
int endWhileTheSearchWaits(const QString& volume)
{
    const HeldFlush held;
    const QString markCopy = holdTheMark(held, volume);
    if (markCopy.isEmpty())
        return 3;
    JXDeviceManager* manager = JXDaemon::getInstance()->getDeviceManager();
    manager->setManagedDeviceType(JXDeviceManager::DEVICE_TYPE_FIT);
    if (!manager->start())
        return 5;
    return letGoBehindTheMark(held, markCopy, nullptr);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3)
        return 2;
    QCoreApplication app(argc, argv);
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QString volume = folder + QLatin1String("/volume");
    JXEnv::getInstance()->setUserDataBaseFolder(folder + QLatin1String("/user"));
    // Left to the end of the program, as the operating system's tables are.
    auto* system = new JXSimulatedSystem(folder + QLatin1String("/root"));
    if (!system->addVexmorStick(volume, kDescription))
        return 2;
    if (mode == QLatin1String("used") || mode == QLatin1String("left"))
        return useDevice(folder, volume, *system, mode == QLatin1String("left"));
    JXOperatingSystem::setSystemRoot(system->root());
    if (mode == QLatin1String("stuck") || mode == QLatin1String("late"))
        return closeDuringStuckUpdate(folder, volume, mode == QLatin1String("late"));
    if (mode == QLatin1String("exit"))
        return endDuringStuckMarkAndUpdate(folder, volume, *system);
    if (mode == QLatin1String("two"))
        return closeDuringTwoStuckUpdates(folder, volume, *system);
    if (mode == QLatin1String("mapdata:after"))
        return endWhileMapDataWaits(folder, volume);
    if (mode == QLatin1String("search:after"))
        return endWhileTheSearchWaits(volume);
    const QStringList familyAndMoment = mode.split(QLatin1Char(':'));
    if (familyAndMoment.size() == 2)
        return endWhileAFlushReturns(familyAndMoment.at(0), familyAndMoment.at(1), folder, volume);
    return 2;
}
