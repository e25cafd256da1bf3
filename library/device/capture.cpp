// Starting and stopping frame delivery. On a camera handle this runs and
// stops the capture graph; on a playback handle it starts and stops the
// playback thread.
#include "device/device_handle.h"
#include "device/result_codes.h"
#include "platform/capture_graph.h"
#include "recording/playback.h"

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

}  // namespace tavrin

using namespace tavrin;

extern "C" {

TAV_API TavResult TAV_CALL TavLib_CaptureStart(TavDevice* handle) {
    if (handle == nullptr) return TAV_NULL_POINTER;
    clearErrorDetails(handle);
    if (handle->ready == 0) return TAV_DEVICE_NOT_READY;
    if (handle->capturing) return TAV_OK;

    const TavResult result = handle->isPlayback != 0 ? startPlayback(handle) : runCaptureGraph(handle);
    if (result != TAV_OK) return result;
    handle->capturing = 1;
    return TAV_OK;
}

TAV_API TavResult TAV_CALL TavLib_CaptureStop(TavDevice* handle) {
    if (handle == nullptr) return TAV_NULL_POINTER;
    clearErrorDetails(handle);
    if (handle->ready == 0) return TAV_DEVICE_NOT_READY;
    if (!handle->capturing) return TAV_OK;
    // Stopping waits for the thread that delivers the frames; on that very
    // thread (inside a playback callback) it would wait for itself.
    if (handle->isPlayback != 0 && onPlaybackThread(handle)) return TAV_INVALID_STATE;

    // Cleared first, so that it stays 0 even when stopping fails.
    handle->capturing = 0;
    return handle->isPlayback != 0 ? stopPlayback(handle) : stopCaptureGraph(handle);
}

}  // extern "C"
