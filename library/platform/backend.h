// Platform seam: the table of device backends.
//
// Each backend (the virtual camera; on Linux the V4L2 cameras; on Windows
// the DirectShow ones) lists its own video input devices and makes the
// capture-graph objects for the capture filters it hands out. The library
// sees one device list, the backends' lists joined in the table's fixed
// order: real cameras first, the virtual cameras last. A capture filter
// knows the backend that made it, so its capture graph, controls and
// topology stay with that backend.
//
// Which backends a build has is the build's choice (TAVRIN_BACKENDS); the
// table is made once, on first use, and never changes.
#pragma once

#include <cstddef>

#include "platform/capture_graph.h"
#include "platform/device.h"

namespace tavrin::platform {

class Backend {
public:
    // The backend's name as the build option spells it: "v4l2", "virtual".
    virtual const char* name() const = 0;

    // The backend's video input devices present now, with the contract of
    // createDeviceList in platform/device.h: kOk and a list, kFalse when
    // the backend has no device (or the platform has no such devices at
    // all), a failure when the listing cannot be made.
    virtual Status createDeviceList(DeviceList** list) = 0;

    // The graph objects for this backend's capture filters, with the
    // contracts of the functions of the same names in
    // platform/capture_graph.h.
    virtual Status createCaptureGraph(CaptureGraph** graph) = 0;
    virtual Status createSampleGrabber(Filter** grabber) = 0;
    virtual Status createNullRenderer(Filter** renderer) = 0;

protected:
    ~Backend() = default;
};

// The backends of this build in their fixed order; `count` receives their
// number. Any thread; never blocks.
Backend* const* backends(size_t* count);

}  // namespace tavrin::platform
