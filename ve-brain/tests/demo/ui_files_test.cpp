/*
 * Checks the score that ranks a path as a likely screen, then the file listing built on a real
 * temporary directory, where order, size and suggestion flag are compared together.
 */
#include "ve_brain/demo/ui_files.hpp"

#include <gtest/gtest.h>

#include "ve_brain/demo/screen_score.hpp"
#include "ve_test/temp_dir.hpp"

namespace ve_brain::demo {
namespace {

TEST(ScreenScore, RanksScreensOverPrimitives) {
    // A src folder in front raises the dashboard page from 10 to 12.
    const std::pair<const char*, int> cases[] = {
        {"src/app/dashboard/page.tsx", 12},   {"app/dashboard/page.tsx", 10},
        {"components/Hero.tsx", 5},           {"src/components/ui/button.tsx", -12},
        {"src/components/ui/Button.TSX", -12}, {"src/app/layout.tsx", -8},
        {"src/Button.test.tsx", -10},         {"app/x.tsx", 0},
        {"src/pages/routes/app/x.jsx", 2},    {"a/b/mybutton.tsx", 0},
        {"src/components/card.jsx", -4},      {"editor/timeline-panel.vue", 9},
    };
    for (const auto& [rel, score] : cases) EXPECT_EQ(screen_score(rel), score) << rel;
}

TEST(UiFiles, ListsByScoreThenBytesWithSizesAndSuggestions) {
    ve_test::TempDir tmp;
    tmp.write("B.tsx", "b");
    tmp.write("a.tsx", "a");
    tmp.write("components/Hero.tsx", "hero");
    tmp.write("src/mock.tsx", "m");            // 3 + 1 = 4: not suggested
    tmp.write("src/components/ui/Button.TSX", "b");
    tmp.write("index.html", "<p>");
    tmp.write("notes.md", "n");
    tmp.write("big.tsx", std::string(600'000, 'x'));
    const auto files = list_ui_files(tmp.path());
    // Equal scores fall back to byte order, so B.tsx comes before a.tsx because capitals have
    // lower byte values. notes.md is left out, while the 600,000-byte file is still listed with
    // its full size.
    const std::vector<RepoFile> expected = {
        {"components/Hero.tsx", 4, true}, {"src/mock.tsx", 1, false},  {"B.tsx", 1, false},
        {"a.tsx", 1, false},              {"big.tsx", 600'000, false}, {"index.html", 3, false},
        {"src/components/ui/Button.TSX", 1, false},
    };
    EXPECT_EQ(files, expected);
}

}  // namespace
}  // namespace ve_brain::demo
