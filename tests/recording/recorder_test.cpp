// The recording writer: the file it makes (read back byte by byte here, not
// through the playback reader), the frames it skips, its state rules, and
// the hook it installs in the capture receiver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera_handle.h"
#include "core/device_handle.h"
#include "device/sample_grabber.h"
#include "playback_log.h"
#include "support/recording_builder.h"
#include "tavrin.h"

namespace {

using tavtest::CameraHandle;
using tavtest::kRecordSize;
using tavtest::makeRawFrame;

// Drives the recording writer through the library's file-write calls and compares the bytes it
// leaves on disk with frames rebuilt from the same seeds. The usual path is a set-up, an optional
// start, frames added directly or delivered through the receiver's hook, then a stop, after which
// parse cuts the file into a header and fixed-size records. The fixtures give each test its own
// folder and camera handle. Further tests cover refused calls, a playback handle passed to the
// writer, and a recording played back to its source frames.
struct Record {
    std::string tag;
    std::vector<uint8_t> frame;
    tavtest::TimeRecordValues time;
    std::vector<uint8_t> lineRest;  // bytes 28-159 of the time line
};

// Splits a recording into its header and whole records.
struct ParsedRecording {
    std::string header;
    std::vector<Record> records;
    size_t trailing = 0;  // bytes after the last whole record
};

// The header runs up to and including the first line feed; from there the file is cut at a fixed
// stride without looking at the content. With a 68-byte header and three records of 10406 bytes,
// the records start at 68, 10474 and 20880 and nothing trails. Empty input gives an empty header
// and no records.
ParsedRecording parse(const std::vector<uint8_t>& bytes) {
    ParsedRecording parsed;
    size_t lineEnd = 0;
    while (lineEnd < bytes.size() && bytes[lineEnd] != '\n') ++lineEnd;
    // Without a line feed lineEnd equals the size, and lineEnd + 1 would step past the end; the
    // min then makes the whole input the header.
    parsed.header.assign(bytes.begin(),
                         bytes.begin() + static_cast<std::ptrdiff_t>(std::min(lineEnd + 1, bytes.size())));
    size_t at = parsed.header.size();
    // Takes a record only if all its bytes are present; a cut-off last one stays uncounted here
    // and shows up in trailing.
    while (at + kRecordSize <= bytes.size()) {
        Record record;
        // The tag is copied, not checked, so a misaligned file still parses and the test that
        // compares the tag reports it.
        record.tag.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + 6));
        record.frame.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 6),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + 6 + 10240));
        record.time = tavtest::parseTimeRecord(bytes.data() + at + 6 + 10240);
        // Starts behind the 28 bytes of offset, number and date-time and runs to the record's end:
        // 160 - 28 = 132 bytes.
        record.lineRest.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 6 + 10240 + 28),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + kRecordSize));
        parsed.records.push_back(std::move(record));
        at += kRecordSize;
    }
    // Cannot wrap below zero: the header is never longer than the input, and at advances only over
    // records that fit.
    parsed.trailing = bytes.size() - at;
    return parsed;
}

// GoogleTest builds a new fixture object for each test, so no recording state carries over. dir
// has to be declared before file and widePath, whose initialisers use it, and before camera, so
// that the handle is destroyed while the folder object still exists.
class RecorderTest : public testing::Test {
protected:
    tavtest::TempDir dir;
    CameraHandle camera;
    std::string file = dir.path("recording.y4m");
    std::wstring widePath = dir.widePath("recording.y4m");

