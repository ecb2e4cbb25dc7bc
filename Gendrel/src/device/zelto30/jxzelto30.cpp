#include "device/zelto30/jxzelto30.h"

#include <QFile>
#include <QSaveFile>
#include <QScopeGuard>
#include <QtEndian>

#include <cstring>

#include "device/jxdeviceservice.h"
#include "device/flash/jxflashbackup.h"
#include "device/flash/jxsparebuffer.h"
#include "jxclock.h"
#include "jxenv.h"
#include "jxflashwriteback.h"
#include "jxlog.h"
#include "profile/jxprofiledata.h"
#include "psf/gen1/jxpsf.h"
#include "system/jxscsideviceservice.h"

namespace {

const int kEraseDataSize = 512;
const int kCommandLength = 10;
const qint64 kReserveLimit = 16 * 1024 * 1024;
const int kIntegrityMarkOffset = 0x5000;
const quint32 kUntrustedImageMark = 0x77A0B2C3;
const int kModelZelto30SetUpOffset = 0x3C7;
// Within the profile block: zero while the device still shows its first-use page.
const int kFirstUsePageOffset = 0x4AA;

// Whole years from a valid birthday to today; a 29 February birthday falls on 28 February in a common year.
int ageOn(const QDate& today, const QDate& birthday)
{
    QDate thisYear(today.year(), birthday.month(), birthday.day());
    if (!thisYear.isValid())
        thisYear = QDate(today.year(), birthday.month(), birthday.day() - 1);
    return today.year() - birthday.year() - (today < thisYear ? 1 : 0);
}

// Free counts of groups 1-8 in a flash-header record: group 1's is 16 bits at 66, the others 32 bits at the start
// of their 12-byte entries.
quint32 recordWordTotal(const uchar* record)
{
    quint32 total = qFromLittleEndian<quint16>(record + JXZelto30::RecordGroup1Free);
    for (int k = 1; k < 8; ++k)
        total +=
            qFromLittleEndian<quint32>(record + JXZelto30::RecordGroupEntries + k * JXZelto30::RecordGroupEntrySize);
    return total;
}

void composeWriteCommand(unsigned char (&command)[10], int number, unsigned char area, int blockSize)
{
    JXSCSIDeviceService::composeReadCommand(command, number, area, blockSize);
    command[0] = 0x2A;
}

} // namespace

JXSpareBuffer& JXZelto30::spareFlash()
{
    // Never destroyed: a client that outlives the other statics still hands its buffers back. Room for what one
    // client holds at most: the image as read, rebuilt or cleared, read back, kept before the erase and last
    // written, and the data store.
    static JXSpareBuffer* spare = new JXSpareBuffer(7);
    return *spare;
}

JXZelto30::JXZelto30(QObject* parent)
    : JXClient(parent), m_flashHeaderRecord(FlashHeaderRecordSize, '\0'),
      m_eraseGuard({[this](QString& uuid) { return readOwnUuid(uuid); },
                    [this](QByteArray& flash) {
                        if (!readBack(int(m_flashSize)))
                            return false;
                        flash = m_readBack;
                        return true;
                    }})
{
    m_lang = QStringLiteral("eng");
}

JXZelto30::~JXZelto30()
{
    // A running write-back uses the image and the root.
    stopThread();
    delete m_profile;
    dropPSF();
    // The flash as read and the other images are the buffers the next client reads into; the image may share one.
    for (QByteArray* bytes :
         {&m_image, &m_imageOnDevice, &m_readBack, &m_flashBeforeErase, &m_imageWritten, &m_dataStore})
        spareFlash().drop(*bytes);
}

JXSCSIDeviceService* JXZelto30::scsiService()
{
    auto* service = dynamic_cast<JXSCSIDeviceService*>(getDeviceService());
    if (!service)
        JX_WARNING << "the device has no raw-flash service";
    return service;
}

bool JXZelto30::getName(QString& model)
{
    if (!registryModelName(model))
        model.clear();
    return true;
}

