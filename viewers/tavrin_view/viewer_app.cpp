/*
 * Runs the viewer from the command line to the exit code. One loop on the main thread waits for
 * input, takes raw frames from a ring, decodes and draws them, and follows cameras that come and
 * go. The delivery thread wakes that loop with an SDL event that carries no data. Input handlers
 * change the settings or the source and mark the picture dirty; the loop redraws it in rounds that
 * drew no frame. The output must be open before the source, and the viewer must be destroyed
 * before SDL shuts down.
 */
#include "viewer_app.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/png_writer.h"
#include "frame_ring.h"
#include "frame_source.h"
#include "thermal.h"
#include "thermal_view.h"
#include "view_options.h"

namespace tavview {
namespace {

constexpr uint32_t kWaitMilliseconds = 20;        // longest wait for an event
constexpr uint64_t kDevicePollMilliseconds = 500; // how often unplugging and plugging are looked for
constexpr uint64_t kStatusMilliseconds = 1000;
// Without a window nobody can end a run that gets no frames, so it gives up after this long
// without a drawn one.
constexpr uint64_t kHeadlessPatienceMilliseconds = 10000;
// --snapshot renews its file after drawn frames at most this often (and at
// once after a change of what is shown).
constexpr uint64_t kSnapshotMilliseconds = 200;
constexpr int kDegree = 100;                      // one degree in image units

// The event number SDL hands out in openOutput, 0 until then. It is atomic because the delivery
// thread reads it; relaxed order is enough, as no other data is passed along with it.
std::atomic<uint32_t> gFrameEvent{0};

// On the delivery thread: wakes the main thread's event wait.
void wakeMainThread() {
    SDL_Event event{};
    event.type = gFrameEvent.load(std::memory_order_relaxed);
    // SDL_RegisterEvents returns the largest uint32_t when it has no number left. Nothing is
    // pushed then, and the loop still finds the frames when its wait of at most 20 ms runs out.
    if (event.type != 0 && event.type != static_cast<uint32_t>(-1)) SDL_PushEvent(&event);
}

// Holds the state of one run and does its work on the main thread. The order of the members
// matters: they are built from top to bottom and destroyed in reverse.
class Viewer {
public:
    explicit Viewer(const ViewOptions& options) : options_(options), source_(ring_, &wakeMainThread) {
        settings_.palette = options.palette;
        settings_.gain = options.gain;
        settings_.smooth = options.smooth;
        // The options hold hundredths of a degree Celsius and the settings hundredths of a kelvin,
        // so both ends move by the same offset. The way back is in status().
        settings_.rangeLow = options.rangeLow + kCentikelvinAtZeroCelsius;
        settings_.rangeHigh = options.rangeHigh + kCentikelvinAtZeroCelsius;
        rangeChosen_ = options.rangeGiven;
    }

    int run();

private:
    bool openOutput();
    void handle(const SDL_Event& event);
    void key(const SDL_KeyboardEvent& key);
    void drawFrame(const unsigned char* frame);
    void redraw();
    void present(bool force);
    void writeSnapshot(const std::string& png, const std::string& csv);
    void takeSnapshot();
    void toggleRecording();
    void cycleGain();
    void moveRange(int lowStep, int highStep);
    void updatePointer();
    void setMessage(std::string message);
    Readout readout();
    void status(const char* event);
    void outputSize(int& w, int& h) const;
    void updateTitle();

