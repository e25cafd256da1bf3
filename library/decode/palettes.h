// The two colour palettes of the display types: 1024 entries each,
// 0x00RRGGBB, indexed by a display level 0 to 1023. Constant data.
#pragma once

#include <array>
#include <cstdint>

#include "decode/decode_type.h"

namespace tavrin {

inline constexpr int32_t kPaletteEntries = 1024;

using PaletteTable = std::array<uint32_t, kPaletteEntries>;
using Palette565Table = std::array<uint16_t, kPaletteEntries>;

// Black, dark blue, teal blue, purple, magenta, red-orange, orange, pale
// yellow, white.
extern const PaletteTable kIronPalette;
// Black, violet, blue, cyan, green, yellow, red.
extern const PaletteTable kRainbowPalette;
// The same entries as RGB565 values.
extern const Palette565Table kIronPalette565;
extern const Palette565Table kRainbowPalette565;
// The same entries with 255 in the top byte: a 32-bit pixel as it is stored.
extern const PaletteTable kIronPaletteOpaque;
extern const PaletteTable kRainbowPaletteOpaque;

constexpr uint16_t rgb565(uint32_t red, uint32_t green, uint32_t blue) {
    return static_cast<uint16_t>((red >> 3) << 11 | (green >> 2) << 5 | (blue >> 3));
}

constexpr uint16_t rgb565(uint32_t entry) {
    return rgb565((entry >> 16) & 0xFF, (entry >> 8) & 0xFF, entry & 0xFF);
}

inline const PaletteTable& paletteOf(Palette palette) {
    return palette == Palette::Rainbow ? kRainbowPalette : kIronPalette;
}

inline const PaletteTable& opaquePaletteOf(Palette palette) {
    return palette == Palette::Rainbow ? kRainbowPaletteOpaque : kIronPaletteOpaque;
}

inline const Palette565Table& palette565Of(Palette palette) {
    return palette == Palette::Rainbow ? kRainbowPalette565 : kIronPalette565;
}

}  // namespace tavrin
