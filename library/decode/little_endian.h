// Temperature images, reference images and raw-count outputs cross the
// library's boundary as little-endian 16-bit values; the decoder keeps them
// in host order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tavrin {

inline void storeLittleEndian16(const uint16_t* values, int32_t count, uint8_t* out) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, values, static_cast<size_t>(count) * 2);
    } else {
        for (int32_t i = 0; i < count; ++i) {
            out[2 * i] = static_cast<uint8_t>(values[i]);
            out[2 * i + 1] = static_cast<uint8_t>(values[i] >> 8);
        }
    }
}

inline void loadLittleEndian16(const uint8_t* in, int32_t count, uint16_t* values) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(values, in, static_cast<size_t>(count) * 2);
    } else {
        for (int32_t i = 0; i < count; ++i) {
            values[i] = static_cast<uint16_t>(in[2 * i] | (in[2 * i + 1] << 8));
        }
    }
}

inline void storeLittleEndian16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace tavrin
