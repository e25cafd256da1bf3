#include "decode/gain_avx2.h"

#include "decode/cpu_features.h"
#include "decode/histogram_avx2.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TAVRIN_GAIN_AVX2 1
#include <immintrin.h>
#endif

namespace tavrin {

#if defined(TAVRIN_GAIN_AVX2)

namespace {

#define TAVRIN_AVX2 __attribute__((target("avx2"), always_inline)) inline

struct WindowConstants {
    __m256d low;
    __m256d top;
    __m256d zero;
    __m256d scale;
    __m256d half;
    __m256d reciprocal;
};

TAVRIN_AVX2 WindowConstants constantsOf(const Window& window) {
    return {_mm256_set1_pd(window.low),   _mm256_set1_pd(window.top), _mm256_setzero_pd(),
            _mm256_set1_pd(window.scale), _mm256_set1_pd(0.5),        _mm256_set1_pd(window.quotient.reciprocal())};
}

// The offsets of four values (as int32), clamped into the window, exactly
// as Window::offset works them out.
TAVRIN_AVX2 __m256d offsets(const WindowConstants& k, __m128i values) {
    const __m256d e = _mm256_sub_pd(_mm256_cvtepi32_pd(values), k.low);
    return _mm256_min_pd(_mm256_max_pd(e, k.zero), k.top);
}

// trunc((n + 0.5) x reciprocal), as Quotient::of.
TAVRIN_AVX2 __m128i quotients(__m256d n, __m256d half, __m256d reciprocal) {
    return _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_add_pd(n, half), reciprocal));
}

// Sixteen values as four groups of four 32-bit lanes.
TAVRIN_AVX2 void unpack(const uint16_t* values, __m128i groups[4]) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
    const __m256i low = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(v));
    const __m256i high = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1));
    groups[0] = _mm256_castsi256_si128(low);
    groups[1] = _mm256_extracti128_si256(low, 1);
    groups[2] = _mm256_castsi256_si128(high);
    groups[3] = _mm256_extracti128_si256(high, 1);
}

// Four groups of four non-negative 32-bit results below 65536, stored as
// sixteen 16-bit values.
TAVRIN_AVX2 void pack(const __m128i groups[4], uint16_t* out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi32(groups[0], groups[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_packus_epi32(groups[2], groups[3]));
}

// The levels of sixteen offsets n (each already shifted left by the
// window's shift): the top 32 bits of n x M, M = high x 2^16 + low, from
// 16-bit halves: floor((n x high + floor(n x low / 2^16)) / 2^16), the low
// half's carry into the high half found by the wrap of the 16-bit sum.
struct Multiplier {
    __m256i low;
    __m256i high;
    __m256i one;
};

TAVRIN_AVX2 Multiplier multiplierOf(uint32_t m) {
    return {_mm256_set1_epi16(static_cast<short>(m & 0xFFFF)), _mm256_set1_epi16(static_cast<short>(m >> 16)),
            _mm256_set1_epi16(1)};
}

TAVRIN_AVX2 __m256i topHalf(const Multiplier& m, __m256i n) {
    const __m256i carryIn = _mm256_mulhi_epu16(n, m.low);
    const __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(n, m.high), carryIn);
    const __m256i noCarry = _mm256_cmpeq_epi16(_mm256_max_epu16(sum, carryIn), sum);  // sum did not wrap
    return _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhi_epu16(n, m.high), m.one), noCarry);
}

__attribute__((target("avx2"))) int32_t narrowLevels(const Window& window, const uint16_t* values, int32_t count,
                                                     uint16_t* out) {
    const __m256i low = _mm256_set1_epi16(static_cast<short>(window.low16));
    const __m256i top = _mm256_set1_epi16(static_cast<short>(window.top16));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(window.shift));
    const Multiplier m = multiplierOf(window.multiplier);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
        const __m256i e = _mm256_sub_epi16(_mm256_min_epu16(_mm256_max_epu16(v, low), top), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), topHalf(m, _mm256_sll_epi16(e, shift)));
    }
    return i;
}

