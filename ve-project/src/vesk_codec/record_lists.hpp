/*
 * Holds one matching algorithm for two kinds of stored list. write_record_list contains the steps,
 * and the two stateless structs above it supply the handler type, the list calls and the failure
 * texts under the same names, so the steps need no branch on the kind of list. What goes into a
 * map is left to the callback that the caller passes in. A failure ends the run at once, and
 * changes made up to then stay in the list.
 */
#pragma once
// Matching a list of records by position, for lists and for the clips' movable
// lists: surplus elements are trimmed from the end first, then record i is written
// into element i, which must be a map, or a new map appended there. Never a move.
#include <cstdint>
#include <span>

#include "ve_project/vesk_codec/primitives.hpp"

namespace ve_project::vesk_codec::detail {

struct RecordListOps {
    using List = ListHandler;
    static constexpr std::string_view label = msg::list_label;
    static constexpr msg::Text trim = msg::trim_list;
    static constexpr msg::Text not_container = msg::list_item_not_container;
    static constexpr msg::Text not_map = msg::list_item_not_map;
    static constexpr msg::Text missing = msg::missing_list_item;
    static constexpr msg::Text new_item = msg::new_list_item;
    static MappingResult<std::uint64_t> len(const List& l) { return list_len(l, label); }
    static MappingResult<ValueOrContainer> get(const List& l, std::uint64_t i) { return list_get(l, label, i); }
    static vesk::Result<void> remove(List& l, std::uint64_t pos, std::uint64_t n) { return list_delete(l, pos, n); }
    static vesk::Result<MapHandler> insert_map(List& l, std::uint64_t i) { return list_insert_map(l, i); }
};

struct MovableRecordListOps {
    using List = MovableListHandler;
    static constexpr std::string_view label = msg::mlist_label;
    static constexpr msg::Text trim = msg::trim_mlist;
    static constexpr msg::Text not_container = msg::mlist_item_not_container;
    static constexpr msg::Text not_map = msg::mlist_item_not_map;
    static constexpr msg::Text missing = msg::missing_mlist_item;
    static constexpr msg::Text new_item = msg::new_mlist_item;
    static MappingResult<std::uint64_t> len(const List& l) { return movable_list_len(l, label); }
    static MappingResult<ValueOrContainer> get(const List& l, std::uint64_t i) {
        return movable_list_get(l, label, i);
    }
    static vesk::Result<void> remove(List& l, std::uint64_t pos, std::uint64_t n) {
        return movable_list_delete(l, pos, n);
    }
    static vesk::Result<MapHandler> insert_map(List& l, std::uint64_t i) { return movable_list_insert_map(l, i); }
};

// Ops must be named explicitly by the caller, because it appears only inside a nested type name
// and cannot be deduced.
template <class Ops, class T, class Write>
MappingResult<void> write_record_list(typename Ops::List& list, std::span<const T> items, Write&& write) {
    auto len = Ops::len(list);
    if (!len) return ve_core::unexpected(len.error());
    const std::uint64_t n = items.size();
    // Lengths are unsigned, so the subtraction needs this guard to keep from wrapping. With 5
    // stored elements and 3 records, remove(list, 3, 2) leaves elements 0 to 2.
    if (*len > n) {
        if (auto r = Ops::remove(list, n, *len - n); !r) {
            return ve_core::unexpected(MappingError{fmt::format(fmt::runtime(Ops::trim), inner_text(r.error()))});
        }
        *len = n;
    }
    // *len stays at the count before any append. With 2 stored elements and 4 records, i = 0 and 1
    // reuse elements, while 2 and 3 insert at what is then the end.
    for (std::uint64_t i = 0; i < n; ++i) {
        std::optional<MapHandler> map;
        if (i < *len) {
            auto item = Ops::get(list, i);
            if (!item) return ve_core::unexpected(item.error());
            // The three checks narrow the item to a map before its container pointer is followed
            // below.
            if (item->discriminant == held::absent) {
                return ve_core::unexpected(MappingError{fmt::format(fmt::runtime(Ops::missing), i)});
            }
            if (item->discriminant == held::value) {
                return ve_core::unexpected(MappingError{fmt::format(fmt::runtime(Ops::not_container), i)});
            }
            if (item->discriminant != held::map) {
                return ve_core::unexpected(MappingError{fmt::format(fmt::runtime(Ops::not_map), i)});
            }
            map = *item->container->template as<MapHandler>();
        } else {
            auto made = Ops::insert_map(list, i);
            if (!made) {
                return ve_core::unexpected(
                    MappingError{fmt::format(fmt::runtime(Ops::new_item), i, inner_text(made.error()))});
            }
            map = std::move(*made);
        }
        // The callback takes the map first and the record second, the reverse of the order
        // put_record_list uses in whole_writer.cpp.
        if (auto r = write(*map, items[i]); !r) return r;
    }
    return {};
}

}  // namespace ve_project::vesk_codec::detail
