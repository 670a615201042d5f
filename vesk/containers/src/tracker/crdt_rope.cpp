#include "vesk/containers/tracker/crdt_rope.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "vesk/primitives/fatal.hpp"
#include "vesk/primitives/small_vec.hpp"

namespace vesk {

namespace {

struct ActiveLen {
    static std::uint64_t cache_len(const RopeCache& c) { return c.len; }
    static std::uint64_t elem_len(const FugueSpan& e) { return e.is_activated() ? e.len() : 0; }
};

struct InsertPosFinder {
    std::uint64_t remaining = 0;
    const CrdtRope::Tree* tree = nullptr;

    template <class Children>
    std::pair<std::size_t, bool> choose(const Children& children, bool leaves) {
        const std::size_t last = children.size() - 1;
        for (std::size_t i = 0; i < children.size(); ++i) {
            const std::uint64_t len = children[i].cache.len;
            if (len >= remaining) {
                // The insertion point is mostly the end of span i, and the span after it
                // (its right origin, or the first of a run to order against) is read
                // next: ask for it now so that both waits overlap.
                if (leaves && i < last && tree != nullptr) {
                    tree->prefetch_leaf(LeafIndex{children[i + 1].index.index});
                }
                return {i, true};
            }
            if (i == last) return {i, false};
            remaining -= len;
        }
        return {last, false};
    }

