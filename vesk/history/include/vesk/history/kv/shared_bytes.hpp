#pragma once
// A shared, immutable byte string with zero-copy slicing: the keys and values of the
// key-value store and the bytes of its tables. Copies share one buffer.
#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/rc.hpp"

namespace vesk {

class SharedBytes {
public:
    SharedBytes() noexcept = default;
    explicit SharedBytes(ByteVec bytes) : buf_(Rc<ByteVec>::make(std::move(bytes))), len_(buf_->size()) {}
    static SharedBytes copy_of(ByteSpan bytes) { return SharedBytes(ByteVec(bytes.begin(), bytes.end())); }
    static SharedBytes from_text(std::string_view text) {
        return copy_of(ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    ByteSpan span() const noexcept { return buf_ ? ByteSpan(buf_->data() + off_, len_) : ByteSpan(); }
    operator ByteSpan() const noexcept { return span(); }  // NOLINT: a view of the same bytes
    const std::uint8_t* data() const noexcept { return span().data(); }
    std::size_t size() const noexcept { return len_; }
    bool empty() const noexcept { return len_ == 0; }
    std::uint8_t operator[](std::size_t i) const noexcept { return span()[i]; }

    // [from, to) of this slice, sharing the buffer.
    SharedBytes slice(std::size_t from, std::size_t to) const noexcept {
        SharedBytes s = *this;
        s.off_ = off_ + from;
        s.len_ = to - from;
        return s;
    }
    ByteVec to_vec() const { return ByteVec(span().begin(), span().end()); }
    // How many slices (this one included) hold the buffer; 0 for an empty one.
    std::uint64_t buffer_holders() const noexcept { return buf_.use_count(); }
    // Whether two slices view one buffer (for tests of sharing).
    static bool same_buffer(const SharedBytes& a, const SharedBytes& b) noexcept { return Rc<ByteVec>::ptr_eq(a.buf_, b.buf_); }

    friend bool operator==(const SharedBytes& a, const SharedBytes& b) noexcept { return equal(a.span(), b.span()); }
    friend std::strong_ordering operator<=>(const SharedBytes& a, const SharedBytes& b) noexcept {
        return compare(a.span(), b.span());
    }

    static bool equal(ByteSpan a, ByteSpan b) noexcept {
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
    }
    // Byte-wise; a proper prefix first.
    static std::strong_ordering compare(ByteSpan a, ByteSpan b) noexcept {
        std::size_t n = std::min(a.size(), b.size());
        int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
        if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
        return a.size() <=> b.size();
    }

private:
    Rc<ByteVec> buf_;
    std::size_t off_ = 0;
    std::size_t len_ = 0;
};

// Orders byte strings and views of them alike (for maps searched with a view).
struct BytesLess {
    using is_transparent = void;
    bool operator()(ByteSpan a, ByteSpan b) const noexcept { return SharedBytes::compare(a, b) < 0; }
    bool operator()(const SharedBytes& a, const SharedBytes& b) const noexcept { return a < b; }
    bool operator()(const SharedBytes& a, ByteSpan b) const noexcept { return SharedBytes::compare(a, b) < 0; }
    bool operator()(ByteSpan a, const SharedBytes& b) const noexcept { return SharedBytes::compare(a, b) < 0; }
};

}  // namespace vesk
