// Allocation by the decoder, seen by replacing the program's allocator:
// buffers come on first use and stay, so a thousand frames after the first
// allocate nothing; and each allocation that fails gives "no memory" and
// leaves the handle able to try again. Not for sanitizer builds, whose
// runtimes own the allocator.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#include "decode_fixture.h"

#if defined(__GLIBC__)

// Routes malloc, calloc, realloc and operator new through one gate that counts the request and may
// refuse it; granted requests go on to glibc's own __libc_ functions. The count and the refusal
// flag are shared by the whole process, so a test's own vectors pass the gate too and must be made
// before the count is read or refusal begins. Tests either compare two readings of the count, or
// hold a FailingAllocations object while they decode and then decode again once it is gone.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* pointer, size_t size);
extern "C" void __libc_free(void* pointer);

namespace {

// Both atomics have constant initial values, so they are set before any start-up code can reach
// malloc.
std::atomic<long> allocationCount{0};
std::atomic<bool> failAllocations{false};

// Counts one allocation; false when allocations are made to fail.
bool allocationAllowed() {
    // A refused request is counted as well, since the count rises before the flag is read.
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return !failAllocations.load(std::memory_order_relaxed);
}

void* allocateForNew(size_t size) {
    // operator new must give a non-null pointer even for zero bytes, while malloc(0) may return
    // null, which here would read as a failed allocation.
    void* memory = allocationAllowed() ? __libc_malloc(size == 0 ? 1 : size) : nullptr;
    return memory;
}

}  // namespace

extern "C" void* malloc(size_t size) { return allocationAllowed() ? __libc_malloc(size) : nullptr; }
extern "C" void* calloc(size_t count, size_t size) {
    return allocationAllowed() ? __libc_calloc(count, size) : nullptr;
}
// When refused, the old block is neither freed nor moved, so the caller still owns it, as realloc
// promises.
extern "C" void* realloc(void* pointer, size_t size) {
    return allocationAllowed() ? __libc_realloc(pointer, size) : nullptr;
}
extern "C" void free(void* pointer) { __libc_free(pointer); }

