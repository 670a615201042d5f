// A peer that passes the handshake and then tries to make the host hold as much
// memory as it can, while honest joiners keep editing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "collab_session_support.hpp"
#include "ve_collab/hex_text.hpp"
#include "ve_core/log.hpp"
#include "ve_project/vesk_codec/reader.hpp"
#include "ve_test/temp_dir.hpp"

namespace {

using namespace ve_collab_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A line of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::size_t status_bytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
    }
    return 0;
}

// Starts the peak count afresh from the current size.
bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    return static_cast<bool>(out.flush());
}

// Opens a version-control stream, sends most of a body and never ends it.
asio::awaitable<void> stalled_stream(Connection connection, std::span<const std::uint8_t> body) {
    auto stream = co_await connection.open_uni();
    if (!stream.has_value()) co_return;
    const std::uint8_t type = 0x20;
    const std::span<const std::uint8_t> type_byte(&type, 1);
    if (!(co_await stream->write_all(type_byte)).has_value()) co_return;
    (void)co_await stream->write_all(body);
    (void)co_await connection.closed();
}

// Sends one whole stream: the type byte, then the body.
asio::awaitable<void> whole_stream(Connection connection, std::uint8_t type, std::span<const std::uint8_t> body,
                                   std::shared_ptr<std::atomic<int>> finished) {
    auto stream = co_await connection.open_uni();
    if (!stream.has_value()) co_return;
    const std::span<const std::uint8_t> type_byte(&type, 1);
    if (!(co_await stream->write_all(type_byte)).has_value()) co_return;
    if (!(co_await stream->write_all(body)).has_value()) co_return;
    if ((co_await stream->finish()).has_value()) finished->fetch_add(1);
}

std::optional<Connection> dial(Peer& from, const CollabPeer& host) {
    auto c = run(from.endpoint->connect(
        {host.endpoint->id(), std::nullopt, {host.endpoint->endpoint().local_address()}}, collab_alpn));
    if (!c.has_value()) return std::nullopt;
    return *c;
}

TEST(HostileCollaborator, StalledStreamsAreBoundedAndHonestEditsStillArrive) {
    ve_test::TempDir tmp;
    ve_core::log::Capture log;
    const std::vector<fs::path> folders = shared_folders(tmp.path(), {"h", "j1", "j2"});
    CollabPeer h = make_host(folders[0]);
    CollabPeer j1 = make_joiner(folders[1], h);
    CollabPeer j2 = make_joiner(folders[2], h);
    ve_collab::UpdateTiming timing;
    timing.interval = 100ms;
    for (CollabPeer* p : {&h, &j1, &j2}) p->start_update_tasks(timing);

    const std::size_t before = status_bytes("VmRSS");
    ASSERT_GT(before, 0u);
    const bool peak_reset = reset_peak();

    static const std::vector<std::uint8_t> body(1024 * 1024, 0x5a);
    Peer attacker = make_peer();
    auto attack = dial(attacker, h);
    ASSERT_TRUE(attack.has_value());
    for (int i = 0; i < 500; ++i) ve_core::runtime::engine_runtime().spawn(stalled_stream(*attack, body));
    ASSERT_TRUE(eventually([&] { return h.sync->peers().size() == 3; }));
    std::this_thread::sleep_for(3s);

    j1.link->edit([](ve_core::Project& p) { p.sequences[0].add_marker(ve_core::Marker::make("from j1", 1.0)); });
    j2.link->edit([](ve_core::Project& p) { p.sequences[0].add_marker(ve_core::Marker::make("from j2", 2.0)); });
    EXPECT_TRUE(eventually([&] { return has_marker(folders[0], "from j1") && has_marker(folders[0], "from j2"); }));

    const std::size_t peak = peak_reset ? status_bytes("VmHWM") : status_bytes("VmRSS");
    if (resident_size_is_meaningful) {
        EXPECT_LT(peak, before + 250u * 1024 * 1024) << "before " << before << ", peak " << peak;
    }
    std::cerr << "memory before the attack " << before / (1024 * 1024) << " MiB, peak " << peak / (1024 * 1024)
              << " MiB\n";

    // Sixteen connections at once are the most a host holds; the next is turned away.
    std::vector<Peer> fillers;
    std::vector<Connection> filler_connections;
    while (h.endpoint->connections().size() < ve_collab::MAX_CONNECTED_PEERS) {
        fillers.push_back(make_peer());
        auto c = dial(fillers.back(), h);
        ASSERT_TRUE(c.has_value());
        filler_connections.push_back(*c);
        const std::size_t want = fillers.size() + 3;
        ASSERT_TRUE(eventually([&] { return h.endpoint->connections().size() == want; }));
    }
    Peer refused = make_peer();
    auto extra = dial(refused, h);
    ASSERT_TRUE(extra.has_value());
    EXPECT_EQ(run(extra->closed()).text(), "connection closed by peer: session full");
    EXPECT_TRUE(log.contains("ve_collab::endpoint", spdlog::level::warn,
                             "Closed connection from " + ve_collab::short_peer_id(refused.endpoint->id()) +
                                 ": session full"));
    EXPECT_EQ(h.endpoint->connections().size(), ve_collab::MAX_CONNECTED_PEERS);

    // A closed connection frees its place.
    filler_connections.back().close(0, "done");
    ASSERT_TRUE(eventually([&] { return h.endpoint->connections().size() == ve_collab::MAX_CONNECTED_PEERS - 1; }));
    Peer late = make_peer();
    ASSERT_TRUE(dial(late, h).has_value());
    EXPECT_TRUE(eventually([&] { return h.endpoint->connections().size() == ve_collab::MAX_CONNECTED_PEERS; }));
}

