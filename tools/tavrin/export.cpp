/*
 * Turns a recording of 80 x 60 thermal frames into PNG, CSV, TIFF, Y4M or PGM output, or into a
 * table of minimum, maximum and mean temperature per time interval. An export checks its options
 * first, then opens the recording, plans where the output goes and builds one FrameWriter for the
 * format. The playback reader hands over frames in order; the writer decodes each through the
 * reader's handle, and the loop then releases that decode before the next. The writer's finish()
 * has to run after the last frame, because write errors still held in buffers only surface there.
 * Statistics use the same reader and handle but decode straight to image values and need no
 * writer.
 */
#include "export.h"

#include <tiffio.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "playback_reader.h"
#include "png_file.h"
#include "progress.h"
#include "recording_file.h"

namespace tavcli {
namespace {

// The PGM header spells this size out as text, and the video's 2 x 2 chroma blocks need both
// numbers even, so a change here reaches further than the constants.
constexpr int kWidth = 80;
constexpr int kHeight = 60;
constexpr int kPixels = kWidth * kHeight;

// ------------------------------------------------------------------------
// Where the output goes

struct OutputPlan {
    // A finished plan has one destination: the standard output, a pattern, or `single`, which
    // stays empty when either flag is set.
    bool toStdout = false;
    bool perFrame = false;
    std::string single;                // the one file
    std::string prefix, suffix;        // per frame: prefix + number + suffix
    // A minimum, not a limit: longer numbers are written in full.
    int width = 0;                     // digits, zero-padded

    std::string framePath(uint64_t number) const {
        std::string digits = std::to_string(number);
        // Pads on the left up to the width: 42 with width 6 becomes 000042, while 1234567 stays as
        // it is.
        if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
        return prefix + digits + suffix;
    }
};

// A %d or %0Nd in `text` makes a per-frame pattern.
bool parsePattern(const std::string& text, OutputPlan& plan) {
    const size_t percent = text.find('%');
    // Without a percent sign the plan is left untouched, and the caller treats the text as a plain
    // file name.
    if (percent == std::string::npos) return false;
    size_t at = percent + 1;
    int width = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') width = width * 10 + (text[at++] - '0');
    // The width stops at 20, the number of digits in the largest 64-bit number. A second percent
    // sign is refused as well, since only one number is filled in.
    if (at >= text.size() || text[at] != 'd' || width > 20 || text.find('%', at) != std::string::npos)
        throw usageError("--out: a pattern takes one %d or %0Nd (for the frame number), not '" + text + "'");
    plan.perFrame = true;
    plan.prefix = text.substr(0, percent);
    plan.suffix = text.substr(at + 1);
    plan.width = width;
    return true;
}

enum class Format { Png, Csv, Tiff, Y4m, Pgm };

// The dot is part of the result, so callers append it directly to a stem.
const char* extensionOf(Format format) {
    switch (format) {
        case Format::Png: return ".png";
        case Format::Csv: return ".csv";
        case Format::Tiff: return ".tiff";
        case Format::Y4m: return ".y4m";
        case Format::Pgm: return ".pgm";
    }
    return "";
}

// Picks the destination from --out, the format and whether a single frame is selected. The cases
// are tried in order: no --out, "-", a directory, a pattern, a plain file. The directory case may
// create the directory, so the frame selection should be checked before this is called.
OutputPlan planOutput(const std::optional<std::string>& out, Format format, const std::string& recording,
                      bool oneFrame) {
    namespace fs = std::filesystem;
    const std::string stem = fs::path(recording).stem().string();
    const std::string extension = extensionOf(format);
    // PNG is the one format here that cannot hold several frames in a file; CSV, TIFF, Y4M and PGM
    // can.
    const bool onePerFrame = format == Format::Png;
    OutputPlan plan;
    std::string target;
    if (!out) {
        // Beside nothing of the user's: the current directory, named after
        // the recording (a video gets a suffix so it never replaces it).
        if (onePerFrame && !oneFrame) {
            // Going through parsePattern keeps the numbering rules in one place: for walk.rec this
            // gives walk_000001.png, walk_000002.png and so on.
            parsePattern(stem + "_%06d" + extension, plan);
            return plan;
        }
        plan.single = stem + (format == Format::Y4m ? "_video" : "") + extension;
        return plan;
    }
    target = *out;
    if (target == "-") {
        if (format == Format::Png || format == Format::Tiff)
            throw usageError("--out: " + std::string(format == Format::Png ? "PNG" : "TIFF") +
                             " files cannot go to the standard output");
        plan.toStdout = true;
        return plan;
    }
    std::error_code ignored;
    // A trailing slash asks for a directory even when none exists yet.
    if (fs::is_directory(target, ignored) || target.back() == '/') {
        // The error code is not looked at; the is_directory test that follows decides, which also
        // covers a directory that was already there.
        fs::create_directories(target, ignored);
        if (!fs::is_directory(target, ignored)) throw failure("cannot create the directory " + target);
        const std::string base = (fs::path(target) / stem).string();
        if (format == Format::Y4m) {
            plan.single = base + extension;
        } else {
            // Inside a directory every format but video is numbered per frame, even when a single
            // frame was selected.
            parsePattern(base + "_%06d" + extension, plan);
        }
        return plan;
    }
    if (parsePattern(target, plan)) {
        // Tested only after the parse, so a malformed pattern is reported as such before the
        // format is considered.
        if (format == Format::Y4m) throw usageError("--out: a video is one file; give a file name, not a pattern");
        return plan;
    }
    if (onePerFrame && !oneFrame)
        throw usageError("--out: PNG writes one file per frame; give a directory or a pattern such as frame_%06d.png "
                         "(or one frame with --at or --frames N)");
    plan.single = target;
    return plan;
}

// ------------------------------------------------------------------------
// Files

std::string errnoText() { return std::strerror(errno); }

// A stdio file of our own (or the standard output), with a large buffer.
class OutFile {
public:
    OutFile() = default;
    ~OutFile() {
        // Reached with an open file only when close() was not called or open() was left by an
        // exception further on; errors are not reported here, so a normal end goes through
        // close().
        if (file_ != nullptr && file_ != stdout) std::fclose(file_);
    }
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    void open(const std::string& path, bool toStdout) {
        path_ = toStdout ? "the standard output" : path;
        file_ = toStdout ? stdout : std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) throw failure("cannot create " + path + ": " + errnoText());
        // setvbuf must come before the first read or write on the stream. The standard output
        // keeps the buffering it has.
        if (!toStdout) std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    }
    void write(const void* data, size_t size) {
        // A short count means failure, but success only means the data reached the buffer; a full
        // disk may show up as late as close().
        if (std::fwrite(data, 1, size, file_) != size) throw failure("writing " + path_ + ": " + errnoText());
    }
    void close() {
        if (file_ == nullptr) return;
        std::FILE* file = file_;
        // Cleared before anything can throw, so the destructor cannot close the same file a second
        // time. It also makes a repeated close() harmless.
        file_ = nullptr;
        const bool flushed = std::fflush(file) == 0;
        // Kept because fclose below may overwrite errno, and the flush failure is the earlier
        // cause.
        const int flushErrno = errno;
        // The standard output is flushed but left open, as the process may still use it.
        const bool closed = file == stdout || std::fclose(file) == 0;
        if (!flushed || !closed) {
            errno = flushed ? errno : flushErrno;
            throw failure("writing " + path_ + ": " + errnoText());
        }
    }
    bool isOpen() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }

private:
    std::FILE* file_ = nullptr;
    std::string path_;
};

