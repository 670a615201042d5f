#include "vesk/containers/map/map_state.hpp"

#include <algorithm>
#include <bit>
#include <span>
#include <string_view>
#include <utility>

#include "vesk/history/codec/compact.hpp"
#include "vesk/primitives/array_vec.hpp"
#include "vesk/primitives/fatal.hpp"
#include "vesk/primitives/hash.hpp"
#include "vesk/primitives/prefetch.hpp"

namespace vesk {

namespace {

// The texts an InternalString keeps inside its word (no table, no lock).
constexpr std::size_t kInlineKeyBytes = 7;

VeskError map_value_failed() { return VeskError::decode_error("Decode map value failed"); }
VeskError deleted_keys_failed() { return VeskError::decode_error("Decode map keys_with_none_value failed"); }
VeskError map_state_failed() { return VeskError::decode_error("Decode map state failed"); }

// Peers in order of first use. A map rarely has many writers: the first sixteen sit
// on the stack and are found by a scan; beyond them a hash index takes over.
class PeerTable {
public:
    std::uint64_t index_of(PeerID p) {
        for (std::size_t i = 0; i < small_.size(); ++i) {
            if (small_[i] == p) return i;
        }
        if (!small_.full()) {
            small_.push_back(p);
            return small_.size() - 1;
        }
        auto [it, fresh] = index_.try_emplace(p, small_.size() + large_.size());
        if (fresh) large_.push_back(p);
        return it->second;
    }
    void write(ByteVec& out) const {
        compact::write_u64(out, small_.size() + large_.size());
        for (PeerID p : small_) write_peer(out, p);
        for (PeerID p : large_) write_peer(out, p);
    }

private:
    static void write_peer(ByteVec& out, PeerID p) {
        for (int b = 0; b < 8; ++b) out.push_back(static_cast<std::uint8_t>(p >> (8 * b)));
    }
    ArrayVec<PeerID, 16> small_;
    std::vector<PeerID> large_;
    std::unordered_map<PeerID, std::uint64_t> index_;
};

// A key to sort with its first eight bytes inline: most comparisons of a large map's
// keys end there, without reaching the key bytes spread over the heap.
struct SortKey {
    std::uint64_t prefix = 0;
    std::string_view key;
    const VeskValue* value = nullptr;

    static SortKey of(std::string_view key, const VeskValue* value) {
        std::uint64_t p = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            p <<= 8;
            if (i < key.size()) p |= static_cast<std::uint8_t>(key[i]);
        }
        return SortKey{p, key, value};
    }
    // Byte order, a proper prefix first: equal prefixes fall back to the whole keys
    // (a short key padded with zero bytes ties with its extensions there).
    friend bool operator<(const SortKey& a, const SortKey& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return a.key < b.key;
    }
};

// A generous size guess for one value, so that encoding reserves its buffer once.
std::size_t size_hint(const VeskValue& v) {
    if (const auto* s = v.as_string()) return s->data->size() + 10;
    if (const auto* b = v.as_binary()) return b->data->size() + 10;
    if (const auto* l = v.as_list()) {
        std::size_t n = 10;
        for (const VeskValue& x : *l->data) n += size_hint(x);
        return n;
    }
    if (const auto* m = v.as_map()) {
        std::size_t n = 10;
        for (const auto& [k, x] : *m->data) n += k.size() + 10 + size_hint(x);
        return n;
    }
    if (const auto c = v.as_container()) return 24 + (c->is_root() ? c->name().size() : 0);
    return 10;
}

}  // namespace

// --- the hashed index ---

template <class Key>
std::uint32_t MapState::find_pos(const Key& key, std::uint32_t tag) const {
    if (index_.empty()) return scan_for(key);
    return index_.find(tag, [&](std::uint32_t pos) { return slots_[pos].first == key; });
}

template <class Key>
std::uint32_t MapState::scan_for(const Key& key) const {
    for (std::uint32_t pos = 0; pos < slots_.size(); ++pos) {
        if (slots_[pos].first == key) return pos;
    }
    return kNone;
}

