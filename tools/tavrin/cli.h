// The tavrin program without its process: parses the arguments (without
// the program name), runs the command and gives the exit code. Tests call
// it in-process; main() adds the signal handler and the real streams.
#pragma once

#include <string>
#include <vector>

#include "console.h"

namespace tavcli {

int runCli(const std::vector<std::string>& args, Console& console);

}  // namespace tavcli
