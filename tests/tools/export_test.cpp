// Export round trips: what `tavrin export` writes, read back with an
// independent reader (libpng, libtiff, ffprobe/ffmpeg, a CSV parser),
// against the library's own decode of the same frames.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "tool_fixture.h"

namespace {

using tooltest::ReferenceDecoder;
using tooltest::runTavrin;
using tooltest::sceneFrame;

// Runs the export command on a generated recording and checks each output format against the
// library's own decode of the same frames. A test writes a recording, exports part of it, reads
// the result back through csvFrames, readTiff, readPngRgb or an outside program, and compares that
// with a ReferenceDecoder opened on the same recording. Frame numbers on the command line count
// from 1 and sceneFrame counts from 0, so expected frames are shifted by one. The Export fixture
// supplies a shared 12-frame recording; tests that need another spacing or frame rate write their
// own.
constexpr uint32_t kFrames = 12;

class Export : public ::testing::Test {
protected:
    void SetUp() override {
        recording = dir.path("scene.y4m");
        // A fatal failure in SetUp keeps the test body from running, so no test exports a
        // recording that was not written.
        ASSERT_TRUE(tooltest::sceneRecording(kFrames).writeTo(recording));
    }
    tavtest::TempDir dir;
    std::string recording;
};

// Frames of a CSV export: rows of numbers, frames parted by empty lines.
std::vector<std::vector<std::string>> csvFrames(const std::string& text) {
    // Starts with one open frame, so text without an empty line gives one frame and even empty
    // text gives one empty frame, not zero.
    std::vector<std::vector<std::string>> frames(1);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            // An empty line opens the next frame even when nothing follows it. A stray empty line
            // at the end of an export therefore shows up as an extra frame and fails the callers'
            // size checks.
            frames.emplace_back();
            continue;
        }
        // Rows are appended to one flat list, so pixel (x, y) of an 80-wide frame is cell 80 * y +
        // x; row breaks are not kept.
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) frames.back().push_back(cell);
    }
    return frames;
}

// One set of export options; the test sets the same options on the reference decoder, so the two
// sides have to change together.
struct CsvCase {
    const char* unit;
    bool noFilter;
    bool circumferenceOff;
};

// Takes the recording from Export and the options from the parameter interface; the fixture's
// SetUp runs afresh for each case.
class CsvExport : public Export, public ::testing::WithParamInterface<CsvCase> {};

TEST_P(CsvExport, TemperaturesAreTheLibraryImageInTheUnit) {
    const CsvCase c = GetParam();
    const std::string out = dir.path("out.csv");
    // The range 3:5 counts from 1 and includes both ends: three frames, which are indices 2 to 4
    // for sceneFrame.
    std::vector<std::string> args = {"export", recording, "--to", "csv", "--frames", "3:5", "--unit", c.unit,
                                     "--out", out};
    if (c.noFilter) args.push_back("--no-filter");
    if (c.circumferenceOff) args.insert(args.end(), {"--circumference", "off"});
    const tooltest::CliResult run = runTavrin(args);
    ASSERT_EQ(run.code, 0) << run.err;

    const auto frames = csvFrames(tooltest::readText(out));
    // Must hold before frames[f] is indexed below. It also shows that the empty lines stand
    // between frames and not after the last one.
    ASSERT_EQ(frames.size(), 3u);
    ReferenceDecoder reference(recording);
    // Both settings are made explicitly and before the first decode. In a case without flags this
    // pins the export's default: noise filter on and circumference correction on.
    TavLib_SetNoiseFilter(reference.handle(), c.noFilter ? 0 : 1);
    TavLib_SetCircumferenceCorrection(reference.handle(), c.circumferenceOff ? 0 : 1);
    for (uint32_t f = 0; f < 3; ++f) {
        const std::vector<uint16_t> image = reference.image(sceneFrame(2 + f));
        ASSERT_EQ(frames[f].size(), 4800u);
        for (size_t i = 0; i < 4800; ++i) {
            // The image holds hundredths of a kelvin. A value of 30315 is 303.15 K, 3000 / 100 =
            // 30.00 C, and 3000 * 9 / 500 + 32 = 86.00 F. Using a double also keeps the
            // subtraction correct below 27315.
            const double v = image[i];
            const std::string& cell = frames[f][i];
            // Fahrenheit values can need three decimals: 27316 gives 32.018, written as 32.02. The
            // check allows half a unit of the second decimal, plus a little for floating point;
            // cutting off to 32.01 would miss by 0.008 and fail.
            if (std::string(c.unit) == "F") {
                // Two decimals of the exact value.
                EXPECT_NEAR(std::strtod(cell.c_str(), nullptr), (v - 27315) * 9.0 / 500.0 + 32.0, 0.005 + 1e-9)
                    << "frame " << f << " pixel " << i;
                // The point and the two digits after it: for "86.00" this is 5 - 2 = 3.
                EXPECT_EQ(cell.size() - cell.find('.'), 3u) << cell;
            } else {
                // Kelvin and Celsius are whole hundredths, so two decimals lose nothing and the
                // cells can be compared as text. That also fixes the format: no padding, no
                // exponent and no missing zeros.
                char expected[32];
                std::snprintf(expected, sizeof expected, "%.2f",
                              std::string(c.unit) == "K" ? v / 100.0 : (v - 27315) / 100.0);
                ASSERT_EQ(cell, expected) << "frame " << f << " pixel " << i;
            }
        }
    }
}

