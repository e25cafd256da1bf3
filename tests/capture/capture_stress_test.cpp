// Start, stop and release cycles on several cameras at once while frames
// flow and another thread keeps changing what the cameras stream: no
// deadlock, no crash, no race, and no callback once a stop or a release
// has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "capture/capture_fixture.h"

namespace captest {
namespace {

// Four threads, one per virtual camera, run cycles of open, set-up, start, stop and release, while
// a fifth thread keeps switching rate, frames and scene of the cameras. Each of the four has its
// own Worker, whose address travels as the callback context, so that countFrame counts into the
// right one. The stopped flag goes false before a start and true once a stop or release has
// returned; a callback that begins while it is true counts as late. The main thread joins the four
// first, then ends the changer, and reads the totals last.
struct Worker {
    std::atomic<bool> stopped{true};  // set once a stop or release returned
    std::atomic<int> late{0};         // callbacks that began after that
    std::atomic<uint64_t> frames{0};
    std::atomic<int> decoded{0};
};

void TAV_CALL countFrame(TavDevice* device, const unsigned char* frame, int32_t length, void* context) {
    Worker* worker = static_cast<Worker*>(context);
    // Read before anything else: a callback that began before the stop returned finds false here
    // and is not counted, however long its decoding takes.
    if (worker->stopped.load()) worker->late.fetch_add(1);
    worker->frames.fetch_add(1);
    // Decoding inside the callback, as applications do.
    if (length == kRawFrameBytes && frame[9601] == 0x09) {
        unsigned char counts[9600];
        if (TavLib_Decode(device, frame, counts, sizeof counts, 0, TAV_DECODE_RAW) == TAV_OK) {
            worker->decoded.fetch_add(1);
        }
        // Called after a failed decode too, so that the two calls stay paired.
        TavLib_FinishDecode(device);
    }
}

// The count is a running total over all of the worker's cycles, so callers pass an earlier reading
// plus the frames they want: 40 seen and 8 wanted means 48.
bool waitForFrames(const Worker& worker, uint64_t count) {
    const auto end = Clock::now() + 10s;
    while (worker.frames.load() < count) {
        if (Clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

using CaptureStress = CaptureTest;

TEST_F(CaptureStress, CyclesOfStartStopAndReleaseWhileFramesFlow) {
    constexpr int kCameras = 4;
    constexpr int kCycles = 60;
    std::vector<int32_t> ids;
    for (int i = 0; i < kCameras; ++i) {
        const int32_t id = plugThermal();
        // Asserted before a thread exists: a failed ASSERT leaves the test at once, and destroying
        // a thread that is still joinable would end the process.
        ASSERT_EQ(TavVirtual_SetStreamRate(id, 0, 0), TAV_OK);
        ids.push_back(id);
    }
    const auto supplied = numberedFrames(3);

    std::atomic<bool> done{false};
    std::thread changer([&] {
        uint32_t turn = 0;
        while (!done.load()) {
            for (int32_t id : ids) {
                switch (turn % 4) {
                    case 0: TavVirtual_SetStreamRate(id, 0, 0); break;
                    case 1: TavVirtual_SetStreamRate(id, 2000, 1); break;
                    case 2: TavVirtual_SetStreamFrames(id, supplied.data(), kRawFrameBytes, 3, 1); break;
                    default: {
                        TavVirtualScene scene;
                        TavVirtual_DefaultScene(&scene, turn);
                        TavVirtual_SetStreamScene(id, &scene);
                    }
                }
                TavVirtualStreamInfo info;
                TavVirtual_GetStreamInfo(id, &info);
            }
            ++turn;
            std::this_thread::sleep_for(1ms);
        }
    });

    // Sized once and never grown, because threads and callbacks hold the addresses of the
    // elements.
    std::vector<Worker> workers(kCameras);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int c = 0; c < kCameras; ++c) {
        threads.emplace_back([&, c] {
            Worker& worker = workers[c];
            for (int cycle = 0; cycle < kCycles; ++cycle) {
                TavCaptureFilter* filter = nullptr;
                TavDevice* handle = nullptr;
                int32_t status = 0;
                if (TavVirtual_GetCaptureFilter(ids[c], &filter) != TAV_OK ||
                    TavLib_GetDeviceByCaptureFilter(filter, &handle, &status) != TAV_OK) {
                    failures.fetch_add(1);
                    TavVirtual_ReleaseCaptureFilter(filter);
                    return;
                }
                TavVirtual_ReleaseCaptureFilter(filter);
                if (TavLib_CaptureSetup(handle, cycle % 2, &countFrame, &worker) != TAV_OK) failures.fetch_add(1);
                for (int run = 0; run < 3; ++run) {
                    // Cleared before the start, since a frame may arrive while the start is still
                    // returning and would count as late.
                    worker.stopped = false;
                    const uint64_t before = worker.frames.load();
                    if (TavLib_CaptureStart(handle) != TAV_OK) failures.fetch_add(1);
                    if (!waitForFrames(worker, before + 8)) failures.fetch_add(1);
                    // Cycles 0, 3, 6 and so on leave their third run streaming, so that the
                    // release below has to end it; stopped stays false until then.
                    if (run == 2 && cycle % 3 == 0) break;  // released while capturing
                    if (TavLib_CaptureStop(handle) != TAV_OK) failures.fetch_add(1);
                    worker.stopped = true;
                }
                if (cycle % 3 == 1) TavLib_CaptureRelease(handle);
                TavLib_Release(handle);
                worker.stopped = true;
                std::this_thread::yield();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    done = true;
    changer.join();

    EXPECT_EQ(failures.load(), 0);
    for (const Worker& worker : workers) {
        EXPECT_EQ(worker.late.load(), 0) << "a frame was delivered after a stop or release returned";
        EXPECT_GT(worker.frames.load(), 0u);
        EXPECT_GT(worker.decoded.load(), 0);
    }
}

}  // namespace
}  // namespace captest
