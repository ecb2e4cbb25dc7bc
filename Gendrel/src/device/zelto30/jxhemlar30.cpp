#include "device/zelto30/jxhemlar30.h"

#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QWaitCondition>

#include <cstring>

#include "device/flash/jxflashbackup.h"
#include "device/flash/jxsparebuffer.h"
#include "device/share/jxsharepackage.h"
#include "jxclock.h"
#include "jxenv.h"
#include "jxflashwriteback.h"
#include "jxlog.h"
#include "profile/jxprofiledata.h"
#include "psf/gen1/jxpsf.h"

namespace {

// Within the profile block: non-zero once the device's user has set it up.
const int kHemlar30SetUpOffset = 0x376;
const int kHemlar35SetUpOffset = 0x4AA;

const qint64 kDeleteAllPauseMs = 1000;

// The clock block: seven date bytes at the start of one zeroed 512-byte block.
const unsigned char kAreaClock = 0x06;
const int kClockBlockSize = 512;
const int kClockCommandBlockSize = 2048;
enum ClockByte { ClockSecond = 0, ClockMinute, ClockHour, ClockDay, ClockMonth, ClockYearLow, ClockYearHigh };

const char* const kLanguageKey = "User Lang";

} // namespace

JXHemlar30::JXHemlar30() = default;

JXHemlar30::~JXHemlar30() = default;

void JXHemlar30::setFlashDef()
{
    using Def = flash_header_def;
    static const struct
    {
        int word;
        quint32 value;
    } layout[] = {
        {Def::HeaderAreaEnd, 0x6000},         {Def::DistHeaderEnd, 0x7000},       {Def::POIAreaStart, 0x6154},
        {Def::POITableStart, 0x6170},         {Def::POIAreaEnd, 0x6D00},          {Def::POITableSize, 0xB90},
        {Def::WorkoutAreaStart, 0x6D00},      {Def::WorkoutTableStart, 0x6D10},   {Def::WorkoutAreaEnd, 0x8E94},
        {Def::WorkoutTableSize, 0x2184},      {Def::RouteAreaStart, 0x8E94},      {Def::RouteTableStart, 0x8EAC},
        {Def::RouteAreaEnd, 0x10FDC},         {Def::RouteTableSize, 0x8130},      {Def::LapAreaStart, 0x11000},
        {Def::LapAreaEnd, 0x2D000},           {Def::LapAreaSize, 0x1C000},        {Def::IntervalAreaStart, 0x2D000},
        {Def::IntervalAreaEnd, 0x2F000},      {Def::IntervalAreaSize, 0x2000},    {Def::WorkoutLogAreaStart, 0x2F000},
        {Def::WorkoutLogTableStart, 0x2F010}, {Def::WorkoutLogAreaEnd, 0x36000},  {Def::WorkoutLogTableSize, 0x6FF0},
        {Def::TrackAreaStart, 0x36000},       {Def::TrackTableStart, 0x36018},    {Def::TrackAreaEnd, 0x7C000},
        {Def::TrackTableSize, 0x45FE8},       {Def::SensorLogAreaStart, 0xAE000}, {Def::SensorLogTableStart, 0xAE018},
        {Def::SensorLogAreaEnd, 0xF2000},     {Def::SensorLogTableSize, 0x43FE8}, {Def::LanguageAreaStart, 0xF2000},
        {Def::LanguageTableStart, 0xF2018},   {Def::LanguageAreaEnd, 0xF8000},    {Def::LanguageTableSize, 0x5FE8},
        {Def::ImageAddress, 0x6000},
    };
    for (const auto& entry : layout)
        m_flashDef.words[entry.word] = entry.value;
}

int JXHemlar30::setUpOffset(const QString& model) const
{
    if (model == QLatin1String("Hemlar30"))
        return kHemlar30SetUpOffset;
    if (model == QLatin1String("Hemlar35") || model == QLatin1String("Zelto20"))
        return kHemlar35SetUpOffset;
    return -1;
}

int JXHemlar30::getMainActiveType()
{
    return 1;
}

bool JXHemlar30::getAP(QString& version)
{
    version.clear();
    return false;
}

bool JXHemlar30::checkIntegrity()
{
    return passesIntegrity(*getExtFlash());
}

bool JXHemlar30::passesIntegrity(const QByteArray& image)
{
    // These models know no mark of an untrusted image.
    return isWrittenImage(image);
}