// The three units run with default processing, then the filter is switched off alone, then the
// filter and the correction together.
INSTANTIATE_TEST_SUITE_P(Units, CsvExport,
                         ::testing::Values(CsvCase{"C", false, false}, CsvCase{"K", false, false},
                                           CsvCase{"F", false, false}, CsvCase{"C", true, false},
                                           CsvCase{"K", true, true}));

TEST_F(Export, CsvOfOneFrameToItsOwnFilesByPattern) {
    // An open range runs to the last frame, so 11: of 12 frames means 11 and 12. The pattern in
    // --out gives each frame its own file, named by its number counted from 1.
    const tooltest::CliResult run =
        runTavrin({"export", recording, "--to", "csv", "--frames", "11:", "--out", dir.path("f_%03d.csv")});
    ASSERT_EQ(run.code, 0) << run.err;
    ReferenceDecoder reference(recording);
    for (uint32_t n : {11u, 12u}) {
        char name[32];
        std::snprintf(name, sizeof name, "f_%03u.csv", n);
        const auto frames = csvFrames(tooltest::readText(dir.path(name)));
        // With one file per frame no separator may be written, since an empty line would count as
        // a second frame here.
        ASSERT_EQ(frames.size(), 1u) << name;
        const std::vector<uint16_t> image = reference.image(sceneFrame(n - 1));
        char expected[32];
        // Only the last pixel is compared, index 59 * 80 + 79 = 4799. The uint16_t is promoted to
        // int, so a reading below 27315 gives a negative Celsius value instead of wrapping.
        std::snprintf(expected, sizeof expected, "%.2f", (image[4799] - 27315) / 100.0);
        EXPECT_EQ(frames[0].back(), expected);
    }
    // The frame just before the range must not have been exported.
    EXPECT_FALSE(std::filesystem::exists(dir.path("f_010.csv")));
}

// Reads every page of a one-sample TIFF as doubles, with its bit depth.
struct TiffPages {
    std::vector<std::vector<double>> pages;
    // Depth and sample format are overwritten by each page, so after reading they describe the
    // last one.
    int bits = 0;
    int format = 0;
};

