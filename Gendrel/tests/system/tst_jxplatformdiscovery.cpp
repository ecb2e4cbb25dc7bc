/*
 * Runs JXPlatform's device discovery against a JXSimulatedSystem rooted in a temporary folder, so
 * every disk, partition, mount, USB host and SCSI channel in these tests is made up for that test.
 * Each test builds volumes through addVolume or addDevice and then calls scan, which runs
 * JXPlatform().findFSDevices on the shared JXDeviceManager and waits for the background mark
 * writers. The test then checks the services returned, the manager's registry rows and the bytes
 * left in each description file. init creates a fresh temporary tree, simulated system and manager
 * before each test, and cleanup tears them down in reverse order, clearing the system root and the
 * SCSI provider hook so nothing reaches the next test. The test owns the services a scan returns
 * and deletes them, mostly through a scope guard so a failed check still frees them.
 */
#include "system/jxplatform.h"

#include <QHash>
#include <QMap>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "device/fitdevice/jxfitdevice.h"
#include "device/gal/jxgaldevice.h"
#include "device/jxdevicemanager.h"
#include "device/volume/jxfsdeviceservice.h"
#include "device/zelto50/jxzelto50.h"
#include "device/zelto50/jxzelto60.h"
#include "jxfilecallwatch.h"
#include "jxsimulatedflashdevice.h"
#include "jxsimulatedsystem.h"
#include "jxslowvolume.h"
#include "system/jxmacscsiservice.h"
#include "system/jxoperatingsystem.h"

namespace {

// Match text that every row a scan creates from kDeviceText is expected to carry; the tests
// compare it only as a whole string.
const QString kMatchText = QStringLiteral("VEXMOR:zelto:Zelto:TIRNA Device:TIRNA MS:TIRNA");
// Smallest well-formed description: a model and a 16-character UUID. The scans below turn the
// UUID's first four characters, ZE01, into the registry row's code.
const QByteArray kDeviceText = "[MODEL]\nModel=Zelto\n[UUID]\nUUID=ZE01000000000001\n";

// Which create function a registry row points at, kept as an int in the test data columns.
enum Factory { NoFactory, FitFactory, GalFactory, Zelto60Factory };

// Tells a row's factory by comparing its function pointer with the three known create functions;
// any other pointer, null included, gives NoFactory.
Factory factoryOf(const stRegDevInfo& row)
{
    if (row.factory == &JXFitDevice::create)
        return FitFactory;
    if (row.factory == &JXGalDevice::create)
        return GalFactory;
    if (row.factory == &JXZelto60::create)
        return Zelto60Factory;
    return NoFactory;
}

// Returns an empty array when the file cannot be opened, so a missing file and an empty one
// compare the same.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first and then truncates the file; it succeeds only when a single
// write call puts down every byte.
bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Reads the mark that discovery adds, key JX in group UUID, as any INI reader of the file would
// see it; the result is empty when the key is absent.
QString markOf(const QString& descriptionFile)
{
    // Waits for every pending mark writer first, so the value read is the one the last scan left
    // behind.
    JXFSDeviceService::waitForMarks(QString());
    QSettings settings(descriptionFile, QSettings::IniFormat);
    // Every section parsed first: a sub-group's section ("[UUID\\0]") sorting between a group and its keys hides them.
    settings.allKeys();
    return settings.value(QStringLiteral("UUID/JX")).toString();
}

// Returns the one filesystem service of a scan. It gives null when the scan found none, found
// several, or found a service of another kind.
JXFSDeviceService* fsService(const QVector<JXDeviceService*>& services)
{
    return services.size() == 1 ? dynamic_cast<JXFSDeviceService*>(services.first()) : nullptr;
}

// Builds a registry row as the manager would hold it. The factory is always the file-update
// family's create function, so rows made here report FitFactory.
stRegDevInfo makeRow(const QString& code, const QString& model, const QString& matchText = kMatchText)
{
    stRegDevInfo row;
    row.code = code;
    row.modelName = model;
    row.matchText = matchText;
    row.factory = &JXFitDevice::create;
    return row;
}

} // namespace

// Each private slot is a Qt Test case. A slot with a _data twin runs once per row of that table,
// with init before each run and cleanup after it.
class TestJXPlatformDiscovery : public QObject
{
    Q_OBJECT

private:
    // One simulated USB volume. The defaults give a removable vfat disk whose USB manufacturer and
    // SCSI vendor both carry the maker string that discovery accepts.
    struct Volume
    {
        QString name;
        QString descriptionFile; // relative to the volume; empty: none
        // Bytes written to the description file; they are ignored when descriptionFile is empty.
        QByteArray content = kDeviceText;
        QString usbManufacturer = QStringLiteral("Vexmor");
        QString scsiVendor = QStringLiteral("Vexmor");
        bool removable = true;
        QString type = QStringLiteral("vfat");
        // A further disk of the USB device of the volume added as this index (a device's drive and its storage
        // volume); -1: a USB device of its own.
        int unitOf = -1;
    };

    // Owns every file a test makes: the simulated system root, the media mount folders and any
    // files placed outside a volume.
    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<JXSimulatedSystem> m_system;
    // The manager the scans register rows in. cleanup resets it before the system, so it never
    // outlives the simulated root.
    std::unique_ptr<JXDeviceManager> m_manager;
    // Count of disks added so far, which is also the index the next addVolume uses.
    int m_disks = 0;
    QHash<int, int> m_units; // the disks of each USB device after its first, by its host

    // A USB disk with one partition mounted on a folder named after the volume; returns the mount point.
    QString addVolume(const Volume& volume)
    {
        // The index sets every name and number of the disk. Index 0 gives sdb, minor 16, host 6
        // and generic sg1; index 1 gives sdc, minor 32 and sg2.
        const int index = m_disks++;
        JXSimulatedSystem::Disk disk;
        disk.name = QStringLiteral("sd") + QLatin1Char(char('b' + index));
        disk.minor = quint32(16 * (index + 1));
        // A further disk shares its first disk's host, which is how one USB device with several
        // units is modelled. For example, unitOf 0 puts disk sdc on host 6 beside sdb.
        disk.host = 6 + (volume.unitOf >= 0 ? volume.unitOf : index);
        if (volume.unitOf >= 0)
            disk.lun = ++m_units[disk.host];
        disk.genericName = QStringLiteral("sg%1").arg(index + 1);
        disk.usbManufacturer = volume.usbManufacturer;
        disk.scsiVendor = volume.scsiVendor;
        disk.removable = volume.removable;
        // The mount folder sits under media in the temporary tree and is named after the volume,
        // so two volumes in one test need different names.
        const QString mountPoint = m_temp->filePath(QStringLiteral("media/") + volume.name);
        // Any failing step returns an empty path, and every caller checks for that with QVERIFY.
        // The partition takes minor + 1, so sdb1 gets 17.
        if (!QDir().mkpath(mountPoint) || !m_system->addDisk(disk) ||
            !m_system->addPartition(disk.name, disk.name + QLatin1Char('1'), disk.minor + 1) ||
            !m_system->mount(disk.name + QLatin1Char('1'), mountPoint, volume.type))
            return QString();
        // Writing after mounting puts the file inside the mounted folder. With no descriptionFile
        // the volume carries no description and can only be a storage candidate.
        if (!volume.descriptionFile.isEmpty() &&
            !writeFile(mountPoint + QLatin1Char('/') + volume.descriptionFile, volume.content))
            return QString();
        return mountPoint;
    }

