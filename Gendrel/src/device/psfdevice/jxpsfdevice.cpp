#include "device/psfdevice/jxpsfdevice.h"

#include <QFile>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QtEndian>

#include <algorithm>
#include <cstring>

#include "device/flash/jxflashbackup.h"
#include "device/flash/jxsparebuffer.h"
#include "jxclock.h"
#include "jxlog.h"
#include "psf/gen2/jxextflashinfo_2m.h"
#include "psf/gen2/jxpsf_1_5.h"
#include "system/jxscsideviceservice.h"
#include "util/ghboundedread.h"

namespace {

const unsigned char kWriteOpcode = 0x2A;
const int kEraseBlockBytes = 512;
const unsigned int kFlashWaitMs = 60000;
const unsigned int kFlashPollMs = 10000;
// A byte of the profile page that a set-up device never leaves at zero.
const int kProfileSetUpByte = 0x1F84AA;

} // namespace

JXSpareBuffer& JXPSFDevice::spareFlash()
{
    // Never destroyed: a client that outlives the other statics still hands its buffers back. Room for what one
    // client holds at most: the image, the flash as read, before and after a write-back, and as last written.
    static JXSpareBuffer* spare = new JXSpareBuffer(5);
    return *spare;
}

QByteArray JXPSFDevice::erasedImage(int size)
{
    QByteArray image = spareFlash().take(size);
    image.fill(char(0xFF), size);
    return image;
}

JXPSFDevice::JXPSFDevice()
    : m_eraseGuard({[this](QString& uuid) {
                        JXDeviceService* service = getDeviceService();
                        uuid.clear();
                        return service && service->readDeviceUUID(uuid) && !uuid.isEmpty();
                    },
                    [this](QByteArray& flash) {
                        flash = QByteArray(m_image.size(), '\0');
                        return readFlashBlocks(flash.data(), AreaReadExtFlash, flash.size(), int(PageSize), 0);
                    }}),
      m_flashInfo(new JXExtFlashInfo_2M(this)), m_image(erasedImage(FlashSize))
{
}

JXPSFDevice::~JXPSFDevice()
{
    // An action still running uses the image and the store.
    stopThread();
    m_psf.reset();
    m_flashInfo.reset();
    for (QByteArray* bytes : {&m_image, &m_flashOnDevice, &m_flashBeforeWrite, &m_flashWritten})
        spareFlash().drop(*bytes);
    releaseLanguageBuffer();
}

bool JXPSFDevice::getName(QString& model)
{
    if (!registryModelName(model))
        model.clear();
    return true;
}

bool JXPSFDevice::getUUID(QString& uuid)
{
    if (m_uuid.isEmpty()) {
        JXDeviceService* service = getDeviceService();
        if (!service || !service->readDeviceUUID(m_uuid)) {
            m_uuid = QString();
            uuid = m_uuid;
            return false;
        }
    }
    uuid = m_uuid;
    return true;
}

bool JXPSFDevice::isTheDeviceRead()
{
    if (m_replacedSinceRead) {
        JX_CRITICAL << "this client formatted or restored the device after it read it; nothing is written back until "
                       "the client has read the same device whole again (its store opened and every frame loaded)";
        return false;
    }
    if (m_uuidUnknownWhenRead) {
        JX_CRITICAL << "the device's UUID could not be read, or was blank, when its flash was read; its flash is not "
                       "written: read the device again";
        return false;
    }
    QString known;
    if (!getUUID(known)) {
        JX_CRITICAL << "the device's UUID can not be read; its flash is not written";
        return false;
    }
    // The device's answer now, not the one kept since the client was made.
    JXDeviceService* service = getDeviceService();
    QString now;
    if (!service || !service->readDeviceUUID(now) || now != known) {
        JX_CRITICAL << "the device read (UUID" << known << ") is no longer there"
                    << (now.isEmpty() ? QString() : QStringLiteral("(another, UUID %1, is)").arg(now))
                    << "; its flash is not written: read the device again";
        return false;
    }
    return true;
}

