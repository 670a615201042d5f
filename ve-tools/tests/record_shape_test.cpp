// Object form, array form and the order in which failures are reported.
#include <gtest/gtest.h>

#include "params_test_support.hpp"

namespace ve_tools {
namespace {

using testing::read_error;
using testing::read_ok;

// The fallback message names the record rather than a field, so the same four checks would fail in
// the same way for other records; the redo line shows that the name comes from the record being
// read. Scalars are quoted with their kind and value, while null has no value to show.
TEST(RecordShape, ValuesThatAreNeitherObjectNorArrayNameTheRecord) {
    EXPECT_EQ(read_error(deserialize_split_clip_params_from_json_value, "null"),
              "invalid type: null, expected struct SplitClipParams");
    EXPECT_EQ(read_error(deserialize_split_clip_params_from_json_value, "5"),
              "invalid type: integer `5`, expected struct SplitClipParams");
    EXPECT_EQ(read_error(deserialize_split_clip_params_from_json_value, "\"x\""),
              "invalid type: string \"x\", expected struct SplitClipParams");
    EXPECT_EQ(read_error(deserialize_split_clip_params_from_json_value, "true"),
              "invalid type: boolean `true`, expected struct SplitClipParams");
    EXPECT_EQ(read_error(deserialize_redo_params_from_json_value, "\"x\""),
              "invalid type: string \"x\", expected struct RedoParams");
}

// An array carries no keys, so position alone decides the field. Trailing optional or defaulted
// fields may be left off: four elements are enough for AddClipParams although it has six fields,
// because source_in and source_out come last.
TEST(RecordShape, ArrayFormFillsFieldsInDeclaredOrder) {
    auto from_array = read_ok(deserialize_add_clip_params_from_json_value, R"(["m1",0,2.5,"audio"])");
    auto from_object = read_ok(deserialize_add_clip_params_from_json_value,
                               R"({"media_id":"m1","track_index":0,"timeline_start":2.5,"clip_type":"audio"})");
    EXPECT_EQ(from_array, from_object);
    EXPECT_EQ(from_array.clip_type, ClipType::Audio);
    EXPECT_FALSE(from_array.source_in.has_value());

    // With four of seven elements, ripple_all_tracks falls back to its default, which is true
    // here, unlike most flags of these records. The next read must therefore pass false to prove
    // that the seventh position is really taken.
    auto insert = read_ok(deserialize_insert_clip_params_from_json_value, R"(["m",0,1,"video"])");
    EXPECT_TRUE(insert.ripple_all_tracks);
    // Each null holds the place of an optional field so that false lands in the seventh position.
    // Without the two nulls, false would be read as source_in.
    insert = read_ok(deserialize_insert_clip_params_from_json_value, R"(["m",0,1,"video",null,null,false])");
    EXPECT_FALSE(insert.ripple_all_tracks);
    EXPECT_FALSE(insert.source_in.has_value());
    EXPECT_FALSE(insert.source_out.has_value());

    EXPECT_EQ(read_ok(deserialize_add_track_params_from_json_value, R"(["video"])").kind, TrackKind::Video);

    // The null skips target_track and lets 3 reach target_time. The integer 3 is accepted for a
    // floating point field and becomes 3.0.
    auto duplicate = read_ok(deserialize_duplicate_clip_params_from_json_value, R"(["c1","video",null,3])");
    EXPECT_FALSE(duplicate.target_track.has_value());
    EXPECT_EQ(duplicate.target_time, 3.0);
}

// Two different length messages exist. Too few elements are reported with the record's full field
// count, 6 for AddClipParams, even though four would have been enough. Too many are reported with
// the actual length and no record name, so seven elements give length 7. A null in a required
// position is no length error: in the last case output_path is read, then time refuses null with a
// type error.
TEST(RecordShape, ArrayLengthFailures) {
    // The result of each read is a temporary, so `got` owns its string; `want` can be a view
    // because it only ever points at a literal.
    struct Case {
        std::string got;
        std::string_view want;
    };
    const Case cases[] = {
        {read_error(deserialize_add_clip_params_from_json_value, R"(["m1",0,2.5])"),
         "invalid length 3, expected struct AddClipParams with 6 elements"},
        {read_error(deserialize_add_clip_params_from_json_value, R"(["m1",0,2.5,"audio",1,2,3])"),
         "invalid length 7, expected fewer elements in array"},
        {read_error(deserialize_add_track_params_from_json_value, "[]"),
         "invalid length 0, expected struct AddTrackParams with 3 elements"},
        {read_error(deserialize_crop_clip_params_from_json_value, R"(["c1",1,0,0])"),
         "invalid length 4, expected struct CropClipParams with 5 elements"},
        {read_error(deserialize_seek_params_from_json_value, "[3,4]"),
         "invalid length 2, expected fewer elements in array"},
        {read_error(deserialize_seek_params_from_json_value, "[]"),
         "invalid length 0, expected struct SeekParams with 1 element"},
        {read_error(deserialize_undo_params_from_json_value, "[3,4]"),
         "invalid length 2, expected fewer elements in array"},
        {read_error(deserialize_insert_clip_params_from_json_value, R"(["m1",0])"),
         "invalid length 2, expected struct InsertClipParams with 7 elements"},
        {read_error(deserialize_add_text_params_from_json_value, R"([0,1.5,3])"),
         "invalid length 3, expected struct AddTextParams with 13 elements"},
        {read_error(deserialize_export_frame_params_from_json_value, R"(["o",null])"),
         "invalid type: null, expected f64"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// A record reads from [] and {} when none of its fields is required. Fields left out keep the
// values of a default constructed record, which for steps is 1 and not 0.
TEST(RecordShape, RecordsWithoutRequiredFieldsReadFromEmptyForms) {
    EXPECT_EQ(read_ok(deserialize_undo_params_from_json_value, "[]").steps, 1u);
    EXPECT_EQ(read_ok(deserialize_undo_params_from_json_value, "{}").steps, 1u);
    EXPECT_EQ(read_ok(deserialize_undo_params_from_json_value, "[3]").steps, 3u);
    EXPECT_EQ(read_ok(deserialize_redo_params_from_json_value, "{}").steps, 1u);
    EXPECT_EQ(read_ok(deserialize_get_history_params_from_json_value, "[]"), GetHistoryParams{});
    EXPECT_EQ(read_ok(deserialize_list_clips_params_from_json_value, "{}"), ListClipsParams{});
    EXPECT_EQ(read_ok(deserialize_list_clips_params_from_json_value, "[]"), ListClipsParams{});
}

// Reading an object has two stages: members present are converted first, and absent fields are
// looked for afterwards. Each case holds one or more faults and pins which of them is reported,
// since callers see a single error.
TEST(RecordShape, ObjectFormFailureOrder) {
    struct Case {
        std::string got;
        std::string_view want;
    };
    // In the first case both track_index and clip_type are absent. Declared order names
    // track_index, whereas alphabetical order would have named clip_type. In the case with two bad
    // values, track_index stands first in the text, yet media_id is reported, so text order does
    // not matter. The usize cases split by cause: -1 is an integer out of range and gives an
    // invalid value, while 1.5 and "2" are of the wrong type and are not converted.
    const Case cases[] = {
        // Missing fields are named in declared order, after every member was read.
        {read_error(deserialize_add_clip_params_from_json_value, R"({"media_id":"m1","timeline_start":2})"),
         "missing field `track_index`"},
        {read_error(deserialize_add_clip_params_from_json_value,
                    R"({"media_id":"m1","track_index":0,"timeline_start":2})"),
         "missing field `clip_type`"},
        // Of two bad values the one under the smaller key wins.
        {read_error(deserialize_add_clip_params_from_json_value, R"({"track_index":-1,"media_id":5})"),
         "invalid type: integer `5`, expected a string"},
        // A bad value beats a missing field.
        {read_error(deserialize_add_transition_params_from_json_value,
                    R"({"clip_id":"c","clip_type":"video","edge":"start","duration":"x"})"),
         "invalid type: string \"x\", expected f64"},
        // Keys are exact bytes.
        {read_error(deserialize_seek_params_from_json_value, R"({"Time":1})"), "missing field `time`"},
        {read_error(deserialize_slip_edit_params_from_json_value, R"({"clipId":"c1","clip_type":"video","delta":1})"),
         "missing field `clip_id`"},
        {read_error(deserialize_set_position_params_from_json_value,
                    R"({"clip_id":"c","position_x":1,"position_y":2})"),
         "missing field `x`"},
        {read_error(deserialize_get_clip_info_params_from_json_value, "{}"), "missing field `clip_id`"},
        {read_error(deserialize_paste_clips_params_from_json_value, R"({"track_index":0,"timeline_start":1})"),
         "missing field `track_kind`"},
        {read_error(deserialize_copy_clips_params_from_json_value, R"({"clip_ids":[]})"),
         "missing field `clip_types`"},
        {read_error(deserialize_move_clip_params_from_json_value,
                    R"({"clip_id":"c","clip_type":"video","new_track_index":-1})"),
         "invalid value: integer `-1`, expected usize"},
        {read_error(deserialize_move_clip_params_from_json_value,
                    R"({"clip_id":"c","clip_type":"video","new_track_index":1.5})"),
         "invalid type: floating point `1.5`, expected usize"},
        {read_error(deserialize_move_clip_params_from_json_value,
                    R"({"clip_id":"c","clip_type":"video","new_track_index":"2"})"),
         "invalid type: string \"2\", expected usize"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// A skipped member is not checked at all. The nested "note" is ignored, and "Time" holds a string
// that would be a type error if the key were matched to time without regard to case.
TEST(RecordShape, UnknownKeysAreSkipped) {
    auto seek = read_ok(deserialize_seek_params_from_json_value, R"({"time":4,"note":{"deep":[1,2]},"Time":"x"})");
    EXPECT_EQ(seek.time, 4.0);
    // Slip and slide are separate record types with the same three fields, so they are compared
    // field by field and not as whole records.
    auto slip = read_ok(deserialize_slip_edit_params_from_json_value, R"({"clip_id":"c","clip_type":"audio","delta":1})");
    auto slide =
        read_ok(deserialize_slide_edit_params_from_json_value, R"({"clip_id":"c","clip_type":"audio","delta":1})");
    EXPECT_EQ(slip.clip_id, slide.clip_id);
    EXPECT_EQ(slip.delta, slide.delta);
    // An explicit null leaves new_track_index empty, just as leaving the key out would, and the
    // absent move_linked takes its default of false.
    auto move = read_ok(deserialize_move_clip_params_from_json_value,
                        R"({"clip_id":"c","clip_type":"video","new_timeline_start":3,"new_track_index":null})");
    EXPECT_EQ(move.new_timeline_start, 3.0);
    EXPECT_FALSE(move.new_track_index.has_value());
    EXPECT_FALSE(move.move_linked);
}

// Removing a track also deletes its clips unless told otherwise, which makes delete_clips the one
// flag here that defaults to true. Changing a default alters what a short request does without any
// error, so each one is pinned.
TEST(RecordShape, DefaultsOfFlagsAndCounts) {
    EXPECT_FALSE(read_ok(deserialize_delete_clip_params_from_json_value, R"(["c","video"])").delete_linked);
    EXPECT_FALSE(read_ok(deserialize_nudge_clip_params_from_json_value, R"(["c","video",1])").in_frames);
    EXPECT_TRUE(read_ok(deserialize_remove_track_params_from_json_value, R"(["audio",0])").delete_clips);
    EXPECT_EQ(read_ok(deserialize_step_frame_params_from_json_value, R"({"direction":"backward"})").frames, 1u);
    EXPECT_FALSE(read_ok(deserialize_set_speed_params_from_json_value, R"(["c",2])").ripple);
    // Required means that the key is present, not that the list has content: two empty arrays
    // pass, while leaving clip_types out is a missing field.
    auto copy = read_ok(deserialize_copy_clips_params_from_json_value, R"({"clip_ids":[],"clip_types":[]})");
    EXPECT_TRUE(copy.clip_ids.empty());
    EXPECT_TRUE(copy.clip_types.empty());
}

// AddTextParams accepts x and y as second names for position_x and position_y. Both names fill one
// field, so giving both in one object is a duplicate, and the message uses the declared name
// whichever key was written.
TEST(RecordShape, AliasKeysAndDuplicates) {
    auto text = read_ok(deserialize_add_text_params_from_json_value,
                        R"({"track_index":0,"timeline_start":1.5,"duration":3,"text":"t","x":120,"y":40})");
    AddTextParams want;
    want.track_index = 0;
    want.timeline_start = 1.5;
    want.duration = 3;
    want.text = "t";
    want.position_x = 120.0;
    want.position_y = 40.0;
    EXPECT_EQ(text, want);

    // The array form stops after the four required fields, so the expected record is the same one
    // with both positions emptied again.
    want.position_x.reset();
    want.position_y.reset();
    EXPECT_EQ(read_ok(deserialize_add_text_params_from_json_value, R"([0,1.5,3,"t"])"), want);

    // Holds the four required members without braces, so that each case can append its own and
    // fail only for the reason it tests.
    const std::string_view base = R"("track_index":0,"timeline_start":1.5,"duration":3,"text":"t")";
    struct Case {
        std::string members;
        std::string_view want;
    };
    // A null still counts as an occurrence, so "x":null followed by "position_x":2 is a duplicate
    // although only one value was given. "alignment" is no key of this record, whose field is
    // align, and is therefore skipped. 2.0 is refused for a usize even though it is a whole
    // number.
    const Case cases[] = {
        {R"("x":1,"position_x":2)", "duplicate field `position_x`"},
        {R"("x":null,"position_x":2)", "duplicate field `position_x`"},
        {R"("x":1,"position_x":null)", "duplicate field `position_x`"},
        {R"("y":null,"position_y":1)", "duplicate field `position_y`"},
        {R"("alignment":"left")", "<ok>"},
        {R"("track_index":2.0)", "invalid type: floating point `2.0`, expected usize"},
    };
    for (const auto& c : cases) {
        std::string object = "{" + std::string(base) + "," + c.members + "}";
        // A repeated key in the text keeps the later value, so the bad index replaces the good one.
        EXPECT_EQ(read_error(deserialize_add_text_params_from_json_value, object), c.want) << object;
    }
    // StyleTextParams has the opposite spelling: its field is alignment, so "align" is the unknown
    // key and the record equals one with only clip_id set.
    StyleTextParams style;
    style.clip_id = "c";
    EXPECT_EQ(read_ok(deserialize_style_text_params_from_json_value, R"({"clip_id":"c","align":"left"})"), style);
}

// A key that matches no field gives the number of fields as its position, one past the last index:
// 4 for LinkClipsParams and 13 for AddTextParams. An alias gives the position of its field, so y
// and position_y are both 9.
TEST(RecordShape, FieldPositionsFollowTheTable) {
    EXPECT_EQ(params_field_position<LinkClipsParams>("clip_id_1"), 0u);
    EXPECT_EQ(params_field_position<LinkClipsParams>("clip_type_1"), 1u);
    EXPECT_EQ(params_field_position<LinkClipsParams>("clip_id_2"), 2u);
    EXPECT_EQ(params_field_position<LinkClipsParams>("clip_type_2"), 3u);
    EXPECT_EQ(params_field_position<LinkClipsParams>("clip_id"), 4u);
    EXPECT_EQ(params_field_position<AddTextParams>("x"), 8u);
    EXPECT_EQ(params_field_position<AddTextParams>("y"), 9u);
    EXPECT_EQ(params_field_position<AddTextParams>("position_y"), 9u);
    EXPECT_EQ(params_field_position<AddTextParams>("Clip_Id"), 13u);
    // The key is two bytes long, x and a zero byte. It must not match x, which shows that the
    // whole length is compared and not just the part before the zero.
    EXPECT_EQ(params_field_position<AddTextParams>(std::string_view("x\0", 2)), 13u);
    for (auto key : {"clip_id", "clip_type", "delta"}) {
        EXPECT_EQ(params_field_position<SlipEditParams>(key), params_field_position<SlideEditParams>(key));
    }
    EXPECT_EQ(params_field_position<SlipEditParams>("delta"), 2u);
}

// Tools without parameters take null and nothing else, not even an empty object or array.
// Containers are named as map or sequence without their content, while scalars show their value.
TEST(RecordShape, UnitVariantsTakeOnlyNull) {
    using testing::json_value;
    EXPECT_TRUE(check_unit_variant_params(json_value("null"), "Tool", "Play").has_value());
    auto text = [](std::string_view v, std::string_view variant) {
        auto r = check_unit_variant_params(json_value(v), "Tool", variant);
        return r.has_value() ? std::string("<ok>") : r.error().text();
    };
    EXPECT_EQ(text("{}", "Play"), "invalid type: map, expected unit variant Tool::Play");
    EXPECT_EQ(text("[]", "Play"), "invalid type: sequence, expected unit variant Tool::Play");
    EXPECT_EQ(text("0", "ListMarkers"), "invalid type: integer `0`, expected unit variant Tool::ListMarkers");
    // The assertion has to stop the test on an unexpected success, because the next line reads the
    // error.
    auto r = check_unit_variant_params(json_value("false"), "Tool", "Pause");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ToolParamsErrorKind::InvalidType);
}

TEST(RecordShape, ErrorKindsFollowTheTexts) {
    // The reader is a generic parameter because every record has its own function type.
    auto kind = [](auto read, std::string_view text) {
        auto r = read(testing::json_value(text));
        return r.has_value() ? ToolParamsErrorKind{} : r.error().kind;
    };
    // One record gives three kinds from three inputs: 5 has the wrong shape, [] is too short and
    // {} lacks time. The negative step count shows that range errors keep their kind in the array
    // form too.
    EXPECT_EQ(kind(deserialize_seek_params_from_json_value, "5"), ToolParamsErrorKind::InvalidType);
    EXPECT_EQ(kind(deserialize_seek_params_from_json_value, "[]"), ToolParamsErrorKind::InvalidLength);
    EXPECT_EQ(kind(deserialize_seek_params_from_json_value, "{}"), ToolParamsErrorKind::MissingField);
    EXPECT_EQ(kind(deserialize_undo_params_from_json_value, "[-1]"), ToolParamsErrorKind::InvalidValue);
    EXPECT_EQ(kind(deserialize_add_text_params_from_json_value, R"({"x":1,"position_x":1})"),
              ToolParamsErrorKind::DuplicateField);
    EXPECT_EQ(kind(deserialize_step_frame_params_from_json_value, R"({"direction":"up"})"),
              ToolParamsErrorKind::UnknownVariant);
}

// Proves that reading takes over string storage instead of copying it. At 1000 characters the text
// cannot sit inside the string object, so it lives in its own buffer, and a move keeps that
// buffer's address while a copy would get a new one.
TEST(RecordShape, LongTextsMoveIntoTheRecord) {
    ve_core::json::Object members;
    members.emplace("clip_id", ve_core::json::Value(std::string(1000, 'c')));
    members.emplace("text", ve_core::json::Value(std::string(1000, 't')));
    ve_core::json::Value value(std::move(members));
    // The addresses must be taken after the members are in their final value and before that value
    // is moved into the reader. They are only compared later, by pointer and not by content.
    const char* clip_id = value.find("clip_id")->as_string().data();
    const char* body = value.find("text")->as_string().data();
    auto r = deserialize_edit_text_params_from_json_value(std::move(value));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->clip_id.data(), clip_id);
    EXPECT_EQ(r->text.data(), body);
}

}  // namespace
}  // namespace ve_tools
