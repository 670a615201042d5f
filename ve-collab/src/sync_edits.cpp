/*
 * Moves edits, presence and VCS messages between this endpoint and its peers, one unidirectional
 * stream per message, opened by a type byte. run_edit_receive_loop accepts a peer's streams and
 * spawns a handler for each, which reads the body under that peer's byte budgets. Updates and VCS
 * messages then go into EditSync's queues, while presence goes straight to the sink. On the other
 * side run_update_broadcaster exports the document on a timer and sends it out, and
 * run_update_receiver imports queued updates and forwards those that changed something. EditSync
 * is shared by these coroutines, and its mutex guards the peer map, the presence routes and the
 * sequence number.
 */
#include "ve_collab/sync_edits.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <spdlog/logger.h>

#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ve_collab/hex_text.hpp"
#include "ve_collab/presence.hpp"
#include "ve_collab/presence_order.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"

namespace ve_collab {
namespace {

spdlog::logger& log() { return ve_core::log::logger("ve_collab::sync_edits"); }

std::string prefix(const EndpointId& id) { return short_peer_prefix(id); }

// Room for the bodies of one connection, by stream type, and which of its
// streams last carried each participant's presence.
struct PeerBudgets {
    // The stream types draw on separate budgets, so a peer whose edits have used up their room can
    // still get presence and VCS messages through.
    ByteBudget edits{PEER_EDIT_BYTES};
    ByteBudget vcs{PEER_VCS_BYTES};
    ByteBudget presence{PEER_PRESENCE_BYTES};
    PresenceOrder presence_order;
    // Called when the receive loop ends. A handler still waiting in read_body then gets no room
    // and returns without a body.
    void close() {
        edits.close();
        vcs.close();
        presence.close();
    }
};

// Opens one stream per peer and hands each its own copy of the payload.
asio::awaitable<void> send_to_peers(const std::vector<PeerEntry>& peers, const Bytes& payload) {
    // Opening a stream is awaited peer by peer, but the writes run in coroutines of their own, so
    // a peer that reads slowly doesn't hold up the rest.
    auto executor = co_await asio::this_coro::executor;
    for (const auto& [id, connection] : peers) {
        // The entry is const and open_uni is not, so it is called on a copy, which refers to the
        // same connection state.
        transport::Connection conn = connection;
        auto stream = co_await conn.open_uni();
        if (!stream.has_value()) {
            log().warn("Failed to open stream to {}: {}", prefix(id), stream.error().text());
            // A peer whose stream can't be opened is skipped, and the loop goes on to the next
            // one.
            continue;
        }
        // The spawned coroutine outlives this call, so it takes the stream, the payload and the id
        // by value. Passing references here would leave it reading freed memory.
        asio::co_spawn(executor, send_edit_to_peer(std::move(*stream), payload, id), asio::detached);
    }
}

// A body read whole, and the room it holds in its peer's budget.
struct HeldBody {
    Bytes bytes;
    HeldBytes held;
};

// The rest of the stream, read once `room` bytes of `budget` are free; none, with
// the failure logged, when the body (`already` bytes of it read before) cannot be
// read whole within `limit`. The room is kept whole: the caller shrinks it to
// what stays held.
asio::awaitable<std::optional<HeldBody>> read_body(transport::RecvStream& stream, ByteBudget& budget,
                                                   std::size_t room, std::size_t limit, std::string_view what,
                                                   std::size_t already = 0) {
    // Waiting here, before more of the body is taken off the stream, is what bounds the memory one
    // peer can occupy: the bytes stay in the transport until earlier bodies give their room back.
    std::optional<HeldBytes> held = co_await budget.take(room);
    if (!held) co_return std::nullopt;
    // Bytes the caller has already consumed count towards the limit: with a limit of 1000 and
    // `already` 1, the rest may be 999 bytes long. The subtraction is unsigned, so `already` must
    // not exceed `limit`.
    auto read = co_await stream.read_to_end(limit - already);
    if (!read.has_value()) {
        // A body over the limit is told by the limit of the whole body.
        const transport::TransportError error = read.error().kind() == transport::TransportErrorKind::StreamTooLong
                                                    ? transport::TransportError::stream_too_long(limit)
                                                    : read.error();
        log().warn("Failed to read {}: {}", what, error.text());
        co_return std::nullopt;
    }
    co_return HeldBody{std::move(*read), std::move(*held)};
}

// Reads the kind byte alone, then picks the budget and limit for the rest from it. Presence is
// delivered from here and other kinds are queued for run_update_receiver, which also does the full
// parsing.
asio::awaitable<void> handle_edit_body(transport::RecvStream stream, EndpointId peer, std::shared_ptr<EditSync> sync,
                                       std::shared_ptr<PeerBudgets> budgets) {
    // The kind byte decides where the body goes before any of it is read.
    auto first = co_await stream.read_chunk(1);
    if (!first.has_value()) {
        log().warn("Failed to read edit: {}", first.error().text());
        co_return;
    }
    if (!*first) {
        // An empty payload, which the receiver passes over.
        ReceivedEdit empty{peer, {}, {}};
        co_await sync->edits().push(std::move(empty));
        co_return;
    }
    const std::uint8_t kind = (**first)[0];
    // Presence has its own small limit and skips the edit queue, so it doesn't wait behind updates
    // that are still to be imported.
    if (kind == static_cast<std::uint8_t>(EditPayloadKind::Presence)) {
        std::optional<HeldBody> body =
            co_await read_body(stream, budgets->presence, MAX_PRESENCE_BODY, MAX_PRESENCE_BODY, "presence", 1);
        if (!body) co_return;
        // Put back in front because deliver_presence runs read_edit_payload on the whole payload,
        // kind byte included.
        body->bytes.insert(body->bytes.begin(), kind);
        // The callback captures `sync` and `peer` by reference, which holds because both live in
        // this coroutine's frame. The body and its room are released when the coroutine ends.
        budgets->presence_order.pass(stream.id(), body->bytes, [&](std::span<const std::uint8_t> fresh) {
            sync->deliver_presence(peer, fresh);
        });
        co_return;
    }
    // The full read room is taken up front because the body's length isn't known until it has been
    // read. The surplus goes back at shrink_to below.
    std::optional<HeldBody> body =
        co_await read_body(stream, budgets->edits, EDIT_READ_ROOM, MAX_EDIT_PAYLOAD, "edit", 1);
    if (!body) co_return;
    body->bytes.insert(body->bytes.begin(), kind);
    // The payload keeps room for its bytes until the receiver is done with it.
    body->held.shrink_to(body->bytes.size());
    // Named first: a temporary inside a co_await expression is not safe with every compiler.
    ReceivedEdit edit{peer, std::move(body->bytes), std::move(body->held)};
    co_await sync->edits().push(std::move(edit));
}

// Reads and decodes one VCS message and queues it with its room. Unlike an edit it has no kind
// byte to read first, so the whole limit applies to what follows the stream type.
asio::awaitable<void> handle_vcs_body(transport::RecvStream stream, EndpointId peer, std::shared_ptr<EditSync> sync,
                                      std::shared_ptr<PeerBudgets> budgets) {
    std::optional<HeldBody> body =
        co_await read_body(stream, budgets->vcs, VCS_READ_ROOM, MAX_VCS_PAYLOAD, "VCS message");
    if (!body) co_return;
    log().info("[edit_sync] received VCS payload ({} bytes) from {}", body->bytes.size(), prefix(peer));
    auto decoded = decode_vcs_message(body->bytes);
    if (!decoded.has_value()) {
        log().warn(
            "[edit_sync] FAILED to parse VCS message ({} bytes): {} — likely binary skew (peer using older "
            "VcsMessage enum)",
            body->bytes.size(), decoded.error().text());
        // The message is dropped and its room is freed as `body` goes out of scope. The connection
        // and its other streams carry on.
        co_return;
    }
    log().info("[edit_sync] parsed VCS message: {}", vcs_message_name(*decoded));
    // The decoded message is charged at the size of the bytes it came from, which
    // covers its strings and byte fields; lists of many tiny entries take more.
    HeldBytes held = std::move(body->held);
    held.shrink_to(body->bytes.size());
    body.reset();
    ReceivedVcs message{peer, std::move(*decoded), std::move(held)};
    co_await sync->vcs_messages().push(std::move(message));
}

// Entry point for one accepted stream. It runs detached, so it shares ownership of `sync` and
// `budgets` and handles failures by logging and returning. The first byte picks the handler, and
// the stream moves on with that byte already consumed.
asio::awaitable<void> handle_stream(transport::RecvStream stream, EndpointId peer, std::shared_ptr<EditSync> sync,
                                    std::shared_ptr<PeerBudgets> budgets) {
    auto type = co_await stream.read_exact(1);
    if (!type.has_value()) {
        log().warn("Failed to read stream type: {}", type.error().text());
        co_return;
    }
    switch ((*type)[0]) {
        case EDIT_STREAM_TYPE:
            co_await handle_edit_body(std::move(stream), peer, std::move(sync), std::move(budgets));
            break;
        case VCS_STREAM_TYPE:
            co_await handle_vcs_body(std::move(stream), peer, std::move(sync), std::move(budgets));
            break;
        default:
            // An unknown type ends this stream alone. Returning destroys the RecvStream, whose
            // destructor tells the connection that the handle is gone.
            log().warn("Unknown stream type: 0x{:02x}", (*type)[0]);
            break;
    }
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    std::error_code ignored;
    // An error such as a cancelled timer lands in `ignored` instead of being thrown out of the
    // caller's loop.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace

EditSync::EditSync(const EndpointId& own_id) : own_id_(own_id) {}

// A peer that connects again replaces its earlier entry, so the map holds at most one connection
// per id, the latest one added.
void EditSync::add_peer(const EndpointId& id, transport::Connection connection) {
    std::lock_guard lock(mutex_);
    peers_.insert_or_assign(id, std::move(connection));
}

// Removes the peer only if the entry still refers to this very connection. When a peer reconnects
// before the old receive loop has ended, add_peer has already stored the new connection, and the
// old loop's late call must leave it in place. Returns whether an entry was removed.
bool EditSync::remove_peer(const EndpointId& id, const transport::Connection& connection) {
    std::lock_guard lock(mutex_);
    auto it = peers_.find(id);
    if (it == peers_.end() || it->second.state() != connection.state()) return false;
    peers_.erase(it);
    return true;
}

// Both pointers change under one lock, and deliver_presence copies both under the same lock, so it
// can't pair a new sink with an old relay. A null sink turns delivery off, and a null relay turns
// off just the passing on.
void EditSync::route_presence(std::shared_ptr<PresenceSink> sink, std::shared_ptr<PresenceOutbox> relay) {
    std::lock_guard lock(mutex_);
    presence_sink_ = std::move(sink);
    presence_relay_ = std::move(relay);
}

// Hands a presence payload to the sink and, if the sink accepts it and a relay is set, passes it
// on to the others. Payloads that don't parse or are of another kind are ignored.
void EditSync::deliver_presence(const EndpointId& from, std::span<const std::uint8_t> payload) {
    std::shared_ptr<PresenceSink> sink;
    std::shared_ptr<PresenceOutbox> relay;
    {
        std::lock_guard lock(mutex_);
        // Copied out so that the sink and the relay are called without the mutex held. They may
        // then call back into EditSync without deadlocking, and the copies keep them alive if
        // route_presence swaps them meanwhile.
        sink = presence_sink_;
        relay = presence_relay_;
    }
    auto view = read_edit_payload(payload);
    if (!sink || !view || view->kind != EditPayloadKind::Presence) return;
    // The order of the test matters: the sink receives the presence even when there is no relay,
    // and a record it refuses goes no further.
    if (!sink->receive(from, view->body) || !relay) return;
    // Passed on as the record alone, written afresh: nothing else the joiner put
    // in its message goes on to the others.
    if (auto record = read_presence_message(view->body)) relay->relay(from, write_presence_message(*record));
}

// Returns a copy, so callers can await sends while walking it without holding the mutex. A peer
// removed after the copy may still be tried, and that send then fails and is logged.
std::vector<PeerEntry> EditSync::peers() const {
    std::lock_guard lock(mutex_);
    return {peers_.begin(), peers_.end()};
}

// Increments and reads under one lock, so two concurrent broadcasts can't get the same number.
std::uint64_t EditSync::next_sequence() {
    std::lock_guard lock(mutex_);
    return ++sequence_;
}

std::uint64_t EditSync::sequence() const {
    std::lock_guard lock(mutex_);
    return sequence_;
}

// Sends the payload to the peers connected at this moment. It returns once the streams are opened
// and the writes spawned, so the log line doesn't mean that the peers have received the bytes.
asio::awaitable<void> broadcast_edit(std::shared_ptr<EditSync> sync, Bytes payload) {
    const std::uint64_t seq = sync->next_sequence();
    const std::vector<PeerEntry> peers = sync->peers();
    co_await send_to_peers(peers, payload);
    log().debug("Broadcast edit seq={} ({} bytes)", seq, payload.size());
}

asio::awaitable<void> forward_edit(std::shared_ptr<EditSync> sync, Bytes payload, EndpointId from) {
    std::vector<PeerEntry> others = sync->peers();
    // The sender already has this update, so it is left out of the round.
    std::erase_if(others, [&from](const PeerEntry& p) { return p.first == from; });
    co_await send_to_peers(others, payload);
}

// Writes the type byte, then the payload, then ends the stream, which is how the receiver's
// read_to_end learns that the body is complete. On an early return the stream's destructor lets go
// of the handle instead.
asio::awaitable<void> send_edit_to_peer(transport::SendStream stream, Bytes payload, EndpointId peer) {
    const std::uint8_t type = EDIT_STREAM_TYPE;
    const std::span<const std::uint8_t> type_byte(&type, 1);
    if (auto r = co_await stream.write_all(type_byte); !r.has_value()) {
        log().warn("Failed to send edit type to {}: {}", prefix(peer), r.error().text());
        co_return;
    }
    if (auto r = co_await stream.write_all(payload); !r.has_value()) {
        log().warn("Failed to send edit to {}: {}", prefix(peer), r.error().text());
        co_return;
    }
    (void)co_await stream.finish();
}

// Sends one message and waits for the peer's side of the outcome, so the caller learns more than
// that the bytes were written. The encoded bytes are shared and const, so sends to several peers
// use a single copy.
asio::awaitable<bool> send_vcs_to_peer(transport::Connection connection, EndpointId id,
                                       std::shared_ptr<const Bytes> encoded) {
    const std::uint8_t type = VCS_STREAM_TYPE;
    auto stream = co_await connection.open_uni();
    if (!stream.has_value()) {
        log().warn("[edit_sync] open_uni to {} failed: {}", prefix(id), stream.error().text());
        co_return false;
    }
    const std::span<const std::uint8_t> type_byte(&type, 1);
    if (auto r = co_await stream->write_all(type_byte); !r.has_value()) {
        log().warn("[edit_sync] write type to {} failed: {}", prefix(id), r.error().text());
        co_return false;
    }
    if (auto r = co_await stream->write_all(*encoded); !r.has_value()) {
        log().warn("[edit_sync] write body to {} failed: {}", prefix(id), r.error().text());
        co_return false;
    }
    if (auto r = co_await stream->finish(); !r.has_value()) {
        log().warn("[edit_sync] finish to {} failed: {}", prefix(id), r.error().text());
        co_return false;
    }
    auto outcome = co_await stream->stopped();
    log().info("[edit_sync] sent VCS message ({} bytes) to {}", encoded->size(), prefix(id));
    // True when the wait succeeded and brought no stop code. A peer that stopped the stream with a
    // code, or a connection that failed meanwhile, counts as not delivered.
    co_return outcome.has_value() && !outcome->has_value();
}

// Encodes the message and fixes the list of recipients now, but leaves the sending to the returned
// task. An asio awaitable doesn't start until it is awaited or spawned, so nothing goes out before
// the caller runs it. Peers that connect in between are not included.
PeerNotice vcs_notice(std::shared_ptr<EditSync> sync, const VcsMessage& message) {
    auto encoded = std::make_shared<const Bytes>(encode_vcs_message(message));
    std::vector<PeerEntry> peers = sync->peers();
    if (peers.empty()) {
        log().warn("[edit_sync] broadcast_vcs: no peers connected; {} bytes dropped", encoded->size());
    } else {
        log().info("[edit_sync] broadcast_vcs: sending {} bytes to {} peer(s)", encoded->size(), peers.size());
    }
    std::vector<std::string> names;
    names.reserve(peers.size());
    // Built in the order of `peers`, because the task pairs names[i] with to[i].
    for (const auto& [id, connection] : peers) names.push_back(short_peer_id(id));
    // Takes the names before they are moved into the task below. The delivery is shared between
    // the caller's notice and the sends, which report into it by these same names.
    auto delivery = std::make_shared<NoticeDelivery>(names);
    auto task = [](std::vector<PeerEntry> to, std::vector<std::string> names, std::shared_ptr<const Bytes> bytes,
                   std::shared_ptr<NoticeDelivery> delivery) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        for (std::size_t i = 0; i < to.size(); ++i) {
            // These lambdas capture nothing and take what they need as parameters. Parameters are
            // kept in the coroutine frame, whereas captures would stay in the lambda object, which
            // is gone by the time the coroutine runs on.
            auto one = [](PeerEntry peer, std::string name, std::shared_ptr<const Bytes> bytes,
                          std::shared_ptr<NoticeDelivery> delivery) -> asio::awaitable<void> {
                if (co_await send_vcs_to_peer(peer.second, peer.first, std::move(bytes))) {
                    delivery->taken(name);
                } else {
                    delivery->missed(name);
                }
            };
            // One coroutine per peer, so waiting for one peer's answer doesn't delay the others.
            asio::co_spawn(executor, one(to[i], names[i], bytes, delivery), asio::detached);
        }
    }(std::move(peers), std::move(names), std::move(encoded), delivery);
    return PeerNotice{std::move(delivery), std::move(task)};
}

// Sends to the peers one after another and returns how many took the message: with three peers,
// one of which stops the stream with a code, the result is 2. Each send waits for its outcome, so
// a slow peer delays those behind it. No peers gives 0, not an error.
asio::awaitable<ve_core::expected<std::size_t, CollabError>> broadcast_vcs(std::shared_ptr<EditSync> sync,
                                                                          VcsMessage message) {
    const auto encoded = std::make_shared<const Bytes>(encode_vcs_message(message));
    const std::vector<PeerEntry> peers = sync->peers();
    if (peers.empty()) {
        log().warn("[edit_sync] broadcast_vcs: no peers connected; {} bytes dropped", encoded->size());
        co_return std::size_t{0};
    }
    log().info("[edit_sync] broadcast_vcs: sending {} bytes to {} peer(s)", encoded->size(), peers.size());
    std::size_t acknowledged = 0;
    for (const auto& [id, connection] : peers) {
        if (co_await send_vcs_to_peer(connection, id, encoded)) ++acknowledged;
    }
    co_return acknowledged;
}

// Runs for as long as the connection lasts. The budgets are created here, once per connection, and
// shared with the handlers, which may outlive the loop.
asio::awaitable<void> run_edit_receive_loop(transport::Connection connection, EndpointId peer,
                                            std::shared_ptr<EditSync> sync) {
    log().info("Started receive loop for peer {}", short_peer_id(peer));
    auto executor = co_await asio::this_coro::executor;
    auto budgets = std::make_shared<PeerBudgets>();
    for (;;) {
        auto stream = co_await connection.accept_uni();
        if (!stream.has_value()) {
            log().info("Peer {} disconnected: {}", prefix(peer), stream.error().text());
            break;
        }
        // Handlers run side by side, so a long body doesn't block the next stream. It also means
        // that messages can reach the queues in a different order from the one their streams were
        // opened in.
        asio::co_spawn(executor, handle_stream(std::move(*stream), peer, sync, budgets), asio::detached);
    }
    // Streams still waiting for room end with the connection; what was queued
    // keeps its room until consumed.
    budgets->close();
    sync->remove_peer(peer, connection);
}

// On each tick exports either what is new or the whole document and broadcasts it. The flag is
// checked before the sleep, so after a stop the current round still finishes.
asio::awaitable<void> run_update_broadcaster(std::shared_ptr<ProjectLink> project, UpdateTaskHandles handles,
                                             std::shared_ptr<EditSync> sync, UpdateTiming timing) {
    auto& runtime = ve_core::runtime::engine_runtime();
    std::uint64_t tick = 0;
    std::set<std::string> seen_presence_ids;
    std::set<EndpointId> connected;
    while (handles.running && handles.running->load()) {
        co_await sleep_for(timing.interval);
        ++tick;
        // With full_every at 10, ticks 10, 20 and so on send the whole document. Zero turns these
        // periodic full sends off and also guards the modulo against division by zero.
        bool full = timing.full_every != 0 && tick % timing.full_every == 0;
        // A peer that connected since the last tick, or came back, has none of the
        // document yet: it gets all of it now rather than at the next full tick.
        std::set<EndpointId> now_connected;
        for (const PeerEntry& peer : sync->peers()) {
            if (!connected.contains(peer.first)) full = true;
            now_connected.insert(peer.first);
        }
        // Replaced rather than merged, so a peer missing at one tick counts as new when it is back
        // at a later one. The set starts empty, so the first tick that finds a peer is a full one.
        connected = std::move(now_connected);
        if (handles.presence) {
            for (std::string& id : handles.presence->presence_ids()) {
                // insert reports true just the first time an id is seen, so a new participant
                // triggers one full export. Ids are not removed from the set, so one that leaves
                // and returns doesn't trigger another.
                if (seen_presence_ids.insert(std::move(id)).second) full = true;
            }
        }
        // An export that throws is a broken document: the task ends, and its death
        // fails the session instead of leaving it shown live while nothing is sent.
        auto export_update = [project, full]() -> std::optional<Bytes> { return project->export_update(full); };
        std::optional<Bytes> update = co_await ve_core::runtime::run_blocking(runtime, std::move(export_update));
        // Nothing to send on this tick. The peer and presence sets are already updated by then.
        if (!update) continue;
        Bytes payload = make_edit_payload(EditPayloadKind::Update, *update);
        co_await broadcast_edit(sync, std::move(payload));
    }
}

// Takes queued edits in batches, imports them in one call and forwards those that changed the
// document. The wait in pop_for is bounded, so the running flag is looked at again even when no
// edits arrive.
asio::awaitable<void> run_update_receiver(std::shared_ptr<ProjectLink> project, UpdateTaskHandles handles,
                                          std::shared_ptr<EditSync> sync, UpdateTiming timing) {
    auto& runtime = ve_core::runtime::engine_runtime();
    while (handles.running && handles.running->load()) {
        std::optional<ReceivedEdit> first = co_await sync->edits().pop_for(timing.receiver_wait);
        if (!first) continue;
        std::vector<ReceivedEdit> batch;
        batch.push_back(std::move(*first));
        // Takes whatever else is already queued, in order and without waiting, so a lone edit is
        // handled at once and a burst becomes one batch.
        for (ReceivedEdit& more : sync->edits().drain()) batch.push_back(std::move(more));

        // Presence (which the stream handlers route before it gets here) is taken at
        // once; the updates are imported together, so that a burst costs the
        // working file one durable write.
        std::vector<ReceivedEdit> updates;
        for (ReceivedEdit& queued : batch) {
            // Taken out of the batch so that what is not kept gives its bytes and its
            // room in the sender's budget back at once.
            ReceivedEdit edit = std::move(queued);
            auto view = read_edit_payload(edit.payload);
            if (!view) continue;
            if (view->kind == EditPayloadKind::Presence) {
                sync->deliver_presence(edit.from, edit.payload);
                continue;
            }
            updates.push_back(std::move(edit));
        }
        if (updates.empty()) continue;
        std::vector<std::span<const std::uint8_t>> bodies;
        // The spans point into the payloads held by `updates`, so that vector must stay unchanged
        // until the import has returned. The unchecked dereference relies on the loop above having
        // kept only payloads that parse.
        for (const ReceivedEdit& u : updates) bodies.push_back(read_edit_payload(u.payload)->body);
        auto import_all = [project, bodies]() -> std::vector<ve_core::expected<bool, std::string>> {
            try {
                return project->import_updates(bodies);
            } catch (const std::exception& e) {
                return {bodies.size(), ve_core::unexpected(std::string(e.what()))};
            }
        };
        std::vector<ve_core::expected<bool, std::string>> imported =
            co_await ve_core::runtime::run_blocking(runtime, std::move(import_all));
        bool changed = false;
        for (std::size_t i = 0; i < updates.size(); ++i) {
            // Moved into a local so that its bytes and its room in the sender's budget are freed
            // at the end of each pass, not after the whole batch.
            ReceivedEdit edit = std::move(updates[i]);
            if (i >= imported.size()) {
                log().debug("Dropped update from {}: {}", prefix(edit.from), "no import result");
                continue;
            }
            if (!imported[i].has_value()) {
                log().debug("Dropped update from {}: {}", prefix(edit.from), imported[i].error());
                continue;
            }
            // An update that changed nothing here is not forwarded. This is also what stops an
            // update from circling between peers for good: its second arrival changes nothing.
            if (!*imported[i]) continue;
            changed = true;
            co_await forward_edit(sync, std::move(edit.payload), edit.from);
        }
        // The counters go up once per batch: five updates of which three changed something add 1,
        // not 3.
        if (changed && handles.revision) handles.revision->fetch_add(1);
        if (changed && handles.document_changes) handles.document_changes->fetch_add(1);
    }
}

}  // namespace ve_collab
