// The main function shared by the three viewer programs: options, the
// virtual camera they may ask for, the SDL window runtime and the skeleton.
#pragma once

#include <string_view>

#include "skeleton.h"

namespace viewer {

int viewerMain(int argc, const char* const* argv, std::string_view name, const ViewerProgram& program);

}  // namespace viewer
