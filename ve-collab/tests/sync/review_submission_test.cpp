// A joined peer's timeline filed on the host as a review branch with one commit
// and an open pull request.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../relay/relay_support.hpp"
#include "ve_collab/vcs.hpp"
#include "ve_core/project.hpp"
#include "ve_project/session/project_session.hpp"
#include "ve_project/storage/project_store.hpp"
#include "ve_project/version/branch_name.hpp"
#include "ve_project/version/commit.hpp"
#include "ve_project/version/commit_project.hpp"
#include "ve_project/version/object_hash.hpp"
#include "ve_project/version/pull_requests.hpp"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings untouched, so two results are equal only if the files match byte
// for byte. A file that cannot be opened reads as an empty string.
std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Captures what the code under test writes to standard output.
class StdoutCapture {
public:
    // Capturing starts on construction and ends in take, so each object needs exactly one take
    // before another capture begins. Create it after the setup, or the setup's own output would be
    // compared too.
    StdoutCapture() { ::testing::internal::CaptureStdout(); }
    std::string take() { return ::testing::internal::GetCapturedStdout(); }
};

// A host's project folder with a working file and, unless asked otherwise, one
// commit on main.
struct HostFolder {
    ve_collab_test::TempDir tmp;
    // Must stay below tmp: members are initialized in order of declaration, and this path is built
    // from the temporary directory.
    fs::path folder = tmp.path() / "host";

    // Setup failures are thrown because gtest's ASSERT macros cannot be used in a constructor.
    // gtest reports the exception as a failure of the running test.
    explicit HostFolder(bool with_commit = true) {
        fs::create_directories(folder);
        auto store = ve_project::ProjectStore::create(folder, "Host");
        if (!store.has_value()) throw std::runtime_error(store.error().text());
        ve_core::Project project = ve_core::Project::make("Host");
        auto opened = ve_project::load_project_vesk(folder);
        if (!opened.has_value() || !opened->session->save_project(project).has_value()) throw std::runtime_error("save");
        // Without this commit main has no tip to branch from, which is the state one of the
        // failure cases needs.
        if (with_commit) {
            auto committed = ve_project::commit_project(*store, project, "Start");
            if (!committed.has_value()) throw std::runtime_error(committed.error().text());
        }
    }

    // Opens the folder afresh on each call, so a test sees what handle_submit left on disk and not
    // the state of a store opened earlier.
    ve_project::ProjectStore store() const {
        auto s = ve_project::ProjectStore::open(folder);
        if (!s.has_value()) throw std::runtime_error(s.error().text());
        return std::move(*s);
    }
    std::vector<std::string> branches() const { return *store().branches(); }
};

// A peer's snapshot: a project with a marker, exported from its own document.
std::vector<std::uint8_t> peer_snapshot(const fs::path& folder, ve_core::Project* out = nullptr) {
    fs::create_directories(folder);
    auto opened = ve_project::load_project_vesk(folder);
    if (!opened.has_value()) throw std::runtime_error(opened.error().message);
    ve_core::Project project = ve_core::Project::make("Peer cut");
    // The marker gives the peer's project content that the host's lacks, so a commit of the host's
    // own project could not pass for the submitted one.
    project.sequences.at(0).markers.push_back(ve_core::Marker::make("tighter", 2.0));
    if (!opened->session->save_project(project).has_value()) throw std::runtime_error("save");
    auto bytes = opened->session->export_();
    if (!bytes.has_value()) throw std::runtime_error(bytes.error().message);
    // Read back from the session instead of copied from the local project, so the caller compares
    // against what the exported document holds.
    if (out != nullptr) *out = *opened->session->project();
    return {bytes->begin(), bytes->end()};
}

TEST(ReviewBranchName, KeepsLettersAndDigitsAndStaysAValidName) {
    struct Row {
        std::string name;
        std::string expected;
    };
    // Characters that are neither letters nor digits are dropped, not replaced: "Ana-María 2"
    // loses its hyphen and space and becomes "AnaMaría2". Letters of any script stay. If nothing
    // is left, "peer" stands in, so the name part is not empty.
    const std::vector<Row> rows = {
        {"blue fox", "review-bluefox-1712345678"},
        {"café!", "review-café-1712345678"},
        {"", "review-peer-1712345678"},
        {" .,;!? ", "review-peer-1712345678"},
        {"Ana-María 2", "review-AnaMaría2-1712345678"},
        {"日本語", "review-日本語-1712345678"},
    };
    for (const Row& row : rows) {
        const std::string branch = ve_collab::review_branch_name(row.name, 1712345678);
        EXPECT_EQ(branch, row.expected) << row.name;
        EXPECT_TRUE(ve_project::is_valid_branch_name(branch)) << branch;
    }
    // A time before the epoch counts as 0. Its minus sign would otherwise put a second hyphen
    // before the number.
    EXPECT_EQ(ve_collab::review_branch_name("x", -5), "review-x-0");

    // Long names are cut on a character boundary to fit.
    for (const std::string& long_name : {std::string(300, 'a'), [] {
             std::string s;
             // Each é takes two bytes in UTF-8, so this name is 300 bytes long like the first, but
             // a cut at an arbitrary byte could split a character and leave invalid text.
             for (int i = 0; i < 150; ++i) s += "é";
             return s;
         }()}) {
        const std::string branch = ve_collab::review_branch_name(long_name, 1712345678);
        EXPECT_LE(branch.size(), ve_project::max_branch_name_bytes);
        EXPECT_TRUE(ve_project::is_valid_branch_name(branch)) << branch;
        // Only the peer's part is shortened. The prefix takes 7 bytes and the suffix 11, so the
        // name may use at most max_branch_name_bytes less 18.
        EXPECT_TRUE(branch.starts_with("review-")) << branch;
        EXPECT_TRUE(branch.ends_with("-1712345678")) << branch;
    }
}

