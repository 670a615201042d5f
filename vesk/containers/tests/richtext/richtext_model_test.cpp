// A seeded run of edits checked after every step against a plain vector of scalars and
// anchors: text, lengths in every kind, event indices, text pieces, events and the
// tree's own invariants.
#include <random>
#include <variant>

#include <gtest/gtest.h>

#include "richtext_test_util.hpp"
#include "ve_core/utf8.hpp"

namespace vesk {
namespace {

// One code point and the id it was inserted with. The ids decide which neighbours may share a text
// piece.
struct Scalar {
    char32_t c;
    ID id;
};
// Takes one position in entity counts and none in the other kinds.
struct Anchor {
    bool start;
};
using Item = std::variant<Scalar, Anchor>;

// The index of an item in the vector is its entity index, so an edit can be applied to the tree
// and to the model with the same numbers. Answers come from a linear scan from the front with
// nothing stored between calls, so no index or cache can go stale here.
struct Model {
    std::vector<Item> items;

    // Width of one scalar in kind k. The euro sign is 3 bytes and 1 UTF-16 unit, an emoji above
    // U+FFFF is 4 bytes and 2 units, and both count 1 in the remaining kinds.
    static std::uint64_t units(char32_t c, PositionKind k) {
        switch (k) {
            case PositionKind::Bytes: return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
            case PositionKind::Utf16: return c >= 0x10000 ? 2 : 1;
            default: return 1;
        }
    }
    std::uint64_t len(PositionKind k) const {
        std::uint64_t n = 0;
        for (const Item& i : items) {
            if (const auto* s = std::get_if<Scalar>(&i)) {
                n += units(s->c, k);
            } else if (k == PositionKind::Entity) {
                ++n;
            }
        }
        return n;
    }
    std::string text() const {
        std::string out;
        for (const Item& i : items) {
            if (const auto* s = std::get_if<Scalar>(&i)) ve_core::utf8::append(out, s->c);
        }
        return out;
    }
    // Position of the u-th scalar boundary in kind k.
    std::uint64_t pos_of_scalar(std::uint64_t u, PositionKind k) const {
        std::uint64_t seen = 0, pos = 0;
        for (const Item& i : items) {
            const auto* s = std::get_if<Scalar>(&i);
            if (s == nullptr) continue;
            // Tested before the width is added, so the result is where scalar u begins. In "a€b",
            // scalar 2 begins at byte 1 + 3 = 4. A u equal to the number of scalars falls through
            // to the full length.
            if (seen == u) return pos;
            pos += units(s->c, k);
            ++seen;
        }
        return pos;
    }
    std::uint64_t scalars_before_entity(std::uint64_t e) const {
        std::uint64_t n = 0;
        // An index past the end counts all the scalars.
        for (std::uint64_t i = 0; i < e && i < items.size(); ++i) n += std::holds_alternative<Scalar>(items[i]) ? 1 : 0;
        return n;
    }
    // The entity index of the u-th scalar.
    std::uint64_t entity_of_scalar(std::uint64_t u) const {
        std::uint64_t seen = 0;
        for (std::uint64_t i = 0; i < items.size(); ++i) {
            // Anchors are stepped over, so the result is the scalar itself and not an anchor in
            // front of it: with a start anchor before "a", scalar 0 is at entity 1.
            if (!std::holds_alternative<Scalar>(items[i])) continue;
            if (seen == u) return i;
            ++seen;
        }
        return items.size();
    }
    // Event index of a position of kind k: scalars wholly before it (inside a scalar
    // falls to that scalar).
    std::uint64_t event_of(std::uint64_t pos, PositionKind k) const {
        if (k == PositionKind::Entity) return scalars_before_entity(pos);
        if (k == PositionKind::Event || k == PositionKind::Unicode) return pos;
        std::uint64_t acc = 0, n = 0;
        for (const Item& i : items) {
            const auto* s = std::get_if<Scalar>(&i);
            if (s == nullptr) continue;
            std::uint64_t w = units(s->c, k);
            // The strict comparison counts a scalar once the position reaches its end. In "€a",
            // byte 2 is inside the first scalar and gives 0, while byte 3 gives 1.
            if (acc + w > pos) return n;
            acc += w;
            ++n;
        }
        return n;
    }
    // The pieces covering len scalars from scalar u. The range must lie within the text: past the
    // last scalar the entity lookup returns the item count, and the loop would index beyond the
    // vector.
    std::vector<TextPiece> pieces(std::uint64_t u, std::uint64_t len) const {
        std::vector<TextPiece> out;
        if (len == 0) return out;
        const std::uint64_t first = entity_of_scalar(u);
        // Found from the last scalar and inclusive, so anchors after the range are not visited.
        const std::uint64_t last = entity_of_scalar(u + len - 1);
        for (std::uint64_t e = first; e <= last; ++e) {
            const auto* s = std::get_if<Scalar>(&items[e]);
            if (s == nullptr) continue;
            if (!out.empty()) {
                TextPiece& p = out.back();
                // A piece grows only over adjacent entities of one peer with consecutive counters.
                // An anchor between two characters leaves a gap in the entity indices and starts a
                // new piece, even where the counters run on.
                if (p.entity_end == e && p.id_start.peer == s->id.peer &&
                    p.id_start.counter + static_cast<Counter>(p.event_len) == s->id.counter) {
                    ++p.entity_end;
                    ++p.event_len;
                    continue;
                }
            }
            out.push_back(TextPiece{s->id, e, e + 1, 1});
        }
        return out;
    }
};

// Applies an event delta to a text (scalars), ignoring attributes.
std::u32string apply_event(const std::u32string& before, const TextDelta& d) {
    std::u32string out;
    std::size_t at = 0;
    for (const TextDeltaItem& i : d.items()) {
        if (i.retain) {
            out += before.substr(at, i.len);
            at += i.len;
            continue;
        }
        std::string_view b = i.value.bytes();
        // The decoder moves p past the scalar it reads, which is why the loop has no step of its
        // own.
        for (std::size_t p = 0; p < b.size();) out.push_back(ve_core::utf8::decode_at(b, p));
        // A deletion skips source text without copying it. An item may insert and delete at once,
        // and its text then goes in ahead of what it removes.
        at += i.delete_len;
    }
    // An event may stop before the end of the text; what it leaves unmentioned is unchanged.
    if (at < before.size()) out += before.substr(at);
    return out;
}

std::u32string scalars_of(const std::string& s) {
    std::u32string out;
    for (std::size_t p = 0; p < s.size();) out.push_back(ve_core::utf8::decode_at(s, p));
    return out;
}

TEST(RichtextModel, SeededEditsAgreeWithAPlainModel) {
    // The fixed seed lets a failing step be reached again in the same build. Draws are shared by
    // all branches, so adding or removing one changes every edit after it.
    std::mt19937_64 rng(0xC0FFEE);
    testing::TextSource src;
    RichtextChunkTree tree;
    Model model;
    Counter counter = 0;
    Lamport lamport = 0;
    const char32_t alphabet[] = {U'a', U'b', U'z', U'é', U'ß', U'€', U'中', U'😀', U'𝄞'};
    const PositionKind user_kinds[] = {PositionKind::Bytes, PositionKind::Unicode, PositionKind::Utf16,
                                       PositionKind::Event};
    // State of a typing run: how many more insertions follow on, where the next one goes and which
    // peer types it.
    std::uint64_t typing_run = 0;
    std::uint64_t typing_at = 0;
    PeerID typing_peer = 1;
    const int steps = 100000;

    for (int step = 0; step < steps; ++step) {
        const std::uint64_t ulen = model.len(PositionKind::Unicode);
        const std::uint64_t elen = model.len(PositionKind::Entity);
        const int op = static_cast<int>(rng() % 10);
        // An empty model always types, since the other branches need at least one entity to draw
        // from.
        if (op < 5 || elen == 0) {
            // Local typing: runs of single scalars at consecutive positions, or a burst.
            std::uint64_t u;
            PeerID peer;
            // The trim at the end of a step shortens the text without ending the run, so the
            // remembered position may lie past the end; a new run then starts.
            if (typing_run > 0 && typing_at <= ulen) {
                u = typing_at;
                peer = typing_peer;
                --typing_run;
            } else {
                u = ulen == 0 ? 0 : rng() % (ulen + 1);
                peer = 1 + rng() % 2;
                typing_run = rng() % 12;
                typing_peer = peer;
            }
            const PositionKind kind = user_kinds[rng() % 4];
            const std::uint64_t pos = model.pos_of_scalar(u, kind);
            auto [entity, cursor] = tree.insert_entity_index(pos, kind);
            // Where anchors sit between two characters, several entity indices stand for one text
            // position. The tree may choose any with u scalars before it, and the model then
            // inserts at that same index.
            ASSERT_EQ(model.scalars_before_entity(entity), u) << "step " << step;
            // One scalar while more of the run is to come, otherwise 1 to 8.
            const int n = 1 + static_cast<int>(rng() % (typing_run > 0 ? 1 : 8));
            std::string text;
            std::vector<Item> added;
            for (int i = 0; i < n; ++i) {
                char32_t c = alphabet[rng() % std::size(alphabet)];
                ve_core::utf8::append(text, c);
                // The counter is shared by all peers and only grows, so no id is used twice.
                added.push_back(Scalar{c, ID{peer, counter + i}});
            }
            tree.insert_text_at_entity(entity, src.add(text), IdFull{peer, lamport, counter});
            model.items.insert(model.items.begin() + static_cast<long>(entity), added.begin(), added.end());
            counter += n;
            lamport += static_cast<Lamport>(n);
            typing_at = u + static_cast<std::uint64_t>(n);
        } else if (op < 7) {
            const std::uint64_t start = rng() % elen;
            // At most 12 entities and never past the end. The range may take one anchor of a style
            // and leave the other.
            const std::uint64_t len = 1 + rng() % std::min<std::uint64_t>(elen - start, 12);
            tree.drain_by_entity_index(start, len, nullptr);
            model.items.erase(model.items.begin() + static_cast<long>(start),
                              model.items.begin() + static_cast<long>(start + len));
            typing_run = 0;
        } else {
            // A diff: a style's two anchors, an insertion and a deletion, checked by its event.
            const std::u32string before = scalars_of(model.text());
            RichtextRawDelta d;
            std::vector<std::pair<std::uint64_t, Item>> inserts;
            std::uint64_t at = elen == 0 ? 0 : rng() % (elen + 1);
            // The span is 0 to 5 entities and at + span stays within the text, so the end anchor
            // always has a place.
            std::uint64_t span = elen - at == 0 ? 0 : rng() % std::min<std::uint64_t>(elen - at + 1, 6);
            // One style in four carries a null value, and the last argument picks one of four
            // expand rules.
            StyleOpRef s = make_style_op(lamport++, 3, counter, (rng() % 2) ? "bold" : "link",
                                         (rng() % 4) ? VeskValue(true) : VeskValue(),
                                         TextStyleInfo{static_cast<std::uint8_t>(0x80 | (rng() % 4) * 2)});
            counter += 2;
            d.push_retain(at, EmptyAttr{});
            d.push_insert(testing::start_of(s), EmptyAttr{});
            d.push_retain(span, EmptyAttr{});
            d.push_insert(testing::end_of(s), EmptyAttr{});
            // The end goes in first so that the start's index still holds. With at = 2 and span =
            // 3 the end is put at 5, and inserting the start at 2 moves it to 6, as the diff does.
            model.items.insert(model.items.begin() + static_cast<long>(at + span), Anchor{false});
            model.items.insert(model.items.begin() + static_cast<long>(at), Anchor{true});
            // First item behind the end anchor, 7 in that example.
            std::uint64_t after = at + span + 2;
            const std::uint64_t rest = model.items.size() - after;
            if (rest > 0 && rng() % 2) {
                const std::uint64_t skip = rng() % rest;
                // Deletes 0 to 4 items, no more than remain after the skip.
                const std::uint64_t del = rng() % std::min<std::uint64_t>(rest - skip + 1, 5);
                d.push_retain(skip, EmptyAttr{});
                char32_t c = alphabet[rng() % std::size(alphabet)];
                std::string t;
                ve_core::utf8::append(t, c);
                d.push_insert(RichtextElement(src.chunk(t, IdFull{4, lamport++, counter})), EmptyAttr{});
                d.push_delete(del);
                const auto pos = static_cast<long>(after + skip);
                model.items.insert(model.items.begin() + pos, Scalar{c, ID{4, counter}});
                // The diff's deletion applies to source items, not to the character just inserted,
                // so erasing starts one place after it.
                model.items.erase(model.items.begin() + pos + 1, model.items.begin() + pos + 1 + static_cast<long>(del));
                ++counter;
            }
            std::uint64_t ends = 0;
            TextDelta ev = apply_diff_and_convert(tree, d, ends);
            // The event is replayed on the text taken before the diff. Attributes are ignored, so
            // this checks the inserts, deletes and retained lengths and not the styles.
            ASSERT_EQ(apply_event(before, ev), scalars_of(model.text())) << "step " << step;
            typing_run = 0;
        }

        ASSERT_EQ(testing::text_of(tree), model.text()) << "step " << step;
        for (std::uint8_t k = 0; k < 5; ++k) {
            const PositionKind kind = *position_kind_from_code(k);
            ASSERT_EQ(tree.len(kind), model.len(kind)) << "step " << step << " " << debug_string(kind);
        }
        if (step % 4 == 0) {
            for (int probe = 0; probe < 3; ++probe) {
                const PositionKind kind = *position_kind_from_code(static_cast<std::uint8_t>(rng() % 5));
                const std::uint64_t l = model.len(kind);
                // The end itself is included, and in bytes or UTF-16 the position may fall inside
                // a character.
                const std::uint64_t pos = l == 0 ? 0 : rng() % (l + 1);
                ASSERT_EQ(tree.to_event_index(pos, kind), model.event_of(pos, kind))
                    << "step " << step << " " << debug_string(kind) << " " << pos;
            }
            const std::uint64_t ul = model.len(PositionKind::Unicode);
            if (ul > 0) {
                const std::uint64_t u = rng() % ul;
                // Keeps u + n within the text, as the model's pieces require.
                const std::uint64_t n = 1 + rng() % (ul - u);
                ASSERT_EQ(tree.text_pieces(u, n, PositionKind::Unicode), model.pieces(u, n)) << "step " << step;
            }
        }
        tree.check_invariants();
        // Dropping the first 80 items once there are more than 160 keeps the model's scans short
        // over the long run. The next step's comparisons cover the result.
        if (model.items.size() > 160) {
            tree.drain_by_entity_index(0, 80, nullptr);
            model.items.erase(model.items.begin(), model.items.begin() + 80);
        }
    }
}

}  // namespace
}  // namespace vesk
