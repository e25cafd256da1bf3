// The viewer skeleton with a fake runtime and a fake camera: start-up, the
// key loop, and the frame callback's counting and drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_viewer.h"
#include "raw_frame.h"
#include "scope_filter/scope_filter_program.h"
#include "scope_gamma/scope_gamma_program.h"
#include "scope_intensity/scope_intensity_program.h"

namespace {

using viewer::Picture;
using viewer_test::FakeCamera;
using viewer_test::FakeRuntime;
using viewer_test::RawFrame;

using Calls = std::vector<std::string>;

// Drives the viewer skeleton at two levels. The first tests call FrameRenderer::onFrame directly
// with a spy pipeline, and check which frames are drawn and what lands in the picture. The later
// ones mostly run the whole main program with a fake runtime and camera, where the onSleep hook
// plays the user: it sets the held keys or a close request before the next poll. A script has to
// end in X or a close request, otherwise the key loop goes on.
constexpr uint32_t kGrey(int g) { return 0xFF000000u + static_cast<uint32_t>(g) * 0x010101u; }

// A program whose pipeline hands out grey levels chosen by the test and
// notes the frame count at each call.
struct SpyProgram {
    // The pipeline lambda keeps `this`, so the spy must stay where it was built; a copy's pipeline
    // would still write to the first object.
    SpyProgram() {
        program.title = "spy (tavrin)";
        program.legend = "[F]ilter     [G]amma     e[X]it";
        program.pipeline = [this](const uint8_t*, viewer::GreyLevels& out) {
            // The count is read while the pipeline runs, so the tests also fix that a frame is
            // counted before it is drawn.
            renderedAt.push_back(renderer ? renderer->frameCount() : 0);
            out = grey;
        };
    }
    viewer::ViewerProgram program;
    viewer::GreyLevels grey{};
    std::vector<uint32_t> renderedAt;
    const viewer::FrameRenderer* renderer = nullptr;
};

class FrameCallbackTest : public ::testing::Test {
protected:
    // The renderer is built from spy.program and runtime, so both must be declared before it:
    // members are constructed in the order of declaration. The spy learns the renderer's address
    // afterwards, and until then it would note 0.
    FrameCallbackTest() : renderer(spy.program, runtime) { spy.renderer = &renderer; }

    // Only the announced length varies; the buffer behind it keeps its full 10240 bytes. A short
    // frame is thus played by passing a smaller number.
    void deliver(int frames, int32_t length = viewer_test::kFrameBytes) {
        for (int n = 0; n < frames; ++n) renderer.onFrame(frame.data(), length);
    }

