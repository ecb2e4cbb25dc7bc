#include <QtTest>

#include <QDir>
#include <QSettings>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "device/jxdeviceimpl.h"
#include "device/flash/jxflashbackup.h"
#include "device/psfdevice/jxpsfdevice.h"
#include "device/zelto30/jxhemlar30.h"
#include "device/zelto30/jxzelto30.h"
#include "jxenv.h"
#include "jxpsfimagefixture.h"
#include "jxpsftestimage.h"
#include "jxsimulatedflashbed.h"
#include "jxsimulatedflashdevice.h"
#include "jxsimulatedsystem.h"
#include "jxtestpackage.h"
#include "psf/gen1/jxpsf.h"
#include "system/jxmacscsiservice.h"
#include "system/jxoperatingsystem.h"

namespace {

// The write-backs whose every command may be the last the device takes. The heart-rate firmware image formats a
// device of early firmware before it is written, and a factory restore erases the flash and writes the factory's
// image: the user's data leaves the device, and must be in the backup.
enum WriteBack {
    FirstGeneration,
    HeartRate,
    HeartRateClearing,
    HeartRateFirmware,
    SecondGeneration,
    FirstGenerationRestore,
    SecondGenerationRestore
};

bool isSecondGeneration(WriteBack kind)
{
    return kind == SecondGeneration || kind == SecondGenerationRestore;
}

// Whether the data leaves the device even when all goes well.
bool replacesTheData(WriteBack kind)
{
    return kind == HeartRateFirmware || kind == FirstGenerationRestore || kind == SecondGenerationRestore;
}

const int kProfilePage = 0x1F9000;
// The rows a pull table of one write-back is cut into: the pulls of each row are that many commands apart.
const int kPullRows = 6;

// The clients with their write-backs and data within reach.
class Zelto35Under : public JXDeviceImpl<Zelto35Under, JXZelto30>
{
public:
    using JXZelto30::_finalize;
    using JXZelto30::_restoreFactory;
    QByteArray& image() { return m_image; }
    JXPSF* psf() { return m_psf; }
    void setDirty() { m_dirty = true; }
};

class HemlarUnder : public JXHemlar30
{
public:
    using JXHemlar30::_finalize;
    using JXHemlar30::_updateTotal;
    QByteArray& image() { return m_image; }
    JXPSF* psf() { return m_psf; }
    void setDirty() { m_dirty = true; }
};

class PSFDeviceUnder : public JXPSFDevice
{
public:
    using JXPSFDevice::_finalize;
    using JXPSFDevice::_restoreFactory;
    QByteArray& image() { return m_image; }
};

// The file's bytes, or its first limit bytes (limit >= 0).
QByteArray fileBytes(const QString& path, qint64 limit = -1)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return limit < 0 ? file.readAll() : file.read(limit);
}

// Whether the file begins with the bytes. Read a block at a time into one buffer: a table compares a backup after
// each of hundreds of write-backs, and a new megabyte for each was most of its time under the sanitizers.
bool fileStartsWith(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    char block[64 * 1024];
    for (int done = 0; done < bytes.size();) {
        const qint64 want = qMin<qint64>(sizeof block, bytes.size() - done);
        if (file.read(block, want) != want || std::memcmp(block, bytes.constData() + done, size_t(want)) != 0)
            return false;
        done += int(want);
    }
    return true;
}

} // namespace

// What tells two devices of the model apart.
enum Identity {
    OwnUuids,   // each device gives its own UUID
    NoUuids,    // neither gives one
    PinnedUuid, // each gives its own, but the model's settings pin the UUID ("specifyextflash")
    BlankUuids, // each answers the UUID of a blank UUID block (16 zero bytes), the same for both
};

Q_DECLARE_METATYPE(WriteBack)
Q_DECLARE_METATYPE(Identity)

// The write-backs of the flash-image clients with the device pulled at each of their commands in turn, on a
// simulated raw-flash device: the user's data is always on the device or in a backup. Each family is a test of its
// own (see the CMake file): a write-back is run several hundred times.
class TestJXFlashWriteBack : public QObject
{
    Q_OBJECT

    JXSimulatedFlashBed m_bed;

