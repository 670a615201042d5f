// Effect names and aliases, parameters taken from JSON, and removal by type.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/sequence_builder.hpp"
#include "support/tool_run.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/log.hpp"
#include "ve_tools/effect_ops.hpp"

namespace ve_tools {
namespace {

using testing::SequenceBuilder;
using testing::TestContext;
using testing::refusal_text;
using testing::run_tool_json;
using Kind = ve_core::EffectType::Kind;

constexpr ClipType V = ClipType::Video;
constexpr ClipType A = ClipType::Audio;

// Throws on text that does not parse, so a mistyped fixture stops the test instead of reaching a
// tool as some other value.
ve_core::json::Value json(std::string_view text) {
    auto v = ve_core::json::parse_value(text);
    if (!v.has_value()) throw std::runtime_error("bad fixture");
    return std::move(*v);
}

// Points into the first video clip of the first sequence, so it needs a project that has one. It
// ignores the active index.
std::vector<ve_core::Effect>& effects(TestContext& t) { return t.project.sequences.front().video_clips.front().effects; }

TEST(EffectNames, AliasesInAnyCaseAndCustomNamesAsGiven) {
    // Known names and their aliases match whatever their case, with or without the underscore as
    // in ColorCorrect. A name that matches none becomes a custom type with its bytes kept as
    // given, so extra bytes after BLUR make it a custom name and not a blur.
    const std::pair<const char*, ve_core::EffectType> cases[] = {
        {"BLUR", ve_core::EffectType::unit(Kind::Blur)},
        {"EQ", ve_core::EffectType::unit(Kind::Equalizer)},
        {"Hue", ve_core::EffectType::unit(Kind::HueShift)},
        {"denoise", ve_core::EffectType::unit(Kind::NoiseReduction)},
        {"Echo", ve_core::EffectType::unit(Kind::Delay)},
        {"ColorCorrect", ve_core::EffectType::unit(Kind::ColorCorrect)},
        {"chromatic_aberration", ve_core::EffectType::unit(Kind::ChromaticAberration)},
        {"MyLook", ve_core::EffectType::make_custom("MyLook")},
        {"BLUR\xE2\x84\xAA", ve_core::EffectType::make_custom("BLUR\xE2\x84\xAA")},
        {"", ve_core::EffectType::make_custom("")},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(effect_ops::parse_effect_type(name), type) << name;
}

TEST(AddEffect, TakesNumbersFlagsAndTextsFromAnObject) {
    TestContext t(SequenceBuilder().video("v1", 0, 1).build());
    // The capture has to exist before the tool runs, or the message checked further down would be
    // missed.
    ve_core::log::Capture log;
    EXPECT_EQ(run_tool_json(t, AddEffectParams{"v1", V, "Blur",
                                               json(R"({"amount":0.5,"mode":"soft","on":true,"list":[1,2],"none":null,)"
                                                    R"("n":{"a":1},"i":3})")}),
              R"({"type":"Ok"})");
    // This refers into the clip's effect list, so it must not be read after the next effect is
    // added, which may move the list's storage.
    const auto& params = effects(t).front().params;
    // Seven keys go in and four stay. The list, the null and the nested object are dropped without
    // an error, and the call still answers Ok.
    ASSERT_EQ(params.size(), 4u);
    EXPECT_EQ(params.at("amount"), ve_core::EffectParamValue(0.5));
    EXPECT_EQ(params.at("mode"), ve_core::EffectParamValue(std::string("soft")));
    EXPECT_EQ(params.at("on"), ve_core::EffectParamValue(true));
    // Numbers are stored as doubles, so the integer 3 is kept as 3.0.
    EXPECT_EQ(params.at("i"), ve_core::EffectParamValue(3.0));
    EXPECT_TRUE(effects(t).front().enabled);
    EXPECT_TRUE(log.contains("ve_tools::effect_ops", spdlog::level::info, "Added effect 'Blur' to clip v1 (Video)"));

    // Parameters that are not an object are accepted too: the effect is added with none.
    EXPECT_EQ(run_tool_json(t, AddEffectParams{"v1", V, "MyLook", json("[1,2]")}), R"({"type":"Ok"})");
    EXPECT_TRUE(effects(t).back().params.empty());
    // The stored name is MyLook, so mylook matches nothing. Removing nothing still answers Ok, and
    // the size check is what shows that both effects are still there.
    EXPECT_EQ(run_tool_json(t, RemoveEffectParams{"v1", V, "mylook"}), R"({"type":"Ok"})");
    EXPECT_EQ(effects(t).size(), 2u) << "custom names compare byte for byte";
}

TEST(RemoveAndSet, ByTypeFirstEffectOnly) {
    TestContext t(SequenceBuilder().video("v1", 0, 1).audio("a1", 0, 1).build());
    // Two blurs with a glow between them, so that the tests below can tell a change to the first
    // match from a change to all of them.
    run_tool_json(t, AddEffectParams{"v1", V, "blur", {}});
    run_tool_json(t, AddEffectParams{"v1", V, "glow", {}});
    run_tool_json(t, AddEffectParams{"v1", V, "blur", {}});
    ve_core::log::Capture log;
    // Setting stops at the first blur, index 0, and the one at index 2 keeps its empty parameters.
    // The lookup ignores case, while the log line repeats the name as it was typed.
    EXPECT_EQ(run_tool_json(t, SetEffectParamParams{"v1", V, "BLUR", "radius", json("3")}), R"({"type":"Ok"})");
    EXPECT_EQ(effects(t)[0].params.at("radius"), ve_core::EffectParamValue(3.0));
    EXPECT_TRUE(effects(t)[2].params.empty());
    EXPECT_TRUE(log.contains("ve_tools::effect_ops", spdlog::level::info, "Set effect 'BLUR' param 'radius' on clip v1 to 3"));
    // Removal, unlike setting, takes every effect of the type: three become one, and the glow is
    // what remains.
    EXPECT_EQ(run_tool_json(t, RemoveEffectParams{"v1", V, "Blur"}), R"({"type":"Ok"})");
    ASSERT_EQ(effects(t).size(), 1u);
    EXPECT_EQ(effects(t)[0].effect_type, ve_core::EffectType::unit(Kind::Glow));
    // The audio clip has no effects, yet this is Ok. Setting a parameter on an effect that is not
    // there is refused instead.
    EXPECT_EQ(run_tool_json(t, RemoveEffectParams{"a1", A, "reverb"}), R"({"type":"Ok"})");

    TestContext none;
    // Index 3 selects no sequence, which listing does not need. The answer carries just the count
    // of 18; the names themselves go to the log.
    none.project.active_sequence_index = 3;
    ve_core::log::Capture list_log;
    EXPECT_EQ(run_tool_json(none, ListEffects{}), R"({"data":{"count":18},"type":"Count"})");
    EXPECT_TRUE(list_log.contains(
        "ve_tools::effect_ops", spdlog::level::info,
        "Available effects: [\"blur\", \"sharpen\", \"color_correct\", \"brightness\", \"contrast\", \"saturation\", "
        "\"hue_shift\", \"vignette\", \"chromatic_aberration\", \"noise\", \"grain\", \"glow\", \"lut\", "
        "\"equalizer\", \"compressor\", \"noise_reduction\", \"reverb\", \"delay\"]"));
}

TEST(EffectRefusals, LeaveTheProjectAsItWas) {
    const double nan = std::nan("");
    struct Case {
        Tool tool;
        const char* text;
    };
    // The first row pairs an unknown clip with a null value and expects the complaint about the
    // value, so the value's type is checked before the clip is looked up. In the fourth row v1
    // exists, but as a video clip, so a search among audio clips must not find it.
    const Case cases[] = {
        {SetEffectParamParams{"zz", V, "blur", "x", json("null")}, "Unsupported parameter value type"},
        {SetEffectParamParams{"v1", V, "blur", "x", json("[1]")}, "Unsupported parameter value type"},
        {SetEffectParamParams{"v1", V, "glow", "x", json("1")}, "Effect not found on clip"},
        {SetEffectParamParams{"v1", A, "blur", "x", json("1")}, "Audio clip not found"},
        {SetEffectParamParams{"v1", V, "blur", "radius", ve_core::json::Value(nan)},
         "Invalid radius: not a finite number"},
        {AddEffectParams{"v1", V, "blur", json(R"({"ok":1})")}, "<succeeded>"},
        {AddEffectParams{"zz", V, "blur", {}}, "Video clip not found"},
        {RemoveEffectParams{"zz", A, "blur"}, "Audio clip not found"},
    };
    for (const auto& c : cases) {
        TestContext t(SequenceBuilder().video("v1", 0, 1).build());
        // Each project starts with one blur, so rows naming blur get past the effect lookup and
        // the glow row fails there.
        run_tool_json(t, AddEffectParams{"v1", V, "blur", {}});
        // The marked row is a counterpart that must succeed: the same kind of call with a finite
        // number, adding a second blur beside the first.
        if (std::string_view(c.text) == "<succeeded>") {
            EXPECT_EQ(run_tool_json(t, c.tool), R"({"type":"Ok"})");
            continue;
        }
        EXPECT_EQ(refusal_text(t, c.tool), c.text);
    }
    // JSON text has no way to write infinity, so the object is built empty and the value put in by
    // hand.
    AddEffectParams with_nan{"v1", V, "blur", ve_core::json::Value(ve_core::json::Object{})};
    with_nan.params->as_object().emplace("amount", ve_core::json::Value(std::numeric_limits<double>::infinity()));
    TestContext t(SequenceBuilder().video("v1", 0, 1).build());
    EXPECT_EQ(refusal_text(t, with_nan), "Invalid amount: not a finite number");
    // Index 1 is past the single sequence. The call is otherwise a valid one, so the missing
    // sequence is the reason for the refusal.
    t.project.active_sequence_index = 1;
    EXPECT_EQ(refusal_text(t, AddEffectParams{"v1", V, "blur", {}}), "No active sequence");
}

}  // namespace
}  // namespace ve_tools
