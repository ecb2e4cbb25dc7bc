// Linked into a test program, from its start: a file call of the window thread that names something on a simulated
// device went past the library's gate, and stops the program (see JXFileCallWatch::guardWindowThread).

#include "jxfilecallwatch.h"

namespace {

const bool s_guarded = [] {
    JXFileCallWatch::guardWindowThread();
    return true;
}();

} // namespace
