/*
 * Exercises byte-string position keys that sort lexicographically, so that a new key can be made
 * between two neighbours. It goes from storage and ordering, through the rules that build one key
 * or many for a gap, to random tails drawn from a PositionRng. The key builders report a gap they
 * cannot fill as an absent result or false, and the tests check this beside the keys themselves.
 * Keys are written and compared as hex text through the small helpers in the middle.
 */
#include "vesk/primitives/fractional_index.hpp"
#include "vesk/primitives/position_rng.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vesk {
namespace {

// Takes the bytes as they are and adds no terminator, so key({}) is the empty key.
FractionalIndex key(std::initializer_list<std::uint8_t> b) { return FractionalIndex::from_bytes(ByteVec(b)); }

TEST(FractionalIndex, DefaultKeyIsInlineAndPrints80) {
    FractionalIndex a = FractionalIndex::default_key();
    FractionalIndex b = FractionalIndex::default_key();
    EXPECT_TRUE(a.is_inline());
    EXPECT_EQ(a, b);
    EXPECT_EQ(to_string(a), "80");
    EXPECT_EQ(fmt::format("{}", a), "80");
    std::vector<std::thread> threads;
    // The slots start as the empty key, so a thread that stored nothing would fail the comparison.
    // Each thread writes only its own slot, and the joins come before the reads, so no lock is
    // needed.
    std::vector<FractionalIndex> got(4, key({}));
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { got[static_cast<std::size_t>(i)] = FractionalIndex::default_key(); });
    for (auto& t : threads) t.join();
    for (const auto& g : got) EXPECT_EQ(g, a);
}

TEST(FractionalIndex, ByteOrderWithPrefixFirst) {
    EXPECT_LT(key({0x80}), key({0x80, 0x00}));
    // The first differing byte decides, whatever the lengths: 7F is below 80, so the longer key
    // comes first here.
    EXPECT_LT(key({0x7F, 0xFF}), key({0x80}));
    EXPECT_EQ(key({0x01, 0x02}), key({0x01, 0x02}));
    FractionalIndex k = key({0xAB, 0x0C});
    FractionalIndex copy = k;
    EXPECT_EQ(k, copy);
    EXPECT_EQ(to_string(k), "AB0C");
    FractionalIndex empty = FractionalIndex::from_stored({});
    EXPECT_EQ(to_string(empty), "");
    EXPECT_LT(empty, key({0x00}));
    const ByteVec stored{0x12, 0x80};
    EXPECT_EQ(FractionalIndex::from_stored(stored), key({0x12, 0x80}));
}

// Short keys sit inline, longer ones share one block between copies; both forms
// compare and order alike across the boundary, and copies, moves and assignments
// (self-assignment included) keep the bytes.
TEST(FractionalIndex, InlineAndSharedFormsAgree) {
    // Gives n bytes of 7F with the last one replaced. The guard matters for n = 0, since back() on
    // an empty vector is undefined.
    auto bytes_of = [](std::size_t n, std::uint8_t last) {
        ByteVec b(n, 0x7F);
        if (n > 0) b.back() = last;
        return b;
    };
    // The lengths cover the empty key, both sides of the inline limit and the limit itself, and
    // one far beyond it.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, FractionalIndex::kInlineBytes - 1, FractionalIndex::kInlineBytes,
                          FractionalIndex::kInlineBytes + 1, std::size_t{200}}) {
        SCOPED_TRACE(n);
        const ByteVec b = bytes_of(n, 0x80);
        FractionalIndex k = FractionalIndex::from_stored(b);
        EXPECT_EQ(k.is_inline(), n <= FractionalIndex::kInlineBytes);
        EXPECT_EQ(ByteVec(k.bytes().begin(), k.bytes().end()), b);
        FractionalIndex copy = k;
        // Copies of a long key share one block, while an inline key has no block to share, so the
        // answer is false for it even between equal copies.
        EXPECT_EQ(FractionalIndex::same_allocation(k, copy), !k.is_inline());
        FractionalIndex moved = std::move(copy);
        EXPECT_EQ(moved, k);
        FractionalIndex assigned = FractionalIndex::default_key();
        assigned = moved;
        // Self-assignment goes through a reference. A shared key that let go of its own block
        // before taking the source's would lose its bytes here.
        const FractionalIndex& alias = assigned;
        assigned = alias;
        EXPECT_EQ(assigned, k);
        assigned = FractionalIndex::default_key();
        // Overwriting one holder must leave the other's bytes alone, which for a long key means
        // the shared block outlives the reassignment.
        EXPECT_EQ(moved, k);
        // Its extension by one byte and a key with a larger last byte sort after it,
        // whatever the form.
        ByteVec longer = b;
        longer.push_back(0x00);
        EXPECT_LT(k, FractionalIndex::from_stored(longer));
        if (n > 0) {
            EXPECT_LT(k, FractionalIndex::from_stored(bytes_of(n, 0x81)));
        }
        // terminated() takes a body and appends 80. At exactly kInlineBytes the body is inline but
        // the result is one byte too long for that, so this also crosses between the forms.
        EXPECT_EQ(FractionalIndex::terminated(ByteSpan(b)), FractionalIndex::from_stored([&] {
                      ByteVec t = b;
                      t.push_back(0x80);
                      return t;
                  }()));
    }
}

