#include "connection_state.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/defer.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl/error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "ve_collab/hex_text.hpp"
#include "ve_core/log.hpp"
#include "ve_core/random_bytes.hpp"

namespace ve_collab::transport {
namespace {

// Plaintext read when no record is at hand: a DATA head and a little more, so the
// payload after it can go straight to its stream.
constexpr std::size_t frame_probe = 32;
// A streaming sender's frames are gathered into chunks of up to this size,
// which a reader takes whole, without another copy.
constexpr std::size_t receive_chunk_size = 256 * 1024;
// DATA per write: small enough that a stream with something new waits for little
// more than one batch, large enough that TLS records stay full.
constexpr std::size_t data_batch_size = 256 * 1024;
// The top bit marks a PING as the writer's acknowledgement probe; liveness PINGs
// keep it clear.
constexpr std::uint64_t probe_mark = std::uint64_t{1} << 63;
constexpr std::uint64_t probe_interval = 128 * 1024;
// Round trips this much above the shortest seen mean bytes queue somewhere on
// the way; below the lower mark the path takes more.
constexpr auto queue_building = std::chrono::milliseconds(2);
constexpr auto path_idle = std::chrono::milliseconds(1);
constexpr std::uint64_t violation_code = 1;
// Frame buffers kept for reuse per connection: enough for a few megabytes in motion.
constexpr std::size_t pooled_buffers = 256;
// Payload a stream may have queued and not yet sent, whatever credit the peer
// grants: enough to keep the writer busy, and small enough that its frame
// buffers keep coming back through the pool rather than from fresh memory.
constexpr std::uint64_t send_queue_limit = 2 * 1024 * 1024;
// Receive chunks kept for reuse per connection: a reader that keeps up uses a few.
constexpr std::size_t pooled_chunks = 8;
constexpr auto close_grace = std::chrono::seconds(2);
// How long a failed write waits for the reader to see why the peer went.
constexpr auto write_failure_grace = std::chrono::milliseconds(500);
// Answers a peer provokes (PONG, FIN_ACK, WINDOW) wait here while it does not read;
// past this the peer is not reading at all.
constexpr std::size_t control_backlog_limit = 1024 * 1024;

spdlog::logger& log() { return ve_core::log::logger("ve_collab::endpoint"); }

int kind_index(bool bidi) { return bidi ? 1 : 0; }

}  // namespace

asio::awaitable<void> Signal::wait() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
            auto held = std::make_shared<decltype(handler)>(std::move(handler));
            std::lock_guard lock(mutex_);
            // Deferred: resumed by the notifying thread once its handler ends,
            // rather than handed to (and waking) another runtime thread.
            waiters_.emplace_back([held] { asio::defer(std::move(*held)); });
        },
        asio::use_awaitable);
}

void Signal::notify() {
    std::vector<std::function<void()>> waking;
    {
        std::lock_guard lock(mutex_);
        waking.swap(waiters_);
    }
    for (auto& resume : waking) resume();
}

std::shared_ptr<ConnectionState> ConnectionState::start(std::shared_ptr<TlsPipe> tls, Strand strand, bool dialler,
                                                        EndpointId remote_id, std::string alpn,
                                                        ConnectionLimits limits, std::shared_ptr<void> keep_alive) {
    auto self = std::make_shared<ConnectionState>(std::move(tls), strand, dialler, remote_id, std::move(alpn), limits,
                                                  std::move(keep_alive));
    // Each task holds the connection from before it starts: a member coroutine's
    // own hold is taken only once it runs, after the caller may have let go.
    asio::co_spawn(strand, [self] { return self->read_loop(); }, asio::detached);
    asio::co_spawn(strand, [self] { return self->write_loop(); }, asio::detached);
    asio::co_spawn(strand, [self] { return self->liveness_loop(); }, asio::detached);
    return self;
}

ConnectionState::ConnectionState(std::shared_ptr<TlsPipe> tls, Strand strand, bool dialler, EndpointId remote_id,
                                 std::string alpn, ConnectionLimits limits, std::shared_ptr<void> keep_alive)
    : tls_(std::move(tls)),
      strand_(strand),
      dialler_(dialler),
      remote_id_(remote_id),
      alpn_(std::move(alpn)),
      limits_(limits),
      keep_alive_(std::move(keep_alive)),
      buffers_(max_data_length, pooled_buffers),
      chunks_(receive_chunk_size, pooled_chunks),
      next_local_id_(dialler ? 0 : 1),
      local_limit_{limits.max_streams, limits.max_streams},
      peer_granted_{limits.max_streams, limits.max_streams},
      in_flight_limit_(limits.min_in_flight),
      last_received_(std::chrono::steady_clock::now()),
      last_ping_(last_received_),
      close_timer_(strand),
      liveness_timer_(strand),
      write_failed_timer_(strand) {}

