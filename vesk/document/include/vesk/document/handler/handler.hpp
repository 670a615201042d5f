#pragma once
// A handler of any container kind. The alternative order is the kind's type index
// (Text 0, Map 1, List 2, MovableList 3, Tree 4, Counter 5, Unknown 6); code converts
// through kind_code/from the container type, never through the variant's index.
#include <algorithm>
#include <cstddef>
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
#include "vesk/primitives/position_iterator.hpp"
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

// A detached map's entries. They are read in key byte order (the order they are
// written in when the map is attached, the same on every run) but kept in the order
// they were first set: a record filled field by field appends each key, and its key
// order is built once, as positions, when it is first asked for.
class DetachedMapEntries {
public:
    using Entry = std::pair<std::string, HandlerOrValue>;

    // The entries in key byte order, as `const Entry&` (structured bindings work).
    using iterator = PositionIterator<Entry>;

    // Ordering is brought up to date here: like every other use, under the detached
    // state's lock.
    iterator begin() const;
    iterator end() const;
    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }

    // The entry of `key`, or none.
    const Entry* find(std::string_view key) const;
    void insert_or_assign(std::string_view key, HandlerOrValue&& value);
    // Removes `key` if present.
    void erase(std::string_view key);
    // Whether `f` holds for an entry, asked in no particular order (no ordering built).
    template <class F>
    bool any_of(F&& f) const {
        for (const Entry& e : entries_) {
            if (f(e)) return true;
        }
        return false;
    }

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    // A map of a few keys is searched by comparing them all.
    static constexpr std::size_t kScannedKeys = 8;
    std::uint32_t position_of(std::string_view key) const;
    // Merges the positions of the keys set since the last ordered read into `order_`.
    void ensure_order() const;

    // In the order first set; a removal moves the last entry into the freed place.
    SmallVec<Entry, 1> entries_;
    // Positions in key order of entries_[0, order_.size()); the later ones are merged
    // in by ensure_order.
    mutable SmallVec<std::uint32_t, 16> order_;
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
