// What the processor offers beyond the baseline instruction set, for the
// few loops that have a faster form.
#pragma once

#include <cstdint>

namespace tavrin {

// The extensions the faster forms use, as bits of a feature mask.
enum CpuFeature : uint32_t {
    kCpuFeatureAvx2 = 1u << 0,
};

// True when the processor runs AVX2, the library was built with the AVX2
// forms of its loops (x86 with GCC or Clang), and AVX2 is not masked.
bool cpuHasAvx2();

// Keeps the loops from the features in `mask` (0: they use all the
// processor has), so that the portable forms run, and can be held to the
// faster ones, on a processor that has both. Internal: no application
// reaches it (the library's own tests do). A loop already running keeps
// the form it chose; the next one chooses under the new mask.
void maskCpuFeatures(uint32_t mask);

}  // namespace tavrin
