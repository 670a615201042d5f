#pragma once
// One container's current content: its stored record (as the key-value store holds it)
// and, once asked for, its decoded state. The state is built only when asked for, so a
// document opens without parsing any container, and a container never changed is
// saved as the very bytes it was read from. A value is read from the record each time
// it is asked for: the record is the value's compact form, and a decoded copy kept
// beside it would cost a loaded document about twice its content.
//
// A record that does not parse fails the operation that touched it and leaves the
// wrapper as it was: the record is never dropped and never rewritten.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "vesk/containers/movable_list/snapshot_view.hpp"
#include "vesk/containers/state.hpp"
#include "vesk/document/arena/doc_arena.hpp"
#include "vesk/history/codec/compact.hpp"
#include "vesk/history/kv/shared_bytes.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/container_type.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

namespace record {
struct RecordHeader;
}

// What decoding a state needs besides the record.
struct StateContext {
    RichtextState::Config text_config;
    const TreeShared* tree_shared = nullptr;
    compact::DecodeBudget* budget = nullptr;  // charged for every element decoded; none for local states
};

// The header of a record besides its kind: depth and parent.
struct RecordHeading {
    std::uint64_t depth = 0;
    std::optional<ContainerID> parent;

    // What the arena knows of the container now. A chain the arena cannot follow to a
    // root gives depth 0; the record keeps it rather than stopping, since an import
    // can leave such a container behind.
    static RecordHeading from_arena(ContainerIdx idx, DocArena& arena);
};

class ContainerWrapper {
public:
    // A wrapper of a new state: kind from the state's index; not flushed. Its record's
    // depth and parent are the arena's when the record is first written, so a new
    // container keeps nothing of them until then.
    static ContainerWrapper make(ContainerState state, DocArena& arena);
    // A wrapper of a stored record; only the header is read. A record whose header does
    // not parse is DecodeError("Decode container record header failed").
    static Result<ContainerWrapper> new_from_bytes(SharedBytes bytes);

    ContainerWrapper(ContainerWrapper&&) noexcept = default;
    ContainerWrapper& operator=(ContainerWrapper&&) noexcept = default;

    // The record, or none; reads like an optional of it without the optional's word.
    class RecordRef {
    public:
        explicit RecordRef(const SharedBytes* bytes) noexcept : bytes_(bytes) {}
        bool has_value() const noexcept { return bytes_ != nullptr; }
        explicit operator bool() const noexcept { return has_value(); }
        const SharedBytes& operator*() const noexcept { return *bytes_; }
        const SharedBytes* operator->() const noexcept { return bytes_; }

    private:
        const SharedBytes* bytes_;
    };

    ContainerType kind() const noexcept { return kind_; }
    // Read from the record's header while there is a record (the header was checked
    // when the wrapper was made), else kept aside when the record was dropped.
    std::uint64_t depth() const;
    std::optional<ContainerID> parent() const;
    RecordRef bytes() const noexcept { return RecordRef(has_bytes_ ? &bytes_ : nullptr); }
    bool has_value() const noexcept { return has_value_; }
    bool has_state() const noexcept { return state_.holds_state(); }
    bool flushed() const noexcept { return flushed_; }
    void set_flushed(bool f) noexcept { flushed_ = f; }
    ContainerState* state() noexcept { return state_.holds_state() ? &state_ : nullptr; }
    const ContainerState* state() const noexcept { return state_.holds_state() ? &state_ : nullptr; }

