// Records and values read from buffered content built directly, and the
// conversions between content and parsed values.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "params_test_support.hpp"
#include "ve_tools/params_from_content.hpp"

namespace ve_tools {
namespace {

using C = Content;
using testing::json_value;

// Entries keep their order and repeated keys stay in, which the duplicate-field cases below depend
// on. Keys are content too, so a key may be an integer, a float or bytes as well as text.
C map(std::vector<std::pair<C, C>> entries) { return C::map(ContentMap(entries.begin(), entries.end())); }
C seq(std::vector<C> items) { return C::seq(ContentSeq(items.begin(), items.end())); }
C text(std::string_view s) { return C::text(std::string(s)); }

// Turns results of different types into plain strings, so that one table can hold calls to many
// readers. A success shows as "<ok>" and its value is lost, so values are checked apart from the
// tables.
template <class T>
std::string outcome(const ParamsResult<T>& r) {
    return r.has_value() ? std::string("<ok>") : r.error().text();
}

// The four members an insert needs, with the extra ones placed behind them. An extra that repeats
// a field is therefore met second and is the one reported as a duplicate.
C insert_members(std::vector<std::pair<C, C>> extra = {}) {
    std::vector<std::pair<C, C>> entries = {{text("media_id"), text("m1")},
                                            {text("track_index"), C::u64(0)},
                                            {text("timeline_start"), C::u64(12)},
                                            {text("clip_type"), text("video")}};
    for (auto& e : extra) entries.push_back(std::move(e));
    return map(std::move(entries));
}

TEST(ContentRecords, InsertClipForms) {
    // The unknown member "note" is passed over, the integer 12 is taken as the number 12.0, and
    // the two members left out fall back to no value and to true.
    auto r = deserialize_insert_clip_params_from_content(insert_members({{text("note"), C::u64(1)}}));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->timeline_start, 12.0);
    EXPECT_FALSE(r->source_in.has_value());
    EXPECT_TRUE(r->ripple_all_tracks);

    // The same record by position: six of its seven fields in order. The null in fifth place
    // leaves source_in empty, and the missing seventh takes its default.
    r = deserialize_insert_clip_params_from_content(
        seq({text("m1"), C::u64(0), C::f64(12.5), text("audio"), C::unit(), C::f64(4.0)}));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->source_out, 4.0);
    EXPECT_TRUE(r->ripple_all_tracks);

