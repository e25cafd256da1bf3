/*
 * Decodes raw frames through the library into a texture and a temperature image, and draws the
 * whole window from them. init comes first, as it stores the renderer and creates the picture
 * texture. decode then fills picture_, temperatures_ and stats_, and render only reads them, so
 * the window can be redrawn without a new frame. learnPalettes gets the iron and rainbow colour
 * bars by decoding a synthetic frame, borrowing the handle's decode settings and putting them
 * back. Nothing here presents the result; that is left to the caller.
 */
#include "thermal_view.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace tavview {
namespace {

// Colours are ARGB with alpha in the top byte, the order setColour takes apart.
constexpr uint32_t kBackground = 0xFF101418u;
constexpr uint32_t kText = 0xFFE8E8E8u;
constexpr uint32_t kDimText = 0xFFA0A8B0u;
constexpr uint32_t kMaximumMarker = 0xFFFF4040u;
constexpr uint32_t kMinimumMarker = 0xFF40C8FFu;
constexpr uint32_t kCentreMarker = 0xFFFFFFFFu;
constexpr uint32_t kRecordingRed = 0xFFE02020u;
constexpr int kLevels = 255;  // a manual window's levels: 0 to 254

void setColour(SDL_Renderer* renderer, uint32_t argb) {
    SDL_SetRenderDrawColor(renderer, static_cast<Uint8>(argb >> 16), static_cast<Uint8>(argb >> 8),
                           static_cast<Uint8>(argb), static_cast<Uint8>(argb >> 24));
}

// A raw frame whose pixels are the counts 1000 + (0 ... 254) with a steady
// camera's telemetry: decoded by raw counts in the manual window [1000,
// 1255) its first 255 pixels are the palette's levels in order.
void paletteFrame(unsigned char* frame) {
    // The buffer must hold 10240 bytes: 4800 two-byte pixels fill the first 9600, and the
    // telemetry words follow.
    std::memset(frame, 0, 10240);
    // Words are stored high byte first, whatever the machine's own order.
    const auto word = [&](size_t at, uint16_t value) {
        frame[at] = static_cast<unsigned char>(value >> 8);
        frame[at + 1] = static_cast<unsigned char>(value);
    };
    // The counts repeat after 255 pixels: pixel 254 holds 1254 and pixel 255 holds 1000 again.
    // learnPalettes reads just the first run.
    for (int i = 0; i < kFramePixels; ++i) word(2 * static_cast<size_t>(i), static_cast<uint16_t>(1000 + i % kLevels));
    const auto footer = [&](int index, uint16_t value) { word(9600 + 2 * static_cast<size_t>(index), value); };
    footer(0, 0x0009);                      // telemetry marker
    // A 32-bit value takes two words, the low one first: 200000 becomes 3392 and 3, as 3 * 65536 +
    // 3392 = 200000.
    footer(1, 200000 & 0xFFFF);             // camera clock 200 s
    footer(2, 200000 >> 16);
    footer(24, 30000);                      // sensor at 300 K
    footer(26, 30000);                      // housing
    footer(29, 30000);                      // both at the last correction, 100 s ago
    footer(30, 100000 & 0xFFFF);
    footer(31, 100000 >> 16);
    footer(32, 30000);
}

}  // namespace

// The library's decode type is a sum, palette family plus gain mode, so each palette combines with
// each gain without a table.
unsigned int decodeTypeOf(Palette palette, Gain gain) {
    const unsigned int family = palette == Palette::Grey ? TAV_DECODE_GREY8
                                : palette == Palette::Iron ? TAV_DECODE_BGRA32_IRON
                                                           : TAV_DECODE_BGRA32_RAINBOW;
    const unsigned int mode = gain == Gain::Histogram ? TAV_GAIN_NONLINEAR
                              : gain == Gain::Linear  ? TAV_GAIN_LINEAR
                                                      : TAV_GAIN_MANUAL;
    return family + mode;
}

