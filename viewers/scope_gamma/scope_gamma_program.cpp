/*
 * Describes scope_gamma to the skeleton: G steps one atomic index on the main thread, and the
 * pipeline reads it on the delivery thread.
 */
#include "scope_gamma_program.h"

namespace viewer {

ViewerProgram ScopeGamma::program() {
    ViewerProgram program;
    program.title = std::string(kName) + " (tavrin)";
    program.legend = kLegend;
    program.modeKeys = {{kScanG, &gammaIndex, kGammaIndexCount}};
    program.pipeline = [this](const uint8_t* frame, GreyLevels& grey) {
        renderGammaFrame(state_, frame, gammaIndex.load(std::memory_order_relaxed), grey);
    };
    return program;
}

}  // namespace viewer
