// The DirectShow backend's devices: the System Device Enumerator's class
// enumerator of the video input category, each device's moniker and
// property bag, its capture filter and the kernel-streaming interfaces the
// filter answers (IKsControl, IKsTopologyInfo).
#include <cstring>
#include <new>

#include "platform/dshow/dshow_objects.h"

namespace tavrin::platform::dshow {

namespace {

// Wraps a device's IPropertyBag. It takes over the caller's reference and gives it back when the
// wrapper is deleted.
class DshowPropertyBag final : public Counted<PropertyBag> {
public:
    explicit DshowPropertyBag(IPropertyBag* adopted) : bag_(adopted) {}

    Status readString(const wchar_t* name, std::wstring& value) override {
        // Clearing comes before every check, so each failure path leaves the string empty rather
        // than holding an earlier value.
        value.clear();
        if (name == nullptr) return kBadPointer;
        VARIANT variant;
        VariantInit(&variant);
        variant.vt = VT_BSTR;
        HRESULT hr = bag_->Read(name, &variant, nullptr);
        // A value of another type would make the bstrVal member meaningless, so a successful read
        // is turned into a failure before the string is touched.
        if (SUCCEEDED(hr) && variant.vt != VT_BSTR) hr = DISP_E_TYPEMISMATCH;
        // A null BSTR is a valid empty string: value stays empty and the answer is still kOk.
        if (SUCCEEDED(hr) && variant.bstrVal != nullptr) {
            try {
                // SysStringLen reads the length stored with the BSTR, so the copy does not depend
                // on finding a terminator.
                value.assign(variant.bstrVal, SysStringLen(variant.bstrVal));
            } catch (...) {
                // The exception is caught here because readString must not throw. The error goes
                // into hr instead of returning at once, so the variant is still cleared.
                hr = E_OUTOFMEMORY;
            }
        }
        VariantClear(&variant);
        // Success codes other than S_OK are folded into kOk, so callers can compare with kOk
        // directly.
        return SUCCEEDED(hr) ? kOk : static_cast<Status>(hr);
    }

private:
    ComRef<IPropertyBag> bag_;
};

// One device found by the enumerator. Binding asks COM for the object behind the moniker and wraps
// it; each call makes a new wrapper.
class DshowMoniker final : public Counted<Moniker> {
public:
    explicit DshowMoniker(IMoniker* adopted) : moniker_(adopted) {}

    Status bindToFilter(CaptureFilter** filter) override {
        if (filter == nullptr) return kBadPointer;
        *filter = nullptr;
        ComRef<IBaseFilter> base;
        const HRESULT hr = moniker_->BindToObject(nullptr, nullptr, IID_IBaseFilter, base.outVoid());
        if (FAILED(hr)) return static_cast<Status>(hr);
        // A success without an object becomes a failure, so kOk always comes with a non-null
        // filter.
        if (!base) return kFail;
        DshowCaptureFilter* made = new (std::nothrow) DshowCaptureFilter(base.get());
        if (made == nullptr) return kOutOfMemory;
        // Ownership moves only now. Until this line base still holds the reference and releases it
        // on the early return above; without the detach, both base and the new wrapper would
        // release it.
        base.detach();
        *filter = made;
        return kOk;
    }

    Status bindToPropertyBag(PropertyBag** bag) override {
        if (bag == nullptr) return kBadPointer;
        *bag = nullptr;
        ComRef<IPropertyBag> properties;
        // The property bag comes through BindToStorage rather than BindToObject, so reading names
        // and paths does not create the capture filter.
        const HRESULT hr = moniker_->BindToStorage(nullptr, nullptr, IID_IPropertyBag, properties.outVoid());
        if (FAILED(hr)) return static_cast<Status>(hr);
        if (!properties) return kFail;
        DshowPropertyBag* made = new (std::nothrow) DshowPropertyBag(properties.get());
        if (made == nullptr) return kOutOfMemory;
        properties.detach();
        *bag = made;
        return kOk;
    }

private:
    ComRef<IMoniker> moniker_;
};

class DshowDeviceList final : public Counted<DeviceList> {
public:
    explicit DshowDeviceList(IEnumMoniker* adopted) : monikers_(adopted) {}

    // The seam's reset() has no result, so a failure of Reset is not reported.
    void reset() override { monikers_->Reset(); }

    Status next(Moniker** moniker) override {
        if (moniker == nullptr) return kBadPointer;
        *moniker = nullptr;
        ComRef<IMoniker> found;
        // The count pointer may be null only because a single moniker is requested.
        const HRESULT hr = monikers_->Next(1, found.out(), nullptr);
        // S_FALSE, the normal end of the enumeration, becomes kFalse, while a real error keeps its
        // own code.
        if (hr != S_OK || !found) return FAILED(hr) ? static_cast<Status>(hr) : kFalse;
        DshowMoniker* made = new (std::nothrow) DshowMoniker(found.get());
        // The enumerator has already advanced at this point, so after kOutOfMemory another call
        // continues with the following device.
        if (made == nullptr) return kOutOfMemory;
        found.detach();
        *moniker = made;
        return kOk;
    }

private:
    ComRef<IEnumMoniker> monikers_;
};

// Passes property requests to the driver proxy. It checks and changes nothing in the request, so
// the lengths must match the buffers the caller supplies.
class DshowKsControl final : public Counted<KsControl> {
public:
    explicit DshowKsControl(IKsControl* adopted) : control_(adopted) {}

