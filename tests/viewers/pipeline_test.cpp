// The three picture pipelines, each on frames built by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "raw_frame.h"
#include "scope_filter/filter_pipeline.h"
#include "scope_gamma/gamma_pipeline.h"
#include "scope_intensity/intensity_pipeline.h"

namespace {

using viewer::GreyLevels;
using viewer_test::RawFrame;

// Half the frame at its coldest, half far above the white point, and two
// pixels halfway: on the first rendered frame the white point becomes
// 3900 + 9000 / 2 = 8400, so pixel 7700 stretches to exactly 0.5 and the
// mean is exactly 0.5.
constexpr int kMidPixel = 2399;
constexpr int kHotPixel = 4799;
constexpr int kColdPixel = 0;
RawFrame halfwayFrame() { return RawFrame(7000).fill(2399, 2, 7700).fill(2401, 2399, 9000); }

// 0.5 ^ (1 / 0.85) = 0.44241...: the gamma base at gamma index 2 and mean 0.5.
const double kHalfAfterGamma = std::pow(0.5, 1.0 / 0.85);

// The filter's steady approach: after n rendered frames of a still scene a
// pixel shows 1 - 0.6^n of its level.
int fadedGrey(double level, int renderedFrames) {
    return static_cast<int>(std::floor(256.0 * level * (1.0 - std::pow(0.6, renderedFrames))));
}

TEST(FilterPipeline, HalfwayPixelAtGammaIndex2AndMeanHalfQuantisesTo113) {
    viewer::FilterPipelineState state;
    GreyLevels grey{};
    viewer::renderFilterFrame(state, halfwayFrame().data(), 2, 0, grey);
    EXPECT_FLOAT_EQ(state.smoothedMaximum, 8400.0f);
    EXPECT_EQ(grey[kMidPixel], 113);
    EXPECT_EQ(grey[kColdPixel], 0);
    EXPECT_EQ(grey[kHotPixel], 255) << "above the white point clips to 1, which gamma leaves at 1";
}

struct FadeCase {
    int filterIndex;
    int hotGrey;  // a pixel at level 1 on the first rendered frame
};

class FilterFirstFrame : public ::testing::TestWithParam<FadeCase> {};

TEST_P(FilterFirstFrame, ShowsTheNewLevelWeightedByOneMinusTheCoefficient) {
    viewer::FilterPipelineState state;
    GreyLevels grey{};
    viewer::renderFilterFrame(state, halfwayFrame().data(), 2, GetParam().filterIndex, grey);
    EXPECT_EQ(grey[kHotPixel], GetParam().hotGrey);
    EXPECT_EQ(grey[kColdPixel], 0);
}

// 256 x 1, 256 x 0.55, 256 x 0.4 (each cut towards zero).
INSTANTIATE_TEST_SUITE_P(Coefficients, FilterFirstFrame,
                         ::testing::Values(FadeCase{0, 255}, FadeCase{1, 140}, FadeCase{2, 102}));

TEST(FilterPipeline, FadesInOverRenderedFramesAtTheStartFilterIndex) {
    // A still scene whose white point stays put: the maximum is 7800, the
    // start value of the smoothed maximum, so the stretch is the same on
    // every frame: 7000 -> 0, 7400 -> 0.5, 7800 -> 1 (mean 0.5 again).
    const RawFrame still = RawFrame(7000).fill(2399, 2, 7400).fill(2401, 2399, 7800);
    viewer::FilterPipelineState state;
    GreyLevels grey{};
    for (int n = 1; n <= 6; ++n) {
        viewer::renderFilterFrame(state, still.data(), viewer::kGammaIndexStart, viewer::kFilterIndexStart, grey);
        ASSERT_FLOAT_EQ(state.smoothedMaximum, 7800.0f);
        EXPECT_EQ(grey[kHotPixel], std::min(fadedGrey(1.0, n), 255)) << "rendered frame " << n;
        EXPECT_EQ(grey[kMidPixel], fadedGrey(kHalfAfterGamma, n)) << "rendered frame " << n;
    }
    EXPECT_EQ(grey[kHotPixel], 244) << "1 - 0.6^6 of white";
}

TEST(GammaPipeline, ShowsTheFullLevelOnTheFirstRenderedFrame) {
    viewer::GammaPipelineState state;
    GreyLevels grey{};
    viewer::renderGammaFrame(state, halfwayFrame().data(), 2, grey);
    EXPECT_FLOAT_EQ(state.smoothedMaximum, 8400.0f);
    EXPECT_EQ(grey[kMidPixel], 113);
    EXPECT_EQ(grey[kHotPixel], 255);
    EXPECT_EQ(grey[kColdPixel], 0);
}

TEST(GammaPipeline, PixelAtTheWhitePointIsDrawnWhite) {
    viewer::GammaPipelineState state;
    state.smoothedMaximum = 8400.0f;
    GreyLevels grey{};
    viewer::renderGammaFrame(state, RawFrame(7000).fill(2400, 2400, 8400).data(), 0, grey);
    ASSERT_FLOAT_EQ(state.smoothedMaximum, 8400.0f);
    EXPECT_EQ(grey[kHotPixel], 255);
    EXPECT_EQ(grey[kColdPixel], 0);
}

TEST(GammaPipeline, GammaIndexSetsTheMidTone) {
    // Mean 0.5: base 0.45 + 0.2 x index, the mid pixel is 0.5 ^ (1 / base).
    for (int index = 0; index < viewer::kGammaIndexCount; ++index) {
        viewer::GammaPipelineState state;
        GreyLevels grey{};
        viewer::renderGammaFrame(state, halfwayFrame().data(), index, grey);
        const int expected = static_cast<int>(std::floor(256.0 * std::pow(0.5, 1.0 / (0.45 + 0.2 * index))));
        EXPECT_EQ(grey[kMidPixel], expected) << "gamma index " << index;
    }
}

// Both gamma pipelines, for the cases where a picture goes black.
struct BlackCase {
    const char* name;
    float smoothedMaximum;  // at the start of the frame
    int flatValue;
};

class GoesBlack : public ::testing::TestWithParam<BlackCase> {};

TEST_P(GoesBlack, AtOnceWithoutTheFilter) {
    const BlackCase& c = GetParam();
    const RawFrame frame(c.flatValue);
    GreyLevels grey;
    grey.fill(77);
    viewer::GammaPipelineState gamma;
    gamma.smoothedMaximum = c.smoothedMaximum;
    viewer::renderGammaFrame(gamma, frame.data(), 2, grey);
    for (int i = 0; i < viewer_test::kPixels; ++i) ASSERT_EQ(grey[i], 0) << "scope_gamma pixel " << i;

    grey.fill(77);
    viewer::FilterPipelineState filter;
    filter.smoothedMaximum = c.smoothedMaximum;
    viewer::renderFilterFrame(filter, frame.data(), 2, 0, grey);
    for (int i = 0; i < viewer_test::kPixels; ++i) ASSERT_EQ(grey[i], 0) << "scope_filter pixel " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GoesBlack,
    ::testing::Values(BlackCase{"flat_frame", 7800.0f, 5000},              // 0 / 1400
                      BlackCase{"flat_frame_at_the_white_point", 7800.0f, 7800},  // 0 / 0
                      BlackCase{"scene_above_the_white_point", 7800.0f, 9000}),   // S - m < 0
    [](const auto& info) { return std::string(info.param.name); });

TEST(FilterPipeline, FlatFramesFadeTowardsBlackWithTheFilter) {
    viewer::FilterPipelineState state;
    GreyLevels grey{};
    viewer::renderFilterFrame(state, halfwayFrame().data(), 2, 0, grey);
    ASSERT_EQ(grey[kHotPixel], 255);
    const RawFrame flat(5000);
    const int expected[] = {153, 92, 55, 33};  // 256 x 0.6^n
    for (int want : expected) {
        viewer::renderFilterFrame(state, flat.data(), 2, 2, grey);
        EXPECT_EQ(grey[kHotPixel], want);
        EXPECT_EQ(grey[kColdPixel], 0);
    }
}

TEST(FilterPipeline, RiseAboveTheWhitePointStaysBlackUntilTheWhitePointCatchesUp) {
    // Coldest 9000, hottest 9100: the white point goes 8450, 8775, 8937.5,
    // 9018.75; only then is it above the coldest pixel again.
    const RawFrame risen = RawFrame(9000).fill(2400, 2400, 9100);
    viewer::FilterPipelineState state;
    GreyLevels grey{};
    const float whitePoints[] = {8450.0f, 8775.0f, 8937.5f, 9018.75f};
    for (int n = 0; n < 4; ++n) {
        viewer::renderFilterFrame(state, risen.data(), 2, 0, grey);
        EXPECT_FLOAT_EQ(state.smoothedMaximum, whitePoints[n]);
        EXPECT_EQ(grey[kHotPixel], n < 3 ? 0 : 255) << "rendered frame " << n + 1;
    }
}

TEST(GammaPipeline, MinimumSearchStartsAt16384) {
    // Every pixel 16400, none at 16384: the minimum stays 16384. With a
    // white point of 16416 each pixel stretches to 0.5 (a flat frame would
    // otherwise be black), the mean is 0.5 and gamma index 2 gives 113.
    viewer::GammaPipelineState state;
    state.smoothedMaximum = 16432.0f;  // 16432 / 2 + 16400 / 2 = 16416
    GreyLevels grey{};
    viewer::renderGammaFrame(state, RawFrame(16400).data(), 2, grey);
    ASSERT_FLOAT_EQ(state.smoothedMaximum, 16416.0f);
    EXPECT_EQ(grey[0], 113);
    EXPECT_EQ(grey[kHotPixel], 113);
}

TEST(IntensityPipeline, ReadsTheWholeWordHighByteFirst) {
    // The coldest pixel is 7000 (0x1B58).
    RawFrame frame = halfwayFrame();
    GreyLevels grey{};
    viewer::renderIntensityFrame(frame.set(5, 7001).data(), 0, grey);
    EXPECT_EQ(grey[5], 1) << "0x1B59 read high byte first";
    viewer::renderIntensityFrame(frame.set(5, 0x4000 + 7001).data(), 0, grey);
    EXPECT_EQ(grey[5], 255) << "bits above the 14-bit count are part of the value";
}

struct IntensityCase {
    const char* name;
    int intensityIndex;
    std::vector<int> pixels;  // the first pixels of the frame; the rest repeat the first
    std::vector<int> grey;
};

class IntensityStretch : public ::testing::TestWithParam<IntensityCase> {};

TEST_P(IntensityStretch, StretchesUpFromTheColdestPixel) {
    const IntensityCase& c = GetParam();
    RawFrame frame(c.pixels[0]);
    for (size_t i = 0; i < c.pixels.size(); ++i) frame.set(static_cast<int>(i), c.pixels[i]);
    GreyLevels grey{};
    viewer::renderIntensityFrame(frame.data(), c.intensityIndex, grey);
    for (size_t i = 0; i < c.grey.size(); ++i) EXPECT_EQ(grey[i], c.grey[i]) << "pixel " << i << " = " << c.pixels[i];
    EXPECT_EQ(grey[kHotPixel], c.grey[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntensityStretch,
    ::testing::Values(
        IntensityCase{"d2_start_value", 1, {7000, 7100, 7600}, {0, 50, 255}},
        IntensityCase{"d1", 0, {7000, 7100, 7255, 7256}, {0, 100, 255, 255}},
        IntensityCase{"d3_cuts_towards_zero", 2, {7000, 7100, 7002, 7003}, {0, 33, 0, 1}},
        IntensityCase{"d4", 3, {7000, 7100, 8020, 8021}, {0, 25, 255, 255}},
        IntensityCase{"minimum_anywhere_in_the_frame", 1, {7600, 7100, 7000}, {255, 50, 0}},
        // No pixel below 16384: grey levels are measured from 16384, not from 16400.
        IntensityCase{"all_at_least_16384", 1, {16400, 16500, 16384 + 600}, {8, 58, 255}},
        IntensityCase{"flat_frame", 1, {7000, 7000}, {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
