/*
 * Defines style ops, the rules for how a style expands at its edges, and the map that records
 * which styles cover which positions. A Styles holds, per key, an ordered set of ops, so several
 * ops on one key can coexist and the last decides the value. StyleRangeMap keeps a tree of runs,
 * each a length with one Styles. Until the first annotate it ignores insertions and deletions.
 * Lookups remember the last run found and length changes wait in a single pending entry, so code
 * that searches or restructures the tree must flush first and drop the remembered run when it may
 * move.
 */
#include "vesk/containers/richtext/style.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

StyleOpRef make_style_op(Lamport lamport, PeerID peer, Counter cnt, InternalString key, VeskValue value,
                         TextStyleInfo info) {
    return StyleOpRef::make(StyleOp{lamport, peer, cnt, std::move(key), std::move(value), info});
}

// The pointer test comes first as the cheap case, and the null test keeps the field comparison
// from reading through an empty reference. Unlike the set operations below, which match by stamp,
// this compares the value and info too.
bool style_op_equal(const StyleOpRef& a, const StyleOpRef& b) {
    if (StyleOpRef::ptr_eq(a, b)) return true;
    if (!a || !b) return false;
    return a->lamport == b->lamport && a->peer == b->peer && a->cnt == b->cnt && a->key == b->key &&
           a->value == b->value && a->info == b->info;
}

std::string debug_string(const StyleOp& op) {
    return fmt::format("StyleOp {{ lamport: {}, peer: {}, cnt: {}, key: {}, value: {}, info: {} }}", op.lamport,
                       op.peer, op.cnt, debug_string(op.key), debug_string(op.value), debug_string(op.info));
}

// expand_rule_from_code is the inverse, so the two tables must change together.
std::uint8_t expand_rule_to_code(ExpandRule r) noexcept {
    switch (r) {
        case ExpandRule::Before: return 0;
        case ExpandRule::After: return 1;
        case ExpandRule::Both: return 2;
        case ExpandRule::None: return 3;
    }
    return 3;
}

std::optional<ExpandRule> expand_rule_from_code(std::uint8_t code) noexcept {
    switch (code) {
        case 0: return ExpandRule::Before;
        case 1: return ExpandRule::After;
        case 2: return ExpandRule::Both;
        case 3: return ExpandRule::None;
        // The code may be any byte, so an unknown one gives no rule and the caller decides.
        default: return std::nullopt;
    }
}

// Before and After give the same flags for a mark and an unmark. Both and None trade places for an
// unmark: Both leaves only 0x80, while None sets the two expand flags on top of it.
TextStyleInfo expand_rule_info(ExpandRule r, bool is_unmark) noexcept {
    constexpr std::uint8_t kBase = 0x80;
    constexpr std::uint8_t kBefore = TextStyleInfo::kExpandBefore;
    constexpr std::uint8_t kAfter = TextStyleInfo::kExpandAfter;
    switch (r) {
        case ExpandRule::Before: return TextStyleInfo{static_cast<std::uint8_t>(kBase | kBefore)};
        case ExpandRule::After: return TextStyleInfo{static_cast<std::uint8_t>(kBase | kAfter)};
        case ExpandRule::Both:
            return TextStyleInfo{static_cast<std::uint8_t>(is_unmark ? kBase : (kBase | kBefore | kAfter))};
        case ExpandRule::None:
            return TextStyleInfo{static_cast<std::uint8_t>(is_unmark ? (kBase | kBefore | kAfter) : kBase)};
    }
    return TextStyleInfo{kBase};
}

StyleConfigTable StyleConfigTable::built_in() {
    StyleConfigTable t;
    for (const char* k : {"bold", "italic", "underline"}) t.set(k, ExpandRule::After);
    for (const char* k : {"link", "highlight", "comment", "code"}) t.set(k, ExpandRule::None);
    return t;
}

void StyleConfigTable::set(std::string_view key, ExpandRule rule) { rules_.insert_or_assign(std::string(key), rule); }

// Only the part before the first colon is looked up, so "comment:42" uses the rule for "comment".
// Rules therefore belong under the bare prefix. A key without a rule gets default_, which may
// itself be empty.
std::optional<ExpandRule> StyleConfigTable::rule_for(std::string_view key) const {
    std::size_t colon = key.find(':');
    std::string_view looked = colon == std::string_view::npos ? key : key.substr(0, colon);
    auto it = rules_.find(looked);
    if (it != rules_.end()) return it->second;
    return default_;
}

