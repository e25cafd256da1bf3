// The fastest forms of the decoding loops against the portable ones, byte
// for byte: two handles take the same frames, one with the processor's
// extensions and one with them masked, and every output of every frame
// must match, the decode caches of both going through the same states.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode/conversion_avx2.h"
#include "decode/noise_filter.h"
#include "decode_fixture.h"

namespace tavrin::test {
namespace {

struct Random {
    uint32_t state = 2463534242u;
    uint32_t below(uint32_t n) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state % n;
    }
};

// Sequences of frames that reach the loops' paths: a smooth scene, noise
// over a span of counts (every bin of the histogram window filled), the
// whole 14-bit range, a flat field; steady and warm-up conversion, frames
// in the minute after an FFC (new coefficients each frame) and long after.
struct Sequence {
    const char* name;
    uint32_t span;       // counts drawn over span above base; 0: a smooth scene
    uint32_t base;
    uint32_t sinceFfc;   // at the first frame
    uint32_t timeFfc;    // below 5000 with a cool sensor: warm-up model
    uint16_t sensor;     // centikelvin
};

RawFrame frameOf(const Sequence& s, int n, Random& random) {
    RawFrame frame;
    const uint32_t now = s.timeFfc + s.sinceFfc + 33u * static_cast<uint32_t>(n);
    frame.fpat(s.sensor).fpatfc(s.sensor).houtfc(30120).hout(30130).timeFfc(s.timeFfc).time(now);
    for (int y = 0; y < RawFrame::kHeight; ++y) {
        for (int x = 0; x < RawFrame::kWidth; ++x) {
            uint32_t count;
            if (s.span == 0) {
                const bool body = (x - 45) * (x - 45) + (y - 28) * (y - 28) < 15 * 15;
                count = (body ? 8450u : 8060u + x / 2 + y / 3) + random.below(7);
            } else {
                count = s.base + random.below(s.span);
            }
            frame.pixel(x, y, static_cast<uint16_t>(count > 16383 ? 16383 : count));
        }
    }
    return frame;
}

// Every output of one frame: the counts, the image and each display type
// without a stride and with one.
std::vector<std::vector<uint8_t>> outputsOf(TavDevice* handle, const RawFrame& frame) {
    std::vector<std::vector<uint8_t>> outputs;
    std::vector<unsigned> types = {TAV_DECODE_RAW, TAV_DECODE_IMAGE};
    for (unsigned family = 10; family <= 80; family += 10) {
        for (unsigned gain = 0; gain < 3; ++gain) types.push_back(family + gain);
    }
    for (unsigned type : types) {
        for (int stride : {0, 4 * 80 + 12}) {
            if (stride != 0 && type < 10) continue;
            std::vector<uint8_t> out(60 * (4 * 80 + 12), 0xCC);
            const TavResult result =
                TavLib_Decode(handle, frame.data(), out.data(), static_cast<unsigned>(out.size()), stride, type);
            out.push_back(static_cast<uint8_t>(result));
            outputs.push_back(std::move(out));
        }
    }
    TavLib_FinishDecode(handle);
    return outputs;
}

class BothForms : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(createHandle(&fastest), TAV_OK);
        ASSERT_EQ(createHandle(&portable), TAV_OK);
        giveCameraGeometry(fastest);
        giveCameraGeometry(portable);
    }
    void TearDown() override {
        useForms(Forms::Fastest);
        TavLib_Release(fastest);
        TavLib_Release(portable);
    }

    template <typename Setting>
    void setBoth(const Setting& set) {
        set(fastest);
        set(portable);
    }

    void expectSameOutputs(const Sequence& s, int frames) {
        Random random;
        for (int n = 0; n < frames; ++n) {
            const RawFrame frame = frameOf(s, n, random);
            useForms(Forms::Fastest);
            const auto fast = outputsOf(fastest, frame);
            useForms(Forms::Portable);
            const auto plain = outputsOf(portable, frame);
            for (size_t k = 0; k < fast.size(); ++k) {
                ASSERT_EQ(fast[k], plain[k]) << s.name << " frame " << n << " output " << k;
            }
        }
    }

    DeviceHandle* fastest = nullptr;
    DeviceHandle* portable = nullptr;
};