ThermalView::~ThermalView() {
    if (picture_) SDL_DestroyTexture(picture_);
    for (SDL_Texture* bar : bars_)
        if (bar) SDL_DestroyTexture(bar);
}

bool ThermalView::init(SDL_Renderer* renderer) {
    renderer_ = renderer;
    picture_ = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kFrameWidth,
                                 kFrameHeight);
    // Without the picture texture there is nothing to show, so init fails. A missing bar texture
    // is tolerated, because render leaves out a bar that is null.
    if (!picture_) return false;
    SDL_SetTextureScaleMode(picture_, SDL_ScaleModeNearest);
    // The grey bar needs no palette: level n is grey n.
    std::array<uint32_t, kLevels> grey{};
    // Row 0 is the top of the texture, so the levels are stored in reverse: level 254 goes to row
    // 0 and level 0 to row 254.
    for (int n = 0; n < kLevels; ++n) grey[static_cast<size_t>(kLevels - 1 - n)] = 0xFF000000u + 0x010101u * n;
    bars_[0] = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 1, kLevels);
    if (bars_[0]) SDL_UpdateTexture(bars_[0], nullptr, grey.data(), 4);
    return text_.build(renderer, 14);
}

// Needs init to have run, for the renderer. A null handle or a failed decode leaves
// palettesLearnt_ false, so a later call tries again; after a success, calls return at once.
void ThermalView::learnPalettes(TavDevice* handle) {
    if (palettesLearnt_ || handle == nullptr) return;
    std::array<unsigned char, 10240> frame{};
    paletteFrame(frame.data());
    // The handle also decodes the shown frames, so each setting changed below is read first and
    // restored at the end, on failure too.
    const int byRaw = TavLib_GetColorizeByRaw(handle);
    const int noise = TavLib_GetNoiseFilter(handle);
    const int circumference = TavLib_GetCircumferenceCorrection(handle);
    int low = 0, high = 0;
    TavLib_GetDecodeRange(handle, &low, &high);
    TavLib_FinishDecode(handle);
    TavLib_SetColorizeByRaw(handle, 1);
    TavLib_SetNoiseFilter(handle, 0);
    TavLib_SetCircumferenceCorrection(handle, 0);
    // The range is as wide as the number of levels, one count to a level, so count 1000 + n comes
    // out as the colour of level n.
    TavLib_SetDecodeRange(handle, 1000, 1000 + kLevels);
    bool ok = true;
    const unsigned int types[2] = {TAV_DECODE_BGRA32_IRON, TAV_DECODE_BGRA32_RAINBOW};
    for (int p = 0; p < 2 && ok; ++p) {
        // Four bytes in the order B, G, R, A read as one ARGB8888 word on a little-endian machine,
        // so the decoded pixels can go into the bar texture unconverted.
        std::array<uint32_t, kFramePixels> pixels{};
        ok = TavLib_Decode(handle, frame.data(), reinterpret_cast<unsigned char*>(pixels.data()), sizeof pixels, 0,
                           types[p]) == TAV_OK;
        std::array<uint32_t, kLevels> bar{};
        for (int n = 0; n < kLevels; ++n) bar[static_cast<size_t>(kLevels - 1 - n)] = pixels[static_cast<size_t>(n)];
        // bars_ is indexed by the palette's value in render: grey is 0, and p + 1 puts iron at 1
        // and rainbow at 2. A texture left from an earlier try is reused.
        SDL_Texture*& texture = bars_[static_cast<size_t>(p + 1)];
        if (ok && !texture)
            texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 1, kLevels);
        if (ok && texture) SDL_UpdateTexture(texture, nullptr, bar.data(), 4);
    }
    TavLib_FinishDecode(handle);
    TavLib_SetColorizeByRaw(handle, byRaw);
    TavLib_SetNoiseFilter(handle, noise);
    TavLib_SetCircumferenceCorrection(handle, circumference);
    TavLib_SetDecodeRange(handle, low, high);
    palettesLearnt_ = ok;
}

