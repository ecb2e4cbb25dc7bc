// libFuzzer target for the first-generation client's whole write-back (_finalize) on the simulated flash device:
// the device holds a well-formed recorded flash that the input damages, a client reads it, runs a few operations the
// input chooses and writes back, perhaps with a command that fails or a device pulled on the way.
//
// Input:
//   byte 0: bits 0-1 the number of operations (0-3); bits 2-3 what the device does during the write-back: 1 fails
//           one command, 2 leaves at a command (the n-th from the write-back's start, n = byte 1 x 3 + 1), else
//           nothing
//   byte 1: n above
//   then one pair per operation: kind (modulo 8), index: 0 nothing, 1 delete a POI, 2 a route, 3 a track,
//           4 a workout (the index modulo the list's length plus one: one past the end names nothing, which still
//           marks the store changed), 5 change the profile's maximum heart rate, 6 import a shared package holding
//           one POI, 7 one holding a planned route
//   then damages: offset (u24, little-endian, modulo the flash), length (u8), then up to length bytes laid there.
//
// Checks, each abort naming the rule broken:
//   - a write-back that fails leaves the device as it was, or the newest backup in the user-data folder holds what
//     the device held before;
//   - one that succeeds leaves every byte outside the areas of the layout table that a write-back may write as it
//     was (the flash-header area, the eight groups' areas, the profile block, the tail from 0xFA000), and a new
//     client reading the device lists every POI, route, track and workout that the client listed before the write
//     (those it read, less those deleted, and those imported), and no others.
// The deletes themselves are checked too: each takes away the record it names and nothing else.
//
// With bit 4 of byte 0 set the input is a sequence of steps instead (see Sequence::run): two clients read, change
// and write back, the device fails or leaves at a command, another device of the model takes the bus. After every
// step (a client may also format the device or restore it from a factory package): a write-back that succeeded wrote
// the device its client read, over what that client read and after the last format or restore of it, and every flash
// whose records a write-back reported as written (and no client that read it wrote over) is on its device or in a
// listed backup of that device; one that failed changed no device whose newest backup is not what it held; every
// backup a write-back left in the user-data folder is listed and whole. A format or restore that succeeded left the
// device what it writes; one that failed has the error flag set and changed no device whose newest backup is not
// what it held; afterwards its client lists what the device holds when it next changes something. A heart-rate
// model's client may clear the device on the bus as well: one that succeeded kept the device's flash in a backup and
// left a device that lists nothing with its profile block as it was; one that failed has the error flag set and
// changed no device whose newest backup is not what it held; either way no client that read the device before writes
// it again.

#include "compress/jxziputil.h"
#include "device/jxdeviceimpl.h"
#include "device/flash/jxflashbackup.h"
#include "device/zelto30/jxhemlar30.h"
#include "device/zelto30/jxzelto30.h"
#include "jxenv.h"
#include "psf/gen1/jxpsf.h"
#include "psf/gen1/jxpsfpoiframe.h"
#include "system/jxmacscsiservice.h"
#include "system/jxoperatingsystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "flashsequence.h"
#include "fuzzsupport.h"
#include "jxpsfimagefixture.h"
#include "jxsimulatedflashdevice.h"
#include "jxsimulatedsystem.h"
#include "jxvirtualclock.h"

using JXFuzz::require;

