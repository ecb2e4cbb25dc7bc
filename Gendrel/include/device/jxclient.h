#ifndef JXCLIENT_H
#define JXCLIENT_H

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <memory>

#include "device/jxclientdata.h"
#include "device/volume/jxdevicevolume.h"
#include "psf/jxpsfbitfontcreator.h"
#include "system/jxexceptionhandler.h"
#include "system/jxoperatingsystem.h"

class JXClientTask;
class JXDeviceDetector;
class JXDeviceService;
class JXEnv;
class QDomDocument; // our own: builds output, never parses
class QDomElement;

// One connected device. The object lives on the main thread: the entry operations start one action at a time on
// the client's own thread and never block; the getters answer at once on any thread; the end of an action comes
// back on the main thread as the action's signal and then as the device manager's action-done event.
class JXClient : public QThread, public JXExceptionTask
{
    Q_OBJECT

public:
    enum ClientAction {
        Action_None = -1,
        Action_UpdateTotal = 0,
        Action_UpdateOS = 1,
        Action_UpdateAP = 2,
        Action_UpdateBootLoader = 3,
        Action_ImportMap = 4,
        Action_DeleteMap = 5,
        Action_Finalize = 6,
        Action_ReadData = 7,
        Action_GetShareDataList = 8,
        Action_GetShareData = 9,
        Action_UpdateComponent = 10,
        // Parts of a batch overview only.
        Action_BatchDevice = 11,
        Action_BatchComponents = 12,
        Action_BatchProfile = 13,
        Action_BatchMaps = 14,
        Action_BatchLanguages = 15,
        Action_Batch = 16,
        Action_ExportTrack = 17,
        Action_MakeUploadZip = 18,
        Action_ImportDownloadZip = 19,
        Action_ReadProfile = 20,
        Action_WriteProfile = 21,
        Action_RestoreFactory = 22,
        Action_Silent = 23, // stored only by drivers; reports nothing
        Action_MapUpdate = 24,
        Action_UpdateAlp = 25
    };

    enum State {
        State_Idle = 0,
        State_WaitForUpdate = 1, // a driver waits for its device to come back during an update
        State_InService = 2,
        State_WaitForRestore = 3, // the same during a factory restore
        State_FactoryRestore = 4
    };

    struct ImageMetaInfo
    {
        QString name;
        qint32 size = 0;
        qint32 imageStartAddr = 0;
        qint32 langStartAddr = 0;
        QString langVersion;
        QString osVersion;
        QString bootLoaderVersion;
    };

    // The error code of a software update refused because the version the device runs could not be read: what the
    // update would replace is unknown, so nothing was written. The device is to be connected again.
    static constexpr int VersionUnreadError = 6;
    // The error code of an action refused because the device at the client's drive is not the one the client was made
    // for, the one the window shows (or cannot be told apart from another): nothing was written to it. The device is
    // to be connected again. Set by the client base for every family (see ownVolume), whatever the driver set.
    static constexpr int DeviceChangedError = 7;
    // The error code of an action cut off by a fault (bad data that made the code fault): the fault guard ended its
    // thread part-way. The client stays in service and refuses later actions until the device is connected again.
    static constexpr int FaultError = 8;

    explicit JXClient(QObject* parent = nullptr);
    ~JXClient() override;

    // Ends the client's action, then deletes the client. A plain delete would run the driver's destructors first,
    // under an action that still uses the driver's members; every owner of a client deletes it through this. An
    // action that does not end in time (endAction) keeps its client until its thread ends or the program does.
    static void dispose(JXClient* client);
    // Both the same way, asked to end at once and waited for under one bound: the end of the program waits no
    // longer for two stuck actions than for one. The bound counts from boundFromMs (JXClock), or from the asking.
    static void dispose(JXClient* first, JXClient* second, qint64 boundFromMs = -1);
    // Whether the action of a client let go by dispose still runs: what such an action reaches on its way out (the
    // daemon, its manager) must not be destroyed meanwhile.
    [[nodiscard]] static bool leftActionRuns();
    // Set by the device manager when the client is no longer its connected one: its device left or another took its
    // place. A retired client serves no data of a device again; its action may still be running.
    void markRetired() { m_retired = true; }
    bool isRetired() const { return m_retired; }