void ThermalView::setSmooth(bool smooth) {
    if (picture_) SDL_SetTextureScaleMode(picture_, smooth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}

// Decodes the same frame twice, once for temperatures and once for the picture. The first result
// that is not TAV_OK is returned, and stats_ and hasFrame_ then stay as the last good frame set
// them.
TavResult ThermalView::decode(TavDevice* handle, const unsigned char* frame, const ViewSettings& settings) {
    TavLib_FinishDecode(handle);
    // The range is handed over before each manual decode, so a change in settings takes effect
    // with the next frame.
    if (settings.gain == Gain::Manual) TavLib_SetDecodeRange(handle, settings.rangeLow, settings.rangeHigh);
    TavResult result = TavLib_Decode(handle, frame, reinterpret_cast<unsigned char*>(temperatures_.data()),
                                     sizeof temperatures_, 0, TAV_DECODE_IMAGE);
    if (result == TAV_OK) {
        const unsigned int type = decodeTypeOf(settings.palette, settings.gain);
        // Grey comes as one byte per pixel while the texture takes four, so it is decoded into
        // grey_ first and widened below. If that fails, the texture is not locked and keeps its
        // old picture.
        if (settings.palette == Palette::Grey)
            result = TavLib_Decode(handle, frame, grey_.data(), sizeof grey_, 0, type);
        void* pixels = nullptr;
        int pitch = 0;
        if (result == TAV_OK && SDL_LockTexture(picture_, nullptr, &pixels, &pitch) == 0) {
            auto* bytes = static_cast<unsigned char*>(pixels);
            if (settings.palette == Palette::Grey) {
                for (int row = 0; row < kFrameHeight; ++row) {
                    // pitch counts bytes and may exceed 80 * 4 = 320, so rows are stepped by it
                    // and not by the picture's width.
                    auto* out = reinterpret_cast<uint32_t*>(bytes + static_cast<ptrdiff_t>(row) * pitch);
                    const uint8_t* in = grey_.data() + row * kFrameWidth;
                    for (int column = 0; column < kFrameWidth; ++column)
                        out[column] = 0xFF000000u + 0x010101u * in[column];
                }
            } else {
                // The colour palettes are decoded straight into the locked texture, with its pitch
                // as the row step, which saves a copy.
                result = TavLib_Decode(handle, frame, bytes, static_cast<unsigned int>(pitch * kFrameHeight), pitch,
                                       type);
            }
            SDL_UnlockTexture(picture_);
        }
        if (result == TAV_OK) {
            stats_ = statsOf(temperatures_.data());
            hasFrame_ = true;
        }
    }
    TavLib_FinishDecode(handle);
    return result;
}

// Both ends are in hundredths of a kelvin. Manual gain has fixed ends; the other gains take the
// coldest and hottest pixel of the last decoded frame.
void ThermalView::barRange(const ViewSettings& settings, int& low, int& high) const {
    if (settings.gain == Gain::Manual) {
        low = settings.rangeLow;
        high = settings.rangeHigh;
    } else {
        low = stats_.minimum;
        high = stats_.maximum;
    }
}

void ThermalView::fillRect(const Rect& r, uint32_t argb) {
    setColour(renderer_, argb);
    const SDL_Rect rect = {r.x, r.y, r.w, r.h};
    SDL_RenderFillRect(renderer_, &rect);
}

// Splits the index into column and row: 2440 is column 40, row 30. The black cross, one pixel down
// and to the right, is drawn first, so the coloured one stands out on a picture of similar colour.
void ThermalView::drawMarker(const Layout& layout, int index, uint32_t argb) {
    int x = 0, y = 0;
    pixelCentre(layout, index % kFrameWidth, index / kFrameWidth, x, y);
    const int r = kMarkerRadius;
    setColour(renderer_, 0xFF000000u);
    SDL_RenderDrawLine(renderer_, x - r, y + 1, x + r, y + 1);
    SDL_RenderDrawLine(renderer_, x + 1, y - r, x + 1, y + r);
    setColour(renderer_, argb);
    SDL_RenderDrawLine(renderer_, x - r, y, x + r, y);
    SDL_RenderDrawLine(renderer_, x, y - r, x, y + r);
}

// Draws from back to front, so later parts cover earlier ones: picture, markers, message,
// recording sign, bars, readouts and last the help.
void ThermalView::render(int width, int height, const ViewSettings& settings, const Readout& readout) {
    setColour(renderer_, kBackground);
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
    SDL_RenderClear(renderer_);
    const Layout layout = layoutFor(width, height, settings.smooth, readout.seekBar);
    const int line = text_.lineHeight();
    const std::string unit = settings.fahrenheit ? " \xC2\xB0" "F" : " \xC2\xB0" "C";
    // formatTemperature takes 16 bits, and a plain cast would wrap an int outside 0 to 65535 into
    // a wrong but believable temperature. Clamping shows the nearest end instead.
    const auto temperature = [&](int centikelvin) {
        return formatTemperature(static_cast<uint16_t>(std::clamp(centikelvin, 0, 65535)), settings.fahrenheit) + unit;
    };

    if (hasFrame_) {
        const SDL_Rect to = {layout.picture.x, layout.picture.y, layout.picture.w, layout.picture.h};
        SDL_RenderCopy(renderer_, picture_, nullptr, &to);
        // Where markers fall on the same pixel, the last one drawn wins, so the maximum covers the
        // minimum on a uniform frame.
        drawMarker(layout, stats_.centreAt, kCentreMarker);
        drawMarker(layout, stats_.minimumAt, kMinimumMarker);
        drawMarker(layout, stats_.maximumAt, kMaximumMarker);
    }
    // The caller's message comes first and is shown over the last picture. Without one, the
    // waiting text appears until a frame has been decoded.
    const std::string message = !readout.message.empty() ? readout.message
                                : hasFrame_           ? std::string()
                                                      : std::string("waiting for the first frame");
    if (!message.empty()) {
        // The 24 extra pixels are a margin of 12 on each side; the text starts half a line down in
        // a box two lines high, which centres it.
        const int w = text_.width(message) + 24;
        const Rect box = {layout.pictureArea.w / 2 - w / 2, layout.pictureArea.h / 2 - line, w, 2 * line};
        fillRect(box, 0xFF303840u);
        text_.draw(box.x + 12, box.y + line / 2, message, kText);
    }
    if (readout.recording) {
        const int cx = layout.picture.x + 14, cy = layout.picture.y + 14;
        setColour(renderer_, kRecordingRed);
        // Fills a disc of radius 6 with one line per dy. dx grows while the next step stays inside
        // the circle: dy = 3 gives dx = 5, since 25 + 9 <= 36 but 36 + 9 is not.
        for (int dy = -6; dy <= 6; ++dy) {
            int dx = 0;
            while ((dx + 1) * (dx + 1) + dy * dy <= 36) ++dx;
            SDL_RenderDrawLine(renderer_, cx - dx, cy + dy, cx + dx, cy + dy);
        }
        text_.draw(cx + 10, cy - line / 2, "REC", kRecordingRed);
    }

    // The colour bar, the hottest level at the top.
    if (SDL_Texture* bar = bars_[static_cast<size_t>(settings.palette)]; bar && layout.colourBar.h > 0) {
        const Rect& b = layout.colourBar;
        const SDL_Rect to = {b.x, b.y, b.w, b.h};
        SDL_RenderCopy(renderer_, bar, nullptr, &to);
        // A manual range is known before the first frame; for the other gains the labels need that
        // frame's statistics.
        if (hasFrame_ || settings.gain == Gain::Manual) {
            int low = 0, high = 0;
            barRange(settings, low, high);
            text_.draw(b.x - 4, b.y - line - 2, temperature(high), kText);
            text_.draw(b.x - 4, b.y + b.h + 2, temperature(low), kText);
        }
    }

    if (readout.seekBar && layout.seekBar.w > 0) {
        const Rect& s = layout.seekBar;
        fillRect(s, 0xFF404850u);
        // The fraction is clamped so that the filled part cannot leave the bar: 0.25 of a 784
        // pixel bar fills 196.
        const int done = static_cast<int>(std::clamp(readout.seekFraction, 0.0, 1.0) * s.w);
        fillRect({s.x, s.y, done, s.h}, 0xFFC0C8D0u);
    }

    // Readouts: the values of the frame, then the modes.
    const Rect& r = layout.readout;
    // draw returns where its text ended, so each readout starts 16 pixels after the one before,
    // and the row closes up when the pointer's value is absent.
    int x = 8;
    const int y1 = r.y + 4, y2 = r.y + 6 + line;
    if (hasFrame_) {
        if (readout.pointer) {
            // The index is used unchecked, so the pointer's column and row must lie inside the
            // frame, as those from pixelUnder do.
            const int index = readout.pointerRow * kFrameWidth + readout.pointerColumn;
            x = text_.draw(x, y1, std::to_string(readout.pointerColumn) + "," + std::to_string(readout.pointerRow) +
                                      ": " + temperature(temperatures_[static_cast<size_t>(index)]),
                           kText) + 16;
        }
        x = text_.draw(x, y1, "centre " + temperature(temperatures_[static_cast<size_t>(stats_.centreAt)]),
                       kText) + 16;
        x = text_.draw(x, y1, "min " + temperature(stats_.minimum), kMinimumMarker) + 16;
        text_.draw(x, y1, "max " + temperature(stats_.maximum), kMaximumMarker);
    }
    char fps[32];
    std::snprintf(fps, sizeof fps, "%.1f fps", readout.framesPerSecond);
    std::string modes = std::string(paletteName(settings.palette)) + "   " + std::string(gainName(settings.gain));
    // Appended piece by piece (GCC 12 warns wrongly about a literal + string).
    if (settings.gain == Gain::Manual) {
        modes.append(" ").append(formatCentidegrees(settings.rangeLow - kCentikelvinAtZeroCelsius));
        modes.append(" to ").append(formatCentidegrees(settings.rangeHigh - kCentikelvinAtZeroCelsius));
    }
    modes.append("   ").append(fps);
    if (readout.paused) modes.append("   PAUSED");
    if (!readout.playback.empty()) modes.append("   ").append(readout.playback);
    x = text_.draw(8, y2, modes, kDimText);
    const std::string hint = "H: help";
    // The hint is right-aligned, 8 pixels from the edge. In a narrow window it moves to 16 pixels
    // after the modes text, so the two never overlap.
    text_.draw(std::max(x + 16, width - 8 - text_.width(hint)), y2, hint, kDimText);

    if (settings.help) {
        static const char* const kHelp[] = {
            "H          this help",
            "P          palette: grey, iron, rainbow",
            "A          gain: histogram, linear, manual",
            "Up, Down   manual range 1 degree up, down (wheel)",
            "PgUp, PgDn manual range wider, narrower (Shift+wheel)",
            "U          degrees C or F",
            "S          nearest or smooth scaling",
            "Space      pause",
            "Left/Right seek 5 s (recordings; click the bar)",
            "[  ]       half, double playback speed",
            "F12, K     snapshot: PNG and CSV",
            "R          start or stop recording",
            "V          unplug or plug the virtual camera",
            "Q, Esc     quit",
        };
        const int rows = static_cast<int>(std::size(kHelp));
        int w = 0;
        for (const char* l : kHelp) w = std::max(w, text_.width(l));
        // The box is sized from the widest line and the number of lines, so an entry added to
        // kHelp needs no other change.
        const Rect box = {16, 16, w + 24, rows * (line + 2) + 16};
        // Blending is switched on just for this box, whose alpha of 0xD0 lets the picture show
        // through faintly; the other fills are opaque.
        SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
        fillRect(box, 0xD0202830u);
        SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
        for (int n = 0; n < rows; ++n) text_.draw(box.x + 12, box.y + 8 + n * (line + 2), kHelp[n], kText);
    }
}

}  // namespace tavview
