/*
 * Packs 32-bit pixels into RGB bytes, encodes them as a PNG in memory and replaces the snapshot
 * file with the result. An empty vector stands for failed encoding, and the disk is then left
 * untouched.
 */
#include "png_writer.h"

#include <cstdio>

#include "png_file.h"

namespace viewer {

// Snapshots are written after every drawn frame: stored blocks and no row
// filters cost the least time per picture.
std::vector<uint8_t> encodePng(const uint32_t* pixels, int width, int height) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i) {
        rgb[3 * i] = static_cast<uint8_t>(pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<uint8_t>(pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(pixels[i]);
    }
    tavpng::Image image;
    // The image refers to the bytes in rgb, so rgb must outlive the call to encode.
    image.pixels = rgb.data();
    image.width = width;
    image.height = height;
    image.layout = tavpng::Layout::Rgb8;
    tavpng::Options options;
    options.compressionLevel = 0;
    options.filter = tavpng::Filter::None;
    std::vector<uint8_t> png;
    if (!tavpng::encode(image, options, png)) png.clear();
    return png;
}

bool writePngFile(const std::string& path, const uint32_t* pixels, int width, int height) {
    const std::vector<uint8_t> png = encodePng(pixels, width, height);
    if (png.empty()) return false;
    const std::string temporary = path + ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    // Buffered bytes may be written only at fclose, so its result counts too. It runs before the
    // test below so that the file is closed even after a short write.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace viewer