__attribute__((target("avx2"))) int32_t levels(const Window& window, const uint16_t* values, int32_t count,
                                               uint16_t* out) {
    if (window.narrow) return narrowLevels(window, values, count, out);
    const WindowConstants k = constantsOf(window);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i groups[4];
        unpack(values + i, groups);
        for (int g = 0; g < 4; ++g) groups[g] = quotients(_mm256_mul_pd(offsets(k, groups[g]), k.scale), k.half, k.reciprocal);
        pack(groups, out + i);
    }
    return i;
}

// The smallest and largest of sixteen lanes, into *low and *high.
TAVRIN_AVX2 void foldExtremes(__m256i lo, __m256i hi, uint32_t* low, uint32_t* high) {
    alignas(32) uint16_t los[16];
    alignas(32) uint16_t his[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(los), lo);
    _mm256_store_si256(reinterpret_cast<__m256i*>(his), hi);
    uint32_t l = *low;
    uint32_t h = *high;
    for (int lane = 0; lane < 16; ++lane) {
        l = los[lane] < l ? los[lane] : l;
        h = his[lane] > h ? his[lane] : h;
    }
    *low = l;
    *high = h;
}

__attribute__((target("avx2"))) int32_t extremes(const uint16_t* values, int32_t count, uint32_t* low,
                                                 uint32_t* high) {
    if (count < 32) return 0;
    // Two of each, so that no min or max waits for the one before.
    __m256i lo[2] = {_mm256_set1_epi16(-1), _mm256_set1_epi16(-1)};
    __m256i hi[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    int32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        for (int h = 0; h < 2; ++h) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i + 16 * h));
            lo[h] = _mm256_min_epu16(lo[h], v);
            hi[h] = _mm256_max_epu16(hi[h], v);
        }
    }
    foldExtremes(_mm256_min_epu16(lo[0], lo[1]), _mm256_max_epu16(hi[0], hi[1]), low, high);
    return i;
}

// The bins of 32 pixels counted as one-hot words: pixel p gives the word
// 1 << bin, eight to a register, so that the count of each bin is the
// number of words with its bit set, one column of bits. The columns are
// summed by carry-save addition, sixteen registers at a time, into bit
// planes of weight 1, 2, 4 and 8 and a carry of weight 16, whose bits are
// then added into bytes. Every pixel costs the same whatever its bin and
// its neighbours' bins, so that noise and texture cost what a smooth scene
// does.
struct BitColumns {
    __m256i ones;
    __m256i twos;
    __m256i fours;
    __m256i eights;
    __m256i sixteens[8];  // bytes: bit j of byte k of each lane counts bin 8 k + j, in units of 16
    int32_t pending;      // sixteens added into the bytes since they were last emptied
};

TAVRIN_AVX2 void carrySave(__m256i& high, __m256i& low, __m256i a, __m256i b, __m256i c) {
    const __m256i u = _mm256_xor_si256(a, b);
    high = _mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(u, c));
    low = _mm256_xor_si256(u, c);
}

// The one-hot words of eight bin bytes.
TAVRIN_AVX2 __m256i oneHot(const uint8_t* bins) {
    const __m256i bin = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bins)));
    return _mm256_sllv_epi32(_mm256_set1_epi32(1), bin);
}

// Adds the columns of one register of weight `weight` into counts: the bits
// of each byte position of the eight lanes are summed with a shuffle that
// gathers the lanes' bytes k together and two multiply-adds.
TAVRIN_AVX2 void addColumns(__m256i bits, uint32_t weight, uint32_t* counts) {
    const __m256i gather = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5,
                                            9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i lowBit = _mm256_set1_epi8(1);
    const __m256i ones16 = _mm256_set1_epi16(1);
    for (int j = 0; j < 8; ++j) {
        const __m256i bit = _mm256_and_si256(_mm256_srli_epi32(bits, j), lowBit);
        // Each lane k: the count of bin 8 k + j over the four lanes of a half.
        const __m256i sums = _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(bit, gather), lowBit), ones16);
        alignas(32) uint32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums);
        for (int k = 0; k < 4; ++k) counts[8 * k + j] += weight * (lanes[k] + lanes[4 + k]);
    }
}

