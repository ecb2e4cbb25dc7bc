#include <QtTest>

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <memory>
#include <thread>

#include "compress/jxziputil.h"
#include "device/flash/jxflashbackup.h"
#include "device/psfdevice/jxpsfdevice.h"
#include "jxenv.h"
#include "jxpsftestimage.h"
#include "jxsimulatedflashbed.h"
#include "jxsimulatedflashdevice.h"
#include "jxsimulatedsystem.h"
#include "jxvirtualclock.h"
#include "psf/gen2/jxextflashinfo_2m.h"
#include "system/jxmacscsiservice.h"
#include "system/jxoperatingsystem.h"

namespace {

const int kFlashSize = 0x200000;
const int kPage = 4096;
const qint64 kBackupLimit = 16 * 1024 * 1024;
const int kProfilePage = 0x1F9000;

// The driver with its page cache and image open to the test.
class PSFDeviceUnder : public JXPSFDevice
{
public:
    using JXPSFDevice::_finalize;
    using JXPSFDevice::_restoreFactory;
    using JXPSFDevice::dumpExtFlash;
    using JXPSFDevice::eraseFlash;
    // The device on the bus taken for an erase, as a format takes it, until the client goes.
    bool takeDeviceForErase()
    {
        m_erasing.reset(new JXFlashEraseGuard::Operation(m_eraseGuard));
        return JXPSFDevice::takeDeviceForErase(false);
    }
    using JXPSFDevice::holdsDataStore;
    using JXPSFDevice::loadPSFFrame;
    QByteArray& image() { return m_image; }
    int userAge() const { return m_userAge; }
    QString userSex() const { return m_userSex; }

private:
    std::unique_ptr<JXFlashEraseGuard::Operation> m_erasing;
};

int blockOf(const JXSimulatedFlashDevice::Command& command)
{
    return command.record.command[4] * 256 + command.record.command[5];
}

int areaOf(const JXSimulatedFlashDevice::Command& command)
{
    return command.record.command[6];
}

// The blocks the commands of an area touched, in order.
QList<int> blocksOfArea(const QVector<JXSimulatedFlashDevice::Command>& commands, int area)
{
    QList<int> blocks;
    for (const auto& command : commands) {
        if (areaOf(command) == area)
            blocks.append(blockOf(command));
    }
    return blocks;
}

} // namespace

// The second-generation flash client against a simulated device with a 2 MB external flash: pages read on demand
// and never twice, the ready poll, erase, the frames' write-back and the backup around it.
class TestJXPSFDevice : public QObject
{
    Q_OBJECT

    JXSimulatedFlashBed m_bed;

    JXMacSCSIService* rawFlashService()
    {
        auto* service =
            JXSimulatedFlashBed::service(QStringLiteral("1004"), QStringLiteral("Zelto40"), QStringLiteral("MIRDO"));
        return service;
    }

    // A started client over the device's flash; the command log starts empty.
    std::unique_ptr<PSFDeviceUnder> makeClient()
    {
        std::unique_ptr<PSFDeviceUnder> client(new PSFDeviceUnder);
        client->setDeviceService(rawFlashService());
        if (!client->initial())
            return nullptr;
        m_bed.flash()->clearCommands();
        return client;
    }

    void seedFlash(int offset, const QByteArray& bytes)
    {
        QByteArray flash = m_bed.flash()->externalFlash();
        flash.replace(offset, bytes.size(), bytes);
        m_bed.flash()->setExternalFlash(flash);
    }

    static QString dumpPath()
    {
        return JXEnv::getInstance()->getUserDataBaseFolder() +
               QStringLiteral("/zelto40flash.jx%1.dat").arg(JXEnv::getInstance()->getVersion());
    }

    // The dumps of the flash in the file, oldest first.
    static QVector<QByteArray> dumpsIn(const QString& path)
    {
        QVector<QByteArray> dumps;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return dumps;
        while (!file.atEnd())
            dumps.append(file.read(kFlashSize));
        return dumps;
    }

    // The digests the pin note beside the dump file names, a pin a line ("<digest> <device>").
    static QStringList pinnedDigests()
    {
        QFile note(dumpPath() + QStringLiteral(".pending"));
        QStringList digests;
        if (!note.open(QIODevice::ReadOnly))
            return digests;
        for (const QString& line : QString::fromLatin1(note.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            digests.append(line.section(QLatin1Char(' '), 0, 0));
        return digests;
    }

    // An empty data store whose profile page holds mark from byte 600 on.
    static QByteArray flashWithProfile(char mark)
    {
        QByteArray flash = JXPSFTestImage::emptyImage(JXPSFTestImage::Layout::A);
        flash.replace(kProfilePage + 600, 16, QByteArray(16, mark));
        return flash;
    }

    // A write-back of a device that holds flash whose writes never stick: the device is left erased, and the dump
    // after it blank. False when the client could not read the device, the device is not left erased, or the
    // write-back, whose read-back finds nothing of what it wrote, reports success.
    bool failWriteBack(const QByteArray& flash)
    {
        m_bed.flash()->setExternalFlash(flash);
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        if (!client || !client->load())
            return false;
        m_bed.flash()->setDropWrites(true);
        const bool reported = client->_finalize();
        m_bed.flash()->setDropWrites(false);
        return !reported && m_bed.flash()->externalFlash() == QByteArray(kFlashSize, char(0xFF));
    }

    // Exports of 9 other flashes, none of them one a test sets (their marks run from 'k'): 9 more dumps and trims,
    // which push every dump out that nothing pins. False when a device could not be read.
    bool exportOtherFlashes()
    {
        for (int round = 0; round < 9; ++round) {
            m_bed.flash()->setExternalFlash(flashWithProfile(char('k' + round)));
            std::unique_ptr<PSFDeviceUnder> next = makeClient();
            if (!next)
                return false;
            QStringList files;
            QTemporaryDir exportFolder;
            next->exportData(exportFolder.path(), files);
        }
        return true;
    }

    // What the device holds after a format (a store it made anew on its next start) or a restore (the factory
    // image): 20 route bytes that only its current flash header, in the second slot, counts; the first slot, where
    // the store read before the operation had its current header, calls the route table empty.
    static QByteArray replacementStore()
    {
        QByteArray flash = flashWithProfile('e');
        const JXPSFTestImage::Area route = JXPSFTestImage::route(JXPSFTestImage::Layout::A);
        flash.replace(int(route.tableStart), 20, QByteArray(20, 'r'));
        flash.replace(256, 256, flash.left(256));
        char end[4];
        qToLittleEndian<quint32>(route.tableStart + 20, end);
        flash.replace(256 + JXExtFlashInfo_2M::RouteTableEnd, 4, QByteArray(end, 4));
        return flash;
    }

    // A factory-restore folder whose external image is external; empty when it cannot be written.
    QString restoreFolder(const QByteArray& external)
    {
        const QString folder = m_bed.folder()->filePath(QStringLiteral("restore"));
        if (!QDir().mkpath(folder))
            return QString();
        for (const auto& file : {qMakePair(QStringLiteral("/MIRDO.bin"), QByteArray(4096, 'i')),
                                 qMakePair(QStringLiteral("/MIRDOExData.bin"), external)}) {
            QFile out(folder + file.first);
            if (!out.open(QIODevice::WriteOnly) || out.write(file.second) != file.second.size())
                return QString();
        }
        return folder;
    }

    // The client formats the device, which then makes a new store of its own, or restores it from folder; false
    // when the operation reports a failure.
    bool replace(PSFDeviceUnder& client, bool restore, const QString& folder)
    {
        if (restore)
            return client._restoreFactory(folder) && !client.getError(nullptr);
        client.formatDevice();
        if (client.getError(nullptr))
            return false;
        m_bed.flash()->setExternalFlash(replacementStore());
        return true;
    }

    void seed32(int offset, quint32 value)
    {
        char bytes[4];
        qToLittleEndian<quint32>(value, bytes);
        seedFlash(offset, QByteArray(bytes, 4));
    }

private slots:
    void initTestCase() { JXSimulatedFlashBed::keepFreedMemory(); }

    void init()
    {
        QVERIFY(m_bed.setUp());
        m_bed.flash()->setExternalFlash(JXPSFTestImage::emptyImage(JXPSFTestImage::Layout::A));
    }

    void cleanup() { m_bed.reset(); }

    void startUpOpensTheStore()
    {
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        QVERIFY(client);
        qint64 total = 0;
        qint64 free = 0;
        QVERIFY(client->getInternalStorage(total, free));
        // Layout "1510": the track table's size, and the empty header leaves all of it.
        QCOMPARE(total, qint64(0x9DFE8));
        QCOMPARE(free, qint64(0x9DFE8));
        QString model;
        QVERIFY(client->getName(model));
        QCOMPARE(model, QStringLiteral("Zelto40"));
        QVERIFY(client->isSupportMassStorage());

        // The UUID is asked for once; a device that does not answer gives an empty one.
        m_bed.flash()->setUuid(QByteArray("0123456789ABCDEF"));
        QString uuid;
        QVERIFY(client->getUUID(uuid));
        QVERIFY(!uuid.isEmpty());
        m_bed.flash()->clearCommands();
        QString again;
        QVERIFY(client->getUUID(again));
        QCOMPARE(again, uuid);
        QVERIFY(m_bed.flash()->commands().isEmpty());
        std::unique_ptr<PSFDeviceUnder> silent(new PSFDeviceUnder);
        silent->setDeviceService(rawFlashService());
        m_bed.flash()->setFailOnOpen(true);
        QString none = QStringLiteral("old");
        QVERIFY(!silent->getUUID(none));
        QVERIFY(none.isEmpty());
    }

    // A store whose distribution header cannot be read has no version, and its layout would only be guessed.
    void startUpFailsWithoutTheStore()
    {
        std::unique_ptr<PSFDeviceUnder> client(new PSFDeviceUnder);
        client->setDeviceService(rawFlashService());
        // The UUID, the profile's two pages, then the distribution header's page.
        m_bed.flash()->setFailAtCommand(4);
        QVERIFY(!client->initial());
        QCOMPARE(blocksOfArea(m_bed.flash()->commands(), 0x10), (QList<int>{0x1F8, 0x1F9, 6}));
    }

    void pagesAreReadOnceAndOnDemand()
    {
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        QVERIFY(client);

        // The last page: block number high byte then low byte.
        QVERIFY(client->loadPSFFrame(kFlashSize - kPage, kPage));
        const auto commands = m_bed.flash()->commands();
        QCOMPARE(commands.size(), 1);
        const char expected[10] = {0x28, 0, 0, 0, 0x01, char(0xFF), 0x10, 0, 8, 0};
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(commands.at(0).record.command), 10),
                 QByteArray(expected, 10));

        // Pages read before, and empty ranges, cost no command.
        m_bed.flash()->clearCommands();
        QVERIFY(client->loadPSFFrame(kFlashSize - 16, 16));
        QVERIFY(client->loadPSFFrame(0x100000, 0));
        QCOMPARE(m_bed.flash()->commands().size(), 0);

        // A page changed in memory survives a later range that covers it: only the unread pages around it are read.
        QVERIFY(client->loadPSFFrame(0x100000, 16));
        client->image()[0x100010] = 'x';
        m_bed.flash()->clearCommands();
        QVERIFY(client->loadPSFFrame(0xFF000, 3 * kPage));
        QCOMPARE(blocksOfArea(m_bed.flash()->commands(), 0x10), (QList<int>{0xFF, 0x101}));
        QCOMPARE(client->image().at(0x100010), 'x');

        // A read that fails leaves its pages unread, so the next request tries again.
        m_bed.flash()->clearCommands();
        m_bed.flash()->setFailAtCommand(1);
        QVERIFY(!client->loadPSFFrame(0x120000, kPage));
        QVERIFY(client->loadPSFFrame(0x120000, kPage));
        QCOMPARE(blocksOfArea(m_bed.flash()->commands(), 0x10), (QList<int>{0x120, 0x120}));
    }