bool JXZelto30::readData(QByteArray& out, unsigned char area, int byteCount, int blockSize, int firstBlock)
{
    JXSCSIDeviceService* service = scsiService();
    if (!service)
        return false;
    if (!JXSCSIDeviceService::isReadableRange(byteCount, blockSize, firstBlock))
        return false;
    if (!service->openClient())
        return false;

    QByteArray block(blockSize, '\0');
    const qint64 end = qint64(firstBlock) + byteCount / blockSize + (byteCount % blockSize ? 1 : 0);
    // One allocation for a whole flash read, not one per block; a huge count is left to grow as blocks arrive.
    const qint64 expected = out.size() + (end - firstBlock) * blockSize;
    if (expected <= kReserveLimit)
        out.reserve(int(expected));
    bool result = false;
    for (int number = firstBlock; number < end; ++number) {
        if (number > JXSCSIDeviceService::MaxBlockNumber) {
            JX_WARNING << "block" << number << "lies beyond the addressable blocks";
            result = false;
            break;
        }
        unsigned char command[kCommandLength];
        JXSCSIDeviceService::composeReadCommand(command, number, area, blockSize);
        getMutex()->lock();
        result = service->readClient(command, sizeof command, reinterpret_cast<unsigned char*>(block.data()),
                                     static_cast<unsigned long>(blockSize));
        getMutex()->unlock();
        if (!result)
            break;
        out.append(block.constData(), blockSize);
        setTaskProgress(float(number) / float(end));
    }
    static_cast<void>(service->closeClient()); // the operation has answered; closing only lets go of the handle
    return result;
}

bool JXZelto30::readProfileBlock(QByteArray& block)
{
    block.clear();
    if (!readData(block, AreaReadExtFlash, ProfileBlockSize, ProfileBlockSize,
                  int(m_profileAddress / ProfileBlockSize)) ||
        block.size() < int(ProfileBlockSize)) {
        JX_DEBUG << " read profile from flash failed";
        block.clear();
        return false;
    }
    return true;
}

bool JXZelto30::initial()
{
    QByteArray profile;
    if (!readProfileBlock(profile))
        return false;
    QString model;
    static_cast<void>(getName(model)); // a failed read leaves the model empty, which matches no model below
    // A device that was never set up has a zero where its profile keeps a set value.
    const int offset = setUpOffset(model);
    return offset < 0 || profile.at(offset) != 0;
}

int JXZelto30::setUpOffset(const QString& model) const
{
    return model == QLatin1String("Zelto30") ? kModelZelto30SetUpOffset : -1;
}

bool JXZelto30::getTotal(QString& version)
{
    if (JXSCSIDeviceService* service = scsiService())
        version = service->getAPVersion();
    return true;
}

bool JXZelto30::getLaunchsec(QString& version)
{
    if (JXSCSIDeviceService* service = scsiService())
        version = service->getIAPVersion();
    return true;
}

JXZelto30::FirmwareStage JXZelto30::firmwareStage()
{
    QString model;
    static_cast<void>(getName(model)); // a failed read leaves the model empty, which matches no model below
    int last = 0;
    if (model == QLatin1String("Zelto20"))
        last = 7;
    else if (model == QLatin1String("Hemlar35"))
        last = 2;
    else
        return FirmwareStage::Other;
    QString total;
    static_cast<void>(getTotal(total)); // checked below: an empty text is no number
    // A letter, then the number: anything else says nothing of the stage, and is not taken for the earliest one.
    bool isNumber = false;
    const int version = total.mid(1).toInt(&isNumber);
    if (!isNumber || version < 0)
        return FirmwareStage::Unknown;
    return version > last ? FirmwareStage::Later : FirmwareStage::Early;
}

bool JXZelto30::specifyExtFlash()
{
    return getValue(QStringLiteral("specifyextflash"), QStringLiteral("0")) != QLatin1String("0");
}

bool JXZelto30::isSupportBitfont()
{
    return getValue(QStringLiteral("bitfont"), QStringLiteral("0")) != QLatin1String("0");
}

