// The V4L2 backend's entry in the backend table: cameras on the uvcvideo
// driver, listed before the virtual ones.
#include "platform/v4l2/v4l2_objects.h"
#include "platform/v4l2/v4l2_pins.h"

namespace tavrin::platform::v4l2 {

namespace {

class V4l2Backend final : public Backend {
public:
    const char* name() const override { return "v4l2"; }
    Status createDeviceList(DeviceList** list) override { return createV4l2DeviceList(list); }
    Status createCaptureGraph(CaptureGraph** graph) override { return createV4l2CaptureGraph(graph); }
    Status createSampleGrabber(Filter** grabber) override { return createV4l2SampleGrabber(grabber); }
    Status createNullRenderer(Filter** renderer) override { return createV4l2NullRenderer(renderer); }
};

}  // namespace

Backend& backend() {
    // Never destroyed: platform objects of handles an application never
    // released may still reach it while the process exits.
    static V4l2Backend* const instance = new V4l2Backend;
    return *instance;
}

}  // namespace tavrin::platform::v4l2
