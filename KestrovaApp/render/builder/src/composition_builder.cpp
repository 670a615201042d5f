#include "render/builder/composition_builder.hpp"

#include "editor_media/media_probes.hpp"
#include "editor_model/clip_time.hpp"
#include "shell/uikit/color_text.hpp"
#include "ve_core/key_number_text.hpp"
#include "ve_core/log.hpp"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::render {
namespace {

using editor_model::MediaItem;
using editor_model::MediaKind;
using editor_model::TimelineClip;

// No clip occupies less than this much composition or source time.
constexpr double kMinLength = 0.1;
// The largest canvas side any renderer is asked to allocate.
constexpr qint64 kMaxCanvasSide = 16384;
// Instruction boundaries closer than this make no instruction of their own.
constexpr double kMinStretch = 0.0005;
constexpr double kStretchTolerance = 0.0001;
constexpr char kPastEnd[] = "source range starts after the end of the media";

spdlog::logger& renderLog() { return ve_core::log::logger("kestrova::render"); }

void logLine(const std::string& line) { renderLog().warn("{}", line); }

MediaTime ticks(double seconds) { return MediaTime::fromSeconds(seconds, MediaTime::defaultTimescale); }

std::string num(double v) { return ve_core::key_number_text(v); }

std::string fileName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool needsLook(const editor_model::TimelineClipFields& f) {
    return f.opacity < 0.999 || f.scale != 1 || f.tPosX != 0 || f.tPosY != 0 || f.rotation != 0 ||
           f.brightness != 0 || f.contrast != 1 || f.saturation != 1 || f.blur > 0.01 || f.hue != 0 ||
           f.grayscale != 0 || f.cropLeft != 0 || f.cropRight != 0 || f.cropTop != 0 || f.cropBottom != 0 ||
           (f.transInKind != QLatin1String("none") && f.transInDur > 0) ||
           (f.transOutKind != QLatin1String("none") && f.transOutDur > 0);
}

// What a build reads of one visual clip, taken in one visit of the clip: the later
// passes then walk a packed list instead of every clip's payload again. The clip
// itself stays in the snapshot: a handle copy would write its shared count, a
// cache miss per clip on a long timeline.
struct VisualClip {
    const TimelineClip* clip = nullptr;
    QUuid mediaId;
    double start = 0;  // never below 0: a clip beginning earlier plays from 0 ...
    double duration = 0;
    double sourceIn = 0;  // ... with its media advanced by what lay before
    double speed = 1;
    double transInDur = 0;
    int lane = 0;
    bool image = false;
    bool reverse = false;
    bool dissolveIn = false;  // its transition in is exactly "dissolve"
    bool needsLook = false;
};

struct AudioClip {
    QUuid mediaId;
    double start = 0;
    double duration = 0;
    double sourceIn = 0;
    double volumeDb = 0;
    double fadeIn = 0;
    double fadeOut = 0;
    double pan = 0;
};

// How many clips ahead a pass fetches the clips' shared fields.
constexpr qsizetype kAhead = 4;

void prefetchPayload(const TimelineClip& c) {
    const auto* p = static_cast<const char*>(c.payloadAddress());
    for (std::size_t at = 0; at < sizeof(editor_model::TimelineClipFields); at += 64) __builtin_prefetch(p + at);
}

// Stably by start. A timeline is mostly kept in start order already, and checking
// that costs one pass instead of a sort's log n passes.
template <class Clip>
void sortByStart(std::vector<Clip>& clips) {
    auto earlier = [](const Clip& a, const Clip& b) { return a.start < b.start; };
    if (!std::is_sorted(clips.begin(), clips.end(), earlier)) std::stable_sort(clips.begin(), clips.end(), earlier);
}

// Every clip read once, in the model's order, then the visual and audio lists
// stably ordered by start.
struct ClipLists {
    std::vector<VisualClip> visual;
    std::vector<AudioClip> audio;
    std::vector<const TimelineClip*> texts;  // model order
    double latestEnd = 0;             // of every clip, text clips included

