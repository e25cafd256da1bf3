// Snapshots: the PNG writer checked by an independent reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/png_writer.h"
#include "png_reader.h"

namespace {

// Checks the PNG writer by encoding known pictures and decoding them with the separate reader. One
// group of tests works in memory and compares sizes and pixels; the other writes real files into a
// temporary directory of its own, which SetUp empties and TearDown deletes. The pictures come from
// this function: red follows the column, green the row and blue both, so swapped channels or axes
// change the result. Example: column 40, row 2 gives 0xFF18062A, as 40 * 7 = 280 is cut to 24.
std::vector<uint32_t> pattern(int width, int height) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<size_t>(y) * width + x] =
                0xFF000000u | (static_cast<uint32_t>(x * 7 & 0xFF) << 16) | (static_cast<uint32_t>(y * 3 & 0xFF) << 8) |
                static_cast<uint32_t>((x ^ y) & 0xFF);
    return pixels;
}

struct SizeCase {
    int width, height;
};

class PngRoundTrip : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PngRoundTrip, ReaderGetsThePixelsBack) {
    const auto [width, height] = GetParam();
    const std::vector<uint32_t> pixels = pattern(width, height);
    // The pixels go through memory alone here. The assertion on ok comes before the comparisons,
    // so a broken stream is reported by the rule it fails.
    const viewer_test::DecodedPng png = viewer_test::decodePng(viewer::encodePng(pixels.data(), width, height));
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.width, width);
    EXPECT_EQ(png.height, height);
    EXPECT_EQ(png.pixels, pixels);
}

// The window's picture spans nine stored blocks of at most 65535 bytes; one
// row of 21844 pixels (65533 bytes) fits one block, two rows cross into a
// second.
INSTANTIATE_TEST_SUITE_P(Sizes, PngRoundTrip,
                         ::testing::Values(SizeCase{480, 376}, SizeCase{1, 1}, SizeCase{21844, 1},
                                           SizeCase{21844, 2}, SizeCase{3, 5}));

// One pixel is fully transparent and one half transparent, yet both must keep their colour
// unscaled. The reader sets alpha to 0xFF itself, which is why the expected values are opaque.
TEST(PngRoundTrip, AlphaIsDropped) {
    const std::vector<uint32_t> pixels = {0x00123456u, 0x80ABCDEFu};
    const viewer_test::DecodedPng png = viewer_test::decodePng(viewer::encodePng(pixels.data(), 2, 1));
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.pixels, (std::vector<uint32_t>{0xFF123456u, 0xFFABCDEFu}));
}

class PngFile : public ::testing::Test {
protected:
    void SetUp() override {
        directory = std::filesystem::temp_directory_path() /
                    ("viewer_png_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The directory name can come up again in a later run, so remains are removed first. A
        // leftover file would upset the test that counts the directory entries.
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }
    std::filesystem::path directory;
};

TEST_F(PngFile, ReplacesTheSnapshotAndLeavesNoTemporaryFile) {
    const std::string path = (directory / "shot.png").string();
    // The first picture is plain black and the second is the pattern, so a match with the second
    // proves that the file was replaced.
    const std::vector<uint32_t> first(480 * 376, 0xFF000000u);
    const std::vector<uint32_t> second = pattern(480, 376);
    ASSERT_TRUE(viewer::writePngFile(path, first.data(), 480, 376));
    ASSERT_TRUE(viewer::writePngFile(path, second.data(), 480, 376));
    const viewer_test::DecodedPng png = viewer_test::readPngFile(path);
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.pixels, second);
    // One entry means the snapshot alone; a temporary file left next to it would make two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), std::filesystem::directory_iterator()), 1);
}

TEST_F(PngFile, UnwritablePlaceFailsAndKeepsTheOldSnapshot) {
    const std::string path = (directory / "shot.png").string();
    const std::vector<uint32_t> pixels = pattern(4, 4);
    ASSERT_TRUE(viewer::writePngFile(path, pixels.data(), 4, 4));
    // The parent directory does not exist, so there is nowhere to create a file.
    EXPECT_FALSE(viewer::writePngFile((directory / "missing" / "shot.png").string(), pixels.data(), 4, 4));
    // A directory where the snapshot should go: the rename fails.
    std::filesystem::create_directories(directory / "taken.png" / "inside");
    EXPECT_FALSE(viewer::writePngFile((directory / "taken.png").string(), pixels.data(), 4, 4));
    // The failed rename must not leave the partly named file behind, even though its contents
    // could be written.
    EXPECT_FALSE(std::filesystem::exists(directory / "taken.png.part"));
    EXPECT_TRUE(viewer_test::readPngFile(path).ok);
}

}  // namespace