namespace {

const int kFlashSize = 0x100000;
const quint32 kProfileAddress = 0xF8000;
// The internal image of the factory packages: whole blocks of 2048 bytes.
const int kRestoreInternalSize = 6144;

// What a write-back may write, from the layout table of the 1 MB model: the flash-header area, the areas of groups
// 1 to 8 (POI, workout, route, lap, interval, workout log, track, sensor log), the profile block and the tail that
// holds nothing of the data store. The distribution header below the POI area, the gap after the route area, the
// language area past the sensor logs and the block after the profile are not among them.
const struct
{
    int start;
    int end;
} kWritable[] = {
    {0x0, 0x6000},       // flash-header area
    {0x6154, 0x6D00},    // group 1, POIs
    {0x6D00, 0x7F78},    // group 2, workouts
    {0x7F78, 0x101CC},   // group 3, routes
    {0x11000, 0x21000},  // group 4, laps
    {0x21000, 0x23000},  // group 5, intervals
    {0x23000, 0x2A000},  // group 6, workout logs
    {0x2A000, 0xA8000},  // group 7, tracks
    {0xA8000, 0xF5000},  // group 8, sensor logs
    {0xF8000, 0xF9000},  // profile block
    {0xFA000, 0x100000}, // tail
};

class FuzzClient : public JXDeviceImpl<FuzzClient, JXZelto30>
{
public:
    // The service outlives the client: its look-up of the device in the system tree is no part of what is fuzzed.
    ~FuzzClient() override { m_deviceService = nullptr; }
    using JXZelto30::_finalize;
    using JXZelto30::_restoreFactory;
    JXPSF* psf() { return m_psf; }
};

// A heart-rate model's client of the same device, for its clearing.
class ClearingClient : public JXHemlar30
{
public:
    ~ClearingClient() override { m_deviceService = nullptr; }
};

struct Machine
{
    std::unique_ptr<JXSimulatedSystem> system;
    std::unique_ptr<JXSimulatedFlashDevice> flash;
    // A second device of the model, off the bus until a sequence puts it there.
    std::unique_ptr<JXSimulatedFlashDevice> other;
    std::unique_ptr<JXVirtualClock> clock;
    std::unique_ptr<JXMacSCSIService> service;
    // The same device as the heart-rate model's client sees it.
    std::unique_ptr<JXMacSCSIService> clearingService;
    QString userData;
    QString poiPackage;
    QString routePackage;
    // Factory-restore packages: one that leaves the external flash erased, one that writes restoreImage.
    QString restoreErased;
    QString restoreWritten;
    QByteArray restoreImage;
    // The well-formed flash, laid out once; before is what the device holds during an input (the flash and the
    // damages), changed in place and put back after it, as the device's own copy is.
    QByteArray wellFormed;
    QByteArray otherFlash;
    QByteArray before;
    QVector<QPair<int, int>> damaged; // offset, length
};

Machine& machine()
{
    static Machine instance;
    return instance;
}

void putU16(QByteArray& bytes, int offset, quint16 value)
{
    qToLittleEndian<quint16>(value, bytes.data() + offset);
}

void putU32(QByteArray& bytes, int offset, quint32 value)
{
    qToLittleEndian<quint32>(value, bytes.data() + offset);
}

// The newest flash-header record in slot 0 (slot 1 free), describing the recorded data store of the fixture: each
// group's entry holds its free count and the flash addresses where its ring starts and ends, as a device that wrote
// those records leaves them.
QByteArray headerSlot()
{
    QByteArray slot(256, char(0xFF));
    slot.replace(64, 212 - 64, QByteArray(212 - 64, '\0'));
    putU16(slot, 0, 0xAA55);
    // Group 1: three POIs of 148 bytes from 0x6170.
    putU16(slot, 66, 0xB90 - 3 * 148);
    putU32(slot, 68, 0x6170);
    putU32(slot, 72, 0x6170 + 3 * 148);
    // Groups 2 to 8: free count, ring start, ring end. Used: two workouts of 152 bytes, three routes of 156, one lap
    // of 32 at 64, two intervals of 20, a workout log of 24 + 16, segments of 52 + 46 + 52, a sensor log of 16 + 3.
    const quint32 entries[7][3] = {
        {0x1268 - 304, 0x6D10, 0x6D10 + 304},  {0x81CC - 468, 0x8000, 0x8000 + 468},
        {0x10000 - 96, 0x11000, 0x11000 + 96}, {0x2000 - 40, 0x21000, 0x21000 + 40},
        {0x6FF0 - 40, 0x23010, 0x23010 + 40},  {0x7DFDC - 150, 0x2A024, 0x2A024 + 150},
        {0x4CFE8 - 19, 0xA8018, 0xA8018 + 19},
    };
    for (int k = 1; k < 8; ++k)
        for (int field = 0; field < 3; ++field)
            putU32(slot, 64 + 12 * k + 4 * field, entries[k - 1][field]);
    quint32 total = qFromLittleEndian<quint16>(slot.constData() + 66);
    for (int k = 1; k < 8; ++k)
        total += qFromLittleEndian<quint32>(slot.constData() + 64 + 12 * k);
    putU32(slot, 204, total);
    quint32 sum = 0;
    for (int i = 66; i < 208; ++i)
        sum += uchar(slot.at(i));
    putU32(slot, 208, sum << 16);
    return slot;
}

// A whole flash of the model: the header record, the fixture's recorded data store from 0x6000 (three POIs, a ride of
// two segments with a summary lap, a planned route, a ride without segments, two workouts with intervals and a log)
// and a zero profile block.
QByteArray wellFormedFlash()
{
    QByteArray flash(kFlashSize, char(0xFF));
    flash.replace(0, 256, headerSlot());
    const QByteArray store = PSF1::recordedImage().bytes;
    flash.replace(int(PSF1::kFlashBase), store.size(), store);
    // Areas outside every group get bytes of their own, so that an erase reaching them shows.
    for (int offset = 0xF5000; offset < 0xF8000; ++offset)
        flash[offset] = char(offset * 7);
    flash.replace(int(kProfileAddress), 4096, QByteArray(4096, '\0'));
    for (int offset = 0xF9000; offset < 0xFA000; ++offset)
        flash[offset] = char(offset * 13);
    for (int offset = 0x101CC; offset < 0x11000; ++offset)
        flash[offset] = char(offset * 5);
    return flash;
}

std::unique_ptr<FuzzClient> makeClient()
{
    return std::unique_ptr<FuzzClient>(static_cast<FuzzClient*>(FuzzClient::create(machine().service.get())));
}

QString pictureKey(const QImage& picture)
{
    if (picture.isNull())
        return QString();
    return QString::number(qHashBits(picture.constBits(), size_t(picture.sizeInBytes())), 16);
}

// A name as its record holds it: 128 bytes, cut or filled with zeros.
QByteArray nameField(const QByteArray& name)
{
    return name.left(128).leftJustified(128, '\0');
}

enum Kind { POIs, Routes, Tracks, Workouts };

// The client's list items of a kind other than POIs.
QVector<JXClientData> itemsOf(FuzzClient& client, Kind kind)
{
    QVector<JXClientData> items;
    if (kind == Routes)
        client.getRoutes(items);
    else if (kind == Tracks)
        client.getTracks(items);
    else
        client.getWorkouts(items);
    return items;
}

// One description per record of a kind, in the client's order; two records that list alike describe alike.
QStringList describe(FuzzClient& client, Kind kind)
{
    QStringList lines;
    if (kind == POIs) {
        JXPSF* root = client.psf();
        if (!root || !root->getPOIFrame())
            return lines;
        for (const QPointer<JXPSFPOI>& poi : qAsConst(*root->getPOIFrame()->getPOIs())) {
            if (poi)
                lines.append(QStringLiteral("poi %1 %2 %3 %4")
                                 .arg(poi->getLng())
                                 .arg(poi->getLat())
                                 .arg(poi->getNameType())
                                 .arg(QString::fromLatin1(nameField(poi->getName()).toHex())));
        }
        return lines;
    }
    const QVector<JXClientData> items = itemsOf(client, kind);
    for (const JXClientData& item : qAsConst(items))
        lines.append(QStringLiteral("%1 [%2] %3 %4 %5 %6 %7 %8")
                         .arg(item.dataKind)
                         .arg(item.name, pictureKey(item.namePicture))
                         .arg(item.startTime.toSecsSinceEpoch())
                         .arg(item.endTime.toSecsSinceEpoch())
                         .arg(item.distance)
                         .arg(item.startPlace, item.endPlace));
    return lines;
}

// The list indexes (JXClientData ids) of a kind other than POIs, which the deletes take.
QVector<int> idsOf(FuzzClient& client, Kind kind)
{
    const QVector<JXClientData> items = itemsOf(client, kind);
    QVector<int> ids;
    for (const JXClientData& item : qAsConst(items))
        ids.append(item.id);
    return ids;
}

struct Listing
{
    QStringList kinds[4];