bool JXZelto30::getUUID(QString& uuid)
{
    // A model group may pin the UUID, so that a device with a blank UUID block is still told apart.
    if (specifyExtFlash())
        m_uuid = QStringLiteral("1003");
    if (m_uuid.isEmpty()) {
        JXDeviceService* service = getDeviceService();
        if (!service || !service->readDeviceUUID(m_uuid))
            m_uuid = QString();
    }
    uuid = m_uuid;
    return !uuid.isEmpty();
}

void JXZelto30::setFlashDef()
{
    using Def = flash_header_def;
    static const struct
    {
        int word;
        quint32 value;
    } layout[] = {
        {Def::HeaderAreaEnd, 0x6000},         {Def::DistHeaderEnd, 0x7000},       {Def::POIAreaStart, 0x6154},
        {Def::POITableStart, 0x6170},         {Def::POIAreaEnd, 0x6D00},          {Def::POITableSize, 0xB90},
        {Def::WorkoutAreaStart, 0x6D00},      {Def::WorkoutTableStart, 0x6D10},   {Def::WorkoutAreaEnd, 0x7F78},
        {Def::WorkoutTableSize, 0x1268},      {Def::RouteAreaStart, 0x7F78},      {Def::RouteTableStart, 0x8000},
        {Def::RouteAreaEnd, 0x101CC},         {Def::RouteTableSize, 0x81CC},      {Def::LapAreaStart, 0x11000},
        {Def::LapAreaEnd, 0x21000},           {Def::LapAreaSize, 0x10000},        {Def::IntervalAreaStart, 0x21000},
        {Def::IntervalAreaEnd, 0x23000},      {Def::IntervalAreaSize, 0x2000},    {Def::WorkoutLogAreaStart, 0x23000},
        {Def::WorkoutLogTableStart, 0x23010}, {Def::WorkoutLogAreaEnd, 0x2A000},  {Def::WorkoutLogTableSize, 0x6FF0},
        {Def::TrackAreaStart, 0x2A000},       {Def::TrackTableStart, 0x2A024},    {Def::TrackAreaEnd, 0xA8000},
        {Def::TrackTableSize, 0x7DFDC},       {Def::SensorLogAreaStart, 0xA8000}, {Def::SensorLogTableStart, 0xA8018},
        {Def::SensorLogAreaEnd, 0xF5000},     {Def::SensorLogTableSize, 0x4CFE8}, {Def::LanguageAreaStart, 0xF2000},
        {Def::LanguageTableStart, 0xF2018},   {Def::LanguageAreaEnd, 0xF8000},    {Def::LanguageTableSize, 0x5FE8},
        {Def::ImageAddress, 0x6000},
    };
    for (const auto& entry : layout)
        m_flashDef.words[entry.word] = entry.value;
}

bool JXZelto30::getInternalStorage(qint64& total, qint64& free)
{
    setFlashDef();
    // Not the client's record: it holds the pending deletes' ring resets until the write-back.
    QByteArray record(FlashHeaderRecordSize, '\0');
    if (!readNewestHeaderRecord(record.data(), FlashHeaderRecordSize))
        return false;
    total = 0;
    for (int word : {DefGroup1Size, DefGroup2Size, DefGroup3Size, DefGroup4Size, DefGroup5Size, DefGroup6Size,
                     DefGroup7Size, DefGroup8Size})
        total += m_flashDef.words[word];
    free = recordWordTotal(reinterpret_cast<const uchar*>(record.constData()));
    return true;
}

bool JXZelto30::getFlashInfo(void*, int count, QByteArray&)
{
    // Filled in place: the data-store root keeps a pointer into the record.
    return readNewestHeaderRecord(m_flashHeaderRecord.data(), count);
}

bool JXZelto30::readNewestHeaderRecord(char* record, int count)
{
    std::memset(record, 0, FlashHeaderRecordSize);
    if (m_flashDef.words[DefHeaderAreaEnd] == 0)
        setFlashDef();
    const int areaSize = int(m_flashDef.words[DefHeaderAreaEnd]);
    QByteArray area;
    if (!readData(area, AreaReadExtFlash, areaSize, ExtFlashBlockSize, 0) || area.size() < areaSize) {
        JX_WARNING << "cannot read the flash header area";
        return false;
    }
    const int taken = qBound(0, count, int(FlashHeaderRecordSize));
    for (int offset = 0; offset + FlashHeaderSlotSize <= areaSize; offset += FlashHeaderSlotSize) {
        if (qFromLittleEndian<quint16>(area.constData() + offset) != 0xFFFF)
            continue;
        // The slot before the first free one is the newest; a free first slot means the ring wrapped.
        const int newest = offset > 0 ? offset - FlashHeaderSlotSize : areaSize - FlashHeaderSlotSize;
        std::memcpy(record, area.constData() + newest, size_t(taken));
        return true;
    }
    JX_DEBUG << "no free slot in the flash header area";
    return true;
}