std::optional<TextStyleInfo> StyleConfigTable::info_for(const InternalString& key, bool is_unmark) const {
    auto rule = rule_for(key.as_str());
    if (!rule) return std::nullopt;
    return expand_rule_info(*rule, is_unmark);
}

// Same lookup as info_for, for callers that cannot go on without a rule: the empty result becomes
// an error naming the key.
Result<TextStyleInfo> StyleConfigTable::require_info(const InternalString& key, bool is_unmark) const {
    auto info = info_for(key, is_unmark);
    if (!info) return ve_core::unexpected(VeskError::style_config_missing(key));
    return *info;
}

// --- StyleValue and Styles ---

bool StyleValue::insert(const StyleOpRef& op) {
    // The set stays sorted by style_op_less, which has_value relies on when it reads the last
    // element. An op whose stamp is already there is refused, so applying it twice leaves one
    // entry.
    auto it = std::lower_bound(set.begin(), set.end(), op,
                               [](const StyleOpRef& a, const StyleOpRef& b) { return style_op_less(*a, *b); });
    if (it != set.end() && style_op_same_stamp(**it, *op)) return false;
    set.insert(it, op);
    return true;
}

// Matches by stamp and not by pointer, so an equal op held in another object is found as well.
bool StyleValue::remove(const StyleOp& op) {
    for (auto it = set.begin(); it != set.end(); ++it) {
        if (style_op_same_stamp(**it, op)) {
            set.erase(it);
            return true;
        }
    }
    return false;
}

bool StyleValue::contains(const StyleOp& op) const {
    return std::any_of(set.begin(), set.end(), [&](const StyleOpRef& x) { return style_op_same_stamp(*x, op); });
}

// Comparing index by index is enough because both sets are kept in the same order. Only stamps are
// compared, not values.
bool operator==(const StyleValue& a, const StyleValue& b) {
    if (a.set.size() != b.set.size()) return false;
    for (std::size_t i = 0; i < a.set.size(); ++i) {
        if (!style_op_same_stamp(*a.set[i], *b.set[i])) return false;
    }
    return true;
}

// The returned pointer is good only until entries_ changes.
const StyleValue* Styles::find(std::string_view key) const {
    for (const auto& [k, v] : entries_) {
        if (k == key) return &v;
    }
    return nullptr;
}

void Styles::insert(const StyleOpRef& op) {
    // Entries are sorted by key with one entry per key. intersect and remove both depend on that.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), op->key,
                               [](const auto& e, const InternalString& k) { return e.first < k; });
    if (it != entries_.end() && it->first == op->key) {
        it->second.insert(op);
        return;
    }
    StyleValue v;
    v.set.push_back(op);
    entries_.insert(it, {op->key, std::move(v)});
}

bool Styles::remove(const StyleOp& op) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first != op.key) continue;
        bool removed = it->second.remove(op);
        // An entry without ops is dropped at once, so a key that is present has an op and
        // styles.empty() really means unstyled, which grow tests.
        if (it->second.set.empty()) entries_.erase(it);
        return removed;
    }
    return false;
}

bool Styles::contains(const StyleOp& op) const {
    const StyleValue* v = find(op.key.as_str());
    return v != nullptr && v->contains(op);
}

bool Styles::has_value(std::string_view key, const VeskValue& value) const {
    const StyleValue* v = find(key);
    if (v == nullptr || v->set.empty()) return false;
    // The last op in the order decides the value; earlier ones are kept so that they can take over
    // if it is removed.
    return v->set.back()->value == value;
}

// Keeps the ops present on both sides, not just the common keys. If one side has ops 1 and 2 for
// bold and the other has 2 and 3, the result has 2. Walking `a` in order yields sorted output, so
// appending is enough.
Styles Styles::intersect(const Styles& a, const Styles& b) {
    Styles out;
    for (const auto& [k, va] : a.entries_) {
        const StyleValue* vb = b.find(k.as_str());
        if (vb == nullptr) continue;
        StyleValue both;
        for (const StyleOpRef& op : va.set) {
            if (vb->contains(*op)) both.set.push_back(op);
        }
        if (!both.set.empty()) out.entries_.emplace_back(k, std::move(both));
    }
    return out;
}

