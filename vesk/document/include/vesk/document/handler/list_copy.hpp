#pragma once
// Copying a list's elements, in order, into a new list or movable list: from a
// detached list's own content, or from an attached list's current value. Both
// handler kinds attach their sources this way.
#include <cstdint>
#include <variant>

#include "vesk/document/handler/handler.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk::handler_detail {

template <class Target>
Result<void> copy_detached_items(Transaction& txn, Target& target, const DetachedListContent& content) {
    std::uint64_t i = 0;
    for (const auto& entry : content.items) {
        if (const auto* value = std::get_if<VeskValue>(&entry)) {
            auto r = target.insert_with_txn(txn, i, *value);
            if (!r.has_value()) return fail(r.error());
        } else {
            auto r = target.insert_container_with_txn(txn, i, std::get<Handler>(entry));
            if (!r.has_value()) return fail(r.error());
        }
        ++i;
    }
    return {};
}

template <class Target>
Result<void> copy_attached_items(Transaction& txn, Target& target, const AttachedHandler& source) {
    auto value = attached_value(source);
    if (!value.has_value()) return fail(value.error());
    const VeskListValue* list = value->as_list();
    if (list == nullptr) fatal("called `Option::unwrap()` on a `None` value: a list container whose value is no list");
    std::uint64_t i = 0;
    for (const VeskValue& v : *list->data) {
        if (const ContainerID* child_id = v.as_container()) {
            auto child = Handler::new_attached(*child_id, source);
            if (!child.has_value()) return fail(child.error());
            auto r = target.insert_container_with_txn(txn, i, std::move(*child));
            if (!r.has_value()) return fail(r.error());
        } else {
            auto r = target.insert_with_txn(txn, i, v);
            if (!r.has_value()) return fail(r.error());
        }
        ++i;
    }
    return {};
}

}  // namespace vesk::handler_detail
