// The virtual camera's delivery thread (see virtual_stream.h).
#include "platform/virtual/virtual_stream.h"

#include <chrono>
#include <cstring>
#include <new>
#include <utility>

#include "platform/virtual/virtual_graph.h"
#include "platform/virtual/virtual_scene.h"

namespace tavrin::platform::virtualcam {

namespace {

using Clock = std::chrono::steady_clock;

// The block after each recorded frame. readRecord uses only its first eight bytes, but reads it
// whole so that the file stands at the next tag.
constexpr uint32_t kTimeLineBytes = 160;
constexpr uint32_t kTagBytes = 6;
// How long a stream with nothing to deliver waits before it looks again.
constexpr auto kIdleWait = std::chrono::milliseconds(50);
// A paced recording that falls this far behind starts its schedule again.
constexpr auto kPacingSlack = std::chrono::seconds(1);

// The runner whose delivery thread this is, if any.
thread_local const StreamRunner* tRunner = nullptr;
// Only compared, never dereferenced. It is null on other threads, so onDeliveryThreadOf checks
// tRunner too before it trusts a match.
thread_local const void* tGraph = nullptr;

// One sample: the camera's buffer, lent for one delivery.
class VirtualMediaSample final : public MediaSample {
public:
    VirtualMediaSample(uint8_t* data, int32_t length, int64_t start, int64_t stop)
        : data_(data), length_(length), start_(start), stop_(stop) {}

    // Hands out the stream's own buffer without a copy. The pointer is good only during the
    // callback, since the next frame is written over the same bytes.
    Status getPointer(uint8_t** buffer) override {
        if (buffer == nullptr) return kBadPointer;
        *buffer = data_;
        return kOk;
    }
    int32_t getActualDataLength() override { return length_; }
    // A null start marks the sample as having no time. deliver() reads this back after the
    // callback and records it as lastTimesCleared.
    Status setTime(const int64_t* start, const int64_t* stop) override {
        hasTime_ = start != nullptr;
        start_ = start != nullptr ? *start : 0;
        stop_ = stop != nullptr ? *stop : 0;
        return kOk;
    }
    Status setSyncPoint(bool isSyncPoint) override {
        syncPoint_ = isSyncPoint;
        return kOk;
    }
    Status setDiscontinuity(bool isDiscontinuity) override {
        discontinuity_ = isDiscontinuity;
        return kOk;
    }

    bool hasTime() const { return hasTime_; }
    bool syncPoint() const { return syncPoint_; }
    bool discontinuity() const { return discontinuity_; }

private:
    uint8_t* const data_;
    const int32_t length_;
    int64_t start_;
    int64_t stop_;
    bool hasTime_ = true;
    bool syncPoint_ = false;
    bool discontinuity_ = false;
};

// The rate is numerator / denominator frames per second: 30/1 gives 33,333,333 ns. A numerator of
// 0 gives a zero period, which rateDue takes as "as fast as possible" and which also avoids the
// division by zero.
Clock::duration periodOf(const StreamSettings& settings) {
    if (settings.rateNumerator == 0) return Clock::duration::zero();
    const double nanoseconds = 1e9 * static_cast<double>(settings.rateDenominator) /
                               static_cast<double>(settings.rateNumerator);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(static_cast<int64_t>(nanoseconds)));
}

// Starts at the highest byte, so the result does not depend on the host's byte order: the bytes 01
// 02 followed by zeros give 0x0201 = 513.
uint64_t readLe64(const uint8_t* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

int64_t hundredNanoseconds(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 100;
}

}  // namespace

// What the delivery thread read of the device's settings for one frame.
struct StreamRunner::Snapshot {
    StreamSettings settings;
    uint64_t powerOnTick = 0;
};

// Where the delivery thread stands in its source.
struct StreamRunner::Producer {
    // A start value that the first snapshot's sourceVersion is expected to differ from, so that
    // the first pass goes through restart().
    uint64_t version = ~0ull;
    bool first = true;  // the next frame starts the schedule
    Clock::time_point lastDue{};
    uint32_t nextFrame = 0;  // supplied frames
    // Recording: the open file, the record index, a record read ahead of
    // its due time.
    FileStream* file = nullptr;
    uint32_t record = 0;
    bool pending = false;
    bool pendingWrapped = false;
    uint64_t pendingOffset = 0;
    uint64_t lastOffset = 0;

    Producer() = default;
    // The producer owns the open file and closes it in its destructor, so a copy would close it
    // twice.
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;
    ~Producer() { closeFile(); }