bool JXZelto30::finalizeFlashInfo(void* record, QByteArray& image)
{
    if (m_flashDef.words[DefHeaderAreaEnd] == 0)
        setFlashDef();
    const int areaSize = int(m_flashDef.words[DefHeaderAreaEnd]);
    if (!record || image.size() < areaSize) {
        JX_WARNING << "the image of" << image.size() << "bytes holds no flash header area";
        return false;
    }
    auto* bytes = static_cast<uchar*>(record);
    std::memset(image.data(), 0xFF, size_t(areaSize));
    qToLittleEndian<quint16>(RecordMagic, bytes + RecordMagicOffset);
    std::memset(bytes + RecordFillStart, 0xFF, RecordFillEnd - RecordFillStart);
    qToLittleEndian<quint32>(recordWordTotal(bytes), bytes + RecordWordTotal);
    quint32 sum = 0;
    for (int i = RecordGroup1Free; i < RecordChecksum; ++i)
        sum += bytes[i];
    qToLittleEndian<quint32>(sum << 16, bytes + RecordChecksum);
    std::memcpy(image.data(), bytes, FlashHeaderRecordSize);
    return true;
}

bool JXZelto30::checkIntegrity()
{
    return passesIntegrity(m_image);
}

bool JXZelto30::passesIntegrity(const QByteArray& image)
{
    return isWrittenImage(image) && qFromLittleEndian<quint32>(image.constData()) != kUntrustedImageMark;
}

bool JXZelto30::isWrittenImage(const QByteArray& image)
{
    if (image.size() < kIntegrityMarkOffset + 4) {
        JX_WARNING << "an image of" << image.size() << "bytes is incomplete";
        return false;
    }
    // A blank header area: the device was erased and not written again.
    return !(qFromLittleEndian<quint32>(image.constData()) == 0xFFFFFFFF &&
             qFromLittleEndian<quint32>(image.constData() + kIntegrityMarkOffset) == 0xFFFFFFFF);
}

bool JXZelto30::holdsDataStore(const QByteArray& image)
{
    return image.size() == int(m_flashSize) && passesIntegrity(image) &&
           !JXFlashBackup::isErased(image, int(m_profileAddress), ProfileBlockSize);
}

bool JXZelto30::isDirty()
{
    return m_dirty;
}

bool JXZelto30::isDirtyProfile()
{
    return m_dirtyProfile;
}

void JXZelto30::resetDirty()
{
    m_dirty = false;
    m_dirtyProfile = false;
}

void JXZelto30::deletePSF()
{
    dropPSF();
}

void JXZelto30::dropPSF()
{
    delete m_psf;
    m_psf = nullptr;
}

bool JXZelto30::_eraseExtFlash()
{
    if (!m_eraseGuard.mayErase())
        return false;
    JXSCSIDeviceService* service = scsiService();
    if (!service || !service->openClient())
        return false;
    // From the erase on the device no longer holds what this client read, until a write-back reads its image back: the
    // next backup keeps what the device then holds, with nothing to compare it to.
    spareFlash().drop(m_imageOnDevice);
    unsigned char command[kCommandLength];
    // One 512-byte block of zeros to the erase area clears the whole external flash.
    composeWriteCommand(command, 0, AreaEraseExtFlash, kEraseDataSize);
    const QByteArray zeros(kEraseDataSize, '\0');
    const bool result =
        service->writeClient(command, sizeof command, reinterpret_cast<const unsigned char*>(zeros.constData()),
                             static_cast<unsigned long>(zeros.size()));
    if (!result)
        JX_WARNING << "erasing the external flash failed";
    static_cast<void>(service->closeClient()); // the operation has answered; closing only lets go of the handle
    return result;
}

