#pragma once
// Running the ffmpeg program as a child process, in the three ways the
// exports need: streaming (progress read from standard output), feeding
// (the caller writes to standard input) and collected (both outputs kept in
// memory). The child gets its argument vector as built (no shell), only the
// three standard descriptors (standard input from the null device unless the
// run feeds it), an empty signal mask and its own process group, and is
// killed when the thread that started it dies. Every run ends with the child reaped, every pipe closed and its
// reader thread joined, on every path; a child that makes no progress for
// the inactivity limit is killed. The runs block: callers put them on the
// blocking pool.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/expected.hpp"

namespace ve_tools::export_ops {

struct FfmpegCommand {
    std::string program;            // as `find_ffmpeg` gives it
    std::vector<std::string> args;  // each passed as one argument, exactly
};

// The first arguments of every engine command: nothing is read from the
// terminal, and no banner precedes what a failure reports.
std::vector<std::string> ffmpeg_leading_args();

// The program and every argument in double quotes, joined by single spaces.
std::string command_text(const FfmpegCommand& command);

// A caller's texts; "{}" takes the system error's text (start, wait) or the
// summary of standard error (exit).
struct RunTexts {
    std::string_view cannot_start;
    std::string_view wait_failed;
    std::string_view exit_failed;
    // Used instead of `exit_failed` when the summary is empty, when given.
    std::optional<std::string_view> exit_failed_silently;
    // The info record of the command ("FFmpeg command: {}"), when given.
    std::optional<std::string_view> command_record;
    // Used instead of `exit_failed` when standard error names a cause
    // (`failure_cause`), which fills "{}"; `exit_failed` when not given.
    std::optional<std::string_view> exit_failed_because = std::nullopt;
};

inline constexpr RunTexts export_video_texts{
    "Failed to spawn FFmpeg: {}", "Failed to wait for FFmpeg: {}", "FFmpeg export failed:\n{}",
    "FFmpeg export failed", "FFmpeg command: {}", "FFmpeg export failed: {}"};
inline constexpr RunTexts caption_overlay_texts{"Failed to spawn FFmpeg for caption overlay: {}",
                                                "Failed to wait for caption FFmpeg: {}",
                                                "Caption overlay render failed:\n{}", std::nullopt, std::nullopt,
                                                "Caption overlay render failed: {}"};
inline constexpr RunTexts audio_export_texts{"Failed to run ffmpeg: {}", "Failed to run ffmpeg: {}",
                                             "FFmpeg audio export failed: {}", std::nullopt,
                                             "Audio export command: {}"};
inline constexpr RunTexts frame_export_texts{"Failed to run FFmpeg: {}", "Failed to run FFmpeg: {}",
                                             "Frame export failed: {}", std::nullopt, "Frame export command: {}"};

// Why a run failed, in words for the person who asked for the export, when
// its standard error names a cause known here (a full disk, a missing
// permission, an encoder this ffmpeg lacks, ...): what the cause means, then
// ffmpeg's own words for it in brackets. `writing` is set for causes that
// damage the output, which ffmpeg may report and still exit with status 0.
struct FailureCause {
    std::string text;
    bool writing = false;
};
std::optional<FailureCause> failure_cause(std::string_view stderr_text);

struct RunLimits {
    // A child that writes no byte (and, when fed, takes no byte) for this
    // long is stopped. Progress of any length is never cut short.
    std::chrono::milliseconds inactivity{std::chrono::seconds(300)};
};

struct RunFailure {
    std::string text;
    friend bool operator==(const RunFailure&, const RunFailure&) = default;
};
using RunResult = ve_core::expected<void, RunFailure>;

// The steady-clock time of a child's last output or input, shared between
// the threads of one run.
class Activity {
public:
    Activity() { touch(); }
    void touch() noexcept;
    std::chrono::steady_clock::time_point last() const noexcept;

private:
    std::atomic<std::int64_t> last_ns_{0};
};

// Standard error as collected from a child: whole lines, at most 1 MiB (the
// oldest lines give way, and the text then starts with "[earlier output
// dropped]"). Bad UTF-8 reads as U+FFFD. An append that fails marks the text
// broken: it takes no more lines and reads as empty.
class StderrText {
public:
    static constexpr std::size_t limit = 1024 * 1024;
    static constexpr std::string_view dropped_line = "[earlier output dropped]";

    void append_line(std::string_view line);
    std::string read() const;
    bool broken() const;

private:
    void append_locked(std::string_view line);

    mutable std::mutex mutex_;
    std::string text_;
    bool dropped_ = false;
    bool broken_ = false;
};

// The reader thread's body: reads `fd` to its end (retrying interrupted
// reads), appends each line ("\n" and a "\r" before it removed), then closes
// `fd`. Every read of a byte counts as activity.
void drain_stderr_lines(StderrText& text, int fd, Activity* activity = nullptr);

// The last 6 lines of `text` that hold more than white space, untrimmed, in
// order, joined by "\n".
std::string stderr_tail(std::string_view text);

RunResult run_streaming(const FfmpegCommand& command, const RunTexts& texts, const RunLimits& limits = {});

// The feeding side of a run: each write goes through completely, or ends
// the writing for good (the child stopped reading, or stopped making
// progress). Writes after that return false at once.
class FeedSink {
public:
    bool write(std::string_view bytes);
    bool ended() const noexcept { return ended_; }

private:
    friend RunResult run_feeding(const FfmpegCommand&, const RunTexts&, const std::function<void(FeedSink&)>&,
                                 const RunLimits&);
    FeedSink(int fd, Activity& activity, std::chrono::milliseconds inactivity)
        : fd_(fd), activity_(activity), inactivity_(inactivity) {}

    int fd_;
    Activity& activity_;
    std::chrono::milliseconds inactivity_;
    bool ended_ = false;
    bool stalled_ = false;
};

// Standard output goes to the null device; `feed` writes standard input,
// which is closed when it returns.
RunResult run_feeding(const FfmpegCommand& command, const RunTexts& texts, const std::function<void(FeedSink&)>& feed,
                      const RunLimits& limits = {});

struct CollectedOutput {
    std::string out;  // standard output, as bytes
    std::string err;  // standard error, as text
};
ve_core::expected<CollectedOutput, RunFailure> run_collected(const FfmpegCommand& command, const RunTexts& texts,
                                                             const RunLimits& limits = {});

}  // namespace ve_tools::export_ops