    std::pair<std::uint64_t, bool> confirm(const FugueSpan& e) const {
        return {remaining, remaining <= ActiveLen::elem_len(e)};
    }
};

// Counter + n, clamped to the signed 32-bit range.
Counter saturating_add(Counter c, std::int64_t n) {
    const std::int64_t v = static_cast<std::int64_t>(c) + n;
    return static_cast<Counter>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// The atoms of the concurrent spans an insertion has scanned past. A run can hold
// thousands of spans (two peers typing apart for long), so once it grows the spans are
// kept by start: the only span that can hold an id is the last one starting at or
// before it (spans of distinct leaves never overlap).
class PassedSpans {
public:
    void add(const IdSpan& s) {
        if (by_start_.empty() && few_.size() < kFew) {
            few_.push_back(s);
            return;
        }
        if (by_start_.empty()) {
            for (const IdSpan& f : few_) by_start_.emplace(std::make_pair(f.peer, f.counter.start), f.counter.end);
            few_.clear();
        }
        by_start_.emplace(std::make_pair(s.peer, s.counter.start), s.counter.end);
    }

    bool contains(const CompactId& id) const {
        const PeerID peer = id.peer();
        const Counter c = id.counter();
        if (by_start_.empty()) {
            for (const IdSpan& s : few_) {
                if (s.peer == peer && s.counter.start <= c && c < s.counter.end) return true;
            }
            return false;
        }
        auto it = by_start_.upper_bound(std::make_pair(peer, c));
        if (it == by_start_.begin()) return false;
        --it;
        return it->first.first == peer && c < it->second;
    }

private:
    static constexpr std::size_t kFew = 16;
    std::vector<IdSpan> few_;
    std::map<std::pair<PeerID, Counter>, Counter> by_start_;
};

struct Visibility {
    Status status;
    std::optional<Status> diff_status;
    friend bool operator==(const Visibility&, const Visibility&) = default;
};

// The status a change to `v` writes, keeping or starting its diff status as `where` asks.
Status* target_of(Visibility& v, StatusTarget where) {
    if (where == StatusTarget::Own) return &v.status;
    if (!v.diff_status) v.diff_status = v.status;
    return where == StatusTarget::Diff ? &*v.diff_status : &v.status;
}

void apply_change(Visibility& v, const StatusChange& u, StatusTarget where) {
    Status* target = target_of(v, where);
    if (u.future_to) target->future = *u.future_to;
    const std::int64_t times = static_cast<std::int64_t>(target->delete_times) + u.delete_times_change;
    VESK_CHECK(times >= INT32_MIN && times <= INT32_MAX, "assertion failed: delete_times stays within 32 bits");
    target->delete_times = static_cast<std::int32_t>(times);
}

}  // namespace

std::optional<LeafIndex> CrdtRope::next_leaf(LeafIndex l) const {
    auto n = tree_.next_node(ChildRef::to_leaf(l));
    if (!n) return std::nullopt;
    return unwrap_leaf(*n);
}

std::optional<LeafIndex> CrdtRope::prev_leaf(LeafIndex l) const {
    auto n = tree_.prev_node(ChildRef::to_leaf(l));
    if (!n) return std::nullopt;
    return unwrap_leaf(*n);
}

template <class Has>
std::optional<LeafIndex> CrdtRope::next_leaf_where(LeafIndex l, Has has) const {
    // Climb until a later sibling's subtree holds a wanted span, then descend to the
    // first one below it.
    Index parent = tree_.leaf(l).parent;
    std::size_t pos = tree_.leaf_position(l);
    while (true) {
        const auto& p = tree_.node(parent);
        for (std::size_t i = pos + 1; i < p.children.size(); ++i) {
            if (!has(p.children[i].cache)) continue;
            ChildRef c = p.children[i].index;
            while (c.is_internal()) {
                const auto& n = tree_.node(c.index);
                std::size_t k = 0;
                while (k < n.children.size() && !has(n.children[k].cache)) ++k;
                VESK_CHECK(k < n.children.size(), "assertion failed: a subtree count leads to a counted span");
                c = n.children[k].index;
            }
            return unwrap_leaf(c);
        }
        if (!p.parent) return std::nullopt;
        pos = p.position_in_parent;
        parent = *p.parent;
    }
}

BTreeCursor CrdtRope::query_insert_pos(std::uint64_t pos) const {
    auto [q, finder] = tree_.query(InsertPosFinder{pos, &tree_});
    (void)finder;
    VESK_CHECK(q.has_value(), "assertion failed: the rope is not empty");
    return q->cursor;
}

BTreeCursor CrdtRope::query_atom(std::uint64_t pos) const {
    auto [q, finder] = tree_.query(LenFinder<FugueSpanKind, ActiveLen>(pos));
    (void)finder;
    VESK_CHECK(q.has_value() && q->found, "assertion failed: the deleted position lies within the active length");
    return q->cursor;
}

LeafIndex CrdtRope::push_back(FugueSpan span) { return tree_.push_back(std::move(span)).leaf; }

CrdtRope::InsertResult CrdtRope::insert(std::uint64_t pos, FugueSpan x, const IdToCursor& ids) {
    InsertResult out;
    if (tree_.empty()) {
        VESK_CHECK(pos == 0, "assertion failed: an insertion into an empty rope is at position 0");
        out.leaf = push_back(std::move(x));
        return out;
    }
    const BTreeCursor cursor = query_insert_pos(pos);
    {
        const FugueSpan& s = span(cursor.leaf);
        VESK_CHECK(cursor.offset <= s.len(), "assertion failed: the cursor lies within its span");
        if (cursor.offset > 0) {
            x.origin_left = compact_id(s.id_at(static_cast<std::uint32_t>(cursor.offset - 1)));
        } else if (auto prev = prev_leaf(cursor.leaf)) {
            const FugueSpan& p = span(*prev);
            VESK_CHECK(p.len() > 0, "assertion failed: the span before the insertion point is not empty");
            x.origin_left = compact_id(p.id_at(p.len() - 1));
        }
    }

    // The first span right of the cursor that is not future gives the right origin;
    // the future spans before it are concurrent insertions to order against. That run
    // can be long (another peer's whole work), so its end is found through the caches
    // and the run is walked only as far as the ordering needs.
    std::optional<LeafIndex> run_start;
    std::optional<LeafIndex> right_leaf;
    std::optional<LeafIndex> right_parent;
    {
        const FugueSpan& s = span(cursor.leaf);
        if (cursor.offset > 0 && cursor.offset < s.len()) {
            x.origin_right = compact_id(s.id_at(static_cast<std::uint32_t>(cursor.offset)));
            right_leaf = cursor.leaf;
            right_parent = cursor.leaf;
        } else {
            std::optional<LeafIndex> cur = cursor.offset >= s.len() ? next_leaf(cursor.leaf) : cursor.leaf;
            if (cur && span(*cur).status.future) {
                run_start = cur;
                cur = next_leaf_where(*cur, [](const RopeCache& c) { return c.settled_num > 0; });
            }
            if (cur) {
                const FugueSpan& y = span(*cur);
                x.origin_right = compact_id(y.id_at(0));
                right_leaf = cur;
                if (y.origin_left == x.origin_left) right_parent = cur;
            }
        }
    }

    BTreeCursor point = cursor;
    if (run_start) {
        // At the very start of the sequence every atom left of a span of the run lies in
        // the run, so only the spans without a left origin (X's siblings) can change the
        // outcome; the spans between two of them descend from the first and only carry
        // the insertion point along while not scanning. They are jumped through the
        // caches: inserting at the start among another peer's whole work stays cheap.
        const bool siblings_only = !x.origin_left;
        bool scanning = false;
        PassedSpans passed;
        std::optional<LeafIndex> cur = run_start;
        while (cur && cur != right_leaf) {
            const LeafIndex yl = *cur;
            const FugueSpan& y = span(yl);
            const bool same_left = y.origin_left == x.origin_left;
            if (!same_left && (!y.origin_left || !passed.contains(*y.origin_left))) break;
            if (!siblings_only) passed.add(y.id_span());
            if (same_left) {
                if (y.origin_right == x.origin_right) {
                    if (y.id.peer > x.id.peer) break;
                    scanning = false;
                } else {
                    std::optional<LeafIndex> y_parent;
                    if (y.origin_right) {
                        const ID r = y.origin_right->to_id();
                        std::optional<LeafIndex> rl = ids.leaf_of_insert(r);
                        VESK_CHECK(rl.has_value(), "assertion failed: the right origin is found in the id map");
                        const FugueSpan& rs = span(*rl);
                        VESK_CHECK(rs.id.id() == r, "assertion failed: the right origin starts its span");
                        if (rs.origin_left == x.origin_left) y_parent = *rl;
                    }
                    const std::strong_ordering ord = tree_.leaf_order(y_parent, right_parent);
                    if (ord < 0) {
                        scanning = true;
                    } else if (ord == 0) {
                        if (y.id.peer > x.id.peer) break;
                        scanning = false;
                    } else {
                        scanning = false;
                    }
                }
            }
            if (!scanning) point = BTreeCursor{yl, y.len()};
            if (!siblings_only) {
                cur = next_leaf(yl);
                continue;
            }
            // The next sibling, or the end of the run (the first span that is not future).
            cur = next_leaf_where(yl, [](const RopeCache& c) { return c.settled_num > 0 || c.rootless_num > 0; });
            if (!scanning) {
                const std::optional<LeafIndex> last = cur ? prev_leaf(*cur) : std::optional<LeafIndex>(tree_.last_cursor()->leaf);
                if (last && *last != yl) point = BTreeCursor{*last, span(*last).len()};
            }
        }
    }

    InsertOutcome placed = tree_.insert_at_cursor(point, std::move(x));
    out.leaf = placed.cursor.leaf;
    if (placed.split_leaf) out.moved.push_back(Relocation{span(*placed.split_leaf).id_span(), *placed.split_leaf});
    return out;
}

LeafIndex CrdtRope::place_after(LeafIndex after, FugueSpan piece, std::vector<Relocation>& moved) {
    const IdSpan piece_ids = piece.id_span();
    if (auto next = next_leaf(after); next && piece.can_merge(span(*next))) {
        FugueSpan& n = span_mut(*next);
        piece.merge(n);
        n = std::move(piece);
        refresh(*next);
        moved.push_back(Relocation{piece_ids, *next});
        return *next;
    }
    InsertOutcome placed = tree_.insert_at_cursor(BTreeCursor{after, span(after).len()}, std::move(piece));
    moved.push_back(Relocation{piece_ids, placed.cursor.leaf});
    return placed.cursor.leaf;
}

void CrdtRope::delete_within(LeafIndex l, std::uint32_t o, std::uint32_t len, ID target,
                             std::vector<FugueSpan>& deleted, std::vector<Relocation>& moved) {
    const FugueSpan s = span(l);
    const std::uint32_t n = s.len();
    FugueSpan mid = s.slice(o, o + len);
    deleted.push_back(mid);
    mid.status.delete_times = 1;
    if (!mid.real_id) mid.real_id = compact_id(target);
    std::optional<FugueSpan> right;
    if (o + len < n) right = s.slice(o + len, n);

    if (o == 0) {
        // A deleted head may continue the span before it (deleting forward at one place).
        if (auto prev = prev_leaf(l); prev && span(*prev).can_merge(mid)) {
            const IdSpan mid_ids = mid.id_span();
            span_mut(*prev).merge(mid);
            refresh(*prev);
            moved.push_back(Relocation{mid_ids, *prev});
            if (right) {
                span_mut(l) = std::move(*right);
                refresh(l);
            } else {
                tree_.remove_leaf(l);
            }
            return;
        }
        span_mut(l) = std::move(mid);
        refresh(l);
        if (right) place_after(l, std::move(*right), moved);
        return;
    }
    span_mut(l) = s.slice(0, o);
    refresh(l);
    LeafIndex m = place_after(l, std::move(mid), moved);
    if (right) place_after(m, std::move(*right), moved);
}

void CrdtRope::remove(ID target_start, std::uint64_t pos, std::uint64_t len, bool reverse,
                      std::vector<FugueSpan>& deleted, std::vector<Relocation>& moved) {
    if (len == 0) return;
    if (reverse && len > 1) {
        for (std::uint64_t i = len; i-- > 0;) {
            ID target{target_start.peer, saturating_add(target_start.counter, static_cast<std::int64_t>(i))};
            remove(target, pos + i, 1, false, deleted, moved);
        }
        return;
    }
    const BTreeCursor c = query_atom(pos);
    {
        const FugueSpan& s = span(c.leaf);
        VESK_CHECK(s.is_activated(), "assertion failed: the deleted span is activated");
        if (c.offset + len <= s.len()) {
            delete_within(c.leaf, static_cast<std::uint32_t>(c.offset), static_cast<std::uint32_t>(len), target_start,
                          deleted, moved);
            return;
        }
    }
    // The range crosses spans: cut at both ends, then mark every visible span between.
    LeafIndex first = c.leaf;
    if (c.offset > 0) {
        InsertionPoint ip = tree_.split_at_cursor(c);
        first = unwrap_leaf(*ip.new_leaf);
        moved.push_back(Relocation{span(first).id_span(), first});
    }
    const BTreeCursor e = query_atom(pos + len - 1);
    const LeafIndex last = e.leaf;
    if (e.offset + 1 < span(last).len()) {
        InsertionPoint ip = tree_.split_at_cursor(BTreeCursor{last, e.offset + 1});
        LeafIndex r = unwrap_leaf(*ip.new_leaf);
        moved.push_back(Relocation{span(r).id_span(), r});
    }
    ID target = target_start;
    std::optional<LeafIndex> cur = first;
    while (true) {
        VESK_CHECK(cur.has_value(), "assertion failed: the deleted range ends inside the rope");
        FugueSpan& y = span_mut(*cur);
        if (y.is_activated()) {
            deleted.push_back(y);
            y.status.delete_times = 1;
            if (!y.real_id) y.real_id = compact_id(target);
            target.counter = saturating_add(target.counter, y.len());
            refresh(*cur);
        }
        if (*cur == last) break;
        cur = next_leaf(*cur);
    }
}

void CrdtRope::update_statuses(std::vector<StatusChange>& updates, StatusTarget where, std::vector<Relocation>& moved) {
    // Within one leaf the order does not matter: the changes of one checkout to one span
    // either all hide or all show it, and delete counts add up.
    std::sort(updates.begin(), updates.end(),
              [](const StatusChange& a, const StatusChange& b) { return a.leaf < b.leaf; });
    // First every span that changes whole, in place, with the caches above them brought
    // up to date once for the batch (a checkout across a long history touches most
    // spans); then the spans that must be cut, one by one. Spans change_whole changed
    // are already in changed_leaves_; a span it changed and a change here cuts is cut
    // from its changed state, which is what applying both here would give (changes to
    // one span commute).
    cut_groups_.clear();
    for (std::size_t g = 0; g < updates.size();) {
        std::size_t h = g;
        while (h < updates.size() && updates[h].leaf == updates[g].leaf) ++h;
        const LeafIndex l = updates[g].leaf;
        VESK_CHECK(tree_.contains_leaf(l), "assertion failed: a status change names a live leaf");
        const IdSpan ids = span(l).id_span();
        bool whole = true;
        for (std::size_t k = g; k < h; ++k) {
            const IdSpan& u = updates[k].id_span;
            VESK_CHECK(u.peer == ids.peer, "assertion failed: a status change names its span's peer");
            if (u.counter.start > ids.counter.start || u.counter.end < ids.counter.end) whole = false;
        }
        if (whole) {
            FugueSpan& sp = span_mut(l);
            Visibility v{sp.status, sp.diff_status};
            for (std::size_t k = g; k < h; ++k) apply_change(v, updates[k], where);
            sp.status = v.status;
            sp.diff_status = v.diff_status;
            changed_leaves_.push_back(l);
        } else {
            cut_groups_.emplace_back(g, h);
        }
        g = h;
    }
    refresh_all(changed_leaves_, changed_parents_);
    changed_leaves_.clear();
    changed_parents_.clear();
    if (cut_groups_.empty()) return;

    std::vector<std::uint32_t> cuts;
    std::vector<FugueSpan> pieces;
    std::vector<Visibility> piece_vis;
    std::vector<std::int64_t> delete_delta;
    std::vector<std::int64_t> touch_delta;
    std::vector<std::int64_t> future_from;
    for (const auto& [g, h] : cut_groups_) {
        const LeafIndex l = updates[g].leaf;
        const IdSpan ids = span(l).id_span();
        const std::int64_t s0 = ids.counter.start;
        const std::int64_t s1 = ids.counter.end;
        cuts.assign({0u, static_cast<std::uint32_t>(s1 - s0)});
        for (std::size_t k = g; k < h; ++k) {
            const IdSpan& u = updates[k].id_span;
            cuts.push_back(static_cast<std::uint32_t>(std::clamp<std::int64_t>(u.counter.start, s0, s1) - s0));
            cuts.push_back(static_cast<std::uint32_t>(std::clamp<std::int64_t>(u.counter.end, s0, s1) - s0));
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        // What each piece between two cuts becomes. When every piece ends alike, the
        // span changes whole: cutting it would only merge the pieces back together.
        // Sweep: delete counts by a difference array, and each piece's future flag from
        // the last change that sets one over it (such changes cover disjoint atoms).
        const FugueSpan& current = span(l);
        const std::size_t piece_count = cuts.size() - 1;
        delete_delta.assign(piece_count + 1, 0);
        touch_delta.assign(piece_count + 1, 0);
        future_from.assign(piece_count, -1);
        for (std::size_t j = g; j < h; ++j) {
            const StatusChange& u = updates[j];
            const auto a = static_cast<std::uint32_t>(std::clamp<std::int64_t>(u.id_span.counter.start, s0, s1) - s0);
            const auto b = static_cast<std::uint32_t>(std::clamp<std::int64_t>(u.id_span.counter.end, s0, s1) - s0);
            if (a >= b) continue;
            const auto ia = static_cast<std::size_t>(std::lower_bound(cuts.begin(), cuts.end(), a) - cuts.begin());
            const auto ib = static_cast<std::size_t>(std::lower_bound(cuts.begin(), cuts.end(), b) - cuts.begin());
            delete_delta[ia] += u.delete_times_change;
            delete_delta[ib] -= u.delete_times_change;
            touch_delta[ia] += 1;
            touch_delta[ib] -= 1;
            if (u.future_to) {
                for (std::size_t k = ia; k < ib; ++k) future_from[k] = static_cast<std::int64_t>(j);
            }
        }
        piece_vis.clear();
        std::int64_t times = 0;
        std::int64_t touched = 0;
        for (std::size_t k = 0; k < piece_count; ++k) {
            times += delete_delta[k];
            touched += touch_delta[k];
            Visibility v{current.status, current.diff_status};
            if (touched > 0) {
                Status* target = target_of(v, where);
                if (future_from[k] >= 0) target->future = *updates[static_cast<std::size_t>(future_from[k])].future_to;
                const std::int64_t t = static_cast<std::int64_t>(target->delete_times) + times;
                VESK_CHECK(t >= INT32_MIN && t <= INT32_MAX, "assertion failed: delete_times stays within 32 bits");
                target->delete_times = static_cast<std::int32_t>(t);
            }
            piece_vis.push_back(v);
        }
        if (std::all_of(piece_vis.begin(), piece_vis.end(), [&](const Visibility& v) { return v == piece_vis[0]; })) {
            FugueSpan& sp = span_mut(l);
            sp.status = piece_vis[0].status;
            sp.diff_status = piece_vis[0].diff_status;
            refresh(l);
            continue;
        }
        pieces.clear();
        const FugueSpan whole_span = current;
        for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
            FugueSpan p = whole_span.slice(cuts[k], cuts[k + 1]);
            p.status = piece_vis[k].status;
            p.diff_status = piece_vis[k].diff_status;
            pieces.push_back(std::move(p));
        }
        span_mut(l) = std::move(pieces[0]);
        refresh(l);
        LeafIndex prev = l;
        for (std::size_t k = 1; k < pieces.size(); ++k) {
            const IdSpan piece_ids = pieces[k].id_span();
            InsertOutcome placed = tree_.insert_at_cursor(BTreeCursor{prev, span(prev).len()}, std::move(pieces[k]));
            prev = placed.cursor.leaf;
            moved.push_back(Relocation{piece_ids, prev});
        }
    }
}

bool CrdtRope::change_whole(const StatusChange& u, StatusTarget where) {
    VESK_CHECK(tree_.contains_leaf(u.leaf), "assertion failed: a status change names a live leaf");
    FugueSpan& sp = span_mut(u.leaf);
    const IdSpan ids = sp.id_span();
    VESK_CHECK(u.id_span.peer == ids.peer, "assertion failed: a status change names its span's peer");
    if (u.id_span.counter.start > ids.counter.start || u.id_span.counter.end < ids.counter.end) return false;
    Visibility v{sp.status, sp.diff_status};
    apply_change(v, u, where);
    sp.status = v.status;
    sp.diff_status = v.diff_status;
    // The span's entry is set while the span is at hand, so the batch refresh starts
    // from the parents and does not read every changed span a second time.
    const Index p = tree_.leaf(u.leaf).parent;
    tree_.node(p).children[tree_.leaf_position(u.leaf)].cache = FugueSpanKind::elem_cache(sp);
    changed_parents_.push_back(p);
    return true;
}

void CrdtRope::refresh_all(const std::vector<LeafIndex>& leaves, const std::vector<Index>& parents) {
    if (leaves.empty() && parents.empty()) return;
    // Every leaf lies at one depth, so the touched nodes rise level by level and meet at
    // the root; a node is taken once per level (marked by slot, no sorting).
    std::vector<Index>& level = changed_nodes_;
    level.clear();
    auto take = [&](Index n) {
        if (n.slot >= node_marks_.size()) node_marks_.resize(std::size_t{n.slot} + 1, 0);
        if (node_marks_[n.slot] == mark_) return;
        node_marks_[n.slot] = mark_;
        level.push_back(n);
    };
    auto next_mark = [&] {
        if (++mark_ == 0) {
            std::fill(node_marks_.begin(), node_marks_.end(), 0u);
            mark_ = 1;
        }
    };
    next_mark();
    // The leaves come in id order, scattered over the arena: ask for each leaf, and then
    // for its parent, a few leaves ahead.
    constexpr std::size_t kLeafAhead = 8;
    constexpr std::size_t kParentAhead = 4;
    for (std::size_t k = 0; k < leaves.size(); ++k) {
        if (k + kLeafAhead < leaves.size()) tree_.prefetch_leaf(leaves[k + kLeafAhead]);
        if (k + kParentAhead < leaves.size()) tree_.prefetch_node(tree_.leaf(leaves[k + kParentAhead]).parent);
        const LeafIndex l = leaves[k];
        const Index p = tree_.leaf(l).parent;
        tree_.node(p).children[tree_.leaf_position(l)].cache = FugueSpanKind::elem_cache(span(l));
        take(p);
    }
    for (Index p : parents) take(p);
    while (!level.empty()) {
        next_mark();
        const std::size_t count = level.size();
        for (std::size_t i = 0; i < count; ++i) {
            const auto& nd = tree_.node(level[i]);
            if (!nd.parent) continue;
            RopeCache sum{};
            for (const auto& child : nd.children) FugueSpanKind::cache_add(sum, child.cache);
            tree_.node(*nd.parent).children[nd.position_in_parent].cache = sum;
            take(*nd.parent);
        }
        level.erase(level.begin(), level.begin() + static_cast<std::ptrdiff_t>(count));
    }
    tree_.update_cache(tree_.root(), false, std::nullopt);
}

void CrdtRope::clear_diff_status() {
    if (tree_.tree_cache().changed_num == 0) return;
    SmallVec<Index, 32> stack;
    stack.push_back(tree_.root_index());
    while (!stack.empty()) {
        Index n = stack.back();
        stack.pop_back();
        auto& node = tree_.node(n);
        for (auto& child : node.children) {
            if (child.cache.changed_num == 0) continue;
            child.cache.changed_num = 0;
            if (child.index.is_leaf()) {
                tree_.leaf(LeafIndex{child.index.index}).elem.diff_status.reset();
            } else {
                stack.push_back(child.index.index);
            }
        }
    }
    tree_.update_cache(tree_.root(), false, std::nullopt);
}

std::vector<FugueSpan> CrdtRope::spans() const {
    std::vector<FugueSpan> out;
    auto it = tree_.iter();
    while (const FugueSpan* s = it.next()) out.push_back(*s);
    return out;
}

std::vector<LeafIndex> CrdtRope::leaves() const {
    std::vector<LeafIndex> out;
    if (tree_.empty()) return out;
    auto first = tree_.query(InsertPosFinder{0, &tree_}).first;
    std::optional<LeafIndex> cur = first->cursor.leaf;
    while (cur) {
        out.push_back(*cur);
        cur = next_leaf(*cur);
    }
    return out;
}

void CrdtRope::check_invariants() const {
    tree_.check_invariants();
    auto it = tree_.iter();
    while (const FugueSpan* s = it.next()) VESK_CHECK(s->len() > 0, "rope check: an empty span");
}

}  // namespace vesk
