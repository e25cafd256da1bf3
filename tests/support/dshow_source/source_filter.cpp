// The test source filter: a DirectShow capture source in a COM in-process
// server, one instance per registered video input device. It plays the
// virtual camera that its DevicePath names, through the bridge the test
// program attached (source_bridge.h): the camera's extension-unit control
// and topology answer through IKsControl and IKsTopologyInfo, and its
// frames leave the one output pin "Capture" (YUY2, 80 x 64, 10240 bytes)
// from the filter's own streaming thread, in samples of the filter's own
// allocator.
//
// Like a live capture source it delivers only while running (Pause
// answers "cannot cue"), and Stop returns once its streaming thread has
// ended: no sample reaches the graph after that.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/dshow/dshow_com.h"
#include "support/dshow_source/source_bridge.h"

namespace {

// Frames travel through two threads: the bridge's delivery thread copies each one into a bounded
// queue, and the filter's streaming thread takes it out, puts it in an allocator sample and hands
// that to the connected input pin. COM creates the filter through the class factory; Load must
// then open the camera session before pausing, running or any node request can succeed. The pin
// connects and disconnects only while the filter is stopped. One mutex guards the filter's state,
// another the frame queue and a third the pin's connection, and the pin shares the filter's
// reference count.
const CLSID kClsid = TAV_TEST_SOURCE_CLSID_INIT;
// Not owned: only the pointer is kept, so the attached struct must outlive its use. It is atomic
// because COM calls and the streaming thread load it while the test program may store a new value;
// each user loads it once and checks that copy for null.
std::atomic<const TavTestSourceBridge*> gBridge{nullptr};

constexpr LONG kWidth = 80;
constexpr LONG kHeight = 64;
// 80 x 64 pixels at 2 bytes each (YUY2) give 10240. The media type, the bit rate and the
// allocator's buffer size all use it.
constexpr DWORD kFrameBytes = 10240;
// Used twice: as the number of samples in the allocator and as the limit of the frame queue in
// takeFrame.
constexpr size_t kBuffers = 4;
// The camera's own rate, 259 frames in 30 s.
constexpr REFERENCE_TIME kFrameTime = 10'000'000LL * 30 / 259;
// Serves as both the pin's name and its id, so the string QueryId returns is the one FindPin
// accepts.
const wchar_t kPinName[] = L"Capture";

// HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND)
constexpr HRESULT kSetNotFound = static_cast<HRESULT>(0x80070492);

// The caller owns the format block and frees it with CoTaskMemFree. The struct is cleared before
// the allocation, so after E_OUTOFMEMORY pbFormat is null and there is nothing inside to free.
HRESULT fillMediaType(AM_MEDIA_TYPE* type) {
    std::memset(type, 0, sizeof *type);
    auto* info = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
    if (info == nullptr) return E_OUTOFMEMORY;
    std::memset(info, 0, sizeof *info);
    info->AvgTimePerFrame = kFrameTime;
    // The ULL factors keep the product in 64 bits: 10240 * 8 * 10,000,000 is 819,200,000,000, far
    // beyond a DWORD. Divided by the frame time of 1,158,301 units of 100 ns, it gives 707,242
    // bits per second.
    info->dwBitRate = static_cast<DWORD>(kFrameBytes * 8ULL * 10'000'000ULL / kFrameTime);
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = kWidth;
    info->bmiHeader.biHeight = kHeight;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 16;
    info->bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
    info->bmiHeader.biSizeImage = kFrameBytes;
    type->majortype = MEDIATYPE_Video;
    type->subtype = MEDIASUBTYPE_YUY2;
    type->bFixedSizeSamples = TRUE;
    type->bTemporalCompression = FALSE;
    type->lSampleSize = kFrameBytes;
    type->formattype = FORMAT_VideoInfo;
    type->cbFormat = sizeof(VIDEOINFOHEADER);
    type->pbFormat = reinterpret_cast<BYTE*>(info);
    return S_OK;
}

// Frees what the struct points to, not the struct itself. The pointers are cleared, so a second
// call does nothing.
void freeMediaType(AM_MEDIA_TYPE& type) {
    if (type.pbFormat != nullptr) CoTaskMemFree(type.pbFormat);
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    if (type.pUnk != nullptr) type.pUnk->Release();
    type.pUnk = nullptr;
}

// A null type, or GUID_NULL as major type or subtype, means that the caller leaves the choice
// open. The format block is not looked at, since Connect offers the pin's own complete type in any
// case.
bool acceptable(const AM_MEDIA_TYPE* type) {
    if (type == nullptr) return true;
    if (!IsEqualGUID(type->majortype, GUID_NULL) && !IsEqualGUID(type->majortype, MEDIATYPE_Video)) return false;
    if (!IsEqualGUID(type->subtype, GUID_NULL) && !IsEqualGUID(type->subtype, MEDIASUBTYPE_YUY2)) return false;
    return true;
}

// The one media type the pin offers.
class MediaTypes final : public IEnumMediaTypes {
public:
    // The position is 0 before the one type and 1 or more after it; Clone passes its own on, so
    // the copy continues from the same place.
    explicit MediaTypes(ULONG position) : position_(position) {}
    virtual ~MediaTypes() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IEnumMediaTypes)) {
            *object = static_cast<IEnumMediaTypes*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    // With one type to give, Next(1) answers S_OK first and S_FALSE with 0 fetched after that;
    // Next(3) from the start gives one type and S_FALSE. The caller owns each returned struct and
    // its format block.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
        if (types == nullptr) return E_POINTER;
        ULONG given = 0;
        while (given < count && position_ < 1) {
            auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
            if (type == nullptr || FAILED(fillMediaType(type))) {
                // Either the struct was not allocated, and CoTaskMemFree accepts null, or its
                // format block was not, and only the struct has to go.
                CoTaskMemFree(type);
                break;
            }
            types[given++] = type;
            ++position_;
        }
        if (fetched != nullptr) *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        position_ += count;
        // Moving just past the only type is still a success: from 0, Skip(1) gives S_OK and
        // Skip(2) S_FALSE. Next yields nothing in either case until Reset.
        return position_ <= 1 ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** clone) override {
        if (clone == nullptr) return E_POINTER;
        *clone = new (std::nothrow) MediaTypes(position_);
        return *clone != nullptr ? S_OK : E_OUTOFMEMORY;
    }

