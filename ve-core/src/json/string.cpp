#include "ve_core/json/string.hpp"

#include <algorithm>
#include <ostream>

namespace ve_core::json {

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
    std::memset(raw_, 0, sizeof raw_);
    std::memcpy(raw_, &box, sizeof box);
    raw_[tag_at] = box_tag;
}

void String::init_outside(const char* s, size_type n) {
    if (n >= boxed_from) {
        adopt(std::string(s, n));
        return;
    }
    char* p = new char[n + 1];
    std::memcpy(p, s, n);
    p[n] = 0;
    std::memcpy(raw_, &p, sizeof p);
    raw_[tag_at] = heap_tag;
    set_heap_size(n);
}

void String::init_in_slab(const char* s, size_type n, detail::SlabFiller& filler) {
    detail::Slab* slab = nullptr;
    auto* block = static_cast<char*>(filler.allocate(sizeof slab + n + 1, slab));
    std::memcpy(block, &slab, sizeof slab);
    char* p = block + sizeof slab;
    std::memcpy(p, s, n);
    p[n] = 0;
    std::memcpy(raw_, &p, sizeof p);
    raw_[tag_at] = slab_tag;
    set_heap_size(n);
}

void String::release_outside() noexcept {
    switch (tag()) {
        case box_tag: delete box(); break;
        case slab_tag: {
            detail::Slab* slab;
            std::memcpy(&slab, heap_ptr() - sizeof slab, sizeof slab);
            slab->release();
            break;
        }
        default: delete[] heap_ptr(); break;
    }
}

String::size_type String::capacity() const noexcept {
    const unsigned char t = tag();
    if (t < heap_tag) return inline_capacity;
    if (t == box_tag) return box()->capacity();
    // A bare or slab block holds its text exactly; the size may have shrunk
    // since, but nothing grows into the block again.
    return heap_size();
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
    } else if (tag() >= heap_tag) {
        set_heap_size(0);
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
        if (tag() >= heap_tag) {
            set_heap_size(s.size());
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
        if (tag() >= heap_tag) {
            set_heap_size(n + s.size());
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