void* operator new(size_t size) {
    void* memory = allocateForNew(size);
    // This form may not return null, so a refusal reaches callers such as std::vector as an
    // exception; the nothrow forms below hand back the null instead.
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocateForNew(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocateForNew(size); }
void operator delete(void* pointer) noexcept { __libc_free(pointer); }
void operator delete[](void* pointer) noexcept { __libc_free(pointer); }
void operator delete(void* pointer, size_t) noexcept { __libc_free(pointer); }
void operator delete[](void* pointer, size_t) noexcept { __libc_free(pointer); }

namespace tavrin::test {
namespace {

// Allocations made to fail for the lifetime of the object.
class FailingAllocations {
public:
    // The flag is on or off, not a depth: the end of one object allows allocations again even if
    // another is still alive.
    FailingAllocations() { failAllocations = true; }
    ~FailingAllocations() { failAllocations = false; }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};

class DecodeAllocation : public DecodeTest {
protected:
    void SetUp() override {
        DecodeTest::SetUp();
        frame.steadyFooter();
        // Spreads the pixels over 7900 to 8199: pixel 1 gets 7937 and pixel 9 gets 7933, as 333 %
        // 300 is 33.
        for (int i = 0; i < 4800; ++i) frame.pixelAt(i, static_cast<uint16_t>(7900 + (i * 37) % 300));
    }

    TavResult decode(unsigned type, std::vector<uint8_t>& out) {
        return TavLib_Decode(handle, frame.data(), out.data(), static_cast<unsigned>(out.size()), 0, type);
    }
};

TEST_P(DecodeAllocation, NoneAfterTheFirstFrame) {
    std::vector<uint8_t> reference(9600, 0x70);
    ASSERT_EQ(TavLib_SetSubtractionTempTable(handle, reference.data(), 9600), TAV_OK);
    TavLib_SetSubtractionTemp(handle, 1);
    std::vector<uint8_t> out(19200);
    std::vector<uint8_t> table(9600);
    const unsigned types[] = {0, 1, 10, 11, 12, 20, 31, 42, 50, 61, 72, 80};
    // One pass over the types makes their buffers, and the reference table was set above, so the
    // count read below starts after the first-use allocations.
    for (unsigned type : types) ASSERT_EQ(decode(type, out), TAV_OK) << type;
    TavLib_FinishDecode(handle);

    const long before = allocationCount.load();
    for (int frameNumber = 0; frameNumber < 1000; ++frameNumber) {
        frame.time(200000 + 33 * static_cast<uint32_t>(frameNumber));
        for (unsigned type : types) {
            if (decode(type, out) != TAV_OK) FAIL() << "type " << type << " frame " << frameNumber;
        }
        if (TavLib_GetTempTable(handle, table.data(), 9600) != TAV_OK) FAIL() << frameNumber;
        TavLib_FinishDecode(handle);
        // Runs at frames 0, 100 and so on up to 900; at 300 the range is 29000 to 30300, the
        // threshold 30 and the colorize flag 1. Changing settings must not allocate either.
        if (frameNumber % 100 == 0) {
            TavLib_SetDecodeRange(handle, 29000, 30000 + frameNumber);
            TavLib_SetNoiseFilterThreshold(handle, static_cast<uint16_t>(frameNumber % 90));
            TavLib_SetColorizeByRaw(handle, (frameNumber / 100) % 2);
        }
    }
    EXPECT_EQ(allocationCount.load() - before, 0);
}

TEST_P(DecodeAllocation, CountingSeesTheFirstFrame) {
    // The counter does see the decoder's allocations: the first frame makes
    // its buffers.
    std::vector<uint8_t> out(19200);
    const long before = allocationCount.load();
    ASSERT_EQ(decode(11, out), TAV_OK);
    // The circumference map and corrected frame, the kept per-pixel results,
    // the image, the filter's second buffer and the gain buffer.
    EXPECT_EQ(allocationCount.load() - before, 6);
}

TEST_P(DecodeAllocation, CircumferenceBuffersFailing) {
    std::vector<uint8_t> out(9600);
    {
        FailingAllocations failing;
        EXPECT_EQ(decode(TAV_DECODE_IMAGE, out), TAV_NO_MEMORY);
        EXPECT_EQ(decode(TAV_DECODE_RAW, out), TAV_NO_MEMORY);
    }
    EXPECT_EQ(handle->circumferenceMapReady, 0u);
    EXPECT_EQ(handle->imageReady, 0u);
    EXPECT_EQ(decode(TAV_DECODE_IMAGE, out), TAV_OK);  // the next call tries again
}

TEST_P(DecodeAllocation, ImageBufferFailing) {
    // With the correction off its buffers are not asked for, so the refusal falls on the image
    // buffer.
    TavLib_SetCircumferenceCorrection(handle, 0);
    std::vector<uint8_t> out(9600);
    {
        FailingAllocations failing;
        EXPECT_EQ(decode(TAV_DECODE_RAW, out), TAV_NO_MEMORY);
    }
    EXPECT_EQ(handle->imageReady, 0u);
    EXPECT_EQ(decode(TAV_DECODE_IMAGE, out), TAV_OK);
}

TEST_P(DecodeAllocation, FilterBufferFailingLeavesTheImageUnfilteredButSubtracted) {
    TavLib_SetCircumferenceCorrection(handle, 0);
    std::vector<uint8_t> out(9600);
    // The filter is off here so that its buffer does not exist yet when allocations start to fail.
    TavLib_SetNoiseFilter(handle, 0);
    ASSERT_EQ(decode(TAV_DECODE_IMAGE, out), TAV_OK);  // the image buffer exists now
    const std::vector<uint16_t> unfiltered = littleEndianValues(out);
    TavLib_FinishDecode(handle);

    std::vector<uint8_t> reference(9600, 0);
    for (size_t i = 0; i < 9600; i += 2) reference[i + 1] = 0x70;  // 28672
    ASSERT_EQ(TavLib_SetSubtractionTempTable(handle, reference.data(), 9600), TAV_OK);
    TavLib_SetSubtractionTemp(handle, 1);
    TavLib_SetNoiseFilter(handle, 1);
    {
        FailingAllocations failing;
        EXPECT_EQ(decode(TAV_DECODE_IMAGE, out), TAV_NO_MEMORY);
    }
    ASSERT_EQ(handle->imageReady, 1u);
    std::vector<uint8_t> table(9600);
    ASSERT_EQ(TavLib_GetTempTable(handle, table.data(), 9600), TAV_OK);
    const std::vector<uint16_t> held = littleEndianValues(table);
    // The net shift is -1357 for each pixel, so an unfiltered 30000 must be held as 28643.
    for (size_t i = 0; i < 4800; ++i) ASSERT_EQ(held[i], unfiltered[i] - 28672 + 27315) << i;
    // The next frame filters again.
    TavLib_FinishDecode(handle);
    EXPECT_EQ(decode(TAV_DECODE_IMAGE, out), TAV_OK);
    EXPECT_NE(handle->filterBuffer, nullptr);
}

TEST_P(DecodeAllocation, GainBufferFailing) {
    std::vector<uint8_t> out(19200);
    ASSERT_EQ(decode(TAV_DECODE_IMAGE, out), TAV_OK);
    {
        // The image decode above has already made the other buffers, so only the gain buffer is
        // left to fail.
        FailingAllocations failing;
        EXPECT_EQ(decode(11, out), TAV_NO_MEMORY);
        EXPECT_EQ(decode(52, out), TAV_NO_MEMORY);
        EXPECT_EQ(decode(10, out), TAV_OK);  // the manual mode needs no buffer
    }
    EXPECT_EQ(decode(11, out), TAV_OK);
}

TEST_P(DecodeAllocation, ReferenceBufferFailing) {
    std::vector<uint8_t> reference(9600, 0x70);
    {
        FailingAllocations failing;
        EXPECT_EQ(TavLib_SetSubtractionTempTable(handle, reference.data(), 9600), TAV_NO_MEMORY);
    }
    EXPECT_EQ(handle->subtractionTable, nullptr);
    EXPECT_EQ(handle->subtractionTableValid, 0u);
    EXPECT_EQ(TavLib_SetSubtractionTempTable(handle, reference.data(), 9600), TAV_OK);
    // With the buffer there, a later table needs no allocation.
    FailingAllocations failing;
    EXPECT_EQ(TavLib_SetSubtractionTempTable(handle, reference.data(), 9600), TAV_OK);
}

TAVRIN_IN_BOTH_FORMS(DecodeAllocation);

}  // namespace
}  // namespace tavrin::test

#else

// Without glibc the __libc_ functions cannot be counted on, so a single skipped test keeps the
// suite's name in the report.
TEST(DecodeAllocation, NeedsTheGnuCLibrary) { GTEST_SKIP() << "allocator replacement written for glibc"; }

#endif
