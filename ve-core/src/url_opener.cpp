/*
 * Opens a URL through xdg-open, or through a hook when one is installed. Without a hook, open_url
 * spawns the program and returns at once; a detached thread collects the exit status, so a late
 * failure reaches only on_failure, on that thread. ScopedUrlOpener swaps the shared hook and later
 * puts the former one back, so scopes must end in reverse order.
 */
#include "ve_core/url_opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "ve_core/os_error.hpp"

extern char** environ;

namespace ve_core {
namespace {

std::mutex hook_mutex;
UrlOpenerHook hook;

UrlOpenerHook current_hook() {
    // Copied under the lock but called after it is released, so a hook may itself install another
    // without deadlock.
    std::lock_guard lock(hook_mutex);
    return hook;
}

}  // namespace

ve_core::expected<void, std::string> open_url(std::string_view url, OpenFailureHandler on_failure) {
    if (auto h = current_hook()) return h(url);

    std::string program = "xdg-open";
    // argv needs writable, null-terminated text, which a string_view does not promise.
    std::string argument(url);
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) return ve_core::unexpected(os_error_text(std::error_code(rc, std::generic_category())));

    // The opener may outlive the call (some hand the address over and wait); reap it
    // aside so no zombie is left and a failing exit is still reported.
    std::thread([pid, on_failure = std::move(on_failure)] {
        int status = 0;
        pid_t done;
        do {
            done = ::waitpid(pid, &status, 0);
        } while (done < 0 && errno == EINTR);
        if (done < 0 || !on_failure) return;
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            on_failure(fmt::format("xdg-open exited with status {}", WEXITSTATUS(status)));
        } else if (WIFSIGNALED(status)) {
            on_failure(fmt::format("xdg-open ended by signal {}", WTERMSIG(status)));
        }
    }).detach();
    return {};
}

ScopedUrlOpener::ScopedUrlOpener(UrlOpenerHook h) {
    std::lock_guard lock(hook_mutex);
    previous_ = std::exchange(hook, std::move(h));
}

ScopedUrlOpener::~ScopedUrlOpener() {
    std::lock_guard lock(hook_mutex);
    hook = std::move(previous_);
}

}  // namespace ve_core
