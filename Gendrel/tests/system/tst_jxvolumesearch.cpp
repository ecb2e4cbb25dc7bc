#include <QtTest>

#include <QDataStream>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <thread>

#include "device/fitdevice/jxfitdevice.h"
#include "device/jxdevicejobs.h"
#include "device/jxdevicemanager.h"
#include "device/volume/jxdevicevolume.h"
#include "device/volume/jxdevicevolume_p.h"
#include "device/volume/jxfsdeviceservice.h"
#include "jxsimulatedsystem.h"
#include "jxslowvolume.h"
#include "system/jxoperatingsystem.h"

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
        const int index = m_disks++;
        JXSimulatedSystem::Disk disk;
        disk.name = QStringLiteral("sd") + QLatin1Char(char('b' + index));
        disk.minor = quint32(16 * (index + 1));
        disk.host = 6 + index;
        disk.genericName = QStringLiteral("sg%1").arg(index + 1);
        const QString folder = volume(name);
        if (!writeFile(folder + QLatin1String("/System/device.txt"), text) || !m_system->addDisk(disk) ||
            !m_system->addPartition(disk.name, disk.name + QLatin1Char('1'), disk.minor + 1) ||
            !m_system->mount(disk.name + QLatin1Char('1'), folder))
            return QString();
        return folder;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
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
        JXDeviceVolume::setWindowThread(nullptr);
        JXDeviceJobs::wait(QString());
        JXOperatingSystem::setSystemRoot(QString());
        m_system.reset();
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
        QVERIFY(!QFile::exists(drive + QLatin1String("/written.bin")));
        bool onWorker = false;
        std::thread([&] { onWorker = ask(); }).join();
        QVERIFY(onWorker);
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
        QVERIFY(slowVolume.isHeld(kMark));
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
        QVERIFY(readFile(drive + QLatin1String("/System/device.txt")).contains("JX=1"));
        QCOMPARE(slowVolume.waitedOnApplicationThread(), QStringList());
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
