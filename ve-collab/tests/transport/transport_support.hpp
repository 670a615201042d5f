#pragma once
// Two endpoints on 127.0.0.1 in one process, and a handler that records what it admits.
#include <asio/awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ve_collab/transport/endpoint.hpp"
#include "ve_collab/transport/router.hpp"
#include "ve_core/runtime.hpp"

namespace ve_collab_test {

using namespace ve_collab::transport;

inline const std::string collab_alpn = "kestrova-collab/1";

// Sanitizers hold freed memory back on purpose (AddressSanitizer's quarantine alone
// is 256 MiB), so resident size says nothing about what the code keeps there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool resident_size_is_meaningful = false;
#else
inline constexpr bool resident_size_is_meaningful = true;
#endif

template <typename T>
T run(asio::awaitable<T> body) {
    auto r = ve_core::runtime::engine_runtime().block_on(std::move(body));
    if (!r.has_value()) throw std::runtime_error(r.error().text());
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

class Recorder : public ProtocolHandler {
public:
    asio::awaitable<void> accept(Connection c) override {
        {
            std::lock_guard lock(mutex_);
            ++calls_;
            connections_.push_back(c);
        }
        cv_.notify_all();
        co_await c.closed();
        std::lock_guard lock(mutex_);
        ++ended_;
        cv_.notify_all();
    }

    // The n-th admitted connection, waiting up to `limit` for it.
    std::optional<Connection> connection(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, limit, [&] { return connections_.size() > n; })) return std::nullopt;
        return connections_[n];
    }
    bool wait_ended(int n, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return ended_ >= n; });
    }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Connection> connections_;
    int calls_ = 0;
    int ended_ = 0;
};

// True once nothing holds `state` any more, waiting up to `limit`.
template <typename T>
bool freed_within(const std::weak_ptr<T>& state, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!state.expired()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct Peer {
    std::optional<Endpoint> endpoint;
    std::optional<Router> router;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();

    Peer() = default;
    Peer(Peer&&) = default;
    Peer& operator=(Peer&&) = default;
    // Every test ends by dropping its peers: the endpoint, its router, its tasks
    // and its connections must then let go of the endpoint's state.
    ~Peer() {
        if (!endpoint || !endpoint->state()) return;
        std::weak_ptr<EndpointState> state = endpoint->state();
        router.reset();
        endpoint.reset();
        recorder.reset();
        EXPECT_TRUE(freed_within(state)) << "an endpoint outlived its last handle";
    }

    ve_collab::PeerAddress address() const {
        return {endpoint->id(), std::nullopt, {endpoint->local_address()}};
    }
};

// With no relay unless the config names one; `relay_from_environment` leaves the
// choice to KESTROVA_RELAY_URL.
inline Peer make_peer(EndpointConfig config = {}, bool relay_from_environment = false) {
    Peer p;
    if (!config.listen) config.listen = ve_collab::SocketAddress::parse("127.0.0.1:0");
    if (!config.relay_url && !relay_from_environment) config.relay_url = "none";
    auto key = SecretKey::generate();
    if (!key) throw std::runtime_error("no key");
    auto ep = Endpoint::bind(*key, config);
    if (!ep.has_value()) throw std::runtime_error(ep.error().text());
    p.endpoint = *ep;
    p.router = Router::spawn(*ep, {{collab_alpn, p.recorder}});
    return p;
}

}  // namespace ve_collab_test
