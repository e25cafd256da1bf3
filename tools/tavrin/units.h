// Temperatures as the library gives them (image values: hundredths of a
// kelvin) in the unit a user asks for, as exact decimal text with two
// decimals, as floating-point numbers, and back from a user's number.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace tavcli {

enum class Unit { Celsius, Kelvin, Fahrenheit };

inline constexpr int32_t kZeroCelsius = 27315;  // 0 degrees C in image values

std::optional<Unit> parseUnit(const std::string& text);
const char* unitSymbol(Unit unit);  // "C", "K", "F"
const char* unitName(Unit unit);    // "degrees C", "kelvin", "degrees F"

// Hundredths of the unit, exactly: Celsius and kelvin are the image value
// moved by a constant; Fahrenheit is rounded to the nearest hundredth
// (halves away from zero).
inline int32_t hundredthsIn(Unit unit, uint16_t imageValue) {
    const int32_t celsius = static_cast<int32_t>(imageValue) - kZeroCelsius;
    switch (unit) {
        case Unit::Kelvin: return imageValue;
        case Unit::Celsius: return celsius;
        case Unit::Fahrenheit: {
            const int32_t nine = celsius * 9;
            const int32_t fifths = nine >= 0 ? (nine + 2) / 5 : -((-nine + 2) / 5);
            return fifths + 3200;
        }
    }
    return celsius;
}

// The temperature in the unit as a number (double arithmetic, then the
// caller's rounding to float for 32-bit files).
inline double temperatureIn(Unit unit, double imageValue) {
    switch (unit) {
        case Unit::Kelvin: return imageValue / 100.0;
        case Unit::Celsius: return (imageValue - kZeroCelsius) / 100.0;
        case Unit::Fahrenheit: return (imageValue - kZeroCelsius) * 9.0 / 500.0 + 32.0;
    }
    return imageValue;
}

// The image value of a temperature given in the unit, rounded to the
// nearest hundredth of a kelvin.
inline int64_t imageValueOf(Unit unit, double temperature) {
    switch (unit) {
        case Unit::Kelvin: return std::llround(temperature * 100.0);
        case Unit::Celsius: return std::llround(temperature * 100.0) + kZeroCelsius;
        case Unit::Fahrenheit: return std::llround((temperature - 32.0) * 500.0 / 9.0) + kZeroCelsius;
    }
    return 0;
}

// Writes hundredths as "-12.34" at `out` (room for 12 characters), gives
// the end.
inline char* writeHundredths(char* out, int32_t hundredths) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    uint32_t magnitude;
    if (hundredths < 0) {
        *out++ = '-';
        magnitude = static_cast<uint32_t>(-static_cast<int64_t>(hundredths));
    } else {
        magnitude = static_cast<uint32_t>(hundredths);
    }
    uint32_t whole = magnitude / 100;
    const uint32_t fraction = magnitude % 100;
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    while (n > 0) *out++ = digits[--n];
    *out++ = '.';
    *out++ = kPairs[2 * fraction];
    *out++ = kPairs[2 * fraction + 1];
    return out;
}

inline std::string hundredthsText(int32_t hundredths) {
    char text[16];
    return std::string(text, writeHundredths(text, hundredths));
}

}  // namespace tavcli
