/*
 * Checks the JSON tool catalogue, the table it is listed in and the launch filter that cuts it
 * down to the offered tools. Many tests read one shared build through catalogue(), pick an entry
 * by name, follow a dotted path into it and compare compact JSON text, so member order and exact
 * characters count as well as values. Table, launch names, offered list and a rule on tool numbers
 * are held against one another, so adding, moving or withholding a tool has to be done
 * consistently. Byte counts and a fixture file pin the text as a whole, and a separate process
 * checks the first use from several threads.
 */
#include "ve_brain/tool_catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ve_core/debug_string.hpp"
#include "ve_core/invariant.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/log.hpp"

namespace {

using ve_brain::CatalogueTool;
using ve_core::json::Object;
using ve_core::json::Value;

// Sizes of the compact JSON text in bytes, not in characters or entries. A single changed letter
// in a description can move them, so a deliberate change of wording means new numbers here.
constexpr std::size_t whole_catalogue_bytes = 58'167;
constexpr std::size_t offered_catalogue_bytes = 34'731;

std::string compact(const Value& value) { return ve_core::json::write_compact(value); }

// Wraps the entries in one array value first, so the text includes the brackets and commas that
// the byte counts above also cover.
std::string compact(const std::vector<Value>& entries) { return compact(Value(entries)); }

// The function-local static is built on the first call and lives until the process ends. That is
// what lets entry_named and at_path hand out references and pointers into it without any copying.
const std::vector<Value>& catalogue() {
    static const std::vector<Value> built = ve_brain::build_tool_catalogue();
    return built;
}

std::string name_of(const Value& entry) {
    return std::string(entry.as_object().at("function").as_object().at("name").as_string());
}

// Searches in catalogue order. An unknown name throws, so a misspelt tool in one of the case
// tables fails its test with the name in the message instead of yielding a reference to nothing.
const Value& entry_named(std::string_view name) {
    for (const Value& entry : catalogue()) {
        if (name_of(entry) == name) return entry;
    }
    throw std::out_of_range("no catalogue entry " + std::string(name));
}

// Follows a dotted path of object members ("parameters.properties.clip_id")
// below an entry's `function`; nullptr when a member is missing.
const Value* at_path(const Value& entry, std::string_view path) {
    const Value* node = &entry.as_object().at("function");
    while (!path.empty()) {
        // For "parameters.required" the dot is at 10, so the key is "parameters" and "required"
        // remains. On the next round find gives npos, substr takes the whole rest as the key, and
        // the emptied path ends the loop.
        std::size_t dot = path.find('.');
        std::string_view key = path.substr(0, dot);
        path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
        // A path that tries to go below a string or an array ends here as missing, so array
        // elements cannot be addressed; "items" works because it is an object member.
        if (!node->is_object()) return nullptr;
        const auto& members = node->as_object();
        auto found = members.find(key);
        if (found == members.end()) return nullptr;
        node = &found->second;
    }
    return node;
}

// The placeholder is not valid JSON, so it can never equal an expected text by accident, and a
// failed comparison shows that the member is missing rather than different.
std::string compact_at(std::string_view tool, std::string_view path) {
    const Value* node = at_path(entry_named(tool), path);
    return node ? compact(*node) : std::string("<absent>");
}

bool offered_by_position(int number) {
    // Withheld are 2, 53 to 57, 94 and everything from 96 up; 95 is the one exception in the last
    // range. Offered are therefore 1, 3 to 52, 58 to 93 and 95, which makes 1 + 50 + 36 + 1 = 88,
    // the count the launch filter logs.
    bool withheld = number == 2 || (number >= 53 && number <= 57) || (number >= 94 && number != 95);
    return !withheld;
}

TEST(ToolCatalogue, HoldsEveryToolOnceInCatalogueOrder) {
    const auto& entries = catalogue();
    ASSERT_EQ(entries.size(), ve_brain::tool_catalogue_size);
    // Capacity equal to size means the vector was given its final room and did not grow past it,
    // so adding a tool without raising tool_catalogue_size shows up here too.
    EXPECT_EQ(entries.capacity(), ve_brain::tool_catalogue_size);
    EXPECT_EQ(name_of(entries.front()), "set_plan");
    EXPECT_EQ(name_of(entries[1]), "clean_up");
    EXPECT_EQ(name_of(entries.back()), "cf_generate_music");

    // A set drops repeats, so an equal count proves that no two entries share a name.
    std::set<std::string> names;
    for (const Value& entry : entries) names.insert(name_of(entry));
    EXPECT_EQ(names.size(), entries.size());

    auto table = ve_brain::tool_catalogue_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Numbers in the table start at 1 while the index starts at 0: row 0 carries number 1.
        // Since offered_by_position works on these numbers, inserting a tool in the middle shifts
        // the offer rule for the tools behind it.
        EXPECT_EQ(table[i].number, static_cast<int>(i) + 1) << table[i].name;
        EXPECT_EQ(table[i].name, name_of(entries[i]));
    }
    EXPECT_EQ(compact(entries).size(), whole_catalogue_bytes);
}