StyleMeta style_meta_from_styles(const Styles& styles) {
    StyleMeta out;
    out.reserve(styles.size());
    for (const auto& [k, v] : styles.entries()) {
        const StyleOpRef* w = v.winner();
        if (w == nullptr) continue;
        out.emplace_back(k, StyleMetaEntry{(*w)->value, (*w)->lamport, (*w)->peer});
    }
    return out;
}

TextMeta text_meta_from_styles(const Styles& styles) {
    TextMeta out;
    for (const auto& [k, v] : styles.entries()) {
        const StyleOpRef* w = v.winner();
        if (w == nullptr) continue;
        out.entries.insert_or_assign(std::string(k.as_str()), (*w)->value);
    }
    return out;
}

std::string StyleRunKind::debug(const Elem& e) {
    std::string keys;
    for (const auto& [k, v] : e.styles.entries()) {
        if (!keys.empty()) keys += ", ";
        keys += std::string(k.as_str());
    }
    return fmt::format("StyleRun {{ len: {}, keys: [{}] }}", e.len, keys);
}

// --- StyleRangeMap ---

namespace {

// Tells the finder where lengths are: in the cached sums of inner nodes and in the runs
// themselves.
struct RunLenField {
    static std::uint64_t cache_len(const StyleRunLen& c) { return c.len; }
    static std::uint64_t elem_len(const StyleRun& r) { return r.len; }
};
using RunFinder = LenFinder<StyleRunKind, RunLenField>;

}  // namespace

// One unstyled run of kFreshLen stands for the whole text until a style arrives, so the first
// annotate has a run to cut even though earlier edits were not tracked.
StyleRangeMap::StyleRangeMap() { tree_.push_back(StyleRun{Styles{}, kFreshLen}); }

StyleRangeMap::Found StyleRangeMap::find(std::uint64_t pos) const {
    // This shortcut needs no flush, because set_len changes the run's own length at once and only
    // the cached sums above it lag behind.
    if (last_run_ && pos >= last_run_->start && pos - last_run_->start < tree_.get_elem(last_run_->leaf)->len) {
        return Found{last_run_->leaf, last_run_->start};
    }
    // The query descends by the cached sums, so a waiting length change has to reach them first.
    flush();
    auto [q, f] = tree_.query(RunFinder(pos));
    VESK_CHECK(q.has_value(), "style range map without runs");
    // The run's start is pos less the offset inside it: with runs of 5 and 4, position 7 has
    // offset 2 and start 5. The minimum keeps the subtraction from going below zero.
    std::uint64_t off = std::min<std::uint64_t>(q->cursor.offset, pos);
    if (q->found) last_run_ = LastRun{q->cursor.leaf, pos - off};
    return Found{q->cursor.leaf, pos - off};
}

std::optional<LeafIndex> StyleRangeMap::next(LeafIndex l) const {
    auto n = tree_.next_node(ChildRef::to_leaf(l));
    if (!n) return std::nullopt;
    return unwrap_leaf(*n);
}

std::optional<LeafIndex> StyleRangeMap::prev(LeafIndex l) const {
    auto p = tree_.prev_node(ChildRef::to_leaf(l));
    if (!p) return std::nullopt;
    return unwrap_leaf(*p);
}

// A remembered run other than `l` is dropped because its start may shift; the start of `l` itself
// does not. Only one pending entry exists, so one for another leaf is flushed before this change
// is noted.
void StyleRangeMap::set_len(LeafIndex l, std::uint64_t len) {
    if (last_run_ && last_run_->leaf != l) last_run_.reset();
    if (pending_ && pending_->leaf != l) flush();
    StyleRun* r = tree_.get_elem_mut(l);
    // Unsigned, so shrinking wraps: 10 to 7 gives 2^64 - 3, and adding that modulo 2^64 takes 3
    // off. Repeated changes to one run add up into a single cache update.
    const std::uint64_t diff = len - r->len;
    r->len = len;
    if (!pending_) pending_ = PendingLen{l, 0};
    pending_->diff += diff;
}

void StyleRangeMap::flush() const {
    if (!pending_) return;
    const PendingLen p = *pending_;
    pending_.reset();
    tree_.update_cache(ChildRef::to_leaf(p.leaf), true, StyleRunLen{p.diff});
}

