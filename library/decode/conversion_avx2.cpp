#include "decode/conversion_avx2.h"

#include <cmath>
#include <cstring>

#include "decode/cpu_features.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TAVRIN_CONVERSION_AVX2 1
#include <immintrin.h>
#endif

namespace tavrin {

#if defined(TAVRIN_CONVERSION_AVX2)

namespace {

__attribute__((target("avx2"))) int32_t lookUp(const uint16_t* counts, int32_t start, int32_t count,
                                               const uint32_t* known, uint32_t tag, uint16_t* image) {
    const __m256i tagMask = _mm256_set1_epi32(static_cast<int>(0xFFFF0000u));
    const __m256i tags = _mm256_set1_epi32(static_cast<int>(tag));
    const __m256i valueMask = _mm256_set1_epi32(0xFFFF);
    int32_t i = start;
    for (; i + 8 <= count; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + i));
        const __m256i entries =
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(known), _mm256_cvtepu16_epi32(x), 4);
        const __m256i matching = _mm256_cmpeq_epi32(_mm256_and_si256(entries, tagMask), tags);
        if (_mm256_movemask_epi8(matching) != -1) break;
        const __m256i values = _mm256_and_si256(entries, valueMask);
        const __m128i packed =
            _mm_packus_epi32(_mm256_castsi256_si128(values), _mm256_extracti128_si256(values, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(image + i), packed);
    }
    return i;
}

// Eight entries at a time, loaded straight into the lanes of a register
// and stored as one: a pixel costs its count's extraction and one load,
// where a scalar loop spends a store on it as well.
__attribute__((target("avx2"))) int32_t lookUpAll(const uint16_t* counts, int32_t n, const uint32_t* known,
                                                  uint16_t* image) {
    const __m128i valueMask = _mm_set1_epi32(0xFFFF);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t a;
        uint64_t b;
        std::memcpy(&a, counts + i, 8);
        std::memcpy(&b, counts + i + 4, 8);
        __m128i low = _mm_cvtsi32_si128(static_cast<int>(known[a & 0xFFFF]));
        low = _mm_insert_epi32(low, static_cast<int>(known[(a >> 16) & 0xFFFF]), 1);
        low = _mm_insert_epi32(low, static_cast<int>(known[(a >> 32) & 0xFFFF]), 2);
        low = _mm_insert_epi32(low, static_cast<int>(known[a >> 48]), 3);
        __m128i high = _mm_cvtsi32_si128(static_cast<int>(known[b & 0xFFFF]));
        high = _mm_insert_epi32(high, static_cast<int>(known[(b >> 16) & 0xFFFF]), 1);
        high = _mm_insert_epi32(high, static_cast<int>(known[(b >> 32) & 0xFFFF]), 2);
        high = _mm_insert_epi32(high, static_cast<int>(known[b >> 48]), 3);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(image + i),
                         _mm_packus_epi32(_mm_and_si128(low, valueMask), _mm_and_si128(high, valueMask)));
    }
    return i;
}

__attribute__((target("avx2"))) int32_t wordCounts(const uint8_t* words, const uint16_t* raise, int32_t n,
                                                      uint16_t* counts, uint32_t* low, uint32_t* high) {
    // Byte order: swap the two bytes of every big-endian word.
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4,
                                          7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    const __m256i countMask = _mm256_set1_epi16(0x3FFF);
    const __m256i raiseMask = _mm256_set1_epi16(0x7FFF);
    __m256i lo = _mm256_set1_epi16(-1);
    __m256i hi = _mm256_setzero_si256();
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 2 * i));
        __m256i c = _mm256_and_si256(_mm256_shuffle_epi8(w, swap), countMask);
        if (raise != nullptr) {
            const __m256i r = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(raise + i)), raiseMask);
            c = _mm256_min_epu16(_mm256_add_epi16(c, r), countMask);
        }
        lo = _mm256_min_epu16(lo, c);
        hi = _mm256_max_epu16(hi, c);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(counts + i), c);
    }
    if (i > 0) {
        alignas(32) uint16_t los[16];
        alignas(32) uint16_t his[16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(los), lo);
        _mm256_store_si256(reinterpret_cast<__m256i*>(his), hi);
        for (int lane = 0; lane < 16; ++lane) {
            *low = los[lane] < *low ? los[lane] : *low;
            *high = his[lane] > *high ? his[lane] : *high;
        }
    }
    return i;
}

