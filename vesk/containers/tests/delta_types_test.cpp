/*
 * Runs TextDelta and DeltaVec through pushing, merging, splitting, insertion by position and
 * composition. Results are mostly compared as the text that normal_form renders, which joins
 * mergeable neighbours first, so those checks do not depend on where a delta left its items apart;
 * checks on merging itself count items() directly. Composition is tested twice: by a table of
 * hand-worked cases, and by random pairs of deltas whose composition must act on a sequence of
 * formatted characters as the two deltas do in turn. DeltaVec is also instantiated over a small
 * inline integer array to test a value type with a hard capacity.
 */
#include "vesk/containers/delta_types.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vesk {
namespace {

using Item = TextDeltaItem;

TextMeta meta(std::string key, VeskValue v) {
    TextMeta m;
    m.entries.emplace(std::move(key), std::move(v));
    return m;
}

Item retain(std::uint64_t n, TextMeta m = {}) { return Item::make_retain(n, std::move(m)); }
// Inserted text and deleted length share one replace item, so a plain insert is a replace with a
// delete of 0.
Item insert(std::string text, TextMeta m = {}, std::uint64_t del = 0) {
    return Item::make_replace(StringSlice::owned(std::move(text)), std::move(m), del);
}
// A pure delete is a replace with empty text and empty attributes, which is why it counts as a
// non-retain item in the checks below.
Item del(std::uint64_t n) { return Item::make_replace(StringSlice::owned(""), {}, n); }

// Items joined where the merge rules allow, for comparing deltas that differ only in
// where neighbours were left unmerged.
std::string normal_form(const TextDelta& d) {
    // A local copy of the items, since the loop moves them into the joined list while the delta is
    // const.
    std::vector<Item> items = d.items();
    std::vector<Item> joined;
    for (Item& i : items) {
        // Kind and attributes must both match. A pure delete has empty attributes, so it joins a
        // plain insert but stays apart from a formatted one.
        if (!joined.empty() && joined.back().retain == i.retain && joined.back().attr == i.attr) {
            if (i.retain) {
                joined.back().len += i.len;
                continue;
            }
            // Texts are concatenated in order and delete lengths add up: 'a' with delete 0, then a
            // pure delete of 2, then 'b' become I'ab'{}-2. Output and deleted source are
            // unchanged, because nothing retained lies between them.
            std::string text = std::string(joined.back().value.bytes()) + std::string(i.value.bytes());
            joined.back().value = StringSlice::owned(text);
            joined.back().delete_len += i.delete_len;
            continue;
        }
        joined.push_back(std::move(i));
    }
    std::string out;
    for (const Item& i : joined) {
        if (!out.empty()) out += " ";
        if (i.retain) {
            out += "R" + std::to_string(i.len) + TextMetaOps::debug(i.attr);
        } else {
            out += "I'" + std::string(i.value.bytes()) + "'" + TextMetaOps::debug(i.attr) + "-" + std::to_string(i.delete_len);
        }
    }
    return out;
}

TEST(TextDelta, PushesAndMerges) {
    TextDelta d;
    // Zero-length pushes of each kind leave no item behind, so the delta still reports itself
    // empty.
    d.push_retain(0, {});
    d.push_insert(StringSlice::owned(""), {});
    d.push_delete(0);
    EXPECT_TRUE(d.empty());
    d.push_delete(2);
    EXPECT_EQ(d.items().size(), 1u);
    d.push_insert(StringSlice::owned("ab"), {});  // a pure delete takes a short owned insert
    ASSERT_EQ(d.items().size(), 1u);
    EXPECT_EQ(d.items()[0].value.bytes(), "ab");
    EXPECT_EQ(d.items()[0].delete_len, 2u);

    TextDelta r;
    r.push_retain(3, {});
    r.push_retain(2, {});
    EXPECT_EQ(normal_form(r), "R5{}");
    EXPECT_EQ(r.items().size(), 1u);
    r.push_retain(1, meta("b", VeskValue(true)));
    EXPECT_EQ(r.items().size(), 2u);
    // A delete is a replace, so it cannot join the retain before it and makes a third item.
    r.push_delete(4);
    EXPECT_EQ(r.items().size(), 3u);

    AppendBuffer buf;
    ASSERT_TRUE(buf.append("hello").has_value());
    TextDelta s;
    // The ranges 0..2 and 2..5 touch in the same buffer, so the second insert extends the first
    // and one item remains.
    s.push_insert(StringSlice(buf.slice(0, 2)), {});
    s.push_insert(StringSlice(buf.slice(2, 5)), {});
    EXPECT_EQ(s.items().size(), 1u);
    TextDelta exact;
    exact.push_insert(StringSlice::owned("ab"), {});
    exact.push_insert(StringSlice::owned("c"), {});
    EXPECT_EQ(exact.items().size(), 2u);  // capacity equals length: no room to absorb

    TextDelta after;
    // This item holds both text and a delete, and "w" becomes an item of its own. The delete
    // pushed afterwards lands on "w", giving it 1 rather than raising the first item's 2 to 3.
    after.push(insert("v", {}, 2));
    after.push_insert(StringSlice::owned("w"), {});
    EXPECT_EQ(after.items().size(), 2u);
    after.push_delete(1);
    EXPECT_EQ(after.items().back().delete_len, 1u);
}

TEST(TextDelta, SplitTrimFromItemsAndInsertAt) {
    using Ops = TextDelta::Ops;
    Item x = insert("ab", {}, 3);
    // A split position counts the text first and then the deleted length. Position 4 in "ab" with
    // delete 3 is past the 2 characters and 2 into the delete, so the left part keeps "ab" and 2,
    // and the right part gets the last 1.
    Item right = Ops::split(x, 4);
    EXPECT_EQ(x.value.bytes(), "ab");
    EXPECT_EQ(x.delete_len, 2u);
    EXPECT_EQ(right.value.bytes(), "");
    EXPECT_EQ(right.delete_len, 1u);
    Item y = insert("ab", meta("k", VeskValue(1)), 3);
    // A cut inside the text sends the whole delete to the right part, so the left part is a plain
    // insert.
    Item r2 = Ops::split(y, 1);
    EXPECT_EQ(y.value.bytes(), "a");
    EXPECT_EQ(y.delete_len, 0u);
    EXPECT_EQ(r2.value.bytes(), "b");
    EXPECT_EQ(r2.delete_len, 3u);
    EXPECT_EQ(Ops::debug(retain(2)), "Retain { len: 2, attr: {} }");

    TextDelta t = TextDelta::from_items({retain(2), retain(3)});
    EXPECT_EQ(t.items().size(), 1u);
    TextDelta trim = TextDelta::from_items({insert("a"), retain(2, meta("k", VeskValue(1))), retain(3)});
    // The last retain changes nothing and is dropped. The retain of 2 before it carries an
    // attribute, so it has an effect and must stay.
    trim.trim_trailing_retains();
    EXPECT_EQ(normal_form(trim), "I'a'{}-0 R2{\"k\": I64(1)}");

    // A boundary before a pure delete addresses the next item with output.
    const TextMeta k = meta("k", VeskValue(1));
    TextDelta b = TextDelta::from_items({insert("ab", k), del(2), retain(3, k)});
    ASSERT_EQ(b.items().size(), 3u);
    // The output position 2 lies both at the end of "ab" and after the delete, which has no
    // output. The new item goes behind the delete, at index 2, leaving the delete at index 1.
    b.insert_at(2, insert("Z"));
    auto items = b.items();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[1].delete_len, 2u);
    EXPECT_EQ(items[1].value.bytes(), "");
    EXPECT_EQ(items[2].value.bytes(), "Z");
    TextDelta p = TextDelta::from_items({insert("ab")});
    p.insert_at(2, insert("c"));
    EXPECT_EQ(normal_form(p), "I'abc'{}-0");
    // The output is 3 long here, so inserting at 5 first pads the gap with a plain retain of 2.
    p.insert_at(5, insert("d"));
    EXPECT_EQ(normal_form(p), "I'abc'{}-0 R2{} I'd'{}-0");
}

