// The viewers end to end, in a real window on a virtual X display: each
// viewer on a virtual camera replaying a crafted recording shows the
// mosaic its pipeline computes, a held key steps its mode at the next poll,
// and X stops capture and ends the program with 0. Skipped when Xvfb (or,
// for the keys, xdotool) is not installed; scripts/test installs both.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "common/picture.h"
#include "common/skeleton.h"
#include "png_reader.h"
#include "scope_filter/filter_pipeline.h"
#include "scope_gamma/gamma_pipeline.h"
#include "scope_intensity/intensity_pipeline.h"
#include "support/recording_builder.h"

namespace {

using namespace std::chrono_literals;
using viewer::GreyLevels;
using viewer_test::ChildProcess;

std::string viewerPath(const std::string& program) { return std::string(TAVRIN_VIEWER_DIR) + "/" + program; }

class ViewerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!viewer_test::onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(display.start(dir.path("xvfb.log"))) << viewer_test::readText(dir.path("xvfb.log"));
    }

    // The environment of every child: the test's display; no leak report
    // from the viewer, which ends without giving its camera handle back
    // (and the X and SDL libraries keep some memory to the end).
    std::vector<std::string> environment() const {
        return {"DISPLAY=" + display.name(), "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1",
                "SDL_AUDIODRIVER=dummy"};
    }

    bool startViewer(const std::string& program, const std::vector<std::string>& options) {
        std::vector<std::string> argv = {viewerPath(program)};
        argv.insert(argv.end(), options.begin(), options.end());
        return viewerProcess.start(argv, environment(), dir.path("viewer.log"));
    }

    // Runs xdotool with `arguments`; true when it succeeded.
    bool xdotool(const std::vector<std::string>& arguments) {
        ChildProcess tool;
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        if (!tool.start(argv, environment(), dir.path("xdotool.log"))) return false;
        return tool.wait(10s) == std::optional<int>(0);
    }

    std::string snapshot() const { return dir.path("snapshot.png"); }
    std::string log() const { return viewer_test::readText(dir.path("viewer.log")); }

    tavtest::TempDir dir;
    viewer_test::XvfbDisplay display;
    ChildProcess viewerProcess;
};

TEST_F(ViewerWindow, NoCameraShowsTheMessageAndEndsWith0After3s) {
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(startViewer("scope_gamma", {}));
    const std::optional<int> code = viewerProcess.wait(30s);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(code.has_value()) << "still running after 30 s\n" << log();
    EXPECT_EQ(*code, 0) << log();
    EXPECT_GE(took, 2900ms);
}

#if TAVRIN_VIEWER_TEST_VIRTUAL

// The grey levels of a snapshot's mosaic, when every 6 x 6 block is one
// grey and the legend bar is as the skeleton draws it with `legend`.
std::optional<GreyLevels> mosaicOf(const viewer_test::DecodedPng& png, const std::string& legend,
                                   std::string& why) {
    if (!png.ok || png.width != 480 || png.height != 376) {
        why = "not a 480 x 376 snapshot: " + png.error;
        return std::nullopt;
    }
    GreyLevels grey{};
    for (int i = 0; i < 4800; ++i) {
        const int x0 = 6 * (i % 80), y0 = 6 * (i / 80);
        const uint32_t colour = png.at(x0, y0);
        const uint32_t g = colour & 0xFF;
        if (colour != 0xFF000000u + g * 0x010101u) {
            why = "block " + std::to_string(i) + " is not grey";
            return std::nullopt;
        }
        for (int y = y0; y < y0 + 6; ++y)
            for (int x = x0; x < x0 + 6; ++x)
                if (png.at(x, y) != colour) {
                    why = "block " + std::to_string(i) + " is not one colour";
                    return std::nullopt;
                }
        grey[i] = static_cast<uint8_t>(g);
    }
    viewer::Picture bar;
    bar.fillBox(0, 360, 480, 376, viewer::kLegendBarColour);
    bar.drawText(4, 364, legend, viewer::kLegendTextColour);
    for (int y = 360; y < 376; ++y)
        for (int x = 0; x < 480; ++x)
            if (png.at(x, y) != bar.pixel(x, y)) {
                why = "legend bar differs at " + std::to_string(x) + "," + std::to_string(y);
                return std::nullopt;
            }
    return grey;
}

// A still scene: a gradient from 7000 to 7572 with its hottest pixel at
// 7800, the start value of the smoothed white point, so the white point of
// the gamma pipelines never moves and each mode has one picture.
std::vector<uint8_t> stillFrame() {
    std::vector<uint8_t> frame = tavtest::makeRawFrame(1);
    for (int i = 0; i < 4800; ++i) {
        const int value = i == 4799 ? 7800 : 7000 + (i % 80) * 5 + (i / 80) * 3;
        frame[2 * i] = static_cast<uint8_t>(value >> 8);
        frame[2 * i + 1] = static_cast<uint8_t>(value);
    }
    return frame;
}

struct ViewerCase {
    const char* program;
    const char* legend;
    const char* modeKey;  // xdotool's name of the mode key
    // Pictures the viewer may show at its start values (one for a viewer
    // without temporal smoothing, the fade-in for scope_filter).
    std::function<std::vector<GreyLevels>(const uint8_t*)> startPictures;
    // The picture after one step of the mode key.
    std::function<GreyLevels(const uint8_t*)> steppedPicture;
};

