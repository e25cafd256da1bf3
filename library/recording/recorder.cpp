// The recording writer. A recording is opened on a camera handle by
// TavLib_FileWriteSetup (active: frames come from capture through the
// receiver's frameHook) or TavLib_FileWritePassiveSetup (passive: the
// application adds frames). fileMutex serialises the records with the
// set-up and the close, so a record being written is finished before the
// file closes, and a frame arriving after the stop writes nothing.
#include "recording/recorder.h"

#include <cstdlib>
#include <cstring>

#include "core/device_handle.h"
#include "core/locks.h"
#include "core/result_codes.h"
#include "device/sample_grabber.h"
#include "platform/clock.h"
#include "platform/file_stream.h"
#include "recording/recording_format.h"
#include "core/telemetry.h"

namespace tavrin {

namespace {

// The reader takes at most nine decimal digits per number and no sign, so a
// rate outside this range would make a recording that cannot be played.
constexpr int32_t kLargestRateValue = 999999999;

bool rateIsWritable(int32_t value) { return value >= 0 && value <= kLargestRateValue; }

// Byte offset of the first footer word, the telemetry marker.
constexpr int64_t kMarkerOffset = 9600;

bool carriesTelemetry(const unsigned char* frame) { return footerWord(frame + kMarkerOffset, 0) == kTelemetryMarker; }

// The handle's recording is open for writing (fileMutex held).
bool recordingOpenForWriting(const TavDevice* handle) TAV_REQUIRES(handle->fileMutex) {
    return handle->recordingFile != nullptr && handle->fileWriteReady != 0;
}

// TavLib_FileWriteSetup's work once the handle is checked, fileMutex held:
// opens the file, writes its header (with the handle's frame rate) and
// marks the recording open, active or passive.
TavResult openRecording(TavDevice* handle, const wchar_t* path, bool passive) TAV_REQUIRES(handle->fileMutex) {
    if (handle->recordingFile != nullptr) return TAV_INVALID_STATE;

    platform::FileStream* file = platform::fileOpen(path, platform::FileMode::WriteBinary);
    if (file == nullptr) return TAV_FILE_IO_ERROR;

    char header[kStreamHeaderCapacity];
    const size_t headerLength =
        formatStreamHeader(header, sizeof header, handle->frameWidth, handle->frameHeight + handle->footerLines + 1,
                           handle->frameRateNumerator, handle->frameRateDenominator, TavLib_GetLibVersion(),
                           handle->identity.vendorID, handle->identity.productID);
    if (headerLength == 0 || !platform::fileWrite(file, header, headerLength)) {
        platform::fileClose(file);
        return TAV_FILE_IO_ERROR;
    }

    const uint32_t lineSize = static_cast<uint32_t>(handle->frameWidth) * 2u;
    // Never smaller than the time record that the writer fills in.
    const size_t allocation = lineSize < kTimeRecordBytes ? kTimeRecordBytes : lineSize;
    uint8_t* line = static_cast<uint8_t*>(std::calloc(1, allocation));
    if (line == nullptr) {
        platform::fileClose(file);
        return TAV_NO_MEMORY;
    }
    std::free(handle->timeLineBuffer);
    handle->timeLineBuffer = line;
    handle->timeLineSize = lineSize;
    handle->recordingFile = file;
    handle->fileError = 0;
    handle->fileWritePassive = passive ? 1 : 0;
    handle->fileWriteReady = 1;
    return TAV_OK;
}

}  // namespace

void writeRecordedFrame(TavDevice* handle, const unsigned char* frame, int32_t length) {
    const uint64_t tick = platform::tickMilliseconds();
    // The time base is the tick of the first frame that arrives, even one
    // that is then skipped. Set under fileMutex, so that of several threads
    // racing for it only the first sets it; later frames do not lock here.
    if (handle->timeBase.load() == 0) {
        MutexGuard guard(*handle->fileMutex);
        if (handle->timeBase.load() == 0) handle->timeBase = tick;
    }

    // Only whole raw frames are written: one record of another size would
    // shift every later record and make the rest of the file unreadable. A
    // shorter frame is not even read up to its marker.
    if (frame == nullptr || length != kRawFrameBytes) return;
    if (!carriesTelemetry(frame)) return;

    MutexGuard guard(*handle->fileMutex);
    if (!recordingOpenForWriting(handle) || handle->timeLineBuffer == nullptr) return;

    // Frames added from several threads take their tick before the lock, so
    // a later record may carry a tick a little before the base; its offset
    // is 0 then rather than a wrapped-around value.
    // A restart (TavLib_FileWriteStart) between the test above and here
    // cleared the base again: this frame is the first of the new timing.
    uint64_t base = handle->timeBase.load();
    if (base == 0) handle->timeBase = base = tick;
    TimeRecord record;
    record.timeOffset = tick > base ? tick - base : 0;
    record.frameNumber = ++handle->frameCounter;
    platform::localDateTime(&record.dateTime);
    encodeTimeRecord(record, handle->timeLineBuffer);

    // Write failures are not reported; a record cut short here is the
    // reader's end of file. The next frame is tried as usual.
    platform::FileStream* file = handle->recordingFile;
    if (!platform::fileWrite(file, kRecordTag, kRecordTagBytes)) return;
    if (!platform::fileWrite(file, frame, static_cast<size_t>(length))) return;
    platform::fileWrite(file, handle->timeLineBuffer, handle->timeLineSize);
}

}  // namespace tavrin

