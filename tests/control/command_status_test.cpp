// How the camera's answers become result codes and error details: status
// and detail bytes, "still working" polls, failed requests, and the
// clearing of the details on entry.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/virtual_camera_fixture.h"

namespace {

using tavrin_test::requestLog;

// The casts keep the bit pattern: 0x80070015 lies above INT32_MAX and becomes -2147024875, the
// signed form in which TavLib_GetHostError gives the status of a failed request.
constexpr int32_t kNotReady = static_cast<int32_t>(0x80070015);
constexpr int32_t kFail = static_cast<int32_t>(0x80004005);
constexpr int32_t kGeneralFailure = static_cast<int32_t>(0x8007001F);
constexpr int32_t kDeviceGone = static_cast<int32_t>(0x8007048F);

// The three polled commands, by the controls they use.
struct Command {
    const char* name;
    // Carries the command itself and is used once per call, however often the status is polled.
    uint32_t requestControl;
    // Read again and again until the answer is final. For the get it is 4 because two words fit
    // the short form; a read of three words or more would poll control 5 and break the counts
    // below.
    uint32_t statusControl;
    // The run has no data and ignores the pointer, so that one loop can drive all three commands.
    std::function<TavResult(TavDevice*, uint16_t*)> call;
};

const std::vector<Command>& commands() {
    // Built on the first call and kept until the program ends, which is what makes it valid to
    // return a reference.
    static const std::vector<Command> all = {
        {"get", 3, 4, [](TavDevice* h, uint16_t* data) { return TavLib_CommandGet(h, 0x0300, 0x05, data, 2); }},
        {"set", 6, 8, [](TavDevice* h, uint16_t* data) { return TavLib_CommandSet(h, 0x0300, 0x05, data, 2); }},
        {"run", 9, 10, [](TavDevice* h, uint16_t*) { return TavLib_CommandRun(h, 0x0300, 0x05); }},
    };
    return all;
}

size_t countControl(const std::vector<TavVirtualRequest>& log, uint32_t control) {
    size_t n = 0;
    for (const auto& request : log) n += request.control == control ? 1 : 0;
    return n;
}

class CommandStatus : public tavrin_test::VirtualCameraTest {
protected:
    // A fatal failure in here keeps the test body from running, so the tests use the handle
    // without checking it for null again.
    void SetUp() override {
        VirtualCameraTest::SetUp();
        id = plugThermal();
        handle = openOnly(id);
        ASSERT_NE(handle, nullptr);
    }

