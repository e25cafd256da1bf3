// Capture set-up and release: the three-filter graph (the camera's capture
// filter, a sample grabber with the library's receiver, a null renderer)
// and the two getters of live capture.
#include "device/capture_setup.h"

#include <memory>
#include <new>

#include "core/device_handle.h"
#include "platform/backend.h"
#include "core/result_codes.h"
#include "device/sample_grabber.h"

namespace tavrin {

using platform::Ref;
using platform::Status;

namespace {

constexpr int32_t kFrameRateNumerator = 259;
constexpr int32_t kFastRateDenominator = 10;  // rate mode 1: 25.9 frames per second
constexpr int32_t kSlowRateDenominator = 30;  // every other mode: about 8.63

// The ISampleGrabberCB operation the grabber calls: 0 is SampleCB, which
// receives the sample itself.
constexpr int32_t kCallSampleCB = 0;

// Builds the graph and, on success, stores it with its receiver in the
// handle. On a failure everything made here is given up again: the locals
// are released in reverse order, the graph (with the filters added to it)
// before the receiver, which the grabber may still point at until then.
Status buildCaptureGraph(TavDevice* handle, FrameCallback callback, void* context) {
    std::unique_ptr<SampleGrabberCB> receiver;
    Ref<platform::CaptureGraph> graph;
    Ref<platform::Filter> grabberFilter;
    Ref<platform::SampleGrabber> grabber;
    Ref<platform::Filter> renderer;

    // Without a capture filter (after a capture release) there is no
    // backend to build a graph with.
    if (handle->captureFilter == nullptr) return platform::kBadPointer;
    platform::Backend& backend = handle->captureFilter->backend();

    Status status = backend.createCaptureGraph(graph.out());
    if (platform::failed(status)) return status;
    status = backend.createSampleGrabber(grabberFilter.out());
    if (platform::failed(status)) return status;
    status = grabberFilter->querySampleGrabber(grabber.out());
    if (platform::failed(status)) return status;

    receiver.reset(new (std::nothrow) SampleGrabberCB(handle, callback, context));
    if (!receiver) return platform::kOutOfMemory;
    status = grabber->setCallback(receiver.get(), kCallSampleCB);
    if (platform::failed(status)) return status;
    grabber->setBufferSamples(false);  // no copies of samples; its answer does not matter

    status = backend.createNullRenderer(renderer.out());
    if (platform::failed(status)) return status;

    status = graph->addFilter(handle->captureFilter, L"Capture Filter");
    if (platform::failed(status)) return status;
    status = graph->addFilter(grabberFilter.get(), L"Sample Grabber");
    if (platform::failed(status)) return status;
    status = graph->addFilter(renderer.get(), L"Null Renderer");
    if (platform::failed(status)) return status;

    status = connectFilters(graph.get(), handle->captureFilter, grabberFilter.get());
    if (platform::failed(status)) return status;
    status = connectFilters(graph.get(), grabberFilter.get(), renderer.get());
    if (platform::failed(status)) return status;

    // The graph holds the filters now; the temporary references go with
    // the locals.
    handle->graph = graph.detach();
    handle->grabberCallback = receiver.release();
    return platform::kOk;
}

}  // namespace

Status findPin(platform::Filter* filter, bool connected, platform::PinDirection direction,
               platform::Pin** pin) {
    *pin = nullptr;
    Ref<platform::PinEnumerator> pins;
    if (platform::failed(filter->enumPins(pins.out())) || !pins) return platform::kNotFound;
    Ref<platform::Pin> candidate;
    while (pins->next(candidate.out()) == platform::kOk && candidate) {
        Ref<platform::Pin> peer;
        const Status link = candidate->connectedTo(peer.out());
        bool isConnected;
        if (platform::succeeded(link)) {
            isConnected = true;
        } else if (link == platform::kNotConnected) {
            isConnected = false;
        } else {
            break;  // the search ends on any other failure
        }
        if (isConnected != connected) continue;
        platform::PinDirection pinDirection;
        if (platform::failed(candidate->queryDirection(&pinDirection))) break;
        if (pinDirection == direction) {
            *pin = candidate.detach();
            return platform::kOk;
        }
    }
    return platform::kNotFound;
}

Status connectFilters(platform::CaptureGraph* graph, platform::Filter* upstream, platform::Filter* downstream) {
    Ref<platform::Pin> output;
    Status status = findPin(upstream, false, platform::PinDirection::Output, output.out());
    if (platform::failed(status)) return status;
    Ref<platform::Pin> input;
    status = findPin(downstream, false, platform::PinDirection::Input, input.out());
    if (platform::succeeded(status)) status = graph->connect(output.get(), input.get());
    return status;
}

void releaseCaptureGraph(TavDevice* handle) {
    if (handle->graph == nullptr) return;
    // The camera's capture filter goes with the graph: set-up fails until a
    // reconnection binds the camera again.
    if (handle->captureFilter != nullptr) {
        handle->captureFilter->release();
        handle->captureFilter = nullptr;
    }
    // The last reference: the graph stops (waiting for a delivery in
    // progress, also after a stop that failed), then gives up its filters.
    handle->graph->release();
    handle->graph = nullptr;
    // Only now that nothing can call it any more.
    delete handle->grabberCallback;
    handle->grabberCallback = nullptr;
}

}  // namespace tavrin

using namespace tavrin;

extern "C" {

TAV_API TavResult TAV_CALL TavLib_CaptureSetup(TavDevice* handle, int32_t rateMode, FrameCallback callback,
                                               void* context) {
    if (handle == nullptr) return TAV_NULL_POINTER;
    clearErrorDetails(handle);
    if (handle->ready == 0) return TAV_DEVICE_NOT_READY;
    // A playback handle delivers its recording's frames at the recording's
    // rate and has no camera to ask: refused before anything changes.
    if (handle->isPlayback != 0) return TAV_INVALID_STATE;
    // The receiver calls the callback for every frame without testing it.
    if (callback == nullptr) return TAV_NULL_POINTER;

    // Recorded even when a later step refuses the set-up.
    handle->frameRateNumerator = kFrameRateNumerator;
    handle->frameRateDenominator = rateMode == 1 ? kFastRateDenominator : kSlowRateDenominator;

    if (handle->graph != nullptr) return TAV_INVALID_STATE;

    int32_t active = 0;
    const TavResult asked = TavLib_GetActive(handle, &active);
    if (asked != TAV_OK) return asked;
    if (active != 0) return TAV_INVALID_STATE;  // the camera streams for someone else

    const Status status = buildCaptureGraph(handle, callback, context);
    if (platform::failed(status)) return failWithHostError(handle, status);
    return TAV_OK;
}

TAV_API void TAV_CALL TavLib_CaptureRelease(TavDevice* handle) {
    if (handle == nullptr) return;
    TavLib_CaptureStop(handle);
    releaseCaptureGraph(handle);
}

TAV_API const unsigned char* TAV_CALL TavLib_GetTelemetryData(TavDevice* handle, const unsigned char* frame) {
    if (handle == nullptr || frame == nullptr) return nullptr;
    return frame + static_cast<ptrdiff_t>(handle->pixelCount) * 2;
}

TAV_API TavCaptureFilter* TAV_CALL TavLib_GetCaptureFilter(TavDevice* handle) {
    if (handle == nullptr) return nullptr;
    return handle->captureFilter;  // no reference added
}

}  // extern "C"