    SpyProgram spy;
    FakeRuntime runtime;
    viewer::FrameRenderer renderer;
    RawFrame frame{7000};
};

TEST_F(FrameCallbackTest, FirstNineteenFramesShowOnlyPleaseWaitAndDots) {
    deliver(19);
    EXPECT_EQ(renderer.frameCount(), 19u);
    EXPECT_TRUE(spy.renderedAt.empty());
    EXPECT_EQ(runtime.renderedFrames(), 0u);

    Picture expected;
    // The words take 11 columns and the 19 dots bring the cursor to column 30, still on the first
    // row of 60 characters.
    expected.print("please wait" + std::string(19, '.'), false);
    const Picture shown = runtime.picture();
    EXPECT_EQ(shown.cursorRow(), 0);
    EXPECT_EQ(shown.cursorColumn(), 30);
    EXPECT_TRUE(std::equal(shown.pixels(), shown.pixels() + Picture::kWidth * Picture::kHeight, expected.pixels()));
}

TEST_F(FrameCallbackTest, FrameTwentyIsTheFirstDrawnThenEveryFourth) {
    deliver(41);
    // Frame 41 is delivered as well but is not a multiple of four, which leaves six drawn frames.
    EXPECT_EQ(spy.renderedAt, (std::vector<uint32_t>{20, 24, 28, 32, 36, 40}));
    EXPECT_EQ(runtime.renderedFrames(), 6u);
    EXPECT_EQ(runtime.picture().cursorColumn(), 30) << "no text after the start-up";
}

TEST_F(FrameCallbackTest, ShortFramesCountButAreNotDrawn) {
    deliver(19);
    // One byte less than the 4800 * 2 = 9600 bytes of the image. Frame 20 would otherwise have
    // been drawn, and its turn is not made up at frame 22 or 23: the next drawing is at 24.
    renderer.onFrame(frame.data(), 9599);  // frame 20
    renderer.onFrame(nullptr, 0);          // frame 21
    deliver(2);                            // frames 22, 23
    deliver(1, 9600);                      // frame 24: exactly the image
    EXPECT_EQ(renderer.frameCount(), 24u);
    EXPECT_EQ(spy.renderedAt, (std::vector<uint32_t>{24}));
}

// A camera pixel becomes a block of 480 / 80 = 6 pixels a side. Level 1 therefore starts at x = 6
// and ends at x = 11, and both ends are sampled to catch a block that is shifted or too small.
TEST_F(FrameCallbackTest, GreyLevelsBecomeOpaqueGreyBlocks) {
    spy.grey[0] = 0;
    spy.grey[1] = 255;
    spy.grey[2] = 0x7F;
    deliver(20);
    const Picture shown = runtime.picture();
    EXPECT_EQ(shown.pixel(0, 0), 0xFF000000u);
    EXPECT_EQ(shown.pixel(5, 5), 0xFF000000u);
    EXPECT_EQ(shown.pixel(6, 0), 0xFFFFFFFFu);
    EXPECT_EQ(shown.pixel(11, 5), 0xFFFFFFFFu);
    EXPECT_EQ(shown.pixel(12, 0), 0xFF7F7F7Fu);
}

TEST_F(FrameCallbackTest, LastCameraPixelCoversTheBottomRightBlock) {
    // The index is 80 * row + column, so 4799 = 80 * 59 + 79. The left and upper neighbours get
    // levels of their own, so a block that is off by one pixel shows up at x = 473 or y = 353.
    spy.grey[4799] = 200;           // (79, 59)
    spy.grey[4798] = 10;            // (78, 59)
    spy.grey[4799 - 80] = 20;       // (79, 58)
    deliver(20);
    const Picture shown = runtime.picture();
    for (int y = 354; y <= 359; ++y) {
        for (int x = 474; x <= 479; ++x) ASSERT_EQ(shown.pixel(x, y), kGrey(200)) << x << "," << y;
        EXPECT_EQ(shown.pixel(473, y), kGrey(10));
    }
    for (int x = 474; x <= 479; ++x) EXPECT_EQ(shown.pixel(x, 353), kGrey(20));
}

// The text occupied the top 8 rows. The spy's levels are all 0, so any letter that survived would
// stand out against black.
TEST_F(FrameCallbackTest, MosaicPaintsOverTheStartUpText) {
    deliver(20);
    const Picture shown = runtime.picture();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < Picture::kWidth; ++x) ASSERT_EQ(shown.pixel(x, y), 0xFF000000u);
}

TEST_F(FrameCallbackTest, LegendBarWithTheLegendAt4_364) {
    // A white mosaic makes its lower edge visible against the dark bar that starts at row 360.
    spy.grey.fill(255);
    deliver(20);
    const Picture shown = runtime.picture();
    const std::string legend = spy.program.legend;
    for (int y = 360; y < 376; ++y) {
        for (int x = 0; x < Picture::kWidth; ++x) {
            bool ink = false;
            const int gx = x - 4, gy = y - 364;
            // The bounds come first because they guard the lookups below: a negative gx or gy, or
            // a gx past the text, would index outside the legend or the glyph. With 31 characters
            // the text covers x = 4 to 251.
            if (gx >= 0 && gy >= 0 && gy < 8 && gx < 8 * static_cast<int>(legend.size())) {
                // The highest bit of a glyph row is its leftmost pixel. At x = 13, gx is 9:
                // character 1 of the legend, the F, tested with bit 0x40.
                ink = viewer::glyph8x8(static_cast<unsigned char>(legend[gx / 8]))[gy] & (0x80 >> (gx % 8));
            }
            ASSERT_EQ(shown.pixel(x, y), ink ? 0xFFFFFFFFu : 0xFF202020u) << x << "," << y;
        }
    }
    EXPECT_EQ(shown.pixel(479, 359), 0xFFFFFFFFu) << "the mosaic ends at row 359";
}

// The main program against the fake camera.
class MainProgramTest : public ::testing::Test {
protected:
    int run(const viewer::ViewerProgram& program) { return viewer::runViewer(program, runtime, FakeCamera::api()); }

