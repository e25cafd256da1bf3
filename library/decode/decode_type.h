// Decode types of TavLib_Decode: 0 raw counts, 1 the image, or an output
// family (tens digit, 1 to 8) and a gain mode (units digit, 0 to 2).
#pragma once

#include <cstdint>

namespace tavrin {

enum class GainMode : uint8_t {
    Manual = 0,     // the decode range
    NonLinear = 1,  // 32-bin histogram equalisation
    Linear = 2      // the frame's (or the recording's) extremes
};

enum class PixelFormat : uint8_t {
    Grey8,        // one byte, the grey level
    Bgr24,        // blue, green, red from a palette
    Bgra32,       // blue, green, red, 255 from a palette
    Rgb565Grey,   // grey level in all three fields, little-endian
    Rgb565Colour  // palette colour, little-endian
};

enum class Palette : uint8_t { None, Iron, Rainbow };

struct DisplayType {
    PixelFormat format;
    Palette palette;
    GainMode gain;
    uint32_t bytesPerPixel;
};

inline constexpr uint32_t kDecodeRaw = 0;
inline constexpr uint32_t kDecodeImage = 1;

// The display type of decode types 10 to 82; false for every other value.
bool displayTypeOf(uint32_t type, DisplayType* out);

}  // namespace tavrin
