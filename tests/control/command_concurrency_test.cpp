// Camera commands from several threads on one handle run one after the
// other: no request of one command falls between the request and the
// final status read of another. Commands on different cameras run side by
// side, and a camera that goes away ends a command in progress.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/virtual_camera_fixture.h"

namespace {

using tavrin_test::requestLog;

bool isRequest(uint32_t control) { return control == 3 || control == 6 || control == 7 || control == 9; }
bool isStatus(uint32_t control) { return control == 4 || control == 5 || control == 8 || control == 10; }

// Walks the log: every command request is followed only by status reads
// of that command until one answers something other than "still working";
// direct reads and writes stand between commands, never inside one.
void expectSerialised(const std::vector<TavVirtualRequest>& log, size_t expectedCommands) {
    size_t commands = 0;
    bool inCommand = false;
    for (size_t i = 0; i < log.size(); ++i) {
        const TavVirtualRequest& r = log[i];
        ASSERT_EQ(r.status, 0) << "request " << i;
        if (isRequest(r.control)) {
            ASSERT_FALSE(inCommand) << "a command request at " << i << " inside another command";
            inCommand = true;
            ++commands;
        } else if (isStatus(r.control)) {
            ASSERT_TRUE(inCommand) << "a status read at " << i << " outside a command";
            const bool stillWorking = r.data[0] == 1 && r.data[1] == 1;
            if (!stillWorking) inCommand = false;
        } else {
            ASSERT_FALSE(inCommand) << "control " << r.control << " at " << i << " inside a command";
        }
    }
    EXPECT_FALSE(inCommand);
    EXPECT_EQ(commands, expectedCommands);
}

class CommandConcurrency : public tavrin_test::VirtualCameraTest {};

TEST_F(CommandConcurrency, CommandsFromSeveralThreadsOnOneHandleAreSerialised) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 12;
    const int32_t id = plugThermal();
    TavDevice* handle = openOnly(id);
    ASSERT_NE(handle, nullptr);
    // 1 ms polls keep the test short; two busy answers per command give the
    // threads every chance to cut in.
    const uint16_t one[1] = {1};
    ASSERT_EQ(TavLib_CommandSet(handle, 0xFF00, 0x02, one, 1), TAV_OK);
    ASSERT_EQ(TavVirtual_SetBusyPolls(id, 2), TAV_OK);
    ASSERT_EQ(TavVirtual_ClearRequests(id), TAV_OK);

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Each thread has a command code of its own; what it writes it reads back.
                const uint16_t sent[3] = {static_cast<uint16_t>(t), static_cast<uint16_t>(round), 0xBEEF};
                uint16_t back[3] = {};
                if (TavLib_CommandSet(handle, 0x0100, t, sent, 3) != TAV_OK) ++failures;
                if (TavLib_CommandGet(handle, 0x0100, t, back, 3) != TAV_OK) ++failures;
                if (back[0] != sent[0] || back[1] != sent[1] || back[2] != sent[2]) ++failures;
                if (TavLib_CommandRun(handle, 0x0200, t) != TAV_OK) ++failures;
                uint16_t word = 0;
                if (TavLib_GetConfig(handle, &word) != TAV_OK) ++failures;
                // The details are the calling thread's to read right after its call.
                (void)TavLib_GetHostError(handle);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(failures.load(), 0);
    expectSerialised(requestLog(id), kThreads * kRounds * 3);
}

TEST_F(CommandConcurrency, CommandsOnDifferentCamerasRunSideBySide) {
    const int32_t first = plugThermal();
    const int32_t second = plugThermal();
    std::vector<TavDevice*> handles = openAll();
    ASSERT_EQ(handles.size(), 2u);
    for (int32_t id : {first, second}) {
        ASSERT_EQ(TavVirtual_SetBusyPolls(id, 1), TAV_OK);
        ASSERT_EQ(TavVirtual_ClearRequests(id), TAV_OK);
    }

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (TavDevice* handle : handles) {
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&failures, handle] {
                for (int round = 0; round < 3; ++round) {
                    if (TavLib_CommandRun(handle, 0x0200, round) != TAV_OK) ++failures;
                }
            });
        }
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    expectSerialised(requestLog(first), 6);
    expectSerialised(requestLog(second), 6);
}

TEST_F(CommandConcurrency, CameraUnpluggedDuringACommandEndsItWith12) {
    const int32_t id = plugThermal();
    TavDevice* handle = openOnly(id);
    ASSERT_NE(handle, nullptr);
    // The camera would work on this command for ever.
    ASSERT_EQ(TavVirtual_SetBusyPolls(id, 0xFFFFFFFFu), TAV_OK);

    std::atomic<TavResult> result{-1};
    std::thread caller([&] { result = TavLib_CommandRun(handle, 0x0200, 2); });
    while (TavVirtual_GetRequestCount(id) < 3) std::this_thread::yield();
    ASSERT_EQ(TavVirtual_Unplug(id), TAV_OK);
    caller.join();
    EXPECT_EQ(result.load(), TAV_PLATFORM_ERROR);
    EXPECT_EQ(TavLib_GetHostError(handle), static_cast<int32_t>(0x8007048F));
}

}  // namespace
