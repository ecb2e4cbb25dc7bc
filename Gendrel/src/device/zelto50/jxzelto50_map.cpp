// Map-data update of the map devices: the country files of the map volume are replaced by those of a folder on the
// computer, checked by MD5, and the new map description takes the place of the old one. Runs on the client's worker
// thread. The device reads "currentMap.xml" to know its maps, so that file is switched only once every country was
// copied and checked, and it is never left missing.

#include "device/zelto50/jxzelto50.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "device/volume/jxdevicevolume.h"
#include "device/volume/jxquoted.h"
#include "jxlog.h"
#include "system/jxplatform.h"

namespace {

const QLatin1String kMapVolumeMark("zelto60map");
const QLatin1String kDataFolder("/data");
const QLatin1String kCountriesFolder("/mapengine/map/Countries");
const QLatin1String kMapsInfoFolder("/mapsinfo");
const QLatin1String kCurrentMap("/currentMap.xml");
const QLatin1String kNewMap("/temp.xml");
// Where the old description waits while the new one takes its name.
const QLatin1String kCurrentMapAside("/currentMap.xml.old");
// Map files run to gigabytes: they are hashed a block at a time.
const int kHashBlock = 1024 * 1024;

// Files and folders, without hidden entries, in the order the file system gives them.
QFileInfoList mapEntries(const QString& folder)
{
    return QDir(folder).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
}

// Every file and folder below folder, links passed over as the copy passes over them.
QStringList treeEntries(const QString& folder)
{
    QStringList entries;
    for (const QFileInfo& entry : mapEntries(folder)) {
        if (entry.isSymLink())
            continue;
        entries.append(entry.absoluteFilePath());
        if (entry.isDir())
            entries += treeEntries(entry.absoluteFilePath());
    }
    return entries;
}

// "Alpha.map" and "Alpha.idx" belong to the country "Alpha".
QString countryOf(const QString& fileName)
{
    return fileName.section(QLatin1Char('.'), 0, 0);
}

bool isMapVendor(const QString& vendor)
{
    const QString name = vendor.toLower();
    return name.contains(QLatin1String("vexmor")) || name.contains(QLatin1String("tirna ms")) ||
           name.contains(QLatin1String("tirna device"));
}

// Lower-case hexadecimal MD5 of the file; empty when it cannot be read to its end.
QByteArray md5Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        JX_CRITICAL << "open " << quoted(path) << " failed: " << file.errorString();
        return QByteArray();
    }
    static thread_local QByteArray buffer(kHashBlock, Qt::Uninitialized);
    QCryptographicHash hash(QCryptographicHash::Md5);
    for (;;) {
        const qint64 count = file.read(buffer.data(), buffer.size());
        if (count < 0) {
            JX_CRITICAL << "read " << quoted(path) << " failed: " << file.errorString();
            return QByteArray();
        }
        if (count == 0)
            break;
        hash.addData(buffer.constData(), int(count));
    }
    return hash.result().toHex();
}

// readBack: the volume read the copy back from the device equal to its source, byte for byte, right after writing
// it. Hashing it would read it a second time for nothing, so only its presence and size are checked.
bool sameFile(const QString& source, const QString& copy, bool readBack)
{
    const QFileInfo copyInfo(copy);
    if (!copyInfo.isFile()) {
        JX_CRITICAL << "copied map file missing: " << quoted(copy);
        return false;
    }
    if (copyInfo.size() != QFileInfo(source).size()) {
        JX_CRITICAL << "copied map file " << quoted(copy) << " has " << copyInfo.size() << " bytes, its source "
                    << QFileInfo(source).size();
        return false;
    }
    if (readBack)
        return true;
    const QByteArray sourceDigest = md5Of(source);
    if (sourceDigest.isEmpty())
        return false;
    const QByteArray copyDigest = md5Of(copy);
    if (copyDigest != sourceDigest) {
        JX_CRITICAL << "MD5 of " << quoted(copy) << " is " << copyDigest << ", of its source " << sourceDigest;
        return false;
    }
    return true;
}

// Every file below source has a copy of the same digest below target, or one in readBack (clean paths). Links are
// passed over, as the copy passes over them.
bool sameTree(const QString& source, const QString& target, const QSet<QString>& readBack)
{
    for (const QFileInfo& entry : mapEntries(source)) {
        if (entry.isSymLink())
            continue;
        const QString copy = target + QLatin1Char('/') + entry.fileName();
        if (entry.isDir()) {
            if (!QFileInfo(copy).isDir()) {
                JX_CRITICAL << "copied map folder missing: " << quoted(copy);
                return false;
            }
            if (!sameTree(entry.absoluteFilePath(), copy, readBack))
                return false;
        } else if (entry.isFile() &&
                   !sameFile(entry.absoluteFilePath(), copy, readBack.contains(QDir::cleanPath(copy)))) {
            return false;
        }
    }
    return true;
}

