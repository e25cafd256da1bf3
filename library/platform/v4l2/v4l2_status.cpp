/*
 * Maps errno values to platform statuses through two switches, one for control requests and one
 * for streaming, because some codes mean different things in each. Each public function settles
 * its own cases first, then asks the shared table, and finally packs an errno that neither names
 * into a status.
 */
#include "platform/v4l2/v4l2_status.h"

#include <cerrno>

namespace tavrin::platform::v4l2 {

namespace {

// The mask keeps the number out of the base's upper half. EPERM (1) on a control request, which
// neither table names, becomes 0xA0070001.
Status keepErrno(int error) { return static_cast<Status>(static_cast<uint32_t>(kErrnoBase) | (error & 0xFFFF)); }

// What both tables share: the device has gone, and the driver's own
// refusals of a request.
bool commonStatus(int error, Status* status) {
    // The output is written only on a match, so callers must test the result before using it.
    switch (error) {
        case ENODEV:
        case ENXIO:
        case ESHUTDOWN:
            *status = kDeviceGone;
            return true;
        case EPIPE:
        case EIO:
        case ERANGE:
        case EINVAL:
        case EREMOTE:
        case EPROTO:
            *status = kGeneralFailure;
            return true;
        case ETIMEDOUT:
            *status = kTimeout;
            return true;
        case EBADRQC:
            *status = kNotSupported;
            return true;
        case ENOBUFS:
            *status = kInvalidArgument;
            return true;
        case ENOMEM:
            *status = kOutOfMemory;
            return true;
        default:
            return false;
    }
}

}  // namespace

Status statusFromControlErrno(int error, bool declaredSelector) {
    Status status = kFail;
    switch (error) {
        case EBUSY:
        case EAGAIN:
            return kNotReady;
        case ENOENT:
            return declaredSelector ? kNotReady : kPropertyNotFound;
        case EACCES:
            return kGeneralFailure;
        default:
            return commonStatus(error, &status) ? status : keepErrno(error);
    }
}

Status statusFromStreamErrno(int error) {
    Status status = kFail;
    switch (error) {
        case EBUSY:
            return kDeviceBusy;
        case EACCES:
        case EPERM:
            return kAccessDenied;
        // Here the device node itself is missing; for a control request the same code concerns the
        // selector.
        case ENOENT:
            return kDeviceGone;
        default:
            return commonStatus(error, &status) ? status : keepErrno(error);
    }
}

}  // namespace tavrin::platform::v4l2
