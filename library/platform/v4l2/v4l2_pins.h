// Pins of the V4L2 backend's filters, their connections guarded by
// pinMutex().
#pragma once

#include <mutex>

#include "platform/capture_graph.h"
#include "platform/linked_pin.h"

namespace tavrin::platform::v4l2 {

// The lock of every pin connection of the backend. Held only for a few
// steps, never while calling out of the backend or into the kernel.
std::mutex& pinMutex();

struct PinLock {
    static std::unique_lock<std::mutex> hold() { return std::unique_lock<std::mutex>(pinMutex()); }
};

using V4l2Pin = LinkedPin<PinLock>;

// Hands out `count` pins of `owner`, holding a reference on it.
Status enumeratePins(Filter& owner, V4l2Pin* const* pins, size_t count, PinEnumerator** out);

// The backend's graph objects (v4l2_graph.cpp).
Status createV4l2CaptureGraph(CaptureGraph** graph);
Status createV4l2SampleGrabber(Filter** grabber);
Status createV4l2NullRenderer(Filter** renderer);

}  // namespace tavrin::platform::v4l2
