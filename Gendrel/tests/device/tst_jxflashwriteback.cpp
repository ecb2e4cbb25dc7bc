#include <QtTest>

#include <QDir>

#include <memory>

#include "device/jxdeviceimpl.h"
#include "device/jxflashbackup.h"
#include "device/psfdevice/jxpsfdevice.h"
#include "device/zelto30/jxhemlar30.h"
#include "device/zelto30/jxzelto30.h"
#include "jxenv.h"
#include "jxpsfimagefixture.h"
#include "jxpsftestimage.h"
#include "jxsimulatedflashbed.h"
#include "jxsimulatedflashdevice.h"
#include "jxtestpackage.h"
#include "psf/gen1/jxpsf.h"
#include "system/jxmacscsiservice.h"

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

// The clients with their write-backs and data within reach.
class Zelto35Under : public JXDeviceImpl<Zelto35Under, JXZelto30>
{
public:
    using JXZelto30::_finalize;
    using JXZelto30::_restoreFactory;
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

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(WriteBack)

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

    // A factory-restore folder for the services' match text: an internal image and a whole external one.
    QString restoreFolder(WriteBack kind)
    {
        const QString folder = m_bed.folder()->filePath(QStringLiteral("restore"));
        const QList<QPair<QString, QByteArray>> files{
            {QStringLiteral("/MIRDO.bin"), QByteArray(5000, 'i')},
            {QStringLiteral("/MIRDOExData.bin"), QByteArray(oldFlash(kind).size(), 'e')}};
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

private slots:
    void cleanup() { m_bed.reset(); }

    void pullAtEveryCommandKeepsTheData_data()
    {
        QTest::addColumn<WriteBack>("kind");
        QTest::addColumn<int>("first"); // the pulls at commands first, first + 2, ...: two rows cover every command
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
            QTest::addRow("%s, odd commands", writeBack.name) << writeBack.kind << 1;
            QTest::addRow("%s, even commands", writeBack.name) << writeBack.kind << 2;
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
        for (int goneAt = first; goneAt <= commands; goneAt += 2) {
            QVERIFY2(runWriteBack(kind, goneAt), qPrintable(QStringLiteral("command %1").arg(goneAt)));
            const QByteArray device = m_bed.flash()->externalFlash();
            // The formatted device of a firmware update or a restored one holds none of the user's data.
            if (device == old || (device == written && !replacesTheData(kind)))
                continue;
            const QStringList backups = backupFiles(kind);
            QVERIFY2(!backups.isEmpty(), qPrintable(QStringLiteral("no backup, device gone at %1").arg(goneAt)));
            // The second generation's dump file holds the flash as it was first.
            const QByteArray kept = fileBytes(backups.last()).left(old.size());
            QVERIFY2(kept == old, qPrintable(QStringLiteral("the backup differs, device gone at %1").arg(goneAt)));
            if (!firstSavedByBackup)
                firstSavedByBackup = goneAt;
        }
        // A pull between the erase and the end of the writes leaves the data only in the backup: that one reads back.
        QVERIFY(firstSavedByBackup > 0);
        QVERIFY(runWriteBack(kind, firstSavedByBackup));
        QVERIFY(readsBackAsOldData(kind, fileBytes(backupFiles(kind).last()).left(old.size())));
    }

    void secondDeviceInEveryPauseIsLeftAlone_data()
    {
        QTest::addColumn<WriteBack>("kind");
        QTest::newRow("first generation") << FirstGeneration;
        QTest::newRow("heart-rate model") << HeartRate;
        QTest::newRow("heart-rate clearing") << HeartRateClearing;
        QTest::newRow("second generation") << SecondGeneration;
    }

    // In each pause of the write-back in turn (the settling after an erase, the one before a read-back, the polls
    // of the erase) the device leaves the bus and another of the model takes its place. Whatever the passes after
    // that do, the other device keeps its flash, or a backup of it (under its own UUID) holds it; the device that
    // left holds its old flash or the new one, or its backup holds the old.
    void secondDeviceInEveryPauseIsLeftAlone()
    {
        QFETCH(WriteBack, kind);
        QVERIFY(m_bed.setUp(0));
        const QByteArray firstUuid("FIRST-DEVICE--01");
        const QByteArray otherUuid("OTHER-DEVICE--02");
        const QByteArray old = oldFlash(kind);
        QByteArray otherFlash = old;
        // Bytes that no write-back of these kinds writes: the other device's own data.
        const int mark = isSecondGeneration(kind) ? kProfilePage + 800 : 0xF8800;
        otherFlash.replace(mark, 16, QByteArray(16, 'q'));
        JXSimulatedFlashDevice other;
        int swapped = 0;
        for (int pause = 1; pause <= 40; ++pause) {
            m_bed.flash()->setUuid(firstUuid);
            other.setUuid(otherUuid);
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
                const QStringList backups = JXFlashBackup::timedBackups(modelOf(kind) + QStringLiteral("flash-backup"),
                                                                        QString::fromLatin1(otherUuid));
                otherKept = !backups.isEmpty() && fileBytes(backups.last()) == otherFlash;
            }
            QVERIFY2(otherKept, qPrintable(row + QStringLiteral(": the other device's flash is lost")));
            // Off the bus: the device read.
            const QByteArray left = other.externalFlash();
            if (left != old) {
                const QStringList backups =
                    isSecondGeneration(kind) ? backupFiles(kind)
                                             : JXFlashBackup::timedBackups(modelOf(kind) + QStringLiteral("flash-backup"),
                                                                           QString::fromLatin1(firstUuid));
                QVERIFY2(!backups.isEmpty() && fileBytes(backups.first()).left(old.size()) == old,
                         qPrintable(row + QStringLiteral(": the device read lost its flash")));
            }
        }
        QVERIFY(swapped >= (isSecondGeneration(kind) ? 1 : 2));
    }
};

QTEST_GUILESS_MAIN(TestJXFlashWriteBack)
#include "tst_jxflashwriteback.moc"
