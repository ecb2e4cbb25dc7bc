// The first-generation flash client against a simulated device with a 1 MB external flash: the vendor command
// blocks byte for byte, block reads and writes, erase, format and resets, the flash-header record, the storage
// figures and the device's identity.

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

class TestJXZelto30Flash : public JXZelto30Fixture
{
    Q_OBJECT

private slots:
    // Every test gets a freshly set-up bed with a kFlashSize external flash. The whole-flash write
    // below shows that this is 256 blocks of 4096 bytes.
    void init() { QVERIFY(m_bed.setUp(kFlashSize)); }

    void cleanup() { m_bed.reset(); }

    // Rows give the area code, byte count, block size and first block, together with the expected
    // command count and readData's result. The block count is byteCount / blockSize rounded up,
    // for example 0x6000 / 4096 = 6.
    void blockReadSendsOneCommandPerBlock_data()
    {
        QTest::addColumn<int>("area");
        QTest::addColumn<int>("byteCount");
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<int>("firstBlock");
        QTest::addColumn<int>("commands");
        QTest::addColumn<bool>("result");
        QTest::newRow("header area") << 0x10 << 0x6000 << 4096 << 0 << 6 << true;
        // 4097 bytes need a second 4096-byte block, so one extra byte costs a whole second
        // command.
        QTest::newRow("one byte past a block") << 0x10 << 4097 << 4096 << 0 << 2 << true;
        QTest::newRow("block 300") << 0x10 << 512 << 512 << 300 << 1 << true;
        // Area 0x0D reads the internal flash. 4096 bytes in 2048-byte blocks from block 10 are
        // blocks 10 and 11.
        QTest::newRow("internal flash") << 0x0D << 4096 << 2048 << 10 << 2 << true;
        // Block 255 is the last 4096-byte block of the flash, so the read of block 256 fails. Both
        // commands are logged and the call returns false.
        QTest::newRow("past the flash") << 0x10 << 8192 << 4096 << 255 << 2 << false;
    }

    void blockReadSendsOneCommandPerBlock()
    {
        QFETCH(int, area);
        QFETCH(int, byteCount);
        QFETCH(int, blockSize);
        QFETCH(int, firstBlock);
        QFETCH(int, commands);
        QFETCH(bool, result);
        QByteArray flash(kFlashSize, '\0');
        // Each byte mixes its block index (i / 4096) with a 251-byte cycle, so a block read from
        // the wrong place or offset does not match by chance.
        for (int i = 0; i < flash.size(); ++i)
            flash[i] = char(i / 4096 + i % 251);
        m_bed.flash()->setExternalFlash(flash);
        std::unique_ptr<Zelto30Under> client = makeClient();

        // Starting from four bytes shows that readData appends to out rather than replacing it.
        QByteArray out("kept");
        QCOMPARE(client->readData(out, uchar(area), byteCount, blockSize, firstBlock), result);
        const QVector<JXSimulatedFlashDevice::Command> log = m_bed.flash()->commands();
        QCOMPARE(log.size(), commands);
        for (int i = 0; i < log.size(); ++i)
            QCOMPARE(commandBytes(log.at(i)), cdb(0x28, firstBlock + i, uchar(area), uchar(blockSize / 512)));
        // Whole blocks are appended; a failed block ends the read after the ones before it.
        const int blocksRead = result ? commands : commands - 1;
        // For the row past the flash: two commands and a false result, so one block is read and
        // out holds 4 + 4096 bytes.
        QCOMPARE(out.size(), 4 + blocksRead * blockSize);
        // Only area 0x10 is compared byte for byte, since only the external flash was seeded.
        if (area == 0x10)
            QCOMPARE(out.mid(4), flash.mid(firstBlock * blockSize, blocksRead * blockSize));
        // Every open of the device must be matched by a close, also when the read fails.
        QCOMPARE(m_bed.flash()->openCount(), m_bed.flash()->closeCount());
    }

