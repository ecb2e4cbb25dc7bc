// The second-generation client's flash dumps: each whole flash read before and after a write-back, appended to the
// dump file in the user-data folder, flushed before an erase, kept until a write-back of their data succeeds.

#include "device/psfdevice/jxpsfdevice.h"

#include <QFile>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>
#include <QtEndian>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "device/flash/jxflashbackup.h"
#include "device/flash/jxsparebuffer.h"
#include "jxenv.h"
#include "jxlog.h"
#include "psf/gen2/jxextflashinfo_2m.h"
#include "psf/gen2/jxpsf_1_5.h"
#include "psf/gen2/jxpsfdistheader_1_5.h"
#include "psf/gen2/jxpsfpoiframe_1_5.h"
#include "psf/gen2/jxpsfrouteframe_1_5.h"
#include "psf/gen2/jxpsfsensorlogframe_1_5.h"
#include "psf/gen2/jxpsftrackframe_1_5.h"
#include "psf/gen2/jxpsfuserinfologframe_1_5.h"
#include "psf/gen2/jxpsfworkoutframe_1_5.h"
#include "psf/gen2/jxpsfworkoutlogframe_1_5.h"
#include "psf/jxpsfarea.h"

namespace {

// Whether the file holds bytes from its position on. Read a block at a time: a dump is two megabytes.
bool readsAs(QFile& file, const QByteArray& bytes)
{
    char block[64 * 1024];
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 want = qMin<qint64>(sizeof block, bytes.size() - done);
        if (file.read(block, want) != want || std::memcmp(block, bytes.constData() + done, size_t(want)) != 0)
            return false;
        done += want;
    }
    return true;
}

// Past this size the oldest dumps of the backup make room for the next ones.
const qint64 kBackupLimit = 0x1000000;
const quint16 kHeaderMark = 0xAA55;

// The flash header's start and end fields of each table it keeps.
struct HeaderGroup
{
    JXPSFTable table;
    int startField;
    int endField;
};

const HeaderGroup kHeaderGroups[] = {
    {JXPSFTable::Workout, JXExtFlashInfo_2M::WorkoutTableStart, JXExtFlashInfo_2M::WorkoutTableEnd},
    {JXPSFTable::Route, JXExtFlashInfo_2M::RouteTableStart, JXExtFlashInfo_2M::RouteTableEnd},
    {JXPSFTable::Lap, JXExtFlashInfo_2M::LapTableStart, JXExtFlashInfo_2M::LapTableEnd},
    {JXPSFTable::Interval, JXExtFlashInfo_2M::IntervalTableStart, JXExtFlashInfo_2M::IntervalTableEnd},
    {JXPSFTable::WorkoutLog, JXExtFlashInfo_2M::WorkoutLogTableStart, JXExtFlashInfo_2M::WorkoutLogTableEnd},
    {JXPSFTable::Track, JXExtFlashInfo_2M::TrackTableStart, JXExtFlashInfo_2M::TrackTableEnd},
    {JXPSFTable::SensorLog, JXExtFlashInfo_2M::SensorLogTableStart, JXExtFlashInfo_2M::SensorLogTableEnd},
    {JXPSFTable::UserInfoLog, JXExtFlashInfo_2M::UserInfoLogTableStart, JXExtFlashInfo_2M::UserInfoLogTableEnd},
};

// Each frame of the distribution header: its area, the size of its head and the head words (byte offsets, -1 for
// none) that give its tables' offsets from the frame start.
struct FrameHead
{
    JXPSFManagementHeaderRecord_1_5* (JXPSFDistHeader_1_5::*record)() const;
    JXPSFTable area;
    unsigned int headSize;
    struct Table
    {
        JXPSFTable kind;
        int word;
    } tables[2];
};

