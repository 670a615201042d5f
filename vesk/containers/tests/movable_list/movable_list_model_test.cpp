// Random diffs against a plain model of items and elements: after every diff the state
// holds the model's items, elements and values, and the event takes the old values to
// the new ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "movable_list_test_util.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

// The value is kept without quotes; values() adds them so that the result compares with the texts
// of the state.
struct ModelElement {
    std::string value;
    IdLp value_id;
    IdLp pos;
};

// The expected content in plain containers. Dead items stay in items with an empty element, and
// each element sits on exactly one item, the one its pos names.
struct Model {
    std::vector<ItemView> items;
    std::map<IdLp, ModelElement> elements;

    std::vector<std::string> values() const {
        std::vector<std::string> out;
        for (const ItemView& i : items) {
            if (i.element) out.push_back("\"" + elements.at(*i.element).value + "\"");
        }
        return out;
    }
    std::optional<std::size_t> item_at(IdLp id) const {
        for (std::size_t k = 0; k < items.size(); ++k) {
            if (items[k].id.idlp() == id) return k;
        }
        return std::nullopt;
    }
};

class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    // Builds a diff and changes the model to what it should give.
    MovableListInnerDelta next(Model& m) {
        // Walks the old items once, building the list steps and the new item order side by side,
        // then hands the new items to elements. remember() must have seen the state before this
        // call, as elements placed again take their values from there.
        MovableListInnerDelta diff;
        std::vector<ItemView> out;
        std::vector<IdLp> fresh;  // new items, free for elements
        std::vector<IdLp> lost;   // elements whose items were deleted
        std::size_t p = 0;
        // Once the old items are used up, one draw in four goes on and may append new items; a
        // pick other than 1 then ends the walk.
        while (p < m.items.size() || coin(4)) {
            const std::uint32_t pick = rng_() % 6;
            if (pick == 0 && p < m.items.size()) {
                // Keeps the delete inside the old list: with two items left, n is 1 or 2. The
                // divisor is never zero, as p is below the size here.
                const std::size_t n = 1 + rng_() % std::min<std::size_t>(3, m.items.size() - p);
                diff.list.push_back(MovableListDelete{n});
                for (std::size_t k = 0; k < n; ++k, ++p) {
                    if (m.items[p].element) lost.push_back(*m.items[p].element);
                }
            } else if (pick == 1) {
                MovableListInsert ins;
                const std::size_t n = 1 + rng_() % 3;
                for (std::size_t k = 0; k < n; ++k) {
                    // The lamport rises with every id, so ids stay unique with only three peers,
                    // and a new id is higher than all held ones. That is why the model needs no
                    // rule for losing changes, even in Import mode.
                    const IdFull id{peer(), ++lamport_, counter_++};
                    ins.ids.push_back(id);
                    out.push_back(ItemView{id, std::nullopt});
                    fresh.push_back(id.idlp());
                }
                diff.list.push_back(std::move(ins));
            } else if (p < m.items.size()) {
                const std::size_t n = 1 + rng_() % std::min<std::size_t>(4, m.items.size() - p);
                diff.list.push_back(MovableListRetain{n});
                for (std::size_t k = 0; k < n; ++k) out.push_back(m.items[p++]);
            } else {
                break;
            }
        }
        for (IdLp e : lost) m.elements.erase(e);
        m.items = std::move(out);
        // Element changes: new elements and moves onto fresh items, sets of live ones,
        // and sometimes a lost element placed again (its value from the state).
        std::vector<IdLp> live;
        // Collected after lost elements are erased and before new ones are made, so a live pick
        // was in the list before this diff and still has its item.
        for (const auto& [id, e] : m.elements) live.push_back(id);
        std::shuffle(fresh.begin(), fresh.end(), rng_);
        for (IdLp target : fresh) {
            // A draw of 3, or one whose condition fails, leaves the item without an element. Such
            // dead items take part in later diffs.
            const std::uint32_t pick = rng_() % 4;
            if (pick == 0 && !live.empty()) {
                const IdLp e = live[rng_() % live.size()];
                if (diff.elements.contains(e)) continue;
                ElementDelta d;
                d.pos = target;
                diff.elements[e] = d;
                place(m, e, target);
            } else if (pick == 1 && !lost.empty()) {
                const IdLp e = lost.back();
                lost.pop_back();
                ElementDelta d;
                d.pos = target;
                diff.elements[e] = d;
                // at() throws for an element that remember() did not see.
                m.elements[e] = ModelElement{lost_values_.at(e), lost_ids_.at(e), target};
                place(m, e, target);
            } else if (pick == 2) {
                const IdLp e{peer(), ++lamport_};
                ElementDelta d;
                d.pos = target;
                d.value = VeskValue::string("n" + std::to_string(e.lamport));
                d.value_id = e;
                d.value_updated = true;
                diff.elements[e] = d;
                m.elements[e] = ModelElement{"n" + std::to_string(e.lamport), e, target};
                place(m, e, target);
            }
        }
        for (IdLp e : live) {
            if (!coin(5) || !m.elements.contains(e)) continue;
            // Reuses the entry of an element that also moves, so one delta can carry both a
            // position and a value.
            ElementDelta& d = diff.elements[e];
            const IdLp vid{peer(), ++lamport_};
            d.value = VeskValue::string("v" + std::to_string(vid.lamport));
            d.value_id = vid;
            d.value_updated = true;
            m.elements[e].value = "v" + std::to_string(vid.lamport);
            m.elements[e].value_id = vid;
        }
        return diff;
    }

    // The values a lost element had, for the ones placed again.
    void remember(const MovableListState& st) {
        lost_values_.clear();
        lost_ids_.clear();
        for (const auto& [id, e] : st.elements()) {
            // Needs every held value to be a string, which is the only kind the generator makes.
            lost_values_[id.to_idlp()] = *e.value.as_string()->data;
            lost_ids_[id.to_idlp()] = e.value_id;
        }
    }

