#ifndef JXDEVICEVOLUME_H
#define JXDEVICEVOLUME_H

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>

// The files of a device volume, or of any folder that stands for one, touched so that nothing outside it changes.
// Every path is taken below the root one name at a time from a folder held open, and no step follows a link: a link
// on the volume is never entered, written through, copied through or emptied, and a removal takes the link itself.
// A file is replaced by writing it beside its place under ".name.part", flushing it, reading it back until it
// equals what was written, and renaming it over its place; a failure takes away only the file it created.
//
// The root's file system is noted when the object is made. Once the root is on another one (the volume was pulled
// and its mount point is a plain folder of the computer again) every operation fails.
//
// Paths are absolute paths below the root or paths relative to it; a path outside the root or with ".." is refused.
// Every failure is logged where it happens. Not shared between threads.
class JXClient;
class QThread;
struct JXMountEntry;

class JXDeviceVolume
{
public:
    enum class Kind { Missing, File, Folder, Link, Other };

    // A volume as mounted: device and inode of its root, the mount's number where the system tells it, the sequence
    // number of the disk it is on, and the device's UUID where the mount's number may be given again to the next
    // mount (a FAT volume of the same device name gets the device number and root inode of the one before). An empty
    // UUID is what a device without one says of itself, compared like any other.
    struct Identity
    {
        quint64 device = 0;
        quint64 inode = 0;
        quint32 mountKind = 0;
        quint64 mount = 0;
        // Never given twice while the system runs: the next stick at the same place is on another disk. 0 for a
        // volume on no disk (tmpfs, FUSE), or where the kernel does not tell it.
        quint64 disk = 0;
        // The mount table's entry of the mount: whether one stood at the place, its own number there, and the device
        // numbers it names. With the disk, taken from one reading of the table (noteEntry).
        bool mounted = false;
        quint64 tableMount = 0;
        quint64 tableDevice = 0;
        QString uuid;
        bool operator==(const Identity& other) const;
        bool operator!=(const Identity& other) const { return !(*this == other); }
        // The mount's number is never given again: it alone tells this mount from the next one at the same place.
        bool hasUniqueMount() const;
        // All that is noted but the UUID, as one text: the detector's key of a mount, the mount the search found and
        // the drive a client's service names are this text, so that what tells two mounts apart in one tells them
        // apart in all.
        QString key() const;
        // The root's numbers and mount, of the root open as rootFd; false when they cannot be told.
        [[nodiscard]] static bool of(int rootFd, Identity& identity);
        // The same for the root mounted at mountPoint, from what the kernel holds of it without asking its file
        // system (a FUSE server may not answer): what the detection thread takes of every disk's mount.
        [[nodiscard]] static bool ofMountedRoot(const QString& mountPoint, Identity& identity);
        // The entry's part: mounted, its numbers, and the sequence number of the disk of the block device it names.
        static void noteEntry(const JXMountEntry& entry, Identity& identity);
        // noteEntry of the mount that the one reading mounts gives at drive (a later mount on the same folder covers
        // the earlier one); false, the entry's part cleared, when nothing is mounted there.
        [[nodiscard]] static bool noteMountAt(const QVector<JXMountEntry>& mounts, const QString& drive,
                                              Identity& identity);
        // All but the UUID of the volume mounted at drive, its root open as rootFd: of(), and noteMountAt of the
        // mount table read now. False, logged, when the root cannot be told or the mount table does not read.
        [[nodiscard]] static bool ofMount(int rootFd, const QString& drive, Identity& identity);
        // The root at drive opened and told at one moment: opened between two readings of the mount table that show
        // the same mount there, whose entry and disk are noted (none, when nothing stood there). A mount that changed
        // meanwhile (a remount, another stick) is told again, a few times at most. The descriptor, which the caller
        // closes; -1, logged, when the root or the table cannot be read or the mount keeps changing.
        [[nodiscard]] static int openTold(const QString& drive, Identity& identity);
    };

