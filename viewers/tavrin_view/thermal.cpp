/*
 * Turns a temperature image into statistics and text, and divides the window into rectangles. The
 * functions keep no state and work in integers. layoutFor comes first for anything on the screen:
 * pixelUnder and pixelCentre convert between window points and sensor pixels using the picture
 * rectangle it made.
 */
#include "thermal.h"

#include <algorithm>
#include <cmath>

namespace tavview {

// Reads kFramePixels values. The strict comparisons keep the first of equal extremes, so a uniform
// frame reports pixel 0 for both.
FrameStats statsOf(const uint16_t* temperatures) {
    FrameStats stats;
    stats.minimum = stats.maximum = temperatures[0];
    for (int i = 1; i < kFramePixels; ++i) {
        const uint16_t t = temperatures[i];
        if (t < stats.minimum) {
            stats.minimum = t;
            stats.minimumAt = i;
        }
        if (t > stats.maximum) {
            stats.maximum = t;
            stats.maximumAt = i;
        }
    }
    return stats;
}

// The sign is written apart from the magnitude, since -5 / 100 is 0 and would lose it: -5 gives
// "-0.05".
std::string formatCentidegrees(int centi) {
    std::string text = centi < 0 ? "-" : "";
    const int magnitude = centi < 0 ? -centi : centi;
    text += std::to_string(magnitude / 100);
    text += '.';
    text += static_cast<char>('0' + magnitude % 100 / 10);
    text += static_cast<char>('0' + magnitude % 10);
    return text;
}

std::string formatTemperature(uint16_t centikelvin, bool fahrenheit) {
    const int celsius = int{centikelvin} - kCentikelvinAtZeroCelsius;
    if (!fahrenheit) return formatCentidegrees(celsius);
    // F = C * 9 / 5 + 32, to the nearest hundredth (halves away from zero).
    const int nine = celsius * 9;
    // Adding 2 before the truncating division rounds to nearest: 1 gives 11 / 5 = 2 for the exact
    // 1.8. For 29815, celsius is 2500, rounded is 4500 and the text is "77.00".
    const int rounded = (nine >= 0 ? nine + 2 : nine - 2) / 5;
    return formatCentidegrees(rounded + 3200);
}

std::string temperatureCsv(const uint16_t* temperatures) {
    std::string csv;
    // Seven characters hold a value up to "382.20" and its separator; the string grows by itself
    // for longer ones such as "-100.00".
    csv.reserve(kFramePixels * 7);
    for (int row = 0; row < kFrameHeight; ++row) {
        for (int column = 0; column < kFrameWidth; ++column) {
            if (column) csv += ',';
            csv += formatTemperature(temperatures[row * kFrameWidth + column], false);
        }
        csv += '\n';
    }
    return csv;
}

// An 800 x 600 window without a seek bar leaves a 724 x 556 area. Nearest scaling takes the factor
// min(9, 9), giving 720 x 540 at (2, 8); smooth scaling gives 724 x 543. An area smaller than 80 x
// 60 is fitted by shape in both modes.
Layout layoutFor(int width, int height, bool smooth, bool seekBar) {
    Layout layout;
    const int seek = seekBar ? kSeekBarHeight : 0;
    layout.pictureArea = {0, 0, std::max(0, width - kColourPanelWidth), std::max(0, height - kReadoutHeight - seek)};
    const Rect& area = layout.pictureArea;
    int w = 0, h = 0;
    if (!smooth && area.w >= kFrameWidth && area.h >= kFrameHeight) {
        const int scale = std::min(area.w / kFrameWidth, area.h / kFrameHeight);
        w = kFrameWidth * scale;
        h = kFrameHeight * scale;
    } else if (area.w * 3 <= area.h * 4) {
        w = area.w;
        h = area.w * 3 / 4;
    } else {
        h = area.h;
        w = area.h * 4 / 3;
    }
    layout.picture = {(area.w - w) / 2, (area.h - h) / 2, w, h};
    // The bar stops 22 pixels short of the area at both ends, where render writes its two labels.
    const int barTop = area.y + 22;
    layout.colourBar = {area.w + 8, barTop, 16, std::max(0, area.h - 44)};
    layout.seekBar = seekBar ? Rect{8, area.h + 3, std::max(0, width - 16), seek - 6} : Rect{};
    layout.readout = {0, area.h + seek, width, kReadoutHeight};
    return layout;
}

bool pixelUnder(const Layout& layout, int x, int y, int& column, int& row) {
    const Rect& p = layout.picture;
    if (p.w <= 0 || p.h <= 0 || !p.contains(x, y)) return false;
    column = std::min(kFrameWidth - 1, (x - p.x) * kFrameWidth / p.w);
    row = std::min(kFrameHeight - 1, (y - p.y) * kFrameHeight / p.h);
    return true;
}

void pixelCentre(const Layout& layout, int column, int row, int& x, int& y) {
    const Rect& p = layout.picture;
    // Doubling keeps the half pixel in integers: column 0 of a 720 wide picture lies 720 / 160 = 4
    // pixels in.
    x = p.x + (2 * column + 1) * p.w / (2 * kFrameWidth);
    y = p.y + (2 * row + 1) * p.h / (2 * kFrameHeight);
}

}  // namespace tavview