    // Drops a record read ahead from the old source. lastDue and lastOffset keep their old values,
    // which is harmless: while first is set, the due time is simply now and neither is used.
    void restart(uint64_t newVersion) {
        closeFile();
        version = newVersion;
        first = true;
        nextFrame = 0;
        record = 0;
        pending = false;
    }
    void closeFile() {
        if (file != nullptr) fileClose(file);
        file = nullptr;
    }
};

StreamRunner::StreamRunner(std::shared_ptr<VirtualCamera> camera, uint64_t generation, VirtualSampleGrabber* grabber,
                           const void* graph)
    : camera_(std::move(camera)), generation_(generation), graph_(graph) {
    // The runner keeps the grabber alive for its thread, which asks it for the receiver at every
    // delivery.
    grabber->addRef();
    grabber_ = Ref<VirtualSampleGrabber>(grabber);
}

StreamRunner::~StreamRunner() {
    if (!thread_.joinable()) return;
    // The thread's own shared pointer can be the last one, for instance after endStream's result
    // was dropped. The destructor then runs on the delivery thread, which cannot join itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

Status StreamRunner::start() {
    // shared_from_this needs the runner to be owned by a shared_ptr already. Any exception here,
    // from the buffer, the pointer or the thread's creation, is reported as kOutOfMemory.
    try {
        buffer_.resize(kRawFrameBytes);
        // The thread holds the runner: it outlives whoever lets go of it first.
        std::shared_ptr<StreamRunner> self = shared_from_this();
        thread_ = std::thread([self] { self->run(); });
    } catch (...) {
        return kOutOfMemory;
    }
    return kOk;
}

// Must not be called with the backend's lock held from another thread: run() and deliver() take
// that lock, so the join would never return.
void StreamRunner::stopAndJoin() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    if (tRunner == this) {
        // Asked from inside a delivery: the thread ends once it returns.
        thread_.detach();
        return;
    }
    if (thread_.joinable()) thread_.join();
}

// May be called under the backend's lock. That order holds because the runner never takes the
// backend's lock while it holds mutex_.
void StreamRunner::markGone() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        gone_ = true;
    }
    wake_.notify_all();
}

void StreamRunner::poke() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        changed_ = true;
    }
    wake_.notify_all();
}

// Call it after markGone or a stop request; otherwise the next delivery may begin at once. On the
// delivery thread it returns immediately, as it would be waiting for itself. Elsewhere the caller
// must not hold the backend's lock, which deliver() needs before the delivery can end.
void StreamRunner::waitForDeliveryEnd() {
    if (tRunner == this) return;
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [&] { return !delivering_; });
}

bool StreamRunner::ended() {
    std::lock_guard<std::mutex> guard(mutex_);
    return finished_ || gone_ || stopRequested_;
}

bool StreamRunner::onDeliveryThreadOf(const void* graph) { return tRunner != nullptr && tGraph == graph; }

// Sleeps until the due time, a settings change or the end. The flags are tested under mutex_
// before each sleep, so a poke that came between the snapshot and this call is not lost. Ending
// wins over a change, and a spurious wake-up just goes round again.
StreamRunner::Wake StreamRunner::waitUntil(Clock::time_point due) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopRequested_ || gone_) return Wake::Ended;
        if (changed_) {
            changed_ = false;
            return Wake::Changed;
        }
        // A frame that is due already (every frame at stream rate 0) goes at
        // once: a timed wait, even for a time that has passed, sleeps for the
        // system's timer slack first.
        if (Clock::now() >= due) return Wake::Due;
        // A change that arrives together with the timeout is left in changed_ and is reported by
        // the next wait.
        if (wake_.wait_until(lock, due) == std::cv_status::timeout) {
            return stopRequested_ || gone_ ? Wake::Ended : Wake::Due;
        }
    }
}

// Tests and marks in one step under mutex_. After markGone, either this returns false or
// delivering_ is already set and waitForDeliveryEnd sees it, so no delivery slips in between.
bool StreamRunner::beginDelivery() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopRequested_ || gone_) return false;
    delivering_ = true;
    return true;
}

void StreamRunner::endDelivery() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        delivering_ = false;
    }
    wake_.notify_all();
}

void StreamRunner::deliver(int32_t length, int64_t start, int64_t stop, double sampleTime) {
    VirtualMediaSample sample(buffer_.data(), length, start, stop);
    SampleReceiver* receiver = grabber_->receiver();
    // Without a receiver nothing is counted, but run() still moves its schedule on as if the frame
    // had gone out.
    if (receiver == nullptr) return;
    // BufferCB never sees the sample object, so in this mode the statistics below show the
    // sample's initial values: time present, no sync point, no discontinuity.
    if (grabber_->whichMethod() == 1) {
        receiver->BufferCB(sampleTime, buffer_.data(), length);
    } else {
        receiver->SampleCB(sampleTime, &sample);
    }
    // Taken only after the callback has returned, so a receiver may call into the backend without
    // blocking on this thread.
    auto lock = lockState();
    StreamStats& stats = camera_->streamStats;
    ++stats.framesDelivered;
    stats.lastFrame = buffer_.data();
    stats.lastLength = length;
    stats.lastTimesCleared = !sample.hasTime();
    stats.lastSyncPoint = sample.syncPoint();
    stats.lastDiscontinuity = sample.discontinuity();
}

