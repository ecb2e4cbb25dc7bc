#include <QtTest>

#include <QAtomicInt>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QScopeGuard>
#include <QThreadPool>

#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "device/fitdevice/jxfitdevice.h"
#include "device/volume/jxdevicevolume.h"
#include "device/volume/jxfsdeviceservice.h"
#include "jxfilecallwatch.h"
#include "jxrealmount.h"
#include "jxsimulatedsystem.h"
#include "jxsystembed.h"
#include "system/jxdriveinfo.h"
#include "system/jxmacplatform.h"
#include "system/jxoperatingsystem.h"
#include "system/jxplatform.h"

// The volume at a folder as every look at it takes it (the mount made there last, which the folder reaches), and a
// volume's note taken at one moment although the mount at its folder changes while it is taken.

namespace {

const QByteArray kStickText = "[MODEL]\nModel=Zelto\n[UUID]\nUUID=ZE01000000000001\n";
const QByteArray kOtherText = "[MODEL]\nModel=Zelto\n[UUID]\nUUID=ZE01000000000002\n";

bool writeText(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

quint64 deviceOf(quint32 major, quint32 minor)
{
    return (quint64(major) << 32) | minor;
}

quint64 deviceOf(dev_t device)
{
    return deviceOf(major(device), minor(device));
}

quint64 mountIdOf(const QString& folder)
{
    struct statx info = {};
    if (::statx(AT_FDCWD, QFile::encodeName(folder).constData(), AT_STATX_DONT_SYNC, STATX_MNT_ID, &info) != 0 ||
        (info.stx_mask & STATX_MNT_ID) == 0)
        return 0;
    return info.stx_mnt_id;
}

stRegDevInfo fitRow()
{
    stRegDevInfo row;
    row.code = QStringLiteral("ZE01");
    row.modelName = QStringLiteral("Zelto");
    row.matchText = QStringLiteral("VEXMOR:zelto:Zelto:TIRNA Device:TIRNA MS:TIRNA");
    row.factory = &JXFitDevice::create;
    return row;
}

} // namespace

class TestJXOperatingSystemMounts : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<JXSimulatedSystemBed> m_bed;
    JXSimulatedSystem* m_system = nullptr;

    QString folder(const QString& name) { return m_bed->folder(name); }

    // Another maker's stick, a USB device of its own.
    JXSimulatedSystem::Disk otherMakersDisk()
    {
        JXSimulatedSystem::Disk disk;
        disk.name = QStringLiteral("sdc");
        disk.minor = 32;
        disk.usbManufacturer = QStringLiteral("Kingmax Digital");
        disk.scsiVendor = QStringLiteral("KMX");
        disk.genericName = QStringLiteral("sg2");
        disk.host = 7;
        return disk;
    }

    // A found volume's service, its note taken while hook's change is made at the drive: once the table was read and
    // the drive's root is being opened (stage 2). The stage reached.
    int foundWhileChanged(const QString& drive, const QString& table, const std::function<bool()>& change,
                          std::unique_ptr<JXFSDeviceService>& service, bool& changed)
    {
        int stage = 0;
        changed = false;
        JXFileCallWatch::setHook([&](const char*, int where, const char* name) {
            const QString path = JXFileCallWatch::hookedPath(where, name);
            if (stage == 0 && path == table) {
                stage = 1;
            } else if (stage == 1 && path == drive) {
                stage = 2;
                changed = change();
            }
            return 0;
        });
        JXFileCallWatch::start(m_bed->path());
        const stRegDevInfo row = fitRow();
        service.reset(JXFSDeviceService::found(drive, &row, drive + QLatin1String("/System/device.txt")));
        JXFileCallWatch::setHook({});
        JXFileCallWatch::stop();
        service->markSearched();
        return stage;
    }

private slots:
    void init()
    {
        m_bed = std::make_unique<JXSimulatedSystemBed>();
        QVERIFY(m_bed->isValid());
        m_system = &m_bed->system();
    }

    void cleanup()
    {
        JXFileCallWatch::setHook({});
        m_system = nullptr;
        m_bed.reset();
    }

    void theVolumeAtAFolderIsTheOneMountedThereLast_data()
    {
        QTest::addColumn<bool>("bound");
        // Another maker's stick mounted at the folder first; the user's stick mounted over it.
        QTest::newRow("the stick mounted over another device's volume") << false;
        // The user's stick mounted at its own folder and bound over another device's volume at the drive.
        QTest::newRow("the stick bound over another device's volume") << true;
    }

