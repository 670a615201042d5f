#pragma once
// A change: a run of ops made by one peer in one commit, with consecutive counters.
// The first op's counter is id.counter and each next op starts where the previous one
// ends. The atom at counter offset k has Lamport `lamport + k`.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vesk/history/change/op.hpp"
#include "vesk/history/version/frontiers.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/rc.hpp"

namespace vesk {

// A commit message, shared by every part cut from its change; never copied.
using CommitMessage = Rc<std::string>;

// The ops of a change: one op is held inline (no allocation for the common change of
// a single op); a second op moves them to a heap buffer.
class OpList {
public:
    OpList() = default;

    std::size_t size() const noexcept { return heap_.empty() ? (first_.has_value() ? 1 : 0) : heap_.size(); }
    bool empty() const noexcept { return size() == 0; }
    bool is_on_heap() const noexcept { return !heap_.empty(); }

    const CrdtOp* data() const noexcept { return heap_.empty() ? (first_ ? &*first_ : nullptr) : heap_.data(); }
    CrdtOp* data() noexcept { return heap_.empty() ? (first_ ? &*first_ : nullptr) : heap_.data(); }
    const CrdtOp* begin() const noexcept { return data(); }
    const CrdtOp* end() const noexcept { return data() + size(); }
    CrdtOp* begin() noexcept { return data(); }
    CrdtOp* end() noexcept { return data() + size(); }
    const CrdtOp& operator[](std::size_t i) const noexcept { return data()[i]; }
    CrdtOp& operator[](std::size_t i) noexcept { return data()[i]; }
    const CrdtOp& front() const noexcept { return data()[0]; }
    const CrdtOp& back() const noexcept { return data()[size() - 1]; }
    CrdtOp& back() noexcept { return data()[size() - 1]; }

    // An op built in place: the first one in `first_`, later ones on the heap.
    template <class... Args>
    CrdtOp& emplace_back(Args&&... args) {
        if (heap_.empty()) {
            if (!first_.has_value()) return first_.emplace(std::forward<Args>(args)...);
            heap_.reserve(4);
            heap_.push_back(std::move(*first_));
            first_.reset();
        }
        return heap_.emplace_back(std::forward<Args>(args)...);
    }
    void push_back(CrdtOp&& op) { emplace_back(std::move(op)); }
    void push_back(const CrdtOp& op) { emplace_back(op); }
    // Room for `n` ops without growing (a list of one keeps it in place, so asks none).
    void reserve(std::size_t n) {
        if (n > 1) heap_.reserve(n);
    }
    // Empties the list; a heap buffer is kept for the next ops.
    void clear() noexcept {
        first_.reset();
        heap_.clear();
    }
    // Moves the ops into a list of exactly their size and leaves this one empty with its
    // buffer kept, so a list refilled over and over (a transaction's pending ops) stops
    // allocating once its buffer is large enough.
    OpList take_exact();
    std::size_t heap_capacity() const noexcept { return heap_.capacity(); }

    friend bool operator==(const OpList& a, const OpList& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!(a[i] == b[i])) return false;
        }
        return true;
    }

private:
    std::optional<CrdtOp> first_;  // the only op while heap_ is empty
    std::vector<CrdtOp> heap_;
};

// Appends op, merging it into the last op when it continues the last op's counters in
// the same container and list_op_mergeable holds. Returns whether it merged.
bool push_op(OpList& ops, CrdtOp&& op);
inline bool push_op(OpList& ops, const CrdtOp& op) { return push_op(ops, CrdtOp(op)); }

struct CrdtChange {
    ID id;
    Lamport lamport = 0;
    Frontiers deps;
    std::int64_t timestamp = 0;
    CommitMessage commit_msg;  // empty: no message
    OpList ops;

    // last op's counter + its atom length − first op's counter; 0 without ops.
    std::uint64_t atom_len() const;
    std::uint64_t content_len() const { return atom_len(); }
    // One past the last atom's counter.
    std::int64_t ctr_end() const { return static_cast<std::int64_t>(id.counter) + static_cast<std::int64_t>(atom_len()); }
    IdSpan id_span() const;
    // The id of the last atom.
    ID id_last() const;
    Lamport lamport_end() const { return lamport + static_cast<Lamport>(atom_len()); }

    // The part covering atoms [from, to), offsets from id.counter. Stops with
    // "assertion failed: from < to" and "assertion failed: to <= self.atom_len()".
    // From a later offset the deps become the single id of the atom before the cut;
    // timestamp copied, message shared. Counter sums saturate at the 32-bit limits.
    CrdtChange slice(std::uint64_t from, std::uint64_t to) const;

    bool push_op(CrdtOp&& op) { return ::vesk::push_op(ops, std::move(op)); }
    bool push_op(const CrdtOp& op) { return ::vesk::push_op(ops, op); }

    // Estimated encoded size, for block sizing: list_op_storage_size of every op plus 4
    // per dependency (no dependency counts as one).
    std::size_t storage_estimate() const;

    // Whether `next` may be merged onto this change (the previous change of its peer):
    // same peer; next starts right after this change's atoms; next's deps are exactly
    // one id of that peer; next.timestamp − this timestamp ≤ merge_interval (signed: an
    // earlier next passes); both messages absent or equal.
    bool can_absorb(const CrdtChange& next, std::int64_t merge_interval) const;

    friend bool operator==(const CrdtChange& a, const CrdtChange& b);
};

std::string debug_string(const CrdtChange& c);
inline std::string to_string(const CrdtChange& c) { return debug_string(c); }

}  // namespace vesk

VESK_FORMATTER(vesk::CrdtChange);