// Writes one whole file; a failure removes what was begun.
void writeWholeFile(const std::string& path, const void* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw failure("cannot create " + path + ": " + errnoText());
    const bool written = std::fwrite(data, 1, size, file) == size;
    // Saved because fclose runs even after a failed write and may change errno.
    const int writeErrno = errno;
    const bool closed = std::fclose(file) == 0;
    // Closing counts as part of writing: the last buffered bytes go out in fclose, so its failure
    // means an incomplete file.
    if (!written || !closed) {
        errno = written ? errno : writeErrno;
        // The text is taken before std::remove, which can set errno itself.
        const std::string why = errnoText();
        std::remove(path.c_str());
        throw failure("writing " + path + ": " + why);
    }
}

// ------------------------------------------------------------------------
// The formats. Each gets the frames in order, with the handle to decode
// them; the frame's image is held by the handle until the loop finishes it.

class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    // False: the frame has no image (no telemetry, or the camera had not
    // taken its first flat-field correction); it is skipped.
    virtual bool write(TavDevice* handle, const PlaybackFrame& frame, uint64_t number) = 0;
    // Called once after the last frame, before success is reported. Writers holding an open file
    // close it here and throw if that fails; PNG needs nothing, as each of its files is complete
    // when write() returns.
    virtual void finish() {}
};

// Fills `image` with kPixels 16-bit values, so the caller must provide room for 9600 bytes. A
// false result becomes a skipped frame in the writers.
bool decodeImage(TavDevice* handle, const PlaybackFrame& frame, uint16_t* image) {
    return TavLib_Decode(handle, frame.raw.data(), reinterpret_cast<unsigned char*>(image), kPixels * 2, 0,
                         TAV_DECODE_IMAGE) == TAV_OK;
}

// The text of every image value in a unit followed by a comma (at most
// eight bytes: "-273.15,"), and its length. A frame's values lie close
// together, so the entries it uses stay in the cache, and a value costs
// one eight-byte load and store.
class TemperatureTexts {
public:
    explicit TemperatureTexts(Unit unit) : texts_(65536), lengths_(65536) {
        // The counter is 32 bits wide because a 16-bit one would wrap from 65535 to 0 and never
        // end the loop.
        for (uint32_t v = 0; v < 65536; ++v) {
            // Zeroed, so the eight bytes copied below are defined even when the text is shorter.
            char text[24] = {};
            char* end = writeHundredths(text, hundredthsIn(unit, static_cast<uint16_t>(v)));
            *end++ = ',';
            const size_t length = static_cast<size_t>(end - text);
            // The table entry holds exactly eight bytes; a longer text would be cut off silently,
            // so a new unit that breaks the limit stops the program here.
            if (length > 8) std::abort();  // every unit's text fits (at most 7 characters and the comma)
            std::memcpy(&texts_[v], text, 8);
            lengths_[v] = static_cast<uint8_t>(length);
        }
    }
    // Writes the text and comma of `value` at `out` (eight bytes written)
    // and gives their end.
    char* write(char* out, uint16_t value) const {
        // Copies eight bytes whatever the length. For "25.00," only six count; the next value
        // starts at the seventh byte and overwrites the rest. The buffer therefore needs spare
        // room behind the last value.
        std::memcpy(out, &texts_[value], 8);
        return out + lengths_[value];
    }

private:
    std::vector<uint64_t> texts_;
    std::vector<uint8_t> lengths_;
};

