// The stream header of a recording: the writer's exact line and the
// reader's rules, and the time record's byte layout.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "recording/recording_format.h"
#include "support/recording_builder.h"

namespace tavrin {
namespace {

// Pins down the text header and the binary time record, on the writing and the reading side. This
// helper formats a header with the fixed 80 by 65 size and the library's own version; the tests
// compare the line with literal text, feed it to the parser, or hand the parser lines with one
// rule broken each. A table supplies accepted and rejected lines, and a last test checks the time
// record's bytes in both directions.
std::string written(int32_t numerator, int32_t denominator, uint16_t vendor, uint16_t product) {
    char line[kStreamHeaderCapacity];
    const size_t length =
        formatStreamHeader(line, sizeof line, 80, 65, numerator, denominator, TavLib_GetLibVersion(), vendor, product);
    return std::string(line, length);
}

TEST(StreamHeaderWriter, WritesTheSixtyEightByteLineOfTheUsualValues) {
    const std::string line = written(259, 30, 0x0ABC, 0x00EF);
    // Vendor and product share the D tag as four upper-case hex digits each, padded with zeros:
    // 0x0ABC and 0x00EF give D0ABC00EF.
    EXPECT_EQ(line, "YUV4MPEG2 W80 H65   F259:30      Ip A0:0 C422 X V00010502 D0ABC00EF\n");
    EXPECT_EQ(line.size(), 68u);
    // The literal line above contains the version, so a new library version requires changing
    // both.
    EXPECT_EQ(TavLib_GetLibVersion(), 0x00010502u);
    EXPECT_EQ(line, tavtest::canonicalHeader(259, 30, 0x0ABC, 0x00EF));
    EXPECT_EQ(written(259, 10, 0xFFFF, 0x0001), tavtest::canonicalHeader(259, 10, 0xFFFF, 0x0001));
}

TEST(StreamHeaderWriter, WritesALongRateTokenWholeAndTheReaderTakesItBack) {
    const std::string line = written(999999999, 999999999, 1, 2);
    // The usual token F259:30 is padded to 13 characters. This one needs 20, so the padding gives
    // way to a single space and the line grows beyond 68 bytes instead of losing digits.
    EXPECT_NE(line.find(" F999999999:999999999 Ip"), std::string::npos) << line;
    StreamHeader header{};
    ASSERT_EQ(parseStreamHeader(line.data(), line.size(), &header), TAV_OK);
    EXPECT_EQ(header.rateNumerator, 999999999u);
    EXPECT_EQ(header.rateDenominator, 999999999u);
}

TEST(StreamHeaderReader, ReadsTheValuesOfTheWrittenHeader) {
    // The IDs differ in both halves, so a parser that swapped vendor and product when splitting
    // DBEEF0042 would fail.
    const std::string line = tavtest::canonicalHeader(259, 30, 0xBEEF, 0x0042, 0x00010502);
    StreamHeader header{};
    ASSERT_EQ(parseStreamHeader(line.data(), line.size(), &header), TAV_OK);
    EXPECT_EQ(header.width, 80u);
    EXPECT_EQ(header.height, 65u);
    EXPECT_EQ(header.rateNumerator, 259u);
    EXPECT_EQ(header.rateDenominator, 30u);
    EXPECT_EQ(header.version, 0x00010502u);
    EXPECT_EQ(header.vendorID, 0xBEEF);
    EXPECT_EQ(header.productID, 0x0042);
}

// One input line with its expected verdict; the name also becomes the test's name.
struct HeaderCase {
    const char* name;
    std::string line;
    bool accepted;
};

// Supplies a valid line up to and including the X tag, 48 characters, so that a case varies only
// the V and D tags and the line's end. The usual tail adds 20 characters and gives 68.
std::string withTail(const std::string& tail) { return "YUV4MPEG2 W80 H65   F259:30      Ip A0:0 C422 X " + tail; }

// Every line is at least 60 characters unless the case is about that.
const HeaderCase kHeaderCases[] = {
    {"written", withTail("V00010502 D12345678\n"), true},
    {"one space everywhere", "YUV4MPEG2 W80 H65 F259:30 Ip A0:0 C422 X V00010502 D12345678\n", true},
    {"many spaces", "YUV4MPEG2    W80    H65    F259:30    Ip   X    V1    D12345678\n", true},
    {"tags before X are not examined", "YUV4MPEG2 W80 H65 F259:30 anything at all here: Q X V1 D12345678\n", true},
    {"number without digits reads 0", withTail("V D12345678\n"), true},
    {"upper-case hex", withTail("V0ABCDEF0 DFFFFFFFF\n"), true},
    {"lower-case hex in V", withTail("V0001050a D12345678\n"), false},
    {"lower-case hex in D", withTail("V00010502 D1234567f\n"), false},
    {"nine digits", withTail("V000010502 D12345678\n"), true},
    {"tenth digit", withTail("V0000010502 D12345678\n"), false},
    {"tenth digit in D", withTail("V00010502 D1234567890\n"), false},
    {"tenth decimal digit in F", "YUV4MPEG2 W80 H65 F1234567890:30 Ip A0:0 C422 X V1 D12345678\n", false},
    {"tag after D", withTail("V00010502 D12345678 XYZ\n"), false},
    {"space after D", withTail("V00010502 D12345678 \n"), false},
    {"no line feed", withTail("V00010502 D12345678"), false},
    {"no X", "YUV4MPEG2 W80 H65   F259:30      Ip A0:0 C422 ___ V00010502 D12345678\n", false},
    {"W not 80", "YUV4MPEG2 W81 H65   F259:30      Ip A0:0 C422 X V00010502 D12345678\n", false},
    {"H not 65", "YUV4MPEG2 W80 H64   F259:30      Ip A0:0 C422 X V00010502 D12345678\n", false},
    {"H before W", "YUV4MPEG2 H65 W80   F259:30      Ip A0:0 C422 X V00010502 D12345678\n", false},
    {"sign in F", "YUV4MPEG2 W80 H65   F-259:30     Ip A0:0 C422 X V00010502 D12345678\n", false},
    {"letter in W", "YUV4MPEG2 W8O H65   F259:30      Ip A0:0 C422 X V00010502 D12345678\n", false},
    {"D missing", withTail("V00010502 12345678 \n"), false},
    {"wrong magic", "YUV4MPEG3 W80 H65   F259:30      Ip A0:0 C422 X V00010502 D12345678\n", false},
    {"shorter than 60", "YUV4MPEG2 W80 H65 F259:30 X V1 D12345678\n", false},
    {"ends after the rate", "YUV4MPEG2 W80 H65 F259:30                                         \n", false},
    {"rate ended by the line", "YUV4MPEG2 W80 H65                                      F259:30\n", false},
};

class StreamHeaderRules : public testing::TestWithParam<HeaderCase> {};

TEST_P(StreamHeaderRules, AcceptsOrRejects) {
    const HeaderCase& c = GetParam();
    StreamHeader header{};
    const TavResult result = parseStreamHeader(c.line.data(), c.line.size(), &header);
    // Whatever rule a line breaks, the parser must answer with the same error code; the line is
    // printed to tell the cases apart.
    EXPECT_EQ(result, c.accepted ? TAV_OK : TAV_INVALID_FILE_FORMAT) << c.line;
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamHeaderRules, testing::ValuesIn(kHeaderCases),
                         [](const testing::TestParamInfo<HeaderCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so "W
                             // not 80" becomes W_not_80. Names in the table must stay distinct
                             // after this replacement.
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 // The cast matters because isalnum is undefined for negative char
                                 // values.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

TEST(StreamHeaderReader, ReadsNothingOutsideTheLine) {
    // The line is cut at every length: the reader sees only `length` bytes of
    // a buffer that holds exactly those (the sanitizer catches a read past).
    const std::string full = tavtest::canonicalHeader();
    // Runs up to and including the full length. Each shorter prefix lacks the final line feed and
    // must be rejected, even where all tags are already complete.
    for (size_t length = 0; length <= full.size(); ++length) {
        // Length 0 still gets a one-byte block; the parser is told 0 and must not read it.
        std::unique_ptr<char[]> exact(new char[length == 0 ? 1 : length]);
        std::memcpy(exact.get(), full.data(), length);
        StreamHeader header{};
        const TavResult result = parseStreamHeader(exact.get(), length, &header);
        EXPECT_EQ(result, length == full.size() ? TAV_OK : TAV_INVALID_FILE_FORMAT) << length;
    }
}

TEST(TimeRecord, LittleEndianLayoutOfOffsetNumberAndDateTime) {
    // The fields run year, month, day of week, day, then the time: 31 December 2024 was a Tuesday,
    // day 2 counted from Sunday as 0.
    const TavDateTime when{2024, 12, 2, 31, 23, 59, 58, 999};
    // The bytes within the offset and within the number all differ, so any wrong byte order shows;
    // little-endian puts 08 first.
    const TimeRecord record{0x0102030405060708ull, 0xA1B2C3D4u, when};
    uint8_t bytes[kTimeRecordBytes];
    encodeTimeRecord(record, bytes);
    // Compares with bytes built separately by the test support code. The round trip below would
    // not notice an error that encoder and decoder share.
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + kTimeRecordBytes),
              tavtest::timeRecordBytes(record.timeOffset, record.frameNumber, when));
    const TimeRecord back = decodeTimeRecord(bytes);
    EXPECT_EQ(back.timeOffset, record.timeOffset);
    EXPECT_EQ(back.frameNumber, record.frameNumber);
    EXPECT_EQ(std::memcmp(&back.dateTime, &when, sizeof when), 0);
}

}  // namespace
}  // namespace tavrin