    // Holds `keys` during poll n (1-based) as given, X at the last poll.
    void playKeys(std::vector<std::set<uint8_t>> perPoll) {
        // The closing X is added here, so a script lists just the polls before it. An empty script
        // ends the program at its first poll.
        perPoll.push_back({viewer::kScanX});
        // The hook outlives this call, so it takes its own copy of the script.
        runtime.onSleep = [this, perPoll](int sleeps) {
            const size_t poll = static_cast<size_t>(sleeps) - 1;
            // The loop sleeps before it polls, so sleep 1 sets the keys for poll 1, entry 0. Past
            // the end of the script X stays held, and a loop that missed it once could still
            // finish.
            runtime.held = poll < perPoll.size() ? perPoll[poll] : std::set<uint8_t>{viewer::kScanX};
        };
    }

    FakeRuntime runtime;
    FakeCamera camera;
};

// MainProgramTest is a plain fixture, so the parameter is added through the separate interface
// class.
class NoCamera : public MainProgramTest, public ::testing::WithParamInterface<TavResult> {};

TEST_P(NoCamera, ShowsTheMessageWithALineBreakAndEndsWith0After3s) {
    camera.devicesResult = GetParam();
    viewer::ScopeFilter app;
    EXPECT_EQ(run(app.program()), 0);
    // After a failed search there is no array to give back, so no release call may follow.
    EXPECT_EQ(camera.calls, Calls{"GetDevices"});
    EXPECT_EQ(runtime.sleeps, std::vector<uint32_t>{3000});
    Picture expected;
    expected.print("tavrin device not found (or other error)", true);
    const Picture shown = runtime.picture();
    // The line break moves the cursor to the start of the second row; the 40 characters of the
    // message would not have wrapped by themselves.
    EXPECT_EQ(shown.cursorRow(), 1);
    EXPECT_EQ(shown.cursorColumn(), 0);
    EXPECT_TRUE(std::equal(shown.pixels(), shown.pixels() + Picture::kWidth * Picture::kHeight, expected.pixels()));
}

INSTANTIATE_TEST_SUITE_P(Results, NoCamera,
                         ::testing::Values(TAV_DEVICE_NOT_FOUND, TAV_DEVICE_NOT_READY, TAV_DEVICE_UNSUPPORTED,
                                           TAV_PLATFORM_ERROR, TAV_NO_MEMORY));

TEST_F(MainProgramTest, EmptyArrayWithSuccessIsTreatedAsNoCamera) {
    camera.handleCount = 0;
    viewer::ScopeGamma app;
    EXPECT_EQ(run(app.program()), 0);
    // The search itself succeeded, so the array is released although it holds no camera. The user
    // sees the same three-second wait as after a failure.
    EXPECT_EQ(camera.calls, (Calls{"GetDevices", "ReleaseArray other"}));
    EXPECT_EQ(runtime.sleeps, std::vector<uint32_t>{3000});
}

TEST_F(MainProgramTest, SetsTitleOpensWindowThenLooksForTheCamera) {
    // Without a camera the program ends after its message, so no key script is needed here.
    camera.devicesResult = TAV_DEVICE_NOT_FOUND;
    viewer::ScopeIntensity app;
    run(app.program());
    EXPECT_EQ(runtime.events, (Calls{"title scope_intensity (tavrin)", "open 480x376x32 pages 1"}));
}

TEST_F(MainProgramTest, NoWindowNoCamera) {
    runtime.openSucceeds = false;
    viewer::ScopeGamma app;
    EXPECT_EQ(run(app.program()), viewer::kExitNoWindow);
    // The window is opened before the camera is looked for; when that fails, not a single camera
    // call may be made.
    EXPECT_TRUE(camera.calls.empty());
}

TEST_F(MainProgramTest, FirstCameraGetsTheCommandAndCaptureAndXEndsIt) {
    playKeys({});
    viewer::ScopeFilter app;
    EXPECT_EQ(run(app.program()), 0);
    // The order is the rule being tested: the command goes out before the capture is set up, the
    // capture is stopped before it is released, and the array holding the handle goes last.
    EXPECT_EQ(camera.calls, (Calls{"GetDevices", "CommandSet", "CaptureSetup", "CaptureStart", "CaptureStop",
                                   "CaptureRelease", "ReleaseArray"}));
    EXPECT_EQ(camera.commandHandle, camera.handles[0]);
    EXPECT_EQ(camera.command, (std::vector<int32_t>{512, 28, 2, 1, 0}));
    EXPECT_EQ(camera.setupHandle, camera.handles[0]);
    EXPECT_EQ(camera.rateMode, 0);
    EXPECT_NE(camera.callback, nullptr);
    // One sleep of 500 ms, then the poll that sees X. A loop that polled before sleeping would
    // give a different count.
    EXPECT_EQ(runtime.sleeps, std::vector<uint32_t>{500});
}

