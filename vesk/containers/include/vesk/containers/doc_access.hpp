#pragma once
// What a container state may use of its document during one call: the arena (value
// table, container registration) and a weak reference from which child references are
// made. Held only for the call; a state never keeps it.
#include <optional>

#include "vesk/document/arena/doc_arena.hpp"
#include "vesk/document/refs/doc_handle.hpp"
#include "vesk/document/refs/value_or_child.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

struct DocAccess {
    DocArena& arena;
    DocWeak doc;
};

// Turns values into ValueOrChild for events. Child containers are registered in the
// arena first (which can refuse), so a caller can prepare everything before it
// changes a state; the document handle is taken once, on the first child built.
class ChildRefMaker {
public:
    explicit ChildRefMaker(DocAccess& access) : access_(access) {}

    // Registers the container of a container value (nothing for a plain value).
    Result<std::optional<ContainerIdx>> register_value(const VeskValue& value);
    // The element as an event hands it out: the value itself, or a reference to the
    // child container (registering it when new). A document that is already gone is a
    // fatal stop: the document holds its states, so it cannot go during their calls.
    Result<ValueOrChild> to_value_or_child(const VeskValue& value);

private:
    const DocHandle& handle();

    DocAccess& access_;
    std::optional<DocHandle> handle_;
};

}  // namespace vesk
