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

Result<std::uint64_t> TextHandler::len(PositionKind kind) const {
    if (kind == PositionKind::Unicode) return len_unicode();
    if (!attached_) {
        auto d = detached_->lock();
        const std::string& s = d->content.text;
        if (kind == PositionKind::Bytes) return std::uint64_t{s.size()};
        if (kind == PositionKind::Utf16) return count_utf16(s);
        return count_scalars(s);
    }
    auto state = attached_->inner().state->lock();
    auto t = state_as<RichtextState>(*state, attached_->idx);
    if (!t.has_value()) return fail(t.error());
    return (*t)->loaded().len(kind);
}

Result<std::optional<std::uint64_t>> TextHandler::convert_pos(std::uint64_t index, PositionKind from,
                                                              PositionKind to) const {
    if (from == to) return std::optional<std::uint64_t>(index);
    if (from == PositionKind::Entity || to == PositionKind::Entity) return std::optional<std::uint64_t>();
    auto text = to_string();
    if (!text.has_value()) return fail(text.error());
    // Event positions count scalars here (a text without anchors).
    auto unit = [](PositionKind k, unsigned char lead) -> std::uint64_t {
        if (k == PositionKind::Bytes) return lead < 0x80u ? 1 : lead < 0xE0u ? 2 : lead < 0xF0u ? 3 : 4;
        if (k == PositionKind::Utf16) return lead >= 0xF0u ? 2 : 1;
        return 1;
    };
    std::uint64_t at_from = 0;
    std::uint64_t at_to = 0;
    for (std::size_t b = 0; b < text->size(); ++b) {
        const auto c = static_cast<unsigned char>((*text)[b]);
        if ((c & 0xC0u) == 0x80u) continue;
        if (at_from == index) return std::optional<std::uint64_t>(at_to);
        at_from += unit(from, c);
        // Inside this character: its start.
        if (index < at_from) return std::optional<std::uint64_t>(at_to);
        at_to += unit(to, c);
    }
    if (at_from == index) return std::optional<std::uint64_t>(at_to);
    return std::optional<std::uint64_t>();
}

namespace {

// A position in `kind` as a scalar position, or the error of a position inside a
// character (a position past the end passes through for the bound check).
Result<std::uint64_t> to_unicode(const TextHandler& t, std::uint64_t pos, PositionKind kind) {
    if (kind == PositionKind::Unicode || kind == PositionKind::Event) return pos;
    auto n = t.len(kind);
    if (!n.has_value()) return fail(n.error());
    if (pos > *n) return fail(VeskError::out_of_bound(pos, *n, VESK_POSITION_INFO()));
    auto u = t.convert_pos(pos, kind, PositionKind::Unicode);
    if (!u.has_value()) return fail(u.error());
    if (u->has_value()) {
        auto back = t.convert_pos(**u, PositionKind::Unicode, kind);
        if (!back.has_value()) return fail(back.error());
        if (back->has_value() && **back == pos) return **u;
    }
    if (kind == PositionKind::Bytes) return fail(VeskError::utf8_in_unicode_code_point(pos));
    if (kind == PositionKind::Utf16) return fail(VeskError::utf16_in_unicode_code_point(pos));
    return fail(VeskError::not_implemented("entity positions"));
}

}  // namespace

Result<void> TextHandler::insert(std::uint64_t pos, std::string_view text, PositionKind kind) {
    auto u = to_unicode(*this, pos, kind);
    if (!u.has_value()) return fail(u.error());
    return insert(*u, text);
}

Result<void> TextHandler::delete_(std::uint64_t pos, std::uint64_t len, PositionKind kind) {
    if (kind == PositionKind::Unicode) return delete_(pos, len);
    std::uint64_t end = 0;
    if (__builtin_add_overflow(pos, len, &end)) {
        auto n = this->len(kind);
        return fail(VeskError::out_of_bound(UINT64_MAX, n.has_value() ? *n : 0, VESK_POSITION_INFO()));
    }
    // The unit's own length is reported for a range past the end.
    auto n = this->len(kind);
    if (!n.has_value()) return fail(n.error());
    if (end > *n) return fail(VeskError::out_of_bound(end, *n, VESK_POSITION_INFO()));
    auto start = to_unicode(*this, pos, kind);
    if (!start.has_value()) return fail(start.error());
    auto stop = to_unicode(*this, end, kind);
    if (!stop.has_value()) return fail(stop.error());
    return delete_(*start, *stop - *start);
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
