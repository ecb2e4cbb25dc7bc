/*
 * Reads the mount table, sysfs and udev links below a root folder, and unmounts and ejects through
 * UDisks2, umount2 or a SCSI eject. Every system path goes through inRoot, and resolve follows
 * links inside that root, so a copied tree reads the same way as the live one; an empty root means
 * the live system and leaves m_simulated false. Queries read the files anew on each call.
 * unmountAndEject checks that the judged mount still stands, then on a pool thread unmounts,
 * queues the callback to the caller's side and ejects the disk when no other mount remains on it.
 * When simulated, unmount and eject rewrite the mount table file and record actions under one
 * shared mutex instead of touching devices.
 */
#include "jxlinuxsystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QObject>
#include <QSaveFile>
#include <QThread>
#include <QThreadPool>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "jxlinuxscsi.h"
#include "jxlinuxudisks.h"
#include "jxlog.h"

namespace {

// The most links resolve follows in one call; a loop of links ends in an empty result.
const int kMaxLinkHops = 40;

// mountinfo writes space, tab, newline and backslash as \ooo.
QString decodeMountField(const QByteArray& field)
{
    QByteArray decoded;
    decoded.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        // Needs three more bytes after the backslash, and a first digit of at most 3 keeps the
        // value in a byte: \040 gives 32, a space; any other backslash is kept as it is.
        if (c == '\\' && i + 3 < field.size()) {
            const char a = field.at(i + 1), b = field.at(i + 2), d = field.at(i + 3);
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && d >= '0' && d <= '7') {
                decoded.append(char(((a - '0') << 6) | ((b - '0') << 3) | (d - '0')));
                i += 3;
                continue;
            }
        }
        decoded.append(c);
    }
    // The mount point is a path, so its bytes are decoded with the local file-name encoding.
    return QFile::decodeName(decoded);
}

// udev writes unsafe characters of a label as \xHH.
QString decodeUdevName(const QByteArray& name)
{
    QByteArray decoded;
    for (int i = 0; i < name.size(); ++i) {
        // \x41 with two valid hex digits gives byte 65; a backslash not followed by x and two hex
        // digits is copied unchanged.
        if (name.at(i) == '\\' && i + 3 < name.size() && name.at(i + 1) == 'x') {
            bool ok = false;
            const int value = name.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                decoded.append(char(value));
                i += 3;
                continue;
            }
        }
        decoded.append(name.at(i));
    }
    // The decoded bytes are read as UTF-8.
    return QString::fromUtf8(decoded);
}

[[nodiscard]] bool parseDeviceNumber(const QByteArray& text, quint32& major, quint32& minor)
{
    // A text without a colon, or starting with one, fails; "8:17" gives major 8 and minor 17.
    const int colon = text.indexOf(':');
    if (colon <= 0)
        return false;
    bool majorOk = false, minorOk = false;
    major = text.left(colon).toUInt(&majorOk);
    minor = text.mid(colon + 1).toUInt(&minorOk);
    return majorOk && minorOk;
}

QString parentOf(const QString& systemPath)
{
    const int slash = systemPath.lastIndexOf(QLatin1Char('/'));
    // "/sys/block" gives "/sys"; a path whose only slash is the first, or that has none, gives
    // "/".
    return slash <= 0 ? QStringLiteral("/") : systemPath.left(slash);
}

