// Temporaries of the fixed names older versions wrote through ("settings.tmp",
// "HEAD.tmp", ".tmp_<hex>" ...) are removed by the writer of their file once they
// are stale, wherever they lie.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/user_folders.hpp"
#include "ve_core/blake3.hpp"
#include "ve_project/settings/recent_projects.hpp"
#include "ve_project/settings/settings_file.hpp"
#include "ve_project/storage/manifest_file.hpp"
#include "ve_project/version/commit.hpp"
#include "ve_project/version/object_store.hpp"
#include "version_test_support.hpp"

namespace ve_project {
namespace {

namespace fs = std::filesystem;

class OldTemporaries : public testing::RepositoryTest {};

// Rows run in order in one repository. The checks are on the leftovers alone, so what a writer
// puts in place of its real file is left to other tests.
TEST_F(OldTemporaries, EachWriterRemovesTheNameItOnceWroteThrough) {
    testing::UserFolders user;
    const auto data = user.data_dir();
    const std::string object = "an object's bytes";
    // The folder comes from the hash of the same text the "object" row writes, so its leftovers
    // lie exactly where write_object puts that object.
    const auto object_folder = object_path(repo_.objects, ve_core::blake3(object)).parent_path();
    struct Row {
        const char* what;
        std::vector<fs::path> leftovers;
        std::function<bool()> write;
    };
    const std::vector<Row> rows = {
        {"settings", {data / "settings.tmp"}, [] { return save_settings(UserSettings::defaults()).has_value(); }},
        {"recent projects", {data / "recent_projects.tmp"}, [] { return save_recent_projects({}).has_value(); }},
        {"branch reference", {ref_file(".main.tmp")},
         [&] { return create_commit(repo_, "first", testing::bytes_of("snapshot")).has_value(); }},
        {"HEAD", {head_file().parent_path() / "HEAD.tmp"}, [&] { return repo_.write_head("main").has_value(); }},
        {"object", {object_folder / ".tmp_0123abcd", object_folder / ".tmp_deadbeef"},
         [&] { return write_object(repo_.objects, object).has_value(); }},
        {"manifest", {folder() / "My Film.tmp"},
         [&] { return write_manifest(ProjectManifest::create("My Film"), folder()).has_value(); }},
    };
    // What only looks like an object temporary stays.
    testing::put_stale_file(object_folder / ".tmp_0123abc");
    // This name has the right eight digits but in upper case, while the one before it has only
    // seven. Both files are stale too, so their names alone must spare them.
    testing::put_stale_file(object_folder / ".tmp_0123ABCD");
    // Leftovers are planted just before their own writer runs, so an earlier row cannot have
    // removed them. The write is asserted first, because a failed one would say nothing about the
    // clean-up.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        for (const auto& p : row.leftovers) testing::put_stale_file(p);
        ASSERT_TRUE(row.write());
        for (const auto& p : row.leftovers) EXPECT_FALSE(fs::exists(p)) << p;
    }
    // Checked after the loop, when the "object" row has already cleaned this very folder.
    EXPECT_TRUE(fs::exists(object_folder / ".tmp_0123abc"));
    EXPECT_TRUE(fs::exists(object_folder / ".tmp_0123ABCD"));
}

}  // namespace
}  // namespace ve_project
