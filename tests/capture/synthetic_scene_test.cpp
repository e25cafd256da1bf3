// The virtual camera's synthetic scene: deterministic frames, the
// telemetry words a camera fills in (clock, flat-field corrections, sensor
// temperature), and pictures that the library decodes to the temperatures
// of the scene: a room near 22 C, a person near 34 C, a small hot object.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "capture/capture_fixture.h"

namespace captest {
namespace {

// 80 columns by 60 rows. At two bytes a pixel the picture takes 9600 bytes, which is where the
// footer starts.
constexpr int kPixels = 4800;

// Times are in milliseconds of the camera clock, fpat and hout in hundredths of a kelvin. fpatfc
// and houtfc hold the same two readings as they were at the last correction, and 0 before the
// first.
struct Footer {
    uint16_t marker;
    uint32_t time;
    uint32_t fcs;
    uint16_t fpat, hout, fpatfc, houtfc;
    uint32_t timeFfc;
};

// Reads without a length check, so frame must be a whole raw frame, not just the picture.
Footer footerOf(const unsigned char* frame) {
    const unsigned char* f = frame + 9600;
    auto word = [&](int k) { return wordAt(f, static_cast<size_t>(2 * k)); };
    // The 32-bit times are stored low word first: a clock of 650000 is 0xEB10 in word 1 and 9 in
    // word 2. fcs is the two bits 4 and 5 of byte 6, hence a value from 0 to 3.
    return Footer{word(0),  static_cast<uint32_t>(word(1) | word(2) << 16), static_cast<uint32_t>((f[6] >> 4) & 3),
                  word(24), word(26), word(29), word(32), static_cast<uint32_t>(word(30) | word(31) << 16)};
}

TavVirtualScene sceneWith(uint32_t seed, int32_t warmUp = 0, uint32_t ffcInterval = 180000) {
    TavVirtualScene scene;
    // Fills the scene first; the two fields set below would be overwritten if this came after
    // them.
    TavVirtual_DefaultScene(&scene, seed);
    scene.warmUp = warmUp;
    scene.ffcIntervalMilliseconds = ffcInterval;
    return scene;
}

std::vector<unsigned char> render(const TavVirtualScene& scene, uint32_t frameIndex, uint32_t clock) {
    std::vector<unsigned char> frame(kRawFrameBytes);
    // ASSERT cannot be used in a function that returns a value, so a failed render is reported and
    // the test goes on with the buffer as it is.
    EXPECT_EQ(TavVirtual_RenderSceneFrame(&scene, frameIndex, clock, frame.data(), kRawFrameBytes), TAV_OK);
    return frame;
}

// The decoded image of a frame in degrees C, or empty when the library
// gives no image.
std::vector<double> decodeCelsius(TavDevice* handle, const unsigned char* frame) {
    unsigned char out[2 * kPixels];
    const TavResult result = TavLib_Decode(handle, frame, out, sizeof out, 0, TAV_DECODE_IMAGE);
    // Called whether or not the decode gave an image, hence before the result is looked at.
    TavLib_FinishDecode(handle);
    if (result != TAV_OK) return {};
    std::vector<double> celsius(kPixels);
    // A pixel is hundredths of a kelvin, low byte first: 29515 is 295.15 K, or 22.00 C.
    for (int i = 0; i < kPixels; ++i) celsius[i] = (out[2 * i] | out[2 * i + 1] << 8) / 100.0 - 273.15;
    return celsius;
}

// Takes a copy because nth_element reorders the values, and the caller's image must keep its pixel
// order. An even count gives the upper of the two middle values, not their mean; an empty list
// gives 0.
double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The three things in the picture, as a viewer would judge them.
void expectPlausible(const std::vector<double>& celsius) {
    // Stops an empty image from a failed decode here, before max_element is dereferenced. It
    // leaves only this function; the calling test goes on.
    ASSERT_EQ(celsius.size(), static_cast<size_t>(kPixels));
    std::vector<double> body;
    for (double t : celsius) {
        // The band lies between the room at 22 and the hot object above 55, so it picks out the
        // person. A few blurred edge pixels in it hardly move the median.
        if (t > 28.0 && t < 45.0) body.push_back(t);
    }
    // The median of the whole picture is the room's temperature as long as the room fills more
    // than half of it.
    EXPECT_NEAR(median(celsius), 22.0, 1.0) << "background";
    EXPECT_GE(body.size(), 300u) << "no person in the picture";
    EXPECT_NEAR(median(body), 34.0, 1.0) << "person";
    const double hottest = *std::max_element(celsius.begin(), celsius.end());
    EXPECT_GT(hottest, 55.0) << "hot object";
    EXPECT_LT(hottest, 65.0) << "hot object";
}

using SyntheticScene = CaptureTest;

TEST_F(SyntheticScene, FramesFollowFromTheSeedAlone) {
    const TavVirtualScene scene = sceneWith(7);
    // The clock is an argument, so no real time enters the frame and equal arguments must give
    // equal bytes.
    const auto a = render(scene, 3, 650000);
    EXPECT_EQ(render(scene, 3, 650000), a);
    const auto otherSeed = render(sceneWith(8), 3, 650000);
    EXPECT_NE(otherSeed, a);
    // The noise moves from frame to frame; the telemetry does not.
    const auto next = render(scene, 4, 650000);
    EXPECT_NE(std::vector<unsigned char>(next.begin(), next.begin() + 9600),
              std::vector<unsigned char>(a.begin(), a.begin() + 9600));
    EXPECT_EQ(std::vector<unsigned char>(next.begin() + 9600, next.end()),
              std::vector<unsigned char>(a.begin() + 9600, a.end()));
    // 14-bit counts.
    for (int i = 0; i < kPixels; ++i) EXPECT_LT(wordAt(a.data(), static_cast<size_t>(2 * i)), 0x4000);

    // One byte short, to test the exact limit of the size check.
    unsigned char small[kRawFrameBytes - 1];
    EXPECT_EQ(TavVirtual_RenderSceneFrame(&scene, 0, 0, small, sizeof small), TAV_NOT_ENOUGH_SIZE);
    EXPECT_EQ(TavVirtual_RenderSceneFrame(nullptr, 0, 0, small, kRawFrameBytes), TAV_NULL_POINTER);
    EXPECT_EQ(TavVirtual_RenderSceneFrame(&scene, 0, 0, nullptr, kRawFrameBytes), TAV_NULL_POINTER);
}

TEST_F(SyntheticScene, TheFooterCarriesTheCamerasTelemetry) {
    struct Case {
        uint32_t clock;
        uint32_t ffcInterval;
        // The latest correction at or before the clock, counted from the one at 1000. For 650000
        // and an interval of 180000, three whole intervals fit into 649000, giving 1000 + 3 *
        // 180000 = 541000.
        uint32_t timeFfc;
        uint32_t fcs;
    };
    const Case cases[] = {
        {0, 180000, 0, 0},           // no correction before the first second
        {999, 180000, 0, 0},
        {1000, 180000, 1000, 3},     // the correction at power-on
        {180999, 180000, 1000, 3},
        {181000, 180000, 181000, 3}, // every 3 minutes after it
        {650000, 180000, 541000, 3},
        {650000, 0, 1000, 3},        // only the one at power-on
        {650000, 60000, 601000, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clock << " every " << c.ffcInterval);
        const TavVirtualScene scene = sceneWith(1, 0, c.ffcInterval);
        const auto frame = render(scene, 0, c.clock);
        const Footer f = footerOf(frame.data());
        EXPECT_EQ(f.marker, 0x0009);
        EXPECT_EQ(f.time, c.clock);
        EXPECT_EQ(f.timeFfc, c.timeFfc);
        EXPECT_EQ(f.fcs, c.fcs);
        EXPECT_GT(f.fpat, 29000);  // a sensor between 290 and 320 K
        EXPECT_LT(f.fpat, 32000);
        EXPECT_GT(f.hout, f.fpat);
        if (c.timeFfc != 0) {
            // The values at the correction are the sensor's and housing's then.
            const Footer then = footerOf(render(scene, 0, c.timeFfc).data());
            EXPECT_EQ(f.fpatfc, then.fpat);
            EXPECT_EQ(f.houtfc, then.hout);
        } else {
            EXPECT_EQ(f.fpatfc, 0);
            EXPECT_EQ(f.houtfc, 0);
        }
    }

    // Without telemetry the footer is empty.
    TavVirtualScene quiet = sceneWith(1);
    quiet.telemetry = 0;
    const auto frame = render(quiet, 0, 650000);
    EXPECT_TRUE(std::all_of(frame.begin() + 9600, frame.end(), [](unsigned char b) { return b == 0; }));
}

TEST_F(SyntheticScene, TheSensorWarmsUpThenDriftsSlowly) {
    const TavVirtualScene scene = sceneWith(5);
    const Footer cold = footerOf(render(scene, 0, 1000).data());
    const Footer warm = footerOf(render(scene, 0, 600000).data());
    // 500 hundredths, so the sensor must have gained more than 5 K between the first second and
    // the tenth minute.
    EXPECT_GT(warm.fpat, cold.fpat + 500) << "no warm-up";
    uint16_t low = warm.fpat, high = warm.fpat;
    // One sample a second, 61 in all. Keeping the lowest and highest also catches a swing that has
    // come back by the end of the minute.
    for (uint32_t t = 600000; t <= 660000; t += 1000) {
        const Footer f = footerOf(render(scene, 0, t).data());
        low = std::min(low, f.fpat);
        high = std::max(high, f.fpat);
    }
    EXPECT_LE(high - low, 20) << "more than 0.2 K in a minute";
}

TEST_F(SyntheticScene, DecodesToTheTemperaturesOfTheScene) {
    int32_t id = 0;
    TavDevice* handle = openCamera(id);
    struct Case {
        const char* name;
        int32_t warmUp;
        uint32_t clock;
    };
    // Corrections fall at 1000, 181000, 361000, 541000 and so on, so 541300 is 0.3 s after one,
    // 700000 is 159 s after the same one, and 200000 is 19 s after the second.
    const Case cases[] = {
        {"steady, long after a correction", 0, 700000},
        {"steady, just after a correction", 0, 541300},
        {"steady, 20 s after a correction", 0, 561000},
        {"warming up after the first correction", 1, 3000},
        {"warming up, a minute on", 1, 60000},
        {"warmed up, after the second correction", 1, 200000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Several seeds, so that the result does not hang on one particular scene.
        for (uint32_t seed : {1u, 2u, 99u}) {
            SCOPED_TRACE(seed);
            const auto frame = render(sceneWith(seed, c.warmUp), 10, c.clock);
            expectPlausible(decodeCelsius(handle, frame.data()));
        }
    }
}

TEST_F(SyntheticScene, NoImageBeforeTheFirstCorrection) {
    int32_t id = 0;
    TavDevice* handle = openCamera(id);
    // At 500 ms the correction at 1000 is still to come, so the footer has no reference values and
    // the decode must refuse rather than give an image.
    const auto frame = render(sceneWith(1, 1), 0, 500);
    unsigned char out[2 * kPixels];
    EXPECT_EQ(TavLib_Decode(handle, frame.data(), out, sizeof out, 0, TAV_DECODE_IMAGE), TAV_INVALID_STATE);
    TavLib_FinishDecode(handle);
}

TEST_F(SyntheticScene, TheLensFallsOffAsMuchAsTheCorrectionGivesBack) {
    int32_t id = 0;
    TavDevice* handle = openCamera(id);
    const auto frame = render(sceneWith(3, 1), 0, 3000);  // a cool sensor: a strong correction
    const auto corrected = decodeCelsius(handle, frame.data());
    // The same frame is decoded before and after this call, so any difference between the images
    // comes from this setting and not from noise.
    TavLib_SetCircumferenceCorrection(handle, 0);
    const auto plain = decodeCelsius(handle, frame.data());
    ASSERT_FALSE(corrected.empty());
    ASSERT_FALSE(plain.empty());
    // The corner loses most; the centre (40, 30) nothing.
    EXPECT_GT(corrected[0] - plain[0], 0.5);
    // Row 30, column 40 in rows of 80 pixels, index 2440; index 0 above is the corner.
    EXPECT_NEAR(corrected[30 * 80 + 40], plain[30 * 80 + 40], 0.05);
}

TEST_F(SyntheticScene, AStreamingCameraShowsTheScene) {
    int32_t id = 0;
    ASSERT_EQ(TavVirtual_PlugSceneCamera(42, &id), TAV_OK);
    TavDevice* handle = openOnly(id);
    FrameLog& log = newLog();
    std::mutex imagesMutex;
    std::vector<std::vector<double>> images;
    log.onFrame = [&](TavDevice* device, const unsigned char* frame, int32_t) {
        auto image = decodeCelsius(device, frame);  // inside the callback
        // Only the push is locked; the decode runs before it.
        std::lock_guard<std::mutex> lock(imagesMutex);
        images.push_back(std::move(image));
    };
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitFor(3));
    ASSERT_EQ(TavLib_CaptureStop(handle), TAV_OK);
    std::lock_guard<std::mutex> lock(imagesMutex);
    // Checked after the stop, on the test thread, so the callback only decodes and stores.
    for (const auto& image : images) expectPlausible(image);
    // A camera that has been on for ten minutes.
    const Delivery first = log.deliveries().front();
    EXPECT_GE(first.clock, 600000u);
    EXPECT_LT(first.clock, 660000u);
}

TEST_F(SyntheticScene, TheCameraClockRunsInRealMilliseconds) {
    int32_t id = 0;
    TavDevice* handle = openCamera(id);
    const TavVirtualScene scene = sceneWith(4, 1, 500);  // just switched on; a correction every 0.5 s
    // Scene and rate are both set before the start, so the first frame already comes from the new
    // scene.
    ASSERT_EQ(TavVirtual_SetStreamScene(id, &scene), TAV_OK);
    ASSERT_EQ(TavVirtual_SetStreamRate(id, 20, 1), TAV_OK);
    FrameLog& log = newLog();
    log.keepBytes = true;
    ASSERT_EQ(TavLib_CaptureSetup(handle, 0, &FrameLog::callback, &log), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    // Long enough for at least four intervals of 500 ms; the last check asks for two different
    // corrections.
    std::this_thread::sleep_for(2200ms);
    ASSERT_EQ(TavLib_CaptureStop(handle), TAV_OK);

    const auto d = log.deliveries();
    const auto bytes = log.bytes();
    ASSERT_GE(d.size(), 10u);
    EXPECT_LT(d.front().clock, 30000u) << "a camera just switched on";
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(d.back().at - d.front().at).count();
    // Both clocks are compared by their span from first to last frame, since they do not count
    // from the same zero. The values are widened to signed first, so a clock running backwards
    // would give a negative span, not a huge one.
    const int64_t camera = static_cast<int64_t>(d.back().clock) - static_cast<int64_t>(d.front().clock);
    EXPECT_NEAR(static_cast<double>(camera), static_cast<double>(wall), 100.0);

    std::vector<uint32_t> corrections;
    for (const auto& frame : bytes) {
        const Footer f = footerOf(frame.data());
        // Before the first correction there is no age to check: at a clock of 900, 900 - 0 would
        // wrongly fail the limit of 500.
        if (f.timeFfc == 0) continue;
        EXPECT_LE(f.timeFfc, f.time);
        // The last correction is less than one interval old: at 1700 it was the one at 1500, 200
        // ms ago.
        EXPECT_LT(f.time - f.timeFfc, 500u);
        // Many frames in a row carry the same correction time; comparing with the last entry
        // counts it once, so 1000, 1000, 1500 gives two.
        if (corrections.empty() || corrections.back() != f.timeFfc) corrections.push_back(f.timeFfc);
    }
    EXPECT_GE(corrections.size(), 2u) << "no flat-field correction while streaming";
}

}  // namespace
}  // namespace captest