// Formats a whole frame in memory as 60 lines of 80 values, then writes it with one call, either
// to a file of its own or appended to the shared one.
class CsvWriter : public FrameWriter {
public:
    CsvWriter(const OutputPlan& plan, Unit unit) : plan_(plan), texts_(unit) {
        // The shared output is opened at construction, so a path that cannot be created fails
        // before any frame is read.
        if (!plan_.perFrame) file_.open(plan_.single, plan_.toStdout);
        // Generous: a frame takes at most 4800 x 8 bytes and one separating newline, 38401 in all,
        // against 57616 here. The surplus also takes the extra bytes TemperatureTexts::write
        // stores past a short text.
        text_.resize(static_cast<size_t>(kPixels) * 12 + 16);
    }
    bool write(TavDevice* handle, const PlaybackFrame& frame, uint64_t number) override {
        uint16_t image[kPixels];
        if (!decodeImage(handle, frame, image)) return false;
        char* p = text_.data();
        // Frames in one file are parted by an empty line.
        if (!plan_.perFrame && written_ > 0) *p++ = '\n';
        for (int y = 0; y < kHeight; ++y) {
            const uint16_t* row = image + y * kWidth;
            for (int x = 0; x < kWidth; ++x) p = texts_.write(p, row[x]);
            // Every value brings its own comma, so the one after the last column is turned into
            // the line end.
            p[-1] = '\n';
        }
        const size_t size = static_cast<size_t>(p - text_.data());
        if (plan_.perFrame) {
            writeWholeFile(plan_.framePath(number), text_.data(), size);
        } else {
            file_.write(text_.data(), size);
        }
        ++written_;
        return true;
    }
    void finish() override { file_.close(); }

private:
    OutputPlan plan_;
    TemperatureTexts texts_;
    OutFile file_;
    std::vector<char> text_;
    uint64_t written_ = 0;
};

// Decodes each frame to the display type, describes that memory layout to the encoder and writes
// one complete file per frame. The buffers are members so that they are reused from frame to
// frame.
class PngWriter : public FrameWriter {
public:
    PngWriter(const OutputPlan& plan, int type, int compression) : plan_(plan), type_(type) {
        // Thermal pictures are noise at the level of single bytes: row
        // filters and zlib's strategies gain little on them, and zlib's
        // time (about 150 us a picture at level 1) is what limits an
        // export; level 0 (the default) stores the pixels as they are.
        options_.compressionLevel = compression;
        options_.filter = tavpng::Filter::None;
        options_.runLengths = false;
        // Four bytes per pixel is room for the widest layout used below, Bgrx8.
        pixels_.resize(static_cast<size_t>(kPixels) * 4);
        // Types from 60 up have no layout the encoder is given directly, so they need a converted
        // copy. Whether this buffer is empty is what write() tests later.
        if (type_ / 10 >= 6) rgb_.resize(static_cast<size_t>(kPixels) * 3);
    }
    bool write(TavDevice* handle, const PlaybackFrame& frame, uint64_t number) override {
        const unsigned size = static_cast<unsigned>(kPixels * bytesPerPixel(type_));
        if (TavLib_Decode(handle, frame.raw.data(), pixels_.data(), size, 0, static_cast<unsigned>(type_)) != TAV_OK)
            return false;
        tavpng::Image image;
        image.width = kWidth;
        image.height = kHeight;
        // The tens digit of a type selects its pixel layout: 21 falls under 2 and is passed on as
        // Bgr8, 11 under 1 as Grey8. The default case goes with the converted copy.
        switch (type_ / 10) {
            case 1: image.layout = tavpng::Layout::Grey8; break;
            case 2:
            case 4: image.layout = tavpng::Layout::Bgr8; break;
            case 3:
            case 5: image.layout = tavpng::Layout::Bgrx8; break;
            default: image.layout = tavpng::Layout::Rgb8; break;
        }
        image.pixels = pixels_.data();
        if (!rgb_.empty()) {
            displayToRgb(type_, pixels_.data(), rgb_.data());
            image.pixels = rgb_.data();
        }
        // Emptied but not released, so later frames can reuse the memory.
        bytes_.clear();
        std::string error;
        if (!tavpng::encode(image, options_, bytes_, &error)) throw failure("making a PNG: " + error);
        // Without a pattern there is exactly one frame, because planOutput refuses a plain file
        // name for several PNG frames; otherwise each would replace the one before.
        writeWholeFile(plan_.perFrame ? plan_.framePath(number) : plan_.single, bytes_.data(), bytes_.size());
        return true;
    }

private:
    OutputPlan plan_;
    int type_;
    tavpng::Options options_;
    std::vector<unsigned char> pixels_, rgb_;
    std::vector<uint8_t> bytes_;
};

// libtiff's messages, kept for the failure that follows them.
std::string& tiffMessage() {
    static thread_local std::string message;
    return message;
}

void onTiffError(const char* module, const char* format, va_list arguments) {
    char text[512];
    // Longer messages are cut to 511 characters; the result is always terminated.
    std::vsnprintf(text, sizeof text, format, arguments);
    tiffMessage() = (module != nullptr ? std::string(module) + ": " : std::string()) + text;
}