TEST(HandleSubmit, FilesABranchWithOneCommitAndAnOpenPullRequest) {
    HostFolder host;
    // Taken before the submission, like main's tip below, so that the end of the test can show
    // neither was changed.
    const std::string working_before = file_bytes(host.folder / "project.vesk");
    ve_core::Project submitted;
    const auto snapshot = peer_snapshot(host.tmp.path() / "peer", &submitted);
    const auto tip_before = *host.store().repository.read_branch_tip("main");

    StdoutCapture out;
    // std::nullopt stands for success, and a successful submission prints nothing.
    EXPECT_EQ(ve_collab::handle_submit(host.folder, "blue fox", "Tighter intro", snapshot), std::nullopt);
    EXPECT_EQ(out.take(), "");

    auto store = host.store();
    // The commit goes to the review branch, yet the host must end up on the branch it was on
    // before, with main's tip unmoved.
    EXPECT_EQ(store.repository.current_branch, "main");
    EXPECT_EQ(*store.repository.read_branch_tip("main"), tip_before);
    std::string review;
    const auto branches = store.branches();
    // The branch name ends in a number this test does not know in advance, so the branch is found
    // by its prefix.
    for (const auto& b : *branches) {
        if (b.starts_with("review-bluefox-")) review = b;
    }
    ASSERT_FALSE(review.empty());
    const auto tip = *store.repository.read_branch_tip(review);
    auto record = ve_project::read_commit(store.repository.objects, tip);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->message, "Tighter intro");
    // With main's tip as its parent, the review branch is exactly one commit ahead of its target.
    EXPECT_EQ(record->parent, tip_before);
    auto committed = ve_core::Project::from_json_bytes(*ve_project::commit_snapshot(store.repository, tip));
    ASSERT_TRUE(committed.has_value());
    // Compares the whole project, so anything lost between the peer's export, the host's import
    // and the commit would show here.
    EXPECT_EQ(*committed, submitted);

    auto prs = ve_project::version::list_pull_requests(store.repository);
    ASSERT_TRUE(prs.has_value());
    ASSERT_EQ(prs->size(), 1u);
    EXPECT_EQ((*prs)[0].source_branch, review);
    EXPECT_EQ((*prs)[0].target_branch, "main");
    EXPECT_EQ((*prs)[0].title, "Tighter intro");
    EXPECT_EQ((*prs)[0].status, ve_project::PullRequestStatus::Open);

    // The live working file is not touched.
    EXPECT_EQ(file_bytes(host.folder / "project.vesk"), working_before);
}

TEST(HandleSubmit, FailuresArePrintedAndLeaveTheHostOnItsBranch) {
    // Garbage instead of a snapshot: nothing happens beyond the line.
    {
        HostFolder host;
        const auto branches = host.branches();
        StdoutCapture out;
        const std::vector<std::uint8_t> garbage = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01};
        auto failed = ve_collab::handle_submit(host.folder, "p", "t", garbage);
        // Take the output before the first ASSERT: a failing one returns at once and would leave
        // the capture running into later tests.
        const std::string printed = out.take();
        ASSERT_TRUE(failed.has_value());
        EXPECT_TRUE(printed.starts_with("[collab] handle_submit failed: vesk snapshot import: ")) << printed;
        // The list taken before the call must come back the same, so a refused snapshot leaves no
        // review branch behind.
        EXPECT_EQ(host.branches(), branches);
    }
    // A host without commits cannot branch.
    {
        HostFolder host(false);
        const auto snapshot = peer_snapshot(host.tmp.path() / "peer");
        StdoutCapture out;
        auto failed = ve_collab::handle_submit(host.folder, "p", "t", snapshot);
        EXPECT_EQ(out.take(),
                  "[collab] handle_submit failed: Version control error: Cannot create branch: no commits yet. "
                  "Commit first.\n");
        ASSERT_TRUE(failed.has_value());
        // main is listed even though it has no commit yet, so the list holds one name and not
        // none.
        EXPECT_EQ(host.branches(), std::vector<std::string>{"main"});
        EXPECT_EQ(host.store().repository.current_branch, "main");
        EXPECT_TRUE(ve_project::version::list_pull_requests(host.store().repository)->empty());
    }
    // Objects cannot be written (a file stands where each new object's folder
    // would go): the commit fails on the review branch, and the head goes back.
    {
        HostFolder host;
        const auto snapshot = peer_snapshot(host.tmp.path() / "peer");
        const fs::path objects = host.folder / ".kestrova" / "objects";
        const char* hex = "0123456789abcdef";
        for (int i = 0; i < 256; ++i) {
            // Covers all 256 two-digit folder names, high digit first: 171 gives "ab". Folders
            // that already exist are left alone, so the objects of the first commit stay readable
            // and the failure comes only when a new folder is needed.
            const fs::path slot = objects / std::string{hex[i / 16], hex[i % 16]};
            if (!fs::exists(slot)) std::ofstream(slot) << "x";
        }
        StdoutCapture out;
        auto failed = ve_collab::handle_submit(host.folder, "p", "t", snapshot);
        const std::string printed = out.take();
        ASSERT_TRUE(failed.has_value());
        EXPECT_TRUE(printed.starts_with("[collab] handle_submit failed: ")) << printed;
        // Checks the head and the pull requests only. Whether the review branch itself remains
        // after the failed commit is left open here.
        EXPECT_EQ(host.store().repository.current_branch, "main");
        EXPECT_TRUE(ve_project::version::list_pull_requests(host.store().repository)->empty());
    }
}

}  // namespace
