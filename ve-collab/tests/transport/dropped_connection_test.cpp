// Two peers in two processes, each in a network namespace of its own, joined by
// a virtual link: a link that goes down ends both sides' connection through the
// idle limit, and a peer whose process dies is seen as lost at once. Needs root
// and `ip netns`; skipped otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "netns_support.hpp"
#include "transport_support.hpp"

extern char** environ;

namespace {

using namespace ve_collab_test;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;


// Holds the connection until it ends, reporting what the application sees.
void watch(Connection& conn) {
    report("connected");
    auto stream = run(conn.accept_uni());
    report("accept_uni " + (stream.has_value() ? std::string("a stream") : stream.error().text()));
    report("closed " + run(conn.closed()).text());
}

TEST(PeerDroppedConnection, DISABLED_ChildRole) {
    const char* role = std::getenv(role_variable);
    ASSERT_NE(role, nullptr);
    EndpointConfig config;
    if (std::string(role) == "listener") {
        config.listen = ve_collab::SocketAddress::parse("198.18.0.1:0");
        Peer a = make_peer(config);
        report("id " + hex(a.endpoint->id()));
        report("port " + std::to_string(a.endpoint->local_address().port()));
        auto conn = a.recorder->connection(0, 60s);
        if (!conn) return report("error no connection came");
        watch(*conn);
    } else {
        config.listen = ve_collab::SocketAddress::parse("198.18.0.2:0");
        Peer b = make_peer(config);
        ve_collab::PeerAddress to{from_hex(std::getenv("KESTROVA_NETNS_PEER_ID")), std::nullopt,
                                  {*ve_collab::SocketAddress::parse(std::string("198.18.0.1:") +
                                                                    std::getenv("KESTROVA_NETNS_PEER_PORT"))}};
        auto conn = run(b.endpoint->connect(to, collab_alpn));
        if (!conn.has_value()) return report("error " + conn.error().text());
        watch(*conn);
    }
}

constexpr const char* child_test = "PeerDroppedConnection.DISABLED_ChildRole";

struct Pair {
    std::unique_ptr<Child> listener;
    std::unique_ptr<Child> dialler;
};

Pair connect_pair(const LinkedNamespaces& ns) {
    Pair p;
    p.listener = std::make_unique<Child>(ns.a(), child_test, "listener", std::vector<std::string>{});
    std::string id = p.listener->value("id", 20s);
    std::string port = p.listener->value("port", 5s);
    p.dialler = std::make_unique<Child>(
        ns.b(), child_test, "dialler", std::vector<std::string>{"KESTROVA_NETNS_PEER_ID=" + id, "KESTROVA_NETNS_PEER_PORT=" + port});
    EXPECT_EQ(p.dialler->line(30s), "connected");
    EXPECT_EQ(p.listener->line(30s), "connected");
    return p;
}

TEST(PeerDroppedConnection, LinkDownTimesOutAndADeadPeerIsLost) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root and ip netns to make two network namespaces";
    LinkedNamespaces ns;
    if (!ns.made()) GTEST_SKIP() << "needs root and ip netns to make two network namespaces";

    {
        Pair p = connect_pair(ns);
        if (HasFailure()) return;
        ASSERT_TRUE(ns.set_link(false));
        // The idle limit (20 s) ends both sides; the minute only ends a hung test.
        EXPECT_EQ(p.listener->line(60s), "accept_uni connection timed out");
        EXPECT_EQ(p.dialler->line(60s), "accept_uni connection timed out");
        EXPECT_EQ(p.listener->line(5s), "closed connection timed out");
        EXPECT_EQ(p.dialler->line(5s), "closed connection timed out");
    }

    ASSERT_TRUE(ns.set_link(true));
    {
        Pair p = connect_pair(ns);
        if (HasFailure()) return;
        p.dialler->kill_now();
        // A dead peer's socket closes at once: lost, not left to the idle limit.
        std::string seen = p.listener->line(30s);
        EXPECT_TRUE(seen.starts_with("accept_uni connection lost: ")) << seen;
    }
}

}  // namespace
