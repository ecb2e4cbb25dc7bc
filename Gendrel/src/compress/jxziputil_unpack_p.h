#ifndef JXZIPUTIL_UNPACK_P_H
#define JXZIPUTIL_UNPACK_P_H

// What the files of JXZipUtil share: the parts of the unpack in jxziputil.cpp, each under the name of the file that
// defines it.

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <unzip.h>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "jxlog.h"

namespace JXZipUnpack {

// ---- Reading the archive (jxziputil_read.cpp) ------------------------------------------------------------------

// The directory record of the entry an archive stands on, name decoded, read in one call for the common name: each
// read of a record is some fifty reads of a byte or two by minizip, and QuaZip's full record reads it twice more and
// makes a local time of its date, a look at the system's zone files each.
[[nodiscard]] bool readCurrentEntry(unzFile archive, unz_file_info64& info, QString& name);

struct ArchiveEntry
{
    QString name;
    unz_file_info64 info = {};

    bool isEncrypted() const { return info.flag & 1u; }
    // As the host that made a Unix entry keeps its mode in the high half.
    bool isSymbolicLink() const { return (info.external_fa >> 16 & 0170000u) == 0120000u; }
};

// The entries' modification times in milliseconds since the epoch, -1 for a date that is none. The archive's times
// are local ones, and the conversion looks at the system's zone files: an archive's entries share few times, each
// converted once.
class EntryTimes
{
public:
    qint64 msecs(const tm_unz& date);

private:
    QHash<quint64, qint64> m_known;
};

// The archive as minizip reads it: a seek before nearly every small read,
// alternating between the central directory and the entries' data, and the
// headers one byte per read. QFile's buffer would be dropped at every seek
// back, so two windows held here serve both places. Unbuffered above them too:
// QIODevice drops its buffer at every seek back as well and refills all 16 KB of
// it for the next byte read, which cost a small entry more than its inflate.
class ArchiveReader : public QIODevice
{
public:
    explicit ArchiveReader(const QString& path) : m_file(path) {}

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }

    // Up to maxSize bytes at offset, without moving the reader; -1 on error. The entries' raw data are read here
    // rather than through minizip, which copies them once more and takes a checksum of the deflated bytes that
    // nothing uses. A small entry's data lie in the window its local header was just read through: taken from there,
    // they cost no call; larger ones are read past the windows.
    qint64 readAt(char* data, qint64 maxSize, qint64 offset);
    // With the buffer, pos() is where the reader is, not where readData goes on.
    bool seek(qint64 position) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    static constexpr qint64 kWindowSize = 32 * 1024;
    struct Window
    {
        qint64 start = 0;
        QByteArray data;
        quint64 used = 0;
    };

    Window* windowAt(qint64 position);
    [[nodiscard]] Window* fill(qint64 position);

    QFile m_file;
    qint64 m_size = 0;
    qint64 m_devicePosition = 0;
    Window m_windows[2];
    quint64 m_clock = 0;
};

// The data of one entry, read raw from the archive (minizip's inflate and checksum are not used) and inflated in
// bounded blocks. What the archive declares is checked here: no more bytes than its size are ever handed out, the
// deflate stream must end exactly there, and the checksum of what came out must be its CRC.
class EntryInflater
{
public:
    EntryInflater() : m_state(new inflate_state) {}

    // method is the entry's: stored (0) or deflated.
    void start(int method, quint64 size, quint32 crc)
    {
        m_stored = method == 0;
        m_left = size;
        m_declaredCrc = crc;
        m_crc = 0;
        m_finished = false;
        isal_inflate_init(m_state.get());
        m_state->avail_in = 0;
    }

    // Fills output with the next bytes of the entry: their count, 0 at its end (after which the checks hold), or -1
    // after logging why the entry is refused. readRaw(data, max) gives the next raw bytes, 0 at their end, -1 on error.
    template <typename ReadRaw>
    [[nodiscard]] qint64 next(char* output, qint64 outputSize, QByteArray& input, ReadRaw&& readRaw,
                              const QString& name)
    {
        if (m_finished)
            return 0;
        for (;;) {
            qint64 produced = 0;
            if (m_stored) {
                // One byte more than declared is asked for, so that data beyond the size show.
                produced = readRaw(output, qint64(qMin<quint64>(quint64(outputSize), m_left + 1)));
                if (produced < 0)
                    return fail(name, "cannot read its data");
                if (produced == 0)
                    m_finished = true;
            } else {
                const quint64 room = qMin<quint64>(quint64(outputSize), m_left + 1);
                const uint32_t inputBefore = m_state->avail_in;
                m_state->next_out = reinterpret_cast<uint8_t*>(output);
                m_state->avail_out = uint32_t(room);
                if (isal_inflate(m_state.get()) < 0)
                    return fail(name, "its deflate stream is corrupt");
                produced = qint64(room - m_state->avail_out);
                if (produced == 0 && m_state->block_state == ISAL_BLOCK_FINISH) {
                    m_finished = true;
                } else if (produced == 0 && m_state->avail_in == 0) {
                    // The inflater may hold taken-in data that still come out; only a call that gives nothing
                    // from what it has needs more.
                    const qint64 count = readRaw(input.data(), input.size());
                    if (count < 0)
                        return fail(name, "cannot read its data");
                    if (count == 0)
                        return fail(name, "its data end before their deflate stream");
                    m_state->next_in = reinterpret_cast<uint8_t*>(input.data());
                    m_state->avail_in = uint32_t(count);
                    continue;
                } else if (produced == 0 && m_state->avail_in == inputBefore) {
                    // A call that neither takes nor gives a byte would be repeated forever.
                    return fail(name, "its deflate stream does not go on");
                }
            }
            if (quint64(produced) > m_left)
                return fail(name, "it holds more than the size it declares");
            m_left -= quint64(produced);
            if (produced > 0) {
                m_crc = crc32_gzip_refl(m_crc, reinterpret_cast<const unsigned char*>(output), uint64_t(produced));
                return produced;
            }
            if (m_finished) {
                if (m_left != 0)
                    return fail(name, "it holds less than the size it declares");
                if (m_crc != m_declaredCrc)
                    return fail(name, "its checksum is wrong");
                return 0;
            }
        }
    }

private:
    static qint64 fail(const QString& name, const char* reason)
    {
        JX_WARNING << "refusing the archive entry" << name << ":" << reason;
        return -1;
    }

