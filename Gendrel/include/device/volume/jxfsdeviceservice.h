#ifndef JXFSDEVICESERVICE_H
#define JXFSDEVICESERVICE_H

#include <QVariantMap>

#include <functional>

#include "device/jxdeviceservice.h"
#include "device/volume/jxdevicevolume.h"

// A device reached through its mounted volume.
class JXFSDeviceService : public JXDeviceService
{
public:
    JXFSDeviceService(const QString& drive, const stRegDevInfo* row, const QString& descriptionFile);
    // Made as the volume search makes it: what the volume at drive is at this moment is noted (noteVolumeIdentity),
    // and a failure to tell it is logged there. Off the window's thread.
    [[nodiscard]] static JXFSDeviceService* found(const QString& drive, const stRegDevInfo* row,
                                                  const QString& descriptionFile);

    // A description file holds a few hundred bytes; a far larger one is refused.
    static constexpr qint64 kMaxDescriptionSize = 64 * 1024;

    // On the window thread, the UUID the search read (see descriptionValues).
    [[nodiscard]] bool readDeviceUUID(QString& uuid) override;
    // Reads the UUID from a description file and marks the file as seen by this library: the line "JX=1" added to
    // its group "UUID", every other byte kept. A file larger than kMaxDescriptionSize, a link, or a file in a
    // linked folder is neither read nor written. Only the reading happens here: the mark is written, flushed and
    // read back on a thread of its own (see waitForMarks).
    [[nodiscard]] static bool readDeviceUUID(const QString& descriptionFile, QString& uuid);
    // The same, giving every key of the file too (empty when it could not be read). With mark given, a mark the file
    // needs is not started but handed back there (null: none needed), for the caller to start once it has done its
    // own reads of the volume: the device serves one request at a time, and the mark's flush takes it for seconds.
    [[nodiscard]] static bool readIdentity(const QString& descriptionFile, QString& uuid, QVariantMap& values,
                                           std::function<void()>* mark);
    // Until no description file below drive (any, for an empty drive) is being marked. What writes to the volume
    // or lets it go waits here first, off the application's thread where it can.
    static void waitForMarks(const QString& drive);
    // The same on a client's thread: false, logged, once the thread is asked to end (its client let go as the window
    // closes or the device goes), so that a mark whose flush never returns does not hold the client's action.
    [[nodiscard]] static bool waitForMarksUnlessStopped(const QString& drive);
    // Every key of a description file ("UUID/UUID", "OS/Version" ...) with its value as the INI reader gives it,
    // read the way readDeviceUUID reads it: no more than kMaxDescriptionSize bytes, never through a link. False,
    // logged, when the file cannot be read so.
    [[nodiscard]] static bool readDescriptionValues(const QString& descriptionFile, QVariantMap& values);
    // The same with the file's folder open already, as its volume opens it; the caller closes it.
    [[nodiscard]] static bool readDescriptionValues(int folder, const QString& descriptionFile, QVariantMap& values);
    // Every key of an INI text read from a device, as the INI reader gives it, parsed from a private copy.
    [[nodiscard]] static bool readIniText(const QByteArray& text, QVariantMap& values);
    stRegDevInfo* getRegistryInfo() override { return &m_row; }
    int getType() override { return DEVICE_FS; }

    virtual QString getDrive() { return m_drive; }
    // The volume of service when it is one of these; false, drive untouched, for any other service or none.
    [[nodiscard]] static bool driveOf(JXDeviceService* service, QString& drive)
    {
        auto* volumeService = dynamic_cast<JXFSDeviceService*>(service);
        if (!volumeService)
            return false;
        drive = volumeService->getDrive();
        return true;
    }
    virtual QString getStorageDrive() { return m_storageDrive; }
    virtual void setStorageDrive(const QString& drive) { m_storageDrive = drive; }

    QString getDescriptionFile() const { return m_descriptionFile; }

