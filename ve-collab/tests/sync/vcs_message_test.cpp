#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ve_collab/edit_payload.hpp"
#include "ve_collab/vcs_message.hpp"
#include "../support/counting_allocator.hpp"

namespace {

using ve_collab::Bytes;
using ve_collab::VcsMessage;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(VcsMessageBytes, PullRequestUpdateAndSubmitPeerEditHaveTheirWireForm) {
    const std::string id = "pr-1700000000-feature";  // 21 bytes
    ASSERT_EQ(id.size(), 21u);
    const Bytes update = ve_collab::encode_vcs_message(ve_collab::PullRequestUpdate{id, "closed"});
    EXPECT_EQ(update, join({{0x03, 0x15}, bytes_of(id), {0x06}, bytes_of("closed")}));

    Bytes snapshot(200, 0x5a);  // a length that needs two varint bytes
    const Bytes submit = ve_collab::encode_vcs_message(ve_collab::SubmitPeerEdit{"Ana", "Cut v2", snapshot});
    EXPECT_EQ(submit, join({{0x05, 0x03}, bytes_of("Ana"), {0x06}, bytes_of("Cut v2"), {0xc8, 0x01}, snapshot}));
}

TEST(VcsMessageBytes, EveryVariantRoundTripsByteForByte) {
    struct Row {
        VcsMessage message;
        Bytes wire;
        std::string_view name;
    };
    const std::vector<Row> rows = {
        {ve_collab::BranchList{{{"main", {0x01, 0x02}}, {"é", {}}}},
         {0x00, 0x02, 0x04, 'm', 'a', 'i', 'n', 0x02, 0x01, 0x02, 0x02, 0xc3, 0xa9, 0x00},
         "BranchList"},
        {ve_collab::BranchList{}, {0x00, 0x00}, "BranchList"},
        {ve_collab::PushBranch{"b", "main", {{0xaa}, {}}, {{0xbb, 0xcc}}, {0xdd}},
         {0x01, 0x01, 'b', 0x04, 'm', 'a', 'i', 'n', 0x02, 0x01, 0xaa, 0x00, 0x01, 0x02, 0xbb, 0xcc, 0x01, 0xdd},
         "PushBranch"},
        {ve_collab::CreatePullRequest{"s", "t", "", "me"},
         {0x02, 0x01, 's', 0x01, 't', 0x00, 0x02, 'm', 'e'},
         "CreatePullRequest"},
        {ve_collab::PullRequestUpdate{"", "merged"}, join({{0x03, 0x00, 0x06}, bytes_of("merged")}),
         "PullRequestUpdate"},
        {ve_collab::ProjectState{{0x00, 0xff}}, {0x04, 0x02, 0x00, 0xff}, "ProjectState"},
        {ve_collab::SubmitPeerEdit{"", "", {}}, {0x05, 0x00, 0x00, 0x00}, "SubmitPeerEdit"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name));
        EXPECT_EQ(ve_collab::encode_vcs_message(row.message), row.wire);
        auto back = ve_collab::decode_vcs_message(row.wire);
        ASSERT_TRUE(back.has_value()) << back.error().text();
        EXPECT_EQ(*back, row.message);
        EXPECT_EQ(ve_collab::vcs_message_name(*back), row.name);

        // Bytes after the message are not read.
        Bytes longer = row.wire;
        longer.push_back(0x7f);
        auto again = ve_collab::decode_vcs_message(longer);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, row.message);

        // Every cut inside the message ends the buffer too soon.
        for (std::size_t n = 0; n < row.wire.size(); ++n) {
            auto cut = ve_collab::decode_vcs_message(std::span(row.wire).first(n));
            ASSERT_FALSE(cut.has_value()) << "cut at " << n;
            EXPECT_EQ(cut.error().text(), "Hit the end of buffer, expected more data");
        }
    }
}