    ViewOptions options_;
    // Declared before source_, which is built with it, so the source is destroyed first and the
    // ring is still there while it ends.
    FrameRing ring_;
    FrameSource source_;
    ViewSettings settings_;
    bool rangeChosen_ = false;
    // The window or off-screen surface and its renderer; they outlive the
    // view's textures.
    struct Output {
        SDL_Window* window = nullptr;
        SDL_Surface* surface = nullptr;  // the off-screen picture without a window
        SDL_Renderer* renderer = nullptr;
        ~Output() {
            // The renderer goes first because it draws into the surface or window freed after it.
            if (renderer) SDL_DestroyRenderer(renderer);
            if (surface) SDL_FreeSurface(surface);
            if (window) SDL_DestroyWindow(window);
        }
    } output_;
    // Short names for the members of output_, which stays the owner. As references they also keep
    // a Viewer from being assigned.
    SDL_Window*& window_ = output_.window;
    SDL_Surface*& surface_ = output_.surface;
    SDL_Renderer*& renderer_ = output_.renderer;
    ThermalView view_;
    bool quit_ = false;
    // Set when something shown has changed without a new frame; cleared by drawFrame() and
    // redraw(). It starts true so that the window is drawn before the first frame comes.
    bool dirty_ = true;
    // Pause of a live camera. A recording keeps its own pause in source_, so code that asks for
    // the pause must first ask isPlayback().
    bool livePaused_ = false;
    // Last mouse position in the window; -1 means that the mouse is outside.
    int mouseX_ = -1, mouseY_ = -1;
    bool pointer_ = false;
    int pointerColumn_ = 0, pointerRow_ = 0;
    std::string note_;       // a passing message (recording failed, ...)
    uint64_t noteUntil_ = 0;
    uint64_t lastSnapshot_ = 0;
    // drawn_ includes the frames counted in undecodable_, since those still lead to a drawing;
    // frozen_ counts frames skipped during a live pause.
    uint64_t drawn_ = 0, frozen_ = 0, undecodable_ = 0;
    uint64_t lastTick_ = 0, drawnAtTick_ = 0;
    double fps_ = 0;
    uint64_t frameTicks_ = 0, frameTimed_ = 0;  // main-thread time of the frames since the last tick
    double frameMicroseconds_ = 0;
    std::string title_;
    std::array<unsigned char, kRawFrameBytes> frame_{};
    // Kept between calls so that --snapshot does not allocate a new buffer for each picture of the
    // same size.
    std::vector<uint32_t> pixels_;
};

// Asks the renderer, because the user can resize the window; the size from the options serves
// until a renderer exists.
void Viewer::outputSize(int& w, int& h) const {
    w = options_.width;
    h = options_.height;
    if (renderer_) SDL_GetRendererOutputSize(renderer_, &w, &h);
}

bool Viewer::openOutput() {
    // Without a window the video system is not started, so a headless run needs no display.
    const Uint32 systems = options_.headlessFrames > 0 ? SDL_INIT_EVENTS : SDL_INIT_VIDEO | SDL_INIT_EVENTS;
    if (SDL_Init(systems) != 0) {
        std::fprintf(stderr, "tavrin-view: cannot start SDL: %s\n", SDL_GetError());
        return false;
    }
    // Must happen before the source is opened, because frames can arrive from then on and
    // wakeMainThread() needs the number.
    gFrameEvent.store(SDL_RegisterEvents(1), std::memory_order_relaxed);
    if (options_.headlessFrames > 0) {
        surface_ = SDL_CreateRGBSurfaceWithFormat(0, options_.width, options_.height, 32, SDL_PIXELFORMAT_ARGB8888);
        if (surface_) renderer_ = SDL_CreateSoftwareRenderer(surface_);
    } else {
        window_ = SDL_CreateWindow("tavrin-view", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, options_.width,
                                   options_.height, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
        if (window_) {
            SDL_SetWindowMinimumSize(window_, 240, 180);
            renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
            // Falls back to drawing on the processor where no accelerated renderer can be had.
            if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        }
    }
    // A failure at any step above leaves renderer_ null and ends up here; whatever was created is
    // freed by Output's destructor.
    if (!renderer_ || !view_.init(renderer_)) {
        std::fprintf(stderr, "tavrin-view: cannot open a window: %s\n", SDL_GetError());
        return false;
    }
    view_.setSmooth(settings_.smooth);
    return true;
}

void Viewer::updateTitle() {
    const std::string identity = source_.identity();
    const std::string title = identity.empty() ? "tavrin-view" : "tavrin-view: " + identity;
    // The remembered title spares a call to the window system when nothing has changed.
    if (title != title_ && window_) SDL_SetWindowTitle(window_, title.c_str());
    title_ = title;
}

// Shows a message over the picture for 3 seconds and prints it on stdout at once. readout() stops
// showing it when the time is up, and the loop then clears it and asks for a redraw.
void Viewer::setMessage(std::string message) {
    note_ = std::move(message);
    noteUntil_ = SDL_GetTicks64() + 3000;
    std::printf("tavrin-view: %s\n", note_.c_str());
    std::fflush(stdout);
    dirty_ = true;
}

Readout Viewer::readout() {
    Readout r;
    r.pointer = pointer_;
    r.pointerColumn = pointerColumn_;
    r.pointerRow = pointerRow_;
    r.message = source_.waitingMessage();
    // What the source is waiting for takes precedence; a passing message shows when there is
    // nothing of that kind.
    if (r.message.empty() && !note_.empty() && SDL_GetTicks64() < noteUntil_) r.message = note_;
    r.recording = source_.recording();
    r.paused = source_.isPlayback() ? source_.paused() : livePaused_;
    r.seekBar = source_.isPlayback();
    r.seekFraction = source_.position();
    r.playback = source_.playbackText();
    r.framesPerSecond = fps_;
    return r;
}

// Finishes a drawing: renews the --snapshot file if it is due, then shows the window. `force` is
// set by redraw() and skips the time limit, so a change made by the user reaches the file at once.
void Viewer::present(bool force) {
    int w = 0, h = 0;
    outputSize(w, h);
    const uint64_t now = SDL_GetTicks64();
    // The last picture of a headless run is written whatever the time limit says, so the file ends
    // up with the final frame.
    const bool last = options_.headlessFrames > 0 && drawn_ >= static_cast<uint64_t>(options_.headlessFrames);
    if (!options_.snapshotFile.empty() && (force || last || now - lastSnapshot_ >= kSnapshotMilliseconds)) {
        lastSnapshot_ = now;
        pixels_.resize(static_cast<size_t>(w) * h);
        // Read before SDL_RenderPresent, since the contents of the back buffer are undefined after
        // it. A row is w * 4 bytes, four for each ARGB pixel.
        if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels_.data(), w * 4) == 0)
            viewer::writePngFile(options_.snapshotFile, pixels_.data(), w, h);
    }
    if (surface_) return;
    SDL_RenderPresent(renderer_);
}

// Decodes one raw frame and draws the window with it. Without a device there is nothing to decode
// with, so the frame is passed over and not counted as drawn.
void Viewer::drawFrame(const unsigned char* frame) {
    const Uint64 start = SDL_GetPerformanceCounter();
    TavDevice* device = source_.device();
    if (!device) return;
    if (!view_.palettesLearnt()) view_.learnPalettes(device);
    // A frame that fails to decode leaves the last picture in place. The window is drawn all the
    // same, so the readouts stay current.
    if (view_.decode(device, frame, settings_) != TAV_OK) ++undecodable_;
    int w = 0, h = 0;
    outputSize(w, h);
    view_.render(w, h, settings_, readout());
    // The clock stops before present(), which keeps writing the snapshot file and showing the
    // window out of the measured time.
    frameTicks_ += SDL_GetPerformanceCounter() - start;
    ++frameTimed_;
    // Counted before present(), which compares drawn_ with the wanted number: with
    // --headless-frames 10 the tenth frame must already count as 10 to be seen as the last.
    ++drawn_;
    present(false);
    dirty_ = false;
}

// Draws the window again from the last decoded frame, for changes that come without a new one. It
// adds nothing to drawn_ or to the frame rate.
void Viewer::redraw() {
    int w = 0, h = 0;
    outputSize(w, h);
    view_.render(w, h, settings_, readout());
    present(true);
    dirty_ = false;
}

// Saves the window as a PNG and the temperatures of the last decoded frame as CSV. The window is
// rendered anew because the back buffer cannot be relied on after the last present.
void Viewer::writeSnapshot(const std::string& png, const std::string& csv) {
    int w = 0, h = 0;
    outputSize(w, h);
    view_.render(w, h, settings_, readout());
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
    bool ok = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), w * 4) == 0 &&
              viewer::writePngFile(png, pixels.data(), w, h);
    if (ok) {
        std::ofstream out(csv, std::ios::binary | std::ios::trunc);
        out << temperatureCsv(view_.temperatures());
        // The stream buffers its output, so a full disk may show up only at the flush; a file that
        // could not be opened also gives false here.
        ok = static_cast<bool>(out.flush());
    }
    if (!surface_) SDL_RenderPresent(renderer_);
    if (!ok) {
        setMessage("cannot write the snapshot " + png);
        return;
    }
    std::printf("snapshot png=%s csv=%s\n", png.c_str(), csv.c_str());
    std::fflush(stdout);
    // Set after the pixels were read, so the picture does not contain the message about itself.
    setMessage("snapshot " + png);
}

