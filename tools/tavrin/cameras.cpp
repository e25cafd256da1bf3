/*
 * Carries out the commands that need a camera, from listing them and exchanging command words to
 * recording a stream and saving one picture. A command builds a Cameras object, which plugs
 * virtual cameras if asked and keeps the opened handles until the command returns or throws.
 * Recording and snapshot share a struct on the command's stack with the library's delivery thread,
 * guarded by atomics in one and a mutex in the other. Capture must be released before that struct
 * goes out of scope. Failures leave as exceptions, and a normal return gives kExitOk.
 */
#include "cameras.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "json.h"
#include "png_file.h"
#include "progress.h"
#include "tavrin_virtual.h"

namespace tavcli {
namespace {

using Clock = std::chrono::steady_clock;

// The cameras of one command: the virtual ones it plugged (unplugged again
// at the end) and every handle it opened (released).
class Cameras {
public:
    // Plugging happens here, before open asks the library for its devices, so that the virtual
    // cameras are among them. An id is noted only after its plug call succeeded, because the
    // destructor unplugs whatever is in the list.
    explicit Cameras(const CameraOptions& options) : options_(options) {
        if (options.plugVirtual) {
            int32_t id = 0;
            const TavResult result = TavVirtual_PlugSceneCamera(1, &id);
            if (result != TAV_OK) throw libraryError("cannot plug a virtual camera", result);
            plugged_.push_back(id);
        }
        if (options.replay) {
            int32_t id = 0;
            const TavResult result = TavVirtual_PlugReplayCamera(widePath(*options.replay).c_str(), &id);
            if (result != TAV_OK) throw libraryError("cannot plug a camera replaying " + *options.replay, result);
            plugged_.push_back(id);
        }
    }
    ~Cameras() {
        // Handles are released first, since some of them may belong to the virtual cameras that
        // are unplugged next.
        for (TavDevice* handle : handles_) TavLib_Release(handle);
        for (int32_t id : plugged_) TavVirtual_Unplug(id);
    }
    Cameras(const Cameras&) = delete;
    Cameras& operator=(const Cameras&) = delete;

    // Every camera, in the library's order (virtual ones last); empty when
    // there is none.
    const std::vector<TavDevice*>& open() {
        // The handles are added to handles_, not put in place of it, so call open once per object,
        // either directly or through select; a second call would list the cameras twice.
        TavDevice** array = nullptr;
        int32_t count = 0;
        int32_t status = 0;
        const TavResult result = TavLib_GetDevices(&array, &count, &status);
        for (int32_t i = 0; array != nullptr && i < count; ++i) handles_.push_back(array[i]);
        // Only the array goes back here. The handles in it stay open until the destructor.
        TavLib_ReleaseArray(array);
        // An error counts only when it left no handle at all: cameras that did open are still
        // usable beside one that did not. TAV_DEVICE_NOT_FOUND is no error here but an empty list,
        // which each caller treats in its own way.
        if (result != TAV_OK && result != TAV_DEVICE_NOT_FOUND && handles_.empty()) {
            std::string what = "cannot open the cameras";
            if (status != 0) {
                char detail[48];
                std::snprintf(detail, sizeof detail, " (platform status 0x%08X)", static_cast<unsigned>(status));
                what += detail;
            }
            throw libraryError(what, result);
        }
        return handles_;
    }