    // Adds a volume with a description file at the given place, by default the file-update
    // family's System/device.txt, with all other Volume fields at their defaults.
    QString addDevice(const QString& name, const QByteArray& content = kDeviceText,
                      const QString& descriptionFile = QStringLiteral("System/device.txt"), int unitOf = -1)
    {
        Volume volume;
        volume.name = name;
        volume.unitOf = unitOf;
        volume.descriptionFile = descriptionFile;
        volume.content = content;
        return addVolume(volume);
    }

    // A null diskNames lets every volume be scanned. A non-null list limits the scan to those
    // partition names, and an empty list limits it to none.
    QVector<JXDeviceService*> scan(QStringList* diskNames = nullptr)
    {
        // A fresh JXPlatform is made for each scan, so between scans only the manager and the
        // files carry anything over.
        const QVector<JXDeviceService*> services = JXPlatform().findFSDevices(m_manager.get(), diskNames);
        // The marks are written on threads of their own; a scan's effect on the files is complete once they end.
        JXFSDeviceService::waitForMarks(QString());
        return services;
    }

private slots:
    void init()
    {
        // A new temporary tree for every test, so the files and mounts of one test never reach the
        // next.
        m_temp.reset(new QTemporaryDir);
        QVERIFY(m_temp->isValid());
        m_system.reset(new JXSimulatedSystem(m_temp->filePath(QStringLiteral("root"))));
        // Points the operating-system layer at the simulated root; from here on every sysfs,
        // mount-table and block-device lookup of the platform reads there.
        JXOperatingSystem::setSystemRoot(m_system->root());
        m_manager.reset(new JXDeviceManager);
        // Tests that need another family change this before adding devices; the default is the
        // file-update family.
        m_manager->setManagedDeviceType(JXDeviceManager::DEVICE_TYPE_FIT);
        // Restarts disk numbering so the first volume of every test is sdb on host 6.
        m_disks = 0;
    }

    void cleanup()
    {
        // The manager goes first, while the simulated root it may still read is in place.
        m_manager.reset();
        // Drops the SCSI hook, whose lambda refers to locals of findSCSIDevices that no longer
        // exist once that test has returned.
        JXOperatingSystem::setSimulatedScsiProvider(nullptr);
        JXOperatingSystem::setSystemRoot(QString());
        m_system.reset();
        m_temp.reset();
    }

    // Which file names each managed family reads, and which factory the resulting row points at.
    void descriptionFileNames_data()
    {
        QTest::addColumn<int>("managedType");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("factory");

        const int fit = JXDeviceManager::DEVICE_TYPE_FIT;
        // A mask without the file-update bit reads device.ini at the volume's root, and its rows
        // point at the other family's factory.
        const int others = JXDeviceManager::DEVICE_TYPE_PSF | JXDeviceManager::DEVICE_TYPE_GAL;
        QTest::newRow("device.txt") << fit << "System/device.txt" << true << int(FitFactory);
        QTest::newRow("Device.txt") << fit << "System/Device.txt" << true << int(FitFactory);
        // With every family managed, System/device.txt still wins and gives the file-update
        // factory.
        QTest::newRow("all families read device.txt")
            << int(JXDeviceManager::DEVICE_TYPE_ALL) << "System/device.txt" << true << int(FitFactory);
        QTest::newRow("device.ini") << others << "device.ini" << true << int(GalFactory);
        QTest::newRow("Device.ini") << others << "Device.ini" << true << int(GalFactory);
        // The file-update family reads only System/device.txt, so device.ini alone gives no
        // device.
        QTest::newRow("file-update family ignores device.ini") << fit << "device.ini" << false << int(NoFactory);
        QTest::newRow("other families ignore device.txt") << others << "System/device.txt" << false << int(NoFactory);
        // device.txt at the volume's root, outside System, is not looked for.
        QTest::newRow("not in System") << fit << "device.txt" << false << int(NoFactory);
    }

    void descriptionFileNames()
    {
        QFETCH(int, managedType);
        QFETCH(QString, fileName);
        QFETCH(bool, found);
        QFETCH(int, factory);
        m_manager->setManagedDeviceType(managedType);
        // The content is always kDeviceText; only the file's name and place change from row to
        // row.
        const QString drive = addDevice(QStringLiteral("ZELTO"), kDeviceText, fileName);
        QVERIFY(!drive.isEmpty());

        const QVector<JXDeviceService*> services = scan();
        // The guard frees the services on every return, including one from a failed QVERIFY.
        const auto release = qScopeGuard([&] { qDeleteAll(services); });
        // Not found means no service and no registry row either.
        if (!found) {
            QVERIFY(services.isEmpty());
            QVERIFY(m_manager->getRegistryDevices().isEmpty());
            return;
        }
        JXFSDeviceService* service = fsService(services);
        QVERIFY(service);
        QCOMPARE(service->getType(), int(JXDeviceService::DEVICE_FS));
        QCOMPARE(service->getDrive(), drive);
        // The description path is the drive plus the name as given, so the capital D of Device.txt
        // is kept.
        QCOMPARE(service->getDescriptionFile(), drive + QLatin1Char('/') + fileName);
        // No other volume exists, so no storage drive is paired.
        QVERIFY(service->getStorageDrive().isEmpty());
        QCOMPARE(service->getRegistryInfo()->code, QStringLiteral("ZE01"));
        QCOMPARE(service->getRegistryInfo()->modelName, QStringLiteral("Zelto"));
        QCOMPARE(service->getRegistryInfo()->matchText, kMatchText);
        QCOMPARE(int(factoryOf(*service->getRegistryInfo())), factory);
        QCOMPARE(m_manager->getRegistryDevices().size(), 1);
        QCOMPARE(m_manager->getRegistryDevices().first().code, QStringLiteral("ZE01"));
        // The scan also marked the file, so key JX in group UUID reads 1.
        QCOMPARE(markOf(service->getDescriptionFile()), QStringLiteral("1"));
    }

