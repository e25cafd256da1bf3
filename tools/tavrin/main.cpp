// tavrin: the command-line program.
#include <signal.h>
#include <unistd.h>

#include <iostream>

#include "cli.h"

namespace {

// exchange returns the old flag, so the first signal only requests a stop. _exit may be called
// from a signal handler, unlike exit. The code 130 is 128 plus SIGINT's 2, and SIGTERM gets it
// too.
void onInterrupt(int) {
    // A second Ctrl-C ends the program at once.
    if (tavcli::stopRequested().exchange(true)) _exit(130);
}

}  // namespace

int main(int argc, char** argv) {
    struct sigaction action{};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    std::ios::sync_with_stdio(false);
    tavcli::Console console{std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1};
    const int code = tavcli::runCli(std::vector<std::string>(argv + 1, argv + argc), console);
    std::cout.flush();
    return code;
}
