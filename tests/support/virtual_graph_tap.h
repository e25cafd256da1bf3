// For the stand-ins of other backends' drivers in the tests (the fake
// uvcvideo, the DirectShow source filter): the virtual backend's own
// three-filter graph on a virtual camera's capture filter, with a receiver
// of the stand-in's, so that what it passes on are the virtual camera's own
// frames at its own rate and with its own faults.
#pragma once

#include "platform/capture_graph.h"
#include "platform/virtual/virtual_graph.h"

namespace tavrin_test {

// The first pin of `filter` in `direction`, or empty.
inline tavrin::platform::Ref<tavrin::platform::Pin> firstPin(tavrin::platform::Filter& filter,
                                                            tavrin::platform::PinDirection direction) {
    namespace platform = tavrin::platform;
    platform::Ref<platform::PinEnumerator> pins;
    if (platform::failed(filter.enumPins(pins.out())) || !pins) return {};
    for (;;) {
        platform::Ref<platform::Pin> pin;
        if (pins->next(pin.out()) != platform::kOk || !pin) return {};
        platform::PinDirection found{};
        if (platform::succeeded(pin->queryDirection(&found)) && found == direction) return pin;
    }
}

// Builds capture filter -> sample grabber (calling `receiver`'s BufferCB)
// -> null renderer and runs it. On success `graph` and `media` hold the
// running graph (release `media` after stopping it, then `graph`, before
// the receiver goes); on a failure everything made here is given back and
// the status is the first failure.
inline tavrin::platform::Status runVirtualGraph(tavrin::platform::CaptureFilter* capture,
                                                tavrin::platform::SampleReceiver* receiver,
                                                tavrin::platform::Ref<tavrin::platform::CaptureGraph>& graph,
                                                tavrin::platform::Ref<tavrin::platform::MediaControl>& media) {
    namespace platform = tavrin::platform;
    namespace virtualcam = tavrin::platform::virtualcam;
    using platform::PinDirection;
    platform::Ref<platform::CaptureGraph> made;
    platform::Ref<platform::Filter> grabber;
    platform::Ref<platform::Filter> renderer;
    platform::Ref<platform::SampleGrabber> grabberFace;
    platform::Ref<platform::MediaControl> control;
    auto join = [&](platform::Filter& from, platform::Filter& to) {
        platform::Ref<platform::Pin> out = firstPin(from, PinDirection::Output);
        platform::Ref<platform::Pin> in = firstPin(to, PinDirection::Input);
        return out && in ? made->connect(out.get(), in.get()) : platform::kFail;
    };
    platform::Status status = capture != nullptr ? virtualcam::createVirtualCaptureGraph(made.out()) : platform::kFail;
    if (platform::succeeded(status)) status = virtualcam::createVirtualSampleGrabber(grabber.out());
    if (platform::succeeded(status)) status = virtualcam::createVirtualNullRenderer(renderer.out());
    if (platform::succeeded(status)) status = made->addFilter(capture, L"Capture");
    if (platform::succeeded(status)) status = made->addFilter(grabber.get(), L"Grabber");
    if (platform::succeeded(status)) status = made->addFilter(renderer.get(), L"Renderer");
    if (platform::succeeded(status)) status = join(*capture, *grabber.get());
    if (platform::succeeded(status)) status = join(*grabber.get(), *renderer.get());
    if (platform::succeeded(status)) status = grabber->querySampleGrabber(grabberFace.out());
    if (platform::succeeded(status)) status = grabberFace->setCallback(receiver, 1);
    if (platform::succeeded(status)) status = made->queryMediaControl(control.out());
    if (platform::succeeded(status)) status = control->run();
    if (platform::failed(status)) return status;  // the locals go in reverse order, the graph before the receiver
    graph = std::move(made);
    media = std::move(control);
    return platform::kOk;
}

}  // namespace tavrin_test
