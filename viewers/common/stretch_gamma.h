// The stretch and adaptive gamma shared by scope_filter and scope_gamma:
// each rendered frame is stretched between its coldest pixel and a
// smoothed white point, then raised to a power that depends on the gamma
// index and on the frame's mean brightness.
//
// The precision of every step is part of the picture: each intermediate is
// stored as a float, and the steps that mix a float with a double constant
// (white point, mean, gamma base, power) are computed in double first.
#pragma once

#include <array>

#include "grey_frame.h"

namespace viewer {

constexpr float kSmoothedMaximumStart = 7800.0f;
constexpr int kGammaIndexCount = 5;
constexpr int kGammaIndexStart = 2;

// Single-precision values of a frame, reused in place from step to step.
using FrameValues = std::array<float, kFramePixels>;

// Turns the first 4800 pixels of `frame` into gamma-corrected values 0 to 1
// in `values` and moves `smoothedMaximum` (the white point, kept from one
// rendered frame to the next) halfway towards this frame's maximum.
// `gammaIndex` is 0 to 4.
void stretchAndGamma(const uint8_t* frame, int gammaIndex, float& smoothedMaximum, FrameValues& values);

// 256 x value, cut towards zero, at most 255; value is 0 to 1.
int quantiseGrey(float value);

}  // namespace viewer
