// How display levels become the bytes of the pixels of each output family,
// and the non-linear gains as a source of levels: shared by the portable
// writing loops and the AVX2 loop that writes the histogram types.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "decode/gain.h"
#include "decode/palettes.h"

namespace tavrin {

inline constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;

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
// the stride, or the end of the buffer. Always inlined: each writing loop
// takes them as part of its own body, whichever file it is in.
struct Grey8Writer {
    static constexpr uint32_t kBytes = 1;
    [[gnu::always_inline]] void operator()(uint8_t* p, const uint16_t* levels, int32_t n, bool = false) const {
        for (int32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(levels[i]);
    }
};

struct Grey565Writer {
    static constexpr uint32_t kBytes = 2;
    [[gnu::always_inline]] void operator()(uint8_t* p, const uint16_t* levels, int32_t n, bool = false) const {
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
    [[gnu::always_inline]] void operator()(uint8_t* p, const uint16_t* levels, int32_t n, bool = false) const {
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
    [[gnu::always_inline]] void operator()(uint8_t* p, const uint16_t* levels, int32_t n, bool followed = false) const {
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
    [[gnu::always_inline]] void operator()(uint8_t* p, const uint16_t* levels, int32_t n, bool = false) const {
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

}  // namespace tavrin
