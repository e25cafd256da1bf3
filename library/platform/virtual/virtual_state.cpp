// The virtual camera backend's process-wide state: the registry of devices,
// their presence on the bus and the count of live platform objects.
#include <atomic>
#include <chrono>

#include "platform/virtual/virtual_camera.h"

namespace tavrin::platform::virtualcam {

namespace {

std::atomic<uint32_t> liveObjectCount{0};

uint64_t nowTick() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A restarted device comes back: a new presence on the bus, with the
// replacement's serial number when one was given. Its volatile firmware
// state starts afresh; what it stores (command values, configuration
// word) survives, as in the camera's own memory.
void comeBack(VirtualCamera& camera) {
    camera.restarting = false;
    camera.plugged = true;
    if (camera.hasReplacementSerial) {
        for (size_t i = 0; i < 8; ++i) camera.identity[8 + i] = camera.replacementSerial[i];
        camera.hasReplacementSerial = false;
    }
    camera.firmware.pending = PendingCommand{};
    camera.firmware.streamActive = 0;
    camera.powerOnTick = nowTick();  // its clock starts again
}

}  // namespace

VirtualState& state() {
    static VirtualState* const instance = new VirtualState;
    return *instance;
}

std::unique_lock<std::mutex> lockState() {
    VirtualState& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    bool anyRestarting = false;
    for (const auto& camera : s.cameras) anyRestarting = anyRestarting || camera->restarting;
    if (anyRestarting) {
        const uint64_t now = nowTick();
        for (const auto& camera : s.cameras) {
            if (camera->restarting && camera->restartDelayMs >= 0 && now >= camera->returnAtTick) {
                comeBack(*camera);
            }
        }
    }
    return lock;
}

std::shared_ptr<VirtualCamera> findCamera(int32_t id) {
    for (const auto& camera : state().cameras) {
        if (camera->id == id) return camera;
    }
    return nullptr;
}

void leaveBus(VirtualCamera& camera, bool restart) {
    camera.plugged = false;
    ++camera.generation;
    camera.firmware.pending = PendingCommand{};
    // A running stream delivers nothing more; whoever unplugs may wait for
    // a delivery still in progress.
    endStream(camera);
    if (restart) {
        camera.restarting = true;
        ++camera.restarts;
        camera.returnAtTick = nowTick() + static_cast<uint64_t>(camera.restartDelayMs < 0 ? 0 : camera.restartDelayMs);
        return;
    }
    camera.restarting = false;
    camera.registered = false;
    auto& cameras = state().cameras;
    for (auto it = cameras.begin(); it != cameras.end(); ++it) {
        if (it->get() == &camera) {
            cameras.erase(it);
            break;
        }
    }
}

uint64_t backendTick() { return nowTick(); }

void objectCreated() { liveObjectCount.fetch_add(1, std::memory_order_relaxed); }
void objectDestroyed() { liveObjectCount.fetch_sub(1, std::memory_order_relaxed); }
uint32_t liveObjects() { return liveObjectCount.load(std::memory_order_relaxed); }

}  // namespace tavrin::platform::virtualcam