bool JXHemlar30::setShareData(QString path)
{
    JX_WARNING << "this model takes no shared data: the device is cleared instead of importing" << path;
    const bool cleared = deleteAll();
    // Nothing of the package reaches the device: answered as such, every file in it named.
    const QString folder = JXEnv::getInstance()->getTmpFolder() + QLatin1String("/hemlar30share");
    const bool stored = JXSharePackage::importNone(path, folder, QStringLiteral("this model takes no shared data"));
    return cleared && stored;
}

bool JXHemlar30::deleteTracks(QVector<int> ids)
{
    // Deleting tracks on these models always ends in a cleared device: routes and workouts go with them.
    static_cast<void>(JXZelto30::deleteTracks(ids)); // the device is cleared next: deleteAll's answer is the answer
    JX_WARNING << "deleting tracks clears the whole device on this model";
    return deleteAll();
}

bool JXHemlar30::deleteAll()
{
    JXFunctionTrace trace(QStringLiteral("deleteAll"));
    QByteArray* image = getExtFlash();
    if (image->size() != int(m_flashSize) || !m_psf) {
        JX_WARNING << "nothing is erased: no image of the flash or no data store is held (" << image->size()
                   << "bytes)";
        m_error = true;
        return false;
    }
    // The profile as it stands, changes not yet written included; the image holds it as read. Taken before the
    // erase, which leaves nothing to take it from.
    QByteArray profileBlock = image->mid(int(m_profileAddress), int(ProfileBlockSize));
    if (m_profile) {
        const QByteArray raw = m_profile->getRawData().left(int(ProfileBlockSize));
        profileBlock.replace(0, raw.size(), raw);
    }
    // No other client writes the device between the backup and the cleared image.
    JXFlashBackup::ExclusiveUse use(writeBackLockName());
    JXFlashEraseGuard::Operation erasing(m_eraseGuard);
    if (!use.isHeld() || !saveFlashBackup(EraseFor::Replace)) {
        m_error = true;
        return false;
    }
    // The cleared image is made whole before the erase: one that cannot be leaves the device and the client as
    // they were. Without its header the image would make the device unreadable.
    QByteArray cleared = spareFlash().take(int(m_flashSize));
    cleared.fill(char(0xFF), int(m_flashSize));
    // Handed on when the clearing dropped what it held; the image held after a failure keeps it.
    const auto handOn = qScopeGuard([&cleared] { spareFlash().give(cleared); });
    cleared.replace(int(m_profileAddress), profileBlock.size(), profileBlock);
    const QByteArray recordAsRead(m_flashHeaderRecord.constData(), m_flashHeaderRecord.size());
    m_psf->initFlashHeader(m_flashHeaderRecord.data());
    const bool headed = finalizeFlashInfo(m_flashHeaderRecord.data(), cleared);
    const QByteArray clearedRecord(m_flashHeaderRecord.constData(), m_flashHeaderRecord.size());
    // The record goes with the image held: until the clearing has erased, that is the image as read.
    std::memcpy(m_flashHeaderRecord.data(), recordAsRead.constData(), size_t(recordAsRead.size()));
    if (!headed) {
        m_error = true;
        return false;
    }
    JXFlashWriteBack::putRewrittenMark(cleared);
    // From the erase on the device may hold nothing of what was read: the next write-back must put the cleared
    // image, with the profile, on it, never the data the clearing replaced. The client holds that image alone, its
    // store and header read from it: nothing it read before the erase is listed, changed or written back any more.
    const auto holdCleared = [&] {
        spareFlash().drop(m_image);
        m_image = cleared;
        m_imageWritten = cleared;
        m_dirty = true;
        m_dirtyProfile = true;
        std::memcpy(m_flashHeaderRecord.data(), clearedRecord.constData(), size_t(clearedRecord.size()));
        parseImage(true);
        m_error = true;
    };

    // Writing over flash that was not erased would not give the image; nothing is written then.
    if (!eraseExtFlash()) {
        JX_WARNING << "the flash could not be erased, or the device left after its erase; nothing was written";
        holdCleared();
        return false;
    }
    {
        // Nothing signals this: it is a pause of the full length for the device to settle.
        QMutex mutex;
        QWaitCondition condition;
        QMutexLocker locker(&mutex);
        JXClock::waitMs(condition, mutex, kDeleteAllPauseMs);
    }
    if (!m_eraseGuard.confirm("written")) {
        holdCleared();
        return false;
    }

    bool result = writeFlashImage(cleared, m_flashSize);
    if (result) {
        result = readBack(int(m_flashSize)) && m_readBack == cleared;
        if (!result)
            JX_WARNING << "the cleared image read back differs from what was written";
    } else {
        JX_WARNING << "failed to write the cleared image";
    }
    if (!result) {
        holdCleared();
        return false;
    }
    // The device holds the cleared image now, the profile with it: a change after it reads that.
    resetDirty();
    dropWhatIsHeld("clear");
    m_error = false;
    return true;
}

