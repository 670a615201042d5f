#pragma once
// The registry of one document: container ids (each with its ContainerIdx, parent and
// depth), the values of list insertions and the text of text insertions, so that ops
// carry only positions into them. Three independently locked parts (id tables behind a
// read-write lock, the value table and the text store each behind a mutex); no
// operation holds two of them at once, and none takes a document lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesk/document/arena/str_arena.hpp"
#include "vesk/document/sync/plain_lock.hpp"
#include "vesk/history/change/list_op.hpp"
#include "vesk/history/change/op.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/slot_index.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

// The sizes of an arena at one moment; rollback returns to them.
struct ArenaCheckpoint {
    std::uint32_t str_len = 0;
    std::uint32_t str_index_len = 0;
    std::uint32_t utf8_total = 0;
    std::uint32_t utf16_total = 0;
    std::uint32_t unicode_total = 0;
    std::uint32_t container_count = 0;
    std::uint32_t root_count = 0;
    std::uint32_t value_count = 0;
    friend constexpr bool operator==(const ArenaCheckpoint&, const ArenaCheckpoint&) = default;
};

// Given a container's id, its parent's id (none: unknown). Installed by the container
// store when it loads a snapshot; it must not use the arena.
using ParentResolver = std::function<std::optional<ContainerID>(const ContainerID&)>;

class DocArena {
public:
    // At most this many containers: the index part of a ContainerIdx has 27 bits.
    static constexpr std::uint32_t kMaxContainers = 1u << 27;
    // The value table stays below the unknown-values marker.
    static constexpr std::uint32_t kMaxValues = UNKNOWN_START;

    DocArena();
    DocArena(const DocArena&) = delete;
    DocArena& operator=(const DocArena&) = delete;

    // --- containers ---

    // The id's index, registering it first when new. Refused ("too many containers in
    // one document", nothing changed) when 2^27 containers exist.
    Result<ContainerIdx> id_to_idx(const ContainerID& id);
    // id_to_idx of each id, appended to `out`, under one exclusive hold (a loader
    // registering every record at once). Stops at the first id that cannot be
    // registered; the ones before it stay registered.
    Result<void> ids_to_idxs(std::span<const ContainerID> ids, std::vector<ContainerIdx>& out);
    std::optional<ContainerIdx> find_idx(const ContainerID& id) const;
    // A copy of the id (with its full kind); none beyond the registered containers.
    std::optional<ContainerID> idx_to_id(ContainerIdx idx) const;
    std::uint32_t container_count() const;
    // Room for `more` registrations (a loader that knows its record count).
    void reserve_containers(std::size_t more);
    // The parent (none for roots and containers recorded without one). A normal
    // container whose parent neither was recorded nor can be resolved is
    // DecodeDataCorruptionError: an update can name a container no op created.
    Result<std::optional<ContainerIdx>> get_parent(ContainerIdx idx);
    void set_parent(ContainerIdx child, ContainerIdx parent);
    // 1 for a root, the parent's depth + 1 for a child; 0 when the chain to a root
    // cannot be followed. Cached once known.
    std::uint16_t get_depth(ContainerIdx idx);
    // get_depth of each index into `out` (same length), under one shared hold for all
    // the depths already known.
    void get_depths(std::span<const ContainerIdx> idxs, std::span<std::uint16_t> out);
    // The root containers in registration order.
    std::vector<ContainerIdx> root_containers() const;
    // A child container named by an op of `parent`: registered, then given its parent.
    Result<ContainerIdx> register_child(ContainerIdx parent, const ContainerID& child);
    // Replaces any earlier resolver.
    void set_parent_resolver(ParentResolver resolver);

    // --- values ---

    // Appends the values; their positions [start, end). Refused, with nothing changed,
    // when the table would reach the unknown-values marker.
    Result<SliceRange> alloc_values(VeskValueList values);
    Result<SliceRange> alloc_values(std::span<const VeskValue> values);
    std::optional<VeskValue> get_value(std::uint32_t pos) const;
    // Copies of [start, end); a range outside the table is DecodeDataCorruptionError.
    Result<VeskValueList> get_values(std::uint32_t start, std::uint32_t end) const;
    std::uint32_t value_count() const;

    // --- text ---

