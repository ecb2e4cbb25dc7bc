/*
 * Keeps a raw-flash device in memory and answers the SCSI commands that its channels send. A
 * device and all of its channels share one State, guarded by its recursive mutex, so a channel
 * keeps working after the device object is gone. SimulatedChannel::execute logs each command and
 * runs the pause-and-check bookkeeping. It then applies the failures a test has set, and answers
 * from executeOnFlash when an external flash is modelled, or else from a per-area block map. The
 * device's setters shape that State beforehand, its getters read it back, and its destructor fails
 * the test when a write or erase came after a pause without a check.
 */
#include "jxsimulatedflashdevice.h"

#include <QHash>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <cstring>

// All of a device's mutable data, held through a shared pointer by the device, each of its
// channels and the layer's provider; the device's methods and the channels lock the mutex before
// touching it.
struct JXSimulatedFlashDevice::State
{
    // Recursive: the command observer may act on the device it observes.
    mutable QRecursiveMutex mutex;
    // The answer to the signature command; setSignature keeps it at exactly 128 bytes.
    QByteArray signature = QByteArray(128, '\0');
    // A UUID of its own unless a test sets another: a blank one tells no device apart.
    QByteArray uuidBlock = QByteArray(2032, '\0') + QByteArray("SIMULATED-DEVICE");
    bool uuidUnreadable = false;
    bool failOnOpen = false;
    // Counts commands down to one that fails; 0 means off. Only commands that pass the open,
    // length and gone checks move it.
    int failCountdown = 0;
    int openChannels = 0;
    int opens = 0;
    int closes = 0;
    QVector<Command> commands;
    QMap<QPair<int, int>, QByteArray> blocks; // (area, block) -> bytes
    // Block numbers erased through area 24 and not written since, whatever area the later write
    // goes to.
    QSet<int> erased;
    // Like failCountdown, but the command that reaches zero sets gone, which fails every later
    // command and open until setGoneAtCommand clears it.
    int goneCountdown = 0;
    bool gone = false;
    QByteArray externalFlash; // empty: the first generation's areas are not modelled
    QByteArray internalFlash;
    int flipAddress = -1;
    int flipCountdown = 0;
    int internalFlipAddress = -1;
    int internalFlips = 0; // < 0: every read
    bool dropWrites = false;
    int busyPolls = 0;
    int failWriteArea = -1;
    int failWriteBlock = -1;
    int failWrites = 0; // < 0: every write
    QList<int> resets;
    int updateNotices = 0;
    // Called after each command is logged and before it is answered; the recursive mutex lets it
    // call back into the device.
    std::function<void(int)> observer;
    // Per commanding thread: its pause count when it last checked the device (or first commanded it), and the bytes
    // of the external flash it has read since its last pause.
    struct Check
    {
        // tPauses when the thread last confirmed the device; a write counts as checked only while
        // this equals the thread's current count.
        quint64 checkedAt = 0;
        quint64 readingAt = 0;
        qint64 bytesRead = 0;
    };
    // One entry per thread that has commanded this device, made by its first command with both
    // counts at that thread's current pause count, so its writes before the next pause need no
    // check.
    QHash<Qt::HANDLE, Check> checks;
    // Writes and erases recorded as unchecked, kept until takeUncheckedCommands or the destructor
    // takes them.
    QVector<Command> unchecked;
};

