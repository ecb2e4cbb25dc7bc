// Every operation of the mass-storage devices (map, file-update and closed-library) that reads or writes the volume,
// run with a hostile object at each name it touches: a link to a file or a folder outside the volume or to nothing
// yet, a named pipe, a hard link to an outside file, and a sparse file larger than any bound. Nothing outside may
// change (contents, mode, existence), the operation ends well inside a deadline with its memory bounded, and it either
// works on the volume alone or fails with a logged reason. A new operation is one entry of its family's list.
// Meanwhile every file-system call that names a file of the volume by path fails the row, wherever it is made. Two
// map devices' clients show that a data operation on one never reaches the other's files.

#include <QtTest>

#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextCodec>

#include <quazip.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <climits>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "device/fitdevice/jxfitdevice.h"
#include "device/gal/jxgaldevice.h"
#include "device/jxdevicevolume.h"
#include "device/jxfsdeviceservice.h"
#include "device/zelto50/jxzelto50.h"
#include "device/zelto50/jxzelto60.h"
#include "devicefiles/ghdevicefolders.h"
#include "gal/libgal.h"
#include "ghtestridelogs.h"
#include "ghtestsqlite.h"
#include "jxenv.h"
#include "jxdaemon.h"
#include "jxfilecallwatch.h"
#include "jxrealmount.h"
#include "jxsimulatedsystem.h"
#include "jxtestdevice.h"
#include "jxtestfiles.h"
#include "jxtestpackage.h"
#include "jxvolumetestbase.h"
#include "jxwarningcount.h"
#include "ridelog/ghtracelog.h"
#include "search/ghdevicedb.h"
#include "system/jxoperatingsystem.h"

using JXTestFiles::readAll;
using JXTestFiles::stateOf;
using JXTestFiles::writeFile;

namespace {

const QString kModel = QStringLiteral("Zelto50CR");
const QString kCycling = QStringLiteral("oriska/applications/cycling/");
const QString kCore = QStringLiteral("oriska/applications/core/");
// Well inside what a loaded sanitizer build needs for the slowest row, far below "for good".
const std::chrono::seconds kDeadline(30);
// Larger than every bound a reader of the volume keeps; sparse, so it costs no disk.
const qint64 kHugeFile = 128LL * 1024 * 1024;
const long kMemoryGrowthKiB = 64 * 1024;
const quint32 kUnfinishedRide = 1714552200;
const QString kUnfinishedLog = QStringLiteral("1714552200-GPS.dat");

// ---- A stored ride, and the tree changed after the connect --------------------------------------------------------
// A ride the device finished: its row and its GPS and sensor logs, spelled out from the log layout, so that the ride
// list, the upload and the raw export read stored logs.
const quint32 kStoredRide = 1714555800;
const QString kStoredGps = QStringLiteral("1714555800-GPS.dat");
const QString kStoredSensors = QStringLiteral("1714555800-TRN.dat");
const QString kStoredTitle = QStringLiteral("Stored ride");
const QString kRideLogs = kCycling + QLatin1String("data/tracelog");
const QString kRouteDb = kCycling + QLatin1String("data/route/route.dat");
const int kStoredRoute = 7;

QByteArray storedRideSql()
{
    const QByteArray id = QByteArray::number(kStoredRide);
    return "INSERT INTO TraceLog (idRoute, Title, CreateTime, StartTime, EndTime, ActivityType, TotalLength) VALUES (" +
           id + ", '" + kStoredTitle.toUtf8() + "', " + id + ", " + id + ", " + QByteArray::number(kStoredRide + 3600) +
           ", 2, 12345);";
}

// ---------------------------------------------------------------------------------------------------------------------

long peakMemoryKiB()
{
    struct rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs on its own thread while an operation runs: past the deadline it notes the overrun and keeps opening every
// named pipe of the volume for a moment, so that an operation stuck on one comes back and the test can fail.
class Deadline
{
public:
    explicit Deadline(const QString& volume)
        : m_thread([this, volume] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (m_done.wait_for(lock, kDeadline, [this] { return m_finished; }))
                  return;
              m_expired = true;
              while (!m_finished) {
                  lock.unlock();
                  releasePipes(volume);
                  lock.lock();
                  m_done.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_finished; });
              }
          })
    {
    }
    ~Deadline() { finish(); }

    // True when the operation overran.
    bool finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_expired;
    }

private:
    static void releasePipes(const QString& volume)
    {
        QDirIterator it(volume, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QByteArray path = QFile::encodeName(it.next());
            struct stat info = {};
            if (::lstat(path.constData(), &info) != 0 || !S_ISFIFO(info.st_mode))
                continue;
            const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::atomic<bool> m_expired{false};
    std::thread m_thread;
};

// The map device with the update steps a test runs directly.
class OpenZelto50 : public JXZelto50CR
{
public:
    using JXZelto50CR::_updateAP;
    using JXZelto50CR::_updateTotal;
};

// The file-update device with its update steps run directly on the test's thread.
class OpenFitDevice : public JXFitDevice
{
public:
    using JXFitDevice::_updateAlp;
    using JXFitDevice::_updateComponent;
    using JXFitDevice::_updateTotal;
};

// The closed-library device with its update step run directly on the test's thread.
class OpenGalDevice : public JXGalDevice
{
public:
    using JXGalDevice::_updateTotal;
};

const QString kFitModel = QStringLiteral("Zelto99");
const QString kGalModel = QStringLiteral("Zelto20");

} // namespace

// ---- A volume that turns read-only part way ------------------------------------------------------------------------

namespace {

// Every file reaches a volume by a rename into its name. Once the chosen number of files is in place on the watched
// mount, the mount turns read-only: right after that rename, or before the next one while a file is still open for
// writing there. Only the test's thread copies while it is armed.
struct ReadOnlyAfter
{
    std::atomic<bool> armed{false};
    QByteArray mountPoint;
    int files = 0;
    int placed = 0;
    bool pending = false;
    bool happened = false;
};
ReadOnlyAfter g_readOnlyAfter;

bool remount(const QByteArray& mountPoint, bool readOnly)
{
    return ::mount(nullptr, mountPoint.constData(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
}

bool placesOnTheWatchedMount(int folderFd, const char* name)
{
    QByteArray path(name);
    if (!path.startsWith('/')) {
        char folder[PATH_MAX];
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(folderFd);
        const ssize_t length = folderFd == AT_FDCWD ? (::getcwd(folder, sizeof folder) ? ssize_t(strlen(folder)) : -1)
                                                    : ::readlink(link.constData(), folder, sizeof folder);
        if (length <= 0)
            return false;
        path = QByteArray(folder, int(length)) + '/' + path;
    }
    return path.startsWith(g_readOnlyAfter.mountPoint + '/') && path.at(path.lastIndexOf('/') + 1) != '.';
}

void turnReadOnlyIfDue()
{
    ReadOnlyAfter& due = g_readOnlyAfter;
    if (!due.happened && due.placed >= due.files) {
        due.happened = remount(due.mountPoint, true);
        due.pending = !due.happened;
    }
}

} // namespace

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    using Rename = int (*)(int, const char*, int, const char*);
    static const Rename next = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "renameat"));
    if (const int refusal = jxFileCallWatchNoteRename(fromFolder, from, toFolder, to)) {
        errno = refusal;
        return -1;
    }
    if (!g_readOnlyAfter.armed.load())
        return next(fromFolder, from, toFolder, to);
    if (g_readOnlyAfter.pending)
        turnReadOnlyIfDue();
    const int result = next(fromFolder, from, toFolder, to);
    const int error = errno;
    if (result == 0 && placesOnTheWatchedMount(toFolder, to)) {
        ++g_readOnlyAfter.placed;
        turnReadOnlyIfDue();
    }
    errno = error;
    return result;
}

class TestJXVolumeHostile : public JXVolumeTestBase
{
    Q_OBJECT

    QByteArray m_routeDb;
    // A database of the computer's with rides of its own, and the hot journal a write cut off in it left.
    QByteArray m_outsideDb;
    QByteArray m_outsideJournal;

    std::unique_ptr<OpenZelto50> mapDevice() { return deviceOnVolume<OpenZelto50>(kModel, QStringLiteral("1104")); }
    std::unique_ptr<OpenFitDevice> fitDevice()
    {
        auto device = deviceOnVolume<OpenFitDevice>(kFitModel, QStringLiteral("AB12"));
        device->setReadBackTiming(2000, 20);
        return device;
    }
    std::unique_ptr<OpenGalDevice> galDevice()
    {
        return deviceOnVolume<OpenGalDevice>(kGalModel, QStringLiteral("ZG20"));
    }

    // The platform sees the volume mounted, so that its free space can be measured; until the guard goes.
    std::shared_ptr<JXSimulatedSystem> mountedVolume()
    {
        std::shared_ptr<JXSimulatedSystem> system(new JXSimulatedSystem(path(QStringLiteral("work/system"))),
                                                  [](JXSimulatedSystem* gone) {
                                                      JXOperatingSystem::setSystemRoot(QString());
                                                      delete gone;
                                                  });
        if (system->addDisk(JXSimulatedSystem::Disk()) &&
            system->addPartition(QStringLiteral("sdb"), QStringLiteral("sdb1"), 17) &&
            system->mount(QStringLiteral("sdb1"), m_volume))
            JXOperatingSystem::setSystemRoot(system->root());
        return system;
    }

    // A workout package: the install switch decides whether its tree goes onto the volume.
    JXClientCompUpdateInfo workoutPackage(const char* installSwitch)
    {
        JXClientCompUpdateInfo info;
        info.packageFile = path(QStringLiteral("work/Component.zip"));
        info.version = QLatin1String(installSwitch);
        writeFile(info.packageFile,
                  JXTestPackage::zipBytes({{"release.ini", "[OS]\nName=os.bin\nVersion=2.0\n"},
                                           {"workout.zip", JXTestPackage::zipBytes({{"Ruravodir/w1.wkt", "workout"},
                                                                                    {"Test/t1.txt", "test"}})}}));
        return info;
    }

