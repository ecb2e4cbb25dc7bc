/*
 * Tests JXMacSCSIService against a simulated system root and a simulated flash device that records
 * each command it gets, stores written blocks and can be made to fail on open, on a chosen
 * command, or vanish. Each test function gets a fresh temporary root, a device stick, a second
 * disk of another vendor, and a flash device registered with the layer, all torn down again in
 * cleanup. Tests drive the service's block write and erase, its raw client calls, and its
 * signature and UUID reads. They then compare the recorded command bytes, data lengths,
 * directions, padded blocks and open and close counts with what the service must produce.
 */
#include <QtTest>

#include <QTemporaryDir>

#include <memory>

#include "jxsimulatedflashdevice.h"
#include "jxsimulatedsystem.h"
#include "system/jxmacscsiservice.h"
#include "system/jxoperatingsystem.h"
#include "system/jxscsideviceservice.h"

namespace {

// Builds a device description with only the generic name set; the tests use "sg1" for the flash
// target and "sg2" for the other-vendor disk.
JXScsiDevice node(const QString& genericName)
{
    JXScsiDevice device;
    device.genericName = genericName;
    return device;
}

// Returns just the first commandLength bytes of the recorded command, so the trailing unused bytes
// are compared separately.
QByteArray commandBytes(const JXSimulatedFlashDevice::Command& command)
{
    return QByteArray(reinterpret_cast<const char*>(command.record.command), int(command.record.commandLength));
}

// Builds the expected 10-byte write command: opcode 0x2A, the block number big-endian in bytes 4
// and 5, the area in byte 6 and the size code in byte 8. Only 16-bit block numbers fit, e.g. block
// 300 gives bytes 0x01 and 0x2C.
QByteArray writeCommand(int block, int area, int sizeCode)
{
    const char bytes[10] = {0x2A, 0, 0, 0, char(block / 256), char(block % 256), char(area), 0, char(sizeCode), 0};
    return QByteArray(bytes, 10);
}

// Fills a buffer whose 4096-byte chunks differ from each other. Byte 0 of chunk 0 is 0, while byte
// 0 of chunk 1 is (28672 + 1) & 0xFF = 1. A block sent to the wrong place therefore fails the
// comparison.
QByteArray pattern(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 4096) & 0xFF);
    return data;
}

} // namespace

class TestJXSCSIDeviceService : public QObject
{
    Q_OBJECT

private:
    // Owned in creation order and released in reverse in cleanup, so the flash device and
    // simulated system never outlive the temporary directory that holds the root.
    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<JXSimulatedSystem> m_system;
    std::unique_ptr<JXSimulatedFlashDevice> m_flash;

private slots:
    // Gives each test its own simulated root with a stick and a second disk, sdc, exposed as sg2
    // under a different vendor. The layer is pointed at that root before the flash device
    // registers.
    void init()
    {
        m_temp.reset(new QTemporaryDir);
        QVERIFY(m_temp->isValid());
        m_system.reset(new JXSimulatedSystem(m_temp->path() + QLatin1String("/root")));
        QVERIFY(m_system->addVexmorStick(m_temp->path() + QLatin1String("/stick")));
        JXSimulatedSystem::Disk other;
        other.name = QStringLiteral("sdc");
        other.minor = 32;
        other.usbManufacturer = QStringLiteral("Kingmax");
        other.scsiVendor = QStringLiteral("KMX");
        other.genericName = QStringLiteral("sg2");
        other.host = 7;
        QVERIFY(m_system->addDisk(other));
        JXOperatingSystem::setSystemRoot(m_system->root());
        m_flash.reset(new JXSimulatedFlashDevice);
        m_flash->registerWithLayer();
    }

    // Clears the global scsi provider and system root before freeing the objects. The provider set
    // in deviceLookedUpOnce captures a local counter by reference and would otherwise outlive it.
    void cleanup()
    {
        JXOperatingSystem::setSimulatedScsiProvider(nullptr);
        JXOperatingSystem::setSystemRoot(QString());
        m_flash.reset();
        m_system.reset();
        m_temp.reset();
    }

