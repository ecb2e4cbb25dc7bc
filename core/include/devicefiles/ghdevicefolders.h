#ifndef GHDEVICEFOLDERS_H
#define GHDEVICEFOLDERS_H

#include <QBuffer>
#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdio>

class QFile;

// The volume of the connected device, as the data-model layer reaches its files. A path below the volume's root is
// never resolved by name as a whole: its folder is taken from the root one name at a time, without following a link
// and only on the root's file system, and held open; the file is then named inside that held folder
// ("/proc/self/fd/N/name"), so that no change made above it later leads elsewhere, and its own name is not followed
// either. Paths off the volume, or every path while no volume is set, are the computer's and taken as they are.
//
// The held folders are the check that each device operation starts with: release() lets them go at the operation's
// end (and before an unmount), and the next access takes them afresh from the root. An access works on a copy of the
// held descriptor and a database connection on one of its own (see databaseName), so a release on another thread
// never moves them to another folder; the volume and the callers' homes are process-wide, and the device clients
// run their operations one at a time.
class GHDeviceFolders
{
public:
    enum class Kind { Missing, File, Folder, Link, Other, Unreachable };

    // The root of the device volume (its mount point), or none for an empty root. False, logged, when the root is
    // no folder; no volume is set then. With rootFd, the root as the caller checked it: until the next release the
    // folders are taken from a copy of it, whatever is mounted at the root's path meanwhile.
    [[nodiscard]] static bool setVolume(const QString& root, int rootFd = -1);
    // The path is below the volume's root.
    static bool isOnVolume(const QString& path);
    // The volume is served to the threads that hold its data: the code that points the layers at a device marks each
    // of its operations' threads for the operation's run (nesting), and a thread the holder starts for it marks
    // itself. A file, folder or database of the volume reached from any other thread is refused, logged; with
    // JX_DEVICE_DATA_LOCK_FATAL set in the environment (the test programs set it) the process stops instead, so that
    // a path that skips the hold fails its test.
    static void hold();
    static void letGo();
    // Whether the calling thread holds the volume's data: a thread started for the holder marks itself only then.
    static bool isHeldHere();
    // Closes every held folder.
    static void release();
    // How many times the held folders were let go (setVolume lets them go too). While it stays the same, a name
    // made by databaseName is the one it would make again: the same held folder, on the same volume.
    static quint64 releaseCount();

    // What is at path, a link itself for a link; Unreachable when its folder cannot be held.
    static Kind kindOf(const QString& path);
    // The size of a regular file at path; -1 for anything else.
    static qint64 fileSize(const QString& path);
    // fileSize of each path, in one pass: the folder of paths that follow one another in the same folder is taken
    // once for all of them.
    static QVector<qint64> fileSizes(const QStringList& paths);

    // Opens a regular file of the volume for reading, never a link, a pipe, a device or a file mounted at the name;
    // false, logged unless missing, otherwise.
    [[nodiscard]] static bool openRead(const QString& path, QFile& file);
    // The same as a stdio stream, for reading or, with update, for reading and writing.
    [[nodiscard]] static FILE* openStream(const QString& path, bool update);
    // Creates the file afresh (what was at the name goes first, a link itself) for writing and reading.
    [[nodiscard]] static FILE* createStream(const QString& path);
    // Writes bytes in place of the file: beside it under ".name.part", flushed, read back from the device and compared,
    // then renamed over it. False, logged, when a step fails; a copy that fails before it takes the name goes, and
    // the old file stays.
    [[nodiscard]] static bool writeFile(const QString& path, const QByteArray& bytes);
    // Removes a file or a link at path; true when nothing is left there, and a name that never was is no error.
    // A folder is refused.
    [[nodiscard]] static bool removeIfThere(const QString& path);
    // The folder and the folders above it below the root, made as needed; a link on the way is refused.
    [[nodiscard]] static bool makeFolders(const QString& path);

    // The name to open the database file path by. For a device file, given only when its name is a regular file or
    // missing: a reference to its folder as held now, which a SQLite file system of ours turns, at the connection's
    // open, into a descriptor of that folder that the connection keeps until it closes; every file SQLite names for
    // it (the database, its journals, a WAL's shared memory) is named inside that descriptor and not followed. The
    // open is refused once the folders were let go after the name was made. Empty, logged, when refused; the path
    // itself off the volume.
    static QString databaseName(const QString& path);
    // The connect option that a name made by databaseName needs ("QSQLITE_OPEN_URI"), or none.
    static QString databaseOption(const QString& name);
};

// What QSaveFile is for a file of the device, where QSaveFile would write through a link at the name: collects what
// is written, and commit() puts it in place by GHDeviceFolders::writeFile. Only for writing.
class GHDeviceSaveFile : public QBuffer
{
public:
    explicit GHDeviceSaveFile(const QString& path);
    [[nodiscard]] bool open(OpenMode mode) override;
    // False, logged, when writing was cancelled or the file could not be put in place.
    [[nodiscard]] bool commit();
    void cancelWriting();
    QFileDevice::FileError error() const;
    QString fileName() const { return m_path; }

private:
    QString m_path;
    bool m_cancelled = false;
    bool m_failed = false;
};

#endif
