// What a host does with each stream a peer opens: a raw transport client plays
// the peer and sends bytes no honest copy would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collab_session_support.hpp"
#include "ve_collab/edit_payload.hpp"
#include "ve_collab/hex_text.hpp"
#include "ve_collab/vcs_message.hpp"
#include "ve_core/log.hpp"
#include "ve_test/temp_dir.hpp"

namespace {

using namespace ve_collab_test;
using ve_collab::Bytes;
using spdlog::level::info;
using spdlog::level::warn;

// Plays a peer at the transport level and checks where the host puts each incoming stream: the
// edit queue, the version-control queue, the presence records or a log line. The first test sends
// a table of streams one after another over a single connection and pops each expected edit before
// the next row, so the final queue counts cover the whole table. The second turns the direction
// round and broadcasts from the host, first to nobody and then to two joiners. Both create the log
// capture before the host, and filter its records by this target.
constexpr std::string_view edits_target = "ve_collab::sync_edits";

// A peer that speaks only the transport.
struct RawClient {
    Peer peer = make_peer();
    Connection connection;

    // Throws on failure because gtest's ASSERT macros cannot be used in a constructor.
    explicit RawClient(const CollabPeer& host) {
        auto c = run(peer.endpoint->connect(
            {host.endpoint->id(), std::nullopt, {host.endpoint->endpoint().local_address()}}, collab_alpn));
        if (!c.has_value()) throw std::runtime_error(c.error().text());
        connection = *c;
    }

    void send(const Bytes& bytes) {
        // Connection and bytes come in as parameters because a coroutine copies those into its
        // frame, while lambda captures would stay in the temporary closure object.
        run([](Connection c, Bytes b) -> asio::awaitable<void> {
            auto s = co_await c.open_uni();
            if (!s.has_value()) throw std::runtime_error(s.error().text());
            // An empty stream skips the write and is just opened and finished, which is what the
            // "no type byte" row needs.
            if (!b.empty() && !(co_await s->write_all(b)).has_value()) throw std::runtime_error("write");
            (void)co_await s->finish();
            (void)co_await s->stopped();
        }(connection, bytes));
    }
};

Bytes typed(std::uint8_t type, Bytes body) {
    // The type byte goes in front of the payload, so typed(0x10, {0x01, '{', '}'}) sends 10 01 7b
    // 7d. Expected lengths elsewhere leave that first byte out.
    body.insert(body.begin(), type);
    return body;
}

// A presence payload of `n` bytes after its kind byte.
Bytes presence_of(std::size_t n) {
    // The result is n + 1 bytes long, so passing MAX_PRESENCE_BODY gives a payload one byte above
    // that constant, which the host must refuse.
    Bytes b(n + 1, ' ');
    b[0] = 0x01;
    return b;
}

// Member order matters: the folder and the log capture exist before the host starts, and the
// client needs a host to dial. Destruction runs the other way, so the folder goes last.
struct Fixture {
    ve_test::TempDir tmp;
    ve_core::log::Capture log;
    CollabPeer host = make_host(tmp.mkdir("h"));
    RawClient client{host};
    std::string prefix = ve_collab::short_peer_prefix(client.peer.endpoint->id());

