#pragma once
// A handler of any container kind. The alternative order is the kind's type index
// (Text 0, Map 1, List 2, MovableList 3, Tree 4, Counter 5, Unknown 6); code converts
// through kind_code/from the container type, never through the variant's index.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/document/handler/attached_handler.hpp"
#include "vesk/document/handler/counter.hpp"
#include "vesk/document/handler/list.hpp"
#include "vesk/document/handler/map.hpp"
#include "vesk/document/handler/movable_list.hpp"
#include "vesk/document/handler/text.hpp"
#include "vesk/document/handler/tree.hpp"
#include "vesk/document/refs/value_or_child.hpp"
#include "vesk/primitives/small_vec.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

// Kinds whose editing is not built yet: only their attached form exists.
class AttachedOnlyHandler {
public:
    explicit AttachedOnlyHandler(AttachedHandler attached) : attached_(std::move(attached)) {}
    const AttachedHandler& attached() const noexcept { return attached_; }
    const ContainerID& id() const noexcept { return attached_.id; }
    bool is_attached() const noexcept { return true; }
    Result<VeskValue> get_value() const { return handler_detail::attached_value(attached_); }

private:
    AttachedHandler attached_;
};

// A container of a kind this version does not know; it never writes.
class UnknownHandler : public AttachedOnlyHandler {
    using AttachedOnlyHandler::AttachedOnlyHandler;
};

class Handler {
public:
    using Variant = std::variant<TextHandler, MapHandler, ListHandler, MovableListHandler, TreeHandler, CounterHandler,
                                 UnknownHandler>;

    Handler(TextHandler h) : v_(std::move(h)) {}         // NOLINT
    Handler(MapHandler h) : v_(std::move(h)) {}          // NOLINT
    Handler(ListHandler h) : v_(std::move(h)) {}         // NOLINT
    Handler(MovableListHandler h) : v_(std::move(h)) {}  // NOLINT
    Handler(TreeHandler h) : v_(std::move(h)) {}         // NOLINT
    Handler(CounterHandler h) : v_(std::move(h)) {}      // NOLINT
    Handler(UnknownHandler h) : v_(std::move(h)) {}      // NOLINT

    // The handler of `id` in `doc` (the id is registered in its arena when new).
    static Result<Handler> new_attached(const ContainerID& id, const DocHandle& doc);
    // The handler of `id` in the document of an attached handler.
    static Result<Handler> new_attached(const ContainerID& id, const AttachedHandler& in);
    // A child reference handed out below the document layer.
    static Result<Handler> from_child_ref(const ChildContainerRef& child);

    // The kind's type index (0–6).
    std::uint8_t kind_code() const noexcept;
    ContainerType container_type() const;
    ContainerID id() const;
    bool is_attached() const;
    Result<VeskValue> get_value() const;
    // Writes this handler's content into `new_id`, which an op of `txn` has just created
    // in `parent`'s container, and returns the attached handler of `new_id`.
    Result<Handler> attach(Transaction& txn, const AttachedHandler& parent, const ContainerID& new_id) const;

    const Variant& variant() const noexcept { return v_; }
    template <class H>
    const H* as() const noexcept {
        return std::get_if<H>(&v_);
    }
    template <class H>
    H* as() noexcept {
        return std::get_if<H>(&v_);
    }

private:
    Variant v_;
};

namespace handler_detail {
// Refuses a child whose copy would fail part-way, before the op creating it is recorded.
Result<void> check_copy_source(const Handler& child);
// A stored value read through `parent`: a child container comes back as its handler.
Result<std::optional<HandlerOrValue>> value_or_child(VeskValue value, const AttachedHandler& parent);
}  // namespace handler_detail

// A handler's value or child entry, as detached lists and maps keep them.
std::string debug_string(const HandlerOrValue& v);
// A child as a value: its container id.
VeskValue handler_or_value_to_value(const HandlerOrValue& v);
// A ValueOrChild of the layers below as a handler or value.
Result<HandlerOrValue> to_handler_or_value(const ValueOrChild& v);

// A detached map's entries in key byte order (the order they are written in when the
// map is attached, the same on every run). Most hold a key or two, the first in place.
class DetachedMapEntries {
public:
    using Entry = std::pair<std::string, HandlerOrValue>;

    Entry* begin() noexcept { return entries_.begin(); }
    Entry* end() noexcept { return entries_.end(); }
    const Entry* begin() const noexcept { return entries_.begin(); }
    const Entry* end() const noexcept { return entries_.end(); }
    std::size_t size() const noexcept { return entries_.size(); }

    Entry* find(std::string_view key) {
        Entry* at = lower_bound(key);
        return at != end() && at->first == key ? at : end();
    }
    const Entry* find(std::string_view key) const { return const_cast<DetachedMapEntries*>(this)->find(key); }
    void insert_or_assign(std::string key, HandlerOrValue value) {
        Entry* at = lower_bound(key);
        if (at != end() && at->first == key) {
            at->second = std::move(value);
            return;
        }
        entries_.insert(static_cast<std::size_t>(at - begin()), Entry(std::move(key), std::move(value)));
    }
    void erase(const Entry* at) { entries_.erase(static_cast<std::size_t>(at - begin())); }

private:
    Entry* lower_bound(std::string_view key) {
        return std::lower_bound(begin(), end(), key, [](const Entry& e, std::string_view k) { return e.first < k; });
    }
    SmallVec<Entry, 1> entries_;
};

struct DetachedMapContent {
    DetachedMapEntries entries;
};
struct DetachedListContent {
    std::vector<HandlerOrValue> items;
};
// A run of a detached text's styles: `len` Unicode scalars carrying `styles`.
struct DetachedStyleRun {
    std::uint64_t len = 0;
    VeskValueMap styles;
};
struct DetachedTextContent {
    std::string text;
    // The runs covering the text in order; empty while the text carries no styles.
    std::vector<DetachedStyleRun> runs;
};

}  // namespace vesk
