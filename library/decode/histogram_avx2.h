// The non-linear gain in AVX2 registers, as inline pieces for the loops
// that count the bins, work the gains out and write them straight on as
// display pixels. Only for x86 with GCC or Clang (TAVRIN_HISTOGRAM_AVX2),
// and only to be run where cpuHasAvx2().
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
// dividend (see DivisionByM). Each bin's base and
// share come from byte tables of the 32 bins, looked up with byte shuffles.
struct HistogramWindow {
    __m256i low;
    __m256i last;  // the window's width - 1
    __m256i magic;
    __m128i shift1;
    __m128i shift2;
    // The bin of an offset e by one product where m <= 32: see binMultiplierOf.
    bool binsByProduct;
    __m128i binShift;
    __m256i binMagic;
};

// The division of a 16-bit n by m = B / 32 (1 to 64) is the round-up
// reciprocal with an add step: t = mulhi(n, magic), q = (t + ((n - t) >>
// shift1)) >> shift2, with l = ceil(log2 m), magic = floor(2^16 (2^l - m) /
// m) + 1 (at most 2^16 - 1 for these m), shift1 = min(l, 1), shift2 =
// max(l - 1, 0): exact for every 16-bit n.
struct DivisionByM {
    uint16_t magic;
    uint8_t shift1;
    uint8_t shift2;
};

inline DivisionByM divisionByM(uint32_t binWidth) {
    const uint32_t m = binWidth / 32;
    uint32_t l = 0;
    while ((1u << l) < m) ++l;
    return {static_cast<uint16_t>((65536u * ((1u << l) - m)) / m + 1), static_cast<uint8_t>(l < 1 ? l : 1),
            static_cast<uint8_t>(l > 1 ? l - 1 : 0)};
}

// The bin floor(e / 32 m) of an offset e < 2^16 is mulhi(e >> s, M) where
// m <= 32: for m = 1, s = 4 and M = 2^15 halve e >> 4 exactly; else s = 5,
// n = e >> 5 < 2^11 and M = ceil(2^16 / m) = 2^16 / m + d with d < 1, so
// n M / 2^16 exceeds n / m by less than 2^11 / 2^16 = 1/32 <= 1/m, which
// is what the fraction of n / m lacks of the next whole number at least.
struct BinMultiplier {
    bool byProduct;
    uint16_t shift;
    uint16_t magic;
};

inline BinMultiplier binMultiplierOf(uint32_t binWidth) {
    const uint32_t m = binWidth / 32;
    if (m == 1) return {true, 4, 32768};
    if (m <= 32) return {true, 5, static_cast<uint16_t>((65536u + m - 1) / m)};
    return {false, 0, 0};
}

TAVRIN_HISTOGRAM_AVX2 HistogramWindow histogramWindowOf(const HistogramPlan& plan) {
    const DivisionByM d = divisionByM(plan.binWidth);
    const BinMultiplier b = binMultiplierOf(plan.binWidth);
    return {_mm256_set1_epi16(static_cast<short>(plan.bins.low16)),
            _mm256_set1_epi16(static_cast<short>(plan.bins.top16 - plan.bins.low16)),
            _mm256_set1_epi16(static_cast<short>(d.magic)),
            _mm_cvtsi32_si128(d.shift1),
            _mm_cvtsi32_si128(d.shift2),
            b.byProduct,
            _mm_cvtsi32_si128(b.shift),
            _mm256_set1_epi16(static_cast<short>(b.magic))};
}

// e = v - low clamped to 0 ... width - 1, for sixteen values.
TAVRIN_HISTOGRAM_AVX2 __m256i offsetsOf(const HistogramWindow& k, __m256i v) {
    return _mm256_min_epu16(_mm256_subs_epu16(v, k.low), k.last);
}
TAVRIN_HISTOGRAM_AVX2 __m256i offsetsOf(const HistogramWindow& k, const uint16_t* values) {
    return offsetsOf(k, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values)));
}

// floor(n / m) for sixteen 16-bit n.
TAVRIN_HISTOGRAM_AVX2 __m256i quotientsByM(const HistogramWindow& k, __m256i n) {
    const __m256i t = _mm256_mulhi_epu16(n, k.magic);
    return _mm256_srl_epi16(_mm256_add_epi16(t, _mm256_srl_epi16(_mm256_sub_epi16(n, t), k.shift1)), k.shift2);
}

