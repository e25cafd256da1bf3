// PNG files of 8-bit (grey or colour) and 16-bit grey images, written with
// libpng: no interlace, no time or text chunks, so the same pixels always
// give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavpng {

// How the pixels of one row lie in memory.
enum class Layout {
    Grey8,   // one byte per pixel
    Grey16,  // one 16-bit value per pixel, host order
    Rgb8,    // red, green, blue
    Bgr8,    // blue, green, red
    Bgrx8,   // blue, green, red and a fourth byte that is not written
};

struct Image {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    size_t stride = 0;  // bytes from one row to the next; 0: rows without gaps
    Layout layout = Layout::Grey8;
};

// Row filters: one for every row, or libpng's choice per row (smaller
// files, several times the time).
enum class Filter { None, Sub, Up, Paeth, Adaptive };

struct Options {
    int compressionLevel = 1;    // zlib level, 0 (stored blocks) to 9
    Filter filter = Filter::Up;  // None: every row filter type 0
    bool runLengths = true;      // zlib's run-length strategy: much faster, a little larger
};

// The PNG bytes of `image` appended to `out`. False, with the reason in
// `error` when it is not null, for an image libpng refuses.
bool encode(const Image& image, const Options& options, std::vector<uint8_t>& out, std::string* error = nullptr);

// Writes `image` to `path` (created or truncated). False, with the reason,
// when it cannot be created or written.
bool writeFile(const std::string& path, const Image& image, const Options& options, std::string* error = nullptr);

}  // namespace tavpng
