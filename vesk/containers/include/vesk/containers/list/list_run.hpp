#pragma once
// A run of list elements inserted by consecutive atoms of one peer: element k holds
// value k and the id `id().inc(k)`. A list holds its elements as runs, so a list of
// samples written in one op is one run and costs about its values, not a record per
// element. One value is held in place; more sit in one heap block. A child container
// is always a run of its own: that run never splits or merges, so its leaf is the
// child's handle.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "vesk/primitives/id.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

// One element of a list as read: its value and the id of the atom that inserted it.
struct ListElement {
    VeskValue value;
    IdFull id;
};

class ListRun {
public:
    // Longest run: an edit inside a run copies the part after it, so runs stay short
    // enough for that copy to cost about one descent of the tree.
    static constexpr std::uint32_t kMaxLen = 64;

    ListRun(VeskValue value, IdFull id) noexcept;
    // `values` (moved from) is non-empty, at most kMaxLen long and holds a child
    // container only when it is alone; anything else is a fatal stop.
    ListRun(std::span<VeskValue> values, IdFull id);
    // The same, copying the values.
    ListRun(std::span<const VeskValue> values, IdFull id);
    ListRun(const ListRun& o);
    // Moves and destruction run for every leaf a tree builds or frees: kept inline.
    ListRun(ListRun&& o) noexcept : id_(o.id_), len_(o.len_), cap_(o.cap_) {
        if (cap_ == 0) {
            std::construct_at(&one_, std::move(o.one_));
            return;
        }
        many_ = o.many_;
        // The source is left a run of one Null.
        o.len_ = 1;
        o.cap_ = 0;
        std::construct_at(&o.one_);
    }
    ListRun& operator=(const ListRun& o);
    ListRun& operator=(ListRun&& o) noexcept;
    ~ListRun() { release(); }

    std::uint32_t len() const noexcept { return len_; }
    IdFull id() const noexcept { return id_; }
    IdFull id_at(std::uint32_t k) const noexcept { return id_.inc(static_cast<std::int32_t>(k)); }
    const VeskValue& at(std::uint32_t k) const noexcept { return data()[k]; }
    std::span<const VeskValue> values() const noexcept { return {data(), len_}; }
    ListElement element(std::uint32_t k) const { return ListElement{at(k), id_at(k)}; }
    // The child container this run holds (a run of one), if any.
    bool holds_child() const noexcept { return len_ == 1 && at(0).is_container(); }

    // Whether `next_len` atoms from `next` follow `len` atoms from `first` within one
    // run: the same peer, the next ids (no counter wrap) and room for both.
    static bool ids_continue(IdFull first, std::uint32_t len, IdFull next, std::uint32_t next_len) noexcept;
    // The same for a run, with plain values on both sides.
    bool continued_by(const ListRun& next) const noexcept {
        // The ids first: they sit in the run itself, the values may not.
        return ids_continue(id_, len_, next.id_, next.len_) && !holds_child() && !next.holds_child();
    }
    // Appends `next`, which continues this run.
    void append(ListRun&& next);
    // Puts `prev`, which this run continues, in front.
    void prepend(ListRun&& prev);
    // Keeps [0, offset) and returns [offset, len); 0 < offset < len.
    ListRun split(std::uint32_t offset);
    // Removes [from, to), which touches an end of the run and leaves something.
    void erase_at_end(std::uint32_t from, std::uint32_t to);

    std::string debug() const;

private:
    VeskValue* data() noexcept { return cap_ == 0 ? &one_ : many_; }
    const VeskValue* data() const noexcept { return cap_ == 0 ? &one_ : many_; }
    // Puts `values` (len_ of them) in place or in a new block.
    template <class V>
    void fill(std::span<V> values);
    // Room for `n` values, moving the held ones into a block of at least that size.
    void reserve(std::uint32_t n);
    // A run cut down to one value holds it in place again, so reading a short run
    // costs no second memory access.
    void hold_one_in_place() noexcept;
    void release() noexcept {
        if (cap_ == 0) {
            std::destroy_at(&one_);
        } else {
            release_block();
        }
    }
    void release_block() noexcept;

    IdFull id_;
    std::uint32_t len_ = 1;
    std::uint32_t cap_ = 0;  // 0: the one value is held in place
    union {
        VeskValue one_;
        VeskValue* many_;
    };
};

}  // namespace vesk
