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
// The device is a simulated stick at <folder>/volume. The stuck update runs on a virtual clock that prints each
// timed wait ("wait <ms>") after the line "held"; the used device runs on the system's clock, which the end of the
// program must still be able to read.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QThread>

#include <cstdio>
#include <cstring>

#include "device/fitdevice/jxfitdevice.h"
#include "device/jxdevicemanager.h"
#include "device/volume/jxfsdeviceservice.h"
#include "jxdaemon.h"
#include "jxenv.h"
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

JXFitDevice* makeDevice(const QString& volume)
{
    stRegDevInfo row;
    row.code = QStringLiteral("ABCD");
    row.modelName = QStringLiteral("Zelto99");
    auto* device = new JXFitDevice;
    device->setDeviceService(JXFSDeviceService::found(volume, &row, volume + QLatin1String("/System/device.txt")));
    return device;
}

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
        stRegDevInfo row;
        row.code = QStringLiteral("ABCD");
        row.modelName = QStringLiteral("Zelto99");
        row.factory = &JXFitDevice::create;
        JXDeviceManager* manager = JXDaemon::getInstance()->getDeviceManager();
        manager->onDevicePlugin(
            JXFSDeviceService::found(volume, &row, volume + QLatin1String("/System/device.txt")));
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
    // All three stay for the end of the program, which the held flush outlives.
    auto* clock = new JXVirtualClock;
    auto* slowVolume = new JXSlowVolume;
    const QString image = QStringLiteral(".os.bin.part");
    slowVolume->hold(image);
    const QByteArray package =
        JXTestPackage::packageBytes("[OS]\nName=os.bin\nVersion=2.0\n", {{QStringLiteral("os.bin"),
                                                                          JXTestPackage::seededBytes(70000, 2)}});
    const QString packagePath = folder + QLatin1String("/Total.zip");
    if (!writeFile(packagePath, package))
        return 4;
    JXFitDevice* device = makeDevice(volume);
    if (!device->updateTotal(packagePath, QString()))
        return 5;
    while (!slowVolume->isHeld(image))
        QThread::msleep(1); // until the update's thread is in its flush
    clock->setWaitObserver([](const JXVirtualClock::Wait& wait) {
        if (wait.kind == JXVirtualClock::Wait::TimedWait)
            std::printf("wait %lld\n", static_cast<long long>(wait.milliseconds));
        std::fflush(stdout);
    });
    say("held");
    // What the device manager does with its client when the program ends.
    const QPointer<JXClient> client(device);
    JXClient::dispose(device);
    say("closed");
    if (flushReturnsLate) {
        slowVolume->release(image);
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
    auto* clock = new JXVirtualClock;
    auto* slowVolume = new JXSlowVolume;
    const QString secondVolume = folder + QLatin1String("/volume2");
    JXSimulatedSystem::Disk disk;
    disk.name = QStringLiteral("sdc");
    disk.minor = 32;
    disk.genericName = QStringLiteral("sg2");
    disk.host = 7;
    if (!QDir().mkpath(secondVolume + QLatin1String("/System")) ||
        !writeFile(secondVolume + QLatin1String("/System/device.txt"), kDescription) || !system.addDisk(disk) ||
        !system.addPartition(disk.name, QStringLiteral("sdc1"), 33) || !system.mount(QStringLiteral("sdc1"), secondVolume))
        return 2;
    stRegDevInfo row;
    row.code = QStringLiteral("ABCD");
    row.modelName = QStringLiteral("Zelto99");
    row.factory = &JXFitDevice::create;
    auto* manager = new JXDeviceManager;
    const QStringList volumes{volume, secondVolume};
    for (int i = 0; i < volumes.size(); ++i) {
        // Image names of their own, so that each held flush is seen.
        const QString name = QStringLiteral("os%1.bin").arg(i);
        const QString image = QLatin1Char('.') + name + QLatin1String(".part");
        slowVolume->hold(image);
        const QByteArray package = JXTestPackage::packageBytes(
            "[OS]\nName=" + name.toLatin1() + "\nVersion=2.0\n", {{name, JXTestPackage::seededBytes(70000, 2)}});
        const QString packagePath = folder + QStringLiteral("/Total%1.zip").arg(i);
        if (!writeFile(packagePath, package))
            return 4;
        manager->onDevicePlugin(
            JXFSDeviceService::found(volumes.at(i), &row, volumes.at(i) + QLatin1String("/System/device.txt")));
        JXClient* client = manager->getConnectedDevice();
        if (!client || !client->updateTotal(packagePath, QString()))
            return 5;
        while (!slowVolume->isHeld(image))
            QThread::msleep(1); // until the update's thread is in its flush
        if (i == 0)
            manager->onDeviceUnplugin(); // its client becomes the previous one, its update still stuck
    }
    clock->setWaitObserver([](const JXVirtualClock::Wait& wait) {
        if (wait.kind == JXVirtualClock::Wait::TimedWait)
            std::printf("wait %lld\n", static_cast<long long>(wait.milliseconds));
        std::fflush(stdout);
    });
    say("held");
    delete manager;
    say("closed");
    return 0;
}

