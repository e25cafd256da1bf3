// The playback thread: one per started playback handle. It reads the
// records in order, paces them by their recorded offsets scaled by the
// speed, and hands each frame to the application's frame callback.
//
// It holds fileMutex while it reads a record and while it waits (the waits
// release it), and lets it go for pacing and for the frame callback: one
// guard for the thread's life, with unlocked regions inside it. Seek,
// resume and speed changes reach it through timeBase (0: restart pacing)
// and a broadcast on wakeCond; pause through fileReadPaused; stop through
// fileReadRunning. Pacing is measured on the pacing clock (the platform's
// microsecond tick unless another is installed), so that a frame lands
// within a fraction of a millisecond of its time.
//
// The thread reports on pauseCond (a broadcast, fileMutex held) whenever it
// starts or stops keeping off the stream: as it enters and leaves its pause,
// as it enters and leaves the end-of-file wait, and as it ends. Pause, resume
// and the gain-window set-up wait on that report instead of a fixed time.
#include <cstdlib>

#include "core/device_handle.h"
#include "core/locks.h"
#include "platform/file_stream.h"
#include "platform/sync.h"
#include "recording/pacing_clock.h"
#include "recording/playback.h"
#include "recording/recording_format.h"

namespace tavrin {

namespace {

// Waits with nothing to time (pause, end of file) re-test their condition
// in slices of this length.
constexpr uint32_t kIdleSliceMilliseconds = 1000;

enum class RecordRead { Ok, EndOfFile, Failed };

class PlaybackThread {
public:
    PlaybackThread(TavDevice* handle, uint8_t* frame, uint8_t* line)
        : handle_(handle), frame_(frame), line_(line) {}

    void run() {
        t0_ = pacingClock().now();
        MutexGuard guard(*handle_->fileMutex);
        while (handle_->fileReadRunning) {
            int32_t failure = TAV_OK;
            const RecordRead read = readRecord(failure);
            if (read == RecordRead::EndOfFile) {
                endOfFile();
                continue;
            }
            if (read == RecordRead::Failed) {
                // Ends silently; the application learns of it through
                // TavLib_GetFileError and stops playback as usual.
                handle_->fileError = failure;
                break;
            }
            if (handle_->fileReadPaused) {
                pause();  // the record just read is not delivered
                continue;
            }

            const TimeRecord record = decodeTimeRecord(line_);
            handle_->fileCurrentTimeOffset = record.timeOffset;
            handle_->fileCurrentFrameNumber = record.frameNumber;
            storeDateTime(handle_->fileCurrentDateTime, record.dateTime);
            // Pacing restarts at this frame after a start, seek, resume,
            // speed change, pause or the end of the file, and also when the
            // offsets go back (a recording whose recorder was restarted).
            if (handle_->timeBase.load() == 0 || record.timeOffset < previousOffset_) {
                handle_->timeBase = pacingMark(record.timeOffset);
                t0_ = pacingClock().now();
            }
            previousOffset_ = record.timeOffset;
            const uint64_t mark = handle_->timeBase.load();

            bool pauseNow = false;
            {
                const MutexUnlocked unlocked(*handle_->fileMutex);
                pace(record.timeOffset, mark);
                // A seek, resume or speed change came while the frame waited.
                if (handle_->timeBase.load() != mark) continue;
                pauseNow = handle_->fileReadPaused;
                if (!pauseNow) {
                    handle_->fileFrameCallback(handle_, frame_, static_cast<int32_t>(kRawFrameBytes),
                                               handle_->fileContext);
                }
            }
            if (pauseNow) pause();
        }
        handle_->fileReadThreadEnded = 1;
        handle_->pauseCond->broadcast();
    }

private:
    // Reads the tag, the frame and the time line of the next record.
    RecordRead readRecord(int32_t& failure) TAV_REQUIRES(handle_->fileMutex) {
        platform::FileStream* file = handle_->recordingFile;
        uint8_t tag[kRecordTagBytes];
        platform::IoResult result = platform::fileRead(file, tag, sizeof tag);
        if (result == platform::IoResult::EndOfFile) return RecordRead::EndOfFile;
        if (result != platform::IoResult::Ok || !isRecordTag(tag)) {
            failure = TAV_INVALID_FILE_FORMAT;
            return RecordRead::Failed;
        }
        result = platform::fileRead(file, frame_, kRawFrameBytes);
        if (result == platform::IoResult::EndOfFile) return RecordRead::EndOfFile;
        if (result != platform::IoResult::Ok) {
            failure = platform::fileLastErrorNumber(file) != 0 ? TAV_FILE_IO_ERROR : TAV_INVALID_FILE_FORMAT;
            return RecordRead::Failed;
        }
        result = platform::fileRead(file, line_, kTimeLineBytes);
        if (result == platform::IoResult::EndOfFile) return RecordRead::EndOfFile;
        if (result != platform::IoResult::Ok) {
            failure = TAV_FILE_IO_ERROR;
            return RecordRead::Failed;
        }
        return RecordRead::Ok;
    }

