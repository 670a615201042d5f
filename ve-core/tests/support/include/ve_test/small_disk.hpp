#pragma once
// A full disk for a test: `on_small_disk` runs work in a child process in which a
// folder is a tmpfs of a few KiB, mounted in the child's own mount namespace (a user
// namespace first where the test has no privileges), so nothing outside the child
// sees it. Where the system allows no such namespace, a limit on the size of the
// child's files stands in: writes past it then fail with "File too large" instead of
// "No space left on device". Work that cannot run in a forked child (a library whose
// worker threads were started before the fork waits for them for ever) runs under
// `ScopedFileSizeLimit` in the test's own process instead.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace ve_test {

enum class SmallDisk { Tmpfs, FileSizeLimit, NotRun };

// While it lives, no file this process (or a program it starts) writes grows past
// `bytes`: such a write fails with EFBIG ("File too large").
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(std::size_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Ignored signals stay ignored across exec, so a program started meanwhile
        // also fails its write instead of being killed by it.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &saved_action_);
        rlimit limit = saved_;
        limit.rlim_cur = std::min<rlim_t>(bytes, saved_.rlim_max);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::sigaction(SIGXFSZ, &saved_action_, nullptr);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit saved_{};
    struct sigaction saved_action_ {};
};

struct SmallDiskRun {
    SmallDisk disk = SmallDisk::NotRun;
    std::string text;  // what the work returned
};

// Makes `folder` a tmpfs of `bytes` for the calling process alone. Call only in a
// process of one thread.
inline bool mount_small_disk(const std::filesystem::path& folder, std::size_t bytes) {
    if (::unshare(CLONE_NEWNS) != 0) {
        const auto uid = ::getuid();
        const auto gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        const auto put = [](const char* file, const std::string& text) {
            std::ofstream out(file);
            out << text;
            return static_cast<bool>(out.flush());
        };
        if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return false;
        }
    }
    // Nothing mounted here may reach the namespace the test runs in.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const std::string options = "size=" + std::to_string(bytes);
    return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// Runs `work` in a forked child in which `folder` (which must exist) holds at most
// `bytes`, and returns the text it returned. The child starts with one thread: the
// work may start threads and processes of its own.
inline SmallDiskRun on_small_disk(const std::filesystem::path& folder, std::size_t bytes,
                                  const std::function<std::string()>& work) {
    int report[2];
    if (::pipe(report) != 0) return {};
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return {};
    }
    if (child == 0) {
        ::close(report[0]);
        char disk = 't';
        std::optional<ScopedFileSizeLimit> limit;
        if (!mount_small_disk(folder, bytes)) {
            limit.emplace(bytes);
            disk = 'f';
        }
        std::string text(1, disk);
        try {
            text += work();
        } catch (...) {
            text = "x";
        }
        const char* at = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            const ssize_t n = ::write(report[1], at, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            at += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(report[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    SmallDiskRun run;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty() || text[0] == 'x') return run;
    run.disk = text[0] == 't' ? SmallDisk::Tmpfs : SmallDisk::FileSizeLimit;
    run.text = text.substr(1);
    return run;
}

}  // namespace ve_test
