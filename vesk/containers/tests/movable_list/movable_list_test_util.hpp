#pragma once
// Helpers for movable-list tests: local ops by name, readable items and values, a
// subscriber's view of an event, and a full consistency check of a state.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "state_test_util.hpp"
#include "vesk/containers/movable_list/state.hpp"
#include "vesk/history/change/list_op.hpp"

namespace vesk::testing {

inline const ContainerIdx kMovable = ContainerIdx::from_index_and_type(0, ContainerType::MovableList);

inline VeskValue s(const char* text) { return VeskValue::string(text); }

inline std::vector<ContainerID> ml_insert(MovableListState& st, std::uint64_t pos, VeskValueList values, IdFull id) {
    return st.apply_local_op(RawOpContent(RawListInsert{std::move(values), pos}), id);
}
inline std::vector<ContainerID> ml_delete(MovableListState& st, std::int64_t pos, std::int64_t signed_len, IdFull id) {
    return st.apply_local_op(
        RawOpContent(OpContent(ListOp::Delete{DeleteSpanWithId{id.id(), DeleteSpan{pos, signed_len}}})), id);
}
inline std::vector<ContainerID> ml_move(MovableListState& st, std::uint32_t from, std::uint32_t to, IdLp elem,
                                        IdFull id) {
    return st.apply_local_op(RawOpContent(OpContent(ListOp::Move{from, elem, to})), id);
}
inline std::vector<ContainerID> ml_set(MovableListState& st, IdLp elem, VeskValue value, IdFull id) {
    return st.apply_local_op(RawOpContent(OpContent(ListOp::Set{elem, std::move(value)})), id);
}

// A string as "text" (quoted), anything else in its Debug form.
inline std::string show(const VeskValue& v) {
    if (const auto* str = v.as_string()) return "\"" + *str->data + "\"";
    return debug_string(v);
}
inline std::string show(const ValueOrChild& v) {
    if (const auto* value = std::get_if<VeskValue>(&v)) return show(*value);
    return debug_string(v);
}

// Values in list order.
inline std::vector<std::string> texts(const MovableListState& st) {
    std::vector<std::string> out;
    auto it = st.values();
    while (auto v = it.next()) out.push_back(show(*v));
    return out;
}

struct ItemView {
    IdFull id;
    std::optional<IdLp> element;
    friend bool operator==(const ItemView&, const ItemView&) = default;
};

inline std::vector<ItemView> items(const MovableListState& st) {
    std::vector<ItemView> out;
    auto it = st.list().iter();
    while (const ListItem* i = it.next()) {
        out.push_back(ItemView{i->id, i->pointed_by ? std::optional<IdLp>(i->pointed_by->to_idlp()) : std::nullopt});
    }
    return out;
}

// The element at user position i, as its id.
inline std::optional<IdLp> element_id_at(const MovableListState& st, std::uint64_t i) {
    auto leaf = st.translate_index(i, ListIndexKind::User, ListIndexKind::Op);
    if (!leaf.has_value() || *leaf >= st.op_len()) return std::nullopt;
    const Element* e = st.element_at(i);
    if (e == nullptr) return std::nullopt;
    return items(st).at(static_cast<std::size_t>(*leaf)).element;
}

// Every item indexed once; every pointed element held and pointing back; every held
// element visible; both lengths equal the counts; the tree's own invariants.
inline void expect_consistent(const MovableListState& st) {
    st.list().check_invariants();
    std::uint64_t visible = 0;
    std::uint64_t all = 0;
    auto it = st.list().iter();
    while (const ListItem* i = it.next()) {
        ++all;
        auto leaf = st.leaf_of(i->id.idlp());
        ASSERT_TRUE(leaf.has_value());
        ASSERT_EQ(st.list().leaf(*leaf).elem.id, i->id);
        if (!i->pointed_by) continue;
        ++visible;
        const Element* e = st.element(*i->pointed_by);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->pos, i->id.idlp());
    }
    EXPECT_EQ(st.item_index().size(), all);
    EXPECT_EQ(st.op_len(), all);
    EXPECT_EQ(st.user_len(), visible);
    EXPECT_EQ(st.elements().size(), visible) << "every held element is visible";
}

// Applies an event to plain values, as a subscriber would.
inline std::vector<std::string> apply_event(std::vector<std::string> old, const ListDelta& delta) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (const auto& item : delta.items()) {
        if (item.retain) {
            for (std::uint64_t i = 0; i < item.len; ++i) out.push_back(old.at(at++));
            continue;
        }
        for (const ValueOrChild& v : item.value) out.push_back(show(v));
        at += item.delete_len;
    }
    while (at < old.size()) out.push_back(old[at++]);
    return out;
}

}  // namespace vesk::testing
