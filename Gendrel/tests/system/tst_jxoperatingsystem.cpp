/*
 * Checks the drive and operating-system layer against a simulated machine whose root folder holds
 * a fake mount table and sysfs tree, and, where root rights allow, against real tmpfs and loop
 * mounts. init builds a fresh JXSimulatedSystemBed before each test row and cleanup drops it, so
 * nothing carries over between rows; buildMachine adds four more disks beside the bed's stick.
 * Each test asks JXDriveInfo, JXPlatform, JXMacPlatform or the JXOperatingSystem singleton and
 * compares the answers with paths of named bed folders. Tests on the real system point the system
 * root at "/" before reading, and eject tests drain the thread pool and event queue before
 * checking the recorded simulated actions.
 */
#include <QtTest>

#include <QThreadPool>

#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "device/volume/jxdevicevolume.h"
#include "jxfilecallwatch.h"
#include "jxrealmount.h"
#include "jxsimulatedflashdevice.h"
#include "jxsimulatedsystem.h"
#include "jxsystembed.h"
#include "system/jxdriveinfo.h"
#include "system/jxmacplatform.h"
#include "system/jxoperatingsystem.h"
#include "system/jxplatform.h"

// Qt Test runs each private slot as a test; a slot ending in _data supplies the rows for the slot
// of the same name, and init and cleanup run around every row.
class TestJXOperatingSystem : public QObject
{
    Q_OBJECT

private:
    // Owns the simulated machine of one row: made in init, destroyed in cleanup.
    std::unique_ptr<JXSimulatedSystemBed> m_bed;
    // Borrowed from m_bed, valid only between init and cleanup, and nulled before the bed goes.
    JXSimulatedSystem* m_system = nullptr;

    QString folder(const QString& name) { return m_bed->folder(name); }
    // Keeps the order of the names, so an expected list also fixes the order the drive lists must
    // come in.
    QStringList folders(const QStringList& names)
    {
        QStringList paths;
        for (const QString& name : names)
            paths << folder(name);
        return paths;
    }

    // A Vexmor stick, an internal disk, a second stick of another maker, an
    // optical disc and a USB disk whose device names no manufacturer.
    void buildMachine()
    {
        // The stick takes sdb, its partition sdb1 at device 8:17 and generic node sg1, as the
        // later tests expect.
        QVERIFY(m_system->addVexmorStick(folder(QStringLiteral("VEX STICK"))));

        // Not removable and not USB, so no partition of sda shows in any removable list, and its
        // vendor text is the SCSI vendor alone.
        JXSimulatedSystem::Disk internal;
        internal.name = QStringLiteral("sda");
        internal.minor = 0;
        internal.removable = false;
        internal.usb = false;
        internal.scsiVendor = QStringLiteral("ATA");
        internal.scsiModel = QStringLiteral("SSD 870");
        internal.genericName = QStringLiteral("sg0");
        internal.host = 0;
        QVERIFY(m_system->addDisk(internal));
        // Partition minors follow the disk's: sda is minor 0, so sda1 and sda2 take 1 and 2; sdc
        // at 32 gives 33 and 34, sdd at 48 gives 49.
        QVERIFY(m_system->addPartition(QStringLiteral("sda"), QStringLiteral("sda1"), 1));
        QVERIFY(m_system->addPartition(QStringLiteral("sda"), QStringLiteral("sda2"), 2));
        QVERIFY(m_system->mount(QStringLiteral("sda1"), folder(QStringLiteral("efi"))));
        // home is ext4 like sdc2, yet the ext4 row leaves it out because its disk is internal.
        QVERIFY(m_system->mount(QStringLiteral("sda2"), folder(QStringLiteral("home")), QStringLiteral("ext4")));

        // removable and usb are left at Disk's defaults; the tests treat sdc as a removable USB
        // stick under port 1-7.
        JXSimulatedSystem::Disk other;
        other.name = QStringLiteral("sdc");
        other.minor = 32;
        other.usbManufacturer = QStringLiteral("Kingmax Digital");
        other.scsiVendor = QStringLiteral("KMX");
        other.genericName = QStringLiteral("sg2");
        other.host = 7;
        QVERIFY(m_system->addDisk(other));
        QVERIFY(m_system->addPartition(QStringLiteral("sdc"), QStringLiteral("sdc1"), 33));
        QVERIFY(m_system->addPartition(QStringLiteral("sdc"), QStringLiteral("sdc2"), 34));
        // This exfat volume falls in the msdos row and the ext4 sdc2 in the ext4 row, so one disk
        // feeds two rows.
        QVERIFY(m_system->mount(QStringLiteral("sdc1"), folder(QStringLiteral("KINGMAX")), QStringLiteral("exfat")));
        QVERIFY(m_system->mount(QStringLiteral("sdc2"), folder(QStringLiteral("linux")), QStringLiteral("ext4")));

        // Optical drive: major 11, not USB, and the whole disk is mounted with no partition; the
        // cd9660 row lists only it, so iso9660 is reported under that name.
        JXSimulatedSystem::Disk disc;
        disc.name = QStringLiteral("sr0");
        disc.major = 11;
        disc.minor = 0;
        disc.usb = false;
        disc.scsiVendor = QStringLiteral("HL-DT-ST");
        disc.genericName = QStringLiteral("sg3");
        disc.host = 1;
        QVERIFY(m_system->addDisk(disc));
        QVERIFY(m_system->mount(QStringLiteral("sr0"), folder(QStringLiteral("dvd")), QStringLiteral("iso9660")));

        // Clearing the manufacturer makes both vendor texts fall back to the SCSI vendor alone, as
        // the "no manufacturer" row expects.
        JXSimulatedSystem::Disk anonymous;
        anonymous.name = QStringLiteral("sdd");
        anonymous.minor = 48;
        anonymous.usbManufacturer.clear();
        anonymous.scsiVendor = QStringLiteral("Generic");
        anonymous.genericName = QStringLiteral("sg4");
        anonymous.host = 8;
        QVERIFY(m_system->addDisk(anonymous));
        QVERIFY(m_system->addPartition(QStringLiteral("sdd"), QStringLiteral("sdd1"), 49));
        QVERIFY(m_system->mount(QStringLiteral("sdd1"), folder(QStringLiteral("NONAME")), QStringLiteral("vfat")));
    }

private slots:
    void init()
    {
        // The bed is made first; m_system is set only after the bed proves valid, and a failed
        // check stops the row before its body runs.
        m_bed = std::make_unique<JXSimulatedSystemBed>();
        QVERIFY(m_bed->isValid());
        m_system = &m_bed->system();
    }

