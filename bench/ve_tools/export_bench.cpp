// The exports' own costs: building a large command, the run of a real 1080p
// export against the same arguments run by hand, the output's read-back
// check, the captioned export against a minimal hand-written command, caption
// frames rendered and blended, and a caption overlay against ffmpeg encoding
// the same raw frames.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "ve_core/project.hpp"
#include "ve_tools/ass_render.hpp"
#include "ve_tools/export_ops/export_paths.hpp"
#include "ve_tools/export_ops/export_video.hpp"
#include "ve_tools/export_ops/ffmpeg_locate.hpp"
#include "ve_tools/export_ops/ffmpeg_run.hpp"
#include "ve_tools/export_ops/output_check.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ve_tools;
using namespace ve_tools::export_ops;

// The run's own folder, with the 1080p media it makes, removed when the run ends.
const fs::path& bench_dir() {
    struct Folder {
        fs::path path = fs::temp_directory_path() / ("kestrova-export-bench-" + std::to_string(::getpid()));
        Folder() { fs::create_directories(path); }
        ~Folder() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    };
    static const Folder dir;
    return dir.path;
}

// `scale` × (200 video clips on 8 tracks, 100 audio clips, 50 text clips).
ve_core::Project big_project(int scale) {
    auto p = ve_core::Project::make("bench");
    auto& seq = p.sequences.front();
    seq.ensure_tracks(8, 2);
    for (int m = 0; m < 10; ++m) {
        auto& item = p.media_pool["m" + std::to_string(m)];
        item.id = "m" + std::to_string(m);
        item.path = fmt::format("/media/clip {}.mov", m);
        item.audio_streams.push_back({});
    }
    for (int i = 0; i < 200 * scale; ++i) {
        auto c = ve_core::VideoClip::make("m" + std::to_string(i % 10), static_cast<std::uint64_t>(i % 8),
                                          (i / 8) * 2.0, 2.0);
        c.id = "v" + std::to_string(i);
        seq.push_video_clip(std::move(c));
    }
    for (int i = 0; i < 100 * scale; ++i) {
        auto c = ve_core::AudioClip::make("m" + std::to_string(i % 10), static_cast<std::uint64_t>(i % 2), i * 1.0, 1.0);
        c.id = "a" + std::to_string(i);
        seq.push_audio_clip(std::move(c));
    }
    for (int i = 0; i < 50 * scale; ++i) {
        auto c = ve_core::TextClip::make(0, "Caption number " + std::to_string(i), i * 2.0, 1.5);
        c.id = "t" + std::to_string(i);
        seq.push_text_clip(std::move(c));
    }
    return p;
}

void BM_BuildCommand(benchmark::State& state) {
    const auto project = big_project(static_cast<int>(state.range(0)));
    const auto& seq = project.sequences.front();
    ExportVideoParams params;
    params.output_path = "/out/a.mp4";
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto plan = plan_video_export(project, seq, params);
        auto c = build_video_command(seq, *plan, params, {"file:/out/.a.mp4.kestrova-x.mp4", std::nullopt, "/w/g"});
        bytes = c.graph.size();
        benchmark::DoNotOptimize(c);
    }
    state.counters["graph_bytes"] = static_cast<double>(bytes);
}
// 1 = 200 video, 100 audio, 50 text clips; 10 = the 2,000 / 1,000 / 500 of the bar.
BENCHMARK(BM_BuildCommand)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

const fs::path& source_1080() {
    static const fs::path path = [] {
        auto p = bench_dir() / "source.mp4";
        std::system(fmt::format("ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30 -f lavfi -i sine=f=440 "
                                "-t 10 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac '{}'",
                                p.string())
                        .c_str());
        return p;
    }();
    return path;
}

ve_core::Project one_clip_project() {
    auto p = ve_core::Project::make("bench");
    auto& item = p.media_pool["m"];
    item.id = "m";
    item.path = source_1080().string();
    item.audio_streams.push_back({});
    auto& seq = p.sequences.front();
    seq.frame_rate = 30;
    auto c = ve_core::VideoClip::make("m", 0, 0, 10);
    c.id = "v";
    seq.push_video_clip(std::move(c));
    return p;
}