// The same for the bytes of the sixteens: each byte holds a count of up to
// 255, summed over the eight lanes by the multiply-adds.
TAVRIN_AVX2 void addSixteens(BitColumns& c, uint32_t* counts) {
    const __m256i gather = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5,
                                            9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i ones8 = _mm256_set1_epi8(1);
    const __m256i ones16 = _mm256_set1_epi16(1);
    for (int j = 0; j < 8; ++j) {
        const __m256i sums =
            _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(c.sixteens[j], gather), ones8), ones16);
        alignas(32) uint32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums);
        for (int k = 0; k < 4; ++k) counts[8 * k + j] += 16 * (lanes[k] + lanes[4 + k]);
        c.sixteens[j] = _mm256_setzero_si256();
    }
    c.pending = 0;
}

// Sixteen registers of one-hot words: 128 pixels.
TAVRIN_AVX2 void countOneHundredTwentyEight(BitColumns& c, const uint8_t* bins, uint32_t* counts) {
    __m256i twosA, twosB, foursA, foursB, eightsA, eightsB, sixteens;
    carrySave(twosA, c.ones, c.ones, oneHot(bins), oneHot(bins + 8));
    carrySave(twosB, c.ones, c.ones, oneHot(bins + 16), oneHot(bins + 24));
    carrySave(foursA, c.twos, c.twos, twosA, twosB);
    carrySave(twosA, c.ones, c.ones, oneHot(bins + 32), oneHot(bins + 40));
    carrySave(twosB, c.ones, c.ones, oneHot(bins + 48), oneHot(bins + 56));
    carrySave(foursB, c.twos, c.twos, twosA, twosB);
    carrySave(eightsA, c.fours, c.fours, foursA, foursB);
    carrySave(twosA, c.ones, c.ones, oneHot(bins + 64), oneHot(bins + 72));
    carrySave(twosB, c.ones, c.ones, oneHot(bins + 80), oneHot(bins + 88));
    carrySave(foursA, c.twos, c.twos, twosA, twosB);
    carrySave(twosA, c.ones, c.ones, oneHot(bins + 96), oneHot(bins + 104));
    carrySave(twosB, c.ones, c.ones, oneHot(bins + 112), oneHot(bins + 120));
    carrySave(foursB, c.twos, c.twos, twosA, twosB);
    carrySave(eightsB, c.fours, c.fours, foursA, foursB);
    carrySave(sixteens, c.eights, c.eights, eightsA, eightsB);
    const __m256i lowBit = _mm256_set1_epi8(1);
    for (int j = 0; j < 8; ++j) {
        c.sixteens[j] = _mm256_add_epi8(c.sixteens[j], _mm256_and_si256(_mm256_srli_epi32(sixteens, j), lowBit));
    }
    if (++c.pending == 255) addSixteens(c, counts);
}

// Eight pixels of weight 1 outside the blocks of 128.
TAVRIN_AVX2 void countEight(BitColumns& c, const uint8_t* bins, uint32_t* counts) {
    const __m256i word = oneHot(bins);
    __m256i carry = _mm256_and_si256(c.ones, word);
    c.ones = _mm256_xor_si256(c.ones, word);
    __m256i next = _mm256_and_si256(c.twos, carry);
    c.twos = _mm256_xor_si256(c.twos, carry);
    carry = next;
    next = _mm256_and_si256(c.fours, carry);
    c.fours = _mm256_xor_si256(c.fours, carry);
    carry = next;
    next = _mm256_and_si256(c.eights, carry);
    c.eights = _mm256_xor_si256(c.eights, carry);
    const __m256i lowBit = _mm256_set1_epi8(1);
    for (int j = 0; j < 8; ++j) {
        c.sixteens[j] = _mm256_add_epi8(c.sixteens[j], _mm256_and_si256(_mm256_srli_epi32(next, j), lowBit));
    }
    if (++c.pending == 255) addSixteens(c, counts);
}

