// The volume programs' fixture and their table of every operation of the mass-storage devices (map, file-update and
// closed-library) that reads or writes the volume, each with the names it touches. A row of the table runs with a
// hostile object at one of those names: a link to a file or a folder outside the volume or to nothing yet, a named
// pipe, a hard link to an outside file, and a sparse file larger than any bound. Nothing outside may change
// (contents, mode, existence), the operation ends well inside a deadline with its memory bounded, and it either works
// on the volume alone or fails with a logged reason. A new operation is one entry of its family's list. Meanwhile
// every file-system call that names a file of the volume by path fails the row, wherever it is made.

#include "jxvolumehostilefixture.h"

#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <quazip.h>

#include <climits>
#include <csignal>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device/volume/jxfsdeviceservice.h"
#include "devicefiles/ghdevicefolders.h"
#include "gal/libgal.h"
#include "ghtestridelogs.h"
#include "ghtestsqlite.h"
#include "jxenv.h"
#include "jxfilecallwatch.h"
#include "jxtestfiles.h"
#include "jxtestpackage.h"
#include "jxwarningcount.h"
#include "search/ghdevicedb.h"
#include "system/jxoperatingsystem.h"

using JXTestFiles::readAll;
using JXTestFiles::stateOf;
using JXTestFiles::writeFile;

namespace {

// A single INSERT for the stored ride. kStoredRide serves as its idRoute and as its create and
// start times, and it ends an hour (3600) later. kStoredTitle goes between quotes as it stands, so
// it must hold no single quote.
QByteArray storedRideSql()
{
    const QByteArray id = QByteArray::number(kStoredRide);
    return "INSERT INTO TraceLog (idRoute, Title, CreateTime, StartTime, EndTime, ActivityType, TotalLength) VALUES (" +
           id + ", '" + kStoredTitle.toUtf8() + "', " + id + ", " + id + ", " + QByteArray::number(kStoredRide + 3600) +
           ", 2, 12345);";
}

} // namespace

// ru_maxrss is the process's high-water mark in KiB on Linux and never falls. A difference
// therefore shows only growth above the earlier peak.
long peakMemoryKiB()
{
    struct rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The thread waits up to kDeadline for m_finished. If the deadline comes first it marks m_expired,
// then releases the volume's pipes every 50 ms until finish. The lock is dropped around
// releasePipes so that finish can set m_finished in the meantime. An open of a named pipe blocks
// until the other end opens; the release gives it that end, so a stuck operation can end and the
// row can report the overrun.
Deadline::Deadline(const QString& volume)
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

// lstat does not follow links, so only the pipes that really lie on the volume are opened. Opening
// with O_RDWR and O_NONBLOCK does not block; it counts as both a reader and a writer, which frees
// an open waiting on either side. A writer left after the close then gets EPIPE rather than a
// signal, since makeDatabases ignores SIGPIPE.
void Deadline::releasePipes(const QString& volume)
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

// ---- A volume that turns read-only part way ------------------------------------------------------------------------

ReadOnlyAfter g_readOnlyAfter;

// MS_REMOUNT with no source or type changes only the flags of the mount already at mountPoint. Any
// failure, a lack of privilege included, answers false.
bool remount(const QByteArray& mountPoint, bool readOnly)
{
    return ::mount(nullptr, mountPoint.constData(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
}

namespace {

bool placesOnTheWatchedMount(int folderFd, const char* name)
{
    // A relative name is joined to the current folder, or to the folder its descriptor's /proc
    // link names; readlink's answer is unterminated, so only length bytes are used.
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
    // Counts only names below the mount whose last part does not begin with '.': "/mnt/v/map.bin"
    // counts, "/mnt/v/.map.bin.part" does not.
    return path.startsWith(g_readOnlyAfter.mountPoint + '/') && path.at(path.lastIndexOf('/') + 1) != '.';
}

} // namespace

void turnReadOnlyIfDue()
{
    ReadOnlyAfter& due = g_readOnlyAfter;
    // Once placed reaches files, the volume is remounted read-only. A failed remount sets pending,
    // so the next renameat tries again before its own rename.
    if (!due.happened && due.placed >= due.files) {
        due.happened = remount(due.mountPoint, true);
        due.pending = !due.happened;
    }
}

// A strong definition, so it replaces the watch's weak renameat. The next one is looked up with
// RTLD_NEXT directly.
extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    using Rename = int (*)(int, const char*, int, const char*);
    static const Rename next = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "renameat"));
    // The watch goes first, so a refused rename changes no count.
    if (const int refusal = jxFileCallWatchNoteRename(fromFolder, from, toFolder, to)) {
        errno = refusal;
        return -1;
    }
    if (!g_readOnlyAfter.armed.load())
        return next(fromFolder, from, toFolder, to);
    if (g_readOnlyAfter.pending)
        turnReadOnlyIfDue();
    // The rename that brings the count to files still lands; the volume turns read-only right
    // after it, so a later write fails part way.
    const int result = next(fromFolder, from, toFolder, to);
    // errno is saved because the path checks and the remount may change it, and the caller must
    // see the rename's own.
    const int error = errno;
    if (result == 0 && placesOnTheWatchedMount(toFolder, to)) {
        ++g_readOnlyAfter.placed;
        turnReadOnlyIfDue();
    }
    errno = error;
    return result;
}

