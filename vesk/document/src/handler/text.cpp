#include "vesk/document/handler/text.hpp"

#include <string>
#include <utility>
#include <vector>

#include "ve_core/utf8.hpp"
#include "vesk/containers/richtext/chunk_tree.hpp"
#include "vesk/containers/richtext/richtext_state.hpp"
#include "vesk/document/handler/handler.hpp"

namespace vesk {

using handler_detail::record_op;
using handler_detail::state_as;
using handler_detail::with_txn;

TextHandler TextHandler::new_detached_state() { return TextHandler(std::make_shared<Detached>()); }

ContainerID TextHandler::id() const {
    if (attached_) return attached_->id;
    return handler_detail::detached_id(ContainerType::Text);
}

std::optional<AttachedHandler> TextHandler::attached_copy() const {
    if (!detached_) return std::nullopt;
    auto d = detached_->lock();
    return d->attached;
}

Handler TextHandler::to_handler() const { return Handler(*this); }

Result<std::string> TextHandler::to_string() const {
    if (!attached_) {
        auto d = detached_->lock();
        return d->content.text;
    }
    std::string out;
    auto state = attached_->inner().state->lock();
    auto t = state_as<RichtextState>(*state, attached_->idx);
    if (!t.has_value()) return fail(t.error());
    (*t)->write_text(out);
    return out;
}

Result<VeskValue> TextHandler::get_value() const {
    if (!attached_) {
        auto d = detached_->lock();
        return VeskValue::string(d->content.text);
    }
    return handler_detail::attached_value(*attached_);
}

namespace {

std::uint64_t count_scalars(std::string_view s) {
    std::uint64_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0u) != 0x80u ? 1 : 0;
    return n;
}

std::uint64_t count_utf16(std::string_view s) {
    std::uint64_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0u) == 0x80u) continue;
        n += c >= 0xF0u ? 2 : 1;
    }
    return n;
}

// The byte offset of scalar `pos` (the end when pos is the length).
std::size_t byte_of_scalar(std::string_view s, std::uint64_t pos) {
    std::uint64_t seen = 0;
    for (std::size_t b = 0; b < s.size(); ++b) {
        if ((static_cast<unsigned char>(s[b]) & 0xC0u) == 0x80u) continue;
        if (seen == pos) return b;
        ++seen;
    }
    return s.size();
}

bool checked_end(std::uint64_t pos, std::uint64_t len, std::uint64_t& end) {
    return !__builtin_add_overflow(pos, len, &end);
}

}  // namespace

Result<std::uint64_t> TextHandler::len_unicode() const {
    if (!attached_) {
        auto d = detached_->lock();
        return count_scalars(d->content.text);
    }
    auto state = attached_->inner().state->lock();
    auto t = state_as<RichtextState>(*state, attached_->idx);
    if (!t.has_value()) return fail(t.error());
    return (*t)->loaded().len(PositionKind::Unicode);
}

Result<void> TextHandler::insert(std::uint64_t pos, std::string_view text) {
    if (!attached_) {
        auto d = detached_->lock();
        std::string& s = d->content.text;
        const std::uint64_t n = count_scalars(s);
        if (pos > n) return fail(VeskError::out_of_bound(pos, n, VESK_POSITION_INFO()));
        s.insert(byte_of_scalar(s, pos), text);
        return {};
    }
    return with_txn(attached_->inner(), [&](Transaction& txn) { return insert_with_txn(txn, pos, text); });
}

Result<void> TextHandler::insert_with_txn(Transaction& txn, std::uint64_t pos, std::string_view text) {
    if (text.empty()) return {};
    if (!attached_) return fail(VeskError::misuse_detached_container("inner_state"));
    if (!ve_core::utf8::is_valid(text)) return fail(VeskError::arg_err("text is not valid UTF-8"));
    const std::uint64_t scalars = count_scalars(text);
    std::uint64_t entity = 0;
    {
        // One hold of the state: the bound check, the growth check and the position.
        auto state = attached_->inner().state->lock();
        auto t = state_as<RichtextState>(*state, attached_->idx);
        if (!t.has_value()) return fail(t.error());
        RichtextChunkTree& tree = (*t)->loaded();
        const std::uint64_t n = tree.len(PositionKind::Unicode);
        if (pos > n) return fail(VeskError::out_of_bound(pos, n, VESK_POSITION_INFO()));
        if (!(*t)->can_grow_by(text.size(), count_utf16(text))) return fail(VeskError::unknown("text too long"));
        entity = tree.insert_entity_index(pos, PositionKind::Unicode).first;
    }
    const auto p32 = static_cast<std::uint32_t>(pos);
    const auto n32 = static_cast<std::uint32_t>(scalars);
    return record_op(txn, *attached_, RawTextInsert{std::string(text), static_cast<std::uint32_t>(entity)},
                     OpHint(OpHint::TextInsert{{}, p32, n32, n32}));
}

