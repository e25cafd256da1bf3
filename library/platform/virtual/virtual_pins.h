// Pins of the virtual camera's filters, their connections guarded by the
// backend's lock.
#pragma once

#include "platform/linked_pin.h"
#include "platform/virtual/virtual_camera.h"

namespace tavrin::platform::virtualcam {

struct PinLock {
    static std::unique_lock<std::mutex> hold() { return lockState(); }
};

using VirtualPin = LinkedPin<PinLock>;

// Hands out the pins of one filter, holding a reference on it.
Status enumeratePins(Filter& owner, VirtualPin* const* pins, size_t count, PinEnumerator** out);

}  // namespace tavrin::platform::virtualcam
