/*
 * Checks the JSON form of caption settings and of media items with their streams. Text goes
 * through a reader into a model value, and for captions back through json::Writer, so both the
 * accepted input and the exact output are pinned. Failing input is compared by its full error
 * message, where read_message gives "ok" for input that reads well. Structs may be written as
 * objects or as arrays in field order, and the tables cover both.
 */
#include "model_test_support.hpp"
#include "ve_core/caption_config.hpp"
#include "ve_core/media_item.hpp"

#include <gtest/gtest.h>

namespace ve_core {
namespace {

using testing::read_message;

std::string caption_written(const CaptionConfig& c) {
    json::Writer w;
    write_caption_config_json(w, c);
    return std::move(w).finish().value();
}

// An override that is null counts as not set, and when none is set the whole "overrides" key is
// left out. "language" has no such rule and is written as null. A bold of false is a set value, so
// it stays. The style may be read from a plain string or from a map with one key and a null value,
// but it is written as a string.
TEST(CaptionJson, WritingLeavesOutEmptyOverrides) {
    auto c = testing::read_ok<CaptionConfig>(R"({"enabled":true,"style":"boxed"})", read_caption_config_json);
    EXPECT_EQ(caption_written(c), R"({"enabled":true,"style":"boxed","language":null})");
    auto all_null = testing::read_ok<CaptionConfig>(
        R"({"enabled":false,"style":{"word_reveal":null},"overrides":{"font":null,"bold":null,"outline":null}})",
        read_caption_config_json);
    EXPECT_TRUE(all_null.overrides.is_empty());
    EXPECT_EQ(caption_written(all_null), R"({"enabled":false,"style":"word_reveal","language":null})");
    auto bold = testing::read_ok<CaptionConfig>(R"({"enabled":true,"style":"boxed","language":"de","overrides":{"bold":false}})",
                                                read_caption_config_json);
    EXPECT_EQ(caption_written(bold), R"({"enabled":true,"style":"boxed","overrides":{"bold":false},"language":"de"})");
    EXPECT_EQ(caption_overrides_to_json(CaptionStyleOverrides{}).value(), "{}");
    // The array form may stop after the style, since overrides and language have defaults. The
    // table below shows that stopping after the first element is an error.
    EXPECT_EQ(testing::read_ok<CaptionConfig>(R"([true,"word_reveal"])", read_caption_config_json).style,
              CaptionStyle::WordReveal);
}

TEST(CaptionJson, Failures) {
    // Puts one overrides value into an otherwise valid config, so that the error can come only
    // from that value.
    auto with = [](std::string_view overrides) {
        return std::string(R"({"enabled":true,"style":"boxed","overrides":)") + std::string(overrides) + "}";
    };
    const std::pair<std::string, std::string> cases[] = {
        {R"({"enabled":true,"style":"Boxed"})",
         "unknown variant `Boxed`, expected one of `karaoke_highlight`, `word_reveal`, `bold_green`, `boxed`"},
        {R"({"enabled":true,"style":null})", "expected value"},
        {R"({"style":"boxed"})", "missing field `enabled`"},
        {with(R"({"primary_color":[1,2,3]})"), "invalid length 3, expected an array of length 4"},
        {with(R"({"primary_color":[1,2,3,4,5]})"), "trailing characters"},
        {with(R"({"primary_color":"#fff"})"), "invalid type: string \"#fff\", expected an array of length 4"},
        {with(R"({"back_color":[0,0,0,256]})"), "invalid value: integer `256`, expected u8"},
        {with(R"({"font_size":-1})"), "invalid value: integer `-1`, expected u32"},
        {with(R"({"font_size":12.5})"), "invalid type: floating point `12.5`, expected u32"},
        {with(R"({"alignment":256})"), "invalid value: integer `256`, expected u8"},
        {with(R"({"bold":true,"bold":false})"), "duplicate field `bold`"},
        {"[true]", "invalid length 1, expected struct CaptionConfig with 4 elements"},
        {R"([true,"boxed",[null,null,null,null,null,null,null,null,null,null,null,7]])", "trailing characters"},
    };
    for (const auto& [in, text] : cases) EXPECT_EQ(read_message(in, read_caption_config_json), text) << in;

    // from_json_text reads a complete text: blanks around the value are accepted, but anything
    // else after it is an error.
    auto trailing = CaptionStyleOverrides::from_json_text("{} x");
    ASSERT_FALSE(trailing.has_value());
    EXPECT_EQ(trailing.error().message(), "trailing characters");
    EXPECT_EQ(CaptionStyleOverrides::from_json_text(" [\"Inter\",24] ").value().font_size, 24u);
    // The result is the field's position, counted from 0, so margin_v is the eleventh field. That
    // is why a twelfth array element above is trailing. Names match by exact case, and -1 means no
    // match.
    EXPECT_EQ(match_text_style_field("margin_v"), 10);
    EXPECT_EQ(match_text_style_field("Font"), -1);
}

// JSON has no NaN, so the value is written as null. The override still counts as set while
// writing, which keeps the "overrides" key in the text. Reading turns the null into an absent
// value, so this round trip does not give back the same config.
TEST(CaptionJson, NonFiniteOutlineIsWrittenNullAndReadsBackAbsent) {
    CaptionConfig c;
    c.overrides.outline = std::numeric_limits<float>::quiet_NaN();
    auto text = caption_written(c);
    EXPECT_EQ(text, R"({"enabled":false,"style":"karaoke_highlight","overrides":{"outline":null},"language":null})");
    EXPECT_FALSE(testing::read_ok<CaptionConfig>(text, read_caption_config_json).overrides.outline.has_value());
}

TEST(MediaPoolJson, ItemsStreamsAndCachedFacts) {
    auto item = testing::read_ok<MediaItem>(R"(["m","/a.mov","a.mov",3.5,[],[]])", MediaItem::read_json);
    EXPECT_FALSE(item.cached_file_size.has_value());
    EXPECT_FALSE(item.is_still);
    // The pool is a map and takes a repeated key, with the later item replacing the earlier one.
    // Struct fields differ: a repeated field is an error. The pool key also need not equal the
    // item's id.
    auto pool = testing::read_ok<MediaPool>(
        R"({"k":["x","/1","1",1,[],[]],"k":["y","/2","2",2,[],[]],"z":["other","/3","3",3,[],[]]})", read_media_pool_json);
    EXPECT_EQ(pool.size(), 2u);
    EXPECT_EQ(pool.at("k").id, "y");
    EXPECT_EQ(pool.at("z").id, "other");

    auto base = [](std::string_view member) {
        return std::string(R"({"id":"m","path":"/a","name":"a","duration":1,"video_streams":[],"audio_streams":[],)") +
               std::string(member) + "}";
    };
    // The modification time is a signed 128-bit integer, so 2^127 - 1 reads and the next number is
    // out of range. Its reader stops at the first character that cannot belong to an integer: for
    // 1.5 it takes the 1, and the enclosing object or array then complains about the point. The
    // array form needs the first six fields and holds eleven at most.
    const std::pair<std::string, std::string> cases[] = {
        {R"(["m","/a.mov","a.mov",3.5,[]])", "invalid length 5, expected struct MediaItem with 11 elements"},
        {R"(["m","/a.mov","a.mov",3.5,[],[],null,null,null,null,false,1])", "trailing characters"},
        {base(R"("cached_file_mtime_ns":-5)"), "ok"},
        {base(R"("cached_file_mtime_ns":170141183460469231731687303715884105727)"), "ok"},
        {base(R"("cached_file_mtime_ns":170141183460469231731687303715884105728)"), "number out of range"},
        {base(R"("cached_file_mtime_ns":1.5)"), "expected `,` or `}`"},
        {R"(["m","/a","a",1,[],[],null,null,null,1.5])", "expected `,` or `]`"},
        {base(R"("cached_file_mtime_ns":"5")"), "invalid number"},
        {base(R"("cached_file_mtime_ns":012)"), "invalid number"},
        {base(R"("cached_file_size":-1)"), "invalid value: integer `-1`, expected u64"},
        {base(R"("is_still":null)"), "invalid type: null, expected a boolean"},
        {R"({"id":"m","name":"a"})", "missing field `path`"},
    };
    for (const auto& [in, text] : cases) EXPECT_EQ(read_message(in, MediaItem::read_json), text) << in;

    // The stream readers take a whole list, so each case has an outer bracket. Integer widths are
    // exact: 65535 is the largest channel count, so 65536 fails, and 2.0 is refused although its
    // value is whole.
    const std::pair<std::string, std::string> streams[] = {
        {R"([{"index":18446744073709551615,"channels":2,"sample_rate":48000,"codec":"aac"}])", "ok"},
        {R"([{"index":0,"channels":65536,"sample_rate":48000,"codec":"aac"}])", "invalid value: integer `65536`, expected u16"},
        {R"([[0,2.0,48000,"aac"]])", "invalid type: floating point `2.0`, expected u16"},
        {R"([null])", "invalid type: null, expected struct AudioStreamInfo"},
    };
    for (const auto& [in, text] : streams) EXPECT_EQ(read_message(in, AudioStreamInfo::read_json), text) << in;
    EXPECT_EQ(read_message(R"([[0,1920.0,1080,25,"h264"]])", VideoStreamInfo::read_json),
              "invalid type: floating point `1920.0`, expected u32");
    EXPECT_EQ(read_message(R"([null])", VideoStreamInfo::read_json), "invalid type: null, expected struct VideoStreamInfo");
    // A single stream in array form without the outer list fails at its first number, because each
    // list element must itself be a stream.
    EXPECT_EQ(read_message(R"([0,1920,1080])", [](json::Source& s) { return VideoStreamInfo::read_json(s); }),
              "invalid type: integer `0`, expected struct VideoStreamInfo");
}

}  // namespace
}  // namespace ve_core