bool JXPSFDevice::takeDeviceForErase(bool writeBack)
{
    if (writeBack) {
        if (!isTheDeviceRead())
            return false;
        m_eraseGuard.take(m_uuid);
        return true;
    }
    // What a format or restore erases is the device there now; one without a UUID is confirmed by its erased flash.
    QString uuid;
    JXDeviceService* service = getDeviceService();
    if (!service || !service->readDeviceUUID(uuid))
        uuid.clear();
    m_eraseGuard.take(uuid);
    return true;
}

bool JXPSFDevice::getInternalStorage(qint64& total, qint64& free)
{
    total = m_flashInfo->getTotalStorageSize();
    free = m_flashInfo->getFreeStorageSize();
    return true;
}

bool JXPSFDevice::getTotal(QString& version)
{
    if (auto* service = dynamic_cast<JXSCSIDeviceService*>(getDeviceService()))
        version = service->getAPVersion();
    return true;
}

bool JXPSFDevice::getLaunchsec(QString& version)
{
    if (auto* service = dynamic_cast<JXSCSIDeviceService*>(getDeviceService()))
        version = service->getIAPVersion();
    return true;
}

bool JXPSFDevice::getAP(QString& version)
{
    version.clear();
    return true;
}

bool JXPSFDevice::isSupportMassStorage()
{
    return true;
}

bool JXPSFDevice::isSupportBitfont()
{
    return getValue(QStringLiteral("bitfont"), QStringLiteral("0")) != QLatin1String("0");
}

bool JXPSFDevice::saveProfile(QMap<QString, QString> profile)
{
    if (!m_psf) {
        JX_WARNING << "no data store to take the profile";
        return false;
    }
    return m_psf->setProfile(profile);
}

bool JXPSFDevice::prepareUploadProfile(QString path)
{
    QMap<QString, QString> profile;
    if (!m_psf || !m_psf->getProfile(profile)) {
        JX_WARNING << "the profile can not be read";
        return false;
    }
    QByteArray file = JXProfileReaderXML::pathBytes(path);
    JXProfileReaderXML writer;
    // The writer logs why a file could not be written.
    const bool saved = writer.save(file, &profile);
    const QDate birthday =
        QDate::fromString(profile.value(QStringLiteral("User Birthday")), QStringLiteral("yyyy/MM/dd"));
    const QDate today = m_today.isNull() ? QDate::currentDate() : m_today;
    if (birthday.isValid())
        m_userAge = today.year() - birthday.year() - 1;
    else
        JX_WARNING << "no birthday in the profile: the age stays" << m_userAge;
    m_userSex = profile.value(QStringLiteral("User Sex"));
    return saved;
}

void JXPSFDevice::formatDevice()
{
    // The user asked for the wipe, but what it wipes stays with the dumps: without that copy nothing is erased.
    JXFlashBackup::ExclusiveUse use(flashDumpName());
    JXFlashEraseGuard::Operation erasing(m_eraseGuard);
    QString pin;
    if (!use.isHeld() || !takeDeviceForErase(false) || !keepFlashBeforeReplacing(pin)) {
        JX_CRITICAL << "the flash is not formatted: it could not be dumped first";
        m_error = true;
        return;
    }
    dropWhatIsHeld();
    m_error = !eraseFlash(); // it logs its failure
    if (!m_error)
        letGoOfReplacedPin(pin);
}

void JXPSFDevice::dropWhatIsHeld()
{
    m_replacedSinceRead = true;
    // The store and the frames read describe data the erase takes: the lists answer nothing until the device is
    // read again, and a read after this one reads every page anew. The flash header found is the old store's, and
    // what the device was known to hold, read or left by a cut-off write-back, is known no longer.
    m_psf.reset();
    m_flashInfo->forgetFlashHeader();
    std::fill(std::begin(m_loaded), std::end(m_loaded), false);
    m_loadedPages.clear();
    m_knownPages.clear();
    for (QByteArray* bytes : {&m_flashOnDevice, &m_flashBeforeWrite, &m_flashWritten})
        spareFlash().drop(*bytes);
}

