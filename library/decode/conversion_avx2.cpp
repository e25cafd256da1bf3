#include "decode/conversion_avx2.h"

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

// The steady model exactly as steadyTemperature and encodeTemperature
// write it: every step is one correctly rounded double operation (the
// square root too), in the same order, so each lane equals the scalar
// result.
__attribute__((target("avx2"))) int32_t steadyCounts(const ConversionCoefficients& k, const uint16_t* counts,
                                                     int32_t n, uint16_t* out) {
    const __m256d shift = _mm256_set1_pd(k.countShift);
    const __m256d scale = _mm256_set1_pd(k.scale);
    const __m256d boundary = _mm256_set1_pd(kSegmentBoundary);
    const ResponseSegment& c = kColdSegment;
    const ResponseSegment& w = kWarmSegment;
    const __m256d coldA0 = _mm256_set1_pd(c.a0), warmA0 = _mm256_set1_pd(w.a0);
    const __m256d coldA1 = _mm256_set1_pd(c.a1), warmA1 = _mm256_set1_pd(w.a1);
    const __m256d coldFour = _mm256_set1_pd(4.0 * c.a2), warmFour = _mm256_set1_pd(4.0 * w.a2);
    const __m256d coldSquare = _mm256_set1_pd(c.a1 * c.a1), warmSquare = _mm256_set1_pd(w.a1 * w.a1);
    const __m256d coldTwo = _mm256_set1_pd(2 * c.a2), warmTwo = _mm256_set1_pd(2 * w.a2);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d factor = _mm256_set1_pd(kSteadyFactor);
    const __m256d hundred = _mm256_set1_pd(100);
    const __m256d highest = _mm256_set1_pd(655.35);
    const __m256d saturated = _mm256_set1_pd(65535.0);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i x = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(counts + i)));
        const __m256d b = _mm256_add_pd(shift, _mm256_cvtepi32_pd(x));
        const __m256d cold = _mm256_cmp_pd(b, boundary, _CMP_LT_OQ);
        const __m256d a0 = _mm256_blendv_pd(warmA0, coldA0, cold);
        const __m256d a1 = _mm256_blendv_pd(warmA1, coldA1, cold);
        const __m256d four = _mm256_blendv_pd(warmFour, coldFour, cold);
        const __m256d square = _mm256_blendv_pd(warmSquare, coldSquare, cold);
        const __m256d two = _mm256_blendv_pd(warmTwo, coldTwo, cold);
        const __m256d root = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(b, a0), four), square);
        const __m256d q = _mm256_sqrt_pd(_mm256_max_pd(root, zero));  // root > 0 ? root : 0
        const __m256d kelvin =
            _mm256_mul_pd(_mm256_div_pd(_mm256_mul_pd(_mm256_sub_pd(q, a1), scale), two), factor);
        __m256d stored = _mm256_mul_pd(kelvin, hundred);
        stored = _mm256_blendv_pd(stored, saturated, _mm256_cmp_pd(kelvin, highest, _CMP_GT_OQ));
        stored = _mm256_blendv_pd(stored, zero, _mm256_cmp_pd(kelvin, zero, _CMP_LT_OQ));
        const __m128i values = _mm256_cvttpd_epi32(stored);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi32(values, values));
    }
    return i;
}

}  // namespace

int32_t convertCountsAvx2(const ConversionCoefficients& coefficients, const uint16_t* counts, int32_t n,
                          uint16_t* out) {
    if (!cpuHasAvx2() || coefficients.model != ResponseModel::Steady) return 0;
    return steadyCounts(coefficients, counts, n, out);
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

#endif

}  // namespace tavrin
