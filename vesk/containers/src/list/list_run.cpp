/*
 * Stores a run of list values whose ids follow one another, so that one id and a length describe
 * them all. A single value lives inside the object (cap_ is 0); a longer run lives in a heap block
 * of cap_ slots, of which the first len_ are constructed. Appending, splitting and trimming keep
 * three rules: a run is never empty, never exceeds kMaxLen, and a child container is always alone
 * in its run.
 */
#include "vesk/containers/list/list_run.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

VeskValue* allocate_values(std::uint32_t n) { return std::allocator<VeskValue>{}.allocate(n); }
void free_values(VeskValue* p, std::uint32_t n) noexcept { std::allocator<VeskValue>{}.deallocate(p, n); }

// Checks what a run may hold; returns its length.
std::uint32_t checked_run_len(std::span<const VeskValue> values) {
    VESK_CHECK(!values.empty() && values.size() <= ListRun::kMaxLen,
               "assertion failed: a list run holds 1 to kMaxLen values");
    VESK_CHECK(values.size() == 1 ||
                   std::none_of(values.begin(), values.end(), [](const VeskValue& v) { return v.is_container(); }),
               "assertion failed: a child container is a list run of its own");
    return static_cast<std::uint32_t>(values.size());
}

}  // namespace

ListRun::ListRun(VeskValue value, IdFull id) noexcept : id_(id) { std::construct_at(&one_, std::move(value)); }

ListRun::ListRun(std::span<VeskValue> values, IdFull id) : id_(id), len_(checked_run_len(values)) { fill(values); }

ListRun::ListRun(std::span<const VeskValue> values, IdFull id) : id_(id), len_(checked_run_len(values)) {
    fill(values);
}

// Moves the values in when they are ours to take, copies them otherwise.
template <class V>
void ListRun::fill(std::span<V> values) {
    // One body serves both constructors: a const element type selects a copy, a mutable one a move
    // that leaves the caller's values spent.
    const auto take = [](V& v) -> decltype(auto) {
        if constexpr (std::is_const_v<V>) {
            return v;
        } else {
            return std::move(v);
        }
    };
    if (len_ == 1) {
        std::construct_at(&one_, take(values[0]));
        return;
    }
    many_ = allocate_values(len_);
    cap_ = len_;
    for (std::uint32_t k = 0; k < len_; ++k) std::construct_at(many_ + k, take(values[k]));
}

ListRun::ListRun(const ListRun& o) : id_(o.id_), len_(o.len_) {
    if (o.cap_ == 0) {
        std::construct_at(&one_, o.one_);
        return;
    }
    // The copy gets a block of exactly len_ slots; spare capacity is not copied.
    many_ = allocate_values(o.len_);
    cap_ = o.len_;
    std::uninitialized_copy_n(o.many_, o.len_, many_);
}

ListRun& ListRun::operator=(const ListRun& o) {
    if (this != &o) *this = ListRun(o);
    return *this;
}

ListRun& ListRun::operator=(ListRun&& o) noexcept {
    if (this == &o) return *this;
    // The old storage has to be released before the object is constructed anew over itself, or its
    // values would leak. The self-assignment test above keeps that from destroying the source.
    release();
    std::construct_at(this, std::move(o));
    return *this;
}

void ListRun::release_block() noexcept {
    // Only len_ slots hold live values, but the block was allocated with cap_ slots and must be
    // returned with that same count.
    std::destroy_n(many_, len_);
    free_values(many_, cap_);
}

void ListRun::reserve(std::uint32_t n) {
    // With cap_ 0 there is still room for the one value held in place. Otherwise growth doubles:
    // capacity 4 asked for 5 becomes 8.
    if (n <= std::max<std::uint32_t>(cap_, 1)) return;
    // Doubling, for lists built one append at a time; never past the longest run.
    const std::uint32_t cap = std::min<std::uint32_t>(std::max<std::uint32_t>(n, cap_ * 2), kMaxLen);
    VESK_CHECK(cap >= n, "assertion failed: a list run within its longest length");
    VeskValue* block = allocate_values(cap);
    // Values move out while the fields still describe the old storage; release() then drops it,
    // and only afterwards do the fields take the new block.
    std::uninitialized_move_n(data(), len_, block);
    const std::uint32_t len = len_;
    release();
    many_ = block;
    cap_ = cap;
    len_ = len;
}

bool ListRun::ids_continue(IdFull first, std::uint32_t len, IdFull next, std::uint32_t next_len) noexcept {
    if (first.peer != next.peer || std::uint64_t{len} + next_len > kMaxLen) return false;
    // Computed in 64 bits so that the last counter of the joined run can be tested without
    // overflowing. For counter 10 and lengths 3 and 2 it is 14, and next must equal first advanced
    // by 3.
    const std::int64_t last = static_cast<std::int64_t>(first.counter) + len + next_len - 1;
    if (last > std::numeric_limits<Counter>::max()) return false;
    return next == first.inc(static_cast<std::int32_t>(len));
}

void ListRun::append(ListRun&& next) {
    VESK_CHECK(continued_by(next), "assertion failed: the appended run continues this one");
    reserve(len_ + next.len_);
    VeskValue* from = next.data();
    // data() is read after reserve, which may have moved the values to another block.
    std::uninitialized_move_n(from, next.len_, data() + len_);
    len_ += next.len_;
}

void ListRun::prepend(ListRun&& prev) {
    VESK_CHECK(prev.continued_by(*this), "assertion failed: this run continues the prepended one");
    // The joined run is built in prev, which already holds the earlier values and the first id,
    // and then replaces this one.
    prev.append(std::move(*this));
    *this = std::move(prev);
}

void ListRun::hold_one_in_place() noexcept {
    if (len_ != 1 || cap_ == 0) return;
    // The block and its capacity are saved first, because many_ is no longer usable once one_ is
    // constructed.
    VeskValue* block = many_;
    const std::uint32_t cap = cap_;
    std::construct_at(&one_, std::move(block[0]));
    cap_ = 0;
    std::destroy_at(block);
    free_values(block, cap);
}

ListRun ListRun::split(std::uint32_t offset) {
    VESK_CHECK(offset > 0 && offset < len_, "assertion failed: a list run splits inside itself");
    // Splitting a run of 5 at 2 leaves 2 values here and gives the other 3 an id advanced by 2.
    // The moved-from tail must still be destroyed.
    ListRun right(std::span<VeskValue>(data() + offset, len_ - offset), id_at(offset));
    std::destroy_n(data() + offset, len_ - offset);
    len_ = offset;
    hold_one_in_place();
    return right;
}

void ListRun::erase_at_end(std::uint32_t from, std::uint32_t to) {
    VESK_CHECK(from < to && to <= len_ && (from == 0 || to == len_) && to - from < len_,
               "assertion failed: a cut at one end of a list run that leaves something");
    VeskValue* d = data();
    if (from == 0) {
        // Cutting the front slides the rest down and advances the id: with 5 values and to 2,
        // values 2 to 4 move to slots 0 to 2 and the last 2 slots are destroyed.
        std::move(d + to, d + len_, d);
        std::destroy_n(d + (len_ - to), to);
        id_ = id_at(to);
    } else {
        std::destroy_n(d + from, len_ - from);
    }
    len_ -= to - from;
    hold_one_in_place();
}

std::string ListRun::debug() const {
    std::string out = fmt::format("ListRun {{ id: {}, values: [", debug_string(id_));
    for (std::uint32_t k = 0; k < len_; ++k) {
        if (k > 0) out += ", ";
        out += debug_string(at(k));
    }
    return out + "] }";
}

}  // namespace vesk