    // A failed ASSERT returns from this helper only; the calling test goes on with its next line.
    void setUpPassive(int32_t numerator = 259, int32_t denominator = 30) {
        ASSERT_EQ(TavLib_FileWritePassiveSetup(camera, widePath.c_str(), numerator, denominator), TAV_OK);
    }
    // TAV_OK here does not prove that the frame was written: the writer gives the same result for
    // a frame it skips. Tests have to count the records.
    void add(const std::vector<uint8_t>& frame) {
        ASSERT_EQ(TavLib_FileWritePassiveAdd(camera, frame.data(), static_cast<int32_t>(frame.size())), TAV_OK);
    }
    // Stops first and reads afterwards, so the parsed bytes are those of the finished recording.
    // The check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    ParsedRecording stopAndRead() {
        EXPECT_EQ(TavLib_FileWriteStop(camera), TAV_OK);
        return parse(tavtest::readFile(file));
    }
};

TEST_F(RecorderTest, ThreeFramesMakeTheHeaderAndThreeNumberedRecords) {
    setUpPassive();
    ASSERT_EQ(TavLib_FileWriteStart(camera), TAV_OK);
    for (uint32_t seed = 1; seed <= 3; ++seed) add(makeRawFrame(seed));
    EXPECT_EQ(TavLib_FileWriteStop(camera), TAV_OK);

    const std::vector<uint8_t> bytes = tavtest::readFile(file);
    // Sizes are spelled out instead of using kRecordSize, which parse depends on: 68 + 3 * 10406 =
    // 31286 bytes.
    ASSERT_EQ(bytes.size(), 68u + 3u * 10406u);
    const ParsedRecording parsed = parse(bytes);
    EXPECT_EQ(parsed.header, tavtest::canonicalHeader(259, 30, 0x1234, 0x5678));
    ASSERT_EQ(parsed.records.size(), 3u);
    EXPECT_EQ(parsed.trailing, 0u);
    for (uint32_t k = 0; k < 3; ++k) {
        const Record& record = parsed.records[k];
        EXPECT_EQ(record.tag, "FRAME\n");
        EXPECT_EQ(record.frame, makeRawFrame(k + 1)) << "record " << k;
        EXPECT_EQ(record.time.frameNumber, k + 1);
        EXPECT_EQ(record.lineRest, std::vector<uint8_t>(132, 0));
        // The date comes from the running clock, so it can only be tested for a plausible range.
        EXPECT_GE(record.time.dateTime.wYear, 2020);
        EXPECT_GE(record.time.dateTime.wMonth, 1);
        EXPECT_LE(record.time.dateTime.wMonth, 12);
        // Equal offsets are allowed, since two frames can fall into the same clock tick.
        if (k > 0) {
            EXPECT_GE(record.time.timeOffset, parsed.records[k - 1].time.timeOffset);
        }
    }
    // Offsets count from the first record, not from the set-up or the start call.
    EXPECT_EQ(parsed.records[0].time.timeOffset, 0u);
}

// One frame offered to the writer: its length, the two bytes placed at offsets 9600 and 9601, and
// whether a record should result.
struct SkipCase {
    const char* name;
    uint8_t marker0;
    uint8_t marker1;
    size_t length;
    bool written;
};

class RecorderFrameFilter : public RecorderTest, public testing::WithParamInterface<SkipCase> {};

