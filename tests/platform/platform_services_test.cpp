// The seam's system services as their headers state them: the recursive
// lock, events and the wait for either of two, threads, the clocks, the file
// streams (wide names, 64-bit positions, untranslated binary bytes) and the
// 8-bit form of wide text. The same cases run over POSIX and over Win32.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/file_stream.h"
#include "platform/fine_clock.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "tavrin.h"

namespace {

using namespace tavrin::platform;

// Calls the platform functions directly and checks locks and events between threads, the two tick
// clocks against each other, and files against what a separate reader finds on disk. Threads
// report through atomics, and short sleeps give another thread time to reach a blocking call. The
// Events struct supplies an auto-reset and a manual-reset event in a fixed order, and the
// FileStreams fixture gives its cases a folder that is removed afterwards. Null arguments are
// covered next to the normal use of the functions.
TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CriticalSection lock;
    lock.enter();
    lock.enter();  // the holder enters again
    std::atomic<bool> entered{false};
    std::thread other([&] {
        lock.enter();
        entered = true;
        lock.leave();
    });
    lock.leave();
    // The pause gives the other thread time to block in enter. If it starts late, entered is still
    // false, so slowness cannot fail the check.
    sleepMilliseconds(30);
    EXPECT_FALSE(entered) << "one leave of two released the lock";
    lock.leave();
    other.join();
    EXPECT_TRUE(entered);
}

// Owns one auto-reset event (false) and one manual-reset event (true). The destructor closes them
// even when a failed ASSERT leaves the case early.
struct Events {
    Event* first = eventCreate(false);
    Event* second = eventCreate(true);
    ~Events() {
        eventClose(first);
        eventClose(second);
    }
};

TEST(Events, AutoResetReleasesOnceManualResetStaysSet) {
    Events e;
    ASSERT_NE(e.first, nullptr);
    ASSERT_NE(e.second, nullptr);
    // A timeout of 0 makes the wait a poll, so the case can read the event states step by step
    // without blocking. A poll that answers First also consumes that event.
    EXPECT_EQ(waitForEither(e.first, e.second, 0), WaitResult::Timeout);
    eventSet(e.first);
    EXPECT_EQ(waitForEither(e.first, e.second, 0), WaitResult::First);
    EXPECT_EQ(waitForEither(e.first, e.second, 0), WaitResult::Timeout) << "the release did not reset it";
    eventSet(e.second);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(waitForEither(e.first, e.second, 0), WaitResult::Second);
    eventSet(e.first);  // both set: the first wins, and only it is consumed
    EXPECT_EQ(waitForEither(e.first, e.second, 0), WaitResult::First);
    EXPECT_EQ(waitForEither(e.first, e.second, 0), WaitResult::Second);
    eventReset(e.second);
    EXPECT_EQ(waitForEither(e.first, e.second, 0), WaitResult::Timeout);
    // A reset takes back a set that no wait has consumed yet.
    eventSet(e.first);
    eventReset(e.first);
    EXPECT_EQ(waitForEither(e.first, e.second, 0), WaitResult::Timeout);
}

TEST(Events, NullEventsAndTimeouts) {
    Events e;
    EXPECT_EQ(waitForEither(nullptr, e.second, 0), WaitResult::Failed);
    // The null check has to come before the waiting: with kWaitForever and nothing set, this call
    // would otherwise never return.
    EXPECT_EQ(waitForEither(e.first, nullptr, kWaitForever), WaitResult::Failed);
    eventSet(nullptr);  // ignored
    eventReset(nullptr);
    eventClose(nullptr);
    const uint64_t before = tickMilliseconds();
    EXPECT_EQ(waitForEither(e.first, e.second, 40), WaitResult::Timeout);
    // One millisecond of slack is allowed, so a measured 39 passes and 38 fails.
    EXPECT_GE(tickMilliseconds() - before, 39u);
}

