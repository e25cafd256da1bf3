/*
 * Creates the handle's cache zeroed, so its validity flags start unset; after a failed allocation
 * the next call tries again.
 */
#include "decode/decode_cache.h"

#include <cstdlib>
#include <cstring>

namespace tavrin {

DecodeCache* decodeCacheOf(DeviceHandle* handle) {
    if (handle->decodeCache == nullptr) {
        const size_t pixels = static_cast<size_t>(handle->pixelCount);
        // Five bytes a pixel follow the record: raise and count, two each, then the bin.
        const size_t bytes = sizeof(DecodeCache) + 2 * pixels * sizeof(uint16_t) + pixels;
        void* block = std::malloc(bytes);
        if (block == nullptr) return nullptr;
        std::memset(block, 0, bytes);
        handle->decodeCache = static_cast<DecodeCache*>(block);
    }
    return handle->decodeCache;
}

}  // namespace tavrin