bool JXZelto30::eraseExtFlash()
{
    if (!_eraseExtFlash())
        return false;
    JXClock::sleepMs(JXFlashWriteBack::EraseSettleMs);
    // The device may be pulled during the pause and another put in its place: nothing goes onto it.
    return m_eraseGuard.confirm("written");
}

void JXZelto30::formatDevice()
{
    // The format takes the user's data with it: what the device holds now is read and kept first. saveFlashBackup
    // logs why it could not be kept, the erase why it failed; the device then keeps its data.
    JXFlashBackup::ExclusiveUse use(writeBackLockName());
    if (!use.isHeld()) {
        m_error = true;
        return;
    }
    JXFlashEraseGuard::Operation erasing(m_eraseGuard);
    const auto dropped = qScopeGuard([this] { dropWhatIsHeld("format"); });
    readPSF();
    m_error = !saveFlashBackup(EraseFor::Replace) || !eraseExtFlash();
}

void JXZelto30::dropWhatIsHeld(const char* operation)
{
    if (m_dirty || m_dirtyProfile)
        JX_WARNING << "the changes not yet written are not written: the user chose to" << operation << "the device";
    dropPSF();
    delete m_profile;
    m_profile = nullptr;
    for (QByteArray* bytes : {&m_image, &m_imageOnDevice, &m_flashBeforeErase, &m_imageWritten})
        spareFlash().drop(*bytes);
    m_uuidBeforeErase.clear();
    resetDirty();
}

bool JXZelto30::isWritable(qint64 size, int blockSize, const QString& source)
{
    if (blockSize < 512 || blockSize > JXSCSIDeviceService::MaxBlockSize || blockSize % 512 != 0) {
        JX_WARNING << "invalid block size" << blockSize;
        return false;
    }
    if (size <= 0 || size / blockSize + (size % blockSize ? 1 : 0) - 1 > JXSCSIDeviceService::MaxBlockNumber) {
        JX_WARNING << "cannot write" << source << "of" << size << "bytes as blocks of" << blockSize;
        return false;
    }
    return true;
}

bool JXZelto30::sendBlocks(JXSCSIDeviceService& service, unsigned char area, int blockSize, qint64 size,
                           const std::function<bool(qint64 offset, char* block, int length)>& fill)
{
    const qint64 fullBlocks = size / blockSize;
    const int remainder = int(size % blockSize);
    QByteArray block(blockSize, '\0');
    auto sendBlock = [&](int number) {
        unsigned char command[kCommandLength];
        composeWriteCommand(command, number, area, blockSize);
        getMutex()->lock();
        const bool sent =
            service.writeClient(command, sizeof command, reinterpret_cast<const unsigned char*>(block.constData()),
                                static_cast<unsigned long>(blockSize));
        getMutex()->unlock();
        return sent;
    };
    // A whole block is sent only when filled whole; less than one block is still written, as one padded block.
    bool result = true;
    for (int i = 0; i < fullBlocks && result; ++i) {
        result = fill(qint64(i) * blockSize, block.data(), blockSize) && sendBlock(i);
        if (result)
            setTaskProgress(float(i) / float(fullBlocks));
    }
    if (result && remainder > 0) {
        block.fill('\0');
        result = fill(fullBlocks * blockSize, block.data(), remainder) && sendBlock(int(fullBlocks));
    }
    return result;
}

bool JXZelto30::writeData(QString file, unsigned char area, int blockSize)
{
    JXSCSIDeviceService* service = scsiService();
    if (!service)
        return false;
    QFile source(file);
    const qint64 size = source.size();
    if (!isWritable(size, blockSize, file) || !service->openClient())
        return false;
    if (!source.open(QIODevice::ReadOnly)) {
        JX_WARNING << "can not open file:" << file;
        static_cast<void>(service->closeClient()); // the operation has answered; closing only lets go of the handle
        return false;
    }
    const bool result = sendBlocks(*service, area, blockSize, size, [&](qint64 offset, char* block, int length) {
        return source.seek(offset) && source.read(block, length) == length;
    });
    if (!result)
        JX_WARNING << "writing" << file << "to area" << area << "failed";
    source.close();
    static_cast<void>(service->closeClient()); // the operation has answered; closing only lets go of the handle
    return result;
}

