// The virtual capture graph: filters added by name, pins joined by
// Connect, and a media control whose run starts the camera's delivery
// thread and whose stop ends it. Structure (membership, connections) is
// guarded by the backend's lock; running and stopping one graph are
// serialised by its run lock, which is never held by a delivery.
#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/pin_list.h"
#include "platform/virtual/virtual_graph.h"
#include "platform/virtual/virtual_stream.h"

namespace tavrin::platform::virtualcam {

namespace {

// VFW_E_ALREADY_CONNECTED, VFW_E_INVALID_DIRECTION, VFW_E_NOT_IN_GRAPH.
constexpr Status kAlreadyConnected = static_cast<Status>(0x80040204);
constexpr Status kInvalidDirection = static_cast<Status>(0x80040208);
constexpr Status kNotInGraph = static_cast<Status>(0x8004025F);
// HRESULT_FROM_WIN32(ERROR_BUSY): another graph streams the device.
constexpr Status kDeviceBusy = static_cast<Status>(0x800700AA);

class VirtualCaptureGraph;

// The graph's media control: a face of the graph.
class MediaControlFace final : public MediaControl {
public:
    explicit MediaControlFace(VirtualCaptureGraph& owner) : owner_(owner) {}
    uint32_t addRef() override;
    uint32_t release() override;
    Status run() override;
    Status stop() override;

private:
    VirtualCaptureGraph& owner_;
};

// Two locks guard a graph, taken in one order: the run lock first, then the backend's lock. Each
// entry in filters_ holds one reference, and entries leave only in the destructor, so the raw pin
// pointers in connections_ stay valid as long as the graph does.
class VirtualCaptureGraph final : public Counted<CaptureGraph> {
public:
    VirtualCaptureGraph() = default;

    ~VirtualCaptureGraph() override {
        // The last reference: the stream ends first (waiting for a delivery
        // in progress), then the connections this graph made are broken and
        // its filters given back.
        halt();
        // Filters are collected under the lock but released after it, since a release may run a
        // filter's destructor.
        std::vector<Filter*> members;
        {
            auto lock = lockState();
            // Peers are cleared while the filters are still referenced. The pins are members of
            // their filters, so doing this after the releases could touch freed pins.
            for (const auto& [output, input] : connections_) {
                output->setPeer(nullptr);
                input->setPeer(nullptr);
            }
            connections_.clear();
            for (const Member& member : filters_) members.push_back(member.filter);
            filters_.clear();
        }
        for (Filter* filter : members) filter->release();
    }

    // Adding consults only the device's fault. A device that has left the bus is still accepted
    // here and is turned away by connect or run.
    Status addFilter(Filter* filter, const wchar_t* name) override {
        if (filter == nullptr) return kBadPointer;
        if (Status fault = faultForFilter(filter); fault != kOk) return fault;
        try {
            auto lock = lockState();
            for (const Member& member : filters_) {
                // Refusing a filter already present keeps one entry per reference, matching the
                // single release per entry in the destructor.
                if (member.filter == filter) return kInvalidArgument;
            }
            filters_.push_back(Member{filter, name != nullptr ? std::wstring(name) : std::wstring()});
        } catch (...) {
            return kOutOfMemory;
        }
        // The reference is taken only once the entry exists, so the failing paths leave the
        // filter's count unchanged.
        filter->addRef();
        return kOk;
    }

