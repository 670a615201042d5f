/*
 * Drives VeskVcs against a temporary folder and checks both what the calls return and what they
 * leave on disk. The tests start a store with init, then commit, fork, switch or merge, and decode
 * the branch files separately through read_project_vesk_file. HEAD holds the bare name of the
 * current branch, and a branch is one .vesk file under "branches", so several tests write or
 * delete these files by hand to set up a case. Operation-log versions are compared to tell whether
 * a call recorded anything.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "../vesk_codec/doc_fixture.hpp"
#include "../vesk_codec/project_fixture.hpp"
#include "ve_project/version/vesk_vcs.hpp"
#include "ve_project/vesk_codec/reader.hpp"
#include "ve_test/temp_dir.hpp"
#include "version_test_support.hpp"

namespace ve_project {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::put_file;

using vesk_codec::testing::as_stored;
using vesk_codec::testing::failure_of;
using vesk_codec::testing::ok;

ve_core::Project file_project(const fs::path& path) { return ok(read_project_vesk_file(path)); }

// True when no peer in `earlier` reaches further than it does in `later`. With later {A:5, B:2}
// and earlier {A:3}, 5 < 3 is false, so the answer is true. Peers that only `later` has are not
// visited and cannot make it fail.
bool includes(const vesk::VersionVector& later, const vesk::VersionVector& earlier) {
    for (const auto& [peer, end] : earlier.entries()) {
        if (later.get(peer) < end) return false;
    }
    return true;
}

// GoogleTest builds a new fixture object for each test, so the folder and project are never shared
// between tests. The fixture only computes the store's paths and does not create them.
class Mirror : public ::testing::Test {
protected:
    fs::path root() const { return dir_.path() / ".kestrova" / "vesk"; }
    fs::path branch_file(const std::string& name) const { return root() / "branches" / (name + ".vesk"); }
    // Works on a copy, so project_ stays usable as the expected value, and the result differs from
    // it in the name alone.
    ve_core::Project renamed(std::string name) const {
        auto p = project_;
        p.name = std::move(name);
        return p;
    }

    ve_test::TempDir dir_;
    ve_core::Project project_ = vesk_codec::testing::rich_project();
};

TEST_F(Mirror, InitSavesMainAndOpensAgain) {
    auto vcs = ok(VeskVcs::init(root(), project_));
    EXPECT_EQ(vcs.current_branch(), "main");
    EXPECT_EQ(file_text(root() / "HEAD"), "main");
    EXPECT_EQ(file_project(branch_file("main")), as_stored(project_));

    auto opened = ok(VeskVcs::open(root()));
    EXPECT_EQ(opened.current_branch(), "main");
    // Equal versions show that open loads the saved history itself. Encoding the project anew
    // would give the same project but other operations.
    EXPECT_EQ(opened.document().oplog_vv(), vcs.document().oplog_vv());
    EXPECT_EQ(ok(vesk_codec::read_project(opened.document())), as_stored(project_));
}

// Older versions wrote the branch files and HEAD through fixed names.
TEST_F(Mirror, OldFixedNameTemporariesAreRemovedByTheirWriters) {
    // Both leftovers must exist before init, because this one call writes the branch file as well
    // as HEAD and so has to clear both names.
    testing::put_stale_file(root() / "HEAD.tmp");
    testing::put_stale_file(root() / "branches" / "main.vesk.tmp");
    auto vcs = ok(VeskVcs::init(root(), project_));
    EXPECT_FALSE(fs::exists(root() / "HEAD.tmp"));
    EXPECT_FALSE(fs::exists(root() / "branches" / "main.vesk.tmp"));
    EXPECT_EQ(file_text(root() / "HEAD"), "main");
}

TEST_F(Mirror, UnchangedCommitAddsNoOperationButRewritesTheFile) {
    auto vcs = ok(VeskVcs::init(root(), project_));
    // The first diff write adds the empty "keep_ranges" lists the whole-project
    // writer leaves out; from then on an unchanged project records nothing.
    ok(vcs.commit(project_));
    const auto before = vcs.document().oplog_vv();
    // Deleting the file separates two effects of commit: the version must stay where it was, yet
    // the file must come back.
    fs::remove(branch_file("main"));
    ok(vcs.commit(project_));
    EXPECT_EQ(vcs.document().oplog_vv(), before);
    EXPECT_EQ(file_project(branch_file("main")), as_stored(project_));

    ok(vcs.commit(renamed("Other")));
    EXPECT_NE(vcs.document().oplog_vv(), before);
    EXPECT_EQ(file_project(branch_file("main")).name, "Other");
}

TEST_F(Mirror, InitKeepsAnExistingBranchFile) {
    auto first = ok(VeskVcs::init(root(), project_, "dev"));
    const auto old = first.document().oplog_vv();
    // With HEAD emptied, the "dev" read below can only have been written by the second init.
    put_file(root() / "HEAD", "");

    auto again = ok(VeskVcs::init(root(), renamed("Second"), "dev"));
    EXPECT_EQ(file_text(root() / "HEAD"), "dev");
    // The inequality alone would also pass for a brand-new history. Together the two checks demand
    // that init continues the stored one: the old operations are still covered, and the rename
    // adds to them.
    EXPECT_TRUE(includes(again.document().oplog_vv(), old));
    EXPECT_NE(again.document().oplog_vv(), old);
    EXPECT_EQ(file_project(branch_file("dev")).name, "Second");
    EXPECT_FALSE(fs::exists(branch_file("main")));
}

TEST_F(Mirror, BranchesCreateForkAndCheckout) {
    auto vcs = ok(VeskVcs::init(root(), project_));
    // Forking leaves the current branch and HEAD alone, while create_branch below switches both.
    // "side" is cut before the commit on "feature", which is why it still holds the original name
    // at the end.
    ok(vcs.fork_branch("side"));
    EXPECT_EQ(vcs.current_branch(), "main");
    EXPECT_EQ(file_text(root() / "HEAD"), "main");

    ok(vcs.create_branch("feature"));
    EXPECT_EQ(vcs.current_branch(), "feature");
    EXPECT_EQ(file_text(root() / "HEAD"), "feature");
    ok(vcs.commit(renamed("On feature")));

    // A fork from another branch takes that branch's document, not the current one.
    ok(vcs.checkout("main"));
    ok(vcs.fork_branch("from-feature", "feature"));
    EXPECT_EQ(file_project(branch_file("from-feature")).name, "On feature");
    EXPECT_EQ(file_project(branch_file("side")).name, project_.name);

    EXPECT_EQ(ok(vcs.checkout("feature")).name, "On feature");
    EXPECT_EQ(file_text(root() / "HEAD"), "feature");
    // The expected order is by name, not by creation, which was main, side, feature, from-feature.
    EXPECT_EQ(ok(vcs.branches()), (std::vector<std::string>{"feature", "from-feature", "main", "side"}));
}

TEST_F(Mirror, RefusalsAndFailures) {
    auto vcs = ok(VeskVcs::init(root(), project_));
    EXPECT_EQ(failure_of(vcs.create_branch("")), "branch name must not be empty");
    EXPECT_EQ(failure_of(vcs.create_branch("main")), "branch 'main' already exists");
    // Taken literally, the name would lead from "branches" to "../x.vesk", that is x.vesk in the
    // root folder. The next check confirms that no such file was made.
    EXPECT_EQ(failure_of(vcs.create_branch("../x")), "branch '../x' not found");
    EXPECT_FALSE(fs::exists(root() / "x.vesk"));
    EXPECT_EQ(failure_of(vcs.checkout("dev")), "branch 'dev' not found");
    EXPECT_EQ(failure_of(vcs.merge("main")), "cannot merge a branch into itself");
    EXPECT_EQ(failure_of(vcs.merge("dev")), "branch 'dev' not found");
    EXPECT_EQ(vcs.current_branch(), "main");

    // A folder standing where the branch file goes refuses the rename.
    fs::remove(branch_file("main"));
    // The branch file has to be removed first, since a directory cannot be created over a regular
    // file. The empty directory is removed again by the plain fs::remove after the check.
    fs::create_directory(branch_file("main"));
    EXPECT_EQ(failure_of(vcs.commit(project_)), "rename tmp \u2192 final: Is a directory (os error 21)");
    fs::remove(branch_file("main"));

    // HEAD is trimmed before use: blanks and a newline count as empty, and the "../../x\n" case
    // reports the name without its newline. That name is refused before a file is read, while
    // "gone" is an acceptable name and fails only when its file is opened.
    put_file(root() / "HEAD", " \n");
    EXPECT_EQ(failure_of(VeskVcs::open(root())), "HEAD is empty");
    put_file(root() / "HEAD", "../../x\n");
    EXPECT_EQ(failure_of(VeskVcs::open(root())), "branch '../../x' not found");
    put_file(root() / "HEAD", "gone");
    EXPECT_EQ(failure_of(VeskVcs::open(root())), "read branch file: No such file or directory (os error 2)");
    put_file(root() / "HEAD", "main");
    // The file can be read but is not a document, so the failure comes from the import step. Only
    // the prefix is compared, because the rest is the engine's own text.
    put_file(branch_file("main"), std::string(64, '\x5a'));
    EXPECT_TRUE(failure_of(VeskVcs::open(root())).starts_with("import branch snapshot: "));
}

TEST_F(Mirror, BranchesListsOnlyVeskFiles) {
    auto vcs = ok(VeskVcs::init(root(), project_));
    put_file(root() / "branches" / "main.vesk.tmp", "x");
    put_file(root() / "branches" / "notes.txt", "x");
    put_file(root() / "branches" / "plain", "x");
    // Listing goes by the last extension and does not look inside: this file holds just "x" and is
    // listed, while main.vesk.tmp ends in .tmp and is not.
    put_file(root() / "branches" / "b.vesk", "x");
    EXPECT_EQ(ok(vcs.branches()), (std::vector<std::string>{"b", "main"}));
    fs::remove_all(root() / "branches");
    EXPECT_EQ(ok(vcs.branches()), std::vector<std::string>{});
}

TEST_F(Mirror, MergingTwiceImportsNothingTheSecondTime) {
    auto vcs = ok(VeskVcs::init(root(), project_));
    ok(vcs.create_branch("feature"));
    // The branches change different fields, the first sequence's name here and the project's name
    // on main. A commit records only differences, so neither side writes the other's field and the
    // merge can keep both changes.
    auto on_feature = project_;
    on_feature.sequences[0].name = "Feature cut";
    ok(vcs.commit(on_feature));
    ok(vcs.checkout("main"));
    ok(vcs.commit(renamed("Main name")));
    const std::string feature_file = file_text(branch_file("feature"));

    auto merged = ok(vcs.merge("feature"));
    EXPECT_EQ(merged.name, "Main name");
    EXPECT_EQ(merged.sequences[0].name, "Feature cut");
    EXPECT_EQ(file_project(branch_file("main")), merged);
    const auto after_first = vcs.document().oplog_vv();

    EXPECT_EQ(ok(vcs.merge("feature")), merged);
    EXPECT_EQ(vcs.document().oplog_vv(), after_first);
    // A merge must write to the current branch alone, so the source file is compared byte for byte
    // with its copy from before.
    EXPECT_EQ(file_text(branch_file("feature")), feature_file);
}

}  // namespace
}  // namespace ve_project