std::shared_ptr<StreamState> ConnectionState::find(std::uint64_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second;
}

std::shared_ptr<StreamState> ConnectionState::create(std::uint64_t id, bool bidi, bool local) {
    auto s = std::make_shared<StreamState>(id, bidi, local);
    s->has_send = local || bidi;
    s->send_handle = s->has_send;
    s->send_limit = limits_.initial_window;
    s->has_recv = !local || bidi;
    s->recv_handle = s->has_recv;
    if (s->has_recv) {
        s->recv_window = limits_.initial_window;
        s->recv_limit = limits_.initial_window;
        outstanding_credit_ += s->recv_limit;
    }
    streams_.emplace(id, s);
    return s;
}

// ---- application side ----

asio::awaitable<Result<std::uint64_t>> ConnectionState::open(bool bidi) {
    auto self = shared_from_this();
    int k = kind_index(bidi);
    for (;;) {
        if (close_reason_) co_return ve_core::unexpected(*close_reason_);
        if (local_opened_[k] < local_limit_[k]) break;
        co_await accept_signal_.wait();
    }
    ++local_opened_[k];
    std::uint64_t id = next_local_id_;
    next_local_id_ += 2;
    create(id, bidi, true);
    write_open(control_, bidi, id);
    wake_writer();
    co_return id;
}

asio::awaitable<Result<std::uint64_t>> ConnectionState::accept(bool bidi) {
    auto self = shared_from_this();
    int k = kind_index(bidi);
    for (;;) {
        if (close_reason_) co_return ve_core::unexpected(*close_reason_);
        if (!incoming_[k].empty()) break;
        co_await accept_signal_.wait();
    }
    std::uint64_t id = incoming_[k].front();
    incoming_[k].pop_front();
    co_return id;
}

asio::awaitable<Result<void>> ConnectionState::write(std::uint64_t id, std::vector<SendPiece> pieces) {
    auto self = shared_from_this();
    std::size_t next = 0;
    for (;;) {
        auto s = find(id);
        if (!s || !s->has_send) co_return ve_core::unexpected(TransportError::stream_finished());
        if (s->stopped_by_peer) co_return ve_core::unexpected(TransportError::stream_stopped(*s->stopped_by_peer));
        if (close_reason_) co_return ve_core::unexpected(*close_reason_);
        if (s->fin_requested || s->reset_sent) co_return ve_core::unexpected(TransportError::stream_finished());
        if (next == pieces.size()) co_return Result<void>{};
        std::uint64_t credit = s->send_limit - s->send_offset;
        if (credit == 0 || s->send_queued >= send_queue_limit) {
            s->send_waiting = true;
            co_await s->signal.wait();
            continue;
        }
        while (next < pieces.size() && credit > 0 && s->send_queued < send_queue_limit) {
            SendPiece& piece = pieces[next];
            if (piece.size() <= credit) {
                credit -= piece.size();
                s->send_offset += piece.size();
                s->send_queued += piece.size();
                s->send_queue.push_back(std::move(piece));
                ++next;
                continue;
            }
            // The peer's credit ends inside this piece: queue what it allows. The
            // rest keeps its place; what went before it is room for its head.
            auto from = piece.bytes.begin() + static_cast<std::ptrdiff_t>(piece.pos);
            SendPiece part{Bytes(data_head_room), data_head_room};
            part.bytes.insert(part.bytes.end(), from, from + static_cast<std::ptrdiff_t>(credit));
            s->send_queue.push_back(std::move(part));
            piece.pos += static_cast<std::size_t>(credit);
            s->send_offset += credit;
            s->send_queued += credit;
            credit = 0;
        }
        schedule(*s);
    }
}

asio::awaitable<Result<void>> ConnectionState::finish(std::uint64_t id) {
    auto self = shared_from_this();
    auto s = find(id);
    if (!s || !s->has_send || s->fin_requested || s->reset_sent) {
        co_return ve_core::unexpected(TransportError::stream_finished());
    }
    if (s->stopped_by_peer) co_return ve_core::unexpected(TransportError::stream_stopped(*s->stopped_by_peer));
    if (close_reason_) co_return ve_core::unexpected(*close_reason_);
    s->fin_requested = true;
    schedule(*s);
    co_return Result<void>{};
}

