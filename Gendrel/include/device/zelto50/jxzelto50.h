#ifndef JXZELTO50_H
#define JXZELTO50_H

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <mutex>

#include "device/jxclient.h"
#include "device/jxdeviceimpl.h"

class GHWorkout;
class JXFSDeviceService;

// The client of the mass-storage map devices: a removable volume carrying the device's own file tree (maps, GPS
// engine, the cycling application's databases, firmware). Abstract: the models answer the name and the drive.
//
// Every device path is the drive path followed by a per-model setting. Without a drive (or with an empty one) no
// path is made, so nothing is ever read or written at the root of the computer's file system.
//
// The database and ride-log layers are process-wide. Every operation on them (the lists, deletes, upload, raw export
// and share import, and initial) holds them for its whole run: no other client's operation runs meanwhile, and they
// are pointed at this device first when another client's operation was the last to hold them. A client whose
// volume is no longer at its drive (the device left, another came at its mount point) holds none and fails. The
// lists and deletes answer on the caller's thread; while an action of this client runs on its worker thread they
// touch no database.
class JXZelto50 : public JXClient
{
    Q_OBJECT

public:
    // Sets the device-name text to "Zelto50"; the models use this one.
    explicit JXZelto50(QObject* parent);
    // Leaves the device-name text empty.
    JXZelto50();
    ~JXZelto50() override;

    // Largest GPX or imported file read whole into memory; larger ones are skipped with a log line.
    static const qint64 kMaxWholeFileRead = 64 * 1024 * 1024;
    // Files whose times are closer than this and whose sizes agree are taken as copied already.
    static const qint64 kSameFileWindowMs = 60 * 1000;
    // The device's INI files hold a few lines; a larger one is no such file and is not read into memory.
    static const qint64 kMaxIniRead = 64 * 1024;

    // True when the device's data can be served; runs on the thread of the factory. On the window's thread it asks
    // the device nothing: the data tree is checked before each use of the data layers, and a cut-off update is
    // cleared (see settleCutOffUpdate) before the client's first reach of its drive off that thread.
    [[nodiscard]] bool initial() override;
    // Run by the volume search, off the window's thread, for a service whose row makes a map device: reads what the
    // window's questions are answered from there (the device ini, the application version file, and whether a
    // cut-off update's flag is on the volume) and carries it in the service.
    static void readForWindow(JXFSDeviceService& service);

    // ---- Paths, device ini, versions (jxzelto50.cpp) ---------------------------------------------------------
    [[nodiscard]] bool getAPPath(QString& path);
    [[nodiscard]] bool getShareDataPath(QString& path) override;
    [[nodiscard]] bool getTraceLogPath(QString& path);
    [[nodiscard]] bool getDeviceIni(QString& path);
    [[nodiscard]] bool getAPVersionIni(QString& path);
    [[nodiscard]] bool getProfileFilePath(QString& path);
    // True unless the per-model "newLoaddbapi" is exactly "0".
    bool isNewLoadDBApi();
    bool existRouteDat();
    [[nodiscard]] bool getUUID(QString& uuid) override;
    [[nodiscard]] bool getTotal(QString& version) override;
    // "GH0.0.0.0" when the application version file gives nothing.
    [[nodiscard]] bool getAP(QString& version) override;
    // The devices have no boot loader version of their own: the application's stands for it.
    [[nodiscard]] bool getBootloader(QString& version) override;
    [[nodiscard]] bool getInternalStorage(qint64& total, qint64& free) override;
    bool isSupportMassStorage() override;
    // Sets the ride-log layer's model name (the daemon does at every connect, whatever the family) between two
    // operations on the layers: a retired client's export still running goes on naming its own device's model.
    // Never waits: while an operation holds the layers, the name is theirs once it ends.
    static void setLayersModelName(const QString& model);
    // Writes or removes "/updating@@!.ini", which tells the device that update files are being copied. An update
    // removes it only once its copy is flushed whole (or, for the firmware package, taken away again): a copy that
    // fails part way leaves it, so that the device and the next connect treat the copy as cut off. Without a drive
    // nothing is touched and the result is false.
    [[nodiscard]] virtual bool setUpdatingFlag(bool on);
    // Whether "/updating@@!.ini" is on the volume: an update copy was cut off. False without a drive.
    virtual bool isExistUpdatingFlag();

