// The V4L2 backend's objects that its files share: the reference-counting
// base, the open camera behind a capture filter, and the capture filter.
// Private to library/platform/v4l2/.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/counted.h"
#include "platform/v4l2/kernel.h"
#include "platform/v4l2/usb_descriptors.h"
#include "platform/v4l2/v4l2_pins.h"

namespace tavrin::platform::v4l2 {

Backend& backend();


// One camera's video node, opened when its moniker was bound: the
// descriptor through which its extension units are reached. Shared by the
// capture filter and its control and topology interfaces; closed when the
// last of them goes.
class CameraNode {
public:
    CameraNode(Kernel& kernel, int fd, std::string devicePath, std::vector<ExtensionUnit> units)
        : kernel(kernel), fd(fd), devicePath(std::move(devicePath)), units(std::move(units)) {}
    ~CameraNode() { kernel.closeNode(fd); }
    CameraNode(const CameraNode&) = delete;
    CameraNode& operator=(const CameraNode&) = delete;

    // The length of control `selector` of unit `node` (UVC_GET_LEN), from
    // the cache or asked once; a failure status when it cannot be had.
    Status controlLength(uint32_t node, uint8_t selector, uint16_t* length);

    Kernel& kernel;
    const int fd;
    const std::string devicePath;  // "/dev/videoN"
    const std::vector<ExtensionUnit> units;

private:
    std::mutex mutex_;
    std::map<uint32_t, uint16_t> lengths_;  // by node << 8 | selector; mutex_
};

class V4l2CaptureFilter final : public Counted<CaptureFilter> {
public:
    explicit V4l2CaptureFilter(std::shared_ptr<CameraNode> node) : node_(std::move(node)) {}

    Status queryKsControl(KsControl** control) override;
    Status queryTopology(Topology** topology) override;
    Status queryHandleProvider(HandleProvider** provider) override;
    Status enumPins(PinEnumerator** pins) override;
    Status querySampleGrabber(SampleGrabber** grabber) override {
        if (grabber != nullptr) *grabber = nullptr;
        return kNoInterface;
    }
    Backend& backend() override { return v4l2::backend(); }

    const std::shared_ptr<CameraNode>& node() const { return node_; }
    V4l2Pin& capturePin() { return capturePin_; }

private:
    const std::shared_ptr<CameraNode> node_;
    V4l2Pin capturePin_{*this, PinDirection::Output};
};

// The backend's device list (v4l2_devices.cpp).
Status createV4l2DeviceList(DeviceList** list);

}  // namespace tavrin::platform::v4l2