void Viewer::takeSnapshot() {
    if (!view_.hasFrame()) {
        setMessage("no picture to save yet");
        return;
    }
    // The time is taken once, so the picture and its table share a name.
    const std::string base = options_.outputDirectory + "/tavrin-" + timestampNow();
    writeSnapshot(base + ".png", base + ".csv");
    status("snapshot");
}

void Viewer::toggleRecording() {
    // Asks the source each time instead of keeping a flag here, so the key acts on the recording's
    // real state.
    if (source_.recording()) {
        source_.stopRecording();
        setMessage("recording stopped");
    } else {
        std::string file, error;
        if (source_.startRecording(options_.outputDirectory, file, error)) {
            std::printf("recording file=%s\n", file.c_str());
            setMessage("recording to " + file);
        } else {
            setMessage(error);
        }
    }
    status("recording");
}

void Viewer::cycleGain() {
    settings_.gain = settings_.gain == Gain::Histogram ? Gain::Linear
                     : settings_.gain == Gain::Linear  ? Gain::Manual
                                                       : Gain::Histogram;
    // Manual gain starts from the frame's own extremes in whole degrees,
    // unless a range was chosen.
    if (settings_.gain == Gain::Manual && !rangeChosen_ && view_.hasFrame()) {
        const int low = (int{view_.stats().minimum} - kCentikelvinAtZeroCelsius);
        const int high = (int{view_.stats().maximum} - kCentikelvinAtZeroCelsius);
        // Floor also rounds below zero downwards: a minimum of -1.50 degrees is -150 and gives
        // -200, where integer division would give -100 and cut it off. For 21.37 to 35.20 degrees
        // the range is 2100 to 3600. The extra 100 keeps the maximum inside, as the upper end is
        // exclusive, and leaves at least one degree when both extremes are equal.
        settings_.rangeLow = static_cast<int>(std::floor(low / 100.0)) * 100 + kCentikelvinAtZeroCelsius;
        settings_.rangeHigh = static_cast<int>(std::floor(high / 100.0)) * 100 + 100 + kCentikelvinAtZeroCelsius;
        // Remembers the range, so a later return to manual gain keeps it and does not fit it to
        // the frame again.
        rangeChosen_ = true;
    }
}