    // ---- Database lists and deletes (jxzelto50_lists.cpp) ----------------------------------------------------
    void getPOIs(QVector<JXClientData>& items) override;
    void getRoutes(QVector<JXClientData>& items) override;
    void getTracks(QVector<JXClientData>& items) override;
    void getWorkouts(QVector<JXClientData>& items) override;
    [[nodiscard]] bool deletePOIs(QVector<int> ids) override;
    [[nodiscard]] bool deleteRoutes(QVector<int> ids) override;
    [[nodiscard]] bool deleteTracks(QVector<int> ids) override;
    // Indexes of the last getWorkouts; an index outside the list or of a slot already emptied changes nothing.
    [[nodiscard]] bool deleteWorkouts(QVector<int> indexes) override;
    [[nodiscard]] bool deletePOI(int id);
    [[nodiscard]] bool deleteRoute(int id);
    [[nodiscard]] bool deleteTrack(int id);

    // ---- File operations and transfers (jxzelto50_files.cpp) -------------------------------------------------
    // Paths on the drive are taken below the drive, other paths below their own folder, never through a link (see
    // JXDeviceVolume).
    // The copy is written beside the destination and renamed over it once it reads back equal: an existing
    // destination survives every failure.
    [[nodiscard]] bool copyFile(QString source, QString destination, bool keepTime);
    // Gives the owner write permission; no other bit changes, and a link is left alone.
    void removeReadOnlyAttribute(QString path);
    // Packs the named files (relative to folder unless absolute) under their base names; the current folder of
    // the process is left alone. The archive is flushed to the disk unless durable is false, for an archive that
    // is packed into another and deleted.
    [[nodiscard]] bool zipFiles(QString zipFile, QString folder, QStringList& files, bool durable = true);
    [[nodiscard]] bool removeFile(QString path);
    [[nodiscard]] bool removeFiles(QString folder);
    // copied receives the copied destinations, the last copied first.
    [[nodiscard]] bool copyFiles(QString source, QString target, bool keepTime, QStringList* copied);
    [[nodiscard]] bool zipDirectory(QString zipPath, QString folder);
    [[nodiscard]] bool prepareUploadData(QString& path, bool dontCheckUploaded) override;
    QStringList saveDeviceRawData(QString path) override;
    // Imports each file of the package, a shared track as a route (sharedTrackAsRoute); a file that still reads as a
    // shared track after that rewrite is not stored. False, logged with the files that were not stored, when any was
    // not.
    [[nodiscard]] bool setShareData(QString path) override;
    // The workout a ride's GPX text names by its first "<wrklog id="...""; one at the very start names none.
    [[nodiscard]] static bool workoutIdOfRide(const QString& gpxText, quint32& id);
    // A shared file whose share-type elements that read as a track ("<sharetype>2</sharetype>", any case) read as a
    // route: each such element becomes "<sharetype>1</sharetype>" in the file's own encoding (UTF-16 of either order
    // after its byte-order mark, else any encoding in which ASCII is itself), and every other byte stays. Comments,
    // CDATA sections and processing instructions are text, and an element that declares a default namespace is left
    // as another vocabulary's. Other spellings of a track (a prefix, a character reference, our namespace declared
    // on the element) stay: setShareData refuses a file that the import still reads as a shared track.
    static QByteArray sharedTrackAsRoute(const QByteArray& file);

    // ---- User profile (jxzelto50_profile.cpp) ----------------------------------------------------------------
    [[nodiscard]] bool getProfile(QMap<QString, QString>& profile);
    [[nodiscard]] bool saveProfile(QMap<QString, QString> profile) override;
    static QStringList keysOfProfileCompatibleWithServer();
    [[nodiscard]] bool prepareUploadProfile(QString path) override;