Result<void> TextHandler::delete_(std::uint64_t pos, std::uint64_t len) {
    if (!attached_) {
        auto d = detached_->lock();
        std::string& s = d->content.text;
        const std::uint64_t n = count_scalars(s);
        std::uint64_t end = 0;
        if (!checked_end(pos, len, end)) return fail(VeskError::out_of_bound(UINT64_MAX, n, VESK_POSITION_INFO()));
        if (end > n) return fail(VeskError::out_of_bound(end, n, VESK_POSITION_INFO()));
        const std::size_t b0 = byte_of_scalar(s, pos);
        const std::size_t b1 = byte_of_scalar(s, end);
        s.erase(b0, b1 - b0);
        return {};
    }
    return with_txn(attached_->inner(), [&](Transaction& txn) { return delete_with_txn(txn, pos, len); });
}

Result<void> TextHandler::delete_with_txn(Transaction& txn, std::uint64_t pos, std::uint64_t len) {
    if (len == 0) return {};
    if (!attached_) return fail(VeskError::misuse_detached_container("inner_state"));
    std::vector<TextPiece> pieces;
    {
        auto state = attached_->inner().state->lock();
        auto t = state_as<RichtextState>(*state, attached_->idx);
        if (!t.has_value()) return fail(t.error());
        RichtextChunkTree& tree = (*t)->loaded();
        const std::uint64_t n = tree.len(PositionKind::Unicode);
        std::uint64_t end = 0;
        if (!checked_end(pos, len, end)) return fail(VeskError::out_of_bound(UINT64_MAX, n, VESK_POSITION_INFO()));
        if (end > n) return fail(VeskError::out_of_bound(end, n, VESK_POSITION_INFO()));
        pieces = tree.text_pieces(pos, len, PositionKind::Unicode);
    }
    // Where each piece starts in scalars; the last piece goes first so the earlier
    // positions stay valid.
    std::vector<std::uint64_t> starts;
    starts.reserve(pieces.size());
    std::uint64_t at = pos;
    for (const TextPiece& p : pieces) {
        starts.push_back(at);
        at += p.event_len;
    }
    for (std::size_t k = pieces.size(); k-- > 0;) {
        const TextPiece& p = pieces[k];
        const DeleteSpan span{static_cast<std::int64_t>(p.entity_start),
                              static_cast<std::int64_t>(p.entity_end - p.entity_start)};
        const DeleteSpan hint{static_cast<std::int64_t>(starts[k]), static_cast<std::int64_t>(p.event_len)};
        auto r = record_op(txn, *attached_, OpContent(DeleteSpanWithId{p.id_start, span}),
                           OpHint(OpHint::TextDelete{hint, p.event_len}));
        if (!r.has_value()) return r;
    }
    return {};
}

Result<TextHandler> TextHandler::attach(Transaction& txn, const AttachedHandler& parent,
                                        const ContainerID& new_id) const {
    if (new_id.get_type() != ContainerType::Text) fatal("called `Result::unwrap()` on an `Err` value: UnexpectedContainerType");
    auto target = AttachedHandler::make(new_id, attached_ ? attached_->doc : parent.doc);
    if (!target.has_value()) return fail(target.error());
    TextHandler h(std::move(*target));
    if (!attached_) {
        auto d = detached_->lock();
        auto r = h.insert_with_txn(txn, 0, d->content.text);
        if (!r.has_value()) return fail(r.error());
        d->attached = *h.attached_;
        return h;
    }
    std::string text;
    {
        auto state = attached_->inner().state->lock();
        auto t = state_as<RichtextState>(*state, attached_->idx);
        if (!t.has_value()) return fail(t.error());
        RichtextChunkTree& tree = (*t)->loaded();
        // Styled copies need the mark replay; refuse before anything is recorded.
        if (tree.has_style()) return fail(VeskError::not_implemented("styled text copy"));
        tree.write_text(text);
    }
    auto r = h.insert_with_txn(txn, 0, text);
    if (!r.has_value()) return fail(r.error());
    return h;
}

}  // namespace vesk
