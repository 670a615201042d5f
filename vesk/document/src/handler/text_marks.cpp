// Styled text: reading a text as a delta, replaying deltas (which turns styles into
// pairs of style ops), marks, and copying a text into a new container.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "text_runs.hpp"
#include "vesk/containers/richtext/chunk_tree.hpp"
#include "vesk/containers/richtext/richtext_state.hpp"
#include "vesk/containers/richtext/style.hpp"
#include "vesk/document/handler/handler.hpp"
#include "vesk/document/handler/text.hpp"

namespace vesk {

using handler_detail::count_scalars;
using handler_detail::record_op;
using handler_detail::state_as;
using handler_detail::with_txn;

namespace handler_detail {

// The size test comes first so that walking one map is enough: with equal sizes, finding each key
// of `a` in `b` with an equal value leaves no room for a key that `b` alone has.
bool same_styles(const VeskValueMap& a, const VeskValueMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a) {
        auto it = b.find(k);
        if (it == b.end() || !vesk_value_eq(v, it->second)) return false;
    }
    return true;
}

// Makes a run boundary at scalar `pos` and returns the index of the run that starts there. With
// runs of 5 and 3 and pos 7, the second becomes 2 and 1 and the result is 2. A pos already on a
// boundary changes nothing, and one at or past the end gives runs.size(), which callers use as an
// end index.
std::size_t split_runs_at(std::vector<DetachedStyleRun>& runs, std::uint64_t pos) {
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (pos == at) return i;
        if (pos < at + runs[i].len) {
            // The right half is built before the left one is cut, since its length is worked out
            // from the uncut run: 5 + 3 - 7 = 1 in the example above.
            DetachedStyleRun right{at + runs[i].len - pos, runs[i].styles};
            runs[i].len = pos - at;
            runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(right));
            return i + 1;
        }
        at += runs[i].len;
    }
    return runs.size();
}

// Restores the form the other run functions expect after an edit: no zero-length run, no two
// neighbours with equal styles, and an empty list when no run has a style. An empty list therefore
// stands for wholly plain text, whatever its length.
void normalize_runs(std::vector<DetachedStyleRun>& runs) {
    std::vector<DetachedStyleRun> out;
    bool styled = false;
    for (DetachedStyleRun& r : runs) {
        if (r.len == 0) continue;
        // Read before the move below, which may leave r.styles empty.
        styled = styled || !r.styles.empty();
        if (!out.empty() && same_styles(out.back().styles, r.styles)) {
            out.back().len += r.len;
        } else {
            out.push_back(std::move(r));
        }
    }
    if (!styled) out.clear();
    runs = std::move(out);
}

namespace {

// The runs of a text that had none: one unstyled run over all of it.
void ensure_runs(DetachedTextContent& c, std::uint64_t total) {
    // An empty text gets no run, so a zero-length one does not arise here; split_runs_at then
    // returns 0 and an insert goes in at the front.
    if (c.runs.empty() && total > 0) c.runs.push_back(DetachedStyleRun{total, {}});
}

// Null asks for a style's removal. A run lists just the styles it has, so a Null entry is the same
// as no entry and must not be stored, or same_styles would tell equal runs apart.
VeskValueMap without_nulls(const VeskValueMap& styles) {
    VeskValueMap out;
    for (const auto& [k, v] : styles) {
        if (!v.is_null()) out.emplace(k, v);
    }
    return out;
}

}  // namespace

// Keeps the run lengths in step with `n` scalars put in at scalar `pos`. `total` is the length
// before the insert, so the caller has to count it before changing the string. A null `styles`
// inherits from the place; a map, even an empty one, gives the new text exactly those styles.
void insert_into_runs(DetachedTextContent& c, std::uint64_t total, std::uint64_t pos, std::uint64_t n,
                      const VeskValueMap* styles) {
    if (n == 0) return;
    if (styles == nullptr) {
        if (c.runs.empty()) return;
        // Text typed into a styled run takes that run's styles.
        std::uint64_t at = 0;
        for (DetachedStyleRun& r : c.runs) {
            // The test includes the run's end, so text put in on a boundary joins the run to its
            // left: with runs of 5 and 3, one scalar at 5 makes them 6 and 3. At 0 there is no
            // left run and the first one grows.
            if (pos == 0 || pos <= at + r.len) {
                r.len += n;
                return;
            }
            at += r.len;
        }
        c.runs.back().len += n;
        return;
    }
    VeskValueMap exact = without_nulls(*styles);
    // Plain text going into plain text needs no runs. Once runs exist, an empty map still has to
    // go on, because it cuts an unstyled gap into styled text.
    if (c.runs.empty() && exact.empty()) return;
    ensure_runs(c, total);
    const std::size_t i = split_runs_at(c.runs, pos);
    c.runs.insert(c.runs.begin() + static_cast<std::ptrdiff_t>(i), DetachedStyleRun{n, std::move(exact)});
    normalize_runs(c.runs);
}