QString baseName(const QString& systemPath)
{
    // Everything after the last slash; a path without one comes back whole.
    return systemPath.mid(systemPath.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

JXLinuxSystem::JXLinuxSystem(const QString& root)
{
    // An empty root and "/" both become an empty m_root, which means the live system; any other
    // cleaned path, such as "/tmp/tree/" becoming "/tmp/tree", is put before every system path and
    // turns simulation on.
    QString cleaned = QDir::cleanPath(root.isEmpty() ? QStringLiteral("/") : root);
    if (cleaned == QLatin1String("/"))
        cleaned.clear();
    m_root = cleaned;
    m_simulated = !m_root.isEmpty();
}

QString JXLinuxSystem::rootFolder() const
{
    return m_root.isEmpty() ? QStringLiteral("/") : m_root;
}

QString JXLinuxSystem::inRoot(const QString& systemPath) const
{
    // Plain joining, so systemPath must start with a slash: "/sys" under root "/tmp/tree" gives
    // "/tmp/tree/sys".
    return m_root + systemPath;
}

QString JXLinuxSystem::mountTablePath() const
{
    return inRoot(QStringLiteral("/proc/self/mountinfo"));
}

bool JXLinuxSystem::exists(const QString& systemPath) const
{
    struct stat info;
    // lstat, so a dangling link still counts as existing.
    return ::lstat(QFile::encodeName(inRoot(systemPath)).constData(), &info) == 0;
}

// Follows links component by component and never leaves the root: ".." stops
// at it and a link to an absolute path starts again from it.
QString JXLinuxSystem::resolve(const QString& systemPath) const
{
    QStringList pending = systemPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList done;
    int hops = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!done.isEmpty())
                done.removeLast();
            continue;
        }
        // Each component is looked up below the root with lstat, so a link is seen as a link and
        // not followed by the kernel outside the root.
        const QByteArray path = QFile::encodeName(inRoot(QLatin1Char('/') + (done + QStringList(part)).join('/')));
        struct stat info;
        // One missing component empties the whole result, which callers take as no such device.
        if (::lstat(path.constData(), &info) != 0)
            return QString();
        if (S_ISLNK(info.st_mode)) {
            if (++hops > kMaxLinkHops)
                return QString();
            char target[4096];
            // One byte is held back; readlink writes no terminator and the returned length alone
            // bounds the text. An empty or failed read gives an empty result.
            const ssize_t length = ::readlink(path.constData(), target, sizeof target - 1);
            if (length <= 0)
                return QString();
            const QString text = QFile::decodeName(QByteArray(target, int(length)));
            // An absolute target starts again from the root; a relative one goes on from the
            // link's folder, since the link's own name was never added to done.
            if (text.startsWith(QLatin1Char('/')))
                done.clear();
            // The target's components go before what was still pending, so "../../devices/x" is
            // walked first and then the rest of the first path.
            pending = text.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
            continue;
        }
        done.append(part);
    }
    // The result is a system path without the root before it; when ".." removed every component it
    // is "/".
    return QLatin1Char('/') + done.join(QLatin1Char('/'));
}

QString JXLinuxSystem::readAttribute(const QString& systemPath) const
{
    // One short text read whole at once, for every device of every scan: no file buffer, no heap for its bytes.
    QFile file(inRoot(systemPath));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QString();
    char text[4096];
    // A file longer than 4096 bytes is cut there; an empty or unreadable file gives an empty
    // string, as a missing one does.
    const qint64 length = file.read(text, sizeof text);
    return length > 0 ? QString::fromUtf8(text, int(length)).trimmed() : QString();
}

QVector<JXMountEntry> JXLinuxSystem::parseMountInfo(const QByteArray& text)
{
    // id parent major:minor root mount-point options [optional...] - type source super-options
    QVector<JXMountEntry> entries;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        const QList<QByteArray> fields = line.split(' ');
        // Optional tag fields sit between field 6 and the lone "-", so type and source are found
        // from it, not at a fixed index.
        const int separator = fields.indexOf(QByteArray("-"), 6);
        JXMountEntry entry;
        // A line needs the ten fields of the format, two fields after the separator, a device
        // number and an absolute mount point; as spaces inside a field are escaped, splitting on
        // spaces keeps each field whole.
        if (fields.size() < 10 || separator < 6 || separator + 2 >= fields.size() ||
            !parseDeviceNumber(fields.at(2), entry.major, entry.minor) || !fields.at(4).startsWith('/')) {
            JX_WARNING << "skipping a malformed mount table line:" << line.left(200);
            continue;
        }
        // A non-numeric id gives 0 and the line is still kept.
        entry.mountId = fields.at(0).toULongLong();
        entry.mountPoint = decodeMountField(fields.at(4));
        entry.fileSystemType = decodeMountField(fields.at(separator + 1));
        entry.source = decodeMountField(fields.at(separator + 2));
        entries.append(entry);
    }
    return entries;
}

