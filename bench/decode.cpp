// Decoding speed on one core: the default decode of a new frame
// (circumference correction, steady conversion, noise filter) and each
// display type served from the image held for a frame, each on two kinds of
// content: the scene of a steady camera, and noise over the same span of
// counts (every pixel drawn at random from the scene's coldest to its
// hottest count), which spreads the pixels over the whole gain window and
// shows the most distinct counts a frame of that span can. The handle is a
// virtual camera opened as an application opens a camera.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "support/frame_builder.h"
#include "tavrin.h"
#include "tavrin_virtual.h"

namespace {

using tavrin::test::RawFrame;

// One camera for the whole program.
TavDevice* camera() {
    static TavDevice* handle = [] {
        TavVirtualCamera description;
        TavVirtual_DefaultCamera(&description);
        int32_t id = 0;
        if (TavVirtual_Plug(&description, &id) != TAV_OK) return static_cast<TavDevice*>(nullptr);
        TavDevice** devices = nullptr;
        int32_t count = 0;
        if (TavLib_GetDevices(&devices, &count, nullptr) != TAV_OK || count < 1) return static_cast<TavDevice*>(nullptr);
        TavDevice* first = devices[0];
        for (int32_t i = 1; i < count; ++i) TavLib_Release(devices[i]);
        TavLib_ReleaseArray(devices);
        return first;
    }();
    return handle;
}

// A scene of a steady camera: a background near 22 degrees C with a gentle
// gradient and a few counts of noise, a warm body near 34 degrees C, and a
// small hot object. `frameNumber` moves the noise and the camera clock (33 ms
// a frame); `sinceFfc` is the time since the last flat-field correction at
// frame 0: past 65 s the conversion coefficients stay the same from frame to
// frame, before that they change with every frame.
enum class Content { Scene, Noise };

constexpr int kColdestCount = 8057;  // the scene's background corner, less its noise
constexpr int kHottestCount = 9803;  // the hot object, with its noise

RawFrame scene(uint32_t frameNumber, uint32_t sinceFfc, Content content) {
    RawFrame frame;
    const uint32_t now = 400000 + 33 * frameNumber;
    frame.fpat(30012).fpatfc(29998).houtfc(30120).hout(30130).timeFfc(now - sinceFfc - 33 * frameNumber).time(now);
    uint32_t noise = 12345 + 7919 * frameNumber;
    for (int y = 0; y < RawFrame::kHeight; ++y) {
        for (int x = 0; x < RawFrame::kWidth; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int jitter = static_cast<int>((noise >> 16) % 7) - 3;
            const bool body = (x - 45) * (x - 45) + (y - 28) * (y - 28) < 15 * 15;
            const bool hot = x >= 10 && x < 14 && y >= 8 && y < 12;
            int count = (hot ? 9800 : body ? 8450 : 8060 + x / 2 + y / 3) + jitter;
            if (content == Content::Noise) {
                count = kColdestCount + static_cast<int>((noise >> 8) % (kHottestCount - kColdestCount + 1));
            }
            frame.pixel(x, y, static_cast<uint16_t>(count));
        }
    }
    return frame;
}

std::vector<RawFrame> frames(uint32_t sinceFfc, Content content) {
    std::vector<RawFrame> ring;
    for (uint32_t n = 0; n < 16; ++n) ring.push_back(scene(n, sinceFfc, content));
    return ring;
}

void decodeNewFrames(benchmark::State& state, uint32_t sinceFfc, Content content) {
    TavDevice* handle = camera();
    if (handle == nullptr) {
        state.SkipWithError("no camera could be opened");
        return;
    }
    const std::vector<RawFrame> ring = frames(sinceFfc, content);
    std::vector<uint8_t> out(9600);
    size_t next = 0;
    for (auto _ : state) {
        const TavResult result =
            TavLib_Decode(handle, ring[next].data(), out.data(), 9600, 0, TAV_DECODE_IMAGE);
        TavLib_FinishDecode(handle);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(out.data());
        next = (next + 1) % ring.size();
    }
}

// The camera's usual state: the last FFC more than 65 s ago.
void DecodeNewFrame(benchmark::State& state, Content content) { decodeNewFrames(state, 100000, content); }
BENCHMARK_CAPTURE(DecodeNewFrame, scene, Content::Scene);
BENCHMARK_CAPTURE(DecodeNewFrame, noise, Content::Noise);

// The first minute after an FFC: new conversion coefficients every frame.
void DecodeNewFrameAfterFfc(benchmark::State& state, Content content) { decodeNewFrames(state, 2000, content); }
BENCHMARK_CAPTURE(DecodeNewFrameAfterFfc, scene, Content::Scene);
BENCHMARK_CAPTURE(DecodeNewFrameAfterFfc, noise, Content::Noise);

void DisplayFromHeldImage(benchmark::State& state, Content content) {
    TavDevice* handle = camera();
    if (handle == nullptr) {
        state.SkipWithError("no camera could be opened");
        return;
    }
    const unsigned type = static_cast<unsigned>(state.range(0));
    const RawFrame frame = scene(0, 100000, content);
    std::vector<uint8_t> out(19200);
    TavLib_FinishDecode(handle);
    if (TavLib_Decode(handle, frame.data(), out.data(), 19200, 0, TAV_DECODE_IMAGE) != TAV_OK) {
        state.SkipWithError("the frame did not decode");
        return;
    }
    for (auto _ : state) {
        const TavResult result = TavLib_Decode(handle, frame.data(), out.data(), 19200, 0, type);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(out.data());
    }
    TavLib_FinishDecode(handle);
}
void displayTypes(benchmark::internal::Benchmark* b) {
    b->ArgName("type");
    for (int family = 10; family <= 80; family += 10) {
        for (int gain = 0; gain < 3; ++gain) b->Arg(family + gain);
    }
}
BENCHMARK_CAPTURE(DisplayFromHeldImage, scene, Content::Scene)->Apply(displayTypes);
BENCHMARK_CAPTURE(DisplayFromHeldImage, noise, Content::Noise)->Apply(displayTypes);

}  // namespace

BENCHMARK_MAIN();
