// TavLib_Decode as a whole: the order of its decisions, the image held
// for a frame, and colourise-by-raw.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decode_fixture.h"

namespace tavrin::test {
namespace {

class DecodeDriver : public DecodeTest {};

TEST_P(DecodeDriver, NullArgumentsAreRefused) {
    std::vector<uint8_t> out(19200);
    EXPECT_EQ(TavLib_Decode(nullptr, frame.data(), out.data(), 19200, 0, 1), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_Decode(handle, nullptr, out.data(), 19200, 0, 1), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_Decode(handle, frame.data(), nullptr, 19200, 0, 1), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_Decode(handle, frame.data(), nullptr, 0, 0, 0), TAV_NULL_POINTER);
    EXPECT_EQ(handle->tempImage, nullptr);
}

// Byte 9601 must be 9: otherwise every type gives 22 and nothing is touched,
// not even a held image or the buffers.
TEST_P(DecodeDriver, FrameWithoutTelemetryTouchesNothing) {
    frame.steadyFooter().fill(8000);
    RawFrame bare = frame;
    bare.byte(9601) = 8;
    for (unsigned type : {0u, 1u, 10u, 11u, 82u, 13u}) {
        output(bare, type, 19200, 0, TAV_INVALID_STATE);
    }
    EXPECT_EQ(handle->tempImage, nullptr);
    EXPECT_EQ(handle->correctedFrame, nullptr);
    EXPECT_EQ(handle->circumferenceMapReady, 0u);

    const std::vector<uint16_t> held = image(frame);
    bare.byte(9600) = 0x00;
    bare.byte(9601) = 0x19;  // the low byte alone decides
    output(bare, 1, 9600, 0, TAV_INVALID_STATE);
    EXPECT_EQ(handle->imageReady, 1u);
    std::vector<uint8_t> table(9600);
    ASSERT_EQ(TavLib_GetTempTable(handle, table.data(), 9600), TAV_OK);
    EXPECT_EQ(littleEndianValues(table), held);

    RawFrame highByte = frame;
    highByte.byte(9600) = 0x7F;  // only byte 9601 is tested
    EXPECT_EQ(littleEndianValues(output(highByte, 1, 9600)), held);
}

// After TavLib_FinishDecode, a frame whose camera has taken no FFC yet:
// the raw counts still come out, the image types and the table do not.
TEST_P(DecodeDriver, FrameWithoutFfcHasNoImageButItsCounts) {
    frame.steadyFooter().fill(8000);
    image(frame);
    TavLib_FinishDecode(handle);
    TavLib_SetCircumferenceCorrection(handle, 0);
    frame.timeFfc(0).pixelAt(3, 0x1234);
    const std::vector<uint16_t> counts = littleEndianValues(output(frame, TAV_DECODE_RAW, 9600));
    EXPECT_EQ(counts[0], 8000);
    EXPECT_EQ(counts[3], 0x1234);
    output(frame, TAV_DECODE_IMAGE, 9600, 0, TAV_INVALID_STATE);
    output(frame, 10, 4800, 0, TAV_INVALID_STATE);
    std::vector<uint8_t> table(9600);
    EXPECT_EQ(TavLib_GetTempTable(handle, table.data(), 9600), TAV_NOT_YET);
    // Types outside the table: 22 without an image...
    for (unsigned type : {2u, 9u, 13u, 83u, 4294967295u}) output(frame, type, 19200, 0, TAV_INVALID_STATE);
    // ... and 21 with one.
    frame.timeFfc(100000);
    image(frame);
    for (unsigned type : {2u, 9u, 13u, 19u, 83u, 90u, 4294967295u}) {
        output(frame, type, 19200, 0, TAV_INVALID_VALUE);
    }
}

TEST_P(DecodeDriver, SizeTestsOfRawAndImage) {
    frame.steadyFooter().fill(8000);
    output(frame, TAV_DECODE_RAW, 9599, 0, TAV_NOT_ENOUGH_SIZE);
    // The image was built on the way and is held.
    EXPECT_EQ(handle->imageReady, 1u);
    output(frame, TAV_DECODE_IMAGE, 9599, 0, TAV_NOT_ENOUGH_SIZE);
    std::vector<uint8_t> table(9600);
    EXPECT_EQ(TavLib_GetTempTable(handle, table.data(), 9600), TAV_OK);
    output(frame, TAV_DECODE_RAW, 9600);
    output(frame, TAV_DECODE_IMAGE, 9600);
}

TEST_P(DecodeDriver, RawCountsAreLittleEndianFourteenBitWords) {
    TavLib_SetCircumferenceCorrection(handle, 0);
    frame.steadyFooter().pixelAt(0, 0xFFFF).pixelAt(1, 0x1234).pixelAt(2, 0x8001);
    const std::vector<uint8_t> out = output(frame, TAV_DECODE_RAW, 9600);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 6),
              (std::vector<uint8_t>{0xFF, 0x3F, 0x34, 0x12, 0x01, 0x00}));
}

