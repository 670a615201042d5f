// Every record against its table, written out here by hand: name, fields in
// declared order with key, kind and presence, and what each kind refuses.
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "params_test_support.hpp"
#include "ve_core/json/writer.hpp"

namespace ve_tools {
namespace {

namespace json = ve_core::json;
using testing::json_value;

// "key kind presence" per field; presence R (required), O (optional: absent
// or null gives none), D (defaulted: absent gives the default, null refused).
const std::map<std::string, std::vector<std::string>, std::less<>>& tables() {
    // The order of the strings in an entry is the declared order of the fields, and so also the
    // positions of the array form. Each string is split at spaces, so a key or kind cannot contain
    // one. A new record needs an entry here under its exact name, and a new kind needs an entry in
    // kind_info as well.
    static const std::map<std::string, std::vector<std::string>, std::less<>> t = {
        {"AddClipParams", {"media_id text R", "track_index usize R", "timeline_start f64 R", "clip_type ClipType R",
                           "source_in f64 O", "source_out f64 O"}},
        {"DeleteClipParams", {"clip_id text R", "clip_type ClipType R", "delete_linked bool D"}},
        {"SelectClipsParams", {"clip_ids text[] R"}},
        {"DuplicateClipParams", {"clip_id text R", "clip_type ClipType R", "target_track usize O", "target_time f64 O"}},
        {"TrimClipParams", {"clip_id text R", "clip_type ClipType R", "source_in f64 O", "source_out f64 O"}},
        {"RippleTrimParams", {"clip_id text R", "clip_type ClipType R", "edge ClipEdge R", "delta f64 R"}},
        {"SplitClipParams", {"clip_id text R", "clip_type ClipType R", "split_time f64 R"}},
        {"RazorAllParams", {"time f64 R"}},
        {"RippleDeleteParams", {"start_time f64 R", "end_time f64 R", "track_indices usize[] O", "track_kind TrackKind O"}},
        {"ApplyKeepSpansParams", {"keep pair[] R"}},
        {"MoveClipParams", {"clip_id text R", "clip_type ClipType R", "new_timeline_start f64 O",
                            "new_track_index usize O", "move_linked bool D"}},
        {"NudgeClipParams", {"clip_id text R", "clip_type ClipType R", "delta f64 R", "in_frames bool D"}},
        {"CreateGapParams", {"time f64 R", "duration f64 R", "track_indices usize[] O", "track_kind TrackKind O"}},
        {"InsertClipParams", {"media_id text R", "track_index usize R", "timeline_start f64 R", "clip_type ClipType R",
                              "source_in f64 O", "source_out f64 O", "ripple_all_tracks bool D"}},
        {"CopyClipsParams", {"clip_ids text[] R", "clip_types ClipType[] R"}},
        {"CutClipsParams", {"clip_ids text[] R", "clip_types ClipType[] R"}},
        {"PasteClipsParams", {"track_index usize R", "timeline_start f64 R", "track_kind TrackKind R"}},
        {"SlipEditParams", {"clip_id text R", "clip_type ClipType R", "delta f64 R"}},
        {"SlideEditParams", {"clip_id text R", "clip_type ClipType R", "delta f64 R"}},
        {"RollEditParams", {"left_clip_id text R", "right_clip_id text R", "clip_type ClipType R", "delta f64 R"}},
        {"ExtendEditParams", {"clip_id text R", "clip_type ClipType R", "edge ClipEdge R", "target_time f64 R"}},
        {"AddTrackParams", {"kind TrackKind R", "position usize O", "name text O"}},
        {"RemoveTrackParams", {"kind TrackKind R", "index usize R", "delete_clips bool D"}},
        {"RenameTrackParams", {"kind TrackKind R", "index usize R", "name text R"}},
        {"SetTrackStateParams", {"kind TrackKind R", "index usize R", "muted bool O", "locked bool O"}},
        {"ReorderTracksParams", {"kind TrackKind R", "from_index usize R", "to_index usize R"}},
        {"SeekParams", {"time f64 R"}},
        {"SeekRelativeParams", {"delta f64 R"}},
        {"StepFrameParams", {"direction StepDirection R", "frames usize D"}},
        {"SetVolumeParams", {"clip_id text R", "volume f32 R"}},
        {"SetPanParams", {"clip_id text R", "pan f32 R"}},
        {"SetClipMuteParams", {"clip_id text R", "muted bool R"}},
        {"SetSpeedParams", {"clip_id text R", "speed f64 R", "ripple bool D"}},
        {"ReverseClipParams", {"clip_id text R"}},
        {"SetScaleParams", {"clip_id text R", "scale f64 R", "scale_x f64 O", "scale_y f64 O"}},
        {"SetPositionParams", {"clip_id text R", "x f64 R", "y f64 R"}},
        {"SetRotationParams", {"clip_id text R", "rotation f64 R"}},
        {"SetOpacityParams", {"clip_id text R", "opacity f64 R"}},
        {"CropClipParams", {"clip_id text R", "left f64 R", "right f64 R", "top f64 R", "bottom f64 R"}},
        {"AddTransitionParams", {"clip_id text R", "clip_type ClipType R", "edge ClipEdge R",
                                 "transition_type TransitionType R", "duration f64 R"}},
        {"RemoveTransitionParams", {"clip_id text R", "clip_type ClipType R", "edge ClipEdge R"}},
        {"SetTransitionDurationParams", {"clip_id text R", "clip_type ClipType R", "edge ClipEdge R", "duration f64 R"}},
        {"AddTextParams", {"track_index usize R", "timeline_start f64 R", "duration f64 R", "text text R", "font text O",
                           "font_size f64 O", "color text O", "background_color text O", "position_x f64 O",
                           "position_y f64 O", "align text O", "vertical_align text O", "bold bool O"}},
        {"EditTextParams", {"clip_id text R", "text text R"}},
        {"DeleteTextParams", {"clip_id text R"}},
        {"StyleTextParams", {"clip_id text R", "font text O", "font_size f64 O", "color text O",
                             "background_color text O", "bold bool O", "italic bool O", "alignment text O",
                             "stroke_color text O", "stroke_width f64 O", "shadow bool O", "opacity f64 O"}},
        {"AudioFadeInParams", {"clip_id text R", "duration f64 R", "curve text O"}},
        {"AudioFadeOutParams", {"clip_id text R", "duration f64 R", "curve text O"}},
        {"AudioCrossfadeParams", {"clip_id_1 text R", "clip_id_2 text R", "duration f64 R"}},
        {"NormalizeAudioParams", {"clip_id text R", "target_db f64 O"}},
        {"DetachAudioParams", {"clip_id text R", "target_track usize O"}},
        {"LinkClipsParams", {"clip_id_1 text R", "clip_type_1 ClipType R", "clip_id_2 text R", "clip_type_2 ClipType R"}},
        {"AddMarkerParams", {"time f64 R", "name text R", "color MarkerColor O", "comment text O"}},
        {"DeleteMarkerParams", {"marker_id text R"}},
        {"GoToMarkerParams", {"marker_id text R"}},
        {"RenameMarkerParams", {"marker_id text R", "name text R"}},
        {"AddKeyframeParams", {"clip_id text R", "clip_type ClipType R", "property KeyframeProperty R", "time f64 R",
                               "value f64 R", "interpolation Interpolation O"}},
        {"DeleteKeyframeParams", {"clip_id text R", "clip_type ClipType R", "property KeyframeProperty R", "time f64 R"}},
        {"SetKeyframeValueParams", {"clip_id text R", "clip_type ClipType R", "property KeyframeProperty R",
                                    "time f64 R", "value f64 R", "interpolation Interpolation O"}},
        {"ListKeyframesParams", {"clip_id text R", "clip_type ClipType R", "property KeyframeProperty O"}},
        {"AddEffectParams", {"clip_id text R", "clip_type ClipType R", "effect_name text R", "params json O"}},
        {"RemoveEffectParams", {"clip_id text R", "clip_type ClipType R", "effect_name text R"}},
        {"SetEffectParamParams", {"clip_id text R", "clip_type ClipType R", "effect_name text R", "param_name text R",
                                  "value json R"}},
        {"GroupClipsParams", {"clip_ids text[] R", "clip_types ClipType[] R", "name text O"}},
        {"UngroupClipsParams", {"group_id text R"}},
        {"ExportVideoParams", {"output_path text R", "codec VideoCodec O", "width u32 O", "height u32 O",
                               "frame_rate f64 O", "video_bitrate u32 O", "audio_codec AudioCodec O",
                               "audio_bitrate u32 O", "range_start f64 O", "range_end f64 O", "caption_ass text O"}},
        {"ExportAudioParams", {"output_path text R", "codec AudioCodec O", "bitrate u32 O", "sample_rate u32 O",
                               "range_start f64 O", "range_end f64 O"}},
        {"ExportFrameParams", {"output_path text R", "time f64 R", "format FrameFormat O", "width u32 O",
                               "height u32 O", "quality u32 O"}},
        {"UndoParams", {"steps usize D"}},
        {"RedoParams", {"steps usize D"}},
        {"GetHistoryParams", {"limit usize O"}},
        {"GetClipInfoParams", {"clip_id text R", "clip_type ClipType R"}},
        {"ListClipsParams", {"clip_type ClipType O", "track_index usize O", "time_range pair O"}},
    };
    return t;
}

// One parsed line of a table. "steps usize D" becomes key steps, kind usize and presence D.
struct FieldRow {
    std::string key, kind;
    char presence = 'R';
};

// Keeps the order of the lines, since the index of a row is compared with the index of the field
// in the record's description.
std::vector<FieldRow> rows_of(const std::vector<std::string>& lines) {
    std::vector<FieldRow> rows;
    for (const auto& line : lines) {
        // Extraction splits on whitespace, and of the third word only the first letter is kept.
        std::istringstream in(line);
        FieldRow r;
        std::string p;
        in >> r.key >> r.kind >> p;
        r.presence = p[0];
        rows.push_back(r);
    }
    return rows;
}

// A value each kind accepts, and the expectation text of its type errors.
struct KindInfo {
    // JSON text that is pasted unchanged into a larger document, so a string value carries its own
    // quotes.
    std::string_view good;
    std::string_view expected;  // empty: accepts anything
};

// Looks a kind up by the name used in the tables. The expected text is what the type error says
// after "expected": all enum kinds share "string or map" and all list kinds share "a sequence", so
// those messages do not tell which enum or element type was meant.
KindInfo kind_info(std::string_view kind) {
    static const std::map<std::string, KindInfo, std::less<>> info = {
        {"text", {R"("s")", "a string"}},
        {"f64", {"1.5", "f64"}},
        {"f32", {"0.5", "f32"}},
        {"usize", {"2", "usize"}},
        {"u32", {"3", "u32"}},
        {"bool", {"true", "a boolean"}},
        {"pair", {"[1,2]", "a tuple of size 2"}},
        {"text[]", {R"(["a"])", "a sequence"}},
        {"usize[]", {"[1]", "a sequence"}},
        {"pair[]", {"[[1,2]]", "a sequence"}},
        {"ClipType[]", {R"(["audio"])", "a sequence"}},
        {"json", {R"({"k":1})", ""}},
        {"ClipType", {R"("audio")", "string or map"}},
        {"TrackKind", {R"("audio")", "string or map"}},
        {"ClipEdge", {R"("end")", "string or map"}},
        {"StepDirection", {R"("backward")", "string or map"}},
        {"TransitionType", {R"("wipe")", "string or map"}},
        {"KeyframeProperty", {R"("scale")", "string or map"}},
        {"Interpolation", {R"("hold")", "string or map"}},
        {"MarkerColor", {R"("white")", "string or map"}},
        {"VideoCodec", {R"("vp9")", "string or map"}},
        {"AudioCodec", {R"("opus")", "string or map"}},
        {"FrameFormat", {R"("tiff")", "string or map"}},
    };
    // The transparent comparison in the map's type lets this search by string_view without
    // building a string.
    auto it = info.find(kind);
    if (it == info.end()) {
        // A misspelt kind in a table ends up here. The test is marked as failed and goes on with
        // empty texts instead of stopping.
        ADD_FAILURE() << "no kind " << kind;
        return {};
    }
    return it->second;
}

// The record code under test, reached by name.
struct Reader {
    std::string name;
    std::size_t field_count = 0;
    std::vector<std::string_view> keys;
    std::vector<json::Presence> presences;
    std::string type_text, length_text;
    std::function<std::string(json::Value)> error;                 // "<ok>" or the text
    std::function<bool(json::Value, json::Value)> same;            // both read and equal
    std::function<std::size_t(std::string_view)> position;
};

// The record type is deduced from the function passed in, and its description is looked up from
// that type, so reader and description cannot be paired wrongly.
template <class R>
Reader reader_of(ParamsResult<R> (*read)(json::Value)) {
    const auto& d = params_description<R>();
    Reader r;
    r.name = std::string(d.name);
    r.field_count = d.fields.size();
    for (const auto& f : d.fields) {
        r.keys.push_back(f.key);
        r.presences.push_back(f.presence);
    }
    r.type_text = d.type_text();
    r.length_text = d.length_text();
    // The function pointer is captured by value and stays valid after this function returns. The
    // JSON value is taken by value and moved on, since reading consumes it.
    r.error = [read](json::Value v) {
        auto got = read(std::move(v));
        return got.has_value() ? std::string("<ok>") : got.error().text();
    };
    // A failed read on either side gives false, so true means that both forms were accepted and
    // that the records match. The two checks also guard the dereferences after them.
    r.same = [read](json::Value a, json::Value b) {
        auto x = read(std::move(a));
        auto y = read(std::move(b));
        return x.has_value() && y.has_value() && *x == *y;
    };
    // Nothing is captured because the record type is already fixed by the template.
    r.position = [](std::string_view key) { return params_field_position<R>(key); };
    return r;
}

// The record list macro calls VE_TOOLS_READER once per record, and the macro pastes the snake case
// name into the function name: seek_params gives deserialize_seek_params_from_json_value. A record
// added to the list is therefore tested without a change here, but fails until it has a table.
const std::vector<Reader>& readers() {
    static const std::vector<Reader> all = {
#define VE_TOOLS_READER(Variant, Record, snake) reader_of(deserialize_##snake##_from_json_value),
        VE_TOOLS_PARAMS_RECORDS(VE_TOOLS_READER)
#undef VE_TOOLS_READER
    };
    return all;
}

// Builds an object with a good value for every field, except that one may get another value and
// one may be left out. SIZE_MAX is no valid row index, so the defaults change nothing. For
// StepFrameParams with row 0 dropped the result is {"frames":2}.
std::string object_text(const std::vector<FieldRow>& rows, std::size_t replaced = SIZE_MAX,
                        std::string_view replacement = {}, std::size_t dropped = SIZE_MAX) {
    std::string text = "{";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i == dropped) continue;
        // The comma depends on what has been written and not on the index, because with the first
        // row dropped the second one opens the object.
        if (text.size() > 1) text += ',';
        text += "\"" + rows[i].key + "\":";
        // The replacement is raw JSON, so a string passed in must include its quotes.
        text += i == replaced ? std::string(replacement) : std::string(kind_info(rows[i].kind).good);
    }
    return text + "}";
}