// The end of the updater from main over a stuck mark (a device job) and a stuck update (the manager's client).
int endDuringStuckMarkAndUpdate(const QString& folder, const QString& volume, JXSimulatedSystem& system)
{
    auto* clock = new JXVirtualClock;
    auto* slowVolume = new JXSlowVolume;
    const QString secondVolume = folder + QLatin1String("/volume2");
    JXSimulatedSystem::Disk disk;
    disk.name = QStringLiteral("sdc");
    disk.minor = 32;
    disk.genericName = QStringLiteral("sg2");
    disk.host = 7;
    if (!QDir().mkpath(secondVolume + QLatin1String("/System")) ||
        !writeFile(secondVolume + QLatin1String("/System/device.txt"), kDescription) || !system.addDisk(disk) ||
        !system.addPartition(disk.name, QStringLiteral("sdc1"), 33) || !system.mount(QStringLiteral("sdc1"), secondVolume))
        return 2;
    const QString markCopy = QStringLiteral(".device.txt.jxmark");
    slowVolume->hold(markCopy);
    QString uuid;
    if (!JXFSDeviceService::readDeviceUUID(volume + QLatin1String("/System/device.txt"), uuid))
        return 3;
    while (!slowVolume->isHeld(markCopy))
        QThread::msleep(1); // until the mark's job is in its flush
    // The second stick's own mark is not held.
    if (!JXFSDeviceService::readDeviceUUID(secondVolume + QLatin1String("/System/device.txt"), uuid))
        return 3;
    JXFSDeviceService::waitForMarks(secondVolume);
    const QString image = QStringLiteral(".os.bin.part");
    slowVolume->hold(image);
    const QByteArray package =
        JXTestPackage::packageBytes("[OS]\nName=os.bin\nVersion=2.0\n", {{QStringLiteral("os.bin"),
                                                                           JXTestPackage::seededBytes(70000, 2)}});
    const QString packagePath = folder + QLatin1String("/Total.zip");
    if (!writeFile(packagePath, package))
        return 4;
    stRegDevInfo row;
    row.code = QStringLiteral("ABCD");
    row.modelName = QStringLiteral("Zelto99");
    row.factory = &JXFitDevice::create;
    JXDeviceManager* manager = JXDaemon::getInstance()->getDeviceManager();
    manager->onDevicePlugin(
        JXFSDeviceService::found(secondVolume, &row, secondVolume + QLatin1String("/System/device.txt")));
    JXClient* client = manager->getConnectedDevice();
    if (!client || !client->updateTotal(packagePath, QString()))
        return 5;
    while (!slowVolume->isHeld(image))
        QThread::msleep(1); // until the update's thread is in its flush
    clock->setWaitObserver([](const JXVirtualClock::Wait& wait) {
        if (wait.kind == JXVirtualClock::Wait::TimedWait)
            std::printf("wait %lld\n", static_cast<long long>(wait.milliseconds));
        std::fflush(stdout);
    });
    say("held");
    return 0;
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
    return 2;
}
