// TavLib_FileReadSeek: moves a running playback to a time offset. A
// recording has no index, so the seek estimates from the frame rate how
// many records lie between the current frame and the target, moves there
// by arithmetic, and then scans time records (28 bytes each; frame bytes
// are skipped): forward one record at a time, backward ten at a time. It
// ends on the last record at or before the target, or on record 0 for a
// target at or before the head.
#include <cstdlib>

#include "core/device_handle.h"
#include "core/locks.h"
#include "core/result_codes.h"
#include "platform/file_stream.h"
#include "recording/playback.h"
#include "recording/recording_format.h"
#include "recording/scaled_quotient.h"

namespace tavrin {

namespace {

constexpr int64_t kBackwardStepRecords = 10;

class Seek {
public:
    Seek(TavDevice* handle, uint8_t* timeRecord) TAV_REQUIRES(handle->fileMutex)
        : handle_(handle),
          file_(handle->recordingFile),
          timeRecord_(timeRecord),
          dataOffset_(handle->fileDataOffset),
          lastFrameOffset_(handle->fileLastFrameOffset) {}

    TavResult run(uint64_t target) TAV_REQUIRES(handle_->fileMutex) {
        const bool absolute = target <= handle_->fileHeadTimeOffset;
        int64_t move = absolute ? 0 : estimateMove(target);

        // The starting point.
        int64_t start;
        if (handle_->fileReadAtEnd) {
            if (!platform::fileSeekAbsolute(file_, lastFrameOffset_)) return TAV_FILE_IO_ERROR;
            start = static_cast<int64_t>(lastFrameOffset_);
            move += 1;
        } else {
            start = platform::fileTell(file_);
            if (start < 0) return TAV_FILE_IO_ERROR;
        }
        int64_t position = absolute ? static_cast<int64_t>(dataOffset_) : start + move * kRecordBytes;
        if (position < static_cast<int64_t>(dataOffset_)) position = static_cast<int64_t>(dataOffset_);
        // An estimate past the last whole record (a header rate above the
        // recording's real one, frames left out) starts at the last record;
        // the backward steps then find the target.
        if (position > static_cast<int64_t>(lastFrameOffset_)) position = static_cast<int64_t>(lastFrameOffset_);
        TavResult moved = moveBy(position - start);
        if (moved != TAV_OK) return moved;

        int64_t result = 0;
        const TavResult scanned = scan(target, absolute, result);
        if (scanned != TAV_OK) return scanned;

        if (!platform::fileSeekAbsolute(file_, static_cast<uint64_t>(result))) return TAV_FILE_IO_ERROR;
        handle_->fileReadAtEnd = 0;
        handle_->timeBase = 0;
        handle_->wakeCond->broadcast();
        return TAV_OK;
    }

private:
    // Records to move from the current frame, from the header's frame rate.
    // Forward it stops one short of the estimate, backward it goes two
    // further, so that the forward scan usually finishes the job.
    int64_t estimateMove(uint64_t target) const {
        const int64_t numerator = handle_->frameRateNumerator;
        const int64_t denominator = handle_->frameRateDenominator;
        if (denominator <= 0 || numerator < 0) return 0;  // no rate, no estimate
        const uint64_t current = handle_->fileCurrentTimeOffset;
        const bool forward = current < target;
        const uint64_t span = forward ? target - current : current - target;
        uint64_t records =
            scaledQuotient(span, static_cast<uint64_t>(numerator), static_cast<uint64_t>(denominator)) / 1000u;
        // No move can usefully exceed the file, and the clamp keeps the
        // arithmetic of hostile offsets and rates in range.
        const uint64_t limit = (lastFrameOffset_ - dataOffset_) / kRecordBytes + 2;
        if (records > limit) records = limit;
        const int64_t n = static_cast<int64_t>(records);
        if (forward) return n > 0 ? n - 1 : 0;
        return -(n + 2);
    }

    // A relative move of the stream. One that fails at the end of the file
    // lands on the last whole record instead.
    TavResult moveBy(int64_t offset) {
        if (offset == 0) return TAV_OK;
        if (platform::fileSeekRelative(file_, offset)) return TAV_OK;
        if (platform::fileAtEnd(file_) && platform::fileSeekAbsolute(file_, lastFrameOffset_)) return TAV_OK;
        return TAV_FILE_IO_ERROR;
    }

    // A read or skip inside a record failed: the end of the file or an error.
    TavResult failedInsideRecord() const { return platform::fileAtEnd(file_) ? TAV_END_OF_FILE : TAV_FILE_IO_ERROR; }

