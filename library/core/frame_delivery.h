// How a handle's frames are started and stopped. A camera handle runs and
// stops its capture graph; a playback handle starts and stops its playback
// thread. The pair is chosen by whoever makes the handle (camera opening or
// the playback reader), so that starting and stopping capture needs to know
// neither of them.
#pragma once

#include "tavrin.h"

namespace tavrin {

struct FrameDelivery {
    // From TavLib_CaptureStart, on a ready handle that does not capture yet.
    TavResult (*start)(TavDevice* handle);
    // From TavLib_CaptureStop, on a ready handle that captures, after its
    // capturing flag has been cleared. Returns once no frame callback runs.
    TavResult (*stop)(TavDevice* handle);
    // True when called on the thread that delivers the handle's frames (a
    // stop there would wait for itself); null when the platform's own stop
    // answers that case.
    bool (*onDeliveryThread)(TavDevice* handle);
};

}  // namespace tavrin
