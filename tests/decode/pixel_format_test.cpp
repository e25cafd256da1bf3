// Display pixel formats: the encodings of the eight output families, the
// size test and the row pitch.
#include <gtest/gtest.h>

#include <vector>

#include "decode/palettes.h"
#include "decode_fixture.h"

namespace tavrin::test {
namespace {

// Each test starts from a flat 80 x 60 image, so a conversion has a single expected pixel. Tests
// that need varied values call holdImage again with their own.
class PixelFormat : public DecodeTest {
protected:
    void SetUp() override {
        DecodeTest::SetUp();
        holdImage(std::vector<uint16_t>(4800, 30514));  // index 512, grey 127 in the default range
    }
};

// Gives the memory order of the 24-bit formats: the casts keep the low eight bits, so blue comes
// first and red last, and the top byte is dropped. 0x00FFFF00 becomes 0, 255, 255.
std::vector<uint8_t> bgr(uint32_t entry) {
    return {static_cast<uint8_t>(entry), static_cast<uint8_t>(entry >> 8), static_cast<uint8_t>(entry >> 16)};
}

std::vector<uint8_t> littleEndian(uint16_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
}

// The 32-bit families carry a fourth byte of 255 after blue, green and red. Grey 127 in RGB565 is
// 15, 31, 15 after the shifts, which packs to 0x7BEF and is stored low byte first.
TEST_P(PixelFormat, EveryFamilyEncodesItsLevel) {
    std::vector<uint8_t> bgra512iron = bgr(kIronPalette[512]);
    bgra512iron.push_back(255);
    std::vector<uint8_t> bgra512rainbow = bgr(kRainbowPalette[512]);
    bgra512rainbow.push_back(255);
    const struct {
        unsigned type;
        size_t bytes;
        std::vector<uint8_t> pixel;
    } cases[] = {
        {10, 1, {127}},
        {20, 3, bgr(kIronPalette[512])},
        {30, 4, bgra512iron},
        {40, 3, {189, 255, 0}},  // rainbow entry 512: red 0, green 255, blue 189
        {50, 4, bgra512rainbow},
        {60, 2, {0xEF, 0x7B}},  // grey 127: 0x7BEF
        {70, 2, littleEndian(rgb565(kIronPalette[512]))},
        {80, 2, littleEndian(rgb565(kRainbowPalette[512]))},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> out = output(frame, c.type, 4800 * c.bytes);
        for (size_t i = 0; i < 4800; ++i) {
            const std::vector<uint8_t> pixel(out.begin() + i * c.bytes, out.begin() + (i + 1) * c.bytes);
            // ASSERT stops at the first wrong pixel; in a flat image one encoding error would
            // otherwise be reported 4800 times.
            ASSERT_EQ(pixel, c.pixel) << "type " << c.type << " pixel " << i;
        }
    }
}

TEST_P(PixelFormat, EndsOfThePalettes) {
    std::vector<uint16_t> image(4800, 30000);
    image[0] = 32114;  // at or above the range: index 1023
    image[1] = 28913;  // below it: index 0
    holdImage(image);
    const std::vector<uint8_t> iron32 = output(frame, TAV_DECODE_BGRA32_IRON, 19200);
    // The first pixel is iron entry 1023, white, and the second is entry 0, black. The fourth byte
    // stays 255 even for black.
    EXPECT_EQ(std::vector<uint8_t>(iron32.begin(), iron32.begin() + 8),
              (std::vector<uint8_t>{255, 255, 255, 255, 0, 0, 0, 255}));
    const std::vector<uint8_t> rainbow565 = output(frame, TAV_DECODE_RGB565_RAINBOW, 9600);
    EXPECT_EQ(rainbow565[0], 0x00);  // 0xF800
    EXPECT_EQ(rainbow565[1], 0xF8);
    const std::vector<uint8_t> iron565 = output(frame, TAV_DECODE_RGB565_IRON, 9600);
    EXPECT_EQ(iron565[0], 0xFF);
    EXPECT_EQ(iron565[1], 0xFF);
    EXPECT_EQ(output(frame, TAV_DECODE_GREY8, 4800)[0], 254);  // the manual grey never reaches 255
}

// The gain runs from 0 to 1023, and grey is that value divided by four: 512 gives 128 and 1023
// gives 255. The colour type uses the same gain directly as a palette index, so the brightest
// pixel takes entry 1023.
TEST_P(PixelFormat, AutomaticGreyIsAQuarterOfTheGain) {
    std::vector<uint16_t> image(4800, 30000);  // linear gain 512
    image[0] = 29000;                           // 0
    image[1] = 31000;                           // 1023
    holdImage(image);
    const std::vector<uint8_t> grey = output(frame, 12, 4800);
    EXPECT_EQ(grey[0], 0);
    EXPECT_EQ(grey[1], 255);
    EXPECT_EQ(grey[2], 128);
    const std::vector<uint8_t> grey565 = output(frame, 62, 9600);
    // Pixel 1 lies at bytes 2 and 3 in a 16-bit format, and at bytes 3 to 5 in the 24-bit output
    // below.
    EXPECT_EQ(grey565[2], 0xFF);  // grey 255: 0xFFFF
    EXPECT_EQ(grey565[3], 0xFF);
    const std::vector<uint8_t> colour = output(frame, 42, 14400);
    EXPECT_EQ(std::vector<uint8_t>(colour.begin() + 3, colour.begin() + 6), bgr(kRainbowPalette[1023]));
}

// The limit is 4800 pixels times 1, 2, 3 or 4 bytes. One byte less is refused with the buffer
// still at its 0xCC fill, and the exact size is accepted.
TEST_P(PixelFormat, SizeTestPerFamily) {
    const struct {
        unsigned type;
        unsigned size;
    } cases[] = {{10, 4800}, {21, 14400}, {32, 19200}, {40, 14400}, {51, 19200}, {62, 9600}, {70, 9600}, {81, 9600}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> refused = output(frame, c.type, c.size - 1, 0, TAV_NOT_ENOUGH_SIZE);
        EXPECT_EQ(refused, std::vector<uint8_t>(c.size - 1, 0xCC)) << "type " << c.type;  // nothing written
        output(frame, c.type, c.size);
    }
}

TEST_P(PixelFormat, RefusedSizeLeavesTheGainBufferAlone) {
    output(frame, 12, 4800);
    // The automatic decode above must have created the buffer, because the loop writes markers
    // through this pointer. The two refused decodes must then leave every marker, which holds only
    // if the size test comes before any gain is computed.
    ASSERT_NE(handle->gainBuffer, nullptr);
    for (int i = 0; i < 4800; ++i) handle->gainBuffer[i] = 777;
    output(frame, 11, 4799, 0, TAV_NOT_ENOUGH_SIZE);
    output(frame, 52, 19199, 0, TAV_NOT_ENOUGH_SIZE);
    for (int i = 0; i < 4800; ++i) ASSERT_EQ(handle->gainBuffer[i], 777) << i;
}

TEST_P(PixelFormat, StrideSetsTheRowPitch) {
    std::vector<uint16_t> image(4800);
    // The pattern repeats every 97 pixels, not every 80, so all 60 rows start at a different value
    // and a row written at the wrong place shows up.
    for (int i = 0; i < 4800; ++i) image[i] = static_cast<uint16_t>(28914 + (i % 97) * 30);
    holdImage(image);
    const std::vector<uint8_t> packed = output(frame, TAV_DECODE_GREY8, 4800);
    // A stride equal to the row length gives the same bytes as leaving the stride at its default.
    EXPECT_EQ(output(frame, TAV_DECODE_GREY8, 4800, 80), packed);

    // Stride 100: rows 100 bytes apart, bytes 80 to 99 of each row untouched,
    // 59 x 100 + 80 = 5980 bytes needed.
    const std::vector<uint8_t> pitched = output(frame, TAV_DECODE_GREY8, 5980, 100);
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 80; ++x) ASSERT_EQ(pitched[y * 100 + x], packed[y * 80 + x]) << x << "," << y;
        // The last row has no gap after it: the buffer ends with its pixels at byte 5980, so
        // checking bytes 80 to 99 there would read past the end.
        if (y < 59) {
            for (int x = 80; x < 100; ++x) ASSERT_EQ(pitched[y * 100 + x], 0xCC) << x << "," << y;
        }
    }