    // Every look at the volume at the drive takes the stick that the drive's path reaches, never the other device's
    // volume it covers: its note, its USB device, its disk, vendor and label, the drives listed, and the eject.
    void theVolumeAtAFolderIsTheOneMountedThereLast()
    {
        QFETCH(bool, bound);
        const QString drive = folder(QStringLiteral("drive"));
        const QString storage = folder(QStringLiteral("storage"));
        QVERIFY(writeText(drive + QLatin1String("/System/device.txt"), kStickText));
        QVERIFY(m_system->addDisk(otherMakersDisk()));
        QVERIFY(m_system->addPartition(QStringLiteral("sdc"), QStringLiteral("sdc1"), 33));
        QVERIFY(m_system->addDisk(JXSimulatedSystem::Disk()));
        QVERIFY(m_system->addPartition(QStringLiteral("sdb"), QStringLiteral("sdb1"), 17));
        // The stick's storage volume, a further disk of its USB device.
        JXSimulatedSystem::Disk storageDisk;
        storageDisk.name = QStringLiteral("sdd");
        storageDisk.minor = 48;
        storageDisk.genericName.clear();
        storageDisk.lun = 1;
        QVERIFY(m_system->addDisk(storageDisk));
        QVERIFY(m_system->addPartition(QStringLiteral("sdd"), QStringLiteral("sdd1"), 49));
        QVERIFY(m_system->mount(QStringLiteral("sdd1"), storage));
        QVERIFY(m_system->setLabel(QStringLiteral("sdb1"), QStringLiteral("ZELTO")));
        QVERIFY(m_system->setLabel(QStringLiteral("sdc1"), QStringLiteral("KINGMAX")));
        if (bound)
            QVERIFY(m_system->mount(QStringLiteral("sdb1"), folder(QStringLiteral("STICK"))));
        QVERIFY(m_system->mount(QStringLiteral("sdc1"), drive));
        QVERIFY(m_system->mount(QStringLiteral("sdb1"), drive));
        JXBlockDevice stick;
        QVERIFY(JXOperatingSystem::instance()->blockDevice(8, 17, stick));

        // The note of the volume, and the key its drive is known by.
        JXDeviceVolume::Identity identity;
        const int root = JXDeviceVolume::Identity::openTold(drive, identity);
        QVERIFY(root >= 0);
        ::close(root);
        QVERIFY(identity.mounted);
        QCOMPARE(identity.tableDevice, deviceOf(8, 17));
        QCOMPARE(identity.disk, stick.diskSequence);
        // Its storage volume is on its own USB device.
        QCOMPARE(JXOperatingSystem::onOneUsbDevice(drive, storage), JXUsbDeviceMatch::OneDevice);
        // The disk the detector asks after while the stick is connected, the vendor that makes it a watched device's,
        // the label shown.
        QCOMPARE(JXMacPlatform().getDriveDiskName(drive), QStringLiteral("sdb1"));
        QCOMPARE(JXMacPlatform().getDriveVendorName(drive), QStringLiteral("VexmorVexmor"));
        QCOMPARE(JXDriveInfo::getDriveLabel(drive), QStringLiteral("ZELTO"));
        // The folder is one volume: the stick's, listed once.
        QCOMPARE(JXPlatform().getRemovableDrives(QStringLiteral("msdos")).count(drive), 1);
        QCOMPARE(JXDriveInfo::getRemovebleDrives(QStringLiteral("msdos")).count(drive), 1);

        // The eject takes the stick down, never the other device; a stick still mounted elsewhere stays in.
        JXEjectCountingDetector detector;
        JXMountEntry judged;
        QVERIFY(JXOperatingSystem::mountAt(drive, judged));
        QVERIFY(JXPlatform().ejectDevice(judged, &detector));
        QTRY_COMPARE(detector.ejected, 1);
        QStringList actions = {QStringLiteral("unmount ") + drive};
        if (!bound)
            actions << QStringLiteral("eject sdb");
        // The disk is ejected on the worker after the unmount's end is handed to the caller: waited for, not raced.
        QTRY_COMPARE(JXOperatingSystem::simulatedActions(), actions);
    }

    void realMountOverTheFolderIsTheOneTold_data()
    {
        QTest::addColumn<bool>("bound");
        QTest::newRow("a tmpfs mounted over another") << false;
        QTest::newRow("a tmpfs bound over another") << true;
    }

