// tavrin-view end to end, in a window on a virtual X display: on a virtual
// camera replaying a crafted recording the picture is the library's decode
// of the frame, the readouts are the library's temperatures, the keys act
// at once, snapshots write the shown picture and the frame's temperatures,
// the camera is picked up again after it was unplugged, recordings play
// with pause, seek and speed, and at 25.9 frames/s every frame is drawn.
// What the viewer says is read from its --status lines.
#include <gtest/gtest.h>

#include <png.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "support/frame_builder.h"
#include "support/recording_builder.h"
#include "tavrin.h"
#include "tavrin_view/thermal.h"
#include "tavrin_view/thermal_view.h"

namespace {

using namespace std::chrono_literals;
using viewer_test::ChildProcess;
using Status = std::map<std::string, std::string>;

// TAVRIN_VIEWER_DIR comes from the build, so the tests run the viewer in that directory and not
// one found on the PATH.
const std::string kViewer = std::string(TAVRIN_VIEWER_DIR) + "/tavrin-view";

// Pixels lie row after row without padding. at() does not check its arguments, so callers keep x
// below width and y below height.
struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Read with libpng, whatever compression the viewer's writer uses.
std::optional<Image> readPng(const std::string& path) {
    png_image png{};
    // libpng checks this field before it reads anything, so it has to be set before the begin
    // call.
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return std::nullopt;
    // The format has to be chosen between the begin and finish calls. It makes libpng convert to
    // four bytes a pixel whatever the file holds, which is why one uint32_t a pixel is enough
    // room.
    png.format = PNG_FORMAT_BGRA;  // little-endian 0xAARRGGBB words
    Image image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.resize(static_cast<size_t>(png.width) * png.height);
    // A row stride of 0 means tightly packed rows, as at() expects. No background colour is
    // needed, because the alpha channel is kept.
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    return image;
}

// A still scene with a temperature of its own in nearly every pixel: a
// gradient, a warm block and one hot pixel.
std::vector<uint8_t> stillFrame() {
    tavrin::test::RawFrame frame;
    frame.steadyFooter();
    // The gradient runs from 7000 at 0,0 to 7000 + 79 * 20 + 59 * 7 = 8993 at 79,59, so the block
    // and the hot pixel both stand above it.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) frame.pixel(x, y, static_cast<uint16_t>(7000 + x * 20 + y * 7));
    for (int y = 20; y < 30; ++y)
        for (int x = 50; x < 62; ++x) frame.pixel(x, y, 10500);
    // This is the one highest raw value in the frame, so the place of the maximum has a single
    // right answer, 12,44.
    frame.pixel(12, 44, 12000);
    return std::vector<uint8_t>(frame.data(), frame.data() + frame.size());
}

// The playback handle is opened just to decode with, so the frames it delivers and the end of the
// file are ignored.
void TAV_CALL ignoreFrame(TavDevice*, const unsigned char*, int32_t, void*) {}
void TAV_CALL ignoreEnd(TavDevice*, void*) {}

// The library's own decode of a frame, through a playback handle of the
// recording (fresh decode settings, as the viewer's camera has them).
struct LibraryDecode {
    // 4800 is 80 x 60, one entry for each sensor pixel, row after row.
    std::vector<uint16_t> temperatures = std::vector<uint16_t>(4800);
    std::vector<uint32_t> pixels = std::vector<uint32_t>(4800);
    bool ok = false;