    // The camera that --camera names, or the first.
    TavDevice* select() {
        const std::vector<TavDevice*>& all = open();
        if (all.empty()) throw failure("no camera found (plug one in, or use --virtual)");
        if (!options_.camera) return all.front();
        const std::string& wanted = *options_.camera;
        // Up to 7 digits are an index. Longer digit strings fall through to the path and serial
        // comparisons, because a serial number is 16 hex digits and may happen to contain no
        // letter. With two cameras, 1 picks the second and 2 is refused.
        if (!wanted.empty() && wanted.size() < 8 && std::all_of(wanted.begin(), wanted.end(), ::isdigit)) {
            const size_t index = std::strtoul(wanted.c_str(), nullptr, 10);
            if (index >= all.size())
                throw failure("--camera " + wanted + ": there are " + std::to_string(all.size()) + " cameras (0 to " +
                              std::to_string(all.size() - 1) + ")");
            return all[index];
        }
        // Paths are compared exactly and before serial numbers, so a path match wins.
        for (TavDevice* handle : all) {
            if (pathOf(handle) == wanted) return handle;
        }
        // serialText gives lower-case digits, so the wanted text is lowered too and the user may
        // type either case.
        for (TavDevice* handle : all) {
            if (serialText(handle) == lower(wanted)) return handle;
        }
        throw failure("--camera " + wanted + ": no camera with that index, device path or serial number");
    }

    static std::string nameOf(TavDevice* handle) {
        const char* name = TavLib_GetFriendlyName(handle);
        return name != nullptr ? name : "";
    }
    static std::string pathOf(TavDevice* handle) {
        const char* path = TavLib_GetDevicePath(handle);
        return path != nullptr ? path : "";
    }

