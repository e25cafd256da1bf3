// The default decode of a new frame (type 1: circumference correction,
// steady conversion, noise filter) timed with the standard clock alone, so
// that the same program runs on every platform the library builds for —
// also as a 32-bit Windows program under Wine, where Google Benchmark is not
// built. Frames of the synthetic scene, 16 in a ring with their own clock
// and noise, more than a minute after the last flat-field correction.
// Prints the median over nine runs of the time per frame.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tavrin.h"
#include "tavrin_virtual.h"

int main() {
    TavVirtualCamera description;
    TavVirtual_DefaultCamera(&description);
    int32_t id = 0;
    TavDevice** devices = nullptr;
    int32_t count = 0;
    if (TavVirtual_Plug(&description, &id) != TAV_OK || TavLib_GetDevices(&devices, &count, nullptr) != TAV_OK ||
        count < 1) {
        std::fprintf(stderr, "no camera could be opened\n");
        return 1;
    }
    TavDevice* handle = devices[0];

    TavVirtualScene scene;
    TavVirtual_DefaultScene(&scene, 7);
    scene.ffcIntervalMilliseconds = 0;  // only the correction at power-on: well over a minute ago
    constexpr uint32_t kRing = 16;
    std::vector<unsigned char> frames(kRing * 10240);
    for (uint32_t i = 0; i < kRing; ++i) {
        TavVirtual_RenderSceneFrame(&scene, i, 700000 + 39 * i, frames.data() + i * 10240, 10240);
    }
    std::vector<unsigned char> image(9600);

    constexpr int kFrames = 20000;
    std::vector<double> runs;
    for (int run = 0; run < 9; ++run) {
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < kFrames; ++n) {
            const unsigned char* frame = frames.data() + (n % kRing) * 10240;
            if (TavLib_Decode(handle, frame, image.data(), 9600, 160, TAV_DECODE_IMAGE) != TAV_OK) {
                std::fprintf(stderr, "a frame did not decode\n");
                return 1;
            }
            TavLib_FinishDecode(handle);
        }
        const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
        runs.push_back(spent.count() / kFrames);
    }
    std::sort(runs.begin(), runs.end());
    std::printf("default decode of a new frame (type 1): %.2f us per frame (median of 9 runs of %d frames)\n",
                runs[runs.size() / 2], kFrames);

    for (int32_t i = 0; i < count; ++i) TavLib_Release(devices[i]);
    TavLib_ReleaseArray(devices);
    TavVirtual_Unplug(id);
    return 0;
}
