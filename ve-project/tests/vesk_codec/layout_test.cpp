/*
 * Pins the strings that stand for enumerators in a stored project, and the identity of the
 * project's root map. One template checks a table in both directions and its length; further tests
 * cover strings that must be refused and the root's id, type and presence.
 */
#include <gtest/gtest.h>

#include "ve_project/vesk_codec/layout.hpp"
#include "ve_project/vesk_codec/primitives.hpp"

namespace ve_project::vesk_codec {
namespace {

// The string at position i must belong to the enumerator with value i, so for TrackKind "video" is
// 0 and "audio" is 1. This needs enumerators that count up from zero without gaps. E appears in no
// parameter, so callers have to name it.
template <class E>
void expect_round_trip(std::initializer_list<std::string_view> strings) {
    std::size_t i = 0;
    for (std::string_view s : strings) {
        const auto value = static_cast<E>(i++);
        EXPECT_EQ(layout_name(value), s);
        EXPECT_EQ(layout_value<E>(s), value) << s;
    }
    // The loop walks only the strings given here, so an extra table entry would pass unnoticed
    // without this check.
    EXPECT_EQ(std::size(LayoutNames<E>::names), strings.size());
}

// A new enumerator needs its string added at the matching position, or the length check fails.
TEST(LayoutTables, EveryEnumerationRoundTripsInVariantOrder) {
    using namespace ve_core;
    expect_round_trip<TrackKind>({"video", "audio"});
    expect_round_trip<CaptionStyle>({"karaoke_highlight", "word_reveal", "bold_green", "boxed"});
    expect_round_trip<TextAlign>({"left", "center", "right"});
    expect_round_trip<VerticalAlign>({"top", "middle", "bottom"});
    expect_round_trip<SequenceMarkerColor>(
        {"blue", "red", "orange", "yellow", "green", "cyan", "purple", "pink", "white"});
    expect_round_trip<Interpolation>({"linear", "bezier", "hold", "ease_in", "ease_out", "ease_in_out"});
    expect_round_trip<AnimatableProperty>(
        {"opacity", "scale_x", "scale_y", "position_x", "position_y", "rotation", "volume", "pan"});
    expect_round_trip<TransitionKind>({"cross_dissolve", "fade", "wipe", "slide", "push", "zoom", "iris"});
    expect_round_trip<TransitionDirection>({"left", "right", "up", "down"});
    expect_round_trip<Easing>({"linear", "ease_in", "ease_out", "ease_in_out"});
    expect_round_trip<EffectType::Kind>({"blur", "sharpen", "color_correct", "brightness", "contrast",
                                         "saturation", "hue_shift", "vignette", "chromatic_aberration", "noise",
                                         "grain", "glow", "lut", "equalizer", "compressor", "noise_reduction",
                                         "reverb", "delay", "custom"});
}

TEST(LayoutTables, OnlyExactStoredStringsMatch) {
    using namespace ve_core;
    EXPECT_FALSE(layout_value<TrackKind>("Video").has_value());
    EXPECT_FALSE(layout_value<SequenceMarkerColor>("WHITE").has_value());
    EXPECT_FALSE(layout_value<Easing>("").has_value());
    // The stored form is "cross_dissolve"; part of a name does not match, just as other letter
    // case does not.
    EXPECT_FALSE(layout_value<TransitionKind>("dissolve").has_value());
}

TEST(LayoutRoot, TheProjectRootIsAMapWithAnInlineName) {
    const vesk::ContainerID id = project_root_id();
    EXPECT_TRUE(id.name().is_inline());
    EXPECT_EQ(id.name().size(), 7u);
    EXPECT_EQ(id.get_type(), vesk::ContainerType::Map);
    vesk::VeskDoc doc = vesk::doc_api::new_doc();
    auto root = project_root(doc);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->id(), id);
    // The map exists as soon as project_root has been asked for it, with no write needed.
    EXPECT_TRUE(doc.has_container(id));
}

}  // namespace
}  // namespace ve_project::vesk_codec
