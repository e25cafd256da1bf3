#include "decode/pixel_formats.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "decode/cpu_features.h"
#include "decode/gain.h"
#include "decode/histogram_avx2.h"
#include "decode/palettes.h"

namespace tavrin {

namespace {

// Display levels are computed for a stretch of rows at a time, then
// written: the first loop runs many pixels at a time, the second is one
// table look-up and one store per pixel.
constexpr int32_t kChunk = 1024;
constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;

inline void store16(uint8_t* p, uint16_t value) {
    if constexpr (kLittleEndianHost) {
        std::memcpy(p, &value, 2);
    } else {
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>(value >> 8);
    }
}

// How the display levels of one output family become the bytes of its
// pixels. Nothing past the last pixel is written: after it comes a gap of
// the stride, or the end of the buffer.
struct Grey8Writer {
    static constexpr uint32_t kBytes = 1;
    void operator()(uint8_t* p, const uint16_t* levels, int32_t n, bool = false) const {
        for (int32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(levels[i]);
    }
};

struct Grey565Writer {
    static constexpr uint32_t kBytes = 2;
    void operator()(uint8_t* p, const uint16_t* levels, int32_t n, bool = false) const {
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t g = levels[i];
            store16(p + 2 * i, rgb565(g, g, g));
        }
    }
};

// The palette formats take their levels four at a time on little-endian
// hosts: one 8-byte load of four levels, four table loads and, as far as
// the format allows, one plain store per pixel. The pace of these loops is
// set by how many instructions a pixel takes, so nothing is shifted into
// place that a store can put there as it is.
inline uint64_t fourLevels(const uint16_t* levels) {
    uint64_t four;
    std::memcpy(&four, levels, 8);
    return four;
}

struct Four {  // four table entries
    uint32_t e0, e1, e2, e3;
};

template <typename Entry>
inline Four lookUpFour(const Entry* entries, const uint16_t* levels) {
    const uint64_t four = fourLevels(levels);
    return {entries[four & 0xFFFF], entries[(four >> 16) & 0xFFFF], entries[(four >> 32) & 0xFFFF],
            entries[four >> 48]};
}

inline void store32(uint8_t* p, uint32_t value) { std::memcpy(p, &value, 4); }

struct Colour565Writer {
    static constexpr uint32_t kBytes = 2;
    const Palette565Table& table;
    void operator()(uint8_t* p, const uint16_t* levels, int32_t n, bool = false) const {
        const uint16_t* entries = table.data();  // a local: the byte stores cannot change it
        int32_t i = 0;
        if constexpr (kLittleEndianHost) {
            // Two levels in one 4-byte load, two pixels in one store.
            for (; i + 2 <= n; i += 2) {
                uint32_t two;
                std::memcpy(&two, levels + i, 4);
                store32(p + 2 * i, static_cast<uint32_t>(entries[two & 0xFFFF]) | static_cast<uint32_t>(entries[two >> 16]) << 16);
            }
        }
        for (; i < n; ++i) store16(p + 2 * i, entries[levels[i]]);
    }
};

struct Bgr24Writer {
    static constexpr uint32_t kBytes = 3;
    const PaletteTable& table;
    // `followed`: the byte after the last pixel belongs to a pixel that is
    // written later, so it may be written now.
    void operator()(uint8_t* p, const uint16_t* levels, int32_t n, bool followed = false) const {
        const uint32_t* entries = table.data();
        int32_t i = 0;
        if constexpr (kLittleEndianHost) {
            // An entry 0x00RRGGBB in memory is blue, green, red, 0: each
            // pixel is stored as four bytes, whose last the next pixel's
            // store overwrites. So a group runs only while a pixel follows
            // it, and the last pixel is stored as three bytes.
            const int32_t last = followed ? n : n - 1;  // the pixels before it are followed
            for (; i + 4 <= last; i += 4) {
                const Four f = lookUpFour(entries, levels + i);
                store32(p + 3 * i, f.e0);
                store32(p + 3 * i + 3, f.e1);
                store32(p + 3 * i + 6, f.e2);
                store32(p + 3 * i + 9, f.e3);
            }
            for (; i < last; ++i) store32(p + 3 * i, entries[levels[i]]);
        }
        for (; i < n; ++i) {
            const uint32_t entry = entries[levels[i]];
            p[3 * i] = static_cast<uint8_t>(entry);
            p[3 * i + 1] = static_cast<uint8_t>(entry >> 8);
            p[3 * i + 2] = static_cast<uint8_t>(entry >> 16);
        }
    }
};

struct Bgra32Writer {
    static constexpr uint32_t kBytes = 4;
    const PaletteTable& table;  // the opaque entries, 0xFFRRGGBB
    void operator()(uint8_t* p, const uint16_t* levels, int32_t n, bool = false) const {
        const uint32_t* entries = table.data();
        int32_t i = 0;
        if constexpr (kLittleEndianHost) {
            // An entry in memory is blue, green, red, 255: the pixel itself.
            for (; i + 4 <= n; i += 4) {
                const Four f = lookUpFour(entries, levels + i);
                store32(p + 4 * i, f.e0);
                store32(p + 4 * i + 4, f.e1);
                store32(p + 4 * i + 8, f.e2);
                store32(p + 4 * i + 12, f.e3);
            }
        }
        for (; i < n; ++i) {
            const uint32_t entry = entries[levels[i]];
            p[4 * i] = static_cast<uint8_t>(entry);
            p[4 * i + 1] = static_cast<uint8_t>(entry >> 8);
            p[4 * i + 2] = static_cast<uint8_t>(entry >> 16);
            p[4 * i + 3] = static_cast<uint8_t>(entry >> 24);
        }
    }
};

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

// The non-linear gains of a stretch of pixels, worked out into gainBuffer
// (which holds them all afterwards) just before they are written.
struct HistogramLevels {
    const HistogramPlan& plan;
    const uint16_t* image;
    uint16_t* gainBuffer;
    bool grey;
    const uint16_t* operator()(const uint16_t* values, int32_t n, uint16_t* scratch) const {
        uint16_t* gains = gainBuffer + (values - image);
        histogramGains(plan, values, n, gains);
        if (!grey) return gains;
        for (int32_t i = 0; i < n; ++i) scratch[i] = static_cast<uint16_t>(gains[i] >> 2);
        return scratch;
    }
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

#if defined(TAVRIN_HISTOGRAM_AVX2)
constexpr int32_t kLag = 64;

template <typename Writer>
inline void writeHistogramLevels(bool grey, const uint16_t* gains, int32_t n, uint8_t* out, int32_t first,
                                 uint16_t* scratch, const Writer& write, bool followed) {
    const uint16_t* levels = gains;
    if (grey) {
        for (int32_t i = 0; i < n; ++i) scratch[i] = static_cast<uint16_t>(gains[i] >> 2);
        levels = scratch;
    }
    write(out + static_cast<size_t>(first) * Writer::kBytes, levels, n, followed);
}

// Rows without gaps, as one run of pixels: each block of 32 gains is worked
// out in the vector units, from the bins the counting pass kept, and written
// on as pixels at once, so that the palette loads and stores of one block
// run beside the arithmetic of the next.
template <typename Writer>
__attribute__((target("avx2"))) void writeHistogramRun(const HistogramLevels& source, int32_t count, uint8_t* out,
                                                       const Writer& write) {
    const HistogramConstants k = histogramConstantsOf(source.plan);
    const uint16_t* image = source.image;
    const uint8_t* bins = source.plan.binBytes;
    uint16_t* gains = source.gainBuffer;
    uint16_t levels[kLag + 32];
    // The pixels of a block are written kLag values behind its gains: a
    // scalar load of values just stored from a vector register waits for
    // the store to complete rather than taking them from it.
    int32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        histogramBlockOfBins(k, image + i, bins + i, gains + i);
        if (i >= kLag) writeHistogramLevels(source.grey, gains + i - kLag, 32, out, i - kLag, levels, write, true);
    }
    const int32_t written = i >= kLag ? i - kLag : 0;
    if (i < count) histogramGains(source.plan, image + i, count - i, gains + i);
    writeHistogramLevels(source.grey, gains + written, count - written, out, written, levels, write, false);
}
#endif

template <typename Writer>
void writeWithGain(const uint16_t* values, GainMode gain, const Window& manual, const HistogramLevels* histogram,
                   bool grey, int32_t width, int32_t height, uint8_t* out, size_t pitch, const Writer& write) {
#if defined(TAVRIN_HISTOGRAM_AVX2)
    if (histogram != nullptr && pitch == static_cast<size_t>(width) * Writer::kBytes) {
        writeHistogramRun(*histogram, width * height, out, write);
        return;
    }
#endif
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
