#ifndef JXDRIVEINFO_H
#define JXDRIVEINFO_H

#include <QString>
#include <QStringList>

// The removable volumes the operating system has mounted: their mount points, sizes, labels and the USB vendor
// behind them. Every operation is static, keeps no state between calls and may run on any thread.
class JXDriveInfo
{
public:
    // Mount points of the removable volumes of a file-system type ("msdos",
    // "cd9660"), in mount-table order.
    static QStringList getRemovebleDrives(QString type);
    // False when drive is not a mount point; the outputs are then untouched.
    [[nodiscard]] static bool getStorage(QString drive, qint64& total, qint64& free);
    static QString getDriveLabel(QString drive);
    // The USB vendor name of the device behind the volume.
    static QString getDriveName(QString drive);
    static bool isJXDeviceUSB();
    static bool isJXDeviceSCSI();
};

#endif