bool JXHemlar30::_finalize()
{
    JXFunctionTrace trace(QStringLiteral("_finalize"));
    if (!isDirty() && !isDirtyProfile())
        return true;
    if (specifyExtFlash())
        return false;
    // The whole flash is erased and written from the image: without one read from the device, the user's data
    // would be replaced by erased bytes.
    if (m_image.size() != int(m_flashSize)) {
        JX_CRITICAL << "no image of the flash to write back:" << m_image.size() << "bytes";
        return false;
    }
    // One write-back of the model at a time, here and in other programs: no other client writes the device between
    // this one's check and its last pass.
    JXFlashBackup::ExclusiveUse use(writeBackLockName());
    if (!use.isHeld())
        return false;
    JXFlashEraseGuard::Operation erasing(m_eraseGuard);
    if (!saveFlashBackup(EraseFor::WriteBack))
        return false;
    return writeBackInPasses(false);
}

JXZelto30::WriteBackPass JXHemlar30::writeBackPass(int attempt, bool)
{
    // A device that went away fails each pass at its erase.
    if (!eraseExtFlash()) {
        JX_WARNING << "write-back attempt" << attempt << ": the erase failed";
        return WriteBackPass::Failed;
    }
    if (m_profile) {
        const QByteArray raw = m_profile->getRawData().left(int(ProfileBlockSize));
        m_image.replace(int(m_profileAddress), raw.size(), raw);
    }
    if (!writeFlashImage(m_image, m_flashSize)) {
        JX_WARNING << "write-back attempt" << attempt << ": failed to write the image";
        return WriteBackPass::Failed;
    }
    JXClock::sleepMs(JXFlashWriteBack::ReadBackSettleMs);
    if (!readBack(int(m_flashSize)) || m_readBack != m_image) {
        JX_WARNING << "write-back attempt" << attempt << ": the image read back differs";
        return WriteBackPass::Failed;
    }
    return WriteBackPass::Written;
}

bool JXHemlar30::getLanguageOnDevice(QStringList& codes)
{
    JXFunctionTrace trace(QStringLiteral("getLanguageOnDevice"));
    if (!m_profile)
        static_cast<void>(loadProfile()); // checked below: a failed load leaves no profile
    if (!m_profile)
        return false;
    codes.append(m_profile->value(QLatin1String(kLanguageKey)));
    return !codes.first().isEmpty();
}

bool JXHemlar30::setDefLanguage(QStringList* codes, int)
{
    JXFunctionTrace trace(QStringLiteral("setDefLanguage"));
    if (!codes || codes->isEmpty())
        return false;
    if (!holdImageAndProfile()) {
        JX_WARNING << "no profile to keep the language in: the device's profile block can not be read";
        return false;
    }
    QMap<QString, QString> map = m_profile->getData();
    map.insert(QLatin1String(kLanguageKey), codes->first());
    m_profile->setData(map);
    if (!m_profile->save()) {
        JX_WARNING << "the language could not be put into the profile";
        return false;
    }
    m_dirtyProfile = true;
    return true;
}

bool JXHemlar30::setLocaleTimeFromePC()
{
    const QDateTime now = JXClock::localNow();
    const QDate date = now.date();
    const QTime time = now.time();
    QByteArray block(kClockBlockSize, '\0');
    block[ClockSecond] = char(time.second());
    block[ClockMinute] = char(time.minute());
    block[ClockHour] = char(time.hour());
    block[ClockDay] = char(date.day());
    block[ClockMonth] = char(date.month());
    block[ClockYearLow] = char(date.year() & 0xFF);
    block[ClockYearHigh] = char((date.year() >> 8) & 0xFF);
    return writeData(&block, kAreaClock, kClockCommandBlockSize, block.size());
}
