/*
 * Keeps runs of ops from one peer compact: push_op appends ops and folds neighbours together,
 * slice cuts a change by atom offsets, and can_absorb decides whether a later change may be joined
 * on. Lengths and cuts rely on the ops being in counter order without gaps, since a length is
 * taken from the first and last op alone. Counters are widened to 64 bits for arithmetic and
 * saturate on the way back.
 */
#include "vesk/history/change/change.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ve_core/debug_string.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

// Ops sit either inline in first_ or in heap_. A heap list of one op goes back to the inline slot,
// and a longer one is moved into a vector reserved for its size; this list ends up empty either
// way.
OpList OpList::take_exact() {
    OpList out;
    if (heap_.empty()) {
        out.first_ = std::move(first_);
        first_.reset();
        return out;
    }
    if (heap_.size() == 1) {
        out.first_.emplace(std::move(heap_.front()));
    } else {
        out.heap_.reserve(heap_.size());
        for (CrdtOp& op : heap_) out.heap_.push_back(std::move(op));
    }
    heap_.clear();
    return out;
}

// Returns true when op was folded into the last op and false when it was appended. Folding needs
// touching counters: a last op covering 5 to 7 ends at 8, so only an op at counter 8 can join it.
bool push_op(OpList& ops, CrdtOp&& op) {
    if (!ops.empty()) {
        CrdtOp& last = ops.back();
        if (last.ctr_end() == op.counter && last.container == op.container &&
            list_op_mergeable(last.content, op.content)) {
            ListOp* l = last.content.as_list();
            VESK_CHECK(l != nullptr, "internal error: entered unreachable code");
            l->merge_run(*op.content.as_list());
            return true;
        }
    }
    ops.push_back(std::move(op));
    return false;
}

std::uint64_t CrdtChange::atom_len() const {
    if (ops.empty()) return 0;
    const std::int64_t len = ops.back().ctr_end() - ops.front().counter;
    return len < 0 ? 0 : static_cast<std::uint64_t>(len);
}

IdSpan CrdtChange::id_span() const {
    return IdSpan{id.peer, CounterRange{id.counter, counter_add_saturating(id.counter, static_cast<std::int64_t>(atom_len()))}};
}

// The last atom is inclusive, unlike the end of id_span; an empty change yields the counter before
// its own.
ID CrdtChange::id_last() const {
    return ID{id.peer, counter_add_saturating(id.counter, static_cast<std::int64_t>(atom_len()) - 1)};
}

// Offsets are relative to id.counter. With ops covering 100 to 104 and 105 to 109, slice(3, 7)
// keeps atoms 3 and 4 of the first op and 0 and 1 of the second, and the result starts at 103.
CrdtChange CrdtChange::slice(std::uint64_t from, std::uint64_t to) const {
    VESK_CHECK(from < to, "assertion failed: from < to");
    VESK_CHECK(to <= atom_len(), "assertion failed: to <= self.atom_len()");
    const std::int64_t from_counter = static_cast<std::int64_t>(id.counter) + static_cast<std::int64_t>(from);
    const std::int64_t to_counter = static_cast<std::int64_t>(id.counter) + static_cast<std::int64_t>(to);

    std::size_t first = 0;
    // Binary search is only a shortcut for longer lists; otherwise the loop's own test on end
    // drops the earlier ops.
    if (ops.is_on_heap() && ops.size() >= 8) {
        const CrdtOp* it = std::partition_point(ops.begin(), ops.end(),
                                                [&](const CrdtOp& op) { return op.ctr_end() <= from_counter; });
        first = static_cast<std::size_t>(it - ops.begin());
    }

    CrdtChange out;
    for (std::size_t i = first; i < ops.size(); ++i) {
        const CrdtOp& op = ops[i];
        if (op.counter >= to_counter) break;
        const std::int64_t end = op.ctr_end();
        if (end <= from_counter) continue;
        const std::int64_t len = op.atom_len();
        const std::int64_t s = std::clamp<std::int64_t>(from_counter - op.counter, 0, len);
        const std::int64_t e = std::clamp<std::int64_t>(to_counter - op.counter, 0, len);
        VESK_CHECK(s != e, "assertion failed: start != end");
        out.ops.push_back(op.slice(static_cast<std::uint64_t>(s), static_cast<std::uint64_t>(e)));
    }
    // The two checks catch a gap at either edge of the cut, or ops that do not start at
    // id.counter.
    VESK_CHECK(!out.ops.empty() && out.ops.front().counter == from_counter, "assertion failed: the cut starts at from");
    VESK_CHECK(out.ops.back().ctr_end() == to_counter, "assertion failed: the cut ends at to");

    out.id = ID{id.peer, counter_add_saturating(id.counter, static_cast<std::int64_t>(from))};
    out.lamport = lamport + static_cast<Lamport>(from);
    // A cut from the middle follows directly on the atom before it, so it depends on that one
    // alone; only a cut from 0 keeps the original deps.
    out.deps = from > 0 ? Frontiers(ID{id.peer, counter_add_saturating(id.counter, static_cast<std::int64_t>(from) - 1)})
                        : deps;
    out.timestamp = timestamp;
    out.commit_msg = commit_msg;
    return out;
}

std::size_t CrdtChange::storage_estimate() const {
    std::size_t total = 4 * std::max<std::size_t>(deps.size(), 1);
    for (const CrdtOp& op : ops) total += list_op_storage_size(op.content, op.container.get_type());
    return total;
}

bool CrdtChange::can_absorb(const CrdtChange& next, std::int64_t merge_interval) const {
    if (next.id.peer != id.peer) return false;
    if (static_cast<std::int64_t>(next.id.counter) != ctr_end()) return false;
    // Only the single form counts; a map form (even of one entry) never does.
    const ID* dep = next.deps.as_single();
    if (dep == nullptr || dep->peer != next.id.peer) return false;
    std::int64_t elapsed = 0;
    if (__builtin_sub_overflow(next.timestamp, timestamp, &elapsed)) {
        // Only a far-future next overflows upwards; a far-past one passes, as a smaller
        // timestamp always does.
        if (next.timestamp > timestamp) return false;
    } else if (elapsed > merge_interval) {
        return false;
    }
    if (static_cast<bool>(commit_msg) != static_cast<bool>(next.commit_msg)) return false;
    // Two pointers to the same string settle the question without comparing text.
    return !commit_msg || Rc<std::string>::ptr_eq(commit_msg, next.commit_msg) || *commit_msg == *next.commit_msg;
}

bool operator==(const CrdtChange& a, const CrdtChange& b) {
    const bool msg_eq = static_cast<bool>(a.commit_msg) == static_cast<bool>(b.commit_msg) &&
                        (!a.commit_msg || *a.commit_msg == *b.commit_msg);
    return a.id == b.id && a.lamport == b.lamport && a.deps == b.deps && a.timestamp == b.timestamp && msg_eq &&
           a.ops == b.ops;
}

std::string debug_string(const CrdtChange& c) {
    std::string ops;
    for (std::size_t i = 0; i < c.ops.size(); ++i) {
        if (i > 0) ops += ", ";
        ops += debug_string(c.ops[i]);
    }
    return fmt::format("CrdtChange {{ id: {}, lamport: {}, deps: {}, timestamp: {}, commit_msg: {}, ops: [{}] }}",
                       debug_string(c.id), c.lamport, debug_string(c.deps), c.timestamp,
                       c.commit_msg ? fmt::format("Some({})", ve_core::debug_quote(*c.commit_msg)) : std::string("None"),
                       ops);
}

}  // namespace vesk