    static Listing of(FuzzClient& client)
    {
        Listing listing;
        for (int kind = POIs; kind <= Workouts; ++kind)
            listing.kinds[kind] = describe(client, Kind(kind));
        return listing;
    }

    // Equal as multisets, kind by kind. The first kind that differs goes to the error output, for whoever reproduces
    // a finding.
    bool sameAs(const Listing& other) const
    {
        for (int kind = POIs; kind <= Workouts; ++kind) {
            QStringList mine = kinds[kind];
            QStringList theirs = other.kinds[kind];
            std::sort(mine.begin(), mine.end());
            std::sort(theirs.begin(), theirs.end());
            if (mine != theirs) {
                std::fprintf(stderr, "listed:\n  %s\nexpected:\n  %s\n",
                             qUtf8Printable(mine.join(QLatin1String("\n  "))),
                             qUtf8Printable(theirs.join(QLatin1String("\n  "))));
                return false;
            }
        }
        return true;
    }
};

// The records a client lists, as the write-back must leave them: what it read, less the deletes, with the imports.
struct Expected
{
    Listing listing;

    // Deletes what index names in the client's list of kind and takes it from the expected listing.
    void remove(FuzzClient& client, Kind kind, quint8 index)
    {
        const QStringList current = describe(client, kind);
        const int chosen = index % (current.size() + 1);
        if (kind == POIs) {
            // One past the end names nothing, but still marks the store changed.
            // The fuzzer checks what the code does with the input, not its answer.
            static_cast<void>(client.deletePOIs({chosen}));
        } else {
            const QVector<int> ids = idsOf(client, kind);
            require(ids.size() == current.size(), "a list changed between two reads");
            // The route frame holds routes and tracks: past every index of the frame names nothing.
            const int frameSize =
                client.psf() && client.psf()->getRouteFrame() ? client.psf()->getRouteFrame()->getRoutes()->size() : 0;
            const int target = chosen < ids.size() ? ids.at(chosen) : frameSize + 1000;
            if (kind == Routes)
                // The fuzzer checks what the code does with the input, not its answer.
                static_cast<void>(client.deleteRoutes({target}));
            else if (kind == Tracks)
                // The fuzzer checks what the code does with the input, not its answer.
                static_cast<void>(client.deleteTracks({target}));
            else
                // The fuzzer checks what the code does with the input, not its answer.
                static_cast<void>(client.deleteWorkouts({target}));
        }
        if (chosen < current.size()) {
            QStringList& lines = listing.kinds[kind];
            const int at = lines.indexOf(current.at(chosen));
            require(at >= 0, "a record listed by the client is not among those expected");
            lines.removeAt(at);
        }
        require(Listing::of(client).sameAs(listing), "a delete took away other than the record it names");
    }

