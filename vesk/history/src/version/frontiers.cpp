#include "vesk/history/version/frontiers.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vesk/history/codec/compact.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {
void insert_max(Frontiers::Map& map, ID id) {
    auto [it, inserted] = map.emplace(id.peer, id.counter);
    if (!inserted && it->second < id.counter) it->second = id.counter;
}
}  // namespace

Frontiers Frontiers::from_ids(std::span<const ID> ids) {
    Frontiers f;
    if (ids.empty()) return f;
    if (ids.size() == 1) return Frontiers(ids[0]);
    auto map = std::make_shared<Map>();
    for (ID id : ids) insert_max(*map, id);
    f.v_ = std::move(map);
    f.normalise();
    return f;
}

std::size_t Frontiers::size() const noexcept {
    if (std::holds_alternative<std::monostate>(v_)) return 0;
    if (std::holds_alternative<ID>(v_)) return 1;
    return std::get<std::shared_ptr<Map>>(v_)->size();
}

std::vector<ID> Frontiers::ids() const {
    std::vector<ID> out;
    out.reserve(size());
    for_each([&](ID id) { out.push_back(id); });
    return out;
}

bool Frontiers::contains(ID id) const noexcept {
    if (const ID* s = std::get_if<ID>(&v_)) return *s == id;
    if (const auto* m = std::get_if<std::shared_ptr<Map>>(&v_)) {
        auto it = (*m)->find(id.peer);
        return it != (*m)->end() && it->second == id.counter;
    }
    return false;
}

Frontiers::Map& Frontiers::own_map() {
    auto& m = std::get<std::shared_ptr<Map>>(v_);
    if (m.use_count() != 1) m = std::make_shared<Map>(*m);
    return *m;
}

void Frontiers::normalise() {
    auto* m = std::get_if<std::shared_ptr<Map>>(&v_);
    if (m == nullptr) return;
    if ((*m)->empty()) {
        v_ = std::monostate{};
    } else if ((*m)->size() == 1) {
        auto [peer, c] = *(*m)->begin();
        v_ = ID{peer, c};
    }
}

void Frontiers::push(ID id) {
    if (std::holds_alternative<std::monostate>(v_)) {
        v_ = id;
        return;
    }
    if (ID* s = std::get_if<ID>(&v_)) {
        if (s->peer == id.peer) {
            if (s->counter < id.counter) *s = id;
            return;
        }
        auto map = std::make_shared<Map>();
        map->emplace(s->peer, s->counter);
        map->emplace(id.peer, id.counter);
        v_ = std::move(map);
        return;
    }
    insert_max(own_map(), id);
}

void Frontiers::remove(ID id) {
    if (ID* s = std::get_if<ID>(&v_)) {
        if (*s == id) v_ = std::monostate{};
        return;
    }
    auto* m = std::get_if<std::shared_ptr<Map>>(&v_);
    if (m == nullptr) return;
    auto it = (*m)->find(id.peer);
    if (it == (*m)->end() || it->second != id.counter) return;
    own_map().erase(id.peer);
    normalise();
}

void Frontiers::advance_past_other_change(ID last, const Frontiers& deps) {
    if (size() <= 8 && *this == deps) {
        v_ = last;
        return;
    }
    deps.for_each([this](ID d) { remove(d); });
    push(last);
}

bool operator==(const Frontiers& a, const Frontiers& b) {
    if (a.size() != b.size()) return false;
    if (a.size() == 0) return true;
    if (const ID* s = std::get_if<ID>(&a.v_)) return *s == *std::get_if<ID>(&b.v_);
    const auto& ma = std::get<std::shared_ptr<Frontiers::Map>>(a.v_);
    const auto& mb = std::get<std::shared_ptr<Frontiers::Map>>(b.v_);
    VESK_CHECK(ma->size() >= 2, "frontiers map form holds fewer than two entries");
    if (ma == mb) return true;
    for (const auto& [peer, c] : *ma) {
        auto it = mb->find(peer);
        if (it == mb->end() || it->second != c) return false;
    }
    return true;
}

ByteVec Frontiers::encode() const {
    std::vector<ID> sorted = ids();
    std::sort(sorted.begin(), sorted.end());
    ByteVec out;
    out.reserve(1 + sorted.size() * 8);
    compact::write_u64(out, sorted.size());
    for (ID id : sorted) compact::write_id(out, id);
    return out;
}

Result<Frontiers> Frontiers::decode(ByteSpan bytes) {
    auto error = [] { return fail(VeskError::decode_error("Decode Frontiers error")); };
    compact::Reader r(bytes);
    auto count = r.u64();
    if (!count.has_value()) return error();
    std::vector<ID> ids;
    ids.reserve(compact::reserve_bounded(*count, sizeof(ID), r.remaining()));
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto peer = r.u64();
        if (!peer.has_value()) return error();
        auto c = r.i32();
        if (!c.has_value()) return error();
        ids.push_back(ID{*peer, *c});
    }
    return from_ids(ids);
}

std::string debug_string(const Frontiers& f) {
    std::vector<ID> ids = f.ids();
    std::sort(ids.begin(), ids.end());
    return fmt::format("Frontiers([{}])", fmt::join(ids, ", "));
}

}  // namespace vesk
