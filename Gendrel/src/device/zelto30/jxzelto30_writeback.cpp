// The first-generation write-back: the data store rebuilt into the image, the backup before the erase, the passes
// from the erase to the header block.

#include "device/zelto30/jxzelto30.h"

#include <QtEndian>

#include <cstring>

#include "device/flash/jxflashbackup.h"
#include "device/flash/jxsparebuffer.h"
#include "device/zelto30/jxflashwriteback.h"
#include "jxclock.h"
#include "jxlog.h"
#include "profile/jxprofiledata.h"
#include "psf/gen1/jxpsf.h"
#include "psf/gen1/jxpsfrouteframe.h"
#include "psf/gen1/jxpsftrackframe.h"
#include "system/jxscsideviceservice.h"

namespace {

// From here to the end of the flash nothing of the data store lives; a rewrite erases it.
const int kUnusedTailStart = 0xFA000;

// The first offset at which two byte arrays differ, or -1.
int firstDifference(const QByteArray& a, const QByteArray& b)
{
    const int common = qMin(a.size(), b.size());
    if (std::memcmp(a.constData(), b.constData(), size_t(common)) == 0)
        return a.size() == b.size() ? -1 : common;
    for (int i = 0; i < common; ++i)
        if (a.at(i) != b.at(i))
            return i;
    return a.size() == b.size() ? -1 : common;
}

// The rings of groups 2-8 in the flash-header record and the layout words of each group's data area.
struct RingArea
{
    int group;
    int startWord;
    int sizeWord;
};
const RingArea kRings[] = {
    {2, JXZelto30::DefGroup2Data, JXZelto30::DefGroup2Size},  {3, JXZelto30::DefGroup3Data, JXZelto30::DefGroup3Size},
    {4, JXZelto30::DefGroup4Start, JXZelto30::DefGroup4Size}, {5, JXZelto30::DefGroup5Start, JXZelto30::DefGroup5Size},
    {6, JXZelto30::DefGroup6Data, JXZelto30::DefGroup6Size},  {7, JXZelto30::DefGroup7Data, JXZelto30::DefGroup7Size},
    {8, JXZelto30::DefGroup8Data, JXZelto30::DefGroup8Size},
};

} // namespace

bool JXZelto30::cleanUnusedFlashArea()
{
    if (m_flashDef.words[DefHeaderAreaEnd] == 0)
        setFlashDef();
    static const RingArea groups[] = {kRings[2], kRings[6], kRings[5], kRings[4]}; // groups 4, 8, 7 and 6
    const auto* record = reinterpret_cast<const uchar*>(m_flashHeaderRecord.constData());
    bool inside = true;
    for (const RingArea& ring : groups) {
        const quint32 size = m_flashDef.words[ring.sizeWord];
        if (qFromLittleEndian<quint32>(record + JXZelto30::ringEntry(ring.group)) != size)
            continue;
        // A ring the record calls empty while the routes kept still point into it is a damaged record, not free
        // flash: erasing it would take their laps or sensor logs.
        if (storeRefersToGroup(ring.group)) {
            JX_CRITICAL << "the flash header calls group" << ring.group << "empty, but the routes kept refer to it";
            inside = false;
            continue;
        }
        // The ring is empty, so its whole area is: the record's addresses only say where the device would write next.
        const quint32 start = m_flashDef.words[ring.startWord];
        if (qint64(start) + size > m_image.size()) {
            JX_WARNING << "group" << ring.group << "lies outside the image at" << start;
            inside = false;
            continue;
        }
        std::memset(m_image.data() + start, 0xFF, size);
    }
    return inside;
}

bool JXZelto30::storeRefersToGroup(int group) const
{
    if (!m_psf || !m_psf->getRouteFrame() || (group != 4 && group != 8))
        return false;
    const unsigned int none = 0xFFFFFFFFu;
    for (const QPointer<JXPSFRoute>& route : *m_psf->getRouteFrame()->getRoutes()) {
        if (!route)
            continue;
        if (group == 4 && (route->getSummaryOffset() != none || route->getLapOffset() != none))
            return true;
        if (group == 8) {
            for (const QPointer<JXPSFTrack>& segment : route->getTracks())
                if (segment && segment->getSensorLogOffset() != none)
                    return true;
        }
    }
    return false;
}

