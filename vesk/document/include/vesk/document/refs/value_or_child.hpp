#pragma once
// An element as the document hands it out: a plain value, or a child container. Below
// the document layer a child is only a reference (its kind, the document and its
// index); the document layer turns it into a handler.
#include <string>
#include <variant>

#include "vesk/document/refs/doc_handle.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/container_type.hpp"
#include "vesk/primitives/format.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

struct ChildContainerRef {
    ContainerType type;
    DocHandle doc;
    ContainerIdx idx;

    // The same container of the same document.
    friend bool operator==(const ChildContainerRef& a, const ChildContainerRef& b) noexcept {
        return a.type == b.type && a.doc == b.doc && a.idx == b.idx;
    }
};

using ValueOrChild = std::variant<VeskValue, ChildContainerRef>;

// A value's Debug form, or Child(ContainerIdx(List 3)).
std::string debug_string(const ValueOrChild& v);

}  // namespace vesk
