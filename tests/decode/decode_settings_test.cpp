// The decode settings of a handle: defaults, limits, the reference image,
// the held image and the gain-type lookups.
#include <gtest/gtest.h>

#include <vector>

#include "decode_fixture.h"

namespace tavrin::test {
namespace {

// Drives the setters and getters on a handle that has the camera's geometry but no camera, then
// decodes uniform frames to see which settings reach the image. The subtraction tests depend on
// the order of calls: the switch and the reference table are separate state, and setting the
// switch to 0 also drops the table. freshImage finishes the frame after each decode, so the next
// one converts again under the current settings and does not return the held image. Null handles
// and the gain-type lookups need no fixture and are tested apart.
class DecodeSettings : public DecodeTest {};

TEST_P(DecodeSettings, NewHandleHoldsTheDefaults) {
    EXPECT_EQ(TavLib_GetCircumferenceCorrection(handle), 1);
    EXPECT_EQ(TavLib_GetNoiseFilter(handle), 1);
    EXPECT_EQ(TavLib_GetNoiseFilterThreshold(handle), 50);
    EXPECT_EQ(TavLib_GetColorizeByRaw(handle), 0);
    EXPECT_EQ(TavLib_GetTimeBasedAGC(handle), 0);
    EXPECT_EQ(TavLib_GetSubtractionTemp(handle), 0);
    int low = 0;
    int high = 0;
    TavLib_GetDecodeRange(handle, &low, &high);
    EXPECT_EQ(low, 28914);
    EXPECT_EQ(high, 32114);
}

TEST_P(DecodeSettings, SwitchesReadBackWhatWasSet) {
    TavLib_SetCircumferenceCorrection(handle, 0);
    TavLib_SetNoiseFilter(handle, 0);
    TavLib_SetColorizeByRaw(handle, 1);
    TavLib_SetTimeBasedAGC(handle, 1);
    // The switch keeps the number it was given: 5 reads back as 5, not as 1.
    TavLib_SetSubtractionTemp(handle, 5);
    TavLib_SetDecodeRange(handle, -7, 40000);
    EXPECT_EQ(TavLib_GetCircumferenceCorrection(handle), 0);
    EXPECT_EQ(TavLib_GetNoiseFilter(handle), 0);
    EXPECT_EQ(TavLib_GetColorizeByRaw(handle), 1);
    EXPECT_EQ(TavLib_GetTimeBasedAGC(handle), 1);
    EXPECT_EQ(TavLib_GetSubtractionTemp(handle), 5);
    int low = 0;
    int high = 0;
    TavLib_GetDecodeRange(handle, &low, &high);
    EXPECT_EQ(low, -7);
    EXPECT_EQ(high, 40000);
    // Any pair is stored, also one the manual types refuse.
    TavLib_SetDecodeRange(handle, 500, 100);
    // Either output pointer may be null and the other is still written. low and high hold -7 and
    // 40000 from the call before, so 500 and 100 below can only come from these two calls.
    TavLib_GetDecodeRange(handle, &low, nullptr);
    TavLib_GetDecodeRange(handle, nullptr, &high);
    EXPECT_EQ(low, 500);
    EXPECT_EQ(high, 100);
}

TEST_P(DecodeSettings, ThresholdIsBroughtIntoOneToHundred) {
    // Values outside the range go to the nearer end and are not refused: 0 is stored as 1, 101 and
    // 65535 as 100.
    const struct {
        uint16_t set;
        uint16_t stored;
    } cases[] = {{0, 1}, {1, 1}, {50, 50}, {99, 99}, {100, 100}, {101, 100}, {65535, 100}};
    for (const auto& c : cases) {
        TavLib_SetNoiseFilterThreshold(handle, c.set);
        EXPECT_EQ(TavLib_GetNoiseFilterThreshold(handle), c.stored) << "set " << c.set;
    }
}

TEST(DecodeSettingsNullHandle, GettersGiveZeroAndSettersDoNothing) {
    EXPECT_EQ(TavLib_GetNoiseFilterThreshold(nullptr), 0);
    EXPECT_EQ(TavLib_GetNoiseFilter(nullptr), 0);
    EXPECT_EQ(TavLib_GetCircumferenceCorrection(nullptr), 0);
    EXPECT_EQ(TavLib_GetTimeBasedAGC(nullptr), 0);
    EXPECT_EQ(TavLib_GetSubtractionTemp(nullptr), 0);
    EXPECT_EQ(TavLib_GetColorizeByRaw(nullptr), 0);
    TavLib_SetNoiseFilterThreshold(nullptr, 7);
    TavLib_SetNoiseFilter(nullptr, 0);
    TavLib_SetCircumferenceCorrection(nullptr, 0);
    TavLib_SetTimeBasedAGC(nullptr, 1);
    TavLib_SetSubtractionTemp(nullptr, 1);
    TavLib_SetColorizeByRaw(nullptr, 1);
    TavLib_SetDecodeRange(nullptr, 1, 2);
    // Arbitrary start values, different from each other and from 0, show that a null handle leaves
    // both outputs as they were.
    int low = 11;
    int high = 12;
    TavLib_GetDecodeRange(nullptr, &low, &high);
    EXPECT_EQ(low, 11);
    EXPECT_EQ(high, 12);
    TavLib_FinishDecode(nullptr);

    std::vector<uint8_t> buffer(9600);
    EXPECT_EQ(TavLib_SetSubtractionTempTable(nullptr, buffer.data(), 9600), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_GetTempTable(nullptr, buffer.data(), 9600), TAV_NULL_POINTER);
}

TEST_P(DecodeSettings, NullBuffersAreRefused) {
    EXPECT_EQ(TavLib_SetSubtractionTempTable(handle, nullptr, 9600), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_GetTempTable(handle, nullptr, 9600), TAV_NULL_POINTER);
    // A refused call must not mark a table as present, or a later decode would count on one that
    // was never copied.
    EXPECT_EQ(handle->subtractionTableValid, 0u);
}

// A reference image of one value in the layout of TavLib_GetTempTable.
std::vector<uint8_t> referenceOf(uint16_t value, size_t bytes = 9600) {
    std::vector<uint8_t> table(bytes, 0);
    // Stops at the end of one image or of a shorter buffer, whichever comes first; bytes past 9600
    // stay 0. The low byte goes first: 29000 is 0x7148, stored as 0x48, 0x71.
    for (size_t i = 0; i + 1 < 9600 && i + 1 < bytes; i += 2) {
        table[i] = static_cast<uint8_t>(value);
        table[i + 1] = static_cast<uint8_t>(value >> 8);
    }
    return table;
}

TEST_P(DecodeSettings, ShortReferenceIsRefusedAndLeavesTheEarlierOne) {
    const std::vector<uint8_t> first = referenceOf(29000);
    ASSERT_EQ(TavLib_SetSubtractionTempTable(handle, first.data(), 9600), TAV_OK);
    const std::vector<uint8_t> second = referenceOf(1000);
    // One byte short of 4800 pixels of two bytes. The first and last pixels checked below still
    // hold 29000, so nothing of the second table was copied before the refusal.
    EXPECT_EQ(TavLib_SetSubtractionTempTable(handle, second.data(), 9599), TAV_NOT_ENOUGH_SIZE);
    ASSERT_NE(handle->subtractionTable, nullptr);
    EXPECT_EQ(handle->subtractionTableValid, 1u);
    EXPECT_EQ(handle->subtractionTable[0], 29000);
    EXPECT_EQ(handle->subtractionTable[4799], 29000);
}

TEST_P(DecodeSettings, LongReferenceCopiesOneImage) {
    std::vector<uint8_t> table = referenceOf(29000, 20000);
    table[9600] = 0xAB;  // beyond the image: not read into it
    table[2] = 0x34;     // pixel 1 = 0x7134, little-endian
    table[3] = 0x71;
    ASSERT_EQ(TavLib_SetSubtractionTempTable(handle, table.data(), 20000), TAV_OK);
    EXPECT_EQ(handle->subtractionTable[0], 29000);
    EXPECT_EQ(handle->subtractionTable[1], 0x7134);
    EXPECT_EQ(handle->subtractionTable[4799], 29000);
}

// Subtraction 5, then 0, then 5: the 0 discards the reference, and decoding
// does not subtract again until a new one is set.
TEST_P(DecodeSettings, SwitchingSubtractionOffDiscardsTheReference) {
    plainConversion();
    frame.steadyFooter().fill(8000);  // 29144 everywhere
    const std::vector<uint8_t> reference = referenceOf(29000);
    ASSERT_EQ(TavLib_SetSubtractionTempTable(handle, reference.data(), 9600), TAV_OK);

    TavLib_SetSubtractionTemp(handle, 5);
    // 29144 - 29000 leaves 144, and the offset 27315 brings the pixel to 27459.
    EXPECT_EQ(freshImage(frame)[0], 29144 - 29000 + 27315);
    TavLib_SetSubtractionTemp(handle, 0);
    EXPECT_EQ(handle->subtractionTable, nullptr);
    EXPECT_EQ(handle->subtractionTableValid, 0u);
    // Switching on again does not bring the table back, so the next image is the plain 29144.
    TavLib_SetSubtractionTemp(handle, 5);
    EXPECT_EQ(freshImage(frame)[0], 29144);
    // The switch is still at 5, so a new table takes effect without setting it again.
    ASSERT_EQ(TavLib_SetSubtractionTempTable(handle, reference.data(), 9600), TAV_OK);
    EXPECT_EQ(freshImage(frame)[0], 29144 - 29000 + 27315);
}

TEST_P(DecodeSettings, SubtractionNeedsBothTheSwitchAndATable) {
    plainConversion();
    frame.steadyFooter().fill(8000);
    TavLib_SetSubtractionTemp(handle, 3);
    EXPECT_EQ(freshImage(frame)[0], 29144);  // switched on, no table yet
    // The 0 must come before the table is set; the other way round it would discard the table, and
    // the next check would pass without testing the switch.
    TavLib_SetSubtractionTemp(handle, 0);
    const std::vector<uint8_t> reference = referenceOf(29000);
    ASSERT_EQ(TavLib_SetSubtractionTempTable(handle, reference.data(), 9600), TAV_OK);
    EXPECT_EQ(freshImage(frame)[0], 29144);  // a table, switched off
    TavLib_SetSubtractionTemp(handle, -1);   // any nonzero value switches on
    EXPECT_EQ(freshImage(frame)[0], 29144 - 29000 + 27315);
}

TEST_P(DecodeSettings, TempTableNeedsAHeldImageAndRoomForIt) {
    plainConversion();
    frame.steadyFooter().fill(8000);
    std::vector<uint8_t> out(9600, 0);
    EXPECT_EQ(TavLib_GetTempTable(handle, out.data(), 9600), TAV_NOT_YET);  // before the first decode
    // With no image held and too little room, the size error wins: the size is tested before the
    // image.
    EXPECT_EQ(TavLib_GetTempTable(handle, out.data(), 9599), TAV_NOT_ENOUGH_SIZE);

    // image() does not finish the frame, so the handle still holds this image for the calls below.
    const std::vector<uint16_t> decoded = image(frame);
    EXPECT_EQ(TavLib_GetTempTable(handle, out.data(), 9599), TAV_NOT_ENOUGH_SIZE);
    ASSERT_EQ(TavLib_GetTempTable(handle, out.data(), 9600), TAV_OK);
    EXPECT_EQ(littleEndianValues(out), decoded);

    // Finishing the frame gives up the held image, so the call that succeeded just before now
    // answers TAV_NOT_YET.
    TavLib_FinishDecode(handle);
    EXPECT_EQ(TavLib_GetTempTable(handle, out.data(), 9600), TAV_NOT_YET);
}

// A display type is a family from 1 to 8 times ten plus a gain mode from 0 to 2, and each lookup
// keeps the family and replaces the mode: 31 gives 30, 31 and 32. Other types give -1, whether the
// mode is too high (13, 79), the family is (90, 91, 100) or there is none (0, 1, 9). 4294967295 is
// what that -1 becomes when it is passed on as an unsigned type, and it gives -1 again.
TEST(GainTypeLookups, GiveTheSiblingOfAnotherGainMode) {
    const struct {
        unsigned type;
        int manual;
        int nonLinear;
        int linear;
    } cases[] = {
        {10, 10, 11, 12}, {11, 10, 11, 12}, {12, 10, 11, 12}, {20, 20, 21, 22}, {31, 30, 31, 32},
        {42, 40, 41, 42}, {50, 50, 51, 52}, {61, 60, 61, 62}, {71, 70, 71, 72}, {82, 80, 81, 82},
        {0, -1, -1, -1},  {1, -1, -1, -1},  {9, -1, -1, -1},  {13, -1, -1, -1}, {19, -1, -1, -1},
        {23, -1, -1, -1}, {79, -1, -1, -1}, {83, -1, -1, -1}, {90, -1, -1, -1}, {91, -1, -1, -1},
        {100, -1, -1, -1}, {4294967295u, -1, -1, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TavLib_GetManualGainType(c.type), c.manual) << c.type;
        EXPECT_EQ(TavLib_GetNonLinearAutoGainType(c.type), c.nonLinear) << c.type;
        EXPECT_EQ(TavLib_GetLinearAutoGainType(c.type), c.linear) << c.type;
        // The automatic gain mode of choice is the non-linear one.
        EXPECT_EQ(TavLib_GetAutoGainType(c.type), c.nonLinear) << c.type;
    }
}

// Runs only the TEST_P cases in both forms; the two plain TEST cases run once, since they decode
// nothing.
TAVRIN_IN_BOTH_FORMS(DecodeSettings);

}  // namespace
}  // namespace tavrin::test
