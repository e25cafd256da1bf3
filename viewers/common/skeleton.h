// The skeleton shared by the three viewers: open the window, open the first
// camera, send it its one command, start capture, and poll the keys every
// 500 ms until X; on the delivery thread, count frames, show the start-up
// text and, from the 20th frame on, draw every fourth frame as an 80 x 60
// mosaic of 6 x 6 blocks above a legend bar.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "camera_api.h"
#include "grey_frame.h"
#include "runtime.h"

namespace viewer {

constexpr int kWindowWidth = 480;
constexpr int kWindowHeight = 376;
constexpr uint32_t kPollMilliseconds = 500;
constexpr uint32_t kNotFoundMilliseconds = 3000;
constexpr uint32_t kFirstRenderedFrame = 20;
constexpr uint32_t kRenderEvery = 4;
constexpr uint32_t kLegendBarColour = 0xFF202020u;
constexpr uint32_t kLegendTextColour = 0xFFFFFFFFu;
constexpr const char* kNotFoundMessage = "tavrin device not found (or other error)";

// Exit code of a viewer that could not open its window.
constexpr int kExitNoWindow = 1;

// A key that steps a mode index: index := (index + 1) mod count. The index
// is written by the main thread and read by the delivery thread at the next
// rendered frame, hence atomic.
struct ModeKey {
    uint8_t scanCode;
    std::atomic<int>* index;
    int count;
};

struct ViewerProgram {
    std::string title;                 // window title
    std::string legend;                // drawn in the legend bar
    std::vector<ModeKey> modeKeys;     // polled in this order, before X
    // Turns the 4800 pixels of a rendered frame into grey levels; runs on
    // the delivery thread, which alone touches the pipeline's state.
    std::function<void(const uint8_t* frame, GreyLevels& grey)> pipeline;
};

// The frame callback's logic. One delivery thread at a time calls onFrame.
class FrameRenderer {
public:
    FrameRenderer(const ViewerProgram& program, Runtime& runtime) : program_(program), runtime_(runtime) {}

    // One delivered frame of `length` bytes. A frame shorter than the 9600
    // image bytes is counted but never rendered.
    void onFrame(const uint8_t* frame, int32_t length);

    // The FrameCallback given to the library; `context` is the renderer.
    static void TAV_CALL deliver(TavDevice* device, const unsigned char* frame, int32_t length, void* context);

    uint32_t frameCount() const { return frames_.load(std::memory_order_relaxed); }

private:
    void render(const uint8_t* frame);

    const ViewerProgram& program_;
    Runtime& runtime_;
    std::atomic<uint32_t> frames_{0};  // written by the delivery thread only
    GreyLevels grey_{};
};

// The main program from the window title to the exit code. Returns 0 after
// X (or a close request) and after "device not found", kExitNoWindow when
// the window cannot be opened.
int runViewer(const ViewerProgram& program, Runtime& runtime, const CameraApi& camera);

}  // namespace viewer
