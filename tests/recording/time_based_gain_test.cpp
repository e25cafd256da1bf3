// TavLib_FileTimeBasedAGCSetup: which records of the stretch it uses, the
// two windows it stores and their reuse of each other, and what it leaves
// of a playback. White-box where the stored window is the contract.
#include <gtest/gtest.h>

#include <algorithm>

#include <vector>

#include "camera_handle.h"
#include "core/device_handle.h"
#include "playback_log.h"
#include "support/frame_builder.h"
#include "support/recording_builder.h"
#include "tavrin.h"

namespace {

using namespace tavtest;
using tavrin::test::RawFrame;

std::vector<uint8_t> bytesOf(const RawFrame& frame) {
    return std::vector<uint8_t>(frame.data(), frame.data() + frame.size());
}

class TimeBasedGainFixture : public PlaybackFixture {
protected:
    // Image values exactly as the frames carry them: raw counts, no filter,
    // no circumference correction.
    void decodeRawCounts() {
        TavLib_SetColorizeByRaw(handle, 1);
        TavLib_SetNoiseFilter(handle, 0);
        TavLib_SetCircumferenceCorrection(handle, 0);
    }

    // Shares of the stored non-linear table, bin by bin.
    std::vector<uint32_t> shares() const {
        std::vector<uint32_t> out;
        if (handle->timeBasedNonLinearTable == nullptr) return out;
        for (int bin = 0; bin < 32; ++bin) out.push_back(handle->timeBasedNonLinearTable[bin].share);
        return out;
    }

    // The records whose frames went into the stored non-linear table.
    std::vector<int> usedRecords() const {
        std::vector<int> used;
        const std::vector<uint32_t> table = shares();
        for (int k = 0; k + 1 < 31 && k + 1 < static_cast<int>(table.size()); ++k) {
            if (table[static_cast<size_t>(k + 1)] > 0) used.push_back(k);
        }
        return used;
    }
};

// Twelve records at offsets 0, 100, ..., 1100. Every frame holds one pixel
// of 0 and one of 16383, so the non-linear bounds are always 0 and 16384
// (32 bins of 512); the other pixels of record k all fall into bin k + 1.
RecordingBuilder binPerRecord() {
    RecordingBuilder recording;
    for (uint32_t k = 0; k < 12; ++k) {
        RawFrame frame;
        frame.fill(static_cast<uint16_t>(512 * (k + 1) + 256)).pixelAt(0, 0).pixelAt(1, 16383);
        const std::vector<uint8_t> bytes = bytesOf(frame);
        recording.record(100 * k, k + 1, &bytes);
    }
    return recording;
}

struct StretchCase {
    const char* name;
    uint32_t step;
    uint64_t from;
    uint64_t to;
    TavResult result;
    std::vector<int> used;
};

const StretchCase kStretches[] = {
    {"step_1_uses_record_0_only", 1, 0, 0, TAV_OK, {0}},
    {"step_1_ignores_from", 1, 500, 250, TAV_OK, {0, 1, 2}},
    {"step_2_to_0_uses_nothing", 2, 0, 0, TAV_NOT_ENOUGH_SIZE, {}},
    {"step_2_uses_the_record_after_each_examined", 2, 0, 100000, TAV_OK, {2, 4, 6, 8, 10}},
    {"step_3_uses_3_6_9", 3, 0, 100000, TAV_OK, {3, 6, 9}},
    {"step_3_from_record_3_on", 3, 300, 100000, TAV_OK, {5, 8, 11}},
    {"step_3_to_stops_at_the_first_record_after_it", 3, 0, 550, TAV_OK, {3}},
    {"step_5", 5, 0, 100000, TAV_OK, {5, 10}},
    {"step_larger_than_the_file", 50, 0, 100000, TAV_NOT_ENOUGH_SIZE, {}},
    {"window_before_every_record", 2, 0, 50, TAV_NOT_ENOUGH_SIZE, {}},
};

class TimeBasedGainStretch : public TimeBasedGainFixture, public testing::WithParamInterface<StretchCase> {};

TEST_P(TimeBasedGainStretch, UsesTheRecordsOfTheStretch) {
    const StretchCase& c = GetParam();
    ASSERT_EQ(open(binPerRecord()), TAV_OK);
    decodeRawCounts();
    EXPECT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 0, c.step, c.from, c.to), c.result);
    if (c.result != TAV_OK) {
        EXPECT_EQ(handle->timeBasedNonLinearValid, 0u);
        return;
    }
    EXPECT_EQ(handle->timeBasedNonLinearValid, 1u);
    EXPECT_EQ(handle->timeBasedNonLinearLow, 0);
    EXPECT_EQ(handle->timeBasedNonLinearHigh, 16384);
    EXPECT_EQ(usedRecords(), c.used);
    EXPECT_EQ(handle->timeBasedNonLinearStep, c.step);
    EXPECT_EQ(handle->timeBasedNonLinearFrom, c.from);
    EXPECT_EQ(handle->timeBasedNonLinearTo, c.to);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeBasedGainStretch, testing::ValuesIn(kStretches),
                         [](const testing::TestParamInfo<StretchCase>& info) { return std::string(info.param.name); });

