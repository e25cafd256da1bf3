#include "skeleton.h"

namespace viewer {

void FrameRenderer::onFrame(const uint8_t* frame, int32_t length) {
    const uint32_t count = frames_.load(std::memory_order_relaxed) + 1;
    frames_.store(count, std::memory_order_relaxed);
    if (count == 1) runtime_.print("please wait", false);
    if (count < kFirstRenderedFrame) {
        runtime_.print(".", false);
        return;
    }
    if (count % kRenderEvery != 0) return;
    // The first 9600 bytes are all the viewers read; a shorter delivery has
    // no whole picture in it.
    if (frame == nullptr || length < kFrameImageBytes) return;
    render(frame);
}

void FrameRenderer::render(const uint8_t* frame) {
    program_.pipeline(frame, grey_);
    runtime_.draw(
        [this](Picture& picture) {
            for (int i = 0; i < kFramePixels; ++i) {
                const int c = i % kFrameColumns;
                const int r = i / kFrameColumns;
                picture.fillBox(6 * c, 6 * r, 6 * c + 5, 6 * r + 5, 0xFF000000u + grey_[i] * 0x010101u);
            }
            // The bar's far corner lies one past the picture; the picture clips it.
            picture.fillBox(0, 360, 480, 376, kLegendBarColour);
            picture.drawText(4, 364, program_.legend, kLegendTextColour);
        },
        true);
}

void TAV_CALL FrameRenderer::deliver(TavDevice*, const unsigned char* frame, int32_t length, void* context) {
    static_cast<FrameRenderer*>(context)->onFrame(frame, length);
}

int runViewer(const ViewerProgram& program, Runtime& runtime, const CameraApi& camera) {
    runtime.setTitle(program.title);
    if (!runtime.open(kWindowWidth, kWindowHeight, 32, 1)) return kExitNoWindow;

    TavDevice** newArray = nullptr;
    int32_t newCount = 0;
    int32_t platformStatus = 0;
    const TavResult found = camera.getDevices(&newArray, &newCount, &platformStatus);
    // Success always comes with a handle; an empty array is taken as "not
    // found" rather than read past.
    if (found != TAV_OK || newArray == nullptr || newCount < 1) {
        if (found == TAV_OK) camera.releaseArray(newArray);
        runtime.print(kNotFoundMessage, true);
        runtime.sleep(kNotFoundMilliseconds);
        return 0;
    }
    TavDevice* handle = newArray[0];

    // The command's result, like those of set-up and start, is not examined:
    // a camera that does not stream leaves a window without a picture, and
    // X still ends the program.
    const uint16_t data[2] = {1, 0};
    camera.commandSet(handle, 512, 28, data, 2);
    FrameRenderer renderer(program, runtime);
    camera.captureSetup(handle, 0, &FrameRenderer::deliver, &renderer);
    camera.captureStart(handle);

    for (;;) {
        runtime.sleep(kPollMilliseconds);
        for (const ModeKey& key : program.modeKeys) {
            if (!runtime.keyDown(key.scanCode)) continue;
            runtime.takeKeyPress();
            const int next = (key.index->load(std::memory_order_relaxed) + 1) % key.count;
            key.index->store(next, std::memory_order_relaxed);
        }
        if (runtime.keyDown(kScanX) || runtime.closeRequested()) {
            camera.captureStop(handle);
            camera.captureRelease(handle);
            camera.releaseArray(newArray);
            return 0;
        }
    }
}

}  // namespace viewer