// Writes 32-bit float temperatures or, with `raw`, 16-bit unsigned counts. Frames become pages of
// one file that stays open until finish(), or separate files that are opened and closed within
// write().
class TiffWriter : public FrameWriter {
public:
    TiffWriter(const OutputPlan& plan, Unit unit, bool raw) : plan_(plan), unit_(unit), raw_(raw) {
        // These handlers apply to the whole process, not just to this writer. They must be set
        // before the first TIFFOpen so that its failure already leaves a message.
        TIFFSetErrorHandler(onTiffError);
        TIFFSetWarningHandler(nullptr);
        if (!plan_.perFrame) tiff_ = openTiff(plan_.single);
    }
    ~TiffWriter() override {
        // Only for an export that ends early by an exception; finish() clears the pointer on the
        // normal path.
        if (tiff_ != nullptr) TIFFClose(tiff_);
    }
    bool write(TavDevice* handle, const PlaybackFrame& frame, uint64_t number) override {
        if (raw_) {
            if (TavLib_Decode(handle, frame.raw.data(), reinterpret_cast<unsigned char*>(counts_), sizeof counts_, 0,
                              TAV_DECODE_RAW) != TAV_OK)
                return false;
        } else {
            uint16_t image[kPixels];
            if (!decodeImage(handle, frame, image)) return false;
            // Each pixel is converted to the chosen unit here, so the file holds ready
            // temperatures and the unit's name goes into its description.
            for (int i = 0; i < kPixels; ++i) values_[i] = static_cast<float>(temperatureIn(unit_, image[i]));
        }
        if (plan_.perFrame) {
            const std::string path = plan_.framePath(number);
            // Opening also clears the stored message, so a failure below is not reported with the
            // text of an earlier file.
            TIFF* tiff = openTiff(path);
            const bool ok = writePage(tiff, false);
            const bool closed = ok;
            TIFFClose(tiff);
            if (!ok || !closed) {
                std::remove(path.c_str());
                throw failure("writing " + path + ": " + tiffMessage());
            }
        } else if (!writePage(tiff_, true)) {
            throw failure("writing " + plan_.single + ": " + tiffMessage());
        }
        return true;
    }
    void finish() override {
        if (tiff_ == nullptr) return;
        TIFF* tiff = tiff_;
        // Cleared first, so the destructor does not close the file again if the check below
        // throws.
        tiff_ = nullptr;
        TIFFClose(tiff);
        // TIFFClose returns nothing, so a failure while the last data is written out can only be
        // seen by the message it leaves. openTiff emptied that message at the start.
        if (!tiffMessage().empty()) throw failure("writing " + plan_.single + ": " + tiffMessage());
    }

private:
    TIFF* openTiff(const std::string& path) {
        tiffMessage().clear();
        TIFF* tiff = TIFFOpen(path.c_str(), "w");
        if (tiff == nullptr) throw failure("cannot create " + path + ": " + tiffMessage());
        return tiff;
    }
    // Sets all tags anew each time, because TIFFWriteDirectory ends the current page and the next
    // one starts without them. `page` marks the image as one page of a multi-page file.
    bool writePage(TIFF* tiff, bool page) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, raw_ ? 16 : 32);
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, raw_ ? SAMPLEFORMAT_UINT : SAMPLEFORMAT_IEEEFP);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        // The whole picture is a single strip, which is why the data below goes out as strip 0 in
        // one call.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kHeight);
        const std::string description =
            raw_ ? "raw sensor counts (14-bit)" : std::string("temperature in ") + unitName(unit_);
        TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
        if (page) TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        void* data = raw_ ? static_cast<void*>(counts_) : static_cast<void*>(values_);
        const tmsize_t size = raw_ ? static_cast<tmsize_t>(sizeof counts_) : static_cast<tmsize_t>(sizeof values_);
        // libtiff returns the number of bytes written, or -1 on error, so anything but the full
        // size is a failure.
        if (TIFFWriteEncodedStrip(tiff, 0, data, size) != size) return false;
        return TIFFWriteDirectory(tiff) == 1;
    }

    OutputPlan plan_;
    Unit unit_;
    bool raw_;
    TIFF* tiff_ = nullptr;
    uint16_t counts_[kPixels];
    float values_[kPixels];
};