    // Some 40 KB: made once per archive.
    std::unique_ptr<inflate_state> m_state;
    bool m_stored = false;
    bool m_finished = false;
    quint64 m_left = 0;
    quint32 m_declaredCrc = 0;
    quint32 m_crc = 0;
};

// minizip refuses an archive that holds nothing but its end record, which is
// what packing an empty list writes: a valid archive without entries.
bool isArchiveWithoutEntries(const QString& zipPath);

// ---- Placing what is read (jxziputil_place.cpp) ---------------------------------------------------------------

// Opens folders below the destination one name at a time without following
// symbolic links, so a link inside the destination cannot lead a write out of
// it; the destination itself is not entered through a link either. Keeps the
// last folder open: archives list the files of a folder together.
class DestinationTree
{
public:
    explicit DestinationTree(const QString& root);
    // A destination the caller holds open; this tree keeps its own descriptor of it.
    DestinationTree(int rootFd, const QString& root);
    ~DestinationTree();
    DestinationTree(const DestinationTree&) = delete;
    DestinationTree& operator=(const DestinationTree&) = delete;

    // Returns a descriptor owned by the tree, valid until the next call, or -1
    // after logging why.
    [[nodiscard]] int openFolder(const QStringList& names, bool create);

private:
    void closeBelowRoot(int fd);

    QString m_root;
    int m_rootFd = -1;
    int m_rootError = 0; // why a held destination could not be taken over
    int m_folderFd = -1;
    QStringList m_folderNames;
};

// A temporary file in the entry's folder; renamed over the final name once the
// entry proved good, removed otherwise. Its name is one the archive does not
// give (case ignored, for volumes that ignore it), and it is created only where
// nothing exists: whatever the archive names is never a temporary, so the
// removal can never take something the archive made.
class PendingFile
{
public:
    explicit PendingFile(int folderFd) : m_folderFd(folderFd) {}
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // folderPath is the entry's folder below the destination, empty or ending in "/".
    [[nodiscard]] bool create(const QString& folderPath, const QSet<QString>& namedPaths);

    [[nodiscard]] bool write(const char* data, qint64 size);

    // Sets the modification time and closes; a failed close can still mean
    // lost data (delayed allocation, network volumes).
    // modified is in milliseconds since the epoch, -1 for none.
    [[nodiscard]] bool finish(qint64 msecs);

    [[nodiscard]] bool commit(const QByteArray& finalName);

    QString errorString() const { return m_error; }
    int fd() const { return m_fd; }

private:
    [[nodiscard]] bool fail(int error);

    int m_folderFd;
    int m_fd = -1;
    QByteArray m_name;
    QString m_error;
};

// Writes an entry's blocks on a thread of its own while the next block is inflated, the two taking turns with a pair
// of buffers: on a large image the write into the computer's cache costs a third of the inflate, which it now
// overlaps. One writer serves a whole unpack. An entry's last block, and so the only block of a small entry, is
// written on the unpacking thread: nothing is left to inflate meanwhile, and waking the thread for it cost a small
// file more than its write. The thread starts with the first block handed over, so an archive of small files never
// starts it.
class BlockWriter
{
public:
    explicit BlockWriter(qint64 blockSize) : m_blockSize(blockSize) {}
    ~BlockWriter();
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // Hands the first count bytes of block over to be written to output, once the previous block is written; block
    // comes back as the other buffer, free to fill. The entry's last block is written before this returns. False,
    // with nothing handed over, when an earlier write failed, or when the last block's write did.
    [[nodiscard]] bool write(PendingFile& output, QByteArray& block, qint64 count, bool last);

    // Waits until every block handed over is written; false when one failed. Called before the output is finished
    // or dropped, and it starts the next entry afresh.
    [[nodiscard]] bool settle();

private:
    void run();

    const qint64 m_blockSize;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QByteArray m_spare;
    PendingFile* m_output = nullptr;
    qint64 m_count = 0;
    bool m_failed = false;
    bool m_quit = false;
    std::thread m_thread;
};

// ---- The names (jxziputil_names.cpp) -------------------------------------------------------------------------

bool isFolderEntry(const QString& name);

// Every entry is checked before the first byte is written, so a hostile or
// unusable archive leaves the destination as it was. namedPaths receives every
// path the archive names (folders on the way too), by the key FAT finds it by.
[[nodiscard]] bool checkEntries(const QVector<ArchiveEntry>& entries, const QString& destination,
                                QSet<QString>& namedPaths);

} // namespace JXZipUnpack

#endif
