// The Device handle record: creation defaults and release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "core/device_handle.h"
#include "core/locks.h"
#include "platform/file_stream.h"
#include "tavrin.h"

namespace tavrin {
namespace {

// Makes records with createHandle, reads or fills their fields directly, and gives them back
// through TavLib_Release or TavLib_ReleaseArray. The first case checks the defaults by name and
// then compares the whole record byte by byte, so a new field with a nonzero default has to be
// entered in the list for zeros as well. The later cases separate the two kinds of release: one
// takes a record with what hangs from it, the other takes just the array that lists records.
TEST(DeviceHandle, NewRecordHoldsTheCreationDefaults) {
    DeviceHandle* handle = nullptr;
    ASSERT_EQ(createHandle(&handle), TAV_OK);
    ASSERT_NE(handle, nullptr);

    EXPECT_EQ(handle->circumferenceCorrection, 1);
    EXPECT_EQ(handle->noiseFilter, 1);
    EXPECT_EQ(handle->noiseFilterThreshold, 50u);
    EXPECT_EQ(handle->colorizeByRaw, 0);
    EXPECT_EQ(handle->decodeRangeLow, 28914);
    EXPECT_EQ(handle->decodeRangeHigh, 32114);
    EXPECT_EQ(handle->commandPollInterval, 20);
    EXPECT_EQ(handle->fileReadSpeed, 1.0);
    EXPECT_NE(handle->decodeMutex, nullptr);
    EXPECT_NE(handle->fileMutex, nullptr);

    // Everything else is zero, the geometry and the frame rate included:
    // compare with a zero-filled record that is given just those values.
    void* memory = std::calloc(1, sizeof(DeviceHandle));
    ASSERT_NE(memory, nullptr);
    // memcmp also reads the padding between fields, so the record is built in zeroed heap memory
    // instead of on the stack, where padding could hold leftovers.
    DeviceHandle& zeros = *new (memory) DeviceHandle{};
    zeros.circumferenceCorrection = 1;
    zeros.noiseFilter = 1;
    zeros.noiseFilterThreshold = 50;
    zeros.decodeRangeLow = 28914;
    zeros.decodeRangeHigh = 32114;
    zeros.commandPollInterval = 20;
    zeros.fileReadSpeed = 1.0;
    // The mutex addresses differ from run to run, so they are taken from the handle to make these
    // fields match.
    zeros.decodeMutex = handle->decodeMutex;
    zeros.fileMutex = handle->fileMutex;
    EXPECT_EQ(std::memcmp(&zeros, handle, sizeof zeros), 0);
    // An object made by placement new needs its destructor called by hand, because free only
    // returns the memory.
    zeros.~DeviceHandle();
    std::free(memory);
    EXPECT_EQ(handle->frameWidth, 0);
    EXPECT_EQ(handle->pixelCount, 0);
    EXPECT_EQ(handle->frameRateNumerator, 0);
    EXPECT_EQ(handle->frameRateDenominator, 0);
    EXPECT_EQ(handle->ready, 0);
    EXPECT_EQ(handle->isPlayback, 0);

    TavLib_Release(handle);
}

TEST(DeviceHandle, ReleaseOfNullDoesNothing) {
    TavLib_Release(nullptr);
    TavLib_ReleaseArray(nullptr);
}

// Run under the leak checker: releasing a handle that owns every kind of
// buffer, lock and an open recording stream leaves nothing behind.
TEST(DeviceHandle, ReleaseFreesEverythingTheHandleOwns) {
    DeviceHandle* handle = nullptr;
    ASSERT_EQ(createHandle(&handle), TAV_OK);
    // Locks come from new and buffers from malloc; a new owned field must likewise be allocated in
    // the way its release expects.
    handle->commandMutex = new PInProcMutex;
    handle->pauseCond = new PInProcCond;
    handle->wakeCond = new PInProcCond;
    // 9600 bytes are 4800 values of 16 bits, the same count as the doubles in circumferenceMap.
    handle->tempImage = static_cast<uint16_t*>(std::malloc(9600));
    handle->gainBuffer = static_cast<uint16_t*>(std::malloc(9600));
    handle->timeBasedNonLinearTable = static_cast<GainBin*>(std::malloc(32 * sizeof(GainBin)));
    handle->circumferenceMap = static_cast<double*>(std::malloc(4800 * sizeof(double)));
    handle->correctedFrame = static_cast<uint8_t*>(std::malloc(10240));
    handle->filterBuffer = static_cast<uint16_t*>(std::malloc(9600));
    handle->subtractionTable = static_cast<uint16_t*>(std::malloc(9600));
    handle->timeLineBuffer = static_cast<uint8_t*>(std::malloc(160));

    char pattern[] = "/tmp/tavrin-handle-test-XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    // mkstemp has created and opened the file; only its name is needed, since fileOpen opens it
    // again.
    close(fd);
    wchar_t wide[64] = {};
    // Widening one char at a time works because the name is ASCII, and the zeroed array supplies
    // the terminator after its 30 characters.
    for (size_t i = 0; pattern[i] != 0; ++i) wide[i] = static_cast<wchar_t>(pattern[i]);
    handle->recordingFile = platform::fileOpen(wide, platform::FileMode::WriteBinary);
    ASSERT_NE(handle->recordingFile, nullptr);
    ASSERT_TRUE(platform::fileWrite(handle->recordingFile, "abc", 3));

    TavLib_Release(handle);

    // The stream was closed, so what was written has reached the file.
    FILE* file = std::fopen(pattern, "rb");
    ASSERT_NE(file, nullptr);
    // Three bytes are read into four zeroed ones, so the text is terminated for the string
    // comparison.
    char back[4] = {};
    EXPECT_EQ(std::fread(back, 1, 3, file), 3u);
    std::fclose(file);
    std::remove(pattern);
    EXPECT_STREQ(back, "abc");
}

TEST(DeviceHandle, ReleaseArrayFreesTheArrayOnly) {
    DeviceHandle* first = nullptr;
    DeviceHandle* second = nullptr;
    ASSERT_EQ(createHandle(&first), TAV_OK);
    ASSERT_EQ(createHandle(&second), TAV_OK);
    // The array holds copies of the two pointers, so first and second still reach the records
    // after it is gone.
    auto** array = static_cast<TavDevice**>(std::malloc(2 * sizeof(TavDevice*)));
    array[0] = first;
    array[1] = second;
    TavLib_ReleaseArray(array);
    // The handles are still whole.
    EXPECT_EQ(first->decodeRangeHigh, 32114);
    EXPECT_EQ(second->noiseFilterThreshold, 50u);
    TavLib_Release(first);
    TavLib_Release(second);
}

}  // namespace
}  // namespace tavrin