    explicit ClipLists(const QList<TimelineClip>& clips) {
        visual.reserve(static_cast<std::size_t>(clips.size()));
        for (qsizetype i = 0; i < clips.size(); ++i) {
            // Each clip's fields lie in a block of their own: fetch a few clips ahead.
            if (i + kAhead < clips.size()) prefetchPayload(clips[i + kAhead]);
            const TimelineClip& c = clips[i];
            const auto& f = *c;
            const double end = f.start + f.duration;
            if (std::isfinite(end)) latestEnd = std::max(latestEnd, end);
            // A clip that ends by 0 plays nothing; one that begins before 0 plays from 0.
            if (!(end > 0)) continue;
            const double before = f.start < 0 ? -f.start : 0.0;
            if (f.kind == MediaKind::video || f.kind == MediaKind::image) {
                const double speed = editor_model::effectiveSpeed(c);
                visual.push_back(VisualClip{&c, f.mediaId, f.start + before, f.duration - before,
                                            f.sourceIn + before * speed, speed, f.transInDur, f.track,
                                            f.kind == MediaKind::image, f.reverse,
                                            f.transInKind == QLatin1String("dissolve"), needsLook(f)});
            } else if (f.kind == MediaKind::audio) {
                // Audio always plays its media forwards at normal rate.
                audio.push_back(AudioClip{f.mediaId, f.start + before, f.duration - before, f.sourceIn + before,
                                          f.volumeDb, f.fadeIn, f.fadeOut, f.pan});
            } else if (f.kind == MediaKind::text) {
                texts.push_back(&c);
            }
        }
        sortByStart(visual);
        sortByStart(audio);
    }
};

// The first media item of each id, found in constant time, with its file path
// worked out once however many clips use it.
class MediaIndex {
public:
    explicit MediaIndex(const QList<MediaItem>& media) : media_(media), paths_(static_cast<std::size_t>(media.size())) {
        index_.reserve(media.size());
        for (qsizetype i = media.size() - 1; i >= 0; --i) index_.insert(media[i].id, i);
    }
    const MediaItem* find(const QUuid& id) const {
        auto it = index_.constFind(id);
        return it == index_.constEnd() ? nullptr : &media_[*it];
    }
    const std::string& pathOf(const MediaItem& item) const {
        auto& slot = paths_[static_cast<std::size_t>(&item - media_.constData())];
        if (!slot) slot = editor_model::localPath(item.url);
        return *slot;
    }

private:
    const QList<MediaItem>& media_;
    QHash<QUuid, qsizetype> index_;
    mutable std::vector<std::optional<std::string>> paths_;
};

Track emptyTrack(TrackId id, MediaType type) {
    Track t;
    t.id = id;
    t.type = type;
    return t;
}

// One track as it fills up: material is only ever appended after its end.
struct TrackFill {
    Track track;
    MediaTime end;

    // Takes the source by value: a caller done with its own moves it in, so a long
    // path is not copied once more per clip.
    void place(const MediaTime& at, const MediaTime& length, Source source, const TimeRange& sourceRange) {
        if (end < at) track.segments.push_back(Segment{TimeRange{end, at - end}, {}, std::nullopt});
        track.segments.push_back(Segment{TimeRange{at, length}, sourceRange, std::move(source)});
        end = at + length;
    }
};

struct VideoTracks {
    std::vector<TrackFill> fills;
    TrackId nextId = 1;

    TrackFill& add() {
        fills.push_back(TrackFill{emptyTrack(nextId++, MediaType::video), MediaTime::zero()});
        return fills.back();
    }
    // The preferred track when its material ends by `at`; else the first that does;
    // else a new one. Nothing is ever placed inside material already placed.
    TrackFill& choose(std::size_t preferred, const MediaTime& at) {
        if (fills[preferred].end <= at) return fills[preferred];
        for (TrackFill& f : fills) {
            if (f.end <= at) return f;
        }
        return add();
    }
};

// A visual clip as placed: what its CompClip will hold, the clip still in the snapshot.
struct PlacedClip {
    const TimelineClip* clip = nullptr;
    TrackId trackID = 0;
    double start = 0;
    double end = 0;
    double dissolveDur = 0;
    bool needsLook = false;
    int lane = 0;
};

// Where a visual clip's pictures come from.
struct Material {
    Source source;
    double srcIn = 0;
    double srcDur = 0;  // 0 when unknown
};

struct VisualPass {
    const std::vector<VisualClip>& visual;
    const MediaIndex& items;
    const BuildOptions& options;
    const BuildServices& services;
    DerivedMedia& derived;
    int width;
    int height;

    bool dissolveLayout = false;
    VideoTracks tracks;
    std::vector<PlacedClip> compClips;
    std::vector<std::size_t> compIndex;  // visual-list index of each placed clip