    // Block 300 is 0x012C, and bytes 4 and 5 of the command must carry it with the most
    // significant byte first.
    void blockNumberTravelsBigEndian()
    {
        std::unique_ptr<Zelto30Under> client = makeClient();
        QByteArray out;
        QVERIFY(client->readData(out, 0x10, 512, 512, 300));
        const QByteArray command = commandBytes(m_bed.flash()->commands().value(0));
        QCOMPARE(command.mid(4, 2), QByteArray::fromHex("012C"));
    }

    void fileWriteSendsWholeBlocks()
    {
        // 5000 bytes at 2048: blocks 0 and 1 full, block 2 with the last 904 bytes and then zeros.
        QByteArray content(5000, '\0');
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(1 + i % 200);
        const QString path = m_bed.folder()->filePath(QStringLiteral("image.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        std::unique_ptr<Zelto30Under> client = makeClient();

        // Writes to area 0x0C land in the internal flash, and 2048 bytes are 4 units of 512.
        QVERIFY(client->writeData(path, 0x0C, 2048));
        const QVector<JXSimulatedFlashDevice::Command> log = m_bed.flash()->commands();
        QCOMPARE(log.size(), 3);
        // 5000 - 4096 = 904 bytes are left for block 2, which is padded to 2048 with 1144 zeros.
        QByteArray lastBlock = content.mid(4096) + QByteArray(2048 - 904, '\0');
        const QByteArray expected[3] = {content.left(2048), content.mid(2048, 2048), lastBlock};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(commandBytes(log.at(i)), cdb(0x2A, i, 0x0C, 4));
            // Each command carries exactly one block of data, the padded last one included.
            QCOMPARE(log.at(i).record.dataLength, quint32(2048));
            QCOMPARE(log.at(i).block.left(2048), expected[i]);
        }
        QCOMPARE(m_bed.flash()->internalFlash().left(3 * 2048), content + QByteArray(2048 - 904, '\0'));

        // A failed block ends the write there.
        m_bed.flash()->clearCommands();
        // Commands count from 1. Failing the second leaves two commands logged, and block 2 is
        // never sent.
        m_bed.flash()->setFailAtCommand(2);
        QVERIFY(!client->writeData(path, 0x0C, 2048));
        QCOMPARE(m_bed.flash()->commands().size(), 2);
        // A missing file sends nothing.
        m_bed.flash()->clearCommands();
        QVERIFY(!client->writeData(m_bed.folder()->filePath(QStringLiteral("missing.bin")), 0x0C, 2048));
        QVERIFY(m_bed.flash()->commands().isEmpty());
        QCOMPARE(m_bed.flash()->openCount(), m_bed.flash()->closeCount());
    }

    void byteArrayWriteOfTheWholeFlashPadsWithErasedBytes()
    {
        std::unique_ptr<Zelto30Under> client = makeClient();
        QByteArray data("first-generation image");
        // A count of 0 writes the whole flash. The array grows to kFlashSize with 0xFF bytes and
        // goes out as 256 blocks of 4096 bytes (8 units of 512) to area 0x0F, which lands in the
        // external flash.
        QVERIFY(client->writeData(&data, 0x0F, 4096, 0));
        QCOMPARE(data.size(), kFlashSize);
        QCOMPARE(m_bed.flash()->commands().size(), 256);
        QCOMPARE(commandBytes(m_bed.flash()->commands().at(255)), cdb(0x2A, 255, 0x0F, 8));
        const QByteArray expected = QByteArray("first-generation image").leftJustified(kFlashSize, char(0xFF));
        QCOMPARE(data, expected);
        QCOMPARE(m_bed.flash()->externalFlash(), expected);
        // The temporary file stays behind.
        QVERIFY(QFile::exists(JXEnv::getInstance()->getTmpFolder() + QLatin1String("/Zelto30flash.tmp")));

        // More bytes than the array holds: nothing is sent.
        m_bed.flash()->clearCommands();
        QByteArray shortData(100, 'x');
        QVERIFY(!client->writeData(&shortData, 0x0F, 4096, 200));
        QVERIFY(m_bed.flash()->commands().isEmpty());
    }

    void byteArrayWriteOnAFullDiskSendsNothing()
    {
        if (!JXRealMount::isPossible())
            QSKIP("needs root to mount a tmpfs");
        const QString tmp = JXEnv::getInstance()->getTmpFolder();
        JXRealMount mount;
        // A 64k tmpfs over the temporary folder can't hold the 1 MB temporary file, so writeData
        // fails before sending anything and the flash keeps its erased bytes.
        QVERIFY(mount.mountTmpfs(tmp, QStringLiteral("64k")));
        std::unique_ptr<Zelto30Under> client = makeClient();

        QByteArray data(kFlashSize, 'd');
        QVERIFY(!client->writeData(&data, 0x0F, 4096, 0));
        QVERIFY(m_bed.flash()->commands().isEmpty());
        QCOMPARE(m_bed.flash()->externalFlash(), QByteArray(kFlashSize, char(0xFF)));
    }

    void eraseWaitsOnlyAfterASuccessfulErase()
    {
        m_bed.flash()->setExternalFlash(QByteArray(kFlashSize, 'a'));
        std::unique_ptr<Zelto30Under> client = makeClient();
        // Without a device taken by a backup nothing is erased.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("nothing tells which device the erase is for"));
        QVERIFY(!client->eraseExtFlash());
        QVERIFY(m_bed.flash()->commands().isEmpty());
        // takeDeviceForErase supplies the device the erase needs. Any commands it sends are
        // cleared right after.
        client->takeDeviceForErase();
        m_bed.flash()->clearCommands();

        QVERIFY(client->eraseExtFlash());
        // The erase, then after the pause the device's UUID.
        QCOMPARE(m_bed.flash()->commands().size(), 2);
        // The UUID read is 0x28 of block 0 in area 3, four 512-byte units long.
        QCOMPARE(commandBytes(m_bed.flash()->commands().at(1)), cdb(0x28, 0, 3, 4));
        const JXSimulatedFlashDevice::Command erase = m_bed.flash()->commands().at(0);
        // The erase itself writes one 512-byte sector of zeros to area 0x0E. After it, the
        // simulated external flash is all 0xFF.
        QCOMPARE(commandBytes(erase), cdb(0x2A, 0, 0x0E, 1));
        QCOMPARE(erase.record.dataLength, quint32(512));
        QCOMPARE(erase.block.left(512), QByteArray(512, '\0'));
        QCOMPARE(m_bed.flash()->externalFlash(), QByteArray(kFlashSize, char(0xFF)));
        // A single pause of 5000 on the virtual clock comes between the erase and the UUID read.
        QCOMPARE(m_bed.clock()->sleeps(), QVector<qint64>{5000});

        // A refused erase is reported and not waited for.
        m_bed.clock()->clear();
        // Failing command 1 refuses the erase itself. The next call fails already at opening the
        // device.
        m_bed.flash()->setFailAtCommand(1);
        QVERIFY(!client->eraseExtFlash());
        m_bed.flash()->setFailOnOpen(true);
        QVERIFY(!client->eraseExtFlash());
        QVERIFY(m_bed.clock()->waits().isEmpty());
        QCOMPARE(m_bed.flash()->openCount(), m_bed.flash()->closeCount());
    }

    // A format takes the user's data: what the device holds is read just before and kept as a backup; without one
    // nothing is erased.
    void formatKeepsTheDeviceDataFirst_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("backup kept") << QString();
        QTest::newRow("flash read fails") << QStringLiteral("read");
        QTest::newRow("backup can not be written") << QStringLiteral("backup");
    }

