// The delivery thread draws while the main thread shows pictures and steps
// the mode indices: no data race, and every shown picture is whole.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_viewer.h"
#include "raw_frame.h"
#include "scope_filter/scope_filter_program.h"

namespace {

TEST(DeliveryThread, DrawsWhileTheMainThreadReadsThePictureAndStepsKeys) {
    viewer::ScopeFilter app;
    const viewer::ViewerProgram program = app.program();
    viewer_test::FakeRuntime runtime;
    viewer::FrameRenderer renderer(program, runtime);
    std::atomic<bool> done{false};

    std::thread delivery([&] {
        viewer_test::RawFrame frame(7000);
        frame.set(4799, 9000);
        for (int n = 0; n < 400; ++n) {
            frame.fill(2400, 2399, 7200 + (n % 7) * 150);
            renderer.onFrame(frame.data(), viewer_test::kFrameBytes);
        }
        done = true;
    });
    while (!done) {
        app.filterIndex.store((app.filterIndex.load() + 1) % viewer::kFilterIndexCount);
        app.gammaIndex.store((app.gammaIndex.load() + 1) % viewer::kGammaIndexCount);
        runtime.readPicture([&](const viewer::Picture& picture, uint64_t, uint64_t rendered) {
            if (rendered == 0) return;
            // A whole picture of one frame: the warm half of the scene has one
            // history, so all its blocks show one grey level.
            const uint32_t warm = picture.pixel(0, 6 * 30);
            for (int block = 2400; block < 4799; block += 7) {
                const int x = 6 * (block % 80), y = 6 * (block / 80);
                ASSERT_EQ(picture.pixel(x, y), warm) << "block " << block;
                ASSERT_EQ(picture.pixel(x + 5, y + 5), warm) << "block " << block;
            }
        });
        std::this_thread::yield();
    }
    delivery.join();
    EXPECT_EQ(renderer.frameCount(), 400u);
    EXPECT_EQ(runtime.renderedFrames(), 96u);  // frames 20, 24, ..., 400
}

}  // namespace
