#include "platform/v4l2/usb_descriptors.h"

#include <cstring>

namespace tavrin::platform::v4l2 {

namespace {

constexpr uint8_t kInterfaceDescriptor = 0x04;
constexpr uint8_t kClassSpecificInterface = 0x24;
constexpr uint8_t kExtensionUnitSubtype = 0x06;
constexpr uint8_t kVideoClass = 0x0E;
constexpr uint8_t kVideoControlSubclass = 0x01;
// bLength, bDescriptorType, bDescriptorSubtype, bUnitID, guid[16],
// bNumControls, bNrInPins: the fixed head of an extension unit.
constexpr size_t kExtensionUnitHead = 22;

}  // namespace

std::vector<ExtensionUnit> parseExtensionUnits(const std::string& descriptors, int interfaceNumber) {
    std::vector<ExtensionUnit> units;
    const auto* bytes = reinterpret_cast<const uint8_t*>(descriptors.data());
    const size_t size = descriptors.size();
    bool inside = false;  // within the VideoControl interface asked for
    bool found = false;
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t length = bytes[at];
        const uint8_t type = bytes[at + 1];
        if (length < 2 || at + length > size) break;
        const uint8_t* d = bytes + at;
        at += length;

        if (type == kInterfaceDescriptor) {
            if (length < 9) break;
            // Only alternate setting 0 of the interface carries the unit
            // descriptors; a later interface descriptor ends them.
            const bool match = d[2] == interfaceNumber && d[3] == 0 && d[5] == kVideoClass &&
                               d[6] == kVideoControlSubclass;
            if (inside && !match) {
                inside = false;
                if (found) break;  // the first configuration with the interface is the one
            }
            if (match && !found) {
                inside = true;
                found = true;
            }
            continue;
        }
        if (!inside || type != kClassSpecificInterface || length < 3 || d[2] != kExtensionUnitSubtype) continue;
        if (length < kExtensionUnitHead) continue;
        const size_t inPins = d[21];
        const size_t controlSizeAt = kExtensionUnitHead + inPins;
        if (controlSizeAt >= length) continue;
        const size_t controlSize = d[controlSizeAt];
        if (controlSizeAt + 1 + controlSize > length) continue;
        try {
            ExtensionUnit unit;
            unit.unitId = d[3];
            std::memcpy(unit.guid.bytes, d + 4, 16);
            unit.controls.assign(d + controlSizeAt + 1, d + controlSizeAt + 1 + controlSize);
            units.push_back(std::move(unit));
        } catch (...) {
            break;
        }
    }
    return units;
}

}  // namespace tavrin::platform::v4l2