std::uint32_t MapState::find_pos(const InternalString& key) const {
    if (index_.empty()) return scan_for(key);
    return find_pos(key, Index::tag_of(key.hash()));
}

void MapState::reserve_keys(std::size_t n) {
    if (index_.empty()) {
        if (n <= kScannedKeys) return;
        // Past a few keys the hashed index takes over, for the keys already there too.
        index_.reserve(n);
        for (std::uint32_t pos = 0; pos < slots_.size(); ++pos) index_.insert(Index::tag_of(slots_[pos].first.hash()), pos);
        return;
    }
    index_.reserve(n);
}

namespace {

// The entry at a found position (none when absent). Keys are often read or rewritten
// in the order they were added (a record saved field by field), and entries sit in
// that order: the next two entries start loading, so the read after next finds its
// entry in cache without waiting on it.
const MapValue* entry_at(const MapState::Slots& slots, std::uint32_t pos) {
    if (pos == SlotIndex<8>::kNone) return nullptr;
    const std::size_t end = std::min<std::size_t>(slots.size(), std::size_t{pos} + 3);
    for (std::size_t at = std::size_t{pos} + 1; at < end; ++at) {
        const auto* next = reinterpret_cast<const char*>(slots.data() + at);
        prefetch_read(next);
        prefetch_read(next + sizeof(MapState::Entry) - 1);
    }
    return &slots[pos].second;
}

}  // namespace

template <class Key>
std::uint32_t MapState::at_hint(const Key& key) const {
    const std::uint32_t hint = next_hint_;
    return hint < slots_.size() && slots_[hint].first == key ? hint : kNone;
}

const MapValue* MapState::found_at(std::uint32_t pos) const {
    if (pos != kNone) next_hint_ = pos + 1;
    return entry_at(slots_, pos);
}

const MapValue* MapState::get(const InternalString& key) const {
    std::uint32_t pos = at_hint(key);
    if (pos == kNone) pos = find_pos(key);
    return found_at(pos);
}

const MapValue* MapState::get(std::string_view key) const {
    // A short key fits one word: compared as a word, without reading key bytes.
    if (key.size() <= kInlineKeyBytes) return get(InternalString(key));
    std::uint32_t pos = at_hint(key);
    if (pos == kNone) pos = index_.empty() ? scan_for(key) : find_pos(key, Index::tag_of(hash_bytes(key)));
    return found_at(pos);
}

void MapState::reserve(std::size_t n) {
    slots_.reserve(n);
    reserve_keys(n);
}

std::uint32_t MapState::append(InternalString key, MapValue value) {
    // The list of a state's keys cannot pass 2^32 − 1 entries: positions are 32-bit.
    VESK_CHECK(slots_.size() < kNone - 1, "a map state holds at most 2^32 - 2 keys");
    reserve_keys(slots_.size() + 1);
    const auto pos = static_cast<std::uint32_t>(slots_.size());
    if (!index_.empty()) index_.insert(Index::tag_of(key.hash()), pos);
    slots_.emplace_back(std::move(key), std::move(value));
    return pos;
}

void MapState::remove_at(std::uint32_t pos) {
    const bool indexed = !index_.empty();
    if (indexed) index_.erase(Index::tag_of(slots_[pos].first.hash()), pos);
    // The last entry takes the freed place; its index slot follows it.
    const auto last = static_cast<std::uint32_t>(slots_.size() - 1);
    if (pos != last) {
        if (indexed) index_.repoint(Index::tag_of(slots_[last].first.hash()), last, pos);
        slots_[pos] = std::move(slots_[last]);
    }
    slots_.pop_back();
    order_whole_ = false;
}

