/*
 * Runs a host and its joiners as real endpoints in one process and checks who is listed, what is
 * logged and how connections end. Accepting and receiving happen on background tasks, so the tests
 * poll with eventually before they compare tables or log lines. Each test declares its temporary
 * folder, and the log capture where it has one, ahead of the peers, so the peers are destroyed
 * first, while both still exist.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "collab_session_support.hpp"
#include "ve_collab/hex_text.hpp"
#include "ve_core/log.hpp"
#include "ve_test/temp_dir.hpp"

namespace {

using namespace ve_collab_test;
using spdlog::level::info;

// Counts exact matches of both target and message, which lets a test tell a line logged once from
// one logged repeatedly.
std::size_t count_of(const ve_core::log::Capture& log, std::string_view target, std::string_view message) {
    std::size_t n = 0;
    for (const auto& r : log.records()) n += r.target == target && r.message == message;
    return n;
}

// Follows two joiners from admission to the end of the router. The capture has to exist before
// make_host, because the ready line checked first is logged while the host is being built.
TEST(CollabEndpoint, JoinersAreAdmittedAndTheLoopEndsWithTheRouter) {
    ve_test::TempDir tmp;
    ve_core::log::Capture log;
    CollabPeer host = make_host(tmp.mkdir("h"));
    EXPECT_TRUE(log.contains("ve_collab::endpoint", info,
                             "Collab endpoint ready (id: " + ve_collab::short_peer_id(host.endpoint->id()) + ")"));
    EXPECT_EQ(host.roster->state(), ve_collab::CollabState::Waiting);

    // Two joiners dial at the same moment.
    auto first = std::async(std::launch::async, [&] { return make_joiner(tmp.mkdir("j1"), host); });
    auto second = std::async(std::launch::async, [&] { return make_joiner(tmp.mkdir("j2"), host); });
    // get() moves the peer out of the future and rethrows whatever make_joiner threw, so a failed
    // join ends the test here.
    CollabPeer j1 = first.get();
    CollabPeer j2 = second.get();
    // make_joiner returns once the joiner's own side is set up; the host fills its roster and sync
    // tables on its accept loop, possibly later. Both tables are awaited because they are
    // separate.
    ASSERT_TRUE(eventually([&] { return host.roster->peers().size() == 2 && host.sync->peers().size() == 2; }));
    EXPECT_EQ(host.roster->state(), ve_collab::CollabState::Active);
    // The two dials race, so the order of the host's roster is not fixed; comparing sets ignores
    // it.
    std::set<ve_collab::EndpointId> admitted;
    for (const auto& p : host.roster->peers()) admitted.insert(p.id);
    EXPECT_EQ(admitted, (std::set<ve_collab::EndpointId>{j1.endpoint->id(), j2.endpoint->id()}));
    EXPECT_EQ(host.endpoint->connections().size(), 2u);
    for (const CollabPeer* j : {&j1, &j2}) {
        const std::string id = ve_collab::short_peer_id(j->endpoint->id());
        EXPECT_TRUE(log.contains("ve_collab::endpoint", info, "Router accepted connection from " + id));
        EXPECT_TRUE(log.contains("ve_collab::session", info, "Peer connected: " + id));
        // The loop logs its start just after the peer joins the tables.
        EXPECT_TRUE(eventually(
            [&] { return log.contains("ve_collab::sync_edits", info, "Started receive loop for peer " + id); }));
        EXPECT_TRUE(log.contains("ve_collab::endpoint", info,
                                 "Connected to peer " + ve_collab::short_peer_id(host.endpoint->id())));
    }

    run(host.endpoint->shutdown_router());
    // The accept loop runs as its own task and may still be finishing when shutdown_router
    // returns, so its exit line is awaited.
    ASSERT_TRUE(eventually(
        [&] { return count_of(log, "ve_collab::session", "accept loop exiting (router shut down)") == 1; }));
    // Asking the stopped endpoint for another peer must give back an error value instead of
    // waiting for a connection that cannot come.
    auto after = run(ve_collab::accept_peer(*host.endpoint));
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error().text(), "Connection failed: Endpoint closed (router shut down)");
    // The router closed what it admitted; the joiners' loops see it and their tables shrink.
    EXPECT_TRUE(eventually([&] { return j1.sync->peers().empty() && j2.sync->peers().empty(); }));
    EXPECT_TRUE(eventually([&] { return host.sync->peers().empty() && host.endpoint->connections().empty(); }));
    // A repeated exit line cannot be polled for, since its absence is the expected result. The
    // pause gives a second one time to show up before the count is compared with 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(count_of(log, "ve_collab::session", "accept loop exiting (router shut down)"), 1u);
}

TEST(CollabEndpoint, AHostWithoutPeersStopsWithOneLine) {
    ve_test::TempDir tmp;
    ve_core::log::Capture log;
    CollabPeer host = make_host(tmp.mkdir("h"));
    run(host.endpoint->shutdown_router());
    ASSERT_TRUE(eventually(
        [&] { return count_of(log, "ve_collab::session", "accept loop exiting (router shut down)") == 1; }));
    run(host.endpoint->shutdown_router());  // a second stop is harmless
    EXPECT_EQ(host.roster->state(), ve_collab::CollabState::Waiting);
}

// Closes a connection from the joiner's side, checks that both sides drop it, then dials again
// from the same endpoint and so with the same id.
TEST(CollabEndpoint, AClosedPeerLeavesTheTablesAndMayComeBack) {
    ve_test::TempDir tmp;
    ve_core::log::Capture log;
    CollabPeer host = make_host(tmp.mkdir("h"));
    CollabPeer joiner = make_joiner(tmp.mkdir("j"), host);
    ASSERT_TRUE(eventually([&] { return host.sync->peers().size() == 1; }));
    const ve_collab::EndpointId id = joiner.endpoint->id();

    // The reason given here travels to the host and reappears at the end of its disconnect line,
    // which is why the expected text below ends in "leaving".
    joiner.endpoint->connections().at(0).connection.close(0, "leaving");
    const std::string gone =
        "Peer " + ve_collab::short_peer_prefix(id) + " disconnected: connection closed by peer: leaving";
    EXPECT_TRUE(eventually([&] { return log.contains("ve_collab::sync_edits", info, gone); }));
    EXPECT_TRUE(eventually([&] { return host.sync->peers().empty() && host.endpoint->connections().empty(); }));
    EXPECT_TRUE(eventually([&] { return joiner.sync->peers().empty() && joiner.endpoint->connections().empty(); }));

    // Later broadcasts have nobody to try.
    run(ve_collab::broadcast_edit(host.sync, ve_collab::Bytes{0x00}));
    // A broadcast that still tried the departed peer would log this text, so finding it in no
    // record shows that nothing was attempted.
    for (const auto& r : log.records()) EXPECT_EQ(r.message.find("Failed to open stream"), std::string::npos);

    // The same peer dialling again is a new peer: listed twice, served anew.
    auto again = run(ve_collab::connect_to_host(*joiner.endpoint, host.ticket()));
    ASSERT_TRUE(again.has_value()) << again.error().text();
    // The reconnect is done by hand, without make_joiner, so the new connection has to be admitted
    // to the joiner's sync here.
    ve_collab::admit_peer({joiner.sync}, *again);
    // The roster keeps the entry of the peer that left while sync dropped it: after the return the
    // roster holds 1 + 1 = 2 entries and sync holds 1. Index 1 is the newer entry, and it carries
    // the same id.
    EXPECT_TRUE(eventually([&] { return host.sync->peers().size() == 1 && host.roster->peers().size() == 2; }));
    EXPECT_EQ(host.roster->peers()[1].id, id);
}

// Tries two tickets that each differ from a good one in a single field, and expects a different
// error kind for each. The dialling side is built with make_host because make_joiner would connect
// at once and throw on failure.
TEST(CollabEndpoint, ABadTicketOrAnUnreachableHostFailsTheJoin) {
    ve_test::TempDir tmp;
    CollabPeer host = make_host(tmp.mkdir("h"));
    CollabPeer joiner = make_host(tmp.mkdir("j"));

    ve_collab::SessionTicket bad = host.ticket();
    bad.endpoint_id.fill(0);  // not a usable key
    auto refused = run(ve_collab::connect_to_host(*joiner.endpoint, bad));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ve_collab::CollabErrorKind::InvalidSessionCode);

    ve_collab::SessionTicket elsewhere = host.ticket();
    // The id stays valid and only the address changes, so the failure comes from reaching the host
    // and not from reading the ticket.
    elsewhere.direct_addresses = {*ve_collab::SocketAddress::parse("127.0.0.1:1")};
    auto unreachable = run(ve_collab::connect_to_host(*joiner.endpoint, elsewhere));
    ASSERT_FALSE(unreachable.has_value());
    EXPECT_EQ(unreachable.error().kind(), ve_collab::CollabErrorKind::Connection);
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // message is left open.
    EXPECT_EQ(unreachable.error().text().rfind("Connection failed: ", 0), 0u);
    EXPECT_TRUE(joiner.endpoint->connections().empty());
}

}  // namespace