    Status property(const void* property, uint32_t propertyLength, void* data, uint32_t dataLength,
                    uint32_t* bytesReturned) override {
        ULONG returned = 0;
        // The request is not changed by the call: the interface merely
        // declares its property buffer writable.
        const HRESULT hr = control_->KsProperty(static_cast<PKSPROPERTY>(const_cast<void*>(property)),
                                                propertyLength, data, dataLength, &returned);
        // The count is written on failure too. It is 0 if the call did not set it, so the caller
        // never reads a stale number.
        if (bytesReturned != nullptr) *bytesReturned = returned;
        // The HRESULT is passed on by value, so callers can tell a buffer that is too small from
        // other failures.
        return static_cast<Status>(hr);
    }

private:
    ComRef<IKsControl> control_;
};

class DshowTopology final : public Counted<Topology> {
public:
    explicit DshowTopology(IKsTopologyInfo* adopted) : topology_(adopted) {}

    Status nodeCount(uint32_t* count) override {
        if (count == nullptr) return kBadPointer;
        DWORD nodes = 0;
        const HRESULT hr = topology_->get_NumNodes(&nodes);
        // The caller's variable is written only on success, which keeps the promise that a failure
        // leaves it unchanged.
        if (SUCCEEDED(hr)) *count = nodes;
        return static_cast<Status>(hr);
    }

    Status nodeType(uint32_t node, Guid* type) override {
        if (type == nullptr) return kBadPointer;
        GUID found{};
        const HRESULT hr = topology_->get_NodeType(node, &found);
        if (SUCCEEDED(hr)) {
            // GUID's in-memory form on this little-endian target is the
            // standard layout the seam's Guid holds.
            static_assert(sizeof(GUID) == sizeof(Guid));
            // For example, a first field of 0x941C7AC0 is copied as the bytes C0 7A 1C 94, the
            // order in which kNodeTypeDevSpecific is written, so the two compare equal.
            std::memcpy(type->bytes, &found, sizeof found);
        }
        return static_cast<Status>(hr);
    }

private:
    ComRef<IKsTopologyInfo> topology_;
};

// Forwards to the outside component. The wrapper owns the provider interface but never the device
// handle that passes through it.
class DshowHandleProvider final : public Counted<HandleProvider> {
public:
    explicit DshowHandleProvider(IDeviceHandleProvider* adopted) : provider_(adopted) {}
    Status provideDevice(TavDevice** device) override {
        return static_cast<Status>(provider_->ProvideDevice(device));
    }

private:
    ComRef<IDeviceHandleProvider> provider_;
};

// Asks `filter` for interface `iid` and wraps it in a seam object.
template <typename Wrapper, typename ComInterface, typename SeamInterface>
Status queryWrapped(IBaseFilter* filter, const GUID& iid, SeamInterface** out) {
    if (out == nullptr) return kBadPointer;
    *out = nullptr;
    ComRef<ComInterface> face;
    // A successful QueryInterface adds a reference, which face holds. The wrapper later takes that
    // one over, so it stays usable after the caller releases the filter.
    const HRESULT hr = filter->QueryInterface(iid, face.outVoid());
    if (FAILED(hr)) return static_cast<Status>(hr);
    if (!face) return kNoInterface;
    Wrapper* made = new (std::nothrow) Wrapper(face.get());
    if (made == nullptr) return kOutOfMemory;
    face.detach();
    *out = made;
    return kOk;
}

}  // namespace

Status DshowCaptureFilter::queryKsControl(KsControl** control) {
    // The interface id must belong to the second template argument. QueryInterface fills an
    // untyped pointer, so a mismatched pair would compile and then call through the wrong function
    // table.
    return queryWrapped<DshowKsControl, IKsControl>(filter_.get(), IID_IKsControl, control);
}

Status DshowCaptureFilter::queryTopology(Topology** topology) {
    return queryWrapped<DshowTopology, IKsTopologyInfo>(filter_.get(), kIidKsTopologyInfo, topology);
}

Status DshowCaptureFilter::queryHandleProvider(HandleProvider** provider) {
    return queryWrapped<DshowHandleProvider, IDeviceHandleProvider>(filter_.get(), kIidHandleProvider, provider);
}

Status createDshowDeviceList(DeviceList** list) {
    if (list == nullptr) return kBadPointer;
    *list = nullptr;
    // The enumerating thread joins a single-threaded apartment (or stays in
    // the one it is in: the result does not matter), for good: capture
    // set-up and reconnection on this thread rely on it.
    static_cast<void>(CoInitialize(nullptr));
    ComRef<ICreateDevEnum> enumerator;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  enumerator.outVoid());
    if (FAILED(hr)) return static_cast<Status>(hr);
    ComRef<IEnumMoniker> monikers;
    // For an empty category this call succeeds with S_FALSE and a null enumerator, so testing for
    // failure alone is not enough. The joined list counts the resulting kFalse as no device, not
    // as an error.
    hr = enumerator->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.out(), 0);
    if (FAILED(hr)) return static_cast<Status>(hr);
    if (hr != S_OK || !monikers) return kFalse;  // the category has no device
    DshowDeviceList* made = new (std::nothrow) DshowDeviceList(monikers.get());
    if (made == nullptr) return kOutOfMemory;
    monikers.detach();
    *list = made;
    return kOk;
}

}  // namespace tavrin::platform::dshow