    void formatKeepsTheDeviceDataFirst()
    {
        QFETCH(QString, failure);
        // The device holds deviceFlash()'s image, and the backup must equal it byte for byte.
        const QByteArray flash = deviceFlash();
        m_bed.flash()->setExternalFlash(flash);
        std::unique_ptr<Zelto30Under> client = makeClient();
        if (failure == QLatin1String("read")) {
            // The backup's own read of the flash, right after the image is read whole, fails.
            m_bed.failTheCommandAfter([this] { makeClient()->readPSF(); });
        } else if (failure == QLatin1String("backup")) {
            // Blocking the user-data folder keeps the backup from being written.
            QVERIFY(m_bed.blockUserDataFolder());
        }

        // formatDevice returns nothing, so the outcome is read from the command log and the flash.
        client->formatDevice();
        const bool erased = failure.isEmpty();
        // The erase command (0x2A, block 0, area 0x0E, one unit) appears once only when the backup
        // was kept.
        QCOMPARE(commandList(m_bed.flash()->commands()).count(cdb(0x2A, 0, 0x0E, 1)), erased ? 1 : 0);
        QVERIFY(m_bed.flash()->externalFlash() == (erased ? QByteArray(kFlashSize, char(0xFF)) : flash));
        if (erased) {
            // Exactly one backup is listed, and it holds the flash as it was before the erase.
            const QStringList backups = client->flashBackups();
            QCOMPARE(backups.size(), 1);
            QVERIFY(fileBytes(backups.last()) == flash);
        }
    }

