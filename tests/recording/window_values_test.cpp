// The gain-window scan's value counting: the extremes and the 32 bins of any
// window from counters made block by block as values occur, held against
// counting every value of the frames directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "recording/window_values.h"

namespace {

using tavrin::WindowExtremes;
using tavrin::WindowValueCounts;

// Image bytes as decoding writes them: 16-bit values in host order.
std::vector<uint8_t> imageOf(const std::vector<uint32_t>& values) {
    std::vector<uint8_t> image(values.size() * 2);
    for (size_t i = 0; i < values.size(); ++i) {
        const uint16_t v = static_cast<uint16_t>(values[i]);
        std::memcpy(image.data() + 2 * i, &v, sizeof v);
    }
    return image;
}

std::vector<uint64_t> directBins(const std::vector<std::vector<uint32_t>>& frames, uint32_t low, uint32_t high) {
    std::vector<uint64_t> bins(32, 0);
    const uint32_t width = high - low;
    for (const auto& frame : frames) {
        for (uint32_t v : frame) {
            const uint32_t e = v < low ? 0 : v < high ? v - low : width - 1;
            ++bins[static_cast<size_t>(static_cast<uint64_t>(e) * 32 / width)];
        }
    }
    return bins;
}

struct CountCase {
    const char* name;
    std::vector<std::vector<uint32_t>> frames;
};

std::vector<uint32_t> randomValues(uint32_t seed, size_t n, uint32_t low, uint32_t high) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<uint32_t> pick(low, high);
    std::vector<uint32_t> values(n);
    for (uint32_t& v : values) v = pick(random);
    return values;
}

std::vector<CountCase> countCases() {
    return {
        {"one_value", {{29315}}},
        {"an_odd_count_of_pixels", {{7, 8, 9}, {300, 301, 302, 303, 304}}},
        {"the_ends_of_the_range", {{0, 65535, 0, 65535}}},
        {"block_edges", {{255, 256, 511, 512, 65279, 65280}}},
        {"neighbours_alike", {std::vector<uint32_t>(4800, 29999), std::vector<uint32_t>(4800, 30000)}},
        {"a_scene_and_noise", {randomValues(1, 4800, 28000, 31000), randomValues(2, 4800, 0, 65535)}},
        // The counted span grows downwards and upwards, by little and by a
        // lot, with the counts already made kept.
        {"a_drifting_scene",
         {randomValues(3, 4800, 30000, 30100), {29000, 30050}, {31023, 31024}, {40000}, {1}, {65535, 0}}},
        // More values in one frame than a slice holds.
        {"a_long_frame", {randomValues(4, 20000, 100, 60000)}},
    };
}

class WindowValueCountsCases : public testing::TestWithParam<CountCase> {};

TEST_P(WindowValueCountsCases, GiveTheExtremesAndBinsOfCountingEveryValue) {
    const CountCase& c = GetParam();
    WindowValueCounts counts;
    WindowExtremes extremes;
    uint32_t lo = 65535;
    uint32_t hi = 0;
    for (const auto& frame : c.frames) {
        const std::vector<uint8_t> image = imageOf(frame);
        counts.take(image.data(), static_cast<int32_t>(frame.size()));
        extremes.take(image.data(), static_cast<int32_t>(frame.size()));
        for (uint32_t v : frame) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    ASSERT_FALSE(counts.failed());
    uint32_t countedLo = 0;
    uint32_t countedHi = 0;
    ASSERT_TRUE(counts.extremes(countedLo, countedHi));
    EXPECT_EQ(countedLo, lo);
    EXPECT_EQ(countedHi, hi);
    EXPECT_EQ(extremes.lo, lo);
    EXPECT_EQ(extremes.hi, hi);

    // The window of the bounds, one inside the values (those outside count
    // in the end bins), one far from them, narrow ones whose width 32 does
    // not divide (bins of unequal width; narrower than 32: bins left empty
    // and the values above the window counted below the last bin).
    const uint32_t windows[][2] = {{lo / 1024 * 1024, hi / 1024 * 1024 + 1024},
                                   {lo + (hi - lo) / 3, lo + (hi - lo) / 3 + 1024},
                                   {0, 32},
                                   {40000, 41024},
                                   {lo, lo + 45},
                                   {lo + 1, lo + 8},
                                   {0, 65536}};
    for (const auto& window : windows) {
        if (window[1] > 65536) continue;
        uint64_t bins[32];
        counts.bins(window[0], window[1], bins);
        EXPECT_EQ(std::vector<uint64_t>(bins, bins + 32), directBins(c.frames, window[0], window[1]))
            << "window " << window[0] << " to " << window[1];
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowValueCountsCases, testing::ValuesIn(countCases()),
                         [](const testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

TEST(WindowValueCounts, NothingTakenHasNoExtremes) {
    WindowValueCounts counts;
    uint32_t lo = 1;
    uint32_t hi = 2;
    EXPECT_FALSE(counts.extremes(lo, hi));
    uint64_t bins[32];
    counts.bins(0, 1024, bins);
    EXPECT_EQ(std::count(bins, bins + 32, 0u), 32);
}

}  // namespace
