/*
 * Pins the JSON text of effects, effect parameters, transitions and keyframe tracks, both as read
 * and as written. Accepted text goes through read_ok into model values, which are compared
 * directly or written back through a json::Writer and compared as exact strings. Rejected text
 * goes through read_message or read_result, whose returned wording is matched in full, so a
 * reworded error fails here just as a changed format does.
 */
#include "model_test_support.hpp"
#include "ve_core/effect.hpp"
#include "ve_core/keyframe.hpp"
#include "ve_core/transition.hpp"

#include <gtest/gtest.h>

namespace ve_core {
namespace {

using testing::read_message;

// finish() is called on an rvalue, so the writer is given up at that point; a fresh one is made
// per call and no text carries over between calls.
template <class T, class Write>
std::string write_with(const T& v, Write write) {
    json::Writer w;
    write(w, v);
    return std::move(w).finish().value();
}

std::string effects_round_trip(std::string_view text) {
    auto effects = testing::read_ok<std::vector<Effect>>(text, Effect::read_json);
    return write_with(effects, write_effects_json);
}

TEST(EffectJson, ListsRoundTripByteForByte) {
    const char* list = R"([{"id":"e1","effect_type":"blur","enabled":true,"params":{"radius":4.5}}])";
    EXPECT_EQ(effects_round_trip(list), list);
    const char* custom = R"([{"id":"e2","effect_type":{"custom":"glow 2"},"enabled":false,"params":{}}])";
    EXPECT_EQ(effects_round_trip(custom), custom);
    // Whole-number doubles are spelled 0.0 and 1.0 because the writer keeps the decimal point; a
    // bare 0 in this literal would break the byte comparison.
    const char* tracks = R"([{"property":"opacity","keyframes":[{"time":0.0,"value":1.0,"interpolation":"linear"}]}])";
    auto kt = testing::read_ok<std::vector<KeyframeTrack>>(tracks, KeyframeTrack::read_json);
    EXPECT_EQ(write_with(kt, write_keyframe_tracks_json), tracks);
}

TEST(EffectJson, EffectTypes) {
    // "ok" is what read_message gives for accepted input. A unit variant may be a bare string or
    // an object holding null, while custom needs an object with a string, and a second key in that
    // object is refused.
    const std::pair<std::string, std::string> cases[] = {
        {R"("custom")", "invalid type: unit variant, expected newtype variant"},
        {R"("Blur")",
         "unknown variant `Blur`, expected one of `blur`, `sharpen`, `color_correct`, `brightness`, `contrast`, "
         "`saturation`, `hue_shift`, `vignette`, `chromatic_aberration`, `noise`, `grain`, `glow`, `lut`, "
         "`equalizer`, `compressor`, `noise_reduction`, `reverb`, `delay`, `custom`"},
        {R"({"blur":null})", "ok"},
        {R"({"custom":null})", "invalid type: null, expected a string"},
        {R"({"custom":"x","y":1})", "expected value"},
        {R"({"blur":1})", "invalid type: integer `1`, expected unit"},
        {"7", "expected value"},
    };
    for (const auto& [in, text] : cases) EXPECT_EQ(read_message(in, read_json_effect_type), text) << in;
    // The table shows just that the object form is accepted; this checks that it gives the same
    // value as the plain unit variant.
    EXPECT_EQ(testing::read_ok<EffectType>(R"({"blur":null})", read_json_effect_type), EffectType::unit(EffectType::Kind::Blur));
}

TEST(EffectJson, ParametersAreUntaggedAndIntComesBackAsFloat) {
    // The key "a" appears twice on purpose: the later 2.5 replaces the 7. The text written below
    // lists a, b, c although b came first here, so output follows key order rather than input
    // order.
    auto params = testing::read_ok<EffectParams>(R"({"b":true,"a":7,"c":"x","a":2.5})", read_json_effect_params);
    EXPECT_EQ(params.at("a"), EffectParamValue(2.5));
    EXPECT_EQ(params.at("b"), EffectParamValue(true));
    EXPECT_EQ(params.at("c"), EffectParamValue(std::string("x")));
    Effect e{"e", EffectType::unit(EffectType::Kind::Glow), true, params};
    EXPECT_EQ(write_with(std::vector<Effect>{e}, write_effects_json),
              R"([{"id":"e","effect_type":"glow","enabled":true,"params":{"a":2.5,"b":true,"c":"x"}}])");

    // An integer parameter is written as 7 but read back as the double 7.0, so the second write
    // gives 7.0. Text holding whole-number parameters therefore changes once before it settles.
    e.params = {{"n", std::int64_t{7}}};
    auto once = write_with(std::vector<Effect>{e}, write_effects_json);
    EXPECT_NE(once.find(R"("params":{"n":7})"), std::string::npos);
    auto back = testing::read_ok<std::vector<Effect>>(once, Effect::read_json);
    EXPECT_EQ(back[0].params.at("n"), EffectParamValue(7.0));
    EXPECT_NE(write_with(back, write_effects_json).find(R"("params":{"n":7.0})"), std::string::npos);

    EXPECT_EQ(read_message(R"({"x":null})", read_json_effect_params),
              "data did not match any variant of untagged enum EffectParamValue");
    // read_result adds the position. Column 16 is the bracket closing the outer array, so the
    // nested value is read to its end before the mismatch is reported.
    EXPECT_EQ(testing::read_result(R"({"x":[1,{"y":2}]})", read_json_effect_params),
              "data did not match any variant of untagged enum EffectParamValue at line 1 column 16");
}

TEST(EffectJson, TransitionsAndKeyframes) {
    // A transition may be an object or a four-element array. The array form reports a wrong
    // length, the object form names the missing field, and a whole number is accepted as the
    // duration.
    const std::pair<std::string, std::string> transitions[] = {
        {R"(["fade",0.5,"left"])", "invalid length 3, expected struct Transition with 4 elements"},
        {R"({"transition_type":"fade","duration":0.5,"easing":"linear"})", "missing field `direction`"},
        {"null", "ok"},
        {R"(["iris",1,{"up":null},"ease_in_out"])", "ok"},
        {R"({"transition_type":"custom","duration":1,"direction":"up","easing":"linear"})",
         "unknown variant `custom`, expected one of `cross_dissolve`, `fade`, `wipe`, `slide`, `push`, `zoom`, `iris`"},
        {"5", "invalid type: integer `5`, expected struct Transition"},
    };
    for (const auto& [in, text] : transitions) EXPECT_EQ(read_message(in, Transition::read_json), text) << in;
    Transition t{TransitionKind::Fade, 0.5, TransitionDirection::Down, Easing::EaseIn};
    json::Writer w;
    t.write_json(w);
    EXPECT_EQ(w.text(), R"({"transition_type":"fade","duration":0.5,"direction":"down","easing":"ease_in"})");

    EXPECT_EQ(read_message(R"([{"property":"scale","keyframes":[]}])", KeyframeTrack::read_json),
              "unknown variant `scale`, expected one of `opacity`, `scale_x`, `scale_y`, `position_x`, "
              "`position_y`, `rotation`, `volume`, `pan`");
    EXPECT_EQ(read_message(R"([[0.5,1]])", read_json_keyframe_list), "invalid length 2, expected struct Keyframe with 3 elements");
    EXPECT_EQ(read_message(R"("Linear")", read_json_interpolation),
              "unknown variant `Linear`, expected one of `linear`, `bezier`, `hold`, `ease_in`, `ease_out`, `ease_in_out`");
    // The reader keeps the order of the text: time 2 stays ahead of time 1, so code that needs
    // sorted keyframes can't count on reading to sort them.
    auto unordered = testing::read_ok<std::vector<Keyframe>>(R"([[2,1,"hold"],[1,0,{"linear":null}]])", read_json_keyframe_list);
    ASSERT_EQ(unordered.size(), 2u);
    EXPECT_EQ(unordered[0].time, 2.0);
    EXPECT_EQ(unordered[1].interpolation, Interpolation::Linear);
}

}  // namespace
}  // namespace ve_core
