#ifndef JXDEVICESERVICE_H
#define JXDEVICESERVICE_H

#include <QString>

#include "device/stregdevinfo.h"

// The handle to one found device: a mounted volume or a raw SCSI channel. Its client owns it.
class JXDeviceService
{
public:
    enum Type { DEVICE_FS = 0, DEVICE_SCSI = 1 };

    virtual ~JXDeviceService() {}
    [[nodiscard]] virtual bool readDeviceUUID(QString& uuid) = 0;
    virtual stRegDevInfo* getRegistryInfo() = 0;
    virtual int getType() = 0;

    // The drive this service reaches, as it was when the service was found: for a volume its mount as the search
    // noted it (JXDeviceVolume::Identity::key: the mount's own number, device numbers, disk and root's numbers, at its
    // folder) and the UUID the volume gave then, for a raw device its node. A device pulled and put back gives the
    // same UUID from another drive, which its client does not reach. Empty when unknown.
    virtual QString driveIdentity() { return QString(); }
    // True when both reach one drive. A service whose drive is unknown is the drive of no other service.
    [[nodiscard]] static bool isSameDrive(JXDeviceService& one, JXDeviceService& other)
    {
        const QString identity = one.driveIdentity();
        return !identity.isEmpty() && one.getType() == other.getType() && identity == other.driveIdentity();
    }
};

#endif