// Linux keeps the mount of a pulled stick in the table; its device number
// then names no device any more.
bool JXLinuxSystem::isStale(const JXMountEntry& entry) const
{
    // Major 0 belongs to file systems without a block device, and a tree without /sys/dev/block
    // can't tell, so neither is judged stale; otherwise a number whose sysfs link no longer
    // resolves is.
    if (entry.major == 0 || !exists(QStringLiteral("/sys/dev/block")))
        return false;
    return resolve(QStringLiteral("/sys/dev/block/%1:%2").arg(entry.major).arg(entry.minor)).isEmpty();
}

bool JXLinuxSystem::mountedVolumes(QVector<JXMountEntry>& mounts)
{
    QFile table(mountTablePath());
    if (!table.open(QIODevice::ReadOnly)) {
        JX_CRITICAL << "unable to read the mount table" << table.fileName() << table.errorString();
        return false;
    }
    // mounts is cleared only after the table was read, so a failed read leaves the caller's vector
    // as it was.
    const QVector<JXMountEntry> entries = parseMountInfo(table.readAll());
    mounts.clear();
    for (const JXMountEntry& entry : entries) {
        if (isStale(entry)) {
            JX_DEBUG << "mount of a departed disk:" << entry.mountPoint << entry.source;
            continue;
        }
        mounts.append(entry);
    }
    return true;
}

void JXLinuxSystem::findUsbAncestor(const QString& folder, JXScsiDevice& device) const
{
    // Walks upward while still under /sys/devices; the first ancestor with both idVendor and
    // idProduct is taken as the USB device, and when none has them, device is left unchanged.
    for (QString current = folder; current.startsWith(QLatin1String("/sys/devices/")); current = parentOf(current)) {
        if (!exists(current + QLatin1String("/idVendor")) || !exists(current + QLatin1String("/idProduct")))
            continue;
        device.usb = true;
        device.usbDevice = current;
        device.usbManufacturer = readAttribute(current + QLatin1String("/manufacturer"));
        // sysfs writes these ids as hex text, so "1a2b" gives 0x1a2b; text that isn't hex gives 0.
        device.usbVendorId = quint16(readAttribute(current + QLatin1String("/idVendor")).toUInt(nullptr, 16));
        device.usbProductId = quint16(readAttribute(current + QLatin1String("/idProduct")).toUInt(nullptr, 16));
        return;
    }
}

