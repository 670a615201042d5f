#include "ve_core/json/string.hpp"

#include <algorithm>
#include <ostream>

namespace ve_core::json {
namespace {

// The top byte of the last word carries the mark; the rest of it the capacity.
constexpr std::uint64_t mark_shift = 56;
constexpr std::uint64_t capacity_mask = (std::uint64_t{1} << mark_shift) - 1;

}  // namespace

String::String(std::string&& s) {
    if (s.size() <= inline_capacity) {
        init(s.data(), s.size());
        return;
    }
    adopt(std::move(s));
}

void String::adopt(std::string&& s) {
    auto* box = new std::string(std::move(s));
    release();
    const std::uint64_t last = std::uint64_t{box_tag} << mark_shift;
    std::memcpy(raw_, &box, sizeof box);
    std::memcpy(raw_ + 16, &last, sizeof last);
}

void String::init(const char* s, size_type n) {
    if (n <= inline_capacity) {
        if (n > 0) std::memcpy(raw_, s, n);
        set_inline_size(n);
        return;
    }
    if (n >= boxed_from) {
        adopt(std::string(s, n));
        return;
    }
    char* p = new char[n + 1];
    std::memcpy(p, s, n);
    p[n] = 0;
    const std::uint64_t size = n;
    const std::uint64_t last = static_cast<std::uint64_t>(n) | (std::uint64_t{heap_tag} << mark_shift);
    std::memcpy(raw_, &p, sizeof p);
    std::memcpy(raw_ + 8, &size, sizeof size);
    std::memcpy(raw_ + 16, &last, sizeof last);
}

void String::release_outside() noexcept {
    if (tag() == box_tag) {
        delete box();
    } else {
        delete[] heap_ptr();
    }
}

String::size_type String::capacity() const noexcept {
    const unsigned char t = tag();
    if (t < heap_tag) return inline_capacity;
    if (t == box_tag) return box()->capacity();
    std::uint64_t last;
    std::memcpy(&last, raw_ + 16, sizeof last);
    return static_cast<size_type>(last & capacity_mask);
}

std::string String::str() && {
    std::string out;
    if (tag() == box_tag) {
        out = std::move(*box());
    } else {
        out.assign(data(), size());
    }
    release();
    set_inline_size(0);
    return out;
}

void String::clear() noexcept {
    if (tag() == box_tag) {
        box()->clear();
    } else if (tag() == heap_tag) {
        const std::uint64_t zero = 0;
        std::memcpy(raw_ + 8, &zero, sizeof zero);
        heap_ptr()[0] = 0;
    } else {
        set_inline_size(0);
    }
}

void String::reserve(size_type n) {
    if (tag() == box_tag) {
        box()->reserve(n);
        return;
    }
    if (n <= capacity()) return;
    // Grown into a std::string: texts that are built up tend to end up long.
    std::string grown;
    grown.reserve(n);
    grown.assign(data(), size());
    adopt(std::move(grown));
}

String& String::assign(std::string_view s) {
    if (tag() == box_tag) {
        box()->assign(s.data(), s.size());
        return *this;
    }
    if (s.size() <= capacity()) {
        // memmove: `s` may be a part of this text.
        char* p = data();
        if (!s.empty()) std::memmove(p, s.data(), s.size());
        p[s.size()] = 0;
        if (tag() == heap_tag) {
            const std::uint64_t size = s.size();
            std::memcpy(raw_ + 8, &size, sizeof size);
        } else {
            raw_[tag_at] = static_cast<unsigned char>(inline_capacity - s.size());
        }
        return *this;
    }
    String fresh(s);
    *this = std::move(fresh);
    return *this;
}

String& String::append(std::string_view s) {
    if (tag() == box_tag) {
        box()->append(s.data(), s.size());
        return *this;
    }
    const size_type n = size();
    if (s.size() <= capacity() - n) {
        char* p = data();
        // memmove: `s` may be a part of this text (it then lies before the end).
        if (!s.empty()) std::memmove(p + n, s.data(), s.size());
        p[n + s.size()] = 0;
        if (tag() == heap_tag) {
            const std::uint64_t size = n + s.size();
            std::memcpy(raw_ + 8, &size, sizeof size);
        } else {
            raw_[tag_at] = static_cast<unsigned char>(inline_capacity - n - s.size());
        }
        return *this;
    }
    // A growing text moves into a std::string, which grows geometrically;
    // the old text stays alive until copied, so `s` may be a part of it.
    std::string grown;
    grown.reserve(std::max(n + s.size(), 2 * capacity()));
    grown.append(data(), n);
    grown.append(s.data(), s.size());
    adopt(std::move(grown));
    return *this;
}

std::ostream& operator<<(std::ostream& os, const String& s) { return os << s.view(); }

}  // namespace ve_core::json
