// Decodes from several threads on one handle while another thread changes
// the settings: every output is one that some combination of the settings
// gives on its own, never a mixture. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "decode_fixture.h"

namespace tavrin::test {
namespace {

// Works out beforehand the outputs that the settings combinations give, then has several threads
// decode on one handle and look their results up in those sets. learn() must run before the
// threads start, because it changes the handle's settings and fills the sets, which the threads
// then only read. One more thread keeps switching the same settings, while atomics gather the
// mismatches and signal the end. A second test runs two handles side by side against one image
// decoded beforehand.
class DecodeConcurrency : public DecodeTest {
protected:
    // Every image a frame can have while the noise filter and the
    // circumference correction are switched on and off, and the outputs of
    // type 10 under the two decode ranges used.
    void learn(const RawFrame& f) {
        for (int filter : {0, 1}) {
            for (int correction : {0, 1}) {
                TavLib_SetNoiseFilter(handle, filter);
                TavLib_SetCircumferenceCorrection(handle, correction);
                images.insert(freshImage(f));
                for (const auto& range : kRanges) {
                    TavLib_SetDecodeRange(handle, range.first, range.second);
                    greys.insert(output(f, 10, 4800));
                    TavLib_FinishDecode(handle);
                }
                counts.insert(littleEndianValues(output(f, TAV_DECODE_RAW, 9600)));
                TavLib_FinishDecode(handle);
            }
        }
    }

    static constexpr std::pair<int, int> kRanges[2] = {{28914, 32114}, {29000, 29400}};
    std::set<std::vector<uint16_t>> images;
    std::set<std::vector<uint8_t>> greys;
    std::set<std::vector<uint16_t>> counts;
};

TEST_P(DecodeConcurrency, DecodesStayConsistentWhileSettingsChange) {
    RawFrame a = frame;
    a.steadyFooter().fpat(26000);  // full-strength correction
    // Pixels lie in 8000 to 8012 here and in 8500 to 8510 for b, so the two frames share no pixel
    // value; pixel 2 gets 8001, as 14 % 13 is 1.
    for (int i = 0; i < 4800; ++i) a.pixelAt(i, static_cast<uint16_t>(8000 + (i * 7) % 13));
    RawFrame b = a;
    for (int i = 0; i < 4800; ++i) b.pixelAt(i, static_cast<uint16_t>(8500 + (i * 5) % 11));
    learn(a);
    learn(b);
    // Two frames, two filter states and two correction states give 8 only if all the images
    // differ; equal ones would merge in the set, and a setting without effect would prove nothing.
    ASSERT_EQ(images.size(), 8u);

    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::atomic<int> decoded{0};
    auto decoder = [&](const RawFrame& f, unsigned type, size_t bytes) {
        std::vector<uint8_t> out(bytes);
        while (!stop.load()) {
            const TavResult result =
                TavLib_Decode(handle, f.data(), out.data(), static_cast<unsigned>(bytes), 0, type);
            if (result != TAV_OK) {
                ++mismatches;
                continue;
            }
            // Stays true for a type without a learned set, so for type 51 only the returned status
            // is checked.
            bool known = true;
            if (type == TAV_DECODE_IMAGE) known = images.count(littleEndianValues(out)) == 1;
            if (type == TAV_DECODE_RAW) known = counts.count(littleEndianValues(out)) == 1;
            if (type == 10) known = greys.count(out) == 1;
            if (!known) ++mismatches;
            ++decoded;
        }
    };
    std::vector<std::thread> threads;
    // std::cref passes the frame itself, not a copy, so a and b must outlive the threads; the
    // joins below see to that.
    threads.emplace_back(decoder, std::cref(a), TAV_DECODE_IMAGE, 9600);
    threads.emplace_back(decoder, std::cref(b), TAV_DECODE_IMAGE, 9600);
    threads.emplace_back(decoder, std::cref(a), 10u, 4800);
    threads.emplace_back(decoder, std::cref(b), TAV_DECODE_RAW, 9600);
    threads.emplace_back(decoder, std::cref(a), 51u, 19200);
    threads.emplace_back([&] {
        std::vector<uint8_t> table(9600);
        int step = 0;
        while (!stop.load()) {
            // Bit 0 of step drives the filter and bit 1 the correction, so four rounds cover all
            // pairs: step 2 gives filter 0 and correction 1.
            TavLib_SetNoiseFilter(handle, step & 1);
            TavLib_SetCircumferenceCorrection(handle, (step >> 1) & 1);
            // The sets were learned without varying the threshold, so it must keep one value here.
            TavLib_SetNoiseFilterThreshold(handle, 50);
            TavLib_SetDecodeRange(handle, kRanges[step % 2].first, kRanges[step % 2].second);
            int low = 0;
            int high = 0;
            TavLib_GetDecodeRange(handle, &low, &high);
            TavLib_SetTimeBasedAGC(handle, step & 1);
            const TavResult got = TavLib_GetTempTable(handle, table.data(), 9600);
            if (got == TAV_OK && images.count(littleEndianValues(table)) != 1) ++mismatches;
            // TAV_NOT_YET is accepted because no image may be ready at the moment the table is
            // asked for.
            if (got != TAV_OK && got != TAV_NOT_YET) ++mismatches;
            TavLib_FinishDecode(handle);
            ++step;
            std::this_thread::yield();
        }
    });
    while (decoded.load() < 2000) std::this_thread::yield();
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// Decodes on two handles at once do not wait for each other's lock and
// give the same as alone.
TEST_P(DecodeConcurrency, HandlesDecodeIndependently) {
    DeviceHandle* second = nullptr;
    ASSERT_EQ(createHandle(&second), TAV_OK);
    // The expected image comes from the first handle, so the second needs its geometry set too
    // before it can match.
    giveCameraGeometry(second);
    frame.steadyFooter().fill(8000);
    const std::vector<uint16_t> expected = freshImage(frame);
    std::atomic<int> wrong{0};
    auto run = [&](DeviceHandle* h) {
        std::vector<uint8_t> out(9600);
        for (int i = 0; i < 300; ++i) {
            if (TavLib_Decode(h, frame.data(), out.data(), 9600, 0, TAV_DECODE_IMAGE) != TAV_OK ||
                littleEndianValues(out) != expected) {
                ++wrong;
            }
            TavLib_FinishDecode(h);
        }
    };
    std::thread one(run, handle);
    std::thread two(run, second);
    // Both threads must end before wrong is read and the second handle is released.
    one.join();
    two.join();
    EXPECT_EQ(wrong.load(), 0);
    TavLib_Release(second);
}

TAVRIN_IN_BOTH_FORMS(DecodeConcurrency);

}  // namespace
}  // namespace tavrin::test