    int32_t id = 0;
    TavDevice* handle = nullptr;
};

struct StatusCase {
    std::vector<std::pair<uint8_t, uint8_t>> script;  // answers to the status reads
    TavResult result;
    uint8_t firmwareError;
    int32_t sensorError;
    // One more than the script's length when the last scripted answer still means "working": three
    // {1, 1} answers need a fourth read to reach the final one.
    size_t statusReads;
};

// The first byte picks the result and the second is read accordingly. Status 0 is success whatever
// the detail (0x55 is ignored). Status 1 with detail 1 means "still working"; with another detail
// it is a firmware error that reports the byte unsigned, so 0xFF gives 255. Status 2 is a sensor
// error that reports the byte signed, so 0xFE gives -2 and 0x7F gives 127. Other status values are
// internal errors and leave both details at 0.
TEST_F(CommandStatus, StatusAndDetailBytesDecideTheResult) {
    const std::vector<StatusCase> cases = {
        // Three "still working" answers, then the firmware's own "done".
        {{{1, 1}, {1, 1}, {1, 1}}, TAV_OK, 0, 0, 4},
        {{{0, 0x55}}, TAV_OK, 0, 0, 1},
        {{{1, 0}}, TAV_FIRMWARE_ERROR, 0, 0, 1},
        {{{1, 1}, {1, 0xFF}}, TAV_FIRMWARE_ERROR, 255, 0, 2},
        {{{2, 0xFE}}, TAV_SENSOR_ERROR, 0, -2, 1},
        {{{2, 0xFF}}, TAV_SENSOR_ERROR, 0, -1, 1},
        {{{2, 0x7F}}, TAV_SENSOR_ERROR, 0, 127, 1},
        {{{3, 0}}, TAV_INTERNAL_ERROR, 0, 0, 1},
        {{{0x80, 1}}, TAV_INTERNAL_ERROR, 0, 0, 1},
    };
    for (const Command& command : commands()) {
        for (size_t i = 0; i < cases.size(); ++i) {
            const StatusCase& c = cases[i];
            SCOPED_TRACE(std::string(command.name) + " case " + std::to_string(i));
            // The camera's log runs on from case to case, so without this the counts would include
            // the requests of earlier cases.
            ASSERT_EQ(TavVirtual_ClearRequests(id), TAV_OK);
            // Queued before the call, one answer per status read. The expected number of reads
            // uses up the whole script, so no answer is left over for the next case.
            for (const auto& [status, detail] : c.script) ASSERT_EQ(TavVirtual_QueueStatus(id, status, detail), TAV_OK);

            uint16_t data[2] = {0x1111, 0x2222};
            EXPECT_EQ(command.call(handle, data), c.result);
            EXPECT_EQ(TavLib_GetFirmwareError(handle), c.firmwareError);
            EXPECT_EQ(TavLib_GetSensorError(handle), c.sensorError);
            EXPECT_EQ(TavLib_GetHostError(handle), 0);

            const auto log = requestLog(id);
            EXPECT_EQ(countControl(log, command.requestControl), 1u);
            EXPECT_EQ(countControl(log, command.statusControl), c.statusReads);
            // One command request plus the status reads and nothing else: 5 entries for the first
            // case, 2 for a case settled by its first answer.
            EXPECT_EQ(log.size(), 1 + c.statusReads);
        }
    }
}

TEST_F(CommandStatus, BusyFirmwareIsPolledUntilItAnswers) {
    ASSERT_EQ(TavVirtual_SetBusyPolls(id, 3), TAV_OK);
    uint16_t data[2] = {};
    ASSERT_EQ(TavLib_CommandGet(handle, 0x0300, 0x05, data, 2), TAV_OK);
    // Three busy answers and the final one make four reads of the short form's status control.
    EXPECT_EQ(countControl(requestLog(id), 4), 4u);
}

TEST_F(CommandStatus, FailedCommandLeavesTheCallersBufferUntouched) {
    const uint8_t value[4] = {1, 2, 3, 4};
    // Gives the camera a real value for this code, so that a copy made in spite of the error would
    // show in the buffer.
    ASSERT_EQ(TavVirtual_SetCommandValue(id, 0x0305, value, 4), TAV_OK);
    ASSERT_EQ(TavVirtual_QueueStatus(id, 1, 9), TAV_OK);
    uint16_t data[2] = {0xAAAA, 0xBBBB};
    EXPECT_EQ(TavLib_CommandGet(handle, 0x0300, 0x05, data, 2), TAV_FIRMWARE_ERROR);
    EXPECT_EQ(data[0], 0xAAAA);
    EXPECT_EQ(data[1], 0xBBBB);

    // Now the status read itself fails instead of returning an error answer. In the short form
    // control 4 brings both the status and the data, so there is nothing valid to copy.
    ASSERT_EQ(TavVirtual_FailRequests(id, 4, 1, kFail), TAV_OK);
    EXPECT_EQ(TavLib_CommandGet(handle, 0x0300, 0x05, data, 2), TAV_PLATFORM_ERROR);
    EXPECT_EQ(data[0], 0xAAAA);
}

struct FailureCase {
    const char* name;
    uint32_t control;  // the control whose request fails
    int32_t status;
    TavResult result;
    // The failing request is counted too: 1 when the command request fails, since no status is
    // read after it, and 2 when the status read fails.
    size_t requests;  // requests that reached the camera
};

TEST_F(CommandStatus, FailedRequestsMapToNotReadyOrFatal) {
    const std::vector<FailureCase> cases = {
        // A request that fails with "not ready": 4, and no status is read.
        {"set request not ready", 6, kNotReady, TAV_DEVICE_NOT_READY, 1},
        {"set request fails", 6, kGeneralFailure, TAV_PLATFORM_ERROR, 1},
        {"write status not ready", 8, kNotReady, TAV_DEVICE_NOT_READY, 2},
        {"write status fails", 8, kFail, TAV_PLATFORM_ERROR, 2},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(TavVirtual_ClearRequests(id), TAV_OK);
        // Fails a single request on this control, so the failure is used up by the call below and
        // does not reach the next case.
        ASSERT_EQ(TavVirtual_FailRequests(id, c.control, 1, c.status), TAV_OK);
        const uint16_t data[2] = {1, 0};
        EXPECT_EQ(TavLib_CommandSet(handle, 0x0200, 0x1C, data, 2), c.result);
        EXPECT_EQ(TavLib_GetHostError(handle), tavrin_test::reportedStatus(c.status));
        EXPECT_EQ(TavVirtual_GetRequestCount(id), c.requests);
    }
}

TEST_F(CommandStatus, DirectReadsAndWritesReportTheirStatus) {
    struct Case {
        const char* name;
        uint32_t control;
        int32_t status;
        TavResult result;
        std::function<TavResult()> call;
    };
    // The lambdas below capture both variables by reference; they have to be declared first and
    // outlive the table.
    uint16_t word = 0;
    int32_t active = 0;
    const std::vector<Case> cases = {
        {"get config not ready", 11, kNotReady, TAV_DEVICE_NOT_READY, [&] { return TavLib_GetConfig(handle, &word); }},
        {"set config fails", 11, kFail, TAV_PLATFORM_ERROR, [&] { return TavLib_SetConfig(handle, 3); }},
        {"get active fails", 2, kGeneralFailure, TAV_PLATFORM_ERROR, [&] { return TavLib_GetActive(handle, &active); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(TavVirtual_FailRequests(id, c.control, 1, c.status), TAV_OK);
        // Refilled for every case, because the successful second call of a read case writes its
        // answer through the same variable.
        word = 0x5A5A;
        active = 77;
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(TavLib_GetHostError(handle), tavrin_test::reportedStatus(c.status));
        EXPECT_EQ(word, 0x5A5A);
        EXPECT_EQ(active, 77);
        // The next direct request succeeds and sets hostError back to 0.
        EXPECT_EQ(c.call(), TAV_OK);
        EXPECT_EQ(TavLib_GetHostError(handle), 0);
    }
}

// Each part leaves one kind of detail behind, checks that it is set, and then clears it by a
// different route: a command that succeeds, a call refused for its word count, and a call refused
// for a null pointer.
TEST_F(CommandStatus, NextCommandClearsTheErrorDetails) {
    uint16_t data[2] = {};
    ASSERT_EQ(TavVirtual_QueueStatus(id, 1, 0xFF), TAV_OK);
    ASSERT_EQ(TavLib_CommandGet(handle, 0x0300, 5, data, 2), TAV_FIRMWARE_ERROR);
    ASSERT_EQ(TavLib_GetFirmwareError(handle), 255);
    ASSERT_EQ(TavLib_CommandRun(handle, 0x0300, 5), TAV_OK);
    EXPECT_EQ(TavLib_GetFirmwareError(handle), 0);

    // Detail 0x80 read as a signed byte is -128, the lowest sensor error. The call that clears it
    // asks for 17 words from a buffer of 2, so the refusal has to come before the buffer is
    // touched.
    ASSERT_EQ(TavVirtual_QueueStatus(id, 2, 0x80), TAV_OK);
    ASSERT_EQ(TavLib_CommandRun(handle, 0x0300, 5), TAV_SENSOR_ERROR);
    ASSERT_EQ(TavLib_GetSensorError(handle), -128);
    // Even a call that fails for its own arguments clears them first.
    EXPECT_EQ(TavLib_CommandGet(handle, 0x0300, 5, data, 17), TAV_INVALID_VALUE);
    EXPECT_EQ(TavLib_GetSensorError(handle), 0);

    // Control 9 carries the run's request, so the call ends there with the host error set and no
    // status read.
    ASSERT_EQ(TavVirtual_FailRequests(id, 9, 1, kNotReady), TAV_OK);
    ASSERT_EQ(TavLib_CommandRun(handle, 0x0300, 5), TAV_DEVICE_NOT_READY);
    ASSERT_EQ(TavLib_GetHostError(handle), kNotReady);
    EXPECT_EQ(TavLib_GetConfig(handle, nullptr), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_GetHostError(handle), 0);
}

TEST_F(CommandStatus, UnpluggedCameraFailsItsNextRequest) {
    // The handle stays open while its camera goes away. Both paths have to notice it: the polled
    // command and the direct read of the stream flag.
    ASSERT_EQ(TavVirtual_Unplug(id), TAV_OK);
    uint16_t data[2] = {};
    EXPECT_EQ(TavLib_CommandGet(handle, 0x0300, 5, data, 2), TAV_PLATFORM_ERROR);
    EXPECT_EQ(TavLib_GetHostError(handle), kDeviceGone);
    int32_t active = 0;
    EXPECT_EQ(TavLib_GetActive(handle, &active), TAV_PLATFORM_ERROR);
    EXPECT_EQ(TavLib_GetHostError(handle), kDeviceGone);
}

TEST_F(CommandStatus, NullHandleGives20) {
    // Valid buffers are passed throughout, so the handle is the only null argument that can cause
    // the result.
    uint16_t data[2] = {};
    int32_t active = 0;
    EXPECT_EQ(TavLib_CommandGet(nullptr, 0x0300, 5, data, 2), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_CommandSet(nullptr, 0x0300, 5, data, 2), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_CommandRun(nullptr, 0x0300, 5), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_GetConfig(nullptr, data), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_SetConfig(nullptr, 1), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_GetActive(nullptr, &active), TAV_NULL_POINTER);
    EXPECT_EQ(TavVirtual_GetRequestCount(id), 0u);
}

}  // namespace
