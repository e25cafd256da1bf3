// SampleGrabberCB: the receiver of the capture graph. The graph hands it
// every sample on the platform's streaming thread; it passes the frame to
// the recorder's hook (when a recording is active) and then to the
// application's callback, without a copy.
//
// Here it is a plain object owned by the handle (grabberCallback): capture
// set-up creates it, and capture release destroys it after the graph that
// calls it has been released. A DirectShow backend wraps it in the
// reference-counted COM object that its grabber expects.
#pragma once

#include <cstdint>

#include "core/relaxed.h"
#include "platform/capture_graph.h"
#include "tavrin.h"

namespace tavrin {

// The recorder's frame hook: (handle, frame, length).
using FrameHook = void (*)(TavDevice* device, const unsigned char* frame, int32_t length);

class SampleGrabberCB final : public platform::SampleReceiver {
public:
    SampleGrabberCB(TavDevice* device, FrameCallback frameCallback, void* context)
        : device(device), frameCallback(frameCallback), context(context) {}
    SampleGrabberCB(const SampleGrabberCB&) = delete;
    SampleGrabberCB& operator=(const SampleGrabberCB&) = delete;
    ~SampleGrabberCB() = default;

    // One frame, on the streaming thread: the hook (read once), then the
    // application's callback, both with the sample's own memory; then the
    // sample's times are cleared and it is marked a sync point and a
    // discontinuity. No lock is held meanwhile. The sample time is not used.
    platform::Status SampleCB(double sampleTime, platform::MediaSample* sample) override;
    // Not used (the grabber is set to call SampleCB): kNotImplemented.
    platform::Status BufferCB(double sampleTime, uint8_t* buffer, int32_t length) override;

    TavDevice* const device;
    const FrameCallback frameCallback;
    // Installed and cleared by the recorder from an application thread, read
    // once per frame by the streaming thread: one atomic pointer.
    Relaxed<FrameHook> frameHook{nullptr};
    void* const context;
};

}  // namespace tavrin