// The bins of 32 values as bytes: the first sixteen's in the low 8 bytes of
// each 128-bit half, the second sixteen's in the high 8 (the order of
// packus; unpacking with zero restores each sixteen).
TAVRIN_HISTOGRAM_AVX2 __m256i binBytesOf(const HistogramWindow& k, __m256i first, __m256i second) {
    if (k.binsByProduct) {
        return _mm256_packus_epi16(_mm256_mulhi_epu16(_mm256_srl_epi16(first, k.binShift), k.binMagic),
                                   _mm256_mulhi_epu16(_mm256_srl_epi16(second, k.binShift), k.binMagic));
    }
    return _mm256_packus_epi16(quotientsByM(k, _mm256_srli_epi16(first, 5)),
                               quotientsByM(k, _mm256_srli_epi16(second, 5)));
}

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
    HistogramWindow window;
    __m256i binWidth;
    ByteTable baseLow;
    ByteTable baseHigh;
    ByteTable shareLow;
    ByteTable shareHigh;
};

// The table as the byte shuffles take it: each bin's base low and high
// byte, share low and high byte. The bases are capped at 1023, which is
// what the gain's cap makes of the only base above it (1024, of an empty
// top bin, whose share is 0).
TAVRIN_HISTOGRAM_AVX2 HistogramConstants histogramConstantsOf(const HistogramPlan& plan) {
    alignas(32) uint8_t bytes[4][32];
    for (int bin = 0; bin < 32; ++bin) {
        const uint32_t base = plan.table[bin].base < 1024 ? plan.table[bin].base : 1023;
        bytes[0][bin] = static_cast<uint8_t>(base);
        bytes[1][bin] = static_cast<uint8_t>(base >> 8);
        bytes[2][bin] = static_cast<uint8_t>(plan.table[bin].share);
        bytes[3][bin] = static_cast<uint8_t>(plan.table[bin].share >> 8);
    }
    return {histogramWindowOf(plan), _mm256_set1_epi16(static_cast<short>(plan.binWidth)), byteTableOf(bytes[0]),
            byteTableOf(bytes[1]), byteTableOf(bytes[2]), byteTableOf(bytes[3])};
}

// The gains of 32 values from their offsets e and their bin bytes (as
// binBytesOf gives them). No gain exceeds 1023: the plan's bases are capped
// so that a bin with base 1024, and so with share 0, gives 1023.
TAVRIN_HISTOGRAM_AVX2 void gainsOf(const HistogramConstants& k, const __m256i e[2], __m256i binBytes, uint16_t* gain) {
    const __m256i upper = _mm256_slli_epi16(binBytes, 3);
    const __m256i bl = lookUpBytes(k.baseLow, binBytes, upper);
    const __m256i bh = lookUpBytes(k.baseHigh, binBytes, upper);
    const __m256i sl = lookUpBytes(k.shareLow, binBytes, upper);
    const __m256i sh = lookUpBytes(k.shareHigh, binBytes, upper);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i bin[2] = {_mm256_unpacklo_epi8(binBytes, zero), _mm256_unpackhi_epi8(binBytes, zero)};
    const __m256i base[2] = {_mm256_unpacklo_epi8(bl, bh), _mm256_unpackhi_epi8(bl, bh)};
    const __m256i share[2] = {_mm256_unpacklo_epi8(sl, sh), _mm256_unpackhi_epi8(sl, sh)};
    for (int h = 0; h < 2; ++h) {
        const __m256i within = _mm256_sub_epi16(e[h], _mm256_mullo_epi16(bin[h], k.binWidth));
        const __m256i productLow = _mm256_mullo_epi16(within, share[h]);
        const __m256i productHigh = _mm256_mulhi_epu16(within, share[h]);
        const __m256i n = _mm256_or_si256(_mm256_slli_epi16(productHigh, 11), _mm256_srli_epi16(productLow, 5));
        const __m256i g = _mm256_add_epi16(quotientsByM(k.window, n), base[h]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(gain + 16 * h), g);
    }
}

// The gains of 32 values, their bins worked out here.
TAVRIN_HISTOGRAM_AVX2 void histogramBlock(const HistogramConstants& k, const uint16_t* values, uint16_t* gain) {
    const __m256i e[2] = {offsetsOf(k.window, values), offsetsOf(k.window, values + 16)};
    gainsOf(k, e, binBytesOf(k.window, e[0], e[1]), gain);
}

// The gains of 32 values whose bin bytes the counting pass kept.
TAVRIN_HISTOGRAM_AVX2 void histogramBlockOfBins(const HistogramConstants& k, const uint16_t* values,
                                                const uint8_t* binBytes, uint16_t* gain) {
    const __m256i e[2] = {offsetsOf(k.window, values), offsetsOf(k.window, values + 16)};
    gainsOf(k, e, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(binBytes)), gain);
}

}  // namespace tavrin

#endif
