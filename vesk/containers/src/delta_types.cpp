#include "vesk/containers/delta_types.hpp"

#include <algorithm>
#include <vector>

#include "ve_core/debug_string.hpp"

namespace vesk {

std::string TextMetaOps::debug(const TextMeta& m) {
    std::vector<const VeskValueMap::value_type*> entries;
    for (const auto& e : m.entries) entries.push_back(&e);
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
    if (a.is_owned() && b.is_owned()) return a.capacity() >= a.byte_len() + b.byte_len();
    return false;
}

void TextValueOps::append(StringSlice& a, StringSlice&& b) {
    if (a.as_slice() != nullptr) {
        b.join_front(a);
        a = std::move(b);
        return;
    }
    auto back = a.insert_if_room(a.unicode_len(), std::move(b));
    VESK_CHECK(!back.has_value(), "internal error: entered unreachable code");
}

}  // namespace vesk
