// A reader of the viewers' snapshots, written apart from the writer: it
// checks the PNG signature, every chunk's CRC (computed bit by bit), the
// zlib header, the stored deflate blocks and the Adler-32, and gives the
// pixels as 0xFFRRGGBB. Only what the writer produces is understood: 8-bit
// RGB, filter None on every row, stored blocks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace viewer_test {

// Turns the bytes of a PNG into pixels in one forward pass and stops at the first rule that is
// broken. readPngFile loads a file and hands it to decodePng, which walks the chunks, joins the
// IDAT data, unwraps the deflate blocks and then converts the rows. Lengths are checked before the
// bytes they cover are read, so the order of the steps matters. A failed result names the broken
// rule in error and may still hold a size or some pixels, so callers test ok first.
struct DecodedPng {
    bool ok = false;
    std::string error;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Works on the reflected polynomial, lowest bit first. Subtracting the low bit from zero gives a
// mask of all ones or all zeros, so the polynomial is mixed in exactly when a 1 is shifted out.
// Empty input gives 0.
inline uint32_t bitwiseCrc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// The caller must make sure that four bytes exist from `at` on. The bytes are widened to unsigned
// before the shift, since a promoted int could overflow its sign bit at << 24. Example: 00 00 01
// E0 gives 480.
inline uint32_t readBig32(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

inline DecodedPng decodePng(const std::vector<uint8_t>& png) {
    DecodedPng out;
    const auto fail = [&](const char* why) {
        out.ok = false;
        out.error = why;
        return out;
    };
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || !std::equal(kSignature, kSignature + 8, png.begin())) return fail("signature");
    size_t at = 8;
    std::vector<uint8_t> idat;
    bool sawHeader = false, sawEnd = false;
    // A chunk takes 12 bytes besides its data: length, type and CRC at four bytes apiece. A tail
    // shorter than that ends the loop and is caught afterwards, because `at` then differs from the
    // file size.
    while (at + 12 <= png.size() && !sawEnd) {
        const uint32_t length = readBig32(png, at);
        if (at + 12 + length > png.size()) return fail("chunk past the end");
        const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                               png.begin() + static_cast<std::ptrdiff_t>(at + 8));
        // The CRC covers the type and the data but not the length field, hence the start at + 4
        // and the 4 extra bytes.
        if (bitwiseCrc32(&png[at + 4], 4 + length) != readBig32(png, at + 8 + length)) return fail("chunk CRC");
        const size_t data = at + 8;
        if (type == "IHDR") {
            if (length != 13) return fail("IHDR length");
            out.width = static_cast<int>(readBig32(png, data));
            out.height = static_cast<int>(readBig32(png, data + 4));
            if (png[data + 8] != 8 || png[data + 9] != 2 || png[data + 10] != 0 || png[data + 11] != 0 ||
                png[data + 12] != 0)
                return fail("not 8-bit RGB without interlace");
            sawHeader = true;
        } else if (type == "IDAT") {
            // Image data may be split over several IDAT chunks at arbitrary points, so it is
            // joined before any of it is interpreted.
            idat.insert(idat.end(), png.begin() + static_cast<std::ptrdiff_t>(data),
                        png.begin() + static_cast<std::ptrdiff_t>(data + length));
        } else if (type == "IEND") {
            sawEnd = true;
        }
        // Chunks of other types are passed over here, once their CRC has matched.
        at += 12 + length;
    }
    if (!sawHeader || !sawEnd || at != png.size()) return fail("chunk sequence");
    // Deflate with a window of at most 32 KiB (a writer may announce a
    // smaller one for a small image), no preset dictionary.
    if (idat.size() < 6 || (idat[0] & 0x0F) != 8 || (idat[0] >> 4) > 7 || (idat[1] & 0x20) != 0 ||
        ((idat[0] << 8) | idat[1]) % 31 != 0)
        return fail("zlib header");
    std::vector<uint8_t> raw;
    size_t z = 2;
    // A stored block starts with five bytes: a flag byte whose lowest bit marks the last block,
    // then the length and its complement, both low byte first. Five bytes of data would be
    // announced as 05 00 FA FF.
    for (bool last = false; !last;) {
        if (z + 5 > idat.size()) return fail("deflate block header");
        last = idat[z] & 1;
        if ((idat[z] >> 1) != 0) return fail("not a stored block");
        const unsigned n = idat[z + 1] | (idat[z + 2] << 8);
        const unsigned nn = idat[z + 3] | (idat[z + 4] << 8);
        if ((n ^ 0xFFFFu) != nn) return fail("stored block length check");
        z += 5;
        if (z + n > idat.size()) return fail("stored block past the end");
        raw.insert(raw.end(), idat.begin() + static_cast<std::ptrdiff_t>(z),
                   idat.begin() + static_cast<std::ptrdiff_t>(z + n));
        z += n;
    }
    // After the last block exactly the four bytes of the checksum must remain.
    if (z + 4 != idat.size()) return fail("zlib trailer");
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    if (((b << 16) | a) != readBig32(idat, z)) return fail("Adler-32");
    const size_t stride = static_cast<size_t>(out.width) * 3 + 1;
    // A row is one filter byte plus three bytes per pixel, so a picture of 2 x 1 needs 7 bytes.
    // This match is what keeps the row pointers below inside raw.
    if (raw.size() != stride * static_cast<size_t>(out.height)) return fail("image data size");
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y) {
        const uint8_t* row = &raw[y * stride];
        if (row[0] != 0) return fail("row filter");
        for (int x = 0; x < out.width; ++x) {
            const uint8_t* p = row + 1 + 3 * x;
            out.pixels[static_cast<size_t>(y) * out.width + x] =
                0xFF000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        }
    }
    out.ok = true;
    return out;
}

inline DecodedPng readPngFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        DecodedPng out;
        out.error = "cannot open " + path;
        return out;
    }
    return decodePng(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

}  // namespace viewer_test
