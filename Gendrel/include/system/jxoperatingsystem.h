#ifndef JXOPERATINGSYSTEM_H
#define JXOPERATINGSYSTEM_H

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class QRecursiveMutex;

// The small operating-system layer beneath the platform classes: mounted
// volumes, what the kernel knows of their disks, free space, unmount and eject,
// and raw SCSI channels. The platform classes and the volume queries reach the
// system only through it.
//
// The layer reads the system through a root folder: "/" normally, or a folder
// named by JX_SYSTEM_ROOT (or setSystemRoot) that holds a proc/self/mountinfo
// and a sys tree. With such a root it is simulated: unmount and eject are
// recorded instead of done, and raw SCSI commands go to a simulated device
// that a test registers, never to a real node.

// One mounted file system, in mount-table order.
struct JXMountEntry
{
    QString mountPoint;     // absolute path, escapes decoded
    QString fileSystemType; // the kernel's name: "vfat", "iso9660", "tmpfs" ...
    QString source;         // "/dev/sdb1", or a pseudo name such as "tmpfs"
    quint32 major = 0;      // device number of the mounted file system
    quint32 minor = 0;
    quint64 mountId = 0; // the mount table's number of the mount: no other standing mount has it
    // Not in the table: the sequence number of the mount's disk where the entry was judged as a device's (0 where
    // none was told). A kernel gives a disk plugged after a pull the name and numbers the pulled one freed, and its
    // mount the number freed: this alone tells them apart.
    quint64 diskSequence = 0;
};

// A raw SCSI device (a SCSI generic node) and the USB device above it.
struct JXScsiDevice
{
    QString genericName; // "sg2"; empty when the device has no generic node
    QString scsiVendor;  // INQUIRY vendor and model, trimmed
    QString scsiModel;
    bool usb = false; // a USB device is among the ancestors
    QString usbManufacturer;
    quint16 usbVendorId = 0;
    quint16 usbProductId = 0;
    // The USB device's own folder in sysfs ("/sys/devices/.../usb1/1-2"): the same for every disk and partition of
    // one USB device, another for each device plugged in beside it. Empty without a USB ancestor.
    QString usbDevice;
};

// A block device (partition or whole disk) as the kernel describes it.
struct JXBlockDevice
{
    QString name;           // kernel name, "sdb1": the BSD-style disk name
    QString diskName;       // the whole disk, "sdb"; equals name for a whole disk
    bool removable = false; // set on the device itself or on a parent disk
    // The disk's sequence number (a partition's is its disk's): the kernel never gives one twice while it runs, so a
    // disk put in the place of another one differs in it even where it gets the same name and device number. 0 where
    // the kernel does not tell it (before 5.15).
    quint64 diskSequence = 0;
    JXScsiDevice scsi; // empty texts when the disk is not a SCSI disk
};

enum class JXScsiDirection { None, ToDevice, FromDevice };

// One command toward a raw SCSI device: the command block and the number of
// data bytes that follow it or that are wanted back. The data always travels
// in a block of JXScsiCommandRecord::BlockSize bytes.
struct JXScsiCommandRecord
{
    enum { MaxCommandLength = 16, BlockSize = 4096 };

    quint32 commandLength = 0;
    quint8 command[MaxCommandLength] = {};
    quint32 dataLength = 0;

    // False (and a logged error) for an empty or over-long command block or
    // more data than one block.
    [[nodiscard]] bool set(const quint8* commandBlock, unsigned long length, unsigned long dataBytes);
};
static_assert(sizeof(JXScsiCommandRecord) == 24, "the command record is 24 bytes");

// An open-able channel to one raw SCSI device. Not shared between threads.
class JXScsiChannel
{
public:
    virtual ~JXScsiChannel() {}
    [[nodiscard]] virtual bool open() = 0;
    [[nodiscard]] virtual bool close() = 0;
    // block holds BlockSize bytes: the data for ToDevice (record.dataLength of
    // them are sent), the answer for FromDevice (record.dataLength are read).
    [[nodiscard]] virtual bool execute(const JXScsiCommandRecord& record, JXScsiDirection direction, quint8* block) = 0;
};

// Whether two volumes are disks of one USB device. A volume whose USB device cannot be told now (its mount missing
// from the table while it is remounted, its disk not found in sysfs for a moment) is neither: no bool stands for it,
// so that no caller takes it for "another device" without saying so.
enum class JXUsbDeviceMatch { OneDevice, AnotherDevice, CannotBeTold };

class JXOperatingSystem
{
public:
    virtual ~JXOperatingSystem() {}

