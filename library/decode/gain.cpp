#include "decode/gain.h"

#include "decode/decode_cache.h"
#include "decode/gain_avx2.h"

namespace tavrin {

namespace {

constexpr uint32_t kGainLevels = 1024;
constexpr uint32_t kBins = 32;

void scanExtremes(const uint16_t* image, int32_t count, uint32_t* low, uint32_t* high) {
    uint32_t lo = 65535;
    uint32_t hi = 0;
    const int32_t done = extremesAvx2(image, count, &lo, &hi);
    for (int32_t i = done; i < count; ++i) {
        const uint32_t v = image[i];
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    *low = lo;
    *high = hi;
}

// A window from the recording that the non-linear mapping can use: a
// nonzero width that is a multiple of 1024 (it divides by the width and by
// its 32nd part) and a table whose bins stay within the 1024 gain levels
// (the gain values index the palettes).
bool usableNonLinearWindow(const DeviceHandle* handle) TAV_REQUIRES(handle->decodeMutex) {
    const GainBin* table = handle->timeBasedNonLinearTable;
    if (handle->timeBasedNonLinearValid == 0 || table == nullptr) return false;
    if (handle->timeBasedNonLinearHigh <= handle->timeBasedNonLinearLow) return false;
    if ((handle->timeBasedNonLinearHigh - handle->timeBasedNonLinearLow) % kGainLevels != 0) return false;
    for (uint32_t bin = 0; bin < kBins; ++bin) {
        if (table[bin].base > kGainLevels || table[bin].share > kGainLevels - table[bin].base) return false;
    }
    return true;
}

}  // namespace

void windowLevels(const Window& window, const uint16_t* values, int32_t count, uint16_t* levels) {
    for (int32_t i = windowLevelsAvx2(window, values, count, levels); i < count; ++i) {
        levels[i] = static_cast<uint16_t>(window.level(values[i]));
    }
}

void linearGain(DeviceHandle* handle, const uint16_t* image) {
    const int32_t count = handle->pixelCount;
    uint16_t* gain = handle->gainBuffer;
    uint32_t lo;
    uint32_t hi;
    // A window whose maximum lies below its minimum is not one; the frame's
    // own extremes serve instead.
    if (handle->timeBasedAGC != 0 && handle->timeBasedLinearValid != 0 &&
        handle->timeBasedLinearMax >= handle->timeBasedLinearMin) {
        lo = handle->timeBasedLinearMin;
        hi = handle->timeBasedLinearMax;
    } else {
        scanExtremes(image, count, &lo, &hi);
    }
    const uint32_t width = hi - lo;
    if (width == 0) {
        for (int32_t i = 0; i < count; ++i) gain[i] = 0;
        return;
    }
    // e = 0 below lo, v - lo inside, width - 1 at or above hi: the offset
    // clamped into the window, as for the manual range.
    windowLevels(Window(lo, width, kGainLevels), image, count, gain);
}

namespace {

// The table of a frame from the number of its pixels in each bin.
bool tableOfCounts(const uint32_t counts[kBins], GainBin table[kBins]) {
    uint32_t total = 0;
    for (uint32_t bin = 0; bin < kBins; ++bin) total += counts[bin];
    if (total == 0) return false;
    const Quotient perTotal(static_cast<double>(total));  // exact: count x 1024 stays below 2^42
    for (uint32_t bin = 0; bin < kBins; ++bin) {
        table[bin].share = static_cast<uint32_t>(perTotal.of(static_cast<double>(counts[bin] * kGainLevels)));
        table[bin].base = bin == 0 ? 0 : table[bin - 1].base + table[bin - 1].share;
    }
    return true;
}

// The gain of one value, in full: bin = (e x 32) / width = e / B and
// e mod B = e - bin x B for a width of 32 bins of B values.
struct NonLinearMapping {
    NonLinearMapping(uint32_t lo, uint32_t width, const GainBin* table)
        : bins(lo, width, kBins), binWidth(width / kBins), perBin(static_cast<double>(width / kBins)), table(table) {}

    uint16_t gainOf(uint16_t value) const {
        const double e = bins.offset(value);
        const uint32_t bin = static_cast<uint32_t>(bins.quotient.of(e * bins.scale));
        const double withinBin = e - static_cast<double>(bin) * binWidth;
        const GainBin& entry = table[bin];
        const uint32_t g = static_cast<uint32_t>(perBin.of(withinBin * entry.share)) + entry.base;
        // Below base + share, so below 1024 for every bin that this frame's
        // own pixels filled; a recording's table can hold an empty top bin
        // with base 1024, which a pixel of another frame may fall into.
        return static_cast<uint16_t>(g < kGainLevels ? g : kGainLevels - 1);
    }

