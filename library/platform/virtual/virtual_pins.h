// Pins of the virtual camera's filters. A pin is a face of its filter: its
// references are the filter's. Its connection is guarded by the backend's
// lock; the graph that made a connection breaks it again.
#pragma once

#include "platform/capture_graph.h"
#include "platform/virtual/virtual_camera.h"

namespace tavrin::platform::virtualcam {

class VirtualPin final : public Pin {
public:
    VirtualPin(Filter& owner, PinDirection direction) : owner_(owner), direction_(direction) {}
    VirtualPin(const VirtualPin&) = delete;
    VirtualPin& operator=(const VirtualPin&) = delete;

    uint32_t addRef() override { return owner_.addRef(); }
    uint32_t release() override { return owner_.release(); }

    Status connectedTo(Pin** peer) override {
        if (peer == nullptr) return kBadPointer;
        auto lock = lockState();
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

    // The connected pin, or null. Lock held.
    VirtualPin* peer() const { return peer_; }
    void setPeer(VirtualPin* peer) { peer_ = peer; }

    static VirtualPin* from(Pin* pin) { return dynamic_cast<VirtualPin*>(pin); }

private:
    Filter& owner_;
    const PinDirection direction_;
    VirtualPin* peer_ = nullptr;
};

// Hands out the pins of one filter, holding a reference on it.
Status enumeratePins(Filter& owner, VirtualPin* const* pins, size_t count, PinEnumerator** out);

}  // namespace tavrin::platform::virtualcam
