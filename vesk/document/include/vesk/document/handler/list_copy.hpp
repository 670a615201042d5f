#pragma once
// Copying a list's elements, in order, into a new list or movable list: from a
// detached list's own content, or from an attached list's current value. Both
// handler kinds attach their sources this way.
#include <cstdint>
#include <variant>

#include "vesk/document/handler/handler.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk::handler_detail {

// Plain values waiting to go in as one run at `at` (a target without runs takes them
// one by one). A run records the same atoms, bytes and events as single inserts would.
template <class Target>
struct PendingValues {
    VeskValueList values;
    std::uint64_t at = 0;

    // `left`: the items from `i` on, which a run may take at most.
    void add(std::uint64_t i, const VeskValue& v, std::size_t left) {
        if (values.empty()) {
            at = i;
            values.reserve(left);
        }
        values.push_back(v);
    }
    Result<void> flush(Transaction& txn, Target& target) {
        if (values.empty()) return {};
        if constexpr (requires { target.insert_many_with_txn(txn, at, std::move(values)); }) {
            auto r = target.insert_many_with_txn(txn, at, std::move(values));
            values.clear();
            return r;
        } else {
            for (VeskValue& v : values) {
                auto r = target.insert_with_txn(txn, at++, std::move(v));
                if (!r.has_value()) return r;
            }
            values.clear();
            return {};
        }
    }
};

template <class Target>
Result<void> copy_detached_items(Transaction& txn, Target& target, const DetachedListContent& content) {
    PendingValues<Target> run;
    std::uint64_t i = 0;
    for (const auto& entry : content.items) {
        const auto* value = std::get_if<VeskValue>(&entry);
        if (value != nullptr && !value->is_container()) {
            run.add(i, *value, content.items.size() - static_cast<std::size_t>(i));
            ++i;
            continue;
        }
        auto flushed = run.flush(txn, target);
        if (!flushed.has_value()) return fail(flushed.error());
        if (value != nullptr) {
            // Refused here as a single insert refuses it.
            auto r = target.insert_with_txn(txn, i, *value);
            if (!r.has_value()) return fail(r.error());
        } else {
            auto r = target.insert_container_with_txn(txn, i, std::get<Handler>(entry));
            if (!r.has_value()) return fail(r.error());
        }
        ++i;
    }
    return run.flush(txn, target);
}

template <class Target>
Result<void> copy_attached_items(Transaction& txn, Target& target, const AttachedHandler& source) {
    auto value = attached_value(source);
    if (!value.has_value()) return fail(value.error());
    const VeskListValue* list = value->as_list();
    if (list == nullptr) fatal("called `Option::unwrap()` on a `None` value: a list container whose value is no list");
    PendingValues<Target> run;
    std::uint64_t i = 0;
    for (const VeskValue& v : *list->data) {
        if (const auto child_id = v.as_container()) {
            auto flushed = run.flush(txn, target);
            if (!flushed.has_value()) return fail(flushed.error());
            auto child = Handler::new_attached(*child_id, source);
            if (!child.has_value()) return fail(child.error());
            auto r = target.insert_container_with_txn(txn, i, std::move(*child));
            if (!r.has_value()) return fail(r.error());
        } else {
            run.add(i, v, list->data->size() - static_cast<std::size_t>(i));
        }
        ++i;
    }
    return run.flush(txn, target);
}

// Attaches a list-like source as the new container `new_id` of kind `type`: its items
// are copied in order, and a detached source remembers the container it became.
template <class Target, class Source>
Result<Target> attach_list(Transaction& txn, const Source& source, const AttachedHandler& parent,
                           const ContainerID& new_id, ContainerType type) {
    if (new_id.get_type() != type) fatal("called `Result::unwrap()` on an `Err` value: UnexpectedContainerType");
    const auto& attached = source.attached();
    // The copy belongs to the parent's document, wherever the source lives.
    auto made = AttachedHandler::make(new_id, parent.doc);
    if (!made.has_value()) return fail(made.error());
    Target h(std::move(*made));
    if (!attached) {
        auto d = source.detached_state()->lock();
        auto copied = copy_detached_items(txn, h, d->content);
        if (!copied.has_value()) return fail(copied.error());
        d->attached = *h.attached();
        return h;
    }
    auto copied = copy_attached_items(txn, h, *attached);
    if (!copied.has_value()) return fail(copied.error());
    return h;
}

}  // namespace vesk::handler_detail
