/*
 * Shows the shared picture in an SDL window, collects key presses and close requests, and saves
 * snapshots. The main thread drives it through sleep, which services the window again and again:
 * waiting events are handled first, then the picture is shown. Counters from the picture runtime,
 * compared with the last ones seen, decide whether to upload the pixels, present them or save a
 * file.
 */
#include "sdl_runtime.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "png_writer.h"
#include "scan_codes.h"

namespace viewer {
namespace {

// Like the PC's keyboard buffer: presses beyond it are dropped.
constexpr size_t kKeyBufferSize = 16;
// Longest wait for an event while sleeping, so that pictures drawn by the
// delivery thread reach the screen promptly.
constexpr uint32_t kServiceMilliseconds = 10;

}  // namespace

SdlRuntime::SdlRuntime(std::string programName, std::string snapshotPath)
    : programName_(std::move(programName)), snapshotPath_(std::move(snapshotPath)) {}

SdlRuntime::~SdlRuntime() {
    // The order is the reverse of creation, because the texture belongs to the renderer and the
    // renderer to the window. The tests cover an open that failed partway.
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    if (videoStarted_) SDL_Quit();
}

void SdlRuntime::setTitle(std::string_view title) {
    // Kept so that a title set before the window exists is used when open creates it.
    title_.assign(title);
    if (window_) SDL_SetWindowTitle(window_, title_.c_str());
}

bool SdlRuntime::open(int width, int height, int bitsPerPixel, int pages) {
    if (window_ || width != Picture::kWidth || height != Picture::kHeight || bitsPerPixel != 32 || pages != 1) {
        std::fprintf(stderr, "%s: the window is 480 x 376 pixels of 32-bit colour, one page\n", programName_.c_str());
        return false;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "%s: cannot open a window: %s\n", programName_.c_str(), SDL_GetError());
        return false;
    }
    videoStarted_ = true;
    window_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                               SDL_WINDOW_SHOWN);
    if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (window_ && !renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (renderer_) {
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    }
    // Each step is tried only if the one before it succeeded, so a null texture covers a failed
    // window, renderer or texture. What was created stays for the destructor to free.
    if (!texture_) {
        std::fprintf(stderr, "%s: cannot open a window: %s\n", programName_.c_str(), SDL_GetError());
        return false;
    }
    show(true);
    return true;
}

bool SdlRuntime::keyDown(uint8_t scanCode) {
    const SDL_Scancode code = sdlScancodeFor(scanCode);
    if (!videoStarted_ || code == SDL_SCANCODE_UNKNOWN) return false;
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    return code < count && state[code] != 0;
}

bool SdlRuntime::takeKeyPress() {
    if (pendingKeys_.empty()) return false;
    pendingKeys_.pop_front();
    return true;
}

void SdlRuntime::sleep(uint32_t milliseconds) {
    if (!window_) {
        SDL_Delay(milliseconds);
        return;
    }
    const Uint64 deadline = SDL_GetTicks64() + milliseconds;
    // Runs before the deadline is looked at, so even a sleep of 0 handles events and shows new
    // pictures.
    service();
    for (;;) {
        const Uint64 now = SDL_GetTicks64();
        if (now >= deadline) break;
        SDL_Event event;
        // The difference cannot wrap below zero, since the loop has ended by then if the deadline
        // has passed. With 25 ms left and no events, the waits are about 10, 10 and 5 ms.
        const int wait = static_cast<int>(std::min<Uint64>(deadline - now, kServiceMilliseconds));
        // The wait takes the event off SDL's queue, so it must be handled here; service then takes
        // the rest.
        if (SDL_WaitEventTimeout(&event, wait) == 1) handleEvent(event);
        service();
    }
}

void SdlRuntime::service() {
    SDL_Event event;
    while (SDL_PollEvent(&event) == 1) handleEvent(event);
    show(false);
}

void SdlRuntime::handleEvent(const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT:
        closeRequested_ = true;
        break;
    case SDL_KEYDOWN:
        // SDL also sends this event for the repeats of a held key, so one long press can fill the
        // buffer.
        if (pendingKeys_.size() < kKeyBufferSize) pendingKeys_.push_back(event.key.keysym.sym);
        break;
    case SDL_WINDOWEVENT:
        // The window's contents may have been lost, so they are presented again even if the
        // picture is unchanged.
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED) show(true);
        break;
    default:
        break;
    }
}

void SdlRuntime::show(bool force) {
    if (!texture_) return;
    bool changed = false;
    bool snapshot = false;
    readPicture([&](const Picture& picture, uint64_t changes, uint64_t renderedFrames) {
        if (changes != shownChanges_) {
            SDL_UpdateTexture(texture_, nullptr, picture.pixels(), Picture::kWidth * 4);
            shownChanges_ = changes;
            changed = true;
        }
        if (!snapshotPath_.empty() && renderedFrames != snapshotFrames_) {
            // The pixels are copied under the picture lock so that the slower encoding and writing
            // below do not hold up the drawing thread. If several frames were finished since the
            // last look, only the newest picture is saved.
            snapshotPixels_.assign(picture.pixels(), picture.pixels() + Picture::kWidth * Picture::kHeight);
            snapshotFrames_ = renderedFrames;
            snapshot = true;
        }
    });
    if (changed || force) {
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
    }
    if (snapshot) {
        const bool written = writePngFile(snapshotPath_, snapshotPixels_.data(), Picture::kWidth, Picture::kHeight);
        // Success and failure are each reported at most once, as this can run for every frame. A
        // failed snapshot is tried again only after another rendered frame.
        if (written && !snapshotWrittenReported_) {
            std::printf("%s: snapshot written to %s (renewed after every drawn frame)\n", programName_.c_str(),
                        snapshotPath_.c_str());
            std::fflush(stdout);
            snapshotWrittenReported_ = true;
        } else if (!written && !snapshotFailureReported_) {
            std::fprintf(stderr, "%s: cannot write the snapshot %s\n", programName_.c_str(), snapshotPath_.c_str());
            snapshotFailureReported_ = true;
        }
    }
}

}  // namespace viewer
