// Styled text through the text handler: marks, delta replays with their styles and
// newline fill, inserts with attributes, the marked text payload and styled copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "handler_fixture.hpp"
#include "../txn/txn_fixture.hpp"
#include "vesk/containers/richtext/richtext_state.hpp"
#include "vesk/containers/richtext/style.hpp"
#include "vesk/history/codec/columnar/delta_rle.hpp"
#include "vesk/history/codec/columnar/table.hpp"
#include "vesk/history/codec/compact.hpp"

namespace vesk::testing {
namespace {

// Builds an attribute map from a braced list of keys and values. attrs({}) gives an empty map,
// which is a different input from passing no attributes at all; the tests below use both.
VeskValueMap attrs(std::initializer_list<std::pair<const std::string, VeskValue>> entries) {
    return VeskValueMap(entries);
}
const VeskValue kTrue(true);

// A delta as text: items joined by " | ", each the quoted text and its sorted styles.
std::string describe(const std::vector<TextDeltaOp>& delta) {
    std::string out;
    for (const TextDeltaOp& op : delta) {
        if (!out.empty()) out += " | ";
        // Only the inserted text and its attributes are read, because the delta of a whole text
        // consists of insert items. A newline is shown as ~ to keep the expected strings on one
        // line.
        std::string text = op.insert;
        std::replace(text.begin(), text.end(), '\n', '~');
        out += text;
        if (op.attributes && !op.attributes->empty()) {
            std::vector<std::string> keys;
            for (const auto& [k, v] : *op.attributes) keys.push_back(fmt::format("{}={}", k, debug_string(v)));
            // Sorting makes the output independent of the order in which the map is walked.
            std::sort(keys.begin(), keys.end());
            out += "{" + fmt::format("{}", fmt::join(keys, ",")) + "}";
        }
    }
    return out;
}

// An error becomes part of the returned string, so a failing get_delta shows up as a mismatch with
// its message in the comparison.
std::string delta_of(const TextHandler& t) {
    auto d = t.get_delta();
    if (!d.has_value()) return "error: " + d.error().display();
    return describe(*d);
}

// The pending ops of one container: ins(entity pos, scalars), del, mark(start, end,
// key, value, info), end.
std::vector<std::string> op_log(HandlerDoc& h, const TextHandler& t) {
    std::vector<std::string> out;
    for (const CrdtOp& op : h.ops()) {
        // Other containers write into the same transaction, for instance the map that receives a
        // copied text, so ops are picked by container index. This needs t to be attached.
        if (op.container != t.attached()->idx) continue;
        const auto* list = std::get_if<ListOp>(&op.content.variant());
        if (list == nullptr) continue;
        if (const auto* ins = list->get_if<ListOp::InsertText>()) {
            out.push_back(fmt::format("ins({},{})", ins->pos, ins->unicode_len));
        } else if (const auto* st = list->get_if<ListOp::StyleStart>()) {
            out.push_back(fmt::format("mark({},{},{},{},{:#x})", st->start, st->end, st->key.as_str(),
                                      debug_string(st->value), st->info.to_byte()));
        } else if (list->get_if<ListOp::StyleEnd>() != nullptr) {
            out.push_back("end");
        } else {
            // Any list op not matched above is shown this way, without its range.
            out.push_back("del");
        }
    }
    return out;
}

// A document with one text, whose initial content is committed in the constructor. The ops a test
// finds pending afterwards are therefore those of its own edits.
struct MarkDoc : HandlerDoc {
    TextHandler t = text("t");
    explicit MarkDoc(const std::string& initial = "") {
        if (!initial.empty()) {
            // EXPECT is used because the ASSERT macros contain a return and cannot be used in a
            // constructor.
            EXPECT_TRUE(t.insert(0, initial).has_value());
        }
        doc.commit();
    }
    // Replaces the style table before the first edit.
    void configure(std::initializer_list<std::pair<const char*, ExpandRule>> rules) {
        // The rules are added to a copy of the built-in table, so keys such as bold keep theirs.
        // The finished table then replaces the shared pointer as a whole; tables already handed
        // out are const and stay as they are.
        StyleConfigTable table = StyleConfigTable::built_in();
        for (const auto& [k, r] : rules) table.set(k, r);
        *doc.inner().config.text_style_config->write() = std::make_shared<const StyleConfigTable>(table);
    }
};

// One replay: initial and bold_before are set up and committed, then delta is applied in a single
// call. The fields after and ops describe what that call left behind, on failure as well as on
// success.
struct DeltaRow {
    const char* name;
    std::string initial;
    std::vector<std::pair<const char*, std::pair<std::uint64_t, std::uint64_t>>> bold_before;  // marked and committed
    std::vector<TextDeltaOp> delta;
    const char* error;  // debug form, or "" for success
    const char* after;  // the delta of the text afterwards
    std::vector<std::string> ops;
};

// Replays run item by item and are not rolled back: when an item fails, the text and ops of the
// items before it remain. A styled retain that reaches past the end adds one newline to have
// something to mark, and fails if that is not enough. With ab, a retain of 2 and then a styled
// retain of 2 ends at 4, while the filled text has length 3.
TEST(TextMarks, DeltaReplaysThroughThePublicHandler) {
    // Ops use entity positions. Bold over ab gives start 0, a 1, b 2, end 3, so cd inserted at 3
    // lands before the end anchor and needs no mark. In abcd, all bold, character 2 is entity 3; a
    // plain x put there needs a Null mark over 3 to 4 to cancel the style. With two fills, the
    // first newline sits between anchors at 2 and 4, which is why the second goes in at 4. In the
    // failing delete, x has moved the position to 1, hence 1 + 10 = 11 against a length of 3.
    const std::vector<DeltaRow> rows = {
        {"styled insert on an empty text", "", {}, {TextDeltaOp::insert_text("hello", attrs({{"bold", kTrue}}))}, "",
         "hello{bold=Bool(true)}", {"ins(0,5)", "mark(0,5,bold,Bool(true),0x84)", "end"}},
        {"insert where bold is in force", "ab", {{"bold", {0, 2}}},
         {TextDeltaOp::retain(2), TextDeltaOp::insert_text("cd", attrs({{"bold", kTrue}}))}, "",
         "abcd{bold=Bool(true)}", {"ins(3,2)"}},
        {"plain insert inside bold is unmarked", "abcd", {{"bold", {0, 4}}},
         {TextDeltaOp::retain(2), TextDeltaOp::insert_text("x")}, "",
         "ab{bold=Bool(true)} | x | cd{bold=Bool(true)}", {"ins(3,1)", "mark(3,4,bold,Null,0x84)", "end"}},
        {"retain at the end fills one newline", "ab", {}, {TextDeltaOp::retain(2), TextDeltaOp::retain(1, attrs({{"bold", kTrue}}))},
         "", "ab | ~{bold=Bool(true)}", {"ins(2,1)", "mark(2,3,bold,Bool(true),0x84)", "end"}},
        {"retain past the fill", "ab", {}, {TextDeltaOp::retain(2), TextDeltaOp::retain(2, attrs({{"bold", kTrue}}))},
         "OutOfBound { pos: 4, len: 3, info: ", "ab~", {"ins(2,1)"}},
        {"retain with empty attributes", "ab", {}, {TextDeltaOp::retain(5, attrs({}))}, "", "ab", {}},
        {"two fills are counted again", "ab", {},
         {TextDeltaOp::retain(2), TextDeltaOp::retain(1, attrs({{"bold", kTrue}})),
          TextDeltaOp::retain(1, attrs({{"italic", kTrue}}))},
         "", "ab | ~{bold=Bool(true)} | ~{bold=Bool(true),italic=Bool(true)}",
         // The second newline lands inside bold, which expands after.
         {"ins(2,1)", "mark(2,3,bold,Bool(true),0x84)", "end", "ins(4,1)", "mark(4,5,italic,Bool(true),0x84)", "end"}},
        {"delete past the end keeps earlier items", "ab", {}, {TextDeltaOp::insert_text("x"), TextDeltaOp::delete_(10)},
         "OutOfBound { pos: 11, len: 3, info: ", "xab", {"ins(0,1)"}},
        {"delete then styled retain", "abcd", {}, {TextDeltaOp::delete_(1), TextDeltaOp::retain(2, attrs({{"link", VeskValue::string("u")}}))},
         "", "bc{link=String(\"u\")} | d", {"del", "mark(0,2,link,String(\"u\"),0x80)", "end"}},
    };
    for (const DeltaRow& row : rows) {
        SCOPED_TRACE(row.name);
        MarkDoc h(row.initial);
        for (const auto& [key, range] : row.bold_before) {
            ASSERT_TRUE(h.t.mark(range.first, range.second, key, kTrue).has_value());
        }
        // Commits the marks set up above, so that op_log below returns only what the replay
        // recorded.
        h.doc.commit();
        auto r = h.t.apply_delta(row.delta);
        if (std::string(row.error).empty()) {
            EXPECT_TRUE(r.has_value()) << r.error().debug();
        } else {
            ASSERT_FALSE(r.has_value());
            // The expected text ends where the info part begins, so only the prefix is compared.
            EXPECT_EQ(r.error().debug().rfind(row.error, 0), 0u) << r.error().debug();
        }
        std::string after = delta_of(h.t);
        std::replace(after.begin(), after.end(), '\n', '~');
        EXPECT_EQ(after, row.after);
        EXPECT_EQ(op_log(h, h.t), row.ops);
    }
}

TEST(TextMarks, BadMarksAreRefused) {
    MarkDoc h("abcd");
    // The range is valid here; the refusal comes from the key, which the built-in table does not
    // hold.
    auto missing = h.t.mark(0, 3, "color", kTrue);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().debug(), R"(StyleConfigMissing(InternalString("color")))");
    // An empty range is refused just like a reversed one.
    for (auto [s, e] : {std::pair<std::uint64_t, std::uint64_t>{3, 3}, {4, 2}}) {
        auto r = h.t.mark(s, e, "bold", kTrue);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().display(), "Invalid argument (Start must be less than end)");
    }
    // The error names the end of the range, 5, against the length 4, not the start.
    auto past = h.t.mark(2, 5, "bold", kTrue);
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().debug().rfind("OutOfBound { pos: 5, len: 4, info: \"Position: ", 0), 0u);
    // Checked after all the refused calls: none of them may leave an op behind.
    EXPECT_EQ(h.recorded(), 0);

    TextHandler detached = TextHandler::new_detached_state();
    ASSERT_TRUE(detached.insert(0, "abc").has_value());
    auto d = detached.mark(0, 2, "bold", kTrue);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().debug(), R"(MisuseDetachedContainer { method: "inner_state" })");
    // The range is checked before the attachment. An empty range on a detached text gives ArgErr,
    // whereas the valid range above got as far as MisuseDetachedContainer.
    EXPECT_EQ(detached.mark(2, 2, "bold", kTrue).error().kind(), VeskError::Kind::ArgErr);
    EXPECT_EQ(detached.unmark(0, 1, "bold").error().kind(), VeskError::Kind::MisuseDetachedContainer);
}