    // ---- Software, application and launch-section updates (jxzelto50_update.cpp) -----------------------------
    // Unpacks the package into the volume root on the caller's thread; refused while an action runs or the device
    // waits between the steps of a factory restore.
    [[nodiscard]] bool updateLaunchsec(QString package) override;
    // Removes every package folder of an earlier firmware update.
    void removeUpdatePackage() override;
    // "0.0.0.0" when the device ini names none; false when there is no device ini.
    [[nodiscard]] bool getLaunchsec(QString& version) override;
    // True when version ("GH1.3.0.8") is newer, part by part as numbers, than the device's application.
    bool isNewAPVersion(QString version);
    // Reads back each file (its last 1024 bytes); false, with a log line per file, when any cannot be read.
    [[nodiscard]] bool checkFiles(QStringList& files);
    // checkFiles over a folder tree; false also when the folder is missing.
    [[nodiscard]] bool checkDirectory(QString folder);

    // ---- Factory restore, format request, log export (jxzelto50_restore.cpp) --------------------------------
    int getRestoreFactorySteps() override;
    // Asks the device to format itself at its next start ("/format.ini").
    void formatDevice() override;
    // Packs the device's crash dumps and system logs into archive; the system logs then leave the device.
    void exportLog(QString archive) override;

    // ---- Map-data update (jxzelto50_map.cpp) -----------------------------------------------------------------
    // The volumes of this device: its own drive first, then every other removable "msdos" volume of the maker's
    // disk vendors that is a disk of the device's own USB device (onOwnUsbDevice). Empty for a model that has no map
    // volume, when the client's own device is not confirmed at its drive (off the window's thread, the check of
    // this call), and when whether such a volume is the device's cannot be told now: every caller then fails. The volumes beside the drive are noted and claimed as this device's: from then on they are changed
    // only through volumes that confirm the device at its drive first (volumeAt).
    QStringList GetDriveDisks(QString model);
    // Removes the files of the Countries folder that share a base name with an entry of the resource; true when no
    // entry of any of the resource's names is left there.
    [[nodiscard]] bool removeMapFilesOnDisk(QString source, QString target);
    // Files already there (same size, times under a minute apart) are not copied again.
    [[nodiscard]] bool copyMapFiles(QString source, QString target, bool keepTime);
    // True when every file of the resource, sub-folders included, has a copy with the same MD5 digest.
    [[nodiscard]] bool checkCopiedMapFiles(QString source, QString target);

    // ---- GPS engine, map-engine data, map cards, language codes (jxzelto50_components.cpp) ---------------------
    // "GPST_ENGINE": the engine onto every vendor volume with a "/data" folder (and, for "Zelto60", into the cycling
    // application of its own drive) where the device's version is lower.
    [[nodiscard]] bool UpdateGPSENGINEProcess(QString packageFile, QString model, QString version);
    // "MapData" of a "Zelto60": versions is the engine's and the map-engine data's version joined by "^"; anything
    // else is refused before a volume is touched.
    [[nodiscard]] bool UpdateMapDataProcess(QString packageFile, QString model, QString versions);
    // The volume at root: this client's own, checked, when root is its drive or a folder of it; one beside the
    // device (besideOwnVolume), at that drive's root, when root is on a drive GetDriveDisks listed beside it.
    JXDeviceVolume volumeAt(const QString& root);
    // One key of root's "/data/version.ini"; "0.0.0.0" when there is none.
    QString GetGPSENGINEVersion(QString key, QString root);
    // False when the file could not be written.
    [[nodiscard]] bool SetGPSENGINEVersion(QString key, QString root, QString value);
    // The lowest of the dotted versions, compared part by part as numbers; empty when their part counts differ.
    static QString compareVersions(QStringList versions);
    // Unpacks the package into this client's own unpack folder, without the files named in leaveOut; the folder,
    // or the empty text on failure.
    [[nodiscard]] QString makeGPSENGINETempFiles(QString packageFile, QStringList leaveOut);
    // "card root/^version" for each map card beside the device, joined by "|"; the argument is not used.
    QString GetComponentVersion_CYCLEROAD(QString unused);
    // The three-letter language code of a name with a country prefix ("de_Bayern": "GER"); "ENG" by default.
    static QString mappingLangCode(QString text);
    // The lang section of a multi-language text ("\ENG Ride\GER Fahrt"), else its "ENG" one, else its first.
    static QString getStringByLang(QString text, QString lang);

protected:
    // The drive listed beside the device (GetDriveDisks) that path is on, or is with orIs; empty when none.
    QString besideDriveOf(const QString& path, bool orIs);
    [[nodiscard]] bool _updateTotal(QString package, QString unused) override;
    [[nodiscard]] bool _updateAP(QString package) override;
    [[nodiscard]] bool _importMap(JXClientTask* task) override;
    [[nodiscard]] bool _deleteMap(JXClientTask* task) override;
    [[nodiscard]] bool _restoreFactory(QString folder) override;
    // "resource folder^model"; true only when every resource was replaced and checked, and the new map
    // description, when there is one, took the old one's place.
    [[nodiscard]] bool _updateMapData(QString text) override;
    // Dispatches by component name: "GPST_ENGINE" or "MapData".
    [[nodiscard]] bool _updateComponent(JXClientCompUpdateInfo info) override;