TEST_F(TimeBasedGainFixture, TheTableSharesTheStretchsPixelsOutOf1024) {
    ASSERT_EQ(open(binPerRecord()), TAV_OK);
    decodeRawCounts();
    ASSERT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 0, 3, 0, 100000), TAV_OK);
    // Records 3, 6 and 9, three frames of 4800 pixels: 1 pixel each in bins
    // 0 and 31, 4798 in bins 4, 7 and 10.
    const std::vector<uint32_t> table = shares();
    ASSERT_EQ(table.size(), 32u);
    EXPECT_EQ(table[0], 3u * 1024u / 14400u);
    EXPECT_EQ(table[4], 4798u * 1024u / 14400u);
    EXPECT_EQ(table[7], 4798u * 1024u / 14400u);
    EXPECT_EQ(table[10], 4798u * 1024u / 14400u);
    EXPECT_EQ(table[5], 0u);
    uint32_t base = 0;
    for (int bin = 0; bin < 32; ++bin) {
        EXPECT_EQ(handle->timeBasedNonLinearTable[bin].base, base) << bin;
        base += table[static_cast<size_t>(bin)];
    }
}

// Pixels spread over a part of the count range, different in every frame:
// the window's bounds and every bin's share are those of counting each
// pixel of the used frames into its bin.
TEST_F(TimeBasedGainFixture, TheTableIsThatOfCountingEveryPixelOfTheStretch) {
    RecordingBuilder recording;
    std::vector<std::vector<uint16_t>> pixels;
    uint32_t seed = 12345;
    for (uint32_t k = 0; k < 8; ++k) {
        RawFrame frame;
        std::vector<uint16_t> values(4800);
        for (uint32_t i = 0; i < 4800; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Skewed towards the low end, so the shares differ from bin to bin.
            const uint32_t r = (seed >> 8) % 5000;
            values[i] = static_cast<uint16_t>(3000 + r * r / 5000 + k * 37);
            frame.pixelAt(static_cast<int>(i), values[i]);
        }
        const std::vector<uint8_t> bytes = bytesOf(frame);
        recording.record(100 * k, k + 1, &bytes);
        pixels.push_back(values);
    }
    ASSERT_EQ(open(recording), TAV_OK);
    decodeRawCounts();
    ASSERT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 0, 1, 0, 100000), TAV_OK);

    uint32_t lo = 65535, hi = 0;
    for (const auto& frame : pixels) {
        for (uint16_t v : frame) {
            lo = std::min<uint32_t>(lo, v);
            hi = std::max<uint32_t>(hi, v);
        }
    }
    const uint32_t low = lo / 1024 * 1024, high = hi / 1024 * 1024 + 1024, width = high - low;
    EXPECT_EQ(handle->timeBasedNonLinearLow, low);
    EXPECT_EQ(handle->timeBasedNonLinearHigh, high);
    uint64_t counters[32] = {};
    for (const auto& frame : pixels) {
        for (uint16_t v : frame) ++counters[static_cast<uint64_t>(v - low) * 32 / width];
    }
    const std::vector<uint32_t> table = shares();
    ASSERT_EQ(table.size(), 32u);
    for (int bin = 0; bin < 32; ++bin) {
        EXPECT_EQ(table[static_cast<size_t>(bin)], counters[bin] * 1024 / (8u * 4800u)) << bin;
    }
}

