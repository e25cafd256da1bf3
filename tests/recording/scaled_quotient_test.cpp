// The seek estimate's exact a * b / d in 64-bit words: fixed cases around
// the word boundaries, and on compilers with a 128-bit type, random
// operands of every magnitude checked against it.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "recording/scaled_quotient.h"

namespace {

using tavrin::scaledQuotient;

struct Case {
    uint64_t a, b, d, expected;
};

constexpr uint64_t kMax = UINT64_MAX;

TEST(ScaledQuotient, FixedCases) {
    const Case cases[] = {
        {0, 0, 1, 0},
        {1, 1, 1, 1},
        {7, 3, 2, 10},                                        // 21 / 2, truncated
        {1000, 9, 1, 9000},                                   // a span in ms at 9 frames a second
        {kMax, 1, 1, kMax},                                   // the largest quotient that fits
        {kMax, 2, 2, kMax},                                   // product beyond 64 bits, quotient not
        {kMax, kMax, kMax, kMax},
        {kMax, kMax - 1, kMax, kMax - 1},
        {1ull << 32, 1ull << 32, 1ull << 33, 1ull << 31},    // the product is exactly 2^64
        {1ull << 63, 4, 3, 0xAAAAAAAAAAAAAAAAull},           // 2^65 / 3
        {0x123456789ABCDEFull, 0xFEDCBA987654321ull, 0x1000000000000000ull, 0x121FA00AD77D742ull},
        {kMax, 2, 1, kMax},                                   // does not fit: saturates
        {1ull << 32, 1ull << 32, 1, kMax},                    // 2^64 / 1 does not fit either
        {kMax, kMax, 1ull << 62, kMax},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scaledQuotient(c.a, c.b, c.d), c.expected) << c.a << " * " << c.b << " / " << c.d;
    }
}

#if defined(__SIZEOF_INT128__)
TEST(ScaledQuotient, AgreesWithWideArithmetic) {
    std::mt19937_64 random(12);
    for (int i = 0; i < 200000; ++i) {
        // Operands of random bit lengths, so that small, mixed and huge
        // products all occur.
        const uint64_t a = random() >> (random() % 64);
        const uint64_t b = random() >> (random() % 64);
        const uint64_t d = (random() >> (random() % 64)) | 1u;
        const unsigned __int128 exact = static_cast<unsigned __int128>(a) * b / d;
        const uint64_t expected = exact > kMax ? kMax : static_cast<uint64_t>(exact);
        ASSERT_EQ(scaledQuotient(a, b, d), expected) << a << " * " << b << " / " << d;
    }
}
#endif

}  // namespace