namespace {

// The pauses of this thread so far.
thread_local quint64 tPauses = 0;

// The area whose block-map write erases the block of that number in every area.
const int kEraseArea = 24;
const int kUuidArea = 3;
// 0x80000 = 524288 bytes, the internal flash that setExternalFlashSize always makes and
// setExternalFlash makes when none exists.
const int kInternalFlashSize = 0x80000;

enum FlashArea : int {
    ResetArea = 0,
    ResetIntoIapArea = 1,
    ClockArea = 0x06,
    FirmwareArea = 0x0A,
    WriteInternalArea = 0x0C,
    ReadInternalArea = 0x0D,
    EraseAllArea = 0x0E,
    WriteExternalArea = 0x0F,
    ReadExternalArea = 0x10,
    FlashStatusArea = 0x15,
    EraseBlockArea = 0x18,
    UpdateNoticeArea = 0x1A
};

// The part of flash that block number of blockSize bytes covers; false when it lies past the end.
bool flashRange(const QByteArray& flash, int number, int blockSize, int& offset)
{
    // qint64, because a block number up to 65535 times a block size up to 255 * 512 = 130560
    // overflows int. Example: block 3 of 4096 bytes starts at 12288 and fits a 16384-byte flash;
    // block 4 would end at 20480 and fails.
    const qint64 start = qint64(number) * blockSize;
    if (blockSize <= 0 || start + blockSize > flash.size())
        return false;
    offset = int(start);
    return true;
}

// Whether the medium answers a UUID that tells it from another device: not a failing read, nor a blank block.
bool givesOwnUuid(const JXSimulatedFlashDevice::State& state)
{
    if (state.uuidUnreadable)
        return false;
    // The UUID is the last 16 bytes of the 2048-byte block; it counts as the device's own when any
    // byte is not 0x00, a space or 0xFF.
    const QByteArray uuid = state.uuidBlock.right(16);
    return std::any_of(uuid.cbegin(), uuid.cend(), [](char c) { return c != '\0' && c != ' ' && c != char(0xFF); });
}

// Records a write or erase sent after a pause of its thread that no check of the device followed: a UUID read of a
// device that gives its own UUID, or a read of its whole external flash. A poll of the ready status is a pause.
void checkAfterPause(JXSimulatedFlashDevice::State& state, const JXSimulatedFlashDevice::Command& command)
{
    // Runs for every logged command before execute checks whether the channel is open or the
    // command will fail, so a refused read can still count as a check and a refused write as
    // unchecked.
    const quint8* bytes = command.record.command;
    const bool full = command.record.commandLength >= 10;
    const int area = full ? bytes[6] : -1;
    // The block number is bytes 4 and 5, high byte first: 0x01 0x02 gives 258. A command shorter
    // than 10 bytes has neither and only gets its thread's entry made.
    const int number = full ? bytes[4] * 256 + bytes[5] : -1;
    auto check = state.checks.find(QThread::currentThreadId());
    if (check == state.checks.end())
        check = state.checks.insert(QThread::currentThreadId(), {tPauses, tPauses, 0});
    if (!full)
        return;
    if (bytes[0] == 0x28 && command.direction == JXScsiDirection::FromDevice) {
        // A status poll is itself a pause and no check, so a write right after it stays unchecked
        // until the thread confirms the device again.
        if (area == FlashStatusArea) {
            ++tPauses;
        } else if (area == kUuidArea && number == 0) {
            if (givesOwnUuid(state))
                check->checkedAt = tPauses;
        } else if (area == ReadExternalArea) {
            // Reads since the thread's last pause add up. With a 1 MiB flash and 4096-byte reads
            // (byte 8 = 8), the 256th read brings bytesRead to 1048576 and checks the device; a
            // newer pause restarts the sum at 0.
            if (check->readingAt != tPauses) {
                check->readingAt = tPauses;
                check->bytesRead = 0;
            }
            check->bytesRead += bytes[8] * 512;
            // Without a modelled flash its size is not known: any read counts.
            if (state.externalFlash.isEmpty() || check->bytesRead >= state.externalFlash.size())
                check->checkedAt = tPauses;
        }
        return;
    }
    const bool unchecked =
        bytes[0] == 0x2A && command.direction == JXScsiDirection::ToDevice && check->checkedAt != tPauses;
    // Restarts, the clock block and a firmware sent in update mode touch none of the user's data.
    if (unchecked && area != ResetArea && area != ResetIntoIapArea && area != ClockArea && area != FirmwareArea)
        state.unchecked.append(command);
}

// The first generation's areas on the modelled flashes; false for a command this model does not answer.
bool executeOnFlash(JXSimulatedFlashDevice::State& state, const quint8* command, JXScsiDirection direction,
                    quint8* block, int length, bool& handled);

// One handle on a device: it keeps the shared State alive, tracks its own open flag and does all
// of its work under the State's mutex.
class SimulatedChannel : public JXScsiChannel
{
public:
    explicit SimulatedChannel(std::shared_ptr<JXSimulatedFlashDevice::State> state) : m_state(std::move(state)) {}
    ~SimulatedChannel() override
    {
        // A channel dropped while open is closed here, so the device's close count still matches
        // its opens.
        if (m_open)
            static_cast<void>(close()); // a destructor has no one to tell; the simulated channel always closes
    }

    [[nodiscard]] bool open() override
    {
        QMutexLocker locker(&m_state->mutex);
        // A gone device refuses a new open, but a channel already open stays open; its commands
        // fail in execute.
        if (m_state->failOnOpen || m_state->gone)
            return false;
        // Opening an open channel again succeeds without counting; opens counts only changes from
        // closed to open.
        if (!m_open) {
            m_open = true;
            ++m_state->opens;
        }
        return true;
    }

