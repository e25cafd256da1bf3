// Frames of a recording, one after the other on the calling thread, from
// the library's playback handle. The playback thread runs without pacing
// (speed 0) and hands each frame through a small ring of slots to the
// reader; it waits when the ring is full, so frames are never dropped and
// the same selection always gives the same frames.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tavrin.h"

namespace tavcli {

struct PlaybackFrame {
    std::array<unsigned char, 10240> raw;
    uint64_t index = 0;        // the record's place in the file, from 0
    uint64_t offset = 0;       // its time offset, ms
    uint32_t frameNumber = 0;  // its recorded frame number
};

class PlaybackReader {
public:
    // Opens the recording; throws a CommandError when the library cannot.
    explicit PlaybackReader(const std::string& path);
    ~PlaybackReader();
    PlaybackReader(const PlaybackReader&) = delete;
    PlaybackReader& operator=(const PlaybackReader&) = delete;

    TavDevice* handle() const { return handle_; }

    // Records `first` to `last` (0-based, inclusive), read from the start.
    void startRange(uint64_t first, uint64_t last);
    // The records from the last one at or before `offset` on (the one just
    // before the file's end for an offset past it); the caller picks.
    void startAt(uint64_t offset);

    // The next frame, valid until the next call; null at the end of the
    // selection or of the file. Throws a CommandError when playback ends
    // on a damaged record or a read error.
    const PlaybackFrame* next();

    // Ends playback and closes the recording.
    void stop();

private:
    static void TAV_CALL onFrame(TavDevice* device, const unsigned char* frame, int32_t length, void* context);
    static void TAV_CALL onEnd(TavDevice* device, void* context);
    void deliver(TavDevice* device, const unsigned char* frame, int32_t length);
    void start();

    static constexpr size_t kSlots = 32;

    std::string path_;
    TavDevice* handle_ = nullptr;
    std::vector<PlaybackFrame> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t head_ = 0;    // next slot to read
    size_t filled_ = 0;  // slots holding frames
    bool holding_ = false;  // the reader holds slot head_ (given back at the next call)
    bool ended_ = false;    // the end of the file or of the selection was reached
    bool selectionDone_ = false;  // the selection's last frame was handed over
    bool stopping_ = false;
    bool readerWaiting_ = false;  // next() waits for a frame
    bool writerWaiting_ = false;  // the playback thread waits for a free slot
    bool started_ = false;

    // Selection, used on the playback thread only once started.
    uint64_t first_ = 0, last_ = UINT64_MAX;
    bool seekFirst_ = false;
    uint64_t seekTo_ = 0;
    TavResult seekResult_ = TAV_OK;
    bool afterSeek_ = false;
    std::atomic<uint64_t> delivered_{0};  // records seen since the start (or the seek)
};

}  // namespace tavcli
