// The decode settings a command takes from its options, applied to a
// handle (a playback handle for export, a camera for snapshot).
#pragma once

#include <optional>
#include <string>

#include "console.h"
#include "units.h"

namespace tavcli {

// The default display types: histogram gain, iron palette or grey.
inline constexpr int kIronHistogram = 21;
inline constexpr int kGreyHistogram = 11;

struct DecodeOptions {
    std::optional<int> type;                  // --type
    std::string unit = "C";                   // --unit
    std::optional<std::string> range;         // --range LO:HI in the unit
    bool noFilter = false;                    // --no-filter
    std::optional<std::string> circumference; // --circumference on|off
};

struct DecodeSettings {
    int type = 0;         // the display type (or 0 when the command needs none)
    Unit unit = Unit::Celsius;
    bool hasRange = false;
    int low = 0, high = 0;  // image values
    bool filter = true;
    bool circumference = true;
};

// Checks the options; throws a usage error naming the bad one. `defaultType`
// is the display type when none is given (0: the command takes no --type).
DecodeSettings resolveDecodeOptions(const DecodeOptions& options, int defaultType);

void applyDecodeSettings(TavDevice* handle, const DecodeSettings& settings);

// The display type's geometry and colour.
int bytesPerPixel(int type);
bool isGreyType(int type);

// 4800 pixels of a display decode in 8-bit red, green, blue.
void displayToRgb(int type, const unsigned char* pixels, unsigned char* rgb);

}  // namespace tavcli
