// Every family's client reaches its drive through the client base: a retired client, or one whose drive holds
// another device now (the next stick at the same mount point, with the same device number), writes, announces and
// ejects nothing there and answers false; a device swapped in during an operation gets none of the rest of it. Where
// the kernel gives no mount number that is never given again (the plain-mount-id variants of this program), the
// device's UUID tells the devices apart. A family that reaches a claimed drive around its client is refused. The stick
// shown, mounted anew while an action runs, is taken up only before the action changed it.

#include "jxvolumehostilefixture.h"

#include <QDirIterator>
#include <QMutex>
#include <QScopeGuard>
#include <QThread>

#include <quazip.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>

#include <fcntl.h>

#include "device/volume/jxdevicevolume.h"
#include "device/volume/jxfsdeviceservice.h"
#include "device/zelto50/jxzelto60.h"
#include "jxenv.h"
#include "jxfilecallwatch.h"
#include "jxrealmount.h"
#include "jxtestdevice.h"
#include "jxtestfiles.h"
#include "jxtestpackage.h"
#include "jxwarningcount.h"
#include "compress/jxziputil.h"
#include "gal/libgal.h"
#include "search/ghdevicedb.h"
#include "system/jxoperatingsystem.h"
#include "system/jxplatform.h"

namespace {

// The mount at path in one reading of the table: the one an eject is asked to take down. Nothing mounted there gives
// an empty entry, which no eject takes.
JXMountEntry judgedMount(const QString& path)
{
    JXMountEntry mount;
    static_cast<void>(JXOperatingSystem::mountAt(path, mount)); // an empty entry is refused by the eject
    return mount;
}

} // namespace

using JXTestFiles::writeFile;

namespace {

bool plainMountIds()
{
    return qEnvironmentVariableIsSet("JX_STATX_NO_UNIQUE_MOUNT_ID");
}

// What the stand-in library does on the volume in UpdateProfile, for a row that gives it work.
void runLibraryWork(const char* volume, void* work)
{
    (*static_cast<std::function<void(const QString&)>*>(work))(QString::fromLatin1(volume));
}

// A copy of a folder's tree, hidden names too; links are not followed. False when any of it fails.
bool copyTree(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator entries(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString source = entries.next();
        const QString target = to + source.mid(from.size());
        const QFileInfo info = entries.fileInfo();
        if (info.isSymLink())
            continue;
        if (info.isDir() ? !QDir().mkpath(target) : !QFile::copy(source, target))
            return false;
    }
    return true;
}

// A family that writes onto its drive by the path its client gave, as the families did before the base checked.
class BypassingClient : public TestClient
{
public:
    bool writeAroundTheBase(const QString& name)
    {
        QString drive;
        return getDrive(drive) && JXDeviceVolume(drive).writeFile(name, "around");
    }
    bool ejectAroundTheBase()
    {
        QString drive;
        return getDrive(drive) && JXPlatform().ejectDevice(judgedMount(drive), nullptr);
    }
    // Paths that reach the drive without naming it as a volume's root.
    bool writeFromTheDriveParent(const QString& name)
    {
        QString drive;
        return getDrive(drive) &&
               JXDeviceVolume(QFileInfo(drive).path()).writeFile(QFileInfo(drive).fileName() + QLatin1Char('/') + name,
                                                                 "around");
    }
    bool removeTheDriveFromItsParent()
    {
        QString drive;
        return getDrive(drive) && JXDeviceVolume(QFileInfo(drive).path()).removeTree(QFileInfo(drive).fileName());
    }
    bool unpackOntoTheDrive(const QString& zip, const QString& folder)
    {
        QString drive;
        return getDrive(drive) && JXZipUtil().decompress(zip, drive + QLatin1Char('/') + folder);
    }
    bool unpackThroughTheBase(const QString& zip, const QString& folder)
    {
        const std::unique_ptr<JXDeviceVolume> volume = ownVolume();
        if (!volume)
            return false;
        const JXDeviceVolume::PathUse use(*volume);
        return use && JXZipUtil().decompress(zip, volume->root() + QLatin1Char('/') + folder);
    }
    // A library given the drive's path: a call of it made within the client's use of the drive but without the step
    // that confirms the device first, one made with no use at all, and a volume made from the path within the use
    // outside a step.
    bool libraryDeleteOutsideAStep(const QString& name)
    {
        const std::unique_ptr<JXDeviceVolume> volume = ownVolume();
        if (!volume)
            return false;
        const JXDeviceVolume::PathUse use(*volume);
        return use && SetHomePath(QFile::encodeName(volume->root() + QLatin1Char('/')).constData()) &&
               DeleteGALFile(30, QFile::encodeName(name).constData());
    }
    bool libraryDeleteWithoutAUse(const QString& name)
    {
        QString drive;
        return getDrive(drive) && SetHomePath(QFile::encodeName(drive + QLatin1Char('/')).constData()) &&
               DeleteGALFile(30, QFile::encodeName(name).constData());
    }
    bool volumeByPathOutsideAStep(const QString& path)
    {
        const std::unique_ptr<JXDeviceVolume> volume = ownVolume();
        if (!volume)
            return false;
        const JXDeviceVolume::PathUse use(*volume);
        QByteArray bytes;
        return use && JXDeviceVolume(volume->root()).readFile(path, 100, bytes);
    }
    bool volumeByPathWithinAStep(const QString& path)
    {
        const std::unique_ptr<JXDeviceVolume> volume = ownVolume();
        if (!volume)
            return false;
        const JXDeviceVolume::PathUse use(*volume);
        const JXDeviceVolume::PathUse::Step step(use);
        QByteArray bytes;
        return step && JXDeviceVolume(volume->root()).readFile(path, 100, bytes) && use.reachedOnlyItsDevice();
    }
    bool writeThroughTheBase(const QString& name)
    {
        const std::unique_ptr<JXDeviceVolume> volume = ownVolume();
        return volume && volume->writeFile(name, "through");
    }
};

// An action that unpacks a package onto its drive by path within its use of the drive, then writes a file there.
class UnpackingClient : public BypassingClient
{
protected:
    [[nodiscard]] bool _updateTotal(QString package, QString) override
    {
        return unpackThroughTheBase(package, QStringLiteral("Unpacked")) &&
               writeThroughTheBase(QStringLiteral("unpacked.ini"));
    }
};

// An action in two steps, the test's own: the first, then what the test does meanwhile, then a write onto its device.
class TwoStepClient : public BypassingClient
{
public:
    std::function<bool(TwoStepClient&)> first;
    std::function<void()> meanwhile;

    bool readThroughTheBase(const QString& name)
    {
        const std::unique_ptr<JXDeviceVolume> volume = ownVolume();
        QByteArray bytes;
        return volume && volume->readFile(name, 4096, bytes);
    }

protected:
    [[nodiscard]] bool _updateTotal(QString, QString) override
    {
        if (!first(*this))
            return false;
        meanwhile();
        return writeThroughTheBase(QStringLiteral("after.txt"));
    }
};

// An action whose whole body is the test's, with the client's own volume and the volume beside its device in reach.
class StepsClient : public BypassingClient
{
public:
    std::function<bool(StepsClient&)> body;

    JXDeviceVolume beside(const QString& root) { return besideOwnVolume(root); }

protected:
    [[nodiscard]] bool _updateTotal(QString, QString) override { return body(*this); }
};

// The map device with an action whose body is the test's, run on its client's thread as every action is.
class MapSteps : public OpenZelto50
{
public:
    std::function<bool(MapSteps&)> body;

protected:
    [[nodiscard]] bool _updateTotal(QString, QString) override { return body(*this); }
};

// The map device's second model with an action whose body is the test's: its device information comes from its inner
// client, asked on this client's thread.
class Zelto60Steps : public JXZelto60
{
public:
    std::function<bool(Zelto60Steps&)> body;

protected:
    [[nodiscard]] bool _updateTotal(QString, QString) override { return body(*this); }
};

// The file-update device telling the test before each of its looks for its drive: every reach of the device starts
// there.
class LookingFitDevice : public OpenFitDevice
{
public:
    std::function<void()> beforeLook;

protected:
    [[nodiscard]] bool rawDrive(QString& drive) override
    {
        if (beforeLook)
            beforeLook();
        return OpenFitDevice::rawDrive(drive);
    }
};

// The warnings logged while it lives, on any thread.
class WarningTexts
{
public:
    WarningTexts()
    {
        {
            QMutexLocker lock(&s_mutex);
            s_texts.clear();
        }
        m_previous = qInstallMessageHandler(&note);
    }
    ~WarningTexts() { qInstallMessageHandler(m_previous); }
    WarningTexts(const WarningTexts&) = delete;
    WarningTexts& operator=(const WarningTexts&) = delete;
    static QStringList texts()
    {
        QMutexLocker lock(&s_mutex);
        return s_texts;
    }

private:
    static void note(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type != QtWarningMsg)
            return;
        QMutexLocker lock(&s_mutex);
        s_texts << text;
    }

    static inline QMutex s_mutex;
    static inline QStringList s_texts;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

class TestJXClientDrive : public JXVolumeHostileFixture
{
    Q_OBJECT

    using Client = std::unique_ptr<JXClient, JXClientDisposer>;

    struct Family
    {
        QString name;
        std::function<Client(TestJXClientDrive&)> make;
        // Operation name and what it does on the client; true when it worked.
        QVector<QPair<QString, std::function<bool(TestJXClientDrive&, JXClient&)>>> operations;
    };

    Client zelto60()
    {
        stRegDevInfo row;
        row.code = QStringLiteral("GA60");
        row.modelName = QStringLiteral("Zelto60");
        auto* device = new JXZelto60;
        device->setDeviceService(JXFSDeviceService::found(m_volume, &row, onVolume(QStringLiteral("device.ini"))));
        return Client(device);
    }

    static bool updatingFlagAndFormat(TestJXClientDrive& test, JXClient& client)
    {
        auto& device = static_cast<JXZelto50&>(client);
        const bool flagged = device.setUpdatingFlag(true);
        device.formatDevice();
        return flagged && test.kindOf(QStringLiteral("format.ini")) == JXDeviceVolume::Kind::File;
    }

