// Whole tool calls: names, the call object's members and their order.
#include <gtest/gtest.h>

#include "params_test_support.hpp"
#include "ve_tools/tool_call.hpp"

namespace ve_tools {
namespace {

using testing::json_value;

// The names stand in tool index order, from `AddClip` at 0 to `ListClips` at 80, and are compared
// byte for byte as part of the error text. A tool that is added, renamed or moved has to change
// here in the same place.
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

// Builds the whole expected message for a name that matches no tool, with the name quoted exactly
// as it was given.
std::string unknown(std::string_view name) {
    return "unknown variant `" + std::string(name) + "`, expected one of " + all_names;
}

// The tool read from a call object's text: "#<index>" or the error text.
std::string call(std::string_view text) {
    // The parsed value is kept in a variable because its object is moved out of it on the next
    // line.
    auto v = json_value(text);
    auto r = deserialize_tool_from_json_value(std::move(v.as_object()));
    return r.has_value() ? "#" + std::to_string(r->index()) : r.error().text();
}

TEST(ToolNames, IndexOrderAndExactBytes) {
    EXPECT_EQ(tool_variant_name(0), "AddClip");
    EXPECT_EQ(tool_variant_name(80), "ListClips");
    // The index one past the last tool gives an empty name rather than an error.
    EXPECT_EQ(tool_variant_name(81), "");
    // Each index is turned into its name and back, so the two lookups have to stay each other's
    // inverse.
    for (std::size_t i = 0; i < tool_count; ++i) EXPECT_EQ(*deserialize_tool_variant_name(tool_variant_name(i)), i);
    // These are tools without parameters, such as 26 for Play and 60 for ListMarkers. A null value
    // is enough to read them.
    for (std::size_t i : {26, 27, 28, 32, 33, 60, 69, 78}) {
        auto t = deserialize_tool_params_for_variant(i, ve_core::json::Value());
        ASSERT_TRUE(t.has_value()) << i;
        EXPECT_EQ(t->index(), i);
    }
    // The second pair of parentheses keeps the comma between the template arguments from splitting
    // the macro's argument.
    EXPECT_TRUE((std::is_same_v<std::variant_alternative_t<17, Tool>, SlipEditParams>));
    EXPECT_TRUE((std::is_same_v<std::variant_alternative_t<18, Tool>, SlideEditParams>));
    // Names match exactly: neither a lower-case first letter nor a leading space is forgiven.
    EXPECT_EQ(deserialize_tool_variant_name("seek").error().text(), unknown("seek"));
    EXPECT_EQ(deserialize_tool_variant_name(" Seek").error().text(), unknown(" Seek"));
    EXPECT_EQ(deserialize_tool_variant_name("Seek").value(), 29u);
}

TEST(ToolCall, CallObjects) {
    struct Case {
        std::string_view text;
        std::string want;
    };
    // A tool without parameters accepts a missing or null `params` but refuses {} and []. A tool
    // with parameters needs the member even when each field has a default: Undo fails without
    // `params`, yet {} and [] both read. Members other than `name` and `params` are ignored. The
    // name may also be an object with a single key whose value is null.
    const Case cases[] = {
        {R"({"name":"Play"})", "#26"},
        {R"({"name":"Play","params":null})", "#26"},
        {R"({"name":"Play","params":{}})", "invalid type: map, expected unit variant Tool::Play"},
        {R"({"name":"Play","params":[]})", "invalid type: sequence, expected unit variant Tool::Play"},
        {R"({"name":"ListMarkers","params":{}})", "invalid type: map, expected unit variant Tool::ListMarkers"},
        {R"({"name":"AddClip"})", "missing field `params`"},
        {R"({"name":"Undo"})", "missing field `params`"},
        {R"({"name":"Undo","params":{}})", "#75"},
        {R"({"name":"Undo","params":[]})", "#75"},
        {R"({})", "missing field `name`"},
        {R"({"params":{"time":1}})", "missing field `name`"},
        {R"({"arguments":{"x":1},"id":"call_1","name":"Seek","params":{"time":3}})", "#29"},
        {R"({"name":{"Seek":null},"params":{"time":3}})", "#29"},
        {R"({"name":{}})", "invalid value: map, expected map with a single key"},
        {R"({"name":{"Play":null,"Seek":null}})", "invalid value: map, expected map with a single key"},
        {R"({"name":{"Seek":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"name":3})", "invalid type: integer `3`, expected string or map"},
        {R"({"name":null})", "invalid type: null, expected string or map"},
        {R"({"name":["Seek"]})", "invalid type: sequence, expected string or map"},
        {R"({"name":"SetOpacity","params":{"clip_id":"c"}})", "missing field `opacity`"},
        {R"({"name":"Seek","params":[3,4]})", "invalid length 2, expected fewer elements in array"},
        {R"({"name":"seek","params":{"time":3}})", unknown("seek")},
        {R"({"name":{"seek":null}})", unknown("seek")},
        {R"({"name":"Nope","params":7})", unknown("Nope")},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.text), c.want) << c.text;

