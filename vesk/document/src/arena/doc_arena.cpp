/*
 * Hands out compact indices for container ids, value lists and text, so that operations can refer
 * to stored content by number or range. Container ids, values and text each sit behind a lock of
 * their own, and no method here holds two of them at once. A container's index is a base plus its
 * position, and that position also keys its depth and parent record. New ids enter through one
 * registration step; parents and depths are recorded when known, or asked of a resolver on demand.
 * A checkpoint notes the sizes of all three stores, and a rollback cuts them back to it.
 */
#include "vesk/document/arena/doc_arena.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

// Shared answer for data that refers to something the arena does not hold: an unresolvable parent
// or a value range out of bounds.
VeskError corruption() { return VeskError::of(VeskError::Kind::DecodeDataCorruptionError); }

}  // namespace

DocArena::DocArena() : str_(std::make_shared<PlainMutex<StrArena>>()) {}

// --- containers ---

std::uint32_t DocArena::position_of(const IdTables& t, ContainerIdx idx) {
    // Turns an index into a position in the tables. With base 100 and three containers, index 102
    // gives position 2, while 99 and 103 both fail the check. The first comparison has to come
    // first, since the unsigned subtraction would wrap for an index below the base.
    const std::uint32_t index = idx.to_index();
    VESK_CHECK(index >= t.base && index - t.base < t.containers.size(),
               fmt::format("{} is not in arena", debug_string(idx)));
    return index - t.base;
}

// Folds the 64-bit hash into 32 bits, so that both halves count: 0x0000000100000003 becomes 3 ^ 1
// = 2. Two ids may share a tag, so a tag alone never proves a match.
std::uint32_t DocArena::id_tag(const ContainerID& id) noexcept {
    const std::uint64_t h = std::hash<ContainerID>{}(id);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

std::optional<ContainerIdx> DocArena::find_locked(const IdTables& t, const ContainerID& id) {
    // The tag only narrows the search; the comparison with the stored id settles it, which keeps
    // ids with equal tags apart.
    const std::uint32_t pos = t.idx_by_id.find(id_tag(id), [&](std::uint32_t p) { return t.containers[p] == id; });
    if (pos == decltype(t.idx_by_id)::kNone) return std::nullopt;
    return ContainerIdx::from_index_and_type(t.base + pos, id.get_type());
}

// Returns the existing index for a known id, so registering twice is harmless. Needs the tables
// held for writing. The containers and depths lists must grow together, because both are read by
// the same position.
Result<ContainerIdx> DocArena::register_locked(IdTables& t, const ContainerID& id) {
    if (auto found = find_locked(t, id)) return *found;
    // Summed in 64 bits, so a high base cannot wrap round and slip under the limit.
    const std::uint64_t index = std::uint64_t{t.base} + t.containers.size();
    if (index >= kMaxContainers) {
        return ve_core::unexpected(VeskError::unknown("too many containers in one document"));
    }
    const ContainerIdx idx = ContainerIdx::from_index_and_type(static_cast<std::uint32_t>(index), id.get_type());
    const auto pos = static_cast<std::uint32_t>(t.containers.size());
    // Room in the index is asked for before the id is appended, so growth comes before the tables
    // start to change.
    t.idx_by_id.reserve(t.containers.size() + 1);
    t.containers.push_back(id);
    t.idx_by_id.insert(id_tag(id), pos);
    if (id.is_root()) {
        t.roots.push_back(idx);
        // An entry holding nullopt says "known to have no parent"; a missing entry says "parent
        // not known yet". Code that reads parents relies on the difference.
        t.parents.insert_or_assign(pos, std::nullopt);
        t.depths.push_back(1);
    } else {
        // Depth 0 stands for "not known", which is why roots start at 1.
        t.depths.push_back(0);
    }
    return idx;
}

Result<ContainerIdx> DocArena::id_to_idx(const ContainerID& id) {
    {
        // Known ids need only the shared hold. Another thread may register the same id between the
        // two holds, so register_locked looks it up again under the write hold.
        auto t = ids_.read();
        if (auto found = find_locked(*t, id)) return *found;
    }
    auto t = ids_.write();
    return register_locked(*t, id);
}

// Appends to `out` in the order of `ids`, under a single write hold. On an error the ids before
// the failing one stay registered and their indices stay in `out`.
Result<void> DocArena::ids_to_idxs(std::span<const ContainerID> ids, std::vector<ContainerIdx>& out) {
    auto t = ids_.write();
    // A long batch (every record of a loaded store) probes the index at random: the
    // slot of the id a few places ahead is asked for early, so the loads overlap.
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i + kAhead < ids.size()) t->idx_by_id.prefetch(id_tag(ids[i + kAhead]));
        const ContainerID& id = ids[i];
        auto idx = register_locked(*t, id);
        if (!idx.has_value()) return ve_core::unexpected(idx.error());
        out.push_back(*idx);
    }
    return {};
}