    // The 8 bytes as 16 lower-case hex digits: 0x01, 0xAB at the start give "01ab". The bytes
    // start as zeros, so the text is defined even if the library leaves them untouched.
    static std::string serialText(TavDevice* handle) {
        uint8_t serial[8] = {};
        TavLib_GetSerialNumber(handle, serial);
        char text[17];
        // Each call writes two digits and a terminator that the next call overwrites; the last
        // terminator lands in text[16], which is why the buffer has 17 characters.
        for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02x", serial[i]);
        return text;
    }

private:
    static std::string lower(std::string text) {
        // tolower is undefined for negative values other than EOF, hence the step through unsigned
        // char.
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    CameraOptions options_;
    std::vector<int32_t> plugged_;  // the virtual cameras this command plugged
    std::vector<TavDevice*> handles_;
};

// At least `digits` upper-case hex digits, padded with zeros: hex(0x1C, 4) is 0x001C. A larger
// value is not cut but takes more digits.
std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

}  // namespace

long long parseInteger(const std::string& text, long long low, long long high, const std::string& what) {
    char* end = nullptr;
    // strtoll sets errno when the number overflows but does not clear it on success, so an old
    // value would look like a failure.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 0);
    // The end pointer must reach the end of the text, which refuses "12abc". Empty text needs its
    // own test, because there the end pointer is already at the end. Both bounds are included.
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || value < low || value > high)
        throw usageError(what + ": expected a number from " + std::to_string(low) + " to " + std::to_string(high) +
                         " (decimal or 0x hex), not '" + text + "'");
    return value;
}

// No camera is a valid answer here, not a failure as in select: JSON output is then an empty
// array, the text output says so, and both return kExitOk.
int runList(const CameraOptions& options, bool json, Console& console) {
    Cameras cameras(options);
    const std::vector<TavDevice*>& all = cameras.open();
    if (json) {
        JsonWriter w(console.out);
        w.beginArray();
        for (size_t i = 0; i < all.size(); ++i) {
            TavDevice* h = all[i];
            w.beginObject()
                .value("index", static_cast<uint64_t>(i))
                .value("name", Cameras::nameOf(h))
                .value("path", Cameras::pathOf(h))
                .value("vendor", hex(TavLib_GetVendorID(h), 4))
                .value("product", hex(TavLib_GetProductID(h), 4))
                .value("serial", Cameras::serialText(h))
                .value("firmware", hex(TavLib_GetFirmwareVersion(h), 4))
                .value("release", hex(TavLib_GetReleaseNumber(h), 4))
                .endObject();
        }
        w.endArray().finish();
        return kExitOk;
    }
    if (all.empty()) {
        console.out << "no camera found\n";
        return kExitOk;
    }
    // The path comes last: it is as long as the platform makes it.
    char line[768];
    std::snprintf(line, sizeof line, "%-5s  %-32s  %-6s  %-7s  %-16s  %-8s  %-7s  %s\n", "index", "name", "vendor",
                  "product", "serial", "firmware", "release", "path");
    console.out << line;
    for (size_t i = 0; i < all.size(); ++i) {
        TavDevice* h = all[i];
        std::snprintf(line, sizeof line, "%-5zu  %-32s  %-6s  %-7s  %-16s  %-8s  %-7s  %s\n", i,
                      Cameras::nameOf(h).c_str(), hex(TavLib_GetVendorID(h), 4).c_str(),
                      hex(TavLib_GetProductID(h), 4).c_str(), Cameras::serialText(h).c_str(),
                      hex(TavLib_GetFirmwareVersion(h), 4).c_str(), hex(TavLib_GetReleaseNumber(h), 4).c_str(),
                      Cameras::pathOf(h).c_str());
        console.out << line;
    }
    return kExitOk;
}

int runCommand(const CameraOptions& options, CommandKind kind, const std::string& moduleText,
               const std::string& commandText, const std::vector<std::string>& words, Console& console) {
    // All words are parsed before Cameras is built, so a usage error neither plugs nor opens a
    // camera.
    const int32_t module = static_cast<int32_t>(parseInteger(moduleText, 0, 0xFFFF, "CODE"));
    const int32_t command = static_cast<int32_t>(parseInteger(commandText, 0, 0xFFFF, "PARAM"));
    std::vector<uint16_t> data;
    int32_t count = 0;
    if (kind == CommandKind::Get) {
        if (words.size() > 1) throw usageError("get: one COUNT of words to read, at most");
        count = words.empty() ? 1 : static_cast<int32_t>(parseInteger(words[0], 1, 16, "COUNT"));
        // The library fills this buffer, so it needs its full length of `count` words before the
        // call; its size is also the number of words printed afterwards.
        data.assign(static_cast<size_t>(count), 0);
    } else if (kind == CommandKind::Set) {
        if (words.empty() || words.size() > 16) throw usageError("set: 1 to 16 WORDS to send");
        for (const std::string& w : words) data.push_back(static_cast<uint16_t>(parseInteger(w, 0, 0xFFFF, "WORD")));
        count = static_cast<int32_t>(data.size());
    } else if (!words.empty()) {
        throw usageError("run: takes no WORDS");
    }
    Cameras cameras(options);
    TavDevice* handle = cameras.select();
    TavResult result;
    const char* name = kind == CommandKind::Get ? "get" : kind == CommandKind::Set ? "set" : "run";
    if (kind == CommandKind::Get) {
        result = TavLib_CommandGet(handle, module, command, data.data(), count);
    } else if (kind == CommandKind::Set) {
        result = TavLib_CommandSet(handle, module, command, data.data(), count);
    } else {
        result = TavLib_CommandRun(handle, module, command);
    }
    // The message shows the two parts and also their bitwise OR: 0x0200 and 0x001C appear with
    // command code 0x021C. The handle goes along so that libraryError can use it while it is still
    // open.
    if (result != TAV_OK)
        throw libraryError(std::string(name) + " " + hex(static_cast<unsigned>(module), 4) + " " +
                               hex(static_cast<unsigned>(command), 4) + " (command code " +
                               hex(static_cast<unsigned>((module | command) & 0xFFFF), 4) + ")",
                           result, handle);
    if (kind == CommandKind::Get) {
        for (size_t i = 0; i < data.size(); ++i) console.out << (i ? " " : "") << hex(data[i], 4);
        console.out << "\n";
    }
    return kExitOk;
}

// With a value the word is written and nothing is printed; without one it is read and printed as
// four hex digits.
int runConfig(const CameraOptions& options, const std::optional<std::string>& value, Console& console) {
    std::optional<uint16_t> word;
    // The range check comes first, so the narrowing to 16 bits loses nothing.
    if (value) word = static_cast<uint16_t>(parseInteger(*value, 0, 0xFFFF, "VALUE"));
    Cameras cameras(options);
    TavDevice* handle = cameras.select();
    if (word) {
        const TavResult result = TavLib_SetConfig(handle, *word);
        if (result != TAV_OK) throw libraryError("cannot write the configuration word", result, handle);
        return kExitOk;
    }
    uint16_t current = 0;
    const TavResult result = TavLib_GetConfig(handle, &current);
    if (result != TAV_OK) throw libraryError("cannot read the configuration word", result, handle);
    console.out << hex(current, 4) << "\n";
    return kExitOk;
}

int runActive(const CameraOptions& options, Console& console) {
    Cameras cameras(options);
    TavDevice* handle = cameras.select();
    int32_t active = 0;
    const TavResult result = TavLib_GetActive(handle, &active);
    if (result != TAV_OK) throw libraryError("cannot read the stream flag", result, handle);
    console.out << active << "\n";
    return kExitOk;
}

// ------------------------------------------------------------------------
// record

namespace {

// The camera's start command, sent before capture as the viewers do.
void sendStart(TavDevice* handle) {
    // The result is not looked at: capture is set up even when the camera refuses this command.
    const uint16_t data[2] = {1, 0};
    TavLib_CommandSet(handle, 512, 28, data, 2);
}

// A frame is taken only at its full 10240 bytes and when the 16-bit word at byte 9600, high byte
// first, is 9. The length test must come first, since it protects the two reads after it.
bool recordable(const unsigned char* frame, int32_t length) {
    return length == 10240 && frame[9600] == 0 && frame[9601] == 9;
}

// The clock is 32 bits in two words after the one recordable checks, low word first, each word
// high byte first. Bytes 00 64 00 01 give 0x0064 + 0x0001 * 65536 = 65636. Call it only for a
// frame that recordable accepted.
uint32_t cameraClock(const unsigned char* frame) {
    const unsigned char* f = frame + 9600;
    return static_cast<uint32_t>((f[2] << 8) | f[3]) | (static_cast<uint32_t>((f[4] << 8) | f[5]) << 16);
}

// Shared between the delivery thread and the command's loop.
struct Recording {
    TavDevice* handle = nullptr;
    // The callback itself stops at this count, so --frames N does not overshoot while the
    // command's loop sleeps. The default means no limit, as for --seconds.
    uint64_t limit = UINT64_MAX;  // frames to record
    // Milliseconds from one frame to the next, about 115.8 at 259/30 frames per second. runRecord
    // replaces it by the rate the library reports before it starts capture.
    double frameMs = 1000.0 * 30 / 259;
    // Counts every callback, also for frames that are refused or come after the limit, so the
    // command's loop can take any change as a sign that the camera is alive.
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint64_t> recorded{0};
    std::atomic<uint64_t> dropped{0};
    // False until the first accepted frame; until then lastClock means nothing and no gap is
    // computed.
    bool haveClock = false;  // delivery thread only
    uint32_t lastClock = 0;