// Each frame is given in a heap block of exactly its length, so a read past
// its end is caught by the sanitizer.
TEST_P(RecorderFrameFilter, WritesOnlyWholeFramesThatCarryTelemetry) {
    const SkipCase& c = GetParam();
    setUpPassive();
    ASSERT_EQ(TavLib_FileWriteStart(camera), TAV_OK);
    // Good frames go in before and after the one under test, so a wrongly written or wrongly
    // dropped frame changes the record count and the numbering around it can be checked.
    add(makeRawFrame(1));

    std::vector<uint8_t> content = makeRawFrame(2);
    // Never shrinks the content below a full frame; short cases are cut by the copy further down.
    // Only the 10241-byte case grows, by one filler byte.
    content.resize(std::max(c.length, content.size()), 0xAB);
    // Both marker bytes must lie inside the frame. At length 9601 the block ends after the first
    // of them, so the marker is left alone and the writer must not look for the second.
    if (c.length > 9601) {
        content[9600] = c.marker0;
        content[9601] = c.marker1;
    }
    // The empty case still allocates one byte, giving a valid pointer with length 0. It therefore
    // tests the length rule and not the null-pointer check.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.length == 0 ? 1 : c.length]);
    std::memcpy(exact.get(), content.data(), c.length);
    EXPECT_EQ(TavLib_FileWritePassiveAdd(camera, exact.get(), static_cast<int32_t>(c.length)), TAV_OK);

    add(makeRawFrame(3));
    const ParsedRecording parsed = stopAndRead();
    EXPECT_EQ(parsed.trailing, 0u);
    // For marker_01_09 the file holds seeds 1 and 3, numbered 1 and 2; for marker_00_09 it holds
    // three records numbered 1 to 3.
    ASSERT_EQ(parsed.records.size(), c.written ? 3u : 2u);
    // A skipped frame does not move the counter: numbering stays without a gap.
    for (size_t k = 0; k < parsed.records.size(); ++k) EXPECT_EQ(parsed.records[k].time.frameNumber, k + 1);
    EXPECT_EQ(parsed.records.back().frame, makeRawFrame(3));
}

// A frame is written only with the bytes 00 09 and a length of exactly 10240; each other row
// breaks one of these conditions. The names become part of the test names, so they use letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, RecorderFrameFilter,
                         testing::Values(SkipCase{"marker_00_09", 0x00, 0x09, 10240, true},
                                         SkipCase{"marker_01_09", 0x01, 0x09, 10240, false},
                                         SkipCase{"marker_00_08", 0x00, 0x08, 10240, false},
                                         SkipCase{"one_byte_short", 0x00, 0x09, 10239, false},
                                         SkipCase{"one_byte_long", 0x00, 0x09, 10241, false},
                                         SkipCase{"ends_inside_the_marker", 0x00, 0x09, 9601, false},
                                         SkipCase{"ends_before_the_marker", 0x00, 0x09, 100, false},
                                         SkipCase{"empty", 0x00, 0x09, 0, false}),
                         [](const testing::TestParamInfo<SkipCase>& info) { return std::string(info.param.name); });

// A second start on an open recording resets the counter and the time origin but keeps what is in
// the file: three records numbered 1, 2, 1, the third with offset 0.
TEST_F(RecorderTest, StartingAgainRestartsTheNumberingAndTheOffsets) {
    setUpPassive();
    ASSERT_EQ(TavLib_FileWriteStart(camera), TAV_OK);
    add(makeRawFrame(1));
    add(makeRawFrame(2));
    ASSERT_EQ(TavLib_FileWriteStart(camera), TAV_OK);
    add(makeRawFrame(3));
    const ParsedRecording parsed = stopAndRead();
    ASSERT_EQ(parsed.records.size(), 3u);
    EXPECT_EQ(parsed.records[0].time.frameNumber, 1u);
    EXPECT_EQ(parsed.records[1].time.frameNumber, 2u);
    EXPECT_EQ(parsed.records[2].time.frameNumber, 1u);
    EXPECT_EQ(parsed.records[2].time.timeOffset, 0u);
}

// For a passive recording the set-up alone is enough to accept frames. Numbering from 1 and offset
// 0 must hold without any start call.
TEST_F(RecorderTest, FramesAddedBeforeStartAreWrittenToo) {
    setUpPassive();
    add(makeRawFrame(1));
    add(makeRawFrame(2));
    const ParsedRecording parsed = stopAndRead();
    ASSERT_EQ(parsed.records.size(), 2u);
    EXPECT_EQ(parsed.records[0].time.frameNumber, 1u);
    EXPECT_EQ(parsed.records[0].time.timeOffset, 0u);
    EXPECT_EQ(parsed.records[1].time.frameNumber, 2u);
}

