// Style configuration, the order of style operations and the style range map.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "richtext_test_util.hpp"

namespace vesk {
namespace {

// A key with a suffix after a colon still finds an entry: "bold:x" yields 0x84 just as "bold"
// does. "color" and the empty key find none, so an unconfigured key gives an empty result and not
// a default byte.
TEST(StyleConfig, InfoBytesOfTheBuiltInTable) {
    StyleConfigTable t = StyleConfigTable::built_in();
    struct Case {
        const char* key;
        bool unmark;
        std::optional<std::uint8_t> info;
    };
    const Case cases[] = {
        {"bold", false, 0x84},      {"bold", true, 0x84},      {"italic", false, 0x84}, {"underline", true, 0x84},
        {"link", false, 0x80},      {"link", true, 0x86},      {"comment:42", false, 0x80},
        {"highlight", true, 0x86},  {"code", false, 0x80},     {"color", false, std::nullopt},
        {"bold:x", false, 0x84},    {"", false, std::nullopt},
    };
    for (const Case& c : cases) {
        auto info = t.info_for(InternalString(c.key), c.unmark);
        // The presence check has to be an assertion that leaves the test, because the byte
        // comparison below dereferences the expected value whenever a lookup succeeds.
        ASSERT_EQ(info.has_value(), c.info.has_value()) << c.key;
        if (info) {
            EXPECT_EQ(info->to_byte(), *c.info) << c.key << " " << c.unmark;
        }
    }
    // The same failed lookup through require_info becomes an error that carries the key. Its
    // display text is compared word for word, so any rewording there has to be repeated here.
    auto missing = t.require_info(InternalString("color"), false);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().debug(), "StyleConfigMissing(InternalString(\"color\"))");
    EXPECT_EQ(missing.error().display(),
              "Style configuration missing for \"(InternalString(\"color\"))\". Please provide the style configuration "
              "using `configTextStyle` on your Vesk doc.");
}

TEST(StyleConfig, ExpandRuleCodesAndInfoBytes) {
    // Before and After give the same byte for marking and unmarking, while Both and None swap
    // theirs. That is why "link" in the previous test goes from 0x80 to 0x86 when unmarked, as in
    // the None row, and "bold" stays at 0x84, as in the After row.
    const std::tuple<ExpandRule, std::uint8_t, std::uint8_t, std::uint8_t> rows[] = {
        {ExpandRule::Before, 0, 0x82, 0x82},
        {ExpandRule::After, 1, 0x84, 0x84},
        {ExpandRule::Both, 2, 0x86, 0x80},
        {ExpandRule::None, 3, 0x80, 0x86},
    };
    for (auto [rule, code, mark, unmark] : rows) {
        EXPECT_EQ(expand_rule_to_code(rule), code);
        EXPECT_EQ(expand_rule_from_code(code), rule);
        EXPECT_EQ(expand_rule_info(rule, false).to_byte(), mark);
        EXPECT_EQ(expand_rule_info(rule, true).to_byte(), unmark);
    }
    // Codes 0 to 3 are taken, so 4 is the first value that must be refused.
    EXPECT_FALSE(expand_rule_from_code(4).has_value());
}

TEST(StyleOrder, TheGreatestLamportThenPeerWins) {
    Styles s;
    s.insert(make_style_op(5, 9, 0, "bold", VeskValue(true), TextStyleInfo{0x84}));
    // Lamport 7 beats lamport 5 although its peer, 1, is smaller than 9: the peer counts only when
    // the lamports are equal.
    s.insert(make_style_op(7, 1, 2, "bold", VeskValue(), TextStyleInfo{0x84}));
    StyleMeta meta = style_meta_from_styles(s);
    ASSERT_EQ(meta.size(), 1u);
    // A winning null is kept as an entry under its key. It is not dropped, and the older true does
    // not show through again.
    EXPECT_TRUE(meta[0].second.value.is_null());
    EXPECT_EQ(meta[0].second.lamport, 7u);
    EXPECT_EQ(meta[0].second.peer, 1u);
    EXPECT_TRUE(text_meta_from_styles(s).entries.at("bold").is_null());

    Styles tie;
    // With both lamports at 5 the peer decides, so peer 9 beats peer 3. has_value looks at the
    // winner alone: false was inserted too, yet it is not reported.
    tie.insert(make_style_op(5, 9, 0, "bold", VeskValue(true), TextStyleInfo{0x84}));
    tie.insert(make_style_op(5, 3, 0, "bold", VeskValue(false), TextStyleInfo{0x84}));
    EXPECT_TRUE(tie.has_value("bold", VeskValue(true)));
    EXPECT_FALSE(tie.has_value("bold", VeskValue(false)));
    EXPECT_FALSE(tie.has_value("italic", VeskValue(true)));
}

// Reduces each run to start, end and number of styles, so that a whole map can be compared with
// one literal. Which styles a run holds is lost, so tests that care about the key must check it
// separately.
std::vector<std::tuple<std::uint64_t, std::uint64_t, std::size_t>> runs_of(const StyleRangeMap& m) {
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::size_t>> out;
    for (const auto& r : m.runs()) out.emplace_back(r.start, r.end, r.styles->size());
    return out;
}

struct BoldRuns : ::testing::Test {
    StyleRangeMap map;
    // Ranges are half-open: positions 2, 3 and 4 become bold. The null last argument means that no
    // collector receives the annotated runs.
    void SetUp() override { map.annotate(2, 5, testing::style("bold", VeskValue(true), 0x84), nullptr); }
};

TEST_F(BoldRuns, AnnotationSplitsRuns) {
    constexpr std::uint64_t kEnd = StyleRangeMap::kFreshLen;
    using R = std::tuple<std::uint64_t, std::uint64_t, std::size_t>;
    // A map begins as one plain run of kFreshLen positions, so annotating the middle leaves three
    // runs that still cover the full length without gaps.
    EXPECT_EQ(runs_of(map), (std::vector<R>{{0, 2, 0}, {2, 5, 1}, {5, kEnd, 0}}));
}

TEST_F(BoldRuns, InsertionTakesTheStylesOfWhereItLands) {
    // Position 3 lies inside the bold run [2,5), so the three new positions become bold and the
    // run grows to [2,8).
    EXPECT_EQ(map.insert(3, 3).size(), 1u);
    auto runs = map.runs();
    EXPECT_EQ(runs[1].start, 2u);
    EXPECT_EQ(runs[1].end, 8u);
    StyleRangeMap at_end;
    at_end.annotate(2, 5, testing::style("bold", VeskValue(true), 0x84), nullptr);
    // Position 5 is the border between bold and plain. New text gets only the styles found on both
    // sides, here none, so the bold run keeps its end at 5.
    EXPECT_TRUE(at_end.insert(5, 2).empty());
    EXPECT_EQ(at_end.runs()[1].end, 5u);
    StyleRangeMap at_start;
    at_start.annotate(2, 5, testing::style("bold", VeskValue(true), 0x84), nullptr);
    // Text put before the bold run only shifts it: its start moves from 2 to 4.
    EXPECT_TRUE(at_start.insert(0, 2).empty());
    EXPECT_EQ(at_start.runs()[1].start, 4u);
}

TEST_F(BoldRuns, StylesAtPositions) {
    // styles_at answers for text inserted before a position, not for the position itself. At 4
    // both neighbours, 3 and 4, are bold; at 5 only the left one is.
    EXPECT_EQ(map.styles_at(3).size(), 1u);
    EXPECT_TRUE(map.styles_at(5).empty());
    EXPECT_TRUE(map.styles_at(0).empty());
    EXPECT_EQ(map.styles_at(4).size(), 1u);
}

TEST_F(BoldRuns, DeletionRemovesAndShortensWithoutMerging) {
    // The range swallows the plain run [0,2), the bold run [2,5) and five positions of the tail,
    // leaving a single run that is shorter by 10.
    map.delete_range(0, 10);
    auto runs = map.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].end, StyleRangeMap::kFreshLen - 10);
    StyleRangeMap m2;
    m2.annotate(2, 5, testing::style("bold", VeskValue(true), 0x84), nullptr);
    m2.delete_range(3, 4);
    using R = std::tuple<std::uint64_t, std::uint64_t, std::size_t>;
    // Removing one position shortens the bold run from [2,5) to [2,4) and pulls the tail forward
    // by one. The map's total length shrinks with it.
    EXPECT_EQ(runs_of(m2), (std::vector<R>{{0, 2, 0}, {2, 4, 1}, {4, StyleRangeMap::kFreshLen - 1, 0}}));
    m2.check_invariants();
}