TEST_F(TimeBasedGainFixture, LinearWindowIsTheStretchsExtremes) {
    ASSERT_EQ(open(binPerRecord()), TAV_OK);
    decodeRawCounts();
    ASSERT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 1, 1, 0, 100000), TAV_OK);
    EXPECT_EQ(handle->timeBasedLinearValid, 1u);
    EXPECT_EQ(handle->timeBasedLinearMin, 0);
    EXPECT_EQ(handle->timeBasedLinearMax, 16383);
}

TEST_F(TimeBasedGainFixture, FramesThatDoNotDecodeAreLeftOut) {
    RecordingBuilder recording;
    recording.record(0, 1, nullptr);
    const std::vector<uint8_t> withoutTelemetry = makeRawFrame(2, false);
    recording.record(100, 2, &withoutTelemetry).record(200, 3, &withoutTelemetry);
    ASSERT_EQ(open(recording), TAV_OK);
    decodeRawCounts();
    EXPECT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 1, 1, 0, 1000), TAV_OK);
    EXPECT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 1, 2, 0, 1000), TAV_NOT_ENOUGH_SIZE);
}

// Temperature images with exact values: every pixel of the frame converts to
// the same temperature v, and a reference image places each pixel at its
// wanted value (image = v - reference + 27315).
class ExactImageFixture : public TimeBasedGainFixture {
protected:
    uint16_t converted = 0;  // v

    void openUniformRecording(uint16_t count, size_t records = 4) {
        RawFrame frame;
        frame.steadyFooter().fill(count);
        const std::vector<uint8_t> bytes = bytesOf(frame);
        RecordingBuilder recording;
        for (uint32_t k = 0; k < records; ++k) recording.record(100 * k, k + 1, &bytes);
        ASSERT_EQ(open(recording), TAV_OK);
        TavLib_SetNoiseFilter(handle, 0);
        TavLib_SetCircumferenceCorrection(handle, 0);
        uint8_t image[9600];
        ASSERT_EQ(TavLib_Decode(handle, frame.data(), image, sizeof image, 0, TAV_DECODE_IMAGE), TAV_OK);
        TavLib_FinishDecode(handle);
        converted = static_cast<uint16_t>(image[0] | (image[1] << 8));
    }

    // Pixel 0 reads `first`, every other pixel `rest`.
    void placeValues(uint16_t first, uint16_t rest) {
        std::vector<uint8_t> reference(9600);
        for (int i = 0; i < 4800; ++i) {
            const int r = converted + 27315 - (i == 0 ? first : rest);
            ASSERT_GE(r, 0);
            ASSERT_LE(r, 65535);
            reference[2 * i] = static_cast<uint8_t>(r & 0xFF);
            reference[2 * i + 1] = static_cast<uint8_t>(r >> 8);
        }
        TavLib_SetSubtractionTemp(handle, 1);
        ASSERT_EQ(TavLib_SetSubtractionTempTable(handle, reference.data(), 9600), TAV_OK);
    }
};

TEST_F(ExactImageFixture, ValuesFrom29500To30500GiveTheBounds28672And30720) {
    openUniformRecording(8402);
    placeValues(29500, 30500);
    ASSERT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 1, 1, 0, 1000), TAV_OK);
    EXPECT_EQ(handle->timeBasedLinearMin, 29500);
    EXPECT_EQ(handle->timeBasedLinearMax, 30500);

    ASSERT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 0, 2, 0, 1000), TAV_OK);
    EXPECT_EQ(handle->timeBasedNonLinearLow, 28672);
    EXPECT_EQ(handle->timeBasedNonLinearHigh, 30720);

    // A linear computation with the non-linear key takes its bounds, without a scan.
    ASSERT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 1, 2, 0, 1000), TAV_OK);
    EXPECT_EQ(handle->timeBasedLinearMin, 28672);
    EXPECT_EQ(handle->timeBasedLinearMax, 30720);
    EXPECT_EQ(handle->timeBasedLinearStep, 2u);
}

