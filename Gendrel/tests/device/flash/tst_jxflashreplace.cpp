#include <QtTest>

#include <QCryptographicHash>
#include <QDir>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "device/jxdeviceimpl.h"
#include "device/jxdevicemanager.h"
#include "device/flash/jxflasheraseguard.h"
#include "device/psfdevice/jxpsfdevice.h"
#include "device/zelto30/jxhemlar30.h"
#include "device/zelto30/jxzelto30.h"
#include "jxactionlistener.h"
#include "jxdaemon.h"
#include "jxenv.h"
#include "jxpsfimagefixture.h"
#include "jxpsftestimage.h"
#include "jxsimulatedflashbed.h"
#include "jxsimulatedflashdevice.h"
#include "psf/gen1/jxpsf.h"

namespace {

enum Family { Zelto35, Hemlar30, PsfDevice };

const int kFlashSize = 0x100000;
const int kProfileBlock = 0xF8000;
const int kProfileBlockSize = 4096;

class Zelto35Under : public JXDeviceImpl<Zelto35Under, JXZelto30>
{
public:
    using JXZelto30::_finalize;
    using JXZelto30::_restoreFactory;
    using JXZelto30::eraseExtFlash;
    JXPSF* psf() { return m_psf; }
};

class HemlarUnder : public JXHemlar30
{
public:
    using JXHemlar30::_finalize;
    using JXHemlar30::eraseExtFlash;
    JXPSF* psf() { return m_psf; }
};

class PSFDeviceUnder : public JXPSFDevice
{
public:
    using JXPSFDevice::_finalize;
    using JXPSFDevice::_restoreFactory;
    using JXPSFDevice::eraseFlash;
    QByteArray& image() { return m_image; }
};

JXMacSCSIService* service(const QString& model)
{
    return JXSimulatedFlashBed::service(QStringLiteral("1004"), model, QStringLiteral("MIRDO"));
}

// A client of the family on the simulated device, and what the tests do with it.
class FlashClient
{
public:
    explicit FlashClient(Family family) : m_family(family)
    {
        if (family == Zelto35) {
            m_client.reset(Zelto35Under::create(service(QStringLiteral("Zelto35"))));
        } else if (family == Hemlar30) {
            auto* hemlar = new HemlarUnder;
            m_client.reset(hemlar);
            hemlar->setDeviceService(service(QStringLiteral("Hemlar30")));
        } else {
            auto* psf = new PSFDeviceUnder;
            m_client.reset(psf);
            psf->setDeviceService(service(QStringLiteral("Zelto40")));
        }
    }

    JXClient* get() const { return m_client.get(); }

    // Reads the device.
    [[nodiscard]] bool read()
    {
        if (!m_client)
            return false;
        if (m_family == Zelto35)
            return zelto()->loadExtFlash();
        if (m_family == Hemlar30)
            return hemlar()->getExtFlash()->size() == kFlashSize;
        return psf()->initial() && psf()->load();
    }

    // Changes what it read: the profile, the heart-rate model's language, or a byte of the profile page.
    [[nodiscard]] bool change()
    {
        if (m_family == Zelto35)
            return zelto()->saveProfile({{QStringLiteral("User MHR"), QStringLiteral("171")}});
        if (m_family == Hemlar30) {
            QStringList codes{QStringLiteral("deu")};
            return hemlar()->setDefLanguage(&codes, 0);
        }
        psf()->image()[0x1F9000 + 600] = 'n';
        return true;
    }

    // Runs "format", "restore" (from folder), "clear" or "write-back"; a format answers through its error flag.
    [[nodiscard]] bool run(const QString& operation, const QString& folder)
    {
        if (operation == QLatin1String("format")) {
            m_client->formatDevice();
            return !m_client->getError(nullptr);
        }
        if (operation == QLatin1String("clear"))
            return m_client->deleteAll();
        if (operation == QLatin1String("restore"))
            return m_family == Zelto35 ? zelto()->_restoreFactory(folder) : psf()->_restoreFactory(folder);
        if (m_family == Zelto35)
            return zelto()->_finalize();
        return m_family == Hemlar30 ? hemlar()->_finalize() : psf()->_finalize();
    }