bool JXZelto30::writeImage(const QByteArray& data, qint64 size, unsigned char area, int blockSize,
                           const QString& source)
{
    JXSCSIDeviceService* service = scsiService();
    if (!service || size > data.size() || !isWritable(size, blockSize, source) || !service->openClient())
        return false;
    const bool result = sendBlocks(*service, area, blockSize, size, [&](qint64 offset, char* block, int length) {
        std::memcpy(block, data.constData() + offset, size_t(length));
        return true;
    });
    if (!result)
        JX_WARNING << "writing" << source << "to area" << area << "failed";
    static_cast<void>(service->closeClient()); // the operation has answered; closing only lets go of the handle
    return result;
}

bool JXZelto30::writeFlashImage(const QByteArray& image, qint64 size)
{
    // Not staged in a file: this runs after the erase, when the user's data is already in the backup, and a full
    // temporary folder must not leave the device erased.
    return writeImage(image, size, AreaWriteExtFlash, ExtFlashBlockSize, QStringLiteral("the flash image"));
}

bool JXZelto30::writeData(QByteArray* data, unsigned char area, int blockSize, qint64 size)
{
    if (!data || size < 0 || size > data->size()) {
        JX_WARNING << "cannot write" << size << "bytes of" << (data ? data->size() : 0);
        return false;
    }
    if (size == 0) {
        // The whole flash; what the caller did not fill is erased flash, never stray memory.
        if (data->size() < int(m_flashSize))
            data->append(QByteArray(int(m_flashSize) - data->size(), char(0xFF)));
        else
            data->truncate(int(m_flashSize));
        size = data->size();
    }
    const QString path = JXEnv::getInstance()->getTmpFolder() + QLatin1String("/Zelto30flash.tmp");
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        JX_WARNING << "can not create" << path;
        return false;
    }
    const bool whole = file.write(data->constData(), size) == size && file.flush();
    file.close();
    // A full disk would leave a cut file: the device would get part of the data as if it were all of it.
    if (!whole || file.error() != QFileDevice::NoError) {
        JX_WARNING << "can not write" << size << "bytes to" << path << ":" << file.errorString();
        return false;
    }
    // The bytes just staged whole are the file's: they go to the device from memory.
    return writeImage(*data, size, area, blockSize, path);
}

bool JXZelto30::reset()
{
    QByteArray zeros(ResetBlockSize, '\0');
    return writeData(&zeros, AreaReset, ResetBlockSize, zeros.size());
}

bool JXZelto30::resetWithIAPFlag()
{
    QByteArray zeros(ResetBlockSize, '\0');
    return writeData(&zeros, AreaResetIntoIAP, ResetBlockSize, zeros.size());
}

bool JXZelto30::loadProfile()
{
    // A change not yet written stays until a write-back takes it: made anew from the device, it would be lost, and
    // the next write-back would put the old profile back while reporting success.
    if (m_dirtyProfile && m_profile)
        return true;
    delete m_profile;
    m_profile = nullptr;
    QByteArray block;
    if (!readProfileBlock(block))
        return false;

    QString model;
    static_cast<void>(getName(model)); // a failed read leaves the model empty, which matches no model below
    ProfileFormat::type format = ProfileFormat::PSF_Obsolete;
    if (model == QLatin1String("Hemlar30"))
        format = ProfileFormat::PSF_Obsolete_Hemlar30;
    else if (model == QLatin1String("Zelto30") || model == QLatin1String("Zelto35"))
        format = ProfileFormat::PSF_Obsolete;
    else if (block.at(2) == 1 && block.at(3) == 0 && uchar(block.at(4)) <= 2)
        format = ProfileFormat::PSF_1_0_0;
    m_profile = new JXProfileData(block, format, nullptr);
    // A profile that did not read whole is none: its callers take a held profile for a read one.
    if (m_profile->readAll())
        return true;
    delete m_profile;
    m_profile = nullptr;
    return false;
}

