// The telemetry words of a raw frame's footer. The footer starts at byte
// imageBytes (9600) of the frame; its first three lines carry telemetry.
// Every word is big-endian; a 32-bit value is two consecutive words, the
// lower-addressed one its low half. This is the one place that reads them.
#pragma once

#include <cstdint>

namespace tavrin {

struct TelemetryWords {
    uint16_t marker;   // word 0: 0x0009 when the camera appends telemetry
    uint32_t time;     // TIME, words 1-2: the camera's millisecond counter
    uint32_t fcs;      // FCS, bits 12-13 of word 3: status field
    uint16_t fpat;     // FPAT, word 24: sensor temperature, 0.01 K
    uint16_t hout;     // HOUT, word 26: housing temperature, 0.01 K
    uint16_t fpatfc;   // FPATFC, word 29: FPAT at the last FFC
    uint32_t timeFfc;  // TIME_FFC, words 30-31: TIME at the last FFC
    uint16_t houtfc;   // HOUTFC, word 32: housing temperature at the last FFC
};

inline constexpr uint16_t kTelemetryMarker = 0x0009;

inline uint16_t footerWord(const uint8_t* footer, int index) {
    return static_cast<uint16_t>((footer[2 * index] << 8) | footer[2 * index + 1]);
}

inline uint32_t footerLong(const uint8_t* footer, int index) {
    return static_cast<uint32_t>(footerWord(footer, index)) |
           (static_cast<uint32_t>(footerWord(footer, index + 1)) << 16);
}

// Reads the named words of a footer (a telemetry block).
inline TelemetryWords readTelemetry(const uint8_t* footer) {
    TelemetryWords words;
    words.marker = footerWord(footer, 0);
    words.time = footerLong(footer, 1);
    words.fcs = (footer[6] >> 4) & 3u;
    words.fpat = footerWord(footer, 24);
    words.hout = footerWord(footer, 26);
    words.fpatfc = footerWord(footer, 29);
    words.timeFfc = footerLong(footer, 30);
    words.houtfc = footerWord(footer, 32);
    return words;
}

}  // namespace tavrin
