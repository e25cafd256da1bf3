// TavLib_DumpFrame: the text of a frame and its telemetry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "decode_fixture.h"

namespace tavrin::test {
namespace {

// Dumps a known image and its telemetry through TavLib_DumpFrame and compares the text with what
// the inputs should print. SetUp gives the running test its own folder, a ramp of pixels and fixed
// telemetry, which a test may alter before dumping. Most tests go through dumpToFile, which writes
// a file and hands it to linesOf, and then look at single lines or columns. The tests of refusals,
// wide names, raw telemetry bytes and standard output call the library directly, since they need
// other arguments or the exact bytes. TearDown removes the folder with whatever was written.
class FrameDump : public DecodeTest {
protected:
    void SetUp() override {
        DecodeTest::SetUp();
        // A parameterised test's name carries "/N": kept as it is, the
        // directory would be a parent with a child, and only the child
        // would be removed.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/') c = '_';
        // The test's name in the path keeps tests of one run out of each other's files.
        directory = std::filesystem::temp_directory_path() /
                    ("tavrin_dump_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" + name);
        std::filesystem::create_directories(directory);
        // The ramp gives each pixel its own value, 29315 to 34114, so a shifted or repeated pixel
        // changes the text.
        for (int i = 0; i < 4800; ++i) pixels[i] = static_cast<uint16_t>(29315 + i);
        // TIME is 2 x 65536 + 1, so exchanging its two 16-bit words would print 65538 instead.
        frame.fpat(30015).fpatfc(30010).hout(30500).houtfc(30400).time(131073).timeFfc(100000).fcs(3);
    }
    void TearDown() override {
        // With an error code, remove_all reports a failed removal there instead of throwing out of
        // TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
        DecodeTest::TearDown();
    }

    // A function that returns a value cannot use ASSERT, so a failed dump is recorded and the file
    // is read anyway. Callers check the number of lines before indexing them.
    std::vector<std::string> dumpToFile(int asTemperature, const TavDateTime* time) {
        const std::filesystem::path file = directory / "frame.txt";
        EXPECT_EQ(TavLib_DumpFrame(handle, file.wstring().c_str(), pixels.data(), 9600, frame.telemetry(), time,
                                   asTemperature),
                  TAV_OK);
        return linesOf(file);
    }

