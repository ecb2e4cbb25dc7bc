// The changes of JXDeviceVolume's tree: folders made, files and trees removed, renames, the owner's write
// permission and the flush of the whole volume.
#include "device/volume/jxdevicevolume.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device/volume/jxdevicevolume_p.h"
#include "device/volume/jxquoted.h"
#include "jxlog.h"

using namespace JXVolumeIo;

namespace {

// Removes one name of a folder; a folder that does not let its owner write gets the owner's write and search
// permission, and nothing more, for a second try.
[[nodiscard]] bool unlinkIn(int folderFd, const QByteArray& name, int flags)
{
    // A name that is already gone counts as removed, so ENOENT returns true on both the first and
    // the second try.
    if (unlinkAt(folderFd, name.constData(), flags) == 0 || errno == ENOENT)
        return true;
    // Only a permission refusal gets a second try; any other errno goes back to the caller
    // unchanged.
    if (errno != EACCES && errno != EPERM)
        return false;
    // The refusal is saved so that a failing fstat or fchmod leaves the caller seeing EACCES or
    // EPERM, not their own error.
    const int error = errno;
    struct stat folder = {};
    const mode_t wanted = S_IWUSR | S_IXUSR;
    // There is no retry when the folder already has both owner bits, since adding them cannot help
    // then. The new mode keeps all twelve permission, setuid, setgid and sticky bits and only adds
    // the two; for example, 0555 becomes 0755.
    if (::fstat(folderFd, &folder) != 0 || (folder.st_mode & wanted) == wanted ||
        ::fchmod(folderFd, (folder.st_mode & 07777) | wanted) != 0) {
        errno = error;
        return false;
    }
    // The folder keeps the added bits whether or not this second unlink succeeds.
    return unlinkAt(folderFd, name.constData(), flags) == 0 || errno == ENOENT;
}

} // namespace

bool JXDeviceVolume::makeFolders(const QString& path)
{
    if (!mayChange("makeFolders", path))
        return false;
    QStringList parts;
    if (!names(path, parts))
        return false;
    // Fd closes the descriptor when the function returns; only whether the innermost folder opened
    // is reported.
    Fd folder(openFolder(parts, true, pathOf(parts)));
    return folder.isOpen();
}

int JXDeviceVolume::openFolderAt(const QString& path, bool create) const
{
    // The change check is needed only when folders may be made; opening existing ones changes
    // nothing. The caller owns the returned descriptor, or gets -1.
    if (create && !mayChange("openFolderAt", path))
        return -1;
    QStringList parts;
    if (!names(path, parts))
        return -1;
    return openFolder(parts, create, pathOf(parts));
}