bool JXPSFDevice::noteReadWholeAgain()
{
    if (!m_replacedSinceRead)
        return true;
    // The store opened since the replacement (initial), and every page that a write-back writes read from the
    // device since: pages taken from a file, or frames loaded before the store was opened by another layout, do not
    // count.
    if (!m_psf)
        return true;
    static const Frame frames[] = {FlashInfoFrame, DistHeaderFrame, RouteFrame,       WorkoutFrame, WorkoutLogFrame,
                                   TrackFrame,     SensorLogFrame,  UserInfoLogFrame, ProfileFrame, Mag2Frame};
    for (Frame frame : frames) {
        for (int range = 0; range < 2; ++range) {
            Range bounds;
            if (!frameRange(frame, range, bounds))
                return true;
            if (bounds.end == bounds.start)
                continue;
            for (quint32 page = bounds.start / PageSize; page <= (bounds.end - 1) / PageSize; ++page) {
                if (!m_knownPages.contains(int(page)))
                    return true;
            }
        }
    }
    // Read from the device this client read, which answers now as it did then: a read of another of the model, even
    // one holding the same bytes, is not a read of this one.
    QString now;
    JXDeviceService* service = getDeviceService();
    const bool answered = service && service->readDeviceUUID(now);
    if (m_uuidUnknownWhenRead || m_uuid.isEmpty() || !answered || now != m_uuid) {
        JX_WARNING << "the store was read whole, but not from the device this client read (UUID" << m_uuid
                   << "): it still writes nothing back";
        // Another device answers: what was read is its, and must not count as this one's read once that one is back
        // and a load finds nothing left to read. It goes, as after the replacement.
        if (answered && !m_uuid.isEmpty() && now != m_uuid) {
            dropWhatIsHeld();
            return false;
        }
        return true;
    }
    m_replacedSinceRead = false;
    return true;
}

bool JXPSFDevice::readFlashBlocks(char* dest, unsigned char area, int length, int blockSize, int startBlock)
{
    auto* service = dynamic_cast<JXSCSIDeviceService*>(getDeviceService());
    if (!service) {
        JX_WARNING << "the device has no raw-flash service to read from";
        return false;
    }
    if (!dest) {
        JX_WARNING << "no buffer to read the blocks into";
        return false;
    }
    if (!JXSCSIDeviceService::isReadableRange(length, blockSize, startBlock))
        return false;
    if (!service->openClient())
        return false;
    const int end = startBlock + length / blockSize + (length % blockSize ? 1 : 0);
    bool result = false;
    for (int number = startBlock; number < end; ++number) {
        if (number > JXSCSIDeviceService::MaxBlockNumber) {
            JX_WARNING << "block" << number << "lies beyond the addressable blocks";
            result = false;
            break;
        }
        unsigned char command[10];
        JXSCSIDeviceService::composeReadCommand(command, number, area, blockSize);
        result = service->readClient(command, sizeof command, reinterpret_cast<unsigned char*>(dest),
                                     static_cast<unsigned long>(blockSize));
        if (!result)
            break;
        dest += blockSize;
    }
    static_cast<void>(service->closeClient()); // the operation has answered; closing only lets go of the handle
    return result;
}

bool JXPSFDevice::waitFlash(unsigned int totalMs, unsigned int intervalMs)
{
    auto* service = dynamic_cast<JXSCSIDeviceService*>(getDeviceService());
    if (!service || intervalMs == 0)
        return false;
    unsigned int tries = totalMs / intervalMs;
    bool ready = false;
    QByteArray status(int(PageSize), '\0');
    while (!ready && tries > 0) {
        --tries;
        {
            QMutexLocker locker(&m_waitMutex);
            JXClock::waitMs(m_waitCondition, m_waitMutex, intervalMs);
        }
        unsigned char command[10];
        JXSCSIDeviceService::composeReadCommand(command, 0, AreaFlashStatus, int(PageSize));
        const bool answered =
            service->readClient(command, sizeof command, reinterpret_cast<unsigned char*>(status.data()), PageSize);
        JX_DEBUG << "check flash ready return value=" << int(quint8(status.at(0)));
        ready = answered && status.at(0) == 0;
    }
    return ready;
}