asio::awaitable<Result<std::optional<std::uint64_t>>> ConnectionState::stopped(std::uint64_t id) {
    auto self = shared_from_this();
    for (;;) {
        auto s = find(id);
        if (!s || !s->has_send) co_return ve_core::unexpected(TransportError::stream_finished());
        if (s->fin_acked) co_return std::optional<std::uint64_t>();
        if (s->stopped_by_peer) co_return std::optional<std::uint64_t>(*s->stopped_by_peer);
        if (close_reason_) co_return ve_core::unexpected(*close_reason_);
        co_await s->signal.wait();
    }
}

std::optional<TransportError> ConnectionState::read_error(const StreamState& s) const {
    if (s.reset_by_peer) return TransportError::stream_reset(*s.reset_by_peer);
    if (s.stop_sent) return TransportError::stream_finished();
    return std::nullopt;
}

std::vector<Bytes> ConnectionState::take_from_recv(StreamState& s, std::size_t max, bool one_part) {
    std::vector<Bytes> out;
    std::size_t taken = 0;
    while (taken < max && !s.recv_chunks.empty() && !(one_part && taken > 0)) {
        Bytes& front = s.recv_chunks.front();
        std::size_t left = front.size() - s.recv_front_pos;
        if (left <= max - taken) {
            if (s.recv_front_pos == 0) {
                out.push_back(std::move(front));
            } else {
                out.emplace_back(front.begin() + static_cast<std::ptrdiff_t>(s.recv_front_pos), front.end());
            }
            s.recv_chunks.pop_front();
            s.recv_front_pos = 0;
            taken += left;
            continue;
        }
        std::size_t part = max - taken;
        out.emplace_back(front.begin() + static_cast<std::ptrdiff_t>(s.recv_front_pos),
                         front.begin() + static_cast<std::ptrdiff_t>(s.recv_front_pos + part));
        s.recv_front_pos += part;
        taken += part;
    }
    s.recv_buffered -= taken;
    consumed(s, taken);
    return out;
}

asio::awaitable<Result<Taken>> ConnectionState::take(std::uint64_t id, std::size_t max, bool one_part) {
    auto self = shared_from_this();
    for (;;) {
        auto s = find(id);
        if (!s || !s->has_recv) co_return ve_core::unexpected(TransportError::stream_finished());
        if (auto e = read_error(*s)) co_return ve_core::unexpected(*e);
        Taken out;
        if (!s->recv_chunks.empty() && max > 0) {
            out.parts = take_from_recv(*s, max, one_part);
            prepare_chunk(*s);
        }
        out.ended = s->fin_received && s->recv_chunks.empty();
        if (!out.parts.empty() || out.ended || max == 0) co_return out;
        if (close_reason_) co_return ve_core::unexpected(*close_reason_);
        co_await s->signal.wait();
    }
}

asio::awaitable<TransportError> ConnectionState::wait_closed() {
    auto self = shared_from_this();
    while (!close_reason_) co_await closed_signal_.wait();
    co_return *close_reason_;
}

asio::awaitable<std::size_t> ConnectionState::stream_count() {
    auto self = shared_from_this();
    co_return streams_.size();
}

void ConnectionState::reset(std::uint64_t id, std::uint64_t code) {
    auto s = find(id);
    if (!s || !s->has_send || s->reset_sent || s->fin_sent || s->stopped_by_peer) return;
    s->reset_sent = true;
    s->send_queue.clear();
    s->send_queued = 0;
    if (!close_reason_) write_id_value_frame(control_, FrameType::Reset, id, code);
    s->signal.notify();
    wake_writer();
    maybe_remove(id);
}

void ConnectionState::stop(std::uint64_t id, std::uint64_t code) {
    auto s = find(id);
    if (!s || !s->has_recv || s->stop_sent || s->reset_by_peer) return;
    bool all_read = s->fin_received && s->recv_chunks.empty();
    s->stop_sent = true;
    std::uint64_t buffered = s->recv_buffered;
    s->recv_chunks.clear();
    s->recv_front_pos = 0;
    s->recv_buffered = 0;
    consumed(*s, static_cast<std::size_t>(buffered));
    if (!all_read && !close_reason_) {
        write_id_value_frame(control_, FrameType::Stop, id, code);
        wake_writer();
    }
    s->signal.notify();
    maybe_remove(id);
}

void ConnectionState::drop_send_handle(std::uint64_t id) {
    auto s = find(id);
    if (!s) return;
    s->send_handle = false;
    if (!s->fin_requested) reset(id, 0);
    maybe_remove(id);
}

