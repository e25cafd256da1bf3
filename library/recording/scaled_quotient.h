// floor(a * b / d) for 64-bit operands, exact, in plain 64-bit arithmetic
// (the product is carried in two words, so no compiler's 128-bit type is
// needed). The seek estimate scales a time span by a frame rate with it.
#pragma once

#include <cstdint>

namespace tavrin {

// floor(a * b / d); UINT64_MAX when the quotient does not fit in 64 bits.
// d must not be 0.
constexpr uint64_t scaledQuotient(uint64_t a, uint64_t b, uint64_t d) {
    const uint64_t mask = 0xFFFFFFFFu;
    const uint64_t ll = (a & mask) * (b & mask);
    const uint64_t lh = (a & mask) * (b >> 32);
    const uint64_t hl = (a >> 32) * (b & mask);
    const uint64_t hh = (a >> 32) * (b >> 32);
    const uint64_t middle = (ll >> 32) + (lh & mask) + (hl & mask);
    uint64_t low = (middle << 32) | (ll & mask);
    uint64_t high = hh + (lh >> 32) + (hl >> 32) + (middle >> 32);
    if (high >= d) return UINT64_MAX;
    // Long division, one bit of the quotient a step. The running remainder
    // stays below d; `carry` is the bit that a shift moves out of it, when
    // the remainder is 2^64 + high and so certainly at least d.
    uint64_t quotient = 0;
    for (int bit = 0; bit < 64; ++bit) {
        const bool carry = (high >> 63) != 0;
        high = (high << 1) | (low >> 63);
        low <<= 1;
        quotient <<= 1;
        if (carry || high >= d) {
            high -= d;
            quotient |= 1u;
        }
    }
    return quotient;
}

}  // namespace tavrin
