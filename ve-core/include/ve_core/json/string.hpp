#pragma once
// The text of a JSON string value in 24 bytes: up to 23 bytes are held inline
// (the ids, names and enumeration words that make up most strings of a
// document), longer texts on the heap. A parsed document then costs no
// allocation for its short strings. The bytes are kept as given and always
// followed by a zero byte; writers check them for UTF-8.
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace ve_core::json {

class String {
public:
    using size_type = std::size_t;
    // Texts up to this many bytes take no allocation.
    static constexpr size_type inline_capacity = 23;
    // Longer copied texts are held in a std::string of their own, so a record
    // that takes one over (a pasted subtitle, an encoded image) moves it
    // instead of copying it; texts in between are held in one bare block.
    static constexpr size_type boxed_from = 1024;

    String() noexcept { set_inline_size(0); }
    String(const char* s) : String(std::string_view(s)) {}
    String(const std::string& s) : String(std::string_view(s)) {}
    // Takes the text's buffer over: a record reading it later moves it back out.
    String(std::string&& s);
    // Explicit like std::string's: a view turning into an owned text costs a copy.
    explicit String(std::string_view s) { init(s.data(), s.size()); }
    String(const String& other) { init(other.data(), other.size()); }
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
        return t == heap_tag ? heap_size() : box()->size();
    }
    size_type length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    size_type capacity() const noexcept;
    const char* data() const noexcept {
        const unsigned char t = tag();
        if (t < heap_tag) return reinterpret_cast<const char*>(raw_);
        return t == heap_tag ? heap_ptr() : box()->data();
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
    // Layout, 24 bytes, told apart by the last byte:
    // - inline: the text, a zero byte, and in the last byte the room left
    //   (0 to 23, so a full 23-byte text ends in the zero it needs);
    // - a bare block: pointer, size, capacity, the capacity's top byte 0x80;
    // - a std::string: its pointer, unused, and a last word whose top byte is 0xC0.
    static_assert(std::endian::native == std::endian::little, "the mark lives in the last word's top byte");
    static constexpr size_type tag_at = 23;
    static constexpr unsigned char heap_tag = 0x80;
    static constexpr unsigned char box_tag = 0xC0;

    unsigned char tag() const noexcept { return raw_[tag_at]; }
    char* heap_ptr() const noexcept {
        char* p;
        std::memcpy(&p, raw_, sizeof p);
        return p;
    }
    size_type heap_size() const noexcept {
        std::uint64_t n;
        std::memcpy(&n, raw_ + 8, sizeof n);
        return static_cast<size_type>(n);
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
    void init(const char* s, size_type n);
    // Holds `s` itself from now on, dropping what was held.
    void adopt(std::string&& s);
    void release() noexcept {
        if (tag() >= heap_tag) release_outside();
    }
    void release_outside() noexcept;

    // Zeroed first: the copies of the whole block never read unset bytes.
    alignas(8) unsigned char raw_[24]{};
};

std::ostream& operator<<(std::ostream& os, const String& s);

}  // namespace ve_core::json