TEST(TextMarks, TheConfigurationIsReadOnlyWhenAnOpIsWritten) {
    MarkDoc h("abcd");
    h.configure({{"color", ExpandRule::After}});
    // Marks a, b and c while color is still configured; the built-in table, which lacks the key,
    // is put back right after the commit.
    ASSERT_TRUE(h.t.mark(0, 3, "color", kTrue).has_value());
    h.doc.commit();
    *h.doc.inner().config.text_style_config->write() =
        std::make_shared<const StyleConfigTable>(StyleConfigTable::built_in());
    // The range shows the value already: nothing to write, no configuration needed.
    EXPECT_TRUE(h.t.mark(1, 2, "color", kTrue).has_value());
    EXPECT_EQ(h.recorded(), 0);
    // This range also takes in d, which does not carry color yet. An op has to be written, so the
    // key is looked up and found missing.
    EXPECT_EQ(h.t.mark(0, 4, "color", kTrue).error().kind(), VeskError::Kind::StyleConfigMissing);
    // Removing a key nothing carries writes nothing either.
    EXPECT_TRUE(h.t.unmark(0, 4, "never").has_value());
    EXPECT_EQ(h.recorded(), 0);
}

TEST(TextMarks, InfoBytesFollowTheKeysConfiguration) {
    MarkDoc h("abcd");
    h.configure({{"both", ExpandRule::Both}, {"before", ExpandRule::Before}});
    // The key comment:42 is not among those configured here, so it depends on the built-in table
    // accepting it.
    ASSERT_TRUE(h.t.mark(0, 2, "comment:42", VeskValue::string("c")).has_value());
    ASSERT_TRUE(h.t.mark(0, 2, "both", kTrue).has_value());
    ASSERT_TRUE(h.t.unmark(0, 2, "both").has_value());
    ASSERT_TRUE(h.t.mark(2, 4, "link", kTrue).has_value());
    ASSERT_TRUE(h.t.unmark(2, 4, "link").has_value());
    ASSERT_TRUE(h.t.mark(1, 3, "before", kTrue).has_value());
    std::vector<std::string> infos;
    for (const std::string& op : op_log(h, h.t)) {
        if (op.rfind("mark(", 0) == 0) infos.push_back(op.substr(op.rfind(',') + 1));
    }
    // The bytes are in call order. Marking both gives 0x86 and unmarking it 0x80, while link goes
    // the other way round, 0x80 and then 0x86: a removal does not reuse the byte of the mark it
    // cancels.
    EXPECT_EQ(infos, (std::vector<std::string>{"0x80)", "0x86)", "0x80)", "0x80)", "0x86)", "0x82)"}));
    h.doc.commit();
    // The comment covers characters 0 to 2 and before covers 1 to 3, so b carries the two of them.
    // The keys both and link were removed again and must leave no trace.
    EXPECT_EQ(delta_of(h.t), "a{comment:42=String(\"c\")} | b{before=Bool(true),comment:42=String(\"c\")} | c{before=Bool(true)} | d");
}

