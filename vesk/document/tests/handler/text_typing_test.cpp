// Typing through the text handler: the history it records must be the one the generic
// op path records for the same edits, and runs of typing and deleting merge into ops
// as they always did.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../txn/txn_fixture.hpp"
#include "handler_fixture.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

const char* const kAlphabet[] = {"a", "b", "é", "€", "😀", " "};

struct TypingPair {
    ScriptedEntropy entropy_a{{0x5EED}};
    ScriptedEntropy entropy_b{{0x5EED}};
    ManualClock clock;
    VeskDoc a = VeskDoc::make(clock, entropy_a);
    VeskDoc b = VeskDoc::make(clock, entropy_b);
    TextHandler ta;
    ContainerIdx b_text = ContainerIdx::from_raw(0);

    TypingPair() : ta(root_handler<TextHandler>(a, "t", ContainerType::Text)) {
        a.start_auto_commit();
        b.start_auto_commit();
        (void)root_handler<TextHandler>(b, "t", ContainerType::Text);
        b_text = root_of(b, "t", ContainerType::Text);
    }
};

// Seeded sessions of typing runs, backspaces, forward deletes, range deletes, jumps and
// commits. Document a types through the handler; document b records each insert through
// the generic op path (plain text: the entity position is the Unicode one) and deletes
// through the handler. Both must export identical updates.
TEST(TextTyping, HandlerInsertsRecordTheHistoryOfTheGenericOpPath) {
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        std::mt19937 rng(seed);
        auto pick = [&](std::uint64_t n) { return static_cast<std::uint64_t>(rng() % n); };
        TypingPair p;
        TextHandler tb = root_handler<TextHandler>(p.b, "t", ContainerType::Text);
        std::vector<std::string> model;
        std::uint64_t cursor = 0;
        for (int step = 0; step < 300; ++step) {
            const std::uint64_t r = pick(100);
            if (r < 6 && !model.empty()) cursor = pick(model.size() + 1);
            if (r < 55 || model.empty()) {
                std::string s;
                std::vector<std::string> typed;
                for (std::uint64_t k = 0, n = 1 + pick(3); k < n; ++k) {
                    typed.emplace_back(kAlphabet[pick(6)]);
                    s += typed.back();
                }
                ASSERT_TRUE(p.ta.insert(cursor, s).has_value());
                ASSERT_TRUE(type_text(p.b, p.b_text, static_cast<std::uint32_t>(cursor), s).has_value());
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(cursor), typed.begin(), typed.end());
                cursor += typed.size();
            } else {
                std::uint64_t pos = cursor;
                std::uint64_t len = 1;
                if (r < 80) {
                    if (cursor == 0) continue;
                    pos = cursor - 1;
                } else if (r < 90) {
                    if (cursor == model.size()) continue;
                } else {
                    pos = pick(model.size());
                    len = 1 + pick(std::min<std::uint64_t>(model.size() - pos, 10));
                }
                ASSERT_TRUE(p.ta.delete_(pos, len).has_value());
                ASSERT_TRUE(tb.delete_(pos, len).has_value());
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(pos),
                            model.begin() + static_cast<std::ptrdiff_t>(pos + len));
                cursor = pos;
            }
            if (pick(40) == 0) {
                p.a.commit();
                p.b.commit();
            }
        }
        p.a.commit();
        p.b.commit();
        std::string text;
        for (const std::string& c : model) text += c;
        EXPECT_EQ(*p.ta.to_string(), text) << "seed " << seed;
        EXPECT_EQ(*tb.to_string(), text) << "seed " << seed;
        const auto ua = p.a.export_(ExportMode::all_updates());
        const auto ub = p.b.export_(ExportMode::all_updates());
        ASSERT_TRUE(ua.has_value() && ub.has_value());
        EXPECT_EQ(*ua, *ub) << "seed " << seed;
    }
}

// Characters typed one after another make one insert op; backspaces over them make one
// delete op; typing again after the deletion starts a new insert op.
TEST(TextTyping, RunsOfTypingAndBackspacesMergeIntoOneOpEach) {
    HandlerDoc d;
    TextHandler t = d.text("t");
    for (std::uint64_t i = 0; i < 5; ++i) ASSERT_TRUE(t.insert(i, i % 2 == 0 ? "x" : "é").has_value());
    const std::vector<CrdtOp> typed = d.ops();
    ASSERT_EQ(typed.size(), 1u);
    const auto* ins = typed[0].content.as_list()->get_if<ListOp::InsertText>();
    ASSERT_NE(ins, nullptr);
    EXPECT_EQ(ins->unicode_len, 5u);
    EXPECT_EQ(ins->slice.text(), "xéxéx");
    for (std::uint64_t i = 5; i > 3; --i) ASSERT_TRUE(t.delete_(i - 1, 1).has_value());
    const std::vector<CrdtOp> deleted = d.ops();
    ASSERT_EQ(deleted.size(), 2u);
    const auto* del = deleted[1].content.as_list()->get_if<ListOp::Delete>();
    ASSERT_NE(del, nullptr);
    EXPECT_EQ(del->span.span.pos, 4);  // backwards from the last character
    EXPECT_EQ(del->span.span.signed_len, -2);
    EXPECT_EQ(del->span.id_start, (ID{d.doc.peer_id(), 3}));
    ASSERT_TRUE(t.insert(3, "y").has_value());
    ASSERT_EQ(d.ops().size(), 3u);
    EXPECT_EQ(*t.to_string(), "xéxy");
}

}  // namespace
}  // namespace vesk