// The positions in other count the output of self, which is the earlier delta; expected is the
// normal_form of the composition.
struct ComposeCase {
    std::vector<Item> self;
    std::vector<Item> other;
    std::string expected;
};

TEST(TextDelta, ComposeTable) {
    const TextMeta k = meta("k", VeskValue(true));
    // Formatting over inserted text folds into the insert, so retain(2, k) over "abc" splits it
    // into a formatted "ab" and a plain "c". Deleting fresh text cancels it: "abc" with delete 1
    // followed by del(2) leaves "c", still with delete 1. Deleting retained text becomes a real
    // delete, so R5 turns into a delete of 2 and R3. A delete may run past the end of self: after
    // retain(1), the delete of 4 takes the 2 positions still retained and 2 beyond them, and stays
    // 4.
    const std::vector<ComposeCase> cases{
        {{}, {insert("ab"), retain(1)}, "I'ab'{}-0 R1{}"},
        {{insert("ab")}, {}, "I'ab'{}-0"},
        {{retain(3)}, {retain(5)}, "R5{}"},
        {{insert("abc")}, {retain(2, k)}, "I'ab'{\"k\": Bool(true)}-0 I'c'{}-0"},
        {{retain(5)}, {del(2)}, "I''{}-2 R3{}"},
        {{insert("abc", {}, 1)}, {del(2)}, "I'c'{}-1"},
        {{retain(3)}, {retain(1), insert("xy", {}, 4)}, "R1{} I'xy'{}-4"},
        {{retain(3)}, {retain(3), insert("z")}, "R3{} I'z'{}-0"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        TextDelta self = TextDelta::from_items(cases[i].self);
        TextDelta other = TextDelta::from_items(cases[i].other);
        self.compose(other);
        EXPECT_EQ(normal_form(self), cases[i].expected);
        // The rendered text shows the items but not the sums kept inside the tree, so those are
        // checked separately.
        EXPECT_NO_THROW(self.tree().check_invariants());
    }
    TextDelta padded = TextDelta::from_items({insert("ab")});
    std::uint64_t index = 4;
    // The index is passed by reference and ends up behind the new text: 4 plus one character is 5.
    // The delta is 2 long, so a retain of 2 fills the gap.
    padded.compose_replace(index, StringSlice::owned("q"), 0);
    EXPECT_EQ(normal_form(padded), "I'ab'{}-0 R2{} I'q'{}-0");
    EXPECT_EQ(index, 5u);
}

// --- composition against a naive applier ---

struct Elem {
    char ch;
    TextMeta attr;
    // Attributes take part in the comparison, so a composition that keeps the characters but loses
    // formatting fails.
    friend bool operator==(const Elem&, const Elem&) = default;
};
using Seq = std::vector<Elem>;

Seq apply_delta(const TextDelta& d, const Seq& src) {
    Seq out;
    std::size_t pos = 0;
    for (const Item& i : d.items()) {
        if (i.retain) {
            for (std::uint64_t n = 0; n < i.len && pos < src.size(); ++n) {
                Elem e = src[pos++];
                // The attributes of a retain are composed onto those the element already has; they
                // do not replace the whole set.
                TextMetaOps::compose(e.attr, i.attr);
                out.push_back(std::move(e));
            }
        } else {
            for (char c : i.value.bytes()) out.push_back(Elem{c, i.attr});
            // The position is clamped to the end of the source: at 4 of 5 elements, a delete of 3
            // stops at 5.
            pos = std::min<std::size_t>(src.size(), pos + static_cast<std::size_t>(i.delete_len));
        }
    }
    // Source behind the last item is kept as it is, so a delta need not end with a retain.
    for (; pos < src.size(); ++pos) out.push_back(src[pos]);
    return out;
}

TEST(TextDelta, ComposeAgreesWithApplyingInTurn) {
    std::mt19937_64 rng(0xC0DE);
    AppendBuffer buf;
    // Two of the four draws give no attributes. The key "i" takes one of three values, so
    // composing often meets the same key with a different value.
    auto random_meta = [&]() -> TextMeta {
        switch (rng() % 4) {
            case 0: return meta("b", VeskValue(true));
            case 1: return meta("i", VeskValue(static_cast<std::int64_t>(rng() % 3)));
            default: return {};
        }
    };
    auto random_text = [&]() -> StringSlice {
        std::string t;
        std::size_t n = 1 + rng() % 4;
        for (std::size_t i = 0; i < n; ++i) t.push_back(static_cast<char>('a' + rng() % 26));
        // Half of the texts are slices of the shared buffer and half are owned with up to 3 extra
        // capacity, so both ways of merging neighbouring inserts come up.
        if (rng() % 2 == 0) {
            auto start = buf.append(t);
            return StringSlice(buf.slice(*start, *start + t.size()));
        }
        return StringSlice::owned(t, t.size() + rng() % 4);
    };
    // Retains stay within the source (a retain past the end would claim positions the
    // sequence does not have); deletes may run past the end.
    auto random_delta = [&](std::size_t n) {
        TextDelta d;
        std::size_t left = n;
        int items = static_cast<int>(rng() % 6);
        for (int k = 0; k < items; ++k) {
            switch (rng() % 3) {
                case 0: {
                    // This break leaves the switch, so with no source left the step adds nothing
                    // and the loop goes on.
                    if (left == 0) break;
                    std::uint64_t len = 1 + rng() % left;
                    d.push_retain(len, random_meta());
                    left -= static_cast<std::size_t>(len);
                    break;
                }
                case 1: d.push_insert(random_text(), random_meta()); break;
                default: {
                    std::uint64_t len = 1 + rng() % 4;
                    d.push_delete(len);
                    // The delete may be longer than what is left, so the subtraction is capped;
                    // with 2 left and a delete of 4, the unsigned count goes to 0 instead of
                    // wrapping.
                    left -= std::min<std::size_t>(left, static_cast<std::size_t>(len));
                    break;
                }
            }
        }
        return d;
    };
    for (int round = 0; round < 10000; ++round) {
        Seq s;
        std::size_t n = rng() % 12;
        for (std::size_t i = 0; i < n; ++i) s.push_back(Elem{static_cast<char>('A' + rng() % 26), random_meta()});
        TextDelta a = random_delta(n);
        Seq mid = apply_delta(a, s);
        // The second delta addresses the output of the first, so it is drawn for the size of mid
        // and not of s.
        TextDelta b = random_delta(mid.size());
        Seq expected = apply_delta(b, mid);
        // Composing changes a in place, so its text is saved beforehand for the failure message.
        std::string before = normal_form(a);
        a.compose(b);
        ASSERT_NO_THROW(a.tree().check_invariants()) << round;
        ASSERT_EQ(apply_delta(a, s), expected) << "round " << round << ": " << before << " then " << normal_form(b)
                                          << " gave " << normal_form(a);
    }
}

// List values held inline, at most 8 per item.
struct IntValues {
    using V = ArrayVec<int, 8>;
    static std::uint64_t len(const V& v) { return v.size(); }
    // The tail must be copied out before truncate drops it. Splitting 5 values at 2 leaves 2 in v
    // and returns 3.
    static V split(V& v, std::uint64_t at) {
        V right;
        for (std::size_t i = static_cast<std::size_t>(at); i < v.size(); ++i) right.push_back(v[i]);
        v.truncate(static_cast<std::size_t>(at));
        return right;
    }
    // The bound is the capacity of the inline array, so append and prepend rely on this test
    // having passed.
    static bool can_merge(const V& a, const V& b) { return a.size() + b.size() <= 8; }
    static void append(V& a, V&& b) {
        for (int x : b) a.push_back(x);
    }
    // The values of a come first: b is appended to a, and the result then moves back into b.
    static void prepend(V& b, V&& a) {
        for (int x : b) a.push_back(x);
        b = std::move(a);
    }
    static V empty() { return V{}; }
    static std::string debug(const V& v) { return std::to_string(v.size()) + " values"; }
};

IntValues::V values(int n) {
    IntValues::V v;
    for (int i = 0; i < n; ++i) v.push_back(i);
    return v;
}

TEST(DeltaVec, ListItemsHoldAtMostEight) {
    DeltaVec<IntValues::V, ListDeltaMeta, IntValues, ListDeltaMetaOps> a;
    // 6 + 3 is 9, past the capacity of 8, so two items remain, while 6 + 2 below fits exactly and
    // makes one.
    a.push_insert(values(6), {});
    a.push_insert(values(3), {});
    EXPECT_EQ(a.items().size(), 2u);
    DeltaVec<IntValues::V, ListDeltaMeta, IntValues, ListDeltaMetaOps> b;
    b.push_insert(values(6), {});
    b.push_insert(values(2), {});
    ASSERT_EQ(b.items().size(), 1u);
    EXPECT_EQ(b.items()[0].value.size(), 8u);
    // Two rules keep this value apart: 8 + 1 does not fit, and its attribute differs.
    b.push_insert(values(1), ListDeltaMeta{true});
    EXPECT_EQ(b.items().size(), 2u);
    b.push_retain(0, {});
    b.push_retain(2, {});
    b.push_retain(3, {});
    EXPECT_EQ(b.items().size(), 3u);
    EXPECT_EQ(b.items().back().len, 5u);
}

TEST(ListDeltaMeta, EmptinessAndCompose) {
    ListDeltaMeta m;
    EXPECT_TRUE(ListDeltaMetaOps::is_empty(m));
    // Once set, from_move stays set: composing with false afterwards does not clear it.
    ListDeltaMetaOps::compose(m, ListDeltaMeta{true});
    EXPECT_TRUE(m.from_move);
    ListDeltaMetaOps::compose(m, ListDeltaMeta{false});
    EXPECT_TRUE(m.from_move);
}

}  // namespace
}  // namespace vesk