TEST(ToolCatalogue, LaunchFilterKeepsTheOfferedToolsInOrderAndLogsTheCount) {
    ve_core::log::set_levels("");
    // The capture has to exist before the filter runs, because the record it looks for is written
    // during that call.
    ve_core::log::Capture capture;
    std::vector<Value> offered = ve_brain::apply_launch_filter(ve_brain::build_tool_catalogue());

    // Must stop the test on a mismatch: the loop below uses the same index for both lists.
    // Comparing by index also proves that the filter keeps catalogue order and that the launch
    // names are listed in that order.
    ASSERT_EQ(offered.size(), ve_brain::launch_tool_names.size());
    for (std::size_t i = 0; i < offered.size(); ++i) {
        EXPECT_EQ(name_of(offered[i]), ve_brain::launch_tool_names[i]);
    }
    EXPECT_EQ(name_of(offered[0]), "set_plan");
    EXPECT_EQ(name_of(offered[1]), "add_clip");
    EXPECT_EQ(name_of(offered.back()), "extract_clip_frame");
    EXPECT_EQ(compact(offered).size(), offered_catalogue_bytes);

    auto records = capture.records();
    // Building the catalogue happened under the same capture, so a single record means that the
    // build itself logs nothing at the captured levels.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "ve_brain::orchestrator");
    EXPECT_EQ(records[0].level, spdlog::level::info);
    EXPECT_EQ(records[0].message, "AI tool surface: 88 tools enabled for launch");
}

TEST(ToolCatalogue, OffersExactlyTheLaunchListAndWithholdsTheRest) {
    std::set<std::string> offered;
    for (const Value& entry : ve_brain::offered_tools()) offered.insert(name_of(entry));
    for (const CatalogueTool& tool : ve_brain::tool_catalogue_table()) {
        // The expectation comes from the tool's number alone, so the three checks below do not
        // lean on one another: the built list, the name lookup and the offer mark in the table
        // each have to agree with it.
        bool expected = offered_by_position(tool.number);
        EXPECT_EQ(offered.contains(std::string(tool.name)), expected) << tool.name;
        EXPECT_EQ(ve_brain::is_launch_tool(tool.name), expected) << tool.name;
        EXPECT_EQ(tool.offer == ve_brain::Offer::Offered, expected) << tool.name;
    }
}

TEST(ToolCatalogue, LaunchNamesMatchExactBytesOnly) {
    EXPECT_TRUE(ve_brain::is_launch_tool("play"));
    // Covers changed case, surrounding blanks, a line feed and an embedded NUL. The NUL case needs
    // the explicit length 5, since a view made from the literal alone would end at "play" and
    // match. "generate_video" is a real catalogue tool that is simply not on the launch list.
    const std::string_view near_misses[] = {"Play", "play ", " play", "", "PLAY", "generate_video",
                                            "set_plan\n", std::string_view("play\0", 5)};
    for (std::string_view name : near_misses) {
        EXPECT_FALSE(ve_brain::is_launch_tool(name)) << ve_core::debug_quote(name);
    }
}