void ConnectionState::drop_recv_handle(std::uint64_t id) {
    auto s = find(id);
    if (!s) return;
    s->recv_handle = false;
    if (!(s->fin_received && s->recv_chunks.empty())) stop(id, 0);
    maybe_remove(id);
}

void ConnectionState::close(std::uint64_t code, std::string_view reason) {
    end(TransportError::closed_locally(std::string(reason)), code, reason);
}

// ---- bookkeeping ----

void ConnectionState::schedule(StreamState& s) {
    if (!s.scheduled) {
        s.scheduled = true;
        ready_.push_back(s.id);
    }
    wake_writer();
}

void ConnectionState::consumed(StreamState& s, std::size_t n) {
    if (n == 0) return;
    s.recv_consumed += n;
    outstanding_credit_ -= std::min<std::uint64_t>(outstanding_credit_, n);
    if (s.fin_received || s.stop_sent || s.reset_by_peer || close_reason_) return;
    std::uint64_t left = s.recv_limit - s.recv_consumed;
    if (left > s.recv_window / 2) return;
    auto now = std::chrono::steady_clock::now();
    // A reader that drains its window quickly gets a larger one, as the budget allows.
    if (now - s.last_grant < std::chrono::milliseconds(200) && s.recv_window < limits_.max_window &&
        outstanding_credit_ + s.recv_window * 2 <= limits_.connection_buffer) {
        s.recv_window *= 2;
    }
    s.last_grant = now;
    std::uint64_t target = s.recv_consumed + s.recv_window;
    if (target <= s.recv_limit) return;
    std::uint64_t increment = target - s.recv_limit;
    s.recv_limit = target;
    outstanding_credit_ += increment;
    write_id_value_frame(control_, FrameType::Window, s.id, increment);
    wake_writer();
}

Bytes& ConnectionState::receive_chunk(StreamState& s, std::size_t frame_length, std::size_t left) {
    if (!s.recv_chunks.empty()) {
        Bytes& tail = s.recv_chunks.back();
        std::size_t room = tail.capacity() - tail.size();
        // The rest of a frame goes where its start went; a gathering chunk takes
        // whole frames while it has room.
        if ((left < frame_length || tail.capacity() > max_data_length) && room >= left) return tail;
    }
    if (frame_length >= max_record_payload) {
        s.streaming = true;
        if (s.spare_chunk.capacity() >= left) {
            s.recv_chunks.push_back(std::move(s.spare_chunk));
            s.spare_chunk = Bytes();
            return s.recv_chunks.back();
        }
        s.recv_chunks.push_back(buffers_.take());
        return s.recv_chunks.back();
    }
    // A small frame gets a chunk of its own size: readers may keep it for long.
    Bytes chunk;
    chunk.reserve(left);
    s.recv_chunks.push_back(std::move(chunk));
    return s.recv_chunks.back();
}

void ConnectionState::received(StreamState& s, std::size_t n) {
    s.recv_buffered += n;
    s.signal.notify();
}

void ConnectionState::drop_empty_tail(StreamState& s) {
    if (s.recv_chunks.empty() || !s.recv_chunks.back().empty()) return;
    Bytes chunk = std::move(s.recv_chunks.back());
    s.recv_chunks.pop_back();
    if (chunk.capacity() > max_data_length && s.spare_chunk.capacity() == 0) {
        s.spare_chunk = std::move(chunk);
    } else {
        buffers_.give(std::move(chunk));
    }
}

StreamState* ConnectionState::accept_data(std::uint64_t id, std::size_t length) {
    auto s = find(id);
    if (!s) {
        bool known = peer_side(id) ? (last_peer_id_ && id <= *last_peer_id_) : id < next_local_id_;
        if (!known) violation("DATA on an unopened stream");
        return nullptr;  // a stream this side already closed
    }
    if (!s->has_recv) {
        violation("DATA on a send-only stream");
        return nullptr;
    }
    if (s->fin_received) {
        violation("DATA after FIN");
        return nullptr;
    }
    if (s->recv_offset + length > s->recv_limit) {
        violation("data beyond credit");
        return nullptr;
    }
    s->recv_offset += length;
    return s.get();
}

bool ConnectionState::wants_data(StreamState& s, std::size_t n) {
    if (!s.stop_sent && !s.reset_by_peer) return true;
    consumed(s, n);
    return false;
}

