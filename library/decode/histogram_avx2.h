// The non-linear gain in AVX2 registers, as inline pieces for the loops
// that work the gains out and those that write them straight on as display
// pixels. Only for x86 with GCC or Clang (TAVRIN_HISTOGRAM_AVX2), and only
// to be run where cpuHasAvx2().
#pragma once

#include <cstdint>

#include "decode/gain.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TAVRIN_HISTOGRAM_AVX2 __attribute__((target("avx2"), always_inline)) inline
#include <immintrin.h>

namespace tavrin {

// The non-linear gain of 32 pixels at a time in 16-bit lanes, for a window
// inside the 16-bit values, whose bins are B = 32 m values (m = 1 to 64):
// the bin is floor(floor(e / 32) / m); within = e - bin x B < B <= 2048, and
// with share <= 1024 the product within x share stays below 2^21, so that
// floor(within x share / B) = floor(floor(within x share / 32) / m) divides
// a 16-bit number by m again. That division is exact for every 16-bit
// dividend (the plan's magic number, see planOf). Each bin's base and share
// come from byte tables of the 32 bins, looked up with byte shuffles.
struct ByteTable {  // bins 0-15 and 16-31, each in both 128-bit halves
    __m256i low;
    __m256i high;
};

TAVRIN_HISTOGRAM_AVX2 ByteTable byteTableOf(const uint8_t bytes[32]) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16));
    return {_mm256_broadcastsi128_si256(first), _mm256_broadcastsi128_si256(second)};
}

// Entry bin (0 to 31, one per byte) of a table; `upper` has the top bit of
// each byte set where the bin is 16 or more.
TAVRIN_HISTOGRAM_AVX2 __m256i lookUpBytes(const ByteTable& table, __m256i bins, __m256i upper) {
    return _mm256_blendv_epi8(_mm256_shuffle_epi8(table.low, bins), _mm256_shuffle_epi8(table.high, bins), upper);
}

struct HistogramConstants {
    __m256i low;
    __m256i top;
    __m256i width;
    __m256i magic;
    __m128i shift1;
    __m128i shift2;
    __m256i cap;
    ByteTable baseLow;
    ByteTable baseHigh;
    ByteTable shareLow;
    ByteTable shareHigh;
};

// floor(n / m) for sixteen 16-bit n.
TAVRIN_HISTOGRAM_AVX2 __m256i quotientsByM(const HistogramConstants& k, __m256i n) {
    const __m256i t = _mm256_mulhi_epu16(n, k.magic);
    return _mm256_srl_epi16(_mm256_add_epi16(t, _mm256_srl_epi16(_mm256_sub_epi16(n, t), k.shift1)), k.shift2);
}

// The gains of 16 x Halves values (with Halves 1, the same sixteen in both
// halves of the byte look-ups).
template <int Halves>
TAVRIN_HISTOGRAM_AVX2 void histogramBlock(const HistogramConstants& k, const uint16_t* values, uint16_t* gain) {
    __m256i e[2];
    __m256i bin[2];
    for (int h = 0; h < Halves; ++h) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + 16 * h));
        e[h] = _mm256_sub_epi16(_mm256_min_epu16(_mm256_max_epu16(v, k.low), k.top), k.low);
        // bin = floor(e / B) = floor(floor(e / 32) / m).
        bin[h] = quotientsByM(k, _mm256_srli_epi16(e[h], 5));
    }
    // Bytes: the first half's bins in the low 8 bytes of each 128-bit half,
    // the second's in the high 8; unpacking restores each order.
    const __m256i binBytes = _mm256_packus_epi16(bin[0], bin[Halves - 1]);
    const __m256i upper = _mm256_slli_epi16(binBytes, 3);
    const __m256i bl = lookUpBytes(k.baseLow, binBytes, upper);
    const __m256i bh = lookUpBytes(k.baseHigh, binBytes, upper);
    const __m256i sl = lookUpBytes(k.shareLow, binBytes, upper);
    const __m256i sh = lookUpBytes(k.shareHigh, binBytes, upper);
    const __m256i base[2] = {_mm256_unpacklo_epi8(bl, bh), _mm256_unpackhi_epi8(bl, bh)};
    const __m256i share[2] = {_mm256_unpacklo_epi8(sl, sh), _mm256_unpackhi_epi8(sl, sh)};
    for (int h = 0; h < Halves; ++h) {
        const __m256i within = _mm256_sub_epi16(e[h], _mm256_mullo_epi16(bin[h], k.width));
        const __m256i productLow = _mm256_mullo_epi16(within, share[h]);
        const __m256i productHigh = _mm256_mulhi_epu16(within, share[h]);
        const __m256i n = _mm256_or_si256(_mm256_slli_epi16(productHigh, 11), _mm256_srli_epi16(productLow, 5));
        const __m256i g = _mm256_min_epu16(_mm256_add_epi16(quotientsByM(k, n), base[h]), k.cap);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(gain + 16 * h), g);
    }
}

TAVRIN_HISTOGRAM_AVX2 HistogramConstants histogramConstantsOf(const HistogramPlan& plan) {
    return {_mm256_set1_epi16(static_cast<short>(plan.bins.low16)),
            _mm256_set1_epi16(static_cast<short>(plan.bins.top16)),
            _mm256_set1_epi16(static_cast<short>(plan.binWidth)),
            _mm256_set1_epi16(static_cast<short>(plan.magic)),
            _mm_cvtsi32_si128(plan.shift1),
            _mm_cvtsi32_si128(plan.shift2),
            _mm256_set1_epi16(1023),
            byteTableOf(plan.bytes[0]),
            byteTableOf(plan.bytes[1]),
            byteTableOf(plan.bytes[2]),
            byteTableOf(plan.bytes[3])};
}

}  // namespace tavrin

#endif
