// Starting and stopping frame delivery through the handle's own pair; the
// camera's pair (run and stop of the capture graph) is defined here.
#include "core/device_handle.h"
#include "core/result_codes.h"
#include "core/frame_delivery.h"
#include "device/capture_setup.h"
#include "platform/capture_graph.h"

namespace tavrin {

namespace {

// The camera half: a camera handle delivers frames only through the
// capture graph that capture set-up builds; without one there is nothing
// to run or stop.
TavResult runCaptureGraph(TavDevice* handle) {
    if (handle->graph == nullptr) return TAV_INVALID_STATE;
    platform::Ref<platform::MediaControl> control;
    platform::Status status = handle->graph->queryMediaControl(control.out());
    if (platform::succeeded(status)) status = control->run();
    // "False" means the graph is still changing state: it runs as soon as
    // it can, which counts as started.
    if (status == platform::kOk || status == platform::kFalse) return TAV_OK;
    return failWithHostError(handle, status);
}

// Returns once no frame callback runs any more: the graph's stop waits for
// a delivery in progress. Only a plain success counts.
TavResult stopCaptureGraph(TavDevice* handle) {
    if (handle->graph == nullptr) return TAV_INVALID_STATE;
    platform::Ref<platform::MediaControl> control;
    platform::Status status = handle->graph->queryMediaControl(control.out());
    if (platform::succeeded(status)) status = control->stop();
    if (status == platform::kOk) return TAV_OK;
    return failWithHostError(handle, status);
}

}  // namespace

const FrameDelivery kCameraDelivery = {&runCaptureGraph, &stopCaptureGraph, nullptr};

}  // namespace tavrin

using namespace tavrin;

extern "C" {

TAV_API TavResult TAV_CALL TavLib_CaptureStart(TavDevice* handle) {
    if (handle == nullptr) return TAV_NULL_POINTER;
    clearErrorDetails(handle);
    if (handle->ready == 0) return TAV_DEVICE_NOT_READY;
    if (handle->capturing) return TAV_OK;

    if (handle->delivery == nullptr) return TAV_INVALID_STATE;
    // Set before the first frame can arrive: a stop from inside an early
    // frame's callback must meet a running capture (and be refused), not a
    // stopped one.
    handle->capturing = 1;
    const TavResult result = handle->delivery->start(handle);
    if (result != TAV_OK) {
        handle->capturing = 0;
        return result;
    }
    return TAV_OK;
}

TAV_API TavResult TAV_CALL TavLib_CaptureStop(TavDevice* handle) {
    if (handle == nullptr) return TAV_NULL_POINTER;
    clearErrorDetails(handle);
    if (handle->ready == 0) return TAV_DEVICE_NOT_READY;
    if (!handle->capturing) return TAV_OK;
    if (handle->delivery == nullptr) return TAV_INVALID_STATE;
    // Stopping waits for the thread that delivers the frames; on that very
    // thread (inside a playback callback) it would wait for itself.
    if (handle->delivery->onDeliveryThread != nullptr && handle->delivery->onDeliveryThread(handle)) {
        return TAV_INVALID_STATE;
    }

    // Cleared first, so that it stays 0 even when stopping fails.
    handle->capturing = 0;
    return handle->delivery->stop(handle);
}

}  // extern "C"
