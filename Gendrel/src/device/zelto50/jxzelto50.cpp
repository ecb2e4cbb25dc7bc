#include "device/zelto50/jxzelto50.h"

#include <QFile>
#include <QMutex>
#include <QScopeGuard>
#include <QSettings>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device/volume/jxdevicevolume.h"
#include "device/volume/jxdevicevolume_p.h"
#include "device/volume/jxfsdeviceservice.h"
#include "device/zelto50/jxzelto60.h"
#include "devicefiles/ghdevicefolders.h"
#include "jxenv.h"
#include "jxlog.h"
#include "jxutility.h"
#include "system/jxdriveinfo.h"
#include "ridelog/ghtracelog.h"
#include "search/ghdevicedb.h"
#include "system/jxplatform.h"
#include "training/ghworkout.h"

std::atomic<bool> JXZelto50::m_continueFactoryRestore{false};

namespace {

// Left at the volume's root while update files are copied: a copy cut off leaves it.
const char kUpdatingFlag[] = "/updating@@!.ini";

// The database and ride-log layers' state is process-wide, and a retired client's action may still run while the
// next device's client is made: each operation holds the layers under this lock for its whole run. Never destroyed, as
// the pending model below: an action let go at the program's end may still take it after the statics have ended.
QRecursiveMutex& s_deviceDataMutex = *new QRecursiveMutex;
// The client the layers were last pointed at; guarded by the lock.
quint64 s_heldClient = 0;
// How deep the holder of the lock nests its operations; guarded by the lock.
int s_dataDepth = 0;
std::atomic<quint64> s_nextDataSerial{1};
// The model name the daemon gave while an operation held the layers; taken when it ends. Taken under the data lock.
QMutex& s_pendingModelMutex = *new QMutex;
QString& s_pendingModel = *new QString;
bool s_modelPending = false;

} // namespace

int JXZelto50::openOwnRoot(QString& drive, VolumeIdentity& identity)
{
    // The client's one note of its volume: the layers follow it to a new mount the client took the device up at, and
    // never reach another device. The paths they are given are made from the drive as the family named it for that
    // check.
    const std::unique_ptr<JXDeviceVolume> volume = ownVolume(&identity, &drive);
    if (!volume || !sameDeviceAsNoted(*volume, identity))
        return -1;
    const int root = volume->openFolderAt(volume->root(), false);
    if (root < 0)
        JX_CRITICAL << "the drive" << drive << "is not there";
    return root;
}

bool JXZelto50::readUuidOn(const JXDeviceVolume& volume, QString& uuid)
{
    bool read = false;
    for (int attempt = 0; attempt < 2 && !read; ++attempt)
        read = uuidOn(volume, uuid);
    return read;
}

bool JXZelto50::sameDeviceAsNoted(const JXDeviceVolume& volume, const VolumeIdentity& identity)
{
    if (identity.hasUniqueMount())
        return true;
    QString uuid;
    if (!readUuidOn(volume, uuid)) {
        JX_WARNING << "the device at" << volume.root() << "cannot be told apart from another one";
        return false;
    }
    QMutexLocker lock(&m_dataNoteMutex);
    if (m_dataNoted && m_dataNoteUuid != uuid) {
        JX_WARNING << "the volume of this device is no longer at its drive" << volume.root()
                   << "; its data is not served";
        return false;
    }
    m_dataNoted = true;
    m_dataNoteUuid = uuid;
    return true;
}

bool JXZelto50::ownDeviceOn(const JXDeviceVolume& volume, bool first)
{
    QString uuid;
    const bool read = readUuidOn(volume, uuid);
    QMutexLocker lock(&m_dataNoteMutex);
    if (first) {
        if (read && !m_dataNoted) {
            m_dataNoted = true;
            m_dataNoteUuid = uuid;
        }
        return true;
    }
    // Nothing noted is nothing to tell the device by: the new mount is not known to hold it.
    if (!read || !m_dataNoted || uuid != m_dataNoteUuid) {
        JX_WARNING << "the device at" << volume.root() << "is not the one this client noted";
        return false;
    }
    return true;
}

bool JXZelto50::uuidOn(const JXDeviceVolume& volume, QString& uuid)
{
    // Below the volume given, never through the drive's path.
    const QVariantMap values =
        iniValues(volume, volume.root() + getValue(QStringLiteral("deviceinipath"), QString()));
    uuid = JXUtility::settingText(values.value(QStringLiteral("UUID/UUID")));
    return !values.isEmpty();
}

