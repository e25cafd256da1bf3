// The virtual camera's platform objects: the device list, monikers,
// property bags, capture filters, control and topology interfaces and the
// handle provider, each a reference-counted implementation of the seam in
// platform/device.h.
//
// Every object that stands for a device holds the device by shared pointer
// together with the generation it was made in; once the device has left
// the bus (unplug or restart) the object answers kDeviceGone wherever it
// would reach the device.
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/virtual/virtual_objects.h"

namespace tavrin::platform::virtualcam {

namespace {

using CameraRef = std::shared_ptr<VirtualCamera>;

// The generation is passed along with each request instead of being checked here, leaving the
// request handler to compare it with the device.
class VirtualKsControl final : public Counted<KsControl> {
public:
    VirtualKsControl(CameraRef camera, uint64_t generation)
        : camera_(std::move(camera)), generation_(generation) {}

    Status property(const void* property, uint32_t propertyLength, void* data, uint32_t dataLength,
                    uint32_t* bytesReturned) override {
        // Held for the whole request, so the handler works on device state that other holders of
        // the lock cannot change midway.
        auto lock = lockState();
        try {
            return handlePropertyRequest(*camera_, generation_, property, propertyLength, data,
                                         dataLength, bytesReturned);
        } catch (...) {
            // No exception leaves the interface: whatever the handler throws is reported as
            // kOutOfMemory.
            return kOutOfMemory;
        }
    }

private:
    const CameraRef camera_;
    const uint64_t generation_;
};

// Holds no generation, unlike the control: the node list is still answered after the device has
// left the bus.
class VirtualTopology final : public Counted<Topology> {
public:
    explicit VirtualTopology(CameraRef camera) : camera_(std::move(camera)) {}

    Status nodeCount(uint32_t* count) override {
        auto lock = lockState();
        // The fault comes before the pointer check here, so a null count with a fault set gives
        // the fault and not kBadPointer.
        if (Status fault = camera_->fault(TAV_VIRTUAL_FAULT_NODE_COUNT); fault != kOk) return fault;
        if (count == nullptr) return kBadPointer;
        *count = static_cast<uint32_t>(camera_->nodeTypes.size());
        return kOk;
    }

    Status nodeType(uint32_t node, Guid* type) override {
        auto lock = lockState();
        if (Status fault = camera_->fault(TAV_VIRTUAL_FAULT_NODE_TYPE); fault != kOk) return fault;
        if (type == nullptr) return kBadPointer;
        // Nodes are numbered from zero: with three node types, 0 to 2 are valid and 3 gives
        // kInvalidArgument.
        if (node >= camera_->nodeTypes.size()) return kInvalidArgument;
        *type = camera_->nodeTypes[node];
        return kOk;
    }

private:
    const CameraRef camera_;
};

// Device and status are fixed when the provider is made. Later changes to the camera's provider
// settings show only in providers queried afterwards.
class VirtualHandleProvider final : public Counted<HandleProvider> {
public:
    VirtualHandleProvider(TavDevice* device, Status status) : device_(device), status_(status) {}

    Status provideDevice(TavDevice** device) override {
        if (device == nullptr) return kBadPointer;
        // With any other status the caller's variable is left untouched, not set to null, so the
        // status must be checked first.
        if (status_ == kOk) *device = device_;
        return status_;
    }

private:
    TavDevice* const device_;
    const Status status_;
};

// Works without a generation, so the name and path stay readable from a bag whose device has been
// unplugged.
class VirtualPropertyBag final : public Counted<PropertyBag> {
public:
    explicit VirtualPropertyBag(CameraRef camera) : camera_(std::move(camera)) {}

    Status readString(const wchar_t* name, std::wstring& value) override {
        // Cleared first, so a caller that reuses a string never finds the previous value after a
        // failure.
        value.clear();
        if (name == nullptr) return kBadPointer;
        auto lock = lockState();
        const std::wstring_view wanted(name);
        int32_t point = 0;
        const std::wstring* source = nullptr;
        // Names must match exactly, including case. Each name selects both its text and its own
        // fault point, so one can fail while the other still reads.
        if (wanted == L"FriendlyName") {
            point = TAV_VIRTUAL_FAULT_FRIENDLY_NAME;
            source = &camera_->friendlyName;
        } else if (wanted == L"DevicePath") {
            point = TAV_VIRTUAL_FAULT_DEVICE_PATH;
            source = &camera_->devicePath;
        } else {
            // An unknown name is answered before any fault is looked up.
            return kPropertyNotFound;
        }
        if (Status fault = camera_->fault(point); fault != kOk) return fault;
        try {
            // Copied while the lock is held, because source points into the camera's own string.
            value = *source;
        } catch (...) {
            value.clear();
            return kOutOfMemory;
        }
        return kOk;
    }

private:
    const CameraRef camera_;
};

class VirtualMoniker final : public Counted<Moniker> {
public:
    VirtualMoniker(CameraRef camera, uint64_t generation)
        : camera_(std::move(camera)), generation_(generation) {}

    Status bindToFilter(CaptureFilter** filter) override {
        if (filter == nullptr) return kBadPointer;
        *filter = nullptr;
        auto lock = lockState();
        // The fault takes precedence: when one is set for a device that has also left, the caller
        // gets the fault and not kDeviceGone.
        if (Status fault = camera_->fault(TAV_VIRTUAL_FAULT_BIND_FILTER); fault != kOk) return fault;
        if (!camera_->isCurrent(generation_)) return kDeviceGone;
        *filter = new (std::nothrow) VirtualCaptureFilter(camera_, generation_);
        return *filter != nullptr ? kOk : kOutOfMemory;
    }