void StreamRunner::run() {
    tRunner = this;
    tGraph = graph_;
    Producer producer;
    // Zero point of the sample times. They count from the start of this thread, not from the
    // camera's power-on.
    const Clock::time_point origin = Clock::now();

    // The next record of the recording, read ahead into the buffer; at its
    // end (or a damaged record) the recording starts again. False when
    // nothing can be read from its beginning.
    auto readRecord = [&](const RecordingSource& recording) {
        bool wrapped = false;
        // The second attempt is for the wrap. With two records, the third read fails with record
        // at 2, the file goes back to dataOffset, and the first record is read with wrapped set.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (producer.file == nullptr) {
                producer.file = fileOpen(recording.path.c_str(), FileMode::ReadBinary);
                if (producer.file == nullptr) return false;
                if (!fileSeekAbsolute(producer.file, recording.dataOffset)) {
                    producer.closeFile();
                    return false;
                }
                producer.record = 0;
            }
            char tag[kTagBytes];
            uint8_t timeLine[kTimeLineBytes];
            // The reads run in file order and stop at the first failure. Only five of the six tag
            // bytes are compared. A half-read frame in the buffer does no harm, as it is not
            // marked pending.
            if (fileRead(producer.file, tag, kTagBytes) == IoResult::Ok && std::memcmp(tag, "FRAME", 5) == 0 &&
                fileRead(producer.file, buffer_.data(), kRawFrameBytes) == IoResult::Ok &&
                fileRead(producer.file, timeLine, kTimeLineBytes) == IoResult::Ok) {
                ++producer.record;
                producer.pending = true;
                producer.pendingWrapped = wrapped;
                producer.pendingOffset = readLe64(timeLine);
                return true;
            }
            // Failing on the very first record means that going back would fail the same way.
            // Closing the file makes the next idle round open it afresh.
            if (producer.record == 0) {
                producer.closeFile();
                return false;
            }
            wrapped = true;
            producer.record = 0;
            // If going back fails, the file is closed and the second attempt opens it again.
            if (!fileSeekAbsolute(producer.file, recording.dataOffset)) producer.closeFile();
        }
        return false;
    };

    // The due time at the stream's rate: one period after the last frame,
    // or now for the first, as fast as possible, or when far behind.
    auto rateDue = [&](Clock::duration period, Clock::time_point now) {
        if (producer.first || period == Clock::duration::zero()) return now;
        const Clock::time_point due = producer.lastDue + period;
        // Counting from the last due time keeps small delays from adding up. With a 33 ms period
        // and the last frame due at 100, now = 120 gives 133; at now = 170, more than a period
        // late, the schedule restarts at 170.
        return due + period < now ? now : due;
    };

    for (;;) {
        // Settings are copied under the backend's lock, which is then released, so that file
        // reads, rendering, waiting and the callback run without it.
        Snapshot snap;
        {
            auto lock = lockState();
            // leaveBus raises the camera's generation, so a stream from before an unplug or
            // restart ends here even when the same device has come back.
            if (!camera_->isCurrent(generation_)) break;
            snap.settings = camera_->stream;
            snap.powerOnTick = camera_->powerOnTick;
        }
        if (snap.settings.sourceVersion != producer.version) producer.restart(snap.settings.sourceVersion);
        const int32_t source = snap.settings.source;
        const Clock::duration period = periodOf(snap.settings);
        const Clock::time_point now = Clock::now();

        bool available = true;
        Clock::time_point due;
        if (source == TAV_VIRTUAL_SOURCE_RECORDING) {
            // A record still pending after a Changed wake-up is kept, not read again, so a change
            // of rate skips no record.
            available = snap.settings.recording && (producer.pending || readRecord(*snap.settings.recording));
            if (available) {
                if (producer.first) {
                    // The first record goes out at once, whatever offset it carries.
                    due = now;
                } else if (!snap.settings.recording->paced || producer.pendingWrapped) {
                    // After a wrap the offsets start over and give no usable gap, so the stream's
                    // rate spaces the last record from the first.
                    due = rateDue(period, now);
                } else {
                    // Offsets are in milliseconds: 1000 then 1120 puts the frame 120 ms after the
                    // last one. An offset that goes backwards counts as no gap, which keeps the
                    // unsigned subtraction from wrapping.
                    const uint64_t gap = producer.pendingOffset > producer.lastOffset
                                             ? producer.pendingOffset - producer.lastOffset
                                             : 0;
                    due = producer.lastDue + std::chrono::milliseconds(gap);
                    if (due + kPacingSlack < now) due = now;
                }
            }
        } else if (source == TAV_VIRTUAL_SOURCE_FRAMES) {
            const auto& frames = snap.settings.frames;
            // With three frames and no loop, nextFrame reaches 3 and the stream idles until a new
            // source version restarts the producer.
            available = frames && (producer.nextFrame < frames->count || frames->loop);
            if (available) due = rateDue(period, now);
        } else {
            due = rateDue(period, now);
        }
        if (!available) {
            if (waitUntil(now + kIdleWait) == Wake::Ended) break;
            continue;
        }

        const Wake wake = waitUntil(due);
        if (wake == Wake::Ended) break;
        // Nothing has been used up yet, so the loop can start over with fresh settings and work
        // out a new due time.
        if (wake == Wake::Changed) continue;

        // The camera reads its sensor (or its source) out into its buffer.
        int32_t length = static_cast<int32_t>(kRawFrameBytes);
        if (source == TAV_VIRTUAL_SOURCE_SCENE) {
            uint32_t frameIndex;
            {
                // The counter lives in the camera, so frame numbers, and the noise drawn from
                // them, go on across streams.
                auto lock = lockState();
                frameIndex = camera_->sceneFrames++;
            }
            const uint64_t sincePowerOn = backendTick() - snap.powerOnTick;
            // Five seconds after power-on this is 5000 for a warm-up scene and 605000 for a steady
            // one.
            const uint32_t clock = sceneClockAtPowerOn(snap.settings.scene) + static_cast<uint32_t>(sincePowerOn);
            renderSceneFrame(snap.settings.scene, frameIndex, clock, buffer_.data());
        } else if (source == TAV_VIRTUAL_SOURCE_FRAMES) {
            const SuppliedFrames& frames = *snap.settings.frames;
            if (producer.nextFrame >= frames.count) producer.nextFrame = 0;
            try {
                // The buffer only grows, so it still holds a full raw frame if the source changes
                // back. If memory runs out, the frame is tried again after the idle wait.
                if (buffer_.size() < frames.frameLength) buffer_.resize(frames.frameLength);
            } catch (...) {
                if (waitUntil(Clock::now() + kIdleWait) == Wake::Ended) break;
                continue;
            }
            std::memcpy(buffer_.data(), frames.bytes.data() + static_cast<size_t>(producer.nextFrame) * frames.frameLength,
                        frames.frameLength);
            ++producer.nextFrame;
            length = static_cast<int32_t>(frames.frameLength);
        } else {
            // The record is already in the buffer from readRecord; here it is only marked as used.
            producer.pending = false;
            producer.lastOffset = producer.pendingOffset;
        }

        if (!beginDelivery()) break;
        // Stamped with the due time rather than the actual one, so the times stay even when the
        // thread wakes late. At 30 frames per second they advance by about 333,333 units, or
        // 0.0333 s in sampleTime.
        const int64_t start = hundredNanoseconds(due - origin);
        deliver(length, start, start + hundredNanoseconds(period), static_cast<double>(start) / 1e7);
        endDelivery();
        producer.first = false;
        producer.lastDue = due;
    }

    // Every way out of the loop comes through here, so ended() turns true and anyone in
    // waitForDeliveryEnd is released.
    std::lock_guard<std::mutex> guard(mutex_);
    finished_ = true;
    delivering_ = false;
    wake_.notify_all();
}

// Detaches the stream without waiting, so it can be used under the backend's lock. The caller can
// keep the returned runner and pass it to waitForDeliveryEnd once that lock is released.
std::shared_ptr<StreamRunner> endStream(VirtualCamera& camera) {
    std::shared_ptr<StreamRunner> runner = std::move(camera.activeStream);
    camera.activeStream.reset();
    if (runner) runner->markGone();
    return runner;
}

void waitForDeliveryEnd(const std::shared_ptr<StreamRunner>& runner) {
    if (runner) runner->waitForDeliveryEnd();
}

void settingsChanged(VirtualCamera& camera) {
    // Cuts the current wait short; otherwise a new rate or source would be noticed only after the
    // frame already scheduled.
    if (camera.activeStream) camera.activeStream->poke();
}

}  // namespace tavrin::platform::virtualcam
