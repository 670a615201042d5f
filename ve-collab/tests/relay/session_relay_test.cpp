// A host's session code and its relay: the relay's URL when the relay answers,
// the direct addresses alone once the wait for it has passed.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "relay_support.hpp"
#include "ve_collab/session.hpp"
#include "ve_collab/session_code.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using ve_collab_test::free_port;
using ve_collab_test::RelayProcess;
using ve_collab_test::TempDir;

// A clock that moves only when told to and tells when it was first read: the start
// reads it once to fix the relay's deadline, which can come any time later on a
// loaded machine, so time is moved only after that read.
class WatchedClock final : public ve_core::SteadyClock {
public:
    std::chrono::steady_clock::time_point now() const override {
        {
            std::lock_guard lock(mutex_);
            read_ = true;
        }
        read_cv_.notify_all();
        return manual_.now();
    }
    void advance(std::chrono::steady_clock::duration d) { manual_.advance(d); }
    bool wait_for_first_read(std::chrono::seconds limit) const {
        std::unique_lock lock(mutex_);
        return read_cv_.wait_for(lock, limit, [&] { return read_; });
    }

private:
    ve_core::ManualSteadyClock manual_;
    mutable std::mutex mutex_;
    mutable std::condition_variable read_cv_;
    mutable bool read_ = false;
};

class SessionRelay : public ::testing::Test {
protected:
    void SetUp() override { certs = ve_collab_test::make_test_certificates(dir.path()); }

    ve_collab::SessionSettings settings_for(const std::string& relay_url) const {
        ve_collab::SessionSettings s;
        s.clock = clock;
        s.endpoint.listen = ve_collab::SocketAddress::parse("127.0.0.1:0");
        s.endpoint.relay_url = relay_url;
        s.endpoint.relay_ca_file = certs.ca_file.string();
        return s;
    }

    static ve_core::expected<ve_collab::CollabSession, ve_collab::CollabError> start(ve_collab::SessionSettings s) {
        auto done = ve_core::runtime::engine_runtime().block_on(
            ve_collab::start_session(std::nullopt, "/tmp/p", "p", std::move(s)));
        if (!done.has_value()) throw std::runtime_error(done.error().text());
        return std::move(*done);
    }

    static void close(ve_collab::CollabSession session) {
        (void)ve_core::runtime::engine_runtime().block_on(ve_collab::close_session(std::move(session)));
    }

    TempDir dir;
    ve_collab_test::TestCertificates certs;
    std::shared_ptr<WatchedClock> clock = std::make_shared<WatchedClock>();
};

TEST_F(SessionRelay, ARunningRelayGoesIntoTheCode) {
    RelayProcess relay(certs.cert_file, certs.key_file, 0);
    ASSERT_TRUE(relay.start());
    auto session = start(settings_for(relay.url()));
    ASSERT_TRUE(session.has_value()) << session.error().text();
    auto ticket = ve_collab::decode_session_code(ve_collab::current_session_code(*session));
    ASSERT_TRUE(ticket.has_value());
    EXPECT_EQ(ticket->relay_url, relay.url());
    EXPECT_FALSE(ticket->direct_addresses.empty());
    EXPECT_EQ(ticket->endpoint_id, session->endpoint->id());
    close(std::move(*session));
}

TEST_F(SessionRelay, ARelayThatDoesNotAnswerIsLeftOutAfterTheWait) {
    ve_core::log::Capture logs;
    const std::string silent = "https://127.0.0.1:" + std::to_string(free_port()) + "/";
    auto started = std::async(std::launch::async, [&] { return start(settings_for(silent)); });
    // Whatever fails below, time runs out for the start before its future is waited on.
    struct EndTheWait {
        WatchedClock& clock;
        ~EndTheWait() { clock.advance(24h); }
    } end_the_wait{*clock};
    ASSERT_TRUE(clock->wait_for_first_read(60s));
    // The clock has not moved: the start is still waiting.
    EXPECT_EQ(started.wait_for(300ms), std::future_status::timeout);
    clock->advance(9s);
    EXPECT_EQ(started.wait_for(300ms), std::future_status::timeout);
    clock->advance(1s);
    ASSERT_EQ(started.wait_for(20s), std::future_status::ready);
    auto session = started.get();
    ASSERT_TRUE(session.has_value()) << session.error().text();
    auto ticket = ve_collab::decode_session_code(ve_collab::current_session_code(*session));
    ASSERT_TRUE(ticket.has_value());
    EXPECT_EQ(ticket->relay_url, std::nullopt);
    EXPECT_FALSE(ticket->direct_addresses.empty());
    EXPECT_TRUE(logs.contains("ve_collab::session", spdlog::level::warn,
                              "relay not reachable within 10s; the session code carries direct addresses only"));
    close(std::move(*session));
}

}  // namespace
