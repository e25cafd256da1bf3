// The 8-bit form of device names on Windows: the C runtime's wide-to-
// multibyte conversion in the current locale, as the programs built on the
// library print them.
#include <cstdlib>

#include "platform/device.h"

namespace tavrin::platform {

bool wideToMultiByte(const wchar_t* wide, char* out, size_t capacity) {
    if (out == nullptr || capacity == 0) return false;
    out[0] = '\0';
    if (wide == nullptr) return false;
    const size_t needed = std::wcstombs(nullptr, wide, 0);
    if (needed == static_cast<size_t>(-1) || needed + 1 > capacity) return false;
    if (std::wcstombs(out, wide, capacity) != needed) {
        out[0] = '\0';
        return false;
    }
    out[needed] = '\0';
    return true;
}

}  // namespace tavrin::platform
