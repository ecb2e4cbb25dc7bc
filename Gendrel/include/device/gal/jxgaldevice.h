#ifndef JXGALDEVICE_H
#define JXGALDEVICE_H

#include <QMutex>
#include <QString>
#include <QStringList>

#include "device/jxdeviceimpl.h"
#include "device/jxdeviceserviceclient.h"

namespace JXGalLibrary {
class Use;
}

// The client of the closed-library family: a mass-storage volume with "device.ini" at its root that the vendor's
// device-access library (libgal) serves, and that comes back as a raw SCSI device while it updates its flash.
//
// The description file is read on whichever thread asks first, and kept once it read well: until then every question
// reads it again. The getters answer from its fields on the caller's thread.
class JXGalDevice : public JXDeviceImpl<JXGalDevice, JXDeviceServiceClient>
{
    Q_OBJECT

public:
    JXGalDevice();
    ~JXGalDevice() override;

    // The rides (".gal") and workouts (".wkt") the library lists on the volume. Nothing is listed or deleted without a
    // volume: the library would take the separator alone, the root of the computer, as the device.
    void getTracks(QVector<JXClientData>& items) override;
    void getWorkouts(QVector<JXClientData>& items) override;
    [[nodiscard]] bool deleteTracks(QVector<int> ids) override;
    [[nodiscard]] bool deleteWorkouts(QVector<int> ids) override;
    [[nodiscard]] bool deleteAll() override;
    // One workout file of the class (mode, kind, variant); false when the library has no record for it.
    [[nodiscard]] bool _readWorkout(uchar mode, uchar kind, uchar variant, QString name, JXClientData& item);

    // Factory restore by the update method of "device.ini": method 1 asks for a forced update and reports failure;
    // method 2 writes the package's flashes over two visits, the second in IAP mode.
    [[nodiscard]] bool restoreFactoryMethod1(QString folder);
    [[nodiscard]] bool restoreFactoryMethod2(QString folder);
    // "device.ini"'s capability, else the library's, asked once.
    QString getCapability() override;

    // Reads "device.ini" of the volume into the fields; false in IAP mode (no volume), when it cannot be read now or
    // when it gives none of the fields (a good reading taken before then stays).
    [[nodiscard]] bool readDeviceIni();

    [[nodiscard]] bool getUUID(QString& uuid) override;
    [[nodiscard]] bool getInternalStorage(qint64& total, qint64& free) override;
    // Firmware version, "." and the boot-loader version less its first character, then "." and the language
    // version's four two-digit numbers when it has eight characters.
    [[nodiscard]] bool getOS(QString& version) override;
    [[nodiscard]] bool getBootloader(QString& version) override;
    [[nodiscard]] bool getTotal(QString& version) override;
    [[nodiscard]] bool getLaunchsec(QString& version) override;
    [[nodiscard]] bool getAP(QString& version) override;
    QString getRequiredJX() override;
    bool isExist() override;
    // The model name of the service's registry row.
    [[nodiscard]] bool getName(QString& model) override;
    [[nodiscard]] bool prepareUploadData(QString& path, bool dontCheckUploaded) override;
    void getPOIs(QVector<JXClientData>& items) override;
    void getRoutes(QVector<JXClientData>& items) override;
    [[nodiscard]] bool deletePOIs(QVector<int> ids) override;
    [[nodiscard]] bool deleteRoutes(QVector<int> ids) override;
    void formatDevice() override;
    [[nodiscard]] bool eject() override;
    QString GetComponentVersion(QString component) override;
    QStringList saveDeviceRawData(QString path) override;
    // The device's profile as the file target, through the library and the script module.
    [[nodiscard]] bool prepareUploadProfile(QString target) override;
    [[nodiscard]] bool saveProfile(QMap<QString, QString> profile) override;
    // Not supported by this family: false.
    [[nodiscard]] bool setShareData(QString zipPath) override;
    // The package's "release.ini" at path, or the model's defaults when there is none.
    ImageMetaInfo getImageMetaInfo(QString path) override;

    [[nodiscard]] bool getIapName(QString& name);
    QString getLangVersion();
    // Lets the device be found again when it comes back as a SCSI device: a registry row in front of all others,
    // matched by product (upper case), else the IAP name, else the model name. False without a device manager.
    [[nodiscard]] bool registerSCSIDevice(QString product);
    // The match text of the last row registerSCSIDevice added; empty when none.
    QString registeredSCSIMatch() const;
    // Copies folder + "/iap.bin" onto the volume and reads it back; false unless the copy is complete in time.
    [[nodiscard]] bool copyIAPBin(QString folder);

    // Whether an image description can build binaries: a plain name, a size that holds the version stamp, and
    // addresses that are not negative. reason, when given, says what is wrong.
    static bool isUsableImageMetaInfo(const ImageMetaInfo& info, QString* reason = nullptr);