    // reset and resetWithIAPFlag each write one 512-byte zero sector, to areas 0x00 and 0x01. The
    // simulated device records resets 0 and 1 and leaves the flash erased.
    void resetsWriteOneBlockOfZeros()
    {
        std::unique_ptr<Zelto30Under> client = makeClient();
        QVERIFY(client->reset());
        QVERIFY(client->resetWithIAPFlag());
        const QVector<JXSimulatedFlashDevice::Command> log = m_bed.flash()->commands();
        QCOMPARE(log.size(), 2);
        QCOMPARE(commandBytes(log.at(0)), cdb(0x2A, 0, 0x00, 1));
        QCOMPARE(commandBytes(log.at(1)), cdb(0x2A, 0, 0x01, 1));
        QCOMPARE(log.at(0).block.left(512), QByteArray(512, '\0'));
        QCOMPARE(m_bed.flash()->resets(), (QList<int>{0, 1}));
        QCOMPARE(m_bed.flash()->externalFlash(), QByteArray(kFlashSize, char(0xFF)));
    }

    void layoutTable()
    {
        std::unique_ptr<Zelto30Under> client = makeClient();
        client->setFlashDef();
        const quint32* def = client->getFlashDef();
        // Words 0 and 42 both hold 0x6000, the size of the header area that is read as six
        // 4096-byte blocks elsewhere in this file.
        QCOMPARE(def[0], 0x6000u);
        QCOMPARE(def[42], 0x6000u);
        // Group 8 ends inside the language area; both are as the device lays them out.
        QCOMPARE(def[32], 0xF5000u);
        QCOMPARE(def[38], 0xF2000u);
        QCOMPARE(def[27], 0u);
        QCOMPARE(def[29], 0u);
        quint64 sizes = 0;
        // The words at 5, 9, 13, 16, 19, 23, 28 and 33 add up to 974712, the same total that
        // getInternalStorage reports below.
        for (int word : {5, 9, 13, 16, 19, 23, 28, 33})
            sizes += def[word];
        QCOMPARE(sizes, quint64(974712));
    }

    void flashHeaderSlotWalk_data()
    {
        QTest::addColumn<int>("freeSlot");     // -1: none
        QTest::addColumn<int>("expectedMark"); // -1: a zero record
        // 96 slots of 256 bytes fill the 0x6000-byte header area. The record taken is the slot
        // before the first free one, and a free slot 0 wraps round to slot 95.
        QTest::newRow("first slot free: the last slot") << 0 << 95;
        QTest::newRow("slot 3 free: slot 2") << 3 << 2;
        QTest::newRow("last slot free: the one before") << 95 << 94;
        // With every slot written, no slot qualifies and the record is all zeros.
        QTest::newRow("no free slot") << -1 << -1;
    }

