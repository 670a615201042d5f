/*
 * Exercises the branches of a repository on disk: listing, creating and switching them, the HEAD
 * text that names the current one, and the rule for legal names. A branch is a file under
 * refs/heads holding the hex hash of its tip, and its name is its path there, so names with
 * slashes become folders. Tests usually commit first, since a new branch needs a tip to start
 * from, then call the version functions or edit the files by hand. They compare the returned
 * result with what is on disk, in particular that a refused call leaves HEAD and the references as
 * they were.
 */
#include <gtest/gtest.h>

#include "ve_project/version/branch_name.hpp"
#include "ve_project/version/branches.hpp"
#include "ve_project/version/commit.hpp"
#include "ve_project/version/object_store.hpp"
#include "support/user_folders.hpp"
#include "version_test_support.hpp"

namespace ve_project {
namespace {

using testing::bytes_of;
using testing::file_text;
using testing::put_file;
using testing::text_of;

using Names = std::vector<std::string>;

// The helpers turn a failed result into an exception, so a broken setup step fails the test with
// the error text instead of going on with an empty result.
class Branches : public testing::RepositoryTest {
protected:
    // create_commit also moves the reference of the current branch, so the returned hash is the
    // tip that later checks expect.
    ObjectHash commit(std::string_view message, std::string_view snapshot) {
        auto hash = create_commit(repo_, message, bytes_of(snapshot));
        if (!hash.has_value()) throw std::runtime_error(hash.error().text());
        return *hash;
    }
    Names branches() {
        auto names = version::list_branches(repo_);
        if (!names.has_value()) throw std::runtime_error(names.error().text());
        return *names;
    }
    // Reads HEAD from disk again rather than asking repo_, so a switch made only in memory would
    // show. A failed read gives its error text, which then fails the comparison with the expected
    // name.
    std::string reopened_branch() {
        auto repo = read_head(folder());
        return repo.has_value() ? repo->current_branch : repo.error().text();
    }
};

TEST_F(Branches, FreshRepositoryListsMainWithNoReferences) {
    EXPECT_EQ(file_text(head_file()), "ref: refs/heads/main");
    EXPECT_TRUE(std::filesystem::is_empty(repo_.refs / "heads"));
    EXPECT_TRUE(std::filesystem::is_directory(repo_.refs / "tags"));
    EXPECT_TRUE(std::filesystem::is_directory(repo_.objects));
    // With refs/heads empty, the name can come only from the current branch.
    EXPECT_EQ(branches(), Names{"main"});
}

TEST_F(Branches, ListedInByteOrderWithTheCurrentBranchAdded) {
    ObjectHash tip = commit("first", "one");
    // Written in the opposite of the expected order. "main" sorts before "main2" because it is a
    // prefix of it.
    for (const char* name : {"main2", "feature"}) ASSERT_TRUE(repo_.write_branch_ref(name, tip).has_value());
    EXPECT_EQ(branches(), (Names{"feature", "main", "main2"}));

    // The current branch is listed even without a reference; left-over
    // temporary files and names no branch can have are not.
    std::filesystem::remove(ref_file("main"));
    put_file(ref_file(".main.tmp"), "partial");
    put_file(ref_file("has space"), "x");
    EXPECT_EQ(branches(), (Names{"feature", "main", "main2"}));
}

TEST_F(Branches, NamesWithSlashesListFromTheirFolders) {
    ObjectHash tip = commit("first", "one");
    // The reference is written directly here, so its folder is made first. create_branch makes the
    // folders of a name itself, as a later test shows.
    std::filesystem::create_directory(repo_.refs / "heads" / "feature");
    ASSERT_TRUE(repo_.write_branch_ref("feature/intro", tip).has_value());
    EXPECT_EQ(branches(), (Names{"feature/intro", "main"}));
    auto snapshot = version::checkout(repo_, "feature/intro");
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
    EXPECT_EQ(reopened_branch(), "feature/intro");
}

TEST_F(Branches, LinkedFoldersUnderRefsHeadsCannotTakeBranchesOutOfTheRepository) {
    ObjectHash tip = commit("first", "one");
    ve_test::TempDir outside;
    const auto heads = repo_.refs / "heads";
    std::filesystem::create_directory_symlink(outside.path(), heads / "away");
    // A relative link target counts from the folder holding the link. Three steps up from
    // refs/heads lead to the project folder, which is why "escaped" is looked for there below.
    std::filesystem::create_directory_symlink("../../..", heads / "up");
    // The file holds the hash of a real commit, so a read that followed the link would succeed.
    // The refusal of "leak" must therefore come from where the link leads, not from its content.
    put_file(outside.path() / "planted", hash_to_hex(tip));
    std::filesystem::create_symlink(outside.path() / "planted", heads / "leak");
    std::filesystem::create_directory_symlink(outside.path() / "missing", heads / "dangling");
    for (const std::string name : {"away/x", "up/escaped", "dangling/x", "leak"}) {
        SCOPED_TRACE(name);
        // The names are well formed, yet they get the same error as a malformed one, because what
        // counts is where the path ends up.
        const std::string refused = "Version control error: Invalid branch name '" + name + "'";
        auto written = repo_.write_branch_ref(name, tip);
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().text(), refused);
        auto read = repo_.read_branch_tip(name);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().text(), refused);
        EXPECT_FALSE(repo_.has_reference(name));
        auto created = version::create_branch(repo_, name);
        ASSERT_FALSE(created.has_value());
    }
    // One entry is the planted file itself, so none of the refused calls wrote anything through a
    // link.
    EXPECT_EQ(testing::tree_of(outside.path()).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(folder() / "escaped"));

