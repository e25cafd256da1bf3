// The capture receiver's per-frame work.
#include "device/sample_grabber.h"

namespace tavrin {

platform::Status SampleGrabberCB::SampleCB(double /*sampleTime*/, platform::MediaSample* sample) {
    if (sample == nullptr) return platform::kBadPointer;
    uint8_t* data = nullptr;
    const platform::Status status = sample->getPointer(&data);
    // A sample without memory has no frame to show; nobody is called for it.
    if (platform::failed(status) || data == nullptr) return platform::failed(status) ? status : platform::kBadPointer;
    const int32_t length = sample->getActualDataLength();

    // One read of the hook per frame: a recorder that installs or removes it
    // meanwhile takes effect from the next frame on.
    const FrameHook hook = frameHook.load();
    if (hook != nullptr) hook(device, data, length);
    frameCallback(device, data, length, context);

    sample->setTime(nullptr, nullptr);
    sample->setSyncPoint(true);
    sample->setDiscontinuity(true);
    return platform::kOk;
}

platform::Status SampleGrabberCB::BufferCB(double /*sampleTime*/, uint8_t* /*buffer*/, int32_t /*length*/) {
    return platform::kNotImplemented;
}

}  // namespace tavrin
