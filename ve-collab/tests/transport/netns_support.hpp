/*
 * Spawns the current executable under `ip netns exec` and reads back the newline-ended events that
 * the spawned copy writes to descriptor 3. A test builds LinkedNamespaces, checks made(), then
 * starts a Child in one of the two namespaces; inside the copy, role_variable carries the role and
 * report() feeds the pipe that line() and value() read. Declare the namespaces before the
 * children, so that the children are killed first: a namespace stays alive while a process is in
 * it.
 */
#pragma once
// Running this test program again inside a network namespace, in one role that
// reports through a pipe, one line per event. Needs root and `ip netns`.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ve_collab/endpoint_id.hpp"

extern char** environ;

namespace ve_collab_test {

inline constexpr const char* role_variable = "KESTROVA_NETNS_ROLE";
inline constexpr int report_fd = 3;

// Runs a program with its arguments (no shell); true when it exits with 0.
inline bool run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The argument array needs char* without const. The strings are only borrowed, and `args` must
    // not be empty, since argv[0] names the program.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so a value other than 0 means there is no
    // child to wait for.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// This test program run again inside a namespace in one role; it reports
// through a pipe, one line per event.
class Child {
public:
    // `test` names the disabled test that plays the roles.
    Child(const std::string& ns, const std::string& test, const std::string& role,
          const std::vector<std::string>& extra_env) {
        int fds[2];
        // Close-on-exec on both ends leaves the spawned program with just the copy at report_fd.
        // If the pipe fails, the object has no child and line() answers "ended".
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        // Resolved here because the link depends on the process that follows it: passed on
        // unresolved, it would name `ip` itself.
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::vector<std::string> args = {"ip",
                                         "netns",
                                         "exec",
                                         ns,
                                         self,
                                         "--gtest_filter=" + test,
                                         "--gtest_also_run_disabled_tests"};
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        env.push_back(std::string(role_variable) + "=" + role);
        for (const auto& e : extra_env) env.push_back(e);
        // Pointers are taken only after `args` and `env` are complete, since a later push_back
        // could move the strings they point into.
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copy made by dup2 is not close-on-exec, so it survives the exec of `ip` and then of
        // the test program. The parent closes its own writing end after the spawn; otherwise the
        // pipe would never reach its end when the child exits.
        posix_spawn_file_actions_adddup2(&actions, fds[1], report_fd);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawnp(&pid_, "ip", &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            // A failed spawn leaves the pid unspecified, and kill_now() must not signal a stray
            // process.
            pid_ = -1;
            ::close(fds[0]);
            return;
        }
        read_fd_ = fds[0];
    }
    // The child is killed before the reading end closes, so it can't run into a broken pipe while
    // reporting.
    ~Child() {
        kill_now();
        if (read_fd_ >= 0) ::close(read_fd_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next reported line, or "timeout" / "ended" when none comes in time.
    std::string line(std::chrono::steady_clock::duration limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Buffered lines are served before the deadline or descriptor is looked at: if one
            // read brings "a\nb\n", the second call returns "b" even with a limit of 0.
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string out = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return out;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (read_fd_ < 0) return "ended";
            // The cast drops fractions, so less than 1 ms left counts as a timeout. The check also
            // keeps negative values, which mean "wait forever", away from poll().
            if (left <= 0) return "timeout";
            pollfd p{read_fd_, POLLIN, 0};
            int ready = ::poll(&p, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return "timeout";
            char chunk[512];
            ssize_t n = ::read(read_fd_, chunk, sizeof chunk);
            // At the end of the pipe read() gives 0; a last piece of text without its newline is
            // not returned.
            if (n <= 0) return "ended";
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The value of the next line "key value", or what came instead.
    std::string value(const std::string& key, std::chrono::steady_clock::duration limit) {
        std::string l = line(limit);
        // With key "port", the line "port 4433" gives "4433", while a timeout gives "<timeout>",
        // so a failed comparison shows what arrived.
        return l.starts_with(key + " ") ? l.substr(key.size() + 1) : "<" + l + ">";
    }

    // Waits after the signal so that no zombie is left, then resets pid_, which makes a second
    // call do nothing. The pipe stays open, so lines reported before the kill can still be read.
    void kill_now() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int read_fd_ = -1;
    std::string buffer_;
};

// Two namespaces made for this test with a veth pair between them, removed
// with everything in them when the object goes.
class LinkedNamespaces {
public:
    LinkedNamespaces() {
        std::string tag = std::to_string(::getpid());
        a_ = "kestrova-test-a-" + tag;
        b_ = "kestrova-test-b-" + tag;
        // Linux limits interface names to 15 characters, so at most the last 8 digits of the pid
        // are kept: 3 + 8 = 11.
        veth_a_ = "kva" + tag.substr(tag.size() > 8 ? tag.size() - 8 : 0);
        veth_b_ = "kvb" + tag.substr(tag.size() > 8 ? tag.size() - 8 : 0);
        // The first failing command stops the chain and leaves made_ false. The ends are moved
        // before they get addresses, because moving an interface to another namespace drops its
        // addresses.
        made_ = run_program({"ip", "netns", "add", a_}) && run_program({"ip", "netns", "add", b_}) &&
                run_program({"ip", "link", "add", veth_a_, "type", "veth", "peer", "name", veth_b_}) &&
                run_program({"ip", "link", "set", veth_a_, "netns", a_}) &&
                run_program({"ip", "link", "set", veth_b_, "netns", b_}) &&
                run_program({"ip", "-n", a_, "addr", "add", "198.18.0.1/30", "dev", veth_a_}) &&
                run_program({"ip", "-n", b_, "addr", "add", "198.18.0.2/30", "dev", veth_b_}) && set_link(true);
    }
    ~LinkedNamespaces() {
        // Runs after a partial setup too, with failures ignored. The last command matters when the
        // pair was created but not yet moved; deleting one end removes the other.
        run_program({"ip", "netns", "del", a_});
        run_program({"ip", "netns", "del", b_});
        run_program({"ip", "link", "del", veth_a_});
    }
    LinkedNamespaces(const LinkedNamespaces&) = delete;
    LinkedNamespaces& operator=(const LinkedNamespaces&) = delete;

    bool made() const { return made_; }
    const std::string& a() const { return a_; }
    const std::string& b() const { return b_; }

    bool set_link(bool up) {
        const char* state = up ? "up" : "down";
        return run_program({"ip", "-n", a_, "link", "set", veth_a_, state}) &&
               run_program({"ip", "-n", b_, "link", "set", veth_b_, state});
    }

private:
    std::string a_, b_, veth_a_, veth_b_;
    bool made_ = false;
};

inline std::string hex(const ve_collab::EndpointId& id) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : id) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Reads two digits per byte and stops at the shorter of id and text: "0aff" gives 0x0a, 0xff and
// zeros for the rest, and an odd last digit is ignored. A pair such as "zz" makes std::stoi throw.
inline ve_collab::EndpointId from_hex(const std::string& text) {
    ve_collab::EndpointId id{};
    for (std::size_t i = 0; i < id.size() && 2 * i + 1 < text.size(); ++i) {
        id[i] = static_cast<std::uint8_t>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
    }
    return id;
}

// Works only in a process started by Child, where report_fd is the pipe. Text and newline go out
// in one write; text containing a newline would arrive as several events.
inline void report(const std::string& text) {
    std::string l = text + "\n";
    [[maybe_unused]] auto n = ::write(report_fd, l.data(), l.size());
}

}  // namespace ve_collab_test
