/*
 * Joins two peers in one process by a single connection and checks what its streams deliver: whole
 * bodies, ends, size limits, resets, stops and closes. Each test builds a fresh pair, then hands
 * run a coroutine that plays both sides, B opening and writing streams while A accepts and reads
 * them. Small bodies are written and read in turn; larger ones have writer and reader run
 * together, since a write may have to wait for the reader. Failures travel as Result values, and
 * their exact texts are part of what is checked.
 */
#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include <numeric>
#include <random>

#include "transport_support.hpp"
#include "ve_core/random_bytes.hpp"

namespace {

using namespace ve_collab_test;
using namespace asio::experimental::awaitable_operators;
using ve_collab::Bytes;

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Random content makes lost, repeated or reordered pieces show up in a comparison. A size of 0
// gives an empty body, which the limit test uses. If the random source fails, the test is marked
// failed but carries on.
Bytes random_payload(std::size_t n) {
    Bytes b(n);
    EXPECT_TRUE(ve_core::random_bytes(b));
    return b;
}

// Both ends of one connection, together with the peers that carry it. Members are destroyed in
// reverse order, so the connection handles go before their peers.
struct Pair {
    Peer a;
    Peer b;
    Connection b_to_a;
    Connection a_side;
};

// Throws where a test would use ASSERT, which cannot be used in a function that returns a value;
// gtest reports the exception as a failure.
Pair connected_pair() {
    Pair p{make_peer(), make_peer(), {}, {}};
    auto conn = run(p.b.endpoint->connect(p.a.address(), collab_alpn));
    if (!conn.has_value()) throw std::runtime_error(conn.error().text());
    p.b_to_a = *conn;
    auto accepted = p.a.recorder->connection(0);
    if (!accepted) throw std::runtime_error("A admitted nothing");
    p.a_side = *accepted;
    return p;
}

TEST(PeerConnection, DialledPeersKnowEachOthersKeysAndCarryStreams) {
    Pair p = connected_pair();
    EXPECT_EQ(p.b_to_a.remote_id(), p.a.endpoint->id());
    EXPECT_EQ(p.a_side.remote_id(), p.b.endpoint->id());
    EXPECT_EQ(p.a_side.alpn(), collab_alpn);

    // The lambda is a coroutine that reaches its captures through the closure object, so the
    // closure must live until the coroutine ends. Here the temporary lasts for the whole run call;
    // the inner lambdas below are given names for the same reason.
    auto uni = run([&]() -> asio::awaitable<Result<Bytes>> {
        auto send = co_await p.b_to_a.open_uni();
        if (!send.has_value()) co_return ve_core::unexpected(send.error());
        Bytes hello = text_bytes("hello");
        co_await send->write_all(hello);
        co_await send->finish();
        auto recv = co_await p.a_side.accept_uni();
        if (!recv.has_value()) co_return ve_core::unexpected(recv.error());
        // The limit is inclusive: "hello" is exactly 5 bytes and is accepted.
        co_return co_await recv->read_to_end(5);
    }());
    ASSERT_TRUE(uni.has_value()) << uni.error().text();
    EXPECT_EQ(*uni, text_bytes("hello"));

    const Bytes big = random_payload(1024 * 1024);
    auto echoed = run([&]() -> asio::awaitable<Result<Bytes>> {
        auto client = [&]() -> asio::awaitable<Result<Bytes>> {
            auto bi = co_await p.b_to_a.open_bi();
            if (!bi.has_value()) co_return ve_core::unexpected(bi.error());
            auto w = co_await bi->first.write_all(big);
            if (!w.has_value()) co_return ve_core::unexpected(w.error());
            co_await bi->first.finish();
            co_return co_await bi->second.read_to_end(2 * 1024 * 1024);
        };
        auto server = [&]() -> asio::awaitable<Result<Bytes>> {
            auto bi = co_await p.a_side.accept_bi();
            if (!bi.has_value()) co_return ve_core::unexpected(bi.error());
            auto body = co_await bi->second.read_to_end(2 * 1024 * 1024);
            if (!body.has_value()) co_return body;
            co_await bi->first.write_all(*body);
            co_await bi->first.finish();
            // An empty body only says that the server side succeeded; the echoed bytes come back
            // through the client.
            co_return Bytes{};
        };
        // Both halves must run at once: a 1 MiB write can wait for credit that only the other
        // side's reading gives back. An error held in a Result is not an exception, so it cancels
        // neither half, and both results are checked afterwards.
        auto [back, served] = co_await (client() && server());
        if (!served.has_value()) co_return served;
        co_return back;
    }());
    ASSERT_TRUE(echoed.has_value()) << echoed.error().text();
    EXPECT_TRUE(*echoed == big);

    auto empty = run([&]() -> asio::awaitable<Result<Bytes>> {
        auto send = co_await p.b_to_a.open_uni();
        co_await send->finish();
        auto recv = co_await p.a_side.accept_uni();
        // A limit of 0 forbids bytes, not the end of the stream, so a stream finished without data
        // reads as an empty body.
        co_return co_await recv->read_to_end(0);
    }());
    ASSERT_TRUE(empty.has_value()) << empty.error().text();
    EXPECT_TRUE(empty->empty());
}

TEST(PeerConnection, ReadToEndHoldsItsLimitAndStopsTheSender) {
    Pair p = connected_pair();
    // Each limit is tried with a body of exactly that size and then with one byte more. For limit
    // 1, one byte is returned, while two give "stream exceeds 1 bytes".
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{10 * 1024 * 1024}}) {
        SCOPED_TRACE(limit);
        const Bytes exact = random_payload(limit);
        auto fits = run([&]() -> asio::awaitable<Result<Bytes>> {
            auto send = co_await p.b_to_a.open_uni();
            auto writer = [&]() -> asio::awaitable<Result<void>> {
                auto w = co_await send->write_all(exact);
                if (!w.has_value()) co_return w;
                co_return co_await send->finish();
            };
            auto reader = [&]() -> asio::awaitable<Result<Bytes>> {
                auto recv = co_await p.a_side.accept_uni();
                if (!recv.has_value()) co_return ve_core::unexpected(recv.error());
                co_return co_await recv->read_to_end(limit);
            };
            auto [w, r] = co_await (writer() && reader());
            if (!w.has_value()) co_return ve_core::unexpected(w.error());
            co_return r;
        }());
        ASSERT_TRUE(fits.has_value()) << fits.error().text();
        EXPECT_EQ(fits->size(), limit);

        const Bytes over = random_payload(limit + 1);
        auto outcome = run([&]() -> asio::awaitable<std::pair<std::string, std::string>> {
            auto send = co_await p.b_to_a.open_uni();
            // The stream is left unfinished, so the reader has to fail on the byte count alone,
            // without seeing an end.
            auto writer = [&]() -> asio::awaitable<Result<void>> { co_return co_await send->write_all(over); };
            auto reader = [&]() -> asio::awaitable<Result<Bytes>> {
                auto recv = co_await p.a_side.accept_uni();
                co_return co_await recv->read_to_end(limit);
            };
            // The write's own result is not checked: it may complete before the stop arrives or be
            // cut short by it, depending on size and timing.
            auto [w0, r] = co_await (writer() && reader());
            (void)w0;
            std::string read_error = r.has_value() ? "" : r.error().text();
            // Waits until the reader's stop has arrived here. Without this, the write below could
            // still go out and succeed.
            auto stop = co_await send->stopped();
            (void)stop;
            Bytes more = text_bytes("more");
            auto w = co_await send->write_all(more);
            std::string write_error = w.has_value() ? "" : w.error().text();
            co_return std::pair(read_error, write_error);
        }());
        EXPECT_EQ(outcome.first, "stream exceeds " + std::to_string(limit) + " bytes");
        // Running over the limit stops the sender with code 0, without the test calling stop
        // itself.
        EXPECT_EQ(outcome.second, "stream stopped by peer (code 0)");
    }
}

