/*
 * Describes a 2 MB external flash as an array of 32-bit layout words, and finds, caches and
 * rewrites the current flash header inside the header area. The constructor sets the fixed words.
 * initialFlashDef must run before the per-area words are read, and it picks one of two tables from
 * a four-character version. getFlashHeader asks the store for the header area once and keeps
 * pointers into it until forgetFlashHeader drops them. flushFlashHeader rewrites the cached header
 * as slot 0 of a wiped area, recomputing its total and checksum.
 */
#include "psf/gen2/jxextflashinfo_2m.h"

#include <QtEndian>

#include <cstring>

#include "jxlog.h"
#include "psf/jxpsfstore.h"

namespace {

const unsigned int kHeaderAreaEnd = 0x6000;
const unsigned int kDistHeaderEnd = 0x7000;
const unsigned int kFlashSize = 0x200000;
const unsigned int kProfileStart = 0x1F9000;
const unsigned int kProfilePageSize = 0x1000;

// The words that differ between the two tables.
const int kFirstTableWord = JXExtFlashInfo_2M::POIAreaStart;
// Counts the words from POIAreaStart through UserInfoLogTableSize inclusive, hence the +1. The
// static_asserts below tie both tables to this count, so a word added to the layout but not to
// both tables stops the build.
const int kTableWords = JXExtFlashInfo_2M::UserInfoLogTableSize - kFirstTableWord + 1;

// Words 2 to 41 for data-store version 1510.
const unsigned int kLayoutA[] = {
    0x6154,   0x6170,   0x6D28,   3000,     // POI: area start, table start, area end, table size
    0x6D28,   0x6D40,   0x80000,  0x792C0,  // workouts
    0x80000,  0x80018,  0x882F0,  0x82D8,   // routes
    0x89000,  0xA5000,  0x1C000,            // laps: start, end, size
    0xA5000,  0xA8DE0,  0x3DE0,             // intervals
    0xA9000,  0xA9010,  0xB1000,  0x7FF0,   // workout logs
    0xB1000,  0xB1018,  0,        0x14F000, 0, 0x9DFE8, 0, 0, 0, 0, // tracks
    0x14F000, 0x14F018, 0x1EA000, 0x9AFE8,  // sensor logs
    0x1EA000, 0x1EA018, 0x1EEF8C, 0x4F74,   // user-info logs
};

// Words 2 to 41 for every other version.
const unsigned int kLayoutB[] = {
    0x6154,   0x6170,   0x6D28,   3000,
    0x6D28,   0x6D40,   0x7AC86,  0x73F46,
    0x7AC86,  0x7AC9E,  0x82F76,  0x82D8,
    0x83000,  0x9F000,  0x1C000,
    0x9F000,  0xA2DE0,  0x3DE0,
    0xA3000,  0xA3010,  0xAB000,  0x7FF0,
    0xAB000,  0xAB018,  0,        0x121000, 0, 0x75FE8, 0, 0, 0, 0,
    0x121000, 0x121018, 0x167000, 0x45FE8,
    0x167000, 0x167018, 0x16BF8C, 0x4F74,
};
static_assert(sizeof(kLayoutA) == kTableWords * sizeof(unsigned int), "layout A covers words 2 to 41");
static_assert(sizeof(kLayoutB) == kTableWords * sizeof(unsigned int), "layout B covers words 2 to 41");

// Slots rewritten by a flush: the first two erase blocks of the header area.
const int kFlushedBytes = 8192;
// Only the first 224 bytes of the current header survive a flush; anything a header holds past
// them is wiped with the area.
const int kKeptHeaderBytes = 224;
const int kReservedStart = 2;
const int kReservedEnd = 66;
// The checksum covers bytes 66 to 219, just past the reserved run and before the checksum's own
// position in the kept bytes.
const int kChecksumFirstByte = 66;
const int kChecksumEndByte = 220;
const int kEraseMarkOffset = 4096;
const quint32 kEraseMark = 0x44332211;
const quint16 kMagic = 0xAA55;
// A slot whose first 16-bit word reads 0xFFFF counts as free; currentHeaderOffset treats the slot
// before the first free one as current.
const quint16 kFreeSlot = 0xFFFF;

// The room left of every area that counts towards the total; the user-info logs do not.
const int kCountedRoomWords[] = {
    JXExtFlashInfo_2M::WorkoutRoomLeft, JXExtFlashInfo_2M::RouteRoomLeft,      JXExtFlashInfo_2M::LapRoomLeft,
    JXExtFlashInfo_2M::IntervalRoomLeft, JXExtFlashInfo_2M::WorkoutLogRoomLeft, JXExtFlashInfo_2M::TrackRoomLeft,
    JXExtFlashInfo_2M::SensorLogRoomLeft,
};

} // namespace