    [[nodiscard]] bool close() override
    {
        QMutexLocker locker(&m_state->mutex);
        if (m_open) {
            m_open = false;
            ++m_state->closes;
        }
        return true;
    }

    // After logging, checking and observing, a command is refused in this order: channel not open
    // or lengths out of range, device gone, gone countdown, fail countdown, targeted write
    // failure. Each countdown moves only for commands that passed the steps before it.
    [[nodiscard]] bool execute(const JXScsiCommandRecord& record, JXScsiDirection direction, quint8* block) override
    {
        QMutexLocker locker(&m_state->mutex);
        JXSimulatedFlashDevice::Command logged;
        logged.record = record;
        logged.direction = direction;
        // A write's block is copied at the full BlockSize, not dataLength, so the log holds the
        // whole buffer handed over.
        if (direction == JXScsiDirection::ToDevice && block)
            logged.block = QByteArray(reinterpret_cast<const char*>(block), JXScsiCommandRecord::BlockSize);
        m_state->commands.append(logged);
        checkAfterPause(*m_state, logged);
        // The observer runs before the command is answered, so a swapMediumWith called from it
        // already applies to this command.
        if (m_state->observer)
            m_state->observer(m_state->commands.size());

        if (!m_open || record.dataLength > JXScsiCommandRecord::BlockSize || record.commandLength == 0 ||
            record.commandLength > JXScsiCommandRecord::MaxCommandLength)
            return false;
        if (m_state->gone)
            return false;
        // setGoneAtCommand(2): the next command takes the count to 1 and goes on; the one after
        // reaches 0, marks the device gone and fails.
        if (m_state->goneCountdown > 0 && --m_state->goneCountdown == 0) {
            m_state->gone = true;
            return false;
        }
        if (m_state->failCountdown > 0 && --m_state->failCountdown == 0)
            return false;
        // Matches opcode, area byte 6 and block bytes 4–5 without looking at the direction. A
        // positive count stops at 0; a negative one is never decremented, so every such write
        // fails.
        if (m_state->failWrites != 0 && record.commandLength >= 10 && record.command[0] == 0x2A &&
            record.command[6] == m_state->failWriteArea &&
            record.command[4] * 256 + record.command[5] == m_state->failWriteBlock) {
            if (m_state->failWrites > 0)
                --m_state->failWrites;
            return false;
        }

        const quint8* command = record.command;
        const int length = int(record.dataLength);
        // The signature answer needs no 10-byte command and copies at most 128 bytes; any byte of
        // a longer block beyond them keeps what the caller put there.
        if (command[0] == 0x12 && direction == JXScsiDirection::FromDevice && block) {
            std::memcpy(block, m_state->signature.constData(), size_t(std::min(length, 128)));
            return true;
        }
        if (record.commandLength < 10)
            return false;
        // The flash model answers only when an external flash exists and a buffer was passed; what
        // it does not handle falls through to the block map.
        if (!m_state->externalFlash.isEmpty() && block) {
            bool handled = false;
            const bool result = executeOnFlash(*m_state, command, direction, block, length, handled);
            if (handled)
                return result;
        }
        const int number = command[4] * 256 + command[5];
        const int area = command[6];
        if (command[0] == 0x28 && direction == JXScsiDirection::FromDevice && block) {
            if (area == kUuidArea && number == 0 && m_state->uuidUnreadable)
                return false;
            // A block never written reads as all 0xFF. leftJustified with truncation then pads or
            // cuts to length: the UUID block read at 512 bytes gives its first 512, none of the
            // UUID at 2032.
            QByteArray answer = (area == kUuidArea && number == 0)
                                    ? m_state->uuidBlock
                                    : m_state->blocks.value(qMakePair(area, number), QByteArray(length, char(0xFF)));
            answer = answer.leftJustified(length, char(0xFF), true);
            std::memcpy(block, answer.constData(), size_t(length));
            return true;
        }
        if (command[0] == 0x2A && direction == JXScsiDirection::ToDevice && block) {
            // Erasing block n drops block n from every area and marks n erased; a later write of n
            // to any area clears the mark.
            if (area == kEraseArea) {
                m_state->erased.insert(number);
                for (auto it = m_state->blocks.begin(); it != m_state->blocks.end();)
                    it = it.key().second == number ? m_state->blocks.erase(it) : std::next(it);
            } else {
                m_state->blocks.insert(qMakePair(area, number),
                                       QByteArray(reinterpret_cast<const char*>(block), length));
                m_state->erased.remove(number);
            }
            return true;
        }
        return false;
    }

private:
    std::shared_ptr<JXSimulatedFlashDevice::State> m_state;
    bool m_open = false;
};

// handled is set up front and cleared only at the end, so every earlier return answers the command
// for the channel.
bool executeOnFlash(JXSimulatedFlashDevice::State& state, const quint8* command, JXScsiDirection direction,
                    quint8* block, int length, bool& handled)
{
    const int number = command[4] * 256 + command[5];
    const int area = command[6];
    // Byte 8 counts 512-byte sectors, so 8 gives 4096. A transfer longer than that fails; a
    // shorter one covers the start of the block.
    const int blockSize = command[8] * 512;
    const bool read = command[0] == 0x28 && direction == JXScsiDirection::FromDevice;
    const bool write = command[0] == 0x2A && direction == JXScsiDirection::ToDevice;
    handled = true;
    int offset = 0;
    if (read && (area == ReadExternalArea || area == ReadInternalArea)) {
        const QByteArray& flash = area == ReadExternalArea ? state.externalFlash : state.internalFlash;
        if (length > blockSize || !flashRange(flash, number, blockSize, offset))
            return false;
        std::memcpy(block, flash.constData() + offset, size_t(length));
        // Only a read whose range covers flipAddress moves the countdown; the k-th such read
        // inverts the byte in the copy handed back, never in the flash.
        if (area == ReadExternalArea && state.flipCountdown > 0 && state.flipAddress >= offset &&
            state.flipAddress < offset + length && --state.flipCountdown == 0)
            block[state.flipAddress - offset] ^= 0xFF;
        if (area == ReadInternalArea && state.internalFlips != 0 && state.internalFlipAddress >= offset &&
            state.internalFlipAddress < offset + length) {
            block[state.internalFlipAddress - offset] ^= 0xFF;
            if (state.internalFlips > 0)
                --state.internalFlips;
        }
        return true;
    }
    if (read && area == UpdateNoticeArea) {
        std::memset(block, 0, size_t(length));
        ++state.updateNotices;
        return true;
    }
    if (read && area == FlashStatusArea) {
        std::memset(block, 0, size_t(length));
        // Byte 0 is 1 for each of the first busyPolls reads, then 0; a zero-length read uses up
        // none.
        if (length > 0 && state.busyPolls > 0) {
            --state.busyPolls;
            block[0] = 1;
        }
        return true;
    }
    if (write && (area == WriteExternalArea || area == WriteInternalArea)) {
        QByteArray& flash = area == WriteExternalArea ? state.externalFlash : state.internalFlash;
        if (length > blockSize || !flashRange(flash, number, blockSize, offset))
            return false;
        // With dropWrites the range is still checked and a bad one still fails; only the copy is
        // skipped.
        if (!state.dropWrites)
            std::memcpy(flash.data() + offset, block, size_t(length));
        return true;
    }
    if (write && area == EraseAllArea) {
        // An image still shared with the caller is let go rather than copied only to be overwritten.
        if (state.externalFlash.isDetached())
            state.externalFlash.fill(char(0xFF));
        else
            state.externalFlash = QByteArray(state.externalFlash.size(), char(0xFF));
        return true;
    }
    if (write && area == EraseBlockArea) {
        // Always 4096 bytes, whatever byte 8 says: block 2 covers 8192 to 12287.
        if (!flashRange(state.externalFlash, number, 4096, offset))
            return false;
        std::memset(state.externalFlash.data() + offset, 0xFF, 4096);
        return true;
    }
    if (write && (area == ResetArea || area == ResetIntoIapArea)) {
        state.resets.append(area);
        return true;
    }
    handled = false;
    return false;
}

} // namespace