// While a recording is open, both kinds of set-up are refused, for another path as well as for the
// path in use. The frame added after the refusals must still land in the first file.
TEST_F(RecorderTest, ASecondSetUpGives22AndLeavesTheOpenRecordingAlone) {
    setUpPassive();
    add(makeRawFrame(1));
    const std::wstring other = dir.widePath("other.y4m");
    EXPECT_EQ(TavLib_FileWriteSetup(camera, other.c_str()), TAV_INVALID_STATE);
    EXPECT_EQ(TavLib_FileWritePassiveSetup(camera, other.c_str(), 259, 10), TAV_INVALID_STATE);
    EXPECT_EQ(TavLib_FileWriteSetup(camera, widePath.c_str()), TAV_INVALID_STATE);
    add(makeRawFrame(2));
    const ParsedRecording parsed = stopAndRead();
    EXPECT_EQ(parsed.records.size(), 2u);
    // The refused passive set-up asked for 259/10; finding 259/30 shows that it was turned away
    // before it touched the stored rate.
    EXPECT_EQ(camera->frameRateNumerator, 259);
    EXPECT_EQ(camera->frameRateDenominator, 30);
    EXPECT_TRUE(tavtest::readFile(dir.path("other.y4m")).empty());
}

// No frame is added, so this also shows that the header is written without waiting for a first
// frame.
TEST_F(RecorderTest, PassiveRateGoesIntoTheHeaderAndStaysAfterTheStop) {
    setUpPassive(259, 10);
    const ParsedRecording parsed = stopAndRead();
    EXPECT_EQ(parsed.header, tavtest::canonicalHeader(259, 10, 0x1234, 0x5678));
    EXPECT_EQ(camera->frameRateNumerator, 259);
    EXPECT_EQ(camera->frameRateDenominator, 10);
}

TEST_F(RecorderTest, FailedPassiveSetUpLeavesTheRateAtZero) {
    // A rate is planted first, so the zeros below can only come from the failed set-up.
    camera->frameRateNumerator = 259;
    camera->frameRateDenominator = 30;
    const std::wstring nowhere = dir.widePath("no/such/folder/file.y4m");
    EXPECT_EQ(TavLib_FileWritePassiveSetup(camera, nowhere.c_str(), 259, 10), TAV_FILE_IO_ERROR);
    EXPECT_EQ(camera->frameRateNumerator, 0);
    EXPECT_EQ(camera->frameRateDenominator, 0);
    EXPECT_EQ(camera->fileWritePassive, 0u);
    EXPECT_EQ(camera->recordingFile, nullptr);
    EXPECT_EQ(TavLib_FileWriteStart(camera), TAV_INVALID_STATE);
}

// Refuses negative parts and parts above 999999999, the largest number of nine digits, because the
// header reader rejects a tenth digit. No file may be left open after a refusal.
TEST_F(RecorderTest, ARateThatThePlayerCouldNotReadBackIsRefused) {
    for (const auto& [numerator, denominator] :
         {std::pair{-1, 30}, std::pair{259, -30}, std::pair{1000000000, 1}, std::pair{259, 1000000000}}) {
        EXPECT_EQ(TavLib_FileWritePassiveSetup(camera, widePath.c_str(), numerator, denominator), TAV_INVALID_VALUE)
            << numerator << "/" << denominator;
        EXPECT_EQ(camera->recordingFile, nullptr);
    }
    // The upper limit itself passes, and so does a denominator of zero.
    EXPECT_EQ(TavLib_FileWritePassiveSetup(camera, widePath.c_str(), 999999999, 0), TAV_OK);
}

// Active set-up takes no rate argument; it copies the one already stored in the handle into the
// header.
TEST_F(RecorderTest, ActiveSetUpWritesTheRateOfCaptureSetUp) {
    camera->frameRateNumerator = 259;
    camera->frameRateDenominator = 10;
    ASSERT_EQ(TavLib_FileWriteSetup(camera, widePath.c_str()), TAV_OK);
    EXPECT_EQ(stopAndRead().header, tavtest::canonicalHeader(259, 10, 0x1234, 0x5678));
}

