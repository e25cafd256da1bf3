// The capture filter of a V4L2 camera and the two interfaces it answers:
// the kernel-streaming control, whose node property becomes an
// extension-unit query of uvcvideo (UVCIOC_CTRL_QUERY), and the topology,
// whose nodes are the camera's extension units in descriptor order.
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>

#include <cstring>
#include <new>

#include "platform/v4l2/v4l2_objects.h"
#include "platform/v4l2/v4l2_pins.h"
#include "platform/v4l2/v4l2_status.h"

namespace tavrin::platform::v4l2 {

namespace {

// KSPROPERTY_TYPE_GET, _SET and _TOPOLOGY.
constexpr uint32_t kPropertyGet = 0x00000001;
constexpr uint32_t kPropertySet = 0x00000002;
constexpr uint32_t kPropertyTopology = 0x10000000;
// Sixteen bytes of set GUID, then three little-endian words: id at 16, flags at 20, node index at
// 24. The last four bytes must be present but are not read.
constexpr uint32_t kNodePropertyLength = 32;

// Assembled byte by byte, so neither the alignment of the caller's buffer nor the host's byte
// order matters: 01 00 00 10 gives 0x10000001, a get with the topology flag.
uint32_t readLe32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// One extension-unit query; the failure mapped through the control table.
Status query(CameraNode& node, const ExtensionUnit& unit, uint8_t selector, uint8_t code, void* data,
             uint16_t size) {
    uvc_xu_control_query request{};
    request.unit = unit.unitId;
    request.selector = selector;
    request.query = code;
    request.size = size;
    request.data = static_cast<__u8*>(data);
    // The kernel wrapper returns a negative errno on failure, hence the sign change below before
    // mapping.
    const int result = node.kernel.ioctl(node.fd, UVCIOC_CTRL_QUERY, &request);
    if (result >= 0) return kOk;
    return statusFromControlErrno(-result, unit.declares(selector));
}

// Holds a share of the camera node, so the descriptor stays open even if the filter is released
// before this interface.
class V4l2KsControl final : public Counted<KsControl> {
public:
    explicit V4l2KsControl(std::shared_ptr<CameraNode> node) : node_(std::move(node)) {}

    Status property(const void* property, uint32_t propertyLength, void* data, uint32_t dataLength,
                    uint32_t* bytesReturned) override {
        // Cleared first, so a failure reports 0 bytes; the exception is kMoreData, which reports
        // the size needed.
        if (bytesReturned != nullptr) *bytesReturned = 0;
        if (property == nullptr) return kBadPointer;
        if (propertyLength < kNodePropertyLength) return kInvalidArgument;
        const auto* bytes = static_cast<const uint8_t*>(property);
        Guid set{};
        std::memcpy(set.bytes, bytes, 16);
        const uint32_t id = readLe32(bytes + 16);
        const uint32_t flags = readLe32(bytes + 20);
        const uint32_t nodeIndex = readLe32(bytes + 24);

        // With the topology bit removed, exactly one direction must remain: 0x10000003 leaves 3,
        // get and set together, and is refused, as is any other extra bit.
        const uint32_t direction = flags & ~kPropertyTopology;
        if ((flags & kPropertyTopology) == 0 || (direction != kPropertyGet && direction != kPropertySet)) {
            return kInvalidArgument;
        }
        // This check also covers controlLength, which indexes units without one of its own.
        if (nodeIndex >= node_->units.size()) return kPropertyNotFound;
        const ExtensionUnit& unit = node_->units[nodeIndex];
        if (!(set == unit.guid)) return kSetNotFound;
        // Must come before the narrowing to a byte, where 256 would turn into selector 0.
        if (id == 0 || id > 255) return kPropertyNotFound;
        const auto selector = static_cast<uint8_t>(id);

        uint16_t length = 0;
        // Asked for a set as well, so a control whose length cannot be had fails here, before the
        // caller's data is considered.
        if (Status status = node_->controlLength(nodeIndex, selector, &length); failed(status)) return status;

        if (direction == kPropertyGet) {
            // As the kernel-streaming proxy does: a buffer smaller than the
            // value (or none, the probe) learns the size it needs.
            if (data == nullptr || dataLength < length) {
                if (bytesReturned != nullptr) *bytesReturned = length;
                return kMoreData;
            }
            // Asks for the control's own length, not dataLength; a larger buffer is accepted and
            // bytesReturned tells how much of it is the value.
            const Status status = query(*node_, unit, selector, UVC_GET_CUR, data, length);
            if (succeeded(status) && bytesReturned != nullptr) *bytesReturned = length;
            return status;
        }
        if (data == nullptr && dataLength != 0) return kBadPointer;
        // The request's size field has 16 bits; unchecked, 65537 would be sent as 1.
        if (dataLength > UINT16_MAX) return kInvalidArgument;
        // The driver refuses a size other than the control's (ENOBUFS).
        const Status status = query(*node_, unit, selector, UVC_SET_CUR, data, static_cast<uint16_t>(dataLength));
        if (succeeded(status) && bytesReturned != nullptr) *bytesReturned = dataLength;
        return status;
    }

private:
    const std::shared_ptr<CameraNode> node_;
};

class V4l2Topology final : public Counted<Topology> {
public:
    explicit V4l2Topology(std::shared_ptr<CameraNode> node) : node_(std::move(node)) {}