TEST(Events, ASetFromAnotherThreadEndsAWaitWithoutLimit) {
    Events e;
    std::thread setter([&] {
        sleepMilliseconds(20);
        eventSet(e.second);
    });
    EXPECT_EQ(waitForEither(e.first, e.second, kWaitForever), WaitResult::Second);
    setter.join();
    // An auto-reset event wakes exactly one of two waiters.
    std::atomic<int> woken{0};
    // waitForEither needs two events, so each waiter makes a second one that is never set. The
    // waiter that loses leaves through the 300 ms timeout, which lets both joins return.
    auto waiter = [&] {
        Event* never = eventCreate(true);
        if (waitForEither(e.first, never, 300) == WaitResult::First) ++woken;
        eventClose(never);
    };
    std::thread a(waiter), b(waiter);
    // Both waiters should be blocked by now. If one is late the count still holds, because the set
    // event stays set until a single wait consumes it.
    sleepMilliseconds(30);
    eventSet(e.first);
    a.join();
    b.join();
    EXPECT_EQ(woken, 1);
}

struct ThreadProbe {
    std::atomic<bool> isCurrent{false};
    std::atomic<bool> finished{false};
};

TEST(Threads, RunTheFunctionKnowThemselvesAndJoin) {
    ThreadProbe probe;
    // The new thread can start before threadCreate has returned its pointer, so it polls this
    // variable until the pointer is stored and only then asks whether it is that thread.
    std::atomic<Thread*> published{nullptr};
    struct Start {
        ThreadProbe* probe;
        std::atomic<Thread*>* published;
    } start{&probe, &published};
    // A lambda without captures converts to a plain function pointer, so its data travels through
    // the void pointer. start lives on this stack and must outlast the thread, which the join
    // below ensures.
    Thread* thread = threadCreate(
        [](void* raw) {
            Start* s = static_cast<Start*>(raw);
            while (s->published->load() == nullptr) sleepMilliseconds(1);
            s->probe->isCurrent = threadIsCurrent(s->published->load());
            // The delay makes an early return from threadJoin visible, since finished would still
            // be false.
            sleepMilliseconds(30);
            s->probe->finished = true;
        },
        &start);
    ASSERT_NE(thread, nullptr);
    published = thread;
    EXPECT_FALSE(threadIsCurrent(thread));
    EXPECT_FALSE(threadIsCurrent(nullptr));
    threadJoin(thread);
    EXPECT_TRUE(probe.finished) << "join returned before the function ended";
    EXPECT_TRUE(probe.isCurrent);
    threadClose(thread);
    threadJoin(nullptr);
    threadClose(nullptr);
}

TEST(Clocks, TicksShareOneBaseNeverGoBackAndSleepLastsItsTime) {
    uint64_t lastMicro = tickMicroseconds();
    for (int i = 0; i < 1000; ++i) {
        const uint64_t micro = tickMicroseconds();
        ASSERT_GE(micro, lastMicro);
        lastMicro = micro;
    }
    const uint64_t milli = tickMilliseconds();
    const uint64_t micro = tickMicroseconds();
    // milli is read first, so it may lead by rounding only: with micro at 5000900, a milli of 5001
    // still passes and 5002 fails.
    EXPECT_LE(milli, micro / 1000 + 1);
    // The other direction allows up to 5 ms to pass between the two reads.
    EXPECT_GE(milli + 5, micro / 1000) << "the two ticks run on different bases";
    for (uint32_t wait : {1u, 15u, 25u}) {
        const uint64_t before = tickMicroseconds();
        sleepMilliseconds(wait);
        // The sleep may last longer but not shorter; 15 ms must show at least 15000 microseconds.
        EXPECT_GE(tickMicroseconds() - before, wait * 1000u) << wait << " ms";
    }
}

TEST(Clocks, LocalDateTimeIsInRange) {
    TavDateTime now{};
    localDateTime(&now);
    EXPECT_GE(now.wYear, 2024);
    EXPECT_GE(now.wMonth, 1);
    EXPECT_LE(now.wMonth, 12);
    EXPECT_GE(now.wDay, 1);
    EXPECT_LE(now.wDay, 31);
    EXPECT_LE(now.wDayOfWeek, 6);
    EXPECT_LE(now.wHour, 23);
    EXPECT_LE(now.wMinute, 59);
    EXPECT_LE(now.wSecond, 59);
    EXPECT_LE(now.wMilliseconds, 999);
}