bool JXPSFDevice::eraseFlash()
{
    if (!m_eraseGuard.mayErase())
        return false;
    auto* service = dynamic_cast<JXSCSIDeviceService*>(getDeviceService());
    if (!service) {
        JX_WARNING << "the device has no raw-flash service to erase";
        return false;
    }
    if (!service->openClient()) {
        JX_CRITICAL << "can not open the device to erase its flash";
        return false;
    }
    const unsigned char command[10] = {kWriteOpcode, 0, 0, 0, 0, 0, AreaEraseExtFlash, 0, 1, 0};
    const QByteArray zeros(kEraseBlockBytes, '\0');
    bool result = service->writeClient(command, sizeof command,
                                       reinterpret_cast<const unsigned char*>(zeros.constData()), kEraseBlockBytes);
    if (result)
        result = waitFlash(kFlashWaitMs, kFlashPollMs);
    else
        JX_CRITICAL << "the erase command failed";
    if (!result)
        JX_CRITICAL << "the external flash was not erased";
    static_cast<void>(service->closeClient()); // the operation has answered; closing only lets go of the handle
    // The erase is waited for: another device put in the place of this one meanwhile gets nothing.
    return result && m_eraseGuard.confirm("written");
}

JXExtFlashInfo_2M* JXPSFDevice::getFlashInfo()
{
    return m_flashInfo.get();
}

bool JXPSFDevice::frameRange(Frame frame, int range, Range& out)
{
    const unsigned int* layout = m_flashInfo->getFlashDef();
    const quint32 profileStart = layout[JXExtFlashInfo_2M::ProfileStart];
    const quint32 profileSize = layout[JXExtFlashInfo_2M::ProfilePageSize];
    // Start word of the layout and end field of the header for the frames that end where their data ends.
    int startWord = -1;
    int endField = -1;
    out = Range();
    switch (frame) {
    case FlashInfoFrame:
        if (range == 0)
            out = {0, layout[JXExtFlashInfo_2M::PSFBase]};
        break;
    case DistHeaderFrame:
        if (range == 0)
            out = {layout[JXExtFlashInfo_2M::PSFBase], layout[JXExtFlashInfo_2M::DistHeaderEnd]};
        break;
    case RouteFrame:
        if (range == 0) {
            startWord = JXExtFlashInfo_2M::RouteAreaStart;
            endField = JXExtFlashInfo_2M::RouteTableEnd;
        }
        break;
    case WorkoutFrame:
        startWord = range == 0 ? JXExtFlashInfo_2M::WorkoutAreaStart : JXExtFlashInfo_2M::IntervalAreaStart;
        endField = range == 0 ? JXExtFlashInfo_2M::WorkoutTableEnd : JXExtFlashInfo_2M::IntervalTableEnd;
        break;
    case WorkoutLogFrame:
        if (range == 0) {
            startWord = JXExtFlashInfo_2M::WorkoutLogAreaStart;
            endField = JXExtFlashInfo_2M::WorkoutLogTableEnd;
        }
        break;
    case TrackFrame:
        if (range == 0) {
            startWord = JXExtFlashInfo_2M::TrackAreaStart;
            endField = JXExtFlashInfo_2M::TrackTableEnd;
        }
        break;
    case SensorLogFrame:
        if (range == 0) {
            startWord = JXExtFlashInfo_2M::SensorLogAreaStart;
            endField = JXExtFlashInfo_2M::SensorLogTableEnd;
        }
        break;
    case UserInfoLogFrame:
        if (range == 0) {
            startWord = JXExtFlashInfo_2M::UserInfoLogAreaStart;
            endField = JXExtFlashInfo_2M::UserInfoLogTableEnd;
        }
        break;
    case ProfileFrame:
        if (range == 0)
            out = {profileStart - profileSize, profileStart + profileSize};
        break;
    case Mag2Frame:
        if (range == 0)
            out = {profileStart + profileSize, layout[JXExtFlashInfo_2M::FlashSize]};
        break;
    case FrameCount: break;
    }
    const bool lapRange = frame == RouteFrame && range == 1;
    if (endField >= 0 || lapRange) {
        const char* header = m_flashInfo->getFlashHeader();
        if (!header) {
            JX_WARNING << "no flash header gives the end of frame" << int(frame);
            return false;
        }
        if (lapRange)
            out = {qFromLittleEndian<quint32>(header + JXExtFlashInfo_2M::LapTableStart),
                   qFromLittleEndian<quint32>(header + JXExtFlashInfo_2M::LapTableEnd)};
        else
            out = {layout[startWord], qFromLittleEndian<quint32>(header + endField)};
    }
    // The end words come from the device: a range outside the image is refused before any page is touched.
    if (out.start > out.end || out.end > quint32(m_image.size())) {
        JX_CRITICAL << "frame" << int(frame) << "range" << range << "from" << out.start << "to" << out.end
                    << "lies outside the flash of" << m_image.size() << "bytes";
        return false;
    }
    return true;
}

