#ifndef JXCALLSITETABLE_H
#define JXCALLSITETABLE_H

#include <cstddef>
#include <cstdint>

// What a frame's language-specific data (the except-table format the C++ personality reads) says of one point in
// that frame, as the personality reads it while a forced unwinding passes the frame.
enum class JXCallSite {
    NoTable,      // no language data: the unwinding passes the frame
    NoLandingPad, // an entry without a landing pad: the unwinding passes, nothing of this frame runs
    LandingPad,   // an entry whose landing pad runs only cleanups of this frame
    Handler,      // an entry whose landing pad may run a handler: a catch-all catches the unwinding itself
    NoEntry,      // no entry: the C++ personality calls std::terminate here
    CannotTell,   // a table that does not parse, or an encoding not known here
};

// Looks point up in table, reading at most size bytes of it (null: NoTable). point is where the frame is: a return
// address less one, as the personality looks it up. Async-signal-safe: no allocation, no lock.
JXCallSite lookUpCallSite(const unsigned char* table, size_t size, uintptr_t regionStart, uintptr_t point) noexcept;

#endif
