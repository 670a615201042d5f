/*
 * Runs the same operations on a CompClipList and on a std::vector and compares the two after each
 * step. Payload addresses are compared too, so a list that cloned a clip's payload instead of
 * sharing it would fail. A second test looks at where the first clip is stored.
 */
#include "render/composition/comp_clip_list.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kestrova::render {
namespace {

using editor_model::TimelineClip;

// Track, start and lane all follow from n, so clips can be told apart: 7 gives track 7, start 7
// and lane 1.
CompClip clipAt(int n) { return CompClip{TimelineClip::newText(n), n, double(n), double(n) + 1, 0, false, n % 3}; }

// The list's clips as (track, start, payload) against a plain vector's.
void expectSame(const CompClipList& list, const std::vector<CompClip>& want) {
    // ASSERT leaves this function on a size mismatch, so the loop below cannot read past the end
    // of `want`.
    ASSERT_EQ(list.size(), want.size());
    EXPECT_EQ(list.empty(), want.empty());
    std::size_t i = 0;
    for (const CompClip& c : list) {
        EXPECT_EQ(c.trackID, want[i].trackID) << i;
        EXPECT_EQ(c.start, want[i].start) << i;
        EXPECT_EQ(c.lane, want[i].lane) << i;
        EXPECT_EQ(c.clip.payloadAddress(), want[i].clip.payloadAddress()) << i;
        ++i;
    }
}

// Random pushes, pops, copies, moves and clears, inline and on the heap, keep the
// same clips in the same order as a vector does, sharing the same payloads.
TEST(CompClipList, BehavesAsAVectorOfClips) {
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        CompClipList list;
        std::vector<CompClip> model;
        for (int step = 0; step < 12; ++step) {
            switch (rng() % 7) {
            case 0:
            case 1:
            case 2: {
                // One clip is made and pushed to both sides, because their payload addresses have
                // to agree.
                CompClip c = clipAt(static_cast<int>(rng() % 100));
                list.push_back(c);
                model.push_back(c);
                break;
            }
            case 3:
                if (!model.empty()) {
                    // A clip of the list itself, pushed while the list may have to grow.
                    list.push_back(list.front());
                    model.push_back(model.front());
                }
                break;
            case 4:
                if (!model.empty()) {
                    list.pop_back();
                    model.pop_back();
                }
                break;
            case 5: {
                // Goes through all four ways to hand a list over: copy, move, copy assignment and
                // move assignment. The moved-from list must be empty, and the list assigned to
                // must drop its old clips.
                CompClipList copy(list);
                expectSame(copy, model);
                CompClipList moved(std::move(copy));
                EXPECT_TRUE(copy.empty());
                list = moved;
                expectSame(list, model);
                list = std::move(moved);
                break;
            }
            case 6:
                // A clear comes in about one step in 28, which leaves lists time to grow past the
                // single clip held inside.
                if (rng() % 4 == 0) {
                    list.clear();
                    model.clear();
                }
                break;
            }
            expectSame(list, model);
        }
    }
}

TEST(CompClipList, HoldsItsFirstClipInsideAndMoreOnTheHeap) {
    CompClipList list;
    list.push_back(clipAt(1));
    // A first clip whose address lies within the object's own bytes cannot be on the heap.
    const auto* self = reinterpret_cast<const char*>(&list);
    const auto* first = reinterpret_cast<const char*>(list.data());
    EXPECT_TRUE(first >= self && first < self + sizeof(list));
    list.push_back(clipAt(2));
    list.push_back(clipAt(3));
    // The expected clips are copied from the list itself, so this checks that its size is 3 and
    // that iteration agrees with operator[].
    expectSame(list, {list[0], list[1], list[2]});
    EXPECT_EQ(list.back().trackID, 3);
    CompClipList listed{clipAt(4), clipAt(5)};
    EXPECT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed.front().trackID, 4);
}

}  // namespace
}  // namespace kestrova::render