    // ok stays false until both decodes have succeeded. A constructor cannot return a result, so
    // callers must test ok before they use either vector.
    LibraryDecode(const std::wstring& recording, const std::vector<uint8_t>& frame, unsigned int type) {
        TavDevice* handle = nullptr;
        if (TavLib_FileReadSetup(&handle, recording.c_str(), &ignoreFrame, &ignoreEnd, nullptr) != TAV_OK) return;
        // The sizes are in bytes: 4800 two-byte temperatures are 9600 and 4800 four-byte pixels
        // are 19200. If the first decode fails the second is not tried, and the handle is released
        // either way.
        ok = TavLib_Decode(handle, frame.data(), reinterpret_cast<unsigned char*>(temperatures.data()), 9600, 0,
                           TAV_DECODE_IMAGE) == TAV_OK &&
             TavLib_Decode(handle, frame.data(), reinterpret_cast<unsigned char*>(pixels.data()), 19200, 0, type) ==
                 TAV_OK;
        TavLib_Release(handle);
    }
};

// Computes the expected text without the viewer's own formatting, so a mistake there cannot hide
// in both sides of a comparison.
std::string celsius(uint16_t centikelvin) {
    const int c = int{centikelvin} - 27315;
    char text[16];
    // The sign is written separately because the whole part alone would lose it: 27314 gives c =
    // -1, and -1 / 100 is 0, yet the text must be "-0.01".
    std::snprintf(text, sizeof text, "%s%d.%02d", c < 0 ? "-" : "", std::abs(c) / 100, std::abs(c) % 100);
    return text;
}

// Runs one viewer on a display of its own. A test drives it with xdotool() or press() and follows
// it with waitFor(), which reads the log the viewer is writing. GoogleTest builds a new fixture
// for each test, so the directory, display, viewer and reading position are not shared between
// tests.
class TavrinView : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing tool skips the test, while a display that is installed but does not start
        // fails it and prints the server's log.
        if (!viewer_test::onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        if (!viewer_test::onPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
        ASSERT_TRUE(display.start(dir.path("xvfb.log"))) << viewer_test::readText(dir.path("xvfb.log"));
    }

    // The software renderer, so the picture does not depend on a GL driver.
    std::vector<std::string> environment() const {
        // abort_on_error makes an AddressSanitizer finding end the viewer with an abort, so it
        // cannot pass for a normal exit with code 0. Leak checking is turned off.
        return {"DISPLAY=" + display.name(), "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1",
                "SDL_AUDIODRIVER=dummy", "SDL_RENDER_DRIVER=software"};
    }

    bool start(std::vector<std::string> options) {
        // The common options go in front of the test's own, with the program path first as
        // argv[0]. The output directory is the test's temporary one, so snapshots written by a key
        // land there.
        options.insert(options.begin(), {kViewer, "--status", "--output-dir", dir.path("")});
        return viewer.start(options, environment(), dir.path("viewer.log"));
    }

    bool xdotool(const std::vector<std::string>& arguments) {
        ChildProcess tool;
        // With --sync the search waits until a window whose name starts with tavrin-view exists.
        // That window is then %1 for the commands chained behind it in the same call.
        std::vector<std::string> argv = {"xdotool", "search", "--sync", "--name", "^tavrin-view"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        if (!tool.start(argv, environment(), dir.path("xdotool.log"))) return false;
        // A tool that is still running after 20 s counts as a failure, just like a nonzero exit
        // code.
        return tool.wait(20s) == std::optional<int>(0);
    }
    // The focus change is waited for before the key is sent, so the key does not go out while the
    // window is still without focus.
    bool press(const std::string& key) { return xdotool({"windowfocus", "--sync", "%1", "key", key}); }

    std::string log() const { return viewer_test::readText(dir.path("viewer.log")); }

    // Parses the whole log afresh on each call. A line such as "status event=tick drawn=5" becomes
    // {event: tick, drawn: 5}; other lines are passed over, as are words without an equals sign.
    std::vector<Status> statusLines() const {
        std::vector<Status> lines;
        std::istringstream in(log());
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("status ", 0) != 0) continue;
            Status status;
            // 7 is the length of "status " with its space.
            std::istringstream words(line.substr(7));
            std::string word;
            while (words >> word)
                if (const size_t at = word.find('='); at != std::string::npos)
                    status[word.substr(0, at)] = word.substr(at + 1);
            lines.push_back(status);
        }
        return lines;
    }

