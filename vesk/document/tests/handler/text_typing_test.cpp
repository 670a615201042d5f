// Typing through the text handler: the history it records must be the one the generic
// op path records for the same edits, and runs of typing and deleting merge into ops
// as they always did.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../txn/txn_fixture.hpp"
#include "handler_fixture.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

const char* const kAlphabet[] = {"a", "b", "é", "€", "😀", " "};

// Two documents with text "t"; one peer id for both unless told otherwise.
struct TypingPair {
    ScriptedEntropy entropy_a;
    ScriptedEntropy entropy_b;
    ManualClock clock;
    VeskDoc a = VeskDoc::make(clock, entropy_a);
    VeskDoc b = VeskDoc::make(clock, entropy_b);
    TextHandler ta;
    ContainerIdx b_text = ContainerIdx::from_raw(0);

    explicit TypingPair(std::uint64_t seed_a = 0x5EED, std::uint64_t seed_b = 0x5EED)
        : entropy_a({seed_a}), entropy_b({seed_b}), ta(root_handler<TextHandler>(a, "t", ContainerType::Text)) {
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

// An insert or a delete through the handler takes the transaction slot, the history and
// the state once each, refused ones included, and leaves nothing held.
TEST(TextTyping, EachEditTakesEachLockOnce) {
    HandlerDoc d;
    TextHandler t = d.text("t");
    ASSERT_TRUE(t.insert(0, "hello").has_value());
    DocInner& inner = d.doc.inner();
    struct Case {
        const char* what;
        std::function<bool()> edit;
        bool ok;
    };
    const Case cases[] = {
        {"typing on", [&] { return t.insert(5, "!").has_value(); }, true},
        {"insert inside", [&] { return t.insert(1, "é").has_value(); }, true},
        {"insert past the end", [&] { return t.insert(99, "x").has_value(); }, false},
        {"backspace", [&] { return t.delete_(6, 1).has_value(); }, true},
        {"range delete", [&] { return t.delete_(0, 3).has_value(); }, true},
        {"delete past the end", [&] { return t.delete_(2, 40).has_value(); }, false},
    };
    for (const Case& c : cases) {
        const std::uint64_t txn = inner.txn->acquisitions();
        const std::uint64_t oplog = inner.oplog->acquisitions();
        const std::uint64_t state = inner.state->acquisitions();
        EXPECT_EQ(c.edit(), c.ok) << c.what;
        EXPECT_EQ(inner.txn->acquisitions() - txn, 1u) << c.what;
        EXPECT_EQ(inner.oplog->acquisitions() - oplog, 1u) << c.what;
        EXPECT_EQ(inner.state->acquisitions() - state, 1u) << c.what;
        EXPECT_EQ(inner.lock_group()->current_for_this_thread(), LockInfo{}) << c.what;
    }
    EXPECT_EQ(*t.to_string(), "llo");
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

// One step of a typing script: type `text` at `pos`, delete `len` at `pos`, commit,
// take in a peer's `text` typed at `pos`, or type `text` at `pos` of a second text.
struct Step {
    enum Kind { Type, Delete, Commit, Import, Elsewhere } kind;
    std::uint64_t pos = 0;
    std::string text;
    std::uint64_t len = 0;
};
Step type(std::uint64_t pos, std::string text) { return Step{Step::Type, pos, std::move(text), 0}; }
Step del(std::uint64_t pos, std::uint64_t len) { return Step{Step::Delete, pos, {}, len}; }
Step commit() { return Step{Step::Commit}; }
Step peer(std::uint64_t pos, std::string text) { return Step{Step::Import, pos, std::move(text), 0}; }
Step elsewhere(std::uint64_t pos, std::string text) { return Step{Step::Elsewhere, pos, std::move(text), 0}; }

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Each character typed one by one from `pos` on.
std::vector<Step> keystrokes(std::uint64_t pos, const std::vector<std::string>& chars) {
    std::vector<Step> out;
    for (const std::string& c : chars) out.push_back(type(pos++, c));
    return out;
}

struct TypingCase {
    const char* name;
    std::vector<Step> steps;
};

// The events a document's root observer heard, one line per container diff.
struct Heard {
    std::vector<std::string> lines;
    Subscription sub;
    explicit Heard(VeskDoc& doc)
        : sub(doc.subscribe_root([this](const SubscriberEvent& e) {
              for (const ContainerEvent* c : e.events) lines.push_back(debug_string(c->diff));
          })) {}
};

// Typing on at the end of the text typed last joins it in place; the text, the history,
// the saved state and the events must be those of the general insert (document b
// records every insert through the generic op path), at each edge of that shortcut.
TEST(TextTyping, TypingOnMatchesTheGeneralInsertInStateHistoryAndEvents) {
    std::vector<TypingCase> cases = {
        {"cursor moved back", {type(0, "abc"), type(3, "d"), type(1, "x"), type(2, "y"), type(6, "z"), type(7, "w")}},
        {"start of the text", {type(0, "a"), type(0, "b"), type(1, "c"), type(2, "d")}},
        {"across commits", {type(0, "ab"), commit(), type(2, "cd"), commit(), type(4, "e"), type(5, "f"), commit()}},
        {"after a peer's edit", {type(0, "ab"), peer(2, "P"), type(2, "cd"), type(4, "e"), peer(0, "Q"), type(6, "g")}},
        {"peer at the typing end", {type(0, "ab"), peer(2, "P"), type(3, "c"), type(4, "d")}},
        {"peer pieces before the typing end",
         {type(0, "abc"), peer(0, "P"), peer(0, "Q"), type(5, "d"), peer(1, "R"), type(7, "e"), type(8, "f")}},
        {"one to four bytes", keystrokes(0, {"a", "é", "€", "😀", "b", "😀", "€", "é"})},
        {"deletes between", {type(0, "abcd"), del(3, 1), type(3, "x"), del(0, 1), type(3, "y"), del(3, 1), type(3, "z")}},
        {"backspaces then typing", {type(0, "abc"), type(3, "d"), del(3, 1), del(2, 1), type(2, "e"), type(3, "f")}},
        {"long ascii run", keystrokes(0, std::vector<std::string>(700, "k"))},
        {"long non-ascii run", keystrokes(0, std::vector<std::string>(1500, "€"))},
        {"two texts in turn",
         {type(0, "ab"), elsewhere(0, "x"), type(2, "c"), type(3, "d"), elsewhere(1, "y"), elsewhere(2, "z"),
          type(4, "e"), commit(), elsewhere(3, "w"), type(5, "f")}},
    };
    for (const TypingCase& c : cases) {
        TypingPair p;
        TextHandler tb = root_handler<TextHandler>(p.b, "t", ContainerType::Text);
        TextHandler ua = root_handler<TextHandler>(p.a, "u", ContainerType::Text);
        const ContainerIdx b_other = root_of(p.b, "u", ContainerType::Text);
        Heard ha(p.a);
        Heard hb(p.b);
        ScriptedEntropy entropy_c{{0xC0FFEE}};
        ManualClock clock_c;
        for (const Step& s : c.steps) {
            switch (s.kind) {
                case Step::Type:
                    ASSERT_TRUE(p.ta.insert(s.pos, s.text).has_value()) << c.name;
                    ASSERT_TRUE(type_text(p.b, p.b_text, static_cast<std::uint32_t>(s.pos), s.text).has_value()) << c.name;
                    break;
                case Step::Delete:
                    ASSERT_TRUE(p.ta.delete_(s.pos, s.len).has_value()) << c.name;
                    ASSERT_TRUE(tb.delete_(s.pos, s.len).has_value()) << c.name;
                    break;
                case Step::Commit:
                    p.a.commit();
                    p.b.commit();
                    break;
                case Step::Elsewhere:
                    ASSERT_TRUE(ua.insert(s.pos, s.text).has_value()) << c.name;
                    ASSERT_TRUE(type_text(p.b, b_other, static_cast<std::uint32_t>(s.pos), s.text).has_value()) << c.name;
                    break;
                case Step::Import: {
                    // A peer that has what a has types, then both take in its update.
                    VeskDoc c_doc = VeskDoc::make(clock_c, entropy_c);
                    c_doc.start_auto_commit();
                    p.a.commit();
                    ASSERT_TRUE(c_doc.import(*p.a.export_(ExportMode::all_updates())).has_value()) << c.name;
                    TextHandler tc = root_handler<TextHandler>(c_doc, "t", ContainerType::Text);
                    ASSERT_TRUE(tc.insert(s.pos, s.text).has_value()) << c.name;
                    c_doc.commit();
                    const ByteVec update = *c_doc.export_(ExportMode::all_updates());
                    ASSERT_TRUE(p.a.import(update).has_value()) << c.name;
                    ASSERT_TRUE(p.b.import(update).has_value()) << c.name;
                    break;
                }
            }
        }
        p.a.commit();
        p.b.commit();
        EXPECT_EQ(*p.ta.to_string(), *tb.to_string()) << c.name;
        EXPECT_EQ(*p.a.export_(ExportMode::all_updates()), *p.b.export_(ExportMode::all_updates())) << c.name;
        EXPECT_EQ(*p.a.export_(ExportMode::snapshot()), *p.b.export_(ExportMode::snapshot())) << c.name;
        EXPECT_FALSE(ha.lines.empty()) << c.name;
        EXPECT_EQ(ha.lines, hb.lines) << c.name;
        // A fresh document loading the saved state reads the same text.
        VeskDoc loaded = VeskDoc::make();
        ASSERT_TRUE(loaded.import(*p.a.export_(ExportMode::snapshot())).has_value()) << c.name;
        EXPECT_EQ(*root_handler<TextHandler>(loaded, "t", ContainerType::Text).to_string(), *p.ta.to_string()) << c.name;
    }
}

// Single-character deletes (backspaces and forward deletes) through the handler take
// a path of their own; document b records each of them through the generic op path
// instead. Text, history, saved state and events must match.
TEST(TextTyping, HandlerDeletesRecordTheHistoryOfTheGenericOpPath) {
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        std::mt19937 rng(seed);
        auto pick = [&](std::uint64_t n) { return static_cast<std::uint64_t>(rng() % n); };
        TypingPair p;
        TextHandler tb = root_handler<TextHandler>(p.b, "t", ContainerType::Text);
        Heard ha(p.a);
        Heard hb(p.b);
        const PeerID peer = p.a.peer_id();
        ASSERT_EQ(peer, p.b.peer_id());
        // Each character with the id of the op that typed it; every atom, typed or
        // deleted, takes the next counter.
        std::vector<ID> ids;
        Counter next = 0;
        std::uint64_t cursor = 0;
        for (int step = 0; step < 250; ++step) {
            const std::uint64_t r = pick(100);
            if (r < 8 && !ids.empty()) cursor = pick(ids.size() + 1);
            if (r < 50 || ids.empty()) {
                std::string s;
                const std::uint64_t n = 1 + pick(3);
                for (std::uint64_t k = 0; k < n; ++k) s += kAlphabet[pick(6)];
                ASSERT_TRUE(p.ta.insert(cursor, s).has_value());
                ASSERT_TRUE(tb.insert(cursor, s).has_value());
                for (std::uint64_t k = 0; k < n; ++k) {
                    ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(cursor + k), ID{peer, next++});
                }
                cursor += n;
            } else {
                std::uint64_t pos = cursor;
                if (r < 80) {
                    if (cursor == 0) continue;
                    pos = cursor - 1;
                } else if (cursor == ids.size()) {
                    continue;
                }
                ASSERT_TRUE(p.ta.delete_(pos, 1).has_value());
                ASSERT_TRUE(delete_text(p.b, p.b_text, static_cast<std::int64_t>(pos), 1, ids[pos]).has_value());
                ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(pos));
                ++next;
                cursor = pos;
            }
            if (pick(30) == 0) {
                p.a.commit();
                p.b.commit();
            }
        }
        p.a.commit();
        p.b.commit();
        EXPECT_EQ(*p.ta.to_string(), *tb.to_string()) << "seed " << seed;
        EXPECT_EQ(*p.ta.len(PositionKind::Unicode), ids.size()) << "seed " << seed;
        EXPECT_EQ(*p.a.export_(ExportMode::all_updates()), *p.b.export_(ExportMode::all_updates())) << "seed " << seed;
        EXPECT_EQ(*p.a.export_(ExportMode::snapshot()), *p.b.export_(ExportMode::snapshot())) << "seed " << seed;
        EXPECT_FALSE(ha.lines.empty()) << "seed " << seed;
        EXPECT_EQ(ha.lines, hb.lines) << "seed " << seed;
    }
}