// The steady model four counts at a time, without the double-precision
// square root and the division, whose units take many cycles for every four
// counts. The sum b of the shift and the count, the segment and the
// radicand are the same double operations as steadyTemperature's, so the
// radicand is the same number. Its square root is the single-precision
// root q0 (within 1.5 x 2^-24 of it) refined by one Newton step whose
// divisor 2 q0 is replaced by the reciprocal root's estimate (within 2^-8;
// the instruction promises 1.5 x 2^-12): the step leaves a relative error
// of at most 2^-23 x 2^-8 and the square of q0's, so the root is within
// 1e-9 of the correctly rounded one, relatively. The three factors after
// it are one product; every other step adds or multiplies numbers of one
// sign (q and -a1 are both positive), so the stored value, at most 65536,
// lies within 1e-4 of the one steadyTemperature and encodeTemperature work
// out. Where it lies farther than 1e-3 from every whole number, its whole
// part is theirs: the truncation, and the saturations (below 0: 0; above
// 65535: 65535, as a temperature above 655.35 K gives). The few counts
// that lie nearer are worked out in full by convertCount, so every count
// gets the scalar result.
struct SteadySegment {
    __m256d a0;
    __m256d four;      // 4 a2
    __m256d square;    // a1 a1
    __m256d a1;
    __m256d toStored;  // scale / (2 a2) x kSteadyFactor x 100
};

struct SteadyConstants {
    __m256d shift;
    __m256d boundary;
    SteadySegment cold;
    SteadySegment warm;
    __m256d zero;
    __m256d half;
    __m256d lowest;   // below every stored value that is not 0
    __m256d highest;  // above every stored value that is not 65535
    __m256d middle;
    __m256d sure;     // the least distance of a sure stored value from the middle between whole numbers
    __m256d magnitude;
};

__attribute__((target("avx2"), always_inline)) inline SteadySegment steadySegmentOf(const ResponseSegment& s,
                                                                                    double scale) {
    return {_mm256_set1_pd(s.a0), _mm256_set1_pd(4.0 * s.a2), _mm256_set1_pd(s.a1 * s.a1), _mm256_set1_pd(s.a1),
            _mm256_set1_pd(scale / (2 * s.a2) * kSteadyFactor * 100)};
}

__attribute__((target("avx2"), always_inline)) inline SteadyConstants steadyConstantsOf(
    const ConversionCoefficients& k) {
    return {_mm256_set1_pd(k.countShift),
            _mm256_set1_pd(kSegmentBoundary),
            steadySegmentOf(kColdSegment, k.scale),
            steadySegmentOf(kWarmSegment, k.scale),
            _mm256_setzero_pd(),
            _mm256_set1_pd(0.5),
            _mm256_set1_pd(-0.75),
            _mm256_set1_pd(65535.75),
            _mm256_set1_pd(0.5),
            _mm256_set1_pd(0.5 - 1e-3),
            _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF))};
}

// The first half of the work on four sums b of segment s: the radicand,
// its square root in single precision and half its reciprocal root's
// estimate.
struct SteadyEstimate {
    __m256d root;
    __m256d single;    // the single-precision root
    __m256d halfY;     // the estimate of 1 / (2 sqrt(root))
};

__attribute__((target("avx2"), always_inline)) inline SteadyEstimate steadyEstimate(const SteadyConstants& c,
                                                                                  const SteadySegment& s,
                                                                                  __m256d b) {
    const __m256d root = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(b, s.a0), s.four), s.square);
    const __m128 narrow = _mm256_cvtpd_ps(root);
    return {root, _mm256_cvtps_pd(_mm_sqrt_ps(narrow)), _mm256_mul_pd(_mm256_cvtps_pd(_mm_rsqrt_ps(narrow)), c.half)};
}

