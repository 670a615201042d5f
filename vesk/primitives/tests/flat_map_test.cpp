/*
 * Replays short scripts of insertions on a FlatMap and on a std::map side by side, comparing what
 * each call reports. After a script it compares contents, size and lookups, then copies, moves,
 * clears and refills the flat map. The case index c is streamed into most checks so that a failure
 * names its script.
 */
#include "vesk/primitives/flat_map.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk {
namespace {

enum class Way { Emplace, HintEnd, HintBegin, Assign };

struct Step {
    Way way;
    int key;
    int value;
};

// Both overloads print entries in iteration order, so a FlatMap that held the right pairs unsorted
// would still give a different string, such as "2=1 1=2 " against "1=2 2=1 ".
std::string contents(const FlatMap<int, int>& m) {
    std::string out;
    for (const auto& [k, v] : m) out += std::to_string(k) + "=" + std::to_string(v) + " ";
    return out;
}

std::string contents(const std::map<int, int>& m) {
    std::string out;
    for (const auto& [k, v] : m) out += std::to_string(k) + "=" + std::to_string(v) + " ";
    return out;
}

// Every way in, keys in order, out of order and repeated, against an ordered map: the
// keys stay sorted, an existing key is kept by the emplaces and replaced by an assign,
// and what each call reports matches.
TEST(FlatMap, MatchesAnOrderedMap) {
    // The long emplace script ends as 0=5 1=2 5=7 9=1 10=6: the second emplace of 1 is refused and
    // keeps 2, while the assign to 5 replaces 3 with 7.
    const std::vector<std::vector<Step>> cases = {
        {},
        {{Way::HintEnd, 5, 1}},
        {{Way::Assign, 5, 1}, {Way::Assign, 5, 2}},
        {{Way::HintEnd, 1, 1}, {Way::HintEnd, 2, 2}, {Way::HintEnd, 3, 3}},
        {{Way::Assign, 1, 1}, {Way::Assign, 2, 2}, {Way::Assign, 3, 3}, {Way::Assign, 2, 9}},
        // A hinted key that does not come last still finds its place.
        {{Way::HintEnd, 7, 1}, {Way::HintEnd, 3, 2}, {Way::HintEnd, 7, 3}, {Way::HintEnd, 9, 4}},
        {{Way::HintBegin, 4, 1}, {Way::HintBegin, 8, 2}, {Way::HintBegin, 6, 3}},
        {{Way::Emplace, 9, 1}, {Way::Emplace, 1, 2}, {Way::Emplace, 5, 3}, {Way::Emplace, 1, 4}, {Way::Assign, 0, 5},
         {Way::Assign, 10, 6}, {Way::Assign, 5, 7}},
        // The inline entry, then the spill to the array, at the first and the last place.
        {{Way::Emplace, 2, 1}, {Way::Emplace, 1, 2}},
        {{Way::Emplace, 2, 1}, {Way::Emplace, 3, 2}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        FlatMap<int, int> flat;
        std::map<int, int> model;
        for (const Step& s : cases[c]) {
            switch (s.way) {
                case Way::Emplace: {
                    const auto got = flat.emplace(s.key, s.value);
                    const auto want = model.emplace(s.key, s.value);
                    EXPECT_EQ(got.second, want.second) << c;
                    // Compares the value held in the map, which differs from s.value when the key
                    // was already there.
                    EXPECT_EQ(got.first->second, want.first->second) << c;
                    break;
                }
                case Way::HintEnd: {
                    // A hinted emplace returns only an iterator, with no flag for a new key. The
                    // value shows which happened: after 7=1, hinting 7 with 3 must still give 1.
                    const auto got = flat.emplace_hint(flat.end(), s.key, s.value);
                    const auto want = model.emplace_hint(model.end(), s.key, s.value);
                    EXPECT_EQ(got->first, want->first) << c;
                    EXPECT_EQ(got->second, want->second) << c;
                    break;
                }
                case Way::HintBegin: {
                    const auto got = flat.emplace_hint(flat.begin(), s.key, s.value);
                    const auto want = model.emplace_hint(model.begin(), s.key, s.value);
                    EXPECT_EQ(got->second, want->second) << c;
                    break;
                }
                case Way::Assign: {
                    const auto got = flat.insert_or_assign(s.key, s.value);
                    const auto want = model.insert_or_assign(s.key, s.value);
                    EXPECT_EQ(got.second, want.second) << c;
                    EXPECT_EQ(got.first->second, s.value) << c;
                    break;
                }
            }
        }
        EXPECT_EQ(contents(flat), contents(model)) << c;
        EXPECT_EQ(flat.size(), model.size()) << c;
        EXPECT_EQ(flat.empty(), model.empty()) << c;
        // The script keys lie in 0 to 10, so this range also probes one key below and one above
        // them.
        for (int k = -1; k <= 11; ++k) {
            EXPECT_EQ(flat.contains(k), model.contains(k)) << c << " " << k;
            EXPECT_EQ(flat.count(k), model.count(k)) << c << " " << k;
            if (model.contains(k)) {
                EXPECT_EQ(flat.at(k), model.at(k)) << c << " " << k;
            } else {
                EXPECT_EQ(flat.find(k), flat.end()) << c << " " << k;
                EXPECT_THROW((void)flat.at(k), std::out_of_range) << c << " " << k;
            }
        }
        // The copy is made before the move and read after it, so a copy that still leaned on the
        // source's storage would show up here.
        const FlatMap<int, int> copy = flat;
        FlatMap<int, int> moved = std::move(flat);
        EXPECT_TRUE(flat.empty());  // NOLINT: a moved-from map is defined to be empty
        EXPECT_EQ(contents(moved), contents(model)) << c;
        EXPECT_EQ(contents(copy), contents(model)) << c;
        moved.clear();
        EXPECT_TRUE(moved.empty());
        // A cleared map must take entries again, and 3 must count as new even in scripts that had
        // held it.
        EXPECT_EQ(moved.insert_or_assign(3, 3).second, true);
        EXPECT_EQ(contents(moved), "3=3 ");
    }
}

}  // namespace
}  // namespace vesk
