#include "device/jxclient.h"

#include <QFile>

#include "device/jxdeviceservice.h"
#include "jxlog.h"
#include "system/jxscsideviceservice.h"
#include "util/ghboundedread.h"

// ---- Flash images ----------------------------------------------------------------------------------------------

namespace {

// Raw flash is written through a SCSI device service, from block 0.
// The image is taken over, not copied: the service writes from a buffer it may change.
[[nodiscard]] bool writeFlashImage(JXDeviceService* service, QByteArray data, unsigned char area, int blockSize)
{
    if (!service || service->getType() != JXDeviceService::DEVICE_SCSI) {
        JX_CRITICAL << "no raw flash service for area" << area;
        return false;
    }
    return static_cast<JXSCSIDeviceService*>(service)->writeFlashBlocks(data.data(), area, data.size(), blockSize, 0);
}

} // namespace

bool JXClient::writeFlash(FlashMemory memory, QString folder, QString name, unsigned char area, int blockSize)
{
    const bool internal = memory == FlashMemory::Internal;
    const QString path = folder + QLatin1Char('/') + name + QLatin1String(internal ? ".bin" : "ExData.bin");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        JX_CRITICAL << "can not open file: " << path;
        m_error = true;
        return false;
    }
    // A read error after some bytes would pass for the image's end, and the device would take it cut short; more than
    // the blocks a device can address never fits.
    const qint64 limit = qint64(JXSCSIDeviceService::MaxBlockNumber + 1) * JXSCSIDeviceService::MaxBlockSize;
    QByteArray image = readAtMost(file, limit);
    if (file.error() != QFileDevice::NoError || image.size() > limit) {
        JX_CRITICAL << "can not read a whole image from" << path << ":"
                    << (file.error() != QFileDevice::NoError ? file.errorString()
                                                             : QStringLiteral("more than the flash holds"));
        m_error = true;
        return false;
    }
    if (!writeFlashImage(getDeviceService(), std::move(image), area, blockSize)) {
        JX_CRITICAL << "fail to write" << (internal ? "internal" : "external") << "flash for " << name;
        m_error = true;
        return false;
    }
    return true;
}

void JXClient::exportData(QString folder, QStringList& files)
{
    QString model;
    static_cast<void>(getName(model)); // checked below: an empty model gives the plain name
    // Without a model the copy is plain "flash.dat".
    if (!model.isEmpty() && !isSafeModelName(model)) {
        JX_CRITICAL << "no flash copy for the model" << model << ": it is no file name";
        return;
    }
    const QString fileName = model + QLatin1String("flash.dat");
    const QString path = folder + QLatin1Char('/') + fileName;
    QFile::remove(path);
    saveExtFlashToFile(path);
    if (QFile::exists(path))
        files.append(fileName);
}
