// The bytes that the command calls put on the wire: every request's node
// property (set, id, flags, node), the request layouts, the choice between
// the short and the long form, and the answers copied back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "support/virtual_camera_fixture.h"

namespace {

using tavrin_test::requestBytes;
using tavrin_test::requestLog;
using Bytes = std::vector<uint8_t>;

// Kept as raw bytes in wire order, because the check compares memory and not separate fields.
constexpr uint8_t kCommandSet[16] = {0xee, 0xc4, 0xa8, 0xec, 0x0a, 0xc9, 0x8f, 0x43,
                                     0xa6, 0x3f, 0xe6, 0x8a, 0xf2, 0x65, 0x93, 0xfe};
// Both flag words share the high bit 0x10000000 and differ in the low bits: 1 for a read, 2 for a
// write.
constexpr uint32_t kRead = 0x10000001;
constexpr uint32_t kWrite = 0x10000002;

// Works on its own copy. A length below the current size would cut bytes off instead of padding,
// so callers pass at least the size they have.
Bytes withZerosTo(Bytes bytes, size_t length) {
    bytes.resize(length, 0);
    return bytes;
}

class CommandWire : public tavrin_test::VirtualCameraTest {
protected:
    // The extension unit away from the default node, so that a wrong node
    // id shows.
    static constexpr uint32_t kNode = 4;

    // Six nodes leave room for an extension unit at node 4. The camera has to be changed before it
    // is plugged, since the handle is opened on it right afterwards.
    void SetUp() override {
        VirtualCameraTest::SetUp();
        TavVirtualCamera camera = thermalCamera();
        camera.nodeCount = 6;
        camera.extensionUnitNode = kNode;
        id = plug(camera);
        handle = openOnly(id);
        ASSERT_NE(handle, nullptr);
    }

    // Every request of the log is a node property of the command set for
    // the extension unit's node; gives the log.
    std::vector<TavVirtualRequest> checkedLog() {
        // The checks are EXPECT and not ASSERT because a fatal assertion can only be used in a
        // function that returns void.
        std::vector<TavVirtualRequest> log = requestLog(id);
        for (const TavVirtualRequest& request : log) {
            // 16 bytes of set, then id, flags, node and a reserved word of 4 bytes each: 32 in
            // all.
            EXPECT_EQ(request.propertyLength, 32u);
            EXPECT_EQ(std::memcmp(request.set, kCommandSet, 16), 0) << "control " << request.control;
            EXPECT_EQ(request.flags, request.write ? kWrite : kRead);
            EXPECT_EQ(request.node, kNode);
            EXPECT_EQ(request.reserved, 0u);
            EXPECT_EQ(request.hasBuffer, 1);
            // Makes this log fit only for commands whose requests all succeed; a test that injects
            // failures cannot use it.
            EXPECT_EQ(request.status, 0);
        }
        return log;
    }