    // Text mode turns CR LF into a line feed on Windows, so expected lines hold no carriage return
    // on any host. A file that cannot be opened gives no lines.
    static std::vector<std::string> linesOf(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::filesystem::path directory;
    std::vector<uint16_t> pixels = std::vector<uint16_t>(4800);
    // The last five values print as 05/09:07:03.045. They differ from each other, so exchanged
    // fields show, and each needs zero padding.
    const TavDateTime fifth{2024, 3, 2, 5, 9, 7, 3, 45};
};

TEST_P(FrameDump, HeadingTelemetryLineAndRows) {
    const std::vector<std::string> lines = dumpToFile(1, &fifth);
    // One heading, one telemetry line and 60 rows of 80 pixels.
    ASSERT_EQ(lines.size(), 62u);
    EXPECT_EQ(lines[0], "                  SYSTIME       TIME   TIME_FFC FCS   FPAT FPATFC   HOUT HOUTFC");
    EXPECT_EQ(lines[1], "TELEMETRY 05/09:07:03.045     131073     100000   3 300.15 300.10 305.00 304.00");
    std::ostringstream row0;
    // Splitting hundredths with integers avoids floating-point rounding: 29315 gives 293 and 15.
    // Each value, the last included, is followed by a space.
    for (int x = 0; x < 80; ++x) row0 << (29315 + x) / 100 << "." << ((29315 + x) % 100 < 10 ? "0" : "")
                                      << (29315 + x) % 100 << " ";
    EXPECT_EQ(lines[2], row0.str());
    EXPECT_EQ(lines[2].substr(0, 14), "293.15 293.16 ");
    EXPECT_EQ(lines[61].substr(lines[61].size() - 7), "341.14 ");  // 29315 + 4799
}

TEST_P(FrameDump, IntegersWhenNotTemperatures) {
    // The ends of the 16-bit range: read as signed, 65535 would print as -1.
    pixels[0] = 0;
    pixels[79] = 65535;
    const std::vector<std::string> lines = dumpToFile(0, &fifth);
    ASSERT_EQ(lines.size(), 62u);
    EXPECT_EQ(lines[2].substr(0, 12), "0 29316 2931");
    EXPECT_EQ(lines[2].substr(lines[2].size() - 7), " 65535 ");
    // Row 1 starts at pixel 80: 29315 + 80.
    EXPECT_EQ(lines[3].substr(0, 6), "29395 ");
}

TEST_P(FrameDump, TelemetryWordsAsTheCameraWritesThem) {
    RawFrame bytes;
    // Each word has its high byte first, but the low word of the pair comes first: 1 + 2 x 65536.
    bytes.byte(9600 + 2) = 0x00;  // TIME words 1 = 1, 2 = 2: 131073
    bytes.byte(9600 + 3) = 0x01;
    bytes.byte(9600 + 4) = 0x00;
    bytes.byte(9600 + 5) = 0x02;
    bytes.byte(9600 + 48) = 0x75;  // FPAT 30015
    bytes.byte(9600 + 49) = 0x3F;
    bytes.byte(9600 + 60) = 0xFF;  // TIME_FFC 0xFFFFFFFF prints as a signed value
    bytes.byte(9600 + 61) = 0xFF;
    bytes.byte(9600 + 62) = 0xFF;
    bytes.byte(9600 + 63) = 0xFF;
    // FCS is bits 4 and 5 of the byte: 0x0F gives 0 because the low half is ignored, and 0xF0
    // gives 3 because bits 6 and 7 are dropped.
    for (const auto& [fcsByte, fcs] : {std::pair{0x30, 3}, std::pair{0x20, 2}, std::pair{0x0F, 0}, std::pair{0xF0, 3}}) {
        bytes.byte(9600 + 6) = static_cast<uint8_t>(fcsByte);
        const std::filesystem::path file = directory / "words.txt";
        ASSERT_EQ(TavLib_DumpFrame(handle, file.wstring().c_str(), pixels.data(), 9600, bytes.telemetry(), &fifth, 0),
                  TAV_OK);
        const std::vector<std::string> lines = linesOf(file);
        ASSERT_GE(lines.size(), 2u);
        // Splitting at white space leaves the column widths out of this test.
        std::istringstream fields(lines[1]);
        std::string label, time, timeWord, timeFfc, fcsText, fpat;
        fields >> label >> time >> timeWord >> timeFfc >> fcsText >> fpat;
        EXPECT_EQ(timeWord, "131073");
        EXPECT_EQ(timeFfc, "-1");
        EXPECT_EQ(fcsText, std::to_string(fcs)) << "byte 6 = " << fcsByte;
        EXPECT_EQ(fpat, "300.15");
    }
}

TEST_P(FrameDump, RefusesMissingArgumentsAndShortImages) {
    const std::filesystem::path file = directory / "refused.txt";
    const std::wstring name = file.wstring();
    EXPECT_EQ(TavLib_DumpFrame(nullptr, name.c_str(), pixels.data(), 9600, frame.telemetry(), &fifth, 0),
              TAV_INVALID_VALUE);
    EXPECT_EQ(TavLib_DumpFrame(handle, name.c_str(), nullptr, 9600, frame.telemetry(), &fifth, 0), TAV_INVALID_VALUE);
    EXPECT_EQ(TavLib_DumpFrame(handle, name.c_str(), pixels.data(), 9600, nullptr, &fifth, 0), TAV_INVALID_VALUE);
    // One byte less than 4800 pixels of two bytes.
    EXPECT_EQ(TavLib_DumpFrame(handle, name.c_str(), pixels.data(), 9599, frame.telemetry(), &fifth, 0),
              TAV_NOT_ENOUGH_SIZE);
    EXPECT_FALSE(std::filesystem::exists(file));  // nothing opened on a refusal
    // The arguments are all valid here, so only opening the file can fail: its parent folders do
    // not exist.
    const std::filesystem::path inMissingFolder = directory / "no" / "such" / "folder.txt";
    EXPECT_EQ(TavLib_DumpFrame(handle, inMissingFolder.wstring().c_str(), pixels.data(), 9600, frame.telemetry(),
                               &fifth, 0),
              TAV_FILE_IO_ERROR);
}

TEST_P(FrameDump, ReplacesAnEarlierFile) {
    const std::filesystem::path file = directory / "frame.txt";
    {
        // The inner block closes the stream before the dump opens the same file. Appending would
        // leave 262 lines.
        std::ofstream old(file);
        for (int i = 0; i < 200; ++i) old << "an older and longer file\n";
    }
    EXPECT_EQ(dumpToFile(0, &fifth).size(), 62u);
}

// The dump is a text file of the host: CR LF line ends on Windows, bare line
// feeds elsewhere; and its wide name may hold any character.
TEST_P(FrameDump, TextLineEndsOfTheHostUnderAWideName) {
    // The folder's name is ASCII; the file's is read back through its UTF-8
    // form, which every host's file-system library converts alike.
    const std::wstring name = directory.wstring() + L"/W\u00e4rmebild \u6e29\u5ea6.txt";
    const std::filesystem::path file = directory / std::filesystem::path(u8"W\u00e4rmebild \u6e29\u5ea6.txt");
    ASSERT_EQ(TavLib_DumpFrame(handle, name.c_str(), pixels.data(), 9600, frame.telemetry(), &fifth, 1), TAV_OK);
    // Binary mode keeps the carriage returns that linesOf would lose on Windows.
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in.is_open());
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Comparing all three counts also catches stray returns: CR CR LF ends would give 62 pairs but
    // 124 returns.
    size_t feeds = 0, returns = 0, pairs = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            ++feeds;
            if (i > 0 && bytes[i - 1] == '\r') ++pairs;
        }
        if (bytes[i] == '\r') ++returns;
    }
    EXPECT_EQ(feeds, 62u);
    EXPECT_EQ(bytes.back(), '\n');
#if defined(_WIN32)
    EXPECT_EQ(pairs, 62u);
    EXPECT_EQ(returns, 62u);
#else
    EXPECT_EQ(returns, 0u);
    EXPECT_EQ(pairs, 0u);
#endif
}

