/*
 * Receives a browser's callback over a small HTTP listener bound to the loopback interface.
 * CallbackServer binds a random port, and next_request waits for one connection, reads its head
 * within a deadline and a size cap, and hands it over as a CallbackConnection holding the socket
 * and the request target. The caller replies through answer_html, which also closes the
 * connection. Both classes own their descriptor, with -1 meaning none, and can be moved. All
 * sockets are non-blocking, so poll does the waiting.
 */
#include "ve_ffi/auth/callback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "ve_core/os_error.hpp"
#include "ve_core/random_bytes.hpp"

namespace ve_ffi::auth {
namespace {

constexpr std::uint16_t first_port = 49152;
constexpr std::uint16_t last_port = 65534;
constexpr int bind_attempts = 100;

std::string errno_text() { return ve_core::os_error_text(std::error_code(errno, std::generic_category())); }

using Steady = std::chrono::steady_clock;

// Milliseconds until `deadline`, at least 0.
int remaining_ms(Steady::time_point deadline) {
    // The cast cuts off fractions, so less than one millisecond left already counts as 0.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Returns the part between the first two spaces of the request line: "GET /callback?x=1 HTTP/1.1"
// has spaces at 3 and 17, which gives the 13 characters "/callback?x=1". A missing or empty method
// or target, or a third part not starting with "HTTP/", gives none.
std::optional<std::string> target_of_request_line(std::string_view head) {
    std::size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t first = line.find(' ');
    if (first == std::string_view::npos || first == 0) return std::nullopt;
    std::size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos || second == first + 1) return std::nullopt;
    if (line.substr(second + 1).rfind("HTTP/", 0) != 0) return std::nullopt;
    return std::string(line.substr(first + 1, second - first - 1));
}

// Bytes up to and including the blank line that ends the head, or none yet.
std::optional<std::size_t> head_end(std::string_view data) {
    std::size_t crlf = data.find("\r\n\r\n");
    std::size_t lf = data.find("\n\n");
    std::optional<std::size_t> end;
    if (crlf != std::string_view::npos) end = crlf + 4;
    // Bare line feeds are accepted too, and the earlier ending wins: with "\n\n" at 10 and
    // "\r\n\r\n" at 40, the head is 12 bytes long.
    if (lf != std::string_view::npos && (!end || lf + 2 < *end)) end = lf + 2;
    return end;
}

}  // namespace

CallbackConnection::CallbackConnection(CallbackConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), target_(std::move(other.target_)) {}

CallbackConnection& CallbackConnection::operator=(CallbackConnection&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed first, or it would leak.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        target_ = std::move(other.target_);
    }
    return *this;
}

CallbackConnection::~CallbackConnection() {
    if (fd_ >= 0) ::close(fd_);
}

void CallbackConnection::answer_html(std::string_view body) {
    if (fd_ < 0) return;
    std::string reply = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", body.size());
    reply += body;
    std::size_t sent = 0;
    // One deadline covers the whole reply, so a browser that reads slowly cannot stretch it with
    // each partial send.
    auto deadline = Steady::now() + CallbackServer::head_deadline;
    while (sent < reply.size()) {
        // MSG_NOSIGNAL turns a connection closed by the browser into an error; otherwise SIGPIPE
        // could end the process.
        ssize_t n = ::send(fd_, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            // Once the deadline has passed, poll gets a wait of 0; if the socket is still not
            // writable, the loop ends with the reply cut short.
            if (::poll(&p, 1, remaining_ms(deadline)) > 0) continue;
        }
        break;
    }
    ::shutdown(fd_, SHUT_WR);
    ::close(fd_);
    // A second answer now does nothing, and the destructor cannot close a descriptor number that
    // has been reused since.
    fd_ = -1;
}

ve_core::expected<CallbackServer, std::string> CallbackServer::bind_port(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return ve_core::unexpected(errno_text());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Binding to loopback alone keeps other machines from connecting.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        // The text is taken before close, which may overwrite errno.
        std::string text = errno_text();
        ::close(fd);
        return ve_core::unexpected(std::move(text));
    }
    return CallbackServer(fd, port);
}

