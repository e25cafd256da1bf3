// Command-line options of tavrin-view. With none it shows the first camera
// that is plugged in; a recording given as the argument is played back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavview {

enum class Palette { Grey = 0, Iron = 1, Rainbow = 2 };
enum class Gain { Histogram = 0, Linear = 1, Manual = 2 };

struct ViewOptions {
    int cameraIndex = 0;         // --camera N: the N-th camera of the device list, 0 the first
    std::string cameraPath;      // --camera PATH: the camera with that device path
    std::string playbackFile;    // a recording to play (the argument)
    bool virtualCamera = false;  // --virtual (also set by --replay)
    std::string replayFile;      // --replay FILE: a virtual camera streaming FILE in a loop
    uint32_t virtualRateNumerator = 0;  // --virtual-rate N/D; 0: the camera's own rate
    uint32_t virtualRateDenominator = 1;
    std::string snapshotFile;    // --snapshot FILE: the shown picture after every drawn frame
    int headlessFrames = 0;      // --headless-frames N: no window, end after N drawn frames
    bool status = false;         // --status: machine-readable status lines on stdout
    std::string outputDirectory = ".";  // --output-dir DIR: snapshots and recordings
    Palette palette = Palette::Iron;
    Gain gain = Gain::Histogram;
    bool rangeGiven = false;     // --range LOW:HIGH in degrees C, for the manual gain
    int rangeLow = 2000;         // centidegrees C
    int rangeHigh = 4000;
    int width = 640;             // --size WxH: the window's first size
    int height = 480;
    bool smooth = false;         // --smooth: bilinear scaling from the start
    bool help = false;
};

// Parses argv[1 .. argc-1]. False with `error` set for an unknown option, a
// missing or malformed value, a repeated option or two sources at once.
bool parseViewOptions(int argc, const char* const* argv, ViewOptions& options, std::string& error);

std::string viewUsage();

std::string_view paletteName(Palette palette);
std::string_view gainName(Gain gain);

}  // namespace tavview