// The same good values as the object form, by position and without keys, so both texts must read
// into equal records. SplitClipParams gives ["s","audio",1.5].
std::string array_text(const std::vector<FieldRow>& rows) {
    std::string text = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) text += ',';
        text += kind_info(rows[i].kind).good;
    }
    return text + "]";
}

// Letters other than O and D count as required.
json::Presence presence_of(char c) {
    switch (c) {
        case 'O': return json::Presence::OptionalDefaulted;
        case 'D': return json::Presence::Defaulted;
        default: return json::Presence::Required;
    }
}

// Checks each record's description against its table first and then the behaviour of its reader,
// with all expected messages built from the table. A change of field order, presence or kind in a
// record has to be made in the table too.
TEST(RecordTables, EveryRecordMatchesItsTable) {
    // Comparing the counts catches a table without a record; a record without a table is caught by
    // the lookup inside the loop.
    ASSERT_EQ(readers().size(), tables().size());
    for (const auto& r : readers()) {
        // Adds the record name to failures below, which would otherwise all point at the same
        // lines.
        SCOPED_TRACE(r.name);
        auto table = tables().find(r.name);
        ASSERT_NE(table, tables().end());
        const auto rows = rows_of(table->second);
        // Must stop the test on a mismatch, because the loop below indexes the record's keys and
        // presences with the row numbers of the table.
        ASSERT_EQ(r.field_count, rows.size());
        // Decides what the empty forms should give: an error if at least one field is required,
        // otherwise a default record.
        bool any_required = false;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(r.keys[i], rows[i].key);
            EXPECT_EQ(r.presences[i], presence_of(rows[i].presence)) << rows[i].key;
            EXPECT_EQ(r.position(rows[i].key), i);
            any_required = any_required || rows[i].presence == 'R';
        }
        // An unknown key answers with the field count, which is no valid index.
        EXPECT_EQ(r.position("no_such_key"), rows.size());
        EXPECT_EQ(r.type_text, "struct " + r.name);
        // The noun follows the count: "struct SeekParams with 1 element" but "struct
        // SplitClipParams with 3 elements".
        EXPECT_EQ(r.length_text, "struct " + r.name + " with " + std::to_string(rows.size()) +
                                     (rows.size() == 1 ? " element" : " elements"));

        // Whole forms.
        EXPECT_EQ(r.error(json_value(object_text(rows))), "<ok>");
        EXPECT_TRUE(r.same(json_value(object_text(rows)), json_value(array_text(rows))));
        EXPECT_EQ(r.error(json_value("7")), "invalid type: integer `7`, expected " + r.type_text);
        EXPECT_EQ(r.error(json_value("[]")), any_required ? "invalid length 0, expected " + r.length_text : "<ok>");
        // Expecting the first row's key relies on the tables: wherever a record has a required
        // field, its first field is one. A record that starts with an optional field and requires
        // a later one would need a different expectation here.
        EXPECT_EQ(r.error(json_value("{}")), any_required ? "missing field `" + rows[0].key + "`" : "<ok>");
        std::string surplus = array_text(rows);
        // Inserts one more element before the closing bracket, so [1.5] becomes [1.5,0] and the
        // reported length is 2. All earlier elements are good, which leaves the surplus as the
        // only fault.
        surplus.insert(surplus.size() - 1, rows.empty() ? "0" : ",0");
        EXPECT_EQ(r.error(json_value(surplus)),
                  "invalid length " + std::to_string(rows.size() + 1) + ", expected fewer elements in array");

        // Field by field: a wrong kind, null, and absence.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i].key);
            const KindInfo info = kind_info(rows[i].kind);
            // The value true is wrong for every kind but bool and json, so one wrong value serves
            // nearly all rows; a bool field gets a string instead. For time of SeekParams the
            // result is "invalid type: boolean `true`, expected f64".
            const bool is_bool = rows[i].kind == "bool";
            const std::string wrong = is_bool ? R"("s")" : "true";
            const std::string found = is_bool ? R"(string "s")" : "boolean `true`";
            EXPECT_EQ(r.error(json_value(object_text(rows, i, wrong))),
                      info.expected.empty() ? "<ok>"
                                            : "invalid type: " + found + ", expected " + std::string(info.expected));
            std::string null_result = "<ok>";
            // Null is refused by required and by defaulted fields alike: a default covers an
            // absent key, not a null one. Optional fields take null as none, and json fields take
            // it as a value, so "value" of SetEffectParamParams accepts it although it is
            // required.
            if (rows[i].presence != 'O' && !info.expected.empty()) {
                null_result = "invalid type: null, expected " + std::string(info.expected);
            }
            EXPECT_EQ(r.error(json_value(object_text(rows, i, "null"))), null_result);
            // Drops the row and leaves the others good. Optional and defaulted fields may be
            // absent, so only a required one is reported.
            EXPECT_EQ(r.error(json_value(object_text(rows, SIZE_MAX, {}, i))),
                      rows[i].presence == 'R' ? "missing field `" + rows[i].key + "`" : "<ok>");
        }
    }
}

