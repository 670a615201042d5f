// File export beside the ffmpeg program: the same source, settings and thread count,
// run side by side; and the main thread's longest pause while the editor's export
// controller runs an export. Inputs are written once per run by the fixture writer. The
// timeline length defaults to 60 s (20 s for the composited one) and can be
// shortened with KESTROVA_EXPORT_BENCH_SECONDS for quick runs.
#include "editor_model/editor_model.hpp"
#include "media_fixtures.hpp"
#include "peak_memory.hpp"
#include "render/builder/composition_builder.hpp"
#include "render/builder/media_file_probe.hpp"
#include "render/export/composition_exporter.hpp"
#include "render/export/export_controller.hpp"
#include "render/frames/caption_picture.hpp"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTimer>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

using namespace kestrova::render;
using kestrova::editor_model::MediaItem;
using kestrova::editor_model::MediaKind;
using kestrova::editor_model::TimelineClip;
namespace fx = kestrova::mediakit::fixtures;

// Sets the core count in app(), the fixture's encoder threads, the export job's encoder threads
// and both -threads options given to ffmpeg. They have to agree, because the ratio of the two
// sides means something only when both get the same machine.
constexpr int threads = 2;

// Built on the first call and kept for the whole process. The benchmarks call it before anything
// else, so the core limit and the Qt platform are in place before any input is written or any
// export thread starts. argc and argv are static because QGuiApplication keeps referring to them.
QGuiApplication& app() {
    static int argc = 1;
    static char name[] = "export_bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* instance = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // Two cores of those the process may use (a taskset around the run picks them);
        // the ffmpeg program inherits the same two.
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        // Narrows the set only when more than two cores are allowed, so a mask that already has
        // two or fewer stays as it is. If the mask cannot be read, nothing is changed.
        if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > threads) {
            cpu_set_t set;
            CPU_ZERO(&set);
            // Takes the lowest-numbered allowed cores: with 3, 5 and 7 allowed, the set becomes 3
            // and 5.
            for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < threads; ++cpu) {
                if (CPU_ISSET(cpu, &allowed)) {
                    CPU_SET(cpu, &set);
                    ++taken;
                }
            }
            // Has to come before the QGuiApplication below, since a thread inherits the mask of
            // the thread that creates it and threads already running would keep the wider one.
            sched_setaffinity(0, sizeof(set), &set);
        }
        return new QGuiApplication(argc, argv);
    }();
    return *instance;
}

// Text that is not a number gives 0 from atof, so an unset, malformed, zero or negative value
// falls back to the caller's default.
double benchSeconds(double fallback) {
    const char* v = std::getenv("KESTROVA_EXPORT_BENCH_SECONDS");
    const double s = v != nullptr ? std::atof(v) : 0;
    return s > 0 ? s : fallback;
}

// One directory shared by inputs and outputs, removed with its contents when the static is
// destroyed at exit.
QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

std::string inFolder(const std::string& name) { return folder().path().toStdString() + "/" + name; }

// A 1920 x 1080 30 fps H.264 clip with its sound, written once.
const std::string& source(double seconds) {
    // The static is initialised once, so the length passed by the first caller decides the file
    // and later calls get the same path whatever they ask for. Callers that need a certain length
    // must not rely on their own argument if another benchmark may have run first.
    static const std::string path = [seconds] {
        const std::string p = inFolder("source.mp4");
        fx::Video v;
        v.width = 1920;
        v.height = 1080;
        v.fps = 30;
        v.seconds = seconds;
        v.key_frame_every = 60;
        v.sound = fx::Tone{440, 0.4, 48000, 2};
        v.encoder_threads = threads;
        // write_video reports failure as non-empty text. Every benchmark here reads this clip, so
        // there is nothing useful to measure without it.
        if (auto err = fx::write_video(p, v); !err.empty()) std::abort();
        return p;
    }();
    return path;
}

// The duration is taken from the caller and not read from the file, so it should match what
// source() was asked to write.
MediaItem item(const std::string& path, MediaKind kind, double seconds) {
    MediaItem m;
    m.id = QUuid::createUuid();
    m.url = QUrl::fromLocalFile(QString::fromStdString(path));
    m.name = QString::fromStdString(path);
    m.kind = kind;
    m.duration = seconds;
    return m;
}