    // A link that stays inside the repository is followed as before.
    std::filesystem::create_directory(heads / "real");
    std::filesystem::create_directory_symlink("real", heads / "alias");
    // Written under one name and read under the other, as both lead to the same file.
    ASSERT_TRUE(repo_.write_branch_ref("alias/y", tip).has_value());
    EXPECT_EQ(*repo_.read_branch_tip("real/y"), tip);
}

TEST_F(Branches, HeadContentDecidesTheOpeningBranch) {
    struct Case {
        const char* head;
        const char* branch;
    };
    // A trailing newline is accepted, and "dev" is taken although no such reference exists. A bare
    // hash, a climbing path, an empty name, bytes that are not UTF-8 and an empty file all fall
    // back to "main" without an error.
    const Case cases[] = {
        {"ref: refs/heads/dev\n", "dev"},
        {"ref: refs/heads/main", "main"},
        {"af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262", "main"},
        {"ref: refs/heads/../../x", "main"},
        {"ref: refs/heads/", "main"},
        {"ref: refs/heads/\xff\xfe", "main"},
        {"", "main"},
    };
    for (const auto& c : cases) {
        put_file(head_file(), c.head);
        EXPECT_EQ(reopened_branch(), c.branch) << c.head;
    }
    put_file(head_file(), "ref: refs/heads/dev\n");
    // The current branch is read when the repository is opened, so repo_ has to be replaced after
    // HEAD is edited. "main" then drops out of the list, having neither a reference nor HEAD
    // pointing at it.
    repo_ = *read_head(folder());
    EXPECT_EQ(branches(), (Names{"dev"}));
}

TEST_F(Branches, OpeningAFolderWithoutRepositoryIsNotFound) {
    ve_test::TempDir other;
    auto repo = read_head(other.path());
    ASSERT_FALSE(repo.has_value());
    // The error names the repository folder expected inside the given folder, not the given folder
    // itself.
    EXPECT_EQ(repo.error().text(), "Project not found: " + (other.path() / ".kestrova").string());
}

TEST_F(Branches, CreatingBeforeTheFirstCommitFails) {
    // A new branch copies the tip of the current one. Before the first commit there is none, so
    // the call fails and leaves no reference file.
    auto created = version::create_branch(repo_, "draft");
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().text(), "Version control error: Cannot create branch: no commits yet. Commit first.");
    EXPECT_FALSE(std::filesystem::exists(ref_file("draft")));
}

TEST_F(Branches, CreatingAnExistingBranchFailsInBothForms) {
    // Without this commit the first creation would already fail for lack of a tip.
    commit("first", "one");
    ASSERT_TRUE(version::create_branch(repo_, "x").has_value());
    auto again = version::create_branch(repo_, "x");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().text(), "Version control error: Branch 'x' already exists");
    auto from = version::create_branch_from(repo_, "x", "main");
    ASSERT_FALSE(from.has_value());
    EXPECT_EQ(from.error().text(), "Version control error: Branch 'x' already exists");
}

TEST_F(Branches, CreatedBranchesStartAtTheirBaseTipAndHeadStays) {
    ObjectHash first = commit("first", "one");
    ASSERT_TRUE(version::create_branch(repo_, "side").has_value());
    ObjectHash second = commit("second", "two");
    // "side" was made between the two commits and still points at the first. "from-side" must take
    // that tip and not the one of the current branch, which has moved on to the second.
    ASSERT_TRUE(version::create_branch_from(repo_, "from-side", "side").has_value());
    EXPECT_EQ(*repo_.read_branch_tip("side"), first);
    EXPECT_EQ(*repo_.read_branch_tip("from-side"), first);
    EXPECT_EQ(*repo_.read_branch_tip("main"), second);
    EXPECT_EQ(file_text(head_file()), "ref: refs/heads/main");
    // The file is exactly the hex text, with no newline after it, although reading tolerates white
    // space around it.
    EXPECT_EQ(file_text(ref_file("side")), hash_to_hex(first));

    auto missing = version::create_branch_from(repo_, "n", "nobase");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "Version control error: Base branch 'nobase' has no commits");
}

