#pragma once
// The sign-in flow's own HTTP listener on 127.0.0.1: one connection at a time, at
// most 16 KiB of request line and headers, 2 s to send them, one answer, closed.
// It reads only the request line's target and never logs it (it carries tokens).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ve_core/expected.hpp"

namespace ve_ffi::auth {

class CallbackConnection {
public:
    CallbackConnection(int fd, std::string target) : fd_(fd), target_(std::move(target)) {}
    CallbackConnection(CallbackConnection&& other) noexcept;
    CallbackConnection& operator=(CallbackConnection&& other) noexcept;
    CallbackConnection(const CallbackConnection&) = delete;
    CallbackConnection& operator=(const CallbackConnection&) = delete;
    ~CallbackConnection();

    const std::string& target() const noexcept { return target_; }

    // Status 200, "text/html", then closes. A failure to answer is ignored.
    void answer_html(std::string_view body);

private:
    int fd_ = -1;
    std::string target_;
};

class CallbackServer {
public:
    static constexpr std::size_t max_head_bytes = 16 * 1024;
    static constexpr std::chrono::milliseconds head_deadline{2000};

    // Binds 127.0.0.1 on a port drawn uniformly from 49152..65534, up to 100 tries;
    // the error is "Could not find an available port".
    static ve_core::expected<CallbackServer, std::string> bind_random_port();
    // Binds 127.0.0.1:port; the error describes the system failure.
    static ve_core::expected<CallbackServer, std::string> bind_port(std::uint16_t port);

    CallbackServer(CallbackServer&& other) noexcept;
    CallbackServer& operator=(CallbackServer&& other) noexcept;
    CallbackServer(const CallbackServer&) = delete;
    CallbackServer& operator=(const CallbackServer&) = delete;
    ~CallbackServer();

    std::uint16_t port() const noexcept { return port_; }
    // "address:port" the listener is bound to, as the system reports it.
    std::string local_address() const;

    // Waits at most `wait` for a connection, then reads its request head. None when
    // nothing came, or the connection was dropped (too large, too slow, malformed);
    // an error text when the listener itself failed.
    ve_core::expected<std::optional<CallbackConnection>, std::string> next_request(std::chrono::milliseconds wait);

    // Stops listening; later connections are refused.
    void close() noexcept;

private:
    CallbackServer(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace ve_ffi::auth