    // The mounted file systems in table order; false when the table cannot be
    // read. A mount whose disk has left the system is not listed.
    [[nodiscard]] virtual bool mountedVolumes(QVector<JXMountEntry>& mounts) = 0;
    // The block device with this number; false when the system has none.
    [[nodiscard]] virtual bool blockDevice(quint32 major, quint32 minor, JXBlockDevice& device) = 0;
    // The same by kernel name ("sdb1").
    [[nodiscard]] virtual bool blockDeviceByName(const QString& name, JXBlockDevice& device) = 0;
    // The label of the file system on a block device; empty when it has none.
    virtual QString fileSystemLabel(const QString& blockName) = 0;
    // The raw SCSI devices with a generic node, in name order.
    virtual QVector<JXScsiDevice> scsiDevices() = 0;
    // Fragment size times total and free blocks; free counts every free block,
    // also those reserved for the superuser.
    [[nodiscard]] virtual bool volumeSpace(const QString& mountPoint, qint64& total, qint64& free) = 0;
    // A forced unmount of the mount and then, only when it succeeded, the
    // eject of its disk. Both run on a worker; unmountFinished (may be empty)
    // runs on the calling thread's event loop as soon as the unmount is over,
    // with its outcome. False when nothing was started.
    // Only the mount judged (its entry from the reading that told it) is taken down: when asked, and right before
    // the unmount, the mount at its folder must still be that one, by its number and device numbers. Another one
    // there now (another device put in its place) is left as it is, logged: false, or an unmount that failed.
    [[nodiscard]] virtual bool unmountAndEject(const JXMountEntry& mount,
                                               std::function<void(bool unmounted)> unmountFinished) = 0;
    // A channel to the raw SCSI device with this generic node; null (and a
    // logged error) unless it is a USB device whose USB manufacturer or SCSI
    // vendor contains watchedVendor (case ignored). The caller owns it.
    [[nodiscard]] virtual JXScsiChannel* createScsiChannel(const QString& genericName,
                                                           const QString& watchedVendor) = 0;
    // The file the mount table is read from; a watcher polls it for POLLPRI
    // (in simulated mode it is a plain file, replaced whole on each change).
    virtual QString mountTablePath() const = 0;
    // The folder the system is read through: "/" unless simulated.
    virtual QString rootFolder() const = 0;
    virtual bool isSimulated() const = 0;

    // The process-wide layer, made on first use with the root of
    // JX_SYSTEM_ROOT (or "/").
    static JXOperatingSystem* instance();
    // Tests: replaces the layer by one reading through root ("" restores the
    // default). Only while no other thread uses the layer.
    static void setSystemRoot(const QString& root);

    // Whether the volumes at first and second are disks of one USB device, told from one reading of the mount table:
    // one device's volumes, never those of another device of the same maker beside it. A volume on a disk of no USB
    // device is on another device than any; CannotBeTold (logged) where the table does not read, or where nothing is
    // mounted at either path or its disk is not found in that reading.
    // secondMount, when given, gets the entry the volume at second was told on: what an act on it takes down.
    [[nodiscard]] static JXUsbDeviceMatch onOneUsbDevice(const QString& first, const QString& second,
                                                         JXMountEntry* secondMount = nullptr);
    // The mount at mountPoint in one reading of the table (the last one made there, which covers the ones before);
    // false, logged, when the table does not read or nothing is mounted there.
    [[nodiscard]] static bool mountAt(const QString& mountPoint, JXMountEntry& mount);
    // Whether standing (a reading of the table) is the mount judged: its number and device numbers, and, where the
    // judged entry tells its disk, the disk now behind those numbers.
    static bool sameMount(const JXMountEntry& standing, const JXMountEntry& judged);

    // The mount that folder reaches in mounts (one reading of the table): the one made there last, which covers those
    // made there before. Every look at "the volume at a folder" takes it, so that none names a covered volume (another
    // disk's, another device's) for the one its path reaches. Null when nothing is mounted there.
    static const JXMountEntry* mountAt(const QVector<JXMountEntry>& mounts, const QString& folder);

    // The kernel's names for a file-system type name of the desktop's
    // conventions: "msdos" is vfat, msdos or exfat; "cd9660" is iso9660 or
    // udf; any other name stands for itself.
    static QStringList fileSystemTypes(const QString& typeName);

    // ---- Simulation -------------------------------------------------------
    using SimulatedScsiProvider = std::function<JXScsiChannel*(const JXScsiDevice&)>;
    // Makes the channels of createScsiChannel in simulated mode; without a
    // provider no channel opens there.
    static void setSimulatedScsiProvider(SimulatedScsiProvider provider);
    // What the simulated layer did in place of the system, in order:
    // "unmount <mount point>", "eject <disk name>".
    static QStringList simulatedActions();
    static void clearSimulatedActions();
    // Held by every change of a simulated mount table, the layer's (an unmount) and a test's (a stick put in), so
    // that none writes over another, as the kernel's table never loses a change. Recursive: a test may change the
    // table from within a call of the layer (a hook on its reading).
    static QRecursiveMutex& simulatedTableMutex();

protected:
    static void recordSimulatedAction(const QString& action);
    [[nodiscard]] static JXScsiChannel* createSimulatedScsiChannel(const JXScsiDevice& device);
};

#endif
