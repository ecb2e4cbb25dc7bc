/*
 * Builds 10-byte device commands, with opcode 0x28 to read and 0x2A to write, carrying an area
 * code in byte 6 and a count of 512-byte units in byte 8. Flash is written or erased one block per
 * command with these. Each write or erase first checks its block size and block range, then opens
 * the client and sends the commands through writeClient. It closes the client whatever happened.
 * The result is that of the last command sent, and false when none was sent.
 */
#include "system/jxscsideviceservice.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "jxlog.h"

namespace {

const unsigned char kWriteOpcode = 0x2A;
const int kCommandLength = 10;

// Keeps only the low 16 bits, e.g. block 300 gives 0x01 and 0x2C; the write and erase check the
// range with validBlockRange before any command is built.
void setBlockNumber(unsigned char* command, int block)
{
    command[4] = static_cast<unsigned char>((block / 256) & 0xFF);
    command[5] = static_cast<unsigned char>(block & 0xFF);
}

// The size must be a multiple of 512 from 512 to MaxBlockSize, since byte 8 carries it in 512-byte
// units, e.g. 2048 goes as 4.
bool validBlockSize(int blockSize)
{
    if (blockSize < 512 || blockSize > JXSCSIDeviceService::MaxBlockSize || blockSize % 512 != 0) {
        JX_CRITICAL << "invalid block size" << blockSize;
        return false;
    }
    return true;
}

// The last block must still have a 16-bit number.
bool validBlockRange(int firstBlock, qint64 count)
{
    // The sum is taken in 64 bits so a large firstBlock plus count cannot overflow int; with count
    // 0 it tests firstBlock - 1, which any non-negative start passes.
    if (firstBlock < 0 || qint64(firstBlock) + count - 1 > JXSCSIDeviceService::MaxBlockNumber) {
        JX_CRITICAL << "blocks" << firstBlock << "to" << qint64(firstBlock) + count - 1 << "lie beyond block"
                    << int(JXSCSIDeviceService::MaxBlockNumber);
        return false;
    }
    return true;
}

} // namespace

// Checks nothing itself: bits of number above the low 16 are dropped by the shift and the mask,
// and blockSize goes in 512-byte units, e.g. 4096 as 8.
void JXSCSIDeviceService::composeReadCommand(unsigned char (&command)[10], int number, unsigned char area,
                                             int blockSize)
{
    // The block number travels big-endian in bytes 4 and 5.
    std::fill(std::begin(command), std::end(command), 0);
    command[0] = 0x28;
    command[4] = static_cast<unsigned char>(number >> 8);
    command[5] = static_cast<unsigned char>(number & 0xFF);
    command[6] = area;
    command[8] = static_cast<unsigned char>(blockSize / 512);
}

// Only checks and logs, and byteCount 0 passes; a positive multiple of 512 is at least 512, so the
// size rule matches validBlockSize.
bool JXSCSIDeviceService::isReadableRange(int byteCount, int blockSize, int firstBlock)
{
    if (blockSize <= 0 || blockSize > MaxBlockSize || blockSize % 512 != 0 || byteCount < 0 || firstBlock < 0) {
        JX_WARNING << "unreadable block range: block size" << blockSize << ", bytes" << byteCount << ", first"
                   << firstBlock;
        return false;
    }
    return true;
}

bool JXSCSIDeviceService::writeFlashBlocks(char* data, unsigned char area, int size, int blockSize, int firstBlock)
{
    if (!validBlockSize(blockSize))
        return false;
    if (size < 0 || (size > 0 && data == nullptr)) {
        JX_CRITICAL << "invalid data of" << size << "bytes";
        return false;
    }
    // E.g. size 2600 with blockSize 1024 gives two full blocks and a 552-byte tail, so three
    // blocks from firstBlock are range-checked.
    const int fullBlocks = size / blockSize;
    const int tail = size % blockSize;
    if (!validBlockRange(firstBlock, fullBlocks + (tail != 0 ? 1 : 0)))
        return false;
    // The call still goes on: the client is opened and closed, and false comes back, as no command
    // sets result.
    if (fullBlocks == 0)
        JX_CRITICAL << "nothing is written:" << size << "bytes are less than one block";

    if (!openClient()) {
        JX_CRITICAL << "open client failed";
        return false;
    }
    // Only bytes 4 and 5 change from block to block; the area and the unit count stay fixed.
    unsigned char command[kCommandLength] = {
        kWriteOpcode, 0, 0, 0, 0, 0, area, 0, static_cast<unsigned char>(blockSize / 512), 0};
    const unsigned char* next = reinterpret_cast<const unsigned char*>(data);
    bool result = false;
    bool failed = false;
    for (int i = 0; i < fullBlocks; ++i) {
        const int block = firstBlock + i;
        setBlockNumber(command, block);
        result = writeClient(command, kCommandLength, next, static_cast<unsigned long>(blockSize));
        if (!result) {
            JX_CRITICAL << "write client failed at loop " << block;
            failed = true;
            break;
        }
        next += blockSize;
    }
    // The tail only follows a successful full block: a write shorter than one
    // block sends nothing.
    if (tail != 0 && fullBlocks > 0 && !failed) {
        // The tail is padded with 0xFF to a full block: in the 2600-byte example, 552 data bytes
        // and 472 bytes of 0xFF go to block firstBlock + 2.
        QByteArray padded(blockSize, char(0xFF));
        std::memcpy(padded.data(), next, size_t(tail));
        setBlockNumber(command, firstBlock + fullBlocks);
        result = writeClient(command, kCommandLength, reinterpret_cast<const unsigned char*>(padded.constData()),
                             static_cast<unsigned long>(blockSize));
        if (!result)
            JX_CRITICAL << "write client failed";
    }
    static_cast<void>(closeClient()); // the operation has answered; closing only lets go of the handle
    return result;
}

bool JXSCSIDeviceService::eraseFlashBlocks(int size, int blockSize, int firstBlock)
{
    if (!validBlockSize(blockSize))
        return false;
    if (size < 0) {
        JX_CRITICAL << "invalid erase size" << size;
        return false;
    }
    // Rounds up: size 2600 with blockSize 1024 erases three blocks, while size 0 gives count 0 and
    // skips the range check.
    const int count = size / blockSize + (size % blockSize != 0 ? 1 : 0);
    if (count > 0 && !validBlockRange(firstBlock, count))
        return false;
    // The client is still opened and closed, and false comes back, since the loop sets no result.
    if (count == 0)
        JX_CRITICAL << "nothing is erased: the size is 0";

    if (!openClient()) {
        JX_CRITICAL << "open client failed";
        return false;
    }
    // An erase is one 512-byte write of zeros per block to the erase area,
    // whatever the block size.
    const QByteArray zeros(blockSize, '\0');
    // Byte 8 is fixed at 1, one 512-byte unit, matching the 512 bytes sent from zeros.
    unsigned char command[kCommandLength] = {kWriteOpcode, 0, 0, 0, 0, 0, EraseArea, 0, 1, 0};
    bool result = false;
    // Stops at the first failing block: the blocks before it stay erased and false is returned.
    for (int i = 0; i < count; ++i) {
        const int block = firstBlock + i;
        setBlockNumber(command, block);
        result = writeClient(command, kCommandLength, reinterpret_cast<const unsigned char*>(zeros.constData()), 512);
        if (!result) {
            JX_CRITICAL << "erase client failed at loop " << block;
            break;
        }
    }
    static_cast<void>(closeClient()); // the operation has answered; closing only lets go of the handle
    return result;
}
