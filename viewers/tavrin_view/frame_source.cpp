/*
 * Feeds raw frames from a camera or a recording into the ring and wakes the main thread when the
 * ring was empty. open() chooses the source; for cameras, followDevices() must then be called
 * again and again to notice one that goes or comes. known_ holds the device handles until they are
 * reported gone or the object is destroyed, and current_ is the one streaming, or null while
 * waiting. The playback controls do nothing unless a recording is open.
 */
#include "frame_source.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "tavrin_virtual.h"

namespace tavview {
namespace {

// The scene's seed: every run shows the same scene.
constexpr uint32_t kSceneSeed = 1;

// Inside the end-of-file callback on this thread: a seek made there that
// runs into the end calls it again, which must not seek once more.
thread_local bool tInsideEnd = false;

}  // namespace

// Makes one wide character per code point: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. A byte that
// starts no valid sequence is kept as its own value, and decoding resumes at the very next byte.
std::wstring widen(const std::string& text) {
    std::wstring wide;
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        int extra = lead < 0x80 ? 0 : lead >= 0xC2 && lead < 0xE0 ? 1 : lead >= 0xE0 && lead < 0xF0 ? 2
                                  : lead >= 0xF0 && lead < 0xF5  ? 3
                                                                 : -1;
        uint32_t code = extra == 0 ? lead : extra == 1 ? lead & 0x1Fu : extra == 2 ? lead & 0x0Fu : lead & 0x07u;
        // The last continuation byte must lie inside the text, so a sequence cut off at the end is
        // invalid.
        bool valid = extra >= 0 && i + static_cast<size_t>(extra) < text.size();
        for (int k = 1; valid && k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        static const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms, surrogates and codes past the Unicode range: E0 80 80 decodes to
        // 0, below the 0x800 a three-byte form must reach. The leading test also keeps an extra of
        // -1 from indexing the table.
        valid = valid && code >= smallest[extra] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (!valid) {
            wide.push_back(static_cast<wchar_t>(lead));
            ++i;
        } else {
            wide.push_back(static_cast<wchar_t>(code));
            i += static_cast<size_t>(extra) + 1;
        }
    }
    return wide;
}

// Local time to the millisecond, so that two recordings started within one second get different
// names.
std::string timestampNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d-%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
    return text;
}

FrameSource::FrameSource(FrameRing& ring, void (*wake)()) : ring_(ring), wake_(wake) {}

// Capture ends before the handles are released. A playback handle is in known_ too, so the loop
// covers it.
FrameSource::~FrameSource() {
    stopCamera();
    for (TavDevice* handle : known_) TavLib_Release(handle);
    if (virtualId_ != 0) TavVirtual_Unplug(virtualId_);
}

// Runs on the delivery thread. Only a push into an empty ring wakes the main thread, which
// therefore has to take frames until none is left, not one per wake.
void TAV_CALL FrameSource::onFrame(TavDevice*, const unsigned char* frame, int32_t length, void* context) {
    auto* self = static_cast<FrameSource*>(context);
    if (self->ring_.push(frame, length) && self->wake_) self->wake_();
}

// Rewinds to the head of the recording. One whose length does not exceed its head offset has
// nothing to repeat and is not sought.
void TAV_CALL FrameSource::onEnd(TavDevice* device, void*) {
    // A recording plays in a loop.
    if (tInsideEnd || TavLib_GetFileTimeLength(device) <= TavLib_GetFileHeadTimeOffset(device)) return;
    tInsideEnd = true;
    TavLib_FileReadSeek(device, TavLib_GetFileHeadTimeOffset(device));
    tInsideEnd = false;
}

// Uses the kind and options that open() stored, so toggleVirtual() can plug the same camera again.
// On failure virtualId_ stays 0, which means none is plugged in.
bool FrameSource::plugVirtual(std::string& error) {
    int32_t id = 0;
    TavResult result = TAV_OK;
    if (virtualKind_ == VirtualKind::Scene) {
        result = TavVirtual_PlugSceneCamera(kSceneSeed, &id);
    } else {
        result = TavVirtual_PlugReplayCamera(widen(options_.replayFile).c_str(), &id);
    }
    if (result != TAV_OK) {
        error = result == TAV_FILE_IO_ERROR         ? "cannot read the recording " + options_.replayFile
                : result == TAV_INVALID_FILE_FORMAT ? options_.replayFile + " is not a recording"
                                                    : std::string("cannot plug a virtual camera: ") +
                                                          TavLib_GetErrorMessage(result);
        return false;
    }
    virtualId_ = id;
    if (options_.virtualRateNumerator != 0)
        TavVirtual_SetStreamRate(id, options_.virtualRateNumerator, options_.virtualRateDenominator);
    return true;
}

