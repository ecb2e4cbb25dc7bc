/*
 * Reads the device's description file into cached fields and answers the identity, version and
 * storage getters from them. It also loads an image description from a package's ini file,
 * registers the device for SCSI matching, and writes the boot-loader, image and
 * update-announcement files to the device's volume. All cached fields, imageMetaInfo and
 * m_registeredMatch are guarded by m_iniMutex. Each getter locks it and calls ensureIniRead, which
 * keeps reading the file until one reading names at least one known key. Volume writes check
 * getDrive first and then go through a fresh ownVolume() object.
 */
#include "device/gal/jxgaldevice.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <iterator>
#include <limits>

#include "device/jxdevicemanager.h"
#include "device/volume/jxdevicevolume.h"
#include "device/jxdeviceservice.h"
#include "device/volume/jxfsdeviceservice.h"
#include "jxdaemon.h"
#include "jxlog.h"
#include "jxutility.h"
#include "system/jxplatform.h"

namespace {

// The version stamp sits at bytes 148-151 of the image binary, so a smaller image cannot hold it.
constexpr qint64 kMinimumImageSize = 152;
// Used when a package carries no "release.ini".
constexpr qint32 kDefaultImageSize = 985088;
// How long the boot-loader file may take to read back whole, and the pause between tries.
constexpr qint64 kIapReadBackLimitMs = 29999;
constexpr qint64 kIapReadBackRetryMs = 5000;

// A hexadecimal address; a text that is no number gives 0, one beyond 32 bits -1 (refused later).
qint32 hexAddress(const QString& text)
{
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok, 16);
    if (!ok)
        return 0;
    // Example: "7FFFFFFF" gives 2147483647. "80000000" is one past qint32's maximum and gives -1,
    // which isUsableImageMetaInfo then rejects as a negative flash address.
    return value > quint64(std::numeric_limits<qint32>::max()) ? -1 : qint32(value);
}

} // namespace

JXGalDevice::JXGalDevice() : JXDeviceImpl<JXGalDevice, JXDeviceServiceClient>(nullptr) {}

JXGalDevice::~JXGalDevice() = default;

bool JXGalDevice::isScsiService()
{
    return getServiceType() == JXDeviceService::DEVICE_SCSI;
}

bool JXGalDevice::readDeviceIni()
{
    QMutexLocker lock(&m_iniMutex);
    return readDeviceIniLocked();
}

// Expects m_iniMutex to be held already, as it is in readDeviceIni and in every getter that
// reaches it through ensureIniRead.
bool JXGalDevice::readDeviceIniLocked()
{
    // A SCSI-served device is not read here, so the fields keep whatever they held before.
    if (isScsiService())
        return false;
    QString drive;
    static_cast<void>(getDrive(drive)); // an empty drive is refused by the step below
    QVariantMap ini;
    // On the window thread the keys are the ones the volume search read: the device is never asked there.
    if (JXDeviceVolume::onWindowThread()) {
        // If the service is not a JXFSDeviceService, the cast yields null, which gives an empty
        // map and so a failed reading.
        auto* service = dynamic_cast<JXFSDeviceService*>(getDeviceService());
        ini = service ? service->descriptionValues() : QVariantMap();
        if (ini.isEmpty())
            return false;
    } else {
        const QString path = JXUtility::findDeviceIni(drive);
        if (path.isEmpty()) {
            JX_WARNING << "no device.ini on" << drive << "now; it is looked for again when next asked";
            return false;
        }
        if (!JXFSDeviceService::readDescriptionValues(path, ini))
            return false;
    }
    // An absent key reads as an empty string, so the getters cannot tell an absent key from an
    // empty one.
    const auto text = [&ini](const char* key) { return ini.value(QLatin1String(key), QString()).toString(); };
    const char* const keys[] = {"UUID/UUID",        "OS/Version",      "JX/Version", "BootLoader/Version",
                                "IMG/UpdateMethod", "IMG/LangVersion", "CAP/COM",    "LaunchSec/Version",
                                "IAP/NAME"};
    // True when at least one of the nine keys has non-empty text. A file that holds only other
    // keys counts as saying nothing.
    const bool saysSomething =
        std::any_of(std::begin(keys), std::end(keys), [&text](const char* key) { return !text(key).isEmpty(); });
    // A file caught while it is being replaced can read as one that says nothing: that is no answer, and a good
    // reading taken before stays. Before one, the getters answer as such a file says.
    if (!saysSomething && iniRead)
        return false;
    uuid = text("UUID/UUID");
    osVersion = text("OS/Version");
    requiredJXVersion = text("JX/Version");
    bootLoaderVersion = text("BootLoader/Version");
    // When the key is absent the method is 1. When it is present, "IMG/UpdateMethod=3" gives 3,
    // and text that is not a number gives 0 through toUInt.
    updateMethod = ini.contains(QStringLiteral("IMG/UpdateMethod"))
                       ? qint32(ini.value(QStringLiteral("IMG/UpdateMethod")).toUInt())
                       : 1;
    deviceLangVersion = text("IMG/LangVersion");
    capability = text("CAP/COM");
    launchSecVersion = text("LaunchSec/Version");
    if (launchSecVersion.isEmpty())
        launchSecVersion = QStringLiteral("0.0.0.0");
    iapName = text("IAP/NAME").trimmed();
    // Before any good reading, the empties were stored above, yet false is returned so iniRead
    // stays false and the next getter tries again.
    if (!saysSomething) {
        JX_WARNING << "device.ini on" << drive << "gives none of the device's values now; it is read again when next"
                   << "asked";
        return false;
    }
    // iniRead is set only here; from then on ensureIniRead never reads the file again.
    iniRead = true;
    return true;
}

