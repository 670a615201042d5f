#pragma once
// The text of a JSON string value in 16 bytes: up to 15 bytes are held inline
// (the keys, names and enumeration words that make up most strings of a
// document), longer texts in one heap block of their exact size. A parsed
// document then costs no allocation for its short strings, and a value holding
// a text stays 16 bytes. The bytes are kept as given and always followed by a
// zero byte; writers check them for UTF-8.
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include "ve_core/json/slab.hpp"

namespace ve_core::json {

class String {
public:
    using size_type = std::size_t;
    // Texts up to this many bytes take no allocation.
    static constexpr size_type inline_capacity = 15;
    // Longer copied texts are held in a std::string of their own, so a record
    // that takes one over (a pasted subtitle, an encoded image) moves it
    // instead of copying it; texts in between are held in one bare block of
    // their exact size (a text that grows moves into a std::string).
    static constexpr size_type boxed_from = 1024;

    String() noexcept { set_inline_size(0); }
    String(const char* s) : String(std::string_view(s)) {}
    String(const std::string& s) : String(std::string_view(s)) {}
    // Takes the text's buffer over: a record reading it later moves it back out.
    String(std::string&& s);
    // Explicit like std::string's: a view turning into an owned text costs a copy.
    explicit String(std::string_view s) { init(s.data(), s.size()); }
    String(const String& other) { init(other.data(), other.size()); }
    // A copy of `s` whose outside block, if it needs one, is cut from
    // `filler`'s slab: for readers of whole documents.
    String(std::string_view s, detail::SlabFiller& filler) {
        static_assert(boxed_from + 9 <= detail::SlabFiller::largest_block);
        if (s.size() <= inline_capacity || s.size() >= boxed_from) {
            init(s.data(), s.size());
            return;
        }
        init_in_slab(s.data(), s.size(), filler);
    }
    String(String&& other) noexcept {
        std::memcpy(raw_, other.raw_, sizeof raw_);
        other.set_inline_size(0);
    }
    String& operator=(const String& other) { return assign(other.view()); }
    String& operator=(String&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(raw_, other.raw_, sizeof raw_);
            other.set_inline_size(0);
        }
        return *this;
    }
    String& operator=(std::string_view s) { return assign(s); }
    String& operator=(const std::string& s) { return assign(std::string_view(s)); }
    String& operator=(const char* s) { return assign(std::string_view(s)); }
    ~String() { release(); }

    size_type size() const noexcept {
        const unsigned char t = tag();
        if (t < heap_tag) return inline_capacity - t;
        return t == box_tag ? box()->size() : heap_size();
    }
    size_type length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    size_type capacity() const noexcept;
    const char* data() const noexcept {
        const unsigned char t = tag();
        if (t < heap_tag) return reinterpret_cast<const char*>(raw_);
        return t == box_tag ? box()->data() : heap_ptr();
    }
    char* data() noexcept { return const_cast<char*>(std::as_const(*this).data()); }
    const char* c_str() const noexcept { return data(); }
    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size(); }
    char* begin() noexcept { return data(); }
    char* end() noexcept { return data() + size(); }
    char operator[](size_type i) const noexcept { return data()[i]; }
    char& operator[](size_type i) noexcept { return data()[i]; }

    std::string_view view() const noexcept { return {data(), size()}; }
    // Whether the text lies inside this object, so that all sixteen bytes at
    // data() can be read (the text, its zero, then whatever follows).
    bool held_inline() const noexcept { return tag() < heap_tag; }
    operator std::string_view() const noexcept { return view(); }
    // A copy; on an expiring text (`std::move(s).str()`) the text itself,
    // without a copy when it holds a std::string, leaving this empty.
    std::string str() const& { return std::string(data(), size()); }
    std::string str() &&;

    String& assign(std::string_view s);
    String& append(std::string_view s);
    String& operator+=(std::string_view s) { return append(s); }
    String& operator+=(char c) { return append(std::string_view(&c, 1)); }
    void push_back(char c) { append(std::string_view(&c, 1)); }
    void clear() noexcept;
    void reserve(size_type n);
    void swap(String& other) noexcept {
        unsigned char t[sizeof raw_];
        std::memcpy(t, raw_, sizeof raw_);
        std::memcpy(raw_, other.raw_, sizeof raw_);
        std::memcpy(other.raw_, t, sizeof raw_);
    }

    friend bool operator==(const String& a, const String& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const String& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const String& a, const std::string& b) noexcept { return a.view() == std::string_view(b); }
    friend bool operator==(const String& a, const char* b) noexcept { return a.view() == std::string_view(b); }
    friend std::strong_ordering operator<=>(const String& a, const String& b) noexcept { return a.view() <=> b.view(); }
    friend std::strong_ordering operator<=>(const String& a, std::string_view b) noexcept { return a.view() <=> b; }
    friend std::strong_ordering operator<=>(const String& a, const std::string& b) noexcept {
        return a.view() <=> std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const String& a, const char* b) noexcept {
        return a.view() <=> std::string_view(b);
    }