TEST(ToolCatalogue, LaunchFilterDropsEntriesItCannotName) {
    // The first three entries break the shape at a different depth each: the entry is no object,
    // `function` is no object, and the name is a number. The last two are well formed and differ
    // only in the case of the name, so just the fourth can stay.
    std::vector<Value> odd;
    odd.push_back(Value("play"));
    odd.push_back(Value(Object{{"function", Value("play")}}));
    odd.push_back(Value(Object{{"function", Value(Object{{"name", Value(7)}})}}));
    odd.push_back(ve_brain::push_tool_without_params("play", "Start playback"));
    odd.push_back(ve_brain::push_tool_without_params("Play", "Start playback"));
    auto kept = ve_brain::apply_launch_filter(std::move(odd));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(name_of(kept[0]), "play");
}

TEST(ToolCatalogue, SchemaBuildersWriteTheirForms) {
    const std::array<std::string_view, 2> kinds{"video", "audio"};
    // Expected texts have their members in byte order, so "enum" stands between "description" and
    // "type". The enum choices, in contrast, keep the order they were given in. Both ways of
    // passing choices are covered, a named array and a braced list.
    const std::vector<std::pair<Value, std::string>> cases = {
        {ve_brain::string_param("Clip ID"), R"({"description":"Clip ID","type":"string"})"},
        {ve_brain::number_param("Time"), R"({"description":"Time","type":"number"})"},
        {ve_brain::bool_param("Mute state"), R"({"description":"Mute state","type":"boolean"})"},
        {ve_brain::string_list_param("Clip IDs"),
         R"({"description":"Clip IDs","items":{"type":"string"},"type":"array"})"},
        {ve_brain::enum_param("Clip type", kinds),
         R"({"description":"Clip type","enum":["video","audio"],"type":"string"})"},
        {ve_brain::enum_param("Edge", {"start", "end"}),
         R"({"description":"Edge","enum":["start","end"],"type":"string"})"},
    };
    for (const auto& [schema, text] : cases) EXPECT_EQ(compact(schema), text);
    // An enum without choices could not be satisfied by any argument, so the builder treats it as
    // a broken invariant instead of writing an empty list.
    EXPECT_THROW(ve_brain::enum_param("Nothing", std::span<const std::string_view>{}),
                 ve_core::InvariantViolation);
}

TEST(ToolCatalogue, PushToolKeepsRequiredOrderAndSortsMembers) {
    Object properties;
    // "zeta" goes in first on purpose: the written properties must come out as alpha, zeta, while
    // the required list below must stay zeta, alpha.
    properties.emplace("zeta", ve_brain::number_param("Z"));
    properties.emplace("alpha", ve_brain::string_param("A"));
    const std::array<std::string_view, 2> required{"zeta", "alpha"};
    Value entry = ve_brain::push_tool("demo_tool", "Demo", properties, required);
    properties.clear();  // the entry holds its own copy
    EXPECT_EQ(compact(entry),
              R"({"function":{"description":"Demo","name":"demo_tool","parameters":{"properties":)"
              R"({"alpha":{"description":"A","type":"string"},"zeta":{"description":"Z",)"
              R"("type":"number"}},"required":["zeta","alpha"],"type":"object"}},"type":"function"})");
}

