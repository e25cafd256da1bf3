// What tavrin-view works out from a frame's temperature image (decode type
// 1: 80 x 60 values in hundredths of a kelvin) and where it draws things:
// no window and no library call in here, so tests check it directly.
#pragma once

#include <cstdint>
#include <string>

#include "view_options.h"

namespace tavview {

constexpr int kFrameWidth = 80;
constexpr int kFrameHeight = 60;
constexpr int kFramePixels = kFrameWidth * kFrameHeight;
constexpr int kCentikelvinAtZeroCelsius = 27315;

struct FrameStats {
    uint16_t minimum = 0, maximum = 0;  // hundredths of a kelvin
    int minimumAt = 0, maximumAt = 0;   // pixel index, row by row; the first of equals
    int centreAt = (kFrameHeight / 2) * kFrameWidth + kFrameWidth / 2;
};

FrameStats statsOf(const uint16_t* temperatures);

// "25.00" (degrees C) or "77.00" (degrees F) for a value in hundredths of a
// kelvin, worked out in integers so that the text is the exact value.
std::string formatTemperature(uint16_t centikelvin, bool fahrenheit);
// Centidegrees C as "-3.05".
std::string formatCentidegrees(int centi);

// The frame's temperatures in degrees C as CSV: 60 lines of 80 values with
// two decimals, the top row first.
std::string temperatureCsv(const uint16_t* temperatures);

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// The window's parts: the picture (keeping the sensor's 4:3 shape; with
// nearest scaling the largest whole multiple of 80 x 60 that fits, so
// every sensor pixel is a square of the same size), the colour bar at the
// right, the seek bar of a recording and the readout lines at the bottom.
struct Layout {
    Rect pictureArea;  // the space the picture is centred in
    Rect picture;
    Rect colourBar;
    Rect seekBar;      // empty without a recording
    Rect readout;
};

constexpr int kReadoutHeight = 44;
constexpr int kSeekBarHeight = 14;
constexpr int kColourPanelWidth = 76;

Layout layoutFor(int width, int height, bool smooth, bool seekBar);

// The sensor pixel under window point (x, y), false outside the picture.
bool pixelUnder(const Layout& layout, int x, int y, int& column, int& row);
// The window point at the centre of sensor pixel (column, row).
void pixelCentre(const Layout& layout, int column, int row, int& x, int& y);

}  // namespace tavview
