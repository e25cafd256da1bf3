// Device enumeration: TavLib_GetDevices and TavLib_GetDevicesDiff, and the
// search for the camera's extension unit that every way of finding a
// camera shares.
#include "device/device_enumeration.h"

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "control/command_transport.h"
#include "device/camera_opening.h"
#include "core/device_handle.h"
#include "core/result_codes.h"
#include "platform/clock.h"

namespace tavrin {

namespace {

// Tries per node, not pauses: the search sleeps only between two tries, so one node that stays
// "not ready" costs at most 4 pauses, 400 ms.
constexpr int kProbeAttempts = 5;
constexpr uint32_t kProbeRetryMilliseconds = 100;
constexpr size_t kDevicePathCapacity = 255;  // 254 characters and a terminator

void releaseAll(const std::vector<TavDevice*>& handles) {
    for (TavDevice* handle : handles) TavLib_Release(handle);
}

// A block of handle pointers from the general heap (freed by
// TavLib_ReleaseArray); null when it cannot be allocated.
TavDevice** newHandleArray(size_t count) {
    // Callers pass a count above zero; malloc may answer null for zero bytes, which they would
    // take for a lack of memory.
    return static_cast<TavDevice**>(std::malloc(count * sizeof(TavDevice*)));
}

}  // namespace

bool findExtensionUnit(platform::CaptureFilter* filter, platform::KsControl* control, uint32_t* node) {
    platform::Ref<platform::Topology> topology;
    if (platform::failed(filter->queryTopology(topology.out()))) return false;
    uint32_t count = 0;
    if (platform::failed(topology->nodeCount(&count))) return false;

    for (uint32_t index = 0; index < count; ++index) {
        platform::Guid type{};
        // An unreadable node type rules out this node only; the search goes on with the next
        // index.
        if (platform::failed(topology->nodeType(index, &type))) continue;
        if (!(type == platform::kNodeTypeDevSpecific)) continue;
        for (int attempt = 1; attempt <= kProbeAttempts; ++attempt) {
            const platform::Status status = probeExtensionUnit(control, index);
            if (status == platform::kOk || status == platform::kMoreData) {
                *node = index;
                return true;
            }
            // A camera that is still starting answers "not ready" for a while.
            if (status != platform::kNotReady || attempt == kProbeAttempts) break;
            platform::sleepMilliseconds(kProbeRetryMilliseconds);
        }
    }
    return false;
}

// New handles gather in a vector, because their number is unknown until the list ends, and move to
// a malloc block as the last step. Every failure before that leaves the outputs at the null and 0
// set here.
TavResult enumerateCameras(KnownDeviceMap& known, TavDevice*** newArray, int32_t* newCount,
                           platform::Status* platformStatus) {
    *newArray = nullptr;
    *newCount = 0;

    platform::Ref<platform::DeviceList> list;
    const platform::Status created = platform::createDeviceList(list.out());
    if (platform::failed(created)) {
        *platformStatus = created;
        return resultFromPlatformFailure(created);
    }
    if (created == platform::kFalse || !list) return TAV_DEVICE_NOT_FOUND;

    std::vector<TavDevice*> opened;
    bool outOfMemory = false;
    TavResult lastDeviceResult = TAV_OK;
    list->reset();
    for (;;) {
        platform::Ref<platform::Moniker> moniker;
        // A failure of next() ends the walk just as the end of the list does; the cameras opened
        // so far are still returned.
        if (list->next(moniker.out()) != platform::kOk || !moniker) break;
        // Cleared for each device, so only the last one's failure can be reported. If the first
        // camera cannot be opened and the second device has no extension unit, the result is
        // TAV_DEVICE_NOT_FOUND.
        lastDeviceResult = TAV_OK;

        platform::Ref<platform::CaptureFilter> filter;
        // Each skip before the lookup in `known` leaves an already held device in the map, so the
        // caller then counts it as gone.
        if (platform::failed(moniker->bindToFilter(filter.out()))) continue;
        platform::Ref<platform::KsControl> control;
        if (platform::failed(filter->queryKsControl(control.out()))) continue;
        char path[256];
        {
            platform::Ref<platform::PropertyBag> bag;
            if (platform::failed(moniker->bindToPropertyBag(bag.out()))) continue;
            std::wstring widePath;
            if (platform::failed(bag->readString(L"DevicePath", widePath))) continue;
            if (!platform::wideToMultiByte(widePath.c_str(), path, kDevicePathCapacity)) continue;
        }

        // A device the application already holds: its handle stays valid
        // and is reported neither new nor gone.
        if (const auto held = known.find(path); held != known.end()) {
            // Done before the extension unit is probed, so a camera in the application's hands
            // gets no probe from this walk.
            known.erase(held);
            continue;
        }

        uint32_t node = 0;
        if (!findExtensionUnit(filter.get(), control.get(), &node)) continue;

        TavDevice* handle = nullptr;
        // detach() passes both references to openCamera, so the Refs no longer release them at the
        // end of this pass; the moniker is only lent.
        const TavResult result = openCamera(filter.detach(), moniker.get(), control.detach(), node, &handle);
        if (result == TAV_NO_MEMORY) {
            outOfMemory = true;
            break;
        }
        if (result != TAV_OK) {
            lastDeviceResult = result;
            continue;
        }
        try {
            opened.push_back(handle);
        } catch (...) {
            // This handle did not get into `opened`, so releaseAll below would miss it.
            TavLib_Release(handle);
            outOfMemory = true;
            break;
        }
    }

    if (outOfMemory) {
        releaseAll(opened);
        return TAV_NO_MEMORY;
    }
    // One opened camera is enough for success; failures of other devices are then not reported.
    if (opened.empty()) return lastDeviceResult != TAV_OK ? lastDeviceResult : TAV_DEVICE_NOT_FOUND;

    TavDevice** array = newHandleArray(opened.size());
    if (array == nullptr) {
        releaseAll(opened);
        return TAV_NO_MEMORY;
    }
    for (size_t i = 0; i < opened.size(); ++i) array[i] = opened[i];
    *newArray = array;
    *newCount = static_cast<int32_t>(opened.size());
    return TAV_OK;
}

}  // namespace tavrin

