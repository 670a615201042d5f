#pragma once
// What containers report to subscribers. The map's event is the set of keys a change
// touched, each with its new value (or none for a deleted key) and the stamp of the
// write; keys are kept in byte order so every output built from it is deterministic.
#include <map>
#include <optional>
#include <string>

#include "vesk/document/refs/value_or_child.hpp"
#include "vesk/primitives/format.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/intern.hpp"

namespace vesk {

struct ResolvedMapValue {
    std::optional<ValueOrChild> value;  // none: the key is deleted
    IdLp idlp;
};

struct ResolvedMapDelta {
    std::map<InternalString, ResolvedMapValue> updated;
};

// ResolvedMapDelta { updated: {"a": Some(I64(1)) L4@2, "b": None L9@3} }
std::string debug_string(const ResolvedMapDelta& delta);

}  // namespace vesk
