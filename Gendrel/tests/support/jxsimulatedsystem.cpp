/*
 * Builds a fake Linux tree under a root folder, with mountinfo and a sysfs shaped like the
 * kernel's, so the operating-system layer can read it instead of the machine. The constructor
 * makes the base folders and the root hub, and writes a two-line mount table. addDisk and
 * addPartition lay out device folders, link them from sys/dev/block and sys/class/block, and
 * record each device in m_devices. mount, mountEntry and unmount reread the table under the
 * layer's table mutex, edit m_mountLines and write it back. Each write also records this system's
 * FAT mount points in a process-wide registry, which mountedFolders merges and the destructor
 * clears.
 */
#include "jxsimulatedsystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

#include "system/jxoperatingsystem.h"

namespace {

// Appends spaces up to width, then a newline; longer text is kept whole, so "abc" at width 8 gives
// "abc" plus five spaces and a newline.
QByteArray padded(const QString& text, int width)
{
    QByteArray bytes = text.toLatin1();
    while (bytes.size() < width)
        bytes.append(' ');
    return bytes + '\n';
}

} // namespace

namespace {

// Every simulated system's mount points, by system. Never destroyed: threads may ask while the program ends.
struct MountedFolders
{
    QMutex mutex;
    QHash<const JXSimulatedSystem*, QStringList> bySystem;
};

MountedFolders& mountedFolders()
{
    static MountedFolders* const folders = new MountedFolders;
    return *folders;
}

} // namespace

// Joins the lists of all systems in hash order, so folders of different systems come in no fixed
// order, and a folder mounted in two systems appears twice.
QStringList JXSimulatedSystem::mountedFolders()
{
    MountedFolders& folders = ::mountedFolders();
    QMutexLocker lock(&folders.mutex);
    QStringList all;
    for (const QStringList& some : qAsConst(folders.bySystem))
        all += some;
    return all;
}

// Only the registry entry goes, so mountedFolders stops reporting this system's folders; the files
// under the root stay on disk.
JXSimulatedSystem::~JXSimulatedSystem()
{
    MountedFolders& folders = ::mountedFolders();
    QMutexLocker lock(&folders.mutex);
    folders.bySystem.remove(this);
}

// cleanPath drops any trailing slash, and path() appends system paths that start with '/': root
// "tmp/x/" becomes "<cwd>/tmp/x", and path("/proc/self") becomes "<cwd>/tmp/x/proc/self".
JXSimulatedSystem::JXSimulatedSystem(const QString& root) : m_root(QDir::cleanPath(QDir(root).absolutePath()))
{
    // The class folders exist even before any disk is added, so the layer finds empty folders
    // where it lists devices.
    for (const char* folder : {"/proc/self", "/sys/dev/block", "/sys/class/block", "/sys/class/scsi_generic",
                               "/sys/devices/pci0000:00/0000:00:14.0/usb1", "/dev/disk/by-label"})
        QDir().mkpath(path(QLatin1String(folder)));
    // The host controller's root hub: a USB ancestor of every stick, which the
    // layer must not take for the stick itself.
    const QString hub = QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1");
    writeFile(hub + QLatin1String("/idVendor"), "1d6b\n");
    writeFile(hub + QLatin1String("/idProduct"), "0002\n");
    writeFile(hub + QLatin1String("/manufacturer"), "Linux xhci-hcd\n");
    // Pseudo file systems, as in every table.
    m_mountLines << QStringLiteral("21 1 0:20 / / rw,relatime - overlay overlay rw")
                 << QStringLiteral("22 21 0:21 / /proc rw,relatime - proc proc rw");
    // Registers an empty mount-point list for this system, because neither of the two lines is a
    // FAT type.
    writeMountTable();
}

bool JXSimulatedSystem::writeFile(const QString& systemPath, const QByteArray& content)
{
    // Creates the file's parent folder first; QSaveFile does not create missing folders.
    QDir().mkpath(QFileInfo(path(systemPath)).path());
    // Replaced whole: the layer may read it on another thread meanwhile, as it reads the kernel's.
    QSaveFile file(path(systemPath));
    // A failed open or a short write skips commit, so the temporary file is discarded and any old
    // content stays.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit();
}

bool JXSimulatedSystem::makeLink(const QString& linkSystemPath, const QString& targetSystemPath)
{
    const QString link = path(linkSystemPath);
    QDir().mkpath(QFileInfo(link).path());
    // The target is made relative to the link's folder, as sysfs's links are: a link in
    // /sys/class/block to a folder under /sys/devices becomes "../../devices/...".
    const QString relative = QDir(QFileInfo(link).path()).relativeFilePath(path(targetSystemPath));
    // Removes an existing link first, because symlink fails when the link path already exists.
    QFile::remove(link);
    return ::symlink(QFile::encodeName(relative).constData(), QFile::encodeName(link).constData()) == 0;
}

