// Platform status codes. Every operation of the platform seam answers a
// signed 32-bit status in the HRESULT convention: 0 success, 1 the "false"
// success, negative a failure. The library turns a failure into a result
// code in exactly one place (resultFromPlatformFailure in
// library/core/result_codes.h).
#pragma once

#include <cstdint>

namespace tavrin::platform {

using Status = int32_t;

inline constexpr Status kOk = 0;                                           // S_OK
inline constexpr Status kFalse = 1;                                        // S_FALSE
inline constexpr Status kNotImplemented = static_cast<Status>(0x80004001); // E_NOTIMPL
inline constexpr Status kNoInterface = static_cast<Status>(0x80004002);    // E_NOINTERFACE
inline constexpr Status kBadPointer = static_cast<Status>(0x80004003);     // E_POINTER
inline constexpr Status kFail = static_cast<Status>(0x80004005);           // E_FAIL
inline constexpr Status kOutOfMemory = static_cast<Status>(0x8007000E);    // E_OUTOFMEMORY
inline constexpr Status kNotReady = static_cast<Status>(0x80070015);       // HRESULT_FROM_WIN32(ERROR_NOT_READY)
inline constexpr Status kMoreData = static_cast<Status>(0x800700EA);       // HRESULT_FROM_WIN32(ERROR_MORE_DATA)
inline constexpr Status kNotConnected = static_cast<Status>(0x80040209);   // VFW_E_NOT_CONNECTED
inline constexpr Status kNotFound = static_cast<Status>(0x80040216);       // VFW_E_NOT_FOUND

inline constexpr bool failed(Status s) { return s < 0; }
inline constexpr bool succeeded(Status s) { return s >= 0; }

}  // namespace tavrin::platform
