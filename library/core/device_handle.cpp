#include "core/device_handle.h"

#include <cstdlib>
#include <new>

#include "core/locks.h"
#include "platform/file_stream.h"

namespace tavrin {

namespace {
void destroyRecord(DeviceHandle* handle) {
    handle->~DeviceHandle();
    std::free(handle);
}
}  // namespace

// The record is known to this thread alone while it is made (and while it
// is destroyed, below): its fields are set without their locks, which exist
// only from here on (and not after destroyHandle deletes them).
TavResult createHandle(DeviceHandle** out) TAV_NO_THREAD_SAFETY_ANALYSIS {
    // From the general heap, zero-filled (padding included), then constructed.
    void* memory = std::calloc(1, sizeof(DeviceHandle));
    if (memory == nullptr) return TAV_NO_MEMORY;
    DeviceHandle* handle = new (memory) DeviceHandle{};
    handle->decodeMutex = new (std::nothrow) PInProcMutex;
    handle->fileMutex = new (std::nothrow) PInProcMutex;
    if (handle->decodeMutex == nullptr || handle->fileMutex == nullptr) {
        delete handle->decodeMutex;
        delete handle->fileMutex;
        destroyRecord(handle);
        return TAV_NO_MEMORY;
    }
    handle->circumferenceCorrection = 1;
    handle->noiseFilter = 1;
    handle->noiseFilterThreshold = kDefaultNoiseFilterThreshold;
    handle->colorizeByRaw = 0;
    handle->decodeRangeLow = kDefaultDecodeRangeLow;
    handle->decodeRangeHigh = kDefaultDecodeRangeHigh;
    handle->commandPollInterval = kDefaultCommandPollInterval;
    handle->fileReadSpeed = 1.0;
    *out = handle;
    return TAV_OK;
}

void destroyHandle(DeviceHandle* handle) TAV_NO_THREAD_SAFETY_ANALYSIS {
    if (handle->recordingFile != nullptr) {
        platform::fileClose(handle->recordingFile);
        handle->recordingFile = nullptr;
    }

    delete handle->commandMutex;
    delete handle->decodeMutex;
    delete handle->fileMutex;
    delete handle->pauseCond;
    delete handle->wakeCond;

    std::free(handle->tempImage);
    std::free(handle->gainBuffer);
    std::free(handle->timeBasedNonLinearTable);
    std::free(handle->circumferenceMap);
    std::free(handle->correctedFrame);
    std::free(handle->filterBuffer);
    std::free(handle->subtractionTable);
    std::free(handle->decodeCache);
    std::free(handle->timeLineBuffer);

    destroyRecord(handle);
}

}  // namespace tavrin

