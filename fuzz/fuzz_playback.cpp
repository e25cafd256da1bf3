// Fuzz target: arbitrary bytes opened as a recording and played back, with
// seeks, pauses, resumes, speed changes and a gain-window scan from the
// application's thread, and seeks that loop the recording from the
// end-of-file callback. Every call answers with one of its result codes
// and the playback always stops; a well-formed recording (see
// recording_input.h) never ends in a damaged-record error, whatever the
// calls. The recording is played from memory, and paced by a clock whose
// time passes only while the playback thread waits for a frame's time: a
// paced input plays through however far apart its records lie, in no real
// time.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/file_stream.h"
#include "recording/pacing_clock.h"
#include "support/virtual_pacing_clock.h"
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

// A seek of a well-formed recording meets no damaged record and no I/O error.
bool isSeekResult(TavResult result, bool wellFormed) {
    if (wellFormed) return result == TAV_OK || result == TAV_END_OF_FILE;
    return result == TAV_OK || result == TAV_FILE_IO_ERROR || result == TAV_INVALID_FILE_FORMAT ||
           result == TAV_END_OF_FILE;
}

struct Session {
    bool wellFormed = false;
    std::atomic<int> loopsLeft{0};
    std::atomic<uint32_t> frames{0};
    std::atomic<uint32_t> sum{0};
};

void TAV_CALL onFrame(TavDevice*, const unsigned char* frame, int32_t length, void* context) {
    Session* session = static_cast<Session*>(context);
    check(length == 10240);
    uint32_t sum = 0;
    for (int32_t i = 0; i < length; ++i) sum += frame[i];  // every byte is readable
    session->sum += sum;
    ++session->frames;
}

void TAV_CALL onEnd(TavDevice* device, void* context) {
    Session* session = static_cast<Session*>(context);
    if (session->loopsLeft-- > 0) {
        const TavResult result = TavLib_FileReadSeek(device, TavLib_GetFileHeadTimeOffset(device));
        check(isSeekResult(result, session->wellFormed));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static tavtest::VirtualPacingClock clock;
    tavrin::setPacingClock(&clock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tavfuzz::FuzzInput input;
    tavfuzz::parseInput(data, size, input);

    Session session;
    session.wellFormed = input.wellFormed;
    session.loopsLeft = input.endLoops();
    TavDevice* handle = nullptr;
    tavrin::platform::FileStream* stream = tavrin::platform::fileOpenMemory(input.file.data(), input.file.size());
    check(stream != nullptr);
    const TavResult opened = tavrin::openPlaybackStream(&handle, stream, &onFrame, &onEnd, &session);
    check(opened == TAV_OK || opened == TAV_FILE_IO_ERROR || opened == TAV_INVALID_FILE_FORMAT);
    if (opened != TAV_OK) {
        check(handle == nullptr);
        return 0;
    }
    check(TavLib_GetFileReadPaused(handle) == 0 && TavLib_GetFileError(handle) == 0);
    TavLib_SetFileReadSpeed(handle, input.paced() ? 1.0 : 0.0);
    check(TavLib_CaptureStart(handle) == TAV_OK);

    // The gain-window target works the scans in depth, several to a
    // recording; here the first scan of an input meets the playback in
    // whatever state the calls before it left, and the ones after it read
    // the position instead (each scan decodes its whole stretch: more of
    // them would be most of the target's time and reach nothing the scans'
    // own target does not).
    int scansLeft = 1;
    for (const tavfuzz::Operation& op : input.operations) {
        int kind = op.kind % 6;
        if (kind == 4 && scansLeft-- <= 0) kind = 5;
        switch (kind) {
            case 0: check(isSeekResult(TavLib_FileReadSeek(handle, op.argument), input.wellFormed)); break;
            case 1: TavLib_FileReadPause(handle); break;
            case 2: TavLib_FileReadResume(handle); break;
            case 3:
                TavLib_SetFileReadSpeed(handle, input.paced() ? static_cast<double>(op.argument % 8) / 2.0 : 0.0);
                break;
            case 4: {
                const TavResult result = TavLib_FileTimeBasedAGCSetup(
                    handle, static_cast<int32_t>(op.argument & 1), static_cast<uint32_t>((op.argument >> 1) % 6),
                    (op.argument >> 8) & 0xFFFF, (op.argument >> 24) & 0xFFFFFF);
                check(result == TAV_OK || result == TAV_INVALID_VALUE || result == TAV_NOT_ENOUGH_SIZE ||
                      (result == TAV_FILE_IO_ERROR && !input.wellFormed));
                break;
            }
            default: {
                TavDateTime when;
                TavLib_GetFileCurrentDateTime(handle, &when);
                (void)TavLib_GetFileCurrentTimeOffset(handle);
                (void)TavLib_GetFileCurrentFrameNumber(handle);
                break;
            }
        }
    }

    const TavResult stopped = TavLib_CaptureStop(handle);
    check(stopped == TAV_OK);
    const int32_t error = TavLib_GetFileError(handle);
    check(error == 0 || error == TAV_NO_MEMORY || error == TAV_FILE_IO_ERROR || error == TAV_INVALID_FILE_FORMAT);
    // A playback of a well-formed recording that kills itself is a fault.
    if (input.wellFormed) check(error == 0);
    TavLib_Release(handle);
    return 0;
}