TEST_F(Branches, ReferenceTextIsTrimmedAndCheckedWhenRead) {
    ObjectHash tip = commit("first", "one");
    put_file(ref_file("main"), "  " + hash_to_hex(tip) + "\n");
    auto read = repo_.read_branch_tip("main");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, tip);
    // The three failures stay distinct: bad hex digits and bytes that are not UTF-8 are format
    // errors, while an absent reference means that the branch has no commits.
    put_file(ref_file("main"), "not a hash");
    EXPECT_EQ(repo_.read_branch_tip("main").error().text(), "Invalid project format: Invalid hex");
    put_file(ref_file("main"), "\xff\xfe");
    EXPECT_EQ(repo_.read_branch_tip("main").error().kind(), ProjectError::Kind::InvalidFormat);
    auto missing = repo_.read_branch_tip("nothing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "Commit not found: No commits on branch 'nothing'");
}

TEST_F(Branches, CheckoutSwitchesAndReturnsTheTipSnapshot) {
    commit("first", "on main");
    ASSERT_TRUE(version::create_branch(repo_, "side").has_value());
    // Moves main past the point where "side" began, so returning the snapshot of main by mistake
    // would be noticed.
    commit("second", "main moved on");
    auto snapshot = version::checkout(repo_, "side");
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
    EXPECT_EQ(text_of(*snapshot), "on main");
    // The switch has to reach both the open repository and the HEAD file, and leave no temporary
    // file behind.
    EXPECT_EQ(repo_.current_branch, "side");
    EXPECT_EQ(reopened_branch(), "side");
    EXPECT_EQ(testing::temporaries_in(repo_.root, true), 0u);
}

TEST_F(Branches, FailedCheckoutLeavesHeadWhereItWas) {
    ObjectHash first = commit("first", "one");
    ASSERT_TRUE(version::create_branch(repo_, "side").has_value());

    auto missing = version::checkout(repo_, "x");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "Branch not found: x");
    EXPECT_EQ(file_text(head_file()), "ref: refs/heads/main");

    // Both branches share the tip; delete its commit object.
    std::filesystem::remove(object_path(repo_.objects, first));
    // The reference of "side" still exists, so the failure comes from loading its commit. HEAD
    // staying on main shows that checkout loads the tip before it switches; the other order would
    // leave the user on a branch that cannot be opened.
    auto broken = version::checkout(repo_, "side");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind(), ProjectError::Kind::NotFound);
    EXPECT_EQ(file_text(head_file()), "ref: refs/heads/main");
    EXPECT_EQ(repo_.current_branch, "main");

    auto no_ref = version::set_head(repo_, "x");
    ASSERT_FALSE(no_ref.has_value());
    EXPECT_EQ(no_ref.error().text(), "Branch not found: x");
    // set_head asks only for a reference. It succeeds here although the commit behind it was
    // deleted above, which is where it differs from checkout.
    ASSERT_TRUE(version::set_head(repo_, "side").has_value());
    EXPECT_EQ(file_text(head_file()), "ref: refs/heads/side");
}

TEST_F(Branches, InvalidNamesAreRefusedBeforeAnyFileIsTouched) {
    commit("first", "one");
    // The tree is recorded after the commit and compared after each name, so a stray file is
    // pinned to the name that caused it.
    auto before = testing::tree_of(repo_.root);
    const std::string names[] = {"../x", "a//b", ".hidden", "a/./b", "x\n", "", std::string(129, 'b'),
                                 "../../../../../../tmp/escape", "/abs", "a/", "a/../x", "a\\b", "a b", "a:b",
                                 "\xff"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        auto created = version::create_branch(repo_, name);
        ASSERT_FALSE(created.has_value());
        EXPECT_EQ(created.error().kind(), ProjectError::Kind::VersionControl);
        // For the byte that is not UTF-8 only the error kind is fixed, not the wording.
        if (name != "\xff") {
            EXPECT_EQ(created.error().text(), "Version control error: Invalid branch name '" + name + "'");
        }
        auto from = version::create_branch_from(repo_, name, "main");
        ASSERT_FALSE(from.has_value());
        EXPECT_EQ(from.error().text(), created.error().text());
        // "fine" is a legal name, so the base is the only reason to fail, and the message speaks
        // of the base branch.
        auto from_base = version::create_branch_from(repo_, "fine", name);
        ASSERT_FALSE(from_base.has_value());
        EXPECT_TRUE(from_base.error().text().starts_with("Version control error: Base branch '"));
        // The same bad name gives different kinds by call: creating reports a version control
        // error, switching a branch not found, and reading the tip a commit not found.
        auto head = version::set_head(repo_, name);
        ASSERT_FALSE(head.has_value());
        EXPECT_EQ(head.error().kind(), ProjectError::Kind::BranchNotFound);
        auto out = version::checkout(repo_, name);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().kind(), ProjectError::Kind::BranchNotFound);
        auto tip = repo_.read_branch_tip(name);
        ASSERT_FALSE(tip.has_value());
        EXPECT_EQ(tip.error().kind(), ProjectError::Kind::CommitNotFound);
        // Passes a valid tip, which leaves the name as the only ground for refusal.
        EXPECT_FALSE(repo_.write_branch_ref(name, *repo_.read_branch_tip("main")).has_value());
        EXPECT_EQ(testing::tree_of(repo_.root), before);
    }
}

