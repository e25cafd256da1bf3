// Live-capture test helpers: a log of the frame callbacks a handle makes
// (what arrived, from which thread, with which pointer), numbered raw
// frames for a virtual camera to stream, and a fixture that opens a
// streaming virtual camera.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/virtual_camera_fixture.h"
#include "tavrin.h"
#include "tavrin_virtual.h"

namespace captest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr int32_t kRawFrameBytes = 10240;
inline constexpr int32_t kFail = static_cast<int32_t>(0x80004005);
inline constexpr int32_t kNotReady = static_cast<int32_t>(0x80070015);

// A big-endian 16-bit word of a frame.
inline uint16_t wordAt(const unsigned char* frame, size_t byteOffset) {
    return static_cast<uint16_t>(frame[byteOffset] << 8 | frame[byteOffset + 1]);
}

// The camera clock TIME of a raw frame's telemetry.
inline uint32_t cameraClock(const unsigned char* frame) {
    return wordAt(frame, 9602) | static_cast<uint32_t>(wordAt(frame, 9604)) << 16;
}

// `count` raw frames of `length` bytes, back to back; frame i carries i in
// its first pixel word and, when the frame is long enough, the telemetry
// marker.
inline std::vector<unsigned char> numberedFrames(uint32_t count, uint32_t length = kRawFrameBytes) {
    std::vector<unsigned char> frames(static_cast<size_t>(count) * length);
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char* frame = frames.data() + static_cast<size_t>(i) * length;
        for (uint32_t b = 0; b < length; ++b) frame[b] = static_cast<unsigned char>((b * 7 + i) & 0x3F);
        if (length >= 2) {
            frame[0] = static_cast<unsigned char>(i >> 8);
            frame[1] = static_cast<unsigned char>(i);
        }
        if (length >= 9602) {
            frame[9600] = 0x00;
            frame[9601] = 0x09;
        }
    }
    return frames;
}

// What the frame callback saw, one entry per call.
struct Delivery {
    const unsigned char* frame;
    int32_t length;
    TavDevice* device;
    void* context;
    std::thread::id thread;
    uint16_t firstWord;
    uint32_t clock;  // TIME, for frames with a footer
    Clock::time_point at;
};

class FrameLog {
public:
    // Runs inside the callback after the delivery is logged, without the
    // log's lock.
    std::function<void(TavDevice*, const unsigned char*, int32_t)> onFrame;
    bool keepBytes = false;  // set before capture starts
    std::atomic<int> inside{0};

    static void TAV_CALL callback(TavDevice* device, const unsigned char* frame, int32_t length, void* context) {
        FrameLog* log = static_cast<FrameLog*>(context);
        log->inside.fetch_add(1);
        Delivery d{frame, length, device, context, std::this_thread::get_id(),
                   length >= 2 ? wordAt(frame, 0) : uint16_t{0}, length >= 9606 ? cameraClock(frame) : 0,
                   Clock::now()};
        {
            std::lock_guard<std::mutex> lock(log->mutex_);
            log->deliveries_.push_back(d);
            if (log->keepBytes) log->bytes_.emplace_back(frame, frame + length);
        }
        log->changed_.notify_all();
        if (log->onFrame) log->onFrame(device, frame, length);
        log->inside.fetch_sub(1);
    }

    // Waits until at least `count` frames have arrived; false on timeout.
    bool waitFor(size_t count, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return deliveries_.size() >= count; });
    }

    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return deliveries_.size();
    }
    std::vector<Delivery> deliveries() {
        std::lock_guard<std::mutex> lock(mutex_);
        return deliveries_;
    }
    std::vector<std::vector<unsigned char>> bytes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Delivery> deliveries_;
    std::vector<std::vector<unsigned char>> bytes_;
};

// Over the virtual-camera fixture: opens a plugged thermal camera.
class CaptureTest : public tavrin_test::VirtualCameraTest {
protected:
    // Plugs a thermal camera and opens it; `id` receives its device id.
    TavDevice* openCamera(int32_t& id) {
        id = plugThermal();
        return openOnly(id);
    }

    // A camera streaming `frames` (numberedFrames) once or in a loop, as
    // fast as the callback takes them.
    TavDevice* openSupplying(int32_t& id, const std::vector<unsigned char>& frames, uint32_t length, bool loop) {
        TavDevice* handle = openCamera(id);
        EXPECT_EQ(TavVirtual_SetStreamFrames(id, frames.data(), length, static_cast<uint32_t>(frames.size() / length),
                                             loop ? 1 : 0),
                  TAV_OK);
        EXPECT_EQ(TavVirtual_SetStreamRate(id, 0, 0), TAV_OK);
        return handle;
    }

    static TavVirtualStreamInfo streamInfo(int32_t id) {
        TavVirtualStreamInfo info{};
        EXPECT_EQ(TavVirtual_GetStreamInfo(id, &info), TAV_OK);
        return info;
    }

    // A log that outlives the handles the fixture releases at the end of
    // the test (a handle may still capture then).
    FrameLog& newLog() {
        logs_.push_back(std::make_unique<FrameLog>());
        return *logs_.back();
    }

    // Checks that no frame arrives for a while.
    static void expectQuiet(FrameLog& log, std::chrono::milliseconds during = 200ms) {
        const size_t before = log.count();
        std::this_thread::sleep_for(during);
        EXPECT_EQ(log.count(), before) << "frames arrived after delivery should have ended";
        EXPECT_EQ(log.inside.load(), 0);
    }

private:
    std::vector<std::unique_ptr<FrameLog>> logs_;
};

}  // namespace captest
