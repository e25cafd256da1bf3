// What a playback handle delivers, as the test's callbacks see it: each
// frame (identified by the camera clock that tests/support writes into its
// telemetry, which is the record's frame number), when and on which thread
// it came, and the end-of-file callbacks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/recording_builder.h"
#include "tavrin.h"

namespace tavtest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Delivery {
    uint32_t seed;  // TIME of the frame's telemetry
    Clock::time_point at;
    std::thread::id thread;
    int32_t length;
    TavDevice* device;
};

class PlaybackLog {
public:
    // Called inside the frame callback, on the playback thread, after the
    // delivery is logged (without the log's lock).
    std::function<void(TavDevice*, const Delivery&)> onFrame;
    // Called inside the end-of-file callback, after it is counted.
    std::function<void(TavDevice*, int endCount)> onEnd;
    // Keep a copy of every delivered frame's bytes (set before the start).
    bool keepBytes = false;

    static void TAV_CALL frameCallback(TavDevice* device, const unsigned char* frame, int32_t length, void* context) {
        PlaybackLog* log = static_cast<PlaybackLog*>(context);
        Delivery delivery{0, Clock::now(), std::this_thread::get_id(), length, device};
        if (length >= 9606) {
            delivery.seed = static_cast<uint32_t>((frame[9602] << 8) | frame[9603]) |
                            (static_cast<uint32_t>((frame[9604] << 8) | frame[9605]) << 16);
        }
        {
            std::lock_guard<std::mutex> lock(log->mutex_);
            log->frames_.push_back(delivery);
            if (log->keepBytes) log->bytes_.emplace_back(frame, frame + length);
        }
        log->changed_.notify_all();
        if (log->onFrame) log->onFrame(device, delivery);
    }

    static void TAV_CALL endCallback(TavDevice* device, void* context) {
        PlaybackLog* log = static_cast<PlaybackLog*>(context);
        int count;
        {
            std::lock_guard<std::mutex> lock(log->mutex_);
            count = static_cast<int>(++log->ends_);
            log->endThreads_.push_back(std::this_thread::get_id());
        }
        log->changed_.notify_all();
        if (log->onEnd) log->onEnd(device, count);
    }

    bool waitFrames(size_t count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return frames_.size() >= count; });
    }
    bool waitEnds(size_t count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return ends_ >= count; });
    }

    std::vector<Delivery> frames() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    std::vector<uint32_t> seeds() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<uint32_t> out;
        for (const Delivery& d : frames_) out.push_back(d.seed);
        return out;
    }
    std::vector<std::vector<uint8_t>> bytes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }
    size_t frameCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }
    size_t ends() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return ends_;
    }
    std::vector<std::thread::id> endThreads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return endThreads_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Delivery> frames_;
    std::vector<std::vector<uint8_t>> bytes_;
    size_t ends_ = 0;
    std::vector<std::thread::id> endThreads_;
};

// A playback handle of a crafted recording, released at the end.
class PlaybackFixture : public testing::Test {
protected:
    TempDir dir;
    PlaybackLog log;
    TavDevice* handle = nullptr;

    void TearDown() override { TavLib_Release(handle); }

    TavResult open(const RecordingBuilder& recording, const std::string& name = "play.y4m") {
        if (!recording.writeTo(dir.path(name))) return -1;
        const std::wstring path = dir.widePath(name);
        return TavLib_FileReadSetup(&handle, path.c_str(), &PlaybackLog::frameCallback, &PlaybackLog::endCallback,
                                    &log);
    }
};

// Milliseconds from `from` to `to`.
inline double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Waits until `condition` holds, testing every millisecond, for at most `limit`.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
    const Clock::time_point end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace tavtest