// The clip with its linked sound, neutral look.
ModelSnapshot single(double seconds) {
    ModelSnapshot s;
    s.media.append(item(source(seconds), MediaKind::video, seconds));
    // The clip refers to the item just appended, so the media has to go into the snapshot first.
    s.clips.append(TimelineClip::placed(s.media.last(), 0, 0, seconds, std::nullopt));
    return s;
}

// Turns a snapshot into a job ready to run. Building and planning happen here, outside the timed
// sections, so the benchmarks time the export run alone. The project rate is fixed at 30 to match
// the fixture's 30 fps.
ExportJob jobFor(const ModelSnapshot& snap, double seconds, ExportOptions options, const std::string& out) {
    BuildServices services{std::make_shared<MediaFileProbe>(), nullptr, std::make_shared<CaptionPainter>()};
    auto built = buildComposition(snap, BuildOptions{true}, services);
    if (!built.has_value() || !*built) std::abort();
    ExportJob job;
    job.built = *built;
    job.plan = *planExport(options, ProjectFormat{snap.width, snap.height, 30});
    job.durationSeconds = seconds;
    // The output goes into the temporary folder under a bare file name, so a repeated run of the
    // same job writes to the same path.
    job.path = inFolder(out);
    job.encoderThreads = threads;
    return job;
}

// How many times each side runs, alternating, so a change of machine load between
// the two is spread over both (KESTROVA_EXPORT_BENCH_REPEATS, default 1).
int repeats() {
    const char* v = std::getenv("KESTROVA_EXPORT_BENCH_REPEATS");
    const int n = v != nullptr ? std::atoi(v) : 0;
    // Unset or unreadable text gives 0 and is raised to 1, while 50 is lowered to 20. The result
    // is at least 1, which keeps the divisions by repeats() valid.
    return std::clamp(n, 1, 20);
}

// Wall time in seconds from a clock that does not jump when the system time is set. Wall time is
// needed because the ffmpeg side works in another process, whose CPU time would not show up in
// this one.
double timed(const std::function<void()>& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void exportVsProgram(benchmark::State& state) {
    app();
    // Arg 1 pairs ExpBitrate::m10 with a 10M rate for ffmpeg; Arg 0 pairs the automatic rate with
    // constant quality at CRF 18.
    const bool fixed = state.range(0) == 1;
    const double seconds = benchSeconds(60);
    const ModelSnapshot snap = single(seconds);
    ExportOptions o;
    o.res = ExpRes::p1080;
    o.fps = ExpFps::f30;
    o.bitrate = fixed ? ExpBitrate::m10 : ExpBitrate::automatic;
    const ExportJob job = jobFor(snap, seconds, o, "ours.mp4");
    QStringList rate = fixed ? QStringList{"-b:v", "10M", "-maxrate", "10M", "-bufsize", "20M"}
                             : QStringList{"-crf", "18"};
    // ffmpeg applies an option to the next file named after it, so this -threads limits the
    // decoder and the second one, after -i, limits the encoder. -y lets each repeat overwrite
    // program.mp4 without a prompt.
    QStringList args{"-hide_banner", "-loglevel", "error", "-y", "-threads", QString::number(threads),
                     "-i", QString::fromStdString(source(seconds)), "-c:v", "libx264", "-preset", "medium"};
    args << rate << QStringList{"-threads", QString::number(threads), "-c:a", "aac", "-b:a", "192k", "-ar", "44100",
                                "-ac", "2", QString::fromStdString(inFolder("program.mp4"))};
    double ours = 0;
    double program = 0;
    double best = 0;
    std::int64_t asDecoded = 0;
    ExportHooks hooks;
    // Keeps the last value reported, so with several repeats the counter describes the most recent
    // export and not a sum.
    hooks.framesAsDecoded = [&](std::int64_t n) { asDecoded = n; };
    for (auto _ : state) {
        // Cleared per iteration because the sums are divided by repeats(), which counts the pairs
        // of one iteration.
        ours = program = 0;
        for (int r = 0; r < repeats(); ++r) {
            const double a = timed([&] {
                if (!CompositionExporter::run(job, nullptr, hooks).has_value()) state.SkipWithError("export failed");
            });
            const double b = timed([&] {
                QProcess p;
                p.start("ffmpeg", args);
                // -1 removes QProcess's default limit of 30 seconds, which a full-length encode
                // can exceed.
                p.waitForFinished(-1);
                if (p.exitCode() != 0) state.SkipWithError("the ffmpeg program failed");
            });
            ours += a;
            program += b;
            // The lowest ratio among the pairs, with the first pair as the starting value. Pairs
            // of 30 s against 40 s and 33 s against 40 s give 0.75 and 0.825, so 0.75 is kept.
            best = r == 0 ? a / b : std::min(best, a / b);
        }
        // With manual time the reported figure is the mean of our exports alone; the ffmpeg runs
        // in the same iteration appear only in the counters.
        state.SetIterationTime(ours / repeats());
    }
    state.counters["ours_s"] = ours / repeats();
    state.counters["program_s"] = program / repeats();
    state.counters["ratio"] = program > 0 ? ours / program : 0;
    state.counters["best_pair_ratio"] = best;
    state.counters["frames_as_decoded"] = static_cast<double>(asDecoded);
}
// One iteration each, because a single export is already long; averaging is left to repeats().
BENCHMARK(exportVsProgram)->Name("export_vs_ffmpeg")->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kSecond);