TEST_F(RecorderTest, ActiveSetUpBeforeCaptureSetUpWritesTheRateZero) {
    ASSERT_EQ(TavLib_FileWriteSetup(camera, widePath.c_str()), TAV_OK);
    EXPECT_EQ(stopAndRead().header, tavtest::canonicalHeader(0, 0, 0x1234, 0x5678));
}

TEST_F(RecorderTest, StateAndArgumentErrors) {
    const std::vector<uint8_t> frame = makeRawFrame(1);
    const int32_t length = static_cast<int32_t>(frame.size());

    EXPECT_EQ(TavLib_FileWriteSetup(nullptr, widePath.c_str()), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_FileWritePassiveSetup(nullptr, widePath.c_str(), 259, 30), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_FileWriteStart(nullptr), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_FileWriteStop(nullptr), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_FileWritePassiveAdd(nullptr, frame.data(), length), TAV_NULL_POINTER);
    EXPECT_EQ(TavLib_FileWritePassiveAdd(camera, nullptr, length), TAV_NULL_POINTER);

    // Nothing open: start and stop are refused, a frame is simply not written.
    EXPECT_EQ(TavLib_FileWriteStart(camera), TAV_INVALID_STATE);
    EXPECT_EQ(TavLib_FileWriteStop(camera), TAV_INVALID_STATE);
    EXPECT_EQ(TavLib_FileWritePassiveAdd(camera, frame.data(), length), TAV_OK);
    // A null path counts as a file that cannot be opened, not as a null pointer argument.
    EXPECT_EQ(TavLib_FileWriteSetup(camera, nullptr), TAV_FILE_IO_ERROR);

    // An active recording needs the capture receiver.
    ASSERT_EQ(TavLib_FileWriteSetup(camera, widePath.c_str()), TAV_OK);
    // This fixture never creates a grabberCallback, so start has nowhere to install its hook. The
    // refusal leaves the recording open, which is why the first stop succeeds and the second finds
    // nothing to close.
    EXPECT_EQ(TavLib_FileWriteStart(camera), TAV_INVALID_STATE);
    EXPECT_EQ(TavLib_FileWriteStop(camera), TAV_OK);
    EXPECT_EQ(TavLib_FileWriteStop(camera), TAV_INVALID_STATE);
}

TEST_F(RecorderTest, NotReadyGives4AndClearsTheErrorDetails) {
    camera->ready = 0;
    // Non-zero details are planted so that the zeros read back after the first refused call prove
    // that it cleared them.
    camera->hostError = 77;
    camera->sensorError = -3;
    camera->firmwareError = 9;
    const std::vector<uint8_t> frame = makeRawFrame(1);
    EXPECT_EQ(TavLib_FileWriteSetup(camera, widePath.c_str()), TAV_DEVICE_NOT_READY);
    EXPECT_EQ(TavLib_GetHostError(camera), 0);
    EXPECT_EQ(TavLib_GetSensorError(camera), 0);
    EXPECT_EQ(TavLib_GetFirmwareError(camera), 0);
    EXPECT_EQ(TavLib_FileWriteStart(camera), TAV_DEVICE_NOT_READY);
    EXPECT_EQ(TavLib_FileWriteStop(camera), TAV_DEVICE_NOT_READY);
    EXPECT_EQ(TavLib_FileWritePassiveAdd(camera, frame.data(), 10240), TAV_DEVICE_NOT_READY);
    EXPECT_EQ(TavLib_FileWritePassiveSetup(camera, widePath.c_str(), 259, 30), TAV_DEVICE_NOT_READY);
    // The passive set-up asked for 259 and was refused before storing it.
    EXPECT_EQ(camera->frameRateNumerator, 0);
}

