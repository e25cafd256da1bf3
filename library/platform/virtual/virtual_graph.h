// The virtual capture graph's filters: the sample grabber, whose receiver
// the delivery thread calls, and the null renderer. The graph itself is
// private to virtual_graph.cpp.
#pragma once

#include <atomic>

#include "platform/capture_graph.h"
#include "platform/virtual/virtual_objects.h"
#include "platform/virtual/virtual_pins.h"

namespace tavrin::platform::virtualcam {

// The graph objects of the virtual backend (Backend::createCaptureGraph and
// the rest).
Status createVirtualCaptureGraph(CaptureGraph** graph);
Status createVirtualSampleGrabber(Filter** grabber);
Status createVirtualNullRenderer(Filter** renderer);

// The fault set for a point of the graph's own objects (no device), or kOk.
Status graphObjectFault(int32_t point);

class VirtualSampleGrabber final : public Counted<Filter> {
public:
    VirtualSampleGrabber() = default;

    Status enumPins(PinEnumerator** pins) override;
    Status querySampleGrabber(SampleGrabber** grabber) override;

    // The receiver set now and which of its operations to call (0 SampleCB,
    // 1 BufferCB). Read by the delivery thread once per frame.
    SampleReceiver* receiver() const { return receiver_.load(std::memory_order_acquire); }
    int32_t whichMethod() const { return whichMethod_.load(std::memory_order_acquire); }

    VirtualPin& input() { return input_; }
    VirtualPin& output() { return output_; }

    static VirtualSampleGrabber* from(Filter& filter) { return dynamic_cast<VirtualSampleGrabber*>(&filter); }

private:
    // The grabber interface: a face of the filter.
    class Face final : public SampleGrabber {
    public:
        explicit Face(VirtualSampleGrabber& owner) : owner_(owner) {}
        uint32_t addRef() override { return owner_.addRef(); }
        uint32_t release() override { return owner_.release(); }
        Status setCallback(SampleReceiver* receiver, int32_t whichMethod) override;
        Status setBufferSamples(bool bufferSamples) override;

    private:
        VirtualSampleGrabber& owner_;
    };

    VirtualPin input_{*this, PinDirection::Input};
    VirtualPin output_{*this, PinDirection::Output};
    Face face_{*this};
    std::atomic<SampleReceiver*> receiver_{nullptr};
    std::atomic<int32_t> whichMethod_{0};
    std::atomic<bool> bufferSamples_{false};
};

class VirtualNullRenderer final : public Counted<Filter> {
public:
    Status enumPins(PinEnumerator** pins) override;
    Status querySampleGrabber(SampleGrabber** grabber) override {
        if (grabber != nullptr) *grabber = nullptr;
        return kNoInterface;
    }

private:
    VirtualPin input_{*this, PinDirection::Input};
};

}  // namespace tavrin::platform::virtualcam