// A peer that sends whole bodies faster than the session takes them: what waits
// for the consumer counts against the peer, whose further streams then wait
// unread, and nothing it sent is lost once the consumer catches up.
TEST(HostileCollaborator, QueuedBodiesCountAgainstTheirPeerWhileTheConsumerIsSlow) {
    ve_test::TempDir tmp;
    CollabPeer h = make_host(tmp.mkdir("h"));  // no receiver runs: this test consumes by hand

    static const std::vector<std::uint8_t> edit = [] {
        std::vector<std::uint8_t> b(ve_collab::MAX_EDIT_PAYLOAD, 0x5a);
        b[0] = 0x00;
        return b;
    }();
    static const ve_collab::VcsMessage submission =
        ve_collab::SubmitPeerEdit{"Ana", "Rough cut", ve_collab::Bytes(24 * 1024 * 1024, 0x42)};
    static const ve_collab::Bytes vcs_body = ve_collab::encode_vcs_message(submission);
    constexpr int edit_count = 30;
    constexpr int vcs_count = 5;

    const std::size_t before = status_bytes("VmRSS");
    ASSERT_GT(before, 0u);
    const bool peak_reset = reset_peak();

    Peer attacker = make_peer();
    auto attack = dial(attacker, h);
    ASSERT_TRUE(attack.has_value());
    auto finished = std::make_shared<std::atomic<int>>(0);
    auto& rt = ve_core::runtime::engine_runtime();
    for (int i = 0; i < edit_count; ++i) rt.spawn(whole_stream(*attack, 0x10, edit, finished));
    for (int i = 0; i < vcs_count; ++i) rt.spawn(whole_stream(*attack, 0x20, vcs_body, finished));

    // Stalled consumer: only what fits the peer's room is read and queued.
    const std::size_t edits_that_fit = ve_collab::PEER_EDIT_BYTES / edit.size();
    ASSERT_TRUE(eventually([&] { return h.sync->edits().size() == edits_that_fit; }));
    ASSERT_TRUE(eventually([&] { return h.sync->vcs_messages().size() == 1; }));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(h.sync->edits().size(), edits_that_fit);
    EXPECT_EQ(h.sync->vcs_messages().size(), 1u);
    EXPECT_LT(finished->load(), edit_count + vcs_count);

    // Slow consumer: every body arrives whole, none dropped.
    int edits_seen = 0;
    int vcs_seen = 0;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while ((edits_seen < edit_count || vcs_seen < vcs_count) && std::chrono::steady_clock::now() < until) {
        if (auto got = h.sync->edits().try_pop()) {
            EXPECT_TRUE(std::equal(got->payload.begin(), got->payload.end(), edit.begin(), edit.end()));
            EXPECT_EQ(got->held.size(), edit.size());
            ++edits_seen;
        }
        if (auto got = h.sync->vcs_messages().try_pop()) {
            EXPECT_EQ(got->message, submission);
            ++vcs_seen;
        }
        std::this_thread::sleep_for(40ms);
    }
    EXPECT_EQ(edits_seen, edit_count);
    EXPECT_EQ(vcs_seen, vcs_count);
    EXPECT_TRUE(eventually([&] { return finished->load() == edit_count + vcs_count; }));

    // What would queue unbounded is 300 MiB of edits and 120 MiB of messages.
    const std::size_t peak = peak_reset ? status_bytes("VmHWM") : status_bytes("VmRSS");
    if (resident_size_is_meaningful) {
        EXPECT_LT(peak, before + 250u * 1024 * 1024) << "before " << before << ", peak " << peak;
    }
    std::cerr << "memory before " << before / (1024 * 1024) << " MiB, peak " << peak / (1024 * 1024) << " MiB\n";
}

}  // namespace