// Four stored values, each within 1e-4 of the one worked out in full, as
// 32-bit lanes (-1 for 0); the bits of `doubtful` mark the lanes that lie
// too near a whole number to be sure of.
__attribute__((target("avx2"), always_inline)) inline __m128i storedValues(const SteadyConstants& c,
                                                                          __m256d stored, int& doubtful) {
    stored = _mm256_min_pd(_mm256_max_pd(stored, c.lowest), c.highest);
    const __m256d whole = _mm256_floor_pd(stored);
    const __m256d distance = _mm256_and_pd(_mm256_sub_pd(_mm256_sub_pd(stored, whole), c.middle), c.magnitude);
    doubtful = _mm256_movemask_pd(_mm256_cmp_pd(distance, c.sure, _CMP_NLT_UQ));
    return _mm256_cvttpd_epi32(whole);
}

// The second half: the stored values as 32-bit lanes (-1 for 0); the bits
// of `doubtful` mark the lanes to be worked out in full. The single root
// q0 has 24 significant bits, so q0 q0 and root - q0 q0 are exact, and
// q0 + (root - q0 q0) / (2 q0), the divisor's reciprocal taken from the
// estimate, is one Newton step from q0.
__attribute__((target("avx2"), always_inline)) inline __m128i steadyFinish(const SteadyConstants& c,
                                                                          const SteadySegment& s,
                                                                          SteadyEstimate e, int& doubtful) {
    const __m256d rest = _mm256_sub_pd(e.root, _mm256_mul_pd(e.single, e.single));
    // A radicand of 0 or less has the root 0 (the estimates are no numbers
    // there); one above 0 is a difference of numbers near a1 a1, so at
    // least their last place, far inside the range of a float.
    const __m256d q =
        _mm256_and_pd(_mm256_add_pd(e.single, _mm256_mul_pd(rest, e.halfY)), _mm256_cmp_pd(e.root, c.zero, _CMP_GT_OQ));
    return storedValues(c, _mm256_mul_pd(_mm256_sub_pd(q, s.a1), s.toStored), doubtful);
}

// Each lane's segment constants, by the lane's b.
__attribute__((target("avx2"), always_inline)) inline SteadySegment segmentsOf(const SteadyConstants& c,
                                                                              __m256d b) {
    const __m256d cold = _mm256_cmp_pd(b, c.boundary, _CMP_LT_OQ);
    return {_mm256_blendv_pd(c.warm.a0, c.cold.a0, cold), _mm256_blendv_pd(c.warm.four, c.cold.four, cold),
            _mm256_blendv_pd(c.warm.square, c.cold.square, cold), _mm256_blendv_pd(c.warm.a1, c.cold.a1, cold),
            _mm256_blendv_pd(c.warm.toStored, c.cold.toStored, cold)};
}

__attribute__((target("avx2"))) int32_t steadyCounts(const ConversionCoefficients& k, const uint16_t* counts,
                                                     int32_t n, uint16_t* out) {
    const SteadyConstants c = steadyConstantsOf(k);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i x = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(counts + i)));
        const __m256d b = _mm256_add_pd(c.shift, _mm256_cvtepi32_pd(x));
        int doubtful;
        const SteadySegment segments = segmentsOf(c, b);
        const __m128i values = steadyFinish(c, segments, steadyEstimate(c, segments, b), doubtful);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi32(values, values));
        if (doubtful != 0) {
            for (int lane = 0; lane < 4; ++lane) {
                if ((doubtful >> lane & 1) != 0) out[i + lane] = convertCount(k, counts[i + lane]);
            }
        }
    }
    return i;
}

