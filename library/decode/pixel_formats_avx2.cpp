#include "decode/pixel_formats_avx2.h"

#include <cstring>

#include "decode/cpu_features.h"
#include "decode/histogram_avx2.h"

namespace tavrin {

#if defined(TAVRIN_HISTOGRAM_AVX2)

namespace {

constexpr int32_t kLag = 64;

// The palette formats with their table entries loaded straight into the
// lanes of a vector register, four or eight pixels to one store: a palette
// pixel then costs its level's extraction and one load, where the portable
// writers spend a store (or a shift and an or) on it as well. The bytes are
// those the writers give. Grey levels go to the writers themselves.
template <typename Writer>
TAVRIN_HISTOGRAM_AVX2 void writeLevels(const Writer& write, uint8_t* p, const uint16_t* levels, int32_t n,
                                       bool followed) {
    write(p, levels, n, followed);
}

TAVRIN_HISTOGRAM_AVX2 uint64_t fourLevelsAt(const uint16_t* levels) {
    uint64_t four;
    std::memcpy(&four, levels, 8);
    return four;
}

// The entries of four levels, one to a 32-bit lane.
TAVRIN_HISTOGRAM_AVX2 __m128i fourEntries(const uint32_t* entries, const uint16_t* levels) {
    const uint64_t four = fourLevelsAt(levels);
    __m128i v = _mm_cvtsi32_si128(static_cast<int>(entries[four & 0xFFFF]));
    v = _mm_insert_epi32(v, static_cast<int>(entries[(four >> 16) & 0xFFFF]), 1);
    v = _mm_insert_epi32(v, static_cast<int>(entries[(four >> 32) & 0xFFFF]), 2);
    return _mm_insert_epi32(v, static_cast<int>(entries[four >> 48]), 3);
}

TAVRIN_HISTOGRAM_AVX2 void writeLevels(const Bgra32Writer& write, uint8_t* p, const uint16_t* levels, int32_t n,
                                       bool followed) {
    // An entry in memory is blue, green, red, 255: the pixel itself.
    const uint32_t* entries = write.table.data();
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i eight = _mm256_setr_m128i(fourEntries(entries, levels + i), fourEntries(entries, levels + i + 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 4 * i), eight);
    }
    write(p + 4 * i, levels + i, n - i, followed);
}

TAVRIN_HISTOGRAM_AVX2 void writeLevels(const Bgr24Writer& write, uint8_t* p, const uint16_t* levels, int32_t n,
                                       bool followed) {
    // Blue, green and red of each entry packed to twelve bytes, stored as
    // sixteen whose last four the next store overwrites: so a group runs
    // only while four more bytes follow it that are written later, of
    // these pixels or (`followed`: the run goes on for a block at least) of
    // the next ones.
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const uint32_t* entries = write.table.data();
    const int32_t room = followed ? n + 2 : n;
    int32_t i = 0;
    for (; i + 10 <= room; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 3 * i), _mm_shuffle_epi8(fourEntries(entries, levels + i), pack));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 3 * i + 12),
                         _mm_shuffle_epi8(fourEntries(entries, levels + i + 4), pack));
    }
    write(p + 3 * i, levels + i, n - i, followed);
}

TAVRIN_HISTOGRAM_AVX2 void writeLevels(const Colour565Writer& write, uint8_t* p, const uint16_t* levels, int32_t n,
                                       bool followed) {
    const uint16_t* entries = write.table.data();
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t a = fourLevelsAt(levels + i);
        const uint64_t b = fourLevelsAt(levels + i + 4);
        __m128i v = _mm_cvtsi32_si128(entries[a & 0xFFFF]);
        v = _mm_insert_epi16(v, entries[(a >> 16) & 0xFFFF], 1);
        v = _mm_insert_epi16(v, entries[(a >> 32) & 0xFFFF], 2);
        v = _mm_insert_epi16(v, entries[a >> 48], 3);
        v = _mm_insert_epi16(v, entries[b & 0xFFFF], 4);
        v = _mm_insert_epi16(v, entries[(b >> 16) & 0xFFFF], 5);
        v = _mm_insert_epi16(v, entries[(b >> 32) & 0xFFFF], 6);
        v = _mm_insert_epi16(v, entries[b >> 48], 7);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 2 * i), v);
    }
    write(p + 2 * i, levels + i, n - i, followed);
}

template <typename Writer>
TAVRIN_HISTOGRAM_AVX2 void writeHistogramLevels(bool grey, const uint16_t* gains, int32_t n, uint8_t* out,
                                                int32_t first, uint16_t* scratch, const Writer& write,
                                                bool followed) {
    const uint16_t* levels = gains;
    if (grey) {
        for (int32_t i = 0; i < n; ++i) scratch[i] = static_cast<uint16_t>(gains[i] >> 2);
        levels = scratch;
    }
    writeLevels(write, out + static_cast<size_t>(first) * Writer::kBytes, levels, n, followed);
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
__attribute__((target("avx2"))) void writePaletteLevels(const Writer& write, uint8_t* p, const uint16_t* levels,
                                                        int32_t n) {
    writeLevels(write, p, levels, n, false);
}

template <typename Writer>
bool writePaletteLevelsAvx2(const Writer& write, uint8_t* p, const uint16_t* levels, int32_t n) {
    if (!cpuHasAvx2()) return false;
    writePaletteLevels(write, p, levels, n);
    return true;
}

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

template <typename Writer>
bool writePaletteLevelsAvx2(const Writer&, uint8_t*, const uint16_t*, int32_t) {
    return false;
}

#endif

template bool writeHistogramRunAvx2(const HistogramLevels&, int32_t, uint8_t*, const Grey8Writer&);
template bool writeHistogramRunAvx2(const HistogramLevels&, int32_t, uint8_t*, const Grey565Writer&);
template bool writeHistogramRunAvx2(const HistogramLevels&, int32_t, uint8_t*, const Colour565Writer&);
template bool writeHistogramRunAvx2(const HistogramLevels&, int32_t, uint8_t*, const Bgr24Writer&);
template bool writeHistogramRunAvx2(const HistogramLevels&, int32_t, uint8_t*, const Bgra32Writer&);
template bool writePaletteLevelsAvx2(const Colour565Writer&, uint8_t*, const uint16_t*, int32_t);
template bool writePaletteLevelsAvx2(const Bgr24Writer&, uint8_t*, const uint16_t*, int32_t);
template bool writePaletteLevelsAvx2(const Bgra32Writer&, uint8_t*, const uint16_t*, int32_t);

}  // namespace tavrin