    // Whether a model name read from a device may become a folder or file name: not empty, not "." or "..", and
    // without "/", "\", NUL or control characters. Every path built from a model name asks this first.
    static bool isSafeModelName(const QString& model);

    // The thread body: claims the state, runs the action under the fault guard, releases the state.
    void run() override;

    [[nodiscard]] virtual bool initial();
    virtual bool isBusy();
    virtual State getState();
    virtual int getServiceType();
    virtual int getDeviceType();
    // The path of this client's volume, the one way every family reaches its drive: refused for a retired client
    // and when the volume found at the path is not the one the client first found there (see ownVolume). On the
    // window's thread the device is asked nothing, not even its root: the path is only named there (for the
    // platform's tables), and whatever reaches the drive takes its checked volume on a worker.
    [[nodiscard]] bool getDrive(QString& drive);
    // Ejects this client's own volume, checked as by ownVolume: the device manager's connected client may already be
    // another device's when an action ejects, and another device may be at this client's drive. Only the mount the
    // volume was told on goes: another one put at the drive since is left, and the eject fails. Any thread.
    [[nodiscard]] bool ejectOwnDrive(JXDeviceDetector* detector = nullptr);
    // For a client made inside another one for the same device (the owner's inner client, called on the owner's
    // thread): each of its reaches of the drive is the owner's (ownVolume), through the owner's one note and pin, so a
    // new mount the owner takes up is this client's too and a refusal ends the owner's action. Set before this
    // client's first reach; the owner outlives it.
    void reachDriveThrough(JXClient* owner) { m_driveOwner = owner; }
    // Whether one of the services found now is this client's device where the client uses it: the same UUID from the
    // drive it uses (JXDeviceService::isSameDrive). The same UUID from another drive is the device put back elsewhere,
    // which this client no longer reaches. False without a service of its own. Every check that keeps a connected
    // client asks this.
    [[nodiscard]] bool isAmong(const QVector<JXDeviceService*>& found);
    [[nodiscard]] virtual bool getShareDataPath(QString& path);
    [[nodiscard]] virtual bool getUUID(QString& uuid);
    [[nodiscard]] virtual bool getInternalStorage(qint64& total, qint64& free);
    [[nodiscard]] virtual bool getOS(QString& version);
    [[nodiscard]] virtual bool getBootloader(QString& version);
    [[nodiscard]] virtual bool getTotal(QString& version);
    [[nodiscard]] virtual bool getLaunchsec(QString& version);
    [[nodiscard]] virtual bool getAP(QString& version);
    virtual quint32 getAlpExpiredDate();
    virtual QString getRequiredJX();
    virtual bool isExist();
    [[nodiscard]] virtual bool getName(QString& model) = 0;
    virtual bool isSupportMassStorage();
    virtual bool isSupportImportPSFLanguageFilter();
    [[nodiscard]] virtual bool prepareUploadData(QString& path, bool dontCheckUploaded) = 0;
    virtual void getPOIs(QVector<JXClientData>& items);
    virtual void getRoutes(QVector<JXClientData>& items);
    virtual void getTracks(QVector<JXClientData>& items);
    virtual void getWorkouts(QVector<JXClientData>& items);
    [[nodiscard]] virtual bool deletePOIs(QVector<int> ids);
    [[nodiscard]] virtual bool deleteRoutes(QVector<int> ids);
    [[nodiscard]] virtual bool deleteTracks(QVector<int> ids);
    [[nodiscard]] virtual bool deleteWorkouts(QVector<int> ids);
    [[nodiscard]] virtual bool deleteAll();
    [[nodiscard]] virtual bool saveProfile(QMap<QString, QString> profile);
    [[nodiscard]] virtual bool updateTotal(QString file, QString lang);
    virtual void removeUpdatePackage();
    [[nodiscard]] virtual bool updateBootLoader(QString file);
    [[nodiscard]] virtual bool updateAP(QString file);
    [[nodiscard]] virtual bool updateLaunchsec(QString file);
    [[nodiscard]] virtual bool finalize();
    [[nodiscard]] virtual bool getShareData(JXClientShareData data);
    [[nodiscard]] virtual bool getShareDataList(JXClientShareDataList list);
    [[nodiscard]] virtual bool batch(JXClientShareData data);
    virtual int SimualteFinalize();
    [[nodiscard]] virtual bool updateAlp(QString file, unsigned int expiry);
    [[nodiscard]] virtual bool readData();
    [[nodiscard]] virtual bool importMap(JXClientTask* task);
    [[nodiscard]] virtual bool deleteMap(JXClientTask* task);
    virtual void formatDevice();
    [[nodiscard]] virtual bool eject();
    virtual void setTaskProgress(float progress);
    virtual float getTaskProgress();
    virtual void startCountProgress();
    virtual void stopCountProgress();
    [[nodiscard]] virtual bool prepareUploadProfile(QString path);
    [[nodiscard]] virtual bool restoreFactory(QString text);
    virtual int getRestoreFactorySteps();
    [[nodiscard]] virtual bool mapUpdate(QString text);
    virtual void exportLog(QString path);
    [[nodiscard]] virtual bool setShareData(QString path);
    virtual bool isDontCheckUploaded();
    [[nodiscard]] virtual bool getSupportLanguage(QString path, QStringList& codes);
    [[nodiscard]] virtual bool getLanguageOnDevice(QStringList& codes);
    [[nodiscard]] virtual bool setDefLanguage(QStringList* codes, int index);
    [[nodiscard]] virtual bool LanguageListXml(QString path);
    [[nodiscard]] virtual bool setLocaleTimeFromePC();
    virtual int getMainActiveType();
    virtual QString GetComponentVersion(QString component);
    [[nodiscard]] virtual bool updateComponent(QString a, QString b, QString c, QString d);
    virtual void cleanBatchAction();
    [[nodiscard]] virtual bool setBatchAction(ClientAction action);
    virtual QStringList saveDeviceRawData(QString path) = 0;
    [[nodiscard]] virtual bool exportTrack(QString path);
    [[nodiscard]] virtual bool makeUploadZip();
    [[nodiscard]] virtual bool importDownloadZip(QString path);
    [[nodiscard]] virtual bool readDeviceProfile(QString path);
    [[nodiscard]] virtual bool writeDeviceProfile(QString path);
    virtual void modifyForceUpdateInfo(JXEnv* env);
    virtual QString getCapability();
    virtual void saveExtFlashToFile(QString path);
    virtual void exportData(QString folder, QStringList& files);
    [[nodiscard]] bool execute() override;
    void handleException() override;
    virtual ImageMetaInfo getImageMetaInfo(QString path);