// table[x] = tag | stored value for x = first ... last - 1, all of one
// segment, from the roots.
__attribute__((target("avx2"), always_inline)) inline void knowByRoots(const ConversionCoefficients& k,
                                                                       const SteadyConstants& c,
                                                                       const SteadySegment& s, uint32_t first,
                                                                       uint32_t last, uint32_t tag,
                                                                       uint32_t* table) {
    const __m128i tags = _mm_set1_epi32(static_cast<int>(tag));
    const __m128i zero = _mm_setzero_si128();
    const __m256d step = _mm256_set1_pd(4.0);
    __m256d x = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(first)), _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
    // In two passes over up to 256 counts, the estimates kept between them:
    // the chain of operations from a count to its value is long, and half
    // of it at a time leaves the processor room for many counts at once.
    constexpr uint32_t kBatch = 256;
    alignas(32) double roots[kBatch];
    alignas(32) double singles[kBatch];
    alignas(32) double halfYs[kBatch];
    uint32_t i = first;
    while (last - i >= 4) {
        const uint32_t n = last - i >= kBatch ? kBatch : (last - i) & ~3u;
        for (uint32_t j = 0; j < n; j += 4) {
            const SteadyEstimate e = steadyEstimate(c, s, _mm256_add_pd(c.shift, x));
            _mm256_store_pd(roots + j, e.root);
            _mm256_store_pd(singles + j, e.single);
            _mm256_store_pd(halfYs + j, e.halfY);
            x = _mm256_add_pd(x, step);
        }
        for (uint32_t j = 0; j < n; j += 4) {
            int doubtful;
            const SteadyEstimate e{_mm256_load_pd(roots + j), _mm256_load_pd(singles + j), _mm256_load_pd(halfYs + j)};
            const __m128i values = steadyFinish(c, s, e, doubtful);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(table + i + j), _mm_or_si128(tags, _mm_max_epi32(values, zero)));
            if (doubtful != 0) {
                for (uint32_t lane = 0; lane < 4; ++lane) {
                    if ((doubtful >> lane & 1) != 0) table[i + j + lane] = tag | convertCount(k, i + j + lane);
                }
            }
        }
        i += n;
    }
    for (; i < last; ++i) table[i] = tag | convertCount(k, i);
}


// The stored values of consecutive counts as a series. stored = C (sqrt(R)
// - a1), with R = 4 a2 (shift + x - a0) + a1^2 growing with x, is over a
// block of 16 counts the cubic of its Taylor series about the block's
// middle m (x = m + h, |h| <= 7.5), evaluated four counts at a time; the
// remainder is at most |C| 15 (4 a2)^4 h^4 / (384 R^3.5), R that of the
// block's first count. From the radicand seriesRoot on it is at most
// kSeriesError, and the rounding of the radicand, of the coefficients and
// of the sums adds less than 1e-8: the series gives each value within 1e-4
// of the one worked out in full, as storedValues takes it. The square root
// and the division of a block are worked out four blocks at a time, ahead
// of their values.
constexpr double kSeriesError = 5e-5;

double seriesRoot(const ResponseSegment& segment, double scale) {
    const double toStored = scale / (2 * segment.a2) * kSteadyFactor * 100;
    const double slope = 4.0 * segment.a2;
    const double h4 = 7.5 * 7.5 * 7.5 * 7.5;
    const double needed = std::fabs(toStored) * 15 * slope * slope * slope * slope * h4 / (384 * kSeriesError);
    return std::pow(needed, 2.0 / 7.0);
}

