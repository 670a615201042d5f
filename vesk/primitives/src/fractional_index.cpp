#include "vesk/primitives/fractional_index.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vesk {

FractionalIndex FractionalIndex::default_key() {
    // A function-local static is initialised once even under concurrent first use.
    static const FractionalIndex shared(Rc<ByteVec>::make(ByteVec{0x80}));
    return shared;
}

FractionalIndex FractionalIndex::from_stored(ByteSpan bytes) {
    return FractionalIndex(Rc<ByteVec>::make(ByteVec(bytes.begin(), bytes.end())));
}

FractionalIndex FractionalIndex::from_bytes(ByteVec bytes) { return FractionalIndex(Rc<ByteVec>::make(std::move(bytes))); }

ByteSpan FractionalIndex::bytes() const noexcept {
    if (!data_) return {};
    return ByteSpan(*data_);
}

bool operator==(const FractionalIndex& a, const FractionalIndex& b) noexcept {
    if (FractionalIndex::same_allocation(a, b)) return true;
    ByteSpan x = a.bytes(), y = b.bytes();
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

std::strong_ordering operator<=>(const FractionalIndex& a, const FractionalIndex& b) noexcept {
    ByteSpan x = a.bytes(), y = b.bytes();
    return std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end());
}

std::string to_string(const FractionalIndex& f) {
    std::string out;
    for (std::uint8_t b : f.bytes()) fmt::format_to(std::back_inserter(out), "{:02X}", b);
    return out;
}

}  // namespace vesk