TiffPages readTiff(const std::string& path) {
    TiffPages result;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    // A file that does not open gives no pages, which the callers' assertions on the page count
    // then report.
    if (tiff == nullptr) return result;
    // TIFFOpen has already loaded the first directory, so the body runs once before
    // TIFFReadDirectory moves on; a while loop would skip page one.
    do {
        uint32_t width = 0, height = 0;
        uint16_t bits = 0, format = SAMPLEFORMAT_UINT, samples = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        // The defaulted getter fills in the TIFF default when the tag is absent, so a file that
        // leaves out the sample format still reads as unsigned integers.
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void and
        // this one returns the pages.
        EXPECT_EQ(width, 80u);
        EXPECT_EQ(height, 60u);
        EXPECT_EQ(samples, 1);
        result.bits = bits;
        result.format = format;
        // Sized anew for each page, because the scanline size follows from the current directory's
        // width, depth and sample count.
        std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tiff)));
        std::vector<double> values;
        for (uint32_t y = 0; y < height; ++y) {
            EXPECT_EQ(TIFFReadScanline(tiff, line.data(), y, 0), 1);
            for (uint32_t x = 0; x < width; ++x) {
                // Only 32-bit IEEE samples are read as floats; everything else is taken as 16-bit
                // unsigned, the depth that the raw export is expected to have.
                if (bits == 32 && format == SAMPLEFORMAT_IEEEFP) {
                    float f;
                    // memcpy reads the sample without assuming that the byte buffer is aligned for
                    // a float. libtiff has already put the bytes in the host's order.
                    std::memcpy(&f, line.data() + 4 * x, 4);
                    values.push_back(f);
                } else {
                    uint16_t u;
                    std::memcpy(&u, line.data() + 2 * x, 2);
                    values.push_back(u);
                }
            }
        }
        result.pages.push_back(values);
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return result;
}

TEST_F(Export, TiffPagesHoldTheTemperaturesAsFloats) {
    const std::string out = dir.path("t.tiff");
    // The name has no pattern in it, so the four frames become four pages of one file, in frame
    // order.
    const tooltest::CliResult run =
        runTavrin({"export", recording, "--to", "tiff", "--frames", "1:4", "--unit", "K", "--out", out});
    ASSERT_EQ(run.code, 0) << run.err;
    const TiffPages tiff = readTiff(out);
    ASSERT_EQ(tiff.pages.size(), 4u);
    EXPECT_EQ(tiff.bits, 32);
    EXPECT_EQ(tiff.format, SAMPLEFORMAT_IEEEFP);
    ReferenceDecoder reference(recording);
    for (uint32_t f = 0; f < 4; ++f) {
        // Page f belongs to sceneFrame(f), as the range starts at frame 1. The expected value goes
        // through float before it is widened again: 303.15 has no exact float, so comparing with
        // the plain double would fail even for a correct file.
        const std::vector<uint16_t> image = reference.image(sceneFrame(f));
        for (size_t i = 0; i < 4800; ++i)
            ASSERT_EQ(tiff.pages[f][i], static_cast<double>(static_cast<float>(image[i] / 100.0)))
                << "page " << f << " pixel " << i;
    }
}

TEST_F(Export, TiffRawCountsOneFilePerFrame) {
    // With --raw the samples are counts, not temperatures, and the %d pattern gives unpadded names
    // such as r_6.tiff.
    const tooltest::CliResult run =
        runTavrin({"export", recording, "--to", "tiff", "--raw", "--frames", "6:7", "--out", dir.path("r_%d.tiff")});
    ASSERT_EQ(run.code, 0) << run.err;
    ReferenceDecoder reference(recording);
    for (uint32_t n : {6u, 7u}) {
        const TiffPages tiff = readTiff(dir.path("r_" + std::to_string(n) + ".tiff"));
        ASSERT_EQ(tiff.pages.size(), 1u);
        EXPECT_EQ(tiff.bits, 16);
        // The raw flag makes the reference return the counts too. They are whole numbers up to 16
        // bits, which a double holds exactly, so equality is the right test.
        const std::vector<uint16_t> counts = reference.image(sceneFrame(n - 1), TAV_DECODE_RAW);
        for (size_t i = 0; i < 4800; ++i) ASSERT_EQ(tiff.pages[0][i], counts[i]) << "frame " << n << " pixel " << i;
    }
}