    static JXMacSCSIService* rawFlashService(const QString& model)
    {
        return JXSimulatedFlashBed::service(QStringLiteral("1004"), model, QStringLiteral("MIRDO"));
    }

    // The device's flash before a write-back of the kind: a data store that its family reads. Built once.
    static QByteArray oldFlash(WriteBack kind)
    {
        static const QByteArray firstGeneration = buildOldFlash(FirstGeneration);
        static const QByteArray secondGeneration = buildOldFlash(SecondGeneration);
        return isSecondGeneration(kind) ? secondGeneration : firstGeneration;
    }

    static QByteArray buildOldFlash(WriteBack kind)
    {
        if (kind != SecondGeneration) {
            QByteArray profile(4096, '\0');
            profile[0x376] = 1; // set up, for the heart-rate model
            return PSF1::deviceFlash(profile);
        }
        QByteArray flash = JXPSFTestImage::emptyImage(JXPSFTestImage::Layout::A);
        flash.replace(kProfilePage + 600, 16, QByteArray(16, 'o'));
        return flash;
    }

    static QString modelOf(WriteBack kind)
    {
        switch (kind) {
        case FirstGeneration:
        case FirstGenerationRestore: return QStringLiteral("Zelto35");
        case SecondGeneration:
        case SecondGenerationRestore: return QStringLiteral("Zelto40");
        case HeartRateFirmware: return QStringLiteral("Hemlar35");
        default: return QStringLiteral("Hemlar30");
        }
    }

    // Where the write-back keeps the flash: its backup files (newest last) or the second generation's dumps.
    static QStringList backupFiles(WriteBack kind)
    {
        QDir folder(JXEnv::getInstance()->getUserDataBaseFolder());
        const QStringList names =
            isSecondGeneration(kind)
                ? folder.entryList({QStringLiteral("zelto40flash.jx*.dat")}, QDir::Files)
                : folder.entryList({modelOf(kind) + QStringLiteral("flash-backup-*.dat")}, QDir::Files, QDir::Name);
        QStringList paths;
        for (const QString& name : names)
            paths << folder.filePath(name);
        return paths;
    }

    void startPulling(int goneAt)
    {
        m_bed.flash()->clearCommands();
        m_bed.flash()->setGoneAtCommand(goneAt);
    }

    // A factory-restore folder for the services' match text: an internal image and a whole external one. Written
    // once per kind: a restore is run once per command of it.
    QString restoreFolder(WriteBack kind)
    {
        const int external = oldFlash(kind).size();
        const QString folder = m_bed.folder()->filePath(QStringLiteral("restore-%1").arg(external));
        if (QFileInfo(folder + QStringLiteral("/MIRDOExData.bin")).size() == external)
            return folder;
        const QList<QPair<QString, QByteArray>> files{{QStringLiteral("/MIRDO.bin"), QByteArray(5000, 'i')},
                                                      {QStringLiteral("/MIRDOExData.bin"), QByteArray(external, 'e')}};
        if (!QDir().mkpath(folder))
            return QString();
        for (const auto& file : files) {
            QFile out(folder + file.first);
            if (!out.open(QIODevice::WriteOnly) || out.write(file.second) != file.second.size())
                return QString();
        }
        return folder;
    }

