// A pin of a backend's own filter (IPin). A pin is a face of its filter:
// its references are the filter's. Its connection is guarded by the
// backend's lock of pin connections, `Lock::hold()` (a held lock for a
// scope); the graph that made a connection breaks it again.
#pragma once

#include "platform/capture_graph.h"

namespace tavrin::platform {

template <typename Lock>
class LinkedPin final : public Pin {
public:
    LinkedPin(Filter& owner, PinDirection direction) : owner_(owner), direction_(direction) {}
    LinkedPin(const LinkedPin&) = delete;
    LinkedPin& operator=(const LinkedPin&) = delete;

    uint32_t addRef() override { return owner_.addRef(); }
    uint32_t release() override { return owner_.release(); }

    Status connectedTo(Pin** peer) override {
        if (peer == nullptr) return kBadPointer;
        auto lock = Lock::hold();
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

    // The connected pin, or null. The backend's lock held.
    LinkedPin* peer() const { return peer_; }
    void setPeer(LinkedPin* peer) { peer_ = peer; }

    // The pin of this backend behind a pin of the seam, or null.
    static LinkedPin* from(Pin* pin) { return dynamic_cast<LinkedPin*>(pin); }

private:
    Filter& owner_;
    const PinDirection direction_;
    LinkedPin* peer_ = nullptr;
};

}  // namespace tavrin::platform