    // The closed-library device's package folder: an image, its header and two language files.
    void galPackage()
    {
        const QString folder = JXGalDevice::packageFolder() + QLatin1Char('/');
        QByteArray image(3000, '\0');
        for (int i = 0; i < image.size(); ++i)
            image[i] = char(i % 251 + 1);
        writeFile(folder + QLatin1String("Dolvrane.bin"), image);
        writeFile(folder + QLatin1String("header.bin"), "H");
        writeFile(folder + QLatin1String("Dolvrane_eng_.bft"), "NEW2engffff");
        writeFile(folder + QLatin1String("Dolvrane_ger_.bft"), "NEW1gerffff");
    }

    // A folder of the computer holding one file to copy, under name.
    QString sourceTree(const QString& name)
    {
        const QString folder = path(QStringLiteral("work/source"));
        writeFile(folder + QLatin1Char('/') + name, "new");
        return folder;
    }

    struct Operation
    {
        QString name;
        // What it touches on the volume; the hidden names its copies are written under included.
        QStringList names;
        // True when it worked as on the fixture; a getter gives false when the value is not the fixture's.
        std::function<bool(TestJXVolumeHostile&)> run;
        // A getter: one that finds no value (the name is no file it reads) has nothing to report.
        bool getter = false;
    };

    static QVector<Operation> mapOperations()
    {
        const QString userFile = kCycling + QLatin1String("user_settings.xml");
        const QString coreFile = kCore + QLatin1String("user_settings.xml");
        return {
            {QStringLiteral("profile read"),
             {userFile, kCycling + QLatin1String("default_settings.xml"), coreFile},
             [](TestJXVolumeHostile& test) {
                 QMap<QString, QString> profile;
                 return test.mapDevice()->getProfile(profile);
             }},
            {QStringLiteral("profile save"),
             {userFile, coreFile, kCycling + QLatin1String(".user_settings.xml.part"),
              kCore + QLatin1String(".user_settings.xml.part")},
             [](TestJXVolumeHostile& test) {
                 return test.mapDevice()->saveProfile({{QStringLiteral("User Name"), QStringLiteral("Bob")},
                                                       {QStringLiteral("Dst Unit"), QStringLiteral("Metric")}});
             }},
            {QStringLiteral("identity"),
             {QStringLiteral("oriska/device.ini")},
             [](TestJXVolumeHostile& test) {
                 QString uuid;
                 QString launch;
                 auto device = test.mapDevice();
                 return device->getUUID(uuid) && device->getLaunchsec(launch);
             },
             true},
            {QStringLiteral("application version"),
             {QStringLiteral("oriska/version.ini")},
             [](TestJXVolumeHostile& test) {
                 QString version;
                 return test.mapDevice()->getAP(version) && version != QLatin1String("GH0.0.0.0");
             },
             true},
            {QStringLiteral("engine version read"),
             {QStringLiteral("data/version.ini")},
             [](TestJXVolumeHostile& test) {
                 return test.mapDevice()->GetGPSENGINEVersion(QStringLiteral("version"), test.m_volume) ==
                        QLatin1String("1.0.0.0");
             },
             true},
            {QStringLiteral("engine version write"),
             {QStringLiteral("data/version.ini"), QStringLiteral("data/.version.ini.part")},
             [](TestJXVolumeHostile& test) {
                 return test.mapDevice()->SetGPSENGINEVersion(QStringLiteral("dat"), test.m_volume,
                                                              QStringLiteral("2.0.0.0"));
             }},
            {QStringLiteral("log export"),
             {QStringLiteral("syslog"), QStringLiteral("syslog/messages.log"), QStringLiteral("DumpFiles"),
              QStringLiteral("DumpFiles/a.dmp")},
             [](TestJXVolumeHostile& test) {
                 test.mapDevice()->exportLog(test.path(QStringLiteral("work/logs.zip")));
                 return true;
             }},
            {QStringLiteral("read-only attribute"),
             {QStringLiteral("map.bin")},
             [](TestJXVolumeHostile& test) {
                 test.mapDevice()->removeReadOnlyAttribute(test.onVolume(QStringLiteral("map.bin")));
                 return true;
             }},
            {QStringLiteral("file copy"),
             {QStringLiteral("map.bin"), QStringLiteral(".map.bin.part")},
             [](TestJXVolumeHostile& test) {
                 const QString source = test.path(QStringLiteral("work/new.bin"));
                 writeFile(source, "new map");
                 return test.mapDevice()->copyFile(source, test.onVolume(QStringLiteral("map.bin")), true);
             }},
            {QStringLiteral("read-back"),
             {QStringLiteral("map.bin")},
             [](TestJXVolumeHostile& test) {
                 QStringList files{test.onVolume(QStringLiteral("map.bin"))};
                 return test.mapDevice()->checkFiles(files);
             }},
            {QStringLiteral("updating flag"),
             {QStringLiteral("updating@@!.ini"), QStringLiteral(".updating@@!.ini.part")},
             [](TestJXVolumeHostile& test) {
                 auto device = test.mapDevice();
                 return device->setUpdatingFlag(true) && device->setUpdatingFlag(false);
             }},
            {QStringLiteral("device data"),
             {kCycling + QLatin1String("data"), kCycling + QLatin1String("data/route"),
              kCycling + QLatin1String("data/route/route.dat"),
              kCycling + QLatin1String("data/route/route.dat-journal"), kCycling + QLatin1String("data/tracelog"),
              kCycling + QLatin1String("data/tracelog/") + kUnfinishedLog},
             [](TestJXVolumeHostile& test) {
                 auto device = test.mapDevice();
                 QVector<JXClientData> tracks;
                 if (!device->initial())
                     return false;
                 device->getTracks(tracks);
                 QString package;
                 // The hostile volume: what it touched is checked, not the answer.
                 static_cast<void>(device->prepareUploadData(package, true));
                 return true;
             }},
            {QStringLiteral("firmware update"),
             {QStringLiteral("Update.ini"), QStringLiteral(".Update.ini.part"), QStringLiteral("Vexm0r!#@1"),
              QStringLiteral("updating@@!.ini")},
             [](TestJXVolumeHostile& test) {
                 const QString package = test.path(QStringLiteral("work/Total.zip"));
                 writeFile(package, JXTestPackage::packageBytes("[OS]\nVersion=2.0\n", {{"Tirna.bin", "image"}}));
                 return test.mapDevice()->_updateTotal(package, QString());
             }},
            {QStringLiteral("application update"),
             {QStringLiteral("oriska/applications"), kCycling + QLatin1String("app.bin"),
              kCycling + QLatin1String(".app.bin.part"),
              QStringLiteral("oriska/applications/training/user_settings.xml")},
             [](TestJXVolumeHostile& test) {
                 const QString package = test.path(QStringLiteral("work/DeviceAp.zip"));
                 writeFile(package, JXTestPackage::zipBytes({{"oriska/applications/cycling/app.bin", "app"}}));
                 return test.mapDevice()->_updateAP(package);
             }},
            {QStringLiteral("format request"),
             {QStringLiteral("format.ini"), QStringLiteral(".format.ini.part")},
             [](TestJXVolumeHostile& test) {
                 test.mapDevice()->formatDevice();
                 return QFileInfo(test.onVolume(QStringLiteral("format.ini"))).isFile();
             }},
            {QStringLiteral("map copy"),
             {QStringLiteral("data/mapengine"), QStringLiteral("data/mapengine/map/Countries/Alpha.map"),
              QStringLiteral("data/mapengine/map/Countries/.Alpha.map.part")},
             [](TestJXVolumeHostile& test) {
                 return test.mapDevice()->copyMapFiles(test.sourceTree(QStringLiteral("Alpha.map")),
                                                       test.onVolume(QStringLiteral("data/mapengine/map/Countries")),
                                                       true);
             }},
            {QStringLiteral("map removal"),
             {QStringLiteral("Countries"), QStringLiteral("Countries/Alpha.map")},
             [](TestJXVolumeHostile& test) {
                 return test.mapDevice()->removeMapFilesOnDisk(test.sourceTree(QStringLiteral("Alpha.map")),
                                                               test.onVolume(QStringLiteral("Countries")));
             }},
            {QStringLiteral("package removal"),
             {QStringLiteral("Vexm0r!#@1")},
             [](TestJXVolumeHostile& test) {
                 test.mapDevice()->removeUpdatePackage();
                 return test.kindOf(QStringLiteral("Vexm0r!#@1")) != JXDeviceVolume::Kind::Folder;
             }},
            {QStringLiteral("launch section"),
             {QStringLiteral("LaunchSec"), QStringLiteral("LaunchSec/boot.bin"), QStringLiteral("launch.ini")},
             [](TestJXVolumeHostile& test) {
                 const QString package = test.path(QStringLiteral("work/LaunchSec.zip"));
                 writeFile(package, JXTestPackage::zipBytes({{"LaunchSec/boot.bin", "boot"}, {"launch.ini", "[L]\n"}}));
                 return test.mapDevice()->updateLaunchsec(package);
             }},
        };
    }

