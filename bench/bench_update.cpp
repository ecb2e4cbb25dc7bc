// One side of the software-update benchmark; bench/update.sh times it against a shell baseline (unzip, cp, sync
// of the copies, cmp of the copies read back from the disk) on the same package and volume folders.
//
//   bench_update make-images DIR MB   one large image and three small ones, MB in all, with release.ini; the
//                                     small "tz.bin" is not newer than the device and is not copied
//   bench_update make-volume DIR      a device volume folder: System/device.txt
//   bench_update update PACKAGE VOLUME USERDATA
//                                     the driver's whole software update of VOLUME from PACKAGE, through the
//                                     client's action; VOLUME is made to look mounted to the platform layer.
//                                     BENCH_DEVICE_MBPS=N makes the volume a slow device that serves one request at a
//                                     time: each flush of a file waits for the bytes written since its last flush at
//                                     N MB per second and then BENCH_FLUSH_S seconds more (default 0), and each read
//                                     of a file on it waits for its bytes at BENCH_DEVICE_READ_MBPS MB per second
//                                     (default: not slowed). Prints "flushes F folder-flushes G": the file flushes,
//                                     which cost the device, and the folder flushes, which cost it nothing here.

#include "device/fitdevice/jxfitdevice.h"
#ifdef BENCH_FLUSH_CALL
#include "device/volume/jxdevicevolume_p.h"
#endif
#include "device/volume/jxfsdeviceservice.h"
#include "jxenv.h"
#include "system/jxoperatingsystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "benchsupport.h"

namespace {

#ifdef BENCH_FLUSH_CALL
// The slow device: one request at a time, each taking its time.
struct SlowDevice
{
    double writeBytesPerSecond = 0;
    double readBytesPerSecond = 0;
    double flushSeconds = 0;
    QByteArray root; // the volume's path and "/": reads of files below it are the device's
    std::mutex busy;
    std::map<ino_t, qint64> flushed;
    std::atomic<int> fileFlushes{0};
    std::atomic<int> folderFlushes{0};
    std::atomic<bool> on{false};
};
SlowDevice s_device;

void takeTime(double seconds)
{
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// A flush writes the bytes given since the file's last flush at the device's write speed, and costs the device its
// fixed time on top, as a USB stick's does; a folder's flush costs nothing.
int slowFlush(int fd)
{
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ++s_device.folderFlushes;
        return ::fsync(fd);
    }
    std::lock_guard<std::mutex> lock(s_device.busy);
    ++s_device.fileFlushes;
    qint64& flushed = s_device.flushed[info.st_ino];
    const qint64 bytes = qMax<qint64>(0, qint64(info.st_size) - flushed);
    flushed = qint64(info.st_size);
    takeTime(double(bytes) / s_device.writeBytesPerSecond + s_device.flushSeconds);
    return ::fsync(fd);
}

bool onDevice(int fd)
{
    char target[4096];
    const ssize_t length =
        ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), target, sizeof target);
    return length > 0 && QByteArray::fromRawData(target, int(length)).startsWith(s_device.root);
}
#endif

} // namespace

#ifdef BENCH_FLUSH_CALL
// Every positioned read of the process, the volume layer's read-back among them, comes here; the reads of files on
// the slow device wait for their bytes at its read speed. Here rather than in the volume layer, so that a tree
// measured beside this one reads as slowly.
extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset)
{
    const ssize_t result = ssize_t(::syscall(SYS_pread64, fd, buffer, count, offset));
    if (result > 0 && s_device.on.load() && s_device.readBytesPerSecond > 0 && onDevice(fd)) {
        std::lock_guard<std::mutex> lock(s_device.busy);
        takeTime(double(result) / s_device.readBytesPerSecond);
    }
    return result;
}
#endif

