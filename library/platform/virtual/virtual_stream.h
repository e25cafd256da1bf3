// The delivery thread of a running virtual capture graph: it makes the
// camera's frames (synthetic scene, supplied frames, recording) in the
// camera's own buffer at the stream's pace and hands each to the grabber's
// receiver, which gets a sample pointing into that buffer.
//
// Locks, in the order they may be taken: the graph's run lock, then the
// backend's lock (VirtualState::mutex), then the runner's own mutex. The
// delivery thread takes the backend's lock and its own mutex one at a time
// and holds neither while the receiver runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/capture_graph.h"
#include "platform/file_stream.h"
#include "platform/virtual/virtual_camera.h"

namespace tavrin::platform::virtualcam {

class VirtualSampleGrabber;

class StreamRunner : public std::enable_shared_from_this<StreamRunner> {
public:
    // `grabber` is the filter whose receiver gets the frames (the runner
    // keeps a reference on it); `graph` names the graph the runner serves.
    StreamRunner(std::shared_ptr<VirtualCamera> camera, uint64_t generation, VirtualSampleGrabber* grabber,
                 const void* graph);
    ~StreamRunner();
    StreamRunner(const StreamRunner&) = delete;
    StreamRunner& operator=(const StreamRunner&) = delete;

    // Starts the delivery thread: kOk, or kOutOfMemory when it cannot be made.
    Status start();

    // Ends the stream and waits for the thread (on the thread itself: lets
    // it end on its own after the delivery in progress). Lock not held.
    void stopAndJoin();

    // No delivery starts after this (the device has gone). Any lock may be held.
    void markGone();
    // The stream settings changed: the next frame follows them.
    void poke();
    // Waits until no delivery is in progress; nothing on the delivery thread.
    void waitForDeliveryEnd();
    // True once the thread has nothing more to deliver (ended or device gone).
    bool ended();

    // True on the delivery thread of a runner that serves `graph`.
    static bool onDeliveryThreadOf(const void* graph);

private:
    enum class Wake { Due, Changed, Ended };
    struct Snapshot;
    struct Producer;

    void run();
    Wake waitUntil(std::chrono::steady_clock::time_point due);
    bool beginDelivery();
    void endDelivery();
    void deliver(int32_t length, int64_t start, int64_t stop, double sampleTime);

    const std::shared_ptr<VirtualCamera> camera_;
    const uint64_t generation_;
    Ref<VirtualSampleGrabber> grabber_;
    const void* const graph_;
    std::vector<uint8_t> buffer_;  // the camera's frame memory; only the delivery thread touches it

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    bool gone_ = false;
    bool changed_ = false;
    bool delivering_ = false;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace tavrin::platform::virtualcam