ve_core::expected<CallbackServer, std::string> CallbackServer::bind_random_port() {
    for (int attempt = 0; attempt < bind_attempts; ++attempt) {
        // Offsets 0 to 16382 reach every port from 49152 to 65534. A failed draw or a port in use
        // costs one of the 100 attempts.
        auto offset = ve_core::random_below(last_port - first_port + 1u);
        if (!offset) continue;
        auto server = bind_port(static_cast<std::uint16_t>(first_port + *offset));
        if (server.has_value()) return server;
    }
    return ve_core::unexpected(std::string("Could not find an available port"));
}

CallbackServer::CallbackServer(CallbackServer&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

CallbackServer& CallbackServer::operator=(CallbackServer&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        port_ = other.port_;
    }
    return *this;
}

CallbackServer::~CallbackServer() { close(); }

std::string CallbackServer::local_address() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // Asks the system for the bound address instead of trusting port_; a closed or moved-from
    // server gives an empty text.
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    return fmt::format("{}:{}", text, ntohs(addr.sin_port));
}

void CallbackServer::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

ve_core::expected<std::optional<CallbackConnection>, std::string> CallbackServer::next_request(
    std::chrono::milliseconds wait) {
    // An empty result means "try again", while an error means the listener is of no more use;
    // callers rely on that difference.
    if (fd_ < 0) return ve_core::unexpected(std::string("listener closed"));
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (ready < 0) {
        // A signal cut the wait short, which counts as no request yet.
        if (errno == EINTR) return std::optional<CallbackConnection>{};
        return ve_core::unexpected(errno_text());
    }
    if (ready == 0) return std::optional<CallbackConnection>{};
    if ((p.revents & (POLLERR | POLLNVAL)) != 0) return ve_core::unexpected(std::string("listening socket failed"));

    int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn < 0) {
        // The listed errors concern one lost connection or a shortage that may pass, so they read
        // as no request; others are reported as listener failures.
        switch (errno) {
            case EAGAIN:
#if EAGAIN != EWOULDBLOCK
            // On Linux both names have the same value, and a duplicate case label would not
            // compile.
            case EWOULDBLOCK:
#endif
            case EINTR:
            case ECONNABORTED:
            case EPROTO:
            case EPERM:
            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM: return std::optional<CallbackConnection>{};
            default: return ve_core::unexpected(errno_text());
        }
    }

    // Read the request head within the deadline and the size cap; anything else is
    // dropped so that one stray or hostile connection cannot hold the flow.
    std::string head;
    // The deadline is fixed before the loop, so sending single bytes does not extend it.
    auto deadline = Steady::now() + head_deadline;
    char buffer[4096];
    std::optional<std::size_t> end;
    while (!end) {
        int left = remaining_ms(deadline);
        if (left == 0) break;
        pollfd c{conn, POLLIN, 0};
        int r = ::poll(&c, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        // Room for one byte beyond the cap lets a head that is too long be told from one that just
        // fits; it never reaches 0, because the loop ends once that byte has arrived.
        std::size_t room = max_head_bytes + 1 - head.size();
        ssize_t n = ::recv(conn, buffer, std::min(sizeof buffer, room), 0);
        // poll can report a socket that then has nothing to read; the loop waits again, still
        // under the deadline.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
        end = head_end(head);
        if (!end && head.size() > max_head_bytes) break;
    }
    // Covers the deadline, a peer that closed early, a read error and an oversized head: the
    // connection is closed unanswered and the listener stays usable.
    if (!end || *end > max_head_bytes) {
        ::close(conn);
        return std::optional<CallbackConnection>{};
    }
    auto target = target_of_request_line(head);
    if (!target) {
        ::close(conn);
        return std::optional<CallbackConnection>{};
    }
    // From here the CallbackConnection owns the socket and closes it.
    return std::optional<CallbackConnection>(CallbackConnection(conn, std::move(*target)));
}

}  // namespace ve_ffi::auth
