// The viewers' command-line options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/options.h"

namespace {

// One row holds a command line and the outcome expected of it. The test reads error for a rejected
// row only, and virtualCamera, replay and snapshot for an accepted row only, so a row leaves the
// fields of the other outcome blank.
struct OptionsCase {
    const char* name;
    std::vector<const char*> arguments;  // after the program name
    bool accepted;
    bool virtualCamera;
    std::string replay;
    std::string snapshot;
    std::string error;  // a part of the message
};

class ViewerOptions : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(ViewerOptions, Parse) {
    const OptionsCase& c = GetParam();
    // The parser receives the program name as the first element, as main would, so the case
    // arguments start at index 1 and the count includes the name.
    std::vector<const char*> argv = {"scope_filter"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    viewer::ViewerOptions options;
    std::string error;
    const bool accepted = viewer::parseViewerOptions(static_cast<int>(argv.size()), argv.data(), options, error);
    // A wrong verdict ends the test here, because the checks below would read results of the other
    // outcome.
    ASSERT_EQ(accepted, c.accepted) << error;
    if (!accepted) {
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        return;
    }
    EXPECT_EQ(options.virtualCamera, c.virtualCamera);
    EXPECT_EQ(options.replayFile, c.replay);
    EXPECT_EQ(options.snapshotFile, c.snapshot);
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores. A replay file alone already turns virtualCamera on, yet giving --virtual beside
// it is rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewerOptions,
    ::testing::Values(
        OptionsCase{"none_uses_the_plugged_camera", {}, true, false, "", "", ""},
        OptionsCase{"virtual", {"--virtual"}, true, true, "", "", ""},
        OptionsCase{"replay_plugs_a_virtual_camera", {"--replay", "a.y4m"}, true, true, "a.y4m", "", ""},
        OptionsCase{"snapshot_alone", {"--snapshot", "s.png"}, true, false, "", "s.png", ""},
        OptionsCase{"all_in_any_order", {"--snapshot", "s.png", "--replay", "r.y4m"}, true, true, "r.y4m", "s.png", ""},
        OptionsCase{"replay_without_file", {"--replay"}, false, false, "", "", "needs a file name"},
        OptionsCase{"snapshot_with_empty_file", {"--snapshot", ""}, false, false, "", "", "needs a file name"},
        OptionsCase{"virtual_and_replay", {"--virtual", "--replay", "r.y4m"}, false, false, "", "", "one of them"},
        OptionsCase{"repeated", {"--snapshot", "a", "--snapshot", "b"}, false, false, "", "", "twice"},
        OptionsCase{"unknown", {"--fast"}, false, false, "", "", "unknown option --fast"},
        OptionsCase{"bare_word", {"camera"}, false, false, "", "", "unknown option camera"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ViewerUsage, NamesTheProgramAndEveryOption) {
    const std::string usage = viewer::viewerUsage("scope_gamma");
    // Each option is searched for together with its FILE placeholder, so the usage text must keep
    // the two side by side, separated by one space.
    for (const char* part : {"scope_gamma", "--virtual", "--replay FILE", "--snapshot FILE"})
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
