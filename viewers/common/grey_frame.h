// What the viewers take from a delivered frame and what a picture pipeline
// gives back: the first 9600 bytes are 80 x 60 pixels, row after row from
// the top, each a 16-bit value with its high byte first; a pipeline turns
// them into one grey level 0 to 255 per pixel.
#pragma once

#include <array>
#include <cstdint>

namespace viewer {

constexpr int kFrameColumns = 80;
constexpr int kFrameRows = 60;
constexpr int kFramePixels = kFrameColumns * kFrameRows;  // 4800
constexpr int kFrameImageBytes = kFramePixels * 2;        // 9600

using GreyLevels = std::array<uint8_t, kFramePixels>;

// Pixel i of a delivered frame: the whole 16-bit word, high byte first.
inline int framePixel(const uint8_t* frame, int i) { return 256 * frame[2 * i] + frame[2 * i + 1]; }

}  // namespace viewer
