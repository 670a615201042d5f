/*
 * Sends presence to the connected peers at a fixed interval without letting a slow peer hold up
 * the others. Each round, run_presence_sender takes what is due from the outbox and puts it in one
 * lane per peer. A lane has at most one drain_lane coroutine, which empties it in batches, one
 * stream per payload. While that coroutine is busy, newer records replace waiting ones of the same
 * origin, so a backlog is bounded by the number of origins.
 */
#include "ve_collab/presence_sender.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <spdlog/logger.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "ve_collab/edit_payload.hpp"
#include "ve_collab/hex_text.hpp"
#include "ve_collab/presence.hpp"
#include "ve_core/log.hpp"
#include "ve_core/sleeper.hpp"

namespace ve_collab {
namespace {

spdlog::logger& log() { return ve_core::log::logger("ve_collab::sync_edits"); }

// What waits for one peer, by origin (the own id for the own record).
struct PresenceLane {
    // Guards all the other fields, which the sender loop and drain_lane share.
    std::mutex mutex;
    std::map<EndpointId, std::string> waiting;
    transport::Connection connection;
    bool sending = false;
    // Which record leads the next batch: a peer that reads only the leading one
    // (an earlier version) still hears of everybody in turn.
    std::size_t turn = 0;
};

// The kind-1 payloads that carry `records`, as few as PRESENCE_BATCH_BYTES allows.
std::vector<Bytes> batch_payloads(std::vector<std::string> records) {
    std::vector<Bytes> out;
    std::vector<std::string> batch;
    std::size_t size = 0;
    auto flush = [&] {
        if (batch.empty()) return;
        const std::string text = write_presence_batch(batch);
        out.push_back(make_edit_payload(
            EditPayloadKind::Presence, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
        batch.clear();
        size = 0;
    };
    for (std::string& record : records) {
        // The extra byte counted per record is its comma. With a limit of 100, records of 60 and
        // 30 bytes share a batch (counted as 92) and one of 20 starts the next. A record above the
        // limit gets a batch of its own.
        if (!batch.empty() && size + record.size() > PRESENCE_BATCH_BYTES) flush();
        size += record.size() + 1;
        batch.push_back(std::move(record));
    }
    flush();
    return out;
}

asio::awaitable<void> drain_lane(std::shared_ptr<PresenceLane> lane, EndpointId peer) {
    for (;;) {
        std::vector<std::string> records;
        transport::Connection connection;
        {
            std::lock_guard lock(lane->mutex);
            if (lane->waiting.empty()) {
                // Cleared under the same lock that found the lane empty. The sender loop thus
                // either adds its record before this check, or sees that it must start a new
                // coroutine; no record is left behind.
                lane->sending = false;
                co_return;
            }
            for (auto& [origin, record] : lane->waiting) records.push_back(std::move(record));
            lane->waiting.clear();
            // With three records a, b and c, successive turns lead with a, b and c. The map is not
            // empty here, so the remainder is defined.
            std::rotate(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(lane->turn++ % records.size()),
                        records.end());
            // Copied together with the records, as the loop may replace the lane's connection
            // while this batch is being sent.
            connection = lane->connection;
        }
        for (Bytes& payload : batch_payloads(std::move(records))) {
            auto stream = co_await connection.open_uni();
            if (!stream.has_value()) {
                // The connection is going; its receive loop takes the peer out.
                log().debug("presence to {} dropped: {}", short_peer_prefix(peer), stream.error().text());
                // The rest of this batch is given up, but the outer loop goes on with whatever has
                // come into the lane since.
                break;
            }
            co_await send_edit_to_peer(std::move(*stream), std::move(payload), peer);
        }
    }
}

}  // namespace

// Runs until the flag is cleared, and ends at once if the flag is null. A null clock means the
// system's steady clock.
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
        // Taken even when nobody is connected. A peer that joins later gets an unchanged own
        // record with the next keep-alive.
        std::vector<OutgoingPresence> due = outbox->take_due(steady.now());
        const std::vector<PeerEntry> peers = sync->peers();
        std::set<EndpointId> connected;
        for (const PeerEntry& peer : peers) connected.insert(peer.first);
        // A coroutine still draining a removed lane holds its own reference and can finish.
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
                    // A joiner does not get its own record back. The own record has no origin and
                    // goes to every peer.
                    if (item.origin == id) continue;
                    lane->waiting.insert_or_assign(item.origin.value_or(sync->own_id()), item.record);
                }
                // Set here, before the coroutine runs, so that the next round cannot start a
                // second one for this lane.
                if (!lane->sending && !lane->waiting.empty()) lane->sending = start = true;
            }
            if (start) asio::co_spawn(executor, drain_lane(lane, id), asio::detached);
        }
    }
}

}  // namespace ve_collab