TEST_F(Branches, NamesWithSlashesMakeTheirFoldersAndNeverMeetAnotherBranch) {
    commit("first", "one");
    ASSERT_TRUE(version::create_branch(repo_, "feature/intro").has_value());
    ASSERT_TRUE(version::create_branch(repo_, "a/b/c").has_value());
    for (const char* name : {"review-café-1712345678", "v1.2_final", "side"}) {
        EXPECT_TRUE(version::create_branch(repo_, name).has_value()) << name;
    }
    struct Case {
        const char* name;
        const char* error;
    };
    // A path cannot be a file and a folder at once. "side" is a file, so "side/x" has no folder to
    // go in, and "feature" is already a folder holding "intro". "main/x/y" shows that ancestors
    // further up are checked too, not just the direct parent.
    const Case cases[] = {
        {"side/x", "Version control error: Branch 'side/x' cannot be created beside the branch 'side'"},
        {"main/x/y", "Version control error: Branch 'main/x/y' cannot be created beside the branch 'main'"},
        {"feature", "Version control error: Branch 'feature' cannot be created beside the branches under 'feature/'"},
        {"a/b", "Version control error: Branch 'a/b' cannot be created beside the branches under 'a/b/'"},
        {"a/b/c", "Version control error: Branch 'a/b/c' already exists"},
    };
    for (const auto& c : cases) {
        auto created = version::create_branch(repo_, c.name);
        ASSERT_FALSE(created.has_value()) << c.name;
        EXPECT_EQ(created.error().text(), c.error);
        // The base is valid here, so both ways of creating a branch must give the same error for
        // the new name.
        auto from = version::create_branch_from(repo_, c.name, "main");
        ASSERT_FALSE(from.has_value()) << c.name;
        EXPECT_EQ(from.error().text(), c.error);
    }
    EXPECT_EQ(branches(), (Names{"a/b/c", "feature/intro", "main", "review-café-1712345678", "side", "v1.2_final"}));
    // A folder emptied by hand is no obstacle.
    std::filesystem::create_directory(repo_.refs / "heads" / "empty");
    EXPECT_TRUE(version::create_branch(repo_, "empty").has_value());
}

TEST(BranchNameRule, Table) {
    // The two rules differ in two points. A branch name may contain slashes and ends at length
    // 128, while a pull request id takes no slash and may reach 160.
    struct Case {
        std::string name;
        bool branch;
        bool pull_request;
    };
    // Dots are fine inside a part, as in "a.b..c", but no part between slashes may start with one,
    // which also rules out "." and "..". Letters outside ASCII are accepted. The pair C3 28 is
    // refused as broken UTF-8, since 28 cannot continue a character.
    const Case cases[] = {
        {"main", true, true},
        {"review-café-1712345678", true, true},
        {"v1.2_final", true, true},
        {"映画-2", true, true},
        {"feature/intro", true, false},
        {"a.b..c", true, true},
        {"pr-1712345678-feature-intro", true, true},
        {std::string(128, 'b'), true, true},
        {std::string(129, 'b'), false, true},
        {std::string(160, 'p'), false, true},
        {std::string(161, 'p'), false, false},
        {"", false, false},
        {"..", false, false},
        {".", false, false},
        {"../x", false, false},
        {"a//b", false, false},
        {"a/./b", false, false},
        {"a/.b", false, false},
        {"/a", false, false},
        {"a/", false, false},
        {".hidden", false, false},
        {"x\n", false, false},
        {"tab\there", false, false},
        {"a b", false, false},
        {"a\\b", false, false},
        {"a:b", false, false},
        {"a*b", false, false},
        {"\xc3\x28", false, false},
        {"\xe2\x80\xae", false, false},  // a direction override, no letter
        {"\xc2\xa0", false, false},      // no-break space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_branch_name(c.name), c.branch) << c.name;
        EXPECT_EQ(is_valid_pull_request_id(c.name), c.pull_request) << c.name;
    }
}

}  // namespace
}  // namespace ve_project
