// What each command does with a missing, damaged or cut-short recording, a
// bad option, no camera, and a camera or firmware that fails: the exit code
// (1 a failure, 2 bad usage) and a message that says what went wrong.
#include <gtest/gtest.h>

#include <filesystem>

#include "tool_fixture.h"

namespace {

using tooltest::runTavrin;

// Runs the tavrin commands through runTavrin and compares the exit code and a piece of the printed
// text with what is expected. Two tables hold most cases: one names a recording that the fixture
// writes or leaves absent, the other gives a whole command line. Their test bodies turn a row into
// arguments, with a leading @ replaced by a path in a temporary directory. Separate tests cover
// output kept from a cut recording, faults set in a plugged virtual camera, and values read back
// by a later command. The virtual bus is shared state, so the fixtures reset it before and after a
// test.
constexpr uint32_t kFrames = 6;

// Recordings in every state of damage, made once per test.
class Damaged : public ::testing::Test {
protected:
    // An ASSERT that fails here ends the setup, and GoogleTest then skips the test body, so a
    // command does not run against a recording that could not be written.
    void SetUp() override {
        TavVirtual_Reset();
        good = dir.path("good.y4m");
        ASSERT_TRUE(tooltest::sceneRecording(kFrames).writeTo(good));
        cut = dir.path("cut.y4m");
        // Dropping 4000 bytes of a 10406-byte record leaves 6406: the 6-byte tag and 6400 of the
        // frame's 10240 bytes. The five records before it stay whole.
        ASSERT_TRUE(tooltest::sceneRecording(kFrames).cut(4000).writeTo(cut));  // inside the last frame
        badTag = dir.path("badtag.y4m");
        // Index 3 is the fourth record, at byte 68 + 3 * 10406 = 31286. The new tag is as long as
        // "FRAME\n", so nothing after it moves and the tag is the sole damage.
        ASSERT_TRUE(
            tooltest::sceneRecording(kFrames).patch(tavtest::RecordingBuilder::recordPosition(3), "FRAMX\n").writeTo(badTag));
        badHeader = dir.path("badheader.y4m");
        // The three records behind this header are well formed, at 0, 39 and 78 ms, so a refusal
        // can come from the header alone.
        ASSERT_TRUE(tavtest::RecordingBuilder("MPEG4 W80 H65\n").records(3, 0, 39).writeTo(badHeader));
        // Just a name: nothing is written there, and the directory is new for this test.
        missing = dir.path("missing.y4m");
    }
    void TearDown() override { TavVirtual_Reset(); }

    // Maps the short name in a FileCase to the file made in SetUp. A name without a branch gives
    // the missing path, so a new kind of damage needs its own branch here as well as its file.
    std::string path(const std::string& name) {
        if (name == "good") return good;
        if (name == "cut") return cut;
        if (name == "badtag") return badTag;
        if (name == "badheader") return badHeader;
        return missing;
    }