// Expects scalar positions from before the delete. One run of 10 with [3, 6) removed is split into
// 3, 3 and 4, loses the middle and is joined again as 7.
void delete_from_runs(DetachedTextContent& c, std::uint64_t start, std::uint64_t end) {
    if (c.runs.empty() || start >= end) return;
    // The start is split first: a split adds an element, so an index taken for the end beforehand
    // would be off by one after it.
    const std::size_t a = split_runs_at(c.runs, start);
    const std::size_t b = split_runs_at(c.runs, end);
    c.runs.erase(c.runs.begin() + static_cast<std::ptrdiff_t>(a), c.runs.begin() + static_cast<std::ptrdiff_t>(b));
    normalize_runs(c.runs);
}

// Sets `key` to `value` on the scalars [start, end), or takes it off when the value is Null. The
// caller checks the range against `total`, which is used just to create the first run of a text
// that had none.
void set_style_in_runs(DetachedTextContent& c, std::uint64_t total, std::uint64_t start, std::uint64_t end,
                       const std::string& key, const VeskValue& value) {
    if (start >= end) return;
    if (c.runs.empty() && value.is_null()) return;
    ensure_runs(c, total);
    const std::size_t a = split_runs_at(c.runs, start);
    const std::size_t b = split_runs_at(c.runs, end);
    for (std::size_t i = a; i < b; ++i) {
        if (value.is_null()) {
            c.runs[i].styles.erase(key);
        } else {
            c.runs[i].styles.insert_or_assign(key, value);
        }
    }
    // Neighbours may have become equal, and removing the last style must bring the list back to
    // empty.
    normalize_runs(c.runs);
}

}  // namespace handler_detail