bool JXZelto30::recordAgreesWithLayout() const
{
    const auto* record = reinterpret_cast<const uchar*>(m_flashHeaderRecord.constData());
    bool agrees = true;
    for (const RingArea& ring : kRings) {
        const qint64 start = m_flashDef.words[ring.startWord];
        const qint64 size = m_flashDef.words[ring.sizeWord];
        const uchar* entry = record + JXZelto30::ringEntry(ring.group);
        const quint32 free = qFromLittleEndian<quint32>(entry);
        const quint32 first = qFromLittleEndian<quint32>(entry + 4);
        const quint32 second = qFromLittleEndian<quint32>(entry + 8);
        const auto inArea = [&](quint32 address) { return address >= start && address <= start + size; };
        if (free > size || !inArea(first) || !inArea(second)) {
            JX_CRITICAL << "the flash header's group" << ring.group << "(free" << free << ", at" << first << "and"
                        << second << ") disagrees with its area of" << size << "bytes at" << start;
            agrees = false;
        }
    }
    return agrees;
}

QStringList JXZelto30::flashBackups()
{
    return JXFlashBackup::timedBackups(flashBackupStem());
}

QString JXZelto30::fileModelName()
{
    QString model;
    static_cast<void>(getName(model)); // checked below: an empty model is no safe name
    if (!isSafeModelName(model))
        model = QStringLiteral("Zelto30");
    return model;
}

QString JXZelto30::flashBackupStem()
{
    return fileModelName() + QLatin1String("flash-backup");
}

bool JXZelto30::readUuidNow(QString& uuid)
{
    if (specifyExtFlash())
        return getUUID(uuid);
    return readOwnUuid(uuid);
}

bool JXZelto30::readOwnUuid(QString& uuid)
{
    uuid.clear();
    if (specifyExtFlash())
        return false;
    JXDeviceService* service = getDeviceService();
    if (service && service->readDeviceUUID(uuid) && JXFlashEraseGuard::tellsApart(uuid))
        return true;
    uuid.clear();
    return false;
}

bool JXZelto30::holdsWhatTheWriteBackLeft()
{
    if (m_eraseGuard.erasedByAnotherSinceOwn())
        return false;
    // The device backed up, by its UUID; one that gave none is told apart by its bytes below alone.
    if (!m_uuidBeforeErase.isEmpty()) {
        QString now;
        if (!readOwnUuid(now) || now != m_uuidBeforeErase) {
            JX_CRITICAL << "the device backed up (UUID" << m_uuidBeforeErase << ") is no longer there"
                        << (now.isEmpty() ? QString() : QStringLiteral("(another, UUID %1, is)").arg(now))
                        << "; nothing is erased again";
            return false;
        }
    } else {
        QString uuid;
        if (readOwnUuid(uuid)) {
            JX_CRITICAL << "the device backed up gave no UUID, the one there now gives" << uuid
                        << "; it is not erased: connect the device that was read";
            return false;
        }
    }
    if (!readBack(int(m_flashSize)) || m_readBack.size() != int(m_flashSize)) {
        JX_CRITICAL << "the flash can not be read before its next erase; it is not erased again";
        return false;
    }
    if (m_flashBeforeErase.size() != m_readBack.size() || m_image.size() != m_readBack.size()) {
        JX_CRITICAL << "nothing to compare the device with before its next erase; it is not erased again";
        return false;
    }
    const bool earlierImage = m_imageWritten.size() == m_readBack.size();
    for (int i = 0; i < m_readBack.size(); ++i) {
        const char byte = m_readBack.at(i);
        if (byte != char(0xFF) && byte != m_flashBeforeErase.at(i) && byte != m_image.at(i) &&
            !(earlierImage && byte == m_imageWritten.at(i))) {
            JX_CRITICAL << "the device holds at" << i
                        << "what neither its backup nor this write-back holds (another program, client or device "
                           "wrote it); it is not erased again";
            return false;
        }
    }
    return true;
}

QString JXZelto30::writeBackLockName()
{
    return fileModelName() + QLatin1String("flash-writeback");
}

