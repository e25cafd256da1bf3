// Where tavrin-view's frames come from: a camera (followed through
// unplugging and plugging in again with the library's device diff), a
// recording played through the library's playback handle, and the virtual
// camera that --virtual and --replay plug in. Every call is made from the
// main thread; only the frame callbacks run on the library's threads, and
// they only hand the frame to the ring.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame_ring.h"
#include "tavrin.h"
#include "view_options.h"

namespace tavview {

class FrameSource {
public:
    // `wake` is called on the delivery thread when a frame lands in an empty ring.
    FrameSource(FrameRing& ring, void (*wake)());
    ~FrameSource();
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    // Plugs the virtual camera, then opens the recording or the chosen
    // camera. False with `error` only for what no waiting mends (a virtual
    // camera that cannot be plugged, a recording that cannot be played);
    // a missing camera is waited for.
    bool open(const ViewOptions& options, std::string& error);

    enum class Change { None, Lost, Found };
    // Follows the cameras being unplugged and plugged in (live sources).
    Change followDevices();

    TavDevice* device() const { return current_; }
    bool isPlayback() const { return playback_; }
    std::string identity() const;
    // What the window says while no camera is shown.
    std::string waitingMessage() const;

    // Playback of a recording.
    void setPaused(bool paused);
    bool paused() const;
    void seekBy(int64_t milliseconds);
    void seekToFraction(double fraction);
    void scaleSpeed(double factor);
    double speed() const;
    double position() const;  // 0 to 1
    std::string playbackText() const;

    // Recording of the shown camera into `directory`, named by the time.
    bool startRecording(const std::string& directory, std::string& file, std::string& error);
    void stopRecording();
    bool recording() const { return recording_; }

    // Unplugs the virtual camera this program plugged in, or plugs it again.
    bool toggleVirtual(std::string& what);
    bool hasVirtual() const { return virtualKind_ != VirtualKind::None; }

private:
    static void TAV_CALL onFrame(TavDevice* device, const unsigned char* frame, int32_t length, void* context);
    static void TAV_CALL onEnd(TavDevice* device, void* context);

    bool plugVirtual(std::string& error);
    void startCamera(TavDevice* handle);
    // The camera --camera names (index or device path) among the known ones, or null.
    TavDevice* chosenCamera() const;
    void stopCamera();

    enum class VirtualKind { None, Scene, Replay };
    FrameRing& ring_;
    void (*wake_)();
    ViewOptions options_;
    std::vector<TavDevice*> known_;  // every camera handle opened, the device diff's memory
    TavDevice* current_ = nullptr;
    uint64_t currentSerial_ = 0;
    bool everShown_ = false;
    bool playback_ = false;
    bool recording_ = false;
    VirtualKind virtualKind_ = VirtualKind::None;
    int32_t virtualId_ = 0;
};

// A UTF-8 file name as the wide name the library takes; bytes that are not
// UTF-8 stand for themselves.
std::wstring widen(const std::string& text);

// "20240131-142501-123": local time now, for file names.
std::string timestampNow();

}  // namespace tavview