private:
    ULONG position_;
    std::atomic<ULONG> references_{1};
};

// The pin needs only a reference to the filter here. Its methods that call into the filter are
// defined after SourceFilter, where the class is complete.
class SourceFilter;

// The output pin; a face of its filter (it counts on the filter's references).
class OutputPin final : public IPin {
public:
    explicit OutputPin(SourceFilter& filter) : filter_(filter) {}
    // The pin is a member of the filter, so this runs after the filter's destructor body has
    // joined the streaming thread, and nothing else uses the connection any more.
    virtual ~OutputPin() { disconnectAll(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        // The pin answers for its own interfaces alone. Although it shares the filter's count, it
        // is a separate COM object, and the filter is reached through QueryPinInfo.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin)) {
            *object = static_cast<IPin*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override {
        if (pin == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        *pin = peer_;
        if (peer_ == nullptr) return VFW_E_NOT_CONNECTED;
        peer_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override {
        if (type == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        if (peer_ == nullptr) {
            std::memset(type, 0, sizeof *type);
            return VFW_E_NOT_CONNECTED;
        }
        // There is only one type a connection can have, so it is built anew instead of being
        // stored. The caller frees its format block.
        return fillMediaType(type);
    }
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override {
        if (direction == nullptr) return E_POINTER;
        *direction = PINDIR_OUTPUT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override {
        if (id == nullptr) return E_POINTER;
        *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof kPinName));
        if (*id == nullptr) return E_OUTOFMEMORY;
        std::memcpy(*id, kPinName, sizeof kPinName);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override {
        // Stricter than acceptable(): a null pointer or an open subtype is refused here, because
        // the question is about one definite type.
        return type != nullptr && acceptable(type) && !IsEqualGUID(type->subtype, GUID_NULL) ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) override {
        if (types == nullptr) return E_POINTER;
        *types = new (std::nothrow) MediaTypes(0);
        return *types != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // For the filter's state changes and streaming thread.
    bool connected() {
        std::lock_guard<std::mutex> guard(mutex_);
        return peer_ != nullptr;
    }
    // The lock covers only the copy and the AddRef. Callers can then block in GetBuffer or call
    // Decommit without holding the pin's mutex, and their reference keeps the object alive
    // meanwhile. The caller must release it.
    IMemAllocator* allocator() {  // with a reference of the caller's, or null
        std::lock_guard<std::mutex> guard(mutex_);
        if (allocator_ != nullptr) allocator_->AddRef();
        return allocator_;
    }
    IMemInputPin* input() {  // with a reference of the caller's, or null
        std::lock_guard<std::mutex> guard(mutex_);
        if (input_ != nullptr) input_->AddRef();
        return input_;
    }

private:
    // Expects the mutex to be held, except in the destructor. Clearing the pointers makes a
    // repeated call harmless, as when the pin is destroyed after a Disconnect.
    void disconnectAll() {
        if (allocator_ != nullptr) allocator_->Release();
        if (input_ != nullptr) input_->Release();
        if (peer_ != nullptr) peer_->Release();
        allocator_ = nullptr;
        input_ = nullptr;
        peer_ = nullptr;
    }

    SourceFilter& filter_;
    // Guards the three pointers below. Connect sets them together and disconnectAll clears them
    // together, so a non-null peer_ implies an input pin and an allocator.
    std::mutex mutex_;
    IPin* peer_ = nullptr;
    IMemInputPin* input_ = nullptr;
    IMemAllocator* allocator_ = nullptr;
};

class PinList final : public IEnumPins {
public:
    // The pin's references are the filter's, so an enumerator keeps the whole filter alive until
    // it is released.
    PinList(IPin* pin, ULONG position) : pin_(pin), position_(position) { pin_->AddRef(); }
    virtual ~PinList() { pin_->Release(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IEnumPins)) {
            *object = static_cast<IEnumPins*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override {
        if (pins == nullptr) return E_POINTER;
        ULONG given = 0;
        // An if is enough where MediaTypes loops, as one pin is all there is: Next(2) from the
        // start gives one pin and S_FALSE. The returned pin carries a reference for the caller.
        if (count > 0 && position_ < 1) {
            pins[given++] = pin_;
            pin_->AddRef();
            ++position_;
        }
        if (fetched != nullptr) *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        position_ += count;
        return position_ <= 1 ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins** clone) override {
        if (clone == nullptr) return E_POINTER;
        *clone = new (std::nothrow) PinList(pin_, position_);
        return *clone != nullptr ? S_OK : E_OUTOFMEMORY;
    }

private:
    IPin* const pin_;
    ULONG position_;
    std::atomic<ULONG> references_{1};
};

// The object lives by one count that its pin shares. stateMutex_ serialises the state changes and
// may be held while the pin's mutex or queueMutex_ is taken. The streaming thread's own code does
// not take it, which lets Stop hold it while joining that thread.
class SourceFilter final : public IBaseFilter,
                           public IKsControl,
                           public IKsTopologyInfo,
                           public IPersistPropertyBag,
                           public IAMFilterMiscFlags {
public:
    SourceFilter() = default;
    // The order matters: the camera's delivery and the streaming thread both use this object, so
    // they end first, and the session is closed only when no stream uses it. With no bridge
    // attached the session is left alone.
    virtual ~SourceFilter() {
        stopStreaming();
        if (clock_ != nullptr) clock_->Release();
        const TavTestSourceBridge* bridge = gBridge.load();
        if (session_ != nullptr && bridge != nullptr) bridge->close(session_);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        // Every base interface brings its own IUnknown, so a cast to that would be ambiguous.
        // Going through IBaseFilter each time also gives the single IUnknown pointer by which COM
        // compares objects.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IBaseFilter) ||
            IsEqualIID(iid, IID_IMediaFilter) || IsEqualIID(iid, IID_IPersist)) {
            *object = static_cast<IBaseFilter*>(this);
        } else if (IsEqualIID(iid, IID_IKsControl)) {
            *object = static_cast<IKsControl*>(this);
        } else if (IsEqualIID(iid, kIidKsTopologyInfo)) {
            *object = static_cast<IKsTopologyInfo*>(this);
        } else if (IsEqualIID(iid, IID_IPersistPropertyBag)) {
            *object = static_cast<IPersistPropertyBag*>(this);
        } else if (IsEqualIID(iid, IID_IAMFilterMiscFlags)) {
            *object = static_cast<IAMFilterMiscFlags*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // IPersist, IPersistPropertyBag: the device's property bag names the camera.
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
        if (clsid == nullptr) return E_POINTER;
        *clsid = kClsid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InitNew() override { return S_OK; }
    // Opens the session for the filter's whole life; a second Load after a successful one is
    // refused, so an open session is never overwritten.
    HRESULT STDMETHODCALLTYPE Load(IPropertyBag* bag, IErrorLog*) override {
        if (bag == nullptr) return E_POINTER;
        const TavTestSourceBridge* bridge = gBridge.load();
        if (bridge == nullptr) return E_UNEXPECTED;
        if (session_ != nullptr) return E_UNEXPECTED;
        VARIANT path;
        VariantInit(&path);
        // The type set beforehand tells the property bag which type is wanted. The result is
        // checked all the same, because open needs a real string.
        path.vt = VT_BSTR;
        HRESULT hr = bag->Read(L"DevicePath", &path, nullptr);
        if (SUCCEEDED(hr) && (path.vt != VT_BSTR || path.bstrVal == nullptr)) hr = E_FAIL;
        if (SUCCEEDED(hr)) hr = static_cast<HRESULT>(bridge->open(path.bstrVal, &session_));
        // Frees the path on success and failure alike, so the string is valid for open only during
        // the call.
        VariantClear(&path);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Save(IPropertyBag*, BOOL, BOOL) override { return E_NOTIMPL; }

    // IMediaFilter, IBaseFilter.
    HRESULT STDMETHODCALLTYPE Stop() override {
        std::lock_guard<std::mutex> guard(stateMutex_);
        stopStreaming();
        if (IMemAllocator* allocator = pin_.allocator()) {
            allocator->Decommit();
            allocator->Release();
        }
        state_ = State_Stopped;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Pause() override {
        std::lock_guard<std::mutex> guard(stateMutex_);
        return pauseLocked();
    }
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override {
        std::lock_guard<std::mutex> guard(stateMutex_);
        if (state_ == State_Running) return S_OK;
        if (state_ == State_Stopped) {
            // From stopped, running passes through the paused step, which checks the camera and
            // commits the allocator. The VFW_S_CANT_CUE it normally returns is a success code, so
            // FAILED lets it pass.
            const HRESULT hr = pauseLocked();
            if (FAILED(hr)) return hr;
        }
        startTime_ = start;
        const HRESULT hr = startStreaming();
        // The filter then stays paused, and a later Run tries the stream again.
        if (FAILED(hr)) return hr;
        state_ = State_Running;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* state) override {
        if (state == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> guard(stateMutex_);
        *state = state_;
        // While paused this tells the graph not to wait for a first sample. It is the answer after
        // running too, although the Pause call that led there returned S_OK.
        return state_ == State_Paused ? VFW_S_CANT_CUE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override {
        std::lock_guard<std::mutex> guard(stateMutex_);
        // The new clock gets its reference before the old one loses its own. If both are the same
        // object, the other order could destroy it in between.
        if (clock != nullptr) clock->AddRef();
        if (clock_ != nullptr) clock_->Release();
        clock_ = clock;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override {
        if (clock == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> guard(stateMutex_);
        *clock = clock_;
        if (clock_ != nullptr) clock_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override {
        if (pins == nullptr) return E_POINTER;
        *pins = new (std::nothrow) PinList(&pin_, 0);
        return *pins != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override {
        if (id == nullptr || pin == nullptr) return E_POINTER;
        if (std::wcscmp(id, kPinName) != 0) {
            *pin = nullptr;
            return VFW_E_NOT_FOUND;
        }
        *pin = &pin_;
        pin_.AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override {
        if (info == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> guard(stateMutex_);
        std::memset(info, 0, sizeof *info);
        // The struct was zeroed and at most MAX_FILTER_NAME - 1 characters are copied, so a longer
        // name is cut and still terminated. The caller releases pGraph.
        std::wcsncpy(info->achName, name_.c_str(), MAX_FILTER_NAME - 1);
        info->pGraph = graph_;
        if (graph_ != nullptr) graph_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
        // The graph holds the filter; the filter does not hold the graph.
        std::lock_guard<std::mutex> guard(stateMutex_);
        // A filter leaving its graph is told so with a null graph, which clears the pointer here;
        // a null name is stored as an empty one.
        graph_ = graph;
        name_ = name != nullptr ? name : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* info) override {
        if (info != nullptr) *info = nullptr;
        return E_NOTIMPL;
    }

    // IAMFilterMiscFlags: a source.
    ULONG STDMETHODCALLTYPE GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }

    // IKsControl: the extension unit's controls are node properties; any
    // property of the filter itself names a set the filter does not have.
    HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data,
                                         ULONG dataLength, ULONG* bytesReturned) override {
        // Set before the checks, so every early return reports 0 bytes.
        if (bytesReturned != nullptr) *bytesReturned = 0;
        if (property == nullptr) return E_POINTER;
        if (propertyLength < sizeof(KSPROPERTY)) return E_INVALIDARG;
        // A node request needs both the longer KSP_NODE structure and the topology flag. A plain
        // KSPROPERTY of 24 bytes passes the size check above but not this one, where 32 are
        // needed.
        if (propertyLength < sizeof(KSP_NODE) || (property->Flags & KSPROPERTY_TYPE_TOPOLOGY) == 0)
            return kSetNotFound;
        const TavTestSourceBridge* bridge = gBridge.load();
        if (bridge == nullptr || session_ == nullptr) return E_UNEXPECTED;
        uint32_t returned = 0;
        const HRESULT hr = static_cast<HRESULT>(
            bridge->property(session_, property, propertyLength, data, dataLength, &returned));
        // Passed on whatever the status, so a size the camera reports along with a failure is not
        // lost.
        if (bytesReturned != nullptr) *bytesReturned = returned;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG*) override { return kSetNotFound; }
    HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG*) override { return kSetNotFound; }

    // IKsTopologyInfo: the camera's nodes; categories and connections are
    // not asked for.
    HRESULT STDMETHODCALLTYPE get_NumCategories(DWORD* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Category(DWORD, GUID*) override { return E_INVALIDARG; }
    HRESULT STDMETHODCALLTYPE get_NumConnections(DWORD* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ConnectionInfo(DWORD, KsTopologyConnection*) override { return E_INVALIDARG; }
    HRESULT STDMETHODCALLTYPE get_NodeName(DWORD, WCHAR*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_NumNodes(DWORD* count) override {
        if (count == nullptr) return E_POINTER;
        const TavTestSourceBridge* bridge = gBridge.load();
        if (bridge == nullptr || session_ == nullptr) return E_UNEXPECTED;
        uint32_t nodes = 0;
        const HRESULT hr = static_cast<HRESULT>(bridge->nodeCount(session_, &nodes));
        // On failure the caller's variable keeps its old value.
        if (SUCCEEDED(hr)) *count = nodes;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE get_NodeType(DWORD node, GUID* type) override {
        if (type == nullptr) return E_POINTER;
        const TavTestSourceBridge* bridge = gBridge.load();
        if (bridge == nullptr || session_ == nullptr) return E_UNEXPECTED;
        uint8_t bytes[16];
        const HRESULT hr = static_cast<HRESULT>(bridge->nodeType(session_, node, bytes));
        // The bridge deals in plain bytes, not in Windows types; the 16 bytes are the GUID's
        // memory image and are copied as such.
        if (SUCCEEDED(hr)) std::memcpy(type, bytes, sizeof bytes);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE CreateNodeInstance(DWORD, REFIID, void** object) override {
        if (object != nullptr) *object = nullptr;
        return E_NOTIMPL;
    }

    // For the pin, which must call it before locking its own mutex.
    FILTER_STATE state() {
        std::lock_guard<std::mutex> guard(stateMutex_);
        return state_;
    }

private:
    // Paused on its way up, the filter says that it cannot cue (a live
    // source delivers nothing until it runs); on its way down from running
    // (the graph pauses before it stops) it simply stops delivering.
    HRESULT pauseLocked() {
        // The allocator stays committed and the thread alive here, so a following Run only has to
        // restart the camera's stream.
        if (state_ == State_Running) {
            pauseStreaming();
            state_ = State_Paused;
            return S_OK;
        }
        if (state_ == State_Stopped) {
            // A camera that has gone cannot be readied.
            const TavTestSourceBridge* bridge = gBridge.load();
            if (bridge == nullptr || session_ == nullptr) return E_UNEXPECTED;
            const HRESULT present = static_cast<HRESULT>(bridge->present(session_));
            if (FAILED(present)) return present;
            // An unconnected pin has no allocator, and the filter can be paused without one. A
            // pause while already paused skips this whole branch and answers as before.
            if (IMemAllocator* allocator = pin_.allocator()) {
                const HRESULT hr = allocator->Commit();
                allocator->Release();
                if (FAILED(hr)) return hr;
            }
        }
        state_ = State_Paused;
        return VFW_S_CANT_CUE;
    }

    HRESULT startStreaming() {
        // A filter whose output nobody uses still enters the running state, with no camera stream
        // and no thread.
        if (!pin_.connected()) return S_OK;
        const TavTestSourceBridge* bridge = gBridge.load();
        if (bridge == nullptr || session_ == nullptr) return E_UNEXPECTED;
        {
            // The flags are set before the thread and the camera start: with stopping_ still true
            // the new thread would end at once, and with accepting_ still false the first frames
            // would be dropped.
            std::lock_guard<std::mutex> guard(queueMutex_);
            frames_.clear();
            stopping_ = false;
            accepting_ = true;
        }
        if (IMemAllocator* allocator = pin_.allocator()) {
            // Already done when coming from stopped, but a failed start decommits the allocator
            // and leaves the filter paused. Without this commit the next Run would get no buffers.
            allocator->Commit();
            allocator->Release();
        }
        // After a pause from running the old thread is still waiting for frames and is used again;
        // assigning over a joinable std::thread would end the process.
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { stream(); });
            } catch (...) {
                return E_OUTOFMEMORY;
            }
        }
        const HRESULT hr = static_cast<HRESULT>(bridge->startStream(session_, &SourceFilter::takeFrame, this));
        // streaming_ is still false at this point, so stopStreaming ends the thread without
        // calling stopStream for a stream that never began.
        if (FAILED(hr)) stopStreaming();
        streaming_ = SUCCEEDED(hr);
        return hr;
    }

    // Ends the camera's stream: no frame is handed over after it, and the
    // frames not yet delivered are dropped. The streaming thread stays: on
    // the way from running to stopped the graph pauses its renderer first,
    // which then holds a sample until it stops, so only Stop (after the
    // renderer's) can wait for the thread.
    void pauseStreaming() {
        {
            // First the queue refuses frames, then waiting deliveries are woken, then the camera
            // is stopped. stopStream returns only when no frame is being handed over, so a
            // takeFrame still waiting for room would block it for good. The lock is released
            // before that call for the same reason.
            std::lock_guard<std::mutex> guard(queueMutex_);
            accepting_ = false;
            frames_.clear();
        }
        taken_.notify_all();
        const TavTestSourceBridge* bridge = gBridge.load();
        // The flag pairs each successful startStream with one stopStream, though Stop, Pause and
        // the destructor all come through here.
        if (streaming_ && bridge != nullptr) bridge->stopStream(session_);
        streaming_ = false;
    }

    // The camera's stream, then the streaming thread, which may wait in the
    // allocator: the decommit wakes it.
    void stopStreaming() {
        pauseStreaming();
        {
            // Set before the decommit: a thread woken from GetBuffer goes back to the top of its
            // loop and leaves only if it finds stopping_ true. Changing it under the mutex ensures
            // the waiting thread cannot miss the notification.
            std::lock_guard<std::mutex> guard(queueMutex_);
            stopping_ = true;
        }
        queued_.notify_all();
        if (IMemAllocator* allocator = pin_.allocator()) {
            allocator->Decommit();
            allocator->Release();
        }
        // A joined thread is no longer joinable, so this can be repeated, and startStreaming knows
        // that it must create a new one.
        if (thread_.joinable()) thread_.join();
    }

    // Static, because the bridge takes a plain function pointer; the context is the filter given
    // to startStream. Runs on the bridge's delivery thread.
    static void takeFrame(void* context, const uint8_t* bytes, int32_t length) {
        auto* filter = static_cast<SourceFilter*>(context);
        std::vector<uint8_t> frame;
        try {
            // The bytes are lent only for this call, so they are copied, and outside the lock. A
            // negative length counts as 0. No exception may pass through the C callback, so a
            // frame that cannot be stored is dropped.
            frame.assign(bytes, bytes + (length > 0 ? length : 0));
        } catch (...) {
            return;
        }
        {
            // As many frames wait as the allocator has buffers; a camera
            // that streams as fast as it can waits here for the graph.
            std::unique_lock<std::mutex> guard(filter->queueMutex_);
            // With four frames queued, the fifth waits here until stream() takes one out or
            // pauseStreaming ends the acceptance. The flag is tested again afterwards because
            // either event can end the wait.
            filter->taken_.wait(guard, [filter] { return !filter->accepting_ || filter->frames_.size() < kBuffers; });
            if (!filter->accepting_) return;
            filter->frames_.push_back(std::move(frame));
        }
        filter->queued_.notify_one();
    }

    // The streaming thread: every frame the camera handed over, in order,
    // in a sample of the pin's allocator, to the connected input pin.
    void stream() {
        // Taken once for the thread's life. Connecting and disconnecting require the stopped
        // state, which Stop reaches only after joining this thread, so the pair cannot change
        // underneath it.
        IMemAllocator* allocator = pin_.allocator();
        IMemInputPin* input = pin_.input();
        REFERENCE_TIME frameStart = 0;
        for (;;) {
            std::vector<uint8_t> frame;
            {
                std::unique_lock<std::mutex> guard(queueMutex_);
                // stopping_ wins over frames still queued. After a pause neither condition holds,
                // and the thread sleeps here until the next Run or Stop.
                queued_.wait(guard, [this] { return stopping_ || !frames_.empty(); });
                if (stopping_) break;
                frame = std::move(frames_.front());
                frames_.pop_front();
            }
            // Sent before the delivery, so the camera can refill the free place while this frame
            // is with the renderer.
            taken_.notify_one();
            if (allocator == nullptr || input == nullptr) continue;
            // The frames of a camera that has gone are lost with it.
            const TavTestSourceBridge* bridge = gBridge.load();
            if (bridge == nullptr || FAILED(static_cast<HRESULT>(bridge->present(session_)))) continue;
            IMediaSample* sample = nullptr;
            // Waits while all samples are in use downstream. A decommit makes it fail, and the
            // loop then sees stopping_.
            if (FAILED(allocator->GetBuffer(&sample, nullptr, nullptr, 0)) || sample == nullptr) continue;
            BYTE* buffer = nullptr;
            if (SUCCEEDED(sample->GetPointer(&buffer)) && buffer != nullptr) {
                // A frame longer than the buffer is cut and a shorter one sets a shorter data
                // length: 12000 bytes become 10240, while 5000 stay 5000.
                const size_t n = std::min(frame.size(), static_cast<size_t>(sample->GetSize()));
                std::memcpy(buffer, frame.data(), n);
                sample->SetActualDataLength(static_cast<long>(n));
                REFERENCE_TIME start = frameStart;
                // Times follow the count of samples filled, not a clock: 0 to 1158301, then
                // 1158301 to 2316602. Frames skipped above leave no gap. The count goes on after a
                // pause, since the thread survives it, and starts at 0 again after Stop.
                REFERENCE_TIME stop = frameStart + kFrameTime;
                frameStart = stop;
                sample->SetTime(&start, &stop);
                // Uncompressed frames do not depend on one another, so each is a point where
                // decoding can begin.
                sample->SetSyncPoint(TRUE);
                input->Receive(sample);
            }
            // Gives up this thread's reference also when no buffer pointer was obtained; otherwise
            // the allocator would run out of samples.
            sample->Release();
        }
        if (input != nullptr) input->Release();
        if (allocator != nullptr) allocator->Release();
    }

    // Starts at 1 for the creator, which CreateInstance gives back once the caller's interface
    // holds its own reference.
    std::atomic<ULONG> references_{1};
    OutputPin pin_{*this};
    void* session_ = nullptr;

    // Guards the members down to streaming_.
    std::mutex stateMutex_;
    FILTER_STATE state_ = State_Stopped;
    IReferenceClock* clock_ = nullptr;
    IFilterGraph* graph_ = nullptr;
    std::wstring name_;
    REFERENCE_TIME startTime_ = 0;
    bool streaming_ = false;

    // Guards frames_, stopping_ and accepting_; both condition variables wait with it.
    std::mutex queueMutex_;
    // Wakes the streaming thread: a frame was queued or the thread must end.
    std::condition_variable queued_;
    // Wakes a delivery waiting for room: a frame was taken out or no more are accepted.
    std::condition_variable taken_;
    std::deque<std::vector<uint8_t>> frames_;
    // Ends the thread, whereas accepting_ only closes the queue. A pause clears accepting_ alone,
    // and stopping changes both.
    bool stopping_ = false;
    bool accepting_ = false;
    std::thread thread_;

    friend class OutputPin;
};

// Counting on the filter keeps it alive for as long as someone holds only the pin, and releasing
// the last pin reference deletes both.
ULONG OutputPin::AddRef() { return filter_.AddRef(); }
ULONG OutputPin::Release() { return filter_.Release(); }

HRESULT OutputPin::QueryPinInfo(PIN_INFO* info) {
    if (info == nullptr) return E_POINTER;
    std::memset(info, 0, sizeof *info);
    info->pFilter = &filter_;
    // The caller gets a reference to the filter with the info and must release it.
    filter_.AddRef();
    info->dir = PINDIR_OUTPUT;
    std::memcpy(info->achName, kPinName, sizeof kPinName);
    return S_OK;
}

HRESULT OutputPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (receivePin == nullptr) return E_POINTER;
    // Asked before the pin's mutex is taken. Stop and Pause hold the state mutex while they take
    // the pin's, so the opposite order here could deadlock.
    if (filter_.state() != State_Stopped) return VFW_E_NOT_STOPPED;
    std::lock_guard<std::mutex> guard(mutex_);
    if (peer_ != nullptr) return VFW_E_ALREADY_CONNECTED;
    if (!acceptable(type)) return VFW_E_TYPE_NOT_ACCEPTED;
    AM_MEDIA_TYPE offered;
    HRESULT hr = fillMediaType(&offered);
    if (FAILED(hr)) return hr;
    // The peer must agree to the type before its input interface and the allocator are set up. The
    // offered type is freed right after the call, whatever the answer.
    hr = receivePin->ReceiveConnection(this, &offered);
    freeMediaType(offered);
    if (FAILED(hr)) return hr;

    // The input pin's allocator is not asked for: the filter brings its own.
    IMemInputPin* input = nullptr;
    IMemAllocator* allocator = nullptr;
    hr = receivePin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                              reinterpret_cast<void**>(&allocator));
    if (SUCCEEDED(hr)) {
        ALLOCATOR_PROPERTIES wanted{};
        wanted.cBuffers = static_cast<long>(kBuffers);
        wanted.cbBuffer = kFrameBytes;
        wanted.cbAlign = 1;
        ALLOCATOR_PROPERTIES actual{};
        // Four buffers of 10240 bytes, each able to hold one whole frame.
        hr = allocator->SetProperties(&wanted, &actual);
    }
    // FALSE says that the samples are not read-only, so the receiver may change them in place.
    if (SUCCEEDED(hr)) hr = input->NotifyAllocator(allocator, FALSE);
    if (FAILED(hr)) {
        if (allocator != nullptr) allocator->Release();
        if (input != nullptr) input->Release();
        // The peer already considers itself connected after ReceiveConnection, so it is told to
        // undo that; this pin has stored nothing yet.
        receivePin->Disconnect();
        return hr;
    }
    // The peer was only lent by the caller and needs a reference of its own. The input interface
    // and the allocator came with theirs, which pass to the members and are released in
    // disconnectAll.
    peer_ = receivePin;
    peer_->AddRef();
    input_ = input;
    allocator_ = allocator;
    return S_OK;
}

HRESULT OutputPin::Disconnect() {
    if (filter_.state() != State_Stopped) return VFW_E_NOT_STOPPED;
    std::lock_guard<std::mutex> guard(mutex_);
    if (peer_ == nullptr) return S_FALSE;
    // Ends only this side of the connection; the peer's own Disconnect is a separate call.
    if (allocator_ != nullptr) allocator_->Decommit();
    disconnectAll();
    return S_OK;
}

// Makes the filters for COM. It is not counted, so its QueryInterface adds no reference and
// Release never destroys it.
class ClassFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // A static object: the DLL stays loaded for the process.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        SourceFilter* filter = new (std::nothrow) SourceFilter;
        if (filter == nullptr) return E_OUTOFMEMORY;
        // The new filter has one reference and a successful query adds the caller's. The Release
        // below then leaves exactly that one, or deletes the filter if the interface was refused.
        const HRESULT hr = filter->QueryInterface(iid, object);
        filter->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

ClassFactory gFactory;

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, kClsid)) return CLASS_E_CLASSNOTAVAILABLE;
    return gFactory.QueryInterface(iid, object);
}

// S_FALSE refuses unloading, so the static factory and the code of the filters stay valid.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }

// Replaces the previous pointer at once. After a null, Load and the node requests of existing
// filters answer E_UNEXPECTED, and their streaming threads discard the frames still queued.
extern "C" void __cdecl TavTestSource_Attach(const TavTestSourceBridge* bridge) { gBridge.store(bridge); }