    // Waits for a status line after the ones already looked at that
    // `wanted` accepts; the lines looked at are not looked at again.
    std::optional<Status> waitFor(const std::function<bool(const Status&)>& wanted,
                                  std::chrono::milliseconds timeout = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The log only grows, so `looked` still points at the right place after it is read
            // again. A match is consumed too, which is why two waits for a tick return two
            // different ticks. Lines that did not match are gone for later waits, so a test must
            // wait for events in the order in which they are logged.
            const std::vector<Status> lines = statusLines();
            for (; looked < lines.size(); ++looked)
                if (wanted(lines[looked])) return lines[looked++];
            // The deadline is tested after the lines, so the log is read at least once whatever
            // the timeout. A viewer that has ended stops the wait early instead of using up the
            // whole timeout.
            if (std::chrono::steady_clock::now() >= deadline || !viewer.running()) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
    }
    // The lambda copies key and value, because the arguments are often temporaries that are gone
    // by the time waitFor() calls it. A line without the key does not match.
    static std::function<bool(const Status&)> has(const std::string& key, const std::string& value) {
        return [=](const Status& s) { return s.count(key) && s.at(key) == value; };
    }
    // A missing key counts as 0, so a condition such as drawn >= 2 simply stays false until the
    // counter appears. Text that is not a number makes std::stoull throw.
    static uint64_t number(const Status& s, const std::string& key) {
        return s.count(key) ? std::stoull(s.at(key)) : 0;
    }

    // The result of press() is not looked at: if the key does not arrive, the viewer does not exit
    // in time and the wait reports it.
    bool quitWith0() {
        press("q");
        const std::optional<int> code = viewer.wait(20s);
        return code == std::optional<int>(0);
    }

    // Members are destroyed in reverse order, so the viewer goes before the display it draws on,
    // and the directory with their logs goes last. Keep this order when adding members.
    tavtest::TempDir dir;
    viewer_test::XvfbDisplay display;
    ChildProcess viewer;
    // Index of the first status line that waitFor() has not looked at yet.
    size_t looked = 0;
};

// Whether the snapshot's picture area is the decode `expected` scaled to
// whole squares, apart from the markers of the minimum, maximum and centre.
bool pictureIs(const Image& image, const std::vector<uint32_t>& expected, const tavview::FrameStats& stats,
               std::string& why) {
    // The layout is worked out for nearest scaling and no seek bar, so this check does not fit a
    // snapshot taken with --smooth or during playback of a file.
    const tavview::Layout layout = tavview::layoutFor(image.width, image.height, false, false);
    const tavview::Rect& p = layout.picture;
    // At 640 x 480 the picture is 560 wide, which makes squares of 560 / 80 = 7. The test for zero
    // width also keeps the divisions by scale below from dividing by zero.
    if (p.w % 80 != 0 || p.w / 80 != p.h / 60 || p.w == 0) {
        why = "the picture is not whole squares";
        return false;
    }
    std::vector<std::pair<int, int>> markers;
    // An index counts along the rows, so 3532 is column 3532 % 80 = 12 and row 3532 / 80 = 44.
    for (int index : {stats.minimumAt, stats.maximumAt, stats.centreAt}) {
        int x = 0, y = 0;
        tavview::pixelCentre(layout, index % 80, index / 80, x, y);
        markers.emplace_back(x, y);
    }
    const int scale = p.w / 80;
    for (int y = p.y; y < p.y + p.h; ++y)
        for (int x = p.x; x < p.x + p.w; ++x) {
            bool nearMarker = false;
            // The markers are drawn over the picture, so a square around each one, a pixel wider
            // than the marker radius on every side, is left out of the comparison.
            for (auto [mx, my] : markers)
                nearMarker |= std::abs(x - mx) <= tavview::kMarkerRadius + 1 &&
                              std::abs(y - my) <= tavview::kMarkerRadius + 1;
            if (nearMarker) continue;
            // Goes back from the window to the sensor. With a scale of 7, offsets 0 to 6 belong to
            // column 0 and offset 20 to column 2.
            const int column = (x - p.x) / scale, row = (y - p.y) / scale;
            const uint32_t want = expected[static_cast<size_t>(row * 80 + column)];
            // The match must be exact, alpha included. The first difference ends the check, and
            // `why` names both the window pixel and the sensor pixel.
            if (image.at(x, y) != want) {
                char text[128];
                std::snprintf(text, sizeof text, "window pixel %d,%d (sensor %d,%d) is %08X, the library gives %08X",
                              x, y, column, row, image.at(x, y), want);
                why = text;
                return false;
            }
        }
    return true;
}

