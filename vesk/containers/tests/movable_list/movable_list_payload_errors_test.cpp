// Malformed movable-list payloads: each is refused with an error value and builds no
// state; hostile counts stop on the import's budget; the fuzz entry runs seeded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vesk_test/alloc_probe.hpp"
#include "entries/states/movable_list_payload_entry.hpp"
#include "movable_list_test_util.hpp"
#include "vesk_test/seeded_mutation_run.hpp"
#include "vesk/containers/movable_list/snapshot.hpp"
#include "vesk/containers/movable_list/snapshot_view.hpp"
#include "vesk/history/codec/columnar/bool_rle.hpp"
#include "vesk/history/codec/columnar/delta_rle.hpp"
#include "vesk/history/codec/compact.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

// T need not be the column's real type: a wider one lets a case encode numbers that the real
// column cannot hold.
template <class T>
ByteVec delta_col(std::vector<T> values) {
    return columnar::encode_delta_rle_column<T>(std::span<const T>(values));
}
ByteVec bool_col(std::vector<bool> values) { return columnar::encode_bool_column(values); }

// A payload put together field by field; the default is a valid list [x, y] by peer 7.
struct Payload {
    // The value at each position belongs to the visible record at the same position; the records
    // themselves are in the first column group.
    VeskValueList values{s("x"), s("y")};
    std::optional<ByteVec> raw_state;  // replaces everything after the value part
    std::vector<PeerID> peers{7};
    // Written as the group count but kept apart from columns, so that a case can claim a number of
    // groups of its own.
    std::uint64_t groups = 4;
    // The groups are records, item ids, element ids and value ids. There is one record row more
    // than visible items, so [x, y] has three. A false flag in the second or third record column
    // calls for a row in the element id or value id group; here all flags are true and both groups
    // are empty. An item id row is a peer index, a counter and lamport − counter.
    std::vector<std::vector<ByteVec>> columns{
        {delta_col<std::uint64_t>({0, 0, 0}), bool_col({true, true, true}), bool_col({true, true, true})},
        {delta_col<std::uint64_t>({0, 0}), delta_col<std::int32_t>({0, 1}), delta_col<std::int32_t>({0, 0})},
        {delta_col<std::uint64_t>({}), delta_col<std::uint32_t>({})},
        {delta_col<std::uint64_t>({}), delta_col<std::uint32_t>({})},
    };

    // As the movable list writer writes it: one value after another, no runs.
    ByteVec value_part() const {
        ByteVec out;
        compact::write_u64(out, values.size());
        for (const VeskValue& v : values) compact::write_value(out, v);
        return out;
    }
    ByteVec state_part() const {
        if (raw_state) return *raw_state;
        ByteVec out;
        compact::write_u64(out, peers.size());
        for (PeerID p : peers) {
            // Each peer takes eight bytes, lowest first, so peer 7 is a 7 followed by seven zeros.
            for (int b = 0; b < 8; ++b) out.push_back(static_cast<std::uint8_t>(p >> (8 * b)));
        }
        compact::write_u64(out, groups);
        // Bounded by both counts, so a claimed count below four drops the last groups and one
        // above four does not read past columns.
        for (std::size_t g = 0; g < columns.size() && g < groups; ++g) {
            compact::write_u64(out, columns[g].size());
            for (const ByteVec& c : columns[g]) compact::write_bytes(out, c);
        }
        return out;
    }
};

// Joins the two parts as an import would have them: the values already decoded into a list, and
// the state part still as bytes.
Result<MovableListState> read(const Payload& p, compact::DecodeBudget* budget = nullptr) {
    const ByteVec state = p.state_part();
    return MovableListState::from_snapshot(kMovable, VeskValue::list(p.values), state, budget);
}

// Whether the read-only view vouches for the payload (it must not for any the decoder
// refuses).
bool view_opens(const Payload& p, std::uint64_t max_items = MovableListSnapshotView::kNoItemLimit) {
    const ByteVec state = p.state_part();
    const bool decoded = MovableListSnapshotView::open(VeskValue::list(p.values), state, max_items).has_value();
    // The encoded form is the value part followed directly by the state part. Checking it in this
    // helper means that every payload passed here is tried both ways.
    ByteVec whole = p.value_part();
    whole.insert(whole.end(), state.begin(), state.end());
    // With the values left encoded the view vouches for exactly the same payloads.
    EXPECT_EQ(MovableListSnapshotView::open_encoded(whole, max_items).has_value(), decoded);
    return decoded;
}