    // Set between the two steps of a factory restore: the returning device is then taken without opening its
    // databases. Written by the restore's worker, read when the returning device's client is made.
    static std::atomic<bool> m_continueFactoryRestore;

    // The workouts of the last getWorkouts; deleteWorkouts empties the slots it removed.
    QVector<GHWorkout*> m_workouts;

    // The UUID the device's description file on volume gives (empty where it gives none); false, unlogged, when the
    // file does not read.
    [[nodiscard]] virtual bool uuidOn(const JXDeviceVolume& volume, QString& uuid);
    // One key of a small INI file of the volume, read through it and parsed from a private copy; empty when the
    // file is missing or cannot be read so.
    static QString iniText(const JXDeviceVolume& volume, const QString& path, const QString& key);
    // Every key of such a file; empty when it is missing or cannot be read so.
    static QVariantMap iniValues(const JXDeviceVolume& volume, const QString& path);
    // Off the window's thread: runs clearCutOffUpdate once when initial left it pending; every other thread that
    // reaches the drive meanwhile waits for it. The models' rawDrive, which every reach of the drive asks first
    // (getDrive, the client's own volume), runs it.
    void settleCutOffUpdate();

private:
    // getDrive, refused when it gives an empty path and for a retired client.
    [[nodiscard]] bool driveRoot(QString& drive);
    // The drive, or a drive listed beside it, when path is on it, else path's own folder.
    JXDeviceVolume volumeFor(const QString& path);
    std::mutex m_besideMutex;
    // Clean paths; a drive once listed stays this client's beside drive.
    QStringList m_besideDrives;
    QString iniText(const QString& path, const QString& key);
    // One key of the device ini; false when there is no drive (or, on the window's thread, nothing the search read).
    [[nodiscard]] bool deviceIniText(const QString& key, QString& text);
    [[nodiscard]] bool removeMapFiles(JXDeviceVolume& volume, const QString& source, const QString& target);
    [[nodiscard]] bool copyMapTree(JXDeviceVolume& volume, const QString& source, const QString& target, bool keepTime);
    [[nodiscard]] bool devicePath(QString& path, const char* key, const char* defaultValue);
    // True, with a log line, when an action of this client runs on its worker thread and the caller is another
    // thread: the database connections are the action's then.
    bool refusedWhileAction(const char* operation);
    void setTransferSystemVersion();
    QString exportFolder() const;
    void releaseWorkouts();
    // The launch-section install without the caller-thread claim: the restore runs it inside its own action.
    [[nodiscard]] bool installLaunchsec(const QString& package);
    [[nodiscard]] bool writeControlFile(const QString& drive, const QString& folderName, const QString& imageName);
    [[nodiscard]] bool writeFormatRequest();

    // Holds the database and ride-log layers for this client's operation, pointed at this device (see the class);
    // converts to false, logged, when they cannot be, and the operation then touches nothing. Nests on one thread;
    // the outermost closes the databases and lets the volume's folders go, however the operation ended.
    class DeviceData
    {
    public:
        explicit DeviceData(JXZelto50& client);
        // Holds them only when no other thread does, without waiting: for the application's thread.
        DeviceData(JXZelto50& client, std::try_to_lock_t);
        ~DeviceData();
        DeviceData(const DeviceData&) = delete;
        DeviceData& operator=(const DeviceData&) = delete;
        explicit operator bool() const { return m_held; }
        bool locked() const { return m_locked; }

