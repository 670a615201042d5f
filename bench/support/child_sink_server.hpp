#pragma once
// A sink server in a child process, so the benchmark's own resident memory is
// the client's alone: the child makes its route (and any large reply) itself.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "sink_server.hpp"

namespace kestrova_bench {

class ChildSinkServer {
public:
    // `make_route` runs in the child only.
    explicit ChildSinkServer(const std::function<SinkServer::Route()>& make_route) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            SinkServer server(make_route());
            const std::string base = server.base_url();
            const int p = std::stoi(base.substr(base.rfind(':') + 1));
            (void)!::write(fds[1], &p, sizeof p);
            ::close(fds[1]);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        if (pid_ < 0 || ::read(fds[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
        ::close(fds[0]);
    }
    ~ChildSinkServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ChildSinkServer(const ChildSinkServer&) = delete;
    ChildSinkServer& operator=(const ChildSinkServer&) = delete;

    // 0 when the child could not start.
    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace kestrova_bench
