// Fuzz target: the gain-window scan over arbitrary bytes opened as a
// recording, both windows with any step and time window, under changing
// decode settings. A stored window always satisfies what decoding relies on.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/device_handle.h"
#include "platform/file_stream.h"
#include "recording/playback.h"
#include "recording_input.h"
#include "tavrin.h"

namespace {

// Aborts with the line of the check that failed.
void check(bool condition, int line = __builtin_LINE()) {
    if (condition) return;
    std::fprintf(stderr, "check failed at %s:%d\n", __FILE__, line);
    std::abort();
}

// Empty on purpose: the target never calls TavLib_CaptureStart, so the scans work on a handle
// whose playback has not been started.
void TAV_CALL onFrame(TavDevice*, const unsigned char*, int32_t, void*) {}
void TAV_CALL onEnd(TavDevice*, void*) {}

// Tests each window only while its valid flag is nonzero, so a handle that holds no window yet
// passes.
void checkWindows(const TavDevice* handle) {
    if (handle->timeBasedNonLinearValid != 0) {
        check(handle->timeBasedNonLinearTable != nullptr);
        check(handle->timeBasedNonLinearHigh > handle->timeBasedNonLinearLow);
        // With the check above, the span must be a nonzero multiple of 1024: 27648 to 29696 passes
        // with 2048.
        check((handle->timeBasedNonLinearHigh - handle->timeBasedNonLinearLow) % 1024 == 0);
        uint32_t shares = 0;
        for (int bin = 0; bin < 32; ++bin) {
            // Each base must equal the sum of the shares before it: shares 100, 0, 50 need bases
            // 0, 100, 100.
            check(handle->timeBasedNonLinearTable[bin].base == shares);
            shares += handle->timeBasedNonLinearTable[bin].share;
        }
        check(shares <= 1024);
    }
    // Equal bounds pass here, unlike the non-linear ones, since a stretch of one uniform value has
    // the same minimum and maximum.
    if (handle->timeBasedLinearValid != 0) check(handle->timeBasedLinearMax >= handle->timeBasedLinearMin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tavfuzz::FuzzInput input;
    tavfuzz::parseInput(data, size, input);

    // The recording is read from memory.
    TavDevice* handle = nullptr;
    tavrin::platform::FileStream* stream = tavrin::platform::fileOpenMemory(input.file.data(), input.file.size());
    check(stream != nullptr);
    if (tavrin::openPlaybackStream(&handle, stream, &onFrame, &onEnd, nullptr) != TAV_OK) return 0;
    // Starts on raw counts; an operation of kind 2 with an even argument switches to temperatures.
    TavLib_SetColorizeByRaw(handle, 1);

    for (const tavfuzz::Operation& op : input.operations) {
        const uint64_t a = op.argument;
        switch (op.kind % 4) {
            case 0:
            case 1: {
                const uint32_t step = static_cast<uint32_t>(a & 0xF);
                const uint64_t from = (a >> 4) & 0xFFFFF;
                // Bit 63 replaces the 24-bit end, at most 16777215 ms, with the largest offset
                // there is, to try the window's upper extreme.
                const uint64_t to = (a >> 63) != 0 ? UINT64_MAX : (a >> 24) & 0xFFFFFF;
                const TavResult result = TavLib_FileTimeBasedAGCSetup(handle, op.kind % 4, step, from, to);
                check(result == TAV_OK || result == TAV_INVALID_VALUE || result == TAV_NOT_ENOUGH_SIZE ||
                      result == TAV_FILE_IO_ERROR || result == TAV_NO_MEMORY);
                // Checked in one direction only, because a nonzero step can also give
                // TAV_INVALID_VALUE when a non-linear scan meets image values of 64512 or more.
                if (step == 0) check(result == TAV_INVALID_VALUE);
                // Runs after failed scans too, so whatever window the handle still marks valid
                // must remain consistent.
                checkWindows(handle);
                break;
            }
            case 2: TavLib_SetColorizeByRaw(handle, static_cast<int>(a & 1)); break;
            default:
                TavLib_SetNoiseFilter(handle, static_cast<int>(a & 1));
                TavLib_SetCircumferenceCorrection(handle, static_cast<int>((a >> 1) & 1));
                break;
        }
    }
    TavLib_Release(handle);
    return 0;
}
