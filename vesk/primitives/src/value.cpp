/*
 * Compares, destroys, copies and prints dynamically typed values. Equality and printing switch on
 * the kind and call themselves for the children of lists and maps, so their stack depth follows
 * the nesting. Binary, string, list and map payloads sit behind shared pointers, which lets
 * equality stop early when both sides use the same storage. A container id is held either inline
 * or behind a pointer, and the two forms are compared separately.
 */
#include "vesk/primitives/value.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "ve_core/debug_string.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

VeskMapValue VeskMapValue::from_map(VeskValueMap map) {
    return VeskMapValue{Rc<VeskValueMap>::make(std::move(map))};
}

// Ends the lifetime of the union member that kind_ names. Kinds without a shared payload stop
// fatally, and Container destroys p_.root, so an id held inline must not come here. kind_ stays
// unchanged, so the caller must not use the old payload afterwards.
void VeskValue::destroy_shared() noexcept {
    switch (kind_) {
        case ValueKind::Binary: std::destroy_at(&p_.binary); return;
        case ValueKind::String: std::destroy_at(&p_.string); return;
        case ValueKind::List: std::destroy_at(&p_.list); return;
        case ValueKind::Map: std::destroy_at(&p_.map); return;
        case ValueKind::Container: std::destroy_at(&p_.root); return;
        default: break;
    }
    fatal("internal error: entered unreachable code");
}

bool vesk_value_eq(const VeskValue& a, const VeskValue& b) {
    // No numeric conversion takes place: I64 1 and Double 1.0 are unequal.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case ValueKind::Null: return true;
        case ValueKind::Bool: return *a.as_bool() == *b.as_bool();
        // Follows floating-point rules: NaN differs from itself, and 0.0 equals -0.0.
        case ValueKind::Double: return *a.as_double() == *b.as_double();
        case ValueKind::I64: return *a.as_i64() == *b.as_i64();
        case ValueKind::Binary: {
            const auto& x = a.as_binary()->data;
            const auto& y = b.as_binary()->data;
            return Rc<ByteVec>::ptr_eq(x, y) || *x == *y;
        }
        case ValueKind::String: {
            const auto& x = a.as_string()->data;
            const auto& y = b.as_string()->data;
            return Rc<std::string>::ptr_eq(x, y) || *x == *y;
        }
        case ValueKind::List: {
            const auto& x = a.as_list()->data;
            const auto& y = b.as_list()->data;
            // Shared storage counts as equal without a walk. A list holding NaN therefore equals
            // another handle to the same storage, but not a separately built list with the same
            // contents.
            if (Rc<VeskValueList>::ptr_eq(x, y)) return true;
            if (x->size() != y->size()) return false;
            for (std::size_t i = 0; i < x->size(); ++i) {
                if (!vesk_value_eq((*x)[i], (*y)[i])) return false;
            }
            return true;
        }
        case ValueKind::Map: {
            const auto& x = a.as_map()->data;
            const auto& y = b.as_map()->data;
            if (Rc<VeskValueMap>::ptr_eq(x, y)) return true;
            if (x->size() != y->size()) return false;
            // With equal sizes and unique keys, finding each key of x in y is enough. Keys a and b
            // against a and c have the same size but fail at b.
            for (const auto& [key, value] : *x) {
                auto it = y->find(key);
                if (it == y->end() || !vesk_value_eq(value, it->second)) return false;
            }
            return true;
        }
        case ValueKind::Container:
            // Normal ids are always held in place and roots never are, so the two forms
            // never name the same container.
            if (a.inline_id_ != b.inline_id_) return false;
            // The peer is the live union member for an inline id and the root pointer otherwise,
            // so both sides must have the same form before either member is read.
            if (a.inline_id_) {
                return a.p_.peer == b.p_.peer && a.id_counter_ == b.id_counter_ && a.id_type_ == b.id_type_;
            }
            return Rc<ContainerID>::ptr_eq(a.p_.root, b.p_.root) || *a.p_.root == *b.p_.root;
    }
    return false;
}

