#ifndef JXPLATFORM_H
#define JXPLATFORM_H

#include <QScopedPointer>

#include <optional>

#include "system/jxplatforminterface.h"

class JXDeviceManager;

// The one door to the operating system; made on the stack for each use.
class JXPlatform
{
public:
    JXPlatform();
    ~JXPlatform();

    static JXPlatformInterface* createInstance();

    [[nodiscard]] bool getDiskStorage(QString drive, qint64& total, qint64& free);
    JXEnvInterface* createEnv();
    QStringList getRemovableDrives(QString type, QStringList* diskNames = nullptr);
    QString getDriveVendorName(QString drive);
    // The eject of the mount judged: its entry from the reading that told it (JXOperatingSystem::mountAt, or the
    // identity a client's volume was told with), never looked up again by its folder.
    [[nodiscard]] bool ejectDevice(const JXMountEntry& judged, JXDeviceDetector* detector);
    QVector<JXDeviceService*> findSCSIDevices(QVector<stRegDevInfo>& registry);
    JXDeviceDetector* createDevcieDetector(JXDeviceManager* manager);

    // Discovery of mass-storage devices, never on the window thread (it reads the volumes; see JXVolumeSearch):
    // the removable "msdos" volumes (only those whose disk name is in diskNames, when given) are searched for a
    // description file; the first one whose UUID matches a registry row, or for which a row can be made, gives the
    // one device service returned (owned by the caller). The service carries what was read there.
    QVector<JXDeviceService*> findFSDevices(JXDeviceManager* manager, QStringList* diskNames);
    // The same search on a copy of the registry, touching no manager, for a worker: a row it makes is appended to
    // registry (the later volumes are weighed against it) and to added, for the caller to register.
    QVector<JXDeviceService*> findFSDevices(QVector<stRegDevInfo>& registry, int managedType,
                                            QStringList* diskNames, QVector<stRegDevInfo>& added);
    // Registers a row of the file-update family made from a description file and returns a copy of it (a worker
    // may change the registry at any time), or nothing when the file names no model.
    [[nodiscard]] std::optional<stRegDevInfo> findFitDeviceInfo(JXDeviceManager* manager, QString descriptionFile);
    // The same for the other mass-storage families; nothing also when the UUID does not have 16 characters.
    [[nodiscard]] std::optional<stRegDevInfo> findGalDeviceInfo(JXDeviceManager* manager, QString descriptionFile);

    // Whether a device service still names what is there, judged now, on any thread: a volume a search found stands
    // while the mount it was found on still does, its disk present; every other service stands. Logged when not.
    // A search's answer comes after the search began, and a pull may have come between.
    [[nodiscard]] static bool standsAsFound(JXDeviceService* service);
    // Deletes the services that no longer stand, keeping the order of the others; how many went.
    static int dropGoneVolumes(QVector<JXDeviceService*>& services);

private:
    QScopedPointer<JXPlatformInterface> m_platform;
};

#endif