TEST_F(ExactImageFixture, ANonLinearComputationReusesTheLinearExtremesOfTheSameKey) {
    openUniformRecording(8402);
    placeValues(29500, 30500);
    ASSERT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 1, 1, 0, 1000), TAV_OK);
    // The images change, but the bounds still come from the stored extremes.
    placeValues(20000, 40000);
    ASSERT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 0, 1, 0, 1000), TAV_OK);
    EXPECT_EQ(handle->timeBasedNonLinearLow, 28672);
    EXPECT_EQ(handle->timeBasedNonLinearHigh, 30720);
    // With another key it scans: the extremes of the images now.
    ASSERT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 0, 1, 0, 999), TAV_OK);
    EXPECT_EQ(handle->timeBasedNonLinearLow, 19456);
    EXPECT_EQ(handle->timeBasedNonLinearHigh, 40960);
    // Neither mode reuses its own result: the same linear key scans again.
    ASSERT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 1, 1, 0, 1000), TAV_OK);
    EXPECT_EQ(handle->timeBasedLinearMin, 20000);
    EXPECT_EQ(handle->timeBasedLinearMax, 40000);
}

TEST_F(ExactImageFixture, AStretchWithNoRoomForA16BitUpperBoundIsRefused) {
    openUniformRecording(16000);
    placeValues(30000, 30000);
    ASSERT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 0, 1, 0, 1000), TAV_OK);
    const std::vector<uint32_t> before = shares();
    if (converted + 27315 < 64512) GTEST_SKIP() << "the frame converts to " << converted;
    placeValues(64512, 30000);
    EXPECT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 0, 1, 0, 999), TAV_INVALID_VALUE);
    // The window computed before stays as it was.
    EXPECT_EQ(handle->timeBasedNonLinearValid, 1u);
    EXPECT_EQ(handle->timeBasedNonLinearTo, 1000u);
    EXPECT_EQ(shares(), before);
    // Just below, the bound 65535 - 1023 = 64512 still fits.
    placeValues(64511, 30000);
    ASSERT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 0, 1, 0, 999), TAV_OK);
    EXPECT_EQ(handle->timeBasedNonLinearHigh, 64512);
}

TEST_F(TimeBasedGainFixture, ArgumentAndStateErrors) {
    EXPECT_EQ(TavLib_FileTimeBasedAGCSetup(nullptr, 1, 1, 0, 100), TAV_NULL_POINTER);
    {
        CameraHandle camera;
        EXPECT_EQ(TavLib_FileTimeBasedAGCSetup(camera, 1, 1, 0, 100), TAV_INVALID_STATE);
        EXPECT_EQ(TavLib_FileTimeBasedAGCSetup(camera, 1, 0, 0, 100), TAV_INVALID_VALUE);
        camera->ready = 0;
        camera->hostError = 5;
        EXPECT_EQ(TavLib_FileTimeBasedAGCSetup(camera, 1, 1, 0, 100), TAV_DEVICE_NOT_READY);
        EXPECT_EQ(TavLib_GetHostError(camera), 0);
    }
    ASSERT_EQ(open(binPerRecord()), TAV_OK);
    EXPECT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 1, 0, 0, 100), TAV_INVALID_VALUE);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_EQ(TavLib_CaptureStop(handle), TAV_OK);
    EXPECT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 1, 1, 0, 100), TAV_INVALID_STATE);  // recording closed
}