TEST(StyleRangeMapTest, UnannotatedMapIgnoresEdits) {
    StyleRangeMap m;
    // Before the first annotation there are no borders to keep in step, so neither the insertion
    // of 5 nor the deletion of 3 changes the length.
    EXPECT_TRUE(m.insert(0, 5).empty());
    m.delete_range(0, 3);
    EXPECT_EQ(m.total_len(), StyleRangeMap::kFreshLen);
    EXPECT_TRUE(m.styles_at(1).empty());
}

TEST(StyleRangeMapTest, RemoveStyleReturnsTheEarliestRunHoldingIt) {
    StyleRangeMap m;
    StyleOpRef bold = testing::style("bold", VeskValue(true), 0x84, 10, 2, 100);
    StyleOpRef italic = testing::style("italic", VeskValue(true), 0x84, 11, 2, 102);
    m.annotate(2, 9, bold, nullptr);
    m.annotate(4, 6, italic, nullptr);  // bold runs: [2,4) [4,6) [6,9)
    // Position 8 is in the last of the three bold runs. The removal also reaches the runs before
    // it and returns 2, the start of the first one, while the italic style on [4,6) is left alone.
    EXPECT_EQ(m.remove_style(8, *bold), 2u);
    EXPECT_FALSE(m.has_key_in_range(0, 20, "bold"));
    EXPECT_TRUE(m.has_key_in_range(0, 20, "italic"));
    // An end anchor whose own run does not hold the style: the region is the anchor.
    EXPECT_EQ(m.remove_style(12, *bold), 12u);
}