    void eraseWaitsForTheFlash_data()
    {
        QTest::addColumn<int>("busyPolls");
        QTest::addColumn<int>("polls");
        QTest::addColumn<bool>("ready");
        QTest::newRow("ready at the first poll") << 0 << 1 << true;
        QTest::newRow("ready at the third poll") << 2 << 3 << true;
        QTest::newRow("never ready") << 100 << 6 << false;
    }

    void eraseWaitsForTheFlash()
    {
        QFETCH(int, busyPolls);
        QFETCH(int, polls);
        QFETCH(bool, ready);
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        QVERIFY(client);
        QVERIFY(client->takeDeviceForErase());
        m_bed.flash()->clearCommands();
        m_bed.flash()->setBusyPolls(busyPolls);
        m_bed.clock()->clear();

        QCOMPARE(client->eraseFlash(), ready);
        const auto commands = m_bed.flash()->commands();
        // A device that became ready is asked its UUID before anything more is sent.
        QCOMPARE(commands.size(), 1 + polls + (ready ? 1 : 0));
        const char erase[10] = {0x2A, 0, 0, 0, 0, 0, 0x0E, 0, 1, 0};
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(commands.at(0).record.command), 10), QByteArray(erase, 10));
        QCOMPARE(int(commands.at(0).record.dataLength), 512);
        const char status[10] = {0x28, 0, 0, 0, 0, 0, 0x15, 0, 8, 0};
        for (int i = 1; i <= polls; ++i)
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(commands.at(i).record.command), 10),
                     QByteArray(status, 10));
        // Each poll follows a ten-second wait, all on the virtual clock.
        const JXVirtualClock::Wait wait{JXVirtualClock::Wait::TimedWait, 10000};
        QCOMPARE(m_bed.clock()->waits(), QVector<JXVirtualClock::Wait>(polls, wait));
        QCOMPARE(m_bed.flash()->openCount(), m_bed.flash()->closeCount());
    }

    void saveWritesEveryUsedRange()
    {
        // Twenty bytes of route data on the device.
        const JXPSFTestImage::Area route = JXPSFTestImage::route(JXPSFTestImage::Layout::A);
        seedFlash(int(route.tableStart), QByteArray(20, 'r'));
        seed32(JXExtFlashInfo_2M::RouteTableEnd, route.tableStart + 20);
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        QVERIFY(client);
        QVERIFY(client->load());
        client->image()[int(route.tableStart)] = 'R';
        client->image()[0x1F9000] = 'p';
        m_bed.flash()->clearCommands();

        QVERIFY(client->save());
        const QByteArray flash = m_bed.flash()->externalFlash();
        QCOMPARE(flash.mid(int(route.tableStart), 20), QByteArray("R") + QByteArray(19, 'r'));
        QCOMPARE(flash.at(0x1F9000), 'p');
        QCOMPARE(flash.mid(0x6000, 0x1000), client->image().mid(0x6000, 0x1000));
        // The header went to slot 0 with the erase mark at 4096.
        QCOMPARE(qFromLittleEndian<quint32>(flash.constData() + 4096), quint32(0x44332211));
        QCOMPARE(flash.left(8192), client->image().left(8192));

        // Each page once; the lap range is empty and not written.
        const QList<int> written = blocksOfArea(m_bed.flash()->commands(), 0x0F);
        QCOMPARE(QSet<int>(written.begin(), written.end()).size(), written.size());
        QVERIFY(!written.contains(0x89000 / kPage));
        QVERIFY(written.contains(511));
        QCOMPARE(blocksOfArea(m_bed.flash()->commands(), 0x0E).size(), 1);
    }

    void failedWriteStopsTheSave_data()
    {
        QTest::addColumn<int>("page"); // the page whose write fails
        QTest::addColumn<QString>("message");
        QTest::newRow("route frame") << 0x80 << "write route frame failed";
        QTest::newRow("profile frame") << 0x1F9 << "write profile frame failed";
        QTest::newRow("mag2 frame") << 511 << "write mag2 frame failed";
        QTest::newRow("flash header, the last") << 0 << "write flash header frame failed";
    }

    // A failed page write ends the save, and the flash header, written last, is not on the device then: what the
    // device holds does not count as a data store.
    void failedWriteStopsTheSave()
    {
        QFETCH(int, page);
        QFETCH(QString, message);
        m_bed.flash()->setExternalFlash(flashWithProfile('d'));
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        QVERIFY(client);
        QVERIFY(client->load());
        QVERIFY(PSFDeviceUnder::holdsDataStore(m_bed.flash()->externalFlash()));

        m_bed.flash()->setFailWritesTo(0x0F, page, 1);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QRegularExpression::escape(message)));
        QVERIFY(!client->save());
        m_bed.flash()->setFailWritesTo(0x0F, page, 0);
        // Nothing was written after the failed page, and the header pages were written last or not at all.
        const QList<int> written = blocksOfArea(m_bed.flash()->commands(), 0x0F);
        QVERIFY(!written.isEmpty());
        QCOMPARE(written.last(), page);
        QCOMPARE(written.indexOf(0), page == 0 ? written.size() - 1 : -1);
        const QByteArray device = m_bed.flash()->externalFlash();
        QCOMPARE(device.left(2 * kPage), QByteArray(2 * kPage, char(0xFF)));
        QVERIFY(!PSFDeviceUnder::holdsDataStore(device));
    }

    void deviceGoneFailsTheSave()
    {
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        QVERIFY(client);
        QVERIFY(client->load());
        m_bed.flash()->setGoneAtCommand(1);
        QVERIFY(!client->save());
        QVERIFY(blocksOfArea(m_bed.flash()->commands(), 0x0F).isEmpty());
    }

    void headerEndsOutsideTheFlashAreRefused_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<quint32>("value");
        QTest::newRow("route end past 2 MB") << int(JXExtFlashInfo_2M::RouteTableEnd) << quint32(0x200001);
        QTest::newRow("track end far past") << int(JXExtFlashInfo_2M::TrackTableEnd) << quint32(0xFFFFFFF0);
        QTest::newRow("user-info end before start") << int(JXExtFlashInfo_2M::UserInfoLogTableEnd) << quint32(0x1000);
        QTest::newRow("lap end past 2 MB") << int(JXExtFlashInfo_2M::LapTableEnd) << quint32(0x300000);
        QTest::newRow("interval end before start") << int(JXExtFlashInfo_2M::IntervalTableEnd) << quint32(0);
    }

    void headerEndsOutsideTheFlashAreRefused()
    {
        QFETCH(int, field);
        QFETCH(quint32, value);
        seed32(field, value);
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        QVERIFY(client);
        QVERIFY(!client->load());
        m_bed.flash()->clearCommands();
        QVERIFY(!client->save());
        // The flash was not touched: no erase, no write.
        QVERIFY(blocksOfArea(m_bed.flash()->commands(), 0x0E).isEmpty());
        QVERIFY(blocksOfArea(m_bed.flash()->commands(), 0x0F).isEmpty());
    }

    void finalizeKeepsABackup_data()
    {
        QTest::addColumn<qint64>("oldSize");
        QTest::addColumn<qint64>("sizeAfter");
        QTest::newRow("none") << qint64(-1) << qint64(2 * kFlashSize);
        QTest::newRow("at the limit, kept") << kBackupLimit << kBackupLimit + 2 * kFlashSize;
        // Dumps of zeros hold no data store; a trailing part of a dump always goes.
        QTest::newRow("past the limit by a part of a dump") << kBackupLimit + 1 << kBackupLimit + 2 * kFlashSize;
        QTest::newRow("past the limit by a dump, the oldest goes")
            << kBackupLimit + kFlashSize << kBackupLimit + 2 * kFlashSize;
    }

    void finalizeKeepsABackup()
    {
        QFETCH(qint64, oldSize);
        QFETCH(qint64, sizeAfter);
        const QString path =
            m_bed.folder()->path() + QStringLiteral("/zelto40flash.jx%1.dat").arg(JXEnv::getInstance()->getVersion());
        if (oldSize >= 0) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            QVERIFY(old.resize(oldSize));
        }
        const QByteArray before = m_bed.flash()->externalFlash();
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        QVERIFY(client);
        QVERIFY(client->load());
        client->image()[0x1F9000] = 'p';

        QVERIFY(client->_finalize());
        QFile backup(path);
        QVERIFY(backup.open(QIODevice::ReadOnly));
        QCOMPARE(backup.size(), sizeAfter);
        // The flash as it was before the write-back, then as it is after it.
        QVERIFY(backup.seek(sizeAfter - 2 * kFlashSize));
        QCOMPARE(backup.read(kFlashSize), before);
        QCOMPARE(backup.read(kFlashSize), m_bed.flash()->externalFlash());
        QCOMPARE(m_bed.flash()->externalFlash().at(0x1F9000), 'p');
    }

    void dumpsKeepTheNewestDataStore_data()
    {
        QTest::addColumn<int>("olderDumps");      // dumps of an older data store in the file beforehand
        QTest::addColumn<int>("laterWriteBacks"); // write-backs tried on the blank device afterwards
        QTest::newRow("older dumps fill the file") << 7 << 1;
        QTest::newRow("only blank dumps since") << 0 << 5;
    }

    void dumpsKeepTheNewestDataStore()
    {
        QFETCH(int, olderDumps);
        QFETCH(int, laterWriteBacks);
        const QString path = dumpPath();
        const QByteArray data = flashWithProfile('d');
        const QByteArray older = flashWithProfile('o');
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            for (int i = 0; i < olderDumps; ++i)
                QCOMPARE(file.write(older), qint64(kFlashSize));
        }
        QVERIFY(failWriteBack(data));
        const QByteArray blank(kFlashSize, char(0xFF));

        for (int i = 0; i < laterWriteBacks; ++i) {
            std::unique_ptr<PSFDeviceUnder> client = makeClient();
            QVERIFY(client);
            static_cast<void>(client->_finalize()); // the dumps it leaves are what is checked
            const QVector<QByteArray> dumps = dumpsIn(path);
            QVERIFY(dumps.size() * qint64(kFlashSize) <= kBackupLimit + 2 * kFlashSize);
            // The newest dump that is not blank is the user's data, and it is there once.
            int newest = dumps.size() - 1;
            while (newest >= 0 && dumps.at(newest) == blank)
                --newest;
            QVERIFY(newest >= 0);
            QVERIFY(dumps.at(newest) == data);
            QCOMPARE(int(std::count(dumps.begin(), dumps.end(), data)), 1);
            // Older data went first.
            if (olderDumps > 0)
                QCOMPARE(int(std::count(dumps.begin(), dumps.end(), older)), olderDumps - 1);
        }

        // The kept dump reads back as a data store, with the user's profile page.
        m_bed.flash()->setExternalFlash(dumpsIn(path).value(olderDumps > 0 ? olderDumps - 1 : 0));
        std::unique_ptr<PSFDeviceUnder> reader = makeClient();
        QVERIFY(reader);
        QVERIFY(reader->load());
        QCOMPARE(reader->image().at(kProfilePage + 600), 'd');
    }

    void uploadPackagesKeepTheDumps_data()
    {
        QTest::addColumn<bool>("secondPackage"); // else the temporary folder is emptied
        QTest::newRow("a second package") << true;
        QTest::newRow("the temporary folder emptied") << false;
    }

    // After a write-back that failed past the erase, the dumps are the only copy of the user's data: packing them
    // for an upload, and whatever happens to the package afterwards, leaves them in the user-data folder.
    void uploadPackagesKeepTheDumps()
    {
        QFETCH(bool, secondPackage);
        const QByteArray data = flashWithProfile('d');
        QVERIFY(failWriteBack(data));
        const QByteArray blank(kFlashSize, char(0xFF));

        // Each package holds the dump file, under its own name, as it is once the current flash is added.
        const QString dumpName = QFileInfo(dumpPath()).fileName();
        for (int package = 0; package < (secondPackage ? 2 : 1); ++package) {
            std::unique_ptr<PSFDeviceUnder> client = makeClient();
            QVERIFY(client);
            QString zipPath;
            QVERIFY(client->prepareUploadData(zipPath, true));
            QTemporaryDir unpacked;
            QVERIFY(JXZipUtil().decompress(zipPath, unpacked.path()));
            const QVector<QByteArray> kept = dumpsIn(dumpPath());
            // The blank flash dumped after the failed write-back is not added again.
            QCOMPARE(kept.size(), 2);
            QVERIFY(kept.last() == blank);
            QVERIFY(dumpsIn(unpacked.filePath(dumpName)) == kept);
        }
        if (!secondPackage)
            QVERIFY(JXEnv::getInstance()->cleanTmpFolder());

        const QVector<QByteArray> dumps = dumpsIn(dumpPath());
        QCOMPARE(int(std::count(dumps.begin(), dumps.end(), data)), 1);
        // The kept dump reads back as a data store, with the user's profile page.
        m_bed.flash()->setExternalFlash(dumps.at(dumps.indexOf(data)));
        std::unique_ptr<PSFDeviceUnder> reader = makeClient();
        QVERIFY(reader);
        QVERIFY(reader->load());
        QCOMPARE(reader->image().at(kProfilePage + 600), 'd');
    }

    void holdsDataStoreNeedsTheWholeStore_data()
    {
        QTest::addColumn<bool>("layoutB");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("bytes"); // laid over the store at offset
        char word[4];
        qToLittleEndian<quint32>(0x7FFFFFF0, word);
        const QByteArray farOffset(word, 4);
        QTest::newRow("route frame page erased") << false << 0x80000 << QByteArray(kPage, char(0xFF));
        QTest::newRow("lap offset of the route head garbled") << false << 0x80004 << farOffset;
        QTest::newRow("track frame head erased") << false << 0xB1000 << QByteArray(24, char(0xFF));
        QTest::newRow("table B, route frame head erased") << true << 0x7AC86 << QByteArray(24, char(0xFF));
        QTest::newRow("user-info frame offset outside its area")
            << false << int(JXPSFTestImage::FrameOffsetsStart + 6 * JXPSFTestImage::FrameOffsetStride)
            << QByteArray(4, '\0');
        QTest::newRow("sensor-log end past its area")
            << false << int(JXExtFlashInfo_2M::SensorLogTableEnd) << QByteArray("\x01\xA0\x1E\x00", 4);
    }

    // A dump counts as a data store only when the whole store parses: with its flash header and profile page in
    // place, one frame or table outside its area is enough to fail.
    void holdsDataStoreNeedsTheWholeStore()
    {
        QFETCH(bool, layoutB);
        QFETCH(int, offset);
        QFETCH(QByteArray, bytes);
        QByteArray flash = JXPSFTestImage::emptyImage(layoutB ? JXPSFTestImage::Layout::B : JXPSFTestImage::Layout::A);
        flash.replace(kProfilePage + 600, 16, QByteArray(16, 'd'));
        QVERIFY(PSFDeviceUnder::holdsDataStore(flash));
        flash.replace(offset, bytes.size(), bytes);
        QVERIFY(!PSFDeviceUnder::holdsDataStore(flash));
    }

    void failedWriteBacksKeepTheDumpOfTheData_data()
    {
        QTest::addColumn<bool>("sameClient"); // else the device is pulled after the first failure
        QTest::newRow("route page fails six times, one client") << true;
        QTest::newRow("one failure, then new clients") << false;
    }

    // Write-backs whose route-page write fails, with the dump file near its limit: at every step the user's routes
    // are on the device or in a dump, until a write-back of them succeeds. The dump taken before the first failed
    // erase is pinned; after the device was pulled, new clients find no store and erase nothing, and after the
    // device made a new empty store of its own, their write-backs succeed without letting go of the pinned dump.
    void failedWriteBacksKeepTheDumpOfTheData()
    {
        QFETCH(bool, sameClient);
        const JXPSFTestImage::Area route = JXPSFTestImage::route(JXPSFTestImage::Layout::A);
        const QByteArray routes(20, 'r');
        QByteArray data = flashWithProfile('d');
        data.replace(int(route.tableStart), routes.size(), routes);
        char end[4];
        qToLittleEndian<quint32>(route.tableStart + 20, end);
        data.replace(JXExtFlashInfo_2M::RouteTableEnd, 4, QByteArray(end, 4));
        QVERIFY(PSFDeviceUnder::holdsDataStore(data));
        const QString path = dumpPath();
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            for (int i = 0; i < 7; ++i)
                QCOMPARE(file.write(flashWithProfile('o')), qint64(kFlashSize));
        }
        auto routesAreKept = [&](const char* step, int round) {
            const QByteArray device = m_bed.flash()->externalFlash();
            const bool onDevice = device.mid(int(route.tableStart), routes.size()) == routes &&
                                  device.mid(JXExtFlashInfo_2M::RouteTableEnd, 4) == QByteArray(end, 4) &&
                                  PSFDeviceUnder::holdsDataStore(device);
            const QVector<QByteArray> dumps = dumpsIn(path);
            const bool inFile = dumps.contains(data);
            if (!onDevice && !inFile)
                qWarning("the routes are lost %s, round %d", step, round);
            // The file stays near its limit: the pinned dump and the newest store are all it keeps beyond it.
            const bool bounded = dumps.size() * qint64(kFlashSize) <= kBackupLimit + 4 * kFlashSize;
            if (!bounded)
                qWarning("%d dumps in the file %s, round %d", dumps.size(), step, round);
            return (onDevice || inFile) && bounded;
        };

        m_bed.flash()->setExternalFlash(data);
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        QVERIFY(client);
        QVERIFY(client->load());
        client->image()[kProfilePage + 600] = 'n';
        m_bed.flash()->setFailWritesTo(0x0F, int(route.tableStart) / kPage, sameClient ? 6 : 1);
        const int failures = sameClient ? 6 : 1;
        for (int round = 0; round < failures; ++round) {
            QVERIFY(!client->_finalize());
            QVERIFY(routesAreKept("after a failed write-back", round));
        }
        if (sameClient) {
            // The seventh try succeeds: the device holds the routes, and the pinned dump may go.
            QVERIFY(client->_finalize());
            QVERIFY(routesAreKept("after the write-back", failures));
            QCOMPARE(m_bed.flash()->externalFlash().at(kProfilePage + 600), 'n');
            QVERIFY(!QFile::exists(path + QStringLiteral(".pending")));
            return;
        }
        client.reset();
        m_bed.flash()->clearCommands();
        // New clients on the device as the failure left it: no store to write back, nothing erased.
        for (int round = 0; round < 5; ++round) {
            std::unique_ptr<PSFDeviceUnder> next(new PSFDeviceUnder);
            next->setDeviceService(rawFlashService());
            if (next->initial())
                static_cast<void>(next->_finalize()); // the dumps it leaves are what is checked
            QVERIFY(blocksOfArea(m_bed.flash()->commands(), 0x0E).isEmpty());
            QVERIFY(routesAreKept("after a new client", round));
        }
        // The device made a new, empty store; five write-backs of it succeed, and the routes stay in the file.
        m_bed.flash()->setExternalFlash(flashWithProfile('e'));
        for (int round = 0; round < 5; ++round) {
            std::unique_ptr<PSFDeviceUnder> next = makeClient();
            QVERIFY(next);
            QVERIFY(next->load());
            next->image()[kProfilePage + 601] = char('a' + round);
            QVERIFY(next->_finalize());
            QVERIFY(routesAreKept("after a write-back of a new store", round));
        }
    }

    // Two clients read the device; the second changes it and writes it back. The first, holding the flash as it
    // was, is refused before anything is erased, and the second one's change stays on the device.
    void staleClientIsRefused()
    {
        std::unique_ptr<PSFDeviceUnder> first = makeClient();
        std::unique_ptr<PSFDeviceUnder> second = makeClient();
        QVERIFY(first && second);
        QVERIFY(first->load());
        QVERIFY(second->load());
        second->image()[kProfilePage + 600] = 's';
        QVERIFY(second->_finalize());
        const QByteArray written = m_bed.flash()->externalFlash();
        QCOMPARE(written.at(kProfilePage + 600), 's');
        first->image()[kProfilePage + 601] = 'f';
        m_bed.flash()->clearCommands();
        QVERIFY(!first->_finalize());
        QVERIFY(blocksOfArea(m_bed.flash()->commands(), 0x0E).isEmpty());
        QCOMPARE(m_bed.flash()->externalFlash(), written);
        // The client that wrote may write again: it knows what the device holds now.
        second->image()[kProfilePage + 602] = 't';
        QVERIFY(second->_finalize());
        QCOMPARE(m_bed.flash()->externalFlash().at(kProfilePage + 602), 't');
    }

    // Two devices of the model hold the same flash. A client reads the first; the second takes its place. The
    // write-back is refused before anything is erased: the bytes alone do not tell the devices apart.
    void anotherDeviceWithTheSameFlashIsLeftAlone()
    {
        const QByteArray data = flashWithProfile('d');
        m_bed.flash()->setUuid(QByteArray("FIRST-DEVICE--01"));
        m_bed.flash()->setExternalFlash(data);
        JXSimulatedFlashDevice other;
        other.setUuid(QByteArray("OTHER-DEVICE--02"));
        other.setExternalFlash(data);
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        QVERIFY(client);
        QVERIFY(client->load());
        client->image()[kProfilePage + 700] = 'n';
        m_bed.flash()->swapMediumWith(other);
        m_bed.flash()->clearCommands();
        QVERIFY(!client->_finalize());
        QVERIFY(blocksOfArea(m_bed.flash()->commands(), 0x0E).isEmpty());
        QCOMPARE(m_bed.flash()->externalFlash(), data);
    }

    // While the erase is polled the device leaves and another of the model takes its place: nothing is written to
    // it, and what the client then reads of it is not what the device erased holds. When the device erased comes
    // back, the same client's next write-back puts its image on it; the other device is never erased.
    void retryAfterAnotherDeviceTookThePlaceWrites()
    {
        const QByteArray data = flashWithProfile('d');
        const QByteArray otherData = flashWithProfile('q');
        m_bed.flash()->setUuid(QByteArray("FIRST-DEVICE--01"));
        m_bed.flash()->setExternalFlash(data);
        JXSimulatedFlashDevice other;
        other.setUuid(QByteArray("OTHER-DEVICE--02"));
        other.setExternalFlash(otherData);
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        QVERIFY(client);
        QVERIFY(client->load());
        client->image()[kProfilePage + 700] = 'n';
        bool swapped = false;
        m_bed.clock()->setWaitObserver([&](const JXVirtualClock::Wait& wait) {
            if (!swapped && wait.kind == JXVirtualClock::Wait::TimedWait) {
                m_bed.flash()->swapMediumWith(other);
                swapped = true;
            }
        });
        QVERIFY(!client->_finalize());
        m_bed.clock()->setWaitObserver(nullptr);
        QVERIFY(swapped);
        QCOMPARE(m_bed.flash()->externalFlash(), otherData);
        QCOMPARE(other.externalFlash(), QByteArray(kFlashSize, char(0xFF)));

        m_bed.flash()->swapMediumWith(other);
        QVERIFY(client->_finalize());
        QCOMPARE(m_bed.flash()->externalFlash().at(kProfilePage + 700), 'n');
        QCOMPARE(m_bed.flash()->externalFlash().at(kProfilePage + 600), 'd');
        QCOMPARE(other.externalFlash(), otherData);
    }

    // A dump file that ends in a part of a dump (one cut off when the disk filled, and a trim that could not rewrite
    // the file) is cut back to its last whole dump before the next one goes in: every dump stays whole and in its
    // place. Through the export (trim, then dump) and through the dump alone, as when the trim failed.
    void partOfADumpIsCutBeforeTheNext_data()
    {
        QTest::addColumn<bool>("trimFirst");
        QTest::newRow("export") << true;
        QTest::newRow("dump after a failed trim") << false;
    }

    void partOfADumpIsCutBeforeTheNext()
    {
        QFETCH(bool, trimFirst);
        const QByteArray older = flashWithProfile('o');
        const QString path = dumpPath();
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(older), qint64(kFlashSize));
            QCOMPARE(file.write(QByteArray(1000, 'x')), qint64(1000));
        }
        const QByteArray flash = flashWithProfile('d');
        m_bed.flash()->setExternalFlash(flash);
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        QVERIFY(client);
        if (trimFirst) {
            QStringList files;
            QTemporaryDir exportFolder;
            client->exportData(exportFolder.path(), files);
        } else {
            QVERIFY(client->dumpExtFlash(path));
        }
        QCOMPARE(QFileInfo(path).size(), 2 * qint64(kFlashSize));
        QCOMPARE(dumpsIn(path), (QVector<QByteArray>{older, flash}));
    }

    // Whatever an erase takes stays in the dump file until a write-back of it succeeds, also a flash that holds no
    // whole data store: its routes are the user's all the same. Later dumps of other devices push every other dump
    // out, never that one.
    void everyErasedFlashIsPinned()
    {
        QByteArray data = flashWithProfile('d');
        // Without its profile page the flash is no whole store, and still holds the routes.
        data.replace(kProfilePage, kPage, QByteArray(kPage, char(0xFF)));
        data.replace(int(JXPSFTestImage::route(JXPSFTestImage::Layout::A).tableStart), 20, QByteArray(20, 'r'));
        QVERIFY(!PSFDeviceUnder::holdsDataStore(data));
        m_bed.flash()->setExternalFlash(data);
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        QVERIFY(client);
        QVERIFY(client->load());
        client->image()[0x100000] = 'n';
        m_bed.flash()->setDropWrites(true);
        QVERIFY(!client->_finalize());
        m_bed.flash()->setDropWrites(false);
        QCOMPARE(m_bed.flash()->externalFlash(), QByteArray(kFlashSize, char(0xFF)));
        for (int round = 0; round < 9; ++round) {
            m_bed.flash()->setExternalFlash(flashWithProfile(char('a' + round)));
            std::unique_ptr<PSFDeviceUnder> other = makeClient();
            QVERIFY(other);
            QStringList files;
            QTemporaryDir exportFolder;
            other->exportData(exportFolder.path(), files);
        }
        const QVector<QByteArray> dumps = dumpsIn(dumpPath());
        QVERIFY(dumps.size() * qint64(kFlashSize) <= kBackupLimit + 2 * kFlashSize);
        QVERIFY(dumps.contains(data));
    }

    // A pin note an earlier version left, its lines naming no device, mixed with lines of this version and damaged
    // ones (a line cut off, garbage). A device holding the same bytes as the dump of an old line writes back: it lets
    // go of its own pin only. The old line may be another device's, so its dump outlives every later trim, and no
    // line it does not own leaves the note.
    void pinNoteOfAnEarlierVersionOutlivesAnotherDevicesWriteBack()
    {
        const QByteArray data = flashWithProfile('D');
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
        // Another device's pin of another flash, in this version's form.
        const QString otherDevice =
            QString::fromLatin1(QCryptographicHash::hash(flashWithProfile('x'), QCryptographicHash::Sha256).toHex()) +
            QStringLiteral(" ") + QString::fromLatin1(QByteArray("FIRST-DEVICE--01").toHex());
        const QStringList foreign{digest, otherDevice, digest.left(20), QStringLiteral("#~garbage~#")};
        {
            QFile dumps(dumpPath());
            QVERIFY(dumps.open(QIODevice::WriteOnly));
            QCOMPARE(dumps.write(data), qint64(data.size()));
            QFile note(dumpPath() + QStringLiteral(".pending"));
            QVERIFY(note.open(QIODevice::WriteOnly));
            // The cut-off line ends the note without its newline.
            const QByteArray text = foreign.join(QLatin1Char('\n')).toLatin1();
            QCOMPARE(note.write(text), qint64(text.size()));
        }
        m_bed.flash()->setUuid(QByteArray("OTHER-DEVICE--02"));
        m_bed.flash()->setExternalFlash(data);
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        QVERIFY(client);
        QVERIFY(client->load());
        client->image()[kProfilePage + 700] = 's';
        QVERIFY(client->_finalize());
        QCOMPARE(m_bed.flash()->externalFlash().at(kProfilePage + 700), 's');
        QVERIFY(exportOtherFlashes());
        QVERIFY(dumpsIn(dumpPath()).contains(data));
        QFile note(dumpPath() + QStringLiteral(".pending"));
        QVERIFY(note.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromLatin1(note.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines.sort();
        QStringList expected = foreign;
        expected.sort();
        QCOMPARE(lines, expected);
    }

    // The note of pinned dumps can no longer be read (a folder took its name): no trim takes that as "nothing is
    // pinned". The dump from before a failed write-back's erase stays through later dumps of other flashes.
    void pinNoteThatCannotBeReadCutsNothing()
    {
        const QByteArray data = flashWithProfile('u');
        const JXPSFTestImage::Area route = JXPSFTestImage::route(JXPSFTestImage::Layout::A);
        m_bed.flash()->setExternalFlash(data);
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        QVERIFY(client);
        QVERIFY(client->load());
        client->image()[kProfilePage + 700] = 'n';
        m_bed.flash()->setFailWritesTo(0x0F, int(route.tableStart) / kPage, 1);
        QVERIFY(!client->_finalize());
        QVERIFY(dumpsIn(dumpPath()).contains(data));

        const QString note = dumpPath() + QStringLiteral(".pending");
        QVERIFY(QFile::exists(note));
        QVERIFY(QFile::remove(note));
        QVERIFY(QDir().mkdir(note));
        QVERIFY(exportOtherFlashes());
        QVERIFY(dumpsIn(dumpPath()).contains(data));
        QVERIFY(QDir(note).removeRecursively());
    }

    // Two devices of the model hold the same flash. The first one's write-back fails after its erase; the second
    // one's succeeds. The dump of the first one's flash stays pinned: that the second device held the same bytes
    // says nothing of the first, and later dumps of other devices push every other dump out, never that one.
    void sameFlashOnAnotherDeviceLeavesThePin()
    {
        const QByteArray data = flashWithProfile('d');
        const JXPSFTestImage::Area route = JXPSFTestImage::route(JXPSFTestImage::Layout::A);
        m_bed.flash()->setUuid(QByteArray("FIRST-DEVICE--01"));
        m_bed.flash()->setExternalFlash(data);
        JXSimulatedFlashDevice other;
        other.setUuid(QByteArray("OTHER-DEVICE--02"));
        other.setExternalFlash(data);
        std::unique_ptr<PSFDeviceUnder> first = makeClient();
        QVERIFY(first);
        QVERIFY(first->load());
        first->image()[kProfilePage + 700] = 'n';
        m_bed.flash()->setFailWritesTo(0x0F, int(route.tableStart) / kPage, 1);
        QVERIFY(!first->_finalize());
        QVERIFY(m_bed.flash()->externalFlash() != data);

        m_bed.flash()->swapMediumWith(other);
        std::unique_ptr<PSFDeviceUnder> second = makeClient();
        QVERIFY(second);
        QVERIFY(second->load());
        second->image()[kProfilePage + 700] = 's';
        QVERIFY(second->_finalize());
        QVERIFY(pinnedDigests().contains(
            QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex())));
        QVERIFY(exportOtherFlashes());
        QVERIFY(dumpsIn(dumpPath()).contains(data));
    }

    // Two devices of the model write back on two threads at once, each into the one dump file, while the writes of
    // the first (of both, when they hold different flash) fail after the erase: every dump taken before an erase
    // that failed stays in the file, pinned, however the trims, appends and pin notes of the two interleave, also
    // when the other device held the same bytes and its write-back succeeded.
    void twoDevicesOnTwoThreadsKeepEveryDump_data()
    {
        QTest::addColumn<bool>("sameFlash");
        QTest::newRow("each its own flash, both fail") << false;
        QTest::newRow("the same flash, the second succeeds") << true;
    }

    void twoDevicesOnTwoThreadsKeepEveryDump()
    {
        QFETCH(bool, sameFlash);
        const int rounds = 6;
        JXSimulatedFlashDevice second;
        second.setUuid(QByteArray("SECOND-DEVICE-02"));
        m_bed.flash()->setUuid(QByteArray("FIRST-DEVICE--01"));
        JXSimulatedSystem::Disk disk;
        disk.name = QStringLiteral("sdc");
        disk.minor = 32;
        disk.genericName = QStringLiteral("sg2");
        disk.host = 7;
        QVERIFY(m_bed.system()->addDisk(disk));
        JXSimulatedFlashDevice* devices[] = {m_bed.flash(), &second};
        JXOperatingSystem::setSimulatedScsiProvider([&](const JXScsiDevice& device) {
            return devices[device.genericName == QLatin1String("sg2") ? 1 : 0]->createChannel();
        });
        const JXPSFTestImage::Area route = JXPSFTestImage::route(JXPSFTestImage::Layout::A);
        QVector<QByteArray> kept[2];
        QString failures[2];
        auto run = [&](int which) {
            JXSimulatedFlashDevice* device = devices[which];
            for (int round = 0; round < rounds && failures[which].isEmpty(); ++round) {
                QByteArray data = flashWithProfile(char('A' + (sameFlash ? 0 : which * rounds) + round));
                const bool fails = !sameFlash || which == 0;
                device->setExternalFlash(data);
                JXScsiDevice scsi;
                scsi.genericName = which ? QStringLiteral("sg2") : QStringLiteral("sg1");
                auto* service = new JXMacSCSIService(scsi);
                stRegDevInfo info;
                info.code = QStringLiteral("1004");
                info.modelName = QStringLiteral("Zelto40");
                info.matchText = QStringLiteral("MIRDO");
                service->setRegistryDevInfo(&info);
                PSFDeviceUnder client;
                client.setDeviceService(service);
                if (!client.initial() || !client.load()) {
                    failures[which] = QStringLiteral("round %1 could not read the device").arg(round);
                    break;
                }
                client.image()[kProfilePage + 700] = 'n';
                // The route page's write fails after the erase: the data is then only in its dump.
                if (fails)
                    device->setFailWritesTo(0x0F, int(route.tableStart) / kPage, 1);
                if (client._finalize() == fails)
                    failures[which] = QStringLiteral("round %1 reported the write-back wrongly").arg(round);
                if (fails)
                    kept[which].append(data);
                // An export of the device as the failure left it: one more dump, and one more trim.
                QStringList files;
                QTemporaryDir exportFolder;
                client.exportData(exportFolder.path(), files);
            }
        };
        std::thread other([&] { run(1); });
        run(0);
        other.join();
        JXOperatingSystem::setSimulatedScsiProvider(nullptr);
        QVERIFY2(failures[0].isEmpty(), qPrintable(failures[0]));
        QVERIFY2(failures[1].isEmpty(), qPrintable(failures[1]));
        QCOMPARE(QFileInfo(dumpPath()).size() % kFlashSize, 0);
        const QVector<QByteArray> dumps = dumpsIn(dumpPath());
        const QStringList pinned = pinnedDigests();
        for (int which = 0; which < 2; ++which) {
            for (const QByteArray& data : kept[which]) {
                QVERIFY2(dumps.contains(data), qPrintable(QStringLiteral("device %1 lost a dump").arg(which + 1)));
                const QString digest =
                    QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
                QVERIFY2(pinned.contains(digest), qPrintable(QStringLiteral("device %1 lost a pin").arg(which + 1)));
            }
        }
    }

    // A trim remembers the digests it took of a dump file. The file is then written in place behind its back (two
    // dumps swapped, one of them unpinned since): the dump still pinned is found by its own bytes, never dropped on
    // the strength of what the remembered digest of its place says.
    void staleDigestsNeverDropAPinnedDump()
    {
        const int size = 4096;
        const QByteArray a(size, 'a');
        const QByteArray b(size, 'b');
        const QString path = m_bed.folder()->filePath(QStringLiteral("dumps.dat"));
        auto digest = [](const QByteArray& dump) {
            return QString::fromLatin1(QCryptographicHash::hash(dump, QCryptographicHash::Sha256).toHex());
        };
        auto noStore = [](const QByteArray&) { return false; };
        auto write = [&](QIODevice::OpenMode mode, const QByteArray& bytes) {
            QFile file(path);
            return file.open(mode) && file.write(bytes) == bytes.size();
        };
        auto held = [&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QVERIFY(write(QIODevice::WriteOnly, a + b + QByteArray(size, 'c') + QByteArray(size, 'd')));
        QVERIFY(JXFlashBackup::trimDumps(path, size, 2 * size, noStore, {digest(a), digest(b)}));
        QCOMPARE(held(), a + b);
        QVERIFY(write(QIODevice::ReadWrite, b + a));
        QVERIFY(write(QIODevice::Append, QByteArray(size, 'e') + QByteArray(size, 'f')));
        QVERIFY(JXFlashBackup::trimDumps(path, size, 2 * size, noStore, {digest(b)}));
        QVERIFY(held().contains(b));
    }

    // A flash dumped again as the file's last dump holds it is not added: a write-back tried again with nothing
    // changed, then an export.
    void identicalDumpsAreNotAppended()
    {
        const QByteArray before = m_bed.flash()->externalFlash();
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        QVERIFY(client);
        QVERIFY(client->load());
        QVERIFY(client->_finalize());
        QVERIFY(client->_finalize());
        QStringList files;
        QTemporaryDir exportFolder;
        client->exportData(exportFolder.path(), files);
        QCOMPARE(files.size(), 1);
        // The flash as it was, then as the first write-back left it (its header moved and summed).
        const QVector<QByteArray> dumps = dumpsIn(dumpPath());
        QCOMPARE(dumps.size(), 2);
        QCOMPARE(dumps.first(), before);
        QCOMPARE(dumps.last(), m_bed.flash()->externalFlash());
    }

    void formatKeepsADump_data()
    {
        QTest::addColumn<int>("failAt"); // the command that fails, 0: none
        QTest::newRow("formatted") << 0;
        QTest::newRow("the dump's read fails") << 5;
    }

    // A format erases the device only once the dump file holds what it held.
    void formatKeepsADump()
    {
        QFETCH(int, failAt);
        const QByteArray data = flashWithProfile('d');
        m_bed.flash()->setExternalFlash(data);
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        QVERIFY(client);
        m_bed.flash()->setFailAtCommand(failAt);
        client->formatDevice();
        const QVector<QByteArray> dumps = dumpsIn(dumpPath());
        if (failAt) {
            QVERIFY(dumps.isEmpty());
            QCOMPARE(m_bed.flash()->externalFlash(), data);
        } else {
            QCOMPARE(dumps, QVector<QByteArray>{data});
            QCOMPARE(m_bed.flash()->externalFlash(), QByteArray(kFlashSize, char(0xFF)));
        }
    }

    void finalizeWithoutBackupDoesNotErase()
    {
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        QVERIFY(client);
        QVERIFY(client->load());
        m_bed.flash()->setFailAtCommand(10);
        QVERIFY(!client->_finalize());
        QVERIFY(blocksOfArea(m_bed.flash()->commands(), 0x0E).isEmpty());
        QVERIFY(blocksOfArea(m_bed.flash()->commands(), 0x0F).isEmpty());
    }

    void uploadProfileKeepsAgeAndSex()
    {
        // An empty profile table right after the page's header.
        seed32(0x1F9000 + 520, 16);
        seedFlash(0x1F9000 + 524, QByteArray(2, '\0'));
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        QVERIFY(client);
        QMap<QString, QString> profile;
        profile.insert(QStringLiteral("User Birthday"), QStringLiteral("1980/06/01"));
        profile.insert(QStringLiteral("User Sex"), QStringLiteral("0"));
        QVERIFY(client->saveProfile(profile));
        client->setToday(QDate(2014, 3, 1));
        const QString path = m_bed.folder()->path() + QStringLiteral("/profile.xml");
        QVERIFY(client->prepareUploadProfile(path));
        QCOMPARE(client->userAge(), 33);
        QCOMPARE(client->userSex(), QStringLiteral("0"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("name=\"User Birthday\""));
    }

    void restoreFactoryWritesBothFlashes_data()
    {
        QTest::addColumn<bool>("internalFile");
        QTest::addColumn<bool>("externalFile");
        QTest::addColumn<int>("busyPolls");
        QTest::addColumn<bool>("result");
        QTest::newRow("both written") << true << true << 0 << true;
        QTest::newRow("no internal image") << false << true << 0 << false;
        QTest::newRow("erase never ready") << true << true << 100 << false;
        QTest::newRow("no external image") << true << false << 0 << false;
    }

    void restoreFactoryWritesBothFlashes()
    {
        QFETCH(bool, internalFile);
        QFETCH(bool, externalFile);
        QFETCH(int, busyPolls);
        QFETCH(bool, result);
        const QString folder = m_bed.folder()->path();
        auto writeFile = [](const QString& path, const QByteArray& bytes) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        if (internalFile)
            QVERIFY(writeFile(folder + QStringLiteral("/MIRDO.bin"), QByteArray(4096, 'i')));
        if (externalFile)
            QVERIFY(writeFile(folder + QStringLiteral("/MIRDOExData.bin"), QByteArray(2 * kPage, 'e')));
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        QVERIFY(client);
        m_bed.flash()->setBusyPolls(busyPolls);

        QCOMPARE(client->_restoreFactory(folder), result);
        int code = 0;
        QCOMPARE(client->getError(&code), !result);
        QCOMPARE(m_bed.flash()->internalFlash().left(4096) == QByteArray(4096, 'i'), internalFile);
        // The external flash is erased only after the internal image went in, and written only after the erase.
        const bool erased = internalFile && busyPolls == 0;
        QCOMPARE(blocksOfArea(m_bed.flash()->commands(), 0x0E).size(), internalFile ? 1 : 0);
        const QByteArray flash = m_bed.flash()->externalFlash();
        QCOMPARE(flash.left(2 * kPage) == QByteArray(2 * kPage, 'e'), erased && externalFile);
        if (erased)
            QCOMPARE(flash.mid(2 * kPage), QByteArray(kFlashSize - 2 * kPage, char(0xFF)));
    }

    // A format or a factory restore erases the user's data: a dump of the flash is kept first; without one nothing
    // is written (the restore fails).
    void erasesKeepADumpFirst_data()
    {
        QTest::addColumn<bool>("restore"); // else the format
        QTest::addColumn<QString>("failure");
        QTest::newRow("format") << false << QString();
        QTest::newRow("restore") << true << QString();
        QTest::newRow("format, flash read fails") << false << QStringLiteral("read");
        QTest::newRow("restore, flash read fails") << true << QStringLiteral("read");
        QTest::newRow("format, dump can not be written") << false << QStringLiteral("dump");
        QTest::newRow("restore, dump can not be written") << true << QStringLiteral("dump");
    }

    void erasesKeepADumpFirst()
    {
        QFETCH(bool, restore);
        QFETCH(QString, failure);
        const QString folder = m_bed.folder()->filePath(QStringLiteral("restore"));
        QVERIFY(QDir().mkpath(folder));
        for (const auto& file : {qMakePair(QStringLiteral("/MIRDO.bin"), QByteArray(4096, 'i')),
                                 qMakePair(QStringLiteral("/MIRDOExData.bin"), QByteArray(2 * kPage, 'e'))}) {
            QFile out(folder + file.first);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file.second) == file.second.size());
        }
        const QByteArray data = flashWithProfile('d');
        m_bed.flash()->setExternalFlash(data);
        const QByteArray internal = m_bed.flash()->internalFlash();
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        QVERIFY(client);
        const QString path = dumpPath();
        if (failure == QLatin1String("read")) {
            m_bed.flash()->setFailAtCommand(2); // the first read of the flash, after the device's UUID
        } else if (failure == QLatin1String("dump")) {
            // The user-data folder beneath a file.
            const QString file = m_bed.folder()->filePath(QStringLiteral("blocked"));
            QFile blocker(file);
            QVERIFY(blocker.open(QIODevice::WriteOnly) && blocker.write("not a folder") > 0);
            JXEnv::getInstance()->setUserDataBaseFolder(file + QLatin1String("/user"));
        }

        const bool kept = failure.isEmpty();
        if (restore) {
            QCOMPARE(client->_restoreFactory(folder), kept);
            QCOMPARE(client->getError(nullptr), !kept);
        } else {
            client->formatDevice();
        }
        const QVector<JXSimulatedFlashDevice::Command> log = m_bed.flash()->commands();
        QCOMPARE(blocksOfArea(log, 0x0E).size(), kept ? 1 : 0);
        if (kept) {
            QVERIFY(dumpsIn(path).value(0) == data);
            QByteArray expected(kFlashSize, char(0xFF));
            if (restore)
                expected.replace(0, 2 * kPage, QByteArray(2 * kPage, 'e'));
            QVERIFY(m_bed.flash()->externalFlash() == expected);
        } else {
            QVERIFY(blocksOfArea(log, 0x0C).isEmpty());
            QVERIFY(blocksOfArea(log, 0x0F).isEmpty());
            QVERIFY(m_bed.flash()->externalFlash() == data);
            QVERIFY(m_bed.flash()->internalFlash() == internal);
        }
    }

    void writeBackAfterOwnReplacement_data()
    {
        QTest::addColumn<bool>("restore"); // else the format
        QTest::addColumn<QString>("read"); // how the client reads the device after the operation
        QTest::addColumn<bool>("written");
        for (const bool restore : {false, true}) {
            const char* operation = restore ? "restore" : "format";
            QTest::addRow("%s, not read again", operation) << restore << "none" << false;
            QTest::addRow("%s, store opened only", operation) << restore << "partial" << false;
            QTest::addRow("%s, read failing midway", operation) << restore << "failed" << false;
            QTest::addRow("%s, another device read whole", operation) << restore << "another" << false;
            QTest::addRow("%s, another device read whole, then the device back", operation)
                << restore << "another, then back" << false;
            QTest::addRow("%s, another device read whole, then the device back and read whole", operation)
                << restore << "another, then back and read" << true;
            QTest::addRow("%s, read failing midway, then read whole", operation) << restore << "failed, then whole"
                                                                                << true;
            QTest::addRow("%s, read whole, then replaced again", operation) << restore << "whole, replaced" << false;
            QTest::addRow("%s, frames from a file", operation) << restore << "file" << false;
            QTest::addRow("%s, read whole again", operation) << restore << "whole" << true;
        }
    }

    // A client reads the device and changes it, then formats or restores it. Its write-back is refused until it has
    // read that device whole again (its store opened, every frame loaded from the device): the write-back's own reads
    // do not count. After such a read its change made since goes onto the store the operation left, by that store's
    // current flash header; the change made before the operation never does.
    void writeBackAfterOwnReplacement()
    {
        QFETCH(bool, restore);
        QFETCH(QString, read);
        QFETCH(bool, written);
        const QByteArray replaced = replacementStore();
        const QString folder = restoreFolder(replaced);
        QVERIFY(!folder.isEmpty());
        m_bed.flash()->setUuid(QByteArray("FIRST-DEVICE--01"));
        m_bed.flash()->setExternalFlash(flashWithProfile('d'));
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        QVERIFY(client);
        QVERIFY(client->load());
        client->image()[kProfilePage + 700] = 'n';
        QVERIFY(replace(*client, restore, folder));
        QCOMPARE(m_bed.flash()->externalFlash(), replaced);

        if (read == QLatin1String("partial")) {
            QVERIFY(client->initial());
        } else if (read == QLatin1String("failed")) {
            QVERIFY(client->initial());
            // The flash header area's six pages, then the route frame's first page fails.
            m_bed.flash()->setFailAtCommand(7);
            QVERIFY(!client->load());
        } else if (read.startsWith(QLatin1String("another"))) {
            // Another of the model, holding the same bytes, in the device's place while the client reads: the read is
            // not the device's, and does not become its read when the device is back and nothing is left to read.
            JXSimulatedFlashDevice other;
            other.setUuid(QByteArray("OTHER-DEVICE--02"));
            other.setExternalFlash(replaced);
            m_bed.flash()->swapMediumWith(other);
            QVERIFY(client->initial());
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not from the device this client read"));
            const bool loaded = client->load();
            m_bed.flash()->swapMediumWith(other);
            // What was read is dropped: the frames are not there.
            if (read == QLatin1String("another"))
                QVERIFY(!loaded);
            else if (read == QLatin1String("another, then back"))
                static_cast<void>(client->load()); // the device's pages are read, but not its store opened anew
            else if (read == QLatin1String("another, then back and read"))
                QVERIFY(client->initial() && client->load());
        } else if (read == QLatin1String("failed, then whole")) {
            QVERIFY(client->initial());
            m_bed.flash()->setFailAtCommand(7);
            QVERIFY(!client->load());
            QVERIFY(client->load());
        } else if (read == QLatin1String("whole, replaced")) {
            QVERIFY(client->initial() && client->load());
            QVERIFY(replace(*client, !restore, folder));
            QCOMPARE(m_bed.flash()->externalFlash(), replaced);
        } else if (read == QLatin1String("file")) {
            const QString file = m_bed.folder()->filePath(QStringLiteral("store.bin"));
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(replaced) == replaced.size());
            out.close();
            QVERIFY(client->initial() && client->loadFromFile(file) && client->load());
        } else if (read == QLatin1String("whole")) {
            QVERIFY(client->initial() && client->load());
        }
        if (read != QLatin1String("none"))
            client->image()[kProfilePage + 701] = 'a';
        m_bed.flash()->clearCommands();

        if (!written) {
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("until the client has read the same device whole"));
            QVERIFY(!client->_finalize());
            QVERIFY(blocksOfArea(m_bed.flash()->commands(), 0x0E).isEmpty());
            QCOMPARE(m_bed.flash()->externalFlash(), replaced);
            return;
        }
        QVERIFY(client->_finalize());
        const QByteArray device = m_bed.flash()->externalFlash();
        QCOMPARE(device.at(kProfilePage + 701), 'a');
        QCOMPARE(device.at(kProfilePage + 700), replaced.at(kProfilePage + 700));
        // The current header of the store left, moved to the first slot: its routes are still counted.
        const JXPSFTestImage::Area route = JXPSFTestImage::route(JXPSFTestImage::Layout::A);
        QCOMPARE(qFromLittleEndian<quint32>(device.constData() + JXExtFlashInfo_2M::RouteTableEnd),
                 route.tableStart + 20);
        QCOMPARE(device.mid(int(route.tableStart), 20), QByteArray(20, 'r'));
        // And the client writes back as any other from then on.
        client->image()[kProfilePage + 702] = 'b';
        QVERIFY(client->_finalize());
        QCOMPARE(m_bed.flash()->externalFlash().at(kProfilePage + 702), 'b');
    }

    void replacementLetsGoOfItsPin_data()
    {
        QTest::addColumn<bool>("restore"); // else the format
        QTest::addColumn<bool>("noteGone"); // the pin note cannot be read when the operation lets go of its pin
        QTest::newRow("format") << false << false;
        QTest::newRow("restore") << true << false;
        QTest::newRow("format, note unreadable at the end") << false << true;
        QTest::newRow("restore, note unreadable at the end") << true << true;
    }

    // A format or restore that succeeded lets go of the pin of the dump it took; when the note cannot be read then,
    // the pin goes with the client's next write-back that succeeds, and does not keep the dump forever.
    void replacementLetsGoOfItsPin()
    {
        QFETCH(bool, restore);
        QFETCH(bool, noteGone);
        const QByteArray data = flashWithProfile('d');
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
        const QString folder = restoreFolder(replacementStore());
        QVERIFY(!folder.isEmpty());
        m_bed.flash()->setExternalFlash(data);
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        QVERIFY(client);
        const QString note = dumpPath() + QStringLiteral(".pending");
        const QString away = note + QStringLiteral(".away");
        bool moved = false;
        // The erase's first wait comes after the pin was noted and before it is let go of: a folder takes the note's
        // name until the operation has ended.
        m_bed.clock()->setWaitObserver([&](const JXVirtualClock::Wait&) {
            if (noteGone && !moved)
                moved = QFile::rename(note, away) && QDir().mkdir(note);
        });
        QVERIFY(replace(*client, restore, folder));
        m_bed.clock()->setWaitObserver(nullptr);
        QCOMPARE(moved, noteGone);
        if (noteGone) {
            QVERIFY(QDir(note).removeRecursively() && QFile::rename(away, note));
            QVERIFY(pinnedDigests().contains(digest));
            QVERIFY(client->initial() && client->load());
            client->image()[kProfilePage + 701] = 'a';
            QVERIFY(client->_finalize());
        }
        QVERIFY(!pinnedDigests().contains(digest));
    }

    void imageFilesRoundTrip()
    {
        std::unique_ptr<PSFDeviceUnder> client = makeClient();
        QVERIFY(client);
        // A file longer than the flash: only the image's length is taken.
        const QString longer = m_bed.folder()->path() + QStringLiteral("/longer.bin");
        QFile file(longer);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray content(kFlashSize + 100, 'a');
        content[kFlashSize - 1] = 'z';
        QCOMPARE(file.write(content), qint64(content.size()));
        file.close();
        QVERIFY(client->loadFromFile(longer));
        QCOMPARE(client->image().size(), kFlashSize);
        QCOMPARE(client->image().at(kFlashSize - 1), 'z');
        // Loaded from a file, the frames are not read from the device again.
        QVERIFY(client->loadPSFRouteFrame());
        QVERIFY(m_bed.flash()->commands().isEmpty());

        const QString copy = m_bed.folder()->path() + QStringLiteral("/copy.bin");
        QVERIFY(client->saveToFile(copy));
        QFile saved(copy);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), content.left(kFlashSize));
        QVERIFY(!client->loadFromFile(m_bed.folder()->path() + QStringLiteral("/missing.bin")));
        // A shorter file is refused: the image stays whole as it was, not part file, part image.
        const QString shorter = m_bed.folder()->path() + QStringLiteral("/shorter.bin");
        QFile cut(shorter);
        QVERIFY(cut.open(QIODevice::WriteOnly));
        QCOMPARE(cut.write(QByteArray(kFlashSize - 1, 'b')), qint64(kFlashSize - 1));
        cut.close();
        QVERIFY(!client->loadFromFile(shorter));
        QCOMPARE(client->image(), content.left(kFlashSize));
    }
};

QTEST_GUILESS_MAIN(TestJXPSFDevice)
#include "tst_jxpsfdevice.moc"
