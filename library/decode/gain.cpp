#include "decode/gain.h"

#include <cstring>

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
bool usableNonLinearWindow(const DeviceHandle* handle) {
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
    for (uint32_t bin = 0; bin < kBins; ++bin) {
        table[bin].share = counts[bin] * kGainLevels / total;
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

// The gain of every value vmin ... vmax into gains[0 ...]. Within a bin,
// consecutive values step e mod B by one, and floor((e mod B) x share / B)
// follows with a quotient and a remainder; every bin start (and every value
// outside the window) is worked out in full.
void gainsByValue(const NonLinearMapping& mapping, uint32_t lo, uint32_t vmin, uint32_t vmax, uint16_t* gains) {
    const uint32_t width = mapping.binWidth * kBins;
    const uint32_t B = mapping.binWidth;
    uint32_t v = vmin;
    while (v <= vmax) {
        if (v < lo || v >= lo + width) {
            gains[v - vmin] = mapping.gainOf(static_cast<uint16_t>(v));
            ++v;
            continue;
        }
        const uint32_t e = v - lo;
        const uint32_t bin = e / B;
        const GainBin& entry = mapping.table[bin];
        uint32_t within = e - bin * B;
        const uint32_t end = (bin + 1) * B + lo - 1 < vmax ? (bin + 1) * B + lo - 1 : vmax;  // last value in this bin
        uint32_t product = within * entry.share;
        uint32_t quotient = product / B;
        uint32_t remainder = product % B;
        const uint32_t stepQuotient = entry.share / B;
        const uint32_t stepRemainder = entry.share % B;
        for (;;) {
            const uint32_t g = quotient + entry.base;
            gains[v - vmin] = static_cast<uint16_t>(g < kGainLevels ? g : kGainLevels - 1);
            if (v == end) break;
            ++v;
            ++within;
            quotient += stepQuotient;
            remainder += stepRemainder;
            if (remainder >= B) {
                remainder -= B;
                ++quotient;
            }
        }
        ++v;
    }
}

}  // namespace

void nonLinearGain(DeviceHandle* handle, const uint16_t* image) {
    const int32_t count = handle->pixelCount;
    uint16_t* gain = handle->gainBuffer;
    uint32_t vmin;
    uint32_t vmax;
    scanExtremes(image, count, &vmin, &vmax);
    // Many scenes span fewer values than they have pixels: then the
    // histogram is taken over values and the gain worked out once per value,
    // which costs about as much per value as the mapping costs per pixel.
    DecodeCache* cache = handle->decodeCache;
    const uint32_t span = vmax - vmin + 1;
    const bool byValue = cache != nullptr && count > 0 && count <= 65535 &&
                         span <= static_cast<uint32_t>(kValueSpan) && span < static_cast<uint32_t>(count);

    uint32_t lo;
    uint32_t hi;
    GainBin frameTable[kBins];
    const GainBin* table = frameTable;
    // A broken window from the recording is passed over for the frame's own.
    const bool recorded = handle->timeBasedAGC != 0 && usableNonLinearWindow(handle);
    if (recorded) {
        lo = handle->timeBasedNonLinearLow;
        hi = handle->timeBasedNonLinearHigh;
        table = handle->timeBasedNonLinearTable;
    } else {
        lo = vmin & ~(kGainLevels - 1);
        hi = (vmax & ~(kGainLevels - 1)) + kGainLevels;
    }
    const uint32_t width = hi - lo;
    const NonLinearMapping mapping(lo, width, table);

    if (byValue) {
        uint16_t* perValue = cache->valueCounts;
        if (!recorded) {
            std::memset(perValue, 0, span * sizeof(uint16_t));
            for (int32_t i = 0; i < count; ++i) ++perValue[image[i] - vmin];
            // Every value of the frame lies inside its own window, and the
            // bins are runs of B values from lo.
            uint32_t counts[kBins] = {};
            const uint32_t B = width / kBins;
            for (uint32_t bin = 0; bin < kBins; ++bin) {
                const uint32_t first = lo + bin * B > vmin ? lo + bin * B : vmin;
                const uint32_t last = lo + (bin + 1) * B - 1 < vmax ? lo + (bin + 1) * B - 1 : vmax;
                uint32_t inBin = 0;
                if (first <= last) {
                    const uint16_t* run = perValue + (first - vmin);
                    const int32_t length = static_cast<int32_t>(last - first + 1);
                    for (int32_t k = 0; k < length; ++k) inBin += run[k];
                }
                counts[bin] = inBin;
            }
            if (!tableOfCounts(counts, frameTable)) return;
        }
        uint16_t* gains = cache->valueGains;
        gainsByValue(mapping, lo, vmin, vmax, gains);
        for (int32_t i = 0; i < count; ++i) gain[i] = gains[image[i] - vmin];
        return;
    }

    if (!recorded) {
        // The bins go into gainBuffer first, which the mapping below then
        // overwrites with the gain values.
        windowLevels(Window(lo, width, kBins), image, count, gain);
        // Four sets of counters, so that runs of pixels in one bin do not
        // wait on each other's increments.
        uint32_t counts[4][kBins] = {};
        int32_t i = 0;
        for (; i + 4 <= count; i += 4) {
            ++counts[0][gain[i]];
            ++counts[1][gain[i + 1]];
            ++counts[2][gain[i + 2]];
            ++counts[3][gain[i + 3]];
        }
        for (; i < count; ++i) ++counts[0][gain[i]];
        for (uint32_t bin = 0; bin < kBins; ++bin) counts[0][bin] += counts[1][bin] + counts[2][bin] + counts[3][bin];
        if (!tableOfCounts(counts[0], frameTable)) return;
    }
    int32_t i = nonLinearMapAvx2(mapping.bins, mapping.perBin, static_cast<double>(mapping.binWidth), table, image,
                                 count, gain);
    for (; i < count; ++i) gain[i] = mapping.gainOf(image[i]);
}

}  // namespace tavrin