    // The unpacked update package: the temporary folder's "langpack".
    static QString packageFolder();
    // The device's language codes; in IAP mode (no volume) the list read on the volume before.
    [[nodiscard]] bool getLanguageOnDevice(QStringList& codes) override;
    // The firmware image of the package as the device takes it: image padded to 2048, "header.bin", the language
    // file of the first code (else English), filled to meta's size with the version stamp in its last four bytes,
    // then "Profile.bin" when the profile changed. Appended to out; false, logged, when the package cannot make one.
    [[nodiscard]] bool prepareImageBinary(QStringList* languages, QByteArray& out, JXClient::ImageMetaInfo* meta);
    // The language area: the 229-byte table, then the package's "*.bft" files. False for more than the table holds.
    [[nodiscard]] bool prepareLangBinary(QByteArray& out);
    using JXClient::setDefLanguage;
    // The update on the volume: "/IMG.bin", and once it reads back whole "/update.ini" and the language files.
    // The int carries nothing. False, logged, also when the language files did not all reach the volume.
    [[nodiscard]] bool setDefLanguage(QStringList* languages, int, JXClient::ImageMetaInfo* meta);
    // Brings the volume's "/Lang" files in step with the package folder's. False, logged, when a file that had to be
    // copied was not.
    [[nodiscard]] bool copyLangFiles(QString folder, QStringList* languages);
    // Replaces target on the volume by a copy of source, renamed over it once the copy reads back whole; the old
    // file stays otherwise. Never through a link, and refused for a source larger than the volume.
    [[nodiscard]] bool copyFile(QString source, QString target);

    // The most the device can hold of what a package brings for its flash: the external flash, 65536 blocks of
    // 4096 bytes. Bounds the unpacked package and every package file read whole.
    static constexpr qint64 kFlashBytes = qint64(65536) * 4096;

    // The update method of "device.ini" (1 when it names none).
    qint32 getUpdateMethod();
    // Whether the image and language binaries fit the flash at meta's addresses: whole 4096-byte blocks that end by
    // block 65535 and do not overlap.
    static bool isWritableIapLayout(const ImageMetaInfo& info, int imageSize, int langSize, QString* reason = nullptr);
    // In IAP mode: erases and writes the image and the language area, then tells the device.
    [[nodiscard]] bool upgradeInIAPMode();
    [[nodiscard]] bool notifyIAPUpdate();
    // In IAP mode: the package's internal-flash image and external-flash data of folder's "release.ini" "Name".
    [[nodiscard]] bool updateFlashes(QString folder);

protected:
    // None while the device is in its boot loader (a SCSI service).
    [[nodiscard]] bool rawDrive(QString& drive) override;
    [[nodiscard]] bool _updateTotal(QString file, QString lang) override;
    [[nodiscard]] bool _updateAP(QString file) override;
    [[nodiscard]] bool _restoreFactory(QString folder) override;

private:
    // Both with m_iniMutex held.
    [[nodiscard]] bool readDeviceIniLocked();
    void ensureIniRead();
    bool isScsiService();
    // The profile file the library reads from the device of library; empty when it cannot.
    static QString libraryProfileFile(const JXGalLibrary::Use& library);
    // _readWorkout within the library's use of the volume.
    [[nodiscard]] bool readWorkout(const JXGalLibrary::Use& library, uchar mode, uchar kind, uchar variant,
                                   const QString& name, JXClientData& item);
    // Removes the registry row registerSCSIDevice added, if any.
    void unregisterSCSIDevice();
    // Sends the device, waiting in waitState, to its boot loader for the flash write of its next visit: registers
    // that visit, writes "update.ini" and ejects. A failed write undoes the registration and returns to service.
    [[nodiscard]] bool leaveForBootLoader(State waitState);
    // Writes a file of the volume's root through JXDeviceVolume, read back before it takes its name; false, logged,
    // without a volume.
    [[nodiscard]] bool writeVolumeFile(const QString& name, const QByteArray& bytes);
    // "/update.ini", the last step of an update or restore on the volume: the device installs what it finds then.
    [[nodiscard]] bool announceUpdate();

    // Guards the description file's fields: the first reader fills them, on any thread.
    mutable QMutex m_iniMutex;
    QString m_registeredMatch;
    // The description file's fields, empty until it is read; iniRead once it read well.
    bool iniRead = false;
    QString uuid;
    QString apVersion;
    QString osVersion;
    QString bootLoaderVersion;
    QString launchSecVersion;
    QString requiredJXVersion;
    QString iapName;
    JXClient::ImageMetaInfo imageMetaInfo;
    QStringList languages;
    QString deviceLangVersion;
    qint32 updateMethod = 1;
    qint32 profileUpdateResult = 0;
    QString capability;
    QString restoreFolder;
};

#endif
