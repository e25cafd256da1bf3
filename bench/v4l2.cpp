// The V4L2 backend's own cost, over the fake uvcvideo of the tests: one
// property request (a configuration read) and the delivery of a frame,
// each beside the same on the virtual backend. The fake's work (a copy of
// each frame into the mapped buffer, its bookkeeping) is part of the V4L2
// figures; a real driver fills the buffer by DMA instead.
#include <benchmark/benchmark.h>
#include <linux/uvcvideo.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/fake_uvc/fake_uvcvideo.h"
#include "tavrin.h"
#include "tavrin_virtual.h"

namespace {

// A thermal camera opened over the chosen backend; the fake is installed
// for the V4L2 one.
class OpenCamera {
public:
    explicit OpenCamera(bool overV4l2) {
        TavVirtual_Reset();
        if (overV4l2) {
            fake_ = std::make_unique<tavrin_test::FakeUvcvideo>();
            fake_->install();
        }
        TavVirtualCamera description;
        TavVirtual_DefaultCamera(&description);
        TavVirtual_Plug(&description, &id_);
        TavDevice** devices = nullptr;
        int32_t count = 0;
        if (TavLib_GetDevices(&devices, &count, nullptr) == TAV_OK && count >= 1) handle_ = devices[0];
        for (int32_t i = 1; i < count; ++i) TavLib_Release(devices[i]);
        TavLib_ReleaseArray(devices);
    }
    ~OpenCamera() {
        TavLib_Release(handle_);
        fake_.reset();
        TavVirtual_Reset();
    }

    TavDevice* handle() const { return handle_; }
    int32_t id() const { return id_; }
    tavrin_test::FakeUvcvideo* fake() const { return fake_.get(); }

private:
    std::unique_ptr<tavrin_test::FakeUvcvideo> fake_;
    int32_t id_ = 0;
    TavDevice* handle_ = nullptr;
};

void PropertyCall(benchmark::State& state) {
    OpenCamera camera(state.range(0) != 0);
    if (camera.handle() == nullptr) {
        state.SkipWithError("no camera");
        return;
    }
    uint16_t value = 0;
    TavLib_GetConfig(camera.handle(), &value);  // the control's length is learnt here
    const uint64_t before = camera.fake() != nullptr ? camera.fake()->ioctlCount(UVCIOC_CTRL_QUERY) : 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TavLib_GetConfig(camera.handle(), &value));
    }
    if (camera.fake() != nullptr) {
        state.counters["queries_per_call"] =
            static_cast<double>(camera.fake()->ioctlCount(UVCIOC_CTRL_QUERY) - before) /
            static_cast<double>(state.iterations());
    }
}
BENCHMARK(PropertyCall)->ArgName("v4l2")->Arg(0)->Arg(1);

std::atomic<uint64_t> delivered{0};

void TAV_CALL countFrame(TavDevice*, const unsigned char*, int32_t, void*) {
    delivered.fetch_add(1, std::memory_order_relaxed);
}

// Frames as fast as the camera gives them: the time per frame, delivery
// thread to callback.
void FrameDelivery(benchmark::State& state) {
    OpenCamera camera(state.range(0) != 0);
    if (camera.handle() == nullptr) {
        state.SkipWithError("no camera");
        return;
    }
    // Supplied frames in a loop, so that no scene is rendered per frame and
    // the figure is the delivery path's.
    static const std::vector<unsigned char> frames(4 * 10240, 0x11);
    TavVirtual_SetStreamFrames(camera.id(), frames.data(), 10240, 4, 1);
    TavVirtual_SetStreamRate(camera.id(), 0, 0);
    delivered = 0;
    TavLib_CaptureSetup(camera.handle(), 0, &countFrame, nullptr);
    TavLib_CaptureStart(camera.handle());
    constexpr uint64_t kFramesPerIteration = 200;
    uint64_t target = 0;
    for (auto _ : state) {
        target += kFramesPerIteration;
        while (delivered.load(std::memory_order_relaxed) < target) std::this_thread::yield();
    }
    TavLib_CaptureStop(camera.handle());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFramesPerIteration));
    if (camera.fake() != nullptr) state.counters["dropped"] = static_cast<double>(camera.fake()->droppedFrames());
}
BENCHMARK(FrameDelivery)->ArgName("v4l2")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