// A missing camera is no failure: the result is true with current_ null, and followDevices()
// starts one when it appears. False means that the recording cannot be played or the virtual
// camera cannot be plugged in.
bool FrameSource::open(const ViewOptions& options, std::string& error) {
    options_ = options;
    if (!options.playbackFile.empty()) {
        TavDevice* handle = nullptr;
        const TavResult result =
            TavLib_FileReadSetup(&handle, widen(options.playbackFile).c_str(), &onFrame, &onEnd, this);
        if (result != TAV_OK) {
            error = "cannot play " + options.playbackFile + ": " + TavLib_GetErrorMessage(result);
            return false;
        }
        playback_ = true;
        current_ = handle;
        // Stored before the start, so that the destructor releases the handle even when the start
        // fails.
        known_.push_back(handle);
        const TavResult started = TavLib_CaptureStart(handle);
        if (started != TAV_OK) {
            error = "cannot play " + options.playbackFile + ": " + TavLib_GetErrorMessage(started);
            return false;
        }
        return true;
    }
    if (options.virtualCamera) {
        virtualKind_ = options.replayFile.empty() ? VirtualKind::Scene : VirtualKind::Replay;
        // Plugged in before the devices are listed, so that the list can already include it.
        if (!plugVirtual(error)) return false;
    }
    TavDevice** found = nullptr;
    int32_t count = 0;
    int32_t platform = 0;
    if (TavLib_GetDevices(&found, &count, &platform) == TAV_OK && found) {
        // The handles are copied out before the array is released; each is released on its own
        // later.
        known_.assign(found, found + count);
        TavLib_ReleaseArray(found);
    }
    if (TavDevice* chosen = chosenCamera()) startCamera(chosen);
    return true;
}

// A path takes precedence over the index, and a path that matches nothing gives null rather than
// falling back to the index. The index counts within known_, so it shifts when an earlier camera
// is removed.
TavDevice* FrameSource::chosenCamera() const {
    if (!options_.cameraPath.empty()) {
        for (TavDevice* handle : known_) {
            const char* path = TavLib_GetDevicePath(handle);
            if (path != nullptr && options_.cameraPath == path) return handle;
        }
        return nullptr;
    }
    if (options_.cameraIndex < static_cast<int>(known_.size())) return known_[static_cast<size_t>(options_.cameraIndex)];
    return nullptr;
}

void FrameSource::startCamera(TavDevice* handle) {
    current_ = handle;
    // Kept after the camera is lost, so that followDevices() can recognise it when it returns.
    currentSerial_ = TavLib_GetSerialNumberAsUINT64(handle);
    everShown_ = true;
    // Frames of the previous source are discarded before the new capture can deliver any.
    ring_.clear(false);
    // The start command the camera takes before it streams, as the scope viewers send it.
    const uint16_t data[2] = {1, 0};
    TavLib_CommandSet(handle, 512, 28, data, 2);
    // True for a ratio of 20 or more. Comparing products avoids integer division: 39/2 gives 39 <
    // 40, so it is not fast, while 40/2 is.
    const bool fast = options_.virtualRateNumerator >= 20 * options_.virtualRateDenominator;
    TavLib_CaptureSetup(handle, fast ? 1 : 0, &onFrame, this);
    TavLib_CaptureStart(handle);
}

void FrameSource::stopCamera() {
    if (!current_) return;
    // Must come while current_ is still set, because stopRecording() needs the handle to end the
    // file.
    if (recording_) stopRecording();
    TavLib_CaptureStop(current_);
    // Pairs with the CaptureSetup in startCamera(); a playback handle never had one. The handle
    // itself stays in known_.
    if (!playback_) TavLib_CaptureRelease(current_);
    current_ = nullptr;
}

