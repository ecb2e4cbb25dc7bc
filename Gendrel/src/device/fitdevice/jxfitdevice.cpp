#include "device/fitdevice/jxfitdevice.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QSettings>
#include <QtEndian>

#include <atomic>
#include <cerrno>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compress/jxfollowedunpack.h"
#include "compress/jxziputil.h"
#include "device/jxdevicemanager.h"
#include "device/volume/jxdevicevolume.h"
#include "device/volume/jxdevicevolume_p.h"
#include "device/volume/jxfsdeviceservice.h"
#include "jxdaemon.h"
#include "jxenv.h"
#include "jxlog.h"
#include "jxutility.h"

const QString JXFitDevice::ALP_FILE = QStringLiteral("AssitOff.alp");
const QString JXFitDevice::ALP_DIR = QStringLiteral("System");

namespace {

// Large enough to stream at the device's speed, small enough that an image never sits in memory.
constexpr qint64 kBlockSize = 1024 * 1024;

std::atomic<int> s_clientCount{0};

// A file name from a package or a caller names a file below the volume root: relative, without "..".
bool isSafeRelativeName(const QString& name)
{
    if (name.isEmpty() || name.contains(QChar(0)) || QDir::isAbsolutePath(name) || name.startsWith(QLatin1Char('\\')) ||
        QDir::cleanPath(name) == QLatin1String("."))
        return false;
    const QStringList parts = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}

// Reads every non-hidden regular file below the folder held open (and closes it), so the device delivers what it
// stored. No link is followed, no pipe waited on, and a tree deeper than any the package makes is not walked to
// its end: each level holds a descriptor.
void readBackTree(int folderFd, std::vector<char>& buffer, int depth)
{
    constexpr int kMaxDepth = 32;
    if (folderFd < 0)
        return;
    const auto closeFolder = qScopeGuard([folderFd] { ::close(folderFd); });
    QList<QByteArray> names;
    if (!JXVolumeIo::listFolder(folderFd, names))
        return;
    buffer.resize(size_t(kBlockSize));
    for (const QByteArray& name : qAsConst(names)) {
        if (name.startsWith('.'))
            continue;
        struct stat info = {};
        if (::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            if (depth < kMaxDepth)
                readBackTree(JXVolumeIo::retryOpenAt(folderFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW),
                             buffer, depth + 1);
            continue;
        }
        const int file = S_ISREG(info.st_mode) ? JXVolumeIo::openRegularIn(folderFd, name, info) : -1;
        if (file < 0)
            continue;
        ::posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
        for (qint64 offset = 0;;) {
            const qint64 count = JXVolumeIo::readAt(file, buffer.data(), kBlockSize, offset);
            if (count <= 0)
                break;
            offset += count;
        }
        ::close(file);
    }
}

} // namespace

JXFitDevice::JXFitDevice(QObject* parent) : JXDeviceImpl(parent), m_clientNumber(++s_clientCount) {}

JXFitDevice::~JXFitDevice()
{
    // The action may still read the work folder.
    stopThread();
    if (!m_workFolder.isEmpty())
        static_cast<void>(JXUtility::deleteDir(m_workFolder)); // a scratch copy of the package; the next run clears it
}

// ---- Identity ------------------------------------------------------------------------------------------------

bool JXFitDevice::readDeviceIni()
{
    QMutexLocker lock(&m_identityMutex);
    // On the window thread the keys are the ones the volume search read: the device is never asked there.
    if (JXDeviceVolume::onWindowThread()) {
        auto* service = dynamic_cast<JXFSDeviceService*>(getDeviceService());
        if (!service || service->descriptionValues().isEmpty()) {
            JX_WARNING << "the description file was not read when the device was found; it is read again when next"
                       << "asked off the window's thread";
            return false;
        }
        return takeDescription(service->descriptionValues(), service->getDescriptionFile());
    }

    QString drive;
    static_cast<void>(getDrive(drive)); // an empty drive is refused by the step below
    const QString path = JXUtility::findDeviceText(drive);
    if (path.isEmpty()) {
        JX_WARNING << "no description file on" << drive << "now; it is looked for again when next asked";
        return false;
    }

    // Its folder taken from the volume's root one name at a time, as every operation takes it.
    const int folder = JXDeviceVolume(drive).openFolderAt(QFileInfo(path).path(), false);
    const auto closeFolder = qScopeGuard([folder] {
        if (folder >= 0)
            ::close(folder);
    });
    QVariantMap values;
    if (!JXFSDeviceService::readDescriptionValues(folder, path, values))
        return false;
    return takeDescription(values, path);
}