    struct Case {
        std::string got;
        std::string_view want;
    };
    // The first seven elements are valid, so the error can come only from the one too many.
    std::vector<C> eight = {text("m1"), C::u64(0), C::f64(1), text("audio"), C::unit(), C::unit(), C::boolean(true),
                            C::u64(3)};
    const Case cases[] = {
        {outcome(deserialize_insert_clip_params_from_content(seq({text("m1"), C::u64(0)}))),
         "invalid length 2, expected struct InsertClipParams with 7 elements"},
        {outcome(deserialize_insert_clip_params_from_content(seq(eight))),
         "invalid length 8, expected 7 elements in sequence"},
        {outcome(deserialize_insert_clip_params_from_content(map({{text("media_id"), text("m1")},
                                                                  {text("track_index"), C::f64(1.0)}}))),
         "invalid type: floating point `1.0`, expected usize"},
        {outcome(deserialize_insert_clip_params_from_content(insert_members({{text("ripple_all_tracks"), C::unit()}}))),
         "invalid type: null, expected a boolean"},
        {outcome(deserialize_insert_clip_params_from_content(C::unit())),
         "invalid type: null, expected struct InsertClipParams"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ContentRecords, Keys) {
    // An unsigned integer key is a field's position, so 0 stands for media_id.
    auto by_index = deserialize_insert_clip_params_from_content(map({{C::u64(0), text("m1")},
                                                                     {text("track_index"), C::u64(0)},
                                                                     {text("timeline_start"), C::u64(1)},
                                                                     {text("clip_type"), text("video")}}));
    ASSERT_TRUE(by_index.has_value());
    EXPECT_EQ(by_index->media_id, "m1");

    struct Case {
        std::string got;
        std::string_view want;
    };
    // The text "0" is an unknown name and not a position, so media_id counts as missing. Position
    // 7 lies past the fields 0 to 6 and is passed over. The repeated media_id has a map as its
    // value, yet the duplicate is what gets reported. Keys given as bytes work like text, and "x"
    // is a second name for position_x, so giving both is a duplicate.
    const Case cases[] = {
        {outcome(deserialize_insert_clip_params_from_content(map({{text("0"), text("m1")}}))),
         "missing field `media_id`"},
        {outcome(deserialize_insert_clip_params_from_content(insert_members({{C::u64(7), C::u64(1)}}))), "<ok>"},
        {outcome(deserialize_insert_clip_params_from_content(insert_members({{C::u64(0), map({})}}))),
         "duplicate field `media_id`"},
        {outcome(deserialize_insert_clip_params_from_content(map({{C::i64(-1), text("m1")}}))),
         "invalid type: integer `-1`, expected field identifier"},
        {outcome(deserialize_insert_clip_params_from_content(map({{C::f64(0.0), text("m1")}}))),
         "invalid type: floating point `0.0`, expected field identifier"},
        {outcome(deserialize_insert_clip_params_from_content(map({{C::boolean(true), text("m1")}}))),
         "invalid type: boolean `true`, expected field identifier"},
        {outcome(deserialize_get_clip_info_params_from_content(
             map({{C::bytes("clip_id"), text("c")}, {text("clip_type"), text("audio")}}))),
         "<ok>"},
        {outcome(deserialize_add_text_params_from_content(map({{C::bytes("x"), C::u64(1)}, {text("position_x"), C::u64(2)}}))),
         "duplicate field `position_x`"},
        {outcome(deserialize_seek_params_from_content(map({{text("time"), C::u64(1)}, {text("time"), C::u64(2)}}))),
         "duplicate field `time`"},
        {outcome(deserialize_razor_all_params_from_content(seq({C::u64(12), C::u64(13)}))),
         "invalid length 2, expected 1 element in sequence"},
        {outcome(deserialize_slip_edit_params_from_content(seq({text("c1"), text("video"), C::f64(0.25), C::u64(1)}))),
         "invalid length 4, expected 3 elements in sequence"},
        {outcome(deserialize_slip_edit_params_from_content(seq({text("c1"), C::f64(0.25), text("video")}))),
         "invalid type: floating point `0.25`, expected string or map"},
        {outcome(deserialize_undo_params_from_content(seq({C::u64(2), C::u64(3)}))),
         "invalid length 2, expected 1 element in sequence"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

    // With no elements at all the record is still valid, and steps takes its default of 1.
    EXPECT_EQ(deserialize_undo_params_from_content(seq({}))->steps, 1u);
    // Fourteen elements are one too many, but the null in first place is reported: elements are
    // read in order, and the count is judged after them.
    std::vector<C> fourteen(14, C::unit());
    EXPECT_EQ(outcome(deserialize_add_text_params_from_content(seq(fourteen))),
              "invalid type: null, expected usize");
    // Now the first four are valid and the nulls fill up fields that may be empty, so reading gets
    // through all 13 and the surplus element is what fails.
    std::vector<C> full = {C::u64(0), C::u64(1), C::u64(2), text("t")};
    while (full.size() < 14) full.push_back(C::unit());
    EXPECT_EQ(outcome(deserialize_add_text_params_from_content(seq(full))),
              "invalid length 14, expected 13 elements in sequence");
    // Five elements in field order: the nulls leave their fields unset, as width shows, and the
    // integer 30 lands in frame_rate as 30.0.
    auto video = deserialize_export_video_params_from_content(
        seq({text("o1"), C::unit(), C::unit(), C::unit(), C::u64(30)}));
    ASSERT_TRUE(video.has_value());
    EXPECT_EQ(video->frame_rate, 30.0);
    EXPECT_FALSE(video->width.has_value());
}

TEST(ContentValues, ScalarsAndPairs) {
    struct Case {
        std::string got;
        std::string_view want;
    };
    // Bytes pass as a string if they are valid UTF-8, which FF is not. A wrong kind of content is
    // an "invalid type", while the right kind out of range is an "invalid value": -1 for an
    // unsigned number, or 4294967296, one more than a u32 holds. A pair words its error
    // differently for too few and too many elements.
    const Case cases[] = {
        {outcome(deserialize_string_from_content(C::bytes("abc"))), "<ok>"},
        {outcome(deserialize_string_from_content(C::bytes("\xFF"))), "invalid value: byte array, expected a string"},
        {outcome(deserialize_usize_from_content(C::i64(-1))), "invalid value: integer `-1`, expected usize"},
        {outcome(deserialize_u32_from_content(C::i64(-1))), "invalid value: integer `-1`, expected u32"},
        {outcome(deserialize_u32_from_content(C::u64(4294967296))), "invalid value: integer `4294967296`, expected u32"},
        {outcome(deserialize_set_clip_mute_params_from_content(seq({text("c"), C::bytes("x")}))),
         "invalid type: byte array, expected a boolean"},
        {outcome(deserialize_f64_pair_from_content(seq({}))), "invalid length 0, expected a tuple of size 2"},
        {outcome(deserialize_f64_pair_from_content(seq({C::u64(1), C::u64(2), C::u64(3)}))),
         "invalid length 3, expected 2 elements in sequence"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    EXPECT_EQ(*deserialize_string_from_content(C::bytes("abc")), "abc");
    // A signed integer is accepted for an unsigned target as long as it is not negative.
    EXPECT_EQ(*deserialize_usize_from_content(C::i64(5)), 5u);
    // 1e39 is beyond the largest float, about 3.4e38. It must come out as that largest value, not
    // as infinity or an error.
    EXPECT_EQ(deserialize_set_volume_params_from_content(seq({text("c"), C::f64(1e39)}))->volume,
              std::numeric_limits<float>::max());
    // The arrow goes through the result to the optional inside it: null is read successfully and
    // gives no number.
    EXPECT_FALSE(deserialize_f64_from_content(C::unit())->has_value());
}

TEST(ContentValues, Enumerations) {
    struct Case {
        std::string got;
        std::string_view want;
    };
    auto clip = [](C c) { return outcome(deserialize_clip_type_from_content(std::move(c))); };
    // A variant may be plain text or bytes, or a map with one key whose value is null or an empty
    // map. In the map the key may also be an index: 2 is out of range for two variants, while -1
    // is of the wrong type. A bare integer is refused. A byte that is not UTF-8 appears in the
    // message as the replacement character, EF BF BD. The last three rows show that
    // content_invalid_type accepts null but no map, not even an empty one.
    const Case cases[] = {
        {clip(text("video")), "<ok>"},
        {clip(map({{text("video"), C::unit()}})), "<ok>"},
        {clip(map({{text("video"), map({})}})), "<ok>"},
        {clip(map({{C::u64(2), C::unit()}})), "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {outcome(deserialize_marker_color_from_content(map({{C::u64(9), C::unit()}}))),
         "invalid value: integer `9`, expected variant index 0 <= i < 9"},
        {outcome(deserialize_transition_type_from_content(map({{C::u64(8), C::unit()}}))),
         "invalid value: integer `8`, expected variant index 0 <= i < 8"},
        {clip(map({{C::i64(-1), C::unit()}})), "invalid type: integer `-1`, expected variant identifier"},
        {clip(map({{C::bytes("\xFFx"), C::unit()}})), "unknown variant `\xEF\xBF\xBDx`, expected `video` or `audio`"},
        {clip(C::bytes("video")), "<ok>"},
        {clip(C::u64(0)), "invalid type: integer `0`, expected string or map"},
        {clip(map({{text("video"), C::u64(5)}})), "invalid type: integer `5`, expected unit"},
        {clip(map({{text("video"), map({{text("a"), C::u64(1)}})}})), "invalid type: map, expected unit"},
        {clip(map({{text("video"), C::unit()}, {text("audio"), C::unit()}})),
         "invalid value: map, expected map with a single key"},
        {outcome(content_invalid_type(map({}), "Tool", "Play")), "invalid type: map, expected unit variant Tool::Play"},
        {outcome(content_invalid_type(C::bytes("x"), "Tool", "Play")),
         "invalid type: byte array, expected unit variant Tool::Play"},
        {outcome(content_invalid_type(C::unit(), "Tool", "Play")), "<ok>"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    // Together with the range errors above, this fixes both sides of the limit: 1 is the last clip
    // type and 8 the last marker color.
    EXPECT_EQ(*deserialize_clip_type_from_content(map({{C::u64(1), C::unit()}})), ClipType::Audio);
    EXPECT_EQ(*deserialize_marker_color_from_content(map({{C::u64(8), C::unit()}})), MarkerColor::White);
    EXPECT_EQ(*deserialize_clip_type_from_content(map({{C::bytes("audio"), C::unit()}})), ClipType::Audio);
}

TEST(ContentConversion, BothWays) {
    // The numbers cover each way one is stored: -1 is signed, 18446744073709551615 is the largest
    // unsigned value, 2.5 is a float, and -0 has to become a float because an integer would lose
    // its sign. The members are written b before a but expected with a first.
    auto c = json_value_to_content(json_value(R"({"b":[null,true,-1,18446744073709551615,2.5,-0],"a":"t"})"));
    C want = map({{text("a"), text("t")},
                  {text("b"), seq({C::unit(), C::boolean(true), C::i64(-1), C::u64(18446744073709551615ull),
                                   C::f64(2.5), C::f64(-0.0)})}});
    EXPECT_EQ(c, want);
    // Needed besides the comparison above, because 0.0 and -0.0 compare equal as doubles. The path
    // leads to member "b", second in order, and its sixth item.
    EXPECT_TRUE(std::signbit(c.as_map()[1].second.as_seq()[5].as_f64()));

    struct Case {
        std::string got;
        std::string_view want;
    };
    // The first key of a map is held to a stricter rule than later ones. Bytes are refused in
    // first place whatever they hold, but further on they fail only when they are not UTF-8. The
    // wording differs too: "a string key" for the first, "a string" after it.
    const Case cases[] = {
        {outcome(deserialize_json_value_from_content(map({{C::u64(0), C::unit()}}))),
         "invalid type: integer `0`, expected a string key"},
        {outcome(deserialize_json_value_from_content(map({{C::bytes("a"), C::unit()}}))),
         "invalid type: byte array, expected a string key"},
        {outcome(deserialize_json_value_from_content(map({{text("a"), C::unit()}, {C::bytes("\xFF"), C::unit()}}))),
         "invalid value: byte array, expected a string"},
        {outcome(deserialize_json_value_from_content(map({{text("a"), C::unit()}, {C::u64(1), C::unit()}}))),
         "invalid type: integer `1`, expected a string"},
        {outcome(deserialize_json_value_from_content(seq({C::bytes("x")}))),
         "invalid type: byte array, expected any valid JSON value"},
    };
    for (const auto& c2 : cases) EXPECT_EQ(c2.got, c2.want);

    // The second "a" replaces the first without an error, unlike in records, where a repeated
    // field is refused. The bytes key "b" is accepted because it is not the first, and NaN, which
    // JSON cannot express, becomes null.
    auto later = deserialize_json_value_from_content(
        map({{text("a"), C::u64(1)}, {C::bytes("b"), C::u64(2)}, {text("a"), C::u64(3)},
             {text("n"), C::f64(std::numeric_limits<double>::quiet_NaN())}}));
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(*later, json_value(R"({"a":3,"b":2,"n":null})"));
}

}  // namespace
}  // namespace ve_tools
