// The device list the library sees: every backend's list, joined in the
// table's order.
#include <new>
#include <vector>

#include "platform/backend.h"
#include "platform/counted.h"

namespace tavrin::platform {

namespace {

// Presents several backends' lists as one. It owns one reference on each list in lists_, and
// current_ is the index of the list being read, so all devices of one backend come out before
// those of the next.
class JoinedDeviceList final : public Counted<DeviceList> {
public:
    explicit JoinedDeviceList(std::vector<DeviceList*> lists) : lists_(std::move(lists)) {}
    JoinedDeviceList(const JoinedDeviceList&) = delete;
    JoinedDeviceList& operator=(const JoinedDeviceList&) = delete;

    void reset() override {
        // Lists already walked to their end must be rewound along with the rest, or a second walk
        // would skip their devices.
        for (DeviceList* list : lists_) list->reset();
        current_ = 0;
    }

    Status next(Moniker** moniker) override {
        if (moniker == nullptr) return kBadPointer;
        *moniker = nullptr;
        while (current_ < lists_.size()) {
            const Status status = lists_[current_]->next(moniker);
            if (status == kOk && *moniker != nullptr) return kOk;
            // A failure moves on just as an ended list does. With lists of two and one devices,
            // next() gives three monikers and then kFalse.
            ++current_;
        }
        return kFalse;
    }

private:
    ~JoinedDeviceList() override {
        for (DeviceList* list : lists_) list->release();
    }

    std::vector<DeviceList*> lists_;
    size_t current_ = 0;  // a list is walked by the one thread that made it
};

}  // namespace

Status createDeviceList(DeviceList** list) {
    if (list == nullptr) return kBadPointer;
    *list = nullptr;
    size_t count = 0;
    Backend* const* table = backends(&count);

    std::vector<DeviceList*> lists;
    Status firstFailure = kOk;
    bool outOfMemory = false;
    for (size_t i = 0; i < count; ++i) {
        DeviceList* one = nullptr;
        const Status status = table[i]->createDeviceList(&one);
        if (failed(status)) {
            // Only the first failure is kept, and it is reported only if no backend supplies a
            // list.
            if (firstFailure == kOk) firstFailure = status;
            continue;
        }
        if (status != kOk || one == nullptr) continue;  // this backend has no device
        try {
            lists.push_back(one);
        } catch (...) {
            // The vector did not take this reference, so the clean-up loop below cannot give it
            // back.
            one->release();
            outOfMemory = true;
        }
    }
    if (outOfMemory || (lists.empty() && firstFailure == kOutOfMemory)) {
        for (DeviceList* one : lists) one->release();
        return kOutOfMemory;
    }
    if (lists.empty()) return firstFailure != kOk ? firstFailure : kFalse;

    *list = new (std::nothrow) JoinedDeviceList(std::move(lists));
    if (*list == nullptr) {
        // When the allocation gives null the constructor never runs, so lists has not been moved
        // from and still holds the references to release.
        for (DeviceList* one : lists) one->release();
        return kOutOfMemory;
    }
    return kOk;
}

}  // namespace tavrin::platform