    // Checks run from cheapest to most specific: usable pins, membership, direction, free pins,
    // then faults. Nothing is changed until all have passed, so a refused call leaves both pins as
    // they were.
    Status connect(Pin* output, Pin* input) override {
        VirtualPin* out = output != nullptr ? VirtualPin::from(output) : nullptr;
        VirtualPin* in = input != nullptr ? VirtualPin::from(input) : nullptr;
        if (out == nullptr || in == nullptr) return kBadPointer;
        auto lock = lockState();
        if (!holds(&out->owner()) || !holds(&in->owner())) return kNotInGraph;
        // The arguments are not swapped for the caller: passing the grabber's input first and the
        // capture pin second gives kInvalidDirection.
        if (out->direction() != PinDirection::Output || in->direction() != PinDirection::Input) {
            return kInvalidDirection;
        }
        if (out->peer() != nullptr || in->peer() != nullptr) return kAlreadyConnected;
        // The filter owning the output pin decides which fault applies. From capture to grabber it
        // is the device's connect fault, followed by the generation check; from grabber to
        // renderer it is the graph's own renderer fault.
        if (auto* capture = dynamic_cast<VirtualCaptureFilter*>(&out->owner()); capture != nullptr) {
            if (Status fault = capture->camera()->graphFaults[TAV_VIRTUAL_GRAPH_CONNECT]; fault != kOk) return fault;
            if (!capture->camera()->isCurrent(capture->generation())) return kDeviceGone;
        } else if (VirtualSampleGrabber::from(out->owner()) != nullptr) {
            // Read straight from the state because the lock is already held; graphObjectFault
            // would take it a second time.
            if (Status fault = state().graphObjectFaults[TAV_VIRTUAL_GRAPH_CONNECT_RENDERER]; fault != kOk) {
                return fault;
            }
        }
        // Recording comes first because it is the step that can throw. If it does, neither pin has
        // a peer yet and there is nothing to undo.
        try {
            connections_.emplace_back(out, in);
        } catch (...) {
            return kOutOfMemory;
        }
        out->setPeer(in);
        in->setPeer(out);
        return kOk;
    }

    Status queryMediaControl(MediaControl** control) override {
        if (control == nullptr) return kBadPointer;
        *control = nullptr;
        if (Status fault = graphObjectFault(TAV_VIRTUAL_GRAPH_MEDIA_CONTROL); fault != kOk) return fault;
        // The control shares the graph's count, so this reference keeps the whole graph alive
        // until the caller releases the control.
        addRef();
        *control = &control_;
        return kOk;
    }

    // IMediaControl::Run.
    Status run() {
        std::lock_guard<std::mutex> runGuard(runMutex_);
        // A second run succeeds without looking at faults or the device again.
        if (running_) return kOk;
        auto lock = lockState();
        VirtualCaptureFilter* capture = captureFilter();
        if (capture == nullptr) {  // nothing in the graph makes frames
            // The graph counts as running without a stream. A capture filter added afterwards
            // streams only after a stop and another run.
            running_ = true;
            return kOk;
        }
        const std::shared_ptr<VirtualCamera>& camera = capture->camera();
        const Status fault = camera->graphFaults[TAV_VIRTUAL_GRAPH_RUN];
        // Only failures end the run here. kFalse is a success code, so it passes, the stream
        // starts, and the last line hands kFalse to the caller.
        if (failed(fault)) return fault;
        if (!camera->isCurrent(capture->generation())) return kDeviceGone;
        // One live stream per camera. A stream that has ended by itself but is still recorded does
        // not block; it is replaced below.
        if (camera->activeStream && !camera->activeStream->ended()) return kDeviceBusy;

        VirtualPin* peer = capture->capturePin().peer();
        VirtualSampleGrabber* grabber = peer != nullptr ? VirtualSampleGrabber::from(peer->owner()) : nullptr;
        // Without a grabber on the capture pin there is nobody to deliver to. The graph then runs
        // with no thread and does not claim the camera, so another graph may still stream it.
        if (grabber != nullptr) {
            std::shared_ptr<StreamRunner> runner;
            try {
                runner = std::make_shared<StreamRunner>(camera, capture->generation(), grabber, this);
            } catch (...) {
                return kOutOfMemory;
            }
            // The runner is published to the camera and to this graph only after it has started.
            // On failure the local pointer drops it and running_ stays false, so run may be called
            // again.
            if (Status started = runner->start(); failed(started)) return started;
            camera->activeStream = runner;
            stream_ = std::move(runner);
        }
        running_ = true;
        return fault == kFalse ? kFalse : kOk;  // "false": still changing state, streaming all the same
    }

