// The test program's side of the test source filter: the bridge to the
// virtual cameras and the devices' registration (test_source.h).
#include "support/dshow_source/test_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/dshow/dshow_com.h"
#include "platform/virtual/virtual_camera.h"
#include "platform/virtual/virtual_graph.h"
#include "platform/virtual/virtual_objects.h"
#include "support/dshow_source/source_bridge.h"
#include "support/virtual_graph_tap.h"

namespace tavrin_test {

namespace {

namespace platform = tavrin::platform;
namespace virtualcam = tavrin::platform::virtualcam;
using platform::Ref;
using platform::Status;

// Lets a source filter in a separate DLL act as the virtual cameras, through a table of plain
// functions and a set of registry keys. TestSourceFilter::install hands kBridge to the DLL,
// registers its class and puts a class object in front of the system device enumerator. Each
// enumerator created through that object first has the instance keys rewritten from the plugged
// cameras. On the bridge side, openSession finds a camera by device path and returns a Session as
// an opaque pointer, which the other functions cast back until closeSession deletes it.
const wchar_t kInstanceRoot[] = L"CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance";
// Marks a key as this program's own: removeInstances deletes only keys that start with it, so the
// other devices under the same root stay untouched.
const wchar_t kInstancePrefix[] = L"TavrinTestSource ";
const wchar_t kClassKey[] = L"CLSID\\" TAV_TEST_SOURCE_CLSID_STRING L"\\InprocServer32";

// One opened camera: the virtual camera's own capture filter at the
// presence the filter was bound to, and its stream while one runs.
struct Session {
    // Reduces both callback forms to one sink call with context, bytes and length. A sample whose
    // pointer can't be had is dropped and still answered with kOk.
    class Receiver final : public platform::SampleReceiver {
    public:
        Receiver(TavTestSourceFrameSink sink, void* context) : sink_(sink), context_(context) {}
        Status SampleCB(double, platform::MediaSample* sample) override {
            uint8_t* bytes = nullptr;
            if (sample != nullptr && platform::succeeded(sample->getPointer(&bytes)))
                sink_(context_, bytes, sample->getActualDataLength());
            return platform::kOk;
        }
        Status BufferCB(double, uint8_t* buffer, int32_t length) override {
            sink_(context_, buffer, length);
            return platform::kOk;
        }

    private:
        TavTestSourceFrameSink sink_;
        void* context_;
    };

    Ref<platform::CaptureFilter> filter;
    Ref<platform::KsControl> control;
    // Kept from opening, so that a later property call can return the reason why control is empty;
    // topologyStatus does the same for topology.
    Status controlStatus = platform::kOk;
    Ref<platform::Topology> topology;
    Status topologyStatus = platform::kOk;