bool JXFitDevice::takeDescription(const QVariantMap& values, const QString& path)
{
    const auto read = [&values](const char* group, const char* key) {
        return JXUtility::settingText(values.value(QLatin1String(group) + QLatin1Char('/') + QLatin1String(key), QString()));
    };
    const QString uuid = read("UUID", "UUID");
    const QString totalVersion = read("OS", "Version");
    const QString bootLoaderVersion = read("BootLoader", "Version");
    const QString deviceLangVersion = read("DeviceLang", "Version");
    const QString notificationLangVersion = read("NotificationLang", "Version");
    const QString timeZoneVersion = read("TimeZone", "Version");
    const QString bluetoothVersion = read("Bluetooth", "Version");
    const QString capability = read("CAP", "COM");
    const QString type = read("Product", "Type");
    // A file caught while it is being replaced can read as one that says nothing: that is no answer, and a good
    // reading taken before stays.
    if ((uuid + totalVersion + bootLoaderVersion + deviceLangVersion + notificationLangVersion + timeZoneVersion +
         bluetoothVersion + capability + type)
            .isEmpty()) {
        JX_WARNING << "the description file" << path << "gives none of the device's values now; it is read again when"
                   << "next asked";
        return false;
    }
    m_uuid = uuid;
    m_totalVersion = totalVersion;
    m_bootLoaderVersion = bootLoaderVersion;
    m_deviceLangVersion = deviceLangVersion;
    m_notificationLangVersion = notificationLangVersion;
    m_timeZoneVersion = timeZoneVersion;
    m_bluetoothVersion = bluetoothVersion;
    m_capability = capability;
    if (!type.isEmpty())
        m_deviceType = type == QLatin1String("Watch") ? 0 : 1;
    m_deviceIniRead = true;
    return true;
}

// Runs on any thread: the first caller reads the file, later ones wait for it and see the same values. Until a
// reading succeeds, each question reads again: on a FAT volume served through FUSE the file is missing for a moment
// while it is replaced (the discovery's mark is renamed over it), and that moment must not decide the client's life.
void JXFitDevice::ensureDeviceIni()
{
    QMutexLocker lock(&m_identityMutex);
    if (!m_deviceIniRead && !m_composing)
        static_cast<void>(readDeviceIni()); // a failed read leaves the fields empty, which the getters report
}

QString JXFitDevice::identityField(const QString* field)
{
    QMutexLocker lock(&m_identityMutex);
    ensureDeviceIni();
    return *field;
}

int JXFitDevice::getDeviceType()
{
    QMutexLocker lock(&m_identityMutex);
    ensureDeviceIni();
    return m_deviceType;
}

bool JXFitDevice::rawDrive(QString& drive)
{
    return JXFSDeviceService::driveOf(getDeviceService(), drive);
}

bool JXFitDevice::getUUID(QString& uuid)
{
    uuid = identityField(&m_uuid);
    return true;
}

bool JXFitDevice::getTotal(QString& version)
{
    version = identityField(&m_totalVersion);
    return true;
}

bool JXFitDevice::getBootloader(QString& version)
{
    version = identityField(&m_bootLoaderVersion);
    return !version.isEmpty();
}

QString JXFitDevice::getLangVersion()
{
    return identityField(&m_deviceLangVersion);
}

QString JXFitDevice::getBluetoothVersion()
{
    return identityField(&m_bluetoothVersion);
}

QString JXFitDevice::getTimeZoneVersion()
{
    return identityField(&m_timeZoneVersion);
}

QString JXFitDevice::getNotificationLangVersion()
{
    return identityField(&m_notificationLangVersion);
}