// Spells out some messages in full. The test above builds its expectations with the same rule for
// every record, so a few literal texts guard against a mistake in that rule.
TEST(RecordTables, NamedTexts) {
    std::map<std::string, std::string> length_texts;
    for (const auto& r : readers()) length_texts[r.name] = r.length_text;
    EXPECT_EQ(length_texts["ExportVideoParams"], "struct ExportVideoParams with 11 elements");
    EXPECT_EQ(length_texts["UngroupClipsParams"], "struct UngroupClipsParams with 1 element");
    EXPECT_EQ(length_texts["AddTextParams"], "struct AddTextParams with 13 elements");
    EXPECT_EQ(length_texts["SetEffectParamParams"], "struct SetEffectParamParams with 5 elements");
    EXPECT_EQ(length_texts["RazorAllParams"], "struct RazorAllParams with 1 element");

    auto video = testing::read_ok(deserialize_export_video_params_from_json_value, R"({"output_path":"o"})");
    // Only the path is set. The ten optional fields must stay as default construction leaves them,
    // whether the path came from an object or from a one-element array.
    ExportVideoParams only_path;
    only_path.output_path = "o";
    EXPECT_EQ(video, only_path);
    EXPECT_EQ(testing::read_ok(deserialize_export_video_params_from_json_value, R"(["o"])"), only_path);
}