TEST(PeerConnection, EndsAndResetsShowToTheReader) {
    Pair p = connected_pair();
    auto early = run([&]() -> asio::awaitable<std::string> {
        auto send = co_await p.b_to_a.open_uni();
        co_await send->finish();
        auto recv = co_await p.a_side.accept_uni();
        // Asking for one byte of an empty finished stream is an error, where read_to_end would
        // return an empty body.
        auto r = co_await recv->read_exact(1);
        co_return r.has_value() ? std::string() : r.error().text();
    }());
    EXPECT_EQ(early, "stream ended early");

    auto reset = run([&]() -> asio::awaitable<std::string> {
        auto send = co_await p.b_to_a.open_uni();
        Bytes some = text_bytes("partial");
        co_await send->write_all(some);
        // The bytes were written before the reset, yet read_to_end must report the reset and its
        // code, not hand over "partial" as if it were a whole body.
        send->reset(7);
        auto recv = co_await p.a_side.accept_uni();
        auto r = co_await recv->read_to_end(1000);
        co_return r.has_value() ? std::string() : r.error().text();
    }());
    EXPECT_EQ(reset, "stream reset by peer (code 7)");
}

TEST(PeerConnection, StoppedResolvesOnAcknowledgementStopOrClose) {
    Pair p = connected_pair();
    // The three outcomes of stopped: an empty optional when everything sent was acknowledged after
    // finish, a number when the reader stopped the stream with that code, and an error when the
    // connection went away.
    auto acked = run([&]() -> asio::awaitable<Result<std::optional<std::uint64_t>>> {
        auto send = co_await p.b_to_a.open_uni();
        Bytes body = random_payload(100'000);
        co_await send->write_all(body);
        co_await send->finish();
        // Nobody on A has accepted or read the stream yet.
        auto acknowledged = co_await send->stopped();
        // Acknowledged does not mean read: the whole body must still be there for a reader that
        // arrives later.
        auto recv = co_await p.a_side.accept_uni();
        auto got = co_await recv->read_to_end(100'000);
        EXPECT_TRUE(got.has_value());
        co_return acknowledged;
    }());
    ASSERT_TRUE(acked.has_value()) << acked.error().text();
    EXPECT_FALSE(acked->has_value());

    auto stopped = run([&]() -> asio::awaitable<Result<std::optional<std::uint64_t>>> {
        auto send = co_await p.b_to_a.open_uni();
        Bytes body = text_bytes("x");
        co_await send->write_all(body);
        auto recv = co_await p.a_side.accept_uni();
        recv->stop(42);
        co_return co_await send->stopped();
    }());
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(*stopped, std::optional<std::uint64_t>(42));

    auto closed = run([&]() -> asio::awaitable<std::string> {
        auto send = co_await p.b_to_a.open_uni();
        Bytes body = text_bytes("x");
        co_await send->write_all(body);
        // The stream was neither finished nor stopped, so closing the connection is the only thing
        // that can end the wait. The error carries the reason text but not the code 9.
        p.a_side.close(9, "done here");
        auto r = co_await send->stopped();
        co_return r.has_value() ? std::string() : r.error().text();
    }());
    EXPECT_EQ(closed, "connection closed by peer: done here");
}

TEST(PeerConnection, ManyStreamsOneAfterAnotherAndInBatchesLeaveNothingOpen) {
    Pair p = connected_pair();
    const Bytes body = random_payload(100);
    // One full round trip of a single stream. The handles are dropped on return, so the 2000 turns
    // below also exercise cleaning up after each stream.
    auto one = [&]() -> asio::awaitable<bool> {
        auto send = co_await p.b_to_a.open_uni();
        if (!send.has_value()) co_return false;
        co_await send->write_all(body);
        co_await send->finish();
        auto recv = co_await p.a_side.accept_uni();
        if (!recv.has_value()) co_return false;
        auto got = co_await recv->read_to_end(100);
        co_return got.has_value() && *got == body;
    };
    bool all = run([&]() -> asio::awaitable<bool> {
        for (int i = 0; i < 2000; ++i) {
            if (!co_await one()) co_return false;
        }
        // 64 at a time: 64 opens may run ahead of their accepts.
        for (int round = 0; round < 20; ++round) {
            // Keeps all 64 send handles alive until A has read their streams, so they can be
            // waited on below.
            std::vector<SendStream> sends;
            for (int i = 0; i < 64; ++i) {
                auto s = co_await p.b_to_a.open_uni();
                if (!s.has_value()) co_return false;
                co_await s->write_all(body);
                co_await s->finish();
                sends.push_back(std::move(*s));
            }
            for (int i = 0; i < 64; ++i) {
                auto r = co_await p.a_side.accept_uni();
                if (!r.has_value()) co_return false;
                auto got = co_await r->read_to_end(100);
                if (!got.has_value()) co_return false;
            }
            // Waits for every stream of the round to be acknowledged before the next round opens
            // more. In all, 2000 + 20 * 64 = 3280 streams pass over the connection.
            for (auto& s : sends) co_await s.stopped();
        }
        co_return true;
    }());
    EXPECT_TRUE(all);
    // Drops reach each side's strand after the last handles go.
    std::size_t open_b = 1, open_a = 1;
    // The counts start at 1 so that the loop looks at least once. It polls up to 50 times, 20 ms
    // apart, which gives the cleanup about a second before the checks below fail.
    for (int i = 0; i < 50 && (open_a + open_b) > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        open_b = run(p.b_to_a.open_stream_count());
        open_a = run(p.a_side.open_stream_count());
    }
    EXPECT_EQ(open_a, 0u);
    EXPECT_EQ(open_b, 0u);
}

}  // namespace

// A body sent in uneven writes (pieces split by the peer's credit, frames cut
// from the middle of a piece) reads back byte for byte in chunks of any size,
// none larger than asked for, handed over or copied into one reused buffer.
TEST(PeerConnection, StreamedBodyReadsBackInChunksOfAnySize) {
    Pair p = connected_pair();
    // 3,145,851 bytes, not a multiple of the chunk sizes below, so reads also have to cope with a
    // short remainder.
    const Bytes body = random_payload(3 * 1024 * 1024 + 123);
    const std::vector<std::size_t> writes = {1, 16'367, 16'368, 16'369, 100'000, 700'001};
    // The two loops nest without braces: 2 ways of reading times 4 sizes, all 8 runs on the same
    // connection. The largest size, 4 MiB, is bigger than the whole body.
    for (bool into_buffer : {false, true})
    for (std::size_t max : {std::size_t{1000}, std::size_t{16 * 1024}, std::size_t{300'000}, std::size_t{1} << 22}) {
        SCOPED_TRACE(::testing::Message() << max << (into_buffer ? " into a buffer" : " handed over"));
        auto got = run([&]() -> asio::awaitable<Result<Bytes>> {
            auto sender = [&]() -> asio::awaitable<Result<void>> {
                auto s = co_await p.b_to_a.open_uni();
                if (!s.has_value()) co_return ve_core::unexpected(s.error());
                std::size_t at = 0;
                for (std::size_t i = 0; at < body.size(); ++i) {
                    // Cycles through the sizes and trims the last write to what is left. One cycle
                    // is 849,106 bytes; after three cycles and five more writes 449,428 remain, so
                    // the next 700,001 is cut to that.
                    std::size_t n = std::min(writes[i % writes.size()], body.size() - at);
                    auto w = co_await s->write_all(std::span<const std::uint8_t>(body).subspan(at, n));
                    if (!w.has_value()) co_return w;
                    at += n;
                }
                co_return co_await s->finish();
            };
            auto reader = [&]() -> asio::awaitable<Result<Bytes>> {
                auto r = co_await p.a_side.accept_uni();
                if (!r.has_value()) co_return ve_core::unexpected(r.error());
                Bytes all;
                Bytes buffer(max);
                // The flag never changes, so this loop is left only by co_return, and the one
                // after it runs only when chunks are handed over.
                while (into_buffer) {
                    auto n = co_await r->read_into(buffer);
                    if (!n.has_value()) co_return ve_core::unexpected(n.error());
                    // Here a count of 0 means the end of the stream; read_chunk signals it with an
                    // empty optional instead.
                    if (*n == 0) co_return all;
                    EXPECT_LE(*n, max);
                    // Only the first n bytes are new; the rest of the reused buffer may hold data
                    // from an earlier read.
                    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
                }
                for (;;) {
                    auto chunk = co_await r->read_chunk(max);
                    if (!chunk.has_value()) co_return ve_core::unexpected(chunk.error());
                    if (!chunk->has_value()) co_return all;
                    // With the end signalled separately, a chunk that is present must hold at
                    // least one byte.
                    EXPECT_FALSE((*chunk)->empty());
                    EXPECT_LE((*chunk)->size(), max);
                    all.insert(all.end(), (*chunk)->begin(), (*chunk)->end());
                }
            };
            // Sender and reader run side by side, because the body may exceed the credit the
            // sender holds before anything is read.
            auto [sent, read] = co_await (sender() && reader());
            if (!sent.has_value()) co_return ve_core::unexpected(sent.error());
            co_return read;
        }());
        ASSERT_TRUE(got.has_value()) << got.error().text();
        EXPECT_TRUE(*got == body);
    }
}