// Until a reading succeeds, each question reads again: a volume may show the file missing for a moment while it is
// replaced, and that moment must not decide the client's life.
void JXGalDevice::ensureIniRead()
{
    if (!iniRead)
        static_cast<void>(readDeviceIniLocked()); // a failed read leaves the fields empty, which the getters report
}

bool JXGalDevice::rawDrive(QString& drive)
{
    return !isScsiService() && JXFSDeviceService::driveOf(getDeviceService(), drive);
}

bool JXGalDevice::getUUID(QString& text)
{
    QMutexLocker lock(&m_iniMutex);
    ensureIniRead();
    text = uuid;
    return true;
}

bool JXGalDevice::getTotal(QString& version)
{
    QMutexLocker lock(&m_iniMutex);
    ensureIniRead();
    version = osVersion;
    return true;
}

bool JXGalDevice::getBootloader(QString& version)
{
    QMutexLocker lock(&m_iniMutex);
    ensureIniRead();
    version = bootLoaderVersion;
    // This is the only getter that fails on an empty value, and getOS relies on that to stop
    // before it appends boot-loader text.
    return !version.isEmpty();
}

bool JXGalDevice::getLaunchsec(QString& version)
{
    QMutexLocker lock(&m_iniMutex);
    ensureIniRead();
    version = launchSecVersion;
    return true;
}

bool JXGalDevice::getAP(QString& version)
{
    QMutexLocker lock(&m_iniMutex);
    ensureIniRead();
    version = apVersion;
    return true;
}

bool JXGalDevice::getIapName(QString& name)
{
    QMutexLocker lock(&m_iniMutex);
    ensureIniRead();
    name = iapName;
    return true;
}

QString JXGalDevice::getLangVersion()
{
    QMutexLocker lock(&m_iniMutex);
    ensureIniRead();
    return deviceLangVersion;
}

bool JXGalDevice::getOS(QString& version)
{
    QString scratch;
    if (!getTotal(scratch))
        return false;
    version = scratch;
    if (!getBootloader(scratch))
        return false;
    version += QLatin1Char('.') + scratch.mid(1);
    const QString language = getLangVersion();
    // An eight-character language version is read as four two-digit numbers without their leading
    // zeros. Example: "01020304" appends ".1234", and a pair that is not a number adds "0".
    if (language.size() == 8) {
        QString digits;
        for (int i = 0; i < 8; i += 2)
            digits += QString::number(language.midRef(i, 2).toInt());
        version += QLatin1Char('.') + digits;
    }
    return true;
}

QString JXGalDevice::getRequiredJX()
{
    QMutexLocker lock(&m_iniMutex);
    // The built-in default is applied only in a call that finds no good reading yet. In that call,
    // an empty value from the file is also replaced by the default.
    if (!iniRead) {
        static_cast<void>(readDeviceIniLocked()); // without the file the default below stands
        if (requiredJXVersion.isEmpty())
            requiredJXVersion = JXClient::getRequiredJX();
    }
    return requiredJXVersion;
}

