// The viewers' picture: a 480 x 376 image of 32-bit colours (0xAARRGGBB)
// that the window runtime owns and puts on the screen. Everything the
// viewers draw goes into it, so drawing never touches the window and can
// run on any thread that holds the runtime's picture lock.
//
// Over the pixels lies a text grid of 60 columns by 47 rows of 8 x 8 cells
// for console-style printing; drawText places text at any pixel position.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace viewer {

class Picture {
public:
    static constexpr int kWidth = 480;
    static constexpr int kHeight = 376;
    static constexpr int kCell = 8;
    static constexpr int kColumns = kWidth / kCell;  // 60
    static constexpr int kRows = kHeight / kCell;    // 47
    static constexpr uint32_t kBlack = 0xFF000000u;
    static constexpr uint32_t kConsoleText = 0xFFFFFFFFu;

    Picture();

    // Fills the box between two corner points, both corners included, in
    // any order; the parts outside the picture are clipped.
    void fillBox(int x1, int y1, int x2, int y2, uint32_t colour);

    // Draws `text` with its first cell's top left corner at (x, y): only
    // the glyphs' set pixels are painted, so the background shows through.
    // Characters advance 8 pixels; what falls outside the picture is clipped.
    void drawText(int x, int y, std::string_view text, uint32_t colour);

    // Console printing at the text cursor (starting in the top left cell):
    // each character paints its whole cell (white on black) and moves the
    // cursor on, wrapping after the 60th column; '\n' and `lineBreak` move
    // it to the start of the next row. Below the last row the picture
    // scrolls up by one row of cells.
    void print(std::string_view text, bool lineBreak);

    int cursorColumn() const { return column_; }
    int cursorRow() const { return row_; }

    uint32_t pixel(int x, int y) const { return pixels_[static_cast<size_t>(y) * kWidth + x]; }
    const uint32_t* pixels() const { return pixels_.data(); }

private:
    void newLine();
    void printCharacter(unsigned char c);

    std::vector<uint32_t> pixels_;  // row by row from the top
    int column_ = 0;
    int row_ = 0;
};

// The glyph of character `c` in the window's 8 x 8 font: eight rows from the
// top, the most significant bit of each the leftmost pixel.
const uint8_t* glyph8x8(unsigned char c);

}  // namespace viewer
