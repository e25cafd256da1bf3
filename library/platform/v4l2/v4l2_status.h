// How the V4L2 backend turns an errno value into a platform status: one
// table for the extension-unit requests, one for the streaming ioctls.
#pragma once

#include "platform/status.h"

namespace tavrin::platform::v4l2 {

// HRESULT_FROM_WIN32 forms of the answers a real camera's driver gives.
inline constexpr Status kAccessDenied = static_cast<Status>(0x80070005);    // ERROR_ACCESS_DENIED
inline constexpr Status kGeneralFailure = static_cast<Status>(0x8007001F);  // ERROR_GEN_FAILURE
inline constexpr Status kNotSupported = static_cast<Status>(0x80070032);    // ERROR_NOT_SUPPORTED
inline constexpr Status kInvalidArgument = static_cast<Status>(0x80070057); // E_INVALIDARG
inline constexpr Status kDeviceBusy = static_cast<Status>(0x800700AA);      // ERROR_BUSY
inline constexpr Status kDeviceGone = static_cast<Status>(0x8007048F);      // ERROR_DEVICE_NOT_CONNECTED
inline constexpr Status kPropertyNotFound = static_cast<Status>(0x80070490); // ERROR_NOT_FOUND
inline constexpr Status kSetNotFound = static_cast<Status>(0x80070492);     // ERROR_SET_NOT_FOUND
inline constexpr Status kTimeout = static_cast<Status>(0x800705B4);         // ERROR_TIMEOUT
// VFW_E_NO_ACCEPTABLE_TYPES: the camera offers no 80 x 64 16-bit format.
inline constexpr Status kNoAcceptableFormat = static_cast<Status>(0x80040207);
// An errno value the tables do not name keeps its number: a failure status
// with the customer bit set and the errno in the low 16 bits.
inline constexpr Status kErrnoBase = static_cast<Status>(0xA0070000);

// An extension-unit request (UVCIOC_CTRL_QUERY) that failed with `error`
// (a positive errno). `declaredSelector`: the unit declares the control,
// so ENOENT is the driver's report of a first read of the control's
// information that the device did not answer yet.
Status statusFromControlErrno(int error, bool declaredSelector);

// Any other ioctl of the backend that failed with `error`: opening,
// format negotiation, buffers, streaming. EBUSY there means that another
// descriptor (another process) streams the camera.
Status statusFromStreamErrno(int error);

}  // namespace tavrin::platform::v4l2
