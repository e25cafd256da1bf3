// Command-line options of the viewers. With none, a viewer opens the first
// camera that is plugged in. The others are for people without the camera
// and for tests:
//   --virtual        plug a virtual camera (synthetic scene) first
//   --replay FILE    plug a virtual camera that streams the recording FILE in a loop
//   --snapshot FILE  write the picture as a PNG to FILE after every drawn frame
//   --help           print the usage
#pragma once

#include <string>
#include <string_view>

namespace viewer {

struct ViewerOptions {
    bool virtualCamera = false;  // also set by --replay
    std::string replayFile;
    std::string snapshotFile;
    bool help = false;
};

// Parses argv[1 .. argc-1]. False with `error` set for an unknown option, a
// missing file name, a repeated option, or --virtual together with --replay.
bool parseViewerOptions(int argc, const char* const* argv, ViewerOptions& options, std::string& error);

// The usage text of program `name`, ending with a line feed.
std::string viewerUsage(std::string_view name);

}  // namespace viewer
