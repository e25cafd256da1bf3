// Camera opening: a camera that enumeration found becomes a ready camera
// handle, or nothing.
#pragma once

#include <cstdint>

#include "platform/device.h"
#include "tavrin.h"

namespace tavrin {

// Creates the handle of the camera behind `filter` and `control` (the
// extension unit at topology node `node`): its names from `moniker` (may be
// null), its identity read from the camera, the firmware test, the frame
// geometry, the command lock and, for product 0x2310, the camera's clock.
// 0 and the ready handle in *out. Otherwise 5 for firmware below 0x0100,
// 4 or 12 when the identity cannot be read, 2 out of memory; nothing is
// left of the attempt.
//
// Takes over the caller's references on `filter` and `control` in every
// case: the handle owns them on success, and on any failure they have been
// released (with the half-made handle, or directly when the record could
// not even be created). The moniker is only read.
TavResult openCamera(platform::CaptureFilter* filter, platform::Moniker* moniker,
                     platform::KsControl* control, uint32_t node, TavDevice** out);

// Fills devicePath, friendlyName and friendlyNameWide from the moniker's
// properties; without a moniker they stay empty. A property that cannot be
// read, or whose converted form does not fit its field, leaves that field
// empty.
void readDeviceNames(TavDevice* handle, platform::Moniker* moniker);

}  // namespace tavrin