    // The drive is named by the test: once unmounted it holds the client's device no more, so its client does not
    // name it then.
    static bool eject(TestJXClientDrive& test, JXClient& client)
    {
        const bool ejected = client.eject();
        QThreadPool::globalInstance()->waitForDone();
        return ejected && JXOperatingSystem::simulatedActions().contains(QStringLiteral("unmount ") + test.m_volume);
    }

    static QVector<Family> families()
    {
        const auto eject = &TestJXClientDrive::eject;
        return {
            {QStringLiteral("fit"),
             [](TestJXClientDrive& test) { return Client(test.fitDevice().release()); },
             {{QStringLiteral("assistance data"),
               [](TestJXClientDrive& test, JXClient& client) {
                   writeFile(test.path(QStringLiteral("work/user/updates/Zelto99/AssitOff.alp")), "new assistance");
                   return static_cast<OpenFitDevice&>(client)._updateAlp(JXFitDevice::ALP_FILE, 5000);
               }},
              {QStringLiteral("software update"),
               [](TestJXClientDrive& test, JXClient& client) {
                   const QString package = test.path(QStringLiteral("work/Total.zip"));
                   writeFile(package, JXTestPackage::packageBytes("[OS]\nName=os.bin\nVersion=2.0\n",
                                                                  {{"os.bin", QByteArray(5000, 'o')}}));
                   return static_cast<OpenFitDevice&>(client)._updateTotal(package, QString());
               }},
              {QStringLiteral("eject"), eject}}},
            {QStringLiteral("gal"),
             [](TestJXClientDrive& test) { return Client(test.galDevice().release()); },
             {{QStringLiteral("image and languages"),
               [](TestJXClientDrive& test, JXClient& client) {
                   test.galPackage();
                   JXClient::ImageMetaInfo meta;
                   meta.name = QStringLiteral("Dolvrane");
                   meta.size = 8192;
                   QStringList languages{QStringLiteral("ger")};
                   return static_cast<OpenGalDevice&>(client).setDefLanguage(&languages, 0, &meta);
               }},
              {QStringLiteral("library deletes"),
               [](TestJXClientDrive&, JXClient& client) { return client.deleteAll(); }},
              // One file name, looked for by the library in each workout class of its kind, one after the other.
              {QStringLiteral("library workout deletes"),
               [](TestJXClientDrive&, JXClient& client) {
                   return client.deleteWorkouts({int(QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC)
                                                         .toSecsSinceEpoch())});
               }},
              {QStringLiteral("boot loader copy"),
               [](TestJXClientDrive& test, JXClient& client) {
                   writeFile(test.path(QStringLiteral("work/package/iap.bin")), "boot loader");
                   return static_cast<OpenGalDevice&>(client).copyIAPBin(test.path(QStringLiteral("work/package")));
               }},
              {QStringLiteral("eject"), eject}}},
            {QStringLiteral("Zelto50CR"),
             [](TestJXClientDrive& test) { return Client(test.mapDevice().release()); },
             {{QStringLiteral("profile save"),
               [](TestJXClientDrive&, JXClient& client) {
                   return client.saveProfile({{QStringLiteral("User Name"), QStringLiteral("Bob")}});
               }},
              {QStringLiteral("updating flag and format request"), &TestJXClientDrive::updatingFlagAndFormat},
              {QStringLiteral("eject"), eject}}},
            {QStringLiteral("Zelto60"),
             [](TestJXClientDrive& test) { return test.zelto60(); },
             {{QStringLiteral("updating flag and format request"), &TestJXClientDrive::updatingFlagAndFormat}}},
        };
    }

    static void addRows(const QStringList& scenarios, bool withEject = true)
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("scenario");
        for (const Family& family : families()) {
            for (const auto& operation : family.operations) {
                if (!withEject && operation.first == QLatin1String("eject"))
                    continue;
                for (const QString& scenario : scenarios)
                    QTest::newRow(qPrintable(family.name + QLatin1String(", ") + operation.first +
                                             QLatin1String(", ") + scenario))
                        << family.name << operation.first << scenario;
            }
        }
    }

    struct Row
    {
        Client client;
        std::function<bool(TestJXClientDrive&, JXClient&)> run;
    };

    // The row's client, made as the application makes it: from what the volume search noted at its drive. Nothing is
    // asked of the drive on the test's thread: the client first reaches it in its first operation.
    Row connectedClient()
    {
        QFETCH(QString, family);
        QFETCH(QString, operation);
        for (const Family& candidate : families()) {
            if (candidate.name != family)
                continue;
            for (const auto& named : candidate.operations) {
                if (named.first == operation) {
                    return Row{candidate.make(*this), named.second};
                }
            }
        }
        return {};
    }

    // Another device's descriptions, for every family: other UUIDs, the same model.
    static void giveAnotherDevice(const QString& volume)
    {
        writeFile(volume + QLatin1String("/oriska/device.ini"),
                  "[UUID]\r\nUUID=cd-34\r\n[LaunchSec]\r\nVersion=1.0.2.3\r\n");
        writeFile(volume + QLatin1String("/System/device.txt"),
                  "[UUID]\nUUID=AB12000000000002\n[OS]\nVersion=1.9\n[BootLoader]\nVersion=B05\n"
                  "[DeviceLang]\nVersion=LG0100\n[NotificationLang]\nVersion=NL10\n[TimeZone]\nVersion=TZ10\n"
                  "[Bluetooth]\nVersion=BT5\n");
        writeFile(volume + QLatin1String("/device.ini"),
                  "[UUID]\nUUID=ZG20000000000002\n[OS]\nVersion=30\n[BootLoader]\nVersion=R001\n[IMG]\n"
                  "UpdateMethod=2\n");
    }

    // Device B's volume beside A's, made before A's goes, so that its root is another inode of the same file system.
    QString makeDeviceB()
    {
        const QString volumeA = m_volume;
        m_volume = path(QStringLiteral("volumeB"));
        makeVolume();
        giveAnotherDevice(m_volume);
        writeFile(onVolume(QStringLiteral("Lang/Dolvrane_ger_.bft")), "B's own ger");
        // B's workouts of the name A has, in A's class and in a later one of the same kind.
        writeFile(onVolume(QStringLiteral("Workout/1-0-0/250102030405.wkt")), QByteArray(36, '\0'));
        const QString volumeB = m_volume;
        m_volume = volumeA;
        return volumeB;
    }

    // A pulled, B at A's mount point.
    bool swapInDeviceB(const QString& volumeB)
    {
        return ::rename(QFile::encodeName(m_volume).constData(),
                        QFile::encodeName(path(QStringLiteral("volumeA-away"))).constData()) == 0 &&
               ::rename(QFile::encodeName(volumeB).constData(), QFile::encodeName(m_volume).constData()) == 0;
    }

    // A's stick pulled and another put in its place: the same disk name and device numbers, the mount number the
    // unmount freed (as a kernel without unique mount numbers gives it), the same folder; only the disk is another.
    bool putAnotherDiskAtTheDrive()
    {
        QVector<JXMountEntry> mounts;
        if (!JXOperatingSystem::instance()->mountedVolumes(mounts))
            return false;
        const auto atDrive = std::find_if(mounts.cbegin(), mounts.cend(),
                                          [this](const JXMountEntry& mount) { return mount.mountPoint == m_volume; });
        if (atDrive == mounts.cend() || !m_system->pull(QStringLiteral("sdb")) || !m_system->unmount(m_volume) ||
            !m_system->addDisk(JXSimulatedSystem::Disk()) ||
            !m_system->addPartition(QStringLiteral("sdb"), QStringLiteral("sdb1"), 17))
            return false;
        m_system->setNextMountId(int(atDrive->mountId));
        return m_system->mount(QStringLiteral("sdb1"), m_volume);
    }

    // A client of the volume as the volume search makes it: its service also carries what the search read in the
    // description file, which tells the device shown at another mount.
    template <class Device>
    Client searchedClient(const QString& model, const QString& code, const QString& descriptionFile)
    {
        stRegDevInfo row;
        row.code = code;
        row.modelName = model;
        JXFSDeviceService* service = JXFSDeviceService::found(m_volume, &row, onVolume(descriptionFile));
        QVariantMap values;
        if (!JXFSDeviceService::readDescriptionValues(onVolume(descriptionFile), values))
            return Client();
        service->setDescriptionValues(values);
        auto* device = new Device;
        device->setDeviceService(service);
        return Client(device);
    }

    // The stick pulled and plugged again at once: its disk leaves and comes back under the same name and numbers,
    // mounted anew at the same folder (with the number the unmount freed, where the kernel gives numbers again). It
    // holds what reached it by the last flush: the files in lost, written since, are gone with the pull. sameRoot: its
    // root keeps every number, as a FAT stick served by FUSE may; otherwise the root is another folder, and the pulled
    // one, put aside, is out of reach.
    bool plugAgain(const QStringList& lost, bool sameRoot)
    {
        const int freed = m_system->mountIdAt(m_volume);
        if (freed < 0 || !m_system->pull(QStringLiteral("sdb")) || !m_system->unmount(m_volume))
            return false;
        if (!sameRoot) {
            const QString pulled = path(QStringLiteral("volume-pulled"));
            if (!QDir().rename(m_volume, pulled) || !copyTree(pulled, m_volume))
                return false;
        }
        for (const QString& name : lost) {
            if (!QFile::remove(onVolume(name)))
                return false;
        }
        if (!m_system->addDisk(JXSimulatedSystem::Disk()) ||
            !m_system->addPartition(QStringLiteral("sdb"), QStringLiteral("sdb1"), 17))
            return false;
        if (plainMountIds())
            m_system->setNextMountId(freed);
        return m_system->mount(QStringLiteral("sdb1"), m_volume);
    }

    // The whole update of a row of stickPluggedAgainAfterTheActionChangedIt on the device at the drive, its
    // announcement too.
    bool holdsTheUpdate(const QString& family, const QString& moment, int profileResult) const
    {
        if (family == QLatin1String("gal")) {
            return JXTestFiles::readAll(onVolume(QStringLiteral("Profile/Profile.bin"))) == "the new profile" &&
                   (profileResult != 2 || QFileInfo(onVolume(QStringLiteral("syncprofile.ini"))).isFile()) &&
                   (moment != QLatin1String("iap.bin") ||
                    JXTestFiles::readAll(onVolume(QStringLiteral("iap.bin"))) == "boot loader") &&
                   QFileInfo(onVolume(QStringLiteral("update.ini"))).isFile();
        }
        if (family == QLatin1String("unpack")) {
            return JXTestFiles::readAll(onVolume(QStringLiteral("Unpacked/a.txt"))) == "unpacked" &&
                   QFileInfo(onVolume(QStringLiteral("unpacked.ini"))).isFile();
        }
        if (family == QLatin1String("fit")) {
            return JXTestFiles::readAll(onVolume(QStringLiteral("os.bin"))) == QByteArray(5000, 'o') &&
                   QFileInfo(onVolume(QStringLiteral("update.ini"))).isFile();
        }
        // The control file names the image below the device's own name for its root.
        const QByteArray control = JXTestFiles::readAll(onVolume(QStringLiteral("Update.ini")));
        const int name = control.indexOf("Name=/My Disk/");
        if (name < 0)
            return false;
        const QByteArray image = control.mid(name + 14, control.indexOf('\r', name) - name - 14);
        return !image.isEmpty() && JXTestFiles::readAll(onVolume(QString::fromUtf8(image))) == "image";
    }

    // The stick at the drive mounted anew: remounted on its disk, or pulled and plugged again (another disk of the
    // same name and numbers), with the mount number the unmount freed where the kernel gives numbers again. sameRoot:
    // its root keeps every number; otherwise the root is another folder, the one before put aside. A card of the
    // stick's USB device (cardDisk named) goes and comes with it.
    bool mountAgain(const QString& volume, const JXSimulatedSystem::Disk& disk, bool pulled, bool sameRoot,
                    const QString& card = QString(), const JXSimulatedSystem::Disk& cardDisk = {})
    {
        const QString partition = disk.name + QLatin1Char('1');
        const int freed = m_system->mountIdAt(volume);
        const int cardFreed = card.isEmpty() ? 0 : m_system->mountIdAt(card);
        if (freed < 0 || cardFreed < 0)
            return false;
        if (pulled && ((!card.isEmpty() && !m_system->pull(cardDisk.name)) || !m_system->pull(disk.name)))
            return false;
        if (!m_system->unmount(volume) || (!card.isEmpty() && !m_system->unmount(card)))
            return false;
        for (const QString& root : {volume, card}) {
            const QString aside = path(QStringLiteral("before-%1").arg(++m_mountsAgain));
            if (!sameRoot && !root.isEmpty() && (!QDir().rename(root, aside) || !copyTree(aside, root)))
                return false;
        }
        if (pulled && (!m_system->addDisk(disk) || !m_system->addPartition(disk.name, partition, disk.minor + 1)))
            return false;
        if (pulled && !card.isEmpty() &&
            (!m_system->addDisk(cardDisk) ||
             !m_system->addPartition(cardDisk.name, cardDisk.name + QLatin1Char('1'), cardDisk.minor + 1)))
            return false;
        if (plainMountIds())
            m_system->setNextMountId(freed);
        if (!m_system->mount(partition, volume))
            return false;
        if (card.isEmpty())
            return true;
        if (plainMountIds())
            m_system->setNextMountId(cardFreed);
        return m_system->mount(cardDisk.name + QLatin1Char('1'), card);
    }

    // Runs the client's test action on its thread; whether it ended done, and its code.
    static bool actionDone(JXClient& client, int* code = nullptr)
    {
        if (!client.updateTotal(QString(), QString()) || !client.wait(60000))
            return false;
        QCoreApplication::processEvents();
        int told = 0;
        const bool failed = client.getError(&told);
        if (code)
            *code = told;
        return !failed;
    }

    // The names each list of the map device gives, read by its actions.
    static QStringList listNames(MapSteps& device, const QString& list)
    {
        QVector<JXClientData> items;
        if (list == QLatin1String("ride list"))
            device.getTracks(items);
        else if (list == QLatin1String("route list"))
            device.getRoutes(items);
        else if (list == QLatin1String("POI list"))
            device.getPOIs(items);
        else
            device.getWorkouts(items);
        QStringList names;
        for (const JXClientData& item : qAsConst(items))
            names << item.name;
        return names;
    }

    // The map device's data actions, each as the user presses it: true when it did its work on the stick at the drive.
    bool mapDataAction(const QString& action, MapSteps& device, const QMap<QString, QStringList>& listed)
    {
        if (action.endsWith(QLatin1String(" list")))
            return listNames(device, action) == listed.value(action);
        if (action == QLatin1String("upload")) {
            QString package = path(QStringLiteral("work/upload.zip"));
            if (!device.prepareUploadData(package, true))
                return false;
            QuaZip zip(package);
            return zip.open(QuaZip::mdUnzip) && zip.getFileNameList().contains(QStringLiteral("flash.dat"));
        }
        if (action == QLatin1String("share import")) {
            writeFile(path(QStringLiteral("work/pack/ride.pmz")), kSharedTrackGpx);
            QStringList files{QStringLiteral("ride.pmz")};
            const QString package = path(QStringLiteral("work/share.zip"));
            return device.zipFiles(package, path(QStringLiteral("work/pack")), files) &&
                   device.setShareData(package) &&
                   kindOf(kCycling + QLatin1String("data/route/route-1.gpx")) == JXDeviceVolume::Kind::File;
        }
        if (action == QLatin1String("delete")) {
            return device.deleteTrack(int(kStoredRide)) &&
                   kindOf(kRideLogs + QLatin1Char('/') + kStoredGps) == JXDeviceVolume::Kind::Missing;
        }
        return device.saveProfile({{QStringLiteral("User Name"), QStringLiteral("Bob")}}) &&
               JXTestFiles::readAll(onVolume(kCycling + QLatin1String("user_settings.xml"))).contains("Bob");
    }

    static void addMountAgainRows(const QStringList& cases)
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("pulled");
        QTest::addColumn<bool>("sameRoot");
        for (const QString& what : cases) {
            for (const bool pulled : {false, true}) {
                for (const bool sameRoot : {true, false})
                    QTest::addRow("%s, %s, %s", qPrintable(what), pulled ? "pulled and plugged again" : "remounted",
                                  sameRoot ? "its root's numbers kept" : "another root")
                        << what << pulled << sameRoot;
            }
        }
    }

