#include "vesk/document/handler/handler.hpp"

#include <limits>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "vesk/document/doc.hpp"

namespace vesk {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

Result<AttachedHandler> AttachedHandler::make(const ContainerID& id, const DocHandle& doc) {
    if (!doc) fatal("called `Option::unwrap()` on a `None` value: a handler without a document");
    auto idx = doc.as<DocInner>()->arena->id_to_idx(id);
    if (!idx.has_value()) return fail(idx.error());
    return AttachedHandler{id, doc, *idx};
}

namespace handler_detail {

Result<VeskValue> attached_value(const AttachedHandler& h) {
    auto state = h.inner().state->lock();
    auto v = state->store().read_value(h.idx);
    if (!v.has_value()) return fail(v.error());
    if (v->has_value()) return std::move(**v);
    // A container of a kind this version does not know has no empty value to show.
    if (h.id.get_type().is_unknown()) return VeskValue();
    return container_type_default_value(h.id.get_type());
}

Result<std::optional<HandlerOrValue>> value_or_child(VeskValue value, const AttachedHandler& parent) {
    if (const auto child = value.as_container()) {
        auto h = Handler::new_attached(*child, parent);
        if (!h.has_value()) return fail(h.error());
        return std::optional<HandlerOrValue>(std::move(*h));
    }
    return std::optional<HandlerOrValue>(std::move(value));
}

std::string position_info(const char* file, int line) { return fmt::format("Position: {}:{}", file, line); }

}  // namespace handler_detail

// --- Handler ---

Result<Handler> Handler::new_attached(const ContainerID& id, const DocHandle& doc) {
    auto a = AttachedHandler::make(id, doc);
    if (!a.has_value()) return fail(a.error());
    switch (id.get_type().kind()) {
        case ContainerKind::Text: return Handler(TextHandler(std::move(*a)));
        case ContainerKind::Map: return Handler(MapHandler(std::move(*a)));
        case ContainerKind::List: return Handler(ListHandler(std::move(*a)));
        case ContainerKind::MovableList: return Handler(MovableListHandler(std::move(*a)));
        case ContainerKind::Tree: return Handler(TreeHandler(std::move(*a)));
        case ContainerKind::Counter: return Handler(CounterHandler(std::move(*a)));
        case ContainerKind::Unknown: return Handler(UnknownHandler(std::move(*a)));
    }
    return Handler(UnknownHandler(std::move(*a)));
}

Result<Handler> Handler::new_attached(const ContainerID& id, const AttachedHandler& in) {
    return new_attached(id, in.doc);
}

Result<Handler> Handler::from_child_ref(const ChildContainerRef& child) {
    if (!child.doc) fatal("called `Option::unwrap()` on a `None` value: a child reference without a document");
    std::optional<ContainerID> id = child.doc.as<DocInner>()->arena->idx_to_id(child.idx);
    if (!id.has_value()) fatal("called `Option::unwrap()` on a `None` value: an unregistered child container");
    return new_attached(*id, child.doc);
}

std::uint8_t Handler::kind_code() const noexcept { return container_type().to_index(); }

ContainerType Handler::container_type() const {
    return std::visit(Overloaded{
                          [](const TextHandler&) { return ContainerType::Text; },
                          [](const MapHandler&) { return ContainerType::Map; },
                          [](const ListHandler&) { return ContainerType::List; },
                          [](const MovableListHandler&) { return ContainerType::MovableList; },
                          [](const TreeHandler&) { return ContainerType::Tree; },
                          [](const CounterHandler&) { return ContainerType::Counter; },
                          [](const UnknownHandler& h) { return h.id().get_type(); },
                      },
                      v_);
}

ContainerID Handler::id() const {
    return std::visit([](const auto& h) { return ContainerID(h.id()); }, v_);
}

bool Handler::is_attached() const {
    return std::visit([](const auto& h) { return h.is_attached(); }, v_);
}

Result<VeskValue> Handler::get_value() const {
    return std::visit([](const auto& h) { return h.get_value(); }, v_);
}

Result<Handler> Handler::attach(Transaction& txn, const AttachedHandler& parent, const ContainerID& new_id) const {
    if (new_id.get_type() != container_type()) {
        fatal("called `Result::unwrap()` on an `Err` value: UnexpectedContainerType");
    }
    return std::visit(
        [&](const auto& h) -> Result<Handler> {
            using H = std::decay_t<decltype(h)>;
            if constexpr (std::is_same_v<H, UnknownHandler>) {
                // Nothing of an unknown kind can be written; the new container stays empty.
                return new_attached(new_id, h.attached().doc);
            } else if constexpr (std::is_base_of_v<AttachedOnlyHandler, H>) {
                return fail(VeskError::not_implemented("copying this container kind"));
            } else {
                auto r = h.attach(txn, parent, new_id);
                if (!r.has_value()) return fail(r.error());
                return Handler(std::move(*r));
            }
        },
        v_);
}

// --- entries ---

std::string debug_string(const HandlerOrValue& v) {
    if (const auto* value = std::get_if<VeskValue>(&v)) return debug_string(*value);
    return fmt::format("Handler({})", debug_string(std::get<Handler>(v).id()));
}

VeskValue handler_or_value_to_value(const HandlerOrValue& v) {
    if (const auto* value = std::get_if<VeskValue>(&v)) return *value;
    return VeskValue(std::get<Handler>(v).id());
}

Result<HandlerOrValue> to_handler_or_value(const ValueOrChild& v) {
    if (const auto* value = std::get_if<VeskValue>(&v)) return HandlerOrValue(*value);
    auto h = Handler::from_child_ref(std::get<ChildContainerRef>(v));
    if (!h.has_value()) return fail(h.error());
    return HandlerOrValue(std::move(*h));
}

namespace handler_detail {

bool detached_reaches(const Handler& child, const void* target) {
    const auto walk_items = [&](const auto& state) {
        if (!state) return false;
        if (state.get() == target) return true;
        auto d = state->lock();
        for (const auto& e : d->content.items) {
            if (const Handler* h = std::get_if<Handler>(&e); h != nullptr && detached_reaches(*h, target)) return true;
        }
        return false;
    };
    if (const auto* m = child.as<MapHandler>()) {
        const auto& state = m->detached_state();
        if (!state) return false;
        if (state.get() == target) return true;
        auto d = state->lock();
        for (const auto& [k, e] : d->content.entries) {
            if (const Handler* h = std::get_if<Handler>(&e); h != nullptr && detached_reaches(*h, target)) return true;
        }
        return false;
    }
    if (const auto* t = child.as<TreeHandler>()) {
        const void* state = t->detached_key();
        if (state == nullptr) return false;
        if (state == target) return true;
        for (const MapHandler& meta : t->detached_meta_maps()) {
            if (detached_reaches(Handler(meta), target)) return true;
        }
        return false;
    }
    if (const auto* l = child.as<ListHandler>()) return walk_items(l->detached_state());
    if (const auto* l = child.as<MovableListHandler>()) return walk_items(l->detached_state());
    return false;
}

Result<void> check_copy_source(const Handler&) {
    // Every kind this version writes can be copied.
    return {};
}

ContainerID detached_id(ContainerType type) {
    return ContainerID::normal(std::numeric_limits<PeerID>::max(), 0, type);
}

}  // namespace handler_detail

}  // namespace vesk
