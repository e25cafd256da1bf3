// The DirectShow backend's capture graph: the Filter Graph Manager, the
// Sample Grabber and the Null Renderer, their pins, the grabber's callback
// (a small COM object of our own that hands each sample to the library's
// receiver, the sample's own buffer, not a copy) and the graph's media
// control.
#include <new>

#include "platform/dshow/dshow_objects.h"

namespace tavrin::platform::dshow {

namespace {

// Deliveries in progress on this thread: a stop asked for inside one would
// wait for itself.
thread_local int tDeliveries = 0;

// Marks one callback in progress on the current thread. The destructor takes the mark away on
// every way out, and a count rather than a flag keeps an outer delivery marked when an inner one
// ends.
class DeliveryScope {
public:
    DeliveryScope() { ++tDeliveries; }
    ~DeliveryScope() { --tDeliveries; }
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;
};

// Wraps one pin. Each lookup makes a new wrapper, so two DshowPin objects may stand for the same
// pin and their addresses say nothing about identity.
class DshowPin final : public Counted<Pin> {
public:
    explicit DshowPin(IPin* adopted) : pin_(adopted) {}

    Status connectedTo(Pin** peer) override {
        if (peer == nullptr) return kBadPointer;
        *peer = nullptr;
        ComRef<IPin> other;
        const HRESULT hr = pin_->ConnectedTo(other.out());
        // An unconnected pin normally ends here: ConnectedTo fails with its own not-connected
        // code, which is passed on. The next check covers only a success without a pin.
        if (FAILED(hr)) return static_cast<Status>(hr);
        if (!other) return kNotConnected;
        DshowPin* made = new (std::nothrow) DshowPin(other.get());
        if (made == nullptr) return kOutOfMemory;
        other.detach();
        *peer = made;
        return kOk;
    }

    Status queryDirection(PinDirection* direction) override {
        if (direction == nullptr) return kBadPointer;
        PIN_DIRECTION found = PINDIR_INPUT;
        const HRESULT hr = pin_->QueryDirection(&found);
        // The direction is written only on success, so a failed query leaves the caller's variable
        // as it was.
        if (SUCCEEDED(hr)) *direction = found == PINDIR_OUTPUT ? PinDirection::Output : PinDirection::Input;
        return static_cast<Status>(hr);
    }

    // No reference is added for the caller: the pointer is good only while this wrapper lives.
    // connect() uses it within a single call.
    IPin* pin() const { return pin_.get(); }

private:
    ComRef<IPin> pin_;
};

class DshowPinEnumerator final : public Counted<PinEnumerator> {
public:
    explicit DshowPinEnumerator(IEnumPins* adopted) : pins_(adopted) {}

