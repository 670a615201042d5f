/*
 * Keeps a rich text state in one of two forms: a flat list of elements decoded from a snapshot, or
 * a chunk tree that edits work on. from_snapshot checks a record and fills the flat form, from
 * which lengths can be answered without building a tree. Reads of the content, edits and
 * write_snapshot go through the tree, which load builds once by moving the elements over and then
 * annotating the style spans. Positions are mostly entity positions, where each Unicode scalar and
 * each style anchor counts as one. The writer and the reader share one row layout, so a change to
 * either must be matched in the other.
 */
#include "vesk/containers/richtext/richtext_state.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "ve_core/source_location.hpp"
#include "ve_core/utf8.hpp"
#include "vesk/history/codec/columnar/table.hpp"
#include "vesk/history/codec/compact.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

using Row = std::tuple<std::uint64_t, std::int32_t, std::int32_t, std::int32_t>;

constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

// Goes through uint32 so that a value out of range wraps modulo 2^32: 2147483648 becomes
// -2147483648.
inline std::int32_t wrap_i32(std::int64_t v) noexcept { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }
// Rows store this difference instead of the lamport itself. The subtraction is unsigned and may
// wrap: lamport 3 with counter 5 gives -2, and from_snapshot adds 5 and -2 modulo 2^32 to get 3
// back.
inline std::int32_t lamport_minus_counter(Lamport l, Counter c) noexcept {
    return static_cast<std::int32_t>(l - static_cast<std::uint32_t>(c));
}

VeskError state_failed() { return VeskError::decode_error("Decode text state failed"); }

// A stored column that does not read is a malformed record, whatever the column's own
// error kind: reads of it answer a decode error.
VeskError column_failed(const ColumnarError& e) {
    columnar::report_column_error(e);
    VeskError converted = vesk_error_from_columnar(e);
    return converted.kind() == VeskError::Kind::DecodeError ? converted : state_failed();
}

// Least significant byte first, always eight bytes, which is the order from_snapshot shifts them
// back in.
void write_peer(ByteVec& out, PeerID p) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(p >> (8 * i)));
}

// As a default argument the location is evaluated at each call, so the message can point at the
// check that failed and not at this helper.
std::string position_info(ve_core::SourceLocation where = ve_core::SourceLocation::current()) {
    return fmt::format("Position: {}:{}", where.file, where.line);
}

bool in_i32(std::int64_t v) noexcept { return v >= kI32Min && v <= kI32Max; }

// One style start as stored. `key` is an index into the record's key list and is range checked
// only when a start row uses the mark.
struct Mark {
    std::uint64_t key = 0;
    VeskValue value;
    TextStyleInfo info;
};

inline bool is_continuation(std::uint8_t b) noexcept { return (b & 0xC0) == 0x80; }

}  // namespace

// Starts from an empty stored form, so no tree is built until something needs one.
RichtextState RichtextState::new_empty(ContainerIdx idx, Config config) {
    return RichtextState(idx, std::move(config), 0, RichtextStoredForm{});
}

// --- reading ---