// Moves both ends by their own steps: equal steps shift the range, opposite ones widen or narrow
// it. Outside manual gain it does nothing.
void Viewer::moveRange(int lowStep, int highStep) {
    if (settings_.gain != Gain::Manual) return;
    const int low = settings_.rangeLow + lowStep, high = settings_.rangeHigh + highStep;
    // A step that breaks a limit is refused whole, not shortened. Narrowing 20:23 gives 21:22, but
    // 20:22 would become 21:21 and stays as it is. The outer limits are those of a 16-bit
    // temperature.
    if (high - low < kDegree || low < 0 || high > 65535) return;
    settings_.rangeLow = low;
    settings_.rangeHigh = high;
    rangeChosen_ = true;
    status("range");
}

// Works out which frame pixel lies under the mouse. It must run after whatever changes the layout,
// not just after mouse movement: the window's size and the scaling mode both move the picture.
void Viewer::updatePointer() {
    int w = 0, h = 0;
    outputSize(w, h);
    const Layout layout = layoutFor(w, h, settings_.smooth, source_.isPlayback());
    int column = 0, row = 0;
    const bool inside = mouseX_ >= 0 && pixelUnder(layout, mouseX_, mouseY_, column, row);
    // Acts when the pixel changes, so moving the mouse within one enlarged pixel causes neither a
    // redraw nor a status line.
    if (inside != pointer_ || (inside && (column != pointerColumn_ || row != pointerRow_))) {
        pointer_ = inside;
        pointerColumn_ = column;
        pointerRow_ = row;
        dirty_ = true;
        status("pointer");
    }
}

