// A playback whose thread cannot be created: the start gives 2 and the
// handle stays stopped, so that a later start can still play it. The
// thread's creation is made to fail by an address-space limit too small for
// its stack, in a child process (the limit would disturb the sanitizers,
// hence the nosan label).
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "playback_log.h"
#include "support/recording_builder.h"
#include "tavrin.h"

namespace {

using namespace tavtest;

// The process's address space in bytes now.
long long addressSpaceBytes() {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return -1;
    long long pages = -1;
    if (std::fscanf(statm, "%lld", &pages) != 1) pages = -1;
    std::fclose(statm);
    return pages < 0 ? -1 : pages * 4096;
}

int startWithoutRoomForAThread() {
    TempDir dir;
    if (!RecordingBuilder().records(3, 0, 1).writeTo(dir.path("r.y4m"))) return 10;
    PlaybackLog log;
    TavDevice* handle = nullptr;
    const std::wstring path = dir.widePath("r.y4m");
    if (TavLib_FileReadSetup(&handle, path.c_str(), &PlaybackLog::frameCallback, &PlaybackLog::endCallback, &log) !=
        TAV_OK) {
        return 11;
    }
    rlimit original{};
    if (getrlimit(RLIMIT_AS, &original) != 0) return 12;
    const long long now = addressSpaceBytes();
    if (now < 0) return 13;
    rlimit tight = original;
    tight.rlim_cur = static_cast<rlim_t>(now + (1 << 20));  // far less than a thread's stack
    if (setrlimit(RLIMIT_AS, &tight) != 0) return 14;
    const TavResult failed = TavLib_CaptureStart(handle);
    setrlimit(RLIMIT_AS, &original);
    if (failed != TAV_NO_MEMORY) return 20 + failed;

    // Stopped: nothing runs, a seek is refused, and a start now plays.
    if (TavLib_FileReadSeek(handle, 0) != TAV_INVALID_STATE) return 50;
    if (TavLib_CaptureStart(handle) != TAV_OK) return 51;
    if (!log.waitEnds(1)) return 52;
    if (log.frameCount() != 3) return 53;
    TavLib_Release(handle);
    return 0;
}

TEST(PlaybackThreadCreation, AFailedCreationLeavesThePlaybackStoppedAndStartableAgain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(startWithoutRoomForAThread()), testing::ExitedWithCode(0), "");
}

}  // namespace