void ConnectionState::prepare_chunk(StreamState& s) {
    if (!s.streaming || s.spare_chunk.capacity() > 0 || s.fin_received || s.stop_sent || s.reset_by_peer) return;
    // Never larger than the credit the peer holds now, so memory stays within
    // what was granted; made when the reader takes, never for a peer's frame.
    std::uint64_t credit = s.recv_limit - s.recv_offset;
    auto size = static_cast<std::size_t>(std::min<std::uint64_t>(receive_chunk_size, credit));
    if (size == receive_chunk_size) {
        s.spare_chunk = chunks_.take();
    } else if (size > max_data_length) {
        s.spare_chunk.reserve(size);
    }
}

void ConnectionState::recycle(Bytes&& b) {
    if (b.capacity() == receive_chunk_size) {
        chunks_.give(std::move(b));
    } else {
        buffers_.give(std::move(b));
    }
}

void ConnectionState::maybe_remove(std::uint64_t id) {
    auto s = find(id);
    if (!s || s->send_handle || s->recv_handle) return;
    bool send_done = !s->has_send || s->fin_acked || s->stopped_by_peer || s->reset_sent || close_reason_;
    bool recv_done = !s->has_recv || s->reset_by_peer || s->stop_sent ||
                     (s->fin_received && s->recv_chunks.empty()) || close_reason_;
    if (!send_done || !recv_done) return;
    if (s->has_recv) {
        std::uint64_t left = s->recv_limit - std::min(s->recv_limit, s->recv_consumed);
        outstanding_credit_ -= std::min(outstanding_credit_, left);
    }
    streams_.erase(id);
    if (!s->local && !close_reason_) {
        int k = kind_index(s->bidi);
        ++peer_granted_[k];
        write_max_streams(control_, s->bidi, peer_granted_[k]);
        wake_writer();
    }
}

void ConnectionState::notify_all() {
    for (auto& [id, s] : streams_) s->signal.notify();
    accept_signal_.notify();
    closed_signal_.notify();
    wake_writer();
}

void ConnectionState::violation(std::string what) {
    log().warn("closing connection with {}: protocol violation: {}", short_peer_id(remote_id_), what);
    std::string reason = "protocol violation: " + what;
    end(TransportError::protocol_violation(std::move(what)), violation_code, reason);
}

void ConnectionState::end(TransportError reason, std::optional<std::uint64_t> code, std::string_view wire_reason) {
    if (close_reason_) return;
    close_reason_ = std::move(reason);
    if (code && !socket_shut_) {
        control_.clear();
        write_close(control_, *code, wire_reason);
        flush_then_close_ = true;
        close_timer_.expires_after(close_grace);
        auto self = shared_from_this();
        close_timer_.async_wait([self](const asio::error_code& ec) {
            if (!ec) self->shut_socket();
        });
    } else {
        shut_socket();
    }
    liveness_timer_.cancel();
    notify_all();
}

void ConnectionState::shut_socket() {
    if (socket_shut_) return;
    socket_shut_ = true;
    asio::error_code ignored;
    tls_->socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    tls_->socket().close(ignored);
    close_timer_.cancel();
    wake_writer();
}

// ---- the peer's frames ----

