// The per-pixel side of the gain-window scan: the image values of each
// decoded frame taken in, kept as the extremes (linear window) or as how
// often each value occurs (non-linear window). Kept apart from the scan,
// which reads and checks the records, so that the fuzz build can leave the
// per-pixel loops without comparison hooks.
#pragma once

#include <cstdint>

namespace tavrin {

// The smallest and largest image value of the frames taken in.
struct WindowExtremes {
    uint16_t lo = 65535;
    uint16_t hi = 0;
    // `image` holds `count` 16-bit values in host order, as decoded.
    void take(const uint8_t* image, int32_t count);
};

// How often each image value occurs over the frames taken in: one scan gives
// both the extremes and, for any window, the histogram a second scan of the
// same frames would count. The counters come in blocks of 4096 values, made
// for the span of values a slice of pixels shows before it is counted, so
// that memory and the work after the scan follow the values' spread, not the
// 65536 a value can take. A block (about 100 KB) stays below the size from
// which allocators map fresh pages for every allocation.
class WindowValueCounts {
public:
    static constexpr uint32_t kBlockShift = 12;
    static constexpr uint32_t kBlockValues = 1u << kBlockShift;
    static constexpr uint32_t kBlocks = 65536 / kBlockValues;
    // Neighbouring pixels mostly share a value: pixel i counts in set i % 3,
    // so that one increment seldom waits for the one before. The sets lie a
    // little more than a block apart, so that the same value of two sets
    // does not fall on addresses the processor takes for one another.
    static constexpr uint32_t kSets = 3;
    static constexpr uint32_t kSetStride = kBlockValues + 16;

    WindowValueCounts() = default;
    ~WindowValueCounts();
    WindowValueCounts(const WindowValueCounts&) = delete;
    WindowValueCounts& operator=(const WindowValueCounts&) = delete;

    // `image` holds `count` 16-bit values in host order, as decoded.
    void take(const uint8_t* image, int32_t count);

    // True when a block of counters could not be made: the counts are then
    // incomplete and must not be used.
    bool failed() const { return failed_; }

    // The smallest and largest value that occurs; false when none does.
    bool extremes(uint32_t& lo, uint32_t& hi);

    // The 32 bins of the window [low, high), low < high: a value below it
    // counts in the first bin, one at or above it in the last.
    void bins(uint32_t low, uint32_t high, uint64_t (&counters)[32]);

private:
    // Makes the blocks of values lo ... hi; false when out of memory.
    bool cover(uint32_t lo, uint32_t hi);
    // Adds each block's other counter sets into its first, once, before reading.
    void merge();
    // The merged counts of values from ... to - 1.
    uint64_t sum(uint32_t from, uint32_t to) const;

    // Per block: kSets sets of kBlockValues counters, kSetStride apart.
    // Null: not made (no slice's values spanned the block).
    uint64_t* blocks_[kBlocks] = {};
    bool failed_ = false;
    bool merged_ = false;
};

}  // namespace tavrin