// None of the three failures may end the program, nor may they spoil the clean-up: the array is
// still released last. Three empty polls and the one with X make four sleeps.
TEST_F(MainProgramTest, FailedCommandSetupOrStartKeepTheLoopRunningUntilX) {
    camera.commandResult = TAV_PLATFORM_ERROR;
    camera.setupResult = TAV_INVALID_STATE;
    camera.startResult = TAV_INVALID_STATE;
    playKeys({{}, {}, {}});
    viewer::ScopeGamma app;
    EXPECT_EQ(run(app.program()), 0);
    EXPECT_EQ(runtime.sleeps.size(), 4u);
    EXPECT_EQ(camera.calls.back(), "ReleaseArray");
}

TEST_F(MainProgramTest, CloseRequestEndsLikeX) {
    // The request appears during the second sleep and is noticed at the check right after it, so
    // there is no third sleep.
    runtime.onSleep = [this](int sleeps) { runtime.closing = sleeps == 2; };
    viewer::ScopeGamma app;
    EXPECT_EQ(run(app.program()), 0);
    EXPECT_EQ(runtime.sleeps.size(), 2u);
    EXPECT_EQ(camera.calls.back(), "ReleaseArray");
}

TEST_F(MainProgramTest, FramesReachTheProgramsCallback) {
    viewer::ScopeIntensity app;
    // Just the last pixel is warm. At the start index of 1 it lies 600 counts above the coldest
    // pixel, which halves to 300 and is clipped to 255.
    const RawFrame frame = RawFrame(7000).set(4799, 7600);
    runtime.onSleep = [&](int) {
        // Twenty frames are needed before anything is drawn. They arrive while the main program
        // sleeps, after the capture was started, and X in the same hook keeps it to one round.
        for (int n = 0; n < 20; ++n) camera.deliver(frame.data(), viewer_test::kFrameBytes);
        runtime.held = {viewer::kScanX};
    };
    EXPECT_EQ(run(app.program()), 0);
    const Picture shown = runtime.picture();
    EXPECT_EQ(shown.pixel(479, 359), kGrey(255));
    EXPECT_EQ(shown.pixel(0, 0), kGrey(0));
}

// A mode key held down steps its index once per poll.
struct KeyCase {
    const char* name;
    uint8_t key;
    // The list holds the expected index after poll 1, 2 and so on; its length also decides for how
    // many polls the key is held.
    std::vector<int> indexAfterEachPoll;
};