bool JXZelto30::prepareUploadProfile(QString path)
{
    if (!loadProfile()) {
        JX_WARNING << "the profile can not be read for" << path;
        return false;
    }
    QByteArray file = JXProfileReaderXML::pathBytes(path);
    QMap<QString, QString> map = m_profile->getData();
    JXProfileReaderXML writer(nullptr);
    // The writer logs why a file could not be written.
    return writer.save(file, &map);
}

void JXZelto30::convertProfile(QMap<QString, QString> profile, HRUPPreData& record)
{
    record = HRUPPreData();
    record.sex = profile.value(QStringLiteral("User Sex")) == QLatin1String("Male") ? 1 : 0;
    record.heightMetric = profile.value(QStringLiteral("User Height.Metric")).toFloat();
    record.heightImperial = profile.value(QStringLiteral("User Height.Imperial")).toFloat();
    record.weightMetric = profile.value(QStringLiteral("User Weight.Metric")).toFloat();
    record.weightImperial = profile.value(QStringLiteral("User Weight.Imperial")).toFloat();

    const QDate birthday =
        QDate::fromString(profile.value(QStringLiteral("User Birthday")), QStringLiteral("yyyy/MM/dd"));
    record.age = birthday.isValid() ? quint8(ageOn(today(), birthday)) : 0;
}

QByteArray* JXZelto30::getExtFlash()
{
    if (m_image.isEmpty())
        static_cast<void>(loadExtFlash()); // a failed load leaves the image empty, which every caller checks
    return &m_image;
}

bool JXZelto30::loadExtFlash()
{
    setFlashDef();
    const bool read = !m_psf && _readData();
    const bool errorBefore = m_error;
    m_error = false;
    m_errorCode = 0;
    return read && !errorBefore;
}

bool JXZelto30::_readData()
{
    // Changes to the data store not yet written stay until a write-back takes them: a store read anew would be
    // written back in their place while the write-back reports success.
    if (m_dirty && m_psf)
        return true;
    readPSF();
    return m_psf != nullptr;
}

void JXZelto30::readPSF()
{
    spareFlash().drop(m_image);
    spareFlash().drop(m_imageOnDevice);
    JX_DEBUG << "start read psf";
    if (m_flashDef.words[DefHeaderAreaEnd] == 0)
        setFlashDef();
    // The device whose flash this is, asked before the flash is read: another device of the model holding the same
    // bytes may take its place, and a write-back must not go there. A device without a UUID is told apart by
    // nothing.
    QString uuid;
    m_uuidUnknownWhenRead = !getUUID(uuid) || !JXFlashEraseGuard::tellsApart(uuid);
    if (m_uuidUnknownWhenRead)
        JX_WARNING << "the device's UUID can not be read, or is blank; a write-back can not tell it from another of "
                      "its model";
    QByteArray bytes = spareFlash().take(int(m_flashSize));
    if (!readData(bytes, AreaReadExtFlash, int(m_flashSize), ExtFlashBlockSize, 0) ||
        bytes.size() != int(m_flashSize)) {
        JX_WARNING << "failed read flash";
        return;
    }
    JX_DEBUG << "read psf done";
    // Kept for inspection only: the image is the bytes read, whatever became of this file on a full disk.
    const QString tmpPath = JXEnv::getInstance()->getTmpFolder() + QLatin1String("/flash.tmp");
    QFile tmp(tmpPath);
    if (!tmp.open(QIODevice::WriteOnly | QIODevice::Truncate) || tmp.write(bytes) != bytes.size() || !tmp.flush())
        JX_WARNING << "can not write" << tmpPath << ":" << tmp.errorString();
    tmp.close();
    m_image = bytes;
    m_imageOnDevice = bytes;
    parseImage(false);
}

