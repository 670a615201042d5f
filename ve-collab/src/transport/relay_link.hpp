#pragma once
// One TLS connection to or from a relay while it speaks relay messages: the
// reader splits what arrives into messages, the writer sends them in order.
// Every call runs on the link's strand (the relay program has one thread).
#include <asio/awaitable.hpp>

#include <deque>
#include <memory>
#include <string>

#include "tls_pipe.hpp"
#include "ve_collab/transport/relay_message.hpp"
#include "ve_core/expected.hpp"

namespace ve_collab::transport {

class RelayLink : public std::enable_shared_from_this<RelayLink> {
public:
    explicit RelayLink(std::shared_ptr<TlsPipe> pipe) : pipe_(std::move(pipe)) {}

    const std::shared_ptr<TlsPipe>& pipe() const noexcept { return pipe_; }

    // The next message; "connection closed" at the end of the stream, the
    // socket's error, or why the bytes are not a message.
    asio::awaitable<ve_core::expected<RelayMessage, std::string>> receive();
    // Bytes that arrived after the last message received (a splice's first bytes).
    Bytes take_leftover();

    // Queues a message; the writer sends queued messages in order.
    void send(const RelayMessage& message);
    // Queues a last message and closes the connection once it is out.
    void send_and_close(const RelayMessage& message);
    // Writes a message now; only when nothing else writes on this link.
    asio::awaitable<bool> write_now(const RelayMessage& message);
    void close();
    bool closed() const noexcept { return closed_; }

private:
    asio::awaitable<void> write_queue();
    void finish();

    std::shared_ptr<TlsPipe> pipe_;
    RelayMessageReader reader_;
    Bytes received_;
    std::size_t received_pos_ = 0;
    std::deque<Bytes> queue_;
    bool writing_ = false;
    bool close_after_ = false;
    bool closed_ = false;
};

}  // namespace ve_collab::transport
