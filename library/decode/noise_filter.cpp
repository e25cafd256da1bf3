#include "decode/noise_filter.h"

namespace tavrin {

namespace {

constexpr int32_t kCentreWeight = 10;
constexpr int32_t kEdgeWeight = 10;
constexpr int32_t kCornerWeight = 7;

// The truncated quotient sum / weight. The sum of at most 78 x 65535 is
// exact in single precision and the weight is 10 to 78, so the correctly
// rounded float quotient stays within 2^-9 of the true one, which is either
// a whole number or at least 1/78 away from the next: truncating it gives
// the integer quotient, and the division runs four pixels at a time.
inline uint16_t weightedMean(int32_t sum, int32_t weight) {
    return static_cast<uint16_t>(static_cast<int32_t>(static_cast<float>(sum) / static_cast<float>(weight)));
}

}  // namespace

// One pixel with the image bounds tested: for the border rows and columns.
uint16_t noiseFilterPixel(const uint16_t* in, int32_t width, int32_t height, int32_t x, int32_t y,
                           int32_t threshold) {
    const int32_t c = in[y * width + x];
    int32_t sum = kCentreWeight * c;
    int32_t weight = kCentreWeight;
    for (int32_t dy = -1; dy <= 1; ++dy) {
        const int32_t ny = y + dy;
        if (ny < 0 || ny >= height) continue;
        for (int32_t dx = -1; dx <= 1; ++dx) {
            const int32_t nx = x + dx;
            if ((dx == 0 && dy == 0) || nx < 0 || nx >= width) continue;
            const int32_t n = in[ny * width + nx];
            const int32_t difference = n - c;
            if (difference < threshold && -difference < threshold) {
                const int32_t w = (dx == 0 || dy == 0) ? kEdgeWeight : kCornerWeight;
                sum += w * n;
                weight += w;
            }
        }
    }
    return weightedMean(sum, weight);
}

namespace {

// An inner row: every pixel has all eight neighbours. Written without
// branches so that the compiler can run it several pixels at a time.
void filterInnerRow(const uint16_t* up, const uint16_t* mid, const uint16_t* down, uint16_t* out,
                    int32_t width, int32_t threshold) {
    for (int32_t x = 1; x < width - 1; ++x) {
        const int32_t c = mid[x];
        int32_t sum = kCentreWeight * c;
        int32_t weight = kCentreWeight;
        auto take = [&](int32_t n, int32_t w) {
            const int32_t difference = n - c;
            const bool near = difference < threshold && -difference < threshold;
            sum += near ? w * n : 0;
            weight += near ? w : 0;
        };
        take(up[x], kEdgeWeight);
        take(down[x], kEdgeWeight);
        take(mid[x - 1], kEdgeWeight);
        take(mid[x + 1], kEdgeWeight);
        take(up[x - 1], kCornerWeight);
        take(up[x + 1], kCornerWeight);
        take(down[x - 1], kCornerWeight);
        take(down[x + 1], kCornerWeight);
        out[x] = weightedMean(sum, weight);
    }
}

}  // namespace

void noiseFilter(const uint16_t* in, uint16_t* out, int32_t width, int32_t height, uint32_t threshold) {
    if (!noiseFilterAvx2(in, out, width, height, threshold)) noiseFilterPortable(in, out, width, height, threshold);
}

void noiseFilterPortable(const uint16_t* in, uint16_t* out, int32_t width, int32_t height, uint32_t threshold) {
    if (width <= 0 || height <= 0) return;
    // Differences of 16-bit values stay below 65536: a larger threshold
    // admits every neighbour, as 65536 does.
    const int32_t t = threshold > 65536u ? 65536 : static_cast<int32_t>(threshold);
    for (int32_t y = 0; y < height; ++y) {
        uint16_t* row = out + y * width;
        if (y == 0 || y == height - 1 || width < 3) {
            for (int32_t x = 0; x < width; ++x) row[x] = noiseFilterPixel(in, width, height, x, y, t);
            continue;
        }
        const uint16_t* mid = in + y * width;
        filterInnerRow(mid - width, mid, mid + width, row, width, t);
        row[0] = noiseFilterPixel(in, width, height, 0, y, t);
        row[width - 1] = noiseFilterPixel(in, width, height, width - 1, y, t);
    }
}

}  // namespace tavrin