// ---------------------------------------------------------------------------------------------------------------------

// The platform sees the volume mounted, so that its free space can be measured; until the guard goes.
std::shared_ptr<JXSimulatedSystem> JXVolumeHostileFixture::mountedVolume()
{
    // The deleter clears the platform's system root before freeing the system, so the platform
    // stops seeing the mount when the last holder lets go.
    std::shared_ptr<JXSimulatedSystem> system(new JXSimulatedSystem(path(QStringLiteral("work/system"))),
                                              [](JXSimulatedSystem* gone) {
                                                  JXOperatingSystem::setSystemRoot(QString());
                                                  delete gone;
                                              });
    // The root is set only when the disk, the partition and the mount all succeed. Otherwise the
    // system is returned but the platform is left as it was.
    if (system->addDisk(JXSimulatedSystem::Disk()) &&
        system->addPartition(QStringLiteral("sdb"), QStringLiteral("sdb1"), 17) &&
        system->mount(QStringLiteral("sdb1"), m_volume))
        JXOperatingSystem::setSystemRoot(system->root());
    return system;
}

// A workout package: the install switch decides whether its tree goes onto the volume.
JXClientCompUpdateInfo JXVolumeHostileFixture::workoutPackage(const char* installSwitch)
{
    // The version field carries the install switch. The package holds release.ini and a nested
    // workout.zip with a Ruravodir tree and a Test tree.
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
void JXVolumeHostileFixture::galPackage()
{
    const QString folder = JXGalDevice::packageFolder() + QLatin1Char('/');
    QByteArray image(3000, '\0');
    // Bytes run 1 to 251 and repeat, so none is zero.
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i % 251 + 1);
    writeFile(folder + QLatin1String("Dolvrane.bin"), image);
    writeFile(folder + QLatin1String("header.bin"), "H");
    writeFile(folder + QLatin1String("Dolvrane_eng_.bft"), "NEW2engffff");
    writeFile(folder + QLatin1String("Dolvrane_ger_.bft"), "NEW1gerffff");
}

// A folder of the computer holding one file to copy, under name.
QString JXVolumeHostileFixture::sourceTree(const QString& name)
{
    // One file, "new", under name. Every call uses the same work/source folder.
    const QString folder = path(QStringLiteral("work/source"));
    writeFile(folder + QLatin1Char('/') + name, "new");
    return folder;
}