    void flashHeaderSlotWalk()
    {
        QFETCH(int, freeSlot);
        QFETCH(int, expectedMark);
        QByteArray area;
        for (int slot = 0; slot < 96; ++slot)
            area += slot == freeSlot ? QByteArray(256, char(0xFF)) : headerSlot(slot);
        seedFlash(0, area);
        std::unique_ptr<Zelto30Under> client = makeClient();
        // Filling the record with 'x' first proves that a zero record is written, not left over.
        client->record().fill('x');

        QByteArray unused;
        // getFlashInfo succeeds even when no slot qualifies.
        QVERIFY(client->getFlashInfo(client->record().data(), 212, unused));
        const QByteArray record = client->getFlashHeaderRecord();
        // Only the first 212 bytes of a 256-byte slot make up the record.
        QCOMPARE(record.size(), 212);
        if (expectedMark < 0)
            QCOMPARE(record, QByteArray(212, '\0'));
        else
            QCOMPARE(record, headerSlot(expectedMark).left(212));
        // In every row the whole area is read as 0x6000 / 4096 = 6 blocks.
        QCOMPARE(m_bed.flash()->commands().size(), 6);
    }

    void unreadableHeaderAreaLeavesAZeroRecord()
    {
        std::unique_ptr<Zelto30Under> client = makeClient();
        client->record().fill('x');
        // Failing command 3 breaks the header read at its third block. The call returns false and
        // the record is zeroed.
        m_bed.flash()->setFailAtCommand(3);
        QByteArray unused;
        QVERIFY(!client->getFlashInfo(nullptr, 212, unused));
        QCOMPARE(client->getFlashHeaderRecord(), QByteArray(212, '\0'));
        qint64 total = -1;
        qint64 free = -1;
        m_bed.flash()->setFailOnOpen(true);
        // A device that can't be opened gives no storage figures.
        QVERIFY(!client->getInternalStorage(total, free));
    }

    void finalizedRecordCarriesTotalAndChecksum_data()
    {
        // Free counts sit at byte 66 (16 bits) and at 76, 88, …, 148 (32 bits each, 12 bytes
        // apart). finalizeFlashInfo writes their sum at 204 and the byte sum of 66..207, shifted
        // left by 16, at 208.
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<quint32>("total");
        QTest::addColumn<quint32>("checksum");
        QByteArray zero(212, '\0');
        QTest::newRow("all free counts zero") << zero << 0u << 0u;
        QByteArray small = zero;
        putU16(small, 66, 1);
        putU32(small, 76, 2);
        small[155] = 7; // group 8's address, not a free count
        // Bytes 66..207: 1 + 2 + 7 and the total 3 itself.
        QTest::newRow("hand-made") << small << 3u << quint32(13 << 16);
        QByteArray full = zero;
        putU16(full, 66, 0xFFFF);
        for (int offset : {76, 88, 100, 112, 124, 136, 148})
            putU32(full, offset, 0xFFFFFFFF);
        // The total wraps at 32 bits: 0xFFFF + 7 * 0xFFFFFFFF = 0xFFF8; bytes: 30 bytes of 0xFF, then F8 FF.
        QTest::newRow("wrapping") << full << 0xFFF8u << quint32((30 * 0xFF + 0xF8 + 0xFF) << 16);
    }