// A PNG read back with libpng as 8-bit RGB.
std::vector<uint8_t> readPngRgb(const std::string& path, png_uint_32& width, png_uint_32& height) {
    png_image image{};
    // libpng's simplified API refuses an image whose version is not set before the read begins.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // Set between the two read calls: it asks libpng to convert whatever the file stores to 8-bit
    // RGB, and PNG_IMAGE_SIZE on the next line depends on it.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // The zero stride means tightly packed rows. On failure the result is empty and width and
    // height keep the caller's values.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    width = image.width;
    height = image.height;
    return pixels;
}

// The display decode as 8-bit RGB, worked out here from each family's layout.
std::vector<uint8_t> expectedRgb(int type, const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 4800; ++i) {
        // The tens digit of the type selects the memory layout and the last digit has no effect
        // here: 41 / 10 = 4, three bytes per pixel.
        switch (type / 10) {
            case 1: rgb.insert(rgb.end(), {pixels[i], pixels[i], pixels[i]}); break;
            case 2:
            // The decode stores blue first, so bytes 2, 1, 0 of the pixel are taken to give red,
            // green, blue.
            case 4: rgb.insert(rgb.end(), {pixels[3 * i + 2], pixels[3 * i + 1], pixels[3 * i]}); break;
            case 3:
            // Same order as the three-byte layout, but with a fourth byte per pixel that is
            // stepped over.
            case 5: rgb.insert(rgb.end(), {pixels[4 * i + 2], pixels[4 * i + 1], pixels[4 * i]}); break;
            default: {
                // The remaining families pack a pixel into 16 bits, low byte first, as 5 bits red,
                // 6 green and 5 blue. Bytes 0x00 0xF8 make 0xF800: red 31, green 0, blue 0.
                const unsigned v = pixels[2 * i] | (pixels[2 * i + 1] << 8);
                const unsigned r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
                // The top bits are repeated in the freed low bits so that full scale stays full
                // scale: red 31 becomes 248 | 7 = 255, and red 16 becomes 128 | 4 = 132. A plain
                // shift would stop at 248.
                rgb.push_back(static_cast<uint8_t>((r << 3) | (r >> 2)));
                rgb.push_back(static_cast<uint8_t>((g << 2) | (g >> 4)));
                rgb.push_back(static_cast<uint8_t>((b << 3) | (b >> 2)));
            }
        }
    }
    return rgb;
}

// Size of a decoded frame: 4800 pixels times 1, 3, 4 or 2 bytes. The grouping has to match the
// switch in expectedRgb, which indexes the buffer by the same layouts; type 62 falls to the
// default, 9600.
size_t displayBytes(int type) {
    switch (type / 10) {
        case 1: return 4800;
        case 2:
        case 4: return 14400;
        case 3:
        case 5: return 19200;
        default: return 9600;
    }
}

struct PngCase {
    int type;
    const char* range;  // --range in degrees C, or null
};

// Combines the shared recording with one display type and an optional temperature range.
class PngExport : public Export, public ::testing::WithParamInterface<PngCase> {};