// The update controller compares this text with the server's by plain string order, so its shape is fixed.
bool JXFitDevice::getOS(QString& version)
{
    // One reading for the whole text: its pieces are not each looked for again when the file cannot be read.
    QMutexLocker lock(&m_identityMutex);
    ensureDeviceIni();
    const QScopedValueRollback<bool> composing(m_composing, true);
    QString total;
    if (!getTotal(total))
        return false;
    version = total;
    QString bootLoader;
    if (!getBootloader(bootLoader))
        return false;
    const auto lastOf = [](const QString& text, int longest) {
        return text.size() > longest ? text.right(longest) : text;
    };
    version += QLatin1Char('.') + bootLoader.mid(1);
    version += QLatin1Char('.') + lastOf(getLangVersion(), 4);
    version += QLatin1Char('.') + lastOf(getBluetoothVersion(), 2);
    version += QLatin1Char('.') + lastOf(getTimeZoneVersion(), 3);
    version += QLatin1Char('.') + lastOf(getNotificationLangVersion(), 3);
    return true;
}

bool JXFitDevice::getName(QString& model)
{
    if (!registryModelName(model))
        model.clear();
    return true;
}

QString JXFitDevice::getCapability()
{
    {
        QMutexLocker lock(&m_identityMutex);
        ensureDeviceIni();
        if (!m_capability.isEmpty())
            return m_capability;
    }
    // Asked without the lock: the library call may take its time.
    const QString capability = JXClient::getCapability();
    QMutexLocker lock(&m_identityMutex);
    if (m_capability.isEmpty())
        m_capability = capability;
    return m_capability;
}

quint32 JXFitDevice::getAlpExpiredDate()
{
    const quint32 stored = m_alpExpiredDate.load();
    if (stored != 0)
        return stored;
    // On the window thread the expiry is the one the volume search read: the device is never asked there.
    quint32 carried = 0;
    if (JXDeviceVolume::onWindowThread()) {
        auto* service = dynamic_cast<JXFSDeviceService*>(getDeviceService());
        if (service)
            static_cast<void>(service->alpExpiry(carried)); // unread: 0, no expiry known
        m_alpExpiredDate = carried;
        return carried;
    }
    QString drive;
    m_alpExpiredDate = JXFitDevice::readAlpExpiry(getDrive(drive) ? drive : QString());
    return m_alpExpiredDate.load();
}

quint32 JXFitDevice::readAlpExpiry(const QString& drive)
{
    // The read must never wait on what the volume holds at the name.
    const JXDeviceVolume volume(drive);
    if (drive.isEmpty() || volume.kindOf(ALP_DIR + QLatin1Char('/') + ALP_FILE) == JXDeviceVolume::Kind::Missing)
        return 0;
    QByteArray date;
    // The date is four bytes; a file of any other size holds none.
    if (volume.readFile(ALP_DIR + QLatin1String("/date.txt"), 4, date) && date.size() == 4) {
        QDataStream stream(date);
        qint32 expiry = 0;
        stream >> expiry;
        if (stream.status() == QDataStream::Ok)
            return quint32(expiry);
    }
    return 0;
}

bool JXFitDevice::prepareUploadData(QString&, bool)
{
    return false;
}

QStringList JXFitDevice::saveDeviceRawData(QString)
{
    return QStringList();
}

bool JXFitDevice::eject()
{
    return ejectOwnDrive();
}

void JXFitDevice::setReadBackTiming(int limitMs, int retryIntervalMs)
{
    m_readBackLimitMs = qMax(0, limitMs);
    m_readBackRetryMs = qMax(0, retryIntervalMs);
}

// ---- Software update (runs on the client's thread) -----------------------------------------------------------

bool JXFitDevice::rememberVolume()
{
    // The client's own volume, held at the root checked now: another device at the drive later is never written.
    m_volume = ownVolume();
    if (!m_volume)
        return false;
    m_volume->setReadBack(m_readBackLimitMs.load(), m_readBackRetryMs.load());
    return true;
}

void JXFitDevice::forgetVolume()
{
    m_volume.reset();
}

