#include "system/jxcallsitetable.h"

#include <cstring>

namespace {

// Pointer encodings: the low four bits say how a value is stored, the next three what it is relative to.
constexpr unsigned kOmit = 0xff;
constexpr unsigned kFormatMask = 0x0f;
constexpr unsigned kApplicationMask = 0x70;
constexpr unsigned kIndirect = 0x80;
constexpr unsigned kAbsolute = 0x00;
constexpr unsigned kUleb128 = 0x01;
constexpr unsigned kUdata4 = 0x03;
constexpr unsigned kUdata8 = 0x04;
constexpr unsigned kSdata4 = 0x0b;
constexpr unsigned kSdata8 = 0x0c;
constexpr unsigned kPcRelative = 0x10;

// Reads forward, never past end; a read that would is a failure, and every later read fails too.
class Reader
{
public:
    Reader(const unsigned char* at, const unsigned char* end) : m_at(at), m_end(end) {}

    bool failed() const { return m_failed; }
    const unsigned char* at() const { return m_at; }
    size_t left() const { return size_t(m_end - m_at); }

    unsigned byte()
    {
        if (m_failed || m_at == m_end)
            return fail();
        return *m_at++;
    }

    uint64_t uleb128()
    {
        uint64_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            if (shift >= 64)
                return fail();
            const unsigned part = byte();
            if (m_failed)
                return 0;
            value |= uint64_t(part & 0x7f) << shift;
            if (!(part & 0x80))
                return value;
        }
    }

    // A value stored as the encoding's format says. An offset or a size that reads negative fails.
    uint64_t value(unsigned format, bool isOffset = true)
    {
        switch (format) {
        case kUleb128: return uleb128();
        case kUdata4: return fixed<uint32_t>();
        case kSdata4: {
            const int32_t value = fixed<int32_t>();
            return value < 0 && isOffset ? fail() : uint64_t(value);
        }
        case kUdata8: return fixed<uint64_t>();
        case kSdata8: {
            const int64_t value = fixed<int64_t>();
            return value < 0 && isOffset ? fail() : uint64_t(value);
        }
        case kAbsolute: return fixed<uintptr_t>();
        default: return fail();
        }
    }

private:
    template <class Type> Type fixed()
    {
        Type value = 0;
        if (m_failed || left() < sizeof(value))
            return Type(fail());
        memcpy(&value, m_at, sizeof(value));
        m_at += sizeof(value);
        return value;
    }

    uint64_t fail()
    {
        m_failed = true;
        return 0;
    }

    const unsigned char* m_at;
    const unsigned char* const m_end;
    bool m_failed = false;
};

bool isKnownFormat(unsigned format)
{
    return format == kAbsolute || format == kUleb128 || format == kUdata4 || format == kSdata4 || format == kUdata8 ||
           format == kSdata8;
}

// Where a pointer of the header may be, absolute or relative to its own place: what gcc and clang write. Only its
// size matters here; the type table's entries may also be reached through a pointer.
bool isKnownPointer(unsigned encoding, bool indirectAllowed)
{
    if ((encoding & kIndirect) && !indirectAllowed)
        return false;
    const unsigned application = encoding & kApplicationMask;
    return isKnownFormat(encoding & kFormatMask) && (application == 0 || application == kPcRelative);
}

} // namespace

JXCallSite lookUpCallSite(const unsigned char* table, size_t size, uintptr_t regionStart, uintptr_t point) noexcept
{
    if (!table)
        return JXCallSite::NoTable;
    Reader header(table, table + size);
    // Where landing pads are counted from: the presence of one is all that matters here, not where it lies.
    const unsigned landingPadStart = header.byte();
    if (landingPadStart != kOmit) {
        if (!isKnownPointer(landingPadStart, false))
            return JXCallSite::CannotTell;
        static_cast<void>(header.value(landingPadStart & kFormatMask, false));
    }
    const unsigned typeTable = header.byte();
    if (typeTable != kOmit) {
        // The type table's own encoding matters for a handler's type, which the personality reads during a forced
        // unwinding too.
        if (!isKnownPointer(typeTable, true))
            return JXCallSite::CannotTell;
        static_cast<void>(header.uleb128());
    }
    const unsigned callSite = header.byte();
    // Offsets from the region's start, never pointers: relative to nothing.
    if (callSite != kUleb128 && callSite != kUdata4 && callSite != kSdata4)
        return JXCallSite::CannotTell;
    const uint64_t length = header.uleb128();
    if (header.failed() || length > header.left())
        return JXCallSite::CannotTell;
    // The records, read as the personality reads them, in order: the first whose range holds the point answers, and
    // one that starts after it ends the search.
    Reader records(header.at(), header.at() + length);
    while (records.left() > 0) {
        const uint64_t start = records.value(callSite);
        const uint64_t span = records.value(callSite);
        const uint64_t landingPad = records.value(callSite);
        // The first action of a chain of handlers and filters; none where the landing pad only cleans up.
        const uint64_t action = records.uleb128();
        if (records.failed() || start > UINTPTR_MAX - regionStart || span > UINTPTR_MAX - regionStart - start)
            return JXCallSite::CannotTell;
        if (point < regionStart + start)
            return JXCallSite::NoEntry;
        if (point < regionStart + start + span)
            return !landingPad ? JXCallSite::NoLandingPad : action ? JXCallSite::Handler : JXCallSite::LandingPad;
    }
    return JXCallSite::NoEntry;
}