TEST(ToolCatalogue, EntriesHaveTheirExactShapes) {
    struct Case {
        std::string_view tool;
        std::string_view path;  // below `function`
        std::string_view text;
    };
    // Two forms of a tool without parameters exist: extract_highlights and disable_captions carry
    // an empty required list, while "play" further down has no required member at all. The text of
    // set_effect_param's value has no type, which leaves the kind of value open.
    const Case cases[] = {
        {"extract_highlights", "parameters", R"({"properties":{},"required":[],"type":"object"})"},
        {"disable_captions", "parameters", R"({"properties":{},"required":[],"type":"object"})"},
        {"set_plan", "parameters.properties.steps.items.properties.status",
         R"({"enum":["pending","in_progress","completed"],"type":"string"})"},
        {"set_plan", "parameters.properties.steps.items.required", R"(["content","status"])"},
        {"set_plan", "parameters.required", R"(["steps"])"},
        {"set_plan", "parameters.properties.steps.items.properties.content",
         R"({"description":"Static title shown when pending or completed (e.g. 'Generate intro )"
         R"(video').","type":"string"})"},
        {"set_effect_param", "parameters.properties.value", R"({"description":"Parameter value"})"},
        {"add_effect", "parameters.properties.params",
         R"({"description":"Effect parameters","type":"object"})"},
        {"generate_dialogue", "parameters.properties.speakers",
         R"({"description":"Speaker definitions [{id, voice, style}]","items":{"type":"object"},)"
         R"("type":"array"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compact_at(c.tool, c.path), c.text) << c.tool << " " << c.path;
    }
    // Full entries pin what the path checks cannot show, namely the outer wrapper with its
    // "type":"function" and the absence of extra members.
    const std::pair<std::string_view, std::string_view> whole_entries[] = {
        {"delete_clip",
         R"({"function":{"description":"Remove a clip from the timeline","name":"delete_clip",)"
         R"("parameters":{"properties":{"clip_id":{"description":"Clip ID to delete","type":)"
         R"("string"},"clip_type":{"description":"Clip type","enum":["video","audio"],"type":)"
         R"("string"}},"required":["clip_id","clip_type"],"type":"object"}},"type":"function"})"},
        {"play",
         R"({"function":{"description":"Start playback","name":"play","parameters":)"
         R"({"properties":{},"type":"object"}},"type":"function"})"},
    };
    for (const auto& [tool, text] : whole_entries) EXPECT_EQ(compact(entry_named(tool)), text);
}

TEST(ToolCatalogue, ParameterDetailsFollowEachTool) {
    struct Case {
        std::string_view tool;
        std::string_view path;  // below `function.parameters`
        std::string_view text;
    };
    // Required lists are compared in the order the tool declares, which need not be sorted:
    // split_at_shots has "shots" before "clip_id". The interpolation row uses the raw string
    // delimiter j because its text contains a closing parenthesis followed by a quote, which would
    // end a plain raw string early.
    const Case cases[] = {
        {"add_clip", "required", R"(["media_id","track_index","timeline_start"])"},
        {"delete_clip", "required", R"(["clip_id","clip_type"])"},
        {"move_clip", "required", R"(["clip_id","clip_type"])"},
        {"insert_clip", "required", R"(["media_id","track_index","timeline_start","clip_type"])"},
        {"get_clip_info", "required", R"(["clip_id","clip_type"])"},
        {"generate_subtitles", "required", "[]"},
        {"set_caption_style", "required", "[]"},
        {"mask_object", "required", "[]"},
        {"apply_masks_to_all_text_clips", "required", "[]"},
        {"list_clips", "required", "[]"},
        {"undo", "required", "[]"},
        {"redo", "required", "[]"},
        {"get_history", "required", "[]"},
        {"add_marker", "properties.color.enum",
         R"(["red","orange","yellow","green","cyan","blue","purple","pink","white"])"},
        {"export_video", "properties.codec.enum", R"(["h264","h265","vp9","av1","prores"])"},
        {"add_transition", "properties.transition_type.enum",
         R"(["cross_dissolve","fade","wipe","slide","push","zoom","iris","custom"])"},
        {"ripple_trim", "properties.edge.enum", R"(["in","out"])"},
        {"remove_transition", "properties.edge.enum", R"(["start","end"])"},
        {"copy_clips", "properties.clip_types.items", R"({"enum":["video","audio"],"type":"string"})"},
        {"cut_clips", "properties.clip_types.items", R"({"enum":["video","audio"],"type":"string"})"},
        {"group_clips", "properties.clip_types.items", R"({"type":"string"})"},
        {"link_clips", "required", R"(["clip_id_1","clip_type_1","clip_id_2","clip_type_2"])"},
        {"set_keyframe_value", "properties.interpolation",
         R"j({"description":"Interpolation type (optional)","type":"string"})j"},
        // AI media tools
        {"generate_video", "properties.aspect_ratio.enum", R"(["16:9","9:16","1:1"])"},
        {"imagen_generate", "properties.aspect_ratio.enum", R"(["1:1","16:9","9:16"])"},
        {"generate_image", "properties.aspect_ratio.enum", R"(["1:1","16:9","9:16"])"},
        {"video_outpaint", "properties.target_ratio.enum", R"(["16:9","9:16","1:1","4:3"])"},
        {"outpaint_clip", "properties.target_ratio.enum", R"(["16:9","9:16","1:1","4:3"])"},
        {"cf_generate_video", "properties.aspect_ratio.enum",
         R"(["landscape","portrait","square","standard","ultrawide"])"},
        {"segment_image", "required", "[]"},
        {"find_object", "required", R"(["object_class"])"},
        {"get_primary_object", "required", R"(["image_url"])"},
        {"generate_music", "required", R"(["prompt","duration_seconds"])"},
        {"generate_video", "required", R"(["prompt"])"},
        {"cf_generate_video", "required", R"(["prompt","model"])"},
        {"cf_generate_image", "required", R"(["prompt","model"])"},
        {"cf_text_to_speech", "required", R"(["text"])"},
        {"cf_generate_music", "required", R"(["prompt"])"},
        {"split_at_shots", "required", R"(["shots","clip_id"])"},
        {"translate_text", "required", R"(["text","target"])"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compact_at(c.tool, "parameters." + std::string(c.path)), c.text)
            << c.tool << " " << c.path;
    }

    // Parameters are written in byte order of their names, whatever order the
    // tool lists them in.
    std::string linked = compact_at("link_clips", "parameters.properties");
    // The required list of link_clips alternates id and type, so finding both ids ahead of both
    // types here shows that the properties are sorted and not merely listed as declared.
    std::size_t last = 0;
    for (std::string_view key : {"\"clip_id_1\":", "\"clip_id_2\":", "\"clip_type_1\":",
                                 "\"clip_type_2\":"}) {
        // The quotes and the colon in the key restrict the match to a member name, so a mention
        // inside a description does not count.
        std::size_t at = linked.find(key);
        // Has to end the test, since npos stored in `last` would make the later order checks
        // meaningless.
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GE(at, last) << key;
        last = at;
    }
}

TEST(ToolCatalogue, ClipTypeIsRequiredWhereTheToolNeedsIt) {
    // Tools whose clip_type is mandatory. Together with optional_in this is the full list of tools
    // that take the parameter, so a new tool with a clip_type has to be entered in one of the two
    // sets.
    const std::set<std::string_view> required_in = {
        "delete_clip",    "move_clip",      "duplicate_clip",          "insert_clip",
        "add_transition", "remove_transition", "set_transition_duration", "add_keyframe",
        "delete_keyframe", "set_keyframe_value", "list_keyframes",       "add_effect",
        "remove_effect",  "set_effect_param", "get_clip_info",          "replace_clip_with_media",
    };
    const std::set<std::string_view> optional_in = {"add_clip", "split_clip"};
    std::set<std::string_view> seen;
    for (const CatalogueTool& tool : ve_brain::tool_catalogue_table()) {
        for (const auto& param : tool.params) {
            // Only the exact name counts: clip_type_1 of link_clips and the clip_types lists of
            // the copy and group tools are passed over.
            if (param.name != "clip_type") continue;
            seen.insert(tool.name);
            // Checks both directions at once: a tool outside required_in, such as split_clip,
            // fails if its clip_type is marked Required.
            EXPECT_EQ(param.need == ve_brain::Need::Required, required_in.contains(tool.name))
                << tool.name;
        }
    }
    std::set<std::string_view> expected = required_in;
    expected.insert(optional_in.begin(), optional_in.end());
    // Comparing whole sets also catches a tool that lost its clip_type, which the loop would
    // silently pass because it only sees parameters that exist.
    EXPECT_EQ(seen, expected);
}

TEST(ToolCatalogue, OnlyTheParameterlessToolsLackARequiredList) {
    // Tools with no required member whatever. Others without mandatory parameters, such as undo or
    // list_clips, write an empty list instead and so must not appear here.
    const std::set<std::string> without = {
        "clean_up", "list_markers", "list_effects", "play", "pause", "toggle_playback",
        "go_to_start", "go_to_end", "get_timeline_info", "list_media",
    };
    std::set<std::string> lacking;
    for (const Value& entry : catalogue()) {
        if (at_path(entry, "parameters.required") == nullptr) lacking.insert(name_of(entry));
        EXPECT_EQ(compact(*at_path(entry, "parameters.type")), R"("object")") << name_of(entry);
    }
    EXPECT_EQ(lacking, without);
}

TEST(ToolCatalogue, DescriptionsKeepTheirCharacters) {
    const std::string whole = compact(catalogue());

    std::string transition = compact_at("add_transition", "description");
    // The literal is split before B because a hex escape takes in as many hex digits as follow,
    // and B is one of them. The compiler joins the pieces again afterwards.
    EXPECT_NE(transition.find("A\xE2\x86\x92" "B"), std::string::npos);
    EXPECT_NE(compact_at("set_plan", "description").find("atomically \xE2\x80\x94 always"),
              std::string::npos);
    EXPECT_NE(compact_at("transliterate", "description")
                  .find("namaste \xE2\x86\x92 \xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D"
                        "\xE0\xA4\xA4\xE0\xA5\x87"),
              std::string::npos);
    EXPECT_EQ(whole.find("\\u"), std::string::npos);

    // Only `\n` and `\"` may appear as escapes, and the line feeds are all in
    // the description of `generate_music`: five of them.
    std::size_t line_feeds = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (whole[i] != '\\') continue;
        // Guards the read of the next byte; a backslash at the very end would be a broken JSON
        // text.
        ASSERT_LT(i + 1, whole.size());
        char escaped = whole[i + 1];
        EXPECT_TRUE(escaped == 'n' || escaped == '"') << "escape \\" << escaped << " at " << i;
        if (escaped == 'n') ++line_feeds;
        // Steps over the escaped character as well, so that the second half of a pair is not taken
        // for the start of a new escape.
        ++i;
    }
    EXPECT_EQ(line_feeds, 5u);
    std::string music = compact_at("generate_music", "description");
    std::size_t music_feeds = 0;
    // Looks for the two characters backslash and n as they stand in the compact text, not for a
    // real line feed, and moves on by 2 to get past both.
    for (std::size_t at = music.find("\\n"); at != std::string::npos; at = music.find("\\n", at + 2)) {
        ++music_feeds;
    }
    EXPECT_EQ(music_feeds, 5u);
    EXPECT_NE(music.find("\\n  Mood/genre go in `prompt` (e.g."), std::string::npos);
}