class HeldKey : public MainProgramTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(HeldKey, StepsItsIndexAtEveryPollAndWraps) {
    const KeyCase& c = GetParam();
    viewer::ScopeFilter filter;
    viewer::ScopeGamma gamma;
    viewer::ScopeIntensity intensity;
    // Points at the index inside the chosen viewer. All three viewers live until the end of the
    // test, so the pointer and whatever the program refers to stay valid during the run.
    std::atomic<int>* index = nullptr;
    viewer::ViewerProgram program;
    if (c.key == viewer::kScanF) {
        index = &filter.filterIndex;
        program = filter.program();
    } else if (c.key == viewer::kScanG) {
        index = &gamma.gammaIndex;
        program = gamma.program();
    } else {
        index = &intensity.intensityIndex;
        program = intensity.program();
    }
    std::vector<int> seen;
    runtime.onSleep = [&](int sleeps) {
        // The key loop has run poll `sleeps - 1` when sleep `sleeps` starts.
        if (sleeps > 1) seen.push_back(index->load());
        const bool done = seen.size() == c.indexAfterEachPoll.size();
        runtime.held = done ? std::set<uint8_t>{viewer::kScanX} : std::set<uint8_t>{c.key};
    };
    EXPECT_EQ(run(program), 0);
    EXPECT_EQ(seen, c.indexAfterEachPoll);
    // The poll that sees X is not among the steps, so it must not add a key press to this count.
    EXPECT_EQ(runtime.keyPressesTaken, static_cast<int>(c.indexAfterEachPoll.size()))
        << "one key press taken from the buffer per step";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, HeldKey,
    ::testing::Values(KeyCase{"scope_filter_F", viewer::kScanF, {0, 1, 2, 0}},
                      KeyCase{"scope_gamma_G", viewer::kScanG, {3, 4, 0, 1, 2}},
                      KeyCase{"scope_intensity_I", viewer::kScanI, {2, 3, 0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainProgramTest, ScopeFilterPollsFThenGAndIgnoresOtherKeys) {
    viewer::ScopeFilter app;
    // Poll 1 sees both keys: the filter index wraps from 2 to 0 and the gamma index goes to 3.
    // Poll 2 holds a key this viewer does not use, and poll 3 brings gamma to 4. Three key presses
    // are taken in total, none of them for I.
    playKeys({{viewer::kScanF, viewer::kScanG}, {viewer::kScanI}, {viewer::kScanG}});
    EXPECT_EQ(run(app.program()), 0);
    EXPECT_EQ(app.filterIndex.load(), 0);
    EXPECT_EQ(app.gammaIndex.load(), 4);
    EXPECT_EQ(runtime.keyPressesTaken, 3);
}

TEST_F(MainProgramTest, KeyNotHeldAtAPollIsNotSeen) {
    viewer::ScopeGamma app;
    // Two polls without a key, then X: the index must still have its start value.
    playKeys({{}, {}});
    EXPECT_EQ(run(app.program()), 0);
    EXPECT_EQ(app.gammaIndex.load(), viewer::kGammaIndexStart);
    EXPECT_EQ(runtime.keyPressesTaken, 0);
}

TEST(Programs, TitlesAndLegends) {
    viewer::ScopeFilter filter;
    viewer::ScopeGamma gamma;
    viewer::ScopeIntensity intensity;
    EXPECT_EQ(filter.program().title, "scope_filter (tavrin)");
    EXPECT_EQ(gamma.program().title, "scope_gamma (tavrin)");
    EXPECT_EQ(intensity.program().title, "scope_intensity (tavrin)");
    EXPECT_EQ(filter.program().legend, "[F]ilter     [G]amma     e[X]it");
    // 8 + 5 + 7 + 5 + 6 characters: the three words with five spaces between them.
    EXPECT_EQ(filter.program().legend.size(), 31u);
    EXPECT_EQ(gamma.program().legend, "[G]amma     e[X]it");
    EXPECT_EQ(intensity.program().legend, "[I]ntensity     e[X]it");
    // The held-key cases above count from these start values, so a new start value changes their
    // expected lists too.
    EXPECT_EQ(filter.filterIndex.load(), 2);
    EXPECT_EQ(filter.gammaIndex.load(), 2);
    EXPECT_EQ(gamma.gammaIndex.load(), 2);
    EXPECT_EQ(intensity.intensityIndex.load(), 1);
}

TEST(Programs, ScopeFilterReadsItsIndicesAtTheNextRenderedFrame) {
    // Filter index 0 shows the frame alone, so the change is seen at once.
    viewer::ScopeFilter app;
    // The program is made before the index changes. The later result therefore shows that it reads
    // the viewer's live index and not a number copied at this point.
    const viewer::ViewerProgram program = app.program();
    FakeRuntime runtime;
    viewer::FrameRenderer renderer(program, runtime);
    const RawFrame frame = RawFrame(7000).fill(2399, 2, 7700).fill(2401, 2399, 9000);
    for (int n = 0; n < 20; ++n) renderer.onFrame(frame.data(), viewer_test::kFrameBytes);
    // The hot pixel is above the white point and so has level 1. Filter index 2 lets 0.4 of it
    // through on the first drawing: 256 * 0.4 = 102.4, cut to 102.
    EXPECT_EQ(runtime.picture().pixel(479, 359), kGrey(102)) << "40 % on the first rendered frame";
    app.filterIndex.store(0);
    // Frames 21 to 23 are not drawn; the fourth, frame 24, is the next one that runs the pipeline
    // with the new index.
    for (int n = 0; n < 4; ++n) renderer.onFrame(frame.data(), viewer_test::kFrameBytes);
    EXPECT_EQ(runtime.picture().pixel(479, 359), kGrey(255));
}

}  // namespace
