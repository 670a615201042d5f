/*
 * Gives a map container one handle with two modes. Detached, its entries sit in content of its own
 * behind a lock; attached, it names a container in a document and works on that document's state.
 * The plain write methods edit detached content in place or, when attached, open a transaction and
 * hand over to their _with_txn twin, which records the change as an op. Reads lock whichever side
 * holds the data and treat a key without a value as absent. attach joins the modes: it replays a
 * source map, children included, into a new container of the parent's document.
 */
#include "vesk/document/handler/map.hpp"

#include <algorithm>
#include <utility>

#include "vesk/containers/map/map_state.hpp"
#include "vesk/document/handler/handler.hpp"
#include "vesk/document/handler/write_hold.hpp"
#include "ve_core/utf8.hpp"

namespace vesk {

using handler_detail::record_op;
using handler_detail::state_as;
using handler_detail::with_txn;

namespace {

// Keys are stored as text, so bytes that are not UTF-8 are refused. Attached writes
// are checked where every local op is recorded; a detached map checks here, so that
// attaching it later cannot fail part-way.
Result<void> check_key(std::string_view key) {
    if (!ve_core::utf8::is_valid(key)) return fail(VeskError::arg_err("map key is not valid UTF-8"));
    return {};
}

}  // namespace

MapHandler MapHandler::new_detached_state() { return MapHandler(std::make_shared<Detached>()); }

// A detached map has no container in a document, so its id is made from the type alone.
ContainerID MapHandler::id() const {
    if (attached_) return attached_->id;
    return handler_detail::detached_id(ContainerType::Map);
}

// Returns the link that attach leaves on a detached source, so a caller still holding the source
// can find its copy. It is empty until attach has got through the entries without an error.
std::optional<AttachedHandler> MapHandler::attached_copy() const {
    if (!detached_) return std::nullopt;
    auto d = detached_->lock();
    return d->attached;
}

Handler MapHandler::to_handler() const { return Handler(*this); }

Result<void> MapHandler::insert(std::string_view key, VeskValue value) {
    if (!attached_) {
        if (auto ok = check_key(key); !ok.has_value()) return ok;
        auto d = detached_->lock();
        d->content.entries.insert_or_assign(key, HandlerOrValue(std::move(value)));
        return {};
    }
    // The lambda moves value out, so it is good for a single run.
    return with_txn(attached_->inner(), [&](Transaction& txn) { return insert_with_txn(txn, key, std::move(value)); });
}

Result<void> MapHandler::insert_with_txn(Transaction& txn, std::string_view key, VeskValue value) {
    // Tested ahead of the mode, so a container id gets the same error attached or detached. A
    // child has to come in through insert_container, which creates the container along with the
    // key.
    if (value.is_container()) return fail(VeskError::arg_err(kInsertContainerValueText));
    // Rewriting what a key holds records nothing, so whole maps can be rewritten on save.
    if (!attached_) {
        // A detached map has no document to record into, so success here means only that nothing
        // had to change. With "a" holding 1, writing 1 returns success and writing 2 returns the
        // misuse error.
        auto current = get_raw(key);
        if (!current.has_value()) return fail(current.error());
        if (current->has_value() && vesk_value_eq(**current, value)) return {};
        return fail(VeskError::misuse_detached_container("inner_state"));
    }
    {
        // Compared where it lies: an unchanged write copies no value.
        auto state = attached_->inner().state->lock();
        auto m = state_as<MapState>(*state, attached_->idx);
        if (!m.has_value()) return fail(m.error());
        const MapValue* entry = (*m)->get(key);
        // An entry can be present without a value, which is how a deleted key reads. It never
        // counts as unchanged, so writing a key again after its deletion is recorded.
        if (entry != nullptr && entry->value.has_value() && vesk_value_eq(*entry->value, value)) return {};
    }
    // The block above has ended, so the state lock is no longer held when record_op runs.
    InternalString k(key);
    return record_op(txn, *attached_, OpContent(MapKeySet{k, value}), OpHint(OpHint::MapSet{value, k}));
}

// Detached, the child itself is stored and handed back. Attached, the result is a handler to a new
// copy of the child, and later edits must go through that one to reach the document.
Result<Handler> MapHandler::insert_container(std::string_view key, Handler child) {
    if (!attached_) {
        if (auto ok = check_key(key); !ok.has_value()) return fail(ok.error());
        // Putting map A into B when B already lies inside A would close a loop, and attach, which
        // descends into children, would not come to an end. The test runs before this map's own
        // lock is taken.
        if (handler_detail::detached_reaches(child, detached_.get())) {
            return fail(VeskError::arg_err(handler_detail::kSelfContainingText));
        }
        auto d = detached_->lock();
        d->content.entries.insert_or_assign(key, HandlerOrValue(child));
        return child;
    }
    return with_txn(attached_->inner(),
                    [&](Transaction& txn) { return insert_container_with_txn(txn, key, std::move(child)); });
}

Result<Handler> MapHandler::insert_container_with_txn(Transaction& txn, std::string_view key, Handler child) {
    if (!attached_) return fail(VeskError::misuse_detached_container("inner_state"));
    // An unusable source is refused before an op is recorded, so the key is not left pointing at a
    // container that gets no content.
    auto copyable = handler_detail::check_copy_source(child);
    if (!copyable.has_value()) return fail(copyable.error());
    // The id is needed before recording because it is itself the value stored under the key.
    ContainerID new_id = handler_detail::child_container_id(txn, child.container_type());
    VeskValue v(new_id);
    InternalString k(key);
    auto r = record_op(txn, *attached_, OpContent(MapKeySet{k, v}), OpHint(OpHint::MapSet{v, k}));
    if (!r.has_value()) return fail(r.error());
    // Filling comes after the key's op: the child's content is written into the container that op
    // has just introduced.
    return child.attach(txn, *attached_, new_id);
}

Result<void> MapHandler::delete_(std::string_view key) {
    if (!attached_) {
        if (auto ok = check_key(key); !ok.has_value()) return ok;
        auto d = detached_->lock();
        d->content.entries.erase(key);
        return {};
    }
    return with_txn(attached_->inner(), [&](Transaction& txn) { return delete_with_txn(txn, key); });
}

// Unlike insert_with_txn, this does not look at the current state first, so deleting a key that is
// not there is passed on to record_op as well.
Result<void> MapHandler::delete_with_txn(Transaction& txn, std::string_view key) {
    if (!attached_) return fail(VeskError::misuse_detached_container("inner_state"));
    InternalString k(key);
    // A set with no value is the delete; get_raw and keys skip entries of that kind.
    return record_op(txn, *attached_, OpContent(MapKeySet{k, std::nullopt}), OpHint(OpHint::MapSet{std::nullopt, k}));
}

// Separates three outcomes: an error when the state cannot be read, an empty optional for an
// absent or deleted key, and otherwise a copy of the value made under the lock.
Result<std::optional<VeskValue>> MapHandler::get_raw(std::string_view key) const {
    if (!attached_) {
        auto d = detached_->lock();
        const auto* entry = d->content.entries.find(key);
        if (entry == nullptr) return std::optional<VeskValue>();
        return std::optional<VeskValue>(handler_or_value_to_value(entry->second));
    }
    auto state = attached_->inner().state->lock();
    auto m = state_as<MapState>(*state, attached_->idx);
    if (!m.has_value()) return fail(m.error());
    const MapValue* entry = (*m)->get(key);
    if (entry == nullptr || !entry->value.has_value()) return std::optional<VeskValue>();
    return std::optional<VeskValue>(*entry->value);
}

Result<std::optional<HandlerOrValue>> MapHandler::get(std::string_view key) const {
    if (!attached_) {
        auto d = detached_->lock();
        const auto* entry = d->content.entries.find(key);
        if (entry == nullptr) return std::optional<HandlerOrValue>();
        return std::optional<HandlerOrValue>(entry->second);
    }
    // get_raw has dropped the state lock by the time it returns, so value_or_child below runs
    // without it.
    auto raw = get_raw(key);
    if (!raw.has_value()) return fail(raw.error());
    if (!raw->has_value()) return std::optional<HandlerOrValue>();
    return handler_detail::value_or_child(std::move(**raw), *attached_);
}

Result<VeskValue> MapHandler::get_value() const {
    if (!attached_) {
        auto d = detached_->lock();
        VeskValueMap out;
        for (const auto& [k, e] : d->content.entries) out.emplace(k, handler_or_value_to_value(e));
        return VeskValue::map(std::move(out));
    }
    return handler_detail::attached_value(*attached_);
}

Result<std::vector<std::string>> MapHandler::keys() const {
    std::vector<std::string> out;
    if (!attached_) {
        auto d = detached_->lock();
        for (const auto& [k, e] : d->content.entries) out.push_back(k);
        return out;
    }
    {
        auto state = attached_->inner().state->lock();
        auto m = state_as<MapState>(*state, attached_->idx);
        if (!m.has_value()) return fail(m.error());
        for (const auto& [k, v] : (*m)->entries()) {
            // Deleted keys stay among the state's entries without a value. Three entries of which
            // one is deleted give two keys.
            if (v.value.has_value()) out.emplace_back(k.as_str());
        }
    }
    return out;
}

// Counts by building the key list, so deleted keys are left out and the cost grows with the size
// of the map.
Result<std::uint64_t> MapHandler::len() const {
    auto k = keys();
    if (!k.has_value()) return fail(k.error());
    return std::uint64_t{k->size()};
}

// Copies this map into the container new_id and returns a handler to the copy. An id of another
// type is fatal. On a failure part-way, the ops already recorded are not taken back here, and a
// detached source gets no link.
Result<MapHandler> MapHandler::attach(Transaction& txn, const AttachedHandler& parent, const ContainerID& new_id) const {
    if (new_id.get_type() != ContainerType::Map) fatal("called `Result::unwrap()` on an `Err` value: UnexpectedContainerType");
    // The copy belongs to the parent's document, wherever the source lives.
    auto target = AttachedHandler::make(new_id, parent.doc);
    if (!target.has_value()) return fail(target.error());
    MapHandler h(std::move(*target));
    if (!attached_) {
        // Held while writing: the order is txn, detached state, history, state.
        auto d = detached_->lock();
        // The new container holds nothing yet, so no write can be an unchanged one: plain
        // values are recorded without the comparison, a run of them under one hold of the
        // locks (released before a child, whose copy takes them itself).
        std::optional<handler_detail::WriteHold> hold;
        if (d->content.entries.size() > 1) {
            // Every entry becomes a key of the new map: its room is made once.
            hold.emplace(txn, *h.attached_);
            auto m = state_as<MapState>(hold->state(), h.attached_->idx);
            // Making room only saves work, so a failed lookup is passed over here.
            if (m.has_value()) (*m)->reserve(d->content.entries.size());
        }
        // Entries are read in key byte order: the replay is the same on every run.
        for (const auto& [key, entry] : d->content.entries) {
            if (const auto* value = std::get_if<VeskValue>(&entry)) {
                if (value->is_container()) return fail(VeskError::arg_err(kInsertContainerValueText));
                // Opens the hold for a lone value, or again after a child has released it. With
                // a=1, b=child, c=2 the hold is taken before the loop, dropped at b and taken anew
                // at c.
                if (!hold.has_value()) hold.emplace(txn, *h.attached_);
                InternalString k(key);
                auto r = hold->record(OpContent(MapKeySet{k, *value}), OpHint(OpHint::MapSet{*value, k}));
                if (!r.has_value()) return fail(r.error());
            } else {
                hold.reset();
                // This map's detached lock stays held while the child is copied. The loop test in
                // insert_container keeps the descent from coming back to it.
                auto r = h.insert_container_with_txn(txn, key, std::get<Handler>(entry));
                if (!r.has_value()) return fail(r.error());
            }
        }
        hold.reset();
        // Set only once the entries are in, and also for an empty map; attached_copy reads it.
        d->attached = *h.attached_;
        return h;
    }
    auto value = handler_detail::attached_value(*attached_);
    if (!value.has_value()) return fail(value.error());
    // map points into value, and ordered below points at the map's entries, so value must stay
    // alive and unchanged until the loop ends.
    const VeskMapValue* map = value->as_map();
    if (map == nullptr) fatal("called `Option::unwrap()` on a `None` value: a map container whose value is no map");
    std::vector<const std::pair<const std::string, VeskValue>*> ordered;
    ordered.reserve(map->data->size());
    for (const auto& entry : *map->data) ordered.push_back(&entry);
    // Puts the entries in key byte order, as the detached path has them. Keys are unique, so no
    // tie needs settling.
    std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : ordered) {
        if (const auto child_id = entry->second.as_container()) {
            // The child is opened through the source's own attachment, since its id belongs there;
            // the insert then copies it into the parent's document.
            auto child = Handler::new_attached(*child_id, *attached_);
            if (!child.has_value()) return fail(child.error());
            auto r = h.insert_container_with_txn(txn, entry->first, std::move(*child));
            if (!r.has_value()) return fail(r.error());
        } else {
            auto r = h.insert_with_txn(txn, entry->first, entry->second);
            if (!r.has_value()) return fail(r.error());
        }
    }
    return h;
}

}  // namespace vesk
