#pragma once
// Keeping one live project document in step between connected copies: every
// message goes on a new unidirectional stream per peer, its first byte telling
// edit payload from version-control message. The receive side hands what
// arrives to two channels; the update tasks export, send and import.
#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "ve_collab/async_queue.hpp"
#include "ve_collab/byte_budget.hpp"
#include "ve_collab/collab_error.hpp"
#include "ve_collab/edit_payload.hpp"
#include "ve_collab/endpoint_id.hpp"
#include "ve_collab/notice_delivery.hpp"
#include "ve_collab/presence_outbox.hpp"
#include "ve_collab/presence_sink.hpp"
#include "ve_collab/project_link.hpp"
#include "ve_collab/transport/connection.hpp"
#include "ve_collab/vcs_message.hpp"
#include "ve_core/expected.hpp"

namespace ve_collab {

inline constexpr std::size_t EDIT_CHANNEL_CAPACITY = 1000;
inline constexpr std::size_t VCS_CHANNEL_CAPACITY = 100;
inline constexpr std::chrono::milliseconds BROADCAST_INTERVAL{400};
inline constexpr std::uint64_t FULL_RESEND_TICKS = 38;
inline constexpr std::chrono::milliseconds RECEIVER_IDLE_WAIT{60};
// Bodies of one connection read at the same time.
inline constexpr std::size_t EDIT_BODIES_IN_FLIGHT = 4;
inline constexpr std::size_t VCS_BODIES_IN_FLIGHT = 1;
// Room a read takes before it starts: a body's limit, and for a version-control
// message also the decoded copy made while the body is still held.
inline constexpr std::size_t EDIT_READ_ROOM = MAX_EDIT_PAYLOAD;
inline constexpr std::size_t VCS_READ_ROOM = 2 * MAX_VCS_PAYLOAD;
// What one connection's bodies may hold at once, whether being read, decoded or
// waiting in a channel until consumed. A read starts only when its room is free;
// otherwise the stream waits unread and the transport's flow control holds the
// peer back, so nothing is dropped and one peer cannot make us hold more.
inline constexpr std::size_t PEER_EDIT_BYTES = EDIT_BODIES_IN_FLIGHT * EDIT_READ_ROOM;
inline constexpr std::size_t PEER_VCS_BYTES = VCS_BODIES_IN_FLIGHT * VCS_READ_ROOM;
// Presence bodies are read apart from edits, in room of their own: a record is
// small, and reading one never waits behind a document update.
inline constexpr std::size_t PRESENCE_BODIES_IN_FLIGHT = 8;
inline constexpr std::size_t PEER_PRESENCE_BYTES = PRESENCE_BODIES_IN_FLIGHT * MAX_PRESENCE_BODY;

// A received edit payload and the peer it came from. `held` is the room the
// payload takes in its peer's budget, given back when the item is destroyed.
struct ReceivedEdit {
    EndpointId from{};
    Bytes payload;
    HeldBytes held{};
};

// A decoded version-control message and the peer it came from, holding room in
// its peer's budget like a `ReceivedEdit`.
struct ReceivedVcs {
    EndpointId from{};
    VcsMessage message;
    HeldBytes held{};
};

using PeerEntry = std::pair<EndpointId, transport::Connection>;

class EditSync {
public:
    explicit EditSync(const EndpointId& own_id);
    static std::shared_ptr<EditSync> create(const EndpointId& own_id) { return std::make_shared<EditSync>(own_id); }
    EditSync(const EditSync&) = delete;
    EditSync& operator=(const EditSync&) = delete;

    const EndpointId& own_id() const noexcept { return own_id_; }

    // Replaces an older connection of the same peer.
    void add_peer(const EndpointId& id, transport::Connection connection);
    // Removes the peer only while its entry still holds `connection`.
    bool remove_peer(const EndpointId& id, const transport::Connection& connection);
    std::vector<PeerEntry> peers() const;

    // Counts broadcasts; only logs show it.
    std::uint64_t next_sequence();
    std::uint64_t sequence() const;

    AsyncQueue<ReceivedEdit>& edits() noexcept { return edits_; }
    AsyncQueue<ReceivedVcs>& vcs_messages() noexcept { return vcs_; }

