// Software, application and launch-section updates of the map devices. The driver never writes flash: it places the
// package and the control files on the volume, and the device's own installer acts on them at its next start. So a
// failed copy or read-back must leave nothing that the installer would take for a whole package.

#include "device/zelto50/jxzelto50.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cstdio>

#include <unistd.h>

#include "compress/jxziputil.h"
#include "device/jxclienttask.h"
#include "device/volume/jxdevicevolume.h"
#include "device/volume/jxquoted.h"
#include "jxenv.h"
#include "jxlog.h"
#include "jxutility.h"

namespace {

const QLatin1String kPackagePrefix("Vexm0r!#@");
const QLatin1String kControlFile("/Update.ini");
const QLatin1String kUpdatingFlag("/updating@@!.ini");
const QLatin1String kDefaultImage("Tirna.bin");
// The device's own name for its volume root, as the installer reads the control file.
const QByteArray kDeviceRoot("/My Disk/");
// Read back from the end of each copied file: a copy cut short fails there first.
const qint64 kReadBackBytes = 1024;

// The image name goes into a line of the control file and into a path below the package folder.
bool isSafeImageName(const QString& name)
{
    if (name.contains(QLatin1String("..")) || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QVector<qint64> versionParts(const QString& version)
{
    QVector<qint64> parts;
    // The two-letter prefix ("GH") goes; a part that is no number counts 0.
    for (const QString& part : version.mid(2).split(QLatin1Char('.')))
        parts.append(part.toLongLong());
    return parts;
}

// An empty work folder of that name in the program's temporary folder, cleared through the client: a file left from
// an earlier package would be copied to the device as if it were this one's. False after logging why.
[[nodiscard]] bool makeEmptyWorkFolder(JXZelto50& client, const char* name, QString& work)
{
    work = JXEnv::getInstance()->getTmpFolder() + QLatin1Char('/') + QLatin1String(name);
    if (!client.removeFiles(work)) {
        JX_CRITICAL << "cannot clear the work folder" << quoted(work);
        return false;
    }
    if (!QDir().mkpath(work)) {
        JX_CRITICAL << "create " << quoted(work) << " failed";
        return false;
    }
    return true;
}

} // namespace

// ---- Firmware package ----------------------------------------------------------------------------------------------

bool JXZelto50::_updateTotal(QString package, QString)
{
    QString drive;
    if (!driveRoot(drive)) {
        JX_CRITICAL << "no drive for the firmware update";
        return false;
    }
    removeUpdatePackage();
    QString work;
    if (!makeEmptyWorkFolder(*this, "zelto50image", work))
        return false;
    if (!setUpdatingFlag(true)) {
        static_cast<void>(removeFiles(work)); // scratch copy of the package; the next update clears it first
        return false;
    }

    const QString folderName = kPackagePrefix + QString::number(QDateTime::currentSecsSinceEpoch());
    const QString packageFolder = drive + QLatin1Char('/') + folderName;
    JXDeviceVolume volume = ownVolumeOrNone();
    bool ok = volume.kindOf(packageFolder) == JXDeviceVolume::Kind::Missing && volume.makeFolders(packageFolder);
    if (!ok)
        JX_CRITICAL << "create package folder " << quoted(packageFolder) << " failed";
    if (ok && !(ok = JXZipUtil().decompress(package, work)))
        JX_CRITICAL << "unpack " << quoted(package) << " failed";
    if (ok && !(ok = copyFiles(work, packageFolder, false, nullptr)))
        JX_CRITICAL << "copy of the package to " << quoted(packageFolder) << " failed";
    QString imageName = kDefaultImage;
    const QString releaseIni = work + QLatin1String("/release.ini");
    if (ok && QFileInfo(releaseIni).isFile()) {
        const QString name = getImageMetaInfo(releaseIni).name;
        if (!isSafeImageName(name)) {
            JX_CRITICAL << "image name refused: " << quoted(name);
            ok = false;
        } else if (!name.isEmpty()) {
            imageName = name + QLatin1String(".bin");
        }
    }
    if (ok && !(ok = checkDirectory(packageFolder)))
        JX_CRITICAL << "read-back of " << quoted(packageFolder) << " failed";
    if (ok)
        ok = writeControlFile(drive, folderName, imageName);
    // The flag's removal must not reach the device before what it guards.
    if (ok && !(ok = volume.syncAll()))
        JX_CRITICAL << "flush of the package in " << quoted(packageFolder) << " failed";
    static_cast<void>(removeFiles(work)); // scratch copy of the package; the next update clears it first
    if (!ok) {
        // No installer may start on part of a package. A control file left now could only name a package folder
        // that is gone: the old ones were removed above. Only once both are gone from the device may the flag go.
        const bool packageRemoved = removeFiles(packageFolder);
        const bool controlRemoved = removeFile(drive + kControlFile);
        if (!packageRemoved || !controlRemoved || !volume.syncAll()) {
            JX_CRITICAL << "part of the package may be left in " << quoted(packageFolder)
                        << ": the updating flag stays";
            return false;
        }
        // The update has failed already: a flag that cannot go only makes the next connect treat it as cut off.
        static_cast<void>(setUpdatingFlag(false));
        return false;
    }
    return setUpdatingFlag(false);
}

bool JXZelto50::writeControlFile(const QString& drive, const QString& folderName, const QString& imageName)
{
    const QByteArray folder = kDeviceRoot + folderName.toUtf8() + '/';
    const QByteArray text = "[Update.ini]\r\nVersion=02\r\n[Total]\r\nUpdate=true\r\nName=" + folder +
                            imageName.toUtf8() + "\r\nCRC=" + folder + "CKS.TXT\r\n";
    // Renamed into place once it reads back whole: the installer never reads half a control file.
    if (!ownVolumeOrNone().announce(drive + kControlFile, text)) {
        JX_CRITICAL << "write update.ini failed";
        return false;
    }
    return true;
}

// ---- Application tree ----------------------------------------------------------------------------------------------

bool JXZelto50::_updateAP(QString package)
{
    std::fputs("_updateAP\n", stdout);
    std::fflush(stdout);
    QString drive;
    QString appPath;
    if (!driveRoot(drive) || !getAPPath(appPath))
        return false;
    QString work;
    if (!makeEmptyWorkFolder(*this, "deviceAP", work))
        return false;
    if (!JXZipUtil().decompress(package, work)) {
        JX_CRITICAL << "zelto50 unzip to pc local failed path=" << quoted(work);
        static_cast<void>(removeFiles(work)); // scratch copy of the package; the next update clears it first
        return false;
    }
    const QString tree = work + QLatin1String("/oriska");
    if (!QFileInfo(tree).isDir()) {
        // Checked before the device is touched: the user settings below would be lost for nothing.
        JX_CRITICAL << "no application tree in " << quoted(package);
        static_cast<void>(removeFiles(work)); // scratch copy of the package; the next update clears it first
        return false;
    }
    if (!setUpdatingFlag(true)) {
        static_cast<void>(removeFiles(work)); // scratch copy of the package; the next update clears it first
        return false;
    }
    // Applications before 1.3.0.8 keep user settings that the new ones cannot read.
    if (isNewAPVersion(QStringLiteral("GH1.3.0.8"))) {
        bool removed = removeFile(drive + QLatin1String("/oriska/applications/protrainingapp/user_settings.xml"));
        removed = removeFile(drive + QLatin1String("/oriska/applications/training/user_settings.xml")) && removed;
        if (!removed) {
            JX_CRITICAL << "the applications are not updated: their old user settings could not be removed";
            static_cast<void>(removeFiles(work));      // scratch copy of the package; the next update clears it first
            static_cast<void>(setUpdatingFlag(false)); // nothing was copied; a flag left only repeats the check
            return false;
        }
    }
    if (!ownVolumeOrNone().makeFolders(appPath))
        JX_CRITICAL << "mkdir failed:" << quoted(appPath);

    QStringList copied;
    bool ok = copyFiles(tree, appPath, true, &copied);
    if (ok) {
        JX_DEBUG << "update AP files=" << copied.size();
        ok = checkFiles(copied) && ownVolumeOrNone().syncAll();
        const QString releaseIni = work + QLatin1String("/release.ini");
        if (ok && QFileInfo(releaseIni).isFile()) {
            QString model;
            static_cast<void>(getName(model)); // an unknown model records nothing for any model
            JXEnv::getInstance()->updateDeviceJXInfo(model, releaseIni);
        }
    } else {
        JX_CRITICAL << "copy files failed from " << quoted(tree) << " to " << quoted(appPath);
    }
    static_cast<void>(removeFiles(work)); // scratch copy of the package; the next update clears it first
    if (!ok) {
        // Files already renamed into place cannot be taken back: the device and the next connect must see the copy
        // as cut off.
        JX_CRITICAL << "the application tree in " << quoted(appPath) << " is cut off: the updating flag stays";
        return false;
    }
    return setUpdatingFlag(false);
}

// ---- Launch section ------------------------------------------------------------------------------------------------

bool JXZelto50::updateLaunchsec(QString package)
{
    // Runs on the caller's thread, outside the action protocol: it holds the action slot for its time, so that no
    // action writes the volume meanwhile and none starts before it ends.
    int none = Action_None;
    if (!m_action.compare_exchange_strong(none, Action_Silent)) {
        JX_WARNING << "updateLaunchsec refused: an action of the device runs, action=" << none;
        return false;
    }
    bool result = false;
    if (getState() != State_Idle)
        JX_WARNING << "updateLaunchsec refused: device state" << int(getState());
    else
        result = installLaunchsec(package);
    m_action.store(Action_None);
    return result;
}

bool JXZelto50::installLaunchsec(const QString& package)
{
    QString drive;
    if (!driveRoot(drive)) {
        JX_CRITICAL << "no drive for the launch section";
        return false;
    }
    // Refused before the flag: no package, nothing on the device is touched.
    if (!QFileInfo(package).isFile()) {
        JX_CRITICAL << "no launch section package " << quoted(package);
        return false;
    }
    if (!setUpdatingFlag(true))
        return false;
    // Unpacked below the root the client checked (confirmed as the folder opens): a device swapped in at the drive
    // meanwhile gets nothing, and a link on the volume leads nowhere off it.
    const std::unique_ptr<JXDeviceVolume> volume = ownVolume();
    const int root = volume ? volume->openFolderAt(volume->root(), true) : -1;
    const auto closeRoot = qScopeGuard([root] {
        if (root >= 0)
            ::close(root);
    });
    const bool unpacked = root >= 0 && JXZipUtil().decompressInto(package, root, drive);
    if (!unpacked)
        JX_CRITICAL << "unpack " << quoted(package) << " onto the device failed";
    // The flag's removal is durable: the launch section must reach the device before it.
    const bool flushed = unpacked && volume->syncAll();
    if (!flushed) {
        // Files unpacked before the failure are in place already: the flag tells the device the section is cut off.
        JX_CRITICAL << "the launch section on " << quoted(drive) << " is cut off: the updating flag stays";
        return false;
    }
    return setUpdatingFlag(false);
}

// ---- Package folders, versions, tasks ------------------------------------------------------------------------------

void JXZelto50::removeUpdatePackage()
{
    QString drive;
    if (!driveRoot(drive))
        return;
    const QFileInfoList entries = QDir(drive).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (!JXDeviceVolume::nameStartsWith(entry.fileName(), kPackagePrefix))
            continue;
        // A link goes itself, never what it points to. A folder left only takes room: the control file names the
        // package to install, and removeFiles logs the failure.
        static_cast<void>(removeFiles(entry.absoluteFilePath()));
    }
}

bool JXZelto50::getLaunchsec(QString& version)
{
    QString ini;
    if (!getDeviceIni(ini))
        return false;
    if (JXDeviceVolume::onWindowThread()) {
        // The device ini the volume search read: the device is never asked there.
        QVariantMap values;
        bool isFile = false;
        if (!readForWindowValues("deviceIni", values, &isFile) || !isFile)
            return false;
        version = JXUtility::settingText(values.value(QStringLiteral("LaunchSec/Version")));
    } else {
        if (volumeFor(ini).kindOf(ini) != JXDeviceVolume::Kind::File)
            return false;
        version = iniText(ini, QStringLiteral("LaunchSec/Version"));
    }
    if (version.isEmpty())
        version = QStringLiteral("0.0.0.0");
    return true;
}

bool JXZelto50::_importMap(JXClientTask* task)
{
    if (!task) {
        JX_WARNING << "import map without a task";
        return false;
    }
    return task->run();
}

bool JXZelto50::_deleteMap(JXClientTask* task)
{
    if (!task) {
        JX_WARNING << "delete map without a task";
        return false;
    }
    return task->run();
}

bool JXZelto50::isNewAPVersion(QString version)
{
    QString current;
    if (!getAP(current))
        return false;
    const QVector<qint64> device = versionParts(current);
    const QVector<qint64> given = versionParts(version);
    for (int i = 0; i < device.size() && i < given.size(); ++i) {
        if (given.at(i) != device.at(i))
            return given.at(i) > device.at(i);
    }
    return false;
}

// ---- Updating flag -------------------------------------------------------------------------------------------------

bool JXZelto50::setUpdatingFlag(bool on)
{
    QString drive;
    if (!driveRoot(drive)) {
        JX_WARNING << "no drive: the updating flag is left alone";
        return false;
    }
    const QString path = drive + kUpdatingFlag;
    JXDeviceVolume volume = ownVolumeOrNone();
    if (!on) {
        if (!volume.removeFile(path)) {
            JX_CRITICAL << "remove " << quoted(path) << "failed";
            return false;
        }
        return true;
    }
    if (!volume.writeFile(path, QByteArrayLiteral("1"))) {
        JX_CRITICAL << "create /updating@@!.ini FAILED";
        return false;
    }
    return true;
}

// ---- Read-back -----------------------------------------------------------------------------------------------------

bool JXZelto50::checkFiles(QStringList& files)
{
    bool ok = true;
    for (const QString& path : qAsConst(files)) {
        // Through the volume: a regular file only, never through a link, never waiting on a pipe.
        QByteArray end;
        if (!volumeFor(path).readEnd(path, kReadBackBytes, end)) {
            JX_CRITICAL << QStringLiteral("checkFiles: read %1 failed").arg(path);
            ok = false;
        }
    }
    return ok;
}

bool JXZelto50::checkDirectory(QString folder)
{
    // Listed through the volume: a folder is never taken by its path, which a link put on the way would lead off it.
    const JXDeviceVolume volume = volumeFor(folder);
    if (volume.kindOf(folder) != JXDeviceVolume::Kind::Folder) {
        JX_CRITICAL << "checkDirectory: no folder " << quoted(folder);
        return false;
    }
    QStringList names;
    if (!volume.entryNames(folder, names)) {
        JX_CRITICAL << "checkDirectory: cannot list " << quoted(folder);
        return false;
    }
    bool ok = true;
    QStringList files;
    for (const QString& name : qAsConst(names)) {
        const QString entry = folder + QLatin1Char('/') + name;
        // A link is read back as what it is, never walked into.
        if (volume.kindOf(entry) == JXDeviceVolume::Kind::Folder)
            ok = checkDirectory(entry) && ok;
        else
            files.append(entry);
    }
    if (!files.isEmpty())
        ok = checkFiles(files) && ok;
    return ok;
}
