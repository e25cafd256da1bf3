/*
 * Parses the options, plugs in the virtual camera they may ask for, and hands the program to the
 * skeleton, whose exit code it returns. Bad options end with 2, a failed plug with 1.
 */
#include "viewer_main.h"

#include <cstdio>
#include <string>

#include "options.h"
#include "sdl_runtime.h"
#include "virtual_source.h"

namespace viewer {

int viewerMain(int argc, const char* const* argv, std::string_view name, const ViewerProgram& program) {
    const std::string programName(name);
    ViewerOptions options;
    std::string error;
    if (!parseViewerOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "%s: %s\n%s", programName.c_str(), error.c_str(), viewerUsage(name).c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(viewerUsage(name).c_str(), stdout);
        return 0;
    }
    // Declared before the runtime and so destroyed after it: the virtual camera stays plugged in
    // until runViewer has returned.
    VirtualSource source;
    if (!source.plug(options, error)) {
        std::fprintf(stderr, "%s: %s\n", programName.c_str(), error.c_str());
        return 1;
    }
    SdlRuntime runtime(programName, options.snapshotFile);
    return runViewer(program, runtime, libraryCameraApi());
}

}  // namespace viewer
