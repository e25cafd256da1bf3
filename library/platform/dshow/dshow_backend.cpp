// The DirectShow backend's entry in the backend table: the video input
// devices of the system, listed before the virtual ones.
#include "platform/dshow/dshow_objects.h"

namespace tavrin::platform::dshow {

namespace {

class DshowBackend final : public Backend {
public:
    const char* name() const override { return "dshow"; }
    Status createDeviceList(DeviceList** list) override { return createDshowDeviceList(list); }
    Status createCaptureGraph(CaptureGraph** graph) override { return createDshowCaptureGraph(graph); }
    Status createSampleGrabber(Filter** grabber) override { return createDshowSampleGrabber(grabber); }
    Status createNullRenderer(Filter** renderer) override { return createDshowNullRenderer(renderer); }
};

}  // namespace

Backend& backend() {
    // Never destroyed: platform objects of handles an application never
    // released may still reach it while the process exits.
    static DshowBackend* const instance = new DshowBackend;
    return *instance;
}

}  // namespace tavrin::platform::dshow
