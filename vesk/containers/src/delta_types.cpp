/*
 * Merges, splits and prints the values that delta items carry: text slices, lists of values or
 * children, and text meta maps. Text append is valid only for a pair that can_merge accepts, since
 * a failed fit there is an internal error. The list operations move elements across, so their
 * source is spent afterwards.
 */
#include "vesk/containers/delta_types.hpp"

#include <algorithm>
#include <vector>

#include "ve_core/debug_string.hpp"

namespace vesk {

std::string TextMetaOps::debug(const TextMeta& m) {
    std::vector<const VeskValueMap::value_type*> entries;
    for (const auto& e : m.entries) entries.push_back(&e);
    // Sorting pointers by key makes equal metas print the same text without copying any value.
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    std::string out = "{";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out += ", ";
        out += ve_core::debug_quote(entries[i]->first) + ": " + debug_string(entries[i]->second);
    }
    return out + "}";
}

bool TextValueOps::can_merge(const StringSlice& a, const StringSlice& b) {
    const BytesSlice* sa = a.as_slice();
    const BytesSlice* sb = b.as_slice();
    if (sa != nullptr && sb != nullptr) return sa->can_join(*sb);
    // Owned text merges only into room a already has: with capacity 16 and 10 bytes held, 6 more
    // bytes merge and 7 do not.
    if (a.is_owned() && b.is_owned()) return a.capacity() >= a.byte_len() + b.byte_len();
    return false;
}

void TextValueOps::append(StringSlice& a, StringSlice&& b) {
    if (a.as_slice() != nullptr) {
        // The join is built in b, with a's text in front, and then moved back into a.
        b.join_front(a);
        a = std::move(b);
        return;
    }
    auto back = a.insert_if_room(a.unicode_len(), std::move(b));
    VESK_CHECK(!back.has_value(), "internal error: entered unreachable code");
}

ListDeltaValue ListValueOps::split(ListDeltaValue& v, std::uint64_t at) {
    ListDeltaValue right;
    for (std::size_t i = static_cast<std::size_t>(at); i < v.size(); ++i) right.push_back(std::move(v[i]));
    v.truncate(static_cast<std::size_t>(at));
    return right;
}

void ListValueOps::append(ListDeltaValue& a, ListDeltaValue&& b) {
    for (ValueOrChild& e : b) a.push_back(std::move(e));
    b.clear();
}

void ListValueOps::prepend(ListDeltaValue& b, ListDeltaValue&& a) {
    for (ValueOrChild& e : b) a.push_back(std::move(e));
    b = std::move(a);
}

std::string ListValueOps::debug(const ListDeltaValue& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_string(v[i]);
    }
    return out + "]";
}

}  // namespace vesk