private slots:
    void initTestCase()
    {
        makeDatabases();
    }

    void init()
    {
        startVolume();
        // The Zelto60 keeps its files where the fixture's map model does.
        QSettings(JXEnv::getInstance()->getJXSettingPath(), QSettings::IniFormat)
            .setValue(QStringLiteral("Zelto60/deviceinipath"), QStringLiteral("/oriska/device.ini"));
        m_system = mountedVolume();
        JXOperatingSystem::clearSimulatedActions();
    }

    void cleanup()
    {
        JXFileCallWatch::setHook({});
        JXFileCallWatch::stop();
        m_system.reset();
        stopVolume();
    }

    // The operation does on its own device what it is for: the check refuses no client of its own volume.
    void ownDeviceIsReached_data() { addRows({QStringLiteral("own device")}); }
    void ownDeviceIsReached()
    {
        Row row = connectedClient();
        QVERIFY(row.client);
        QVERIFY(row.run(*this, *row.client));
    }

    // The device's description file is missing for a moment as the search notes what the volume is (on a FUSE volume
    // a mark renamed over it does that; the search's own read of it went through): the device is still the one the
    // window shows, and its operations reach it.
    void descriptionMissingForAMomentWhenFound_data() { addRows({QStringLiteral("description missing once")}, false); }
    void descriptionMissingForAMomentWhenFound()
    {
        bool failed = false;
        JXFileCallWatch::start(m_volume);
        JXFileCallWatch::setHook([&](const char*, int folder, const char* name) {
            const QString named = JXFileCallWatch::hookedPath(folder, name);
            if (failed || !(named.endsWith(QLatin1String("/device.txt")) || named.endsWith(QLatin1String("/device.ini"))))
                return 0;
            failed = true;
            return ENOENT;
        });
        Row row = connectedClient();
        JXFileCallWatch::setHook({});
        JXFileCallWatch::stop();
        QVERIFY(failed);
        QVERIFY(row.client);
        QVERIFY(row.run(*this, *row.client));
    }

    // A retired client's operation reaches nothing at its drive, whatever is there, and says so.
    void retiredClientIsRefused_data() { addRows({QStringLiteral("retired")}); }
    void retiredClientIsRefused()
    {
        Row row = connectedClient();
        QVERIFY(row.client);
        const JXTestFiles::FileSnapshot before = JXTestFiles::snapshot(m_volume);
        row.client->markRetired();
        JXWarningCount logged;
        const bool worked = row.run(*this, *row.client);
        logged.stop();
        QVERIFY(!worked);
        QVERIFY(logged.warnings() > 0);
        QCOMPARE(JXTestFiles::snapshot(m_volume), before);
        QVERIFY(JXOperatingSystem::simulatedActions().filter(QStringLiteral("unmount")).isEmpty());
    }

    // A was pulled and B, of the same model, came at the same mount point on the same file system before the
    // manager retired A's client, and before A's client reached its drive at all: A's first operation writes,
    // announces and ejects nothing on B, and answers false.
    void nextDeviceAtTheSameMountIsRefused_data() { addRows({QStringLiteral("next device")}); }
    void nextDeviceAtTheSameMountIsRefused()
    {
        const QString volumeB = makeDeviceB();
        Row row = connectedClient();
        QVERIFY(row.client);
        QVERIFY(swapInDeviceB(volumeB));
        const JXTestFiles::FileSnapshot bBefore = JXTestFiles::snapshot(m_volume);
        const JXTestFiles::FileSnapshot aBefore = JXTestFiles::snapshot(path(QStringLiteral("volumeA-away")));
        JXWarningCount logged;
        const bool worked = row.run(*this, *row.client);
        logged.stop();
        QVERIFY(!worked);
        QVERIFY(logged.warnings() > 0);
        QCOMPARE(JXTestFiles::snapshot(m_volume), bBefore);
        QCOMPARE(JXTestFiles::snapshot(path(QStringLiteral("volumeA-away"))), aBefore);
        QVERIFY(JXOperatingSystem::simulatedActions().filter(QStringLiteral("unmount")).isEmpty());
        // B's own client, made while A's lives on with its claim of the same drive, reaches B; A's still does not.
        Row next = connectedClient();
        QVERIFY(next.client);
        QVERIFY(next.run(*this, *next.client));
        QString drive;
        QVERIFY(!row.client->getDrive(drive));
    }

    // B is swapped in at A's drive as the operation first changes anything there (a removal, a rename, a new folder,
    // a write): nothing more of it reaches B, neither another file, another removal nor the announcement, and the
    // operation does not answer true.
    void deviceSwappedDuringTheOperationGetsNothing_data() { addRows({QStringLiteral("swapped")}, false); }
    void deviceSwappedDuringTheOperationGetsNothing()
    {
        const QString volumeB = makeDeviceB();
        Row row = connectedClient();
        QVERIFY(row.client);
        const JXTestFiles::FileSnapshot bBefore = JXTestFiles::snapshot(volumeB);
        bool swapped = false;
        bool swapWorked = false;
        const QString volumeA = QDir::cleanPath(QFileInfo(m_volume).canonicalFilePath());
        JXFileCallWatch::start(m_volume);
        JXFileCallWatch::setHook([&](const char* call, int folder, const char* name) {
            if (swapped || !JXFileCallWatch::hookedCallChanges(call))
                return 0;
            const QString changed = JXFileCallWatch::hookedPath(folder, name);
            if (changed.startsWith(volumeA + QLatin1Char('/'))) {
                swapped = true;
                swapWorked = swapInDeviceB(volumeB);
            }
            return 0;
        });
        const bool worked = row.run(*this, *row.client);
        JXFileCallWatch::setHook({});
        JXFileCallWatch::stop();
        QVERIFY2(swapped, "the operation changed nothing on its device");
        QVERIFY(swapWorked);
        QCOMPARE(JXTestFiles::snapshot(m_volume), bBefore);
        // An operation of one file placed it on A, held open, before B came: that one may answer true.
        QFETCH(QString, operation);
        if (operation != QLatin1String("boot loader copy") && operation != QLatin1String("profile save"))
            QVERIFY(!worked);
    }

    // The library lists and reads by the drive's path: B is swapped in at A's drive as the library opens A's first
    // record. The list holds nothing of B's (its workout of A's name in a later class, its lap summary under A's
    // ride's name); what the list read of A before is dropped with it, since the device is no longer A.
    void libraryListSwappedPartWay_data()
    {
        QTest::addColumn<QString>("list");
        QTest::newRow("tracks") << QStringLiteral("tracks");
        QTest::newRow("workouts") << QStringLiteral("workouts");
    }
    void libraryListSwappedPartWay()
    {
        QFETCH(QString, list);
        const QString volumeB = makeDeviceB();
        QByteArray workout(36, '\0');
        workout[4] = 77; // B's workout identifier
        writeFile(volumeB + QLatin1String("/Workout/1-0-0/250102030405.wkt"), workout);
        QByteArray ride(88 + 56, '\0');
        ride[88 + 8] = char(0xE7); // B's lap distance, 999
        ride[88 + 9] = 0x03;
        writeFile(volumeB + QLatin1String("/Activity/250102030405.gal"), ride);
        const auto client = galDevice();
        QString drive;
        QVERIFY(client->getDrive(drive));
        const QString volumeA = QDir::cleanPath(QFileInfo(m_volume).canonicalFilePath());
        bool swapped = false;
        bool swapWorked = false;
        JXFileCallWatch::start(m_volume);
        JXFileCallWatch::setHook([&](const char*, int folder, const char* name) {
            const QString named = JXFileCallWatch::hookedPath(folder, name);
            if (!swapped && named.startsWith(volumeA + QLatin1Char('/')) &&
                (named.endsWith(QLatin1String(".gal")) || named.endsWith(QLatin1String(".wkt")))) {
                swapped = true;
                swapWorked = swapInDeviceB(volumeB);
            }
            return 0;
        });
        QVector<JXClientData> items;
        if (list == QLatin1String("tracks"))
            client->getTracks(items);
        else
            client->getWorkouts(items);
        JXFileCallWatch::setHook({});
        JXFileCallWatch::stop();
        QVERIFY(swapped && swapWorked);
        for (const JXClientData& item : qAsConst(items)) {
            QVERIFY(item.id != 77);
            QVERIFY(item.distance != 999);
        }
        QVERIFY(items.isEmpty());
    }

    // Everything the kernel tells of the root stays (device, inode, a mount number that the next mount may get
    // again), only the device is another, before or after the client first reached its drive: the device's UUID,
    // read below the root held from the description file the search read, refuses it. Once the drive was reached,
    // a kernel's mount number that is never given again stands for the device, and nothing is read again.
    void otherDeviceBehindTheSameRootIsRefused_data()
    {
        addRows({QStringLiteral("before the first operation"), QStringLiteral("after an operation")});
    }
    void otherDeviceBehindTheSameRootIsRefused()
    {
        QFETCH(QString, scenario);
        const bool reachedBefore = scenario == QLatin1String("after an operation");
        if (reachedBefore && !plainMountIds())
            QSKIP("the mount's own number tells mounts apart on this kernel; the plain-mount-id variant runs this");
        Row row = connectedClient();
        QVERIFY(row.client);
        QString drive;
        if (reachedBefore)
            QVERIFY(row.client->getDrive(drive));
        giveAnotherDevice(m_volume);
        const JXTestFiles::FileSnapshot before = JXTestFiles::snapshot(m_volume);
        const bool worked = row.run(*this, *row.client);
        QVERIFY(!worked);
        QCOMPARE(JXTestFiles::snapshot(m_volume), before);
        QVERIFY(JXOperatingSystem::simulatedActions().filter(QStringLiteral("unmount")).isEmpty());
    }

    // A device whose description gives no UUID says so of itself: its own client reaches its drive, on either kernel.
    void deviceWithoutUuid_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("scenario");
        for (const Family& family : families())
            QTest::newRow(qPrintable(family.name)) << family.name << family.operations.first().first << QString();
    }
    void deviceWithoutUuid()
    {
        writeFile(onVolume(QStringLiteral("oriska/device.ini")), "[LaunchSec]\r\nVersion=1.0.2.3\r\n");
        writeFile(onVolume(QStringLiteral("System/device.txt")), "[OS]\nVersion=1.9\n[BootLoader]\nVersion=B05\n");
        writeFile(onVolume(QStringLiteral("device.ini")), "[OS]\nVersion=30\n[BootLoader]\nVersion=R001\n");
        QFETCH(QString, family);
        for (const Family& candidate : families()) {
            if (candidate.name != family)
                continue;
            const Client client = candidate.make(*this);
            QString drive;
            QVERIFY(client->getDrive(drive));
        }
    }

    // A file-update device whose description file gives an empty UUID, or one shorter than a full one, is found and
    // shown by the search, and its own client serves it while it stays at its mount, on a plain folder and on FAT,
    // also where the description file is missing for a moment at the first action (read again, as the search reads
    // it). A device put in its place that says the same of itself is refused where its root differs, or its disk:
    // the next stick is on another disk even where its disk's name, its root's numbers and its mount's number recur.
    void deviceWithoutAFullUuid_data()
    {
        QTest::addColumn<bool>("fat");
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<QString>("scenario");
        for (const bool fat : {false, true}) {
            for (const QString& uuid : {QString(), QStringLiteral("AB12")}) {
                for (const QString& scenario : {QStringLiteral("own"), QStringLiteral("description missing once"),
                                                QStringLiteral("another root"), QStringLiteral("another disk")}) {
                    // Another root on FAT is another FAT mount: its numbers may all recur, and another disk tells it.
                    if (fat && scenario == QLatin1String("another root"))
                        continue;
                    QTest::newRow(
                        qPrintable(QStringLiteral("%1, uuid \"%2\", %3")
                                       .arg(fat ? QStringLiteral("FAT") : QStringLiteral("folder"), uuid, scenario)))
                        << fat << uuid << scenario;
                }
            }
        }
    }
    void deviceWithoutAFullUuid()
    {
        QFETCH(bool, fat);
        QFETCH(QString, uuid);
        QFETCH(QString, scenario);
        JXRealMount fatVolume;
        if (fat) {
            if (!JXRealMount::isFatPossible())
                QSKIP("a FAT volume needs root, /dev/fuse, fusefat and mkfs.fat");
            // The stick's partition mounted on an empty folder, as FUSE wants it.
            QVERIFY(m_system->unmount(m_volume));
            m_volume = path(QStringLiteral("fat"));
            QVERIFY(QDir().mkpath(m_volume));
            QVERIFY(fatVolume.mountFatImage(path(QStringLiteral("fat.img")), 9 * 1024 * 1024, 16, 2048, m_volume));
            QVERIFY(m_system->mount(QStringLiteral("sdb1"), m_volume));
        }
        const QByteArray text =
            "[MODEL]\nModel=" + kFitModel.toLatin1() + "\n[UUID]\nUUID=" + uuid.toLatin1() + "\n[OS]\nVersion=1.9\n";
        writeFile(onVolume(QStringLiteral("System/device.txt")), text);
        const QString volumeB = path(QStringLiteral("volumeB"));
        writeFile(volumeB + QLatin1String("/System/device.txt"), text);
        const QString package = path(QStringLiteral("work/Total.zip"));
        writeFile(package,
                  JXTestPackage::packageBytes("[OS]\nName=os.bin\nVersion=2.0\n", {{"os.bin", QByteArray(5000, 'o')}}));
        if (scenario.startsWith(QLatin1String("another"))) {
            const auto client = fitDevice();
            QVERIFY(scenario == QLatin1String("another root") ? swapInDeviceB(volumeB) : putAnotherDiskAtTheDrive());
            const JXTestFiles::FileSnapshot before = JXTestFiles::snapshot(m_volume);
            QVERIFY(!client->_updateTotal(package, QString()));
            QCOMPARE(JXTestFiles::snapshot(m_volume), before);
            return;
        }
        // Missing at the n-th open of the update, for every n up to the update's last open of it (a fresh client
        // each time: the first reach of its drive reads it too).
        const QString description =
            QDir::cleanPath(QFileInfo(m_volume).canonicalFilePath()) + QLatin1String("/System/device.txt");
        const auto cleanUp = qScopeGuard([] {
            JXFileCallWatch::setHook({});
            JXFileCallWatch::stop();
        });
        for (int missAt = scenario == QLatin1String("own") ? 0 : 1;; ++missAt) {
            QVERIFY(missAt < 100);
            QFile::remove(onVolume(QStringLiteral("os.bin")));
            const auto client = fitDevice();
            int opened = 0;
            JXFileCallWatch::start(m_volume);
            JXFileCallWatch::setHook([&](const char*, int folder, const char* name) {
                return JXFileCallWatch::hookedPath(folder, name) == description && ++opened == missAt ? ENOENT : 0;
            });
            QVERIFY2(client->_updateTotal(package, QString()), qPrintable(QStringLiteral("missing at %1").arg(missAt)));
            JXFileCallWatch::setHook({});
            JXFileCallWatch::stop();
            QCOMPARE(JXTestFiles::readAll(onVolume(QStringLiteral("os.bin"))), QByteArray(5000, 'o'));
            if (missAt == 0 || opened <= missAt)
                break;
        }
    }

    // A family that writes or ejects by its drive's path, around the base's check, is refused by the volume layer
    // (and stops the test programs, which set JX_DEVICE_DRIVE_FATAL); through the base the same write works.
    void driveReachedAroundItsClientIsRefused()
    {
        QVERIFY(qEnvironmentVariableIsSet("JX_DEVICE_DRIVE_FATAL"));
        qunsetenv("JX_DEVICE_DRIVE_FATAL");
        const auto fatalAgain = qScopeGuard([] { qputenv("JX_DEVICE_DRIVE_FATAL", "1"); });
        stRegDevInfo info;
        info.code = QStringLiteral("AB12");
        info.modelName = kFitModel;
        std::unique_ptr<BypassingClient, JXClientDisposer> client(new BypassingClient);
        client->setDeviceService(
            JXFSDeviceService::found(m_volume, &info, onVolume(QStringLiteral("System/device.txt"))));
        JXWarningCount logged;
        QVERIFY(!client->writeAroundTheBase(QStringLiteral("around.txt")));
        QVERIFY(!client->ejectAroundTheBase());
        logged.stop();
        QVERIFY(logged.warnings() >= 2);
        QVERIFY(!QFileInfo::exists(onVolume(QStringLiteral("around.txt"))));
        QVERIFY(JXOperatingSystem::simulatedActions().filter(QStringLiteral("unmount")).isEmpty());
        QVERIFY(client->writeThroughTheBase(QStringLiteral("through.txt")));
        QCOMPARE(JXTestFiles::readAll(onVolume(QStringLiteral("through.txt"))), QByteArray("through"));
        // Once the client is gone its drive is no one's: the computer's own writes there are left alone.
        client.reset();
        QVERIFY(JXDeviceVolume(m_volume).writeFile(QStringLiteral("after.txt"), "after"));
    }

    // A service that no volume search made notes nothing of the volume at its drive: its client reaches nothing
    // there, its own device included, whatever path of the family asks.
    void serviceNotMadeBySearchReachesNothing()
    {
        stRegDevInfo info;
        info.code = QStringLiteral("AB12");
        info.modelName = kFitModel;
        std::unique_ptr<BypassingClient, JXClientDisposer> client(new BypassingClient);
        client->setDeviceService(new JXFSDeviceService(m_volume, &info, onVolume(QStringLiteral("System/device.txt"))));
        const JXTestFiles::FileSnapshot before = JXTestFiles::snapshot(m_volume);
        JXWarningCount logged;
        QString drive;
        QVERIFY(!client->getDrive(drive));
        QVERIFY(!client->writeThroughTheBase(QStringLiteral("through.txt")));
        QVERIFY(!client->ejectOwnDrive());
        logged.stop();
        QVERIFY(logged.warnings() >= 3);
        QCOMPARE(JXTestFiles::snapshot(m_volume), before);
        QVERIFY(JXOperatingSystem::simulatedActions().filter(QStringLiteral("unmount")).isEmpty());
    }

    // Where the UUID tells the devices apart, a read of it that fails refuses the drive that once, and only then:
    // the device is taken neither for its own nor for another one for good, before or after it was first found.
    void uuidUnreadableOnceIsNeitherOwnNorAnother()
    {
        stRegDevInfo info;
        info.code = QStringLiteral("AB12");
        info.modelName = kFitModel;
        std::unique_ptr<BypassingClient, JXClientDisposer> client(new BypassingClient);
        client->setDeviceService(
            JXFSDeviceService::found(m_volume, &info, onVolume(QStringLiteral("System/device.txt"))));
        const QString description = onVolume(QStringLiteral("System/device.txt"));
        const QString away = onVolume(QStringLiteral("System/device.away"));
        const auto unreadable = [&] {
            return QFile::rename(description, away) && QDir().mkdir(description);
        };
        const auto readable = [&] { return QDir().rmdir(description) && QFile::rename(away, description); };
        QString drive;
        for (int round = 0; round < 2; ++round) {
            QVERIFY(unreadable());
            // The first reach reads it wherever the search read one; later ones only where mount numbers recur.
            QCOMPARE(client->getDrive(drive), round > 0 && !plainMountIds());
            QVERIFY(readable());
            QVERIFY(client->getDrive(drive));
            QCOMPARE(drive, m_volume);
        }
        QVERIFY(client->writeThroughTheBase(QStringLiteral("through.txt")));
    }

    // Paths that reach a claimed drive without naming it as a volume's root: a volume of the folder that holds the
    // drive, and an unpacker given a folder of the drive; and work by path that skips the step confirming the device
    // (a library call, a volume made from the path). Each is refused; the unpack through the base and the read
    // within a step work.
    void drivePlantedAroundItsClientIsRefused_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::newRow("write below the drive's parent") << QStringLiteral("parent write");
        QTest::newRow("drive removed from its parent") << QStringLiteral("parent remove");
        QTest::newRow("unpack onto the drive by path") << QStringLiteral("unpack");
        QTest::newRow("library call within the use, outside a step") << QStringLiteral("library outside a step");
        QTest::newRow("library call without a use") << QStringLiteral("library without a use");
        QTest::newRow("volume by path within the use, outside a step") << QStringLiteral("volume outside a step");
    }
    void drivePlantedAroundItsClientIsRefused()
    {
        QFETCH(QString, plant);
        qunsetenv("JX_DEVICE_DRIVE_FATAL");
        const auto fatalAgain = qScopeGuard([] { qputenv("JX_DEVICE_DRIVE_FATAL", "1"); });
        stRegDevInfo info;
        info.code = QStringLiteral("AB12");
        info.modelName = kFitModel;
        std::unique_ptr<BypassingClient, JXClientDisposer> client(new BypassingClient);
        client->setDeviceService(
            JXFSDeviceService::found(m_volume, &info, onVolume(QStringLiteral("System/device.txt"))));
        const QString zip = path(QStringLiteral("planted.zip"));
        writeFile(zip, JXTestPackage::zipBytes({{QStringLiteral("a.txt"), QByteArray("unpacked")}}));
        writeFile(onVolume(QStringLiteral("keep.txt")), "kept");
        JXWarningCount logged;
        if (plant == QLatin1String("parent write")) {
            QVERIFY(!client->writeFromTheDriveParent(QStringLiteral("around.txt")));
            QVERIFY(!QFileInfo::exists(onVolume(QStringLiteral("around.txt"))));
        } else if (plant == QLatin1String("parent remove")) {
            QVERIFY(!client->removeTheDriveFromItsParent());
        } else if (plant == QLatin1String("library outside a step")) {
            QVERIFY(!client->libraryDeleteOutsideAStep(QStringLiteral("250102030405.gal")));
            QVERIFY(QFileInfo::exists(onVolume(QStringLiteral("Activity/250102030405.gal"))));
        } else if (plant == QLatin1String("library without a use")) {
            QVERIFY(!client->libraryDeleteWithoutAUse(QStringLiteral("250102030405.gal")));
            QVERIFY(QFileInfo::exists(onVolume(QStringLiteral("Activity/250102030405.gal"))));
        } else if (plant == QLatin1String("volume outside a step")) {
            QVERIFY(!client->volumeByPathOutsideAStep(QStringLiteral("keep.txt")));
            QVERIFY(client->volumeByPathWithinAStep(QStringLiteral("keep.txt")));
        } else {
            QVERIFY(!client->unpackOntoTheDrive(zip, QStringLiteral("Unpacked")));
            QVERIFY(!QFileInfo::exists(onVolume(QStringLiteral("Unpacked/a.txt"))));
            QVERIFY(client->unpackThroughTheBase(zip, QStringLiteral("Through")));
            QCOMPARE(JXTestFiles::readAll(onVolume(QStringLiteral("Through/a.txt"))), QByteArray("unpacked"));
        }
        logged.stop();
        QVERIFY(logged.warnings() >= 1);
        QCOMPARE(JXTestFiles::readAll(onVolume(QStringLiteral("keep.txt"))), QByteArray("kept"));
    }

    // The stick is pulled and plugged again as an update runs on its client's thread, after the update changed it:
    // right after the closed library's UpdateProfile, whose own writes by path were never flushed and go with the
    // pull; or right after a file of the update was placed and flushed, before the update next reaches the drive. The
    // same stick comes back at the same folder, mounted anew, its root's numbers kept or another root. The update is
    // never reported done with the stick lacking what it wrote, and one that does not end done changes nothing on the
    // new mount. A family that reaches its drive anew for each step meets the new mount there and ends as for another
    // device (the user is asked to connect the device again); the file-update family writes its whole update through
    // the root it checked first, and goes on only where that root is still the one at the drive.
    void stickPluggedAgainAfterTheActionChangedIt_data()
    {
        QTest::addColumn<QString>("family");
        // "UpdateProfile", or the name of the file placed (written, for the unpack) before the stick goes.
        QTest::addColumn<QString>("moment");
        QTest::addColumn<int>("profileResult");
        QTest::addColumn<bool>("sameRoot");
        QTest::addColumn<bool>("endsAsForAnotherDevice");
        for (const bool sameRoot : {true, false}) {
            const QString root =
                sameRoot ? QStringLiteral(", its root's numbers kept") : QStringLiteral(", another root");
            for (const int result : {2, 1})
                QTest::newRow(
                    qPrintable(QStringLiteral("gal, right after UpdateProfile answered %1").arg(result) + root))
                    << QStringLiteral("gal") << QStringLiteral("UpdateProfile") << result << sameRoot << true;
            QTest::newRow(qPrintable(QStringLiteral("gal, after its boot loader was placed") + root))
                << QStringLiteral("gal") << QStringLiteral("iap.bin") << 2 << sameRoot << true;
            QTest::newRow(qPrintable(QStringLiteral("Zelto50CR, after its image was placed") + root))
                << QStringLiteral("Zelto50CR") << QStringLiteral("Tirna.bin") << 0 << sameRoot << true;
            QTest::newRow(qPrintable(QStringLiteral("fit, after its image was placed") + root))
                << QStringLiteral("fit") << QStringLiteral("os.bin") << 0 << sameRoot << false;
            QTest::newRow(qPrintable(QStringLiteral("a package unpacked onto the drive by path") + root))
                << QStringLiteral("unpack") << QStringLiteral("a.txt") << 0 << sameRoot << true;
        }
    }
    void stickPluggedAgainAfterTheActionChangedIt()
    {
        QFETCH(QString, family);
        QFETCH(QString, moment);
        QFETCH(int, profileResult);
        QFETCH(bool, sameRoot);
        QFETCH(bool, endsAsForAnotherDevice);
        const QString package = path(QStringLiteral("work/Total.zip"));
        Client client;
        if (family == QLatin1String("gal")) {
            client = searchedClient<OpenGalDevice>(kGalModel, QStringLiteral("ZG20"), QStringLiteral("device.ini"));
            const QByteArray bootLoader = moment == QLatin1String("iap.bin") ? "R002" : "R001";
            writeFile(package,
                      JXTestPackage::zipBytes({{"release.ini", "[IMG]\nName=Dolvrane\nSize=4\n[OS]\nVersion=30\n"
                                                               "[BootLoader]\nVersion=" +
                                                                   bootLoader + "\n"},
                                               {"Dolvrane.bin", "image"},
                                               {"iap.bin", "boot loader"},
                                               {"Profile.bin", "profile"},
                                               {"ProfileMap.txt", "map"}}));
            GalSetUpdateProfileResult(profileResult);
        } else if (family == QLatin1String("Zelto50CR")) {
            client = searchedClient<OpenZelto50>(kModel, QStringLiteral("1104"), QStringLiteral("device.ini"));
            writeFile(package, JXTestPackage::packageBytes("[OS]\nVersion=2.0\n", {{"Tirna.bin", "image"}}));
        } else if (family == QLatin1String("unpack")) {
            client =
                searchedClient<UnpackingClient>(kFitModel, QStringLiteral("AB12"), QStringLiteral("System/device.txt"));
            writeFile(package, JXTestPackage::zipBytes({{QStringLiteral("a.txt"), QByteArray("unpacked")}}));
        } else {
            auto device =
                searchedClient<OpenFitDevice>(kFitModel, QStringLiteral("AB12"), QStringLiteral("System/device.txt"));
            static_cast<OpenFitDevice&>(*device).setReadBackTiming(2000, 20);
            client = std::move(device);
            writeFile(package, JXTestPackage::packageBytes("[OS]\nName=os.bin\nVersion=2.0\n",
                                                           {{"os.bin", QByteArray(5000, 'o')}}));
        }
        QVERIFY(client);

        std::atomic<bool> replugged{false};
        bool replugWorked = false;
        JXTestFiles::FileSnapshot atReplug;
        const auto pullAndPlugAgain = [&](const QStringList& lost) {
            replugWorked = plugAgain(lost, sameRoot);
            atReplug = JXTestFiles::snapshot(m_volume);
            replugged = true;
        };
        // The library writes the profile onto the volume by its path, on its own, and flushes nothing.
        std::function<void(const QString&)> libraryWork = [&](const QString& volume) {
            if (!JXTestFiles::writeBytes(volume + QLatin1String("Profile/Profile.bin"), "the new profile"))
                qWarning("the library's profile was not written");
            if (moment == QLatin1String("UpdateProfile") && !replugged)
                pullAndPlugAgain({QStringLiteral("Profile/Profile.bin")});
        };
        GalSetUpdateProfileWork(&runLibraryWork, &libraryWork);
        // Before the locals the hooks use go, also where a check below fails.
        const auto settle = qScopeGuard([&client] {
            JXFileCallWatch::setHook({});
            JXFileCallWatch::stop();
            GalResetLibrary();
            static_cast<void>(client->wait(60000)); // bounded: a test that failed already ends
        });
        // Once the file is placed on the volume (and, as the volume does, flushed), the stick goes before the update
        // reaches the drive's root again.
        if (moment != QLatin1String("UpdateProfile")) {
            const QThread* running = client.get();
            const QStringList roots{m_volume, QDir::cleanPath(QFileInfo(m_volume).canonicalFilePath())};
            auto placed = std::make_shared<bool>(false);
            JXFileCallWatch::start(m_volume);
            JXFileCallWatch::setHook([&, running, roots, placed](const char* call, int folder, const char* name) {
                if (QThread::currentThread() != running || replugged)
                    return 0;
                const QString named = JXFileCallWatch::hookedPath(folder, name);
                if (JXFileCallWatch::hookedCallChanges(call) && named.startsWith(roots.last() + QLatin1Char('/')) &&
                    named.endsWith(QLatin1Char('/') + moment))
                    *placed = true;
                else if (*placed && roots.contains(named))
                    pullAndPlugAgain({});
                return 0;
            });
        }

        QVERIFY(client->updateTotal(package, QString()));
        QVERIFY(client->wait(60000));
        QCoreApplication::processEvents();
        QVERIFY2(replugged, "the stick was not pulled");
        QVERIFY(replugWorked);
        int code = 0;
        const bool done = !client->getError(&code);
        if (endsAsForAnotherDevice) {
            QVERIFY2(!done, "the update was reported done at the new mount");
            QCOMPARE(code, JXClient::DeviceChangedError);
        }
        if (done)
            QVERIFY2(holdsTheUpdate(family, moment, profileResult), "the update was reported done, the stick lacks it");
        else
            QCOMPARE(JXTestFiles::snapshot(m_volume), atReplug);
    }

    // The stick shown is pulled and plugged again as an action runs on its client's thread, before the action changed
    // it: after the action only read it, or wrote a folder of the computer's own. The same stick at its new mount is
    // the device shown: the action's change reaches it there, and the take-up is a line of the log the user keeps (a
    // warning, as the refusals are).
    void stickMountedAnewBeforeTheActionChangedItIsTakenUp_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("sameRoot");
        for (const bool sameRoot : {true, false}) {
            const QString root =
                sameRoot ? QStringLiteral(", its root's numbers kept") : QStringLiteral(", another root");
            QTest::newRow(qPrintable(QStringLiteral("after the action read it") + root))
                << QStringLiteral("read") << sameRoot;
            QTest::newRow(qPrintable(QStringLiteral("after the action wrote a folder of the computer") + root))
                << QStringLiteral("computer") << sameRoot;
        }
    }
    void stickMountedAnewBeforeTheActionChangedItIsTakenUp()
    {
        QFETCH(QString, before);
        QFETCH(bool, sameRoot);
        Client client =
            searchedClient<TwoStepClient>(kFitModel, QStringLiteral("AB12"), QStringLiteral("System/device.txt"));
        QVERIFY(client);
        auto& steps = static_cast<TwoStepClient&>(*client);
        const QString local = path(QStringLiteral("work"));
        if (before == QLatin1String("read"))
            steps.first = [](TwoStepClient& device) {
                return device.readThroughTheBase(QStringLiteral("System/device.txt"));
            };
        else
            steps.first = [local](TwoStepClient&) {
                return JXDeviceVolume(local).writeFile(QStringLiteral("local.txt"), "local");
            };
        bool replugWorked = false;
        steps.meanwhile = [&] { replugWorked = plugAgain({}, sameRoot); };
        WarningTexts logged;
        QVERIFY(client->updateTotal(QString(), QString()));
        QVERIFY(client->wait(60000));
        QCoreApplication::processEvents();
        QVERIFY(replugWorked);
        QVERIFY2(!client->getError(nullptr), qPrintable(WarningTexts::texts().join(QLatin1String(" | "))));
        QCOMPARE(JXTestFiles::readAll(onVolume(QStringLiteral("after.txt"))), QByteArray("through"));
        QVERIFY2(
            !WarningTexts::texts().filter(QStringLiteral("was mounted anew; it is reached at its new mount")).isEmpty(),
            "the take-up is not in the user's log");
    }

    // An action changed the stick, which was then plugged again: that action ends as for another device. The user's
    // next action on the same client, which has changed nothing yet, finds the same stick at its new mount and
    // reaches it there; what the first one did is not held against it.
    void nextActionAfterARefusedOneTakesTheNewMountUp()
    {
        Client client =
            searchedClient<TwoStepClient>(kFitModel, QStringLiteral("AB12"), QStringLiteral("System/device.txt"));
        QVERIFY(client);
        auto& steps = static_cast<TwoStepClient&>(*client);
        steps.first = [](TwoStepClient& device) { return device.writeThroughTheBase(QStringLiteral("first.txt")); };
        bool replugWorked = false;
        steps.meanwhile = [&] { replugWorked = plugAgain({}, false); };
        QVERIFY(client->updateTotal(QString(), QString()));
        QVERIFY(client->wait(60000));
        QCoreApplication::processEvents();
        QVERIFY(replugWorked);
        int code = 0;
        QVERIFY(client->getError(&code));
        QCOMPARE(code, int(JXClient::DeviceChangedError));
        QVERIFY(!QFileInfo::exists(onVolume(QStringLiteral("after.txt"))));

        steps.first = [](TwoStepClient& device) {
            return device.readThroughTheBase(QStringLiteral("System/device.txt"));
        };
        steps.meanwhile = [] {};
        WarningTexts logged;
        QVERIFY(client->updateTotal(QString(), QString()));
        QVERIFY(client->wait(60000));
        QCoreApplication::processEvents();
        QVERIFY2(!client->getError(nullptr), qPrintable(WarningTexts::texts().join(QLatin1String(" | "))));
        QCOMPARE(JXTestFiles::readAll(onVolume(QStringLiteral("after.txt"))), QByteArray("through"));
    }

    // The map device's data actions on the user's own stick, remounted or pulled and plugged again after an earlier
    // action pointed the data layers at it: the action reaches the stick at its new mount, and so does the next one.
    void mapDataActionReachesTheStickMountedAnew_data()
    {
        addMountAgainRows({QStringLiteral("ride list"), QStringLiteral("route list"), QStringLiteral("POI list"),
                           QStringLiteral("workout list"), QStringLiteral("upload"), QStringLiteral("share import"),
                           QStringLiteral("delete"), QStringLiteral("profile save")});
    }
    void mapDataActionReachesTheStickMountedAnew()
    {
        QFETCH(QString, what);
        QFETCH(bool, pulled);
        QFETCH(bool, sameRoot);
        Client client = searchedClient<MapSteps>(kModel, QStringLiteral("1104"), QStringLiteral("device.ini"));
        QVERIFY(client);
        auto& device = static_cast<MapSteps&>(*client);
        QMap<QString, QStringList> listed;
        device.body = [&listed](MapSteps& steps) {
            for (const char* list : {"ride list", "route list", "POI list", "workout list"})
                listed.insert(QLatin1String(list), listNames(steps, QLatin1String(list)));
            return listed.value(QStringLiteral("ride list")) == QStringList{kStoredTitle};
        };
        QVERIFY(actionDone(*client));
        QVERIFY(mountAgain(m_volume, JXSimulatedSystem::Disk(), pulled, sameRoot));

        WarningTexts logged;
        bool worked = false;
        device.body = [&](MapSteps& steps) {
            worked = mapDataAction(what, steps, listed);
            return worked;
        };
        QVERIFY2(actionDone(*client) && worked, qPrintable(WarningTexts::texts().join(QLatin1String(" | "))));
        const QStringList rides = what == QLatin1String("delete") ? QStringList() : QStringList{kStoredTitle};
        device.body = [&rides](MapSteps& steps) { return listNames(steps, QStringLiteral("ride list")) == rides; };
        QVERIFY2(actionDone(*client), qPrintable(WarningTexts::texts().join(QLatin1String(" | "))));
        QCOMPARE(WarningTexts::texts().filter(QStringLiteral("not served")), QStringList());
    }

    // Another stick of the user's batch put at the drive between two actions of the map device: its description file
    // at the root says all the search read, but its own description file says another UUID, or none. The map device's
    // next action never serves its data and changes nothing on it.
    void mapDataActionRefusesAnotherStickOfTheBatchMountedThere_data()
    {
        QTest::addColumn<QByteArray>("uuid");
        QTest::addColumn<bool>("sameRoot");
        for (const char* uuid : {"cd-34", ""}) {
            for (const bool sameRoot : {true, false})
                QTest::addRow("%s, %s", *uuid ? "another UUID" : "no UUID",
                              sameRoot ? "its root's numbers kept" : "another root")
                    << QByteArray(uuid) << sameRoot;
        }
    }
    void mapDataActionRefusesAnotherStickOfTheBatchMountedThere()
    {
        QFETCH(QByteArray, uuid);
        QFETCH(bool, sameRoot);
        Client client = searchedClient<MapSteps>(kModel, QStringLiteral("1104"), QStringLiteral("device.ini"));
        QVERIFY(client);
        auto& device = static_cast<MapSteps&>(*client);
        device.body = [](MapSteps& steps) {
            return listNames(steps, QStringLiteral("ride list")) == QStringList{kStoredTitle};
        };
        QVERIFY(actionDone(*client));
        QVERIFY(mountAgain(m_volume, JXSimulatedSystem::Disk(), true, sameRoot));
        writeFile(onVolume(QStringLiteral("oriska/device.ini")),
                  "[UUID]\r\nUUID=" + uuid + "\r\n[LaunchSec]\r\nVersion=1.0.2.3\r\n");
        const JXTestFiles::FileSnapshot before = JXTestFiles::snapshot(m_volume);

        WarningTexts logged;
        bool deleted = true;
        device.body = [&deleted](MapSteps& steps) {
            deleted = steps.deleteTrack(int(kStoredRide));
            return deleted;
        };
        QVERIFY(!actionDone(*client));
        QVERIFY(!deleted);
        QCOMPARE(JXTestFiles::snapshot(m_volume), before);
        device.body = [](MapSteps& steps) { return !listNames(steps, QStringLiteral("ride list")).isEmpty(); };
        QVERIFY2(!actionDone(*client), "the next action served another stick's data");
        QCOMPARE(JXTestFiles::snapshot(m_volume), before);
    }

    // The Zelto60's own stick, remounted or pulled and plugged again after an action pointed the data layers at it: the
    // next action reads the device's versions and UUID (through its inner client, which has not read them yet) and
    // lists the rides. It reads them from the stick at its new mount, which the action took up; another stick put
    // there, whose root description file says another UUID, gives the action none of its values.
    void zelto60ActionReadsItsStickMountedAnew_data()
    {
        QTest::addColumn<bool>("pulled");
        QTest::addColumn<bool>("sameRoot");
        QTest::addColumn<bool>("another");
        for (const bool another : {false, true}) {
            for (const bool pulled : {false, true}) {
                for (const bool sameRoot : {true, false}) {
                    if (another && !pulled)
                        continue; // another stick comes only plugged in
                    QTest::addRow("%s, %s, %s", another ? "another stick" : "its own stick",
                                  pulled ? "pulled and plugged again" : "remounted",
                                  sameRoot ? "its root's numbers kept" : "another root")
                        << pulled << sameRoot << another;
                }
            }
        }
    }
    void zelto60ActionReadsItsStickMountedAnew()
    {
        QFETCH(bool, pulled);
        QFETCH(bool, sameRoot);
        QFETCH(bool, another);
        Client client = searchedClient<Zelto60Steps>(QStringLiteral("Zelto60"), QStringLiteral("GA60"),
                                                     QStringLiteral("device.ini"));
        QVERIFY(client);
        auto& device = static_cast<Zelto60Steps&>(*client);
        QVERIFY(device.initial());
        const auto rides = [](Zelto60Steps& steps) {
            QVector<JXClientData> items;
            steps.getTracks(items);
            return items.size() == 1 && items.first().name == kStoredTitle;
        };
        device.body = rides;
        QVERIFY(actionDone(*client));
        QVERIFY(mountAgain(m_volume, JXSimulatedSystem::Disk(), pulled, sameRoot));
        if (another)
            writeFile(onVolume(QStringLiteral("device.ini")),
                      "[UUID]\nUUID=ZG20000000000002\n[OS]\nVersion=31\n[BootLoader]\nVersion=R002\n");
        const JXTestFiles::FileSnapshot before = JXTestFiles::snapshot(m_volume);

        WarningTexts logged;
        QString version;
        QString bootLoader;
        QString uuid;
        device.body = [&](Zelto60Steps& steps) {
            return steps.getTotal(version) && steps.getBootloader(bootLoader) && steps.getUUID(uuid) && rides(steps);
        };
        const bool done = actionDone(*client);
        const QString log = WarningTexts::texts().join(QLatin1String(" | "));
        if (another) {
            QVERIFY2(!done, "the action served another stick");
            QVERIFY2(version != QLatin1String("31") && uuid != QLatin1String("ZG20000000000002"),
                     "the action read another stick's values");
            QCOMPARE(JXTestFiles::snapshot(m_volume), before);
            return;
        }
        QVERIFY2(done, qPrintable(log));
        QCOMPARE(version, QStringLiteral("30"));
        QCOMPARE(bootLoader, QStringLiteral("R001"));
        QCOMPARE(uuid, QStringLiteral("ZG20000000000001"));
        QVERIFY2(!log.contains(QLatin1String("not this client's device")) &&
                     !log.contains(QLatin1String("another device than the one found")),
                 qPrintable(log));
    }

    // The file-update family's update on the user's own stick, remounted or pulled and plugged again just before one
    // of the update's looks for its drive, each look before its first change in turn: the first press updates the
    // stick at its new mount.
    void fitUpdateReachesTheStickMountedAnewAtEachLook_data() { addMountAgainRows({QStringLiteral("update")}); }
    void fitUpdateReachesTheStickMountedAnewAtEachLook()
    {
        QFETCH(bool, pulled);
        QFETCH(bool, sameRoot);
        const QString package = path(QStringLiteral("work/Total.zip"));
        writeFile(package, JXTestPackage::packageBytes("[OS]\nName=os.bin\nVersion=2.0\n",
                                                       {{"os.bin", QByteArray(5000, 'o')}}));
        int at = 1;
        for (;; ++at) {
            QFile::remove(onVolume(QStringLiteral("os.bin")));
            QFile::remove(onVolume(QStringLiteral("update.ini")));
            Client client = searchedClient<LookingFitDevice>(kFitModel, QStringLiteral("AB12"),
                                                             QStringLiteral("System/device.txt"));
            QVERIFY(client);
            auto& device = static_cast<LookingFitDevice&>(*client);
            device.setReadBackTiming(2000, 20);
            const QThread* running = client.get();
            bool changed = false;
            bool mounting = false;
            bool mountedAgain = false;
            bool mountWorked = false;
            int look = 0;
            device.beforeLook = [&] {
                if (QThread::currentThread() != running || changed || ++look != at)
                    return;
                mounting = true;
                mountWorked = mountAgain(m_volume, JXSimulatedSystem::Disk(), pulled, sameRoot);
                mounting = false;
                mountedAgain = true;
            };
            const QString root = QDir::cleanPath(QFileInfo(m_volume).canonicalFilePath());
            JXFileCallWatch::start(m_volume);
            JXFileCallWatch::setHook([&, running, root](const char* call, int folder, const char* name) {
                if (QThread::currentThread() == running && !mounting && JXFileCallWatch::hookedCallChanges(call) &&
                    JXFileCallWatch::hookedPath(folder, name).startsWith(root + QLatin1Char('/')))
                    changed = true;
                return 0;
            });
            const auto unhook = qScopeGuard([] {
                JXFileCallWatch::setHook({});
                JXFileCallWatch::stop();
            });
            WarningTexts logged;
            QVERIFY(client->updateTotal(package, QString()));
            QVERIFY(client->wait(60000));
            QCoreApplication::processEvents();
            if (!mountedAgain)
                break; // the update changed the stick before this look
            QVERIFY(mountWorked);
            const QString log = WarningTexts::texts().join(QLatin1String(" | "));
            QVERIFY2(!client->getError(nullptr), qPrintable(QStringLiteral("look %1: ").arg(at) + log));
            QCOMPARE(JXTestFiles::readAll(onVolume(QStringLiteral("os.bin"))), QByteArray(5000, 'o'));
            QVERIFY(QFileInfo(onVolume(QStringLiteral("update.ini"))).isFile());
        }
        QVERIFY2(at > 1, "the update never looked for its drive before its first change");
    }

    // An action changed the card beside its device's drive; then the whole stick was pulled and plugged again. Its next
    // reach of the drive, or of the card, ends as for another device (the user connects it again) and writes nothing
    // more: what it wrote on the card may have left with the old mount.
    void changeOnTheCardThenTheStickPluggedAgain_data()
    {
        QTest::addColumn<bool>("throughTheCard");
        QTest::addColumn<bool>("sameRoot");
        for (const bool throughTheCard : {false, true}) {
            for (const bool sameRoot : {true, false})
                QTest::addRow("next reach %s, %s", throughTheCard ? "of the card" : "of the drive",
                              sameRoot ? "its root's numbers kept" : "another root")
                    << throughTheCard << sameRoot;
        }
    }
    void changeOnTheCardThenTheStickPluggedAgain()
    {
        QFETCH(bool, throughTheCard);
        QFETCH(bool, sameRoot);
        const QString card = path(QStringLiteral("card"));
        QVERIFY(QDir().mkpath(card));
        writeFile(card + QLatin1String("/Countries/Alpha.map"), "map");
        JXSimulatedSystem::Disk cardDisk;
        cardDisk.name = QStringLiteral("sdd");
        cardDisk.minor = 48;
        cardDisk.genericName.clear();
        cardDisk.lun = 1;
        QVERIFY(m_system->addDisk(cardDisk));
        QVERIFY(m_system->addPartition(QStringLiteral("sdd"), QStringLiteral("sdd1"), 49));
        QVERIFY(m_system->mount(QStringLiteral("sdd1"), card));
        Client client =
            searchedClient<StepsClient>(kFitModel, QStringLiteral("AB12"), QStringLiteral("System/device.txt"));
        QVERIFY(client);
        bool firstWorked = false;
        bool replugWorked = false;
        bool nextWorked = true;
        JXTestFiles::FileSnapshot stickAtReplug;
        JXTestFiles::FileSnapshot cardAtReplug;
        static_cast<StepsClient&>(*client).body = [&](StepsClient& device) {
            JXDeviceVolume beside = device.beside(card);
            firstWorked = beside.writeFile(QStringLiteral("first.txt"), "first");
            replugWorked = mountAgain(m_volume, JXSimulatedSystem::Disk(), true, sameRoot, card, cardDisk);
            stickAtReplug = JXTestFiles::snapshot(m_volume);
            cardAtReplug = JXTestFiles::snapshot(card);
            nextWorked = throughTheCard ? beside.writeFile(QStringLiteral("after.txt"), "after")
                                        : device.writeThroughTheBase(QStringLiteral("after.txt"));
            return nextWorked;
        };
        int code = 0;
        QVERIFY(!actionDone(*client, &code));
        QVERIFY(firstWorked);
        QVERIFY(replugWorked);
        QVERIFY(!nextWorked);
        QCOMPARE(code, int(JXClient::DeviceChangedError));
        QCOMPARE(JXTestFiles::snapshot(m_volume), stickAtReplug);
        QCOMPARE(JXTestFiles::snapshot(card), cardAtReplug);
    }

    // Two devices' actions at once: A changed its stick, and B's stick, which B's action has not changed, is remounted.
    // B's action takes its stick up at the new mount; A's stick, pulled and plugged again, is refused to A. What one
    // action changed is its own, never the other's, and a new action leaves the other's alone.
    void twoActionsAtOnceEachJudgedByItsOwnChanges()
    {
        const QString volumeA = m_volume;
        const QString volumeB = path(QStringLiteral("volumeB"));
        QVERIFY(copyTree(volumeA, volumeB));
        giveAnotherDevice(volumeB);
        JXSimulatedSystem::Disk diskB;
        diskB.name = QStringLiteral("sdc");
        diskB.minor = 32;
        diskB.genericName = QStringLiteral("sg2");
        diskB.host = 7;
        QVERIFY(m_system->addDisk(diskB));
        QVERIFY(m_system->addPartition(QStringLiteral("sdc"), QStringLiteral("sdc1"), 33));
        QVERIFY(m_system->mount(QStringLiteral("sdc1"), volumeB));
        Client clientA =
            searchedClient<StepsClient>(kFitModel, QStringLiteral("AB12"), QStringLiteral("System/device.txt"));
        m_volume = volumeB;
        Client clientB =
            searchedClient<StepsClient>(kFitModel, QStringLiteral("AB12"), QStringLiteral("System/device.txt"));
        m_volume = volumeA;
        QVERIFY(clientA && clientB);

        std::mutex mutex;
        std::condition_variable told;
        bool bBegan = false;
        bool aChanged = false;
        bool bDone = false;
        // Bounded, for a test that failed already: each waits for the other's event itself.
        const auto await = [&](const bool& event) {
            std::unique_lock<std::mutex> lock(mutex);
            return told.wait_for(lock, std::chrono::seconds(30), [&event] { return event; });
        };
        const auto tell = [&](bool& event) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                event = true;
            }
            told.notify_all();
        };
        bool aFirst = false;
        bool aReplugged = false;
        bool aAfter = true;
        bool bRemounted = false;
        bool bWrote = false;
        static_cast<StepsClient&>(*clientA).body = [&](StepsClient& device) {
            const bool began = await(bBegan);
            aFirst = device.writeThroughTheBase(QStringLiteral("first.txt"));
            tell(aChanged);
            const bool bWent = await(bDone);
            aReplugged = mountAgain(volumeA, JXSimulatedSystem::Disk(), true, false);
            aAfter = device.writeThroughTheBase(QStringLiteral("after.txt"));
            return began && bWent && aFirst && aAfter;
        };
        static_cast<StepsClient&>(*clientB).body = [&](StepsClient& device) {
            tell(bBegan);
            const bool aWent = await(aChanged);
            bRemounted = mountAgain(volumeB, diskB, false, false);
            bWrote = device.writeThroughTheBase(QStringLiteral("b.txt"));
            tell(bDone);
            return aWent && bWrote;
        };
        WarningTexts logged;
        QVERIFY(clientB->updateTotal(QString(), QString()));
        QVERIFY(clientA->updateTotal(QString(), QString()));
        QVERIFY(clientB->wait(60000));
        QVERIFY(clientA->wait(60000));
        QCoreApplication::processEvents();
        const QString log = WarningTexts::texts().join(QLatin1String(" | "));
        QVERIFY(bRemounted);
        QVERIFY2(bWrote && !clientB->getError(nullptr), qPrintable(log));
        QCOMPARE(JXTestFiles::readAll(volumeB + QLatin1String("/b.txt")), QByteArray("through"));
        QVERIFY(aFirst);
        QVERIFY(aReplugged);
        QVERIFY2(!aAfter, "A's stick, plugged again after A changed it, was taken up");
        int code = 0;
        QVERIFY(clientA->getError(&code));
        QCOMPARE(code, int(JXClient::DeviceChangedError));
        QVERIFY(!QFileInfo::exists(volumeA + QLatin1String("/after.txt")));
    }

    // The window's thread asks a device nothing, not even its root, where a device serves one request at a time and
    // this program's own flush may hold it: a client there names its drive for the platform's tables (a retired one
    // not even that), and reaching the drive is refused there. Off that thread the same client reaches its drive.
    void windowThreadOnlyNamesTheDrive_data()
    {
        QTest::addColumn<QString>("family");
        for (const Family& family : families())
            QTest::newRow(qPrintable(family.name)) << family.name;
    }
    void windowThreadOnlyNamesTheDrive()
    {
        QFETCH(QString, family);
        Client client;
        for (const Family& candidate : families()) {
            if (candidate.name == family)
                client = candidate.make(*this);
        }
        QVERIFY(client);
        qunsetenv("JX_WINDOW_THREAD_FATAL");
        QStringList asked;
        std::mutex askedMutex;
        const QString volume = m_volume;
        JXFileCallWatch::setHook([&](const char* call, int folder, const char* name) {
            const QString path = QFile::decodeName(name);
            if (JXDeviceVolume::onWindowThread() && (folder != AT_FDCWD || path == volume ||
                                                     path.startsWith(volume + QLatin1Char('/')))) {
                std::lock_guard<std::mutex> lock(askedMutex);
                asked << QLatin1String(call) + QLatin1Char(' ') + path;
            }
            return 0;
        });
        JXFileCallWatch::start(m_volume);
        JXDeviceVolume::setWindowThread(QThread::currentThread());
        const auto offTheWindow = qScopeGuard([] {
            JXDeviceVolume::setWindowThread(nullptr);
            JXFileCallWatch::setHook({});
            qputenv("JX_WINDOW_THREAD_FATAL", "1");
        });

        QString drive;
        QVERIFY(client->getDrive(drive));
        QCOMPARE(drive, m_volume);
        JXWarningCount logged;
        QVERIFY(!client->ejectOwnDrive());
        logged.stop();
        QVERIFY(logged.warnings() >= 1);
        {
            std::lock_guard<std::mutex> lock(askedMutex);
            QCOMPARE(asked, QStringList());
        }

        JXDeviceVolume::setWindowThread(nullptr);
        QVERIFY(client->getDrive(drive));
        QCOMPARE(drive, m_volume);
        client->markRetired();
        JXDeviceVolume::setWindowThread(QThread::currentThread());
        QVERIFY(!client->getDrive(drive));
        QVERIFY(drive.isEmpty());
    }

private:
    std::shared_ptr<JXSimulatedSystem> m_system;
    int m_mountsAgain = 0;
};

QTEST_GUILESS_MAIN(TestJXClientDrive)
#include "tst_jxclientdrive.moc"
