#ifndef JXDEVICEMANAGER_H
#define JXDEVICEMANAGER_H

#include <QMutex>
#include <QScopedPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include "device/gheventbroadcaster.h"
#include "device/stregdevinfo.h"

class JXClient;
class JXDeviceDetector;
class JXDeviceService;
class JXVolumeSearch;

// Told by the platform detector about devices, on the main thread.
class JXDeviceDetectorListener
{
public:
    // The listener takes ownership of the service.
    virtual void onDevicePlugin(JXDeviceService* service) = 0;
    virtual void onDeviceUnplugin() = 0;
    virtual void onDeviceEjected() = 0;
};

// Told by the device manager about the connected device, on the main thread.
class JXDeviceManagerListener
{
public:
    virtual void onDeviceConnected(JXClient* client) = 0;
    virtual void onDeviceDisconnected(JXClient* client) = 0;
    virtual void onDeviceEjected(JXClient* client) = 0;
    virtual void onDeviceActionDone(JXClient* client, int action) = 0;
};

// Knows the connected device: holds the registry of device families, the platform detector and at most one client,
// and turns the detector's reports into events for its listeners. Serves one device at a time. Lives on the main
// thread; only the registry is shared, since drivers change it from their worker threads during an update.
class JXDeviceManager : public JXDeviceDetectorListener, public GHEventBroadcaster<JXDeviceManagerListener>
{
public:
    static const int DEVICE_TYPE_PSF = 1; // flash-image family
    static const int DEVICE_TYPE_GAL = 2; // closed-library family
    static const int DEVICE_TYPE_FIT = 4; // file-update family
    static const int DEVICE_TYPE_ALL = 7;

    JXDeviceManager();
    virtual ~JXDeviceManager();

    int getManagedDeviceType() const { return m_managedDeviceType; }
    void setManagedDeviceType(int type) { m_managedDeviceType = type; }

    // A copy of the row goes to the front when atFront (unless the same row is at the front already), else to the
    // end.
    void registerDevice(const stRegDevInfo& row, bool atFront);
    // Removes the first row whose match text equals matchText exactly.
    void unregisterDevice(const QString& matchText);
    // A copy of the registry, taken under its lock: a search walks it while a worker may add or remove rows.
    QVector<stRegDevInfo> getRegistryDevices() const;

    // Mass-storage devices on the volumes of the given disks (null: every removable volume); the caller owns them.
    QVector<JXDeviceService*> findFSDevices(QStringList* diskNames);
    JXClient* getConnectedDevice() const { return m_currentClient; }

    // Announces a device already present, then starts the platform detector; the detector's result. A device on a
    // volume is announced when the search of the volumes, on a worker, comes back (the window never waits on one).
    [[nodiscard]] bool start();
    // Looks for raw-flash devices now and connects or disconnects accordingly: a raw-flash client stays only while its
    // device is found at its node, and the first device found is taken up when none is connected; always true.
    [[nodiscard]] bool detectDevice();

    void onDevicePlugin(JXDeviceService* service) override;
    void onDeviceUnplugin() override;
    void onDeviceEjected() override;

    void addListener(JXDeviceManagerListener* listener);
    // Removes the first occurrence; true when there was one.
    [[nodiscard]] bool removeListener(JXDeviceManagerListener* listener);

    // The end of a client action, with the current client (null when none).
    void dispatchActionDoneEvent(int action);

    // A forced unmount and an eject of the connected device's volume; false when no device is connected.
    [[nodiscard]] bool ejectConnectedDevice();
    // Ejects a volume device, tells the listeners it left and retires its client; false when none is connected.
    [[nodiscard]] bool disconnectDevice();
    // Lets both clients go (JXClient::dispose) under the bound counted from boundFromMs (JXClock; -1: from now),
    // then stops the detection and a search under way. Nobody is told. The destructor does the same; at the
    // program's end the daemon calls it and keeps the manager, for the actions left running.
    void end(qint64 boundFromMs);

private:
    Q_DISABLE_COPY(JXDeviceManager)

    // The current client becomes the previous one; the client that was previous until now is disposed of.
    void retireCurrentClient();
    // The client of the service's registry row, or null; the service is the client's (or gone) afterwards.
    [[nodiscard]] static JXClient* createClient(JXDeviceService* service);
    // Makes the client of the first service current and announces it; the other services are deleted.
    void connectFirst(QVector<JXDeviceService*>& services, const char* message);
    // The awaited return of a client that waits for its device in raw-flash mode; false when the service is not it.
    [[nodiscard]] bool resumeWaitingClient(JXDeviceService* service);

    mutable QMutex m_registryMutex;
    QVector<stRegDevInfo> m_registry; // guarded by m_registryMutex
    int m_frontRows = 0;              // the rows put at the front, first in m_registry; guarded by m_registryMutex
    QScopedPointer<JXDeviceDetector> m_detector;
    QScopedPointer<JXVolumeSearch> m_startSearch;
    JXClient* m_currentClient = nullptr;  // owned
    JXClient* m_previousClient = nullptr; // owned; kept alive until the next change
    quint32 m_lastUnplugTime = 0;         // whole seconds since 1970, UTC
    int m_managedDeviceType = DEVICE_TYPE_PSF | DEVICE_TYPE_GAL;
};

#endif
