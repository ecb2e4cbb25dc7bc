// The user profile: the device's XML settings files, a user file over a defaults file beside it.

#include "device/zelto50/jxzelto50.h"

#include "device/volume/jxdevicevolume.h"
#include "jxlog.h"
#include "profile/jxprofiledata.h"

namespace {

// Builds the device's settings profile from XML files on its volume and writes it back. A read
// takes the user settings file, or the defaults file beside it when the user file is missing, and
// lays its non-empty values over the defaults. It then adds the distance unit and the system
// language from the core application's settings. A save starts from that merged read, lays over it
// only the keys the server knows, and writes the user file before the core settings.
const QString kUserFile = QStringLiteral("user_settings.xml");
const QString kDefaultsFile = QStringLiteral("default_settings.xml");
// A settings file holds a few hundred entries; a larger one is no such file and is not read into memory.
const qint64 kMaxProfileRead = 1024 * 1024;

// Parsed into a local map, so the caller's map is left untouched when the read or the parse fails.
[[nodiscard]] bool readProfile(const JXDeviceVolume& volume, const QString& path, QMap<QString, QString>& map)
{
    QByteArray text;
    if (!volume.readFile(path, kMaxProfileRead, text))
        return false;
    QMap<QString, QString> read;
    if (!JXProfileReaderXML::parse(text, path, &read))
        return false;
    map = read;
    return true;
}

// Written beside the file and renamed over it once it reads back: a failure leaves the previous file.
[[nodiscard]] bool writeProfile(JXDeviceVolume& volume, const QString& path, const QMap<QString, QString>& map)
{
    return volume.writeFile(path, JXProfileReaderXML::text(map));
}

bool exists(const JXDeviceVolume& volume, const QString& path)
{
    return volume.kindOf(path) != JXDeviceVolume::Kind::Missing;
}

// Every occurrence of the user file name is replaced, and a path without it comes back unchanged.
// For example, ".../core/user_settings.xml" becomes ".../core/default_settings.xml".
QString defaultsPathOf(QString path)
{
    return path.replace(kUserFile, kDefaultsFile, Qt::CaseSensitive);
}

} // namespace

// Eight fixed keys, then per measure its base key and a low and high key for each of the seven
// zones (for example "User FTP.zone3.low"). That makes 4 × 15 = 60 more, 68 in all.
QStringList JXZelto50::keysOfProfileCompatibleWithServer()
{
    QStringList keys{QStringLiteral("User Name"),          QStringLiteral("User Sex"),
                     QStringLiteral("User Birthday"),      QStringLiteral("User Height.Metric"),
                     QStringLiteral("User Height.Imperial"), QStringLiteral("User Weight.Metric"),
                     QStringLiteral("User Weight.Imperial"), QStringLiteral("Dst Unit")};
    for (const char* measure : {"LTHR", "MHR", "MAP", "FTP"}) {
        const QString base = QLatin1String("User ") + QLatin1String(measure);
        keys << base;
        for (int zone = 1; zone <= 7; ++zone) {
            keys << base + QStringLiteral(".zone%1.low").arg(zone);
            keys << base + QStringLiteral(".zone%1.high").arg(zone);
        }
    }
    return keys;
}