// Removal is depth-first: each subfolder is emptied through its own descriptor before it is
// removed with AT_REMOVEDIR.
bool JXDeviceVolume::removeContents(int folderFd, const QString& path)
{
    QList<QByteArray> entries;
    if (!listFolder(folderFd, entries)) {
        JX_CRITICAL << "cannot list" << quoted(path) << ":" << errorText(errno);
        return false;
    }
    // A failure does not stop the loop, so as much as can go is removed, and ok records whether
    // anything stayed.
    bool ok = true;
    for (const QByteArray& name : qAsConst(entries)) {
        const QString entryPath = path + QLatin1Char('/') + QFile::decodeName(name);
        struct stat info = {};
        // An entry whose status cannot be read is skipped and leaves ok unchanged.
        if (statAt(folderFd, name.constData(), info) != 0)
            continue;
        int flags = 0;
        if (S_ISDIR(info.st_mode)) {
            // O_NOFOLLOW makes the open fail if a link has replaced the folder since statAt,
            // rather than emptying what the link points to.
            Fd sub(retryOpenAt(folderFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
            if (!sub.isOpen() || !removeContents(sub.get(), entryPath)) {
                ok = false;
                continue;
            }
            flags = AT_REMOVEDIR;
        }
        // A folder is unlinked only after its own contents are gone, because AT_REMOVEDIR takes
        // only an empty folder.
        if (!unlinkIn(folderFd, name, flags)) {
            JX_CRITICAL << "cannot remove" << quoted(entryPath) << ":" << errorText(errno);
            ok = false;
        }
    }
    return ok;
}

bool JXDeviceVolume::removeFile(const QString& path)
{
    if (!mayChange("removeFile", path))
        return false;
    return remove(path, false);
}

bool JXDeviceVolume::removeTree(const QString& path)
{
    // The true asks the check to cover claimed drives below the path too, since removing the tree
    // would reach them.
    if (!mayChange("removeTree", path, true))
        return false;
    return remove(path, true);
}

bool JXDeviceVolume::remove(const QString& path, bool tree)
{
    Place where;
    // A path that does not resolve because something is missing counts as already removed; any
    // other error returns false.
    if (!place(path, where, false, true))
        return errno == ENOENT;
    struct stat info = {};
    if (statAt(where.folder(), where.name.constData(), info) != 0)
        return errno == ENOENT;
    // A link goes itself, never what it points to.
    const bool folder = S_ISDIR(info.st_mode);
    // removeFile calls this with tree false, so it never removes a folder.
    if (folder && !tree) {
        JX_CRITICAL << "not removed:" << quoted(where.path) << "is a folder";
        return false;
    }
    if (folder) {
        Fd contents(retryOpenAt(where.folder(), where.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        if (!contents.isOpen() || !removeContents(contents.get(), where.path)) {
            JX_CRITICAL << "cannot empty the folder" << quoted(where.path);
            return false;
        }
    }
    if (!unlinkIn(where.folder(), where.name, folder ? AT_REMOVEDIR : 0)) {
        JX_CRITICAL << "cannot remove" << quoted(where.path) << ":" << errorText(errno);
        return false;
    }
    // The name is gone; unflushed, a device pulled now may show it again, which loses nothing.
    static_cast<void>(syncFolder(where.folder()));
    return true;
}

bool JXDeviceVolume::rename(const QString& from, const QString& to)
{
    // Both names are checked with holdsBelow, because moving either path also moves whatever lies
    // below it.
    if (!mayChange("rename", from, true) || !mayChange("rename", to, true))
        return false;
    Place source;
    Place target;
    if (!place(from, source) || !place(to, target) || !mayTakeName(target))
        return false;
    if (renameAt(source.folder(), source.name.constData(), target.folder(), target.name.constData()) != 0) {
        JX_CRITICAL << "cannot rename" << quoted(source.path) << "to" << quoted(target.path) << ":"
                    << errorText(errno);
        return false;
    }
    // Both folders are flushed so the name's departure and its arrival are both kept. Because of
    // &&, the target folder is not flushed if the source flush fails.
    return syncFolder(source.folder()) && syncFolder(target.folder());
}

bool JXDeviceVolume::addOwnerWrite(const QString& path)
{
    if (!mayChange("addOwnerWrite", path))
        return false;
    Place where;
    if (!place(path, where))
        return false;
    struct stat info = {};
    if (statAt(where.folder(), where.name.constData(), info) != 0) {
        JX_WARNING << "cannot make" << quoted(where.path) << "writable:" << errorText(errno);
        return false;
    }
    if (S_ISLNK(info.st_mode)) {
        JX_WARNING << "left alone:" << quoted(where.path) << "is a link";
        return false;
    }
    // Other kinds of entry, such as devices or fifos, return false without a warning.
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return false;
    // The mode belongs to the data, not to the name: another name of the file may be outside the volume.
    const auto sharedData = [&](const struct stat& file) {
        // For example, a regular file with st_nlink 2 is left alone, while a folder's link count
        // is never looked at.
        if (!S_ISREG(file.st_mode) || file.st_nlink <= 1)
            return false;
        JX_WARNING << "left alone:" << quoted(where.path) << "has" << qint64(file.st_nlink)
                   << "names, its mode is theirs too";
        return true;
    };
    if (sharedData(info))
        return false;
    // O_NONBLOCK keeps the open from waiting, and O_NOFOLLOW refuses a link that has replaced the
    // name since statAt.
    Fd file(retryOpenAt(where.folder(), where.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    bool changed;
    if (file.isOpen()) {
        // The status is read again from the descriptor, so the checks apply to the object actually
        // opened.
        const bool known = ::fstat(file.get(), &info) == 0;
        if (known && sharedData(info))
            return false;
        // A file that already has S_IWUSR counts as changed without an fchmod; otherwise, for
        // example, 0444 becomes 0644.
        changed = known && ((info.st_mode & S_IWUSR) || ::fchmod(file.get(), (info.st_mode & 07777) | S_IWUSR) == 0);
    } else {
        // Not readable: the mode is changed by name, still never through a link.
        changed = ::fchmodat(where.folder(), where.name.constData(), (info.st_mode & 07777) | S_IWUSR,
                             AT_SYMLINK_NOFOLLOW) == 0;
    }
    if (!changed)
        JX_WARNING << "cannot make" << quoted(where.path) << "writable:" << errorText(errno);
    return changed;
}

bool JXDeviceVolume::syncAll()
{
    Fd root(openRoot());
    // syncfs flushes the whole file system that holds the root, not just this tree. ENODEV is
    // reported as the volume being gone.
    if (!root.isOpen() || ::syncfs(root.get()) != 0) {
        JX_CRITICAL << "cannot flush the volume" << quoted(m_root) << ":"
                    << (errno == ENODEV ? QStringLiteral("it is gone") : errorText(errno));
        return false;
    }
    return true;
}
