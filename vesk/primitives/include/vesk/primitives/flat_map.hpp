#pragma once
// A map kept as one sorted array, with the lookups of an ordered map.
//
// Meant for the small key sets that diffs and events carry: most of them name one key,
// so a single entry is held inline and such a map allocates nothing, and a batch of
// many small maps is not a heap node per key to make, walk and free. Keys that arrive
// in order (the usual way these maps are built) are appended at once.
//
// Unlike an ordered map, adding a key moves the entries after it: iterators and
// references are valid only until the next insertion.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vesk {

template <class Key, class T>
class FlatMap {
public:
    using key_type = Key;
    using mapped_type = T;
    using value_type = std::pair<Key, T>;
    using iterator = value_type*;
    using const_iterator = const value_type*;
    using size_type = std::size_t;

    FlatMap() = default;
    // A moved-from map is empty, as a moved-from ordered map is.
    FlatMap(FlatMap&& o) noexcept : one_(std::move(o.one_)), many_(std::move(o.many_)) {
        o.one_.reset();
        o.many_.clear();
    }
    FlatMap& operator=(FlatMap&& o) noexcept {
        if (this != &o) {
            one_ = std::move(o.one_);
            many_ = std::move(o.many_);
            o.one_.reset();
            o.many_.clear();
        }
        return *this;
    }
    FlatMap(const FlatMap&) = default;
    FlatMap& operator=(const FlatMap&) = default;

    iterator begin() noexcept { return one_.has_value() ? &*one_ : many_.data(); }
    iterator end() noexcept { return begin() + size(); }
    const_iterator begin() const noexcept { return one_.has_value() ? &*one_ : many_.data(); }
    const_iterator end() const noexcept { return begin() + size(); }
    std::size_t size() const noexcept { return one_.has_value() ? 1 : many_.size(); }
    bool empty() const noexcept { return size() == 0; }

    iterator find(const Key& key) noexcept {
        iterator it = lower_bound(key);
        return it != end() && !(key < it->first) ? it : end();
    }
    const_iterator find(const Key& key) const noexcept { return const_cast<FlatMap*>(this)->find(key); }
    bool contains(const Key& key) const noexcept { return find(key) != end(); }
    std::size_t count(const Key& key) const noexcept { return contains(key) ? 1 : 0; }
    T& at(const Key& key) {
        iterator it = find(key);
        if (it == end()) throw std::out_of_range("FlatMap::at: no such key");
        return it->second;
    }
    const T& at(const Key& key) const { return const_cast<FlatMap*>(this)->at(key); }

    // Adds the key when absent; an existing entry is kept.
    std::pair<iterator, bool> emplace(Key key, T value) {
        iterator it = lower_bound(key);
        if (it != end() && !(key < it->first)) return {it, false};
        return {insert_at(static_cast<std::size_t>(it - begin()), std::move(key), std::move(value)), true};
    }
    // `emplace`; a key after every key present with the hint `end()` is appended at once.
    iterator emplace_hint(const_iterator hint, Key key, T value) {
        if (hint == end() && after_last(key)) return insert_at(size(), std::move(key), std::move(value));
        return emplace(std::move(key), std::move(value)).first;
    }
    // Adds the key or replaces its value; a key after every key present is appended
    // at once.
    std::pair<iterator, bool> insert_or_assign(Key key, T value) {
        if (after_last(key)) return {insert_at(size(), std::move(key), std::move(value)), true};
        iterator it = lower_bound(key);
        if (!(key < it->first)) {
            it->second = std::move(value);
            return {it, false};
        }
        return {insert_at(static_cast<std::size_t>(it - begin()), std::move(key), std::move(value)), true};
    }
    void clear() noexcept {
        one_.reset();
        many_.clear();
    }

private:
    bool after_last(const Key& key) const noexcept { return empty() || (end() - 1)->first < key; }
    iterator lower_bound(const Key& key) noexcept {
        return std::lower_bound(begin(), end(), key, [](const value_type& e, const Key& k) { return e.first < k; });
    }
    iterator insert_at(std::size_t at, Key key, T value) {
        if (empty()) {
            many_.clear();
            one_.emplace(std::move(key), std::move(value));
            return &*one_;
        }
        if (one_.has_value()) {
            many_.reserve(4);
            many_.push_back(std::move(*one_));
            one_.reset();
        }
        auto it = many_.emplace(many_.begin() + static_cast<std::ptrdiff_t>(at), std::move(key), std::move(value));
        return &*it;
    }

    // The only entry while there is one; then empty, and `many_` holds them all.
    std::optional<value_type> one_;
    std::vector<value_type> many_;
};

}  // namespace vesk