TEST(StyleRangeMapTest, CollectorReportsEachRunsNewAttributes) {
    StyleRangeMap m;
    m.annotate(0, 4, testing::style("bold", VeskValue(true), 0x84, 10), nullptr);
    std::vector<StyleRangeMap::AnnotatedRun> runs;
    m.annotate(2, 6, testing::style("italic", VeskValue(true), 0x84, 11), &runs);
    // Only runs inside the annotated range are reported, split where the styles differ: [2,4) has
    // bold and italic, [4,6) italic alone. The untouched [0,2) is missing from the list.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].start, 2u);
    EXPECT_EQ(runs[0].end, 4u);
    EXPECT_EQ(runs[0].attributes.entries.size(), 2u);
    EXPECT_EQ(runs[1].start, 4u);
    EXPECT_EQ(runs[1].end, 6u);
    EXPECT_EQ(runs[1].attributes.entries.size(), 1u);
}

// Seeded edits of a style range map against a plain model (the keys on each position):
// typing inside one run, in runs next to each other, deletions within and across runs
// and new annotations. Each insertion's styles, each lookup and the keys of every
// position must match the model, whatever run the previous lookup left behind.
TEST(StyleRangeMapTest, SeededEditsMatchAModelOfKeysPerPosition) {
    using Keys = std::set<std::string>;
    auto keys_of = [](const Styles& s) {
        Keys out;
        for (const auto& [k, v] : s.entries()) out.insert(std::string(k.as_str()));
        return out;
    };
    // Set intersection, the model's version of the rule that inserted text takes what both
    // neighbours share.
    auto both = [](const Keys& a, const Keys& b) {
        Keys out;
        for (const std::string& k : a) {
            if (b.count(k) != 0) out.insert(k);
        }
        return out;
    };
    for (std::uint32_t seed = 1; seed <= 25; ++seed) {
        std::mt19937 rng(seed);
        auto pick = [&](std::uint64_t n) { return static_cast<std::uint64_t>(rng() % n); };
        StyleRangeMap m;
        std::vector<Keys> model(40);
        std::vector<StyleOpRef> ops;
        for (int k = 0; k < 6; ++k) {
            ops.push_back(testing::style("k" + std::to_string(k), VeskValue(true), 0x84, static_cast<Lamport>(10 + k)));
        }
        // Annotations stay below the model's size, so every position at or past it is plain in the
        // map too, and an empty set is the right answer there.
        auto at = [&](std::uint64_t p) { return p < model.size() ? model[p] : Keys{}; };
        std::uint64_t cursor = 0;
        for (int step = 0; step < 300; ++step) {
            // One roll picks the edit: below 10 annotates, 10 to 59 inserts, 60 and up deletes.
            // With an empty model only insertion is possible, so a roll below 10 falls through to
            // it.
            const std::uint64_t r = pick(100);
            const std::uint64_t n = model.size();
            if (r < 10 && n > 0) {
                const std::uint64_t a = pick(n);
                // Keeps b within the model: with n = 40 and a = 38, pick(2) gives 0 or 1, so b is
                // 39 or 40.
                const std::uint64_t b = a + 1 + pick(std::min<std::uint64_t>(n - a, 8));
                const std::size_t k = static_cast<std::size_t>(pick(ops.size()));
                m.annotate(a, b, ops[k], nullptr);
                for (std::uint64_t p = a; p < b; ++p) model[p].insert("k" + std::to_string(k));
            } else if (r < 60) {
                // Only one insertion in five, on average, moves the cursor. The others go on where
                // the last edit stopped, which imitates typing.
                if (r < 20) cursor = pick(n + 1);
                cursor = std::min(cursor, n);
                const std::uint64_t len = 1 + pick(3);
                // Nothing precedes position 0, so an insertion there gets no keys even if the
                // first position is styled.
                const Keys expected = cursor == 0 ? Keys{} : both(at(cursor - 1), at(cursor));
                ASSERT_EQ(keys_of(m.styles_at(cursor)), expected) << "seed " << seed << " step " << step;
                ASSERT_EQ(keys_of(m.insert(cursor, len)), expected) << "seed " << seed << " step " << step;
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(cursor), len, expected);
                cursor += len;
            } else if (n > 0) {
                // Rolls below 85 act as a backspace on the position before the cursor; the others
                // delete up to six positions from a random start.
                const std::uint64_t a = r < 85 && cursor > 0 ? cursor - 1 : pick(n);
                const std::uint64_t b = std::min<std::uint64_t>(n, a + 1 + (r < 85 ? 0 : pick(6)));
                m.delete_range(a, b);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(a), model.begin() + static_cast<std::ptrdiff_t>(b));
                cursor = a;
            }
        }
        for (std::uint64_t p = 0; p < model.size(); ++p) {
            // run_at gives the run that holds p, so it is compared with the keys of p itself and
            // not with what two neighbours share.
            ASSERT_EQ(keys_of(*m.run_at(p).styles), model[p]) << "seed " << seed << " position " << p;
        }
        m.check_invariants();
    }
}

}  // namespace
}  // namespace vesk