// Splits so that a run begins exactly at pos and returns that run. pos must lie before the end of
// the map. The remembered run is dropped because the split may change it.
LeafIndex StyleRangeMap::cut(std::uint64_t pos) {
    last_run_.reset();
    flush();
    auto [q, f] = tree_.query(RunFinder(pos));
    VESK_CHECK(q.has_value() && q->found, "style range position beyond the map");
    InsertionPoint at = tree_.split_at_cursor(q->cursor);
    VESK_CHECK(at.next.has_value(), "style range cut without a run after it");
    return at.next->leaf;
}

void StyleRangeMap::annotate(std::uint64_t start, std::uint64_t end, const StyleOpRef& style,
                             std::vector<AnnotatedRun>* collector) {
    // Set even for an empty range; from here on insertions and deletions are tracked.
    has_style_ = true;
    if (start >= end) return;
    VESK_CHECK(end <= total_len(), "style range annotation beyond the map");
    std::optional<LeafIndex> stop;
    // The end is cut first, so `stop` is the run starting at `end` and the later cut falls before
    // it. Annotating 3 to 7 in a run of 10 leaves runs of 3, 4 and 3 with the middle one styled.
    // At the map's end there is nothing to cut, and the walk goes to the last run.
    if (end < total_len()) stop = cut(end);
    LeafIndex cur = cut(start);
    std::uint64_t pos = start;
    while (true) {
        if (stop && cur == *stop) break;
        StyleRun* r = tree_.get_elem_mut(cur);
        r->styles.insert(style);
        if (collector != nullptr && r->len > 0) {
            collector->push_back(AnnotatedRun{text_meta_from_styles(r->styles), pos, pos + r->len});
        }
        pos += r->len;
        auto n = next(cur);
        if (!n) break;
        cur = *n;
    }
}

// grow returns a pointer to either the local `both` or a run in the tree, so the styles are handed
// back by value.
Styles StyleRangeMap::insert(std::uint64_t pos, std::uint64_t len) {
    Styles both;
    const Styles* taken = grow(pos, len, both);
    if (taken == nullptr) return Styles{};
    if (taken == &both) return both;
    return *taken;
}

void StyleRangeMap::make_room(std::uint64_t pos, std::uint64_t len) {
    Styles both;
    (void)grow(pos, len, both);
}

// Lengthens the map by `len` at pos and gives the styles the new text takes, or null for none. The
// pointer refers to `both` or into the tree, so it must be used before the map changes again.
const Styles* StyleRangeMap::grow(std::uint64_t pos, std::uint64_t len, Styles& both) {
    if (!has_style_ || len == 0) return nullptr;
    const std::uint64_t total = total_len();
    // With nothing to the left, text at the very start takes no style: an unstyled first run
    // grows, and a styled one gets a new run in front.
    if (pos == 0) {
        Found first = find(0);
        if (tree_.get_elem(first.leaf)->styles.empty()) {
            set_len(first.leaf, tree_.get_elem(first.leaf)->len + len);
        } else {
            last_run_.reset();
            flush();
            tree_.insert_at_cursor(BTreeCursor{first.leaf, 0}, StyleRun{Styles{}, len});
        }
        return nullptr;
    }
    if (pos >= total) {
        last_run_.reset();
        flush();
        tree_.push_back(StyleRun{Styles{}, len});
        return nullptr;
    }
    Found before = find(pos - 1);
    Found after = find(pos);
    if (before.leaf == after.leaf) {
        // Inside one run: the run grows and its styles are what the text takes.
        const StyleRun* r = tree_.get_elem(before.leaf);
        set_len(before.leaf, r->len + len);
        return &r->styles;
    }
    // Between two runs the text takes only what both have. With {bold} before and {bold, link}
    // after, the result is {bold} and the run before grows. A new run is made only if neither side
    // equals the result.
    both = Styles::intersect(tree_.get_elem(before.leaf)->styles, tree_.get_elem(after.leaf)->styles);
    if (tree_.get_elem(after.leaf)->styles == both) {
        set_len(after.leaf, tree_.get_elem(after.leaf)->len + len);
    } else if (tree_.get_elem(before.leaf)->styles == both) {
        set_len(before.leaf, tree_.get_elem(before.leaf)->len + len);
    } else {
        last_run_.reset();
        flush();
        tree_.insert_at_cursor(BTreeCursor{after.leaf, 0}, StyleRun{both, len});
    }
    return &both;
}

