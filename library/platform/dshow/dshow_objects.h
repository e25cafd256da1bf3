// The DirectShow backend's shared pieces: the reference-counting base of
// its seam objects, a holder of one COM reference, and the filter objects
// that wrap an IBaseFilter. Private to library/platform/dshow/.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/backend.h"
#include "platform/counted.h"
#include "platform/dshow/dshow_com.h"

namespace tavrin::platform::dshow {

Backend& backend();


// One reference to a COM object, given back at the end of the holder's life.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    explicit ComRef(T* adopted) : object_(adopted) {}
    ~ComRef() { reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    T** out() {
        reset();
        return &object_;
    }
    void** outVoid() { return reinterpret_cast<void**>(out()); }
    T* detach() {
        T* object = object_;
        object_ = nullptr;
        return object;
    }
    void reset() {
        if (object_ != nullptr) object_->Release();
        object_ = nullptr;
    }

private:
    T* object_ = nullptr;
};

// What every filter of this backend answers: the COM filter it stands for
// (not a reference of the caller's), so that the graph can add it.
class ComFilter {
public:
    virtual IBaseFilter* baseFilter() = 0;

protected:
    ~ComFilter() = default;
};

// The pins of a filter as seam objects (dshow_graph.cpp).
Status wrapPins(IBaseFilter* filter, PinEnumerator** pins);

// A filter made by the graph (the Sample Grabber, the Null Renderer).
class DshowFilter final : public Counted<Filter>, public ComFilter {
public:
    explicit DshowFilter(IBaseFilter* adopted) : filter_(adopted) {}
    Status enumPins(PinEnumerator** pins) override { return wrapPins(filter_.get(), pins); }
    Status querySampleGrabber(SampleGrabber** grabber) override;
    IBaseFilter* baseFilter() override { return filter_.get(); }

private:
    ComRef<IBaseFilter> filter_;
};

// A device's capture filter, bound from its moniker.
class DshowCaptureFilter final : public Counted<CaptureFilter>, public ComFilter {
public:
    explicit DshowCaptureFilter(IBaseFilter* adopted) : filter_(adopted) {}
    Status queryKsControl(KsControl** control) override;
    Status queryTopology(Topology** topology) override;
    Status queryHandleProvider(HandleProvider** provider) override;
    Status enumPins(PinEnumerator** pins) override { return wrapPins(filter_.get(), pins); }
    Status querySampleGrabber(SampleGrabber** grabber) override {
        if (grabber != nullptr) *grabber = nullptr;
        return kNoInterface;
    }
    Backend& backend() override { return dshow::backend(); }
    IBaseFilter* baseFilter() override { return filter_.get(); }

private:
    ComRef<IBaseFilter> filter_;
};

Status createDshowDeviceList(DeviceList** list);
Status createDshowCaptureGraph(CaptureGraph** graph);
Status createDshowSampleGrabber(Filter** grabber);
Status createDshowNullRenderer(Filter** renderer);

}  // namespace tavrin::platform::dshow
