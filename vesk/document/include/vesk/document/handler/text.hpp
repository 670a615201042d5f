#pragma once
// Reading and editing a text container, attached or detached. Positions are given in
// Unicode scalar values unless a position kind says otherwise.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/containers/richtext/chunk.hpp"
#include "vesk/document/handler/attached_handler.hpp"
#include "vesk/document/handler/text_delta_op.hpp"
#include "vesk/primitives/intern.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

class Handler;
struct DetachedTextContent;

class TextHandler {
public:
    using Detached = DetachedState<DetachedTextContent>;

    explicit TextHandler(AttachedHandler attached) : attached_(std::move(attached)) {}
    static TextHandler new_detached_state();

    bool is_attached() const noexcept { return attached_.has_value(); }
    const std::optional<AttachedHandler>& attached() const noexcept { return attached_; }
    ContainerID id() const;
    std::optional<AttachedHandler> attached_copy() const;

    Result<std::string> to_string() const;
    Result<VeskValue> get_value() const;

    // The length in a unit (cached by the state: no text is built).
    Result<std::uint64_t> len(PositionKind kind) const;
    Result<std::uint64_t> len_unicode() const { return len(PositionKind::Unicode); }
    Result<std::uint64_t> len_utf8() const { return len(PositionKind::Bytes); }
    Result<std::uint64_t> len_utf16() const { return len(PositionKind::Utf16); }
    // A position in another unit; inside a character it gives the character's start;
    // none past the end, or from or to entity positions. The same unit returns the index unchecked.
    Result<std::optional<std::uint64_t>> convert_pos(std::uint64_t index, PositionKind from, PositionKind to) const;

    // Insert and delete with positions in a unit; a Bytes or Utf16 position inside a
    // character fails. Without a unit, positions are Unicode scalars.
    Result<void> insert(std::uint64_t pos, std::string_view text, PositionKind kind = PositionKind::Unicode);
    Result<void> delete_(std::uint64_t pos, std::uint64_t len, PositionKind kind = PositionKind::Unicode);
    Result<void> insert_with_txn(Transaction& txn, std::uint64_t pos, std::string_view text,
                                 PositionKind kind = PositionKind::Unicode);
    Result<void> delete_with_txn(Transaction& txn, std::uint64_t pos, std::uint64_t len,
                                 PositionKind kind = PositionKind::Unicode);

    // Inserts text at a position of `kind` (entity positions included) and returns what
    // the caller must mark over it so that it carries exactly `attributes`: each style
    // in force there that `attributes` sets otherwise or lacks (then Null), then each
    // attribute not in force. Without attributes nothing is built and the list is empty.
    using StyleOverrides = std::vector<std::pair<InternalString, VeskValue>>;
    Result<StyleOverrides> insert_with_attributes(Transaction& txn, std::uint64_t pos, std::string_view text,
                                                  const std::optional<VeskValueMap>& attributes,
                                                  PositionKind kind = PositionKind::Unicode);

    // Sets `key` to `value` over [start, end) (event positions; Null removes the style).
    // Writes nothing when the range already shows that value, or a removal finds no such
    // style; a key the document's style configuration lacks fails with StyleConfigMissing.
    Result<void> mark_with_txn(Transaction& txn, std::uint64_t start, std::uint64_t end, const InternalString& key,
                               const VeskValue& value);
    Result<void> mark(std::uint64_t start, std::uint64_t end, std::string_view key, VeskValue value);
    Result<void> unmark(std::uint64_t start, std::uint64_t end, std::string_view key);

    // The whole text as insert items; neighbouring runs with equal styles are joined.
    Result<std::vector<TextDeltaOp>> get_delta() const;
    // Replays a delta at event positions: deletes, inserts carrying exactly their
    // attributes, retains setting styles; styles are marked after every item, a mark
    // starting at or past the end first appending newlines up to it. An error ends the
    // replay with the items before it applied.
    Result<void> apply_delta_with_txn(Transaction& txn, const std::vector<TextDeltaOp>& items);
    // The same in the pending transaction; a detached text replays into its own content.
    Result<void> apply_delta(const std::vector<TextDeltaOp>& items);

    Result<TextHandler> attach(Transaction& txn, const AttachedHandler& parent, const ContainerID& new_id) const;
    Handler to_handler() const;

private:
    explicit TextHandler(std::shared_ptr<Detached> d) : detached_(std::move(d)) {}

    std::optional<AttachedHandler> attached_;
    std::shared_ptr<Detached> detached_;
};

}  // namespace vesk