    // GoogleTest builds a new fixture object for each test, so the directory and the files in it
    // are not shared between tests and go when the fixture does.
    tavtest::TempDir dir;
    std::string good, cut, badTag, badHeader, missing;
};

// One row of the recordings table. The command needs at least one word, because the test body
// reads command[0] without a check.
struct FileCase {
    const char* name;
    const char* file;                  // good, cut, badtag, badheader, missing
    std::vector<std::string> command;  // the file goes after the first word
    int code;
    // Looked for as a substring of standard error, so a row can give just the part that matters,
    // such as the option's name.
    const char* message;
};

class FileErrors : public Damaged, public ::testing::WithParamInterface<FileCase> {};

// Builds the command line from the row and runs it once. With file "cut" and kCsv the arguments
// become: export, the path of cut.y4m, --to, csv, --out, and the path of out.csv in the same
// directory.
TEST_P(FileErrors, ExitCodeAndMessage) {
    const FileCase& c = GetParam();
    std::vector<std::string> args = {c.command[0], path(c.file)};
    for (size_t i = 1; i < c.command.size(); ++i) {
        std::string a = c.command[i];
        // rfind with position 0 can match at the start only, so this is a prefix test; an @
        // further inside a word is left alone.
        if (a.rfind("@", 0) == 0) a = dir.path(a.substr(1));
        args.push_back(a);
    }
    const tooltest::CliResult run = runTavrin(args);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // A failing command must also name the program in its message; a row expecting success would
    // be exempt.
    if (c.code != 0) {
        EXPECT_NE(run.err.find("tavrin"), std::string::npos);
    }
}

// Shared by the export rows about damaged files. The @ keeps the output in the test's own
// directory, not in the working directory.
const std::vector<std::string> kCsv = {"export", "--to", "csv", "--out", "@out.csv"};

// The lambda makes a row's name the last part of the test's name, so names must be unique and hold
// only letters, digits and underscores. Some rows depend on the fixture's numbers: "7:9" is past
// the end because kFrames is 6, and "frame 4" is record index 3 counted from one. /dev/full has no
// @ and reaches the command unchanged; Linux fails writes to it with ENOSPC.
INSTANTIATE_TEST_SUITE_P(
    Recordings, FileErrors,
    ::testing::Values(
        FileCase{"InfoMissing", "missing", {"info"}, 1, "cannot open the recording"},
        FileCase{"ExportMissing", "missing", kCsv, 1, "file I/O error (result 23)"},
        FileCase{"StatsMissing", "missing", {"stats"}, 1, "cannot open the recording"},
        FileCase{"InfoBadHeader", "badheader", {"info"}, 1, "invalid file format (result 24)"},
        FileCase{"ExportBadHeader", "badheader", kCsv, 1, "invalid file format (result 24)"},
        FileCase{"StatsBadHeader", "badheader", {"stats"}, 1, "invalid file format"},
        FileCase{"InfoCut", "cut", {"info"}, 1, "ends inside a record"},
        FileCase{"ExportCut", "cut", kCsv, 1, "ends inside a record"},
        FileCase{"StatsCut", "cut", {"stats"}, 1, "ends inside a record"},
        FileCase{"InfoBadTag", "badtag", {"info"}, 1, "frame 4 is damaged"},
        FileCase{"ExportBadTag", "badtag", kCsv, 1, "invalid file format"},
        FileCase{"StatsBadTag", "badtag", {"stats"}, 1, "invalid file format"},
        // Bad usage, named by its option.
        FileCase{"UnknownFormat", "good", {"export", "--to", "bmp"}, 2, "--to"},
        FileCase{"ReversedFrames", "good", {"export", "--to", "csv", "--frames", "5:2"}, 2, "--frames"},
        FileCase{"FramesPastTheEnd", "good", {"export", "--to", "csv", "--frames", "7:9"}, 2, "--frames"},
        FileCase{"FramesAndAt", "good", {"export", "--to", "csv", "--frames", "1:2", "--at", "1"}, 2, "--frames and --at"},
        FileCase{"BadTime", "good", {"export", "--to", "csv", "--at", "1:xx"}, 2, "--at"},
        FileCase{"BadUnit", "good", {"export", "--to", "csv", "--unit", "R"}, 2, "--unit"},
        FileCase{"NotADisplayType", "good", {"export", "--to", "png", "--type", "13"}, 2, "--type"},
        FileCase{"TypeForTemperatures", "good", {"export", "--to", "csv", "--type", "10"}, 2, "--type"},
        FileCase{"ColourPgm", "good", {"export", "--to", "pgm", "--type", "21"}, 2, "--type"},
        FileCase{"RangeWithAutoGain", "good", {"export", "--to", "png", "--type", "21", "--range", "20:30"}, 2, "--range"},
        FileCase{"EmptyRange", "good", {"export", "--to", "png", "--range", "30:20"}, 2, "--range"},
        FileCase{"ManyPngsToOneFile", "good", {"export", "--to", "png", "--out", "@one.png"}, 2, "--out"},
        FileCase{"TwoPercents", "good", {"export", "--to", "csv", "--out", "@a%d%d.csv"}, 2, "--out"},
        FileCase{"PngToStandardOutput", "good", {"export", "--to", "png", "--out", "-"}, 2, "--out"},
        FileCase{"RawPng", "good", {"export", "--to", "png", "--raw"}, 2, "--raw"},
        FileCase{"BadCircumference", "good", {"export", "--to", "csv", "--circumference", "maybe"}, 2, "--circumference"},
        FileCase{"UnknownOption", "good", {"export", "--to", "csv", "--bogus"}, 2, "--bogus"},
        FileCase{"StatsEvery", "good", {"stats", "--every", "0"}, 2, "--every"},
        // A full disk: the write fails and says why.
        FileCase{"FullDisk", "good", {"export", "--to", "csv", "--out", "/dev/full"}, 1, "No space left on device"}),
    [](const auto& info) { return info.param.name; });

// The export must report the cut with exit code 1 and still leave the five whole frames in the
// file. That is 5 * 60 lines and 4 separators, 304 newlines, the same as 5 * 61 - 1; a partly
// written sixth frame would raise the count.
TEST_F(Damaged, CutShortExportKeepsEveryWholeFrame) {
    const std::string out = dir.path("cut.csv");
    const tooltest::CliResult run = runTavrin({"export", cut, "--to", "csv", "--out", out});
    EXPECT_EQ(run.code, 1);
    const std::string text = tooltest::readText(out);
    // kFrames - 1 whole frames of 60 lines, an empty line between them.
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), (kFrames - 1) * 61 - 1);
}

