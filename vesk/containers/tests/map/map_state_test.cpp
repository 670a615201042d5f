/*
 * Tests a map state along three paths: encoding to bytes and reading back, applying diffs in the
 * different modes, and applying local ops. A stored map is a value section with the live keys,
 * then a state part with the deleted keys, a peer table and one row of peer index and lamport per
 * key. The value must be read first, because the state reader takes it as input. A deleted key
 * stays as an entry with its stamp, while a checkout removal takes the entry out. The longer runs
 * compare the map with a std::map, using fixed seeds or fixed key patterns so that a failure
 * repeats.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "vesk_test/alloc_probe.hpp"
#include "state_test_util.hpp"
#include "vesk/containers/map/map_state.hpp"
#include "vesk/history/codec/compact.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

using testing::TestDoc;
using testing::hex;

const ContainerIdx kMap = ContainerIdx::from_index_and_type(0, ContainerType::Map);

// Equal counters give equal ids, so a test can name the same child again without keeping it.
ContainerID child(Counter c) { return ContainerID::normal(9, c, ContainerType::Text); }
// An empty optional makes the op a deletion of the key, not a write of a null value.
RawOpContent set_op(const char* key, std::optional<VeskValue> v) {
    return RawOpContent(OpContent(MapKeySet{InternalString(key), std::move(v)}));
}
// Gives the hex text of a peer as the peer table stores it, eight bytes with the low byte first:
// peer 1 becomes 01 followed by seven 00 bytes.
std::string peer_bytes(PeerID p) {
    ByteVec b;
    for (int k = 0; k < 8; ++k) b.push_back(static_cast<std::uint8_t>(p >> (8 * k)));
    return hex(b);
}

// Reads a whole stored map in its two stages. The first returns the value and the number of bytes
// it used, and that number is where the state part begins. An error from the first stage is passed
// on as it is, so callers can tell which section was refused by the text.
Result<MapState> round_trip(const ByteVec& bytes) {
    auto value = MapState::decode_value(bytes);
    if (!value.has_value()) return ve_core::unexpected(value.error());
    return MapState::decode(kMap, value->first, ByteSpan(bytes).subspan(value->second));
}

TEST(MapPayload, EmptyMapBytes) {
    ByteVec out;
    MapState(kMap).encode(out);
    // The three zeros are the counts of live keys, deleted keys and peers. The rows have no count
    // of their own, since their number follows from the keys, so an empty map ends here.
    EXPECT_EQ(hex(out), "00 00 00");
    auto back = round_trip(out);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->is_state_empty());
}

TEST(MapPayload, LiveAndDeletedKeysWithPeerTable) {
    const PeerID P = 0x0102030405060708ull;
    const PeerID Q = 0x1112131415161718ull;
    MapState st(kMap);
    st.apply_local_op(set_op("b", VeskValue(5)), IdFull{P, 4, 0});
    st.apply_local_op(set_op("a", VeskValue(1)), IdFull{Q, 8, 0});
    // The second write to "a" replaces the first, so lamport 8 appears nowhere in the bytes. The
    // row holds lamport 9; the counter 1 is not stored.
    st.apply_local_op(set_op("a", std::nullopt), IdFull{Q, 9, 1});
    ByteVec out;
    st.encode(out);
    // b → I64 5 (03 0A); deleted a; peers [Q, P]; rows (0, 9), (1, 4).
    EXPECT_EQ(hex(out), "01 01 62 03 0A 01 01 61 02 " + peer_bytes(Q) + " " + peer_bytes(P) + " 00 09 01 04");
    auto back = round_trip(out);
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_EQ(*back->get("a"), (MapValue{std::nullopt, Q, 9}));
    EXPECT_EQ(*back->get("b"), (MapValue{VeskValue(5), P, 4}));
    // The deleted key is kept, but not in the value.
    EXPECT_EQ(debug_string(st.get_value()), "Map({\"b\": I64(5)})");
    // Encoding the decoded map again shows that the deleted key and both stamps survived, which
    // comparing values alone would not show.
    ByteVec again;
    back->encode(again);
    EXPECT_EQ(again, out);
}

TEST(MapPayload, PeerTableInOrderOfFirstUseByKey) {
    MapState st(kMap);
    st.apply_local_op(set_op("z", VeskValue(1)), IdFull{3, 1, 0});
    st.apply_local_op(set_op("m", VeskValue(1)), IdFull{3, 2, 0});
    // "a" is written last but sorts first, so its peer 7 gets index 0. "m" then brings in peer 3
    // as index 1, and "z" uses that index again. The rows are therefore (0, 3), (1, 2) and (1, 1).
    st.apply_local_op(set_op("a", VeskValue(1)), IdFull{7, 3, 0});
    ByteVec out;
    st.encode_state_part(out);
    EXPECT_EQ(hex(out), "00 02 " + peer_bytes(7) + " " + peer_bytes(3) + " 00 03 01 02 01 01");
}

TEST(MapPayload, EqualMapsEncodeToEqualBytesWhateverTheInsertionOrder) {
    std::vector<std::pair<std::string, VeskValue>> entries;
    for (int i = 0; i < 60; ++i) {
        // The number at the end keeps the 60 keys distinct, while the run of one to nine letters
        // varies their length: i = 10 gives "kk10".
        entries.emplace_back(std::string(static_cast<std::size_t>(i % 9 + 1), static_cast<char>('a' + i % 26)) +
                                 std::to_string(i),
                             i % 3 == 0 ? VeskValue::string("v" + std::to_string(i)) : VeskValue(i));
    }
    auto build = [&](bool reverse) {
        MapState st(kMap);
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const auto& [key, v] = entries[reverse ? entries.size() - 1 - k : k];
            // The peer comes from the key's length and not from the insertion step, so both builds
            // give a key the same stamp. Several peers take part, so a peer table filled in
            // insertion order would make the two results differ.
            st.apply_local_op(set_op(key.c_str(), v), IdFull{static_cast<PeerID>(key.size()), 5, 0});
        }
        ByteVec out;
        st.encode(out);
        return out;
    };
    EXPECT_EQ(build(false), build(true));
    auto back = round_trip(build(false));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->entries().size(), entries.size());
}

TEST(MapPayload, KeysOrderByBytesWithPrefixFirst) {
    MapState st(kMap);
    // The last-sorting key starts with byte C3, which is above the ASCII letters only when bytes
    // compare as unsigned. As signed values it would be negative and come before "A".
    for (const char* k : {"ab", "a", "b", "\xC3\xA9", "A"}) st.apply_local_op(set_op(k, VeskValue(1)), IdFull{1, 1, 0});
    std::vector<std::string> keys;
    for (const auto& [k, v] : st.entries()) keys.emplace_back(k.as_str());
    EXPECT_EQ(keys, (std::vector<std::string>{"A", "a", "ab", "b", "\xC3\xA9"}));
}

// Keys are found through a hash index and put in byte order only when read in order:
// a seeded run of writes, checkout removals and saves between them must always agree
// with an ordered model, and every save must read back to the same bytes.
TEST(MapPayload, OrderedReadsFollowWritesAndRemovalsBetweenSaves) {
    TestDoc doc;
    MapState st(kMap);
    std::map<std::string, std::int64_t> model;  // live and deleted keys: lamport
    // The fixed seed makes the same writes and removals happen on each run, so the round number in
    // a failure message is enough to find the step again.
    std::mt19937 rng(11);
    Lamport lamp = 0;
    for (int round = 0; round < 40; ++round) {
        // The count may be 0, so a round can also save a map that has not changed since the last
        // one.
        const int writes = static_cast<int>(rng() % 50);
        for (int w = 0; w < writes; ++w) {
            // Short keys stay inline, long ones go through the intern table.
            const auto n = rng() % 300;
            std::string key = (n % 4 == 0 ? "a longer key shared by the table " : "k") + std::to_string(n);
            ++lamp;
            // The lamport grows with each write and the model takes the same number, so a later
            // write to a key must show the later stamp.
            st.apply_local_op(set_op(key.c_str(), VeskValue(static_cast<std::int64_t>(n))), IdFull{1, lamp, static_cast<Counter>(lamp)});
            model[key] = lamp;
        }
        // Removals come in rounds 2, 5, 8 and so on, which leaves rounds of plain writes between
        // them.
        if (round % 3 == 2 && !model.empty()) {
            MapRawDiff diff;
            for (const auto& [key, l] : model) {
                if (rng() % 4 == 0) diff.remove(key);
            }
            ASSERT_TRUE(st.apply_diff(diff, doc.access, DiffMode::Checkout).has_value());
            // The model is trimmed after the diff is complete, because erasing a key inside the
            // loop above would invalidate the iterator that the loop stands on.
            for (const auto& [key, change] : diff.updated) model.erase(std::string(key.as_str()));
        }
        // The ordered read and the lookups by key below are checked separately, since one can be
        // right while the other is wrong. The ordered read also shows that no extra keys are left
        // behind.
        std::vector<std::pair<std::string, Lamport>> seen;
        for (const auto& [k, v] : st.entries()) seen.emplace_back(std::string(k.as_str()), v.lamp);
        std::vector<std::pair<std::string, Lamport>> want;
        for (const auto& [k, l] : model) want.emplace_back(k, static_cast<Lamport>(l));
        ASSERT_EQ(seen, want) << "round " << round;
        for (const auto& [k, l] : model) {
            const MapValue* e = st.get(k);
            ASSERT_NE(e, nullptr) << k;
            EXPECT_EQ(e->lamp, static_cast<Lamport>(l));
        }
        EXPECT_EQ(st.get("absent"), nullptr);
        ByteVec out;
        st.encode(out);
        auto back = round_trip(out);
        ASSERT_TRUE(back.has_value()) << back.error().display();
        ByteVec again;
        back->encode(again);
        ASSERT_EQ(again, out) << "round " << round;
    }
}

TEST(MapPayload, MalformedStoredMapsAreRefused) {
    const std::string p1 = peer_bytes(1);
    // The expected error names the section that was refused, so a case also fails when the bytes
    // are turned down by the wrong reader.
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    // Counts, indices and lamports are stored in groups of seven bits, lowest group first, with
    // the high bit set while more follow. The lamport 80 80 80 80 10 is therefore 16 shifted left
    // by 28, which is 2^32, one more than 32 bits can hold. In the peer index case the table has
    // one peer, so 0 is the sole valid index and 01 is refused.
    const std::vector<Case> cases = {
        {"value section cut mid-key", "01 05 61 62", "Decode error: (Decode map value failed)"},
        {"value section key listed twice", "02 01 61 00 01 61 00 00 01 " + p1 + " 00 01 00 01",
         "Decode error: (Decode map value failed)"},
        {"deleted-key count 2^40 with 3 bytes left", "00 80 80 80 80 80 20 01 61 00",
         "Decode error: (Decode map keys_with_none_value failed)"},
        {"deleted key not text", "00 01 01 FF", "Decode error: (Decode map keys_with_none_value failed)"},
        {"peer index out of range", "01 01 61 00 00 01 " + p1 + " 01 05", "Decode error: (Decode map state failed)"},
        {"key both live and deleted", "01 01 61 00 01 01 61 01 " + p1 + " 00 01 00 02",
         "Decode error: (Decode map state failed)"},
        {"deleted key twice", "00 02 01 61 01 61 01 " + p1 + " 00 01 00 02", "Decode error: (Decode map state failed)"},
        {"truncated peer table", "00 00 02 " + p1, "Decode error: (Decode map state failed)"},
        {"truncated rows", "01 01 61 00 00 01 " + p1 + " 00", "Decode error: (Decode map state failed)"},
        {"lamport beyond 32 bits", "01 01 61 00 00 01 " + p1 + " 00 80 80 80 80 10",
         "Decode error: (Decode map state failed)"},
    };
    for (const Case& c : cases) {
        auto st = round_trip(testing::unhex(c.bytes));
        ASSERT_FALSE(st.has_value()) << c.name;
        EXPECT_EQ(st.error().display(), c.error) << c.name;
    }
    // A hostile count sizes nothing: the reader fails before reserving for it.
    {
        // The input is built before the probe starts, so that its own buffer is not part of what
        // is measured.
        const ByteVec hostile = testing::unhex("00 80 80 80 80 80 20 01 61 00");
        testing::AllocProbe probe;
        EXPECT_FALSE(round_trip(hostile).has_value());
        EXPECT_LT(probe.largest(), std::size_t{4096});
    }
    // Trailing bytes after the rows are ignored.
    auto ok = round_trip(testing::unhex("01 01 61 00 00 01 " + p1 + " 00 05 EE EE"));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->get("a")->lamp, 5u);
    // The value handed to the state reader must be a map.
    auto not_map = MapState::decode(kMap, VeskValue(1), ByteSpan());
    ASSERT_FALSE(not_map.has_value());
    EXPECT_EQ(not_map.error().display(), "Decode error: (Decode map value failed)");
}

// --- diffs ---


TEST(MapStateDiff, LastWriterWinsByMode) {
    struct Case {
        DiffMode mode;
        PeerID stored_peer;  // stored entry at lamport 5
        // Tells whether the change should replace the stored entry.
        bool applied;
    };
    // The change: lamport 5 from peer 2.
    const std::vector<Case> cases = {
        {DiffMode::Import, 1, true},
        {DiffMode::Import, 3, false},
        {DiffMode::Import, 2, true},
        {DiffMode::ImportGreaterUpdates, 1, true},
        {DiffMode::ImportGreaterUpdates, 3, false},
        {DiffMode::ImportGreaterUpdates, 2, true},
        {DiffMode::Checkout, 1, true},
        {DiffMode::Checkout, 3, true},
        {DiffMode::Linear, 1, true},
        {DiffMode::Linear, 3, true},
    };
    // The lamports are equal here, so in the two import modes the peer decides: 2 beats 1 and
    // loses to 3. An equal stamp is applied too. Checkout and linear diffs are applied even
    // against the higher peer 3.
    for (const Case& c : cases) {
        TestDoc doc;
        MapState st(kMap);
        st.apply_local_op(set_op("k", VeskValue(1)), IdFull{c.stored_peer, 5, 0});
        MapRawDiff diff;
        diff.set("k", MapValue{VeskValue(2), 2, 5});
        auto event = st.apply_diff(diff, doc.access, c.mode);
        ASSERT_TRUE(event.has_value());
        const std::string label = to_string(c.mode) + " against peer " + std::to_string(c.stored_peer);
        if (c.applied) {
            EXPECT_EQ(*st.get("k"), (MapValue{VeskValue(2), 2, 5})) << label;
            ASSERT_EQ(event->updated.size(), 1u) << label;
            // The event carries the stamp of the write that won, as peer then lamport.
            EXPECT_EQ(event->updated.at("k").idlp, (IdLp{2, 5})) << label;
        } else {
            EXPECT_EQ(*st.get("k"), (MapValue{VeskValue(1), c.stored_peer, 5})) << label;
            // A write that loses must not be announced, or listeners would be told of a value that
            // the map does not hold.
            EXPECT_TRUE(event->updated.empty()) << label;
        }
    }
    // Lamport decides before the peer: a higher lamport from a lower peer wins.
    TestDoc doc;
    MapState st(kMap);
    st.apply_local_op(set_op("k", VeskValue(1)), IdFull{9, 5, 0});
    MapRawDiff diff;
    diff.set("k", MapValue{VeskValue(2), 1, 6});
    ASSERT_TRUE(st.apply_diff(diff, doc.access, DiffMode::Import).has_value());
    EXPECT_EQ(st.get("k")->peer, 1u);
}

TEST(MapStateDiff, RemovalOnlyInCheckout) {
    TestDoc doc;
    MapState st(kMap);
    st.apply_local_op(set_op("k", VeskValue(1)), IdFull{1, 5, 0});
    MapRawDiff diff;
    diff.remove("k");
    // The exception is caught by hand because the test checks its text as well as its type.
    try {
        (void)st.apply_diff(diff, doc.access, DiffMode::Import);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "assertion failed: mode == DiffMode::Checkout");
    }
    // The refused diff left the key in place, and the same diff object can then be applied in
    // checkout mode.
    EXPECT_NE(st.get("k"), nullptr);
    auto event = st.apply_diff(diff, doc.access, DiffMode::Checkout);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(st.get("k"), nullptr);
    // Removal takes the entry itself away, so the state counts as empty. A key deleted by a write
    // would still count.
    EXPECT_TRUE(st.is_state_empty());
    const auto& e = event->updated.at("k");
    EXPECT_FALSE(e.value.has_value());
    // A removal has no write behind it to take a stamp from, so the event carries peer 0 and the
    // largest 32-bit lamport.
    EXPECT_EQ(e.idlp, (IdLp{0, 4294967295u}));
}

TEST(MapStateDiff, EventEntriesInKeyOrderWithChildReferences) {
    TestDoc doc;
    MapState st(kMap);
    MapRawDiff diff;
    // The keys are added out of order so that the sorted event cannot come from insertion order.
    diff.set("zeta", MapValue{VeskValue(1), 1, 1});
    diff.set("alpha", MapValue{VeskValue(child(1)), 1, 2});
    diff.set("mid", MapValue{std::nullopt, 1, 3});
    auto event = st.apply_diff(diff, doc.access, DiffMode::Import);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(debug_string(*event),
              "ResolvedMapDelta { updated: {\"alpha\": Some(Child(ContainerIdx(Text 0))) L2@1, \"mid\": None L3@1, "
              "\"zeta\": Some(I64(1)) L1@1} }");
    // The stored value is a container id, but the event gives a reference made of the document, an
    // index and the type.
    const auto& ref = std::get<ChildContainerRef>(*event->updated.at("alpha").value);
    EXPECT_EQ(ref.doc, doc.handle);
    EXPECT_EQ(ref.type, ContainerType::Text);

    // The map was empty before the diff, so a diff of its whole state must equal the event,
    // including the entry for the deleted key "mid".
    auto whole = st.to_diff(doc.access);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(debug_string(*whole), debug_string(*event));
}

TEST(MapStateDiff, ReplacedChildIsNoLongerContained) {
    TestDoc doc;
    MapState st(kMap);
    MapRawDiff put;
    put.set("k", MapValue{VeskValue(child(1)), 1, 1});
    ASSERT_TRUE(st.apply_diff(put, doc.access, DiffMode::Import).has_value());
    EXPECT_TRUE(st.contains_child(child(1)));
    MapRawDiff plain;
    plain.set("k", MapValue{VeskValue(3), 1, 2});
    ASSERT_TRUE(st.apply_diff(plain, doc.access, DiffMode::Import).has_value());
    EXPECT_FALSE(st.contains_child(child(1)));
    MapRawDiff back;
    back.set("k", MapValue{VeskValue(child(1)), 1, 3});
    ASSERT_TRUE(st.apply_diff(back, doc.access, DiffMode::Import).has_value());
    EXPECT_TRUE(st.contains_child(child(1)));
    // A deletion write leaves the child uncontained as well.
    EXPECT_EQ(st.apply_local_op(set_op("k", std::nullopt), IdFull{1, 4, 0}), std::vector<ContainerID>{child(1)});
    EXPECT_FALSE(st.contains_child(child(1)));
    EXPECT_FALSE(st.contains_child(child(2)));
}

// Past a few children the child keys are found through their index: every child is
// found under its key, one whose key moved on to a value or another child is not,
// and one stored again under a new key is found there.
TEST(MapStateDiff, ManyChildrenAreFoundUnderTheirCurrentKeys) {
    MapState st(kMap);
    constexpr Counter kChildren = 40;
    for (Counter c = 0; c < kChildren; ++c) {
        const std::string key = "c" + std::to_string(c);
        // Key number c holds child number c, so the checks below can tell which child belonged to
        // which key.
        st.apply_local_op(set_op(key.c_str(), VeskValue(child(c))), IdFull{1, static_cast<Lamport>(c), c});
    }
    for (Counter c = 0; c < kChildren; ++c) EXPECT_TRUE(st.contains_child(child(c))) << c;
    st.apply_local_op(set_op("c3", VeskValue(7)), IdFull{1, 100, 100});
    st.apply_local_op(set_op("c5", VeskValue(child(99))), IdFull{1, 101, 101});
    st.apply_local_op(set_op("c7", std::nullopt), IdFull{1, 102, 102});
    // Child 9 is now held by two keys, and the next write takes it away from "c9". That write must
    // not drop the child from the index, because "moved" still holds it.
    st.apply_local_op(set_op("moved", VeskValue(child(9))), IdFull{1, 103, 103});
    st.apply_local_op(set_op("c9", VeskValue(1)), IdFull{1, 104, 104});
    EXPECT_FALSE(st.contains_child(child(3)));
    EXPECT_FALSE(st.contains_child(child(5)));
    EXPECT_TRUE(st.contains_child(child(99)));
    EXPECT_FALSE(st.contains_child(child(7)));
    EXPECT_TRUE(st.contains_child(child(9)));
    // The children are numbered 0 to 39, so number 40 was not stored.
    EXPECT_FALSE(st.contains_child(child(kChildren)));
    for (Counter c : {0, 1, 2, 4, 6, 8, 10, 39}) EXPECT_TRUE(st.contains_child(child(c))) << c;
}

TEST(MapStateDiff, RefusedRegistrationChangesNothing) {
    TestDoc doc;
    MapState st(kMap);
    st.apply_local_op(set_op("a", VeskValue(1)), IdFull{1, 1, 0});
    // Sets the arena's index base to its container limit, so registering the child below must
    // fail.
    doc.arena.set_index_base_for_test(DocArena::kMaxContainers, 0);
    MapRawDiff diff;
    // This entry needs no registration and would win on its own with lamport 2 against 1. It must
    // still be left out, because a diff is applied as a whole or not at all.
    diff.set("a", MapValue{VeskValue(2), 1, 2});
    diff.set("b", MapValue{VeskValue(child(1)), 1, 2});
    auto r = st.apply_diff(diff, doc.access, DiffMode::Import);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(*st.get("a"), (MapValue{VeskValue(1), 1, 1}));
    EXPECT_EQ(st.get("b"), nullptr);
}

// Reads in the order keys were added take a shortcut past the index; it must stay
// right when a removal moves the last entry into the freed place, when a key is read
// twice, and when reads jump around, for short (inline) and long (shared) keys.
TEST(MapStateReads, InOrderReadsStayRightAcrossRemovalsAndJumps) {
    TestDoc doc;
    MapState st(kMap);
    std::map<std::string, Lamport> model;
    std::vector<std::string> added;
    for (int i = 0; i < 12; ++i) {
        // Indices 0, 3, 6 and 9 get long keys and the others short ones, so reads in order keep
        // switching between the two forms.
        std::string key = (i % 3 == 0 ? "a key long enough to be shared " : "k") + std::to_string(i);
        const auto lamp = static_cast<Lamport>(100 + i);
        st.apply_local_op(set_op(key.c_str(), VeskValue(std::int64_t{i})), IdFull{1, lamp, static_cast<Counter>(i)});
        model[key] = lamp;
        added.push_back(key);
    }
    // Looks a key up twice, once as text and once as an interned string. Both must reach the same
    // entry, so the pointers are compared and not just the contents. For a key that the model does
    // not have, both must return null.
    auto check = [&](const std::string& key) {
        const MapValue* e = st.get(key);
        const MapValue* e2 = st.get(InternalString(key));
        auto it = model.find(key);
        if (it == model.end()) {
            EXPECT_EQ(e, nullptr) << key;
            EXPECT_EQ(e2, nullptr) << key;
            return;
        }
        ASSERT_NE(e, nullptr) << key;
        EXPECT_EQ(e, e2) << key;
        EXPECT_EQ(e->lamp, it->second) << key;
    };
    for (const auto& k : added) check(k);
    // The entries at 2 and 6 go; the last ones take their places.
    MapRawDiff diff;
    // One short key and one long key are removed, so both forms go through the removal.
    diff.remove(added[2]);
    diff.remove(added[6]);
    ASSERT_TRUE(st.apply_diff(diff, doc.access, DiffMode::Checkout).has_value());
    model.erase(added[2]);
    model.erase(added[6]);
    // The list still has the two removed keys, so the reads in order also meet keys that are gone.
    for (const auto& k : added) check(k);
    // Reading backwards and then in steps of five, at 0, 5 and 10, breaks the order that the
    // shortcut relies on, so the lookup has to find these entries in another way.
    for (auto it = added.rbegin(); it != added.rend(); ++it) check(*it);
    for (std::size_t i = 0; i < added.size(); i += 5) check(added[i]);
    check("absent");
    check("an absent key long enough to be shared");
    // A key added after the removals lands at the end and is found in order too.
    st.apply_local_op(set_op("fresh", VeskValue(std::int64_t{99})), IdFull{2, 500, 0});
    model["fresh"] = 500;
    added.push_back("fresh");
    for (const auto& k : added) check(k);
}

TEST(MapStateLocalOps, DeletedKeyKeepsItsStampAndLeavesTheValue) {
    MapState st(kMap);
    st.apply_local_op(set_op("a", VeskValue(1)), IdFull{4, 1, 0});
    st.apply_local_op(set_op("a", std::nullopt), IdFull{5, 7, 0});
    // The entry stays with no value and the stamp of the deletion, peer 5 and lamport 7. A later
    // import needs that stamp to decide whether its own write is newer.
    EXPECT_EQ(*st.get("a"), (MapValue{std::nullopt, 5, 7}));
    EXPECT_EQ(debug_string(st.get_value()), "Map({})");
    EXPECT_FALSE(st.is_state_empty());
    ByteVec out;
    st.encode(out);
    // Read in order: no live keys, one deleted key "a", one peer, and the row with peer index 0
    // and lamport 7.
    EXPECT_EQ(hex(out), "00 01 01 61 01 " + peer_bytes(5) + " 00 07");
    // Ops meant for a counter or a list are refused with an exception and not skipped.
    EXPECT_THROW(st.apply_local_op(RawOpContent(OpContent(CounterAdd{1.0})), IdFull{}), FatalError);
    EXPECT_THROW(st.apply_local_op(RawOpContent(RawListInsert{}), IdFull{}), FatalError);
}


// Room made up front (a map created with its content) changes nothing a map grown
// key by key holds: the same lookups, the same ordered reads, the same bytes, and a
// write over a key still reports the child it replaced.
TEST(MapStateLocalOps, RoomMadeUpFrontHoldsWhatGrowingHolds) {
    for (const std::size_t n : {1u, 3u, 4u, 40u}) {
        SCOPED_TRACE(n);
        MapState grown(kMap);
        MapState reserved(kMap);
        reserved.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            // 101 is prime, so the keys are distinct for i below 101, and they do not come in
            // sorted order: the first four are k0, k37, k74 and k10.
            const std::string key = "k" + std::to_string((i * 37) % 101);
            // The child goes under "k0", which is written first, so it is present at each of the
            // four sizes, even when the map has one key.
            const VeskValue v = i == 0 ? VeskValue(child(7)) : VeskValue(static_cast<std::int64_t>(i));
            grown.apply_local_op(set_op(key.c_str(), v), IdFull{1, static_cast<Lamport>(i), static_cast<Counter>(i)});
            reserved.apply_local_op(set_op(key.c_str(), v), IdFull{1, static_cast<Lamport>(i), static_cast<Counter>(i)});
        }
        ByteVec a;
        ByteVec b;
        grown.encode(a);
        reserved.encode(b);
        // Equal bytes cover the keys, values and stamps together. The lookups that follow check
        // the way to the entries, which the bytes do not show.
        EXPECT_EQ(hex(a), hex(b));
        for (std::size_t i = 0; i < n; ++i) {
            const std::string key = "k" + std::to_string((i * 37) % 101);
            ASSERT_NE(reserved.get(key), nullptr) << key;
            EXPECT_EQ(*reserved.get(key), *grown.get(key)) << key;
        }
        EXPECT_TRUE(reserved.contains_child(child(7)));
        // Lamport 900 is above the stamps written in the loop, and the replaced child must be
        // reported although the room for its entry was made in advance.
        EXPECT_EQ(reserved.apply_local_op(set_op("k0", VeskValue(1)), IdFull{1, 900, 900}), std::vector<ContainerID>{child(7)});
        EXPECT_FALSE(reserved.contains_child(child(7)));
    }
}

}  // namespace
}  // namespace vesk