// Walks every object of a schema tree; `under_properties` marks an object whose
// keys are parameter names rather than schema keywords.
void expect_only_known_keywords(const Value& node, bool under_properties, const std::string& where) {
    static const std::set<std::string, std::less<>> keywords = {
        "function", "type", "description", "name", "parameters", "properties", "required", "enum",
        "items",
    };
    static const std::set<std::string, std::less<>> types = {
        "function", "object", "string", "number", "boolean", "array",
    };
    if (node.is_array()) {
        // Elements are walked as ordinary nodes. The strings of an enum or required list return at
        // the object check below, so only object elements are really examined.
        for (const Value& item : node.as_array()) expect_only_known_keywords(item, false, where);
        return;
    }
    if (!node.is_object()) return;
    for (const auto& [key, value] : node.as_object()) {
        std::string here = where + "." + key.str();
        // Keys directly under "properties" are free names such as "codec" and would fail the
        // keyword test. Their values are schemas again, and the recursion passes false for them.
        if (!under_properties) {
            EXPECT_TRUE(keywords.contains(key)) << here;
            if (key == "type") {
                ASSERT_TRUE(value.is_string()) << here;
                EXPECT_TRUE(types.contains(value.as_string())) << here;
            }
        }
        // Requires both conditions, so a parameter that happens to be called "properties" has its
        // value checked as a schema and not as another list of names.
        bool names_follow = !under_properties && key == "properties";
        // The same two words can be parameter names, in which case they are followed into like the
        // others; only as keywords do they have to hold plain text.
        if (!under_properties && (key == "description" || key == "name")) {
            EXPECT_TRUE(value.is_string()) << here;
            continue;
        }
        expect_only_known_keywords(value, names_follow, here);
    }
}

