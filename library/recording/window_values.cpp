#include "recording/window_values.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tavrin {

namespace {

// The image as decoding writes it: 16-bit values in host order.
inline uint32_t valueAt(const uint8_t* image, int32_t i) {
    uint16_t value;
    std::memcpy(&value, image + 2 * i, sizeof value);
    return value;
}

}  // namespace

void WindowExtremes::take(const uint8_t* image, int32_t count) {
    uint32_t low = lo;
    uint32_t high = hi;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t v = valueAt(image, i);
        low = v < low ? v : low;
        high = v > high ? v : high;
    }
    lo = static_cast<uint16_t>(low);
    hi = static_cast<uint16_t>(high);
}

WindowValueCounts::~WindowValueCounts() {
    for (uint64_t* block : blocks_) std::free(block);
}

bool WindowValueCounts::cover(uint32_t lo, uint32_t hi) {
    for (uint32_t block = lo >> kBlockShift; block <= hi >> kBlockShift; ++block) {
        if (blocks_[block] != nullptr) continue;
        blocks_[block] = static_cast<uint64_t*>(std::calloc(kSets * kSetStride, sizeof(uint64_t)));
        if (blocks_[block] == nullptr) return false;
    }
    return true;
}

void WindowValueCounts::take(const uint8_t* image, int32_t count) {
    if (failed_) return;
    // Slice by slice: the values copied out, their extremes (taken with the
    // top bit flipped, as signed 16-bit numbers, which the compiler turns
    // into vector minima and maxima), the blocks they span made, then the
    // values counted.
    constexpr int32_t kSlice = 1024;
    constexpr uint32_t kMask = kBlockValues - 1;
    uint16_t values[kSlice];
    uint64_t* const* const blocks = blocks_;
    for (int32_t at = 0; at < count; at += kSlice) {
        const int32_t n = count - at < kSlice ? count - at : kSlice;
        std::memcpy(values, image + 2 * at, static_cast<size_t>(n) * 2);
        int16_t lo = INT16_MAX;
        int16_t hi = INT16_MIN;
        for (int32_t i = 0; i < n; ++i) {
            const int16_t flipped = static_cast<int16_t>(values[i] ^ 0x8000u);
            lo = flipped < lo ? flipped : lo;
            hi = flipped > hi ? flipped : hi;
        }
        if (!cover(static_cast<uint16_t>(lo) ^ 0x8000u, static_cast<uint16_t>(hi) ^ 0x8000u)) {
            failed_ = true;
            return;
        }
        int32_t i = 0;
        for (; i + 2 < n; i += 3) {
            const uint32_t a = values[i];
            const uint32_t b = values[i + 1];
            const uint32_t c = values[i + 2];
            ++blocks[a >> kBlockShift][a & kMask];
            ++blocks[b >> kBlockShift][kSetStride + (b & kMask)];
            ++blocks[c >> kBlockShift][2 * kSetStride + (c & kMask)];
        }
        for (; i < n; ++i) ++blocks[values[i] >> kBlockShift][values[i] & kMask];
    }
}

void WindowValueCounts::merge() {
    if (merged_) return;
    merged_ = true;
    for (uint64_t* counts : blocks_) {
        if (counts == nullptr) continue;
        for (uint32_t v = 0; v < kBlockValues; ++v) {
            counts[v] += counts[kSetStride + v] + counts[2 * kSetStride + v];
        }
    }
}

bool WindowValueCounts::extremes(uint32_t& lo, uint32_t& hi) {
    merge();
    uint32_t first = 0;
    while (first < kBlocks && blocks_[first] == nullptr) ++first;
    if (first == kBlocks) return false;
    uint32_t last = kBlocks - 1;
    while (blocks_[last] == nullptr) --last;
    // The first and last blocks made hold a slice's smallest and largest
    // value (blocks between may hold none).
    uint32_t v = 0;
    while (blocks_[first][v] == 0) ++v;
    lo = (first << kBlockShift) + v;
    v = kBlockValues - 1;
    while (blocks_[last][v] == 0) --v;
    hi = (last << kBlockShift) + v;
    return true;
}

uint64_t WindowValueCounts::sum(uint32_t from, uint32_t to) const {
    uint64_t total = 0;
    while (from < to) {
        const uint32_t block = from >> kBlockShift;
        const uint32_t blockEnd = (block + 1) << kBlockShift;
        const uint32_t end = to < blockEnd ? to : blockEnd;
        if (const uint64_t* counts = blocks_[block]) {
            const uint32_t base = block << kBlockShift;
            for (uint32_t v = from; v < end; ++v) total += counts[v - base];
        }
        from = end;
    }
    return total;
}

void WindowValueCounts::bins(uint32_t low, uint32_t high, uint64_t (&counters)[32]) {
    merge();
    // Value v of the window falls into bin (v - low) x 32 / width, so bin k
    // holds the values from low + ceil(k x width / 32) up to the next bin's
    // first: each bin is the sum over one run of counters. Values below the
    // window count in the first bin, those at or above it where the last
    // value of the window does.
    const uint64_t width = high - low;
    for (uint32_t k = 0; k < 32; ++k) {
        const uint32_t from = low + static_cast<uint32_t>((k * width + 31) / 32);
        const uint32_t to = low + static_cast<uint32_t>(((k + 1) * width + 31) / 32);
        counters[k] = sum(from, to);
    }
    counters[0] += sum(0, low);
    counters[(width - 1) * 32 / width] += sum(high, 65536);
}

}  // namespace tavrin
