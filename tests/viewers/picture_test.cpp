// The runtime's picture: boxes, text at a pixel position, console printing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/picture.h"

namespace {

using viewer::Picture;

// Searching for this colour finds painted pixels only because a new picture contains none of it.
constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kBlack = Picture::kBlack;

// The bounding box of the pixels of `colour`, or an empty one.
struct Bounds {
    // The box starts inside out, so the first matching pixel sets all four edges through min and
    // max. Without a match, right stays below left and count stays 0.
    int left = Picture::kWidth, top = Picture::kHeight, right = -1, bottom = -1;
    int count = 0;
};
Bounds boundsOf(const Picture& picture, uint32_t colour) {
    Bounds b;
    for (int y = 0; y < Picture::kHeight; ++y) {
        for (int x = 0; x < Picture::kWidth; ++x) {
            if (picture.pixel(x, y) != colour) continue;
            b.left = std::min(b.left, x);
            b.right = std::max(b.right, x);
            b.top = std::min(b.top, y);
            b.bottom = std::max(b.bottom, y);
            ++b.count;
        }
    }
    return b;
}

struct BoxCase {
    const char* name;
    int x1, y1, x2, y2;
    int left, top, right, bottom;  // expected painted area; right < left: nothing
};

class FillBox : public ::testing::TestWithParam<BoxCase> {};

// Paints on a fresh picture, then scans every pixel for the colour and compares the extremes found
// with the clipped box of the case.
TEST_P(FillBox, PaintsBothCornersAndClips) {
    const BoxCase& c = GetParam();
    Picture picture;
    picture.fillBox(c.x1, c.y1, c.x2, c.y2, kRed);
    const Bounds b = boundsOf(picture, kRed);
    if (c.right < c.left) {
        EXPECT_EQ(b.count, 0);
        return;
    }
    EXPECT_EQ(b.left, c.left);
    EXPECT_EQ(b.top, c.top);
    EXPECT_EQ(b.right, c.right);
    EXPECT_EQ(b.bottom, c.bottom);
    // The four edges alone would also fit a hollow frame, so the count must equal the area:
    // columns 474 to 479 and rows 354 to 359 give 6 * 6 = 36 pixels.
    EXPECT_EQ(b.count, (c.right - c.left + 1) * (c.bottom - c.top + 1)) << "the box is solid";
}

// Both corners belong to the box, in either order. The legend bar ends at x 480 and y 376, each
// one past the last pixel, so clipping leaves 480 columns by 16 rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, FillBox,
    ::testing::Values(BoxCase{"one_pixel", 7, 9, 7, 9, 7, 9, 7, 9},
                      BoxCase{"block", 474, 354, 479, 359, 474, 354, 479, 359},
                      BoxCase{"corners_swapped", 479, 359, 474, 354, 474, 354, 479, 359},
                      BoxCase{"legend_bar_one_past_the_edge", 0, 360, 480, 376, 0, 360, 479, 375},
                      BoxCase{"over_every_edge", -5, -5, 600, 600, 0, 0, 479, 375},
                      BoxCase{"wholly_outside", 480, 0, 500, 10, 0, 0, -1, -1},
                      BoxCase{"wholly_above", 0, -20, 10, -1, 0, 0, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The set pixels of character c's glyph, drawn at (x, y), are `colour`; its
// clear pixels are `background`.
void expectGlyph(const Picture& picture, int x, int y, unsigned char c, uint32_t colour, uint32_t background) {
    // A glyph is eight bytes, one per pixel row from the top.
    const uint8_t* rows = viewer::glyph8x8(c);
    for (int gy = 0; gy < 8; ++gy) {
        for (int gx = 0; gx < 8; ++gx) {
            // The highest bit is the leftmost pixel: gx 0 tests 0x80 and gx 7 tests 0x01.
            const bool set = rows[gy] & (0x80 >> gx);
            // A failed ASSERT returns from this helper only, so the calling test goes on with its
            // next check.
            ASSERT_EQ(picture.pixel(x + gx, y + gy), set ? colour : background)
                << "glyph '" << c << "' at (" << x << ", " << y << ") pixel " << gx << "," << gy;
        }
    }
}

// A blank glyph would let expectGlyph pass where nothing was drawn, so the characters listed must
// have at least one set bit. The space must have none.
TEST(Font, GlyphsOfTheLegendsHaveInk) {
    for (unsigned char c : std::string("[]FGIXaeilmnrtx.")) {
        const uint8_t* rows = viewer::glyph8x8(c);
        int ink = 0;
        for (int y = 0; y < 8; ++y) ink += __builtin_popcount(rows[y]);
        EXPECT_GT(ink, 0) << c;
    }
    for (int y = 0; y < 8; ++y) EXPECT_EQ(viewer::glyph8x8(' ')[y], 0);
}

TEST(DrawText, PaintsOnlyTheGlyphPixelsAtTheGivenPosition) {
    Picture picture;
    // The grey differs from the console's black, so a drawText that also painted the clear pixels
    // of a cell would be noticed.
    picture.fillBox(0, 0, 479, 375, 0xFF202020u);
    picture.drawText(4, 364, "[X]", 0xFFFFFFFFu);
    expectGlyph(picture, 4, 364, '[', 0xFFFFFFFFu, 0xFF202020u);
    expectGlyph(picture, 12, 364, 'X', 0xFFFFFFFFu, 0xFF202020u);
    expectGlyph(picture, 20, 364, ']', 0xFFFFFFFFu, 0xFF202020u);
    // Three glyphs of 8 pixels from x 4 end at 4 + 24 - 1 = 27, and the rows end at 364 + 7 = 371.
    // These are limits, not exact edges, since a glyph may have clear outer columns or rows.
    const Bounds b = boundsOf(picture, 0xFFFFFFFFu);
    EXPECT_GE(b.left, 4);
    EXPECT_LE(b.right, 27);
    EXPECT_GE(b.top, 364);
    EXPECT_LE(b.bottom, 371);
}

TEST(DrawText, ClipsAtThePictureEdges) {
    Picture picture;
    // Of the first X only 4 columns and 4 rows fit, 476 to 479 and 372 to 375. The second would
    // start at x 484, wholly outside.
    picture.drawText(476, 372, "XX", kRed);  // partly outside on the right and below
    picture.drawText(-4, -4, "X", kRed);     // partly outside on the left and above
    const Bounds b = boundsOf(picture, kRed);
    EXPECT_GT(b.count, 0);
    EXPECT_GE(b.left, 0);
    EXPECT_LE(b.right, 479);
    EXPECT_LE(b.bottom, 375);
}

TEST(Print, WritesCellsLeftToRightAndBreaksLines) {
    Picture picture;
    picture.print("please wait", false);
    EXPECT_EQ(picture.cursorColumn(), 11);
    EXPECT_EQ(picture.cursorRow(), 0);
    picture.print(".", false);
    EXPECT_EQ(picture.cursorColumn(), 12);
    // The true flag breaks the line after the text, so "end" still starts in column 12, at x 96,
    // before the cursor moves to the next row.
    picture.print("end", true);
    EXPECT_EQ(picture.cursorColumn(), 0);
    EXPECT_EQ(picture.cursorRow(), 1);
    expectGlyph(picture, 0, 0, 'p', Picture::kConsoleText, kBlack);
    expectGlyph(picture, 80, 0, 't', Picture::kConsoleText, kBlack);
    expectGlyph(picture, 88, 0, '.', Picture::kConsoleText, kBlack);
    expectGlyph(picture, 96, 0, 'e', Picture::kConsoleText, kBlack);
}

TEST(Print, PaintsTheWholeCellOverWhatWasThere) {
    Picture picture;
    // Red under the cell shows that print, unlike drawText, also paints the clear pixels, while
    // the neighbouring cell at x 8 stays untouched.
    picture.fillBox(0, 0, 479, 375, kRed);
    picture.print("X", false);
    expectGlyph(picture, 0, 0, 'X', Picture::kConsoleText, kBlack);
    EXPECT_EQ(picture.pixel(8, 0), kRed);
}

TEST(Print, WrapsAfterTheSixtiethColumn) {
    Picture picture;
    // The 59 letters fill columns 0 to 58. Then 'b' takes column 59, at x 472, and 'c' lands in
    // column 0 of the next row, leaving the cursor at 1.
    picture.print(std::string(59, 'a'), false);
    EXPECT_EQ(picture.cursorColumn(), 59);
    picture.print("bc", false);
    EXPECT_EQ(picture.cursorRow(), 1);
    EXPECT_EQ(picture.cursorColumn(), 1);
    expectGlyph(picture, 472, 0, 'b', Picture::kConsoleText, kBlack);
    expectGlyph(picture, 0, 8, 'c', Picture::kConsoleText, kBlack);
}

TEST(Print, ScrollsUpBelowTheLastRow) {
    Picture picture;
    picture.print("first", true);
    // The final pass writes "last" on the bottom row, and its line break forces the scroll.
    for (int row = 1; row < Picture::kRows; ++row) picture.print(row == Picture::kRows - 1 ? "last" : "", true);
    // 47 line breaks: the first line has scrolled off, "last" is one row up.
    EXPECT_EQ(picture.cursorRow(), Picture::kRows - 1);
    EXPECT_EQ(picture.cursorColumn(), 0);
    // The top row now shows the empty second line, so no ink of the 'f' may remain.
    expectGlyph(picture, 0, 0, ' ', Picture::kConsoleText, kBlack);
    expectGlyph(picture, 0, (Picture::kRows - 2) * 8, 'l', Picture::kConsoleText, kBlack);
    // The row uncovered by the scroll must be cleared, or old pixels would show beneath the new
    // text.
    for (int x = 0; x < Picture::kWidth; ++x) ASSERT_EQ(picture.pixel(x, Picture::kHeight - 1), kBlack);
}

}  // namespace