bool JXZelto50::dataTreeServed(int root, const QString& drive, const VolumeIdentity& identity)
{
    QString home;
    QString traceLogs;
    if (!getShareDataPath(home) || !getTraceLogPath(traceLogs))
        return false;
    // The database and ride-log layers open their files by path, and the ride list removes files: every name they
    // may reach must be a folder or a file of the volume, never a link off it or a pipe to wait on. The walk is the
    // checked root's.
    const JXDeviceVolume volume(drive, root);
    if (!volume.isPlainTree(home + QLatin1String("/data")) || !volume.isPlainTree(traceLogs)) {
        JX_CRITICAL << "the device data below" << home << "is not served";
        return false;
    }
    // The walk lasts: the client's volume must still be at its drive after it, or its device is gone.
    VolumeIdentity after;
    const std::unique_ptr<JXDeviceVolume> now = ownVolume(&after);
    const bool same = now && after == identity && sameDeviceAsNoted(*now, after);
    if (!same)
        JX_WARNING << "another volume came at" << drive << "while its data tree was checked; its data is not served";
    return same;
}

JXZelto50::DeviceData::DeviceData(JXZelto50& client)
{
    s_deviceDataMutex.lock();
    hold(client);
}

JXZelto50::DeviceData::DeviceData(JXZelto50& client, std::try_to_lock_t)
{
    if (s_deviceDataMutex.tryLock())
        hold(client);
}

void JXZelto50::DeviceData::hold(JXZelto50& client)
{
    m_locked = true;
    ++s_dataDepth;
    GHDeviceFolders::hold();
    m_held = client.holdDeviceData();
    // A refused operation is no holder of the volume the layers point at (another device's, maybe): a path that goes
    // on regardless is stopped by the layers at its first file.
    if (!m_held)
        GHDeviceFolders::letGo();
}

JXZelto50::DeviceData::~DeviceData()
{
    if (!m_locked)
        return;
    // The operation is over, on whatever path it ended: no database and no folder of the volume stays open, which
    // would keep the volume busy when the user pulls or unmounts it.
    if (--s_dataDepth == 0) {
        GHDeviceDB::closeStorageMapDb();
        takePendingModelName();
    }
    if (m_held)
        GHDeviceFolders::letGo();
    s_deviceDataMutex.unlock();
}

bool JXZelto50::holdDeviceData()
{
    if (isRetired()) {
        JX_WARNING << "this device's client was retired; its data is not served";
        return false;
    }
    // The layers are never pointed at what is at this client's drive now unless it is still its volume, and are
    // handed the root just checked, never its path again.
    QString drive;
    VolumeIdentity identity;
    const int root = openOwnRoot(drive, identity);
    if (root < 0)
        return false;
    const auto closeRoot = qScopeGuard([root] { ::close(root); });
    if (s_heldClient != m_dataSerial && !setShareDbHome(root, drive, identity))
        return false;
    // The layers let their folders go as they are set up: the operation takes them from the root checked here too.
    // An outer operation of this client works in the folders it was handed.
    return s_dataDepth > 1 || GHDeviceFolders::setVolume(drive, root);
}

QVariantMap JXZelto50::iniValues(const JXDeviceVolume& volume, const QString& path)
{
    // A missing file says nothing; anything else that is no small regular file is refused, logged, by the read.
    QByteArray text;
    QVariantMap values;
    if (volume.kindOf(path) == JXDeviceVolume::Kind::Missing || !volume.readFile(path, kMaxIniRead, text) ||
        !JXFSDeviceService::readIniText(text, values))
        return QVariantMap();
    return values;
}

QString JXZelto50::iniText(const JXDeviceVolume& volume, const QString& path, const QString& key)
{
    return JXUtility::settingText(iniValues(volume, path).value(key));
}

void JXZelto50::readForWindow(JXFSDeviceService& service)
{
    const stRegDevInfo* row = service.getRegistryInfo();
    if (!row || (row->factory != &JXZelto50CR::create && row->factory != &JXZelto60::create))
        return;
    // The paths as the client makes them: the drive followed by the model's settings.
    QSettings settings(JXEnv::getInstance()->getJXSettingPath(), QSettings::IniFormat);
    settings.beginGroup(row->modelName);
    const QString drive = service.getDrive();
    // Without a setting the path is the drive itself, which holds no keys.
    const auto pathOf = [&](const char* key) {
        const QString below = JXUtility::settingText(settings.value(QLatin1String(key), QString()));
        return below.isEmpty() ? QString() : drive + below;
    };
    const JXDeviceVolume volume(drive);
    const QString deviceIni = pathOf("deviceinipath");
    const QString apVersion = pathOf("apversionpath");
    QVariantMap carried;
    carried.insert(QStringLiteral("deviceIni"), deviceIni.isEmpty() ? QVariantMap() : iniValues(volume, deviceIni));
    carried.insert(QStringLiteral("deviceIniIsFile"),
                   !deviceIni.isEmpty() && volume.kindOf(deviceIni) == JXDeviceVolume::Kind::File);
    carried.insert(QStringLiteral("apVersion"), apVersion.isEmpty() ? QVariantMap() : iniValues(volume, apVersion));
    carried.insert(QStringLiteral("cutOff"),
                   volume.kindOf(drive + QLatin1String(kUpdatingFlag)) != JXDeviceVolume::Kind::Missing);
    service.setFamilyValues(carried);
}