TEST_F(TavrinView, ReplayShowsTheLibrarysPictureAndTemperaturesAndKeysActAtOnce) {
    const std::vector<uint8_t> frame = stillFrame();
    tavtest::RecordingBuilder recording;
    // The same frame is recorded 40 times, 40 ms apart, so it does not matter which one the viewer
    // is showing when a picture or a temperature is compared.
    for (uint32_t n = 1; n <= 40; ++n) recording.record((n - 1) * 40, n, &frame);
    ASSERT_TRUE(recording.writeTo(dir.path("still.y4m")));
    // Iron with nonlinear gain is what the viewer must show at the start. Rainbow with linear gain
    // is what it must show after the palette and gain keys further down.
    const LibraryDecode iron(dir.widePath("still.y4m"), frame, unsigned{TAV_DECODE_BGRA32_IRON} + TAV_GAIN_NONLINEAR);
    const LibraryDecode rainbow(dir.widePath("still.y4m"), frame, unsigned{TAV_DECODE_BGRA32_RAINBOW} + TAV_GAIN_LINEAR);
    ASSERT_TRUE(iron.ok && rainbow.ok);
    // The positions come from the temperatures, which do not depend on the palette, so they serve
    // for both pictures.
    const tavview::FrameStats stats = tavview::statsOf(iron.temperatures.data());

    const std::string shown = dir.path("shown.png");
    ASSERT_TRUE(start({"--replay", dir.path("still.y4m"), "--snapshot", shown}));
    ASSERT_TRUE(waitFor([](const Status& s) { return number(s, "drawn") >= 2; })) << log();
    // Reads the --snapshot file again and again until it holds the expected picture or 15 s are
    // over. An unreadable file or an old picture is just a reason to try again, and `why` keeps
    // the last reason for the failure message.
    const auto showsPicture = [&](const std::vector<uint32_t>& expected, std::string& why) {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::optional<Image> image = readPng(shown);
            why = "no readable snapshot";
            if (image && image->width == 640 && image->height == 480 && pictureIs(*image, expected, stats, why))
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    std::string why;
    EXPECT_TRUE(showsPicture(iron.pixels, why)) << why;
    const std::optional<Status> first = waitFor(has("event", "tick"));
    ASSERT_TRUE(first) << log();
    EXPECT_EQ(first->at("min_c"), celsius(iron.temperatures[static_cast<size_t>(stats.minimumAt)]));
    EXPECT_EQ(first->at("max_c"), celsius(iron.temperatures[static_cast<size_t>(stats.maximumAt)]));
    EXPECT_EQ(first->at("max_at"), "12,44");
    EXPECT_EQ(first->at("centre_c"), celsius(iron.temperatures[30 * 80 + 40]));

    // The readout under the pointer, at a few pixels.
    const tavview::Layout layout = tavview::layoutFor(640, 480, false, false);
    // One pixel on the gradient, one inside the warm block and the last pixel of the sensor, where
    // a mapping that is off by one would fall outside the picture.
    for (auto [column, row] : {std::pair{10, 20}, std::pair{55, 25}, std::pair{79, 59}}) {
        int x = 0, y = 0;
        tavview::pixelCentre(layout, column, row, x, y);
        ASSERT_TRUE(xdotool({"mousemove", "--window", "%1", std::to_string(x), std::to_string(y)}));
        const std::string at = std::to_string(column) + "," + std::to_string(row);
        const std::optional<Status> pointed = waitFor(has("pointer", at), 10s);
        ASSERT_TRUE(pointed) << "no readout at " << at << "\n" << log();
        EXPECT_EQ(pointed->at("pointer_c"), celsius(iron.temperatures[static_cast<size_t>(row * 80 + column)])) << at;
    }

    // Palette and gain keys: what the status says and what is shown.
    ASSERT_TRUE(press("p"));
    // One press leads from iron to rainbow, and below one press leads from histogram to linear
    // gain. Waiting for the status after each key keeps the picture check from starting too early.
    ASSERT_TRUE(waitFor(has("palette", "rainbow"), 10s)) << log();
    ASSERT_TRUE(press("a"));
    ASSERT_TRUE(waitFor(has("gain", "linear"), 10s)) << log();
    EXPECT_TRUE(showsPicture(rainbow.pixels, why)) << why;
    ASSERT_TRUE(press("space"));
    ASSERT_TRUE(waitFor(has("paused", "1"), 10s)) << log();
    // The baseline is a tick logged after the pause was reported, so frames drawn just before the
    // pause are already counted in it.
    const std::optional<Status> frozen = waitFor(has("event", "tick"));
    ASSERT_TRUE(frozen);
    const std::optional<Status> later = waitFor(has("event", "tick"));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->at("drawn"), frozen->at("drawn")) << "a paused picture is not redrawn from new frames";
    // The frozen counter must go on rising, so an unchanged drawn count cannot come from a viewer
    // that has merely stopped working.
    EXPECT_GT(number(*later, "frozen"), number(*frozen, "frozen"));

    // The snapshot key: the PNG of what is shown and the frame's temperatures.
    ASSERT_TRUE(press("k"));
    ASSERT_TRUE(waitFor(has("event", "snapshot"), 10s)) << log();
    std::string png, csv;
    // Leaves the matching line in `png`. If none matches, the loop ends with the log and the
    // assertion below fails.
    for (std::istringstream in(log()); std::getline(in, png);)
        if (png.rfind("snapshot png=", 0) == 0) break;
    ASSERT_EQ(png.rfind("snapshot png=", 0), 0u) << log();
    // The line has the form "snapshot png=A csv=B". The CSV path is cut out first because the next
    // statement overwrites the line. 5 is the length of " csv=" and 13 that of "snapshot png=".
    csv = png.substr(png.find(" csv=") + 5);
    png = png.substr(13, png.find(" csv=") - 13);
    const std::optional<Image> saved = readPng(png);
    ASSERT_TRUE(saved) << png;
    EXPECT_TRUE(pictureIs(*saved, rainbow.pixels, stats, why)) << why;
    std::istringstream values(viewer_test::readText(csv));
    std::string line;
    int rows = 0;
    while (std::getline(values, line)) {
        std::istringstream cells(line);
        std::string cell;
        int column = 0;
        while (std::getline(cells, cell, ',')) {
            const size_t index = static_cast<size_t>(rows * 80 + column);
            // The column is checked before the temperature is looked up, so a row with too many
            // cells fails here and is not compared with the start of the next row.
            ASSERT_LT(column, 80);
            ASSERT_EQ(cell, celsius(iron.temperatures[index])) << "row " << rows << " column " << column;
            ++column;
        }
        ASSERT_EQ(column, 80) << "row " << rows;
        ++rows;
    }
    EXPECT_EQ(rows, 60);
    EXPECT_TRUE(quitWith0()) << log();
}