    [[nodiscard]] bool setStateWithMatch(State expected, State next);
    [[nodiscard]] bool setStateWithoutMatch(State unwanted, State next);
    // Error flag of the last action (true also when it was refused); code receives the driver's error code.
    [[nodiscard]] bool getError(int* code);
    // The result list of the last finalize or data action (6, 17 to 21), as handed to the script bridge; main thread.
    QList<QVariant> getResults() const { return m_results; }
    QMutex* getMutex();

    QString getValue(QString key, QString defaultValue);
    void getVersions(QStringList& list);
    // A factory image written to the device's flash: the internal one from folder/name.bin, the external one from
    // folder/nameExData.bin. A failure is logged and sets the error flag.
    enum class FlashMemory { Internal, External };
    [[nodiscard]] bool writeFlash(FlashMemory memory, QString folder, QString name, unsigned char area, int blockSize);
    QByteArray toPsfBitfont(QString text, QString langCode, bool hasNext, bool option, bool direct);
    QByteArray toPngString(QByteArray record, QString& langCode);
    QString toTextString(QByteArray record, QString& langCode);

signals:
    void updateTotalDone();
    void updateOSDone();
    void updateBootLoaderDone();
    void updateAPDone();
    void importMapDone();
    void deleteMapDone();
    void finalizeDone();
    void readDataDone();
    void getShareDataListDone(JXClientShareDataList list);
    void getShareDataDone(JXClientShareData data);
    void updateComponentDone();
    void batchDone(JXClientShareData data);

protected:
    // Worker operations: run on the client's thread by execute.
    [[nodiscard]] virtual bool _updateAlp(QString file, unsigned int expiry);
    [[nodiscard]] virtual bool _updateTotal(QString file, QString lang);
    [[nodiscard]] virtual bool _updateBootLoader(QString file);
    [[nodiscard]] virtual bool _updateAP(QString file);
    [[nodiscard]] virtual bool _importMap(JXClientTask* task);
    [[nodiscard]] virtual bool _deleteMap(JXClientTask* task);
    [[nodiscard]] virtual bool _finalize();
    [[nodiscard]] virtual bool _readData();
    [[nodiscard]] virtual bool _getShareDataList();
    [[nodiscard]] virtual bool _getShareData();
    [[nodiscard]] virtual bool _updateComponent(JXClientCompUpdateInfo info);
    [[nodiscard]] virtual bool _batch();
    [[nodiscard]] virtual bool _restoreFactory(QString text);
    [[nodiscard]] virtual bool _updateMapData(QString text);
    virtual JXDeviceService* getDeviceService();
    // The model name of the registry row the device was found by; false, and model untouched, without a service.
    [[nodiscard]] bool registryModelName(QString& model);
    // For a driver whose software update chooses what to write by the version the device runs, first thing in that
    // update: true when the device's version (getTotal) reads now. Otherwise it logs why, sets VersionUnreadError and
    // returns false, and the update writes nothing: a package of unknown relation to what the device runs would be
    // installed and reported as done.
    [[nodiscard]] bool requireInstalledVersion();