namespace {

// Appends a run: joined to the last item when their styles are equal.
void push_run(std::vector<TextDeltaOp>& out, std::string_view text, const VeskValueMap& styles) {
    if (text.empty()) return;
    if (!out.empty()) {
        TextDeltaOp& last = out.back();
        // A missing map and an empty one both mean plain text. Testing this first also guarantees
        // that the map exists before it is dereferenced below.
        const bool last_plain = !last.attributes || last.attributes->empty();
        if ((last_plain && styles.empty()) ||
            (!last_plain && handler_detail::same_styles(*last.attributes, styles))) {
            last.insert.append(text);
            return;
        }
    }
    out.push_back(TextDeltaOp::insert_text(std::string(text),
                                           styles.empty() ? std::nullopt : std::optional<VeskValueMap>(styles)));
}

// The byte offset after `scalars` scalars of `s` from byte `from`.
std::size_t advance_scalars(std::string_view s, std::size_t from, std::uint64_t scalars) {
    // The stop test sits on lead bytes, so the result lies after the last counted character's
    // continuation bytes. For "aéb", two scalars from byte 0 end at byte 3, the start of "b", not
    // at byte 2 inside "é".
    std::size_t b = from;
    while (b < s.size()) {
        if ((static_cast<unsigned char>(s[b]) & 0xC0u) != 0x80u) {
            if (scalars == 0) return b;
            --scalars;
        }
        ++b;
    }
    return s.size();
}

// Run lengths count scalars while the string is cut by bytes, so a byte cursor moves along with
// the runs and the text is walked once. The caller holds the lock on the content.
std::vector<TextDeltaOp> detached_delta(const DetachedTextContent& c) {
    std::vector<TextDeltaOp> out;
    if (c.runs.empty()) {
        if (!c.text.empty()) out.push_back(TextDeltaOp::insert_text(c.text));
        return out;
    }
    std::size_t b = 0;
    for (const DetachedStyleRun& r : c.runs) {
        const std::size_t e = advance_scalars(c.text, b, r.len);
        push_run(out, std::string_view(c.text).substr(b, e - b), r.styles);
        b = e;
    }
    return out;
}

using MarkStyles = std::vector<std::pair<InternalString, VeskValue>>;

// A styling put off until the items are replayed. The range counts scalars and stays right
// meanwhile, because later items edit at or after its end.
struct PendingMark {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    MarkStyles styles;  // in key byte order
};

// Makes the order in which marks are recorded independent of the order the attribute map yields
// its entries.
void sort_by_key(MarkStyles& styles) {
    std::sort(styles.begin(), styles.end(),
              [](const auto& a, const auto& b) { return a.first.as_str() < b.first.as_str(); });
}

// Texts longer than this cannot be stored (the shared text buffer's bound).
constexpr std::uint64_t kMaxFill = std::uint64_t{1} << 32;

// What marking a detached text answers: an empty range is refused first.
VeskError detached_mark_error(std::uint64_t start, std::uint64_t end) {
    if (start < end) return VeskError::misuse_detached_container("inner_state");
    return VeskError::arg_err("Start must be less than end");
}

// A present but empty map, which differs from nullopt: an insert given this must shed the styles
// of its place, while one given nullopt keeps them. It is static because callers get a reference.
const std::optional<VeskValueMap>& no_attributes_map() {
    static const std::optional<VeskValueMap> empty = VeskValueMap{};
    return empty;
}

// The replay shared by attached and detached texts. `Sink` offers delete_(pos, n),
// insert(pos, text, attributes) → overrides, len() and mark(start, end, key, value).
template <class Sink>
Result<void> replay_delta(Sink& sink, const std::vector<TextDeltaOp>& items) {
    // `p` is the position in the text as edited so far. Retain 2, insert "ab", delete 1 takes it
    // from 0 to 2 to 4, and the delete removes [4, 5). Marks are collected and applied after the
    // loop, so an insert takes the styles of its place without those this delta is about to set.
    std::uint64_t p = 0;
    std::vector<PendingMark> marks;
    for (const TextDeltaOp& op : items) {
        switch (op.kind) {
            case TextDeltaOp::Kind::Delete: {
                // `p` stays put: the text behind the deleted range moves up to it.
                auto r = sink.delete_(p, op.count);
                if (!r.has_value()) return r;
                break;
            }
            case TextDeltaOp::Kind::Insert: {
                const std::uint64_t n = count_scalars(op.insert);
                if (n == 0) break;
                // An item without attributes asks for plain text: every style in force is removed.
                auto overrides = sink.insert(p, op.insert, op.attributes ? op.attributes : no_attributes_map());
                if (!overrides.has_value()) return fail(overrides.error());
                // With an attached text these are the differences between the styles in force at
                // the place and those asked for. Inserting "ab" with one attribute into an empty
                // text leaves one mark over [0, 2). The detached sink returns none, having set the
                // styles in the insert itself.
                if (!overrides->empty()) {
                    sort_by_key(*overrides);
                    marks.push_back(PendingMark{p, p + n, std::move(*overrides)});
                }
                p += n;
                break;
            }
            case TextDeltaOp::Kind::Retain: {
                std::uint64_t e = 0;
                // Just the overflow of the sum is refused here. A retain may run past the end of
                // the text, and without attributes or a later edit that has no effect.
                if (__builtin_add_overflow(p, op.count, &e)) {
                    auto len = sink.len();
                    return fail(VeskError::out_of_bound(UINT64_MAX, len.value_or(0), VESK_POSITION_INFO()));
                }
                if (op.attributes && !op.attributes->empty()) {
                    PendingMark m{p, e, {}};
                    // Null values are kept, since for retained text they ask for the style's
                    // removal.
                    for (const auto& [k, v] : *op.attributes) m.styles.emplace_back(InternalString(k), v);
                    sort_by_key(m.styles);
                    marks.push_back(std::move(m));
                }
                p = e;
                break;
            }
        }
    }
    if (marks.empty()) return {};
    auto len = sink.len();
    if (!len.has_value()) return fail(len.error());
    std::uint64_t l = *len;
    for (const PendingMark& m : marks) {
        // A mark that starts at or past the end first gets newlines to stand on. With length 3 and
        // a mark over [5, 6), the fill is 5 - 3 + 1 = 3, which makes the length 6 and puts the
        // last newline under the mark.
        if (m.start >= l) {
            const std::uint64_t fill = m.start - l + 1;
            // Tested before the fill string is built, so a huge retain count does not turn into a
            // huge allocation.
            if (fill > kMaxFill) return fail(VeskError::unknown("text too long"));
            // With nullopt the newlines take the styles of their place and bring no further marks.
            auto r = sink.insert(l, std::string(fill, '\n'), std::nullopt);
            if (!r.has_value()) return fail(r.error());
            // Counted again: the fill reaches one past the mark's start.
            len = sink.len();
            if (!len.has_value()) return fail(len.error());
            l = *len;
        }
        for (const auto& [key, value] : m.styles) {
            auto r = sink.mark(m.start, m.end, key, value);
            if (!r.has_value()) return r;
        }
    }
    return {};
}

// Replays into the document through the caller's transaction. Event positions count scalars, as
// mark_with_txn's bound does, so the positions and lengths of the replay can be mixed freely.
struct AttachedSink {
    TextHandler& h;
    Transaction& txn;
    Result<void> delete_(std::uint64_t p, std::uint64_t n) { return h.delete_with_txn(txn, p, n, PositionKind::Event); }
    Result<TextHandler::StyleOverrides> insert(std::uint64_t p, std::string_view text,
                                               const std::optional<VeskValueMap>& attributes) {
        return h.insert_with_attributes(txn, p, text, attributes, PositionKind::Event);
    }
    Result<std::uint64_t> len() { return h.len_unicode(); }
    Result<void> mark(std::uint64_t s, std::uint64_t e, const InternalString& k, const VeskValue& v) {
        return h.mark_with_txn(txn, s, e, k, v);
    }
};

// A detached text replays into its own content: inserts carry exactly their attributes.
struct DetachedSink {
    // Held by reference and used without locking: whoever makes the sink keeps the content locked
    // while it lives.
    DetachedTextContent& c;
    Result<void> delete_(std::uint64_t p, std::uint64_t n) {
        // Answered before any bound check, as delete_with_txn does, so a zero count passes
        // wherever `p` stands.
        if (n == 0) return {};
        return handler_detail::detached_delete(c, p, n, PositionKind::Event);
    }
    Result<TextHandler::StyleOverrides> insert(std::uint64_t p, std::string_view text,
                                               const std::optional<VeskValueMap>& attributes) {
        // The pointer carries the distinction insert_into_runs needs: null inherits, a map is
        // applied exactly.
        auto r = handler_detail::detached_insert(c, p, text, PositionKind::Event, attributes ? &*attributes : nullptr);
        if (!r.has_value()) return fail(r.error());
        return TextHandler::StyleOverrides{};
    }
    Result<std::uint64_t> len() { return count_scalars(c.text); }
    Result<void> mark(std::uint64_t s, std::uint64_t e, const InternalString& k, const VeskValue& v) {
        // The same order as for an attached text: an empty or reversed range is refused before the
        // bound is looked at.
        if (s >= e) return fail(VeskError::arg_err("Start must be less than end"));
        const std::uint64_t n = count_scalars(c.text);
        if (e > n) return fail(VeskError::out_of_bound(e, n, VESK_POSITION_INFO()));
        handler_detail::set_style_in_runs(c, n, s, e, std::string(k.as_str()), v);
        return {};
    }
};

}  // namespace