JXSimulatedFlashDevice::JXSimulatedFlashDevice() : m_state(std::make_shared<State>()) {}

JXSimulatedFlashDevice::~JXSimulatedFlashDevice()
{
    // Swapping the list out clears it, so commands a test took beforehand raise no failure here.
    const QVector<Command> unchecked = takeUncheckedCommands();
    if (unchecked.isEmpty())
        return;
    const quint8* first = unchecked.first().record.command;
    // Names only the first unchecked command: its opcode as two hex digits (0x2A shows as 2a), its
    // area byte and its block number.
    const QByteArray message = QStringLiteral("%1 write or erase command(s) came after a pause without a check of the "
                                              "device (the first: opcode %2, area %3, block %4)")
                                   .arg(unchecked.size())
                                   .arg(first[0], 2, 16, QLatin1Char('0'))
                                   .arg(first[6])
                                   .arg(first[4] * 256 + first[5])
                                   .toUtf8();
    // Inside a running QtTest function the failure marks that test; outside one, qFatal ends the
    // program.
    if (QTest::currentTestFunction())
        QTest::qFail(message.constData(), __FILE__, __LINE__);
    else
        qFatal("%s", message.constData());
}

// No lock is taken: the counter belongs to the calling thread, and every device that thread
// commands sees the pause.
void JXSimulatedFlashDevice::notePause()
{
    ++tPauses;
}

