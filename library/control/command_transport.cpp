#include "control/command_transport.h"

#include <cstring>

#include "control/extension_unit.h"
#include "core/device_handle.h"
#include "core/result_codes.h"
#include "platform/clock.h"

namespace tavrin {

namespace {

void putLe32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

uint16_t readLe16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

// One property request through `control`, with the node property built
// for `extensionUnitNode`. The count of bytes returned is not looked at.
platform::Status propertyRequest(platform::KsControl* control, uint32_t extensionUnitNode,
                                 uint32_t controlNumber, bool write, void* data, uint32_t length) {
    uint8_t property[kNodePropertyLength];
    buildNodeProperty(property, controlNumber, write, extensionUnitNode);
    uint32_t bytesReturned = 0;
    return control->property(property, kNodePropertyLength, data, length, &bytesReturned);
}

// A request on the handle's current control interface; a handle that holds
// none fails as the platform's E_FAIL.
platform::Status handleRequest(TavDevice* handle, uint32_t controlNumber, bool write, void* data,
                               uint32_t length) {
    platform::KsControl* control = handle->ksControl;
    if (control == nullptr) return platform::kFail;
    return propertyRequest(control, handle->extensionUnitNode, controlNumber, write, data, length);
}

TavResult directRequest(TavDevice* handle, uint32_t controlNumber, bool write, void* data, uint32_t length) {
    const platform::Status status = handleRequest(handle, controlNumber, write, data, length);
    if (platform::failed(status)) return failWithHostError(handle, status);
    handle->hostError = 0;
    return TAV_OK;
}

}  // namespace

void buildNodeProperty(uint8_t (&property)[kNodePropertyLength], uint32_t control, bool write,
                       uint32_t node) {
    std::memcpy(property, kCommandPropertySet, 16);
    putLe32(property + 16, control);
    putLe32(property + 20, write ? kPropertyWrite : kPropertyRead);
    putLe32(property + 24, node);
    putLe32(property + 28, 0);
}

platform::Status probeExtensionUnit(platform::KsControl* control, uint32_t node) {
    return propertyRequest(control, node, kControlIdentity, false, nullptr, 0);
}

TavResult directControlRead(TavDevice* handle, uint32_t control, void* buffer, uint32_t length) {
    return directRequest(handle, control, false, buffer, length);
}

TavResult directControlWrite(TavDevice* handle, uint32_t control, const void* buffer, uint32_t length) {
    // The platform's request takes one buffer for both directions; a write
    // only reads it.
    return directRequest(handle, control, true, const_cast<void*>(buffer), length);
}

TavResult identityRead(TavDevice* handle) {
    uint8_t block[kIdentityLength] = {};
    const TavResult result = directControlRead(handle, kControlIdentity, block, kIdentityLength);
    if (result != TAV_OK) return result;
    DeviceIdentity& identity = handle->identity;
    identity.vendorID = readLe16(block + 0);
    identity.productID = readLe16(block + 2);
    identity.releaseNumber = readLe16(block + 4);
    identity.firmwareVersion = readLe16(block + 6);
    std::memcpy(identity.serialNumber, block + 8, 8);
    std::memcpy(identity.reserved, block + 16, 8);
    return TAV_OK;
}

TavResult commandExchange(TavDevice* handle, uint32_t requestControl, const uint8_t* request,
                          uint32_t requestLength, uint32_t statusControl, uint8_t* response,
                          uint32_t responseLength) {
    platform::Status status =
        handleRequest(handle, requestControl, true, const_cast<uint8_t*>(request), requestLength);
    if (platform::failed(status)) return failWithHostError(handle, status);

    // No limit on the polls: the exchange ends on an answer other than
    // "still working", or on a failed request (an unplugged camera fails
    // its next read).
    for (;;) {
        platform::sleepMilliseconds(static_cast<uint32_t>(handle->commandPollInterval));
        // Looked up again: a reconnection may have dropped the interface.
        status = handleRequest(handle, statusControl, false, response, responseLength);
        if (platform::failed(status)) return failWithHostError(handle, status);
        const uint8_t statusByte = response[0];
        const uint8_t detail = response[1];
        if (statusByte == 1 && detail == 1) continue;  // still working
        switch (statusByte) {
            case 0:
                return TAV_OK;
            case 1:
                handle->firmwareError = detail;
                return TAV_FIRMWARE_ERROR;
            case 2:
                handle->sensorError = static_cast<int8_t>(detail);
                return TAV_SENSOR_ERROR;
            default:
                return TAV_INTERNAL_ERROR;
        }
    }
}

}  // namespace tavrin