    double dissolveD(std::size_t i) const {
        if (i == 0) return 0;
        const VisualClip& c = visual[i];
        const VisualClip& p = visual[i - 1];
        if (!c.dissolveIn || !(c.transInDur > 0.01)) return 0;
        if (!(std::fabs(c.speed - 1) < 0.01)) return 0;
        if (!(std::fabs(p.start + p.duration - c.start) < 0.05)) return 0;
        return std::max(0.0, std::min({c.sourceIn, c.transInDur, 0.9 * p.duration}));
    }

    // The clip's material, none when it is left out; an error fails the build.
    ve_core::expected<std::optional<Material>, BuildError> resolve(const VisualClip& v) {
        using Result = ve_core::expected<std::optional<Material>, BuildError>;
        const MediaItem* item = items.find(v.mediaId);
        if (item == nullptr) return Result{std::nullopt};
        Material m;
        if (v.image) {
            auto src = derived.imageSource(*v.clip, *item, width, height, options.forExport);
            if (!src) return Result{std::nullopt};
            m.source = *src;
            if (m.source.kind == SourceKind::still) return Result{m};
        } else {
            m.source = Source::file(items.pathOf(*item));
            m.srcIn = std::max(0.0, v.sourceIn);
            if (v.reverse) {
                auto rev = derived.reversedSource(*v.clip, *item, options.forExport);
                if (!rev.has_value()) {
                    if (options.forExport) {
                        return ve_core::unexpected(
                            BuildError{BuildErrorKind::DerivedMediaFailed, rev.error().message});
                    }
                } else if (rev->has_value()) {
                    m.source = **rev;
                    m.srcIn = 0;
                    if (m.source.kind == SourceKind::still) return Result{m};
                }
            }
        }
        const ProbeInfo info = services.probe ? services.probe->probe(m.source.path) : ProbeInfo{};
        if (info.videoTracks <= 0) {
            if (!dissolveLayout) logLine("[preview] no video track for " + fileName(m.source.path));
            return Result{std::nullopt};
        }
        m.srcDur = std::isfinite(info.duration) && info.duration > 0 ? info.duration : 0;
        return Result{m};
    }

    std::optional<BuildError> run() {
        std::vector<double> dissolves(visual.size(), 0.0);
        for (std::size_t i = 0; i < visual.size(); ++i) {
            dissolves[i] = dissolveD(i);
            if (dissolves[i] > 0.01) dissolveLayout = true;
        }
        if (!dissolveLayout) std::fill(dissolves.begin(), dissolves.end(), 0.0);
        // A higher lane lies on top; a clip dissolving in lies above the one it leaves.
        std::vector<int> lanes(visual.size(), 0);
        for (std::size_t i = 0; i < visual.size(); ++i) {
            lanes[i] = visual[i].lane;
            if (i > 0 && dissolves[i] > 0) lanes[i] = std::max(lanes[i], lanes[i - 1]);
        }

        // Each clip adds at most itself and the gap before it; the first track takes
        // most of them, so it is sized once instead of growing (and moving every
        // segment) a dozen times on a long timeline.
        tracks.add().track.segments.reserve(2 * visual.size() + 1);
        if (dissolveLayout) tracks.add().track.segments.reserve(visual.size() + 1);
        compClips.reserve(visual.size());
        compIndex.reserve(visual.size());

        for (std::size_t j = 0; j < visual.size(); ++j) {
            const VisualClip& v = visual[j];
            auto material = resolve(v);
            if (!material.has_value()) return material.error();
            if (!material->has_value()) continue;
            Material& m = **material;
            const std::size_t preferred = dissolveLayout ? (j % 2) : 0;
            PlacedClip cc{v.clip, 0, 0, 0, 0, v.needsLook, lanes[j]};
            if (dissolveLayout) {
                placeDissolve(v, m, dissolves[j], preferred, cc);
            } else {
                placeSingle(v, m, preferred, cc);
            }
            compClips.push_back(cc);
            compIndex.push_back(j);
        }
        return std::nullopt;
    }

    // A still covers its whole length unscaled, whatever its speed and sourceIn.
    void placeStill(Material& m, double atSeconds, double endSeconds, std::size_t preferred, PlacedClip& cc) {
        const MediaTime at = ticks(atSeconds);
        MediaTime end = ticks(endSeconds);
        if (end <= at) end = at + ticks(kMinLength);
        TrackFill& fill = tracks.choose(preferred, at);
        fill.place(at, end - at, std::move(m.source), TimeRange{MediaTime::zero(), end - at});
        cc.trackID = fill.track.id;
        cc.start = at.seconds();
        cc.end = end.seconds();
    }