TEST(TextMarks, InsertWithAttributesReturnsTheOverrides) {
    MarkDoc h("abc");
    ASSERT_TRUE(h.t.mark(0, 3, "bold", kTrue).has_value());
    ASSERT_TRUE(h.t.mark(0, 3, "italic", kTrue).has_value());
    h.doc.commit();
    // Position 3 is the end of both marks, where typed text still takes on bold and italic. The
    // result lists what differs from the attributes asked for: italic comes back as null because
    // it was not requested, link with its value because it is not in force, and bold is absent
    // because it already matches.
    auto list = h.with_open([&](Transaction& txn) {
        return h.t.insert_with_attributes(txn, 3, "x", attrs({{"bold", kTrue}, {"link", VeskValue::string("x")}}));
    });
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].first.as_str(), "italic");
    EXPECT_TRUE((*list)[0].second.is_null());
    EXPECT_EQ((*list)[1].first.as_str(), "link");
    EXPECT_EQ(debug_string((*list)[1].second), "String(\"x\")");
    auto none = h.with_open([&](Transaction& txn) { return h.t.insert_with_attributes(txn, 0, "y", std::nullopt); });
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    // Empty text is accepted even at 99, far past the end, so the position is not held against it.
    auto empty = h.with_open([&](Transaction& txn) { return h.t.insert_with_attributes(txn, 99, "", attrs({})); });
    EXPECT_TRUE(empty.has_value());

    MarkDoc emoji("😀a");
    // The emoji takes two UTF-16 units, so unit 1 falls in its middle.
    auto utf16 = emoji.with_open([&](Transaction& txn) {
        return emoji.t.insert_with_attributes(txn, 1, "z", std::nullopt, PositionKind::Utf16);
    });
    ASSERT_FALSE(utf16.has_value());
    EXPECT_EQ(utf16.error().debug(), "UTF16InUnicodeCodePoint { pos: 1 }");
    // Even in bytes, the largest of these counts, the text is only 4 + 1 = 5 long, so 7 is past
    // the end in each unit.
    for (PositionKind k : {PositionKind::Unicode, PositionKind::Bytes, PositionKind::Event, PositionKind::Entity}) {
        auto past = emoji.with_open([&](Transaction& txn) {
            return emoji.t.insert_with_attributes(txn, 7, "z", std::nullopt, k);
        });
        ASSERT_FALSE(past.has_value());
        EXPECT_EQ(past.error().kind(), VeskError::Kind::OutOfBound);
    }
    TextHandler detached = TextHandler::new_detached_state();
    ASSERT_TRUE(detached.insert(0, "ab").has_value());
    auto d = emoji.with_open([&](Transaction& txn) { return detached.insert_with_attributes(txn, 1, "z", std::nullopt); });
    EXPECT_EQ(d.error().kind(), VeskError::Kind::MisuseDetachedContainer);
    // The position is checked before the attachment here as well: 3 is past the end of ab and
    // gives OutOfBound, while position 1 above got the detached error.
    auto d_past = emoji.with_open([&](Transaction& txn) { return detached.insert_with_attributes(txn, 3, "z", std::nullopt); });
    EXPECT_EQ(d_past.error().kind(), VeskError::Kind::OutOfBound);
}

