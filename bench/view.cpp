// tavrin-view's main-thread work per frame at 640 x 480: decode (the
// temperature image and the palette pixels straight into the picture's
// texture), upload, and drawing the picture, markers, colour bar and
// readouts with SDL's software renderer into an off-screen surface (what
// the window gets before it is presented). The frames are the virtual
// camera's synthetic scene, a ring of 16 with their own noise and clock.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "tavrin.h"
#include "tavrin_view/thermal_view.h"
#include "tavrin_virtual.h"

namespace {

using namespace tavview;

struct Fixture {
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;
    TavDevice** devices = nullptr;
    TavDevice* handle = nullptr;
    std::vector<std::array<unsigned char, 10240>> frames = std::vector<std::array<unsigned char, 10240>>(16);
    ThermalView* view = nullptr;

    Fixture(int width, int height) {
        SDL_Init(SDL_INIT_EVENTS);
        surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
        renderer = SDL_CreateSoftwareRenderer(surface);
        int32_t id = 0, count = 0, status = 0;
        TavVirtual_PlugSceneCamera(1, &id);
        if (TavLib_GetDevices(&devices, &count, &status) == TAV_OK && count > 0) handle = devices[0];
        TavVirtualScene scene;
        TavVirtual_DefaultScene(&scene, 1);
        for (uint32_t n = 0; n < frames.size(); ++n)
            TavVirtual_RenderSceneFrame(&scene, n, 700000 + n * 116, frames[n].data(), 10240);
        view = new ThermalView;
        view->init(renderer);
        view->learnPalettes(handle);
    }
    ~Fixture() {
        delete view;
        if (devices) {
            for (int n = 0; devices[n] && n < 1; ++n) TavLib_Release(devices[n]);
            TavLib_ReleaseArray(devices);
        }
        TavVirtual_Reset();
        SDL_DestroyRenderer(renderer);
        SDL_FreeSurface(surface);
        SDL_Quit();
    }
};

void DrawFrame(benchmark::State& state) {
    Fixture f(640, 480);
    if (!f.handle || !f.renderer) {
        state.SkipWithError("no virtual camera or renderer");
        return;
    }
    ViewSettings settings;
    settings.palette = static_cast<Palette>(state.range(0));
    settings.gain = static_cast<Gain>(state.range(1));
    settings.rangeLow = 29315;
    settings.rangeHigh = 31315;
    Readout readout;
    readout.pointer = true;
    readout.pointerColumn = 20;
    readout.pointerRow = 30;
    readout.framesPerSecond = 25.9;
    size_t n = 0;
    for (auto _ : state) {
        if (f.view->decode(f.handle, f.frames[n++ % f.frames.size()].data(), settings) != TAV_OK) {
            state.SkipWithError("decode failed");
            break;
        }
        f.view->render(640, 480, settings, readout);
        benchmark::DoNotOptimize(f.surface->pixels);
    }
}
// palette (0 grey, 1 iron, 2 rainbow), gain (0 histogram, 1 linear, 2 manual)
BENCHMARK(DrawFrame)->ArgNames({"palette", "gain"})->Args({1, 0})->Args({2, 1})->Args({0, 2})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
