/*
 * Maps the unit letters a user types to units, and units back to short symbols and longer labels.
 */
#include "units.h"

namespace tavcli {

std::optional<Unit> parseUnit(const std::string& text) {
    if (text == "C" || text == "c") return Unit::Celsius;
    if (text == "K" || text == "k") return Unit::Kelvin;
    if (text == "F" || text == "f") return Unit::Fahrenheit;
    return std::nullopt;
}

const char* unitSymbol(Unit unit) {
    switch (unit) {
        case Unit::Celsius: return "C";
        case Unit::Kelvin: return "K";
        case Unit::Fahrenheit: return "F";
    }
    // Reached only by a value outside the enumeration, such as one made by a cast; it falls back
    // to Celsius.
    return "C";
}

const char* unitName(Unit unit) {
    switch (unit) {
        case Unit::Celsius: return "degrees C";
        case Unit::Kelvin: return "kelvin";
        case Unit::Fahrenheit: return "degrees F";
    }
    return "degrees C";
}

}  // namespace tavcli
