// The edge-keeping noise filter, on its own and inside TavLib_Decode.
#include <gtest/gtest.h>

#include <vector>

#include "decode/noise_filter.h"
#include "decode_fixture.h"

namespace tavrin::test {
namespace {

constexpr int kW = 80;
constexpr int kH = 60;

struct Image {
    std::vector<uint16_t> values = std::vector<uint16_t>(kW * kH, 30000);
    uint16_t& at(int x, int y) { return values[y * kW + x]; }
    // The filtered image, from the portable form and from the form the
    // decoder chooses (the AVX2 one where the processor has it): they agree.
    std::vector<uint16_t> filtered(uint32_t threshold) const {
        std::vector<uint16_t> portable(values.size(), 0);
        noiseFilterPortable(values.data(), portable.data(), kW, kH, threshold);
        std::vector<uint16_t> chosen(values.size(), 0);
        noiseFilter(values.data(), chosen.data(), kW, kH, threshold);
        EXPECT_EQ(chosen, portable) << "threshold " << threshold;
        return chosen;
    }
};

// A pixel with all its neighbours set: edge neighbours `edge`, corner
// neighbours `corner`.
void surround(Image& image, int x, int y, uint16_t centre, uint16_t edge, uint16_t corner) {
    image.at(x, y) = centre;
    image.at(x - 1, y) = image.at(x + 1, y) = image.at(x, y - 1) = image.at(x, y + 1) = edge;
    image.at(x - 1, y - 1) = image.at(x + 1, y - 1) = image.at(x - 1, y + 1) = image.at(x + 1, y + 1) = corner;
}

TEST(NoiseFilter, WeightedMeansOfTheNeighboursWithinTheThreshold) {
    struct Case {
        const char* what;
        void (*build)(Image&);
        int x;
        int y;
        uint32_t threshold;
        uint16_t expected;
    };
    const Case cases[] = {
        // (10 x 30000 + 40 x 30020 + 28 x 30040) / 78
        {"inner pixel", [](Image& i) { surround(i, 10, 10, 30000, 30020, 30040); }, 10, 10, 50, 30024},
        // A corner neighbour at the threshold is left out: ... + 21 x 30040) / 71
        {"neighbour at the threshold",
         [](Image& i) {
             surround(i, 10, 10, 30000, 30020, 30040);
             i.at(11, 11) = 30050;
         },
         10, 10, 50, 30023},
        // (10 x 30000 + 10 x 30010 + 10 x 30010) / 30; the diagonal 30100 is out.
        {"top-left corner",
         [](Image& i) {
             i.at(0, 0) = 30000;
             i.at(1, 0) = i.at(0, 1) = 30010;
             i.at(1, 1) = 30100;
         },
         0, 0, 50, 30006},
        // Bottom-right corner, full weight 37: (10 c + 10 a + 10 b + 7 d) / 37.
        {"bottom-right corner",
         [](Image& i) {
             i.at(79, 59) = 30000;
             i.at(78, 59) = 30030;
             i.at(79, 58) = 30001;
             i.at(78, 58) = 30037;
         },
         79, 59, 50, (10 * 30000 + 10 * 30030 + 10 * 30001 + 7 * 30037) / 37},
        // An edge pixel, full weight 54.
        {"top edge",
         [](Image& i) {
             i.at(5, 0) = 30000;
             i.at(4, 0) = i.at(6, 0) = i.at(5, 1) = 30012;
             i.at(4, 1) = i.at(6, 1) = 30049;
         },
         5, 0, 50, (10 * 30000 + 30 * 30012 + 14 * 30049) / 54},
        // Neighbours below as well as above the centre; -49 counts, -50 does not.
        {"cooler neighbours",
         [](Image& i) {
             surround(i, 20, 20, 30000, 29951, 29950);
         },
         20, 20, 50, (10 * 30000 + 40 * 29951) / 50},
        {"threshold 1 keeps the pixel", [](Image& i) { surround(i, 10, 10, 30000, 30001, 29999); }, 10, 10, 1, 30000},
        {"threshold 100",
         [](Image& i) { surround(i, 10, 10, 30000, 30099, 30100); }, 10, 10, 100, (10 * 30000 + 40 * 30099) / 50},
    };
    for (const Case& c : cases) {
        Image image;
        c.build(image);
        EXPECT_EQ(image.filtered(c.threshold)[c.y * kW + c.x], c.expected) << c.what;
    }
}

TEST(NoiseFilter, FlatImageAndThresholdOneLeaveTheImageAsItIs) {
    Image flat;
    EXPECT_EQ(flat.filtered(50), flat.values);

    Image varied;
    for (int i = 0; i < kW * kH; ++i) varied.values[i] = static_cast<uint16_t>(29000 + (i * 7919) % 2000);
    EXPECT_EQ(varied.filtered(1), varied.values);
}

TEST(NoiseFilter, HotPixelAndFieldDoNotAverage) {
    Image image;
    image.at(30, 30) = 31000;
    for (uint32_t threshold : {1u, 50u, 100u}) EXPECT_EQ(image.filtered(threshold), image.values) << threshold;
}

TEST(NoiseFilter, ReadsOnlyTheUnfilteredImage) {
    // A ramp of 30 per pixel: each inner pixel averages its two row
    // neighbours symmetrically and keeps its value; a pass that read
    // already filtered values would drift.
    Image ramp;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) ramp.at(x, y) = static_cast<uint16_t>(20000 + 30 * x);
    }
    const std::vector<uint16_t> out = ramp.filtered(50);
    for (int y = 1; y < kH - 1; ++y) {
        for (int x = 1; x < kW - 1; ++x) ASSERT_EQ(out[y * kW + x], ramp.at(x, y)) << x << "," << y;
    }
    // The left edge has only its right-hand neighbours: (10 + 10 + 10 + 10 + 7 + 7) weights.
    EXPECT_EQ(out[kW], (30 * 20000 + 24 * 20030) / 54);
}

