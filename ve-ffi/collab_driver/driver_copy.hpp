#pragma once
// One copy of the engine in a process of its own, with its own home folder, driven
// line by line through the collaboration driver program: what the end-to-end
// collaboration tests and benchmarks run several of, as separate copies of the
// application would be.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace kestrova_collab_driver {

// The driver program, which the build puts beside the engine library.
inline std::filesystem::path driver_beside(const std::filesystem::path& library) {
    return library.parent_path() / "kestrova_collab_driver";
}

class DriverCopy {
public:
    // Starts `program` with `home` as its home and the XDG folders under it; the
    // copy listens on loopback and uses no relay.
    DriverCopy(const std::filesystem::path& program, const std::filesystem::path& home) {
        for (const char* sub : {"data", "cache", "config"}) std::filesystem::create_directories(home / sub);
        std::vector<std::string> env = {
            "HOME=" + home.string(),
            "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_CACHE_HOME=" + (home / "cache").string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(),
            "KESTROVA_COLLAB_LISTEN=127.0.0.1:0",
            "KESTROVA_RELAY_URL=none",
            "KESTROVA_TOKEN_STORE=file",
            "KESTROVA_ACCOUNT_URL=http://127.0.0.1:1",
            "KESTROVA_AI_PROXY_URL=http://127.0.0.1:1",
            "KESTROVA_LOG=warn",
        };
        if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        int to_child[2], from_child[2];
        // Close-on-exec, so a copy started later holds no end of this one's pipes
        // and closing our input really ends this copy.
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        const std::string name = program.string();
        char* argv[] = {const_cast<char*>(name.c_str()), nullptr};
        const int spawned = posix_spawn(&pid_, name.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        in_ = to_child[1];
        out_ = from_child[0];
        if (spawned != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + name);
        }
    }
    ~DriverCopy() {
        if (in_ >= 0) ::close(in_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    DriverCopy(const DriverCopy&) = delete;
    DriverCopy& operator=(const DriverCopy&) = delete;

    void send(const std::string& command) {
        const std::string line = command + "\n";
        if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            throw std::runtime_error("write to copy");
        }
    }

    // The next line the copy writes; none when it ends first or `limit` passes
    // (with a zero limit, only what is already written).
    std::optional<std::string> line(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string reply = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return reply;
            }
            const auto left = std::max<std::chrono::milliseconds::rep>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                       .count());
            pollfd p{out_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left));
            if (ready < 0) continue;
            if (ready == 0) {
                if (left == 0) return std::nullopt;
                continue;
            }
            char chunk[4096];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The reply to one command; throws when none comes within `limit`.
    std::string ask(const std::string& command, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        send(command);
        auto reply = line(limit);
        if (!reply) throw std::runtime_error("no reply to " + command);
        return *reply;
    }
    // The reply's text after "ok "; throws on any other reply.
    std::string ok(const std::string& command, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        std::string reply = ask(command, limit);
        if (!reply.starts_with("ok")) throw std::runtime_error(command + ": " + reply);
        return reply.size() > 3 ? reply.substr(3) : std::string();
    }

    // Closes the copy's input, which ends it, and waits for it: its exit code.
    int leave() {
        ::close(std::exchange(in_, -1));
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void kill_now() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Processor time the copy has used so far, user and system, in seconds.
    double cpu_seconds() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The fields after the command name, which is in parentheses and may hold blanks.
        const auto close = text.rfind(')');
        if (close == std::string::npos) return 0;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; fields >> field; ++i) {
            if (i == 14 || i == 15) ticks += std::stod(field);
            if (i == 15) break;
        }
        return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

}  // namespace kestrova_collab_driver
