// libFuzzer target for the second-generation flash client itself, over whatever a device's flash may hold: the
// frame ranges it takes from the flash header's end words and the layout, its page cache, its start-up checks, the
// write-back of every frame and the scan of the language area. The records inside the frames are fuzzed by
// psf15_fuzz; here they are the few that a client wrote into an empty image.
//
// Input: three control bytes, then chunks that overwrite parts of the device.
//   byte 0: bit 0 table-B image, bit 1 write back (save) after loading, bit 2 the profile's set-up byte cleared,
//           bit 3 the whole write-back (_finalize) instead, after the deletes of bits 4 (routes and tracks),
//           5 (recorded tracks) and 6 (workouts)
//   byte 1: the device command that fails (0: none)
//   byte 2: how many ready polls answer busy (modulo 8)
//   chunk:  kind (modulo 3), offset (u16, little-endian), length (u8), then up to length bytes:
//           0 the external flash at offset (flash headers, distribution header),
//           1 the external flash at offset x 32 (anywhere in the 2 MB),
//           2 the language area at offset x 16; the area is read only when a chunk wrote to it.
// The client's image is exactly 2 MB and the simulator's areas are exact, so AddressSanitizer flags any access past
// them. Checked: a header end word past the flash means no erase and a failed save; a save that succeeds leaves the
// device holding the image or erased pages; listed languages are three-letter codes. The whole write-back either
// fails, and then leaves the device as it was when it erased nothing, else the flash as it was in the dump file
// (pinned there when it was a whole store); or it succeeds, leaves the device holding the image or erased pages,
// and every route, track and workout listed before it (less those deleted) lists again from a new client on the
// device. The device's flash starts from an empty store of each table that holds two routes, a recorded track and
// a workout.
//
// With bit 7 of byte 0 set the input is a sequence of steps instead (see Sequence::run): two clients read, change
// and write back, the device fails or leaves at a command, another device of the model takes the bus, the device
// loses its profile page, a dump is cut off, a client formats or restores the device. After every step: a write-back
// that succeeded wrote the device its client read, and every flash whose records a write-back reported as written
// (and no client that knew each of its bytes, from its read or its own cut-off write-backs, wrote over) has its
// bytes that are not erased on its device or in a dump that a trim down to nothing keeps (pinned, or the newest that
// holds a data store); one that failed changed no device whose flash such a dump does not hold so; the dump file
// holds whole dumps after a write-back and the pin note names dumps that it holds.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "device/flash/jxflashbackup.h"
#include "device/psfdevice/jxpsfdevice.h"
#include "flashsequence.h"
#include "fuzzsupport.h"
#include "jxenv.h"
#include "jxpsftestimage.h"
#include "jxsimulatedflashdevice.h"
#include "jxsimulatedsystem.h"
#include "jxvirtualclock.h"
#include "psf/gen2/jxextflashinfo_2m.h"
#include "psf/gen2/jxpsf_1_5.h"
#include "psf/gen2/jxpsfroute_1_5.h"
#include "system/jxmacscsiservice.h"
#include "system/jxoperatingsystem.h"

using JXFuzz::require;
using Layout = JXPSFTestImage::Layout;

namespace {

const int kFlashSize = 0x200000;
const int kPage = 4096;
// The internal image of the factory packages: whole blocks of 2048 bytes.
const int kRestoreInternalSize = 6144;
const int kLanguageAreaSize = 0xF8800;
const int kProfileSetUpByte = 0x1F84AA;
const int kProfilePage = 0x1F9000;
// Header fields that end a frame's range, the lap start with them.
const int kEndFields[] = {84, 96, 104, 108, 120, 132, 144, 156, 168};

class FuzzedClient : public JXPSFDevice
{
public:
    using JXPSFDevice::_finalize;
    using JXPSFDevice::_restoreFactory;
    using JXPSFDevice::flashDumpName;
    using JXPSFDevice::holdsDataStore;

    // The service outlives the client: its look-up of the device in the system tree is no part of what is fuzzed.
    explicit FuzzedClient(JXDeviceService* service) { m_deviceService = service; }
    ~FuzzedClient() override { m_deviceService = nullptr; }
    const QByteArray& image() const { return m_image; }
    JXPSF_1_5* psf() const { return m_psf.get(); }
};

// What a user sees of the store: the names of the planned routes and recorded tracks, and the workouts' count.
struct Listing
{
    QStringList planned;
    QStringList recorded;
    int workouts = 0;