// A video: 8-bit 4:2:0 frames with full-range (JPEG) levels, so a grey
// picture's luma is exactly the grey decode and its chroma neutral.
class Y4mWriter : public FrameWriter {
public:
    Y4mWriter(const OutputPlan& plan, int type, int32_t numerator, int32_t denominator) : plan_(plan), type_(type) {
        file_.open(plan_.single, plan_.toStdout);
        char header[128];
        // The rate is given as a fraction: 259:30 stands for about 8.63 frames per second.
        const int length = std::snprintf(header, sizeof header,
                                         "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C420jpeg XYSCSS=420JPEG XCOLORRANGE=FULL\n", kWidth,
                                         kHeight, numerator, denominator);
        file_.write(header, static_cast<size_t>(length));
        pixels_.resize(static_cast<size_t>(kPixels) * 4);
        rgb_.resize(static_cast<size_t>(kPixels) * 3);
        // One buffer holds a complete frame record: the six-byte marker, 4800 luma bytes, then
        // 1200 for each chroma plane. The marker is written once here, and write() only changes
        // what follows it.
        planes_.resize(6 + kPixels * 3 / 2);
        std::memcpy(planes_.data(), "FRAME\n", 6);
    }
    bool write(TavDevice* handle, const PlaybackFrame& frame, uint64_t) override {
        const unsigned size = static_cast<unsigned>(kPixels * bytesPerPixel(type_));
        if (TavLib_Decode(handle, frame.raw.data(), pixels_.data(), size, 0, static_cast<unsigned>(type_)) != TAV_OK)
            return false;
        unsigned char* y = planes_.data() + 6;
        unsigned char* cb = y + kPixels;
        unsigned char* cr = cb + kPixels / 4;
        // Types 10 to 19 decode to one grey byte per pixel, which is used as luma unchanged. Other
        // types, grey ones from 60 up included, go through red, green and blue.
        if (type_ / 10 == 1) {
            std::memcpy(y, pixels_.data(), kPixels);
            // One call fills both chroma planes, as cr follows cb directly; 128 is the neutral
            // value.
            std::memset(cb, 128, kPixels / 2);
        } else {
            displayToRgb(type_, pixels_.data(), rgb_.data());
            toYCbCr(y, cb, cr);
        }
        file_.write(planes_.data(), planes_.size());
        return true;
    }
    void finish() override { file_.close(); }

private:
    // BT.601 full range in 16-bit fixed point; chroma of each 2 x 2 block
    // from the mean of its four pixels.
    void toYCbCr(unsigned char* y, unsigned char* cb, unsigned char* cr) const {
        const unsigned char* rgb = rgb_.data();
        for (int i = 0; i < kPixels; ++i) {
            const int r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
            // The three weights add up to 65536, so equal r, g and b give back the same value and
            // white gives exactly 255; no clamping is needed. 32768 rounds to nearest.
            y[i] = static_cast<unsigned char>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
        }
        for (int by = 0; by < kHeight / 2; ++by) {
            for (int bx = 0; bx < kWidth / 2; ++bx) {
                int r = 0, g = 0, b = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const unsigned char* p = rgb + 3 * ((2 * by + dy) * kWidth + 2 * bx + dx);
                        r += p[0], g += p[1], b += p[2];
                    }
                // Sums of four: the coefficients carry the division by 4.
                const int u = (-11059 * r - 21709 * g + 32768 * b + (128 << 18) + (1 << 17)) >> 18;
                const int v = (32768 * r - 27439 * g - 5329 * b + (128 << 18) + (1 << 17)) >> 18;
                cb[by * (kWidth / 2) + bx] = static_cast<unsigned char>(u < 0 ? 0 : u > 255 ? 255 : u);
                cr[by * (kWidth / 2) + bx] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }

    OutputPlan plan_;
    int type_;
    OutFile file_;
    std::vector<unsigned char> pixels_, rgb_, planes_;
};

// Binary PGM: the grey decode (maxval 255), or with --raw the 14-bit counts
// (maxval 16383, big-endian). Frames in one file follow one another, as
// PGM allows.
class PgmWriter : public FrameWriter {
public:
    PgmWriter(const OutputPlan& plan, int type, bool raw) : plan_(plan), type_(type), raw_(raw) {
        if (!plan_.perFrame) file_.open(plan_.single, plan_.toStdout);
        // The 80 60 must agree with kWidth and kHeight. The header is the same for every frame, so
        // it is built once and stays at the front of the buffer: 13 bytes for grey, 15 for raw
        // counts.
        const std::string header = std::string("P5\n80 60\n") + (raw_ ? "16383\n" : "255\n");
        bytes_.assign(header.begin(), header.end());
        headerBytes_ = bytes_.size();
        bytes_.resize(headerBytes_ + static_cast<size_t>(kPixels) * (raw_ ? 2 : 1));
        // Two bytes per pixel are enough because runExport lets only grey types through when `raw`
        // is off, and raw counts are 16 bits wide.
        pixels_.resize(static_cast<size_t>(kPixels) * 2);
    }
    bool write(TavDevice* handle, const PlaybackFrame& frame, uint64_t number) override {
        unsigned char* out = bytes_.data() + headerBytes_;
        if (raw_) {
            if (TavLib_Decode(handle, frame.raw.data(), pixels_.data(), kPixels * 2, 0, TAV_DECODE_RAW) != TAV_OK)
                return false;
            // The decode stores the low byte first while PGM wants the high byte first: a count of
            // 8000 arrives as 40 1F in hex and is written as 1F 40.
            for (int i = 0; i < kPixels; ++i) out[2 * i] = pixels_[2 * i + 1], out[2 * i + 1] = pixels_[2 * i];
        } else {
            const unsigned size = static_cast<unsigned>(kPixels * bytesPerPixel(type_));
            if (TavLib_Decode(handle, frame.raw.data(), pixels_.data(), size, 0, static_cast<unsigned>(type_)) !=
                TAV_OK)
                return false;
            if (type_ / 10 == 1) {
                std::memcpy(out, pixels_.data(), kPixels);
            } else {  // RGB565 grey: its green channel has the most levels
                for (int i = 0; i < kPixels; ++i) {
                    const unsigned g = ((pixels_[2 * i] | (pixels_[2 * i + 1] << 8)) >> 5) & 63;
                    // Spreads six bits over eight by repeating the top two at the bottom, so that
                    // 0 stays 0, 63 becomes 255 and 32 becomes 130. A plain shift would stop at
                    // 252.
                    out[i] = static_cast<unsigned char>((g << 2) | (g >> 4));
                }
            }
        }
        if (plan_.perFrame) {
            writeWholeFile(plan_.framePath(number), bytes_.data(), bytes_.size());
        } else {
            file_.write(bytes_.data(), bytes_.size());
        }
        return true;
    }
    void finish() override { file_.close(); }

private:
    OutputPlan plan_;
    int type_;
    bool raw_;
    OutFile file_;
    std::vector<unsigned char> bytes_, pixels_;
    size_t headerBytes_ = 0;
};

// ------------------------------------------------------------------------
// Selections

struct Selection {
    bool atTime = false;
    uint64_t offset = 0;                   // --at, ms
    // UINT64_MAX means up to the end; runExport cuts it down to the last record.
    uint64_t first = 0, last = UINT64_MAX; // 0-based, inclusive
};

bool parseCount(const std::string& text, uint64_t& value) {
    // Eighteen digits always fit in 64 bits, so the multiplication below cannot overflow and no
    // count can equal the UINT64_MAX used for an open end.
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// Turns the 1-based, inclusive --frames text into 0-based positions: 10:20 becomes 9 to 19, a lone
// 5 becomes 4 to 4, and 100: runs from 99 to the end. With neither option the defaults select
// everything.
Selection parseSelection(const ExportOptions& options) {
    Selection selection;
    if (options.frames && options.at) throw usageError("--frames and --at: give one of them");
    if (options.at) {
        const std::optional<uint64_t> offset = parseTime(*options.at);
        if (!offset) throw usageError("--at: expected seconds (12.5) or h:m:s (0:01:02.5), not '" + *options.at + "'");
        selection.atTime = true;
        selection.offset = *offset;
    }
    if (options.frames) {
        const std::string& text = *options.frames;
        const size_t colon = text.find(':');
        uint64_t a = 1, b = UINT64_MAX;
        bool ok;
        if (colon == std::string::npos) {
            ok = parseCount(text, a);
            b = a;
        } else {
            const std::string left = text.substr(0, colon), right = text.substr(colon + 1);
            // An empty side skips the parse and keeps its default, 1 on the left and open on the
            // right, so a lone colon selects all frames.
            ok = (left.empty() || parseCount(left, a)) && (right.empty() || parseCount(right, b));
        }
        if (!ok || a == 0 || b < a)
            throw usageError("--frames: expected A:B (frames counted from 1, A to B inclusive; A: or :B open), not '" +
                             text + "'");
        selection.first = a - 1;
        // The open end is passed on as it is; subtracting 1 would turn it into an ordinary number.
        selection.last = b == UINT64_MAX ? UINT64_MAX : b - 1;
    }
    return selection;
}

Format parseFormat(const std::string& to) {
    if (to == "png") return Format::Png;
    if (to == "csv") return Format::Csv;
    if (to == "tiff" || to == "tif") return Format::Tiff;
    if (to == "y4m") return Format::Y4m;
    if (to == "pgm") return Format::Pgm;
    throw usageError("--to: expected png, csv, tiff, y4m or pgm, not '" + to + "'");
}

// A recording that ends inside a record: the whole records before it are
// used, and the command reports the damage when it has done its work.
void reportCutShort(const RecordingLayout& layout, const std::string& path, uint64_t framesDone, const char* what) {
    // Does nothing for a recording that ends on a record boundary. Otherwise it throws, so it has
    // to be called after all output is done; the command then fails although its results are
    // complete.
    if (layout.trailingBytes == 0) return;
    throw failure(path + ": the file ends inside a record (" + std::to_string(layout.trailingBytes) +
                  " bytes after record " + std::to_string(layout.records) + "); " + std::to_string(framesDone) +
                  " whole frames " + what);
}

RecordingLayout layoutOf(const std::string& path) {
    RecordingLayout layout;
    std::string error;
    if (!readLayout(path, layout, error)) throw failure("cannot read " + path + ": " + error);
    return layout;
}

}  // namespace

// Gives milliseconds, or nothing for text that is not a time. Each part multiplies what came
// before by 60: 0:01:02.5 runs 0, 1, 62.5 and yields 62500. Parts are not limited to 59, so 1:75
// is accepted as 135 seconds.
std::optional<uint64_t> parseTime(const std::string& text) {
    if (text.empty()) return std::nullopt;
    double total = 0;
    size_t start = 0;
    int parts = 0;
    for (;;) {
        const size_t colon = text.find(':', start);
        const std::string part = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        char* end = nullptr;
        if (part.empty()) return std::nullopt;
        const double value = std::strtod(part.c_str(), &end);
        // The number must use up the whole part, so trailing characters are refused. The negated
        // comparison also catches NaN, for which every comparison is false.
        if (end != part.c_str() + part.size() || !(value >= 0) || !std::isfinite(value)) return std::nullopt;
        total = total * 60.0 + value;
        if (++parts > 3) return std::nullopt;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    // Keeps the product below at no more than 1e15, well inside what llround can return.
    if (total > 1e12) return std::nullopt;
    return static_cast<uint64_t>(std::llround(total * 1000.0));
}

// Runs one export from option checks to the closing report. Options that can be judged alone are
// checked before the recording is opened, and the frame range before planOutput, so a bad command
// line creates no directory or file.
int runExport(const ExportOptions& options, Console& console) {
    const Format format = parseFormat(options.to);
    const Selection selection = parseSelection(options);
    // Stays 0 for CSV, TIFF and raw PGM, which decode to image values or counts instead of a
    // display type.
    int defaultType = 0;
    if (format == Format::Png || format == Format::Y4m) defaultType = kIronHistogram;
    if (format == Format::Pgm && !options.raw) defaultType = kGreyHistogram;
    if (options.raw && format != Format::Tiff && format != Format::Pgm)
        throw usageError("--raw: only for --to tiff and --to pgm");
    const DecodeSettings settings = resolveDecodeOptions(options.decode, defaultType);
    if (format == Format::Pgm && !options.raw && !isGreyType(settings.type))
        throw usageError("--type: PGM is grey; give a grey type (10-12, 60-62) or --raw");
    if (options.compression < 0 || options.compression > 9) throw usageError("--compression: 0 to 9");

    PlaybackReader reader(options.file);
    const RecordingLayout layout = layoutOf(options.file);
    // The settings live in the reader's handle, so they have to be in place before the first frame
    // is decoded.
    applyDecodeSettings(reader.handle(), settings);

    const uint64_t records = layout.records;
    // Cuts the range to the whole records present: with 1000 records, 901: becomes 900 to 999. An
    // empty recording gives 0 here without wrapping around, and the check on `first` below then
    // refuses it.
    const uint64_t last = selection.last < records ? selection.last : (records > 0 ? records - 1 : 0);
    // Uses the cut range, so an open range that starts at the last record also counts as one frame
    // and may go to a plain PNG file name.
    const bool oneFrame = selection.atTime || selection.first == last;
    if (!selection.atTime && selection.first >= records)
        throw usageError("--frames: the recording has " + std::to_string(records) + " frames");
    const OutputPlan plan = planOutput(options.out, format, options.file, oneFrame);

    std::unique_ptr<FrameWriter> writer;
    switch (format) {
        case Format::Csv: writer = std::make_unique<CsvWriter>(plan, settings.unit); break;
        case Format::Png: writer = std::make_unique<PngWriter>(plan, settings.type, options.compression); break;
        case Format::Tiff: writer = std::make_unique<TiffWriter>(plan, settings.unit, options.raw); break;
        case Format::Pgm: writer = std::make_unique<PgmWriter>(plan, settings.type, options.raw); break;
        case Format::Y4m: {
            int32_t numerator = TavLib_GetFrameRateNumerator(reader.handle());
            int32_t denominator = TavLib_GetFrameRateDenominator(reader.handle());
            // Used when the handle gives no usable rate, as a zero or negative one would make the
            // video header invalid.
            if (numerator <= 0 || denominator <= 0) numerator = 259, denominator = 30;
            writer = std::make_unique<Y4mWriter>(plan, settings.type, numerator, denominator);
            break;
        }
    }

    const uint64_t total = selection.atTime ? 1 : last - selection.first + 1;
    Progress progress(console, "export", total);
    uint64_t written = 0, skipped = 0;
    auto writeOne = [&](const PlaybackFrame& frame) {
        // The number that goes into a pattern: for a range it is the 1-based position in the
        // recording, matching how --frames counts.
        const uint64_t number = selection.atTime ? frame.frameNumber : frame.index + 1;
        if (writer->write(reader.handle(), frame, number)) {
            ++written;
        } else {
            ++skipped;
        }
        // Needed after skipped frames too. It has to come after write(), which relies on the
        // handle still holding the frame's image.
        TavLib_FinishDecode(reader.handle());
    };
    bool interrupted = false;
    if (selection.atTime) {
        reader.startAt(selection.offset);
        std::unique_ptr<PlaybackFrame> chosen;
        while (const PlaybackFrame* frame = reader.next()) {
            // Settles on the last frame at or before the requested time, which is only known once
            // a later one turns up. The first frame is taken unconditionally, so a time before it
            // still gives a picture. With frames at 0, 116 and 232 ms, a request for 200 picks
            // 116.
            if (chosen && frame->offset > selection.offset) break;
            if (!chosen) chosen = std::make_unique<PlaybackFrame>();
            *chosen = *frame;
        }
        reader.stop();
        if (!chosen) throw failure(options.file + ": no frame at " + *options.at);
        writeOne(*chosen);
    } else {
        reader.startRange(selection.first, last);
        uint64_t done = 0;
        while (const PlaybackFrame* frame = reader.next()) {
            writeOne(*frame);
            ++done;
            // Progress and the stop request are looked at every 256 frames, so an interrupt takes
            // effect at the next multiple of 256.
            if ((done & 255) == 0) {
                progress.update(done, std::to_string(done) + "/" + std::to_string(total) + " frames");
                if (stopRequested().load()) {
                    interrupted = true;
                    break;
                }
            }
        }
        reader.stop();
    }
    // Comes before the report below, so an output that fails on closing throws instead of being
    // announced as exported. It also runs after an interrupt, which leaves a properly closed file
    // with the frames so far.
    writer->finish();
    progress.finish();

    const std::string where = plan.toStdout ? "the standard output"
                              : plan.perFrame ? plan.prefix + "*" + plan.suffix
                                              : plan.single;
    // Messages go to the error stream, because the standard output may be carrying the exported
    // data.
    console.err << "exported " << written << " frame" << (written == 1 ? "" : "s") << " to " << where;
    if (skipped > 0) console.err << " (" << skipped << " without an image skipped)";
    char took[32];
    std::snprintf(took, sizeof took, " in %.2f s\n", progress.elapsedSeconds());
    console.err << took;
    if (interrupted) throw failure("export interrupted after " + std::to_string(written) + " frames");
    // Damage at the end matters only if the selection reached beyond the whole records: with 100
    // of them, 1:100 passes quietly while 1:101 or an open range reports it.
    if (!selection.atTime && selection.last >= records) reportCutShort(layout, options.file, written, "exported");
    return kExitOk;
}

// Reads the whole recording once and gathers one row per time interval, then prints the rows as a
// table or as CSV. Rows are kept in image values and converted to the unit only when printed.
int runStats(const StatsOptions& options, Console& console) {
    DecodeOptions decode;
    decode.unit = options.unit;
    decode.noFilter = options.noFilter;
    decode.circumference = options.circumference;
    const DecodeSettings settings = resolveDecodeOptions(decode, 0);
    // Written as a negation so that NaN is refused together with zero and negative numbers.
    if (!(options.every > 0)) throw usageError("--every: a number of seconds above 0");

    PlaybackReader reader(options.file);
    const RecordingLayout layout = layoutOf(options.file);
    applyDecodeSettings(reader.handle(), settings);
    // At least 1 ms, since the interval is a divisor below: 0.0004 seconds would round to 0.
    const uint64_t intervalMs = static_cast<uint64_t>(std::llround(options.every * 1000.0)) > 0
                                    ? static_cast<uint64_t>(std::llround(options.every * 1000.0))
                                    : 1;
    const uint64_t head = TavLib_GetFileHeadTimeOffset(reader.handle());

    struct Row {
        uint64_t interval;
        uint64_t frames = 0;
        // Opposite extremes, so the first pixel replaces both.
        uint16_t low = 65535, high = 0;
        double sum = 0;
    };
    std::vector<Row> rows;
    Progress progress(console, "stats", layout.records);
    reader.startRange(0, UINT64_MAX);
    uint64_t done = 0, skipped = 0;
    while (const PlaybackFrame* frame = reader.next()) {
        uint16_t image[kPixels];
        const bool ok = TavLib_Decode(reader.handle(), frame->raw.data(), reinterpret_cast<unsigned char*>(image),
                                      sizeof image, 0, TAV_DECODE_IMAGE) == TAV_OK;
        // The image has already been copied into the local array, so the handle can be released
        // before the values are used, and this happens for failed decodes as well.
        TavLib_FinishDecode(reader.handle());
        if (++done % 256 == 0) {
            progress.update(done, std::to_string(done) + " frames");
            // Stopping here still prints the rows collected so far.
            if (stopRequested().load()) break;
        }
        if (!ok) {
            ++skipped;
            continue;
        }
        // Time counts from the head of the file. With the head at 500 ms and 5-second intervals, a
        // frame at 10500 falls in interval 2, the row from 10 to 15 seconds. A frame before the
        // head goes to interval 0 instead of wrapping around.
        const uint64_t interval = (frame->offset > head ? frame->offset - head : 0) / intervalMs;
        // Only the last row is compared, which relies on frames arriving in time order. Intervals
        // without any decoded frame get no row.
        if (rows.empty() || rows.back().interval != interval) rows.push_back(Row{interval});
        Row& row = rows.back();
        // Summed as integers first; a frame adds at most 4800 x 65535, so the running double stays
        // exact for millions of frames.
        uint64_t sum = 0;
        for (int i = 0; i < kPixels; ++i) {
            const uint16_t v = image[i];
            sum += v;
            if (v < row.low) row.low = v;
            if (v > row.high) row.high = v;
        }
        row.sum += static_cast<double>(sum);
        ++row.frames;
    }
    reader.stop();
    progress.finish();

    const char* unit = unitSymbol(settings.unit);
    char line[256];
    if (options.csv) {
        console.out << "from_s,to_s,frames,min_" << unit << ",max_" << unit << ",mean_" << unit << "\n";
    } else {
        std::snprintf(line, sizeof line, "%10s %10s %8s %9s %9s %9s\n", "from (s)", "to (s)", "frames",
                      (std::string("min ") + unit).c_str(), (std::string("max ") + unit).c_str(),
                      (std::string("mean ") + unit).c_str());
        console.out << line;
    }
    for (const Row& row : rows) {
        const double from = static_cast<double>(row.interval * intervalMs) / 1000.0;
        const double to = static_cast<double>((row.interval + 1) * intervalMs) / 1000.0;
        // The mean is taken over all pixels of all frames in the row and converted once. A row
        // exists only after a frame was added to it, so the divisor is never zero.
        const double mean = temperatureIn(settings.unit, row.sum / (static_cast<double>(row.frames) * kPixels));
        // Minimum and maximum use the same conversion to hundredths as the CSV export, so the two
        // agree digit for digit.
        const std::string low = hundredthsText(hundredthsIn(settings.unit, row.low));
        const std::string high = hundredthsText(hundredthsIn(settings.unit, row.high));
        if (options.csv) {
            std::snprintf(line, sizeof line, "%.3f,%.3f,%llu,%s,%s,%.2f\n", from, to,
                          static_cast<unsigned long long>(row.frames), low.c_str(), high.c_str(), mean);
        } else {
            std::snprintf(line, sizeof line, "%10.3f %10.3f %8llu %9s %9s %9.2f\n", from, to,
                          static_cast<unsigned long long>(row.frames), low.c_str(), high.c_str(), mean);
        }
        console.out << line;
    }
    if (skipped > 0) console.err << skipped << " frames without an image were left out\n";
    // Comes after the table, so a recording that is cut short still shows its statistics before
    // the command fails.
    reportCutShort(layout, options.file, done, "read");
    return kExitOk;
}

}  // namespace tavcli
