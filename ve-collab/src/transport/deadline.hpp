/*
 * Arms a timer on construction. If it expires first, the socket is closed, so the guarded
 * operation ends with an error and fired() tells the caller that the limit caused it.
 */
#pragma once
// Closes a socket when a time limit passes before the operation it guards ends.
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <memory>

namespace ve_collab::transport {

class Deadline {
public:
    template <typename Executor>
    Deadline(const Executor& executor, asio::ip::tcp::socket& socket, std::chrono::milliseconds limit)
        : timer_(executor), alive_(std::make_shared<bool>(true)), fired_(std::make_shared<bool>(false)) {
        timer_.expires_after(limit);
        timer_.async_wait([&socket, alive = alive_, fired = fired_](const asio::error_code& ec) {
            // A handler already queued when the destructor runs gets no error from cancel(), so
            // this shared flag, which outlives the object, keeps it off the socket.
            if (ec || !*alive) return;
            *fired = true;
            asio::error_code ignored;
            socket.close(ignored);
        });
    }
    ~Deadline() {
        *alive_ = false;
        timer_.cancel();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    bool fired() const noexcept { return *fired_; }

private:
    asio::steady_timer timer_;
    std::shared_ptr<bool> alive_;
    std::shared_ptr<bool> fired_;
};

}  // namespace ve_collab::transport