    // The family's erase command, called from outside an operation.
    [[nodiscard]] bool erase()
    {
        if (m_family == Zelto35)
            return zelto()->eraseExtFlash();
        return m_family == Hemlar30 ? hemlar()->eraseExtFlash() : psf()->eraseFlash();
    }

private:
    Zelto35Under* zelto() const { return static_cast<Zelto35Under*>(m_client.get()); }
    HemlarUnder* hemlar() const { return static_cast<HemlarUnder*>(m_client.get()); }
    PSFDeviceUnder* psf() const { return static_cast<PSFDeviceUnder*>(m_client.get()); }

    Family m_family;
    std::unique_ptr<JXClient> m_client;
};

// A first-generation flash with one POI and a profile block set up for the heart-rate model too.
QByteArray firstGenerationFlash()
{
    QByteArray profile(kProfileBlockSize, '\0');
    profile[0x376] = 1;
    return PSF1::deviceFlash(profile);
}

QByteArray erased(int size)
{
    return QByteArray(size, char(0xFF));
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A second device of the model holding flash, for the rows that put another device in the first one's place.
void makeOtherDevice(JXSimulatedFlashDevice& other, const QByteArray& flash)
{
    other.setUuid("OTHER-DEVICE--02");
    other.setExternalFlash(flash);
}

// The commands (1: the first) at which a step of an operation starts: its opcode or area differs from the one
// before, and the last command.
QVector<int> stepStarts(const QVector<JXSimulatedFlashDevice::Command>& commands)
{
    QVector<int> starts;
    for (int i = 0; i < commands.size(); ++i) {
        const quint8* now = commands.at(i).record.command;
        const quint8* before = i > 0 ? commands.at(i - 1).record.command : nullptr;
        if (!before || now[0] != before[0] || now[6] != before[6] || i + 1 == commands.size())
            starts.append(i + 1);
    }
    return starts;
}

} // namespace

Q_DECLARE_METATYPE(Family)

// Operations that replace what a flash-image device holds (format, factory restore, clearing), followed by others
// of the same client, on the simulated raw-flash device.
class TestJXFlashReplace : public QObject
{
    Q_OBJECT

    JXSimulatedFlashBed m_bed;

    // A factory-restore folder: the internal image and, unless external is false, the external one.
    QString restoreFolder(bool external, int flashSize)
    {
        const QString folder = m_bed.folder()->filePath(QStringLiteral("restore"));
        if (!QDir().mkpath(folder) || !writeFile(folder + QStringLiteral("/MIRDO.bin"), QByteArray(5000, 'i')))
            return QString();
        if (external && !writeFile(folder + QStringLiteral("/MIRDOExData.bin"), QByteArray(flashSize, 'e')))
            return QString();
        if (!external && !writeFile(folder + QStringLiteral("/release.ini"), "ExData=no\n"))
            return QString();
        return folder;
    }

    // Lays the family's flash on the device and writes a factory-restore folder for it; the flash laid.
    QByteArray layFlash(Family family, QString& folder)
    {
        const QByteArray flash =
            family == PsfDevice ? JXPSFTestImage::emptyImage(JXPSFTestImage::Layout::A) : firstGenerationFlash();
        m_bed.flash()->setExternalFlash(flash);
        folder = restoreFolder(true, flash.size());
        return flash;
    }

    // The set-up the operations' rows share: the family's flash laid with its factory-restore folder (layFlash), and
    // a client of the family that has read it and, with change, changed what it read. Null when a step failed.
    std::unique_ptr<FlashClient> readClient(Family family, bool change, QByteArray& old, QString& folder)
    {
        old = layFlash(family, folder);
        if (folder.isEmpty())
            return nullptr;
        auto client = std::make_unique<FlashClient>(family);
        if (!client->read() || (change && !client->change()))
            return nullptr;
        return client;
    }

    // Rows of each family's operations that erase the device.
    static void everyOperation()
    {
        QTest::addColumn<Family>("family");
        QTest::addColumn<QString>("operation");
        QTest::newRow("first generation, format") << Zelto35 << "format";
        QTest::newRow("first generation, restore") << Zelto35 << "restore";
        QTest::newRow("first generation, write-back") << Zelto35 << "write-back";
        QTest::newRow("heart-rate model, clearing") << Hemlar30 << "clear";
        QTest::newRow("heart-rate model, write-back") << Hemlar30 << "write-back";
        QTest::newRow("second generation, format") << PsfDevice << "format";
        QTest::newRow("second generation, restore") << PsfDevice << "restore";
        QTest::newRow("second generation, write-back") << PsfDevice << "write-back";
    }

private slots:
    void init()
    {
        QVERIFY(m_bed.setUp(0));
        m_bed.flash()->setUuid("FIRST-DEVICE--01");
    }