    // On the machine's own table: the note of the drive names the mount its path reaches, whose root it hands over.
    void realMountOverTheFolderIsTheOneTold()
    {
        QFETCH(bool, bound);
        if (!JXRealMount::isPossible())
            QSKIP("mounting a tmpfs needs root");
        const QString drive = folder(QStringLiteral("drive"));
        const QString stickFolder = folder(QStringLiteral("stick"));
        JXRealMount below;
        JXRealMount stick;
        JXRealMount over;
        if (!below.mountTmpfs(drive, QStringLiteral("64k")))
            QSKIP("tmpfs cannot be mounted here");
        if (bound) {
            QVERIFY(stick.mountTmpfs(stickFolder, QStringLiteral("64k")));
            QVERIFY(over.mount({QStringLiteral("--bind"), stickFolder}, drive));
        } else {
            QVERIFY(over.mountTmpfs(drive, QStringLiteral("64k")));
        }
        JXOperatingSystem::setSystemRoot(QStringLiteral("/"));
        struct stat reached = {};
        QCOMPARE(::stat(QFile::encodeName(drive).constData(), &reached), 0);

        JXDeviceVolume::Identity identity;
        const int root = JXDeviceVolume::Identity::openTold(drive, identity);
        QVERIFY(root >= 0);
        struct stat held = {};
        QCOMPARE(::fstat(root, &held), 0);
        ::close(root);
        QVERIFY(held.st_dev == reached.st_dev && held.st_ino == reached.st_ino);
        QVERIFY(identity.mounted);
        QCOMPARE(identity.tableDevice, deviceOf(reached.st_dev));
        QCOMPARE(identity.tableMount, mountIdOf(drive));
    }

    void ejectLeavesAnotherVolumePutAtTheFolder_data()
    {
        // Tmpfs volumes in the machine's table, else a simulated device's partitions; the judged volume unmounted and
        // another given the number it freed, else another mounted over it; at the storage drive's folder, else at the
        // drive's; right before the unmount handed to a worker, else before the eject is asked.
        QTest::addColumn<bool>("real");
        QTest::addColumn<bool>("freed");
        QTest::addColumn<bool>("atStorage");
        QTest::addColumn<bool>("atUnmount");
        for (const bool real : {true, false}) {
            for (const bool freed : {false, true}) {
                if (!real && !freed)
                    continue; // a simulated mount over the folder is the map device's eject test's
                const QString put = !real   ? QStringLiteral("another partition of the disk given the freed number")
                                    : freed ? QStringLiteral("another tmpfs bound there with the freed number")
                                            : QStringLiteral("another tmpfs over it");
                for (const bool atStorage : {false, true}) {
                    const QString at =
                        atStorage ? QStringLiteral(" at the storage drive") : QStringLiteral(" at the drive");
                    for (const bool atUnmount : {false, true}) {
                        const QString when =
                            atUnmount ? QStringLiteral(", before the unmount") : QStringLiteral(", before the eject");
                        QTest::newRow(qPrintable(put + at + when)) << real << freed << atStorage << atUnmount;
                    }
                }
            }
        }
    }

