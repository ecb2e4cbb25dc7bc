#include <QtTest>

#include <QBuffer>
#include <QDirIterator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtEndian>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device/fitdevice/jxfitdevice.h"
#include "device/volume/jxdevicevolume.h"
#include "device/volume/jxdevicevolume_p.h"
#include "device/volume/jxfsdeviceservice.h"
#include "jxenv.h"
#include "jxguardeddescription.h"
#include "jxhalfrenamedfile.h"
#include "jxrealmount.h"
#include "jxsimulatedsystem.h"
#include "jxslowvolume.h"
#include "jxtestfiles.h"
#include "jxtestpackage.h"
#include "jxvirtualclock.h"
#include "system/jxoperatingsystem.h"
#include "system/jxplatform.h"

using JXTestPackage::zipBytes;

namespace {

const QString kModel = QStringLiteral("Zelto99");

// A device that runs something of the test's just before each image is copied, on the client's thread.
// A device that garbles what was written: each time the clock is read, which the volume does before every read-back,
// every file at the volume's root longer than 1040 bytes gets 16 bytes of 0xA5 at offset 1024, under whichever name.
class GarblingClock : public JXVirtualClock
{
public:
    explicit GarblingClock(const QString& volume) : m_volume(volume) {}

    qint64 now() override
    {
        const QByteArray garbage(16, char(0xA5));
        const off_t offset = 1024;
        const QStringList names = QDir(m_volume).entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : names) {
            const int fd = ::open(QFile::encodeName(m_volume + QLatin1Char('/') + name).constData(), O_WRONLY);
            struct stat info = {};
            if (fd >= 0 && ::fstat(fd, &info) == 0 && info.st_size > offset + garbage.size())
                (void)::pwrite(fd, garbage.constData(), size_t(garbage.size()), offset);
            if (fd >= 0)
                ::close(fd);
        }
        return JXVirtualClock::now();
    }

private:
    QString m_volume;
};

// A device that loses bytes it was given: each time the clock is read, which the volume does after the flush and
// before every read-back, the bytes lost are overwritten with 0xA5 where they lie in the device's disk image, behind
// the file system and whatever this computer keeps of the file.
class LosingClock : public JXVirtualClock
{
public:
    LosingClock(const QString& diskImage, const QByteArray& lost) : m_diskImage(diskImage), m_lost(lost) {}

    qint64 now() override
    {
        QFile disk(m_diskImage);
        if (disk.open(QIODevice::ReadWrite)) {
            const qint64 at = disk.readAll().indexOf(m_lost);
            if (at >= 0 && disk.seek(at) && disk.write(QByteArray(m_lost.size(), char(0xA5))) == m_lost.size())
                lost = true;
        }
        return JXVirtualClock::now();
    }

    std::atomic<bool> lost{false};

private:
    QString m_diskImage;
    QByteArray m_lost;
};

// The flushes of os.bin's copy, counted; the one the test names fails as on a pulled device, and after the one named
// lost the bytes given are overwritten with 0xA5 in the device's disk image, behind the file system and whatever this
// computer keeps of the file.
struct ImageFlushes
{
    static std::atomic<int> count;
    static std::atomic<int> failAt;
    static std::atomic<int> loseAfter;
    static QString diskImage;
    static QByteArray lost;
    static std::atomic<bool> wasLost;

    static int call(int fd)
    {
        char target[4096];
        const ssize_t length =
            ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), target, sizeof target - 1);
        if (length <= 0 || !QByteArray(target, int(length)).endsWith("/.os.bin.part"))
            return ::fsync(fd);
        const int number = ++count;
        if (number == failAt) {
            errno = EIO;
            return -1;
        }
        const int result = ::fsync(fd);
        QFile disk(diskImage);
        if (number == loseAfter && disk.open(QIODevice::ReadWrite)) {
            const qint64 at = disk.readAll().indexOf(lost);
            if (at >= 0 && disk.seek(at) && disk.write(QByteArray(lost.size(), char(0xA5))) == lost.size())
                wasLost = true;
        }
        return result;
    }

    static void install(int failAtFlush, int loseAfterFlush = 0)
    {
        count = 0;
        failAt = failAtFlush;
        loseAfter = loseAfterFlush;
        wasLost = false;
        JXVolumeIo::setFlushCall(&ImageFlushes::call);
    }
};
std::atomic<int> ImageFlushes::count{0};
std::atomic<int> ImageFlushes::failAt{0};
std::atomic<int> ImageFlushes::loseAfter{0};
QString ImageFlushes::diskImage;
QByteArray ImageFlushes::lost;
std::atomic<bool> ImageFlushes::wasLost{false};

class HookedFitDevice : public JXFitDevice
{
public:
    std::function<void(const QString& fileName)> beforeCopy;

    [[nodiscard]] bool copyBinFile(QString sourceDir, QString fileName, QString deviceSubFolder) override
    {
        if (beforeCopy)
            beforeCopy(fileName);
        return JXFitDevice::copyBinFile(sourceDir, fileName, deviceSubFolder);
    }
};

QByteArray deviceText(const QMap<QString, QString>& versions = {}, const QByteArray& extra = QByteArray())
{
    QMap<QString, QString> all{{QStringLiteral("OS"), QStringLiteral("1.9")},
                               {QStringLiteral("BootLoader"), QStringLiteral("B05")},
                               {QStringLiteral("DeviceLang"), QStringLiteral("LG0100")},
                               {QStringLiteral("NotificationLang"), QStringLiteral("NL10")},
                               {QStringLiteral("TimeZone"), QStringLiteral("TZ10")},
                               {QStringLiteral("Bluetooth"), QStringLiteral("BT5")}};
    for (auto it = versions.begin(); it != versions.end(); ++it)
        all[it.key()] = it.value();
    QByteArray text = "[UUID]\nUUID=ABCD000000000001\n";
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (!it.value().isNull())
            text += "[" + it.key().toUtf8() + "]\nVersion=" + it.value().toUtf8() + "\n";
    }
    return text + extra;
}

// Deterministic bytes that no two images share.
QByteArray noise(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    // Through the pointer: indexing a QByteArray checks for a shared copy at every byte, and the images run to 16 MB.
    char* bytes = data.data();
    quint32 state = seed * 2654435761u + 1u;
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return data;
}

// A package whose release.ini is given and which holds one image for every listed name.
QByteArray package(const QByteArray& releaseIni, const QStringList& imageNames, int largeImage = -1)
{
    JXTestPackage::Entries images;
    for (int i = 0; i < imageNames.size(); ++i)
        images.append({imageNames.at(i), noise(i == largeImage ? 3 * 1024 * 1024 + 17 : 4096 + i, quint32(i + 1))});
    return JXTestPackage::packageBytes(releaseIni, images);
}

enum class EntryField { Checksum, Size, HugeSize };

// The package with a wrong checksum, or a size one off, for the entry name, in its local header and its directory
// record alike.
QByteArray withWrong(QByteArray zip, const QByteArray& name, EntryField field = EntryField::Checksum)
{
    const auto littleEndian16 = [&](int at) { return int(uchar(zip[at]) | uchar(zip[at + 1]) << 8); };
    // Local header: name length at 26, name at 30, checksum at 14, size at 22; directory record: 28, 46, 16 and 24.
    const bool size = field != EntryField::Checksum;
    for (const auto& record : {std::make_tuple(QByteArray("PK\x03\x04"), 26, 30, size ? 22 : 14),
                               std::make_tuple(QByteArray("PK\x01\x02"), 28, 46, size ? 24 : 16)}) {
        for (int at = zip.indexOf(std::get<0>(record)); at >= 0; at = zip.indexOf(std::get<0>(record), at + 4)) {
            if (zip.mid(at + std::get<2>(record), littleEndian16(at + std::get<1>(record))) != name)
                continue;
            if (field == EntryField::HugeSize)
                qToLittleEndian<quint32>(0xFFFFFF00u, zip.data() + at + std::get<3>(record));
            else
                zip[at + std::get<3>(record)] = char(zip[at + std::get<3>(record)] ^ (size ? 0x01 : 0x5a));
        }
    }
    return zip;
}

QByteArray imageOf(const QByteArray& package, const QString& name)
{
    QBuffer buffer(const_cast<QByteArray*>(&package));
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdUnzip) || !zip.setCurrentFile(name))
        return QByteArray();
    QuaZipFile file(&zip);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList entriesOf(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

struct Outcome
{
    bool started = false;
    bool finished = false;
    bool ok = false;
    int code = -1;
    bool signalOnMainThread = false;
};

} // namespace

class TestJXFitDevice : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<JXSimulatedSystem> m_system;
    QString m_volume;
    QString m_userData;

    QString path(const QString& name) const { return m_temp->path() + QLatin1Char('/') + name; }

    template <class Device = JXFitDevice>
    std::unique_ptr<Device> makeDevice(const QString& volume, const QString& model = kModel)
    {
        stRegDevInfo row;
        row.code = QStringLiteral("ABCD");
        row.modelName = model;
        std::unique_ptr<Device> device(new Device);
        device->setDeviceService(JXFSDeviceService::found(volume, &row, volume + QLatin1String("/System/device.txt")));
        device->setReadBackTiming(2000, 20);
        return device;
    }

    QString writePackage(const QByteArray& bytes, const QString& name = QStringLiteral("Total.zip"))
    {
        const QString file = path(name);
        writeFile(file, bytes);
        return file;
    }

    // The software update through the client's action, up to its completion signal.
    Outcome runUpdateTotal(JXFitDevice& device, const QString& packagePath)
    {
        Outcome outcome;
        QThread* mainThread = QThread::currentThread();
        QSignalSpy spy(&device, &JXClient::updateTotalDone);
        const QMetaObject::Connection connection = connect(&device, &JXClient::updateTotalDone, this, [&] {
            outcome.signalOnMainThread = QThread::currentThread() == mainThread;
        });
        outcome.started = device.updateTotal(packagePath, QString());
        outcome.finished = outcome.started && spy.wait(60000);
        disconnect(connection);
        outcome.ok = !device.getError(&outcome.code);
        return outcome;
    }

    Outcome runUpdateComponent(JXFitDevice& device, const QString& packagePath, const QString& installSwitch)
    {
        Outcome outcome;
        QSignalSpy spy(&device, &JXClient::updateComponentDone);
        outcome.started = device.updateComponent(packagePath, QString(), QString(), installSwitch);
        outcome.finished = outcome.started && spy.wait(60000);
        outcome.ok = !device.getError(&outcome.code);
        return outcome;
    }

    // The assistance-data action reports no signal of its own: it is over when the client is free again.
    Outcome runUpdateAlp(JXFitDevice& device, quint32 expiry)
    {
        Outcome outcome;
        outcome.started = device.updateAlp(JXFitDevice::ALP_FILE, expiry);
        QDeadlineTimer deadline(60000);
        while (outcome.started && device.isBusy() && !deadline.hasExpired())
            QTest::qWait(5);
        outcome.finished = outcome.started && !device.isBusy();
        outcome.ok = !device.getError(&outcome.code);
        return outcome;
    }

    // A real size-limited tmpfs that the platform layer sees as a mounted volume holding a device.
    bool mountSmallVolume(JXRealMount& mount, const QString& mountPoint, const QString& size)
    {
        return QDir().mkpath(mountPoint) && mount.mountTmpfs(mountPoint, size) &&
               writeFile(mountPoint + QLatin1String("/System/device.txt"), deviceText()) &&
               m_system->mountEntry(0, 77, QStringLiteral("tmpfs"), mountPoint, QStringLiteral("tmpfs"));
    }

