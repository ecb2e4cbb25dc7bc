// Every operation that replaces what a device holds (maps, software images, language files, launch section,
// application tree, factory restore, shared rides imported), cut off at each file it writes: the volume fills, turns
// read-only, or the device is pulled part way through the file. Whatever the cut, the device holds its old files with
// nothing announced, or the new ones whole; no file is left half written; every action answers, failed or done; and
// a retry leaves the files an uncut run leaves. A database counts by what a reader finds in it. A new replacing
// operation is one row.

#include <QtTest>

#include <QSettings>
#include <QTemporaryDir>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "device/fitdevice/jxfitdevice.h"
#include "device/gal/jxgaldevice.h"
#include "device/jxdevicemanager.h"
#include "device/volume/jxdevicevolume.h"
#include "device/zelto50/jxzelto50.h"
#include "gal/libgal.h"
#include "ghtestsqlite.h"
#include "jxactionlistener.h"
#include "jxdaemon.h"
#include "jxenv.h"
#include "jxfilecallwatch.h"
#include "jxsimulatedsystem.h"
#include "jxtestfiles.h"
#include "jxtestpackage.h"
#include "jxvolumetestbase.h"
#include "system/jxoperatingsystem.h"

using JXTestFiles::writeFile;

namespace {

const QString kMapModel = QStringLiteral("Zelto50CR");
const QString kFlag = QStringLiteral("updating@@!.ini");
const QString kRouteDatabase = QStringLiteral("oriska/applications/cycling/data/route/route.dat");

// A shared track, which the map device stores as a route, and the route file it must leave: the same bytes with the
// share type of a route.
const QByteArray kSharedTrack =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx xmlns=\"http://www.vexmor.example/PMZ/2/2\" creator=\"vexmor\" "
    "version=\"2.2.0.3\"><metadata><name>Shared</name><extensions><sharetype>2</sharetype><trvDist>900</trvDist>"
    "</extensions></metadata><trk><trkseg><trkpt lat=\"47.1\" lon=\"8.2\"><ele>400</ele>"
    "<time>2024-05-01T08:30:00Z</time></trkpt><trkpt lat=\"47.11\" lon=\"8.21\"><ele>401</ele>"
    "<time>2024-05-01T08:30:01Z</time></trkpt></trkseg></trk></gpx>\n";
const QByteArray kTrackAsRoute = QByteArray(kSharedTrack).replace("<sharetype>2<", "<sharetype>1<");
// A shared route, stored as it is.
const QByteArray kSharedRoute =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx xmlns=\"http://www.vexmor.example/PMZ/2/2\" creator=\"vexmor\" "
    "version=\"2.2.0.3\"><metadata><name>Lake</name><extensions><sharetype>1</sharetype><trvDist>1500</trvDist>"
    "</extensions></metadata><rte><rtept lat=\"30\" lon=\"120\"><type>12</type></rtept>"
    "<rtept lat=\"30.01\" lon=\"120\"><type>20</type></rtept></rte></gpx>\n";

enum class CutKind { Full, ReadOnly, Pulled };

// The cut, set by the test's thread before an operation and read by the hooks on whichever thread writes. From the
// first write of the n-th distinct file the operation puts on the volume: a full volume refuses every new file and
// every write, a read-only one every change and write, a pulled device takes half of that file's first write and then
// fails every call.
struct Cut
{
    std::mutex mutex;
    std::atomic<bool> armed{false};
    std::string root;
    CutKind kind = CutKind::Full;
    int at = 0;
    std::set<std::string> written;
    bool happened = false;
    // The file the cut came at, and whether the part of it that lands has been written.
    std::string cutFile;
    bool partWritten = false;
};
Cut g_cut;

// The name below the root that a call names, "" for the root itself; false when it is not on the volume.
bool volumeName(int folder, const char* name, std::string& relative)
{
    std::string path(name);
    // A name inside a held folder ("/proc/self/fd/N/name", as the database layer opens its files) is the folder's.
    const std::string byFolder("/proc/self/fd/");
    const size_t slash = path.find('/', byFolder.size());
    if (path.compare(0, byFolder.size(), byFolder) == 0 && slash != std::string::npos) {
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(path.substr(0, slash).c_str(), buffer, sizeof buffer);
        if (length <= 0)
            return false;
        path = std::string(buffer, size_t(length)) + path.substr(slash);
    }
    if (path.empty() || path[0] != '/') {
        char buffer[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(folder);
        const ssize_t length = folder == AT_FDCWD ? (::getcwd(buffer, sizeof buffer) ? ssize_t(strlen(buffer)) : -1)
                                                  : ::readlink(link.c_str(), buffer, sizeof buffer);
        if (length <= 0)
            return false;
        path = std::string(buffer, size_t(length)) + '/' + path;
    }
    path = QDir::cleanPath(QString::fromStdString(path)).toStdString();
    if (path == g_cut.root) {
        relative.clear();
        return true;
    }
    if (path.compare(0, g_cut.root.size() + 1, g_cut.root + '/') != 0)
        return false;
    relative = path.substr(g_cut.root.size() + 1);
    return true;
}

// A file written beside its place counts as the file itself.
std::string placedName(std::string relative)
{
    const size_t slash = relative.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const std::string suffix(".part");
    if (relative.size() > base + 1 + suffix.size() && relative[base] == '.' &&
        relative.compare(relative.size() - suffix.size(), suffix.size(), suffix) == 0)
        relative = relative.substr(0, base) + relative.substr(base + 1, relative.size() - base - 1 - suffix.size());
    return relative;
}

bool isOpen(const char* call)
{
    return std::strncmp(call, "open", 4) == 0 || std::strncmp(call, "creat", 5) == 0 ||
           std::strncmp(call, "fopen", 5) == 0;
}

bool isChange(const char* call)
{
    for (const char* change : {"unlink", "rmdir", "mkdir", "rename", "truncate", "link", "symlink", "chmod",
                               "fchmodat", "utimensat", "mkfifo"}) {
        if (std::strncmp(call, change, std::strlen(change)) == 0)
            return true;
    }
    return false;
}

// The hook of the file-call watch: the error number the call fails with, or 0. The files an operation writes are
// the ones its whole run changes (given) and the temporaries of an unpacked archive, each opened the first time: a
// later open of one is its read-back.
std::set<std::string> g_changed;
int cutHook(const char* call, int folder, const char* name)
{
    if (!g_cut.armed.load())
        return 0;
    std::string relative;
    if (!volumeName(folder, name, relative))
        return 0;
    std::lock_guard<std::mutex> lock(g_cut.mutex);
    const std::string placed = placedName(relative);
    // An archive unpacked onto the volume writes each file under a temporary name of its own first.
    const bool unpacked = relative.find(".jxunzip-") != std::string::npos;
    const bool writes = isOpen(call) && (g_changed.count(placed) || unpacked) && !g_cut.written.count(placed);
    if (writes && !g_cut.happened) {
        g_cut.written.insert(placed);
        g_cut.happened = int(g_cut.written.size()) >= g_cut.at;
        if (!g_cut.happened)
            return 0;
        g_cut.cutFile = placed;
        // Pulled part way through its bytes: the writes into it are cut, not its open.
        if (g_cut.kind == CutKind::Pulled)
            return 0;
    } else if (writes) {
        g_cut.written.insert(placed);
    }
    if (!g_cut.happened)
        return 0;
    switch (g_cut.kind) {
    case CutKind::Full: return writes || std::strncmp(call, "mkdir", 5) == 0 ? ENOSPC : 0;
    case CutKind::ReadOnly: return writes || (isOpen(call) && placed != relative) || isChange(call) ? EROFS : 0;
    case CutKind::Pulled: return EIO;
    }
    return 0;
}

// The error number a write into the open file fails with, or 0 with count cut to the part that lands.
int cutWrite(int fd, size_t& count)
{
    if (!g_cut.armed.load())
        return 0;
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (length <= 0 || buffer[0] != '/')
        return 0;
    buffer[length] = '\0';
    std::lock_guard<std::mutex> lock(g_cut.mutex);
    std::string relative;
    if (!g_cut.happened || !volumeName(AT_FDCWD, buffer, relative))
        return 0;
    switch (g_cut.kind) {
    case CutKind::Full: return ENOSPC;
    case CutKind::ReadOnly: return EROFS;
    case CutKind::Pulled:
        if (!g_cut.partWritten && count > 1 && placedName(relative) == g_cut.cutFile) {
            g_cut.partWritten = true;
            count /= 2;
            return 0;
        }
        return EIO;
    }
    return 0;
}

template <class Function>
Function nextCall(const char* name)
{
    // A sanitizer build wraps the C library's calls itself: its wrapper is the one to call on.
    void* symbol = ::dlsym(RTLD_DEFAULT, (std::string("__interceptor_") + name).c_str());
    return reinterpret_cast<Function>(symbol ? symbol : ::dlsym(RTLD_NEXT, name));
}

} // namespace

// Every write into a file of the volume passes the cut: the watch sees names only, and a file written in place is cut
// in the middle of its bytes.
extern "C" ssize_t write(int fd, const void* bytes, size_t count)
{
    using Write = ssize_t (*)(int, const void*, size_t);
    static const Write next = nextCall<Write>("write");
    if (const int refusal = cutWrite(fd, count)) {
        errno = refusal;
        return -1;
    }
    return next(fd, bytes, count);
}

extern "C" ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset)
{
    using Write = ssize_t (*)(int, const void*, size_t, off_t);
    static const Write next = nextCall<Write>("pwrite");
    if (const int refusal = cutWrite(fd, count)) {
        errno = refusal;
        return -1;
    }
    return next(fd, bytes, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* bytes, size_t count, off64_t offset)
{
    using Write = ssize_t (*)(int, const void*, size_t, off64_t);
    static const Write next = nextCall<Write>("pwrite64");
    if (const int refusal = cutWrite(fd, count)) {
        errno = refusal;
        return -1;
    }
    return next(fd, bytes, count, offset);
}

// A stream's buffer reaches the file by the C library's own write, which no wrapper sees: its writes are cut as they
// come in.
extern "C" size_t fwrite(const void* bytes, size_t size, size_t count, FILE* stream)
{
    using Write = size_t (*)(const void*, size_t, size_t, FILE*);
    static const Write next = nextCall<Write>("fwrite");
    const int fd = stream ? ::fileno(stream) : -1;
    size_t landing = size * count;
    if (fd < 0 || landing == 0)
        return next(bytes, size, count, stream);
    if (const int refusal = cutWrite(fd, landing)) {
        errno = refusal;
        return 0;
    }
    if (landing == size * count)
        return next(bytes, size, count, stream);
    const size_t landed = next(bytes, 1, landing, stream);
    errno = EIO;
    return landed / size;
}

// The watch leaves renameat to the test program.
extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    using Rename = int (*)(int, const char*, int, const char*);
    static const Rename next = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "renameat"));
    if (const int refusal = jxFileCallWatchNoteRename(fromFolder, from, toFolder, to)) {
        errno = refusal;
        return -1;
    }
    return next(fromFolder, from, toFolder, to);
}