void ConnectionState::handle(const Frame& f) {
    switch (f.type) {
        case FrameType::OpenUni:
        case FrameType::OpenBi: {
            bool bidi = f.type == FrameType::OpenBi;
            if (!peer_side(f.id)) return violation("stream id of the wrong side");
            if (last_peer_id_ && f.id <= *last_peer_id_) return violation("reused or decreasing stream id");
            int k = kind_index(bidi);
            if (peer_opened_[k] >= peer_granted_[k]) return violation("stream beyond the limit");
            ++peer_opened_[k];
            last_peer_id_ = f.id;
            create(f.id, bidi, false);
            incoming_[k].push_back(f.id);
            accept_signal_.notify();
            return;
        }
        case FrameType::Data: {
            StreamState* s = accept_data(f.id, f.data.size());
            if (s == nullptr || !wants_data(*s, f.data.size())) return;
            Bytes& chunk = receive_chunk(*s, f.data.size(), f.data.size());
            chunk.insert(chunk.end(), f.data.begin(), f.data.end());
            received(*s, f.data.size());
            return;
        }
        case FrameType::Fin: {
            auto s = find(f.id);
            if (!s) return;
            if (!s->has_recv || s->fin_received) return violation("unexpected FIN");
            s->fin_received = true;
            write_id_frame(control_, FrameType::FinAck, f.id);
            wake_writer();
            s->signal.notify();
            maybe_remove(f.id);
            return;
        }
        case FrameType::Reset: {
            auto s = find(f.id);
            if (!s) return;
            if (!s->has_recv) return violation("RESET on a send-only stream");
            if (s->fin_received || s->reset_by_peer) return;
            s->reset_by_peer = f.value;
            std::uint64_t buffered = s->recv_buffered;
            s->recv_chunks.clear();
            s->recv_front_pos = 0;
            s->recv_buffered = 0;
            consumed(*s, static_cast<std::size_t>(buffered));
            s->signal.notify();
            maybe_remove(f.id);
            return;
        }
        case FrameType::Stop: {
            auto s = find(f.id);
            if (!s) return;
            if (!s->has_send) return violation("STOP on a receive-only stream");
            if (s->stopped_by_peer) return;
            s->stopped_by_peer = f.value;
            s->send_queue.clear();
            s->send_queued = 0;
            s->signal.notify();
            maybe_remove(f.id);
            return;
        }
        case FrameType::FinAck: {
            auto s = find(f.id);
            if (!s) return;
            if (!s->has_send || !s->fin_sent) return violation("FIN_ACK before FIN");
            s->fin_acked = true;
            s->signal.notify();
            maybe_remove(f.id);
            return;
        }
        case FrameType::Window: {
            auto s = find(f.id);
            if (!s) return;
            if (!s->has_send) return violation("WINDOW on a receive-only stream");
            if (f.value > (std::uint64_t{1} << 62) - s->send_limit) return violation("window overflow");
            s->send_limit += f.value;
            s->signal.notify();
            return;
        }
        case FrameType::MaxStreams: {
            int k = static_cast<int>(f.id);
            if (f.value > local_limit_[k]) {
                local_limit_[k] = f.value;
                accept_signal_.notify();
            }
            return;
        }
        case FrameType::Ping:
            write_ping(control_, FrameType::Pong, f.ping);
            wake_writer();
            return;
        case FrameType::Pong:
            take_ack(f.ping);
            return;
        case FrameType::Close:
            end(TransportError::closed_by_peer(f.reason), std::nullopt, {});
            return;
    }
}

// ---- tasks ----

asio::awaitable<void> ConnectionState::read_loop() {
    auto self = shared_from_this();
    // Plaintext not yet handled: frames, or the start of one.
    Bytes buffer;
    buffer.reserve(2 * max_frame_size);
    Bytes discard;  // payload of a stream this side no longer reads
    // A DATA payload that continues past what was decrypted goes from TLS straight
    // into its stream's chunks, without passing through `buffer`.
    std::uint64_t direct_id = 0;
    std::size_t direct_length = 0;
    std::size_t direct_left = 0;
    for (;;) {
        if (close_reason_) break;
        asio::error_code ec;
        std::size_t got = 0;
        std::size_t pending = tls_->plain_pending();
        if (direct_left > 0) {
            std::size_t n = pending > 0 ? std::min(direct_left, pending) : direct_left;
            auto s = find(direct_id);
            if (s && !s->stop_sent && !s->reset_by_peer) {
                Bytes& chunk = receive_chunk(*s, direct_length, direct_left);
                std::size_t at = chunk.size();
                chunk.resize(at + n);
                got = tls_->read_now(std::span<std::uint8_t>(chunk.data() + at, n), ec);
                chunk.resize(at + got);
                drop_empty_tail(*s);
                if (got > 0) received(*s, got);
            } else {
                discard.resize(n);
                got = tls_->read_now(discard, ec);
                if (s) consumed(*s, got);
            }
            direct_left -= got;
        } else {
            // Frames are read a little at a time, so a DATA payload after its head
            // is left in TLS for the step above; what TLS holds decrypted already
            // is taken whole.
            std::size_t at = buffer.size();
            std::size_t want = pending > 0 ? pending : frame_probe;
            buffer.resize(at + want);
            got = tls_->read_now(std::span<std::uint8_t>(buffer.data() + at, want), ec);
            buffer.resize(at + got);
            if (got > 0) handle_buffered(buffer, direct_id, direct_length, direct_left);
        }
        if (close_reason_) break;
        if (got > 0) {
            last_received_ = std::chrono::steady_clock::now();
            continue;
        }
        if (!ec) {
            // TLS may owe the peer an answer of its own.
            if (tls_->output_pending()) wake_writer();
            ec = co_await tls_->wait_readable();
            if (close_reason_) break;
            if (!ec) continue;
        }
        if (!buffer.empty() || direct_left > 0) {
            violation("truncated frame");
        } else {
            end(TransportError::lost(ec.message()), std::nullopt, {});
        }
        break;
    }
}

