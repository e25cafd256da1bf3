// The one write that the library makes to a camera on its own: the host's
// local date and time into the camera's clock (control 12), at opening.
#pragma once

#include <cstdint>

#include "tavrin.h"

namespace tavrin {

// The clock block of a local date-time: year (little-endian 16 bits),
// month, day of the month, day of the week (0 = Sunday), hour, minute,
// second, each the low byte of its member; milliseconds are not sent.
void buildClockBlock(const TavDateTime& now, uint8_t (&block)[8]);

// Writes the host's local time into the camera, with the opening of the
// command calls (commandMutex, error details cleared, ready checked).
// Gives the write's result code; a failure leaves its status in hostError.
TavResult setCameraClock(TavDevice* handle);

}  // namespace tavrin
