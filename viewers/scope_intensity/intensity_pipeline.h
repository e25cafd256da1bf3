// scope_intensity's picture: an integer stretch up from the frame's coldest
// pixel, each grey level spanning `intensity index + 1` raw counts. It
// carries nothing from one frame to the next.
#pragma once

#include "../common/grey_frame.h"

namespace viewer {

constexpr int kIntensityIndexCount = 4;
constexpr int kIntensityIndexStart = 1;

void renderIntensityFrame(const uint8_t* frame, int intensityIndex, GreyLevels& grey);

}  // namespace viewer