const FrameHead kFrameHeads[] = {
    {&JXPSFDistHeader_1_5::getPOIMHR,
     JXPSFTable::POI,
     JXPSFPOIHeader_1_5::Size,
     {{JXPSFTable::POI, 4}, {JXPSFTable::POI, -1}}},
    {&JXPSFDistHeader_1_5::getRouteMHR,
     JXPSFTable::Route,
     JXPSFRouteHeader_1_5::Size,
     {{JXPSFTable::Route, 0}, {JXPSFTable::Lap, 4}}},
    {&JXPSFDistHeader_1_5::getWorkoutMHR,
     JXPSFTable::Workout,
     JXPSFWorkoutFrame_1_5::HeadSize,
     {{JXPSFTable::Workout, 0}, {JXPSFTable::Interval, 4}}},
    {&JXPSFDistHeader_1_5::getWorkoutLogMHR,
     JXPSFTable::WorkoutLog,
     JXPSFWorkoutLogFrame_1_5::HeadSize,
     {{JXPSFTable::WorkoutLog, 0}, {JXPSFTable::WorkoutLog, -1}}},
    {&JXPSFDistHeader_1_5::getTrackDataMHR,
     JXPSFTable::Track,
     JXPSFTrackFrame_1_5::HeadSize,
     {{JXPSFTable::Track, 0}, {JXPSFTable::Track, -1}}},
    {&JXPSFDistHeader_1_5::getSensorLogMHR,
     JXPSFTable::SensorLog,
     JXPSFSensorLogFrame_1_5::HeadSize,
     {{JXPSFTable::SensorLog, 0}, {JXPSFTable::SensorLog, -1}}},
    {&JXPSFDistHeader_1_5::getUserInfoLogMHR,
     JXPSFTable::UserInfoLog,
     JXPSFUserInfoLogFrame_1_5::HeadSize,
     {{JXPSFTable::UserInfoLog, 0}, {JXPSFTable::UserInfoLog, -1}}},
};

// One dump as a data store of its own, for the checks of holdsDataStore: every area is there, nothing is saved.
class DumpStore : public JXPSFStore
{
public:
    explicit DumpStore(const QByteArray& dump) : m_image(dump), m_info(this) { m_image.detach(); }

    char* bytes() { return m_image.data(); }

    JXExtFlashInfo_2M* getFlashInfo() override { return &m_info; }
    [[nodiscard]] bool openPSF(char** base) override
    {
        *base = m_image.data() + m_info.getFlashDef()[JXExtFlashInfo_2M::PSFBase];
        return true;
    }
    [[nodiscard]] bool loadPSFDistHeaderFrame() override { return true; }
    [[nodiscard]] bool loadPSFRouteFrame() override { return true; }
    [[nodiscard]] bool loadPSFTrackFrame() override { return true; }
    [[nodiscard]] bool loadPSFWorkoutFrame() override { return true; }
    [[nodiscard]] bool loadPSFPOIFrame() override { return true; }
    [[nodiscard]] bool loadPSFSensorLogFrame() override { return true; }
    [[nodiscard]] bool loadPSFWorkoutLogFrame() override { return true; }
    [[nodiscard]] bool loadPSFUserInfoLogFrame() override { return true; }
    [[nodiscard]] bool loadFlashInfoFrame(char** area) override
    {
        *area = m_image.data();
        return true;
    }
    [[nodiscard]] bool loadProfileFrame(char** profile) override
    {
        *profile = m_image.data() + m_info.getFlashDef()[JXExtFlashInfo_2M::ProfileStart];
        return true;
    }
    [[nodiscard]] bool load() override { return true; }
    [[nodiscard]] bool save() override { return false; }
    [[nodiscard]] bool saveToFile(QString) override { return false; }
    [[nodiscard]] bool loadFromFile(QString) override { return false; }

private:
    QByteArray m_image;
    JXExtFlashInfo_2M m_info;
};

} // namespace