    // Runs the write-back of the kind once on a device that holds the old flash, the device gone from command
    // goneAt of the write-back on (0: it stays). False when the client could not read the device beforehand.
    bool runWriteBack(WriteBack kind, int goneAt)
    {
        m_bed.flash()->setGoneAtCommand(0);
        m_bed.flash()->setExternalFlash(oldFlash(kind));
        for (const QString& path : backupFiles(kind))
            QFile::remove(path);
        JXMacSCSIService* service = rawFlashService(modelOf(kind));
        if (kind == FirstGenerationRestore || kind == SecondGenerationRestore) {
            const QString folder = restoreFolder(kind);
            if (folder.isEmpty())
                return false;
            if (kind == FirstGenerationRestore) {
                std::unique_ptr<JXClient> made(Zelto35Under::create(service));
                if (!made)
                    return false;
                startPulling(goneAt);
                // The oracle checks the device and the backups, not the answer.
                static_cast<void>(static_cast<Zelto35Under*>(made.get())->_restoreFactory(folder));
            } else {
                PSFDeviceUnder client;
                client.setDeviceService(service);
                if (!client.initial())
                    return false;
                startPulling(goneAt);
                // The oracle checks the device and the backups, not the answer.
                static_cast<void>(client._restoreFactory(folder));
            }
        } else if (kind == FirstGeneration) {
            std::unique_ptr<JXClient> made(Zelto35Under::create(service));
            auto* client = static_cast<Zelto35Under*>(made.get());
            if (!client || !client->loadExtFlash() || !client->psf() || !client->psf()->deletePOIs({0}))
                return false;
            client->setDirty();
            startPulling(goneAt);
            static_cast<void>(client->_finalize()); // the oracle checks the device and the backups, not the answer
        } else if (kind == SecondGeneration) {
            PSFDeviceUnder client;
            client.setDeviceService(service);
            if (!client.initial() || !client.load())
                return false;
            client.image()[kProfilePage + 600] = 'n';
            startPulling(goneAt);
            static_cast<void>(client._finalize()); // the oracle checks the device and the backups, not the answer
        } else if (kind == HeartRateFirmware) {
            // Early firmware: its new image is written only to an erased flash.
            service->setVersions(QString(), QStringLiteral("B2"));
            const QString package = m_bed.folder()->filePath(QStringLiteral("image.zip"));
            QFile file(package);
            if (!file.open(QIODevice::WriteOnly) ||
                file.write(JXTestPackage::zipBytes({{QStringLiteral("fw.bin"), QByteArray(5000, 'f')}})) < 0)
                return false;
            file.close();
            HemlarUnder client;
            client.setDeviceService(service);
            startPulling(goneAt);
            // The oracle checks the device and the backups, not the answer.
            static_cast<void>(client._updateTotal(package, QString()));
        } else {
            HemlarUnder client;
            client.setDeviceService(service);
            if (client.getExtFlash()->size() != 0x100000)
                return false;
            startPulling(goneAt);
            if (kind == HeartRateClearing) {
                static_cast<void>(client.deleteAll()); // the oracle checks the device and the backups, not the answer
            } else {
                client.image()[0x50000] = 'n';
                client.setDirty();
                static_cast<void>(client._finalize()); // the oracle checks the device and the backups, not the answer
            }
        }
        return true;
    }

    // Whether image reads back as its family's data store holding the old flash's data.
    bool readsBackAsOldData(WriteBack kind, const QByteArray& image)
    {
        m_bed.flash()->setGoneAtCommand(0);
        m_bed.flash()->setExternalFlash(image);
        JXMacSCSIService* service = rawFlashService(modelOf(kind));
        if (isSecondGeneration(kind)) {
            PSFDeviceUnder client;
            client.setDeviceService(service);
            return client.initial() && client.load() && client.image().at(kProfilePage + 600) == 'o';
        }
        if (kind == FirstGeneration || kind == FirstGenerationRestore) {
            std::unique_ptr<JXClient> made(Zelto35Under::create(service));
            auto* client = static_cast<Zelto35Under*>(made.get());
            return client && client->loadExtFlash() && client->psf() && client->psf()->getPOIFrame()->POICount() == 1;
        }
        HemlarUnder client;
        client.setDeviceService(service);
        client.getExtFlash();
        return client.psf() && client.psf()->getPOIFrame()->POICount() == 1;
    }

    // Sets or clears the model's "specifyextflash".
    static void pinUuid(const QString& model, bool pin)
    {
        QSettings settings(JXEnv::getInstance()->getJXSettingPath(), QSettings::IniFormat);
        if (pin)
            settings.setValue(model + QStringLiteral("/specifyextflash"), QStringLiteral("1"));
        else
            settings.remove(model + QStringLiteral("/specifyextflash"));
    }

private slots:
    void initTestCase() { JXSimulatedFlashBed::keepFreedMemory(); }

    void cleanup()
    {
        for (WriteBack kind : {FirstGeneration, HeartRate, HeartRateFirmware})
            pinUuid(modelOf(kind), false);
        m_bed.reset();
    }