// Random values of every shape, valid records with one value of the wrong
// kind, and random members: every read ends in a record or an error.
json::Value random_value(std::mt19937_64& rng, int depth) {
    // Beyond depth 2 only the six scalar cases can be drawn, which bounds the nesting and makes
    // the recursion end. Starting from depth 0, at most three containers lie inside each other.
    switch (rng() % (depth > 2 ? 6 : 8)) {
        case 0: return json::Value();
        case 1: return json::Value(rng() % 2 == 0);
        // The random shift of 0 to 63 bits spreads the sizes, so small numbers turn up as well as
        // ones near the 64-bit limit. Without it nearly all values would be huge.
        case 2: return json::Value(static_cast<unsigned long long>(rng() >> (rng() % 64)));
        // Gives -1 to -1000, never zero, so the value is always out of range for the unsigned
        // kinds.
        case 3: return json::Value(-static_cast<long long>(rng() % 1000) - 1);
        // Scales a whole number from -1000 to 1000 by a power of two from -150 to 149. The results
        // are finite doubles, but the largest exceed what an f32 can hold.
        case 4: return json::Value(std::ldexp(static_cast<double>(rng() % 2001) - 1000.0, static_cast<int>(rng() % 300) - 150));
        case 5: {
            // Mixes words that some enum fields accept with near misses such as "Audio", which
            // differs only in case. The modulus below must match the number of words.
            static const char* words[] = {"video", "audio", "", "start", "x", "y", "pro_res", "Audio", "scale"};
            return json::Value(words[rng() % 9]);
        }
        case 6: {
            json::Array a;
            for (std::size_t n = rng() % 5; n > 0; --n) a.push_back(random_value(rng, depth + 1));
            return json::Value(std::move(a));
        }
        default: {
            json::Object o;
            // Some keys are real field names and some are enum words, because enum kinds expect
            // "string or map" and should also meet maps keyed by a variant name.
            static const char* keys[] = {"video", "audio", "clip_id", "x", "time", "steps", "k"};
            // Assigning replaces the value of a key drawn twice, so the object can have fewer
            // members than were drawn.
            for (std::size_t n = rng() % 4; n > 0; --n) o.insert_or_assign(keys[rng() % 7], random_value(rng, depth + 1));
            return json::Value(std::move(o));
        }
    }
}

