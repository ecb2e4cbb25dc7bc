#include <QtTest>

#include <QDataStream>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device/fitdevice/jxfitdevice.h"
#include "device/jxdevicejobs.h"
#include "device/jxdevicemanager.h"
#include "device/volume/jxdevicevolume.h"
#include "device/volume/jxdevicevolume_p.h"
#include "device/volume/jxfsdeviceservice.h"
#include "device/zelto50/jxzelto50.h"
#include "jxfilecallwatch.h"
#include "jxsimulatedsystem.h"
#include "jxenv.h"
#include "jxslowvolume.h"
#include "system/jxoperatingsystem.h"
#include "system/jxplatform.h"

// The look-ups by name and the renames, which the file-call watch leaves to the program, noted as it notes the rest.
namespace {
template <class Function>
Function nextCall(const char* name)
{
    // A sanitizer build wraps the C library's calls itself: its wrapper is called, so that it still sees them.
    void* symbol = ::dlsym(RTLD_DEFAULT, (std::string("__interceptor_") + name).c_str());
    return reinterpret_cast<Function>(symbol ? symbol : ::dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" int fstatat(int folder, const char* name, struct stat* info, int flags) noexcept
{
    static const auto call = nextCall<int (*)(int, const char*, struct stat*, int)>("fstatat");
    if (const int refused = jxFileCallWatchNote("fstatat", folder, name)) {
        errno = refused;
        return -1;
    }
    return call(folder, name, info, flags);
}

extern "C" int fstatat64(int folder, const char* name, struct stat64* info, int flags) noexcept
{
    static const auto call = nextCall<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
    if (const int refused = jxFileCallWatchNote("fstatat64", folder, name)) {
        errno = refused;
        return -1;
    }
    return call(folder, name, info, flags);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    static const auto call = nextCall<int (*)(int, const char*, int, const char*)>("renameat");
    if (const int refused = jxFileCallWatchNoteRename(fromFolder, from, toFolder, to)) {
        errno = refused;
        return -1;
    }
    return call(fromFolder, from, toFolder, to);
}

namespace {

// Room for a loaded sanitizer build: each wait ends on the event it waits for.
const int kWaitMs = 30000;
const QString kMark = QStringLiteral(".device.txt.jxmark");

QByteArray deviceText(const QString& uuid)
{
    return QStringLiteral("[MODEL]\nModel=Zelto\n[UUID]\nUUID=%1\n[OS]\nVersion=2.40\n").arg(uuid).toLatin1();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The assistance data and its expiry, four bytes big-endian, as the application writes them.
bool writeAssistanceData(const QString& volume, qint32 expiry)
{
    QByteArray date;
    QDataStream stream(&date, QIODevice::WriteOnly);
    stream << expiry;
    return writeFile(volume + QLatin1String("/System/AssitOff.alp"), "alp") &&
           writeFile(volume + QLatin1String("/System/date.txt"), date);
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestJXVolumeSearch : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    QScopedPointer<JXSimulatedSystem> m_system;
    int m_rootNumber = 0;
    int m_disks = 0;

    QString volume(const QString& name) const
    {
        return m_folder.path() + QStringLiteral("/volumes%1/").arg(m_rootNumber) + name;
    }

    // A Vexmor stick of its own disk, mounted at volume(name) and describing a device with this text.
    QString plug(const QString& name, const QByteArray& text)
    {
        return plugWith(name, {{QStringLiteral("System/device.txt"), text}});
    }

    // The same holding these files, by their paths below its root.
    QString plugWith(const QString& name, const QMap<QString, QByteArray>& files)
    {
        const int index = m_disks++;
        JXSimulatedSystem::Disk disk;
        disk.name = QStringLiteral("sd") + QLatin1Char(char('b' + index));
        disk.minor = quint32(16 * (index + 1));
        disk.host = 6 + index;
        disk.genericName = QStringLiteral("sg%1").arg(index + 1);
        const QString folder = volume(name);
        for (auto file = files.cbegin(); file != files.cend(); ++file) {
            if (!writeFile(folder + QLatin1Char('/') + file.key(), file.value()))
                return QString();
        }
        if (!m_system->addDisk(disk) ||
            !m_system->addPartition(disk.name, disk.name + QLatin1Char('1'), disk.minor + 1) ||
            !m_system->mount(disk.name + QLatin1Char('1'), folder))
            return QString();
        return folder;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        // The models' settings are this test's own.
        JXEnv::getInstance()->setUserDataBaseFolder(m_folder.path() + QLatin1String("/user"));
        // A request on the window thread is refused and logged here, so that a test can see it refused; every other
        // test program stops on one.
        qunsetenv("JX_WINDOW_THREAD_FATAL");
    }

    void init()
    {
        m_disks = 0;
        m_system.reset(new JXSimulatedSystem(m_folder.path() + QStringLiteral("/root%1").arg(++m_rootNumber)));
        JXOperatingSystem::setSystemRoot(m_system->root());
    }

    void cleanup()
    {
        // The guard linked in: whatever a test did, the window's thread named nothing on a device past the gate.
        const QStringList pastTheGate = JXFileCallWatch::takeRefusedOnWindowThread();
        JXDeviceVolume::setWindowThread(nullptr);
        JXDeviceJobs::wait(QString());
        JXOperatingSystem::setSystemRoot(QString());
        m_system.reset();
        QCOMPARE(pastTheGate, QStringList());
    }

    // Like a USB stick's single command queue: while a volume serves a held flush, a read of that volume waits on a
    // worker, and is refused on the application's thread (recorded); another volume's read goes on.
    void slowVolumeServesOneRequestAtATime()
    {
        const QString held = plug(QStringLiteral("held"), deviceText(QStringLiteral("ZE01000000000001")));
        const QString other = plug(QStringLiteral("other"), deviceText(QStringLiteral("ZE02000000000002")));
        QVERIFY(!held.isEmpty() && !other.isEmpty());
        JXSlowVolume slowVolume;
        slowVolume.hold(kMark);
        QString uuid;
        QVERIFY(JXFSDeviceService::readDeviceUUID(held + QLatin1String("/System/device.txt"), uuid));
        QTRY_VERIFY_WITH_TIMEOUT(slowVolume.isHeld(kMark), kWaitMs);

        std::atomic<int> heldRead{0};
        std::atomic<int> otherRead{0};
        QVariantMap values;
        std::thread reader([&] {
            QVariantMap found;
            heldRead = JXFSDeviceService::readDescriptionValues(held + QLatin1String("/System/device.txt"), found)
                           ? 1
                           : -1;
        });
        std::thread otherReader([&] {
            QVariantMap found;
            otherRead = JXFSDeviceService::readDescriptionValues(other + QLatin1String("/System/device.txt"), found)
                            ? 1
                            : -1;
        });
        otherReader.join();
        QCOMPARE(otherRead.load(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!slowVolume.waitingBehindHeld().isEmpty(), kWaitMs);
        QCOMPARE(heldRead.load(), 0);
        // The application's thread would wait as long: it is refused instead, and the test sees it.
        QVERIFY(!JXFSDeviceService::readDescriptionValues(held + QLatin1String("/System/device.txt"), values));
        QVERIFY(!slowVolume.waitedOnApplicationThread().isEmpty());

        slowVolume.release(kMark);
        reader.join();
        QCOMPARE(heldRead.load(), 1);
        JXFSDeviceService::waitForMarks(QString());
        QVERIFY(readFile(held + QLatin1String("/System/device.txt")).contains("JX=1"));
    }

    // Every request of the volume layer on the window thread is refused, logged, and asks the device nothing; the
    // same request on a worker passes.
    void requestOnTheWindowThreadIsCaught_data()
    {
        QTest::addColumn<int>("request");
        QTest::newRow("read a file") << 0;
        QTest::newRow("write a file") << 1;
        QTest::newRow("list a folder") << 2;
        QTest::newRow("read a description file") << 3;
        QTest::newRow("flush") << 4;
    }

    void requestOnTheWindowThreadIsCaught()
    {
        QFETCH(int, request);
        const QString drive = plug(QStringLiteral("stick"), deviceText(QStringLiteral("ZE01000000000001")));
        QVERIFY(!drive.isEmpty());
        const QByteArray before = readFile(drive + QLatin1String("/System/device.txt"));
        const auto ask = [&]() -> bool {
            JXDeviceVolume volume(drive);
            QByteArray bytes;
            QStringList names;
            QVariantMap values;
            switch (request) {
            case 0: return volume.readFile(QStringLiteral("System/device.txt"), 4096, bytes) && bytes == before;
            case 1: return volume.writeFile(QStringLiteral("written.bin"), "bytes");
            case 2: return volume.entryNames(QStringLiteral("System"), names) && names.contains("device.txt");
            case 3:
                return JXFSDeviceService::readDescriptionValues(drive + QLatin1String("/System/device.txt"), values) &&
                       !values.isEmpty();
            default: return volume.syncAll() || JXVolumeIo::flush(volume.openFolderAt(QString(), false)) == 0;
            }
        };
        JXDeviceVolume::setWindowThread(thread());
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("on the window thread")));
        if (request == 4) {
            // The folder itself cannot be opened there either: the flush is asked of one opened on a worker.
            int folder = -1;
            std::thread([&] { folder = JXDeviceVolume(drive).openFolderAt(QString(), false); }).join();
            QVERIFY(folder >= 0);
            errno = 0;
            QCOMPARE(JXVolumeIo::flush(folder), -1);
            QCOMPARE(errno, EDEADLK);
            ::close(folder);
        } else {
            QVERIFY(!ask());
        }
        // The test's own look: the window's thread is this test's again.
        JXDeviceVolume::setWindowThread(nullptr);
        QVERIFY(!QFile::exists(drive + QLatin1String("/written.bin")));
        bool onWorker = false;
        std::thread([&] { onWorker = ask(); }).join();
        QVERIFY(onWorker);
    }

    // Nothing the window's thread may ask of a volume reaches the system for a name on it (the guard linked in sees
    // every file call): the gate refuses it first, whichever way it is asked (a path, a folder held open, the volume's
    // root held open). The same question on a worker is answered, so that the row sees a real request refused.
    void windowThreadReachesNoNameOnTheDevice_data()
    {
        QTest::addColumn<int>("question");
        QTest::newRow("description file by path") << 0;
        QTest::newRow("UUID of a description file") << 1;
        QTest::newRow("name below a held root") << 2;
        QTest::newRow("free space below a held root") << 3;
        QTest::newRow("assistance-data expiry") << 4;
    }

    void windowThreadReachesNoNameOnTheDevice()
    {
        QFETCH(int, question);
        const QString drive = QDir::cleanPath(plug(QStringLiteral("stick"), deviceText(QStringLiteral("ZE01000000000001"))));
        QVERIFY(!drive.isEmpty());
        QVERIFY(writeAssistanceData(drive, 0x01020304));
        const QString description = drive + QLatin1String("/System/device.txt");
        const int root = ::open(QFile::encodeName(drive).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(root >= 0);
        const auto closeRoot = qScopeGuard([root] { ::close(root); });
        const auto ask = [&]() -> bool {
            QVariantMap values;
            QString uuid;
            switch (question) {
            case 0: return JXFSDeviceService::readDescriptionValues(description, values) && !values.isEmpty();
            case 1: return JXFSDeviceService::readDeviceUUID(description, uuid) && !uuid.isEmpty();
            case 2: return JXDeviceVolume(drive, root).kindOf(QStringLiteral("System")) == JXDeviceVolume::Kind::Folder;
            case 3: return JXDeviceVolume(drive, root).freeSpace() >= 0;
            default: return JXFitDevice::readAlpExpiry(drive) == 0x01020304;
            }
        };

        JXDeviceVolume::setWindowThread(thread());
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("on the window thread")));
        const bool answered = ask();
        QCOMPARE(JXFileCallWatch::takeRefusedOnWindowThread(), QStringList());
        QVERIFY(!answered);
        bool onWorker = false;
        std::thread([&] { onWorker = ask(); }).join();
        QVERIFY(onWorker);
        JXFSDeviceService::waitForMarks(QString());
    }

    // A description file that does not read at the moment the search reads it (a FUSE volume shows it missing while a
    // mark is renamed over it) is no answer: on the window's thread a client answers only from what the search read,
    // so a device found with nothing read would stay nameless there. Read again, the device is found with its values;
    // when it never reads, no device is made of that volume in this search.
    void failedDescriptionReadIsNoAnswer_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("uuidLessDeviceKnown");
        QTest::addColumn<bool>("found");
        QTest::newRow("one failed read") << 1 << false << true;
        QTest::newRow("one failed read, a device without UUID known") << 1 << true << true;
        QTest::newRow("never read") << 1000 << true << false;
    }

    void failedDescriptionReadIsNoAnswer()
    {
        QFETCH(int, failures);
        QFETCH(bool, uuidLessDeviceKnown);
        QFETCH(bool, found);
        const QString drive = plug(QStringLiteral("stick"), deviceText(QStringLiteral("ZE01000000000001")));
        QVERIFY(!drive.isEmpty());
        std::atomic<int> failed{0};
        JXFileCallWatch::setHook([&](const char* call, int, const char* name) -> int {
            if (std::strncmp(call, "openat", 6) != 0 || std::strcmp(name, "device.txt") != 0 || failed.load() >= failures)
                return 0;
            ++failed;
            return ENOENT;
        });
        JXFileCallWatch::start(drive);
        const auto stopWatch = qScopeGuard([] {
            JXFileCallWatch::stop();
            JXFileCallWatch::setHook(JXFileCallWatch::Hook());
        });
        QVector<stRegDevInfo> registry;
        if (uuidLessDeviceKnown) {
            stRegDevInfo row;
            row.modelName = QStringLiteral("Zelto");
            row.factory = &JXFitDevice::create;
            registry.append(row);
        }
        QVector<stRegDevInfo> added;
        QVector<JXDeviceService*> services =
            JXPlatform().findFSDevices(registry, JXDeviceManager::DEVICE_TYPE_FIT, nullptr, added);
        auto deleteServices = qScopeGuard([&services] { qDeleteAll(services); });
        QVERIFY(failed.load() >= 1);
        QCOMPARE(services.size(), found ? 1 : 0);
        if (!found)
            return;
        JXDeviceService* service = services.takeFirst();
        std::unique_ptr<JXClient, void (*)(JXClient*)> client(JXFitDevice::create(service), &JXClient::dispose);
        QVERIFY(client);
        JXDeviceVolume::setWindowThread(thread());
        QString uuid;
        QVERIFY(client->getUUID(uuid));
        QCOMPARE(uuid, QStringLiteral("ZE01000000000001"));
        JXDeviceVolume::setWindowThread(nullptr);
        JXFSDeviceService::waitForMarks(QString());
    }

    // A device plugged without the mark, whose mark's flush is held: the search, on a worker, finds the device while
    // the flush waits; the window's thread keeps running its timers and answers the device's identity and the
    // assistance data's expiry from what the search read, asking the device nothing meanwhile. The mark is on the
    // device once its flush ends.
    void searchesNeverWaitOnTheWindowThread()
    {
        JXDeviceVolume::setWindowThread(thread());
        JXSlowVolume slowVolume;
        slowVolume.hold(kMark);
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start(5);

        JXDeviceManager manager;
        manager.setManagedDeviceType(JXDeviceManager::DEVICE_TYPE_FIT);
        QVERIFY(manager.start());
        const QString drive = volume(QStringLiteral("stick"));
        QVERIFY(writeAssistanceData(drive, 0x01020304));
        QVERIFY(!plug(QStringLiteral("stick"), deviceText(QStringLiteral("ZE01000000000001"))).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(manager.getConnectedDevice(), kWaitMs);
        // The mark's job, started by the search, may reach its flush only after the device is shown.
        QTRY_VERIFY_WITH_TIMEOUT(slowVolume.isHeld(kMark), kWaitMs);
        JXClient* client = manager.getConnectedDevice();
        QString uuid;
        QVERIFY(client->getUUID(uuid));
        QCOMPARE(uuid, QStringLiteral("ZE01000000000001"));
        QString version;
        QVERIFY(client->getTotal(version));
        QCOMPARE(version, QStringLiteral("2.40"));
        QCOMPARE(client->getAlpExpiredDate(), quint32(0x01020304));
        // The detector goes on searching ten times a second meanwhile.
        const int before = ticks;
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= before + 20, kWaitMs);
        QVERIFY(slowVolume.isHeld(kMark));
        QCOMPARE(slowVolume.waitedOnApplicationThread(), QStringList());
        QCOMPARE(slowVolume.flushedOnApplicationThread(), QStringList());

        slowVolume.release(kMark);
        JXFSDeviceService::waitForMarks(QString());
        QCOMPARE(JXFileCallWatch::takeRefusedOnWindowThread(), QStringList());
        // The test's own look: the window's thread is this test's again.
        JXDeviceVolume::setWindowThread(nullptr);
        QVERIFY(readFile(drive + QLatin1String("/System/device.txt")).contains("JX=1"));
        QCOMPARE(slowVolume.waitedOnApplicationThread(), QStringList());
    }

    // A map device is connected on the window's thread from what the search read on its worker: the device ini at
    // the model's own path, the application version file, and a cut-off update's flag, whose version file counts as
    // cleared there and is cleared by the client's first reach of the drive off that thread. Meanwhile the mark of
    // the description file the search found it by is held in its flush, and the window's thread asks the device
    // nothing.
    void mapDeviceIsConnectedFromWhatTheSearchRead_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<bool>("cutOff");
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<QString>("total");
        QTest::addColumn<QString>("ap");
        const QByteArray mapDescription("[UUID]\nUUID=1104000000000001\n");
        const QByteArray zelto60Description("[MODEL]\nModel=Zelto60\n[UUID]\nUUID=ZG60000000000001\n[OS]\nVersion=30\n"
                                            "[BootLoader]\nVersion=R001\n");
        QTest::newRow("Zelto50CR") << "Zelto50CR" << mapDescription << false << "ZELTO50CR0000001" << "3.1.0"
                                   << "GH1.3.0.8";
        QTest::newRow("Zelto50CR, update cut off")
            << "Zelto50CR" << mapDescription << true << "ZELTO50CR0000001" << "3.1.0" << "GH0.0.0.0";
        QTest::newRow("Zelto60") << "Zelto60" << zelto60Description << false << "ZG60000000000001" << "30"
                                 << "GH1.3.0.8";
    }

    void mapDeviceIsConnectedFromWhatTheSearchRead()
    {
        QFETCH(QString, model);
        QFETCH(QByteArray, description);
        QFETCH(bool, cutOff);
        QFETCH(QString, uuid);
        QFETCH(QString, total);
        QFETCH(QString, ap);
        {
            QSettings settings(JXEnv::getInstance()->getJXSettingPath(), QSettings::IniFormat);
            settings.setValue(model + QLatin1String("/deviceinipath"), QStringLiteral("/oriska/device.ini"));
            settings.setValue(model + QLatin1String("/apversionpath"), QStringLiteral("/oriska/version.ini"));
        }
        QMap<QString, QByteArray> files{
            {QStringLiteral("device.ini"), description},
            {QStringLiteral("oriska/device.ini"),
             "[UUID]\r\nUUID=ZELTO50CR0000001\r\n[Total]\r\nVersion=3.1.0\r\n[LaunchSec]\r\nVersion=1.0.2.3\r\n"},
            {QStringLiteral("oriska/version.ini"), "version=GH1.3.0.8\r\n"}};
        if (cutOff)
            files.insert(QStringLiteral("updating@@!.ini"), "1");

        JXDeviceVolume::setWindowThread(thread());
        JXSlowVolume slowVolume;
        const QString mark = QStringLiteral(".device.ini.jxmark");
        slowVolume.hold(mark);
        JXDeviceManager manager;
        stRegDevInfo row;
        row.code = QStringLiteral("1104");
        row.modelName = QStringLiteral("Zelto50CR");
        row.factory = &JXZelto50CR::create;
        manager.registerDevice(row, false);
        QVERIFY(manager.start());
        const QString drive = plugWith(QStringLiteral("map"), files);
        QVERIFY(!drive.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(manager.getConnectedDevice(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(slowVolume.isHeld(mark), kWaitMs);
        JXClient* client = manager.getConnectedDevice();
        QString name;
        QVERIFY(client->getName(name));
        QCOMPARE(name, model);
        QString text;
        QVERIFY(client->getUUID(text));
        QCOMPARE(text, uuid);
        QVERIFY(client->getTotal(text));
        QCOMPARE(text, total);
        QVERIFY(client->getAP(text));
        QCOMPARE(text, ap);
        if (model != QLatin1String("Zelto60")) {
            QVERIFY(client->getBootloader(text));
            QCOMPARE(text, ap);
            QVERIFY(client->getLaunchsec(text));
            QCOMPARE(text, QStringLiteral("1.0.2.3"));
        }
        QStringList versions;
        client->getVersions(versions);
        QVERIFY(versions.contains(ap));
        // The daemon's look at every connect.
        client->modifyForceUpdateInfo(JXEnv::getInstance());
        QCOMPARE(JXFileCallWatch::takeRefusedOnWindowThread(), QStringList());
        QCOMPARE(slowVolume.waitedOnApplicationThread(), QStringList());
        QCOMPARE(slowVolume.flushedOnApplicationThread(), QStringList());

        slowVolume.release(mark);
        JXFSDeviceService::waitForMarks(QString());
        // Off the window's thread the device is asked; its cut-off update is cleared first.
        QString onWorker;
        bool versionFileLeft = false;
        std::thread([&] {
            versionFileLeft = QFile::exists(drive + QLatin1String("/oriska/version.ini"));
            static_cast<void>(client->getAP(onWorker));
        }).join();
        QVERIFY(versionFileLeft);
        QCOMPARE(onWorker, ap);
        QCOMPARE(JXFileCallWatch::takeRefusedOnWindowThread(), QStringList());
        // The test's own look: the window's thread is this test's again.
        JXDeviceVolume::setWindowThread(nullptr);
        QCOMPARE(QFile::exists(drive + QLatin1String("/oriska/version.ini")), !cutOff);
    }

    // The program ends while a mark's flush never returns: it waits for the mark no longer than the bound, and
    // leaves the description file whole, with only the mark's copy beside it, which the next mark clears.
    void endOfProgramLeavesAStuckMark()
    {
        const QString folder = m_folder.path() + QStringLiteral("/stuck/System");
        const QString path = folder + QLatin1String("/device.txt");
        const QByteArray text = deviceText(QStringLiteral("ZE01000000000001"));
        QVERIFY(writeFile(path, text));

        QProcess child;
        child.start(QStringLiteral(JX_STUCK_MARK_CHILD), QStringList{path});
        // A guard against a program that never ends, not a measure of its time.
        QVERIFY2(child.waitForFinished(kWaitMs), "the program did not end while a mark was stuck");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QStringList output = QString::fromLocal8Bit(child.readAllStandardOutput()).split(
            QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(output.value(0), QStringLiteral("held"));
        // The end waited by the clock, up to the bound in all.
        qint64 waited = 0;
        for (const QString& line : output.mid(1)) {
            QVERIFY2(line.startsWith(QLatin1String("wait ")), qPrintable(line));
            waited += line.mid(5).toLongLong();
        }
        QCOMPARE(waited, JXDeviceJobs::kExitWaitMs);
        QCOMPARE(readFile(path), text);
        QCOMPARE(entriesOf(folder), QStringList({kMark, QStringLiteral("device.txt")}));

        QString uuid;
        QVERIFY(JXFSDeviceService::readDeviceUUID(path, uuid));
        JXFSDeviceService::waitForMarks(QString());
        QCOMPARE(entriesOf(folder), QStringList({QStringLiteral("device.txt")}));
        QVERIFY(readFile(path).contains("JX=1"));
    }
};

QTEST_GUILESS_MAIN(TestJXVolumeSearch)
#include "tst_jxvolumesearch.moc"
