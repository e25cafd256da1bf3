// Fuzz target: the stream header reader on arbitrary lines. An accepted
// line must carry the camera's geometry, and the values it gave must come
// back from a header written with them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "recording/recording_format.h"

using namespace tavrin;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// The line in a heap block of exactly its length, so that a read past it is caught.
TavResult parseExact(const uint8_t* data, size_t size, StreamHeader* header) {
    std::unique_ptr<char[]> line(new char[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(line.get(), data, size);
    return parseStreamHeader(line.get(), size, header);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StreamHeader header{};
    const TavResult result = parseExact(data, size, &header);
    check(result == TAV_OK || result == TAV_INVALID_FILE_FORMAT);
    if (result != TAV_OK) return 0;
    check(header.width == kRecordingWidth && header.height == kRecordingHeight);
    check(size >= kStreamHeaderMinLength && data[size - 1] == '\n');

    if (header.rateNumerator <= 999999999u && header.rateDenominator <= 999999999u) {
        char line[kStreamHeaderCapacity];
        const size_t length = formatStreamHeader(line, sizeof line, 80, 65, static_cast<int32_t>(header.rateNumerator),
                                                 static_cast<int32_t>(header.rateDenominator), header.version,
                                                 header.vendorID, header.productID);
        check(length > 0);
        StreamHeader again{};
        check(parseStreamHeader(line, length, &again) == TAV_OK);
        check(again.rateNumerator == header.rateNumerator && again.rateDenominator == header.rateDenominator);
        check(again.vendorID == header.vendorID && again.productID == header.productID);
        check(again.version == header.version);
    }
    return 0;
}