// No stop is called: releasing the handle has to finish the file by itself, with no partial record
// at the end.
TEST_F(RecorderTest, ReleaseClosesAnOpenRecordingWithEveryRecordInIt) {
    setUpPassive();
    add(makeRawFrame(1));
    add(makeRawFrame(2));
    camera.release();
    const ParsedRecording parsed = parse(tavtest::readFile(file));
    EXPECT_EQ(parsed.records.size(), 2u);
    EXPECT_EQ(parsed.trailing, 0u);
}

// The capture receiver, as capture set-up makes it, with its hook.
class ActiveRecorderTest : public RecorderTest {
protected:
    // Start needs a receiver object to hook into, and the active set-up reads the rate from the
    // handle, so both are put in place before each test.
    void SetUp() override {
        camera->grabberCallback = new tavrin::SampleGrabberCB(camera, nullptr, nullptr);
        camera->frameRateNumerator = 259;
        camera->frameRateDenominator = 30;
    }
    // The fixture owns the receiver. The pointer is cleared after the delete so that the handle,
    // which is destroyed later, does not hold a dangling one.
    void TearDown() override {
        delete camera->grabberCallback;
        camera->grabberCallback = nullptr;
    }
    // What the receiver does with each sample: the hook first.
    void deliver(const std::vector<uint8_t>& frame) {
        // The hook is loaded once into a local, so the null check and the call use the same value
        // even if a stop clears it in between.
        tavrin::FrameHook hook = camera->grabberCallback->frameHook;
        if (hook != nullptr) hook(camera, frame.data(), static_cast<int32_t>(frame.size()));
    }
};

// Of four frames delivered, seed 1 arrives before the hook exists and seed 3 has no telemetry.
// Seeds 2 and 4 remain, numbered 1 and 2.
TEST_F(ActiveRecorderTest, StartInstallsTheFrameWriterAndStopRemovesIt) {
    ASSERT_EQ(TavLib_FileWriteSetup(camera, widePath.c_str()), TAV_OK);
    deliver(makeRawFrame(1));  // no hook yet
    EXPECT_EQ(camera->grabberCallback->frameHook.load(), nullptr);
    ASSERT_EQ(TavLib_FileWriteStart(camera), TAV_OK);
    EXPECT_NE(camera->grabberCallback->frameHook.load(), nullptr);
    deliver(makeRawFrame(2));
    deliver(makeRawFrame(3, false));  // no telemetry: skipped
    deliver(makeRawFrame(4));
    const ParsedRecording parsed = stopAndRead();
    EXPECT_EQ(camera->grabberCallback->frameHook.load(), nullptr);
    ASSERT_EQ(parsed.records.size(), 2u);
    EXPECT_EQ(parsed.records[0].frame, makeRawFrame(2));
    EXPECT_EQ(parsed.records[1].frame, makeRawFrame(4));
    EXPECT_EQ(parsed.records[1].time.frameNumber, 2u);
}

TEST_F(ActiveRecorderTest, AFrameArrivingAfterTheStopWritesNothing) {
    ASSERT_EQ(TavLib_FileWriteSetup(camera, widePath.c_str()), TAV_OK);
    ASSERT_EQ(TavLib_FileWriteStart(camera), TAV_OK);
    // Keeps a copy of the hook from before the stop, to play the part of a streaming thread that
    // is already past its null check.
    tavrin::FrameHook hook = camera->grabberCallback->frameHook;
    deliver(makeRawFrame(1));
    const ParsedRecording parsed = stopAndRead();
    // A frame that had already read the hook before the stop cleared it.
    const std::vector<uint8_t> late = makeRawFrame(2);
    hook(camera, late.data(), static_cast<int32_t>(late.size()));
    EXPECT_EQ(parsed.records.size(), 1u);
    // parsed was read before the late call, so the file is measured again: still the header and
    // one record, 10474 bytes.
    EXPECT_EQ(tavtest::readFile(file).size(), 68u + 10406u);
}

