// The command channel to the camera's firmware over the extension unit:
// one property request, the direct control read and write, the identity
// read and the polled command exchange.
//
// Every function here writes the handle's error details as the channel
// defines: a failed request stores its status in hostError and gives 4 for
// "not ready" or 12; a handle without a control interface counts as a
// failed request with E_FAIL. The command calls run them with the handle's
// commandMutex held; the identity read also runs without it, while a
// camera is opened or reconnected and no other thread knows the handle.
#pragma once

#include <cstdint>

#include "core/device_handle.h"
#include "core/thread_safety.h"
#include "platform/device.h"
#include "tavrin.h"

namespace tavrin {

// One read property request of control 1 with no data buffer, addressed to
// `node` of the filter's control interface: the probe that recognises the
// camera's extension unit. Gives the platform status as it came.
platform::Status probeExtensionUnit(platform::KsControl* control, uint32_t node);

// One read (write) request of `length` bytes of `control`; hostError holds
// its status afterwards (0 on success). 0, 4 or 12.
TavResult directControlRead(TavDevice* handle, uint32_t control, void* buffer, uint32_t length);
TavResult directControlWrite(TavDevice* handle, uint32_t control, const void* buffer, uint32_t length);

// Reads the camera's 24-byte identity block (control 1) into the handle's
// DeviceIdentity; on failure the identity is left as it was. 0, 4 or 12.
TavResult identityRead(TavDevice* handle);

// Writes `requestLength` bytes to `requestControl`, then, one poll interval
// after the request and after every "still working" answer, reads
// `responseLength` bytes of `statusControl` into `response` until the
// camera answers. 0 done; 10 firmware error (firmwareError); 11 sensor
// error (sensorError); 1 a status without meaning; 4 or 12 a failed
// request. A successful exchange leaves hostError as it was.
TavResult commandExchange(TavDevice* handle, uint32_t requestControl, const uint8_t* request,
                          uint32_t requestLength, uint32_t statusControl, uint8_t* response,
                          uint32_t responseLength)
    TAV_REQUIRES(handle->commandMutex);

}  // namespace tavrin
