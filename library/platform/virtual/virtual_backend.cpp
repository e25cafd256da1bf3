// The virtual camera's entry in the backend table: its cameras join the
// device list last.
#include "platform/virtual/virtual_camera.h"
#include "platform/virtual/virtual_graph.h"

namespace tavrin::platform::virtualcam {

namespace {

class VirtualBackend final : public Backend {
public:
    const char* name() const override { return "virtual"; }
    Status createDeviceList(DeviceList** list) override { return createVirtualDeviceList(list, false); }
    Status createCaptureGraph(CaptureGraph** graph) override { return createVirtualCaptureGraph(graph); }
    Status createSampleGrabber(Filter** grabber) override { return createVirtualSampleGrabber(grabber); }
    Status createNullRenderer(Filter** renderer) override { return createVirtualNullRenderer(renderer); }
};

}  // namespace

Backend& backend() {
    // Never destroyed: objects of handles an application never released
    // may still reach it while the process exits.
    static VirtualBackend* const instance = new VirtualBackend;
    return *instance;
}

}  // namespace tavrin::platform::virtualcam