    void finalizedRecordCarriesTotalAndChecksum()
    {
        QFETCH(QByteArray, record);
        QFETCH(quint32, total);
        QFETCH(quint32, checksum);
        std::unique_ptr<Zelto30Under> client = makeClient();
        QByteArray image(kFlashSize, 'i');
        QVERIFY(client->finalizeFlashInfo(record.data(), image));

        // The record starts with 0xAA55 in little-endian order, and bytes 2..65 become 0xFF.
        QCOMPARE(qFromLittleEndian<quint16>(record.constData()), quint16(0xAA55));
        QCOMPARE(record.mid(2, 64), QByteArray(64, char(0xFF)));
        QCOMPARE(qFromLittleEndian<quint32>(record.constData() + 204), total);
        QCOMPARE(qFromLittleEndian<quint32>(record.constData() + 208), checksum);
        // The finished record is copied to the start of the image, the rest of the header area is
        // set to 0xFF, and the data beyond it stays.
        QCOMPARE(image.left(212), record);
        QCOMPARE(image.mid(212, kHeaderAreaSize - 212), QByteArray(kHeaderAreaSize - 212, char(0xFF)));
        QCOMPARE(image.mid(kHeaderAreaSize), QByteArray(kFlashSize - kHeaderAreaSize, 'i'));

        QByteArray tooSmall(kHeaderAreaSize - 1, 'i');
        // An image shorter than the header area is refused and left as it was.
        QVERIFY(!client->finalizeFlashInfo(record.data(), tooSmall));
        QCOMPARE(tooSmall, QByteArray(kHeaderAreaSize - 1, 'i'));
    }

    void storageFiguresComeFromTheNewestRecord()
    {
        QByteArray slot = headerSlot(0);
        putU16(slot, 66, 0x100);
        putU32(slot, 76, 0x1000);
        putU32(slot, 148, 0x20000);
        seedFlash(0, slot);
        std::unique_ptr<Zelto30Under> client = makeClient();
        qint64 total = 0;
        qint64 free = 0;
        QVERIFY(client->getInternalStorage(total, free));
        // The total comes from the layout table (974712, as in layoutTable). The free figure adds
        // the record's counts: 0x100 + 0x1000 + 0x20000.
        QCOMPARE(total, qint64(974712));
        QCOMPARE(free, qint64(0x100 + 0x1000 + 0x20000));
    }

    void emptyGroupsAreErasedInTheImage()
    {
        std::unique_ptr<Zelto30Under> client = makeClient();
        client->setFlashDef();
        client->image() = QByteArray(kFlashSize, 'd');
        QByteArray& record = client->record();
        record.fill('\0');
        // Group 4 empty at its start, group 6 empty at an address of the record's choosing, group 8 in use.
        putU32(record, 100, 0x10000);
        // Group 4's free count of 0x10000 is its whole data size, so 0x11000..0x21000 is erased.
        putU32(record, 104, 0x11000);
        putU32(record, 124, 0x6FF0);
        // Group 6 has 0x6FF0 free at 0x23010, its whole size, so the erasing ends at 0x2A000.
        putU32(record, 128, 0x23010);
        putU32(record, 148, 0x100);
        // Group 8's free count of 0x100 is below its size, so its bytes at 0xA8018 stay.
        putU32(record, 152, 0xA8018);
        QVERIFY(client->cleanUnusedFlashArea());
        const QByteArray& image = client->image();
        QCOMPARE(image.mid(0x11000, 0x10000), QByteArray(0x10000, char(0xFF)));
        QCOMPARE(image.mid(0x23010, 0x6FF0), QByteArray(0x6FF0, char(0xFF)));
        // The bytes just before and just after group 4's area stay 'd'.
        QCOMPARE(image.at(0x10FFF), 'd');
        QCOMPARE(image.at(0x21000), 'd');
        QCOMPARE(image.mid(0xA8018, 0x100), QByteArray(0x100, 'd'));

        // Whatever address the record gives an empty ring (past the image, zero, 0x1000 before the end of group 6's
        // area), only the group's own area is erased.
        for (quint32 address : {quint32(kFlashSize - 0x100), 0u, 0x2A000u - 0x1000u}) {
            client->image() = QByteArray(kFlashSize, 'd');
            putU32(record, 104, address);
            putU32(record, 128, address);
            QVERIFY(client->cleanUnusedFlashArea());
            const QByteArray& erased = client->image();
            QCOMPARE(erased.left(0x11000), QByteArray(0x11000, 'd'));
            QCOMPARE(erased.mid(0x11000, 0x10000), QByteArray(0x10000, char(0xFF)));
            // The gap 0x21000..0x23010 between group 4's area and group 6's area stays untouched.
            QCOMPARE(erased.mid(0x21000, 0x2010), QByteArray(0x2010, 'd'));
            QCOMPARE(erased.mid(0x23010, 0x6FF0), QByteArray(0x6FF0, char(0xFF)));
            QCOMPARE(erased.mid(0x2A000), QByteArray(kFlashSize - 0x2A000, 'd'));
        }
    }