    void cleanup() { m_bed.reset(); }

    void replacedDataIsNotWrittenBack_data()
    {
        QTest::addColumn<Family>("family");
        QTest::addColumn<QStringList>("steps");
        const auto steps = [](const char* text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
        QTest::newRow("POI deleted, format") << Zelto35 << steps("poi format");
        QTest::newRow("profile changed, format") << Zelto35 << steps("profile format");
        QTest::newRow("format, profile changed") << Zelto35 << steps("format profile");
        QTest::newRow("profile changed, restore leaving the flash erased") << Zelto35 << steps("profile restore");
        QTest::newRow("POI deleted, restore leaving the flash erased") << Zelto35 << steps("poi restore");
        QTest::newRow("heart-rate: language changed, format") << Hemlar30 << steps("language format");
        QTest::newRow("heart-rate: format, language changed") << Hemlar30 << steps("format language");
    }

    // A change made before the operation is not written after it (the user chose to clear the device), and no
    // write-back puts back what the operation replaced; a change made after it is written over what it left.
    void replacedDataIsNotWrittenBack()
    {
        QFETCH(Family, family);
        QFETCH(QStringList, steps);
        m_bed.flash()->setExternalFlash(firstGenerationFlash());
        FlashClient under(family);
        auto* client = static_cast<JXZelto30*>(under.get());
        QVERIFY(client);
        QVERIFY(client->getExtFlash()->size() == kFlashSize);
        const QString folder = restoreFolder(false, kFlashSize);
        QVERIFY(!folder.isEmpty());

        QByteArray left; // what the device held right after the operation that replaced its data
        bool changedAfter = false;
        for (const QString& step : steps) {
            if (step == QLatin1String("format") || step == QLatin1String("restore")) {
                QVERIFY(under.run(step, folder));
                left = m_bed.flash()->externalFlash();
            } else {
                changedAfter = !left.isEmpty();
                if (step == QLatin1String("poi")) {
                    QVERIFY(client->deletePOIs({0}));
                } else if (step == QLatin1String("profile")) {
                    QVERIFY(client->saveProfile({{QStringLiteral("User MHR"), QStringLiteral("171")}}));
                } else {
                    QStringList codes{QStringLiteral("deu")};
                    QVERIFY(client->setDefLanguage(&codes, 0));
                }
            }
        }
        QCOMPARE(left, erased(kFlashSize));
        const bool written = under.run(QStringLiteral("write-back"), folder);
        const QByteArray device = m_bed.flash()->externalFlash();
        if (!changedAfter) {
            QVERIFY(written);
            QVERIFY2(device == left, "a write-back put back what the operation replaced");
            return;
        }
        // The change after it went onto the device as it was then: the profile block, nothing else.
        QVERIFY(written);
        QVERIFY(device.left(kProfileBlock) == left.left(kProfileBlock));
        QVERIFY(device.mid(kProfileBlock + kProfileBlockSize) == left.mid(kProfileBlock + kProfileBlockSize));
        QVERIFY(device.mid(kProfileBlock, kProfileBlockSize) != left.mid(kProfileBlock, kProfileBlockSize));
    }

    // A second-generation write-back cut off after its erase leaves the client accepting erased bytes as what it
    // may have left; a format of its own after it does not make the old data its to write back.
    void secondGenerationWritesNothingBackAfterItsFormat()
    {
        m_bed.flash()->setExternalFlash(JXPSFTestImage::emptyImage(JXPSFTestImage::Layout::A));
        PSFDeviceUnder client;
        client.setDeviceService(service(QStringLiteral("Zelto40")));
        QVERIFY(client.initial() && client.load());
        client.image()[0x1F9000 + 600] = 'n';
        m_bed.flash()->setFailWritesTo(0x0F, 0x1F9000 / 4096, -1); // the profile page
        QVERIFY(!client._finalize());
        m_bed.flash()->setFailWritesTo(0x0F, 0x1F9000 / 4096, 0);
        client.formatDevice();
        int code = 0;
        QVERIFY(!client.getError(&code));
        QVERIFY(!client._finalize());
        QVERIFY(m_bed.flash()->externalFlash() == erased(m_bed.flash()->externalFlash().size()));
    }

    void refusedFormatIsReported_data()
    {
        QTest::addColumn<Family>("family");
        QTest::addColumn<bool>("restore");
        QTest::newRow("first generation, format") << Zelto35 << false;
        QTest::newRow("first generation, restore") << Zelto35 << true;
        QTest::newRow("heart-rate model, format") << Hemlar30 << false;
        QTest::newRow("second generation, format") << PsfDevice << false;
        QTest::newRow("second generation, restore") << PsfDevice << true;
    }

    // When the flash cannot be kept first nothing is erased, and the caller is told: the error flag is set. A format
    // that erases clears it again.
    void refusedFormatIsReported()
    {
        QFETCH(Family, family);
        QFETCH(bool, restore);
        QByteArray old;
        QString folder;
        const auto client = readClient(family, false, old, folder);
        QVERIFY(client);
        QVERIFY(m_bed.blockUserDataFolder());
        int code = 0;
        for (int run = 0; run < 2; ++run) {
            QVERIFY(!client->run(QLatin1String(restore ? "restore" : "format"), folder));
            QVERIFY(client->get()->getError(&code));
            QVERIFY(m_bed.flash()->externalFlash() == old);
            for (const JXSimulatedFlashDevice::Command& command : m_bed.flash()->commands())
                QVERIFY(command.record.command[0] != 0x2A);
        }
        if (restore)
            return;
        JXEnv::getInstance()->setUserDataBaseFolder(m_bed.folder()->path());
        QVERIFY(client->run(QStringLiteral("format"), folder));
        QVERIFY(m_bed.flash()->externalFlash() == erased(old.size()));
    }

    void failedReplacementKeepsItsDumpPinned_data()
    {
        QTest::addColumn<bool>("restore");
        QTest::newRow("format") << false;
        QTest::newRow("restore") << true;
    }

    // A second-generation format or restore whose erase went through but never reported done leaves the device
    // blank and the user's data in the dump alone: the pin note keeps that dump from every later trim.
    void failedReplacementKeepsItsDumpPinned()
    {
        QFETCH(bool, restore);
        QString folder;
        const QByteArray old = layFlash(PsfDevice, folder);
        QVERIFY(!folder.isEmpty());
        PSFDeviceUnder client;
        client.setDeviceService(service(QStringLiteral("Zelto40")));
        QVERIFY(client.initial());
        m_bed.flash()->setBusyPolls(1 << 20);
        bool answered = false;
        if (restore)
            answered = client._restoreFactory(folder);
        else
            client.formatDevice();
        int code = 0;
        QVERIFY(!answered && client.getError(&code));
        QVERIFY(m_bed.flash()->externalFlash() != old);
        const QStringList notes =
            QDir(m_bed.folder()->path()).entryList({QStringLiteral("*.pending")}, QDir::Files);
        QCOMPARE(notes.size(), 1);
        QFile note(QDir(m_bed.folder()->path()).filePath(notes.first()));
        QVERIFY(note.open(QIODevice::ReadOnly));
        QVERIFY(note.readAll().contains(QCryptographicHash::hash(old, QCryptographicHash::Sha256).toHex()));
    }

    void eraseAfterItsOperationFindsNoDevice_data()
    {
        everyOperation();
    }

    // An operation takes its device for its erases only while it runs: an erase called after it, with another
    // device of the model in place, finds none taken and sends nothing.
    void eraseAfterItsOperationFindsNoDevice()
    {
        QFETCH(Family, family);
        QFETCH(QString, operation);
        QByteArray old;
        QString folder;
        const auto client = readClient(family, operation == QLatin1String("write-back"), old, folder);
        QVERIFY(client);
        QVERIFY(client->run(operation, folder));

        JXSimulatedFlashDevice other;
        makeOtherDevice(other, old);
        m_bed.flash()->swapMediumWith(other);
        m_bed.flash()->clearCommands();
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("nothing tells which device the erase is for"));
        QVERIFY(!client->erase());
        QVERIFY(m_bed.flash()->commands().isEmpty());
        QVERIFY(m_bed.flash()->externalFlash() == old);
    }