// The text payload a marked text writes, and its delta wherever the text goes.
TEST(TextMarks, MarkedTextPayloadAndCopies) {
    // The scripted value fixes the peer id, so that the peer bytes in the payload can be compared
    // with 7 below.
    ScriptedEntropy entropy({7});
    VeskDoc doc = VeskDoc::make(Clock::system(), entropy);
    doc.start_auto_commit();
    TextHandler t = root_handler<TextHandler>(doc, "t", ContainerType::Text);
    ASSERT_TRUE(t.insert(0, "Hello").has_value());
    ASSERT_TRUE(t.mark(1, 4, "bold", kTrue).has_value());
    doc.commit();
    ByteVec payload;
    {
        // The state stays locked only for this block; the calls further down work on the same
        // document and come after its release.
        auto state = doc.inner().state->lock();
        auto s = state->store().get_or_create_for_read(t.attached()->idx);
        ASSERT_TRUE(s.has_value());
        (*s)->as<RichtextState>()->write_snapshot(payload);
    }
    // The reader moves forward with each call, so the reads below must keep the order in which the
    // payload was written, and a failed one would make the rest meaningless. ASSERT therefore
    // guards the steps that others build on.
    compact::Reader r(payload);
    ASSERT_EQ(*r.str(), "Hello");
    ASSERT_EQ(*r.u64(), 1u);
    auto peer = r.take(8);
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ((*peer)[0], 7);
    ASSERT_EQ(*r.u64(), 3u);
    auto rows = columnar::decode_table<columnar::DeltaRleColumn<std::uint64_t>, columnar::DeltaRleColumn<std::int32_t>,
                                       columnar::DeltaRleColumn<std::int32_t>, columnar::DeltaRleColumn<std::int32_t>>(r);
    ASSERT_TRUE(rows.has_value());
    using Row = std::tuple<std::uint64_t, std::int32_t, std::int32_t, std::int32_t>;
    // The second and last columns can be followed through the text. Hello took counters 0 to 4 and
    // the mark 5 and 6. In text order that gives H at 0 with length 1, the start anchor 5, ell
    // from 1 with length 3, the end anchor 6 and o at 4 with length 1. The anchors stand out by a
    // last value of 0 and -1.
    EXPECT_EQ(*rows, (std::vector<Row>{{0, 0, 0, 1}, {0, 5, 0, 0}, {0, 1, 0, 3}, {0, 6, 0, -1}, {0, 4, 0, 1}}));
    ASSERT_EQ(*r.u64(), 1u);
    EXPECT_EQ(*r.str(), "bold");
    ASSERT_EQ(*r.u64(), 1u);
    auto info = r.take(1);  // the one mark: its info byte first
    ASSERT_TRUE(info.has_value());

    const std::string want = "H | ell{bold=Bool(true)} | o";
    EXPECT_EQ(delta_of(t), want);
    auto snapshot = doc.export_(ExportMode::snapshot());
    ASSERT_TRUE(snapshot.has_value());
    // A fresh document has nothing but the snapshot to go by, so equal deltas show that the style
    // was saved along with the text.
    VeskDoc loaded = VeskDoc::make();
    ASSERT_TRUE(loaded.import(*snapshot).has_value());
    EXPECT_EQ(delta_of(root_handler<TextHandler>(loaded, "t", ContainerType::Text)), want);

    HandlerDoc other;
    auto copy = other.map("m").insert_container("t", t.to_handler());
    ASSERT_TRUE(copy.has_value()) << copy.error().display();
    EXPECT_EQ(delta_of(*copy->as<TextHandler>()), want);
    // The copy is written as new ops of the receiving document: the whole text in one insert, then
    // the mark over it. The text has no anchors at that point, so entities 1 to 4 are simply ell.
    EXPECT_EQ(op_log(other, *copy->as<TextHandler>()),
              (std::vector<std::string>{"ins(0,5)", "mark(1,4,bold,Bool(true),0x84)", "end"}));
}