    // Reads and checks the record's value part once (when neither that nor a state is
    // there); `has_value` tells it was. A tree's value comes from its state.
    Result<void> decode_value(ContainerIdx idx, compact::DecodeBudget* budget);
    // Fills the state from the record (when absent); the record stays the current one.
    Result<void> decode_state(ContainerIdx idx, const StateContext& ctx);
    // A movable list's reads without its state: the view over the record while the
    // state is not built; none when there is a state, or when the view cannot vouch
    // for the record and the state was built instead (the caller reads the state). A
    // record the decoder refuses is that error. The view charges the budget as
    // building would, and building later charges nothing more. Opened before the value
    // is decoded, the view leaves the values encoded and reads the record's bytes,
    // which the wrapper keeps for as long as the view lives.
    Result<const MovableListSnapshotView*> movable_list_view(ContainerIdx idx, const StateContext& ctx);
    // The state for a change: decoded first when needed; the record and value are
    // dropped and the wrapper is no longer flushed. A failed decode changes nothing.
    // Inline when the state is the only form (every local edit after the first).
    Result<ContainerState*> get_state_mut(ContainerIdx idx, const StateContext& ctx) {
        if (state_only_) {
            flushed_ = false;
            return &state_;
        }
        return get_state_mut_decoding(idx, ctx);
    }
    // What get_state_mut gives when the state is the only form; null (nothing changed)
    // when it would decode.
    ContainerState* state_only_mut() noexcept {
        if (!state_only_) return nullptr;
        flushed_ = false;
        return &state_;
    }
    // The record: the stored bytes while they are current, otherwise written from the
    // state (and kept, so a second call returns the same buffer). A wrapper whose
    // heading comes from the arena takes it from `heading` (which it then needs).
    SharedBytes encode(const RecordHeading* heading = nullptr);
    // Whether the record's depth and parent are still to be taken from the arena.
    bool heading_from_arena() const noexcept { return heading_from_arena_; }
    // A state made before its parent was known (a child read before any record or
    // decoded op named its parent) takes the parent and depth the arena knows now.
    void fill_missing_parent(ContainerIdx idx, DocArena& arena);
    // The value: from the state when there is one, else read from the record's value part.
    Result<VeskValue> get_value(ContainerIdx idx, const StateContext& ctx);
    // The record's value was read (and charged) before this wrapper held it: its first
    // read here charges nothing again.
    void mark_value_charged() noexcept { value_charged_ = true; }

private:
    Result<void> decode_tree(ContainerIdx idx, compact::DecodeBudget* budget);
    // The value part of the record held; the first read checks it, charges the budget
    // and notes where the state part starts.
    Result<VeskValue> read_value(compact::DecodeBudget* budget);
    // An offset into the record, or none. Records are far below 4 GiB (a larger one is
    // refused when it becomes a wrapper's record), so 32 bits hold any offset and the
    // largest value is free to mean none.
    class RecordOffset {
    public:
        static constexpr std::size_t kLimit = 0xFFFFFFFFu;  // a record must be shorter than this
        bool has_value() const noexcept { return at_ != kNone; }
        std::size_t operator*() const noexcept { return at_; }
        RecordOffset& operator=(std::size_t at) noexcept {
            at_ = static_cast<std::uint32_t>(at);
            return *this;
        }
        void reset() noexcept { at_ = kNone; }

    private:
        static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
        std::uint32_t at_ = kNone;
    };

    // What few wrappers need, out of line so that the many that never need it stay
    // small: a loaded store holds one wrapper per record and touches every one while
    // loading and dropping.
    struct Cold {
        // The header once no record holds it (a state-only wrapper writes it back).
        bool header_kept = false;
        std::uint64_t depth = 0;
        std::optional<ContainerID> parent;
        std::unique_ptr<MovableListSnapshotView> view;
    };

    ContainerWrapper() = default;

    Cold& cold();
    bool header_kept() const noexcept { return cold_ != nullptr && cold_->header_kept; }
    // The header of the record held (there must be one).
    record::RecordHeader held_header() const;
    // Where the payload starts in the record held.
    std::size_t value_offset() const;
    // Keeps the header's facts aside before the record is dropped.
    void keep_header();
    void set_bytes(SharedBytes bytes) noexcept {
        bytes_ = std::move(bytes);
        has_bytes_ = true;
    }
    void drop_bytes() noexcept {
        bytes_ = SharedBytes();
        has_bytes_ = false;
    }
    void drop_value() noexcept { has_value_ = false; }
    // get_state_mut of a wrapper that still holds its record.
    Result<ContainerState*> get_state_mut_decoding(ContainerIdx idx, const StateContext& ctx);
    const MovableListSnapshotView* view() const noexcept { return cold_ != nullptr ? cold_->view.get() : nullptr; }

    // What every change reads and writes comes first, in the wrapper's first bytes: a
    // step over many containers then touches one line of each wrapper.
    // A handle: most wrappers of a loaded document never build their state, and one
    // that does holds it at its own kind's size.
    ContainerState state_;
    bool flushed_ = false;
    bool view_charged_ = false;  // the record's items are charged already
    // The state is the only form: record, value and offsets are dropped, so a change
    // has nothing else to drop.
    bool state_only_ = false;
    bool heading_from_arena_ = false;  // made new: no record and no kept header yet
    bool has_bytes_ = false;
    // The value part was read once: checked, charged, and its end known. The value
    // itself is read from the record whenever it is asked for.
    bool has_value_ = false;
    bool value_charged_ = false;  // charged by a read made before the wrapper was
    ContainerType kind_ = ContainerType::Map;
    RecordOffset value_offset_;
    RecordOffset state_offset_;
    SharedBytes bytes_;  // the record while has_bytes_
    std::unique_ptr<Cold> cold_;
};

// The record of a state with this header: kind byte, depth, parent, then the payload.
SharedBytes encode_record(ContainerType kind, std::uint64_t depth, const std::optional<ContainerID>& parent,
                          ContainerState& state);

}  // namespace vesk
