#pragma once
// The inside of one connection: its TLS stream, its streams and the reader,
// writer and liveness tasks. Every member is touched only on the connection's strand.
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ve_collab/transport/connection.hpp"
#include "buffer_pool.hpp"
#include "tls_pipe.hpp"
#include "ve_collab/transport/frame.hpp"

namespace ve_collab::transport {

using Strand = asio::strand<asio::any_io_executor>;

struct ConnectionLimits {
    std::uint64_t initial_window = 256 * 1024;
    std::uint64_t max_window = 16 * 1024 * 1024;
    std::uint64_t connection_buffer = 64 * 1024 * 1024;
    std::uint64_t max_streams = 128;  // of each kind, from each side
    std::chrono::milliseconds ping_after{5'000};
    std::chrono::milliseconds idle_timeout{20'000};
    // Bytes the writer may have sent that the peer's reader has not yet taken in;
    // the bound grows while the round trip stays short (a long path needs more
    // in flight) and shrinks when it lengthens (a queue is building).
    std::uint64_t min_in_flight = 512 * 1024;
    std::uint64_t max_in_flight = 16 * 1024 * 1024;
};

// What the writer learns from its probes: every DATA batch ends with a PING
// carrying the byte count sent so far; the peer's PONG shows its reader has
// taken in everything before it.
struct Probe {
    std::uint64_t offset;
    std::chrono::steady_clock::time_point sent;
};

// Wakes every coroutine waiting on it; waiters re-check their condition.
// Each waiter is resumed through its own executor. A notify made on the strand
// the waiter runs on only queues it behind the running handler, where a timer's
// cancellation would go through the event loop's reactor and its wake-up: on a
// busy connection that wake-up per frame batch was most of the cost.
class Signal {
public:
    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    asio::awaitable<void> wait();
    void notify();

private:
    std::mutex mutex_;
    std::vector<std::function<void()>> waiters_;
};

// Bytes queued for sending: the payload is `bytes` from `pos` on. The bytes
// before `pos` are free (room left by the sender, or payload already encrypted),
// so a DATA head is written there and head and payload go to TLS as one piece.
struct SendPiece {
    Bytes bytes;
    std::size_t pos = 0;
    std::size_t size() const noexcept { return bytes.size() - pos; }
};

// Received bytes handed to a reader: the chunks they arrived in, and whether
// the stream ended with them.
struct Taken {
    std::vector<Bytes> parts;
    bool ended = false;
};

struct StreamState {
    StreamState(std::uint64_t id, bool bidi, bool local) : id(id), bidi(bidi), local(local) {}
    std::uint64_t id;
    bool bidi;
    bool local;  // opened by this side
    Signal signal;

    // Sending half.
    bool has_send = false;
    bool send_handle = false;
    std::deque<SendPiece> send_queue;
    std::uint64_t send_queued = 0;  // payload bytes in send_queue
    bool send_waiting = false;      // a write waits for the queue to shrink
    std::uint64_t send_offset = 0;  // bytes accepted from the application
    std::uint64_t send_limit = 0;   // credit the peer granted
    bool fin_requested = false;
    bool fin_sent = false;
    bool fin_acked = false;
    bool reset_sent = false;
    std::optional<std::uint64_t> stopped_by_peer;
    bool scheduled = false;  // in the writer's round-robin

    // Receiving half.
    bool has_recv = false;
    bool recv_handle = false;
    std::deque<Bytes> recv_chunks;
    // For a stream whose sender sends full frames: the next chunk frames are
    // gathered into, made ready when the reader takes what came before.
    bool streaming = false;
    Bytes spare_chunk;
    std::size_t recv_front_pos = 0;
    std::uint64_t recv_buffered = 0;  // bytes in recv_chunks not yet taken
    std::uint64_t recv_offset = 0;    // bytes received
    std::uint64_t recv_consumed = 0;  // bytes the application took
    std::uint64_t recv_limit = 0;     // credit granted to the peer
    std::uint64_t recv_window = 0;
    std::chrono::steady_clock::time_point last_grant{};
    bool fin_received = false;
    std::optional<std::uint64_t> reset_by_peer;
    bool stop_sent = false;
};

class ConnectionState : public std::enable_shared_from_this<ConnectionState> {
public:
    // Takes a stream whose TLS handshake is done and starts its tasks.
    static std::shared_ptr<ConnectionState> start(std::shared_ptr<TlsPipe> tls, Strand strand, bool dialler,
                                                  EndpointId remote_id, std::string alpn, ConnectionLimits limits,
                                                  std::shared_ptr<void> keep_alive);
    ConnectionState(std::shared_ptr<TlsPipe> tls, Strand strand, bool dialler, EndpointId remote_id,
                    std::string alpn, ConnectionLimits limits, std::shared_ptr<void> keep_alive);

    const Strand& strand() const noexcept { return strand_; }
    const EndpointId& remote_id() const noexcept { return remote_id_; }
    const std::string& alpn() const noexcept { return alpn_; }
    // Safe from any thread.
    BufferPool& buffers() noexcept { return buffers_; }
    // Takes back a buffer the application is done with, for reuse. Safe from any thread.
    void recycle(Bytes&& b);

    // Each runs on the strand.
    asio::awaitable<Result<std::uint64_t>> open(bool bidi);
    asio::awaitable<Result<std::uint64_t>> accept(bool bidi);
    // Queues `pieces` (each at most one DATA frame long) within the peer's credit.
    asio::awaitable<Result<void>> write(std::uint64_t id, std::vector<SendPiece> pieces);
    asio::awaitable<Result<void>> finish(std::uint64_t id);
    asio::awaitable<Result<std::optional<std::uint64_t>>> stopped(std::uint64_t id);
    // Waits for received bytes or the end of the stream and hands over up to
    // `max` bytes as the chunks they arrived in (moved, not copied; only the last
    // may be split); only the first chunk when `one_part`. Callers join the pieces
    // off the strand, so a large body never holds up the connection's reader and writer.
    asio::awaitable<Result<Taken>> take(std::uint64_t id, std::size_t max, bool one_part = false);
    asio::awaitable<TransportError> wait_closed();
    asio::awaitable<std::size_t> stream_count();
    void reset(std::uint64_t id, std::uint64_t code);
    void stop(std::uint64_t id, std::uint64_t code);
    void drop_send_handle(std::uint64_t id);
    void drop_recv_handle(std::uint64_t id);
    void close(std::uint64_t code, std::string_view reason);

private:
    asio::awaitable<void> read_loop();
    asio::awaitable<void> write_loop();
    asio::awaitable<void> liveness_loop();

    void handle(const Frame& f);
    // Handles the whole frames in `buffer` and keeps the start of the next; a DATA
    // frame whose payload is not all there yet starts a direct read (see read_loop).
    void handle_buffered(Bytes& buffer, std::uint64_t& direct_id, std::size_t& direct_length, std::size_t& direct_left);
    void violation(std::string what);
    // Ends the connection with `reason`; sends CLOSE first when `code` is given.
    void end(TransportError reason, std::optional<std::uint64_t> code, std::string_view wire_reason);
    void shut_socket();
    void notify_all();
    void wake_writer() { writer_signal_.notify(); }
    void schedule(StreamState& s);
    void consumed(StreamState& s, std::size_t n);
    void maybe_remove(std::uint64_t id);
    bool peer_side(std::uint64_t id) const noexcept { return (id % 2 == 0) != dialler_; }
    std::shared_ptr<StreamState> find(std::uint64_t id);
    std::shared_ptr<StreamState> create(std::uint64_t id, bool bidi, bool local);
    std::vector<Bytes> take_from_recv(StreamState& s, std::size_t max, bool one_part);
    // Checks a DATA frame's head against the stream and its credit and counts the
    // frame as received; none when its bytes go nowhere (the stream is gone, or
    // the frame broke a rule and the connection is ending).
    StreamState* accept_data(std::uint64_t id, std::size_t length);
    // False, with the bytes counted as read, when the reader stopped or the sender reset.
    bool wants_data(StreamState& s, std::size_t n);
    // The chunk the next `left` bytes of a `frame_length` DATA payload go into, with
    // room for them: the tail the frame began in, a gathering chunk, or a new one.
    Bytes& receive_chunk(StreamState& s, std::size_t frame_length, std::size_t left);
    // `n` more bytes were put into the stream's chunks.
    void received(StreamState& s, std::size_t n);
    // Takes back a chunk a read left empty.
    void drop_empty_tail(StreamState& s);
    void prepare_chunk(StreamState& s);
    void take_ack(const std::array<std::uint8_t, 8>& payload);
    // Hands the next DATA frame of `piece` to TLS; returns the frame's length.
    std::size_t encrypt_data(std::uint64_t id, SendPiece& piece, asio::error_code& ec);
    std::uint64_t in_flight() const noexcept { return sent_bytes_ - acked_bytes_; }
    std::optional<TransportError> read_error(const StreamState& s) const;

    std::shared_ptr<TlsPipe> tls_;
    Strand strand_;
    bool dialler_;
    EndpointId remote_id_;
    std::string alpn_;
    ConnectionLimits limits_;
    std::shared_ptr<void> keep_alive_;  // the TLS context the stream was made from
    BufferPool buffers_;
    BufferPool chunks_;  // receive chunks of the full size

    std::map<std::uint64_t, std::shared_ptr<StreamState>> streams_;
    std::uint64_t next_local_id_;
    std::optional<std::uint64_t> last_peer_id_;
    std::uint64_t local_opened_[2] = {0, 0};
    std::uint64_t local_limit_[2];
    std::uint64_t peer_opened_[2] = {0, 0};
    std::uint64_t peer_granted_[2];
    std::deque<std::uint64_t> incoming_[2];
    std::uint64_t outstanding_credit_ = 0;

    Bytes control_;
    Bytes frame_head_;  // the writer's scratch for one DATA head
    std::deque<std::uint64_t> ready_;
    std::uint64_t sent_bytes_ = 0;   // frame bytes handed to TLS
    std::uint64_t acked_bytes_ = 0;  // of those, what the peer's reader has taken in
    std::uint64_t in_flight_limit_;
    std::uint64_t last_probe_ = 0;  // offset the last probe acknowledges
    std::deque<Probe> probes_;
    std::optional<std::chrono::steady_clock::duration> min_round_trip_;
    bool limited_by_flight_ = false;  // the writer held DATA back for want of acknowledgement
    Signal writer_signal_;
    Signal accept_signal_;
    Signal closed_signal_;

    std::optional<TransportError> close_reason_;
    bool flush_then_close_ = false;
    bool socket_shut_ = false;
    std::chrono::steady_clock::time_point last_received_;
    std::chrono::steady_clock::time_point last_ping_;
    asio::steady_timer close_timer_;
    asio::steady_timer liveness_timer_;
    asio::steady_timer write_failed_timer_;
};

}  // namespace ve_collab::transport
