// Presence that cannot crowd out edits: newest-wins per origin, a bounded number
// of sends whatever the application or the joiners set, and handled beside the
// edit channel rather than in it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collab_session_support.hpp"
#include "ve_collab/edit_payload.hpp"
#include "ve_collab/presence.hpp"
#include "ve_collab/presence_order.hpp"
#include "ve_collab/presence_outbox.hpp"
#include "ve_collab/presence_sender.hpp"
#include "ve_core/runtime.hpp"
#include "ve_core/steady_clock.hpp"
#include "ve_test/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using ve_collab::Bytes;
using ve_collab::EndpointId;
using ve_collab::OutgoingPresence;
using ve_collab::PresenceOutbox;
using ve_collab_test::CollabPeer;
using ve_collab_test::eventually;

Bytes payload(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(PresenceOutbox, ARoundHasWhatChangedAndTheKeepAliveEverythingElse) {
    const EndpointId ann{1}, bob{2};
    const auto t0 = std::chrono::steady_clock::time_point(1h);
    struct Step {
        std::chrono::milliseconds at;
        std::vector<std::string> own;                             // set in this order before the round
        std::vector<std::pair<EndpointId, std::string>> relayed;  // likewise
        std::vector<OutgoingPresence> due;
    };
    const std::vector<Step> steps = {
        // The first round is a keep-alive: whatever there is goes.
        {0ms, {"own 1"}, {{ann, "ann 1"}}, {{"own 1", std::nullopt}, {"ann 1", ann}}},
        // Ten settings between two rounds: only the last goes out.
        {100ms, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "own 2"}, {}, {{"own 2", std::nullopt}}},
        // Unchanged records, own or relayed, wait for the keep-alive.
        {200ms, {"own 2"}, {{ann, "ann 1"}}, {}},
        {999ms, {}, {{ann, "ann 1"}}, {}},
        {1000ms, {}, {}, {{"own 2", std::nullopt}, {"ann 1", ann}}},
        // A change goes at once, the newest of each joiner, with the joiner it came from.
        {1100ms, {}, {{ann, "ann 2"}, {bob, "bob 1"}, {ann, "ann 3"}}, {{"ann 3", ann}, {"bob 1", bob}}},
        {1200ms, {}, {}, {}},
        // A joiner quiet for a whole keep-alive is forgotten; when it speaks again it is new.
        {2000ms, {}, {{bob, "bob 1"}}, {{"own 2", std::nullopt}, {"bob 1", bob}}},
        {2100ms, {}, {{ann, "ann 3"}}, {{"ann 3", ann}}},
    };
    PresenceOutbox outbox(1s);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at.count());
        for (const auto& own : step.own) outbox.set_own(own);
        for (const auto& [origin, text] : step.relayed) outbox.relay(origin, text);
        EXPECT_EQ(outbox.take_due(t0 + step.at), step.due);
    }
}

TEST(PresenceBatch, ReadersOfOneRecordTakeTheFirstAndBatchesRoundTrip) {
    auto record = [](const char* id, const char* name) {
        return ve_collab::write_presence_message({id, name, 1.5, "", -1.0});
    };
    const std::vector<std::string> three = {record("aaaaaaaaaaaa", "Ann"), record("bbbbbbbbbbbb", "Bo"),
                                            record("cccccccccccc", "Cy")};
    const std::string batch = ve_collab::write_presence_batch(three);
    EXPECT_EQ(batch, three[0].substr(0, three[0].size() - 1) + ",\"others\":[" + three[1] + "," + three[2] + "]}");
    EXPECT_EQ(ve_collab::write_presence_batch(std::vector<std::string>{three[0]}), three[0]);
    // What an earlier version reads: the first record.
    EXPECT_EQ(ve_collab::read_presence_message(payload(batch))->name, "Ann");
    const auto all = ve_collab::read_presence_batch(payload(batch));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].name, "Cy");
    EXPECT_EQ(all[1].playhead, 1.5);
    // Entries of "others" that are no records are passed over.
    const auto odd = ve_collab::read_presence_batch(
        payload(R"({"id":"aaaaaaaaaaaa","others":[1,"x",{"name":"no id"},{"id":"dddddddddddd"}]})"));
    ASSERT_EQ(odd.size(), 2u);
    EXPECT_EQ(odd[1].id, "dddddddddddd");
    EXPECT_TRUE(ve_collab::read_presence_batch(payload("[]")).empty());
}

Bytes presence_payload(const std::string& body) {
    return ve_collab::make_edit_payload(ve_collab::EditPayloadKind::Presence, payload(body));
}

