// The recording writer: appends FRAME records to a recording opened on a
// camera handle, either from the capture receiver's frame hook (active) or
// from the frames the application hands over (passive).
#pragma once

#include <cstdint>

#include "tavrin.h"

namespace tavrin {

// The frame writer. Installed as the capture receiver's frameHook during an
// active recording (called on the streaming thread), and run by
// TavLib_FileWritePassiveAdd on the application's thread. Writes the frame
// with its time record when a recording is open and the frame is a whole
// raw frame that carries telemetry; otherwise writes nothing. Takes
// fileMutex for the record; never fails visibly.
void writeRecordedFrame(TavDevice* handle, const unsigned char* frame, int32_t length);

}  // namespace tavrin
