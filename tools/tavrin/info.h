// `tavrin info`: what a recording holds, without decoding its frames.
#pragma once

#include <string>

#include "console.h"

namespace tavcli {

struct InfoOptions {
    std::string file;
    bool json = false;
    std::string unit = "C";
};

int runInfo(const InfoOptions& options, Console& console);

}  // namespace tavcli