    // The file-update device: identity, assistance data and its date, the software and workout updates, the read-back.
    static QVector<Operation> fitOperations()
    {
        return {
            {QStringLiteral("assistance date"),
             {QStringLiteral("System"), QStringLiteral("System/date.txt")},
             [](TestJXVolumeHostile& test) {
                 return test.deviceOnVolume<JXFitDevice>(QStringLiteral("Zelto99"), QStringLiteral("AB12"))
                            ->getAlpExpiredDate() == 100u;
             },
             true},
            {QStringLiteral("fit identity"),
             {QStringLiteral("System"), QStringLiteral("System/device.txt")},
             [](TestJXVolumeHostile& test) {
                 QString uuid;
                 QString version;
                 auto device = test.fitDevice();
                 return device->getUUID(uuid) && uuid == QLatin1String("AB12000000000001") &&
                        device->getTotal(version) && version == QLatin1String("1.9");
             },
             true},
            {QStringLiteral("assistance data"),
             {QStringLiteral("System"), QStringLiteral("System/AssitOff.alp"), QStringLiteral("System/.AssitOff.alp.part"),
              QStringLiteral("System/date.txt"), QStringLiteral("System/.date.txt.part")},
             [](TestJXVolumeHostile& test) {
                 writeFile(test.path(QStringLiteral("work/user/updates/Zelto99/AssitOff.alp")), "new assistance");
                 return test.fitDevice()->_updateAlp(JXFitDevice::ALP_FILE, 5000);
             }},
            {QStringLiteral("software update"),
             {QStringLiteral("os.bin"), QStringLiteral(".os.bin.part"), QStringLiteral("update.ini"),
              QStringLiteral(".update.ini.part"), QStringLiteral("System/device.txt")},
             [](TestJXVolumeHostile& test) {
                 const auto system = test.mountedVolume();
                 const QString package = test.path(QStringLiteral("work/Total.zip"));
                 writeFile(package, JXTestPackage::packageBytes("[OS]\nName=os.bin\nVersion=2.0\n",
                                                                {{"os.bin", QByteArray(5000, 'o')}}));
                 return test.fitDevice()->_updateTotal(package, QString());
             }},
            {QStringLiteral("workout install"),
             {QStringLiteral("System"), QStringLiteral("System/Ruravodir"), QStringLiteral("System/Ruravodir/w1.wkt"),
              QStringLiteral("System/Test"), QStringLiteral("System/Test/t1.txt")},
             [](TestJXVolumeHostile& test) { return test.fitDevice()->_updateComponent(test.workoutPackage("1")); }},
            {QStringLiteral("workout test only"),
             {QStringLiteral("System"), QStringLiteral("System/Test")},
             [](TestJXVolumeHostile& test) { return test.fitDevice()->_updateComponent(test.workoutPackage("0")); }},
            {QStringLiteral("fit read-back"),
             {QStringLiteral("System"), QStringLiteral("System/Test"), QStringLiteral("System/Test/t1.txt"),
              QStringLiteral("System/Test/sub"), QStringLiteral("System/Test/sub/t2.txt")},
             [](TestJXVolumeHostile& test) {
                 test.fitDevice()->checkFiles(test.onVolume(QStringLiteral("System/Test")));
                 return true;
             }},
        };
    }

    // The closed-library device: identity, profile, lists and deletes through the library, the raw-data export, the
    // image, language and boot-loader copies.
    static QVector<Operation> libraryOperations()
    {
        return {
            {QStringLiteral("library identity"),
             {QStringLiteral("device.ini")},
             [](TestJXVolumeHostile& test) {
                 QString version;
                 return test.galDevice()->getOS(version) && version == QLatin1String("30.001");
             },
             true},
            {QStringLiteral("library profile read"),
             {QStringLiteral("Profile"), QStringLiteral("Profile/profile.ini")},
             [](TestJXVolumeHostile& test) {
                 QStringList codes;
                 auto device = test.galDevice();
                 return device->getLanguageOnDevice(codes) && codes == QStringList{QStringLiteral("ger")} &&
                        device->prepareUploadProfile(test.path(QStringLiteral("work/profile.xml")));
             },
             true},
            {QStringLiteral("library profile save"),
             {QStringLiteral("Profile"), QStringLiteral("Profile/profile.ini"),
              QStringLiteral("Profile/.profile.ini.part")},
             [](TestJXVolumeHostile& test) {
                 return test.galDevice()->saveProfile({{QStringLiteral("Weight"), QStringLiteral("71")}});
             }},
            {QStringLiteral("library lists"),
             {QStringLiteral("Activity"), QStringLiteral("Activity/250102030405.gal"), QStringLiteral("Workout"),
              QStringLiteral("Workout/0-0-0"), QStringLiteral("Workout/0-0-0/250102030405.wkt")},
             [](TestJXVolumeHostile& test) {
                 QVector<JXClientData> items;
                 auto device = test.galDevice();
                 device->getTracks(items);
                 device->getWorkouts(items);
                 return items.size() == 2;
             },
             true},
            {QStringLiteral("library deletes"),
             {QStringLiteral("Activity"), QStringLiteral("Activity/250102030405.gal"), QStringLiteral("Workout"),
              QStringLiteral("Workout/0-0-0"), QStringLiteral("Workout/0-0-0/250102030405.wkt")},
             [](TestJXVolumeHostile& test) { return test.galDevice()->deleteAll(); }},
            {QStringLiteral("library raw data"),
             {QStringLiteral("Activity"), QStringLiteral("Activity/250102030405.gal"), QStringLiteral("Profile"),
              QStringLiteral("Profile/profile.ini")},
             [](TestJXVolumeHostile& test) {
                 QString zip;
                 return test.galDevice()->prepareUploadData(zip, true) && QFileInfo(zip).isFile();
             },
             true},
            {QStringLiteral("library image and languages"),
             {QStringLiteral("IMG.bin"), QStringLiteral(".IMG.bin.part"), QStringLiteral("update.ini"),
              QStringLiteral(".update.ini.part"), QStringLiteral("Lang"), QStringLiteral("Lang/Dolvrane_eng_.bft"),
              QStringLiteral("Lang/.Dolvrane_eng_.bft.part"), QStringLiteral("Lang/Dolvrane_ger_.bft")},
             [](TestJXVolumeHostile& test) {
                 test.galPackage();
                 JXClient::ImageMetaInfo meta;
                 meta.name = QStringLiteral("Dolvrane");
                 meta.size = 8192;
                 QStringList languages{QStringLiteral("ger")};
                 return test.galDevice()->setDefLanguage(&languages, 0, &meta);
             }},
            {QStringLiteral("library update without a new image"),
             {QStringLiteral("syncprofile.ini"), QStringLiteral(".syncprofile.ini.part"), QStringLiteral("update.ini"),
              QStringLiteral(".update.ini.part"), QStringLiteral("Profile/profile.ini"), QStringLiteral("device.ini")},
             [](TestJXVolumeHostile& test) {
                 // The library changed the profile: the device is told to take it along with the boot loader.
                 GalSetUpdateProfileResult(2);
                 const auto reset = qScopeGuard([] { GalSetUpdateProfileResult(0); });
                 const QString package = test.path(QStringLiteral("work/Total.zip"));
                 writeFile(package, JXTestPackage::zipBytes({{"release.ini", "[IMG]\nName=Dolvrane\nSize=4\n[OS]\n"
                                                                             "Version=30\n[BootLoader]\nVersion=R001\n"},
                                                             {"Dolvrane.bin", "image"},
                                                             {"Profile.bin", "profile"},
                                                             {"ProfileMap.txt", "map"}}));
                 return test.galDevice()->_updateTotal(package, QString()) &&
                        test.kindOf(QStringLiteral("syncprofile.ini")) == JXDeviceVolume::Kind::File &&
                        test.kindOf(QStringLiteral("update.ini")) == JXDeviceVolume::Kind::File;
             }},
            {QStringLiteral("library boot loader copy"),
             {QStringLiteral("iap.bin"), QStringLiteral(".iap.bin.part")},
             [](TestJXVolumeHostile& test) {
                 writeFile(test.path(QStringLiteral("work/package/iap.bin")), "boot loader");
                 return test.galDevice()->copyIAPBin(test.path(QStringLiteral("work/package")));
             }},
        };
    }

    static QVector<Operation> operations()
    {
        return mapOperations() + mapDataOperations() + fitOperations() + libraryOperations();
    }

    // The names with every folder above them, each once: an operation writes into each folder of its names.
    static QStringList withTheirFolders(const QStringList& names)
    {
        QStringList all;
        for (const QString& name : names) {
            for (int slash = name.indexOf(QLatin1Char('/')); slash > 0;
                 slash = name.indexOf(QLatin1Char('/'), slash + 1)) {
                if (!all.contains(name.left(slash)))
                    all.append(name.left(slash));
            }
            if (!all.contains(name))
                all.append(name);
        }
        return all;
    }