std::optional<ContainerIdx> DocArena::find_idx(const ContainerID& id) const {
    auto t = ids_.read();
    return find_locked(*t, id);
}

std::optional<ContainerID> DocArena::idx_to_id(ContainerIdx idx) const {
    auto t = ids_.read();
    const std::uint32_t index = idx.to_index();
    // Unlike position_of, an index outside the arena is an ordinary answer here, not a failed
    // check.
    if (index < t->base || index - t->base >= t->containers.size()) return std::nullopt;
    return t->containers[index - t->base];
}

std::uint32_t DocArena::container_count() const {
    auto t = ids_.read();
    return static_cast<std::uint32_t>(t->containers.size());
}

void DocArena::reserve_containers(std::size_t more) {
    auto t = ids_.write();
    // Capped at the container limit, so an oversized count from the caller cannot ask for more
    // room than could ever be used.
    const std::size_t want = std::min<std::size_t>(t->containers.size() + more, kMaxContainers);
    t->containers.reserve(want);
    t->depths.reserve(want);
    t->idx_by_id.reserve(want);
}

// Answers from the tables if it can, otherwise asks the resolver and records what it says, so the
// next call finds it. An empty optional inside a successful result means the container is a root.
Result<std::optional<ContainerIdx>> DocArena::get_parent(ContainerIdx idx) {
    ContainerID id = ContainerID::normal(0, 0, ContainerType::Map);
    std::shared_ptr<const ParentResolver> resolver;
    {
        auto t = ids_.read();
        const std::uint32_t pos = position_of(*t, idx);
        id = t->containers[pos];
        if (id.is_root()) return std::optional<ContainerIdx>{};
        if (auto found = t->parents.find(pos)) return *found;
        // Sharing ownership keeps the resolver alive after the hold ends, even if
        // set_parent_resolver replaces it meanwhile. The hold must end first, as id_to_idx and
        // set_parent below take the tables for writing.
        resolver = t->resolver;
    }
    // Neither recorded nor resolvable: an op named a container that no op created.
    if (!resolver) return ve_core::unexpected(corruption());
    std::optional<ContainerID> parent_id = (*resolver)(id);
    if (!parent_id.has_value()) return ve_core::unexpected(corruption());
    auto parent = id_to_idx(*parent_id);
    if (!parent.has_value()) return ve_core::unexpected(parent.error());
    set_parent(idx, *parent);
    return std::optional<ContainerIdx>{*parent};
}

void DocArena::set_parent(ContainerIdx child, ContainerIdx parent) {
    auto t = ids_.write();
    set_parent_locked(*t, child, parent);
}

