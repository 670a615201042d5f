// A joiner whose link goes down without any stream or connection being closed:
// the host notices through the transport's idle limit, forgets the peer, and
// serves it again when it comes back. Host and joiner run as two processes, each
// in a network namespace of its own. Needs root and `ip netns`; skipped otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../transport/netns_support.hpp"
#include "collab_session_support.hpp"
#include "ve_collab/hex_text.hpp"
#include "ve_collab/session_code.hpp"
#include "ve_core/log.hpp"
#include "ve_project/vesk_codec/reader.hpp"
#include "ve_test/temp_dir.hpp"

namespace {

using namespace ve_collab_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* role_test = "CollabDroppedPeer.DISABLED_Role";

ve_collab::transport::EndpointConfig namespace_config(const std::string& listen) {
    ve_collab::transport::EndpointConfig config;
    config.listen = ve_collab::SocketAddress::parse(listen);
    config.relay_url = "none";
    config.ping_after = 1s;
    config.idle_timeout = 3s;
    return config;
}

fs::path own_copy(const std::string& name) {
    const fs::path folder = fs::path(std::getenv("KESTROVA_TEST_DIR")) / name;
    fs::create_directories(folder);
    fs::copy_file(std::getenv("KESTROVA_TEST_SEED"), folder / "project.vesk");
    return folder;
}

void hold_until_killed() { std::this_thread::sleep_for(300s); }

void play_host() {
    ve_core::log::Capture log;
    CollabPeer h = make_host(own_copy("host"), namespace_config("198.18.0.1:0"));
    ve_collab::UpdateTiming timing;
    timing.interval = 100ms;
    timing.full_every = 5;  // a broadcast every half second, whatever changed
    h.start_update_tasks(timing);
    report("id " + hex(h.endpoint->id()));
    report("port " + std::to_string(h.endpoint->endpoint().local_address().port()));
    if (!eventually([&] { return h.sync->peers().size() == 1; }, 60s)) return report("error no peer");
    report("admitted");

    const std::string gone = "Peer " + ve_collab::short_peer_prefix(h.roster->peers().at(0).id) + " disconnected: ";
    std::string line;
    if (!eventually(
            [&] {
                for (const auto& r : log.records()) {
                    if (r.target == "ve_collab::sync_edits" && r.message.rfind(gone, 0) == 0) line = r.message;
                }
                return !line.empty();
            },
            60s)) {
        return report("error no disconnect");
    }
    report("disconnected " + line);
    if (!eventually([&] { return h.sync->peers().empty() && h.endpoint->connections().empty(); }, 30s)) {
        return report("error still listed");
    }
    report("forgotten");
    // A send already under way when the link went may fail with it, and on a busy
    // machine say so only now. The broadcaster sends one broadcast at a time and
    // counts each as it starts, so once one has started since, the one under way is
    // over; from there on the host must try nothing towards the forgotten peer.
    auto broadcasts_after = [&](std::uint64_t seen, std::uint64_t more) {
        return eventually([&] { return h.sync->sequence() >= seen + more; }, 60s);
    };
    if (!broadcasts_after(h.sync->sequence(), 1)) return report("error no broadcast");
    const std::size_t forgotten_at = log.records().size();

    h.link->edit([](ve_core::Project& p) { p.sequences[0].add_marker(ve_core::Marker::make("while away", 3.0)); });
    // Once a third broadcast has started, the edit's has been sent and is over.
    if (!broadcasts_after(h.sync->sequence(), 3)) return report("error no broadcast");
    int failed_opens = 0;
    const auto records = log.records();
    for (std::size_t i = forgotten_at; i < records.size(); ++i) {
        failed_opens += records[i].message.find("Failed to open stream") != std::string::npos;
    }
    report("failed opens " + std::to_string(failed_opens));

    if (!eventually([&] { return h.roster->peers().size() == 2 && h.sync->peers().size() == 1; }, 90s)) {
        return report("error not admitted again");
    }
    report("admitted again");
    hold_until_killed();
}

void play_joiner() {
    const ve_collab::SessionTicket host = ve_collab::make_ticket(
        from_hex(std::getenv("KESTROVA_NETNS_PEER_ID")), std::nullopt,
        {*ve_collab::SocketAddress::parse(std::string("198.18.0.1:") + std::getenv("KESTROVA_NETNS_PEER_PORT"))},
        "p");
    const fs::path folder = own_copy("joiner");
    CollabPeer j = make_joiner(folder, host, namespace_config("198.18.0.2:0"));
    report("connected");
    if (!eventually([&] { return j.sync->peers().empty(); }, 90s)) return report("error never lost");
    report("lost");
    if (!eventually(
            [&] {
                auto again = run(ve_collab::connect_to_host(*j.endpoint, host));
                if (!again.has_value()) return false;
                ve_collab::admit_peer({j.sync}, *again);
                return true;
            },
            90s)) {
        return report("error no way back");
    }
    report("reconnected");
    j.start_update_tasks();
    if (!eventually([&] { return has_marker(folder, "while away"); }, 60s)) return report("error document missing");
    report("has document");
    hold_until_killed();
}

TEST(CollabDroppedPeer, DISABLED_Role) {
    const char* role = std::getenv(role_variable);
    ASSERT_NE(role, nullptr);
    if (std::string(role) == "host") play_host();
    else play_joiner();
}

TEST(CollabDroppedPeer, HostForgetsACutPeerAndServesItAgain) {
    LinkedNamespaces ns;
    if (!ns.made()) GTEST_SKIP() << "network namespaces cannot be made here (needs root and `ip netns`)";
    ve_test::TempDir tmp;
    shared_folders(tmp.path(), {"seed"});
    const std::vector<std::string> env = {"KESTROVA_TEST_DIR=" + tmp.path().string(),
                                          "KESTROVA_TEST_SEED=" + (tmp.path() / "seed" / "project.vesk").string()};
    Child host(ns.a(), role_test, "host", env);
    const std::string id = host.value("id", 30s);
    const std::string port = host.value("port", 5s);
    std::vector<std::string> joiner_env = env;
    joiner_env.push_back("KESTROVA_NETNS_PEER_ID=" + id);
    joiner_env.push_back("KESTROVA_NETNS_PEER_PORT=" + port);
    Child joiner(ns.b(), role_test, "joiner", joiner_env);
    ASSERT_EQ(joiner.line(30s), "connected");
    ASSERT_EQ(host.line(30s), "admitted");

    ASSERT_TRUE(ns.set_link(false));
    const std::string gone = host.line(60s);
    EXPECT_EQ(gone.rfind("disconnected Peer ", 0), 0u) << gone;
    EXPECT_NE(gone.find(".. disconnected: connection timed out"), std::string::npos) << gone;
    EXPECT_EQ(host.line(30s), "forgotten");
    EXPECT_EQ(host.line(30s), "failed opens 0");
    EXPECT_EQ(joiner.line(60s), "lost");

    ASSERT_TRUE(ns.set_link(true));
    EXPECT_EQ(joiner.line(90s), "reconnected");
    EXPECT_EQ(host.line(90s), "admitted again");
    EXPECT_EQ(joiner.line(60s), "has document");
}

}  // namespace