    TavResult scan(uint64_t target, bool absolute, int64_t& result) TAV_REQUIRES(handle_->fileMutex) {
        bool forward = false;
        int64_t candidate = 0;
        int64_t lastStepBackFrom = -1;
        for (;;) {
            int64_t z = platform::fileTell(file_);
            if (z < 0) return failedInsideRecord();
            if (z < static_cast<int64_t>(dataOffset_)) {
                if (!platform::fileSeekAbsolute(file_, dataOffset_)) return TAV_FILE_IO_ERROR;
                z = static_cast<int64_t>(dataOffset_);
            }

            uint8_t tag[kRecordTagBytes];
            const platform::IoResult tagRead = platform::fileRead(file_, tag, sizeof tag);
            if (tagRead == platform::IoResult::EndOfFile) {
                reachEndOfFile(handle_);  // the end callback runs here, on the seeking thread
                return TAV_END_OF_FILE;
            }
            if (tagRead != platform::IoResult::Ok || !isRecordTag(tag)) {
                handle_->fileError = TAV_INVALID_FILE_FORMAT;
                return TAV_INVALID_FILE_FORMAT;
            }
            if (!platform::fileSeekRelative(file_, kRawFrameBytes) ||
                platform::fileRead(file_, timeRecord_, kTimeRecordBytes) != platform::IoResult::Ok ||
                !platform::fileSeekRelative(file_, kTimeLineBytes - kTimeRecordBytes)) {
                const TavResult failed = failedInsideRecord();
                // A record cut short by the end of the file: the stream goes
                // back to its start, a record boundary, so that the thread and
                // the next seek go on from there (not from past the end, off
                // every boundary).
                if (failed == TAV_END_OF_FILE && !platform::fileSeekAbsolute(file_, static_cast<uint64_t>(z))) {
                    return TAV_FILE_IO_ERROR;
                }
                return failed;
            }
            const TimeRecord record = decodeTimeRecord(timeRecord_);
            handle_->fileCurrentTimeOffset = record.timeOffset;
            handle_->fileCurrentFrameNumber = record.frameNumber;
            storeDateTime(handle_->fileCurrentDateTime, record.dateTime);

            if (record.timeOffset <= target) {
                if (absolute) {
                    result = z;
                    return TAV_OK;
                }
                candidate = z;
                forward = true;
                continue;  // the following record
            }
            if (forward) {
                result = candidate;
                return TAV_OK;
            }
            if (lastStepBackFrom == z) {
                result = z;
                return TAV_OK;
            }
            int64_t back = z - kBackwardStepRecords * kRecordBytes;
            if (back < static_cast<int64_t>(dataOffset_)) back = static_cast<int64_t>(dataOffset_);
            lastStepBackFrom = z;
            const int64_t here = platform::fileTell(file_);
            if (here < 0) return TAV_FILE_IO_ERROR;
            const TavResult moved = moveBy(back - here);
            if (moved != TAV_OK) return moved;
        }
    }

    TavDevice* const handle_;
    platform::FileStream* const file_;
    uint8_t* const timeRecord_;
    const uint64_t dataOffset_;
    const uint64_t lastFrameOffset_;
};

// The seek, fileMutex held. The analysis cannot tell that the Seek's handle
// is `handle` (it sees a member of a new object), so it does not follow
// this body; the Seek's own members are checked against their REQUIRES.
TavResult seekHeld(TavDevice* handle, uint8_t* timeRecord, uint64_t timeOffset) TAV_REQUIRES(handle->fileMutex)
    TAV_NO_THREAD_SAFETY_ANALYSIS {
    return Seek(handle, timeRecord).run(timeOffset);
}

}  // namespace

}  // namespace tavrin

using namespace tavrin;

extern "C" {

TAV_API TavResult TAV_CALL TavLib_FileReadSeek(TavDevice* handle, uint64_t timeOffset) {
    if (handle == nullptr) return TAV_NULL_POINTER;
    clearErrorDetails(handle);
    if (handle->ready == 0) return TAV_DEVICE_NOT_READY;
    if (!handle->fileReadRunning) return TAV_INVALID_STATE;

    uint8_t* timeRecord = static_cast<uint8_t*>(std::malloc(kTimeRecordBytes));
    if (timeRecord == nullptr) return TAV_NO_MEMORY;
    TavResult result;
    {
        MutexGuard guard(*handle->fileMutex);
        // Stopped meanwhile: the stream may already be closed.
        result = handle->fileReadRunning && handle->recordingFile != nullptr ? seekHeld(handle, timeRecord, timeOffset)
                                                                             : TAV_INVALID_STATE;
    }
    std::free(timeRecord);
    return result;
}

}  // extern "C"
