// The reference count of a backend's seam objects: one atomic count, the
// object deleted with the last reference (platform/device.h's Object
// contract). Backends whose objects need more (the virtual camera counts
// its live objects) keep their own.
#pragma once

#include <atomic>
#include <cstdint>

namespace tavrin::platform {

template <typename Interface>
class Counted : public Interface {
public:
    Counted() = default;
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    uint32_t addRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t release() override {
        const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    ~Counted() override = default;

private:
    std::atomic<uint32_t> references_{1};
};

}  // namespace tavrin::platform