    // A map device's eject takes down the mounts it judged as its drive's and its storage drive's, each only while the
    // mount at its folder is still that one. Another volume put at one of the folders since (mounted over it, or
    // given the mount number the judged one freed: a tmpfs of the machine, or another partition of the device's own
    // disk, whose disk is the one judged), before that eject is asked or right before its unmount, is left mounted and
    // that eject fails; the other folder's volume goes.
    void ejectLeavesAnotherVolumePutAtTheFolder()
    {
        QFETCH(bool, real);
        QFETCH(bool, freed);
        QFETCH(bool, atStorage);
        QFETCH(bool, atUnmount);
        const QString drive = folder(QStringLiteral("drive"));
        const QString storage = folder(QStringLiteral("storage"));
        const QString target = atStorage ? storage : drive;
        const QByteArray place = QFile::encodeName(target);
        // The volume given the freed number has device numbers of its own: a fresh tmpfs would get the anonymous device
        // number the judged one freed too, and be that mount again as far as the table tells.
        const QString otherFolder = folder(QStringLiteral("other"));
        JXRealMount otherMount;
        JXRealMount driveMount;
        JXRealMount storageMount;
        const auto detach = qScopeGuard([&] {
            // Whatever the row left at the folders, the volume put there included.
            for (const QString& mounted : {drive, storage}) {
                while (::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH) == 0) {
                }
            }
            driveMount.forget();
            storageMount.forget();
        });
        if (real) {
            if (!JXRealMount::isPossible())
                QSKIP("mounting a tmpfs needs root");
            if (!otherMount.mountTmpfs(otherFolder, QStringLiteral("64k")))
                QSKIP("tmpfs cannot be mounted here");
            // The storage drive's first: a kernel gives the lowest number free, and the drive's, freed by its eject
            // before the storage drive's unmount, is then not below the one the storage drive frees.
            QVERIFY(storageMount.mountTmpfs(storage, QStringLiteral("64k")));
            QVERIFY(driveMount.mountTmpfs(drive, QStringLiteral("64k")));
            JXOperatingSystem::setSystemRoot(QStringLiteral("/"));
        } else {
            QVERIFY(m_system->addVexmorStick(drive));
            QVERIFY(m_system->addPartition(QStringLiteral("sdb"), QStringLiteral("sdb2"), 18));
            QVERIFY(m_system->mount(QStringLiteral("sdb2"), storage));
            QVERIFY(m_system->addPartition(QStringLiteral("sdb"), QStringLiteral("sdb3"), 19));
        }
        // As the map device's eject tells them: each with the disk behind it, where it has one.
        const auto told = [](const QString& path) {
            JXMountEntry mount = judgedMount(path);
            JXBlockDevice disk;
            if (mount.major != 0 && JXOperatingSystem::instance()->blockDevice(mount.major, mount.minor, disk))
                mount.diskSequence = disk.diskSequence;
            return mount;
        };
        const JXMountEntry judgedDrive = told(drive);
        const JXMountEntry judgedStorage = told(storage);
        QVERIFY(!judgedDrive.mountPoint.isEmpty() && !judgedStorage.mountPoint.isEmpty());
        const JXMountEntry& judged = atStorage ? judgedStorage : judgedDrive;
        QVERIFY(real || judged.diskSequence != 0);

        JXMountEntry other; // the volume put at the target, as the table shows it then
        const auto put = [&]() {
            if (!real) {
                // One change of the table, as the kernel's: the new mount gets the number the unmount freed.
                QMutexLocker lock(&JXOperatingSystem::simulatedTableMutex());
                const int next = m_system->nextMountId();
                m_system->setNextMountId(m_system->mountIdAt(target));
                const bool mounted = m_system->unmount(target) && m_system->mount(QStringLiteral("sdb3"), target);
                m_system->setNextMountId(std::max(next, m_system->nextMountId()));
                if (!mounted)
                    return false;
            } else if (freed ? ::umount2(place.constData(), 0) != 0 ||
                                   ::mount(QFile::encodeName(otherFolder).constData(), place.constData(), nullptr,
                                           MS_BIND, nullptr) != 0
                             : ::mount("tmpfs", place.constData(), "tmpfs", 0, "size=64k") != 0) {
                return false;
            }
            return JXOperatingSystem::mountAt(target, other);
        };
        QAtomicInt putAtUnmount;
        JXFileCallWatch::start(m_bed->path());
        const auto unwatch = qScopeGuard([] {
            JXFileCallWatch::setHook({});
            JXFileCallWatch::stop();
        });
        if (!atUnmount)
            QVERIFY(put());

        // As a map device ejects them, the drive first; each eject's outcome: 0 refused when asked, 1 unmounted, 2 its
        // unmount failed.
        const auto eject = [&](const JXMountEntry& mount, bool putThere) {
            // Right before the unmount: at the reading of the table on the worker it was handed to.
            if (putThere && atUnmount)
                JXFileCallWatch::changeAtWorkersReading(JXOperatingSystem::instance()->mountTablePath(), put,
                                                        putAtUnmount);
            int outcome = 0;
            const auto heard = [&outcome](bool unmounted) { outcome = unmounted ? 1 : 2; };
            if (JXOperatingSystem::instance()->unmountAndEject(mount, heard))
                static_cast<void>(QTest::qWaitFor([&outcome] { return outcome != 0; }, 60000));
            QThreadPool::globalInstance()->waitForDone();
            JXFileCallWatch::setHook({});
            return outcome;
        };
        const int driveOutcome = eject(judgedDrive, !atStorage);
        const int storageOutcome = eject(judgedStorage, atStorage);
        if (atUnmount)
            QCOMPARE(putAtUnmount.loadAcquire(), 1);

