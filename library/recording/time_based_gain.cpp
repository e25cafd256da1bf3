// TavLib_FileTimeBasedAGCSetup: one gain window computed over a stretch of
// a recording, so that a played-back sequence keeps one display mapping
// instead of re-stretching every frame. The linear window is the smallest
// and largest image value of the stretch; the non-linear one has bounds on
// multiples of 1024 and a 32-bin equalisation table from the histogram of
// the whole stretch. Frames are decoded with TavLib_Decode exactly as the
// application would, while the playback thread is held in its pause (or
// at the end of the file) and fileMutex is held.
#include <cstdlib>
#include <cstring>

#include "core/device_handle.h"
#include "core/locks.h"
#include "core/result_codes.h"
#include "platform/file_stream.h"
#include "platform/sync.h"
#include "recording/playback.h"
#include "recording/recording_format.h"
#include "recording/window_values.h"

namespace tavrin {

namespace {

constexpr uint32_t kBins = 32;
constexpr uint32_t kBoundStep = 1024;  // non-linear bounds are multiples of this
constexpr uint32_t kShareTotal = 1024;

// The window scan shared by both computations: from record 0, with `step`
// above 1 each turn examines one record's time and, when it lies after
// `from` and not after `to`, uses the record right after it; with `step` 1
// every record is used until the first one after `to`.
class WindowScan {
public:
    WindowScan(TavDevice* handle, uint32_t step, uint64_t from, uint64_t to) TAV_REQUIRES(handle->fileMutex)
        : handle_(handle), file_(handle->recordingFile), step_(step), from_(from), to_(to) {}

    template <typename Consumer>
    TavResult run(Consumer& consumer) {
        uint8_t* frame = static_cast<uint8_t*>(std::malloc(kRawFrameBytes));
        uint8_t* image = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(handle_->imageBytes)));
        TavResult result = TAV_NO_MEMORY;
        if (frame != nullptr && image != nullptr) result = scan(consumer, frame, image);
        std::free(frame);
        std::free(image);
        return result;
    }

private:
    enum class Step { Ok, End, Failed };

    // A read or move inside a record failed: at the end of the file the
    // scan just ends there; anywhere else it is an I/O error.
    Step failedInsideRecord() const { return platform::fileAtEnd(file_) ? Step::End : Step::Failed; }

    Step skip(int64_t bytes) const {
        return platform::fileSeekRelative(file_, bytes) ? Step::Ok : failedInsideRecord();
    }

    Step readPart(void* buffer, int64_t bytes) const {
        const platform::IoResult read = platform::fileRead(file_, buffer, static_cast<size_t>(bytes));
        if (read == platform::IoResult::Ok) return Step::Ok;
        return read == platform::IoResult::EndOfFile ? Step::End : Step::Failed;
    }

    // One record: its tag (any failure ends the scan), its frame bytes (read
    // into `frame`, or skipped when null), its time record, the rest skipped.
    Step readRecord(uint8_t* frame, uint64_t& timeOffset) const {
        uint8_t tag[kRecordTagBytes];
        if (platform::fileRead(file_, tag, sizeof tag) != platform::IoResult::Ok || !isRecordTag(tag)) {
            return Step::End;
        }
        Step step = frame != nullptr ? readPart(frame, kRawFrameBytes) : skip(kRawFrameBytes);
        if (step != Step::Ok) return step;
        uint8_t time[kTimeRecordBytes];
        if ((step = readPart(time, kTimeRecordBytes)) != Step::Ok) return step;
        if ((step = skip(kTimeLineBytes - kTimeRecordBytes)) != Step::Ok) return step;
        timeOffset = decodeTimeRecord(time).timeOffset;
        return Step::Ok;
    }

