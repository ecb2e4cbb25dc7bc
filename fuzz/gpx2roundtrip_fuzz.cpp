// libFuzzer target for the round trip of a second-generation GPX document: built from the input, written,
// read back and compared field by field (gpxroundtrip.h). Each value reads back as written, or the writer refused
// the document with a logged reason.

#include <cstdint>

#include "gpxroundtrip.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    JXRoundTrip::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return JXRoundTrip::gpxRoundTrip<GHGpx2>("gpx2roundtrip", data, size);
}