// The bad tag is on frame 4, and the range 1:3 stops just before it. The same file exported
// without a range fails with code 1 in ExportBadTag, so the damage matters only once the export
// reaches it.
TEST_F(Damaged, ExportBeforeTheDamagedRecordWorks) {
    const tooltest::CliResult run =
        runTavrin({"export", badTag, "--to", "csv", "--frames", "1:3", "--out", dir.path("ok.csv")});
    EXPECT_EQ(run.code, 0) << run.err;
}

// Usage and camera errors of the camera commands.
struct CameraCase {
    const char* name;
    // The complete command line after the program's name; no recording path is inserted, and the
    // list may be empty, as in NoCommand.
    std::vector<std::string> args;
    int code;
    const char* message;
};

class CameraErrors : public ::testing::TestWithParam<CameraCase> {
protected:
    void SetUp() override { TavVirtual_Reset(); }
    void TearDown() override { TavVirtual_Reset(); }
};

// The directory is a local that outlives the run, so paths made from @ stay valid while the
// command works. Both output streams are searched for the message, since a row may expect success,
// as list does with no camera.
TEST_P(CameraErrors, ExitCodeAndMessage) {
    const CameraCase& c = GetParam();
    tavtest::TempDir dir;
    std::vector<std::string> args;
    for (std::string a : c.args) args.push_back(a.rfind("@", 0) == 0 ? dir.path(a.substr(1)) : a);
    const tooltest::CliResult run = runTavrin(args);
    EXPECT_EQ(run.code, c.code) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << run.out << run.err;
}

// Rows without --virtual meet the bus that SetUp emptied. Malformed arguments end with 2, while a
// well-formed --camera that matches nothing ends with 1. The values 0x10000 and 70000 are both
// above 65535, the largest 16-bit word. The directories in @no/such/dir are not created, so the
// recording has nowhere to go.
INSTANTIATE_TEST_SUITE_P(
    Commands, CameraErrors,
    ::testing::Values(
        CameraCase{"ListWithoutCamera", {"list"}, 0, "no camera found"},
        CameraCase{"GetWithoutCamera", {"get", "0x200", "0x1C"}, 1, "no camera found"},
        CameraCase{"SetWithoutCamera", {"set", "0x200", "0x1C", "1"}, 1, "no camera found"},
        CameraCase{"RunWithoutCamera", {"run", "0x200", "0x42"}, 1, "no camera found"},
        CameraCase{"ConfigWithoutCamera", {"config"}, 1, "no camera found"},
        CameraCase{"ActiveWithoutCamera", {"active"}, 1, "no camera found"},
        CameraCase{"RecordWithoutCamera", {"record", "@r.y4m", "--frames", "3"}, 1, "no camera found"},
        CameraCase{"SnapshotWithoutCamera", {"snapshot", "@s.png"}, 1, "no camera found"},
        CameraCase{"NoCommand", {}, 2, "subcommand"},
        CameraCase{"UnknownCommand", {"frobnicate"}, 2, "unknown command 'frobnicate'"},
        CameraCase{"CodeTooLarge", {"--virtual", "get", "0x10000", "1"}, 2, "CODE"},
        CameraCase{"GetTooManyWords", {"--virtual", "get", "1", "2", "17"}, 2, "COUNT"},
        CameraCase{"SetWithoutWords", {"--virtual", "set", "1", "2"}, 2, "WORDS"},
        CameraCase{"SetWordTooLarge", {"--virtual", "set", "1", "2", "70000"}, 2, "WORD"},
        CameraCase{"RunWithWords", {"--virtual", "run", "1", "2", "3"}, 2, "not expected: 3"},
        CameraCase{"ConfigNotANumber", {"--virtual", "config", "fast"}, 2, "VALUE"},
        CameraCase{"RecordWithoutLength", {"--virtual", "record", "@r.y4m"}, 2, "--seconds S or --frames N"},
        CameraCase{"RecordBothLengths", {"--virtual", "record", "@r.y4m", "--frames", "3", "--seconds", "1"}, 2,
                   "--seconds and --frames"},
        CameraCase{"RecordBadRate", {"--virtual", "record", "@r.y4m", "--frames", "3", "--rate", "5"}, 2, "--rate"},
        CameraCase{"CameraIndexTooHigh", {"--virtual", "--camera", "3", "active"}, 1, "--camera 3"},
        CameraCase{"CameraSerialUnknown", {"--virtual", "--camera", "00112233aabbccdd", "active"}, 1, "no camera with"},
        CameraCase{"RecordIntoMissingDirectory", {"--virtual", "record", "@no/such/dir/r.y4m", "--frames", "3"}, 1,
                   "cannot create the recording"},
        CameraCase{"SnapshotBadType", {"--virtual", "snapshot", "@s.png", "--type", "99"}, 2, "--type"}),
    [](const auto& info) { return info.param.name; });