    // Needs no current generation, so a device can still be identified after it has gone, although
    // binding its filter then fails.
    Status bindToPropertyBag(PropertyBag** bag) override {
        if (bag == nullptr) return kBadPointer;
        *bag = nullptr;
        auto lock = lockState();
        if (Status fault = camera_->fault(TAV_VIRTUAL_FAULT_PROPERTY_BAG); fault != kOk) return fault;
        *bag = new (std::nothrow) VirtualPropertyBag(camera_);
        return *bag != nullptr ? kOk : kOutOfMemory;
    }

private:
    const CameraRef camera_;
    const uint64_t generation_;
};

// A snapshot of devices and their generations. Plugging or unplugging later does not alter a list
// already made.
class VirtualDeviceList final : public Counted<DeviceList> {
public:
    explicit VirtualDeviceList(std::vector<std::pair<CameraRef, uint64_t>>&& devices)
        : devices_(std::move(devices)) {}

    void reset() override {
        auto lock = lockState();
        position_ = 0;
    }

    Status next(Moniker** moniker) override {
        if (moniker == nullptr) return kBadPointer;
        *moniker = nullptr;
        auto lock = lockState();
        // The end is kFalse with a null moniker. With two devices, the first two calls succeed and
        // the third gives kFalse until reset sets the position back to 0.
        if (position_ >= devices_.size()) return kFalse;
        // The generation is the one noted when the list was made, so a restart between listing and
        // this call still shows up as kDeviceGone on binding.
        const auto& [camera, generation] = devices_[position_];
        *moniker = new (std::nothrow) VirtualMoniker(camera, generation);
        if (*moniker == nullptr) return kOutOfMemory;
        // Advanced only after the moniker exists, so a call that ran out of memory can be repeated
        // for the same device.
        ++position_;
        return kOk;
    }

private:
    // The devices present when the list was made; the position is guarded
    // by the backend's lock like everything else.
    const std::vector<std::pair<CameraRef, uint64_t>> devices_;
    size_t position_ = 0;
};

}  // namespace

// Succeeds even for a departed device; the control inherits the filter's generation, and its
// requests are judged by that.
Status VirtualCaptureFilter::queryKsControl(KsControl** control) {
    if (control == nullptr) return kBadPointer;
    *control = nullptr;
    auto lock = lockState();
    if (Status fault = camera_->fault(TAV_VIRTUAL_FAULT_KS_CONTROL); fault != kOk) return fault;
    *control = new (std::nothrow) VirtualKsControl(camera_, generation_);
    return *control != nullptr ? kOk : kOutOfMemory;
}

Status VirtualCaptureFilter::queryTopology(Topology** topology) {
    if (topology == nullptr) return kBadPointer;
    *topology = nullptr;
    auto lock = lockState();
    if (Status fault = camera_->fault(TAV_VIRTUAL_FAULT_TOPOLOGY); fault != kOk) return fault;
    *topology = new (std::nothrow) VirtualTopology(camera_);
    return *topology != nullptr ? kOk : kOutOfMemory;
}

Status VirtualCaptureFilter::queryHandleProvider(HandleProvider** provider) {
    if (provider == nullptr) return kBadPointer;
    *provider = nullptr;
    auto lock = lockState();
    // No fault point is consulted. A disabled provider means no interface at all, while an enabled
    // one with a failing status is still created and reports that status from provideDevice.
    if (!camera_->providerEnabled) return kNoInterface;
    *provider = new (std::nothrow) VirtualHandleProvider(camera_->providerDevice, camera_->providerStatus);
    return *provider != nullptr ? kOk : kOutOfMemory;
}

}  // namespace tavrin::platform::virtualcam

namespace tavrin::platform::virtualcam {

Status createVirtualDeviceList(DeviceList** list, bool includeHidden) {
    if (list == nullptr) return kBadPointer;
    *list = nullptr;
    auto lock = lockState();
    VirtualState& s = state();
    // Asking for hidden devices skips the list fault as well as the hidden flag, so such a caller
    // sees the plugged cameras regardless of both.
    if (!includeHidden) {
        if (s.deviceListFault != kOk) return s.deviceListFault;
        if (s.hiddenFromList) return kFalse;
    }
    try {
        std::vector<std::pair<CameraRef, uint64_t>> present;
        for (const auto& camera : s.cameras) {
            if (camera->plugged) present.emplace_back(camera, camera->generation);
        }
        // No devices is kFalse with a null list, so callers must test for it before using the
        // list; an empty list object is never handed out.
        if (present.empty()) return kFalse;
        *list = new (std::nothrow) VirtualDeviceList(std::move(present));
    } catch (...) {
        // Covers the growth of the vector, which can throw; the nothrow allocation of the list is
        // judged by the null test below.
        return kOutOfMemory;
    }
    return *list != nullptr ? kOk : kOutOfMemory;
}

// Affects lists requested from now on; those already handed out keep their devices.
void setHiddenFromList(bool hidden) {
    auto lock = lockState();
    state().hiddenFromList = hidden;
}

}  // namespace tavrin::platform::virtualcam