class TestJXReplacingOperations : public JXVolumeTestBase
{
    Q_OBJECT

    using Snapshot = JXTestFiles::FileSnapshot;

    // How an operation ran: its result, and whether it answered (a done event, or a synchronous return).
    struct Outcome
    {
        bool result = false;
        bool answered = false;
    };

    // A replacing operation: prepare puts what it replaces on the volume and its package on the computer; announced
    // tells, from the volume's files before and now, whether the device was told to act on new files.
    struct Operation
    {
        QString name;
        std::function<void(TestJXReplacingOperations&)> prepare;
        std::function<Outcome(TestJXReplacingOperations&)> run;
        std::function<bool(const Snapshot& before, const Snapshot& now)> announced;
    };

    std::unique_ptr<JXSimulatedSystem> m_system;

    static QByteArray pages(int count, quint32 seed) { return JXTestPackage::seededBytes(count * 4096 - 100, seed); }

    static bool hasName(const Snapshot& files, const QString& name)
    {
        for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
            if (it.key().compare(name, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }

    // The names whose files two snapshots do not hold alike.
    static QStringList differingNames(const Snapshot& one, const Snapshot& other)
    {
        QStringList names;
        for (auto it = one.constBegin(); it != one.constEnd(); ++it) {
            if (!other.contains(it.key()) || other.value(it.key()) != it.value())
                names << it.key();
        }
        for (auto it = other.constBegin(); it != other.constEnd(); ++it) {
            if (!one.contains(it.key()))
                names << it.key();
        }
        return names;
    }

    // The files under their final names. A database is the rows the database tool dumps from it, with the journal a
    // cut left played back as its next reader plays it back: every write changes its bytes, and an id a failed
    // insert used up is no content.
    Snapshot finalFiles() const
    {
        static const QByteArray kDatabase("SQLite format 3", 16);
        Snapshot files = JXTestFiles::finalFiles(m_volume);
        const QStringList names = files.keys();
        for (const QString& name : names) {
            if (!files.value(name).startsWith(kDatabase))
                continue;
            QTemporaryDir copy;
            const QString database = copy.filePath(QStringLiteral("copy.dat"));
            QByteArray dump = "<unreadable>";
            bool copied = JXTestFiles::writeBytes(database, files.value(name));
            for (const char* beside : {"-journal", "-wal"}) {
                if (files.contains(name + QLatin1String(beside)))
                    copied = JXTestFiles::writeBytes(database + QLatin1String(beside),
                                                     files.take(name + QLatin1String(beside))) &&
                             copied;
            }
            QByteArray rows;
            if (copied && GHTestSqlite::runTool(database, ".dump\n", &rows)) {
                dump = "<database>";
                for (const QByteArray& line : rows.split('\n')) {
                    if (!line.contains("sqlite_sequence"))
                        dump += '\n' + line;
                }
            }
            files.insert(name, dump);
        }
        return files;
    }

    // Runs an action of the client to its end and delivers its end on this thread.
    static Outcome action(JXClient& client, int kind, const std::function<bool()>& start)
    {
        JXActionListener listener;
        JXDeviceManager* manager = JXDaemon::getInstance()->getDeviceManager();
        manager->addListener(&listener);
        Outcome outcome;
        if (start()) {
            client.wait(60000);
            QCoreApplication::processEvents();
            outcome.result = !client.getError(nullptr);
            const JXClient::State state = client.getState();
            // A device that left for its boot loader answers at its return.
            const bool waits = state == JXClient::State_WaitForUpdate || state == JXClient::State_WaitForRestore;
            outcome.answered = listener.actions.contains(kind) || (waits && outcome.result);
        }
        static_cast<void>(manager->removeListener(&listener)); // the test's own listener
        return outcome;
    }

    template <class Device>
    std::unique_ptr<Device> device(const QString& model, const QString& code)
    {
        return deviceOnVolume<Device>(model, code);
    }

    // The map volume's description and a country of old files; the new maps of two countries on the computer.
    void mapVolume()
    {
        writeFile(onVolume(QStringLiteral("data/mapengine/map/Countries/Alpha.map")), "old map");
        writeFile(onVolume(QStringLiteral("data/mapsinfo/currentMap.xml")), "<maps>old</maps>");
        writeFile(onVolume(QStringLiteral("data/mapsinfo/temp.xml")), "<maps>new</maps>");
        writeFile(path(QStringLiteral("work/maps/Alpha/Alpha.map")), pages(2, 1));
        writeFile(path(QStringLiteral("work/maps/Alpha/Alpha.idx")), pages(1, 2));
        writeFile(path(QStringLiteral("work/maps/Beta/Beta.map")), pages(1, 3));
    }

    void mapDeviceVolume()
    {
        writeFile(onVolume(QStringLiteral("oriska/device.ini")), "[UUID]\r\nUUID=ab-12\r\n[LaunchSec]\r\nVersion=1.0\r\n");
        writeFile(onVolume(QStringLiteral("oriska/version.ini")), "version=GH1.3.0.0\r\n");
        QSettings settings(JXEnv::getInstance()->getJXSettingPath(), QSettings::IniFormat);
        settings.remove(kMapModel);
        settings.setValue(kMapModel + QLatin1String("/deviceinipath"), QStringLiteral("/oriska/device.ini"));
        settings.setValue(kMapModel + QLatin1String("/apversionpath"), QStringLiteral("/oriska/version.ini"));
    }

    // The closed-library device of the given update method, with its fonts and the package of a newer image. The
    // font of the device's language is missing, or there in an older version.
    void galVolume(int method, bool olderLanguageFont = false)
    {
        writeFile(onVolume(QStringLiteral("device.ini")),
                  "[UUID]\nUUID=ZG20000000000001\n[OS]\nVersion=1.0\n[BootLoader]\nVersion=B1.00\n[IMG]\nUpdateMethod=" +
                      QByteArray::number(method) + "\nLangVersion=01010101\n[IAP]\nNAME=GAL IAP\n");
        writeFile(onVolume(QStringLiteral("Profile/profile.ini")), "Sys-langCode=ger\n");
        writeFile(onVolume(QStringLiteral("Lang/Dolvrane_eng_.bft")), "OLD2engffff");
        if (olderLanguageFont)
            writeFile(onVolume(QStringLiteral("Lang/Dolvrane_ger_.bft")), "OLD1gerffff");
        writeFile(path(QStringLiteral("work/Total.zip")),
                  JXTestPackage::zipBytes({{"release.ini", "[IMG]\nName=Dolvrane\nSize=8\nLangVersion=01010101\n"
                                                           "[OS]\nVersion=1.1\n[BootLoader]\nVersion=B1.00\n"},
                                           {"Dolvrane.bin", pages(1, 4)},
                                           {"header.bin", "H"},
                                           {"Dolvrane_eng_.bft", "NEW2engffff"},
                                           {"Dolvrane_ger_.bft", "NEW1gerffff"}}));
        writeFile(path(QStringLiteral("work/restore/release.ini")), "Name=Fac\n");
        writeFile(path(QStringLiteral("work/restore/Fac.bin")), "internal");
        writeFile(path(QStringLiteral("work/restore/FacExData.bin")), "external");
    }

    // The map device's volume with its route database made by the database tool, and a package of the one shared file
    // on the computer. The older layout keeps a shared file's own bytes as its route's, the current one a route log
    // made from them.
    void shareVolume(const QByteArray& file, bool currentLayout = false)
    {
        mapDeviceVolume();
        if (currentLayout)
            writeFile(onVolume(QStringLiteral("oriska/version.ini")), "version=GH2.0.1.3\r\n");
        QVERIFY(GHTestSqlite::build(
            onVolume(kRouteDatabase),
            JXTestFiles::readAll(QFINDTESTDATA("../../../core/tests/flashhome/data/route/route.sql"))));
        writeFile(path(QStringLiteral("work/share.zip")),
                  JXTestPackage::zipBytes({{QStringLiteral("ride.pmz"), file}}));
        // Connected once, as before any import: the current layout's connect makes its other databases.
        if (currentLayout)
            QVERIFY(device<JXZelto50CR>(kMapModel, QStringLiteral("1104"))->initial());
    }

    static Outcome updateGal(TestJXReplacingOperations& test)
    {
        auto gal = test.device<JXGalDevice>(QStringLiteral("Zelto20"), QStringLiteral("ZG20"));
        const QString package = test.path(QStringLiteral("work/Total.zip"));
        return action(*gal, JXClient::Action_UpdateTotal, [&] { return gal->updateTotal(package, {}); });
    }

    static Outcome importShare(TestJXReplacingOperations& test)
    {
        auto map = test.device<JXZelto50CR>(kMapModel, QStringLiteral("1104"));
        // A connect the cut refused leaves the import to refuse in its turn.
        static_cast<void>(map->initial());
        Outcome outcome;
        outcome.result = map->setShareData(test.path(QStringLiteral("work/share.zip")));
        outcome.answered = true; // it runs on the caller's thread and returns
        return outcome;
    }

    // Stored: the route's row, and its file with the bytes it must have (any for none), whatever id the route got.
    static std::function<bool(const Snapshot&, const Snapshot&)> routeStored(const QByteArray& title,
                                                                             const QByteArray& routeFile)
    {
        return [title, routeFile](const Snapshot&, const Snapshot& now) {
            static const QRegularExpression routeName(QStringLiteral("/data/route/route-[0-9]+\\.gpx$"));
            bool file = false;
            for (auto it = now.constBegin(); it != now.constEnd(); ++it)
                file = file || (routeName.match(it.key()).hasMatch() &&
                                (routeFile.isNull() ? !it.value().isEmpty() : it.value() == routeFile));
            return file && now.value(kRouteDatabase).contains("'" + title + "'");
        };
    }

    static QVector<Operation> operations()
    {
        // The map device tells by taking its updating flag away from changed files.
        const auto flagGone = [](const Snapshot& before, const Snapshot& now) {
            return !now.contains(kFlag) && now != before;
        };
        const auto updateIni = [](const Snapshot&, const Snapshot& now) {
            return hasName(now, QStringLiteral("update.ini"));
        };
        return {
            {QStringLiteral("maps"), [](TestJXReplacingOperations& test) { test.mapVolume(); },
             [](TestJXReplacingOperations& test) {
                 auto map = test.device<JXZelto50CR>(kMapModel, QStringLiteral("1104"));
                 const QString text = test.path(QStringLiteral("work/maps^")) + kMapModel;
                 return action(*map, JXClient::Action_MapUpdate, [&] { return map->mapUpdate(text); });
             },
             [](const Snapshot&, const Snapshot& now) {
                 return now.value(QStringLiteral("data/mapsinfo/currentMap.xml")) == "<maps>new</maps>";
             }},
            {QStringLiteral("map device software image"),
             [](TestJXReplacingOperations& test) {
                 test.mapDeviceVolume();
                 writeFile(test.path(QStringLiteral("work/Total.zip")),
                           JXTestPackage::packageBytes("[OS]\nVersion=2.0\n",
                                                       {{"Tirna.bin", pages(2, 5)}, {"CKS.TXT", pages(1, 6)}}));
             },
             [](TestJXReplacingOperations& test) {
                 auto map = test.device<JXZelto50CR>(kMapModel, QStringLiteral("1104"));
                 const QString package = test.path(QStringLiteral("work/Total.zip"));
                 return action(*map, JXClient::Action_UpdateTotal, [&] { return map->updateTotal(package, {}); });
             },
             [](const Snapshot&, const Snapshot& now) {
                 return now.contains(QStringLiteral("Update.ini")) && !now.contains(kFlag);
             }},
            {QStringLiteral("file-update device software images"),
             [](TestJXReplacingOperations& test) {
                 writeFile(test.onVolume(QStringLiteral("System/device.txt")),
                           "[UUID]\nUUID=AB12000000000001\n[OS]\nVersion=1.9\n[BootLoader]\nVersion=B05\n");
                 writeFile(test.onVolume(QStringLiteral("os.bin")), "old os");
                 writeFile(test.path(QStringLiteral("work/Total.zip")),
                           JXTestPackage::packageBytes("[OS]\nName=os.bin\nVersion=2.0\n"
                                                       "[BootLoader]\nName=boot.bin\nVersion=B06\n",
                                                       {{"os.bin", pages(2, 7)}, {"boot.bin", pages(1, 8)}}));
             },
             [](TestJXReplacingOperations& test) {
                 auto fit = test.device<JXFitDevice>(QStringLiteral("Zelto99"), QStringLiteral("AB12"));
                 fit->setReadBackTiming(2000, 20);
                 const QString package = test.path(QStringLiteral("work/Total.zip"));
                 return action(*fit, JXClient::Action_UpdateTotal, [&] { return fit->updateTotal(package, {}); });
             },
             updateIni},
            {QStringLiteral("language files"), [](TestJXReplacingOperations& test) { test.galVolume(1); }, updateGal,
             updateIni},
            {QStringLiteral("language files over older ones"),
             [](TestJXReplacingOperations& test) { test.galVolume(1, true); }, updateGal, updateIni},
            {QStringLiteral("launch section"),
             [](TestJXReplacingOperations& test) {
                 test.mapDeviceVolume();
                 writeFile(test.onVolume(QStringLiteral("LaunchSec/boot.bin")), "old boot");
                 writeFile(test.path(QStringLiteral("work/LaunchSec.zip")),
                           JXTestPackage::zipBytes({{"LaunchSec/boot.bin", pages(2, 9)}, {"launch.ini", pages(1, 10)}}));
             },
             [](TestJXReplacingOperations& test) {
                 auto map = test.device<JXZelto50CR>(kMapModel, QStringLiteral("1104"));
                 Outcome outcome;
                 outcome.result = map->updateLaunchsec(test.path(QStringLiteral("work/LaunchSec.zip")));
                 outcome.answered = true; // it runs on the caller's thread and returns
                 return outcome;
             },
             flagGone},
            {QStringLiteral("application tree"),
             [](TestJXReplacingOperations& test) {
                 test.mapDeviceVolume();
                 writeFile(test.onVolume(QStringLiteral("oriska/applications/cycling/app.bin")), "old app");
                 writeFile(test.path(QStringLiteral("work/DeviceAp.zip")),
                           JXTestPackage::zipBytes({{"oriska/applications/cycling/app.bin", pages(2, 11)},
                                                    {"oriska/applications/cycling/res/icon.png", pages(1, 12)}}));
             },
             [](TestJXReplacingOperations& test) {
                 auto map = test.device<JXZelto50CR>(kMapModel, QStringLiteral("1104"));
                 const QString package = test.path(QStringLiteral("work/DeviceAp.zip"));
                 return action(*map, JXClient::Action_UpdateAP, [&] { return map->updateAP(package); });
             },
             flagGone},
            {QStringLiteral("factory restore"), [](TestJXReplacingOperations& test) { test.galVolume(2); },
             [](TestJXReplacingOperations& test) {
                 auto gal = test.device<JXGalDevice>(QStringLiteral("Zelto20"), QStringLiteral("ZG20"));
                 const QString folder = test.path(QStringLiteral("work/restore"));
                 const Outcome outcome =
                     action(*gal, JXClient::Action_RestoreFactory, [&] { return gal->restoreFactory(folder); });
                 static_cast<void>(gal->setStateWithMatch(JXClient::State_WaitForRestore, JXClient::State_Idle));
                 JXDaemon::getInstance()->getDeviceManager()->unregisterDevice(QStringLiteral("GAL IAP"));
                 return outcome;
             },
             updateIni},
            {QStringLiteral("map device shared track"),
             [](TestJXReplacingOperations& test) { test.shareVolume(kSharedTrack); }, importShare,
             routeStored("Shared", kTrackAsRoute)},
            {QStringLiteral("map device shared route"),
             [](TestJXReplacingOperations& test) { test.shareVolume(kSharedRoute); }, importShare,
             routeStored("Lake", kSharedRoute)},
            {QStringLiteral("map device shared track, current layout"),
             [](TestJXReplacingOperations& test) { test.shareVolume(kSharedTrack, true); }, importShare,
             routeStored("Shared", QByteArray())},
        };
    }

    // The volume afresh, with what the operation replaces.
    void freshVolume(const Operation& operation)
    {
        QVERIFY(QDir(m_volume).removeRecursively());
        QVERIFY(QDir(path(QStringLiteral("work"))).removeRecursively());
        QVERIFY(QDir().mkpath(m_volume));
        QVERIFY(QDir().mkpath(path(QStringLiteral("work"))));
        QVERIFY(QDir(JXGalDevice::packageFolder()).removeRecursively());
        GalResetLibrary();
        operation.prepare(*this);
    }

    Outcome runCut(const Operation& operation, CutKind kind, int at)
    {
        {
            std::lock_guard<std::mutex> lock(g_cut.mutex);
            g_cut.root = QDir::cleanPath(m_volume).toStdString();
            g_cut.kind = kind;
            g_cut.at = at;
            g_cut.written.clear();
            g_cut.happened = false;
            g_cut.cutFile.clear();
            g_cut.partWritten = false;
        }
        g_cut.armed = at > 0;
        JXFileCallWatch::setHook(cutHook);
        JXFileCallWatch::start(m_volume);
        const Outcome outcome = operation.run(*this);
        static_cast<void>(JXFileCallWatch::stop()); // only the hook's refusals matter here
        JXFileCallWatch::setHook(nullptr);
        g_cut.armed = false;
        return outcome;
    }

private slots:
    void init()
    {
        QVERIFY(startScratch());
        JXEnv::getInstance()->setUserDataBaseFolder(path(QStringLiteral("work/user")));
        // The platform sees the volume mounted as a device's FAT volume, so that its free space can be measured.
        m_system.reset(new JXSimulatedSystem(path(QStringLiteral("system"))));
        QVERIFY(m_system->addDisk(JXSimulatedSystem::Disk()));
        QVERIFY(m_system->addPartition(QStringLiteral("sdb"), QStringLiteral("sdb1"), 17));
        m_volume = path(QStringLiteral("zelto60map"));
        QVERIFY(QDir().mkpath(m_volume));
        QVERIFY(m_system->mount(QStringLiteral("sdb1"), m_volume, QStringLiteral("vfat")));
        JXOperatingSystem::setSystemRoot(m_system->root());
    }

    void cleanup()
    {
        JXOperatingSystem::setSystemRoot(QString());
        m_system.reset();
        stopScratch();
    }

    // The file that tells the device to act takes its name only as an announcement, whatever the case of its
    // name, and only after everything written before is flushed.
    void announcementOnlyAsTheLastStep()
    {
        QVERIFY(QDir().mkpath(onVolume(QStringLiteral("System"))));
        JXDeviceVolume volume(m_volume);
        // FAT drops trailing dots and spaces from a name: "update.ini." is "update.ini" there.
        for (const char* name : {"update.ini", "UPDATE.INI", "System/update.ini", "update.ini.", "update.ini .."}) {
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("only an announcement"));
            QVERIFY2(!volume.writeFile(QString::fromLatin1(name), "x"), name);
        }
        QVERIFY(!QFileInfo::exists(onVolume(QStringLiteral("update.ini"))));
        QVERIFY(volume.writeFile(QStringLiteral("IMG.bin"), "image"));
        QVERIFY(volume.announce(QStringLiteral("Update.ini"), "go"));
        QCOMPARE(JXTestFiles::readAll(onVolume(QStringLiteral("Update.ini"))), QByteArray("go"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("only an announcement"));
        QVERIFY(!volume.copyFileIn(onVolume(QStringLiteral("IMG.bin")), QStringLiteral("update.ini")));
        // Nor does a file renamed onto the name.
        QVERIFY(volume.writeFile(QStringLiteral("go.txt"), "go"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("only an announcement"));
        QVERIFY(!volume.rename(QStringLiteral("go.txt"), QStringLiteral("UPDATE.INI")));
        QVERIFY(!QFileInfo::exists(onVolume(QStringLiteral("UPDATE.INI"))));
    }

    // A device of the current layout whose connect makes the databases it lacks, cut off at each of them: none is
    // left half made under its name, which the next connect would take for the device's own and keep, and the next
    // connect makes each whole, its first rows included.
    void connectCutOffWhileMakingItsDatabases_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("volume full") << int(CutKind::Full);
        QTest::newRow("volume read-only") << int(CutKind::ReadOnly);
        QTest::newRow("device pulled") << int(CutKind::Pulled);
    }

    void connectCutOffWhileMakingItsDatabases()
    {
        QFETCH(int, kind);
        const Operation connect{
            QStringLiteral("connect"),
            [](TestJXReplacingOperations& test) {
                test.mapDeviceVolume();
                writeFile(test.onVolume(QStringLiteral("oriska/version.ini")), "version=GH2.0.1.3\r\n");
                writeFile(test.onVolume(QStringLiteral("oriska/applications/cycling/data/route/route.sql")),
                          JXTestFiles::readAll(QFINDTESTDATA("../../../core/tests/flashhome/data/route/route.sql")) +
                              "\nINSERT INTO Route (idRoute, Title) VALUES (1, 'Shipped');\n");
            },
            [](TestJXReplacingOperations& test) {
                Outcome outcome;
                outcome.result = test.device<JXZelto50CR>(kMapModel, QStringLiteral("1104"))->initial();
                outcome.answered = true; // it runs on the caller's thread and returns
                return outcome;
            },
            {}};
        const QString favorites = QStringLiteral("oriska/applications/cycling/data/poi/favorite.dat");
        freshVolume(connect);
        if (QTest::currentTestFailed())
            return;
        const Snapshot before = finalFiles();
        QVERIFY(runCut(connect, CutKind(kind), 0).result);
        const Snapshot whole = finalFiles();
        g_changed.clear();
        for (auto it = whole.constBegin(); it != whole.constEnd(); ++it) {
            if (!before.contains(it.key()) || before.value(it.key()) != it.value())
                g_changed.insert(it.key().toStdString());
        }
        QCOMPARE(g_changed, (std::set<std::string>{kRouteDatabase.toStdString(), favorites.toStdString()}));
        QVERIFY(whole.value(kRouteDatabase).contains("'Shipped'"));
        QVERIFY(whole.value(favorites).contains("'Vexmor Head Office'"));

        for (int at = 1; at <= int(g_changed.size()); ++at) {
            freshVolume(connect);
            if (QTest::currentTestFailed())
                return;
            static_cast<void>(runCut(connect, CutKind(kind), at)); // a connect serves the device whatever it made
            const QByteArray where = "cut at file " + QByteArray::number(at) + ": ";
            QVERIFY2(g_cut.happened, where + "no cut reached the connect");
            const Snapshot after = finalFiles();
            for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
                const bool old = before.contains(it.key()) && before.value(it.key()) == it.value();
                const bool made = whole.contains(it.key()) && whole.value(it.key()) == it.value();
                QVERIFY2(old || made, where + "half a database under " + it.key().toUtf8());
            }
            QVERIFY2(runCut(connect, CutKind(kind), 0).result, where + "the next connect failed");
            QVERIFY2(finalFiles() == whole, where + "the next connect did not make the databases whole");
        }
    }

    void cutOffAtEveryFile_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("kind");
        for (const Operation& operation : operations()) {
            QTest::addRow("%s, volume full", qPrintable(operation.name)) << operation.name << int(CutKind::Full);
            QTest::addRow("%s, volume read-only", qPrintable(operation.name))
                << operation.name << int(CutKind::ReadOnly);
            QTest::addRow("%s, device pulled", qPrintable(operation.name)) << operation.name << int(CutKind::Pulled);
        }
    }

