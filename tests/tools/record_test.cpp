// `tavrin record` from virtual cameras: the frame count, a camera unplugged
// mid-recording, Ctrl-C, and the progress line on a terminal and a pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tool_fixture.h"
#include "viewers/child_process.h"

namespace {

using namespace std::chrono_literals;
using tooltest::runTavrin;

// Records from virtual cameras with the record command and checks the files that result, both by
// their size and by playing them back through the library. Tests on the Record fixture run the
// command inside the test process, where they can plug, speed up and unplug the camera. Tests on
// RecordProgram start the real executable, which is needed for signals and for a terminal. Where a
// recording must be disturbed midway, the test watches the file grow with sizeOf and acts once
// enough records are on disk.
uint64_t sizeOf(const std::string& path) {
    struct stat status{};
    // A file that does not exist yet counts as 0 bytes, so the polling loops can start before the
    // recorder has created it.
    return ::stat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

// Whole records of a recording file, from its size.
uint64_t wholeRecords(const std::string& path, uint64_t* trailing = nullptr) {
    const std::vector<uint8_t> bytes = tavtest::readFile(path);
    const auto newline = std::find(bytes.begin(), bytes.end(), '\n');
    // Without a complete header line there are no records, and trailing is left untouched. Callers
    // therefore start it at 1, so that a value never written fails their check for 0.
    if (newline == bytes.end()) return 0;
    // The records start right after the first newline, which ends the header.
    const uint64_t data = static_cast<uint64_t>(bytes.end() - newline - 1);
    // Bytes left over from a record that was cut off; 0 means that the file ends on a record
    // boundary.
    if (trailing != nullptr) *trailing = data % tavtest::kRecordSize;
    return data / tavtest::kRecordSize;
}

// What the library's reader makes of a recording: its frame count, and
// the frames that playback delivers.
struct Played {
    TavResult opened = -1;
    uint32_t frames = 0;
    uint64_t delivered = 0;
};

Played playBack(const std::string& path) {
    // Shared between the library's callbacks and the waiting loop below, hence the atomics. It
    // travels as the void pointer, because lambdas passed as C callbacks cannot capture.
    struct Counter {
        std::atomic<uint64_t> frames{0};
        std::atomic<bool> ended{false};
    } counter;
    Played played;
    TavDevice* handle = nullptr;
    const std::wstring wide = tavtest::widen(path);
    played.opened = TavLib_FileReadSetup(
        &handle, wide.c_str(),
        [](TavDevice*, const unsigned char*, int32_t, void* c) { static_cast<Counter*>(c)->frames++; },
        [](TavDevice*, void* c) { static_cast<Counter*>(c)->ended = true; }, &counter);
    if (played.opened != TAV_OK) return played;
    played.frames = TavLib_GetFileFrames(handle);
    TavLib_SetFileReadSpeed(handle, 0);
    TavLib_CaptureStart(handle);
    // A bound on the wait: if playback neither ends nor reports an error, the test fails on the
    // delivered count instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!counter.ended && TavLib_GetFileError(handle) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    // Released before the count is read and before counter leaves scope, since the handle holds a
    // pointer to it.
    TavLib_Release(handle);
    played.delivered = counter.frames;
    return played;
}

class Record : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts from no cameras, so the one plugged next is the only one that the command can
        // find.
        TavVirtual_Reset();
        ASSERT_EQ(TavVirtual_PlugSceneCamera(3, &id), TAV_OK);
        // Faster than the camera's own rate, so a test takes a fraction of a second.
        ASSERT_EQ(TavVirtual_SetStreamRate(id, 200, 1), TAV_OK);
    }
    void TearDown() override { TavVirtual_Reset(); }
    // Set by SetUp; the unplug test uses it to remove this camera.
    int32_t id = 0;
    tavtest::TempDir dir;
};

TEST_F(Record, WritesExactlyTheFramesAskedFor) {
    const std::string out = dir.path("r.y4m");
    const tooltest::CliResult run = runTavrin({"record", out, "--frames", "37", "--rate", "1"});
    ASSERT_EQ(run.code, 0) << run.err;
    // Starts at a wrong value on purpose, so the check below passes only if wholeRecords has set
    // it to 0.
    uint64_t trailing = 1;
    EXPECT_EQ(wholeRecords(out, &trailing), 37u);
    EXPECT_EQ(trailing, 0u);
    const Played played = playBack(out);
    ASSERT_EQ(played.opened, TAV_OK);
    EXPECT_EQ(played.frames, 37u);
    // The count of frames in the file and the number delivered by playback are separate checks:
    // the first comes from opening the file, the second from reading it to the end.
    EXPECT_EQ(played.delivered, 37u);
    const tooltest::CliResult info = runTavrin({"info", out, "--json"});
    ASSERT_EQ(info.code, 0) << info.err;
    // The comma is part of the search text, so 370 frames would not pass for 37.
    EXPECT_NE(info.out.find("\"frames\": 37,"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"denominator\": 10,"), std::string::npos) << info.out;
}

TEST_F(Record, ForSecondsAtTheHeaderRate) {
    const std::string out = dir.path("r.y4m");
    const tooltest::CliResult run = runTavrin({"record", out, "--seconds", "0.5"});
    ASSERT_EQ(run.code, 0) << run.err;
    const uint64_t records = wholeRecords(out);
    // About 100 records are expected; the wide bounds allow for a slow machine and for the time to
    // start and stop.
    EXPECT_GT(records, 20u);  // 200 frames/s for half a second
    EXPECT_LT(records, 200u);
    const tooltest::CliResult info = runTavrin({"info", out, "--json"});
    // Without --rate the header carries a denominator of 30, against 10 with --rate 1 in the test
    // above.
    EXPECT_NE(info.out.find("\"denominator\": 30,"), std::string::npos) << info.out;
}