// The shell command of `args` with both outputs sent to the null device, as
// a person would run it.
std::string shell_command(const std::vector<std::string>& args) {
    std::string command = "ffmpeg";
    for (const auto& a : args) {
        std::string quoted;
        for (const char ch : a) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        command += " '" + quoted + "'";
    }
    return command + " >/dev/null 2>&1";
}

double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Arm {
    Arm(std::string arm_name, std::function<void()> work) : name(std::move(arm_name)), run(std::move(work)) {}
    std::string name;
    std::function<void()> run;
    std::vector<double> seconds;
};

// `command` run through the shell.
Arm shell_arm(benchmark::State& state, std::string name, std::string command) {
    return Arm(std::move(name), [&state, command = std::move(command)] {
        if (std::system(command.c_str()) != 0) state.SkipWithError("the command run by hand failed");
    });
}

// The engine's export of the project's first sequence.
Arm engine_arm(benchmark::State& state, const ve_core::Project& project, const ExportVideoParams& params) {
    return Arm("engine", [&state, &project, &params] {
        auto r = export_video(project, &project.sequences.front(), params);
        if (!r) state.SkipWithError(r.error().text.c_str());
    });
}

// Every arm once per iteration, the order turned by one each time, so a
// change of machine load weighs on all of them alike. Reports each arm's
// median and, for each arm after the first, the median of its per-round
// ratio to the first arm. The iteration time is the last arm's.
void alternate(benchmark::State& state, std::vector<Arm>& arms) {
    std::size_t round = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < arms.size(); ++k) {
            auto& arm = arms[(round + k) % arms.size()];
            arm.seconds.push_back(seconds_of(arm.run));
        }
        state.SetIterationTime(arms.back().seconds.back());
        ++round;
    }
    for (std::size_t a = 0; a < arms.size(); ++a) {
        state.counters[arms[a].name + "_ms"] = 1000 * median(arms[a].seconds);
        if (a == 0) continue;
        std::vector<double> ratios;
        for (std::size_t r = 0; r < arms[a].seconds.size(); ++r) {
            ratios.push_back(arms[a].seconds[r] / arms[0].seconds[r]);
        }
        state.counters[arms[a].name + "_vs_" + arms[0].name] = median(ratios);
    }
}

// The engine's export against the same arguments run by hand, alternated,
// with a third arm between them: the engine's own runner on the same
// arguments with nothing around it. runner_vs_by_hand is the cost of running
// ffmpeg as a child (pipes, process group, standard input); engine_vs_by_hand
// adds the export's own steps (the output's read-back check, the synced
// rename over the target). Three rounds at least: the ratios are medians.
void BM_ExportVideoAgainstSameArgumentsByHand(benchmark::State& state) {
    const auto project = one_clip_project();
    const auto& seq = project.sequences.front();
    ExportVideoParams params;
    params.output_path = (bench_dir() / "export.mp4").string();
    const auto plan = plan_video_export(project, seq, params);
    const auto direct = [&](const std::string& name) {
        return build_video_command(seq, *plan, params, {"file:" + (bench_dir() / name).string(), std::nullopt,
                                                        std::nullopt})
            .args;
    };
    const FfmpegCommand runner_command{find_ffmpeg(), direct("runner.mp4")};
    const std::string by_hand = shell_command(direct("by-hand.mp4"));
    std::vector<Arm> arms;
    arms.push_back(shell_arm(state, "by_hand", by_hand));
    arms.emplace_back("runner", [&] {
        if (!run_streaming(runner_command, export_video_texts)) state.SkipWithError("runner failed");
    });
    arms.push_back(engine_arm(state, project, params));
    alternate(state, arms);
}
BENCHMARK(BM_ExportVideoAgainstSameArgumentsByHand)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// The read-back check at the end of every export, on the file the paired
// export above writes: the container headers read in the engine against the
// same check with ffmpeg started to read the file through. Alternated; the
// difference is what each export saves.
void BM_OutputReadBack(benchmark::State& state) {
    const auto project = one_clip_project();
    ExportVideoParams params;
    params.output_path = (bench_dir() / "read-back.mp4").string();
    if (auto made = export_video(project, &project.sequences.front(), params); !made) {
        state.SkipWithError(made.error().text.c_str());
        return;
    }
    OutputExpectation expected;
    expected.video = true;
    expected.audio = true;
    expected.duration = 10;
    const fs::path file = params.output_path;
    std::vector<Arm> arms;
    arms.emplace_back("ffmpeg", [&] {
        if (!check_export_output_with_ffmpeg(file, expected)) state.SkipWithError("ffmpeg's read-back failed");
    });
    arms.emplace_back("headers", [&] {
        if (!check_export_output(file, expected)) state.SkipWithError("the header read-back failed");
    });
    alternate(state, arms);
}
BENCHMARK(BM_OutputReadBack)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

