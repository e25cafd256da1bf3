// The virtual thermal camera's synthetic scene: what its sensor sees and
// how it reports it, one raw frame at a time.
#pragma once

#include <cstdint>

#include "tavrin_virtual.h"

namespace tavrin::platform::virtualcam {

inline constexpr uint32_t kRawFrameBytes = 10240;  // 80 x 64 words
inline constexpr uint32_t kDefaultFfcIntervalMs = 180000;
inline constexpr uint32_t kSteadyUptimeMs = 600000;  // a camera that has been on for 10 minutes

TavVirtualScene defaultScene(uint32_t seed);

// The camera clock at power-on: 0 for a warm-up start, else the uptime of
// a camera that has long been on.
uint32_t sceneClockAtPowerOn(const TavVirtualScene& scene);

// Writes the 10240-byte raw frame of `scene` for frame `frameIndex` at
// camera clock `clockMs`. A pure function of its arguments.
void renderSceneFrame(const TavVirtualScene& scene, uint32_t frameIndex, uint32_t clockMs, uint8_t* frame);

}  // namespace tavrin::platform::virtualcam