// Brings known_ up to date and restarts a camera if none is streaming. When one is lost and
// another starts in the same call, the result is Found, not Lost.
FrameSource::Change FrameSource::followDevices() {
    if (playback_) return Change::None;
    TavDevice** added = nullptr;
    TavDevice** gone = nullptr;
    int32_t addedCount = 0, goneCount = 0, platform = 0;
    const TavResult result = TavLib_GetDevicesDiff(&added, &addedCount, &gone, &goneCount, known_.data(),
                                                   static_cast<int32_t>(known_.size()), &platform);
    // These two results go on, so that cameras reported gone are still removed when no usable one
    // remains.
    if (result != TAV_OK && result != TAV_DEVICE_NOT_FOUND && result != TAV_DEVICE_UNSUPPORTED) return Change::None;
    Change change = Change::None;
    for (int32_t n = 0; gone && n < goneCount; ++n) {
        TavDevice* handle = gone[n];
        if (handle == current_) {
            // Stops the capture while the handle is still valid; it is released below.
            stopCamera();
            change = Change::Lost;
        }
        known_.erase(std::remove(known_.begin(), known_.end(), handle), known_.end());
        TavLib_Release(handle);
    }
    for (int32_t n = 0; added && n < addedCount; ++n) known_.push_back(added[n]);
    TavLib_ReleaseArray(added);
    TavLib_ReleaseArray(gone);
    if (!current_ && !known_.empty()) {
        // The same camera when it is back, else the one the options chose,
        // else (after a camera was shown) the first.
        TavDevice* pick = nullptr;
        // The lost camera's old handle has been released, so it is matched by serial number.
        // everShown_ keeps the unset serial from matching before the first camera.
        for (TavDevice* handle : known_)
            if (everShown_ && TavLib_GetSerialNumberAsUINT64(handle) == currentSerial_) pick = handle;
        if (!pick) pick = chosenCamera();
        // Before a first camera was shown, a chosen one that is absent keeps the viewer waiting:
        // with index 1 and one camera known, nothing starts.
        if (!pick && everShown_) pick = known_.front();
        if (pick) {
            startCamera(pick);
            change = Change::Found;
        }
    }
    return change;
}

std::string FrameSource::identity() const {
    if (!current_) return {};
    if (playback_) return options_.playbackFile;
    char text[96];
    // The firmware version prints its high part, then its low byte, in hexadecimal: 0x0310 becomes
    // 3.10.
    std::snprintf(text, sizeof text, "camera %04X:%04X serial %016llX firmware %X.%02X", TavLib_GetVendorID(current_),
                  TavLib_GetProductID(current_), static_cast<unsigned long long>(TavLib_GetSerialNumberAsUINT64(current_)),
                  TavLib_GetFirmwareVersion(current_) >> 8, TavLib_GetFirmwareVersion(current_) & 0xFF);
    return text;
}

// A camera that was shown and lost comes before the options' wording, since by then any camera may
// take over.
std::string FrameSource::waitingMessage() const {
    if (current_) return {};
    if (everShown_) return "camera unplugged: plug it in again";
    if (!options_.cameraPath.empty()) return "camera " + options_.cameraPath + " not found: waiting for it";
    if (options_.cameraIndex > 0) return "camera " + std::to_string(options_.cameraIndex) + " not found: waiting for it";
    return "no camera found: plug one in";
}

void FrameSource::setPaused(bool paused) {
    if (!playback_ || !current_) return;
    if (paused) TavLib_FileReadPause(current_);
    else TavLib_FileReadResume(current_);
}

bool FrameSource::paused() const { return playback_ && current_ && TavLib_GetFileReadPaused(current_) != 0; }

// Moves relative to the current offset, within the recording. With head 0, length 10000 and now
// 9500, a step of 1000 gives 10500, cut to 9999. The inner max keeps the limits in order when the
// recording is empty.
void FrameSource::seekBy(int64_t milliseconds) {
    if (!playback_ || !current_) return;
    const int64_t head = static_cast<int64_t>(TavLib_GetFileHeadTimeOffset(current_));
    const int64_t last = static_cast<int64_t>(TavLib_GetFileTimeLength(current_));
    const int64_t now = static_cast<int64_t>(TavLib_GetFileCurrentTimeOffset(current_));
    // The last record itself counts as the end; stop just before it.
    const int64_t target = std::clamp(now + milliseconds, head, std::max(head, last - 1));
    TavLib_FileReadSeek(current_, static_cast<uint64_t>(target));
}

