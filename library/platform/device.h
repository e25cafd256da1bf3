// Platform seam: video input devices, their capture filters and the
// kernel-streaming control through which the camera's extension unit is
// reached.
//
// The objects below are what the library's enumeration, camera opening,
// reconnection and command transport call; each operation is one platform
// call (on Windows: the System Device Enumerator, IMoniker, IPropertyBag,
// IBaseFilter, IKsControl, IKsTopologyInfo; on Linux: the V4L2 device
// nodes, their sysfs attributes and the uvcvideo extension-unit ioctl). The
// logic around them stays above the seam: the library builds the property
// bytes itself, decides what to retry, maps statuses to result codes
// (resultFromPlatformFailure) and keeps the reference counts balanced.
//
// Every object is reference counted. An operation that hands out an object
// gives the caller one reference, which the caller gives back with
// release(); Ref<T> below does that for a scope. Objects may outlive the
// device they stand for: once a device is unplugged (or restarts), its
// objects answer a failure status to every operation that would reach it.
//
// Threads: the objects are thread-safe; two threads may call operations on
// the same object at once (the library serialises camera commands itself,
// on the handle's commandMutex). No operation calls back into the library,
// so none may be called with any lock in mind other than the caller's own.
//
// Statuses are those of platform/status.h. Beyond the ones each operation
// lists, a backend may answer any failure status of its own; the library
// treats every failure it does not name as "fatal" (result 12).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/status.h"
#include "tavrin.h"

// The public opaque capture-filter type is completed here as an empty base
// of the seam's CaptureFilter, so that a filter crosses the exported API as
// a TavCaptureFilter pointer and comes back with a checked static_cast.
struct TavCaptureFilter {
protected:
    TavCaptureFilter() = default;
    ~TavCaptureFilter() = default;
};

namespace tavrin::platform {

// A GUID in its standard 16-byte layout (first three fields little-endian),
// as it stands in a kernel-streaming property and in a topology node type.
struct Guid {
    uint8_t bytes[16];

    friend bool operator==(const Guid&, const Guid&) = default;
};

// KSNODETYPE_DEV_SPECIFIC {941C7AC0-C559-11D0-8A2B-00A0C9255AC1}: the node
// type of a vendor-specific extension unit.
inline constexpr Guid kNodeTypeDevSpecific = {{0xc0, 0x7a, 0x1c, 0x94, 0x59, 0xc5, 0xd0, 0x11,
                                               0x8a, 0x2b, 0x00, 0xa0, 0xc9, 0x25, 0x5a, 0xc1}};

// The common base of the seam's objects.
class Object {
public:
    // Adds one reference; gives the new count. Never blocks.
    virtual uint32_t addRef() = 0;
    // Gives one reference back; the object deletes itself when the last one
    // goes. Gives the new count. Never blocks on the device.
    virtual uint32_t release() = 0;

protected:
    virtual ~Object() = default;
};

// Holds one reference for a scope (the library's equivalent of a COM
// smart pointer). adopt() takes over a reference the caller already owns;
// detach() hands it on without releasing it.
template <typename T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* adopted) : object_(adopted) {}
    ~Ref() { reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : object_(other.detach()) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = other.detach();
        }
        return *this;
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // For an operation's out-parameter; releases what was held first.
    T** out() {
        reset();
        return &object_;
    }
    T* detach() {
        T* object = object_;
        object_ = nullptr;
        return object;
    }
    void reset() {
        if (object_ != nullptr) object_->release();
        object_ = nullptr;
    }

private:
    T* object_ = nullptr;
};

class Backend;
class Moniker;
class PropertyBag;
class CaptureFilter;
class KsControl;
class Topology;
class HandleProvider;

// The video input devices present at the moment the list was created, in
// the platform's order (on Windows, the class enumerator of the video input
// device category).
class DeviceList : public Object {
public:
    // Back to the first device. Never blocks.
    virtual void reset() = 0;
    // The next device: kOk and a moniker (the caller's reference); kFalse
    // and null after the last one. Never blocks on a device.
    virtual Status next(Moniker** moniker) = 0;
};

// Creates the list of the video input devices present now: the lists of
// every backend of the build (platform/backend.h), joined in the table's
// order. It answers kOk when any backend has a device (a backend that
// fails to list hides no other backend's devices), else the first
// backend's failure when one failed, else kFalse. This is where a COM
// backend initialises COM on the calling thread (CoInitialize,
// single-threaded apartment, result ignored, never undone) before it
// creates the System Device Enumerator and the class enumerator; capture
// set-up and reconnection rely on that having happened on their thread.
// Called on the enumerating application thread; may block briefly while
// the platform walks its devices. Answers:
//   kOk     *list holds the list (the caller's reference);
//   kFalse  there is no video input device at all; *list is null;
//   a failure (kNotReady or another) when the enumeration cannot be made;
//           *list is null.
Status createDeviceList(DeviceList** list);

