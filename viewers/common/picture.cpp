/*
 * Paints boxes and glyphs into a pixel array in memory and runs a text cursor over it. Printing
 * sends each character through a step that blanks its cell, draws the glyph and advances the
 * cursor. Nothing here takes a lock.
 */
#include "picture.h"

#include <algorithm>
#include <cstring>

namespace viewer {

Picture::Picture() : pixels_(static_cast<size_t>(kWidth) * kHeight, kBlack) {}

void Picture::fillBox(int x1, int y1, int x2, int y2, uint32_t colour) {
    const int left = std::max(std::min(x1, x2), 0);
    const int right = std::min(std::max(x1, x2), kWidth - 1);
    const int top = std::max(std::min(y1, y2), 0);
    const int bottom = std::min(std::max(y1, y2), kHeight - 1);
    for (int y = top; y <= bottom; ++y) {
        uint32_t* row = &pixels_[static_cast<size_t>(y) * kWidth];
        // The end pointer is exclusive, so the + 1 includes the right column: a box from x = 470
        // to 490 is clipped to 470 to 479.
        std::fill(row + left, row + right + 1, colour);
    }
}

void Picture::drawText(int x, int y, std::string_view text, uint32_t colour) {
    for (size_t n = 0; n < text.size(); ++n) {
        const int left = x + static_cast<int>(n) * kCell;
        // Later characters lie still further right. A start left of the picture does not end the
        // loop, since later characters may reach into view.
        if (left >= kWidth) break;
        const uint8_t* rows = glyph8x8(static_cast<unsigned char>(text[n]));
        for (int gy = 0; gy < kCell; ++gy) {
            const int py = y + gy;
            if (py < 0 || py >= kHeight) continue;
            for (int gx = 0; gx < kCell; ++gx) {
                const int px = left + gx;
                if (px < 0 || px >= kWidth) continue;
                if (rows[gy] & (0x80u >> gx)) pixels_[static_cast<size_t>(py) * kWidth + px] = colour;
            }
        }
    }
}

void Picture::newLine() {
    column_ = 0;
    if (row_ + 1 < kRows) {
        ++row_;
        return;
    }
    // Scroll the whole picture up by one row of cells and clear the last row.
    const size_t rowPixels = static_cast<size_t>(kCell) * kWidth;
    // Source and destination overlap, which memmove allows and memcpy does not. The cursor stays
    // on the last row.
    std::memmove(pixels_.data(), pixels_.data() + rowPixels, (pixels_.size() - rowPixels) * sizeof(uint32_t));
    std::fill(pixels_.end() - static_cast<std::ptrdiff_t>(rowPixels), pixels_.end(), kBlack);
}

void Picture::printCharacter(unsigned char c) {
    const int x = column_ * kCell;
    const int y = row_ * kCell;
    fillBox(x, y, x + kCell - 1, y + kCell - 1, kBlack);
    const char text[1] = {static_cast<char>(c)};
    drawText(x, y, std::string_view(text, 1), kConsoleText);
    // The wrap comes right after the 60th character, so a line feed following a full row leaves an
    // empty row.
    if (++column_ == kColumns) newLine();
}

void Picture::print(std::string_view text, bool lineBreak) {
    for (char c : text) {
        if (c == '\n') {
            newLine();
        } else {
            printCharacter(static_cast<unsigned char>(c));
        }
    }
    if (lineBreak) newLine();
}

}  // namespace viewer
