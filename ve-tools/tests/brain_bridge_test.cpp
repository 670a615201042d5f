// The model's tool calls by snake_case name: fixed replies, the tools read by
// hand with lenient keys, the generic path through the strict reader, and
// robustness against whatever the model sends.
#include <cfloat>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "support/sequence_builder.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_tools/brain_bridge.hpp"

namespace ve_tools {
namespace {

namespace json = ve_core::json;
using testing::SequenceBuilder;
using testing::TestContext;

json::Value parse(std::string_view text) {
    auto v = json::parse_value(text);
    // Throws on malformed test input, so a typo in a test shows up as a bad fixture and is not
    // mistaken for an answer of the tool under test.
    if (!v.has_value()) throw std::runtime_error("bad fixture: " + std::string(text));
    return std::move(*v);
}

// The reader lists the tools in this order and the tests compare the text in full, so a new,
// renamed or moved tool needs the same change here.
const char* const all_names =
    "`AddClip`, `DeleteClip`, `SelectClips`, `DuplicateClip`, `TrimClip`, `RippleTrim`, `SplitClip`, `RazorAll`, "
    "`RippleDelete`, `ApplyKeepSpans`, `MoveClip`, `NudgeClip`, `CreateGap`, `InsertClip`, `CopyClips`, `CutClips`, "
    "`PasteClips`, `SlipEdit`, `SlideEdit`, `RollEdit`, `ExtendEdit`, `AddTrack`, `RemoveTrack`, `RenameTrack`, "
    "`SetTrackState`, `ReorderTracks`, `Play`, `Pause`, `TogglePlayback`, `Seek`, `SeekRelative`, `StepFrame`, "
    "`GoToStart`, `GoToEnd`, `SetVolume`, `SetPan`, `SetClipMute`, `SetSpeed`, `ReverseClip`, `SetScale`, "
    "`SetPosition`, `SetRotation`, `SetOpacity`, `CropClip`, `AddTransition`, `RemoveTransition`, "
    "`SetTransitionDuration`, `AddText`, `EditText`, `DeleteText`, `StyleText`, `AudioFadeIn`, `AudioFadeOut`, "
    "`AudioCrossfade`, `NormalizeAudio`, `DetachAudio`, `LinkClips`, `AddMarker`, `DeleteMarker`, `GoToMarker`, "
    "`ListMarkers`, `RenameMarker`, `AddKeyframe`, `DeleteKeyframe`, `SetKeyframeValue`, `ListKeyframes`, "
    "`AddEffect`, `RemoveEffect`, `SetEffectParam`, `ListEffects`, `GroupClips`, `UngroupClips`, `ExportVideo`, "
    "`ExportAudio`, `ExportFrame`, `Undo`, `Redo`, `GetHistory`, `GetTimelineInfo`, `GetClipInfo`, `ListClips`";

// The reply wraps the strict reader's own message. The name appears as the model sent it, while
// the message inside uses the converted name.
std::string generic_failure(std::string_view name, std::string_view reader_text) {
    return "The '" + std::string(name) + "' tool isn't supported in the native app yet (" + std::string(reader_text) +
           "). Tell the user it's unavailable; do NOT claim it succeeded.";
}

std::string unknown_variant(std::string_view variant) {
    return "unknown variant `" + std::string(variant) + "`, expected one of " + all_names;
}

const char* const transcription_text =
    "This needs transcription through the cloud proxy, which the native app doesn't have wired up yet. Tell the user "
    "it's temporarily unavailable; do NOT claim a result.";
const char* const generation_text =
    "This generates or imports media through an AI provider, which isn't wired into the native app yet. Tell the "
    "user this feature is temporarily unavailable; do NOT claim anything was added.";
const char* const understanding_text =
    "This needs the video-understanding/transcript pipeline, which isn't available in the native app yet. Tell the "
    "user it's temporarily unavailable; do NOT claim a result.";
const char* const masking_text =
    "Object masking isn't available in the native app yet. Tell the user it's temporarily unavailable; do NOT claim "
    "it succeeded.";

TEST(FixedReplies, EveryNameAnswersItsGroupsTextAndTouchesNothing) {
    // Four groups, each with one text. The reply depends on the name alone, so the table needs no
    // arguments.
    const std::pair<const char*, const char*> names[] = {
        {"clean_up", transcription_text},
        {"generate_subtitles", transcription_text},
        {"translate_captions", transcription_text},
        {"outpaint_clip", generation_text},
        {"generate_video", generation_text},
        {"generate_image", generation_text},
        {"generate_music", generation_text},
        {"import_generated_media", generation_text},
        {"replace_clip_with_media", generation_text},
        {"analyze_media", understanding_text},
        {"detect_scenes", understanding_text},
        {"split_at_shots", understanding_text},
        {"understand_video", understanding_text},
        {"analyze_clip_shots", understanding_text},
        {"search_video_moments", understanding_text},
        {"analyze_clip_objects", understanding_text},
        {"add_markers_from_shots", understanding_text},
        {"add_markers_from_objects", understanding_text},
        {"mask_object", masking_text},
        {"set_text_mask", masking_text},
        {"add_text_behind_object", masking_text},
        {"apply_masks_to_all_text_clips", masking_text},
    };
    TestContext t(SequenceBuilder().video("v1", 0, 3).build());
    // Moved off its default, so that a tool which reset the playhead would be noticed below.
    t.playback.playhead = 2.0;
    const std::string project_before = *ve_core::write_project_json(t.project);
    for (const auto& [name, text] : names) {
        // An empty object, a bare string, null and a call naming a real clip must all get the same
        // reply, which shows that the arguments are not read before the name is answered.
        for (const char* args : {"{}", R"("garbage")", "null", R"({"clip_id":"v1"})"}) {
            auto ctx = t.ctx();
            auto r = execute_tool_call(name, parse(args), ctx);
            EXPECT_EQ(r.error(), text) << name;
            EXPECT_EQ(tool_name_route(name), ToolNameRoute::FixedReply);
        }
    }
    EXPECT_EQ(*ve_core::write_project_json(t.project), project_before);
    EXPECT_EQ(t.playback, (PlaybackState{2.0, false}));
    EXPECT_EQ(t.workspace, EditWorkspace{});
}

// A project to read calls against: a video clip 3–6 and an audio clip 0–10.
ve_core::Project fixture() {
    // At 4 s both clips are present and at 20 s neither is; the split_clip cases use both times.
    // The ids also let a tool find out a clip's type by itself.
    return SequenceBuilder().video("v1", 3, 3).audio("a1", 0, 10).link("v1", "a1").build();
}

std::variant<Tool, ToolFailure> build(std::string_view name, std::string_view args,
                                      const ve_core::Project& project = fixture()) {
    // Only builds the call and never runs it, so ids that are not in the project can still give a
    // valid Tool. The project is passed because some tools fill gaps from it.
    return build_tool_call(name, parse(args), project);
}

struct BuildCase {
    const char* name;
    const char* args;
    // Holds either the full parameter set, defaults included, or the failure text, so one
    // comparison covers both outcomes.
    std::variant<Tool, ToolFailure> expected;
};

TEST(HandReadTools, LenientKeysDefaultsAndWrongTypesAsAbsent) {
    const auto audio_only = SequenceBuilder().audio("a2", 0, 10).build();
    // "time" is a string and counts as absent, so the number under "at" is used. No clip is named,
    // and the only one present at 4 s is the audio clip a2, so the split goes to it with the Audio
    // type.
    EXPECT_EQ(build("split_clip", R"({"time":"4","at":4})", audio_only),
              (std::variant<Tool, ToolFailure>(Tool(SplitClipParams{"a2", ClipType::Audio, 4.0}))));

    // What the project fills in: split_clip without an id at 4 s picks v1 although a1 is there
    // too, and at 20 s it finds nothing and reports missing arguments. trim_clip learns from the
    // project that a1 is audio, but a given clip_type wins, and an unknown id falls back to Video.
    // Arguments may also come wrapped in an "arguments" object, as the nudge_clip case shows.
    const BuildCase cases[] = {
        {"paste_clips", R"({"track":1.5})", Tool(PasteClipsParams{0, 0.0, TrackKind::Video})},
        {"paste_clips", R"({"track":2,"time":10})", Tool(PasteClipsParams{2, 10.0, TrackKind::Video})},
        {"paste_clips", R"({"track_kind":"audio"})", Tool(PasteClipsParams{0, 0.0, TrackKind::Audio})},
        {"nudge_clip", R"({"arguments":{"clip_id":"c","delta":0.5}})",
         Tool(NudgeClipParams{"c", ClipType::Video, 0.5, false})},
        {"set_rotation", R"({"clip_id":"c","angle":30})", Tool(SetRotationParams{"c", 30.0})},
        {"split_clip", R"({"time":"4","at":4})", Tool(SplitClipParams{"v1", ClipType::Video, 4.0})},
        {"split_clip", R"({"clip_id":"x","time":4,"clip_type":"audio"})", Tool(SplitClipParams{"x", ClipType::Audio, 4.0})},
        {"split_clip", R"({"clip_id":"c"})", ToolFailure{"Missing clip_id or time"}},
        {"split_clip", R"({"time":20})", ToolFailure{"Missing clip_id or time"}},
        {"trim_clip", R"({"clip_id":"a1"})", Tool(TrimClipParams{"a1", ClipType::Audio, std::nullopt, std::nullopt})},
        {"trim_clip", R"({"clip_id":"a1","clip_type":"video","in":1})", Tool(TrimClipParams{"a1", ClipType::Video, 1.0, std::nullopt})},
        {"trim_clip", R"({"clip_id":"zz","out":2})", Tool(TrimClipParams{"zz", ClipType::Video, std::nullopt, 2.0})},
        {"set_clip_mute", R"({"clip_id":"c","muted":"true"})", ToolFailure{"Missing clip_id or muted"}},
        {"link_clips", R"({"clip_id_1":"v","clip_id_2":"a"})",
         Tool(LinkClipsParams{"v", ClipType::Video, "a", ClipType::Audio})},
        {"link_clips", R"({"clip_id_1":"v","clip_id_2":"a","clip_type_1":"audio","clip_type_2":"video"})",
         Tool(LinkClipsParams{"v", ClipType::Audio, "a", ClipType::Video})},
        {"add_transition", R"({"clip_id":"c","edge":"in"})",
         Tool(AddTransitionParams{"c", ClipType::Video, ClipEdge::Start, TransitionType::CrossDissolve, 1.0})},
        {"add_transition", R"({"clip_id":"c","transition_type":"iris","duration":2})",
         Tool(AddTransitionParams{"c", ClipType::Video, ClipEdge::End, TransitionType::Iris, 2.0})},
        {"ripple_trim", R"({"clip_id":"c","edge":"in"})", Tool(RippleTrimParams{"c", ClipType::Video, ClipEdge::Start, 0.0})},
        {"add_marker", R"({"color":"mauve"})", Tool(AddMarkerParams{0.0, "Marker", std::nullopt, std::nullopt})},
        {"add_marker", R"({"color":"red","name":"Intro","time":3})", Tool(AddMarkerParams{3.0, "Intro", MarkerColor::Red, std::nullopt})},
        {"add_keyframe", R"({"clip_id":"c","property":"size"})",
         Tool(AddKeyframeParams{"c", ClipType::Video, KeyframeProperty::Opacity, 0.0, 1.0, std::nullopt})},
        {"set_keyframe_value", R"({"clip_id":"c","property":"rotation","time":1})",
         Tool(SetKeyframeValueParams{"c", ClipType::Video, KeyframeProperty::Rotation, 1.0, 0.0, std::nullopt})},
        {"copy_clips", R"({"clip_ids":[1,"a",null]})", Tool(CopyClipsParams{{"a"}, {ClipType::Video}})},
        {"copy_clips", R"({"clip_ids":[1]})", ToolFailure{"Missing clip_ids"}},
        {"cut_clips", R"({"clip_ids":["a","b"],"clip_types":["audio"]})", Tool(CutClipsParams{{"a", "b"}, {ClipType::Audio}})},
        {"list_clips", R"({"track_index":-1,"clip_type":7})", Tool(ListClipsParams{std::nullopt, std::nullopt, std::nullopt})},
        {"list_clips", R"({"track_index":2,"clip_type":"x"})", Tool(ListClipsParams{ClipType::Video, 2, std::nullopt})},
        {"insert_clip", R"({"media_id":"m"})",
         Tool(InsertClipParams{"m", 0, 0.0, ClipType::Video, std::nullopt, std::nullopt, true})},
        {"set_volume", R"({"clip_id":"c","volume":1e300})", Tool(SetVolumeParams{"c", FLT_MAX})},
        {"set_pan", R"({"clip_id":"c","pan":-1e300})", Tool(SetPanParams{"c", -FLT_MAX})},
        {"delete_clip", R"({"clip_id":5})", ToolFailure{"Missing clip_id"}},
        {"delete_clip", R"({"clip_id":"c"})", Tool(DeleteClipParams{"c", ClipType::Video, true})},
        {"move_clip", R"({"clip_id":"c","position":4,"track":1})",
         Tool(MoveClipParams{"c", ClipType::Video, 4.0, 1, true})},
        {"create_gap", "{}", Tool(CreateGapParams{0.0, 1.0, std::nullopt, std::nullopt})},
        {"seek", R"({"position":2})", Tool(SeekParams{2.0})},
        {"add_text", "{}",
         Tool(AddTextParams{0, 0.0, 5.0, "Text", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt})},
        {"set_effect_param", R"({"clip_id":"c","effect":"blur","param":"radius","value":null})",
         Tool(SetEffectParamParams{"c", ClipType::Video, "blur", "radius", json::Value()})},
        {"add_effect", R"({"clip_id":"c","effect_name":"blur","params":{"radius":5}})",
         Tool(AddEffectParams{"c", ClipType::Video, "blur", parse(R"({"radius":5})")})},
        {"get_timeline_info", R"({"x":1})", Tool(GetTimelineInfo{})},
        {"remove_track", "{}", Tool(RemoveTrackParams{TrackKind::Video, 0, true})},
        {"set_transition_duration", R"({"clip_id":"c"})",
         Tool(SetTransitionDurationParams{"c", ClipType::Video, ClipEdge::End, 0.5})},
    };
    // Values of the wrong type are dropped, so [1,"a",null] keeps only "a" while [1] leaves
    // nothing and fails. Unknown words differ by field: colour "mauve" becomes no colour, property
    // "size" becomes Opacity, clip type "x" becomes Video, yet the number 7 there counts as
    // absent. Numbers too big for a float stop at its limit, so 1e300 is stored as FLT_MAX.
    for (const auto& c : cases) {
        EXPECT_EQ(build(c.name, c.args), c.expected) << c.name << " " << c.args;
    }
}

TEST(HandReadTools, MissingArgumentsGiveTheirTextAndTouchNothing) {
    // Sent with empty arguments, each tool names the keys it cannot do without. Tools whose
    // arguments all have defaults, such as create_gap or add_text, are missing from this list
    // because "{}" is a valid call for them.
    const std::pair<const char*, const char*> cases[] = {
        {"delete_clip", "Missing clip_id"},
        {"duplicate_clip", "Missing clip_id"},
        {"move_clip", "Missing clip_id"},
        {"nudge_clip", "Missing clip_id"},
        {"insert_clip", "Missing media_id"},
        {"trim_clip", "Missing clip_id"},
        {"ripple_trim", "Missing clip_id"},
        {"extend_edit", "Missing clip_id"},
        {"split_clip", "Missing clip_id or time"},
        {"slip_edit", "Missing clip_id"},
        {"slide_edit", "Missing clip_id"},
        {"roll_edit", "Missing left_clip_id or right_clip_id"},
        {"copy_clips", "Missing clip_ids"},
        {"cut_clips", "Missing clip_ids"},
        {"group_clips", "Missing clip_ids"},
        {"ungroup_clips", "Missing group_id"},
        {"link_clips", "Missing clip_id_1 or clip_id_2"},
        {"get_clip_info", "Missing clip_id"},
        {"set_speed", "Missing clip_id or speed"},
        {"reverse_clip", "Missing clip_id"},
        {"rename_track", "Missing name"},
        {"seek", "Missing time"},
        {"set_position", "Missing clip_id"},
        {"set_scale", "Missing clip_id or scale"},
        {"set_rotation", "Missing clip_id or rotation"},
        {"set_opacity", "Missing clip_id or opacity"},
        {"crop_clip", "Missing clip_id"},
        {"add_transition", "Missing clip_id"},
        {"remove_transition", "Missing clip_id"},
        {"set_transition_duration", "Missing clip_id"},
        {"edit_text", "Missing clip_id or text"},
        {"delete_text", "Missing clip_id"},
        {"style_text", "Missing clip_id"},
        {"set_volume", "Missing clip_id or volume"},
        {"set_pan", "Missing clip_id or pan"},
        {"set_clip_mute", "Missing clip_id or muted"},
        {"audio_fade_in", "Missing clip_id"},
        {"audio_fade_out", "Missing clip_id"},
        {"audio_crossfade", "Missing clip_id_1 or clip_id_2"},
        {"normalize_audio", "Missing clip_id"},
        {"detach_audio", "Missing clip_id"},
        {"delete_marker", "Missing marker_id"},
        {"rename_marker", "Missing marker_id or name"},
        {"add_keyframe", "Missing clip_id"},
        {"set_keyframe_value", "Missing clip_id"},
        {"delete_keyframe", "Missing clip_id"},
        {"add_effect", "Missing clip_id or effect_name"},
        {"remove_effect", "Missing clip_id or effect_name"},
        {"set_effect_param", "Missing effect param fields"},
    };
    // One context serves all the cases, as no call may change it; the comparisons after the loop
    // catch a change made by any of them.
    TestContext t(fixture());
    const auto project_before = t.project;
    for (const auto& [name, text] : cases) {
        // Makes sure the text comes from the hand-written reading and not from the generic path,
        // which would wrap it in its "isn't supported" reply.
        EXPECT_EQ(tool_name_route(name), ToolNameRoute::HandRead) << name;
        auto ctx = t.ctx();
        auto r = execute_tool_call(name, parse("{}"), ctx);
        EXPECT_EQ(r.error(), text) << name;
    }
    EXPECT_EQ(t.project, project_before);
    EXPECT_EQ(t.playback, PlaybackState{});
    EXPECT_EQ(t.workspace, EditWorkspace{});
}

std::string result_text(const ToolResult& r) {
    // Folds both outcomes into one string, so a single comparison tells success from failure. It
    // relies on a successful result having an output and a failed one having an error, which the
    // robustness test checks.
    return r.success() ? write_tool_output_json(*r.output()) : "error: " + *r.error();
}

TEST(GenericPath, NamesAreConvertedAndReadStrictly) {
    TestContext t(fixture());
    // Every call works on the same project, playhead and selection, so state carries over from one
    // line to the next and their order matters.
    auto run = [&](std::string_view name, std::string_view args) {
        auto ctx = t.ctx();
        return result_text(execute_tool_call(name, parse(args), ctx));
    };
    // A name without a tool is not refused up front: it is converted, handed to the strict reader,
    // and comes back as an unknown variant.
    EXPECT_EQ(run("set_caption_style", R"({"style":"x"})"),
              "error: " + generic_failure("set_caption_style", unknown_variant("SetCaptionStyle")));
    // Uppercasing is by Unicode rules, so a first letter may become two: ß turns into SS. The
    // outer text still quotes the name as it was sent.
    EXPECT_EQ(run("ß_x", "{}"), "error: " + generic_failure("ß_x", unknown_variant("SSX")));
    EXPECT_EQ(run("étape", "{}"), "error: " + generic_failure("étape", unknown_variant("Étape")));
    // Bytes that are not UTF-8 are echoed as replacement characters.
    EXPECT_EQ(run("x\xff", "{}"), "error: " + generic_failure("x\xEF\xBF\xBD", unknown_variant("X\xEF\xBF\xBD")));

    // Set to 4 so that going to the start has something to change. The stray underscores in the
    // name are dropped in the conversion.
    t.playback.playhead = 4;
    EXPECT_EQ(run("__go__to_start_", "null"), R"({"data":{"value":0.0},"type":"Value"})");
    EXPECT_EQ(t.playback.playhead, 0.0);
    // Neither c1 nor c2 is in the project; selecting takes the ids as given, and the first one
    // listed becomes the selected clip.
    EXPECT_EQ(run("select_clips", R"({"arguments":{"clip_ids":["c2","c1"]}})"), R"({"data":{"count":2},"type":"Count"})");
    EXPECT_EQ(t.workspace.selected_clip_id, "c2");
    EXPECT_EQ(run("get_history", "{}"), R"({"data":{"actions":[]},"type":"History"})");
    EXPECT_EQ(run("play", "{}"), R"({"data":{"value":true},"type":"Bool"})");

    // The strict reader does not treat a bad value as absent, as the hand-read tools do: a
    // negative step count fails the whole call.
    EXPECT_EQ(run("undo", R"({"steps":-1})"),
              "error: " + generic_failure("undo", "invalid value: integer `-1`, expected usize"));
    // An array is read as the fields in order, so three values for a tool with six fields is a
    // length error.
    EXPECT_EQ(run("add_clip", R"(["m1",0,1])"),
              "error: " + generic_failure("add_clip", "invalid length 3, expected struct AddClipParams with 6 elements"));
    // A tool without parameters accepts an empty object, null or an empty "arguments" wrapper, but
    // not an object with a key in it. The hand-read get_timeline_info takes the same stray key
    // without complaint.
    EXPECT_EQ(run("list_markers", "{}"), R"({"data":{"count":0},"type":"Count"})");
    EXPECT_EQ(run("list_markers", "null"), R"({"data":{"count":0},"type":"Count"})");
    EXPECT_EQ(run("list_effects", R"({"arguments":{}})"), R"({"data":{"count":18},"type":"Count"})");
    EXPECT_EQ(run("list_markers", R"({"x":1})"),
              "error: " + generic_failure("list_markers", "invalid type: map, expected unit variant Tool::ListMarkers"));
    // The playhead is at 0 since the jump to the start, and a step back from there stays at 0
    // instead of going negative.
    EXPECT_EQ(run("step_frame", R"({"direction":"backward"})"), R"({"data":{"value":0.0},"type":"Value"})");
    EXPECT_EQ(tool_name_route("step_frame"), ToolNameRoute::Generic);
}

TEST(GenericPath, NameConversion) {
    // Each part between underscores gets its first character in upper case and the parts are
    // joined, so empty parts vanish: "_" gives an empty name. Digits stay as they are, so "x1_2y"
    // becomes "X12y". Different inputs can give the same name, so the conversion cannot be undone.
    // The last case expects the full upper-case form of a letter pair, not its title-case form.
    const std::pair<const char*, const char*> cases[] = {
        {"get_timeline_info", "GetTimelineInfo"}, {"go_to_start", "GoToStart"}, {"__go__to_start_", "GoToStart"},
        {"", ""},                                 {"_", ""},                     {"ß_x", "SSX"},
        {"étape", "Étape"},                       {"x1_2y", "X12y"},             {"ǆ_a", "ǄA"},
    };
    for (const auto& [snake, variant] : cases) EXPECT_EQ(tool_variant_name_from_snake(snake), variant) << snake;
}

// Random JSON of the shapes the model gets wrong: nulls, numbers up to the
// largest unsigned, strings, nested arrays, objects under the tools' keys.
json::Value random_value(std::mt19937_64& rng, int depth) {
    static const char* const keys[] = {"clip_id", "clip_ids", "time", "track", "arguments", "params", "value",
                                       "name",    "media_id", "steps", "clip_type", "edge", "x", "kind",
                                       "delta",   "at",       "muted", "effect", "param", "limit"};
    // Arrays and objects are the last two of eight choices and drop out below depth 2, so at most
    // three containers nest and the recursion always ends.
    switch (rng() % (depth > 2 ? 6 : 8)) {
        case 0: return json::Value();
        case 1: return json::Value(rng() % 2 == 0);
        // One number in four is the largest unsigned 64-bit value, which does not fit a signed
        // integer; the others are 0 to 9.
        case 2: return json::Value(static_cast<std::uint64_t>(rng() % 4 == 0 ? UINT64_MAX : rng() % 10));
        case 3: return json::Value(-static_cast<std::int64_t>(rng() % 5) - 1);
        // Runs from -50 to about 92.7 and is mostly fractional, so fields meant for whole numbers
        // get values they cannot take.
        case 4: return json::Value(static_cast<double>(rng() % 1000) / 7.0 - 50.0);
        // These are the ids of the clips in the test project, so some calls get past the lookup
        // and really edit something.
        case 5: return json::Value(rng() % 2 ? std::string("v1") : std::string("a1"));
        case 6: {
            json::Array a;
            for (std::size_t n = rng() % 4; n > 0; --n) a.push_back(random_value(rng, depth + 1));
            return json::Value(std::move(a));
        }
        default: {
            json::Object o;
            // A key drawn twice keeps its later value, so an object may end up with fewer members
            // than were drawn.
            for (std::size_t n = rng() % 5; n > 0; --n) o.insert_or_assign(keys[rng() % std::size(keys)], random_value(rng, depth + 1));
            return json::Value(std::move(o));
        }
    }
}

TEST(BridgeRobustness, SeededCallsAlwaysReturnAWellFormedResult) {
    std::vector<std::string> names;
    // Fixed replies, generic tools, unknown names and names that convert to nothing. Some of them
    // return in the loop below and are simply run twice as often.
    for (const char* n : {"clean_up", "generate_video", "mask_object", "set_caption_style", "", "_", "x",
                          "play", "undo", "redo", "get_history", "step_frame", "export_video", "add_clip",
                          "apply_keep_spans", "go_to_marker", "list_markers", "list_effects", "nope_nope"}) {
        names.emplace_back(n);
    }
    for (std::size_t i = 0; i < tool_count; ++i) {
        // Every tool's snake_case form.
        std::string snake;
        // Puts an underscore before each capital except the first and lowers it, so GoToStart
        // becomes go_to_start. Walking the tool table means that a new tool is covered without a
        // change here.
        for (char c : tool_variant_name(i)) {
            if (c >= 'A' && c <= 'Z') {
                if (!snake.empty()) snake += '_';
                snake += static_cast<char>(c - 'A' + 'a');
            } else {
                snake += c;
            }
        }
        names.push_back(snake);
    }
    // The seed is fixed, so a failing call comes up again on the next run.
    std::mt19937_64 rng(29);
    for (int round = 0; round < 20; ++round) {
        for (const auto& name : names) {
            // Each call gets a new project, so a failure depends only on the name and arguments
            // printed with it and not on earlier calls. The clips are linked and grouped so that
            // edits reaching partner clips are exercised too.
            TestContext t(SequenceBuilder().video("v1", 0, 2).audio("a1", 0, 2).link("v1", "a1").group("g1", {"v1"}, {"a1"}).build());
            auto ctx = t.ctx();
            const auto args = random_value(rng, 0);
            // The result needs a value before the call because it is assigned inside the assertion
            // and read after it.
            ToolResult r = ToolResult::failed("not run");
            ASSERT_NO_THROW(r = execute_tool_call(name, args, ctx)) << name << " " << json::write_compact(args);
            // With the line below, this requires exactly one of output and error: a success has an
            // output and no error, a failure the reverse.
            EXPECT_EQ(r.success(), r.output().has_value());
            EXPECT_NE(r.success(), r.error().has_value());
            if (r.success()) {
                EXPECT_FALSE(write_tool_output_json(*r.output()).empty());
            }
        }
    }
}

}  // namespace
}  // namespace ve_tools