bool JXPSFDevice::loadPSFFrame(int offset, quint32 size)
{
    if (offset < 0 || quint64(offset) + size > quint64(m_image.size())) {
        JX_WARNING << "frame" << offset << "+" << size << "lies outside the flash";
        return false;
    }
    if (size == 0)
        return true;
    const int first = offset / int(PageSize);
    const int last = int((quint64(offset) + size - 1) / PageSize);
    // Pages read before may hold changes not yet saved: only the runs of unread pages are read.
    int page = first;
    while (page <= last) {
        if (m_loadedPages.contains(page)) {
            ++page;
            continue;
        }
        int runEnd = page;
        while (runEnd + 1 <= last && !m_loadedPages.contains(runEnd + 1))
            ++runEnd;
        // The device whose flash this is, asked before its first page is read: another device of the model holding
        // the same bytes may take its place, and a write-back must not go there.
        if (m_loadedPages.isEmpty() && m_flashOnDevice.isEmpty()) {
            QString uuid;
            m_uuidUnknownWhenRead = !getUUID(uuid) || !JXFlashEraseGuard::tellsApart(uuid);
        }
        if (!readFlashBlocks(m_image.data() + page * int(PageSize), AreaReadExtFlash,
                             (runEnd - page + 1) * int(PageSize), int(PageSize), page))
            return false;
        // What the device held when read: a write-back compares the device with it before its erase.
        if (m_flashOnDevice.size() != m_image.size()) {
            spareFlash().drop(m_flashOnDevice);
            m_flashOnDevice = erasedImage(m_image.size());
        }
        std::memcpy(m_flashOnDevice.data() + page * int(PageSize), m_image.constData() + page * int(PageSize),
                    size_t(runEnd - page + 1) * PageSize);
        for (int read = page; read <= runEnd; ++read) {
            m_loadedPages.insert(read);
            m_knownPages.insert(read);
        }
        page = runEnd + 1;
    }
    return true;
}

bool JXPSFDevice::savePSFFrame(int offset, quint32 size, QSet<int>& written)
{
    if (offset < 0 || quint64(offset) + size > quint64(m_image.size())) {
        JX_WARNING << "frame" << offset << "+" << size << "lies outside the flash";
        return false;
    }
    if (size == 0)
        return true;
    auto* service = dynamic_cast<JXSCSIDeviceService*>(getDeviceService());
    if (!service) {
        JX_WARNING << "the device has no raw-flash service to write to";
        return false;
    }
    int first = offset / int(PageSize);
    int last = int((quint64(offset) + size - 1) / PageSize);
    if (written.contains(first))
        ++first;
    if (written.contains(last))
        --last;
    if (last < first)
        return true;
    if (!service->writeFlashBlocks(m_image.data() + first * int(PageSize), AreaWriteExtFlash,
                                   (last - first) * int(PageSize) + int(PageSize), int(PageSize), first))
        return false;
    written.insert(first);
    written.insert(last);
    return true;
}

bool JXPSFDevice::loadFrame(Frame frame)
{
    for (int range = 0; range < 2; ++range) {
        Range bounds;
        if (!frameRange(frame, range, bounds))
            return false;
        if (!loadPSFFrame(int(bounds.start), bounds.end - bounds.start))
            return false;
    }
    return true;
}