// A playback handle also has an open recordingFile, so the write calls must not take that as a
// recording of their own and close it or write to it.
TEST(RecorderOnPlayback, WriteCallsOnAPlaybackHandleGive22AndLeaveItsFileAlone) {
    tavtest::TempDir dir;
    ASSERT_TRUE(tavtest::RecordingBuilder().records(3, 0, 100).writeTo(dir.path("in.y4m")));
    TavDevice* playback = nullptr;
    const std::wstring path = dir.widePath("in.y4m");
    ASSERT_EQ(TavLib_FileReadSetup(
                  &playback, path.c_str(), [](TavDevice*, const unsigned char*, int32_t, void*) {},
                  [](TavDevice*, void*) {}, nullptr),
              TAV_OK);
    EXPECT_EQ(TavLib_FileWriteStop(playback), TAV_INVALID_STATE);
    EXPECT_EQ(TavLib_FileWriteStart(playback), TAV_INVALID_STATE);
    const std::wstring out = dir.widePath("out.y4m");
    EXPECT_EQ(TavLib_FileWriteSetup(playback, out.c_str()), TAV_INVALID_STATE);
    EXPECT_NE(playback->recordingFile, nullptr);
    // Still the recording it opened: playback runs.
    EXPECT_EQ(TavLib_CaptureStart(playback), TAV_OK);
    EXPECT_EQ(TavLib_CaptureStop(playback), TAV_OK);
    // Stopped, its file closed: still no recorder on it, and its rate stays.
    EXPECT_EQ(TavLib_FileWriteSetup(playback, out.c_str()), TAV_INVALID_STATE);
    EXPECT_EQ(TavLib_FileWritePassiveSetup(playback, out.c_str(), 259, 10), TAV_INVALID_STATE);
    // Unlike a failed passive set-up on a camera handle, which zeroes the rate, this refusal keeps
    // the rate that playback uses.
    EXPECT_EQ(playback->frameRateNumerator, 259);
    EXPECT_EQ(playback->frameRateDenominator, 30);
    EXPECT_TRUE(tavtest::readFile(dir.path("out.y4m")).empty());
    TavLib_Release(playback);
}

TEST_F(RecorderTest, TheRecordingPlaysBackFrameForFrame) {
    setUpPassive();
    ASSERT_EQ(TavLib_FileWriteStart(camera), TAV_OK);
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t seed = 10; seed < 16; ++seed) {
        frames.push_back(makeRawFrame(seed));
        add(frames.back());
    }
    ASSERT_EQ(TavLib_FileWriteStop(camera), TAV_OK);

    tavtest::PlaybackLog log;
    // The log has to keep the frame contents, since they are compared with the source frames
    // below.
    log.keepBytes = true;
    TavDevice* playback = nullptr;
    ASSERT_EQ(TavLib_FileReadSetup(&playback, widePath.c_str(), &tavtest::PlaybackLog::frameCallback,
                                   &tavtest::PlaybackLog::endCallback, &log),
              TAV_OK);
    EXPECT_EQ(TavLib_GetFileFrames(playback), 6u);
    EXPECT_EQ(TavLib_GetFileHeadTimeOffset(playback), 0u);
    EXPECT_EQ(playback->frameRateNumerator, 259);
    EXPECT_EQ(playback->frameRateDenominator, 30);
    EXPECT_EQ(playback->identity.vendorID, 0x1234);
    EXPECT_EQ(playback->identity.productID, 0x5678);
    EXPECT_EQ(playback->frameWidth, 80);
    // 80 * 60 * 2 = 9600, the image part alone; the telemetry marker sits directly behind it in
    // the 10240-byte frame.
    EXPECT_EQ(playback->imageBytes, 9600);
    TavLib_SetFileReadSpeed(playback, 0);
    ASSERT_EQ(TavLib_CaptureStart(playback), TAV_OK);
    // Frames arrive through callbacks, so the comparison waits until the end callback has come
    // once.
    ASSERT_TRUE(log.waitEnds(1));
    EXPECT_EQ(log.bytes(), frames);
    TavLib_Release(playback);
}

}  // namespace