void DocArena::set_parent_locked(IdTables& t, ContainerIdx child, ContainerIdx parent) {
    const std::uint32_t pos = position_of(t, child);
    (void)position_of(t, parent);
    // Both positions were checked above, so a bad parent index leaves no record behind. A parent
    // recorded earlier is replaced.
    t.parents.insert_or_assign(pos, parent);
    const std::uint16_t d = depth_locked(t, parent);
    // An unknown parent depth leaves the child unknown too, to be worked out later. Otherwise a
    // child of a root gets 1 + 1 = 2, and very deep chains stay at 0xFFFF instead of wrapping to
    // 0, which would read as unknown.
    t.depths[pos] = d == 0 ? 0 : static_cast<std::uint16_t>(std::min<std::uint32_t>(d + 1u, 0xFFFF));
}

std::uint16_t DocArena::get_depth(ContainerIdx idx) {
    {
        // Nearly every call finds the depth cached: a shared hold is enough for it.
        auto t = ids_.read();
        const std::uint32_t pos = position_of(*t, idx);
        if (pos < t->depths.size() && t->depths[pos] != 0) return t->depths[pos];
    }
    auto t = ids_.write();
    return depth_locked(*t, idx);
}

void DocArena::get_depths(std::span<const ContainerIdx> idxs, std::span<std::uint16_t> out) {
    VESK_CHECK(idxs.size() == out.size(), "get_depths: one depth per index");
    // The first pass copies all cached depths under one shared hold. Gaps are filled after it
    // ends, since get_depth takes its own hold and may need to write. An entry still 0 afterwards
    // could not be resolved.
    bool missing = false;
    {
        auto t = ids_.read();
        for (std::size_t i = 0; i < idxs.size(); ++i) {
            const std::uint32_t pos = position_of(*t, idxs[i]);
            out[i] = pos < t->depths.size() ? t->depths[pos] : 0;
            missing = missing || out[i] == 0;
        }
    }
    if (!missing) return;
    for (std::size_t i = 0; i < idxs.size(); ++i) {
        if (out[i] == 0) out[i] = get_depth(idxs[i]);
    }
}

// Returns 0 if the chain is cyclic or cannot be resolved, and then caches nothing for the
// containers walked. The resolver runs under the caller's write hold, unlike in get_parent.
std::uint16_t DocArena::depth_locked(IdTables& t, ContainerIdx idx) {
    // Walk up to the first container whose depth is known, then fill the chain in
    // downwards. Iterative, and bounded by the number of containers, so a long or
    // cyclic parent chain from a crafted update neither overflows the stack nor loops.
    std::vector<std::uint32_t> chain;
    std::uint32_t pos = position_of(t, idx);
    std::uint32_t known = 0;
    while (true) {
        if (t.depths[pos] != 0) {
            known = t.depths[pos];
            break;
        }
        // A walk with more steps than there are containers must have met one of them twice.
        if (chain.size() > t.containers.size()) return 0;  // a cycle
        const auto found = t.parents.find(pos);
        std::optional<ContainerIdx> parent;
        if (found.has_value()) {
            if (!found->has_value()) {
                t.depths[pos] = 1;
                known = 1;
                break;
            }
            parent = *found;
        } else if (t.containers[pos].is_root()) {
            t.depths[pos] = 1;
            known = 1;
            break;
        } else {
            if (!t.resolver) return 0;
            std::optional<ContainerID> parent_id = (*t.resolver)(t.containers[pos]);
            if (!parent_id.has_value()) return 0;
            auto registered = register_locked(t, *parent_id);
            if (!registered.has_value()) return 0;
            // This link serves the walk only: it is not added to the parent records, so a later
            // get_parent asks the resolver itself.
            parent = *registered;
            if (parent_id->is_root()) {
                const std::uint32_t ppos = position_of(t, *parent);
                t.parents.try_emplace(ppos, std::nullopt);
                if (t.depths[ppos] == 0) t.depths[ppos] = 1;
            }
        }
        chain.push_back(pos);
        pos = position_of(t, *parent);
    }
    // `pos` has depth `known`; each container of the chain is one deeper than the next.
    std::uint32_t d = known;
    // Goes from the container nearest the known one back to the one asked for. If A lies in B and
    // B in a root of depth 1, the chain is [A, B]: B gets 2, then A gets 3, which is returned.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        d = std::min<std::uint32_t>(d + 1, 0xFFFF);
        t.depths[*it] = static_cast<std::uint16_t>(d);
    }
    return static_cast<std::uint16_t>(d);
}