std::string hex(const std::optional<FractionalIndex>& k) { return k ? to_string(*k) : "absent"; }
// Prints a raw body, which carries no terminator of its own, by wrapping its bytes unchanged.
std::string hex(const std::optional<ByteVec>& b) { return b ? to_string(FractionalIndex::from_bytes(*b)) : "absent"; }
// Reads two hex digits per byte, so "817F80" gives 81 7F 80. An empty string gives the empty key.
FractionalIndex parse(const std::string& h) {
    ByteVec out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
    return FractionalIndex::from_bytes(out);
}
// Keeps a missing neighbour apart from an empty one: nullptr means an open end, while "" is a
// present key of no bytes.
std::optional<FractionalIndex> opt(const char* h) {
    if (h == nullptr) return std::nullopt;
    return parse(h);
}

// One row per rule: which operation, its neighbours (nullptr = none), the expected key.
TEST(FractionalIndex, KeyTable) {
    struct Row {
        const char* op;
        const char* lower;
        const char* upper;
        const char* expected;
    };
    // In these results the final 80 is the terminator. Between 7F80 and 8180 the first bytes leave
    // room for 80, giving 8080. Between 80 and 8180 they are adjacent, so 81 is kept and the 80
    // after it steps down to 7F, giving 817F80. After FF80 the FF cannot rise, so the next byte
    // does, giving FF8180.
    const Row rows[] = {
        {"gap", nullptr, nullptr, "80"},
        {"after", "80", nullptr, "8180"},
        {"before", nullptr, "80", "7F80"},
        {"between", "7F80", "8180", "8080"},
        {"between", "80", "8180", "817F80"},
        {"between", "8180", "8180", "absent"},
        {"between", "8180", "7F80", "absent"},
        {"before", nullptr, "C880", "80"},
        {"after", "0580", nullptr, "80"},
        {"after", "FF80", nullptr, "FF8180"},
        {"before", nullptr, "0080", "007F80"},
        {"between", "007F80", "0080", "007F8180"},
        // Jitter tails: equal length, differing only in the last byte.
        {"between", "818005", "818006", "absent"},
        // Stored keys that leave nothing before them, and an empty stored key.
        {"before", nullptr, "0000", "absent"},
        {"before", nullptr, "", "absent"},
        {"after", "", nullptr, "80"},
        {"after", "FFFF", nullptr, "FFFF80"},
        {"between", "", "8180", "80"},
        {"between", "", "00", "absent"},
        {"gap", "80", "80", "absent"},
        {"gap", nullptr, "0080", "007F80"},
    };
    for (const Row& r : rows) {
        std::optional<FractionalIndex> got;
        const std::string op = r.op;
        // An "after" row must have a lower key, a "before" row an upper one and a "between" row
        // both, because parse() cannot take nullptr. Only "gap" goes through opt() and accepts
        // open ends.
        if (op == "after") got = FractionalIndex::key_after(parse(r.lower));
        if (op == "before") got = FractionalIndex::key_before(parse(r.upper));
        if (op == "between") got = FractionalIndex::key_between(parse(r.lower), parse(r.upper));
        if (op == "gap") got = FractionalIndex::key_for_gap(opt(r.lower), opt(r.upper));
        EXPECT_EQ(hex(got), r.expected) << op << " " << (r.lower ? r.lower : "-") << " " << (r.upper ? r.upper : "-");
        // Checks strict order against the neighbours separately, so a wrong expected string in the
        // table cannot pass unnoticed when it breaks the ordering.
        if (got) {
            if (r.lower) {
                EXPECT_LT(parse(r.lower), *got);
            }
            if (r.upper) {
                EXPECT_LT(*got, parse(r.upper));
            }
        }
    }
    EXPECT_EQ(*FractionalIndex::key_for_gap(std::nullopt, std::nullopt), FractionalIndex::default_key());
    EXPECT_TRUE(FractionalIndex::key_for_gap(std::nullopt, std::nullopt)->is_inline());
    EXPECT_LT(parse("81"), parse("817F80"));
}