void FrameSource::seekToFraction(double fraction) {
    if (!playback_ || !current_) return;
    const int64_t head = static_cast<int64_t>(TavLib_GetFileHeadTimeOffset(current_));
    const int64_t now = static_cast<int64_t>(TavLib_GetFileCurrentTimeOffset(current_));
    const int64_t last = static_cast<int64_t>(TavLib_GetFileTimeLength(current_));
    // With head 1000 and length 5000, a fraction of 0.5 gives 3000. A fraction of 1 gives 5000,
    // which seekBy() cuts to 4999.
    const int64_t target = head + static_cast<int64_t>(std::clamp(fraction, 0.0, 1.0) * static_cast<double>(last - head));
    seekBy(target - now);
}

void FrameSource::scaleSpeed(double factor) {
    if (!playback_ || !current_) return;
    // The factor applies to the current speed, so repeated calls add up until a limit holds:
    // doubling 16 leaves 16.
    TavLib_SetFileReadSpeed(current_, std::clamp(TavLib_GetFileReadSpeed(current_) * factor, 1.0 / 16, 16.0));
}

double FrameSource::speed() const { return playback_ && current_ ? TavLib_GetFileReadSpeed(current_) : 1.0; }

double FrameSource::position() const {
    if (!playback_ || !current_) return 0;
    const double head = static_cast<double>(TavLib_GetFileHeadTimeOffset(current_));
    const double last = static_cast<double>(TavLib_GetFileTimeLength(current_));
    const double now = static_cast<double>(TavLib_GetFileCurrentTimeOffset(current_));
    // The test avoids dividing by zero for a recording without any span.
    return last > head ? std::clamp((now - head) / (last - head), 0.0, 1.0) : 0.0;
}

std::string FrameSource::playbackText() const {
    if (!playback_ || !current_) return {};
    const auto clock = [](uint64_t ms) {
        char text[32];
        // Tenths are cut, not rounded: 83450 ms reads 1:23.4.
        std::snprintf(text, sizeof text, "%llu:%02llu.%01llu", static_cast<unsigned long long>(ms / 60000),
                      static_cast<unsigned long long>(ms / 1000 % 60), static_cast<unsigned long long>(ms / 100 % 10));
        return std::string(text);
    };
    const uint64_t head = TavLib_GetFileHeadTimeOffset(current_);
    const uint64_t now = TavLib_GetFileCurrentTimeOffset(current_);
    const uint64_t last = TavLib_GetFileTimeLength(current_);
    char speed[24];
    std::snprintf(speed, sizeof speed, "x%g", TavLib_GetFileReadSpeed(current_));
    // The offsets are unsigned, so one below the head would wrap to a huge time; it shows as 0
    // instead.
    return clock(now > head ? now - head : 0) + " / " + clock(last > head ? last - head : 0) + "  " + speed;
}

bool FrameSource::startRecording(const std::string& directory, std::string& file, std::string& error) {
    // Already recording counts as success, but file is then left as the caller passed it.
    if (recording_) return true;
    if (!current_ || playback_) {
        error = playback_ ? "recording needs a camera, not a recording" : "no camera to record";
        return false;
    }
    file = directory + "/tavrin-" + timestampNow() + ".y4m";
    const std::wstring path = widen(file);
    TavResult result = TavLib_FileWriteSetup(current_, path.c_str());
    if (result == TAV_OK) {
        result = TavLib_FileWriteStart(current_);
        // The set-up succeeded, so it is undone here; recording_ stays false and stopRecording()
        // would do nothing.
        if (result != TAV_OK) TavLib_FileWriteStop(current_);
    }
    if (result != TAV_OK) {
        error = "cannot record to " + file + ": " + TavLib_GetErrorMessage(result);
        return false;
    }
    recording_ = true;
    return true;
}

void FrameSource::stopRecording() {
    if (!recording_) return;
    if (current_) TavLib_FileWriteStop(current_);
    recording_ = false;
}

// Only plugs or unplugs; the streaming camera is not touched here, and followDevices() picks up
// the change. The text in what is set either way, and false means that nothing changed.
bool FrameSource::toggleVirtual(std::string& what) {
    if (virtualKind_ == VirtualKind::None) {
        what = "no virtual camera to unplug (start with --virtual or --replay)";
        return false;
    }
    if (virtualId_ != 0) {
        TavVirtual_Unplug(virtualId_);
        virtualId_ = 0;
        what = "virtual camera unplugged";
        return true;
    }
    std::string error;
    if (!plugVirtual(error)) {
        what = error;
        return false;
    }
    what = "virtual camera plugged in";
    return true;
}

}  // namespace tavview