std::vector<ContainerIdx> DocArena::root_containers() const {
    auto t = ids_.read();
    return t->roots;
}

// A child that is already registered keeps its index but takes the new parent.
Result<ContainerIdx> DocArena::register_child(ContainerIdx parent, const ContainerID& child) {
    // One hold of the tables for both steps: a container created by an op is new.
    auto t = ids_.write();
    auto idx = register_locked(*t, child);
    if (!idx.has_value()) return idx;
    set_parent_locked(*t, *idx, parent);
    return idx;
}

void DocArena::set_parent_resolver(ParentResolver resolver) {
    auto t = ids_.write();
    // An empty function is stored as null, so the callers' plain pointer test covers both "never
    // set" and "cleared".
    t->resolver = resolver ? std::make_shared<const ParentResolver>(std::move(resolver)) : nullptr;
}

// --- values ---

namespace {

// The slice `n` values appended after the `held` ones take; none past the arena's range.
Result<SliceRange> next_values(std::uint32_t base, std::size_t held, std::size_t n) {
    const std::uint64_t start = std::uint64_t{base} + held;
    // The end is exclusive and must stay below kMaxValues. With base 0, 5 values held and 3 to
    // add, the range is 5 to 8.
    if (start + n >= DocArena::kMaxValues) {
        return ve_core::unexpected(VeskError::unknown("too many values in one document"));
    }
    return SliceRange{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(start + n)};
}

}  // namespace

