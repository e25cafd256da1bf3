/*
 * Turns the command line into viewer options in one pass from left to right, then rejects the pair
 * of options that exclude each other, and builds the usage text. The first problem ends parsing
 * with a message, and the options may then be partly filled, so they count only after a true
 * result.
 */
#include "options.h"

namespace viewer {

bool parseViewerOptions(int argc, const char* const* argv, ViewerOptions& options, std::string& error) {
    options = ViewerOptions{};
    bool sawVirtual = false;
    bool sawReplay = false;
    bool sawSnapshot = false;
    for (int n = 1; n < argc; ++n) {
        const std::string_view option = argv[n] ? argv[n] : "";
        // Reads the argument after the option and moves n past it, so the loop does not take the
        // file name for an option. With --replay at n = 1 the name is argv[2] and the loop goes on
        // at 3. A name that begins with dashes is accepted as well.
        const auto takeFile = [&](bool& seen, std::string& file) {
            if (seen) {
                error = std::string(option) + " given twice";
                return false;
            }
            if (n + 1 >= argc || argv[n + 1] == nullptr || argv[n + 1][0] == '\0') {
                error = std::string(option) + " needs a file name";
                return false;
            }
            seen = true;
            file = argv[++n];
            return true;
        };
        if (option == "--virtual") {
            if (sawVirtual) {
                error = "--virtual given twice";
                return false;
            }
            sawVirtual = true;
        } else if (option == "--replay") {
            if (!takeFile(sawReplay, options.replayFile)) return false;
        } else if (option == "--snapshot") {
            if (!takeFile(sawSnapshot, options.snapshotFile)) return false;
        } else if (option == "--help" || option == "-h") {
            // Parsing goes on after this, so a bad option further along still makes the call fail.
            options.help = true;
        } else {
            error = "unknown option " + std::string(option);
            return false;
        }
    }
    if (sawVirtual && sawReplay) {
        error = "--virtual and --replay both plug a virtual camera: give one of them";
        return false;
    }
    options.virtualCamera = sawVirtual || sawReplay;
    return true;
}

std::string viewerUsage(std::string_view name) {
    std::string usage = "usage: ";
    usage += name;
    usage +=
        " [--virtual | --replay FILE] [--snapshot FILE]\n"
        "  Shows the first camera's picture; X ends.\n"
        "  --virtual        plug a virtual camera (synthetic scene) first\n"
        "  --replay FILE    plug a virtual camera that streams the recording FILE in a loop\n"
        "  --snapshot FILE  write the window's picture as a PNG to FILE after every drawn frame\n";
    return usage;
}

}  // namespace viewer
