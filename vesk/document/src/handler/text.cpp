#include "vesk/document/handler/text.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ve_core/utf8.hpp"
#include "vesk/containers/richtext/chunk_tree.hpp"
#include "vesk/containers/richtext/richtext_state.hpp"
#include "vesk/document/handler/handler.hpp"
#include "text_runs.hpp"

namespace vesk {

using handler_detail::count_scalars;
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

// Scalars and UTF-16 units of inserted text, in one pass.
TextCounts text_counts(std::string_view s) {
    TextCounts c;
    for (unsigned char b : s) {
        if ((b & 0xC0u) == 0x80u) continue;
        ++c.scalars;
        c.utf16 += b >= 0xF0u ? 2 : 1;
    }
    return c;
}

std::uint64_t count_utf16(std::string_view s) { return text_counts(s).utf16; }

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

namespace {

// The unit length of `s` (a detached text: its own string is walked).
std::uint64_t string_len(std::string_view s, PositionKind kind) {
    if (kind == PositionKind::Bytes) return s.size();
    if (kind == PositionKind::Utf16) return count_utf16(s);
    return count_scalars(s);
}

std::uint64_t unit_len_of_lead(PositionKind k, unsigned char lead) {
    if (k == PositionKind::Bytes) return lead < 0x80u ? 1 : lead < 0xE0u ? 2 : lead < 0xF0u ? 3 : 4;
    if (k == PositionKind::Utf16) return lead >= 0xF0u ? 2 : 1;
    return 1;
}

// convert_pos over a plain string (no anchors: events count scalars).
std::optional<std::uint64_t> string_convert(std::string_view s, std::uint64_t index, PositionKind from,
                                            PositionKind to) {
    std::uint64_t at_from = 0;
    std::uint64_t at_to = 0;
    for (std::size_t b = 0; b < s.size(); ++b) {
        const auto c = static_cast<unsigned char>(s[b]);
        if ((c & 0xC0u) == 0x80u) continue;
        if (at_from == index) return at_to;
        at_from += unit_len_of_lead(from, c);
        // Inside this character: its start.
        if (index < at_from) return at_to;
        at_to += unit_len_of_lead(to, c);
    }
    if (at_from == index) return at_to;
    return std::nullopt;
}

// convert_pos under the held state lock: the event index found by one descent, then
// the length in `to` of the text in front of it.
std::optional<std::uint64_t> tree_convert(const RichtextChunkTree& tree, std::uint64_t index, PositionKind from,
                                          PositionKind to) {
    if (index > tree.len(from)) return std::nullopt;
    if (!tree.has_elements()) return 0;
    const std::uint64_t event = from == PositionKind::Event ? index : tree.to_event_index(index, from);
    if (to == PositionKind::Unicode || to == PositionKind::Event) return event;
    if (event > tree.len(PositionKind::Event)) return std::nullopt;
    auto q = tree.query(event, PositionKind::Event);
    if (!q) return 0;
    return tree.cursor_index(q->cursor, to);
}

// The code-point test: a Bytes or Utf16 position must lie on a scalar boundary.
template <class Convert>
Result<void> code_point_test(std::uint64_t pos, PositionKind kind, Convert&& convert) {
    if (kind != PositionKind::Bytes && kind != PositionKind::Utf16) return {};
    std::optional<std::uint64_t> u = convert(pos, kind, PositionKind::Unicode);
    std::optional<std::uint64_t> back;
    if (u) back = convert(*u, PositionKind::Unicode, kind);
    if (back && *back == pos) return {};
    if (kind == PositionKind::Bytes) return fail(VeskError::utf8_in_unicode_code_point(pos));
    return fail(VeskError::utf16_in_unicode_code_point(pos));
}

Result<void> tree_code_point_test(const RichtextChunkTree& tree, std::uint64_t pos, PositionKind kind) {
    // Scalar and entity positions pass without a call (the test's own first step).
    if (kind != PositionKind::Bytes && kind != PositionKind::Utf16) return {};
    return code_point_test(pos, kind, [&](std::uint64_t i, PositionKind f, PositionKind t) {
        return tree_convert(tree, i, f, t);
    });
}

Result<void> string_code_point_test(std::string_view s, std::uint64_t pos, PositionKind kind) {
    return code_point_test(pos, kind, [&](std::uint64_t i, PositionKind f, PositionKind t) {
        return string_convert(s, i, f, t);
    });
}

// The bound and code-point tests of a delete on a detached text, in the order an
// attached text runs them; `end` gets pos + len.
Result<void> detached_delete_check(std::string_view s, std::uint64_t pos, std::uint64_t len, PositionKind kind,
                                   std::uint64_t& end) {
    const std::uint64_t n = string_len(s, kind);
    if (!checked_end(pos, len, end)) return fail(VeskError::out_of_bound(UINT64_MAX, n, VESK_POSITION_INFO()));
    if (end > n) return fail(VeskError::out_of_bound(end, n, VESK_POSITION_INFO()));
    auto cp = string_code_point_test(s, pos, kind);
    if (!cp.has_value()) return cp;
    return string_code_point_test(s, end, kind);
}

// A position of a detached text as a byte offset; entity positions are not offered.
Result<std::size_t> detached_byte_offset(std::string_view s, std::uint64_t pos, PositionKind kind) {
    if (kind == PositionKind::Entity) return fail(VeskError::not_implemented("entity positions of a detached text"));
    if (kind == PositionKind::Bytes) return static_cast<std::size_t>(pos);
    const std::uint64_t u = kind == PositionKind::Utf16 ? *string_convert(s, pos, kind, PositionKind::Unicode) : pos;
    return byte_of_scalar(s, u);
}

// The winning value of each style key (a removed style shows none).
HintStyles hint_styles(const Styles& styles) {
    HintStyles out;
    for (const auto& [key, value] : styles.entries()) {
        const StyleOpRef* w = value.winner();
        if (w == nullptr || (*w)->value.is_null()) continue;
        out.insert_or_assign(key, StyleStamp{(*w)->value, (*w)->peer, (*w)->lamport});
    }
    return out;
}

bool is_unit(PositionKind kind) { return kind != PositionKind::Entity; }

// What inserted text must be marked with beyond what it takes from its place: each
// style in force that `attributes` sets otherwise or lacks (Null), then each attribute
// not in force, in key byte order.
TextHandler::StyleOverrides style_overrides(const HintStyles& current, const VeskValueMap& attributes) {
    TextHandler::StyleOverrides out;
    for (const auto& [key, stamp] : current) {
        auto it = attributes.find(key.as_str());
        if (it == attributes.end()) {
            out.emplace_back(key, VeskValue());
        } else if (!vesk_value_eq(it->second, stamp.value)) {
            out.emplace_back(key, it->second);
        }
    }
    std::vector<const VeskValueMap::value_type*> fresh;
    for (const auto& entry : attributes) {
        if (current.find(InternalString(entry.first)) == current.end()) fresh.push_back(&entry);
    }
    std::sort(fresh.begin(), fresh.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : fresh) out.emplace_back(InternalString(entry->first), entry->second);
    return out;
}

}  // namespace

Result<std::uint64_t> TextHandler::len(PositionKind kind) const {
    if (!attached_) {
        auto d = detached_->lock();
        return string_len(d->content.text, kind);
    }
    auto state = attached_->inner().state->lock();
    auto t = state_as<RichtextState>(*state, attached_->idx);
    if (!t.has_value()) return fail(t.error());
    return (*t)->loaded().len(kind);
}

Result<std::optional<std::uint64_t>> TextHandler::convert_pos(std::uint64_t index, PositionKind from,
                                                              PositionKind to) const {
    if (from == to) return std::optional<std::uint64_t>(index);
    if (!is_unit(from) || !is_unit(to)) return std::optional<std::uint64_t>();
    if (!attached_) {
        auto d = detached_->lock();
        return string_convert(d->content.text, index, from, to);
    }
    auto state = attached_->inner().state->lock();
    auto t = state_as<RichtextState>(*state, attached_->idx);
    if (!t.has_value()) return fail(t.error());
    return tree_convert((*t)->loaded(), index, from, to);
}

namespace {

// Where an attached insert goes, found under the held state lock after its checks.
struct InsertPlace {
    std::uint64_t entity = 0;
    std::uint64_t event = 0;
    HintStyles styles;
    // The wrapper the checks read the state in: the write goes through it.
    ContainerWrapper* wrapper = nullptr;
};

// The bound check, the code-point test, the growth check and the position of an insert
// into the text at `idx`, all through the cached lengths of the state's tree; the
// place is written into `at` (a return value would move its styles once more).
Result<void> place_insert(DocumentState& state, ContainerIdx idx, std::uint64_t pos, std::string_view text,
                          const TextCounts& counts, PositionKind kind, InsertPlace& at) {
    ContainerWrapper* wrapper = nullptr;
    auto t = state_as<RichtextState>(state, idx, wrapper);
    if (!t.has_value()) return fail(t.error());
    RichtextChunkTree& tree = (*t)->loaded();
    const std::uint64_t n = tree.len(kind);
    if (pos > n) return fail(VeskError::out_of_bound(pos, n, VESK_POSITION_INFO()));
    auto cp = tree_code_point_test(tree, pos, kind);
    if (!cp.has_value()) return fail(cp.error());
    if (!(*t)->can_grow_by(text.size(), counts.utf16)) return fail(VeskError::unknown("text too long"));
    at.wrapper = wrapper;
    at.event = pos;
    // Without anchors a scalar position is its own entity position.
    const bool plain = (kind == PositionKind::Unicode || kind == PositionKind::Event) &&
                       tree.len(PositionKind::Entity) == tree.len(PositionKind::Unicode);
    at.entity = plain ? pos : tree.insert_entity_index(pos, kind).first;
    // The styles the new text takes from its place, for the event (and the overrides).
    if (tree.has_style()) {
        Styles both;
        at.styles = hint_styles(tree.view_styles_at(at.entity, both));
    }
    if (kind != PositionKind::Unicode && kind != PositionKind::Event) {
        at.event = kind == PositionKind::Entity ? tree.to_event_index(at.entity, PositionKind::Entity)
                                                : tree.to_event_index(pos, kind);
    }
    return {};
}

OpHint::TextInsert insert_hint(InsertPlace& at, std::uint64_t scalars) {
    const auto e32 = static_cast<std::uint32_t>(at.event);
    const auto n32 = static_cast<std::uint32_t>(scalars);
    return OpHint::TextInsert{std::move(at.styles), e32, n32, n32};
}

// The ranges a delete removes, found under the held state lock after its bound and
// code-point tests; `event_end` gets the event position of the range's end, `wrapper`
// the wrapper the state was read in.
Result<void> place_delete(DocumentState& state, ContainerIdx idx, std::uint64_t pos, std::uint64_t len,
                          PositionKind kind, TextPieceList& pieces, std::uint64_t& event_end,
                          ContainerWrapper*& wrapper) {
    auto t = state_as<RichtextState>(state, idx, wrapper);
    if (!t.has_value()) return fail(t.error());
    RichtextChunkTree& tree = (*t)->loaded();
    // The length reported is the unit's own, as the position compared with it.
    const std::uint64_t n = tree.len(kind);
    std::uint64_t end = 0;
    if (!checked_end(pos, len, end)) return fail(VeskError::out_of_bound(UINT64_MAX, n, VESK_POSITION_INFO()));
    if (end > n) return fail(VeskError::out_of_bound(end, n, VESK_POSITION_INFO()));
    auto cp = tree_code_point_test(tree, pos, kind);
    if (!cp.has_value()) return cp;
    cp = tree_code_point_test(tree, end, kind);
    if (!cp.has_value()) return cp;
    // Unicode and event positions count the same scalars (anchors have no width).
    const bool scalar_unit = kind == PositionKind::Unicode || kind == PositionKind::Event;
    const std::uint64_t start = scalar_unit ? pos : tree.to_event_index(pos, kind);
    event_end = scalar_unit ? end : tree.to_event_index(end, kind);
    if (event_end > start) tree.text_pieces(start, event_end - start, PositionKind::Event, pieces);
    return {};
}

// Records the delete ops of `pieces` through `record(delete, hint)`: the last range
// goes first so the earlier ranges keep their entity positions.
template <class Record>
Result<void> record_delete(const TextPieceList& pieces, std::uint64_t event_end, Record&& record) {
    std::uint64_t at = event_end;
    for (std::size_t k = pieces.size(); k-- > 0;) {
        const TextPiece& p = pieces[k];
        at -= p.event_len;
        const DeleteSpan span{static_cast<std::int64_t>(p.entity_start),
                              static_cast<std::int64_t>(p.entity_end - p.entity_start)};
        const DeleteSpan hint{static_cast<std::int64_t>(at), static_cast<std::int64_t>(p.event_len)};
        auto r = record(DeleteSpanWithId{p.id_start, span}, OpHint::TextDelete{hint, p.event_len});
        if (!r.has_value()) return r;
    }
    return {};
}

}  // namespace

Result<void> TextHandler::insert(std::uint64_t pos, std::string_view text, PositionKind kind) {
    if (!attached_) {
        auto d = detached_->lock();
        return handler_detail::detached_insert(d->content, pos, text, kind, nullptr);
    }
    // One hold of the transaction slot, the history and the state for the whole call.
    return handler_detail::with_txn_held(
        attached_->inner(), [&](Transaction& txn, OpLog& oplog, DocumentState& state) -> Result<void> {
            if (text.empty()) return {};
            if (!ve_core::utf8::is_valid(text)) return fail(VeskError::arg_err("text is not valid UTF-8"));
            const TextCounts counts = text_counts(text);
            InsertPlace at;
            auto placed = place_insert(state, attached_->idx, pos, text, counts, kind, at);
            if (!placed.has_value()) return placed;
            return txn_apply_local_text_insert_locked(txn, attached_->idx, text, counts,
                                                      static_cast<std::uint32_t>(at.entity),
                                                      insert_hint(at, counts.scalars), attached_->inner(), oplog,
                                                      state, at.wrapper);
        });
}

Result<void> TextHandler::insert_with_txn(Transaction& txn, std::uint64_t pos, std::string_view text,
                                          PositionKind kind) {
    auto r = insert_with_attributes(txn, pos, text, std::nullopt, kind);
    if (!r.has_value()) return fail(r.error());
    return {};
}

Result<TextHandler::StyleOverrides> TextHandler::insert_with_attributes(Transaction& txn, std::uint64_t pos,
                                                                        std::string_view text,
                                                                        const std::optional<VeskValueMap>& attributes,
                                                                        PositionKind kind) {
    StyleOverrides overrides;
    if (text.empty()) return overrides;
    if (!attached_) {
        // The position checks come first, as for an attached text.
        auto d = detached_->lock();
        const std::string& s = d->content.text;
        const std::uint64_t n = kind == PositionKind::Entity ? count_scalars(s) : string_len(s, kind);
        if (pos > n) return fail(VeskError::out_of_bound(pos, n, VESK_POSITION_INFO()));
        auto cp = string_code_point_test(s, pos, kind);
        if (!cp.has_value()) return fail(cp.error());
        return fail(VeskError::misuse_detached_container("inner_state"));
    }
    if (!ve_core::utf8::is_valid(text)) return fail(VeskError::arg_err("text is not valid UTF-8"));
    const TextCounts counts = text_counts(text);
    const std::uint64_t scalars = counts.scalars;
    DocInner& doc = attached_->inner();
    Result<void> r;
    if (txn.doc_inner == &doc) {
        // With the transaction of this document, the history lock is taken with the state
        // and the op is recorded under the same hold as the checks.
        auto held = lock_chain(ve_core::SourceLocation::current(), *doc.oplog, *doc.state);
        InsertPlace at;
        auto placed = place_insert(held.get<1>(), attached_->idx, pos, text, counts, kind, at);
        if (!placed.has_value()) return fail(placed.error());
        if (attributes) overrides = style_overrides(at.styles, *attributes);
        r = txn_apply_local_text_insert_locked(txn, attached_->idx, text, counts, static_cast<std::uint32_t>(at.entity),
                                               insert_hint(at, scalars), doc, *held.get<0>(), held.get<1>(),
                                               at.wrapper);
    } else {
        InsertPlace at;
        {
            auto state = doc.state->lock();
            auto placed = place_insert(*state, attached_->idx, pos, text, counts, kind, at);
            if (!placed.has_value()) return fail(placed.error());
        }
        if (attributes) overrides = style_overrides(at.styles, *attributes);
        RawOpContent content(RawTextInsert{std::string(text), static_cast<std::uint32_t>(at.entity)});
        r = record_op(txn, *attached_, std::move(content), OpHint(insert_hint(at, scalars)));
    }
    if (!r.has_value()) return fail(r.error());
    return overrides;
}

Result<void> TextHandler::delete_(std::uint64_t pos, std::uint64_t len, PositionKind kind) {
    if (len == 0) return {};
    if (!attached_) {
        auto d = detached_->lock();
        return handler_detail::detached_delete(d->content, pos, len, kind);
    }
    // One hold of the transaction slot, the history and the state for the whole call.
    return handler_detail::with_txn_held(
        attached_->inner(), [&](Transaction& txn, OpLog& oplog, DocumentState& state) -> Result<void> {
            if (kind == PositionKind::Entity) {
                return fail(VeskError::not_implemented("deleting by entity positions"));
            }
            TextPieceList pieces;
            std::uint64_t event_end = 0;
            ContainerWrapper* wrapper = nullptr;
            auto placed = place_delete(state, attached_->idx, pos, len, kind, pieces, event_end, wrapper);
            if (!placed.has_value()) return placed;
            return record_delete(pieces, event_end, [&](const DeleteSpanWithId& del, OpHint::TextDelete&& hint) {
                return txn_apply_local_text_delete_locked(txn, attached_->idx, del, std::move(hint),
                                                          attached_->inner(), oplog, state, wrapper);
            });
        });
}

Result<void> TextHandler::delete_with_txn(Transaction& txn, std::uint64_t pos, std::uint64_t len, PositionKind kind) {
    if (len == 0) return {};
    if (!attached_) {
        // The bound and code-point tests come first, as for an attached text.
        auto d = detached_->lock();
        std::uint64_t end = 0;
        auto checked = detached_delete_check(d->content.text, pos, len, kind, end);
        if (!checked.has_value()) return checked;
        return fail(VeskError::misuse_detached_container("inner_state"));
    }
    if (kind == PositionKind::Entity) return fail(VeskError::not_implemented("deleting by entity positions"));
    TextPieceList pieces;
    std::uint64_t event_end = 0;
    ContainerWrapper* wrapper = nullptr;
    DocInner& doc = attached_->inner();
    if (txn.doc_inner == &doc) {
        // As for an insert: with this document's transaction the ops are recorded under
        // the hold of the checks.
        auto held = lock_chain(ve_core::SourceLocation::current(), *doc.oplog, *doc.state);
        auto placed = place_delete(held.get<1>(), attached_->idx, pos, len, kind, pieces, event_end, wrapper);
        if (!placed.has_value()) return placed;
        return record_delete(pieces, event_end, [&](const DeleteSpanWithId& del, OpHint::TextDelete&& hint) {
            return txn_apply_local_text_delete_locked(txn, attached_->idx, del, std::move(hint), doc, *held.get<0>(),
                                                      held.get<1>(), wrapper);
        });
    }
    {
        auto state = doc.state->lock();
        auto placed = place_delete(*state, attached_->idx, pos, len, kind, pieces, event_end, wrapper);
        if (!placed.has_value()) return placed;
    }
    return record_delete(pieces, event_end, [&](const DeleteSpanWithId& del, OpHint::TextDelete&& hint) {
        return record_op(txn, *attached_, RawOpContent(OpContent(del)), OpHint(std::move(hint)));
    });
}

namespace handler_detail {

Result<void> detached_insert(DetachedTextContent& c, std::uint64_t pos, std::string_view text, PositionKind kind,
                             const VeskValueMap* styles) {
    std::string& s = c.text;
    const std::uint64_t n = kind == PositionKind::Entity ? count_scalars(s) : string_len(s, kind);
    if (pos > n) return fail(VeskError::out_of_bound(pos, n, VESK_POSITION_INFO()));
    auto cp = string_code_point_test(s, pos, kind);
    if (!cp.has_value()) return cp;
    if (text.empty()) return {};
    if (!ve_core::utf8::is_valid(text)) return fail(VeskError::arg_err("text is not valid UTF-8"));
    auto at = detached_byte_offset(s, pos, kind);
    if (!at.has_value()) return fail(at.error());
    const std::uint64_t total = count_scalars(s);
    const std::uint64_t u = count_scalars(std::string_view(s).substr(0, *at));
    s.insert(*at, text);
    insert_into_runs(c, total, u, count_scalars(text), styles);
    return {};
}

Result<void> detached_delete(DetachedTextContent& c, std::uint64_t pos, std::uint64_t len, PositionKind kind) {
    std::string& s = c.text;
    std::uint64_t end = 0;
    auto checked = detached_delete_check(s, pos, len, kind, end);
    if (!checked.has_value()) return checked;
    auto b0 = detached_byte_offset(s, pos, kind);
    if (!b0.has_value()) return fail(b0.error());
    auto b1 = detached_byte_offset(s, end, kind);
    if (!b1.has_value()) return fail(b1.error());
    const std::uint64_t u0 = count_scalars(std::string_view(s).substr(0, *b0));
    const std::uint64_t u1 = u0 + count_scalars(std::string_view(s).substr(*b0, *b1 - *b0));
    s.erase(*b0, *b1 - *b0);
    delete_from_runs(c, u0, u1);
    return {};
}

}  // namespace handler_detail

}  // namespace vesk
