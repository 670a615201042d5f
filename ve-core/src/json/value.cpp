#include "ve_core/json/value.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <type_traits>

#include "ve_core/invariant.hpp"
#include "ve_core/json/reader.hpp"

namespace ve_core::json {

// --- Array ---------------------------------------------------------------------

Value& Array::at(size_type i) {
    if (i >= size()) throw std::out_of_range("JSON array has no element " + std::to_string(i));
    return data()[i];
}

const Value& Array::at(size_type i) const { return const_cast<Array*>(this)->at(i); }

bool operator==(const Array& a, const Array& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// Containers built from elements whose bytes they take over (the reader's).
class ArrayBuilder {
public:
    static Array take_over(Value* from, std::size_t n, detail::SlabFiller& slabs) {
        return Array(BlockVector<Value>::take_over(from, n, slabs));
    }
};

class ObjectBuilder {
public:
    using Member = Object::value_type;
    static Object take_over(Member* from, std::size_t n, detail::SlabFiller& slabs) {
        return Object(BlockVector<Member>::take_over(from, n, slabs));
    }
    static Object with_room(std::size_t n, detail::SlabFiller& slabs) {
        return Object(BlockVector<Member>::with_room(n, slabs));
    }
    static void append_taken(Object& o, Member* from) noexcept { o.append_taken(from); }
};

// --- Object --------------------------------------------------------------------

Value& Object::at(std::string_view key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("JSON object has no member " + std::string(key));
    return it->second;
}

const Value& Object::at(std::string_view key) const { return const_cast<Object*>(this)->at(key); }

Value& Object::operator[](std::string_view key) { return try_emplace(key).first->second; }

std::pair<Object::iterator, bool> Object::insert(value_type member) {
    iterator it = lower_bound(member.first);
    if (it != end() && it->first == member.first) return {it, false};
    return {&Base::emplace_at(static_cast<size_type>(it - begin()), std::move(member)), true};
}

Object::size_type Object::erase(std::string_view key) noexcept {
    auto it = find(key);
    if (it == end()) return 0;
    erase(it);
    return 1;
}

bool operator==(const Object& a, const Object& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

namespace {

// The first eight bytes of a key as one number that orders like them: most
// keys differ there, so most comparisons are one integer comparison.
std::uint64_t key_prefix(const String& key) noexcept {
    // Eight bytes can always be read: a shorter text is held inside the
    // String's own sixteen bytes.
    static_assert(String::inline_capacity >= 8);
    std::uint64_t x;
    std::memcpy(&x, key.data(), sizeof x);
    const std::size_t n = key.size();
    if (n < 8) x &= n == 0 ? 0 : ~std::uint64_t{0} >> (64 - 8 * n);
    return __builtin_bswap64(x);
}

struct SortKey {
    std::uint64_t prefix;
    std::uint32_t index;
};

// The order last found for objects of each of a few shapes (count, first and
// last key): a document repeats few shapes, so most of its objects are put in
// order by checking a remembered order instead of sorting.
class KeyOrderMemo {
public:
    static constexpr std::size_t most_members = 32;

    struct Entry {
        std::uint32_t count = 0;
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        std::array<std::uint8_t, most_members> order{};
    };

    Entry& slot(std::size_t count, std::uint64_t first, std::uint64_t last) noexcept {
        const std::uint64_t h = (first * 0x9E3779B97F4A7C15ULL) ^ (last + count) * 0xC2B2AE3D27D4EB4FULL;
        return entries_[(h >> 58) & (entries_.size() - 1)];
    }

private:
    std::array<Entry, 64> entries_{};
};

// The order of `members` by key, a repeated key's members in text order.
// Gives whether they were in order already (and `order` is then unset).
bool sort_order(std::span<const Object::value_type> members, std::span<SortKey> order, KeyOrderMemo* memo) {
    const std::size_t n = members.size();
    // By key alone, and with a repeated key's members in text order.
    auto key_less = [&](const SortKey& a, const SortKey& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return members[a.index].first.view() < members[b.index].first.view();
    };
    auto less = [&](const SortKey& a, const SortKey& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        const int c = members[a.index].first.view().compare(members[b.index].first.view());
        if (c != 0) return c < 0;
        return a.index < b.index;
    };
    bool ordered = true;
    for (std::size_t i = 0; i < n; ++i) {
        order[i] = {key_prefix(members[i].first), static_cast<std::uint32_t>(i)};
        if (i > 0 && ordered) ordered = key_less(order[i - 1], order[i]);
    }
    if (ordered) return true;
    const std::uint64_t first = order[0].prefix;
    const std::uint64_t last = order[n - 1].prefix;
    KeyOrderMemo::Entry* remembered = nullptr;
    if (memo != nullptr && n <= KeyOrderMemo::most_members) {
        remembered = &memo->slot(n, first, last);
        if (remembered->count == n && remembered->first == first && remembered->last == last) {
            // Strictly rising keys in the remembered order: that order is
            // theirs, and no key repeats.
            bool fits = true;
            for (std::size_t i = 1; i < n && fits; ++i) {
                fits = key_less(order[remembered->order[i - 1]], order[remembered->order[i]]);
            }
            if (fits) {
                SortKey sorted[KeyOrderMemo::most_members];
                for (std::size_t i = 0; i < n; ++i) sorted[i] = order[remembered->order[i]];
                std::copy(sorted, sorted + n, order.begin());
                return false;
            }
        }
    }
    if (n <= 16) {
        for (std::size_t i = 1; i < n; ++i) {
            const SortKey k = order[i];
            std::size_t j = i;
            for (; j > 0 && less(k, order[j - 1]); --j) order[j] = order[j - 1];
            order[j] = k;
        }
    } else {
        std::sort(order.begin(), order.end(), less);
    }
    if (remembered != nullptr) {
        remembered->count = static_cast<std::uint32_t>(n);
        remembered->first = first;
        remembered->last = last;
        for (std::size_t i = 0; i < n; ++i) remembered->order[i] = static_cast<std::uint8_t>(order[i].index);
    }
    return false;
}

// Room for the sort keys of one object: inside the frame for most objects.
class SortRoom {
public:
    explicit SortRoom(std::size_t n) {
        if (n > inline_.size()) heap_.resize(n);
        keys_ = n > inline_.size() ? std::span<SortKey>(heap_) : std::span<SortKey>(inline_.data(), n);
    }
    std::span<SortKey> keys() const noexcept { return keys_; }

private:
    std::array<SortKey, 32> inline_;
    std::vector<SortKey> heap_;
    std::span<SortKey> keys_;
};

bool same_key(const Object::value_type& a, const Object::value_type& b) noexcept {
    return a.first.view() == b.first.view();
}

}  // namespace

Object Object::from_unordered(std::span<value_type> members) {
    const std::size_t n = members.size();
    SortRoom room(n);
    Object o;
    o.reserve(n);
    if (sort_order(members, room.keys(), nullptr)) {
        for (auto& m : members) o.Base::emplace_back(std::move(m));
        return o;
    }
    const auto order = room.keys();
    // Of each run of equal keys the last is the later member in the text.
    for (std::size_t i = 0; i < n; ++i) {
        if (i + 1 < n && same_key(members[order[i + 1].index], members[order[i].index])) continue;
        o.Base::emplace_back(std::move(members[order[i].index]));
    }
    return o;
}

Object::Object(std::initializer_list<value_type> members) {
    std::vector<value_type> copy(members);
    *this = from_unordered(copy);
}

// --- Value ---------------------------------------------------------------------

Value::Value(const Value& other) {
    switch (other.kind()) {
        case Kind::String: new (raw_) String(other.as_string()); break;
        case Kind::Array:
            new (raw_) Array(other.as_array());
            set_mark(array_mark);
            break;
        case Kind::Object:
            new (raw_) Object(other.as_object());
            set_mark(object_mark);
            break;
        default: std::memcpy(raw_, other.raw_, sizeof raw_); break;
    }
}

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void Value::release_outside() noexcept {
    switch (mark()) {
        case array_mark: std::launder(reinterpret_cast<Array*>(raw_))->~Array(); break;
        case object_mark: std::launder(reinterpret_cast<Object*>(raw_))->~Object(); break;
        default: std::launder(reinterpret_cast<String*>(raw_))->~String(); break;
    }
    set_null_bits();
}

void Value::wrong_kind(const char* what) { ve_core::invariant_failed(std::string("JSON value is not ") + what); }

const Value* Value::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    const Object& obj = as_object();
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &it->second;
}

bool operator==(const Value& a, const Value& b) {
    const Value::Kind k = a.kind();
    if (k != b.kind()) return false;
    switch (k) {
        case Value::Kind::Null: return true;
        case Value::Kind::Bool: return a.as_bool() == b.as_bool();
        case Value::Kind::Number: return a.as_number() == b.as_number();
        case Value::Kind::String: return a.as_string().view() == b.as_string().view();
        case Value::Kind::Array: return a.as_array() == b.as_array();
        case Value::Kind::Object: return a.as_object() == b.as_object();
    }
    return false;
}

// --- reading -------------------------------------------------------------------

namespace {

// Elements or members of the containers being read, on one stack per read.
// A finished container takes its elements' bytes over into one block of its
// final size; growing it element by element would copy it up to log n times.
template <class T>
class ReadStack {
public:
    ReadStack() = default;
    ReadStack(const ReadStack&) = delete;
    ReadStack& operator=(const ReadStack&) = delete;
    ~ReadStack() {
        for (std::size_t i = 0; i < size_; ++i) items_[i].~T();
        std::free(items_);
    }

    std::size_t size() const noexcept { return size_; }
    T* at(std::size_t i) noexcept { return items_ + i; }

    template <class... Args>
    void push(Args&&... args) {
        if (size_ == capacity_) grow();
        new (items_ + size_) T(std::forward<Args>(args)...);
        ++size_;
    }

    // The elements from `base` on now belong to whoever took their bytes.
    void forget_from(std::size_t base) noexcept { size_ = base; }

private:
    void grow() {
        const std::size_t n = capacity_ == 0 ? 256 : capacity_ * 2;
        // The elements move by their bytes, as between container blocks.
        void* more = std::realloc(static_cast<void*>(items_), n * sizeof(T));
        if (more == nullptr) throw std::bad_alloc();
        items_ = static_cast<T*>(more);
        capacity_ = n;
    }

    T* items_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

struct ReadStacks {
    explicit ReadStacks(std::size_t input_bytes) : slabs(input_bytes * 2) {}
    // First: what the stacks still hold on an error may be cut from its slabs.
    detail::SlabFiller slabs;
    ReadStack<Object::value_type> members;
    ReadStack<Value> items;
    std::string key_scratch;
    std::string string_scratch;
    KeyOrderMemo key_orders;
};

// The members from `base` on, sorted, into one block; the stack forgets them.
Object take_members(ReadStacks& stacks, std::size_t base) {
    ReadStack<Object::value_type>& stack = stacks.members;
    detail::SlabFiller& slabs = stacks.slabs;
    const std::size_t n = stack.size() - base;
    Object::value_type* members = stack.at(base);
    SortRoom room(n);
    if (sort_order(std::span<const Object::value_type>(members, n), room.keys(), &stacks.key_orders)) {
        stack.forget_from(base);
        return ObjectBuilder::take_over(members, n, slabs);
    }
    // Into their order; a repeated key's earlier members are dropped.
    const auto order = room.keys();
    Object o = ObjectBuilder::with_room(n, slabs);
    for (std::size_t i = 0; i < n; ++i) {
        Object::value_type& m = members[order[i].index];
        if (i + 1 < n && same_key(members[order[i + 1].index], m)) {
            m.~pair();
            continue;
        }
        ObjectBuilder::append_taken(o, &m);
    }
    stack.forget_from(base);
    return o;
}

template <class S>
Result<void> read_into(S& reader, Value& out, ReadStacks& stacks) {
    int c = reader.peek();
    switch (c) {
        case 'n': {
            auto r = reader.read_null();
            if (!r) return ve_core::unexpected(r.error());
            out = Value();
            return {};
        }
        case 't':
        case 'f': {
            auto r = reader.read_bool("a boolean");
            if (!r) return ve_core::unexpected(r.error());
            out = Value(*r);
            return {};
        }
        case '"': {
            if constexpr (std::is_same_v<S, Reader>) {
                // Through a view of the text: a short string is copied once,
                // into the value, without an allocation.
                auto text = reader.read_string_view(stacks.string_scratch, "a string");
                if (!text) return ve_core::unexpected(text.error());
                out = Value(String(*text, stacks.slabs));
            } else {
                // Other sources may hold their texts: they hand them over whole.
                std::string text;
                auto r = reader.read_string_into(text, "a string");
                if (!r) return r;
                out = Value(std::move(text));
            }
            return {};
        }
        case '[': {
            auto r = reader.begin_array("a sequence");
            if (!r) return r;
            const std::size_t base = stacks.items.size();
            auto read_items = [&]() -> Result<void> {
                bool first = true;
                for (;;) {
                    auto more = reader.next_element(first);
                    if (!more) return ve_core::unexpected(more.error());
                    if (!*more) return {};
                    Value item;
                    auto read = read_into(reader, item, stacks);
                    stacks.items.push(std::move(item));
                    if (!read) return read;
                }
            };
            auto read = read_items();
            out = Value(ArrayBuilder::take_over(stacks.items.at(base), stacks.items.size() - base, stacks.slabs));
            stacks.items.forget_from(base);
            if (!read) return read;
            return reader.end_array();
        }
        case '{': {
            auto r = reader.begin_object("a map");
            if (!r) return r;
            const std::size_t base = stacks.members.size();
            auto read_members = [&]() -> Result<void> {
                bool first = true;
                for (;;) {
                    auto key = reader.next_key(first, stacks.key_scratch);
                    if (!key) return ve_core::unexpected(key.error());
                    if (!*key) return {};
                    String name(**key, stacks.slabs);
                    auto colon = reader.expect_colon();
                    if (!colon) return colon;
                    Value item;
                    auto read = read_into(reader, item, stacks);
                    stacks.members.push(std::move(name), std::move(item));
                    if (!read) return read;
                }
            };
            auto read = read_members();
            // Built (and ordered) even when the text breaks off, so a partial
            // value stays searchable.
            out = Value(take_members(stacks, base));
            if (!read) return read;
            return reader.end_object();
        }
        default: break;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
        auto n = reader.read_number("a number");
        if (!n) return ve_core::unexpected(n.error());
        out = Value(*n);
        return {};
    }
    if (c < 0) return ve_core::unexpected(reader.error_here(msg::eof_value, ErrorKind::Eof));
    return ve_core::unexpected(reader.error_here(msg::expected_value, ErrorKind::Syntax));
}

Result<void> read_into(Reader& reader, Value& out) {
    // A tree takes about twice its text: the first slab is sized from what
    // is left to read.
    ReadStacks stacks(reader.remaining());
    return read_into(reader, out, stacks);
}

Result<void> read_into(Source& source, Value& out) {
    ReadStacks stacks(0);
    return read_into(source, out, stacks);
}

}  // namespace

Result<void> Source::read_free_value(Value& out) { return read_into(*this, out); }

Result<void> Reader::read_free_value(Value& out) { return read_into(*this, out); }

ve_core::expected<Value, Error> read_value(Reader& reader) {
    Value v;
    auto r = read_into(reader, v);
    if (!r) return ve_core::unexpected(r.error());
    return v;
}

ve_core::expected<Value, Error> read_value(Source& source) {
    Value v;
    auto r = source.read_free_value(v);
    if (!r) return ve_core::unexpected(r.error());
    return v;
}

ve_core::expected<Value, Error> parse_value(std::string_view text) {
    return read_document(text, [](Reader& r) { return read_value(r); });
}

ve_core::expected<Value, Error> parse_value(std::span<const std::uint8_t> bytes) {
    return parse_value(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace ve_core::json
