#include "ve_collab/presence_sender.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <spdlog/logger.h>

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "ve_collab/hex_text.hpp"
#include "ve_core/log.hpp"
#include "ve_core/sleeper.hpp"

namespace ve_collab {
namespace {

spdlog::logger& log() { return ve_core::log::logger("ve_collab::sync_edits"); }

// What waits for one peer, by origin (the own id for the own record).
struct PresenceLane {
    std::mutex mutex;
    std::map<EndpointId, Bytes> waiting;
    transport::Connection connection;
    bool sending = false;
};

asio::awaitable<void> drain_lane(std::shared_ptr<PresenceLane> lane, EndpointId peer) {
    for (;;) {
        std::map<EndpointId, Bytes> batch;
        transport::Connection connection;
        {
            std::lock_guard lock(lane->mutex);
            if (lane->waiting.empty()) {
                lane->sending = false;
                co_return;
            }
            batch.swap(lane->waiting);
            connection = lane->connection;
        }
        for (auto& [origin, payload] : batch) {
            auto stream = co_await connection.open_uni();
            if (!stream.has_value()) {
                // The connection is going; its receive loop takes the peer out.
                log().debug("presence to {} dropped: {}", short_peer_prefix(peer), stream.error().text());
                break;
            }
            co_await send_edit_to_peer(std::move(*stream), std::move(payload), peer);
        }
    }
}

}  // namespace

asio::awaitable<void> run_presence_sender(std::shared_ptr<PresenceOutbox> outbox, std::shared_ptr<EditSync> sync,
                                          std::shared_ptr<std::atomic<bool>> running,
                                          std::shared_ptr<const ve_core::SteadyClock> clock,
                                          std::chrono::steady_clock::duration interval) {
    auto executor = co_await asio::this_coro::executor;
    const ve_core::SteadyClock& steady = clock ? *clock : ve_core::system_steady_clock();
    const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(interval);
    std::shared_ptr<ve_core::Sleeper> sleeper = ve_core::default_sleeper();
    std::map<EndpointId, std::shared_ptr<PresenceLane>> lanes;
    while (running && running->load()) {
        co_await sleeper->sleep(pause);
        std::vector<OutgoingPresence> due = outbox->take_due(steady.now());
        const std::vector<PeerEntry> peers = sync->peers();
        std::set<EndpointId> connected;
        for (const PeerEntry& peer : peers) connected.insert(peer.first);
        std::erase_if(lanes, [&](const auto& lane) { return !connected.contains(lane.first); });
        if (due.empty()) continue;
        for (const auto& [id, connection] : peers) {
            std::shared_ptr<PresenceLane>& lane = lanes[id];
            if (!lane) lane = std::make_shared<PresenceLane>();
            bool start = false;
            {
                std::lock_guard lock(lane->mutex);
                lane->connection = connection;
                for (const OutgoingPresence& item : due) {
                    if (item.origin == id) continue;
                    lane->waiting.insert_or_assign(item.origin.value_or(sync->own_id()), item.payload);
                }
                if (!lane->sending && !lane->waiting.empty()) lane->sending = start = true;
            }
            if (start) asio::co_spawn(executor, drain_lane(lane, id), asio::detached);
        }
    }
}

}  // namespace ve_collab
