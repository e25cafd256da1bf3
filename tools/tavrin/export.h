// `tavrin export` and `tavrin stats`: frames of a recording out to files.
#pragma once

#include <optional>
#include <string>

#include "console.h"
#include "decode_options.h"

namespace tavcli {

struct ExportOptions {
    std::string file;
    std::string to;
    std::optional<std::string> frames;  // A:B, 1-based, inclusive
    std::optional<std::string> at;      // a time in the recording
    std::optional<std::string> out;     // DIR, PATTERN with %d, FILE or -
    DecodeOptions decode;
    bool raw = false;                   // tiff, pgm: 16-bit raw counts
    int compression = 0;                // png: zlib level (0: stored, fastest)
};

int runExport(const ExportOptions& options, Console& console);

struct StatsOptions {
    std::string file;
    double every = 60.0;
    std::string unit = "C";
    bool csv = false;
    bool noFilter = false;
    std::optional<std::string> circumference;
};

int runStats(const StatsOptions& options, Console& console);

// A time in the recording: seconds ("12.5") or [[h:]m:]s ("1:02:03.5"), in
// milliseconds; nothing for a malformed one.
std::optional<uint64_t> parseTime(const std::string& text);

}  // namespace tavcli
