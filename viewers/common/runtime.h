// The services the viewer skeleton needs from its window and text runtime.
// The window runtime implements them on SDL2; tests implement them without
// a window.
//
// Threads: the main thread opens the window, polls keys and sleeps; the
// library's frame-delivery thread draws through draw() and print(). Only
// the picture is shared, and only under the runtime's picture lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "picture.h"

namespace viewer {

// Scan codes of the PC keyboard's scan code set 1 that the viewers use.
enum ScanCode : uint8_t {
    kScanI = 0x17,
    kScanF = 0x21,
    kScanG = 0x22,
    kScanX = 0x2D,
};

class Runtime {
public:
    virtual ~Runtime() = default;

    // Main thread. The title may be set before the window is opened.
    virtual void setTitle(std::string_view title) = 0;
    // Main thread. Opens the window: width x height, bits per pixel, pages.
    // False when no window can be opened (no display).
    virtual bool open(int width, int height, int bitsPerPixel, int pages) = 0;
    // Main thread. Whether the key with this set-1 scan code is held down
    // (as of the last time the window was serviced).
    virtual bool keyDown(uint8_t scanCode) = 0;
    // Main thread. Takes one pending key press from the keyboard buffer
    // without waiting; false when the buffer is empty.
    virtual bool takeKeyPress() = 0;
    // Main thread. Sleeps `milliseconds`, servicing the window meanwhile
    // (events, new pictures), so it never freezes.
    virtual void sleep(uint32_t milliseconds) = 0;
    // Main thread. Whether the user asked the window to close (the close
    // button, or an interrupt or termination signal).
    virtual bool closeRequested() = 0;

    // Any thread. Runs `drawing` on the picture under the picture lock;
    // `renderedFrame` marks a finished picture of a frame (what snapshots
    // are taken of). The main thread shows the result at its next service.
    virtual void draw(const std::function<void(Picture&)>& drawing, bool renderedFrame) = 0;

    // Any thread. Console-style printing at the text cursor.
    void print(std::string_view text, bool lineBreak) {
        draw([&](Picture& picture) { picture.print(text, lineBreak); }, false);
    }
};

// The picture half of a runtime: the picture, its lock and the counters of
// changes that the main thread compares to decide what to show.
class PictureRuntime : public Runtime {
public:
    void draw(const std::function<void(Picture&)>& drawing, bool renderedFrame) override {
        std::lock_guard<std::mutex> guard(pictureMutex_);
        drawing(picture_);
        ++changes_;
        if (renderedFrame) ++renderedFrames_;
    }

    // Runs `reading` on the picture under the picture lock with the counts
    // of changes and of rendered frames so far.
    void readPicture(const std::function<void(const Picture&, uint64_t changes, uint64_t renderedFrames)>& reading) {
        std::lock_guard<std::mutex> guard(pictureMutex_);
        reading(picture_, changes_, renderedFrames_);
    }

private:
    std::mutex pictureMutex_;
    Picture picture_;
    uint64_t changes_ = 0;
    uint64_t renderedFrames_ = 0;
};

}  // namespace viewer