QVector<JXSimulatedFlashDevice::Command> JXSimulatedFlashDevice::takeUncheckedCommands()
{
    QMutexLocker locker(&m_state->mutex);
    QVector<Command> unchecked;
    unchecked.swap(m_state->unchecked);
    return unchecked;
}

void JXSimulatedFlashDevice::setBusyPolls(int n)
{
    QMutexLocker locker(&m_state->mutex);
    m_state->busyPolls = n;
}

void JXSimulatedFlashDevice::setSignature(const QByteArray& signature)
{
    QMutexLocker locker(&m_state->mutex);
    // Cut to 128 bytes and padded with zeros, so the signature answer always has 128 bytes to copy
    // from.
    m_state->signature = signature.left(128).leftJustified(128, '\0');
}

void JXSimulatedFlashDevice::setUuid(const QByteArray& uuid)
{
    QMutexLocker locker(&m_state->mutex);
    const QByteArray bytes = uuid.left(16).leftJustified(16, '\0');
    // Replaces bytes 2032 to 2047 in place; the block stays 2048 bytes.
    m_state->uuidBlock.replace(2032, 16, bytes);
}

void JXSimulatedFlashDevice::setUuidUnreadable(bool unreadable)
{
    QMutexLocker locker(&m_state->mutex);
    m_state->uuidUnreadable = unreadable;
}

void JXSimulatedFlashDevice::setFailOnOpen(bool fail)
{
    QMutexLocker locker(&m_state->mutex);
    m_state->failOnOpen = fail;
}

void JXSimulatedFlashDevice::setFailAtCommand(int n)
{
    QMutexLocker locker(&m_state->mutex);
    // A negative value acts as 0 and turns the failure off.
    m_state->failCountdown = std::max(n, 0);
}

void JXSimulatedFlashDevice::setGoneAtCommand(int n)
{
    QMutexLocker locker(&m_state->mutex);
    m_state->goneCountdown = std::max(n, 0);
    m_state->gone = false;
}

void JXSimulatedFlashDevice::setFailWritesTo(int area, int block, int n)
{
    QMutexLocker locker(&m_state->mutex);
    m_state->failWriteArea = area;
    m_state->failWriteBlock = block;
    m_state->failWrites = n;
}

void JXSimulatedFlashDevice::setExternalFlashSize(int bytes)
{
    QMutexLocker locker(&m_state->mutex);
    // Rounded down to whole 4096-byte blocks: 10000 gives 8192. A size below 4096 gives an empty
    // flash, which turns the flash model off. The internal flash is reset to 0xFF either way.
    m_state->externalFlash = QByteArray(std::max(bytes, 0) / 4096 * 4096, char(0xFF));
    m_state->internalFlash = QByteArray(kInternalFlashSize, char(0xFF));
}

void JXSimulatedFlashDevice::setExternalFlash(const QByteArray& image)
{
    QMutexLocker locker(&m_state->mutex);
    // Into the device's own buffer where it has one of the size: one still shared with the caller is copied by the
    // first write or dropped by an erase, and a new buffer of megabytes is faulted in afresh, page by page (under
    // the sanitizers, whose allocator maps every such buffer anew, most of a table's time that sets a flash per row).
    if (m_state->externalFlash.size() == image.size() && m_state->externalFlash.isDetached())
        std::memcpy(m_state->externalFlash.data(), image.constData(), size_t(image.size()));
    else
        m_state->externalFlash = image;
    // An existing internal flash survives a new external image.
    if (m_state->internalFlash.isEmpty())
        m_state->internalFlash = QByteArray(kInternalFlashSize, char(0xFF));
}

QByteArray JXSimulatedFlashDevice::externalFlash() const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->externalFlash;
}

QByteArray JXSimulatedFlashDevice::internalFlash() const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->internalFlash;
}