__attribute__((target("avx2"))) int32_t binCounts(const HistogramPlan& plan, const uint16_t* values, int32_t count,
                                                  uint32_t* counts, uint8_t* binBytes, uint32_t* low,
                                                  uint32_t* high) {
    const HistogramWindow k = histogramWindowOf(plan);
    __m256i lo = _mm256_set1_epi16(-1);
    __m256i hi = _mm256_setzero_si256();
    BitColumns c;
    c.ones = c.twos = c.fours = c.eights = _mm256_setzero_si256();
    for (__m256i& s : c.sixteens) s = _mm256_setzero_si256();
    c.pending = 0;
    // The bins of 128 pixels at a time are worked out, kept (in binBytes, or
    // here) and counted while they are in the cache.
    alignas(32) uint8_t scratch[128];
    int32_t i = 0;
    while (i + 32 <= count) {
        const int32_t n = count - i >= 128 ? 128 : (count - i) & ~31;
        uint8_t* bins = binBytes != nullptr ? binBytes + i : scratch;
        for (int32_t j = 0; j < n; j += 32) {
            const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i + j));
            const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i + j + 16));
            lo = _mm256_min_epu16(lo, _mm256_min_epu16(first, second));
            hi = _mm256_max_epu16(hi, _mm256_max_epu16(first, second));
            const __m256i packed = binBytesOf(k, offsetsOf(k, first), offsetsOf(k, second));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(bins + j), packed);
        }
        if (n == 128) {
            countOneHundredTwentyEight(c, bins, counts);
        } else {
            for (int32_t j = 0; j < n; j += 8) countEight(c, bins + j, counts);
        }
        i += n;
    }
    addSixteens(c, counts);
    addColumns(c.ones, 1, counts);
    addColumns(c.twos, 2, counts);
    addColumns(c.fours, 4, counts);
    addColumns(c.eights, 8, counts);
    if (low != nullptr && i > 0) foldExtremes(lo, hi, low, high);
    return i;
}

// The gains of 32 values at a time.
__attribute__((target("avx2"))) int32_t histogramGainsOf(const HistogramPlan& plan, const uint16_t* values,
                                                         int32_t count, uint16_t* gain) {
    const HistogramConstants k = histogramConstantsOf(plan);
    int32_t i = 0;
    for (; i + 32 <= count; i += 32) histogramBlock(k, values + i, gain + i);
    return i;
}

#undef TAVRIN_AVX2

}  // namespace

int32_t binCountsAvx2(const HistogramPlan& plan, const uint16_t* values, int32_t count, uint32_t* counts,
                      uint8_t* binBytes, uint32_t* low, uint32_t* high) {
    return cpuHasAvx2() && plan.bins.narrow ? binCounts(plan, values, count, counts, binBytes, low, high) : 0;
}

int32_t windowLevelsAvx2(const Window& window, const uint16_t* values, int32_t count, uint16_t* out) {
    return cpuHasAvx2() ? levels(window, values, count, out) : 0;
}

int32_t extremesAvx2(const uint16_t* values, int32_t count, uint32_t* low, uint32_t* high) {
    return cpuHasAvx2() ? extremes(values, count, low, high) : 0;
}

bool histogramGainsInRegisters() { return cpuHasAvx2(); }

int32_t histogramGainsAvx2(const HistogramPlan& plan, const uint16_t* values, int32_t count, uint16_t* gain) {
    return cpuHasAvx2() && plan.bins.narrow ? histogramGainsOf(plan, values, count, gain) : 0;
}

#else

int32_t windowLevelsAvx2(const Window&, const uint16_t*, int32_t, uint16_t*) { return 0; }
int32_t binCountsAvx2(const HistogramPlan&, const uint16_t*, int32_t, uint32_t*, uint8_t*, uint32_t*, uint32_t*) {
    return 0;
}
int32_t extremesAvx2(const uint16_t*, int32_t, uint32_t*, uint32_t*) { return 0; }
bool histogramGainsInRegisters() { return false; }
int32_t histogramGainsAvx2(const HistogramPlan&, const uint16_t*, int32_t, uint16_t*) { return 0; }

#endif

}  // namespace tavrin