    void placeSingle(const VisualClip& v, Material& m, std::size_t preferred, PlacedClip& cc) {
        if (m.source.kind == SourceKind::still) {
            placeStill(m, v.start, v.start + v.duration, preferred, cc);
            return;
        }
        const MediaTime at = ticks(v.start);
        // Without a known length the clip's own stretch of media stands in for it.
        const double avail = m.srcDur > 0 ? m.srcDur - m.srcIn : v.duration * v.speed;
        const double consumed = std::max(std::min(avail, v.duration * v.speed), kMinLength);
        const double placed = std::max(consumed / v.speed, kMinLength);
        const bool scaled = std::fabs(v.speed - 1) > 0.001;
        const MediaTime end = at + ticks(placed);
        cc.start = at.seconds();
        cc.end = end.seconds();
        if (m.srcDur > 0 && m.srcIn >= m.srcDur) {
            logLine(std::string("[preview] video insert err: ") + kPastEnd + " consumed=" + num(consumed) +
                    " srcDur=" + num(m.srcDur));
            cc.trackID = tracks.fills[preferred].track.id;
            return;
        }
        TrackFill& fill = tracks.choose(preferred, at);
        fill.place(at, scaled ? ticks(placed) : ticks(consumed), std::move(m.source),
                   TimeRange{ticks(m.srcIn), ticks(consumed)});
        cc.trackID = fill.track.id;
    }

    void placeDissolve(const VisualClip& v, Material& m, double d, std::size_t preferred, PlacedClip& cc) {
        const double atSeconds = std::max(v.start - d, 0.0);
        const double endSeconds = v.start + v.duration;
        cc.dissolveDur = d;
        if (m.source.kind == SourceKind::still) {
            placeStill(m, atSeconds, endSeconds, preferred, cc);
            cc.start = atSeconds;
            cc.end = endSeconds;
            return;
        }
        const double srcStart = std::max(m.srcIn - d, 0.0);
        const bool pastEnd = m.srcDur > 0 && srcStart >= m.srcDur;
        const double srcDur = m.srcDur > 0 ? m.srcDur : m.srcIn + v.duration * v.speed;
        const MediaTime at = ticks(atSeconds);
        const double consumed = std::max(std::min(srcDur - srcStart, d + v.duration * v.speed), kMinLength);
        const bool scaled = std::fabs(v.speed - 1) > 0.001;
        cc.start = atSeconds;
        cc.end = endSeconds;
        if (pastEnd) {
            logLine(std::string("[preview] dissolve insert err: ") + kPastEnd);
            cc.trackID = tracks.fills[preferred].track.id;
            return;
        }
        TrackFill& fill = tracks.choose(preferred, at);
        fill.place(at, scaled ? ticks(std::max(consumed / v.speed, kMinLength)) : ticks(consumed),
                   std::move(m.source), TimeRange{ticks(srcStart), ticks(consumed)});
        cc.trackID = fill.track.id;
    }
};

struct AudioPass {
    const std::vector<AudioClip>& audio;
    const MediaIndex& items;
    const BuildServices& services;
    TrackId nextId;
    std::vector<Track> tracks;
    std::vector<AudioMixInput> inputs;
    MediaTime end;  // where the last of the tracks ends

    void run() {
        tracks.reserve(audio.size());
        inputs.reserve(audio.size());
        for (const AudioClip& clip : audio) place(clip);
    }