class FileStreams : public ::testing::Test {
protected:
    void SetUp() override {
        // The tick and the test name together keep the folders of different cases and runs apart.
        directory = std::filesystem::temp_directory_path() /
                    ("tavrin_streams_" + std::to_string(tickMicroseconds()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory);
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a failed cleanup cannot fail the
        // test.
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    // A wide name in the folder; the folder's own name is ASCII.
    std::wstring wide(const wchar_t* name) const { return directory.wstring() + L"/" + name; }
    std::filesystem::path directory;
};

TEST_F(FileStreams, BinaryBytesRoundTripUnderANonAsciiName) {
    const std::wstring name = wide(L"Aufnahme \u00e4\u00f6\u00fc \u6e29\u5ea6.y4m");
    // A lone line feed and a CR LF pair would reveal newline translation, the zero byte string
    // handling, and 0x1A the end-of-file mark of Windows text mode.
    const unsigned char bytes[] = {'a', '\n', 'b', '\r', '\n', 0x00, 0xFF, 0x1A, '\n'};
    FileStream* out = fileOpen(name.c_str(), FileMode::WriteBinary);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(fileWrite(out, bytes, sizeof bytes));
    EXPECT_TRUE(fileClose(out));
    // The check reads through the standard library, because a wrong name conversion used for both
    // writing and reading would cancel itself out.
    std::ifstream check(directory / std::filesystem::path(u8"Aufnahme \u00e4\u00f6\u00fc \u6e29\u5ea6.y4m"),
                        std::ios::binary);
    ASSERT_TRUE(check.is_open()) << "the file is not under its name";
    // The length is carried along, since the data contains a zero byte.
    const std::string stored((std::istreambuf_iterator<char>(check)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));

    FileStream* in = fileOpen(name.c_str(), FileMode::ReadBinary);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(fileSize(in), static_cast<int64_t>(sizeof bytes));
    unsigned char back[sizeof bytes] = {};
    EXPECT_EQ(fileRead(in, back, sizeof back), IoResult::Ok);
    EXPECT_EQ(std::memcmp(back, bytes, sizeof bytes), 0);
    // The end is reported as soon as the last byte has been read, without a failing read first.
    EXPECT_TRUE(fileAtEnd(in));
    EXPECT_EQ(fileRead(in, back, 1), IoResult::EndOfFile);
    EXPECT_TRUE(fileClose(in));
}

TEST_F(FileStreams, PositionsBeyondFourGibibytes) {
    const std::wstring name = wide(L"positions.bin");
    FileStream* out = fileOpen(name.c_str(), FileMode::WriteBinary);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(fileWrite(out, "0123456789", 10));
    EXPECT_TRUE(fileClose(out));
    FileStream* in = fileOpen(name.c_str(), FileMode::ReadBinary);
    ASSERT_NE(in, nullptr);
    const uint64_t far = (uint64_t{5} << 30) + 7;  // past what 32 bits hold
    // Seeking past the end is allowed and does not lengthen the file: the position becomes
    // 5368709127 while the size stays 10.
    ASSERT_TRUE(fileSeekAbsolute(in, far));
    EXPECT_EQ(fileTell(in), static_cast<int64_t>(far));
    EXPECT_TRUE(fileAtEnd(in));
    // From far, an offset of 4 - far lands on position 4, where the file holds the digit 4. It
    // also needs a negative offset wider than 32 bits.
    ASSERT_TRUE(fileSeekRelative(in, -static_cast<int64_t>(far) + 4));
    EXPECT_EQ(fileTell(in), 4);
    char c = 0;
    EXPECT_EQ(fileRead(in, &c, 1), IoResult::Ok);
    EXPECT_EQ(c, '4');
    EXPECT_EQ(fileSize(in), 10);
    EXPECT_EQ(fileTell(in), 5) << "fileSize moved the position";
    // 2 to the power of 63 is one more than a signed 64-bit position can hold, so the seek is
    // refused.
    EXPECT_FALSE(fileSeekAbsolute(in, uint64_t{1} << 63));
    EXPECT_TRUE(fileClose(in));
}

TEST_F(FileStreams, TextLinesAndRefusedOpens) {
    const std::wstring name = wide(L"lines.txt");
    FileStream* out = fileOpen(name.c_str(), FileMode::WriteText);
    ASSERT_NE(out, nullptr);
    // The second line becomes 03.14: two decimals, padded with zeros to five characters.
    EXPECT_TRUE(filePrint(out, "%d %s\n%05.2f\n", 42, "first", 3.14159));
    EXPECT_TRUE(fileClose(out));
    FileStream* in = fileOpen(name.c_str(), FileMode::ReadBinary);
    ASSERT_NE(in, nullptr);
    char line[64];
#if defined(_WIN32)
    // Text mode writes CR LF here, and reading back in binary mode leaves both characters visible.
    const char* firstLine = "42 first\r\n";
#else
    const char* firstLine = "42 first\n";
#endif
    // The returned length counts the line ending: 9 characters with LF, 10 with CR LF.
    EXPECT_EQ(fileReadLine(in, line, sizeof line), std::strlen(firstLine));
    EXPECT_STREQ(line, firstLine);
    EXPECT_EQ(fileReadLine(in, line, 4), 3u);  // capacity - 1 characters, terminated
    EXPECT_STREQ(line, "03.");
    EXPECT_TRUE(fileClose(in));

    // Opening for writing creates a file but not the folders above it.
    EXPECT_EQ(fileOpen(wide(L"no/such/folder.bin").c_str(), FileMode::WriteBinary), nullptr);
    EXPECT_EQ(fileOpen(wide(L"missing.bin").c_str(), FileMode::ReadBinary), nullptr);
    EXPECT_EQ(fileOpen(L"", FileMode::WriteBinary), nullptr);
    EXPECT_EQ(fileOpen(nullptr, FileMode::ReadBinary), nullptr);
    EXPECT_FALSE(fileClose(nullptr));
    EXPECT_TRUE(fileClose(fileStandardOutput()));  // only flushed
    // Printing after the close shows that standard output is still usable, and that writing zero
    // characters counts as success.
    EXPECT_TRUE(filePrint(fileStandardOutput(), "%s", ""));
}

// The conversion is all or nothing: text that does not fit is not cut short but gives false and an
// empty string.
TEST(WideText, FitsExactlyOrLeavesTheEmptyString) {
    char out[6];
    EXPECT_TRUE(wideToMultiByte(L"abcde", out, sizeof out));
    EXPECT_STREQ(out, "abcde");
    // The filler makes sure that the empty string found next was written by the failed call.
    std::memset(out, 'x', sizeof out);
    EXPECT_FALSE(wideToMultiByte(L"abcdef", out, sizeof out));  // no room for the terminator
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(wideToMultiByte(nullptr, out, sizeof out));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(wideToMultiByte(L"a", nullptr, 4));
    // With a capacity of 0 not even the terminator may be written, so only the return value is
    // checked.
    EXPECT_FALSE(wideToMultiByte(L"a", out, 0));
    // Empty text needs one byte, for its terminator.
    EXPECT_TRUE(wideToMultiByte(L"", out, 1));
#if defined(_WIN32)
    // The runtime's conversion in the "C" locale: Latin-1 only.
    EXPECT_TRUE(wideToMultiByte(L"\u00e9", out, sizeof out));
    EXPECT_STREQ(out, "\xe9");
    EXPECT_FALSE(wideToMultiByte(L"\u6e29", out, sizeof out));
#else
    EXPECT_TRUE(wideToMultiByte(L"\u6e29", out, 4));  // UTF-8: three bytes and the terminator
    EXPECT_STREQ(out, "\xe6\xb8\xa9");
    EXPECT_FALSE(wideToMultiByte(L"\u6e29", out, 3));
#endif
    // Shared by both branches: each ends in a failed conversion, which must have cleared the text
    // that the successful one left in out.
    EXPECT_STREQ(out, "");
}

}  // namespace
