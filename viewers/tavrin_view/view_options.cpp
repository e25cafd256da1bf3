/*
 * Turns the command line into a filled options record, and holds the help text and the printable
 * names of palettes and gains. The parser walks the arguments once, hands values to small strict
 * helpers that turn text into numbers, and stops at the first error with a message for the user.
 * Rules that involve more than one option are checked after the walk, so the order of the options
 * does not matter.
 */
#include "view_options.h"

#include <charconv>
#include <cmath>
#include <set>

namespace tavview {
namespace {

// Accepts a decimal integer that fills the whole text and lies in [low, high], both ends included.
// from_chars skips no spaces and takes no plus sign, and the end check refuses trailing text, so "
// 12", "+12" and "12x" fail. A number too big for long long comes back as an error code. `value`
// may have been written even when the range check fails, so use it only after a true result.
bool parseInt(std::string_view text, long long low, long long high, long long& value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size() && value >= low && value <= high;
}

// Two integers separated by `separator`, e.g. "640x480" or "259/10".
bool parsePair(std::string_view text, char separator, long long low, long long high, long long& a, long long& b) {
    // The split is at the first separator. A second one stays in the right half and fails there:
    // "640x480x2" leaves "480x2", which is no integer.
    const size_t at = text.find(separator);
    return at != std::string_view::npos && parseInt(text.substr(0, at), low, high, a) &&
           parseInt(text.substr(at + 1), low, high, b);
}

// A temperature in degrees C with at most two decimals, as centidegrees.
bool parseCelsius(std::string_view text, int& centi) {
    if (text.empty() || text.size() > 12) return false;
    const std::string copy(text);
    size_t used = 0;
    double value = 0;
    // stod throws when the text holds no number or one that does not fit a double; both count as
    // malformed text here.
    try {
        value = std::stod(copy, &used);
    } catch (...) {
        return false;
    }
    // stod stops at the first character it cannot use, so `used` reveals trailing text: "20C" uses
    // 2 of 3 characters and is refused. "nan" would slip through both comparisons, hence isfinite.
    if (used != copy.size() || !std::isfinite(value) || value < -273.15 || value > 380.0) return false;
    // Rounded, not cut: 0.29 * 100 is slightly below 29 in a double, and a plain cast would give
    // 28.
    centi = static_cast<int>(std::lround(value * 100.0));
    return true;
}

}  // namespace

// The options are reset first, so nothing of an earlier call remains. After a false result they
// may be partly filled and are not meant for use.
bool parseViewOptions(int argc, const char* const* argv, ViewOptions& options, std::string& error) {
    options = ViewOptions{};
    // std::less<> allows a lookup with a string_view without building a string for it.
    std::set<std::string, std::less<>> seen;
    int sources = 0;
    for (int n = 1; n < argc; ++n) {
        const std::string_view option = argv[n] ? argv[n] : "";
        // The walk goes on after a request for help, so a mistake later in the line is still
        // reported as an error.
        if (option == "--help" || option == "-h") {
            options.help = true;
            continue;
        }
        if (option.empty() || option[0] != '-') {
            if (!options.playbackFile.empty()) {
                error = "give one recording to play";
                return false;
            }
            options.playbackFile = option;
            ++sources;
            continue;
        }
        if (seen.count(option)) {
            error = std::string(option) + " given twice";
            return false;
        }
        seen.emplace(option);
        // Names in this set take no value. Any other option takes the next argument whatever it
        // begins with, so "--range -10:40" works. A new option without a value must be added here
        // as well as to the chain below.
        static const std::set<std::string_view> flags = {"--virtual", "--status", "--smooth"};
        std::string_view value;
        if (!flags.count(option)) {
            if (n + 1 >= argc || argv[n + 1] == nullptr || argv[n + 1][0] == '\0') {
                error = std::string(option) + " needs a value";
                return false;
            }
            value = argv[++n];
        }
        // Returns false itself, so a branch can set the message and leave in one statement.
        const auto bad = [&](const char* what) {
            error = std::string(option) + " " + std::string(value) + ": " + what;
            return false;
        };
        long long a = 0, b = 0;
        if (option == "--virtual") {
            options.virtualCamera = true;
            ++sources;
        } else if (option == "--status") {
            options.status = true;
        } else if (option == "--smooth") {
            options.smooth = true;
        } else if (option == "--camera") {
            // A number from 0 to 1000 is an index; other text, a larger number included, is kept
            // as a device path.
            if (parseInt(value, 0, 1000, a)) {
                options.cameraIndex = static_cast<int>(a);
            } else if (!value.empty()) {
                options.cameraPath = value;
            } else {
                error = "--camera: a camera's index or device path";
                return false;
            }
        } else if (option == "--replay") {
            options.replayFile = value;
            // A replay runs through a virtual camera and so sets the same flag, yet it counts as
            // one source; adding --virtual makes two and is refused below.
            options.virtualCamera = true;
            ++sources;
        } else if (option == "--virtual-rate") {
            if (!parsePair(value, '/', 0, 100000, a, b) || b == 0) return bad("is not a rate N/D");
            options.virtualRateNumerator = static_cast<uint32_t>(a);
            options.virtualRateDenominator = static_cast<uint32_t>(b);
        } else if (option == "--snapshot") {
            options.snapshotFile = value;
        } else if (option == "--headless-frames") {
            if (!parseInt(value, 1, 1000000000, a)) return bad("is not a number of frames");
            options.headlessFrames = static_cast<int>(a);
        } else if (option == "--output-dir") {
            options.outputDirectory = value;
        } else if (option == "--palette") {
            if (value == "grey" || value == "gray") options.palette = Palette::Grey;
            else if (value == "iron") options.palette = Palette::Iron;
            else if (value == "rainbow") options.palette = Palette::Rainbow;
            else return bad("is not grey, iron or rainbow");
        } else if (option == "--gain") {
            if (value == "histogram") options.gain = Gain::Histogram;
            else if (value == "linear") options.gain = Gain::Linear;
            else if (value == "manual") options.gain = Gain::Manual;
            else return bad("is not histogram, linear or manual");
        } else if (option == "--range") {
            const size_t at = value.find(':');
            int low = 0, high = 0;
            // The ends are compared after rounding to hundredths: 20.001:20.004 is refused because
            // both become 2000.
            if (at == std::string_view::npos || !parseCelsius(value.substr(0, at), low) ||
                !parseCelsius(value.substr(at + 1), high) || high <= low)
                return bad("is not LOW:HIGH in degrees C with LOW below HIGH");
            options.rangeGiven = true;
            options.rangeLow = low;
            options.rangeHigh = high;
        } else if (option == "--size") {
            if (!parsePair(value, 'x', 160, 8192, a, b) || b < 120) return bad("is not WIDTHxHEIGHT (at least 160x120)");
            options.width = static_cast<int>(a);
            options.height = static_cast<int>(b);
        } else {
            error = "unknown option " + std::string(option);
            return false;
        }
    }
    if (sources > 1) {
        error = "--virtual, --replay and a recording to play each choose the source: give one of them";
        return false;
    }
    // Checked after the walk, so --virtual-rate may stand before the --virtual or --replay it
    // belongs to.
    if (options.virtualRateNumerator != 0 && !options.virtualCamera) {
        error = "--virtual-rate needs --virtual or --replay";
        return false;
    }
    return true;
}

// The defaults named in this text are typed by hand and must follow those of ViewOptions; likewise
// the keys must follow the viewer's key handling.
std::string viewUsage() {
    return "usage: tavrin-view [options] [RECORDING]\n"
           "  Shows a thermal camera's picture with temperatures; a RECORDING (.y4m) is played back.\n"
           "  --camera N|PATH      the N-th camera of the device list (0 the first), or the one with that device path\n"
           "  --virtual            plug a virtual camera (synthetic scene) first\n"
           "  --replay FILE        plug a virtual camera that streams the recording FILE in a loop\n"
           "  --virtual-rate N/D   the virtual camera's frame rate, e.g. 259/10 for 25.9 frames/s\n"
           "  --palette NAME       grey, iron (the default) or rainbow\n"
           "  --gain MODE          histogram (the default), linear or manual\n"
           "  --range LOW:HIGH     the manual gain's range in degrees C (default 20:40)\n"
           "  --size WxH           the window's size (default 640x480)\n"
           "  --smooth             smooth scaling from the start (S switches)\n"
           "  --output-dir DIR     where snapshots and recordings go (default .)\n"
           "  --snapshot FILE      write the shown picture as a PNG to FILE after every drawn frame\n"
           "  --headless-frames N  no window: draw N frames off screen, then end\n"
           "  --status             print a status line per second and at every change on stdout\n"
           "  --help               this text\n"
           "Keys: H help, P palette, A gain, Up/Down and the wheel move the manual range, PageUp/PageDown\n"
           "  (Shift+wheel) widen and narrow it, U C/F, S smooth, Space pause, Left/Right seek 5 s,\n"
           "  [ ] playback speed, F12 or K snapshot, R record, V unplug/plug the virtual camera, Q or Esc quit.\n";
}

// Gives words that --palette accepts, so a name from a status line can be used as an option value.
// A value outside the enumerators gives "?".
std::string_view paletteName(Palette palette) {
    switch (palette) {
    case Palette::Grey: return "grey";
    case Palette::Iron: return "iron";
    case Palette::Rainbow: return "rainbow";
    }
    return "?";
}

std::string_view gainName(Gain gain) {
    switch (gain) {
    case Gain::Histogram: return "histogram";
    case Gain::Linear: return "linear";
    case Gain::Manual: return "manual";
    }
    return "?";
}

}  // namespace tavview