    int32_t id = 0;
    TavDevice* handle = nullptr;
};

TEST_F(CommandWire, ViewersCommandSendsTheShortWriteRequestAndReadsTheWriteStatus) {
    // Two words are 4 bytes, the most that the short write carries. 512 | 28 is 0x021C, which goes
    // out low byte first as 1C 02.
    const uint16_t data[2] = {1, 0};
    ASSERT_EQ(TavLib_CommandSet(handle, 512, 28, data, 2), TAV_OK);

    const auto log = checkedLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].control, 6u);
    EXPECT_EQ(log[0].write, 1);
    // Code 0x021C, 4 bytes, the parameter filler, the data.
    EXPECT_EQ(requestBytes(log[0]), (Bytes{0x1C, 0x02, 0x04, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(log[1].control, 8u);
    EXPECT_EQ(log[1].write, 0);
    // A write's answer is just the status byte and the detail byte, with no data behind them.
    EXPECT_EQ(log[1].length, 2u);

    uint8_t stored[32];
    uint32_t length = 0;
    // Reads the value from the camera's side: the 4 data bytes alone, without the code, the count
    // or the filler.
    ASSERT_EQ(TavVirtual_GetCommandValue(id, 0x021C, stored, sizeof stored, &length), TAV_OK);
    EXPECT_EQ(Bytes(stored, stored + length), (Bytes{0x01, 0x00, 0x00, 0x00}));
}

// One row per call shape: which controls it uses and the request it sends.
struct FormCase {
    const char* name;
    bool write;  // CommandSet, else CommandGet
    int32_t module;
    int32_t command;
    int32_t words;
    uint32_t requestControl;
    // Six bytes of code, byte count and parameter, followed in a write by a data area of 4 or 32
    // bytes.
    Bytes request;  // the whole request as sent
    uint32_t statusControl;
    // Two status bytes plus the data area of a read: 2 + 4 = 6 in the short form, 2 + 32 = 34 in
    // the long one. A write's status is 2 bytes in either form.
    uint32_t statusLength;
};

// Every row gets its own camera and handle from SetUp, so the polling speed that a fast-poll row
// switches on does not reach the others.
class CommandForms : public CommandWire, public ::testing::WithParamInterface<FormCase> {};

TEST_P(CommandForms, UseTheirControlsAndLayouts) {
    const FormCase& c = GetParam();
    uint16_t data[16];
    // Has to stay in step with callerBytes, which rebuilds the same words for the expected
    // request. The two bytes of a word always differ, so swapped bytes would show.
    for (uint16_t i = 0; i < 16; ++i) data[i] = static_cast<uint16_t>(0x0A01 + 0x0101 * i);
    const TavResult result = c.write ? TavLib_CommandSet(handle, c.module, c.command, data, c.words)
                                     : TavLib_CommandGet(handle, c.module, c.command, data, c.words);
    ASSERT_EQ(result, TAV_OK);

    const auto log = checkedLog();
    // With no busy polls set, the first status read is final: one request and one read.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].control, c.requestControl);
    EXPECT_EQ(log[0].write, 1);
    EXPECT_EQ(requestBytes(log[0]), c.request);
    EXPECT_EQ(log[1].control, c.statusControl);
    EXPECT_EQ(log[1].write, 0);
    EXPECT_EQ(log[1].length, c.statusLength);
}

// The caller's words 0x0A01, 0x0B02, ... as bytes in memory order.
Bytes callerBytes(size_t count) {
    Bytes bytes;
    // The count is in bytes, so 6 gives the three words 0x0A01, 0x0B02 and 0x0C03.
    for (size_t i = 0; i < count / 2; ++i) {
        const uint16_t word = static_cast<uint16_t>(0x0A01 + 0x0101 * i);
        uint8_t pair[2];
        std::memcpy(pair, &word, 2);
        bytes.push_back(pair[0]);
        bytes.push_back(pair[1]);
    }
    return bytes;
}

// Count is the number of data bytes announced, payload the size of the data area, which is filled
// up with zeros. Three words in the long form, count 6 and payload 32, give 6 + 6 + 26 = 38 bytes.
// Count must not exceed payload, or the padding step would cut data off.
Bytes writeRequest(uint16_t code, uint16_t count, size_t payload) {
    Bytes bytes{static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(count),
                static_cast<uint8_t>(count >> 8), 0xFF, 0xFF};
    Bytes data = callerBytes(count);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return withZerosTo(bytes, 6 + payload);
}

// A read sends the six header bytes and no data area. The parameter is the filler 0xFFFF except in
// the fast-poll read, where the word 0x0A01 goes out as 01 0A.
Bytes readRequest(uint16_t code, uint16_t count, uint16_t parameter = 0xFFFF) {
    return Bytes{static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(count),
                 static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(parameter),
                 static_cast<uint8_t>(parameter >> 8)};
}

// The rows sit on both sides of the limit: 4 bytes still go short, 6 go long, and 32 is the
// maximum. 32770 words are 65540 bytes, 0x10004, of which 16 bits keep 4. In the last row 0x10200
// | 0x0304 is 0x10304, cut to 0x0304; adding the two would have given 0x0504 instead. The row
// names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Shapes, CommandForms,
    ::testing::Values(
        FormCase{"Read1WordShort", false, 0x0300, 0x05, 1, 3, readRequest(0x0305, 2), 4, 6},
        FormCase{"Read2WordsShort", false, 0x0300, 0x05, 2, 3, readRequest(0x0305, 4), 4, 6},
        FormCase{"Read3WordsLong", false, 0x0300, 0x05, 3, 3, readRequest(0x0305, 6), 5, 34},
        FormCase{"Read16WordsLong", false, 0x0300, 0x05, 16, 3, readRequest(0x0305, 32), 5, 34},
        // The word count is kept to 16 bits as a byte count: 32770 words are 4 bytes.
        FormCase{"ReadCountCutTo16Bits", false, 0x0300, 0x05, 32770, 3, readRequest(0x0305, 4), 4, 6},
        // 0xFF01 reads in the long form and sends the caller's first word as the parameter.
        FormCase{"FastPollReadLongWithParameter", false, 0xFF00, 0x01, 1, 3, readRequest(0xFF01, 2, 0x0A01), 5, 34},
        // A write's fast-poll code in a read is an ordinary code.
        FormCase{"WriteFastPollCodeInAReadIsOrdinary", false, 0xFF00, 0x02, 1, 3, readRequest(0xFF02, 2), 4, 6},
        FormCase{"Write2WordsShort", true, 0x0200, 0x1C, 2, 6, writeRequest(0x021C, 4, 4), 8, 2},
        FormCase{"Write3WordsLong", true, 0x0200, 0x1C, 3, 7, writeRequest(0x021C, 6, 32), 8, 2},
        FormCase{"Write16WordsLong", true, 0x0200, 0x1C, 16, 7, writeRequest(0x021C, 32, 32), 8, 2},
        FormCase{"WriteNoData", true, 0x0200, 0x1C, 0, 6, writeRequest(0x021C, 0, 4), 8, 2},
        FormCase{"FastPollWriteFF02Long", true, 0xFF00, 0x02, 1, 7, writeRequest(0xFF02, 2, 32), 8, 2},
        FormCase{"FastPollWriteFF03Long", true, 0xFF00, 0x03, 1, 7, writeRequest(0xFF03, 2, 32), 8, 2},
        FormCase{"FastPollWriteFF04Long", true, 0xFF00, 0x04, 2, 7, writeRequest(0xFF04, 4, 32), 8, 2},
        // The read's fast-poll code in a write is an ordinary code.
        FormCase{"ReadFastPollCodeInAWriteIsOrdinary", true, 0xFF00, 0x01, 1, 6, writeRequest(0xFF01, 2, 4), 8, 2},
        // Module and command are ORed and cut to 16 bits.
        FormCase{"CodeIsOrOfModuleAndCommand", true, 0x10200, 0x0304, 1, 6, writeRequest(0x0304 | 0x0200, 2, 4), 8, 2}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

TEST_F(CommandWire, RunSendsTheRunRequestAndReadsTheRunStatus) {
    ASSERT_EQ(TavLib_CommandRun(handle, 0x0200, 0x0002), TAV_OK);
    const auto log = checkedLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].control, 9u);
    // Code 0x0202, a byte count of 0 and the parameter filler; a run has no data area at all.
    EXPECT_EQ(requestBytes(log[0]), (Bytes{0x02, 0x02, 0x00, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(log[1].control, 10u);
    EXPECT_EQ(log[1].length, 2u);
}

TEST_F(CommandWire, MoreThan32BytesAreRefusedBeforeAnythingIsSent) {
    uint16_t data[17] = {};
    // 17 words are 34 bytes, just over the limit, and 100 are far over it. -1 is -2 bytes, which
    // in 16 bits is 65534, so it is refused as too large. The buffer holds only 17 words, so
    // nothing may be copied before the check.
    for (int32_t words : {17, 100, -1}) {
        EXPECT_EQ(TavLib_CommandGet(handle, 0x0300, 5, data, words), TAV_INVALID_VALUE) << words;
        EXPECT_EQ(TavLib_CommandSet(handle, 0x0300, 5, data, words), TAV_INVALID_VALUE) << words;
    }
    EXPECT_EQ(TavVirtual_GetRequestCount(id), 0u);
}

TEST_F(CommandWire, ReadCopiesOnlyTheBytesAskedFor) {
    const uint8_t value[4] = {0x11, 0x22, 0x33, 0x44};
    ASSERT_EQ(TavVirtual_SetCommandValue(id, 0x0305, value, 4), TAV_OK);

    // The third word is a guard: it lies behind the two words asked for and must keep its pattern.
    uint16_t two[3] = {0xAAAA, 0xAAAA, 0xAAAA};
    ASSERT_EQ(TavLib_CommandGet(handle, 0x0300, 0x05, two, 2), TAV_OK);
    EXPECT_EQ(std::memcmp(two, value, 4), 0);
    EXPECT_EQ(two[2], 0xAAAA);

    // The short answer has room for 4 data bytes even when one word is asked for, so the copy has
    // to stop after 2 or it would overwrite the guard.
    uint16_t one[2] = {0xAAAA, 0xAAAA};
    ASSERT_EQ(TavLib_CommandGet(handle, 0x0300, 0x05, one, 1), TAV_OK);
    EXPECT_EQ(std::memcmp(one, value, 2), 0);
    EXPECT_EQ(one[1], 0xAAAA);
}

TEST_F(CommandWire, LongValueWrittenIsReadBack) {
    uint16_t sent[16];
    // 16 words fill the 32-byte maximum, so both directions take the long form. Each word is
    // different, which would reveal a wrong order or a lost word.
    for (uint16_t i = 0; i < 16; ++i) sent[i] = static_cast<uint16_t>(0xC000 + i);
    ASSERT_EQ(TavLib_CommandSet(handle, 0x0400, 0x11, sent, 16), TAV_OK);
    uint16_t back[16] = {};
    ASSERT_EQ(TavLib_CommandGet(handle, 0x0400, 0x11, back, 16), TAV_OK);
    EXPECT_EQ(std::memcmp(sent, back, sizeof sent), 0);
}

TEST_F(CommandWire, ConfigurationWordAndStreamFlagAreDirectReads) {
    ASSERT_EQ(TavVirtual_SetConfigWord(id, 0x1234), TAV_OK);
    uint16_t word = 0;
    ASSERT_EQ(TavLib_GetConfig(handle, &word), TAV_OK);
    EXPECT_EQ(word, 0x1234);

    ASSERT_EQ(TavLib_SetConfig(handle, 0x0102), TAV_OK);
    uint16_t stored = 0;
    ASSERT_EQ(TavVirtual_GetConfigWord(id, &stored), TAV_OK);
    EXPECT_EQ(stored, 0x0102);

    // 0x80 has the top bit of the byte set; the expected 128 shows that the flag is widened as
    // unsigned and does not become -128.
    ASSERT_EQ(TavVirtual_SetStreamActive(id, 0x80), TAV_OK);
    int32_t active = -1;
    ASSERT_EQ(TavLib_GetActive(handle, &active), TAV_OK);
    EXPECT_EQ(active, 128);

    const auto log = checkedLog();
    // Three calls, three requests: unlike the commands, these have no status read after them.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].control, 11u);
    EXPECT_EQ(log[0].write, 0);
    // For a read the logged buffer holds the camera's answer, here 0x1234 with its low byte first.
    EXPECT_EQ(requestBytes(log[0]), (Bytes{0x34, 0x12}));
    EXPECT_EQ(log[1].control, 11u);
    EXPECT_EQ(log[1].write, 1);
    EXPECT_EQ(requestBytes(log[1]), (Bytes{0x02, 0x01}));
    EXPECT_EQ(log[2].control, 2u);
    EXPECT_EQ(log[2].length, 1u);
}

TEST_F(CommandWire, NullValuePointersGive20WithNothingSent) {
    // Handle and word counts are valid, so the null pointer alone causes the refusal.
    EXPECT_EQ(TavLib_GetConfig(handle, nullptr), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_GetActive(handle, nullptr), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_CommandGet(handle, 0x0300, 5, nullptr, 1), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_CommandSet(handle, 0x0300, 5, nullptr, 1), TAV_NULL_POINTER);
    EXPECT_EQ(TavVirtual_GetRequestCount(id), 0u);
}

// Pauses between the status reads of one command, from the log.
std::vector<uint64_t> pollGaps(const std::vector<TavVirtualRequest>& log) {
    std::vector<uint64_t> gaps;
    // The first gap runs from the command request to the first status read, so the pause before
    // that read is measured too. A log of n requests gives n - 1 gaps.
    for (size_t i = 1; i < log.size(); ++i) gaps.push_back(log[i].tickMilliseconds - log[i - 1].tickMilliseconds);
    return gaps;
}

TEST_F(CommandWire, FastPollCodeSwitchesTheHandleTo1msPollingForGood) {
    constexpr uint32_t kBusy = 60;
    ASSERT_EQ(TavVirtual_SetBusyPolls(id, 3), TAV_OK);
    const uint16_t data[1] = {7};

    // Before: 20 ms before every status read.
    ASSERT_EQ(TavLib_CommandSet(handle, 0x0200, 0x1C, data, 1), TAV_OK);
    // The bound is 19 and not 20 because the ticks are whole milliseconds, and rounding can take
    // one off a 20 ms pause.
    for (uint64_t gap : pollGaps(requestLog(id))) EXPECT_GE(gap, 19u);

    // A fast-poll write, then an ordinary command: 61 polls take far less
    // than the 1220 ms they would take at 20 ms.
    ASSERT_EQ(TavLib_CommandSet(handle, 0xFF00, 0x03, data, 1), TAV_OK);
    // Set only after the fast-poll write, so that the 60 busy answers all fall to the run that is
    // timed.
    ASSERT_EQ(TavVirtual_SetBusyPolls(id, kBusy), TAV_OK);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(TavLib_CommandRun(handle, 0x0200, 0x02), TAV_OK);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // The limit lies well between the 61 ms that 61 pauses of 1 ms need and the 1220 ms of the
    // slow interval, which leaves a loaded machine some room.
    EXPECT_LT(elapsed, std::chrono::milliseconds(900));
    EXPECT_GE(elapsed, std::chrono::milliseconds(kBusy + 1));

    // Another camera opened afterwards starts at 20 ms again.
    const int32_t second = plugThermal();
    TavDevice** array = nullptr;
    int32_t count = 0;
    // The handle already open is passed in as known, so only the newly plugged camera comes back
    // and the count is 1.
    ASSERT_EQ(TavLib_GetDevicesDiff(&array, &count, nullptr, nullptr, &handle, 1, nullptr), TAV_OK);
    ASSERT_EQ(count, 1);
    TavDevice* other = keep(array[0]);
    // Gives back the array only; the handle taken from it stays in use below.
    TavLib_ReleaseArray(array);
    ASSERT_EQ(TavVirtual_SetBusyPolls(second, 2), TAV_OK);
    // Leaves only the run in the log: one request and three status reads, hence the three gaps
    // expected below.
    ASSERT_EQ(TavVirtual_ClearRequests(second), TAV_OK);
    ASSERT_EQ(TavLib_CommandRun(other, 0x0200, 0x02), TAV_OK);
    const auto gaps = pollGaps(requestLog(second));
    ASSERT_EQ(gaps.size(), 3u);
    for (uint64_t gap : gaps) EXPECT_GE(gap, 19u);
}

TEST_F(CommandWire, FastPollReadAlsoSwitchesToFastPolling) {
    uint16_t data[1] = {3};
    // In a read the switching code is 0xFF01. The timing is then taken on an ordinary run, which
    // shows that the setting belongs to the handle and not to the one command.
    ASSERT_EQ(TavLib_CommandGet(handle, 0xFF00, 0x01, data, 1), TAV_OK);
    ASSERT_EQ(TavVirtual_SetBusyPolls(id, 60), TAV_OK);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(TavLib_CommandRun(handle, 0x0200, 0x02), TAV_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
}

}  // namespace
