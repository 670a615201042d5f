/*
 * Fixes the exact wording of ProjectError. Each factory function sets a kind with its own prefix,
 * and text joins that prefix to the detail. I/O errors built from a system code also end in the
 * code's number and keep the code itself for callers.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "ve_project/project_error.hpp"

namespace ve_project {
namespace {

TEST(ProjectErrorText, EachKindReadsWithItsPrefix) {
    struct Case {
        ProjectError error;
        std::string text;
    };
    const Case cases[] = {
        {ProjectError::not_found("/tmp/x/My Film"), "Project not found: /tmp/x/My Film"},
        {ProjectError::io(std::error_code(ENOENT, std::generic_category())),
         "Failed to read project: No such file or directory (os error 2)"},
        {ProjectError::io(std::error_code(EISDIR, std::system_category())),
         "Failed to read project: Is a directory (os error 21)"},
        {ProjectError::io_message("stream did not contain valid UTF-8"),
         "Failed to read project: stream did not contain valid UTF-8"},
        {ProjectError::serialization("number `frame_rate` is not finite"),
         "Serialization error: number `frame_rate` is not finite"},
        {ProjectError::invalid_format("expected value at line 1 column 1"),
         "Invalid project format: expected value at line 1 column 1"},
        {ProjectError::version_control("x"), "Version control error: x"},
        {ProjectError::branch_not_found("dev"), "Branch not found: dev"},
        {ProjectError::commit_not_found("No commits on branch 'main'"), "Commit not found: No commits on branch 'main'"},
        {ProjectError::merge_conflict("clip a"), "Merge conflict: clip a"},
        {ProjectError::json("bad"), "JSON error: bad"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

TEST(ProjectErrorText, PathBytesThatAreNotUtf8ReadAsReplacementCharacter) {
    // The literal is split because \xFFb would be read as one hex escape. The lone 0xFF is not
    // UTF-8 and must come out as U+FFFD, the bytes EF BF BD.
    std::string raw = "/tmp/a\xFF" "b";
    EXPECT_EQ(ProjectError::not_found(raw).text(), "Project not found: /tmp/a\xEF\xBF\xBD" "b");
}

TEST(ProjectErrorText, IoKeepsTheSystemCode) {
    auto e = ProjectError::io(std::error_code(EACCES, std::generic_category()));
    EXPECT_EQ(e.kind(), ProjectError::Kind::Io);
    EXPECT_EQ(e.os_error().value(), EACCES);
}

}  // namespace
}  // namespace ve_project