    Status next(Pin** pin) override {
        if (pin == nullptr) return kBadPointer;
        *pin = nullptr;
        ComRef<IPin> found;
        const HRESULT hr = pins_->Next(1, found.out(), nullptr);
        // The end of the pins (S_FALSE) becomes kFalse and errors keep their code, so a loop that
        // runs while the answer is kOk stops on both.
        if (hr != S_OK || !found) return FAILED(hr) ? static_cast<Status>(hr) : kFalse;
        DshowPin* made = new (std::nothrow) DshowPin(found.get());
        if (made == nullptr) return kOutOfMemory;
        found.detach();
        *pin = made;
        return kOk;
    }

private:
    ComRef<IEnumPins> pins_;
};

// One sample of the grabber's callback, lent to the receiver.
class LentSample final : public MediaSample {
public:
    // No reference is taken, as the object lives on the stack of GrabberCallback::SampleCB. A
    // receiver that keeps the pointer after its callback returns is left with a dangling one.
    explicit LentSample(IMediaSample* sample) : sample_(sample) {}
    Status getPointer(uint8_t** buffer) override {
        if (buffer == nullptr) return kBadPointer;
        BYTE* bytes = nullptr;
        // The local pointer keeps a failed call from leaking a half-set value: the caller gets
        // null on failure.
        const HRESULT hr = sample_->GetPointer(&bytes);
        *buffer = SUCCEEDED(hr) ? bytes : nullptr;
        return static_cast<Status>(hr);
    }
    int32_t getActualDataLength() override { return sample_->GetActualDataLength(); }
    Status setTime(const int64_t* start, const int64_t* stop) override {
        // SetTime wants pointers to non-const values, so the times are copied. The 0 used for a
        // missing time is never passed on, because the call below sends null in its place.
        REFERENCE_TIME from = start != nullptr ? *start : 0;
        REFERENCE_TIME to = stop != nullptr ? *stop : 0;
        return static_cast<Status>(
            sample_->SetTime(start != nullptr ? &from : nullptr, stop != nullptr ? &to : nullptr));
    }
    Status setSyncPoint(bool isSyncPoint) override {
        return static_cast<Status>(sample_->SetSyncPoint(isSyncPoint ? TRUE : FALSE));
    }
    Status setDiscontinuity(bool isDiscontinuity) override {
        return static_cast<Status>(sample_->SetDiscontinuity(isDiscontinuity ? TRUE : FALSE));
    }

private:
    IMediaSample* sample_;
};

// The grabber's callback: a COM object of its own (the grabber holds a
// reference on it) that calls the library's receiver, which it does not
// own (whoever set the receiver keeps it alive as long as the graph).
class GrabberCallback final : public ISampleGrabberCB {
public:
    // The count starts at 1 for the creator, setCallback(), which gives that reference back once
    // the grabber has taken its own.
    explicit GrabberCallback(SampleReceiver* receiver) : receiver_(receiver) {}
    virtual ~GrabberCallback() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISampleGrabberCB)) {
            *object = static_cast<ISampleGrabberCB*>(this);
            // The caller receives a reference of its own, so it must be counted before the pointer
            // is used.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return references_.fetch_add(1) + 1; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because no member may be read after the object has
        // deleted itself.
        const ULONG left = references_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE SampleCB(double sampleTime, IMediaSample* sample) override {
        // A null sample is accepted and dropped, so the receiver always gets a usable MediaSample.
        if (sample == nullptr) return S_OK;
        // The scope opens before the receiver is called, so a stop() made from inside the receiver
        // finds a count above 0.
        DeliveryScope scope;
        LentSample lent(sample);
        return static_cast<HRESULT>(receiver_->SampleCB(sampleTime, &lent));
    }
    HRESULT STDMETHODCALLTYPE BufferCB(double sampleTime, BYTE* buffer, long length) override {
        DeliveryScope scope;
        // A long has 32 bits on Windows, so the cast keeps the length unchanged. The buffer is
        // passed on without a copy and belongs to the grabber.
        return static_cast<HRESULT>(receiver_->BufferCB(sampleTime, buffer, static_cast<int32_t>(length)));
    }

private:
    SampleReceiver* const receiver_;
    std::atomic<ULONG> references_{1};
};

class DshowSampleGrabber final : public Counted<SampleGrabber> {
public:
    explicit DshowSampleGrabber(ISampleGrabber* adopted) : grabber_(adopted) {}

    Status setCallback(SampleReceiver* receiver, int32_t whichMethod) override {
        // A null receiver removes the callback: the grabber drops its reference on the earlier
        // GrabberCallback, which no longer leads to the old receiver.
        if (receiver == nullptr) return static_cast<Status>(grabber_->SetCallback(nullptr, whichMethod));
        GrabberCallback* callback = new (std::nothrow) GrabberCallback(receiver);
        if (callback == nullptr) return kOutOfMemory;
        // whichMethod selects the callback the grabber will use: 0 for SampleCB, 1 for BufferCB.
        const HRESULT hr = grabber_->SetCallback(callback, whichMethod);
        // On success the count goes from 1 to 2 and back to 1, leaving the grabber as sole owner.
        // If SetCallback failed without keeping a reference, it goes from 1 to 0 and the callback
        // is deleted here.
        callback->Release();  // the grabber keeps its own reference
        return static_cast<Status>(hr);
    }

    Status setBufferSamples(bool bufferSamples) override {
        return static_cast<Status>(grabber_->SetBufferSamples(bufferSamples ? TRUE : FALSE));
    }

private:
    ComRef<ISampleGrabber> grabber_;
};

class DshowMediaControl final : public Counted<MediaControl> {
public:
    explicit DshowMediaControl(IMediaControl* adopted) : control_(adopted) {}

    // Run may answer S_FALSE while the filters are still changing state. That is a success code
    // and is passed on, so callers should not compare with kOk alone.
    Status run() override { return static_cast<Status>(control_->Run()); }
    Status stop() override {
        // The count is per thread, so only a stop from within a callback is refused, and the graph
        // then keeps running. A stop from another thread goes ahead even during a delivery.
        if (tDeliveries > 0) return kPossibleDeadlock;
        // Returns once the source's streaming thread has ended, so no
        // delivery is in progress and none follows.
        return static_cast<Status>(control_->Stop());
    }

private:
    ComRef<IMediaControl> control_;
};

class DshowCaptureGraph final : public Counted<CaptureGraph> {
public:
    explicit DshowCaptureGraph(IGraphBuilder* adopted) : graph_(adopted) {}

    ~DshowCaptureGraph() override {
        // A running graph stops before its filters go.
        ComRef<IMediaControl> control;
        // This body runs before graph_ gives its reference back, so the graph still exists here.
        // It is stopped even when a DshowMediaControl is still held elsewhere and keeps the COM
        // graph alive.
        if (SUCCEEDED(graph_->QueryInterface(IID_IMediaControl, control.outVoid())) && control) control->Stop();
    }