private:
    friend class Value;
    // Layout, 16 bytes, told apart by the last byte:
    // - inline: the text, a zero byte, and in the last byte the room left
    //   (0 to 15, so a full 15-byte text ends in the zero it needs);
    // - a bare block of exactly size + 1 bytes: its pointer, the size in the
    //   next seven bytes, and the last byte 0x80;
    // - a block cut from a slab (see slab.hpp) as a parsed document's texts
    //   are: like a bare block, its slab in the eight bytes before the text,
    //   and the last byte 0x90;
    // - a std::string: its pointer, and the last byte 0xC0.
    // A free value uses the other marks of the last byte for its other kinds.
    static_assert(std::endian::native == std::endian::little, "the mark lives in the last word's top byte");
    static constexpr size_type tag_at = 15;
    static constexpr unsigned char heap_tag = 0x80;
    static constexpr unsigned char slab_tag = 0x90;
    static constexpr unsigned char box_tag = 0xC0;

    unsigned char tag() const noexcept { return raw_[tag_at]; }
    char* heap_ptr() const noexcept {
        char* p;
        std::memcpy(&p, raw_, sizeof p);
        return p;
    }
    size_type heap_size() const noexcept {
        std::uint64_t last;
        std::memcpy(&last, raw_ + 8, sizeof last);
        return static_cast<size_type>(last & ((std::uint64_t{1} << 56) - 1));
    }
    void set_heap_size(size_type n) noexcept {
        // The mark stays: a bare block or a slab's.
        const std::uint64_t last = static_cast<std::uint64_t>(n) | (std::uint64_t{tag()} << 56);
        std::memcpy(raw_ + 8, &last, sizeof last);
    }
    std::string* box() const noexcept {
        std::string* p;
        std::memcpy(&p, raw_, sizeof p);
        return p;
    }
    void set_inline_size(size_type n) noexcept {
        raw_[n] = 0;
        raw_[tag_at] = static_cast<unsigned char>(inline_capacity - n);
    }
    void init(const char* s, size_type n) {
        if (n <= inline_capacity) {
            if (n > 0) std::memcpy(raw_, s, n);
            set_inline_size(n);
            return;
        }
        init_outside(s, n);
    }
    void init_outside(const char* s, size_type n);
    void init_in_slab(const char* s, size_type n, detail::SlabFiller& filler);
    // Holds `s` itself from now on, dropping what was held.
    void adopt(std::string&& s);
    void release() noexcept {
        if (tag() >= heap_tag) release_outside();
    }
    void release_outside() noexcept;

    // Zeroed first: the copies of the whole block never read unset bytes.
    alignas(8) unsigned char raw_[16]{};
};

static_assert(sizeof(String) == 16);

std::ostream& operator<<(std::ostream& os, const String& s);

}  // namespace ve_core::json