    // Where received presence goes: the session's presence map and, on a host,
    // the outbox that passes a joiner's record on to the others. Presence that
    // arrives before a route is set is dropped; the next record replaces it.
    void route_presence(std::shared_ptr<PresenceSink> sink, std::shared_ptr<PresenceOutbox> relay);
    // Hands a kind-1 payload from `from` to the route.
    void deliver_presence(const EndpointId& from, std::span<const std::uint8_t> payload);

private:
    EndpointId own_id_;
    mutable std::mutex mutex_;
    std::map<EndpointId, transport::Connection> peers_;
    std::shared_ptr<PresenceSink> presence_sink_;
    std::shared_ptr<PresenceOutbox> presence_relay_;
    std::uint64_t sequence_ = 0;
    AsyncQueue<ReceivedEdit> edits_{EDIT_CHANNEL_CAPACITY};
    AsyncQueue<ReceivedVcs> vcs_{VCS_CHANNEL_CAPACITY};
};

// Sends `payload` to every peer on a stream of its own; failures are logged per peer.
asio::awaitable<void> broadcast_edit(std::shared_ptr<EditSync> sync, Bytes payload);

// Passes a payload received from `from` on to every other peer, at once.
asio::awaitable<void> forward_edit(std::shared_ptr<EditSync> sync, Bytes payload, EndpointId from);

// Writes one edit stream and finishes it without waiting for the peer.
asio::awaitable<void> send_edit_to_peer(transport::SendStream stream, Bytes payload, EndpointId peer);

// Sends an encoded version-control message on a stream of its own and waits for the
// peer's acknowledgement; whether it came. Failures are logged.
asio::awaitable<bool> send_vcs_to_peer(transport::Connection connection, EndpointId id,
                                       std::shared_ptr<const Bytes> encoded);

// The message for every connected peer at once, not yet sent: a peer that does
// not answer holds up none of the others.
PeerNotice vcs_notice(std::shared_ptr<EditSync> sync, const VcsMessage& message);

// Sends the message to one peer after the other, each waiting for the peer's
// acknowledgement; the number of peers that acknowledged it. Fails only when
// the message cannot be encoded.
asio::awaitable<ve_core::expected<std::size_t, CollabError>> broadcast_vcs(std::shared_ptr<EditSync> sync,
                                                                          VcsMessage message);

// Serves the streams one peer opens until its connection ends, then takes the
// peer out of the table unless a newer connection replaced it. What the peer's
// bodies hold, read or queued, stays within PEER_EDIT_BYTES and PEER_VCS_BYTES.
// Presence goes straight to the session's route, never into the edit channel,
// so document updates never wait behind it; a record never replaces one of the
// same participant that came on a later stream.
asio::awaitable<void> run_edit_receive_loop(transport::Connection connection, EndpointId peer,
                                            std::shared_ptr<EditSync> sync);

// The shared parts of the active session the update tasks follow. Without a
// `running` flag the tasks end at once; revision and presence may be absent.
struct UpdateTaskHandles {
    std::shared_ptr<std::atomic<bool>> running;
    std::shared_ptr<std::atomic<std::uint64_t>> revision;  // one step per batch that changed the document
    std::shared_ptr<PresenceSink> presence;
    // Batches that changed the document; unlike the revision, never moved by media.
    std::shared_ptr<std::atomic<std::uint64_t>> document_changes;
};

struct UpdateTiming {
    std::chrono::steady_clock::duration interval = BROADCAST_INTERVAL;
    std::chrono::steady_clock::duration receiver_wait = RECEIVER_IDLE_WAIT;
    std::uint64_t full_every = FULL_RESEND_TICKS;
};

// Every interval, sends the live document's updates peers have not had: all of
// them every `full_every`-th tick and on the tick after a new presence id or a
// newly connected peer shows up (a joiner starts from nothing of the project).
asio::awaitable<void> run_update_broadcaster(std::shared_ptr<ProjectLink> project, UpdateTaskHandles handles,
                                             std::shared_ptr<EditSync> sync, UpdateTiming timing = {});

// Imports what peers send, in arrival order and in batches: one revision step per
// batch that changed the document. Updates that changed it go on to the other peers.
asio::awaitable<void> run_update_receiver(std::shared_ptr<ProjectLink> project, UpdateTaskHandles handles,
                                          std::shared_ptr<EditSync> sync, UpdateTiming timing = {});

}  // namespace ve_collab