    // A successful dial on the client's side does not show that the host has listed the peer yet,
    // so wait for that before sending.
    Fixture() { EXPECT_TRUE(eventually([&] { return host.sync->peers().size() == 1; })); }
    bool logged(spdlog::level::level_enum level, const std::string& text) {
        // Polls because the host handles a stream on its own time, possibly after send() has
        // returned.
        return eventually([&] { return log.contains(edits_target, level, text); });
    }
};

TEST(EditStreams, EachStreamIsCheckedAndTheConnectionKeepsServing) {
    Fixture f;
    struct Row {
        const char* name;
        Bytes stream;
        spdlog::level::level_enum level;
        // Empty when the row expects no particular log line; its level is then not checked.
        std::string text;
        // Zero differs from nullopt: {0x10} still delivers an edit, with an empty payload, while
        // nullopt expects none.
        std::optional<std::size_t> reaches_channel;  // payload length
    };
    const std::vector<Row> rows = {
        {"unknown type", {0x30, 0x00}, warn, "Unknown stream type: 0x30", std::nullopt},
        {"no type byte", {}, warn, "Failed to read stream type: stream ended early", std::nullopt},
        {"edit at the limit", typed(0x10, Bytes(ve_collab::MAX_EDIT_PAYLOAD, 0x00)), warn, "", ve_collab::MAX_EDIT_PAYLOAD},
        {"edit over the limit", typed(0x10, Bytes(ve_collab::MAX_EDIT_PAYLOAD + 1, 0x00)), warn,
         "Failed to read edit: stream exceeds 10485760 bytes", std::nullopt},
        // Presence goes to the session's presence, never into the edit channel.
        {"presence", typed(0x10, {0x01, '{', '}'}), warn, "", std::nullopt},
        {"presence over its limit", typed(0x10, presence_of(ve_collab::MAX_PRESENCE_BODY)), warn,
         "Failed to read presence: stream exceeds 65536 bytes", std::nullopt},
        {"edit without body", {0x10}, warn, "", std::size_t{0}},
        {"edit of an unknown kind", {0x10, 0x07, 0x01}, warn, "", std::size_t{2}},
        {"undecodable message", {0x20, 0x06}, warn,
         "[edit_sync] FAILED to parse VCS message (1 bytes): invalid value while deserializing — likely binary skew "
         "(peer using older VcsMessage enum)",
         std::nullopt},
        {"truncated message", {0x20, 0x03, 0x05, 'a'}, warn,
         "[edit_sync] FAILED to parse VCS message (3 bytes): Hit the end of buffer, expected more data — likely "
         "binary skew (peer using older VcsMessage enum)",
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        f.client.send(row.stream);
        if (!row.text.empty()) {
            EXPECT_TRUE(f.logged(row.level, row.text));
        }
        if (row.reaches_channel) {
            std::optional<ve_collab::ReceivedEdit> got;
            // Each poll tries to take one edit off the queue, so success also clears it for the
            // next row.
            EXPECT_TRUE(eventually([&] { return (got = f.host.sync->edits().try_pop()).has_value(); }));
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(got->payload.size(), *row.reaches_channel);
            EXPECT_EQ(got->from, f.client.peer.endpoint->id());
        }
    }
    // A good message after all of that still arrives.
    f.client.send(typed(0x20, ve_collab::encode_vcs_message(ve_collab::PullRequestUpdate{"pr-1", "merged"})));
    std::optional<ve_collab::ReceivedVcs> message;
    EXPECT_TRUE(eventually([&] { return (message = f.host.sync->vcs_messages().try_pop()).has_value(); }));
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->message, ve_collab::VcsMessage(ve_collab::PullRequestUpdate{"pr-1", "merged"}));
    EXPECT_EQ(message->from, f.client.peer.endpoint->id());
    // The 13 bytes leave out the stream type, just as the {0x20, 0x06} row is reported as 1 byte.
    // The two strings take 10 of them.
    EXPECT_TRUE(f.logged(info, "[edit_sync] received VCS payload (13 bytes) from " + f.prefix));
    EXPECT_TRUE(f.logged(info, "[edit_sync] parsed VCS message: PullRequestUpdate"));
    // Expected edits were popped row by row, so anything left here would be presence or a refused
    // stream that leaked into the queue.
    EXPECT_EQ(f.host.sync->edits().size(), 0u);
    EXPECT_EQ(f.host.sync->vcs_messages().size(), 0u);
    // Exactly one record: the kind byte is stripped from the small presence, and the oversized one
    // leaves no trace.
    EXPECT_TRUE(eventually([&] { return f.host.presence->records() == std::vector<std::string>{"{}"}; }));
}

TEST(EditStreams, VersionControlBroadcastReachesPeersAndCountsAcknowledgements) {
    ve_test::TempDir tmp;
    ve_core::log::Capture log;
    CollabPeer host = make_host(tmp.mkdir("h"));

    // Having no peers is a success with a count of zero, not an error.
    auto alone = run(ve_collab::broadcast_vcs(host.sync, ve_collab::ProjectState{{1, 2, 3}}));
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ(*alone, 0u);
    EXPECT_TRUE(log.contains(edits_target, warn, "[edit_sync] broadcast_vcs: no peers connected; 5 bytes dropped"));

    CollabPeer j1 = make_joiner(tmp.mkdir("j1"), host);
    CollabPeer j2 = make_joiner(tmp.mkdir("j2"), host);
    // The broadcast counts the peers connected at that moment, so both must be listed first.
    ASSERT_TRUE(eventually([&] { return host.sync->peers().size() == 2; }));
    // The body is larger than any single UDP datagram, so it has to arrive in pieces and be put
    // together again.
    const ve_collab::SubmitPeerEdit submit{"Ana", "Rough cut", Bytes(300'000, 0x42)};
    auto sent = run(ve_collab::broadcast_vcs(host.sync, submit));
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(*sent, 2u);
    const std::size_t encoded = ve_collab::encode_vcs_message(submit).size();
    EXPECT_TRUE(log.contains(edits_target, info,
                             fmt::format("[edit_sync] broadcast_vcs: sending {} bytes to 2 peer(s)", encoded)));
    for (CollabPeer* joiner : {&j1, &j2}) {
        std::optional<ve_collab::ReceivedVcs> got;
        EXPECT_TRUE(eventually([&] { return (got = joiner->sync->vcs_messages().try_pop()).has_value(); }));
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->message, ve_collab::VcsMessage(submit));
        EXPECT_TRUE(log.contains(edits_target, info,
                                 fmt::format("[edit_sync] sent VCS message ({} bytes) to {}", encoded,
                                             ve_collab::short_peer_prefix(joiner->endpoint->id()))));
    }
}

}  // namespace
