/*
 * Builds what a test compares against for the first-generation client. It provides ten-byte
 * command blocks, little-endian field writes, a header slot and a parsed device flash. It also
 * gives the command lists that a backup, a later pass check and one write-back attempt send, in
 * order. commandList turns a simulated device's log into the same form, so the two can be compared
 * directly.
 */
#include "jxzelto30fixture.h"

#include <QtEndian>

#include "jxpsfimagefixture.h"

QByteArray commandBytes(const JXSimulatedFlashDevice::Command& command)
{
    return QByteArray(reinterpret_cast<const char*>(command.record.command), int(command.record.commandLength));
}

QByteArray cdb(quint8 opcode, int block, quint8 area, quint8 sizeCode)
{
    // The block number goes high byte first into bytes 4 and 5, the area into byte 6 and the size
    // code into byte 8. For example, block 258 gives 0x01, 0x02.
    const char bytes[10] = {char(opcode),   0, 0, 0, char(block >> 8), char(block & 0xFF), char(area), 0,
                            char(sizeCode), 0};
    return QByteArray(bytes, 10);
}

void putU16(QByteArray& bytes, int offset, quint16 value)
{
    qToLittleEndian(value, bytes.data() + offset);
}

void putU32(QByteArray& bytes, int offset, quint32 value)
{
    qToLittleEndian(value, bytes.data() + offset);
}

QByteArray headerSlot(int mark)
{
    QByteArray slot(256, char(0xFF));
    // Only the first 212 bytes, the record, are zeroed, so bytes 212 to 255 stay 0xFF.
    slot.replace(0, 212, QByteArray(212, '\0'));
    putU16(slot, 0, 0xAA55);
    slot[2] = char(mark);
    return slot;
}

QByteArray deviceFlash()
{
    return PSF1::deviceFlash(QByteArray(4096, '\0'));
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty array rather than an error.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QVector<QByteArray> commandList(const QVector<JXSimulatedFlashDevice::Command>& log)
{
    QVector<QByteArray> list;
    for (const JXSimulatedFlashDevice::Command& command : log)
        list.append(commandBytes(command));
    return list;
}

QVector<QByteArray> backupCommands(bool askingUuid)
{
    QVector<QByteArray> list;
    // Blocks 0 to 255 of area 0x10, read in ascending order.
    for (int block = 0; block < 256; ++block)
        list.append(cdb(0x28, block, 0x10, 8));
    if (askingUuid)
        list.append(cdb(0x28, 0, 0x03, 4));
    return list;
}

QVector<QByteArray> passCheckCommands()
{
    QVector<QByteArray> list{cdb(0x28, 0, 0x03, 4)};
    for (int block = 0; block < 256; ++block)
        list.append(cdb(0x28, block, 0x10, 8));
    return list;
}

QVector<QByteArray> attemptCommands(bool dirty)
{
    // The erase, then the device's UUID after the pause: still the device backed up.
    QVector<QByteArray> list{cdb(0x2A, 0, 0x0E, 1), cdb(0x28, 0, 0x03, 4)};
    for (int block = 0; block < 256; ++block)
        list.append(cdb(0x2A, block, 0x0F, 8));
    // And again after the pause before the read-back.
    list.append(cdb(0x28, 0, 0x03, 4));
    for (int block = 0; block < 256; ++block)
        list.append(cdb(0x28, block, 0x10, 8));
    if (dirty)
        list << cdb(0x2A, 0, 0x0F, 8) << cdb(0x28, 0, 0x10, 8);
    return list;
}