// Carries out one key press. Leaving the switch with break asks for a redraw; return does not.
// Keys that toggle or cycle ignore the repeats of a held key, while those for range, seeking and
// speed let them through.
void Viewer::key(const SDL_KeyboardEvent& key) {
    const SDL_Keycode code = key.keysym.sym;
    const bool repeat = key.repeat != 0;
    switch (code) {
    case SDLK_q:
    case SDLK_ESCAPE:
        quit_ = true;
        return;
    case SDLK_h:
        if (!repeat) settings_.help = !settings_.help;
        break;
    case SDLK_p:
        if (repeat) return;
        // Steps through the enumerators 0, 1, 2 and back to 0, so the 3 must grow with a new
        // palette.
        settings_.palette = static_cast<Palette>((static_cast<int>(settings_.palette) + 1) % 3);
        status("palette");
        break;
    case SDLK_a:
        if (repeat) return;
        cycleGain();
        status("gain");
        break;
    case SDLK_UP: moveRange(kDegree, kDegree); break;
    case SDLK_DOWN: moveRange(-kDegree, -kDegree); break;
    case SDLK_PAGEUP: moveRange(-kDegree, kDegree); break;
    case SDLK_PAGEDOWN: moveRange(kDegree, -kDegree); break;
    case SDLK_u:
        if (repeat) return;
        settings_.fahrenheit = !settings_.fahrenheit;
        status("unit");
        break;
    case SDLK_s:
        if (repeat) return;
        settings_.smooth = !settings_.smooth;
        view_.setSmooth(settings_.smooth);
        // The layout depends on the scaling mode, so another pixel may now lie under a mouse that
        // has not moved.
        updatePointer();
        status("scaling");
        break;
    case SDLK_SPACE:
        if (repeat) return;
        if (source_.isPlayback()) source_.setPaused(!source_.paused());
        else livePaused_ = !livePaused_;
        status("pause");
        break;
    case SDLK_LEFT: source_.seekBy(-5000); status("seek"); break;
    case SDLK_RIGHT: source_.seekBy(5000); status("seek"); break;
    case SDLK_LEFTBRACKET: source_.scaleSpeed(0.5); status("speed"); break;
    case SDLK_RIGHTBRACKET: source_.scaleSpeed(2.0); status("speed"); break;
    case SDLK_F12:
    case SDLK_k:
        if (!repeat) takeSnapshot();
        break;
    case SDLK_r:
        if (!repeat) toggleRecording();
        break;
    case SDLK_v:
        if (!repeat) {
            std::string what;
            source_.toggleVirtual(what);
            setMessage(what);
        }
        break;
    default:
        return;
    }
    dirty_ = true;
}

void Viewer::handle(const SDL_Event& event) {
    // This event has done its work by ending the wait.
    if (event.type == gFrameEvent.load(std::memory_order_relaxed)) return;  // frames are taken after the events
    switch (event.type) {
    case SDL_QUIT: quit_ = true; break;
    case SDL_KEYDOWN: key(event.key); break;
    case SDL_MOUSEMOTION:
        mouseX_ = event.motion.x;
        mouseY_ = event.motion.y;
        updatePointer();
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_LEAVE) {
            mouseX_ = mouseY_ = -1;
            updatePointer();
        }
        dirty_ = true;
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) updatePointer();
        break;
    case SDL_MOUSEWHEEL: {
        const int steps = event.wheel.y;
        if (steps == 0) break;
        // One notch up with Shift lowers the low end by a degree and raises the high end by one,
        // like PageUp; without Shift both rise, like Up.
        if (SDL_GetModState() & KMOD_SHIFT) moveRange(-steps * kDegree, steps * kDegree);
        else moveRange(steps * kDegree, steps * kDegree);
        dirty_ = true;
        break;
    }
    case SDL_MOUSEBUTTONDOWN: {
        if (event.button.button != SDL_BUTTON_LEFT || !source_.isPlayback()) break;
        int w = 0, h = 0;
        outputSize(w, h);
        const Rect bar = layoutFor(w, h, settings_.smooth, true).seekBar;
        // A little above and below the thin bar counts as a click on it.
        const Rect target = {bar.x, bar.y - 3, bar.w, bar.h + 6};
        if (bar.w > 0 && target.contains(event.button.x, event.button.y)) {
            // The position along the bar becomes a fraction of the recording: a click at 160 on a
            // bar from 10 with width 600 gives 150 / 600 = 0.25. The test of bar.w above also
            // prevents a division by zero.
            source_.seekToFraction(static_cast<double>(event.button.x - bar.x) / bar.w);
            status("seek");
            dirty_ = true;
        }
        break;
    }
    default: break;
    }
}