    // Imports a package; whatever it adds is expected after the write-back.
    void import(FuzzClient& client, const QString& package)
    {
        const Listing before = Listing::of(client);
        // The fuzzer checks what the code does with the input, not its answer.
        static_cast<void>(client.setShareData(package));
        const Listing after = Listing::of(client);
        for (int kind = POIs; kind <= Workouts; ++kind) {
            QStringList added = after.kinds[kind];
            for (const QString& line : before.kinds[kind]) {
                const int at = added.indexOf(line);
                require(at >= 0, "an import took away a record");
                added.removeAt(at);
            }
            listing.kinds[kind] += added;
        }
    }
};

void layDamage(int offset, const uint8_t* bytes, int length)
{
    Machine& m = machine();
    length = qMin(length, kFlashSize - offset);
    if (length <= 0)
        return;
    m.flash->patchExternalFlash(offset, reinterpret_cast<const char*>(bytes), length);
    std::memcpy(m.before.data() + offset, bytes, size_t(length));
    m.damaged.append({offset, length});
}

bool writtenTo(const QVector<JXSimulatedFlashDevice::Command>& commands)
{
    for (const JXSimulatedFlashDevice::Command& command : commands)
        if (command.record.command[0] == 0x2A)
            return true;
    return false;
}

QStringList backups()
{
    QDir folder(machine().userData);
    const QStringList names = folder.entryList({QStringLiteral("*flash-backup-*.dat")}, QDir::Files, QDir::Name);
    QStringList paths;
    for (const QString& name : names)
        paths.append(folder.filePath(name));
    return paths;
}

void checkWriteBack(FuzzClient& client, bool written, const Expected& expected, bool wrote)
{
    Machine& m = machine();
    const QByteArray device = m.flash->externalFlash();
    if (!written) {
        if (device == m.before)
            return;
        // The client's own list of its backups, newest last, and the folder's as a cross-check.
        const QStringList kept = client.flashBackups();
        require(!kept.isEmpty() && !backups().isEmpty(),
                "a failed write-back changed the device and no backup holds what it held");
        require(JXFuzz::readFile(kept.last()) == m.before,
                "a failed write-back changed the device and the newest backup is not what it held");
        return;
    }
    int from = 0;
    for (const auto& area : kWritable) {
        require(std::memcmp(device.constData() + from, m.before.constData() + from, size_t(area.start - from)) == 0,
                "a write-back that succeeded changed bytes outside the areas it may write");
        from = area.end;
    }
    require(std::memcmp(device.constData() + from, m.before.constData() + from, size_t(kFlashSize - from)) == 0,
            "a write-back that succeeded changed bytes outside the areas it may write");
    if (!wrote)
        return;
    std::unique_ptr<FuzzClient> reader = makeClient();
    require(reader != nullptr, "no client reads the device after a write-back that succeeded");
    static_cast<void>(reader->loadExtFlash()); // the fuzzer checks what the code does with the input, not its answer
    require(Listing::of(*reader).sameAs(expected.listing),
            "after a write-back that succeeded the device does not list the records the client held");
}

void restore()
{
    Machine& m = machine();
    if (writtenTo(m.flash->commands())) {
        m.flash->patchExternalFlash(0, m.wellFormed.constData(), kFlashSize);
    } else {
        for (const auto& range : qAsConst(m.damaged))
            m.flash->patchExternalFlash(range.first, m.wellFormed.constData() + range.first, range.second);
    }
    for (const auto& range : qAsConst(m.damaged))
        std::memcpy(m.before.data() + range.first, m.wellFormed.constData() + range.first, size_t(range.second));
    m.damaged.clear();
    for (const QString& path : backups())
        QFile::remove(path);
    // What an input allocates goes before the next one: libFuzzer runs an input again, and then a leak check over
    // the whole heap, whenever an input ends with more allocations than frees.
    m.flash->clearCommands();
    m.clock->clear();
    // The POI deletes leave their records to the event loop, which a fuzz run has not.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Sequences: two clients of the device, two devices of the model, several write-backs. Only the device on the bus
// answers; the other keeps its flash and its UUID.
namespace Sequence {

const QString kStem = QStringLiteral("Zelto35flash-backup");
// The clearing client's backups.
const QString kClearingStem = QStringLiteral("Hemlar30flash-backup");

using Client = JXFuzz::SequenceClient<FuzzClient, Expected>;

// What is owed is kept in a listed backup of its device.
struct State : JXFuzz::SequenceState<Client>
{
    QStringList planted; // backups that no write-back made
};

QString deviceTag(int medium)
{
    return QString::fromLatin1(JXFuzz::kSequenceUuids[medium]);
}

bool kept(int medium, const QByteArray& flash)
{
    if (JXFlashBackup::isErased(flash, 0, flash.size()))
        return true;
    for (const QString& stem : {kStem, kClearingStem})
        for (const QString& path : JXFlashBackup::timedBackups(stem, deviceTag(medium)))
            if (JXFuzz::readFile(path) == flash)
                return true;
    return false;
}

// Whether the newest backup of the device, of either model's client, holds flash.
bool newestKept(int medium, const QByteArray& flash)
{
    for (const QString& stem : {kStem, kClearingStem}) {
        const QStringList kept = JXFlashBackup::timedBackups(stem, deviceTag(medium));
        if (!kept.isEmpty() && JXFuzz::readFile(kept.last()) == flash)
            return true;
    }
    return false;
}

// The files of the user-data folder: every backup a write-back put there is listed, whole and of a device.
void checkFolder(const State& state)
{
    const QStringList listed = JXFlashBackup::timedBackups(kStem) + JXFlashBackup::timedBackups(kClearingStem);
    for (const QString& path : backups()) {
        if (state.planted.contains(path))
            continue;
        require(listed.contains(path), "a backup in the user-data folder is not listed");
        require(QFileInfo(path).size() == kFlashSize, "a listed backup is not a whole flash");
    }
}

void checkOwed(const State& state)
{
    for (int medium = 0; medium < 2; ++medium) {
        const QByteArray now = state.devices.flashOf(medium);
        for (const QByteArray& flash : state.owed[medium])
            require(now == flash || kept(medium, flash),
                    "records a write-back reported as written are on no device and in no backup of it");
    }
}

void read(State& state, Client& client)
{
    client.client.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    client.client = makeClient();
    require(client.client != nullptr, "no client for a readable device");
    static_cast<void>(client.client->loadExtFlash()); // what the client lists is what its write-back is held to
    client.expected = Expected();
    client.expected.listing = Listing::of(*client.client);
    client.medium = state.devices.onBus;
    client.basis = state.devices.flashOf(state.devices.onBus);
    client.readAt = ++state.step;
    client.fresh = false;
}

// A client that formatted or restored a device reads the device on the bus at its next change, as it is then: it
// lists what a new client lists there.
void readAgain(State& state, Client& client)
{
    static_cast<void>(client.client->loadExtFlash()); // what it lists is compared below
    std::unique_ptr<FuzzClient> reader = makeClient();
    require(reader != nullptr, "no client reads the device");
    static_cast<void>(reader->loadExtFlash()); // a failed read lists nothing, as the client must then
    client.expected = Expected();
    client.expected.listing = Listing::of(*reader);
    reader.reset();
    require(Listing::of(*client.client).sameAs(client.expected.listing),
            "after a format or restore the client lists other than the device holds");
    client.medium = state.devices.onBus;
    client.basis = state.devices.flashOf(state.devices.onBus);
    client.readAt = ++state.step;
    client.fresh = false;
}

void change(State& state, Client& client, quint8 kind, quint8 index)
{
    if (client.fresh)
        readAgain(state, client);
    FuzzClient& c = *client.client;
    switch (kind % 7) {
    case 0: client.expected.remove(c, POIs, index); break;
    case 1: client.expected.remove(c, Routes, index); break;
    case 2: client.expected.remove(c, Tracks, index); break;
    case 3: client.expected.remove(c, Workouts, index); break;
    case 4: {
        QMap<QString, QString> profile;
        profile.insert(QStringLiteral("User MHR"), QString::number(100 + index));
        static_cast<void>(c.saveProfile(profile)); // a refused profile changes no record the oracle follows
        break;
    }
    case 5: client.expected.import(c, machine().poiPackage); break;
    default: client.expected.import(c, machine().routePackage); break;
    }
}

// After an operation that failed: each device holds what it held, or its newest backup holds that.
void checkFailed(const QByteArray (&before)[2], const QByteArray (&now)[2], const char* rule)
{
    for (int medium = 0; medium < 2; ++medium) {
        if (now[medium] == before[medium] || JXFlashBackup::isErased(before[medium], 0, before[medium].size()))
            continue;
        require(newestKept(medium, before[medium]), rule);
    }
}

// The client formats the device on the bus (restore false) or restores it from the factory package that leaves its
// external flash erased (a even) or writes the package's image, the device doing a / 2 meanwhile (see writeBack) at
// b. Whatever it answers, the client then holds nothing of the device. One that succeeded left the device what it
// writes, and its old flash in a backup; one that failed (the error flag set) left each device as it was or its
// newest backup holding that.
void replace(State& state, Client& client, bool restore, quint8 a, quint8 b)
{
    Machine& m = machine();
    const bool written = restore && (a & 1);
    const JXFuzz::Replacement run = JXFuzz::replaceOnBus(
        state, client, *m.clock, restore, written ? m.restoreWritten : m.restoreErased,
        written ? m.restoreImage : QByteArray(kFlashSize, char(0xFF)), a >> 1, b * 4 + 1, b % 16 + 1);
    client.fresh = true;
    if (!run.done) {
        checkFailed(run.before, run.now,
                    "a failed format or restore changed a device and its newest backup is not "
                    "what it held");
        return;
    }
    // What it replaced is in a backup of the device; from then on the backups' rules keep it as they keep any, and
    // the device owes what the operation left.
    const int medium = state.devices.onBus;
    require(kept(medium, run.before[medium]), "a format or restore that succeeded kept no backup of what it replaced");
    state.owed[medium] = {run.now[medium]};
}

// A heart-rate model's client reads the device on the bus and clears it, the device doing a (see writeBack) at b.
// One that succeeded kept the flash in a backup and left a device that lists nothing, its profile block as it was;
// one that failed has the error flag set and changed no device whose newest backup is not what it held. Either way a
// device it changed counts as replaced.
void clear(State& state, quint8 a, quint8 b)
{
    Machine& m = machine();
    QByteArray before[2] = {state.devices.flashOf(0), state.devices.flashOf(1)};
    const int medium = state.devices.onBus;
    bool cleared = false;
    bool error = false;
    {
        ClearingClient client;
        client.setDeviceService(m.clearingService.get());
        static_cast<void>(client.getExtFlash()); // the clearing refuses, with the error flag set, without an image
        m.flash->clearCommands();
        const JXFuzz::Trouble trouble(state.devices, *m.clock, a, b * 4 + 1, b % 16 + 1);
        cleared = client.deleteAll();
        error = client.getError(nullptr);
    }
    m.flash->clearCommands();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QByteArray now[2] = {state.devices.flashOf(0), state.devices.flashOf(1)};
    for (int which = 0; which < 2; ++which)
        if (now[which] != before[which])
            state.replacedAt[which] = ++state.step;
    if (!cleared) {
        require(error, "a clearing that failed left the error flag clear");
        checkFailed(before, now, "a failed clearing changed a device and its newest backup is not what it held");
        return;
    }
    require(!error, "a clearing that succeeded left the error flag set");
    require(state.devices.onBus == medium && now[1 - medium] == before[1 - medium],
            "a clearing that succeeded changed another device than the one it read");
    require(kept(medium, before[medium]), "a clearing that succeeded kept no backup of what it replaced");
    require(now[medium].mid(int(kProfileAddress), 4096) == before[medium].mid(int(kProfileAddress), 4096),
            "a clearing that succeeded did not keep the profile block");
    std::unique_ptr<FuzzClient> reader = makeClient();
    require(reader != nullptr, "no client reads the device after a clearing");
    static_cast<void>(reader->loadExtFlash()); // a failed read lists nothing, as a cleared device must
    require(Listing::of(*reader).sameAs(Listing()), "a clearing that succeeded left records on the device");
    reader.reset();
    state.replacedAt[medium] = ++state.step;
    state.owed[medium] = {now[medium]};
}

// Whatever the device does meanwhile (mode): 0 nothing, 1 the n-th command fails, 2 it leaves at the n-th command
// and comes back after the write-back, 3 the other device takes the bus in the k-th pause and stays.
void writeBack(State& state, Client& client, quint8 mode, quint8 at)
{
    Machine& m = machine();
    const QByteArray flashes[2] = {state.devices.flashOf(0), state.devices.flashOf(1)};
    const int onBusBefore = state.devices.onBus;
    m.flash->clearCommands();
    bool written = false;
    {
        const JXFuzz::Trouble trouble(state.devices, *m.clock, mode, at * 4 + 1, at % 16 + 1);
        written = client.client->_finalize();
    }
    const bool wrote = writtenTo(m.flash->commands());

    const QByteArray now[2] = {state.devices.flashOf(0), state.devices.flashOf(1)};
    if (!written) {
        checkFailed(flashes, now, "a failed write-back changed a device and its newest backup is not what it held");
        return;
    }
    const int medium = state.devices.onBus;
    require(now[1 - medium] == flashes[1 - medium], "a write-back that succeeded changed the device off the bus");
    if (!wrote && now[medium] == flashes[medium])
        return;
    require(medium == client.medium && onBusBefore == medium,
            "a write-back succeeded on a device other than the one its client read");
    JXFuzz::checkNotReplaced(state, client, medium);
    // The image was built from what the client read: outside the areas a write-back may write, that is what the
    // device holds.
    const QByteArray& basis = client.basis;
    int from = 0;
    for (const auto& area : kWritable) {
        require(std::memcmp(now[medium].constData() + from, basis.constData() + from, size_t(area.start - from)) == 0,
                "a write-back that succeeded changed bytes outside the areas it may write");
        from = area.end;
    }
    require(std::memcmp(now[medium].constData() + from, basis.constData() + from, size_t(kFlashSize - from)) == 0,
            "a write-back that succeeded changed bytes outside the areas it may write");
    std::unique_ptr<FuzzClient> reader = makeClient();
    require(reader != nullptr, "no client reads the device after a write-back that succeeded");
    static_cast<void>(reader->loadExtFlash()); // a failed read lists nothing, which the comparison below catches
    require(Listing::of(*reader).sameAs(client.expected.listing),
            "after a write-back that succeeded the device does not list the records the client held");
    reader.reset();
    // What this client read and wrote over is no longer owed; what it wrote is.
    state.owed[medium].removeAll(basis);
    if (!state.owed[medium].contains(now[medium]))
        state.owed[medium].append(now[medium]);
    client.basis = now[medium];
}

// A backup of the device on the bus numbered with digits nines, holding no flash: the newest by its number.
void plant(State& state, int digits)
{
    const QString name =
        QStringLiteral("%1-%2-%3.dat").arg(kStem, QString(digits, QLatin1Char('9')), deviceTag(state.devices.onBus));
    const QString path = QDir(machine().userData).filePath(name);
    require(JXFuzz::writeFile(path, QByteArrayLiteral("planted")), "cannot plant a backup");
    state.planted.append(path);
}

// Input: byte 0 bit 4 set (a sequence), then up to 16 steps of three bytes: what (bits 0-2), which client (bit 3),
// a, b:
//   0 the client reads the device on the bus anew
//   1 the client changes its records or the profile (a: the change, as the operations of a single pass, b: index)
//   2 the client writes back, the device doing a (see writeBack) at b
//   3 the other device takes the bus (the one off it comes back)
//   4 a backup of the device on the bus numbered (a modulo 18 + 1) nines lies in the user-data folder
//   5 the client formats the device on the bus, the device doing a / 2 at b (see replace)
//   6 the client restores it from a factory package, the same way; a even: one that leaves the flash erased
//   7 a heart-rate model's client clears the device on the bus, the device doing a at b (see clear)
// A client that has not read reads first.
void run(const uint8_t* data, size_t size)
{
    Machine& m = machine();
    State state;
    state.devices.bus = m.flash.get();
    state.devices.other = m.other.get();
    for (int medium = 0; medium < 2; ++medium)
        state.owed[medium].append(medium == 0 ? m.wellFormed : m.otherFlash);
    JXFuzz::forEachStep(data, size, [&](int what, int which, quint8 a, quint8 b) {
        Client& client = state.clients[which];
        if ((what == 1 || what == 2 || what == 5 || what == 6) && !client.client)
            read(state, client);
        switch (what) {
        case 0: read(state, client); break;
        case 1: change(state, client, a, b); break;
        case 2: writeBack(state, client, a, b); break;
        case 3: state.devices.swap(); break;
        case 4: plant(state, a % 18 + 1); break;
        case 5: replace(state, client, false, a, b); break;
        case 6: replace(state, client, true, a, b); break;
        case 7: clear(state, a, b); break;
        default: break;
        }
        checkOwed(state);
        checkFolder(state);
    });
    for (Client& client : state.clients)
        client.client.reset();
    JXFuzz::layAgain(state.devices, m.wellFormed, m.otherFlash);
    // What a factory restore wrote to the internal flash.
    const QByteArray erasedInternal(kRestoreInternalSize, char(0xFF));
    m.flash->patchInternalFlash(0, erasedInternal.constData(), kRestoreInternalSize);
    m.other->patchInternalFlash(0, erasedInternal.constData(), kRestoreInternalSize);
    for (const QString& path : backups())
        QFile::remove(path);
    m.clock->clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace Sequence

void run(const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    if (data[0] & 0x10) {
        Sequence::run(data, size);
        return;
    }
    Machine& m = machine();
    const int operations = data[0] & 3;
    const int deviceMode = (data[0] >> 2) & 3;
    const int failingCommand = data[1] * 3 + 1;
    size_t at = 2;
    const size_t operationBytes = qMin<size_t>(size_t(operations) * 2, size - at);
    const uint8_t* operation = data + at;
    at += operationBytes;
    while (size - at >= 4) {
        const int offset = int((data[at] | data[at + 1] << 8 | data[at + 2] << 16) % kFlashSize);
        const int length = int(qMin<size_t>(data[at + 3], size - at - 4));
        layDamage(offset, data + at + 4, length);
        at += 4 + size_t(length);
    }
    m.flash->clearCommands();

    // This model reads any profile block: only a device that cannot be read makes no client.
    std::unique_ptr<FuzzClient> client = makeClient();
    require(client != nullptr, "no client for a readable device");
    static_cast<void>(client->loadExtFlash()); // the fuzzer checks what the code does with the input, not its answer
    Expected expected;
    expected.listing = Listing::of(*client);
    if (m.damaged.isEmpty())
        require(client->psf() && expected.listing.kinds[Tracks].size() == 2,
                "the well-formed flash does not read as the store laid into it");
    for (size_t i = 0; i + 1 < operationBytes; i += 2) {
        const quint8 index = operation[i + 1];
        switch (operation[i] % 8) {
        case 1: expected.remove(*client, POIs, index); break;
        case 2: expected.remove(*client, Routes, index); break;
        case 3: expected.remove(*client, Tracks, index); break;
        case 4: expected.remove(*client, Workouts, index); break;
        case 5: {
            QMap<QString, QString> profile;
            profile.insert(QStringLiteral("User MHR"), QString::number(100 + index));
            // The fuzzer checks what the code does with the input, not its answer.
            static_cast<void>(client->saveProfile(profile));
            break;
        }
        case 6: expected.import(*client, m.poiPackage); break;
        case 7: expected.import(*client, m.routePackage); break;
        default: break;
        }
    }
    require(Listing::of(*client).sameAs(expected.listing), "the client lists other records than expected");

    m.flash->clearCommands();
    if (deviceMode == 1)
        m.flash->setFailAtCommand(failingCommand);
    else if (deviceMode == 2)
        m.flash->setGoneAtCommand(failingCommand);
    const bool written = client->_finalize();
    const bool wrote = writtenTo(m.flash->commands());
    m.flash->setFailAtCommand(0);
    m.flash->setGoneAtCommand(0);
    checkWriteBack(*client, written, expected, wrote);
    client.reset();
    restore();
}

// A shared package (a zip) holding one GPX file.
QString makePackage(const QString& folder, const QString& name, const QByteArray& gpx)
{
    const QString file = folder + QLatin1Char('/') + name + QLatin1String(".gpx");
    require(JXFuzz::writeFile(file, gpx), "cannot write a GPX file of the packages");
    const QString package = folder + QLatin1Char('/') + name + QLatin1String(".zip");
    // The packer takes the files by their names in the current folder.
    const QString current = QDir::currentPath();
    require(QDir::setCurrent(folder), "cannot enter the packages' folder");
    JXZipUtil zip;
    const bool packed = zip.compress(package, {file});
    QDir::setCurrent(current);
    require(packed, "cannot pack a shared package");
    return package;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication application(*argc, *argv);
    JXFuzz::silenceMessages();
    // The platform layer prints a line on every open and close of the device; libFuzzer reports on stderr.
    require(std::freopen("/dev/null", "w", stdout) != nullptr, "cannot silence standard output");
    Machine& m = machine();
    const QString scratch = JXFuzz::scratchRoot("zelto30writeback");
    m.userData = scratch + QLatin1String("/user");
    JXEnv::getInstance()->setUserDataBaseFolder(m.userData);
    m.system.reset(new JXSimulatedSystem(scratch + QLatin1String("/root")));
    require(m.system->addDisk(JXSimulatedSystem::Disk()), "cannot make the simulated disk");
    JXOperatingSystem::setSystemRoot(m.system->root());
    m.flash.reset(new JXSimulatedFlashDevice);
    m.flash->setExternalFlashSize(kFlashSize);
    m.flash->registerWithLayer();
    m.clock.reset(new JXVirtualClock);
    JXScsiDevice device;
    device.genericName = QStringLiteral("sg1");
    m.service.reset(new JXMacSCSIService(device));
    stRegDevInfo info;
    info.code = QStringLiteral("1003");
    info.modelName = QStringLiteral("Zelto35");
    info.matchText = QStringLiteral("FENDIR");
    m.service->setRegistryDevInfo(&info);
    m.clearingService.reset(new JXMacSCSIService(device));
    stRegDevInfo clearing;
    clearing.code = QStringLiteral("1004");
    clearing.modelName = QStringLiteral("Hemlar30");
    clearing.matchText = QStringLiteral("MIRDO");
    m.clearingService->setRegistryDevInfo(&clearing);

    const QString packages = scratch + QLatin1String("/packages");
    require(QDir().mkpath(packages), "cannot make the packages' folder");
    const QByteArray head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx xmlns=\"http://www.vexmor.example/PMZ/2/2\" creator=\"vexmor\" version=\"2.2.0.3\">\n";
    m.poiPackage = makePackage(packages, QStringLiteral("poi"),
                               head + "<metadata><name>Pier</name><extensions><sharetype>0</sharetype></extensions>"
                                      "</metadata><wpt lat=\"25.5\" lon=\"121.25\"/></gpx>\n");
    m.routePackage =
        makePackage(packages, QStringLiteral("route"),
                    head + "<metadata><name>Ridge</name><extensions><sharetype>2</sharetype></extensions></metadata>"
                           "<rte><rtept lat=\"30\" lon=\"120\"/><rtept lat=\"30.01\" lon=\"120\"/></rte>"
                           "<trk><trkseg><trkpt lat=\"30\" lon=\"120\"><ele>100</ele></trkpt>"
                           "<trkpt lat=\"30.005\" lon=\"120\"><ele>101</ele></trkpt>"
                           "<trkpt lat=\"30.01\" lon=\"120\"><ele>102</ele></trkpt></trkseg></trk></gpx>\n");

    // The factory packages of the match text: the internal image, and for one of them the external image.
    m.restoreImage = QByteArray(kFlashSize, 'e');
    m.restoreErased = scratch + QLatin1String("/restore-erased");
    m.restoreWritten = scratch + QLatin1String("/restore-written");
    require(QDir().mkpath(m.restoreErased) && QDir().mkpath(m.restoreWritten), "cannot make the restore folders");
    for (const QString& folder : {m.restoreErased, m.restoreWritten})
        require(JXFuzz::writeFile(folder + QLatin1String("/FENDIR.bin"), QByteArray(kRestoreInternalSize, 'i')),
                "cannot write a factory image");
    require(JXFuzz::writeFile(m.restoreErased + QLatin1String("/release.ini"), "ExData=no\n") &&
                JXFuzz::writeFile(m.restoreWritten + QLatin1String("/FENDIRExData.bin"), m.restoreImage),
            "cannot write a factory package");

    m.wellFormed = wellFormedFlash();
    // Copies of their own: the device and the record of what it holds are changed in place.
    m.before = QByteArray(m.wellFormed.constData(), kFlashSize);
    m.flash->setExternalFlash(QByteArray(m.wellFormed.constData(), kFlashSize));
    m.flash->setUuid(JXFuzz::kSequenceUuids[0]);
    // The other device: its own bytes where no write-back writes, its own profile.
    m.otherFlash = QByteArray(m.wellFormed.constData(), kFlashSize);
    for (int offset = 0xF5000; offset < 0xF8000; ++offset)
        m.otherFlash[offset] = char(m.otherFlash.at(offset) ^ 0x5A);
    m.otherFlash[int(kProfileAddress) + 1] = char(0x01);
    m.other.reset(new JXSimulatedFlashDevice);
    m.other->setExternalFlash(QByteArray(m.otherFlash.constData(), kFlashSize));
    m.other->setUuid(JXFuzz::kSequenceUuids[1]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    run(data, size);
    // After every pause, a write or erase came only once the device was asked again (the devices record the others;
    // they live as long as the program, so their destruction cannot report it).
    Machine& m = machine();
    require(m.flash->takeUncheckedCommands().isEmpty() && m.other->takeUncheckedCommands().isEmpty(),
            "a write or erase went to the device after a pause without a check that it is the one erased");
    return 0;
}