bool JXGalDevice::getInternalStorage(qint64& total, qint64& free)
{
    QString drive;
    // SCSI-served devices, and devices whose drive is unknown, report no storage.
    if (isScsiService() || !getDrive(drive))
        return false;
    return JXPlatform().getDiskStorage(drive, total, free);
}

bool JXGalDevice::isExist()
{
    return true;
}

bool JXGalDevice::getName(QString& model)
{
    return registryModelName(model);
}

void JXGalDevice::getPOIs(QVector<JXClientData>&) {}

void JXGalDevice::getRoutes(QVector<JXClientData>&) {}

bool JXGalDevice::deletePOIs(QVector<int>)
{
    return true;
}

bool JXGalDevice::deleteRoutes(QVector<int>)
{
    return true;
}

void JXGalDevice::formatDevice() {}

QString JXGalDevice::GetComponentVersion(QString)
{
    return QString();
}

bool JXGalDevice::eject()
{
    JX_DEBUG << "JXGalDevice::eject()";
    // Only a volume-served device is ejected here; a SCSI-served one answers false.
    if (isScsiService())
        return false;
    return ejectOwnDrive();
}

JXClient::ImageMetaInfo JXGalDevice::getImageMetaInfo(QString path)
{
    JX_DEBUG << "getImageMetaInfo from " << path;
    QMutexLocker lock(&m_iniMutex);
    // Both branches write the shared imageMetaInfo member, so a caller gets a copy of the last
    // description loaded by any caller.
    if (QFileInfo::exists(path)) {
        QSettings ini(path, QSettings::IniFormat);
        imageMetaInfo.name = ini.value(QStringLiteral("IMG/Name"), QString()).toString();
        // KiB in the file; a size that does not fit in bytes becomes 0, which nothing accepts.
        const quint64 kib = ini.value(QStringLiteral("IMG/Size"), QString()).toString().toULongLong();
        // The file gives the size in KiB. Example: 962 KiB is 985088 bytes, the same as
        // kDefaultImageSize. Anything above 2097151 KiB would pass qint32 and is stored as 0.
        const quint64 bytes = kib * 1024;
        imageMetaInfo.size = (kib > quint64(std::numeric_limits<qint32>::max()) / 1024) ? 0 : qint32(bytes);
        imageMetaInfo.imageStartAddr = hexAddress(ini.value(QStringLiteral("IMG/Ext_FlashImageStartAddr")).toString());
        imageMetaInfo.langStartAddr = hexAddress(ini.value(QStringLiteral("IMG/Ext_FlashLangStartAddr")).toString());
        imageMetaInfo.langVersion = ini.value(QStringLiteral("IMG/LangVersion"), QString()).toString();
        imageMetaInfo.osVersion = ini.value(QStringLiteral("OS/Version"), QString()).toString();
        imageMetaInfo.bootLoaderVersion = ini.value(QStringLiteral("BootLoader/Version"), QString()).toString();
        QString reason;
        // An unusable description is only logged here and still returned; prepareImageBinary
        // checks it again before building anything.
        if (!isUsableImageMetaInfo(imageMetaInfo, &reason))
            JX_CRITICAL << "unusable image description in" << path << ":" << reason;
    } else {
        // The mutex is released while the model name is read, so other getters can run meanwhile.
        // imageMetaInfo is written only after the lock is taken again.
        lock.unlock();
        QString model;
        static_cast<void>(getName(model)); // a failed read leaves the model empty, which matches no model below
        lock.relock();
        // For any other model the name stays as it was before. The addresses and versions also
        // keep their earlier values; only the size and the language version are reset.
        if (model == QLatin1String("Zelto20plus"))
            imageMetaInfo.name = QStringLiteral("DolvranePlus");
        else if (model == QLatin1String("Zelto21"))
            imageMetaInfo.name = QStringLiteral("DolvraneBR");
        imageMetaInfo.size = kDefaultImageSize;
        imageMetaInfo.langVersion.clear();
    }
    return imageMetaInfo;
}

