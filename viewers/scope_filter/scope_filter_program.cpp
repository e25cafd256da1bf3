/*
 * Describes scope_filter to the skeleton: on the main thread the keys step two atomic indexes, and
 * on the delivery thread the pipeline reads them afresh for each rendered frame.
 */
#include "scope_filter_program.h"

namespace viewer {

ViewerProgram ScopeFilter::program() {
    ViewerProgram program;
    program.title = std::string(kName) + " (tavrin)";
    program.legend = kLegend;
    program.modeKeys = {{kScanF, &filterIndex, kFilterIndexCount}, {kScanG, &gammaIndex, kGammaIndexCount}};
    program.pipeline = [this](const uint8_t* frame, GreyLevels& grey) {
        renderFilterFrame(state_, frame, gammaIndex.load(std::memory_order_relaxed),
                          filterIndex.load(std::memory_order_relaxed), grey);
    };
    return program;
}

}  // namespace viewer