    void integrity_data()
    {
        // Two words decide: the one at 0 and the one at 0x5000, which is slot 80 of 256 bytes.
        QTest::addColumn<quint32>("first");
        QTest::addColumn<quint32>("atMark");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("sound");
        // 0xAA55 in the low half of the first word is enough here, with the word at 0x5000 blank.
        QTest::newRow("written header") << 0x1234AA55u << 0xFFFFFFFFu << kFlashSize << true;
        QTest::newRow("marked untrusted") << 0x77A0B2C3u << 0u << kFlashSize << false;
        QTest::newRow("blank header area") << 0xFFFFFFFFu << 0xFFFFFFFFu << kFlashSize << false;
        // A blank first slot with 0xAA55 at 0x5000 still counts as sound.
        QTest::newRow("blank first slot only") << 0xFFFFFFFFu << 0x0000AA55u << kFlashSize << true;
        // This row has the same first word as the written header, but the 0x5003-byte image ends
        // inside the word at 0x5000 and is not sound.
        QTest::newRow("cut image") << 0x1234AA55u << 0u << 0x5003 << false;
    }

    void integrity()
    {
        QFETCH(quint32, first);
        QFETCH(quint32, atMark);
        QFETCH(int, size);
        QFETCH(bool, sound);
        std::unique_ptr<Zelto30Under> client = makeClient();
        QByteArray image(kFlashSize, '\0');
        putU32(image, 0, first);
        putU32(image, 0x5000, atMark);
        client->image() = image.left(size);
        QCOMPARE(client->checkIntegrity(), sound);
    }

    void uuid()
    {
        m_bed.flash()->setUuid("0123456789ABCDEF");
        std::unique_ptr<Zelto30Under> client = makeClient();
        QString uuid;
        QVERIFY(client->getUUID(uuid));
        QCOMPARE(uuid, QStringLiteral("0123456789ABCDEF"));
        // Asked of the device once.
        QVERIFY(client->getUUID(uuid));
        QCOMPARE(m_bed.flash()->commands().size(), 1);

        // With specifyextflash set for Zelto35 in the settings, the same client answers 1003.
        setModelValue(QStringLiteral("Zelto35"), QStringLiteral("specifyextflash"), QStringLiteral("1"));
        QVERIFY(client->getUUID(uuid));
        QCOMPARE(uuid, QStringLiteral("1003"));
        // The setting is turned back to 0 before the next part of the test.
        setModelValue(QStringLiteral("Zelto35"), QStringLiteral("specifyextflash"), QStringLiteral("0"));

        std::unique_ptr<Zelto30Under> unreachable = makeClient();
        m_bed.flash()->setFailOnOpen(true);
        uuid = QStringLiteral("old");
        // A device that can't be opened fails the call and empties the string that was set to
        // "old".
        QVERIFY(!unreachable->getUUID(uuid));
        QVERIFY(uuid.isEmpty());
    }

    void versionsComeFromTheSignature()
    {
        std::unique_ptr<JXMacSCSIService> service(rawFlashService(QStringLiteral("Zelto35")));
        service->setVersions(QStringLiteral("I102"), QStringLiteral("A123"));
        std::unique_ptr<JXClient> client(JXZelto35::create(service.release()));
        QVERIFY(client);
        QString total;
        QString launch;
        QVERIFY(client->getTotal(total));
        QVERIFY(client->getLaunchsec(launch));
        // getTotal answers with the second string given to setVersions, and getLaunchsec with the
        // first.
        QCOMPARE(total, QStringLiteral("A123"));
        QCOMPARE(launch, QStringLiteral("I102"));
    }


