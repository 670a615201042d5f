/*
 * Turns container ids into typed handlers and lets callers use any kind through one Handler
 * variant. It also holds the storage of detached maps, which appends entries as they come and
 * sorts a separate list of positions only when a lookup or an iteration needs it. The remaining
 * helpers convert between values, child references and handlers, and detect a detached container
 * that would end up inside itself.
 */
#include "vesk/document/handler/handler.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "vesk/document/doc.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// Resolves the id to its arena index once, so later reads through the handler go straight to the
// state. The document handle must not be empty.
Result<AttachedHandler> AttachedHandler::make(const ContainerID& id, const DocHandle& doc) {
    if (!doc) fatal("called `Option::unwrap()` on a `None` value: a handler without a document");
    auto idx = doc.as<DocInner>()->arena->id_to_idx(id);
    if (!idx.has_value()) return fail(idx.error());
    return AttachedHandler{id, doc, *idx};
}

namespace handler_detail {

Result<VeskValue> attached_value(const AttachedHandler& h) {
    auto state = h.inner().state->lock();
    auto v = state->store().read_value(h.idx);
    if (!v.has_value()) return fail(v.error());
    // A container without a stored value is not an error; it reads as the default value of its
    // type below.
    if (v->has_value()) return std::move(**v);
    // A container of a kind this version does not know has no empty value to show.
    if (h.id.get_type().is_unknown()) return VeskValue();
    return container_type_default_value(h.id.get_type());
}

Result<std::optional<HandlerOrValue>> value_or_child(VeskValue value, const AttachedHandler& parent) {
    // A container value is only an id, so it is opened as a handler in the parent's document.
    // Other values pass through as they are.
    if (const auto child = value.as_container()) {
        auto h = Handler::new_attached(*child, parent);
        if (!h.has_value()) return fail(h.error());
        return std::optional<HandlerOrValue>(std::move(*h));
    }
    return std::optional<HandlerOrValue>(std::move(value));
}

std::string position_info(const char* file, int line) { return fmt::format("Position: {}:{}", file, line); }

}  // namespace handler_detail

// --- Handler ---

Result<Handler> Handler::new_attached(const ContainerID& id, const DocHandle& doc) {
    auto a = AttachedHandler::make(id, doc);
    if (!a.has_value()) return fail(a.error());
    switch (id.get_type().kind()) {
        case ContainerKind::Text: return Handler(TextHandler(std::move(*a)));
        case ContainerKind::Map: return Handler(MapHandler(std::move(*a)));
        case ContainerKind::List: return Handler(ListHandler(std::move(*a)));
        case ContainerKind::MovableList: return Handler(MovableListHandler(std::move(*a)));
        case ContainerKind::Tree: return Handler(TreeHandler(std::move(*a)));
        case ContainerKind::Counter: return Handler(CounterHandler(std::move(*a)));
        case ContainerKind::Unknown: return Handler(UnknownHandler(std::move(*a)));
    }
    // Every case above returns, so this is reached only by a kind outside the listed ones, which
    // is then handled as unknown.
    return Handler(UnknownHandler(std::move(*a)));
}

Result<Handler> Handler::new_attached(const ContainerID& id, const AttachedHandler& in) {
    return new_attached(id, in.doc);
}

Result<Handler> Handler::from_child_ref(const ChildContainerRef& child) {
    if (!child.doc) fatal("called `Option::unwrap()` on a `None` value: a child reference without a document");
    // The reference carries an index, while new_attached starts from an id, so the index is
    // translated back first.
    std::optional<ContainerID> id = child.doc.as<DocInner>()->arena->idx_to_id(child.idx);
    if (!id.has_value()) fatal("called `Option::unwrap()` on a `None` value: an unregistered child container");
    return new_attached(*id, child.doc);
}

std::uint8_t Handler::kind_code() const noexcept { return container_type().to_index(); }

ContainerType Handler::container_type() const {
    return std::visit(Overloaded{
                          [](const TextHandler&) { return ContainerType::Text; },
                          [](const MapHandler&) { return ContainerType::Map; },
                          [](const ListHandler&) { return ContainerType::List; },
                          [](const MovableListHandler&) { return ContainerType::MovableList; },
                          [](const TreeHandler&) { return ContainerType::Tree; },
                          [](const CounterHandler&) { return ContainerType::Counter; },
                          [](const UnknownHandler& h) { return h.id().get_type(); },
                      },
                      v_);
}

ContainerID Handler::id() const {
    return std::visit([](const auto& h) { return ContainerID(h.id()); }, v_);
}

bool Handler::is_attached() const {
    return std::visit([](const auto& h) { return h.is_attached(); }, v_);
}

Result<VeskValue> Handler::get_value() const {
    return std::visit([](const auto& h) { return h.get_value(); }, v_);
}