bool JXPSFDevice::dumpExtFlash(const QString& path, QByteArray* read)
{
    // Trims, dumps and pin notes of other clients, here or in another program, wait: a dump appended to a file that
    // a trim is replacing would be lost.
    JXFlashBackup::ExclusiveUse use(flashDumpName());
    if (!use.isHeld())
        return false;
    // Every byte is read into it, or it is dropped.
    QByteArray flash = spareFlash().take(m_image.size());
    flash.resize(m_image.size());
    const auto handOn = qScopeGuard([&flash] { spareFlash().give(flash); });
    if (!readFlashBlocks(flash.data(), AreaReadExtFlash, flash.size(), int(PageSize), 0)) {
        JX_CRITICAL << "fail to readFlashBlocks for saveExtFlashToFile" << path;
        return false;
    }
    if (read)
        *read = flash;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append)) {
        JX_CRITICAL << "fail to write file for saveExtFlashToFile" << path << ":" << file.errorString();
        return false;
    }
    // A part of a dump at the end (a dump cut off when the disk filled) would shift this one and every later one
    // off their places, and the next trim would take this one for such a part.
    const qint64 size = file.size();
    const qint64 before = size - size % flash.size();
    if (before != size) {
        JX_WARNING << "the flash dumps in" << path << "end in" << size - before
                   << "bytes of a dump cut off; they are cut back to the last whole dump";
        if (!file.resize(before)) {
            JX_CRITICAL << "the flash dumps in" << path << "can not be cut back to their last whole dump:"
                        << file.errorString();
            return false;
        }
    }
    // A flash dumped again as it was (a write-back tried anew, an export) would only push older dumps out.
    bool same = false;
    if (before >= flash.size() && file.seek(before - flash.size()))
        same = readsAs(file, flash);
    if (!same && (file.write(flash) != flash.size() || !file.flush())) {
        JX_CRITICAL << "fail to write file for saveExtFlashToFile" << path << ":" << file.errorString();
        // A part of a dump would shift every later one in the backup.
        if (!file.resize(before))
            JX_CRITICAL << "the backup" << path << "keeps a partial dump";
        return false;
    }
    // The erase that may follow takes up to a minute: the dump, and the file's name (new, or renamed by a trim), are
    // on the disk first.
    if (::fdatasync(file.handle()) != 0) {
        JX_CRITICAL << "can not flush the flash dump" << path << ":" << std::strerror(errno);
        if (!same && !file.resize(before))
            JX_CRITICAL << "the backup" << path << "keeps a dump that may not be whole";
        return false;
    }
    file.close();
    return JXFlashBackup::flushUserDataFolder();
}

void JXPSFDevice::saveExtFlashToFile(QString path)
{
    // This signature reports nothing: the result is logged where it is known, and callers that need it use
    // dumpExtFlash.
    static_cast<void>(dumpExtFlash(path));
}

QString JXPSFDevice::flashDumpName()
{
    return QStringLiteral("zelto40flash.jx%1.dat").arg(JXEnv::getInstance()->getVersion());
}

bool JXPSFDevice::holdsDataStore(const QByteArray& dump)
{
    if (dump.size() != int(FlashSize))
        return false;
    // The words of the layout that every data-store version shares.
    const JXExtFlashInfo_2M shared(nullptr);
    const int headerAreaEnd = int(shared.getFlashDef()[JXExtFlashInfo_2M::PSFBase]);
    const int profileStart = int(shared.getFlashDef()[JXExtFlashInfo_2M::ProfileStart]);
    const int current = JXExtFlashInfo_2M::currentHeaderOffset(dump.constData(), headerAreaEnd);
    if (current < 0 ||
        qFromLittleEndian<quint16>(dump.constData() + current + JXExtFlashInfo_2M::Magic) != kHeaderMark ||
        JXFlashBackup::isErased(dump, profileStart, int(PageSize)))
        return false;

    DumpStore store(dump);
    JXPSF_1_5 root(&store);
    if (!root.getDistHeader())
        return false;
    unsigned char version[4] = {};
    root.getVersion(version);
    JXExtFlashInfo_2M* layout = store.getFlashInfo();
    layout->initialFlashDef(version);
    const char* header = layout->getFlashHeader();
    if (!header)
        return false;
    // Every table the flash header gives runs inside its own area.
    for (const HeaderGroup& group : kHeaderGroups) {
        quint64 areaStart = 0;
        quint64 areaEnd = 0;
        const quint32 start = qFromLittleEndian<quint32>(header + group.startField);
        const quint32 end = qFromLittleEndian<quint32>(header + group.endField);
        if (!JXPSFArea::layoutArea(group.table, layout, areaStart, areaEnd) || start < areaStart || start > end ||
            end > areaEnd)
            return false;
    }
    // Every frame's head lies in its own area and locates its tables there.
    char* image = store.bytes();
    const char* imageEnd = image + dump.size();
    const quint64 base = layout->getFlashDef()[JXExtFlashInfo_2M::PSFBase];
    const JXPSFDistHeader_1_5* directory = root.getDistHeader();
    for (const FrameHead& frame : kFrameHeads) {
        quint64 areaStart = 0;
        quint64 areaEnd = 0;
        const quint64 head = base + (directory->*frame.record)()->getManHeaderOffset();
        if (!JXPSFArea::layoutArea(frame.area, layout, areaStart, areaEnd) || head < areaStart ||
            head + frame.headSize > areaEnd)
            return false;
        for (const FrameHead::Table& table : frame.tables) {
            if (table.word < 0)
                continue;
            const quint32 offset = qFromLittleEndian<quint32>(image + head + table.word);
            if (JXPSFArea::table(table.kind, image + head, frame.headSize, offset, layout, imageEnd).isEmpty())
                return false;
        }
    }
    return true;
}