// Looks for crashes and endless reads, not for particular results. The fixed seed repeats the same
// sequence on every run, so a failure can be reproduced.
TEST(RecordTables, SeededRandomValuesNeverBreakAReader) {
    std::mt19937_64 rng(20261213);
    for (const auto& r : readers()) {
        const auto rows = rows_of(tables().at(r.name));
        // Each round makes three reads: a value of any shape, an otherwise good object with one
        // random member, and an array of random elements.
        for (int round = 0; round < 200; ++round) {
            (void)r.error(random_value(rng, 0));
            // The remainder needs at least one row, which holds because no table is empty.
            const std::size_t i = rng() % rows.size();
            json::Value member = random_value(rng, 1);
            // The random member is written as text and parsed again with the rest of the object,
            // so it also has to survive the JSON writer and parser.
            std::string text = object_text(rows, i, json::write_compact(member));
            std::string got = r.error(json_value(text));
            // A reader must either succeed, which gives "<ok>", or say why it failed; an error
            // without text counts as a failure.
            EXPECT_FALSE(got.empty()) << text;
            json::Array form;
            // Lengths run from zero to one more than the field count, so arrays that are empty,
            // too short, exact and too long all occur. For SeekParams that means 0, 1 or 2
            // elements.
            for (std::size_t n = rng() % (rows.size() + 2); n > 0; --n) form.push_back(random_value(rng, 1));
            (void)r.error(json::Value(std::move(form)));
        }
    }
}

}  // namespace
}  // namespace ve_tools