    // Two scans of the same device: what each one returns and how the registry grows.
    void malformedDescriptions_data()
    {
        QTest::addColumn<int>("managedType");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("rowsAfterSecondScan");

        const int fit = JXDeviceManager::DEVICE_TYPE_FIT;
        const int gal = JXDeviceManager::DEVICE_TYPE_GAL;
        // Bytes come from a fixed formula, so this row behaves the same way on every run.
        QByteArray garbage(700, '\0');
        for (int i = 0; i < garbage.size(); ++i)
            garbage[i] = char((i * 131 + 7) % 251);
        // Splices in text with line ends, a group header and keys, so an INI reader finds some INI
        // structure inside the binary data.
        garbage.insert(100, "\n=x\n[UUID]\nUUID");

        // Without a model there is no device, and so no row.
        QTest::newRow("no model") << fit << QByteArray("[UUID]\nUUID=ZE01000000000001\n") << false << ""
                                  << "" << 0;
        // The model becomes folder names on this computer: a name that is none, or leaves its folder, is no model.
        const QList<QPair<const char*, QByteArray>> unsafeModels = {
            {"empty model", ""},
            {"model climbs out", "../../../../escaped-model"},
            {"model is ..", ".."},
            {"model is .", "\".\""},
            {"model with a slash", "Zelto/70"},
            {"model with a backslash", "Zelto\\\\70"},
            {"model with a control character", "Zelto\x01" "70"},
            {"other family, model climbs out", "../escaped-model"},
        };
        // Rows whose name starts with "other family" run under the other family's mask and file;
        // the rest run under the file-update family.
        for (const auto& unsafe : unsafeModels) {
            const int family = QByteArray(unsafe.first).startsWith("other family") ? gal : fit;
            QTest::newRow(unsafe.first) << family
                                        << QByteArray("[MODEL]\nModel=") + unsafe.second +
                                               "\n[UUID]\nUUID=ZE01000000000001\n"
                                        << false << "" << "" << 0;
        }
        // Quotes and the blanks around the model are removed before the model is checked and
        // stored.
        QTest::newRow("model trimmed") << fit
                                       << QByteArray("[MODEL]\nModel=\" Zelto \"\n[UUID]\nUUID=ZE01000000000001\n")
                                       << true << "ZE01"
                                       << "Zelto" << 1;
        // An empty UUID matches the row with the empty code made by the first scan.
        QTest::newRow("no UUID") << fit << QByteArray("[MODEL]\nModel=Zelto\n") << true << ""
                                 << "Zelto" << 1;
        // A UUID of the wrong length gives a device with an empty code. Unlike the missing-UUID
        // row, the second scan adds another row, which makes two.
        QTest::newRow("short UUID") << fit << QByteArray("[MODEL]\nModel=Zelto\n[UUID]\nUUID=ZE01\n") << true << ""
                                    << "Zelto" << 2;
        QTest::newRow("long UUID") << fit << QByteArray("[MODEL]\nModel=Zelto\n[UUID]\nUUID=ZE010000000000012\n")
                                   << true << ""
                                   << "Zelto" << 2;
        // The comma makes the value a list; the code is still ZE01 and the second scan reuses the
        // row.
        QTest::newRow("UUID with a comma")
            << fit << QByteArray("[MODEL]\nModel=Zelto\n[UUID]\nUUID=ZE01,00000000001\n") << true << "ZE01"
            << "Zelto" << 1;
        // Binary bytes give no model, so no device is found on either scan.
        QTest::newRow("binary garbage") << fit << garbage << false << ""
                                        << "" << 0;
        // The other family needs a full UUID: a short one or none at all gives no device.
        QTest::newRow("other family, short UUID")
            << gal << QByteArray("[MODEL]\nModel=Zelto\n[UUID]\nUUID=ZE01\n") << false << ""
            << "" << 0;
        QTest::newRow("other family, no UUID") << gal << QByteArray("[MODEL]\nModel=Zelto\n") << false << ""
                                               << "" << 0;
    }

    void malformedDescriptions()
    {
        QFETCH(int, managedType);
        QFETCH(QByteArray, content);
        QFETCH(bool, found);
        QFETCH(QString, code);
        QFETCH(QString, model);
        QFETCH(int, rowsAfterSecondScan);
        m_manager->setManagedDeviceType(managedType);
        // Each family reads its own file, so the file name follows the mask.
        const QString fileName = managedType == JXDeviceManager::DEVICE_TYPE_FIT ? QStringLiteral("System/device.txt")
                                                                                 : QStringLiteral("device.ini");
        QVERIFY(!addDevice(QStringLiteral("ZELTO"), content, fileName).isEmpty());

        // Two scans show whether a row is reused or added again. After the first scan the registry
        // holds one row per device found; after the second it holds rowsAfterSecondScan.
        for (int scanNumber = 1; scanNumber <= 2; ++scanNumber) {
            const QVector<JXDeviceService*> services = scan();
            const auto release = qScopeGuard([&] { qDeleteAll(services); });
            QCOMPARE(services.size(), found ? 1 : 0);
            if (found) {
                QCOMPARE(services.first()->getRegistryInfo()->code, code);
                QCOMPARE(services.first()->getRegistryInfo()->modelName, model);
            }
            QCOMPARE(m_manager->getRegistryDevices().size(), scanNumber == 1 ? int(found) : rowsAfterSecondScan);
        }
    }