    private:
        void hold(JXZelto50& client);
        bool m_locked = false;
        bool m_held = false;
    };
    // Points the layers at this device unless this client was the last to hold them; the layers' lock is held.
    // Refused for a retired client, and once another volume is at the drive.
    [[nodiscard]] bool holdDeviceData();
    using VolumeIdentity = JXDeviceVolume::Identity;
    // Points the device database and ride-log layers at this device, its root the one checked (a descriptor of it)
    // and its data tree checked first; the layers' lock is held.
    [[nodiscard]] bool setShareDbHome(int root, const QString& drive, const VolumeIdentity& identity);
    // Removes the version file of an update cut off, or forces the update when it stays; true.
    bool clearCutOffUpdate();
    // On the window's thread: one of the files readForWindow read ("deviceIni", "apVersion"); false, logged, when
    // the search read nothing for this device.
    [[nodiscard]] bool readForWindowValues(const char* file, QVariantMap& values, bool* isFile = nullptr);
    // Whether the search saw a cut-off update's flag; the version file counts as cleared then.
    bool cutOffSeenBySearch();
    std::mutex m_cutOffMutex;
    std::atomic<bool> m_cutOffPending{false};
    // The thread running clearCutOffUpdate under the lock, whose own reaches of the drive go on.
    std::atomic<Qt::HANDLE> m_cutOffThread{nullptr};
    // Gives the layers a model name kept pending; the layers' lock is held.
    static void takePendingModelName();
    // The root of the client's own volume (JXClient::ownVolume), opened, with the drive as the family named it for
    // the check and the identity the volume was told with; -1, logged, when it is not reached.
    [[nodiscard]] int openOwnRoot(QString& drive, VolumeIdentity& identity);
    // The data and ride-log trees below the root checked hold only folders and files, and the volume at the drive is
    // still the one of identity after the walk.
    [[nodiscard]] bool dataTreeServed(int root, const QString& drive, const VolumeIdentity& identity);
    // Tells the clients apart for the layers, which outlive them.
    const quint64 m_dataSerial;
    // The family's own description file tells the next device at the drive apart even where the search's says what
    // every device of a batch says: its UUID, read below the root of the client's volume, noted at the first reach
    // (or the first data operation, where it did not read then). Another UUID is another device, at any mount: a
    // new mount is taken up only with the UUID noted, and where the mount's number may be given again, each data
    // operation compares it once more.
    [[nodiscard]] bool sameDeviceAsNoted(const JXDeviceVolume& volume, const VolumeIdentity& identity);
    [[nodiscard]] bool ownDeviceOn(const JXDeviceVolume& volume, bool first) override;
    // The UUID on volume, read once more where it did not read: a mark renamed over the file on a FUSE volume leaves
    // a moment where it is missing.
    [[nodiscard]] bool readUuidOn(const JXDeviceVolume& volume, QString& uuid);
    QMutex m_dataNoteMutex;
    bool m_dataNoted = false;
    QString m_dataNoteUuid;

    void getPOIsByList(QVector<JXClientData>& items);
    void getPOIs2(QVector<JXClientData>& items);
    void getRoutesByList(QVector<JXClientData>& items);
    void getRoutes2(QVector<JXClientData>& items);
    void getTracksByList(QVector<JXClientData>& items);
    void getTracks2(QVector<JXClientData>& items);
};

// The models "Zelto50" and "Zelto50CR": the name and the drive come from the device service.
class JXZelto50CR : public JXDeviceImpl<JXZelto50CR, JXZelto50>
{
    Q_OBJECT

public:
    JXZelto50CR();
    ~JXZelto50CR() override;

    [[nodiscard]] bool getName(QString& model) override;
    // Closes the storage databases (once no other client's operation holds them), then ejects the drive and the
    // device's second volume; the second volume only once the drive, still this device's, was ejected. True when
    // each was ejected.
    [[nodiscard]] bool eject() override;

protected:
    [[nodiscard]] bool rawDrive(QString& drive) override;
};

#endif
