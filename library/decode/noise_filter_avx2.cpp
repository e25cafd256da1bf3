// The noise filter sixteen pixels at a time with AVX2.
//
// Per pixel c and neighbour n the filter needs d = n - c and whether
// |d| < t. Working in 16-bit lanes, the values are moved into signed order
// (v ^ 0x8000) so that a saturating subtraction gives d exactly wherever
// |d| <= 32767, and a magnitude beyond reach otherwise. With the included
// differences summed per kind (edge, corner) the mean is
//   (10 c + sum w n) / W = c + floor(D / W),  D = 10 sum_edge d + 7 sum_corner d,
// since every included n is c + d. |D| < t (W - 10) keeps D in 16 bits for
// t <= 400, and floor(D / W) is taken as trunc((D + t W) / W) - t with a
// float division, exact here for the reason the portable form gives.
#include "decode/noise_filter.h"

#include "decode/cpu_features.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TAVRIN_NOISE_FILTER_AVX2 1
#include <immintrin.h>
#endif

namespace tavrin {

#if defined(TAVRIN_NOISE_FILTER_AVX2)

namespace {

constexpr int32_t kLanes = 16;
constexpr uint32_t kMaxThreshold = 400;
constexpr int32_t kMaxColumn = 256;

#define TAVRIN_AVX2 __attribute__((target("avx2"), always_inline)) inline

struct Constants {
    __m256i bias;
    __m256i below;  // t - 1
    __m256i zero;
    __m256i ten;
    __m256i seven;
    __m256i t16;
};

TAVRIN_AVX2 __m256i load(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Adds neighbour n to the sum and count of its kind when |n - c| < t.
TAVRIN_AVX2 void take(const Constants& k, __m256i centre, const uint16_t* neighbour, __m256i& sum, __m256i& count) {
    const __m256i d = _mm256_subs_epi16(_mm256_xor_si256(load(neighbour), k.bias), centre);
    // |d| read as unsigned, so that the saturated -32768 counts as 32768.
    const __m256i within = _mm256_cmpeq_epi16(_mm256_subs_epu16(_mm256_abs_epi16(d), k.below), k.zero);
    sum = _mm256_add_epi16(sum, _mm256_and_si256(within, d));
    count = _mm256_sub_epi16(count, within);
}

// floor(D / W) as trunc(N / W) - t with N = D + t W, which lies in 1 ...
// 65535 (|D| < t (W - 10), W <= 78, t <= 400): N and W become floats by
// placing them under the exponent of 2^23 and taking 2^23 away.
TAVRIN_AVX2 __m256i meanOffset(const Constants& k, __m256i weight, __m256i deviation) {
    const __m256i n = _mm256_add_epi16(_mm256_mullo_epi16(weight, k.t16), deviation);
    const __m256i high = _mm256_set1_epi16(0x4B00);
    const __m256 base = _mm256_set1_ps(8388608.0f);
    const __m256 nLow = _mm256_sub_ps(_mm256_castsi256_ps(_mm256_unpacklo_epi16(n, high)), base);
    const __m256 nHigh = _mm256_sub_ps(_mm256_castsi256_ps(_mm256_unpackhi_epi16(n, high)), base);
    const __m256 wLow = _mm256_sub_ps(_mm256_castsi256_ps(_mm256_unpacklo_epi16(weight, high)), base);
    const __m256 wHigh = _mm256_sub_ps(_mm256_castsi256_ps(_mm256_unpackhi_epi16(weight, high)), base);
    // Unpacking and packing take the same lanes of each 128-bit half: the
    // order comes back as it was.
    const __m256i q = _mm256_packus_epi32(_mm256_cvttps_epi32(_mm256_div_ps(nLow, wLow)),
                                          _mm256_cvttps_epi32(_mm256_div_ps(nHigh, wHigh)));
    return _mm256_sub_epi16(q, k.t16);
}

// Sixteen centre pixels mid[x + 1 ... x + 16]; `up` and `down` are the rows
// (or columns) on either side, present when Up / Down.
template <bool Up, bool Down>
TAVRIN_AVX2 void filterSixteen(const Constants& k, const uint16_t* up, const uint16_t* mid, const uint16_t* down,
                               uint16_t* out, int32_t x) {
    const __m256i plain = load(mid + x + 1);
    const __m256i centre = _mm256_xor_si256(plain, k.bias);
    __m256i sumEdge = k.zero;
    __m256i sumCorner = k.zero;
    __m256i edges = k.zero;
    __m256i corners = k.zero;
    take(k, centre, mid + x, sumEdge, edges);
    take(k, centre, mid + x + 2, sumEdge, edges);
    if constexpr (Up) {
        take(k, centre, up + x + 1, sumEdge, edges);
        take(k, centre, up + x, sumCorner, corners);
        take(k, centre, up + x + 2, sumCorner, corners);
    }
    if constexpr (Down) {
        take(k, centre, down + x + 1, sumEdge, edges);
        take(k, centre, down + x, sumCorner, corners);
        take(k, centre, down + x + 2, sumCorner, corners);
    }
    const __m256i weight =
        _mm256_add_epi16(k.ten, _mm256_add_epi16(_mm256_mullo_epi16(edges, k.ten), _mm256_mullo_epi16(corners, k.seven)));
    const __m256i deviation = _mm256_add_epi16(_mm256_mullo_epi16(sumEdge, k.ten), _mm256_mullo_epi16(sumCorner, k.seven));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 1), _mm256_add_epi16(plain, meanOffset(k, weight, deviation)));
}

// The `count` (at least 16) pixels mid[1 ... count]; the last sixteen may
// overlap the ones before, which then are written twice with one value.
template <bool Up, bool Down>
__attribute__((target("avx2"))) void filterLine(const Constants& k, const uint16_t* up, const uint16_t* mid,
                                                const uint16_t* down, uint16_t* out, int32_t count) {
    int32_t x = 0;
    for (; x + kLanes <= count; x += kLanes) filterSixteen<Up, Down>(k, up, mid, down, out, x);
    if (x < count) filterSixteen<Up, Down>(k, up, mid, down, out, count - kLanes);
}

__attribute__((target("avx2"))) void filterImage(const uint16_t* in, uint16_t* out, int32_t width, int32_t height,
                                                 int32_t t) {
    Constants k;
    k.bias = _mm256_set1_epi16(static_cast<short>(0x8000));
    k.below = _mm256_set1_epi16(static_cast<short>(t - 1));
    k.zero = _mm256_setzero_si256();
    k.ten = _mm256_set1_epi16(10);
    k.seven = _mm256_set1_epi16(7);
    k.t16 = _mm256_set1_epi16(static_cast<short>(t));

    const int32_t inner = width - 2;
    filterLine<false, true>(k, nullptr, in, in + width, out, inner);
    for (int32_t y = 1; y < height - 1; ++y) {
        const uint16_t* mid = in + y * width;
        filterLine<true, true>(k, mid - width, mid, mid + width, out + y * width, inner);
    }
    const uint16_t* last = in + (height - 1) * width;
    filterLine<true, false>(k, last - width, last, nullptr, out + (height - 1) * width, inner);

    // The outer columns, read as rows: column 0 has column 1 on one side,
    // the last column has the one before it.
    uint16_t first[kMaxColumn] = {};
    uint16_t second[kMaxColumn] = {};
    uint16_t result[kMaxColumn];
    for (int32_t y = 0; y < height; ++y) {
        first[y] = in[y * width];
        second[y] = in[y * width + 1];
    }
    filterLine<false, true>(k, nullptr, first, second, result, height - 2);
    for (int32_t y = 1; y < height - 1; ++y) out[y * width] = result[y];
    for (int32_t y = 0; y < height; ++y) {
        first[y] = in[y * width + width - 2];
        second[y] = in[y * width + width - 1];
    }
    filterLine<true, false>(k, first, second, nullptr, result, height - 2);
    for (int32_t y = 1; y < height - 1; ++y) out[y * width + width - 1] = result[y];

    const int32_t right = width - 1;
    const int32_t bottom = height - 1;
    out[0] = noiseFilterPixel(in, width, height, 0, 0, t);
    out[right] = noiseFilterPixel(in, width, height, right, 0, t);
    out[bottom * width] = noiseFilterPixel(in, width, height, 0, bottom, t);
    out[bottom * width + right] = noiseFilterPixel(in, width, height, right, bottom, t);
}

#undef TAVRIN_AVX2

}  // namespace

bool noiseFilterAvx2(const uint16_t* in, uint16_t* out, int32_t width, int32_t height, uint32_t threshold) {
    if (threshold > kMaxThreshold || width < kLanes + 2 || height < kLanes + 2 || height > kMaxColumn) return false;
    if (!cpuHasAvx2()) return false;
    filterImage(in, out, width, height, threshold == 0 ? 0 : static_cast<int32_t>(threshold));
    return true;
}

#else

bool noiseFilterAvx2(const uint16_t*, uint16_t*, int32_t, int32_t, uint32_t) { return false; }

#endif

}  // namespace tavrin