    // Tells a running action to end and waits for it no longer than the device jobs are waited for at the end of
    // the program (JXDeviceJobs::kExitWaitMs), by the clock in use; false when it still runs then. On the client's
    // own thread it paints the bit fonts the action asks for meanwhile, so that the action cannot wait on it.
    [[nodiscard]] bool endAction();
    // endAction in two steps, so that several clients are asked at once and waited for under one bound: the bound
    // counts from askedAtMs (JXClock::nowMs() once all were asked).
    void askToEnd();
    [[nodiscard]] bool awaitEnd(qint64 askedAtMs);
    // Deletes a client whose action ended, or leaves it to that action (see dispose).
    static void deleteOrLeave(JXClient* client, bool ended);
    // For destructors: endAction, and where the action still runs, waits for it (a thread is never killed).
    void stopThread();
    // The drive path the family's device service gives, unchecked; only getDrive and ownVolume ask it.
    [[nodiscard]] virtual bool rawDrive(QString& drive);
    // For a family whose own description file tells apart devices the search's may not (every device of a batch may say
    // the same there): asked at the first reach of the drive (first: the device the window shows, noted where it
    // reads) and before a new mount is taken up (the device there is the one noted). True by default; false, logged,
    // refuses the new mount.
    [[nodiscard]] virtual bool ownDeviceOn(const JXDeviceVolume& volume, bool first);
    // This client's volume, its root held open as just checked: not retired, and the device, root inode and mount
    // (or, without mount numbers that are never given again, the device's UUID) are the ones the volume search found
    // at the drive when it made the client's service, the device the window shows. The first reach compares them
    // with what the search noted, UUID included, read below the root from the description file the search read; a
    // service that noted nothing reaches nothing. Another mount at the drive is reached only by an action, and only
    // where the device there is the one the window shows, remounted or plugged again before the detector looked: its
    // description file, read below the root held, gives the full UUID the search read and the values it read,
    // versions included (JXFSDeviceService::describedAsFound), and only before the action first changed the device
    // (JXDeviceVolume::actionChangedItsDevice), whose changes the new mount may lack; the client then keeps to that
    // mount, and isAmong finds it there. Every write, announcement and eject of the client goes through one.
    // Null, logged, otherwise; a refusal of the device during an action ends it with DeviceChangedError. A device that
    // is gone, its mount point a plain folder again, is no other device: it fails as any request of it would.
    // told, when given, gets the identity the volume was told with now: its mount is what an eject takes down; named,
    // when given, the drive path as the family gave it for the check.
    std::unique_ptr<JXDeviceVolume> ownVolume(JXDeviceVolume::Identity* told = nullptr, QString* named = nullptr);
    // For an action, before it asks its device anything: waits for the marks of description files on the drive the
    // client was made for, named only, since any request would queue behind a mark's flush where no stop reaches it.
    // False, logged, once the action's thread is asked to end.
    [[nodiscard]] bool waitForOwnMarks();
    // The same as a value; where ownVolume is refused, a volume on which every operation fails.
    JXDeviceVolume ownVolumeOrNone();
    // For a volume an action holds across its reaches of the drive: where the client has taken its device up at a new
    // mount since held was told (ownVolume), held moves there, keeping its settings; a volume left behind reaches
    // nothing (JXDeviceVolume::Pin). False, logged, when held is null or the device is not reached now.
    [[nodiscard]] bool followOwnVolume(std::unique_ptr<JXDeviceVolume>& held);
    // A volume beside this client's device (its map disk): its root held from now, and each change through it made
    // only once ownVolume confirms the device at its drive again and the volume at root is a disk of its own USB
    // device (onOwnUsbDevice), both before the held root is compared with what root names. A volume of another USB
    // device, held before or put at root since, is reached by no change. A drive the action lists as its device's is noted first (noteBesideDrive): a change there on the
    // action's thread through any other volume is refused.
    JXDeviceVolume besideOwnVolume(const QString& root);
    // Whether the volume mounted at path is a disk of the USB device behind this client's drive: a device's other
    // volumes are those of its own USB device, never every volume of its maker, since another device of the same
    // maker may be plugged in beside it. CannotBeTold, logged, where either USB device cannot be told now (also
    // without a drive): neither the device's own volume nor another's. Every listing of the volumes beside the
    // device asks it.
    // told, when given, gets the entry the volume at path was told on: the mount an eject of it takes down.
    [[nodiscard]] JXUsbDeviceMatch onOwnUsbDevice(const QString& path, JXMountEntry* told = nullptr);
    void noteBesideDrive(const QString& drive);
    // The environment's forced-update flag as an action leaves it. On a worker it is handed over when the action
    // ends, on the main thread in order with the daemon's own writes; on the main thread it is set at once.
    void handOverForceDeviceUpdate(bool force);
    // The arguments of the share-data-list action, for drivers that run it on the caller's thread.
    JXClientShareDataList& shareDataListArguments() { return m_shareDataList; }
    // Called by a list getter (getPOIs, getRoutes, getTracks, getWorkouts), which answers nothing, when it could
    // not read what it lists: the share-data list then fails instead of passing an empty list for the device's.
    void noteUnreadList(const char* list);