    void simulatedDeviceKnobs()
    {
        // What later write-back tests lean on: a flipped byte on one read only, dropped writes, a device that goes.
        QByteArray flash(kFlashSize, '\0');
        m_bed.flash()->setExternalFlash(flash);
        std::unique_ptr<Zelto30Under> client = makeClient();
        // Byte 0x2003 is byte 3 of block 2 at 4096. Only the second read of it comes back
        // inverted, so 0x00 turns into 0xFF.
        m_bed.flash()->setFlipOnRead(0x2003, 2);
        QByteArray first;
        QByteArray second;
        QByteArray third;
        QVERIFY(client->readData(first, 0x10, 4096, 4096, 2));
        QVERIFY(client->readData(second, 0x10, 4096, 4096, 2));
        QVERIFY(client->readData(third, 0x10, 4096, 4096, 2));
        QCOMPARE(first, QByteArray(4096, '\0'));
        QCOMPARE(second.at(3), char(0xFF));
        QCOMPARE(third, first);

        m_bed.flash()->setDropWrites(true);
        QByteArray data(4096, 'w');
        // With writes dropped, writeData still reports success while the flash keeps its zeros.
        QVERIFY(client->writeData(&data, 0x0F, 4096, 4096));
        QCOMPARE(m_bed.flash()->externalFlash(), flash);
        m_bed.flash()->setDropWrites(false);

        m_bed.flash()->clearCommands();
        // The device goes at command 2. A three-block read stops after two commands, and a later
        // read sends none.
        m_bed.flash()->setGoneAtCommand(2);
        QByteArray out;
        QVERIFY(!client->readData(out, 0x10, 3 * 4096, 4096, 0));
        QCOMPARE(m_bed.flash()->commands().size(), 2);
        QVERIFY(!client->readData(out, 0x10, 4096, 4096, 0));
        QCOMPARE(m_bed.flash()->commands().size(), 2);
        QCOMPARE(m_bed.flash()->openCount(), m_bed.flash()->closeCount());
    }

    void storageFiguresLeavePendingDeletesAlone()
    {
        // The workout and track rings (groups 2, 4, 6 and 8) full on the device.
        QByteArray flash = deviceFlash();
        for (int offset : {76, 100, 124, 148})
            putU32(flash, offset, 0);
        m_bed.flash()->setExternalFlash(flash);
        std::unique_ptr<Zelto30Under> client = makeClient();
        QVERIFY(client->loadExtFlash());
        // No workout and no recorded track: the deletes describe the workout rings (groups 2 and 6) and the track
        // rings (groups 4 and 8) as empty.
        static_cast<void>(client->deleteWorkouts({0})); // the rings it describes are checked below
        static_cast<void>(client->deleteRoutes({0}));   // the rings it describes are checked below
        // The record the deletes leave is kept, to show that getInternalStorage does not change
        // it.
        const QByteArray pending = client->getFlashHeaderRecord();
        qint64 total = 0;
        qint64 free = -1;
        QVERIFY(client->getInternalStorage(total, free));
        // The figures are the device's: groups 1, 3, 5 and 7 free, the others full.
        QCOMPARE(free, qint64(0xB90 - 148 + 0x81CC + 0x2000 + 0x7DFDC));
        QCOMPARE(client->getFlashHeaderRecord(), pending);

        // runFinalize writes the pending record to the device, and only after that do the rings
        // show as empty there.
        QVERIFY(client->runFinalize());
        const QByteArray device = m_bed.flash()->externalFlash();
        // Free count at the entry's start: group 2 at 76, 4 at 100, 6 at 124, 8 at 148; each its data size.
        const struct
        {
            int offset;
            quint32 size;
        } groups[] = {{76, 0x1268}, {100, 0x10000}, {124, 0x6FF0}, {148, 0x4CFE8}};
        for (const auto& group : groups)
            QCOMPARE(qFromLittleEndian<quint32>(device.constData() + group.offset), group.size);
    }
};

QTEST_GUILESS_MAIN(TestJXZelto30Flash)
#include "tst_jxzelto30flash.moc"
