// What closing or dropping an endpoint must let go of: its state, its connections
// and everything their tasks and waiting callers hold, on both sides.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <future>

#include "transport_support.hpp"

namespace {

using namespace ve_collab_test;
using ve_collab::Bytes;

enum class Ending { Close, DropHandles };

struct Busy {
    Connection dialled;   // B's side
    Connection admitted;  // A's side
    std::future<std::string> pending_accept;  // B waits for a stream A never opens
};

asio::awaitable<void> accept_one(Connection conn, std::shared_ptr<std::promise<std::string>> result) {
    auto r = co_await conn.accept_uni();
    result->set_value(r.has_value() ? std::string("a stream") : r.error().text());
}

// B dials A and both sides get mid-stream state: a stream A sent part of and never
// finished, unread by B, and one of B's tasks waiting in `accept_uni`.
Busy busy_connection(Peer& a, Peer& b) {
    Busy busy;
    auto conn = run(b.endpoint->connect(a.address(), collab_alpn));
    if (!conn.has_value()) throw std::runtime_error(conn.error().text());
    busy.dialled = *conn;
    auto admitted = a.recorder->connection(0);
    if (!admitted) throw std::runtime_error("A admitted nothing");
    busy.admitted = *admitted;

    auto started = run([&]() -> asio::awaitable<Result<bool>> {
        auto send = co_await busy.admitted.open_uni();
        if (!send.has_value()) co_return ve_core::unexpected(send.error());
        Bytes body(100'000, 0x5a);
        if (auto w = co_await send->write_all(body); !w.has_value()) co_return ve_core::unexpected(w.error());
        auto recv = co_await busy.dialled.accept_uni();
        if (!recv.has_value()) co_return ve_core::unexpected(recv.error());
        auto first = co_await recv->read_exact(10);
        if (!first.has_value()) co_return ve_core::unexpected(first.error());
        co_return true;  // both halves dropped here, the stream still open on both sides
    }());
    EXPECT_TRUE(started);

    auto waiter = std::make_shared<std::promise<std::string>>();
    busy.pending_accept = waiter->get_future();
    ve_core::runtime::engine_runtime().spawn(accept_one(busy.dialled, waiter));
    return busy;
}

class EndpointLifetime : public ::testing::TestWithParam<Ending> {};

TEST_P(EndpointLifetime, EndingAnEndpointFreesItAndItsConnections) {
    Peer a = make_peer();
    Peer b = make_peer();
    Busy busy = busy_connection(a, b);
    std::weak_ptr<EndpointState> a_state = a.endpoint->state();
    std::weak_ptr<ConnectionState> a_conn = busy.admitted.state();
    std::weak_ptr<ConnectionState> b_conn = busy.dialled.state();

    if (GetParam() == Ending::Close) a.endpoint->close();
    a.router.reset();
    a.endpoint.reset();
    a.recorder.reset();
    busy.admitted = Connection();
    EXPECT_TRUE(freed_within(a_state)) << "A's endpoint state is still held";
    EXPECT_TRUE(freed_within(a_conn)) << "A's connection state is still held";

    // B learns why, its waiting task ends, and its connection goes with its last handle
    // while B's endpoint carries on.
    ASSERT_EQ(busy.pending_accept.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Closed by the endpoint, or by its router when that handle went first.
    EXPECT_THAT(busy.pending_accept.get(),
                ::testing::AnyOf("connection closed by peer: endpoint closed",
                                 "connection closed by peer: router shut down"));
    busy.dialled = Connection();
    EXPECT_TRUE(freed_within(b_conn)) << "B's closed connection state is still held";

    Peer c = make_peer();
    auto again = run(b.endpoint->connect(c.address(), collab_alpn));
    EXPECT_TRUE(again.has_value()) << again.error().text();
}

INSTANTIATE_TEST_SUITE_P(Endings, EndpointLifetime, ::testing::Values(Ending::Close, Ending::DropHandles),
                         [](const auto& info) { return info.param == Ending::Close ? "Close" : "DropHandles"; });

TEST(EndpointLifetime, AClosedEndpointRefusesToDialAndEndsHandshakesUnderWay) {
    Peer a = make_peer();
    // A TCP connection that never starts its handshake: closing A must not wait for
    // the handshake limit to pass before A's state goes.
    asio::io_context io;
    asio::ip::tcp::socket raw(io);
    raw.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), a.endpoint->local_address().port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let A take it in

    std::weak_ptr<EndpointState> state = a.endpoint->state();
    a.endpoint->close();
    auto dial = run(a.endpoint->connect(a.address(), collab_alpn));
    ASSERT_FALSE(dial.has_value());
    EXPECT_EQ(dial.error().text(), TransportError::closed_locally("endpoint closed").text());

    a.router.reset();
    a.endpoint.reset();
    EXPECT_TRUE(freed_within(state, std::chrono::seconds(30))) << "a handshake under way held the endpoint";
}

}  // namespace
