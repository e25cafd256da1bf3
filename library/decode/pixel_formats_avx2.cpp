#include "decode/pixel_formats_avx2.h"

#include "decode/cpu_features.h"
#include "decode/histogram_avx2.h"

namespace tavrin {

#if defined(TAVRIN_HISTOGRAM_AVX2)

namespace {

constexpr int32_t kLag = 64;

template <typename Writer>
inline void writeHistogramLevels(bool grey, const uint16_t* gains, int32_t n, uint8_t* out, int32_t first,
                                 uint16_t* scratch, const Writer& write, bool followed) {
    const uint16_t* levels = gains;
    if (grey) {
        for (int32_t i = 0; i < n; ++i) scratch[i] = static_cast<uint16_t>(gains[i] >> 2);
        levels = scratch;
    }
    write(out + static_cast<size_t>(first) * Writer::kBytes, levels, n, followed);
}

// Rows without gaps, as one run of pixels: each block of 32 gains is worked
// out in the vector units, from the bins the counting pass kept, and written
// on as pixels at once, so that the palette loads and stores of one block
// run beside the arithmetic of the next.
template <typename Writer>
__attribute__((target("avx2"))) void writeHistogramRun(const HistogramLevels& source, int32_t count, uint8_t* out,
                                                       const Writer& write) {
    const HistogramConstants k = histogramConstantsOf(source.plan);
    const uint16_t* image = source.image;
    const uint8_t* bins = source.plan.binBytes;
    uint16_t* gains = source.gainBuffer;
    uint16_t levels[kLag + 32];
    // The pixels of a block are written kLag values behind its gains: a
    // scalar load of values just stored from a vector register waits for
    // the store to complete rather than taking them from it.
    int32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        histogramBlockOfBins(k, image + i, bins + i, gains + i);
        if (i >= kLag) writeHistogramLevels(source.grey, gains + i - kLag, 32, out, i - kLag, levels, write, true);
    }
    const int32_t written = i >= kLag ? i - kLag : 0;
    if (i < count) histogramGains(source.plan, image + i, count - i, gains + i);
    writeHistogramLevels(source.grey, gains + written, count - written, out, written, levels, write, false);
}


}  // namespace

template <typename Writer>
bool writeHistogramRunAvx2(const HistogramLevels& source, int32_t count, uint8_t* out, const Writer& write) {
    if (!cpuHasAvx2() || source.plan.binBytes == nullptr || !source.plan.bins.narrow) return false;
    writeHistogramRun(source, count, out, write);
    return true;
}

#else

template <typename Writer>
bool writeHistogramRunAvx2(const HistogramLevels&, int32_t, uint8_t*, const Writer&) {
    return false;
}

#endif

template bool writeHistogramRunAvx2(const HistogramLevels&, int32_t, uint8_t*, const Grey8Writer&);
template bool writeHistogramRunAvx2(const HistogramLevels&, int32_t, uint8_t*, const Grey565Writer&);
template bool writeHistogramRunAvx2(const HistogramLevels&, int32_t, uint8_t*, const Colour565Writer&);
template bool writeHistogramRunAvx2(const HistogramLevels&, int32_t, uint8_t*, const Bgr24Writer&);
template bool writeHistogramRunAvx2(const HistogramLevels&, int32_t, uint8_t*, const Bgra32Writer&);

}  // namespace tavrin