JXExtFlashInfo_2M::JXExtFlashInfo_2M(JXPSFStore* store) : m_store(store)
{
    // Word 42 is reserved and never set; zero keeps it from reading as garbage.
    memset(m_layout, 0, sizeof(m_layout));
    // The header area's end doubles as the image offset where the data store begins; JXPSF_1_5
    // adds management offsets to this word.
    m_layout[PSFBase] = kHeaderAreaEnd;
    m_layout[DistHeaderEnd] = kDistHeaderEnd;
    m_layout[FlashSize] = kFlashSize;
    m_layout[ProfileStart] = kProfileStart;
    m_layout[ProfilePageSize] = kProfilePageSize;
}

void JXExtFlashInfo_2M::initialFlashDef(const unsigned char* version)
{
    // Only the exact characters 1510 in the first four bytes pick layout A. A null version or any
    // other text falls to layout B, and a non-null version must have at least four readable bytes.
    const bool tableA = version && version[0] == '1' && version[1] == '5' && version[2] == '1' && version[3] == '0';
    // Both tables are the same size by the static_asserts, so sizeof(kLayoutA) is right for either
    // source.
    memcpy(m_layout + kFirstTableWord, tableA ? kLayoutA : kLayoutB, sizeof(kLayoutA));
}

const unsigned int* JXExtFlashInfo_2M::getFlashDef() const
{
    return m_layout;
}

char* JXExtFlashInfo_2M::getFlashHeader()
{
    // Later calls reuse the pointer until forgetFlashHeader clears it, so the area is loaded and
    // searched only once.
    if (m_header)
        return m_header;
    char* area = nullptr;
    if (!m_store || !m_store->loadFlashInfoFrame(&area) || !area) {
        JX_WARNING << "flash header area not available";
        return nullptr;
    }
    m_area = area;
    const int current = currentHeaderOffset(area, int(kHeaderAreaEnd));
    if (current < 0) {
        JX_WARNING << "no free slot in the flash header area";
        return nullptr;
    }
    m_header = area + current;
    return m_header;
}

int JXExtFlashInfo_2M::currentHeaderOffset(const char* area, int areaSize)
{
    const int slotCount = areaSize / SlotSize;
    for (int slot = 0; slot < slotCount; ++slot) {
        // Example: with slots 0 to 2 written and slot 3 free this returns 2 * SlotSize. If no slot
        // in the area is free it returns -1, and getFlashHeader fails.
        if (qFromLittleEndian<quint16>(area + slot * SlotSize) != kFreeSlot)
            continue;
        // The slots are a ring: with slot 0 free the newest header is the last slot.
        return (slot == 0 ? slotCount - 1 : slot - 1) * SlotSize;
    }
    return -1;
}

void JXExtFlashInfo_2M::forgetFlashHeader()
{
    // The next getFlashHeader then asks the store for the area again and searches the slots anew.
    m_header = nullptr;
    m_area = nullptr;
}

void JXExtFlashInfo_2M::flushFlashHeader()
{
    if (!m_header || !m_area)
        return;
    char kept[kKeptHeaderBytes];
    // The copy must precede the wipe, because the current header lies inside the area and may sit
    // in the 8192 bytes about to be set to 0xFF.
    memcpy(kept, m_header, sizeof(kept));
    memset(m_area, 0xFF, kFlushedBytes);
    memcpy(m_area, kept, sizeof(kept));
    m_header = m_area;

    qToLittleEndian<quint16>(kMagic, m_header + Magic);
    // Bytes 2 to 65 are forced back to the erased value after the magic is set at the start.
    memset(m_header + kReservedStart, 0xFF, kReservedEnd - kReservedStart);

    // POI room left is read as 16 bits, and the counted areas as 32 bits; user-info log room is
    // left out of the total.
    quint32 total = qFromLittleEndian<quint16>(m_header + POIRoomLeft);
    for (int word : kCountedRoomWords)
        total += qFromLittleEndian<quint32>(m_header + word);
    qToLittleEndian<quint32>(total, m_header + TotalRoomLeft);

    quint32 sum = 0;
    // At most 154 bytes of 255 each sum to 39270, which fits in 16 bits, so the shift into the
    // upper half loses nothing; a sum of 0x1234 is stored as 0x12340000.
    for (int offset = kChecksumFirstByte; offset < kChecksumEndByte; ++offset)
        sum += quint8(m_header[offset]);
    qToLittleEndian<quint32>(sum << 16, m_header + Checksum);

    // Marking slot 1 free makes currentHeaderOffset pick slot 0, the header just written, on the
    // next search.
    qToLittleEndian<quint16>(kFreeSlot, m_area + SlotSize);
    qToLittleEndian<quint32>(kEraseMark, m_area + kEraseMarkOffset);
}

unsigned int JXExtFlashInfo_2M::getFlashSize() const
{
    return m_layout[FlashSize];
}

unsigned int JXExtFlashInfo_2M::getTotalStorageSize() const
{
    // The total storage reported is the track table's size word, not the flash size.
    return m_layout[TrackTableSize];
}

unsigned int JXExtFlashInfo_2M::getFreeStorageSize()
{
    const char* header = getFlashHeader();
    // Returns 0 when the header cannot be had, which reads the same as a full track area.
    return header ? qFromLittleEndian<quint32>(header + TrackRoomLeft) : 0;
}