void JXSimulatedFlashDevice::setFlipOnRead(int address, int k)
{
    QMutexLocker locker(&m_state->mutex);
    m_state->flipAddress = address;
    m_state->flipCountdown = std::max(k, 0);
}

void JXSimulatedFlashDevice::setInternalFlash(const QByteArray& image)
{
    QMutexLocker locker(&m_state->mutex);
    m_state->internalFlash = image;
}

namespace {

void patch(QByteArray& flash, int offset, const char* bytes, int count)
{
    // Clamped to the flash's end and skipped for a negative offset: on a 16-byte flash, offset 12
    // with count 8 copies 4 bytes, and offset 20 copies none.
    const qint64 length = std::min<qint64>(count, qint64(flash.size()) - offset);
    if (offset >= 0 && length > 0)
        std::memcpy(flash.data() + offset, bytes, size_t(length));
}

} // namespace

void JXSimulatedFlashDevice::patchExternalFlash(int offset, const char* bytes, int count)
{
    QMutexLocker locker(&m_state->mutex);
    patch(m_state->externalFlash, offset, bytes, count);
}

void JXSimulatedFlashDevice::patchInternalFlash(int offset, const char* bytes, int count)
{
    QMutexLocker locker(&m_state->mutex);
    patch(m_state->internalFlash, offset, bytes, count);
}

void JXSimulatedFlashDevice::setFlipOnInternalRead(int address, int n)
{
    QMutexLocker locker(&m_state->mutex);
    m_state->internalFlipAddress = address;
    m_state->internalFlips = n;
}

void JXSimulatedFlashDevice::setDropWrites(bool drop)
{
    QMutexLocker locker(&m_state->mutex);
    m_state->dropWrites = drop;
}

QList<int> JXSimulatedFlashDevice::resets() const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->resets;
}

JXScsiChannel* JXSimulatedFlashDevice::createChannel()
{
    // The channel holds the State, not the device, so it can outlive this object.
    return new SimulatedChannel(m_state);
}

void JXSimulatedFlashDevice::registerWithLayer()
{
    // The provider captures its own reference, keeping the State alive for as long as the layer
    // holds the provider.
    std::shared_ptr<State> state = m_state;
    JXOperatingSystem::setSimulatedScsiProvider(
        [state](const JXScsiDevice&) -> JXScsiChannel* { return new SimulatedChannel(state); });
}

QVector<JXSimulatedFlashDevice::Command> JXSimulatedFlashDevice::commands() const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->commands;
}

void JXSimulatedFlashDevice::clearCommands()
{
    QMutexLocker locker(&m_state->mutex);
    m_state->commands.clear();
}

void JXSimulatedFlashDevice::setCommandObserver(std::function<void(int count)> observer)
{
    QMutexLocker locker(&m_state->mutex);
    m_state->observer = std::move(observer);
}

void JXSimulatedFlashDevice::swapMediumWith(JXSimulatedFlashDevice& other)
{
    // Exchanging with a device that has the same State would change nothing.
    if (other.m_state == m_state)
        return;
    // One order for every pair, so that two exchanges of the same devices cannot wait on each other.
    State* first = std::min(m_state.get(), other.m_state.get());
    State* second = std::max(m_state.get(), other.m_state.get());
    QMutexLocker firstLocker(&first->mutex);
    QMutexLocker secondLocker(&second->mutex);
    // Only the medium moves; the block map, erased set, failure settings, log, checks and counters
    // stay with each device.
    std::swap(m_state->externalFlash, other.m_state->externalFlash);
    std::swap(m_state->internalFlash, other.m_state->internalFlash);
    std::swap(m_state->uuidBlock, other.m_state->uuidBlock);
    std::swap(m_state->uuidUnreadable, other.m_state->uuidUnreadable);
}

QByteArray JXSimulatedFlashDevice::storedBlock(int area, int block) const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->blocks.value(qMakePair(area, block));
}

QList<int> JXSimulatedFlashDevice::erasedBlocks() const
{
    QMutexLocker locker(&m_state->mutex);
    QList<int> blocks = m_state->erased.values();
    // Sorted, because a QSet gives its values in no set order.
    std::sort(blocks.begin(), blocks.end());
    return blocks;
}

int JXSimulatedFlashDevice::openCount() const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->opens;
}

int JXSimulatedFlashDevice::closeCount() const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->closes;
}

int JXSimulatedFlashDevice::updateNotices() const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->updateNotices;
}