bool JXZelto50::getProfile(QMap<QString, QString>& profile)
{
    QString drive;
    QString path;
    if (!driveRoot(drive) || !getProfileFilePath(path))
        return false;
    JXDeviceVolume volume = ownVolumeOrNone();
    if (!exists(volume, path))
        path = defaultsPathOf(path);

    QMap<QString, QString> user;
    if (!readProfile(volume, path, user)) {
        JX_DEBUG << " no profile not on zelto50 , send \" profile not found \" to server";
        return false;
    }
    // When the user file was missing, path is the defaults file already and this yields the same
    // path, so the defaults are read twice.
    const QString defaultsPath = defaultsPathOf(path);
    QMap<QString, QString> defaults;
    if (readProfile(volume, defaultsPath, defaults)) {
        profile = defaults;
        // An empty user value does not hide the default.
        for (auto it = user.constBegin(); it != user.constEnd(); ++it) {
            if (!it.value().isEmpty())
                profile.insert(it.key(), it.value());
        }
    } else {
        JX_DEBUG << "read file " << defaultsPath << "  failed";
    }

    QString core = drive + QLatin1String("/oriska/applications/core/") + kUserFile;
    if (!exists(volume, core))
        core = defaultsPathOf(core);
    QMap<QString, QString> coreSettings;
    // Without core settings the unit is metric and the language unknown.
    static_cast<void>(readProfile(volume, core, coreSettings));
    // A missing "unit system" counts as "0" and gives Metric; "1", or any other value, gives
    // Imperial.
    profile.insert(QStringLiteral("Dst Unit"),
                   coreSettings.value(QStringLiteral("unit system"), QStringLiteral("0")) == QLatin1String("0")
                       ? QStringLiteral("Metric")
                       : QStringLiteral("Imperial"));
    profile.insert(QStringLiteral("System Language"), coreSettings.value(QStringLiteral("System Language")));
    return true;
}

// Keys not in the server list are dropped. Since the starting point is the merged read, the user
// file written also carries the default values and the added unit and language entries.
bool JXZelto50::saveProfile(QMap<QString, QString> profile)
{
    QString drive;
    QString path;
    if (!driveRoot(drive) || !getProfileFilePath(path))
        return false;
    QMap<QString, QString> current;
    const bool read = getProfile(current);
    // Taken after the reaches of the read: it is the mount the client reaches now.
    JXDeviceVolume volume = ownVolumeOrNone();
    // A failed read is accepted only when no user file exists; the file is then created from the
    // given keys alone.
    if (!read) {
        // Writing the given keys alone over a user file that exists would lose the rest of it.
        if (exists(volume, path)) {
            JX_WARNING << "profile" << path << "cannot be read: not overwritten";
            return false;
        }
        current.clear();
    }
    const QStringList keys = keysOfProfileCompatibleWithServer();
    for (auto it = profile.constBegin(); it != profile.constEnd(); ++it) {
        if (keys.contains(it.key()))
            current.insert(it.key(), it.value());
    }
    if (!writeProfile(volume, path, current)) {
        JX_WARNING << "writing profile" << path << "failed";
        return false;
    }

    // Unlike the read, this path never falls back to the defaults file: a missing core user file
    // is created.
    const QString core = drive + QLatin1String("/oriska/applications/core/") + kUserFile;
    QMap<QString, QString> coreSettings;
    // A core file that is missing starts from an empty map; one that exists but cannot be read is
    // not replaced.
    if (exists(volume, core) && !readProfile(volume, core, coreSettings)) {
        JX_WARNING << "core settings" << core << "cannot be read: not overwritten";
        return false;
    }
    // "0" only for an exact "Metric"; a missing "Dst Unit" writes "1".
    coreSettings.insert(QStringLiteral("unit system"),
                        profile.value(QStringLiteral("Dst Unit")) == QLatin1String("Metric") ? QStringLiteral("0")
                                                                                              : QStringLiteral("1"));
    if (!writeProfile(volume, core, coreSettings)) {
        JX_WARNING << "writing core settings" << core << "failed";
        return false;
    }
    return true;
}

bool JXZelto50::prepareUploadProfile(QString path)
{
    QMap<QString, QString> profile;
    if (!getProfile(profile))
        return false;
    QMap<QString, QString> upload;
    // Every server key goes into the upload, and one the profile lacks goes in as an empty string.
    for (const QString& key : keysOfProfileCompatibleWithServer())
        upload.insert(key, profile.value(key));
    QByteArray raw = JXProfileReaderXML::pathBytes(path);
    JXProfileData data(raw, ProfileFormat::XML);
    data.setData(upload);
    data.convertTrainingZoneHighLow();
    return data.save();
}