TEST_F(TavrinView, UnpluggedCameraShowsTheMessageAndIsPickedUpAgain) {
    ASSERT_TRUE(start({"--virtual"}));
    ASSERT_TRUE(waitFor([](const Status& s) { return number(s, "drawn") >= 3; })) << log();
    // The same key unplugs the virtual camera and, pressed again, plugs it back in.
    ASSERT_TRUE(press("v"));
    const std::optional<Status> gone = waitFor(has("event", "unplugged"), 10s);
    ASSERT_TRUE(gone) << log();
    EXPECT_EQ(gone->at("camera"), "none");
    EXPECT_NE(log().find("camera unplugged"), std::string::npos);
    // A later tick must still report no camera, which also shows that the viewer keeps running
    // without one.
    const std::optional<Status> idle = waitFor(has("event", "tick"));
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->at("camera"), "none");

    ASSERT_TRUE(press("v"));
    const std::optional<Status> back = waitFor(has("event", "plugged"), 10s);
    ASSERT_TRUE(back) << log();
    EXPECT_EQ(back->at("camera"), "shown");
    // Counting starts from the value at the moment of plugging in, so frames drawn before the
    // camera was unplugged cannot satisfy the wait.
    const uint64_t before = number(*back, "drawn");
    ASSERT_TRUE(waitFor([&](const Status& s) { return number(s, "drawn") >= before + 3; })) << log();
    EXPECT_TRUE(quitWith0()) << log();
}

