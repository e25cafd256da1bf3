#include "playback_reader.h"

#include <chrono>
#include <cstring>

#include "console.h"

namespace tavcli {

PlaybackReader::PlaybackReader(const std::string& path) : path_(path), slots_(kSlots) {
    const std::wstring wide = widePath(path);
    const TavResult result = TavLib_FileReadSetup(&handle_, wide.c_str(), &onFrame, &onEnd, this);
    if (result != TAV_OK) {
        handle_ = nullptr;
        throw libraryError("cannot open the recording " + path, result);
    }
    TavLib_SetFileReadSpeed(handle_, 0.0);
}

PlaybackReader::~PlaybackReader() {
    stop();
    TavLib_Release(handle_);
}

void PlaybackReader::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (handle_ != nullptr && started_) {
        TavLib_CaptureStop(handle_);
        started_ = false;
    }
}

void PlaybackReader::startRange(uint64_t first, uint64_t last) {
    first_ = first;
    last_ = last;
    start();
}

void PlaybackReader::startAt(uint64_t offset) {
    const uint64_t head = TavLib_GetFileHeadTimeOffset(handle_);
    const uint64_t lastOffset = TavLib_GetFileTimeLength(handle_);
    // A seek to the last record's offset or later meets the end of the
    // file: aim just before it, and the reader reads on to the last record.
    uint64_t target = offset;
    if (target >= lastOffset) target = lastOffset > 0 ? lastOffset - 1 : 0;
    seekFirst_ = target > head;
    seekTo_ = target;
    start();
}

void PlaybackReader::start() {
    const TavResult result = TavLib_CaptureStart(handle_);
    if (result != TAV_OK) throw libraryError("cannot start playback of " + path_, result, handle_);
    started_ = true;
}

void TAV_CALL PlaybackReader::onFrame(TavDevice* device, const unsigned char* frame, int32_t length, void* context) {
    static_cast<PlaybackReader*>(context)->deliver(device, frame, length);
}

void TAV_CALL PlaybackReader::onEnd(TavDevice*, void* context) {
    auto* reader = static_cast<PlaybackReader*>(context);
    {
        std::lock_guard<std::mutex> lock(reader->mutex_);
        reader->ended_ = true;
    }
    reader->changed_.notify_all();
}

// On the playback thread. A seek made here, in the first frame's callback,
// moves the file before the thread reads its next record, so every frame
// after it comes from the new place.
void PlaybackReader::deliver(TavDevice* device, const unsigned char* frame, int32_t length) {
    if (seekFirst_ && !afterSeek_) {
        afterSeek_ = true;
        const TavResult result = TavLib_FileReadSeek(device, seekTo_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seekResult_ = result;
            if (result != TAV_OK && result != TAV_END_OF_FILE) ended_ = true;
        }
        changed_.notify_all();
        return;
    }
    const uint64_t index = delivered_.fetch_add(1);
    if (index < first_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (ended_ || stopping_) return;
    if (index > last_) {
        ended_ = selectionDone_ = true;
        lock.unlock();
        changed_.notify_all();
        return;
    }
    if (filled_ == kSlots && !stopping_) {
        writerWaiting_ = true;
        changed_.wait(lock, [&] { return filled_ < kSlots || stopping_; });
        writerWaiting_ = false;
    }
    if (stopping_) return;
    PlaybackFrame& slot = slots_[(head_ + filled_) % kSlots];
    lock.unlock();
    // Only this thread writes a free slot, and the reader does not look at
    // it until it is counted as filled.
    const size_t bytes = length < static_cast<int32_t>(slot.raw.size()) ? static_cast<size_t>(length) : slot.raw.size();
    std::memcpy(slot.raw.data(), frame, bytes);
    if (bytes < slot.raw.size()) std::memset(slot.raw.data() + bytes, 0, slot.raw.size() - bytes);
    slot.index = seekFirst_ ? 0 : index;
    slot.offset = TavLib_GetFileCurrentTimeOffset(device);
    slot.frameNumber = TavLib_GetFileCurrentFrameNumber(device);
    if (seekFirst_) slot.index = slot.frameNumber > 0 ? slot.frameNumber - 1 : 0;
    lock.lock();
    ++filled_;
    // The selection's last frame ends it: a damaged record after it is
    // none of the reader's business.
    if (index == last_) ended_ = selectionDone_ = true;
    const bool wake = readerWaiting_ || ended_;
    lock.unlock();
    if (wake) changed_.notify_all();
}

const PlaybackFrame* PlaybackReader::next() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (holding_) {
        holding_ = false;
        head_ = (head_ + 1) % kSlots;
        --filled_;
        // The playback thread waits for room only when the ring is full;
        // wake it once half the ring is free, not for every slot.
        if (writerWaiting_ && filled_ <= kSlots / 2) changed_.notify_all();
    }
    for (;;) {
        if (filled_ > 0) {
            holding_ = true;
            return &slots_[head_];
        }
        if (selectionDone_) return nullptr;
        if (ended_ || stopping_) break;
        // The playback thread ends without a callback on a damaged record
        // or a read error: look for that between short waits.
        readerWaiting_ = true;
        const bool timedOut = changed_.wait_for(lock, std::chrono::milliseconds(20)) == std::cv_status::timeout;
        readerWaiting_ = false;
        if (timedOut && TavLib_GetFileError(handle_) != TAV_OK && filled_ == 0) break;
    }
    const int32_t fileError = TavLib_GetFileError(handle_);
    if (fileError != TAV_OK) {
        throw libraryError("reading " + path_ + " after frame " + std::to_string(delivered_.load()), fileError);
    }
    if (seekFirst_ && seekResult_ != TAV_OK && seekResult_ != TAV_END_OF_FILE) {
        throw libraryError("seeking in " + path_, seekResult_);
    }
    return nullptr;
}

}  // namespace tavcli
