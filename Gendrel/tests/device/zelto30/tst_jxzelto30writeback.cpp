// The first-generation flash client writing its image back: what is written and in which order, write-backs
// refused before the erase, retries and cut-off writes, and a device that is not the one read.

#include "jxzelto30fixture.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtEndian>

#include <atomic>
#include <memory>
#include <thread>

#include "jxenv.h"
#include "jxpsfimagefixture.h"
#include "jxrealmount.h"
#include "jxsimulatedsystem.h"
#include "jxvirtualclock.h"
#include "psf/gen1/jxpsfrouteframe.h"
#include "psf/gen1/jxpsftrackframe.h"
#include "system/jxoperatingsystem.h"

class TestJXZelto30WriteBack : public JXZelto30Fixture
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_bed.setUp(kFlashSize)); }

    void cleanup() { m_bed.reset(); }

    void profileOnlyWriteBackLeavesTheDataStoreAlone()
    {
        const QByteArray flash = deviceFlash();
        m_bed.flash()->setExternalFlash(flash);
        std::unique_ptr<Zelto30Under> client = makeClient();
        QVERIFY(client->loadExtFlash());
        QMap<QString, QString> user = client->profile()->getData();
        user.insert(QStringLiteral("User MHR"), QStringLiteral("177"));
        QVERIFY(client->saveProfile(user));
        QVERIFY(client->isDirtyProfile());
        const QByteArray profileBlock = client->profile()->getRawData().left(4096);
        QVERIFY(profileBlock != flash.mid(0xF8000, 4096));
        m_bed.flash()->clearCommands();
        const int opensBefore = m_bed.flash()->openCount();

        QVERIFY(client->runFinalize());
        QByteArray expected = flash;
        expected.replace(0xF8000, 4096, profileBlock);
        QCOMPARE(m_bed.flash()->externalFlash(), expected);
        QVector<QByteArray> sent = backupCommands() + attemptCommands(false);
        sent.append(cdb(0x28, 248, 0x10, 8)); // the profile made anew from the device
        QCOMPARE(commandList(m_bed.flash()->commands()), sent);
        QCOMPARE(m_bed.clock()->sleeps(), (QVector<qint64>{5000, 2000}));
        QVERIFY(!client->isDirty());
        QVERIFY(!client->isDirtyProfile());
        QCOMPARE(client->profile()->getData().value(QStringLiteral("User MHR")), QStringLiteral("177"));
        // Each transfer opens the device once: flash and UUID for the backup, erase, UUID after it, image, UUID,
        // read-back, profile.
        QCOMPARE(m_bed.flash()->openCount() - opensBefore, 8);
        QCOMPARE(m_bed.flash()->openCount(), m_bed.flash()->closeCount());

        // Nothing changed: nothing is sent.
        m_bed.flash()->clearCommands();
        QVERIFY(client->runFinalize());
        QVERIFY(m_bed.flash()->commands().isEmpty());
    }

    void dirtyWriteBackRebuildsAndWritesTheHeaderBlockLast()
    {
        m_bed.clock()->setLocalDateTime(QDateTime(QDate(2026, 12, 11), QTime(4, 38, 53), Qt::UTC));
        const QByteArray flash = deviceFlash();
        m_bed.flash()->setExternalFlash(flash);
        std::unique_ptr<Zelto30Under> client = makeClient();
        QVERIFY(client->loadExtFlash());
        QVERIFY(client->psf()->deletePOIs({0}));
        client->setDirty();
        m_bed.flash()->clearCommands();

        QVERIFY(client->runFinalize());
        QVector<QByteArray> sent = backupCommands() + attemptCommands(true);
        sent.append(cdb(0x28, 248, 0x10, 8));
        QCOMPARE(commandList(m_bed.flash()->commands()), sent);
        QCOMPARE(m_bed.clock()->sleeps(), (QVector<qint64>{5000, 2000}));
        const QByteArray written = m_bed.flash()->externalFlash();
        QCOMPARE(written, client->image());
        QCOMPARE(qFromLittleEndian<quint16>(written.constData()), quint16(0xAA55));
        QCOMPARE(qFromLittleEndian<quint32>(written.constData() + 0x1000), 0x44332211u);
        QCOMPARE(written.mid(212, 0x1000 - 212), QByteArray(0x1000 - 212, char(0xFF)));
        QCOMPARE(written.mid(0xFA000), QByteArray(kFlashSize - 0xFA000, char(0xFF)));
        quint32 sum = 0;
        for (int i = 66; i < 208; ++i)
            sum += uchar(written.at(i));
        QCOMPARE(qFromLittleEndian<quint32>(written.constData() + 208), sum << 16);
        QVERIFY(!client->isDirty());
        // The backup holds the flash as it was read, named after the model, its number and the device.
        const QStringList backups = client->flashBackups();
        QCOMPARE(backups.size(), 1);
        QCOMPARE(QFileInfo(backups.first()).fileName(), QStringLiteral("Zelto35flash-backup-000001-SIMULATED-DEVICE.dat"));
        QCOMPARE(fileBytes(backups.first()), flash);

        // The device now holds the data store without the POI.
        std::unique_ptr<Zelto30Under> reader = makeClient();
        reader->readPSF();
        QVERIFY(reader->psf());
        QCOMPARE(reader->psf()->getPOIFrame()->POICount(), 0);
    }

    void specifiedFlashIsPreparedButNotWritten()
    {
        const QByteArray flash = deviceFlash();
        m_bed.flash()->setExternalFlash(flash);
        std::unique_ptr<Zelto30Under> client = makeClient();
        QVERIFY(client->loadExtFlash());
        QVERIFY(client->psf()->deletePOIs({0}));
        client->setDirty();
        setModelValue(QStringLiteral("Zelto35"), QStringLiteral("specifyextflash"), QStringLiteral("1"));
        m_bed.flash()->clearCommands();

        QVERIFY(!client->runFinalize());
        QVERIFY(m_bed.flash()->commands().isEmpty());
        QCOMPARE(m_bed.flash()->externalFlash(), flash);
        QVERIFY(client->image() != flash);
        QVERIFY(client->isDirty());
        QVERIFY(client->flashBackups().isEmpty());
    }

    // A data store whose POI table lies on the route table is not written back: nothing reaches the device, the image
    // stays as read and the change stays pending.
    void misplacedDataStoreIsNotWrittenBack()
    {
        QByteArray flash = deviceFlash();
        putU32(flash, int(PSF1::kFlashBase + PSF1::kPOIFrame + 4),
               PSF1::kRouteFrame + PSF1::kRouteTable - PSF1::kPOIFrame);
        m_bed.flash()->setExternalFlash(flash);
        std::unique_ptr<Zelto30Under> client = makeClient();
        QVERIFY(client->loadExtFlash());
        // Outside its area the table is no POI table: nothing of the route table is taken for POIs.
        QCOMPARE(client->psf()->getPOIFrame()->POICount(), 0);
        client->setDirty();
        m_bed.flash()->clearCommands();

        QVERIFY(!client->runFinalize());
        QVERIFY(m_bed.flash()->commands().isEmpty());
        QCOMPARE(m_bed.flash()->externalFlash(), flash);
        QCOMPARE(client->image(), flash);
        QVERIFY(client->isDirty());
    }

    // A write-back that would steer the erase of an empty ring by a damaged header record, or drop records the
    // device cannot hold, is refused before anything reaches the device.
    void writeBacksRefusedBeforeTheErase_data()
    {
        QTest::addColumn<QByteArray>("flash");
        QTest::newRow("ring starts of zero") << PSF1::deviceFlash(QByteArray(4096, '\0'), true);
        QByteArray full = deviceFlash();
        for (int slot = 1; slot < 96; ++slot)
            full.replace(slot * 256, 256, full.left(256));
        QTest::newRow("no free slot in the header area") << full;
        const struct
        {
            const char* name;
            int offset;
            quint32 value;
        } words[] = {{"track ring at the header's end", 140, 0x6000},
                     {"lap ring on the workout table", 104, 0x6D10},
                     {"sensor-log ring past its area", 156, 0xF5004},
                     {"workout-log free count past its area", 124, 0x6FF4}};
        for (const auto& word : words) {
            QByteArray flash = deviceFlash();
            putU32(flash, word.offset, word.value);
            QTest::newRow(word.name) << flash;
        }
        PSF1::Image store = PSF1::emptyImage();
        store.put32(PSF1::kPOIFrame, 11);
        for (int i = 0; i < 11; ++i)
            store.put(PSF1::kPOIs + 148 * i, PSF1::poi(i, i, 0, "lake"));
        QByteArray eleven = deviceFlash();
        eleven.replace(int(PSF1::kFlashBase), store.bytes.size(), store.bytes);
        QTest::newRow("eleven POIs, the device takes ten") << eleven;
        // A recorded ride with a summary lap and a sensor log, under a record that calls one of their rings empty.
        const PSF1::Image ride = PSF1::recordedImage();
        for (const auto& ring : {std::make_pair("lap ring empty under a summary lap", 148),
                                 std::make_pair("sensor-log ring empty under a sensor log", 100)}) {
            QByteArray flash = deviceFlash();
            flash.replace(int(PSF1::kFlashBase), ride.bytes.size(), ride.bytes);
            putU32(flash, ring.second, 0); // the other ring in use
            QTest::newRow(ring.first) << flash;
        }
    }

    void writeBacksRefusedBeforeTheErase()
    {
        QFETCH(QByteArray, flash);
        m_bed.flash()->setExternalFlash(flash);
        std::unique_ptr<Zelto30Under> client = makeClient();
        QVERIFY(client->loadExtFlash());
        const int pois = client->psf()->getPOIFrame()->getPOIs()->size();
        client->setDirty();
        m_bed.flash()->clearCommands();

        QVERIFY(!client->runFinalize());
        QVERIFY(m_bed.flash()->commands().isEmpty());
        QCOMPARE(m_bed.flash()->externalFlash(), flash);
        QCOMPARE(client->image(), flash);
        QCOMPARE(client->psf()->getPOIFrame()->getPOIs()->size(), pois);
        QVERIFY(client->isDirty());
    }

    // An empty ring is erased over its own area only: a workout-log ring that starts 0x1000 before its area's end
    // leaves the planned route's segment at the start of the track area in place.
    void emptyRingKeepsToItsArea()
    {
        PSF1::Image store = PSF1::emptyImage();
        store.put16(PSF1::kRouteFrame + 8, 1);
        store.put(PSF1::kRoutes, PSF1::route("Plan", 0x00, 0, PSF1::kNone));
        store.put(PSF1::kSegments, PSF1::segment(PSF1::kNone, 2, PSF1::kNone, "0A00 F6FF 05 05 0100 0100 00 02", 0x06));
        QByteArray flash = deviceFlash();
        flash.replace(int(PSF1::kFlashBase), store.bytes.size(), store.bytes);
        putU32(flash, 128, 0x2A000 - 0x1000);
        putU32(flash, 132, 0x2A000 - 0x1000);
        m_bed.flash()->setExternalFlash(flash);
        std::unique_ptr<Zelto30Under> client = makeClient();
        QVERIFY(client->loadExtFlash());
        client->setDirty();

        QVERIFY(client->runFinalize());
        std::unique_ptr<Zelto30Under> reader = makeClient();
        reader->readPSF();
        QVERIFY(reader->psf());
        const QVector<QPointer<JXPSFRoute>>& routes = *reader->psf()->getRouteFrame()->getRoutes();
        QCOMPARE(routes.size(), 1);
        QCOMPARE(routes.at(0)->getTracks().size(), 1);
        QCOMPARE(routes.at(0)->getTracks().at(0)->getRoutePoints()->size(), 2);
    }

    // The image goes to the device from memory: a temporary folder without room cannot leave the device erased.
    void writeBackNeedsNoRoomInTheTemporaryFolder()
    {
        if (!JXRealMount::isPossible())
            QSKIP("needs root to mount a tmpfs");
        m_bed.flash()->setExternalFlash(deviceFlash());
        std::unique_ptr<Zelto30Under> client = makeClient();
        QVERIFY(client->loadExtFlash());
        QVERIFY(client->psf()->deletePOIs({0}));
        client->setDirty();
        const QString tmp = JXEnv::getInstance()->getTmpFolder();
        JXRealMount mount;
        QVERIFY(mount.mountTmpfs(tmp, QStringLiteral("64k")));
        m_bed.flash()->clearCommands();

        QVERIFY(client->runFinalize());
        // One pass, then the profile read anew.
        QCOMPARE(commandList(m_bed.flash()->commands()), backupCommands() + attemptCommands(true)
                                                             << cdb(0x28, 248, 0x10, 8));
        QCOMPARE(m_bed.flash()->externalFlash(), client->image());
        QVERIFY(!QFile::exists(tmp + QLatin1String("/Zelto30flash.tmp")));
    }

    void writeBackRetriesAfterAMismatch_data()
    {
        QTest::addColumn<int>("address");
        // Which read of the address's block answers the byte flipped; the first is the read before the erase.
        QTest::addColumn<int>("read");
        QTest::newRow("image read-back") << 0x50003 << 2;
        QTest::newRow("header block read-back") << 0x10 << 3;
    }

    void writeBackRetriesAfterAMismatch()
    {
        QFETCH(int, address);
        QFETCH(int, read);
        m_bed.flash()->setExternalFlash(deviceFlash());
        std::unique_ptr<Zelto30Under> client = makeClient();
        QVERIFY(client->loadExtFlash());
        client->setDirty();
        m_bed.flash()->clearCommands();
        m_bed.flash()->setFlipOnRead(address, read);

        QVERIFY(client->runFinalize());
        QVector<QByteArray> sent = attemptCommands(true);
        if (read == 2)
            sent = sent.mid(0, 2 + 256 + 1 + 256); // the first attempt ends at the image read-back
        sent = backupCommands() + sent + passCheckCommands() + attemptCommands(true);
        sent.append(cdb(0x28, 248, 0x10, 8));
        QCOMPARE(commandList(m_bed.flash()->commands()), sent);
        QCOMPARE(m_bed.clock()->sleeps(), (QVector<qint64>{5000, 2000, 5000, 2000}));
        QCOMPARE(m_bed.flash()->externalFlash(), client->image());
        QVERIFY(!client->isDirty());
    }

    void droppedWritesFailAfterTenAttempts()
    {
        m_bed.flash()->setExternalFlash(deviceFlash());
        std::unique_ptr<Zelto30Under> client = makeClient();
        QVERIFY(client->loadExtFlash());
        client->setDirty();
        QVERIFY(client->saveProfile(client->profile()->getData()));
        m_bed.flash()->clearCommands();
        m_bed.flash()->setDropWrites(true);

        QVERIFY(!client->runFinalize());
        QVector<QByteArray> attempt = attemptCommands(true).mid(0, 2 + 256 + 1 + 256);
        QVector<QByteArray> sent = backupCommands();
        for (int i = 0; i < 10; ++i)
            sent += i == 0 ? attempt : passCheckCommands() + attempt;
        QCOMPARE(commandList(m_bed.flash()->commands()), sent);
        QCOMPARE(m_bed.clock()->sleeps().size(), 20);
        QVERIFY(client->isDirty());
        QVERIFY(client->isDirtyProfile());
        // The prepared image is kept for the next try.
        QCOMPARE(qFromLittleEndian<quint32>(client->image().constData() + 0x1000), 0x44332211u);
        QCOMPARE(m_bed.flash()->openCount(), m_bed.flash()->closeCount());
    }

    void goneDeviceStopsTheWriteBackAtOnce()
    {
        const QByteArray flash = deviceFlash();
        m_bed.flash()->setExternalFlash(flash);
        std::unique_ptr<Zelto30Under> client = makeClient();
        QVERIFY(client->loadExtFlash());
        client->setDirty();
        m_bed.flash()->clearCommands();
        const int beforeTheErase = backupCommands().size();
        m_bed.flash()->setGoneAtCommand(beforeTheErase + 100);

        QVERIFY(!client->runFinalize());
        QCOMPARE(m_bed.flash()->commands().size(), beforeTheErase + 100);
        QCOMPARE(m_bed.clock()->sleeps(), QVector<qint64>{5000});
        QVERIFY(client->isDirty());
        QCOMPARE(client->flashBackups().size(), 1);
        QCOMPARE(fileBytes(client->flashBackups().last()), flash);
    }

    // A write-back cut off in its image leaves the device half written; the user changes the store again before the
    // next write-back. What the device holds is what this client's own last pass wrote, not another's data: the next
    // write-back goes ahead and the device ends with the store as changed last.
    void changeAfterACutOffWriteBackIsWritten()
    {
        PSF1::Image store = PSF1::emptyImage();
        store.put32(PSF1::kPOIFrame, 2);
        store.put(PSF1::kPOIs, PSF1::poi(7, 8, 0, "lake") + PSF1::poi(9, 10, 0, "hill"));
        QByteArray flash = deviceFlash();
        flash.replace(int(PSF1::kFlashBase), store.bytes.size(), store.bytes);
        m_bed.flash()->setUuid("DEVICE-ONE");
        m_bed.flash()->setExternalFlash(flash);
        std::unique_ptr<Zelto30Under> client = makeClient();
        QVERIFY(client->loadExtFlash());
        QCOMPARE(client->psf()->getPOIFrame()->POICount(), 2);
        QVERIFY(client->psf()->deletePOIs({0}));
        client->setDirty();
        // Gone after the erase, its UUID and the first 100 blocks of the image (the data store's among them).
        m_bed.flash()->clearCommands();
        m_bed.flash()->setGoneAtCommand(backupCommands().size() + 2 + 100);
        QVERIFY(!client->runFinalize());
        QVERIFY(m_bed.flash()->externalFlash() != flash);

        m_bed.flash()->setGoneAtCommand(0);
        QVERIFY(client->psf()->deletePOIs({0}));
        QVERIFY(client->runFinalize());
        QCOMPARE(poisReadBack(m_bed.flash()->externalFlash()), 0);
    }

    // A client whose image is older than the device's (another client wrote since) does not write it back: the
    // device keeps what the other wrote.
    void staleClientIsRefused()
    {
        m_bed.flash()->setExternalFlash(deviceFlash());
        std::unique_ptr<Zelto30Under> stale = makeClient();
        QVERIFY(stale->loadExtFlash());
        std::unique_ptr<Zelto30Under> writer = makeClient();
        QVERIFY(writer->loadExtFlash());
        const QString gpx = m_bed.folder()->filePath(QStringLiteral("poi.gpx"));
        QVERIFY(writeFile(gpx,
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<gpx xmlns=\"http://www.vexmor.example/PMZ/2/2\" creator=\"vexmor\" version=\"2.2.0.3\">\n"
                          "<metadata><name>Lake</name><extensions><sharetype>0</sharetype></extensions></metadata>\n"
                          "<wpt lat=\"25.035\" lon=\"121.5\"><name>A</name></wpt></gpx>\n"));
        QVERIFY(writer->setShareDataGPX(gpx));
        QCOMPARE(writer->psf()->getPOIFrame()->POICount(), 2);
        writer->setDirty();
        QVERIFY(writer->runFinalize());
        const QByteArray twoPois = m_bed.flash()->externalFlash();
        QCOMPARE(poisReadBack(twoPois), 2);

        QVERIFY(stale->saveProfile({{QStringLiteral("User MHR"), QStringLiteral("177")}}));
        m_bed.flash()->clearCommands();
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral("no longer holds the flash this client read")));
        QVERIFY(!stale->runFinalize());
        QCOMPARE(commandList(m_bed.flash()->commands()), backupCommands(false));
        QVERIFY(stale->isDirtyProfile());
        QVERIFY(m_bed.flash()->externalFlash() == twoPois);
    }

    // Two devices of the model hold the same flash. A client reads the first; the second takes its place. The
    // write-back is refused before anything is erased: the bytes alone do not tell the devices apart. When the device
    // gave no UUID as its flash was read and gives one now, nothing says which device was read: the write-back is
    // refused too, also when the device stayed.
    void anotherDeviceWithTheSameFlashIsLeftAlone_data()
    {
        QTest::addColumn<bool>("uuidWhenRead");
        QTest::addColumn<bool>("swapped");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("another device") << true << true << "took the place of";
        QTest::newRow("no UUID when read, another device") << false << true << "gave no UUID, or a blank one, when";
        QTest::newRow("no UUID when read, the same device") << false << false << "gave no UUID, or a blank one, when";
    }

    void anotherDeviceWithTheSameFlashIsLeftAlone()
    {
        QFETCH(bool, uuidWhenRead);
        QFETCH(bool, swapped);
        QFETCH(QString, refusal);
        m_bed.flash()->setUuid(QByteArray("FIRST-DEVICE--01"));
        m_bed.flash()->setExternalFlash(deviceFlash());
        JXSimulatedFlashDevice other;
        other.setUuid(QByteArray("OTHER-DEVICE--02"));
        other.setExternalFlash(deviceFlash());
        std::unique_ptr<Zelto30Under> client = makeClient();
        // The UUID read, the first command of the flash read, fails.
        if (!uuidWhenRead)
            m_bed.flash()->setFailAtCommand(1);
        QVERIFY(client->loadExtFlash());
        QVERIFY(client->saveProfile({{QStringLiteral("User MHR"), QStringLiteral("177")}}));
        if (swapped)
            m_bed.flash()->swapMediumWith(other);
        m_bed.flash()->clearCommands();
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(refusal));
        QVERIFY(!client->runFinalize());
        for (const JXSimulatedFlashDevice::Command& command : m_bed.flash()->commands())
            QVERIFY(command.record.command[0] != 0x2A);
        QVERIFY(m_bed.flash()->externalFlash() == deviceFlash());
    }
};

QTEST_GUILESS_MAIN(TestJXZelto30WriteBack)
#include "tst_jxzelto30writeback.moc"