__attribute__((target("avx2"), always_inline)) inline void knowBySeries(const ConversionCoefficients& k,
                                                                        const SteadyConstants& c,
                                                                        const ResponseSegment& segment,
                                                                        uint32_t first, uint32_t last, uint32_t tag,
                                                                        uint32_t* table) {
    const __m128i tags = _mm_set1_epi32(static_cast<int>(tag));
    const double toStored = k.scale / (2 * segment.a2) * kSteadyFactor * 100;
    const double slope = 4.0 * segment.a2;
    const double square = segment.a1 * segment.a1;
    const __m256d offsets[4] = {_mm256_setr_pd(-7.5, -6.5, -5.5, -4.5), _mm256_setr_pd(-3.5, -2.5, -1.5, -0.5),
                                _mm256_setr_pd(0.5, 1.5, 2.5, 3.5), _mm256_setr_pd(4.5, 5.5, 6.5, 7.5)};
    // The coefficients of up to 16 blocks first, then their values: the
    // square root and the division of each block run beside the others'.
    constexpr uint32_t kBlocks = 16;
    alignas(32) double coefficients[4][kBlocks];
    const __m256d slopes = _mm256_set1_pd(slope);
    const __m256d toStoreds = _mm256_set1_pd(toStored);
    const __m256d a1 = _mm256_set1_pd(segment.a1);
    for (uint32_t i = first; i + 16 <= last;) {
        const uint32_t blocks = (last - i) / 16 < kBlocks ? (last - i) / 16 : kBlocks;
        // Four blocks at a time (the last few may be past `blocks`, and
        // are not used).
        for (uint32_t b = 0; b < blocks; b += 4) {
            const __m256d middle = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(i + 16 * b) + 7.5),
                                                 _mm256_setr_pd(0.0, 16.0, 32.0, 48.0));
            const __m256d root = _mm256_add_pd(
                _mm256_mul_pd(slopes, _mm256_sub_pd(_mm256_add_pd(c.shift, middle), _mm256_set1_pd(segment.a0))),
                _mm256_set1_pd(square));
            const __m256d f = _mm256_sqrt_pd(root);
            const __m256d r = _mm256_div_pd(_mm256_set1_pd(1.0), f);
            const __m256d g = _mm256_mul_pd(slopes, r);  // R' / R^0.5
            const __m256d sg = _mm256_mul_pd(toStoreds, g);
            const __m256d sgg = _mm256_mul_pd(_mm256_mul_pd(sg, g), r);
            _mm256_store_pd(coefficients[0] + b, _mm256_mul_pd(toStoreds, _mm256_sub_pd(f, a1)));
            _mm256_store_pd(coefficients[1] + b, _mm256_mul_pd(_mm256_set1_pd(0.5), sg));
            _mm256_store_pd(coefficients[2] + b, _mm256_mul_pd(_mm256_set1_pd(-0.125), sgg));
            _mm256_store_pd(coefficients[3] + b, _mm256_mul_pd(_mm256_set1_pd(0.0625), _mm256_mul_pd(_mm256_mul_pd(sgg, g), r)));
        }
        for (uint32_t b = 0; b < blocks; ++b, i += 16) {
            const __m256d c0 = _mm256_broadcast_sd(coefficients[0] + b);
            const __m256d c1 = _mm256_broadcast_sd(coefficients[1] + b);
            const __m256d c2 = _mm256_broadcast_sd(coefficients[2] + b);
            const __m256d c3 = _mm256_broadcast_sd(coefficients[3] + b);
            int doubtful[4];
            __m128i values[4];
            for (int j = 0; j < 4; ++j) {
                const __m256d h = offsets[j];
                const __m256d stored = _mm256_add_pd(
                    _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(c3, h), c2), h), c1), h), c0);
                values[j] = storedValues(c, stored, doubtful[j]);
            }
            for (int j = 0; j < 4; ++j) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(table + i + 4 * j),
                                 _mm_or_si128(tags, _mm_max_epi32(values[j], _mm_setzero_si128())));
            }
            const int lanes = doubtful[0] | doubtful[1] << 4 | doubtful[2] << 8 | doubtful[3] << 12;
            if (lanes != 0) {
                for (uint32_t lane = 0; lane < 16; ++lane) {
                    if ((lanes >> lane & 1) != 0) table[i + lane] = tag | convertCount(k, i + lane);
                }
            }
        }
    }
}

