// Pins of the V4L2 backend's filters. A pin is a face of its filter (its
// references are the filter's); its connection is guarded by pinMutex(),
// and the graph that made a connection breaks it again.
#pragma once

#include <mutex>

#include "platform/capture_graph.h"

namespace tavrin::platform::v4l2 {

// The lock of every pin connection of the backend. Held only for a few
// steps, never while calling out of the backend or into the kernel.
std::mutex& pinMutex();

class V4l2Pin final : public Pin {
public:
    V4l2Pin(Filter& owner, PinDirection direction) : owner_(owner), direction_(direction) {}
    V4l2Pin(const V4l2Pin&) = delete;
    V4l2Pin& operator=(const V4l2Pin&) = delete;

    uint32_t addRef() override { return owner_.addRef(); }
    uint32_t release() override { return owner_.release(); }

    Status connectedTo(Pin** peer) override {
        if (peer == nullptr) return kBadPointer;
        std::lock_guard<std::mutex> guard(pinMutex());
        *peer = peer_;
        if (peer_ == nullptr) return kNotConnected;
        peer_->addRef();
        return kOk;
    }

    Status queryDirection(PinDirection* direction) override {
        if (direction == nullptr) return kBadPointer;
        *direction = direction_;
        return kOk;
    }

    Filter& owner() const { return owner_; }
    PinDirection direction() const { return direction_; }
    // pinMutex() held.
    V4l2Pin* peer() const { return peer_; }
    void setPeer(V4l2Pin* peer) { peer_ = peer; }

    static V4l2Pin* from(Pin* pin) { return dynamic_cast<V4l2Pin*>(pin); }

private:
    Filter& owner_;
    const PinDirection direction_;
    V4l2Pin* peer_ = nullptr;
};

// Hands out `count` pins of `owner`, holding a reference on it.
Status enumeratePins(Filter& owner, V4l2Pin* const* pins, size_t count, PinEnumerator** out);

// The backend's graph objects (v4l2_graph.cpp).
Status createV4l2CaptureGraph(CaptureGraph** graph);
Status createV4l2SampleGrabber(Filter** grabber);
Status createV4l2NullRenderer(Filter** renderer);

}  // namespace tavrin::platform::v4l2