bool JXZelto50::readForWindowValues(const char* file, QVariantMap& values, bool* isFile)
{
    auto* service = dynamic_cast<JXFSDeviceService*>(getDeviceService());
    const QVariantMap carried = service ? service->familyValues() : QVariantMap();
    if (carried.isEmpty()) {
        JX_WARNING << "the device's files were not read when it was found; they are read when next asked off the"
                   << "window's thread";
        return false;
    }
    values = carried.value(QLatin1String(file)).toMap();
    if (isFile)
        *isFile = carried.value(QStringLiteral("deviceIniIsFile")).toBool();
    return true;
}

bool JXZelto50::cutOffSeenBySearch()
{
    auto* service = dynamic_cast<JXFSDeviceService*>(getDeviceService());
    return service && service->familyValues().value(QStringLiteral("cutOff")).toBool();
}

QString JXZelto50::iniText(const QString& path, const QString& key)
{
    return iniText(volumeFor(path), path, key);
}

JXZelto50::JXZelto50(QObject* parent) : JXClient(parent), m_dataSerial(s_nextDataSerial++)
{
    m_text1 = QStringLiteral("Zelto50");
}

JXZelto50::JXZelto50() : JXClient(nullptr), m_dataSerial(s_nextDataSerial++) {}

JXZelto50::~JXZelto50()
{
    // An action may still walk the workouts.
    stopThread();
    releaseWorkouts();
}

void JXZelto50::releaseWorkouts()
{
    qDeleteAll(m_workouts);
    m_workouts.clear();
}

bool JXZelto50::driveRoot(QString& drive)
{
    // Every path of the device is made from here, through the client's check of its drive.
    return getDrive(drive) && !drive.isEmpty();
}

bool JXZelto50::devicePath(QString& path, const char* key, const char* defaultValue)
{
    if (!driveRoot(path))
        return false;
    path += getValue(QLatin1String(key), QLatin1String(defaultValue));
    return true;
}

bool JXZelto50::refusedWhileAction(const char* operation)
{
    if (!isBusy() || QThread::currentThread() == this)
        return false;
    JX_WARNING << operation << "refused: an action of the device runs";
    return true;
}

bool JXZelto50::getAPPath(QString& path)
{
    return devicePath(path, "appath", "/oriska");
}

bool JXZelto50::getShareDataPath(QString& path)
{
    return devicePath(path, "sharepath", "/oriska/applications/cycling");
}

bool JXZelto50::getTraceLogPath(QString& path)
{
    return devicePath(path, "tracelogpath", "/oriska/applications/cycling/data/tracelog");
}

bool JXZelto50::getDeviceIni(QString& path)
{
    return devicePath(path, "deviceinipath", "");
}

bool JXZelto50::getAPVersionIni(QString& path)
{
    return devicePath(path, "apversionpath", "");
}

bool JXZelto50::getProfileFilePath(QString& path)
{
    return devicePath(path, "profilepath", "");
}

bool JXZelto50::isNewLoadDBApi()
{
    return getValue(QStringLiteral("newLoaddbapi"), QStringLiteral("0")) != QLatin1String("0");
}

bool JXZelto50::existRouteDat()
{
    const DeviceData data(*this);
    QString home;
    if (!data || !getShareDataPath(home))
        return false;
    const QString database = home + QLatin1String("/data/route/route.dat");
    if (GHDeviceFolders::kindOf(database) == GHDeviceFolders::Kind::File)
        return true;
    JX_WARNING << "the ride database" << database << "is missing or no regular file";
    return false;
}

bool JXZelto50::deviceIniText(const QString& key, QString& text)
{
    QString ini;
    if (!getDeviceIni(ini))
        return false;
    // On the window's thread the device ini is the one the volume search read: the device is never asked there.
    QVariantMap values;
    if (JXDeviceVolume::onWindowThread()) {
        if (!readForWindowValues("deviceIni", values))
            return false;
        text = JXUtility::settingText(values.value(key));
    } else {
        text = iniText(ini, key);
    }
    return true;
}