const Sequence kSequences[] = {
    {"steady scene", 0, 0, 100000, 300000, 30012},
    {"scene after an FFC", 0, 0, 2000, 300000, 30012},
    {"noise over the scene's counts", 1747, 8057, 100000, 300000, 30012},
    {"noise after an FFC", 1747, 8057, 2000, 300000, 30012},
    {"noise over every count", 16384, 0, 3000, 300000, 30012},
    {"flat field", 1, 8000, 100000, 300000, 30012},
    {"warm-up scene", 0, 0, 20, 3000, 29000},
    {"warm-up noise", 3000, 6500, 20, 3000, 29000},
};

// The mask keeps every faster loop from running, and lifting it lets them
// run again.
TEST(CpuFeatureMask, KeepsTheLoopsToThePortableForms) {
    if (!cpuHasAvx2()) GTEST_SKIP() << "the processor has only the portable forms";
    const std::vector<uint16_t> in(80 * 60, 30000);
    std::vector<uint16_t> out(in.size());
    ConversionCoefficients k{};
    k.model = ResponseModel::Steady;
    k.scale = 1.0;
    maskCpuFeatures(kCpuFeatureAvx2);
    EXPECT_FALSE(cpuHasAvx2());
    EXPECT_FALSE(noiseFilterAvx2(in.data(), out.data(), 80, 60, 50));
    EXPECT_EQ(convertCountsAvx2(k, in.data(), 16, out.data()), 0);
    maskCpuFeatures(0);
    EXPECT_TRUE(cpuHasAvx2());
    EXPECT_TRUE(noiseFilterAvx2(in.data(), out.data(), 80, 60, 50));
    EXPECT_EQ(convertCountsAvx2(k, in.data(), 16, out.data()), 16);
}

TEST_F(BothForms, EveryOutputOfDefaultDecoding) {
    if (!cpuHasAvx2()) GTEST_SKIP() << "the processor has only the portable forms";
    for (const Sequence& s : kSequences) expectSameOutputs(s, 6);
}

TEST_F(BothForms, EveryOutputWithoutCorrectionOrFilterAndByRawCounts) {
    if (!cpuHasAvx2()) GTEST_SKIP() << "the processor has only the portable forms";
    setBoth([](DeviceHandle* h) {
        TavLib_SetCircumferenceCorrection(h, 0);
        TavLib_SetNoiseFilter(h, 0);
        TavLib_SetDecodeRange(h, 29000, 31000);
    });
    for (const Sequence& s : kSequences) expectSameOutputs(s, 3);
    setBoth([](DeviceHandle* h) { TavLib_SetColorizeByRaw(h, 1); TavLib_SetDecodeRange(h, 7000, 12000); });
    for (const Sequence& s : kSequences) expectSameOutputs(s, 3);
}

// A recording's windows: the linear one and the non-linear one with its
// table, as the time-based scan leaves them.
TEST_F(BothForms, EveryOutputUnderARecordingWindow) {
    if (!cpuHasAvx2()) GTEST_SKIP() << "the processor has only the portable forms";
    for (DeviceHandle* h : {fastest, portable}) {
        h->timeBasedLinearMin = 29500;
        h->timeBasedLinearMax = 30500;
        h->timeBasedLinearValid = 1;
        h->timeBasedNonLinearTable = static_cast<GainBin*>(std::calloc(32, sizeof(GainBin)));
        ASSERT_NE(h->timeBasedNonLinearTable, nullptr);
        uint32_t base = 0;
        for (uint32_t bin = 0; bin < 32; ++bin) {
            const uint32_t share = bin % 3 == 0 ? 0 : bin < 20 ? 60 : 10;
            h->timeBasedNonLinearTable[bin] = {base, share};
            base += share;
        }
        h->timeBasedNonLinearLow = 28672;
        h->timeBasedNonLinearHigh = 31744;
        h->timeBasedNonLinearValid = 1;
        TavLib_SetTimeBasedAGC(h, 1);
    }
    for (const Sequence& s : kSequences) expectSameOutputs(s, 3);
}

}  // namespace
}  // namespace tavrin::test