    // Device clients reach their drive only through JXClient, which confirms that the volume at the drive is its
    // own device and hands out a volume held at the root it checked. A drive a client has reached is claimed: a
    // write, removal or announcement there through any other volume, or an eject of it not through the client's,
    // is refused and logged, and ends the process where JX_DEVICE_DRIVE_FATAL is set (the test programs set it).
    class ClientKey
    {
        friend class JXClient;
        ClientKey() = default;
    };
    // The one note a client keeps of the volume it reaches. It moves on when the client takes its device up at a new
    // mount of its drive; a volume the client handed out before that (pinTo) holds the old mount's root and reaches
    // nothing more: every operation through it fails, logged, and a reach of it on the thread that moved the pin ends
    // the process where JX_DEVICE_DRIVE_FATAL is set, since a family kept a copy the take-up left behind.
    class Pin
    {
    public:
        quint64 moves() const { return m_moves.load(); }
        void move(ClientKey)
        {
            m_movedOn.store(currentThread());
            ++m_moves;
        }
        bool movedOnThisThread() const { return m_movedOn.load() == currentThread(); }

    private:
        static const void* currentThread();
        std::atomic<quint64> m_moves{0};
        std::atomic<const void*> m_movedOn{nullptr};
    };
    // The volume whose root a client checked, its own duplicate of rootFd held for the object's life.
    JXDeviceVolume(const QString& root, int rootFd, ClientKey);
    // Ties a client's checked volume to its pin as it stood (moves) when the volume was told.
    void pinTo(std::shared_ptr<const Pin> pin, quint64 moves, ClientKey);
    // Whether the pin this volume is tied to moved since it was told: its root is the old mount's.
    bool behindItsPin() const { return m_pin && m_pin->moves() != m_pinMoves; }
    // A volume behind its pin takes the root of newer, told at the pin as it stands now, and keeps its own settings
    // (read-back timing, progress). Only before it holds a copy beside its place; false, logged, otherwise.
    [[nodiscard]] bool takeRootOf(const JXDeviceVolume& newer, ClientKey);
    // The volume at drive, its root opened and told at one moment (Identity::openTold) as requests of the device;
    // null, logged, when it is not there or cannot be told.
    [[nodiscard]] static std::unique_ptr<JXDeviceVolume> openChecked(const QString& drive, Identity& identity,
                                                                     ClientKey);
    // A volume beside a client's device (its map disk), told as the device's only by being there: its root opened and
    // held now, as a checked volume's, so that a folder or mount put at the path later gets nothing. Every change
    // through it, and every use of it by path, first asks ownDeviceStands, the client's confirmation that its own
    // device still stands at its drive; without it the change is refused, logged (errno ENODEV).
    using OwnDeviceCheck = std::function<bool()>;
    JXDeviceVolume(const QString& root, OwnDeviceCheck ownDeviceStands, ClientKey);
    static void claimDrive(const void* owner, const QString& drive, ClientKey);
    // A drive that the action on this thread listed beside its client's device as the device's: until that thread's
    // next action, a change there through anything but a volume beside the device is refused the same way.
    static void noteBesideDrive(const QString& drive, ClientKey);
    static void releaseDrives(const void* owner, ClientKey);
    // A client whose own device was refused during the action its thread runs (another device at its drive): from
    // then until that thread's next action, no volume changes anything on that thread, a volume beside the device's
    // (its map disk) or a folder of the computer alike; each such change is refused and logged. The action ends
    // with what it had done before the refusal and nothing after it.
    static void refuseChangesOfAction(ClientKey);
    static void beginAction(ClientKey);
    // Whether the action this thread runs has changed its device since it began: written, removed, renamed or made a
    // folder there through a checked volume (the drive's or one beside it) or by path within the use of one, or let a
    // library work there by path (every PathUse::Step, which may write and flushes nothing). Reads do not count, nor
    // changes to the computer's own folders. A stick pulled after such a change takes with it what was not flushed.
    [[nodiscard]] static bool actionChangedItsDevice(ClientKey);
    // claimDrive for the device its client took up at a new mount of its drive (the device shown, mounted anew): only
    // before the action on this thread first changed the device (actionChangedItsDevice), whose changes the new mount
    // may lack. After it the take-up is refused: false, logged, and fatal in the tests (JX_DEVICE_DRIVE_FATAL).
    [[nodiscard]] static bool claimDriveAnew(const void* owner, const QString& drive, ClientKey);
    // For code given a drive path by the client that checked it (a library that takes paths): while it lives, on
    // the thread that made it, volumes made from the path of a checked volume, and an eject of it, are the
    // client's. Confirms first that the checked root is still what the path names; converts to false when not.
    // The checked volume outlives the use.
    class PathUse
    {
    public:
        explicit PathUse(const JXDeviceVolume& checked);
        ~PathUse();
        PathUse(const PathUse&) = delete;
        PathUse& operator=(const PathUse&) = delete;
        explicit operator bool() const { return m_used; }
        // Every step so far found the checked device at its path, and it is there still: what an operation that
        // worked by path asks before it answers true, since a refused step of a library looks to it like "no files".
        [[nodiscard]] bool reachedOnlyItsDevice() const;