    void cleanup()
    {
        // Nulls the borrowed pointer before the bed that owns the system is released.
        m_system = nullptr;
        m_bed.reset();
    }

    void removableDrives_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("expected");
        // A partition is removable when its disk is; internal disks never are.
        QTest::newRow("msdos") << "msdos" << QStringList{"VEX STICK", "KINGMAX", "NONAME"};
        QTest::newRow("cd9660") << "cd9660" << QStringList{"dvd"};
        // The row asks by the kernel's type name: sdc2 qualifies, the internal home does not.
        QTest::newRow("kernel name") << "ext4" << QStringList{"linux"};
        // A type no volume has gives an empty list, not a failure.
        QTest::newRow("none") << "hfs" << QStringList();
    }

    void removableDrives()
    {
        QFETCH(QString, type);
        QFETCH(QStringList, expected);
        buildMachine();
        // The static JXDriveInfo call and a JXPlatform instance must give the same list in the
        // same order.
        QCOMPARE(JXDriveInfo::getRemovebleDrives(type), folders(expected));
        QCOMPARE(JXPlatform().getRemovableDrives(type), folders(expected));
    }

    void removableDrivesByDiskName_data()
    {
        QTest::addColumn<QStringList>("diskNames");
        QTest::addColumn<QStringList>("expected");
        // The result follows the mount table, not the order of the names passed: sdc1 named first
        // still comes after the stick.
        QTest::newRow("table order") << QStringList{"sdc1", "sdb1"} << QStringList{"VEX STICK", "KINGMAX"};
        QTest::newRow("one") << QStringList{"sdc1"} << QStringList{"KINGMAX"};
        // Only partition names match; the whole-disk name sdb selects nothing.
        QTest::newRow("whole disk name") << QStringList{"sdb"} << QStringList();
        // sda1 exists but is internal, so naming it does not make it removable.
        QTest::newRow("internal") << QStringList{"sda1"} << QStringList();
        // An empty list filters out everything, unlike passing no list as removableDrives does.
        QTest::newRow("empty list") << QStringList() << QStringList();
    }

    void removableDrivesByDiskName()
    {
        QFETCH(QStringList, diskNames);
        QFETCH(QStringList, expected);
        buildMachine();
        // The names go by address as an optional filter on top of the type.
        QCOMPARE(JXPlatform().getRemovableDrives(QStringLiteral("msdos"), &diskNames), folders(expected));
    }

    void vendorNames_data()
    {
        QTest::addColumn<QString>("volume");
        QTest::addColumn<QString>("usbVendor");
        QTest::addColumn<QString>("platformVendor");
        QTest::addColumn<QString>("diskName");
        // The platform's vendor text is the SCSI vendor followed by the USB manufacturer.
        QTest::newRow("stick") << "VEX STICK"
                               << "Vexmor"
                               << "VexmorVexmor"
                               << "sdb1";
        // The two parts are joined with nothing between: SCSI vendor KMX plus the manufacturer
        // text gives "KMXKingmax Digital".
        QTest::newRow("other maker") << "KINGMAX"
                                     << "Kingmax Digital"
                                     << "KMXKingmax Digital"
                                     << "sdc1";
        // No USB side, so getDriveName is empty and the platform text is the SCSI vendor alone.
        QTest::newRow("internal") << "efi"
                                  << ""
                                  << "ATA"
                                  << "sda1";
        // The root hub above it names a manufacturer; it is not the device's.
        QTest::newRow("no manufacturer") << "NONAME"
                                         << ""
                                         << "Generic"
                                         << "sdd1";
        // A folder no mount names gives empty strings from all three calls.
        QTest::newRow("not mounted") << "elsewhere"
                                     << ""
                                     << ""
                                     << "";
    }

    void vendorNames()
    {
        QFETCH(QString, volume);
        QFETCH(QString, usbVendor);
        QFETCH(QString, platformVendor);
        QFETCH(QString, diskName);
        buildMachine();
        const QString path = folder(volume);
        // getDriveName gives only the USB manufacturer, the platform the joined vendor text, and
        // JXMacPlatform the partition name of the mount.
        QCOMPARE(JXDriveInfo::getDriveName(path), usbVendor);
        QCOMPARE(JXPlatform().getDriveVendorName(path), platformVendor);
        QCOMPARE(JXMacPlatform().getDriveDiskName(path), diskName);
    }

    void labels()
    {
        buildMachine();
        // A label exists only once setLabel writes one; a volume without one reads as a null
        // QString.
        QVERIFY(m_system->setLabel(QStringLiteral("sdb1"), QStringLiteral("VEX STICK")));
        QCOMPARE(JXDriveInfo::getDriveLabel(folder(QStringLiteral("VEX STICK"))), QStringLiteral("VEX STICK"));
        QCOMPARE(JXDriveInfo::getDriveLabel(folder(QStringLiteral("efi"))), QString());
    }

    void storage()
    {
        buildMachine();
        const QString stick = folder(QStringLiteral("VEX STICK"));
        // Seeded with -7 so a call that fails and leaves them untouched is told apart from one
        // that writes zero.
        qint64 total = -7, free = -7;
        QVERIFY(JXDriveInfo::getStorage(stick, total, free));
        QVERIFY(total > 0);
        QVERIFY(free >= 0 && free <= total);
        qint64 platformTotal = -7, platformFree = -7;
        QVERIFY(JXPlatform().getDiskStorage(stick, platformTotal, platformFree));
        // Only the totals are held equal between the two paths.
        QCOMPARE(platformTotal, total);

        // Only a mount point counts, not a folder inside a volume.
        total = free = -7;
        QVERIFY(!JXDriveInfo::getStorage(stick + QLatin1String("/System"), total, free));
        QVERIFY(!JXPlatform().getDiskStorage(stick + QLatin1String("/System"), total, free));
        QVERIFY(!JXDriveInfo::getStorage(folder(QStringLiteral("elsewhere")), total, free));
        // Every failed call above left both outputs at -7.
        QCOMPARE(total, qint64(-7));
        QCOMPARE(free, qint64(-7));
    }

    // The kernel's own escapes, written by hand rather than by the builder.
    void mountTableEscapes()
    {
        // The stick is mounted before the hand-written lines are appended, so its entry comes
        // first after the bed's own.
        QVERIFY(m_system->addVexmorStick(folder(QStringLiteral("stick"))));
        QFile table(m_system->root() + QLatin1String("/proc/self/mountinfo"));
        QVERIFY(table.open(QIODevice::Append));
        // The octal escapes for space, tab, backslash and newline must be undone; the garbage
        // line, the line without the separator, the non-numeric device numbers and the empty line
        // must be skipped; the last line has an optional field before the separator and a trailing
        // plain backslash that is kept.
        table.write("300 21 8:17 / /media/user/VEX\\040MOR\\011tab\\134slash\\012line rw - vfat /dev/sdb1 rw\n"
                    "garbage\n"
                    "301 21 8:17 / /media/user/short rw\n"
                    "302 21 x:y / /media/user/bad rw - vfat /dev/sdb1 rw\n"
                    "\n"
                    "303 21 8:17 / /media/user/after\\ rw master:1 - vfat /dev/sdb1 rw,errors=remount-ro\n");
        table.close();

        QVector<JXMountEntry> mounts;
        QVERIFY(JXOperatingSystem::instance()->mountedVolumes(mounts));
        QStringList mountPoints;
        for (const JXMountEntry& entry : mounts)
            mountPoints << entry.mountPoint;
        // Expected: the bed's "/" and "/proc", the stick, then only the two well-formed
        // hand-written lines.
        QCOMPARE(mountPoints, QStringList({"/", "/proc", folder(QStringLiteral("stick")),
                                           "/media/user/VEX MOR\ttab\\slash\nline", "/media/user/after\\"}));
        // Entry 3 is the escaped one; type and source come after the separator, and 8:17 splits
        // into major and minor.
        QCOMPARE(mounts.at(3).fileSystemType, QStringLiteral("vfat"));
        QCOMPARE(mounts.at(3).source, QStringLiteral("/dev/sdb1"));
        QCOMPARE(mounts.at(3).major, 8u);
        QCOMPARE(mounts.at(3).minor, 17u);
        // The unescaped path, newline and all, still reaches the removable list, since 8:17 is the
        // stick's partition.
        QVERIFY(
            JXDriveInfo::getRemovebleDrives(QStringLiteral("msdos")).contains("/media/user/VEX MOR\ttab\\slash\nline"));
    }

    // Linux keeps the mount of a pulled stick in the table.
    void pulledStickIsGone()
    {
        buildMachine();
        const QString stick = folder(QStringLiteral("VEX STICK"));
        // The device goes while its mount line stays, as the raw read below confirms.
        QVERIFY(m_system->pull(QStringLiteral("sdb")));

        QFile table(m_system->root() + QLatin1String("/proc/self/mountinfo"));
        QVERIFY(table.open(QIODevice::ReadOnly));
        // Searched in escaped form, since the table holds mount points escaped.
        QVERIFY(table.readAll().contains(JXSimulatedSystem::escapeMountField(stick)));
        // The folder must still not count as listed, nor give storage, vendor or disk name.
        QVERIFY(!isMountListed(stick));
        QCOMPARE(JXDriveInfo::getRemovebleDrives(QStringLiteral("msdos")), folders({"KINGMAX", "NONAME"}));
        qint64 total = 0, free = 0;
        QVERIFY(!JXDriveInfo::getStorage(stick, total, free));
        QCOMPARE(JXDriveInfo::getDriveName(stick), QString());
        QCOMPARE(JXMacPlatform().getDriveDiskName(stick), QString());
        // With the only stick of the watched maker gone, isJXDeviceUSB turns false.
        QVERIFY(!JXDriveInfo::isJXDeviceUSB());
    }

    // A partition has its disk's sequence number, which a stick pulled and put back with the same name and device
    // numbers does not get again; a kernel before 5.15 tells none.
    void diskSequence()
    {
        buildMachine();
        JXOperatingSystem* const system = JXOperatingSystem::instance();
        JXBlockDevice partition;
        JXBlockDevice disk;
        JXBlockDevice internal;
        QVERIFY(system->blockDevice(8, 17, partition));
        QVERIFY(system->blockDeviceByName(QStringLiteral("sdb"), disk));
        QVERIFY(system->blockDeviceByName(QStringLiteral("sda1"), internal));
        // The partition by device numbers and its disk by name share one nonzero sequence; the
        // internal partition's differs.
        QVERIFY(partition.diskSequence != 0);
        QCOMPARE(partition.diskSequence, disk.diskSequence);
        QVERIFY(internal.diskSequence != 0 && internal.diskSequence != disk.diskSequence);

        QVERIFY(m_system->pull(QStringLiteral("sdb")));
        // A default Disk takes the name sdb again, as the next addPartition on sdb needs, and its
        // partition reuses minor 17.
        QVERIFY(m_system->addDisk(JXSimulatedSystem::Disk()));
        QVERIFY(m_system->addPartition(QStringLiteral("sdb"), QStringLiteral("sdb1"), 17));
        JXBlockDevice again;
        QVERIFY(system->blockDevice(8, 17, again));
        QCOMPARE(again.name, QStringLiteral("sdb1"));
        // Same name and numbers, yet a new sequence, so the replugged stick is told apart from the
        // one read before.
        QVERIFY(again.diskSequence != 0 && again.diskSequence != partition.diskSequence);

        // Without the disk's diskseq file the lookup still succeeds and reports 0.
        QVERIFY(QFile::remove(m_system->root() + QLatin1String("/sys/class/block/sdb/diskseq")));
        QVERIFY(system->blockDevice(8, 17, again));
        QCOMPARE(again.diskSequence, quint64(0));
    }

    // Every disk and partition of one USB device, of any unit, tells the same USB device; a stick beside it another,
    // and a disk of no USB device none (the root hub above the sticks is no device's).
    void usbDevice()
    {
        buildMachine();
        JXSimulatedSystem::Disk unit; // a second unit of the stick "sdb"
        unit.name = QStringLiteral("sde");
        unit.minor = 64;
        unit.genericName = QStringLiteral("sg5");
        // lun 1 makes sde a second unit of the stick's USB device, so it must report the same
        // device path.
        unit.lun = 1;
        QVERIFY(m_system->addDisk(unit));
        JXOperatingSystem* const system = JXOperatingSystem::instance();
        JXBlockDevice stick;
        JXBlockDevice stickDisk;
        JXBlockDevice second;
        JXBlockDevice other;
        JXBlockDevice internal;
        QVERIFY(system->blockDevice(8, 17, stick));
        QVERIFY(system->blockDeviceByName(QStringLiteral("sdb"), stickDisk));
        QVERIFY(system->blockDeviceByName(QStringLiteral("sde"), second));
        QVERIFY(system->blockDeviceByName(QStringLiteral("sdc1"), other));
        QVERIFY(system->blockDeviceByName(QStringLiteral("sda1"), internal));
        // The USB device is the sysfs folder of the port: 1-6 for the stick, 1-7 for the second
        // maker's, empty for the internal disk.
        QCOMPARE(stick.scsi.usbDevice, QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-6"));
        QCOMPARE(stickDisk.scsi.usbDevice, stick.scsi.usbDevice);
        QCOMPARE(second.scsi.usbDevice, stick.scsi.usbDevice);
        QCOMPARE(other.scsi.usbDevice, QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-7"));
        QCOMPARE(internal.scsi.usbDevice, QString());
    }

    void isJXDeviceUSB_data()
    {
        QTest::addColumn<QString>("iniName");
        QTest::addColumn<QString>("manufacturer");
        QTest::addColumn<bool>("expected");
        QTest::newRow("device.ini") << "device.ini"
                                    << "Vexmor" << true;
        // The ini name matches in either case, and the manufacturer may carry more text after the
        // name.
        QTest::newRow("Device.ini") << "Device.ini"
                                    << "Vexmor Inc." << true;
        // Without an ini file on the volume the maker alone is not enough.
        QTest::newRow("no ini") << ""
                                << "Vexmor" << false;
        QTest::newRow("other maker") << "device.ini"
                                     << "Kingmax" << false;
        // The manufacturer must match in case.
        QTest::newRow("case") << "device.ini"
                              << "VEXMOR" << false;
    }

    void isJXDeviceUSB()
    {
        QFETCH(QString, iniName);
        QFETCH(QString, manufacturer);
        QFETCH(bool, expected);
        JXSimulatedSystem::Disk disk;
        disk.usbManufacturer = manufacturer;
        // Without buildMachine, this default Disk takes sdb, so the one stick decides the answer.
        QVERIFY(m_system->addDisk(disk));
        QVERIFY(m_system->addPartition(QStringLiteral("sdb"), QStringLiteral("sdb1"), 17));
        const QString volume = folder(QStringLiteral("MAPS"));
        QVERIFY(m_system->mount(QStringLiteral("sdb1"), volume));
        if (!iniName.isEmpty()) {
            // Opening for writing creates an empty file; its presence is enough.
            QFile ini(volume + QLatin1Char('/') + iniName);
            QVERIFY(ini.open(QIODevice::WriteOnly));
        }
        QCOMPARE(JXDriveInfo::isJXDeviceUSB(), expected);
        // The SCSI check stays false in every row.
        QVERIFY(!JXDriveInfo::isJXDeviceSCSI());
    }

    void ejectSimulated()
    {
        buildMachine();
        const QString stick = folder(QStringLiteral("VEX STICK"));
        // The detector counts calls and records the thread and the simulated actions at the moment
        // it is called.
        JXEjectCountingDetector detector;
        const JXMountEntry judged = judgedMount(stick);
        QVERIFY(JXPlatform().ejectDevice(judged, &detector));
        // The eject ends later, so QTRY waits; the call must arrive on the test's thread with the
        // unmount already recorded.
        QTRY_COMPARE(detector.ejected, 1);
        QCOMPARE(detector.thread, QThread::currentThread());
        QCOMPARE(detector.actionsWhenEjected.value(0), QStringLiteral("unmount ") + stick);
        // The volume is unmounted, then its disk sdb ejected, in that order.
        QTRY_COMPARE(JXOperatingSystem::simulatedActions(),
                     QStringList({QStringLiteral("unmount ") + stick, QStringLiteral("eject sdb")}));
        QVERIFY(!isMountListed(stick));
        QVERIFY(!JXDriveInfo::getRemovebleDrives(QStringLiteral("msdos")).contains(stick));
        // Simulated: the files stay where they were.
        QVERIFY(QFile::exists(stick + QLatin1String("/System/device.txt")));

        // Nothing is mounted there any more.
        QVERIFY(!JXPlatform().ejectDevice(judged, &detector));
        // Lets any pool work finish before counting, so a second eject that slipped through would
        // show as extra actions.
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(JXOperatingSystem::simulatedActions().size(), 2);
    }

    // From a thread without an event loop (a client's worker ejecting its own device) the end of the unmount still
    // arrives, on the application's thread.
    void ejectFromAWorkerWithoutEventLoop()
    {
        buildMachine();
        const QString stick = folder(QStringLiteral("VEX STICK"));
        JXEjectCountingDetector detector;
        bool accepted = false;
        std::unique_ptr<QThread> worker(
            QThread::create([&] { accepted = JXPlatform().ejectDevice(judgedMount(stick), &detector); }));
        worker->start();
        QVERIFY(worker->wait(60000));
        QVERIFY(accepted);
        QTRY_COMPARE_WITH_TIMEOUT(detector.ejected, 1, 60000);
        // The end arrives on the test's thread, not on the worker, which has already finished.
        QCOMPARE(detector.thread, QThread::currentThread());
        // Drains the pool so no job is left running when cleanup destroys the bed.
        QThreadPool::globalInstance()->waitForDone();
    }

    // The manager can be stopped while an unmount runs: its detector's end must not be called into.
    void detectorGoneBeforeUnmountEnds()
    {
        buildMachine();
        const QString stick = folder(QStringLiteral("VEX STICK"));
        // The detector reports into this outer counter, which lives on after the detector is
        // deleted.
        int heard = 0;
        auto* detector = new JXEjectCountingDetector(heard);
        QVERIFY(JXPlatform().ejectDevice(judgedMount(stick), detector));
        // Deleted right after the eject is accepted, before its unmount has ended.
        delete detector;
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        // Pool drained, then events run and posted ones delivered, so a queued end would have
        // arrived by now.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(heard, 0);
        // The unmount and the disk eject still run to the end with no detector.
        QCOMPARE(JXOperatingSystem::simulatedActions(),
                 QStringList({QStringLiteral("unmount ") + stick, QStringLiteral("eject sdb")}));
    }

    // A disk is not ejected while another of its volumes is mounted.
    void ejectKeepsBusyDisk()
    {
        buildMachine();
        // A second partition, sdb2 at minor 18, mounted at DATA keeps the disk busy.
        QVERIFY(m_system->addPartition(QStringLiteral("sdb"), QStringLiteral("sdb2"), 18));
        QVERIFY(m_system->mount(QStringLiteral("sdb2"), folder(QStringLiteral("DATA"))));
        const QString stick = folder(QStringLiteral("VEX STICK"));
        QVERIFY(JXPlatform().ejectDevice(judgedMount(stick), nullptr));
        // With a null detector the end is seen by polling the table.
        QTRY_VERIFY(!isMountListed(stick));
        QThreadPool::globalInstance()->waitForDone();
        // Only the unmount is recorded; the eject of sdb is held back while DATA stands.
        QCOMPARE(JXOperatingSystem::simulatedActions(), QStringList(QStringLiteral("unmount ") + stick));
        QVERIFY(isMountListed(folder(QStringLiteral("DATA"))));
    }

    void realMountTable()
    {
        // Points the singleton at the host's real root, so the live table and sysfs are read.
        JXOperatingSystem::setSystemRoot(QStringLiteral("/"));
        JXOperatingSystem* system = JXOperatingSystem::instance();
        QVERIFY(!system->isSimulated());
        QCOMPARE(system->mountTablePath(), QStringLiteral("/proc/self/mountinfo"));
        QVector<JXMountEntry> mounts;
        QVERIFY(system->mountedVolumes(mounts));
        QVERIFY(!mounts.isEmpty());
        for (const JXMountEntry& entry : mounts) {
            JXBlockDevice device;
            // The loop only checks that no entry crashes the readers.
            static_cast<void>(system->blockDevice(entry.major, entry.minor, device));
            system->fileSystemLabel(device.name);
            JXDriveInfo::getDriveName(entry.mountPoint);
        }
        // Results are not checked; these calls only have to return on real data.
        system->scsiDevices();
        JXDriveInfo::getRemovebleDrives(QStringLiteral("msdos"));
        JXPlatform().getRemovableDrives(QStringLiteral("msdos"));
    }

    void realTmpfsStorage()
    {
        if (!JXRealMount::isPossible())
            QSKIP("mounting a tmpfs needs root");
        const QString volume = folder(QStringLiteral("tmpfs"));
        JXRealMount mount;
        // A 1m tmpfs, which the totals below expect as exactly 1024 * 1024 bytes.
        if (!mount.mountTmpfs(volume, QStringLiteral("1m")))
            QSKIP("tmpfs cannot be mounted here");

        // The real system's table.
        JXOperatingSystem::setSystemRoot(QStringLiteral("/"));
        qint64 total = 0, free = 0;
        QVERIFY(JXDriveInfo::getStorage(volume, total, free));
        QCOMPARE(total, qint64(1024 * 1024));
        // Fresh, so every byte is free.
        QCOMPARE(free, total);
        QFile file(volume + QLatin1String("/fill"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(256 * 1024, 'x')), qint64(256 * 1024));
        file.close();
        QVERIFY(JXDriveInfo::getStorage(volume, total, free));
        // Free space falls by at least the 262144 bytes written.
        QVERIFY(free <= total - 256 * 1024);

        // A simulated stick whose volume is that tmpfs.
        JXOperatingSystem::setSystemRoot(m_system->root());
        QVERIFY(m_system->addVexmorStick(volume));
        qint64 stickTotal = 0, stickFree = 0;
        QVERIFY(JXPlatform().getDiskStorage(volume, stickTotal, stickFree));
        QCOMPARE(stickTotal, qint64(1024 * 1024));
        QVERIFY(stickFree < stickTotal);
    }

    // Free space counts the blocks reserved for the superuser.
    void freeCountsReservedBlocks()
    {
        if (!JXRealMount::isPossible())
            QSKIP("a loop mount needs root");
        const QString volume = folder(QStringLiteral("ext2"));
        JXRealMount mount;
        // A 4 MiB ext2 image loop-mounted at the volume; the row is skipped where it cannot be
        // made.
        if (!mount.mountExt2Image(m_bed->path() + QLatin1String("/ext2.img"), 4 * 1024 * 1024, 50, volume))
            QSKIP("no mke2fs or no loop devices here");

        JXOperatingSystem::setSystemRoot(QStringLiteral("/"));
        qint64 total = 0, free = 0;
        QVERIFY(JXDriveInfo::getStorage(volume, total, free));
        struct statvfs info;
        QCOMPARE(::statvfs(QFile::encodeName(volume).constData(), &info), 0);
        // f_bavail leaves out the superuser's reserve; times the fragment size it gives the bytes
        // ordinary users may take.
        const qint64 availableToUsers = qint64(info.f_bavail) * qint64(info.f_frsize);
        // free must exceed that by over a quarter of the total, so getStorage has to count the
        // reserved blocks as free.
        QVERIFY2(
            free > availableToUsers + total / 4,
            qPrintable(QStringLiteral("free %1, available %2, total %3").arg(free).arg(availableToUsers).arg(total)));
    }

    void openToldTakesTheRootOfTheMountItNames_data()
    {
        // stacked picks between unmount then remount, and a covering mount then a lazy detach.
        QTest::addColumn<bool>("stacked");
        // The kernel gives a tmpfs mounted again at once the mount number and device numbers it freed: both readings
        // of the table show the same entry, the root was opened in the gap between.
        QTest::newRow("unmounted at the open, mounted again before the second reading") << false;
        // A mount over the folder for a moment: the root opened is the covering one's, the entry read before and
        // after is the one below.
        QTest::newRow("covered at the open, uncovered before the second reading") << true;
    }

    // The root told at one moment is the one of the mount the table names there, whatever stood at the folder as it
    // was opened between the two readings.
    void openToldTakesTheRootOfTheMountItNames()
    {
        QFETCH(bool, stacked);
        if (!JXRealMount::isPossible())
            QSKIP("mounting a tmpfs needs root");
        const QString volume = folder(QStringLiteral("stick"));
        JXRealMount mount;
        if (!mount.mountTmpfs(volume, QStringLiteral("64k")))
            QSKIP("tmpfs cannot be mounted here");
        JXOperatingSystem::setSystemRoot(QStringLiteral("/"));
        const QByteArray place = QFile::encodeName(volume);
        const QString table = QStringLiteral("/proc/self/mountinfo");
        // stage tracks the calls openTold makes: 1 at the first read of the table, 2 at the
        // folder, 3 at the second read.
        int stage = 0;
        // Starts true so the && at stage 3 carries the stage-2 result; false means some mount
        // change failed.
        bool changed = true;
        JXFileCallWatch::setHook([&](const char*, int where, const char* name) {
            const QString path = JXFileCallWatch::hookedPath(where, name);
            if (stage == 0 && path == table) {
                stage = 1;
            } else if (stage == 1 && path == volume) {
                // At the folder: unmount the tmpfs, or cover it with a second one.
                stage = 2;
                changed = stacked ? ::mount("tmpfs", place.constData(), "tmpfs", 0, "size=64k") == 0
                                  : ::umount2(place.constData(), 0) == 0;
            } else if (stage == 2 && path == table) {
                // At the second read: mount a fresh tmpfs back, or detach the cover, so both reads
                // of the table show the same entry.
                stage = 3;
                changed = changed && (stacked ? ::umount2(place.constData(), MNT_DETACH) == 0
                                              : ::mount("tmpfs", place.constData(), "tmpfs", 0, "size=64k") == 0);
            }
            return 0;
        });
        JXFileCallWatch::start(m_bed->path());
        // Removes the hook and stops the watch even when a check below fails and returns early.
        const auto unhook = qScopeGuard([] {
            JXFileCallWatch::setHook({});
            JXFileCallWatch::stop();
        });
        JXDeviceVolume::Identity identity;
        const int root = JXDeviceVolume::Identity::openTold(volume, identity);
        // Unhooked right away, so the second openTold below sees no changes.
        JXFileCallWatch::setHook({});
        // Closes the handle on every exit; a negative value means nothing was opened.
        const auto closeRoot = qScopeGuard([root] {
            if (root >= 0)
                ::close(root);
        });
        // All three stages must have been reached, so the changes really fell between the two
        // reads.
        QCOMPARE(stage, 3);
        QVERIFY(changed);
        // The mount standing now, told again; the root handed over is its root.
        JXDeviceVolume::Identity now;
        const int again = JXDeviceVolume::Identity::openTold(volume, now);
        QVERIFY(again >= 0);
        ::close(again);
        QVERIFY(root >= 0);
        struct stat held = {};
        struct stat named = {};
        QCOMPARE(::fstat(root, &held), 0);
        QCOMPARE(::stat(place.constData(), &named), 0);
        // The handle held must be the same inode on the same device as what stands at the folder
        // now, not the root that stood there at the open.
        QVERIFY2(held.st_dev == named.st_dev && held.st_ino == named.st_ino,
                 qPrintable(QStringLiteral("root %1:%2, mount's %3:%4")
                                .arg(held.st_dev)
                                .arg(held.st_ino)
                                .arg(named.st_dev)
                                .arg(named.st_ino)));
        QVERIFY(identity.mounted);
        // The identity told during the changes equals the one told with the mount at rest.
        QCOMPARE(identity, now);
    }

    void realUnmount_data()
    {
        QTest::addColumn<bool>("disk");
        QTest::addColumn<bool>("busy");
        QTest::newRow("tmpfs") << false << false;
        // A loop disk also gets the SCSI eject, which it refuses.
        QTest::newRow("loop disk") << true << false;
        // A file open on it: the volume stays mounted and the disk is not ejected.
        QTest::newRow("busy tmpfs") << false << true;
        QTest::newRow("busy loop disk") << true << true;
    }

    void realUnmount()
    {
        QFETCH(bool, disk);
        QFETCH(bool, busy);
        if (!JXRealMount::isPossible())
            QSKIP("unmounting without UDisks2 needs root");
        const QString volume = folder(QStringLiteral("volume"));
        JXRealMount mount;
        const bool mounted =
            disk ? mount.mountExt2Image(m_bed->path() + QLatin1String("/disk.img"), 1024 * 1024, 5, volume)
                 : mount.mountTmpfs(volume, QStringLiteral("64k"));
        if (!mounted)
            QSKIP("the volume cannot be mounted here");
        JXOperatingSystem::setSystemRoot(QStringLiteral("/"));
        QVERIFY(isMountListed(volume));
        QFile open(volume + QLatin1String("/open"));
        // An open writable file keeps the volume busy.
        if (busy)
            QVERIFY(open.open(QIODevice::WriteOnly));

        JXEjectCountingDetector detector;
        QVERIFY(JXPlatform().ejectDevice(judgedMount(volume), &detector));
        // The detector is called even when a busy volume refuses to unmount.
        QTRY_COMPARE(detector.ejected, 1);
        QThreadPool::globalInstance()->waitForDone();
        // Still listed exactly when busy.
        QCOMPARE(isMountListed(volume), busy);
        if (busy) {
            // Still the same file system: what was written reaches it.
            QCOMPARE(open.write("kept"), qint64(4));
            QVERIFY(open.flush());
            QCOMPARE(QFileInfo(volume + QLatin1String("/open")).size(), qint64(4));
        } else {
            mount.forget();
        }
        // With the real root no simulated actions are recorded.
        QCOMPARE(JXOperatingSystem::simulatedActions(), QStringList());
    }

    void scsiDevices()
    {
        buildMachine();
        const QVector<JXScsiDevice> devices = JXOperatingSystem::instance()->scsiDevices();
        QStringList names;
        for (const JXScsiDevice& device : devices)
            names << device.genericName;
        // One generic node per disk in number order: sg0 the internal disk, sg1 the stick, then
        // sg2 to sg4.
        QCOMPARE(names, QStringList({"sg0", "sg1", "sg2", "sg3", "sg4"}));
        const JXScsiDevice& stick = devices.at(1);
        QVERIFY(stick.usb);
        QCOMPARE(stick.usbManufacturer, QStringLiteral("Vexmor"));
        QCOMPARE(stick.scsiVendor, QStringLiteral("Vexmor"));
        QCOMPARE(stick.scsiModel, QStringLiteral("Zelto"));
        QCOMPARE(stick.usbVendorId, quint16(0x2f0e));
        QCOMPARE(stick.usbProductId, quint16(0x0101));
        QVERIFY(!devices.at(0).usb);

        // Partition 8:17 links back to its disk sdb and that disk's SCSI node sg1.
        JXBlockDevice partition;
        QVERIFY(JXOperatingSystem::instance()->blockDevice(8, 17, partition));
        QCOMPARE(partition.name, QStringLiteral("sdb1"));
        QCOMPARE(partition.diskName, QStringLiteral("sdb"));
        QVERIFY(partition.removable);
        QCOMPARE(partition.scsi.genericName, QStringLiteral("sg1"));
    }

    void scsiChannelOnlyForWatchedUsbDevice_data()
    {
        QTest::addColumn<QString>("genericName");
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<bool>("opened");
        QTest::newRow("watched stick") << "sg1"
                                       << "Vexmor" << true;
        // The vendor compares without regard to case.
        QTest::newRow("case ignored") << "sg1"
                                      << "vexmor" << true;
        QTest::newRow("internal disk") << "sg0"
                                       << "ATA" << false;
        QTest::newRow("optical drive") << "sg3"
                                       << "HL-DT-ST" << false;
        // sg2 is a USB stick, but the vendor named is not its maker.
        QTest::newRow("other maker") << "sg2"
                                     << "Vexmor" << false;
        // An empty vendor matches nothing.
        QTest::newRow("no vendor") << "sg1"
                                   << "" << false;
        QTest::newRow("unknown node") << "sg9"
                                      << "Vexmor" << false;
        // A name with a path part is refused, like a node that does not exist.
        QTest::newRow("outside") << "../sg1"
                                 << "Vexmor" << false;
        // Block names are refused; only generic SCSI nodes open.
        QTest::newRow("block node") << "sdb"
                                    << "Vexmor" << false;
    }

    void scsiChannelOnlyForWatchedUsbDevice()
    {
        QFETCH(QString, genericName);
        QFETCH(QString, vendor);
        QFETCH(bool, opened);
        buildMachine();
        JXSimulatedFlashDevice flash;
        int provided = 0;
        // provided counts the calls, so the provider is shown to run only after every check has
        // passed; only sg1 gets a channel.
        JXOperatingSystem::setSimulatedScsiProvider([&](const JXScsiDevice& device) {
            ++provided;
            return device.genericName == QLatin1String("sg1") ? flash.createChannel() : nullptr;
        });
        std::unique_ptr<JXScsiChannel> channel(JXOperatingSystem::instance()->createScsiChannel(genericName, vendor));
        QCOMPARE(channel != nullptr, opened);
        // Refused names never reach the provider.
        QCOMPARE(provided, opened ? 1 : 0);
    }

    void scsiChannelNeedsProvider()
    {
        buildMachine();
        // No provider is set in this row, so even sg1 with its own vendor gets no channel.
        QVERIFY(!JXOperatingSystem::instance()->createScsiChannel(QStringLiteral("sg1"), QStringLiteral("Vexmor")));
    }

    void signatureVersions_data()
    {
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<QString>("iap");
        QTest::addColumn<QString>("ap");
        // 128 bytes: product text at 0, the version marker at 40 and the AP version at 27.
        QByteArray full(128, '\0');
        full.replace(0, 12, "VEXMOR Zelto");
        full.replace(40, 9, "IAP I1.02");
        full.replace(27, 4, "2.31");
        // The IAP version is the four bytes after "IAP ": "I1.02" gives "I1.0"; the AP version is
        // the four bytes at 27.
        QTest::newRow("full") << full << "I1.0"
                              << "2.31";
        QByteArray zeros = full;
        // A zero byte ends each field: "2\0\0\0" gives "2", and "I7\0x" gives "I7" with the x
        // after the zero dropped.
        zeros.replace(27, 4, QByteArray("2\0\0\0", 4));
        zeros.replace(44, 4, QByteArray("I7\0x", 4));
        QTest::newRow("zero ends") << zeros << "I7"
                                   << "2";
        // Without the marker the IAP version is the four bytes at 3, "3456"; AP is the filler
        // "aaaa".
        QByteArray noIap(128, 'a');
        noIap.replace(3, 4, "3456");
        QTest::newRow("no IAP I") << noIap << "3456"
                                  << "aaaa";
        QByteArray atEnd(128, '\0');
        // Marker in the last six bytes: only "I9" is left to read, and the zeros at 27 give an
        // empty AP.
        atEnd.replace(122, 6, "IAP I9");
        QTest::newRow("IAP I at the end") << atEnd << "I9"
                                          << "";
        // Too short for the AP field, which comes back empty; the marker still yields "I1".
        QTest::newRow("short") << QByteArray("IAP I1") << "I1"
                               << "";
        QTest::newRow("empty") << QByteArray() << ""
                               << "";
    }

    void signatureVersions()
    {
        QFETCH(QByteArray, signature);
        QFETCH(QString, iap);
        QFETCH(QString, ap);
        // Seeded with "old" so each row shows both outputs are overwritten, even with empty
        // strings.
        QString iapVersion = QStringLiteral("old"), apVersion = QStringLiteral("old");
        JXMacPlatform::readSignatureVersions(signature, iapVersion, apVersion);
        QCOMPARE(iapVersion, iap);
        QCOMPARE(apVersion, ap);
    }
};

// QTEST_GUILESS_MAIN gives a QCoreApplication, whose event loop the eject tests need for posted
// events.
QTEST_GUILESS_MAIN(TestJXOperatingSystem)
#include "tst_jxoperatingsystem.moc"
