// A recording made by the recorder is a YUV4MPEG2 stream that a standard
// reader (ffprobe) takes as 80 x 65 4:2:2 video at the recorded rate, with
// one video frame per record.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "camera_handle.h"
#include "support/recording_builder.h"
#include "tavrin.h"

namespace {

using namespace tavtest;

bool ffprobeAvailable() { return std::system("ffprobe -version >/dev/null 2>&1") == 0; }

// ffprobe's key=value lines for the stream.
std::map<std::string, std::string> probe(const std::string& file) {
    const std::string command =
        "ffprobe -v error -count_frames -show_entries stream=width,height,pix_fmt,r_frame_rate,nb_read_frames "
        "-of default=noprint_wrappers=1 '" +
        file + "' 2>&1";
    std::map<std::string, std::string> values;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return values;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const size_t equals = text.find('=');
        if (equals == std::string::npos) {
            values["unparsed"] += text + "\n";
        } else {
            values[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    pclose(pipe);
    return values;
}

TEST(RecordingAsVideo, FfprobeReadsTheRecorderOutputAsYuv422At259Over30) {
    if (!ffprobeAvailable()) GTEST_SKIP() << "ffprobe is not installed (scripts/test installs ffmpeg)";
    TempDir dir;
    // Camera IDs whose hex digits are all decimal: the reader takes the
    // tokens behind X as tags of its own.
    CameraHandle camera(0x1234, 0x5678);
    const std::wstring path = dir.widePath("video.y4m");
    ASSERT_EQ(TavLib_FileWritePassiveSetup(camera, path.c_str(), 259, 30), TAV_OK);
    ASSERT_EQ(TavLib_FileWriteStart(camera), TAV_OK);
    constexpr int kFrames = 7;
    for (uint32_t k = 1; k <= kFrames; ++k) {
        const std::vector<uint8_t> frame = makeRawFrame(k);
        ASSERT_EQ(TavLib_FileWritePassiveAdd(camera, frame.data(), static_cast<int32_t>(frame.size())), TAV_OK);
    }
    ASSERT_EQ(TavLib_FileWriteStop(camera), TAV_OK);

    std::map<std::string, std::string> stream = probe(dir.path("video.y4m"));
    EXPECT_EQ(stream["unparsed"], "");
    EXPECT_EQ(stream["width"], "80");
    EXPECT_EQ(stream["height"], "65");
    EXPECT_EQ(stream["pix_fmt"], "yuv422p");
    EXPECT_EQ(stream["r_frame_rate"], "259/30");
    EXPECT_EQ(stream["nb_read_frames"], std::to_string(kFrames));
}

}  // namespace