QString JXPSFDevice::pinnedDumpsPath()
{
    return JXFlashBackup::userDataPath(flashDumpName() + QStringLiteral(".pending"));
}

QString JXPSFDevice::dumpDigest(const QByteArray& dump)
{
    return JXFlashBackup::dumpDigest(dump);
}

bool JXPSFDevice::pinnedDumps(QStringList& pins)
{
    pins.clear();
    JXFlashBackup::ExclusiveUse use(flashDumpName());
    if (!use.isHeld())
        return false;
    QFile file(pinnedDumpsPath());
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        JX_CRITICAL << "can not read the pinned dumps in" << file.fileName() << ":" << file.errorString();
        return false;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            pins.append(QString::fromLatin1(line.trimmed()));
    }
    return true;
}

bool JXPSFDevice::writePinnedDumps(const QStringList& digests)
{
    const QString path = pinnedDumpsPath();
    if (digests.isEmpty()) {
        if (QFile::exists(path) && !QFile::remove(path)) {
            JX_WARNING << "can not remove" << path;
            return false;
        }
        return true;
    }
    QSaveFile file(path);
    const QByteArray text = digests.join(QLatin1Char('\n')).toLatin1() + '\n';
    // The commit flushes the contents; the folder keeps the new name.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        JX_CRITICAL << "can not note the dump to keep in" << path << ":" << file.errorString();
        return false;
    }
    return JXFlashBackup::flushUserDataFolder();
}

bool JXPSFDevice::pinDump(const QString& digest)
{
    return pinDumpAs(pinOf(digest));
}

bool JXPSFDevice::pinDumpAs(const QString& pin)
{
    // The note is read, changed and written whole: another client's pin or unpin in between would be lost.
    JXFlashBackup::ExclusiveUse use(flashDumpName());
    if (!use.isHeld())
        return false;
    QStringList pins;
    // A note that cannot be read is not written over with this pin alone: the others' pins would be lost.
    if (!pinnedDumps(pins))
        return false;
    if (!pins.contains(pin)) {
        pins.append(pin);
        if (!writePinnedDumps(pins))
            return false;
    }
    if (!m_pinnedDigests.contains(pin))
        m_pinnedDigests.append(pin);
    return true;
}

QString JXPSFDevice::pinOf(const QString& digest) const
{
    return pinOf(digest, m_uuid);
}

QString JXPSFDevice::pinOf(const QString& digest, const QString& uuid)
{
    // Two devices may hold the same bytes: the write-back of one lets go of nothing the other needs.
    return digest + QLatin1Char(' ') +
           (uuid.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(uuid.toUtf8().toHex()));
}

QString JXPSFDevice::pinnedDigest(const QString& pin)
{
    return pin.section(QLatin1Char(' '), 0, 0);
}

void JXPSFDevice::unpinDumps(const QString& alsoDigest)
{
    // A line of an earlier version names no device: it may be another's that held the same bytes, and stays.
    if (letGoOfPins(QStringList(m_pinnedDigests) << pinOf(alsoDigest)))
        m_pinnedDigests.clear();
}

bool JXPSFDevice::letGoOfPins(const QStringList& gone)
{
    JXFlashBackup::ExclusiveUse use(flashDumpName());
    if (!use.isHeld())
        return false;
    QStringList pins;
    // A note that cannot be read stays as it is: it only keeps dumps longer.
    if (!pinnedDumps(pins))
        return false;
    const int before = pins.size();
    for (const QString& pin : gone)
        pins.removeAll(pin);
    // A note that cannot be taken back only keeps a dump longer; writePinnedDumps logs why.
    if (pins.size() != before)
        static_cast<void>(writePinnedDumps(pins));
    return true;
}