    std::atomic<bool> m_error{false};
    std::atomic<int> m_errorCode{0};
    // The signal that cut off the running action, set by handleException on its thread; taken by thread_done.
    std::atomic<int> m_faultSignal{0};
    QString m_file;
    QString m_lang;
    quint32 m_number = 0;
    JXClientTask* m_task = nullptr;
    // Kept for drivers.
    QString m_text1;
    QString m_text2;
    // The pending action: written on the main thread (and by drivers that store their own silent action before
    // starting the thread), read by the worker and by getters on any thread.
    std::atomic<int> m_action{Action_None};

private slots:
    void thread_done();

private:
    Q_DISABLE_COPY(JXClient)

    // Runs on the main thread at the end of actions 6 and 17 to 21.
    void sendResultsToScriptBridge();
    // Tells in the log and in the result list that a fault cut the action off.
    void reportFault(int action, int signalNumber);
    // Makes the outcome of an action that did not run to its end read as failed.
    void failOutcome(int action);

    // Records the action when none is pending; the caller then stores its arguments and starts the thread.
    [[nodiscard]] bool claimAction(ClientAction action);
    [[nodiscard]] bool claimDataAction(ClientAction action, const char* busyMessage);
    // Claims one of the actions 17 to 21, whose one argument goes into the argument list.
    [[nodiscard]] bool startDataAction(ClientAction action, const char* busyMessage, const QString& argument);
    [[nodiscard]] bool startAction();