    Window bins;
    uint32_t binWidth;
    Quotient perBin;
    const GainBin* table;
};

// The gain of every value first ... last into gains[0 ...], first and
// last + 1 multiples of 16. The window starts at a multiple of 1024 and its
// bins are runs of B values, B a multiple of 32: so every run of sixteen
// values from a multiple of 16 lies inside one bin, or wholly below or above
// the window. Inside a bin the gain is base + floor(within x share / B) for
// consecutive `within`, the level of a window of width B and scale share,
// worked out sixteen values at a time; values outside the window (only a
// recording's window leaves any) share the gain of its nearest end.
void gainsByValue(const NonLinearMapping& mapping, uint32_t lo, uint32_t first, uint32_t last, uint16_t* gains) {
    const uint32_t B = mapping.binWidth;
    const uint32_t hi = lo + B * kBins;
    for (uint32_t v = first; v <= last;) {
        uint16_t* out = gains + (v - first);
        if (v < lo || v >= hi) {
            const uint16_t g = mapping.gainOf(static_cast<uint16_t>(v));
            for (int k = 0; k < 16; ++k) out[k] = g;
            v += 16;
            continue;
        }
        const uint32_t bin = (v - lo) / B;
        const GainBin& entry = mapping.table[bin];
        const uint32_t end = lo + (bin + 1) * B - 1 < last ? lo + (bin + 1) * B - 1 : last;  // last value in this bin
        const int32_t count = static_cast<int32_t>(end - v + 1);
        const uint32_t within = v - lo - bin * B;
        const Window ramp(0, B, entry.share);
        for (int32_t k = 0; k < count; ++k) {
            const uint32_t g = entry.base + static_cast<uint32_t>(ramp.level(static_cast<uint16_t>(within + k)));
            out[k] = static_cast<uint16_t>(g < kGainLevels ? g : kGainLevels - 1);
        }
        v = end + 1;
    }
}

}  // namespace

namespace {

// The window and table of a frame's non-linear gain, and its extremes.
struct NonLinearWindow {
    uint32_t vmin;
    uint32_t vmax;
    uint32_t lo;
    uint32_t width;
    const GainBin* recorded;  // the recording's table, or null for the frame's own
};

// The frame's own window from its extremes.
void ownWindow(uint32_t vmin, uint32_t vmax, uint32_t* lo, uint32_t* width) {
    *lo = vmin & ~(kGainLevels - 1);
    *width = (vmax & ~(kGainLevels - 1)) + kGainLevels - *lo;
}

// The recording's window where it serves, else the frame's own.
void nonLinearWindowOf(const DeviceHandle* handle, const uint16_t* image, NonLinearWindow* window)
    TAV_REQUIRES(handle->decodeMutex) {
    scanExtremes(image, handle->pixelCount, &window->vmin, &window->vmax);
    // A broken window from the recording is passed over for the frame's own.
    if (handle->timeBasedAGC != 0 && usableNonLinearWindow(handle)) {
        window->lo = handle->timeBasedNonLinearLow;
        window->width = handle->timeBasedNonLinearHigh - handle->timeBasedNonLinearLow;
        window->recorded = handle->timeBasedNonLinearTable;
    } else {
        ownWindow(window->vmin, window->vmax, &window->lo, &window->width);
        window->recorded = nullptr;
    }
}

// The window part of a plan.
void planWindow(uint32_t lo, uint32_t width, HistogramPlan* plan) {
    plan->bins = Window(lo, width, kBins);
    plan->binWidth = width / kBins;
}

// The table part of a plan.
void planTable(const GainBin* table, HistogramPlan* plan) {
    for (uint32_t bin = 0; bin < kBins; ++bin) plan->table[bin] = table[bin];
}

// The number of the frame's pixels in each bin of the plan's window, and,
// where binBytes is given and the registers count them, their bins; where
// low and high are given, the frame's extremes too.
void countBins(const HistogramPlan& plan, const uint16_t* image, int32_t count, uint32_t counts[kBins],
               uint8_t* binBytes, uint32_t* low = nullptr, uint32_t* high = nullptr) {
    for (uint32_t bin = 0; bin < kBins; ++bin) counts[bin] = 0;
    uint32_t lo = 65535;
    uint32_t hi = 0;
    for (int32_t i = binCountsAvx2(plan, image, count, counts, binBytes, &lo, &hi); i < count; ++i) {
        ++counts[plan.bins.level(image[i])];
        lo = image[i] < lo ? image[i] : lo;
        hi = image[i] > hi ? image[i] : hi;
    }
    if (low != nullptr) {
        *low = lo;
        *high = hi;
    }
}

}  // namespace

bool planHistogramGains(DeviceHandle* handle, const uint16_t* image, HistogramPlan* plan) {
    DecodeCache* cache = handle->decodeCache;
    if (!histogramGainsInRegisters() || cache == nullptr) return false;
    const int32_t count = handle->pixelCount;
    // The bins are counted, and kept, also under the recording's table:
    // the gains are worked out from them.
    uint8_t* bins = cache->histogramBins(count);
    uint32_t counts[kBins];
    const GainBin* recorded = nullptr;
    if (handle->timeBasedAGC != 0 && usableNonLinearWindow(handle)) {
        recorded = handle->timeBasedNonLinearTable;
        planWindow(handle->timeBasedNonLinearLow, handle->timeBasedNonLinearHigh - handle->timeBasedNonLinearLow,
                   plan);
        if (!plan->bins.narrow) return false;
        countBins(*plan, image, count, counts, bins);
    } else {
        // Counted under the last frame's window while the extremes are
        // found; again under this frame's own where that is another.
        uint32_t vmin;
        uint32_t vmax;
        uint32_t lo;
        uint32_t width;
        bool counted = false;
        if (cache->histogramWindowValid != 0) {
            planWindow(cache->histogramLow, cache->histogramWidth, plan);
            countBins(*plan, image, count, counts, bins, &vmin, &vmax);
            ownWindow(vmin, vmax, &lo, &width);
            counted = lo == cache->histogramLow && width == cache->histogramWidth;
        } else {
            scanExtremes(image, count, &vmin, &vmax);
            ownWindow(vmin, vmax, &lo, &width);
        }
        cache->histogramWindowValid = 1;
        cache->histogramLow = lo;
        cache->histogramWidth = width;
        if (!counted) {
            planWindow(lo, width, plan);
            if (!plan->bins.narrow) return false;
            countBins(*plan, image, count, counts, bins);
        }
    }
    GainBin frameTable[kBins];
    if (recorded == nullptr && !tableOfCounts(counts, frameTable)) return false;
    planTable(recorded != nullptr ? recorded : frameTable, plan);
    plan->binBytes = bins;
    return true;
}

void histogramGains(const HistogramPlan& plan, const uint16_t* values, int32_t count, uint16_t* gains) {
    int32_t i = histogramGainsAvx2(plan, values, count, gains);
    if (i == count) return;
    const NonLinearMapping mapping(static_cast<uint32_t>(plan.bins.low), plan.binWidth * kBins, plan.table);
    for (; i < count; ++i) gains[i] = mapping.gainOf(values[i]);
}

void nonLinearGain(DeviceHandle* handle, const uint16_t* image) {
    const int32_t count = handle->pixelCount;
    uint16_t* gain = handle->gainBuffer;
    NonLinearWindow window;
    nonLinearWindowOf(handle, image, &window);
    HistogramPlan plan;
    planWindow(window.lo, window.width, &plan);
    GainBin frameTable[kBins];
    if (window.recorded == nullptr) {
        uint32_t counts[kBins];
        countBins(plan, image, count, counts, nullptr);
        if (!tableOfCounts(counts, frameTable)) return;
    }
    const GainBin* table = window.recorded != nullptr ? window.recorded : frameTable;
    const NonLinearMapping mapping(window.lo, window.width, table);
    // Worked out per pixel in registers where the window allows; else once
    // per value (in runs of sixteen) where the span is short enough, as most
    // scenes' few thousand values are, and looked up per pixel.
    int32_t i = 0;
    if (plan.bins.narrow && histogramGainsInRegisters()) {
        planTable(table, &plan);
        i = histogramGainsAvx2(plan, image, count, gain);
    }
    DecodeCache* cache = handle->decodeCache;
    const uint32_t first = window.vmin & ~15u;
    const uint32_t last = window.vmax | 15u;
    if (i == 0 && cache != nullptr && last - first + 1 <= static_cast<uint32_t>(kValueSpan)) {
        uint16_t* gains = cache->valueGains;
        gainsByValue(mapping, window.lo, first, last, gains);
        for (int32_t k = 0; k < count; ++k) gain[k] = gains[image[k] - first];
        return;
    }
    for (; i < count; ++i) gain[i] = mapping.gainOf(image[i]);
}

}  // namespace tavrin
