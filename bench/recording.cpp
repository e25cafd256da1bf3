// Recording and playback benchmarks:
//   - passive recording throughput (frames written per second);
//   - playback at speed 0 (frames delivered per second);
//   - seek latency and time records read on a one-hour recording at 25.9
//     frames/s (93,240 records, about 970 MB, made here in a temporary
//     directory);
//   - the time-based gain scan over that hour;
//   - pacing error at speed 1: delivery time against the recorded schedule.
// Targets: recording >= 50,000 frames/s, playback >= 150,000 frames/s, any
// seek < 1 ms reading at most 40 time records, pacing median < 1 ms and
// 99th percentile < 3 ms.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/frame_builder.h"
#include "tavrin.h"
#include "tavrin_virtual.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavrin::test::RawFrame;

// Time records read: every 28-byte read the library makes on the thread
// that counts (the seek reads each time record it examines with one such
// read, and skips the frame bytes). The library's file reads go through
// the C library's fread, which this program interposes.
thread_local bool countReads = false;
// Thread-local like the flag above, so reads made on a playback thread do not change the figure of
// the thread that seeks. The seek benchmark sets it to zero before each seek.
thread_local uint64_t timeRecordReads = 0;

}  // namespace

// Being defined in the program itself, this function is found before the C library's when calls to
// fread are resolved dynamically. It must pass each call on unchanged, since it serves the whole
// process and not just the benchmarks.
extern "C" size_t fread(void* buffer, size_t size, size_t count, FILE* stream) {
    using Fread = size_t (*)(void*, size_t, size_t, FILE*);
    // RTLD_NEXT looks past this program for the next definition; a plain lookup could find this
    // same function and recurse without end. The static makes the lookup happen once.
    static const Fread real = reinterpret_cast<Fread>(dlsym(RTLD_NEXT, "fread"));
    // 28 bytes are the 8-byte offset, the 4-byte number and eight 2-byte values that
    // writeRecording puts after each frame. The product is compared, so the split between size and
    // count does not matter.
    if (countReads && size * count == 28) ++timeRecordReads;
    return real(buffer, size, count, stream);
}

namespace {

// The 6-byte "FRAME\n" marker plus one 80 by 65 picture in 4:2:2, two bytes a pixel: 6 + 80 * 65 *
// 2 = 10406.
constexpr size_t kRecordBytes = 10406;

class ScratchDirectory {
public:
    // The process id in the name keeps two runs at the same time from writing over each other's
    // recordings.
    ScratchDirectory() {
        path_ = std::filesystem::temp_directory_path() / ("tavrin-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path_);
    }
    // The error_code overload reports a failed removal without a filesystem exception, which must
    // not leave a destructor.
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Turns each byte into one wide character without decoding, so the path has to be plain ASCII.
    static std::wstring wide(const std::string& narrow) { return std::wstring(narrow.begin(), narrow.end()); }

private:
    std::filesystem::path path_;
};

// Created at first use and destroyed at normal program exit, which removes the large recordings.
// Benchmarks that share a recording rely on the directory living that long.
ScratchDirectory& scratch() {
    static ScratchDirectory directory;
    return directory;
}

// Writes the lowest byte first whatever the host's byte order: 2024 (0x07E8) in two bytes becomes
// E8 07. `bytes` must be at most 8, the width of `value`.
void putLittle(uint8_t* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes a recording of `count` records whose offsets come from `offsetOf`.
template <typename OffsetOf>
void writeRecording(const std::string& path, int numerator, int denominator, size_t count, OffsetOf offsetOf) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    char header[128];
    char rate[32];
    std::snprintf(rate, sizeof rate, "%d:%d", numerator, denominator);
    // The rate is padded to 11 characters, so a short rate such as 259:10 does not change the
    // length of the header line, and the first record starts at the same place.
    const int length =
        std::snprintf(header, sizeof header, "YUV4MPEG2 W80 H65   F%-11s Ip A0:0 C422 X V00010502 D7A562310\n", rate);
    std::fwrite(header, 1, static_cast<size_t>(length), file);
    // One buffer serves all records. It starts as zeros, and the bytes after the time record are
    // never written, so they stay zero in the file; the marker is likewise copied in just once.
    std::vector<uint8_t> record(kRecordBytes, 0);
    std::memcpy(record.data(), "FRAME\n", 6);
    RawFrame frame;
    frame.steadyFooter();
    // The background rises by one count every 100 records and starts again after 20,000. Record
    // 150, for example, has background 8001 and its spot at x = 70.
    for (size_t k = 0; k < count; ++k) {
        // A warm spot that moves, over a background that drifts slowly.
        frame.fill(static_cast<uint16_t>(8000 + (k / 100) % 200)).pixel(static_cast<int>(k % 80), 30, 9000);
        std::memcpy(record.data() + 6, frame.data(), RawFrame::size());
        uint8_t* time = record.data() + 6 + RawFrame::size();
        // The time record follows the frame directly: the offset in milliseconds in 8 bytes, then
        // the record number, counted from 1, in 4.
        putLittle(time, offsetOf(k), 8);
        putLittle(time + 8, k + 1, 4);
        // These values are the same in every record, so only the offset and the number tell the
        // records' times apart.
        const uint16_t when[8] = {2024, 5, 3, 17, 9, 0, 0, 0};
        for (int i = 0; i < 8; ++i) putLittle(time + 12 + 2 * i, when[i], 2);
        std::fwrite(record.data(), 1, record.size(), file);
    }
    // Closing writes out what is still buffered, so a full disk may show only here. Stopping is
    // better than measuring a truncated recording.
    if (std::fclose(file) != 0) std::abort();
}

// What a playback delivers, for the benchmarks that wait on it.
struct Delivery {
    // Guards `frames` and `ends`, which the callbacks change and the benchmark thread waits on.
    // `times` is filled without it and is read only after the end has been seen.
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t frames = 0;
    uint64_t ends = 0;
    bool pauseAtFirst = false;
    std::vector<Clock::time_point> times;  // when recordTimes
    bool recordTimes = false;

