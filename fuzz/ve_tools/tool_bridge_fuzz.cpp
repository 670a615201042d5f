// A model tool call from arbitrary bytes: the first line is the tool name, the
// rest JSON arguments. Run against a small project with linked and grouped
// clips; the result must keep its one-of shape and its output must encode.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ve_core/invariant.hpp"
#include "ve_core/json/value.hpp"
#include "ve_tools/brain_bridge.hpp"

namespace {

ve_core::Project fixture() {
    auto p = ve_core::Project::make("Fuzz");
    ve_core::MediaItem m;
    m.id = "m1";
    m.name = "m1";
    m.duration = 10.0;
    p.media_pool.emplace("m1", m);
    auto& s = p.sequences.front();
    auto v = ve_core::VideoClip::make("m1", 0, 1.0, 3.0);
    v.id = "v1";
    v.source_out = 3.0;
    v.linked_audio_id = "a1";
    v.group_id = "g1";
    auto a = ve_core::AudioClip::make("m1", 0, 1.0, 3.0);
    a.id = "a1";
    a.source_out = 3.0;
    a.linked_video_id = "v1";
    a.group_id = "g1";
    auto t = ve_core::TextClip::make(0, "Title", 0.0, 2.0);
    t.id = "t1";
    s.push_video_clip(v);
    s.push_audio_clip(a);
    s.push_text_clip(t);
    ve_core::ClipGroup g;
    g.id = "g1";
    g.name = "Group";
    g.video_clip_ids = {"v1"};
    g.audio_clip_ids = {"a1"};
    s.push_group(g);
    return p;
}

// Tools that check everything before their first change: a refusal must
// leave the project exactly as it was.
bool checks_before_writing(std::string_view name) {
    static constexpr std::string_view names[] = {
        "add_clip",   "insert_clip", "delete_clip",   "duplicate_clip", "move_clip",  "nudge_clip",
        "create_gap", "copy_clips",  "cut_clips",     "paste_clips",    "group_clips", "ungroup_clips",
        "link_clips", "set_speed",   "reverse_clip",  "get_clip_info",  "list_clips"};
    for (std::string_view n : names) {
        if (n == name) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto line_end = bytes.find('\n');
    const std::string_view name = bytes.substr(0, line_end);
    const std::string_view rest = line_end == std::string_view::npos ? std::string_view() : bytes.substr(line_end + 1);
    auto args = ve_core::json::parse_value(rest);
    if (!args.has_value()) return 0;

    static const ve_core::Project base = fixture();
    ve_core::Project project = base;
    ve_tools::PlaybackState playback;
    ve_tools::EditWorkspace workspace;
    ve_tools::EditingContext ctx{project, playback, workspace};
    auto r = ve_tools::execute_tool_call(name, *args, ctx);
    if (r.success() != r.output().has_value() || r.success() == r.error().has_value()) {
        ve_core::invariant_failed("tool result holds both or neither of output and error");
    }
    if (r.success() && ve_tools::write_tool_output_json(*r.output()).empty()) ve_core::invariant_failed("empty output");
    if (!r.success() && checks_before_writing(name) && !(project == base)) {
        ve_core::invariant_failed("a refused clip edit changed the project");
    }
    return 0;
}
