#include "decode/cpu_features.h"

#include <atomic>

namespace tavrin {

namespace {

std::atomic<uint32_t> maskedFeatures{0};

bool processorHasAvx2() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    // The answer is a property of the machine: asked once, kept.
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported;
#else
    return false;
#endif
}

}  // namespace

bool cpuHasAvx2() {
    return processorHasAvx2() && (maskedFeatures.load(std::memory_order_relaxed) & kCpuFeatureAvx2) == 0;
}

void maskCpuFeatures(uint32_t mask) { maskedFeatures.store(mask, std::memory_order_relaxed); }

}  // namespace tavrin
