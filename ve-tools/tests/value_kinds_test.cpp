// How each kind of field value is accepted or refused, and the word sets.
#include <cfloat>
#include <cmath>

#include <gtest/gtest.h>

#include "params_test_support.hpp"
#include "ve_core/json/writer.hpp"

namespace ve_tools {
namespace {

using testing::json_value;
using testing::read_error;
using testing::read_ok;

// Feeds small pieces of JSON to the parameter readers and compares the values they give, or the
// exact words of their refusals. The refusal tests collect results in tables of this type, with
// the text that came back beside the text that is wanted; "<ok>" stands for input that was
// accepted. A field is tested by placing its value in an object whose other fields are valid, so
// that the answer is about that field. Later tests look at the converted values through read_ok,
// and call the readers for single values directly on the result of json_value.
struct KindCase {
    std::string got;
    std::string_view want;
};

// A one-field object around `value`, read by `read`.
template <class R>
std::string with_field(ParamsResult<R> (*read)(ve_core::json::Value), std::string_view prefix, std::string_view key,
                       std::string_view value) {
    // The prefix goes in front of the key as it is, so it must end in a comma or be empty. The
    // value is JSON text too: a string needs its own quotes, so 5 gives {"time":5} and "5" with
    // its quotes gives {"time":"5"}.
    std::string text = "{" + std::string(prefix) + "\"" + std::string(key) + "\":" + std::string(value) + "}";
    return read_error(read, text);
}

TEST(ValueKinds, RefusalsNameTheKind) {
    // An unsigned 64-bit field. 18446744073709551615 is 2^64 - 1, the largest value accepted; one
    // more no longer fits an integer and is read as a floating point number, which is why the
    // refusal speaks of the type and not of the value. "-0" is read as -0.0 and refused in the
    // same way, and "2.0" is refused although it is a whole number.
    auto paste = [](std::string_view v) {
        return with_field(deserialize_paste_clips_params_from_json_value, R"("timeline_start":0,"track_kind":"video",)",
                          "track_index", v);
    };
    // An unsigned 32-bit field that may be left empty. 4294967296 is 2^32 and still an integer, so
    // here the value is refused and not the type. Null is accepted.
    auto export_width = [](std::string_view v) {
        return with_field(deserialize_export_video_params_from_json_value, R"("output_path":"o",)", "width", v);
    };
    // A floating point field takes a whole number such as 5, but neither null nor a number written
    // as a string.
    auto seek = [](std::string_view v) { return with_field(deserialize_seek_params_from_json_value, "", "time", v); };
    auto volume = [](std::string_view v) {
        return with_field(deserialize_set_volume_params_from_json_value, R"("clip_id":"c",)", "volume", v);
    };
    // There is no conversion to a boolean, neither from 1 nor from the word "true" in quotes.
    auto mute = [](std::string_view v) {
        return with_field(deserialize_set_clip_mute_params_from_json_value, R"("clip_id":"c",)", "muted", v);
    };
    // A pair must have exactly two numbers. Too few are reported against the tuple size, too many
    // with the text about fewer elements, so the two wrong lengths have different wording.
    auto range = [](std::string_view v) {
        return with_field(deserialize_list_clips_params_from_json_value, "", "time_range", v);
    };
    // A list of pairs. A wrong pair inside the list gives the same text as a single wrong pair,
    // without saying where in the list it stood.
    auto keep = [](std::string_view v) {
        return with_field(deserialize_apply_keep_spans_params_from_json_value, "", "keep", v);
    };
    // Tests an element inside a list: one negative index is enough to refuse the whole input.
    auto gap = [](std::string_view v) {
        return with_field(deserialize_create_gap_params_from_json_value, R"("time":0,"duration":1,)", "track_indices",
                          v);
    };
    // Covers the kinds field by field. The entries for "frames", "delete_clips" and
    // "ripple_all_tracks" show that an explicit null is refused there, unlike for "width". The
    // last entry has a valid "param_name" and lacks "value", so the refusal names the field that
    // is missing.
    const KindCase cases[] = {
        {paste("3"), "<ok>"},
        {paste("2.0"), "invalid type: floating point `2.0`, expected usize"},
        {paste("-1"), "invalid value: integer `-1`, expected usize"},
        {paste("-0"), "invalid type: floating point `-0.0`, expected usize"},
        {paste("18446744073709551615"), "<ok>"},
        {paste("18446744073709551616"), "invalid type: floating point `18446744073709552000.0`, expected usize"},
        {export_width("4294967295"), "<ok>"},
        {export_width("4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {export_width("-1"), "invalid value: integer `-1`, expected u32"},
        {export_width("192.5"), "invalid type: floating point `192.5`, expected u32"},
        {export_width("null"), "<ok>"},
        {seek("5"), "<ok>"},
        {seek("null"), "invalid type: null, expected f64"},
        {seek("\"5\""), "invalid type: string \"5\", expected f64"},
        {volume("\"x\""), "invalid type: string \"x\", expected f32"},
        {mute("\"true\""), "invalid type: string \"true\", expected a boolean"},
        {mute("1"), "invalid type: integer `1`, expected a boolean"},
        {with_field(deserialize_step_frame_params_from_json_value, R"("direction":"forward",)", "frames", "null"),
         "invalid type: null, expected usize"},
        {with_field(deserialize_remove_track_params_from_json_value, R"("kind":"video","index":0,)", "delete_clips",
                    "null"),
         "invalid type: null, expected a boolean"},
        {with_field(deserialize_insert_clip_params_from_json_value,
                    R"("media_id":"m","track_index":0,"timeline_start":0,"clip_type":"video",)", "ripple_all_tracks",
                    "null"),
         "invalid type: null, expected a boolean"},
        {range("[1,5]"), "<ok>"},
        {range("[1]"), "invalid length 1, expected a tuple of size 2"},
        {range("[]"), "invalid length 0, expected a tuple of size 2"},
        {range("[1,2,3]"), "invalid length 3, expected fewer elements in array"},
        {range("\"x\""), "invalid type: string \"x\", expected a tuple of size 2"},
        {range("[1,\"a\"]"), "invalid type: string \"a\", expected f64"},
        {keep("[[0,1.5],[3,4]]"), "<ok>"},
        {keep("[[0]]"), "invalid length 1, expected a tuple of size 2"},
        {keep("[[0,1,2]]"), "invalid length 3, expected fewer elements in array"},
        {keep("null"), "invalid type: null, expected a sequence"},
        {gap("[0,-1]"), "invalid value: integer `-1`, expected usize"},
        {with_field(deserialize_group_clips_params_from_json_value, R"("clip_types":[],)", "clip_ids", R"(["a",1])"),
         "invalid type: integer `1`, expected a string"},
        {with_field(deserialize_set_effect_param_params_from_json_value,
                    R"("clip_id":"c","clip_type":"video","effect_name":"e",)", "param_name", R"("p")"),
         "missing field `value`"},
    };
    // The table is filled before this loop runs, and a mismatch does not end the loop, so one run
    // shows each entry that differs.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ValueKinds, NumbersConvert) {
    // The index has to stay an integer all the way. A double can't hold 2^64 - 1 and would round
    // it to 2^64, which no longer fits the field. The time next to it is given as the integer 5
    // and becomes 5.0.
    auto track = read_ok(deserialize_paste_clips_params_from_json_value,
                         R"({"track_index":18446744073709551615,"timeline_start":5,"track_kind":"audio"})");
    EXPECT_EQ(track.track_index, UINT64_MAX);
    EXPECT_EQ(track.timeline_start, 5.0);
    EXPECT_EQ(read_ok(deserialize_export_video_params_from_json_value, R"({"output_path":"o","width":4294967295})").width,
              4294967295u);

    struct F32Case {
        std::string_view text;
        float want;
    };
    // The long number is 2^60 + 2^36 + 1. Floats near 2^60 are 2^37 apart, so it lies just above
    // the middle between two of them and rounds up to 2^60 + 2^37. A double would first drop the
    // final 1, leaving an exact tie that rounds down to 2^60. The values of 1e39 in size are
    // beyond the float range and stop at the largest finite float, keeping their sign, instead of
    // becoming infinite.
    const F32Case f32_cases[] = {
        {"0.1", 0.1f},
        // Straight from the integer: through a double this would round twice.
        {"1152921573326323713", 1152921642045800448.0f},
        {"-3", -3.0f},
        {"1e39", FLT_MAX},
        {"-1e39", -FLT_MAX},
    };
    for (const auto& c : f32_cases) {
        std::string text = R"({"clip_id":"c","volume":)" + std::string(c.text) + "}";
        EXPECT_EQ(read_ok(deserialize_set_volume_params_from_json_value, text).volume, c.want) << c.text;
        // The parameters may also come as an array, with the values in field order: here the clip
        // id, then the pan. The same numbers must convert alike in both forms.
        std::string pan = R"(["c",)" + std::string(c.text) + "]";
        EXPECT_EQ(read_ok(deserialize_set_pan_params_from_json_value, pan).pan, c.want) << c.text;
    }
}

TEST(ValueKinds, ListsAndOptionalLists) {
    auto keep = read_ok(deserialize_apply_keep_spans_params_from_json_value, R"({"keep":[[0,1.5],[3,4]]})");
    EXPECT_EQ(keep.keep, (std::vector<F64Pair>{{0.0, 1.5}, {3.0, 4.0}}));
    // The extra members come after two required ones, so they must start with a comma or be empty.
    auto gap = [](std::string_view members) {
        return read_ok(deserialize_ripple_delete_params_from_json_value,
                       "{\"start_time\":0,\"end_time\":1" + std::string(members) + "}");
    };
    // A missing list and a null list both read as no value, while an empty list is a value with
    // nothing in it. Callers can tell the two apart, so they must not be merged.
    EXPECT_FALSE(gap("").track_indices.has_value());
    EXPECT_FALSE(gap(R"(,"track_indices":null)").track_indices.has_value());
    ASSERT_TRUE(gap(R"(,"track_indices":[])").track_indices.has_value());
    EXPECT_TRUE(gap(R"(,"track_indices":[])").track_indices->empty());
    // The order of the list is kept as given; [2,0] is not sorted.
    EXPECT_EQ(gap(R"(,"track_indices":[2,0])").track_indices, (std::vector<std::uint64_t>{2, 0}));
    EXPECT_EQ(gap(R"(,"track_kind":"audio")").track_kind, TrackKind::Audio);
    // Null counts as not given for an optional word too.
    EXPECT_FALSE(gap(R"(,"track_kind":null)").track_kind.has_value());
    EXPECT_EQ(read_ok(deserialize_list_clips_params_from_json_value, R"({"time_range":[1,5]})").time_range,
              (F64Pair{1.0, 5.0}));
}

TEST(ValueKinds, FreeValuesAreKeptWhole) {
    // Unlike the prefixes passed to with_field, this one has no comma at its end; the texts below
    // add it themselves.
    const std::string_view prefix = R"("clip_id":"c","clip_type":"video","effect_name":"blur")";
    auto add = [&](std::string_view params) {
        return read_ok(deserialize_add_effect_params_from_json_value,
                       "{" + std::string(prefix) + ",\"params\":" + std::string(params) + "}");
    };
    // In this optional field a null at the top is taken as no value at all.
    EXPECT_FALSE(add("null").params.has_value());
    // The value need not be an object; a bare number is kept as well.
    EXPECT_EQ(add("5").params, ve_core::json::Value(5));
    auto nested = add(R"({"b":[1,{"c":null}],"a":1.0})").params;
    ASSERT_TRUE(nested.has_value());
    // Nothing inside is dropped or converted: the inner null stays, and 1.0 keeps its fraction and
    // does not turn into 1. The keys are written in sorted order, so "a" comes first although the
    // input began with "b".
    EXPECT_EQ(ve_core::json::write_compact(*nested), R"({"a":1.0,"b":[1,{"c":null}]})");

    // This field is required, so null is kept as the value itself. Leaving the field out is
    // refused, as the last entry in the table of the first test shows.
    auto set = read_ok(deserialize_set_effect_param_params_from_json_value,
                       "{" + std::string(prefix) + R"(,"param_name":"p","value":null})");
    EXPECT_TRUE(set.value.is_null());
    // In the array form the value is the fifth element, and it may be an array of its own.
    EXPECT_EQ(read_ok(deserialize_set_effect_param_params_from_json_value,
                      R"(["c","audio","e","p",[true,"x"]])")
                  .value,
              json_value(R"([true,"x"])"));
}

TEST(ValueKinds, SharedReaders) {
    // The star takes the value out of a successful result, so these lines rely on the read having
    // worked; the refusals are read through error() instead.
    EXPECT_EQ(*deserialize_string_vec_from_json_value(json_value(R"(["a","b"])")),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(deserialize_string_vec_from_json_value(json_value(R"("a")")).error().text(),
              "invalid type: string \"a\", expected a sequence");
    EXPECT_EQ(*deserialize_f64_pair_vec_from_json_value(json_value("[[1,2]]")), (std::vector<F64Pair>{{1, 2}}));
    // Two layers are at work: the result says whether reading succeeded, and the optional inside
    // it whether there was a value. Null is a success without a value, so the arrow looks at the
    // inner layer, and a value needs two stars.
    EXPECT_FALSE(deserialize_optional_usize_vec_from_json_value(json_value("null"))->has_value());
    EXPECT_EQ(**deserialize_optional_usize_vec_from_json_value(json_value("[7]")), (std::vector<std::uint64_t>{7}));
    EXPECT_FALSE(deserialize_optional_u32_from_json_value(json_value("null"))->has_value());
    EXPECT_EQ(**deserialize_optional_u32_from_json_value(json_value("9")), 9u);
    // Being optional does not widen the range: 2^32 is refused with the same text as in a field.
    EXPECT_EQ(deserialize_optional_u32_from_json_value(json_value("4294967296")).error().text(),
              "invalid value: integer `4294967296`, expected u32");
    // The pair is taken as it stands: a second number below the first, or a negative one, is no
    // reason to refuse it here.
    EXPECT_EQ(*deserialize_f64_pair_from_json_value(json_value("[1,-2]")), (F64Pair{1, -2}));
    EXPECT_EQ(deserialize_f64_pair_from_json_value(json_value("[1,2,3]")).error().text(),
              "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(*deserialize_json_value_from_json_value(json_value(R"({"k":[null]})")), json_value(R"({"k":[null]})"));
}

TEST(FieldEnums, WordsObjectsAndRefusals) {
    // Turns either outcome into text, so that accepted words and refusals fit in one table.
    auto clip_type = [](std::string_view text) {
        auto r = deserialize_clip_type_from_json_value(json_value(text));
        return r.has_value() ? std::string(r.value() == ClipType::Audio ? "audio" : "video") : r.error().text();
    };
    // A word may be a plain string or an object with that word as its single key and null as its
    // value. Words must match exactly, so a capital letter or a trailing space is refused. With
    // {"Audio":1} the unknown word is reported and not the wrong value, so the key is checked
    // first; with {"audio":{}} the key is known and the value is refused. Null is refused where
    // the clip type is required and accepted in the clip list parameters, where it is optional.
    const KindCase cases[] = {
        {clip_type(R"("audio")"), "audio"},
        {clip_type(R"("Audio")"), "unknown variant `Audio`, expected `video` or `audio`"},
        {clip_type(R"("audio ")"), "unknown variant `audio `, expected `video` or `audio`"},
        {clip_type(R"({"audio":null})"), "audio"},
        {clip_type(R"({"audio":{}})"), "invalid type: map, expected unit"},
        {clip_type(R"({})"), "invalid value: map, expected map with a single key"},
        {clip_type(R"({"video":null,"audio":null})"), "invalid value: map, expected map with a single key"},
        {clip_type(R"({"Audio":1})"), "unknown variant `Audio`, expected `video` or `audio`"},
        {clip_type("1"), "invalid type: integer `1`, expected string or map"},
        {clip_type("null"), "invalid type: null, expected string or map"},
        {clip_type("[\"audio\"]"), "invalid type: sequence, expected string or map"},
        {read_error(deserialize_get_clip_info_params_from_json_value, R"({"clip_id":"c","clip_type":null})"),
         "invalid type: null, expected string or map"},
        {read_error(deserialize_list_clips_params_from_json_value, R"({"clip_type":null})"), "<ok>"},
        {read_error(deserialize_export_video_params_from_json_value, R"({"output_path":"o","codec":"prores"})"),
         "unknown variant `prores`, expected one of `h264`, `h265`, `pro_res`, `vp9`, `av1`"},
        {read_error(deserialize_add_keyframe_params_from_json_value,
                    R"(["c","video","opacity",0,1,"easeInOut"])"),
         "unknown variant `easeInOut`, expected one of `linear`, `bezier`, `hold`, `ease_in`, `ease_out`, "
         "`ease_in_out`"},
        {read_error(deserialize_add_marker_params_from_json_value, R"({"time":0,"name":"m","color":"black"})"),
         "unknown variant `black`, expected one of `red`, `orange`, `yellow`, `green`, `cyan`, `blue`, `purple`, "
         "`pink`, `white`"},
        {read_error(deserialize_copy_clips_params_from_json_value, R"({"clip_ids":[],"clip_types":["video",7]})"),
         "invalid type: integer `7`, expected string or map"},
        {read_error(deserialize_copy_clips_params_from_json_value, R"({"clip_ids":[],"clip_types":"video"})"),
         "invalid type: string \"video\", expected a sequence"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

    // The word has an underscore, "pro_res"; "prores" is among the refusals above.
    EXPECT_EQ(read_ok(deserialize_export_video_params_from_json_value, R"({"output_path":"o","codec":"pro_res"})").codec,
              VideoCodec::ProRes);
    EXPECT_EQ(*deserialize_interpolation_from_json_value(json_value(R"("ease_in_out")")), Interpolation::EaseInOut);
    // This reader takes null as not given, unlike the one for clip types, which refuses it.
    EXPECT_FALSE(deserialize_interpolation_from_json_value(json_value("null"))->has_value());
    EXPECT_EQ(*deserialize_clip_type_vec_from_json_value(json_value(R"(["video","audio"])")),
              (std::vector<ClipType>{ClipType::Video, ClipType::Audio}));
    // The track kind is the third element in the array form.
    EXPECT_EQ(read_ok(deserialize_paste_clips_params_from_json_value, R"([0,1,"video"])").track_kind, TrackKind::Video);
}

// Each reader lists its own words, in variant order.
TEST(FieldEnums, EveryReaderListsItsWords) {
    // Takes the reader as auto because the readers return different result types. "?" is in none
    // of the word sets, so the refusal lists the full set of that reader.
    auto unknown = [](auto read) {
        auto r = read(json_value(R"("?")"));
        return r.has_value() ? std::string("<ok>") : r.error().text();
    };
    // The whole text is compared, so adding, renaming or moving a word in a set means changing its
    // entry here. Sets of two are joined with "or", longer ones are listed after "one of".
    const KindCase cases[] = {
        {unknown(deserialize_clip_type_from_json_value), "unknown variant `?`, expected `video` or `audio`"},
        {unknown(deserialize_track_kind_from_json_value), "unknown variant `?`, expected `video` or `audio`"},
        {unknown(deserialize_clip_edge_from_json_value), "unknown variant `?`, expected `start` or `end`"},
        {unknown(deserialize_step_direction_from_json_value), "unknown variant `?`, expected `forward` or `backward`"},
        {unknown(deserialize_transition_type_from_json_value),
         "unknown variant `?`, expected one of `cross_dissolve`, `fade`, `wipe`, `slide`, `push`, `zoom`, `iris`, "
         "`custom`"},
        {unknown(deserialize_keyframe_property_from_json_value),
         "unknown variant `?`, expected one of `opacity`, `scale`, `scale_x`, `scale_y`, `position_x`, `position_y`, "
         "`rotation`, `volume`, `pan`"},
        {unknown(deserialize_interpolation_from_json_value),
         "unknown variant `?`, expected one of `linear`, `bezier`, `hold`, `ease_in`, `ease_out`, `ease_in_out`"},
        {unknown(deserialize_marker_color_from_json_value),
         "unknown variant `?`, expected one of `red`, `orange`, `yellow`, `green`, `cyan`, `blue`, `purple`, `pink`, "
         "`white`"},
        {unknown(deserialize_video_codec_from_json_value),
         "unknown variant `?`, expected one of `h264`, `h265`, `pro_res`, `vp9`, `av1`"},
        {unknown(deserialize_audio_codec_from_json_value),
         "unknown variant `?`, expected one of `aac`, `mp3`, `flac`, `wav`, `opus`"},
        {unknown(deserialize_frame_format_from_json_value),
         "unknown variant `?`, expected one of `png`, `jpeg`, `webp`, `tiff`"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

    // Checks that a word leads to the right member, which the lists above can't show: they would
    // still match if two words were exchanged in the result. The object form is tried once more
    // with "scale".
    EXPECT_EQ(*deserialize_transition_type_from_json_value(json_value(R"("custom")")), TransitionType::Custom);
    EXPECT_EQ(*deserialize_keyframe_property_from_json_value(json_value(R"({"scale":null})")), KeyframeProperty::Scale);
    EXPECT_EQ(*deserialize_marker_color_from_json_value(json_value(R"("red")")), MarkerColor::Red);
    // The readers for the audio codec and the frame format return an optional inside the result,
    // hence the two stars.
    EXPECT_EQ(**deserialize_audio_codec_from_json_value(json_value(R"("opus")")), AudioCodec::Opus);
    EXPECT_EQ(**deserialize_frame_format_from_json_value(json_value(R"("webp")")), FrameFormat::Webp);
    EXPECT_EQ(*deserialize_step_direction_from_json_value(json_value(R"("backward")")), StepDirection::Backward);
    EXPECT_EQ(*deserialize_clip_edge_from_json_value(json_value(R"("end")")), ClipEdge::End);
}

}  // namespace
}  // namespace ve_tools
