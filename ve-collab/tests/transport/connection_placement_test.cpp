// Where a connection's work runs: incoming connections spread over the runtime's
// workers with their handlers beside them, and a dialled one stays on the worker
// of the task that dialled it, so the calls of the task using it wake no other thread.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <mutex>
#include <set>
#include <vector>

#include "connection_state.hpp"
#include "transport_support.hpp"

namespace {

using namespace ve_collab_test;
using ve_core::runtime::engine_runtime;

asio::awaitable<std::optional<unsigned>> current_worker() { co_return engine_runtime().current_worker(); }

// The worker that runs the connection's reader and writer.
asio::awaitable<std::optional<unsigned>> worker_of(const Connection& c) {
    co_return co_await asio::co_spawn(c.state()->strand(), current_worker(), asio::use_awaitable);
}

// Records, for each admitted connection, the worker its handler runs on.
class WhereHandled : public ProtocolHandler {
public:
    asio::awaitable<void> accept(Connection c) override {
        {
            std::lock_guard lock(mutex);
            seen.push_back({c, engine_runtime().current_worker()});
        }
        co_await c.closed();
    }
    std::mutex mutex;
    std::vector<std::pair<Connection, std::optional<unsigned>>> seen;
};

TEST(ConnectionPlacement, ADialledConnectionRunsOnTheDiallingTasksWorker) {
    auto a = make_peer();
    auto b = make_peer();
    // Dialled from calls that land on different workers in turn.
    for (int i = 0; i < 3; ++i) {
        auto placed = run([&]() -> asio::awaitable<std::pair<std::optional<unsigned>, std::optional<unsigned>>> {
            auto home = engine_runtime().current_worker();
            auto conn = co_await b.endpoint->connect(a.address(), collab_alpn);
            if (!conn.has_value()) co_return std::pair{home, std::optional<unsigned>()};
            auto there = co_await worker_of(*conn);
            conn->close(0, "done");
            co_return std::pair{home, there};
        }());
        ASSERT_TRUE(placed.first.has_value());
        EXPECT_EQ(placed.second, placed.first) << "dial " << i;
    }
}

TEST(ConnectionPlacement, IncomingConnectionsSpreadOverWorkersWithTheirHandlersBeside) {
    ASSERT_GE(engine_runtime().worker_count(), 2u);
    EndpointConfig config;
    config.listen = ve_collab::SocketAddress::parse("127.0.0.1:0");
    config.relay_url = "none";
    auto a = *Endpoint::bind(*SecretKey::generate(), config);
    auto handler = std::make_shared<WhereHandled>();
    auto router = Router::spawn(a, {{collab_alpn, handler}});
    auto b = make_peer();
    std::vector<Connection> dialled;
    for (int i = 0; i < 2; ++i) {
        auto conn = run(b.endpoint->connect({a.id(), std::nullopt, {a.local_address()}}, collab_alpn));
        ASSERT_TRUE(conn.has_value()) << conn.error().text();
        dialled.push_back(*conn);
    }
    std::vector<std::pair<Connection, std::optional<unsigned>>> seen;
    for (int tries = 0; tries < 1000 && seen.size() < 2; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard lock(handler->mutex);
        seen = handler->seen;
    }
    ASSERT_EQ(seen.size(), 2u);
    std::set<unsigned> workers;
    for (auto& [conn, handled_on] : seen) {
        auto runs_on = run(worker_of(conn));
        ASSERT_TRUE(runs_on.has_value());
        EXPECT_EQ(handled_on, runs_on);
        workers.insert(*runs_on);
    }
    EXPECT_EQ(workers.size(), 2u);
    for (auto& c : dialled) c.close(0, "done");
    auto down = run(router.shutdown());
    EXPECT_TRUE(down.has_value());
    a.close();
}

}  // namespace
