/*
 * Carries relay messages both ways over one TLS pipe. receive() alternates between asking the
 * reader for a finished message and reading more bytes from the pipe. send() fills a queue that a
 * single write_queue() task empties; the task is started on demand and writing_ marks it as
 * running. After a last message finish() ends only the sending half and leaves the full close() to
 * a timer.
 */
#include "relay_link.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace ve_collab::transport {

asio::awaitable<ve_core::expected<RelayMessage, std::string>> RelayLink::receive() {
    auto self = shared_from_this();
    for (;;) {
        auto next = reader_.next();
        if (!next.has_value()) co_return ve_core::unexpected(next.error());
        if (*next) co_return std::move(**next);
        // feed() stops at the end of one message, so the rest of the buffer goes in only after
        // next() has handed that message out.
        if (received_pos_ < received_.size()) {
            received_pos_ += reader_.feed(std::span<const std::uint8_t>(received_).subspan(received_pos_));
            continue;
        }
        Bytes().swap(received_);  // an idle link holds no buffer
        received_pos_ = 0;
        if (closed_) co_return ve_core::unexpected(std::string("connection closed"));
        auto ec = co_await pipe_->read(received_);
        if (ec == asio::error::eof) co_return ve_core::unexpected(std::string("connection closed"));
        if (ec) co_return ve_core::unexpected(ec.message());
    }
}

Bytes RelayLink::take_leftover() {
    // These bytes start right behind the last message, because the reader is never fed past it
    // before receive() returns.
    Bytes rest(received_.begin() + static_cast<std::ptrdiff_t>(received_pos_), received_.end());
    received_.clear();
    received_pos_ = 0;
    return rest;
}

void RelayLink::send(const RelayMessage& message) {
    if (closed_ || close_after_) return;
    queue_.push_back(frame_relay_message(message));
    if (writing_) return;
    writing_ = true;
    // The task holds the link from before it starts: a member coroutine's own
    // hold is taken only once it runs.
    asio::co_spawn(pipe_->socket().get_executor(), [self = shared_from_this()] { return self->write_queue(); },
                   asio::detached);
}

void RelayLink::send_and_close(const RelayMessage& message) {
    // Must come before close_after_ is set, since send() drops messages from then on. A writer
    // that is still running calls finish() itself.
    send(message);
    close_after_ = true;
    if (!writing_) finish();
}

void RelayLink::finish() {
    // The other side reads the last message, then the end; a hard close now could
    // reset the connection and lose that message when unread bytes are left here.
    if (closed_) return;
    asio::error_code ignored;
    pipe_->socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    auto self = shared_from_this();
    auto timer = std::make_shared<asio::steady_timer>(pipe_->socket().get_executor());
    timer->expires_after(std::chrono::seconds(2));
    timer->async_wait([self, timer](const asio::error_code&) { self->close(); });
}

asio::awaitable<void> RelayLink::write_queue() {
    auto self = shared_from_this();
    while (!queue_.empty() && !closed_) {
        // Moved out before the wait, because close() can clear the queue while the write is
        // pending.
        Bytes next = std::move(queue_.front());
        queue_.pop_front();
        if (auto ec = co_await pipe_->write(next)) {
            close();
            break;
        }
    }
    // No wait lies between the last look at the queue and this line, so a later send() starts a
    // new writer and no message is stranded.
    writing_ = false;
    if (close_after_) finish();
}

asio::awaitable<bool> RelayLink::write_now(const RelayMessage& message) {
    auto self = shared_from_this();
    if (closed_) co_return false;
    Bytes framed = frame_relay_message(message);
    auto ec = co_await pipe_->write(framed);
    co_return !ec;
}

void RelayLink::close() {
    if (closed_) return;
    closed_ = true;
    queue_.clear();
    asio::error_code ignored;
    pipe_->socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    pipe_->socket().close(ignored);
}

}  // namespace ve_collab::transport
