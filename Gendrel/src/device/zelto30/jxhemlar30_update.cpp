// Firmware image and firmware (IAP) update of the heart-rate models.

#include "device/zelto30/jxhemlar30.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <cstring>

#include "compress/jxziputil.h"
#include "device/flash/jxflashbackup.h"
#include "jxenv.h"
#include "jxlog.h"
#include "jxutility.h"
#include "util/ghboundedread.h"

namespace {

// The image fills the internal image area; the rest of a shorter file is erased flash.
const char kImagePadding = char(0xFF);

} // namespace

JXZelto30::IapUpdatePlan JXHemlar30::iapUpdatePlan() const
{
    return {"hemlar30iap", "LT", "L", "write mirdo iap temp failed ", "write mirdo iap failed "};
}

bool JXHemlar30::_updateTotal(QString package, QString)
{
    JXFunctionTrace trace(QStringLiteral("_updateTotal"));
    m_errorCode = 0;
    // Early firmware takes a new image only on an empty flash. Whether to format goes by the version the device runs:
    // one that cannot be read, or reads as no number, would take the user's data for a guess.
    const FirmwareStage stage = firmwareStage();
    if (stage == FirmwareStage::Unknown) {
        // An unreadable version is refused, and said, there; one that reads as no number is refused here alike.
        if (requireInstalledVersion()) {
            JX_CRITICAL << "the software version of the device names no firmware: no update is written to it; it is "
                           "to be connected again";
            m_errorCode = VersionUnreadError;
        }
        return false;
    }
    const bool formatFirst = stage == FirmwareStage::Early;

    // The package is unpacked and its image read before the device is formatted: a bad package leaves it as it was.
    const QString folder = JXEnv::getInstance()->getTmpFolder() + QLatin1String("/hemlar30image");
    QDir dir(folder);
    if (!dir.exists())
        dir.mkpath(QStringLiteral("."));
    // A file left from an earlier package would be written to the device as if it were this one's.
    if (!JXUtility::deleteDir(folder)) {
        JX_CRITICAL << "cannot clear the work folder" << folder;
        return false;
    }
    dir.mkpath(QStringLiteral("."));
    JXZipUtil zip;
    if (!zip.decompress(package, folder)) {
        qWarning() << "unzip mirdo image failed " << package << " to " << folder;
        return false;
    }

    QString imagePath;
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : names) {
        if (name.right(4) == QLatin1String(".bin")) {
            imagePath = dir.filePath(name);
            break;
        }
    }
    if (imagePath.isEmpty()) {
        qWarning() << "mirdo image not found in unzipd folder " << folder;
        return false;
    }
    // What lies past the area is cut anyway, so it is never read. Read on until a read gives nothing: a read error
    // after some bytes is told only by the next read, and the image would go to the device cut short and padded.
    const int imageSize = int(InternalImageSize);
    QFile file(imagePath);
    QByteArray image;
    if (file.open(QIODevice::ReadOnly)) {
        image = readAtMost(file, imageSize);
        image.truncate(imageSize);
    }
    if (image.isEmpty() || file.error() != QFileDevice::NoError) {
        qWarning() << "mirdo image can not be read or is empty " << imagePath;
        return false;
    }
    // A longer file was cut to the area; a shorter one is padded.
    const int read = image.size();
    image.resize(imageSize);
    std::memset(image.data() + read, kImagePadding, size_t(imageSize - read));

    JXFlashBackup::ExclusiveUse use(writeBackLockName());
    JXFlashEraseGuard::Operation erasing(m_eraseGuard);
    if (formatFirst) {
        // The format takes the user's data with it: what the device holds now is read and kept first.
        if (!use.isHeld())
            return false;
        const auto dropped = qScopeGuard([this] { dropWhatIsHeld("format"); });
        readPSF();
        if (!saveFlashBackup(EraseFor::Replace)) {
            qWarning() << "mirdo image not written: the device is not formatted without a backup of its data";
            return false;
        }
        // formatDevice would read and keep the flash again. A flash not erased, or another device in the place of the
        // one erased, takes no image.
        if (!eraseExtFlash()) {
            qWarning() << "mirdo image not written: the device could not be formatted";
            return false;
        }
    }

    if (!writeData(&image, AreaWriteInternal, InternalBlockSize, image.size())) {
        qWarning() << "write mirdo image failed ";
        return false;
    }
    QByteArray readBack;
    if (!readData(readBack, AreaReadInternal, imageSize, InternalBlockSize, 0) || readBack.size() < imageSize ||
        readBack.left(imageSize) != image) {
        qWarning() << "mirdo image read back differs from what was written " << imagePath;
        return false;
    }
    return true;
}
