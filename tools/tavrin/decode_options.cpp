/*
 * Turns the text of the decode options into checked settings, applies them to a device handle and
 * converts decoded pixels to RGB. resolveDecodeOptions does all the checking and throws usage
 * errors, so applyDecodeSettings can pass values on unchecked. A display type is read as two
 * digits throughout: the tens give the pixel family and the units the gain mode.
 */
#include "decode_options.h"

#include <cstdlib>

namespace tavcli {
namespace {

// The whole text must be a number: "20x" fails because strtod stops at the x. Empty text needs its
// own test, since strtod would stop at its end and look successful.
bool parseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

}  // namespace

int bytesPerPixel(int type) {
    switch (type / 10) {
        case 1: return 1;
        case 2:
        case 4: return 3;
        case 3:
        case 5: return 4;
        default: return 2;  // the RGB565 families
    }
}

bool isGreyType(int type) { return type / 10 == 1 || type / 10 == 6; }

// `pixels` must hold 4800 * bytesPerPixel(type) bytes and `rgb` 14400. The colour families store
// blue first, so bytes 0 and 2 swap; a fourth byte is dropped.
void displayToRgb(int type, const unsigned char* pixels, unsigned char* rgb) {
    const int family = type / 10;
    for (int i = 0; i < 4800; ++i) {
        unsigned char* o = rgb + 3 * i;
        if (family == 1) {
            o[0] = o[1] = o[2] = pixels[i];
        } else if (family == 2 || family == 4) {
            const unsigned char* p = pixels + 3 * i;
            o[0] = p[2], o[1] = p[1], o[2] = p[0];
        } else if (family == 3 || family == 5) {
            const unsigned char* p = pixels + 4 * i;
            o[0] = p[2], o[1] = p[1], o[2] = p[0];
        } else {
            // Low byte first, with 5 bits red, 6 green and 5 blue. Repeating the top bits at the
            // bottom stretches each to the full range: red 31 gives 248 | 7 = 255, and 0 stays 0.
            const unsigned v = pixels[2 * i] | (pixels[2 * i + 1] << 8);
            const unsigned r = v >> 11, g = (v >> 5) & 63, b = v & 31;
            o[0] = static_cast<unsigned char>((r << 3) | (r >> 2));
            o[1] = static_cast<unsigned char>((g << 2) | (g >> 4));
            o[2] = static_cast<unsigned char>((b << 3) | (b >> 2));
        }
    }
}

// A `defaultType` of 0 marks an output without a display type: --type is then refused, while
// --range is still accepted and stored.
DecodeSettings resolveDecodeOptions(const DecodeOptions& options, int defaultType) {
    DecodeSettings settings;
    const std::optional<Unit> unit = parseUnit(options.unit);
    if (!unit) throw usageError("--unit: expected C, K or F, not '" + options.unit + "'");
    settings.unit = *unit;
    if (options.type) {
        if (defaultType == 0) throw usageError("--type: this output has no display type (it writes temperatures or counts)");
        // The cast turns a negative type into a large unsigned number, so the separate sign test
        // rejects it whatever the library answers.
        if (TavLib_GetManualGainType(static_cast<unsigned>(*options.type)) < 0 || *options.type < 0)
            throw usageError("--type: " + std::to_string(*options.type) +
                             " is not a display type (10-12 grey, 20-22/30-32 iron, 40-42/50-52 rainbow, 60-62/70-72/80-82 RGB565)");
        settings.type = *options.type;
    } else {
        settings.type = defaultType;
    }
    if (options.range) {
        const size_t colon = options.range->find(':');
        double low = 0, high = 0;
        if (colon == std::string::npos || !parseNumber(options.range->substr(0, colon), low) ||
            !parseNumber(options.range->substr(colon + 1), high))
            throw usageError("--range: expected LO:HI, two temperatures in " + std::string(unitName(settings.unit)) +
                             ", not '" + *options.range + "'");
        // Image values count hundredths of a kelvin, as the limits below show, so 20:40 in C
        // becomes 29315 and 31315. Comparing after conversion also refuses bounds that fall on the
        // same value.
        const int64_t lowValue = imageValueOf(settings.unit, low), highValue = imageValueOf(settings.unit, high);
        if (highValue <= lowValue) throw usageError("--range: HI must be above LO");
        if (lowValue < 0 || highValue > 65535) throw usageError("--range: outside 0 K to 655.35 K");
        if (defaultType != 0) {
            // A range is the manual gain's: without --type it picks the
            // manual member of the default family.
            const int manual = TavLib_GetManualGainType(static_cast<unsigned>(settings.type));
            // An explicit type is never changed silently: --type 21 with a range is an error,
            // while a default of 21 becomes 20.
            if (options.type && manual != settings.type)
                throw usageError("--range: applies to manual-gain types (10, 20, ... 80), not --type " +
                                 std::to_string(settings.type));
            settings.type = manual;
        }
        settings.hasRange = true;
        settings.low = static_cast<int>(lowValue);
        settings.high = static_cast<int>(highValue);
    }
    settings.filter = !options.noFilter;
    if (options.circumference) {
        if (*options.circumference == "on" || *options.circumference == "1")
            settings.circumference = true;
        else if (*options.circumference == "off" || *options.circumference == "0")
            settings.circumference = false;
        else
            throw usageError("--circumference: expected on or off, not '" + *options.circumference + "'");
    }
    return settings;
}

// Without a range, the handle keeps whatever decode range it already had.
void applyDecodeSettings(TavDevice* handle, const DecodeSettings& settings) {
    TavLib_SetNoiseFilter(handle, settings.filter ? 1 : 0);
    TavLib_SetCircumferenceCorrection(handle, settings.circumference ? 1 : 0);
    if (settings.hasRange) TavLib_SetDecodeRange(handle, settings.low, settings.high);
}

}  // namespace tavcli
