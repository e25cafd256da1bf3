// Gain control: the manual range, the linear and the non-linear automatic
// modes, and the window computed over a recording. Images are held as if
// decoded, and the outputs come from TavLib_Decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "decode/palettes.h"
#include "decode_fixture.h"

namespace tavrin::test {
namespace {

class Gain : public DecodeTest {
protected:
    // The gain values that an automatic display type computed.
    std::vector<uint16_t> gainValues(const std::vector<uint16_t>& image, unsigned type) {
        holdImage(image);
        output(frame, type, 19200);
        if (handle->gainBuffer == nullptr) return {};
        return std::vector<uint16_t>(handle->gainBuffer, handle->gainBuffer + 4800);
    }

    static std::vector<uint16_t> halves(uint16_t first, uint16_t second) {
        std::vector<uint16_t> image(4800, first);
        for (size_t i = 2400; i < 4800; ++i) image[i] = second;
        return image;
    }
};

// Manual mode with the default range 28914 to 32114 (width 3200): the palette
// index shows in a colour type, the grey level in type 10.
TEST_P(Gain, ManualIndexAndGreyLevel) {
    const struct {
        uint16_t value;
        uint32_t index;
        uint8_t grey;
    } cases[] = {{28914, 0, 0},     {30514, 512, 127}, {32113, 1023, 254}, {32114, 1023, 254},
                 {28000, 0, 0},     {40000, 1023, 254}, {0, 0, 0},         {65535, 1023, 254},
                 {28917, 0, 0},     {28918, 1, 0},     {28927, 4, 1}};
    std::vector<uint16_t> image(4800, 30000);
    for (size_t i = 0; i < std::size(cases); ++i) image[i] = cases[i].value;
    holdImage(image);
    const std::vector<uint8_t> grey = output(frame, TAV_DECODE_GREY8, 4800);
    const std::vector<uint8_t> colour = output(frame, TAV_DECODE_BGRA32_IRON, 19200);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const uint32_t entry = kIronPalette[cases[i].index];
        EXPECT_EQ(grey[i], cases[i].grey) << cases[i].value;
        EXPECT_EQ(colour[4 * i], static_cast<uint8_t>(entry)) << cases[i].value;
        EXPECT_EQ(colour[4 * i + 1], static_cast<uint8_t>(entry >> 8)) << cases[i].value;
        EXPECT_EQ(colour[4 * i + 2], static_cast<uint8_t>(entry >> 16)) << cases[i].value;
    }
}

TEST_P(Gain, ManualTypesRefuseARangeWithoutWidth) {
    holdImage(std::vector<uint16_t>(4800, 30000));
    for (const auto& range : {std::pair{30000, 30000}, std::pair{30001, 30000}, std::pair{INT_MAX, INT_MIN}}) {
        TavLib_SetDecodeRange(handle, range.first, range.second);
        for (unsigned type : {10u, 20u, 30u, 40u, 50u, 60u, 70u, 80u}) {
            const std::vector<uint8_t> out = output(frame, type, 19200, 0, TAV_INVALID_VALUE);
            EXPECT_EQ(out[0], 0xCC) << type;  // nothing written
        }
        // The automatic modes do not use the range.
        output(frame, 11, 4800);
        output(frame, 12, 4800);
    }
    TavLib_SetDecodeRange(handle, 29999, 30000);  // width 1
    EXPECT_EQ(output(frame, TAV_DECODE_GREY8, 4800)[0], 0);
}

// A range of the whole 32-bit span: its width does not fit a signed 32-bit
// value and e x 1024 does not fit an unsigned one; the level is still right.
TEST_P(Gain, ManualRangeOfAnyWidth) {
    const struct {
        int low;
        int high;
        uint16_t value;
    } cases[] = {{INT_MIN, INT_MAX, 0}, {INT_MIN, INT_MAX, 65535}, {-5000000, 5000000, 30000},
                 {0, 4194305, 65535}, {-2000000000, 65536, 1}};
    for (const auto& c : cases) {
        TavLib_SetDecodeRange(handle, c.low, c.high);
        holdImage(std::vector<uint16_t>(4800, c.value));
        const int64_t width = static_cast<int64_t>(c.high) - c.low;
        int64_t e = static_cast<int64_t>(c.value) - c.low;
        e = e < 0 ? 0 : e >= width ? width - 1 : e;
        const uint32_t index = static_cast<uint32_t>(e * 1024 / width);
        const uint8_t grey = static_cast<uint8_t>(e * 255 / width);
        EXPECT_EQ(output(frame, TAV_DECODE_GREY8, 4800)[0], grey) << c.low << " " << c.high << " " << c.value;
        const std::vector<uint8_t> colour = output(frame, TAV_DECODE_BGRA32_RAINBOW, 19200);
        EXPECT_EQ(colour[0] | colour[1] << 8 | colour[2] << 16, static_cast<int>(kRainbowPalette[index]))
            << c.low << " " << c.high << " " << c.value;
    }
}

TEST_P(Gain, ManualRangeChangeTakesEffectOnTheHeldImage) {
    holdImage(std::vector<uint16_t>(4800, 30514));
    EXPECT_EQ(output(frame, TAV_DECODE_GREY8, 4800)[0], 127);
    TavLib_SetDecodeRange(handle, 30514, 30515);
    EXPECT_EQ(output(frame, TAV_DECODE_GREY8, 4800)[0], 0);
    TavLib_SetDecodeRange(handle, 0, 30514);
    EXPECT_EQ(output(frame, TAV_DECODE_GREY8, 4800)[0], 254);
}

TEST_P(Gain, LinearSpreadsTheFrameExtremes) {
    std::vector<uint16_t> image(4800, 30000);
    image[0] = 29000;
    image[1] = 30999;
    image[2] = 31000;
    const std::vector<uint16_t> gain = gainValues(image, 12);
    ASSERT_FALSE(gain.empty());
    EXPECT_EQ(gain[0], 0);
    EXPECT_EQ(gain[3], 512);
    EXPECT_EQ(gain[1], 1023);
    EXPECT_EQ(gain[2], 1023);  // e = W - 1

    std::vector<uint16_t> narrow(4800, 105);
    narrow[0] = 100;
    narrow[1] = 109;
    narrow[2] = 110;
    const std::vector<uint16_t> narrowGain = gainValues(narrow, 32);
    EXPECT_EQ(narrowGain[0], 0);
    EXPECT_EQ(narrowGain[1], 921);
    EXPECT_EQ(narrowGain[2], 921);
    EXPECT_EQ(narrowGain[3], 512);

    EXPECT_EQ(gainValues(std::vector<uint16_t>(4800, 30000), 12), std::vector<uint16_t>(4800, 0));
}

TEST_P(Gain, NonLinearEqualisesTheHistogram) {
    // A flat image: window 29696 to 30720, all pixels in bin 9, whose width
    // is 32; e = 304, so every gain is (304 mod 32) x 1024 / 32.
    EXPECT_EQ(gainValues(std::vector<uint16_t>(4800, 30000), 11), std::vector<uint16_t>(4800, 512));

    // Half at 29000, half at 31000: window 28672 to 31744 (W = 3072), bins 3
    // and 24 take 512 levels each.
    const std::vector<uint16_t> gain = gainValues(halves(29000, 31000), 21);
    ASSERT_FALSE(gain.empty());
    EXPECT_EQ(gain[0], 213);     // (328 mod 96) x 512 / 96
    EXPECT_EQ(gain[4799], 640);  // (2328 mod 96) x 512 / 96 + 512

    // The extremes of the 16-bit range: a window reaching 65536.
    const std::vector<uint16_t> wide = gainValues(halves(0, 65535), 11);
    EXPECT_EQ(wide[0], 0);
    EXPECT_EQ(wide[4799], (2047u * 512u) / 2048u + 512u);
}

TEST_P(Gain, NonLinearGivesEachPartOfTheSceneLevelsByItsSize) {
    // A quarter of the pixels cool, three quarters warm, a few in between:
    // gain values never fall, and stay within 0 to 1023.
    std::vector<uint16_t> image(4800);
    for (size_t i = 0; i < 4800; ++i) image[i] = static_cast<uint16_t>(i < 1200 ? 28000 + i % 50 : 31000 + i % 700);
    const std::vector<uint16_t> gain = gainValues(image, 81);
    ASSERT_FALSE(gain.empty());
    std::vector<std::pair<uint16_t, uint16_t>> pairs;
    for (size_t i = 0; i < 4800; ++i) pairs.emplace_back(image[i], gain[i]);
    std::sort(pairs.begin(), pairs.end());
    for (size_t i = 1; i < pairs.size(); ++i) {
        EXPECT_LE(pairs[i - 1].second, pairs[i].second) << pairs[i].first;
        EXPECT_LE(pairs[i].second, 1023);
    }
    EXPECT_LT(pairs[1199].second, 256 + 1);  // the cool quarter gets about a quarter of the levels
}

// The gain modes as written, in plain integer arithmetic: the oracle for the
// decoder's faster forms on many images.
std::vector<uint16_t> linearByDefinition(const std::vector<uint16_t>& image) {
    uint32_t lo = 65535;
    uint32_t hi = 0;
    for (uint16_t v : image) {
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    const uint32_t w = hi - lo;
    std::vector<uint16_t> gain(image.size(), 0);
    if (w == 0) return gain;
    for (size_t i = 0; i < image.size(); ++i) {
        const uint32_t v = image[i];
        const uint32_t e = v < lo ? 0 : v < hi ? v - lo : w - 1;
        gain[i] = static_cast<uint16_t>(e * 1024 / w);
    }
    return gain;
}

std::vector<uint16_t> nonLinearByDefinition(const std::vector<uint16_t>& image, const GainBin* recorded = nullptr,
                                            uint32_t recordedLo = 0, uint32_t recordedHi = 0) {
    uint32_t lo;
    uint32_t hi;
    GainBin table[32];
    if (recorded != nullptr) {
        lo = recordedLo;
        hi = recordedHi;
        std::copy(recorded, recorded + 32, table);
    } else {
        uint32_t vmin = 65535;
        uint32_t vmax = 0;
        for (uint16_t v : image) {
            vmin = v < vmin ? v : vmin;
            vmax = v > vmax ? v : vmax;
        }
        lo = vmin & ~1023u;
        hi = (vmax & ~1023u) + 1024;
    }
    const uint32_t w = hi - lo;
    auto offset = [&](uint32_t v) { return v < lo ? 0 : v >= hi ? w - 1 : v - lo; };
    if (recorded == nullptr) {
        uint32_t counts[32] = {};
        for (uint16_t v : image) ++counts[offset(v) * 32 / w];
        uint32_t total = 0;
        for (uint32_t c : counts) total += c;
        for (int bin = 0; bin < 32; ++bin) {
            table[bin].share = counts[bin] * 1024 / total;
            table[bin].base = bin == 0 ? 0 : table[bin - 1].base + table[bin - 1].share;
        }
    }
    const uint32_t B = w / 32;
    std::vector<uint16_t> gain(image.size());
    for (size_t i = 0; i < image.size(); ++i) {
        const uint32_t e = offset(image[i]);
        const uint32_t bin = e * 32 / w;
        const uint32_t g = (e % B) * table[bin].share / B + table[bin].base;
        gain[i] = static_cast<uint16_t>(g > 1023 ? 1023 : g);
    }
    return gain;
}

TEST_P(Gain, AutomaticModesFollowTheirDefinitionOnManyImages) {
    uint32_t seed = 88172645u;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    // Narrow and wide spans (the decoder works narrow ones out by value),
    // smooth scenes and noise, values at both ends of the range.
    const struct {
        uint32_t base;
        uint32_t span;
    } scenes[] = {{30000, 1}, {30000, 7}, {29500, 2000}, {28000, 8191}, {28000, 8192}, {20000, 9000},
                  {0, 1500},  {64000, 1535}, {0, 65536}, {1023, 2}, {1024, 3072}};
    for (const auto& scene : scenes) {
        for (int round = 0; round < 6; ++round) {
            std::vector<uint16_t> image(4800);
            for (size_t i = 0; i < image.size(); ++i) {
                const uint32_t smooth = static_cast<uint32_t>((i % 80) * scene.span / 80);
                const uint32_t value = round % 2 == 0 ? next() % scene.span : (smooth + next() % 5) % scene.span;
                image[i] = static_cast<uint16_t>(scene.base + value > 65535 ? 65535 : scene.base + value);
            }
            EXPECT_EQ(gainValues(image, 12), linearByDefinition(image)) << scene.base << "+" << scene.span;
            EXPECT_EQ(gainValues(image, 11), nonLinearByDefinition(image)) << scene.base << "+" << scene.span;
        }
    }
}

// The window from a recording, set here directly as the time-based scan
// leaves it.
class TimeBasedGain : public Gain {
protected:
    void linearWindow(uint16_t min, uint16_t max) {
        handle->timeBasedLinearMin = min;
        handle->timeBasedLinearMax = max;
        handle->timeBasedLinearValid = 1;
    }
    void nonLinearWindow(uint16_t low, uint16_t high, uint32_t shareOfLowestBin) {
        handle->timeBasedNonLinearTable = static_cast<GainBin*>(std::calloc(32, sizeof(GainBin)));
        ASSERT_NE(handle->timeBasedNonLinearTable, nullptr);
        // Bin 0 takes `shareOfLowestBin` levels, the rest are spread over bin 31.
        handle->timeBasedNonLinearTable[0] = {0, shareOfLowestBin};
        for (int bin = 1; bin < 31; ++bin) handle->timeBasedNonLinearTable[bin] = {shareOfLowestBin, 0};
        handle->timeBasedNonLinearTable[31] = {shareOfLowestBin, 1024 - shareOfLowestBin};
        handle->timeBasedNonLinearLow = low;
        handle->timeBasedNonLinearHigh = high;
        handle->timeBasedNonLinearValid = 1;
    }
};

TEST_P(TimeBasedGain, LinearUsesTheRecordingWindow) {
    std::vector<uint16_t> image(4800, 30000);
    image[0] = 29000;
    image[1] = 31000;
    image[2] = 30499;
    linearWindow(29500, 30500);
    TavLib_SetTimeBasedAGC(handle, 1);
    const std::vector<uint16_t> gain = gainValues(image, 12);
    EXPECT_EQ(gain[0], 0);
    EXPECT_EQ(gain[3], 512);
    EXPECT_EQ(gain[1], 1022);  // e = 999
    EXPECT_EQ(gain[2], 1022);

    // Switched off, or with no window computed, the frame's own extremes.
    TavLib_SetTimeBasedAGC(handle, 0);
    EXPECT_EQ(gainValues(image, 12)[3], 512);
    EXPECT_EQ(gainValues(image, 12)[1], 1023);
    TavLib_SetTimeBasedAGC(handle, 1);
    handle->timeBasedLinearValid = 0;
    EXPECT_EQ(gainValues(image, 12)[1], 1023);
}

TEST_P(TimeBasedGain, LinearWindowWithoutWidthOrUpsideDown) {
    std::vector<uint16_t> image(4800, 30000);
    image[0] = 29000;
    image[1] = 31000;
    TavLib_SetTimeBasedAGC(handle, 1);
    linearWindow(30000, 30000);  // no width: every gain 0
    EXPECT_EQ(gainValues(image, 12), std::vector<uint16_t>(4800, 0));
    linearWindow(30500, 29500);  // maximum below minimum: not a window
    const std::vector<uint16_t> gain = gainValues(image, 12);
    EXPECT_EQ(gain[0], 0);
    EXPECT_EQ(gain[2], 512);
    EXPECT_EQ(gain[1], 1023);
}

TEST_P(TimeBasedGain, NonLinearUsesTheRecordingWindowAndTable) {
    // Window 28672 to 31744 (W = 3072, bins of 96); bin 0 takes 300 levels.
    nonLinearWindow(28672, 31744, 300);
    TavLib_SetTimeBasedAGC(handle, 1);
    std::vector<uint16_t> image(4800, 31000);
    image[0] = 28000;  // below the window: e = 0
    image[1] = 28720;  // e = 48, bin 0: 48 x 300 / 96
    image[2] = 40000;  // above: e = 3071, bin 31: 95 x 724 / 96 + 300
    image[3] = 30000;  // bin 13, empty: its base
    const std::vector<uint16_t> gain = gainValues(image, 11);
    EXPECT_EQ(gain[0], 0);
    EXPECT_EQ(gain[1], 150);
    EXPECT_EQ(gain[2], 95 * 724 / 96 + 300);
    EXPECT_EQ(gain[3], 300);

    TavLib_SetTimeBasedAGC(handle, 0);
    EXPECT_EQ(gainValues(std::vector<uint16_t>(4800, 30000), 11), std::vector<uint16_t>(4800, 512));
}

TEST_P(TimeBasedGain, NonLinearRecordingWindowFollowsItsDefinition) {
    nonLinearWindow(28672, 31744, 300);
    handle->timeBasedNonLinearTable[7] = {300, 0};
    handle->timeBasedNonLinearTable[12] = {300, 0};
    TavLib_SetTimeBasedAGC(handle, 1);
    uint32_t seed = 7;
    for (uint32_t span : {500u, 4000u, 9000u, 40000u}) {
        std::vector<uint16_t> image(4800);
        for (uint16_t& v : image) {
            seed = seed * 1103515245u + 12345u;
            v = static_cast<uint16_t>(27000 + (seed >> 8) % span);
        }
        EXPECT_EQ(gainValues(image, 11), nonLinearByDefinition(image, handle->timeBasedNonLinearTable, 28672, 31744))
            << span;
    }
}

TEST_P(TimeBasedGain, BrokenNonLinearWindowIsPassedOver) {
    TavLib_SetTimeBasedAGC(handle, 1);
    const std::vector<uint16_t> flat(4800, 30000);  // 512 everywhere from its own window
    nonLinearWindow(28672, 31744, 300);
    EXPECT_EQ(gainValues(flat, 11), std::vector<uint16_t>(4800, 300));  // bin 13: empty, its base

    handle->timeBasedNonLinearHigh = 28672;  // no width
    EXPECT_EQ(gainValues(flat, 11), std::vector<uint16_t>(4800, 512));
    handle->timeBasedNonLinearHigh = 30000;  // not a multiple of 1024
    EXPECT_EQ(gainValues(flat, 11), std::vector<uint16_t>(4800, 512));
    handle->timeBasedNonLinearHigh = 31744;
    handle->timeBasedNonLinearTable[5].share = 2000;  // more levels than there are
    EXPECT_EQ(gainValues(flat, 11), std::vector<uint16_t>(4800, 512));
}

// A table whose upper bins are empty with base 1024 (all levels given to
// lower bins) meets a pixel of another frame in such a bin: the gain stays
// a palette index.
TEST_P(TimeBasedGain, EmptyTopBinOfARecordingTableStaysInRange) {
    handle->timeBasedNonLinearTable = static_cast<GainBin*>(std::calloc(32, sizeof(GainBin)));
    ASSERT_NE(handle->timeBasedNonLinearTable, nullptr);
    handle->timeBasedNonLinearTable[0] = {0, 1024};
    for (int bin = 1; bin < 32; ++bin) handle->timeBasedNonLinearTable[bin] = {1024, 0};
    handle->timeBasedNonLinearLow = 28672;
    handle->timeBasedNonLinearHigh = 31744;
    handle->timeBasedNonLinearValid = 1;
    TavLib_SetTimeBasedAGC(handle, 1);
    const std::vector<uint16_t> gain = gainValues(std::vector<uint16_t>(4800, 31000), 31);
    EXPECT_EQ(gain, std::vector<uint16_t>(4800, 1023));
    const std::vector<uint8_t> out = output(frame, 31, 19200);
    EXPECT_EQ(out[0], 255);  // iron entry 1023: white
    EXPECT_EQ(out[2], 255);
}

TAVRIN_IN_BOTH_FORMS(Gain);
TAVRIN_IN_BOTH_FORMS(TimeBasedGain);

}  // namespace
}  // namespace tavrin::test