Result<Handler> Handler::attach(Transaction& txn, const AttachedHandler& parent, const ContainerID& new_id) const {
    // The new id already names its kind, and a copy of another kind would put ops of the wrong
    // sort into that container.
    if (new_id.get_type() != container_type()) {
        fatal("called `Result::unwrap()` on an `Err` value: UnexpectedContainerType");
    }
    return std::visit(
        [&](const auto& h) -> Result<Handler> {
            using H = std::decay_t<decltype(h)>;
            if constexpr (std::is_same_v<H, UnknownHandler>) {
                // Nothing of an unknown kind can be written; the new container stays empty.
                return new_attached(new_id, h.attached().doc);
            } else if constexpr (std::is_base_of_v<AttachedOnlyHandler, H>) {
                return fail(VeskError::not_implemented("copying this container kind"));
            } else {
                auto r = h.attach(txn, parent, new_id);
                if (!r.has_value()) return fail(r.error());
                return Handler(std::move(*r));
            }
        },
        v_);
}

// --- entries ---

std::uint32_t DetachedMapEntries::position_of(std::string_view key) const {
    // Small maps are scanned from the start. Larger ones use `order_`, which lists the positions 0
    // to order_.size() - 1 sorted by key; entries after those form an unsorted tail. With a limit
    // of, say, 8, 12 entries and 9 of them ordered, the 9 are searched by halves and positions 9,
    // 10 and 11 are scanned.
    const std::size_t n = entries_.size();
    std::size_t scanned_from = 0;
    if (n > kScannedKeys) {
        // Sorting waits until the tail itself is too long to scan, so a run of inserts does not
        // sort each time. This changes `order_` in a const method, so even lookups need exclusive
        // access.
        if (n - order_.size() > kScannedKeys) ensure_order();
        const auto* at = std::lower_bound(order_.begin(), order_.end(), key,
                                          [&](std::uint32_t p, std::string_view k) { return entries_[p].first < k; });
        if (at != order_.end() && entries_[*at].first == key) return *at;
        scanned_from = order_.size();
    }
    for (std::size_t p = scanned_from; p < n; ++p) {
        if (entries_[p].first == key) return static_cast<std::uint32_t>(p);
    }
    return kNone;
}

namespace {

// A key's first eight bytes as one big-endian word (zero-padded): most keys of a
// record differ there, and are then ordered without reaching their bytes.
std::uint64_t key_prefix(std::string_view key) {
    // Comparing two such words gives the same result as comparing the first eight bytes in turn:
    // "ab" becomes 0x6162000000000000 and sorts after "a", 0x6100000000000000.
    std::uint64_t p = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        p <<= 8;
        // Without the cast, a byte of 0x80 or more could be sign-extended and set all the bits
        // above it.
        if (i < key.size()) p |= static_cast<std::uint8_t>(key[i]);
    }
    return p;
}

}  // namespace

// Brings `order_` up to date by sorting only the tail and merging it in. Take "b" and "d" at
// positions 0 and 1, already ordered, and then "c" at 2 and "a" at 3: the tail sorts to 3, 2, the
// joined list is 0, 1, 3, 2, and the merge gives 3, 0, 2, 1.
void DetachedMapEntries::ensure_order() const {
    const std::size_t sorted = order_.size();
    const std::size_t n = entries_.size();
    if (sorted == n) return;
    struct Keyed {
        std::uint64_t prefix;
        std::uint32_t pos;
    };
    SmallVec<Keyed, 16> added;
    added.reserve(n - sorted);
    for (std::size_t p = sorted; p < n; ++p) {
        added.push_back(Keyed{key_prefix(entries_[p].first), static_cast<std::uint32_t>(p)});
    }
    // Byte order: equal prefixes (a short key ties with its extensions there) fall
    // back to the whole keys.
    std::sort(added.begin(), added.end(), [this](const Keyed& a, const Keyed& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return entries_[a.pos].first < entries_[b.pos].first;
    });
    order_.reserve(n);
    for (const Keyed& k : added) order_.push_back(k.pos);
    if (sorted != 0) {
        auto by_key = [this](std::uint32_t a, std::uint32_t b) { return entries_[a].first < entries_[b].first; };
        std::inplace_merge(order_.begin(), order_.begin() + sorted, order_.end(), by_key);
    }
}

DetachedMapEntries::iterator DetachedMapEntries::begin() const {
    // Iteration must visit each entry in key order, so no unsorted tail may remain. The iterator
    // holds raw pointers into both arrays and does not outlive an insert or an erase.
    ensure_order();
    return iterator(entries_.data(), order_.data());
}