void ConnectionState::handle_buffered(Bytes& buffer, std::uint64_t& direct_id, std::size_t& direct_length,
                                      std::size_t& direct_left) {
    std::size_t pos = 0;
    while (pos < buffer.size() && !close_reason_) {
        auto rest = std::span<const std::uint8_t>(buffer.data() + pos, buffer.size() - pos);
        if (rest[0] == static_cast<std::uint8_t>(FrameType::Data)) {
            auto head = parse_data_head(rest);
            auto* h = std::get_if<DataHead>(&head);
            if (h != nullptr && rest.size() - h->head_size < h->length) {
                // The payload continues past what was decrypted: what is here goes
                // to the stream now, the rest straight from TLS.
                auto part = rest.subspan(h->head_size);
                StreamState* s = accept_data(h->id, h->length);
                if (close_reason_) break;
                if (s != nullptr && !part.empty() && wants_data(*s, part.size())) {
                    Bytes& chunk = receive_chunk(*s, h->length, h->length);
                    chunk.insert(chunk.end(), part.begin(), part.end());
                    received(*s, part.size());
                }
                direct_id = h->id;
                direct_length = h->length;
                direct_left = h->length - part.size();
                pos = buffer.size();
                break;
            }
        }
        FrameParse parsed = parse_frame(rest);
        if (std::holds_alternative<FrameIncomplete>(parsed)) break;
        if (auto* v = std::get_if<FrameViolation>(&parsed)) {
            violation(v->what);
            break;
        }
        auto& done = std::get<ParsedFrame>(parsed);
        handle(done.frame);
        pos += done.consumed;
        if (control_.size() > control_backlog_limit && !close_reason_) violation("peer does not read its answers");
    }
    // What is left is the start of one frame, never more than a frame's length.
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(pos));
}

void ConnectionState::take_ack(const std::array<std::uint8_t, 8>& payload) {
    std::uint64_t offset = 0;
    for (std::uint8_t b : payload) offset = (offset << 8) | b;
    if ((offset & probe_mark) == 0) return;
    offset &= ~probe_mark;
    if (offset <= acked_bytes_ || offset > sent_bytes_) return;
    acked_bytes_ = offset;
    auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::duration> round_trip;
    while (!probes_.empty() && probes_.front().offset <= offset) {
        if (probes_.front().offset == offset) round_trip = now - probes_.front().sent;
        probes_.pop_front();
    }
    if (round_trip) {
        if (!min_round_trip_ || *round_trip < *min_round_trip_) min_round_trip_ = round_trip;
        if (*round_trip > *min_round_trip_ + queue_building) {
            in_flight_limit_ = std::max(limits_.min_in_flight, in_flight_limit_ * 3 / 4);
        } else if (limited_by_flight_ && *round_trip < *min_round_trip_ + path_idle) {
            in_flight_limit_ = std::min(limits_.max_in_flight, in_flight_limit_ + in_flight_limit_ / 8);
        }
    }
    wake_writer();
}

std::size_t ConnectionState::encrypt_data(std::uint64_t id, SendPiece& piece, asio::error_code& ec) {
    std::size_t take = std::min(max_data_length, piece.size());
    Bytes& head = frame_head_;
    head.clear();
    write_data_head(head, id, take);
    std::size_t frame = head.size() + take;
    if (piece.pos >= head.size()) {
        std::uint8_t* start = piece.bytes.data() + piece.pos - head.size();
        std::memcpy(start, head.data(), head.size());
        ec = tls_->encrypt(std::span<const std::uint8_t>(start, frame));
    } else {
        // No room before the payload (a piece queued without it): join the two.
        head.insert(head.end(), piece.bytes.begin() + static_cast<std::ptrdiff_t>(piece.pos),
                    piece.bytes.begin() + static_cast<std::ptrdiff_t>(piece.pos + take));
        ec = tls_->encrypt(head);
    }
    piece.pos += take;
    return frame;
}

