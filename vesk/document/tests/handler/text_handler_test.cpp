/*
 * Drives text handlers, attached and detached, through inserts, deletes, deltas and copies, and
 * checks the text, the recorded ops, the event hints and the errors. Where a test needs styles in
 * place beforehand, it commits its text first and then puts the anchors straight into the richtext
 * state, so no transaction records them. Ops and hints are read while the transaction is still
 * open, before the commit that closes the test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handler_fixture.hpp"
#include "vesk/containers/richtext/richtext_state.hpp"
#include "vesk/containers/richtext/style.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

// Marks entity range start..end of a text's state directly, as an imported change
// carrying a style would; the anchors take two entity positions.
void mark_in_state(VeskDoc& doc, const TextHandler& t, std::uint64_t start, std::uint64_t end) {
    // The lock is held until the function returns, because st and text refer to the store behind
    // it.
    auto state = doc.inner().state->lock();
    auto st = state->store().get_or_create_mut(t.attached()->idx);
    // The ASSERT macros return from this helper only; the calling test carries on after a failure
    // here.
    ASSERT_TRUE(st.has_value());
    RichtextState* text = (*st)->as<RichtextState>();
    ASSERT_NE(text, nullptr);
    text->loaded().mark(start, end, make_style_op(10, 2, 100, InternalString("bold"), VeskValue(true), TextStyleInfo{0x84}));
}

// A recorded delete in entity positions, where a style anchor counts as one position like a
// character does. The length is signed, as a delete can run backwards.
struct DeleteRecord {
    std::int64_t entity_pos;
    std::int64_t entity_len;
};

// Collects the deletes whose counter is first or later, in the order they were recorded. Ops from
// first on must be list ops, since the result of as_list() is used directly; list ops other than
// deletes are passed over.
std::vector<DeleteRecord> deletes_since(HandlerDoc& d, Counter first) {
    std::vector<DeleteRecord> out;
    for (const CrdtOp& op : d.ops()) {
        if (op.counter < first) continue;
        const auto* del = op.content.as_list()->get_if<ListOp::Delete>();
        if (del == nullptr) continue;
        out.push_back({del->span.span.pos, del->span.span.signed_len});
    }
    return out;
}

TEST(TextHandler, ADeleteOverStyleAnchorsRecordsOneOpPerRangeLastFirst) {
    HandlerDoc d;
    TextHandler t = d.text("t");
    ASSERT_TRUE(t.insert(0, "abcdef").has_value());
    d.doc.commit();
    mark_in_state(d.doc, t, 1, 4);  // a [S] b c d [E] e f
    EXPECT_EQ(*t.len(PositionKind::Unicode), 6u);
    // Anchors have no width in the units: b sits at Unicode, byte and event position 1.
    EXPECT_EQ(*t.convert_pos(5, PositionKind::Unicode, PositionKind::Bytes), std::optional<std::uint64_t>(5));
    EXPECT_EQ(*t.convert_pos(5, PositionKind::Event, PositionKind::Utf16), std::optional<std::uint64_t>(5));

    // Taken before the delete, so that deletes_since can tell its ops from anything recorded
    // earlier.
    const Counter first = d.with_open([](Transaction& tx) { return tx.next_counter; });
    // In entities the text is a 0, start anchor 1, b c d 2 to 4, end anchor 5, e 6, f 7. The
    // anchors cut the five characters into three ranges, and working from the back keeps the
    // entity positions of the remaining ranges valid.
    ASSERT_TRUE(t.delete_(0, 5).has_value());  // a | b c d | e
    EXPECT_EQ(*t.to_string(), "f");
    const auto recorded = deletes_since(d, first);
    ASSERT_EQ(recorded.size(), 3u);
    // e (entity 6), then b c d (entities 2..5), then a (entity 0).
    EXPECT_EQ(recorded[0].entity_pos, 6);
    EXPECT_EQ(recorded[0].entity_len, 1);
    EXPECT_EQ(recorded[1].entity_pos, 2);
    EXPECT_EQ(recorded[1].entity_len, 3);
    EXPECT_EQ(recorded[2].entity_pos, 0);
    EXPECT_EQ(recorded[2].entity_len, 1);
    const auto* hints = d.with_open([&](Transaction& tx) { return tx.hints_of(t.attached()->idx); });
    ASSERT_NE(hints, nullptr);
    std::vector<std::int64_t> event_positions;
    for (const OpHint& h : *hints) {
        if (const auto* del = h.get_if<OpHint::TextDelete>()) event_positions.push_back(del->span.pos);
    }
    // Event positions leave the anchors out: e is at 4, b c d starts at 1 and a is at 0, in the
    // same last-first order as the ops.
    EXPECT_EQ(event_positions, (std::vector<std::int64_t>{4, 1, 0}));
    d.doc.commit();
    EXPECT_EQ(*t.to_string(), "f");
}

TEST(TextHandler, ARangePastTheEndReportsTheLengthInTheUnitUsed) {
    HandlerDoc d;
    TextHandler t = d.text("t");
    ASSERT_TRUE(t.insert(0, "a😀b").has_value());
    struct Case {
        std::uint64_t pos, len;
        PositionKind kind;
        const char* error;
    };
    // The text has 1 + 4 + 1 = 6 bytes, 1 + 2 + 1 = 4 UTF-16 units and 3 scalars. An OutOfBound
    // error names the end of the range, so position 6 with length 1 reports 7. The last two cases
    // cut the emoji, which fills bytes 1 to 5: one range ends at 3, the other starts at 2, and the
    // error names that boundary.
    const Case cases[] = {
        {6, 1, PositionKind::Bytes, "OutOfBound { pos: 7, len: 6,"},
        {5, 2, PositionKind::Bytes, "OutOfBound { pos: 7, len: 6,"},
        {4, 1, PositionKind::Utf16, "OutOfBound { pos: 5, len: 4,"},
        {3, 1, PositionKind::Unicode, "OutOfBound { pos: 4, len: 3,"},
        {1, 2, PositionKind::Bytes, "UTF8InUnicodeCodePoint { pos: 3 }"},
        {2, 4, PositionKind::Bytes, "UTF8InUnicodeCodePoint { pos: 2 }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const auto before = d.recorded();
        auto r = d.with_open([&](Transaction& tx) { return t.delete_with_txn(tx, c.pos, c.len, c.kind); });
        ASSERT_FALSE(r.has_value());
        // Searching backwards from index 0 makes this a prefix test, so the rest of the message is
        // not compared.
        EXPECT_EQ(r.error().debug().rfind(c.error, 0), 0u) << r.error().debug();
        EXPECT_EQ(d.recorded(), before);
    }
    // The last byte is b, a whole scalar.
    ASSERT_TRUE(d.with_open([&](Transaction& tx) { return t.delete_with_txn(tx, 5, 1, PositionKind::Bytes); }).has_value());
    EXPECT_EQ(*t.to_string(), "a😀");
}

TEST(TextHandler, DetachedTextsTakeEveryUnit) {
    TextHandler t = TextHandler::new_detached_state();
    ASSERT_TRUE(t.insert(0, "a😀b").has_value());
    EXPECT_EQ(*t.len(PositionKind::Bytes), 6u);
    EXPECT_EQ(*t.len_utf16(), 4u);
    EXPECT_EQ(t.insert(2, "x", PositionKind::Bytes).error().debug(), "UTF8InUnicodeCodePoint { pos: 2 }");
    // UTF-16 unit 3 comes after a, one unit, and the emoji, two units.
    ASSERT_TRUE(t.insert(3, "!", PositionKind::Utf16).has_value());
    EXPECT_EQ(*t.to_string(), "a😀!b");
    // Four bytes from 1 are exactly the emoji, so both ends fall between scalars.
    ASSERT_TRUE(t.delete_(1, 4, PositionKind::Bytes).has_value());
    EXPECT_EQ(*t.to_string(), "a!b");
    HandlerDoc d;
    // The same text that just took a delete refuses one that brings a transaction, because it is
    // not attached to a document.
    auto r = d.with_open([&](Transaction& tx) { return t.delete_with_txn(tx, 0, 1, PositionKind::Unicode); });
    EXPECT_EQ(r.error().debug(), "MisuseDetachedContainer { method: \"inner_state\" }");
}

TEST(TextHandler, TheDeltaJoinsRunsOfEqualStyles) {
    HandlerDoc d;
    TextHandler t = d.text("t");
    EXPECT_TRUE(t.get_delta()->empty());
    ASSERT_TRUE(t.insert(0, "ab").has_value());
    ASSERT_TRUE(t.insert(2, "cd").has_value());
    ASSERT_TRUE(t.insert(0, "x").has_value());
    d.doc.commit();
    EXPECT_EQ(*t.get_delta(), (std::vector<TextDeltaOp>{TextDeltaOp::insert_text("xabcd")}));

    // Covers a and b of xabcd and so splits the single run into three; the text has no anchors
    // yet, so entity and character positions agree.
    mark_in_state(d.doc, t, 1, 3);
    VeskValueMap bold;
    bold.emplace("bold", VeskValue(true));
    EXPECT_EQ(*t.get_delta(), (std::vector<TextDeltaOp>{TextDeltaOp::insert_text("x"), TextDeltaOp::insert_text("ab", bold),
                                                        TextDeltaOp::insert_text("cd")}));

    TextHandler det = TextHandler::new_detached_state();
    EXPECT_TRUE(det.get_delta()->empty());
    ASSERT_TRUE(det.insert(0, "hé").has_value());
    EXPECT_EQ(*det.get_delta(), (std::vector<TextDeltaOp>{TextDeltaOp::insert_text("hé")}));
}

TEST(TextHandler, APlainDeltaReplaysAtEventPositions) {
    HandlerDoc d;
    TextHandler t = d.text("t");
    ASSERT_TRUE(t.insert(0, "héllo").has_value());
    // On héllo, ab goes in at 0, the delete at 2 takes h and é, the empty insert changes nothing
    // and the emoji lands at 2, giving ab😀llo.
    const std::vector<TextDeltaOp> delta{TextDeltaOp::insert_text("ab"), TextDeltaOp::delete_(2),
                                        TextDeltaOp::insert_text(""), TextDeltaOp::insert_text("😀")};
    ASSERT_TRUE(d.with_open([&](Transaction& tx) { return t.apply_delta_with_txn(tx, delta); }).has_value());
    EXPECT_EQ(*t.to_string(), "ab😀llo");

    // Retains and attributes replay too: the styles become marks after the text.
    VeskValueMap bold;
    bold.emplace("bold", VeskValue(true));
    ASSERT_TRUE(d.with_open([&](Transaction& tx) {
                     // The retain styles a and moves on to 1, where x goes in. The x must stay
                     // plain although it directly follows the bold character.
                     return t.apply_delta_with_txn(tx, {TextDeltaOp::retain(1, bold), TextDeltaOp::insert_text("x")});
                 }).has_value());
    EXPECT_EQ(*t.to_string(), "axb😀llo");
    EXPECT_EQ(*t.get_delta(), (std::vector<TextDeltaOp>{TextDeltaOp::insert_text("a", bold),
                                                        TextDeltaOp::insert_text("xb😀llo")}));
    ASSERT_TRUE(d.with_open([&](Transaction& tx) { return t.apply_delta_with_txn(tx, {TextDeltaOp::delete_(1)}); })
                    .has_value());
    // The earlier delete has already removed a, so the text is down to six characters; this one
    // fails and must leave them alone.
    auto past = d.with_open([&](Transaction& tx) { return t.apply_delta_with_txn(tx, {TextDeltaOp::delete_(99)}); });
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().kind(), VeskError::Kind::OutOfBound);
    d.doc.commit();
    EXPECT_EQ(*t.to_string(), "xb😀llo");
}

TEST(TextHandler, AStyledTextIsCopiedWithItsStyles) {
    HandlerDoc d;
    MapHandler root = d.map("root");
    TextHandler t = d.text("t");
    ASSERT_TRUE(t.insert(0, "abc").has_value());
    d.doc.commit();
    mark_in_state(d.doc, t, 0, 2);
    // The handler is already attached elsewhere, so the map receives a copy with an id of its own,
    // and t stays as it was.
    auto r = root.insert_container("copy", t.to_handler());
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_NE(r->id(), t.id());
    EXPECT_EQ(*r->as<TextHandler>()->get_delta(), *t.get_delta());

    // Without styles the copy is the text, under a new id.
    TextHandler plain = d.text("p");
    ASSERT_TRUE(plain.insert(0, "plain").has_value());
    auto copy = root.insert_container("copy", plain.to_handler());
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(*copy->as<TextHandler>()->to_string(), "plain");
}

TEST(TextHandler, TextTypedInsideAStyleCarriesItInTheEvent) {
    HandlerDoc d;
    TextHandler t = d.text("t");
    ASSERT_TRUE(t.insert(0, "abcd").has_value());
    d.doc.commit();
    mark_in_state(d.doc, t, 1, 3);  // a [S] b c [E] d
    std::vector<std::string> inserted;
    Subscription sub = d.doc.subscribe_root([&](const SubscriberEvent& e) {
        for (const ContainerEvent* c : e.events) {
            const TextDelta* delta = c->diff.as_text();
            if (delta == nullptr) continue;
            for (const TextDeltaItem& item : delta->items()) {
                // Retained stretches are skipped, which leaves one line per inserted piece: its
                // text, a colon and its styles.
                if (item.retain) continue;
                std::string styles;
                for (const auto& [k, v] : item.attr.entries) styles += k + "=" + debug_string(v);
                inserted.push_back(std::string(item.value.bytes()) + ":" + styles);
            }
        }
    });
    // Position 2 lies between b and c, inside the marked range, so x takes on bold without a mark
    // of its own.
    ASSERT_TRUE(t.insert(2, "x").has_value());
    d.doc.commit();
    EXPECT_EQ(inserted, (std::vector<std::string>{"x:bold=Bool(true)"}));
    EXPECT_EQ(*t.to_string(), "abxcd");
}

}  // namespace
}  // namespace vesk