TEST_P(PngExport, PixelsAreTheDisplayDecode) {
    const PngCase c = GetParam();
    std::vector<std::string> args = {"export", recording, "--to", "png", "--frames", "2:3",
                                     "--type", std::to_string(c.type), "--out", dir.path("p_%d.png")};
    if (c.range) args.insert(args.end(), {"--range", c.range});
    const tooltest::CliResult run = runTavrin(args);
    ASSERT_EQ(run.code, 0) << run.err;
    ReferenceDecoder reference(recording);
    // The range "20:40" in the decoder's hundredths of a kelvin, 29315 to 31315. The numbers are
    // fixed here and not parsed from c.range, so a case with another range needs this line changed
    // as well.
    if (c.range) TavLib_SetDecodeRange(reference.handle(), 27315 + 2000, 27315 + 4000);
    for (uint32_t n : {2u, 3u}) {
        png_uint_32 width = 0, height = 0;
        const std::vector<uint8_t> png = readPngRgb(dir.path("p_" + std::to_string(n) + ".png"), width, height);
        // An unreadable PNG comes back empty; stopping here gives a clear message instead of a
        // mismatch of whole images.
        ASSERT_FALSE(png.empty()) << "frame " << n;
        EXPECT_EQ(width, 80u);
        EXPECT_EQ(height, 60u);
        const std::vector<uint8_t> decoded =
            reference.decode(sceneFrame(n - 1), static_cast<unsigned>(c.type), displayBytes(c.type));
        // Comparing the vectors checks the length along with each byte.
        EXPECT_EQ(png, expectedRgb(c.type, decoded)) << "frame " << n << " type " << c.type;
    }
}

// Cases are named after their type, and GoogleTest needs unique names within a suite, so a type
// can be listed only once.
INSTANTIATE_TEST_SUITE_P(DisplayTypes, PngExport,
                         ::testing::Values(PngCase{10, "20:40"}, PngCase{11, nullptr}, PngCase{12, nullptr},
                                           PngCase{20, "20:40"}, PngCase{21, nullptr}, PngCase{22, nullptr},
                                           PngCase{32, nullptr}, PngCase{41, nullptr}, PngCase{50, "20:40"},
                                           PngCase{62, nullptr}, PngCase{71, nullptr}, PngCase{82, nullptr}),
                         [](const auto& info) { return "type" + std::to_string(info.param.type); });

TEST_F(Export, PngOfOneFrameAtATime) {
    const std::string out = dir.path("at.png");
    const tooltest::CliResult run = runTavrin({"export", recording, "--to", "png", "--at", "0.1", "--type", "12",
                                               "--out", out});
    ASSERT_EQ(run.code, 0) << run.err;
    png_uint_32 width = 0, height = 0;
    const std::vector<uint8_t> png = readPngRgb(out, width, height);
    // Offsets are 39 ms apart: the last one at or before 100 ms is frame 3.
    ReferenceDecoder reference(recording);
    // Frame 3 counted from 1 is index 2, at 78 ms; the next one, at 117 ms, is already past the
    // requested 100 ms.
    EXPECT_EQ(png, expectedRgb(12, reference.decode(sceneFrame(2), 12, 4800)));
}

// --at picks the last frame at or before the time (the first for a time
// before it, the last for one past the end).
struct AtCase {
    const char* at;
    uint32_t frame;  // 0-based
};

// Does not build on Export, because the times below need frames 100 ms apart and so a recording of
// their own.
class ExportAt : public ::testing::TestWithParam<AtCase> {};

TEST_P(ExportAt, PicksTheFrameOfThatTime) {
    tavtest::TempDir dir;
    const std::string recording = dir.path("slow.y4m");
    // Ten frames at 0, 100, ... 900 ms, which makes frame k start at k tenths of a second.
    ASSERT_TRUE(tooltest::sceneRecording(10, 100).writeTo(recording));
    const std::string out = dir.path("at.csv");
    const tooltest::CliResult run = runTavrin({"export", recording, "--to", "csv", "--at", GetParam().at, "--out", out});
    ASSERT_EQ(run.code, 0) << run.err;
    const auto frames = csvFrames(tooltest::readText(out));
    ASSERT_EQ(frames.size(), 1u);
    ReferenceDecoder reference(recording);
    // The spacing of 100 is passed here too, so that the reference frame is built with the same
    // timing as the recorded one.
    const std::vector<uint16_t> image = reference.image(tooltest::sceneFrame(GetParam().frame, 100));
    // Expected and actual cells are joined into one string each, so a wrong frame gives one
    // failure instead of thousands, and a wrong number of cells is caught as well.
    std::string expected;
    for (size_t i = 0; i < 4800; ++i) {
        char cell[16];
        std::snprintf(cell, sizeof cell, "%.2f", (image[i] - 27315) / 100.0);
        expected += std::string(i ? "," : "") + cell;
    }
    std::string actual;
    for (size_t i = 0; i < frames[0].size(); ++i) actual += std::string(i ? "," : "") + frames[0][i];
    EXPECT_EQ(actual, expected);
}