// Prints one line of key=value fields for programs to read, and nothing without --status.
// Temperatures are not converted to the unit chosen for the window, which is reported in unit=.
// The arguments must keep the order of the format string.
void Viewer::status(const char* event) {
    if (!options_.status) return;
    const FrameRing::Counters counters = ring_.counters();
    const bool have = view_.hasFrame();
    const FrameStats& s = view_.stats();
    const uint16_t* t = view_.temperatures();
    // Gives "none" until a frame has been decoded, since the temperature array holds no
    // measurement before that. The returned strings live until printf is done, so their c_str()
    // can be passed directly.
    const auto c = [&](int index) { return have ? formatTemperature(t[index], false) : std::string("none"); };
    std::string pointer = "none", pointerC = "none";
    if (pointer_) {
        pointer = std::to_string(pointerColumn_) + "," + std::to_string(pointerRow_);
        pointerC = c(pointerRow_ * kFrameWidth + pointerColumn_);
    }
    const bool paused = source_.isPlayback() ? source_.paused() : livePaused_;
    std::printf(
        "status t=%.3f event=%s received=%llu drawn=%llu dropped=%llu rejected=%llu frozen=%llu undecodable=%llu "
        "fps=%.1f frame_us=%.0f paused=%d palette=%s gain=%s range_c=%s:%s unit=%s smooth=%d pointer=%s "
        "pointer_c=%s min_c=%s min_at=%d,%d max_c=%s max_at=%d,%d centre_c=%s recording=%d camera=%s "
        "speed=%g position=%.3f\n",
        static_cast<double>(SDL_GetTicks64()) / 1000.0, event, static_cast<unsigned long long>(counters.received),
        static_cast<unsigned long long>(drawn_), static_cast<unsigned long long>(counters.dropped),
        static_cast<unsigned long long>(counters.rejected), static_cast<unsigned long long>(frozen_),
        static_cast<unsigned long long>(undecodable_), fps_, frameMicroseconds_, paused ? 1 : 0,
        std::string(paletteName(settings_.palette)).c_str(), std::string(gainName(settings_.gain)).c_str(),
        formatCentidegrees(settings_.rangeLow - kCentikelvinAtZeroCelsius).c_str(),
        formatCentidegrees(settings_.rangeHigh - kCentikelvinAtZeroCelsius).c_str(),
        settings_.fahrenheit ? "F" : "C", settings_.smooth ? 1 : 0, pointer.c_str(), pointerC.c_str(),
        c(s.minimumAt).c_str(), s.minimumAt % kFrameWidth, s.minimumAt / kFrameWidth, c(s.maximumAt).c_str(),
        s.maximumAt % kFrameWidth, s.maximumAt / kFrameWidth, c(s.centreAt).c_str(), source_.recording() ? 1 : 0,
        source_.device() ? "shown" : "none", source_.speed(), source_.position());
    // Flushed at once, so a program reading through a pipe sees the line without delay.
    std::fflush(stdout);
}