private:
    bool coin(std::uint32_t one_in) { return rng_() % one_in == 0; }
    PeerID peer() { return 1 + rng_() % 3; }
    // Takes the element off its old item, which stays as a dead one, and puts it on the target.
    // The target must already be in m.items, so callers run after the new order is stored.
    void place(Model& m, IdLp e, IdLp target) {
        for (ItemView& i : m.items) {
            if (i.element == e) i.element.reset();
        }
        m.items[*m.item_at(target)].element = e;
        m.elements[e].pos = target;
    }

    std::mt19937 rng_;
    Lamport lamport_ = 100;
    Counter counter_ = 0;
    std::map<IdLp, std::string> lost_values_;
    std::map<IdLp, IdLp> lost_ids_;
};

TEST(MovableListModel, RandomDiffsMatchTheModel) {
    long moved = 0;
    std::size_t largest = 0;
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        TestDoc doc;
        MovableListState st(kMovable);
        Model m;
        Generator gen(seed);
        for (int step = 0; step < 60; ++step) {
            // Has to come before the diff is applied, since the apply removes the elements whose
            // values are needed.
            gen.remember(st);
            const std::vector<std::string> before = texts(st);
            MovableListInnerDelta diff = gen.next(m);
            const DiffMode mode = step % 2 == 0 ? DiffMode::Linear : DiffMode::Import;
            auto event = st.apply_diff_and_convert(diff, doc.access, mode);
            ASSERT_TRUE(event.has_value()) << debug_string(diff);
            ASSERT_EQ(items(st), m.items) << "step " << step << " " << debug_string(diff);
            ASSERT_EQ(texts(st), m.values());
            ASSERT_EQ(apply_event(before, *event), m.values()) << "step " << step << " " << debug_string(diff);
            for (const auto& [id, e] : m.elements) {
                const Element* held = st.element(CompactIdLp(id));
                ASSERT_NE(held, nullptr);
                EXPECT_EQ(held->value_id, e.value_id);
                EXPECT_EQ(held->pos, e.pos);
            }
            expect_consistent(st);
            // Counts entries with a position and no value id: moves of elements that existed
            // before. New elements carry a value id, and so does a moved element that was also
            // set, so neither counts.
            moved += std::count_if(diff.elements.begin(), diff.elements.end(),
                                   [](const auto& kv) { return kv.second.pos.has_value() && !kv.second.value_id; });
            largest = std::max<std::size_t>(largest, st.user_len());
        }
    }
    // The runs exercised moves of held and deleted elements on lists of some size.
    EXPECT_GT(moved, 200);
    // Keeps the test from passing on runs that hardly did anything.
    EXPECT_GT(largest, 20u);
}

}  // namespace
}  // namespace vesk