    // Microseconds from the pacing origin to the frame at the current speed;
    // an offset absurdly far ahead is held for as long as the counter can
    // tell (a stop or seek still ends the wait).
    static uint64_t dueMicroseconds(uint64_t timeOffset, uint64_t mark, double speed) {
        const uint64_t origin = pacingOrigin(mark);
        const uint64_t difference = timeOffset > origin ? timeOffset - origin : 0;
        const double due = static_cast<double>(difference) * 1000.0 / speed;
        if (!(due < 4.0e18)) return static_cast<uint64_t>(4.0e18);
        return static_cast<uint64_t>(due);
    }

    // Waits until the frame is due, without fileMutex between the waits;
    // a seek, resume, speed change, pause or stop ends the wait early. The
    // platform's waits count whole milliseconds and end at or after their
    // time, so a frame is released from half a millisecond before its time
    // on: it is then delivered within about half a millisecond either side
    // of it.
    void pace(uint64_t timeOffset, uint64_t mark) TAV_EXCLUDES(handle_->fileMutex) {
        constexpr uint64_t kEarlyMicroseconds = 500;
        for (;;) {
            const double speed = handle_->fileReadSpeed.load();
            if (!(speed > 0)) return;
            if (handle_->timeBase.load() != mark) return;
            // A pause takes effect at once rather than when the frame is
            // due: a gap in the recording cannot keep the thread from it.
            if (handle_->fileReadPaused) return;
            const uint64_t due = dueMicroseconds(timeOffset, mark, speed);
            const uint64_t passed = pacingClock().now() - t0_ + kEarlyMicroseconds;
            if (due <= passed) return;
            MutexGuard guard(*handle_->fileMutex);
            // Tested again under the lock: a change made between the tests
            // above and this point broadcast before the thread waited.
            if (!handle_->fileReadRunning || handle_->timeBase.load() != mark || handle_->fileReadPaused) return;
            pacingClock().wait(*handle_->wakeCond, *handle_->fileMutex, due - passed);
        }
    }

    // Only a successful seek or a stop ends the wait.
    void endOfFile() TAV_REQUIRES(handle_->fileMutex) {
        reachEndOfFile(handle_);
        if (handle_->fileReadRunning && handle_->fileReadAtEnd) {
            handle_->fileReadEndReached = 1;
            handle_->pauseCond->broadcast();
            while (handle_->fileReadRunning && handle_->fileReadAtEnd) {
                handle_->wakeCond->wait(*handle_->fileMutex, kIdleSliceMilliseconds);
            }
            handle_->fileReadEndReached = 0;
            handle_->pauseCond->broadcast();
        }
        t0_ = pacingClock().now();
    }

    // The stream is not touched while the thread waits here, which is what
    // the time-based gain scan relies on.
    void pause() TAV_REQUIRES(handle_->fileMutex) {
        handle_->fileReadPauseReached = 1;
        handle_->timeBase = 0;
        handle_->pauseCond->broadcast();
        while (handle_->fileReadPaused) handle_->wakeCond->wait(*handle_->fileMutex, kIdleSliceMilliseconds);
        handle_->fileReadPauseReached = 0;
        handle_->pauseCond->broadcast();
        t0_ = pacingClock().now();
    }

    TavDevice* const handle_;
    uint8_t* const frame_;
    uint8_t* const line_;
    uint64_t t0_ = 0;              // the microsecond tick at which pacing was last restarted
    uint64_t previousOffset_ = 0;  // the offset of the record read before this one
};

}  // namespace

namespace {

// The end-of-file callbacks the calling thread is inside, innermost first
// (a seek from inside one may meet the end again, also of another handle).
struct EndCallbackScope {
    const TavDevice* handle;
    const EndCallbackScope* outer;
};
thread_local const EndCallbackScope* tEndCallbacks = nullptr;

}  // namespace

void reachEndOfFile(TavDevice* handle) {
    handle->fileReadAtEnd = 1;
    handle->timeBase = 0;
    const EndCallbackScope scope{handle, tEndCallbacks};
    tEndCallbacks = &scope;
    handle->fileEndCallback(handle, handle->fileContext);
    tEndCallbacks = scope.outer;
}

bool insideEndCallback(const TavDevice* handle) {
    for (const EndCallbackScope* scope = tEndCallbacks; scope != nullptr; scope = scope->outer) {
        if (scope->handle == handle) return true;
    }
    return false;
}

bool playbackHeld(const TavDevice* handle) {
    return !handle->fileReadRunning || handle->fileReadThreadEnded || handle->fileReadPauseReached ||
           handle->fileReadEndReached;
}

void runPlaybackThread(void* argument) {
    TavDevice* handle = static_cast<TavDevice*>(argument);
    uint8_t* frame = static_cast<uint8_t*>(std::malloc(kRawFrameBytes));
    uint8_t* line = static_cast<uint8_t*>(std::malloc(kTimeLineBytes));
    if (frame == nullptr || line == nullptr) {
        MutexGuard guard(*handle->fileMutex);
        handle->fileError = TAV_NO_MEMORY;
        handle->fileReadThreadEnded = 1;
        handle->pauseCond->broadcast();
    } else {
        PlaybackThread(handle, frame, line).run();
    }
    std::free(frame);
    std::free(line);
}

}  // namespace tavrin