        // One piece of work done by path within the use (a call of a library that then works on its own). The
        // device at the path may be another one by the next step, so each step confirms the checked root first;
        // while it lives, a volume made from the path reaches the checked root, confirmed again at each of its
        // operations. A volume made from the path within the use but outside a step is refused (fatal in the tests).
        class Step
        {
        public:
            explicit Step(const PathUse& use);
            ~Step();
            Step(const Step&) = delete;
            Step& operator=(const Step&) = delete;
            explicit operator bool() const { return m_open; }

        private:
            bool m_open = false;
            bool m_previous = false;
        };

    private:
        bool m_used = false;
        QString m_previous;
        const JXDeviceVolume* m_checked = nullptr;
        const JXDeviceVolume* m_previousChecked = nullptr;
        bool m_previousStep = false;
        bool m_previousFailed = false;
    };
    // For a library or script module given a drive path, at each of its entries: true when path is on no claimed
    // drive, or within a confirmed step of a use of that drive on this thread; false, logged (fatal in the tests),
    // otherwise.
    [[nodiscard]] static bool mayWorkByPath(const QString& path, const char* operation);
    // False, logged (fatal in the tests), when drive is claimed by a client and not in use through its checked
    // volume on this thread. Every eject asks this first.
    [[nodiscard]] static bool mayEject(const QString& drive);
    // The same for a change by path (an unpacker given a folder): false when path is on a claimed drive, or, with
    // holdsBelow (a removal or rename of a folder), holds one, unless that drive is in use through its checked volume
    // on this thread.
    [[nodiscard]] static bool mayChangeByPath(const QString& path, const char* operation, bool holdsBelow = false);

    explicit JXDeviceVolume(const QString& root);
    // The thread that draws the window (none until set). A device serves one request at a time, so no file of a
    // device is opened, read, written or flushed there: such a request is refused (see JXVolumeIo::request).
    static void setWindowThread(QThread* thread);
    static bool onWindowThread();
    // The volume whose root the caller checked and holds open as rootFd: every path is taken below that descriptor,
    // whatever is mounted at root's path meanwhile. The caller keeps rootFd open while the object is used.
    JXDeviceVolume(const QString& root, int rootFd);

    QString root() const { return m_root; }
    // The root is still a folder on the file system it was on when this object was made.
    bool isPresent() const;
    // How long a written file may take to read back equal, and the pause between tries; 30000 and 5000 ms unless set.
    void setReadBack(qint64 limitMs, qint64 retryMs);
    // Told, on the writing thread, of the bytes of each file written: as they are written, as they are flushed, and
    // as they are read back. A file read back twice counts twice.
    using Progress = std::function<void(qint64 bytes)>;
    void setProgress(Progress progress) { m_progress = std::move(progress); }
    // Bytes the volume's file system holds in all; 0 when it cannot be measured.
    qint64 capacity() const;
    // The bytes a file of size bytes takes on the volume: whole allocation units (a FAT cluster). -1 when the volume
    // cannot be measured.
    qint64 spaceFor(qint64 size) const;
    // Bytes free for new files; -1 when the volume cannot be measured.
    qint64 freeSpace() const;
    // Whether the computer's files (and folders, a unit each) at sources fit the volume once the volume's files
    // at olds are gone: what a replacement that must make room first checks before it removes anything. False,
    // logged, when they do not fit or the volume cannot be measured.
    [[nodiscard]] bool fitsInPlaceOf(const QStringList& sources, const QStringList& olds) const;

