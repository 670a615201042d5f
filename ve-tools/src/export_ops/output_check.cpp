/*
 * Decides whether a finished export may be kept. The file must exist and hold data; then its
 * container headers are read directly, and ffmpeg is run instead when the container is of an
 * unknown kind. Both routes fill the same InputReport, which is compared with the expected streams
 * and length, so the verdict follows one set of rules. A temporary output is committed only after
 * that check has passed.
 */
#include "ve_tools/export_ops/output_check.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "ve_tools/export_ops/container_headers.hpp"
#include "ve_tools/export_ops/export_paths.hpp"
#include "ve_tools/export_ops/ffmpeg_locate.hpp"
#include "ve_tools/export_ops/ffmpeg_run.hpp"

namespace ve_tools::export_ops {
namespace {

constexpr RunTexts check_texts{"FFmpeg produced no usable output: {}", "FFmpeg produced no usable output: {}", "{}",
                               std::nullopt, std::nullopt};

ve_core::unexpected<OutputProblem> unusable(std::string_view detail) {
    return ve_core::unexpected(OutputProblem{fmt::format("FFmpeg produced no usable output: {}", detail)});
}

}  // namespace

InputReport read_input_report(std::string_view report) {
    // Only the input's part: the output's streams are listed after it.
    report = report.substr(0, report.find("Output #0"));
    InputReport r;
    // Eleven characters cover a time such as 00:01:02.50, which gives 62.5 seconds. With N/A the
    // scan fails and the duration stays empty, which is different from a length of zero.
    if (const auto at = report.find("Duration: "); at != std::string_view::npos) {
        const std::string value(report.substr(at + 10, 11));
        int h = 0, m = 0;
        double s = 0;
        if (std::sscanf(value.c_str(), "%d:%d:%lf", &h, &m, &s) == 3 && h >= 0 && m >= 0 && s >= 0) {
            r.duration = h * 3600.0 + m * 60.0 + s;
        }
    }
    for (std::size_t at = report.find("Stream #0:"); at != std::string_view::npos;
         at = report.find("Stream #0:", at + 1)) {
        // On a last line without a newline, find returns npos; the count is then huge and substr
        // cuts it at the end of the report.
        auto line = report.substr(at, report.find('\n', at) - at);
        // Once a kind of stream has been seen, later lines cannot clear it, so the order of the
        // streams does not matter.
        r.video = r.video || line.find(": Video: ") != std::string_view::npos;
        r.audio = r.audio || line.find(": Audio: ") != std::string_view::npos;
    }
    return r;
}

namespace {

// The same decisions whichever way the file was read.
ve_core::expected<void, OutputProblem> judge(const InputReport& report, const OutputExpectation& expected) {
    // Streams are checked in one direction: a missing one that was expected is a problem, an extra
    // one is not.
    if (expected.video && !report.video) return unusable("it has no picture");
    if (expected.audio && !report.audio) return unusable("it has no sound");
    if (expected.duration) {
        if (!report.duration) return unusable("it has no length");
        // One frame either way, at least one block of sound, and the
        // report's 10 ms steps.
        const double tolerance = std::max(expected.frame, 1024.0 / 44100.0) + 0.011;
        // At 30 frames a second the tolerance is 0.0333 + 0.011, about 0.044 s, so 10.04 s passes
        // for 10 s and 10.05 s does not. At 60 the sound block of about 0.023 s is longer than a
        // frame and sets the limit.
        if (std::fabs(*report.duration - *expected.duration) > tolerance) {
            return unusable(fmt::format("it lasts {:.2f} s instead of {:.2f} s", *report.duration, *expected.duration));
        }
    }
    return {};
}

// Since stat follows symbolic links, a link to a regular file passes. A directory or a device is
// reported as missing.
ve_core::expected<void, OutputProblem> check_present(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return unusable("the file is missing");
    if (st.st_size == 0) return unusable("the file is empty");
    return {};
}

}  // namespace

ve_core::expected<void, OutputProblem> check_export_output_with_ffmpeg(const std::filesystem::path& file,
                                                                       const OutputExpectation& expected) {
    if (auto present = check_present(file); !present) return present;
    // Copying to the null muxer reads the packets through without decoding them or writing a file.
    // The info level is needed because the duration and stream lines that read_input_report parses
    // are printed at that level on stderr.
    FfmpegCommand command{find_ffmpeg(), {"-nostdin", "-hide_banner", "-v", "info", "-i",
                                          std::string(file_scheme) + file.native(), "-c", "copy", "-f", "null", "-"}};
    auto run = run_collected(command, check_texts);
    if (!run) {
        // Keeps the last line of the error text as the reason. If nothing remains after the last
        // newline, the general wording is used.
        auto tail = stderr_tail(run.error().text);
        const auto nl = tail.rfind('\n');
        if (nl != std::string::npos) tail.erase(0, nl + 1);
        return unusable(tail.empty() ? std::string_view("ffmpeg cannot read it") : std::string_view(tail));
    }
    return judge(read_input_report(run->err), expected);
}

ve_core::expected<void, OutputProblem> check_export_output(const std::filesystem::path& file,
                                                           const OutputExpectation& expected) {
    if (auto present = check_present(file); !present) return present;
    auto headers = read_container_headers(file);
    if (!headers) {
        // An unknown container is not yet a verdict, so ffmpeg gets to decide. Malformed or
        // unreadable headers are final and ffmpeg is not started.
        switch (headers.error().kind) {
            case ContainerError::Kind::Unknown: return check_export_output_with_ffmpeg(file, expected);
            case ContainerError::Kind::Malformed: return unusable(headers.error().detail);
            case ContainerError::Kind::Unreadable:
                return unusable(fmt::format("it cannot be read: {}", headers.error().detail));
        }
    }
    InputReport report;
    report.duration = headers->duration;
    report.video = headers->has(StreamKind::Video);
    report.audio = headers->has(StreamKind::Audio);
    return judge(report, expected);
}

// A failed check returns before commit, so the output is not committed in that case. Problems from
// the check and from the commit both reach the caller as plain text.
ve_core::expected<void, std::string> save_checked_output(TemporaryOutput& output, const OutputExpectation& expected) {
    output.start_writeback();
    if (auto usable = check_export_output(output.path(), expected); !usable) {
        return ve_core::unexpected(std::move(usable.error().text));
    }
    if (auto saved = output.commit(); !saved) return ve_core::unexpected(saved.error().text());
    return {};
}

}  // namespace ve_tools::export_ops