TEST_F(TimeBasedGainFixture, RunningPlaybackIsHeldForTheScanAndRunsOnAfterIt) {
    ASSERT_EQ(open(RecordingBuilder().records(400, 0, 20)), TAV_OK);
    decodeRawCounts();
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitFrames(3));
    ASSERT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 1, 1, 0, 100000), TAV_OK);
    EXPECT_EQ(TavLib_GetFileReadPaused(handle), 0);
    const size_t after = log.frameCount();
    EXPECT_TRUE(log.waitFrames(after + 5));
    // The recording went on from where it was, not from where the scan left the stream.
    const std::vector<uint32_t> seeds = log.seeds();
    for (size_t k = 1; k < seeds.size(); ++k) EXPECT_GT(seeds[k], seeds[k - 1]);
    EXPECT_LT(seeds.back(), 100u);
}

TEST_F(TimeBasedGainFixture, PlaybackPausedByTheApplicationStaysPausedAndGoesOnWhereItWas) {
    ASSERT_EQ(open(RecordingBuilder().records(20, 0, 10)), TAV_OK);
    decodeRawCounts();
    log.onFrame = [](TavDevice* device, const Delivery& delivery) {
        if (delivery.seed == 1) TavLib_FileReadPause(device);
    };
    TavLib_SetFileReadSpeed(handle, 0);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(eventually([&] { return TavLib_GetFileReadPaused(handle) == 1; }));
    ASSERT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 1, 1, 0, 100000), TAV_OK);
    EXPECT_EQ(TavLib_GetFileReadPaused(handle), 1);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(log.frameCount(), 1u);
    TavLib_FileReadResume(handle);
    ASSERT_TRUE(log.waitEnds(1));
    // Record 1 was held when the pause took effect; playback goes on with record 2.
    const std::vector<uint32_t> seeds = log.seeds();
    ASSERT_GE(seeds.size(), 2u);
    EXPECT_EQ(seeds[1], 3u);
    EXPECT_EQ(seeds.back(), 20u);
}

TEST_F(TimeBasedGainFixture, WorksAtTheEndOfTheFileAndBeforeTheStart) {
    ASSERT_EQ(open(binPerRecord()), TAV_OK);
    decodeRawCounts();
    ASSERT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 1, 1, 0, 100000), TAV_OK);  // never started
    TavLib_SetFileReadSpeed(handle, 0);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitEnds(1));
    ASSERT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 0, 1, 0, 100000), TAV_OK);
    // Still at the end: a seek plays the recording again.
    ASSERT_EQ(TavLib_FileReadSeek(handle, 0), TAV_OK);
    ASSERT_TRUE(log.waitEnds(2));
    EXPECT_EQ(log.frameCount(), 24u);
}

TEST_F(TimeBasedGainFixture, APauseRequestedAfterTheThreadEndedOnAnErrorDoesNotHangTheCall) {
    RecordingBuilder recording;
    recording.records(10, 0, 10).patch(RecordingBuilder::recordPosition(5), "FRAMX\n");
    ASSERT_EQ(open(recording), TAV_OK);
    decodeRawCounts();
    TavLib_SetFileReadSpeed(handle, 0);
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(eventually([&] { return TavLib_GetFileError(handle) != 0; }));
    TavLib_FileReadPause(handle);
    const Clock::time_point calling = Clock::now();
    // The scan meets the damaged tag too and ends there, with the records before it.
    EXPECT_EQ(TavLib_FileTimeBasedAGCSetup(handle, 1, 1, 0, 100000), TAV_OK);
    EXPECT_LT(millisecondsBetween(calling, Clock::now()), 2000.0);
}

TEST_F(TimeBasedGainFixture, FromInsideAPlaybackCallbackTheCallIsRefused) {
    ASSERT_EQ(open(RecordingBuilder().records(3, 0, 1)), TAV_OK);
    std::atomic<int> fromFrame{-1};
    log.onFrame = [&](TavDevice* device, const Delivery&) {
        fromFrame = TavLib_FileTimeBasedAGCSetup(device, 1, 1, 0, 1000);
    };
    ASSERT_EQ(TavLib_CaptureStart(handle), TAV_OK);
    ASSERT_TRUE(log.waitEnds(1));
    ASSERT_TRUE(eventually([&] { return fromFrame != -1; }));
    EXPECT_EQ(fromFrame, TAV_INVALID_STATE);
}

}  // namespace