bool operator==(const VeskValue& a, const VeskValue& b) { return vesk_value_eq(a, b); }

VeskValueList vesk_value_slice_clone(std::span<const VeskValue> values) {
    return VeskValueList(values.begin(), values.end());
}

VeskValueList vesk_list_value_take(VeskListValue&& value) { return value.data.take(); }

std::string vesk_string_value_take(VeskStringValue&& value) { return value.data.take(); }

VeskValue container_type_default_value(ContainerType type) {
    // Tree and MovableList start as empty lists, just like List. Unknown has no default and ends
    // in the fatal stop.
    switch (type.kind()) {
        case ContainerKind::Text: return VeskValue::string("");
        case ContainerKind::Map: return VeskValue::map({});
        case ContainerKind::List:
        case ContainerKind::MovableList:
        case ContainerKind::Tree: return VeskValue::list({});
        // A Double, not an integer: an I64 zero would be unequal to it in vesk_value_eq.
        case ContainerKind::Counter: return VeskValue(0.0);
        case ContainerKind::Unknown: break;
    }
    fatal("internal error: entered unreachable code");
}

namespace {

void append_double(std::string& out, double d) {
    if (std::isnan(d)) {
        out += "NaN";
    } else if (std::isinf(d)) {
        out += d > 0 ? "inf" : "-inf";
    } else if (d == std::floor(d) && std::fabs(d) < 1e16) {
        // Keeps one decimal on whole numbers, so 3 prints as 3.0, while 2.5 takes the general form
        // below. Values from 1e16 on also go there and print as 1e+16 rather than as a long row of
        // digits.
        fmt::format_to(std::back_inserter(out), "{:.1f}", d);
    } else {
        fmt::format_to(std::back_inserter(out), "{}", d);
    }
}

void append_debug(std::string& out, const VeskValue& v) {
    switch (v.kind()) {
        case ValueKind::Null: out += "Null"; return;
        case ValueKind::Bool: out += *v.as_bool() ? "Bool(true)" : "Bool(false)"; return;
        case ValueKind::Double:
            out += "Double(";
            append_double(out, *v.as_double());
            out += ")";
            return;
        case ValueKind::I64: fmt::format_to(std::back_inserter(out), "I64({})", *v.as_i64()); return;
        // Bytes print as decimal numbers, so 1 and 255 give Binary([1, 255]).
        case ValueKind::Binary: fmt::format_to(std::back_inserter(out), "Binary([{}])", fmt::join(*v.as_binary()->data, ", ")); return;
        case ValueKind::String:
            out += "String(";
            ve_core::append_debug_quoted(out, *v.as_string()->data);
            out += ")";
            return;
        case ValueKind::List: {
            out += "List([";
            bool first = true;
            // Items are appended to the same buffer by recursion: I64 1 followed by a null gives
            // List([I64(1), Null]).
            for (const auto& item : *v.as_list()->data) {
                if (!first) out += ", ";
                first = false;
                append_debug(out, item);
            }
            out += "])";
            return;
        }
        case ValueKind::Map: {
            const auto& map = *v.as_map()->data;
            std::vector<const VeskValueMap::value_type*> entries;
            entries.reserve(map.size());
            for (const auto& e : map) entries.push_back(&e);
            // Sorting by key makes the text independent of the map's iteration order. Only
            // pointers are moved, and they stay valid because the map is not changed here.
            std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
                return std::string_view(a->first) < std::string_view(b->first);
            });
            out += "Map({";
            bool first = true;
            for (const auto* e : entries) {
                if (!first) out += ", ";
                first = false;
                ve_core::append_debug_quoted(out, e->first);
                out += ": ";
                append_debug(out, e->second);
            }
            out += "})";
            return;
        }
        case ValueKind::Container: out += "Container(" + debug_string(*v.as_container()) + ")"; return;
    }
}

}  // namespace

std::string debug_string(const VeskValue& value) {
    std::string out;
    append_debug(out, value);
    return out;
}

}  // namespace vesk