private slots:
    void init()
    {
        m_temp.reset(new QTemporaryDir);
        QVERIFY(m_temp->isValid());
        m_userData = path(QStringLiteral("user"));
        JXEnv::getInstance()->setUserDataBaseFolder(m_userData);
        m_system.reset(new JXSimulatedSystem(path(QStringLiteral("root"))));
        m_volume = path(QStringLiteral("volume"));
        QVERIFY(m_system->addVexmorStick(m_volume, deviceText()));
        JXOperatingSystem::setSystemRoot(m_system->root());
    }

    void cleanup()
    {
        JXVolumeIo::setFlushCall(nullptr);
        JXOperatingSystem::setSystemRoot(QString());
        m_system.reset();
        m_temp.reset();
    }

    // ---- Identity ----------------------------------------------------------------------------------------------

    void composedVersion_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("version");

        QTest::newRow("long pieces are cut to their tails") << deviceText({{"OS", "1.20"},
                                                                           {"BootLoader", "B07"},
                                                                           {"DeviceLang", "LG0123"},
                                                                           {"Bluetooth", "BT5"},
                                                                           {"TimeZone", "TZ01"},
                                                                           {"NotificationLang", "NL12"}})
                                                            << true << "1.20.07.0123.T5.Z01.L12";
        QTest::newRow("short pieces stay whole") << deviceText({{"OS", "1.20"},
                                                                {"BootLoader", "7"},
                                                                {"DeviceLang", "0123"},
                                                                {"Bluetooth", "55"},
                                                                {"TimeZone", "001"},
                                                                {"NotificationLang", "012"}})
                                                 << true << "1.20..0123.55.001.012";
        QTest::newRow("missing components leave empty pieces") << deviceText({{"DeviceLang", QString()},
                                                                              {"Bluetooth", QString()},
                                                                              {"TimeZone", QString()},
                                                                              {"NotificationLang", QString()}})
                                                               << true << "1.9.05....";
        QTest::newRow("no boot loader gives the software version alone")
            << deviceText({{"BootLoader", QString()}}) << false << "1.9";
        // Each sub-group's section sorts between its group and the key "Version".
        QTest::newRow("sub-group sections hide nothing")
            << deviceText({}, "[OS\\1]\nA=1\n[BootLoader\\0]\n[DeviceLang\\0]\n[Bluetooth\\0]\n[TimeZone\\0]\n"
                              "[NotificationLang\\0]\n")
            << true << "1.9.05.0100.T5.Z10.L10";
    }

    void composedVersion()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(QString, version);
        QVERIFY(writeFile(m_volume + QLatin1String("/System/device.txt"), text));
        auto device = makeDevice(m_volume);
        QString composed = QStringLiteral("untouched");
        QCOMPARE(device->getOS(composed), ok);
        QCOMPARE(composed, version);
    }

    void deviceType_data()
    {
        QTest::addColumn<QByteArray>("product");
        QTest::addColumn<int>("type");
        QTest::newRow("Watch") << QByteArray("[Product]\nType=Watch\n") << 0;
        QTest::newRow("watch is not Watch") << QByteArray("[Product]\nType=watch\n") << 1;
        QTest::newRow("any other type") << QByteArray("[Product]\nType=Bike\n") << 1;
        QTest::newRow("no Product group") << QByteArray() << 0;
    }

    void deviceType()
    {
        QFETCH(QByteArray, product);
        QFETCH(int, type);
        QVERIFY(writeFile(m_volume + QLatin1String("/System/device.txt"), deviceText({}, product)));
        QCOMPARE(makeDevice(m_volume)->getDeviceType(), type);
    }

    // Threads that ask at the same moment all see one reading, and the reading outlives the file.
    void identityIsReadOnceForAllThreads()
    {
        auto device = makeDevice(m_volume);
        const QString expected = QStringLiteral("1.9.05.0100.T5.Z10.L10");
        std::vector<QString> seen(8);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < seen.size(); ++i)
            // The rows compare what each thread saw.
            threads.emplace_back([&device, &seen, i] { static_cast<void>(device->getOS(seen[i])); });
        for (std::thread& thread : threads)
            thread.join();
        for (const QString& version : seen)
            QCOMPARE(version, expected);

        QVERIFY(QFile::remove(m_volume + QLatin1String("/System/device.txt")));
        QString version, uuid;
        QVERIFY(device->getOS(version));
        QCOMPARE(version, expected);
        QVERIFY(device->getUUID(uuid));
        QCOMPARE(uuid, QStringLiteral("ABCD000000000001"));
    }

    // A description file that is a link, or larger than any description file, is not read.
    void guardedDescriptionFile_data() { JXGuardedDescription::addRows(); }

    void guardedDescriptionFile()
    {
        QFETCH(bool, link);
        const QString file = m_volume + QLatin1String("/System/device.txt");
        QVERIFY(QFile::remove(file));
        JXGuardedDescription::place(file, path(QStringLiteral("outside.txt")), deviceText(), link);
        if (QTest::currentTestFailed())
            return;
        auto device = makeDevice(m_volume);
        QString uuid = QStringLiteral("x"), os;
        QVERIFY(device->getUUID(uuid));
        QCOMPARE(uuid, QString());
        QVERIFY(!device->getOS(os));
    }

    void identityWithoutDescriptionFile()
    {
        // Found as the search finds it, the file gone since.
        auto device = makeDevice(m_volume);
        QVERIFY(QFile::remove(m_volume + QLatin1String("/System/device.txt")));
        QString total = QStringLiteral("x"), uuid = QStringLiteral("x"), bootLoader, os, name, drive;
        QVERIFY(device->getTotal(total));
        QCOMPARE(total, QString());
        QVERIFY(device->getUUID(uuid));
        QCOMPARE(uuid, QString());
        QVERIFY(!device->getBootloader(bootLoader));
        QVERIFY(!device->getOS(os));
        QCOMPARE(device->getDeviceType(), 0);

        // A missing file is no answer: it is looked for again, and once it is there the device is known.
        QVERIFY(writeFile(m_volume + QLatin1String("/System/device.txt"), deviceText()));
        QVERIFY(device->getTotal(total));
        QCOMPARE(total, QStringLiteral("1.9"));

        QVERIFY(device->getName(name));
        QCOMPARE(name, kModel);
        QVERIFY(device->getDrive(drive));
        QCOMPARE(drive, m_volume);
        QCOMPARE(device->getServiceType(), int(JXDeviceService::DEVICE_FS));
        QString upload;
        QVERIFY(!device->prepareUploadData(upload, false));
        QVERIFY(device->saveDeviceRawData(QString()).isEmpty());
        // Its own volume, whether or not the device manager has it as the connected client.
        QVERIFY(device->eject());
        QThreadPool::globalInstance()->waitForDone();
    }

    // A description file missing for a moment (a copy renamed over it on a FAT volume served through FUSE, as the
    // discovery's mark is), or caught saying nothing, is no answer: the next question reads it again. A good reading
    // stays, whatever a later reading meets.
    void descriptionReadAgainUntilItReads_data()
    {
        QTest::addColumn<bool>("missing"); // else it says nothing of the device
        QTest::newRow("missing while a copy is renamed over it") << true;
        QTest::newRow("saying nothing of the device") << false;
    }

    void descriptionReadAgainUntilItReads()
    {
        QFETCH(bool, missing);
        const QString file = m_volume + QLatin1String("/System/device.txt");
        const QByteArray text = deviceText({}, "[Product]\nType=Bike\n");
        const QByteArray saysNothing("[MODEL]\nModel=Zelto99\n");
        const QString version = QStringLiteral("1.9.05.0100.T5.Z10.L10");
        QVERIFY(writeFile(file, missing ? text : saysNothing));
        // Found as the search finds it, before the file went missing.
        auto device = makeDevice(m_volume);
        JXHalfRenamedFile replacement;
        if (missing)
            QVERIFY(replacement.begin(file));
        QString uuid = QStringLiteral("x"), os;
        QVERIFY(device->getUUID(uuid));
        QCOMPARE(uuid, QString());
        QVERIFY(!device->getOS(os));
        QCOMPARE(device->getDeviceType(), 0);

        if (missing)
            QVERIFY(replacement.finish());
        else
            QVERIFY(writeFile(file, text));
        QVERIFY(device->getUUID(uuid));
        QCOMPARE(uuid, QStringLiteral("ABCD000000000001"));
        QVERIFY(device->getOS(os));
        QCOMPARE(os, version);
        QCOMPARE(device->getDeviceType(), 1);

        // Kept: a later reading that meets no file, or one that says nothing, changes none of it.
        QVERIFY(replacement.begin(file));
        QVERIFY(!device->readDeviceIni());
        QVERIFY(device->getOS(os));
        QCOMPARE(os, version);
        QVERIFY(replacement.finish());
        QVERIFY(writeFile(file, saysNothing));
        QVERIFY(!device->readDeviceIni());
        QVERIFY(device->getUUID(uuid));
        QCOMPARE(uuid, QStringLiteral("ABCD000000000001"));
        QCOMPARE(device->getDeviceType(), 1);
    }

    // An update chooses its images by the versions the device reports: without them it writes nothing and says why
    // (the version could not be read, the device is to be connected again). A description back after a miss updates
    // by what it says: a device that runs newer software than the package is not taken back to the package's.
    void updateNeedsTheDeviceVersion_data()
    {
        QTest::addColumn<QByteArray>("description"); // null: no description file
        QTest::addColumn<bool>("missingAtFirstQuestion");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("imageWritten");

        QTest::newRow("no description file") << QByteArray() << false << true << false;
        QTest::newRow("no software version") << deviceText({{"OS", QString()}}) << false << true << false;
        QTest::newRow("saying nothing of the device")
            << QByteArray("[MODEL]\nModel=Zelto99\n") << false << true << false;
        QTest::newRow("newer device, missing at the first question")
            << deviceText({{"OS", "3.0"}}) << true << false << false;
        QTest::newRow("older device, missing at the first question")
            << deviceText({{"OS", "1.0"}}) << true << false << true;
    }

    void updateNeedsTheDeviceVersion()
    {
        QFETCH(QByteArray, description);
        QFETCH(bool, missingAtFirstQuestion);
        QFETCH(bool, refused);
        QFETCH(bool, imageWritten);
        const QString file = m_volume + QLatin1String("/System/device.txt");
        // Found as the search finds it; the file as the row has it since.
        auto device = makeDevice(m_volume);
        if (description.isNull())
            QVERIFY(QFile::remove(file));
        else
            QVERIFY(writeFile(file, description));
        if (missingAtFirstQuestion) {
            // Asked while the file is missing, as the main window asks when the device is plugged in.
            JXHalfRenamedFile replacement;
            QVERIFY(replacement.begin(file));
            QString os;
            QVERIFY(!device->getOS(os));
            QCOMPARE(os, QString());
            QVERIFY(replacement.finish());
        }
        const QByteArray bytes = package("[OS]\nName=os.bin\nVersion=2.0\n", {"os.bin"});
        const JXTestFiles::FileSnapshot before = JXTestFiles::snapshot(m_volume);

        const Outcome outcome = runUpdateTotal(*device, writePackage(bytes));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.ok, !refused);
        // Without the UUID it was found by the device cannot even be told from another one at its drive.
        QCOMPARE(outcome.code, !refused                      ? 0
                               : !description.contains("UUID") ? JXClient::DeviceChangedError
                                                             : JXClient::VersionUnreadError);
        if (!imageWritten) {
            QCOMPARE(JXTestFiles::snapshot(m_volume), before);
            return;
        }
        QCOMPARE(readFile(m_volume + QLatin1String("/os.bin")), imageOf(bytes, QStringLiteral("os.bin")));
        QCOMPARE(readFile(m_volume + QLatin1String("/update.ini")), QByteArray());
    }

    void alpExpiry_data()
    {
        QTest::addColumn<bool>("hasData");
        QTest::addColumn<QByteArray>("date");
        QTest::addColumn<quint32>("expiry");
        QTest::newRow("data and date") << true << bigEndian(0x9A000001u) << 0x9A000001u;
        QTest::newRow("date without data") << false << bigEndian(1234u) << 0u;
        QTest::newRow("date of five bytes") << true << QByteArray("12345") << 0u;
        QTest::newRow("no date") << true << QByteArray() << 0u;
    }

    void alpExpiry()
    {
        QFETCH(bool, hasData);
        QFETCH(QByteArray, date);
        QFETCH(quint32, expiry);
        if (hasData)
            QVERIFY(writeFile(m_volume + QLatin1String("/System/AssitOff.alp"), "alp"));
        if (!date.isEmpty())
            QVERIFY(writeFile(m_volume + QLatin1String("/System/date.txt"), date));
        QCOMPARE(makeDevice(m_volume)->getAlpExpiredDate(), expiry);
    }

    // ---- Software update ---------------------------------------------------------------------------------------

    // The device reports OS 1.9, BootLoader B05, DeviceLang LG0100, Bluetooth BT5.
    void softwareUpdate_data()
    {
        QTest::addColumn<QByteArray>("releaseIni");
        QTest::addColumn<QStringList>("images");
        QTest::addColumn<QStringList>("written");

        QTest::newRow("older and equal images by plain string order")
            << QByteArray("[OS]\nName=os.bin\nVersion=1.10\n[DeviceLang]\nName=lang.bin\nVersion=LG0100\n"
                          "[BootLoader]\nName=boot.bin\nVersion=B04\n")
            << QStringList{"os.bin", "lang.bin", "boot.bin"} << QStringList();
        QTest::newRow("newer and unknown components")
            << QByteArray("[MODEL]\nName=Zelto99\n[OS]\nName=os.bin\nVersion=2.0\n[Bluetooth]\nName=bt.bin\n"
                          "Version=BT5\n[GPS]\nName=gps.bin\nVersion=1\n[Extra]\nName=extra.bin\n")
            << QStringList{"os.bin", "bt.bin", "gps.bin", "extra.bin"} << QStringList{"gps.bin", "os.bin"};
        QTest::newRow("only a MODEL group") << QByteArray("[MODEL]\nName=Zelto99\n") << QStringList() << QStringList();
        // FAT keeps an upper-case and a lower-case e-acute apart: two files, neither refused (the names in the
        // escapes of the settings file).
        QTest::newRow("names FAT keeps apart")
            << QByteArray("[OS]\nName=\\xc9TA.bin\nVersion=2.0\n[DeviceLang]\nName=\\xe9ta.bin\nVersion=LG0200\n")
            << QStringList{"\u00C9TA.bin", "\u00E9ta.bin"} << QStringList{"\u00C9TA.bin", "\u00E9ta.bin"};
        // One file named by two newer components: the same bytes go to one place, under any spelling of its path.
        QTest::newRow("an image listed twice")
            << QByteArray("[OS]\nName=os.bin\nVersion=2.0\n[DeviceLang]\nName=os.bin\nVersion=LG0200\n")
            << QStringList{"os.bin"} << QStringList{"os.bin"};
        QTest::newRow("an image listed twice, spelled two ways")
            << QByteArray("[OS]\nName=os.bin\nVersion=2.0\n[DeviceLang]\nName=./os.bin\nVersion=LG0200\n")
            << QStringList{"os.bin"} << QStringList{"os.bin"};
        QTest::newRow("an image listed twice, spelled two ways, the other first")
            << QByteArray("[OS]\nName=./os.bin\nVersion=2.0\n[DeviceLang]\nName=os.bin\nVersion=LG0200\n")
            << QStringList{"os.bin"} << QStringList{"os.bin"};
        QTest::newRow("release.ini listed as an image")
            << QByteArray("[OS]\nName=release.ini\nVersion=2.0\n[DeviceLang]\nName=lang.bin\nVersion=LG0200\n")
            << QStringList{"lang.bin"} << QStringList{"lang.bin", "release.ini"};
    }

    void softwareUpdate()
    {
        QFETCH(QByteArray, releaseIni);
        QFETCH(QStringList, images);
        QFETCH(QStringList, written);
        const QByteArray bytes = package(releaseIni, images, 0);
        // An earlier image on the device: replaced by a newer one, else left alone.
        QVERIFY(writeFile(m_volume + QLatin1String("/os.bin"), "old image"));
        auto device = makeDevice(m_volume);

        const Outcome outcome = runUpdateTotal(*device, writePackage(bytes));
        QVERIFY(outcome.finished);
        QVERIFY(outcome.signalOnMainThread);
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.code, 0);

        QStringList expectedRoot = QStringList{"System"} + written;
        if (!written.isEmpty())
            expectedRoot << QStringLiteral("update.ini");
        if (!written.contains(QStringLiteral("os.bin")))
            expectedRoot << QStringLiteral("os.bin");
        expectedRoot.sort();
        QCOMPARE(entriesOf(m_volume), expectedRoot);
        for (const QString& name : written)
            QVERIFY(readFile(m_volume + QLatin1Char('/') + name) == imageOf(bytes, name));
        if (!written.contains(QStringLiteral("os.bin")))
            QCOMPARE(readFile(m_volume + QLatin1String("/os.bin")), QByteArray("old image"));
        if (!written.isEmpty())
            QCOMPARE(QFileInfo(m_volume + QLatin1String("/update.ini")).size(), 0);
        // The unpacked copies go as soon as the images are on the device, before the client does.
        QString model;
        QVERIFY(device->getName(model));
        QVERIFY(!QFileInfo::exists(device->getWorkFolder(model)));
    }

    // Nothing of a hostile or broken package reaches the volume or leaves it.
    void refusedPackages_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray newerOs("[OS]\nName=os.bin\nVersion=2.0\n");
        QTest::newRow("not a zip") << QByteArray("this is no archive");
        QTest::newRow("no release.ini") << zipBytes({{"os.bin", noise(100, 1)}});
        QTest::newRow("entry climbing out")
            << zipBytes({{"release.ini", newerOs}, {"os.bin", noise(100, 1)}, {"../../outside.bin", noise(100, 2)}});
        QTest::newRow("image name climbing out")
            << package("[OS]\nName=../../../outside.bin\nVersion=2.0\n", {"outside.bin"});
        QTest::newRow("absolute image name") << package("[OS]\nName=/outside.bin\nVersion=2.0\n", {"outside.bin"});
        QTest::newRow("image name climbing with backslashes")
            << package("[OS]\nName=..\\\\outside.bin\nVersion=2.0\n", {"outside.bin"});
        QTest::newRow("empty image name") << package("[OS]\nVersion=2.0\n", {});
        QTest::newRow("two images that FAT takes for one file")
            << package("[OS]\nName=os.bin\nVersion=2.0\n[DeviceLang]\nName=OS.BIN\nVersion=2.0\n",
                       {"os.bin", "OS.BIN"});
        QTest::newRow("two images FAT takes for one file, by a trailing dot")
            << package("[OS]\nName=os.bin\nVersion=2.0\n[DeviceLang]\nName=OS.BIN.\nVersion=2.0\n",
                       {"os.bin", "OS.BIN."});
        QTest::newRow("two images FAT takes for one file, by trailing spaces and dots")
            << package("[OS]\nName=os.bin\nVersion=2.0\n[DeviceLang]\nName=os.bin . \nVersion=2.0\n",
                       {"os.bin", "os.bin . "});
        // The volume writes each image beside its place under its unfinished name: an image of that name would be
        // emptied by the other's copy, or taken away as a leftover of one.
        QTest::newRow("an image named as another's unfinished copy")
            << package("[A]\nName=.os.bin.part\nVersion=1\n[OS]\nName=os.bin\nVersion=2.0\n",
                       {".os.bin.part", "os.bin"});
        // No image takes a name unless the whole package proved good.
        const QByteArray newerImages("[OS]\nName=os.bin\nVersion=2.0\n[DeviceLang]\nName=lang.bin\nVersion=LG0200\n");
        QTest::newRow("a newer image with a wrong checksum")
            << withWrong(package(newerImages, {"os.bin", "lang.bin"}, 0), "os.bin");
        QTest::newRow("the last newer image with a wrong checksum")
            << withWrong(package(newerImages, {"os.bin", "lang.bin"}, 0), "lang.bin");
        QTest::newRow("an entry after the newer images with a wrong checksum")
            << withWrong(package(newerImages, {"os.bin", "lang.bin", "notes.txt"}, 0), "notes.txt");
        QTest::newRow("a newer image declaring a size one off")
            << withWrong(package(newerImages, {"os.bin", "lang.bin"}), "lang.bin", EntryField::Size);
        // The space and the copy go by the declared size until the entry proves it false.
        QTest::newRow("a newer image declaring four gigabytes")
            << withWrong(package(newerImages, {"os.bin", "lang.bin"}), "os.bin", EntryField::HugeSize);
    }

    void refusedPackages()
    {
        QFETCH(QByteArray, bytes);
        auto device = makeDevice(m_volume);
        const Outcome outcome = runUpdateTotal(*device, writePackage(bytes));
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.code, 0);
        QCOMPARE(entriesOf(m_volume), QStringList{"System"});
        QCOMPARE(entriesOf(m_volume + QLatin1String("/System")), QStringList{"device.txt"});
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("outside.bin"))));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/outside.bin")));
    }

    // The model becomes a folder name: one that is none is refused before any folder is touched.
    void refusesModelThatIsNoFolderName_data()
    {
        QTest::addColumn<QString>("model");
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("dot dot") << QStringLiteral("..");
        QTest::newRow("slash") << QStringLiteral("Zelto/99");
        QTest::newRow("backslash") << QStringLiteral("Zelto\\99");
    }

    void refusesModelThatIsNoFolderName()
    {
        QFETCH(QString, model);
        const QString tmp = JXEnv::getInstance()->getTmpFolder();
        QVERIFY(writeFile(tmp + QLatin1String("/keep.txt"), "keep"));
        QVERIFY(writeFile(m_userData + QLatin1String("/keep.txt"), "keep"));
        auto device = makeDevice(m_volume, model);
        const QString packagePath = writePackage(package("[OS]\nName=os.bin\nVersion=2.0\n", {"os.bin"}));

        Outcome outcome = runUpdateTotal(*device, packagePath);
        QVERIFY(outcome.finished && !outcome.ok);
        QCOMPARE(outcome.code, 0);
        outcome = runUpdateComponent(*device, packagePath, QStringLiteral("1"));
        QVERIFY(outcome.finished && !outcome.ok);
        QCOMPARE(outcome.code, 0);

        QCOMPARE(entriesOf(tmp), QStringList{"keep.txt"});
        QVERIFY(QFileInfo::exists(m_userData + QLatin1String("/keep.txt")));
        QCOMPARE(entriesOf(m_volume), QStringList{"System"});
    }

    // The second of three newer images is missing: the first stays, the third is not copied, no marker.
    void failedCopyStopsTheUpdate()
    {
        const QByteArray bytes = package("[A]\nName=a.bin\nVersion=1\n[B]\nName=b.bin\nVersion=1\n"
                                         "[C]\nName=c.bin\nVersion=1\n",
                                         {"a.bin", "c.bin"});
        auto device = makeDevice(m_volume);
        const Outcome outcome = runUpdateTotal(*device, writePackage(bytes));
        QVERIFY(outcome.finished && !outcome.ok);
        QCOMPARE(outcome.code, 4);
        QCOMPARE(entriesOf(m_volume), (QStringList{"System", "a.bin"}));
        QVERIFY(readFile(m_volume + QLatin1String("/a.bin")) == imageOf(bytes, "a.bin"));
    }

    // An image of several stretches reaches the device a stretch at a time as it is inflated: three flushes for 16 MB
    // and a few bytes on a quick device, a failure at any of them fails the update and keeps the device's image. An
    // image of a package whose later entry fails is copied while that entry is still to come, but never placed.
    void imageCheckedAsItIsUnpacked_data()
    {
        QTest::addColumn<int>("failAt");
        QTest::addColumn<bool>("laterEntryCorrupt");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("code");
        QTest::newRow("whole") << 0 << false << true << 0;
        QTest::newRow("first flush fails") << 1 << false << false << 4;
        QTest::newRow("second flush fails") << 2 << false << false << 4;
        QTest::newRow("last flush fails") << 3 << false << false << 4;
        QTest::newRow("an entry after the image fails its checksum") << 0 << true << false << 0;
    }

    void imageCheckedAsItIsUnpacked()
    {
        QFETCH(int, failAt);
        QFETCH(bool, laterEntryCorrupt);
        QFETCH(bool, ok);
        QFETCH(int, code);
        // Made once for all rows: a large package is slow to make under the sanitizers.
        static const QByteArray image = noise(16 * 1024 * 1024 + 5, 91);
        static const QByteArray package = JXTestPackage::packageBytes(
            "[OS]\nName=os.bin\nVersion=2.0\n", {{"os.bin", image}, {"notes.txt", noise(5000, 92)}});
        QByteArray bytes = package;
        if (laterEntryCorrupt)
            bytes = withWrong(bytes, "notes.txt");
        QVERIFY(writeFile(m_volume + QLatin1String("/os.bin"), "old image"));
        ImageFlushes::install(failAt);
        auto device = makeDevice(m_volume);

        const Outcome outcome = runUpdateTotal(*device, writePackage(bytes));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.ok, ok);
        QCOMPARE(outcome.code, code);
        QCOMPARE(ImageFlushes::count.load(), failAt == 0 ? 3 : failAt);
        if (ok) {
            QCOMPARE(entriesOf(m_volume), (QStringList{"System", "os.bin", "update.ini"}));
            QVERIFY(readFile(m_volume + QLatin1String("/os.bin")) == image);
        } else {
            QCOMPARE(entriesOf(m_volume), (QStringList{"System", "os.bin"}));
            QCOMPARE(readFile(m_volume + QLatin1String("/os.bin")), QByteArray("old image"));
        }
    }

    // A copy of a source still arriving is flushed and read back a stretch of 8 MB at a time while its flushes are
    // quick; on a device whose flush takes seconds whatever it holds, each stretch after such a flush is seven times
    // all before it. 16 MB and a few bytes take flushes at 8 and 16 MB and the end on a quick device, and at 8 MB and
    // the end on a slow one; every byte still reads back after its flush.
    void stretchesGrowOnASlowDevice_data()
    {
        QTest::addColumn<qint64>("flushMs");
        QTest::addColumn<QList<qint64>>("flushedAt");
        const qint64 mebibyte = 1024 * 1024;
        QTest::newRow("quick flushes") << qint64(0) << QList<qint64>{8 * mebibyte, 16 * mebibyte, 16 * mebibyte + 5};
        QTest::newRow("flushes just short of a second")
            << qint64(999) << QList<qint64>{8 * mebibyte, 16 * mebibyte, 16 * mebibyte + 5};
        QTest::newRow("flushes of a second") << qint64(1000) << QList<qint64>{8 * mebibyte, 16 * mebibyte + 5};
        QTest::newRow("flushes of five seconds") << qint64(5000) << QList<qint64>{8 * mebibyte, 16 * mebibyte + 5};
    }

    void stretchesGrowOnASlowDevice()
    {
        QFETCH(qint64, flushMs);
        QFETCH(QList<qint64>, flushedAt);
        static const QByteArray image = noise(16 * 1024 * 1024 + 5, 93);
        const auto read = [](char* buffer, qint64 count, qint64 offset) {
            const qint64 got = qBound<qint64>(0, image.size() - offset, count);
            std::memcpy(buffer, image.constData() + offset, size_t(got));
            return got;
        };
        // The device's time passes on the virtual clock: each flush of the image's copy takes flushMs.
        JXVirtualClock clock;
        static qint64 s_flushMs = 0;
        static QList<qint64> s_sizes;
        s_flushMs = flushMs;
        s_sizes.clear();
        JXVolumeIo::setFlushCall([](int fd) {
            char target[4096];
            const ssize_t length = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(),
                                              target, sizeof target - 1);
            struct stat info = {};
            if (length > 0 && QByteArray(target, int(length)).endsWith("/.os.bin.part") && ::fstat(fd, &info) == 0) {
                s_sizes.append(qint64(info.st_size));
                JXClock::sleepMs(s_flushMs);
            }
            return ::fsync(fd);
        });

        JXDeviceVolume volume(m_volume);
        QVERIFY(volume.copyBesideArriving(read, image.size(), QStringLiteral("os.bin")));
        QVERIFY(volume.moveIntoPlace(QStringLiteral("os.bin")));
        QCOMPARE(s_sizes, flushedAt);
        QVERIFY(readFile(m_volume + QLatin1String("/os.bin")) == image);
    }

    // A copy that can only fail does not wait out the read-back limit.
    void copyFailsAtOnce_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("source missing") << "source missing";
        QTest::newRow("source is a folder") << "source is a folder";
        QTest::newRow("source is empty") << "source is empty";
        QTest::newRow("destination folder missing") << "destination folder missing";
        QTest::newRow("destination is a link") << "destination is a link";
    }

    void copyFailsAtOnce()
    {
        QFETCH(QString, setup);
        const QString source = path(QStringLiteral("source"));
        QVERIFY(QDir().mkpath(source));
        QString subFolder;
        if (setup == QLatin1String("source is a folder"))
            QVERIFY(QDir().mkpath(source + QLatin1String("/image.bin")));
        else if (setup == QLatin1String("source is empty"))
            QVERIFY(writeFile(source + QLatin1String("/image.bin"), QByteArray()));
        else if (setup != QLatin1String("source missing"))
            QVERIFY(writeFile(source + QLatin1String("/image.bin"), noise(5000, 3)));
        if (setup == QLatin1String("destination folder missing"))
            subFolder = QStringLiteral("Missing");
        const QString linkTarget = path(QStringLiteral("host-file"));
        if (setup == QLatin1String("destination is a link")) {
            QVERIFY(writeFile(linkTarget, "host"));
            QVERIFY(QFile::link(linkTarget, m_volume + QLatin1String("/image.bin")));
        }

        auto device = makeDevice(m_volume);
        device->setReadBackTiming(60000, 60000);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!device->copyBinFile(source, QStringLiteral("image.bin"), subFolder));
        QVERIFY2(timer.elapsed() < 20000, "the copy waited for a failure that was already certain");
        if (setup == QLatin1String("destination is a link"))
            QCOMPARE(readFile(linkTarget), QByteArray("host"));
    }

    // A device that garbles what was written never reads back equal, though the size is right: code 4 within the
    // limit the test sets. The bad copy goes, the device's earlier image stays.
    void readBackThatNeverMatches()
    {
        const QByteArray bytes = package("[OS]\nName=os.bin\nVersion=2.0\n", {"os.bin"}, 0);
        QVERIFY(writeFile(m_volume + QLatin1String("/os.bin"), "old image"));
        auto device = makeDevice(m_volume);
        device->setReadBackTiming(300, 20);
        GarblingClock clock(m_volume);

        const Outcome outcome = runUpdateTotal(*device, writePackage(bytes));
        QVERIFY(outcome.finished && !outcome.ok);
        QCOMPARE(outcome.code, 4);
        QCOMPARE(entriesOf(m_volume), (QStringList{"System", "os.bin"}));
        QCOMPARE(readFile(m_volume + QLatin1String("/os.bin")), QByteArray("old image"));
    }

    void volumeRemovedDuringTheCopy()
    {
        const QByteArray bytes =
            package("[A]\nName=a.bin\nVersion=1\n[B]\nName=b.bin\nVersion=1\n", {"a.bin", "b.bin"});
        auto device = makeDevice<HookedFitDevice>(m_volume);
        device->setReadBackTiming(60000, 60000);
        device->beforeCopy = [this](const QString& fileName) {
            if (fileName == QLatin1String("b.bin"))
                QDir(m_volume).removeRecursively();
        };
        QElapsedTimer timer;
        timer.start();
        const Outcome outcome = runUpdateTotal(*device, writePackage(bytes));
        QVERIFY(outcome.finished && !outcome.ok);
        QCOMPARE(outcome.code, 4);
        QVERIFY(timer.elapsed() < 20000);
        QVERIFY(!QFileInfo::exists(m_volume));
    }

    // The images are placed once the whole package unpacked, a while after they read back: a copy changed meanwhile
    // is not placed as though it had read back, and the device's earlier image stays.
    void copyChangedBeforeItsPlace_data()
    {
        QTest::addColumn<bool>("sameFile");
        QTest::newRow("another file under the copy's name") << false;
        QTest::newRow("the copy written over") << true;
    }

    void copyChangedBeforeItsPlace()
    {
        QFETCH(bool, sameFile);
        const QByteArray bytes =
            package("[A]\nName=a.bin\nVersion=1\n[B]\nName=b.bin\nVersion=1\n", {"a.bin", "b.bin"});
        QVERIFY(writeFile(m_volume + QLatin1String("/a.bin"), "old image"));
        const QString copy = m_volume + QLatin1String("/.a.bin.part");
        const QByteArray other = noise(int(imageOf(bytes, "a.bin").size()), 77);
        auto device = makeDevice<HookedFitDevice>(m_volume);
        bool changed = false;
        device->beforeCopy = [&](const QString& fileName) {
            if (fileName != QLatin1String("b.bin"))
                return;
            if (!sameFile)
                QFile::remove(copy);
            changed = QFileInfo(copy).exists() == sameFile && writeFile(copy, other);
        };
        const Outcome outcome = runUpdateTotal(*device, writePackage(bytes));
        QVERIFY(changed);
        QVERIFY(outcome.finished && !outcome.ok);
        QCOMPARE(outcome.code, 4);
        QCOMPARE(readFile(m_volume + QLatin1String("/a.bin")), QByteArray("old image"));
        QVERIFY(!QFileInfo::exists(m_volume + QLatin1String("/b.bin")));
        QVERIFY(!QFileInfo::exists(m_volume + QLatin1String("/update.ini")));
        // The copy written over is still ours and goes; another file under its name is not ours to remove.
        QCOMPARE(QFileInfo::exists(copy), !sameFile);
    }

    // The images' folder renamed, and a link or another folder put at its path, between one image's copy and the
    // next: a copy is placed in the folder it was written in, nothing goes through the link, and no copy stays.
    void imageFolderReplacedBeforeThePlacing_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("a link") << true;
        QTest::newRow("another folder") << false;
    }

    void imageFolderReplacedBeforeThePlacing()
    {
        QFETCH(bool, link);
        const QByteArray bytes =
            package("[A]\nName=sub/a.bin\nVersion=1\n[B]\nName=sub/b.bin\nVersion=1\n", {"sub/a.bin", "sub/b.bin"});
        QVERIFY(writeFile(m_volume + QLatin1String("/sub/a.bin"), "old image"));
        const QString outside = m_userData + QLatin1String("/outside");
        QVERIFY(writeFile(outside + QLatin1String("/a.bin"), "outside"));
        auto device = makeDevice<HookedFitDevice>(m_volume);
        bool replaced = false;
        device->beforeCopy = [&](const QString& fileName) {
            if (!fileName.endsWith(QLatin1String("b.bin")))
                return;
            replaced = QDir(m_volume).rename(QStringLiteral("sub"), QStringLiteral("sub.old")) &&
                       (link ? QFile::link(outside, m_volume + QLatin1String("/sub"))
                             : writeFile(m_volume + QLatin1String("/sub/a.bin"), "other"));
        };
        const Outcome outcome = runUpdateTotal(*device, writePackage(bytes));
        QVERIFY(replaced);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.ok, !link);
        QVERIFY(readFile(m_volume + QLatin1String("/sub.old/a.bin")) == imageOf(bytes, "sub/a.bin"));
        QCOMPARE(entriesOf(m_volume + QLatin1String("/sub.old")), QStringList{"a.bin"});
        QCOMPARE(entriesOf(outside), QStringList{"a.bin"});
        QCOMPARE(readFile(outside + QLatin1String("/a.bin")), QByteArray("outside"));
        if (!link) {
            QCOMPARE(readFile(m_volume + QLatin1String("/sub/a.bin")), QByteArray("other"));
            QVERIFY(readFile(m_volume + QLatin1String("/sub/b.bin")) == imageOf(bytes, "sub/b.bin"));
            QCOMPARE(entriesOf(m_volume + QLatin1String("/sub")), (QStringList{"a.bin", "b.bin"}));
        }
    }

    // After a re-plug the new client checks the package while the old client's update still reads its images.
    void workFoldersArePerClient()
    {
        const QByteArray bytes = zipBytes({{"release.ini", "[OS]\nName=os.bin\nVersion=2.0\n"},
                                           {"os.bin", noise(70000, 12)},
                                           {"workout.zip", zipBytes({{"Test/t.txt", "t"}})}});
        const QString packagePath = writePackage(bytes);
        auto running = makeDevice<HookedFitDevice>(m_volume);
        QSemaphore reached, proceed;
        running->beforeCopy = [&](const QString&) {
            reached.release();
            proceed.acquire();
        };
        QSignalSpy runningDone(running.get(), &JXClient::updateTotalDone);
        QVERIFY(running->updateTotal(packagePath, QString()));
        const auto release = qScopeGuard([&] { proceed.release(); });
        QVERIFY(reached.tryAcquire(1, 30000));

        {
            auto replugged = makeDevice(m_volume);
            const Outcome check = runUpdateComponent(*replugged, packagePath, QStringLiteral("0"));
            QVERIFY(check.finished && check.ok);
        }
        proceed.release();
        QVERIFY(runningDone.wait(30000));
        int code = -1;
        QVERIFY(!running->getError(&code));
        QVERIFY(readFile(m_volume + QLatin1String("/os.bin")) == imageOf(bytes, "os.bin"));
    }

    // Two devices update at once, then each again: each volume ends with its own package's images and nothing beside
    // them.
    void twoDevicesUpdateAtOnce()
    {
        const QString secondVolume = path(QStringLiteral("second"));
        QVERIFY(writeFile(secondVolume + QLatin1String("/System/device.txt"), deviceText()));
        QVERIFY(m_system->mountEntry(0, 79, QStringLiteral("second"), secondVolume, QStringLiteral("vfat")));
        const QByteArray releaseIni("[OS]\nName=os.bin\nVersion=2.0\n[DeviceLang]\nName=lang.bin\nVersion=LG0200\n");
        const QByteArray first = package(releaseIni, {"os.bin", "lang.bin"}, 0);
        const QByteArray second = package(releaseIni, {"lang.bin", "os.bin"}, 1);
        const QString packages[2] = {writePackage(first, QStringLiteral("first.zip")),
                                     writePackage(second, QStringLiteral("second.zip"))};
        const QString volumes[2] = {m_volume, secondVolume};
        std::unique_ptr<HookedFitDevice> devices[2] = {makeDevice<HookedFitDevice>(m_volume),
                                                       makeDevice<HookedFitDevice>(secondVolume)};
        for (int round = 0; round < 2; ++round) {
            // Each device's first image waits until the other device's has started too.
            QSemaphore started;
            std::atomic<int> met{0};
            for (int i = 0; i < 2; ++i) {
                devices[i]->beforeCopy = [&started, &met, first = true](const QString&) mutable {
                    if (!first)
                        return;
                    first = false;
                    started.release();
                    if (started.tryAcquire(2, 30000))
                        ++met;
                    started.release(2);
                };
            }
            QSignalSpy done0(devices[0].get(), &JXClient::updateTotalDone);
            QSignalSpy done1(devices[1].get(), &JXClient::updateTotalDone);
            QVERIFY(devices[0]->updateTotal(packages[0], QString()));
            QVERIFY(devices[1]->updateTotal(packages[1], QString()));
            QVERIFY(done0.wait(30000) || done0.count() == 1);
            QVERIFY(done1.count() == 1 || done1.wait(30000));
            QCOMPARE(met.load(), 2);
            for (int i = 0; i < 2; ++i) {
                int code = -1;
                QVERIFY(!devices[i]->getError(&code));
                QCOMPARE(entriesOf(volumes[i]), (QStringList{"System", "lang.bin", "os.bin", "update.ini"}));
                for (const char* name : {"os.bin", "lang.bin"})
                    QVERIFY(readFile(volumes[i] + QLatin1Char('/') + name) == imageOf(i ? second : first, name));
            }
        }
    }

    // ---- Software update on a real size-limited volume (root only) ---------------------------------------------

    // The read-back reads what the device holds, not what this computer cached of the write: a device (an ext2 disk
    // image on a loop device) that lost bytes of os.bin after the flush fails the copy, and the old image stays.
    void readBackReadsTheDevice_data()
    {
        QTest::addColumn<bool>("whole");
        QTest::addColumn<bool>("stretches");
        QTest::newRow("the software update") << true << false;
        QTest::newRow("one image copied") << false << false;
        // Each stretch is read back as soon as it is flushed: the bytes of the first one lost right after its flush
        // must not pass for good.
        QTest::newRow("the software update of an image of several stretches") << true << true;
    }

    void readBackReadsTheDevice()
    {
        QFETCH(bool, whole);
        QFETCH(bool, stretches);
        if (!JXRealMount::isPossible())
            QSKIP("a loop-mounted disk image needs root");
        const QString volume = path(QStringLiteral("ext2"));
        const QString diskImage = path(QStringLiteral("ext2.img"));
        JXRealMount mount;
        QVERIFY(QDir().mkpath(volume));
        QVERIFY(mount.mountExt2Image(diskImage, (stretches ? 24 : 8) * 1024 * 1024, 0, volume));
        QVERIFY(writeFile(volume + QLatin1String("/System/device.txt"), deviceText()));
        QVERIFY(m_system->mountEntry(0, 80, diskImage, volume, QStringLiteral("ext2")));
        QVERIFY(writeFile(volume + QLatin1String("/os.bin"), "old image"));
        const QByteArray image = noise(stretches ? 16 * 1024 * 1024 + 5 : 300000, 70);
        LosingClock clock(stretches ? QString() : diskImage, image.mid(200000, 64));
        if (stretches) {
            ImageFlushes::diskImage = diskImage;
            ImageFlushes::lost = image.mid(200000, 64);
            ImageFlushes::install(0, 1);
        }
        auto device = makeDevice(volume);
        device->setReadBackTiming(300, 20);

        if (whole) {
            const QByteArray bytes = zipBytes({{"release.ini", "[OS]\nName=os.bin\nVersion=2.0\n"}, {"os.bin", image}});
            const Outcome outcome = runUpdateTotal(*device, writePackage(bytes));
            QVERIFY(outcome.finished && !outcome.ok);
            QCOMPARE(outcome.code, 4);
        } else {
            QVERIFY(writeFile(path(QStringLiteral("source/os.bin")), image));
            QVERIFY(!device->copyBinFile(path(QStringLiteral("source")), QStringLiteral("os.bin"), QString()));
        }
        QVERIFY(clock.lost || (stretches && ImageFlushes::wasLost));
        QCOMPARE(readFile(volume + QLatin1String("/os.bin")), QByteArray("old image"));
        QCOMPARE(entriesOf(volume), (QStringList{"System", "lost+found", "os.bin"}));
    }

    void notEnoughSpace_data()
    {
        QTest::addColumn<int>("extraBytes");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("cutOffCopy");
        QTest::addColumn<bool>("claimsMore");
        QTest::newRow("exactly the free space") << 0 << 0 << false << false;
        QTest::newRow("one byte more than the free space") << 1 << 3 << false << false;
        // A copy cut off by a pull leaves its hidden file beside the image: the retry of the same update, which
        // fitted before, still fits.
        QTest::newRow("exactly the free space, a cut-off copy beside") << 0 << 0 << true << false;
        // The space is measured by the sizes the package claims: one that claims gigabytes it does not hold is
        // broken, not too large.
        QTest::newRow("an image claiming more than it holds") << 0 << 0 << false << true;
    }

    void notEnoughSpace()
    {
        QFETCH(int, extraBytes);
        QFETCH(int, code);
        QFETCH(bool, cutOffCopy);
        QFETCH(bool, claimsMore);
        if (!JXRealMount::isPossible())
            QSKIP("mounting a tmpfs needs root");
        const QString volume = path(QStringLiteral("small"));
        JXRealMount mount;
        QVERIFY(mountSmallVolume(mount, volume, QStringLiteral("1m")));
        qint64 total = 0, free = 0;
        QVERIFY(JXPlatform().getDiskStorage(volume, total, free));
        QVERIFY(free > 0);

        QByteArray bytes = zipBytes(
            {{"release.ini", "[OS]\nName=os.bin\nVersion=2.0\n"}, {"os.bin", noise(int(free) + extraBytes, 5)}});
        if (claimsMore)
            bytes = withWrong(bytes, "os.bin", EntryField::HugeSize);
        if (cutOffCopy)
            QVERIFY(writeFile(volume + QLatin1String("/.os.bin.part"), noise(int(free) / 2, 9)));
        auto device = makeDevice(volume);
        const Outcome outcome = runUpdateTotal(*device, writePackage(bytes));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.code, code);
        QCOMPARE(outcome.ok, code == 0 && !claimsMore);
        if (outcome.ok) {
            QVERIFY(readFile(volume + QLatin1String("/os.bin")) == imageOf(bytes, "os.bin"));
            QVERIFY(QFileInfo::exists(volume + QLatin1String("/update.ini")));
            QVERIFY(!QFileInfo::exists(volume + QLatin1String("/.os.bin.part")));
        } else {
            QCOMPARE(entriesOf(volume), QStringList{"System"});
        }
    }

    // The volume changes under the copy: it fills up, or it is pulled and its mount point becomes a plain folder
    // of this computer again. Either fails at once as a failed copy, and nothing is written into the bare mount point:
    // a device that is gone is no other device at the drive.
    void volumeLostInTheMiddleOfTheUpdate_data()
    {
        QTest::addColumn<bool>("pull");
        QTest::newRow("volume fills up") << false;
        QTest::newRow("volume pulled") << true;
    }

    void volumeLostInTheMiddleOfTheUpdate()
    {
        QFETCH(bool, pull);
        if (!JXRealMount::isPossible())
            QSKIP("mounting a tmpfs needs root");
        const QString volume = path(QStringLiteral("small"));
        JXRealMount mount;
        QVERIFY(mountSmallVolume(mount, volume, QStringLiteral("4m")));

        const QByteArray bytes = zipBytes({{"release.ini", "[A]\nName=a.bin\nVersion=1\n[B]\nName=b.bin\nVersion=1\n"},
                                           {"a.bin", noise(100000, 6)},
                                           {"b.bin", noise(1024 * 1024, 7)}});
        auto device = makeDevice<HookedFitDevice>(volume);
        device->setReadBackTiming(60000, 60000);
        std::atomic<bool> hookDone{false};
        device->beforeCopy = [&](const QString& fileName) {
            if (fileName != QLatin1String("b.bin"))
                return;
            if (pull) {
                ::umount2(QFile::encodeName(volume).constData(), MNT_DETACH);
            } else {
                qint64 total = 0, free = 0;
                QVERIFY(JXPlatform().getDiskStorage(volume, total, free));
                writeFile(volume + QLatin1String("/filler"), QByteArray(int(free - 64 * 1024), 'f'));
            }
            hookDone = true;
        };
        if (pull)
            mount.forget();

        QElapsedTimer timer;
        timer.start();
        const Outcome outcome = runUpdateTotal(*device, writePackage(bytes));
        QVERIFY(hookDone);
        QVERIFY(outcome.finished && !outcome.ok);
        QCOMPARE(outcome.code, 4);
        QVERIFY(timer.elapsed() < 20000);
        QVERIFY(!QFileInfo::exists(volume + QLatin1String("/update.ini")));
        if (pull) {
            QCOMPARE(entriesOf(volume), QStringList());
        } else {
            QCOMPARE(entriesOf(volume), (QStringList{"System", "a.bin", "filler"}));
            QVERIFY(readFile(volume + QLatin1String("/a.bin")) == imageOf(bytes, "a.bin"));
        }
    }

    // The space test counts whole blocks, as the file system allocates them: images that fit by their bytes but
    // not by their blocks are refused before anything is written, and the device's earlier image stays.
    void volumeFullByBlocks_data()
    {
        QTest::addColumn<bool>("earlierImage");
        QTest::newRow("new name") << false;
        QTest::newRow("replacing an earlier image") << true;
    }

    void volumeFullByBlocks()
    {
        QFETCH(bool, earlierImage);
        if (!JXRealMount::isPossible())
            QSKIP("mounting a tmpfs needs root");
        const qint64 block = ::sysconf(_SC_PAGESIZE);
        const QString volume = path(QStringLiteral("small"));
        JXRealMount mount;
        QVERIFY(mountSmallVolume(mount, volume, QString::number(16 * block)));
        if (earlierImage)
            QVERIFY(writeFile(volume + QLatin1String("/b.bin"), "old image"));
        qint64 total = 0, free = 0;
        QVERIFY(JXPlatform().getDiskStorage(volume, total, free));
        QVERIFY(free > 4 * block);
        QCOMPARE(free % block, 0);

        // Exactly the free bytes, one block more than the free blocks.
        const int sizeA = int(block) + 1;
        const QByteArray bytes = zipBytes({{"release.ini", "[A]\nName=a.bin\nVersion=1\n[B]\nName=b.bin\nVersion=1\n"},
                                           {"a.bin", noise(sizeA, 30)},
                                           {"b.bin", noise(int(free) - sizeA, 31)}});
        auto device = makeDevice(volume);
        const Outcome outcome = runUpdateTotal(*device, writePackage(bytes));
        QVERIFY(outcome.finished && !outcome.ok);
        QCOMPARE(outcome.code, 3);
        if (earlierImage) {
            QCOMPARE(entriesOf(volume), (QStringList{"System", "b.bin"}));
            QCOMPARE(readFile(volume + QLatin1String("/b.bin")), QByteArray("old image"));
        } else {
            QCOMPARE(entriesOf(volume), QStringList{"System"});
        }
        QCOMPARE(entriesOf(volume + QLatin1String("/System")), QStringList{"device.txt"});
    }

    // On a real FAT volume (2 KiB clusters, 20 of them free) images of 2049 bytes take two clusters each: ten fill
    // the volume exactly, twelve (fewer bytes than free) are refused with the space code, nothing written. The
    // device's image of a name in another case is the one the update replaces.
    void fatVolumeCountsClusters_data()
    {
        QTest::addColumn<int>("images");
        QTest::addColumn<bool>("earlierInOtherCase");
        QTest::addColumn<int>("code");
        QTest::newRow("ten images fill the free clusters") << 10 << false << 0;
        QTest::newRow("twelve images: fewer bytes than free, more clusters") << 12 << false << 3;
        QTest::newRow("an earlier IMG0.BIN is replaced") << 10 << true << 0;
    }

    void fatVolumeCountsClusters()
    {
        QFETCH(int, images);
        QFETCH(bool, earlierInOtherCase);
        QFETCH(int, code);
        if (!JXRealMount::isFatPossible())
            QSKIP("a FAT volume needs root, /dev/fuse, fusefat and mkfs.fat");
        const qint64 cluster = 2048;
        const QString volume = path(QStringLiteral("fat"));
        JXRealMount mount;
        QVERIFY(QDir().mkpath(volume));
        QVERIFY(mount.mountFatImage(path(QStringLiteral("fat.img")), 9 * 1024 * 1024, 16, int(cluster), volume));
        QVERIFY(writeFile(volume + QLatin1String("/System/device.txt"), deviceText()));
        QVERIFY(m_system->mountEntry(0, 78, QStringLiteral("fat.img"), volume, QStringLiteral("vfat")));
        if (earlierInOtherCase)
            QVERIFY(writeFile(volume + QLatin1String("/IMG0.BIN"), "old image"));
        qint64 total = 0, free = 0;
        QVERIFY(JXPlatform().getDiskStorage(volume, total, free));
        QVERIFY(writeFile(volume + QLatin1String("/filler"), QByteArray(int(free - 20 * cluster), 'f')));
        QVERIFY(JXPlatform().getDiskStorage(volume, total, free));
        QCOMPARE(free, 20 * cluster);

        QByteArray releaseIni;
        JXTestPackage::Entries entries;
        for (int i = 0; i < images; ++i) {
            const QByteArray name = "img" + QByteArray::number(i) + ".bin";
            releaseIni += "[I" + QByteArray::number(i) + "]\nName=" + name + "\nVersion=1\n";
            entries.append({QString::fromLatin1(name), noise(int(cluster) + 1, quint32(40 + i))});
        }
        const QByteArray bytes = JXTestPackage::packageBytes(releaseIni, entries);
        auto device = makeDevice(volume);
        const Outcome outcome = runUpdateTotal(*device, writePackage(bytes));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.code, code);
        QCOMPARE(outcome.ok, code == 0);
        QStringList expected{"system", "filler"};
        if (code == 0) {
            for (int i = 0; i < images; ++i) {
                const QString name = QStringLiteral("img%1.bin").arg(i);
                expected << name;
                QVERIFY(readFile(volume + QLatin1Char('/') + name) == imageOf(bytes, name));
            }
            expected << QStringLiteral("update.ini");
        } else if (earlierInOtherCase) {
            expected << QStringLiteral("img0.bin");
            QCOMPARE(readFile(volume + QLatin1String("/IMG0.BIN")), QByteArray("old image"));
        }
        // One entry per name, in whichever case the volume keeps it.
        QStringList names = entriesOf(volume);
        for (QString& name : names)
            name = name.toLower();
        names.sort();
        expected.sort();
        QCOMPARE(names, expected);
    }

    // A FAT volume that fills up just before each image in turn is copied: the update fails with the copy code,
    // the images before it are on the volume whole, nothing of the failing one or a marker is, and no hidden copy
    // is left behind.
    void fatVolumeFillsAtEachImage_data()
    {
        QTest::addColumn<int>("fullAt");
        QTest::newRow("first image") << 0;
        QTest::newRow("second image") << 1;
        QTest::newRow("third image") << 2;
    }

    void fatVolumeFillsAtEachImage()
    {
        QFETCH(int, fullAt);
        if (!JXRealMount::isFatPossible())
            QSKIP("a FAT volume needs root, /dev/fuse, fusefat and mkfs.fat");
        const QString volume = path(QStringLiteral("fat"));
        JXRealMount mount;
        QVERIFY(QDir().mkpath(volume));
        QVERIFY(mount.mountFatImage(path(QStringLiteral("fat.img")), 9 * 1024 * 1024, 16, 2048, volume));
        QVERIFY(writeFile(volume + QLatin1String("/System/device.txt"), deviceText()));
        QVERIFY(m_system->mountEntry(0, 78, QStringLiteral("fat.img"), volume, QStringLiteral("vfat")));

        QByteArray releaseIni;
        JXTestPackage::Entries entries;
        for (int i = 0; i < 3; ++i) {
            const QByteArray name = "img" + QByteArray::number(i) + ".bin";
            releaseIni += "[I" + QByteArray::number(i) + "]\nName=" + name + "\nVersion=1\n";
            entries.append({QString::fromLatin1(name), noise(5000, quint32(60 + i))});
        }
        const QByteArray bytes = JXTestPackage::packageBytes(releaseIni, entries);
        auto device = makeDevice<HookedFitDevice>(volume);
        bool filled = false;
        device->beforeCopy = [&](const QString& fileName) {
            if (fileName != QStringLiteral("img%1.bin").arg(fullAt))
                return;
            qint64 total = 0, free = 0;
            filled = JXPlatform().getDiskStorage(volume, total, free) &&
                     writeFile(volume + QLatin1String("/filler"), QByteArray(int(free - 2048), 'f'));
        };
        const Outcome outcome = runUpdateTotal(*device, writePackage(bytes));
        QVERIFY(filled);
        QVERIFY(outcome.finished && !outcome.ok);
        QCOMPARE(outcome.code, 4);
        QStringList expected{"System", "filler"};
        for (int i = 0; i < fullAt; ++i) {
            const QString name = QStringLiteral("img%1.bin").arg(i);
            expected << name;
            QVERIFY(readFile(volume + QLatin1Char('/') + name) == imageOf(bytes, name));
        }
        expected.sort();
        QCOMPARE(entriesOf(volume), expected);
    }

    // ---- Assistance data ---------------------------------------------------------------------------------------

    void assistanceDataReplaced()
    {
        const QByteArray fresh = noise(70000, 8);
        QVERIFY(writeFile(m_userData + QLatin1String("/updates/Zelto99/AssitOff.alp"), fresh));
        QVERIFY(writeFile(m_volume + QLatin1String("/System/AssitOff.alp"), "old data"));
        QVERIFY(writeFile(m_volume + QLatin1String("/System/date.txt"), bigEndian(100)));
        auto device = makeDevice(m_volume);
        QCOMPARE(device->getAlpExpiredDate(), 100u);

        const quint32 expiry = 0x9A00F00Du;
        const Outcome outcome = runUpdateAlp(*device, expiry);
        QVERIFY(outcome.finished);
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.code, 0);
        QVERIFY(readFile(m_volume + QLatin1String("/System/AssitOff.alp")) == fresh);
        QCOMPARE(readFile(m_volume + QLatin1String("/System/date.txt")), bigEndian(expiry));
        QCOMPARE(entriesOf(m_volume + QLatin1String("/System")),
                 (QStringList{"AssitOff.alp", "date.txt", "device.txt"}));
        QCOMPARE(device->getAlpExpiredDate(), expiry);
        QCOMPARE(makeDevice(m_volume)->getAlpExpiredDate(), expiry);
    }

    // An action that waits for the mark of the description file, whose flush never returns, ends when its client is
    // stopped (the window closed, the device gone): the stop does not wait out its bound and kill the thread, and the
    // device keeps its data.
    void actionWaitingForAStuckMarkEndsWhenStopped()
    {
        const QString mark = QStringLiteral(".device.txt.jxmark");
        QVERIFY(writeFile(m_userData + QLatin1String("/updates/Zelto99/AssitOff.alp"), noise(5000, 10)));
        QVERIFY(writeFile(m_volume + QLatin1String("/System/AssitOff.alp"), "old data"));
        QVERIFY(writeFile(m_volume + QLatin1String("/System/date.txt"), bigEndian(100)));
        JXSlowVolume slowVolume;
        slowVolume.hold(mark);
        const auto releaseMark = qScopeGuard([&] {
            slowVolume.release(mark, EIO);
            JXFSDeviceService::waitForMarks(QString());
        });
        // The description without its mark: reading it starts one, whose flush is held.
        QString uuid;
        QVERIFY(JXFSDeviceService::readDeviceUUID(m_volume + QLatin1String("/System/device.txt"), uuid));
        QTRY_VERIFY_WITH_TIMEOUT(slowVolume.isHeld(mark), 30000);

        auto device = makeDevice(m_volume);
        QVERIFY(device->updateAlp(JXFitDevice::ALP_FILE, 5000));
        // Let go as the daemon lets a client go.
        QElapsedTimer stopping;
        stopping.start();
        JXClient::dispose(device.release());
        // Room for a loaded sanitizer build, well below the 20 s a stop waits before it kills the thread.
        QVERIFY2(stopping.elapsed() < 10000, "the action went on waiting for the mark after its client was let go");
        QVERIFY(slowVolume.isHeld(mark));
        QCOMPARE(readFile(m_volume + QLatin1String("/System/AssitOff.alp")), QByteArray("old data"));
        QCOMPARE(readFile(m_volume + QLatin1String("/System/date.txt")), bigEndian(100));
    }

    // Whatever fails, the device keeps its old data and its date, and no part of the new data stays behind.
    void assistanceDataKeptOnFailure_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("source missing") << "source missing";
        QTest::newRow("source is empty") << "source is empty";
        QTest::newRow("date cannot be written") << "date cannot be written";
    }

    void assistanceDataKeptOnFailure()
    {
        QFETCH(QString, failure);
        const QString source = m_userData + QLatin1String("/updates/Zelto99/AssitOff.alp");
        QVERIFY(QDir().mkpath(QFileInfo(source).absolutePath()));
        if (failure == QLatin1String("source is empty"))
            QVERIFY(writeFile(source, QByteArray()));
        else if (failure != QLatin1String("source missing"))
            QVERIFY(writeFile(source, noise(5000, 9)));
        QVERIFY(writeFile(m_volume + QLatin1String("/System/AssitOff.alp"), "old data"));
        QVERIFY(writeFile(m_volume + QLatin1String("/System/date.txt"), bigEndian(100)));
        QStringList expectedEntries{"AssitOff.alp", "date.txt", "device.txt"};
        if (failure == QLatin1String("date cannot be written")) {
            QVERIFY(QDir().mkpath(m_volume + QLatin1String("/System/.date.txt.part/blocked")));
            expectedEntries.prepend(QStringLiteral(".date.txt.part"));
        }

        auto device = makeDevice(m_volume);
        const Outcome outcome = runUpdateAlp(*device, 5000);
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.ok);
        QCOMPARE(readFile(m_volume + QLatin1String("/System/AssitOff.alp")), QByteArray("old data"));
        QCOMPARE(readFile(m_volume + QLatin1String("/System/date.txt")), bigEndian(100));
        QCOMPARE(entriesOf(m_volume + QLatin1String("/System")), expectedEntries);
        QCOMPARE(device->getAlpExpiredDate(), 100u);
    }

    // ---- Workout component -------------------------------------------------------------------------------------

    void workoutComponent_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("installSwitch");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("installed");

        const QByteArray release("[OS]\nName=os.bin\nVersion=2.0\n");
        const QByteArray workout = zipBytes({{"Ruravodir/w1.wkt", noise(3000, 10)},
                                             {"Ruravodir/plans/w2.wkt", noise(2000, 11)},
                                             {"Test/t1.txt", "test"}});
        const QByteArray withWorkout = zipBytes({{"release.ini", release}, {"workout.zip", workout}});
        QTest::newRow("install") << withWorkout << "1" << true << 0 << true;
        QTest::newRow("test only") << withWorkout << "0" << true << 0 << false;
        QTest::newRow("' 1' is off") << withWorkout << " 1" << true << 0 << false;
        QTest::newRow("'true' is off") << withWorkout << "true" << true << 0 << false;
        QTest::newRow("no workout.zip") << zipBytes({{"release.ini", release}}) << "0" << false << 5 << false;
        QTest::newRow("package is no zip") << QByteArray("garbage") << "1" << false << 3 << false;
        QTest::newRow("workout.zip is no zip")
            << zipBytes({{"release.ini", release}, {"workout.zip", "garbage"}}) << "1" << false << 4 << false;
        QTest::newRow("workout.zip climbing out")
            << zipBytes({{"release.ini", release}, {"workout.zip", zipBytes({{"../../outside.txt", "x"}})}}) << "1"
            << false << 4 << false;
    }

    void workoutComponent()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, installSwitch);
        QFETCH(bool, ok);
        QFETCH(int, code);
        QFETCH(bool, installed);
        auto device = makeDevice(m_volume);
        const Outcome outcome = runUpdateComponent(*device, writePackage(bytes), installSwitch);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.ok, ok);
        QCOMPARE(outcome.code, code);
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("outside.txt"))));
        QCOMPARE(entriesOf(m_volume), QStringList{"System"});
        if (!installed) {
            QCOMPARE(entriesOf(m_volume + QLatin1String("/System")), QStringList{"device.txt"});
            return;
        }
        QCOMPARE(entriesOf(m_volume + QLatin1String("/System")), (QStringList{"Ruravodir", "Test", "device.txt"}));
        QVERIFY(readFile(m_volume + QLatin1String("/System/Ruravodir/plans/w2.wkt")) == noise(2000, 11));
        QCOMPARE(readFile(m_volume + QLatin1String("/System/Test/t1.txt")), QByteArray("test"));
    }

    // A real FAT volume whose description, assistance data and workouts are named in upper case: the device is
    // read, its files are replaced, and each name is on the volume once.
    void fatVolumeWithNamesInOtherCases()
    {
        if (!JXRealMount::isFatPossible())
            QSKIP("a FAT volume needs root, /dev/fuse, fusefat and mkfs.fat");
        const QString volume = path(QStringLiteral("fat"));
        JXRealMount mount;
        QVERIFY(QDir().mkpath(volume));
        QVERIFY(mount.mountFatImage(path(QStringLiteral("fat.img")), 9 * 1024 * 1024, 16, 2048, volume));
        QVERIFY(m_system->mountEntry(0, 78, QStringLiteral("fat.img"), volume, QStringLiteral("vfat")));
        QVERIFY(writeFile(volume + QLatin1String("/SYSTEM/DEVICE.TXT"), deviceText()));
        QVERIFY(writeFile(volume + QLatin1String("/SYSTEM/ASSITOFF.ALP"), "old data"));
        QVERIFY(writeFile(volume + QLatin1String("/SYSTEM/DATE.TXT"), bigEndian(100)));
        QVERIFY(writeFile(volume + QLatin1String("/SYSTEM/RURAVODIR/W1.WKT"), "old workout"));
        const QByteArray fresh = noise(70000, 8);
        QVERIFY(writeFile(m_userData + QLatin1String("/updates/Zelto99/AssitOff.alp"), fresh));
        auto device = makeDevice(volume);
        QCOMPARE(device->getAlpExpiredDate(), 100u);

        Outcome outcome = runUpdateAlp(*device, 5000);
        QVERIFY(outcome.finished && outcome.ok);
        QVERIFY(readFile(volume + QLatin1String("/System/AssitOff.alp")) == fresh);
        QCOMPARE(readFile(volume + QLatin1String("/System/date.txt")), bigEndian(5000));

        const QByteArray workout = zipBytes({{"Ruravodir/w1.wkt", noise(3000, 10)}, {"Test/t1.txt", "test"}});
        const QByteArray package =
            zipBytes({{"release.ini", "[OS]\nName=os.bin\nVersion=2.0\n"}, {"workout.zip", workout}});
        outcome = runUpdateComponent(*device, writePackage(package), QStringLiteral("1"));
        QVERIFY(outcome.finished && outcome.ok);
        QVERIFY(readFile(volume + QLatin1String("/System/Ruravodir/w1.wkt")) == noise(3000, 10));

        const auto lowerEntries = [](const QString& folder) {
            QStringList names = entriesOf(folder);
            for (QString& name : names)
                name = name.toLower();
            names.sort();
            return names;
        };
        QCOMPARE(lowerEntries(volume + QLatin1String("/System")),
                 (QStringList{"assitoff.alp", "date.txt", "device.txt", "ruravodir", "test"}));
        QCOMPARE(lowerEntries(volume + QLatin1String("/System/Ruravodir")), QStringList{"w1.wkt"});
    }

    void workoutWithoutDrive()
    {
        auto device = makeDevice(QString());
        const QString packagePath = writePackage(zipBytes({{"workout.zip", zipBytes({{"Test/t.txt", "t"}})}}));
        const Outcome outcome = runUpdateComponent(*device, packagePath, QStringLiteral("1"));
        QVERIFY(outcome.finished && !outcome.ok);
        QCOMPARE(outcome.code, 2);
    }

    // A folder of the workout tree that is a link to an outside folder: nothing is unpacked through it.
    // The stick pulled before the update reaches it, its mount left standing as a desktop leaves it for a moment (its
    // files still read here): the device is gone, not another one. The update fails at its first read of the device,
    // the version it runs, as on any device that left; it is not taken for another device put in its place.
    void pulledStickWithItsMountStandingIsGone()
    {
        auto device = makeDevice(m_volume);
        const QString packagePath = writePackage(
            zipBytes({{"release.ini", "[OS]\nName=os.bin\nVersion=2.0\n"}, {"os.bin", noise(5000, 3)}}));
        QVERIFY(m_system->pull(QStringLiteral("sdb")));
        const JXTestFiles::FileSnapshot before = JXTestFiles::snapshot(m_volume);
        const Outcome outcome = runUpdateTotal(*device, packagePath);
        QVERIFY(outcome.finished && !outcome.ok);
        QCOMPARE(outcome.code, JXClient::VersionUnreadError);
        QCOMPARE(JXTestFiles::snapshot(m_volume), before);
    }

    void workoutThroughALinkedFolder_data()
    {
        QTest::addColumn<QString>("linked");
        QTest::newRow("System") << "System";
        QTest::newRow("System/Test") << "System/Test";
    }

    void workoutThroughALinkedFolder()
    {
        QFETCH(QString, linked);
        const QString outside = path(QStringLiteral("outside"));
        QVERIFY(writeFile(outside + QLatin1String("/device.txt"), deviceText()));
        const QString link = m_volume + QLatin1Char('/') + linked;
        if (QFileInfo(link).isDir())
            QVERIFY(QDir(link).removeRecursively());
        QVERIFY(QDir().mkpath(QFileInfo(link).absolutePath()));
        QVERIFY(QFile::link(outside, link));
        const QByteArray workout = zipBytes({{"Ruravodir/w1.wkt", noise(3000, 10)}, {"Test/t1.txt", "test"}});
        const QString packagePath =
            writePackage(zipBytes({{"release.ini", "[OS]\nName=os.bin\nVersion=2.0\n"}, {"workout.zip", workout}}));

        auto device = makeDevice(m_volume);
        const Outcome outcome = runUpdateComponent(*device, packagePath, QStringLiteral("1"));
        QVERIFY(outcome.finished && !outcome.ok);
        // A description file behind a link names no device: the drive is not reached at all.
        QCOMPARE(outcome.code, linked == QLatin1String("System") ? JXClient::DeviceChangedError : 4);
        QCOMPARE(entriesOf(outside), QStringList{"device.txt"});
        QVERIFY(QFileInfo(link).isSymLink());
    }

    // A link in the tree could lead the read-back off the volume or into a pipe that never answers.
    void checkFilesDoesNotFollowLinks()
    {
        const QString outside = path(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        const QByteArray pipe = QFile::encodeName(outside + QLatin1String("/pipe"));
        QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
        const QString tree = m_volume + QLatin1String("/System/Test");
        QVERIFY(writeFile(tree + QLatin1String("/a.txt"), "a"));
        QVERIFY(writeFile(tree + QLatin1String("/sub/.hidden"), "h"));
        QVERIFY(QFile::link(outside + QLatin1String("/pipe"), tree + QLatin1String("/pipe-link")));
        QVERIFY(QFile::link(outside, tree + QLatin1String("/sub/folder-link")));

        auto device = makeDevice(m_volume);
        std::atomic<bool> done{false};
        std::thread reader([&] {
            device->checkFiles(tree);
            device->checkFiles(m_volume + QLatin1String("/System/Missing"));
            done = true;
        });
        const auto release = qScopeGuard([&] {
            // A reader stuck in the pipe is let go so that the test ends.
            while (!done.load()) {
                const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
                QThread::msleep(10);
            }
            reader.join();
        });
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
    }
};

QTEST_GUILESS_MAIN(TestJXFitDevice)
#include "tst_jxfitdevice.moc"
