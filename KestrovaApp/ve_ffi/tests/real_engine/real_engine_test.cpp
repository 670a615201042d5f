// The bindings against the real engine library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <string>

#include "kestrova/ve_ffi/interface_check.hpp"
#include "kestrova/ve_ffi/neutral_values.hpp"
#include "kestrova/ve_ffi/operations.hpp"
#include "driver_copy.hpp"

namespace kestrova::ve_ffi {
namespace {

// Opening and creating projects write the per-user lists: into a home of the tests' own.
class OwnHome : public ::testing::Environment {
public:
    // A global environment is set up before the first test runs, so the variables are in place
    // before a test calls the engine. The two XDG variables are cleared because they would
    // otherwise take precedence over HOME.
    void SetUp() override {
        // Kept as a string member because mkdtemp writes the final name over the six X characters
        // in place, and TearDown needs that name.
        home_ = (std::filesystem::temp_directory_path() / "kestrova-bindings-home-XXXXXX").string();
        if (::mkdtemp(home_.data()) == nullptr) return;
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code does not throw, so a failed removal cannot disturb the
        // outcome of the tests.
        std::filesystem::remove_all(home_, ignored);
    }

private:
    std::string home_;
};
::testing::Environment* const ownHome = ::testing::AddGlobalTestEnvironment(new OwnHome);

TEST(RealEngine, InterfaceCheckPasses) {
    const auto& result = initialization_result();
    EXPECT_TRUE(result.passed()) << result.message();
}

TEST(RealEngine, VersionAndSampleSequence) {
    // The exact version is pinned, so moving to another engine release means updating this line.
    EXPECT_EQ(engine_version(), "0.2.0");
    // The video clips lie end to end: 0 + 3 = 3, 3 + 6 = 9 and 9 + 4 = 13, which matches both the
    // sequence's length and the voiceover.
    FfiSequence expected{"Sample Demo", 13.0, 1, 1,
                         {FfiClip{"Intro", "video", 0, 0.0, 3.0}, FfiClip{"Feature", "video", 0, 3.0, 6.0},
                          FfiClip{"CTA", "video", 0, 9.0, 4.0}, FfiClip{"Voiceover", "audio", 0, 0.0, 13.0}}};
    EXPECT_EQ(sample_sequence(), expected);
}

TEST(RealEngine, InvalidUtf8ArgumentIsAnEnginePanicWithTheEnginesMessage) {
    // The letter is valid and the byte 0xFF after it is not, hence index 1 in the message. The
    // wrapper sends the text on and the engine refuses it.
    auto result = create_project(std::string("a\xFF"));
    ASSERT_FALSE(result.has_value());
    const auto* internal = result.error().internal_error();
    ASSERT_NE(internal, nullptr) << result.error().description();
    EXPECT_EQ(internal->kind, BindingInternalError::Kind::enginePanic);
    EXPECT_EQ(internal->description(), "Failed to convert arg 'name': invalid utf-8 sequence of 1 bytes from index 1");
}

TEST(RealEngine, EngineReadsATimelineTheApplicationWrote) {
    // The engine reads every argument the application writes: a timeline it
    // cannot read would come back as status 2, not as its own error.
    FfiTimeline timeline{};
    timeline.name = "Cut";
    timeline.frame_rate = 30.0;
    timeline.clips.push_back(FfiSaveClip{});
    timeline.clips[0].waveform = {0.5f, -0.0f};
    timeline.markers.push_back(FfiMarker{"m", 1.5, "Beat", "#F97316"});
    // The folder does not exist, so the save may well be refused. Success and the engine's own
    // error both pass; only an internal error, such as a panic while reading the argument, fails
    // the test.
    auto result = save_timeline("/nonexistent/kestrova-bindings-test", timeline);
    if (!result) {
        EXPECT_TRUE(result.error().is_ffi_error()) << result.error().description();
    }
}

TEST(RealEngine, AMovedClipIsWhereItWasLeftAfterReopening) {
    std::string folder = (std::filesystem::temp_directory_path() / "kestrova-bindings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    // Opening an empty folder must give a timeline, not an error. The index 0 used below relies on
    // that timeline holding no media and no clips.
    auto opened = load_timeline(folder);
    ASSERT_TRUE(opened.has_value()) << opened.error().description();
    FfiTimeline timeline = *opened;
    timeline.media.push_back(FfiSaveMedia{"9B2E4C1A-0000-4000-8000-00000000000A", "/footage/shot.mov", "shot.mov",
                                          "video", 8.0});
    FfiSaveClip clip{};
    clip.id = "5D0C7E22-0000-4000-8000-00000000000B";
    // Links the clip to the media entry added above through its id, so the media has to be in the
    // list first.
    clip.media_id = timeline.media[0].id;
    clip.kind = "video";
    clip.duration = 4.0;
    clip.opacity = clip.scale = clip.contrast = clip.saturation = clip.speed = 1.0;
    clip.trans_in_kind = clip.trans_out_kind = "none";
    timeline.clips.push_back(clip);
    ASSERT_TRUE(save_timeline(folder, timeline).has_value());
    // The first save stored the clip as new; the second changes a clip already stored under the
    // same id, which is the case under test.
    timeline.clips[0].start = 6.5;
    timeline.clips[0].track = 2;
    ASSERT_TRUE(save_timeline(folder, timeline).has_value());

    auto reopened = load_timeline(folder);
    // Removed before the checks, since a failed ASSERT would leave the test and the folder behind.
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().description();
    ASSERT_EQ(reopened->clips.size(), 1u);
    EXPECT_EQ(reopened->clips[0].start, 6.5);
    EXPECT_EQ(reopened->clips[0].track, 2u);
    EXPECT_EQ(reopened->clips[0].id, clip.id);  // ids the engine has not seen are kept as written
    EXPECT_EQ(reopened->media, timeline.media);
}

TEST(RealEngine, NonFailingCallsAnswerWithoutFaults) {
    // A wrapper that cannot fail hides a fault behind its neutral value. Comparing the count
    // before and after shows that the answers really came from the engine.
    auto before = engine_fault_count();
    (void)collab_info();
    (void)vc_branches("/nonexistent/kestrova-bindings-test");
    EXPECT_EQ(vc_current_branch("/nonexistent/kestrova-bindings-test"), "main");
    EXPECT_EQ(engine_fault_count(), before);
}

TEST(RealEngine, AProjectAnotherWindowHoldsIsRefusedInTheEnginesWordsUntilItLeaves) {
    std::string base = (std::filesystem::temp_directory_path() / "kestrova-bindings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    const std::filesystem::path folder = std::filesystem::path(base) / "project";
    // Creates the project folder and its inner .kestrova folder before either side opens it.
    std::filesystem::create_directories(folder / ".kestrova");
    {
        // The other holder gets a home folder of its own, and the enclosing block ends its
        // lifetime before the project is opened again.
        kestrova_collab_driver::DriverCopy other(kestrova_collab_driver::driver_beside(KESTROVA_REELCORE_PATH),
                                                 std::filesystem::path(base) / "other-home");
        // The other side must confirm that it has the project open before this one tries, or the
        // refusal would depend on timing.
        ASSERT_EQ(other.ask("open " + folder.string()), "ok");
        auto refused = load_timeline(folder.string());
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(refused.error().is_ffi_error()) << refused.error().description();
        // The wording is compared exactly, so it must reach the caller unaltered.
        EXPECT_EQ(refused.error().message(), "This project is open in another Kestrova window.");
        EXPECT_EQ(other.leave(), 0);
    }
    // The same call on the same folder now has to succeed, which shows that the hold ended when
    // the other side left.
    auto opened = load_timeline(folder.string());
    std::filesystem::remove_all(base);
    EXPECT_TRUE(opened.has_value()) << opened.error().description();
}

}  // namespace
}  // namespace kestrova::ve_ffi
