// The viewers' window runtime on SDL2: one 480 x 376 window that shows the
// runtime's picture. Every SDL call happens on the main thread, inside the
// runtime's own calls; other threads only draw into the picture, and the
// main thread's sleep puts new pictures on the screen as they come.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "runtime.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

namespace viewer {

class SdlRuntime final : public PictureRuntime {
public:
    // `programName` heads the runtime's messages on stderr. With a
    // `snapshotPath`, the picture of every rendered frame is also written
    // there as a PNG (the latest one, at the next service).
    explicit SdlRuntime(std::string programName, std::string snapshotPath = {});
    ~SdlRuntime() override;
    SdlRuntime(const SdlRuntime&) = delete;
    SdlRuntime& operator=(const SdlRuntime&) = delete;

    void setTitle(std::string_view title) override;
    bool open(int width, int height, int bitsPerPixel, int pages) override;
    bool keyDown(uint8_t scanCode) override;
    bool takeKeyPress() override;
    void sleep(uint32_t milliseconds) override;
    bool closeRequested() override { return closeRequested_; }

private:
    // Handles pending events, shows a changed picture and writes a snapshot
    // of a newly rendered one.
    void service();
    void handleEvent(const SDL_Event& event);
    void show(bool force);

    std::string programName_;
    std::string title_;
    std::string snapshotPath_;
    bool videoStarted_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    std::deque<int32_t> pendingKeys_;  // the keyboard buffer: key presses not yet taken
    bool closeRequested_ = false;
    uint64_t shownChanges_ = 0;
    uint64_t snapshotFrames_ = 0;
    bool snapshotWrittenReported_ = false;
    bool snapshotFailureReported_ = false;
    std::vector<uint32_t> snapshotPixels_;
};

}  // namespace viewer
