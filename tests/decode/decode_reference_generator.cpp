// Writes decode_reference.txt: run by hand on the 64-bit Linux build when
// the decoder's defined outputs change, e.g.
//   build/release/tests/decode/decode_reference_generator tests/decode/decode_reference.txt
#include <cstdio>

#include "core/device_handle.h"
#include "decode/decode_fixture.h"
#include "decode/decode_reference.h"

// Needs no camera: the handle gets its geometry by hand, then digestLines decodes the fixed frames
// and one line per frame and model goes to the given path. The exit code is 2 for wrong arguments
// and 1 for a failure.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    tavrin::DeviceHandle* handle = nullptr;
    if (tavrin::createHandle(&handle) != TAV_OK) return 1;
    tavrin::test::giveCameraGeometry(handle);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) return 1;
    std::fprintf(out, "# Decode digests of the 64-bit Linux build: <frame> <model 0 full, 1 plain> and\n"
                      "# one FNV-1a digest per decode type (tests/decode/decode_reference.h).\n");
    for (const std::string& line : tavrin::test::reference::digestLines(handle)) {
        std::fprintf(out, "%s\n", line.c_str());
    }
    TavLib_Release(handle);
    // A buffered write may first fail at the flush in fclose, so its result counts.
    return std::fclose(out) == 0 ? 0 : 1;
}