// copied (when given) receives the copies the volume wrote and read back equal to their sources.
[[nodiscard]] bool copyResourceTree(JXDeviceVolume& volume, const QString& source, const QString& target, bool keepTime,
                                    QStringList* copied)
{
    if (!volume.copyTreeIn(source, target, keepTime, JXZelto50::kSameFileWindowMs, copied)) {
        JX_CRITICAL << "copy of the map resource " << quoted(source) << " to " << quoted(target) << " failed";
        return false;
    }
    return true;
}

// temp.xml becomes currentMap.xml. The old description is moved aside rather than removed, so that a failed rename
// can put it back: the device is never left without one.
[[nodiscard]] bool switchMapDescription(JXDeviceVolume& volume, const QString& folder)
{
    const QString current = folder + kCurrentMap;
    const QString aside = folder + kCurrentMapAside;
    const auto isPresent = [&volume](const QString& path) {
        return volume.kindOf(path) != JXDeviceVolume::Kind::Missing;
    };
    if (isPresent(current)) {
        // An aside file beside a current one is a leftover of an update cut off after the switch.
        if (isPresent(aside) && !volume.removeFile(aside)) {
            JX_CRITICAL << "remove " << quoted(aside) << " failed";
            return false;
        }
        if (!volume.rename(current, aside)) {
            JX_CRITICAL << "move " << quoted(current) << " aside failed";
            return false;
        }
    }
    if (volume.rename(folder + kNewMap, current)) {
        static_cast<void>(volume.removeFile(aside)); // the new map is in place; the old one left only takes room
        return true;
    }
    JX_CRITICAL << "rename " << quoted(folder + kNewMap) << " to " << quoted(current) << " failed";
    if (isPresent(aside) && !volume.rename(aside, current))
        JX_CRITICAL << "putting back " << quoted(current) << " failed; the old description is " << quoted(aside);
    return false;
}

} // namespace

QStringList JXZelto50::GetDriveDisks(QString model)
{
    QStringList drives;
    if (!model.startsWith(QLatin1String("Zelto50")) && model != QLatin1String("Zelto60"))
        return drives;
    // The other volumes are the device's when they are disks of its own USB device, beside the device: with the
    // device itself not confirmed at its drive now (another one there, or none), none of them is its own. Another
    // device of the maker plugged in beside it has volumes of the same names and vendor.
    QString own;
    if (!getDrive(own) || own.isEmpty()) {
        JX_WARNING << "the device is not at its drive: none of the volumes beside it is reached";
        return drives;
    }
    drives.append(own);
    JXPlatform platform;
    const QString ownPath = QDir::cleanPath(own);
    // Whether the maker's volume at volume is the device's; false, logged, where that cannot be told now.
    const auto isDevices = [&](const QString& volume, bool& mine) {
        mine = false;
        if (QDir::cleanPath(volume) == ownPath || !isMapVendor(platform.getDriveVendorName(volume)))
            return true;
        switch (onOwnUsbDevice(volume)) {
        case JXUsbDeviceMatch::OneDevice:
            mine = true;
            return true;
        case JXUsbDeviceMatch::AnotherDevice:
            return true;
        case JXUsbDeviceMatch::CannotBeTold:
            break;
        }
        // Left out, the device's own map card would be reported as updated untouched: the action fails, and the
        // user's retry tells it.
        JX_CRITICAL << "whether the maker's volume at" << volume << "is this device's cannot be told now; none of the"
                    << "device's volumes is reached";
        return false;
    };
    const QStringList listed = platform.getRemovableDrives(QStringLiteral("msdos"));
    for (const QString& volume : listed) {
        bool mine = false;
        if (!isDevices(volume, mine))
            return QStringList();
        if (mine)
            drives.append(volume);
    }
    // A volume being remounted is missing from the one reading of the table the listing took, as a unit never
    // mounted is: one of the device's that stands in the next reading was missed, and the action fails rather than
    // report the device updated with that volume as it was.
    for (const QString& volume : platform.getRemovableDrives(QStringLiteral("msdos"))) {
        bool mine = false;
        if (listed.contains(volume))
            continue;
        if (!isDevices(volume, mine))
            return QStringList();
        if (mine) {
            JX_CRITICAL << "the device's volume at" << volume << "was being mounted as its volumes were listed; none"
                        << "of them is reached";
            return QStringList();
        }
    }
    // Noted before any caller reaches them: a change there then goes only through volumeAt, which confirms the
    // device at its drive first, and one through a plain volume on this action's thread is refused.
    for (int i = 1; i < drives.size(); ++i) {
        const QString clean = QDir::cleanPath(QFileInfo(drives.at(i)).absoluteFilePath());
        noteBesideDrive(clean);
        std::lock_guard<std::mutex> lock(m_besideMutex);
        if (!m_besideDrives.contains(clean))
            m_besideDrives.append(clean);
    }
    JX_DEBUG << "Vexmor Disks are:" << drives;
    return drives;
}