JXScsiDevice JXLinuxSystem::scsiDeviceAt(const QString& scsiFolder) const
{
    JXScsiDevice device;
    device.scsiVendor = readAttribute(scsiFolder + QLatin1String("/vendor"));
    device.scsiModel = readAttribute(scsiFolder + QLatin1String("/model"));
    // The first entry below scsi_generic names the sg node, when the device has one.
    const QStringList generic =
        QDir(inRoot(scsiFolder + QLatin1String("/scsi_generic"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (!generic.isEmpty())
        device.genericName = generic.first();
    findUsbAncestor(scsiFolder, device);
    return device;
}

bool JXLinuxSystem::blockDevice(quint32 major, quint32 minor, JXBlockDevice& device)
{
    // The major:minor link in /sys/dev/block leads to the device's folder under /sys/devices; an
    // unknown number resolves to empty and fails.
    return blockDeviceAt(resolve(QStringLiteral("/sys/dev/block/%1:%2").arg(major).arg(minor)), device);
}

bool JXLinuxSystem::blockDeviceByName(const QString& name, JXBlockDevice& device)
{
    // The name is joined into a sysfs path, so a slash or a leading dot could lead elsewhere; such
    // names fail.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return false;
    return blockDeviceAt(resolve(QStringLiteral("/sys/class/block/") + name), device);
}

bool JXLinuxSystem::blockDeviceAt(const QString& folder, JXBlockDevice& device) const
{
    // A folder without a dev attribute is no block device.
    if (folder.isEmpty() || !exists(folder + QLatin1String("/dev")))
        return false;
    // A partition's folder sits inside its disk's, so the disk is the parent: sdb1 below .../sdb
    // gives diskName sdb.
    const bool partition = exists(folder + QLatin1String("/partition"));
    const QString diskFolder = partition ? parentOf(folder) : folder;

    JXBlockDevice result;
    result.name = baseName(folder);
    result.diskName = baseName(diskFolder);
    // A missing diskseq reads as empty text and becomes 0.
    result.diskSequence = readAttribute(diskFolder + QLatin1String("/diskseq")).toULongLong();
    // Reads removable on the folder and, for a partition, on its parent; the loop stops at the
    // first folder that is not a partition, so at most the disk above is tried.
    for (QString current = folder;; current = parentOf(current)) {
        if (readAttribute(current + QLatin1String("/removable")) == QLatin1String("1")) {
            result.removable = true;
            break;
        }
        if (!exists(current + QLatin1String("/partition")))
            break;
    }
    // Only a SCSI device has both texts; virtio and NVMe devices lack one.
    const QString scsiFolder = resolve(diskFolder + QLatin1String("/device"));
    if (!scsiFolder.isEmpty() && exists(scsiFolder + QLatin1String("/vendor")) &&
        exists(scsiFolder + QLatin1String("/model")))
        result.scsi = scsiDeviceAt(scsiFolder);
    else
        findUsbAncestor(diskFolder, result.scsi);
    // device is written only on success; each earlier return leaves it untouched.
    device = result;
    return true;
}

QString JXLinuxSystem::fileSystemLabel(const QString& blockName)
{
    const QString folder = inRoot(QStringLiteral("/dev/disk/by-label"));
    // Sorted by name, so when two labels point at the same device the first in that order wins.
    const QStringList labels = QDir(folder).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& label : labels) {
        char target[4096];
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + label);
        const ssize_t length = ::readlink(path.constData(), target, sizeof target - 1);
        // Only the last component of the link's target is compared, so "../../sdb1" matches the
        // block name sdb1.
        if (length > 0 && baseName(QFile::decodeName(QByteArray(target, int(length)))) == blockName)
            return decodeUdevName(QFile::encodeName(label));
    }
    return QString();
}

QVector<JXScsiDevice> JXLinuxSystem::scsiDevices()
{
    QVector<JXScsiDevice> devices;
    // One entry per sg node, each resolved to its SCSI device folder; a node whose link is broken
    // is skipped.
    const QStringList names = QDir(inRoot(QStringLiteral("/sys/class/scsi_generic")))
                                  .entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString scsiFolder = resolve(QStringLiteral("/sys/class/scsi_generic/%1/device").arg(name));
        if (scsiFolder.isEmpty())
            continue;
        JXScsiDevice device = scsiDeviceAt(scsiFolder);
        // The class entry's own name replaces whatever scsiDeviceAt found below scsi_generic.
        device.genericName = name;
        devices.append(device);
    }
    return devices;
}

bool JXLinuxSystem::volumeSpace(const QString& mountPoint, qint64& total, qint64& free)
{
    struct statvfs info;
    if (::statvfs(QFile::encodeName(mountPoint).constData(), &info) != 0) {
        JX_WARNING << "statvfs failed for" << mountPoint << std::strerror(errno);
        return false;
    }
    // Sizes in bytes are fragment size times block count, so 4096 × 1000 blocks gives 4096000; the
    // free count includes blocks reserved for root.
    total = qint64(info.f_frsize) * qint64(info.f_blocks);
    free = qint64(info.f_frsize) * qint64(info.f_bfree);
    return true;
}

