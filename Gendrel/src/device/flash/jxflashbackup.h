#ifndef JXFLASHBACKUP_H
#define JXFLASHBACKUP_H

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// Where the flash-image clients keep the user's data before they erase a device: files in the user-data folder,
// never overwritten by a later write-back. Runs on the client's thread; clients on other threads or in other
// programs may keep theirs at the same time.
//
// Which images are worth keeping is the family's to say ("holds a data store"): its flash header is there and
// its profile block is not erased. A blank device fails the first test and a write-back cut off midway the second,
// since both generations write the profile block among the last; such an image never takes the place of a backup
// that holds the user's data.
namespace JXFlashBackup {

// How many timed backups of one model the user-data folder keeps besides the newest one of each device.
const int KeptBackups = 5;

// The file of that name in the user-data folder.
[[nodiscard]] QString userDataPath(const QString& fileName);

// True when every byte of [start, start + size) of image is 0xFF; false for a range outside the image.
bool isErased(const QByteArray& image, int start, int size);

// The timed backups of stem in the user-data folder, full paths, oldest first: first those an earlier version named
// "<stem>-<yyyyMMddThhmmss>Z.dat" ("...Z-2.dat" and so on within a second), by the time in their names; then
// "<stem>-<number>-<device>.dat", by their number (at most 18 digits), which only grows. The time of a clock may go back; the number
// does not. With a uuid, only the backups of that device.
QStringList timedBackups(const QString& stem);
QStringList timedBackups(const QString& stem, const QString& uuid);

// Keeps image as a new backup of the device uuid, "<stem>-<number>-<device>.dat" with a number one above the
// highest of stem, unless the newest backup of that device already holds the same bytes; kept (when given) becomes
// the path of the backup that holds them. The device is the uuid where it is made of letters, digits, '-' and '_'
// only (at most 64, NULs and spaces at either end dropped), otherwise the hex of its bytes; "unknown" for none. The
// name is taken exclusively (a backup written at the same time by another client takes the next number, none is
// ever replaced) and is on the disk, contents and name (the folder flushed), before this returns. Then the backups
// of stem beyond the KeptBackups newest are removed, but never the newest one of a device (those of an earlier
// version count as one device), nor, with holdsDataStore, the newest one of a device that holds a data store, nor
// the one just kept. False (logged) when the new backup cannot be written whole or the folder cannot be flushed,
// or when the highest number is taken; nothing is removed then.
[[nodiscard]] bool keepTimedBackup(const QString& stem, const QString& uuid, const QByteArray& image, QString* kept = nullptr,
                     const std::function<bool(const QByteArray&)>& holdsDataStore = nullptr);

// Holds the user-data files of one write-back kind (a dump file with its pin note, a model's backups) for one
// client at a time: the threads of this program through a mutex, other programs through ".<name>.lock" in the
// user-data folder. A thread may take it again while it holds it (a write-back calls the dump functions that take
// it too). Taking it waits for the holder; isHeld() is false (logged) when the lock file cannot be opened or locked,
// and the caller must then leave the files, and the device, alone.
class ExclusiveUse
{
public:
    explicit ExclusiveUse(const QString& name);
    ~ExclusiveUse();
    ExclusiveUse(const ExclusiveUse&) = delete;
    ExclusiveUse& operator=(const ExclusiveUse&) = delete;
    [[nodiscard]] bool isHeld() const { return m_held; }

private:
    QString m_name;
    bool m_held = false;
};

// Flushes the user-data folder, so that the names of the files put there survive a crash. A file system that cannot
// flush a folder is taken at its word. False (logged) when the flush fails.
[[nodiscard]] bool flushUserDataFolder();

// The digest a pin names a dump by: the SHA-256 of its bytes, in hex.
[[nodiscard]] QString dumpDigest(const QByteArray& dump);

// The second generation's dump file: whole flashes of dumpSize bytes, one after the other, the newest last. When
// the file is larger than limit or ends in a part of a dump, drops dumps oldest first until it fits, but never the
// newest one that holds a data store nor any whose dumpDigest is in pinned, whatever the file's size then; a
// trailing part of a dump always goes. A dump is dropped only once its own bytes were hashed; the digests this
// program took of a file before only spare the dumps they name pinned from being hashed again. The rewritten file is
// on the disk, name and all, before this returns. True when nothing had to change or the file was rewritten; false
// (logged) when it could not be, the file left as it was.
[[nodiscard]] bool trimDumps(const QString& path, int dumpSize, qint64 limit,
                             const std::function<bool(const QByteArray&)>& holdsDataStore,
                             const QSet<QString>& pinned = QSet<QString>());

} // namespace JXFlashBackup

#endif