// The mean is taken with a float division; it must equal the integer
// quotient for every sum the filter can form. The quotients that could go
// wrong are those just below a whole number (sum = k x w + w - 1) and the
// whole numbers themselves.
TEST(NoiseFilter, MeanIsTheTruncatedIntegerQuotient) {
    std::vector<int32_t> weights;
    for (int edges = 0; edges <= 4; ++edges) {
        for (int corners = 0; corners <= 4; ++corners) weights.push_back(10 + 10 * edges + 7 * corners);
    }
    for (int32_t w : weights) {
        for (int32_t k = 0; k <= 65535; ++k) {
            for (int32_t r : {0, w - 1}) {
                const int32_t sum = k * w + r;
                const int32_t quotient =
                    static_cast<int32_t>(static_cast<float>(sum) / static_cast<float>(w));
                ASSERT_EQ(quotient, k) << sum << " / " << w;
            }
        }
    }
    // And through the filter: the centre of a 3 x 3 image with one corner
    // 11 above the rest forms the sum 78 x 65524 + 77.
    std::vector<uint16_t> small(9, 65524);
    small[0] = 65535;
    std::vector<uint16_t> out(9);
    noiseFilter(small.data(), out.data(), 3, 3, 100);
    EXPECT_EQ(out[4], 65524);
}