    void pullAtEveryCommandKeepsTheData_data()
    {
        QTest::addColumn<WriteBack>("kind");
        // The pulls at commands first, first + kPullRows, ...: kPullRows rows cover every command, each short enough
        // for one test under the sanitizers on a busy machine.
        QTest::addColumn<int>("first");
        const struct
        {
            const char* name;
            WriteBack kind;
        } writeBacks[] = {{"first generation", FirstGeneration},
                          {"heart-rate model", HeartRate},
                          {"heart-rate clearing", HeartRateClearing},
                          {"heart-rate firmware image", HeartRateFirmware},
                          {"second generation", SecondGeneration},
                          {"first-generation factory restore", FirstGenerationRestore},
                          {"second-generation factory restore", SecondGenerationRestore}};
        for (const auto& writeBack : writeBacks) {
            for (int first = 1; first <= kPullRows; ++first)
                QTest::addRow("%s, every sixth command from %d", writeBack.name, first) << writeBack.kind << first;
        }
    }

    // The device goes away at each command of the write-back in turn. Afterwards the device holds the flash as it
    // was or as the write-back meant it, or a backup file holds it as it was, and that reads back as the data.
    void pullAtEveryCommandKeepsTheData()
    {
        QFETCH(WriteBack, kind);
        QFETCH(int, first);
        // Hundreds of backups are written and synced: in memory where the system offers it.
        const QString memory = QStringLiteral("/dev/shm");
        QVERIFY(m_bed.setUp(QFileInfo(memory).isWritable() ? memory + QStringLiteral("/jxpull-XXXXXX") : QString(), 0,
                            JXSimulatedFlashBed::Defaults));
        const QByteArray old = oldFlash(kind);
        QVERIFY(runWriteBack(kind, 0));
        const int commands = m_bed.flash()->commands().size();
        const QByteArray written = m_bed.flash()->externalFlash();
        QVERIFY(written != old);
        QVERIFY(commands > 500);

        int firstSavedByBackup = 0;
        for (int goneAt = first; goneAt <= commands; goneAt += kPullRows) {
            QVERIFY2(runWriteBack(kind, goneAt), qPrintable(QStringLiteral("command %1").arg(goneAt)));
            const QByteArray device = m_bed.flash()->externalFlash();
            // The formatted device of a firmware update or a restored one holds none of the user's data.
            if (device == old || (device == written && !replacesTheData(kind)))
                continue;
            const QStringList backups = backupFiles(kind);
            QVERIFY2(!backups.isEmpty(), qPrintable(QStringLiteral("no backup, device gone at %1").arg(goneAt)));
            // The second generation's dump file holds the flash as it was first.
            QVERIFY2(fileStartsWith(backups.last(), old),
                     qPrintable(QStringLiteral("the backup differs, device gone at %1").arg(goneAt)));
            if (!firstSavedByBackup)
                firstSavedByBackup = goneAt;
        }
        // A pull between the erase and the end of the writes leaves the data only in the backup: that one reads back.
        QVERIFY(firstSavedByBackup > 0);
        QVERIFY(runWriteBack(kind, firstSavedByBackup));
        QVERIFY(readsBackAsOldData(kind, fileBytes(backupFiles(kind).last(), old.size())));
    }

    void secondDeviceInEveryPauseIsLeftAlone_data()
    {
        QTest::addColumn<WriteBack>("kind");
        QTest::addColumn<Identity>("identity");
        QTest::addColumn<int>("pauses"); // the pauses the write-back has at least
        QTest::newRow("first generation") << FirstGeneration << OwnUuids << 2;
        QTest::newRow("heart-rate model") << HeartRate << OwnUuids << 2;
        QTest::newRow("heart-rate clearing") << HeartRateClearing << OwnUuids << 2;
        QTest::newRow("heart-rate firmware image") << HeartRateFirmware << OwnUuids << 1;
        QTest::newRow("second generation") << SecondGeneration << OwnUuids << 1;
        QTest::newRow("first-generation factory restore") << FirstGenerationRestore << OwnUuids << 1;
        QTest::newRow("second-generation factory restore") << SecondGenerationRestore << OwnUuids << 1;
        QTest::newRow("heart-rate clearing, no UUIDs") << HeartRateClearing << NoUuids << 2;
        QTest::newRow("heart-rate firmware image, no UUIDs") << HeartRateFirmware << NoUuids << 1;
        QTest::newRow("first-generation factory restore, no UUIDs") << FirstGenerationRestore << NoUuids << 1;
        QTest::newRow("second-generation factory restore, no UUIDs") << SecondGenerationRestore << NoUuids << 1;
        QTest::newRow("heart-rate clearing, pinned UUID") << HeartRateClearing << PinnedUuid << 2;
        QTest::newRow("first-generation factory restore, pinned UUID") << FirstGenerationRestore << PinnedUuid << 1;
        // A blank UUID block tells no device apart: a write-back is refused before its erase.
        QTest::newRow("first generation, blank UUIDs") << FirstGeneration << BlankUuids << 0;
        QTest::newRow("heart-rate model, blank UUIDs") << HeartRate << BlankUuids << 0;
        QTest::newRow("second generation, blank UUIDs") << SecondGeneration << BlankUuids << 0;
        QTest::newRow("heart-rate clearing, blank UUIDs") << HeartRateClearing << BlankUuids << 2;
        QTest::newRow("second-generation factory restore, blank UUIDs")
            << SecondGenerationRestore << BlankUuids << 1;
    }