    // IMediaControl::Stop.
    Status stop() {
        // Stopping waits for the delivery thread, so a receiver that calls stop from inside its
        // own delivery would wait for itself. It is refused before any lock is taken.
        if (StreamRunner::onDeliveryThreadOf(this)) return kPossibleDeadlock;
        {
            // This scope must close before halt, which takes the run lock and then the backend's
            // lock. Keeping the lock across that call would reverse the order run uses and could
            // deadlock with it.
            auto lock = lockState();
            if (VirtualCaptureFilter* capture = captureFilter(); capture != nullptr) {
                if (Status fault = capture->camera()->graphFaults[TAV_VIRTUAL_GRAPH_STOP]; fault != kOk) {
                    return fault;  // the graph could not stop: the stream goes on
                }
            }
        }
        halt();
        return kOk;
    }

private:
    struct Member {
        Filter* filter;
        std::wstring name;
    };

    // Ends the stream and waits for its thread, outside the run lock so
    // that a delivery in progress may still reach the graph. On the graph's
    // last release from the delivery thread itself, the runner ends on its
    // own after that delivery.
    void halt() {
        std::shared_ptr<StreamRunner> runner;
        {
            std::lock_guard<std::mutex> runGuard(runMutex_);
            running_ = false;
            runner = std::move(stream_);
            stream_.reset();
            if (runner) {
                auto lock = lockState();
                VirtualCaptureFilter* capture = captureFilter();
                // The camera's entry is cleared only if it is still this runner. Another graph may
                // have started its own stream after this one ended by itself, and that entry must
                // survive.
                if (capture != nullptr && capture->camera()->activeStream == runner) {
                    capture->camera()->activeStream.reset();
                }
            }
        }
        // Joined with both locks free, because a delivery may need either of them before it can
        // finish.
        if (runner) runner->stopAndJoin();
    }

    // The device fault for adding `filter`, when it is a virtual capture filter.
    Status faultForFilter(Filter* filter) {
        auto* capture = dynamic_cast<VirtualCaptureFilter*>(filter);
        if (capture == nullptr) return kOk;
        auto lock = lockState();
        return capture->camera()->graphFaults[TAV_VIRTUAL_GRAPH_ADD_FILTER];
    }

    // Lock held.
    bool holds(const Filter* filter) const {
        return std::any_of(filters_.begin(), filters_.end(),
                           [&](const Member& member) { return member.filter == filter; });
    }

    // The first capture filter in the graph. Lock held.
    VirtualCaptureFilter* captureFilter() const {
        // Order of adding decides: with two capture filters in the graph, run, stop and halt all
        // act on the one added first.
        for (const Member& member : filters_) {
            if (auto* capture = dynamic_cast<VirtualCaptureFilter*>(member.filter); capture != nullptr) return capture;
        }
        return nullptr;
    }

