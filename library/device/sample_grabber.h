// SampleGrabberCB: the receiver of the capture graph. The graph hands it
// every sample on the platform's streaming thread; it passes the frame to
// the recorder's hook (when a recording is active) and then to the
// application's callback, without a copy.
#pragma once

#include <cstdint>

#include "device/relaxed.h"
#include "tavrin.h"

namespace tavrin {

// The recorder's frame hook: (handle, frame, length).
using FrameHook = void (*)(TavDevice* device, const unsigned char* frame, int32_t length);

class SampleGrabberCB {
public:
    SampleGrabberCB(TavDevice* device, FrameCallback frameCallback, void* context)
        : device(device), frameCallback(frameCallback), context(context) {}

    TavDevice* const device;
    const FrameCallback frameCallback;
    // Installed and cleared by the recorder from an application thread, read
    // once per frame by the streaming thread: one atomic pointer.
    Relaxed<FrameHook> frameHook{nullptr};
    void* const context;
};

}  // namespace tavrin