// One conversion per frame: later calls serve the held image whatever frame
// they pass, until TavLib_FinishDecode; type 0 follows the frame passed.
TEST_P(DecodeDriver, OneImagePerFrameUntilFinish) {
    plainConversion();
    RawFrame a = frame;
    a.steadyFooter().fill(8000);
    RawFrame b = frame;
    b.steadyFooter().fill(9000);
    EXPECT_EQ(image(a)[0], 29144);
    EXPECT_EQ(image(b)[0], 29144);
    EXPECT_EQ(littleEndianValues(output(b, TAV_DECODE_RAW, 9600))[0], 9000);
    EXPECT_EQ(image(b)[0], 29144);
    TavLib_FinishDecode(handle);
    EXPECT_EQ(image(b)[0], 32250);
}

TEST_P(DecodeDriver, SeveralOutputTypesFromOneConversion) {
    plainConversion();
    frame.steadyFooter().fill(8000);  // 29144
    const std::vector<uint8_t> grey = output(frame, 10, 4800);
    EXPECT_EQ(grey[0], (29144 - 28914) * 255 / 3200);
    // Changing the range between two calls changes the second output only.
    TavLib_SetDecodeRange(handle, 29000, 29288);
    const std::vector<uint8_t> rainbow = output(frame, 40, 14400);
    RawFrame other = frame;
    other.fill(9000);
    EXPECT_EQ(output(other, 40, 14400), rainbow);  // still the first frame's image
    const std::vector<uint8_t> grey2 = output(frame, 10, 4800);
    EXPECT_EQ(grey2[0], (29144 - 29000) * 255 / 288);
    // Settings that shape the image do not rebuild it.
    TavLib_SetColorizeByRaw(handle, 1);
    TavLib_SetNoiseFilter(handle, 1);
    EXPECT_EQ(image(frame)[0], 29144);
}

TEST_P(DecodeDriver, HeldImageIsNotSubtractedTwice) {
    plainConversion();
    frame.steadyFooter().fill(8000);
    std::vector<uint8_t> reference(9600);
    for (size_t i = 0; i < 9600; i += 2) {
        reference[i] = static_cast<uint8_t>(29000 & 0xFF);
        reference[i + 1] = static_cast<uint8_t>(29000 >> 8);
    }
    ASSERT_EQ(TavLib_SetSubtractionTempTable(handle, reference.data(), 9600), TAV_OK);
    TavLib_SetSubtractionTemp(handle, 1);
    const uint16_t once = 29144 - 29000 + 27315;
    EXPECT_EQ(image(frame)[0], once);
    EXPECT_EQ(image(frame)[0], once);
    output(frame, 10, 4800);
    EXPECT_EQ(image(frame)[0], once);
}

TEST_P(DecodeDriver, ColouriseByRawHoldsTheCounts) {
    TavLib_SetNoiseFilter(handle, 0);
    TavLib_SetColorizeByRaw(handle, 1);
    frame.steadyFooter().timeFfc(0).fill(static_cast<uint16_t>(0xC000 | 5000)).pixel(40, 30, 1234);
    TavLib_SetCircumferenceCorrection(handle, 0);
    // No conversion takes place, so no FFC is needed.
    std::vector<uint16_t> values = freshImage(frame);
    EXPECT_EQ(values[0], 5000);
    EXPECT_EQ(values[40 + 30 * 80], 1234);

    TavLib_SetCircumferenceCorrection(handle, 1);
    frame.fpat(26000);
    values = freshImage(frame);
    EXPECT_EQ(values[0], 5062);            // the counts include the correction
    EXPECT_EQ(values[40 + 30 * 80], 1234);

    // The default range lies above every count: every pixel at the bottom.
    EXPECT_EQ(output(frame, 10, 4800), std::vector<uint8_t>(4800, 0));
    TavLib_FinishDecode(handle);
    TavLib_SetDecodeRange(handle, 0, 16384);
    EXPECT_EQ(output(frame, 10, 4800)[0], 5062 * 255 / 16384);

    // No subtraction on counts.
    std::vector<uint8_t> reference(9600, 0x10);
    ASSERT_EQ(TavLib_SetSubtractionTempTable(handle, reference.data(), 9600), TAV_OK);
    TavLib_SetSubtractionTemp(handle, 1);
    TavLib_FinishDecode(handle);
    EXPECT_EQ(image(frame)[0], 5062);
}

TEST_P(DecodeDriver, BuffersAreAllocatedOnceAndKept) {
    frame.steadyFooter().fill(8000);
    std::vector<uint8_t> out(19200);
    ASSERT_EQ(TavLib_Decode(handle, frame.data(), out.data(), 19200, 0, 11), TAV_OK);
    const void* buffers[] = {handle->tempImage, handle->filterBuffer, handle->gainBuffer, handle->circumferenceMap,
                             handle->correctedFrame};
    for (const void* buffer : buffers) ASSERT_NE(buffer, nullptr);
    for (int i = 0; i < 3; ++i) {
        TavLib_FinishDecode(handle);
        ASSERT_EQ(TavLib_Decode(handle, frame.data(), out.data(), 19200, 0, 11), TAV_OK);
    }
    // The image and the filter's buffer have changed roles three times.
    EXPECT_EQ(handle->tempImage, buffers[1]);
    EXPECT_EQ(handle->filterBuffer, buffers[0]);
    EXPECT_EQ(handle->gainBuffer, buffers[2]);
    EXPECT_EQ(handle->circumferenceMap, buffers[3]);
    EXPECT_EQ(handle->correctedFrame, buffers[4]);
}

TAVRIN_IN_BOTH_FORMS(DecodeDriver);

}  // namespace
}  // namespace tavrin::test
