// The 8-bit form of device names on POSIX: UTF-8, whatever the locale, so
// that a name reads the same in every program.
#include <cstdint>
#include <cwchar>

#include "platform/device.h"

namespace tavrin::platform {

namespace {

// Appends the UTF-8 form of `code` at out[used...]; false when it is not a
// character (a lone surrogate, beyond U+10FFFF) or does not fit before the
// terminator.
bool appendUtf8(uint32_t code, char* out, size_t capacity, size_t& used) {
    unsigned char bytes[4];
    size_t n = 0;
    if (code < 0x80) {
        bytes[n++] = static_cast<unsigned char>(code);
    } else if (code < 0x800) {
        bytes[n++] = static_cast<unsigned char>(0xC0 | (code >> 6));
        bytes[n++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        if (code >= 0xD800 && code <= 0xDFFF) return false;
        bytes[n++] = static_cast<unsigned char>(0xE0 | (code >> 12));
        bytes[n++] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
        bytes[n++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    } else if (code <= 0x10FFFF) {
        bytes[n++] = static_cast<unsigned char>(0xF0 | (code >> 18));
        bytes[n++] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
        bytes[n++] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
        bytes[n++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    } else {
        return false;
    }
    if (used + n + 1 > capacity) return false;
    for (size_t i = 0; i < n; ++i) out[used++] = static_cast<char>(bytes[i]);
    return true;
}

}  // namespace

bool wideToMultiByte(const wchar_t* wide, char* out, size_t capacity) {
    if (out == nullptr || capacity == 0) return false;
    out[0] = '\0';
    if (wide == nullptr) return false;
    size_t used = 0;
    for (size_t i = 0; wide[i] != L'\0'; ++i) {
        uint32_t code = static_cast<uint32_t>(wide[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            // UTF-16: a high surrogate takes the low one that follows.
            if (code >= 0xD800 && code <= 0xDBFF) {
                const uint32_t low = static_cast<uint32_t>(wide[i + 1]);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        if (!appendUtf8(code, out, capacity, used)) {
            out[0] = '\0';
            return false;
        }
    }
    out[used] = '\0';
    return true;
}

}  // namespace tavrin::platform