bool JXGalDevice::isUsableImageMetaInfo(const ImageMetaInfo& info, QString* reason)
{
    QString problem;
    // The checks run in order and only the first problem is reported. An image size of 0, which an
    // oversized IMG/Size produces, fails the size check.
    if (info.name.isEmpty())
        problem = QStringLiteral("no image name");
    else if (info.name.contains(QLatin1Char('/')) || info.name.contains(QLatin1Char('\\'))
             || info.name.contains(QLatin1String("..")))
        problem = QStringLiteral("image name %1 leaves the package").arg(info.name);
    else if (info.size < kMinimumImageSize)
        problem = QStringLiteral("image size %1 cannot hold the version stamp").arg(info.size);
    else if (info.imageStartAddr < 0 || info.langStartAddr < 0)
        problem = QStringLiteral("negative flash address");
    // reason may be null when the caller only wants the verdict.
    if (reason)
        *reason = problem;
    return problem.isEmpty();
}

bool JXGalDevice::registerSCSIDevice(QString product)
{
    JXDeviceManager* manager = JXDaemon::getInstance()->getDeviceManager();
    if (!manager) {
        JX_WARNING << "registerSCSIDevice: no device manager";
        return false;
    }
    QString code;
    QString name;
    static_cast<void>(getUUID(code));    // the code only labels the row; the match text finds the device
    static_cast<void>(getIapName(name)); // without it the row matches by the model's name
    stRegDevInfo row;
    // Only the first four characters of the UUID label the row. Example: "ABCD-1234" gives "ABCD".
    row.code = code.left(4);
    static_cast<void>(getName(row.modelName)); // checked below, where it is the only match text
    // The match text is taken in this order: the product uppercased ("zx" becomes "ZX"), then the
    // IAP name, then the model name.
    row.matchText = !product.isEmpty() ? product.toUpper() : (!name.isEmpty() ? name : row.modelName);
    if (row.matchText.isEmpty()) {
        JX_WARNING << "registerSCSIDevice: nothing to know the device by in its boot loader";
        return false;
    }
    row.factory = &JXGalDevice::create;
    manager->registerDevice(row, true);
    // The match is stored only after registerDevice has been called, and under the same lock that
    // registeredSCSIMatch reads it with.
    QMutexLocker lock(&m_iniMutex);
    m_registeredMatch = row.matchText;
    return true;
}

QString JXGalDevice::registeredSCSIMatch() const
{
    QMutexLocker lock(&m_iniMutex);
    return m_registeredMatch;
}

bool JXGalDevice::copyIAPBin(QString folder)
{
    const QString source = folder + QLatin1String("/iap.bin");
    if (!QFileInfo::exists(source)) {
        JX_CRITICAL << qUtf8Printable(QStringLiteral("IAP file %1 is not found").arg(source));
        return false;
    }
    QString drive;
    if (!getDrive(drive) || drive.isEmpty()) {
        JX_CRITICAL << "failed to copy iap.bin: no volume";
        return false;
    }
    // The size check runs before the volume is opened, so a boot loader bigger than the flash
    // never reaches the device.
    if (QFileInfo(source).size() > kFlashBytes) {
        JX_CRITICAL << "failed to copy iap.bin: it is larger than the device's flash";
        return false;
    }
    const std::unique_ptr<JXDeviceVolume> volume = ownVolume();
    if (!volume)
        return false;
    // The copy may take up to about 30 seconds to read back whole, with a try every 5 seconds.
    volume->setReadBack(kIapReadBackLimitMs, kIapReadBackRetryMs);
    if (!volume->copyFileIn(source, drive + QLatin1String("/iap.bin"))) {
        JX_CRITICAL << "failed to copy iap.bin";
        return false;
    }
    return true;
}

bool JXGalDevice::writeVolumeFile(const QString& name, const QByteArray& bytes)
{
    QString drive;
    if (!getDrive(drive) || drive.isEmpty()) {
        JX_CRITICAL << "cannot write" << name << ": no volume";
        return false;
    }
    const std::unique_ptr<JXDeviceVolume> volume = ownVolume();
    // A volume that cannot be opened answers false, the same as a failed write.
    return volume && volume->writeFile(drive + QLatin1Char('/') + name, bytes);
}

bool JXGalDevice::announceUpdate()
{
    QString drive;
    if (!getDrive(drive) || drive.isEmpty()) {
        JX_CRITICAL << "cannot write update.ini: no volume";
        return false;
    }
    const std::unique_ptr<JXDeviceVolume> volume = ownVolume();
    // update.ini is announced with empty contents; only its presence on the drive root matters to
    // this call.
    if (!volume || !volume->announce(drive + QLatin1String("/update.ini"), QByteArray())) {
        JX_CRITICAL << "write update.ini failed";
        return false;
    }
    return true;
}