Result<SliceRange> DocArena::alloc_values(VeskValueList values) {
    auto v = values_.lock();
    // The range is worked out and filled under one hold, so two callers can never be given the
    // same positions. A refused list adds nothing.
    auto range = next_values(v->base, v->values.size(), values.size());
    if (range.has_value()) {
        v->values.insert(v->values.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    }
    return range;
}

Result<SliceRange> DocArena::alloc_values(std::span<const VeskValue> values) {
    // Copied straight into place: no list of its own in between.
    auto v = values_.lock();
    auto range = next_values(v->base, v->values.size(), values.size());
    if (range.has_value()) v->values.insert(v->values.end(), values.begin(), values.end());
    return range;
}

std::optional<VeskValue> DocArena::get_value(std::uint32_t pos) const {
    auto v = values_.lock();
    if (pos < v->base || pos - v->base >= v->values.size()) return std::nullopt;
    return v->values[pos - v->base];
}

Result<VeskValueList> DocArena::get_values(std::uint32_t start, std::uint32_t end) const {
    auto v = values_.lock();
    // With start checked against both end and the base, end - base cannot wrap. An empty range
    // inside the bounds gives an empty list. With base 10 and 4 values, 12 to 14 returns the last
    // two.
    if (start > end || start < v->base || end - v->base > v->values.size()) return ve_core::unexpected(corruption());
    const auto* first = v->values.data() + (start - v->base);
    return VeskValueList(first, first + (end - start));
}

std::uint32_t DocArena::value_count() const {
    auto v = values_.lock();
    return static_cast<std::uint32_t>(v->values.size());
}

// --- text ---

Result<StrArena::Stored> DocArena::alloc_str(std::string_view text) {
    // The text is checked for valid UTF-8 and refused if it fails; alloc_valid_str skips that
    // check, so its caller must already know the text is valid.
    auto s = str_->lock();
    return s->alloc(text);
}

Result<StrArena::Stored> DocArena::alloc_valid_str(std::string_view text) {
    auto s = str_->lock();
    return s->alloc_valid(text);
}

Result<BytesSlice> DocArena::slice_by_unicode(std::uint32_t start, std::uint32_t end) const {
    auto s = str_->lock();
    return s->slice_by_unicode(start, end);
}

// --- whole arena ---

bool DocArena::is_empty() const {
    {
        auto s = str_->lock();
        if (!s->is_empty()) return false;
    }
    return value_count() == 0;
}

// Reads the stores one after another, so the sizes belong together only if nothing is added in
// between.
ArenaCheckpoint DocArena::checkpoint() const {
    ArenaCheckpoint cp;
    {
        auto t = ids_.read();
        cp.container_count = static_cast<std::uint32_t>(t->containers.size());
        cp.root_count = static_cast<std::uint32_t>(t->roots.size());
    }
    cp.value_count = value_count();
    {
        auto s = str_->lock();
        cp.str_len = s->byte_len();
        cp.str_index_len = static_cast<std::uint32_t>(s->index().size());
        cp.utf8_total = s->utf8_total();
        cp.utf16_total = s->utf16_total();
        cp.unicode_total = s->unicode_total();
    }
    return cp;
}

std::uint32_t DocArena::first_index_after(const ArenaCheckpoint& cp) const { return ids_.read()->base + cp.container_count; }

// Drops whatever was added after the checkpoint. Indices and ranges handed out since then must not
// be used again, because the next additions receive the same numbers.
void DocArena::rollback(const ArenaCheckpoint& cp) {
    {
        auto t = ids_.write();
        VESK_CHECK(cp.container_count <= t->containers.size(),
                   "rollback to a checkpoint with more containers than exist");
        // Must run before the ids are erased, since each tag is computed from its id. With 5
        // containers and a checkpoint of 3, positions 3 and 4 leave the index.
        for (std::size_t i = cp.container_count; i < t->containers.size(); ++i) {
            t->idx_by_id.erase(id_tag(t->containers[i]), static_cast<std::uint32_t>(i));
        }
        t->containers.erase(t->containers.begin() + cp.container_count, t->containers.end());
        t->depths.resize(cp.container_count);
        if (t->roots.size() > cp.root_count) t->roots.erase(t->roots.begin() + cp.root_count, t->roots.end());
        const std::uint32_t limit = cp.container_count;
        const std::uint32_t base = t->base;
        // The limit is a position, without the base, because parent records are keyed by position.
        t->parents.forget_from(limit, base);
    }
    {
        auto v = values_.lock();
        if (v->values.size() > cp.value_count) v->values.resize(cp.value_count);
    }
    {
        auto s = str_->lock();
        s->rollback(cp);
    }
}

// Moves raw list values or text into the arena and returns an op that refers to them by range or
// slice; other content passes through unchanged. On an error nothing has been stored.
Result<OpContent> DocArena::prepare_op_content(RawOpContent raw) {
    if (auto* ins = std::get_if<RawListInsert>(&raw.v)) {
        auto range = alloc_values(std::move(ins->values));
        if (!range.has_value()) return ve_core::unexpected(range.error());
        return OpContent(ListOp::Insert{*range, ins->pos});
    }
    if (auto* text = std::get_if<RawTextInsert>(&raw.v)) {
        auto stored = alloc_str(text->text);
        if (!stored.has_value()) return ve_core::unexpected(stored.error());
        // Swapping with an empty string frees the raw buffer now, as the arena holds its own copy.
        std::string().swap(text->text);
        // The length is counted in Unicode characters, not bytes: two characters stored at 10 to
        // 12 give 2, even if they take 3 bytes.
        return OpContent(ListOp::InsertText{std::move(stored->slice), stored->unicode_start,
                                            stored->unicode_end - stored->unicode_start, text->pos});
    }
    return std::move(std::get<OpContent>(raw.v));
}

void DocArena::set_index_base_for_test(std::uint32_t container_base, std::uint32_t value_base) {
    {
        // Positions do not move, but indices handed out under the old base would now point
        // elsewhere, so this belongs before anything is registered.
        auto t = ids_.write();
        t->base = container_base;
    }
    auto v = values_.lock();
    v->base = value_base;
}

}  // namespace vesk