bool JXZelto50::_updateMapData(QString text)
{
    m_error = true;
    const QStringList parts = text.split(QLatin1Char('^'), Qt::KeepEmptyParts);
    if (parts.size() < 2) {
        JX_CRITICAL << "map update without a model: " << quoted(text);
        return false;
    }
    const QString resources = parts.at(0);
    QString mapVolume;
    for (const QString& drive : GetDriveDisks(parts.at(1))) {
        if (drive.toLower().contains(kMapVolumeMark))
            mapVolume = drive;
    }
    QStringList names;
    for (const QFileInfo& entry : mapEntries(resources))
        names.append(entry.fileName());
    JX_DEBUG << "Map resources are:" << names;

    const QString data = mapVolume + kDataFolder;
    if (mapVolume.isEmpty() || !QFileInfo(data).isDir()) {
        JX_CRITICAL << "no map volume with " << quoted(kDataFolder) << " for " << quoted(parts.at(1));
        return false;
    }
    if (names.isEmpty()) {
        JX_CRITICAL << "no map resources in " << quoted(resources);
        return false;
    }
    const QString countries = data + kCountriesFolder;
    JXDeviceVolume volume = volumeAt(mapVolume);
    // Every resource is tried, so one bad country does not hold back the others; but the map description names
    // them all, so it is switched only when none failed.
    bool result = true;
    for (const QString& name : qAsConst(names)) {
        const QString source = resources + QLatin1Char('/') + name;
        // Each copy is read once: the read-back that proves it equal to its source is its check. Files that were
        // on the volume already, and so not copied, are hashed.
        QStringList copied;
        QSet<QString> readBack;
        // An empty resource fails the removal.
        const bool updated =
            removeMapFiles(volume, source, countries) && copyResourceTree(volume, source, countries, true, &copied);
        for (const QString& copy : qAsConst(copied))
            readBack.insert(QDir::cleanPath(copy));
        if (!updated || !sameTree(source, countries, readBack)) {
            JX_CRITICAL << "map resource " << quoted(name) << " not updated";
            result = false;
        }
    }
    if (!result)
        return false;
    const QString mapsInfo = data + kMapsInfoFolder;
    if (volume.kindOf(mapsInfo + kNewMap) != JXDeviceVolume::Kind::File)
        return true;
    result = switchMapDescription(volume, mapsInfo);
    if (result)
        m_error = false;
    return result;
}

bool JXZelto50::removeMapFilesOnDisk(QString source, QString target)
{
    JXDeviceVolume volume = volumeFor(target);
    return removeMapFiles(volume, source, target);
}

// The volume's files of the sources' countries in target, folders apart.
[[nodiscard]] static bool oldMapFiles(const JXDeviceVolume& volume, const QFileInfoList& sources,
                                      const QString& target, QStringList& olds)
{
    QStringList targets;
    if (!volume.entryNames(target, targets))
        return false;
    for (const QFileInfo& entry : sources) {
        const QString country = countryOf(entry.fileName());
        for (const QString& old : qAsConst(targets)) {
            const QString path = target + QLatin1Char('/') + old;
            if (!old.startsWith(QLatin1Char('.')) && JXDeviceVolume::sameName(countryOf(old), country) &&
                volume.kindOf(path) != JXDeviceVolume::Kind::Folder && !olds.contains(path))
                olds.append(path);
        }
    }
    return true;
}

bool JXZelto50::removeMapFiles(JXDeviceVolume& volume, const QString& source, const QString& target)
{
    const QFileInfoList sources = mapEntries(source);
    if (sources.isEmpty()) {
        JX_CRITICAL << "no map files in " << quoted(source);
        return false;
    }
    QStringList olds;
    if (!oldMapFiles(volume, sources, target, olds))
        return false;
    // The old map goes only for a new one that fits the room it leaves: otherwise the device keeps it.
    if (!volume.fitsInPlaceOf(treeEntries(source), olds)) {
        JX_CRITICAL << "the map " << quoted(source) << " does not fit the map volume: its old files are kept";
        return false;
    }
    for (const QString& path : qAsConst(olds))
        static_cast<void>(volume.removeFile(path)); // a failure shows below: the file is still there
    bool result = true;
    // The copy must not meet an old entry of its name, whatever that entry's case.
    QStringList remaining;
    if (!volume.entryNames(target, remaining))
        result = false;
    for (const QFileInfo& entry : sources) {
        for (const QString& left : qAsConst(remaining)) {
            if (JXDeviceVolume::sameName(left, entry.fileName())) {
                JX_CRITICAL << "old map entry left: " << quoted(target + QLatin1Char('/') + left);
                result = false;
            }
        }
    }
    return result;
}

bool JXZelto50::copyMapFiles(QString source, QString target, bool keepTime)
{
    JXDeviceVolume volume = volumeFor(target);
    return copyMapTree(volume, source, target, keepTime);
}

bool JXZelto50::copyMapTree(JXDeviceVolume& volume, const QString& source, const QString& target, bool keepTime)
{
    return copyResourceTree(volume, source, target, keepTime, nullptr);
}

bool JXZelto50::checkCopiedMapFiles(QString source, QString target)
{
    if (mapEntries(source).isEmpty()) {
        JX_CRITICAL << "no map files to check in " << quoted(source);
        return false;
    }
    return sameTree(source, target, QSet<QString>());
}
