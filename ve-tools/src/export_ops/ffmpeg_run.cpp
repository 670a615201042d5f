#include "ve_tools/export_ops/ffmpeg_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "ve_core/log.hpp"
#include "ve_core/os_error.hpp"
#include "ve_core/unicode.hpp"
#include "ve_core/utf8.hpp"
#include "ve_core/write_failure_cause.hpp"
#include "ve_tools/export_ops/filter_text.hpp"

extern char** environ;

namespace ve_tools::export_ops {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

spdlog::logger& logger() { return ve_core::log::logger("ve_tools::export_ops"); }

std::string system_text(int err) { return ve_core::os_error_text(std::error_code(err, std::generic_category())); }

// One descriptor, closed exactly once.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// 0, or the errno of a failed pipe2.
int make_pipe(Pipe& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    p.read = Fd(fds[0]);
    p.write = Fd(fds[1]);
    return 0;
}

// The child process; unless reaped, it is killed with its whole process group
// and reaped when this goes away, so no exit path leaves it behind.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    pid_t pid = -1;
    bool reaped = false;
    int status = 0;

    bool running() const noexcept { return pid > 0 && !reaped; }
    void kill() noexcept {
        if (!running()) return;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    // 0, or the errno of a failed wait.
    int reap() noexcept {
        while (running()) {
            const pid_t r = ::waitpid(pid, &status, 0);
            if (r == pid) {
                reaped = true;
                break;
            }
            if (r < 0 && errno == EINTR) continue;
            return errno;
        }
        return 0;
    }
    void stop() noexcept {
        kill();
        reap();
    }
    bool succeeded() const noexcept { return reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// The standard-error reader; joined when this goes away (after the child, so
// the stream has ended by then).
class Reader {
public:
    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() { join(); }

    // 0, or the error of a thread that could not be made; takes `fd` over
    // only when the thread runs.
    int start(StderrText& text, Fd& fd, Activity& activity) {
        try {
            thread_ = std::thread(
                [&text, raw = fd.get(), &activity] { drain_stderr_lines(text, raw, &activity); });
        } catch (const std::system_error& e) {
            return e.code().value() != 0 ? e.code().value() : EAGAIN;
        }
        fd.release();
        return 0;
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

enum class Stream { Null, Fd };

// The file to execute: a name without "/" is looked up on the executable
// search path, as a shell would. 0, or the error of the lookup.
int resolve_program(const std::string& program, std::string& path) {
    if (program.empty()) return ENOENT;
    if (program.find('/') != std::string::npos) {
        path = program;
        return 0;
    }
    const char* search = std::getenv("PATH");
    std::string_view dirs = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
    int err = ENOENT;
    while (true) {
        const auto colon = dirs.find(':');
        const auto dir = dirs.substr(0, colon);
        std::string candidate = dir.empty() ? program : std::string(dir) + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) {
                path = std::move(candidate);
                return 0;
            }
            err = EACCES;
        }
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return err;
}

// 0, or the error that kept the child from starting. The child gets only the
// three standard descriptors, an empty signal mask, SIGPIPE at its default,
// its own process group, and dies with the thread that started it, so a
// killed editor never leaves an ffmpeg running.
int spawn(Child& child, const FfmpegCommand& command, Stream in, int in_fd, Stream out, int out_fd, int err_fd) {
    // Everything the child needs is made here: between fork and exec it only
    // calls functions that are safe there.
    std::string path;
    if (int e = resolve_program(command.program, path); e != 0) return e;
    std::vector<char*> argv;
    argv.reserve(command.args.size() + 2);
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Fd null_in;
    Fd null_out;
    if (in == Stream::Null) {
        null_in = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (null_in.get() < 0) return errno;
        in_fd = null_in.get();
    }
    if (out == Stream::Null) {
        null_out = Fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (null_out.get() < 0) return errno;
        out_fd = null_out.get();
    }
    Pipe report;  // carries the errno of a failed exec
    if (int e = make_pipe(report); e != 0) return e;
    sigset_t none;
    sigemptyset(&none);
    const pid_t parent = ::getpid();

    // No handler of the parent may run in the child before exec: every
    // signal waits, and the child's mask is emptied just before exec.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::fork();
    const int fork_error = errno;
    if (pid != 0) ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) return fork_error;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before the line above took effect.
        if (::getppid() != parent) ::_exit(127);
        ::setpgid(0, 0);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dfl, nullptr);
        // dup2 onto itself would keep close-on-exec set.
        const auto place = [](int fd, int target) {
            return fd == target ? ::fcntl(fd, F_SETFD, 0) == 0 : ::dup2(fd, target) == target;
        };
        const bool ok = place(in_fd, 0) && place(out_fd, 1) && place(err_fd, 2);
        if (ok) {
            ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(path.c_str(), argv.data(), environ);
        }
        const int e = errno;
        [[maybe_unused]] const auto n = ::write(report.write.get(), &e, sizeof e);
        ::_exit(127);
    }
    // Also set here, so a kill of the group right after the fork reaches it.
    ::setpgid(pid, pid);
    report.write.reset();
    int exec_error = 0;
    ssize_t n;
    do {
        n = ::read(report.read.get(), &exec_error, sizeof exec_error);
    } while (n < 0 && errno == EINTR);
    child.pid = pid;
    if (n == static_cast<ssize_t>(sizeof exec_error)) {
        child.reap();
        child.pid = -1;
        return exec_error != 0 ? exec_error : ENOEXEC;
    }
    return 0;
}

// Milliseconds to wait before the inactivity limit is reached, at least 1
// and at most 1 s; 0 when it has been reached.
int wait_budget(const Activity& activity, milliseconds limit) {
    const auto left = activity.last() + limit - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return 0;
    const auto ms = std::chrono::duration_cast<milliseconds>(left).count() + 1;
    return static_cast<int>(std::clamp<std::int64_t>(ms, 1, 1000));
}

// Reads `fd` to its end. True when the child made no progress for the limit.
bool drain_output(int fd, Activity& activity, milliseconds limit, std::string* keep = nullptr) {
    char buffer[8192];
    while (true) {
        const int budget = wait_budget(activity, limit);
        if (budget == 0) return true;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, budget);
        if (r < 0 && errno != EINTR) return false;
        if (r <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            activity.touch();
            if (keep) keep->append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// Waits for the exit; a child that stays silent for the limit is killed.
// 0, or the errno of a failed wait.
int wait_for_exit(Child& child, const Activity& activity, milliseconds limit, bool& stalled) {
    Fd exit_signal(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
    while (child.running()) {
        const pid_t r = ::waitpid(child.pid, &child.status, WNOHANG);
        if (r == child.pid) {
            child.reaped = true;
            break;
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        const int budget = wait_budget(activity, limit);
        if (budget == 0) {
            stalled = true;
            child.kill();
            return child.reap();
        }
        if (exit_signal.get() >= 0) {
            pollfd p{exit_signal.get(), POLLIN, 0};
            ::poll(&p, 1, budget);
        } else {
            ::usleep(static_cast<useconds_t>(std::min(budget, 5)) * 1000);
        }
    }
    return 0;
}

// Ends the child: killed when its output stalled, otherwise waited for under the
// inactivity limit; the standard-error reader is joined either way. Returns the
// wait's errno, 0 when the child was reaped.
int settle_child(Child& child, Reader& reader, const Activity& activity, milliseconds limit, bool& stalled) {
    int wait_error = 0;
    if (stalled) {
        child.kill();
        wait_error = child.reap();
    } else {
        wait_error = wait_for_exit(child, activity, limit, stalled);
    }
    if (wait_error != 0) child.stop();
    reader.join();
    return wait_error;
}

std::string no_progress_line(milliseconds limit) {
    return fmt::format("FFmpeg made no progress for {} s and was stopped",
                       plain(static_cast<double>(limit.count()) / 1000.0));
}

ve_core::unexpected<RunFailure> failed(std::string_view format, const std::string& detail) {
    return ve_core::unexpected(RunFailure{fmt::format(fmt::runtime(format), detail)});
}

ve_core::unexpected<RunFailure> exit_failure(const RunTexts& texts, const std::string& summary) {
    if (summary.empty() && texts.exit_failed_silently) {
        return ve_core::unexpected(RunFailure{std::string(*texts.exit_failed_silently)});
    }
    return failed(texts.exit_failed, summary);
}

// The cause standard error names, in the caller's words, or its usual summary.
ve_core::unexpected<RunFailure> exit_failure(const RunTexts& texts, const std::optional<FailureCause>& cause,
                                             const std::string& summary) {
    if (!cause) return exit_failure(texts, summary);
    return failed(texts.exit_failed_because.value_or(texts.exit_failed), cause->text);
}

void log_command(const RunTexts& texts, const FfmpegCommand& command) {
    if (texts.command_record && logger().should_log(spdlog::level::info)) {
        logger().info(fmt::runtime(*texts.command_record), command_text(command));
    }
}

// Blocks SIGPIPE on the feeding thread, so a closed pipe reads as EPIPE, and
// takes back a SIGPIPE the writes raised before unblocking. The process's
// own handling of SIGPIPE is never touched.
class SigpipeBlocked {
public:
    SigpipeBlocked() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeBlocked() {
        if (!was_pending_) {
            const timespec zero{0, 0};
            while (::sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

private:
    sigset_t pipe_;
    sigset_t old_;
    bool was_pending_ = false;
};

}  // namespace

std::vector<std::string> ffmpeg_leading_args() { return {"-nostdin", "-hide_banner", "-y"}; }

std::string command_text(const FfmpegCommand& command) {
    std::string out = fmt::format("\"{}\"", command.program);
    for (const auto& a : command.args) fmt::format_to(std::back_inserter(out), " \"{}\"", a);
    return out;
}

void Activity::touch() noexcept {
    last_ns_.store(steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

steady_clock::time_point Activity::last() const noexcept {
    return steady_clock::time_point(steady_clock::duration(last_ns_.load(std::memory_order_relaxed)));
}

void StderrText::append_line(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (broken_) return;
    try {
        append_locked(line);
    } catch (...) {
        broken_ = true;
    }
}

void StderrText::append_locked(std::string_view line) {
    std::string lossy;
    if (!ve_core::utf8::is_valid(line)) {
        lossy = ve_core::utf8::lossy(line);
        line = lossy;
    }
    // One line never takes more than half the room.
    if (line.size() > limit / 2) line = ve_core::utf8_prefix(line, limit / 2);
    if (text_.size() + line.size() + 1 > limit) {
        // Drop the oldest whole lines down to three quarters, so dropping
        // happens once per many lines.
        const std::size_t marker = dropped_line.size() + 1;
        const std::size_t body = dropped_ ? marker : 0;
        const std::size_t keep = limit * 3 / 4 - line.size() - 1 - marker;
        const std::size_t excess = text_.size() - body > keep ? text_.size() - body - keep : 0;
        std::size_t cut = text_.find('\n', body + (excess > 0 ? excess - 1 : 0));
        cut = cut == std::string::npos ? text_.size() : cut + 1;
        std::string kept;
        kept.reserve(limit);
        kept.append(dropped_line);
        kept += '\n';
        kept.append(text_, cut, std::string::npos);
        text_ = std::move(kept);
        dropped_ = true;
    }
    text_.append(line);
    text_ += '\n';
}

std::string StderrText::read() const {
    std::lock_guard lock(mutex_);
    return broken_ ? std::string() : text_;
}

bool StderrText::broken() const {
    std::lock_guard lock(mutex_);
    return broken_;
}

void drain_stderr_lines(StderrText& text, int fd, Activity* activity) {
    char buffer[8192];
    const auto read_some = [&]() -> ssize_t {
        while (true) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0 && activity) activity->touch();
            return n;
        }
    };
    try {
        std::string pending;
        const auto emit = [&](std::string_view line) {
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            text.append_line(line);
        };
        ssize_t n;
        while ((n = read_some()) > 0) {
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
                emit(std::string_view(pending).substr(start, nl - start));
            }
            pending.erase(0, start);
            // A line with no end in sight is taken in parts.
            if (pending.size() > StderrText::limit) {
                emit(pending);
                pending.clear();
            }
        }
        if (!pending.empty()) emit(pending);
    } catch (...) {
        // Out of memory: the child must still be able to write, so the rest
        // of the stream is read and dropped.
        while (read_some() > 0) {
        }
    }
    ::close(fd);
}

std::optional<FailureCause> failure_cause(std::string_view text) {
    // ffmpeg prints the system's own text of an errno after a colon.
    for (const auto& cause : ve_core::write_failure_causes()) {
        if (text.find(cause.says) != std::string_view::npos) {
            return FailureCause{ve_core::describe(cause), cause.damages_output};
        }
    }
    // "Unknown encoder 'libx265'"
    constexpr std::string_view unknown_encoder = "Unknown encoder '";
    if (const auto at = text.find(unknown_encoder); at != std::string_view::npos) {
        const auto from = at + unknown_encoder.size();
        const auto end = text.find('\'', from);
        if (end != std::string_view::npos && end - from <= 64) {
            const auto name = text.substr(from, end - from);
            return FailureCause{fmt::format("this ffmpeg has no {} encoder (Unknown encoder '{}')", name, name), false};
        }
    }
    if (text.find("Encoder not found") != std::string_view::npos) {
        return FailureCause{"this ffmpeg lacks the encoder (Encoder not found)", false};
    }
    return std::nullopt;
}

std::string stderr_tail(std::string_view text) {
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        auto line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!ve_core::unicode::is_blank(line)) kept.push_back(line);
        start = nl + 1;
    }
    const std::size_t from = kept.size() > 6 ? kept.size() - 6 : 0;
    std::string out;
    for (std::size_t i = from; i < kept.size(); ++i) {
        if (i > from) out += '\n';
        out.append(kept[i]);
    }
    return out;
}

RunResult run_streaming(const FfmpegCommand& command, const RunTexts& texts, const RunLimits& limits) {
    log_command(texts, command);
    Pipe out;
    Pipe err;
    if (int e = make_pipe(out); e != 0) return failed(texts.cannot_start, system_text(e));
    if (int e = make_pipe(err); e != 0) return failed(texts.cannot_start, system_text(e));

    StderrText text;
    Activity activity;
    Reader reader;  // joined after the child below is gone
    Child child;
    if (int e = spawn(child, command, Stream::Null, -1, Stream::Fd, out.write.get(), err.write.get()); e != 0) {
        return failed(texts.cannot_start, system_text(e));
    }
    out.write.reset();
    err.write.reset();
    if (int e = reader.start(text, err.read, activity); e != 0) {
        child.stop();
        return failed(texts.cannot_start, system_text(e));
    }

    // Progress lines are read only so that ffmpeg never blocks on them.
    bool stalled = drain_output(out.read.get(), activity, limits.inactivity);
    out.read.reset();
    if (int e = settle_child(child, reader, activity, limits.inactivity, stalled); e != 0) {
        return failed(texts.wait_failed, system_text(e));
    }
    if (child.succeeded()) {
        // A write that failed at the end (the trailer) still exits with 0.
        const auto cause = failure_cause(text.read());
        if (!cause || !cause->writing) return {};
    }
    if (stalled) text.append_line(no_progress_line(limits.inactivity));
    const auto whole = text.read();
    logger().error("FFmpeg export failed. stderr:\n{}", whole);
    return exit_failure(texts, failure_cause(whole), stderr_tail(whole));
}

bool FeedSink::write(std::string_view bytes) {
    while (!ended_ && !bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            activity_.touch();
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            const int budget = wait_budget(activity_, inactivity_);
            if (budget == 0) {
                stalled_ = true;
                ended_ = true;
                break;
            }
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, budget);
            continue;
        }
        // The child closed its input (EPIPE), or took nothing.
        ended_ = true;
    }
    return !ended_;
}

RunResult run_feeding(const FfmpegCommand& command, const RunTexts& texts, const std::function<void(FeedSink&)>& feed,
                      const RunLimits& limits) {
    log_command(texts, command);
    Pipe in;
    Pipe err;
    if (int e = make_pipe(in); e != 0) return failed(texts.cannot_start, system_text(e));
    if (int e = make_pipe(err); e != 0) return failed(texts.cannot_start, system_text(e));
    // Writes wait in poll, so a child that stops reading cannot hang them.
    ::fcntl(in.write.get(), F_SETFL, ::fcntl(in.write.get(), F_GETFL) | O_NONBLOCK);

    StderrText text;
    Activity activity;
    Reader reader;
    Child child;
    if (int e = spawn(child, command, Stream::Fd, in.read.get(), Stream::Null, -1, err.write.get()); e != 0) {
        return failed(texts.cannot_start, system_text(e));
    }
    in.read.reset();
    err.write.reset();
    if (int e = reader.start(text, err.read, activity); e != 0) {
        child.stop();
        return failed(texts.cannot_start, system_text(e));
    }

    bool stalled = false;
    {
        SigpipeBlocked blocked;
        FeedSink sink(in.write.get(), activity, limits.inactivity);
        feed(sink);
        stalled = sink.stalled_;
    }
    in.write.reset();
    if (int e = settle_child(child, reader, activity, limits.inactivity, stalled); e != 0) {
        return failed(texts.wait_failed, system_text(e));
    }
    if (child.succeeded()) {
        const auto cause = failure_cause(text.read());
        if (!cause || !cause->writing) return {};
    }
    if (stalled) text.append_line(no_progress_line(limits.inactivity));
    const auto whole = text.read();
    return exit_failure(texts, failure_cause(whole), stderr_tail(whole));
}

ve_core::expected<CollectedOutput, RunFailure> run_collected(const FfmpegCommand& command, const RunTexts& texts,
                                                             const RunLimits& limits) {
    log_command(texts, command);
    Pipe out;
    Pipe err;
    if (int e = make_pipe(out); e != 0) return failed(texts.cannot_start, system_text(e));
    if (int e = make_pipe(err); e != 0) return failed(texts.cannot_start, system_text(e));

    StderrText err_text;
    Activity activity;
    Reader reader;
    Child child;
    if (int e = spawn(child, command, Stream::Null, -1, Stream::Fd, out.write.get(), err.write.get()); e != 0) {
        return failed(texts.cannot_start, system_text(e));
    }
    out.write.reset();
    err.write.reset();
    if (int e = reader.start(err_text, err.read, activity); e != 0) {
        child.stop();
        return failed(texts.cannot_start, system_text(e));
    }

    CollectedOutput collected;
    bool stalled = drain_output(out.read.get(), activity, limits.inactivity, &collected.out);
    out.read.reset();
    if (int e = settle_child(child, reader, activity, limits.inactivity, stalled); e != 0) {
        return failed(texts.wait_failed, system_text(e));
    }
    if (stalled) err_text.append_line(no_progress_line(limits.inactivity));
    collected.err = err_text.read();
    const auto cause = failure_cause(collected.err);
    if (child.succeeded() && (!cause || !cause->writing)) return collected;
    if (cause) return failed(texts.exit_failed_because.value_or(texts.exit_failed), cause->text);
    return failed(texts.exit_failed, collected.err);
}

}  // namespace ve_tools::export_ops