void JXPSFDevice::letGoOfReplacedPin(const QString& pin)
{
    // A blank flash was not pinned.
    if (pin.isEmpty())
        return;
    // The device holds what the operation left: the dump of what it replaced need not outlive the trims. A note that
    // cannot be had now keeps the pin; this client's next write-back that succeeds lets go of it with its own.
    if (!letGoOfPins({pin}) && !m_pinnedDigests.contains(pin))
        m_pinnedDigests.append(pin);
}

bool JXPSFDevice::keepFlashBeforeReplacing(QString& pin)
{
    pin.clear();
    QByteArray before;
    const auto handOn = qScopeGuard([&before] { spareFlash().give(before); });
    if (!dumpExtFlash(trimmedFlashDumpPath(), &before))
        return false;
    if (JXFlashBackup::isErased(before, 0, before.size()))
        return true;
    const QString digest = dumpDigest(before);
    // A format or restore replaces the device there now, which need not be the one this client read: the pin names
    // the device taken, so that another device's operation of the same bytes lets go of nothing this one needs.
    const QString own = pinOf(digest, m_eraseGuard.uuid());
    const bool pinnedByAWriteBack = m_pinnedDigests.contains(own);
    if (!pinDumpAs(own))
        return false;
    // Not this client's to let go of at its next write-back: that writes what it reads after the operation.
    if (!pinnedByAWriteBack)
        m_pinnedDigests.removeAll(own);
    pin = own;
    return true;
}

QString JXPSFDevice::trimmedFlashDumpPath()
{
    JXFlashBackup::ExclusiveUse use(flashDumpName());
    const QString path = JXFlashBackup::userDataPath(flashDumpName());
    if (!use.isHeld())
        return path;
    QStringList pins;
    if (!pinnedDumps(pins)) {
        JX_WARNING << "the flash dumps in" << path << "are not cut: which of them are pinned is not known";
        return path;
    }
    QSet<QString> pinned;
    for (const QString& pin : qAsConst(pins))
        pinned.insert(pinnedDigest(pin));
    // The newest dump that holds the user's data stays, also after a failed write-back left only blank flash to
    // dump, and so does each dump taken before a write-back that did not succeed.
    const bool trimmed =
        JXFlashBackup::trimDumps(path, m_image.size(), kBackupLimit, &JXPSFDevice::holdsDataStore, pinned);
    // A file that cannot be cut (a disk too full for its rewritten copy) only grows: every dump in it stays, and the
    // next dump is appended after its last whole one.
    if (!trimmed)
        JX_WARNING << "the flash dumps in" << path << "could not be cut; they are all kept";
    return path;
}

bool JXPSFDevice::deviceHoldsWhatWasRead(const QByteArray& flash) const
{
    auto refuse = [](int offset) {
        JX_CRITICAL << "the device no longer holds the flash this client read (another program or client wrote it "
                       "since, at"
                    << offset << "); it is not erased: read the device again";
        return false;
    };
    if (flash.size() != m_image.size())
        return refuse(0);
    if (!m_flashWritten.isEmpty()) {
        // The last write-back of this client was cut off where its read-back failed: each byte is as before its erase,
        // erased, or as it wrote it; anything else is another's.
        if (m_eraseGuard.erasedByAnotherSinceOwn())
            return false;
        for (int i = 0; i < flash.size(); ++i) {
            const char byte = flash.at(i);
            if (byte != char(0xFF) && byte != m_flashBeforeWrite.at(i) && byte != m_flashWritten.at(i))
                return refuse(i);
        }
        return true;
    }
    if (m_flashOnDevice.isEmpty())
        return true;
    for (const int page : m_knownPages) {
        const int offset = page * int(PageSize);
        if (std::memcmp(flash.constData() + offset, m_flashOnDevice.constData() + offset, PageSize) != 0)
            return refuse(offset);
    }
    return true;
}

void JXPSFDevice::noteFlashOnDevice(const QByteArray& flash)
{
    for (QByteArray* bytes : {&m_flashBeforeWrite, &m_flashWritten, &m_flashOnDevice})
        spareFlash().drop(*bytes);
    m_flashOnDevice = flash;
    m_knownPages.clear();
    for (int page = 0; page < flash.size() / int(PageSize); ++page)
        m_knownPages.insert(page);
}