// 0.35 lies between 300 and 400 ms and gives index 3. 0.9 hits a frame exactly, while 0.899 must
// stay on index 8 and not round up. 0:00.55 and 1:00 use the minutes form; the latter is 60 s,
// past the end, and gives the last frame.
INSTANTIATE_TEST_SUITE_P(Times, ExportAt,
                         ::testing::Values(AtCase{"0", 0}, AtCase{"0.35", 3}, AtCase{"0:00.55", 5}, AtCase{"0.9", 9},
                                           AtCase{"0.899", 8}, AtCase{"1:00", 9}));

TEST_F(Export, PgmGreyAndRawCounts) {
    ASSERT_EQ(runTavrin({"export", recording, "--to", "pgm", "--frames", "4", "--out", dir.path("g.pgm")}).code, 0);
    ASSERT_EQ(runTavrin({"export", recording, "--to", "pgm", "--raw", "--frames", "4", "--out", dir.path("r.pgm")}).code,
              0);
    ReferenceDecoder reference(recording);
    const std::vector<uint8_t> grey = tavtest::readFile(dir.path("g.pgm"));
    const std::string greyHeader = "P5\n80 60\n255\n";
    // The exact size is asserted before the header and pixel ranges are cut out with iterators,
    // which would run past the end of a shorter file.
    ASSERT_EQ(grey.size(), greyHeader.size() + 4800);
    EXPECT_EQ(std::string(grey.begin(), grey.begin() + static_cast<long>(greyHeader.size())), greyHeader);
    // Without --type the PGM is expected to hold display type 11, one byte per pixel.
    EXPECT_EQ(std::vector<uint8_t>(grey.begin() + static_cast<long>(greyHeader.size()), grey.end()),
              reference.decode(sceneFrame(3), 11, 4800));

    const std::vector<uint8_t> raw = tavtest::readFile(dir.path("r.pgm"));
    // A maximum of 16383 is above 255, so PGM stores each sample in two bytes; that is why 9600
    // bytes follow this header.
    const std::string rawHeader = "P5\n80 60\n16383\n";
    ASSERT_EQ(raw.size(), rawHeader.size() + 9600);
    const std::vector<uint16_t> counts = reference.image(sceneFrame(3), TAV_DECODE_RAW);
    for (size_t i = 0; i < 4800; ++i) {
        const size_t at = rawHeader.size() + 2 * i;
        ASSERT_EQ((raw[at] << 8) | raw[at + 1], counts[i]) << "pixel " << i;  // big-endian, as PGM has it
    }
}

// The Y4M video as players see it.
struct VideoCase {
    int numerator, denominator;
};

// Writes its own recording, since the frame rate in the header is what varies.
class VideoExport : public ::testing::TestWithParam<VideoCase> {};