QVector<JXVolumeHostileFixture::Operation> JXVolumeHostileFixture::mapOperations()
{
    // Each entry holds its name, the volume names it touches, what it runs, and optionally true.
    // With true, a failing result needs no logged reason (hostileObjectAtEveryName).
    const QString userFile = kCycling + QLatin1String("user_settings.xml");
    const QString coreFile = kCore + QLatin1String("user_settings.xml");
    return {
        {QStringLiteral("profile read"),
         {userFile, kCycling + QLatin1String("default_settings.xml"), coreFile},
         [](JXVolumeHostileFixture& test) {
             QMap<QString, QString> profile;
             return test.mapDevice()->getProfile(profile);
         }},
        {QStringLiteral("profile save"),
         {userFile, coreFile, kCycling + QLatin1String(".user_settings.xml.part"),
          kCore + QLatin1String(".user_settings.xml.part")},
         [](JXVolumeHostileFixture& test) {
             return test.mapDevice()->saveProfile({{QStringLiteral("User Name"), QStringLiteral("Bob")},
                                                   {QStringLiteral("Dst Unit"), QStringLiteral("Metric")}});
         }},
        {QStringLiteral("identity"),
         {QStringLiteral("oriska/device.ini")},
         [](JXVolumeHostileFixture& test) {
             QString uuid;
             QString launch;
             auto device = test.mapDevice();
             return device->getUUID(uuid) && device->getLaunchsec(launch);
         },
         true},
        {QStringLiteral("application version"),
         {QStringLiteral("oriska/version.ini")},
         [](JXVolumeHostileFixture& test) {
             QString version;
             return test.mapDevice()->getAP(version) && version != QLatin1String("GH0.0.0.0");
         },
         true},
        {QStringLiteral("engine version read"),
         {QStringLiteral("data/version.ini")},
         [](JXVolumeHostileFixture& test) {
             return test.mapDevice()->GetGPSENGINEVersion(QStringLiteral("version"), test.m_volume) ==
                    QLatin1String("1.0.0.0");
         },
         true},
        {QStringLiteral("engine version write"),
         {QStringLiteral("data/version.ini"), QStringLiteral("data/.version.ini.part")},
         [](JXVolumeHostileFixture& test) {
             return test.mapDevice()->SetGPSENGINEVersion(QStringLiteral("dat"), test.m_volume,
                                                          QStringLiteral("2.0.0.0"));
         }},
        {QStringLiteral("log export"),
         {QStringLiteral("syslog"), QStringLiteral("syslog/messages.log"), QStringLiteral("DumpFiles"),
          QStringLiteral("DumpFiles/a.dmp")},
         [](JXVolumeHostileFixture& test) {
             // The result is always true: only what the export touched is checked.
             test.mapDevice()->exportLog(test.path(QStringLiteral("work/logs.zip")));
             return true;
         }},
        {QStringLiteral("read-only attribute"),
         {QStringLiteral("map.bin")},
         [](JXVolumeHostileFixture& test) {
             test.mapDevice()->removeReadOnlyAttribute(test.onVolume(QStringLiteral("map.bin")));
             return true;
         }},
        {QStringLiteral("file copy"),
         {QStringLiteral("map.bin"), QStringLiteral(".map.bin.part")},
         [](JXVolumeHostileFixture& test) {
             const QString source = test.path(QStringLiteral("work/new.bin"));
             writeFile(source, "new map");
             return test.mapDevice()->copyFile(source, test.onVolume(QStringLiteral("map.bin")), true);
         }},
        {QStringLiteral("read-back"),
         {QStringLiteral("map.bin")},
         [](JXVolumeHostileFixture& test) {
             QStringList files{test.onVolume(QStringLiteral("map.bin"))};
             return test.mapDevice()->checkFiles(files);
         }},
        {QStringLiteral("updating flag"),
         {QStringLiteral("updating@@!.ini"), QStringLiteral(".updating@@!.ini.part")},
         [](JXVolumeHostileFixture& test) {
             auto device = test.mapDevice();
             return device->setUpdatingFlag(true) && device->setUpdatingFlag(false);
         }},
        {QStringLiteral("device data"),
         {kCycling + QLatin1String("data"), kCycling + QLatin1String("data/route"),
          kCycling + QLatin1String("data/route/route.dat"),
          kCycling + QLatin1String("data/route/route.dat-journal"), kCycling + QLatin1String("data/tracelog"),
          kCycling + QLatin1String("data/tracelog/") + kUnfinishedLog},
         [](JXVolumeHostileFixture& test) {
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
         [](JXVolumeHostileFixture& test) {
             const QString package = test.path(QStringLiteral("work/Total.zip"));
             writeFile(package, JXTestPackage::packageBytes("[OS]\nVersion=2.0\n", {{"Tirna.bin", "image"}}));
             return test.mapDevice()->_updateTotal(package, QString());
         }},
        {QStringLiteral("application update"),
         {QStringLiteral("oriska/applications"), kCycling + QLatin1String("app.bin"),
          kCycling + QLatin1String(".app.bin.part"),
          QStringLiteral("oriska/applications/training/user_settings.xml")},
         [](JXVolumeHostileFixture& test) {
             const QString package = test.path(QStringLiteral("work/DeviceAp.zip"));
             writeFile(package, JXTestPackage::zipBytes({{"oriska/applications/cycling/app.bin", "app"}}));
             return test.mapDevice()->_updateAP(package);
         }},
        {QStringLiteral("format request"),
         {QStringLiteral("format.ini"), QStringLiteral(".format.ini.part")},
         [](JXVolumeHostileFixture& test) {
             test.mapDevice()->formatDevice();
             // Success is judged by format.ini being a file afterwards.
             return QFileInfo(test.onVolume(QStringLiteral("format.ini"))).isFile();
         }},
        {QStringLiteral("map copy"),
         {QStringLiteral("data/mapengine"), QStringLiteral("data/mapengine/map/Countries/Alpha.map"),
          QStringLiteral("data/mapengine/map/Countries/.Alpha.map.part")},
         [](JXVolumeHostileFixture& test) {
             return test.mapDevice()->copyMapFiles(test.sourceTree(QStringLiteral("Alpha.map")),
                                                   test.onVolume(QStringLiteral("data/mapengine/map/Countries")),
                                                   true);
         }},
        {QStringLiteral("map removal"),
         {QStringLiteral("Countries"), QStringLiteral("Countries/Alpha.map")},
         [](JXVolumeHostileFixture& test) {
             return test.mapDevice()->removeMapFilesOnDisk(test.sourceTree(QStringLiteral("Alpha.map")),
                                                           test.onVolume(QStringLiteral("Countries")));
         }},
        {QStringLiteral("package removal"),
         {QStringLiteral("Vexm0r!#@1")},
         [](JXVolumeHostileFixture& test) {
             test.mapDevice()->removeUpdatePackage();
             // Removal is judged by the name no longer being a folder.
             return test.kindOf(QStringLiteral("Vexm0r!#@1")) != JXDeviceVolume::Kind::Folder;
         }},
        {QStringLiteral("launch section"),
         {QStringLiteral("LaunchSec"), QStringLiteral("LaunchSec/boot.bin"), QStringLiteral("launch.ini")},
         [](JXVolumeHostileFixture& test) {
             const QString package = test.path(QStringLiteral("work/LaunchSec.zip"));
             writeFile(package, JXTestPackage::zipBytes({{"LaunchSec/boot.bin", "boot"}, {"launch.ini", "[L]\n"}}));
             return test.mapDevice()->updateLaunchsec(package);
         }},
    };
}

// The file-update device: identity, assistance data and its date, the software and workout updates, the read-back.
QVector<JXVolumeHostileFixture::Operation> JXVolumeHostileFixture::fitOperations()
{
    return {
        {QStringLiteral("assistance date"),
         {QStringLiteral("System"), QStringLiteral("System/date.txt")},
         [](JXVolumeHostileFixture& test) {
             return test.deviceOnVolume<JXFitDevice>(QStringLiteral("Zelto99"), QStringLiteral("AB12"))
                        ->getAlpExpiredDate() == 100u;
         },
         true},
        {QStringLiteral("fit identity"),
         {QStringLiteral("System"), QStringLiteral("System/device.txt")},
         [](JXVolumeHostileFixture& test) {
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
         [](JXVolumeHostileFixture& test) {
             writeFile(test.path(QStringLiteral("work/user/updates/Zelto99/AssitOff.alp")), "new assistance");
             return test.fitDevice()->_updateAlp(JXFitDevice::ALP_FILE, 5000);
         }},
        {QStringLiteral("software update"),
         {QStringLiteral("os.bin"), QStringLiteral(".os.bin.part"), QStringLiteral("update.ini"),
          QStringLiteral(".update.ini.part"), QStringLiteral("System/device.txt")},
         [](JXVolumeHostileFixture& test) {
             // Held until the lambda returns, so the platform sees the volume mounted throughout
             // the update.
             const auto system = test.mountedVolume();
             const QString package = test.path(QStringLiteral("work/Total.zip"));
             writeFile(package, JXTestPackage::packageBytes("[OS]\nName=os.bin\nVersion=2.0\n",
                                                            {{"os.bin", QByteArray(5000, 'o')}}));
             return test.fitDevice()->_updateTotal(package, QString());
         }},
        {QStringLiteral("workout install"),
         {QStringLiteral("System"), QStringLiteral("System/Ruravodir"), QStringLiteral("System/Ruravodir/w1.wkt"),
          QStringLiteral("System/Test"), QStringLiteral("System/Test/t1.txt")},
         [](JXVolumeHostileFixture& test) { return test.fitDevice()->_updateComponent(test.workoutPackage("1")); }},
        {QStringLiteral("workout test only"),
         {QStringLiteral("System"), QStringLiteral("System/Test")},
         [](JXVolumeHostileFixture& test) { return test.fitDevice()->_updateComponent(test.workoutPackage("0")); }},
        {QStringLiteral("fit read-back"),
         {QStringLiteral("System"), QStringLiteral("System/Test"), QStringLiteral("System/Test/t1.txt"),
          QStringLiteral("System/Test/sub"), QStringLiteral("System/Test/sub/t2.txt")},
         [](JXVolumeHostileFixture& test) {
             test.fitDevice()->checkFiles(test.onVolume(QStringLiteral("System/Test")));
             return true;
         }},
    };
}

// The closed-library device: identity, profile, lists and deletes through the library, the raw-data export, the
// image, language and boot-loader copies.
QVector<JXVolumeHostileFixture::Operation> JXVolumeHostileFixture::libraryOperations()
{
    return {
        {QStringLiteral("library identity"),
         {QStringLiteral("device.ini")},
         [](JXVolumeHostileFixture& test) {
             QString version;
             return test.galDevice()->getOS(version) && version == QLatin1String("30.001");
         },
         true},
        {QStringLiteral("library profile read"),
         {QStringLiteral("Profile"), QStringLiteral("Profile/profile.ini")},
         [](JXVolumeHostileFixture& test) {
             QStringList codes;
             auto device = test.galDevice();
             return device->getLanguageOnDevice(codes) && codes == QStringList{QStringLiteral("ger")} &&
                    device->prepareUploadProfile(test.path(QStringLiteral("work/profile.xml")));
         },
         true},
        {QStringLiteral("library profile save"),
         {QStringLiteral("Profile"), QStringLiteral("Profile/profile.ini"),
          QStringLiteral("Profile/.profile.ini.part")},
         [](JXVolumeHostileFixture& test) {
             return test.galDevice()->saveProfile({{QStringLiteral("Weight"), QStringLiteral("71")}});
         }},
        {QStringLiteral("library lists"),
         {QStringLiteral("Activity"), QStringLiteral("Activity/250102030405.gal"), QStringLiteral("Workout"),
          QStringLiteral("Workout/0-0-0"), QStringLiteral("Workout/0-0-0/250102030405.wkt")},
         [](JXVolumeHostileFixture& test) {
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
         [](JXVolumeHostileFixture& test) { return test.galDevice()->deleteAll(); }},
        {QStringLiteral("library raw data"),
         {QStringLiteral("Activity"), QStringLiteral("Activity/250102030405.gal"), QStringLiteral("Profile"),
          QStringLiteral("Profile/profile.ini")},
         [](JXVolumeHostileFixture& test) {
             QString zip;
             return test.galDevice()->prepareUploadData(zip, true) && QFileInfo(zip).isFile();
         },
         true},
        {QStringLiteral("library image and languages"),
         {QStringLiteral("IMG.bin"), QStringLiteral(".IMG.bin.part"), QStringLiteral("update.ini"),
          QStringLiteral(".update.ini.part"), QStringLiteral("Lang"), QStringLiteral("Lang/Dolvrane_eng_.bft"),
          QStringLiteral("Lang/.Dolvrane_eng_.bft.part"), QStringLiteral("Lang/Dolvrane_ger_.bft")},
         [](JXVolumeHostileFixture& test) {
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
         [](JXVolumeHostileFixture& test) {
             // The library changed the profile: the device is told to take it along with the boot loader.
             GalSetUpdateProfileResult(2);
             // Puts the library's answer back to 0 on every way out of the lambda.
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
         [](JXVolumeHostileFixture& test) {
             writeFile(test.path(QStringLiteral("work/package/iap.bin")), "boot loader");
             return test.galDevice()->copyIAPBin(test.path(QStringLiteral("work/package")));
         }},
    };
}

QVector<JXVolumeHostileFixture::Operation> JXVolumeHostileFixture::operations()
{
    // The order of the families is the order of the rows.
    return mapOperations() + mapDataOperations() + fitOperations() + libraryOperations();
}

// The names with every folder above them, each once: an operation writes into each folder of its names.
QStringList JXVolumeHostileFixture::withTheirFolders(const QStringList& names)
{
    // In first-seen order. "a/b/c.txt" gives "a", "a/b", "a/b/c.txt", and a folder shared by
    // several names is added once. slash > 0 keeps a leading slash from adding an empty name.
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

void JXVolumeHostileFixture::addHostileRows(const QVector<Operation>& operations)
{
    // Each name, with its folders, gets six kinds, plus one more at route.dat and at its journal.
    // "identity" gives "oriska" and "oriska/device.ini", so 12 rows. A row is named "operation:
    // name, kind".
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


// The map device's files, with the settings that name them.
void JXVolumeHostileFixture::makeVolume()
{
    // Every name the operations touch exists before the hostile object replaces one of them.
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
    // The settings file in JXEnv's settings path. The model's group is removed first, so nothing
    // left from an earlier test remains; the three paths point the map device at its profile,
    // device.ini and version.ini.
    QSettings settings(JXEnv::getInstance()->getJXSettingPath(), QSettings::IniFormat);
    settings.remove(kModel);
    settings.setValue(kModel + QLatin1String("/profilepath"),
                      QLatin1Char('/') + kCycling + QLatin1String("user_settings.xml"));
    settings.setValue(kModel + QLatin1String("/deviceinipath"), QStringLiteral("/oriska/device.ini"));
    settings.setValue(kModel + QLatin1String("/apversionpath"), QStringLiteral("/oriska/version.ini"));
}

// Puts the hostile object at name, in place of what the fixture has there.
void JXVolumeHostileFixture::placeHostile(const QString& name, const QString& kind)
{
    const QString target = onVolume(name);
    const QByteArray encoded = QFile::encodeName(target);
    // A real folder is removed with its contents. A link to a folder is only unlinked, so the
    // outside folder is not emptied through it. An unlink that fails (nothing there) is ignored.
    if (QFileInfo(target).isDir() && !QFileInfo(target).isSymLink())
        QVERIFY(QDir(target).removeRecursively());
    else
        ::unlink(encoded.constData());
    QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
    if (kind == QLatin1String("file link")) {
        QVERIFY(QFile::link(m_outside + QLatin1String("/file.txt"), target));
    } else if (kind == QLatin1String("link to nothing")) {
        // new.txt is never written outside, so the link points at nothing until something follows
        // it and creates the file.
        QVERIFY(QFile::link(m_outside + QLatin1String("/new.txt"), target));
    } else if (kind == QLatin1String("folder link")) {
        QVERIFY(QFile::link(m_outside + QLatin1String("/folder"), target));
    } else if (kind == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(encoded.constData(), 0644), 0);
    } else if (kind == QLatin1String("hard link")) {
        QCOMPARE(::link(QFile::encodeName(m_outside + QLatin1String("/file.txt")).constData(), encoded.constData()),
                 0);
    } else if (kind.startsWith(QLatin1String("hard link to a "))) {
        // The outside file is written, then hard-linked: both names share one file, so a write
        // through the volume's name shows in stateOf(m_outside).
        const bool database = kind.endsWith(QLatin1String("database"));
        const QString outside = m_outside + (database ? QLatin1String("/rides.dat") : QLatin1String("/rides.dat-journal"));
        writeFile(outside, database ? m_outsideDb : m_outsideJournal);
        QCOMPARE(::link(QFile::encodeName(outside).constData(), encoded.constData()), 0);
    } else {
        // O_EXCL fails if anything is still at the name. ftruncate makes the file sparse: it is
        // kHugeFile long but takes almost no disk.
        const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::ftruncate(fd, kHugeFile), 0);
        ::close(fd);
    }
}

// The row's operation with its hostile object in place.
void JXVolumeHostileFixture::hostileObjectAtEveryName()
{
    // Place the object, take the outside state and the entries beside the volume, then start the
    // memory, warning, deadline and watch checks. Run the operation, stop the watch and the
    // deadline, and compare.
    QFETCH(QString, operation);
    QFETCH(QString, name);
    QFETCH(QString, kind);
    placeHostile(name, kind);
    // A failed QVERIFY returns only from placeHostile, so the failure is checked here.
    if (QTest::currentTestFailed())
        return;
    const QMap<QString, QString> before = stateOf(m_outside);
    // Entries next to the volume inside the temporary folder, so a file made beside the volume
    // (through a link out of it, say) fails the row.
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
    // Every operation whose name matches runs.
    for (const Operation& candidate : operations()) {
        if (candidate.name == operation) {
            result = candidate.run(*this);
            getter = candidate.getter;
        }
    }
    const QStringList byPath = JXFileCallWatch::stop();
    // Stops the deadline's thread; its answer is taken as the overrun.
    const bool overran = deadline.finish();
    logged.stop();

    // Every path of the volume that was named, from any thread, is listed in the failure.
    QVERIFY2(byPath.isEmpty(), qPrintable(QLatin1String("named by path: ") + byPath.join(QLatin1String("; "))));
    QVERIFY2(!overran, "the operation did not end within its deadline");
    // A hot journal played back writes the computer's pages into the device's database, and deletes its name.
    if (kind == QLatin1String("hard link to a hot journal"))
        QVERIFY2(!readAll(onVolume(kRouteDb)).contains("Outside ride"), "the computer's journal was played back");
    QCOMPARE(stateOf(m_outside), before);
    QCOMPARE(QDir(m_temp->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             besideTheVolume);
    // A huge file read whole would grow the peak by far more than kMemoryGrowthKiB.
    QVERIFY2(peakMemoryKiB() - memoryBefore < kMemoryGrowthKiB, "the operation's memory grew with the file");
    // Only a failing operation that is not marked as a getter must have logged a warning.
    if (!result && !getter)
        QVERIFY2(logged.warnings() > 0, "the failure gave no reason");
}

// The stored ride's GPS and sensor logs of an hour, under folder.
void JXVolumeHostileFixture::writeStoredRideLogs(const QString& folder)
{
    writeFile(folder + QLatin1Char('/') + kStoredGps, GHTestRideLogs::hourRideGps());
    writeFile(folder + QLatin1Char('/') + kStoredSensors, GHTestRideLogs::hourRideSensors());
}

// The map device as an operation of the data-model layer meets it: connected already after a connect of the
// row's own, connected here otherwise. None when the connect refuses the tree.
std::shared_ptr<OpenZelto50> JXVolumeHostileFixture::connectedMapDevice()
{
    // m_connected, when set, is the device that the row's own connect made; otherwise a fresh
    // device is connected, or none is given when initial fails.
    if (m_connected)
        return m_connected;
    std::shared_ptr<OpenZelto50> device = mapDevice();
    return device->initial() ? device : nullptr;
}

QStringList JXVolumeHostileFixture::rideNames()
{
    // Every name the ride operations touch: the data and route folders, the database and its
    // journal, the ride logs' folder and its three logs.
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
QVector<JXVolumeHostileFixture::Operation> JXVolumeHostileFixture::mapDataOperations()
{
    return {
        {QStringLiteral("ride list"), rideNames(),
         [](JXVolumeHostileFixture& test) {
             auto device = test.connectedMapDevice();
             QVector<JXClientData> rides;
             if (device)
                 device->getTracks(rides);
             // Exactly one ride, the stored one. The unfinished ride is not expected in the list.
             return rides.size() == 1 && rides.first().name == kStoredTitle;
         }},
        {QStringLiteral("ride delete"), rideNames(),
         [](JXVolumeHostileFixture& test) {
             auto device = test.connectedMapDevice();
             // Deleting succeeds only when both of the stored ride's logs are gone from the volume
             // as well.
             return device && device->deleteTrack(int(kStoredRide)) &&
                    test.kindOf(kRideLogs + QLatin1Char('/') + kStoredGps) == JXDeviceVolume::Kind::Missing &&
                    test.kindOf(kRideLogs + QLatin1Char('/') + kStoredSensors) == JXDeviceVolume::Kind::Missing;
         }},
        {QStringLiteral("ride upload"), rideNames(),
         [](JXVolumeHostileFixture& test) {
             auto device = test.connectedMapDevice();
             QString package = test.path(QStringLiteral("work/upload.zip"));
             if (!device || !device->prepareUploadData(package, true))
                 return false;
             // The stored ride went in: its track and its logs.
             QuaZip zip(package);
             // A package that does not open gives no names and so fails. A pass needs flash.dat
             // and at least one .pmz.
             const QStringList names = zip.open(QuaZip::mdUnzip) ? zip.getFileNameList() : QStringList();
             return names.contains(QStringLiteral("flash.dat")) &&
                    !names.filter(QRegularExpression(QStringLiteral("\\.pmz$"))).isEmpty();
         }},
        {QStringLiteral("raw export"), rideNames(),
         [](JXVolumeHostileFixture& test) {
             auto device = test.connectedMapDevice();
             const QStringList copied =
                 device ? device->saveDeviceRawData(test.path(QStringLiteral("work/raw"))) : QStringList();
             // The export passes when at least one .gpx is among the copied files.
             return !copied.filter(QRegularExpression(QStringLiteral("\\.gpx$"))).isEmpty();
         }},
        {QStringLiteral("share import"),
         {kCycling + QLatin1String("data"), kCycling + QLatin1String("data/route"), kRouteDb,
          kRouteDb + QLatin1String("-journal"), kCycling + QLatin1String("data/route/route-1.gpx"),
          kCycling + QLatin1String("data/route/.route-1.gpx.part")},
         [](JXVolumeHostileFixture& test) {
             auto device = test.connectedMapDevice();
             if (!device)
                 return false;
             // Packs one shared ride into share.zip, imports it, and expects route-1.gpx on the
             // volume as a file.
             writeFile(test.path(QStringLiteral("work/pack/ride.pmz")), kSharedTrackGpx);
             QStringList files{QStringLiteral("ride.pmz")};
             const QString package = test.path(QStringLiteral("work/share.zip"));
             return device->zipFiles(package, test.path(QStringLiteral("work/pack")), files) &&
                    device->setShareData(package) &&
                    test.kindOf(kCycling + QLatin1String("data/route/route-1.gpx")) == JXDeviceVolume::Kind::File;
         }},
    };
}

void JXVolumeHostileFixture::makeDatabases()
{
    // A write into a pipe whose reader went away fails with an error rather than ending the test.
    std::signal(SIGPIPE, SIG_IGN);
    // Made once by the database tool, copied for each test.
    QTemporaryDir folder;
    // The device's database: the schema, an unfinished ride, then the stored ride. It is read into
    // m_routeDb before the temporary folder goes at the end of this function; makeVolume writes a
    // copy onto each volume.
    const QString database = folder.filePath(QStringLiteral("route.dat"));
    const QByteArray rideSql = "INSERT INTO TraceLog (idRoute, Title) VALUES (" +
                               QByteArray::number(kUnfinishedRide) + ", '...');" + storedRideSql();
    QVERIFY(GHTestSqlite::build(
        database, readAll(QFINDTESTDATA("../../../../core/tests/flashhome/data/route/route.sql")) + rideSql));
    m_routeDb = readAll(database);
    QVERIFY(!m_routeDb.isEmpty());

    // The computer's database: the device's layout with rides of its own, enough of them that a write spills
    // pages into the file before it ends. Its journal is taken while such a write is open: a hot journal.
    const QString outside = folder.filePath(QStringLiteral("outside.dat"));
    // 400 rides whose titles are padded to 600 digits, so the rows span many pages.
    QVERIFY(GHTestSqlite::build(
        outside, readAll(QFINDTESTDATA("../../../../core/tests/flashhome/data/route/route.sql")) +
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) INSERT INTO "
                     "TraceLog (idRoute, Title) SELECT 1000 + i, 'Outside ride ' || printf('%0600d', i) FROM n;"));
    // Read before the transaction below, so the outside copy holds the state that the journal's
    // saved pages belong to.
    m_outsideDb = readAll(outside);
    {
        // A named connection leaves the default one alone. The block ends the database and the
        // query before removeDatabase, which Qt expects.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("outside"));
        db.setDatabaseName(outside);
        QVERIFY(db.open());
        QSqlQuery write(db);
        // A cache of 10 pages forces the update to spill pages into the file before the
        // transaction ends, with the journal written ahead of them.
        QVERIFY(write.exec(QStringLiteral("PRAGMA cache_size=10")));
        QVERIFY(write.exec(QStringLiteral("BEGIN")));
        QVERIFY(write.exec(QStringLiteral("UPDATE TraceLog SET Title = 'changed ' || Title")));
        // Read while the transaction is still open; ROLLBACK then puts the outside file back.
        m_outsideJournal = readAll(outside + QLatin1String("-journal"));
        QVERIFY(write.exec(QStringLiteral("ROLLBACK")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("outside"));
    // The journal must be more than 512 bytes long and start with a nonzero byte.
    QVERIFY(m_outsideJournal.size() > 512 && m_outsideJournal.at(0) != 0);
}

void JXVolumeHostileFixture::startVolume()
{
    // The scratch area comes first, then the user data folder and work, then the outside files,
    // and the volume last.
    QVERIFY(startScratch());
    JXEnv::getInstance()->setUserDataBaseFolder(path(QStringLiteral("work/user")));
    QVERIFY(QDir().mkpath(path(QStringLiteral("work"))));
    // The outside folder holds a file under the unfinished log's name, so a delete through a
    // folder link would show in the outside state.
    writeFile(outsideFile(QStringLiteral("folder/") + kUnfinishedLog), "outside ride");
    // Logs of the stored ride too, so that a delete through a folder link would show.
    writeStoredRideLogs(outsideFile(QStringLiteral("folder")));
    makeVolume();
}

void JXVolumeHostileFixture::stopVolume()
{
    // The map database is closed, and the home folders cleared, before the scratch area goes, so
    // nothing keeps files open in it.
    GHDeviceDB::closeStorageMapDb();
    GHDeviceDB::setHomeDir(QString(), QString(), QString());
    stopScratch();
}