    void cutOffAtEveryFile()
    {
        QFETCH(QString, operation);
        QFETCH(int, kind);
        Operation row;
        for (const Operation& candidate : operations()) {
            if (candidate.name == operation)
                row = candidate;
        }
        freshVolume(row);
        if (QTest::currentTestFailed())
            return;
        const Snapshot before = finalFiles();
        QVERIFY2(!row.announced(before, before), "announced before the operation ran");
        const Outcome uncut = runCut(row, CutKind(kind), 0);
        QVERIFY2(uncut.answered, "the operation did not answer");
        QVERIFY2(uncut.result, "the operation fails on a sound volume");
        const Snapshot whole = finalFiles();
        QVERIFY2(row.announced(before, whole), "the whole operation announced nothing");
        g_changed.clear();
        for (auto it = whole.constBegin(); it != whole.constEnd(); ++it) {
            if (!before.contains(it.key()) || before.value(it.key()) != it.value())
                g_changed.insert(it.key().toStdString());
        }
        QVERIFY(!g_changed.empty());
        // The updating flag is a file the operation writes too, though the whole run takes it away again.
        g_changed.insert(kFlag.toStdString());

        bool everCut = false;
        for (int at = 1; at <= int(g_changed.size()); ++at) {
            freshVolume(row);
            if (QTest::currentTestFailed())
                return;
            const Outcome outcome = runCut(row, CutKind(kind), at);
            const QByteArray where = "cut at file " + QByteArray::number(at) + ": ";
            const Snapshot after = finalFiles();
            QVERIFY2(outcome.answered, where + "the operation did not answer");
            if (outcome.result) {
                QVERIFY2(after == whole, where + "it reported success without the whole operation");
                continue;
            }
            everCut = true;
            for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
                const bool old = before.contains(it.key()) && before.value(it.key()) == it.value();
                const bool copied = whole.contains(it.key()) && whole.value(it.key()) == it.value();
                const bool flag = it.key() == kFlag;
                QVERIFY2(old || copied || flag, where + "half a file under " + it.key().toUtf8());
            }
            QVERIFY2(!row.announced(before, after), where + "the device is told to act on a cut-off update");
            // What a cut leaves must not hold back the next try.
            const Outcome retry = runCut(row, CutKind(kind), 0);
            QVERIFY2(retry.answered, where + "the retry did not answer");
            QVERIFY2(retry.result, where + "the retry failed");
            // The retry ends where an uncut run does: nothing the cut left in place, old or new, holds it back.
            const Snapshot retried = finalFiles();
            QVERIFY2(row.announced(before, retried), where + "the retry announced nothing");
            QVERIFY2(retried == whole, where + "the retry ends otherwise than an uncut run, at " +
                                           differingNames(retried, whole).join(QLatin1String(", ")).toUtf8());
        }
        QVERIFY2(everCut, "no cut reached the operation");
    }
};

QTEST_GUILESS_MAIN(TestJXReplacingOperations)
#include "tst_jxreplacingoperations.moc"