    template <typename Consumer>
    TavResult scan(Consumer& consumer, uint8_t* frame, uint8_t* image) {
        const int64_t remembered = platform::fileTell(file_);
        if (remembered < 0) return TAV_FILE_IO_ERROR;
        if (!platform::fileSeekAbsolute(file_, handle_->fileDataOffset)) return TAV_FILE_IO_ERROR;

        uint32_t used = 0;
        bool failed = false;
        // An image the application still held would stand in for the first
        // frame of the scan: the scan's frames are each decoded afresh.
        TavLib_FinishDecode(handle_);
        for (;;) {
            uint64_t offset = 0;
            bool useNext = true;
            if (step_ > 1) {
                const Step examined = readRecord(nullptr, offset);
                if (examined != Step::Ok) {
                    failed = examined == Step::Failed;
                    break;
                }
                if (offset > to_) break;
                useNext = offset > from_;
            }
            if (useNext) {
                const Step read = readRecord(frame, offset);
                if (read != Step::Ok) {
                    failed = read == Step::Failed;
                    break;
                }
                if (offset > to_) break;
                const TavResult decoded =
                    TavLib_Decode(handle_, frame, image, static_cast<unsigned>(handle_->imageBytes),
                                  handle_->frameWidth * 2, TAV_DECODE_IMAGE);
                // Ended whatever the result: an image left held by a failed
                // call would otherwise stand in for the frames after it.
                TavLib_FinishDecode(handle_);
                if (decoded == TAV_OK) {
                    ++used;
                    consumer.take(image, handle_->pixelCount);
                }
            }
            if (step_ > 2 && !platform::fileSeekRelative(file_, static_cast<int64_t>(step_ - 2) * kRecordBytes)) {
                break;
            }
        }

        TavResult result = failed ? TAV_FILE_IO_ERROR : used > 0 ? TAV_OK : TAV_NOT_ENOUGH_SIZE;
        if (!platform::fileSeekAbsolute(file_, static_cast<uint64_t>(remembered)) && result == TAV_OK) {
            result = TAV_FILE_IO_ERROR;
        }
        return result;
    }

    TavDevice* const handle_;
    platform::FileStream* const file_;
    const uint32_t step_;
    const uint64_t from_;
    const uint64_t to_;
};

bool sameKey(uint32_t step, uint64_t from, uint64_t to, uint32_t keyStep, uint64_t keyFrom, uint64_t keyTo) {
    return step == keyStep && from == keyFrom && to == keyTo;
}

// The windows are read by decoding under decodeMutex: they are stored under
// it, and read under it here too (only set-ups, which hold fileMutex, write
// them, so fileMutex alone would keep them still; the analysis knows one
// guard per field).
TavResult computeLinear(TavDevice* handle, uint32_t step, uint64_t from, uint64_t to) TAV_REQUIRES(handle->fileMutex) {
    uint16_t lo = 0;
    uint16_t hi = 0;
    bool known;
    {
        MutexGuard guard(*handle->decodeMutex);
        known = handle->timeBasedNonLinearValid != 0 &&
                sameKey(step, from, to, handle->timeBasedNonLinearStep, handle->timeBasedNonLinearFrom,
                        handle->timeBasedNonLinearTo);
        if (known) {
            // The non-linear bounds of the same stretch stand in for its extremes.
            lo = handle->timeBasedNonLinearLow;
            hi = handle->timeBasedNonLinearHigh;
        }
    }
    if (!known) {
        WindowExtremes extremes;
        const TavResult scanned = WindowScan(handle, step, from, to).run(extremes);
        if (scanned != TAV_OK) return scanned;
        lo = extremes.lo;
        hi = extremes.hi;
    }
    MutexGuard guard(*handle->decodeMutex);
    handle->timeBasedLinearMin = lo;
    handle->timeBasedLinearMax = hi;
    handle->timeBasedLinearStep = step;
    handle->timeBasedLinearFrom = from;
    handle->timeBasedLinearTo = to;
    handle->timeBasedLinearValid = 1;
    return TAV_OK;
}