QString JXFitDevice::getWorkFolder(const QString& model) const
{
    return JXEnv::getInstance()->getTmpFolder() + QLatin1Char('/') + model + QLatin1Char('/') +
           QStringLiteral("client-%1").arg(m_clientNumber);
}

// An empty work folder of this client for the model; false (nothing touched) for a model that is no folder name.
bool JXFitDevice::prepareWorkFolder(const QString& model, QString& workFolder)
{
    if (!JXClient::isSafeModelName(model)) {
        JX_CRITICAL << "refusing the model name" << model << ": it is no folder name";
        return false;
    }
    workFolder = getWorkFolder(model);
    if (!m_workFolder.isEmpty() && m_workFolder != workFolder)
        static_cast<void>(JXUtility::deleteDir(m_workFolder)); // another model's scratch copy; only space is lost
    m_workFolder = workFolder;
    QDir().mkpath(workFolder);
    // A file left from an earlier package would be copied to the device as if it were this one's.
    if (!JXUtility::deleteDir(workFolder)) {
        JX_CRITICAL << "cannot clear the work folder" << workFolder;
        return false;
    }
    return true;
}

bool JXFitDevice::mountedDrive(QString& drive)
{
    if (!getDrive(drive) || drive.isEmpty()) {
        JX_CRITICAL << "can not get mounted drive";
        return false;
    }
    return true;
}

JXFitDevice::UpdateStart JXFitDevice::prepareUpdate(QString& workFolder, QString& drive)
{
    QString model;
    if (!getName(model) || !prepareWorkFolder(model, workFolder))
        return UpdateStart::Failed;
    return mountedDrive(drive) ? UpdateStart::Ready : UpdateStart::NoDrive;
}

bool JXFitDevice::_updateTotal(QString package, QString language)
{
    Q_UNUSED(language)
    m_errorCode = 0;
    if (!waitForOwnMarks())
        return false;
    // The images are chosen by the versions the device reports: without them every image would count as newer.
    if (!requireInstalledVersion())
        return false;

    QString workFolder;
    QString drive;
    if (prepareUpdate(workFolder, drive) != UpdateStart::Ready)
        return false;
    if (!rememberVolume())
        return false;
    const auto forget = qScopeGuard([this] { forgetVolume(); });

    JX_DEBUG << "unzip " << package << " to " << workFolder;
    // The images are copied to the device while the package is still being inflated, so that the device writes
    // meanwhile; none takes its place before the whole package proved good.
    std::unique_ptr<JXFollowedUnpack> unpack(
        new JXFollowedUnpack(package, workFolder, QStringList{QStringLiteral("release.ini")}));
    m_unpack = unpack.get();
    m_unpackFolder = workFolder;
    const auto release = qScopeGuard([&] {
        discardCopies();
        m_unpack = nullptr;
        m_unpackFolder.clear();
        unpack.reset();
    });
    // A package that does not unpack whole is refused as that, whatever else then failed.
    const auto unpackFailed = [&unpack] {
        if (unpack->wait())
            return false;
        JX_CRITICAL << "unzip file to temporary directory failed";
        return true;
    };
    if (!unpack->waitForFirst()) {
        JX_CRITICAL << "unzip file to temporary directory failed";
        return false;
    }
    const QString releaseIni = workFolder + QLatin1String("/release.ini");
    if (!QFileInfo(releaseIni).isFile()) {
        if (!unpackFailed())
            JX_CRITICAL << qUtf8Printable(releaseIni + QLatin1String(" not exist"));
        return false;
    }

    const QList<FitImageInfo> images = readImageInfo(releaseIni);
    QHash<QString, QString> names;
    for (const FitImageInfo& image : images) {
        if (!isSafeRelativeName(image.fileName)) {
            JX_CRITICAL << "refusing the package: the image" << image.fileName << "of" << image.component
                        << "would be written outside the volume";
            return false;
        }
        // The volume would keep one file for both, with the bytes of the later one.
        const QString other = names.value(JXDeviceVolume::nameKey(image.fileName), image.fileName);
        if (other != image.fileName) {
            JX_CRITICAL << "refusing the package: the images" << other << "and" << image.fileName
                        << "are one file on the volume";
            return false;
        }
        names.insert(JXDeviceVolume::nameKey(image.fileName), image.fileName);
    }
    // The volume takes no name a copy is written under; refused here, before any image is written.
    for (const FitImageInfo& image : images) {
        if (JXDeviceVolume::isCopyName(QFileInfo(QDir::cleanPath(image.fileName)).fileName())) {
            JX_CRITICAL << "refusing the package: the image" << image.fileName
                        << "has the name an image's copy is written under";
            return false;
        }
    }
    // Measured by the sizes the package declares: a package that declares more than it holds fails its unpack, and
    // is refused as broken rather than as too large for the device.
    bool volumeReached = false;
    if (!isStorageSpaceEnough(workFolder, images, &volumeReached)) {
        // A volume not reached is no full one: the client base tells a refused device apart (DeviceChangedError).
        if (!unpackFailed() && volumeReached)
            m_errorCode = 3;
        return false;
    }
    followCopies(workFolder, images);
    // The mark that discovery started goes onto the device before anything an action writes.
    if (!JXFSDeviceService::waitForMarksUnlessStopped(drive))
        return false;

    QList<FitImageInfo> newer;
    QStringList order;
    for (const FitImageInfo& image : images) {
        if (isNewVersion(image)) {
            newer.append(image);
            order.append(image.fileName);
        }
    }
    unpack->unpackRest(order);
    for (const FitImageInfo& image : qAsConst(newer)) {
        JX_DEBUG << qUtf8Printable(QStringLiteral("write %1, version=%2").arg(image.fileName, image.version));
        if (!copyBinFile(workFolder, image.fileName, QString())) {
            if (unpackFailed())
                return false;
            // The images before it are whole and read back: they take their places, as each did once copied.
            static_cast<void>(placeCopies()); // the update has failed already; a failed rename is logged there
            m_errorCode = 4;
            return false;
        }
    }
    if (unpackFailed())
        return false;
    if (!placeCopies()) {
        m_errorCode = 4;
        return false;
    }
    // The unpack holds the file it wrote last open: let go of it, then of the unpacked copies, before the
    // announcement's flush, so that neither it nor the computer's own writeback ever writes them out.
    m_unpack = nullptr;
    unpack.reset();
    static_cast<void>(JXUtility::deleteDir(workFolder)); // scratch copies; a failed removal only keeps space taken

    if (!newer.isEmpty()) {
        JX_DEBUG << "write update.ini ";
        if (!m_volume->announce(QStringLiteral("update.ini"), QByteArray())) {
            m_errorCode = 4;
            return false;
        }
    }
    return true;
}

