#pragma once
// Connections to a loopback port that never say anything, as a port scanner or a
// stalled client leaves them: what the collaboration tests hold against a host.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ve_ffi::test {

class IdleConnections {
public:
    IdleConnections(std::uint16_t port, int n) {
        for (int i = 0; i < n; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0) continue;
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(fd);
                continue;
            }
            fds_.push_back(fd);
        }
    }
    ~IdleConnections() {
        for (int fd : fds_) ::close(fd);
    }
    IdleConnections(const IdleConnections&) = delete;
    IdleConnections& operator=(const IdleConnections&) = delete;

    std::size_t size() const { return fds_.size(); }
    // How many the other side has closed.
    std::size_t closed() const {
        std::size_t n = 0;
        for (int fd : fds_) {
            pollfd p{fd, POLLIN, 0};
            char c = 0;
            if (::poll(&p, 1, 0) == 1 && ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0) ++n;
        }
        return n;
    }

private:
    std::vector<int> fds_;
};

}  // namespace ve_ffi::test
