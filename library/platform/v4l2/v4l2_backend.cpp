#include "platform/backend.h"
namespace tavrin::platform::v4l2 {
namespace {
class V4l2Backend final : public Backend {
public:
    const char* name() const override { return "v4l2"; }
    Status createDeviceList(DeviceList** list) override { *list = nullptr; return kFalse; }
    Status createCaptureGraph(CaptureGraph** graph) override { *graph = nullptr; return kNotImplemented; }
    Status createSampleGrabber(Filter** grabber) override { *grabber = nullptr; return kNotImplemented; }
    Status createNullRenderer(Filter** renderer) override { *renderer = nullptr; return kNotImplemented; }
};
}  // namespace
Backend& backend() {
    static V4l2Backend* const instance = new V4l2Backend;
    return *instance;
}
}  // namespace tavrin::platform::v4l2
