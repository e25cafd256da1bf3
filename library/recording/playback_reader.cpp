// The playback reader: opens a recording as a playback handle, starts and
// stops its playback thread, and answers pause, resume, speed and the file
// getters.
#include <cstdlib>
#include <new>

#include "core/device_handle.h"
#include "core/frame_delivery.h"
#include "core/locks.h"
#include "platform/file_stream.h"
#include "platform/fine_clock.h"
#include "platform/thread.h"
#include "recording/playback.h"
#include "recording/recording_format.h"

namespace tavrin {

namespace {

// Pause and resume give the thread this long to report that it entered or
// left its pause; the wait ends at the report. Bounded, because the thread
// may be inside a frame callback that is itself waiting for the caller.
constexpr uint64_t kHandOverMicroseconds = 1000;

// Waits on pauseCond (fileMutex held once by the caller) until `done` holds
// or the hand-over time has passed.
void awaitHandOver(TavDevice* handle, bool (*done)(const TavDevice*)) TAV_REQUIRES(handle->fileMutex) {
    const uint64_t deadline = platform::tickMicroseconds() + kHandOverMicroseconds;
    while (!done(handle)) {
        const uint64_t now = platform::tickMicroseconds();
        if (now >= deadline) return;
        handle->pauseCond->wait(*handle->fileMutex, static_cast<uint32_t>((deadline - now + 999) / 1000));
    }
}

// The thread's answer to a resume: it left its pause (or a new pause came,
// or it ended).
bool resumeAnswered(const TavDevice* handle) TAV_REQUIRES(handle->fileMutex) {
    return !handle->fileReadPauseReached || handle->fileReadPaused || handle->fileReadThreadEnded ||
           !handle->fileReadRunning;
}

// What opening a recording learns from its header and first and last records.
struct OpenedRecording {
    StreamHeader header;
    uint64_t dataOffset;
    uint64_t lastFrameOffset;
    TimeRecord head;
    TimeRecord last;
};

// Reads the time record of the record at the stream's position and moves
// the stream back to `returnTo`.
bool readTimeRecordAt(platform::FileStream* file, uint64_t returnTo, TimeRecord& out) {
    uint8_t bytes[kTimeRecordBytes];
    if (!platform::fileSeekRelative(file, kRecordTagBytes + kRawFrameBytes)) return false;
    if (platform::fileRead(file, bytes, sizeof bytes) != platform::IoResult::Ok) return false;
    if (!platform::fileSeekAbsolute(file, returnTo)) return false;
    out = decodeTimeRecord(bytes);
    return true;
}

TavResult readRecordingLayout(platform::FileStream* file, int64_t fileSize, OpenedRecording& out) {
    char line[kStreamHeaderMaxLength + 1];
    const size_t length = platform::fileReadLine(file, line, sizeof line);
    if (parseStreamHeader(line, length, &out.header) != TAV_OK) return TAV_INVALID_FILE_FORMAT;
    const int64_t dataOffset = platform::fileTell(file);
    if (dataOffset < 0) return TAV_INVALID_FILE_FORMAT;
    out.dataOffset = static_cast<uint64_t>(dataOffset);

    // Record 0's time record; too few bytes for it is an I/O error.
    if (!readTimeRecordAt(file, out.dataOffset, out.head)) return TAV_FILE_IO_ERROR;

    // Whole records only: a record cut short at the end is not counted.
    const int64_t records = fileSize > dataOffset ? (fileSize - dataOffset) / kRecordBytes : 0;
    if (records == 0) return TAV_INVALID_FILE_FORMAT;
    if (!platform::fileSeekRelative(file, (records - 1) * kRecordBytes)) return TAV_FILE_IO_ERROR;
    const int64_t lastFrameOffset = platform::fileTell(file);
    if (lastFrameOffset < 0) return TAV_FILE_IO_ERROR;
    out.lastFrameOffset = static_cast<uint64_t>(lastFrameOffset);
    if (!readTimeRecordAt(file, out.dataOffset, out.last)) return TAV_FILE_IO_ERROR;
    return TAV_OK;
}

void setCameraGeometry(TavDevice* handle) {
    handle->frameWidth = 80;
    handle->frameHeight = 60;
    handle->footerLines = 4;
    handle->telemetryDataLines = 3;
    handle->pixelCount = 4800;
    handle->imageBytes = 9600;
}

TavResult openPlayback(platform::FileStream* file, TavDevice* handle, FrameCallback frameCallback,
                       FileEndCallback endCallback, void* context, int64_t fileSize) {
    OpenedRecording opened{};
    const TavResult layout = readRecordingLayout(file, fileSize, opened);
    if (layout != TAV_OK) return layout;
    setCameraGeometry(handle);

    handle->pauseCond = new (std::nothrow) PInProcCond;
    handle->wakeCond = new (std::nothrow) PInProcCond;
    if (handle->pauseCond == nullptr || handle->wakeCond == nullptr) return TAV_NO_MEMORY;

    handle->ready = 1;
    handle->isPlayback = 1;
    handle->delivery = &kPlaybackDelivery;
    {
        // No other thread knows the handle yet; the lock is taken for the
        // record's rule, which the analysis checks.
        MutexGuard guard(*handle->fileMutex);
        handle->recordingFile = file;
    }
    handle->fileFrameCallback = frameCallback;
    handle->fileEndCallback = endCallback;
    handle->fileContext = context;
    handle->fileDataOffset = opened.dataOffset;
    handle->fileLastFrameOffset = opened.lastFrameOffset;
    handle->fileHeadTimeOffset = opened.head.timeOffset;
    handle->fileHeadDateTime = opened.head.dateTime;
    handle->fileTimeLength = opened.last.timeOffset;
    handle->fileFrames = opened.last.frameNumber;
    // The reader takes at most nine decimal digits, so the rate fits.
    handle->frameRateNumerator = static_cast<int32_t>(opened.header.rateNumerator);
    handle->frameRateDenominator = static_cast<int32_t>(opened.header.rateDenominator);
    handle->identity.vendorID = opened.header.vendorID;
    handle->identity.productID = opened.header.productID;
    return TAV_OK;
}

bool isPlaybackHandle(const TavDevice* handle) { return handle != nullptr && handle->isPlayback != 0; }

}  // namespace

const FrameDelivery kPlaybackDelivery = {&startPlayback, &stopPlayback, &onPlaybackThread};

TavResult openPlaybackStream(TavDevice** outHandle, platform::FileStream* file, FrameCallback frameCallback,
                             FileEndCallback endCallback, void* context) {
    const int64_t fileSize = platform::fileSize(file);
    if (fileSize < 0) {
        platform::fileClose(file);
        return TAV_FILE_IO_ERROR;
    }
    if (outHandle == nullptr || frameCallback == nullptr || endCallback == nullptr) {
        platform::fileClose(file);
        return TAV_INVALID_VALUE;
    }
    TavDevice* handle = nullptr;
    if (createHandle(&handle) != TAV_OK) {
        platform::fileClose(file);
        return TAV_NO_MEMORY;
    }
    const TavResult result = openPlayback(file, handle, frameCallback, endCallback, context, fileSize);
    if (result != TAV_OK) {
        {
            MutexGuard guard(*handle->fileMutex);
            handle->recordingFile = nullptr;
        }
        platform::fileClose(file);
        TavLib_Release(handle);
        return result;
    }
    *outHandle = handle;
    return TAV_OK;
}

TavResult startPlayback(TavDevice* handle) {
    MutexGuard guard(*handle->fileMutex);
    if (handle->isPlayback == 0 || handle->fileReadRunning || handle->recordingFile == nullptr) {
        return TAV_INVALID_STATE;
    }
    handle->fileReadPaused = 0;
    handle->fileReadPauseReached = 0;
    handle->fileReadAtEnd = 0;
    handle->fileReadEndReached = 0;
    handle->fileReadThreadEnded = 0;
    handle->fileReadRunning = 1;
    handle->timeBase = 0;
    // The thread begins by taking fileMutex, so it sees playbackThread set.
    platform::Thread* thread = platform::threadCreate(&runPlaybackThread, handle);
    if (thread == nullptr) {
        handle->fileReadRunning = 0;  // stays stopped, and can be started again
        return TAV_NO_MEMORY;
    }
    handle->playbackThread = thread;
    return TAV_OK;
}

TavResult stopPlayback(TavDevice* handle) {
    platform::Thread* thread;
    {
        MutexGuard guard(*handle->fileMutex);
        if (handle->recordingFile == nullptr || !handle->fileReadRunning) return TAV_INVALID_STATE;
        handle->fileReadRunning = 0;
        handle->fileReadPaused = 0;
        handle->pauseCond->broadcast();
        handle->wakeCond->broadcast();
        thread = handle->playbackThread;
    }
    platform::threadJoin(thread);
    platform::threadClose(thread);

    MutexGuard guard(*handle->fileMutex);
    handle->playbackThread = nullptr;
    const bool closed = platform::fileClose(handle->recordingFile);
    // The stream is gone whether or not its close succeeded; keeping the
    // pointer would close it a second time at release.
    handle->recordingFile = nullptr;
    return closed ? TAV_OK : TAV_FILE_IO_ERROR;
}

bool onPlaybackThread(TavDevice* handle) {
    if (insideEndCallback(handle)) return true;
    MutexGuard guard(*handle->fileMutex);
    return platform::threadIsCurrent(handle->playbackThread);
}

void requestResume(TavDevice* handle) {
    handle->fileReadPaused = 0;
    // At the end of the file only the request is cleared.
    if (handle->fileReadAtEnd) return;
    handle->timeBase = 0;
    handle->wakeCond->broadcast();
}

}  // namespace tavrin

