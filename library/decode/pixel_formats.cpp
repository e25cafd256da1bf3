#include "decode/pixel_formats.h"

#include <cstdlib>
#include <type_traits>

#include "decode/cpu_features.h"
#include "decode/gain.h"
#include "decode/palettes.h"
#include "decode/pixel_formats_avx2.h"
#include "decode/pixel_writers.h"

namespace tavrin {

namespace {

// Display levels are computed for a stretch of rows at a time, then
// written: the first loop runs many pixels at a time, the second is one
// table look-up and one store per pixel.
constexpr int32_t kChunk = 1024;

// Where the levels of a stretch of pixels come from: worked out into
// `scratch`, or the values themselves.
struct ManualLevels {  // the decode range over the image values
    Window window;
    const uint16_t* operator()(const uint16_t* values, int32_t n, uint16_t* scratch) const {
        windowLevels(window, values, n, scratch);
        return scratch;
    }
};

struct GreyOfGain {  // a quarter of the gain value
    const uint16_t* operator()(const uint16_t* values, int32_t n, uint16_t* scratch) const {
        for (int32_t i = 0; i < n; ++i) scratch[i] = static_cast<uint16_t>(values[i] >> 2);
        return scratch;
    }
};

struct IndexOfGain {  // the gain value itself
    const uint16_t* operator()(const uint16_t* values, int32_t, uint16_t*) const { return values; }
};

template <typename Levels, typename Writer>
void writePixels(const uint16_t* values, int32_t width, int32_t height, uint8_t* out, size_t pitch,
                 const Levels& levelsOf, const Writer& write) {
    uint16_t levels[kChunk];
    if (width <= kChunk) {
        // Whole rows at a time: the levels of several rows in one pass.
        const int32_t rowsPerChunk = kChunk / width;
        for (int32_t y0 = 0; y0 < height; y0 += rowsPerChunk) {
            const int32_t rows = height - y0 < rowsPerChunk ? height - y0 : rowsPerChunk;
            const uint16_t* chunk =
                levelsOf(values + static_cast<size_t>(y0) * static_cast<size_t>(width), rows * width, levels);
            for (int32_t r = 0; r < rows; ++r) {
                write(out + static_cast<size_t>(y0 + r) * pitch, chunk + r * width, width);
            }
        }
        return;
    }
    for (int32_t y = 0; y < height; ++y) {
        const uint16_t* row = values + static_cast<size_t>(y) * static_cast<size_t>(width);
        uint8_t* p = out + static_cast<size_t>(y) * pitch;
        for (int32_t x0 = 0; x0 < width; x0 += kChunk) {
            const int32_t n = width - x0 < kChunk ? width - x0 : kChunk;
            write(p, levelsOf(row + x0, n, levels), n);
            p += static_cast<size_t>(n) * Writer::kBytes;
        }
    }
}

// A palette writer in its AVX2 form where the processor has it: the rows of
// the portable loops are written by it, a row (or a stretch) per call.
template <typename Writer>
struct FastestPalette {
    static constexpr uint32_t kBytes = Writer::kBytes;
    const Writer& write;
    void operator()(uint8_t* p, const uint16_t* levels, int32_t n, bool followed = false) const {
        if (!writePaletteLevelsAvx2(write, p, levels, n)) write(p, levels, n, followed);
    }
};

// The portable loops, by gain mode; a part of writeWithGain's body.
template <typename Writer>
[[gnu::always_inline]] inline void writeRows(const uint16_t* values, GainMode gain, const Window& manual,
                                             const HistogramLevels* histogram, bool grey, int32_t width,
                                             int32_t height, uint8_t* out, size_t pitch, const Writer& write) {
    if (histogram != nullptr) {
        writePixels(values, width, height, out, pitch, *histogram, write);
    } else if (gain == GainMode::Manual) {
        writePixels(values, width, height, out, pitch, ManualLevels{manual}, write);
    } else if (grey) {
        writePixels(values, width, height, out, pitch, GreyOfGain{}, write);
    } else {
        writePixels(values, width, height, out, pitch, IndexOfGain{}, write);
    }
}

template <typename Writer>
void writeWithGain(const uint16_t* values, GainMode gain, const Window& manual, const HistogramLevels* histogram,
                   bool grey, int32_t width, int32_t height, uint8_t* out, size_t pitch, const Writer& write) {
    if (histogram != nullptr && pitch == static_cast<size_t>(width) * Writer::kBytes &&
        writeHistogramRunAvx2(*histogram, width * height, out, write)) {
        return;
    }
    if constexpr (!std::is_same_v<Writer, Grey8Writer> && !std::is_same_v<Writer, Grey565Writer>) {
        if (cpuHasAvx2()) {
            writeRows(values, gain, manual, histogram, grey, width, height, out, pitch, FastestPalette<Writer>{write});
            return;
        }
    }
    writeRows(values, gain, manual, histogram, grey, width, height, out, pitch, write);
}

}  // namespace

TavResult formatDisplay(DeviceHandle* handle, const DisplayType& type, uint8_t* out, uint32_t size,
                        int32_t stride) {
    const int32_t width = handle->frameWidth;
    const int32_t height = handle->frameHeight;
    const uint64_t rowBytes = static_cast<uint64_t>(width) * type.bytesPerPixel;

    if (size < static_cast<uint64_t>(handle->pixelCount) * type.bytesPerPixel) return TAV_NOT_ENOUGH_SIZE;
    if (stride < 0 || (stride > 0 && static_cast<uint64_t>(stride) < rowBytes)) return TAV_INVALID_VALUE;
    const uint64_t pitch = stride == 0 ? rowBytes : static_cast<uint64_t>(stride);
    if (height > 0 && size < static_cast<uint64_t>(height - 1) * pitch + rowBytes) return TAV_NOT_ENOUGH_SIZE;

    const bool grey = type.format == PixelFormat::Grey8 || type.format == PixelFormat::Rgb565Grey;
    const uint16_t* values = handle->tempImage;
    Window manual(0, 1, 1);
    HistogramPlan plan;
    HistogramLevels histogramLevels{plan, values, nullptr, grey};
    const HistogramLevels* histogram = nullptr;
    if (type.gain == GainMode::Manual) {
        // Read once; the setter takes decodeMutex, which is held here.
        const int32_t low = handle->decodeRangeLow;
        const int32_t high = handle->decodeRangeHigh;
        if (high <= low) return TAV_INVALID_VALUE;
        manual = Window(low, static_cast<int64_t>(high) - low, grey ? 255 : 1024);
    } else {
        if (handle->gainBuffer == nullptr) {
            handle->gainBuffer =
                static_cast<uint16_t*>(std::malloc(static_cast<size_t>(handle->pixelCount) * sizeof(uint16_t)));
            if (handle->gainBuffer == nullptr) return TAV_NO_MEMORY;
        }
        if (type.gain == GainMode::Linear) {
            linearGain(handle, handle->tempImage);
            values = handle->gainBuffer;
        } else if (planHistogramGains(handle, handle->tempImage, &plan)) {
            // The gains are worked out as the pixels are written.
            histogramLevels.gainBuffer = handle->gainBuffer;
            histogram = &histogramLevels;
        } else {
            nonLinearGain(handle, handle->tempImage);
            values = handle->gainBuffer;
        }
    }

    const size_t rowPitch = static_cast<size_t>(pitch);
    switch (type.format) {
        case PixelFormat::Grey8:
            writeWithGain(values, type.gain, manual, histogram, grey, width, height, out, rowPitch, Grey8Writer{});
            break;
        case PixelFormat::Rgb565Grey:
            writeWithGain(values, type.gain, manual, histogram, grey, width, height, out, rowPitch, Grey565Writer{});
            break;
        case PixelFormat::Rgb565Colour:
            writeWithGain(values, type.gain, manual, histogram, grey, width, height, out, rowPitch,
                          Colour565Writer{palette565Of(type.palette)});
            break;
        case PixelFormat::Bgr24:
            writeWithGain(values, type.gain, manual, histogram, grey, width, height, out, rowPitch,
                          Bgr24Writer{paletteOf(type.palette)});
            break;
        case PixelFormat::Bgra32:
            writeWithGain(values, type.gain, manual, histogram, grey, width, height, out, rowPitch,
                          Bgra32Writer{opaquePaletteOf(type.palette)});
            break;
    }
    return TAV_OK;
}

}  // namespace tavrin