bool JXPSFDevice::openPSF(char** base)
{
    if (!loadPSFDistHeaderFrame())
        return false;
    *base = m_image.data() + m_flashInfo->getFlashDef()[JXExtFlashInfo_2M::PSFBase];
    return true;
}

bool JXPSFDevice::loadFlashInfoFrame(char** base)
{
    if (!m_loaded[FlashInfoFrame])
        m_loaded[FlashInfoFrame] = loadFrame(FlashInfoFrame);
    if (m_loaded[FlashInfoFrame])
        *base = m_image.data();
    return m_loaded[FlashInfoFrame];
}

bool JXPSFDevice::loadProfileFrame(char** profile)
{
    m_loaded[ProfileFrame] = loadFrame(ProfileFrame);
    if (m_loaded[ProfileFrame])
        *profile = m_image.data() + m_flashInfo->getFlashDef()[JXExtFlashInfo_2M::ProfileStart];
    return m_loaded[ProfileFrame];
}

bool JXPSFDevice::loadPSFDistHeaderFrame()
{
    return loadFrame(DistHeaderFrame);
}

bool JXPSFDevice::loadPSFRouteFrame()
{
    if (!m_loaded[RouteFrame])
        m_loaded[RouteFrame] = loadFrame(RouteFrame);
    return m_loaded[RouteFrame];
}

bool JXPSFDevice::loadPSFTrackFrame()
{
    if (!m_loaded[TrackFrame])
        m_loaded[TrackFrame] = loadFrame(TrackFrame);
    return m_loaded[TrackFrame];
}

bool JXPSFDevice::loadPSFWorkoutFrame()
{
    if (!m_loaded[WorkoutFrame])
        m_loaded[WorkoutFrame] = loadFrame(WorkoutFrame);
    return m_loaded[WorkoutFrame];
}

bool JXPSFDevice::loadPSFPOIFrame()
{
    // The POI area lies inside the dist-header frame.
    return true;
}

bool JXPSFDevice::loadPSFSensorLogFrame()
{
    if (!m_loaded[SensorLogFrame])
        m_loaded[SensorLogFrame] = loadFrame(SensorLogFrame);
    return m_loaded[SensorLogFrame];
}

bool JXPSFDevice::loadPSFWorkoutLogFrame()
{
    if (!m_loaded[WorkoutLogFrame])
        m_loaded[WorkoutLogFrame] = loadFrame(WorkoutLogFrame);
    return m_loaded[WorkoutLogFrame];
}

bool JXPSFDevice::loadPSFUserInfoLogFrame()
{
    if (!m_loaded[UserInfoLogFrame])
        m_loaded[UserInfoLogFrame] = loadFrame(UserInfoLogFrame);
    return m_loaded[UserInfoLogFrame];
}

bool JXPSFDevice::load()
{
    // A read that turned out to be another device's was dropped: its frames are not there.
    return loadFrames() && noteReadWholeAgain();
}

bool JXPSFDevice::loadFrames()
{
    static const Frame order[] = {FlashInfoFrame, RouteFrame,       WorkoutFrame, WorkoutLogFrame, TrackFrame,
                                  SensorLogFrame, UserInfoLogFrame, ProfileFrame, Mag2Frame};
    bool complete = true;
    for (Frame frame : order) {
        if (!m_loaded[frame])
            m_loaded[frame] = loadFrame(frame);
        if (frame != FlashInfoFrame)
            complete = complete && m_loaded[frame];
    }
    return complete;
}