    static void TAV_CALL onFrame(TavDevice* device, const unsigned char*, int32_t, void* context) {
        Delivery* d = static_cast<Delivery*>(context);
        // The time is taken before anything else in the callback, so waiting for the lock does not
        // count as a delivery delay.
        if (d->recordTimes) d->times.push_back(Clock::now());
        // The pause is requested before `frames` is raised. A waiter that sees the first frame
        // therefore knows that the request has already been made.
        if (d->pauseAtFirst && d->frames == 0) TavLib_FileReadPause(device);
        std::lock_guard<std::mutex> lock(d->mutex);
        ++d->frames;
        d->changed.notify_all();
    }
    // Counting under the lock means a waiter cannot miss the change between testing its predicate
    // and going to sleep.
    static void TAV_CALL onEnd(TavDevice*, void* context) {
        Delivery* d = static_cast<Delivery*>(context);
        std::lock_guard<std::mutex> lock(d->mutex);
        ++d->ends;
        d->changed.notify_all();
    }
    // Returns at once if the predicate already holds, so an event that came before the call is not
    // lost. The predicate runs with the mutex held and may read the counters. There is no timeout.
    template <typename Predicate>
    void waitFor(Predicate predicate) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, predicate);
    }
};

// The library gets the address of `delivery` as its callback context, so the object must outlive
// the handle. Callers declare it first and release the handle before it goes out of scope.
TavDevice* openPlayback(const std::string& path, Delivery& delivery) {
    TavDevice* handle = nullptr;
    const std::wstring wide = ScratchDirectory::wide(path);
    if (TavLib_FileReadSetup(&handle, wide.c_str(), &Delivery::onFrame, &Delivery::onEnd, &delivery) != TAV_OK) {
        return nullptr;
    }
    return handle;
}

// ---------------------------------------------------------------------------

TavDevice* virtualCamera() {
    // Runs once; a failure is remembered as null, and each later call returns null too. The first
    // handle stays open for the rest of the program, while the others are released.
    static TavDevice* camera = [] {
        TavVirtualCamera description;
        TavVirtual_DefaultCamera(&description);
        int32_t id = 0;
        if (TavVirtual_Plug(&description, &id) != TAV_OK) return static_cast<TavDevice*>(nullptr);
        TavDevice** devices = nullptr;
        int32_t count = 0;
        if (TavLib_GetDevices(&devices, &count, nullptr) != TAV_OK || count < 1)
            return static_cast<TavDevice*>(nullptr);
        TavDevice* first = devices[0];
        for (int32_t i = 1; i < count; ++i) TavLib_Release(devices[i]);
        TavLib_ReleaseArray(devices);
        return first;
    }();
    return camera;
}