using namespace tavrin;

extern "C" {

TAV_API TavResult TAV_CALL TavLib_FileWriteSetup(TavDevice* handle, const wchar_t* path) {
    if (handle == nullptr) return TAV_NULL_POINTER;
    clearErrorDetails(handle);
    if (handle->ready == 0) return TAV_DEVICE_NOT_READY;
    // A playback handle's one stream field holds the recording it plays; a
    // stopped playback handle cannot take a second role with it.
    if (handle->isPlayback != 0) return TAV_INVALID_STATE;

    MutexGuard guard(*handle->fileMutex);
    return openRecording(handle, path, false);
}

TAV_API TavResult TAV_CALL TavLib_FileWritePassiveSetup(TavDevice* handle, const wchar_t* path, int32_t numerator,
                                                        int32_t denominator) {
    if (handle == nullptr) return TAV_NULL_POINTER;
    {
        MutexGuard guard(*handle->fileMutex);
        // Refused before anything changes, so a playback handle keeps its rate.
        if (handle->recordingFile != nullptr || handle->isPlayback != 0) return TAV_INVALID_STATE;
    }
    if (!rateIsWritable(numerator) || !rateIsWritable(denominator)) return TAV_INVALID_VALUE;
    clearErrorDetails(handle);
    if (handle->ready == 0) return TAV_DEVICE_NOT_READY;

    // The rest under fileMutex: a recording another thread set up since the
    // test above is refused here before the rate changes, and the passive
    // mark is set with the recording, never apart from it.
    MutexGuard guard(*handle->fileMutex);
    if (handle->recordingFile != nullptr) return TAV_INVALID_STATE;
    handle->frameRateNumerator = numerator;
    handle->frameRateDenominator = denominator;
    const TavResult result = openRecording(handle, path, true);
    if (result != TAV_OK) {
        handle->frameRateNumerator = 0;
        handle->frameRateDenominator = 0;
    }
    return result;
}

TAV_API TavResult TAV_CALL TavLib_FileWriteStart(TavDevice* handle) {
    if (handle == nullptr) return TAV_NULL_POINTER;
    clearErrorDetails(handle);
    if (handle->ready == 0) return TAV_DEVICE_NOT_READY;

    MutexGuard guard(*handle->fileMutex);
    if (!recordingOpenForWriting(handle)) return TAV_INVALID_STATE;
    const bool active = handle->fileWritePassive == 0;
    if (active && handle->grabberCallback == nullptr) return TAV_INVALID_STATE;

    // Numbering restarts at 1 and offsets at 0 from the next frame on.
    handle->timeBase = 0;
    handle->frameCounter = 0;
    if (active) handle->grabberCallback->frameHook = &writeRecordedFrame;
    return TAV_OK;
}

TAV_API TavResult TAV_CALL TavLib_FileWriteStop(TavDevice* handle) {
    if (handle == nullptr) return TAV_NULL_POINTER;
    clearErrorDetails(handle);
    if (handle->ready == 0) return TAV_DEVICE_NOT_READY;

    bool active;
    {
        MutexGuard guard(*handle->fileMutex);
        if (!recordingOpenForWriting(handle)) return TAV_INVALID_STATE;
        active = handle->fileWritePassive == 0;
    }
    // Unhooked without the lock: a frame already inside the writer finishes
    // its record before the close below, or finds the recording closed.
    if (active && handle->grabberCallback != nullptr) handle->grabberCallback->frameHook = nullptr;

    MutexGuard guard(*handle->fileMutex);
    handle->fileWritePassive = 0;
    const bool closed = platform::fileClose(handle->recordingFile);
    handle->recordingFile = nullptr;  // the stream is gone whether or not the close succeeded
    std::free(handle->timeLineBuffer);
    handle->timeLineBuffer = nullptr;
    return closed ? handle->fileError.load() : TAV_FILE_IO_ERROR;
}

TAV_API TavResult TAV_CALL TavLib_FileWritePassiveAdd(TavDevice* handle, const unsigned char* frame, int32_t length) {
    if (handle == nullptr) return TAV_NULL_POINTER;
    clearErrorDetails(handle);
    if (handle->ready == 0) return TAV_DEVICE_NOT_READY;
    if (frame == nullptr) return TAV_NULL_POINTER;
    writeRecordedFrame(handle, frame, length);
    return TAV_OK;
}

}  // extern "C"
