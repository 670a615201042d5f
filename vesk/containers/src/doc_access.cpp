/*
 * Turns container ids found in values into arena indexes and, when asked, into child references
 * that carry a document handle. Plain values pass through without touching the arena.
 */
#include "vesk/containers/doc_access.hpp"

#include "vesk/primitives/fatal.hpp"

namespace vesk {

Result<std::optional<ContainerIdx>> ChildRefMaker::register_value(const VeskValue& value) {
    const std::optional<ContainerID> cid = value.as_container();
    if (!cid.has_value()) return std::optional<ContainerIdx>();
    auto idx = access_.arena.id_to_idx(*cid);
    if (!idx.has_value()) return ve_core::unexpected(idx.error());
    return std::optional<ContainerIdx>(*idx);
}

Result<ValueOrChild> ChildRefMaker::to_value_or_child(const VeskValue& value) {
    const std::optional<ContainerID> cid = value.as_container();
    if (!cid.has_value()) return ValueOrChild(value);
    auto idx = access_.arena.id_to_idx(*cid);
    if (!idx.has_value()) return ve_core::unexpected(idx.error());
    return ValueOrChild(ChildContainerRef{cid->get_type(), handle(), *idx});
}

const DocHandle& ChildRefMaker::handle() {
    // The document reference is upgraded for the first child and kept, so later children reuse it
    // and values without children never need the document.
    if (!handle_.has_value()) {
        handle_ = access_.doc.upgrade();
        if (!handle_.has_value()) fatal("document dropped during a state operation");
    }
    return *handle_;
}

}  // namespace vesk