    // In each pause of the write-back in turn (the settling after an erase, the one before a read-back, the polls
    // of the erase) the device leaves the bus and another of the model takes its place. Whatever the passes after
    // that do, the other device keeps its flash, or a backup of it (under its own UUID) holds it; the device that
    // left holds its old flash or the new one, or its backup holds the old. Devices that give no UUID, or whose
    // model pins one, are told apart by what they hold: the other one is not erased.
    void secondDeviceInEveryPauseIsLeftAlone()
    {
        QFETCH(WriteBack, kind);
        QFETCH(Identity, identity);
        QFETCH(int, pauses);
        QVERIFY(m_bed.setUp(0));
        const bool uuids = identity == OwnUuids;
        pinUuid(modelOf(kind), identity == PinnedUuid);
        const QByteArray firstUuid("FIRST-DEVICE--01");
        const QByteArray otherUuid("OTHER-DEVICE--02");
        const QByteArray old = oldFlash(kind);
        QByteArray otherFlash = old;
        // Bytes that no write-back of these kinds writes: the other device's own data.
        const int mark = isSecondGeneration(kind) ? kProfilePage + 800 : 0xF8800;
        otherFlash.replace(mark, 16, QByteArray(16, 'q'));
        JXSimulatedFlashDevice other;
        int swapped = 0;
        // The backups of a device (of any, when the devices give no UUID), oldest first.
        auto backupsOf = [&](const QByteArray& uuid) {
            const QString stem = modelOf(kind) + QStringLiteral("flash-backup");
            return uuids ? JXFlashBackup::timedBackups(stem, QString::fromLatin1(uuid))
                         : JXFlashBackup::timedBackups(stem);
        };
        for (int pause = 1; pause <= 40; ++pause) {
            m_bed.flash()->setUuid(identity == BlankUuids ? QByteArray(16, '\0') : firstUuid);
            other.setUuid(identity == BlankUuids ? QByteArray(16, '\0') : otherUuid);
            m_bed.flash()->setUuidUnreadable(identity == NoUuids);
            other.setUuidUnreadable(identity == NoUuids);
            other.setExternalFlash(otherFlash);
            int waits = 0;
            bool swappedNow = false;
            m_bed.clock()->setWaitObserver([&](const JXVirtualClock::Wait&) {
                if (++waits == pause) {
                    m_bed.flash()->swapMediumWith(other);
                    swappedNow = true;
                }
            });
            QVERIFY(runWriteBack(kind, 0));
            m_bed.clock()->setWaitObserver(nullptr);
            if (!swappedNow)
                break;
            ++swapped;
            const QString row = QStringLiteral("swapped in pause %1").arg(pause);
            // On the bus now: the other device.
            const QByteArray onBus = m_bed.flash()->externalFlash();
            bool otherKept = onBus == otherFlash;
            if (!otherKept && isSecondGeneration(kind)) {
                const QStringList dumps = backupFiles(kind);
                const QByteArray bytes = dumps.isEmpty() ? QByteArray() : fileBytes(dumps.last());
                for (int at = 0; at + old.size() <= bytes.size() && !otherKept; at += old.size())
                    otherKept = bytes.mid(at, old.size()) == otherFlash;
            } else if (!otherKept) {
                for (const QString& backup : backupsOf(otherUuid))
                    otherKept = otherKept || fileBytes(backup) == otherFlash;
            }
            QVERIFY2(otherKept, qPrintable(row + QStringLiteral(": the other device's flash is lost")));
            // Off the bus: the device read.
            const QByteArray left = other.externalFlash();
            if (left != old) {
                const QStringList backups = isSecondGeneration(kind) ? backupFiles(kind) : backupsOf(firstUuid);
                QVERIFY2(!backups.isEmpty() && fileBytes(backups.first()).left(old.size()) == old,
                         qPrintable(row + QStringLiteral(": the device read lost its flash")));
            }
        }
        QVERIFY(swapped >= pauses);
    }

