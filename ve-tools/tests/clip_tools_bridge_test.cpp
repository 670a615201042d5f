// The clip tools as the chat model calls them: snake_case names with JSON
// arguments, end to end through the bridge.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/sequence_builder.hpp"
#include "support/tool_run.hpp"
#include "ve_core/json/value.hpp"
#include "ve_tools/brain_bridge.hpp"

namespace ve_tools {
namespace {

using testing::SequenceBuilder;
using testing::TestContext;

// Sends tool names and JSON text through execute_tool_call, the route a chat model's request
// takes, and checks both the replies and the project. Arguments that don't parse throw as a broken
// fixture, which keeps them apart from a tool's own refusal. The single test runs its calls on one
// context, so the paste depends on the earlier copy and the relink on the fixture's first link.
ToolResult call(TestContext& t, std::string_view name, std::string_view args) {
    auto value = ve_core::json::parse_value(args);
    if (!value.has_value()) throw std::runtime_error("bad fixture: " + std::string(args));
    auto ctx = t.ctx();
    return execute_tool_call(name, *value, ctx);
}

// Folds a refusal into the same string with an "error: " prefix, so one comparison covers success
// and failure.
std::string call_json(TestContext& t, std::string_view name, std::string_view args) {
    auto r = call(t, name, args);
    if (!r.success()) return "error: " + *r.error();
    return write_tool_output_json(*r.output());
}

ve_core::Sequence& seq(TestContext& t) { return t.project.sequences.front(); }

TEST(ClipToolsThroughTheBridge, PlaceCopyPasteSpeedAndLink) {
    TestContext t(SequenceBuilder()
                      .media("m1", 10)
                      .video("v1", 0, 10)
                      .audio("a1", 0, 10)
                      .audio("a2", 0, 10)
                      .link("v1", "a1")
                      .build());
    const std::string id = testing::clip_id_of(
        call(t, "add_clip", R"({"media_id":"m1","track_index":0,"timeline_start":0,"clip_type":"video"})"));
    EXPECT_NE(find_video_clip(seq(t), id), nullptr);

    // The whole project is serialised before the refused insert, so a partial edit anywhere in
    // that JSON would show. The track number doesn't fit in 32 bits and must not be wrapped or
    // answered by adding tracks.
    const std::string before = testing::project_json(t.project);
    EXPECT_EQ(call_json(t, "insert_clip", R"({"media_id":"m1","track":1000000000000})"),
              "error: Track index out of range");
    EXPECT_EQ(testing::project_json(t.project), before);
    EXPECT_EQ(seq(t).video_tracks.size(), 1u);

    EXPECT_EQ(call_json(t, "copy_clips", R"({"clip_ids":["v1"]})"), R"({"data":{"count":1},"type":"Count"})");
    auto pasted = call(t, "paste_clips", R"({"track":0,"time":20})");
    ASSERT_TRUE(pasted.success()) << *pasted.error();
    const auto& ids = std::get<output::ClipIds>(*pasted.output()).clip_ids;
    ASSERT_EQ(ids.size(), 1u);
    // v1 was copied from start 0, so pasting at 20 puts its copy exactly there.
    EXPECT_EQ(find_video_clip(seq(t), ids.front())->timeline_start, 20.0);

    EXPECT_EQ(call_json(t, "set_speed", R"({"clip_id":"v1","speed":2,"ripple":true})"), R"({"type":"Ok"})");
    EXPECT_EQ(find_video_clip(seq(t), "v1")->timeline_duration, 5.0);
    // The arguments carry only ids, no kinds. v1 was linked to a1, so the new link must also clear
    // a1's reference back to v1.
    EXPECT_EQ(call_json(t, "link_clips", R"({"clip_id_1":"v1","clip_id_2":"a2"})"), R"({"type":"Ok"})");
    EXPECT_EQ(find_audio_clip(seq(t), "a2")->linked_video_id, "v1");
    EXPECT_FALSE(find_audio_clip(seq(t), "a1")->linked_video_id.has_value());
}

}  // namespace
}  // namespace ve_tools