    std::vector<Member> filters_;                               // backend's lock
    std::vector<std::pair<VirtualPin*, VirtualPin*>> connections_;  // backend's lock
    MediaControlFace control_{*this};
    std::mutex runMutex_;
    // May be true while stream_ is empty, as when the graph has no capture filter or no grabber.
    bool running_ = false;                   // run lock
    std::shared_ptr<StreamRunner> stream_;  // run lock
};

// These bodies follow the graph class because they need its complete type. Counting goes to the
// owner, so the control has no lifetime of its own.
uint32_t MediaControlFace::addRef() { return owner_.addRef(); }
uint32_t MediaControlFace::release() { return owner_.release(); }
Status MediaControlFace::run() { return owner_.run(); }
Status MediaControlFace::stop() { return owner_.stop(); }

}  // namespace

// Takes the lock itself, so it is for callers that do not hold it. The point is used directly as
// an index and must be one of the graph object points.
Status graphObjectFault(int32_t point) {
    auto lock = lockState();
    return state().graphObjectFaults[static_cast<size_t>(point)];
}

Status enumeratePins(Filter& owner, VirtualPin* const* pins, size_t count, PinEnumerator** out) {
    return makePinList<Counted<PinEnumerator>>(owner, pins, count, out);
}

Status VirtualSampleGrabber::enumPins(PinEnumerator** pins) {
    VirtualPin* const list[] = {&input_, &output_};
    return enumeratePins(*this, list, 2, pins);
}

Status VirtualSampleGrabber::querySampleGrabber(SampleGrabber** grabber) {
    if (grabber == nullptr) return kBadPointer;
    *grabber = nullptr;
    if (Status fault = graphObjectFault(TAV_VIRTUAL_GRAPH_GRABBER_INTERFACE); fault != kOk) return fault;
    // Counted on the filter, since the face's release is forwarded there too.
    addRef();
    *grabber = &face_;
    return kOk;
}

Status VirtualSampleGrabber::Face::setCallback(SampleReceiver* receiver, int32_t whichMethod) {
    // A refused method or a fault returns before either store, so the receiver set earlier stays
    // in force.
    if (whichMethod != 0 && whichMethod != 1) return kInvalidArgument;
    if (Status fault = graphObjectFault(TAV_VIRTUAL_GRAPH_SET_CALLBACK); fault != kOk) return fault;
    // The method is stored before the receiver. A thread that loads the new receiver is then sure
    // to see this method too, not the one meant for its predecessor.
    owner_.whichMethod_.store(whichMethod, std::memory_order_release);
    owner_.receiver_.store(receiver, std::memory_order_release);
    return kOk;
}

Status VirtualSampleGrabber::Face::setBufferSamples(bool bufferSamples) {
    // Relaxed is enough: the flag stands alone and no other data is published through it.
    owner_.bufferSamples_.store(bufferSamples, std::memory_order_relaxed);
    return kOk;
}

Status VirtualNullRenderer::enumPins(PinEnumerator** pins) {
    VirtualPin* const list[] = {&input_};
    return enumeratePins(*this, list, 1, pins);
}

Status VirtualCaptureFilter::enumPins(PinEnumerator** pins) {
    if (pins == nullptr) return kBadPointer;
    *pins = nullptr;
    {
        // The lock covers only the fault lookup and is dropped before the list is built.
        // Generation is not checked, so the pin of a departed device can still be listed.
        auto lock = lockState();
        if (Status fault = camera_->graphFaults[TAV_VIRTUAL_GRAPH_ENUM_PINS]; fault != kOk) return fault;
    }
    VirtualPin* const list[] = {&capturePin_};
    return enumeratePins(*this, list, 1, pins);
}

}  // namespace tavrin::platform::virtualcam

namespace tavrin::platform::virtualcam {

// The output is nulled before the fault check, so each failure after that leaves null behind. The
// nothrow allocation turns lack of memory into a status instead of an exception.
Status createVirtualCaptureGraph(CaptureGraph** graph) {
    if (graph == nullptr) return kBadPointer;
    *graph = nullptr;
    if (Status fault = graphObjectFault(TAV_VIRTUAL_GRAPH_CREATE); fault != kOk) return fault;
    *graph = new (std::nothrow) VirtualCaptureGraph;
    return *graph != nullptr ? kOk : kOutOfMemory;
}

// A new grabber has no receiver and method 0 until setCallback is called.
Status createVirtualSampleGrabber(Filter** grabber) {
    if (grabber == nullptr) return kBadPointer;
    *grabber = nullptr;
    if (Status fault = graphObjectFault(TAV_VIRTUAL_GRAPH_CREATE_GRABBER); fault != kOk) return fault;
    *grabber = new (std::nothrow) VirtualSampleGrabber;
    return *grabber != nullptr ? kOk : kOutOfMemory;
}

// The renderer has a single input pin and answers kNoInterface for the grabber interface, so it
// can only end a chain.
Status createVirtualNullRenderer(Filter** renderer) {
    if (renderer == nullptr) return kBadPointer;
    *renderer = nullptr;
    if (Status fault = graphObjectFault(TAV_VIRTUAL_GRAPH_CREATE_RENDERER); fault != kOk) return fault;
    *renderer = new (std::nothrow) VirtualNullRenderer;
    return *renderer != nullptr ? kOk : kOutOfMemory;
}

}  // namespace tavrin::platform::virtualcam
