// Result codes and the handle's error details.
#pragma once

#include <cstdint>

#include "platform/status.h"
#include "tavrin.h"

namespace tavrin {

// The one mapping of a failed platform call to a result code: the platform's
// "not ready" becomes 4 "device not ready", every other failure 12.
TavResult resultFromPlatformFailure(platform::Status status);

// Stores a failed platform call's status in the handle's hostError and gives
// its result code (resultFromPlatformFailure).
TavResult failWithHostError(TavDevice* handle, platform::Status status);

// Clears hostError, firmwareError and sensorError, as the state-changing
// exports do on entry after their null test.
void clearErrorDetails(TavDevice* handle);

}  // namespace tavrin
