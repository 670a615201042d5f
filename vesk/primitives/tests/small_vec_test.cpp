#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vesk/primitives/small_vec.hpp"

namespace vesk {
namespace {

std::vector<std::string> contents(const SmallVec<std::string, 2>& v) { return std::vector<std::string>(v.begin(), v.end()); }

// Inline while it fits, on the heap beyond: the same order and the same operations
// either way, and a move leaves the source empty wherever the elements sat.
TEST(SmallVec, KeepsOrderAcrossTheInlineAndHeapForms) {
    struct Case {
        const char* name;
        int pushes;
    };
    for (const Case& c : {Case{"empty", 0}, Case{"inline", 2}, Case{"heap", 5}}) {
        SCOPED_TRACE(c.name);
        SmallVec<std::string, 2> v;
        std::vector<std::string> want;
        for (int i = 0; i < c.pushes; ++i) {
            v.push_back("v" + std::to_string(i));
            want.push_back("v" + std::to_string(i));
        }
        EXPECT_EQ(contents(v), want);
        v.insert(0, "first");
        want.insert(want.begin(), "first");
        v.insert(v.size() / 2, "middle");
        want.insert(want.begin() + static_cast<std::ptrdiff_t>(want.size() / 2), "middle");
        EXPECT_EQ(contents(v), want);
        v.erase(1);
        want.erase(want.begin() + 1);
        EXPECT_EQ(contents(v), want);
        EXPECT_GE(v.capacity(), v.size());

        SmallVec<std::string, 2> moved(std::move(v));
        EXPECT_EQ(contents(moved), want);
        EXPECT_TRUE(v.empty());  // NOLINT(bugprone-use-after-move): a moved-from vector is empty
        v = std::move(moved);
        EXPECT_EQ(contents(v), want);
        v.clear();
        EXPECT_TRUE(v.empty());
        v.push_back("again");
        EXPECT_EQ(contents(v), std::vector<std::string>{"again"});
    }
}

// Elements that own memory are released exactly once, through growth and erasure.
TEST(SmallVec, ReleasesWhatItsElementsHold) {
    auto counted = std::make_shared<int>(0);
    {
        SmallVec<std::shared_ptr<int>, 1> v;
        for (int i = 0; i < 6; ++i) v.push_back(counted);
        v.erase(0);
        v.pop_back();
        EXPECT_EQ(counted.use_count(), 5);
        v.reserve(20);
        EXPECT_EQ(counted.use_count(), 5);
    }
    EXPECT_EQ(counted.use_count(), 1);
}

}  // namespace
}  // namespace vesk
