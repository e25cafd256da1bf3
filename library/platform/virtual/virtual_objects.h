// The virtual camera's platform objects that other parts of the backend
// reach: the reference-counting base of every virtual object and the
// capture filter (the capture graph's frame source finds its device
// through the filter it is built from, and its capture pin).
#pragma once

#include <atomic>
#include <memory>

#include "platform/virtual/virtual_camera.h"
#include "platform/virtual/virtual_pins.h"

namespace tavrin::platform::virtualcam {

// The reference count and the live-object count of every virtual object.
template <typename Interface>
class Counted : public Interface {
public:
    Counted() { objectCreated(); }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    uint32_t addRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t release() override {
        const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }
    uint32_t references() const { return references_.load(std::memory_order_relaxed); }

protected:
    ~Counted() override { objectDestroyed(); }

private:
    std::atomic<uint32_t> references_{1};
};

class VirtualCaptureFilter final : public Counted<CaptureFilter> {
public:
    VirtualCaptureFilter(std::shared_ptr<VirtualCamera> camera, uint64_t generation)
        : camera_(std::move(camera)), generation_(generation) {}

    Status queryKsControl(KsControl** control) override;
    Status queryTopology(Topology** topology) override;
    Status queryHandleProvider(HandleProvider** provider) override;
    Backend& backend() override { return virtualcam::backend(); }
    // One pin: the capture output.
    Status enumPins(PinEnumerator** pins) override;
    Status querySampleGrabber(SampleGrabber** grabber) override {
        if (grabber != nullptr) *grabber = nullptr;
        return kNoInterface;
    }
    VirtualPin& capturePin() { return capturePin_; }

    // The device and the presence on the bus this filter belongs to.
    const std::shared_ptr<VirtualCamera>& camera() const { return camera_; }
    uint64_t generation() const { return generation_; }

    // The virtual filter behind a filter of the seam, or null for another kind.
    static VirtualCaptureFilter* from(CaptureFilter* filter) {
        return dynamic_cast<VirtualCaptureFilter*>(filter);
    }

private:
    const std::shared_ptr<VirtualCamera> camera_;
    const uint64_t generation_;
    VirtualPin capturePin_{*this, PinDirection::Output};
};

}  // namespace tavrin::platform::virtualcam
