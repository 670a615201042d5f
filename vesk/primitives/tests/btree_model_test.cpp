// Seeded random operations on the B-tree checked element by element against a plain
// vector, with every invariant (exact caches included) checked after each step.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "btree_test_kinds.hpp"

namespace vesk {
namespace {

using namespace testkinds;

// Reads the values in leaf order. The iterator signals its end with a null pointer, so an empty
// tree gives an empty vector.
template <class Kind>
std::vector<std::uint64_t> list_contents(const BTree<Kind>& t) {
    std::vector<std::uint64_t> out;
    auto it = t.iter();
    while (const ListElem* e = it.next()) out.push_back(e->value);
    return out;
}

// Runs seeded random operations on a list of kind `Kind` against a vector.
template <class Kind>
void check_list_against_vector(std::uint64_t seed) {
    using Finder = LenFinder<Kind, ListLen>;
    // Random numbers come straight from the engine and % rather than from a standard distribution,
    // whose output may differ between libraries, so a failing step number can be replayed from the
    // seed.
    std::mt19937_64 rng(seed);
    BTree<Kind> tree;
    std::vector<std::uint64_t> model;
    // Every stored element gets a fresh number, so a lost, doubled or misplaced element cannot
    // hide behind an equal neighbour.
    std::uint64_t next_value = 1;
    std::size_t max_size = 0;
    const int kOps = 50000;
    for (int step = 0; step < kOps; ++step) {
        // The thresholds below act as percentages: 45 insert, 15 append, 12 change, 8 remove, 18
        // drain and 2 rebuild. Above 3000 elements the insert and append draws are remapped to
        // 85..94, which lies inside the drain range 80..97.
        int op = static_cast<int>(rng() % 100);
        std::size_t n = model.size();
        // Keep the size moving between empty and a few thousand.
        if (n > 3000 && op < 60) op = 85 + static_cast<int>(rng() % 10);
        // An empty model forces this case whatever was drawn, because the change and remove cases
        // compute rng() % n and would divide by zero.
        if (op < 45 || n == 0) {  // query, then insert at the cursor
            // There are n + 1 insert positions. pos == n means after the last element, where the
            // query still returns a cursor, placed behind the last leaf.
            std::size_t pos = n == 0 ? 0 : rng() % (n + 1);
            std::uint64_t v = next_value++;
            // A query on an empty tree yields no cursor, so the first element has to go in through
            // push_back.
            if (n == 0) {
                tree.push_back(ListElem{v});
            } else {
                auto [q, f] = tree.query(Finder(pos));
                ASSERT_TRUE(q.has_value());
                tree.insert_at_cursor(q->cursor, ListElem{v});
            }
            model.insert(model.begin() + static_cast<long>(pos), v);
        } else if (op < 60) {  // push back
            std::uint64_t v = next_value++;
            tree.push_back(ListElem{v});
            model.push_back(v);
        } else if (op < 72) {  // change a leaf, handing back 0, 1 or 2 followers
            std::size_t pos = rng() % n;
            auto [q, f] = tree.query(Finder(pos));
            std::size_t k = rng() % 3;
            std::uint64_t changed = next_value++;
            std::vector<std::uint64_t> extra;
            // The callback edits the element in place and returns the elements to put right after
            // it. It also fills extra, so the model can be patched only once change_leaf has
            // returned. With k = 2 the old value at pos becomes changed, extra[0], extra[1].
            tree.change_leaf(q->cursor.leaf, [&](ListElem& e) {
                e.value = changed;
                LeafChange<ListElem> r;
                for (std::size_t i = 0; i < k; ++i) {
                    extra.push_back(next_value++);
                    r.new_elems.push_back(ListElem{extra.back()});
                }
                return r;
            });
            model[pos] = changed;
            model.insert(model.begin() + static_cast<long>(pos) + 1, extra.begin(), extra.end());
        } else if (op < 80) {  // remove one leaf
            std::size_t pos = rng() % n;
            auto [q, f] = tree.query(Finder(pos));
            auto removed = tree.remove_leaf(q->cursor.leaf);
            ASSERT_TRUE(removed.has_value());
            // Compared before the erase below, while model[pos] still holds the removed value.
            EXPECT_EQ(removed->value, model[pos]);
            model.erase(model.begin() + static_cast<long>(pos));
        } else if (op < 98) {  // drain a range, sometimes the whole tree, sometimes unconsumed
            std::size_t a = rng() % (n + 1);
            std::size_t span = rng() % 50 == 0 ? 60 : 3;
            // The length is capped by what is left behind a, and zero is allowed. With n = 10, a =
            // 8 and span = 3 the cap is 2, so b is 8, 9 or 10.
            std::size_t b = a + rng() % (std::min<std::size_t>(n - a, span) + 1);
            if (rng() % 3000 == 0) {
                a = 0;
                b = n;
            }
            // One time in three nothing is pulled from the drain; otherwise the whole range is.
            // The range has to disappear from the tree either way.
            std::size_t take = rng() % 3 == 0 ? 0 : b - a;
            {
                // The drain lives in its own block because the tree may be read again only after
                // it has ended. When finish() is skipped, its destructor has to complete the
                // removal.
                auto d = tree.drain(Finder(a), Finder(b));
                for (std::size_t i = 0; i < take; ++i) {
                    auto e = d.next();
                    ASSERT_TRUE(e.has_value());
                    EXPECT_EQ(e->value, model[a + i]);
                }
                if (rng() % 2 == 0) d.finish();
            }
            model.erase(model.begin() + static_cast<long>(a), model.begin() + static_cast<long>(b));
        } else {  // rebuild in bulk, then edits go on
            // The new tree is built apart and then moved over the old one, so the following steps
            // also edit a move-assigned tree whose nodes were filled in bulk.
            BTree<Kind> fresh;
            std::vector<ListElem> elems;
            for (auto v : model) elems.push_back(ListElem{v});
            if (!elems.empty()) fresh.build_from_elements(std::move(elems));
            tree = std::move(fresh);
        }
        // Invariants are checked before the cheaper count, so a damaged structure is reported as
        // such and not as a wrong number. ASSERT returns from this helper at the first bad step.
        ASSERT_NO_THROW(tree.check_invariants()) << "step " << step;
        ASSERT_EQ(tree.tree_cache().count, model.size()) << "step " << step;
        max_size = std::max(max_size, model.size());
        // Copying out the whole tree is linear, so large models are compared every 64th step.
        // Below 40 elements, where the tree passes through empty and single-node shapes, each step
        // is compared.
        if (step % 64 == 0 || model.size() < 40) {
            ASSERT_EQ(list_contents(tree), model) << "step " << step;
        }
    }
    // The last multiple of 64 is step 49984, so this covers the 15 steps after it.
    EXPECT_EQ(list_contents(tree), model);
    EXPECT_GE(max_size, 2000u);  // deep enough for splits and merges on several levels
}

TEST(BTreeModel, ListKindMatchesAVector) { check_list_against_vector<ListKind>(0xB7EE1); }

// A kind with its own node capacity goes through every split, merge and rebalance
// with that capacity.
TEST(BTreeModel, WideListKindMatchesAVector) { check_list_against_vector<WideListKind>(0xB7EE4); }

// One position of a run. The model keeps runs expanded into units, so it does not depend on where
// the tree cuts or joins them.
struct Unit {
    char ch;
    bool flagged;
    friend bool operator==(const Unit&, const Unit&) = default;
};

// Expands each run into its units: {'b', 3, true} gives three equal entries. Two trees that divide
// the same text differently therefore compare equal.
std::vector<Unit> run_contents(const BTree<RunKind>& t) {
    std::vector<Unit> out;
    auto it = t.iter();
    while (const ByteRun* r = it.next()) {
        for (std::uint32_t i = 0; i < r->len; ++i) out.push_back(Unit{r->ch, r->flagged});
    }
    return out;
}

// Builds the expected root cache from two sources. Length and weight come from the model alone,
// while the flag count is recounted from the tree's leaves and so checks the cached sums, not the
// leaves themselves.
RunCache model_cache(const std::vector<Unit>& units, const BTree<RunKind>& t) {
    RunCache c;
    for (const Unit& u : units) {
        c.len += 1;
        // Letters weigh 1 for 'a', 2 for 'b' and 3 for 'c', so "abb" has length 3 and weight 5.
        c.weight += u.ch - 'a' + 1;
    }
    // The flag counts runs, which depend on how the tree cut and merged; count leaves.
    auto it = t.iter();
    while (const ByteRun* r = it.next()) c.flagged += r->flagged && r->len > 0 ? 1 : 0;
    return c;
}

TEST(BTreeModel, RunKindMatchesAVectorWithExactFlagCounts) {
    std::mt19937_64 rng(0xB7EE2);
    BTree<RunKind> tree;
    std::vector<Unit> model;
    std::size_t max_size = 0;
    // Three letters and a flag set one time in three make equal neighbours frequent, which is what
    // gives the tree runs to join. Braced initialisers are evaluated left to right, so the order
    // of the three draws is fixed.
    auto random_run = [&] {
        return ByteRun{static_cast<char>('a' + rng() % 3), static_cast<std::uint32_t>(1 + rng() % 5), rng() % 3 == 0};
    };
    const int kOps = 50000;
    for (int step = 0; step < kOps; ++step) {
        int op = static_cast<int>(rng() % 100);
        std::size_t n = model.size();
        if (n > 4000 && op < 60) op = 85 + static_cast<int>(rng() % 10);
        if (op < 45 || n == 0) {  // insert anywhere: absorbed, merged, or cutting a run
            ByteRun r = random_run();
            // Positions count units, not runs, so pos can fall inside a run and force a cut.
            std::size_t pos = n == 0 ? 0 : rng() % (n + 1);
            if (n == 0) {
                tree.push_back(r);
            } else {
                auto [q, f] = tree.query(RunFinder(pos));
                ASSERT_TRUE(q.has_value());
                tree.insert_at_cursor(q->cursor, r);
            }
            model.insert(model.begin() + static_cast<long>(pos), r.len, Unit{r.ch, r.flagged});
        } else if (op < 55) {
            ByteRun r = random_run();
            tree.push_back(r);
            model.insert(model.end(), r.len, Unit{r.ch, r.flagged});
        } else if (op < 68) {  // change a run: shrink (maybe to nothing) and hand back followers
            std::size_t pos = rng() % n;
            auto [q, f] = tree.query(RunFinder(pos));
            // Stepping back by the cursor's offset gives the run's first unit. With runs of 4 and
            // 3 units, pos 5 lands in the second at offset 1, so start is 4.
            std::size_t start = pos - static_cast<std::size_t>(q->cursor.offset);
            // A copy, because change_leaf overwrites the element and the model update below still
            // needs the old length, letter and flag.
            const ByteRun before = *tree.get_elem(q->cursor.leaf);
            std::uint32_t keep = static_cast<std::uint32_t>(rng() % (before.len + 1));
            // Followers are handed back only when the run keeps some units, and they are drawn
            // before the call, so the callback itself uses no random numbers.
            std::size_t k = keep == 0 ? 0 : rng() % 3;
            std::vector<ByteRun> extra;
            for (std::size_t i = 0; i < k; ++i) extra.push_back(random_run());
            bool flip = rng() % 2 == 0 && keep > 0;
            tree.change_leaf(q->cursor.leaf, [&](ByteRun& r) {
                r.len = keep;
                if (flip) r.flagged = !r.flagged;
                LeafChange<ByteRun> c;
                // The edit touches length and flag, which both feed the cache, so the callback
                // reports it.
                c.cache_changed = true;
                for (const ByteRun& x : extra) c.new_elems.push_back(x);
                return c;
            });
            // Rebuilds in units what the callback did. {'a', 4, false} with keep 2, a flip and a
            // follower {'b', 1, false} becomes two flagged 'a' units and one 'b', replacing four
            // old units by three.
            std::vector<Unit> replacement(keep, Unit{before.ch, flip ? !before.flagged : before.flagged});
            for (const ByteRun& x : extra) replacement.insert(replacement.end(), x.len, Unit{x.ch, x.flagged});
            model.erase(model.begin() + static_cast<long>(start), model.begin() + static_cast<long>(start + before.len));
            model.insert(model.begin() + static_cast<long>(start), replacement.begin(), replacement.end());
        } else if (op < 76) {  // remove the run under a position
            std::size_t pos = rng() % n;
            auto [q, f] = tree.query(RunFinder(pos));
            std::size_t start = pos - static_cast<std::size_t>(q->cursor.offset);
            auto removed = tree.remove_leaf(q->cursor.leaf);
            ASSERT_TRUE(removed.has_value());
            // Removing a leaf takes out its whole run, not just the unit at pos, so the returned
            // length says how much the model loses.
            model.erase(model.begin() + static_cast<long>(start), model.begin() + static_cast<long>(start + removed->len));
        } else if (op < 97) {  // drain a unit range: runs straddling the ends are cut
            std::size_t a = rng() % (n + 1);
            std::size_t span = rng() % 50 == 0 ? 120 : 4;
            std::size_t b = a + rng() % (std::min<std::size_t>(n - a, span) + 1);
            if (rng() % 3000 == 0) {
                a = 0;
                b = n;
            }
            std::size_t got = 0;
            {
                auto d = tree.drain(RunFinder(a), RunFinder(b));
                // When consumed, the pieces must add up to exactly b - a units, which holds only
                // if the runs at both ends are cut at the range's borders.
                if (rng() % 3 != 0) {
                    while (auto r = d.next()) got += r->len;
                    EXPECT_EQ(got, b - a);
                }
                d.finish();
            }
            model.erase(model.begin() + static_cast<long>(a), model.begin() + static_cast<long>(b));
        } else {  // bulk rebuild from runs of equal units
            std::vector<ByteRun> runs;
            for (const Unit& u : model) {
                // Runs stop at 7 units, so 9 equal units become runs of 7 and 2. The bulk build
                // thus also receives equal neighbours that were never joined.
                if (!runs.empty() && runs.back().ch == u.ch && runs.back().flagged == u.flagged && runs.back().len < 7) {
                    runs.back().len++;
                } else {
                    runs.push_back(ByteRun{u.ch, 1, u.flagged});
                }
            }
            BTree<RunKind> fresh;
            if (!runs.empty()) fresh.build_from_elements(std::move(runs));
            tree = std::move(fresh);
        }
        ASSERT_NO_THROW(tree.check_invariants()) << "step " << step;
        // model_cache walks the leaves of this same tree, so it runs after the invariants have
        // passed.
        ASSERT_EQ(tree.tree_cache(), model_cache(model, tree)) << "step " << step;
        max_size = std::max(max_size, model.size());
        if (step % 64 == 0 || model.size() < 40) {
            ASSERT_EQ(run_contents(tree), model) << "step " << step;
        }
    }
    EXPECT_EQ(run_contents(tree), model);
    EXPECT_GE(max_size, 2000u);
}

// The root cache here is a Span of first value, last value and count. The ends cannot be kept up
// by adding differences, so inserts and drains at either border are the telling cases.
TEST(BTreeModel, NonAdditiveKindRecomputesFirstLastAndCount) {
    std::mt19937_64 rng(0xB7EE3);
    BTree<OrderedKind> tree;
    std::vector<std::uint64_t> model;
    std::uint64_t next_value = 1;
    for (int step = 0; step < 20000; ++step) {
        std::size_t n = model.size();
        int op = static_cast<int>(rng() % 10);
        // Above 2000 elements every step drains, which bounds the model.
        if (n > 2000) op = 8;
        if (op < 5 || n == 0) {
            std::size_t pos = n == 0 ? 0 : rng() % (n + 1);
            if (n == 0) {
                tree.push_back(ListElem{next_value});
            } else {
                auto [q, f] = tree.query(OrderedFinder(pos));
                tree.insert_at_cursor(q->cursor, ListElem{next_value});
            }
            // The tree was given next_value before this increment, so both sides store the same
            // number.
            model.insert(model.begin() + static_cast<long>(pos), next_value++);
        } else if (op < 7) {
            tree.push_back(ListElem{next_value});
            model.push_back(next_value++);
        } else {
            std::size_t a = rng() % (n + 1);
            std::size_t b = a + rng() % (std::min<std::size_t>(n - a, 100) + 1);
            tree.drain(OrderedFinder(a), OrderedFinder(b)).finish();
            model.erase(model.begin() + static_cast<long>(a), model.begin() + static_cast<long>(b));
        }
        ASSERT_NO_THROW(tree.check_invariants()) << "step " << step;
        Span expected;
        // First and last go by position, not by size: a model of 5, 9, 2 expects {5, 2, 3}. An
        // empty model expects a default Span.
        if (!model.empty()) expected = Span{model.front(), model.back(), model.size()};
        ASSERT_EQ(tree.tree_cache(), expected) << "step " << step;
    }
}

}  // namespace
}  // namespace vesk