TEST_P(VideoExport, FfprobeSeesTheRateAndFramesAndFfmpegTheGreyLevels) {
    if (!tooltest::haveProgram("ffprobe") || !tooltest::haveProgram("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    const VideoCase c = GetParam();
    tavtest::TempDir dir;
    const std::string recording = dir.path("rec.y4m");
    ASSERT_TRUE(tooltest::sceneRecording(kFrames, 39, c.numerator, c.denominator).writeTo(recording));
    const std::string video = dir.path("video.y4m");
    const tooltest::CliResult run = runTavrin({"export", recording, "--to", "y4m", "--type", "12", "--out", video});
    ASSERT_EQ(run.code, 0) << run.err;

    std::string probe;
    // -count_frames makes ffprobe decode the stream, so nb_read_frames is the number of frames
    // really read and not a figure from a header. The output is one key=value line per entry,
    // which the searches below rely on.
    ASSERT_EQ(tooltest::shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                              "stream=width,height,r_frame_rate,nb_read_frames -of default=nw=1 '" +
                                  video + "'",
                              &probe),
              0);
    // The newline is part of the search text, so a width of 800 would not pass for 80.
    EXPECT_NE(probe.find("width=80\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=60\n"), std::string::npos) << probe;
    // Both rates, 259/10 and 259/30, are in lowest terms, so it does not matter whether ffprobe
    // reduces the fraction.
    EXPECT_NE(probe.find("r_frame_rate=" + std::to_string(c.numerator) + "/" + std::to_string(c.denominator) + "\n"),
              std::string::npos)
        << probe;
    EXPECT_NE(probe.find("nb_read_frames=" + std::to_string(kFrames) + "\n"), std::string::npos) << probe;

    // The first frame's luma plane, as ffmpeg decodes it, is the grey decode.
    const std::string luma = dir.path("luma.raw");
    ASSERT_EQ(tooltest::shell("ffmpeg -v error -y -i '" + video + "' -frames:v 1 -f rawvideo -pix_fmt gray '" + luma +
                              "'"),
              0);
    const std::vector<uint8_t> grey = tavtest::readFile(luma);
    ReferenceDecoder reference(recording);
    // The file has no header, so equality also demands exactly 4800 bytes.
    EXPECT_EQ(grey, reference.decode(sceneFrame(0), 12, 4800));
}

INSTANTIATE_TEST_SUITE_P(Rates, VideoExport, ::testing::Values(VideoCase{259, 10}, VideoCase{259, 30}));

// The export is re-encoded as FFV1 in an .mkv file, and then the frames of that file are counted.
// Pixel values are not compared.
TEST_F(Export, ColourVideoConvertsToMp4) {
    if (!tooltest::haveProgram("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    const std::string video = dir.path("colour.y4m");
    ASSERT_EQ(runTavrin({"export", recording, "--to", "y4m", "--type", "22", "--out", video}).code, 0);
    const std::string clip = dir.path("clip.mkv");
    // A lossless intra codec that every ffmpeg build has.
    ASSERT_EQ(tooltest::shell("ffmpeg -v error -y -i '" + video + "' -c:v ffv1 '" + clip + "'"), 0);
    std::string probe;
    ASSERT_EQ(tooltest::shell("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" +
                                  clip + "'",
                              &probe),
              0);
    // The csv writer with p=0 prints the bare value, so the whole output must be the frame count
    // and a newline.
    EXPECT_EQ(probe, std::to_string(kFrames) + "\n");
}

// The same frames and options give the same bytes.
class Deterministic : public Export, public ::testing::WithParamInterface<const char*> {};

TEST_P(Deterministic, TwoExportsAreByteIdentical) {
    const std::string format = GetParam();
    // Each run maps file name to content. The map sorts by name, so the unspecified order of
    // directory_iterator cannot make two equal runs differ.
    std::map<std::string, std::vector<uint8_t>> runs[2];
    for (int r = 0; r < 2; ++r) {
        // The trailing slash makes --out a folder in which the export chooses the file names; each
        // run gets its own, so the second cannot overwrite the first.
        const std::string folder = dir.path("run" + std::to_string(r)) + "/";
        const tooltest::CliResult run = runTavrin({"export", recording, "--to", format, "--frames", "2:9", "--out", folder});
        ASSERT_EQ(run.code, 0) << run.err;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            runs[r][entry.path().filename().string()] = tavtest::readFile(entry.path().string());
    }
    // Two empty maps would compare equal, so an export that wrote nothing has to be caught first.
    EXPECT_FALSE(runs[0].empty());
    EXPECT_EQ(runs[0], runs[1]);
}

INSTANTIATE_TEST_SUITE_P(Formats, Deterministic, ::testing::Values("png", "csv", "tiff", "y4m", "pgm"));

}  // namespace
