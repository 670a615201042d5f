#pragma once
// The containers of one document state (or of a shallow root): a wrapper per container
// that has been touched (in a table by arena index), over a key-value store of container records keyed by
// container id. A record becomes a wrapper when first looked up; `all_loaded` says
// that every record already has one, so a miss needs no key-value read.
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vesk/document/arena/doc_arena.hpp"
#include "vesk/document/refs/config.hpp"
#include "vesk/document/store/container_table.hpp"
#include "vesk/document/store/wrapper.hpp"
#include "vesk/document/sync/plain_lock.hpp"
#include "vesk/history/kv/mem_store.hpp"
#include "vesk/history/version/frontiers.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/error.hpp"

namespace vesk {

namespace compact {
class DecodeBudget;
}

class InnerStore {
public:
    using KvCell = PlainMutex<std::unique_ptr<KvStore>>;

    // The key under which a saved state keeps its version.
    static constexpr std::string_view kFrontiersKey = "fr";

    // A new, empty key-value store with the settings container records use (4096-byte
    // blocks, LZ4, blocks of records favouring decompression speed since a whole-store
    // load decompresses all of them, deletions not written). A block of records leaves
    // the cache once each record in it was read: a record read becomes a value, or a
    // wrapper holding the block itself, so a walk over the whole document does not
    // also keep every block it decompressed.
    static std::shared_ptr<KvCell> new_kv();

    InnerStore(std::shared_ptr<DocArena> arena, DocConfig config, std::shared_ptr<KvCell> kv = new_kv());
    InnerStore(InnerStore&&) noexcept = default;
    InnerStore& operator=(InnerStore&&) noexcept = default;

    // The wrapper, made from the container's record when it is not in memory yet; none
    // when the container has no record. A record that does not parse is an error and
    // leaves the record where it is.
    Result<ContainerWrapper*> get_wrapper_loaded(ContainerIdx idx);
    // The value of a container that has a record but no wrapper, read from the record
    // without making it one, so a whole-document read holds nothing of the records it
    // passed (the key-value store drops a block of records once each was read). None
    // when the container has no record. The budget is charged once per record, as
    // making its wrapper would be, and a wrapper made later is not charged again. Not
    // for a tree, whose value is read from its state.
    Result<std::optional<VeskValue>> read_unloaded_value(ContainerIdx idx, const StateContext& ctx);
    // The wrapper in memory, never loading.
    ContainerWrapper* get_wrapper(ContainerIdx idx);
    // Inserts a wrapper for a container that has none (never replaces one).
    ContainerWrapper& insert(ContainerIdx idx, ContainerWrapper wrapper);

    // A wrapper for every record (headers only), then `all_loaded`.
    Result<void> load_all();
    // Drops the wrappers of indexes `first` and above, which an arena rollback gave up
    // while they were unchanged since they were made: their records stay in the
    // key-value store, to be read again under the indexes their containers get next.
    void forget_from(std::uint32_t first);
    // Writes the record of every changed container into the key-value store. A hidden
    // root container that is empty is left out and stays unflushed. Returns the number
    // of records written.
    std::size_t encode_all();
    // What a container's wrapper writes into the key-value store: its record, no record
    // (its state is what no record means: an empty list, map, text or tree, a counter
    // at zero), or nothing at all (a hidden root that is empty).
    struct StoredForm {
        enum class Kind : std::uint8_t { Record, NoRecord, Untouched };
        Kind kind = Kind::NoRecord;
        SharedBytes record;
    };
    StoredForm stored_form(ContainerIdx idx, ContainerWrapper& wrapper);
    // Replaces the contents of an empty store by an exported key-value store; returns
    // the stored version ("fr"), none when absent. Installs the arena's parent resolver.
    Result<std::optional<Frontiers>> decode(SharedBytes bytes);

    // Whether the key-value store holds no container record. A blank document that
    // wrote a snapshot holds its version ("fr") and nothing else.
    Result<bool> holds_no_records() const;
    // Empties the key-value store when it holds no container record, so that a decode
    // finds it as a new store. False when it holds records (it is then left alone).
    Result<bool> clear_if_no_records();

    // The budget of a loaded snapshot: each record charges one element when it becomes
    // a wrapper, on top of what its decode charges, so a table of many tiny
    // containers runs out of budget as one of few large ones does. None: no charge.
    void set_budget(compact::DecodeBudget* budget) noexcept { budget_ = budget; }

    bool all_loaded() const noexcept { return all_loaded_; }
    void set_all_loaded(bool v) noexcept { all_loaded_ = v; }
    ContainerTable& store() noexcept { return store_; }
    const ContainerTable& store() const noexcept { return store_; }
    const std::shared_ptr<KvCell>& kv() const noexcept { return kv_; }
    DocArena& arena() const noexcept { return *arena_; }

private:
    // What a read without a wrapper has charged of a record, by arena index.
    enum Charged : std::uint8_t { kRecordCharged = 1, kValueCharged = 2 };
    std::uint8_t charged(ContainerIdx idx) const noexcept;
    void note_charged(ContainerIdx idx, std::uint8_t what);
    // The container's id and stored record; none when it has no record.
    Result<std::optional<std::pair<ContainerID, SharedBytes>>> stored_record(ContainerIdx idx);
    // One element for a record turned into a wrapper or read without one (once).
    Result<void> charge_record(ContainerIdx idx);

    std::shared_ptr<DocArena> arena_;
    DocConfig config_;
    std::shared_ptr<KvCell> kv_;
    ContainerTable store_;
    compact::DecodeBudget* budget_ = nullptr;
    std::uint64_t records_charged_ = 0;  // by single reads; a whole load charges the rest
    std::vector<std::uint8_t> charged_;  // Charged flags of records read without a wrapper
    bool all_loaded_ = true;
};

// A record key's container id. Keys are the byte form of an id and nothing else:
// anything that does not re-encode to the same bytes is DecodeDataCorruptionError.
Result<ContainerID> record_key_to_id(ByteSpan key);
// The same, writing the check's bytes into `scratch` (one buffer for a whole walk).
Result<ContainerID> record_key_to_id(ByteSpan key, ByteVec& scratch);
// The wrapper of a record stored under `id`; a kind byte other than the id's kind is
// DecodeDataCorruptionError.
Result<ContainerWrapper> wrapper_from_record(const ContainerID& id, SharedBytes record);

}  // namespace vesk