void MapState::ensure_order() const {
    auto by_key = [this](std::uint32_t a, std::uint32_t b) { return slots_[a].first < slots_[b].first; };
    if (!order_whole_) {
        order_.resize(slots_.size());
        for (std::uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
        std::sort(order_.begin(), order_.end(), by_key);
        order_whole_ = true;
        return;
    }
    const std::size_t sorted = order_.size();
    if (sorted == slots_.size()) return;
    // Keys are only appended between removals: the new ones are positions sorted..n.
    order_.reserve(slots_.size());
    for (auto i = static_cast<std::uint32_t>(sorted); i < slots_.size(); ++i) order_.push_back(i);
    const auto mid = order_.begin() + static_cast<std::ptrdiff_t>(sorted);
    std::sort(mid, order_.end(), by_key);
    std::inplace_merge(order_.begin(), mid, order_.end(), by_key);
}

MapState::OrderedEntries MapState::entries() const {
    ensure_order();
    return OrderedEntries(slots_.data(), order_);
}

VeskValue MapState::get_value() const {
    VeskValueMap out;
    out.reserve(slots_.size());
    for (const auto& [key, entry] : entries()) {
        if (entry.value.has_value()) out.emplace(std::string(key.as_str()), *entry.value);
    }
    return VeskValue::map(std::move(out));
}

bool MapState::contains_child(const ContainerID& id) const {
    const InternalString* key = child_index_.find(id);
    if (key == nullptr) return false;
    const MapValue* entry = get(*key);
    if (entry == nullptr || !entry->value.has_value()) return false;
    const std::optional<ContainerID> held = entry->value->as_container();
    return held.has_value() && *held == id;
}

std::vector<ContainerID> MapState::apply_local_op(const RawOpContent& content, IdFull id) {
    const auto* stored = std::get_if<OpContent>(&content.v);
    const MapKeySet* set = stored != nullptr ? stored->as_map() : nullptr;
    if (set == nullptr) fatal("internal error: entered unreachable code: a map state takes map writes only");
    std::vector<ContainerID> replaced;
    const std::optional<ContainerID> now = set->value.has_value() ? set->value->as_container() : std::nullopt;
    if (now.has_value()) child_index_.insert_or_assign(*now, set->key);
    // One lookup serves the check of what the key held and the write.
    std::uint32_t pos = at_hint(set->key);
    if (pos == kNone) pos = find_pos(set->key);
    MapValue value{set->value, id.peer, id.lamport};
    if (pos == kNone) {
        append(set->key, std::move(value));
        return replaced;
    }
    next_hint_ = pos + 1;
    MapValue& old = slots_[pos].second;
    if (old.value.has_value()) {
        if (const auto c = old.value->as_container(); c.has_value() && (!now.has_value() || *now != *c)) {
            replaced.push_back(*c);
        }
    }
    old = std::move(value);
    return replaced;
}

Result<ResolvedMapDelta> MapState::apply_diff(const MapRawDiff& diff, DocAccess& doc, DiffMode mode) {
    ResolvedMapDelta event;
    auto r = apply_diff_into(diff, doc, mode, &event);
    if (!r.has_value()) return ve_core::unexpected(r.error());
    return event;
}

Result<void> MapState::apply_diff_into(const MapRawDiff& diff, DocAccess& doc, DiffMode mode, ResolvedMapDelta* event) {
    // First decide and convert everything (the only steps that can fail), then store.
    // Each key is looked up once: the position found first is used to store, unless a
    // removal has moved entries since.
    struct Pending {
        const InternalString* key;
        const MapRawChange* change;
        std::uint32_t pos;
    };
    // Most diffs name a few keys: those are kept on the stack.
    constexpr std::size_t kFew = 8;
    const bool few = diff.updated.size() <= kFew;
    ArrayVec<Pending, kFew> few_pending;
    std::vector<Pending> many_pending;
    if (!few) many_pending.reserve(diff.updated.size());
    auto keep = [&](Pending p) {
        if (few) {
            few_pending.push_back(p);
        } else {
            many_pending.push_back(p);
        }
    };
    ChildRefMaker maker(doc);
    std::size_t fresh = 0;
    for (const auto& [key, raw] : diff.updated) {
        const std::uint32_t pos = find_pos(key);
        if (std::holds_alternative<MapRemove>(raw)) {
            VESK_CHECK(mode == DiffMode::Checkout, "assertion failed: mode == DiffMode::Checkout");
            if (event != nullptr) {
                event->updated.emplace_hint(event->updated.end(), key, ResolvedMapValue{std::nullopt, IdLp{0, 0xFFFFFFFFu}});
            }
            keep(Pending{&key, &raw, pos});
            continue;
        }
        const MapValue& v = std::get<MapValue>(raw);
        if (mode == DiffMode::Import || mode == DiffMode::ImportGreaterUpdates) {
            if (pos != kNone && slots_[pos].second.idlp() > v.idlp()) continue;
        }
        // Converting registers a child container, which happens with or without an event.
        ResolvedMapValue resolved{std::nullopt, v.idlp()};
        if (v.value.has_value()) {
            auto c = maker.to_value_or_child(*v.value);
            if (!c.has_value()) return ve_core::unexpected(c.error());
            resolved.value = std::move(*c);
        }
        // A write that leaves the value as it is (a newer stamp only) tells no one.
        const bool same_view = pos != kNone && slots_[pos].second.value.has_value() == v.value.has_value() &&
                               (!v.value.has_value() || *slots_[pos].second.value == *v.value);
        if (event != nullptr && !same_view) event->updated.emplace_hint(event->updated.end(), key, std::move(resolved));
        keep(Pending{&key, &raw, pos});
        if (pos == kNone) ++fresh;
    }
    if (fresh > 1) {
        // Room for the new keys at once (removals only free room), growing
        // geometrically so that many small diffs still append in amortised time.
        const std::size_t need = slots_.size() + fresh;
        if (slots_.capacity() < need) slots_.reserve(std::max(need, 2 * slots_.capacity()));
        reserve_keys(need);
    }
    const std::span<const Pending> pending =
        few ? std::span<const Pending>(few_pending.data(), few_pending.size()) : std::span<const Pending>(many_pending);
    bool moved = false;
    for (const Pending& p : pending) {
        const std::uint32_t pos = moved ? find_pos(*p.key) : p.pos;
        if (std::holds_alternative<MapRemove>(*p.change)) {
            if (pos != kNone) {
                remove_at(pos);
                moved = true;
            }
            continue;
        }
        const MapValue& v = std::get<MapValue>(*p.change);
        if (v.value.has_value()) {
            if (const auto c = v.value->as_container()) child_index_.insert_or_assign(*c, *p.key);
        }
        if (pos != kNone) {
            slots_[pos].second = v;
        } else {
            append(*p.key, v);
        }
    }
    return {};
}

Result<ResolvedMapDelta> MapState::to_diff(DocAccess& doc) const {
    ChildRefMaker maker(doc);
    ResolvedMapDelta event;
    for (const auto& [key, entry] : entries()) {
        ResolvedMapValue resolved{std::nullopt, entry.idlp()};
        if (entry.value.has_value()) {
            auto c = maker.to_value_or_child(*entry.value);
            if (!c.has_value()) return ve_core::unexpected(c.error());
            resolved.value = std::move(*c);
        }
        event.updated.emplace_hint(event.updated.end(), key, std::move(resolved));
    }
    return event;
}

// --- stored form ---

void MapState::encode_value_part(ByteVec& out) const {
    std::size_t live = 0;
    std::size_t hint = 10;
    for (const auto& [key, entry] : entries()) {
        hint += key.size() + 12;
        if (entry.value.has_value()) {
            ++live;
            hint += size_hint(*entry.value);
        }
    }
    out.reserve(out.size() + hint);
    compact::write_u64(out, live);
    // Key byte order, so that equal maps give equal bytes.
    for (const auto& [key, entry] : entries()) {
        if (!entry.value.has_value()) continue;
        compact::write_str(out, key.as_str());
        compact::write_value(out, *entry.value);
    }
}

void MapState::encode_state_part(ByteVec& out) const {
    std::size_t deleted = 0;
    for (const auto& [key, entry] : entries()) {
        if (!entry.value.has_value()) ++deleted;
    }
    compact::write_u64(out, deleted);
    for (const auto& [key, entry] : entries()) {
        if (!entry.value.has_value()) compact::write_str(out, key.as_str());
    }
    PeerTable peers;
    for (const auto& [key, entry] : entries()) peers.index_of(entry.peer);
    peers.write(out);
    for (const auto& [key, entry] : entries()) {
        compact::write_u64(out, peers.index_of(entry.peer));
        compact::write_u64(out, entry.lamp);
    }
}

void MapState::encode(ByteVec& out) const {
    encode_value_part(out);
    encode_state_part(out);
}

Result<std::pair<VeskValue, std::size_t>> MapState::decode_value(ByteSpan value_part) {
    compact::Reader r(value_part);
    auto n = r.u64();
    if (!n.has_value()) return ve_core::unexpected(map_value_failed());
    VeskValueMap map;
    map.reserve(compact::reserve_bounded(*n, sizeof(VeskValueMap::value_type), r.remaining()));
    for (std::uint64_t i = 0; i < *n; ++i) {
        auto key = r.str();
        if (!key.has_value()) return ve_core::unexpected(map_value_failed());
        auto v = compact::read_value(r);
        if (!v.has_value()) {
            if (v.error().kind() == VeskError::Kind::DecodeDataCorruptionError) return ve_core::unexpected(v.error());
            return ve_core::unexpected(map_value_failed());
        }
        // The writer lists each key once; a repeated key is not a stored map.
        if (!map.emplace(std::string(*key), std::move(*v)).second) return ve_core::unexpected(map_value_failed());
    }
    return std::pair<VeskValue, std::size_t>(VeskValue::map(std::move(map)), value_part.size() - r.remaining());
}

Result<MapState> MapState::decode(ContainerIdx idx, const VeskValue& value, ByteSpan state_part) {
    const VeskMapValue* map = value.as_map();
    if (map == nullptr) return ve_core::unexpected(map_value_failed());
    compact::Reader r(state_part);

    auto deleted_count = r.u64();
    if (!deleted_count.has_value()) return ve_core::unexpected(deleted_keys_failed());
    // Every key, live (with its value) or deleted (null), to be put in byte order.
    std::vector<SortKey> keys;
    keys.reserve(map->data->size() +
                 compact::reserve_bounded(*deleted_count, sizeof(keys[0]), r.remaining()));
    for (std::uint64_t i = 0; i < *deleted_count; ++i) {
        auto key = r.str();
        if (!key.has_value()) return ve_core::unexpected(deleted_keys_failed());
        keys.push_back(SortKey::of(*key, nullptr));
    }

    auto peer_count = r.u64();
    if (!peer_count.has_value()) return ve_core::unexpected(map_state_failed());
    std::vector<PeerID> peers;
    peers.reserve(compact::reserve_bounded(*peer_count, 8, r.remaining()));
    for (std::uint64_t i = 0; i < *peer_count; ++i) {
        auto b = r.take(8);
        if (!b.has_value()) return ve_core::unexpected(map_state_failed());
        PeerID p = 0;
        for (int k = 0; k < 8; ++k) p |= static_cast<PeerID>((*b)[static_cast<std::size_t>(k)]) << (8 * k);
        peers.push_back(p);
    }

    for (const auto& [k, v] : *map->data) keys.push_back(SortKey::of(k, &v));
    std::sort(keys.begin(), keys.end());
    for (std::size_t i = 1; i < keys.size(); ++i) {
        // Listed twice, or both live and deleted.
        if (keys[i].key == keys[i - 1].key) return ve_core::unexpected(map_state_failed());
    }

    MapState state(idx);
    state.slots_.reserve(keys.size());
    for (const auto& [prefix, key, v] : keys) {
        auto pi = r.u64();
        if (!pi.has_value() || *pi >= peers.size()) return ve_core::unexpected(map_state_failed());
        auto lamp = r.u32();
        if (!lamp.has_value()) return ve_core::unexpected(map_state_failed());
        MapValue entry{std::nullopt, peers[static_cast<std::size_t>(*pi)], *lamp};
        if (v != nullptr) entry.value = *v;
        InternalString k(key);
        if (v != nullptr) {
            if (const auto c = v->as_container()) state.child_index_.insert_or_assign(*c, k);
        }
        state.append(std::move(k), std::move(entry));
    }
    // Appended in byte order: the ordered view is the positions as they are.
    state.order_.resize(state.slots_.size());
    for (std::uint32_t i = 0; i < state.order_.size(); ++i) state.order_[i] = i;
    return state;
}

}  // namespace vesk