TEST(VcsMessageBytes, BadInputFailsWithTheReadersText) {
    struct Row {
        Bytes wire;
        std::string_view text;
    };
    const std::vector<Row> rows = {
        {{0x06}, "invalid value while deserializing"},
        {{0xff, 0x01}, "invalid value while deserializing"},  // variant 255
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, "varint does not terminate within its width"},
        {{0x03, 0x02, 0xc3, 0x28, 0x00}, "Tried to parse invalid utf-8"},
        // A count far beyond the input: refused without reserving for it.
        {{0x00, 0xff, 0xff, 0xff, 0xff, 0x0f}, "Hit the end of buffer, expected more data"},
        {{0x04, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x00}, "Hit the end of buffer, expected more data"},
    };
    for (const Row& row : rows) {
        auto decoded = ve_collab::decode_vcs_message(row.wire);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().text(), row.text);
    }
}

// Lists whose declared count the rest of the message cannot hold, given the
// fewest bytes one entry takes, are refused before a single entry is built: a
// short message of many empty entries would otherwise cost many times its size.
TEST(VcsMessageBytes, ListCountsBeyondWhatTheBytesCanHoldAreRefusedUpFront) {
    constexpr std::size_t room = 64 * 1024;
    struct Row {
        std::string_view what;
        Bytes head;  // variant and whatever comes before the list's count
        std::size_t count;
        std::size_t filler;  // zero bytes after the count
    };
    const std::vector<Row> rows = {
        // Each branch entry takes two bytes at least (two empty lengths).
        {"branch list of empty pairs", {0x00}, room / 2 + 1, room},
        // Each commit takes one byte at least; nothing is left for the objects and head.
        {"push of empty commits", {0x01, 0x00, 0x00}, room + 1, room},
    };
    for (const Row& row : rows) {
        Bytes wire = row.head;
        Bytes count;
        ve_collab::write_varint(count, row.count);
        wire.insert(wire.end(), count.begin(), count.end());
        wire.insert(wire.end(), row.filler, 0x00);
        ve_collab_test::AllocationWatch watch;
        auto decoded = ve_collab::decode_vcs_message(wire);
        ASSERT_FALSE(decoded.has_value()) << row.what;
        EXPECT_EQ(decoded.error().text(), "Hit the end of buffer, expected more data") << row.what;
        EXPECT_LT(watch.largest(), 1024u) << row.what;
    }
    // The same counts that the bytes can hold still read.
    Bytes exact = {0x00};
    ve_collab::write_varint(exact, room / 2);
    exact.insert(exact.end(), room, 0x00);
    auto decoded = ve_collab::decode_vcs_message(exact);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(std::get<ve_collab::BranchList>(*decoded).branches.size(), room / 2);
}

TEST(EditPayloadBytes, KindByteThenBody) {
    const Bytes body = {0x01, 0x02, 0x03};
    const Bytes update = ve_collab::make_edit_payload(ve_collab::EditPayloadKind::Update, body);
    EXPECT_EQ(update, (Bytes{0x00, 0x01, 0x02, 0x03}));
    auto read = ve_collab::read_edit_payload(update);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->kind, ve_collab::EditPayloadKind::Update);
    EXPECT_EQ(Bytes(read->body.begin(), read->body.end()), body);

    const Bytes presence = ve_collab::make_edit_payload(ve_collab::EditPayloadKind::Presence, bytes_of("{}"));
    EXPECT_EQ(presence, (Bytes{0x01, '{', '}'}));
    EXPECT_EQ(ve_collab::read_edit_payload(presence)->kind, ve_collab::EditPayloadKind::Presence);
    EXPECT_TRUE(ve_collab::read_edit_payload(Bytes{0x00})->body.empty());

    EXPECT_FALSE(ve_collab::read_edit_payload(Bytes{}).has_value());
    for (int kind = 2; kind <= 255; ++kind) {
        EXPECT_FALSE(ve_collab::read_edit_payload(Bytes{static_cast<std::uint8_t>(kind), 0x00}).has_value()) << kind;
    }
}

}  // namespace