// Returns 0 after a normal end and 1 when the output or source cannot be opened or a headless run
// gets no frames.
int Viewer::run() {
    if (!openOutput()) return 1;
    std::string error;
    if (!source_.open(options_, error)) {
        std::fprintf(stderr, "tavrin-view: %s\n", error.c_str());
        return 1;
    }
    updateTitle();
    status("start");
    uint64_t lastPoll = SDL_GetTicks64();
    // Starts at the time of opening, so the headless time limit also covers a camera that delivers
    // nothing from the start.
    uint64_t lastDrawn = lastPoll;
    lastTick_ = lastPoll;
    while (!quit_) {
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, static_cast<int>(kWaitMilliseconds)) == 1) {
            // The queue is emptied before drawing, so several waiting inputs lead to one drawing
            // instead of one each.
            handle(event);
            while (!quit_ && SDL_PollEvent(&event) == 1) handle(event);
        }
        if (quit_) break;
        // Every frame that came is drawn, in order; frames that come
        // meanwhile wait for the next round, after the events.
        bool drew = false;
        // The number of waiting frames is read once per round, so a fast source cannot keep the
        // loop from its events.
        for (size_t waiting = ring_.counters().waiting; waiting > 0 && ring_.pop(frame_); --waiting) {
            const bool paused = source_.isPlayback() ? false : livePaused_;
            if (paused) {
                // Frames of a paused live camera are still taken out of the ring, so the picture
                // goes on with current frames and not with a backlog.
                ++frozen_;
                continue;
            }
            drawFrame(frame_.data());
            drew = true;
            if (options_.headlessFrames > 0 && drawn_ >= static_cast<uint64_t>(options_.headlessFrames)) {
                quit_ = true;
                break;
            }
        }
        const uint64_t now = SDL_GetTicks64();
        if (drew) lastDrawn = now;
        if (!note_.empty() && now >= noteUntil_) {
            note_.clear();
            dirty_ = true;
        }
        // Looking for devices has its own interval, as the loop itself can turn many times a
        // second.
        if (now - lastPoll >= kDevicePollMilliseconds) {
            lastPoll = now;
            const FrameSource::Change change = source_.followDevices();
            if (change != FrameSource::Change::None) {
                updateTitle();
                dirty_ = true;
                if (change == FrameSource::Change::Lost) std::printf("tavrin-view: camera unplugged\n");
                status(change == FrameSource::Change::Lost ? "unplugged" : "plugged");
            }
        }
        if (now - lastTick_ >= kStatusMilliseconds) {
            // Divides by the time that really passed, since a tick may come late: 26 frames in
            // 1040 ms give 26 * 1000 / 1040 = 25.0.
            fps_ = static_cast<double>(drawn_ - drawnAtTick_) * 1000.0 / static_cast<double>(now - lastTick_);
            // Average time per frame in microseconds: 500000 ticks at 10 million per second are
            // 50000 microseconds, and over 25 frames that is 2000. Without frames it is 0, which
            // avoids a division by zero.
            frameMicroseconds_ = frameTimed_ ? static_cast<double>(frameTicks_) * 1e6 /
                                                   static_cast<double>(SDL_GetPerformanceFrequency()) /
                                                   static_cast<double>(frameTimed_)
                                             : 0.0;
            frameTicks_ = frameTimed_ = 0;
            drawnAtTick_ = drawn_;
            lastTick_ = now;
            status("tick");
            if (!drew) dirty_ = true;  // the frame rate and playback time move on
        }
        if (options_.headlessFrames > 0 && now - lastDrawn > kHeadlessPatienceMilliseconds) {
            std::fprintf(stderr, "tavrin-view: no frame for %llu s\n",
                         static_cast<unsigned long long>(kHeadlessPatienceMilliseconds / 1000));
            status("end");
            return 1;
        }
        // A round that drew a frame has already shown most changes. If something was marked dirty
        // after that drawing, the flag stays set and the next round takes care of it.
        if (dirty_ && !drew) redraw();
    }
    status("end");
    return 0;
}

}  // namespace

// Returns 2 for a bad command line, with the usage on stderr; a request for help prints it on
// stdout and returns 0. SDL is not started in either case.
int runViewer(int argc, const char* const* argv) {
    ViewOptions options;
    std::string error;
    if (!parseViewOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "tavrin-view: %s\n%s", error.c_str(), viewUsage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(viewUsage().c_str(), stdout);
        return 0;
    }
    int code = 0;
    {
        // The inner block destroys the viewer, and with it the textures, renderer and window,
        // before SDL_Quit() shuts down the library they belong to.
        Viewer viewer(options);
        code = viewer.run();
    }
    SDL_Quit();
    return code;
}

}  // namespace tavview