QByteArray JXSimulatedSystem::escapeMountField(const QString& text)
{
    QByteArray escaped;
    // Works on the file-name bytes. Each of the four characters becomes a backslash and three
    // octal digits, so "/mnt/my stick" gives "/mnt/my\040stick" and a backslash gives "\134".
    for (const char c : QFile::encodeName(text)) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\')
            escaped += '\\' + QByteArray::number(int(quint8(c)), 8).rightJustified(3, '0');
        else
            escaped += c;
    }
    return escaped;
}

void JXSimulatedSystem::readMountTable()
{
    // The layer itself may have changed the table (a simulated unmount). A test that holds the reader in a pipe put
    // in the table's place writes the table itself: a pipe is not read here.
    QFile table(path(QStringLiteral("/proc/self/mountinfo")));
    struct stat info;
    // lstat rather than stat, so a link or pipe put in the table's place keeps m_mountLines as it
    // stands.
    if (::lstat(QFile::encodeName(table.fileName()).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return;
    // A failed open also keeps the previous lines; empty lines are dropped.
    if (table.open(QIODevice::ReadOnly))
        m_mountLines = QString::fromUtf8(table.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool JXSimulatedSystem::writeMountTable()
{
    // Replaced whole, like the layer's own changes, so readers never see half of it.
    QSaveFile table(path(QStringLiteral("/proc/self/mountinfo")));
    // On failure neither the table nor the registry changes.
    if (!table.open(QIODevice::WriteOnly))
        return false;
    QStringList points;
    for (const QString& line : qAsConst(m_mountLines)) {
        table.write(line.toUtf8() + '\n');
        // A device is a FAT volume; the other mounts of the table stand for the computer's own.
        const QString type = line.section(QLatin1String(" - "), 1).section(QLatin1Char(' '), 0, 0);
        if (type != QLatin1String("vfat") && type != QLatin1String("msdos") && type != QLatin1String("exfat"))
            continue;
        // Field 4, counting from 0, is the mount point as escaped in the table; the replaces undo
        // exactly the four escapes of escapeMountField.
        QString point = line.section(QLatin1Char(' '), 4, 4);
        point.replace(QLatin1String("\\040"), QLatin1String(" "))
            .replace(QLatin1String("\\011"), QLatin1String("\t"))
            .replace(QLatin1String("\\012"), QLatin1String("\n"))
            .replace(QLatin1String("\\134"), QLatin1String("\\"));
        points << QDir::cleanPath(point);
    }
    {
        MountedFolders& folders = ::mountedFolders();
        QMutexLocker lock(&folders.mutex);
        // Replaces this system's earlier list whole, so an unmounted point disappears from the
        // registry.
        folders.bySystem.insert(this, points);
    }
    // commit renames the complete temporary file over the table.
    return table.commit();
}

bool JXSimulatedSystem::addDisk(const Disk& disk)
{
    // Rejects an empty or taken name; a name freed by pull can be added again.
    if (disk.name.isEmpty() || m_devices.contains(disk.name))
        return false;
    const QString host = QString::number(disk.host);
    QString parent;
    QString removalFolder;
    if (disk.usb) {
        // The USB device folder takes the host as its port: host 6 gives ".../usb1/1-6".
        const QString usbDevice = QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-%1").arg(host);
        // Only unit 0 writes the USB texts; a further unit is refused unless unit 0 of that host
        // already wrote idVendor.
        if (disk.lun == 0) {
            writeFile(usbDevice + QLatin1String("/idVendor"), disk.usbVendorId.toLatin1() + '\n');
            writeFile(usbDevice + QLatin1String("/idProduct"), disk.usbProductId.toLatin1() + '\n');
            if (!disk.usbManufacturer.isEmpty())
                writeFile(usbDevice + QLatin1String("/manufacturer"), disk.usbManufacturer.toUtf8() + '\n');
        } else if (!QFileInfo::exists(path(usbDevice + QLatin1String("/idVendor")))) {
            return false; // a further unit of no USB device
        }
        parent = usbDevice + QStringLiteral("/1-%1:1.0").arg(host);
        writeFile(parent + QLatin1String("/bInterfaceClass"), "08\n");
        // For unit 0 the whole USB device folder is removed on pull, which takes every other
        // unit's folders under it too.
        removalFolder = usbDevice;
    } else {
        parent = QStringLiteral("/sys/devices/pci0000:00/0000:00:17.0/ata%1").arg(host);
    }
    // The first arg fills every %1: host 6 and unit 0 give ".../host6/target6:0:0/6:0:0:0".
    const QString scsiDevice = parent + QStringLiteral("/host%1/target%1:0:0/%1:0:0:%2").arg(host).arg(disk.lun);
    // A non-USB disk or a further unit removes only its own SCSI device folder.
    if (!disk.usb || disk.lun > 0)
        removalFolder = scsiDevice;
    // Vendor and model are space-padded to 8 and 16 bytes, as fixed-width SCSI attributes.
    writeFile(scsiDevice + QLatin1String("/vendor"), padded(disk.scsiVendor, 8));
    writeFile(scsiDevice + QLatin1String("/model"), padded(disk.scsiModel, 16));
    writeFile(scsiDevice + QLatin1String("/scsi_level"), "7\n");

    const QString folder = scsiDevice + QLatin1String("/block/") + disk.name;
    // With the defaults this writes "8:16".
    writeFile(folder + QLatin1String("/dev"), QStringLiteral("%1:%2\n").arg(disk.major).arg(disk.minor).toLatin1());
    writeFile(folder + QLatin1String("/removable"), disk.removable ? "1\n" : "0\n");
    writeFile(folder + QLatin1String("/size"), "7831552\n");
    // Post-increment: the first disk gets 1 and the next 2, and pull never gives a number back.
    writeFile(folder + QLatin1String("/diskseq"), QByteArray::number(m_nextDiskSequence++) + '\n');
    makeLink(folder + QLatin1String("/device"), scsiDevice);
    // Both links point at the block folder: sys/dev/block/8:16 by number, and sys/class/block/sdb
    // by name.
    makeLink(QStringLiteral("/sys/dev/block/%1:%2").arg(disk.major).arg(disk.minor), folder);
    makeLink(QStringLiteral("/sys/class/block/") + disk.name, folder);

    if (!disk.genericName.isEmpty()) {
        const QString generic = scsiDevice + QLatin1String("/scsi_generic/") + disk.genericName;
        // The minor is the number after the first two characters, so "sg1" gives "21:1"; a name
        // whose rest is not a number gives minor 0.
        writeFile(generic + QLatin1String("/dev"),
                  QStringLiteral("21:%1\n").arg(disk.genericName.mid(2).toInt()).toLatin1());
        makeLink(generic + QLatin1String("/device"), scsiDevice);
        makeLink(QStringLiteral("/sys/class/scsi_generic/") + disk.genericName, generic);
        // Kept so that pull can remove the scsi_generic class link.
        m_genericNodes.insert(disk.name, disk.genericName);
    }
    m_devices.insert(disk.name, Device{folder, disk.name, disk.major, disk.minor});
    m_diskRemovalFolders.insert(disk.name, removalFolder);
    return true;
}

bool JXSimulatedSystem::addPartition(const QString& diskName, const QString& name, quint32 minor)
{
    // diskName must be a disk (its entry names itself as disk), not a partition, and the
    // partition's name must be unused.
    if (!m_devices.contains(diskName) || m_devices.value(diskName).disk != diskName || m_devices.contains(name))
        return false;
    const Device disk = m_devices.value(diskName);
    // The partition folder nests in its disk's block folder: sdb1 with minor 17 gets
    // ".../block/sdb/sdb1" and dev "8:17".
    const QString folder = disk.folder + QLatin1Char('/') + name;
    // A partition carries no removable flag of its own: its disk has it.
    writeFile(folder + QLatin1String("/dev"), QStringLiteral("%1:%2\n").arg(disk.major).arg(minor).toLatin1());
    writeFile(folder + QLatin1String("/partition"), "1\n");
    makeLink(QStringLiteral("/sys/dev/block/%1:%2").arg(disk.major).arg(minor), folder);
    makeLink(QStringLiteral("/sys/class/block/") + name, folder);
    // Recording diskName as its disk lets pull remove the partition with its disk.
    m_devices.insert(name, Device{folder, diskName, disk.major, minor});
    return true;
}

bool JXSimulatedSystem::mount(const QString& deviceName, const QString& mountPoint, const QString& type)
{
    if (!m_devices.contains(deviceName))
        return false;
    const Device device = m_devices.value(deviceName);
    return mountEntry(device.major, device.minor, QStringLiteral("/dev/") + deviceName, mountPoint, type);
}

bool JXSimulatedSystem::mountEntry(quint32 major, quint32 minor, const QString& source, const QString& mountPoint,
                                   const QString& type)
{
    // As the layer's own changes: neither writes over the other.
    QMutexLocker lock(&JXOperatingSystem::simulatedTableMutex());
    readMountTable();
    // Post-increment gives each line a new id, starting at m_nextMountId; parent 21 is the root
    // line, giving for instance "100 21 8:17 / /mnt/x rw,... shared:100 - vfat /dev/sdb1 rw".
    const int id = m_nextMountId++;
    m_mountLines << QStringLiteral("%1 21 %2:%3 / %4 rw,nosuid,nodev,relatime shared:%1 - %5 %6 rw")
                        .arg(id)
                        .arg(major)
                        .arg(minor)
                        .arg(QString::fromUtf8(escapeMountField(mountPoint)), type,
                             QString::fromUtf8(escapeMountField(source)));
    return writeMountTable();
}

bool JXSimulatedSystem::unmount(const QString& mountPoint)
{
    // As the layer's own changes: neither writes over the other.
    QMutexLocker lock(&JXOperatingSystem::simulatedTableMutex());
    readMountTable();
    const QString escaped = QString::fromUtf8(escapeMountField(mountPoint));
    // As the kernel does: the mount made there last, which covers any made before it, goes.
    for (int i = m_mountLines.size() - 1; i >= 0; --i) {
        // Compares with the escaped point, so a point with a space matches its "\040" form.
        if (m_mountLines.at(i).section(QLatin1Char(' '), 4, 4) == escaped) {
            m_mountLines.removeAt(i);
            return writeMountTable();
        }
    }
    // With no match the table file is not rewritten.
    return false;
}

int JXSimulatedSystem::mountIdAt(const QString& mountPoint) const
{
    // The layer itself may have changed the table (a simulated unmount).
    QFile table(path(QStringLiteral("/proc/self/mountinfo")));
    // Reads the file, not m_mountLines, and leaves this object unchanged; when nothing can be read
    // the result is -1.
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QString escaped = QString::fromUtf8(escapeMountField(mountPoint));
    int id = -1;
    for (const QString& line : QString::fromUtf8(table.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The loop keeps going, so the last matching line wins.
        if (line.section(QLatin1Char(' '), 4, 4) == escaped)
            id = line.section(QLatin1Char(' '), 0, 0).toInt();
    }
    return id;
}

bool JXSimulatedSystem::pull(const QString& diskName)
{
    // Only disk names are keys here, so a partition name returns false.
    if (!m_diskRemovalFolders.contains(diskName))
        return false;
    // Erases every device whose disk is diskName, the disk and its partitions, with their number
    // and class links.
    for (auto it = m_devices.begin(); it != m_devices.end();) {
        if (it->disk != diskName) {
            ++it;
            continue;
        }
        QFile::remove(path(QStringLiteral("/sys/dev/block/%1:%2").arg(it->major).arg(it->minor)));
        QFile::remove(path(QStringLiteral("/sys/class/block/") + it.key()));
        it = m_devices.erase(it);
    }
    if (m_genericNodes.contains(diskName))
        QFile::remove(path(QStringLiteral("/sys/class/scsi_generic/") + m_genericNodes.take(diskName)));
    // The result reports only the folder removal; the mount lines of the disk stay.
    return QDir(path(m_diskRemovalFolders.take(diskName))).removeRecursively();
}

bool JXSimulatedSystem::setLabel(const QString& deviceName, const QString& label)
{
    // udev writes unsafe characters as \xHH.
    QString encoded;
    // Each byte outside letters, digits, '-', '_' and '.' becomes \x and two lowercase hex digits:
    // "MY DISK" gives "MY\x20DISK".
    for (const char c : label.toUtf8()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        encoded += plain ? QString(QLatin1Char(c)) : QStringLiteral("\\x%1").arg(quint8(c), 2, 16, QLatin1Char('0'));
    }
    // The link is relative, so from dev/disk/by-label it reads "../../sdb1".
    return makeLink(QStringLiteral("/dev/disk/by-label/") + encoded, QStringLiteral("/dev/") + deviceName);
}

QByteArray JXSimulatedSystem::defaultDeviceText()
{
    return "[MODEL]\nModel=Zelto\n[UUID]\nUUID=ZE01000000000001\n";
}

bool JXSimulatedSystem::addVexmorStick(const QString& mountPoint, const QByteArray& deviceText)
{
    // The mount point is a real folder, taken as given and not placed under the root.
    if (!QDir().mkpath(mountPoint + QLatin1String("/System")))
        return false;
    QFile text(mountPoint + QLatin1String("/System/device.txt"));
    if (!text.open(QIODevice::WriteOnly | QIODevice::Truncate) || text.write(deviceText) != deviceText.size())
        return false;
    text.close();
    // The chain stops at the first failing step, and the steps before it stay done; a second call
    // fails at addDisk because "sdb" exists, though device.txt is written again.
    return addDisk(Disk()) && addPartition(QStringLiteral("sdb"), QStringLiteral("sdb1"), 17) &&
           mount(QStringLiteral("sdb1"), mountPoint);
}