Result<std::vector<TextDeltaOp>> TextHandler::get_delta() const {
    if (!attached_) {
        auto d = detached_->lock();
        return detached_delta(d->content);
    }
    std::vector<TextDeltaOp> out;
    auto state = attached_->inner().state->lock();
    auto t = state_as<RichtextState>(*state, attached_->idx);
    if (!t.has_value()) return fail(t.error());
    // The state lock taken above is held until the walk ends, as the chunks are read from the live
    // state.
    StyledChunkIter runs = (*t)->styled_chunks();
    VeskValueMap applied;
    while (auto run = runs.next()) {
        // A removed style (its winner sets Null) does not apply to the run.
        applied.clear();
        for (const auto& [k, v] : run->attributes.entries) {
            if (!v.is_null()) applied.emplace(k, v);
        }
        // Chunks with equal styles are joined here, so splits inside the state do not show in the
        // delta. The map is copied when an item is added, which lets `applied` be reused.
        push_run(out, run->text.bytes(), applied);
    }
    return out;
}

// Works in two stages: under the state lock it checks the range, finds its entity positions and
// looks up the style's configuration; after releasing it, it records a start op and an end op. A
// mark that would change nothing records neither and succeeds, even for a key with no
// configuration, because that test comes before the lookup.
Result<void> TextHandler::mark_with_txn(Transaction& txn, std::uint64_t start, std::uint64_t end,
                                        const InternalString& key, const VeskValue& value) {
    if (!attached_) return fail(detached_mark_error(start, end));
    if (start >= end) return fail(VeskError::arg_err("Start must be less than end"));
    MarkRange range;
    TextStyleInfo info;
    {
        auto state = attached_->inner().state->lock();
        auto t = state_as<RichtextState>(*state, attached_->idx);
        if (!t.has_value()) return fail(t.error());
        RichtextChunkTree& tree = (*t)->loaded();
        const std::uint64_t n = tree.len(PositionKind::Unicode);
        if (end > n) return fail(VeskError::out_of_bound(end, n, VESK_POSITION_INFO()));
        range = tree.mark_range(start, end, PositionKind::Event);
        if (range.covering && range.covering->has_value(key.as_str(), value)) return {};
        // Removing a key that no part of the range carries is no change either.
        if (value.is_null()) {
            const StyleRangeMap* styles = tree.style_map();
            if (styles == nullptr || !styles->has_key_in_range(range.entity_start, range.entity_end, key.as_str()))
                return {};
        }
        // The pointer is copied under the cell's lock; the table itself never changes.
        std::shared_ptr<const StyleConfigTable> config = *attached_->inner().config.text_style_config->read();
        if (config == nullptr) return fail(VeskError::style_config_missing(key));
        auto i = config->require_info(key, value.is_null());
        if (!i.has_value()) return fail(i.error());
        info = *i;
    }
    // Recorded with no state lock held: the transaction takes the history lock first.
    const auto s32 = static_cast<std::uint32_t>(start);
    const auto e32 = static_cast<std::uint32_t>(end);
    // The op addresses entity positions, which count style anchors too, while its hint keeps the
    // event positions the caller gave.
    auto r = record_op(txn, *attached_,
                       OpContent(ListOp::StyleStart{static_cast<std::uint32_t>(range.entity_start),
                                                    static_cast<std::uint32_t>(range.entity_end), key, value, info}),
                       OpHint(OpHint::TextMark{value, key, s32, e32}));
    if (!r.has_value()) return r;
    // The end op carries no key or range of its own, so it is recorded directly after its start.
    return record_op(txn, *attached_, OpContent(ListOp::StyleEnd{}), OpHint(OpHint::TextMarkEnd{}));
}

