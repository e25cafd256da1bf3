// Drawing one frame: decode it with the library (the temperature image and
// the display pixels of the chosen palette and gain, straight into the
// picture's texture), then draw the picture scaled, the markers of the
// minimum, maximum and centre, the colour bar with its temperatures, the
// readouts, the seek bar of a recording and the help. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tavrin.h"
#include "text.h"
#include "thermal.h"
#include "view_options.h"

struct SDL_Renderer;
struct SDL_Texture;

namespace tavview {

struct ViewSettings {
    Palette palette = Palette::Iron;
    Gain gain = Gain::Histogram;
    int rangeLow = 2000 + kCentikelvinAtZeroCelsius;  // manual gain, hundredths of a kelvin, [low, high)
    int rangeHigh = 4000 + kCentikelvinAtZeroCelsius;
    bool smooth = false;
    bool fahrenheit = false;
    bool help = false;
};

// What the readouts show besides the frame's own values.
struct Readout {
    bool pointer = false;
    int pointerColumn = 0, pointerRow = 0;
    std::string message;      // over the picture, e.g. the camera was unplugged
    bool recording = false;
    bool paused = false;
    bool seekBar = false;
    double seekFraction = 0;  // 0 to 1
    std::string playback;     // time and speed of a recording
    double framesPerSecond = 0;
};

// Half the length of a marker's arms in window pixels.
constexpr int kMarkerRadius = 6;

// The display decode type of a palette and gain mode.
unsigned int decodeTypeOf(Palette palette, Gain gain);

class ThermalView {
public:
    ThermalView() = default;
    ~ThermalView();
    ThermalView(const ThermalView&) = delete;
    ThermalView& operator=(const ThermalView&) = delete;

    bool init(SDL_Renderer* renderer);

    // The colour bars of the palettes, worked out once from the library's
    // own palettes through `handle` (whose settings are put back after).
    void learnPalettes(TavDevice* handle);
    bool palettesLearnt() const { return palettesLearnt_; }

    // Decodes a whole raw frame: its temperatures, statistics and picture.
    // On a failure (e.g. no image before the camera's first flat-field
    // correction) the last picture stays and the result says why.
    TavResult decode(TavDevice* handle, const unsigned char* frame, const ViewSettings& settings);
    // Applies a new scaling mode to the picture.
    void setSmooth(bool smooth);

    // Draws the whole window (not presented).
    void render(int width, int height, const ViewSettings& settings, const Readout& readout);

    bool hasFrame() const { return hasFrame_; }
    const uint16_t* temperatures() const { return temperatures_.data(); }
    const FrameStats& stats() const { return stats_; }
    // The colour bar's temperatures for the settings: the manual range, or
    // the frame's extremes for the automatic gains.
    void barRange(const ViewSettings& settings, int& low, int& high) const;

private:
    void drawMarker(const Layout& layout, int index, uint32_t argb);
    void fillRect(const Rect& r, uint32_t argb);

    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* picture_ = nullptr;
    std::array<SDL_Texture*, 3> bars_{};
    bool palettesLearnt_ = false;
    TextAtlas text_;
    std::array<uint16_t, kFramePixels> temperatures_{};
    std::array<uint8_t, kFramePixels> grey_{};
    FrameStats stats_;
    bool hasFrame_ = false;
};

}  // namespace tavview
