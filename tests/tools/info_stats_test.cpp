// `tavrin info` and `tavrin stats` on crafted recordings whose gaps,
// telemetry and temperatures are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tool_fixture.h"

namespace {

using tooltest::runTavrin;

// Builds recordings with known offsets, telemetry and pixel values, runs the info, stats and list
// commands on them or on virtual cameras, and compares the text they print. For info, the expected
// telemetry is worked out from the same frame bytes that went into the recording, read with
// footerWord, and single values are picked from the JSON with field. For stats, the whole CSV is
// rebuilt from a reference decode. The list test depends on virtual cameras plugged in this
// process, so it resets them before and after.
uint16_t footerWord(const std::vector<uint8_t>& frame, int index) {
    // The footer follows 9600 bytes of pixel data, 4800 pixels of two bytes, and stores its words
    // high byte first: word 24 is bytes 9648 and 9649.
    return static_cast<uint16_t>((frame[9600 + 2 * index] << 8) | frame[9600 + 2 * index + 1]);
}

std::string field(const std::string& json, const std::string& key) {
    // Finds the first place where the key occurs with both quotes, so "count" does not match
    // inside "ffc_count". Where a key occurs more than once, the first one wins.
    const size_t at = json.find("\"" + key + "\": ");
    if (at == std::string::npos) return "<missing " + key + ">";
    // Skips the key plus four characters: two quotes, the colon and the space.
    const size_t from = at + key.size() + 4;
    // The value ends at a comma or a newline, and quotes around a string stay in the result, which
    // is why expected strings carry their own. A value that contains a comma would be cut short.
    const size_t to = json.find_first_of(",\n", from);
    return json.substr(from, to - from);
}

TEST(Info, ReportsLayoutRateGapsAndTelemetry) {
    tavtest::TempDir dir;
    // Ten frames 100 ms apart at 259/10 (a frame time of 38.6 ms), except a
    // jump of 400 ms before the seventh and of exactly 115 ms (not more than
    // three frame times) before the fourth; the camera clock moves 20 s per
    // frame, through one flat-field correction.
    tavtest::RecordingBuilder builder(tavtest::canonicalHeader(259, 10, 0x7A56, 0x2310));
    // The steps into the fourth and seventh frames are 315 - 200 = 115 ms and 915 - 515 = 400 ms.
    // Three frame times at 25.9 frames/s are 115.8 ms, so only the second step counts as a gap.
    const uint64_t offsets[10] = {0, 100, 200, 315, 415, 515, 915, 1015, 1115, 1215};
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t k = 0; k < 10; ++k) {
        // The frames are kept after recording, because the expected sensor range and correction
        // count are computed from their footers below.
        frames.push_back(tooltest::sceneFrame(k, 20000));
        builder.record(offsets[k], k + 1, &frames.back());
    }
    const std::string path = dir.path("rec.y4m");
    ASSERT_TRUE(builder.writeTo(path));