TEST(ToolCatalogue, UsesOnlyItsOwnSchemaKeywords) {
    for (const Value& entry : catalogue()) expect_only_known_keywords(entry, false, name_of(entry));
}

TEST(ToolCatalogue, IsDeterministicAndSharedOnceBuilt) {
    EXPECT_EQ(compact(ve_brain::build_tool_catalogue()), compact(ve_brain::build_tool_catalogue()));

    const std::string& first = ve_brain::offered_tools_json();
    const std::string& second = ve_brain::offered_tools_json();
    // Compares addresses, not contents: both calls have to return the same string object, so
    // callers may keep the reference without a rebuild on each use.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first.size(), offered_catalogue_bytes);
    EXPECT_EQ(first, compact(ve_brain::offered_tools()));
    // The shared text must equal a fresh build put through the filter, so the stored form cannot
    // drift from what the filter would give.
    EXPECT_EQ(first, compact(ve_brain::apply_launch_filter(ve_brain::build_tool_catalogue())));
}

// Eight threads ask for the offered text at once; exits 0 when they all got the
// one shared text, built without a record of its own.
[[noreturn]] void ask_from_eight_threads_and_exit() {
    ve_core::log::set_levels("");
    ve_core::log::Capture capture;
    constexpr int thread_count = 8;
    std::array<const std::string*, thread_count> seen{};
    // Each thread waits until all eight have arrived, which brings their first calls as close
    // together as possible. Without it the first thread could finish the build before the last one
    // starts.
    std::latch start(thread_count);
    {
        // The vector lives in its own block because jthread joins when destroyed: past the closing
        // brace all slots of `seen` are written and can be read without a lock.
        std::vector<std::jthread> threads;
        for (int i = 0; i < thread_count; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                // The index is captured by value and each thread writes only its own slot, so the
                // array needs no synchronisation among the writers.
                seen[i] = &ve_brain::offered_tools_json();
            });
        }
    }
    bool same = std::ranges::all_of(seen, [&](const std::string* s) { return s == seen[0]; });
    // Has to be counted before the comparison below, because apply_launch_filter writes such a
    // record itself and would spoil the count of zero.
    auto surface_records = std::ranges::count_if(capture.records(), [](const auto& record) {
        return record.message.starts_with("AI tool surface:");
    });
    bool ok = same && surface_records == 0 && seen[0]->size() == offered_catalogue_bytes &&
              *seen[0] == compact(ve_brain::apply_launch_filter(ve_brain::build_tool_catalogue()));
    // The exit status is the only result the parent test looks at, so every condition is folded
    // into it.
    std::exit(ok ? 0 : 1);
}

