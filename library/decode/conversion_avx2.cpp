#include "decode/conversion_avx2.h"

#include "decode/cpu_features.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TAVRIN_CONVERSION_AVX2 1
#include <immintrin.h>
#endif

namespace tavrin {

#if defined(TAVRIN_CONVERSION_AVX2)

namespace {

__attribute__((target("avx2"))) int32_t lookUp(const uint8_t* pixels, int32_t start, int32_t count,
                                               const uint32_t* known, uint32_t tag, uint16_t* image) {
    // Byte order: swap the two bytes of every big-endian word.
    const __m128i swap = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    const __m128i countMask = _mm_set1_epi16(0x3FFF);
    const __m256i tagMask = _mm256_set1_epi32(static_cast<int>(0xFFFF0000u));
    const __m256i tags = _mm256_set1_epi32(static_cast<int>(tag));
    const __m256i valueMask = _mm256_set1_epi32(0xFFFF);
    int32_t i = start;
    for (; i + 8 <= count; i += 8) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 2 * i));
        const __m128i counts = _mm_and_si128(_mm_shuffle_epi8(words, swap), countMask);
        const __m256i entries =
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(known), _mm256_cvtepu16_epi32(counts), 4);
        const __m256i matching = _mm256_cmpeq_epi32(_mm256_and_si256(entries, tagMask), tags);
        if (_mm256_movemask_epi8(matching) != -1) break;
        const __m256i values = _mm256_and_si256(entries, valueMask);
        const __m128i packed =
            _mm_packus_epi32(_mm256_castsi256_si128(values), _mm256_extracti128_si256(values, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(image + i), packed);
    }
    return i;
}

}  // namespace

int32_t lookUpKnownTemperatures(const uint8_t* pixels, int32_t start, int32_t count, const uint32_t* known,
                                uint32_t tag, uint16_t* image) {
    if (!cpuHasAvx2()) return start;
    return lookUp(pixels, start, count, known, tag, image);
}

#else

int32_t lookUpKnownTemperatures(const uint8_t*, int32_t start, int32_t, const uint32_t*, uint32_t, uint16_t*) {
    return start;
}

#endif

}  // namespace tavrin