    State m_state = State_Idle;
    JXPSFBitFontCreatorSupport m_bitFontCreator;
    QMutex m_deviceMutex;
    QMutex m_stateMutex;
    // Written by the worker during an action and by the main thread when it ends.
    std::atomic<float> m_taskProgress{-1.0f};
    JXClientShareDataList m_shareDataList;
    // Set by noteUnreadList during one share-data list; read and written on the thread that builds it.
    bool m_listUnread = false;
    JXClientShareData m_shareData;
    JXClientCompUpdateInfo m_compUpdateInfo;
    QList<ClientAction> m_batchActions;
    QList<QVariant> m_results;
    QList<QVariant> m_arguments;
    QString m_restoreFactoryText;
    QString m_mapUpdateText;
    // Written by the worker, taken by thread_done: -1 nothing to hand over, else the flag's new value.
    std::atomic<int> m_forceDeviceUpdateHandOver{-1};
    std::atomic<bool> m_retired{false};
    // Logs a device at the drive that is not this client's; during an action (on the client's thread) the action
    // then ends with DeviceChangedError.
    void refuseDevice(const QString& drive, const char* reason);
    // Set on the client's thread when its device was refused during the action that runs (refuseDevice).
    std::atomic<bool> m_deviceRefused{false};
    // On the client's thread, at that refusal: the action ends with DeviceChangedError, and from then on no volume
    // changes anything on this thread until its next action.
    void endActionForRefusedDevice();
    // The volume the client found at its drive first (ownVolume), or the device it was made for mounted anew there.
    QMutex m_driveMutex;
    bool m_driveKnown = false;
    QString m_knownDrive;
    JXDeviceVolume::Identity m_driveIdentity;
    // The client whose volume this one reaches (reachDriveThrough); null: its own.
    JXClient* m_driveOwner = nullptr;
    // Moved at each take-up of a new mount: the volumes ownVolume handed out are tied to it.
    const std::shared_ptr<JXDeviceVolume::Pin> m_pin = std::make_shared<JXDeviceVolume::Pin>();
    // The drive identity (JXDeviceService::driveIdentity) of that new mount, as a search would note it; empty while
    // the client reaches the mount its search found.
    QString m_remountedDrive;
    // Under m_driveMutex: the volume at drive is this client's from now on. remounted: as m_remountedDrive; such a
    // take-up is refused once the action has changed the device (JXDeviceVolume::claimDriveAnew), and false then.
    [[nodiscard]] bool takeDrive(const QString& drive, const JXDeviceVolume::Identity& identity,
                                 const QString& remounted);
    // Whether service was found at the mount this client took its device up again at (ownVolume).
    [[nodiscard]] bool reachesRemountAt(JXDeviceService& service);
    // Woken when the thread's body is over, for endAction's wait by the clock.
    QMutex m_endMutex;
    QWaitCondition m_ended;
};

// For scoped owners of a client (QScopedPointer and std::unique_ptr).
struct JXClientDisposer
{
    static void cleanup(JXClient* client) { JXClient::dispose(client); }
    void operator()(JXClient* client) const { JXClient::dispose(client); }
};

// Appends one "item" (name, drive, version) to parent for every part of components of the form drive^version;
// parts are separated by "|", and a part with no or more than one "^" gives nothing.
void ComponentStringToXmlNode(QDomDocument& doc, // our own: builds output, never parses
                              QDomElement& parent, QString name, QString components);

#endif