bool JXPSFDevice::save()
{
    JXFunctionTrace trace(QStringLiteral("save"));
    // The frames a write-back reads itself do not make a read of the device after its format or restore.
    if (!loadFrames()) {
        JX_CRITICAL << "not every frame is in memory: the flash is not erased";
        return false;
    }
    struct Write
    {
        Frame frame;
        int range;
        const char* failure;
    };
    // The flash header goes last: it is what makes the device's data store count as there, so a write-back cut off
    // before its end leaves a flash that no later client takes for a whole store.
    static const Write writes[] = {
        {DistHeaderFrame, 0, "write distheader frame failed"},
        {RouteFrame, 0, "write route frame failed"},
        {RouteFrame, 1, "write lap frame failed"},
        {WorkoutFrame, 0, "write workout frame failed"},
        {WorkoutFrame, 1, "write workout interval frame failed"},
        {TrackFrame, 0, "write track seg frame failed"},
        {WorkoutLogFrame, 0, "write workout log frame failed"},
        {SensorLogFrame, 0, "write sensor log frame failed"},
        {UserInfoLogFrame, 0, "write info log frame failed"},
        {ProfileFrame, 0, "write profile frame failed"},
        {Mag2Frame, 0, "write mag2 frame failed"},
        {FlashInfoFrame, -1, "write flash header frame failed"},
    };
    const int writeCount = int(sizeof writes / sizeof writes[0]);
    // Every range is checked before the erase: after it, a bad range would leave the device without its data.
    Range ranges[writeCount];
    for (int i = 0; i < writeCount; ++i) {
        if (writes[i].range < 0)
            ranges[i] = {0, HeaderBytes};
        else if (!frameRange(writes[i].frame, writes[i].range, ranges[i]))
            return false;
    }
    m_savedRanges.clear();
    JXFlashEraseGuard::Operation erasing(m_eraseGuard);
    if (!takeDeviceForErase(true) || !eraseFlash())
        return false;
    m_flashInfo->flushFlashHeader();

    // A failed write ends the save: the header is not written after a hole in the frames.
    QSet<int> written;
    for (int i = 0; i < writeCount; ++i) {
        if (!savePSFFrame(int(ranges[i].start), ranges[i].end - ranges[i].start, written)) {
            JX_CRITICAL << writes[i].failure;
            return false;
        }
        m_savedRanges.append(ranges[i]);
    }
    return true;
}

bool JXPSFDevice::holdsSavedRanges(const QByteArray& flash) const
{
    if (flash.size() != m_image.size())
        return false;
    for (const Range& range : m_savedRanges) {
        if (std::memcmp(flash.constData() + range.start, m_image.constData() + range.start, range.end - range.start) !=
            0) {
            JX_CRITICAL << "the device does not hold what was written to" << range.start << "to" << range.end;
            return false;
        }
    }
    return true;
}

bool JXPSFDevice::saveToFile(QString path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        JX_WARNING << "can not open" << path << ":" << file.errorString();
        return false;
    }
    if (file.write(m_image) != m_image.size()) {
        JX_WARNING << "can not write the image to" << path << ":" << file.errorString();
        return false;
    }
    return true;
}

bool JXPSFDevice::loadFromFile(QString path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        JX_WARNING << "can not open" << path << ":" << file.errorString();
        return false;
    }
    // A shorter file, or one cut by a read error, would leave the image part file, part as it was.
    const QByteArray data = readAtMost(file, m_image.size());
    if (data.size() < m_image.size() || file.error() != QFileDevice::NoError) {
        JX_WARNING << "can not read a whole image of" << m_image.size() << "bytes from" << path << ":"
                   << (file.error() != QFileDevice::NoError ? file.errorString()
                                                            : QStringLiteral("the file is shorter"));
        return false;
    }
    std::memcpy(m_image.data(), data.constData(), size_t(m_image.size()));
    for (int frame = 0; frame < FrameCount; ++frame) {
        if (frame != FlashInfoFrame)
            m_loaded[frame] = true;
    }
    return true;
}

