// Running the tavrin program's commands in-process (tavcli::runCli with
// string streams) and as a child process, and the recordings they work on:
// frames of the virtual camera's synthetic scene in a file written by the
// crafted-recording builder, with the time offsets a test chooses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "support/recording_builder.h"
#include "tavrin.h"
#include "tavrin_virtual.h"

namespace tooltest {

struct CliResult {
    int code = -1;
    std::string out;
    std::string err;
};

inline CliResult runTavrin(const std::vector<std::string>& args, bool terminal = false) {
    std::ostringstream out, err;
    tavcli::Console console{out, err, terminal};
    tavcli::stopRequested() = false;
    CliResult result;
    result.code = tavcli::runCli(args, console);
    result.out = out.str();
    result.err = err.str();
    return result;
}

// The scene frame k of a camera that has been on for ten minutes, its clock
// moving `clockStepMs` per frame.
inline std::vector<uint8_t> sceneFrame(uint32_t k, uint32_t clockStepMs = 39) {
    TavVirtualScene scene;
    TavVirtual_DefaultScene(&scene, 7);
    std::vector<uint8_t> frame(tavtest::kRawFrameSize);
    EXPECT_EQ(TavVirtual_RenderSceneFrame(&scene, k, 600000 + k * clockStepMs, frame.data(),
                                          static_cast<uint32_t>(frame.size())),
              TAV_OK);
    return frame;
}

// `count` scene frames at offsets k * stepMs, numbered from 1, with the
// header's rate numerator/denominator (the camera clock moves by
// `clockStepMs` per frame, by stepMs when 0).
inline tavtest::RecordingBuilder sceneRecording(uint32_t count, uint32_t stepMs = 39, int numerator = 259,
                                                int denominator = 10, uint32_t clockStepMs = 0) {
    tavtest::RecordingBuilder builder(tavtest::canonicalHeader(numerator, denominator));
    for (uint32_t k = 0; k < count; ++k) {
        const std::vector<uint8_t> frame = sceneFrame(k, clockStepMs != 0 ? clockStepMs : stepMs);
        builder.record(static_cast<uint64_t>(k) * stepMs, k + 1, &frame);
    }
    return builder;
}

inline void TAV_CALL ignoreFrame(TavDevice*, const unsigned char*, int32_t, void*) {}
inline void TAV_CALL ignoreEnd(TavDevice*, void*) {}

// A handle that decodes like the program's (a playback handle of the same
// file, never started), with its default settings unless changed.
class ReferenceDecoder {
public:
    explicit ReferenceDecoder(const std::string& path) {
        const std::wstring wide = tavtest::widen(path);
        EXPECT_EQ(TavLib_FileReadSetup(&handle_, wide.c_str(), ignoreFrame, ignoreEnd, nullptr), TAV_OK);
    }
    ~ReferenceDecoder() { TavLib_Release(handle_); }
    ReferenceDecoder(const ReferenceDecoder&) = delete;
    ReferenceDecoder& operator=(const ReferenceDecoder&) = delete;
    TavDevice* handle() const { return handle_; }

    // Decode type `type` of `frame` into `bytes` bytes.
    std::vector<uint8_t> decode(const std::vector<uint8_t>& frame, unsigned type, size_t bytes) {
        std::vector<uint8_t> out(bytes);
        EXPECT_EQ(TavLib_Decode(handle_, frame.data(), out.data(), static_cast<unsigned>(bytes), 0, type), TAV_OK);
        TavLib_FinishDecode(handle_);
        return out;
    }
    std::vector<uint16_t> image(const std::vector<uint8_t>& frame, unsigned type = TAV_DECODE_IMAGE) {
        const std::vector<uint8_t> bytes = decode(frame, type, 9600);
        std::vector<uint16_t> values(4800);
        for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        return values;
    }

private:
    TavDevice* handle_ = nullptr;
};

inline std::string readText(const std::string& path) {
    const std::vector<uint8_t> bytes = tavtest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs a shell command line, gives its exit status and its standard output.
inline int shell(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    const int status = ::pclose(pipe);
    if (output != nullptr) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline bool haveProgram(const std::string& name) { return shell("command -v " + name + " >/dev/null 2>&1") == 0; }

}  // namespace tooltest
