#pragma once
// The state of one text container: its chunk tree, built lazily from the stored form a
// snapshot payload decodes to; the payload writer and reader; local operations, diff
// application and the whole text as an event.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/containers/delta_types.hpp"
#include "vesk/containers/richtext/chunk.hpp"
#include "vesk/containers/richtext/chunk_tree.hpp"
#include "vesk/containers/richtext/diff_apply.hpp"
#include "vesk/containers/richtext/style.hpp"
#include "vesk/history/change/op.hpp"
#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

// A style whose two anchors were both read, over its entity range [start, end).
struct StyleSpan {
    StyleOpRef style;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// A decoded payload not yet built into a tree: the elements in order and the styles.
struct RichtextStoredForm {
    std::vector<RichtextElement> elements;
    std::vector<StyleSpan> style_spans;
    std::uint64_t entity_len = 0;
    std::uint64_t byte_len = 0;
    std::uint64_t utf16_len = 0;
};

class RichtextState {
public:
    using Config = std::shared_ptr<const StyleConfigTable>;

    // Lengths of any kind stay within a signed 32-bit count.
    static constexpr std::uint64_t kMaxLen = 2147483647;

    static RichtextState new_empty(ContainerIdx idx, Config config);
    // Reads the payload after its text field (`value`, which must be a string). A
    // malformed payload is a DecodeError and builds nothing.
    static Result<RichtextState> from_snapshot(ContainerIdx idx, const VeskValue& value, ByteSpan bytes, Config config);

    RichtextState(RichtextState&&) noexcept = default;
    RichtextState& operator=(RichtextState&&) noexcept = default;

    // Appends the whole payload: text, peer table, chunk table.
    void write_snapshot(ByteVec& out);
    VeskValue get_value();
    void write_text(std::string& out);
    TextDelta to_diff();
    StyledChunkIter styled_chunks() { return loaded().styled_chunks(); }

    // Applies one local op of a transaction (entity positions); a text has no child
    // containers, so the list of deleted children is always empty.
    Result<std::vector<ContainerIdx>> apply_local_op(const OpContent& content, IdFull id);
    // A local text insert at entity position `pos` that continues the text typed last
    // (RichtextChunkTree::append_at_cached_end): applied as apply_local_op applies it,
    // or refused with nothing changed.
    bool append_typed(std::uint64_t pos, const TextChunk& chunk);
    // Whether `diff` fits this text: positions within it and the result no longer than
    // the 32-bit limit. Changes nothing.
    Result<void> check_diff(const RichtextRawDelta& diff) const;
    TextDelta apply_diff_and_convert(const RichtextRawDelta& diff);
    void apply_diff(const RichtextRawDelta& diff);
    // Whether a local insert of this many bytes and UTF-16 units keeps every length
    // within the 32-bit limit.
    bool can_grow_by(std::uint64_t bytes, std::uint64_t utf16) const;

    bool is_empty() const;
    bool is_loaded() const noexcept { return std::holds_alternative<RichtextChunkTree>(state_); }
    // Inline when already loaded: every edit's checks and its write reach the tree.
    RichtextChunkTree& loaded() {
        if (auto* t = std::get_if<RichtextChunkTree>(&state_)) return *t;
        return load();
    }

    std::uint64_t change_counter() const noexcept { return change_counter_; }
    ContainerIdx idx() const noexcept { return idx_; }
    const Config& config() const noexcept { return config_; }
    // Test hook: the path the latest apply_diff took.
    ApplyPath last_apply_path_for_test() const noexcept { return last_path_; }

private:
    RichtextState(ContainerIdx idx, Config config, std::uint64_t counter, RichtextStoredForm stored)
        : state_(std::move(stored)), config_(std::move(config)), change_counter_(counter), idx_(idx) {}

    std::uint64_t entity_len() const;
    std::uint64_t len_in(PositionKind kind) const;
    // Builds the tree from the stored form.
    RichtextChunkTree& load();

    std::variant<RichtextStoredForm, RichtextChunkTree> state_;
    Config config_;
    std::uint64_t change_counter_ = 0;
    ContainerIdx idx_;
    ApplyPath last_path_ = ApplyPath::ItemByItem;
};

}  // namespace vesk
