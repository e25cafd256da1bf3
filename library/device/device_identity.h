// Constants of the library and of the cameras it accepts.
#pragma once

#include <cstdint>

namespace tavrin {

// The library's version, 1.5.2; recording headers carry the same value.
inline constexpr uint32_t kLibVersion = 0x00010502;

// The lowest camera firmware version that camera opening accepts.
inline constexpr uint16_t kSupportedFirmwareVersion = 0x0100;

// The frame geometry of every camera.
inline constexpr int32_t kFrameWidth = 80;
inline constexpr int32_t kFrameHeight = 60;
inline constexpr int32_t kFooterLines = 4;
inline constexpr int32_t kTelemetryDataLines = 3;

}  // namespace tavrin