    Status nodeCount(uint32_t* count) override {
        if (count == nullptr) return kBadPointer;
        *count = static_cast<uint32_t>(node_->units.size());
        return kOk;
    }

    // The index is the same one the control takes as node index, and each valid one gets the same
    // type.
    Status nodeType(uint32_t node, Guid* type) override {
        if (type == nullptr) return kBadPointer;
        if (node >= node_->units.size()) return kInvalidArgument;
        *type = kNodeTypeDevSpecific;
        return kOk;
    }

private:
    const std::shared_ptr<CameraNode> node_;
};

}  // namespace

Status CameraNode::controlLength(uint32_t node, uint8_t selector, uint16_t* length) {
    // The selector fills the low eight bits, so pairs cannot collide: node 2, selector 5 gives
    // 0x205.
    const uint32_t key = node << 8 | selector;
    {
        // Released before the device is asked, so a slow query does not hold up other lookups. Two
        // threads may then ask for the same length.
        std::lock_guard<std::mutex> guard(mutex_);
        if (const auto known = lengths_.find(key); known != lengths_.end()) {
            *length = known->second;
            return kOk;
        }
    }
    // The length arrives as two bytes, low byte first: 0x40, 0x01 makes 320.
    uint8_t answer[2] = {};
    const Status status = query(*this, units[node], selector, UVC_GET_LEN, answer, sizeof answer);
    if (failed(status)) return status;
    *length = static_cast<uint16_t>(answer[0] | answer[1] << 8);
    try {
        std::lock_guard<std::mutex> guard(mutex_);
        // If another thread stored the key meanwhile, emplace keeps that entry. Failed queries
        // return earlier and are not remembered.
        lengths_.emplace(key, *length);
    } catch (...) {
        // Not cached: asked again next time.
    }
    return kOk;
}

Status V4l2CaptureFilter::queryKsControl(KsControl** control) {
    if (control == nullptr) return kBadPointer;
    *control = new (std::nothrow) V4l2KsControl(node_);
    return *control != nullptr ? kOk : kOutOfMemory;
}

Status V4l2CaptureFilter::queryTopology(Topology** topology) {
    if (topology == nullptr) return kBadPointer;
    *topology = new (std::nothrow) V4l2Topology(node_);
    return *topology != nullptr ? kOk : kOutOfMemory;
}

Status V4l2CaptureFilter::queryHandleProvider(HandleProvider** provider) {
    if (provider != nullptr) *provider = nullptr;
    return kNoInterface;
}

Status V4l2CaptureFilter::enumPins(PinEnumerator** pins) {
    V4l2Pin* const list[] = {&capturePin_};
    return enumeratePins(*this, list, 1, pins);
}

}  // namespace tavrin::platform::v4l2
