#pragma once
// A bare loopback HTTP/1.1 server for throughput benchmarks: it reads each
// request body in large pieces and throws it away, then answers from a route
// function. The scripted test server keeps every body and reads in small
// pieces, so it measures itself rather than the client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrova_bench {

struct SinkReply {
    int status = 200;
    std::string headers;  // extra header lines, each ending "\r\n"
    std::string body;
};

class SinkServer {
public:
    using Route = std::function<SinkReply(std::string_view method, std::string_view path)>;

    explicit SinkServer(Route route) : route_(std::move(route)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return;
        }
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~SinkServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        if (acceptor_.joinable()) acceptor_.join();
        ::close(listener_);
        // Clients keep connections open for reuse: end them so each reader returns.
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
        for (auto& t : connections_) t.join();
        for (int fd : fds_) ::close(fd);
    }
    SinkServer(const SinkServer&) = delete;
    SinkServer& operator=(const SinkServer&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void accept_loop() {
        while (!stopping_) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            fds_.push_back(fd);
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        std::vector<char> buffer(std::size_t{1} << 20);
        std::string head;
        while (true) {
            // The head, then as many body bytes as Content-Length says, discarded.
            std::size_t end = std::string::npos;
            while ((end = head.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                if (n <= 0) return;
                head.append(buffer.data(), static_cast<std::size_t>(n));
            }
            const std::string_view h(head.data(), end);
            std::size_t length = 0;
            for (std::size_t at = 0; at < h.size();) {
                std::size_t eol = h.find("\r\n", at);
                if (eol == std::string_view::npos) eol = h.size();
                std::string line(h.substr(at, eol - at));
                for (auto& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (line.starts_with("content-length:")) length = std::strtoull(line.c_str() + 15, nullptr, 10);
                at = eol + 2;
            }
            const std::size_t sp1 = h.find(' ');
            const std::size_t sp2 = h.find(' ', sp1 + 1);
            const std::string method(h.substr(0, sp1));
            std::string path(h.substr(sp1 + 1, sp2 - sp1 - 1));
            path = path.substr(0, path.find('?'));
            std::size_t have = head.size() - (end + 4);
            head.clear();
            while (have < length) {
                const ssize_t n = ::read(fd, buffer.data(), std::min(buffer.size(), length - have));
                if (n <= 0) return;
                have += static_cast<std::size_t>(n);
            }
            const SinkReply reply = route_(method, path);
            const std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " OK\r\nContent-Length: " +
                                    std::to_string(reply.body.size()) + "\r\nContent-Type: application/json\r\n" +
                                    reply.headers + "\r\n" + reply.body;
            for (std::size_t sent = 0; sent < out.size();) {
                const ssize_t n = ::write(fd, out.data() + sent, out.size() - sent);
                if (n <= 0) return;
                sent += static_cast<std::size_t>(n);
            }
        }
    }

    Route route_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    // Touched by the acceptor thread only, then by the destructor after joining it.
    std::vector<int> fds_;
    std::vector<std::thread> connections_;
};

}  // namespace kestrova_bench