// One device of a device list. Reading a moniker never reaches the device.
class Moniker : public Object {
public:
    // The device's capture filter (the caller's reference). Any thread; may
    // block while the platform opens the device. A failure (for example a
    // device that was unplugged after the list was made) leaves *filter null.
    virtual Status bindToFilter(CaptureFilter** filter) = 0;
    // The device's properties (the caller's reference); a failure leaves
    // *bag null. Any thread; never blocks on the device.
    virtual Status bindToPropertyBag(PropertyBag** bag) = 0;
};

// The named properties of a device: "FriendlyName" and "DevicePath".
class PropertyBag : public Object {
public:
    // Reads property `name` as a wide string into `value` (kOk), or answers
    // a failure (the device has no such property, kOutOfMemory, ...) and
    // leaves `value` empty. Any thread; never blocks on the device; never
    // throws.
    virtual Status readString(const wchar_t* name, std::wstring& value) = 0;
};

class PinEnumerator;
class SampleGrabber;

// A filter of a capture graph (IBaseFilter on Windows): the capture filter
// of a device, a Sample Grabber or a Null Renderer (platform/capture_graph.h
// has the rest of the graph's objects).
class Filter : public Object {
public:
    // The filter's pins in the platform's order (the caller's reference).
    // Any thread; never blocks. A failure leaves *pins null.
    virtual Status enumPins(PinEnumerator** pins) = 0;
    // The sample-grabber interface of a Sample Grabber filter (the caller's
    // reference; the same object, so it keeps the filter alive). Any thread;
    // never blocks. kNoInterface and null for every other filter.
    virtual Status querySampleGrabber(SampleGrabber** grabber) = 0;
};

// The capture filter of a device (IBaseFilter on Windows). The capture
// graph is built from it; the camera's controls are reached through the
// interfaces it answers.
class CaptureFilter : public ::TavCaptureFilter, public Filter {
public:
    // The filter's kernel-streaming control (the caller's reference). Any
    // thread; never blocks. kNoInterface (or another failure) when the
    // device has none; *control is then null.
    virtual Status queryKsControl(KsControl** control) = 0;
    // The filter's topology (the caller's reference). Any thread; never
    // blocks. A failure leaves *topology null.
    virtual Status queryTopology(Topology** topology) = 0;
    // The handle provider of an outside component that stands behind the
    // filter (interface {7042A180-D00C-4178-BF13-08CBD02C8419}), with the
    // caller's reference; kNoInterface and null when there is none, which is
    // the common case. Any thread; never blocks.
    virtual Status queryHandleProvider(HandleProvider** provider) = 0;
    // The backend that made this filter: its capture graph is made there.
    // Any thread; never blocks.
    virtual Backend& backend() = 0;

    static CaptureFilter* fromPublic(TavCaptureFilter* filter) {
        return static_cast<CaptureFilter*>(filter);
    }
};

// The kernel-streaming property channel of a capture filter (IKsControl).
class KsControl : public Object {
public:
    // One property request: `property` points at `propertyLength` bytes
    // that the library has built (for the camera's extension unit, the
    // 32-byte node property: set GUID, id, flags, node id, reserved), `data`
    // at `dataLength` bytes that are sent (a set request) or filled (a get
    // request); `data` may be null with `dataLength` 0. `*bytesReturned`
    // (when not null) receives the number of bytes filled.
    // Any thread; blocks for the round trip to the device (a USB control
    // transfer). Answers:
    //   kOk        done;
    //   kNotReady  the device cannot take the request yet;
    //   kMoreData  a get request whose buffer is smaller than the value (also
    //              the answer to a get with no buffer, the probe by which an
    //              extension unit is recognised);
    //   another failure: the device does not know the property set, id or
    //              node, rejected the request, or has gone.
    virtual Status property(const void* property, uint32_t propertyLength, void* data,
                            uint32_t dataLength, uint32_t* bytesReturned) = 0;
};

// The topology of a capture filter (IKsTopologyInfo): its nodes, numbered
// from 0.
class Topology : public Object {
public:
    // The number of nodes. Any thread; never blocks on the device. A failure
    // leaves *count unchanged.
    virtual Status nodeCount(uint32_t* count) = 0;
    // The type GUID of node `node`. Any thread; never blocks on the device.
    // A failure (an index out of range, for one) leaves *type unchanged.
    virtual Status nodeType(uint32_t node, Guid* type) = 0;
};

// A component outside the library that already holds a Device handle for
// a filter. Who owns the handle it gives is that component's contract.
class HandleProvider : public Object {
public:
    // Fills *device and answers kOk, or answers a failure status. Any
    // thread; may block as long as the component needs.
    virtual Status provideDevice(TavDevice** device) = 0;
};

// Converts a wide string into the platform's 8-bit form (on Windows the
// runtime's wide-to-multibyte conversion in the current locale; on POSIX,
// UTF-8), terminated, into `out` of `capacity` bytes. False, with `out`
// holding the empty string, when a character cannot be converted or the
// converted form and its terminator do not fit. Any thread; never blocks.
bool wideToMultiByte(const wchar_t* wide, char* out, size_t capacity);

}  // namespace tavrin::platform