void exportCodecs(benchmark::State& state) {
    app();
    const double seconds = benchSeconds(60);
    const ModelSnapshot snap = single(seconds);
    ExportOptions o;
    o.res = ExpRes::p1080;
    o.fps = ExpFps::f30;
    o.codec = static_cast<ExpCodec>(state.range(0));
    // The extension follows the codec, mov for the ProRes kinds and mp4 for the others, so the
    // output path names a matching container.
    const ExportJob job = jobFor(snap, seconds, o, "codec." + std::string(isProRes(o.codec) ? "mov" : "mp4"));
    double took = 0;
    std::size_t growth = 0;
    for (auto _ : state) {
        // The peak is reset right before the export so that earlier benchmarks and the building of
        // the job do not count towards its growth.
        const std::size_t before = kestrova_bench::reset_peak();
        took = timed([&] {
            if (!CompositionExporter::run(job, nullptr).has_value()) state.SkipWithError("export failed");
        });
        const std::size_t peak = kestrova_bench::peak_kib();
        // Both values are unsigned, so the comparison keeps a peak below the starting value from
        // wrapping round to a huge number.
        growth = peak > before ? peak - before : 0;
        state.SetIterationTime(took);
    }
    // Timeline seconds per second of work: 60 s exported in 20 s gives 3, and anything above 1 is
    // faster than playing it.
    state.counters["x_realtime"] = took > 0 ? seconds / took : 0;
    state.counters["peak_growth_MiB"] = static_cast<double>(growth) / 1024.0;
}
BENCHMARK(exportCodecs)
    ->Name("export_codecs")
    ->Arg(static_cast<int>(ExpCodec::hevc))
    ->Arg(static_cast<int>(ExpCodec::prores))
    ->Arg(static_cast<int>(ExpCodec::prores4444))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void exportComposited(benchmark::State& state) {
    app();
    const double seconds = benchSeconds(20);
    // Asks for the 60 s default and not this benchmark's 20 s, so that running first does not
    // leave the shared source shorter than the single-clip exports need.
    const std::string& clip = source(benchSeconds(60));
    ModelSnapshot s;
    s.media.append(item(clip, MediaKind::video, benchSeconds(60)));
    const MediaItem m = s.media.last();
    // Two layers, the second dissolving in over the first, and a caption on top.
    s.clips.append(TimelineClip::placed(m, 0, 0, seconds / 2 + 1, std::nullopt));
    // With 20 s the first clip covers 0 to 11 and this one 10 to 20, so they share one second,
    // exactly the length of the dissolve set below.
    TimelineClip second = TimelineClip::placed(m, 0, seconds / 2, seconds / 2, std::nullopt);
    second.edit().transInKind = QStringLiteral("dissolve");
    second.edit().transInDur = 1;
    s.clips.append(second);
    // Runs the full length beside the pair, so between 10 s and 11 s three video clips and the
    // caption are present at once. Half opacity means it cannot simply hide what it overlaps.
    s.clips.append(TimelineClip::placed(m, 1, 0, seconds, std::nullopt));
    s.clips.last().edit().opacity = 0.5;
    TimelineClip caption = TimelineClip::newText(0);
    caption.edit().duration = seconds;
    s.clips.append(caption);
    ExportOptions o;
    o.res = ExpRes::p1080;
    o.fps = ExpFps::f30;
    const ExportJob job = jobFor(s, seconds, o, "composited.mp4");
    double took = 0;
    for (auto _ : state) {
        took = timed([&] {
            if (!CompositionExporter::run(job, nullptr).has_value()) state.SkipWithError("export failed");
        });
        state.SetIterationTime(took);
    }
    state.counters["x_realtime"] = took > 0 ? seconds / took : 0;
}
BENCHMARK(exportComposited)->Name("export_composited")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Stands in for the save dialog: it answers inside choose() with whatever path holds, so no user
// is needed. path has to be set before the export starts.
class BenchChooser final : public SaveLocationChooser {
public:
    QString path;
    void choose(const SaveRequest&, std::function<void(std::optional<QString>)> done) override { done(path); }
};
class NoPlayback final : public PlaybackControl {
public:
    void pause() override {}
};
class NoReveal final : public FileRevealer {
public:
    void reveal(const QString&) override {}
};

