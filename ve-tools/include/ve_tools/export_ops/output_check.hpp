#pragma once
// Whether a file ffmpeg says it wrote is the file that was asked for: it
// opens, has the streams the command mapped and lasts as long as the range.
// A run can end with status 0 and still leave a truncated or empty file (an
// interrupted run, a stand-in program), which must never replace the user's
// file. The containers the exports write are read in the engine from their
// headers; any other file is read through once by ffmpeg (stream copy into
// nothing).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ve_core/expected.hpp"

namespace ve_tools::export_ops {

struct OutputExpectation {
    bool video = false;
    bool audio = false;
    std::optional<double> duration;  // seconds, when the length is known
    double frame = 1.0 / 30;         // one frame of the output, in seconds
};

struct OutputProblem {
    std::string text;  // "FFmpeg produced no usable output: {}"
    friend bool operator==(const OutputProblem&, const OutputProblem&) = default;
};

ve_core::expected<void, OutputProblem> check_export_output(const std::filesystem::path& file,
                                                           const OutputExpectation& expected);
// The same check with ffmpeg reading the file, whatever its container.
ve_core::expected<void, OutputProblem> check_export_output_with_ffmpeg(const std::filesystem::path& file,
                                                                       const OutputExpectation& expected);

class TemporaryOutput;

// The end of every export: the finished output is checked as above and only
// then moved over the target; a failure leaves the target as it was. Its
// write-back to disk starts before the read-back, so that the sync before
// the rename overlaps the check instead of following it. The error is the
// text for the user.
ve_core::expected<void, std::string> save_checked_output(TemporaryOutput& output, const OutputExpectation& expected);

// What ffmpeg's report on its first input says of it.
struct InputReport {
    std::optional<double> duration;  // "Duration: HH:MM:SS.cc"; none for "N/A"
    bool video = false;
    bool audio = false;
};
InputReport read_input_report(std::string_view report);

}  // namespace ve_tools::export_ops
