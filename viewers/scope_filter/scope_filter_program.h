// scope_filter: the camera's picture stretched, gamma-corrected and
// smoothed over time. F steps the filter strength, G the gamma, X ends.
#pragma once

#include <atomic>

#include "../common/skeleton.h"
#include "filter_pipeline.h"

namespace viewer {

class ScopeFilter {
public:
    static constexpr const char* kName = "scope_filter";
    static constexpr const char* kLegend = "[F]ilter     [G]amma     e[X]it";

    // The skeleton's description of this program; it refers to this
    // object, which must outlive it.
    ViewerProgram program();

    std::atomic<int> filterIndex{kFilterIndexStart};
    std::atomic<int> gammaIndex{kGammaIndexStart};

private:
    FilterPipelineState state_;  // touched by the delivery thread only
};

}  // namespace viewer