bool JXFitDevice::placeCopies()
{
    const QStringList copies = m_unplaced;
    m_unplaced.clear();
    // The package's last entries may still be checked: an image goes into place only from a package that proved
    // whole.
    if (!m_unpack || !m_unpack->wait()) {
        JX_CRITICAL << "not placing the images: the package did not unpack whole";
        m_unplaced = copies;
        discardCopies();
        return false;
    }
    for (int i = 0; i < copies.size(); ++i) {
        if (!m_volume->moveIntoPlace(copies.at(i))) {
            m_unplaced = copies.mid(i + 1);
            discardCopies();
            return false;
        }
    }
    return true;
}

void JXFitDevice::discardCopies()
{
    if (m_volume) {
        for (const QString& copy : qAsConst(m_unplaced))
            m_volume->discardBeside(copy);
    }
    m_unplaced.clear();
}

qint64 JXFitDevice::imageSize(const QString& sourceDir, const QString& fileName) const
{
    if (m_unpack && sourceDir == m_unpackFolder)
        return m_unpack->declaredSize(fileName);
    const QFileInfo file(sourceDir + QLatin1Char('/') + fileName);
    return file.isFile() ? file.size() : -1;
}

// The task progress follows the bytes of the images to copy: each is written, flushed and read back, three passes
// over its bytes. It stays short of full, which only the end of the action shows.
void JXFitDevice::followCopies(const QString& workFolder, const QList<FitImageInfo>& images)
{
    qint64 work = 0;
    for (const FitImageInfo& image : images) {
        if (isNewVersion(image))
            work += 3 * qMax<qint64>(0, imageSize(workFolder, image.fileName));
    }
    auto done = std::make_shared<qint64>(0);
    m_volume->setProgress([this, work, done](qint64 bytes) {
        *done += bytes;
        if (work > 0)
            setTaskProgress(float(qMin(0.99, double(*done) / double(work))));
    });
}