    // The mark is one more line in the group "UUID"; every byte the device wrote stays as it was.
    void descriptionFileKeepsItsBytes_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QString>("uuid");
        // uuid is what readDeviceUUID should report afterwards; an empty value means the file has
        // no UUID.
        const QString uuid = QStringLiteral("ZE01000000000001");
        // Comments, a ';' inside a value and the closing comment line all survive; the mark goes
        // right after the last key of group UUID.
        QTest::newRow("comments, ';' in a value")
            << QByteArray("; written by the device\n[MODEL]\nModel=Zelto\nName=Ride;Track\n# build 7\n[UUID]\n"
                          "UUID=ZE01000000000001\n; end\n")
            << QByteArray("; written by the device\n[MODEL]\nModel=Zelto\nName=Ride;Track\n# build 7\n[UUID]\n"
                          "UUID=ZE01000000000001\nJX=1\n; end\n")
            << uuid;
        // Blanks around '=' and the device's own group order are kept. The mark follows the UUID
        // line even when that group comes first.
        QTest::newRow("key with a blank, list with commas, device order")
            << QByteArray("[UUID]\nUUID = ZE01000000000001\n[MODEL]\nModel=Zelto\nDisplay Name=My Zelto\n[CAP]\n"
                          "COM=GPS,BT\n")
            << QByteArray("[UUID]\nUUID = ZE01000000000001\nJX=1\n[MODEL]\nModel=Zelto\nDisplay Name=My Zelto\n"
                          "[CAP]\nCOM=GPS,BT\n")
            << uuid;
        // The mark line uses the file's own CRLF line end.
        QTest::newRow("CRLF")
            << QByteArray("[MODEL]\r\nModel=Zelto\r\n[UUID]\r\nUUID=ZE01000000000001\r\n[CAP]\r\nCOM=GPS,BT\r\n")
            << QByteArray("[MODEL]\r\nModel=Zelto\r\n[UUID]\r\nUUID=ZE01000000000001\r\nJX=1\r\n[CAP]\r\n"
                          "COM=GPS,BT\r\n")
            << uuid;
        // No line end is added at the end of the file; the mark is joined on with one line end
        // before it.
        QTest::newRow("no final line end")
            << QByteArray("[MODEL]\nModel=Zelto\n[UUID]\nUUID=ZE01000000000001")
            << QByteArray("[MODEL]\nModel=Zelto\n[UUID]\nUUID=ZE01000000000001\nJX=1") << uuid;
        // A file without the group gets the group appended at the end, with the mark as its only
        // key, and reading a UUID afterwards fails.
        QTest::newRow("no group UUID") << QByteArray("[MODEL]\nModel=Zelto\n")
                                       << QByteArray("[MODEL]\nModel=Zelto\n[UUID]\nJX=1\n") << QString();
        // The appended group keeps CRLF and, like the original, has no final line end.
        QTest::newRow("no group UUID, CRLF, no final line end")
            << QByteArray("[MODEL]\r\nModel=Zelto") << QByteArray("[MODEL]\r\nModel=Zelto\r\n[UUID]\r\nJX=1")
            << QString();
        // The mark goes right after the group header, ahead of the blank line that follows it.
        QTest::newRow("group UUID without keys")
            << QByteArray("[MODEL]\nModel=Zelto\n[UUID]\n\n[CAP]\nCOM=GPS,BT\n")
            << QByteArray("[MODEL]\nModel=Zelto\n[UUID]\nJX=1\n\n[CAP]\nCOM=GPS,BT\n") << QString();
        // A JX key in another group does not count as the mark, and the quoted UUID with a
        // trailing comment still reads as the plain UUID.
        QTest::newRow("mark in another group only")
            << QByteArray("[MODEL]\nJX=1\nModel=Zelto\n[UUID]\nUUID=\"ZE01000000000001\" ; quoted\n")
            << QByteArray("[MODEL]\nJX=1\nModel=Zelto\n[UUID]\nUUID=\"ZE01000000000001\" ; quoted\nJX=1\n") << uuid;
        // Already marked, with blanks around '=' and the mark before UUID, so the file is left as
        // it is.
        const QByteArray marked = "[MODEL]\r\nModel=Zelto\r\n[UUID]\r\nJX = 1\r\nUUID=ZE01000000000001\r\n; end";
        QTest::newRow("marked") << marked << marked << uuid;
        // The value goes on past the line end: a mark line there would become part of it.
        const QByteArray continued = "[MODEL]\nModel=Zelto\n[UUID]\nUUID=ZE0100000000000\\\n1\n";
        QTest::newRow("line continued") << continued << continued << uuid;
        // The INI reader skips a byte-order mark: so does the search for the group.
        QTest::newRow("byte-order mark")
            << QByteArray("\xEF\xBB\xBF[UUID]\r\nUUID=ZE01000000000001\r\n[MODEL]\r\nModel=Zelto\r\n")
            << QByteArray("\xEF\xBB\xBF[UUID]\r\nUUID=ZE01000000000001\r\nJX=1\r\n[MODEL]\r\nModel=Zelto\r\n") << uuid;
        // A file the mark would take past what a read takes stays as it is, so the device stays recognised.
        const QByteArray head = "[UUID]\nUUID=ZE01000000000001\n";
        // padded(n) is exactly n bytes: head (29 bytes), a ';', n - 31 x's and a line end. For n =
        // 65531 that is 29 + 1 + 65500 + 1.
        const auto padded = [&head](int size) { return head + ';' + QByteArray(size - head.size() - 2, 'x') + '\n'; };
        // The mark's five bytes, JX=1 and a line end, take 65531 bytes to 65536, and the file is
        // still marked. The new line goes after the UUID line, before the padding comment.
        QTest::newRow("marked at the read bound")
            << padded(65531) << head + "JX=1\n" + padded(65531).mid(head.size()) << uuid;
        // At 65532 bytes the marked file would reach 65537, and at 65536 it would be larger still,
        // so both stay unchanged byte for byte.
        for (int size : {65532, 65536})
            QTest::newRow(qPrintable(QStringLiteral("%1 bytes").arg(size))) << padded(size) << padded(size) << uuid;
    }

    void descriptionFileKeepsItsBytes()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, expected);
        QFETCH(QString, uuid);
        // The file goes to the default System/device.txt.
        const QString drive = addDevice(QStringLiteral("ZELTO"), content);
        QVERIFY(!drive.isEmpty());
        const QString path = drive + QLatin1String("/System/device.txt");
        // Two scans: the second must leave exactly what the first left, so the mark is added only
        // once.
        for (int scanNumber = 1; scanNumber <= 2; ++scanNumber) {
            qDeleteAll(scan());
            QCOMPARE(readFile(path), expected);
        }
        // Readers of the file see the mark (unless it could not be added) and the same UUID; nothing is left beside
        // the file.
        QCOMPARE(markOf(path), expected.contains("JX") ? QStringLiteral("1") : QString());
        QString read;
        // Success is expected only when the file holds a UUID, and read is expected to stay empty
        // otherwise.
        QCOMPARE(JXFSDeviceService::readDeviceUUID(path, read), !uuid.isEmpty());
        QCOMPARE(read, uuid);
        // Only device.txt is left in System: no temporary or hidden copy remains from marking.
        QCOMPARE(
            QDir(drive + QLatin1String("/System")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList(QStringLiteral("device.txt")));
    }

    // What is not a small file of the volume's own is neither read nor written, and gives no device.
    void descriptionFileGuarded_data()
    {
        QTest::addColumn<QString>("setUp");
        QTest::newRow("too large") << "large";
        QTest::newRow("file is a link") << "file link";
        QTest::newRow("folder is a link") << "folder link";
    }

    void descriptionFileGuarded()
    {
        QFETCH(QString, setUp);
        Volume volume;
        volume.name = QStringLiteral("ZELTO");
        const QString drive = addVolume(volume);
        QVERIFY(!drive.isEmpty());
        // A folder outside the volume, the target of both link cases; its contents must stay
        // untouched.
        const QString outside = m_temp->filePath(QStringLiteral("outside"));
        const QString path = drive + QLatin1String("/System/device.txt");
        QVERIFY(QDir().mkpath(outside));
        QByteArray content = kDeviceText;
        // watched is the file whose bytes and folder are checked after the scan: the outside file
        // in the link cases, the volume's own file when it is too large.
        QString watched = outside + QLatin1String("/device.txt");
        if (setUp == QLatin1String("large")) {
            // One MiB of blanks after the text makes the file far larger than a read takes.
            content += QByteArray(1024 * 1024, ' ');
            QVERIFY(writeFile(path, content));
            watched = path;
            // Discovery logs a critical message with the file's size. Ignoring it with the exact
            // count both silences it and fails the test if it is never logged.
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("has %1 bytes").arg(content.size())));
        } else if (setUp == QLatin1String("file link")) {
            QVERIFY(writeFile(watched, content));
            QVERIFY(QDir().mkpath(drive + QLatin1String("/System")));
            // System is a real folder here, but device.txt in it is a link to the outside file.
            QVERIFY(QFile::link(watched, path));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot read the description file")));
        } else {
            QVERIFY(writeFile(watched, content));
            // Here the whole System folder is a link to the outside folder.
            QVERIFY(QFile::link(outside, drive + QLatin1String("/System")));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot open the folder")));
        }
        const QVector<JXDeviceService*> services = scan();
        qDeleteAll(services);
        QVERIFY(services.isEmpty());
        // A guarded file gives no device, so no registry row is added either.
        QVERIFY(m_manager->getRegistryDevices().isEmpty());
        QCOMPARE(readFile(watched), content);
        // The folder of the watched file holds only that file, so no marked copy was written
        // beside it.
        QCOMPARE(
            QDir(QFileInfo(watched).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
            1);
    }

    // A file that does not read as INI text is left as it is.
    void garbageIsNotRewritten()
    {
        // 2048 bytes from a fixed formula, so the case can be repeated.
        QByteArray garbage;
        for (int i = 0; i < 2048; ++i)
            garbage.append(char((i * 7919 + 13) & 0xFF));
        const QString drive = addDevice(QStringLiteral("ZELTO"), garbage);
        QVERIFY(!drive.isEmpty());
        const QVector<JXDeviceService*> services = scan();
        qDeleteAll(services);
        QVERIFY(services.isEmpty());
        // No device, and the bytes are unchanged: the file was not written at all.
        QCOMPARE(readFile(drive + QLatin1String("/System/device.txt")), garbage);
    }

    // The detector scans ten times a second: the mark is written once, and a file that holds it is never rewritten.
    void descriptionFileMarkedOnce_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("firstScanWrites");
        // A factory comment line comes first, so marking must insert a line rather than rewrite
        // the file.
        QTest::newRow("unmarked") << QByteArray("; from the factory\n") + kDeviceText << true;
        QTest::newRow("marked") << QByteArray("; from the factory\n[MODEL]\nModel=Zelto\n[UUID]\nJX=1\n"
                                              "UUID=ZE01000000000001\n")
                                << false;
        // Each sub-group's section sorts between its group and the keys read from it.
        QTest::newRow("marked, with sub-group sections")
            << QByteArray("[MODEL\\0]\nA=1\n[MODEL]\nModel=Zelto\n[UUID\\0]\nA=1\n[UUID]\nJX=1\n"
                          "UUID=ZE01000000000001\n")
            << false;
    }

    void descriptionFileMarkedOnce()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, firstScanWrites);
        // The file goes to the default System/device.txt.
        const QString drive = addDevice(QStringLiteral("ZELTO"), content);
        QVERIFY(!drive.isEmpty());
        const QString path = drive + QLatin1String("/System/device.txt");
        // A fixed past time; a scan that writes the file moves its modification time away from it.
        const QDateTime old(QDate(2001, 1, 1), QTime(12, 0), Qt::UTC);

        // Each of the three scans starts by stamping the old time and taking the bytes, so each
        // scan is judged on its own.
        for (int scanNumber = 1; scanNumber <= 3; ++scanNumber) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
            file.close();
            const QByteArray before = readFile(path);

            const QVector<JXDeviceService*> services = scan();
            qDeleteAll(services);
            QCOMPARE(services.size(), 1);
            QCOMPARE(markOf(path), QStringLiteral("1"));
            // A write is told by the modification time: only the first scan of an unmarked file
            // may write.
            const bool written = QFileInfo(path).lastModified() != old;
            QCOMPARE(written, firstScanWrites && scanNumber == 1);
            // When unwritten, the bytes must be the same as well.
            if (!written)
                QCOMPARE(readFile(path), before);
        }
    }

    // The mark's flush can take seconds on a slow device: a device pulled meanwhile keeps its file as it was with no
    // hidden copy beside it, and a file the device rewrote meanwhile keeps what the device wrote.
    void descriptionFileMarkedDuringSlowFlush_data()
    {
        QTest::addColumn<int>("flushError");
        QTest::addColumn<bool>("rewrittenMeanwhile");
        QTest::addColumn<bool>("marked");
        // A clean flush marks the file. A failed flush or a rewrite during the flush leaves the
        // file with whatever was there last, and without the mark.
        QTest::newRow("flush passes") << 0 << false << true;
        QTest::newRow("pulled during the flush") << int(EIO) << false << false;
        QTest::newRow("rewritten during the flush") << 0 << true << false;
    }

    void descriptionFileMarkedDuringSlowFlush()
    {
        QFETCH(int, flushError);
        QFETCH(bool, rewrittenMeanwhile);
        QFETCH(bool, marked);
        const QString drive = addDevice(QStringLiteral("ZELTO"));
        QVERIFY(!drive.isEmpty());
        const QString path = drive + QLatin1String("/System/device.txt");
        // Hidden copy the mark is written to before it replaces the file; the slow volume holds
        // this copy's flush.
        const QString markCopy = QStringLiteral(".device.txt.jxmark");
        const QByteArray rewritten = QByteArray("; rewritten\n") + kDeviceText;
        // Holds the flush of the named file until release, which can make it fail with an error
        // code.
        JXSlowVolume slowVolume;
        slowVolume.hold(markCopy);

        // Calls findFSDevices directly rather than scan, because scan would wait for the mark
        // writer, and that writer stays blocked until the release below.
        qDeleteAll(JXPlatform().findFSDevices(m_manager.get(), nullptr));
        // Waits until the writer is really stuck in the flush, so the rewrite below happens while
        // it is.
        QTRY_VERIFY(slowVolume.isHeld(markCopy));
        if (rewrittenMeanwhile)
            QVERIFY(writeFile(path, rewritten));
        // Releasing with EIO makes the flush fail as a removed device would; 0 lets it pass.
        slowVolume.release(markCopy, flushError);
        // The writer can now finish, fail, or find the file changed under it.
        JXFSDeviceService::waitForMarks(QString());

        // In every case the hidden copy is gone and only the original file remains.
        QCOMPARE(QDir(drive + QLatin1String("/System")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"device.txt"});
        if (marked)
            QCOMPARE(markOf(path), QStringLiteral("1"));
        else
            QCOMPARE(readFile(path), rewrittenMeanwhile ? rewritten : kDeviceText);
    }

    void registryRowMatchedByCode()
    {
        // Four rows. Codes compare with case, so "ze01" is passed over, and of the two "ZE01" rows
        // the one registered first wins.
        m_manager->registerDevice(makeRow(QStringLiteral("AB12"), QStringLiteral("Other")), false);
        m_manager->registerDevice(makeRow(QStringLiteral("ze01"), QStringLiteral("Lower case")), false);
        m_manager->registerDevice(makeRow(QStringLiteral("ZE01"), QStringLiteral("Known"), QStringLiteral("KNOWN")),
                                  false);
        m_manager->registerDevice(makeRow(QStringLiteral("ZE01"), QStringLiteral("Later")), false);
        QVERIFY(!addDevice(QStringLiteral("ZELTO")).isEmpty());

        const QVector<JXDeviceService*> services = scan();
        const auto release = qScopeGuard([&] { qDeleteAll(services); });
        QCOMPARE(services.size(), 1);
        QCOMPARE(services.first()->getRegistryInfo()->modelName, QStringLiteral("Known"));
        QCOMPARE(services.first()->getRegistryInfo()->matchText, QStringLiteral("KNOWN"));
        // The scan reused a row: the registry still holds only the four registered rows.
        QCOMPARE(m_manager->getRegistryDevices().size(), 4);
        // The service holds a copy: the registry may change afterwards.
        for (const stRegDevInfo& row : m_manager->getRegistryDevices())
            m_manager->unregisterDevice(row.matchText);
        QVERIFY(m_manager->getRegistryDevices().isEmpty());
        // The service's row still reads "Known" after every registry row is gone.
        QCOMPARE(services.first()->getRegistryInfo()->modelName, QStringLiteral("Known"));
    }

    void firstOfTwoDevicesWins()
    {
        // Two devices on separate USB hosts; the first is sdb, listed before the second.
        const QString first = addDevice(QStringLiteral("FIRST"));
        const QString second =
            addDevice(QStringLiteral("SECOND"), "[MODEL]\nModel=Zelto2\n[UUID]\nUUID=ZE02000000000002\n");
        QVERIFY(!first.isEmpty() && !second.isEmpty());

        const QVector<JXDeviceService*> services = scan();
        const auto release = qScopeGuard([&] { qDeleteAll(services); });
        JXFSDeviceService* service = fsService(services);
        QVERIFY(service);
        // Only the first device listed is returned.
        QCOMPARE(service->getDrive(), first);
        QCOMPARE(m_manager->getRegistryDevices().size(), 1);
        QCOMPARE(m_manager->getRegistryDevices().first().code, QStringLiteral("ZE01"));
        // The second device gives no service and no row, yet its file is marked too.
        QCOMPARE(markOf(second + QLatin1String("/System/device.txt")), QStringLiteral("1"));
    }

    // A volume found by a search stands while the mount it was found on does, its disk present: a stick pulled since
    // (its mount left in the table, as a desktop leaves it), or another mount at its folder, is no answer, and the
    // manager makes no client of it, whoever hands it over. A volume no search found is not judged here.
    void volumeGoneSinceItsSearchIsNoAnswer_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("nothing") << "";
        QTest::newRow("its disk pulled") << "pulled";
        QTest::newRow("mounted again at its folder") << "mounted again";
        // Pulled and another stick put in: the kernel gives it the freed disk name and device numbers, the desktop
        // the same folder, the mount table the number the unmount freed (the table's numbers are given again on
        // every kernel); only its disk is another.
        QTest::newRow("another disk under the same names at its folder") << "another disk";
    }

    void volumeGoneSinceItsSearchIsNoAnswer()
    {
        QFETCH(QString, change);
        const QString first = addDevice(QStringLiteral("FIRST"));
        const QString second =
            addDevice(QStringLiteral("SECOND"), "[MODEL]\nModel=Zelto2\n[UUID]\nUUID=ZE02000000000002\n");
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        // The search result whose volume is later judged.
        QVector<JXDeviceService*> answer = scan();
        // A second scan's single service stands in for one handed to the manager later; both
        // describe the first device.
        JXDeviceService* handedOver = fsService(scan());
        auto release = qScopeGuard([&] {
            qDeleteAll(answer);
            delete handedOver;
        });
        QCOMPARE(answer.size(), 1);
        QVERIFY(handedOver);
        if (change == "pulled") {
            // The disk goes away while its mount entry stays in the table.
            QVERIFY(m_system->pull(QStringLiteral("sdb")));
        } else if (change == "mounted again") {
            // The same partition mounted again at the same folder makes a new mount entry.
            QVERIFY(m_system->unmount(first));
            QVERIFY(m_system->mount(QStringLiteral("sdb1"), first));
        } else if (change == "another disk") {
            QVector<JXMountEntry> mounts;
            // Reads the current mount table to find the id of the mount at the first device's
            // folder.
            QVERIFY(JXOperatingSystem::instance()->mountedVolumes(mounts));
            const auto atFirst = std::find_if(mounts.cbegin(), mounts.cend(),
                                              [&](const JXMountEntry& mount) { return mount.mountPoint == first; });
            QVERIFY(atFirst != mounts.cend());
            QVERIFY(m_system->pull(QStringLiteral("sdb")));
            QVERIFY(m_system->unmount(first));
            // A fresh disk is added after the pull; its partition gets the same name sdb1 and
            // minor 17 as before.
            QVERIFY(m_system->addDisk(JXSimulatedSystem::Disk()));
            QVERIFY(m_system->addPartition(QStringLiteral("sdb"), QStringLiteral("sdb1"), 17));
            // The new mount takes the old mount's id, so only the disk tells the two mounts apart.
            m_system->setNextMountId(int(atFirst->mountId));
            QVERIFY(m_system->mount(QStringLiteral("sdb1"), first));
        }
        // A service made directly, with no search behind it, is not judged and counts as standing.
        JXFSDeviceService unsearched(first, nullptr, QString());
        QVERIFY(JXPlatform::standsAsFound(&unsearched));
        const bool stands = change.isEmpty();
        QCOMPARE(JXPlatform::standsAsFound(answer.first()), stands);
        if (stands)
            return;
        // The one gone volume is dropped, which leaves the answer empty.
        QCOMPARE(JXPlatform::dropGoneVolumes(answer), 1);
        QVERIFY(answer.isEmpty());
        // Handed to the manager all the same, it makes no client.
        m_manager->onDevicePlugin(handedOver);
        handedOver = nullptr;
        QVERIFY(!m_manager->getConnectedDevice());
        // A search now answers with what stands (a mount made again comes last in the table).
        answer = scan();
        QCOMPARE(answer.size(), 1);
        // Only the second device stands, so it is now the answer.
        QCOMPARE(static_cast<JXFSDeviceService*>(answer.first())->getDrive(), second);
        QVERIFY(JXPlatform::standsAsFound(answer.first()));
    }

    void storageDrive_data()
    {
        QTest::addColumn<bool>("storageFirst");
        QTest::addColumn<bool>("rowKnownBefore");
        QTest::addColumn<QString>("manufacturer");
        QTest::addColumn<QString>("scsiVendor");
        QTest::addColumn<bool>("isStorage");
        // On the device's own USB device; otherwise another device's volume, of the same maker, beside it.
        QTest::addColumn<bool>("sameUsbDevice");

        // Storage added after the device on the same USB device is paired.
        QTest::newRow("after the device") << false << false << "Vexmor"
                                          << "Vexmor" << true << true;
        // Storage listed before the device is not paired on a first scan, when no row for the
        // model is known yet.
        QTest::newRow("before the device, first scan") << true << false << "Vexmor"
                                                       << "Vexmor" << false << true;
        // With a row already registered, storage listed before the device is paired.
        QTest::newRow("before the device, row known") << true << true << "Vexmor"
                                                      << "Vexmor" << true << true;
        // An empty USB manufacturer with the vendor string in another case still counts, because
        // the vendor compares without case.
        QTest::newRow("vendor in any case") << false << false << ""
                                            << "vexMOR" << true << true;
        // A volume of another maker is never paired.
        QTest::newRow("other vendor") << false << false << "Kingmax"
                                      << "KMX" << false << false;
        // A volume of the same maker on a USB device of its own is never paired, whether it comes
        // before or after the device.
        QTest::newRow("another device's, after the device") << false << false << "Vexmor"
                                                            << "Vexmor" << false << false;
        QTest::newRow("another device's, before the device") << true << true << "Vexmor"
                                                             << "Vexmor" << false << false;
    }

    void storageDrive()
    {
        QFETCH(bool, storageFirst);
        QFETCH(bool, rowKnownBefore);
        QFETCH(QString, manufacturer);
        QFETCH(QString, scsiVendor);
        QFETCH(bool, isStorage);
        QFETCH(bool, sameUsbDevice);
        if (rowKnownBefore)
            m_manager->registerDevice(makeRow(QStringLiteral("XX00"), QStringLiteral("Zelto")), false);
        Volume storage;
        storage.name = QStringLiteral("STORAGE");
        storage.usbManufacturer = manufacturer;
        storage.scsiVendor = scsiVendor;
        // The second one added is a further disk of the first one's USB device, or a device of its own.
        const int first = sameUsbDevice ? m_disks : -1;
        QString storagePath;
        if (storageFirst)
            storagePath = addVolume(storage);
        // The device is the further disk only when storage came first; otherwise storage becomes
        // the further disk below.
        const QString drive = addDevice(QStringLiteral("ZELTO"), kDeviceText, QStringLiteral("System/device.txt"),
                                        storageFirst ? first : -1);
        storage.unitOf = first;
        if (!storageFirst)
            storagePath = addVolume(storage);
        QVERIFY(!drive.isEmpty() && !storagePath.isEmpty());

        const QVector<JXDeviceService*> services = scan();
        const auto release = qScopeGuard([&] { qDeleteAll(services); });
        JXFSDeviceService* service = fsService(services);
        QVERIFY(service);
        QCOMPARE(service->getDrive(), drive);
        // The storage drive is the storage volume's mount point when paired, and empty otherwise.
        QCOMPARE(service->getStorageDrive(), isStorage ? storagePath : QString());
    }

    // The last storage candidate of the device's own USB device before the device is found wins (a volume of
    // another device of the maker listed after it is not one), and the scan stops once both are known.
    void storageDriveStopsTheScan()
    {
        // A known row lets storage listed before the device be paired.
        m_manager->registerDevice(makeRow(QStringLiteral("XX00"), QStringLiteral("Zelto")), false);
        Volume storage;
        storage.name = QStringLiteral("STORAGE1");
        const int device = m_disks;
        // STORAGE1 is index 0: sdb on host 6.
        QVERIFY(!addVolume(storage).isEmpty());
        storage.name = QStringLiteral("STORAGE2");
        storage.unitOf = device;
        // STORAGE2 is sdc on host 6 with LUN 1, the last candidate of the device's own USB device.
        const QString lastStorage = addVolume(storage);
        storage.name = QStringLiteral("ANOTHER");
        storage.unitOf = -1;
        // ANOTHER is sdd on host 8, a USB device of its own.
        QVERIFY(!addVolume(storage).isEmpty());
        // ZELTO is sde on host 6 with LUN 2, listed after every storage candidate.
        const QString drive =
            addDevice(QStringLiteral("ZELTO"), kDeviceText, QStringLiteral("System/device.txt"), device);
        // LATER is sdf on host 10.
        const QString later = addDevice(QStringLiteral("LATER"));
        QVERIFY(!lastStorage.isEmpty() && !drive.isEmpty() && !later.isEmpty());

        const QVector<JXDeviceService*> services = scan();
        const auto release = qScopeGuard([&] { qDeleteAll(services); });
        JXFSDeviceService* service = fsService(services);
        QVERIFY(service);
        QCOMPARE(service->getStorageDrive(), lastStorage);
        // LATER's file is unmarked, so the scan stopped once the device and its storage were
        // known, before reading it.
        QVERIFY(markOf(later + QLatin1String("/System/device.txt")).isEmpty());
    }

    void storageDriveThatCannotBeToldEndsThePairing_data()
    {
        QTest::addColumn<QString>("untold"); // how its USB device cannot be told as the device is paired
        QTest::newRow("its disk not found") << "sysfs link unresolved";
        QTest::newRow("missing from the mount table") << "remounted";
    }

    // The storage volume listed last before the device, a disk of its own USB device, whose USB device cannot be told
    // as the device is paired with it: the pairing ends without a storage drive, and an earlier volume of the device is
    // not taken in its place. The next search pairs the device with it.
    void storageDriveThatCannotBeToldEndsThePairing()
    {
        QFETCH(QString, untold);
        // A known row lets storage listed before the device be paired.
        m_manager->registerDevice(makeRow(QStringLiteral("XX00"), QStringLiteral("Zelto")), false);
        Volume storage;
        storage.name = QStringLiteral("STORAGE1");
        const int device = m_disks;
        const QString firstStorage = addVolume(storage);
        storage.name = QStringLiteral("STORAGE2");
        storage.unitOf = device;
        // last is 1, the index STORAGE2 receives.
        const int last = m_disks;
        const QString lastStorage = addVolume(storage);
        const QString drive =
            addDevice(QStringLiteral("ZELTO"), kDeviceText, QStringLiteral("System/device.txt"), device);
        QVERIFY(!firstStorage.isEmpty() && !lastStorage.isEmpty() && !drive.isEmpty());
        // 'b' + 1 gives sdc1, STORAGE2's partition.
        const QString partition = QStringLiteral("sd") + QLatin1Char(char('b' + last)) + QLatin1Char('1');
        // The sysfs link named by the partition's major:minor under the simulated root. Its minor
        // is 16 * (1 + 1) + 1 = 33, matching what addVolume gave sdc1.
        const QString link = m_system->root() + QStringLiteral("/sys/dev/block/8:%1").arg(16 * (last + 1) + 1);
        QVERIFY(QFileInfo(link).isSymLink());
        // setUntold(true) hides STORAGE2's USB device from the platform, either by unmounting it
        // or by moving its sysfs link aside; setUntold(false) undoes that.
        const auto setUntold = [&](bool gone) {
            if (untold == QLatin1String("remounted"))
                return gone ? m_system->unmount(lastStorage) : m_system->mount(partition, lastStorage);
            return gone ? QFile::rename(link, link + QLatin1String(".away")) : QFile::rename(link + ".away", link);
        };

        // Once the volumes are listed, as the device's own volume is read.
        int state = 0; // 1 untold, 2 failed
        // Starts watching file calls made under the temporary tree.
        JXFileCallWatch::start(m_temp->path());
        // On the first watched call whose path is inside the device's drive, the volumes have
        // already been listed, and the storage volume is made untold at that moment.
        JXFileCallWatch::setHook([&](const char*, int folder, const char* name) {
            if (state == 0 && JXFileCallWatch::hookedPath(folder, name).startsWith(drive + QLatin1Char('/')))
                state = setUntold(true) ? 1 : 2;
            return 0;
        });
        // Clears the hook and stops the watch even when a check fails, since the hook refers to
        // this test's locals.
        const auto unwatch = qScopeGuard([] {
            JXFileCallWatch::setHook({});
            JXFileCallWatch::stop();
        });
        {
            const QVector<JXDeviceService*> services = scan();
            const auto release = qScopeGuard([&] { qDeleteAll(services); });
            // Clears the hook before the checks, so later file calls cannot change state.
            JXFileCallWatch::setHook({});
            // A state of 1 proves the storage was made untold during this scan.
            QCOMPARE(state, 1);
            JXFSDeviceService* service = fsService(services);
            QVERIFY(service);
            QCOMPARE(service->getDrive(), drive);
            // No storage drive, and STORAGE1 was not taken in STORAGE2's place.
            QCOMPARE(service->getStorageDrive(), QString());
        }

        // The next search pairs it. Mounted again, it comes after the device in the table: the one before is paired.
        QVERIFY(setUntold(false));
        const QVector<JXDeviceService*> services = scan();
        const auto release = qScopeGuard([&] { qDeleteAll(services); });
        JXFSDeviceService* service = fsService(services);
        QVERIFY(service);
        // Remounted, STORAGE2 is listed after the device, so STORAGE1, now the last candidate
        // before it, is paired. With the link restored, STORAGE2 keeps its place and is paired.
        QCOMPARE(service->getStorageDrive(), untold == QLatin1String("remounted") ? firstStorage : lastStorage);
    }

    void volumesLeftOut_data()
    {
        QTest::addColumn<bool>("removable");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("pulled");
        QTest::addColumn<bool>("useDiskNames");
        QTest::addColumn<QStringList>("diskNames");
        QTest::addColumn<bool>("found");

        // exfat counts like vfat, while fixed disks, other file systems and a mount left by a
        // pulled disk are left out.
        QTest::newRow("every volume") << true << "vfat" << false << false << QStringList() << true;
        QTest::newRow("exfat is msdos too") << true << "exfat" << false << false << QStringList() << true;
        QTest::newRow("fixed disk") << false << "vfat" << false << false << QStringList() << false;
        QTest::newRow("other file system") << true << "ext4" << false << false << QStringList() << false;
        QTest::newRow("stale mount after a pull") << true << "vfat" << true << false << QStringList() << false;
        // sdb1, the volume's partition, is in the list; the unknown name beside it does no harm.
        QTest::newRow("disk in the list") << true << "vfat" << false << true << QStringList{"sdz1", "sdb1"} << true;
        QTest::newRow("disk not in the list") << true << "vfat" << false << true << QStringList{"sdc1"} << false;
        // An empty list, unlike a null one, admits no disk.
        QTest::newRow("empty list") << true << "vfat" << false << true << QStringList() << false;
    }

    void volumesLeftOut()
    {
        QFETCH(bool, removable);
        QFETCH(QString, type);
        QFETCH(bool, pulled);
        QFETCH(bool, useDiskNames);
        QFETCH(QStringList, diskNames);
        QFETCH(bool, found);
        Volume volume;
        volume.name = QStringLiteral("ZELTO");
        volume.descriptionFile = QStringLiteral("System/device.txt");
        volume.removable = removable;
        volume.type = type;
        QVERIFY(!addVolume(volume).isEmpty());
        if (pulled)
            QVERIFY(m_system->pull(QStringLiteral("sdb")));

        const QVector<JXDeviceService*> services = scan(useDiskNames ? &diskNames : nullptr);
        qDeleteAll(services);
        QCOMPARE(services.size(), found ? 1 : 0);
        // A volume that is left out adds no registry row either.
        QCOMPARE(m_manager->getRegistryDevices().size(), found ? 1 : 0);
    }

    void otherFamilyFactories_data()
    {
        QTest::addColumn<QByteArray>("model");
        QTest::addColumn<int>("factory");
        QTest::newRow("Zelto60") << QByteArray("Zelto60") << int(Zelto60Factory);
        // Quotes and the trailing blank are removed before the model is compared.
        QTest::newRow("Zelto60 with spaces") << QByteArray("\"Zelto60 \"") << int(Zelto60Factory);
        // Lower case does not give the sixty-model factory: the model compares with case.
        QTest::newRow("zelto60") << QByteArray("zelto60") << int(GalFactory);
        QTest::newRow("Zelto50") << QByteArray("Zelto50") << int(GalFactory);
    }

    void otherFamilyFactories()
    {
        QFETCH(QByteArray, model);
        QFETCH(int, factory);
        // The other family reads device.ini at the volume's root.
        m_manager->setManagedDeviceType(JXDeviceManager::DEVICE_TYPE_GAL);
        const QString drive =
            addDevice(QStringLiteral("MAP"), "[MODEL]\nModel=" + model + "\n[UUID]\nUUID=GA60000000000001\n",
                      QStringLiteral("device.ini"));
        QVERIFY(!drive.isEmpty());

        QVector<JXDeviceService*> services = scan();
        QCOMPARE(services.size(), 1);
        // A copy of the row, taken before the service is handed to the factory.
        const stRegDevInfo row = *services.first()->getRegistryInfo();
        QCOMPARE(row.code, QStringLiteral("GA60"));
        QCOMPARE(int(factoryOf(row)), factory);

        // The factory owns the service from here on, also when it returns nothing.
        std::unique_ptr<JXClient> client(row.factory(services.takeFirst()));
        QVERIFY(client);
        QString name;
        QVERIFY(client->getName(name));
        // The client's name is the row's model name.
        QCOMPARE(name, row.modelName);
        QCOMPARE(client->getServiceType(), int(JXDeviceService::DEVICE_FS));
    }

    // Both map-device models start on their volume.
    void mapDeviceFactories()
    {
        // One row is shared by both create calls; each is given its own service found on the
        // temporary folder.
        const stRegDevInfo row = makeRow(QStringLiteral("1104"), QStringLiteral("Zelto50CR"));
        std::unique_ptr<JXClient> client(
            JXZelto50CR::create(JXFSDeviceService::found(m_temp->path(), &row, QString())));
        QVERIFY(client);
        std::unique_ptr<JXClient> sixty(JXZelto60::create(JXFSDeviceService::found(m_temp->path(), &row, QString())));
        QVERIFY(sixty);
    }

    // Several raw-flash devices: the first, in node order, whose signature a registry row knows; the others are
    // not asked, and devices of other makers are never opened.
    void findSCSIDevices_data()
    {
        QTest::addColumn<QByteArray>("firstSignature");
        QTest::addColumn<bool>("firstFailsToOpen");

        QTest::newRow("first has no row") << QByteArray("VEXMOR  ZELTO99 IAP I999") << false;
        QTest::newRow("first cannot be opened") << QByteArray("VEXMOR  ZELTO30 IAP I999") << true;
    }

    void findSCSIDevices()
    {
        QFETCH(QByteArray, firstSignature);
        QFETCH(bool, firstFailsToOpen);
        JXSimulatedSystem::Disk disk;
        QMap<QString, std::shared_ptr<JXSimulatedFlashDevice>> devices;
        // Four disks; the second belongs to another maker.
        const QStringList makers{"Vexmor", "Kingmax", "Vexmor", "Vexmor"};
        for (int i = 0; i < makers.size(); ++i) {
            // Same numbering as addVolume: sdb to sde, hosts 6 to 9, sg1 to sg4.
            disk.name = QStringLiteral("sd") + QLatin1Char(char('b' + i));
            disk.minor = quint32(16 * (i + 1));
            disk.host = 6 + i;
            disk.genericName = QStringLiteral("sg%1").arg(i + 1);
            disk.usbManufacturer = makers.at(i);
            disk.scsiVendor =
                makers.at(i) == QLatin1String("Vexmor") ? QStringLiteral("Vexmor") : QStringLiteral("KMX");
            QVERIFY(m_system->addDisk(disk));
            // Each generic name maps to its own simulated raw-flash device.
            devices.insert(disk.genericName, std::make_shared<JXSimulatedFlashDevice>());
        }
        // sg1: the case's first device; sg2: another maker's; sg3 and sg4 both known to the registry.
        devices.value("sg1")->setSignature(firstSignature);
        devices.value("sg1")->setFailOnOpen(firstFailsToOpen);
        devices.value("sg2")->setSignature("KMX     ZELTO30 IAP I888");
        // The first 31 bytes of this string followed by 10 zero bytes, 41 in all; the IAP and AP
        // versions checked below are read from it.
        devices.value("sg3")->setSignature(QByteArray("VEXMOR  ZELTO30 IAP I102xxxA123", 31) + QByteArray(10, '\0'));
        devices.value("sg4")->setSignature("VEXMOR  ZELTO30 IAP I777");
        QStringList asked;
        // The mutex guards asked against calls from more than one thread.
        QMutex askedMutex;
        JXOperatingSystem::setSimulatedScsiProvider([&](const JXScsiDevice& device) -> JXScsiChannel* {
            QMutexLocker locker(&askedMutex);
            asked.append(device.genericName);
            // Records each name asked, then returns a channel of the matching simulated device, or
            // null for an unknown name.
            return devices.contains(device.genericName) ? devices.value(device.genericName)->createChannel() : nullptr;
        });

        // The first row's match text appears in sg3's and sg4's signatures; the second row's
        // appears only in sg4's.
        QVector<stRegDevInfo> registry{makeRow(QStringLiteral("0301"), QStringLiteral("Zelto30"), "ZELTO30"),
                                       makeRow(QStringLiteral("0302"), QStringLiteral("Later row"), "I777")};
        // The registry is passed in directly, so the manager plays no part.
        const QVector<JXDeviceService*> services = JXPlatform().findSCSIDevices(registry);
        const auto release = qScopeGuard([&] { qDeleteAll(services); });

        QCOMPARE(services.size(), 1);
        auto* service = dynamic_cast<JXMacSCSIService*>(services.first());
        QVERIFY(service);
        QCOMPARE(service->getType(), int(JXDeviceService::DEVICE_SCSI));
        QCOMPARE(service->getRegistryInfo()->code, QStringLiteral("0301"));
        QCOMPARE(service->getRegistryInfo()->modelName, QStringLiteral("Zelto30"));
        QCOMPARE(service->getIAPVersion(), QStringLiteral("I102"));
        QCOMPARE(service->getAPVersion(), QStringLiteral("A123"));
        // Only sg1 and sg3 were asked: sg2 belongs to another maker and is never opened, and sg4
        // is not reached once sg3 matched.
        QCOMPARE(asked, (QStringList{"sg1", "sg3"}));
        // Every open of sg3's channel was closed again.
        QCOMPARE(devices.value("sg3")->openCount(), devices.value("sg3")->closeCount());
    }

    void nullManager()
    {
        // The warning comes from the filesystem search given no manager.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no device manager")));
        // With no manager nothing is searched, so the result is empty.
        QVERIFY(JXPlatform().findFSDevices(nullptr, nullptr).isEmpty());
        QVERIFY(!JXPlatform().findFitDeviceInfo(nullptr, QString()));
        QVERIFY(!JXPlatform().findGalDeviceInfo(nullptr, QString()));
    }
};

// Runs the tests without creating a GUI application object.
QTEST_GUILESS_MAIN(TestJXPlatformDiscovery)
#include "tst_jxplatformdiscovery.moc"
