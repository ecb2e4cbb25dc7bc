#ifndef JXMACDEVICEDETECTOR_H
#define JXMACDEVICEDETECTOR_H

#include <QObject>
#include <QScopedPointer>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include "device/gheventbroadcaster.h"
#include "device/jxdevicemanager.h"
#include "system/jxdetectdevice.h"
#include "system/jxdevicedetector.h"
#include "system/jxvolumesearch.h"

class JXDeviceService;

// The desktop's device detector: receives the detection thread's reports on the main thread and turns them into
// device searches through the platform layer: raw-flash devices when a disk arrives, volumes (retried every 100 ms
// until one is found) when a watched vendor's disk mounts, and whether the connected device is still there when a
// disk leaves (a device that search finds instead is taken up, and one that a volume search found meanwhile, which the
// manager dropped as a second device, is searched for again once that check ends). What it finds goes to its
// listeners. Lives on the main thread; every slot runs there. The volumes are searched on a worker (JXVolumeSearch),
// whose answer comes back here: the window's thread never waits on a device.
class JXMacDeviceDetector : public QObject, public JXDeviceDetector, public GHEventBroadcaster<JXDeviceDetectorListener>
{
    Q_OBJECT

public:
    explicit JXMacDeviceDetector(JXDeviceManager* manager);
    ~JXMacDeviceDetector() override;

    // Returns once disk changes are watched; false when they cannot be.
    [[nodiscard]] bool startWatching() override;
    void setInterestVendors(QStringList vendors) override;
    void addListener(JXDeviceDetectorListener* listener) override;
    [[nodiscard]] bool removeListener(JXDeviceDetectorListener* listener) override;
    // The end of an unmount that the platform was asked for; there is no separate eject event here.
    void fireDeviceEjected() override {}

    // Only while a client is connected: true when one of the services has the client's UUID and reaches the drive the
    // client uses.
    bool isConnectedDevice(QVector<JXDeviceService*> services);

public slots:
    void DevicePlugin(int type);
    void DeviceUnplug(int type);
    void DeviceMount(QString diskName);
    void findFSDevice();

private:
    Q_DISABLE_COPY(JXMacDeviceDetector)

    // A volume client whose device is still found on the disk mounted at its drive. The general searches hand over
    // only the first device they find (raw-flash devices before any volume), which may be another one.
    // own: what the search of the client's disk found.
    bool isVolumeStillAtItsDrive(JXClient* client, const QVector<JXDeviceService*>& own);
    // The disk mounted at the drive of a volume client; empty when it has none.
    QStringList diskOfDrive(JXClient* client);
    void volumesFound(QVector<JXDeviceService*>& services);
    // The volumes searched again for a device dropped while the unplug search ran.
    void searchDroppedDevice();
    void searchOnUnplug();
    void unplugSearched(JXClient* client, QVector<JXDeviceService*>& services, const QVector<JXDeviceService*>& own);
    // Hands the first service to the listeners and deletes the others; false when there is none.
    bool sendFirstService(QVector<JXDeviceService*>& services);

    JXDetectDevice m_detectThread; // a child as well, so that it can be found; stopped before it is destroyed
    JXDeviceManager* m_manager;    // not owned
    QStringList m_diskNames;       // watched disks that mounted and have not given a device yet
    QScopedPointer<QTimer> m_checkTimer;
    // One search of each kind at a time; one asked for meanwhile runs when it ends.
    JXVolumeSearch m_mountSearch;
    bool m_mountSearchAgain = false;
    JXVolumeSearch m_unplugSearch;
    bool m_unplugSearchAgain = false;
    // A device was found, and dropped, while the unplug search ran: the volumes are searched again at its end.
    bool m_mountSearchAfterUnplug = false;
    // False for the search of that device: when it finds nothing, the check timer is not started for it.
    bool m_checkAfterSearch = true;
};

#endif
