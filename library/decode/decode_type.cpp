// The table of decode types and the four gain-type lookups.
#include "decode/decode_type.h"

#include "tavrin.h"

namespace tavrin {

namespace {

// Output families 1 to 8, in the order of the tens digit.
constexpr DisplayType kFamilies[8] = {
    {PixelFormat::Grey8, Palette::None, GainMode::Manual, 1},
    {PixelFormat::Bgr24, Palette::Iron, GainMode::Manual, 3},
    {PixelFormat::Bgra32, Palette::Iron, GainMode::Manual, 4},
    {PixelFormat::Bgr24, Palette::Rainbow, GainMode::Manual, 3},
    {PixelFormat::Bgra32, Palette::Rainbow, GainMode::Manual, 4},
    {PixelFormat::Rgb565Grey, Palette::None, GainMode::Manual, 2},
    {PixelFormat::Rgb565Colour, Palette::Iron, GainMode::Manual, 2},
    {PixelFormat::Rgb565Colour, Palette::Rainbow, GainMode::Manual, 2},
};

bool isDisplayType(uint32_t type) { return type >= 10 && type <= 82 && type % 10 <= 2; }

// The decode type of the same output family with another gain mode, -1 when
// `type` is not a display type.
int siblingOf(uint32_t type, GainMode mode) {
    if (!isDisplayType(type)) return -1;
    return static_cast<int>(type - type % 10 + static_cast<uint32_t>(mode));
}

}  // namespace

bool displayTypeOf(uint32_t type, DisplayType* out) {
    if (!isDisplayType(type)) return false;
    *out = kFamilies[type / 10 - 1];
    out->gain = static_cast<GainMode>(type % 10);
    return true;
}

}  // namespace tavrin

using tavrin::GainMode;

extern "C" {

TAV_API int TAV_CALL TavLib_GetManualGainType(unsigned int type) {
    return tavrin::siblingOf(type, GainMode::Manual);
}

TAV_API int TAV_CALL TavLib_GetNonLinearAutoGainType(unsigned int type) {
    return tavrin::siblingOf(type, GainMode::NonLinear);
}

TAV_API int TAV_CALL TavLib_GetLinearAutoGainType(unsigned int type) {
    return tavrin::siblingOf(type, GainMode::Linear);
}

// The automatic gain mode of choice is the non-linear one.
TAV_API int TAV_CALL TavLib_GetAutoGainType(unsigned int type) {
    return tavrin::siblingOf(type, GainMode::NonLinear);
}

}  // extern "C"
