#include "scope_intensity_program.h"

namespace viewer {

ViewerProgram ScopeIntensity::program() {
    ViewerProgram program;
    program.title = std::string(kName) + " (tavrin)";
    program.legend = kLegend;
    program.modeKeys = {{kScanI, &intensityIndex, kIntensityIndexCount}};
    program.pipeline = [this](const uint8_t* frame, GreyLevels& grey) {
        renderIntensityFrame(frame, intensityIndex.load(std::memory_order_relaxed), grey);
    };
    return program;
}

}  // namespace viewer