asio::awaitable<void> ConnectionState::write_loop() {
    auto self = shared_from_this();
    Bytes control;
    Bytes small;  // a FIN or probe made between DATA frames
    for (;;) {
        if (socket_shut_) break;
        control.clear();
        control.swap(control_);
        bool closing = flush_then_close_;
        // Control frames go first; then DATA round-robin, one frame per stream per
        // turn, while the peer's reader has taken in enough of what went before.
        // Holding back here rather than in the socket keeps kernel buffers short,
        // so a stream with something new is never queued behind megabytes of bulk.
        // Each frame goes to TLS as it is chosen: a DATA frame is encrypted from
        // the sender's piece, with its head in the room before the payload.
        asio::error_code ec = tls_->encrypt(control);
        std::size_t batch = control.size();
        std::size_t data = 0;
        limited_by_flight_ = false;
        bool wrote_data = false;
        while (!ec && !closing && data < data_batch_size && !ready_.empty()) {
            if (in_flight() + data >= in_flight_limit_) {
                limited_by_flight_ = true;
                break;
            }
            std::uint64_t id = ready_.front();
            ready_.pop_front();
            auto s = find(id);
            if (!s) continue;
            s->scheduled = false;
            if (s->reset_sent || s->stopped_by_peer) continue;
            if (!s->send_queue.empty()) {
                SendPiece& front = s->send_queue.front();
                const std::size_t before = front.size();
                data += encrypt_data(id, front, ec);
                s->send_queued -= before - front.size();
                if (front.size() == 0) {
                    buffers_.give(std::move(front.bytes));
                    s->send_queue.pop_front();
                }
                wrote_data = true;
                if (s->send_waiting && s->send_queued <= send_queue_limit / 2) {
                    s->send_waiting = false;
                    s->signal.notify();
                }
            }
            if (!ec && s->send_queue.empty() && s->fin_requested && !s->fin_sent) {
                s->fin_sent = true;
                small.clear();
                write_id_frame(small, FrameType::Fin, id);
                ec = tls_->encrypt(small);
                data += small.size();
            }
            if (!s->send_queue.empty()) {
                s->scheduled = true;
                ready_.push_back(id);
            }
        }
        batch += data;
        // A probe every few batches of data, and whenever the limit holds data back
        // while bytes since the last probe wait for acknowledgement (control frames
        // alone can fill the allowance); a lone small message needs none.
        bool unprobed = last_probe_ < sent_bytes_ + batch;
        if (!ec && ((wrote_data && sent_bytes_ + batch - last_probe_ >= probe_interval) ||
                    (limited_by_flight_ && unprobed))) {
            // Ends the batch with a probe; the PONG acknowledges everything before it.
            std::uint64_t offset = sent_bytes_ + batch + 9;
            std::array<std::uint8_t, 8> payload{};
            for (int i = 0; i < 8; ++i) payload[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((offset | probe_mark) >> (56 - 8 * i));
            small.clear();
            write_ping(small, FrameType::Ping, payload);
            ec = tls_->encrypt(small);
            batch += small.size();
            probes_.push_back({offset, std::chrono::steady_clock::now()});
            last_probe_ = offset;
        }
        if (!ec && batch == 0 && !tls_->output_pending()) {
            if (closing) break;
            co_await writer_signal_.wait();
            continue;
        }
        sent_bytes_ += batch;
        if (!ec) ec = co_await tls_->flush();
        if (ec) {
            // A peer that closed with a reason may have sent it just before its
            // socket went: give the reader a moment to see it before calling the
            // connection lost.
            write_failed_timer_.expires_after(write_failure_grace);
            write_failed_timer_.async_wait([self, ec](const asio::error_code&) {
                self->end(TransportError::lost(ec.message()), std::nullopt, {});
            });
            break;
        }
        if (closing && control_.empty()) break;
        // The batch usually went out without waiting: let whatever queued on the
        // strand meanwhile (frames read, a small stream's call) run before the next.
        co_await asio::defer(strand_, asio::use_awaitable);
    }
    if (flush_then_close_) shut_socket();
}

asio::awaitable<void> ConnectionState::liveness_loop() {
    auto self = shared_from_this();
    auto tick = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(1000), limits_.ping_after / 2);
    while (!close_reason_) {
        liveness_timer_.expires_after(tick);
        asio::error_code ec;
        co_await liveness_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (close_reason_) break;
        auto now = std::chrono::steady_clock::now();
        if (now - last_received_ >= limits_.idle_timeout) {
            end(TransportError::timed_out(), std::nullopt, {});
            break;
        }
        if (now - last_received_ >= limits_.ping_after && now - last_ping_ >= limits_.ping_after) {
            std::array<std::uint8_t, 8> payload{};
            (void)ve_core::random_bytes(payload);
            payload[0] &= 0x7f;
            write_ping(control_, FrameType::Ping, payload);
            last_ping_ = now;
            wake_writer();
        }
    }
}

}  // namespace ve_collab::transport
