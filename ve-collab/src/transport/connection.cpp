/*
 * Implements the stream and connection handles as thin fronts for a shared ConnectionState.
 * Awaited operations run their state access on the connection's strand through on_strand, and
 * those that return nothing to wait for are posted there, so handles can be used from other
 * threads without locking the state. Payload bytes are copied outside the strand to keep it short
 * of work. Destroying or overwriting a handle posts a notice that drops it; a moved-from handle is
 * empty, and its reads and writes report a finished stream.
 */
#include "ve_collab/transport/connection.hpp"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "connection_state.hpp"

namespace ve_collab::transport {
namespace {

// Large writes go to the connection in pieces, so no copy of the whole body is made.
constexpr std::size_t write_piece = 1024 * 1024;

// Joins received pieces; a lone piece moves in whole when `out` is empty. Room is
// made only for bytes that arrived, never for a length the peer announced.
void append(ConnectionState& conn, Bytes& out, std::vector<Bytes> parts) {
    std::size_t total = out.size();
    for (const Bytes& p : parts) total += p.size();
    if (out.empty() && parts.size() == 1) {
        out = std::move(parts.front());
        return;
    }
    // Grows at least twofold so that many small reads don't each reallocate: at capacity 100, a
    // total of 130 reserves 200, while a total of 250 reserves 250.
    if (total > out.capacity()) out.reserve(std::max(total, out.capacity() * 2));
    for (Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
        conn.buffers().give(std::move(p));
    }
}

// Wraps the plain stop call in a coroutine so that read_to_end can await it through on_strand.
asio::awaitable<void> stop_now(std::shared_ptr<ConnectionState> conn, std::uint64_t id) {
    conn->stop(id, 0);
    co_return;
}

// Runs `body` on the connection's strand and resumes the caller on its own executor with the
// result. The body is a lazy awaitable, so none of its code has run by the time it is handed over.
template <typename T>
asio::awaitable<T> on_strand(const std::shared_ptr<ConnectionState>& state, asio::awaitable<T> body) {
    co_return co_await asio::co_spawn(state->strand(), std::move(body), asio::use_awaitable);
}

}  // namespace

// ---- SendStream ----

SendStream::SendStream(SendStream&& other) noexcept : conn_(std::move(other.conn_)), id_(other.id_) {}

// The stream held so far is released first, as if destroyed; otherwise the connection would not
// learn that its handle is gone.
SendStream& SendStream::operator=(SendStream&& other) noexcept {
    if (this != &other) {
        release();
        conn_ = std::move(other.conn_);
        id_ = other.id_;
    }
    return *this;
}

SendStream::~SendStream() { release(); }

// Posted rather than called, since a destructor may run on any thread and can't wait. Moving conn_
// out makes a second release do nothing, and the captured pointer keeps the state alive until the
// notice has run.
void SendStream::release() noexcept {
    if (!conn_) return;
    auto conn = std::move(conn_);
    try {
        asio::post(conn->strand(), [conn, id = id_] { conn->drop_send_handle(id); });
    } catch (...) {
        // The runtime is gone; so is the connection.
    }
}

// The span must stay valid until the call completes, since it is copied one round at a time. An
// error can come after earlier rounds have already been accepted, so a failed write may have sent
// part of the data.
asio::awaitable<Result<void>> SendStream::write_all(std::span<const std::uint8_t> bytes) {
    if (!conn_) co_return ve_core::unexpected(TransportError::stream_finished());
    // Copied here, off the connection's strand, in pieces that each make one
    // DATA frame filling one TLS record, with room left for the frame's head: the
    // strand only moves them, and the pieces are small enough to be recycled by
    // the allocator rather than mapped afresh.
    do {
        // A body of 2.5 MiB goes in three rounds of 1, 1 and 0.5 MiB. Awaiting each write before
        // copying the next round bounds how much is duplicated. An empty span still makes one
        // round with no pieces, so a stream that can't be written to reports its error.
        std::size_t n = std::min(write_piece, bytes.size());
        std::vector<SendPiece> pieces;
        pieces.reserve((n + max_record_payload - 1) / max_record_payload);
        for (std::size_t at = 0; at < n; at += max_record_payload) {
            std::size_t len = std::min(max_record_payload, n - at);
            pieces.push_back({conn_->buffers().copy_after(data_head_room, bytes.subspan(at, len)), data_head_room});
        }
        auto r = co_await on_strand(conn_, conn_->write(id_, std::move(pieces)));
        if (!r.has_value()) co_return r;
        bytes = bytes.subspan(n);
    } while (!bytes.empty());
    co_return Result<void>{};
}

asio::awaitable<Result<void>> SendStream::finish() {
    if (!conn_) co_return ve_core::unexpected(TransportError::stream_finished());
    co_return co_await on_strand(conn_, conn_->finish(id_));
}

asio::awaitable<Result<std::optional<std::uint64_t>>> SendStream::stopped() {
    if (!conn_) co_return ve_core::unexpected(TransportError::stream_finished());
    co_return co_await on_strand(conn_, conn_->stopped(id_));
}

// Returns at once; the reset takes effect when the strand gets to it. The state is captured by
// value, so the handle may be destroyed meanwhile.
void SendStream::reset(std::uint64_t code) {
    if (!conn_) return;
    asio::post(conn_->strand(), [conn = conn_, id = id_, code] { conn->reset(id, code); });
}

// ---- RecvStream ----

RecvStream::RecvStream(RecvStream&& other) noexcept : conn_(std::move(other.conn_)), id_(other.id_) {}

RecvStream& RecvStream::operator=(RecvStream&& other) noexcept {
    if (this != &other) {
        release();
        conn_ = std::move(other.conn_);
        id_ = other.id_;
    }
    return *this;
}

RecvStream::~RecvStream() { release(); }

void RecvStream::release() noexcept {
    if (!conn_) return;
    auto conn = std::move(conn_);
    try {
        asio::post(conn->strand(), [conn, id = id_] { conn->drop_recv_handle(id); });
    } catch (...) {
    }
}

asio::awaitable<Result<Bytes>> RecvStream::read_exact(std::size_t n) {
    if (!conn_) co_return ve_core::unexpected(TransportError::stream_finished());
    Bytes out;
    while (out.size() < n) {
        // Asks for just the missing bytes, so whatever follows the first n stays in the stream for
        // the next read. handle_stream depends on this when it reads the type byte ahead of the
        // body.
        auto taken = co_await on_strand(conn_, conn_->take(id_, n - out.size()));
        if (!taken.has_value()) co_return ve_core::unexpected(taken.error());
        append(*conn_, out, std::move(taken->parts));
        // Ending exactly at n bytes is a success; ending before that is an error, and the bytes
        // gathered so far are dropped.
        if (out.size() < n && taken->ended) co_return ve_core::unexpected(TransportError::stream_ended_early());
    }
    co_return out;
}

// Reads until the peer ends the stream. With a limit of 10 it asks for 11 bytes at first and for 7
// once 4 have arrived: 10 bytes and an end succeed, an 11th byte fails. The SIZE_MAX case keeps
// the added one from wrapping round to zero.
asio::awaitable<Result<Bytes>> RecvStream::read_to_end(std::size_t limit) {
    if (!conn_) co_return ve_core::unexpected(TransportError::stream_finished());
    Bytes out;
    for (;;) {
        // One byte past the limit is enough to know the stream is too long.
        std::size_t want = limit - out.size() < SIZE_MAX ? limit - out.size() + 1 : SIZE_MAX;
        auto taken = co_await on_strand(conn_, conn_->take(id_, want));
        if (!taken.has_value()) co_return ve_core::unexpected(taken.error());
        append(*conn_, out, std::move(taken->parts));
        if (out.size() > limit) {
            // Awaited rather than posted, so the peer's stream has been stopped by the time the
            // caller sees the error.
            co_await on_strand(conn_, stop_now(conn_, id_));
            co_return ve_core::unexpected(TransportError::stream_too_long(limit));
        }
        if (taken->ended) co_return out;
    }
}

asio::awaitable<Result<std::optional<Bytes>>> RecvStream::read_chunk(std::size_t max) {
    if (!conn_) co_return ve_core::unexpected(TransportError::stream_finished());
    // One chunk as it arrived: a large one is handed over without a copy.
    auto taken = co_await on_strand(conn_, conn_->take(id_, max, true));
    if (!taken.has_value()) co_return ve_core::unexpected(taken.error());
    // No value means the stream has ended, which callers can tell apart from an error. If the last
    // bytes come together with the end, they are returned first.
    if (taken->parts.empty() && taken->ended) co_return std::optional<Bytes>();
    Bytes out;
    append(*conn_, out, std::move(taken->parts));
    co_return std::optional<Bytes>(std::move(out));
}

// Returns how many bytes were written, which may be fewer than the buffer holds, so a caller that
// needs it filled has to loop. An empty buffer gives 0 without touching the stream.
asio::awaitable<Result<std::size_t>> RecvStream::read_into(std::span<std::uint8_t> into) {
    if (!conn_) co_return ve_core::unexpected(TransportError::stream_finished());
    if (into.empty()) co_return std::size_t{0};
    auto taken = co_await on_strand(conn_, conn_->take(id_, into.size()));
    if (!taken.has_value()) co_return ve_core::unexpected(taken.error());
    // Copied here, off the connection's strand; the emptied chunks go back to it.
    std::size_t n = 0;
    for (Bytes& part : taken->parts) {
        // Relies on take returning no more than the size asked for, since the copy itself has no
        // bound check.
        std::memcpy(into.data() + n, part.data(), part.size());
        n += part.size();
        conn_->recycle(std::move(part));
    }
    co_return n;
}

void RecvStream::stop(std::uint64_t code) {
    if (!conn_) return;
    asio::post(conn_->strand(), [conn = conn_, id = id_, code] { conn->stop(id, code); });
}

// ---- Connection ----

Connection::Connection(std::shared_ptr<ConnectionState> state) : state_(std::move(state)) {}

const EndpointId& Connection::remote_id() const noexcept { return state_->remote_id(); }

const std::string& Connection::alpn() const noexcept { return state_->alpn(); }

asio::awaitable<Result<SendStream>> Connection::open_uni() {
    auto id = co_await on_strand(state_, state_->open(false));
    if (!id.has_value()) co_return ve_core::unexpected(id.error());
    co_return SendStream(state_, *id);
}

// Both handles carry the same stream id, but each reports its own release, so one direction can be
// dropped while the other stays in use.
asio::awaitable<Result<std::pair<SendStream, RecvStream>>> Connection::open_bi() {
    auto id = co_await on_strand(state_, state_->open(true));
    if (!id.has_value()) co_return ve_core::unexpected(id.error());
    co_return std::pair<SendStream, RecvStream>(SendStream(state_, *id), RecvStream(state_, *id));
}

asio::awaitable<Result<RecvStream>> Connection::accept_uni() {
    auto id = co_await on_strand(state_, state_->accept(false));
    if (!id.has_value()) co_return ve_core::unexpected(id.error());
    co_return RecvStream(state_, *id);
}

asio::awaitable<Result<std::pair<SendStream, RecvStream>>> Connection::accept_bi() {
    auto id = co_await on_strand(state_, state_->accept(true));
    if (!id.has_value()) co_return ve_core::unexpected(id.error());
    co_return std::pair<SendStream, RecvStream>(SendStream(state_, *id), RecvStream(state_, *id));
}

asio::awaitable<TransportError> Connection::closed() { co_return co_await on_strand(state_, state_->wait_closed()); }

// The reason is copied into a string because the caller's view may be gone before the strand runs
// the close.
void Connection::close(std::uint64_t code, std::string_view reason) {
    asio::post(state_->strand(), [state = state_, code, r = std::string(reason)] { state->close(code, r); });
}

asio::awaitable<std::size_t> Connection::open_stream_count() {
    co_return co_await on_strand(state_, state_->stream_count());
}

}  // namespace ve_collab::transport