TavResult computeNonLinear(TavDevice* handle, uint32_t step, uint64_t from, uint64_t to)
    TAV_REQUIRES(handle->fileMutex) {
    uint32_t lo = 0;
    uint32_t hi = 0;
    bool known;
    {
        MutexGuard guard(*handle->decodeMutex);
        if (handle->timeBasedNonLinearTable == nullptr) {
            GainBin* table = static_cast<GainBin*>(std::calloc(kBins, sizeof(GainBin)));
            if (table == nullptr) return TAV_NO_MEMORY;
            handle->timeBasedNonLinearTable = table;
        }
        known = handle->timeBasedLinearValid != 0 && sameKey(step, from, to, handle->timeBasedLinearStep,
                                                             handle->timeBasedLinearFrom, handle->timeBasedLinearTo);
        if (known) {
            lo = handle->timeBasedLinearMin;
            hi = handle->timeBasedLinearMax;
        }
    }
    // One scan counts every value: its extremes are the window's bounds
    // (unless the linear window of the same stretch gave them), and the
    // histogram of the window follows from the same counts.
    WindowValueCounts values;
    const TavResult scanned = WindowScan(handle, step, from, to).run(values);
    if (values.failed()) return TAV_NO_MEMORY;
    if (!known) {
        if (scanned != TAV_OK) return scanned;
        if (!values.extremes(lo, hi)) return TAV_NOT_ENOUGH_SIZE;
    }

    const uint32_t low = lo / kBoundStep * kBoundStep;
    const uint32_t high = hi / kBoundStep * kBoundStep + kBoundStep;
    // Values of 64512 and more leave no 16-bit upper bound above them.
    if (high > 0xFFFFu) return TAV_INVALID_VALUE;
    if (scanned != TAV_OK) {
        MutexGuard guard(*handle->decodeMutex);
        std::free(handle->timeBasedNonLinearTable);
        handle->timeBasedNonLinearTable = nullptr;
        handle->timeBasedNonLinearValid = 0;
        return scanned;
    }
    uint64_t counters[kBins];
    values.bins(low, high, counters);
    uint64_t total = 0;
    for (uint64_t counter : counters) total += counter;
    if (total == 0) return TAV_NOT_ENOUGH_SIZE;

    GainBin table[kBins];
    for (uint32_t bin = 0; bin < kBins; ++bin) {
        table[bin].share = static_cast<uint32_t>(counters[bin] * kShareTotal / total);
        table[bin].base = bin == 0 ? 0 : table[bin - 1].base + table[bin - 1].share;
    }

    MutexGuard guard(*handle->decodeMutex);
    std::memcpy(handle->timeBasedNonLinearTable, table, sizeof table);
    handle->timeBasedNonLinearLow = static_cast<uint16_t>(low);
    handle->timeBasedNonLinearHigh = static_cast<uint16_t>(high);
    handle->timeBasedNonLinearStep = step;
    handle->timeBasedNonLinearFrom = from;
    handle->timeBasedNonLinearTo = to;
    handle->timeBasedNonLinearValid = 1;
    return TAV_OK;
}

}  // namespace

}  // namespace tavrin

using namespace tavrin;

extern "C" {

TAV_API TavResult TAV_CALL TavLib_FileTimeBasedAGCSetup(TavDevice* handle, int32_t linear, uint32_t step, uint64_t from,
                                                        uint64_t to) {
    if (handle == nullptr) return TAV_NULL_POINTER;
    clearErrorDetails(handle);
    if (handle->ready == 0) return TAV_DEVICE_NOT_READY;
    if (step == 0) return TAV_INVALID_VALUE;
    if (handle->isPlayback == 0) return TAV_INVALID_STATE;
    // From the handle's own callbacks (also the end-of-file callback a seek
    // runs) the thread could never reach its pause.
    if (onPlaybackThread(handle)) return TAV_INVALID_STATE;

    // fileMutex is held from here to the end, apart from the waits for the
    // thread: set-ups run one at a time, and nothing else reads the stream
    // or changes the playback state while the scan moves the stream.
    MutexGuard guard(*handle->fileMutex);
    if (handle->recordingFile == nullptr) return TAV_INVALID_STATE;

    // Hold playback in its pause; a pause of the application's own (or of a
    // set-up that ran just before) stays. The thread reports when it holds
    // still; a stop or its end also ends the wait.
    bool resumeAfterwards = false;
    while (!playbackHeld(handle)) {
        if (!handle->fileReadPaused) {
            handle->fileReadPaused = 1;
            handle->wakeCond->broadcast();
            resumeAfterwards = true;
        }
        handle->pauseCond->wait(*handle->fileMutex, platform::kWaitForever);
    }
    // A stop may have closed the recording during the wait.
    if (handle->recordingFile == nullptr) return TAV_INVALID_STATE;

    const TavResult result =
        linear != 0 ? computeLinear(handle, step, from, to) : computeNonLinear(handle, step, from, to);

    if (resumeAfterwards && handle->fileReadRunning) requestResume(handle);
    return result;
}

}  // extern "C"
