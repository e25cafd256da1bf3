// scope_intensity: the camera's picture as a plain stretch up from the
// coldest pixel. I steps the raw counts per grey level (1 to 4), X ends.
#pragma once

#include <atomic>

#include "../common/skeleton.h"
#include "intensity_pipeline.h"

namespace viewer {

class ScopeIntensity {
public:
    static constexpr const char* kName = "scope_intensity";
    static constexpr const char* kLegend = "[I]ntensity     e[X]it";

    ViewerProgram program();

    std::atomic<int> intensityIndex{kIntensityIndexStart};
};

}  // namespace viewer