    bool operator==(const Listing& other) const
    {
        return planned == other.planned && recorded == other.recorded && workouts == other.workouts;
    }
};

Listing listOf(FuzzedClient& client)
{
    Listing listing;
    QVector<JXClientData> items;
    client.getPSFRoute(0, items);
    for (const JXClientData& item : qAsConst(items))
        listing.planned.append(item.name);
    items.clear();
    client.getPSFRoute(1, items);
    for (const JXClientData& item : qAsConst(items))
        listing.recorded.append(item.name);
    QVector<JXPSFWorkout_1_5*> workouts;
    if (client.psf() && client.psf()->getWorkouts(workouts))
        listing.workouts = workouts.size();
    return listing;
}

QString dumpPath()
{
    return QDir(JXEnv::getInstance()->getUserDataBaseFolder()).filePath(FuzzedClient::flashDumpName());
}

bool dumpsHold(const QByteArray& flash)
{
    QFile file(dumpPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    while (!file.atEnd()) {
        if (file.read(flash.size()) == flash)
            return true;
    }
    return false;
}

struct Machine
{
    std::unique_ptr<JXSimulatedSystem> system;
    std::unique_ptr<JXSimulatedFlashDevice> flash;
    // A second device of the model, off the bus until a sequence puts it there.
    std::unique_ptr<JXSimulatedFlashDevice> other;
    QByteArray otherFlash;
    std::unique_ptr<JXVirtualClock> clock;
    std::unique_ptr<JXMacSCSIService> service;
    QByteArray empties[2];
    QByteArray erasedLanguageArea;
    // The device's flashes are laid out once and kept; an input changes them in place and its changes are undone
    // after it, so that no input copies or allocates the megabytes.
    int layout = 0; // the empty image the external flash holds, but for the ranges below
    QVector<QPair<int, int>> changedFlash; // offset, length
    QVector<QPair<int, int>> changedLanguage;
    // The factory-restore package: the internal image and restoreImage for the external flash; and one whose external
    // image is an empty store, which a client reads again after restoring it.
    QString restoreFolder;
    QByteArray restoreImage;
    QString storeRestoreFolder;
    QByteArray storeRestoreImage;
};

Machine& machine()
{
    static Machine instance;
    return instance;
}

JXMacSCSIService* rawFlashService()
{
    JXScsiDevice device;
    device.genericName = QStringLiteral("sg1");
    auto* service = new JXMacSCSIService(device);
    stRegDevInfo info;
    info.code = QStringLiteral("1004");
    info.modelName = QStringLiteral("Zelto40");
    info.matchText = QStringLiteral("MIRDO");
    service->setRegistryDevInfo(&info);
    return service;
}

// Lays bytes into one of the device's flashes and notes the range for the restore.
void overlay(bool language, qint64 offset, const uint8_t* bytes, size_t count)
{
    Machine& m = machine();
    const qint64 size = language ? kLanguageAreaSize : kFlashSize;
    const int length = int(qMin<qint64>(qint64(count), size - offset));
    if (length <= 0)
        return;
    const char* text = reinterpret_cast<const char*>(bytes);
    if (language) {
        m.flash->patchInternalFlash(int(offset), text, length);
        m.changedLanguage.append({int(offset), length});
    } else {
        m.flash->patchExternalFlash(int(offset), text, length);
        m.changedFlash.append({int(offset), length});
    }
}

// Puts the device's flashes back as they were before the input: whole after any write, else the ranges it laid.
void restoreFlashes()
{
    Machine& m = machine();
    // Area 12 is the language area's write; every other write goes to the external flash.
    bool externalWritten = false;
    bool languageWritten = false;
    for (const JXSimulatedFlashDevice::Command& command : m.flash->commands()) {
        if (command.record.command[0] == 0x2A) {
            languageWritten = languageWritten || command.record.command[6] == 0x0C;
            externalWritten = externalWritten || command.record.command[6] != 0x0C;
        }
    }
    const QByteArray& image = m.empties[m.layout];
    if (externalWritten) {
        m.flash->patchExternalFlash(0, image.constData(), kFlashSize);
    } else {
        for (const auto& range : qAsConst(m.changedFlash))
            m.flash->patchExternalFlash(range.first, image.constData() + range.first, range.second);
    }
    if (languageWritten) {
        m.flash->patchInternalFlash(0, m.erasedLanguageArea.constData(), kLanguageAreaSize);
    } else {
        for (const auto& range : qAsConst(m.changedLanguage))
            m.flash->patchInternalFlash(range.first, m.erasedLanguageArea.constData() + range.first, range.second);
    }
    m.changedFlash.clear();
    m.changedLanguage.clear();
}

bool erasedSince(const QVector<JXSimulatedFlashDevice::Command>& commands, int from)
{
    for (int i = from; i < commands.size(); ++i) {
        if (commands.at(i).record.command[0] == 0x2A && commands.at(i).record.command[6] == 0x0E)
            return true;
    }
    return false;
}

// Sequences: two clients of the device, two devices of the model, several write-backs into one dump file. Only the
// device on the bus answers; the other keeps its flash and its UUID.
namespace Sequence {

// What is owed is kept in a dump that no trim drops.
using Client = JXFuzz::SequenceClient<FuzzedClient, Listing>;
using State = JXFuzz::SequenceState<Client>;

void sortListing(Listing& listing)
{
    listing.planned.sort();
    listing.recorded.sort();
}

// The digests the pin note names, a pin a line: a digest, a space and the device's UUID in hex.
QStringList pinNote()
{
    QFile file(dumpPath() + QLatin1String(".pending"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    static const QRegularExpression pin(QStringLiteral("\\A([0-9a-f]{64}) (?:[0-9a-f]+|-)\\z"));
    QStringList digests;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QRegularExpressionMatch match = pin.match(QString::fromLatin1(line));
        require(match.hasMatch(), "the pin note holds other than pins");
        digests.append(match.captured(1));
    }
    return digests;
}

QString digestOf(const QByteArray& dump)
{
    return QString::fromLatin1(QCryptographicHash::hash(dump, QCryptographicHash::Sha256).toHex());
}

// The dumps that a trim down to nothing keeps: the pinned ones and the newest that holds a data store. A later
// write-back of any device may trim that far.
QVector<QByteArray> keptDumps()
{
    const QString copy = dumpPath() + QLatin1String(".oracle");
    QFile::remove(copy);
    if (!QFile::exists(dumpPath()) || !QFile::copy(dumpPath(), copy))
        return {};
    const QStringList pinned = pinNote();
    require(JXFlashBackup::trimDumps(copy, kFlashSize, 0, &FuzzedClient::holdsDataStore,
                                     QSet<QString>(pinned.begin(), pinned.end())),
            "the dump file cannot be trimmed");
    QVector<QByteArray> dumps;
    QFile file(copy);
    require(file.open(QIODevice::ReadOnly), "the trimmed dump file cannot be read");
    while (!file.atEnd())
        dumps.append(file.read(kFlashSize));
    file.close();
    QFile::remove(copy);
    return dumps;
}

// Whether flash holds every byte of data that is not erased: erased bytes hold no records, and a device may lose a
// page by itself.
bool holdsAllOf(const QByteArray& flash, const QByteArray& data)
{
    if (flash == data)
        return true;
    if (flash.size() != data.size())
        return false;
    for (int i = 0; i < data.size(); ++i)
        if (data.at(i) != char(0xFF) && flash.at(i) != data.at(i))
            return false;
    return true;
}

bool anyHoldsAllOf(const QVector<QByteArray>& flashes, const QByteArray& data)
{
    for (const QByteArray& flash : flashes)
        if (holdsAllOf(flash, data))
            return true;
    return false;
}

void checkOwed(const State& state)
{
    bool listed = false;
    QVector<QByteArray> kept;
    for (int medium = 0; medium < 2; ++medium) {
        const QByteArray now = state.devices.flashOf(medium);
        for (const QByteArray& flash : state.owed[medium]) {
            if (holdsAllOf(now, flash))
                continue;
            if (!listed)
                kept = keptDumps();
            listed = true;
            require(anyHoldsAllOf(kept, flash),
                    "records a write-back reported as written are on no device and in no dump that a trim keeps");
        }
    }
}

// The dump file holds whole dumps once a write-back has run, and the pin note names dumps that the file holds.
void checkFolder(bool afterWriteBack)
{
    QFile file(dumpPath());
    if (afterWriteBack && file.exists())
        require(file.size() % kFlashSize == 0, "the dump file does not end on a whole dump after a write-back");
    const QStringList pinned = pinNote();
    if (pinned.isEmpty())
        return;
    QSet<QString> dumped;
    if (file.open(QIODevice::ReadOnly)) {
        while (file.bytesAvailable() >= kFlashSize)
            dumped.insert(digestOf(file.read(kFlashSize)));
    }
    for (const QString& digest : pinned)
        require(dumped.contains(digest), "a pinned dump is not in the dump file");
}

// Whether each byte of flash that is not erased is as the client read it or as one of its write-backs that were cut
// off since wrote it.
bool knewAllOf(const Client& client, const QByteArray& flash)
{
    if (holdsAllOf(client.basis, flash))
        return true;
    if (client.cutOff.isEmpty() || flash.size() != client.basis.size())
        return false;
    for (int i = 0; i < flash.size(); ++i) {
        const char byte = flash.at(i);
        if (byte == char(0xFF) || byte == client.basis.at(i))
            continue;
        if (std::none_of(client.cutOff.begin(), client.cutOff.end(),
                         [i, byte](const QByteArray& written) { return written.at(i) == byte; }))
            return false;
    }
    return true;
}

// A new client reads the device on the bus; with again, a client that formatted or restored a device since its last
// read reads it itself instead, opening its store and loading every frame, which lets it write back again.
void read(State& state, Client& client, bool again)
{
    Machine& m = machine();
    if (!again || !client.client || !client.fresh)
        client.client.reset(new FuzzedClient(m.service.get()));
    client.fresh = false;
    if (!client.client->initial()) {
        client.client.reset();
        return;
    }
    static_cast<void>(client.client->load()); // what the client lists is what its write-back is held to
    client.expected = listOf(*client.client);
    sortListing(client.expected);
    client.medium = state.devices.onBus;
    client.basis = state.devices.flashOf(state.devices.onBus);
    client.readAt = ++state.step;
    client.cutOff.clear();
}

void change(Client& client, quint8 kind, quint8 index)
{
    FuzzedClient& c = *client.client;
    switch (kind % 4) {
    case 0:
        if (c.deleteRoutes({})) {
            client.expected.planned.clear();
            client.expected.recorded.clear();
        }
        break;
    case 1:
        if (c.deleteTracks({}))
            client.expected.recorded.clear();
        break;
    case 2:
        if (c.deleteWorkouts({}))
            client.expected.workouts = 0;
        break;
    default: {
        const QString name = QStringLiteral("R%1").arg(index);
        if (c.psf() && c.psf()->createRoute({name}, {QStringLiteral("eng")}, false)) {
            client.expected.planned.append(name);
            client.expected.planned.sort();
        }
        break;
    }
    }
}

// After an operation that failed: each device holds every byte it held that is not erased, or a dump that a trim
// keeps holds them.
void checkFailed(const QByteArray (&before)[2], const QByteArray (&now)[2], const char* rule)
{
    bool listed = false;
    QVector<QByteArray> kept;
    for (int medium = 0; medium < 2; ++medium) {
        if (holdsAllOf(now[medium], before[medium]))
            continue;
        if (!listed)
            kept = keptDumps();
        listed = true;
        require(anyHoldsAllOf(kept, before[medium]), rule);
    }
}

// The client formats the device on the bus (restore false) or restores it from the factory package (a odd: the one
// of an empty store), the device doing a / 2 meanwhile (see writeBack) at b. One that succeeded left the device what
// it writes, and its old flash as the newest dump; one that failed (the error flag set) left each device as it was
// or a kept dump holding that. A client that came as far as the erase holds nothing of what it read and writes
// nothing back until it reads the device whole again; one refused before keeps its read, and its write-back must
// find the device as it read it.
void replace(State& state, Client& client, bool restore, quint8 a, quint8 b)
{
    Machine& m = machine();
    const bool store = restore && (a & 1);
    const JXFuzz::Replacement run = JXFuzz::replaceOnBus(
        state, client, *m.clock, restore, store ? m.storeRestoreFolder : m.restoreFolder,
        restore ? (store ? m.storeRestoreImage : m.restoreImage) : QByteArray(kFlashSize, char(0xFF)), a >> 1,
        b * 8 + 1, b % 16 + 1);
    if (!run.done) {
        checkFailed(run.before, run.now,
                    "a failed format or restore changed a device and no dump that a trim keeps holds what it held");
        return;
    }
    client.fresh = true;
    // What it replaced went to the dump file just before; from then on the file's trims keep it as they keep any
    // dump, and the device owes what the operation left.
    const int medium = state.devices.onBus;
    QFile dumps(dumpPath());
    require(dumps.open(QIODevice::ReadOnly) && dumps.size() >= kFlashSize && dumps.seek(dumps.size() - kFlashSize) &&
                dumps.read(kFlashSize) == run.before[medium],
            "a format or restore that succeeded did not dump the flash it replaced");
    state.owed[medium] = {run.now[medium]};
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
        const JXFuzz::Trouble trouble(state.devices, *m.clock, mode, at * 8 + (mode >> 2) % 8 + 1, at % 16 + 1);
        written = client.client->_finalize();
    }
    m.flash->clearCommands();

    const QByteArray now[2] = {state.devices.flashOf(0), state.devices.flashOf(1)};
    if (!written) {
        checkFailed(flashes, now,
                    "a failed write-back changed a device and no dump that a trim keeps holds what it held");
        // A copy of its own: the client's store writes into its image's bytes where they lie.
        if (now[client.medium] != flashes[client.medium])
            client.cutOff.append(QByteArray(client.client->image().constData(), client.client->image().size()));
        return;
    }
    const int medium = state.devices.onBus;
    require(now[1 - medium] == flashes[1 - medium], "a write-back that succeeded changed the device off the bus");
    require(medium == client.medium && onBusBefore == medium,
            "a write-back succeeded on a device other than the one its client read");
    JXFuzz::checkNotReplaced(state, client, medium);
    for (int page = 0; page < kFlashSize / kPage; ++page) {
        const char* bytes = now[medium].constData() + page * kPage;
        require(memcmp(bytes, m.erasedLanguageArea.constData(), kPage) == 0 ||
                    memcmp(bytes, client.client->image().constData() + page * kPage, kPage) == 0,
                "every page of the device holds the image or is erased");
    }
    FuzzedClient reader(m.service.get());
    require(reader.initial() && reader.load(), "the flash written back reads back");
    Listing listing = listOf(reader);
    sortListing(listing);
    require(listing == client.expected, "every record kept lists again from the device");
    // What this client read and wrote over is no longer owed; what it wrote is. The device may have lost a page by
    // itself since the read, and a failed write-back may be followed by changes and a retry: every flash of the
    // device whose records the client knew (each byte that is not erased is as it read it or as one of its cut-off
    // write-backs wrote it, as when another client wrote back what it read of such a cut-off one) is written over
    // knowingly, not lost.
    QVector<QByteArray>& owed = state.owed[medium];
    owed.erase(std::remove_if(owed.begin(), owed.end(),
                              [&client](const QByteArray& flash) { return knewAllOf(client, flash); }),
               owed.end());
    if (!state.owed[medium].contains(now[medium]))
        state.owed[medium].append(now[medium]);
    client.basis = now[medium];
    client.cutOff.clear();
}

// The device loses its profile page by itself: what it held is gone, what it holds now is the user's.
void eraseProfilePage(State& state)
{
    Machine& m = machine();
    const QByteArray before = m.flash->externalFlash();
    m.flash->patchExternalFlash(kProfilePage, m.erasedLanguageArea.constData(), kPage);
    state.owed[state.devices.onBus].removeAll(before);
    state.owed[state.devices.onBus].append(m.flash->externalFlash());
}

// The dump file ends in a part of a dump, as when the disk filled during an append.
void cutADumpOff(quint8 b)
{
    QFile file(dumpPath());
    require(file.open(QIODevice::WriteOnly | QIODevice::Append), "cannot cut a dump off");
    const QByteArray part((b % 64 + 1) * 512, char(0x5A));
    require(file.write(part) == part.size(), "cannot cut a dump off");
}

// Input: byte 0 bit 7 set (a sequence), then up to 16 steps of three bytes: what (bits 0-2), which client (bit 3),
// a, b:
//   0 the client reads the device on the bus anew (a odd: one that formatted or restored a device since its last
//     read reads it itself)
//   1 the client deletes every route (a modulo 4 = 0), every recorded track (1), every workout (2), or makes a
//     route named after b (3)
//   2 the client writes back, the device doing a modulo 4 (see writeBack) at command b x 8 + (a / 4) modulo 8 + 1,
//     or in pause b modulo 16 + 1
//   3 the other device takes the bus (the one off it comes back)
//   4 the profile page of the device on the bus is erased (by the device itself: what it held is gone)
//   5 the dump file ends in (b modulo 64 + 1) x 512 bytes of a dump cut off
//   6 the client formats the device on the bus, the device doing a / 2 at b (see replace)
//   7 the client restores it from the factory package, the same way (a odd: the package of an empty store)
// A client that has not read reads first; a device that makes no client leaves it unread.
void run(const uint8_t* data, size_t size)
{
    Machine& m = machine();
    if (m.layout != 0) {
        m.layout = 0;
        m.flash->patchExternalFlash(0, m.empties[0].constData(), kFlashSize);
    }
    m.flash->setFailOnOpen(false);
    m.flash->setBusyPolls(0);
    m.flash->clearCommands();
    m.clock->clear();
    State state;
    state.devices.bus = m.flash.get();
    state.devices.other = m.other.get();
    state.owed[0].append(m.empties[0]);
    state.owed[1].append(m.otherFlash);
    JXFuzz::forEachStep(data, size, [&](int what, int which, quint8 a, quint8 b) {
        Client& client = state.clients[which];
        if ((what == 1 || what == 2 || what >= 6) && !client.client)
            read(state, client, false);
        if (what == 0)
            read(state, client, a & 1);
        else if (what == 1 && client.client)
            change(client, a, b);
        else if (what == 2 && client.client)
            writeBack(state, client, a, b);
        else if (what == 3)
            state.devices.swap();
        else if (what == 4)
            eraseProfilePage(state);
        else if (what == 5)
            cutADumpOff(b);
        else if (what >= 6 && client.client)
            replace(state, client, what == 7, a, b);
        checkOwed(state);
        checkFolder(what == 2);
    });
    for (Client& client : state.clients)
        client.client.reset();
    JXFuzz::layAgain(state.devices, m.empties[0], m.otherFlash);
    // What a factory restore wrote to the internal flash.
    m.flash->patchInternalFlash(0, m.erasedLanguageArea.constData(), kRestoreInternalSize);
    m.other->patchInternalFlash(0, m.erasedLanguageArea.constData(), kRestoreInternalSize);
    QFile::remove(dumpPath());
    QFile::remove(dumpPath() + QLatin1String(".pending"));
    m.clock->clear();
    m.changedFlash.clear();
}

} // namespace Sequence

void run(const uint8_t* data, size_t size)
{
    if (size >= 1 && (data[0] & 0x80)) {
        Sequence::run(data, size);
        return;
    }
    if (size < 3)
        return;
    Machine& m = machine();
    const bool tableB = data[0] & 1;
    const bool writeBack = data[0] & 2;
    const bool finalize = data[0] & 8;
    if (m.layout != (tableB ? 1 : 0)) {
        m.layout = tableB ? 1 : 0;
        m.flash->patchExternalFlash(0, m.empties[m.layout].constData(), kFlashSize);
    }
    if (data[0] & 4) {
        const uint8_t cleared = 0;
        overlay(false, kProfileSetUpByte, &cleared, 1);
    }

    bool languageChunk = false;
    size_t at = 3;
    while (size - at >= 4) {
        const int kind = data[at] % 3;
        const qint64 offset = qFromLittleEndian<quint16>(data + at + 1);
        const size_t length = qMin<size_t>(data[at + 3], size - at - 4);
        const uint8_t* bytes = data + at + 4;
        if (kind == 0)
            overlay(false, offset, bytes, length);
        else if (kind == 1)
            overlay(false, offset * 32, bytes, length);
        else
            overlay(true, offset * 16, bytes, length);
        languageChunk = languageChunk || kind == 2;
        at += 4 + length;
    }

    m.flash->setFailOnOpen(false);
    m.flash->setGoneAtCommand(0);
    m.flash->setBusyPolls(data[2] % 8);
    m.flash->setFailAtCommand(data[1]);
    m.flash->clearCommands();
    m.clock->clear();

    FuzzedClient client(m.service.get());
    if (client.initial()) {
        qint64 total = 0;
        qint64 free = 0;
        // The fuzzer checks what the code does with the input, not its answer.
        static_cast<void>(client.getInternalStorage(total, free));
        static_cast<void>(client.load()); // the fuzzer checks what the code does with the input, not its answer
        if (finalize) {
            const QByteArray old = m.flash->externalFlash();
            Listing expected = listOf(client);
            if ((data[0] & 0x10) && client.deleteRoutes({})) {
                expected.planned.clear();
                expected.recorded.clear();
            }
            if ((data[0] & 0x20) && client.deleteTracks({}))
                expected.recorded.clear();
            if ((data[0] & 0x40) && client.deleteWorkouts({}))
                expected.workouts = 0;
            const int before = m.flash->commands().size();
            const bool finalized = client._finalize();
            const QByteArray device = m.flash->externalFlash();
            if (!finalized) {
                if (!erasedSince(m.flash->commands(), before))
                    require(device == old, "a write-back that erased nothing changed nothing");
                require(device == old || dumpsHold(old), "after a failed write-back the old flash is on the device "
                                                         "or in the dump file");
                // A whole store dumped before the erase is noted, so that no later trim drops it.
                require(device == old || !FuzzedClient::holdsDataStore(old) ||
                            QFile::exists(dumpPath() + QLatin1String(".pending")),
                        "the dump of a store erased by a failed write-back is pinned");
            } else {
                for (int page = 0; page < kFlashSize / kPage; ++page) {
                    const char* written = device.constData() + page * kPage;
                    require(memcmp(written, m.erasedLanguageArea.constData(), kPage) == 0 ||
                                memcmp(written, client.image().constData() + page * kPage, kPage) == 0,
                            "every page of the device holds the image or is erased");
                }
                require(FuzzedClient::holdsDataStore(device) || !FuzzedClient::holdsDataStore(old),
                        "a store written back is a whole store");
                m.flash->setFailAtCommand(0);
                m.flash->setBusyPolls(0);
                FuzzedClient reader(m.service.get());
                require(reader.initial() && reader.load(), "the flash written back reads back");
                require(listOf(reader) == expected, "every record kept lists again from the device");
            }
        } else if (writeBack) {
            bool endPastFlash = false;
            if (const char* header = client.getFlashInfo()->getFlashHeader()) {
                for (int field : kEndFields)
                    endPastFlash = endPastFlash || qFromLittleEndian<quint32>(header + field) > quint32(kFlashSize);
            }
            const int before = m.flash->commands().size();
            const bool saved = client.save();
            if (endPastFlash) {
                require(!saved, "a save over a range past the flash fails");
                require(!erasedSince(m.flash->commands(), before), "a range past the flash stops the erase");
            }
            if (saved) {
                const QByteArray device = m.flash->externalFlash();
                const char* erased = m.erasedLanguageArea.constData();
                for (int page = 0; page < kFlashSize / kPage; ++page) {
                    const char* written = device.constData() + page * kPage;
                    require(memcmp(written, erased, kPage) == 0 ||
                                memcmp(written, client.image().constData() + page * kPage, kPage) == 0,
                            "every page of the device holds the image or is erased");
                }
            }
        }
    }
    // An erased language area has nothing to teach; its megabyte of reads would only slow the runs down.
    QStringList codes;
    if (languageChunk && client.getLanguageOnDevice(codes)) {
        require(codes.size() <= 20, "at most twenty languages");
        for (const QString& code : codes)
            require(code.size() == 3, "a language code has three letters");
    }
    restoreFlashes();
    QFile::remove(dumpPath());
    QFile::remove(dumpPath() + QLatin1String(".pending"));
    // What an input allocates goes before the next one: libFuzzer runs an input again, and then a leak check over
    // the whole heap, whenever an input ends with more allocations than frees.
    m.flash->clearCommands();
}

// The empty store of a table with two routes, a recorded track and a workout, written by a client as a device
// would hold them.
QByteArray storeWithRecords(Layout layout)
{
    Machine& m = machine();
    QByteArray empty = JXPSFTestImage::emptyImage(layout);
    // A profile page that a set-up device holds.
    empty.replace(kProfilePage + 600, 16, QByteArray(16, 'p'));
    m.flash->setExternalFlash(empty);
    FuzzedClient client(m.service.get());
    require(client.initial() && client.load(), "the empty store opens");
    require(client.psf()->createRoute({QStringLiteral("North")}, {QStringLiteral("eng")}, false) &&
                client.psf()->createRoute({QStringLiteral("South")}, {QStringLiteral("eng")}, false),
            "the routes are made");
    JXPSFRoute_1_5* track = client.psf()->createRoute({QStringLiteral("Ride")}, {QStringLiteral("eng")}, false);
    require(track, "the track is made");
    track->setRouteType(1);
    require(client.psf()->createWorkout({QStringLiteral("Hills")}, {QStringLiteral("eng")}, {}, {}, false),
            "the workout is made");
    require(client.save(), "the records are written");
    const QByteArray flash = m.flash->externalFlash();
    require(FuzzedClient::holdsDataStore(flash), "the store with records is whole");
    FuzzedClient reader(m.service.get());
    require(reader.initial() && reader.load(), "the store with records opens");
    const Listing listing = listOf(reader);
    require(listing.planned.size() == 2 && listing.recorded.size() == 1 && listing.workouts == 1, "the records list");
    return QByteArray(flash.constData(), flash.size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    JXFuzz::silenceMessages();
    Machine& m = machine();
    const QString root = JXFuzz::scratchRoot("psfdevice");
    JXEnv::getInstance()->setUserDataBaseFolder(root);
    m.system.reset(new JXSimulatedSystem(root + QLatin1String("/root")));
    require(m.system->addDisk(JXSimulatedSystem::Disk()), "the simulated disk is made");
    JXOperatingSystem::setSystemRoot(m.system->root());
    m.flash.reset(new JXSimulatedFlashDevice);
    m.flash->registerWithLayer();
    m.clock.reset(new JXVirtualClock);
    m.service.reset(rawFlashService());
    m.erasedLanguageArea = QByteArray(kLanguageAreaSize, char(0xFF));
    m.flash->setInternalFlash(QByteArray(m.erasedLanguageArea.constData(), kLanguageAreaSize));
    for (int layout = 0; layout < 2; ++layout)
        m.empties[layout] = storeWithRecords(layout == 0 ? Layout::A : Layout::B);
    // Copies of their own: the device changes them in place.
    m.flash->setExternalFlash(QByteArray(m.empties[0].constData(), kFlashSize));
    m.flash->setInternalFlash(QByteArray(m.erasedLanguageArea.constData(), kLanguageAreaSize));
    m.flash->setUuid(JXFuzz::kSequenceUuids[0]);
    // The other device: the same records, a profile page of its own.
    // The factory package of the match text.
    m.restoreImage = QByteArray(kFlashSize, 'e');
    m.restoreFolder = root + QLatin1String("/restore");
    require(
        QDir().mkpath(m.restoreFolder) &&
            JXFuzz::writeFile(m.restoreFolder + QLatin1String("/MIRDO.bin"), QByteArray(kRestoreInternalSize, 'i')) &&
            JXFuzz::writeFile(m.restoreFolder + QLatin1String("/MIRDOExData.bin"), m.restoreImage),
        "cannot write the factory package");
    m.storeRestoreImage = QByteArray(m.empties[0].constData(), kFlashSize);
    m.storeRestoreImage.replace(kProfilePage + 800, 16, QByteArray(16, 'f'));
    m.storeRestoreFolder = root + QLatin1String("/restore-store");
    require(QDir().mkpath(m.storeRestoreFolder) &&
                JXFuzz::writeFile(m.storeRestoreFolder + QLatin1String("/MIRDO.bin"),
                                  QByteArray(kRestoreInternalSize, 'i')) &&
                JXFuzz::writeFile(m.storeRestoreFolder + QLatin1String("/MIRDOExData.bin"), m.storeRestoreImage),
            "cannot write the factory package of a store");
    m.otherFlash = QByteArray(m.empties[0].constData(), kFlashSize);
    m.otherFlash.replace(kProfilePage + 800, 16, QByteArray(16, 'q'));
    m.other.reset(new JXSimulatedFlashDevice);
    m.other->setExternalFlash(QByteArray(m.otherFlash.constData(), kFlashSize));
    m.other->setInternalFlash(QByteArray(m.erasedLanguageArea.constData(), kLanguageAreaSize));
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
