// Display pixel formats: the frame's image turned into 8-bit grey, RGB565
// (grey or colour), or 24-bit and 32-bit blue-green-red colour from one of
// the two palettes, under one of the three gain modes.
#pragma once

#include <cstdint>

#include "decode/decode_type.h"
#include "core/device_handle.h"

namespace tavrin {

// Writes the image (`tempImage`) of the handle as display pixels of `type`
// into `out`. `stride` is the row pitch in bytes, 0 for rows without gaps.
// Results, in the order decided:
//   TAV_NOT_ENOUGH_SIZE  size below pixelCount x bytes per pixel; nothing
//                        written, gainBuffer untouched
//   TAV_INVALID_VALUE    a negative stride, or one shorter than a row
//   TAV_NOT_ENOUGH_SIZE  size below (frameHeight - 1) x stride + a row
//   TAV_INVALID_VALUE    manual gain with a decode range whose high is not
//                        above its low
//   TAV_NO_MEMORY        an automatic gain mode could not allocate gainBuffer
//   TAV_OK
// Called by TavLib_Decode with decodeMutex held.
TavResult formatDisplay(DeviceHandle* handle, const DisplayType& type, uint8_t* out, uint32_t size,
                        int32_t stride) TAV_REQUIRES(handle->decodeMutex);

}  // namespace tavrin