void StyleRangeMap::delete_range(std::uint64_t start, std::uint64_t end) {
    if (!has_style_ || start >= end) return;
    VESK_CHECK(end <= total_len(), "style range deletion beyond the map");
    Found a = find(start);
    const StyleRun* ra = tree_.get_elem(a.leaf);
    // The range lies in one run, so its length shrinks without cuts; a run that would reach zero
    // is removed instead.
    if (end <= a.start + ra->len) {
        std::uint64_t left = ra->len - (end - start);
        if (left == 0) {
            last_run_.reset();
            flush();
            tree_.remove_leaf(a.leaf);
        } else {
            set_len(a.leaf, left);
        }
        return;
    }
    std::optional<LeafIndex> stop;
    if (end < total_len()) stop = cut(end);
    LeafIndex cur = cut(start);
    // Leaves are gathered first and removed afterwards, because next() needs the current leaf
    // still in the tree. Deleting 2 to 8 from runs of 4, 2 and 4 cuts at 8 and 2, then removes
    // pieces of 2, 2 and 2.
    std::vector<LeafIndex> doomed;
    while (true) {
        if (stop && cur == *stop) break;
        doomed.push_back(cur);
        auto n = next(cur);
        if (!n) break;
        cur = *n;
    }
    last_run_.reset();
    flush();
    for (LeafIndex l : doomed) tree_.remove_leaf(l);
}

// Walks left from the run at pos, taking the op out of each whole run until one lacks it, and
// returns where the cleared stretch begins. With the op on runs 3 to 5 and 5 to 9, pos 8 clears
// both and returns 3. If the run at pos lacks the op, pos comes back unchanged. Runs further right
// are not visited.
std::uint64_t StyleRangeMap::remove_style(std::uint64_t pos, const StyleOp& style) {
    std::uint64_t region = pos;
    Found at = find(pos);
    LeafIndex cur = at.leaf;
    std::uint64_t run_start = at.start;
    while (true) {
        StyleRun* r = tree_.get_elem_mut(cur);
        if (!r->styles.remove(style)) break;
        region = run_start;
        auto p = prev(cur);
        if (!p) break;
        cur = *p;
        run_start -= tree_.get_elem(cur)->len;
    }
    return region;
}

bool StyleRangeMap::has_key_in_range(std::uint64_t start, std::uint64_t end, std::string_view key) const {
    if (!has_style_ || start >= end) return false;
    Found at = find(start);
    std::optional<LeafIndex> cur = at.leaf;
    // Begins at the run's start, which may be before `start`, so that adding whole run lengths
    // gives true run ends.
    std::uint64_t pos = at.start;
    while (cur && pos < end) {
        const StyleRun* r = tree_.get_elem(*cur);
        if (r->styles.find(key) != nullptr) return true;
        pos += r->len;
        cur = next(*cur);
    }
    return false;
}

Styles StyleRangeMap::styles_at(std::uint64_t pos) const {
    Styles both;
    return view_styles_at(pos, both);
}

// Follows the rule grow applies to inserted text, without changing lengths: none at either end of
// the map, the run's own styles inside a run, the intersection between two. The reference may
// point to `both` or into the tree, so both must stay unchanged while it is used.
const Styles& StyleRangeMap::view_styles_at(std::uint64_t pos, Styles& both) const {
    static const Styles kNone;
    if (!has_style_ || pos == 0) return kNone;
    Found before = find(pos - 1);
    const StyleRun* rb = tree_.get_elem(before.leaf);
    if (pos < before.start + rb->len) return rb->styles;
    if (pos >= total_len()) return kNone;
    Found after = find(pos);
    both = Styles::intersect(rb->styles, tree_.get_elem(after.leaf)->styles);
    return both;
}

StyleRangeMap::RunView StyleRangeMap::run_at(std::uint64_t pos) const {
    Found f = find(pos);
    const StyleRun* r = tree_.get_elem(f.leaf);
    return RunView{f.start, f.start + r->len, &r->styles};
}

// Each view points at the styles inside the tree, so the list is valid only until the map is next
// changed.
std::vector<StyleRangeMap::RunView> StyleRangeMap::runs() const {
    std::vector<RunView> out;
    for_each_run([&](std::uint64_t s, std::uint64_t e, const Styles& st) {
        out.push_back(RunView{s, e, &st});
        return true;
    });
    return out;
}

}  // namespace vesk