    // Operations may open inside one another: the device taken stays taken until the outermost one ends, however it
    // ends, and none is taken outside one.
    void eraseGuardHoldsTheDeviceUntilTheOutermostOperationEnds()
    {
        JXFlashEraseGuard guard({[](QString& uuid) {
                                     uuid = QStringLiteral("FIRST-DEVICE--01");
                                     return true;
                                 },
                                 nullptr});
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("outside any operation"));
        guard.take(QStringLiteral("FIRST-DEVICE--01"));
        QVERIFY(!guard.holdsDevice());
        try {
            JXFlashEraseGuard::Operation outer(guard);
            guard.take(QStringLiteral("FIRST-DEVICE--01"));
            {
                JXFlashEraseGuard::Operation inner(guard);
                QVERIFY(guard.confirm("written"));
            }
            QVERIFY(guard.holdsDevice());
            QVERIFY(guard.mayErase());
            throw std::runtime_error("the operation is left by an exception");
        } catch (const std::runtime_error&) {
        }
        QVERIFY(!guard.holdsDevice());
        QVERIFY(guard.uuid().isEmpty());
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("nothing tells which device the erase is for"));
        QVERIFY(!guard.mayErase());
    }

    void restoreActionAnswersWithItsResult_data()
    {
        QTest::addColumn<Family>("family");
        QTest::addColumn<bool>("fails");
        QTest::newRow("first generation, done") << Zelto35 << false;
        QTest::newRow("first generation, its last write failing") << Zelto35 << true;
        QTest::newRow("second generation, done") << PsfDevice << false;
        QTest::newRow("second generation, its last write failing") << PsfDevice << true;
    }

    // The restore run as the client's own action: its done event comes with the error flag as the operation ended,
    // for a device that fails its last write as for one that answers every command.
    void restoreActionAnswersWithItsResult()
    {
        QFETCH(Family, family);
        QFETCH(bool, fails);
        QByteArray old;
        QString folder;
        const auto client = readClient(family, false, old, folder);
        QVERIFY(client);
        if (fails) {
            // The last write of a restore that succeeds, on a device as it was: made after the erase.
            QVERIFY(client->run(QStringLiteral("restore"), folder));
            const QVector<JXSimulatedFlashDevice::Command> commands = m_bed.flash()->commands();
            const auto write = std::find_if(commands.rbegin(), commands.rend(), [](const auto& command) {
                return command.record.command[0] == 0x2A;
            });
            QVERIFY(write != commands.rend());
            const quint8* command = write->record.command;
            m_bed.flash()->setExternalFlash(old);
            m_bed.flash()->setFailWritesTo(command[6], command[4] * 256 + command[5], -1);
        }
        // The error flag as the done event finds it.
        struct Listener : JXActionListener
        {
            JXClient* runner = nullptr;
            QVector<bool> errors;
            void onDeviceActionDone(JXClient* connected, int action) override
            {
                JXActionListener::onDeviceActionDone(connected, action);
                errors << runner->getError(nullptr);
            }
        } listener;
        listener.runner = client->get();
        JXDeviceManager* manager = JXDaemon::getInstance()->getDeviceManager();
        manager->addListener(&listener);
        const bool started = client->get()->restoreFactory(folder);
        if (started)
            client->get()->wait();
        QCoreApplication::processEvents();
        m_bed.flash()->setFailWritesTo(0, 0, 0);
        static_cast<void>(manager->removeListener(&listener)); // the test's own listener
        QVERIFY(started);
        QCOMPARE(listener.actions, QVector<int>({JXClient::Action_RestoreFactory}));
        QCOMPARE(listener.errors, QVector<bool>({fails}));
        QCOMPARE(client->get()->getState(), JXClient::State_Idle);
        if (!fails)
            QVERIFY(m_bed.flash()->externalFlash() == QByteArray(old.size(), 'e'));
    }

    void otherClientsChangeIsNotWrittenOverTheOperation_data()
    {
        QTest::addColumn<Family>("family");
        QTest::addColumn<QString>("operation");
        QTest::newRow("first generation, format") << Zelto35 << "format";
        QTest::newRow("first generation, restore") << Zelto35 << "restore";
        QTest::newRow("heart-rate model, format") << Hemlar30 << "format";
        QTest::newRow("heart-rate model, clearing") << Hemlar30 << "clear";
        QTest::newRow("second generation, format") << PsfDevice << "format";
        QTest::newRow("second generation, restore") << PsfDevice << "restore";
    }

    // Another client of the device read it and holds a change when the operation replaces what it holds: that
    // client's write-back is refused and the device keeps what the operation left.
    void otherClientsChangeIsNotWrittenOverTheOperation()
    {
        QFETCH(Family, family);
        QFETCH(QString, operation);
        QByteArray old;
        QString folder;
        const auto holder = readClient(family, true, old, folder);
        QVERIFY(holder);
        FlashClient replacing(family);
        QVERIFY(replacing.read());
        QVERIFY(replacing.run(operation, folder));
        const QByteArray left = m_bed.flash()->externalFlash();
        QVERIFY(left != old);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("no longer holds"));
        QVERIFY(!holder->run(QStringLiteral("write-back"), folder));
        QVERIFY(m_bed.flash()->externalFlash() == left);
    }

    void cutOffWriteBackIsNotFinishedOverTheOperation_data()
    {
        QTest::addColumn<Family>("family");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("otherDevice");
        const struct
        {
            const char* name;
            Family family;
            const char* operation;
        } rows[] = {{"first generation, format", Zelto35, "format"},
                    {"first generation, restore", Zelto35, "restore"},
                    {"heart-rate model, format", Hemlar30, "format"},
                    {"heart-rate model, clearing", Hemlar30, "clear"},
                    {"second generation, format", PsfDevice, "format"},
                    {"second generation, restore", PsfDevice, "restore"}};
        for (const auto& row : rows) {
            QTest::addRow("%s", row.name) << row.family << row.operation << false;
            QTest::addRow("%s of another device", row.name) << row.family << row.operation << true;
        }
    }

    // A client's write-back is cut off after its erase (its image written up to the profile block); another client
    // then formats, restores or clears the device. The first client's next write-back is refused: the device keeps
    // what the operation left, not the data it replaced. The same operation on a second device of the family, plugged
    // in its place meanwhile, leaves the first one's write-back to be finished.
    void cutOffWriteBackIsNotFinishedOverTheOperation()
    {
        QFETCH(Family, family);
        QFETCH(QString, operation);
        QFETCH(bool, otherDevice);
        QByteArray old;
        QString folder;
        const auto holder = readClient(family, true, old, folder);
        QVERIFY(holder);
        const int profileBlock = (family == PsfDevice ? 0x1F9000 : kProfileBlock) / 4096;
        m_bed.flash()->setFailWritesTo(0x0F, profileBlock, -1);
        QVERIFY(!holder->run(QStringLiteral("write-back"), folder));
        m_bed.flash()->setFailWritesTo(0x0F, profileBlock, 0);
        const QByteArray cutOff = m_bed.flash()->externalFlash();
        QVERIFY(cutOff != old);

        JXSimulatedFlashDevice other;
        makeOtherDevice(other, old);
        if (otherDevice)
            m_bed.flash()->swapMediumWith(other);
        {
            FlashClient replacing(family);
            static_cast<void>(replacing.read()); // a cut-off flash may not read as a data store; the operation reads it
            QVERIFY(replacing.run(operation, folder));
        }
        if (otherDevice) {
            m_bed.flash()->swapMediumWith(other);
            QVERIFY(m_bed.flash()->externalFlash() == cutOff);
            QVERIFY(holder->run(QStringLiteral("write-back"), folder));
            QVERIFY(m_bed.flash()->externalFlash() != cutOff);
            return;
        }
        const QByteArray left = m_bed.flash()->externalFlash();
        QVERIFY(!holder->run(QStringLiteral("write-back"), folder));
        QVERIFY2(m_bed.flash()->externalFlash() == left, "a cut-off write-back was finished over the operation");
    }

    // A clearing whose erase went through but whose device was exchanged in the pause after it: the clearing fails.
    // The device put back holds nothing; the client's next write-back does not put the data the clearing replaced
    // back on it.
    void clearingWhoseEraseIsNotConfirmedPutsNothingBack()
    {
        QByteArray old;
        QString folder;
        const auto client = readClient(Hemlar30, false, old, folder);
        QVERIFY(client);
        JXSimulatedFlashDevice other;
        makeOtherDevice(other, old);
        bool swapped = false;
        m_bed.clock()->setWaitObserver([&](const JXVirtualClock::Wait&) {
            if (!swapped)
                m_bed.flash()->swapMediumWith(other);
            swapped = true;
        });
        QVERIFY(!client->run(QStringLiteral("clear"), folder));
        m_bed.clock()->setWaitObserver(nullptr);
        QVERIFY(swapped);
        QVERIFY(client->get()->getError(nullptr));
        m_bed.flash()->swapMediumWith(other);
        QCOMPARE(m_bed.flash()->externalFlash(), erased(kFlashSize));
        QVERIFY(other.externalFlash() == old);

        static_cast<void>(client->run(QStringLiteral("write-back"), folder));
        HemlarUnder reader;
        reader.setDeviceService(service(QStringLiteral("Hemlar30")));
        const QByteArray device = m_bed.flash()->externalFlash();
        QVERIFY2(device == erased(kFlashSize) ||
                     (reader.getExtFlash()->size() == kFlashSize && reader.psf() &&
                      reader.psf()->getPOIFrame()->POICount() == 0),
                 "a write-back put back what the clearing replaced");
    }

    void failureAtEachStepLetsGoAndRetries_data()
    {
        everyOperation();
    }

    // A command fails at the start of each step of the operation in turn. However it ends, it lets go of the device
    // (an erase afterwards sends nothing), a failure is reported, and the same client's retry, the device answering
    // again, ends as one that never failed.
    void failureAtEachStepLetsGoAndRetries()
    {
        QFETCH(Family, family);
        QFETCH(QString, operation);
        QString folder;
        const QByteArray old = layFlash(family, folder);
        QVERIFY(!folder.isEmpty());
        const bool writeBack = operation == QLatin1String("write-back");
        // Runs the operation on a client that has read the device (and changed it, before a write-back), the
        // command failAt of the operation failing (0: none); then, with none failing, the retry. Its answers.
        QVector<JXSimulatedFlashDevice::Command> firstCommands;
        const auto run = [&](int failAt, bool& first, bool& retried, bool& errorAfterFirst) {
            m_bed.flash()->setFailAtCommand(0);
            m_bed.flash()->setExternalFlash(old);
            FlashClient client(family);
            // A clearing drops a change pending too.
            if (!client.read() || ((writeBack || operation == QLatin1String("clear")) && !client.change()))
                return false;
            m_bed.flash()->clearCommands();
            m_bed.flash()->setFailAtCommand(failAt);
            first = client.run(operation, folder);
            firstCommands = m_bed.flash()->commands();
            m_bed.flash()->setFailAtCommand(0);
            errorAfterFirst = client.get()->getError(nullptr);
            m_bed.flash()->clearCommands();
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("nothing tells which device the erase is for"));
            if (client.erase() || !m_bed.flash()->commands().isEmpty())
                return false;
            retried = client.run(operation, folder);
            return true;
        };

        bool first = false;
        bool retried = false;
        bool error = false;
        QVERIFY(run(0, first, retried, error));
        QVERIFY(first);
        const QVector<int> starts = stepStarts(firstCommands);
        QVERIFY(starts.size() > 3);
        for (const int failAt : starts) {
            const QByteArray at = QByteArray::number(failAt);
            QVERIFY2(run(failAt, first, retried, error), at);
            // The client's own operations report through the error flag; a write-back through its answer.
            if (!writeBack)
                QVERIFY2(error == !first, at);
            QVERIFY2(retried, at);
            const QByteArray device = m_bed.flash()->externalFlash();
            if (operation == QLatin1String("format")) {
                QVERIFY2(device == erased(old.size()), at);
            } else if (operation == QLatin1String("restore")) {
                QVERIFY2(device == QByteArray(old.size(), 'e'), at);
            } else if (family == PsfDevice) {
                QVERIFY2(device.at(0x1F9000 + 600) == 'n', at);
            } else {
                // Read by a new client: the profile changed, and after a clearing no POI is left.
                HemlarUnder reader;
                reader.setDeviceService(service(QStringLiteral("Hemlar30")));
                QVERIFY2(reader.getExtFlash()->size() == kFlashSize && reader.psf(), at);
                if (writeBack && family == Zelto35)
                    QVERIFY2(device.mid(kProfileBlock, kProfileBlockSize) != old.mid(kProfileBlock, kProfileBlockSize), at);
                QCOMPARE(reader.psf()->getPOIFrame()->POICount(), writeBack ? 1 : 0);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestJXFlashReplace)
#include "tst_jxflashreplace.moc"