JXScsiChannel* JXLinuxSystem::createScsiChannel(const QString& genericName, const QString& watchedVendor)
{
    // Only a bare sg name is taken, so the name can't steer the sysfs lookup or the /dev path
    // elsewhere.
    if (!genericName.startsWith(QLatin1String("sg")) || genericName.contains(QLatin1Char('/'))) {
        JX_CRITICAL << "not a SCSI generic node:" << genericName;
        return nullptr;
    }
    const QString genericFolder = resolve(QStringLiteral("/sys/class/scsi_generic/") + genericName);
    const QString scsiFolder = genericFolder.isEmpty() ? QString() : resolve(genericFolder + QLatin1String("/device"));
    if (scsiFolder.isEmpty()) {
        JX_CRITICAL << "no such SCSI device:" << genericName;
        return nullptr;
    }
    // Vendor commands are standard WRITE(10) commands: they must reach no
    // other disk than the watched vendor's.
    JXScsiDevice device = scsiDeviceAt(scsiFolder);
    device.genericName = genericName;
    // An empty watchedVendor matches nothing; otherwise a case-insensitive substring of the USB
    // manufacturer or of the SCSI vendor is enough.
    const bool watched =
        !watchedVendor.isEmpty() && (device.usbManufacturer.contains(watchedVendor, Qt::CaseInsensitive) ||
                                     device.scsiVendor.contains(watchedVendor, Qt::CaseInsensitive));
    // Both are required: a device that is not USB is refused even when its vendor matches.
    if (!device.usb || !watched) {
        JX_CRITICAL << "refusing raw SCSI access to" << genericName << "of" << device.usbManufacturer
                    << device.scsiVendor << "(usb:" << device.usb << ")";
        return nullptr;
    }
    // Simulated, the checks above still apply, and the channel comes from
    // createSimulatedScsiChannel instead of a /dev node.
    if (m_simulated)
        return createSimulatedScsiChannel(device);

    quint32 major = 0, minor = 0;
    // The sg node's number from sysfs goes to the channel, whose open() refuses a /dev node with
    // another number.
    if (!parseDeviceNumber(readAttribute(genericFolder + QLatin1String("/dev")).toLatin1(), major, minor)) {
        JX_CRITICAL << "no device number for" << genericName;
        return nullptr;
    }
    return new JXLinuxScsiChannel(QStringLiteral("/dev/") + genericName, makedev(major, minor), false);
}

bool JXLinuxSystem::hasOtherMountOnDisk(const QString& diskName)
{
    QVector<JXMountEntry> mounts;
    if (!mountedVolumes(mounts))
        return false;
    // Each mount whose device number leads to a block device on the same disk counts, another
    // partition included; the first one found stops the eject.
    for (const JXMountEntry& mount : mounts) {
        JXBlockDevice other;
        if (mount.major != 0 && blockDevice(mount.major, mount.minor, other) && other.diskName == diskName) {
            JX_WARNING << "not ejecting" << diskName << ":" << mount.mountPoint << "is still mounted";
            return true;
        }
    }
    return false;
}

bool JXLinuxSystem::judgedMountStands(const JXMountEntry& judged, JXMountEntry& standing)
{
    QVector<JXMountEntry> mounts;
    if (!mountedVolumes(mounts))
        return false;
    // mountAt picks the mount now at the folder; sameMount decides whether it is still the judged
    // one.
    if (const JXMountEntry* mount = JXOperatingSystem::mountAt(mounts, judged.mountPoint)) {
        if (!JXOperatingSystem::sameMount(*mount, judged)) {
            JX_CRITICAL << "the mount at" << judged.mountPoint << "is not the one the eject was asked for (mount"
                        << mount->mountId << "of" << mount->major << ":" << mount->minor << ", not" << judged.mountId
                        << "of" << judged.major << ":" << judged.minor << " on disk" << judged.diskSequence
                        << "); it is left as it is";
            return false;
        }
        standing = *mount;
        // Told again at the unmount itself.
        standing.diskSequence = judged.diskSequence;
        return true;
    }
    JX_WARNING << "the mount the eject was asked for is no longer at" << judged.mountPoint << "; nothing is taken down";
    return false;
}

