#pragma once
// A scripted loopback server in a child process, so that what it receives and
// keeps never counts in the benchmark's own resident memory.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "ve_test_http/fake_server.hpp"

namespace kestrova_bench {

class ServerProcess {
public:
    // `script` runs in the child on its server before the address is handed back.
    explicit ServerProcess(const std::function<void(ve_test_http::FakeServer&)>& script) {
        int to_parent[2];
        if (::pipe(to_parent) != 0) return;
        if (::pipe(hold_) != 0) {
            ::close(to_parent[0]);
            ::close(to_parent[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(to_parent[0]);
            ::close(hold_[1]);
            {
                ve_test_http::FakeServer server(true);
                script(server);
                const std::string url = server.base_url() + "\n";
                (void)!::write(to_parent[1], url.data(), url.size());
                char byte = 0;
                (void)!::read(hold_[0], &byte, 1);  // until the parent closes its end
            }
            ::_exit(0);
        }
        ::close(to_parent[1]);
        ::close(hold_[0]);
        char c = 0;
        while (pid_ > 0 && ::read(to_parent[0], &c, 1) == 1 && c != '\n') url_ += c;
        ::close(to_parent[0]);
    }
    ~ServerProcess() {
        if (hold_[1] >= 0) ::close(hold_[1]);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // "http://127.0.0.1:<port>", empty when the child did not start.
    const std::string& url() const { return url_; }

private:
    int hold_[2] = {-1, -1};
    pid_t pid_ = -1;
    std::string url_;
};

}  // namespace kestrova_bench