bool JXZelto30::saveFlashBackup(EraseFor purpose)
{
    m_keptBackup.clear();
    // A pinned UUID, or none when the flash was read: nothing tells the device read from another of the model that
    // holds the same bytes, and the image would go onto that one.
    if (purpose == EraseFor::WriteBack && (m_uuidUnknownWhenRead || specifyExtFlash())) {
        JX_CRITICAL << "the device gave no UUID, or a blank one, when its flash was read (or its model pins one): "
                       "nothing tells it from another of its model, and it is not written back";
        return false;
    }
    // What the device holds now: another client may have written it since this one read it.
    if (!readBack(int(m_flashSize)) || m_readBack.size() != int(m_flashSize)) {
        JX_CRITICAL << "the flash can not be read before its erase; it is not erased";
        return false;
    }
    if (!m_imageOnDevice.isEmpty() && m_readBack != m_imageOnDevice) {
        JX_CRITICAL << "the device no longer holds the flash this client read (another program or client wrote it "
                       "since); it is not erased: read the device again";
        return false;
    }
    // An earlier write-back of this client erased the device and did not finish: it is the same device, and holds
    // what that one left, or another's data would go without a backup of this device's.
    if (m_imageOnDevice.isEmpty() && !m_flashBeforeErase.isEmpty() && !holdsWhatTheWriteBackLeft())
        return false;
    // The device's own answer, not the one this client kept: the name of its backup, and the device every later
    // pass must find.
    QString uuid;
    if (!readUuidNow(uuid)) {
        if (JXFlashEraseGuard::tellsApart(m_uuid) && !specifyExtFlash()) {
            JX_CRITICAL << "the device's UUID can not be read now; it is not erased";
            return false;
        }
        if (purpose == EraseFor::WriteBack) {
            JX_CRITICAL << "the device gives no UUID: nothing tells it from another of its model, and it is not "
                           "written back";
            return false;
        }
        JX_WARNING << "the device's UUID can not be read: its backup is kept as one of an unknown device, and after "
                      "each pause its flash must read back erased";
    } else if (m_uuidUnknownWhenRead) {
        // A device that gives a UUID now gave none when read: that may have been another of the model, holding the
        // same bytes.
        JX_CRITICAL << "the device's UUID could not be read when its flash was read, and it gives one now (" << uuid
                    << "); it is not erased: read the device again";
        return false;
    } else if (!m_uuid.isEmpty() && uuid != m_uuid) {
        JX_CRITICAL << "another device (UUID" << uuid << ") took the place of" << m_uuid
                    << "; it is not erased: read the device again";
        return false;
    }
    // Anything but erased flash is kept: a data store whose header area was damaged is still the user's data.
    if (JXFlashBackup::isErased(m_readBack, 0, m_readBack.size())) {
        JX_WARNING << "the device's flash is erased: nothing of it is kept, the earlier backups stay";
    } else if (!JXFlashBackup::keepTimedBackup(flashBackupStem(), uuid, m_readBack, &m_keptBackup,
                                               [this](const QByteArray& image) { return holdsDataStore(image); })) {
        JX_CRITICAL << "the flash is not erased without a backup of it";
        return false;
    }
    spareFlash().hold(m_flashBeforeErase, m_readBack);
    // The pinned UUID of a model tells nothing apart: such a device is confirmed as one without a UUID.
    m_eraseGuard.take(specifyExtFlash() ? QString() : uuid);
    m_uuidBeforeErase = m_eraseGuard.uuid();
    // What the device holds now is that backup: what an earlier write-back wrote is in it.
    spareFlash().drop(m_imageWritten);
    return true;
}

void JXZelto30::logKeptBackup()
{
    if (!m_keptBackup.isEmpty()) {
        JX_CRITICAL << "the device's data from before the erase is kept in" << m_keptBackup;
        return;
    }
    QString uuid;
    // A diagnostic after the failure is reported; without a UUID it names any device's backup.
    static_cast<void>(getUUID(uuid));
    const QStringList earlier = JXFlashBackup::timedBackups(flashBackupStem(), uuid);
    if (earlier.isEmpty())
        JX_CRITICAL << "the device held no data store before the erase; no backup of it is kept";
    else
        JX_CRITICAL << "the device held no data store before the erase; its newest backup is" << earlier.last();
}