    // Guards graph, media and receiver, which are set and cleared together; a non-null media means
    // that a stream is running.
    std::mutex streamMutex;
    Ref<platform::CaptureGraph> graph;
    Ref<platform::MediaControl> media;
    std::unique_ptr<Receiver> receiver;
};

// Leaves *out null on each failure. On success the caller owns the Session and has to give it back
// to closeSession.
int32_t openSession(const wchar_t* devicePath, void** out) {
    *out = nullptr;
    std::shared_ptr<virtualcam::VirtualCamera> camera;
    uint64_t generation = 0;
    {
        auto lock = virtualcam::lockState();
        for (const auto& candidate : virtualcam::state().cameras) {
            // Unplugged cameras are skipped even when the path matches, so a device that has gone
            // answers kDeviceGone.
            if (candidate->plugged && candidate->devicePath == devicePath) camera = candidate;
        }
        if (!camera) return virtualcam::kDeviceGone;
        // What binding the virtual camera's moniker answers when a test
        // makes it fail.
        const Status bindFault = camera->fault(TAV_VIRTUAL_FAULT_BIND_FILTER);
        if (bindFault != platform::kOk) return bindFault;
        // Read under the same lock as the plugged check, so the filter is bound to the presence
        // that was found. sessionPresent later asks the camera whether this generation is still
        // current.
        generation = camera->generation;
    }
    auto session = std::make_unique<Session>();
    session->filter = Ref<platform::CaptureFilter>(new (std::nothrow) virtualcam::VirtualCaptureFilter(camera, generation));
    if (!session->filter) return platform::kOutOfMemory;
    // A failure here or in the next query doesn't fail the opening; it is stored and reported by
    // the calls that need the interface.
    session->controlStatus = session->filter->queryKsControl(session->control.out());
    session->topologyStatus = session->filter->queryTopology(session->topology.out());
    *out = session.release();
    return platform::kOk;
}

void stopSessionStream(Session& session) {
    std::lock_guard<std::mutex> guard(session.streamMutex);
    // The order matters: the graph was given a raw pointer to the receiver, so it is stopped and
    // released before the receiver is destroyed. Without a running stream all of this does
    // nothing.
    if (session.media) session.media->stop();
    session.media.reset();
    session.graph.reset();
    session.receiver.reset();
}

void closeSession(void* opaque) {
    auto* session = static_cast<Session*>(opaque);
    // Needed before the delete: members are destroyed in reverse order of declaration, which would
    // take the receiver away before the graph.
    stopSessionStream(*session);
    delete session;
}

int32_t sessionProperty(void* opaque, const void* property, uint32_t propertyLength, void* data,
                        uint32_t dataLength, uint32_t* bytesReturned) {
    auto* session = static_cast<Session*>(opaque);
    // Without a control interface the answer is always a failure: the stored status if it is one,
    // otherwise kFail. A success code is never passed on when no data was written.
    if (!session->control) return platform::failed(session->controlStatus) ? session->controlStatus : platform::kFail;
    return session->control->property(property, propertyLength, data, dataLength, bytesReturned);
}

int32_t sessionPresent(void* opaque) {
    auto* session = static_cast<Session*>(opaque);
    auto* filter = virtualcam::VirtualCaptureFilter::from(session->filter.get());
    auto lock = virtualcam::lockState();
    return filter->camera()->isCurrent(filter->generation()) ? platform::kOk : virtualcam::kDeviceGone;
}

int32_t sessionNodeCount(void* opaque, uint32_t* count) {
    auto* session = static_cast<Session*>(opaque);
    if (!session->topology) return platform::failed(session->topologyStatus) ? session->topologyStatus : platform::kFail;
    return session->topology->nodeCount(count);
}

int32_t sessionNodeType(void* opaque, uint32_t node, uint8_t type[16]) {
    auto* session = static_cast<Session*>(opaque);
    if (!session->topology) return platform::failed(session->topologyStatus) ? session->topologyStatus : platform::kFail;
    platform::Guid guid{};
    const Status status = session->topology->nodeType(node, &guid);
    // The caller's 16 bytes are written only on success and keep their old content otherwise.
    if (platform::succeeded(status)) std::memcpy(type, guid.bytes, sizeof guid.bytes);
    return status;
}

// The virtual camera's three-filter graph with the bridge's receiver: the
// camera's own frames, rate and faults.
int32_t startSessionStream(void* opaque, TavTestSourceFrameSink sink, void* context) {
    auto* session = static_cast<Session*>(opaque);
    std::lock_guard<std::mutex> guard(session->streamMutex);
    // A second start while a stream runs succeeds without any change: frames keep going to the
    // first sink and context, and the new ones are ignored.
    if (session->media) return platform::kOk;
    auto receiver = std::make_unique<Session::Receiver>(sink, context);
    // Declared after the receiver, so that if runVirtualGraph fails, media and graph are released
    // first and the receiver they may point to goes last.
    Ref<platform::CaptureGraph> graph;
    Ref<platform::MediaControl> media;
    const Status status = runVirtualGraph(session->filter.get(), receiver.get(), graph, media);
    if (platform::failed(status)) return status;
    session->receiver = std::move(receiver);
    session->graph = std::move(graph);
    session->media = std::move(media);
    return platform::kOk;
}

void stopStream(void* opaque) { stopSessionStream(*static_cast<Session*>(opaque)); }

const TavTestSourceBridge kBridge = {
    openSession, closeSession, sessionProperty, sessionPresent, sessionNodeCount, sessionNodeType, startSessionStream, stopStream,
};

bool setString(HKEY key, const wchar_t* name, const std::wstring& value) {
    // REG_SZ data is measured in bytes and includes the terminating null: "Both" is (4 + 1) * 2 =
    // 10 bytes.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// The system's own enumerator class, asked of its DLL (CoCreateInstance
// would find this process's class object again).
IClassFactory* systemEnumeratorFactory() {
    // Looked up once, on first use, and a failed lookup is remembered as null too. The module is
    // never freed, so the factory's code stays loaded.
    static IClassFactory* factory = [] {
        IClassFactory* found = nullptr;
        HMODULE module = LoadLibraryW(L"devenum.dll");
        using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
        auto get = module != nullptr ? reinterpret_cast<GetClassObject>(
                                           reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")))
                                     : nullptr;
        if (get == nullptr || FAILED(get(CLSID_SystemDeviceEnum, IID_IClassFactory, reinterpret_cast<void**>(&found))))
            found = nullptr;
        return found;
    }();
    return factory;
}

class EnumeratorFactory final : public IClassFactory {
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
    // The one instance is a global, so references aren't counted: the fixed results never reach
    // zero and nothing deletes it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object != nullptr) *object = nullptr;
        // A device-list fault of the virtual bus is the enumerator's.
        Status fault = platform::kOk;
        {
            // Held only to read the fault, since synchronise takes the state lock itself.
            auto lock = virtualcam::lockState();
            fault = virtualcam::state().deviceListFault;
        }
        if (platform::failed(fault)) return fault;
        // Has to come before the system's enumerator is created, so that the registry it reads
        // lists the cameras plugged at this moment.
        TestSourceFilter::synchronise();
        IClassFactory* system = systemEnumeratorFactory();
        if (system == nullptr) return E_FAIL;
        return system->CreateInstance(outer, iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

EnumeratorFactory gEnumeratorFactory;

std::wstring instanceName(int32_t id) {
    // Zero-padded, so that the registry's order of the keys is plug order.
    std::wstring number = std::to_wstring(id);
    // Id 7 gives "0007", so it sorts before "0012"; ids of five or more digits are left as they
    // are.
    if (number.size() < 4) number.insert(0, 4 - number.size(), L'0');
    return std::wstring(kInstancePrefix) + number;
}

// Deletes this program's instance keys that are not in keep; an empty set removes them all. If the
// root can't be opened, nothing happens.
void removeInstances(const std::set<std::wstring>& keep) {
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kInstanceRoot, 0, KEY_ALL_ACCESS, &root) != ERROR_SUCCESS) return;
    std::vector<std::wstring> gone;
    wchar_t name[256];
    for (DWORD index = 0;; ++index) {
        // Reset on each pass, because the call takes the buffer's size in it and returns the
        // name's length.
        DWORD length = 256;
        if (RegEnumKeyExW(root, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        const std::wstring key(name, length);
        if (key.rfind(kInstancePrefix, 0) == 0 && keep.count(key) == 0) gone.push_back(key);
    }
    // Deleting waits until the enumeration is over, as removing a key would shift the indexes and
    // make the loop skip some.
    for (const std::wstring& key : gone) RegDeleteTreeW(root, key.c_str());
    RegCloseKey(root);
}

}  // namespace

void TestSourceFilter::synchronise() {
    struct Device {
        std::wstring key, name, path;
    };
    // Copied under the state lock, so that the slower registry work below runs without it.
    std::vector<Device> devices;
    {
        auto lock = virtualcam::lockState();
        for (const auto& camera : virtualcam::state().cameras) {
            if (camera->plugged) devices.push_back({instanceName(camera->id), camera->friendlyName, camera->devicePath});
        }
    }
    std::set<std::wstring> keep;
    for (const Device& device : devices) keep.insert(device.key);
    removeInstances(keep);
    for (const Device& device : devices) {
        HKEY key = nullptr;
        const std::wstring path = std::wstring(kInstanceRoot) + L"\\" + device.key;
        if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            continue;
        setString(key, L"FriendlyName", device.name);
        setString(key, L"CLSID", TAV_TEST_SOURCE_CLSID_STRING);
        setString(key, L"DevicePath", device.path);
        RegCloseKey(key);
    }
}

bool TestSourceFilter::install() {
    if (installed_) return true;
    // The DLL beside the test program.
    wchar_t program[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring dll(program, length);
    // Keeps the directory with its separator: for C:\t\tests.exe the last one is at index 4, so
    // the first 5 characters, C:\t\, remain.
    dll = dll.substr(0, dll.find_last_of(L"\\/") + 1) + L"tavrin_test_source.dll";
    HMODULE module = LoadLibraryW(dll.c_str());
    if (module == nullptr) {
        ADD_FAILURE() << "cannot load the test source filter's DLL";
        return false;
    }
    auto attach = reinterpret_cast<TavTestSourceAttachFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "TavTestSource_Attach")));
    if (attach == nullptr) {
        ADD_FAILURE() << "the test source filter's DLL has no bridge entry";
        return false;
    }
    // kBridge is a constant with static storage, so the pointer stays valid for as long as this
    // program runs.
    attach(&kBridge);

    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, kClassKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot register the test source filter's class";
        return false;
    }
    // The null name sets the key's default value, which is where COM looks for the path of an
    // in-process server.
    setString(key, nullptr, dll);
    setString(key, L"ThreadingModel", L"Both");
    RegCloseKey(key);

    // This thread's apartment, as the backend would make it.
    static_cast<void>(CoInitialize(nullptr));
    if (FAILED(CoRegisterClassObject(CLSID_SystemDeviceEnum, &gEnumeratorFactory, CLSCTX_INPROC_SERVER,
                                     REGCLS_MULTIPLEUSE, &classRegistration_))) {
        ADD_FAILURE() << "cannot stand in for the system device enumerator's class";
        return false;
    }
    virtualcam::setHiddenFromList(true);
    // Clears keys left by an earlier run that didn't reach uninstall; synchronise writes the
    // current ones when an enumerator is next created.
    removeInstances({});
    installed_ = true;
    return true;
}

void TestSourceFilter::uninstall() {
    if (!installed_) return;
    CoRevokeClassObject(classRegistration_);
    removeInstances({});
    virtualcam::setHiddenFromList(false);
    installed_ = false;
}

}  // namespace tavrin_test