// The baseline for the cases below: each changes one thing in this payload, so a refusal comes
// from that change.
TEST(MovableListPayloadErrors, TheDefaultPayloadIsValid) {
    auto st = read(Payload{});
    ASSERT_TRUE(st.has_value()) << st.error().display();
    EXPECT_EQ(texts(*st), (std::vector<std::string>{"\"x\"", "\"y\""}));
    EXPECT_EQ(st->op_len(), 2u);
    EXPECT_TRUE(view_opens(Payload{}));
}

TEST(MovableListPayloadErrors, MalformedPayloadsAreRefused) {
    struct Case {
        const char* name;
        Payload payload;
        std::string text;  // expected display text; empty: any DecodeError
    };
    std::vector<Case> cases;
    auto with = [](auto change) {
        Payload p;
        change(p);
        return p;
    };
    // One peer is announced, but only three of its eight bytes follow.
    cases.push_back({"a peer table cut short", with([](Payload& p) { p.raw_state = ByteVec{1, 7, 0, 0}; }),
                     "Decode error: (failed to fill whole buffer)"});
    // A 64-bit number takes at most ten bytes at seven bits each; here the tenth still says that
    // another follows.
    cases.push_back({"an 11-byte peer count", with([](Payload& p) {
                         p.raw_state = ByteVec{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
                     }),
                     ""});
    // state_part() then writes the first three groups only, so the count and the content agree and
    // just the number of groups is wrong.
    cases.push_back({"three groups", with([](Payload& p) { p.groups = 3; }), ""});
    cases.push_back({"two record columns", with([](Payload& p) { p.columns[0].pop_back(); }), ""});
    cases.push_back({"one element id column", with([](Payload& p) { p.columns[2].pop_back(); }), ""});
    cases.push_back({"a corrupt flag column", with([](Payload& p) { 
                         p.columns[0][1].clear();  // a run longer than any column may hold
                         compact::write_u64(p.columns[0][1], 2'000'000'000);
                     }),
                     "Decode error: (Unexpected BoolRle data)"});
    cases.push_back({"lamport − counter outside 32 bits", with([](Payload& p) {
                         // 2^31 is one more than the largest signed 32-bit number. The 64-bit
                         // encoder is used because the column's own type could not express it.
                         p.columns[1][2] = delta_col<std::int64_t>({0, std::int64_t{1} << 31});
                     }),
                     ""});
    // With a single peer the only valid index is 0.
    cases.push_back({"a peer index equal to the peer count",
                     with([](Payload& p) { p.columns[1][0] = delta_col<std::uint64_t>({0, 1}); }), ""});
    cases.push_back({"a missing item id row", with([](Payload& p) {
                         p.columns[1] = {delta_col<std::uint64_t>({0}), delta_col<std::int32_t>({0}),
                                         delta_col<std::int32_t>({0})};
                     }),
                     ""});
    cases.push_back({"fewer values than visible records", with([](Payload& p) { p.values.pop_back(); }), ""});
    // Both rows now have counter 0 and difference 0, which gives both items the same id.
    cases.push_back({"a duplicate item id",
                     with([](Payload& p) { p.columns[1][1] = delta_col<std::int32_t>({0, 0}); }), ""});
    cases.push_back({"a duplicate element id", with([](Payload& p) {
                         // The false flags make both visible records take their element id from
                         // the third group, where the two rows are the same.
                         p.columns[0][1] = bool_col({true, false, false});
                         p.columns[2] = {delta_col<std::uint64_t>({0, 0}), delta_col<std::uint32_t>({5, 5})};
                     }),
                     ""});
    // The last record asks for an element id row, but that group is empty. The next case does the
    // same for value ids.
    cases.push_back({"a missing element id row", with([](Payload& p) { p.columns[0][1] = bool_col({true, false, true}); }),
                     ""});
    cases.push_back({"a missing value id row", with([](Payload& p) { p.columns[0][2] = bool_col({true, true, false}); }),
                     ""});
    cases.push_back({"an element id the compact key cannot hold", with([](Payload& p) {
                         p.columns[0][1] = bool_col({true, false, true});
                         p.columns[2] = {delta_col<std::uint64_t>({0}), delta_col<std::uint32_t>({0xFFFFFFFFu})};
                     }),
                     ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto st = read(c.payload);
        ASSERT_FALSE(st.has_value());
        // The view has to refuse along with the decoder, or a caller could read values from a
        // payload that never becomes a state.
        EXPECT_FALSE(view_opens(c.payload));
        EXPECT_EQ(st.error().kind(), VeskError::Kind::DecodeError) << st.error().display();
        if (!c.text.empty()) {
            EXPECT_EQ(st.error().display(), c.text);
        }
    }
    // A map where the list value belongs.
    const ByteVec state = Payload{}.state_part();
    auto st = MovableListState::from_snapshot(kMovable, VeskValue::map({}), state);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().kind(), VeskError::Kind::DecodeError);
    // A value part that breaks off.
    ByteVec values = Payload{}.value_part();
    // The last byte is the y of the second string, whose length still says one byte.
    values.pop_back();
    auto v = read_list_value(values);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().display(), "Decode error: (Decode list value failed)");
}

// A value part the list value reader refuses: the view over encoded values refuses it
// too, so the reader's error is the one a caller sees.
TEST(MovableListPayloadErrors, AnEncodedViewRefusesEveryValuePartTheReaderRefuses) {
    // The state part is valid in all cases, so a refusal of the joined bytes comes from the value
    // part.
    const ByteVec state = Payload{}.state_part();
    auto with_values = [&](std::initializer_list<std::uint8_t> values) {
        ByteVec out{2};  // two values follow
        out.insert(out.end(), values);
        return out;
    };
    // Two values are announced, and the first opens 600 lists, each with one entry: 5 is the list
    // tag and 1 the entry count.
    ByteVec too_deep{2};
    for (int i = 0; i < 600; ++i) too_deep.insert(too_deep.end(), {5, 1});  // lists in lists
    // The cases built by with_values begin with a valid string x, so the fault lies in the second
    // value or in its absence. The oversized count FF FF FF 0F reads as 2^25 − 1, or 33,554,431
    // values, with a single one behind it.
    const std::vector<std::pair<const char*, ByteVec>> cases{
        {"unknown tag", with_values({4, 1, 'x', 9})},
        {"string past the end", with_values({4, 1, 'x', 4, 5, 'y'})},
        {"string not UTF-8", with_values({4, 1, 'x', 4, 1, 0xFF})},
        {"bool not 0 or 1", with_values({4, 1, 'x', 1, 2})},
        {"container type with bit 7", with_values({4, 1, 'x', 7, 1, 3, 2, 0x82})},
        {"container variant 2", with_values({4, 1, 'x', 7, 2})},
        {"root container name not UTF-8", with_values({4, 1, 'x', 7, 0, 1, 0xC0, 1})},
        {"map key past the end", with_values({4, 1, 'x', 6, 1, 9})},
        {"fewer values than counted", with_values({4, 1, 'x'})},
        {"count past every byte", ByteVec{0xFF, 0xFF, 0xFF, 0x0F, 4, 1, 'x'}},
        {"nesting too deep", too_deep},
        {"empty", ByteVec{}},
    };
    for (const auto& [name, value_part] : cases) {
        SCOPED_TRACE(name);
        // Shows first that the reader does refuse these bytes; without that, the check on the view
        // would prove nothing.
        ASSERT_FALSE(read_list_value(value_part).has_value());
        ByteVec whole = value_part;
        whole.insert(whole.end(), state.begin(), state.end());
        EXPECT_FALSE(MovableListSnapshotView::open_encoded(whole).has_value());
    }
    // Each value kind read back as written, by position.
    VeskValueMap m;
    m.insert_or_assign("k", VeskValue(1));
    Payload p;
    // Ten values cover the kinds, and 30 integers follow, so n is 40. The order matters for the
    // checks at the end: index 4 is a string and index 9 the child container.
    p.values = {VeskValue(), VeskValue(true), VeskValue(2.5), VeskValue(-7), s("text"), VeskValue::binary({1, 2}),
                VeskValue::list({VeskValue(1), s("a")}), VeskValue::map(std::move(m)),
                VeskValue(ContainerID::root(InternalString("r"), ContainerType::Text)),
                VeskValue(ContainerID::normal(9, 3, ContainerType::MovableList))};
    for (int i = 0; i < 30; ++i) p.values.push_back(VeskValue(i));
    const std::size_t n = p.values.size();
    std::vector<std::int32_t> counters(n);
    for (std::size_t i = 0; i < n; ++i) counters[i] = static_cast<std::int32_t>(i);
    // 41 record rows for 40 items, all flags true, so the element id and value id groups stay
    // empty.
    p.columns = {{delta_col<std::uint64_t>(std::vector<std::uint64_t>(n + 1, 0)),
                  bool_col(std::vector<bool>(n + 1, true)), bool_col(std::vector<bool>(n + 1, true))},
                 {delta_col<std::uint64_t>(std::vector<std::uint64_t>(n, 0)), delta_col<std::int32_t>(counters),
                  delta_col<std::int32_t>(std::vector<std::int32_t>(n, 0))},
                 {delta_col<std::uint64_t>({}), delta_col<std::uint32_t>({})},
                 {delta_col<std::uint64_t>({}), delta_col<std::uint32_t>({})}};
    // The decoder must accept the payload too, as the view may open only what the decoder reads.
    ASSERT_TRUE(read(p).has_value());
    ByteVec whole = p.value_part();
    const ByteVec st = p.state_part();
    whole.insert(whole.end(), st.begin(), st.end());
    auto view = MovableListSnapshotView::open_encoded(whole);
    ASSERT_TRUE(view.has_value());
    ASSERT_EQ(view->user_len(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(view->get(i), std::optional<VeskValue>(p.values[i])) << i;
    EXPECT_EQ(view->child_at(9), std::optional<ContainerID>(ContainerID::normal(9, 3, ContainerType::MovableList)));
    // A string is no child container, so the lookup answers with no value.
    EXPECT_FALSE(view->child_at(4).has_value());
}

TEST(MovableListPayloadErrors, LeftoverRowsAndValuesAreIgnored) {
    Payload p;
    p.values.push_back(s("z"));  // a value without a record
    // Three item ids for two visible records: the third row belongs to no record.
    p.columns[1] = {delta_col<std::uint64_t>({0, 0, 0}), delta_col<std::int32_t>({0, 1, 2}),
                    delta_col<std::int32_t>({0, 0, 0})};
    auto st = read(p);
    ASSERT_TRUE(st.has_value()) << st.error().display();
    EXPECT_EQ(texts(*st), (std::vector<std::string>{"\"x\"", "\"y\""}));
    // The state shows two values of three: the view leaves such a list to the decoder.
    EXPECT_FALSE(view_opens(p));
}

// A delta run of n rows of d: header zigzag(n), then zigzag(d).
ByteVec run_col(std::uint64_t n, std::int64_t d) {
    // For n = 3 and d = 1 the two numbers are 6 and 2, and the rows are 1, 2, 3, as the sum starts
    // from zero.
    ByteVec out;
    compact::write_u64(out, compact::zigzag64(static_cast<std::int64_t>(n)));
    compact::write_u64(out, compact::zigzag64(d));
    return out;
}

TEST(MovableListPayloadErrors, HugeDeadRunsStopOnTheBudget) {
    // The hand-made run decodes as intended.
    EXPECT_EQ(*columnar::DeltaRleDecoder<std::int32_t>(run_col(3, 1)).decode_all(), (std::vector<std::int32_t>{1, 2, 3}));
    Payload p;
    p.values.clear();
    const std::uint64_t n = 1'000'000'000;
    // A single record row and no values: the count in its first column alone stands for a billion
    // dead items, so a few bytes ask for a huge list.
    p.columns[0] = {delta_col<std::uint64_t>({n}), bool_col({true}), bool_col({true})};
    // The three item id columns are runs of the same length: peer index 0, counters from 1 upwards
    // and difference 0.
    p.columns[1] = {run_col(n, 0), run_col(n, 1), run_col(n, 0)};
    const ByteVec state = p.state_part();
    EXPECT_LT(state.size(), 64u);
    compact::DecodeBudget budget(100'000);
    AllocProbe probe;
    auto st = MovableListState::from_snapshot(kMovable, VeskValue::list({}), state, &budget);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().kind(), VeskError::Kind::DecodeError);
    EXPECT_EQ(st.error().display(), "Decode error: (import exceeds its decode budget)");
    // A billion rows of even four bytes would take about 4 GB, so staying below 64 MiB shows that
    // the columns are not unpacked before the budget is checked.
    EXPECT_LT(probe.peak_bytes(), std::size_t{64} << 20);
    // The view's walk ends at the same limit.
    EXPECT_FALSE(MovableListSnapshotView::open(VeskValue::list({}), state, 100'000).has_value());
    // A zero count is the whole value part here.
    ByteVec whole{0};  // no values
    whole.insert(whole.end(), state.begin(), state.end());
    EXPECT_FALSE(MovableListSnapshotView::open_encoded(whole, 100'000).has_value());
}

// Visible items whose columns are long runs are read run by run; a fault inside a run
// is still met at its row, with the row-by-row text, by the decoder and the view alike.
TEST(MovableListPayloadErrors, FaultsInsideLongRunsAreMetAtTheirRow) {
    const std::size_t n = 400;
    // n visible items of peer 7: counters from `counter_start` by `counter_step`, lamport
    // − counter starting at `diff_start` (then constant).
    auto long_list = [&](std::int32_t counter_start, std::int32_t counter_step, std::int32_t diff_start,
                         std::size_t values) {
        Payload p;
        p.values.clear();
        for (std::size_t i = 0; i < values; ++i) p.values.push_back(VeskValue(static_cast<std::int64_t>(i)));
        std::vector<std::int32_t> counters;
        std::vector<std::int32_t> diffs;
        // Held in 64 bits, so that stepping past the 32-bit range does not overflow before the
        // value is capped.
        std::int64_t c = counter_start;
        for (std::size_t i = 0; i < n; ++i, c += counter_step) {
            // Past the 32-bit range the column holds what the writer of such a list would.
            counters.push_back(static_cast<std::int32_t>(std::min<std::int64_t>(c, INT32_MAX)));
            diffs.push_back(diff_start);
        }
        p.columns = {{delta_col<std::uint64_t>(std::vector<std::uint64_t>(n + 1, 0)),
                      bool_col(std::vector<bool>(n + 1, true)), bool_col(std::vector<bool>(n + 1, true))},
                     {delta_col<std::uint64_t>(std::vector<std::uint64_t>(n, 0)), delta_col<std::int32_t>(counters),
                      delta_col<std::int32_t>(diffs)},
                     {delta_col<std::uint64_t>({}), delta_col<std::uint32_t>({})},
                     {delta_col<std::uint64_t>({}), delta_col<std::uint32_t>({})}};
        return p;
    };
    {
        // The plain case reads back whole, in order.
        Payload p = long_list(0, 8, 0, n);
        auto st = read(p);
        ASSERT_TRUE(st.has_value()) << st.error().display();
        EXPECT_EQ(st->user_len(), n);
        // Values were numbered by position, so the last of the 400 items must hold 399.
        EXPECT_EQ(st->element_at(399)->value, VeskValue(std::int64_t{399}));
        EXPECT_TRUE(view_opens(p));
    }
    struct Case {
        const char* name;
        Payload payload;
        std::optional<std::uint64_t> budget;
        std::string error;
    };
    // The first case starts its lamports near the top: counter 0 with difference −200 wraps to
    // 2^32 − 200, and counter 199 gives 2^32 − 1.
    std::vector<Case> cases;
    // Lamport = counter + diff reaches 2^32 − 1 at the 200th item.
    cases.push_back({"lamport at its limit", long_list(0, 1, -200, n), std::nullopt,
                     "Decode error: (Decode movable list failed: item lamport out of range)"});
    // The first 150 records find their values; the 151st is the first without one.
    cases.push_back({"fewer values than records", long_list(0, 1, 0, 150), std::nullopt,
                     "Decode error: (Decode movable list failed: fewer values than visible records)"});
    // 250 of the 400 items fit, so the limit falls in the middle of a run and not at its edge.
    cases.push_back({"budget ends inside the run", long_list(0, 1, 0, n), 250,
                     "Decode error: (import exceeds its decode budget)"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<compact::DecodeBudget> budget;
        // A new budget for each case, because decoding uses it up.
        if (c.budget) budget.emplace(*c.budget);
        auto st = read(c.payload, budget ? &*budget : nullptr);
        ASSERT_FALSE(st.has_value());
        EXPECT_EQ(st.error().display(), c.error);
        if (budget) {
            // What was left has been spent up to the limit, although the run as a whole did not
            // fit.
            EXPECT_EQ(budget->remaining(), 0u);
        }
        // The view takes the same number as an item limit, so both sides stop for the same reason.
        EXPECT_FALSE(view_opens(c.payload, c.budget.value_or(MovableListSnapshotView::kNoItemLimit)));
    }
    {
        // Counters stepping past the 32-bit range inside a run: the column's own error.
        Payload p = long_list(INT32_MAX - 4000, 100, 0, n);
        // Replaces the capped column from long_list, whose counters all stay in range. Only bytes
        // written by hand can describe sums that a 32-bit encoder is unable to take.
        p.columns[1][1] = [&] {
            // Steps of 100 from INT32_MAX − 4000 leave the range at the 41st row.
            ByteVec out;
            compact::write_u64(out, compact::zigzag64(-1));  // a literal run of one
            compact::write_u64(out, compact::zigzag64(INT32_MAX - 4000));
            // After the literal first counter the other 399 rows form one run with a step of 100.
            compact::write_u64(out, compact::zigzag64(static_cast<std::int64_t>(n - 1)));
            compact::write_u64(out, compact::zigzag64(100));
            return out;
        }();
        auto st = read(p);
        ASSERT_FALSE(st.has_value());
        // Looks for a part of the message only, so the rest of its text may vary.
        EXPECT_NE(st.error().display().find("cannot be safely converted from i128"), std::string::npos)
            << st.error().display();
        EXPECT_FALSE(view_opens(p));
    }
}

// --- seeds and the seeded mutation run of the fuzz entry ---

std::map<std::string, ByteVec> written_seeds() {
    std::map<std::string, ByteVec> out;
    MovableListState empty(kMovable);
    empty.write_snapshot(out["empty.bin"]);
    MovableListState mixed(kMovable);
    // The five values take lamports 10 to 14 of peer 5, so IdLp{5, 10} below is the string clip
    // and IdLp{5, 12} the number 2.5.
    ml_insert(mixed, 0,
              VeskValueList{s("clip"), VeskValue(ContainerID::normal(5, 1, ContainerType::Map)), VeskValue(2.5),
                            VeskValue(3), s("tail")},
              IdFull{5, 10, 0});
    ml_move(mixed, 0, 3, IdLp{5, 10}, IdFull{9, 20, 0});
    ml_set(mixed, IdLp{5, 12}, s("set"), IdFull{9, 21, 1});
    ml_delete(mixed, 1, 1, IdFull{9, 22, 2});
    // Adds an item without an element straight to the list, so the seed also has a dead item at
    // its end.
    mixed.push_decoded_item(IdFull{9, 30, 3}, std::nullopt);
    mixed.write_snapshot(out["mixed.bin"]);
    return out;
}

const std::filesystem::path kSeedDir =
    std::filesystem::path(KESTROVA_TEST_DATA_DIR) / "fuzz_seeds" / "vesk_movable_list_payload";

TEST(MovableListPayloadErrors, SeedsAreWhatTheWriterWrites) {
    // With the variable set the files are written first and then compared like in any other run.
    // Without it, a change in what the writer produces fails here until the seeds are written
    // again.
    const bool write = std::getenv("KESTROVA_WRITE_SEEDS") != nullptr;
    for (const auto& [name, bytes] : written_seeds()) {
        const auto path = kSeedDir / name;
        if (write) {
            std::filesystem::create_directories(path.parent_path());
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before it is opened for reading.
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened reads as no bytes and so fails against a seed that has
        // some.
        EXPECT_EQ(ByteVec(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), bytes) << path;
    }
}

// No outcome is checked in this body: what counts as a failure is decided in the shared runner and
// the fuzz entry.
TEST(MovableListPayloadErrors, SeededMutationsAreReadOrRefused) {
    run_seeded_mutations("vesk_movable_list_payload", fuzz::movable_list_payload_entry, 20000,
                         {0x5EED0010, 2048, std::size_t{16} << 20});
}

}  // namespace
}  // namespace vesk
