/*
 * Checks how component sources are chosen for a byte budget: collect_components ranks the files
 * itself, while read_selected_files takes the caller's list. Both are run on temporary trees and
 * judged by the relative paths and contents they return.
 */
#include "ve_brain/demo/component_sources.hpp"

#include <gtest/gtest.h>

#include "ve_test/temp_dir.hpp"

namespace ve_brain::demo {
namespace {

// Keeps only the paths, in the order returned, so an expected list checks selection and order
// together.
std::vector<std::string> rels(const std::vector<ComponentFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.rel);
    return out;
}

TEST(CollectComponents, FillsTheBudgetInRankOrderAndSkipsWhatDoesNotFit) {
    ve_test::TempDir tmp;
    // Rank order: dashboard and editor tie at 5 (byte order decides), panel has 3.
    tmp.write("components/dashboard.tsx", std::string(150'000, 'a'));
    // With dashboard taken, this file would bring the total to 210,000 bytes and is skipped. The
    // smaller panel brings it to 190,000 and still fits, so one oversized file does not end the
    // search.
    tmp.write("src/app/editor.tsx", std::string(60'000, 'b'));
    tmp.write("panel.tsx", std::string(40'000, 'c'));
    tmp.write("index.html", "<p>listed, never collected</p>");
    const auto files = collect_components(tmp.path(), grounding_budget_bytes);
    EXPECT_EQ(rels(files), (std::vector<std::string>{"components/dashboard.tsx", "panel.tsx"}));
    EXPECT_EQ(files[1].source, std::string(40'000, 'c'));
}

TEST(CollectComponents, SkipsBlankAndUnreadableFilesWithoutCountingThem) {
    ve_test::TempDir tmp;
    // Blank includes the no-break space, not only ASCII white space.
    tmp.write("a-hero.tsx", " \n\t\u00a0");
    tmp.write("b-hero.tsx", std::string("x\xff", 2));
    tmp.write("big-hero.tsx", std::string(600'000, 'x'));
    for (int i = 0; i < 30; ++i) tmp.write("f" + std::to_string(10 + i) + ".tsx", "export {}\n");
    // The root is opened here so that its count of opened files can be read afterwards.
    auto root = ve_core::fs::ConfinedRoot::open(tmp.path());
    ASSERT_TRUE(root);
    // Twenty-four files of 10 bytes use 240 of the 1,000 bytes, so it is the file limit that stops
    // the collection, not the budget.
    const auto files = collect_components(*root, 1'000);
    ASSERT_EQ(files.size(), max_collected_files);
    // The three skipped files, then nothing after the 24th acceptance.
    EXPECT_EQ(root->files_opened(), 3 + max_collected_files);
    EXPECT_EQ(files.front().rel, "f10.tsx");
    EXPECT_EQ(files.front().source, "export {}\n");
}

TEST(ReadSelectedFiles, KeepsTheCallersOrderAndReadsOnlyListablePaths) {
    ve_test::TempDir tmp;
    // The repository is a subfolder, so that x.tsx beside it is a real file which a path with ".."
    // could reach.
    const auto repo = tmp.mkdir("repo");
    tmp.write("repo/src/a.tsx", "A");
    tmp.write("repo/src/b.tsx", "B");
    tmp.write("x.tsx", "outside");
    tmp.write("repo/x.tsx", "root file");
    tmp.write("repo/node_modules/p/x.tsx", "dep");
    tmp.write("repo/.git/config", "cfg");
    tmp.write("repo/.env", "SECRET=1");
    tmp.write("repo/src/notes.txt", "n");
    const auto files = read_selected_files(repo, {"src/b.tsx", "/tmp/other.tsx", "missing.tsx", "src/a.tsx"}, 1 << 20);
    EXPECT_EQ(rels(files), (std::vector<std::string>{"src/b.tsx", "src/a.tsx"}));
    EXPECT_EQ(files[0].source, "B");

    // Several of these name files that exist and would be readable under a plain path.
    // "./src/a.tsx", "src//a.tsx" and "src/../x.tsx" are refused for their spelling alone, as the
    // x.tsx check after the loop shows.
    for (const char* path : {"../x.tsx", "src/../../x.tsx", "./src/a.tsx", "node_modules/p/x.tsx", ".git/config",
                             ".env", "src/notes.txt", "src//a.tsx", "src/../x.tsx", ""}) {
        EXPECT_TRUE(read_selected_files(repo, {path}, 1 << 20).empty()) << path;
    }
    EXPECT_EQ(rels(read_selected_files(repo, {"x.tsx"}, 1 << 20)), (std::vector<std::string>{"x.tsx"}));
}

}  // namespace
}  // namespace ve_brain::demo