    static void TAV_CALL onFrame(TavDevice*, const unsigned char* frame, int32_t length, void* context) {
        auto* r = static_cast<Recording*>(context);
        r->delivered.fetch_add(1);
        // Only this callback raises `recorded`, so testing it here and adding to it at the end
        // needs no lock.
        if (r->recorded.load() >= r->limit) return;
        if (!recordable(frame, length)) {
            r->dropped.fetch_add(1);
            return;
        }
        // Frames the camera took but that never arrived show as a jump of
        // its clock.
        const uint32_t clock = cameraClock(frame);
        // A clock that stands still or goes back, as after a restart, is not taken for a gap; it
        // only becomes the new starting point.
        if (r->haveClock && clock > r->lastClock) {
            // The clock difference in frame times. At 115.8 ms per frame, a step of 348 is about
            // 3.0 frames, so 2 are missing between the two. The threshold of 1.5 lets ordinary
            // jitter around one frame time pass.
            const double frames = (clock - r->lastClock) / r->frameMs;
            if (frames > 1.5) r->dropped.fetch_add(static_cast<uint64_t>(std::llround(frames)) - 1);
        }
        r->haveClock = true;
        r->lastClock = clock;
        TavLib_FileWritePassiveAdd(r->handle, frame, length);
        r->recorded.fetch_add(1);
    }
};

// Decimal units: 10240 bytes read "10.2 kB" and 1500000 bytes "1.5 MB".
std::string sizeText(uint64_t bytes) {
    char text[32];
    if (bytes >= 1000000) {
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
    }
    return text;
}

// 0 when the file cannot be examined, so the progress line goes on without a size instead of
// failing.
uint64_t fileSize(const std::string& path) {
    struct stat status{};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

}  // namespace

int runRecord(const CameraOptions& options, const RecordOptions& record, Console& console) {
    if (record.seconds && record.frames) throw usageError("--seconds and --frames: give one of them");
    if (!record.seconds && !record.frames) throw usageError("record: give --seconds S or --frames N");
    // Written as a negation so that a NaN is refused too.
    if (record.seconds && !(*record.seconds > 0)) throw usageError("--seconds: a duration above 0");
    if (record.frames && *record.frames == 0) throw usageError("--frames: at least 1");
    if (record.rate != 0 && record.rate != 1) throw usageError("--rate: 0 (259/30 frames/s) or 1 (259/10)");

    Cameras cameras(options);
    TavDevice* handle = cameras.select();
    // Declared after cameras, so it is destroyed before the handles are released. Once capture is
    // set up with its address, the error paths below therefore call TavLib_CaptureRelease before
    // they throw.
    Recording recording;
    recording.handle = handle;
    recording.limit = record.frames ? *record.frames : UINT64_MAX;

    sendStart(handle);
    TavResult result = TavLib_CaptureSetup(handle, record.rate, &Recording::onFrame, &recording);
    if (result != TAV_OK) throw libraryError("cannot set up capture", result, handle);
    const int32_t numerator = TavLib_GetFrameRateNumerator(handle);
    const int32_t denominator = TavLib_GetFrameRateDenominator(handle);
    // Guards the division and keeps the default when the library reports no usable rate. At 259/10
    // it gives about 38.6 ms.
    if (numerator > 0 && denominator > 0) recording.frameMs = 1000.0 * denominator / numerator;
    result = TavLib_FileWritePassiveSetup(handle, widePath(record.out).c_str(), numerator, denominator);
    if (result != TAV_OK) {
        TavLib_CaptureRelease(handle);
        throw libraryError("cannot create the recording " + record.out, result, handle);
    }
    // The file is started before capture, so it is ready when the first frame reaches the
    // callback.
    result = TavLib_FileWriteStart(handle);
    if (result == TAV_OK) result = TavLib_CaptureStart(handle);
    if (result != TAV_OK) {
        TavLib_CaptureRelease(handle);
        TavLib_FileWriteStop(handle);
        throw libraryError("cannot start recording", result, handle);
    }

    Progress progress(console, "record");
    const auto start = Clock::now();
    // Starts at the beginning of capture, so a camera that sends no first frame runs into the same
    // time limits as one that falls silent later.
    auto lastFrameAt = start;
    uint64_t lastDelivered = 0;
    std::string ending;  // why the recording ended early, if it did
    bool interrupted = false;
    for (;;) {
        // The frames are handled on the delivery thread; this loop only reports and decides when
        // to end, so its 50 ms step sets how late an ending may be noticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - start).count();
        const uint64_t recorded = recording.recorded.load();
        const uint64_t delivered = recording.delivered.load();
        char text[160];
        std::snprintf(text, sizeof text, "frames %llu  elapsed %.1f s  dropped %llu  size %s",
                      static_cast<unsigned long long>(recorded), elapsed,
                      static_cast<unsigned long long>(recording.dropped.load()),
                      sizeText(fileSize(record.out)).c_str());
        progress.update(recorded, text);
        if (record.frames && recorded >= *record.frames) break;
        if (record.seconds && elapsed >= *record.seconds) break;
        // A stop request ends the loop like a reached goal: the file is closed in the usual way
        // and the command still returns kExitOk.
        if (stopRequested().load()) {
            interrupted = true;
            break;
        }
        // Progress is judged by delivered frames, not recorded ones, so a camera whose frames are
        // all refused does not count as silent.
        if (delivered != lastDelivered) {
            lastDelivered = delivered;
            lastFrameAt = now;
        } else if (now - lastFrameAt > std::chrono::seconds(2)) {
            // No frame for two seconds: ask the camera whether it is there.
            int32_t active = 0;
            // Asked again at every turn while the silence lasts. A camera that still answers is
            // given until 10 s have passed since its last frame.
            const TavResult asked = TavLib_GetActive(handle, &active);
            if (asked != TAV_OK) {
                ending = std::string("the camera went away (") + TavLib_GetErrorMessage(asked) + ", result " +
                         std::to_string(asked) + ")";
                break;
            }
            if (now - lastFrameAt > std::chrono::seconds(10)) {
                ending = "the camera sent no frame for 10 s";
                break;
            }
        }
    }
    // Capture is stopped before the file is closed, so that the file is not closed under a running
    // stream.
    TavLib_CaptureStop(handle);
    const TavResult closed = TavLib_FileWriteStop(handle);
    TavLib_CaptureRelease(handle);
    // Read again, because frames may have arrived between the loop's last look and the stop.
    const uint64_t recorded = recording.recorded.load();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    char text[200];
    std::snprintf(text, sizeof text, "frames %llu  elapsed %.1f s  dropped %llu  size %s",
                  static_cast<unsigned long long>(recorded), elapsed,
                  static_cast<unsigned long long>(recording.dropped.load()), sizeText(fileSize(record.out)).c_str());
    progress.update(recorded, text, true);
    progress.finish();
    // A file that could not be closed properly is reported ahead of any early ending, since the
    // message below would point the user to that file.
    if (closed != TAV_OK) throw libraryError("closing the recording " + record.out, closed, handle);
    console.err << (interrupted ? "interrupted: " : "") << "recorded " << recorded << " frames to " << record.out
                << "\n";
    // An early ending is a failure for the caller, but the recording is already closed and keeps
    // the frames that came before it.
    if (!ending.empty()) throw failure(ending + "; the " + std::to_string(recorded) + " frames before it are in " + record.out);
    return kExitOk;
}

// ------------------------------------------------------------------------
// snapshot

namespace {

// The newest frame from the delivery thread, for the command's thread.
struct LatestFrame {
    // Guards frame and count together, so the reader does not see a new count with half of an old
    // picture.
    std::mutex mutex;
    std::condition_variable arrived;
    std::array<unsigned char, 10240> frame{};
    // Frames received so far. The waiting thread compares it with the count it last saw, which
    // tells a new frame from a repeated or spurious wake-up.
    uint64_t count = 0;