// Runs in a fresh process so that the concurrent calls really are the first use.
TEST(ToolCatalogueDeathTest, ConcurrentFirstUseBuildsOnce) {
    // In this style googletest starts the test binary again for the child instead of only forking,
    // so nothing built by earlier tests is present there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ask_from_eight_threads_and_exit(), ::testing::ExitedWithCode(0), "");
}

// The fixture is the reviewed pretty form of the whole catalogue: any change of
// a tool's text shows up as a diff of that file. Set KESTROVA_UPDATE_FIXTURES=1
// to rewrite it after a deliberate change.
TEST(ToolCatalogue, MatchesTheReviewedFixture) {
    const std::string path = std::string(KESTROVA_TEST_DATA_DIR) + "/tool_catalogue.json";
    Value built(catalogue());
    // Only the presence of the variable is tested, so any value, even "0", rewrites the file.
    if (std::getenv("KESTROVA_UPDATE_FIXTURES") != nullptr) {
        std::ofstream(path, std::ios::binary) << ve_core::json::write_pretty(built) << '\n';
        // Leaves the test as skipped, so a run that rewrites the fixture does not count as a
        // comparison with it.
        GTEST_SKIP() << "rewrote " << path;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = ve_core::json::parse_value(text.str());
    ASSERT_TRUE(parsed.has_value()) << path;
    ASSERT_TRUE(parsed->is_array());
    const auto& reviewed = parsed->as_array();
    // Stops before the loop, which indexes the catalogue by the position in the fixture.
    ASSERT_EQ(reviewed.size(), catalogue().size());
    for (std::size_t i = 0; i < reviewed.size(); ++i) {
        // Both sides are written compactly, so indentation in the file plays no part. Comparing
        // entry by entry keeps a failure down to one tool, and i + 1 is that tool's number in the
        // table.
        EXPECT_EQ(compact(catalogue()[i]), compact(reviewed[i])) << "entry " << i + 1;
    }
}

}  // namespace
