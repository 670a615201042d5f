/*
 * Drives an endpoint with a client that completes a real TLS handshake but writes its own frames,
 * valid or not. The recorder hands out A's side of a connection by order of admission, so a test
 * waits for one to be admitted before it opens the next. Broken frames must end only their own
 * connection, valid ones must read back whatever the record boundaries, and a router shutdown must
 * end handlers, connections and listening.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>

#include <future>

#include "../../src/transport/tls_identity.hpp"
#include "../support/counting_allocator.hpp"
#include "transport_support.hpp"
#include "ve_collab/transport/frame.hpp"

namespace {

using namespace ve_collab_test;
using asio::ip::tcp;
using ve_collab::Bytes;

// A client with a valid key and handshake that then writes whatever frames it likes.
class RawPeer {
public:
    // Blocks until the handshake is done and throws if connecting or the handshake fails. The
    // check and the ALPN offer are set first because the handshake uses them.
    explicit RawPeer(const Peer& target)
        : key_(*SecretKey::generate()), contexts_(make_tls_contexts(key_, problem_)), stream_(io_, contexts_->client) {
        check_.expected = target.endpoint->id();
        attach_check(stream_.native_handle(), &check_);
        offer_alpn(stream_.native_handle(), collab_alpn);
        stream_.lowest_layer().connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), target.endpoint->local_address().port()));
        stream_.handshake(asio::ssl::stream_base::client);
    }
    void send(const Bytes& bytes) { asio::write(stream_, asio::buffer(bytes)); }
    // Ends the TCP sending side without a TLS goodbye, so the other end meets end of stream
    // wherever the frames stopped.
    void cut() {
        asio::error_code ignored;
        stream_.lowest_layer().shutdown(tcp::socket::shutdown_send, ignored);
    }
    const ve_collab::EndpointId& id() const { return key_.public_id(); }

private:
    asio::io_context io_;
    // Declaration order matters: key_ and problem_ must exist before contexts_ is made from them,
    // and check_ must outlive stream_, whose TLS handle holds its address.
    SecretKey key_;
    std::string problem_;
    std::shared_ptr<TlsContexts> contexts_;
    HandshakeCheck check_;
    asio::ssl::stream<tcp::socket> stream_;
};

Bytes opens(int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) write_open(out, false, static_cast<std::uint64_t>(2 * i));
    return out;
}

// The frame itself is valid only for n from 1 to 16 KiB; a length outside that is a violation of
// its own.
Bytes data(std::uint64_t id, std::size_t n) {
    Bytes out;
    write_data_head(out, id, n);
    out.insert(out.end(), n, 0xab);
    return out;
}

TEST(HostilePeer, BrokenFramesCloseOnlyThatConnection) {
    struct Row {
        const char* name;
        std::function<Bytes()> frames;
        bool cut_after;
    };
    const std::vector<Row> rows = {
        {"data beyond credit",
         [] {
             // Sixteen full frames are 16 * 16384 = 262144 bytes, which use up the stream's
             // credit. The test reads none of them to earn more, so the one extra byte is the
             // violation.
             Bytes b = opens(1);
             for (int i = 0; i < 16; ++i) {
                 Bytes d = data(0, 16 * 1024);
                 b.insert(b.end(), d.begin(), d.end());
             }
             Bytes extra = data(0, 1);
             b.insert(b.end(), extra.begin(), extra.end());
             return b;
         },
         false},
        {"a 129th open stream", [] { return opens(129); }, false},
        {"frame type 7f", [] { return Bytes{0x7f}; }, false},
        {"reused id",
         [] {
             Bytes b = opens(1);
             write_open(b, false, 0);
             return b;
         },
         false},
        {"DATA length of 2^40",
         [] {
             Bytes b = opens(1);
             b.push_back(0x03);
             b.push_back(0x00);
             ve_collab::write_varint(b, std::uint64_t{1} << 40);
             return b;
         },
         false},
        {"frame cut in the middle",
         [] {
             // The head promises five bytes and two follow. That alone is merely incomplete; the
             // cut makes it a violation.
             Bytes b = opens(1);
             b.insert(b.end(), {0x03, 0x00, 0x05, 'a', 'b'});
             return b;
         },
         true},
    };

    Peer a = make_peer();
    Peer good = make_peer();
    auto kept = run(good.endpoint->connect(a.address(), collab_alpn));
    ASSERT_TRUE(kept.has_value());
    // Admitted before any hostile client dials, so it stays the first connection.
    ASSERT_TRUE(a.recorder->connection(0).has_value());
    // Index 0 is the kept connection, so the hostile clients take 1, 2 and so on, one per row.
    std::size_t admitted = 1;

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawPeer hostile(a);
        auto a_side = a.recorder->connection(admitted++);
        ASSERT_TRUE(a_side.has_value());
        ASSERT_EQ(a_side->remote_id(), hostile.id());
        Bytes frames = row.frames();
        // The streams sent are one-way, so this accept waits until the connection ends and shows
        // what a waiting caller gets. It has its own thread because run blocks, and pending is
        // declared after a_side so that its destructor waits for the thread before a_side goes.
        auto pending = std::async(std::launch::async, [&] { return run(a_side->accept_bi()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::size_t largest = 0;
        std::string reason;
        {
            // Covers only the sending and the close. The frames are built earlier because their
            // buffer, over 256 KiB in the first row, would break the 16 KiB bound below, which a
            // claimed length of 2^40 must not break either.
            ve_collab_test::AllocationWatch watch;
            hostile.send(frames);
            if (row.cut_after) hostile.cut();
            reason = run(a_side->closed()).text();
            largest = watch.largest();
        }
        EXPECT_EQ(reason.rfind("protocol violation: ", 0), 0u) << reason;
        auto accept = pending.get();
        ASSERT_FALSE(accept.has_value());
        EXPECT_NE(accept.error().text().find("protocol violation"), std::string::npos);
        EXPECT_LE(largest, 16u * 1024);

        bool still_served = run([&]() -> asio::awaitable<bool> {
            auto s = co_await kept->open_uni();
            if (!s.has_value()) co_return false;
            Bytes ping{'o', 'k'};
            co_await s->write_all(ping);
            co_await s->finish();
            auto peer_side = a.recorder->connection(0);
            auto r = co_await peer_side->accept_uni();
            if (!r.has_value()) co_return false;
            auto got = co_await r->read_to_end(2);
            co_return got.has_value() && *got == ping;
        }());
        EXPECT_TRUE(still_served);
    }
}

// Frames need not line up with TLS records: another sender may pack several into
// one record or split one, head included, over several. Every way reads back whole.
TEST(RawPeerFrames, FramesPackedOrSplitAcrossRecordsReadBackWhole) {
    // Two streams interleaved: small, full-size and odd DATA frames, then FINs.
    const std::vector<std::size_t> sizes = {1, 100, 16 * 1024, 5'000, 16 * 1024 - 16, 3, 16 * 1024, 777, 12'345};
    Bytes frames = opens(2);
    Bytes expected[2];
    std::uint8_t next = 0;
    // Each size is used once per stream: i = 4 and i = 5 both take sizes[2], for ids 0 and 2. A
    // stream totals 67,362 bytes, within its credit, so the sender need not wait for window
    // updates.
    for (std::size_t i = 0; i < sizes.size() * 2; ++i) {
        std::size_t stream = i % 2;
        std::size_t n = sizes[i / 2];
        write_data_head(frames, 2 * stream, n);
        for (std::size_t k = 0; k < n; ++k) {
            frames.push_back(next);
            expected[stream].push_back(next);
            next = static_cast<std::uint8_t>(next * 7 + 13);
        }
    }
    write_id_frame(frames, FrameType::Fin, 0);
    write_id_frame(frames, FrameType::Fin, 2);

    struct Row {
        const char* name;
        std::vector<std::size_t> cuts;  // record lengths in turn; the last repeats
    };
    const std::vector<Row> rows = {
        {"one write: records of 16 KiB whatever the frames", {frames.size()}},
        {"a byte per record for the heads, then odd pieces", {1, 1, 1, 2, 1, 3, 4'000, 1, 9'999}},
        {"records of 7 bytes", {7}},
        {"records of 16,383 bytes", {16'383}},
    };
    Peer a = make_peer();
    std::size_t admitted = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawPeer raw(a);
        auto a_side = a.recorder->connection(admitted++);
        ASSERT_TRUE(a_side.has_value());
        std::size_t at = 0;
        for (std::size_t i = 0; at < frames.size(); ++i) {
            // Past the end of cuts the last entry repeats, and the final piece shrinks to what is
            // left. A piece of up to 16 KiB goes out as one TLS record.
            std::size_t n = std::min(row.cuts[std::min(i, row.cuts.size() - 1)], frames.size() - at);
            raw.send(Bytes(frames.begin() + static_cast<std::ptrdiff_t>(at),
                           frames.begin() + static_cast<std::ptrdiff_t>(at + n)));
            at += n;
        }
        // Streams must come out in the order they were opened, 0 then 2. The read limit is the
        // exact size, so a surplus byte fails the read.
        for (const Bytes& want : expected) {
            auto got = run([&]() -> asio::awaitable<Result<Bytes>> {
                auto r = co_await a_side->accept_uni();
                if (!r.has_value()) co_return ve_core::unexpected(r.error());
                co_return co_await r->read_to_end(want.size());
            }());
            ASSERT_TRUE(got.has_value()) << got.error().text();
            EXPECT_TRUE(*got == want) << got->size() << " bytes against " << want.size();
        }
    }
}

TEST(RouterShutdown, EndsHandlersClosesConnectionsAndStopsListening) {
    Peer a = make_peer();
    Peer b = make_peer();
    auto conn = run(b.endpoint->connect(a.address(), collab_alpn));
    ASSERT_TRUE(conn.has_value());
    // The dialler can finish before A admits its side; without this wait the shutdown might find
    // no handler to end.
    ASSERT_TRUE(a.recorder->connection(0).has_value());

    auto result = run(a.router->shutdown());
    EXPECT_TRUE(result.has_value());
    EXPECT_TRUE(a.recorder->wait_ended(1));
    // One shutdown reads differently on each side: B sees it as the peer's doing, A as its own.
    EXPECT_EQ(run(conn->closed()).text(), "connection closed by peer: router shut down");
    EXPECT_EQ(run(a.recorder->connection(0)->closed()).text(), "connection closed: router shut down");

    // B's endpoint was not shut down, so the refusal shows that A's port no longer listens.
    auto again = run(b.endpoint->connect(a.address(), collab_alpn));
    ASSERT_FALSE(again.has_value());
    EXPECT_NE(again.error().text().find("connection refused"), std::string::npos) << again.error().text();

    // A second shutdown has nothing to wait for (a first one may wait out its grace).
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(run(a.router->shutdown()).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