bool JXLinuxSystem::removeSimulatedMount(const JXMountEntry& judged)
{
    const QString mountPoint = judged.mountPoint;
    // The check and the removal are one change of the table, as the kernel's unmount is: a mount put at the folder
    // meanwhile (a test's simulated stick) is neither lost nor taken down.
    QMutexLocker lock(&simulatedTableMutex());
    QFile table(mountTablePath());
    if (!table.open(QIODevice::ReadOnly)) {
        JX_CRITICAL << "unable to read the mount table" << table.fileName();
        return false;
    }
    // The whole file is read and closed before it is written again, all while the lock is held.
    const QList<QByteArray> lines = table.readAll().split('\n');
    table.close();
    // As the kernel unmounts a folder: the mount last made there, which covers the others.
    int last = -1;
    for (int i = 0; i < lines.size(); ++i) {
        const QVector<JXMountEntry> entry = parseMountInfo(lines.at(i));
        // Each line is parsed alone; a malformed line yields no entry and never matches.
        if (!lines.at(i).isEmpty() && entry.size() == 1 && entry.first().mountPoint == mountPoint)
            last = i;
    }
    // The table as read now, not as the check before read it: the simulated unmount is what the kernel's is.
    if (last >= 0) {
        const QVector<JXMountEntry> standing = parseMountInfo(lines.at(last));
        if (standing.size() != 1 || !JXOperatingSystem::sameMount(standing.first(), judged)) {
            JX_CRITICAL << "the mount at" << mountPoint << "is not the one the eject was asked for; it is left";
            return false;
        }
    }
    // kept holds every non-empty line but the removed one, each ending in a newline, so blank
    // lines also vanish from the file.
    const bool removed = last >= 0;
    QByteArray kept;
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines.at(i).isEmpty() && i != last)
            kept += lines.at(i) + '\n';
    }
    // A folder with no mount at all fails with a warning, and the table stays as it was.
    if (!removed) {
        JX_WARNING << "not mounted:" << mountPoint;
        return false;
    }
    // Replaced whole, so that a reader never sees half a table.
    QSaveFile out(mountTablePath());
    // QSaveFile writes a temporary file and puts it in the table's place on commit; a failed write
    // or commit leaves the old table.
    if (!out.open(QIODevice::WriteOnly) || out.write(kept) != kept.size() || !out.commit()) {
        JX_CRITICAL << "unable to write the mount table" << out.fileName() << out.errorString();
        return false;
    }
    return true;
}

bool JXLinuxSystem::unmount(const JXMountEntry& judged, const JXBlockDevice* device)
{
    // Right before the unmount, which goes by the folder (or the device's name): another device put there since the
    // eject was asked is not taken down.
    JXMountEntry mount;
    if (!judgedMountStands(judged, mount))
        return false;
    if (m_simulated) {
        // Noted in the same step of the table as the removal, so that no put at the folder falls between them.
        QMutexLocker lock(&simulatedTableMutex());
        if (!removeSimulatedMount(mount))
            return false;
        recordSimulatedAction(QStringLiteral("unmount ") + mount.mountPoint);
        return true;
    }
    // With a known device and a UDisks2 service, the unmount goes through it by block name,
    // without root rights.
    if (device != nullptr && JXLinuxUDisks::isAvailable())
        return JXLinuxUDisks::unmount(device->name);
    if (::geteuid() != 0) {
        JX_CRITICAL << "cannot unmount" << mount.mountPoint << ": no UDisks2 service and no root rights";
        return false;
    }
    const QByteArray path = QFile::encodeName(mount.mountPoint);
    // Without MNT_DETACH the call fails while the volume is busy; errno is read right after it.
    if (::umount2(path.constData(), MNT_FORCE) == 0)
        return true;
    // No lazy detach: it would report the volume gone while files on it are still open, and the eject that
    // follows would cut their writes off. The volume stays mounted until what uses it is closed.
    if (errno == EBUSY) {
        JX_CRITICAL << "unable to unmount" << mount.mountPoint << ": it is in use; close what uses the device first";
        return false;
    }
    JX_CRITICAL << "unable to unmount" << mount.mountPoint << ":" << std::strerror(errno);
    return false;
}