bool JXZelto30::rebuildDataStore()
{
    const quint32* def = m_flashDef.words;
    const qint64 imageSize = m_image.size();
    const int storeOffset = int(qMin<quint32>(def[DefHeaderAreaEnd], quint32(imageSize)));
    // Groups 1, 2, 5, 3 and 7: their data areas, written anew from the records. Erases what of them lies in
    // [from, to) of the image, held at bytes.
    static const int areas[][2] = {{DefGroup1Data, DefGroup1Size},
                                   {DefGroup2Data, DefGroup2Size},
                                   {DefGroup5Start, DefGroup5Size},
                                   {DefGroup3Data, DefGroup3Size},
                                   {DefGroup7Data, DefGroup7Size}};
    auto eraseAreas = [&](char* bytes, qint64 from, qint64 to) {
        for (const auto& area : areas) {
            const qint64 start = def[area[0]];
            const qint64 end = start + def[area[1]];
            const qint64 first = qMax(start, from);
            const qint64 last = qMin(end, to);
            if (end <= imageSize && first < last)
                std::memset(bytes + (first - from), 0xFF, size_t(last - first));
        }
    };
    // Built in a buffer of its own, kept between write-backs: a data store that cannot be written whole leaves the
    // image and the header record as read.
    // Nothing the user put on the device is dropped to make the rest fit: the imports refuse what has no room, so
    // this is a store read that way or changed around them.
    if (!m_psf->holdsOnlyWhatFits()) {
        JX_CRITICAL << "the device can not hold every record; the device is left as it is";
        return false;
    }
    const int storeSize = int(imageSize) - storeOffset;
    if (m_dataStore.capacity() < storeSize || !m_dataStore.isDetached())
        m_dataStore = spareFlash().take(storeSize);
    m_dataStore.resize(storeSize);
    std::memcpy(m_dataStore.data(), m_image.constData() + storeOffset, size_t(m_dataStore.size()));
    eraseAreas(m_dataStore.data(), storeOffset, imageSize);
    const QByteArray recordAsRead(m_flashHeaderRecord.constData(), m_flashHeaderRecord.size());
    if (!m_psf->finalize(m_dataStore)) {
        std::memcpy(m_flashHeaderRecord.data(), recordAsRead.constData(), size_t(recordAsRead.size()));
        JX_CRITICAL << "the data store can not be written back whole; the device is left as it is";
        return false;
    }
    // A damaged record would steer the device's rings, and the erase of the empty ones, over other areas.
    if (!recordAgreesWithLayout()) {
        std::memcpy(m_flashHeaderRecord.data(), recordAsRead.constData(), size_t(recordAsRead.size()));
        JX_CRITICAL << "the flash header disagrees with the layout; the device is left as it is";
        return false;
    }
    // A new image of the header area as read and the data store as rebuilt: the one held is shared with what the
    // device holds, so changing it in place would copy the megabyte first.
    QByteArray rebuilt = spareFlash().take(storeOffset + m_dataStore.size());
    rebuilt.resize(storeOffset + m_dataStore.size());
    std::memcpy(rebuilt.data(), m_image.constData(), size_t(storeOffset));
    eraseAreas(rebuilt.data(), 0, storeOffset);
    std::memcpy(rebuilt.data() + storeOffset, m_dataStore.constData(), size_t(m_dataStore.size()));
    QByteArray asRead = std::move(m_image);
    m_image = std::move(rebuilt);
    if (!cleanUnusedFlashArea()) {
        m_image = std::move(asRead);
        std::memcpy(m_flashHeaderRecord.data(), recordAsRead.constData(), size_t(recordAsRead.size()));
        JX_CRITICAL << "the emptied groups can not be cleared; the device is left as it is";
        return false;
    }
    spareFlash().give(asRead);
    return true;
}

bool JXZelto30::_finalize()
{
    JXFunctionTrace trace(QStringLiteral("_finalize"));
    const bool dirty = isDirty();
    if (!dirty && !isDirtyProfile())
        return true;
    if (m_flashDef.words[DefHeaderAreaEnd] == 0)
        setFlashDef();
    if (m_image.size() != int(m_flashSize)) {
        JX_CRITICAL << "no image of the flash to write back:" << m_image.size() << "bytes";
        return false;
    }
    if (dirty) {
        if (!m_psf) {
            JX_CRITICAL << "the data changed but no data store is held to write";
            return false;
        }
        if (!rebuildDataStore())
            return false;
    }
    if (specifyExtFlash())
        return false;

    // One write-back of the model at a time, here and in other programs: no other client writes the device between
    // this one's check and its last pass.
    JXFlashBackup::ExclusiveUse use(writeBackLockName());
    if (!use.isHeld())
        return false;
    JXFlashEraseGuard::Operation erasing(m_eraseGuard);
    if (!scsiService() || !saveFlashBackup(EraseFor::WriteBack))
        return false;
    return writeBackInPasses(dirty);
}