std::vector<ViewerCase> viewerCases() {
    return {
        {"scope_filter", "[F]ilter     [G]amma     e[X]it", "f",
         [](const uint8_t* frame) {
             std::vector<GreyLevels> fade;
             viewer::FilterPipelineState state;
             for (int n = 0; n < 600; ++n) {
                 GreyLevels grey{};
                 viewer::renderFilterFrame(state, frame, 2, 2, grey);
                 if (fade.empty() || grey != fade.back()) fade.push_back(grey);
             }
             return fade;
         },
         [](const uint8_t* frame) {
             viewer::FilterPipelineState state;  // filter index 0 shows the frame alone
             GreyLevels grey{};
             viewer::renderFilterFrame(state, frame, 2, 0, grey);
             return grey;
         }},
        {"scope_gamma", "[G]amma     e[X]it", "g",
         [](const uint8_t* frame) {
             viewer::GammaPipelineState state;
             GreyLevels grey{};
             viewer::renderGammaFrame(state, frame, 2, grey);
             return std::vector<GreyLevels>{grey};
         },
         [](const uint8_t* frame) {
             viewer::GammaPipelineState state;
             GreyLevels grey{};
             viewer::renderGammaFrame(state, frame, 3, grey);
             return grey;
         }},
        {"scope_intensity", "[I]ntensity     e[X]it", "i",
         [](const uint8_t* frame) {
             GreyLevels grey{};
             viewer::renderIntensityFrame(frame, 1, grey);
             return std::vector<GreyLevels>{grey};
         },
         [](const uint8_t* frame) {
             GreyLevels grey{};
             viewer::renderIntensityFrame(frame, 2, grey);
             return grey;
         }},
    };
}

class ViewerOnVirtualCamera : public ViewerWindow {
protected:
    // Waits until the snapshot shows one of `wanted`; the last mosaic seen
    // (or why there was none) is kept for the failure message.
    bool waitForMosaic(const std::string& legend, const std::vector<GreyLevels>& wanted,
                       std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::filesystem::exists(snapshot())) {
                std::string why;
                const std::optional<GreyLevels> shown = mosaicOf(viewer_test::readPngFile(snapshot()), legend, why);
                lastSeen = why;
                if (shown) {
                    for (const GreyLevels& w : wanted)
                        if (*shown == w) return true;
                    lastSeen = "a mosaic that is not the expected one, e.g. block 0 grey " +
                               std::to_string((*shown)[0]) + ", block 4799 grey " + std::to_string((*shown)[4799]);
                }
            }
            if (!viewerProcess.running()) {
                lastSeen += " (the viewer has ended)";
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::string lastSeen;
};

class ViewerOnReplay : public ViewerOnVirtualCamera, public ::testing::WithParamInterface<int> {};

TEST_P(ViewerOnReplay, ShowsItsPipelinesMosaicStepsItsModeAndEndsOnX) {
    if (!viewer_test::onPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    const ViewerCase c = viewerCases()[static_cast<size_t>(GetParam())];
    const std::vector<uint8_t> frame = stillFrame();
    tavtest::RecordingBuilder recording;
    for (uint32_t n = 1; n <= 40; ++n) recording.record((n - 1) * 20, n, &frame);
    ASSERT_TRUE(recording.writeTo(dir.path("still.y4m")));

    ASSERT_TRUE(startViewer(c.program, {"--replay", dir.path("still.y4m"), "--snapshot", snapshot()}));
    ASSERT_TRUE(waitForMosaic(c.legend, c.startPictures(frame.data()), 30s)) << lastSeen << "\n" << log();

    // The window is found by its title; keys go to it.
    const std::string title = std::string("^") + c.program + " \\(tavrin\\)$";
    ASSERT_TRUE(xdotool({"search", "--sync", "--name", title, "windowfocus", "--sync", "%1"})) << log();
    ASSERT_TRUE(xdotool({"keydown", c.modeKey}));
    const bool stepped = waitForMosaic(c.legend, {c.steppedPicture(frame.data())}, 5s);
    ASSERT_TRUE(xdotool({"keyup", c.modeKey}));
    EXPECT_TRUE(stepped) << lastSeen << "\n" << log();

    ASSERT_TRUE(xdotool({"keydown", "x"}));
    const std::optional<int> code = viewerProcess.wait(10s);
    xdotool({"keyup", "x"});
    ASSERT_TRUE(code.has_value()) << "X did not end the viewer\n" << log();
    EXPECT_EQ(*code, 0) << log();
}

INSTANTIATE_TEST_SUITE_P(Viewers, ViewerOnReplay, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return std::string(viewerCases()[info.param].program); });

TEST_F(ViewerOnVirtualCamera, SceneShowsAPictureAndATerminationEndsItLikeX) {
    ASSERT_TRUE(startViewer("scope_filter", {"--virtual", "--snapshot", snapshot()}));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::optional<GreyLevels> shown;
    std::string why = "no snapshot";
    while (!shown && std::chrono::steady_clock::now() < deadline && viewerProcess.running()) {
        if (std::filesystem::exists(snapshot()))
            shown = mosaicOf(viewer_test::readPngFile(snapshot()), "[F]ilter     [G]amma     e[X]it", why);
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(shown.has_value()) << why << "\n" << log();
    viewerProcess.signal(SIGTERM);
    const std::optional<int> code = viewerProcess.wait(10s);
    ASSERT_TRUE(code.has_value()) << log();
    EXPECT_EQ(*code, 0) << log();
}

#endif

}  // namespace