Result<RichtextState> RichtextState::from_snapshot(ContainerIdx idx, const VeskValue& value, ByteSpan bytes,
                                                   Config config) {
    const VeskStringValue* sv = value.as_string();
    if (sv == nullptr) return ve_core::unexpected(VeskError::decode_error("Decode text value failed"));
    const std::string& text = *sv->data;
    // The scalar counting below reads widths from lead bytes alone, which works only on valid
    // UTF-8, so the whole text is checked before any row is read.
    if (text.size() > kMaxLen || !ve_core::utf8::is_valid(text)) return ve_core::unexpected(state_failed());
    // For pure ASCII text the byte, scalar and UTF-16 counts are equal, which lets a whole row
    // become one slice without scanning it.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });

    // `bytes` begins at the peer list; the text that write_snapshot puts ahead of it arrives
    // separately as `value`.
    compact::Reader r(bytes);
    auto peer_count = r.u64();
    if (!peer_count.has_value()) return ve_core::unexpected(state_failed());
    std::vector<PeerID> peers;
    // The count is unverified input, so the reservation is worked out from the eight bytes an id
    // takes and the bytes that are left, not from the count alone.
    peers.reserve(compact::reserve_bounded(*peer_count, 8, r.remaining()));
    for (std::uint64_t i = 0; i < *peer_count; ++i) {
        auto b = r.take(8);
        if (!b.has_value()) return ve_core::unexpected(state_failed());
        PeerID p = 0;
        for (int k = 0; k < 8; ++k) p |= PeerID{(*b)[static_cast<std::size_t>(k)]} << (8 * k);
        peers.push_back(p);
    }

    // The three fields are the row table, the key list and the marks, in the order write_snapshot
    // emits them. The peer list stands before this count.
    auto fields = columnar::read_record_fields(r, 3);
    if (!fields.has_value()) return ve_core::unexpected(state_failed());
    auto spans = columnar::read_table_columns(r, 4);
    if (!spans.has_value()) return ve_core::unexpected(state_failed());
    // The columns are peer index, counter, lamport minus counter, and length. A positive length is
    // a text run of that many scalars, 0 is a style start and -1 is a style end.
    columnar::DeltaRleDecoder<std::uint64_t> col_peer((*spans)[0]);
    columnar::DeltaRleDecoder<std::int64_t> col_counter((*spans)[1]);
    columnar::DeltaRleDecoder<std::int64_t> col_lamport((*spans)[2]);
    columnar::DeltaRleDecoder<std::int64_t> col_len((*spans)[3]);

    auto key_count = r.u64();
    if (!key_count.has_value()) return ve_core::unexpected(state_failed());
    std::vector<InternalString> keys;
    keys.reserve(compact::reserve_bounded(*key_count, 1, r.remaining()));
    for (std::uint64_t i = 0; i < *key_count; ++i) {
        auto k = r.str();
        if (!k.has_value()) return ve_core::unexpected(state_failed());
        keys.emplace_back(*k);
    }
    auto mark_count = r.u64();
    if (!mark_count.has_value()) return ve_core::unexpected(state_failed());
    std::vector<Mark> marks;
    marks.reserve(compact::reserve_bounded(*mark_count, 4, r.remaining()));
    for (std::uint64_t i = 0; i < *mark_count; ++i) {
        auto n = r.u64();
        // Each mark states its own field count. Key, value and info are required, and further
        // fields are read as values and dropped, so a mark with n = 5 skips two values.
        if (!n.has_value() || *n < 3) return ve_core::unexpected(state_failed());
        auto key = r.u64();
        if (!key.has_value()) return ve_core::unexpected(state_failed());
        auto v = compact::read_value(r);
        if (!v.has_value()) return ve_core::unexpected(state_failed());
        auto info = r.u8();
        if (!info.has_value()) return ve_core::unexpected(state_failed());
        for (std::uint64_t extra = 3; extra < *n; ++extra) {
            auto skipped = compact::read_value(r);
            if (!skipped.has_value()) return ve_core::unexpected(state_failed());
        }
        marks.push_back(Mark{*key, std::move(*v), TextStyleInfo{*info}});
    }

    // The text once, in one buffer of its own; every chunk is a slice of it.
    BytesSlice buffer = BytesSlice::from_bytes(ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    RichtextStoredForm form;
    form.elements.reserve(compact::reserve_bounded(text.size() / 4 + marks.size() * 2, sizeof(RichtextElement),
                                                   text.size() + bytes.size()));
    // Styles that have started but not ended, keyed by the id of their start op, with the entity
    // index of the start anchor.
    std::map<std::pair<PeerID, Counter>, std::pair<StyleOpRef, std::uint64_t>> open;
    std::size_t byte_pos = 0;
    std::size_t next_mark = 0;
    std::uint64_t entity = 0;
    std::uint64_t utf16_total = 0;
    std::uint64_t orphans = 0;
    // Text rows use up text and start rows use up marks, but orphan ends use up neither, and a
    // run-length column can state a huge number of them in a few bytes. The cap ties them to the
    // record size: 100 bytes allow 864.
    const std::uint64_t max_orphans = 64 + 8 * std::uint64_t{bytes.size()};

    while (true) {
        auto p = col_peer.try_next();
        if (!p.has_value()) return ve_core::unexpected(column_failed(p.error()));
        auto c = col_counter.try_next();
        if (!c.has_value()) return ve_core::unexpected(column_failed(c.error()));
        auto l = col_lamport.try_next();
        if (!l.has_value()) return ve_core::unexpected(column_failed(l.error()));
        auto n = col_len.try_next();
        if (!n.has_value()) return ve_core::unexpected(column_failed(n.error()));
        // The first column to run out ends the table. If that drops text rows, the comparison of
        // byte_pos with the text size after the loop rejects the record.
        if (!p->has_value() || !c->has_value() || !l->has_value() || !n->has_value()) break;
        const std::uint64_t peer_index = **p;
        const std::int64_t counter64 = **c;
        const std::int64_t diff64 = **l;
        const std::int64_t len64 = **n;
        // The ranges are tested on the 64-bit values, before the casts below could cut them down
        // to a plausible 32-bit number.
        if (peer_index >= peers.size() || !in_i32(counter64) || !in_i32(diff64) || !in_i32(len64) || len64 < -1) {
            return ve_core::unexpected(state_failed());
        }
        const PeerID peer = peers[peer_index];
        const auto counter = static_cast<Counter>(counter64);
        // Adds modulo 2^32, undoing lamport_minus_counter, so a negative difference works too.
        const Lamport lamport = static_cast<std::uint32_t>(counter) + static_cast<std::uint32_t>(diff64);
        if (len64 > 0) {
            const auto want = static_cast<std::uint64_t>(len64);
            if (entity + want > kMaxLen) return ve_core::unexpected(state_failed());
            IdFull id{peer, lamport, counter};
            if (ascii) {
                // Compares with what is left and not with a sum, and keeps the slice inside the
                // buffer. byte_pos never passes text.size(), so the subtraction cannot wrap.
                if (want > text.size() - byte_pos) return ve_core::unexpected(state_failed());
                form.elements.emplace_back(TextChunk(buffer.slice(byte_pos, byte_pos + want),
                                                     static_cast<std::int32_t>(want), static_cast<std::int32_t>(want), id));
                byte_pos += want;
                utf16_total += want;
            } else {
                // Count scalars forward, cutting the run at scalar boundaries so that no
                // chunk that is not pure ASCII passes the size cap.
                std::uint64_t left = want;
                // One row may give several chunks. For a row of 3 over "a€😀" the widths are 1, 3
                // and 4, so the chunks together cover 8 bytes, 3 scalars and 4 UTF-16 units.
                while (left > 0) {
                    const std::size_t from = byte_pos;
                    std::uint32_t scalars = 0;
                    std::uint32_t units = 0;
                    bool chunk_ascii = true;
                    while (left > 0 && byte_pos < text.size()) {
                        const auto b = static_cast<std::uint8_t>(text[byte_pos]);
                        // byte_pos moves by whole scalars, so `b` is a lead byte and its value
                        // alone gives the width.
                        std::size_t w = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
                        if (!chunk_ascii || w > 1) {
                            // The cap applies once the chunk holds, or is about to take, a wider
                            // scalar. A long ASCII stretch may therefore exceed it and is closed
                            // just before the first wider scalar. Requiring scalars > 0 lets each
                            // chunk take at least one, so the outer loop advances.
                            if (byte_pos + w - from > kMaxNonAsciiChunkBytes && scalars > 0) break;
                        }
                        if (w > 1) chunk_ascii = false;
                        byte_pos += w;
                        ++scalars;
                        // A four-byte scalar lies above U+FFFF and needs a surrogate pair in
                        // UTF-16.
                        units += w == 4 ? 2 : 1;
                        --left;
                    }
                    // The text ended before the row's count was met. Without this exit `left`
                    // would stay above zero and the outer loop would not end.
                    if (scalars == 0) return ve_core::unexpected(state_failed());
                    // Reached only if a single first scalar is wider than the cap, since the loop
                    // above stops before any later scalar that would pass it.
                    if (!chunk_ascii && byte_pos - from > kMaxNonAsciiChunkBytes) {
                        return ve_core::unexpected(state_failed());
                    }
                    form.elements.emplace_back(TextChunk(buffer.slice(from, byte_pos), static_cast<std::int32_t>(scalars),
                                                         static_cast<std::int32_t>(units), id));
                    // The next chunk of the same row begins as many ids further on as this one has
                    // scalars.
                    id = id.inc(static_cast<std::int32_t>(scalars));
                    utf16_total += units;
                }
            }
            entity += want;
            continue;
        }
        if (entity + 1 > kMaxLen) return ve_core::unexpected(state_failed());
        if (len64 == 0) {
            if (next_mark >= marks.size()) return ve_core::unexpected(state_failed());
            // Marks carry no position of their own; the n-th start row takes the n-th mark, as the
            // writer appends both in document order.
            const Mark& m = marks[next_mark++];
            if (m.key >= keys.size()) return ve_core::unexpected(state_failed());
            StyleOpRef op = make_style_op(lamport, peer, counter, keys[m.key], m.value, m.info);
            // If two starts share an id, the later one replaces the earlier, and an end row then
            // closes the later one.
            open.insert_or_assign({peer, counter}, std::pair<StyleOpRef, std::uint64_t>{op, entity});
            form.elements.emplace_back(StyleAnchor{op, AnchorType::Start});
        } else {
            // An end has the counter right after its start's, so the start is looked up at counter
            // - 1. The lowest counter is clamped, because taking 1 from it would overflow a signed
            // 32-bit value.
            const Counter start_counter = counter64 - 1 < kI32Min ? static_cast<Counter>(kI32Min) : counter - 1;
            auto it = open.find({peer, start_counter});
            if (it != open.end()) {
                StyleOpRef op = it->second.first;
                // The span runs from the start anchor through the end anchor. With the start at
                // entity 2, three scalars and the end at entity 6, it is 2 to 7, end exclusive.
                form.style_spans.push_back(StyleSpan{op, it->second.second, entity + 1});
                open.erase(it);
                form.elements.emplace_back(StyleAnchor{std::move(op), AnchorType::End});
            } else {
                // An end whose start is gone: a placeholder that writes back the same row.
                if (++orphans > max_orphans) return ve_core::unexpected(state_failed());
                // The writer adds 1 to an end's counter and keeps the lamport difference, so both
                // numbers go back by 1 here. A row with counter 6 and difference 4 means lamport
                // 10; the placeholder gets 9 and 5, which is written as 6 and 4 again. Wrapping
                // keeps this true for the lowest counter.
                StyleOpRef op = make_style_op(lamport - 1, peer, wrap_i32(std::int64_t{counter} - 1), InternalString(),
                                              VeskValue(), TextStyleInfo{0});
                form.elements.emplace_back(StyleAnchor{std::move(op), AnchorType::End});
            }
        }
        entity += 1;
    }
    // The value served from the record must equal the built text.
    if (byte_pos != text.size()) return ve_core::unexpected(state_failed());
    form.entity_len = entity;
    form.byte_len = text.size();
    form.utf16_len = utf16_total;
    return RichtextState(idx, std::move(config), 1, std::move(form));
}

// Must be called only while state_ holds the stored form, as std::get throws otherwise. The
// elements are moved out and the form is replaced by the tree, so the returned reference points
// into state_ and lasts until state_ is assigned again.
RichtextChunkTree& RichtextState::load() {
    RichtextStoredForm form = std::move(std::get<RichtextStoredForm>(state_));
    RichtextChunkTree tree = RichtextChunkTree::from_elements(std::move(form.elements));
    // The spans were recorded in entity positions, anchors included, which are the positions the
    // style map uses.
    for (const StyleSpan& s : form.style_spans) tree.style_map_mut().annotate(s.start, s.end, s.style, nullptr);
    state_ = std::move(tree);
    return std::get<RichtextChunkTree>(state_);
}

// --- writing ---

void RichtextState::write_snapshot(ByteVec& out) {
    RichtextChunkTree& t = loaded();
    const std::uint64_t text_len = t.len(PositionKind::Bytes);
    // The length is written before the text, so the chunks appended below must add up to exactly
    // this many bytes.
    compact::write_u64(out, text_len);
    out.reserve(out.size() + text_len + 64);
    std::vector<PeerID> peers;
    std::unordered_map<PeerID, std::uint64_t> peer_index;
    auto index_of = [&](PeerID p) {
        // Indexes follow first use: peers A, B, A give 0, 1, 0. The map is given peers.size()
        // before the push, which is the slot the new peer then takes.
        auto [it, fresh] = peer_index.try_emplace(p, peers.size());
        if (fresh) peers.push_back(p);
        return it->second;
    };
    std::vector<Row> rows;
    std::vector<InternalString> keys;
    ByteVec marks;
    std::uint64_t mark_count = 0;
    // The text row being extended while the next chunk's ids continue it.
    bool open_text = false;
    Lamport open_lamport = 0;
    PeerID open_peer = 0;

    auto it = t.tree().iter();
    while (const RichtextElement* e = it.next()) {
        if (const TextChunk* c = e->text()) {
            const std::string_view s = c->str();
            out.insert(out.end(), s.begin(), s.end());
            // A row of length 0 would read back as a style start, so an empty chunk gets no row.
            if (c->is_empty()) continue;
            if (open_text) {
                // rows is not empty here and its last row is text, since open_text is set only
                // after a text row is added and cleared at each anchor.
                Row& last = rows.back();
                // Computed in 64 bits, as counter plus length may pass the 32-bit maximum. A row
                // with counter 10 and length 4 takes in a chunk with counter 14, provided peer and
                // lamport continue as well and the joined length still fits.
                const std::int64_t next_counter = std::int64_t{std::get<1>(last)} + std::get<3>(last);
                if (open_peer == c->id.peer && next_counter == c->id.counter &&
                    open_lamport + static_cast<std::uint32_t>(std::get<3>(last)) == c->id.lamport &&
                    std::int64_t{std::get<3>(last)} + c->unicode_len <= kI32Max) {
                    std::get<3>(last) += c->unicode_len;
                    continue;
                }
            }
            rows.emplace_back(index_of(c->id.peer), c->id.counter, lamport_minus_counter(c->id.lamport, c->id.counter),
                              c->unicode_len);
            open_text = true;
            open_peer = c->id.peer;
            // Stays the lamport of the row's first scalar while the row grows; the test above adds
            // the row's current length to it.
            open_lamport = c->id.lamport;
            continue;
        }
        // Rows are in document order, so text after an anchor needs a row of its own even when its
        // ids continue.
        open_text = false;
        const StyleAnchor* a = e->anchor();
        const StyleOp& s = *a->style;
        if (a->is_start()) {
            rows.emplace_back(index_of(s.peer), s.cnt, lamport_minus_counter(s.lamport, s.cnt), 0);
            auto k = std::find(keys.begin(), keys.end(), s.key);
            // For a new key the search ends at keys.end(), which gives the index the push below
            // fills. It has to be taken before that push, which can invalidate `k`.
            std::uint64_t key_index = static_cast<std::uint64_t>(k - keys.begin());
            if (k == keys.end()) keys.push_back(s.key);
            // The mark's field count, for key, value and info, which from_snapshot reads as `n`.
            marks.push_back(0x03);
            compact::write_u64(marks, key_index);
            compact::write_value(marks, s.value);
            marks.push_back(s.info.to_byte());
            ++mark_count;
        } else {
            // The end is stored as the id after the start's. The difference is unchanged since
            // lamport and counter both rise by 1: a start with counter 5 and lamport 9 has
            // difference 4, and its end row is 6, 4, -1.
            rows.emplace_back(index_of(s.peer), wrap_i32(std::int64_t{s.cnt} + 1), lamport_minus_counter(s.lamport, s.cnt),
                              -1);
        }
    }
    compact::write_u64(out, peers.size());
    for (PeerID p : peers) write_peer(out, p);
    compact::write_u64(out, 3);
    auto ok = columnar::encode_table<columnar::DeltaRleColumn<std::uint64_t>, columnar::DeltaRleColumn<std::int32_t>,
                                     columnar::DeltaRleColumn<std::int32_t>, columnar::DeltaRleColumn<std::int32_t>>(out,
                                                                                                                    rows);
    VESK_CHECK(ok.has_value(), "text chunk table could not be encoded");
    compact::write_u64(out, keys.size());
    for (const InternalString& k : keys) compact::write_str(out, k.as_str());
    compact::write_u64(out, mark_count);
    out.insert(out.end(), marks.begin(), marks.end());
}

VeskValue RichtextState::get_value() {
    std::string s;
    write_text(s);
    return VeskValue::string(std::move(s));
}

void RichtextState::write_text(std::string& out) { loaded().write_text(out); }

// Describes the whole content as a change from empty text, so it consists of inserts only, in
// document order.
TextDelta RichtextState::to_diff() {
    TextDelta d;
    StyledChunkIter it = loaded().styled_chunks();
    while (auto item = it.next()) d.push_insert(std::move(item->text), std::move(item->attributes));
    return d;
}

// --- changes ---

std::uint64_t RichtextState::entity_len() const { return len_in(PositionKind::Entity); }

// Answers from whichever form is held and does not build the tree, which keeps it const.
std::uint64_t RichtextState::len_in(PositionKind kind) const {
    if (const auto* t = std::get_if<RichtextChunkTree>(&state_)) return t->len(kind);
    const auto& f = std::get<RichtextStoredForm>(state_);
    switch (kind) {
        case PositionKind::Entity: return f.entity_len;
        case PositionKind::Bytes: return f.byte_len;
        case PositionKind::Utf16: return f.utf16_len;
        default: {
            // Other kinds count scalars here: entities less anchors. Five scalars with two anchors
            // are 7 entities and give 5. This walks all the elements, unlike the three stored
            // totals.
            std::uint64_t anchors = 0;
            for (const RichtextElement& e : f.elements) anchors += e.is_anchor() ? 1 : 0;
            return f.entity_len - anchors;
        }
    }
}

// Anchors count as content, so a state with no visible text but a leftover anchor is not empty.
bool RichtextState::is_empty() const {
    if (const auto* t = std::get_if<RichtextChunkTree>(&state_)) return t->len(PositionKind::Entity) == 0;
    return std::get<RichtextStoredForm>(state_).elements.empty();
}

// Testing the two amounts on their own first keeps the sums below from wrapping. The entity test
// charges one entity per byte, so five two-byte scalars are counted as 10 and the answer may be
// stricter than needed.
bool RichtextState::can_grow_by(std::uint64_t bytes, std::uint64_t utf16) const {
    // Bytes bound scalars and entities' text part; anchors count only as entities.
    if (bytes > kMaxLen || utf16 > kMaxLen) return false;
    // A loaded tree's lengths are read in place (every local insert asks).
    if (const auto* t = std::get_if<RichtextChunkTree>(&state_)) {
        return t->len(PositionKind::Bytes) + bytes <= kMaxLen && t->len(PositionKind::Utf16) + utf16 <= kMaxLen &&
               t->len(PositionKind::Entity) + bytes <= kMaxLen;
    }
    return len_in(PositionKind::Bytes) + bytes <= kMaxLen && len_in(PositionKind::Utf16) + utf16 <= kMaxLen &&
           entity_len() + bytes <= kMaxLen;
}

// Replays the diff on lengths alone and changes nothing. `pos` is the place in the partly changed
// text and `len` its current total. From length 5, retain 2, delete 2 and insert 4 give len 7 and
// pos 6, so a following retain of 2 fails.
Result<void> RichtextState::check_diff(const RichtextRawDelta& diff) const {
    std::uint64_t len = entity_len();
    std::uint64_t bytes = len_in(PositionKind::Bytes);
    std::uint64_t pos = 0;
    auto it = diff.tree().iter();
    while (const RichtextRawDeltaItem* item = it.next()) {
        if (item->retain) {
            // pos never exceeds len, so the remainder cannot wrap, whereas pos + item->len could.
            // The sum used in the message is held at the 64-bit maximum for the same reason.
            if (item->len > len - pos) {
                std::uint64_t reached = item->len > std::numeric_limits<std::uint64_t>::max() - pos
                                            ? std::numeric_limits<std::uint64_t>::max()
                                            : pos + item->len;
                return ve_core::unexpected(
                    VeskError::unknown(fmt::format("text diff retains {} entities but state only has {}", reached, len)));
            }
            pos += item->len;
            continue;
        }
        if (item->delete_len > len - pos) {
            return ve_core::unexpected(VeskError::unknown(
                fmt::format("text diff deletes {} at {} but state only has {}", item->delete_len, pos, len)));
        }
        // Within one item the deletion comes before the insertion, and only the insertion moves
        // pos.
        len -= item->delete_len;
        const std::uint64_t ins = item->value.entity_len();
        // An item tells how many entities it deletes but not their bytes, so deletions take
        // nothing off and `bytes` is an upper bound.
        if (const TextChunk* t = item->value.text()) bytes += t->byte_len();
        len += ins;
        pos += ins;
        if (len > kMaxLen || bytes > kMaxLen) {
            return ve_core::unexpected(VeskError::unknown("text diff makes the text longer than 2147483647"));
        }
    }
    return {};
}

TextDelta RichtextState::apply_diff_and_convert(const RichtextRawDelta& diff) {
    ++change_counter_;
    // The qualifier picks the free function; the plain name would find this member.
    return vesk::apply_diff_and_convert(loaded(), diff, change_counter_);
}

void RichtextState::apply_diff(const RichtextRawDelta& diff) {
    ++change_counter_;
    last_path_ = vesk::apply_diff(loaded(), diff);
}

// A shortcut that may refuse: on false the change counter is untouched and the caller has to
// insert another way. is_loaded() is tested first because std::get would throw on the stored form.
bool RichtextState::append_typed(std::uint64_t pos, const TextChunk& chunk) {
    if (!is_loaded() || !std::get<RichtextChunkTree>(state_).append_at_cached_end(pos, chunk)) return false;
    ++change_counter_;
    return true;
}

Result<std::vector<ContainerIdx>> RichtextState::apply_local_op(const OpContent& content, IdFull id) {
    // Counted before the op is examined, so a rejected op and a StyleEnd raise the counter as
    // well.
    ++change_counter_;
    const ListOp* op = content.as_list();
    if (op == nullptr) return ve_core::unexpected(VeskError::unknown("a text state takes only text ops"));
    if (const auto* ins = op->get_if<ListOp::InsertText>()) {
        RichtextChunkTree& t = loaded();
        // A position equal to the length is allowed and appends.
        if (ins->pos > t.len(PositionKind::Entity)) {
            return ve_core::unexpected(VeskError::out_of_bound(ins->pos, t.len(PositionKind::Entity), position_info()));
        }
        t.insert_text_at_entity(ins->pos, ins->slice, id);
        return std::vector<ContainerIdx>{};
    }
    if (const auto* del = op->get_if<ListOp::Delete>()) {
        RichtextChunkTree& t = loaded();
        const std::int64_t pos = del->span.span.pos;
        const std::int64_t n = del->span.span.signed_len;
        if (n == 0) return std::vector<ContainerIdx>{};
        // A negative length deletes backwards from pos and includes pos itself. With pos 5 and n
        // -3 the range is 3 to 6, end exclusive, which removes entities 3, 4 and 5; with n 3 it is
        // 5 to 8.
        const std::int64_t start = n > 0 ? pos : pos + n + 1;
        const std::int64_t end = n > 0 ? pos + n : pos + 1;
        const auto total = static_cast<std::int64_t>(t.len(PositionKind::Entity));
        if (start < 0 || end > total) {
            return ve_core::unexpected(VeskError::out_of_bound(static_cast<std::uint64_t>(std::max<std::int64_t>(end, 0)),
                                                               static_cast<std::uint64_t>(total), position_info()));
        }
        t.drain_by_entity_index(static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(end - start), nullptr);
        return std::vector<ContainerIdx>{};
    }
    if (const auto* st = op->get_if<ListOp::StyleStart>()) {
        RichtextChunkTree& t = loaded();
        if (st->start > st->end || st->end > t.len(PositionKind::Entity)) {
            return ve_core::unexpected(VeskError::out_of_bound(st->end, t.len(PositionKind::Entity), position_info()));
        }
        t.mark(st->start, st->end, make_style_op(id.lamport, id.peer, id.counter, st->key, st->value, st->info));
        return std::vector<ContainerIdx>{};
    }
    // The StyleStart op carries both ends of its range and mark has handled them, so nothing
    // remains to be done here.
    if (op->get_if<ListOp::StyleEnd>() != nullptr) return std::vector<ContainerIdx>{};
    return ve_core::unexpected(VeskError::unknown("a text state takes only text ops"));
}

}  // namespace vesk