std::string sixty_event_script() {
    std::string s =
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 1920\nPlayResY: 1080\n\n[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
        "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
        "MarginR, MarginV, Encoding\n"
        "Style: Default,sans-serif,64,&H00FFFFFF,&H0000FFFF,&H00000000,&H80000000,1,0,0,0,100,100,0,0,1,3,2,2,40,40,"
        "60,1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    for (int i = 0; i < 60; ++i) {
        // Each event a sixth of a second, a word lighting up at a time.
        const int start = i * 166;
        s += fmt::format("Dialogue: 0,0:00:{:02}.{:02},0:00:{:02}.{:02},Default,,0,0,0,,{{\\k20}}Caption {{\\k20}}line "
                         "{{\\k20}}number {}\n",
                         start / 1000, (start % 1000) / 10, (start + 300) / 1000, ((start + 300) % 1000) / 10, i);
    }
    return s;
}

void BM_RenderFrame(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0));
    const auto h = static_cast<std::uint32_t>(state.range(1));
    auto r = ass_render::AssRenderer::create(w, h);
    (void)r->load_script(sixty_event_script());
    std::int64_t frame = 0;
    for (auto _ : state) {
        // 300 frames at 30 fps cover the 10 s of events.
        auto image = ass_render::render_frame(*r, (frame++ % 300) * 1000 / 30);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_RenderFrame)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_CaptionOverlay(benchmark::State& state) {
    const auto script = sixty_event_script();
    for (auto _ : state) {
        auto work = WorkFolder::create();
        auto r = ass_render::render_caption_overlay(script, 1920, 1080, 30, 10, work->path());
        if (!r) state.SkipWithError(r.error().c_str());
    }
}
BENCHMARK(BM_CaptionOverlay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The whole caption case: the engine's export of the one-clip timeline with
// the sixty captions burned in, against the shortest command a person would
// write for it (libass drawing straight onto the picture), alternated. The gap
// is the cost of the overlay file and of compositing full frames.
void BM_ExportWithCaptionsAgainstMinimalCommand(benchmark::State& state) {
    const auto project = one_clip_project();
    ExportVideoParams params;
    params.output_path = (bench_dir() / "captioned.mp4").string();
    params.caption_ass = sixty_event_script();
    const auto script = bench_dir() / "captions.ass";
    std::ofstream(script) << *params.caption_ass;
    const auto minimal = fmt::format("ffmpeg -v error -nostdin -y -i '{}' -vf \"ass={}\" -c:v libx264 -pix_fmt yuv420p "
                                     "-c:a aac '{}'",
                                     source_1080().string(), script.string(),
                                     (bench_dir() / "captioned-by-hand.mp4").string());
    std::vector<Arm> arms;
    arms.push_back(shell_arm(state, "minimal_by_hand", minimal));
    arms.push_back(engine_arm(state, project, params));
    alternate(state, arms);
}
BENCHMARK(BM_ExportWithCaptionsAgainstMinimalCommand)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// The same 300 raw frames, read from a file by ffmpeg and encoded the same way.
void BM_OverlayFramesByHand(benchmark::State& state) {
    const auto raw = bench_dir() / "frames.rgba";
    {
        auto r = ass_render::AssRenderer::create(1920, 1080);
        (void)r->load_script(sixty_event_script());
        std::ofstream out(raw, std::ios::binary);
        for (int k = 0; k < 300; ++k) {
            const auto image = ass_render::render_frame(*r, k * 1000 / 30);
            out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        }
    }
    const auto command = fmt::format("ffmpeg -v error -y -f rawvideo -pix_fmt rgba -s 1920x1080 -r 30 -i '{}' "
                                     "-c:v qtrle -pix_fmt argb '{}'",
                                     raw.string(), (bench_dir() / "by-hand.mov").string());
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
    fs::remove(raw);
}
BENCHMARK(BM_OverlayFramesByHand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
