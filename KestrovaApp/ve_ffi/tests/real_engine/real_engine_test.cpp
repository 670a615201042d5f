// The bindings against the real engine library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kestrova/ve_ffi/interface_check.hpp"
#include "kestrova/ve_ffi/neutral_values.hpp"
#include "kestrova/ve_ffi/operations.hpp"

namespace kestrova::ve_ffi {
namespace {

TEST(RealEngine, InterfaceCheckPasses) {
    const auto& result = initialization_result();
    EXPECT_TRUE(result.passed()) << result.message();
}

TEST(RealEngine, VersionAndSampleSequence) {
    EXPECT_EQ(engine_version(), "0.2.0");
    FfiSequence expected{"Sample Demo", 13.0, 1, 1,
                         {FfiClip{"Intro", "video", 0, 0.0, 3.0}, FfiClip{"Feature", "video", 0, 3.0, 6.0},
                          FfiClip{"CTA", "video", 0, 9.0, 4.0}, FfiClip{"Voiceover", "audio", 0, 0.0, 13.0}}};
    EXPECT_EQ(sample_sequence(), expected);
}

TEST(RealEngine, InvalidUtf8ArgumentIsAnEnginePanicWithTheEnginesMessage) {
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
    auto result = save_timeline("/nonexistent/kestrova-bindings-test", timeline);
    if (!result) {
        EXPECT_TRUE(result.error().is_ffi_error()) << result.error().description();
    }
}

TEST(RealEngine, NonFailingCallsAnswerWithoutFaults) {
    auto before = engine_fault_count();
    (void)collab_info();
    (void)vc_branches("/nonexistent/kestrova-bindings-test");
    EXPECT_EQ(vc_current_branch("/nonexistent/kestrova-bindings-test"), "main");
    EXPECT_EQ(engine_fault_count(), before);
}

}  // namespace
}  // namespace kestrova::ve_ffi