    void place(const AudioClip& clip) {
        const MediaItem* item = items.find(clip.mediaId);
        if (item == nullptr) return;
        TrackFill fill{emptyTrack(nextId++, MediaType::audio), MediaTime::zero()};
        fill.track.segments.reserve(2);
        const std::string& path = items.pathOf(*item);
        const ProbeInfo info = services.probe ? services.probe->probe(path) : ProbeInfo{};
        if (info.audioTracks <= 0) {
            // The track stays, empty and without a mix input.
            tracks.push_back(std::move(fill.track));
            tracks.back().index();
            return;
        }
        const double srcDur = std::isfinite(info.duration) && info.duration > 0 ? info.duration : 0;
        const double srcIn = std::max(0.0, clip.sourceIn);
        const MediaTime at = ticks(clip.start);
        const double avail = (srcDur > 0 ? srcDur : srcIn + clip.duration) - srcIn;
        const double consumed = std::max(std::min(avail, clip.duration), kMinLength);
        if (srcDur > 0 && srcIn >= srcDur) {
            logLine(std::string("[preview] audio insert err: ") + kPastEnd);
        } else {
            fill.place(at, ticks(consumed), Source::file(path), TimeRange{ticks(srcIn), ticks(consumed)});
        }
        end = max(end, fill.end);
        tracks.push_back(std::move(fill.track));
        tracks.back().index();

        AudioMixInput input;
        input.track = tracks.back().id;
        const float gain = static_cast<float>(std::pow(10.0, clip.volumeDb / 20.0));
        input.gain = std::isnan(gain) ? 1.0f : std::min(gain, 2.0f);
        input.ramps.reserve(static_cast<std::size_t>(clip.fadeIn > 0) + static_cast<std::size_t>(clip.fadeOut > 0));
        if (clip.fadeIn > 0) {
            input.ramps.push_back(VolumeRamp{TimeRange{at, ticks(clip.fadeIn)}, 0.0f, input.gain});
        }
        if (clip.fadeOut > 0) {
            // The fade-out ends where the placed audio ends, before the clip's end when the media runs out.
            const MediaTime end = at + ticks(consumed);
            input.ramps.push_back(
                VolumeRamp{TimeRange{end - ticks(clip.fadeOut), ticks(clip.fadeOut)}, input.gain, 0.0f});
        }
        input.pan = panGains(clip.pan);
        inputs.push_back(std::move(input));
    }
};

// Sorts values that are mostly in order in about one pass (each moves past the few
// before it that are larger); values far out of order get a full sort instead.
void sortMostlySorted(std::vector<double>& v) {
    const std::size_t budget = 4 * v.size() + 16;
    std::size_t moves = 0;
    for (std::size_t i = 1; i < v.size(); ++i) {
        const double x = v[i];
        std::size_t j = i;
        while (j > 0 && x < v[j - 1]) {
            v[j] = v[j - 1];
            --j;
            if (++moves > budget) {
                v[j] = x;
                std::sort(v.begin(), v.end());
                return;
            }
        }
        v[j] = x;
    }
}

std::vector<CompInstruction> instructionsFor(const std::vector<PlacedClip>& clips,
                                             const std::vector<std::size_t>& visualIndex, double duration) {
    // In this order the boundaries are sorted but for dissolves and overlaps.
    std::vector<double> bounds;
    bounds.reserve(2 * clips.size() + 2);
    bounds.push_back(0.0);
    for (const PlacedClip& c : clips) {
        bounds.push_back(c.start);
        bounds.push_back(c.end);
    }
    bounds.push_back(duration);
    sortMostlySorted(bounds);
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

    // Clips join as their start passes and leave for good once they end before a stretch does.
    std::vector<std::size_t> byStart(clips.size());
    std::iota(byStart.begin(), byStart.end(), std::size_t{0});
    auto startsBefore = [&](std::size_t a, std::size_t b) { return clips[a].start < clips[b].start; };
    if (!std::is_sorted(byStart.begin(), byStart.end(), startsBefore)) {
        std::stable_sort(byStart.begin(), byStart.end(), startsBefore);
    }
    auto drawnBefore = [&](std::size_t a, std::size_t b) {
        if (clips[a].lane != clips[b].lane) return clips[a].lane < clips[b].lane;
        if (clips[a].start != clips[b].start) return clips[a].start < clips[b].start;
        return visualIndex[a] < visualIndex[b];
    };

    std::vector<CompInstruction> out;
    out.reserve(bounds.size());
    std::vector<std::size_t> live;
    std::size_t next = 0;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const double a = bounds[i], b = bounds[i + 1];
        if (!(b - a > kMinStretch)) continue;
        while (next < byStart.size() && clips[byStart[next]].start <= a + kStretchTolerance) {
            // Copying a clip into its first instruction writes its shared count: fetch
            // the counts of the clips joining next meanwhile.
            if (next + kAhead < byStart.size()) {
                __builtin_prefetch(clips[byStart[next + kAhead]].clip->payloadAddress(), 1);
            }
            live.push_back(byStart[next++]);
        }
        std::erase_if(live, [&](std::size_t k) { return clips[k].end < b - kStretchTolerance; });
        std::sort(live.begin(), live.end(), drawnBefore);
        CompInstruction& in = out.emplace_back();
        const MediaTime from = ticks(a);
        in.timeRange = TimeRange{from, ticks(b) - from};
        in.start = a;
        in.end = b;
        in.clips.reserve(live.size());
        for (std::size_t k : live) {
            const PlacedClip& p = clips[k];
            in.clips.push_back(CompClip{*p.clip, p.trackID, p.start, p.end, p.dissolveDur, p.needsLook, p.lane});
        }
    }
    return out;
}

