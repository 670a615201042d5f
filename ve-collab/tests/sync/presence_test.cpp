/*
 * Checks the JSON text of presence records and the rules by which a PresenceMap accepts, replaces,
 * ages and drops them. The message tests write records and read them back without a map. The map
 * tests share a fixture with three ids and a manual clock, feed bytes through receive, and judge
 * the outcome by its return value, fresh_entries and size. The second constructor argument sets a
 * map's role: std::nullopt gives a host's map, a host's id gives a joiner's. Time moves only when
 * a test advances the clock, so age limits can be checked to the millisecond.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ve_collab/hex_text.hpp"
#include "ve_collab/presence.hpp"

namespace {

using ve_collab::EndpointId;
using ve_collab::PresenceMap;
using ve_collab::PresenceRecord;

// The span borrows the string's memory. A temporary string lasts until the end of the full
// expression, so passing the result straight into a call works, but the span must not be kept
// longer.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Overwrites the start of an id otherwise filled with one byte. Ids meant to differ must do so
// within their first six bytes, since presence_id takes no more: {0x01} becomes "011111111111".
// The loop has no bounds check, so head must fit in the id.
EndpointId id_starting(std::initializer_list<std::uint8_t> head, std::uint8_t fill = 0x11) {
    EndpointId id{};
    id.fill(fill);
    std::size_t i = 0;
    for (std::uint8_t b : head) id[i++] = b;
    return id;
}

// Builds the record from the id it claims, while receive is told the sender separately. That lets
// a test have one peer speak for another.
std::string record_of(const EndpointId& who, const std::string& name = "N") {
    return ve_collab::write_presence_message(PresenceRecord{ve_collab::presence_id(who), name, 1.0, "", -1.0});
}

// The leading zero of 0x0a and the whole of 0x00 must survive as digits, or ids would vary in
// length. The 0x11 filling after the sixth byte must not show.
TEST(PresenceMessage, IdIsTheFirstSixBytesInLowerCaseHex) {
    EXPECT_EQ(ve_collab::presence_id(id_starting({0x0a, 0xff, 0x10, 0x00, 0x7c, 0x31})), "0aff10007c31");
}

TEST(PresenceMessage, WrittenCompactlyWithKeysInOrderAndFloatsAlwaysFractional) {
    const std::string id = "0aff10007c31";
    struct Row {
        PresenceRecord record;
        std::string text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Whole numbers keep their ".0", non-finite ones become null because JSON has no form for
    // them, and non-ASCII text stays as it is instead of being escaped.
    const std::vector<Row> rows = {
        {{id, "Ann", 1.5, "ABC", -1.0},
         R"({"cursor":-1.0,"id":"0aff10007c31","name":"Ann","playhead":1.5,"selected":"ABC"})"},
        {{id, "", 0.0, "", 12.0}, R"({"cursor":12.0,"id":"0aff10007c31","name":"","playhead":0.0,"selected":""})"},
        {{id, "a\"b\\\n", nan, "x", inf},
         R"({"cursor":null,"id":"0aff10007c31","name":"a\"b\\\n","playhead":null,"selected":"x"})"},
        {{id, "é", 0.1, "", -1.0}, R"({"cursor":-1.0,"id":"0aff10007c31","name":"é","playhead":0.1,"selected":""})"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ve_collab::write_presence_message(row.record), row.text);
        // Written records read back; a non-finite number comes back as the default.
        auto back = ve_collab::read_presence_message(bytes_of(row.text));
        ASSERT_TRUE(back.has_value()) << row.text;
        EXPECT_EQ(back->name, row.record.name);
        // NaN equals nothing, itself included, so the expected value has to be chosen here. The
        // two fields fall back differently: the third row's NaN playhead reads as 0.0, its
        // infinite cursor as -1.0.
        EXPECT_EQ(back->playhead, std::isfinite(row.record.playhead) ? row.record.playhead : 0.0);
        EXPECT_EQ(back->cursor, std::isfinite(row.record.cursor) ? row.record.cursor : -1.0);
    }
}

TEST(PresenceMessage, ReadingTakesWhatIsThereAndDefaultsTheRest) {
    struct Row {
        std::string text;
        std::optional<PresenceRecord> expected;
    };
    // Only the id decides whether there is a record: it must be present and a string. Any other
    // field of the wrong type falls back to its own default without spoiling the rest, and the
    // integer 3 is accepted as 3.0. Text cut off before its closing brace gives no record.
    const std::vector<Row> rows = {
        {R"({"id":"a","name":"Bo","playhead":3,"selected":"c1","cursor":2.5})", PresenceRecord{"a", "Bo", 3.0, "c1", 2.5}},
        {R"({"id":"a"})", PresenceRecord{"a", "", 0.0, "", -1.0}},
        {R"({"id":"a","playhead":"1","cursor":null,"name":7,"selected":[]})", PresenceRecord{"a", "", 0.0, "", -1.0}},
        {R"({"id":"a","extra":{"x":1}})", PresenceRecord{"a", "", 0.0, "", -1.0}},
        {R"({"id":12,"name":"x"})", std::nullopt},
        {R"({"name":"x"})", std::nullopt},
        {R"([1,2])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
        {R"({"id":"a")", std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ve_collab::read_presence_message(bytes_of(row.text)), row.expected) << row.text;
    }
}

class PresenceMapRules : public ::testing::Test {
protected:
    // Every map in a test is given this same clock, so advancing it ages all their entries
    // together.
    std::shared_ptr<ve_core::ManualSteadyClock> clock =
        std::make_shared<ve_core::ManualSteadyClock>(std::chrono::steady_clock::time_point(std::chrono::hours(1)));
    EndpointId host = id_starting({0x01});
    EndpointId ann = id_starting({0x02});
    EndpointId bob = id_starting({0x03});

    // Keeps the order of fresh_entries. The tests compare whole vectors, so that order matters as
    // well as the content.
    static std::vector<std::string> ids(const PresenceMap& map) {
        std::vector<std::string> out;
        for (const auto& e : map.fresh_entries()) out.push_back(e.id);
        return out;
    }
};

TEST_F(PresenceMapRules, HostTakesAJoinerOnlyUnderItsOwnIdAndPassesItOn) {
    PresenceMap on_host(host, std::nullopt, clock);
    // On a host, true means the record was taken and should go on to the other joiners.
    EXPECT_TRUE(on_host.receive(ann, bytes_of(record_of(ann, "Ann"))));
    // Ann speaking for Bob, or for the host, is dropped.
    EXPECT_FALSE(on_host.receive(ann, bytes_of(record_of(bob))));
    EXPECT_FALSE(on_host.receive(ann, bytes_of(record_of(host))));
    // Shows that the two refused records left no entry behind, which their return value alone
    // would not prove.
    EXPECT_EQ(ids(on_host), std::vector<std::string>{ve_collab::presence_id(ann)});
    // A later record of the same id replaces the earlier one.
    EXPECT_TRUE(on_host.receive(ann, bytes_of(record_of(ann, "Ann B"))));
    ASSERT_EQ(on_host.fresh_entries().size(), 1u);
    EXPECT_EQ(on_host.fresh_entries()[0].name, "Ann B");
}

TEST_F(PresenceMapRules, JoinerTakesRecordsFromItsHostOnlyAndNeverItsOwn) {
    PresenceMap on_ann(ann, host, clock);
    // A joiner's map returns false for stored and dropped records alike, so only the listing below
    // can tell them apart.
    EXPECT_FALSE(on_ann.receive(host, bytes_of(record_of(host))));  // stored, not passed on
    EXPECT_FALSE(on_ann.receive(host, bytes_of(record_of(bob))));   // another joiner, through the host
    EXPECT_FALSE(on_ann.receive(host, bytes_of(record_of(ann))));   // itself, echoed
    EXPECT_FALSE(on_ann.receive(bob, bytes_of(record_of(bob, "direct"))));
    std::vector<std::string> expected = {ve_collab::presence_id(host), ve_collab::presence_id(bob)};
    EXPECT_EQ(ids(on_ann), expected);
    // Bob's id is listed either way, because the host sent it too. Only the name reveals whether
    // his direct record replaced the host's.
    for (const auto& e : on_ann.fresh_entries()) EXPECT_NE(e.name, "direct");
}

TEST_F(PresenceMapRules, AHostsBatchIsTakenWholeAndAJoinersExtraRecordsAreNot) {
    const std::vector<std::string> batch = {record_of(host, "Host"), record_of(bob, "Bob"), record_of(ann, "echo")};
    const std::string text = ve_collab::write_presence_batch(batch);
    // A joiner takes every record its host sends but its own.
    PresenceMap on_ann(ann, host, clock);
    EXPECT_FALSE(on_ann.receive(host, bytes_of(text)));
    std::vector<std::string> expected = {ve_collab::presence_id(host), ve_collab::presence_id(bob)};
    EXPECT_EQ(ids(on_ann), expected);
    // A host takes a joiner's own record and nothing it adds for others.
    PresenceMap on_host(host, std::nullopt, clock);
    const std::vector<std::string> smuggled = {record_of(ann, "Ann"), record_of(bob, "Not Bob")};
    // The extra record does not spoil the batch: Ann's own is still taken, hence true, and Bob's
    // id is missing from the listing below.
    EXPECT_TRUE(on_host.receive(ann, bytes_of(ve_collab::write_presence_batch(smuggled))));
    EXPECT_EQ(ids(on_host), std::vector<std::string>{ve_collab::presence_id(ann)});
}

TEST_F(PresenceMapRules, EntriesAreListedUpToFiveWholeSecondsOld) {
    PresenceMap on_host(host, std::nullopt, clock);
    on_host.receive(ann, bytes_of(record_of(ann)));
    // Age is cut to whole seconds: 5999 ms counts as 5 and is still listed, while one more
    // millisecond makes it 6.
    clock->advance(std::chrono::milliseconds(5999));
    EXPECT_EQ(ids(on_host).size(), 1u);  // age 5
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(ids(on_host).empty());  // age 6
    // It is kept, and listed again once it speaks.
    on_host.receive(ann, bytes_of(record_of(ann)));
    EXPECT_EQ(ids(on_host).size(), 1u);
}

TEST_F(PresenceMapRules, OversizedFieldsAndMalformedRecordsAreDropped) {
    PresenceMap on_host(host, std::nullopt, clock);
    const std::string id = ve_collab::presence_id(ann);
    // The limit applies to name and selected separately and is inclusive: one byte over fails in
    // either field, while both filled exactly to the limit pass together.
    const std::string big(ve_collab::MAX_PRESENCE_FIELD_BYTES + 1, 'x');
    const std::string fits(ve_collab::MAX_PRESENCE_FIELD_BYTES, 'x');
    EXPECT_FALSE(on_host.receive(ann, bytes_of(ve_collab::write_presence_message({id, big, 0.0, "", -1.0}))));
    EXPECT_FALSE(on_host.receive(ann, bytes_of(ve_collab::write_presence_message({id, "", 0.0, big, -1.0}))));
    EXPECT_FALSE(on_host.receive(ann, bytes_of("{\"id\":")));
    EXPECT_EQ(on_host.size(), 0u);
    EXPECT_TRUE(on_host.receive(ann, bytes_of(ve_collab::write_presence_message({id, fits, 0.0, fits, -1.0}))));
    EXPECT_EQ(on_host.size(), 1u);
}

TEST_F(PresenceMapRules, AFullMapMakesRoomFromStaleEntriesOnly) {
    // On a joiner every id comes from the host, so the map can be filled directly.
    PresenceMap on_ann(ann, host, clock);
    // The number goes into the second byte, which is part of the presence id, so values below 256
    // give distinct ids. 200 must stay outside the range the loop fills.
    auto nth = [](int i) { return id_starting({0xa0, static_cast<std::uint8_t>(i)}); };
    for (int i = 0; i < static_cast<int>(ve_collab::MAX_PRESENCE_ENTRIES); ++i) {
        on_ann.receive(host, bytes_of(record_of(nth(i))));
    }
    ASSERT_EQ(on_ann.size(), ve_collab::MAX_PRESENCE_ENTRIES);
    // A 65th fresh id is dropped; a known one still updates.
    on_ann.receive(host, bytes_of(record_of(nth(200), "late")));
    EXPECT_EQ(on_ann.size(), ve_collab::MAX_PRESENCE_ENTRIES);
    on_ann.receive(host, bytes_of(record_of(nth(3), "again")));
    // Index 3 works because the listing runs in id order and the ids were numbered from zero.
    EXPECT_EQ(on_ann.fresh_entries()[3].name, "again");

    // Once the others have gone quiet for six seconds, a new id finds room.
    clock->advance(std::chrono::seconds(3));
    // This refresh at three seconds leaves nth(3) only three seconds old when the new id arrives
    // at six, while the other entries have reached age 6 and may go.
    on_ann.receive(host, bytes_of(record_of(nth(3), "again")));
    clock->advance(std::chrono::seconds(3));
    on_ann.receive(host, bytes_of(record_of(nth(200), "late")));
    std::vector<std::string> expected = {ve_collab::presence_id(nth(3)), ve_collab::presence_id(nth(200))};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids(on_ann), expected);
    // Making room removes all the stale entries, not just one: only the refreshed id and the new
    // one remain.
    EXPECT_EQ(on_ann.size(), 2u);
}

}  // namespace
