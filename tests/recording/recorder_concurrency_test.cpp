// A passive recording fed from several threads at once holds exactly the
// frames added, each record whole and the numbers in file order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "camera_handle.h"
#include "device/sample_grabber.h"
#include "support/recording_builder.h"
#include "tavrin.h"

namespace {

using namespace tavtest;

TEST(PassiveRecordingFromSeveralThreads, HoldsExactlyTheFramesAddedEachWhole) {
    constexpr uint32_t kThreads = 6;
    constexpr uint32_t kFramesPerThread = 150;
    TempDir dir;
    CameraHandle camera;
    const std::wstring path = dir.widePath("many.y4m");
    ASSERT_EQ(TavLib_FileWritePassiveSetup(camera, path.c_str(), 259, 30), TAV_OK);
    ASSERT_EQ(TavLib_FileWriteStart(camera), TAV_OK);

    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t k = 0; k < kFramesPerThread; ++k) {
                const uint32_t seed = (t + 1) * 100000 + k;
                const std::vector<uint8_t> frame = makeRawFrame(seed, /*telemetry=*/k % 10 != 9);
                EXPECT_EQ(TavLib_FileWritePassiveAdd(camera, frame.data(), static_cast<int32_t>(frame.size())), TAV_OK);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(TavLib_FileWriteStop(camera), TAV_OK);

    const std::vector<uint8_t> bytes = readFile(dir.path("many.y4m"));
    const size_t expectedRecords = kThreads * (kFramesPerThread - kFramesPerThread / 10);
    ASSERT_EQ(bytes.size(), kCanonicalHeaderSize + expectedRecords * kRecordSize);
    std::set<uint32_t> seen;
    for (size_t r = 0; r < expectedRecords; ++r) {
        const uint8_t* record = bytes.data() + kCanonicalHeaderSize + r * kRecordSize;
        ASSERT_EQ(std::string(record, record + 6), "FRAME\n") << r;
        const uint8_t* frame = record + 6;
        const uint32_t seed = static_cast<uint32_t>((frame[9602] << 8) | frame[9603]) |
                              (static_cast<uint32_t>((frame[9604] << 8) | frame[9605]) << 16);
        const std::vector<uint8_t> expected = makeRawFrame(seed);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), frame)) << "record " << r << " is not whole";
        EXPECT_TRUE(seen.insert(seed).second) << "frame " << seed << " written twice";
        EXPECT_EQ(parseTimeRecord(frame + kRawFrameSize).frameNumber, r + 1);
    }
    for (uint32_t t = 0; t < kThreads; ++t) {
        for (uint32_t k = 0; k < kFramesPerThread; ++k) {
            const bool added = k % 10 != 9;
            EXPECT_EQ(seen.count((t + 1) * 100000 + k), added ? 1u : 0u);
        }
    }
}

// The capture receiver's streaming thread keeps delivering while the
// application stops the recording: records written before the stop are
// whole, and frames after it write nothing.
TEST(ActiveRecordingStop, FramesArrivingDuringTheStopLeaveOnlyWholeRecords) {
    TempDir dir;
    CameraHandle camera;
    camera->grabberCallback = new tavrin::SampleGrabberCB(camera, nullptr, nullptr);
    const std::wstring path = dir.widePath("active.y4m");
    ASSERT_EQ(TavLib_FileWriteSetup(camera, path.c_str()), TAV_OK);
    ASSERT_EQ(TavLib_FileWriteStart(camera), TAV_OK);

    std::atomic<bool> streaming{true};
    std::atomic<uint32_t> delivered{0};
    std::thread streamer([&] {
        const std::vector<uint8_t> frame = makeRawFrame(42);
        while (streaming) {
            tavrin::FrameHook hook = camera->grabberCallback->frameHook;
            if (hook != nullptr) hook(camera, frame.data(), static_cast<int32_t>(frame.size()));
            ++delivered;
        }
    });
    while (delivered < 200) std::this_thread::yield();
    EXPECT_EQ(TavLib_FileWriteStop(camera), TAV_OK);
    const uint32_t atStop = delivered;
    while (delivered < atStop + 200) std::this_thread::yield();
    streaming = false;
    streamer.join();

    const std::vector<uint8_t> bytes = readFile(dir.path("active.y4m"));
    ASSERT_GT(bytes.size(), kCanonicalHeaderSize);
    EXPECT_EQ((bytes.size() - kCanonicalHeaderSize) % kRecordSize, 0u);
    // At most the frame in flight while the stop ran was counted after it.
    EXPECT_LE((bytes.size() - kCanonicalHeaderSize) / kRecordSize, atStop + 1);
    delete camera->grabberCallback;
    camera->grabberCallback = nullptr;
}

// Two threads take turns at one camera handle's recording slot: one sets up
// active recordings, one passive ones, and whichever finds the slot taken is
// refused. A refused passive set-up must leave the other thread's active
// recording alone: its start hooks the writer into the capture receiver,
// its stop unhooks it, whatever the passive set-up tried meanwhile.
TEST(RecordingSetUpsFromTwoThreads, ARefusedPassiveSetUpLeavesTheActiveRecordingAlone) {
    constexpr int kRounds = 300;
    TempDir dir;
    CameraHandle camera;
    camera->grabberCallback = new tavrin::SampleGrabberCB(camera, nullptr, nullptr);
    const std::wstring activePath = dir.widePath("active.y4m");
    const std::wstring passivePath = dir.widePath("passive.y4m");

    std::thread passive([&] {
        for (int k = 0; k < kRounds; ++k) {
            const TavResult result = TavLib_FileWritePassiveSetup(camera, passivePath.c_str(), 259, 30);
            if (result == TAV_OK) {
                EXPECT_EQ(TavLib_FileWriteStop(camera), TAV_OK);
            } else {
                EXPECT_EQ(result, TAV_INVALID_STATE);
            }
        }
    });
    for (int k = 0; k < kRounds; ++k) {
        if (TavLib_FileWriteSetup(camera, activePath.c_str()) != TAV_OK) continue;
        EXPECT_EQ(TavLib_FileWriteStart(camera), TAV_OK);
        EXPECT_NE(camera->grabberCallback->frameHook.load(), nullptr) << "round " << k;
        EXPECT_EQ(TavLib_FileWriteStop(camera), TAV_OK);
        EXPECT_EQ(camera->grabberCallback->frameHook.load(), nullptr) << "round " << k;
    }
    passive.join();
    delete camera->grabberCallback;
    camera->grabberCallback = nullptr;
}

}  // namespace
