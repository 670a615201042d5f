#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <atomic>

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
    // The dialler is done before A admits its side: wait for that, or on a busy
    // machine the silent client below may be admitted first and take its place.
    ASSERT_TRUE(a.recorder->connection(0).has_value());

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
    // The configured 600 ms limit ended it, not the 20 s default.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));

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

TEST(PeerFairness, SmallMessagesArrivePromptlyDuringABulkTransfer) {
    Peer a = make_peer();
    Peer b = make_peer();
    auto conn = run(b.endpoint->connect(a.address(), collab_alpn));
    ASSERT_TRUE(conn.has_value());
    auto a_side = *a.recorder->connection(0);
    using Clock = std::chrono::steady_clock;
    constexpr std::size_t bulk_size = std::size_t{256} << 20;
    constexpr int message_count = 100;
    const Bytes piece(1 << 20, 0x5a);
    std::atomic<bool> bulk_flowing{false};
    std::atomic<bool> bulk_done{false};
    std::size_t bulk_received = 0;
    Clock::time_point bulk_first, bulk_last;
    std::vector<Clock::time_point> sent(message_count), arrived(message_count);
    // Bulk bytes received when each message was sent and when it arrived: what
    // came in between is what the message waited behind.
    std::vector<std::size_t> bulk_at_send(message_count), bulk_at_arrival(message_count);
    std::vector<bool> during_bulk(message_count, false);
    run([&]() -> asio::awaitable<void> {
        auto sender = [&]() -> asio::awaitable<void> {
            auto bi = co_await conn->open_bi();
            for (std::size_t n = 0; n < bulk_size; n += piece.size()) co_await bi->first.write_all(piece);
            co_await bi->first.finish();
        };
        auto receiver = [&]() -> asio::awaitable<void> {
            auto bi = co_await a_side.accept_bi();
            for (;;) {
                auto chunk = co_await bi->second.read_chunk(1 << 20);
                if (!chunk.has_value() || !chunk->has_value()) break;
                bulk_received += (*chunk)->size();
                bulk_last = Clock::now();
                if (!bulk_flowing) bulk_first = bulk_last;
                bulk_flowing = true;
            }
            bulk_done = true;
        };
        auto messages = [&]() -> asio::awaitable<void> {
            asio::steady_timer pause(co_await asio::this_coro::executor);
            while (!bulk_flowing) {
                pause.expires_after(std::chrono::milliseconds(1));
                co_await pause.async_wait(asio::use_awaitable);
            }
            for (int i = 0; i < message_count; ++i) {
                auto s = co_await conn->open_uni();
                Bytes body(100, static_cast<std::uint8_t>(i));
                co_await s->write_all(body);
                co_await s->finish();
                sent[static_cast<std::size_t>(i)] = Clock::now();
                bulk_at_send[static_cast<std::size_t>(i)] = bulk_received;
                during_bulk[static_cast<std::size_t>(i)] = !bulk_done;
                pause.expires_after(std::chrono::milliseconds(1));
                co_await pause.async_wait(asio::use_awaitable);
            }
        };
        auto arrivals = [&]() -> asio::awaitable<void> {
            for (int i = 0; i < message_count; ++i) {
                auto r = co_await a_side.accept_uni();
                if (!r.has_value()) co_return;
                auto body = co_await r->read_to_end(100);
                if (!body.has_value() || body->size() != 100) co_return;
                arrived[(*body)[0]] = Clock::now();
                bulk_at_arrival[(*body)[0]] = bulk_received;
            }
        };
        co_await (sender() && receiver() && messages() && arrivals());
    }());
    EXPECT_EQ(bulk_received, bulk_size);
    std::vector<double> millis;
    std::vector<std::size_t> waited_behind;
    for (std::size_t i = 0; i < message_count; ++i) {
        ASSERT_NE(arrived[i], Clock::time_point{}) << "message " << i << " never arrived";
        if (!during_bulk[i]) continue;
        millis.push_back(std::chrono::duration<double, std::milli>(arrived[i] - sent[i]).count());
        waited_behind.push_back(bulk_at_arrival[i] - bulk_at_send[i]);
    }
    // Most messages go out while the bulk still flows, even on a slow machine.
    ASSERT_GE(millis.size(), 20u);
    std::sort(millis.begin(), millis.end());
    std::sort(waited_behind.begin(), waited_behind.end());
    // A writer that let bulk data pile up in socket buffers kept each message
    // waiting behind megabytes (about 7 MB of filled buffers). Counted in bytes
    // rather than milliseconds, the bound holds however loaded the machine is:
    // the median message waits behind at most a few in-flight pieces.
    EXPECT_LT(waited_behind[waited_behind.size() / 2], std::size_t{4} << 20)
        << "median wait " << millis[millis.size() / 2] << " ms";
}

TEST(PeerFairness, AWriterKeepsSendingWhenControlFramesAloneFilledItsAllowance) {
    // A tiny allowance: acknowledging a few hundred streams fills it with
    // FIN_ACK and MAX_STREAMS frames before this side sends any data.
    EndpointConfig tight;
    tight.min_in_flight = 2048;
    Peer a = make_peer(tight);
    Peer b = make_peer(tight);
    auto conn = run(b.endpoint->connect(a.address(), collab_alpn));
    ASSERT_TRUE(conn.has_value());
    auto a_side = *a.recorder->connection(0);
    const Bytes one{1};
    const Bytes body = [] {
        Bytes b(1 << 20);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7);
        return b;
    }();
    auto echoed = run([&]() -> asio::awaitable<Result<Bytes>> {
        for (int i = 0; i < 600; ++i) {
            auto s = co_await conn->open_uni();
            co_await s->write_all(one);
            co_await s->finish();
            auto r = co_await a_side.accept_uni();
            co_await r->read_to_end(1);
        }
        auto sender = [&]() -> asio::awaitable<Result<void>> {
            auto s = co_await a_side.open_uni();
            if (!s.has_value()) co_return ve_core::unexpected(s.error());
            auto w = co_await s->write_all(body);
            if (!w.has_value()) co_return w;
            co_return co_await s->finish();
        };
        auto receiver = [&]() -> asio::awaitable<Result<Bytes>> {
            auto r = co_await conn->accept_uni();
            if (!r.has_value()) co_return ve_core::unexpected(r.error());
            co_return co_await r->read_to_end(body.size());
        };
        auto [w, r] = co_await (sender() && receiver());
        if (!w.has_value()) co_return ve_core::unexpected(w.error());
        co_return r;
    }());
    ASSERT_TRUE(echoed.has_value()) << echoed.error().text();
    EXPECT_EQ(*echoed, body);
}

}  // namespace