    void deviceWithoutUuid_data()
    {
        QTest::addColumn<WriteBack>("kind");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("blank"); // the UUID read answers a blank block rather than failing
        QTest::newRow("first generation") << FirstGeneration << true << false;
        QTest::newRow("heart-rate model") << HeartRate << true << false;
        QTest::newRow("second generation") << SecondGeneration << true << false;
        QTest::newRow("heart-rate clearing") << HeartRateClearing << false << false;
        QTest::newRow("heart-rate firmware image") << HeartRateFirmware << false << false;
        QTest::newRow("first-generation factory restore") << FirstGenerationRestore << false << false;
        QTest::newRow("second-generation factory restore") << SecondGenerationRestore << false << false;
        QTest::newRow("first generation, blank UUID") << FirstGeneration << true << true;
        QTest::newRow("heart-rate model, blank UUID") << HeartRate << true << true;
        QTest::newRow("second generation, blank UUID") << SecondGeneration << true << true;
        QTest::newRow("heart-rate clearing, blank UUID") << HeartRateClearing << false << true;
        QTest::newRow("first-generation factory restore, blank UUID") << FirstGenerationRestore << false << true;
        QTest::newRow("second-generation factory restore, blank UUID") << SecondGenerationRestore << false << true;
    }

    // A device that gives no UUID, or only a blank one, cannot be told from another of its model that holds the
    // same bytes: the client's image is not written back to it, and nothing is erased. A clearing, firmware format or
    // factory restore replaces the data anyway and still runs, its backup kept first.
    void deviceWithoutUuid()
    {
        QFETCH(WriteBack, kind);
        QFETCH(bool, refused);
        QFETCH(bool, blank);
        QVERIFY(m_bed.setUp(0));
        if (blank)
            m_bed.flash()->setUuid(QByteArray(16, '\0'));
        else
            m_bed.flash()->setUuidUnreadable(true);
        const QByteArray old = oldFlash(kind);
        QVERIFY(runWriteBack(kind, 0));
        if (refused) {
            QVERIFY(m_bed.flash()->externalFlash() == old);
            for (const JXSimulatedFlashDevice::Command& command : m_bed.flash()->commands())
                QVERIFY(command.record.command[0] != 0x2A);
            return;
        }
        QVERIFY(m_bed.flash()->externalFlash() != old);
        const QStringList backups = backupFiles(kind);
        QVERIFY(!backups.isEmpty());
        QVERIFY(fileBytes(backups.first()).left(old.size()) == old);
    }

    void twoClientsOnTwoThreadsLoseNothing_data()
    {
        QTest::addColumn<WriteBack>("kind");
        QTest::addColumn<bool>("twoDevices");
        QTest::newRow("first generation, one device") << FirstGeneration << false;
        QTest::newRow("first generation, two devices") << FirstGeneration << true;
        QTest::newRow("heart-rate model, one device") << HeartRate << false;
        QTest::newRow("heart-rate model, two devices") << HeartRate << true;
    }

