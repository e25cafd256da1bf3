// The display decodes against their arithmetic written out plainly: window
// levels in 64-bit integers, the three gain modes, and every family's bytes
// with and without a stride, over many random images, windows and ranges.
// The decoder works these out sixteen values at a time, by value tables and
// by integer reciprocals; none of that may change a byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "decode/gain.h"
#include "decode/palettes.h"
#include "decode_fixture.h"

namespace tavrin::test {
namespace {

struct Random {
    uint32_t state = 2463534242u;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

// floor(clamp(v - low, 0, width - 1) x scale / width), all in 64 bits.
uint32_t plainLevel(int64_t low, int64_t width, uint32_t scale, uint16_t v) {
    int64_t e = static_cast<int64_t>(v) - low;
    e = e < 0 ? 0 : e >= width ? width - 1 : e;
    return static_cast<uint32_t>(e * scale / width);
}

// Windows at the edges of the 16-bit integer form and past them: width 1,
// the whole 16-bit span, windows ending at 65536, widths beyond 2^16.
class WindowLevels : public FormsTest {};

TEST_P(WindowLevels, EqualThePlainArithmetic) {
    Random random;
    struct Case {
        int64_t low;
        int64_t width;
    };
    std::vector<Case> windows = {{0, 1},     {30000, 1},   {65535, 1},  {0, 65536},  {0, 65535}, {1, 65535},
                                 {64512, 1024}, {100, 10}, {0, 1024},   {0, 1025},   {0, 1023},  {28914, 3200},
                                 {-5, 100},  {0, 65537},   {-1, 65537}, {70000, 5},  {-70000, 5}};
    for (int k = 0; k < 200; ++k) {
        const int64_t low = random.below(65536);
        windows.push_back({low, 1 + random.below(static_cast<uint32_t>(65536 - low))});
    }
    for (int k = 0; k < 50; ++k) windows.push_back({random.below(65536), 1 + random.below(64)});
    std::vector<uint16_t> values(4800 + 7);
    std::vector<uint16_t> levels(values.size());
    for (const Case& w : windows) {
        for (uint32_t scale : {32u, 255u, 1024u}) {
            // Values around the window's ends and throughout the 16-bit span;
            // a count that is not a multiple of sixteen.
            for (size_t i = 0; i < values.size(); ++i) {
                const int64_t near = (i % 2 == 0 ? w.low : w.low + w.width) + static_cast<int64_t>(random.below(9)) - 4;
                const int64_t v = i % 3 == 0 ? random.below(65536) : near;
                values[i] = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535));
            }
            const Window window(w.low, w.width, scale);
            windowLevels(window, values.data(), static_cast<int32_t>(values.size()), levels.data());
            for (size_t i = 0; i < values.size(); ++i) {
                ASSERT_EQ(levels[i], plainLevel(w.low, w.width, scale, values[i]))
                    << "low " << w.low << " width " << w.width << " scale " << scale << " value " << values[i];
                ASSERT_EQ(window.level(values[i]), static_cast<int32_t>(levels[i]));
            }
        }
    }
}

// The bytes of a pixel at display level `level` in `family` (1 to 8).
struct Pixel {
    uint8_t bytes[4];
    uint32_t size;
};

Pixel encoded(unsigned family, uint32_t level) {
    const bool rainbow = family == 4 || family == 5 || family == 8;
    const uint32_t entry = rainbow ? kRainbowPalette[level] : kIronPalette[level];
    const uint8_t b = static_cast<uint8_t>(entry), g = static_cast<uint8_t>(entry >> 8),
                  r = static_cast<uint8_t>(entry >> 16);
    auto little = [](uint32_t v) { return Pixel{{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}, 2}; };
    switch (family) {
        case 1: return {{static_cast<uint8_t>(level)}, 1};
        case 2: case 4: return {{b, g, r}, 3};
        case 3: case 5: return {{b, g, r, 255}, 4};
        case 6: return little((level >> 3) << 11 | (level >> 2) << 5 | (level >> 3));
        default: return little((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    }
}

class DisplayArithmetic : public DecodeTest {
protected:
    // Every display type of `mode` on the held image, without a stride and
    // with one, against the levels `levelOf(family, pixel)`; gain values
    // (automatic modes) against `gains`.
    template <typename LevelOf>
    void expectEveryFamily(unsigned mode, const LevelOf& levelOf, const std::vector<uint16_t>* gains = nullptr) {
        static constexpr uint32_t kBytes[] = {0, 1, 3, 4, 3, 4, 2, 2, 2};
        for (unsigned family = 1; family <= 8; ++family) {
            const unsigned type = family * 10 + mode;
            const uint32_t bytes = kBytes[family];
            for (int stride : {0, static_cast<int>(80 * bytes + 7)}) {
                const size_t pitch = stride == 0 ? 80 * bytes : static_cast<size_t>(stride);
                const std::vector<uint8_t> out = output(frame, type, 59 * pitch + 80 * bytes + 5, stride);
                if (gains != nullptr) {
                    ASSERT_EQ(std::vector<uint16_t>(handle->gainBuffer, handle->gainBuffer + 4800), *gains) << type;
                }
                for (int y = 0; y < 60; ++y) {
                    const uint8_t* row = out.data() + y * pitch;
                    for (int x = 0; x < 80; ++x) {
                        const Pixel want = encoded(family, levelOf(family, y * 80 + x));
                        ASSERT_TRUE(std::equal(want.bytes, want.bytes + want.size, row + x * bytes))
                            << "type " << type << " stride " << stride << " pixel " << y * 80 + x;
                    }
                    // The gap of the stride, and the bytes past the image, stay untouched.
                    const size_t end = y == 59 ? out.size() - 59 * pitch : pitch;
                    for (size_t k = 80 * bytes; k < end; ++k) ASSERT_EQ(row[k], 0xCC) << "type " << type << " row " << y;
                }
            }
        }
    }

    // Images of several kinds: flat, narrow and wide noise, smooth scenes,
    // the whole 16-bit span, values at both ends.
    std::vector<uint16_t> image(Random& random, int kind) {
        std::vector<uint16_t> values(4800);
        const uint32_t base = random.below(65536);
        const uint32_t spans[] = {1, 2, 16, 300, 3000, 9000, 65536};
        const uint32_t span = spans[kind % 7];
        for (size_t i = 0; i < values.size(); ++i) {
            const uint32_t smooth = static_cast<uint32_t>((i % 80) * span / 80 + (i / 80) * span / 600);
            const uint32_t offset = kind % 2 == 0 ? random.below(span) : (smooth + random.below(5)) % span;
            values[i] = static_cast<uint16_t>(std::min<uint32_t>(span == 65536 ? offset : base + offset, 65535));
        }
        return values;
    }
};

TEST_P(DisplayArithmetic, ManualRangesOnRandomImages) {
    Random random;
    for (int round = 0; round < 28; ++round) {
        const std::vector<uint16_t> values = image(random, round);
        holdImage(values);
        // Ranges around the image, inside it, of width 1, of the whole span
        // and beyond the 16-bit values.
        const int32_t lows[] = {values[0] - 50, values[1], 0, -1000, 65000, values[2]};
        const int64_t widths[] = {1 + random.below(4000), 1, 65536, 70000, 2000, 1 + random.below(16)};
        const int which = round % 6;
        const int32_t low = lows[which];
        const int32_t high = static_cast<int32_t>(low + widths[which]);
        TavLib_SetDecodeRange(handle, low, high);
        expectEveryFamily(0, [&](unsigned family, int pixel) {
            const bool grey = family == 1 || family == 6;
            return plainLevel(low, static_cast<int64_t>(high) - low, grey ? 255 : 1024, values[pixel]);
        });
    }
}

// The linear mode's gain from the frame's extremes or a recording's window.
std::vector<uint16_t> linearGains(const std::vector<uint16_t>& values, const uint16_t* window) {
    uint32_t lo = 65535, hi = 0;
    if (window != nullptr) {
        lo = window[0];
        hi = window[1];
    } else {
        for (uint16_t v : values) lo = std::min<uint32_t>(lo, v), hi = std::max<uint32_t>(hi, v);
    }
    std::vector<uint16_t> gains(values.size(), 0);
    if (hi == lo) return gains;
    for (size_t i = 0; i < values.size(); ++i) gains[i] = static_cast<uint16_t>(plainLevel(lo, hi - lo, 1024, values[i]));
    return gains;
}

// The non-linear mode's gain from the frame's own histogram, or from a
// recording's window [low, high) and table.
std::vector<uint16_t> nonLinearGains(const std::vector<uint16_t>& values, const GainBin* recorded = nullptr,
                                     uint32_t low = 0, uint32_t high = 0) {
    GainBin table[32];
    uint32_t lo = low, hi = high;
    if (recorded != nullptr) {
        std::copy(recorded, recorded + 32, table);
    } else {
        uint32_t vmin = 65535, vmax = 0;
        for (uint16_t v : values) vmin = std::min<uint32_t>(vmin, v), vmax = std::max<uint32_t>(vmax, v);
        lo = vmin & ~1023u;
        hi = (vmax & ~1023u) + 1024;
        uint32_t counts[32] = {};
        for (uint16_t v : values) ++counts[plainLevel(lo, hi - lo, 32, v)];
        for (int bin = 0; bin < 32; ++bin) {
            table[bin].share = counts[bin] * 1024 / static_cast<uint32_t>(values.size());
            table[bin].base = bin == 0 ? 0 : table[bin - 1].base + table[bin - 1].share;
        }
    }
    const uint32_t w = hi - lo, B = w / 32;
    std::vector<uint16_t> gains(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        const uint32_t e = values[i] < lo ? 0 : values[i] >= hi ? w - 1 : values[i] - lo;
        const GainBin& entry = table[e * 32 / w];
        gains[i] = static_cast<uint16_t>(std::min<uint32_t>((e % B) * entry.share / B + entry.base, 1023));
    }
    return gains;
}

TEST_P(DisplayArithmetic, AutomaticModesOnRandomImages) {
    Random random;
    for (int round = 0; round < 21; ++round) {
        const std::vector<uint16_t> values = image(random, round);
        holdImage(values);
        const std::vector<uint16_t> linear = linearGains(values, nullptr);
        expectEveryFamily(2, [&](unsigned family, int pixel) {
            return family == 1 || family == 6 ? linear[pixel] / 4u : linear[pixel];
        }, &linear);
        const std::vector<uint16_t> nonLinear = nonLinearGains(values);
        expectEveryFamily(1, [&](unsigned family, int pixel) {
            return family == 1 || family == 6 ? nonLinear[pixel] / 4u : nonLinear[pixel];
        }, &nonLinear);
    }
}

// Recording windows of random widths and tables (empty bins, a full top bin
// of base 1024), over images that reach below and above them.
TEST_P(DisplayArithmetic, TimeBasedWindowsOnRandomImages) {
    Random random;
    TavLib_SetTimeBasedAGC(handle, 1);
    // The handle frees the table when it is released.
    handle->timeBasedNonLinearTable = static_cast<GainBin*>(std::calloc(32, sizeof(GainBin)));
    ASSERT_NE(handle->timeBasedNonLinearTable, nullptr);
    GainBin* table = handle->timeBasedNonLinearTable;
    for (int round = 0; round < 40; ++round) {
        const uint32_t low = 1024 * random.below(60);
        const uint32_t high = std::min<uint32_t>(low + 1024 * (1 + random.below(8)), 64512);
        if (high <= low) continue;
        uint32_t left = 1024;
        for (int bin = 0; bin < 32; ++bin) {
            const uint32_t share = bin == 31 || random.below(3) == 0 ? 0 : std::min(left, random.below(120));
            table[bin] = {1024 - left, share};
            left -= share;
        }
        if (round % 2 == 0) table[31] = {1024 - left, left};
        handle->timeBasedNonLinearLow = static_cast<uint16_t>(low);
        handle->timeBasedNonLinearHigh = static_cast<uint16_t>(high);
        handle->timeBasedNonLinearValid = 1;
        const uint16_t window[2] = {static_cast<uint16_t>(low + random.below(500)),
                                    static_cast<uint16_t>(high - random.below(500))};
        handle->timeBasedLinearMin = window[0];
        handle->timeBasedLinearMax = window[1];
        handle->timeBasedLinearValid = 1;

        std::vector<uint16_t> values(4800);
        const uint32_t reach = 2 * (high - low);
        for (uint16_t& v : values) {
            const int64_t around = static_cast<int64_t>(low) - (high - low) / 2 + random.below(reach);
            v = static_cast<uint16_t>(std::clamp<int64_t>(around, 0, 65535));
        }
        holdImage(values);
        const std::vector<uint16_t> nonLinear = nonLinearGains(values, table, low, high);
        expectEveryFamily(1, [&](unsigned family, int pixel) {
            return family == 1 || family == 6 ? nonLinear[pixel] / 4u : nonLinear[pixel];
        }, &nonLinear);
        const std::vector<uint16_t> linear = linearGains(values, window);
        expectEveryFamily(2, [&](unsigned family, int pixel) {
            return family == 1 || family == 6 ? linear[pixel] / 4u : linear[pixel];
        }, &linear);
    }
}

// Recording windows of every kind of bin width: B = 32 m for m of 1 (the
// narrowest window) to 63 (0 to 64512, the widest the 16-bit high end
// allows), powers of two and not; tables with empty bins, one bin holding
// every level, and a top bin of base 1024 that pixels above the window fall
// into. The gains are worked out per pixel, so every offset within a bin
// matters: the images cover each window densely and reach past both ends.
TEST_P(DisplayArithmetic, TimeBasedWindowsOfEveryBinWidth) {
    Random random;
    TavLib_SetTimeBasedAGC(handle, 1);
    handle->timeBasedNonLinearTable = static_cast<GainBin*>(std::calloc(32, sizeof(GainBin)));
    ASSERT_NE(handle->timeBasedNonLinearTable, nullptr);
    GainBin* table = handle->timeBasedNonLinearTable;
    handle->timeBasedLinearValid = 0;
    const uint32_t multiples[] = {1, 2, 3, 5, 7, 12, 17, 31, 32, 33, 48, 63, 63};
    for (size_t k = 0; k < std::size(multiples); ++k) {
        const uint32_t width = 1024 * multiples[k];
        const uint32_t low = k + 1 == std::size(multiples) ? 0 : 1024 * random.below(64 - multiples[k]);
        const int kind = static_cast<int>(k % 3);
        for (int bin = 0; bin < 32; ++bin) {
            if (kind == 0) {  // random shares, some empty, the rest unspread
                table[bin] = {bin == 0 ? 0 : table[bin - 1].base + table[bin - 1].share, 0};
                const uint32_t left = 1024 - table[bin].base;
                table[bin].share = random.below(2) == 0 ? 0 : std::min(left, random.below(100));
            } else if (kind == 1) {  // every level in one bin
                table[bin] = bin < 9 ? GainBin{0, 0} : bin == 9 ? GainBin{0, 1024} : GainBin{1024, 0};
            } else {  // an even spread
                table[bin] = {32u * static_cast<uint32_t>(bin), 32};
            }
        }
        handle->timeBasedNonLinearLow = static_cast<uint16_t>(low);
        handle->timeBasedNonLinearHigh = static_cast<uint16_t>(low + width);
        handle->timeBasedNonLinearValid = 1;
        std::vector<uint16_t> values(4800);
        for (size_t i = 0; i < values.size(); ++i) {
            const int64_t v = i % 5 == 0 ? static_cast<int64_t>(random.below(65536))
                                         : static_cast<int64_t>(low) - 64 + random.below(width + 128);
            values[i] = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535));
        }
        holdImage(values);
        const std::vector<uint16_t> nonLinear = nonLinearGains(values, table, low, low + width);
        expectEveryFamily(1, [&](unsigned family, int pixel) {
            return family == 1 || family == 6 ? nonLinear[pixel] / 4u : nonLinear[pixel];
        }, &nonLinear);
    }
}

TAVRIN_IN_BOTH_FORMS(DisplayArithmetic);
TAVRIN_IN_BOTH_FORMS(WindowLevels);

}  // namespace
}  // namespace tavrin::test
