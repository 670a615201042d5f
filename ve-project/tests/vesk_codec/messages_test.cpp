/*
 * Pins the exact wording of mapping errors. A message template and its arguments go through
 * mapping_error, inner errors are first turned into text by inner_text, and the finished message
 * is compared as a whole.
 */
#include <gtest/gtest.h>

#include <system_error>

#include "ve_project/vesk_codec/mapping_error.hpp"
#include "ve_project/vesk_codec/messages.hpp"
#include "vesk/primitives/error.hpp"

namespace ve_project::vesk_codec {
namespace {

// Arguments fill the placeholders in the order given, numbers included: poly_y_item with 0 and 12
// becomes "poly[0].y[12]".
TEST(MappingTexts, OneTemplateOfEachGroupFillsLeftToRight) {
    // Covers two sources of inner text: a system error gives its description and number, an engine
    // error without fields gives just the name of its kind.
    const std::string missing = inner_text(std::make_error_code(std::errc::no_such_file_or_directory));
    const std::string unit = inner_text(vesk::VeskError::of(vesk::VeskError::Kind::AutoCommitNotStarted));
    const struct {
        MappingError built;
        const char* text;
    } rows[] = {
        {mapping_error(msg::insert_i64, "track_index", unit), "insert i64 track_index: AutoCommitNotStarted"},
        {mapping_error(msg::item_not_string, "ids", 0), "ids[0] not string"},
        {mapping_error(msg::item_not_string, "ids", 12), "ids[12] not string"},
        {mapping_error(msg::read_item, "mlist", 12, unit), "read mlist[12]: AutoCommitNotStarted"},
        {mapping_error(msg::mlist_item_not_container, 1), "mlist[1] not container"},
        {mapping_error(msg::delete_media, "m-1", unit), "delete media m-1: AutoCommitNotStarted"},
        {mapping_error(msg::text_not_container), "text not container"},
        {mapping_error(msg::poly_y_item, 0, 12, unit), "poly[0].y[12]: AutoCommitNotStarted"},
        {mapping_error(msg::id_list_item, "text_clip_ids", 3, unit), "text_clip_ids[3]: AutoCommitNotStarted"},
        {mapping_error(msg::not_a_movable_list, "video_clips"), "video_clips: not a movable list"},
        {mapping_error(msg::unknown_text_align, "justify"), "unknown text align: justify"},
        {mapping_error(msg::read_vesk_file, missing), "read vesk file: No such file or directory (os error 2)"},
        {mapping_error(msg::read_project_vesk, missing), "read project.vesk: No such file or directory (os error 2)"},
        {mapping_error(msg::rename_tmp, missing), "rename tmp \u2192 final: No such file or directory (os error 2)"},
        {mapping_error(msg::vesk_snapshot_export, inner_text(vesk::VeskEncodeError::unknown_container())),
         "vesk snapshot export: UnknownContainer"},
        {mapping_error(msg::read_head, missing), "read HEAD: No such file or directory (os error 2)"},
        {mapping_error(msg::vesk_fork_export, inner_text(vesk::VeskEncodeError::frontiers_not_found("x"))),
         "vesk fork export: FrontiersNotFound(\"x\")"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, so one run shows all
    // wrong texts.
    for (const auto& r : rows) EXPECT_EQ(r.built.message, r.text);
}

TEST(MappingTexts, PlaceholderValuesGoInUnquotedAndUnescaped) {
    EXPECT_EQ(mapping_error(msg::missing_key, "a \"b\"\n").message, "missing key a \"b\"\n");
    // An inserted value is not scanned for placeholders again. If it were, the "{}" given as the
    // first argument would swallow "x".
    EXPECT_EQ(mapping_error(msg::param, "{}", "x").message, "param {}: x");
}

}  // namespace
}  // namespace ve_project::vesk_codec