    static void addHostileRows(const QVector<Operation>& operations)
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        for (const Operation& operation : operations) {
            for (const QString& name : withTheirFolders(operation.names)) {
                QStringList kinds{QStringLiteral("file link"), QStringLiteral("link to nothing"),
                                  QStringLiteral("folder link"), QStringLiteral("pipe"), QStringLiteral("hard link"),
                                  QStringLiteral("huge file")};
                // SQLite takes a text file for no database and never writes it: at a database's names the second
                // name is one of a real database and of a real hot journal too.
                if (name.endsWith(QLatin1String("/route.dat")))
                    kinds << QStringLiteral("hard link to a database");
                if (name.endsWith(QLatin1String("/route.dat-journal")))
                    kinds << QStringLiteral("hard link to a hot journal");
                for (const QString& kind : qAsConst(kinds))
                    QTest::addRow("%s: %s, %s", qPrintable(operation.name), qPrintable(name), qPrintable(kind))
                        << operation.name << name << kind;
            }
        }
    }

    JXDeviceVolume::Kind kindOf(const QString& name) const { return JXDeviceVolume(m_volume).kindOf(name); }

    // The map device's files, with the settings that name them.
    void makeVolume()
    {
        writeFile(onVolume(kCycling + QLatin1String("user_settings.xml")),
                  "<settings><property name=\"User Name\" value=\"Ann\"/></settings>\n");
        writeFile(onVolume(kCycling + QLatin1String("default_settings.xml")),
                  "<settings><property name=\"User Sex\" value=\"1\"/></settings>\n");
        writeFile(onVolume(kCore + QLatin1String("user_settings.xml")),
                  "<settings><property name=\"unit system\" value=\"1\"/></settings>\n");
        writeFile(onVolume(QStringLiteral("oriska/device.ini")),
                  "[UUID]\r\nUUID=ab-12\r\n[LaunchSec]\r\nVersion=1.0.2.3\r\n");
        writeFile(onVolume(QStringLiteral("oriska/version.ini")), "version=GH1.3.0.0\r\n");
        writeFile(onVolume(QStringLiteral("data/version.ini")), "version=1.0.0.0\r\nregions=EU;NA\r\n");
        // The databases as the device keeps them, with a ride it never finished: its logs go when the rides are listed.
        writeFile(onVolume(kCycling + QLatin1String("data/route/route.dat")), m_routeDb);
        writeFile(onVolume(kCycling + QLatin1String("data/tracelog/") + kUnfinishedLog), "unfinished ride");
        writeStoredRideLogs(onVolume(kRideLogs));
        writeFile(onVolume(QStringLiteral("syslog/messages.log")), "log");
        writeFile(onVolume(QStringLiteral("DumpFiles/a.dmp")), "dump");
        writeFile(onVolume(QStringLiteral("map.bin")), "map");
        writeFile(onVolume(QStringLiteral("Vexm0r!#@1/Tirna.bin")), "old package");
        writeFile(onVolume(QStringLiteral("Countries/Alpha.map")), "old map");
        writeFile(onVolume(QStringLiteral("oriska/applications/training/user_settings.xml")), "<settings/>\n");
        writeFile(onVolume(QStringLiteral("System/AssitOff.alp")), "assistance");
        writeFile(onVolume(QStringLiteral("System/date.txt")), QByteArray("\0\0\0\x64", 4));
        // The file-update device's description and a workout tree it reads back.
        writeFile(onVolume(QStringLiteral("System/device.txt")),
                  "[UUID]\nUUID=AB12000000000001\n[OS]\nVersion=1.9\n[BootLoader]\nVersion=B05\n"
                  "[DeviceLang]\nVersion=LG0100\n[NotificationLang]\nVersion=NL10\n[TimeZone]\nVersion=TZ10\n"
                  "[Bluetooth]\nVersion=BT5\n");
        writeFile(onVolume(QStringLiteral("System/Test/t1.txt")), "test");
        writeFile(onVolume(QStringLiteral("System/Test/sub/t2.txt")), "test");
        // The closed-library device's description, profile, a ride, a workout and its language files.
        writeFile(onVolume(QStringLiteral("device.ini")),
                  "[UUID]\nUUID=ZG20000000000001\n[OS]\nVersion=30\n[BootLoader]\nVersion=R001\n[IMG]\nUpdateMethod=2\n");
        writeFile(onVolume(QStringLiteral("Profile/profile.ini")), "Sys-langCode=ger\n[Profile]\nWeight=70\n");
        writeFile(onVolume(QStringLiteral("Activity/250102030405.gal")), QByteArray(88, '\0'));
        writeFile(onVolume(QStringLiteral("Workout/0-0-0/250102030405.wkt")), QByteArray(36, '\0'));
        writeFile(onVolume(QStringLiteral("Lang/Dolvrane_eng_.bft")), "OLD2engffff");
        writeFile(onVolume(QStringLiteral("Lang/Dolvrane_ger_.bft")), "OLD1gerffff");
        QSettings settings(JXEnv::getInstance()->getJXSettingPath(), QSettings::IniFormat);
        settings.remove(kModel);
        settings.setValue(kModel + QLatin1String("/profilepath"),
                          QLatin1Char('/') + kCycling + QLatin1String("user_settings.xml"));
        settings.setValue(kModel + QLatin1String("/deviceinipath"), QStringLiteral("/oriska/device.ini"));
        settings.setValue(kModel + QLatin1String("/apversionpath"), QStringLiteral("/oriska/version.ini"));
    }

    // Puts the hostile object at name, in place of what the fixture has there.
    void placeHostile(const QString& name, const QString& kind)
    {
        const QString target = onVolume(name);
        const QByteArray encoded = QFile::encodeName(target);
        if (QFileInfo(target).isDir() && !QFileInfo(target).isSymLink())
            QVERIFY(QDir(target).removeRecursively());
        else
            ::unlink(encoded.constData());
        QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
        if (kind == QLatin1String("file link")) {
            QVERIFY(QFile::link(m_outside + QLatin1String("/file.txt"), target));
        } else if (kind == QLatin1String("link to nothing")) {
            QVERIFY(QFile::link(m_outside + QLatin1String("/new.txt"), target));
        } else if (kind == QLatin1String("folder link")) {
            QVERIFY(QFile::link(m_outside + QLatin1String("/folder"), target));
        } else if (kind == QLatin1String("pipe")) {
            QCOMPARE(::mkfifo(encoded.constData(), 0644), 0);
        } else if (kind == QLatin1String("hard link")) {
            QCOMPARE(::link(QFile::encodeName(m_outside + QLatin1String("/file.txt")).constData(), encoded.constData()),
                     0);
        } else if (kind.startsWith(QLatin1String("hard link to a "))) {
            const bool database = kind.endsWith(QLatin1String("database"));
            const QString outside = m_outside + (database ? QLatin1String("/rides.dat") : QLatin1String("/rides.dat-journal"));
            writeFile(outside, database ? m_outsideDb : m_outsideJournal);
            QCOMPARE(::link(QFile::encodeName(outside).constData(), encoded.constData()), 0);
        } else {
            const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::ftruncate(fd, kHugeFile), 0);
            ::close(fd);
        }
    }

    // The row's operation with its hostile object in place.
    void hostileObjectAtEveryName()
    {
        QFETCH(QString, operation);
        QFETCH(QString, name);
        QFETCH(QString, kind);
        placeHostile(name, kind);
        if (QTest::currentTestFailed())
            return;
        const QMap<QString, QString> before = stateOf(m_outside);
        const QStringList besideTheVolume =
            QDir(m_temp->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        bool result = false;
        bool getter = false;
        const long memoryBefore = peakMemoryKiB();
        JXWarningCount logged;
        Deadline deadline(m_volume);
        // The objects are in place before the operation, so a file checked through its folder and then opened by
        // path would pass the rows: every call that names a file of the volume by path is watched as well.
        JXFileCallWatch::start(m_volume);
        for (const Operation& candidate : operations()) {
            if (candidate.name == operation) {
                result = candidate.run(*this);
                getter = candidate.getter;
            }
        }
        const QStringList byPath = JXFileCallWatch::stop();
        const bool overran = deadline.finish();
        logged.stop();

        QVERIFY2(byPath.isEmpty(), qPrintable(QLatin1String("named by path: ") + byPath.join(QLatin1String("; "))));
        QVERIFY2(!overran, "the operation did not end within its deadline");
        // A hot journal played back writes the computer's pages into the device's database, and deletes its name.
        if (kind == QLatin1String("hard link to a hot journal"))
            QVERIFY2(!readAll(onVolume(kRouteDb)).contains("Outside ride"), "the computer's journal was played back");
        QCOMPARE(stateOf(m_outside), before);
        QCOMPARE(QDir(m_temp->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 besideTheVolume);
        QVERIFY2(peakMemoryKiB() - memoryBefore < kMemoryGrowthKiB, "the operation's memory grew with the file");
        if (!result && !getter)
            QVERIFY2(logged.warnings() > 0, "the failure gave no reason");
    }

    // ---- The device's tree changed after the connect ---------------------------------------------------------------

    // The map device's client while a row runs after a connect of its own: the data operations then run on it, and
    // the layers stay pointed at it as its connect left them.
    std::shared_ptr<OpenZelto50> m_connected;

    static void writeStoredRideLogs(const QString& folder)
    {
        writeFile(folder + QLatin1Char('/') + kStoredGps, GHTestRideLogs::hourRideGps());
        writeFile(folder + QLatin1Char('/') + kStoredSensors, GHTestRideLogs::hourRideSensors());
    }

    // The map device as an operation of the data-model layer meets it: connected already after a connect of the
    // row's own, connected here otherwise. None when the connect refuses the tree.
    std::shared_ptr<OpenZelto50> connectedMapDevice()
    {
        if (m_connected)
            return m_connected;
        std::shared_ptr<OpenZelto50> device = mapDevice();
        return device->initial() ? device : nullptr;
    }

    static QStringList rideNames()
    {
        return {kCycling + QLatin1String("data"),
                kCycling + QLatin1String("data/route"),
                kRouteDb,
                kRouteDb + QLatin1String("-journal"),
                kRideLogs,
                kRideLogs + QLatin1Char('/') + kStoredGps,
                kRideLogs + QLatin1Char('/') + kStoredSensors,
                kRideLogs + QLatin1Char('/') + kUnfinishedLog};
    }

    // The map device's operations on its databases and ride logs, which the data-model layer reaches by path.
    static QVector<Operation> mapDataOperations()
    {
        return {
            {QStringLiteral("ride list"), rideNames(),
             [](TestJXVolumeHostile& test) {
                 auto device = test.connectedMapDevice();
                 QVector<JXClientData> rides;
                 if (device)
                     device->getTracks(rides);
                 return rides.size() == 1 && rides.first().name == kStoredTitle;
             }},
            {QStringLiteral("ride delete"), rideNames(),
             [](TestJXVolumeHostile& test) {
                 auto device = test.connectedMapDevice();
                 return device && device->deleteTrack(int(kStoredRide)) &&
                        test.kindOf(kRideLogs + QLatin1Char('/') + kStoredGps) == JXDeviceVolume::Kind::Missing &&
                        test.kindOf(kRideLogs + QLatin1Char('/') + kStoredSensors) == JXDeviceVolume::Kind::Missing;
             }},
            {QStringLiteral("ride upload"), rideNames(),
             [](TestJXVolumeHostile& test) {
                 auto device = test.connectedMapDevice();
                 QString package = test.path(QStringLiteral("work/upload.zip"));
                 if (!device || !device->prepareUploadData(package, true))
                     return false;
                 // The stored ride went in: its track and its logs.
                 QuaZip zip(package);
                 const QStringList names = zip.open(QuaZip::mdUnzip) ? zip.getFileNameList() : QStringList();
                 return names.contains(QStringLiteral("flash.dat")) &&
                        !names.filter(QRegularExpression(QStringLiteral("\\.pmz$"))).isEmpty();
             }},
            {QStringLiteral("raw export"), rideNames(),
             [](TestJXVolumeHostile& test) {
                 auto device = test.connectedMapDevice();
                 const QStringList copied =
                     device ? device->saveDeviceRawData(test.path(QStringLiteral("work/raw"))) : QStringList();
                 return !copied.filter(QRegularExpression(QStringLiteral("\\.gpx$"))).isEmpty();
             }},
            {QStringLiteral("share import"),
             {kCycling + QLatin1String("data"), kCycling + QLatin1String("data/route"), kRouteDb,
              kRouteDb + QLatin1String("-journal"), kCycling + QLatin1String("data/route/route-1.gpx"),
              kCycling + QLatin1String("data/route/.route-1.gpx.part")},
             [](TestJXVolumeHostile& test) {
                 auto device = test.connectedMapDevice();
                 if (!device)
                     return false;
                 // A shared track, stored as the first route with its file beside the database.
                 writeFile(
                     test.path(QStringLiteral("work/pack/ride.pmz")),
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx xmlns=\"http://www.vexmor.example/PMZ/2/2\" "
                     "creator=\"vexmor\" version=\"2.2.0.3\"><metadata><name>Shared</name><extensions>"
                     "<SHARETYPE>2</SHARETYPE><trvDist>900</trvDist></extensions></metadata><trk><trkseg>"
                     "<trkpt lat=\"47.1\" lon=\"8.2\"><ele>400</ele><time>2024-05-01T08:30:00Z</time></trkpt>"
                     "<trkpt lat=\"47.11\" lon=\"8.21\"><ele>401</ele><time>2024-05-01T08:30:01Z</time>"
                     "</trkpt></trkseg></trk></gpx>\n");
                 QStringList files{QStringLiteral("ride.pmz")};
                 const QString package = test.path(QStringLiteral("work/share.zip"));
                 return device->zipFiles(package, test.path(QStringLiteral("work/pack")), files) &&
                        device->setShareData(package) &&
                        test.kindOf(kCycling + QLatin1String("data/route/route-1.gpx")) == JXDeviceVolume::Kind::File;
             }},
        };
    }

    // ---- Two map devices: a retired client's operation and the next device's connect --------------------------------

    // A map device's client on a volume of the test's choice.
    std::unique_ptr<OpenZelto50> mapDeviceOn(const QString& volume)
    {
        stRegDevInfo row;
        row.code = QStringLiteral("1104");
        row.modelName = kModel;
        std::unique_ptr<OpenZelto50> device(new OpenZelto50);
        device->setDeviceService(new JXFSDeviceService(volume, &row, QString()));
        return device;
    }

    // A data operation of the map device on A's client; true when it did on A what it does on the fixture.
    struct DataOperation
    {
        QString name;
        std::function<bool(TestJXVolumeHostile& test, JXZelto50& device)> run;
    };

    static std::function<bool(TestJXVolumeHostile&, JXZelto50&)> dataOperationNamed(const QString& name)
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
        const QByteArray route = "INSERT INTO Route (idRoute, Title) VALUES (" + QByteArray::number(kStoredRoute) +
                                 ", 'Stored route');";
        const QByteArray favourite = "CREATE TABLE MyFavorite (idMyFavorite INTEGER PRIMARY KEY, Name TEXT); "
                                     "INSERT INTO MyFavorite VALUES (1, 'Home');";
        for (const QString& volume : {volumeA, volumeB}) {
            QVERIFY(GHTestSqlite::run(volume + QLatin1Char('/') + kRouteDb, route));
            QVERIFY(GHTestSqlite::build(volume + QLatin1Char('/') + kCycling + QLatin1String("data/poi/favorite.dat"),
                                        favourite));
        }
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
             [](TestJXVolumeHostile&, JXZelto50& device) {
                 QVector<JXClientData> rides;
                 device.getTracks(rides);
                 return rides.size() == 1 && rides.first().name == kStoredTitle;
             }},
            {QStringLiteral("ride delete"),
             [](TestJXVolumeHostile& test, JXZelto50& device) {
                 return device.deleteTracks({int(kStoredRide)}) &&
                        test.kindOf(kRideLogs + QLatin1Char('/') + kStoredGps) == JXDeviceVolume::Kind::Missing &&
                        test.countOnA("data/route/route.dat", "TraceLog") == QLatin1String("1");
             }},
            {QStringLiteral("upload marks"),
             [](TestJXVolumeHostile& test, JXZelto50& device) {
                 QString package = test.path(QStringLiteral("work/upload.zip"));
                 return device.prepareUploadData(package, false) &&
                        GHTestSqlite::query(test.onVolume(kRouteDb),
                                            "SELECT Uploaded FROM TraceLog WHERE idRoute = " +
                                                QByteArray::number(kStoredRide) + ';')
                                .trimmed() == QLatin1String("1");
             }},
            {QStringLiteral("share import"),
             [](TestJXVolumeHostile& test, JXZelto50& device) {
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
             [](TestJXVolumeHostile& test, JXZelto50& device) {
                 return device.deleteRoutes({kStoredRoute}) &&
                        test.countOnA("data/route/route.dat", "Route") == QLatin1String("0");
             }},
            {QStringLiteral("favourite delete"),
             [](TestJXVolumeHostile& test, JXZelto50& device) {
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

    // ---- Getters: a value behind a link ----------------------------------------------------------------------------

    // A getter and a file it parses: what the file holds outside the volume, the texts of that outside value, and the
    // getter's answer as one text.
    struct Getter
    {
        QString name;
        QString file;
        QByteArray outside;
        QStringList outsideValues;
        std::function<QString(TestJXVolumeHostile&)> value;
    };

    static QString mapProfileText(TestJXVolumeHostile& test)
    {
        QMap<QString, QString> profile;
        // A refused read answers no value, which the row accepts.
        static_cast<void>(test.mapDevice()->getProfile(profile));
        QStringList entries;
        for (auto it = profile.constBegin(); it != profile.constEnd(); ++it)
            entries << it.key() + QLatin1Char('=') + it.value();
        return entries.join(QLatin1Char(';'));
    }

    // The identity a device family answers from its description file.
    template <class Device>
    static QString identityText(Device& device)
    {
        QString uuid;
        QString version;
        // A refused read answers no value, which the row accepts.
        static_cast<void>(device.getUUID(uuid));
        static_cast<void>(device.getOS(version));
        return uuid + QLatin1Char(' ') + version;
    }

    static QVector<Getter> getters()
    {
        const QByteArray deviceIni = "[UUID]\r\nUUID=Outsider\r\n[LaunchSec]\r\nVersion=6.6.6.6\r\n[Total]\r\n"
                                     "Version=6.6.6.6\r\n";
        const auto outsideProfile = [](const char* key) {
            return QByteArray("<settings><property name=\"") + key + "\" value=\"Outsider\"/></settings>\n";
        };
        return {
            {QStringLiteral("map identity"), QStringLiteral("oriska/device.ini"), deviceIni,
             {QStringLiteral("Outsider"), QStringLiteral("6.6.6.6")},
             [](TestJXVolumeHostile& test) {
                 QString uuid;
                 QString launch;
                 QString total;
                 auto device = test.mapDevice();
                 // A refused read answers no value, which the row accepts.
                 static_cast<void>(device->getUUID(uuid));
                 static_cast<void>(device->getLaunchsec(launch));
                 static_cast<void>(device->getTotal(total));
                 return uuid + QLatin1Char(' ') + launch + QLatin1Char(' ') + total;
             }},
            {QStringLiteral("map application version"), QStringLiteral("oriska/version.ini"),
             "version=GH6.6.6.6\r\n", {QStringLiteral("6.6.6.6")},
             [](TestJXVolumeHostile& test) {
                 QString version;
                 // A refused read answers no value, which the row accepts.
                 static_cast<void>(test.mapDevice()->getAP(version));
                 return version;
             }},
            {QStringLiteral("map engine version"), QStringLiteral("data/version.ini"), "version=6.6.6.6\r\n",
             {QStringLiteral("6.6.6.6")},
             [](TestJXVolumeHostile& test) {
                 return test.mapDevice()->GetGPSENGINEVersion(QStringLiteral("version"), test.m_volume);
             }},
            {QStringLiteral("map profile user file"), kCycling + QLatin1String("user_settings.xml"),
             outsideProfile("User Name"), {QStringLiteral("Outsider")}, &mapProfileText},
            {QStringLiteral("map profile defaults"), kCycling + QLatin1String("default_settings.xml"),
             outsideProfile("User Sex"), {QStringLiteral("Outsider")}, &mapProfileText},
            {QStringLiteral("map profile core settings"), kCore + QLatin1String("user_settings.xml"),
             outsideProfile("System Language"), {QStringLiteral("Outsider")}, &mapProfileText},
            {QStringLiteral("map profile upload"), kCycling + QLatin1String("user_settings.xml"),
             outsideProfile("User Name"), {QStringLiteral("Outsider")},
             [](TestJXVolumeHostile& test) {
                 const QString upload = test.path(QStringLiteral("work/upload.xml"));
                 QFile::remove(upload);
                 // A refused read answers no value, which the row accepts.
                 static_cast<void>(test.mapDevice()->prepareUploadProfile(upload));
                 return QString::fromUtf8(readAll(upload));
             }},
            {QStringLiteral("fit identity"), QStringLiteral("System/device.txt"),
             "[UUID]\nUUID=Outsider\n[OS]\nVersion=6.6\n[BootLoader]\nVersion=B66\n",
             {QStringLiteral("Outsider"), QStringLiteral("6.6")},
             [](TestJXVolumeHostile& test) { return identityText(*test.fitDevice()); }},
            {QStringLiteral("fit assistance date"), QStringLiteral("System/date.txt"), QByteArray("\0\0\x06\x66", 4),
             {QStringLiteral("1638")},
             [](TestJXVolumeHostile& test) {
                 return QString::number(
                     test.deviceOnVolume<JXFitDevice>(kFitModel, QStringLiteral("AB12"))->getAlpExpiredDate());
             }},
            {QStringLiteral("library identity"), QStringLiteral("device.ini"),
             "[UUID]\nUUID=Outsider\n[OS]\nVersion=66\n[BootLoader]\nVersion=R066\n",
             {QStringLiteral("Outsider"), QStringLiteral("66.066")},
             [](TestJXVolumeHostile& test) { return identityText(*test.galDevice()); }},
            {QStringLiteral("library profile"), QStringLiteral("Profile/profile.ini"),
             "Sys-langCode=fre\n[Profile]\nWeight=66\n", {QStringLiteral("fre")},
             [](TestJXVolumeHostile& test) {
                 QStringList codes;
                 // A refused read answers no value, which the row accepts.
                 static_cast<void>(test.galDevice()->getLanguageOnDevice(codes));
                 return codes.join(QLatin1Char(','));
             }},
        };
    }

    // Connects on the clean fixture, then puts the row's hostile object in place and runs the operation.
    void hostileObjectAfterTheConnect(const std::function<bool(TestJXVolumeHostile&)>& connect)
    {
        const auto disconnected = qScopeGuard([this] { m_connected.reset(); });
        QVERIFY2(connect(*this), "the connect failed on the clean fixture");
        hostileObjectAtEveryName();
    }

    // ---- Copies cut off by a volume that fills or turns read-only --------------------------------------------------

    // A copy onto the volume: prepare puts what it replaces on the volume and what it copies on the computer. A
    // flagged copy sets the updating flag while it runs.
    struct Copy
    {
        QString name;
        std::function<void(TestJXVolumeHostile&)> prepare;
        std::function<bool(TestJXVolumeHostile&)> run;
        bool flagged = false;
    };

    static QByteArray twoPages(quint32 seed) { return JXTestPackage::seededBytes(5000, seed); }

    static QVector<Copy> copies()
    {
        const auto nothing = [](TestJXVolumeHostile&) {};
        return {
            {QStringLiteral("software"),
             [](TestJXVolumeHostile& test) {
                 writeFile(test.path(QStringLiteral("work/Total.zip")),
                           JXTestPackage::packageBytes("[OS]\nVersion=2.0\n",
                                                       {{"Tirna.bin", twoPages(1)}, {"CKS.TXT", twoPages(2)}}));
             },
             [](TestJXVolumeHostile& test) {
                 return test.mapDevice()->_updateTotal(test.path(QStringLiteral("work/Total.zip")), QString());
             },
             true},
            {QStringLiteral("application tree"),
             [](TestJXVolumeHostile& test) {
                 writeFile(test.onVolume(kCycling + QLatin1String("app.bin")), "old app");
                 writeFile(test.onVolume(kCycling + QLatin1String("res/icon.png")), "old icon");
                 writeFile(test.path(QStringLiteral("work/DeviceAp.zip")),
                           JXTestPackage::zipBytes({{"oriska/applications/cycling/app.bin", twoPages(3)},
                                                    {"oriska/applications/cycling/res/icon.png", twoPages(4)}}));
             },
             [](TestJXVolumeHostile& test) {
                 return test.mapDevice()->_updateAP(test.path(QStringLiteral("work/DeviceAp.zip")));
             },
             true},
            {QStringLiteral("launch section"),
             [](TestJXVolumeHostile& test) {
                 writeFile(test.onVolume(QStringLiteral("LaunchSec/boot.bin")), "old boot");
                 writeFile(test.onVolume(QStringLiteral("launch.ini")), "old launch");
                 writeFile(test.path(QStringLiteral("work/LaunchSec.zip")),
                           JXTestPackage::zipBytes({{"LaunchSec/boot.bin", twoPages(5)}, {"launch.ini", twoPages(6)}}));
             },
             [](TestJXVolumeHostile& test) {
                 return test.mapDevice()->updateLaunchsec(test.path(QStringLiteral("work/LaunchSec.zip")));
             },
             true},
            {QStringLiteral("map"),
             [](TestJXVolumeHostile& test) {
                 writeFile(test.onVolume(QStringLiteral("data/mapengine/map/Countries/Alpha.map")), "old map");
                 writeFile(test.path(QStringLiteral("work/maps/Alpha.map")), twoPages(7));
                 writeFile(test.path(QStringLiteral("work/maps/Beta.map")), twoPages(8));
             },
             [](TestJXVolumeHostile& test) {
                 return test.mapDevice()->copyMapFiles(test.path(QStringLiteral("work/maps")),
                                                       test.onVolume(QStringLiteral("data/mapengine/map/Countries")),
                                                       true);
             }},
            {QStringLiteral("languages"), [](TestJXVolumeHostile& test) { test.galPackage(); },
             [](TestJXVolumeHostile& test) {
                 JXClient::ImageMetaInfo meta;
                 meta.name = QStringLiteral("Dolvrane");
                 meta.size = 8192;
                 QStringList languages{QStringLiteral("ger")};
                 return test.galDevice()->setDefLanguage(&languages, 0, &meta);
             }},
            {QStringLiteral("workouts"), nothing,
             [](TestJXVolumeHostile& test) { return test.fitDevice()->_updateComponent(test.workoutPackage("1")); }},
            {QStringLiteral("map profile"), nothing,
             [](TestJXVolumeHostile& test) {
                 return test.mapDevice()->saveProfile({{QStringLiteral("User Name"), QStringLiteral("Bob")},
                                                       {QStringLiteral("Dst Unit"), QStringLiteral("Metric")}});
             }},
            {QStringLiteral("library profile"), nothing,
             [](TestJXVolumeHostile& test) {
                 return test.galDevice()->saveProfile({{QStringLiteral("Weight"), QStringLiteral("71")}});
             }},
            {QStringLiteral("fit software"),
             [](TestJXVolumeHostile& test) {
                 writeFile(test.onVolume(QStringLiteral("os.bin")), "old os");
                 writeFile(test.path(QStringLiteral("work/Total.zip")),
                           JXTestPackage::packageBytes("[OS]\nName=os.bin\nVersion=2.0\n", {{"os.bin", twoPages(9)}}));
             },
             [](TestJXVolumeHostile& test) {
                 const auto system = test.mountedVolume();
                 return test.fitDevice()->_updateTotal(test.path(QStringLiteral("work/Total.zip")), QString());
             }},
            {QStringLiteral("assistance data"),
             [](TestJXVolumeHostile& test) {
                 writeFile(test.path(QStringLiteral("work/user/updates/Zelto99/AssitOff.alp")), twoPages(10));
             },
             [](TestJXVolumeHostile& test) { return test.fitDevice()->_updateAlp(JXFitDevice::ALP_FILE, 5000); }},
        };
    }

    JXTestFiles::FileSnapshot finalFiles() const { return JXTestFiles::finalFiles(m_volume); }

    // The volume as the fixture has it, with what the copy replaces.
    void freshVolume(const Copy& copy)
    {
        for (const QFileInfo& entry :
             QDir(m_volume).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (entry.isDir() && !entry.isSymLink())
                QVERIFY(QDir(entry.absoluteFilePath()).removeRecursively());
            else
                QVERIFY(QFile::remove(entry.absoluteFilePath()));
        }
        QVERIFY(QDir(path(QStringLiteral("work"))).removeRecursively());
        QVERIFY(QDir().mkpath(path(QStringLiteral("work"))));
        makeVolume();
        copy.prepare(*this);
    }

    // Leaves pages pages of the volume free, with a hidden file that takes the rest.
    void leaveFree(int pages)
    {
        struct statvfs info = {};
        QCOMPARE(::statvfs(QFile::encodeName(m_volume).constData(), &info), 0);
        const qint64 filler = qint64(info.f_bavail) * qint64(info.f_bsize) - qint64(pages) * 4096;
        QVERIFY(filler >= 0);
        if (filler == 0)
            return;
        const int fd = ::open(QFile::encodeName(onVolume(QStringLiteral(".filler"))).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        const int error = ::posix_fallocate(fd, 0, filler);
        ::close(fd);
        QCOMPARE(error, 0);
    }

private slots:
    void initTestCase()
    {
        // A write into a pipe whose reader went away fails with an error rather than ending the test.
        std::signal(SIGPIPE, SIG_IGN);
        // Made once by the database tool, copied for each test.
        QTemporaryDir folder;
        const QString database = folder.filePath(QStringLiteral("route.dat"));
        const QByteArray rideSql = "INSERT INTO TraceLog (idRoute, Title) VALUES (" +
                                   QByteArray::number(kUnfinishedRide) + ", '...');" + storedRideSql();
        QVERIFY(GHTestSqlite::build(
            database, readAll(QFINDTESTDATA("../../../core/tests/flashhome/data/route/route.sql")) + rideSql));
        m_routeDb = readAll(database);
        QVERIFY(!m_routeDb.isEmpty());

        // The computer's database: the device's layout with rides of its own, enough of them that a write spills
        // pages into the file before it ends. Its journal is taken while such a write is open: a hot journal.
        const QString outside = folder.filePath(QStringLiteral("outside.dat"));
        QVERIFY(GHTestSqlite::build(
            outside, readAll(QFINDTESTDATA("../../../core/tests/flashhome/data/route/route.sql")) +
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) INSERT INTO "
                         "TraceLog (idRoute, Title) SELECT 1000 + i, 'Outside ride ' || printf('%0600d', i) FROM n;"));
        m_outsideDb = readAll(outside);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("outside"));
            db.setDatabaseName(outside);
            QVERIFY(db.open());
            QSqlQuery write(db);
            QVERIFY(write.exec(QStringLiteral("PRAGMA cache_size=10")));
            QVERIFY(write.exec(QStringLiteral("BEGIN")));
            QVERIFY(write.exec(QStringLiteral("UPDATE TraceLog SET Title = 'changed ' || Title")));
            m_outsideJournal = readAll(outside + QLatin1String("-journal"));
            QVERIFY(write.exec(QStringLiteral("ROLLBACK")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("outside"));
        QVERIFY(m_outsideJournal.size() > 512 && m_outsideJournal.at(0) != 0);
    }

    void init()
    {
        QVERIFY(startScratch());
        JXEnv::getInstance()->setUserDataBaseFolder(path(QStringLiteral("work/user")));
        QVERIFY(QDir().mkpath(path(QStringLiteral("work"))));
        writeFile(outsideFile(QStringLiteral("folder/") + kUnfinishedLog), "outside ride");
        // Logs of the stored ride too, so that a delete through a folder link would show.
        writeStoredRideLogs(outsideFile(QStringLiteral("folder")));
        makeVolume();
    }

    void cleanup()
    {
        GHDeviceDB::closeStorageMapDb();
        GHDeviceDB::setHomeDir(QString(), QString(), QString());
        stopScratch();
    }

    // The fixture itself: every operation works on it, so a failure in a hostile row is the object's doing.
    void operationsWorkOnTheFixture_data()
    {
        QTest::addColumn<QString>("operation");
        for (const Operation& operation : operations())
            QTest::newRow(qPrintable(operation.name)) << operation.name;
    }

    void operationsWorkOnTheFixture()
    {
        QFETCH(QString, operation);
        for (const Operation& candidate : operations()) {
            if (candidate.name != operation)
                continue;
            JXFileCallWatch::start(m_volume);
            const bool worked = candidate.run(*this);
            const QStringList byPath = JXFileCallWatch::stop();
            QVERIFY(worked);
            QVERIFY2(byPath.isEmpty(), qPrintable(QLatin1String("named by path: ") + byPath.join(QLatin1String("; "))));
        }
    }

    // One function per device family, so that the families run side by side.
    void mapDeviceHostileObjectAtEveryName_data() { addHostileRows(mapOperations()); }
    void mapDeviceHostileObjectAtEveryName() { hostileObjectAtEveryName(); }
    void fitDeviceHostileObjectAtEveryName_data() { addHostileRows(fitOperations()); }
    void fitDeviceHostileObjectAtEveryName() { hostileObjectAtEveryName(); }
    void libraryDeviceHostileObjectAtEveryName_data() { addHostileRows(libraryOperations()); }
    void libraryDeviceHostileObjectAtEveryName() { hostileObjectAtEveryName(); }

    // ---- The device's tree changed after the connect ---------------------------------------------------------------
    void mapDataHostileObjectAtEveryName_data() { addHostileRows(mapDataOperations()); }
    void mapDataHostileObjectAtEveryName() { hostileObjectAtEveryName(); }
    void mapDeviceChangedAfterTheConnect_data() { addHostileRows(mapOperations() + mapDataOperations()); }
    void mapDeviceChangedAfterTheConnect()
    {
        hostileObjectAfterTheConnect([](TestJXVolumeHostile& test) {
            test.m_connected = test.mapDevice();
            return test.m_connected->initial();
        });
    }
    void fitDeviceChangedAfterTheConnect_data() { addHostileRows(fitOperations()); }
    void fitDeviceChangedAfterTheConnect()
    {
        hostileObjectAfterTheConnect([](TestJXVolumeHostile& test) { return test.fitDevice()->initial(); });
    }
    void libraryDeviceChangedAfterTheConnect_data() { addHostileRows(libraryOperations()); }
    void libraryDeviceChangedAfterTheConnect()
    {
        hostileObjectAfterTheConnect([](TestJXVolumeHostile& test) { return test.galDevice()->initial(); });
    }

    // As seen: after a clean connect the ride-log folder becomes a link to a folder of the computer that holds logs
    // of the same rides, or route.dat a link to a database of the computer holding the same rides. Listing and
    // deleting the rides leave both alone, the database checked by the database tool too, and fail with a reason.
    void rideOperationsAfterTheConnectStayOnTheVolume_data()
    {
        QTest::addColumn<QString>("replaced");
        QTest::addColumn<bool>("remove");
        for (const QString& replaced : {kRideLogs, kRouteDb}) {
            QTest::addRow("%s, list", qPrintable(replaced)) << replaced << false;
            QTest::addRow("%s, delete", qPrintable(replaced)) << replaced << true;
        }
    }

    void rideOperationsAfterTheConnectStayOnTheVolume()
    {
        QFETCH(QString, replaced);
        QFETCH(bool, remove);
        const QString outsideRides = outsideFile(QStringLiteral("rides"));
        writeStoredRideLogs(outsideRides);
        writeFile(outsideRides + QLatin1Char('/') + kUnfinishedLog, "outside unfinished ride");
        const QString outsideDb = outsideFile(QStringLiteral("route.dat"));
        writeFile(outsideDb, m_routeDb);
        const QByteArray countRides = "SELECT count(*) FROM TraceLog;";
        QCOMPARE(GHTestSqlite::query(outsideDb, countRides).trimmed(), QStringLiteral("2"));

        m_connected = mapDevice();
        const auto disconnected = qScopeGuard([this] { m_connected.reset(); });
        QVERIFY(m_connected->initial());
        const QString target = onVolume(replaced);
        if (QFileInfo(target).isDir())
            QVERIFY(QDir(target).removeRecursively());
        else
            QVERIFY(QFile::remove(target));
        QVERIFY(QFile::link(replaced == kRouteDb ? outsideDb : outsideRides, target));
        const QMap<QString, QString> before = stateOf(m_outside);

        JXWarningCount logged;
        bool worked = false;
        auto device = connectedMapDevice();
        QVector<JXClientData> rides;
        if (remove)
            worked = device->deleteTrack(int(kStoredRide));
        else
            device->getTracks(rides);
        logged.stop();

        QCOMPARE(stateOf(m_outside), before);
        QCOMPARE(GHTestSqlite::query(outsideDb, countRides).trimmed(), QStringLiteral("2"));
        QVERIFY(!worked);
        QVERIFY(logged.warnings() > 0);
    }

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
            device->setDeviceService(new JXFSDeviceService(m_volume, &row, QString()));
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
        other.setDeviceService(new JXFSDeviceService(volumeB, &row, QString()));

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
        other.setDeviceService(new JXFSDeviceService(otherVolume, &row, QString()));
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

    // A firmware copy that failed (its control file could not be written) and whose package folder then cannot be
    // removed, on a volume that still takes every other change: the updating flag stays, so that the device and the
    // next connect treat the copy as cut off. A full volume lets the removal work, a read-only one refuses the
    // flag's removal too: neither reaches this branch.
    void firmwarePackageThatStaysKeepsTheFlag()
    {
        const QString package = path(QStringLiteral("work/Total.zip"));
        writeFile(package, JXTestPackage::packageBytes("[OS]\nVersion=2.0\n", {{"Tirna.bin", "image"}}));
        const auto refuse = [](const char* call, int folder, const char* name) {
            char target[PATH_MAX] = {};
            const QByteArray link = "/proc/self/fd/" + QByteArray::number(folder);
            const bool inPackage = folder != AT_FDCWD && ::readlink(link.constData(), target, sizeof target - 1) > 0 &&
                                   std::strstr(target, "/Vexm0r!#@");
            if (std::strcmp(call, "unlinkat") == 0 && inPackage)
                return EIO;
            return std::strncmp(call, "openat", 6) == 0 && std::strcmp(name, ".Update.ini.part") == 0 ? EIO : 0;
        };
        JXWarningCount logged;
        JXFileCallWatch::start(m_volume);
        JXFileCallWatch::setHook(refuse);
        const bool updated = mapDevice()->_updateTotal(package, QString());
        JXFileCallWatch::setHook(nullptr);
        const QStringList byPath = JXFileCallWatch::stop();
        logged.stop();
        QVERIFY(!updated);
        QVERIFY(logged.warnings() > 0);
        QVERIFY2(byPath.isEmpty(), qPrintable(byPath.join(QLatin1String("; "))));
        QVERIFY(!QDir(m_volume).entryList({QStringLiteral("Vexm0r!#@1?*")}, QDir::Dirs).isEmpty());
        QCOMPARE(kindOf(QStringLiteral("updating@@!.ini")), JXDeviceVolume::Kind::File);
    }

    // The layer's own contract: a name part the system would read otherwise (cut at a zero character, or one the
    // file-name encoding cannot hold) is refused, whatever the operation.
    void layerRefusesNamesTheSystemReadsOtherwise_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("zero character climbs out") << QStringLiteral("..") + QChar(0);
        QTest::newRow("zero character below a folder")
            << QStringLiteral("oriska/..") + QChar(0) + QStringLiteral("/..") + QChar(0);
        QTest::newRow("zero character cuts a name") << QStringLiteral("map.bin") + QChar(0) + QStringLiteral("x");
        QTest::newRow("no text of the encoding") << QStringLiteral("map") + QChar(0xD800) + QStringLiteral(".bin");
    }

    void layerRefusesNamesTheSystemReadsOtherwise()
    {
        QFETCH(QString, name);
        // The volume one level down, so that what is beside it is a folder of this test alone.
        const QString parent = path(QStringLiteral("parent"));
        const QString volumeRoot = parent + QLatin1String("/volume");
        writeFile(parent + QLatin1String("/beside.txt"), "beside");
        writeFile(volumeRoot + QLatin1String("/map.bin"), "map");
        writeFile(volumeRoot + QLatin1String("/oriska/keep.txt"), "keep");
        const QMap<QString, QString> before = stateOf(parent);
        const QString local = path(QStringLiteral("local"));
        writeFile(path(QStringLiteral("source/file.txt")), "source");

        JXDeviceVolume volume(volumeRoot);
        const QString absolute = volumeRoot + QLatin1Char('/') + name;
        QByteArray bytes;
        JXWarningCount logged;
        const QVector<bool> results{
            volume.writeFile(name + QLatin1String("/x"), "x"),
            volume.writeFile(absolute, "x"),
            volume.makeFolders(name + QLatin1String("/made")),
            volume.readFile(name, 1024, bytes),
            volume.removeTree(name),
            volume.removeTree(absolute),
            volume.removeFile(name),
            volume.copyTreeIn(path(QStringLiteral("source")), name, false, -1, nullptr),
            volume.copyTreeOut(name, local, 1024 * 1024),
            volume.rename(QStringLiteral("map.bin"), name),
            volume.addOwnerWrite(name),
            volume.kindOf(name) != JXDeviceVolume::Kind::Missing,
        };
        logged.stop();
        QCOMPARE(results, QVector<bool>(results.size(), false));
        QCOMPARE(stateOf(parent), before);
        QVERIFY(!QFileInfo::exists(local));
    }

    // A hard link shares its mode with a name that may be outside: making it writable is refused, logged.
    void ownerWriteRefusedOnASharedFile()
    {
        const QString outsideFile = m_outside + QLatin1String("/file.txt");
        QCOMPARE(::link(QFile::encodeName(outsideFile).constData(),
                        QFile::encodeName(onVolume(QStringLiteral("linked.bin"))).constData()),
                 0);
        JXWarningCount logged;
        const bool changed = JXDeviceVolume(m_volume).addOwnerWrite(QStringLiteral("linked.bin"));
        logged.stop();
        QVERIFY(!changed);
        QVERIFY(logged.warnings() > 0);
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(outsideFile).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 07777), 0400);
    }

    // A copy out of the volume stops at its bound, logged, whatever the volume holds; what was copied before is named.
    void copyOutStopsAtItsBound()
    {
        writeFile(onVolume(QStringLiteral("logs/a.log")), "12345678");
        writeFile(onVolume(QStringLiteral("logs/b.log")), "12345678");
        const QString local = path(QStringLiteral("work/logs"));
        QStringList copied;
        JXWarningCount logged;
        const bool whole = JXDeviceVolume(m_volume).copyTreeOut(QStringLiteral("logs"), local, 12, &copied);
        logged.stop();
        QVERIFY(!whole);
        QVERIFY(logged.warnings() > 0);
        QCOMPARE(copied, QStringList{onVolume(QStringLiteral("logs/a.log"))});
        QCOMPARE(QDir(local).entryList(QDir::Files), QStringList{"a.log"});
        QVERIFY(JXDeviceVolume(m_volume).copyTreeOut(QStringLiteral("logs"), local, 16, &copied));
    }

    // A getter's file, or the folder it is in, replaced by a link to the computer's file of the same name that holds
    // another value: the getter never answers with that value.
    void getterValueBehindALink_data()
    {
        QTest::addColumn<QString>("getter");
        QTest::addColumn<bool>("atTheFolder");
        for (const Getter& getter : getters()) {
            QTest::addRow("%s: link at the name", qPrintable(getter.name)) << getter.name << false;
            if (getter.file.contains(QLatin1Char('/')))
                QTest::addRow("%s: link at its folder", qPrintable(getter.name)) << getter.name << true;
        }
    }

    void getterValueBehindALink()
    {
        QFETCH(QString, getter);
        QFETCH(bool, atTheFolder);
        Getter row;
        for (const Getter& candidate : getters()) {
            if (candidate.name == getter)
                row = candidate;
        }
        const auto answer = [&row, this] {
            const QString value = row.value(*this);
            for (const QString& outside : qAsConst(row.outsideValues)) {
                if (value.contains(outside))
                    return value;
            }
            return QString();
        };
        QCOMPARE(answer(), QString());
        // The row sees the value: read from the volume itself, it comes back.
        const QByteArray fixture = readAll(onVolume(row.file));
        writeFile(onVolume(row.file), row.outside);
        QVERIFY2(!answer().isEmpty(), "the getter does not give the value it read");
        writeFile(onVolume(row.file), fixture);

        const QString fileName = QFileInfo(row.file).fileName();
        const QString values = outsideFile(QStringLiteral("values"));
        writeFile(values + QLatin1Char('/') + fileName, row.outside);
        if (atTheFolder) {
            const QString folder = onVolume(row.file.left(row.file.lastIndexOf(QLatin1Char('/'))));
            QVERIFY(QDir(folder).removeRecursively());
            QVERIFY(QFile::link(values, folder));
        } else {
            QVERIFY(QFile::remove(onVolume(row.file)));
            QVERIFY(QFile::link(values + QLatin1Char('/') + fileName, onVolume(row.file)));
        }
        const QMap<QString, QString> before = stateOf(m_outside);
        const QString leaked = answer();
        QVERIFY2(leaked.isEmpty(), qPrintable(QStringLiteral("the value behind the link came back: ") + leaked));
        QCOMPARE(stateOf(m_outside), before);
    }

    // ---- Copies cut off by a volume that fills or turns read-only --------------------------------------------------

    // Each copy on a real tmpfs that is full, or turns read-only, once each further file would be in place, until
    // the copy goes through. A run that fails says why, puts no file in place half written, and where it left new
    // files beside old ones it leaves the updating flag of a copy that has one. A run that works leaves what a run
    // on a roomy volume leaves.
    void copyCutOffByAFullOrReadOnlyVolume_data()
    {
        QTest::addColumn<QString>("copy");
        QTest::addColumn<bool>("readOnly");
        for (const Copy& copy : copies()) {
            QTest::addRow("%s: volume full", qPrintable(copy.name)) << copy.name << false;
            QTest::addRow("%s: volume turns read-only", qPrintable(copy.name)) << copy.name << true;
        }
    }

    void copyCutOffByAFullOrReadOnlyVolume()
    {
        QFETCH(QString, copy);
        QFETCH(bool, readOnly);
        if (!JXRealMount::isPossible())
            QSKIP("a real tmpfs needs root");
        Copy row;
        for (const Copy& candidate : copies()) {
            if (candidate.name == copy)
                row = candidate;
        }
        JXRealMount mount;
        QVERIFY(QDir().mkpath(m_volume));
        if (!mount.mountTmpfs(m_volume, QStringLiteral("2m")))
            QSKIP("cannot mount a tmpfs (mount's message above)");
        const QByteArray mountPoint = QFile::encodeName(m_volume);
        const QString flag = QStringLiteral("updating@@!.ini");

        freshVolume(row);
        if (QTest::currentTestFailed())
            return;
        const JXTestFiles::FileSnapshot before = finalFiles();
        QVERIFY(row.run(*this));
        const JXTestFiles::FileSnapshot whole = finalFiles();

        bool wentThrough = false;
        for (int files = 0; files < 40 && !wentThrough; ++files) {
            freshVolume(row);
            if (QTest::currentTestFailed())
                return;
            if (readOnly) {
                g_readOnlyAfter.mountPoint = mountPoint;
                g_readOnlyAfter.files = files;
                g_readOnlyAfter.placed = 0;
                g_readOnlyAfter.pending = false;
                g_readOnlyAfter.happened = false;
                turnReadOnlyIfDue();
                g_readOnlyAfter.armed = true;
            } else {
                leaveFree(files);
            }
            JXWarningCount logged;
            const bool result = row.run(*this);
            logged.stop();
            g_readOnlyAfter.armed = false;
            if (readOnly)
                QVERIFY(remount(mountPoint, false));
            else
                QVERIFY(!QFileInfo::exists(onVolume(QStringLiteral(".filler"))) ||
                        QFile::remove(onVolume(QStringLiteral(".filler"))));

            const QByteArray at = row.name.toUtf8() + (readOnly ? " read-only after " : " full at ") +
                                  QByteArray::number(files) + " files: ";
            const JXTestFiles::FileSnapshot after = finalFiles();
            if (result) {
                QVERIFY2(after == whole, at + "it reported success without the whole copy");
                wentThrough = true;
                continue;
            }
            QVERIFY2(logged.warnings() > 0, at + "the failure gave no reason");
            // Cut off: some of what the whole copy changes is changed, a file put in place or one taken away.
            bool cutOff = false;
            for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
                const bool old = before.contains(it.key()) && before.value(it.key()) == it.value();
                const bool copied = whole.contains(it.key()) && whole.value(it.key()) == it.value();
                const bool flagged = row.flagged && it.key() == flag && it.value() == "1";
                QVERIFY2(old || copied || flagged, at + "half a file under " + it.key().toUtf8());
                cutOff = cutOff || (copied && !old);
            }
            for (auto it = before.constBegin(); it != before.constEnd(); ++it)
                cutOff = cutOff || (!whole.contains(it.key()) && !after.contains(it.key()));
            if (row.flagged && cutOff)
                QVERIFY2(after.contains(flag), at + "the copy is cut off, and no updating flag tells");
        }
        QVERIFY2(wentThrough, "the copy never went through");
    }

    // A pipe left at the hidden name a copy is written under is replaced, not waited on.
    void pipeAtThePartNameIsReplaced()
    {
        QCOMPARE(::mkfifo(QFile::encodeName(onVolume(QStringLiteral(".x.bin.part"))).constData(), 0644), 0);
        Deadline deadline(m_volume);
        const bool written = JXDeviceVolume(m_volume).writeFile(QStringLiteral("x.bin"), "new");
        QVERIFY2(!deadline.finish(), "the write waited on the pipe");
        QVERIFY(written);
        QCOMPARE(readAll(onVolume(QStringLiteral("x.bin"))), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(onVolume(QStringLiteral(".x.bin.part"))));
    }
};

QTEST_GUILESS_MAIN(TestJXVolumeHostile)
#include "jxvolumehostilefixture.moc"
