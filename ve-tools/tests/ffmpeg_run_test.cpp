// Running a child in each of the three ways, against small shell scripts
// standing in for ffmpeg: outcomes, failure texts, large outputs, early
// exits, silence and the absence of leftovers.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/export_env.hpp"
#include "ve_test/temp_dir.hpp"
#include "ve_tools/export_ops/ffmpeg_run.hpp"

namespace ve_tools::export_ops {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Runs small /bin/sh scripts through the run functions and compares what comes back with fixed
// texts. A test has the fixture write a script into its temporary folder, then hands the command
// and a mode to the outcome helper, which turns the result into "ok" or the failure text, so one
// table can cover streaming, feeding and collected runs. Tests that need the captured bytes call
// run_collected themselves. The checks on descriptors, threads, signals and process groups read
// /proc and so need Linux. The last test fills the standard error buffer directly, without a
// child.
class FakeFfmpeg : public ::testing::Test {
protected:
    // A /bin/sh script with `body`, made executable.
    FfmpegCommand script(const std::string& body) {
        // The counter gives the scripts of one test different names (fake-0, fake-1), so a command
        // made earlier still runs its own script after a later call.
        const auto path = dir_.write("fake-" + std::to_string(count_++), "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
        // Placeholder arguments: the test that looks at what arrives replaces them first.
        return FfmpegCommand{path.string(), {"-y", "out file.mp4"}};
    }
    ve_test::TempDir dir_;
    int count_ = 0;
};

enum class Mode { Streaming, Feeding, Collected };

// The outcome of one run as text: "ok" or the failure text.
std::string outcome(Mode mode, const FfmpegCommand& c, const RunTexts& texts, RunLimits limits = {},
                    std::string feed = "") {
    // A collected run assigns r only when it failed, so a default RunResult has to count as
    // success for the last line to give "ok".
    RunResult r;
    switch (mode) {
        case Mode::Streaming:
            r = run_streaming(c, texts, limits);
            break;
        case Mode::Feeding:
            // The whole feed goes over in one write. The lambda refers to this call's own string,
            // so it must not run after outcome has returned.
            r = run_feeding(c, texts, [&](FeedSink& sink) { sink.write(feed); }, limits);
            break;
        case Mode::Collected: {
            // A collected run has another result type, which also carries both outputs. Only its
            // error is passed on here; a test that wants the outputs has to call run_collected
            // itself.
            auto collected = run_collected(c, texts, limits);
            if (!collected) r = ve_core::unexpected(collected.error());
            break;
        }
    }
    return r ? "ok" : r.error().text;
}

// With nothing on standard error the three ways end differently: streaming drops the colon,
// feeding keeps a colon and a line end, collected keeps a colon and a space. A child killed by a
// signal fails just like one with a non-zero exit status.
TEST_F(FakeFfmpeg, ExitStatusDecidesAndSilentFailuresKeepTheirWording) {
    struct Case {
        const char* body;
        Mode mode;
        const RunTexts* texts;
        const char* want;
    };
    // The streaming and feeding texts are a trimmed tail: blank lines and the \r go, leading
    // spaces stay, and of l1 to l9 only the last six, l4 to l9, remain. The collected text keeps
    // its final line end. A byte that is not valid UTF-8 (\377) becomes the replacement character,
    // bytes EF BF BD, one for each bad byte.
    const Case cases[] = {
        {"exit 0", Mode::Streaming, &export_video_texts, "ok"},
        {"exit 0", Mode::Feeding, &caption_overlay_texts, "ok"},
        {"exit 0", Mode::Collected, &audio_export_texts, "ok"},
        {"exit 1", Mode::Streaming, &export_video_texts, "FFmpeg export failed"},
        {"kill -9 $$", Mode::Streaming, &export_video_texts, "FFmpeg export failed"},
        {"exit 1", Mode::Feeding, &caption_overlay_texts, "Caption overlay render failed:\n"},
        {"exit 3", Mode::Collected, &frame_export_texts, "Frame export failed: "},
        {"printf 'a\\n\\nb\\r\\n   \\nc\\n' >&2; exit 1", Mode::Streaming, &export_video_texts,
         "FFmpeg export failed:\na\nb\nc"},
        {"for i in 1 2 3 4 5 6 7 8 9; do echo \"l$i\" >&2; done; exit 1", Mode::Feeding, &caption_overlay_texts,
         "Caption overlay render failed:\nl4\nl5\nl6\nl7\nl8\nl9"},
        {"echo '  x' >&2; exit 1", Mode::Streaming, &export_video_texts, "FFmpeg export failed:\n  x"},
        {"printf 'bad \\377 byte\\n' >&2; exit 1", Mode::Collected, &audio_export_texts,
         "FFmpeg audio export failed: bad \xEF\xBF\xBD byte\n"},
        {"printf '\\377\\376\\n' >&2; echo 'real error' >&2; exit 1", Mode::Streaming, &export_video_texts,
         "FFmpeg export failed:\n\xEF\xBF\xBD\xEF\xBF\xBD\nreal error"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.mode, script(c.body), *c.texts), c.want) << c.body;
}

// What a run's standard error says went wrong is the failure text, not the
// statistics around it; a write that failed damages the output even when
// ffmpeg exits with 0 (it does, for a full disk at the trailer).
TEST_F(FakeFfmpeg, AKnownCauseIsTheFailureText) {
    // Stands for the statistics ffmpeg prints. They come before the cause in the trailer case and
    // after it in the quota case, so the cause cannot be found by its position in the output.
    const std::string stats = "echo 'frame=   90 fps= 29 q=-1.0 Lsize=0kB' >&2; echo 'video:15kB audio:26kB' >&2; ";
    struct Case {
        std::string body;
        Mode mode;
        const RunTexts* texts;
        const char* want;
    };
    // The expected text is the prefix, a plain explanation and the system's own message in
    // brackets. For a missing encoder the name is taken from the message, here libx265. Feeding
    // and collected runs join a known cause with the same colon and space as streaming, not with
    // the separators they use for raw standard error.
    const Case cases[] = {
        {stats + "echo 'Error writing trailer of file:/x/out.mp4: No space left on device' >&2; exit 0",
         Mode::Streaming, &export_video_texts, "FFmpeg export failed: the disk is full (No space left on device)"},
        {"echo 'av_interleaved_write_frame(): Disk quota exceeded' >&2; " + stats + "exit 1", Mode::Streaming,
         &export_video_texts, "FFmpeg export failed: the disk quota is used up (Disk quota exceeded)"},
        {"echo 'file:/x/out.mp4: Permission denied' >&2; exit 1", Mode::Streaming, &export_video_texts,
         "FFmpeg export failed: permission to a file was denied (Permission denied)"},
        {"echo \"Unknown encoder 'libx265'\" >&2; exit 1", Mode::Streaming, &export_video_texts,
         "FFmpeg export failed: this ffmpeg has no libx265 encoder (Unknown encoder 'libx265')"},
        {stats + "echo 'Error closing file: File too large' >&2; exit 0", Mode::Collected, &audio_export_texts,
         "FFmpeg audio export failed: the file is larger than the system allows (File too large)"},
        {"echo 'Error: Read-only file system' >&2; exit 1", Mode::Collected, &frame_export_texts,
         "Frame export failed: the disk is read-only (Read-only file system)"},
        {"echo 'x: No space left on device' >&2; exit 0", Mode::Feeding, &caption_overlay_texts,
         "Caption overlay render failed: the disk is full (No space left on device)"},
        // Only a failed run counts causes that do not come from writing.
        {"echo 'font: Permission denied' >&2; exit 0", Mode::Streaming, &export_video_texts, "ok"},
        {"echo 'input: Input/output error' >&2; exit 0", Mode::Collected, &audio_export_texts, "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.mode, script(c.body), *c.texts), c.want) << c.body;
}

TEST_F(FakeFfmpeg, ArgumentsArriveExactlyAsBuilt) {
    // printf repeats its format for each argument, so the bars mark where one ends. If a shell
    // parsed the arguments on the way, $HOME and * would be expanded and "a b" split.
    auto c = script("printf '%s|' \"$@\"");
    c.args = {"-i", "a b", "it's", "$HOME", "*", ""};
    const auto r = run_collected(c, audio_export_texts);
    ASSERT_TRUE(r.has_value());
    // The two bars at the end are the one after * and the one after the empty argument, which must
    // not be lost.
    EXPECT_EQ(r->out, "-i|a b|it's|$HOME|*||");
    // In the text form the quotes keep "a b" recognisable as one argument.
    EXPECT_EQ(command_text(FfmpegCommand{"ffmpeg", {"-i", "a b"}}), R"("ffmpeg" "-i" "a b")");
}

TEST_F(FakeFfmpeg, LargeOutputsOnBothStreamsNeverBlock) {
    // Both writers run at once and each produces far more than a pipe holds by default (about 589
    // kB and 289 kB against 64 KiB). A parent that read one stream to its end before the other
    // would wait forever: the second writer would be stuck on a full pipe, and the shell waiting
    // for it keeps the first pipe open.
    const auto c = script("seq 1 100000 & seq 1 50000 >&2 & wait; exit 0");
    for (const auto mode : {Mode::Streaming, Mode::Feeding, Mode::Collected}) {
        EXPECT_EQ(outcome(mode, c, export_video_texts), "ok");
    }
    const auto r = run_collected(c, audio_export_texts);
    ASSERT_TRUE(r.has_value());
    // The line counts show that nothing was lost on either stream and that a collected run does
    // not shorten standard error to a tail.
    EXPECT_EQ(std::count(r->out.begin(), r->out.end(), '\n'), 100000);
    EXPECT_EQ(std::count(r->err.begin(), r->err.end(), '\n'), 50000);
}

TEST_F(FakeFfmpeg, FeedingEndsQuietlyWhenTheChildStopsReading) {
    // More than a default pipe holds, so the writer still has data left when head exits and its
    // next write finds no reader. That broken pipe is not the run's result: the exit status still
    // decides, "ok" for 0 and the child's own words for 2.
    const std::string mib(1 << 20, 'x');
    EXPECT_EQ(outcome(Mode::Feeding, script("head -c 1 >/dev/null; exit 0"), caption_overlay_texts, {}, mib), "ok");
    EXPECT_EQ(outcome(Mode::Feeding, script("head -c 1 >/dev/null; echo gone >&2; exit 2"), caption_overlay_texts,
                      {}, mib),
              "Caption overlay render failed:\ngone");
    // Everything written arrives.
    auto counting = script("wc -c >&2; exit 1");
    // The script exits with 1 only so that the count comes back in the failure text; 1 << 20 is
    // 1048576. wc prints after the end of its input, so the run must also close the pipe once the
    // feed is written.
    EXPECT_EQ(outcome(Mode::Feeding, counting, caption_overlay_texts, {}, mib),
              "Caption overlay render failed:\n1048576");
}

TEST_F(FakeFfmpeg, SilentChildIsStoppedAndProgressIsNever) {
    // The limit is on silence, not on the length of the run: output on standard error starts the
    // second again, as the ticking script below shows.
    const RunLimits one_second{milliseconds(1000)};
    for (const auto mode : {Mode::Streaming, Mode::Feeding, Mode::Collected}) {
        const auto started = std::chrono::steady_clock::now();
        const auto text = outcome(mode, script("sleep 30"), export_video_texts, one_second);
        const auto took = std::chrono::steady_clock::now() - started;
        // The collected run gives the whole of standard error, line ends kept.
        const std::string ending = mode == Mode::Collected ? "stopped\n" : "stopped";
        // The script prints nothing itself, so the sentence after the prefix comes from the
        // runner, with the limit of 1000 ms written as 1 s.
        EXPECT_EQ(text, "FFmpeg export failed:\nFFmpeg made no progress for 1 s and was " + ending);
        // Not before its second of silence, and long before the child's own end
        // (the upper bound tells a stopped child from one waited for, not speed).
        EXPECT_GT(took, milliseconds(900));
        EXPECT_LT(took, milliseconds(20'000));
    }
    // Two seconds in all, well over the limit, but never silent for long.
    const auto ticking = script("for i in $(seq 20); do echo tick >&2; sleep 0.1; done; exit 0");
    EXPECT_EQ(outcome(Mode::Streaming, ticking, export_video_texts, one_second), "ok");
}

TEST_F(FakeFfmpeg, ChildNeverReadsTheCallersInput) {
    // Gives the test process a line on its standard input that a child could take by mistake.
    // ffmpeg reads keys there, and q makes it quit.
    testing::StandardInput keys("q\n");
    // At the end of input read fails, the branch is skipped and the script exits with 0. If the
    // caller's line did arrive, it would be printed and the run would fail. Feeding is left out
    // because its child is meant to read.
    const auto c = script("if read x; then echo \"read $x\" >&2; exit 1; fi");
    const auto streaming = outcome(Mode::Streaming, c, export_video_texts);
    const auto collected = outcome(Mode::Collected, c, audio_export_texts);
    EXPECT_EQ(streaming, "ok");
    EXPECT_EQ(collected, "ok");
}

// Whatever the calling thread carries (blocked signals, an ignored SIGPIPE, a
// descriptor without close-on-exec), the child starts with none of it, in
// its own process group: an encoder that inherited them would stall on a
// signal that never arrives or hold the caller's files open.
TEST_F(FakeFfmpeg, ChildStartsCleanWhateverTheCallerCarries) {
    const int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec
    // Below 3 it would be one of the standard streams, which the child has anyway, and the
    // script's check would find it however the child was started.
    ASSERT_GE(leaked, 3);
    sigset_t blocked;
    sigset_t old_mask;
    // A signal mask passes through fork and exec, so the child has an empty one only if the runner
    // resets it.
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
    struct sigaction ignore {};
    struct sigaction old_pipe {};
    // Exec puts handled signals back to their default but leaves ignored ones ignored, so this too
    // would reach the child.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old_pipe);

    // SIGPIPE is signal 13, bit 0x1000 of the ignored set.
    const auto c = script("st=/proc/$$/status\n"
                          "blk=$(sed -n 's/^SigBlk:\\t//p' $st); ign=$(sed -n 's/^SigIgn:\\t//p' $st)\n"
                          "[ \"$blk\" = 0000000000000000 ] || { echo \"blocked $blk\" >&2; exit 1; }\n"
                          "[ $(( 0x$ign & 0x1000 )) -eq 0 ] || { echo 'SIGPIPE ignored' >&2; exit 1; }\n"
                          "[ -e /proc/$$/fd/" + std::to_string(leaked) + " ] && { echo 'descriptor inherited' >&2; exit 1; }\n"
                          "[ \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$ ] || { echo 'group shared' >&2; exit 1; }\n"
                          "exit 0");
    // The script reads its own /proc entries. Field 5 of stat is the process group, which equals
    // the process id only for a group leader; counting fields by spaces works because the script's
    // name contains none.
    for (const auto mode : {Mode::Streaming, Mode::Feeding, Mode::Collected}) {
        // EXPECT and not ASSERT, so that after a failing mode the test still gets to restoring the
        // signal state and closing the descriptor. The mode is cast because an enum class does not
        // print by itself.
        EXPECT_EQ(outcome(mode, c, export_video_texts), "ok") << static_cast<int>(mode);
    }

    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::close(leaked);
}

TEST_F(FakeFfmpeg, MissingProgramCannotStart) {
    // The path lies in the test's own temporary folder, where no file of that name was written.
    const FfmpegCommand missing{(dir_.path() / "no-such-ffmpeg").string(), {}};
    const auto text = outcome(Mode::Streaming, missing, export_video_texts);
    EXPECT_TRUE(text.starts_with("Failed to spawn FFmpeg: ")) << text;
    // The reason after the prefix is not compared word for word, only required to be there.
    EXPECT_GT(text.size(), std::string("Failed to spawn FFmpeg: ").size());
    EXPECT_TRUE(outcome(Mode::Collected, missing, frame_export_texts).starts_with("Failed to run FFmpeg: "));
    EXPECT_TRUE(outcome(Mode::Feeding, missing, caption_overlay_texts)
                    .starts_with("Failed to spawn FFmpeg for caption overlay: "));
}

// Listing /proc/self/fd opens a descriptor of its own, which is counted as well. Counts taken with
// this function can be compared with each other but are not exact totals.
std::size_t entries(const char* folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    return n;
}

TEST_F(FakeFfmpeg, ManyRunsLeaveNoDescriptorChildOrThread) {
    // This script leaves its input unread while the failing one reads it to the end, so the
    // feeding runs cover both ways a feed can finish.
    const auto ok = script("echo progress; echo note >&2; exit 0");
    const auto fails = script("cat >/dev/null; echo why >&2; exit 1");
    // Warm up whatever the first run sets up once (loggers and the like).
    outcome(Mode::Streaming, ok, export_video_texts);
    const auto fds = entries("/proc/self/fd");
    const auto threads = entries("/proc/self/task");
    // 200 rounds of three runs are 600 children, half of them failing, so even one descriptor or
    // thread left per run would stand out clearly.
    for (int i = 0; i < 200; ++i) {
        outcome(Mode::Streaming, i % 2 ? ok : fails, export_video_texts);
        outcome(Mode::Feeding, i % 2 ? ok : fails, caption_overlay_texts, {}, "data");
        outcome(Mode::Collected, i % 2 ? ok : fails, audio_export_texts);
    }
    EXPECT_EQ(entries("/proc/self/fd"), fds);
    EXPECT_EQ(entries("/proc/self/task"), threads);
    errno = 0;
    // waitpid gives the id of an ended child nobody collected and 0 while one still runs. Only
    // with no child left at all does it give -1 with ECHILD.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(StderrCollection, BoundedWithTheOldestLinesDropped) {
    StderrText text;
    const std::string line(1000, 'y');
    // About 3 MB in total. The number at the end of a line tells later which lines survived.
    for (int i = 0; i < 3000; ++i) text.append_line(line + std::to_string(i));
    const auto all = text.read();
    // The size checked here includes the line that reports the dropping.
    EXPECT_LE(all.size(), StderrText::limit);
    std::string head(StderrText::dropped_line);
    head += '\n';
    // A thousand y directly after the marker mean that the text resumes at the start of a line:
    // one cut in the middle would show fewer before its number.
    head += line;
    EXPECT_TRUE(all.starts_with(head));
    EXPECT_TRUE(all.ends_with(line + "2999\n"));
    // The tail ends with the newest line but, unlike the full text, without its line end.
    const auto tail = stderr_tail(all);
    EXPECT_TRUE(tail.ends_with(line + "2999")) << tail.size();
}

}  // namespace
}  // namespace ve_tools::export_ops