bool JXZelto30::writeBackInPasses(bool dirty)
{
    for (int attempt = 1; attempt <= JXFlashWriteBack::Attempts; ++attempt) {
        // Between two passes the device may be pulled and another plugged in: none is erased that the backup does
        // not stand for.
        if (attempt > 1 && !holdsWhatTheWriteBackLeft()) {
            spareFlash().hold(m_imageWritten, m_image);
            logKeptBackup();
            return false;
        }
        const WriteBackPass pass = writeBackPass(attempt, dirty);
        if (pass == WriteBackPass::Written) {
            m_imageOnDevice = m_image;
            spareFlash().drop(m_flashBeforeErase);
            m_uuidBeforeErase.clear();
            spareFlash().drop(m_imageWritten);
            resetDirty();
            // The device holds what was written; a profile that does not load now is loaded again, and checked, by
            // the next operation that needs it.
            static_cast<void>(loadProfile());
            return true;
        }
        if (pass == WriteBackPass::DeviceGone) {
            spareFlash().hold(m_imageWritten, m_image);
            logKeptBackup();
            return false;
        }
    }
    JX_CRITICAL << "the write-back failed" << JXFlashWriteBack::Attempts << "times";
    spareFlash().hold(m_imageWritten, m_image);
    logKeptBackup();
    return false;
}

JXZelto30::WriteBackPass JXZelto30::writeBackPass(int attempt, bool dirty)
{
    if (writeBackAttempt(dirty))
        return WriteBackPass::Written;
    // A device that went away would only be erased again, were it to come back mid-attempt.
    JXSCSIDeviceService* service = scsiService();
    if (!service || !service->openClient()) {
        JX_CRITICAL << "the device is gone after write-back attempt" << attempt;
        return WriteBackPass::DeviceGone;
    }
    static_cast<void>(service->closeClient()); // the operation has answered; closing only lets go of the handle
    JX_WARNING << "write-back attempt" << attempt << "failed";
    return WriteBackPass::Failed;
}

bool JXZelto30::readBack(int byteCount)
{
    // resize(0) of a reserved array keeps its buffer: one megabyte for every read-back of this client otherwise. One
    // that an erase check still shares is left to it.
    if (!m_readBack.isDetached() || m_readBack.capacity() != int(m_flashSize))
        m_readBack = spareFlash().take(int(m_flashSize));
    m_readBack.resize(0);
    return readData(m_readBack, AreaReadExtFlash, byteCount, ExtFlashBlockSize, 0);
}

bool JXZelto30::writeBackAttempt(bool dirty)
{
    if (!eraseExtFlash())
        return false;
    const int headerAreaEnd = int(m_flashDef.words[DefHeaderAreaEnd]);
    if (dirty) {
        std::memset(m_image.data(), 0xFF, size_t(headerAreaEnd));
        std::memset(m_image.data() + kUnusedTailStart, 0xFF, size_t(m_image.size() - kUnusedTailStart));
    }
    if (m_profile) {
        const QByteArray raw = m_profile->getRawData();
        m_image.replace(int(m_profileAddress), qMin(raw.size(), int(ProfileBlockSize)),
                        raw.left(int(ProfileBlockSize)));
    }
    if (dirty)
        JXFlashWriteBack::putRewrittenMark(m_image);
    if (!writeFlashImage(m_image, m_flashSize)) {
        JX_WARNING << "failed to write the image";
        return false;
    }
    JXClock::sleepMs(JXFlashWriteBack::ReadBackSettleMs);
    // The header block is written after this pause: the device may have been exchanged during it.
    if (!m_eraseGuard.confirm("written"))
        return false;
    if (!readBack(int(m_flashSize))) {
        JX_WARNING << "failed to read the image back";
        return false;
    }
    const int difference = firstDifference(m_readBack, m_image);
    if (difference >= 0) {
        JX_WARNING << "the image read back differs at" << difference;
        return false;
    }
    if (dirty) {
        // Without its header the image written would make the device unreadable.
        if (!finalizeFlashInfo(m_flashHeaderRecord.data(), m_image))
            return false;
        JXFlashWriteBack::putRewrittenMark(m_image);
        if (!writeFlashImage(m_image, ExtFlashBlockSize)) {
            JX_WARNING << "failed to write the header block";
            return false;
        }
        if (!readBack(ExtFlashBlockSize) ||
            firstDifference(m_readBack, m_image.left(int(ExtFlashBlockSize))) >= 0) {
            JX_WARNING << "the header block read back differs";
            return false;
        }
    }
    return true;
}
