#ifndef JXZIPUTIL_H
#define JXZIPUTIL_H

#include "compress/jxcompress.h"

class QuaZip;

// Zip archives. Entries are named by the file's base name; packing reads each
// listed file by that base name from the current directory, so the caller
// makes the folder that holds them current first. A listed folder is passed
// over; a listed name that is missing fails the pack.
//
// Entry names are read through entryName alone, and written in UTF-8 with the
// flag that says so when they are not ASCII (setEntryNameEncoding).
//
// Unpacking checks every entry name before writing anything: an archive with
// a name that would land outside the destination is refused as a whole. Each
// file is written under a temporary name and renamed into place only once its
// data and checksum proved good, and no symbolic link is created or followed
// below the destination, nor taken as the destination itself.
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

    // An entry's name from the bytes the archive stores: UTF-8 where the entry says so (bit 11 of its general purpose
    // flags), otherwise code page 437, the format's own rule for names without that flag. A zero byte stays in the
    // name, for the checks that refuse it.
    static QString entryName(const QByteArray& stored, quint32 flags);
    // The name of the entry an archive opened for reading stands on, as entryName decodes it; false when it cannot
    // be read.
    [[nodiscard]] static bool currentEntryName(QuaZip& zip, QString& name);
    // The names of the archive's entries in its order; false, logged, when it cannot be read.
    [[nodiscard]] static bool entryNames(const QString& zipPath, QStringList& names);
    // Readies an archive being packed for the next entry's name: one that is not ASCII goes in UTF-8 with its flag, so
    // that entryName reads it back as written; an ASCII name is written as before, without the flag.
    static void setEntryNameEncoding(QuaZip& zip, const QString& name);

private:
    qint64 m_sizeLimit = -1;
};

#endif
