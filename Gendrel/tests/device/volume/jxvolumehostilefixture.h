#ifndef JXVOLUMEHOSTILEFIXTURE_H
#define JXVOLUMEHOSTILEFIXTURE_H

// The fixture the volume programs share: one volume holding the files of the map, file-update and closed-library
// devices, a folder of the computer outside it, the table of every operation that reads or writes the volume, and
// the runner that puts a hostile object at a name and checks that nothing outside changed. Its source also takes
// the program's renameat, which every file put on the volume passes: the file-call watch notes it there, and a
// volume can be made to turn read-only part way.

#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "device/fitdevice/jxfitdevice.h"
#include "device/gal/jxgaldevice.h"
#include "device/volume/jxdevicevolume.h"
#include "device/zelto50/jxzelto50.h"
#include "jxsimulatedsystem.h"
#include "jxvolumetestbase.h"

// Plain const, each program's own copy: made inline, kRouteDb below collided with core's own kRouteDb at link time.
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
// A shared track as the share import takes it: stored as the first route, with its file beside the database.
const char kSharedTrackGpx[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx xmlns=\"http://www.vexmor.example/PMZ/2/2\" "
    "creator=\"vexmor\" version=\"2.2.0.3\"><metadata><name>Shared</name><extensions>"
    "<SHARETYPE>2</SHARETYPE><trvDist>900</trvDist></extensions></metadata><trk><trkseg>"
    "<trkpt lat=\"47.1\" lon=\"8.2\"><ele>400</ele><time>2024-05-01T08:30:00Z</time></trkpt>"
    "<trkpt lat=\"47.11\" lon=\"8.21\"><ele>401</ele><time>2024-05-01T08:30:01Z</time>"
    "</trkpt></trkseg></trk></gpx>\n";

long peakMemoryKiB();

// Runs on its own thread while an operation runs: past the deadline it notes the overrun and keeps opening every
// named pipe of the volume for a moment, so that an operation stuck on one comes back and the test can fail.
class Deadline
{
public:
    explicit Deadline(const QString& volume);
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
    static void releasePipes(const QString& volume);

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

// ---- A volume that turns read-only part way ------------------------------------------------------------------------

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
extern ReadOnlyAfter g_readOnlyAfter;

bool remount(const QByteArray& mountPoint, bool readOnly);
void turnReadOnlyIfDue();

// ---------------------------------------------------------------------------------------------------------------------

class JXVolumeHostileFixture : public JXVolumeTestBase
{
protected:
    QByteArray m_routeDb;
    // A database of the computer's with rides of its own, and the hot journal a write cut off in it left.
    QByteArray m_outsideDb;
    QByteArray m_outsideJournal;

    // Each with the description file the volume search reads for its family.
    std::unique_ptr<OpenZelto50> mapDevice()
    {
        return deviceOnVolume<OpenZelto50>(kModel, QStringLiteral("1104"), QStringLiteral("device.ini"));
    }
    std::unique_ptr<OpenFitDevice> fitDevice()
    {
        auto device =
            deviceOnVolume<OpenFitDevice>(kFitModel, QStringLiteral("AB12"), QStringLiteral("System/device.txt"));
        device->setReadBackTiming(2000, 20);
        return device;
    }
    std::unique_ptr<OpenGalDevice> galDevice()
    {
        return deviceOnVolume<OpenGalDevice>(kGalModel, QStringLiteral("ZG20"), QStringLiteral("device.ini"));
    }

    std::shared_ptr<JXSimulatedSystem> mountedVolume();
    JXClientCompUpdateInfo workoutPackage(const char* installSwitch);
    void galPackage();
    QString sourceTree(const QString& name);

    struct Operation
    {
        QString name;
        // What it touches on the volume; the hidden names its copies are written under included.
        QStringList names;
        // True when it worked as on the fixture; a getter gives false when the value is not the fixture's.
        std::function<bool(JXVolumeHostileFixture&)> run;
        // A getter: one that finds no value (the name is no file it reads) has nothing to report.
        bool getter = false;
    };

    static QVector<Operation> mapOperations();
    static QVector<Operation> fitOperations();
    static QVector<Operation> libraryOperations();
    static QVector<Operation> mapDataOperations();
    static QVector<Operation> operations();
    static QStringList withTheirFolders(const QStringList& names);
    static void addHostileRows(const QVector<Operation>& operations);

    JXDeviceVolume::Kind kindOf(const QString& name) const { return JXDeviceVolume(m_volume).kindOf(name); }

    void makeVolume();
    void placeHostile(const QString& name, const QString& kind);
    void hostileObjectAtEveryName();

    // The map device's client while a row runs after a connect of its own: the data operations then run on it, and
    // the layers stay pointed at it as its connect left them.
    std::shared_ptr<OpenZelto50> m_connected;

    static void writeStoredRideLogs(const QString& folder);
    std::shared_ptr<OpenZelto50> connectedMapDevice();
    static QStringList rideNames();

    // What initTestCase, init and cleanup of every program do.
    void makeDatabases();
    void startVolume();
    void stopVolume();
};

#endif