bool JXZelto50::getUUID(QString& uuid)
{
    return deviceIniText(QStringLiteral("UUID/UUID"), uuid) && !uuid.isEmpty();
}

bool JXZelto50::getTotal(QString& version)
{
    return deviceIniText(QStringLiteral("Total/Version"), version) && !version.isEmpty();
}

bool JXZelto50::getAP(QString& version)
{
    QString ini;
    if (!getAPVersionIni(ini))
        return false;
    if (JXDeviceVolume::onWindowThread()) {
        // As the search read it; the version file of a cut-off update is cleared before it is read off this thread.
        QVariantMap values;
        if (!readForWindowValues("apVersion", values))
            return false;
        version = cutOffSeenBySearch() ? QString() : JXUtility::settingText(values.value(QStringLiteral("version")));
    } else {
        version = iniText(ini, QStringLiteral("version"));
    }
    if (version.isEmpty())
        version = QStringLiteral("GH0.0.0.0");
    return true;
}

bool JXZelto50::getBootloader(QString& version)
{
    return getAP(version);
}

bool JXZelto50::getInternalStorage(qint64& total, qint64& free)
{
    QString drive;
    if (!driveRoot(drive))
        return false;
    if (!JXDriveInfo::getStorage(drive, total, free)) {
        JX_WARNING << "cannot measure the storage of" << drive;
        return false;
    }
    return true;
}

bool JXZelto50::isSupportMassStorage()
{
    return true;
}

bool JXZelto50::isExistUpdatingFlag()
{
    QString drive;
    if (!driveRoot(drive))
        return false;
    const QString flag = drive + QLatin1String(kUpdatingFlag);
    return volumeFor(flag).kindOf(flag) != JXDeviceVolume::Kind::Missing;
}

QString JXZelto50::exportFolder() const
{
    return JXEnv::getInstance()->getTmpFolder() + QLatin1String("/Zelto50ExportTmp");
}

bool JXZelto50::initial()
{
    if (m_continueFactoryRestore) {
        JXEnv::getInstance()->setForceDeviceUpdate(true);
        return true;
    }
    // The window's thread asks the device nothing. The data tree is checked again before every use of the layers
    // and the volume's identity taken then; the cut-off update is cleared before the first reach of the drive off
    // this thread, the first that may read the version (the window's answers count it cleared already).
    if (JXDeviceVolume::onWindowThread()) {
        m_cutOffPending = true;
        return true;
    }
    // Runs on the application's thread, which never waits for another client's operation on the layers: while one
    // runs, the tree is checked through the volume here, and the first operation of this client points the layers at
    // it.
    {
        const DeviceData data(*this, std::try_to_lock);
        if (data.locked() && !data)
            return false;
        if (data.locked())
            return clearCutOffUpdate();
    }
    QString drive;
    VolumeIdentity identity;
    const int root = openOwnRoot(drive, identity);
    if (root < 0)
        return false;
    const bool served = dataTreeServed(root, drive, identity);
    ::close(root);
    if (!served)
        return false;
    return clearCutOffUpdate();
}

bool JXZelto50::clearCutOffUpdate()
{
    if (isExistUpdatingFlag()) {
        // A cut-off update: without its version file the device asks for the update again.
        QString folder;
        QStringList names;
        // A folder that cannot be listed may still hold the file.
        bool cleared = getAPPath(folder) && volumeFor(folder).entryNames(folder, names);
        for (const QString& name : qAsConst(names)) {
            if (JXDeviceVolume::sameName(name, QStringLiteral("version.ini")))
                cleared = removeFile(folder + QLatin1Char('/') + name) && cleared;
        }
        if (!cleared) {
            JX_WARNING << "the version file of a cut-off update stays: the update is forced instead";
            JXEnv::getInstance()->setForceDeviceUpdate(true);
        }
    }
    return true;
}

void JXZelto50::settleCutOffUpdate()
{
    // The window's thread only names the drive; what reaches the device comes here from another thread first.
    if (!m_cutOffPending || m_cutOffThread == QThread::currentThreadId() || JXDeviceVolume::onWindowThread())
        return;
    std::lock_guard<std::mutex> lock(m_cutOffMutex);
    if (!m_cutOffPending)
        return;
    m_cutOffThread = QThread::currentThreadId();
    static_cast<void>(clearCutOffUpdate()); // always true: a version file that stays forces the update
    m_cutOffThread = nullptr;
    m_cutOffPending = false;
}

