// A runtime without a window and a camera without the library, for tests
// of the viewer skeleton.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/skeleton.h"

namespace viewer_test {

// The runtime's picture and lock, with keys and sleeps played by the test.
class FakeRuntime : public viewer::PictureRuntime {
public:
    void setTitle(std::string_view text) override { events.push_back("title " + std::string(text)); }
    bool open(int width, int height, int bitsPerPixel, int pages) override {
        events.push_back("open " + std::to_string(width) + "x" + std::to_string(height) + "x" +
                         std::to_string(bitsPerPixel) + " pages " + std::to_string(pages));
        return openSucceeds;
    }
    bool keyDown(uint8_t scanCode) override { return held.count(scanCode) != 0; }
    bool takeKeyPress() override {
        ++keyPressesTaken;
        return true;
    }
    void sleep(uint32_t milliseconds) override {
        sleeps.push_back(milliseconds);
        if (onSleep) onSleep(static_cast<int>(sleeps.size()));
    }
    bool closeRequested() override { return closing; }

    viewer::Picture picture() {
        viewer::Picture copy;
        readPicture([&](const viewer::Picture& p, uint64_t, uint64_t) { copy = p; });
        return copy;
    }
    uint64_t renderedFrames() {
        uint64_t frames = 0;
        readPicture([&](const viewer::Picture&, uint64_t, uint64_t rendered) { frames = rendered; });
        return frames;
    }

    bool openSucceeds = true;
    std::vector<std::string> events;
    std::set<uint8_t> held;     // keys held down now
    bool closing = false;
    int keyPressesTaken = 0;
    std::vector<uint32_t> sleeps;
    // Called after each sleep with the number of sleeps so far: the test
    // changes the keys or delivers frames here.
    std::function<void(int)> onSleep;
};

// The library's seven calls, recorded. One camera at a time (the calls are
// plain functions, so the fake is reached through a global).
class FakeCamera {
public:
    FakeCamera() { current = this; }
    ~FakeCamera() { current = nullptr; }

    static const viewer::CameraApi& api() {
        static const viewer::CameraApi table = {
            [](TavDevice*** array, int32_t* count, int32_t* status) -> TavResult {
                FakeCamera& c = *current;
                c.calls.push_back("GetDevices");
                if (c.devicesResult == TAV_OK) {
                    *array = c.handleCount ? c.array : nullptr;
                    *count = c.handleCount;
                }
                *status = 0;
                return c.devicesResult;
            },
            [](TavDevice* handle, int32_t module, int32_t command, const uint16_t* data, int32_t words) -> TavResult {
                FakeCamera& c = *current;
                c.calls.push_back("CommandSet");
                c.commandHandle = handle;
                c.command = {module, command, words, data[0], data[1]};
                return c.commandResult;
            },
            [](TavDevice* handle, int32_t rateMode, FrameCallback callback, void* context) -> TavResult {
                FakeCamera& c = *current;
                c.calls.push_back("CaptureSetup");
                c.setupHandle = handle;
                c.rateMode = rateMode;
                c.callback = callback;
                c.context = context;
                return c.setupResult;
            },
            [](TavDevice* handle) -> TavResult {
                current->calls.push_back(handle == current->handles[0] ? "CaptureStart" : "CaptureStart other");
                return current->startResult;
            },
            [](TavDevice* handle) -> TavResult {
                current->calls.push_back(handle == current->handles[0] ? "CaptureStop" : "CaptureStop other");
                return TAV_OK;
            },
            [](TavDevice* handle) {
                current->calls.push_back(handle == current->handles[0] ? "CaptureRelease" : "CaptureRelease other");
            },
            [](TavDevice** array) {
                current->calls.push_back(array == current->array ? "ReleaseArray" : "ReleaseArray other");
            },
        };
        return table;
    }

    // Delivers one frame to the callback given at set-up, like the
    // library's delivery thread.
    void deliver(const uint8_t* frame, int32_t length) { callback(handles[0], frame, length, context); }

    TavResult devicesResult = TAV_OK;
    int32_t handleCount = 2;
    TavResult commandResult = TAV_OK;
    TavResult setupResult = TAV_OK;
    TavResult startResult = TAV_OK;

    // Stand-ins for two handles: never dereferenced by the skeleton.
    TavDevice* handles[2] = {reinterpret_cast<TavDevice*>(&storage[0]), reinterpret_cast<TavDevice*>(&storage[1])};
    TavDevice** array = handles;

    std::vector<std::string> calls;
    TavDevice* commandHandle = nullptr;
    std::vector<int32_t> command;
    TavDevice* setupHandle = nullptr;
    int32_t rateMode = -1;
    FrameCallback callback = nullptr;
    void* context = nullptr;

private:
    static inline FakeCamera* current = nullptr;
    alignas(16) unsigned char storage[2][16] = {};
};

}  // namespace viewer_test
