#pragma once
// A connection to one peer and the streams on it. Any number of short or long
// streams share the connection; each direction has its own flow control.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ve_collab/endpoint_id.hpp"
#include "ve_collab/record_codec.hpp"
#include "ve_collab/transport/transport_error.hpp"
#include "ve_core/expected.hpp"

namespace ve_collab::transport {

class ConnectionState;

template <typename T>
using Result = ve_core::expected<T, TransportError>;

// The sending half of a stream. Dropping it before `finish` resets the stream.
class SendStream {
public:
    SendStream() = default;  // an empty handle, for results; every call on it fails
    SendStream(SendStream&& other) noexcept;
    SendStream& operator=(SendStream&& other) noexcept;
    SendStream(const SendStream&) = delete;
    SendStream& operator=(const SendStream&) = delete;
    ~SendStream();

    std::uint64_t id() const noexcept { return id_; }
    // Returns once every byte is queued within the peer's credit.
    asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t> bytes);
    asio::awaitable<Result<void>> finish();
    // Empty once the peer has every byte up to the end; the peer's code when it
    // stopped the stream; the connection's error when the connection ended first.
    asio::awaitable<Result<std::optional<std::uint64_t>>> stopped();
    void reset(std::uint64_t code);

private:
    friend class ConnectionState;
    friend class Connection;
    SendStream(std::shared_ptr<ConnectionState> conn, std::uint64_t id) : conn_(std::move(conn)), id_(id) {}
    void release() noexcept;
    std::shared_ptr<ConnectionState> conn_;
    std::uint64_t id_ = 0;
};

// The receiving half of a stream. Dropping it before the end stops the stream.
class RecvStream {
public:
    RecvStream() = default;  // an empty handle, for results; every call on it fails
    RecvStream(RecvStream&& other) noexcept;
    RecvStream& operator=(RecvStream&& other) noexcept;
    RecvStream(const RecvStream&) = delete;
    RecvStream& operator=(const RecvStream&) = delete;
    ~RecvStream();

    std::uint64_t id() const noexcept { return id_; }
    // Exactly `n` bytes; "stream ended early" when the stream ends first.
    asio::awaitable<Result<Bytes>> read_exact(std::size_t n);
    // Everything up to the end; more than `limit` bytes stops the stream and fails.
    asio::awaitable<Result<Bytes>> read_to_end(std::size_t limit);
    // Up to `max` bytes as they arrive; empty at the end of the stream.
    asio::awaitable<Result<std::optional<Bytes>>> read_chunk(std::size_t max);
    // Up to `into.size()` bytes as they arrive, copied into the caller's memory;
    // 0 at the end of the stream (and for an empty `into`). For long bodies read
    // into one reused buffer: the stream then reuses its own buffers too, where
    // each chunk `read_chunk` hands over is memory the stream must make afresh.
    asio::awaitable<Result<std::size_t>> read_into(std::span<std::uint8_t> into);
    void stop(std::uint64_t code);

private:
    friend class ConnectionState;
    friend class Connection;
    RecvStream(std::shared_ptr<ConnectionState> conn, std::uint64_t id) : conn_(std::move(conn)), id_(id) {}
    void release() noexcept;
    std::shared_ptr<ConnectionState> conn_;
    std::uint64_t id_ = 0;
};

// A shared handle; the connection lives until it is closed, by either side or
// by its endpoint.
class Connection {
public:
    // An empty handle, only for containers and results; every call needs a real one.
    Connection() = default;
    explicit Connection(std::shared_ptr<ConnectionState> state);

    const EndpointId& remote_id() const noexcept;
    const std::string& alpn() const noexcept;

    asio::awaitable<Result<SendStream>> open_uni();
    asio::awaitable<Result<std::pair<SendStream, RecvStream>>> open_bi();
    asio::awaitable<Result<RecvStream>> accept_uni();
    asio::awaitable<Result<std::pair<SendStream, RecvStream>>> accept_bi();

    // Waits for the end of the connection and gives its reason.
    asio::awaitable<TransportError> closed();
    void close(std::uint64_t code, std::string_view reason);

    // Streams still tracked on this side (for diagnostics and tests).
    asio::awaitable<std::size_t> open_stream_count();

    const std::shared_ptr<ConnectionState>& state() const noexcept { return state_; }

private:
    std::shared_ptr<ConnectionState> state_;
};

}  // namespace ve_collab::transport