void JXLinuxSystem::eject(const JXBlockDevice& device)
{
    // Simulated, the check and the eject are one step of the table, as a simulated unmount's are: a stick put in the
    // disk's place meanwhile comes either before the check (which sees its disk's name mounted) or after the eject.
    std::unique_ptr<QMutexLocker> simulatedLock;
    // The lock lives until the function returns, so the check and the recorded eject happen under
    // it; on the live system no lock is taken.
    if (m_simulated)
        simulatedLock = std::make_unique<QMutexLocker>(&simulatedTableMutex());
    // Another mount still on the disk, such as another partition, stops the eject; only its
    // warning is logged.
    if (hasOtherMountOnDisk(device.diskName))
        return;
    if (m_simulated) {
        recordSimulatedAction(QStringLiteral("eject ") + device.diskName);
        return;
    }
    // The volume is unmounted already, which is what makes pulling the device safe; both log a failure.
    if (JXLinuxUDisks::isAvailable()) {
        static_cast<void>(JXLinuxUDisks::ejectDrive(device.name));
        return;
    }
    // Without UDisks2 the eject goes to the disk node itself, so a volume on sdb1 ejects /dev/sdb.
    static_cast<void>(JXLinuxScsiChannel::ejectMedium(QStringLiteral("/dev/") + device.diskName));
}

bool JXLinuxSystem::unmountAndEject(const JXMountEntry& mount, std::function<void(bool unmounted)> unmountFinished)
{
    JXMountEntry standing;
    // Checked on the caller's thread first, so a mount already gone or replaced returns false and
    // the callback is never made.
    if (mount.mountPoint.isEmpty() || !judgedMountStands(mount, standing))
        return false;
    JXBlockDevice device;
    // A mount with device number 0, or whose block device isn't found, is unmounted but not
    // ejected.
    const bool hasDevice = mount.major != 0 && blockDevice(mount.major, mount.minor, device);

    // Made on the calling thread, so that the callback is delivered there. A thread without an event loop (a
    // client's worker ejecting its own device) would never deliver it: the application's thread does.
    QObject* receiver = new QObject;
    QThread* caller = QThread::currentThread();
    QCoreApplication* application = QCoreApplication::instance();
    // Stays on the calling thread when that is the application's thread or runs an event loop;
    // only otherwise is it moved to the application's thread.
    if (application && caller != application->thread() && caller->loopLevel() == 0)
        receiver->moveToThread(application->thread());
    // A copy is captured: the object holds only its root and simulation flag, so the task does not
    // need this object to live on.
    JXLinuxSystem system = *this;
    QThreadPool::globalInstance()->start([system, mount, device, hasDevice, receiver, unmountFinished]() mutable {
        const bool unmounted = system.unmount(mount, hasDevice ? &device : nullptr);
        // The queued call runs on receiver's thread, calls the callback and then deletes receiver.
        const bool delivered = QMetaObject::invokeMethod(
            receiver,
            [receiver, unmountFinished, unmounted]() {
                if (unmountFinished)
                    unmountFinished(unmounted);
                delete receiver;
            },
            Qt::QueuedConnection);
        if (!delivered)
            JX_WARNING << "the caller of the eject of" << mount.mountPoint << "is gone";
        // The callback is queued before the eject, so the caller hears of the unmount without
        // waiting for the drive.
        if (unmounted && hasDevice)
            system.eject(device);
    });
    // true means the unmount was started; its outcome arrives only through unmountFinished.
    return true;
}