TEST(FractionalIndex, RawRulesOffTheEnd) {
    const ByteVec ff{0xFF, 0xFF}, zero{0x00, 0x00}, empty{};
    // With no byte left to raise, the body comes back unchanged. It still works as a key after
    // FFFF once terminated, because FFFF80 extends FFFF and so sorts later.
    EXPECT_EQ(raw_after(ff), ff);
    // Going down has no such way out: nothing shorter or smaller can be formed from zeros alone,
    // so the result is absent.
    EXPECT_EQ(hex(raw_before(zero)), "absent");
    EXPECT_EQ(hex(raw_before(empty)), "absent");
    EXPECT_EQ(raw_after(empty), empty);
    // 7F FF FF / 80: the lower suffix is all 0xFF, so the body is the lower key itself.
    EXPECT_EQ(hex(raw_between(ByteVec{0x7F, 0xFF, 0xFF}, ByteVec{0x80, 0x00}, 0)), "7FFFFF");
    // The whole keys are compared first: a reversed pair never yields a body.
    EXPECT_EQ(hex(raw_between(ByteVec{0x90}, ByteVec{0x10, 0x80}, 0)), "absent");
    // The last argument asks for spare capacity, so that seven more bytes can be appended to the
    // body without another allocation.
    auto body = raw_between(ByteVec{0x10, 0x80}, ByteVec{0x90, 0x80}, 7);
    ASSERT_TRUE(body.has_value());
    EXPECT_GE(body->capacity(), body->size() + 7);
}

TEST(FractionalIndex, KeysForGapSpreadInOrder) {
    auto three = FractionalIndex::keys_for_gap(std::nullopt, std::nullopt, 3);
    ASSERT_TRUE(three.has_value());
    ASSERT_EQ(three->size(), 3u);
    EXPECT_EQ(to_string((*three)[0]), "7F80");
    EXPECT_EQ(to_string((*three)[1]), "80");
    EXPECT_EQ(to_string((*three)[2]), "8180");
    // Asking for no keys succeeds with an empty list, which is distinct from the absent result for
    // a gap without room.
    EXPECT_TRUE(FractionalIndex::keys_for_gap(std::nullopt, std::nullopt, 0)->empty());
    EXPECT_FALSE(FractionalIndex::keys_for_gap(parse("8180"), parse("7F80"), 2).has_value());
    // Jittered neighbours with no room between them: absent, never a stop.
    EXPECT_FALSE(FractionalIndex::keys_for_gap(parse("818005"), parse("818006"), 2).has_value());
    // Lengths grow with log n: a thousand keys in a narrow gap stay short.
    for (auto [lo, hi] : {std::pair{"80", "8180"}, std::pair{"007F80", "0080"}}) {
        auto many = FractionalIndex::keys_for_gap(parse(lo), parse(hi), 1000);
        ASSERT_TRUE(many.has_value());
        std::size_t longest = 0;
        // Starting from the lower neighbour makes the loop check the first key against it, and the
        // check after the loop covers the upper end. The strict comparisons also rule out
        // duplicates.
        FractionalIndex prev = parse(lo);
        for (const auto& k : *many) {
            EXPECT_LT(prev, k);
            prev = k;
            longest = std::max(longest, k.size());
        }
        EXPECT_LT(prev, parse(hi));
        EXPECT_LE(longest, 16u);
    }
}