// A firmware that refuses a command: the result and its detail byte.
class FirmwareErrors : public ::testing::Test {
protected:
    void SetUp() override {
        TavVirtual_Reset();
        // The tests use this id to place faults in, and read state from, the same camera that the
        // commands then find without --virtual.
        ASSERT_EQ(TavVirtual_PlugSceneCamera(1, &id), TAV_OK);
    }
    void TearDown() override { TavVirtual_Reset(); }
    int32_t id = 0;
};

TEST_F(FirmwareErrors, DetailOfARefusedCommandIsPrinted) {
    // Queued before the command starts, so that the refusal is already waiting when the command
    // reaches the firmware.
    ASSERT_EQ(TavVirtual_QueueStatus(id, 2, 0x42), TAV_OK);
    const tooltest::CliResult run = runTavrin({"get", "0x200", "0x1C", "2"});
    EXPECT_EQ(run.code, 1);
    // The message shows both codes padded to four hex digits, whatever form was typed: 0x200
    // becomes 0x0200 and 0x1C becomes 0x001C.
    EXPECT_NE(run.err.find("get 0x0200 0x001C"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(result "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("0x42"), std::string::npos) << run.err;
}

TEST_F(FirmwareErrors, PlatformStatusOfAFailedRequestIsPrinted) {
    // The short write of a command's data fails on the bus.
    ASSERT_EQ(TavVirtual_FailRequests(id, 6, 1000, static_cast<int32_t>(0x8007001F)), TAV_OK);
    const tooltest::CliResult run = runTavrin({"set", "0x200", "0x1C", "1", "0"});
    EXPECT_EQ(run.code, 1);
    // The status is a negative int32_t, -2147024865 in decimal; the message must show its 32 bits
    // as eight hex digits.
    EXPECT_NE(run.err.find("platform status 0x8007001F"), std::string::npos) << run.err;
}

// The camera stays plugged between the runTavrin calls, so what one command writes a later one can
// read back. ASSERT guards the steps whose failure would make the following comparison
// meaningless.
TEST_F(FirmwareErrors, CommandsReachTheFirmware) {
    const tooltest::CliResult set = runTavrin({"set", "0x200", "0x1C", "0x1234", "7"});
    ASSERT_EQ(set.code, 0) << set.err;
    const tooltest::CliResult get = runTavrin({"get", "0x200", "0x1C", "2"});
    ASSERT_EQ(get.code, 0) << get.err;
    EXPECT_EQ(get.out, "0x1234 0x0007\n");

    // With a value config writes the word, without one it prints it. The word is also read
    // straight from the virtual camera, so the check does not rest on the tool agreeing with
    // itself.
    ASSERT_EQ(runTavrin({"config", "0x0021"}).code, 0);
    uint16_t word = 0;
    ASSERT_EQ(TavVirtual_GetConfigWord(id, &word), TAV_OK);
    EXPECT_EQ(word, 0x0021);
    EXPECT_EQ(runTavrin({"config"}).out, "0x0021\n");

    // Here the value goes the other way: it is set in the camera and the command has to report it,
    // in plain decimal.
    ASSERT_EQ(TavVirtual_SetStreamActive(id, 3), TAV_OK);
    EXPECT_EQ(runTavrin({"active"}).out, "3\n");
}

}  // namespace
