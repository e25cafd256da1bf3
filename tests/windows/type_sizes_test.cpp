// The public types in the 32-bit Windows layout that programs built with
// other compilers for this platform assume: 4-byte pointers, UTF-16 wchar_t,
// 8-byte alignment of 64-bit fields, the 16-byte date-time of the system.
#include <gtest/gtest.h>

#include <cstddef>

#include <windows.h>

#include "tavrin.h"
#include "tavrin_virtual.h"

namespace {

TEST(WindowsLayout, ScalarsAndPointers) {
    EXPECT_EQ(sizeof(void*), 4u);
    EXPECT_EQ(sizeof(wchar_t), 2u);
    EXPECT_EQ(sizeof(TavResult), 4u);
    EXPECT_EQ(sizeof(FrameCallback), 4u);
    EXPECT_EQ(sizeof(TavDevice**), 4u);
    // A path character is a UTF-16 unit: characters beyond the first plane
    // take a surrogate pair.
    EXPECT_EQ(sizeof(L"\U0001F321") / sizeof(wchar_t), 3u);
}

TEST(WindowsLayout, DateTimeIsTheSystemTime) {
    EXPECT_EQ(sizeof(TavDateTime), 16u);
    EXPECT_EQ(sizeof(TavDateTime), sizeof(SYSTEMTIME));
    EXPECT_EQ(offsetof(TavDateTime, wDayOfWeek), offsetof(SYSTEMTIME, wDayOfWeek));
    EXPECT_EQ(offsetof(TavDateTime, wMilliseconds), offsetof(SYSTEMTIME, wMilliseconds));
}

TEST(WindowsLayout, VirtualCameraStructures) {
    struct Case {
        const char* name;
        size_t size, expected;
    };
    const Case cases[] = {
        {"TavVirtualCamera", sizeof(TavVirtualCamera), 44},
        {"TavVirtualCamera.devicePath", offsetof(TavVirtualCamera, devicePath), 28},
        {"TavVirtualCamera.nodeCount", offsetof(TavVirtualCamera, nodeCount), 36},
        // 64-bit fields are 8-aligned on Windows also in 32-bit programs.
        {"TavVirtualRequest", sizeof(TavVirtualRequest), 128},
        {"TavVirtualRequest.status", offsetof(TavVirtualRequest, status), 120},
        {"TavVirtualStreamInfo", sizeof(TavVirtualStreamInfo), 40},
        {"TavVirtualStreamInfo.framesDelivered", offsetof(TavVirtualStreamInfo, framesDelivered), 8},
        {"TavVirtualStreamInfo.lastFrame", offsetof(TavVirtualStreamInfo, lastFrame), 16},
        {"TavVirtualScene", sizeof(TavVirtualScene), 16},
    };
    for (const Case& c : cases) EXPECT_EQ(c.size, c.expected) << c.name;
}

}  // namespace