QColor backgroundOf(const QString& text) {
    const auto rgba = shell::uikit::parseColorText(text.toStdString());
    if (!rgba) return QColor(0, 0, 0, 255);
    auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    return QColor::fromRgbF(static_cast<float>(unit(rgba->red)), static_cast<float>(unit(rgba->green)),
                            static_cast<float>(unit(rgba->blue)), static_cast<float>(unit(rgba->opacity)));
}

}  // namespace

BuildResult buildComposition(const ModelSnapshot& snap, const BuildOptions& options, const BuildServices& services) {
    if (snap.clips.isEmpty()) return BuildResult{nullptr};
    if (snap.width < 1 || snap.height < 1 || snap.width > kMaxCanvasSide || snap.height > kMaxCanvasSide) {
        logLine("[preview] canvas size " + std::to_string(snap.width) + "x" + std::to_string(snap.height) +
                " cannot be rendered");
        return BuildResult{nullptr};
    }
    const int width = static_cast<int>(snap.width);
    const int height = static_cast<int>(snap.height);

    const ClipLists lists(snap.clips);
    const MediaIndex items(snap.media);
    NoDerivedMedia noDerived;
    DerivedMedia& derived = services.derived ? *services.derived : static_cast<DerivedMedia&>(noDerived);
    VisualPass video{lists.visual, items, options, services, derived, width, height, false, {}, {}, {}};
    if (auto failed = video.run()) return ve_core::unexpected(std::move(*failed));
    // Each track is indexed while its segments are still in cache.
    for (TrackFill& f : video.tracks.fills) f.track.index();

    AudioPass audio{lists.audio, items, services, video.tracks.nextId, {}, {}, MediaTime::zero()};
    audio.run();

    auto composition = std::make_shared<Composition>();
    composition->tracks.reserve(video.tracks.fills.size() + audio.tracks.size());
    for (TrackFill& f : video.tracks.fills) composition->tracks.push_back(std::move(f.track));
    for (Track& t : audio.tracks) composition->tracks.push_back(std::move(t));
    MediaTime duration = MediaTime::zero();
    // Where the tracks end, as their fills left them (reading each track's last
    // segment again would wait for memory once per audio clip).
    for (const TrackFill& f : video.tracks.fills) duration = max(duration, f.end);
    duration = max(duration, audio.end);
    // Text clips carry no track, so the clips' own ends count too.
    duration = max(duration, ticks(lists.latestEnd));
    composition->duration = duration;

    auto look = std::make_shared<Look>();
    auto vc = std::make_shared<VideoComposition>();
    vc->renderWidth = width;
    vc->renderHeight = height;
    vc->background = backgroundOf(snap.bgColor);
    if (options.forExport && services.textPainter) {
        for (const TimelineClip* c : lists.texts) {
            if (auto picture = services.textPainter->paint(*c, width, height)) {
                vc->texts.push_back(TextOverlay{(*c)->start, (*c)->start + (*c)->duration, std::move(*picture)});
            }
        }
    }
    vc->instructions = instructionsFor(video.compClips, video.compIndex, duration.seconds());
    vc->index(composition.get());
    if (video.dissolveLayout) {
        vc->kind = VideoCompositionKind::transition;
    } else {
        const bool anyLook = std::any_of(video.compClips.begin(), video.compClips.end(),
                                         [](const PlacedClip& c) { return c.needsLook; });
        vc->kind = (anyLook || !vc->texts.empty()) ? VideoCompositionKind::look : VideoCompositionKind::plain;
    }
    look->video = std::move(vc);
    if (!audio.inputs.empty()) {
        auto mix = std::make_shared<AudioMix>();
        mix->inputs = std::move(audio.inputs);
        look->audio = std::move(mix);
    }
    return BuildResult{std::make_shared<const BuiltComposition>(std::move(composition), std::move(look))};
}

}  // namespace kestrova::render