// The editor stays responsive while it exports: a 16 ms timer on the main thread
// records its longest gap (the unit test checks progress and the result only).
void exportControllerMainThread(benchmark::State& state) {
    app();
    const double seconds = benchSeconds(10);
    const ModelSnapshot s = single(seconds);
    kestrova::editor_model::EditorModel model;
    model.setMedia(s.media);
    model.setClips(s.clips);
    model.setProjWidth(1920);
    model.setProjHeight(1080);
    model.setFrameRate(30);
    // Kept as its own pointer as well as in the seams, because the loop sets its path after the
    // controller has been created.
    auto chooser = std::make_shared<BenchChooser>();
    ExportController::Seams seams;
    seams.chooser = chooser;
    seams.playback = std::make_shared<NoPlayback>();
    seams.revealer = std::make_shared<NoReveal>();
    // The null last service is the caption painter that jobFor() supplies; single() puts no
    // caption on the timeline.
    seams.services = BuildServices{std::make_shared<MediaFileProbe>(), nullptr, nullptr};
    seams.encoderThreads = threads;
    // The controller holds a pointer to the model, which is declared earlier and therefore
    // destroyed later.
    ExportController controller(&model, seams);
    qint64 longestGap = 0;
    for (auto _ : state) {
        chooser->path = QString::fromStdString(inFolder("controller.mp4"));
        QElapsedTimer clock;
        clock.start();
        qint64 lastTick = 0;
        // Declared after clock and lastTick, which its handler uses by reference, so it is
        // destroyed before them.
        QTimer ticker;
        ticker.setInterval(16);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            // The first tick only sets the starting point. After that, ticks at 100 ms and 148 ms
            // give a gap of 48; an idle thread stays near the 16 ms interval, so that is the floor
            // of this figure and not 0.
            if (lastTick > 0) longestGap = std::max(longestGap, now - lastTick);
            lastTick = now;
        });
        ticker.start();
        // The loop below hands the thread to Qt in slices of up to 5 ms. Without it neither the
        // ticker nor anything queued to this thread would run.
        controller.exportVideo();
        while (controller.exporting()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ticker.stop();
        if (!controller.exportError().isEmpty()) return state.SkipWithError("export failed");
    }
    // This counter is the result to watch; the row's own time covers the whole export, as no
    // manual time is set.
    state.counters["longest_main_thread_gap_ms"] = static_cast<double>(longestGap);
}
BENCHMARK(exportControllerMainThread)->Name("export_controller_main_thread")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