        // The volume put there stands, and that folder's eject failed: refused when asked, or its unmount failed.
        JXMountEntry standing;
        QVERIFY(JXOperatingSystem::mountAt(target, standing));
        QVERIFY(standing.mountId == other.mountId && standing.major == other.major && standing.minor == other.minor);
        QCOMPARE(atStorage ? storageOutcome : driveOutcome, atUnmount ? 2 : 0);
        if (!freed) {
            // The judged volume below it is there too.
            QVector<JXMountEntry> mounts;
            QVERIFY(JXOperatingSystem::instance()->mountedVolumes(mounts));
            QVERIFY(std::any_of(mounts.cbegin(), mounts.cend(), [&judged](const JXMountEntry& mount) {
                return JXOperatingSystem::sameMount(mount, judged);
            }));
        }
        // The other folder's volume went.
        QCOMPARE(atStorage ? driveOutcome : storageOutcome, 1);
        QVERIFY(!isMountListed(atStorage ? drive : storage));
        if (!real)
            QVERIFY(!JXOperatingSystem::simulatedActions().contains(QStringLiteral("unmount ") + target));
        // Where the kernel gave the volume put there a number of its own, only the mount number told it.
        if (freed && other.mountId != judged.mountId)
            QSKIP("the kernel gave the volume put there another mount number");
    }

    void ejectLeavesAnotherStickOfTheSameDeviceNumbers_data()
    {
        QTest::addColumn<bool>("disksNumbered");
        // The judged mount told by its numbers alone; the stick put there has a mount number of its own.
        QTest::newRow("a kernel that numbers no disks") << false;
        // The stick put there given the mount number the judged one freed: only its disk tells it.
        QTest::newRow("the freed mount number given again") << true;
    }

    // The stick pulled and another put in its place gets the same device name and numbers. That stick is left mounted
    // and the eject fails.
    void ejectLeavesAnotherStickOfTheSameDeviceNumbers()
    {
        QFETCH(bool, disksNumbered);
        const QString drive = folder(QStringLiteral("drive"));
        QVERIFY(m_system->addVexmorStick(drive));
        JXMountEntry judged = judgedMount(drive);
        QVERIFY(!judged.mountPoint.isEmpty());
        JXBlockDevice disk;
        if (disksNumbered) {
            QVERIFY(JXOperatingSystem::instance()->blockDevice(judged.major, judged.minor, disk));
            judged.diskSequence = disk.diskSequence;
            QVERIFY(judged.diskSequence != 0);
            m_system->setNextMountId(judged.mountId);
        }
        QVERIFY(m_system->unmount(drive) && m_system->pull(QStringLiteral("sdb")) &&
                m_system->addDisk(JXSimulatedSystem::Disk()) &&
                m_system->addPartition(QStringLiteral("sdb"), QStringLiteral("sdb1"), 17) &&
                m_system->mount(QStringLiteral("sdb1"), drive));
        JXMountEntry other;
        QVERIFY(JXOperatingSystem::mountAt(drive, other));
        QVERIFY(other.major == judged.major && other.minor == judged.minor);
        QCOMPARE(other.mountId == judged.mountId, disksNumbered);

        int outcome = 0;
        const auto heard = [&outcome](bool unmounted) { outcome = unmounted ? 1 : 2; };
        if (JXOperatingSystem::instance()->unmountAndEject(judged, heard))
            static_cast<void>(QTest::qWaitFor([&outcome] { return outcome != 0; }, 60000));
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(outcome != 1);
        JXMountEntry standing;
        QVERIFY(JXOperatingSystem::mountAt(drive, standing));
        QCOMPARE(standing.mountId, other.mountId);
        QVERIFY(JXOperatingSystem::simulatedActions().filter(QStringLiteral("unmount")).isEmpty());
    }

    void noteTakesTheMountThatStoodThroughItsLook_data()
    {
        QTest::addColumn<QString>("change");
        // Another stick of the maker put at the folder after the table was read, before the root was opened.
        QTest::newRow("another stick put there") << "another stick";
        // The user's own stick pulled and plugged again: the same device name and numbers and UUID, its disk and mount
        // new.
        QTest::newRow("the stick plugged again") << "plugged again";
        // The machine's table: the stick's tmpfs unmounted and another volume bound there, which the kernel gives the
        // mount number the stick's freed.
        QTest::newRow("another volume bound there with the freed number") << "bound real";
    }

    // A volume found while the mount at its folder changes is noted as what stands there now, one moment's mount and
    // root: the stick there now is taken up, and its note is of the volume whose UUID it read.
    void noteTakesTheMountThatStoodThroughItsLook()
    {
        QFETCH(QString, change);
        const QString drive = folder(QStringLiteral("drive"));
        std::unique_ptr<JXFSDeviceService> service;
        bool changed = false;
        int stage = 0;
        QByteArray nowThere = kOtherText;
        JXRealMount stick;
        JXRealMount other;
        const auto unbind = qScopeGuard([&drive] {
            // The bound volume, where it was made; nothing else is mounted there any more.
            ::umount2(QFile::encodeName(drive).constData(), MNT_DETACH);
        });
        if (change == QLatin1String("bound real")) {
            if (!JXRealMount::isPossible())
                QSKIP("mounting a tmpfs needs root");
            const QString otherFolder = folder(QStringLiteral("other"));
            if (!other.mountTmpfs(otherFolder, QStringLiteral("64k")))
                QSKIP("tmpfs cannot be mounted here");
            QVERIFY(writeText(otherFolder + QLatin1String("/System/device.txt"), kOtherText));
            JXOperatingSystem::setSystemRoot(QStringLiteral("/"));
            const QByteArray place = QFile::encodeName(drive);
            const QByteArray from = QFile::encodeName(otherFolder);
            // Another process may take the freed number first: looked at a few times.
            bool freedNumberTaken = false;
            for (int attempt = 0; attempt < 8 && !freedNumberTaken; ++attempt) {
                stick.forget();
                QVERIFY(stick.mountTmpfs(drive, QStringLiteral("64k")));
                QVERIFY(writeText(drive + QLatin1String("/System/device.txt"), kStickText));
                const quint64 stickMount = mountIdOf(drive);
                stage = foundWhileChanged(
                    drive, QStringLiteral("/proc/self/mountinfo"),
                    [&]() {
                        if (::umount2(place.constData(), 0) != 0 ||
                            ::mount(from.constData(), place.constData(), nullptr, MS_BIND, nullptr) != 0)
                            return false;
                        freedNumberTaken = mountIdOf(drive) == stickMount;
                        return true;
                    },
                    service, changed);
                if (changed)
                    stick.forget(); // unmounted in the gap
                QCOMPARE(stage, 2);
                QVERIFY(changed);
                if (!freedNumberTaken)
                    QCOMPARE(::umount2(place.constData(), 0), 0);
            }
            if (!freedNumberTaken)
                QSKIP("the kernel gave the mount made in the gap another number each time");
        } else {
            QVERIFY(m_system->addVexmorStick(drive, kStickText));
            JXSimulatedSystem::Disk another;
            another.name = QStringLiteral("sdc");
            another.minor = 32;
            another.genericName = QStringLiteral("sg2");
            another.host = 7;
            QVERIFY(m_system->addDisk(another));
            QVERIFY(m_system->addPartition(QStringLiteral("sdc"), QStringLiteral("sdc1"), 33));
            const QString table = m_system->root() + QLatin1String("/proc/self/mountinfo");
            const bool plugged = change == QLatin1String("plugged again");
            if (plugged)
                nowThere = kStickText;
            stage = foundWhileChanged(
                drive, table,
                [&]() {
                    if (!m_system->unmount(drive))
                        return false;
                    if (plugged) {
                        return m_system->pull(QStringLiteral("sdb")) && m_system->addDisk(JXSimulatedSystem::Disk()) &&
                               m_system->addPartition(QStringLiteral("sdb"), QStringLiteral("sdb1"), 17) &&
                               m_system->mount(QStringLiteral("sdb1"), drive);
                    }
                    return writeText(drive + QLatin1String("/System/device.txt"), kOtherText) &&
                           m_system->mount(QStringLiteral("sdc1"), drive);
                },
                service, changed);
            QCOMPARE(stage, 2);
            QVERIFY(changed);
        }

        // The volume there now is the one taken up; its note names the mount standing there and the UUID read below
        // the root it took.
        JXDeviceVolume::Identity noted;
        QVERIFY(service->volumeIdentity(noted));
        QCOMPARE(noted.uuid, QString::fromLatin1(nowThere.mid(nowThere.indexOf("UUID=") + 5)).trimmed());
        QVERIFY(JXPlatform::standsAsFound(service.get()));
        QVector<JXMountEntry> mounts;
        QVERIFY(JXOperatingSystem::instance()->mountedVolumes(mounts));
        JXDeviceVolume::Identity standing = noted;
        QVERIFY(JXDeviceVolume::Identity::noteMountAt(mounts, drive, standing));
        QCOMPARE(noted, standing);
    }
};

QTEST_GUILESS_MAIN(TestJXOperatingSystemMounts)
#include "tst_jxoperatingsystem_mounts.moc"
