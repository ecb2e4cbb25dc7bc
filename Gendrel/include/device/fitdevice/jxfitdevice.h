#ifndef JXFITDEVICE_H
#define JXFITDEVICE_H

#include <QList>
#include <QVariantMap>
#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>

#include "device/jxclient.h"
#include "device/jxdeviceimpl.h"
#include "device/jxdeviceserviceclient.h"

class JXDeviceVolume;
class JXFollowedUnpack;

// A device of the file-update family: a mass-storage volume that describes itself in "System/device.txt" and is
// updated by copying image, assistance-data and workout files onto it.
//
// The identity queries run on any thread; the worker operations (_updateTotal, _updateAlp, _updateComponent) run on
// the client's thread, one at a time. Every write onto the volume is flushed to the device and read back from it
// before it counts as done.
class JXFitDevice : public JXDeviceImpl<JXFitDevice, JXDeviceServiceClient>
{
    Q_OBJECT

public:
    // One image of a software package, as "release.ini" lists it.
    struct FitImageInfo
    {
        QString component; // the group name: "OS", "BootLoader", ... or any other name
        QString fileName;  // relative to the package root
        QString version;
    };

    static const QString ALP_FILE; // "AssitOff.alp"
    static const QString ALP_DIR;  // "System"

    explicit JXFitDevice(QObject* parent = nullptr);
    ~JXFitDevice() override;

    int getDeviceType() override;
    [[nodiscard]] bool getUUID(QString& uuid) override;
    [[nodiscard]] bool getOS(QString& version) override;
    [[nodiscard]] bool getBootloader(QString& version) override;
    [[nodiscard]] bool getTotal(QString& version) override;
    quint32 getAlpExpiredDate() override;
    [[nodiscard]] bool getName(QString& model) override;
    [[nodiscard]] bool prepareUploadData(QString& path, bool dontCheckUploaded) override;
    [[nodiscard]] bool eject() override;
    QStringList saveDeviceRawData(QString path) override;
    QString getCapability() override;

    // Reads the description file into the identity fields; false, fields untouched, when it cannot be read now or
    // gives none of them. Only a good reading is kept: until one is, every identity query reads again.
    [[nodiscard]] bool readDeviceIni();
    // The expiry of the assistance data on the volume at drive (0: none, or unreadable); asks the device.
    static quint32 readAlpExpiry(const QString& drive);
    QString getLangVersion();
    QString getBluetoothVersion();
    QString getTimeZoneVersion();
    QString getNotificationLangVersion();

    QList<FitImageInfo> readImageInfo(QString path);
    bool isNewVersion(FitImageInfo image);
    // volumeReached, when given, tells a volume too small (true) from one not reached at all (its device refused, or
    // gone): only the first is the device's lack of space.
    bool isStorageSpaceEnough(QString sourceDir, QList<FitImageInfo> images, bool* volumeReached = nullptr);
    // Copies sourceDir/fileName to the volume's root (or its deviceSubFolder), flushes it to the device and reads it
    // back until it equals the source, within the read-back limit. An earlier file of that name is replaced only by
    // a copy that read back equal; a failed copy leaves nothing of itself on the volume.
    [[nodiscard]] virtual bool copyBinFile(QString sourceDir, QString fileName, QString deviceSubFolder);
    // Reads back every non-hidden file below folder, without following links.
    void checkFiles(QString folder);

    // How long a copy may take to read back, and the pause between tries (30000 and 5000 ms by default). Set before
    // an action starts.
    void setReadBackTiming(int limitMs, int retryIntervalMs);

    // The folder the package is unpacked into: one per client object, below the temporary folder's model folder.
    QString getWorkFolder(const QString& model) const;

protected:
    [[nodiscard]] bool rawDrive(QString& drive) override;
    [[nodiscard]] bool _updateAlp(QString file, unsigned int expiry) override;
    [[nodiscard]] bool _updateTotal(QString package, QString language) override;
    [[nodiscard]] bool _updateComponent(JXClientCompUpdateInfo info) override;

private:
    // Identity fields under m_identityMutex; reads the description file unless it was read well before.
    void ensureDeviceIni();
    // Takes a description file's keys into the identity fields, as readDeviceIni does.
    [[nodiscard]] bool takeDescription(const QVariantMap& values, const QString& path);
    QString identityField(const QString* field);

    [[nodiscard]] bool prepareWorkFolder(const QString& model, QString& workFolder);
    // The device's mounted drive; false (logged) when it has none.
    [[nodiscard]] bool mountedDrive(QString& drive);
    enum class UpdateStart { Ready, Failed, NoDrive };
    // The model's emptied work folder and the device's drive, for an update from a package; what failed, logged.
    [[nodiscard]] UpdateStart prepareUpdate(QString& workFolder, QString& drive);
    // The drive's volume for the time of an action, so that a write that lands elsewhere (the volume was pulled and
    // its mount point is a plain folder again) counts as failed.
    [[nodiscard]] bool rememberVolume();
    void followCopies(const QString& workFolder, const QList<FitImageInfo>& images);
    void forgetVolume();
    // The bytes of an image in sourceDir: as the package declares it while it is being unpacked there; -1 when the
    // package holds no such file.
    qint64 imageSize(const QString& sourceDir, const QString& fileName) const;
    // The images copied beside their places, in the order copied, renamed into place once the whole package proved
    // good; false, logged, when it did not or a rename failed.
    [[nodiscard]] bool placeCopies();
    void discardCopies();

    QRecursiveMutex m_identityMutex;
    bool m_deviceIniRead = false;
    // Set while getOS composes its text from the reading it took: its pieces take no reading of their own.
    bool m_composing = false;
    QString m_uuid;
    QString m_totalVersion;
    QString m_bootLoaderVersion;
    QString m_deviceLangVersion;
    QString m_capability;
    QString m_notificationLangVersion;
    QString m_timeZoneVersion;
    QString m_bluetoothVersion;
    std::atomic<quint32> m_alpExpiredDate{0};
    int m_deviceType = 0;

    std::atomic<int> m_readBackLimitMs{30000};
    std::atomic<int> m_readBackRetryMs{5000};
    const int m_clientNumber;
    QString m_workFolder;       // the last one used; removed with the client
    std::unique_ptr<JXDeviceVolume> m_volume; // the drive's volume during an action
    // The package being unpacked into m_unpackFolder while its images are copied, during a software update.
    JXFollowedUnpack* m_unpack = nullptr;
    QString m_unpackFolder;
    QStringList m_unplaced;
};

#endif