TEST(PresenceOrder, ARecordFromAnOlderStreamReplacesNoNewerOneOfTheSameParticipant) {
    auto record = [](const char* id, double playhead) {
        return ve_collab::write_presence_message({id, "x", playhead, "", -1.0});
    };
    const std::string ann = "aaaaaaaaaaaa", bob = "bbbbbbbbbbbb", cy = "cccccccccccc";
    struct Step {
        std::uint64_t stream;
        std::string body;
        std::optional<std::string> delivered;
    };
    const std::vector<Step> steps = {
        {8, record(ann.c_str(), 2), record(ann.c_str(), 2)},
        // Opened earlier, read later: Ann's newer position stays.
        {4, record(ann.c_str(), 1), std::nullopt},
        {12, ve_collab::write_presence_batch(std::vector{record(ann.c_str(), 3), record(bob.c_str(), 1)}),
         ve_collab::write_presence_batch(std::vector{record(ann.c_str(), 3), record(bob.c_str(), 1)})},
        // Of a batch only what no later stream carried goes on.
        {10, ve_collab::write_presence_batch(std::vector{record(bob.c_str(), 0), record(cy.c_str(), 1)}),
         record(cy.c_str(), 1)},
        {14, record(bob.c_str(), 2), record(bob.c_str(), 2)},
        // What is no record goes on for the receiver to refuse.
        {2, "not json", "not json"},
    };
    ve_collab::PresenceOrder order;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.stream);
        std::optional<std::string> delivered;
        order.pass(step.stream, presence_payload(step.body), [&](std::span<const std::uint8_t> fresh) {
            EXPECT_FALSE(delivered.has_value()) << "delivered twice";
            const auto view = ve_collab::read_edit_payload(fresh);
            ASSERT_TRUE(view.has_value());
            EXPECT_EQ(view->kind, ve_collab::EditPayloadKind::Presence);
            delivered.emplace(view->body.begin(), view->body.end());
        });
        EXPECT_EQ(delivered, step.delivered);
    }

    // A peer inventing ids fills no more than the bound: the oldest are forgotten.
    ve_collab::PresenceOrder bounded;
    const auto id = [](std::size_t i) { return fmt::format("{:012x}", i); };
    const std::size_t many = ve_collab::MAX_PRESENCE_ORDER_IDS + 10;
    for (std::size_t i = 0; i < many; ++i) {
        bounded.pass(100 + i, presence_payload(record(id(i).c_str(), 1)), [](auto) {});
    }
    int passed = 0;
    bounded.pass(50, presence_payload(record(id(0).c_str(), 0)), [&](auto) { ++passed; });
    EXPECT_EQ(passed, 1);  // forgotten
    bounded.pass(51, presence_payload(record(id(many - 1).c_str(), 0)), [&](auto) { ++passed; });
    EXPECT_EQ(passed, 1);  // still known, and newer
}

// Counts the presence one peer receives, newest last.
class CountingPresence final : public ve_collab::PresenceSink {
public:
    bool receive(const EndpointId&, std::span<const std::uint8_t> body) override {
        std::lock_guard lock(mutex_);
        ++count_;
        last_.assign(body.begin(), body.end());
        return false;
    }
    std::vector<std::string> presence_ids() override { return {}; }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    std::string last() const {
        std::lock_guard lock(mutex_);
        return last_;
    }

private:
    mutable std::mutex mutex_;
    std::size_t count_ = 0;
    std::string last_;
};

// A host and two joiners in one session, each joiner counting the presence it gets.
class PresenceSender : public ::testing::Test {
protected:
    void SetUp() override {
        auto folders = ve_collab_test::shared_folders(tmp.path(), {"host", "ann", "bob"});
        host = ve_collab_test::make_host(folders[0]);
        ann = ve_collab_test::make_joiner(folders[1], host);
        bob = ve_collab_test::make_joiner(folders[2], host);
        ASSERT_TRUE(eventually([&] { return host.sync->peers().size() == 2; }));
        ann.sync->route_presence(on_ann, nullptr);
        bob.sync->route_presence(on_bob, nullptr);
    }

    ve_test::TempDir tmp;
    CollabPeer host;
    CollabPeer ann;
    CollabPeer bob;
    std::shared_ptr<CountingPresence> on_ann = std::make_shared<CountingPresence>();
    std::shared_ptr<CountingPresence> on_bob = std::make_shared<CountingPresence>();
};