    Result<StrArena::Stored> alloc_str(std::string_view text);
    // The same for text the caller has checked to be UTF-8.
    Result<StrArena::Stored> alloc_valid_str(std::string_view text);
    // The same, with the text's scalar and UTF-16 counts known (StrArena::alloc_counted).
    // Inline: a typed character is stored through it.
    Result<StrArena::Stored> alloc_counted_str(std::string_view text, std::uint64_t scalars, std::uint64_t utf16) {
        auto s = str_->lock();
        return s->alloc_counted(text, scalars, utf16);
    }
    Result<BytesSlice> slice_by_unicode(std::uint32_t start, std::uint32_t end) const;
    // The text store itself, shared (for readers that hold it across calls).
    const std::shared_ptr<PlainMutex<StrArena>>& str_arena() const noexcept { return str_; }

    // --- whole arena ---

    // No text and no values (registered containers do not count).
    bool is_empty() const;
    ArenaCheckpoint checkpoint() const;
    // Drops everything registered or stored since the checkpoint. A checkpoint with
    // more containers than exist is a fatal stop.
    void rollback(const ArenaCheckpoint& cp);
    // The index of the first container registered after the checkpoint.
    std::uint32_t first_index_after(const ArenaCheckpoint& cp) const;

    // The stored form of a local op's content: values and text go into the tables.
    Result<OpContent> prepare_op_content(RawOpContent raw);

    // Test hooks: number the first container (and value) as if this many came before,
    // so that the limits can be reached without filling the tables.
    void set_index_base_for_test(std::uint32_t container_base, std::uint32_t value_base);

private:
    // Position → parent, one word per position: recording the parent of each of many
    // small containers allocates nothing per container.
    class ParentTable {
    public:
        // What is recorded at `pos`: nothing (none), or the parent (none: recorded
        // without one).
        std::optional<std::optional<ContainerIdx>> find(std::uint32_t pos) const noexcept {
            if (pos >= slots_.size() || slots_[pos] == kAbsent) return std::nullopt;
            if (slots_[pos] == kNoParent) return std::optional<ContainerIdx>{};
            return std::optional<ContainerIdx>{ContainerIdx::from_raw(static_cast<std::uint32_t>(slots_[pos]))};
        }
        void insert_or_assign(std::uint32_t pos, std::optional<ContainerIdx> parent) {
            if (pos >= slots_.size()) slots_.resize(std::size_t{pos} + 1, kAbsent);
            slots_[pos] = parent.has_value() ? std::uint64_t{parent->raw()} : kNoParent;
        }
        void try_emplace(std::uint32_t pos, std::optional<ContainerIdx> parent) {
            if (!find(pos).has_value()) insert_or_assign(pos, parent);
        }
        // Forgets every entry at `limit` or beyond, and every entry whose parent is.
        void forget_from(std::uint32_t limit, std::uint32_t base) noexcept {
            if (slots_.size() > limit) slots_.resize(limit);
            for (std::uint64_t& slot : slots_) {
                if (slot == kAbsent || slot == kNoParent) continue;
                if (ContainerIdx::from_raw(static_cast<std::uint32_t>(slot)).to_index() - base >= limit) slot = kAbsent;
            }
        }

    private:
        static constexpr std::uint64_t kAbsent = ~std::uint64_t{0};
        static constexpr std::uint64_t kNoParent = kAbsent - 1;
        std::vector<std::uint64_t> slots_;
    };

    struct IdTables {
        std::vector<ContainerID> containers;
        std::vector<std::uint16_t> depths;
        std::vector<ContainerIdx> roots;
        // id → position in `containers` (a flat index: no node per container, and
        // nothing to free one by one when the document goes).
        SlotIndex<16> idx_by_id;
        // position → parent (none: recorded without a parent)
        ParentTable parents;
        std::shared_ptr<const ParentResolver> resolver;
        std::uint32_t base = 0;
    };
    struct ValueTable {
        VeskValueList values;
        std::uint32_t base = 0;
    };

    static Result<ContainerIdx> register_locked(IdTables& t, const ContainerID& id);
    static std::uint32_t id_tag(const ContainerID& id) noexcept;
    static std::optional<ContainerIdx> find_locked(const IdTables& t, const ContainerID& id);
    static std::uint32_t position_of(const IdTables& t, ContainerIdx idx);
    static std::uint16_t depth_locked(IdTables& t, ContainerIdx idx);
    static void set_parent_locked(IdTables& t, ContainerIdx child, ContainerIdx parent);

    PlainRwLock<IdTables> ids_;
    mutable PlainMutex<ValueTable> values_;
    std::shared_ptr<PlainMutex<StrArena>> str_;
};

}  // namespace vesk