    // FAT, which every device volume is, finds a name whatever the case of its ASCII letters: a name read from a
    // volume listing is matched with one of ours the same way, so that "ALPHA.MAP" on a device is the file a package
    // calls "Alpha.map". No other letter is folded: FAT's short names and the kernel's FAT with UTF-8 names keep an
    // upper-case and a lower-case e-acute (or "K" and the Kelvin sign) apart, so such names can be two files, and
    // one is never taken for the other.
    static bool sameName(const QString& onVolume, const QString& ours);
    // What two names FAT takes for one share: the key for sets and maps of names on a volume. FAT also drops the dots
    // and spaces that end a name.
    static QString nameKey(const QString& name);
    static bool nameStartsWith(const QString& onVolume, const QString& prefix);
    static bool nameEndsWith(const QString& onVolume, const QString& suffix);

    // What the name is, the link itself for a link.
    Kind kindOf(const QString& path) const;
    // The names in a folder of the volume, hidden ones too. False, logged, when the folder is a link or no folder,
    // or cannot be read: "nothing there" is never told from "could not look" by an empty list. A missing folder
    // has no names.
    [[nodiscard]] bool entryNames(const QString& folder, QStringList& names) const;
    // A regular file whole when it holds at most limit bytes; false, logged, otherwise.
    [[nodiscard]] bool readFile(const QString& path, qint64 limit, QByteArray& bytes) const;
    // The first count bytes of a regular file (fewer when it is shorter); false when it cannot be read.
    [[nodiscard]] bool readStart(const QString& path, qint64 count, QByteArray& bytes) const;
    // The last count bytes of a regular file (all of a shorter one); false when it cannot be read.
    [[nodiscard]] bool readEnd(const QString& path, qint64 count, QByteArray& bytes) const;

    // Writes bytes at path, or copies the computer's file source there, the way every file reaches the volume.
    // keepTime gives the copy the source's modification time.
    [[nodiscard]] bool writeFile(const QString& path, const QByteArray& bytes);
    [[nodiscard]] bool copyFileIn(const QString& source, const QString& path, bool keepTime = false);
    // The same in two steps, for files that take their places together: the complete, read-back copy beside path,
    // then the rename. discardBeside takes away a copy that is not to be placed.
    [[nodiscard]] bool writeBeside(const QString& path, const QByteArray& bytes);
    [[nodiscard]] bool copyBeside(const QString& source, const QString& path, bool keepTime = false);
    // Reads up to count bytes of the source at offset into buffer; -1 on error.
    using SourceReader = std::function<qint64(char* buffer, qint64 count, qint64 offset)>;
    // copyBeside for a source still arriving (a file being unpacked): size bytes that read gives as they come, and
    // that it may refuse at the end (-1). The copy reaches the device and is read back a stretch at a time as the
    // bytes come, so that the device's work goes on while the rest is still made. On a device whose flush takes a
    // second or more, each stretch is larger than all before it, so that a large image costs it a handful of flushes.
    [[nodiscard]] bool copyBesideArriving(const SourceReader& read, qint64 size, const QString& path);
    [[nodiscard]] bool moveIntoPlace(const QString& path);
    void discardBeside(const QString& path);

    // The last step of every replacement: the file that tells the device to act on what was placed ("update.ini").
    // Everything written before is flushed to the device first; the file itself is written like any other. No
    // other write takes such a name, so an announcement cannot slip in before what it announces.
    [[nodiscard]] bool announce(const QString& path, const QByteArray& bytes);
    static bool isAnnouncement(const QString& name);
    // A name of the shape a copy is written under beside its place (".name.part", found as FAT finds names). No
    // write takes one as its own: the copy of the other name would empty it, or take it for its own leftover.
    static bool isCopyName(const QString& name);