void JXZelto30::parseImage(bool recordHeld)
{
    if (!recordHeld && !getFlashInfo(m_flashHeaderRecord.data(), FlashHeaderRecordSize, m_image)) {
        dropPSF();
        JX_WARNING << "failed read flash header";
        return;
    }
    const int storeOffset = int(qMin<quint32>(m_flashDef.words[DefDataStoreOffset], quint32(m_image.size())));
    // A view of the image, which stays unchanged until the store is parsed: no copy of the megabyte.
    QByteArray dataStore = QByteArray::fromRawData(m_image.constData() + storeOffset, m_image.size() - storeOffset);

    static_cast<void>(loadProfile()); // checked below: a failed load leaves no profile
    if (!m_profile) {
        dropPSF();
        JX_WARNING << "load profile failed";
        return;
    }

    if (firmwareStage() == FirmwareStage::Later && m_image.at(int(m_profileAddress) + kFirstUsePageOffset) == 0) {
        dropPSF();
        JX_WARNING << " in first use page";
        return;
    }
    if (!checkIntegrity()) {
        dropPSF();
        JX_WARNING << "checkIntegrity failed";
        return;
    }

    JXPSF* root =
        JXPSFReader::getPSF(&dataStore, m_flashHeaderRecord.data(), m_flashDef, m_psfVersion, JXPSFReader::AllLists);
    dropPSF();
    m_psf = root;
    if (!m_psf)
        return;

    const QMap<QString, QString> user = m_profile->getData();
    m_psf->m_userHeight = user.value(QStringLiteral("User Height.Metric")).toFloat();
    m_psf->m_userWeight = user.value(QStringLiteral("User Weight.Metric")).toFloat();
    const QString sex = user.value(QStringLiteral("User Sex"));
    m_psf->m_userSex = sex == QLatin1String("1") ? 1 : 0;
    if (sex == QLatin1String("Male"))
        m_psf->m_userSex = 1;
    else if (sex == QLatin1String("Female"))
        m_psf->m_userSex = 0;
    m_psf->m_userMHR = user.value(QStringLiteral("User MHR")).toInt();
    const QDate birthday = QDate::fromString(user.value(QStringLiteral("User Birthday")), QStringLiteral("yyyy/MM/dd"));
    // Without a birthday the root keeps its own default age.
    if (birthday.isValid())
        m_psf->m_userAge = ageOn(today(), birthday);
    m_psf->m_userMLSS = user.value(QStringLiteral("User MLSS")).toInt();
    m_psf->setSupportBitfont(isSupportBitfont());
}

bool JXZelto30::holdImageAndProfile()
{
    if (m_image.isEmpty())
        getExtFlash();
    if (!m_profile)
        static_cast<void>(loadProfile()); // checked below: a failed load leaves no profile
    return m_profile != nullptr;
}

bool JXZelto30::saveProfile(QMap<QString, QString> profile)
{
    if (!holdImageAndProfile()) {
        JX_WARNING << "no profile to change: the device's profile block can not be read";
        return false;
    }
    // A profile the device's block cannot hold leaves the block, the map and what is to be written as they were.
    const QMap<QString, QString> held = m_profile->getData();
    m_profile->setData(profile);
    if (!m_profile->save()) {
        m_profile->setData(held);
        JX_WARNING << "the profile was not changed: it does not fit the device's profile block";
        return false;
    }
    m_dirtyProfile = true;
    return true;
}

int JXZelto30::SimualteFinalize()
{
    if (!m_psf)
        return 3;
    // Each is asked even when an earlier one removed something.
    const bool pois = m_psf->removeOverSizePois();
    const bool routes = m_psf->removeOverSizeRoutes();
    const bool workouts = m_psf->removeOverWorkouts();
    return pois || routes || workouts ? 2 : 1;
}

void JXZelto30::saveExtFlashToFile(QString path)
{
    const QByteArray* image = getExtFlash();
    if (image->isEmpty()) {
        JX_WARNING << "no image of the flash to write to" << path;
        return;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(*image) != image->size() || !file.commit())
        JX_WARNING << "can not write the flash image to" << path << ":" << file.errorString();
}

bool JXZelto30::getShareDataList(JXClientShareDataList list)
{
    shareDataListArguments() = list;
    const bool result = _getShareDataList();
    m_error = !result;
    emit getShareDataListDone(JXClientShareDataList(shareDataListArguments()));
    return result;
}