QList<JXFitDevice::FitImageInfo> JXFitDevice::readImageInfo(QString path)
{
    JX_DEBUG << "getImageMetaInfo from " << path;
    QList<FitImageInfo> images;
    if (!QFileInfo::exists(path))
        return images;
    QSettings settings(path, QSettings::IniFormat);
    const QStringList groups = settings.childGroups();
    for (const QString& group : groups) {
        if (group == QLatin1String("MODEL"))
            continue;
        settings.beginGroup(group);
        FitImageInfo image;
        image.component = group;
        image.fileName = JXUtility::settingText(settings.value(QStringLiteral("Name"), QString()));
        image.version = JXUtility::settingText(settings.value(QStringLiteral("Version"), QString()));
        images.append(image);
        settings.endGroup();
    }
    return images;
}

bool JXFitDevice::isNewVersion(FitImageInfo image)
{
    QString deviceVersion;
    const QString& component = image.component;
    if (component == QLatin1String("OS"))
        static_cast<void>(getTotal(deviceVersion)); // an update has made sure it reads (requireInstalledVersion)
    else if (component == QLatin1String("BootLoader"))
        // An unknown version differs from every other: the part is updated.
        static_cast<void>(getBootloader(deviceVersion));
    else if (component == QLatin1String("DeviceLang"))
        deviceVersion = getLangVersion();
    else if (component == QLatin1String("NotificationLang"))
        deviceVersion = getNotificationLangVersion();
    else if (component == QLatin1String("TimeZone"))
        deviceVersion = getTimeZoneVersion();
    else if (component == QLatin1String("Bluetooth"))
        deviceVersion = getBluetoothVersion();
    JX_DEBUG << "update version=" << image.version << ", device version=" << deviceVersion;
    return deviceVersion < image.version;
}

bool JXFitDevice::isStorageSpaceEnough(QString sourceDir, QList<FitImageInfo> images, bool* volumeReached)
{
    if (volumeReached)
        *volumeReached = false;
    QString drive;
    if (!getDrive(drive))
        return false;
    // Outside an action the volume is taken as it is now; an action's follows its client to a new mount.
    std::unique_ptr<JXDeviceVolume> taken;
    JXDeviceVolume* volume = m_volume.get();
    if (volume && !followOwnVolume(m_volume))
        return false;
    if (!volume) {
        taken = ownVolume();
        if (!taken)
            return false;
        volume = taken.get();
    }
    if (volumeReached)
        *volumeReached = true;
    // The volume allocates whole clusters: images that fit by their bytes can still fill it.
    qint64 needed = 0;
    for (const FitImageInfo& image : images) {
        if (!isNewVersion(image))
            continue;
        // A copy of this image cut off by a pull holds space that the retry needs and would empty anyway.
        volume->discardBeside(image.fileName);
        const qint64 space = volume->spaceFor(qMax<qint64>(0, imageSize(sourceDir, image.fileName)));
        if (space < 0)
            return false;
        // The sizes are the package's claims: their sum must not wrap round to a small number.
        needed =
            space > std::numeric_limits<qint64>::max() - needed ? std::numeric_limits<qint64>::max() : needed + space;
    }
    // Measured through the root checked, never by the drive's path: another device put there meanwhile decides
    // nothing. A volume that cannot be measured counts as full.
    qint64 free = volume->freeSpace();
    if (free < 0) {
        JX_WARNING << "cannot measure the free space of" << drive;
        free = 0;
    }
    JX_DEBUG << qUtf8Printable(QStringLiteral("copied file size=%1, free size=%2").arg(needed).arg(free));
    if (free < needed) {
        // The caller only sets an error code: the reason is said here.
        JX_WARNING << "no room on" << drive << "for the update:" << needed << "bytes needed," << free << "free";
        return false;
    }
    return true;
}