// The sixteen-pixel form against the portable one, on images that reach
// every corner of its arithmetic: differences at the threshold, both ends
// of the 16-bit range next to each other (which saturate the difference),
// large thresholds, and images just wide and high enough for it.
TEST(NoiseFilter, Avx2FormGivesThePortableResult) {
    uint32_t seed = 2463534242u;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    struct Shape {
        int width;
        int height;
    };
    const Shape shapes[] = {{80, 60}, {18, 18}, {19, 33}, {100, 20}};
    bool ran = false;
    for (const Shape& shape : shapes) {
        for (int kind = 0; kind < 4; ++kind) {
            for (uint32_t threshold : {1u, 2u, 50u, 99u, 100u, 101u, 399u, 400u}) {
                std::vector<uint16_t> in(static_cast<size_t>(shape.width * shape.height));
                for (uint16_t& v : in) {
                    const uint32_t r = next();
                    switch (kind) {
                        case 0: v = static_cast<uint16_t>(30000 + r % (2 * threshold + 3)); break;
                        case 1: v = static_cast<uint16_t>((r & 1) ? r % 300 : 65535 - r % 300); break;
                        case 2: v = static_cast<uint16_t>(r); break;
                        default: v = static_cast<uint16_t>((r % 4 == 0) ? 0 : (r % 4 == 1) ? 65535 : 32768 + r % 7); break;
                    }
                }
                std::vector<uint16_t> portable(in.size());
                std::vector<uint16_t> fast(in.size(), 1);
                noiseFilterPortable(in.data(), portable.data(), shape.width, shape.height, threshold);
                if (!noiseFilterAvx2(in.data(), fast.data(), shape.width, shape.height, threshold)) continue;
                ran = true;
                ASSERT_EQ(fast, portable) << shape.width << "x" << shape.height << " kind " << kind << " t " << threshold;
            }
        }
    }
    if (!ran) GTEST_SKIP() << "the processor has no AVX2";
    std::vector<uint16_t> in(80 * 60, 30000);
    std::vector<uint16_t> out(in.size());
    EXPECT_FALSE(noiseFilterAvx2(in.data(), out.data(), 80, 60, 401));
    EXPECT_FALSE(noiseFilterAvx2(in.data(), out.data(), 17, 60, 50));
    EXPECT_FALSE(noiseFilterAvx2(in.data(), out.data(), 80, 17, 50));
}

class NoiseFilterInDecode : public DecodeTest {};

TEST_P(NoiseFilterInDecode, FiltersEachNewImageOnceByExchangingBuffers) {
    TavLib_SetCircumferenceCorrection(handle, 0);
    // Two pixels a little warmer than the field: both are smoothed.
    frame.steadyFooter().fill(8000).pixel(10, 10, 8010).pixel(20, 20, 8001);
    std::vector<uint16_t> unfiltered;
    {
        TavLib_SetNoiseFilter(handle, 0);
        unfiltered = freshImage(frame);
        TavLib_SetNoiseFilter(handle, 1);
    }
    std::vector<uint16_t> expected(unfiltered.size());
    noiseFilter(unfiltered.data(), expected.data(), 80, 60, 50);
    ASSERT_NE(expected, unfiltered);

    const std::vector<uint16_t> first = image(frame);
    EXPECT_EQ(first, expected);
    EXPECT_NE(handle->filterBuffer, nullptr);
    const uint16_t* heldAt = handle->tempImage;
    // A second decode of the held image neither filters it again nor
    // moves it.
    EXPECT_EQ(image(frame), expected);
    std::vector<uint8_t> table(9600);
    ASSERT_EQ(TavLib_GetTempTable(handle, table.data(), 9600), TAV_OK);
    EXPECT_EQ(littleEndianValues(table), expected);
    EXPECT_EQ(handle->tempImage, heldAt);
    TavLib_FinishDecode(handle);

    // The next frame's filter writes into the other buffer: the two change
    // roles by exchanging pointers.
    const uint16_t* other = handle->filterBuffer;
    EXPECT_EQ(image(frame), expected);
    EXPECT_EQ(handle->tempImage, other);
    EXPECT_EQ(handle->filterBuffer, heldAt);
}

TEST_P(NoiseFilterInDecode, UsesTheThresholdSetting) {
    TavLib_SetCircumferenceCorrection(handle, 0);
    TavLib_SetColorizeByRaw(handle, 1);  // the image holds counts: easy values
    frame.steadyFooter().fill(1000).pixel(10, 10, 1040);
    TavLib_SetNoiseFilterThreshold(handle, 41);
    EXPECT_EQ(freshImage(frame)[10 * 80 + 10], (10 * 1040 + 68 * 1000) / 78);
    TavLib_SetNoiseFilterThreshold(handle, 40);
    EXPECT_EQ(freshImage(frame)[10 * 80 + 10], 1040);
}

TAVRIN_IN_BOTH_FORMS(NoiseFilterInDecode);

}  // namespace
}  // namespace tavrin::test
