#pragma once
// The live value of one list container: its elements in order, each a value with the
// id of the operation atom that inserted it. Deleted elements leave nothing behind.
// Elements sit in runs of consecutive ids (ListRun), one run to a leaf of a
// count-cached B-tree, so positions cost a descent; a child container's position
// costs one hash lookup and one leaf-to-root walk.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "vesk/containers/delta_types.hpp"
#include "vesk/containers/doc_access.hpp"
#include "vesk/containers/list/list_run.hpp"
#include "vesk/containers/list_raw_delta.hpp"
#include "vesk/history/change/op.hpp"
#include "vesk/primitives/btree/btree.hpp"
#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

struct ListElementCount {
    std::uint64_t count = 0;
    friend bool operator==(const ListElementCount&, const ListElementCount&) = default;
};

// One run per leaf; the cache counts elements. Runs of consecutive ids join.
struct ListRunKind {
    using Elem = ListRun;
    using Cache = ListElementCount;
    static constexpr bool kAdditive = true;
    static std::uint64_t rle_len(const Elem& e) { return e.len(); }
    static Cache elem_cache(const Elem& e) { return Cache{e.len()}; }
    static void cache_add(Cache& a, const Cache& b) { a.count += b.count; }
    static Cache cache_diff(const Cache& after, const Cache& before) { return Cache{after.count - before.count}; }
    static Elem split(Elem& e, std::uint64_t offset) { return e.split(static_cast<std::uint32_t>(offset)); }
    static bool can_merge(const Elem& left, const Elem& right) { return left.continued_by(right); }
    static void merge(Elem& left, Elem&& right) { left.append(std::move(right)); }
    static void merge_front(Elem& right, Elem&& left) { right.prepend(std::move(left)); }
    static bool absorb_at(Elem&, std::uint64_t, Elem&) { return false; }
    static std::string debug(const Elem& e) { return e.debug(); }
};

class ListState {
public:
    using Tree = BTree<ListRunKind>;

    explicit ListState(ContainerIdx idx) : idx_(idx) {}
    ListState(ListState&&) noexcept = default;
    ListState& operator=(ListState&&) noexcept = default;

    ContainerIdx idx() const noexcept { return idx_; }
    std::uint64_t len() const noexcept { return elements_.tree_cache().count; }
    bool is_state_empty() const noexcept { return len() == 0; }

    // Inserts so that the element ends up at `index` (index = len appends). Callers
    // check positions: beyond the length is a fatal stop.
    void insert(std::uint64_t index, VeskValue value, IdFull id);
    // The same for consecutive values (moved from), value k with the id `id.inc(k)`.
    void insert_values(std::uint64_t index, std::span<VeskValue> values, IdFull id);
    // Removes the element at `index` (< len) and returns its value.
    VeskValue remove_at(std::uint64_t index);
    // Removes [start, end); the child containers among them leave the child index and,
    // when `collect` is given, are appended to it in list order.
    void delete_range(std::uint64_t start, std::uint64_t end, std::vector<ContainerID>* collect);

    // The position of the element holding this child container.
    std::optional<std::uint64_t> child_index(const ContainerID& id) const;
    bool contains_child(const ContainerID& id) const { return child_index_.contains(id); }

    std::optional<ListElement> element_at(std::uint64_t index) const;
    // Appends the ids of the elements [start, end) in order: one descent, then a walk
    // along the leaves. Callers check the range (beyond the length is a fatal stop).
    void ids_in(std::uint64_t start, std::uint64_t end, std::vector<ID>& out) const;
    VeskValueList values() const;
    // The container's value: the list of the element values.
    VeskValue get_value() const { return VeskValue::list(values()); }

    // Whether the diff fits the current length; changes nothing. Failures are Unknown
    // with the text of the check that failed (sums in 128 bits: no overflow).
    Result<void> check_diff(std::span<const ListRawItem> diff) const;
    // Applies a list diff. Everything that can fail (the check, reading inserted values
    // from the value table, registering child containers) happens before the list
    // changes, so a failure leaves the state as it was.
    Result<void> apply_diff(std::span<const ListRawItem> diff, DocAccess& doc);
    // The same, and what it did as an event delta.
    Result<ListDelta> apply_diff_and_convert(std::span<const ListRawItem> diff, DocAccess& doc);
    // A local op: an insert of values (each atom k with id + k) or a delete span.
    // Returns the child containers the op deleted. Other contents are a fatal stop.
    std::vector<ContainerID> apply_local_op(const RawOpContent& content, IdFull id);
    // The whole list as insertions into an empty list.
    Result<ListDelta> to_diff(DocAccess& doc) const;

    // The list payload: value section, peer table, id table.
    void write_snapshot(ByteVec& out) const;
    // Rebuilds a state from the list's value and the bytes after its value section.
    static Result<ListState> from_snapshot(ContainerIdx idx, const VeskValue& value, ByteSpan state_bytes);

    const Tree& elements() const noexcept { return elements_; }

private:
    struct PreparedInsert {
        VeskValueList values;
        std::vector<ValueOrChild> converted;  // only when an event is built
    };
    Result<std::vector<PreparedInsert>> prepare_inserts(std::span<const ListRawItem> diff, DocAccess& doc,
                                                        bool convert) const;
    void apply_prepared(std::span<const ListRawItem> diff, std::vector<PreparedInsert>& prepared,
                        ListDelta* delta);
    BTreeCursor cursor_at(std::uint64_t index) const;
    void insert_run(std::uint64_t index, ListRun run);
    // Removes `count` elements from `at` on, all inside the run at `at`.
    void delete_in_run(BTreeCursor at, std::uint64_t count, std::vector<ContainerID>* collect);
    void forget_child(const ListRun& run, std::vector<ContainerID>* collect);

    ContainerIdx idx_;
    Tree elements_;
    std::unordered_map<ContainerID, LeafIndex> child_index_;
};

// The value section shared by list payloads: the element count, then each value in
// compact form. Returns the list value and the bytes it used; failures are
// DecodeError("Decode list value failed").
Result<std::pair<VeskValue, std::size_t>> read_list_value(ByteSpan bytes);
void write_list_value(ByteVec& out, std::span<const VeskValue> values);

}  // namespace vesk
