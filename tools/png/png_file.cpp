/*
 * Turns pixels in memory into a PNG with libpng and, when asked, puts the result into a file.
 * writeFile encodes into a vector of its own through encode, and encode has run feed libpng row by
 * row, whose output comes back through writeBytes into that vector. An error inside libpng jumps
 * back into run, which frees the libpng structures and returns false, while the message waits in
 * an ErrorState in encode's frame.
 */
#include "png_file.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace tavpng {
namespace {

// libpng reports errors by longjmp; the message is kept for the caller.
struct ErrorState {
    std::string message;
};

// libpng requires that its error handler does not return, so this one jumps to the setjmp in run,
// where the value 1 selects the clean-up branch.
void onError(png_structp png, png_const_charp message) {
    auto* state = static_cast<ErrorState*>(png_get_error_ptr(png));
    if (state != nullptr) state->message = message != nullptr ? message : "libpng error";
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

struct Sink {
    std::vector<uint8_t>* memory = nullptr;
};

void writeBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    sink->memory->insert(sink->memory->end(), data, data + length);
}

// Memory needs no flushing, but a null in its place would make libpng use its own flush, which
// takes the io pointer for a FILE.
void flushBytes(png_structp) {}

// Bytes in memory, not in the file: Bgrx8 counts 4 although 3 are written.
int bytesPerPixel(Layout layout) {
    switch (layout) {
        case Layout::Grey8: return 1;
        case Layout::Grey16: return 2;
        case Layout::Rgb8:
        case Layout::Bgr8: return 3;
        case Layout::Bgrx8: return 4;
    }
    return 1;
}

bool hostIsLittleEndian() {
    const uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

// Runs libpng over `image` into `sink`. Kept apart from the callers so that
// no object with a destructor lives in the frame that setjmp marks.
bool run(const Image& image, const Options& options, Sink& sink, ErrorState& state) {
    if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) {
        state.message = "empty image";
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, onError, onWarning);
    if (png == nullptr) {
        state.message = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        state.message = "out of memory";
        return false;
    }
    const size_t stride =
        image.stride != 0 ? image.stride : static_cast<size_t>(image.width) * bytesPerPixel(image.layout);
    // A libpng error below comes back here with a non-zero result. png, info and stride do not
    // change after this point, so their values are still defined after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, writeBytes, flushBytes);
    png_set_compression_level(png, options.compressionLevel);
    png_set_compression_strategy(png, options.runLengths && options.compressionLevel > 0 ? Z_RLE : Z_DEFAULT_STRATEGY);
    int filters = PNG_ALL_FILTERS;
    switch (options.filter) {
        case Filter::None: filters = PNG_FILTER_NONE; break;
        case Filter::Sub: filters = PNG_FILTER_SUB; break;
        case Filter::Up: filters = PNG_FILTER_UP; break;
        case Filter::Paeth: filters = PNG_FILTER_PAETH; break;
        case Filter::Adaptive: filters = PNG_ALL_FILTERS; break;
    }
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);

    const bool grey = image.layout == Layout::Grey8 || image.layout == Layout::Grey16;
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
                 image.layout == Layout::Grey16 ? 16 : 8, grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    // The header goes first and describes the file; the calls after it tell libpng how the rows in
    // memory differ from that.
    png_write_info(png, info);
    if (image.layout == Layout::Bgr8 || image.layout == Layout::Bgrx8) png_set_bgr(png);
    // On writing, the filler call removes the fourth byte, and its value 0 is not used.
    if (image.layout == Layout::Bgrx8) png_set_filler(png, 0, PNG_FILLER_AFTER);
    // PNG stores 16-bit samples high byte first: 0x1D4C lies as 4C 1D on a little-endian host and
    // must be swapped.
    if (image.layout == Layout::Grey16 && hostIsLittleEndian()) png_set_swap(png);
    for (int y = 0; y < image.height; ++y) {
        png_write_row(png, const_cast<png_bytep>(image.pixels + static_cast<size_t>(y) * stride));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool encode(const Image& image, const Options& options, std::vector<uint8_t>& out, std::string* error) {
    Sink sink;
    sink.memory = &out;
    ErrorState state;
    const bool ok = run(image, options, sink, state);
    if (!ok && error != nullptr) *error = state.message;
    return ok;
}

bool writeFile(const std::string& path, const Image& image, const Options& options, std::string* error) {
    // The whole file is made in memory first and written with one call, so
    // a failure never leaves libpng half way through a file.
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(image.width) * image.height * 3 + 256);
    if (!encode(image, options, bytes, error)) return false;
    // Opening comes after encoding because it truncates: an image that cannot be encoded leaves an
    // existing file as it was.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        if (error != nullptr) *error = std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose may change errno, so the reason for a short write is saved first.
    const int writeErrno = errno;
    // fclose writes what stdio still buffers, so a full disk may show only here.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        if (error != nullptr) *error = std::strerror(written ? errno : writeErrno);
        return false;
    }
    return true;
}

}  // namespace tavpng