using namespace tavrin;

extern "C" {

TAV_API TavResult TAV_CALL TavLib_FileReadSetup(TavDevice** outHandle, const wchar_t* path, FrameCallback frameCallback,
                                                FileEndCallback endCallback, void* context) {
    platform::FileStream* file = platform::fileOpen(path, platform::FileMode::ReadBinary);
    if (file == nullptr) return TAV_FILE_IO_ERROR;
    return openPlaybackStream(outHandle, file, frameCallback, endCallback, context);
}

TAV_API void TAV_CALL TavLib_FileReadPause(TavDevice* handle) {
    if (!isPlaybackHandle(handle)) return;
    MutexGuard guard(*handle->fileMutex);
    handle->fileReadPaused = 1;
    // The thread enters its pause at its next pause test; the wake-up ends
    // a wait for a frame's time. The call then waits for the thread's report
    // (briefly: see kHandOverMicroseconds), except inside the handle's own
    // callbacks, where the thread cannot answer before the call returns.
    handle->wakeCond->broadcast();
    if (onPlaybackThread(handle)) return;
    awaitHandOver(handle, &playbackHeld);
}

TAV_API void TAV_CALL TavLib_FileReadResume(TavDevice* handle) {
    if (!isPlaybackHandle(handle)) return;
    MutexGuard guard(*handle->fileMutex);
    if (!handle->fileReadRunning) return;
    requestResume(handle);
    if (handle->fileReadAtEnd || onPlaybackThread(handle)) return;
    // Until the thread reports that it left its pause (or a new pause came).
    awaitHandOver(handle, &resumeAnswered);
}

TAV_API void TAV_CALL TavLib_SetFileReadSpeed(TavDevice* handle, double speed) {
    // Negative speeds, and values that are not numbers, are ignored.
    if (handle == nullptr || !(speed >= 0)) return;
    MutexGuard guard(*handle->fileMutex);
    handle->fileReadSpeed = speed;
    // On a camera handle timeBase belongs to the recorder.
    if (handle->isPlayback != 0) handle->timeBase = 0;
}

TAV_API double TAV_CALL TavLib_GetFileReadSpeed(TavDevice* handle) {
    if (handle == nullptr) return 0.0;
    MutexGuard guard(*handle->fileMutex);
    return handle->fileReadSpeed;
}

TAV_API uint64_t TAV_CALL TavLib_GetFileTimeLength(TavDevice* handle) {
    return handle == nullptr ? 0 : handle->fileTimeLength;
}

TAV_API uint64_t TAV_CALL TavLib_GetFileHeadTimeOffset(TavDevice* handle) {
    return handle == nullptr ? 0 : handle->fileHeadTimeOffset;
}

TAV_API uint64_t TAV_CALL TavLib_GetFileCurrentTimeOffset(TavDevice* handle) {
    return handle == nullptr ? 0 : handle->fileCurrentTimeOffset.load();
}

TAV_API uint32_t TAV_CALL TavLib_GetFileFrames(TavDevice* handle) { return handle == nullptr ? 0 : handle->fileFrames; }

TAV_API uint32_t TAV_CALL TavLib_GetFileCurrentFrameNumber(TavDevice* handle) {
    return handle == nullptr ? 0 : handle->fileCurrentFrameNumber.load();
}

TAV_API void TAV_CALL TavLib_GetFileHeadDateTime(TavDevice* handle, TavDateTime* out) {
    if (handle == nullptr || out == nullptr) return;
    *out = handle->fileHeadDateTime;
}

TAV_API void TAV_CALL TavLib_GetFileCurrentDateTime(TavDevice* handle, TavDateTime* out) {
    if (handle == nullptr || out == nullptr) return;
    *out = loadDateTime(handle->fileCurrentDateTime);
}

TAV_API int32_t TAV_CALL TavLib_GetFileReadPaused(TavDevice* handle) {
    return handle == nullptr ? 0 : static_cast<int32_t>(handle->fileReadPaused.load());
}

TAV_API int32_t TAV_CALL TavLib_GetFileError(TavDevice* handle) {
    return handle == nullptr ? 0 : handle->fileError.load();
}

}  // extern "C"