TEST_F(Record, UnpluggedCameraEndsWithAReadableFile) {
    const std::string out = dir.path("r.y4m");
    tooltest::CliResult run;
    // The command blocks until the recording ends, so it runs in a thread of its own while this
    // one unplugs the camera. The limit of 30 s is far longer than the test should need.
    std::thread recorder([&] { run = runTavrin({"record", out, "--seconds", "30"}); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits for ten records plus 100 bytes that leave room for the header line, so at least ten
    // whole records exist before the camera goes.
    while (sizeOf(out) < 100 + 10 * tavtest::kRecordSize && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(TavVirtual_Unplug(id), TAV_OK);
    // run is written by the recorder thread and may be read only after the join.
    recorder.join();
    // Losing the camera is reported as an error, yet the records written until then must remain
    // whole and playable.
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("the camera went away"), std::string::npos) << run.err;
    uint64_t trailing = 1;
    const uint64_t records = wholeRecords(out, &trailing);
    EXPECT_GE(records, 10u);
    EXPECT_EQ(trailing, 0u);
    const Played played = playBack(out);
    ASSERT_EQ(played.opened, TAV_OK);
    EXPECT_EQ(played.delivered, records);
}

TEST_F(Record, ProgressOnAPipeIsPlainLines) {
    // The second argument says that the output is not a terminal, which switches the progress
    // display to plain lines.
    const tooltest::CliResult run = runTavrin({"record", dir.path("r.y4m"), "--frames", "20"}, false);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err.find('\r'), std::string::npos);
    EXPECT_NE(run.err.find("record  frames 20  elapsed"), std::string::npos) << run.err;
    // The size is that of the header and 20 records, so a change to the record layout changes this
    // text.
    EXPECT_NE(run.err.find("dropped 0  size 208.2 kB\n"), std::string::npos) << run.err;
}

// The program itself, as a child process.
class RecordProgram : public ::testing::Test {
protected:
    // No camera is plugged here: the child process would not see cameras of this process, so the
    // commands pass --virtual to get one of their own.
    tavtest::TempDir dir;
};

TEST_F(RecordProgram, InterruptEndsWithAWholeFile) {
    const std::string out = dir.path("r.y4m");
    viewer_test::ChildProcess child;
    ASSERT_TRUE(child.start({TAVRIN_PROGRAM, "record", out, "--seconds", "60", "--virtual"}, {}, dir.path("log")));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Waits for three records before the signal, so that it arrives during the recording and not
    // during startup.
    while (sizeOf(out) < 100 + 3 * tavtest::kRecordSize && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    child.signal(SIGINT);
    const std::optional<int> code = child.wait(10s);
    ASSERT_TRUE(code.has_value());
    // An interrupt is a normal way to end a recording and gives exit code 0, unlike an unplugged
    // camera, which gives 1.
    EXPECT_EQ(*code, 0) << viewer_test::readText(dir.path("log"));
    EXPECT_NE(viewer_test::readText(dir.path("log")).find("interrupted: recorded"), std::string::npos);
    uint64_t trailing = 1;
    const uint64_t records = wholeRecords(out, &trailing);
    EXPECT_GE(records, 3u);
    EXPECT_EQ(trailing, 0u);
    const Played played = playBack(out);
    ASSERT_EQ(played.opened, TAV_OK);
    EXPECT_EQ(played.frames, records);
}

TEST_F(RecordProgram, TerminalGetsOneLineRewrittenInPlace) {
    if (!tooltest::haveProgram("script")) GTEST_SKIP() << "no script(1) for a pseudo-terminal";
    const std::string out = dir.path("r.y4m");
    std::string output;
    // script runs the command on a pseudo-terminal: -e passes on its exit code, -f flushes the
    // output, and -c takes the command. The typescript goes to /dev/null and the output is read
    // from stdout. The inner single quotes protect the paths within the double-quoted command.
    std::string command = "script -qefc \"'";
    command += TAVRIN_PROGRAM;
    command += "' record '" + out + "' --frames 12 --virtual\" /dev/null </dev/null";
    const int code = tooltest::shell(command, &output);
    ASSERT_EQ(code, 0) << output;
    // Each state is preceded by a carriage return, which moves back to the start of the line so
    // that the new text covers the old.
    EXPECT_NE(output.find("\rrecord  frames "), std::string::npos) << output;
    EXPECT_NE(output.find("\rrecord  frames 12  elapsed"), std::string::npos) << output;
    // Only the last state ends the line.
    EXPECT_EQ(output.find("record  frames 1 "), output.rfind("record  frames 1 ")) << output;
    EXPECT_EQ(wholeRecords(out), 12u);
}

TEST_F(RecordProgram, SnapshotOfTheVirtualCamera) {
    const std::string out = dir.path("s.png");
    std::string command = "'";
    command += TAVRIN_PROGRAM;
    // Error output is merged into the captured text, so a failure message shows why the command
    // failed.
    command += "' snapshot '" + out + "' --type 42 --virtual 2>&1";
    std::string output;
    ASSERT_EQ(tooltest::shell(command, &output), 0) << output;
    const std::vector<uint8_t> png = tavtest::readFile(out);
    // A PNG signature is 8 bytes long; the check also keeps the iterators on the next line inside
    // the data.
    ASSERT_GT(png.size(), 8u);
    // The first byte of the signature is 0x89, so the letters are bytes 1 to 3.
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
}

}  // namespace