    // What the search that found the volume read there, off the window thread, so that the window's questions are
    // answered without a request to the device: the keys of the description file (empty: not read), and the
    // expiry of the assistance data (unset: not read).
    QVariantMap descriptionValues() const { return m_descriptionValues; }
    void setDescriptionValues(const QVariantMap& values) { m_descriptionValues = values; }
    [[nodiscard]] bool alpExpiry(quint32& expiry) const
    {
        expiry = m_alpExpiry;
        return m_alpExpiryRead;
    }
    void setAlpExpiry(quint32 expiry)
    {
        m_alpExpiry = expiry;
        m_alpExpiryRead = true;
    }

    // What the search read for a family that keeps more on its volume than the description file says (the map
    // devices: see JXZelto50::readForWindow), under that family's keys; empty when nothing was read.
    QVariantMap familyValues() const { return m_familyValues; }
    void setFamilyValues(const QVariantMap& values) { m_familyValues = values; }

    // Notes what the volume at the drive is now: its root's numbers and the mount standing there as it was opened
    // (Identity::openTold), and the UUID that the description file, read below that root, gives (empty without a description file, or without a UUID in it). False, logged, when
    // the root cannot be told or the description file does not read; nothing is noted then. Off the window's thread.
    [[nodiscard]] bool noteVolumeIdentity();
    // What noteVolumeIdentity noted; false when nothing was. A client reaches its drive only while the volume there is
    // this one (JXClient::ownVolume): the device the window showed is the one every action reaches.
    [[nodiscard]] bool volumeIdentity(JXDeviceVolume::Identity& identity) const
    {
        identity = m_volumeIdentity;
        return m_volumeIdentityNoted;
    }
    void forgetVolumeIdentity() { m_volumeIdentityNoted = false; }
    // The UUID that the description file gives, its folder taken below the volume's root (the path absolute below the
    // root, or relative to it): empty when it gives none. False, unlogged, when the file does not read.
    [[nodiscard]] static bool uuidBelow(const JXDeviceVolume& volume, const QString& descriptionFile, QString& uuid);
    // What the device at volume says of itself, read the one way both the search's note and every client's check
    // read it: the UUID its description file gives below the volume's root (empty without a description file, or
    // without a UUID in it). False, unlogged, when it does not read.
    [[nodiscard]] bool uuidOf(const JXDeviceVolume& volume, QString& uuid) const;

    // Whether the device at volume is the one this service was found as: its description file, read below the
    // volume's root, gives the full UUID the search read (16 characters) and every value the search read, versions
    // included, the library's mark aside. uuid: the UUID read (empty when none was). False, unlogged, otherwise: a
    // device without a full UUID is told by its volume's numbers alone.
    [[nodiscard]] bool describedAsFound(const JXDeviceVolume& volume, QString& uuid) const;

    QString driveIdentity() override { return m_driveIdentity; }
    // Set by the search that found the volume, from the mount it noted at the drive and the UUID it read there.
    void setDriveIdentity(const QString& identity) { m_driveIdentity = identity; }

    // The mount noteVolumeIdentity saw at the drive as it told the root (not mounted: none stood there then, or its
    // disk was gone), noted with the root even where the description file then did not read. A searched volume is
    // taken up only while that mount still stands (JXPlatform::standsAsFound): a search that began before a pull
    // answers about a stick that has gone, and one that told the root while the stick was remounted has no mount to
    // give. False for a service that no search of the volumes made (markSearched), whatever it noted.
    [[nodiscard]] bool searchedMount(JXDeviceVolume::Identity& mount) const
    {
        mount = m_searchedMount;
        return m_searched;
    }
    // The search of the volumes made this service: it is taken up only as searchedMount says.
    void markSearched() { m_searched = true; }

private:
    QString m_driveIdentity;
    JXDeviceVolume::Identity m_searchedMount;
    bool m_searched = false;
    QString m_drive;
    QString m_storageDrive;
    stRegDevInfo m_row;
    QString m_descriptionFile;
    QVariantMap m_descriptionValues;
    QVariantMap m_familyValues;
    quint32 m_alpExpiry = 0;
    bool m_alpExpiryRead = false;
    JXDeviceVolume::Identity m_volumeIdentity;
    bool m_volumeIdentityNoted = false;
};

#endif