    // Copies the non-hidden files and folders below the computer's sourceFolder into folder, made as needed; links
    // in the source are passed over. A file already there with the same size and a modification time less than
    // sameWindowMs apart is left alone (a negative window copies every file). copied receives each destination
    // path, the last copied first. The files go in batches: all copies of a batch written beside their places, one
    // flush, each read back, then all renamed into place. Stops at the first failure; the batch's copies not yet
    // in place go again.
    [[nodiscard]] bool copyTreeIn(const QString& sourceFolder, const QString& folder, bool keepTime,
                                  qint64 sameWindowMs, QStringList* copied);
    // Copies the non-hidden files and folders below the volume's folder into the computer's localFolder, made as
    // needed; at most maxBytes in all, a larger tree fails. A link met on the volume, or a name that the computer's
    // file names cannot hold as it is, is left alone, logged; a folder that is itself a link is refused. copied
    // receives the volume path of each file copied whole, also when a later one fails.
    [[nodiscard]] bool copyTreeOut(const QString& folder, const QString& localFolder, qint64 maxBytes,
                                   QStringList* copied = nullptr);

    // For code that opens files below folder by path (a database, a logger): true when folder is missing, or is
    // reached without a link and holds only folders and regular files of one name each, none a link. False, logged
    // with the first other thing met, otherwise.
    bool isPlainTree(const QString& folder) const;

    [[nodiscard]] bool makeFolders(const QString& path);
    // A folder of the volume opened the way every operation opens it, made first when create; for code that must
    // work below it by descriptor. The caller closes it. -1, logged, when it is missing, a link or no folder.
    [[nodiscard]] int openFolderAt(const QString& path, bool create) const;
    // A file or link; true when nothing is left at path. A folder is refused.
    [[nodiscard]] bool removeFile(const QString& path);
    // A folder with all it holds, or a file or link; true when nothing is left at path.
    [[nodiscard]] bool removeTree(const QString& path);
    // Within the volume, replacing what is at to in one step.
    [[nodiscard]] bool rename(const QString& from, const QString& to);
    // Gives the owner write permission and changes no other bit; a link is left alone.
    [[nodiscard]] bool addOwnerWrite(const QString& path);
    // Flushes every write of the volume's file system to the device.
    [[nodiscard]] bool syncAll();

    // The hidden name beside path that a file is written under until it is complete.
    static QString partPathOf(const QString& path);

private:
    class Fd;
    struct Place;
    struct Pending;
    struct Batch;
    struct Stretches;
    enum class ReadBack { Match, Differs, Failed };

    [[nodiscard]] bool names(const QString& path, QStringList& parts) const;
    [[nodiscard]] bool readPart(const QString& path, qint64 count, bool atEnd, QByteArray& bytes) const;
    [[nodiscard]] int openRoot() const;
    [[nodiscard]] int openFolder(const QStringList& parts, bool create, const QString& path, bool quiet = false) const;
    [[nodiscard]] bool place(const QString& path, Place& where, bool createFolders = false, bool quiet = false) const;
    QString pathOf(const QStringList& parts) const;