TEST_F(PresenceSender, AFloodOfPresenceGoesOutBoundedNewestLastAndNeverIntoTheEditChannel) {

    auto outbox = std::make_shared<PresenceOutbox>();
    auto clock = std::make_shared<ve_core::ManualSteadyClock>();
    ve_core::runtime::engine_runtime().spawn(
        ve_collab::run_presence_sender(outbox, host.sync, host.handles.running, clock, 20ms));

    // Far more settings than rounds, as fast as they come.
    constexpr int settings = 5000;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 1; i <= settings; ++i) {
        const std::string text =
            ve_collab::write_presence_message({ve_collab::presence_id(host.sync->own_id()), "Host", double(i), "", -1.0});
        outbox->set_own(text);
    }
    const auto rounds = (std::chrono::steady_clock::now() - started) / 20ms + 2;
    const std::string newest = ve_collab::write_presence_message(
        {ve_collab::presence_id(host.sync->own_id()), "Host", double(settings), "", -1.0});
    ASSERT_TRUE(eventually([&] { return on_ann->last() == newest && on_bob->last() == newest; }));
    // At most one send per round; no keep-alive (the clock stands still).
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(on_ann->count(), static_cast<std::size_t>(rounds));
    EXPECT_EQ(on_ann->last(), newest);
    // Presence went beside the edit channel, which nothing was put in.
    EXPECT_EQ(ann.sync->edits().size(), 0u);
    EXPECT_EQ(bob.sync->edits().size(), 0u);
}

TEST_F(PresenceSender, AHostPassesEachJoinersNewestRecordToTheOthersOnly) {
    // The host's own map takes joiners' records; its outbox passes them on. The
    // map's clock stands still, so that a slow run ages no entry out of it.
    auto map = std::make_shared<ve_collab::PresenceMap>(host.sync->own_id(), std::nullopt,
                                                        std::make_shared<ve_core::ManualSteadyClock>());
    auto outbox = std::make_shared<PresenceOutbox>();
    host.sync->route_presence(map, outbox);
    ve_core::runtime::engine_runtime().spawn(
        ve_collab::run_presence_sender(outbox, host.sync, host.handles.running, nullptr, 20ms));

    // Ann sends a burst of records as fast as streams open.
    const std::string ann_id = ve_collab::presence_id(ann.sync->own_id());
    std::string last;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 1; i <= 300; ++i) {
        last = ve_collab::write_presence_message({ann_id, "Ann", double(i), "", -1.0});
        ve_collab_test::run(ve_collab::broadcast_edit(
            ann.sync, ve_collab::make_edit_payload(ve_collab::EditPayloadKind::Presence, payload(last))));
    }
    ASSERT_TRUE(eventually([&] { return on_bob->last() == last; }));
    const auto rounds = (std::chrono::steady_clock::now() - started) / 20ms + 2;
    EXPECT_LE(on_bob->count(), static_cast<std::size_t>(rounds));
    // Ann is never told her own position.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(on_ann->count(), 0u);
    EXPECT_EQ(map->fresh_entries().size(), 1u);
    EXPECT_EQ(host.sync->edits().size(), 0u);
}

TEST_F(PresenceSender, AJoinersOlderStreamReadLastLeavesTheHostWithItsNewerRecord) {
    auto map = std::make_shared<ve_collab::PresenceMap>(host.sync->own_id(), std::nullopt,
                                                        std::make_shared<ve_core::ManualSteadyClock>());
    auto outbox = std::make_shared<PresenceOutbox>();
    host.sync->route_presence(map, outbox);
    const EndpointId ann_endpoint = ann.sync->own_id();
    const std::string ann_id = ve_collab::presence_id(ann_endpoint);
    auto record = [&](double playhead) { return ve_collab::write_presence_message({ann_id, "Ann", playhead, "", -1.0}); };

    // Ann opens two streams in turn and the later one is written and read first.
    const ve_collab::PeerEntry to_host = ann.sync->peers().at(0);
    ve_collab::transport::Connection connection = to_host.second;
    auto older = ve_collab_test::run(connection.open_uni());
    auto newer = ve_collab_test::run(connection.open_uni());
    ASSERT_TRUE(older.has_value() && newer.has_value());
    ve_collab_test::run(ve_collab::send_edit_to_peer(std::move(*newer), presence_payload(record(2)), to_host.first));
    auto playhead = [&]() -> std::optional<double> {
        const auto entries = map->fresh_entries();
        if (entries.size() != 1) return std::nullopt;
        return entries[0].playhead;
    };
    ASSERT_TRUE(eventually([&] { return playhead() == 2.0; }));
    ve_collab_test::run(ve_collab::send_edit_to_peer(std::move(*older), presence_payload(record(1)), to_host.first));

    // The older stream has been read once the host holds none of Ann's streams.
    std::optional<ve_collab::transport::Connection> from_ann;
    for (const auto& [id, c] : host.sync->peers()) {
        if (id == ann_endpoint) from_ann = c;
    }
    ASSERT_TRUE(from_ann.has_value());
    ASSERT_TRUE(eventually([&] { return ve_collab_test::run(from_ann->open_stream_count()) == 0; }));
    EXPECT_EQ(playhead(), 2.0);
    // And what the host passes on to the others is the newer record.
    const auto due = outbox->take_due(std::chrono::steady_clock::now());
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].record, record(2));
    EXPECT_TRUE(due[0].origin == ann_endpoint);
}

}  // namespace