Result<void> TextHandler::mark(std::uint64_t start, std::uint64_t end, std::string_view key, VeskValue value) {
    // Refused before a transaction is asked for, since a detached text has no document to take one
    // from.
    if (!attached_) return fail(detached_mark_error(start, end));
    InternalString k(key);
    return with_txn(attached_->inner(), [&](Transaction& txn) { return mark_with_txn(txn, start, end, k, value); });
}

// A Null value is what mark_with_txn treats as removal, so the range checks are the same as for a
// mark.
Result<void> TextHandler::unmark(std::uint64_t start, std::uint64_t end, std::string_view key) {
    return mark(start, end, key, VeskValue());
}

// A detached text cannot record into a transaction, so any item is refused; an empty delta has
// nothing to record and succeeds.
Result<void> TextHandler::apply_delta_with_txn(Transaction& txn, const std::vector<TextDeltaOp>& items) {
    if (!attached_) {
        if (items.empty()) return {};
        return fail(VeskError::misuse_detached_container("inner_state"));
    }
    AttachedSink sink{*this, txn};
    return replay_delta(sink, items);
}

Result<void> TextHandler::apply_delta(const std::vector<TextDeltaOp>& items) {
    if (!attached_) {
        // The lock covers the whole replay, so other users of this content see it before or after
        // the delta, not in between.
        auto d = detached_->lock();
        DetachedSink sink{d->content};
        return replay_delta(sink, items);
    }
    return with_txn(attached_->inner(), [&](Transaction& txn) { return apply_delta_with_txn(txn, items); });
}

// Copies by replaying the source's delta into a new handler for `new_id`, so the copy gets its
// text and styles through ordinary inserts and marks in `txn`. Styles removed in the source are
// absent from the delta and are not carried over.
Result<TextHandler> TextHandler::attach(Transaction& txn, const AttachedHandler& parent,
                                        const ContainerID& new_id) const {
    if (new_id.get_type() != ContainerType::Text) {
        fatal("called `Result::unwrap()` on an `Err` value: UnexpectedContainerType");
    }
    // The copy lives where `new_id` was created: the parent's document (the source's
    // own when both are one, another when a text is copied across documents).
    auto target = AttachedHandler::make(new_id, parent.doc);
    if (!target.has_value()) return fail(target.error());
    TextHandler h(std::move(*target));
    if (!attached_) {
        // The source stays locked for the whole replay.
        auto d = detached_->lock();
        auto r = h.apply_delta_with_txn(txn, detached_delta(d->content));
        if (!r.has_value()) return fail(r.error());
        // Set after the replay has succeeded; attached_copy() on the detached source then finds
        // the new container.
        d->attached = *h.attached_;
        return h;
    }
    // The delta is a value and the source's state lock is released on return. The replay takes
    // that lock itself when both texts share a document.
    auto delta = get_delta();
    if (!delta.has_value()) return fail(delta.error());
    auto r = h.apply_delta_with_txn(txn, *delta);
    if (!r.has_value()) return fail(r.error());
    return h;
}

}  // namespace vesk
