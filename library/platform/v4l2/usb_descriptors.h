// The extension units of a camera's VideoControl interface, read from the
// USB device's raw descriptors (sysfs "descriptors": the device descriptor,
// then every configuration with its interfaces and their class-specific
// descriptors).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/device.h"

namespace tavrin::platform::v4l2 {

struct ExtensionUnit {
    uint8_t unitId = 0;
    // guidExtensionCode as it stands in the descriptor: the standard GUID
    // byte layout, the same as a kernel-streaming property set's.
    Guid guid{};
    // bmControls: bit n set when the unit has control selector n + 1.
    std::vector<uint8_t> controls;

    bool declares(uint32_t selector) const {
        if (selector == 0) return false;
        const uint32_t bit = selector - 1;
        return bit / 8 < controls.size() && (controls[bit / 8] >> (bit % 8) & 1) != 0;
    }
};

// The extension units (class-specific descriptor 0x24, subtype 0x06) of
// the VideoControl interface `interfaceNumber`, in descriptor order, from
// the first configuration that has that interface. Malformed descriptors
// end the walk; what was read before them is kept.
std::vector<ExtensionUnit> parseExtensionUnits(const std::string& descriptors, int interfaceNumber);

}  // namespace tavrin::platform::v4l2