    // False, logged, for the name of an announcement outside announce().
    [[nodiscard]] bool mayTakeName(const Place& where) const;
    [[nodiscard]] bool createBeside(const Place& where, Fd& output, struct stat& written) const;
    // With stretches, each whole stretch is flushed and read back as soon as it is written.
    [[nodiscard]] bool fillBeside(const Place& where, int output, qint64 size, const SourceReader& read,
                                  const struct timespec* modified, Stretches* stretches = nullptr) const;
    // byStretch: the source is still arriving; see copyBesideArriving.
    [[nodiscard]] bool writeBesideFrom(const Place& where, qint64 size, const SourceReader& read,
                                       const struct timespec* modified, bool byStretch = false);
    [[nodiscard]] static int openSource(const Place& where, const QString& source, struct stat& info);
    [[nodiscard]] bool copyBesideAt(const Place& where, const QString& source, bool keepTime);
    [[nodiscard]] bool moveIntoPlaceAt(const Place& where);
    // Every rename of a copy that read back asks this first: false, logged, when the copy beside where is no longer
    // what it was then.
    [[nodiscard]] static bool unchangedSinceReadBack(const Place& where, const struct stat& then);
    // dropped: the copy's cached pages were dropped already (and may have been read ahead again). With an end, only
    // the bytes from from to end of a copy still being written are read back. state, when given, receives what the
    // copy was before its bytes were read: a write while they are read shows against that, never against a later one.
    [[nodiscard]] ReadBack readBack(const Place& where, const struct stat& written, qint64 size,
                                    const SourceReader& read, bool dropped = false, qint64 from = 0, qint64 end = -1,
                                    struct stat* state = nullptr) const;
    bool readBackInTime(const Place& where, qint64 start) const;
    bool stillPresent(const Place& where) const;
    [[nodiscard]] bool copyTreeInAt(const std::shared_ptr<Fd>& folder, const QStringList& parts,
                                    const QString& sourceFolder, bool keepTime, qint64 sameWindowMs, Batch& batch,
                                    QStringList* copied);
    [[nodiscard]] bool writePending(const Place& where, const QString& source, bool keepTime, Batch& batch);
    [[nodiscard]] bool settleBatch(Batch& batch, QStringList* copied);
    [[nodiscard]] ReadBack readBackPending(Pending& file, bool dropped) const;
    static void discardBatch(Batch& batch);
    bool isPlainTreeAt(int folderFd, const QString& path, int depth) const;
    struct OutCopy;
    [[nodiscard]] bool copyTreeOutAt(int folderFd, const QString& path, const QString& localFolder, OutCopy& state);
    [[nodiscard]] bool remove(const QString& path, bool tree);
    [[nodiscard]] bool removeContents(int folderFd, const QString& path);

    QString m_root;
    int m_rootFd = -1;
    qint64 m_device = -1;
    qint64 m_readBackLimitMs = 30000;
    qint64 m_readBackRetryMs = 5000;
    // A copy beside its place that read back equal, as it was then, held open until it is placed or given up: no
    // other file takes its inode number meanwhile, so a file at its name with that number is this copy.
    struct ReadBackCopy
    {
        struct stat state = {};
        std::shared_ptr<Fd> held;
        // The folder it was written in, still open, and its name there: it is placed or taken away there, never in
        // whatever the path names later.
        std::shared_ptr<Fd> folder;
        QByteArray name;
        QString path;
    };
    // The place of the copy that read back beside path; false when there is none.
    [[nodiscard]] bool readBackPlace(const QString& path, Place& where) const;
    // By the key of their place: a copy changed before it is moved into place is not taken for the one read back.
    QHash<QString, ReadBackCopy> m_readBackCopies;
    Progress m_progress;

    void reportProgress(qint64 bytes) const
    {
        if (m_progress)
            m_progress(bytes);
    }
    bool m_announcing = false;
    // Set only for a volume a client checked, or made beside its device; its root stays open with it.
    bool m_checked = false;
    std::shared_ptr<Fd> m_heldRoot;
    // Set only for a volume beside a client's device: the client's device still stands at its drive.
    OwnDeviceCheck m_ownDeviceStands;
    // Set only for a client's checked volume: its client's pin, and how often it had moved when the volume was told.
    std::shared_ptr<const Pin> m_pin;
    quint64 m_pinMoves = 0;
    // False, logged (fatal in the tests on the thread that moved the pin), for a volume behind its pin.
    [[nodiscard]] bool atItsPin() const;
    // False, logged (fatal in the tests), for a write to a claimed drive through a volume its client did not check.
    // path: what the operation changes, below the root or absolute; a claimed drive it is on (or holds, with
    // holdsBelow) is refused the same way.
    [[nodiscard]] bool mayChange(const char* operation, const QString& path = QString(), bool holdsBelow = false) const;
    // The checked root held is still what its path names, and for a volume beside a client's device, that device
    // still stands at its drive (asked first); false, logged, otherwise.
    [[nodiscard]] bool heldRootAtPath() const;
    // A volume made from a path on the drive in use on this thread (PathUse).
    bool madeWithinUse() const;
    // Its root, reached through the held root of the use's checked volume once that is confirmed at its path; -1,
    // logged, outside a step or when the checked device is no longer there.
    [[nodiscard]] int openRootWithinUse() const;
};

#endif