void BM_PassiveRecording(benchmark::State& state) {
    TavDevice* camera = virtualCamera();
    if (camera == nullptr) {
        state.SkipWithError("no camera handle: the virtual camera could not be opened");
        return;
    }
    const std::wstring path = ScratchDirectory::wide(scratch().file("passive.y4m"));
    if (TavLib_FileWritePassiveSetup(camera, path.c_str(), 259, 10) != TAV_OK) {
        state.SkipWithError("passive set-up failed");
        return;
    }
    TavLib_FileWriteStart(camera);
    RawFrame frame;
    frame.steadyFooter().fill(8000);
    for (auto _ : state) {
        // The same frame is added each time, so the cost of building frames stays out of the
        // figure.
        TavLib_FileWritePassiveAdd(camera, frame.data(), static_cast<int32_t>(RawFrame::size()));
    }
    // The timed loop has ended here, so whatever the stop still has to do is not part of the time
    // per frame.
    TavLib_FileWriteStop(camera);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecordBytes));
    // Each repetition starts without the previous file, and about 1 GB of disk is given back.
    std::filesystem::remove(scratch().file("passive.y4m"));
}
// 100,000 frames: a file of about 1 GB.
BENCHMARK(BM_PassiveRecording)->Unit(benchmark::kMicrosecond)->Iterations(100000)->Repetitions(3);

// ---------------------------------------------------------------------------

const std::string& speedZeroRecording() {
    // Written once, at the first call, and then shared by later runs. Callers fetch the path
    // before their timed loop, so the writing is not measured.
    static const std::string path = [] {
        const std::string file = scratch().file("speed0.y4m");
        writeRecording(file, 259, 10, 50000, [](size_t k) { return k * 10000 / 259; });
        return file;
    }();
    return path;
}

void BM_PlaybackAtSpeedZero(benchmark::State& state) {
    const std::string& path = speedZeroRecording();
    uint64_t frames = 0;
    for (auto _ : state) {
        Delivery delivery;
        TavDevice* handle = openPlayback(path, delivery);
        if (handle == nullptr) {
            state.SkipWithError("cannot open the recording");
            return;
        }
        TavLib_SetFileReadSpeed(handle, 0);
        // The clock starts before the capture and is read after the end callback. Opening and
        // releasing the handle stay out of the manual time.
        const Clock::time_point start = Clock::now();
        TavLib_CaptureStart(handle);
        delivery.waitFor([&] { return delivery.ends > 0; });
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        frames += delivery.frames;
        TavLib_Release(handle);
    }
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlaybackAtSpeedZero)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// ---------------------------------------------------------------------------

constexpr size_t kHourRecords = 93240;  // 3600 s at 259/10 frames per second

// Multiplying before dividing keeps the rounding under 1 ms for each record, with no build-up:
// record 1 is at 38 ms, record 259 at exactly 10000 and the last, 93239, at 3599961.
uint64_t hourOffset(size_t k) { return static_cast<uint64_t>(k) * 10000u / 259u; }

const std::string& hourRecording() {
    static const std::string path = [] {
        const std::string file = scratch().file("hour.y4m");
        writeRecording(file, 259, 10, kHourRecords, hourOffset);
        return file;
    }();
    return path;
}

// Seeks to random offsets over the hour, each from where the last one left
// the playback (paused after its first frame, so the thread stays still).
void BM_SeekOnOneHourRecording(benchmark::State& state) {
    Delivery delivery;
    delivery.pauseAtFirst = true;
    TavDevice* handle = openPlayback(hourRecording(), delivery);
    if (handle == nullptr) {
        state.SkipWithError("cannot open the hour-long recording");
        return;
    }
    TavLib_CaptureStart(handle);
    delivery.waitFor([&] { return delivery.frames > 0; });
    while (TavLib_GetFileReadPaused(handle) == 0) std::this_thread::yield();

    const uint64_t length = TavLib_GetFileTimeLength(handle);
    // The fixed seed gives the same sequence of targets in every run, so results can be compared.
    std::mt19937_64 random(7);
    std::vector<double> latencies;
    uint64_t mostRecords = 0;
    uint64_t allRecords = 0;
    uint64_t failures = 0;
    for (auto _ : state) {
        // Keeps the target within 0 to length - 1; the length must not be zero.
        const uint64_t target = random() % length;
        timeRecordReads = 0;
        // Counting is on just around the seek, so other 28-byte reads on this thread are left out.
        countReads = true;
        const Clock::time_point start = Clock::now();
        const TavResult result = TavLib_FileReadSeek(handle, target);
        const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        countReads = false;
        // A failed seek does not stop the run; it is counted and reported, and its latency stays
        // in the percentiles.
        if (result != TAV_OK) ++failures;
        latencies.push_back(micros);
        mostRecords = std::max(mostRecords, timeRecordReads);
        allRecords += timeRecordReads;
    }
    TavLib_Release(handle);
    std::sort(latencies.begin(), latencies.end());
    const size_t n = latencies.size();
    state.counters["p50_us"] = latencies[n / 2];
    // With 20,000 sorted latencies this is index 19800, and the median above is index 10000.
    state.counters["p99_us"] = latencies[std::min(n - 1, n * 99 / 100)];
    state.counters["max_us"] = latencies.back();
    state.counters["records_mean"] = static_cast<double>(allRecords) / static_cast<double>(n);
    state.counters["records_max"] = static_cast<double>(mostRecords);
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_SeekOnOneHourRecording)->Unit(benchmark::kMicrosecond)->Iterations(20000);

