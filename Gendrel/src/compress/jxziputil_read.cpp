// JXZipUtil's reading of an archive: the directory's records, the entries' times, and the archive's bytes as minizip
// and the entries' inflate take them.

#include "compress/jxziputil.h"
#include "compress/jxziputil_unpack_p.h"

#include <QDateTime>

#include <quazip.h>

#include <cstring>

namespace JXZipUnpack {

// The common name fits the 256-byte buffer and costs one call; a longer one is read again into a
// buffer of its exact size, so a 300-byte name takes a second call into 300 bytes.
bool readCurrentEntry(unzFile archive, unz_file_info64& info, QString& name)
{
    char nameBuffer[256];
    // Zeroed first, so a failed call leaves no fields of the entry read before.
    info = {};
    if (!archive ||
        unzGetCurrentFileInfo64(archive, &info, nameBuffer, sizeof nameBuffer, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    QByteArray stored;
    if (info.size_filename <= sizeof nameBuffer) {
        stored = QByteArray(nameBuffer, int(info.size_filename));
    } else {
        // Its exact size, so minizip adds no end byte of its own; a name field holds at most 65535 bytes.
        stored = QByteArray(int(info.size_filename), Qt::Uninitialized);
        if (unzGetCurrentFileInfo64(archive, nullptr, stored.data(), uLong(stored.size()), nullptr, 0, nullptr, 0) !=
            UNZ_OK)
            return false;
    }
    // The flag's bit 11 chooses UTF-8 over code page 437.
    name = JXZipUtil::entryName(stored, quint32(info.flag));
    return true;
}

qint64 EntryTimes::msecs(const tm_unz& date)
{
    // Packs the six fields into one key, the year from bit 40 and each other field in eight bits,
    // so equal times share one cache slot.
    const quint64 key = quint64(date.tm_year) << 40 | quint64(date.tm_mon & 0xFF) << 32 |
                        quint64(date.tm_mday & 0xFF) << 24 | quint64(date.tm_hour & 0xFF) << 16 |
                        quint64(date.tm_min & 0xFF) << 8 | quint64(date.tm_sec & 0xFF);
    const auto known = m_known.constFind(key);
    if (known != m_known.constEnd())
        return *known;
    // tm_unz counts months from 0 and QDate from 1. An impossible date such as day 0 makes the
    // time invalid, and its -1 is cached like any other result.
    const QDateTime time(QDate(int(date.tm_year), int(date.tm_mon) + 1, int(date.tm_mday)),
                         QTime(int(date.tm_hour), int(date.tm_min), int(date.tm_sec)));
    const qint64 result = time.isValid() ? time.toMSecsSinceEpoch() : -1;
    m_known.insert(key, result);
    return result;
}

bool ArchiveReader::open(OpenMode mode)
{
    // Only reading is offered, unbuffered at both levels: the two windows stand in for QFile's and
    // QIODevice's buffers.
    if (mode != QIODevice::ReadOnly || !m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        setErrorString(m_file.errorString());
        return false;
    }
    m_size = m_file.size();
    m_devicePosition = 0;
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void ArchiveReader::close()
{
    QIODevice::close();
    m_file.close();
}

qint64 ArchiveReader::readAt(char* data, qint64 maxSize, qint64 offset)
{
    // The request is cut at the file's end. A window serves it only when the whole range lies in
    // that window; otherwise the file is read directly, and the windows and readData's position
    // stay as they are.
    if (offset < 0 || offset > m_size)
        return -1;
    const qint64 wanted = qMin(maxSize, m_size - offset);
    for (const Window& window : m_windows) {
        if (offset >= window.start && offset + wanted <= window.start + window.data.size()) {
            std::memcpy(data, window.data.constData() + (offset - window.start), size_t(wanted));
            return wanted;
        }
    }
    if (!m_file.seek(offset))
        return -1;
    return m_file.read(data, wanted);
}

bool ArchiveReader::seek(qint64 position)
{
    if (!QIODevice::seek(position))
        return false;
    m_devicePosition = position;
    return true;
}

qint64 ArchiveReader::readData(char* data, qint64 maxSize)
{
    qint64 position = m_devicePosition;
    qint64 done = 0;
    // Each turn copies from the window holding position, refilling the older window when neither
    // does, until maxSize bytes are copied or the file ends.
    while (done < maxSize && position < m_size) {
        Window* window = windowAt(position);
        if (!window) {
            // Large reads go straight to the file.
            if (maxSize - done >= kWindowSize) {
                if (!m_file.seek(position))
                    return -1;
                const qint64 count = m_file.read(data + done, maxSize - done);
                if (count < 0)
                    return -1;
                m_devicePosition = position + count;
                return done + count;
            }
            window = fill(position);
            if (!window) {
                m_devicePosition = position;
                return done > 0 ? done : -1;
            }
            // A window that reads nothing means the file ends before its size; the loop stops with
            // what it has.
            if (window->data.isEmpty())
                break;
        }
        const qint64 offset = position - window->start;
        const qint64 count = qMin(maxSize - done, qint64(window->data.size()) - offset);
        std::memcpy(data + done, window->data.constData() + offset, size_t(count));
        done += count;
        position += count;
    }
    m_devicePosition = position;
    return done;
}

ArchiveReader::Window* ArchiveReader::windowAt(qint64 position)
{
    for (Window& window : m_windows) {
        if (position >= window.start && position < window.start + window.data.size()) {
            window.used = ++m_clock;
            return &window;
        }
    }
    return nullptr;
}

ArchiveReader::Window* ArchiveReader::fill(qint64 position)
{
    // The window used longer ago is refilled: with stamps 5 and 7, window 0 takes the new data.
    Window& window = m_windows[0].used <= m_windows[1].used ? m_windows[0] : m_windows[1];
    window.data.resize(int(kWindowSize));
    qint64 count = -1;
    if (m_file.seek(position))
        count = m_file.read(window.data.data(), kWindowSize);
    if (count < 0) {
        // Cleared so that windowAt finds no stale data at the old start.
        window.data.clear();
        setErrorString(m_file.errorString());
        return nullptr;
    }
    window.data.resize(int(count));
    window.start = position;
    window.used = ++m_clock;
    return &window;
}

bool isArchiveWithoutEntries(const QString& zipPath)
{
    QFile file(zipPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    const QByteArray record = file.read(22);
    // The end record is 22 bytes long, its last 2 the comment's length, and it must start the
    // file.
    if (record.size() != 22 || !record.startsWith("PK\x05\x06"))
        return false;
    // Bytes 4 to 19, the disk numbers, the entry counts and the directory's size and offset, must
    // all be zero.
    for (int i = 4; i < 20; ++i) {
        if (record.at(i) != 0)
            return false;
    }
    const int commentLength = uchar(record.at(20)) | uchar(record.at(21)) << 8;
    // Nothing may follow the comment: a record with a 5-byte comment makes a file of exactly 27
    // bytes.
    return size == 22 + commentLength;
}

} // namespace JXZipUnpack
