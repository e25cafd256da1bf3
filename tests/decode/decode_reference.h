// Decoded outputs of a fixed set of frames, as digests: every decode type of
// every frame, with the decoder's full model (circumference correction and
// noise filter on) and with the plain conversion. The reference digests are
// computed by the 64-bit Linux build (decode_reference_generator) and kept in
// decode_reference.txt; every other build must give the same bytes, since
// the conversion is defined by its double-precision steps.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/device_handle.h"
#include "support/frame_builder.h"
#include "tavrin.h"

namespace tavrin::test::reference {

inline constexpr int kFrames = 24;

// Every output: raw, image, and each output family in its three gain modes.
inline std::vector<unsigned> decodeTypes() {
    std::vector<unsigned> types = {TAV_DECODE_RAW, TAV_DECODE_IMAGE};
    for (unsigned family = 10; family <= 80; family += 10) {
        for (unsigned gain = 0; gain < 3; ++gain) types.push_back(family + gain);
    }
    return types;
}

inline size_t outputBytes(unsigned type) {
    if (type < 10) return 9600;
    switch (type / 10) {
        case 1: return 4800;
        case 2: case 4: return 14400;
        case 3: case 5: return 19200;
        default: return 9600;
    }
}

// A linear congruential sequence: the same numbers on every compiler and
// library (the standard distributions are not).
struct Sequence {
    uint32_t state;
    uint32_t next() {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

// Frame `index`: random 14-bit counts around a scene level, with a few
// hot and saturated spots, and a footer of a camera warming up or steady.
inline RawFrame frame(int index) {
    Sequence random{static_cast<uint32_t>(index) * 7919u + 1u};
    RawFrame f;
    const uint32_t level = 5000 + random.below(6000);
    const uint32_t spread = 50 + random.below(1500);
    for (int i = 0; i < RawFrame::kPixels; ++i) {
        uint32_t word = level + random.below(spread);
        if (random.below(200) == 0) word = random.below(0x4000);
        f.pixelAt(i, static_cast<uint16_t>(word & 0x3FFF));
    }
    // A sensor below 270 K gets the full circumference correction, one
    // above the ceiling (315 K, or 500 K in the first minute) none, one
    // between a part of it.
    const uint32_t timeFfc = random.below(4) == 0 ? 1000 + random.below(58000) : 60000 + random.below(200000);
    f.timeFfc(timeFfc).time(timeFfc + random.below(400000));
    const uint32_t sensor = index % 3 == 0 ? 24000 + random.below(2990) : 26000 + random.below(7000);
    f.fpatfc(static_cast<uint16_t>(sensor - 200 + random.below(400)));
    f.fpat(static_cast<uint16_t>(sensor));
    f.houtfc(static_cast<uint16_t>(28000 + random.below(4000)));
    f.hout(static_cast<uint16_t>(28000 + random.below(4000)));
    return f;
}

// 64-bit FNV-1a of the output bytes.
inline uint64_t digest(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

// One line per frame and model: "<frame> <model>" and the digest of each
// decode type in decodeTypes() order, in hex. A failed decode is digest 0.
inline std::vector<std::string> digestLines(TavDevice* handle) {
    std::vector<std::string> lines;
    const std::vector<unsigned> types = decodeTypes();
    TavLib_SetDecodeRange(handle, 29000, 31000);
    for (int model = 0; model < 2; ++model) {
        TavLib_SetCircumferenceCorrection(handle, model == 0 ? 1 : 0);
        TavLib_SetNoiseFilter(handle, model == 0 ? 1 : 0);
        for (int index = 0; index < kFrames; ++index) {
            const RawFrame f = frame(index);
            char text[32];
            std::snprintf(text, sizeof text, "%d %d", index, model);
            std::string line = text;
            for (unsigned type : types) {
                std::vector<uint8_t> out(outputBytes(type), 0xCC);
                const TavResult result =
                    TavLib_Decode(handle, f.data(), out.data(), static_cast<unsigned>(out.size()), 0, type);
                std::snprintf(text, sizeof text, " %016llx",
                              result == TAV_OK ? static_cast<unsigned long long>(digest(out)) : 0ull);
                line += text;
            }
            TavLib_FinishDecode(handle);
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace tavrin::test::reference