// Two writers type at the same place at once, each in runs that join in place: once
// they have exchanged updates every character typed survives exactly once, each run
// stays in one piece (no interleaving), and both copies read the same.
TEST(TextTyping, ConcurrentTypingRunsSurviveWhole) {
    TypingPair p(0xA, 0xB);
    VeskDoc& a = p.a;
    VeskDoc& b = p.b;
    TextHandler& ta = p.ta;
    TextHandler tb = root_handler<TextHandler>(b, "t", ContainerType::Text);
    ASSERT_TRUE(ta.insert(0, "[]").has_value());
    a.commit();
    ASSERT_TRUE(b.import(*a.export_(ExportMode::all_updates())).has_value());
    // Per round and writer: a one-byte character and a longer one, each run its own.
    const std::vector<std::pair<std::string, std::string>> runs_a = {{"a", "á"}, {"c", "ç"}, {"e", "€"}};
    const std::vector<std::pair<std::string, std::string>> runs_b = {{"b", "😀"}, {"d", "😃"}, {"f", "ß"}};
    for (std::size_t round = 0; round < 3; ++round) {
        const std::uint64_t at_a = *ta.len(PositionKind::Unicode) - 1;
        const std::uint64_t at_b = *tb.len(PositionKind::Unicode) - 1;
        for (std::uint64_t i = 0; i < 40; ++i) {
            const bool one = i % 3 == 0;
            ASSERT_TRUE(ta.insert(at_a + i, one ? runs_a[round].first : runs_a[round].second).has_value());
            ASSERT_TRUE(tb.insert(at_b + i, one ? runs_b[round].first : runs_b[round].second).has_value());
        }
        a.commit();
        b.commit();
        ASSERT_TRUE(a.import(*b.export_(ExportMode::all_updates())).has_value());
        ASSERT_TRUE(b.import(*a.export_(ExportMode::all_updates())).has_value());
    }
    const std::string text = *ta.to_string();
    EXPECT_EQ(text, *tb.to_string());
    std::vector<std::string> chars;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        chars.push_back(text.substr(i, n));
        i += n;
    }
    ASSERT_EQ(chars.size(), 2u + 2u * 3u * 40u);
    EXPECT_EQ(chars.front(), "[");
    EXPECT_EQ(chars.back(), "]");
    auto check_run = [&](const std::pair<std::string, std::string>& run) {
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < chars.size(); ++i) {
            if (chars[i] == run.first || chars[i] == run.second) at.push_back(i);
        }
        ASSERT_EQ(at.size(), 40u) << run.first;
        EXPECT_EQ(at.back() - at.front(), 39u) << run.first << ": interleaved";
        for (std::size_t i = 0; i < at.size(); ++i) EXPECT_EQ(chars[at[i]], i % 3 == 0 ? run.first : run.second);
    };
    for (const auto& run : runs_a) check_run(run);
    for (const auto& run : runs_b) check_run(run);
}

}  // namespace
}  // namespace vesk