using namespace tavrin;

extern "C" {

TAV_API TavResult TAV_CALL TavLib_GetDevices(TavDevice*** newArray, int32_t* newCount, int32_t* platformStatus) {
    // Without previous handles the map stays empty, so every camera that can be opened comes back
    // as new.
    return TavLib_GetDevicesDiff(newArray, newCount, nullptr, nullptr, nullptr, 0, platformStatus);
}

// Gone handles are only reported, not released: they still belong to the application. Returns
// before the end write none of the four array and count outputs.
TAV_API TavResult TAV_CALL TavLib_GetDevicesDiff(TavDevice*** newArray, int32_t* newCount,
                                                 TavDevice*** goneArray, int32_t* goneCount,
                                                 TavDevice** previous, int32_t previousCount,
                                                 int32_t* platformStatus) {
    if (newArray == nullptr || newCount == nullptr) return TAV_NULL_POINTER;

    KnownDeviceMap known;
    try {
        // A later handle with an equal path takes over the entry. A null
        // entry of the array has no path to be known by.
        for (int32_t i = 0; previous != nullptr && i < previousCount; ++i) {
            // For an equal path the map keeps the first handle's string as key and replaces only
            // the value, so both handles must stay alive during the call.
            if (previous[i] != nullptr) known.insert_or_assign(previous[i]->devicePath, previous[i]);
        }
    } catch (...) {
        return TAV_NO_MEMORY;
    }

    TavDevice** found = nullptr;
    int32_t foundCount = 0;
    platform::Status status = platform::kOk;
    const TavResult result = enumerateCameras(known, &found, &foundCount, &status);
    if (platform::failed(status) && platformStatus != nullptr) *platformStatus = status;
    // These two results still carry a valid gone list. If the only previous camera was unplugged,
    // nothing new is found, yet one handle must be reported as gone along with
    // TAV_DEVICE_NOT_FOUND.
    if (result != TAV_OK && result != TAV_DEVICE_NOT_FOUND && result != TAV_DEVICE_UNSUPPORTED) return result;

    // What is left in the map has gone, in ascending path order.
    TavDevice** gone = nullptr;
    if (!known.empty() && goneArray != nullptr) {
        gone = newHandleArray(known.size());
        if (gone == nullptr) {
            // The new handles have not reached the caller yet, so they are released here or lost.
            for (int32_t i = 0; i < foundCount; ++i) TavLib_Release(found[i]);
            std::free(found);
            return TAV_NO_MEMORY;
        }
        size_t i = 0;
        for (const auto& entry : known) gone[i++] = entry.second;
    }
    if (goneArray != nullptr) *goneArray = gone;
    *newArray = found;
    *newCount = foundCount;
    // The count is given even when no gone array was asked for.
    if (goneCount != nullptr) *goneCount = static_cast<int32_t>(known.size());
    return result;
}

}  // extern "C"
