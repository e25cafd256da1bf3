// tavrin-view without a window: its options, the temperature texts and
// CSV, the window's layout and pointer mapping, and the hand-off of frames
// from the delivery thread to the main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tavrin_view/frame_ring.h"
#include "tavrin_view/thermal.h"
#include "tavrin_view/view_options.h"

namespace {

using namespace tavview;

// Puts the program name in front, because the parser takes its arguments in the form of main()
// with argv[0] first.
bool parse(std::vector<const char*> args, ViewOptions& options, std::string& error) {
    args.insert(args.begin(), "tavrin-view");
    return parseViewOptions(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(TavrinViewOptions, AcceptedOptions) {
    ViewOptions o;
    std::string error;
    ASSERT_TRUE(parse({}, o, error));
    EXPECT_EQ(o.cameraIndex, 0);
    EXPECT_TRUE(o.playbackFile.empty());
    EXPECT_FALSE(o.virtualCamera);
    EXPECT_EQ(o.palette, Palette::Iron);
    EXPECT_EQ(o.gain, Gain::Histogram);

    ASSERT_TRUE(parse({"walk.y4m", "--palette", "rainbow", "--gain", "manual", "--range", "-5.5:30.25", "--size",
                       "800x600", "--status", "--smooth"},
                      o, error))
        << error;
    EXPECT_EQ(o.playbackFile, "walk.y4m");
    EXPECT_EQ(o.palette, Palette::Rainbow);
    EXPECT_EQ(o.gain, Gain::Manual);
    // The range is kept in hundredths of a degree, so -5.5 becomes -550 and 30.25 becomes 3025.
    EXPECT_EQ(o.rangeLow, -550);
    EXPECT_EQ(o.rangeHigh, 3025);
    EXPECT_EQ(o.width, 800);
    EXPECT_EQ(o.height, 600);
    EXPECT_TRUE(o.status && o.smooth);

    ASSERT_TRUE(parse({"--camera", "2"}, o, error));
    EXPECT_EQ(o.cameraIndex, 2);
    // Starts from fresh options, so an empty playbackFile shows that the camera's path was not
    // mistaken for a recording.
    ViewOptions byPath;
    ASSERT_TRUE(parse({"--camera", "usb-7a56-2310-serial-0102030405060708-if00"}, byPath, error));
    EXPECT_EQ(byPath.cameraPath, "usb-7a56-2310-serial-0102030405060708-if00");
    EXPECT_TRUE(byPath.playbackFile.empty());
    // --replay turns the virtual camera on by itself, which is why --virtual-rate is accepted here
    // without --virtual.
    ASSERT_TRUE(parse({"--replay", "r.y4m", "--virtual-rate", "259/10", "--headless-frames", "5"}, o, error));
    EXPECT_TRUE(o.virtualCamera);
    EXPECT_EQ(o.replayFile, "r.y4m");
    EXPECT_EQ(o.virtualRateNumerator, 259u);
    EXPECT_EQ(o.virtualRateDenominator, 10u);
    EXPECT_EQ(o.headlessFrames, 5);
}

TEST(TavrinViewOptions, RefusedOptions) {
    // Covers unknown options, missing or malformed values, values out of range, an option given
    // twice, and sources that exclude each other. A reversed range such as 30:20 is refused and
    // not swapped.
    const std::vector<std::vector<const char*>> cases = {
        {"--bogus"},
        {"--palette"},
        {"--palette", "blue"},
        {"--gain", "auto"},
        {"--range", "30:20"},
        {"--range", "20"},
        {"--range", "a:b"},
        {"--size", "100x100"},
        {"--size", "640"},
        {"--headless-frames", "0"},
        {"--virtual-rate", "259/0", "--virtual"},
        {"--virtual-rate", "259/10"},
        {"--virtual", "--virtual"},
        {"--virtual", "a.y4m"},
        {"--replay", "a.y4m", "b.y4m"},
        {"a.y4m", "b.y4m"},
        {"--camera", ""},
    };
    for (const auto& c : cases) {
        // Options and error are new for each case, so a message left by an earlier case cannot
        // satisfy the check below.
        ViewOptions o;
        std::string error;
        EXPECT_FALSE(parse(c, o, error)) << c[0];
        EXPECT_FALSE(error.empty()) << c[0];
    }
}

TEST(TavrinViewThermal, TemperatureTextsAreExact) {
    // 27314 needs its minus sign although its whole part is 0. 27314 and 27316 are 31.982 and
    // 32.018 degrees Fahrenheit, so they also show rounding to the nearest hundredth, down and up.
    const struct {
        uint16_t centikelvin;
        const char* celsius;
        const char* fahrenheit;
    } cases[] = {
        {27315, "0.00", "32.00"},   {29815, "25.00", "77.00"}, {27314, "-0.01", "31.98"},
        {25315, "-20.00", "-4.00"}, {37315, "100.00", "212.00"}, {27316, "0.01", "32.02"},
        {0, "-273.15", "-459.67"},  {30000, "26.85", "80.33"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatTemperature(c.centikelvin, false), c.celsius) << c.centikelvin;
        EXPECT_EQ(formatTemperature(c.centikelvin, true), c.fahrenheit) << c.centikelvin;
    }
}

TEST(TavrinViewThermal, StatsAndCsv) {
    std::vector<uint16_t> t(kFramePixels, 29815);
    t[5] = 29000;
    t[6] = 29000;  // the first of equals counts
    // The maximum sits in the last pixel, so a scan that stops early would miss it.
    t[4799] = 31000;
    const FrameStats s = statsOf(t.data());
    EXPECT_EQ(s.minimum, 29000);
    EXPECT_EQ(s.minimumAt, 5);
    EXPECT_EQ(s.maximum, 31000);
    EXPECT_EQ(s.maximumAt, 4799);
    EXPECT_EQ(s.centreAt, 30 * 80 + 40);

    const std::string csv = temperatureCsv(t.data());
    // The last row ends with a newline too, and 79 commas a row mean that there is none after the
    // last cell.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 60);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), ','), 60 * 79);
    // 36 characters are six cells of five characters, each with its comma. 29000 is 16.85 degrees
    // Celsius, and 31000 in the last cell is 36.85.
    EXPECT_EQ(csv.substr(0, 36), "25.00,25.00,25.00,25.00,25.00,16.85,");
    EXPECT_EQ(csv.substr(csv.size() - 12), "25.00,36.85\n");
}

TEST(TavrinViewThermal, LayoutKeepsTheShapeAndMapsThePointer) {
    struct Case {
        int w, h;
        bool smooth, seek;
    };
    for (const Case c : {Case{640, 480, false, false}, Case{640, 480, true, false}, Case{1280, 720, false, true},
                         Case{300, 900, true, true}, Case{1000, 300, false, false}}) {
        const Layout l = layoutFor(c.w, c.h, c.smooth, c.seek);
        const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h);
        EXPECT_LE(l.picture.x + l.picture.w, l.pictureArea.w) << at;
        EXPECT_LE(l.picture.y + l.picture.h, l.pictureArea.h) << at;
        // A 4:3 picture has w * 3 equal to h * 4. The tolerance allows for rounding when the
        // picture is not made of whole squares.
        EXPECT_NEAR(l.picture.w * 3, l.picture.h * 4, 4) << at;
        if (!c.smooth) {
            EXPECT_EQ(l.picture.w % 80, 0) << at;
        }
        EXPECT_EQ(l.readout.y + l.readout.h, c.h) << at;
        EXPECT_EQ(l.seekBar.w > 0, c.seek) << at;
        // Takes every seventh row and every ninth column, and each centre must map back to the
        // pixel it came from. cx and cy start at -1, so values that were not written cannot pass.
        for (int row = 0; row < 60; row += 7)
            for (int column = 0; column < 80; column += 9) {
                int x = 0, y = 0, cx = -1, cy = -1;
                pixelCentre(l, column, row, x, y);
                ASSERT_TRUE(pixelUnder(l, x, y, cx, cy)) << at;
                EXPECT_EQ(cx, column) << at;
                EXPECT_EQ(cy, row) << at;
            }
        int cx = 0, cy = 0;
        // The picture's edges are half open: the column just left of it and the row just below it
        // are already outside.
        EXPECT_FALSE(pixelUnder(l, l.picture.x - 1, l.picture.y, cx, cy));
        EXPECT_FALSE(pixelUnder(l, l.picture.x, l.picture.y + l.picture.h, cx, cy));
    }
    // Nearest scaling at 640 x 480: whole squares of 7 x 7.
    EXPECT_EQ(layoutFor(640, 480, false, false).picture.w, 560);
}

// Stores n in the first four bytes so that numberOf() can tell which frame came out of the ring.
std::vector<unsigned char> numbered(uint32_t n) {
    std::vector<unsigned char> frame(kRawFrameBytes, 0);
    std::memcpy(frame.data(), &n, sizeof n);
    return frame;
}
uint32_t numberOf(const std::array<unsigned char, kRawFrameBytes>& frame) {
    uint32_t n = 0;
    std::memcpy(&n, frame.data(), sizeof n);
    return n;
}

TEST(TavrinViewRing, OrderDropsTheOldestAndRejectsPartialFrames) {
    FrameRing ring(4);
    std::array<unsigned char, kRawFrameBytes> out{};
    EXPECT_FALSE(ring.pop(out));
    // push() returns true when the frame goes into an empty ring. The second push returns false,
    // and after the ring has been emptied the push of frame 7 returns true again.
    EXPECT_TRUE(ring.push(numbered(1).data(), kRawFrameBytes)) << "the first frame wakes the main thread";
    EXPECT_FALSE(ring.push(numbered(2).data(), kRawFrameBytes));
    EXPECT_FALSE(ring.push(numbered(3).data(), 9600));
    EXPECT_FALSE(ring.push(nullptr, kRawFrameBytes));
    // The ring already holds 1 and 2. Frames 3 and 4 fill it, then 5 pushes out 1 and 6 pushes out
    // 2, so 3 to 6 remain.
    for (uint32_t n = 3; n <= 6; ++n) ring.push(numbered(n).data(), kRawFrameBytes);
    const FrameRing::Counters c = ring.counters();
    // Received counts the refused pushes as well: two good ones, two refused and four more make 8.
    EXPECT_EQ(c.received, 8u);
    EXPECT_EQ(c.rejected, 2u);
    EXPECT_EQ(c.dropped, 2u);
    EXPECT_EQ(c.waiting, 4u);
    for (uint32_t n = 3; n <= 6; ++n) {
        ASSERT_TRUE(ring.pop(out));
        EXPECT_EQ(numberOf(out), n);
    }
    EXPECT_FALSE(ring.pop(out));
    EXPECT_TRUE(ring.push(numbered(7).data(), kRawFrameBytes));
    // Frame 7 was still waiting, and clearing with true counts it as dropped, which takes the
    // count from 2 to 3.
    ring.clear(true);
    EXPECT_EQ(ring.counters().dropped, 3u);
    EXPECT_FALSE(ring.pop(out));
}

TEST(TavrinViewRing, AConsumerThatKeepsUpGetsEveryFrameInOrder) {
    FrameRing ring(8);
    constexpr uint32_t kFrames = 20000;
    // The producer holds back while the ring is full. It is the only one that adds frames, so the
    // room it has seen cannot vanish before its push, and nothing is dropped.
    std::thread producer([&] {
        for (uint32_t n = 1; n <= kFrames; ++n) {
            while (ring.counters().waiting == 8) std::this_thread::yield();
            ring.push(numbered(n).data(), kRawFrameBytes);
        }
    });
    std::array<unsigned char, kRawFrameBytes> out{};
    uint32_t expected = 1;
    while (expected <= kFrames) {
        // An empty ring is simply asked again, so this loop spins until the producer has caught
        // up.
        if (!ring.pop(out)) continue;
        ASSERT_EQ(numberOf(out), expected);
        ++expected;
    }
    // Joined before the counters are read, so the totals are final.
    producer.join();
    EXPECT_EQ(ring.counters().dropped, 0u);
    EXPECT_EQ(ring.counters().received, kFrames);
}

}  // namespace