TEST(FractionalIndex, JitterDrawsInOrder) {
    // A second generator built the same way yields the same words, so this one serves to predict
    // the draws that the key functions make.
    PositionRng words;
    std::uint32_t w[4];
    for (auto& x : w) x = words.next_u32();

    PositionRng rng;
    auto plain = jittered_key_between(std::nullopt, std::nullopt, rng, 0);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(to_string(*plain), "80");
    EXPECT_FALSE(FractionalIndex::same_allocation(*plain, FractionalIndex::default_key()));

    auto first = jittered_key_between(std::nullopt, std::nullopt, rng, 2);
    auto second = jittered_key_between(std::nullopt, std::nullopt, rng, 2);
    ASSERT_TRUE(first && second);
    // Each tail byte is the low byte of one 32-bit draw. The first key uses w[0] and w[1], which
    // also shows that the call with zero jitter above took nothing from the generator.
    EXPECT_EQ(to_string(*first), fmt::format("80{:02X}{:02X}", w[0] & 0xFF, w[1] & 0xFF));
    // The generator's state carries over between calls, so the second key continues at w[2].
    EXPECT_EQ(to_string(*second), fmt::format("80{:02X}{:02X}", w[2] & 0xFF, w[3] & 0xFF));

    PositionRng other;
    auto four = jittered_key_between(std::nullopt, std::nullopt, other, 4);
    // One byte of 80 for the open gap plus four of tail.
    ASSERT_EQ(four->size(), 5u);
    EXPECT_EQ(four->bytes()[0], 0x80);
    EXPECT_EQ(four->bytes()[1], w[0] & 0xFF);

    PositionRng a, b;
    EXPECT_EQ(hex(jittered_key_between(parse("80"), parse("8180"), a, 3)),
              hex(jittered_key_between(parse("80"), parse("8180"), b, 3)));
    // A tail never carries a key past its upper neighbour.
    PositionRng c;
    // The tail follows the finished key, so the order against the upper neighbour must already be
    // settled before it. In the table's 817F80 below 8180, for example, 7F against 80 decides
    // whatever comes after. An absent result is allowed and skipped.
    for (int i = 0; i < 64; ++i) {
        auto k = jittered_key_between(parse("80"), parse("8080"), c, 4);
        if (k) {
            EXPECT_LT(*k, parse("8080"));
        }
    }
}

TEST(FractionalIndex, GenerateBetweenDrawsMiddleFirst) {
    struct Row {
        std::size_t n;
        std::uint8_t jitter;
        std::vector<std::string> expected;
    };
    // The middle key sits at index n / 2. For two keys that is index 1, so 80 comes last with 7F80
    // below it and nothing above.
    const Row rows[] = {
        {0, 0, {}},
        {1, 0, {"80"}},
        {2, 0, {"7F80", "80"}},
        {3, 0, {"7F80", "80", "8180"}},
    };
    for (const Row& r : rows) {
        PositionRng rng;
        std::vector<FractionalIndex> out;
        ASSERT_TRUE(generate_between(std::nullopt, std::nullopt, r.n, out, rng, r.jitter));
        std::vector<std::string> got;
        for (const auto& k : out) got.push_back(to_string(k));
        EXPECT_EQ(got, r.expected) << r.n;
    }
    // The middle key takes the first draw, the lower half the next.
    PositionRng words;
    // The declarators are initialised from left to right, so w0 is surely the first draw.
    const std::uint32_t w0 = words.next_u32(), w1 = words.next_u32();
    PositionRng rng;
    std::vector<FractionalIndex> out;
    ASSERT_TRUE(generate_between(std::nullopt, std::nullopt, 2, out, rng, 1));
    // Keys are stored in order but drawn middle first, so the later slot holds the earlier draw.
    EXPECT_EQ(to_string(out[1]), fmt::format("80{:02X}", w0 & 0xFF));
    EXPECT_EQ(to_string(out[0]), fmt::format("7F80{:02X}", w1 & 0xFF));
    // No room: false, and the output keeps what it held.
    std::vector<FractionalIndex> kept{parse("01")};
    EXPECT_FALSE(generate_between(parse("818005"), parse("818006"), 3, kept, rng, 0));
    EXPECT_EQ(kept.size(), 1u);
}

}  // namespace
}  // namespace vesk