    auto seek = deserialize_tool_from_json_value(
        std::move(json_value(R"({"name":"Seek","params":{"time":3}})").as_object()));
    ASSERT_TRUE(seek.has_value());
    // Reads the field back, since the index checks above show which tool was chosen but not what
    // was stored in it.
    EXPECT_EQ(std::get<SeekParams>(*seek).time, 3.0);
    auto undo =
        deserialize_tool_from_json_value(std::move(json_value(R"({"name":"Undo","params":[]})").as_object()));
    // An empty array leaves the step count at its default of 1.
    EXPECT_EQ(std::get<UndoParams>(*undo).steps, 1u);
}

// Members in a given order, keys possibly repeated.
std::string members(std::vector<std::pair<std::string, std::string_view>> list, Tool* out = nullptr) {
    // A vector keeps the order and the repeated keys that a call object read by key could not
    // show, so these cases go in as members rather than as one JSON text.
    std::vector<ToolCallMember> m;
    for (auto& [k, v] : list) m.push_back({k, json_value(v)});
    auto r = deserialize_tool_from_members(std::move(m));
    if (!r.has_value()) return r.error().text();
    // The caller's tool is written on success alone; after an error it keeps its earlier value.
    if (out != nullptr) *out = *r;
    return "#" + std::to_string(r->index());
}

TEST(ToolCall, MemberOrder) {
    Tool seek;
    // Arguments that come before the name are kept and read once the name is known, with the same
    // result as in the usual order.
    EXPECT_EQ(members({{"params", R"({"time":3})"}, {"name", R"("Seek")"}}, &seek), "#29");
    EXPECT_EQ(std::get<SeekParams>(seek).time, 3.0);
    struct Case {
        std::vector<std::pair<std::string, std::string_view>> list;
        std::string want;
    };
    // The order shows in the wording for surplus elements: [3,4] for Seek names "sequence" when
    // the arguments come first and "array" when the name does. Arguments held back are not checked
    // before the name, so an unknown name is reported even when `time` has the wrong type. A
    // repeated `name` or `params` is an error even if both copies are equal, and also when a
    // complete call came before it.
    const Case cases[] = {
        {{{"params", "null"}, {"name", R"("Play")"}}, "#26"},
        {{{"params", "{}"}, {"name", R"("Play")"}}, "invalid type: map, expected unit variant Tool::Play"},
        {{{"params", "[3,4]"}, {"name", R"("Seek")"}}, "invalid length 2, expected 1 element in sequence"},
        {{{"name", R"("Seek")"}, {"params", "[3,4]"}}, "invalid length 2, expected fewer elements in array"},
        {{{"params", R"({"time":"x"})"}, {"name", R"("Nope")"}}, unknown("Nope")},
        {{{"params", R"({"time":1})"}}, "missing field `name`"},
        {{{"params", R"({"time":1})"}, {"params", R"({"time":1})"}}, "duplicate field `params`"},
        {{{"name", R"("Seek")"}, {"name", R"("Seek")"}}, "duplicate field `name`"},
        {{{"name", R"("Seek")"}, {"params", R"({"time":1})"}, {"name", R"("Play")"}}, "duplicate field `name`"},
        {{{"params", R"({"time":1})"}, {"name", R"("Seek")"}, {"params", "{}"}}, "duplicate field `params`"},
        {{{"x", "1"}, {"name", R"("Undo")"}}, "missing field `params`"},
    };
    for (const auto& c : cases) EXPECT_EQ(members(c.list), c.want);

    Tool effect;
    // The inner `params` is a field of AddEffect and has nothing to do with the call's own member
    // of that name. Its object is kept as free JSON, which the comparison below confirms.
    EXPECT_EQ(members({{"params", R"({"clip_id":"c","clip_type":"video","effect_name":"blur","params":{"radius":5}})"},
                       {"name", R"("AddEffect")"}},
                      &effect),
              "#66");
    EXPECT_EQ(std::get<AddEffectParams>(effect).params, json_value(R"({"radius":5})"));
    Tool set;
    // Fields can be given by position. The null in last place counts as a value that is present,
    // so it is stored as JSON null and not reported as a missing field.
    EXPECT_EQ(members({{"params", R"(["c","video","e","p",null])"}, {"name", R"("SetEffectParam")"}}, &set), "#68");
    EXPECT_TRUE(std::get<SetEffectParamParams>(set).value.is_null());
}

}  // namespace
}  // namespace ve_tools