    // 32-bit rows of 320 bytes at a pitch of 328.
    const std::vector<uint8_t> packed32 = output(frame, TAV_DECODE_BGRA32_RAINBOW, 19200);
    // The pitch counts bytes, not pixels: 59 x 328 + 320 = 19672 bytes for rows of 80 four-byte
    // pixels.
    const std::vector<uint8_t> pitched32 = output(frame, TAV_DECODE_BGRA32_RAINBOW, 59 * 328 + 320, 328);
    for (int y = 0; y < 60; ++y) {
        ASSERT_TRUE(std::equal(packed32.begin() + y * 320, packed32.begin() + (y + 1) * 320,
                               pitched32.begin() + y * 328))
            << "row " << y;
        if (y < 59) {
            EXPECT_EQ(pitched32[y * 328 + 320], 0xCC);
        }
    }
}

// The checks run in order: the plain image size, then a stride at least one row long, then 59
// strides plus one row within the buffer. Type 21 at stride 241 needs 59 x 241 + 240 = 14459
// bytes, so 14400 passes the first test and fails the last. The final case also catches 32-bit
// arithmetic: 59 x 0x7FFFFFFF + 80 would wrap to 2147483669 and seem to fit.
TEST_P(PixelFormat, StrideMustHoldARowAndFitTheBuffer) {
    const struct {
        unsigned type;
        unsigned size;
        int stride;
        TavResult result;
    } cases[] = {
        {10, 5980, 100, TAV_OK},
        {10, 5979, 100, TAV_NOT_ENOUGH_SIZE},     // the buffer is too small for the stride
        {10, 100000, 79, TAV_INVALID_VALUE},      // shorter than a row
        {10, 100000, -80, TAV_INVALID_VALUE},     // negative
        {10, 100000, -1, TAV_INVALID_VALUE},
        {30, 100000, 319, TAV_INVALID_VALUE},     // a 32-bit row is 320 bytes
        {30, 59 * 320 + 320, 320, TAV_OK},
        {21, 14400, 241, TAV_NOT_ENOUGH_SIZE},
        {21, 59 * 241 + 240, 241, TAV_OK},
        {10, 4799, 100, TAV_NOT_ENOUGH_SIZE},     // the plain size test comes first
        {10, 4799, -1, TAV_NOT_ENOUGH_SIZE},
        {10, 0xFFFFFFFFu, 0x7FFFFFFF, TAV_NOT_ENOUGH_SIZE},  // 59 pitches of 2 GB do not fit
    };
    for (const auto& c : cases) {
        if (c.size > 200000) {
            // Refused before anything is written: no buffer of that size needed.
            uint8_t small[16];
            // The size passed is far larger than the real 16 bytes, so this call relies on the
            // refusal coming before the first write. A new case above 200000 bytes must also be
            // one that is refused.
            EXPECT_EQ(TavLib_Decode(handle, frame.data(), small, c.size, c.stride, c.type), c.result);
            continue;
        }
        output(frame, c.type, c.size, c.stride, c.result);
    }
}

TEST_P(PixelFormat, RawAndImageTypesIgnoreTheStride) {
    // A negative stride and one shorter than a row are both refused for the display types; here
    // they must make no difference.
    output(frame, TAV_DECODE_RAW, 9600, -5);
    output(frame, TAV_DECODE_IMAGE, 9600, 3);
}

TAVRIN_IN_BOTH_FORMS(PixelFormat);

}  // namespace
}  // namespace tavrin::test