bool JXZelto50::setShareDbHome(int root, const QString& drive, const VolumeIdentity& identity)
{
    // Until the layers are pointed at this device whole, they are no client's.
    s_heldClient = 0;
    QString home;
    QString traceLogs;
    if (!getShareDataPath(home) || !getTraceLogPath(traceLogs) ||
        !dataTreeServed(root, drive, identity))
        return false;
    // From here on the data-model layer takes every folder it works in from the root checked, one name at a time,
    // never following a link, and works inside the folders it took.
    if (!GHDeviceFolders::setVolume(drive, root))
        return false;
    QString version;
    static_cast<void>(getAP(version)); // an unknown version is recorded empty
    GHTraceLog::setSystemVersion(version);
    GHDeviceDB::setHomeDir(home, QString(), exportFolder());
    GHTraceLog::setHomeDir(traceLogs);
    QString model;
    // Exports name the device's model; an unknown one is recorded empty.
    static_cast<void>(getName(model));
    GHTraceLog::setModelName(model);
    GHDeviceDB::closeStorageMapDb();
    s_heldClient = m_dataSerial;
    return true;
}

void JXZelto50::setLayersModelName(const QString& model)
{
    {
        QMutexLocker pending(&s_pendingModelMutex);
        s_pendingModel = model;
        s_modelPending = true;
    }
    // The application's thread never waits for the layers: an operation holding them takes the name as it ends.
    if (s_deviceDataMutex.tryLock()) {
        takePendingModelName();
        s_deviceDataMutex.unlock();
    }
}

void JXZelto50::takePendingModelName()
{
    QMutexLocker pending(&s_pendingModelMutex);
    if (s_modelPending)
        GHTraceLog::setModelName(s_pendingModel);
    s_modelPending = false;
}

void JXZelto50::setTransferSystemVersion()
{
    QString version;
    static_cast<void>(getAP(version)); // an unknown version is recorded empty
    GHTraceLog::setSystemVersion(version + QLatin1String(" JX") + JXEnv::getInstance()->getVersion());
}

JXZelto50CR::JXZelto50CR() : JXDeviceImpl<JXZelto50CR, JXZelto50>(nullptr) {}

JXZelto50CR::~JXZelto50CR() = default;

bool JXZelto50CR::getName(QString& model)
{
    return registryModelName(model);
}

bool JXZelto50CR::rawDrive(QString& drive)
{
    settleCutOffUpdate();
    return JXFSDeviceService::driveOf(m_deviceService, drive);
}

bool JXZelto50CR::eject()
{
    // No database file on the volume may stay open across the unmount; another client's operation ends first.
    {
        QMutexLocker lock(&s_deviceDataMutex);
        GHDeviceDB::closeStorageMapDb();
    }
    // A retired client's volumes may be another device's by now.
    if (isRetired()) {
        JX_WARNING << "this device's client was retired; nothing is ejected";
        return false;
    }
    JXPlatform platform;
    JXFSDeviceService* service = dynamic_cast<JXFSDeviceService*>(m_deviceService);
    const QString storage = service ? service->getStorageDrive() : QString();
    // Told before the drive goes, while the USB device behind it can be: the search takes a volume of the maker
    // for the storage drive, which may be another device's plugged in beside this one.
    JXUsbDeviceMatch storageMatch = JXUsbDeviceMatch::OneDevice;
    // The mount told as the device's is the one taken down: another device put at the folder later is not.
    JXMountEntry storageMount;
    if (!storage.isEmpty())
        storageMatch = onOwnUsbDevice(storage, &storageMount);
    QString drive;
    // The drive only while it is this client's device: a retired client's drive may hold another one by now.
    if (rawDrive(drive) && !drive.isEmpty() && !ejectOwnDrive()) {
        // Another device at the drive, or this one not let go: the second volume stays, it is told as this
        // device's only by being beside it.
        JX_WARNING << "the device's own drive was not ejected; its storage drive is left as it is";
        return false;
    }
    // As a storage drive that did not go: the eject is not reported as done.
    switch (storageMatch) {
    case JXUsbDeviceMatch::OneDevice:
        break;
    case JXUsbDeviceMatch::AnotherDevice:
        JX_WARNING << "the storage drive" << storage << "is another device's; it is left as it is";
        return false;
    case JXUsbDeviceMatch::CannotBeTold:
        JX_WARNING << "whether the storage drive" << storage << "is this device's cannot be told now; it is left as"
                   << "it is";
        return false;
    }
    return storage.isEmpty() || platform.ejectDevice(storageMount, nullptr);
}