DetachedMapEntries::iterator DetachedMapEntries::end() const {
    ensure_order();
    return iterator(entries_.data(), order_.data() + order_.size());
}

// The pointer leads into `entries_`, so a later insert or erase can invalidate it.
const DetachedMapEntries::Entry* DetachedMapEntries::find(std::string_view key) const {
    const std::uint32_t p = position_of(key);
    return p == kNone ? nullptr : &entries_[p];
}

void DetachedMapEntries::insert_or_assign(std::string_view key, HandlerOrValue&& value) {
    // Looking up first keeps keys unique. Replacing a value leaves key and position alone, so
    // `order_` stays valid.
    const std::uint32_t p = position_of(key);
    if (p != kNone) {
        entries_[p].second = std::move(value);
        return;
    }
    // Positions are 32-bit, like a map state's.
    VESK_CHECK(entries_.size() < kNone - 1, "a detached map holds at most 2^32 - 2 keys");
    // A map given a second key mostly gets a few more (a record's fields).
    if (entries_.size() == 1) entries_.reserve(4);
    // The new entry joins the unsorted tail; `order_` is not touched here.
    entries_.emplace_back(std::string(key), std::move(value));
}

void DetachedMapEntries::erase(std::string_view key) {
    const std::uint32_t p = position_of(key);
    if (p == kNone) return;
    // The last entry fills the gap, so nothing else has to shift: erasing position 1 of 4 moves
    // position 3 there. When the erased entry is itself the last, the test avoids moving it onto
    // itself.
    if (p + 1 != entries_.size()) entries_[p] = std::move(entries_.back());
    entries_.pop_back();
    // The order may still name the position just removed or list the moved entry under its old
    // one, so it is dropped and built again on demand.
    order_.clear();
}


std::string debug_string(const HandlerOrValue& v) {
    if (const auto* value = std::get_if<VeskValue>(&v)) return debug_string(*value);
    return fmt::format("Handler({})", debug_string(std::get<Handler>(v).id()));
}

VeskValue handler_or_value_to_value(const HandlerOrValue& v) {
    if (const auto* value = std::get_if<VeskValue>(&v)) return *value;
    // A child is represented by its id, not by its contents. For a detached list or counter that
    // is the placeholder from detached_id.
    return VeskValue(std::get<Handler>(v).id());
}

Result<HandlerOrValue> to_handler_or_value(const ValueOrChild& v) {
    if (const auto* value = std::get_if<VeskValue>(&v)) return HandlerOrValue(*value);
    auto h = Handler::from_child_ref(std::get<ChildContainerRef>(v));
    if (!h.has_value()) return fail(h.error());
    return HandlerOrValue(std::move(*h));
}

namespace handler_detail {

// Searches depth first for the state at address `target` inside `child`. Callers ask before
// inserting: if A holds B, putting A into B is found by walking A down to B. Refusing such inserts
// also keeps this recursion finite.
bool detached_reaches(const Handler& child, const void* target) {
    const auto walk_items = [&](const auto& state) {
        if (!state) return false;
        // Compared before locking, so the walk never locks the target itself.
        if (state.get() == target) return true;
        auto d = state->lock();
        for (const auto& e : d->content.items) {
            if (const Handler* h = std::get_if<Handler>(&e); h != nullptr && detached_reaches(*h, target)) return true;
        }
        return false;
    };
    if (const auto* m = child.as<MapHandler>()) {
        const auto& state = m->detached_state();
        if (!state) return false;
        if (state.get() == target) return true;
        auto d = state->lock();
        return d->content.entries.any_of([&](const DetachedMapEntries::Entry& e) {
            const Handler* h = std::get_if<Handler>(&e.second);
            return h != nullptr && detached_reaches(*h, target);
        });
    }
    if (const auto* t = child.as<TreeHandler>()) {
        const void* state = t->detached_key();
        if (state == nullptr) return false;
        if (state == target) return true;
        // A detached tree holds its children through the meta maps of its nodes, so those are what
        // the walk follows.
        for (const MapHandler& meta : t->detached_meta_maps()) {
            if (detached_reaches(Handler(meta), target)) return true;
        }
        return false;
    }
    if (const auto* l = child.as<ListHandler>()) return walk_items(l->detached_state());
    if (const auto* l = child.as<MovableListHandler>()) return walk_items(l->detached_state());
    // The kinds left over are not searched for children, so they cannot contain the target.
    return false;
}

Result<void> check_copy_source(const Handler&) {
    // Every kind this version writes can be copied.
    return {};
}

// Every detached container of a type gets this same id, so it cannot be used to tell two of them
// apart.
ContainerID detached_id(ContainerType type) {
    return ContainerID::normal(std::numeric_limits<PeerID>::max(), 0, type);
}

}  // namespace handler_detail

}  // namespace vesk