bool JXFitDevice::copyBinFile(QString sourceDir, QString fileName, QString deviceSubFolder)
{
    const QString source = sourceDir + QLatin1Char('/') + fileName;
    // An image of the package being unpacked is copied as it comes, beside its place until the package proved good.
    JXFollowedUnpack* const unpack =
        m_unpack && m_volume && sourceDir == m_unpackFolder && deviceSubFolder.isEmpty() ? m_unpack : nullptr;
    const qint64 arrivingSize = unpack ? unpack->declaredSize(fileName) : 0;
    if (unpack ? arrivingSize < 0 : !QFileInfo::exists(source)) {
        JX_CRITICAL << qUtf8Printable(QStringLiteral(" file %1 is not found").arg(source));
        return false;
    }
    if (unpack ? arrivingSize == 0 : !QFileInfo(source).isFile() || QFileInfo(source).size() <= 0) {
        JX_CRITICAL << "failed to copy" << fileName << ":" << source << "is no file or is empty";
        return false;
    }
    QString drive;
    if (!mountedDrive(drive))
        return false;
    // Outside an action the volume is taken as it is now; an action's follows its client to a new mount.
    std::unique_ptr<JXDeviceVolume> taken;
    JXDeviceVolume* volume = m_volume.get();
    if (volume && !followOwnVolume(m_volume))
        return false;
    if (!volume) {
        taken = ownVolume();
        if (!taken)
            return false;
        taken->setReadBack(m_readBackLimitMs.load(), m_readBackRetryMs.load());
        volume = taken.get();
    }
    const QString destination =
        deviceSubFolder.isEmpty() ? fileName : deviceSubFolder + QLatin1Char('/') + fileName;
    const JXDeviceVolume::Kind existing = volume->kindOf(destination);
    if (existing != JXDeviceVolume::Kind::Missing && existing != JXDeviceVolume::Kind::File) {
        JX_CRITICAL << "failed to copy" << fileName << ":" << destination << "is no file";
        return false;
    }
    // The image replaces the device's earlier one of that name only once it reads back equal, so a failed copy
    // leaves the earlier image as it was. Both are on the volume for a moment; that needs no room beyond what the
    // space test asked for, because the earlier image was already in use when the free space was measured.
    if (!unpack)
        return volume->copyFileIn(source, destination);
    const auto read = [unpack, fileName](char* buffer, qint64 count, qint64 offset) {
        return unpack->read(fileName, buffer, count, offset);
    };
    if (!volume->copyBesideArriving(read, arrivingSize, destination))
        return false;
    // One copy per file as the volume finds names, however the path is spelled: the later copy replaced the earlier.
    const QString key = JXDeviceVolume::nameKey(QDir::cleanPath(destination));
    for (int i = m_unplaced.size() - 1; i >= 0; --i) {
        if (JXDeviceVolume::nameKey(QDir::cleanPath(m_unplaced.at(i))) == key)
            m_unplaced.removeAt(i);
    }
    m_unplaced.append(destination);
    return true;
}

// ---- Assistance data and workout component (run on the client's thread) -------------------------------------