    // Two clients write back at once on two threads, round after round: both of one device, each having read the
    // same flash and changed it its own way, or each of its own device of the model. A write-back that reports
    // success leaves its image on its device: with one device only one of the two may succeed (the other finds the
    // device written since it read it), or one update would be lost; with two devices both succeed.
    void twoClientsOnTwoThreadsLoseNothing()
    {
        QFETCH(WriteBack, kind);
        QFETCH(bool, twoDevices);
        QVERIFY(m_bed.setUp(0));
        JXSimulatedFlashDevice second;
        JXSimulatedSystem::Disk disk;
        disk.name = QStringLiteral("sdc");
        disk.minor = 32;
        disk.genericName = QStringLiteral("sg2");
        disk.host = 7;
        QVERIFY(m_bed.system()->addDisk(disk));
        JXSimulatedFlashDevice* devices[] = {m_bed.flash(), twoDevices ? &second : m_bed.flash()};
        JXOperatingSystem::setSimulatedScsiProvider([&](const JXScsiDevice& device) {
            return devices[device.genericName == QLatin1String("sg2") ? 1 : 0]->createChannel();
        });
        m_bed.flash()->setUuid("FIRST-DEVICE--01");
        second.setUuid("SECOND-DEVICE-02");
        const QByteArray old = oldFlash(kind);
        const int rounds = 12;
        for (int round = 0; round < rounds; ++round) {
            m_bed.flash()->setExternalFlash(old);
            second.setExternalFlash(old);
            std::atomic<int> readers(2);
            std::atomic<int> writers(2);
            bool results[2] = {false, false};
            QByteArray images[2];
            QString failures[2];
            auto run = [&](int which) {
                JXScsiDevice scsi;
                scsi.genericName = which ? QStringLiteral("sg2") : QStringLiteral("sg1");
                auto* service = new JXMacSCSIService(scsi);
                stRegDevInfo info;
                info.code = QStringLiteral("1004");
                info.modelName = modelOf(kind);
                info.matchText = QStringLiteral("MIRDO");
                service->setRegistryDevInfo(&info);
                std::unique_ptr<JXClient> made;
                HemlarUnder hemlar;
                QByteArray* image = nullptr;
                std::function<bool()> writeBack;
                if (kind == FirstGeneration) {
                    made.reset(Zelto35Under::create(service));
                    auto* client = static_cast<Zelto35Under*>(made.get());
                    if (client && client->loadExtFlash() && client->psf() &&
                        client->saveProfile({{QStringLiteral("User MHR"), QString::number(150 + which)}})) {
                        image = &client->image();
                        writeBack = [client] { return client->_finalize(); };
                    }
                } else {
                    hemlar.setDeviceService(service);
                    if (hemlar.getExtFlash()->size() == old.size()) {
                        hemlar.image()[0x50000] = char('m' + which);
                        hemlar.setDirty();
                        image = &hemlar.image();
                        writeBack = [&hemlar] { return hemlar._finalize(); };
                    }
                }
                if (!image)
                    failures[which] = QStringLiteral("round %1: client %2 could not read").arg(round).arg(which);
                // Both have read before either writes, and both start writing together.
                readers.fetch_sub(1);
                while (readers.load() > 0)
                    std::this_thread::yield();
                if (!image)
                    return;
                writers.fetch_sub(1);
                while (writers.load() > 0)
                    std::this_thread::yield();
                results[which] = writeBack();
                images[which] = *image;
            };
            std::thread other(run, 1);
            run(0);
            other.join();
            QVERIFY2(failures[0].isEmpty(), qPrintable(failures[0]));
            QVERIFY2(failures[1].isEmpty(), qPrintable(failures[1]));
            const QString where = QStringLiteral("round %1").arg(round);
            if (twoDevices) {
                QVERIFY2(results[0] && results[1], qPrintable(where + QStringLiteral(": a write-back failed")));
                QVERIFY2(m_bed.flash()->externalFlash() == images[0], qPrintable(where));
                QVERIFY2(second.externalFlash() == images[1], qPrintable(where));
                continue;
            }
            QVERIFY2(results[0] || results[1], qPrintable(where + QStringLiteral(": neither wrote back")));
            for (int which = 0; which < 2; ++which)
                QVERIFY2(
                    !results[which] || m_bed.flash()->externalFlash() == images[which],
                    qPrintable(where + QStringLiteral(": client %1 reported an update the device lost").arg(which)));
        }
        JXOperatingSystem::setSimulatedScsiProvider(nullptr);
    }
};

QTEST_GUILESS_MAIN(TestJXFlashWriteBack)
#include "tst_jxflashwriteback.moc"