// The counts of one segment: by the series from the first count whose
// radicand (a count past it, for the rounding) reaches the series' floor,
// in whole blocks; the others from the roots.
__attribute__((target("avx2"), always_inline)) inline void knowSegment(const ConversionCoefficients& k,
                                                                       const SteadyConstants& c,
                                                                       const SteadySegment& s,
                                                                       const ResponseSegment& segment,
                                                                       uint32_t first, uint32_t last, uint32_t tag,
                                                                       uint32_t* table) {
    if (first >= last) return;
    const double floorRoot = seriesRoot(segment, k.scale);
    const double from = (floorRoot - segment.a1 * segment.a1) / (4.0 * segment.a2) + segment.a0 - k.countShift + 1;
    uint32_t start = last;
    if (from <= static_cast<double>(first)) {
        start = first;
    } else if (from < static_cast<double>(last)) {
        start = static_cast<uint32_t>(from) + 1;
    }
    const uint32_t end = start + (last - start) / 16 * 16;
    knowByRoots(k, c, s, first, start, tag, table);
    knowBySeries(k, c, segment, start, end, tag, table);
    knowByRoots(k, c, s, end, last, tag, table);
}

__attribute__((target("avx2"))) void knowSteadyCounts(const ConversionCoefficients& k, uint32_t first,
                                                      uint32_t last, uint32_t tag, uint32_t* table) {
    const SteadyConstants c = steadyConstantsOf(k);
    // shift + x grows with x: the counts below `split` are of the cold
    // segment, the others of the warm one.
    uint32_t low = first;
    uint32_t high = last;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (k.countShift + static_cast<double>(middle) < kSegmentBoundary) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    const uint32_t split = low;
    knowSegment(k, c, c.cold, kColdSegment, first, split, tag, table);
    knowSegment(k, c, c.warm, kWarmSegment, split, last, tag, table);
}

}  // namespace

int32_t convertCountsAvx2(const ConversionCoefficients& coefficients, const uint16_t* counts, int32_t n,
                          uint16_t* out) {
    if (!cpuHasAvx2() || coefficients.model != ResponseModel::Steady) return 0;
    return steadyCounts(coefficients, counts, n, out);
}

bool knowCountsAvx2(const ConversionCoefficients& coefficients, uint32_t first, uint32_t last, uint32_t tag,
                    uint32_t* table) {
    if (!cpuHasAvx2() || coefficients.model != ResponseModel::Steady) return false;
    knowSteadyCounts(coefficients, first, last, tag, table);
    return true;
}

int32_t lookUpAllKnownAvx2(const uint16_t* counts, int32_t n, const uint32_t* known, uint16_t* image) {
    if (!cpuHasAvx2()) return 0;
    return lookUpAll(counts, n, known, image);
}

int32_t lookUpKnownTemperatures(const uint16_t* counts, int32_t start, int32_t count, const uint32_t* known,
                                uint32_t tag, uint16_t* image) {
    if (!cpuHasAvx2()) return start;
    return lookUp(counts, start, count, known, tag, image);
}

int32_t countsOfWordsAvx2(const uint8_t* words, const uint16_t* raise, int32_t n, uint16_t* counts, uint32_t* low,
                          uint32_t* high) {
    if (!cpuHasAvx2()) return 0;
    return wordCounts(words, raise, n, counts, low, high);
}

#else

int32_t lookUpKnownTemperatures(const uint16_t*, int32_t start, int32_t, const uint32_t*, uint32_t, uint16_t*) {
    return start;
}

int32_t countsOfWordsAvx2(const uint8_t*, const uint16_t*, int32_t, uint16_t*, uint32_t*, uint32_t*) { return 0; }

int32_t convertCountsAvx2(const ConversionCoefficients&, const uint16_t*, int32_t, uint16_t*) { return 0; }

bool knowCountsAvx2(const ConversionCoefficients&, uint32_t, uint32_t, uint32_t, uint32_t*) { return false; }

int32_t lookUpAllKnownAvx2(const uint16_t*, int32_t, const uint32_t*, uint16_t*) { return 0; }

#endif

}  // namespace tavrin
