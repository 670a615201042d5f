#pragma once
// What the export tests share: environment overrides undone at scope end, a
// stand-in ffmpeg that records its calls, media made from lavfi sources, and
// readings of written files through ffprobe and ffmpeg.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ve_test/scoped_env.hpp"
#include "ve_test/temp_dir.hpp"
#include "ve_tools/export_ops/ffmpeg_run.hpp"

namespace ve_tools::testing {

using ScopedEnv = ve_test::ScopedEnv;

// A shell script standing in for ffmpeg: each call appends one line to the
// record, then the script runs `body` (exit 0 by default).
class RecordingFfmpeg {
public:
    explicit RecordingFfmpeg(const std::string& body = "exit 0")
        : record_(dir_.path() / "calls.txt"),
          script_(dir_.write("ffmpeg", "#!/bin/sh\necho \"$*\" >> '" + record_.string() + "'\n" + body + "\n")),
          env_("KESTROVA_FFMPEG", script_.string()) {
        std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    ve_test::TempDir dir_;
    std::filesystem::path record_;
    std::filesystem::path script_;
    ScopedEnv env_;
};

// The process's standard input replaced by a pipe that holds `bytes`, as a
// terminal would after keys were pressed; put back at scope end.
class StandardInput {
public:
    explicit StandardInput(std::string_view bytes) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        [[maybe_unused]] const auto n = ::write(fds[1], bytes.data(), bytes.size());
        ::close(fds[1]);
        saved_ = ::dup(0);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
    }
    ~StandardInput() {
        if (saved_ < 0) return;
        ::dup2(saved_, 0);
        ::close(saved_);
    }
    StandardInput(const StandardInput&) = delete;
    StandardInput& operator=(const StandardInput&) = delete;

private:
    int saved_ = -1;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    return names;
}

// Runs a real tool (ffmpeg or ffprobe) and returns its standard output, or
// "error: " and its standard error.
inline std::string run_tool(const std::string& program, std::vector<std::string> args) {
    const auto r = export_ops::run_collected({program, std::move(args)}, export_ops::frame_export_texts);
    return r ? r->out : "error: " + r.error().text;
}

// A media file made from lavfi sources (video, then audio when given).
inline bool make_media(const std::filesystem::path& path, const std::string& video, const std::string& audio,
                       double seconds, std::vector<std::string> codec = {"-c:v", "libx264", "-preset", "ultrafast",
                                                                         "-pix_fmt", "yuv420p"}) {
    std::vector<std::string> args = {"-v", "error", "-y"};
    if (!video.empty()) args.insert(args.end(), {"-f", "lavfi", "-i", video});
    if (!audio.empty()) args.insert(args.end(), {"-f", "lavfi", "-i", audio});
    args.insert(args.end(), {"-t", std::to_string(seconds)});
    if (!video.empty()) args.insert(args.end(), codec.begin(), codec.end());
    if (!audio.empty()) args.insert(args.end(), {"-c:a", "aac"});
    args.push_back(path.string());
    return run_tool("ffmpeg", args).rfind("error: ", 0) != 0;
}

// One field of a stream ("codec_name", "pix_fmt", "width"…) of the first
// stream of `kind` ("v" or "a"), or of the container ("duration").
inline std::string probe(const std::filesystem::path& path, const std::string& kind, const std::string& field) {
    std::vector<std::string> args = {"-v", "error"};
    if (kind.empty()) {
        args.insert(args.end(), {"-show_entries", "format=" + field});
    } else {
        args.insert(args.end(), {"-select_streams", kind + ":0", "-show_entries", "stream=" + field});
    }
    args.insert(args.end(), {"-of", "default=nw=1:nk=1", path.string()});
    auto out = run_tool("ffprobe", args);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The loudest sample in dB as volumedetect reports it; -200 for a file with
// no sound at all.
inline double max_volume(const std::filesystem::path& path) {
    const auto r = export_ops::run_collected(
        {"ffmpeg", {"-v", "info", "-nostats", "-i", path.string(), "-af", "volumedetect", "-f", "null", "-"}},
        export_ops::frame_export_texts);
    if (!r) return 1000;
    const auto at = r->err.find("max_volume: ");
    if (at == std::string::npos) return -200;
    const auto value = r->err.substr(at + 12);
    if (value.rfind("-inf", 0) == 0) return -200;
    return std::stod(value);
}

// One decoded frame at `seconds` as rgb24 bytes (empty on failure).
inline std::string frame_at(const std::filesystem::path& path, double seconds) {
    auto out = run_tool("ffmpeg", {"-v", "error", "-ss", std::to_string(seconds), "-i", path.string(), "-frames:v",
                                   "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    return out.rfind("error: ", 0) == 0 ? std::string() : out;
}

struct Rgb {
    int r = -1, g = -1, b = -1;
};
inline Rgb pixel_at(const std::string& frame, int width, int x, int y) {
    const auto at = static_cast<std::size_t>((y * width + x) * 3);
    if (frame.size() < at + 3) return {};
    return {static_cast<unsigned char>(frame[at]), static_cast<unsigned char>(frame[at + 1]),
            static_cast<unsigned char>(frame[at + 2])};
}

}  // namespace ve_tools::testing
