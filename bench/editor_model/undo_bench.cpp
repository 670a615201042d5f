// Cost of the editor model's undo history and of its bulk edits.
//
// Retained bytes are counted at the allocator: this executable replaces malloc and
// its siblings with counting versions. operator new reaches them through malloc,
// and so do Qt's containers, which allocate with malloc directly and would be
// missed by a counting operator new alone.

#include "editor_model/editor_model.hpp"

#include <benchmark/benchmark.h>


#include <atomic>
#include <cstddef>
#include <cstdint>
#include <malloc.h>
#include <vector>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

std::atomic<std::int64_t> liveBytes{0};

void* counted(void* p) {
    if (p) liveBytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}

void uncount(void* p) {
    if (p) liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* malloc(std::size_t n) { return counted(__libc_malloc(n)); }
void* calloc(std::size_t n, std::size_t size) { return counted(__libc_calloc(n, size)); }
void* realloc(void* p, std::size_t n) {
    uncount(p);
    void* q = __libc_realloc(p, n);
    if (!q && n != 0 && p) {
        counted(p);  // the old block is still there
        return nullptr;
    }
    return counted(q);
}
void free(void* p) {
    uncount(p);
    __libc_free(p);
}
void* memalign(std::size_t align, std::size_t n) { return counted(__libc_memalign(align, n)); }
void* aligned_alloc(std::size_t align, std::size_t n) { return counted(__libc_memalign(align, n)); }
int posix_memalign(void** out, std::size_t align, std::size_t n) {
    void* p = __libc_memalign(align, n);
    if (!p) return 12;  // ENOMEM
    *out = counted(p);
    return 0;
}
}

namespace {

using namespace kestrova::editor_model;

// Keep freed memory in the process between iterations, as a long-running editor
// does; otherwise each iteration pays the kernel for fresh zeroed pages and the
// figures measure page faults instead of the model.
const bool keepFreedMemory = [] {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    return true;
}();

constexpr int undoRounds = EditorModel::undoDepth;

// Waveforms come from media analysis, long before clips are placed from them, so
// they are made first here too rather than interleaved with the clips.
std::vector<Waveform> waveforms(int count) {
    std::vector<Waveform> result;
    result.reserve(count);
    for (int i = 0; i < count; ++i) result.emplace_back(std::vector<float>(1000, 0.25f));
    return result;
}

TimelineClip benchClip(MediaKind kind, int lane, double start, double duration, Waveform waveform,
                       std::optional<QString> link = std::nullopt) {
    MediaItem m;
    m.id = QUuid::createUuid();
    m.kind = kind;
    m.name = QStringLiteral("clip");
    m.duration = duration;
    TimelineClip c = TimelineClip::placed(m, lane, start, duration, std::move(link));
    c.edit().waveform = std::move(waveform);
    return c;
}

QList<TimelineClip> clipsWithWaveforms(int count) {
    const std::vector<Waveform> sounds = waveforms(count);
    QList<TimelineClip> clips;
    clips.reserve(count);
    for (int i = 0; i < count; ++i) clips.append(benchClip(MediaKind::audio, i % 16, i, 1, sounds[i]));
    return clips;
}

void moveOneClip(EditorModel& model, int step) {
    const qsizetype at = (static_cast<qsizetype>(step) * 7919) % model.clips().size();
    TimelineClip moved = model.clips()[at];
    moved.edit().start += 0.25;
    model.updateClip(moved);
}

// Bytes one "snapshot, move one clip" step keeps alive, averaged over a full history.
double bytesPerStep(int clipCount) {
    EditorModel model;
    model.setClips(clipsWithWaveforms(clipCount));
    const std::int64_t before = liveBytes.load();
    for (int step = 0; step < undoRounds; ++step) {
        model.snapshotForUndo();
        moveOneClip(model, step);
    }
    return static_cast<double>(liveBytes.load() - before) / undoRounds;
}

void snapshot_then_edit(benchmark::State& state) {
    const int clipCount = static_cast<int>(state.range(0));
    const double perStep = bytesPerStep(clipCount);
    EditorModel model;
    model.setClips(clipsWithWaveforms(clipCount));
    int step = 0;
    for (auto _ : state) {
        model.snapshotForUndo();
        moveOneClip(model, step++);
    }
    state.counters["bytes_per_step"] = perStep;
    state.counters["bytes_per_clip"] = perStep / clipCount;
    state.counters["payload_bytes"] = static_cast<double>(sizeof(TimelineClipFields));
}
BENCHMARK(snapshot_then_edit)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

void sixty_snapshots(benchmark::State& state) {
    std::int64_t retained = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<EditorModel>();
        model->setClips(clipsWithWaveforms(2000));
        const std::int64_t before = liveBytes.load();
        state.ResumeTiming();
        for (int round = 0; round < undoRounds; ++round) {
            model->snapshotForUndo();
            moveOneClip(*model, round);
        }
        state.PauseTiming();
        retained = liveBytes.load() - before;
        model.reset();
        state.ResumeTiming();
    }
    state.counters["retained_bytes"] = static_cast<double>(retained);
}
BENCHMARK(sixty_snapshots)->Unit(benchmark::kMillisecond);

// Video clips with linked audio partners, 100 clips per lane, so that a playhead
// in the middle of the timeline lies over 1 % of the clips.
struct LinkedTimeline {
    QList<TimelineClip> clips;
    OrderedIdSet everyHundredth;
    double middle = 0;

    explicit LinkedTimeline(int count) {
        const int pairs = count / 2;
        const std::vector<Waveform> sounds = waveforms(count);
        for (int i = 0; i < pairs; ++i) {
            const int lane = i / 100;
            const double start = (i % 100) * 2.0;
            const QString link = QUuid::createUuid().toString(QUuid::WithoutBraces);
            clips.append(benchClip(MediaKind::video, lane, start, 2, sounds[2 * i], link));
            clips.append(benchClip(MediaKind::audio, lane, start, 2, sounds[2 * i + 1], link));
            if (i % 50 == 0) everyHundredth.insert(clips[clips.size() - 2]->id);
        }
        middle = 50 * 2.0 + 1.0;
    }
};

void ripple_delete(benchmark::State& state) {
    const LinkedTimeline timeline(static_cast<int>(state.range(0)));
    EditorModel model;
    for (auto _ : state) {
        state.PauseTiming();
        model.setClips(timeline.clips);
        model.setSelectedIDs(timeline.everyHundredth);
        state.ResumeTiming();
        model.rippleDelete();
    }
    state.counters["selected"] = static_cast<double>(timeline.everyHundredth.size());
}
BENCHMARK(ripple_delete)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

void split_at_playhead(benchmark::State& state) {
    const LinkedTimeline timeline(static_cast<int>(state.range(0)));
    EditorModel model;
    for (auto _ : state) {
        state.PauseTiming();
        model.setClips(timeline.clips);
        state.ResumeTiming();
        model.splitAtPlayhead(timeline.middle);
    }
    state.counters["clips_after"] = static_cast<double>(model.clips().size());
}
BENCHMARK(split_at_playhead)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
