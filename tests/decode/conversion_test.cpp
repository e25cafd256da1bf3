// Raw counts to temperatures: the two response models, the choice between
// them, the output encoding, the circumference correction and the
// reference subtraction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "decode/circumference.h"
#include "decode/conversion.h"
#include "decode/conversion_avx2.h"
#include "decode/decode_cache.h"
#include "decode/reference_subtraction.h"
#include "decode_fixture.h"

namespace tavrin::test {
namespace {

struct CountCase {
    uint16_t count;
    uint16_t expected;
};

class Conversion : public DecodeTest {
protected:
    void SetUp() override {
        DecodeTest::SetUp();
        plainConversion();
    }

    // Puts every case's count into its own pixel, decodes once and checks
    // each pixel.
    void expectCounts(const std::vector<CountCase>& cases, const char* what) {
        for (size_t i = 0; i < cases.size(); ++i) frame.pixelAt(static_cast<int>(i), cases[i].count);
        const std::vector<uint16_t> values = freshImage(frame);
        ASSERT_EQ(values.size(), 4800u);
        for (size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(values[i], cases[i].expected) << what << ": count " << cases[i].count;
        }
    }
};

// Sensor, housing and last FFC at 300.00 K, 100 s after the FFC (no shift).
TEST_P(Conversion, SteadyModelValues) {
    frame.steadyFooter();
    expectCounts({{8000, 29144},
                  {9000, 32250},
                  {7327, 26272},
                  {16383, 45426},
                  // Up to 6905 the square root's argument is clamped to 0:
                  // the temperature of the parabola's vertex.
                  {6905, 21662},
                  {6000, 21662},
                  {0, 21662},
                  {6906, 21796}},
                 "steady");
}

TEST_P(Conversion, SteadyModelRightAfterAnFfc) {
    frame.steadyFooter().time(100000);  // delta 0: counts shifted by +44.64
    expectCounts({{8000, 29304}}, "delta 0");
    frame.time(100000 + 65001);  // past 65 s: no shift again
    expectCounts({{8000, 29144}}, "delta 65001");
}

TEST_P(Conversion, SteadyModelDeltaWrapsAroundTheCameraClock) {
    // TIME has wrapped past 2^32 since the FFC: delta is taken in unsigned
    // 32-bit arithmetic, 100 ms here, as for an FFC at 1 s and now 1.1 s.
    frame.steadyFooter().fill(8000).timeFfc(6000).time(6100);
    const uint16_t expected = freshImage(frame)[0];
    EXPECT_GT(expected, 29144);  // the early shift applies
    frame.timeFfc(0xFFFFFFF0u).time(100 - 16);
    EXPECT_EQ(freshImage(frame)[0], expected);
}

TEST(SteadyCountShift, FollowsTheTimeSinceTheFfc) {
    const struct {
        uint32_t delta;
        double shift;
        double tolerance;
    } cases[] = {
        {0, 44.63978, 1e-9},        {17999, -20.4979, 1e-4}, {18000, -19.5084, 1e-4},
        {65000, 0.0012, 1e-4},      {65001, 0.0, 0.0},       {100000, 0.0, 0.0},
        {4294967295u, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(steadyCountShift(c.delta), c.shift, c.tolerance) << "delta " << c.delta;
    }
}

// Last FFC at 1 s of a 300.00 K sensor, now 10 s, sensor at 301.00 K.
TEST_P(Conversion, WarmUpModelValues) {
    frame.fpatfc(30000).fpat(30100).timeFfc(1000).time(10000);
    expectCounts({{8000, 30547}, {9000, 33501}, {0, 14792}}, "warm-up");
}

TEST(WarmUpCoefficients, MatchTheFooter) {
    TelemetryWords words{};
    words.fpatfc = 30000;
    words.fpat = 30100;
    words.timeFfc = 1000;
    words.time = 10000;
    ConversionCoefficients k;
    ASSERT_TRUE(conversionCoefficients(words, &k));
    ASSERT_EQ(k.model, ResponseModel::WarmUp);
    EXPECT_NEAR(k.k, 0.82, 1e-12);
    EXPECT_NEAR(k.w, 0.355, 1e-12);
    EXPECT_NEAR(k.a, -236.9625, 1e-9);
    EXPECT_NEAR(k.offset, 7672.7597, 1e-4);
    EXPECT_NEAR(k.slope, 0.0319533, 1e-7);
    EXPECT_NEAR(k.drift, -4.974667, 1e-6);

    // The drift is -7 K at start and gone at 300 s.
    const struct {
        uint32_t time;
        double drift;
    } drifts[] = {{0, -5.74}, {299999, -0.82 * 3.0 / 300000}, {300000, 0.0}, {4000000000u, 0.0}};
    for (const auto& d : drifts) {
        words.time = d.time;
        ASSERT_TRUE(conversionCoefficients(words, &k));
        EXPECT_NEAR(k.drift, d.drift, 1e-9) << "time " << d.time;
    }
}

TEST(ResponseModelChoice, WarmUpOnlyForAnEarlyFfcOfACoolSensor) {
    const struct {
        uint32_t timeFfc;
        uint16_t fpatfc;
        ResponseModel model;
    } cases[] = {
        {4999, 31099, ResponseModel::WarmUp}, {1, 0, ResponseModel::WarmUp},
        {5000, 31099, ResponseModel::Steady}, {4999, 31100, ResponseModel::Steady},
        {5000, 31100, ResponseModel::Steady}, {100000, 30000, ResponseModel::Steady},
    };
    for (const auto& c : cases) {
        TelemetryWords words{};
        words.timeFfc = c.timeFfc;
        words.fpatfc = c.fpatfc;
        words.fpat = 30000;
        words.houtfc = 30000;
        words.time = 20000;
        ConversionCoefficients k;
        ASSERT_TRUE(conversionCoefficients(words, &k));
        EXPECT_EQ(k.model, c.model) << "TIME_FFC " << c.timeFfc << " FPATFC " << c.fpatfc;
    }
    TelemetryWords noFfc{};
    noFfc.fpatfc = 30000;
    ConversionCoefficients k;
    EXPECT_FALSE(conversionCoefficients(noFfc, &k));
}

// The same choice seen in the decoded values: the warm-up footer above
// gives 30547 for count 8000; moved to the steady side of either bound it
// gives the steady model's value.
TEST_P(Conversion, ModelChoiceShowsInTheImage) {
    frame.fpatfc(30000).fpat(30100).houtfc(30000).time(10000);
    frame.timeFfc(4999);
    const uint16_t warm = freshImage(frame.pixelAt(0, 8000))[0];
    frame.timeFfc(5000);
    const uint16_t steadyByTime = freshImage(frame)[0];
    frame.timeFfc(4999).fpatfc(31100);
    const uint16_t steadyByTemperature = freshImage(frame)[0];
    EXPECT_EQ(warm, 30547);
    EXPECT_NE(steadyByTime, warm);
    EXPECT_NE(steadyByTemperature, warm);
}

TEST(TemperatureEncoding, ClampsToTheSixteenBitRange) {
    const struct {
        double kelvin;
        uint16_t stored;
    } cases[] = {{-0.001, 0}, {0.0, 0}, {0.009, 0}, {291.449, 29144}, {655.35, 65535},
                 {655.3501, 65535}, {1000.0, 65535}, {-1000.0, 0}};
    for (const auto& c : cases) EXPECT_EQ(encodeTemperature(c.kelvin), c.stored) << c.kelvin;
}

TEST_P(Conversion, CountsAreTheLowFourteenBitsOfTheWord) {
    frame.steadyFooter();
    expectCounts({{8000 | 0xC000, 29144}, {9000 | 0x4000, 32250}}, "top bits");
}

TEST_P(Conversion, NoFfcYetGivesNoImage) {
    frame.steadyFooter().timeFfc(0).fill(8000);
    std::vector<uint8_t> out(9600);
    EXPECT_EQ(TavLib_Decode(handle, frame.data(), out.data(), 9600, 0, TAV_DECODE_IMAGE), TAV_INVALID_STATE);
    EXPECT_EQ(handle->imageReady, 0u);
}

// Circumference correction, seen in the raw counts of decode type 0.
class Circumference : public DecodeTest {
protected:
    std::vector<uint16_t> correctedCounts() {
        return littleEndianValues(output(frame, TAV_DECODE_RAW, 9600));
    }
};

TEST_P(Circumference, CornerAndCentreAtFullStrength) {
    frame.steadyFooter().fpat(26000).fill(8000);  // sensor below 270 K
    const std::vector<uint16_t> counts = correctedCounts();
    // Raised by 0.005 x ((x - 40)^2 + (y - 30)^2) x 5, truncated.
    const struct {
        int x;
        int y;
        uint16_t count;
    } cases[] = {
        {0, 0, 8062},    // 62.5
        {79, 59, 8059},  // 59.05
        {79, 0, 8060},   // 60.525
        {0, 59, 8061},   // 61.025
        {40, 30, 8000},  // the centre
        {41, 30, 8000},  // 0.025
        {50, 30, 8002},  // 2.5
    };
    for (const auto& c : cases) EXPECT_EQ(counts[c.y * 80 + c.x], c.count) << c.x << "," << c.y;
}

TEST_P(Circumference, StrengthFadesAsTheSensorWarms) {
    const struct {
        uint16_t fpat;
        uint32_t timeFfc;
        double strength;
    } cases[] = {
        {26999, 100, 5.0},       {27000, 100, 5.0},           {30000, 70000, 5.0 / 3.0},
        {30000, 59999, 5.0 * (1.0 - 30.0 / 230.0)}, {31500, 60000, 0.0}, {31501, 60000, 0.0},
        {50000, 100, 0.0},       {50001, 100, 0.0},
    };
    for (const auto& c : cases) {
        TelemetryWords words{};
        words.fpat = c.fpat;
        words.timeFfc = c.timeFfc;
        EXPECT_NEAR(circumferenceStrength(words), c.strength, 1e-12) << c.fpat << " " << c.timeFfc;
    }
    // F = 300 K with the last FFC after 60 s: the corner gains 20.83 counts.
    frame.steadyFooter().timeFfc(70000).time(170000).fill(8000);
    EXPECT_EQ(correctedCounts()[0], 8020);
}

TEST_P(Circumference, CorrectedCountSaturatesInsteadOfWrapping) {
    frame.steadyFooter().fpat(26000).fill(16383).pixel(40, 30, 16000).pixel(1, 0, 16350);
    frame.pixel(2, 0, static_cast<uint16_t>(0xC000 | 16383));  // top bits carried, count saturated
    const std::vector<uint16_t> counts = correctedCounts();
    EXPECT_EQ(counts[0], 16383);
    EXPECT_EQ(counts[1], 16383);
    EXPECT_EQ(counts[2], 16383);
    EXPECT_EQ(counts[40 + 30 * 80], 16000);
    EXPECT_EQ(handle->correctedFrame[4], 0xFF);  // the stored word keeps its top bits
    EXPECT_EQ(handle->correctedFrame[5], 0xFF);
    // And the hot edge decodes as the hottest value, not the coldest: as
    // 16383 does without the correction.
    TavLib_SetNoiseFilter(handle, 0);
    const uint16_t corner = freshImage(frame)[0];
    TavLib_SetCircumferenceCorrection(handle, 0);
    EXPECT_EQ(corner, freshImage(frame)[0]);
    EXPECT_GT(corner, 40000);
}

TEST_P(Circumference, CorrectedCountsFeedTheConversion) {
    TavLib_SetNoiseFilter(handle, 0);
    frame.steadyFooter().fpat(26000).fpatfc(26000).houtfc(26000).fill(8000);
    const std::vector<uint16_t> corrected = freshImage(frame);
    TavLib_SetCircumferenceCorrection(handle, 0);
    RawFrame shifted = frame;
    shifted.pixel(0, 0, 8062);
    EXPECT_EQ(corrected[0], freshImage(shifted)[0]);
    EXPECT_EQ(corrected[40 + 30 * 80], freshImage(frame)[40 + 30 * 80]);
}

TEST(SubtractReference, DifferenceOffsetToZeroCelsius) {
    const struct {
        uint16_t value;
        uint16_t reference;
        uint16_t result;
    } cases[] = {{30000, 29000, 28315}, {1000, 30000, 0}, {29000, 29000, 27315}, {27315, 27315 + 27315, 0},
                 {27316, 27315 + 27315, 1}, {65535, 0, 65535}, {38221, 0, 65535}, {38220, 0, 65535}, {38219, 0, 65534}};
    for (const auto& c : cases) {
        uint16_t image = c.value;
        subtractReference(&image, &c.reference, 1);
        EXPECT_EQ(image, c.result) << c.value << " - " << c.reference;
    }
}

TEST_P(Conversion, ReferenceSubtraction) {
    frame.steadyFooter().pixelAt(0, 8000).pixelAt(1, 9000).pixelAt(2, 16383).pixelAt(3, 0);
    std::vector<uint8_t> reference(9600, 0);
    auto put = [&](int i, uint16_t v) {
        reference[2 * i] = static_cast<uint8_t>(v);
        reference[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    };
    put(0, 29000);  // 29144 - 29000 + 27315
    put(1, 32250);  // equal to its reference: 0 degrees C
    put(2, 0);      // 45426 + 27315 is above 65535: saturates
    put(3, 65535);  // far below: 0
    ASSERT_EQ(TavLib_SetSubtractionTempTable(handle, reference.data(), 9600), TAV_OK);
    TavLib_SetSubtractionTemp(handle, 1);
    const std::vector<uint16_t> values = freshImage(frame);
    EXPECT_EQ(values[0], 29144 - 29000 + 27315);
    EXPECT_EQ(values[1], 27315);
    EXPECT_EQ(values[2], 65535);
    EXPECT_EQ(values[3], 0);
}


// The decoder keeps each count's temperature while the conversion
// coefficients stay the same, and each pixel's circumference raise while the
// strength does: the images must be those worked out in full, frame after
// frame, also when the coefficients change, come back, or the kept entries
// are renewed many times over.
class DecodeCacheTest : public DecodeTest {
protected:
    void SetUp() override {
        DecodeTest::SetUp();
        ASSERT_NE(decodeCacheOf(handle), nullptr);
        ASSERT_EQ(prepareCircumferenceCorrection(handle), TAV_OK);
    }
    void randomPixels(uint32_t& seed, bool topBits) {
        for (int i = 0; i < 4800; ++i) {
            seed = seed * 1103515245u + 12345u;
            uint16_t word = static_cast<uint16_t>((seed >> 9) & 0x3FFF);
            if (topBits && (seed & 0x100) != 0) word |= 0xC000;
            frame.pixelAt(i, word);
        }
    }
};

TEST_P(DecodeCacheTest, KeptTemperaturesEqualTheFullConversion) {
    uint32_t seed = 99;
    const struct {
        uint32_t time;
        uint32_t timeFfc;
        uint16_t fpat;
        uint16_t fpatfc;
    } footers[] = {{200000, 100000, 30000, 30000}, {200033, 100000, 30000, 30000}, {100500, 100000, 30000, 30000},
                   {200000, 100000, 30001, 30000}, {10000, 1000, 30100, 30000},    {10033, 1000, 30100, 30000},
                   {200000, 100000, 30000, 30000}, {0, 1, 20000, 20000}};
    for (int round = 0; round < 3; ++round) {
        for (const auto& f : footers) {
            frame.time(f.time).timeFfc(f.timeFfc).fpat(f.fpat).fpatfc(f.fpatfc).houtfc(30000);
            randomPixels(seed, round == 2);
            const TelemetryWords words = readTelemetry(frame.telemetry());
            std::vector<uint16_t> full(4800);
            std::vector<uint16_t> kept(4800);
            ASSERT_EQ(convertFrame(frame.data(), 4800, words, full.data(), nullptr), TAV_OK);
            ASSERT_EQ(convertFrame(frame.data(), 4800, words, kept.data(), handle->decodeCache), TAV_OK);
            ASSERT_EQ(kept, full) << "time " << f.time;
        }
    }
    // Past 65535 renewals the table is cleared and starts again.
    handle->decodeCache->generation = 0xFFFE;
    for (uint32_t t = 0; t < 4; ++t) {
        frame.steadyFooter().time(100000 + t * 7);  // a new shift every frame
        randomPixels(seed, false);
        const TelemetryWords words = readTelemetry(frame.telemetry());
        std::vector<uint16_t> full(4800);
        std::vector<uint16_t> kept(4800);
        convertFrame(frame.data(), 4800, words, full.data(), nullptr);
        convertFrame(frame.data(), 4800, words, kept.data(), handle->decodeCache);
        ASSERT_EQ(kept, full) << t;
    }
    EXPECT_LT(handle->decodeCache->generation, 10u);
}

// In the minute after an FFC the coefficients change with every frame, and
// the counts of the frame before are worked out again before the look-up:
// frames that mostly repeat a few hundred counts (across the two response
// segments, the ends of the range and the saturations), each with a few new
// ones, then more counts than are carried.
TEST_P(DecodeCacheTest, CountsCarriedAcrossChangingCoefficientsEqualTheFullConversion) {
    uint32_t seed = 7;
    std::vector<uint16_t> pool;
    for (uint16_t c = 7200; c < 7460; ++c) pool.push_back(c);  // both sides of the segment boundary
    for (uint16_t c : {0, 1, 2, 16381, 16382, 16383, 9000, 12000}) pool.push_back(c);
    auto frameOf = [&](int newCounts) {
        for (int i = 0; i < 4800; ++i) {
            seed = seed * 1103515245u + 12345u;
            uint16_t count = pool[(seed >> 8) % pool.size()];
            if (i < newCounts) count = static_cast<uint16_t>((seed >> 3) & 0x3FFF);
            frame.pixelAt(i, count);
        }
    };
    const struct {
        uint32_t timeFfc;
        uint16_t fpatfc;
        int newCounts;
    } runs[] = {{395000, 30000, 20},  // steady model, shift moving
                {399000, 28000, 20},  // warm-up model (FFC in the first 5 s of a cool sensor), drift moving
                {395000, 30000, 0},   // back to steady
                {300000, 30000, 900}};  // more new counts than are carried
    for (const auto& run : runs) {
        for (uint32_t n = 0; n < 12; ++n) {
            const uint32_t time = run.fpatfc == 28000 ? 4000 - 33 * n : 400000 + 33 * n;
            const uint32_t timeFfc = run.fpatfc == 28000 ? 1000 : run.timeFfc;
            frame.time(time).timeFfc(timeFfc).fpat(30050).fpatfc(run.fpatfc).houtfc(30100);
            frameOf(run.newCounts);
            const TelemetryWords words = readTelemetry(frame.telemetry());
            std::vector<uint16_t> full(4800);
            std::vector<uint16_t> kept(4800);
            ASSERT_EQ(convertFrame(frame.data(), 4800, words, full.data(), nullptr), TAV_OK);
            ASSERT_EQ(convertFrame(frame.data(), 4800, words, kept.data(), handle->decodeCache), TAV_OK);
            ASSERT_EQ(kept, full) << "run from FFC " << run.timeFfc << " frame " << n;
        }
    }
    EXPECT_EQ(handle->decodeCache->carriedFull, 1u);
}

// Frames whose counts lie within a span, which the decoder converts as a
// whole and looks up without a test: smooth scenes and noise, spans that
// grow below and above and move away, coefficients that change with every
// frame and then stay, a frame with a lone count far off (which spans too
// many counts), and the span again.
TEST_P(DecodeCacheTest, SpansOfKnownCountsEqualTheFullConversion) {
    uint32_t seed = 11;
    const struct {
        uint32_t base;
        uint32_t span;
        bool noise;
        uint32_t sinceFfc;  // below 65 s: new coefficients every frame
        bool outlier;
    } runs[] = {{8000, 1800, false, 2000, false}, {8000, 1800, true, 2000, false}, {7800, 400, true, 2000, false},
                {9500, 900, true, 2000, false},   {8000, 1800, true, 100000, false}, {7000, 3000, false, 100000, false},
                {8000, 1800, true, 3000, true},   {8000, 1800, true, 100000, true}, {4000, 200, true, 100000, false}};
    for (const auto& run : runs) {
        for (uint32_t n = 0; n < 5; ++n) {
            const uint32_t now = 400000 + 33 * n;
            frame.time(now).timeFfc(now - run.sinceFfc).fpat(30050).fpatfc(30000).houtfc(30100);
            for (int i = 0; i < 4800; ++i) {
                seed = seed * 1103515245u + 12345u;
                const uint32_t offset = run.noise ? (seed >> 8) % run.span : (i % 80) * run.span / 80 + (seed >> 20) % 5;
                frame.pixelAt(i, static_cast<uint16_t>(run.base + offset % run.span));
            }
            if (run.outlier) frame.pixelAt(1234, 16383);
            const TelemetryWords words = readTelemetry(frame.telemetry());
            std::vector<uint16_t> full(4800);
            std::vector<uint16_t> kept(4800);
            ASSERT_EQ(convertFrame(frame.data(), 4800, words, full.data(), nullptr), TAV_OK);
            ASSERT_EQ(convertFrame(frame.data(), 4800, words, kept.data(), handle->decodeCache), TAV_OK);
            ASSERT_EQ(kept, full) << "run from " << run.base << " frame " << n;
        }
    }
}

// The steady model many counts at a time gives, count for count, what the
// model one count at a time gives: every count, under shifts and scales
// that reach the root's floor of 0, both segments and both saturations.
TEST(ConvertCounts, ManyAtATimeEqualOneByOne) {
    std::vector<uint16_t> counts(kCountValues);
    for (uint32_t x = 0; x < kCountValues; ++x) counts[x] = static_cast<uint16_t>(x);
    std::vector<uint16_t> many(kCountValues);
    for (double shift : {0.0, 44.64, 12.3456789, -9000.0, -20000.0}) {
        for (double scale : {0.98, 0.9123456789, 3.0, -1.0}) {
            ConversionCoefficients k{};
            k.model = ResponseModel::Steady;
            k.countShift = shift;
            k.scale = scale;
            const int32_t done = convertCountsAvx2(k, counts.data(), static_cast<int32_t>(counts.size()), many.data());
            if (done == 0) GTEST_SKIP() << "no AVX2 on this processor";
            ASSERT_EQ(done, static_cast<int32_t>(counts.size()));
            for (uint32_t x = 0; x < kCountValues; ++x) {
                ASSERT_EQ(many[x], convertCount(k, x)) << "count " << x << " shift " << shift << " scale " << scale;
            }
        }
    }
}

// A span of counts entered as known many at a time holds, count for count,
// the tagged value of the model one count at a time, and nothing outside
// the span is touched: spans within one response segment and across the
// boundary, short ones and ones of odd ends, at shifts of the minute after
// an FFC (every one a new key) and at scales that reach the root's floor,
// both saturations and a negative temperature.
TEST(ConvertCounts, SpansEnteredManyAtATimeEqualOneByOne) {
    const struct {
        uint32_t first;
        uint32_t last;
    } spans[] = {{8057, 9804}, {0, kCountValues}, {7300, 7361}, {7325, 7330}, {9001, 9002}, {123, 130}, {16380, 16384}};
    std::vector<double> shifts = {0.0, -9000.0, -20000.0, 12.3456789};
    for (uint32_t delta = 0; delta <= 66000; delta += 2063) shifts.push_back(steadyCountShift(delta));
    const double scales[] = {0.002635 * 300.5 + 0.1909443, 0.9123456789, 3.0, -1.0};
    constexpr uint32_t kUntouched = 0xDEADBEEF;
    std::vector<uint32_t> table(kCountValues);
    for (double scale : scales) {
        for (double shift : shifts) {
            ConversionCoefficients k{};
            k.model = ResponseModel::Steady;
            k.countShift = shift;
            k.scale = scale;
            for (const auto& span : spans) {
                std::fill(table.begin(), table.end(), kUntouched);
                const uint32_t tag = 0x2A0000;
                if (!knowCountsAvx2(k, span.first, span.last, tag, table.data())) GTEST_SKIP() << "no AVX2 on this processor";
                for (uint32_t x = 0; x < kCountValues; ++x) {
                    const uint32_t expected =
                        x >= span.first && x < span.last ? tag | convertCount(k, x) : kUntouched;
                    ASSERT_EQ(table[x], expected) << "count " << x << " shift " << shift << " scale " << scale
                                                  << " span " << span.first << " to " << span.last;
                }
            }
        }
    }
    ConversionCoefficients warmUp{};
    warmUp.model = ResponseModel::WarmUp;
    EXPECT_FALSE(knowCountsAvx2(warmUp, 0, 16, 0, table.data()));
}

// The counts the image is built from, corrected through the kept raises,
// against those of the frame corrected in full; with extremes that take
// every count in.
void expectCountsOf(DeviceHandle* handle, const RawFrame& frame, double strength, const std::vector<uint8_t>& full) {
    std::vector<uint16_t> counts(4800);
    uint32_t low = 65535;
    uint32_t high = 0;
    correctedCounts(handle, frame.data(), strength, handle->decodeCache, counts.data(), &low, &high);
    for (int i = 0; i < 4800; ++i) {
        const uint32_t count = ((full[2 * i] << 8) | full[2 * i + 1]) & 0x3FFFu;
        ASSERT_EQ(counts[i], count) << "pixel " << i << " strength " << strength;
        ASSERT_LE(low, count);
        ASSERT_GE(high, count);
    }
}

TEST_P(DecodeCacheTest, KeptRaisesEqualTheFullCorrection) {
    uint32_t seed = 5;
    std::vector<uint8_t> full(10240);
    for (double strength : {5.0, 5.0 / 3.0, 0.0, 2.2, 5.0 / 3.0, 4.999999999, 1e-9, 5.0}) {
        for (bool topBits : {false, true}) {
            randomPixels(seed, topBits);
            frame.pixelAt(0, 16383).pixelAt(79, 0xFFFF).pixelAt(4799, 16350);
            correctCircumference(handle, frame.data(), strength, nullptr);
            std::copy(handle->correctedFrame, handle->correctedFrame + 10240, full.begin());
            correctCircumference(handle, frame.data(), strength, handle->decodeCache);
            ASSERT_TRUE(std::equal(full.begin(), full.end(), handle->correctedFrame)) << strength;
            expectCountsOf(handle, frame, strength, full);
        }
    }
    // A pixel whose raise lies just below a whole number is worked out in
    // full: trunc(v + y) for a y a hair under 2 rounds up for large words.
    handle->circumferenceMap[5] = std::nextafter(2.0, 0.0);
    handle->decodeCache->raiseValid = 0;
    frame.pixelAt(5, 16000).pixelAt(6, 100);
    correctCircumference(handle, frame.data(), 1.0, nullptr);
    std::copy(handle->correctedFrame, handle->correctedFrame + 10240, full.begin());
    correctCircumference(handle, frame.data(), 1.0, handle->decodeCache);
    EXPECT_TRUE(std::equal(full.begin(), full.end(), handle->correctedFrame));
    EXPECT_GE(handle->decodeCache->raiseExactPixels, 1u);
    EXPECT_EQ(handle->correctedFrame[10], 16002 >> 8);  // 16000 + 1.9999999999999998 rounds to 16002
    EXPECT_EQ(handle->correctedFrame[11], 16002 & 0xFF);
    expectCountsOf(handle, frame, 1.0, full);
}

TAVRIN_IN_BOTH_FORMS(Circumference);
TAVRIN_IN_BOTH_FORMS(Conversion);
TAVRIN_IN_BOTH_FORMS(DecodeCacheTest);

}  // namespace
}  // namespace tavrin::test