// The old data stays on the device until the new data and its date are complete there.
bool JXFitDevice::_updateAlp(QString file, unsigned int expiry)
{
    m_errorCode = 0;

    if (!waitForOwnMarks())
        return false;
    QString model;
    static_cast<void>(getName(model)); // checked below: an empty model is no safe name
    QString drive;
    if (!mountedDrive(drive))
        return false;
    if (!JXClient::isSafeModelName(model) || !isSafeRelativeName(file) || file.contains(QLatin1Char('/')) ||
        file.contains(QLatin1Char('\\'))) {
        JX_CRITICAL << "refusing the assistance file" << file << "of model" << model;
        return false;
    }
    const QString sourceDir = JXEnv::getInstance()->getUserDataBaseFolder() + QLatin1String("/updates/") + model;
    const QString source = sourceDir + QLatin1Char('/') + file;
    if (!QFileInfo(source).isFile()) {
        JX_CRITICAL << qUtf8Printable(QStringLiteral(" file %1 is not found").arg(source));
        return false;
    }

    if (QFileInfo(source).size() <= 0) {
        JX_CRITICAL << "refusing the assistance file" << source << ": it is empty";
        return false;
    }

    if (!rememberVolume())
        return false;
    const auto forget = qScopeGuard([this] { forgetVolume(); });
    const QString target = ALP_DIR + QLatin1Char('/') + file;
    const QString dateFile = ALP_DIR + QLatin1String("/date.txt");

    JX_DEBUG << qUtf8Printable(QStringLiteral("copy file=%1 from sourceDir=%2").arg(file, sourceDir));
    if (!JXFSDeviceService::waitForMarksUnlessStopped(drive))
        return false;
    if (!m_volume->copyBeside(source, target))
        return false;
    JX_DEBUG << "write date.txt";
    QByteArray date;
    QDataStream stream(&date, QIODevice::WriteOnly);
    stream << qint32(expiry);
    if (!m_volume->writeBeside(dateFile, date)) {
        m_volume->discardBeside(target);
        return false;
    }
    // Each rename replaces the old file in one step; the date follows the data it belongs to.
    if (!m_volume->moveIntoPlace(target)) {
        m_volume->discardBeside(dateFile);
        return false;
    }
    if (!m_volume->moveIntoPlace(dateFile))
        return false;
    m_alpExpiredDate = expiry;
    return true;
}

bool JXFitDevice::_updateComponent(JXClientCompUpdateInfo info)
{
    m_errorCode = 0;
    const QString package = info.packageFile;
    const QString installSwitch = info.version;

    // The package is checked on the computer before the device is asked anything: the device may be busy with
    // this program's own flush for a while, and a broken package needs nothing of it.
    QString model;
    QString workFolder;
    if (!getName(model) || !prepareWorkFolder(model, workFolder))
        return false;
    JX_DEBUG << "unzip " << package << " to " << workFolder;
    JXZipUtil zip;
    if (!zip.decompress(package, workFolder)) {
        m_errorCode = 3;
        JX_CRITICAL << "unzip file to temporary directory failed";
        return false;
    }
    const QString workout = workFolder + QLatin1String("/workout.zip");
    if (!QFileInfo(workout).isFile()) {
        m_errorCode = 5;
        JX_CRITICAL << qUtf8Printable(workout + QLatin1String(" not exist"));
        return false;
    }

    if (!waitForOwnMarks())
        return false;
    QString drive;
    if (!mountedDrive(drive)) {
        m_errorCode = 2;
        return false;
    }
    if (!rememberVolume())
        return false;
    const auto forget = qScopeGuard([this] { forgetVolume(); });
    if (installSwitch != QLatin1String("1"))
        return true;
    if (!JXFSDeviceService::waitForMarksUnlessStopped(drive))
        return false;

    // The unpacker works below the folder the volume opened, so a linked System leads nowhere off the volume.
    const QString system = drive + QLatin1String("/System");
    const int systemFolder = m_volume->openFolderAt(QStringLiteral("System"), true);
    const auto closeSystem = qScopeGuard([systemFolder] {
        if (systemFolder >= 0)
            ::close(systemFolder);
    });
    if (systemFolder < 0 || !zip.decompressInto(workout, systemFolder, system)) {
        m_errorCode = 4;
        JX_CRITICAL << "unzip workout.zip to device failed";
        return false;
    }
    // As with the images: done means on the device.
    if (!m_volume->syncAll()) {
        m_errorCode = 4;
        JX_CRITICAL << "unzip workout.zip to device failed: cannot flush" << system;
        return false;
    }
    std::vector<char> buffer;
    for (const char* name : {"Ruravodir", "Test"})
        readBackTree(JXVolumeIo::retryOpenAt(systemFolder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW), buffer, 0);
    return true;
}

void JXFitDevice::checkFiles(QString folder)
{
    QString drive;
    if (!getDrive(drive) || drive.isEmpty()) {
        JX_WARNING << "no drive to read back" << folder << "on";
        return;
    }
    // Taken from the volume's root one name at a time: a link on the way leads nowhere off the volume.
    std::vector<char> buffer;
    readBackTree(JXDeviceVolume(drive).openFolderAt(folder, false), buffer, 0);
}