    Status addFilter(Filter* filter, const wchar_t* name) override {
        if (filter == nullptr) return kBadPointer;
        // Filters arrive as the seam's general type, and the run-time cast finds out whether a COM
        // filter stands behind this one. A plain static cast would misread a filter of another
        // backend.
        ComFilter* com = dynamic_cast<ComFilter*>(filter);
        if (com == nullptr) return kFail;  // a filter of another backend
        // The graph takes its own reference on the COM filter, so the caller still has to release
        // the seam object.
        return static_cast<Status>(graph_->AddFilter(com->baseFilter(), name));
    }

    Status connect(Pin* output, Pin* input) override {
        if (output == nullptr || input == nullptr) return kBadPointer;
        DshowPin* from = dynamic_cast<DshowPin*>(output);
        DshowPin* to = dynamic_cast<DshowPin*>(input);
        if (from == nullptr || to == nullptr) return kFail;
        // Connect may put further filters between the two pins when they share no media type, so
        // the peer later reported by connectedTo() need not be the input given here.
        return static_cast<Status>(graph_->Connect(from->pin(), to->pin()));
    }

    Status queryMediaControl(MediaControl** control) override {
        if (control == nullptr) return kBadPointer;
        *control = nullptr;
        ComRef<IMediaControl> face;
        // The control is another interface of the graph manager itself, so the wrapper made from
        // it keeps the COM graph alive by its own reference.
        const HRESULT hr = graph_->QueryInterface(IID_IMediaControl, face.outVoid());
        if (FAILED(hr)) return static_cast<Status>(hr);
        DshowMediaControl* made = new (std::nothrow) DshowMediaControl(face.get());
        if (made == nullptr) return kOutOfMemory;
        face.detach();
        *control = made;
        return kOk;
    }

private:
    ComRef<IGraphBuilder> graph_;
};

Status createFilter(const CLSID& clsid, Filter** filter) {
    if (filter == nullptr) return kBadPointer;
    *filter = nullptr;
    ComRef<IBaseFilter> base;
    // COM must already be initialised on the calling thread. This function does not do it;
    // createDshowDeviceList() does, so a thread that never listed devices gets a failure here
    // unless it set up COM itself.
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, base.outVoid());
    if (FAILED(hr)) return static_cast<Status>(hr);
    DshowFilter* made = new (std::nothrow) DshowFilter(base.get());
    if (made == nullptr) return kOutOfMemory;
    base.detach();
    *filter = made;
    return kOk;
}

}  // namespace

// Shared by the filter wrappers to list pins. It borrows the filter, and only the enumerator's
// reference passes to the new object.
Status wrapPins(IBaseFilter* filter, PinEnumerator** pins) {
    if (pins == nullptr) return kBadPointer;
    *pins = nullptr;
    ComRef<IEnumPins> found;
    const HRESULT hr = filter->EnumPins(found.out());
    if (FAILED(hr)) return static_cast<Status>(hr);
    if (!found) return kFail;
    DshowPinEnumerator* made = new (std::nothrow) DshowPinEnumerator(found.get());
    if (made == nullptr) return kOutOfMemory;
    found.detach();
    *pins = made;
    return kOk;
}

Status DshowFilter::querySampleGrabber(SampleGrabber** grabber) {
    if (grabber == nullptr) return kBadPointer;
    *grabber = nullptr;
    ComRef<ISampleGrabber> face;
    const HRESULT hr = filter_->QueryInterface(IID_ISampleGrabber, face.outVoid());
    // Every failure is reported as kNoInterface, unlike the other queries, which pass the code on.
    // For a filter that is no grabber this is the ordinary answer.
    if (FAILED(hr) || !face) return kNoInterface;
    DshowSampleGrabber* made = new (std::nothrow) DshowSampleGrabber(face.get());
    if (made == nullptr) return kOutOfMemory;
    face.detach();
    *grabber = made;
    return kOk;
}

Status createDshowCaptureGraph(CaptureGraph** graph) {
    if (graph == nullptr) return kBadPointer;
    *graph = nullptr;
    ComRef<IGraphBuilder> builder;
    // Each call creates a separate filter graph manager, so graphs share no filters or run state.
    // The same need for COM on the calling thread applies.
    const HRESULT hr =
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, builder.outVoid());
    if (FAILED(hr)) return static_cast<Status>(hr);
    DshowCaptureGraph* made = new (std::nothrow) DshowCaptureGraph(builder.get());
    if (made == nullptr) return kOutOfMemory;
    builder.detach();
    *graph = made;
    return kOk;
}

// The result is a general Filter. The caller adds it to a graph and reaches setCallback() through
// querySampleGrabber().
Status createDshowSampleGrabber(Filter** grabber) { return createFilter(CLSID_SampleGrabber, grabber); }

Status createDshowNullRenderer(Filter** renderer) { return createFilter(CLSID_NullRenderer, renderer); }

}  // namespace tavrin::platform::dshow
