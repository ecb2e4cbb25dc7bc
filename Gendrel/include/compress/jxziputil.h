#ifndef JXZIPUTIL_H
#define JXZIPUTIL_H

#include "compress/jxcompress.h"

#include <QHash>

// Zip archives. Entries are named by the file's base name; packing reads each
// listed file by that base name from the current directory, so the caller
// makes the folder that holds them current first. A listed folder is passed
// over; a listed name that is missing fails the pack.
//
// Unpacking checks every entry name before writing anything: an archive with
// a name that would land outside the destination is refused as a whole. Each
// file is written under a temporary name and renamed into place only once its
// data and checksum proved good, and no symbolic link is created or followed
// below the destination, nor taken as the destination itself.
// Takes the bytes of chosen entries as they are unpacked, for a second copy made meanwhile. The guide, an entry that
// tells which others are wanted, is unpacked before all others; plan() is told of it, then each other file entry is
// offered. What the tee does never changes the unpack's outcome: a copy it cannot make is its own loss.
class JXUnpackTee
{
public:
    virtual ~JXUnpackTee() = default;
    // A path below the destination, as the archive names it.
    virtual QString guide() const = 0;
    // On the unpacking thread, once the guide is unpacked or known to be missing, before any other entry: the sizes
    // the archive's file entries declare (the unpack holds each entry to its size), by path.
    virtual void plan(const QHash<QString, quint64>& sizes) = 0;
    // On the unpacking thread, before an entry's first byte: whether its bytes are wanted.
    virtual bool wants(const QString& path) = 0;
    // On the unpack's writer thread, a block at a time, in order, once each block is written to the destination.
    // False lets go of the entry: no more of its blocks come.
    virtual bool write(const char* data, qint64 count) = 0;
    // On the unpacking thread, after the entry's last write: whether the entry proved good and is in place, with
    // every block handed over.
    virtual void end(bool good) = 0;
};

class JXZipUtil : public JXCompress
{
    Q_OBJECT
public:
    explicit JXZipUtil(QObject* parent = nullptr);
    ~JXZipUtil() override;

    using JXCompress::compressFolder;

    [[nodiscard]] bool compress(const QString& zipPath, const QStringList& files) override;
    [[nodiscard]] bool decompress(const QString& zipPath, const QString& destination) override;
    [[nodiscard]] bool compressFolder(const QString& zipPath, const QString& folder) override;
    // Unpacks below a folder the caller holds open and keeps (it is not closed here), so that nothing on the way to
    // it can be swapped for a link; folderName only names it in messages.
    [[nodiscard]] bool decompressInto(const QString& zipPath, int folderFd, const QString& folderName);

    // Stores (k - 1) / n after the k-th packed file, n counting every text of
    // the list; 1.0 is never stored.
    [[nodiscard]] bool compress(const QString& zipPath, const QStringList& files, QMutex* mutex,
                                float* progress) override;
    // Stores start + ((k - 1) / entries) * scale after the k-th entry, start
    // being the progress value on entry. Creates only the sub-folders that
    // entries name, so the destination must exist for top-level entries.
    [[nodiscard]] bool decompress(const QString& zipPath, const QString& destination, QMutex* mutex, float* progress,
                                  float scale) override;

    // Unpacking refuses, before it writes anything, an archive whose entries declare more than bytes in all; a
    // negative value (the default) sets no bound.
    void setSizeLimit(qint64 bytes) { m_sizeLimit = bytes; }
    // For the unpacks that follow; null for none. The tee outlives them.
    void setTee(JXUnpackTee* tee) { m_tee = tee; }

private:
    qint64 m_sizeLimit = -1;
    JXUnpackTee* m_tee = nullptr;
};

#endif