    void writeFlashBlocks_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<int>("firstBlock");
        QTest::addColumn<int>("commands");
        // 8192 / 4096 gives two full blocks; adding 100 bytes gives a third, partial block; 1536 /
        // 512 gives three blocks with size code 1.
        QTest::newRow("two blocks") << 8192 << 4096 << 300 << 2;
        QTest::newRow("two blocks and a tail") << 8192 + 100 << 4096 << 300 << 3;
        QTest::newRow("small blocks") << 1536 << 512 << 0 << 3;
        // Blocks 65534 and 65535 are the last two numbers the two-byte block field can hold.
        QTest::newRow("last block number") << 8192 << 4096 << 65534 << 2;
    }

    // Each command must carry one block: the next block number, area 15, size code blockSize /
    // 512, and blockSize data bytes sent to the device. The whole run must use one open and one
    // close.
    void writeFlashBlocks()
    {
        QFETCH(int, size);
        QFETCH(int, blockSize);
        QFETCH(int, firstBlock);
        QFETCH(int, commands);
        QByteArray data = pattern(size);
        JXMacSCSIService service(node(QStringLiteral("sg1")));
        QVERIFY(service.writeFlashBlocks(data.data(), 15, size, blockSize, firstBlock));

        const QVector<JXSimulatedFlashDevice::Command> sent = m_flash->commands();
        QCOMPARE(sent.size(), commands);
        for (int i = 0; i < commands; ++i) {
            const JXSimulatedFlashDevice::Command& command = sent.at(i);
            QCOMPARE(commandBytes(command), writeCommand(firstBlock + i, 15, blockSize / 512));
            // Bytes 10 to 15 of the 16-byte command field must stay zero for a 10-byte command.
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(command.record.command) + 10, 6), QByteArray(6, '\0'));
            QCOMPARE(command.record.dataLength, quint32(blockSize));
            QCOMPARE(command.direction, JXScsiDirection::ToDevice);
            // The last block is padded with 0xFF; the transport's block with zeros.
            QByteArray expected = data.mid(i * blockSize, blockSize).leftJustified(blockSize, char(0xFF));
            QCOMPARE(command.block.left(blockSize), expected);
            // The transport block is always 4096 bytes, so a 512-byte block is followed by 3584
            // zeros.
            QCOMPARE(command.block.mid(blockSize), QByteArray(4096 - blockSize, '\0'));
            QCOMPARE(m_flash->storedBlock(15, firstBlock + i), expected);
        }
        QCOMPARE(m_flash->openCount(), 1);
        QCOMPARE(m_flash->closeCount(), 1);
    }

    // Checks the raw bytes for one case: 300 = 1 * 256 + 44 gives 0x01 and 0x2C, and 4096 / 512
    // gives size code 8.
    void blockNumberBytes()
    {
        QByteArray data = pattern(4096);
        JXMacSCSIService service(node(QStringLiteral("sg1")));
        QVERIFY(service.writeFlashBlocks(data.data(), 15, 4096, 4096, 300));
        const QByteArray command = commandBytes(m_flash->commands().value(0));
        QCOMPARE(quint8(command.at(4)), quint8(0x01));
        QCOMPARE(quint8(command.at(5)), quint8(0x2C));
        QCOMPARE(quint8(command.at(8)), quint8(8));
    }

    void eraseFlashBlocks_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<int>("firstBlock");
        QTest::addColumn<QList<int>>("erased");
        // The erase count rounds up: 4097 bytes at 4096 per block touches blocks 300 and 301,
        // while a single byte still erases one block.
        QTest::newRow("one byte over") << 4097 << 4096 << 300 << QList<int>{300, 301};
        QTest::newRow("exact") << 8192 << 4096 << 7 << QList<int>{7, 8};
        QTest::newRow("small") << 1 << 4096 << 0 << QList<int>{0};
        QTest::newRow("small blocks") << 1024 << 512 << 65534 << QList<int>{65534, 65535};
    }

    // First writes one block at firstBlock so the erase can be shown to clear it. Recorded
    // commands are then cleared, so only the erase commands are counted.
    void eraseFlashBlocks()
    {
        QFETCH(int, size);
        QFETCH(int, blockSize);
        QFETCH(int, firstBlock);
        QFETCH(QList<int>, erased);
        QByteArray data = pattern(4096);
        JXMacSCSIService service(node(QStringLiteral("sg1")));
        QVERIFY(service.writeFlashBlocks(data.data(), 15, 4096, 4096, firstBlock));
        m_flash->clearCommands();

        QVERIFY(service.eraseFlashBlocks(size, blockSize, firstBlock));
        const QVector<JXSimulatedFlashDevice::Command> sent = m_flash->commands();
        QCOMPARE(sent.size(), erased.size());
        for (int i = 0; i < sent.size(); ++i) {
            // Always size code 1 and 512 zero bytes, whatever the block size.
            QCOMPARE(commandBytes(sent.at(i)), writeCommand(erased.at(i), 24, 1));
            QCOMPARE(sent.at(i).record.dataLength, quint32(512));
            QCOMPARE(sent.at(i).block, QByteArray(4096, '\0'));
        }
        // The device's own record of erased blocks must match the expected numbers in order.
        QCOMPARE(m_flash->erasedBlocks(), erased);
        QVERIFY(m_flash->storedBlock(15, firstBlock).isEmpty());
    }

    void failingCommand_data()
    {
        // failAt is the 1-based index of the command the device rejects. sent counts the commands
        // recorded, including the rejected one.
        QTest::addColumn<bool>("erase");
        QTest::addColumn<int>("failAt");
        QTest::addColumn<int>("sent");
        QTest::newRow("write, first block") << false << 1 << 1;
        QTest::newRow("write, second block") << false << 2 << 2;
        // 8192 + 10 bytes make three commands, so failing at 3 hits the 10-byte tail.
        QTest::newRow("write, tail") << false << 3 << 3;
        QTest::newRow("erase, second block") << true << 2 << 2;
    }

    // A failed block stops the operation; earlier blocks stay written.
    void failingCommand()
    {
        QFETCH(bool, erase);
        QFETCH(int, failAt);
        QFETCH(int, sent);
        QByteArray data = pattern(8192 + 10);
        JXMacSCSIService service(node(QStringLiteral("sg1")));
        m_flash->setFailAtCommand(failAt);
        if (erase)
            QVERIFY(!service.eraseFlashBlocks(3 * 4096, 4096, 40));
        else
            QVERIFY(!service.writeFlashBlocks(data.data(), 15, data.size(), 4096, 40));
        QCOMPARE(m_flash->commands().size(), sent);
        // The channel is closed once even when a command fails midway.
        QCOMPARE(m_flash->closeCount(), 1);
        if (!erase) {
            // Blocks before the failing one hold their data; the failing block stored nothing.
            for (int block = 0; block < failAt - 1; ++block)
                QCOMPARE(m_flash->storedBlock(15, 40 + block), data.mid(block * 4096, 4096));
            QVERIFY(m_flash->storedBlock(15, 40 + failAt - 1).isEmpty());
        }
    }

    void failingOpen()
    {
        QByteArray data = pattern(4096);
        JXMacSCSIService service(node(QStringLiteral("sg1")));
        m_flash->setFailOnOpen(true);
        QVERIFY(!service.writeFlashBlocks(data.data(), 15, 4096, 4096, 0));
        QVERIFY(!service.eraseFlashBlocks(4096, 4096, 0));
        // Starts from a non-empty value to show that a failed UUID read empties the string.
        QString uuid = QStringLiteral("old");
        QVERIFY(!service.readDeviceUUID(uuid));
        QVERIFY(uuid.isEmpty());
        // A failed open gives an empty signature rather than stale data, and no command reaches
        // the device.
        QVERIFY(service.readDeviceSignature().isEmpty());
        QCOMPARE(m_flash->commands().size(), 0);
    }

    // The layer's look-up of the device is made once per service; after the device went (a failed command, then a
    // failed open) it is made anew, and a device that stays away fails cleanly.
    void deviceLookedUpOnce()
    {
        int lookups = 0;
        JXSimulatedFlashDevice* flash = m_flash.get();
        // Counts each time the layer asks for a channel; the lambda captures a local, which
        // cleanup later unregisters.
        JXOperatingSystem::setSimulatedScsiProvider([&lookups, flash](const JXScsiDevice&) {
            ++lookups;
            return flash->createChannel();
        });
        QByteArray data = pattern(8192);
        JXMacSCSIService service(node(QStringLiteral("sg1")));
        QString uuid;
        QVERIFY(service.writeFlashBlocks(data.data(), 15, data.size(), 4096, 0));
        QVERIFY(service.eraseFlashBlocks(4096, 4096, 1));
        QVERIFY(service.readDeviceUUID(uuid));
        // Three operations share one look-up, but each opens and closes the channel itself.
        QCOMPARE(lookups, 1);
        QCOMPARE(m_flash->openCount(), 3);
        QCOMPARE(m_flash->closeCount(), 3);

        // The device goes away at its second command. The next write sends both blocks (4 earlier
        // + 2 = 6 commands) and still closes.
        m_flash->setGoneAtCommand(2);
        QVERIFY(!service.writeFlashBlocks(data.data(), 15, data.size(), 4096, 4));
        QCOMPARE(m_flash->closeCount(), 4);
        // Later calls look the device up again (lookups 2 and 3) but open nothing, so counts of
        // opens and commands stay as they were.
        QVERIFY(!service.writeFlashBlocks(data.data(), 15, data.size(), 4096, 4));
        QVERIFY(!service.readDeviceUUID(uuid));
        QCOMPARE(m_flash->commands().size(), 6);
        QCOMPARE(m_flash->openCount(), 4);
        QCOMPARE(lookups, 3);

        // Once the device is back, the next write looks it up a fourth time and the write after it
        // reuses that look-up. Block 7 holds the second half of the data written from block 6.
        m_flash->setGoneAtCommand(0);
        QVERIFY(service.writeFlashBlocks(data.data(), 15, data.size(), 4096, 4));
        QVERIFY(service.writeFlashBlocks(data.data(), 15, data.size(), 4096, 6));
        QCOMPARE(lookups, 4);
        QCOMPARE(m_flash->storedBlock(15, 7), data.mid(4096));
        QCOMPARE(m_flash->openCount(), m_flash->closeCount());
    }

    void rejectedArguments_data()
    {
        QTest::addColumn<bool>("erase");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<int>("firstBlock");
        // Block sizes must be positive multiples of 512 up to the 4096-byte transport block.
        QTest::newRow("block size 0") << false << 4096 << 0 << 0;
        QTest::newRow("erase block size 0") << true << 4096 << 0 << 0;
        QTest::newRow("block size over 4096") << false << 8192 << 8192 << 0;
        QTest::newRow("block size not of 512") << false << 4000 << 1000 << 0;
        QTest::newRow("negative block size") << true << 4096 << -512 << 0;
        QTest::newRow("negative size") << false << -1 << 4096 << 0;
        QTest::newRow("negative block") << false << 4096 << 4096 << -1;
        // Every touched block must fit in 16 bits: 8192 bytes at 65535 would need 65536, and so
        // would the 1-byte tail in the next row.
        QTest::newRow("past 65535") << false << 8192 << 4096 << 65535;
        QTest::newRow("tail past 65535") << false << 4096 + 1 << 4096 << 65535;
        QTest::newRow("erase past 65535") << true << 4097 << 4096 << 65535;
        QTest::newRow("far past 65535") << false << 4096 << 4096 << 70000;
        // Nothing is sent for less than one block, nor for an empty erase.
        QTest::newRow("short write") << false << 100 << 4096 << 0;
        QTest::newRow("empty erase") << true << 0 << 4096 << 0;
    }

    void rejectedArguments()
    {
        QFETCH(bool, erase);
        QFETCH(int, size);
        QFETCH(int, blockSize);
        QFETCH(int, firstBlock);
        // The buffer is larger than any size in the table, so each rejection comes from argument
        // checks rather than a short buffer.
        QByteArray data = pattern(16384);
        JXMacSCSIService service(node(QStringLiteral("sg1")));
        if (erase)
            QVERIFY(!service.eraseFlashBlocks(size, blockSize, firstBlock));
        else
            QVERIFY(!service.writeFlashBlocks(data.data(), 15, size, blockSize, firstBlock));
        QCOMPARE(m_flash->commands().size(), 0);
    }

    // Checks the raw client path directly: data over 4096 bytes and command lengths of 0 or 17 are
    // refused before anything is sent. 17 exceeds the 16-byte command field.
    void transportLimits()
    {
        JXMacSCSIService service(node(QStringLiteral("sg1")));
        QVERIFY(service.openClient());
        // Only the first byte is set; the rest of the array is zero.
        const unsigned char command[17] = {0x2A};
        const QByteArray data(4097, 'x');
        const auto bytes = reinterpret_cast<const unsigned char*>(data.constData());
        unsigned char buffer[4097];
        QVERIFY(!service.writeClient(command, 10, bytes, 4097));
        QVERIFY(!service.readClient(command, 10, buffer, 4097));
        QVERIFY(!service.writeClient(command, 17, bytes, 10));
        QVERIFY(!service.writeClient(command, 0, bytes, 10));
        QCOMPARE(m_flash->commands().size(), 0);

        // 100 bytes travel in a block that is zero after them.
        const QByteArray write = writeCommand(5, 15, 1);
        // A 100-byte payload under a 10-byte write command is accepted, and the record keeps the
        // true lengths.
        QVERIFY(service.writeClient(reinterpret_cast<const unsigned char*>(write.constData()), 10, bytes, 100));
        const JXSimulatedFlashDevice::Command sent = m_flash->commands().value(0);
        QCOMPARE(sent.record.commandLength, 10u);
        QCOMPARE(sent.record.dataLength, 100u);
        QCOMPARE(sent.block.left(100), data.left(100));
        QCOMPARE(sent.block.mid(100), QByteArray(4096 - 100, '\0'));
        QVERIFY(service.closeClient());
    }

    // The signature read must send a 6-byte command with a 128-byte length, reading from the
    // device. The UUID read must send a 10-byte command with area 3 and size code 4, so 4 * 512 =
    // 2048 bytes.
    void signatureAndUuid()
    {
        QByteArray signature(128, '\0');
        // Only parts of the 128-byte buffer are filled; the rest stays zero and must come back
        // unchanged.
        signature.replace(0, 28, "VEXMOR:zelto:Zelto:TIRNA ...");
        signature.replace(60, 9, "IAP I1.02");
        m_flash->setSignature(signature);
        m_flash->setUuid("ZE01ABCDEF012345");
        JXMacSCSIService service(node(QStringLiteral("sg1")));

        QCOMPARE(service.readDeviceSignature(), signature);
        const JXSimulatedFlashDevice::Command inquiry = m_flash->commands().value(0);
        QCOMPARE(commandBytes(inquiry), QByteArray("\x12\x80\x00\x00\x80\x00", 6));
        QCOMPARE(inquiry.record.dataLength, 128u);
        QCOMPARE(inquiry.direction, JXScsiDirection::FromDevice);

        QString uuid;
        QVERIFY(service.readDeviceUUID(uuid));
        QCOMPARE(uuid, QStringLiteral("ZE01ABCDEF012345"));
        const JXSimulatedFlashDevice::Command read = m_flash->commands().value(1);
        QCOMPARE(commandBytes(read), QByteArray("\x28\x00\x00\x00\x00\x00\x03\x00\x04\x00", 10));
        QCOMPARE(read.record.dataLength, 2048u);

        // An all-zero UUID is still 16 characters, and a success.
        m_flash->setUuid(QByteArray(16, '\0'));
        QVERIFY(service.readDeviceUUID(uuid));
        QCOMPARE(uuid, QString(16, QChar(0)));
        // Each read opened and closed the channel in pairs.
        QCOMPARE(m_flash->openCount(), m_flash->closeCount());

        // The service keeps its own copy of the row.
        stRegDevInfo row;
        row.code = QStringLiteral("ZE01");
        row.matchText = QStringLiteral("VEXMOR:zelto");
        service.setRegistryDevInfo(&row);
        row.code = QStringLiteral("XXXX");
        QCOMPARE(service.getRegistryInfo()->code, QStringLiteral("ZE01"));
        // The service reports itself as the SCSI device type.
        QCOMPARE(service.getType(), int(JXDeviceService::DEVICE_SCSI));
    }

    // The simulated device's own check, which every flash test relies on: after a pause of the commanding thread (a
    // wait of the clock, a ready poll) a write or erase is recorded as unchecked until the thread asks the UUID of a
    // device that gives its own, or reads the whole external flash; restarts are not. What a test records here it
    // takes back, so that the device's destruction does not fail the test.
    void simulatedDeviceRecordsWritesAfterAPauseUnchecked()
    {
        // With 8192 bytes of external flash, a read of size code 8 (4096 bytes) covers half of it,
        // so two such reads cover the whole.
        m_flash->setExternalFlashSize(8192);
        std::unique_ptr<JXScsiChannel> channel(m_flash->createChannel());
        QVERIFY(channel->open());
        QByteArray block(JXScsiCommandRecord::BlockSize, '\0');
        // Sends one 10-byte command with the area in byte 6 and the size code in byte 8, moving
        // sizeCode * 512 bytes. Opcode 0x2A goes to the device and every other opcode comes from
        // it.
        auto send = [&](quint8 opcode, quint8 area, quint8 sizeCode) {
            const quint8 command[10] = {opcode, 0, 0, 0, 0, 0, area, 0, sizeCode, 0};
            JXScsiCommandRecord record;
            return record.set(command, sizeof command, sizeCode * 512u) &&
                   channel->execute(record, opcode == 0x2A ? JXScsiDirection::ToDevice : JXScsiDirection::FromDevice,
                                    reinterpret_cast<quint8*>(block.data()));
        };
        enum Uuid { Kept, Blank, Unreadable }; // what the device's UUID becomes before the step
        const struct
        {
            const char* step;
            quint8 opcode; // 0: a pause of the clock
            quint8 area;
            quint8 sizeCode;
            // How many unchecked commands this step adds, read back and drained after each step.
            int unchecked; // recorded by this step
            Uuid uuid;
        } steps[] = {
            {"a write before any pause", 0x2A, 0x0F, 8, 0, Kept},
            {"a pause", 0, 0, 0, 0, Kept},
            {"the erase after it", 0x2A, 0x0E, 1, 1, Kept},
            {"the UUID read", 0x28, 0x03, 4, 0, Kept},
            {"a write after it", 0x2A, 0x0F, 8, 0, Kept},
            {"a ready poll", 0x28, 0x15, 8, 0, Kept},
            {"a write after the poll", 0x2A, 0x0F, 8, 1, Kept},
            {"a restart after the poll", 0x2A, 0x00, 1, 0, Kept},
            {"a read of half the external flash", 0x28, 0x10, 8, 0, Kept},
            {"a write after it", 0x2A, 0x0C, 4, 1, Kept},
            {"a read of the other half", 0x28, 0x10, 8, 0, Kept},
            {"a write of the internal flash after it", 0x2A, 0x0C, 4, 0, Kept},
            {"another pause", 0, 0, 0, 0, Kept},
            {"the UUID read of a blank block", 0x28, 0x03, 4, 0, Blank},
            {"a write after it", 0x2A, 0x0F, 8, 1, Blank},
            {"a failing UUID read", 0x28, 0x03, 4, 0, Unreadable},
            {"a write after it", 0x2A, 0x0F, 8, 1, Unreadable},
        };
        for (const auto& step : steps) {
            // Once made blank, the UUID stays blank for every later step, as nothing sets it back.
            if (step.uuid == Blank)
                m_flash->setUuid(QByteArray(16, '\0'));
            // Set on every step, so the flag is on only for the steps marked Unreadable.
            m_flash->setUuidUnreadable(step.uuid == Unreadable);
            if (step.opcode == 0)
                JXSimulatedFlashDevice::notePause();
            else if (step.uuid != Unreadable || step.opcode != 0x28)
                QVERIFY2(send(step.opcode, step.area, step.sizeCode), step.step);
            else
                QVERIFY2(!send(step.opcode, step.area, step.sizeCode), step.step);
            // Taking the list empties it, so each step's count covers that step alone and nothing
            // is left for the device's destruction to report.
            QVERIFY2(m_flash->takeUncheckedCommands().size() == step.unchecked, step.step);
        }
        static_cast<void>(channel->close()); // the simulated channel always closes
    }

    // Raw writes never reach a disk of another vendor.
    void otherVendorNeverWritten()
    {
        QByteArray data = pattern(4096);
        // sg2 is the Kingmax disk added in init; it must be refused before any open, so open count
        // and command count both stay at zero.
        JXMacSCSIService service(node(QStringLiteral("sg2")));
        QVERIFY(!service.writeFlashBlocks(data.data(), 15, 4096, 4096, 0));
        QVERIFY(!service.eraseFlashBlocks(4096, 4096, 0));
        QCOMPARE(m_flash->openCount(), 0);
        QCOMPARE(m_flash->commands().size(), 0);
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestJXSCSIDeviceService)
#include "tst_jxscsideviceservice.moc"
