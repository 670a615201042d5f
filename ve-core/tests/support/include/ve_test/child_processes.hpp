#pragma once
// Forked writers for race tests: each child runs one function and exits with its
// result, so two "running instances" of the program can race on one file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace ve_test {

// Starts a child that runs `body` and exits with its result (0 = success).
inline pid_t start_child(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int code = 1;
        try {
            code = body();
        } catch (...) {
            code = 2;
        }
        ::_exit(code);
    }
    return pid;
}

// The exit status of a child (-1 when it did not exit normally).
inline int wait_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `body(i)` in `count` children at once and returns their exit statuses.
inline std::vector<int> run_in_children(int count, const std::function<int(int)>& body) {
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) pids.push_back(start_child([&body, i] { return body(i); }));
    std::vector<int> statuses;
    for (pid_t pid : pids) statuses.push_back(pid > 0 ? wait_child(pid) : -1);
    return statuses;
}

// The id of a process that is gone: a child that exited at once, reaped.
inline pid_t gone_process_id() {
    const pid_t pid = start_child([] { return 0; });
    (void)wait_child(pid);
    return pid;
}

// Kills a child at once and reaps it.
inline void kill_child(pid_t pid) {
    ::kill(pid, SIGKILL);
    (void)wait_child(pid);
}

}  // namespace ve_test