TEST_P(FrameDump, WithoutATimeTakesTheHostClock) {
    const std::vector<std::string> lines = dumpToFile(0, nullptr);
    ASSERT_EQ(lines.size(), 62u);
    // "TELEMETRY dd/hh:mm:ss.mmm ..."
    const std::string text = lines[1].substr(10, 15);
    ASSERT_EQ(text.size(), 15u);
    EXPECT_EQ(text[2], '/');
    EXPECT_EQ(text[5], ':');
    EXPECT_EQ(text[8], ':');
    EXPECT_EQ(text[11], '.');
}

TEST_P(FrameDump, WithoutAPathWritesToStandardOutput) {
    ::testing::internal::CaptureStdout();
    const TavResult result = TavLib_DumpFrame(handle, nullptr, pixels.data(), 9600, frame.telemetry(), &fifth, 1);
    // The capture ends before any check, because a failure message printed during it would land in
    // the captured text.
    const std::string text = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, TAV_OK);
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 62u);
    EXPECT_EQ(lines[1].substr(0, 25), "TELEMETRY 05/09:07:03.045");
    EXPECT_EQ(lines[2].substr(0, 7), "293.15 ");
    // Standard output stays usable afterwards.
    ::testing::internal::CaptureStdout();
    // Had the dump closed stdout after writing, this text would not come back.
    std::printf("still open\n");
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "still open\n");
}

// TEST_P bodies run only once their suite is instantiated with parameters.
TAVRIN_IN_BOTH_FORMS(FrameDump);

}  // namespace
}  // namespace tavrin::test
