#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>

#include "../../src/transport/tls_identity.hpp"
#include "transport_support.hpp"

namespace {

using namespace ve_collab_test;
using namespace asio::experimental::awaitable_operators;
using ve_collab::Bytes;

EndpointConfig short_liveness() {
    EndpointConfig c;
    c.ping_after = std::chrono::milliseconds(100);
    c.idle_timeout = std::chrono::milliseconds(600);
    return c;
}

TEST(PeerLiveness, ASilentPeerTimesOutAndAnswersKeepALinkUp) {
    Peer a = make_peer(short_liveness());
    Peer b = make_peer(short_liveness());
    auto kept = run(b.endpoint->connect(a.address(), collab_alpn));
    ASSERT_TRUE(kept.has_value());

    // A client that completes its handshake and then never reads again.
    asio::io_context io;
    auto key = SecretKey::generate();
    std::string problem;
    auto contexts = make_tls_contexts(*key, problem);
    asio::ssl::stream<asio::ip::tcp::socket> silent(io, contexts->client);
    HandshakeCheck check;
    check.expected = a.endpoint->id();
    attach_check(silent.native_handle(), &check);
    offer_alpn(silent.native_handle(), collab_alpn);
    silent.lowest_layer().connect(
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), a.endpoint->local_address().port()));
    silent.handshake(asio::ssl::stream_base::client);

    auto silent_side = a.recorder->connection(1);
    ASSERT_TRUE(silent_side.has_value());
    auto start = std::chrono::steady_clock::now();
    auto failed = run(silent_side->accept_uni());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text(), "connection timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // The answering pair stayed up through several idle limits.
    bool alive = run([&]() -> asio::awaitable<bool> {
        auto s = co_await kept->open_uni();
        if (!s.has_value()) co_return false;
        Bytes one{1};
        co_await s->write_all(one);
        co_await s->finish();
        auto r = co_await a.recorder->connection(0)->accept_uni();
        co_return r.has_value() && (co_await r->read_to_end(1)).has_value();
    }());
    EXPECT_TRUE(alive);
}

TEST(PeerFairness, SmallMessagesOvertakeABulkTransfer) {
    Peer a = make_peer();
    Peer b = make_peer();
    auto conn = run(b.endpoint->connect(a.address(), collab_alpn));
    ASSERT_TRUE(conn.has_value());
    auto a_side = *a.recorder->connection(0);
    const Bytes bulk(64 * 1024 * 1024, 0x5a);
    const Bytes small(100, 0x11);
    std::atomic<bool> bulk_done{false};
    int small_before_bulk_end = 0;
    run([&]() -> asio::awaitable<void> {
        auto sender = [&]() -> asio::awaitable<void> {
            auto bi = co_await conn->open_bi();
            co_await bi->first.write_all(bulk);
            co_await bi->first.finish();
        };
        auto receiver = [&]() -> asio::awaitable<void> {
            auto bi = co_await a_side.accept_bi();
            auto body = co_await bi->second.read_to_end(bulk.size());
            EXPECT_TRUE(body.has_value());
            bulk_done = true;
        };
        auto messages = [&]() -> asio::awaitable<void> {
            for (int i = 0; i < 20; ++i) {
                auto s = co_await conn->open_uni();
                co_await s->write_all(small);
                co_await s->finish();
                auto r = co_await a_side.accept_uni();
                auto got = co_await r->read_to_end(small.size());
                if (got.has_value() && !bulk_done) ++small_before_bulk_end;
            }
        };
        co_await (sender() && receiver() && messages());
    }());
    // A writer that queued streams behind one another would deliver none of them
    // before the bulk ends; round-robin delivers them while it flows. Loaded
    // machines slow the round trips, so most rather than all are asked for.
    EXPECT_GE(small_before_bulk_end, 10);
}

}  // namespace
