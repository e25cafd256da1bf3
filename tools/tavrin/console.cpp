/*
 * Holds the shared stop flag, builds error texts from library results and decodes file names to
 * wide characters.
 */
#include "console.h"

#include <cstdio>

namespace tavcli {

std::atomic<bool>& stopRequested() {
    // A function-local static, so every caller gets the same flag and it exists from the first
    // call on.
    static std::atomic<bool> flag{false};
    return flag;
}

// Reads the details from the handle, so call it before the handle is closed.
CommandError libraryError(const std::string& what, TavResult result, TavDevice* handle) {
    std::string message = what + ": " + TavLib_GetErrorMessage(result) + " (result " + std::to_string(result) + ")";
    if (handle != nullptr) {
        char detail[96];
        if (result == TAV_FIRMWARE_ERROR) {
            std::snprintf(detail, sizeof detail, "; firmware error detail 0x%02X",
                          static_cast<unsigned>(TavLib_GetFirmwareError(handle)));
            message += detail;
        } else if (result == TAV_SENSOR_ERROR) {
            const int32_t sensor = TavLib_GetSensorError(handle);
            // Shown signed and as its low byte: -1 prints as "-1 (0xFF)".
            std::snprintf(detail, sizeof detail, "; sensor error detail %d (0x%02X)", sensor,
                          static_cast<unsigned>(sensor) & 0xFFu);
            message += detail;
        }
        const int32_t host = TavLib_GetHostError(handle);
        if (host != 0) {
            std::snprintf(detail, sizeof detail, "; platform status 0x%08X", static_cast<unsigned>(host));
            message += detail;
        }
    }
    return CommandError(kExitFailure, message);
}

std::wstring widePath(const std::string& path) {
    std::wstring wide;
    const auto* p = reinterpret_cast<const unsigned char*>(path.data());
    const size_t n = path.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = p[i];
        int extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // Bytes from 0xF8 up fail the first test above but pass the 0xE0 one; this stops them
        // counting as three-byte leads.
        if (c >= 0xF8) extra = 0;
        uint32_t code = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
        // Keeps the loop below from reading past the end when a sequence is cut short.
        bool valid = extra > 0 && i + static_cast<size_t>(extra) < n;
        for (int k = 1; valid && k <= extra; ++k) {
            if ((p[i + static_cast<size_t>(k)] & 0xC0) != 0x80) valid = false;
            // Each following byte adds six bits: C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
            code = (code << 6) | (p[i + static_cast<size_t>(k)] & 0x3F);
        }
        if (extra > 0 && valid) {
            wide.push_back(static_cast<wchar_t>(code));
            i += static_cast<size_t>(extra) + 1;
        } else {
            wide.push_back(static_cast<wchar_t>(c));
            ++i;
        }
    }
    return wide;
}

}  // namespace tavcli
