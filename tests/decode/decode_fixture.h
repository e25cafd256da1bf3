// A handle for decoding tests: made with createHandle and given the
// camera's geometry, as opening a camera does; no camera is needed. Every
// decoding suite runs twice: in the fastest forms the processor allows,
// and with those masked, in the portable forms, which must give the same
// results.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/device_handle.h"
#include "decode/cpu_features.h"
#include "support/frame_builder.h"
#include "tavrin.h"

namespace tavrin::test {

// The forms of the decoding loops a test runs in.
enum class Forms { Fastest, Portable };

inline void useForms(Forms forms) { maskCpuFeatures(forms == Forms::Portable ? kCpuFeatureAvx2 : 0u); }

inline void PrintTo(Forms forms, std::ostream* os) { *os << (forms == Forms::Portable ? "portable" : "fastest"); }

inline std::string formsName(const ::testing::TestParamInfo<Forms>& info) {
    return info.param == Forms::Portable ? "Portable" : "Fastest";
}

// A suite of the fixture's tests in each of the forms.
#define TAVRIN_IN_BOTH_FORMS(fixture)                                                                        \
    INSTANTIATE_TEST_SUITE_P(Forms, fixture,                                                                \
                             ::testing::Values(::tavrin::test::Forms::Fastest, ::tavrin::test::Forms::Portable), \
                             ::tavrin::test::formsName)

// For tests of the internal loops that need no handle.
class FormsTest : public ::testing::TestWithParam<Forms> {
protected:
    void SetUp() override { useForms(GetParam()); }
    void TearDown() override { useForms(Forms::Fastest); }
};

inline void giveCameraGeometry(DeviceHandle* handle) {
    handle->frameWidth = RawFrame::kWidth;
    handle->frameHeight = RawFrame::kHeight;
    handle->footerLines = RawFrame::kFooterLines;
    handle->telemetryDataLines = 3;
    handle->pixelCount = RawFrame::kPixels;
    handle->imageBytes = static_cast<int32_t>(RawFrame::kImageBytes);
}

class DecodeTest : public FormsTest {
protected:
    void SetUp() override {
        FormsTest::SetUp();
        ASSERT_EQ(createHandle(&handle), TAV_OK);
        giveCameraGeometry(handle);
    }
    void TearDown() override {
        TavLib_Release(handle);
        FormsTest::TearDown();
    }

    // Only the conversion: no circumference correction, no noise filter.
    void plainConversion() {
        TavLib_SetCircumferenceCorrection(handle, 0);
        TavLib_SetNoiseFilter(handle, 0);
    }

    // Decodes `frame` as type 1 and gives the image (empty on a failure,
    // which the test reports).
    std::vector<uint16_t> image(const RawFrame& frame) {
        std::vector<uint8_t> out(RawFrame::kImageBytes);
        const TavResult result =
            TavLib_Decode(handle, frame.data(), out.data(), static_cast<unsigned>(out.size()), 0, TAV_DECODE_IMAGE);
        EXPECT_EQ(result, TAV_OK);
        if (result != TAV_OK) return {};
        return littleEndianValues(out);
    }

    // The image of a frame on its own: decoded, then the frame finished.
    std::vector<uint16_t> freshImage(const RawFrame& frame) {
        std::vector<uint16_t> values = image(frame);
        TavLib_FinishDecode(handle);
        return values;
    }

    // Decodes `frame` as `type` into a buffer of `size` bytes (filled with
    // 0xCC first, so that unwritten bytes show).
    std::vector<uint8_t> output(const RawFrame& frame, unsigned type, size_t size, int stride = 0,
                                TavResult expected = TAV_OK) {
        std::vector<uint8_t> out(size, 0xCC);
        EXPECT_EQ(TavLib_Decode(handle, frame.data(), out.data(), static_cast<unsigned>(size), stride, type), expected)
            << "type " << type;
        return out;
    }

    // Makes `values` the image held for the current frame, as if the first
    // decode of a frame had built it: for the gain modes and pixel formats,
    // whose inputs (any 16-bit image) no raw frame can give exactly.
    void holdImage(const std::vector<uint16_t>& values) {
        ASSERT_EQ(values.size(), static_cast<size_t>(RawFrame::kPixels));
        if (handle->tempImage == nullptr) {
            handle->tempImage = static_cast<uint16_t*>(std::malloc(RawFrame::kImageBytes));
            ASSERT_NE(handle->tempImage, nullptr);
        }
        std::memcpy(handle->tempImage, values.data(), RawFrame::kImageBytes);
        handle->imageReady = 1;
    }

    static std::vector<uint16_t> littleEndianValues(const std::vector<uint8_t>& bytes) {
        std::vector<uint16_t> values(bytes.size() / 2);
        for (size_t i = 0; i < values.size(); ++i) {
            values[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        }
        return values;
    }

    DeviceHandle* handle = nullptr;
    RawFrame frame;  // marker on, everything else 0
};

}  // namespace tavrin::test
