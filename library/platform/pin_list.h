// The pins of one filter handed out one by one (IEnumPins), for the
// backends' own filters. `Counted` is the backend's reference-counting
// base over PinEnumerator; the enumerator holds a reference on the filter
// so that the pins it hands out stay valid.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "platform/capture_graph.h"

namespace tavrin::platform {

template <typename Counted>
class PinList final : public Counted {
public:
    PinList(Filter& owner, std::vector<Pin*> pins) : owner_(owner), pins_(std::move(pins)) { owner_.addRef(); }
    ~PinList() override { owner_.release(); }

    Status next(Pin** pin) override {
        if (pin == nullptr) return kBadPointer;
        *pin = nullptr;
        std::lock_guard<std::mutex> guard(mutex_);
        if (position_ >= pins_.size()) return kFalse;
        Pin* found = pins_[position_++];
        found->addRef();
        *pin = found;
        return kOk;
    }

private:
    Filter& owner_;
    const std::vector<Pin*> pins_;
    std::mutex mutex_;
    size_t position_ = 0;  // mutex_
};

// A new PinList over `count` pins of `owner` in *out (the caller's
// reference); kOutOfMemory when it cannot be made.
template <typename Counted, typename PinType>
Status makePinList(Filter& owner, PinType* const* pins, size_t count, PinEnumerator** out) {
    if (out == nullptr) return kBadPointer;
    *out = nullptr;
    try {
        *out = new PinList<Counted>(owner, std::vector<Pin*>(pins, pins + count));
    } catch (...) {
        return kOutOfMemory;
    }
    return kOk;
}

}  // namespace tavrin::platform