TEST(TextMarks, DetachedStyledTextAttachesAsTwoInserts) {
    TextHandler d = TextHandler::new_detached_state();
    // A detached text has no ops to record, yet it takes a styled delta and keeps the styles as
    // runs.
    ASSERT_TRUE(d.apply_delta({TextDeltaOp::insert_text("ab", attrs({{"bold", kTrue}})),
                               TextDeltaOp::insert_text("cd", attrs({{"italic", kTrue}}))})
                    .has_value());
    EXPECT_EQ(delta_of(d), "ab{bold=Bool(true)} | cd{italic=Bool(true)}");
    // Plain edits keep the runs: typed text joins the run before it.
    ASSERT_TRUE(d.insert(2, "X").has_value());
    ASSERT_TRUE(d.delete_(0, 1).has_value());
    EXPECT_EQ(delta_of(d), "bX{bold=Bool(true)} | cd{italic=Bool(true)}");
    // A null value takes the style away: the first retain skips b, the second clears bold from X
    // alone. The next delta sets it again, which must join b and X back into one run.
    ASSERT_TRUE(d.apply_delta({TextDeltaOp::retain(1), TextDeltaOp::retain(1, attrs({{"bold", VeskValue()}}))}).has_value());
    EXPECT_EQ(delta_of(d), "b{bold=Bool(true)} | X | cd{italic=Bool(true)}");
    ASSERT_TRUE(d.apply_delta({TextDeltaOp::retain(1), TextDeltaOp::retain(1, attrs({{"bold", kTrue}}))}).has_value());

    HandlerDoc h;
    auto copy = h.map("m").insert_container("t", d.to_handler());
    ASSERT_TRUE(copy.has_value()) << copy.error().display();
    // Only the final runs are written, not the edits that led to them. The bold mark adds two
    // anchors, giving start 0, b 1, X 2, end 3, c 4, d 5. The italic mark for cd therefore runs
    // from 3 to 6 and begins in front of bold's end anchor.
    EXPECT_EQ(op_log(h, *copy->as<TextHandler>()),
              (std::vector<std::string>{"ins(0,4)", "mark(0,2,bold,Bool(true),0x84)", "end",
                                        "mark(3,6,italic,Bool(true),0x84)", "end"}));
    EXPECT_EQ(delta_of(*copy->as<TextHandler>()), "bX{bold=Bool(true)} | cd{italic=Bool(true)}");
    // The detached handler keeps a link to the container made from it, which must be the same one
    // insert_container returned.
    ASSERT_TRUE(d.attached_copy().has_value());
    EXPECT_EQ(d.attached_copy()->id, copy->id());
}

}  // namespace
}  // namespace vesk::testing