bool JXPSFDevice::_finalize()
{
    JXFunctionTrace trace(QStringLiteral("_finalize"));
    // One write-back at a time, here and in other programs, from the dump to the unpin: the trims, appends and pin
    // notes of two clients never cross, and no other client writes the device between its check and its erase.
    JXFlashBackup::ExclusiveUse use(flashDumpName());
    if (!use.isHeld())
        return false;
    const QString path = trimmedFlashDumpPath();
    // Every page is read before the device is compared with what this client read: a page read after the comparison
    // would pass for read before it. Those reads are not a read of the device after its format or restore.
    if (!loadFrames()) {
        JX_CRITICAL << "not every frame is in memory: the flash is not erased";
        return false;
    }
    if (!isTheDeviceRead())
        return false;
    // Without a copy of the flash as it was, nothing is erased.
    QByteArray before;
    QByteArray after;
    // Handed on to the next client where nothing holds them any more.
    const auto handOn = qScopeGuard([&] {
        spareFlash().give(before);
        spareFlash().give(after);
    });
    if (!dumpExtFlash(path, &before))
        return false;
    if (!deviceHoldsWhatWasRead(before))
        return false;
    // Until this write-back succeeds, that copy may be the only one of what the erase takes: no trim may drop it,
    // whatever it holds, unless there is nothing to lose.
    const QString digest = dumpDigest(before);
    if (!JXFlashBackup::isErased(before, 0, before.size()) && !pinDump(digest))
        return false;
    const bool saved = save();
    // The copy after the write-back helps to diagnose it, and it is the read-back: a device can take writes that it
    // does not keep. What matters of it is the flash read; a file that could not keep it is logged there.
    static_cast<void>(dumpExtFlash(path, &after));
    if (!saved || after.isEmpty()) {
        // What the device holds now is known only roughly: each byte as before, erased, or as written. After a failed
        // save the flash read may not even be this device's: another may have taken its place during the erase.
        spareFlash().drop(m_flashOnDevice);
        m_knownPages.clear();
        spareFlash().give(m_flashBeforeWrite);
        m_flashBeforeWrite = before;
        // A copy of its own: the store and the flash header point into the image's bytes, which must stay the
        // image's when it is next written to.
        spareFlash().hold(m_flashWritten, m_image);
    } else {
        noteFlashOnDevice(after);
    }
    if (!saved)
        return false;
    if (after.isEmpty()) {
        JX_CRITICAL << "the written flash could not be read back";
        return false;
    }
    if (!holdsSavedRanges(after))
        return false;
    // The device holds what this client read, with its changes: the dumps it kept for that may go.
    unpinDumps(digest);
    return true;
}

bool JXPSFDevice::_restoreFactory(QString folder)
{
    JXDeviceService* service = getDeviceService();
    stRegDevInfo* info = service ? service->getRegistryInfo() : nullptr;
    if (!info) {
        JX_CRITICAL << "no registry row names the factory files";
        m_error = true;
        return false;
    }
    const QString name = info->matchText;
    // The erase below takes the user's data: a dump of the flash is kept before anything is written, so that a
    // refusal leaves the device as it was (dumpExtFlash logs a failure).
    JXFlashBackup::ExclusiveUse use(flashDumpName());
    JXFlashEraseGuard::Operation erasing(m_eraseGuard);
    QString pin;
    if (!use.isHeld() || !takeDeviceForErase(false) || !keepFlashBeforeReplacing(pin)) {
        m_error = true;
        return false;
    }
    // The flash writes set the error flag themselves.
    if (!writeFlash(FlashMemory::Internal, folder, name, 12, 2048))
        return false;
    dropWhatIsHeld();
    if (!eraseFlash()) {
        JX_CRITICAL << "fail to erase external flash for " << name;
        m_error = true;
        return false;
    }
    if (!writeFlash(FlashMemory::External, folder, name, AreaWriteExtFlash, int(PageSize)))
        return false;
    letGoOfReplacedPin(pin);
    return true;
}

bool JXPSFDevice::initial()
{
    char* profile = nullptr;
    if (!loadProfileFrame(&profile))
        return false;
    QString model;
    static_cast<void>(getName(model)); // a failed read leaves the model empty, which matches no model below
    // A device that was never set up has a zero where its profile keeps a set value.
    if (model == QLatin1String("Zelto40") && m_image.at(kProfileSetUpByte) == 0)
        return false;
    m_psf.reset();
    m_psf.reset(new JXPSF_1_5(this));
    // Without the store's version its layout would be guessed, and a later write-back would write by that guess.
    if (!m_psf->getDistHeader()) {
        JX_CRITICAL << "the data store of the device could not be opened";
        m_psf.reset();
        return false;
    }
    unsigned char version[4] = {};
    m_psf->getVersion(version);
    m_flashInfo->initialFlashDef(version);
    return true;
}