TEST_F(TavrinView, PlaybackPausesSeeksAndChangesSpeed) {
    const std::vector<uint8_t> frame = stillFrame();
    tavtest::RecordingBuilder recording;
    // 201 frames at steps of 100 ms run from 0 to 20000 ms. 200 frames would end at 19.9 s, and a
    // step of 5 s would not be exactly a quarter.
    for (uint32_t n = 1; n <= 201; ++n) recording.record((n - 1) * 100, n, &frame);  // 20 s
    ASSERT_TRUE(recording.writeTo(dir.path("long.y4m")));
    ASSERT_TRUE(start({dir.path("long.y4m")}));
    ASSERT_TRUE(waitFor([](const Status& s) { return number(s, "drawn") >= 2; })) << log();

    // Playback is paused first so that the position stands still and the seek alone moves it.
    ASSERT_TRUE(press("space"));
    const std::optional<Status> paused = waitFor(has("event", "pause"), 10s);
    ASSERT_TRUE(paused) << log();
    EXPECT_EQ(paused->at("paused"), "1");
    const double at = std::stod(paused->at("position"));
    ASSERT_TRUE(press("Right"));
    const std::optional<Status> sought = waitFor(has("event", "seek"), 10s);
    ASSERT_TRUE(sought) << log();
    // The position is a fraction of the recording, so 5 s of 20 s add 0.25. The tolerance of 0.03
    // is 0.6 s.
    EXPECT_NEAR(std::stod(sought->at("position")), at + 0.25, 0.03);  // 5 s of 20

    ASSERT_TRUE(press("bracketright"));
    const std::optional<Status> faster = waitFor(has("event", "speed"), 10s);
    ASSERT_TRUE(faster);
    EXPECT_EQ(faster->at("speed"), "2");
    // Two steps down from 2 pass through normal speed to 0.5. The wait asks for the final value
    // and so skips the line in between.
    ASSERT_TRUE(press("bracketleft"));
    ASSERT_TRUE(press("bracketleft"));
    ASSERT_TRUE(waitFor(has("speed", "0.5"), 10s)) << log();

    // A click in the middle of the seek bar.
    const tavview::Rect bar = tavview::layoutFor(640, 480, false, true).seekBar;
    ASSERT_TRUE(xdotool({"mousemove", "--window", "%1", std::to_string(bar.x + bar.w / 2),
                         std::to_string(bar.y + bar.h / 2), "click", "1"}));
    const std::optional<Status> middle = waitFor(has("event", "seek"), 10s);
    ASSERT_TRUE(middle) << log();
    EXPECT_NEAR(std::stod(middle->at("position")), 0.5, 0.03);

    ASSERT_TRUE(press("space"));
    // Pausing and resuming both log the event "pause"; the paused field tells which of the two it
    // was.
    const std::optional<Status> resumed = waitFor(has("event", "pause"), 10s);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->at("paused"), "0");
    const uint64_t before = number(*resumed, "drawn");
    ASSERT_TRUE(waitFor([&](const Status& s) { return number(s, "drawn") > before; })) << log();
    EXPECT_TRUE(quitWith0()) << log();
}

// The virtual camera at 25.9 frames/s: in 10 s (259 frames) every frame
// that arrives is drawn. The ring of waiting frames absorbs a slow moment
// (a sanitizer build on a busy machine); none may be dropped.
TEST_F(TavrinView, EveryFrameIsDrawnAt25_9FramesPerSecond) {
    ASSERT_TRUE(start({"--virtual", "--virtual-rate", "259/10"}));
    const std::optional<Status> first = waitFor([](const Status& s) { return number(s, "drawn") >= 1; });
    ASSERT_TRUE(first) << log();
    const uint64_t start = number(*first, "drawn");
    const std::optional<Status> after =
        waitFor([&](const Status& s) { return number(s, "drawn") >= start + 259; }, 60s);
    ASSERT_TRUE(after) << log();
    // Goes through the whole log from the start, not just the lines after `looked`, so a drop
    // reported at any point fails the test.
    for (const Status& s : statusLines()) {
        ASSERT_EQ(s.at("dropped"), "0") << log();
        ASSERT_EQ(s.at("rejected"), "0");
    }
    EXPECT_GE(number(*after, "drawn"), 250u);
    // With nothing dropped or rejected, the difference between received and drawn is the number of
    // frames still waiting.
    EXPECT_LE(number(*after, "received") - number(*after, "drawn"), 32u) << "frames waiting beyond the ring";
    EXPECT_TRUE(quitWith0()) << log();
}