    const tooltest::CliResult run = runTavrin({"info", path, "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string& json = run.out;
    EXPECT_EQ(field(json, "frames"), "10");
    EXPECT_EQ(field(json, "trailing_bytes"), "0");
    // Last offset minus first: 1215 ms.
    EXPECT_EQ(field(json, "duration_s"), "1.215");
    EXPECT_EQ(field(json, "numerator"), "259");
    EXPECT_EQ(field(json, "denominator"), "10");
    EXPECT_EQ(field(json, "vendor"), "\"0x7A56\"");
    EXPECT_EQ(field(json, "product"), "\"0x2310\"");
    EXPECT_EQ(field(json, "library_version"), "\"1.5.2\"");
    // One gap only; the step of 115 ms stays just under the limit. The frame reported with it is
    // the one after the jump, counted from 1.
    EXPECT_EQ(field(json, "count"), "1") << json;
    EXPECT_EQ(field(json, "frame"), "7") << json;
    EXPECT_EQ(field(json, "jump_ms"), "400") << json;

    uint16_t lowest = 65535, highest = 0;
    uint64_t corrections = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        lowest = std::min(lowest, footerWord(frames[k], 24));
        highest = std::max(highest, footerWord(frames[k], 24));
        // A correction shows as a change of word 30 or word 31 from one frame to the next. Both
        // are checked, but a frame where both change still counts once. The first frame has
        // nothing to be compared with.
        if (k > 0 && (footerWord(frames[k], 30) != footerWord(frames[k - 1], 30) ||
                      footerWord(frames[k], 31) != footerWord(frames[k - 1], 31)))
            ++corrections;
    }
    // Makes sure that the scene contains a correction at all; otherwise the count below could
    // match with zero on both sides.
    EXPECT_GE(corrections, 1u);
    char text[32];
    // The sensor temperature is in hundredths of a kelvin, like the pixels: 30315 prints as
    // "30.00". The quotes belong to the text, as field keeps them.
    std::snprintf(text, sizeof text, "\"%.2f\"", (lowest - 27315) / 100.0);
    EXPECT_EQ(field(json, "sensor_min"), text);
    std::snprintf(text, sizeof text, "\"%.2f\"", (highest - 27315) / 100.0);
    EXPECT_EQ(field(json, "sensor_max"), text);
    EXPECT_EQ(field(json, "ffc_count"), std::to_string(corrections));

    const tooltest::CliResult table = runTavrin({"info", path});
    ASSERT_EQ(table.code, 0) << table.err;
    EXPECT_NE(table.out.find("259/10 (25.900 frames/s)"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("before frame 7: 0.515 s to 0.915 s (400 ms)"), std::string::npos) << table.out;
}

TEST(Info, RecordsWithoutTelemetryAreCounted) {
    tavtest::TempDir dir;
    tavtest::RecordingBuilder builder;
    const std::vector<uint8_t> bare = tavtest::makeRawFrame(5, false);
    // Three ordinary records at 0, 39 and 78 ms, then the frame without telemetry at 117 ms, which
    // keeps the spacing even.
    builder.records(3, 0, 39).record(117, 4, &bare);
    const std::string path = dir.path("rec.y4m");
    ASSERT_TRUE(builder.writeTo(path));
    const tooltest::CliResult run = runTavrin({"info", path, "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(field(run.out, "frames_without"), "1");
}

TEST(Stats, MinMaxAndMeanPerInterval) {
    tavtest::TempDir dir;
    const std::string path = dir.path("rec.y4m");
    ASSERT_TRUE(tooltest::sceneRecording(10, 100).writeTo(path));
    const tooltest::CliResult run = runTavrin({"stats", path, "--every", "0.3", "--csv", "--unit", "K"});
    ASSERT_EQ(run.code, 0) << run.err;

    // Intervals of 300 ms: frames 0-2, 3-5, 6-8, 9.
    tooltest::ReferenceDecoder reference(path);
    std::string expected = "from_s,to_s,frames,min_K,max_K,mean_K\n";
    // Three frames of 100 ms fill each interval; std::min cuts the last one down to frame 9 alone.
    for (uint32_t first = 0; first < 10; first += 3) {
        const uint32_t end = std::min(first + 3, 10u);
        uint16_t low = 65535, high = 0;
        double sum = 0;
        for (uint32_t k = first; k < end; ++k) {
            for (uint16_t v : reference.image(tooltest::sceneFrame(k, 100))) {
                low = std::min(low, v);
                high = std::max(high, v);
                // The sum is a double and stays exact: three frames add up to less than 14400 *
                // 65536, far below 2^53.
                sum += v;
            }
        }
        char line[128];
        // The end time is that of the full interval even when it is only partly filled, so the
        // last line starts 0.900,1.200,1. The mean is divided by the number of pixels first and
        // then by 100 to get kelvin.
        std::snprintf(line, sizeof line, "%.3f,%.3f,%u,%.2f,%.2f,%.2f\n", first / 10.0, (first + 3) / 10.0, end - first,
                      low / 100.0, high / 100.0, sum / ((end - first) * 4800.0) / 100.0);
        expected += line;
    }
    EXPECT_EQ(run.out, expected);
}

}  // namespace

namespace {

// `tavrin list`: every camera with the name and device path the library
// lists it by, and --camera finds one by that path.
TEST(List, NamesAndPathsOfTheCamerasAndSelectionByPath) {
    // Virtual cameras are shared by the whole process, so any left from an earlier test would
    // appear in this list.
    TavVirtual_Reset();
    TavVirtualCamera camera;
    TavVirtual_DefaultCamera(&camera);
    // A name with a non-ASCII character, to check that the wide string comes out as UTF-8.
    camera.friendlyName = L"Lab camera \u00b0C";
    camera.devicePath = L"virtual:lab-camera";
    int32_t id = 0;
    ASSERT_EQ(TavVirtual_Plug(&camera, &id), TAV_OK);

    const tooltest::CliResult json = tooltest::runTavrin({"list", "--json", "--virtual"});
    ASSERT_EQ(json.code, 0) << json.err;
    // The degree sign is the two bytes C2 B0 in UTF-8. The literal is split before the C because a
    // hex escape takes every hex digit that follows, and C is one.
    EXPECT_NE(json.out.find("\"name\": \"Lab camera \xc2\xb0" "C\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"path\": \"virtual:lab-camera\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"name\": \"Virtual thermal camera\""), std::string::npos) << "the one --virtual plugged";

    // The camera plugged above is still there for this call and the next ones, without --virtual,
    // because they run in the same process.
    const tooltest::CliResult table = tooltest::runTavrin({"list"});
    ASSERT_EQ(table.code, 0) << table.err;
    EXPECT_NE(table.out.find("virtual:lab-camera"), std::string::npos) << table.out;

    const tooltest::CliResult byPath = tooltest::runTavrin({"active", "--camera", "virtual:lab-camera"});
    EXPECT_EQ(byPath.code, 0) << byPath.err;
    // A path that matches nothing must be refused, not answered with some other camera.
    const tooltest::CliResult unknown = tooltest::runTavrin({"active", "--camera", "virtual:no-such-camera"});
    EXPECT_NE(unknown.code, 0);
    EXPECT_NE(unknown.err.find("no camera with that index, device path or serial number"), std::string::npos)
        << unknown.err;
    TavVirtual_Reset();
}

}  // namespace
