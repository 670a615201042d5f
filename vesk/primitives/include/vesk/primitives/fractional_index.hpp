#pragma once
// The ordering key of a node among its siblings: an immutable byte string with shared
// ownership, ordered byte by byte with a proper prefix first. Keys that the engine
// makes end in the terminator 0x80; keys read from stored bytes are wrapped unchanged.
#include <compare>
#include <cstdint>
#include <span>
#include <string>

#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/format.hpp"
#include "vesk/primitives/rc.hpp"

namespace vesk {

class FractionalIndex {
public:
    // The single byte 0x80; one shared instance, made on first use.
    static FractionalIndex default_key();
    // Wraps stored bytes as they are (empty included): nothing is added or checked.
    static FractionalIndex from_stored(ByteSpan bytes);
    static FractionalIndex from_bytes(ByteVec bytes);

    ByteSpan bytes() const noexcept;
    std::size_t size() const noexcept { return bytes().size(); }
    // Whether two keys share one allocation.
    static bool same_allocation(const FractionalIndex& a, const FractionalIndex& b) noexcept {
        return Rc<ByteVec>::ptr_eq(a.data_, b.data_);
    }

    friend bool operator==(const FractionalIndex& a, const FractionalIndex& b) noexcept;
    friend std::strong_ordering operator<=>(const FractionalIndex& a, const FractionalIndex& b) noexcept;

private:
    explicit FractionalIndex(Rc<ByteVec> data) : data_(std::move(data)) {}
    Rc<ByteVec> data_;
};

// Two upper-case hex digits per byte: "80".
std::string to_string(const FractionalIndex& f);
inline std::string debug_string(const FractionalIndex& f) { return to_string(f); }

}  // namespace vesk

VESK_FORMATTER(vesk::FractionalIndex);