// Without a display: --headless-frames draws off screen and ends.
TEST(TavrinViewHeadless, DrawsTheFramesOffScreenWritesTheSnapshotAndEnds) {
    tavtest::TempDir dir;
    ChildProcess viewer;
    // DISPLAY is set to nothing, so the viewer cannot reach an X server by way of the caller's
    // environment.
    ASSERT_TRUE(viewer.start({kViewer, "--virtual", "--headless-frames", "3", "--snapshot", dir.path("h.png"),
                              "--size", "400x300", "--palette", "grey"},
                             {"DISPLAY=", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"}, dir.path("log")));
    const std::optional<int> code = viewer.wait(60s);
    ASSERT_TRUE(code) << viewer_test::readText(dir.path("log"));
    EXPECT_EQ(*code, 0) << viewer_test::readText(dir.path("log"));
    const std::optional<Image> image = readPng(dir.path("h.png"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 400);
    EXPECT_EQ(image->height, 300);
    // A grey picture: the centre of the picture area is grey.
    const tavview::Layout layout = tavview::layoutFor(400, 300, false, false);
    // The sample lies three pixels in from the top left corner of the picture area. Grey means
    // that red, green and blue are equal, so the shade itself is not checked.
    const uint32_t centre = image->at(layout.picture.x + 3, layout.picture.y + 3);
    EXPECT_EQ((centre >> 16) & 0xFF, centre & 0xFF);
    EXPECT_EQ((centre >> 8) & 0xFF, centre & 0xFF);
}

// The README's picture: the virtual camera's scene in iron with histogram
// gain at 640 x 480, drawn off screen, kept in the build tree as
// tests/viewers/tavrin-view.png (docs/tavrin-view.png is a copy of it).
TEST(TavrinViewHeadless, DrawsTheReadmesPictureOfTheScene) {
    const std::string out = std::string(TAVRIN_VIEW_SCREENSHOT);
    // The file stays in the build tree between runs, so an old one is removed first. Otherwise a
    // viewer that writes nothing could still pass the size checks.
    std::remove(out.c_str());
    tavtest::TempDir dir;
    ChildProcess viewer;
    ASSERT_TRUE(viewer.start({kViewer, "--virtual", "--headless-frames", "30", "--snapshot", out, "--size", "640x480",
                              "--palette", "iron"},
                             {"DISPLAY=", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"}, dir.path("log")));
    const std::optional<int> code = viewer.wait(60s);
    ASSERT_TRUE(code) << viewer_test::readText(dir.path("log"));
    EXPECT_EQ(*code, 0) << viewer_test::readText(dir.path("log"));
    const std::optional<Image> image = readPng(out);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 640);
    EXPECT_EQ(image->height, 480);
}

TEST(TavrinViewHeadless, UsageAndBadOptions) {
    tavtest::TempDir dir;
    // The exit codes differ by kind: 0 for help, 2 for options that are refused and 1 for a
    // recording that cannot be played. The last case asks for headless frames, so it needs no
    // display.
    const struct {
        std::vector<std::string> options;
        int code;
        const char* says;
    } cases[] = {
        {{"--help"}, 0, "usage: tavrin-view"},
        {{"--palette", "blue"}, 2, "is not grey, iron or rainbow"},
        {{"--virtual", "--replay", "x.y4m"}, 2, "give one of them"},
        {{"--range", "40:20"}, 2, "LOW below HIGH"},
        {{"--virtual-rate", "259/10"}, 2, "needs --virtual"},
        {{dir.path("missing.y4m"), "--headless-frames", "1"}, 1, "cannot play"},
    };
    for (const auto& c : cases) {
        ChildProcess viewer;
        std::vector<std::string> argv = {kViewer};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        // The loop runs by reference, so &c - cases is the index of the case and each run gets a
        // log of its own.
        const std::string log = dir.path("log" + std::to_string(&c - cases));
        ASSERT_TRUE(viewer.start(argv, {"DISPLAY=", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"}, log));
        EXPECT_EQ(viewer.wait(30s), std::optional<int>(c.code)) << c.options[0];
        EXPECT_NE(viewer_test::readText(log).find(c.says), std::string::npos) << viewer_test::readText(log);
    }
}

}  // namespace