    static void TAV_CALL onFrame(TavDevice*, const unsigned char* frame, int32_t length, void* context) {
        auto* latest = static_cast<LatestFrame*>(context);
        // Frames of another length are ignored entirely: they do not raise the count, so they do
        // not wake the reader or count as seen.
        if (length != 10240) return;
        std::lock_guard<std::mutex> lock(latest->mutex);
        std::memcpy(latest->frame.data(), frame, 10240);
        ++latest->count;
        latest->arrived.notify_all();
    }
};

}  // namespace

int runSnapshot(const CameraOptions& options, const SnapshotOptions& snapshot, Console& console) {
    // The decode options are settled before a camera is plugged or opened.
    const DecodeSettings settings = resolveDecodeOptions(snapshot.decode, kIronHistogram);
    Cameras cameras(options);
    TavDevice* handle = cameras.select();
    applyDecodeSettings(handle, settings);
    LatestFrame latest;
    sendStart(handle);
    TavResult result = TavLib_CaptureSetup(handle, 0, &LatestFrame::onFrame, &latest);
    if (result != TAV_OK) throw libraryError("cannot set up capture", result, handle);
    result = TavLib_CaptureStart(handle);
    if (result != TAV_OK) {
        TavLib_CaptureRelease(handle);
        throw libraryError("cannot start capture", result, handle);
    }
    // The first frame that decodes: a camera just switched on has no image
    // before its first flat-field correction.
    std::vector<unsigned char> pixels(4800 * 4);
    std::array<unsigned char, 10240> frame{};
    // Fractions of a second count down to the millisecond: 2.5 gives 2500 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(snapshot.timeoutSeconds * 1000));
    uint64_t seen = 0;
    bool decoded = false;
    TavResult lastDecode = TAV_OK;
    while (!decoded && Clock::now() < deadline && !stopRequested().load()) {
        {
            std::unique_lock<std::mutex> lock(latest.mutex);
            // Waits in slices of at most 100 ms, so that a stop request is noticed soon even when
            // no frame comes. The predicate also catches a frame that arrived during the last
            // decode, before this wait began.
            if (!latest.arrived.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(100)),
                                           [&] { return latest.count > seen; }))
                continue;
            // Taking the newest count skips frames that were overwritten meanwhile: if it went
            // from 3 to 6 during a decode, only the sixth is tried next.
            seen = latest.count;
            // Copied under the lock and decoded outside it, so a slow decode does not hold up the
            // delivery thread.
            frame = latest.frame;
        }
        lastDecode = TavLib_Decode(handle, frame.data(), pixels.data(),
                                   static_cast<unsigned>(4800 * bytesPerPixel(settings.type)), 0,
                                   static_cast<unsigned>(settings.type));
        // Called after failed decodes too, so each decode is finished before the next begins.
        TavLib_FinishDecode(handle);
        decoded = lastDecode == TAV_OK;
    }
    TavLib_CaptureStop(handle);
    TavLib_CaptureRelease(handle);
    if (!decoded) {
        // seen is still 0 only when no full-length frame was picked up; otherwise the result of
        // the last decode says why there is no picture.
        if (seen == 0) throw failure("the camera sent no frame within " + std::to_string(snapshot.timeoutSeconds) + " s");
        throw libraryError("no frame with an image within the time allowed; the last decode", lastDecode, handle);
    }
    tavpng::Image image;
    image.width = 80;
    image.height = 60;
    // Lives outside the switch because image.pixels may point into it until the file is written;
    // the image does not own its pixels.
    std::vector<unsigned char> rgb;
    // The integer division groups the types by tens: 20 to 29 and 40 to 49 are taken as three
    // bytes per pixel, 30 to 39 and 50 to 59 as four. PNG output reorders these itself.
    switch (settings.type / 10) {
        case 1: image.layout = tavpng::Layout::Grey8; image.pixels = pixels.data(); break;
        case 2:
        case 4: image.layout = tavpng::Layout::Bgr8; image.pixels = pixels.data(); break;
        case 3:
        case 5: image.layout = tavpng::Layout::Bgrx8; image.pixels = pixels.data(); break;
        default:
            // Types outside those groups have no matching PNG layout here and are first converted
            // to three bytes per pixel.
            rgb.resize(4800 * 3);
            displayToRgb(settings.type, pixels.data(), rgb.data());
            image.layout = tavpng::Layout::Rgb8;
            image.pixels = rgb.data();
            break;
    }
    std::string error;
    // The stride was left at 0, which stands for rows without gaps, as the decoded pixels lie.
    if (!tavpng::writeFile(snapshot.out, image, tavpng::Options{}, &error))
        throw failure("writing " + snapshot.out + ": " + error);
    console.err << "wrote " << snapshot.out << "\n";
    return kExitOk;
}

}  // namespace tavcli
