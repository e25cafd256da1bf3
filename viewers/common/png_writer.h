// Snapshots of the viewer's picture as PNG files: 8-bit RGB, no interlace,
// the image data in stored (uncompressed) deflate blocks without row
// filters, written by the tree's one PNG writer (tools/png, over libpng).
// A 480 x 376 picture makes a file of about 530 KiB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace viewer {

// PNG bytes of a width x height image of 0xAARRGGBB pixels, row by row
// from the top (alpha is dropped: the viewers' colours are all opaque).
std::vector<uint8_t> encodePng(const uint32_t* pixels, int width, int height);

// Writes the image to `path` through a temporary file beside it that is
// then renamed, so a reader never sees a half-written snapshot. False (and
// no file at `path` changed) when it cannot be written.
bool writePngFile(const std::string& path, const uint32_t* pixels, int width, int height);

}  // namespace viewer