// The gain window over the whole hour, sampled every `step` records.
void BM_TimeBasedGainScanOverOneHour(benchmark::State& state) {
    Delivery delivery;
    TavDevice* handle = openPlayback(hourRecording(), delivery);
    if (handle == nullptr) {
        state.SkipWithError("cannot open the hour-long recording");
        return;
    }
    TavLib_SetNoiseFilter(handle, 0);
    const uint32_t step = static_cast<uint32_t>(state.range(0));
    const int linear = static_cast<int>(state.range(1));
    for (auto _ : state) {
        // The range from 0 to UINT64_MAX takes in the whole recording, whatever its length.
        if (TavLib_FileTimeBasedAGCSetup(handle, linear, step, 0, UINT64_MAX) != TAV_OK) {
            state.SkipWithError("scan failed");
            break;
        }
    }
    TavLib_Release(handle);
    // Calculated from the step and not reported by the library: 93240 for step 1, and 93240 / 26 =
    // 3586, rounded down, for step 26.
    state.counters["frames_used"] = static_cast<double>(kHourRecords / step);
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * (kHourRecords / step)),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TimeBasedGainScanOverOneHour)
    ->ArgsProduct({{1, 26}, {1, 0}})
    ->ArgNames({"step", "linear"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// ---------------------------------------------------------------------------

// Delivery times at speed 1 against the recorded schedule (first delivery
// + recorded offset), for frames at the camera's 25.9 frames/s.
void BM_PacingAtSpeedOne(benchmark::State& state) {
    constexpr size_t kFrames = 260;  // about ten seconds
    const std::string path = scratch().file("pacing.y4m");
    writeRecording(path, 259, 10, kFrames, hourOffset);
    std::vector<double> errors;
    for (auto _ : state) {
        Delivery delivery;
        delivery.recordTimes = true;
        // Room for all frames is reserved beforehand, so the vector does not reallocate inside the
        // callback and disturb the times being measured.
        delivery.times.reserve(kFrames);
        TavDevice* handle = openPlayback(path, delivery);
        if (handle == nullptr) {
            state.SkipWithError("cannot open the recording");
            return;
        }
        TavLib_CaptureStart(handle);
        delivery.waitFor([&] { return delivery.ends > 0; });
        TavLib_Release(handle);
        // Delivery 0 is the reference for the others. Its own error would always be zero and would
        // make the percentiles look better, so the loop starts at 1.
        for (size_t k = 1; k < delivery.times.size(); ++k) {
            const double actual =
                std::chrono::duration<double, std::milli>(delivery.times[k] - delivery.times[0]).count();
            // Early and late count alike. If frame 1 comes 39.2 ms after frame 0, its error
            // against the scheduled 38 ms is 1.2 ms.
            errors.push_back(std::fabs(actual - static_cast<double>(hourOffset(k))));
        }
    }
    std::sort(errors.begin(), errors.end());
    const size_t n = errors.size();
    state.counters["error_p50_ms"] = errors[n / 2];
    // A full run of 260 frames gives 259 errors, so this reads index 256 and the median index 129.
    state.counters["error_p99_ms"] = errors[std::min(n - 1, n * 99 / 100)];
    state.counters["error_max_ms"] = errors.back();
}
BENCHMARK(BM_PacingAtSpeedOne)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