namespace {

bool makeImages(const QString& folder, int totalMb)
{
    QDir().mkpath(folder);
    const qint64 small = 1 << 20;
    const qint64 large = (qint64(totalMb) << 20) - 3 * small;
    return writeFile(folder + "/os.bin", imageData(large, 1)) && writeFile(folder + "/boot.bin", imageData(small, 2)) &&
           writeFile(folder + "/lang.bin", imageData(small, 3)) && writeFile(folder + "/tz.bin", imageData(small, 4)) &&
           writeFile(folder + "/release.ini", "[MODEL]\nName=Zelto99\n[OS]\nName=os.bin\nVersion=2.0\n"
                                              "[BootLoader]\nName=boot.bin\nVersion=B09\n"
                                              "[DeviceLang]\nName=lang.bin\nVersion=LG0200\n"
                                              "[TimeZone]\nName=tz.bin\nVersion=TZ10\n");
}

bool makeVolume(const QString& folder)
{
    return QDir().mkpath(folder + "/System") &&
           writeFile(folder + "/System/device.txt", "[UUID]\nUUID=ABCD000000000001\n[OS]\nVersion=1.9\n"
                                                    "[BootLoader]\nVersion=B05\n[DeviceLang]\nVersion=LG0100\n"
                                                    "[TimeZone]\nVersion=TZ10\n");
}

int update(const QString& package, const QString& volume, const QString& userData)
{
    // The platform layer measures free space only on mounted volumes: a one-line mount table names the folder.
    QTemporaryDir systemRoot;
    QDir().mkpath(systemRoot.path() + "/proc/self");
    if (!writeFile(systemRoot.path() + "/proc/self/mountinfo",
                   "100 21 0:77 / " + QFile::encodeName(volume) + " rw,relatime shared:100 - ext4 bench rw\n"))
        return 1;
    JXOperatingSystem::setSystemRoot(systemRoot.path());
    const double writeMbps = qEnvironmentVariable("BENCH_DEVICE_MBPS").toDouble();
    if (writeMbps > 0) {
#ifdef BENCH_FLUSH_CALL
        s_device.writeBytesPerSecond = writeMbps * 1024.0 * 1024.0;
        s_device.readBytesPerSecond = qEnvironmentVariable("BENCH_DEVICE_READ_MBPS").toDouble() * 1024.0 * 1024.0;
        s_device.flushSeconds = qMax(0.0, qEnvironmentVariable("BENCH_FLUSH_S").toDouble());
        s_device.root = QFile::encodeName(QDir(volume).canonicalPath()) + '/';
        s_device.on = true;
        JXVolumeIo::setFlushCall(&slowFlush);
#else
        std::fprintf(stderr, "this tree's flushes cannot be slowed\n");
        return 1;
#endif
    }
    JXEnv::getInstance()->setUserDataBaseFolder(userData);

    stRegDevInfo row;
    row.code = "ABCD";
    row.modelName = "Zelto99";
    JXFitDevice device;
    device.setDeviceService(JXFSDeviceService::found(volume, &row, volume + "/System/device.txt"));
    QObject::connect(&device, &JXClient::updateTotalDone, qApp, &QCoreApplication::quit);
    if (!device.updateTotal(package, QString()))
        return 1;
    qApp->exec();
    int code = 0;
    if (device.getError(&code)) {
        std::fprintf(stderr, "update failed with code %d\n", code);
        return 1;
    }
#ifdef BENCH_FLUSH_CALL
    std::printf("flushes %d folder-flushes %d\n", s_device.fileFlushes.load(), s_device.folderFlushes.load());
#endif
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietHandler);
    const QStringList args = app.arguments();
    const QString command = args.value(1);

    if (command == "make-images" && args.size() == 4)
        return makeImages(args[2], args[3].toInt()) ? 0 : 1;
    if (command == "make-volume" && args.size() == 3)
        return makeVolume(args[2]) ? 0 : 1;
    if (command == "update" && args.size() == 5)
        return update(args[2], args[3], args[4]);
    std::fprintf(stderr, "usage: bench_update make-images DIR MB | make-volume DIR | update PACKAGE VOLUME USERDATA\n");
    return 1;
}
