/*
 * Turns one timeline sequence into a single ffmpeg run that writes a video file. Planning checks
 * the stored numbers, resolves muted tracks, keep ranges, layers and transitions into plain clips,
 * and numbers the input files; a second step turns that plan into a filter graph and an argument
 * list. The plan is the shared state: its video clips, fades, handles, layers, inputs and sound
 * flags are parallel lists joined by index, so they must be filled and sorted together. Building
 * the command does not repeat the checks, so it has to be given a plan that came through planning.
 * The export itself then prepares temporary files, renders captions, runs ffmpeg, and checks the
 * result before saving it.
 */
#include "ve_tools/export_ops/export_video.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "ve_core/keep_ranges.hpp"
#include "ve_core/log.hpp"
#include "ve_core/transition.hpp"
#include "ve_core/unicode.hpp"
#include "ve_tools/ass_render.hpp"
#include "ve_tools/export_ops/audio_chain.hpp"
#include "ve_tools/export_ops/export_paths.hpp"
#include "ve_tools/export_ops/ffmpeg_locate.hpp"
#include "ve_tools/export_ops/ffmpeg_run.hpp"
#include "ve_tools/export_ops/filter_text.hpp"
#include "ve_tools/export_ops/output_check.hpp"
#include "ve_tools/export_ops/text_chain.hpp"

namespace ve_tools::export_ops {
namespace {

spdlog::logger& logger() { return ve_core::log::logger("ve_tools::export_ops"); }

using Check = ve_core::expected<void, ToolFailure>;

// In seconds. Only values above it are refused, so a timeline of exactly 24 hours still exports.
constexpr double max_duration = 24 * 60 * 60;
// In source seconds, not timeline seconds: at speed -2 a clip that reads 100 s of source is
// refused although it lasts only 50 s on the timeline.
constexpr double max_reversed_span = 60;
// A range may end this far past the timeline (rounding of its end).
constexpr double range_tolerance = 0.0005;

bool finite(double v) { return std::isfinite(v); }
bool finite(float v) { return std::isfinite(v); }

Check not_finite(std::string_view id) {
    return op_failure(fmt::format("Clip {} has a value that is not a finite number", id));
}

// One bad time or value in a single keyframe rejects the whole clip. A clip with no tracks passes.
bool keyframes_finite(const std::vector<ve_core::KeyframeTrack>& tracks) {
    for (const auto& t : tracks) {
        for (const auto& k : t.keyframes) {
            if (!finite(k.time) || !finite(k.value)) return false;
        }
    }
    return true;
}

bool ranges_finite(const std::vector<ve_core::KeepRange>& ranges) {
    return std::all_of(ranges.begin(), ranges.end(), [](const auto& r) { return finite(r.first) && finite(r.second); });
}

double clip_end(double start, double duration) { return start + duration; }

// The result keeps its dot and is lower case, so "Photo.PNG" gives ".png", and a name without an
// extension gives an empty string. The cast to unsigned char is needed because tolower is
// undefined for negative char values, which occur in UTF-8 names.
std::string extension_of(std::string_view path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The input table: each distinct argument once, in first-use order.
class Inputs {
public:
    // Returns the position that the argument has in the list, which later serves as ffmpeg's input
    // number. The size is read before the push, so adding a, b, a returns 0, 1, 0 and lists two
    // inputs.
    std::uint64_t add(const std::string& argument) {
        const auto [it, added] = index_.emplace(argument, list_.size());
        if (added) list_.push_back(argument);
        return it->second;
    }
    // Moves the list out while index_ keeps its entries, so this must be the last call on the
    // object.
    std::vector<std::string> take() { return std::move(list_); }

private:
    // Maps an argument to its position in list_; the two grow together in add().
    std::map<std::string, std::uint64_t, std::less<>> index_;
    std::vector<std::string> list_;
};

// Clips whose edges lie this close count as meeting (frame times rounded
// by hand or by another program).
constexpr double neighbour_tolerance = 0.05;
// A transition shorter than this is a cut.
constexpr double min_transition = 0.001;

// Timeline seconds of material before a clip's start and after its end.
struct EdgeHandles {
    double before = 0;
    double after = 0;
};
// Source left outside the clip's cut, divided by the speed to give timeline seconds. With 20 s of
// media cut from 4 to 10 at speed 2 there are 2 s before and 5 s after; at speed -2 the two swap,
// because the clip starts at the late end of its source.
EdgeHandles edge_handles(const ve_core::VideoClip& c, const ve_core::MediaItem* media, bool still) {
    // A still can be held for as long as needed. Infinity drops out of the std::min calls that
    // later limit a transition's length.
    if (still) return {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    // The media's own length is the truth; a clip's stored one may be only
    // the part it was placed with.
    const double length = media != nullptr && media->duration > 0 ? media->duration : c.source_duration;
    const double rate = std::fabs(c.speed);
    // Avoids dividing by zero below, and written this way it also catches NaN. Such a clip has no
    // handles.
    if (!(rate > 0)) return {};
    // Clamped because a cut may lie outside the media, for instance a source_out past its length.
    // That means no spare material, not a negative amount.
    const double earlier = std::max(c.source_in, 0.0) / rate;
    const double later = std::max(length - c.source_out, 0.0) / rate;
    return c.speed > 0 ? EdgeHandles{earlier, later} : EdgeHandles{later, earlier};
}

}  // namespace

// The media's own flag is enough; the file extension is only consulted when the flag is not set.
// Null media is not a still.
bool shows_still(const ve_core::MediaItem* media) {
    if (media == nullptr) return false;
    if (media->is_still) return true;
    static constexpr std::string_view kinds[] = {".png", ".jpg", ".jpeg", ".bmp", ".webp", ".tif", ".tiff"};
    const std::string ext = extension_of(media->path);
    return std::find(std::begin(kinds), std::end(kinds), ext) != std::end(kinds);
}

// No codec means H264. The return after the switch covers a value outside the enum. The yuv420p
// format stores colour at half size in both directions, which is why planning refuses odd sizes
// for H264 and H265.
Encoder video_encoder(std::optional<VideoCodec> codec) {
    switch (codec.value_or(VideoCodec::H264)) {
        case VideoCodec::H264: return {"libx264", {"-pix_fmt", "yuv420p"}};
        case VideoCodec::H265: return {"libx265", {"-pix_fmt", "yuv420p"}};
        case VideoCodec::ProRes: return {"prores_ks", {"-profile:v", "3", "-pix_fmt", "yuv422p10le"}};
        case VideoCodec::Vp9: return {"libvpx-vp9", {}};
        case VideoCodec::Av1: return {"libaom-av1", {}};
    }
    return {"libx264", {"-pix_fmt", "yuv420p"}};
}

// Without a codec the container decides, since WebM does not take AAC. The extension is compared
// as given, so it must be lower case with its dot, as extension_of returns it.
std::string_view audio_encoder(std::optional<AudioCodec> codec, std::string_view output_extension) {
    if (!codec) return output_extension == ".webm" ? "libopus" : "aac";
    switch (*codec) {
        case AudioCodec::Aac: return "aac";
        case AudioCodec::Mp3: return "libmp3lame";
        case AudioCodec::Flac: return "flac";
        case AudioCodec::Wav: return "pcm_s16le";
        case AudioCodec::Opus: return "libopus";
    }
    return "aac";
}

// PNG is the default. JPEG maps to mjpeg, ffmpeg's encoder for single JPEG images as well as
// motion JPEG.
std::string_view frame_encoder(std::optional<FrameFormat> format) {
    switch (format.value_or(FrameFormat::Png)) {
        case FrameFormat::Png: return "png";
        case FrameFormat::Jpeg: return "mjpeg";
        case FrameFormat::Webp: return "webp";
        case FrameFormat::Tiff: return "tiff";
    }
    return "png";
}

// The table is indexed by the enum's numeric value, so its order has to follow the enum's in this
// and the next two overloads. A codec added to the enum needs a name here too, or the index runs
// past the table.
std::string debug_option(std::optional<VideoCodec> codec) {
    static constexpr std::string_view names[] = {"H264", "H265", "ProRes", "Vp9", "Av1"};
    return codec ? fmt::format("Some({})", names[static_cast<std::size_t>(*codec)]) : "None";
}
std::string debug_option(std::optional<AudioCodec> codec) {
    static constexpr std::string_view names[] = {"Aac", "Mp3", "Flac", "Wav", "Opus"};
    return codec ? fmt::format("Some({})", names[static_cast<std::size_t>(*codec)]) : "None";
}
std::string debug_option(std::optional<FrameFormat> format) {
    static constexpr std::string_view names[] = {"Png", "Jpeg", "Webp", "Tiff"};
    return format ? fmt::format("Some({})", names[static_cast<std::size_t>(*format)]) : "None";
}
std::string debug_option(std::optional<std::uint32_t> value) {
    return value ? fmt::format("Some({})", *value) : "None";
}

// Must pass before a clip is used in any arithmetic: later steps divide by the speed and sort by
// the start time, and a NaN would break the ordering that std::stable_sort depends on.
Check check_video_clip_values(const ve_core::VideoClip& c) {
    if (!finite(c.speed) || c.speed == 0) return op_failure(fmt::format("Clip {} has an invalid speed", c.id));
    const auto& t = c.transform;
    const auto& f = c.filters;
    const bool numbers = finite(c.timeline_start) && finite(c.timeline_duration) && finite(c.source_in) &&
                         finite(c.source_out) && finite(c.source_duration) && finite(t.scale_x) &&
                         finite(t.scale_y) && finite(t.position_x) && finite(t.position_y) && finite(t.rotation) &&
                         finite(t.opacity) && finite(t.crop_left) && finite(t.crop_right) && finite(t.crop_top) &&
                         finite(t.crop_bottom) && finite(f.brightness) && finite(f.contrast) &&
                         finite(f.saturation) && finite(f.hue) && finite(f.grayscale) && finite(f.blur) &&
                         (!c.transition_in || finite(c.transition_in->duration)) &&
                         (!c.transition_out || finite(c.transition_out->duration)) && keyframes_finite(c.keyframes) &&
                         ranges_finite(c.keep_ranges);
    if (!numbers) return not_finite(c.id);
    // Reversal holds every decoded frame of the clip in memory.
    if (c.speed < 0 && c.source_out - c.source_in > max_reversed_span) {
        return op_failure(fmt::format("Reversed clip {} is longer than 60 s", c.id));
    }
    return {};
}

Check check_audio_clip_values(const ve_core::AudioClip& c) {
    const bool numbers = finite(c.timeline_start) && finite(c.timeline_duration) && finite(c.source_in) &&
                         finite(c.source_out) && finite(c.source_duration) && finite(c.volume) && finite(c.pan) &&
                         finite(c.fade_in) && finite(c.fade_out) && keyframes_finite(c.keyframes) &&
                         ranges_finite(c.keep_ranges);
    return numbers ? Check{} : not_finite(c.id);
}

// The mask's points are only looked at when the plain numbers are fine. A text clip without a mask
// skips that part.
Check check_text_clip_values(const ve_core::TextClip& c) {
    bool numbers = finite(c.timeline_start) && finite(c.timeline_duration) && finite(c.font_size) &&
                   finite(c.position_x) && finite(c.position_y) && finite(c.opacity) && finite(c.stroke_width);
    if (numbers && c.mask) {
        for (const auto& polygon : c.mask->polygons) {
            for (const auto& [x, y] : polygon) numbers = numbers && finite(x) && finite(y);
        }
    }
    return numbers ? Check{} : not_finite(c.id);
}

// A missing start counts as 0 and a missing end leaves the range open. The end must lie strictly
// after the start, so 5 to 5 is refused, and so is an end of 0 with no start.
Check check_range(std::optional<double> start, std::optional<double> end) {
    const double s = start.value_or(0);
    const bool ok = finite(s) && s >= 0 && (!end || (finite(*end) && *end > s));
    return ok ? Check{} : op_failure("Invalid export range");
}

Check check_range_within(std::optional<double> start, std::optional<double> end, double duration) {
    if (auto ok = check_range(start, end); !ok) return ok;
    // A range beyond the end would give a file shorter than asked for, or
    // one with nothing in it.
    if ((start || end) && (start.value_or(0) >= duration || end.value_or(duration) > duration + range_tolerance)) {
        return op_failure("Export range is outside the timeline");
    }
    return {};
}

// The end is cut back to the timeline, since check_range_within lets it overshoot a little: 2 to
// 10.0003 on a 10 s timeline gives 8 s. The result is what the finished file is later checked
// against.
double range_length(std::optional<double> start, std::optional<double> end, double duration) {
    return std::min(end.value_or(duration), duration) - start.value_or(0);
}

Check check_duration(double duration) {
    return duration > max_duration ? op_failure("Sequence is too long to export (over 24 hours)") : Check{};
}

// Both limits are themselves allowed, and each side is tested on its own.
Check check_size(std::uint64_t width, std::uint64_t height) {
    const auto in = [](std::uint64_t v) { return v >= 16 && v <= 8192; };
    return in(width) && in(height) ? Check{} : op_failure("Export size must be between 16 and 8192 pixels");
}

// These are meant to stand after the inputs, directly before the output file. There ffmpeg reads
// both as positions in the finished timeline, so a start of 2 and an end of 5 give a file of 3 s.
std::vector<std::string> range_args(std::optional<double> start, std::optional<double> end) {
    std::vector<std::string> args;
    if (start) args.insert(args.end(), {"-ss", plain(*start)});
    if (end) args.insert(args.end(), {"-to", plain(*end)});
    return args;
}

// Works in passes over the clips that are not muted: find each clip's neighbours on its track,
// give it a layer, decide what each edge does, then emit it as one piece or one per keep range,
// with the first and last piece stretched for cross transitions. The result follows the stored
// clip order, not time, so the caller has to sort it.
std::vector<EffectiveVideoClip> effective_video_clips(const ve_core::Project& project,
                                                     const ve_core::Sequence& sequence) {
    std::vector<const ve_core::VideoClip*> live;
    for (const auto& clip : sequence.video_clips) {
        // A clip whose track index has no entry in video_tracks counts as not muted.
        if (clip.track_index < sequence.video_tracks.size() && sequence.video_tracks[clip.track_index].is_muted) {
            continue;
        }
        live.push_back(&clip);
    }
    const std::size_t n = live.size();
    constexpr std::size_t none = static_cast<std::size_t>(-1);

    // The clips before and after each one on its own track.
    std::vector<std::size_t> prev(n, none), next(n, none);
    // Positions in live, grouped by track. Neighbours, layers and handles all use these positions,
    // so live must not change from here on.
    std::map<std::uint64_t, std::vector<std::size_t>> tracks;
    for (std::size_t i = 0; i < n; ++i) tracks[live[i]->track_index].push_back(i);
    for (auto& [track, order] : tracks) {
        // The sort is stable, so clips with the same start keep their stored order, and the one
        // stored later ends up on top.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return live[a]->timeline_start < live[b]->timeline_start; });
        for (std::size_t k = 1; k < order.size(); ++k) {
            prev[order[k]] = order[k - 1];
            next[order[k - 1]] = order[k];
        }
    }

    const auto end_of = [](const ve_core::VideoClip& c) { return c.timeline_start + c.timeline_duration; };
    // The distance is absolute, so a small overlap counts as well as a small gap: after a clip
    // ending at 5.00, starts at 4.97 and 5.04 both meet it.
    const auto meet = [&](const ve_core::VideoClip& a, const ve_core::VideoClip& b) {
        return std::fabs(b.timeline_start - end_of(a)) <= neighbour_tolerance;
    };

    // Layers, as the preview stacks a track's clips: each clip above those that
    // started before it and still show, so the later one covers the earlier for
    // their overlap; a clip that meets the one before it joins its layer.
    std::vector<std::uint32_t> layer(n, 0);
    for (auto& [track, order] : tracks) {
        std::vector<std::size_t> showing;
        for (std::size_t k = 0; k < order.size(); ++k) {
            const auto& c = *live[order[k]];
            // Keeps only clips that still cover more than the tolerance of this one. Since a clip
            // goes above all of these, two clips of one layer never overlap by more than the
            // tolerance before handles are added, which lets a layer be joined into a single
            // stream.
            std::erase_if(showing, [&](std::size_t i) {
                return !(end_of(*live[i]) > c.timeline_start + neighbour_tolerance);
            });
            std::uint32_t l = 0;
            for (const std::size_t i : showing) l = std::max(l, layer[i] + 1);
            // Both clips of a cut must share a layer, because a transition is built inside one
            // layer's chain. With A at 0 to 10, B at 4 to 10 and C at 10 to 12, nothing is showing
            // when C starts, so it would get layer 0; meeting B lifts it to B's layer 1.
            if (k > 0 && meet(*live[order[k - 1]], c)) l = std::max(l, layer[order[k - 1]]);
            layer[order[k]] = l;
            showing.push_back(order[k]);
        }
    }

    std::vector<bool> still(n);
    std::vector<EdgeHandles> handles(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto* media = project.media(live[i]->media_id);
        // The clip's own flag or its media can make it a still. The answer is copied into the
        // emitted clip below, so later steps see the same decision.
        still[i] = live[i]->is_still || shows_still(media);
        handles[i] = edge_handles(*live[i], media, still[i]);
    }

    // How each edge renders. A transition between two clips that meet reads
    // material beyond the cut (the handle) and lasts no longer than there is
    // of it; where no clip meets the edge it ramps the clip's own picture
    // in or out over what lies beneath. A fade always ramps the clip itself,
    // as the preview draws it, whatever meets it. The outgoing clip's cross
    // transition wins where both clips of one cut ask for one.
    struct Edges {
        // Seconds by which the clip's start moves earlier. A transition taken from the incoming
        // clip therefore plays before the cut.
        double cross_in = 0;
        // Seconds by which the clip's end moves later, so a transition taken from the outgoing
        // clip plays after the cut.
        double cross_out = 0;
        ClipFades fades;
    };
    std::vector<Edges> edges(n);
    // The ramp cannot outlast the clip. The inner max keeps the upper bound from falling below 0,
    // as std::clamp is undefined when its bounds are reversed.
    const auto own_fade = [](const ve_core::VideoClip& c, const ve_core::Transition& t) {
        return std::clamp(t.duration, 0.0, std::max(c.timeline_duration, 0.0));
    };
    // One edge: a fade, or any transition no clip meets, is the clip's own
    // ramp; else a cross transition as long as `room` allows, a cut when it
    // allows none.
    const auto resolve = [&](const ve_core::VideoClip& c, const ve_core::Transition& t, bool meets, double room,
                             double gap, double& cross, double& fade) {
        if (!meets || t.transition_type == ve_core::TransitionKind::Fade) {
            fade = own_fade(c, t);
            return;
        }
        // Stretching the clip by d first has to bridge the gap, so only d - gap is real overlap. A
        // 1 s transition with 0.4 s of room and no gap becomes 0.4 s; with 0.03 s of room and a
        // gap of 0.03 nothing overlaps and it stays a cut.
        const double d = std::min(t.duration, room);
        if (d - gap > min_transition) cross = d;
    };
    // Outgoing edges are resolved for all clips first, because the loop for incoming edges has to
    // know which cuts are already taken.
    for (std::size_t i = 0; i < n; ++i) {
        const auto& c = *live[i];
        if (!c.transition_out || !(c.transition_out->duration > 0)) continue;
        const std::size_t j = next[i];
        const bool meets = j != none && meet(c, *live[j]);
        // Besides the spare source, the next clip's length limits the transition, as the stretched
        // end must not reach past the clip it blends into.
        resolve(c, *c.transition_out, meets, meets ? std::min(handles[i].after, live[j]->timeline_duration) : 0,
                meets ? live[j]->timeline_start - end_of(c) : 0, edges[i].cross_out, edges[i].fades.out);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto& c = *live[i];
        if (!c.transition_in || !(c.transition_in->duration > 0)) continue;
        const std::size_t j = prev[i];
        const bool meets = j != none && meet(*live[j], c);
        // The cut already has the outgoing clip's transition. A fade on that clip leaves its
        // cross_out at 0 and does not block this one.
        if (meets && edges[j].cross_out > 0) continue;
        // Moving the start earlier is also limited by the start time itself, so that the clip
        // never begins before 0.
        const double room =
            meets ? std::min({handles[i].before, live[j]->timeline_duration, c.timeline_start}) : 0;
        resolve(c, *c.transition_in, meets, room, meets ? c.timeline_start - end_of(*live[j]) : 0, edges[i].cross_in,
                edges[i].fades.in);
    }

    std::vector<EffectiveVideoClip> out;
    for (std::size_t i = 0; i < n; ++i) {
        ve_core::VideoClip c = *live[i];
        c.is_still = still[i];
        // Copied before the reset because only the type, direction and easing are still wanted.
        // The pieces leave here without transitions unless a cross transition is put back below
        // with its shortened length.
        const auto t_in = c.transition_in;
        const auto t_out = c.transition_out;
        c.transition_in.reset();
        c.transition_out.reset();
        // Marks where this clip's pieces begin in out, so that its first and last piece can be
        // found again.
        const std::size_t first = out.size();
        if (c.keep_ranges.empty()) {
            out.push_back({c, {}, {}, layer[i]});
        } else {
            const double rate = c.speed > 0 ? c.speed : 1.0;
            // Source seconds already used by earlier pieces; dividing by the speed places the next
            // one. A clip at 10 s with speed 2 and ranges 0 to 4 and 6 to 8 yields pieces at 10 to
            // 12 and 12 to 13, leaving no hole where source was dropped.
            double acc = 0;
            for (const auto& [s, e] : ve_core::intersect_keep_ranges(c.keep_ranges, c.source_in, c.source_out)) {
                ve_core::VideoClip piece = c;
                piece.source_in = s;
                piece.source_out = e;
                piece.timeline_start = c.timeline_start + acc / rate;
                piece.timeline_duration = std::max(e - s, 0.0) / rate;
                piece.keep_ranges.clear();
                acc += std::max(e - s, 0.0);
                out.push_back({std::move(piece), {}, {}, layer[i]});
            }
        }
        // No keep range touched the clip's source, so there is no piece to stretch and the clip
        // disappears.
        if (out.size() == first) continue;
        const double rate = std::fabs(c.speed);
        auto& head = out[first];
        // For a clip at 10 s lasting 5 s, with source_in 8 and speed 2, a cross_in of 1 gives a
        // start of 9, a length of 6 and source_in 6. The clip's original end stays where it was.
        if (const double d = edges[i].cross_in; d > 0) {
            head.clip.timeline_start -= d;
            head.clip.timeline_duration += d;
            // The material before the clip's start: earlier source, or later
            // source for a clip that plays backwards.
            if (c.speed > 0) {
                head.clip.source_in -= d * rate;
            } else {
                head.clip.source_out += d * rate;
            }
            head.clip.transition_in = ve_core::Transition{t_in->transition_type, d, t_in->direction, t_in->easing};
            // Recorded so that without_handles can undo the stretch for the sound.
            head.handles.before = d;
        }
        // Limited again because own_fade used the whole clip's length, and a piece from a keep
        // range can be shorter.
        head.fades.in = std::min(edges[i].fades.in, head.clip.timeline_duration);
        // With a single piece this is the same element as head, so both stretches add up on it.
        // Taking the reference only now is safe for indexing because nothing is added to out in
        // between.
        auto& tail = out.back();
        // Only the end moves here; the start and the cut on the timeline stay in place.
        if (const double d = edges[i].cross_out; d > 0) {
            tail.clip.timeline_duration += d;
            if (c.speed > 0) {
                tail.clip.source_out += d * rate;
            } else {
                tail.clip.source_in -= d * rate;
            }
            tail.clip.transition_out =
                ve_core::Transition{t_out->transition_type, d, t_out->direction, t_out->easing};
            tail.handles.after = d;
        }
        tail.fades.out = std::min(edges[i].fades.out, tail.clip.timeline_duration);
    }
    return out;
}

// The inverse of the stretch in effective_video_clips. A clip at 9 s lasting 6 s, with source_in
// 6, speed 2 and 1 s of handle before it, returns to 10 s, 5 s and source_in 8. Zero handles
// change nothing.
ve_core::VideoClip without_handles(const ve_core::VideoClip& clip, const ClipHandles& handles) {
    ve_core::VideoClip c = clip;
    const double rate = std::fabs(c.speed);
    c.timeline_start += handles.before;
    c.timeline_duration -= handles.before + handles.after;
    // A clip playing backwards reads its handles from the other end of its source.
    if (c.speed > 0) {
        c.source_in += handles.before * rate;
        c.source_out -= handles.after * rate;
    } else {
        c.source_out -= handles.before * rate;
        c.source_in += handles.after * rate;
    }
    return c;
}

// Leaves out silent clips and those whose sound is taken from the video clip instead, which would
// otherwise be heard twice.
std::vector<ve_core::AudioClip> effective_audio_clips(const ve_core::Project& project,
                                                      const ve_core::Sequence& sequence) {
    std::vector<ve_core::AudioClip> out;
    for (const auto& clip : sequence.audio_clips) {
        if (audio_clip_silent(sequence, clip) || sound_comes_from_video(project, sequence, clip)) continue;
        if (clip.keep_ranges.empty()) {
            out.push_back(clip);
            continue;
        }
        // Added to the start without dividing by a speed: one second of source takes one second of
        // timeline here. Clip at 20 s with ranges 0 to 3 and 5 to 6 gives pieces at 20 and 23.
        double acc = 0;
        for (const auto& [s, e] : ve_core::intersect_keep_ranges(clip.keep_ranges, clip.source_in, clip.source_out)) {
            ve_core::AudioClip piece = clip;
            piece.source_in = s;
            piece.source_out = e;
            piece.timeline_start = clip.timeline_start + acc;
            piece.timeline_duration = std::max(e - s, 0.0);
            piece.keep_ranges.clear();
            acc += std::max(e - s, 0.0);
            out.push_back(std::move(piece));
        }
    }
    return out;
}

// Builds a stream per clip, then joins them from left to right, each join feeding the next, and
// finally moves the result to its place on the timeline. The clips must be sorted by start, as
// each is compared only with the one before it. An empty list gives no chain.
std::optional<TrackChain> build_track_chain(const std::vector<TrackClip>& clips, const OutputFrame& frame,
                                            std::uint64_t track, std::uint32_t layer) {
    if (clips.empty()) return std::nullopt;
    TrackChain chain;
    // Labels must be unique in the whole graph. The letter before the layer keeps track 1 layer 2
    // ("trk1l2") apart from track 12 ("trk12").
    const std::string prefix = layer == 0 ? fmt::format("trk{}", track) : fmt::format("trk{}l{}", track, layer);
    chain.label = prefix + "pos";
    auto& seg = chain.segments;
    const auto label = [&prefix](std::size_t i) { return fmt::format("{}r{}", prefix, i); };
    for (std::size_t i = 0; i < clips.size(); ++i) {
        seg.push_back(build_clip_video_chain(clips[i].input, *clips[i].clip, frame, clips[i].clip->timeline_duration,
                                             label(i), clips[i].fades));
    }
    const double track_start = clips.front().clip->timeline_start;
    // Decided for the whole chain, because a joined stream is passed on into later joins and must
    // keep its alpha there too.
    const bool faded =
        std::any_of(clips.begin(), clips.end(), [](const TrackClip& c) { return c.fades.in > 0 || c.fades.out > 0; });
    // With a single clip the loop does not run and this label goes straight to the final shift.
    std::string current = label(0);
    for (std::size_t j = 1; j < clips.size(); ++j) {
        // Three clips on track 0 pass through trk0x1 and end in trk0mix.
        const std::string out = j + 1 == clips.size() ? prefix + "mix" : fmt::format("{}x{}", prefix, j);
        const auto& prev = *clips[j - 1].clip;
        const auto& next = *clips[j].clip;
        const double prev_end = prev.timeline_start + prev.timeline_duration;
        // Positive when handles make the clips share time, negative for a gap. A clip from 0 to 5
        // with a 1 s cross_out arrives here ending at 6, so against a clip starting at 5 the
        // overlap is 1.
        const double overlap = prev_end - next.timeline_start;
        const std::string next_label = label(j);
        if (overlap > 0.001 && (prev.transition_out || next.transition_in)) {
            // The outgoing side is preferred, the same choice effective_video_clips makes for a
            // cut.
            const auto& t = prev.transition_out ? *prev.transition_out : *next.transition_in;
            // Both sides at one rate: xfade refuses inputs of different rates.
            // A fade's alpha would be lost to a format without one.
            const std::string fps = plain(frame.fps) + (faded ? ",format=yuva420p" : "");
            // xfade ends its transition only on a frame of the outgoing side at
            // or past its end, and without one it starts the incoming side a
            // frame late: that frame is the outgoing side's last, held.
            seg.push_back(fmt::format("[{0}]fps={1},tpad=stop=1:stop_mode=clone[{0}f]", current, fps));
            seg.push_back(fmt::format("[{0}]fps={1}[{0}f]", next_label, fps));
            // The offset counts from the start of the joined stream, so a
            // transition after the second clip lands at its own place.
            const double offset = std::max(prev_end - t.duration - track_start, 0.0);
            // With the first clip stretched to end at 6, a 1 s transition and a chain starting at
            // 0, the offset is 5. Were both clips 3 s later, track_start would take those 3 s off
            // again and the offset would still be 5.
            seg.push_back(fmt::format("[{}f][{}f]xfade=transition={}:duration={}:offset={}[{}]", current, next_label,
                                      ve_core::xfade_transition_name(t), plain(t.duration), plain(offset), out));
        } else if (-overlap > 0.001) {
            // The filler is fully transparent, so whatever lies below shows through the gap.
            // Concat needs its inputs to agree in size and pixel shape, hence the frame's size and
            // setsar.
            const std::string gap = fmt::format("{}g{}", prefix, j);
            seg.push_back(fmt::format("color=c=black@0:s={}x{}:r={}:d={},format=yuva420p,setsar=1[{}]", frame.width,
                                      frame.height, plain(frame.fps), plain(-overlap), gap));
            seg.push_back(fmt::format("[{}][{}][{}]concat=n=3:v=1:a=0[{}]", current, gap, next_label, out));
        } else {
            seg.push_back(fmt::format("[{}][{}]concat=n=2:v=1:a=0[{}]", current, next_label, out));
        }
        current = out;
    }
    // The joined stream counts from 0. Adding the first clip's start, converted to timebase units
    // by /TB, makes its frames line up with the base picture when they are overlaid.
    seg.push_back(fmt::format("[{}]setpts=PTS-STARTPTS+{}/TB[{}]", current, plain(track_start), chain.label));
    return chain;
}

// Returns either a plan that build_video_command can use as it is or the first problem found. It
// opens no media file; sizes, rate and range are settled from the parameters, falling back to the
// sequence.
ve_core::expected<VideoPlan, ToolFailure> plan_video_export(const ve_core::Project& project,
                                                            const ve_core::Sequence& sequence,
                                                            const ExportVideoParams& params) {
    // The stored clips are checked first: transitions, keep ranges and the
    // sorting below all use their numbers.
    for (const auto& c : sequence.video_clips) {
        // Clips on a muted track are not exported, so bad numbers in them do not stop the export.
        if (c.track_index < sequence.video_tracks.size() && sequence.video_tracks[c.track_index].is_muted) continue;
        if (auto ok = check_video_clip_values(c); !ok) return ve_core::unexpected(ok.error());
    }
    for (const auto& c : sequence.audio_clips) {
        if (audio_clip_silent(sequence, c)) continue;
        if (auto ok = check_audio_clip_values(c); !ok) return ve_core::unexpected(ok.error());
    }
    for (const auto& c : sequence.text_clips) {
        if (auto ok = check_text_clip_values(c); !ok) return ve_core::unexpected(ok.error());
    }

    VideoPlan plan;
    auto effective = effective_video_clips(project, sequence);
    // Higher tracks come first, then earlier starts. This fixes the order in which inputs are
    // numbered, not the stacking, which build_video_command works out by grouping in ascending
    // order.
    std::stable_sort(effective.begin(), effective.end(), [](const auto& a, const auto& b) {
        if (a.clip.track_index != b.clip.track_index) return a.clip.track_index > b.clip.track_index;
        return a.clip.timeline_start < b.clip.timeline_start;
    });
    // All four lists grow by one entry per clip; index k has to mean the same clip in each of
    // them.
    for (auto& e : effective) {
        plan.video.push_back(std::move(e.clip));
        plan.video_fades.push_back(e.fades);
        plan.video_handles.push_back(e.handles);
        plan.video_layers.push_back(e.layer);
    }
    plan.audio = effective_audio_clips(project, sequence);
    std::stable_sort(plan.audio.begin(), plan.audio.end(),
                     [](const auto& a, const auto& b) { return a.timeline_start < b.timeline_start; });
    plan.texts = sequence.text_clips;
    std::stable_sort(plan.texts.begin(), plan.texts.end(),
                     [](const auto& a, const auto& b) { return a.timeline_start < b.timeline_start; });
    // Reached too when clips exist but muting, silence or keep ranges removed them all.
    if (plan.video.empty() && plan.audio.empty() && plan.texts.empty()) return op_failure("No clips to export");

    plan.width = params.width.value_or(sequence.resolution.first);
    plan.height = params.height.value_or(sequence.resolution.second);
    plan.fps = params.frame_rate.value_or(sequence.frame_rate);
    // The latest end counts, even past the sequence's own duration. The black base, the silence
    // padding and the caption overlay are all made this long, so a shorter value would cut
    // something off.
    double d = std::max(sequence.duration(), 0.0);
    for (const auto& c : plan.video) d = std::max(d, clip_end(c.timeline_start, c.timeline_duration));
    for (const auto& c : plan.audio) d = std::max(d, clip_end(c.timeline_start, c.timeline_duration));
    for (const auto& c : plan.texts) d = std::max(d, clip_end(c.timeline_start, c.timeline_duration));
    plan.duration = d;
    if (auto ok = check_duration(d); !ok) return ve_core::unexpected(ok.error());
    if (auto ok = check_size(plan.width, plan.height); !ok) return ve_core::unexpected(ok.error());
    const auto codec = params.codec.value_or(VideoCodec::H264);
    // With colour at half size, a side of 1921 pixels has no whole half, and the encoder would
    // reject it.
    if ((codec == VideoCodec::H264 || codec == VideoCodec::H265) && (plan.width % 2 != 0 || plan.height % 2 != 0)) {
        return op_failure("Export size must be even for h264 and h265");
    }
    // Phrased as a negated range so that a NaN rate is refused as well.
    if (!(plan.fps > 0 && plan.fps <= 240)) return op_failure("Frame rate must be above 0 and at most 240");
    if (auto ok = check_range_within(params.range_start, params.range_end, d); !ok) {
        return ve_core::unexpected(ok.error());
    }
    // Blank caption text counts as no captions, not as a bad script.
    plan.captions = params.caption_ass && !ve_core::unicode::is_blank(*params.caption_ass);
    if (plan.captions && !ass_render::looks_like_ass_script(*params.caption_ass)) {
        return op_failure("Captions are not an ASS script");
    }

    Inputs inputs;
    // Has three outcomes: an error when the media's path is refused, an empty value when the
    // project has no such media, and otherwise the input number. Clips that share a file share a
    // number.
    const auto input_of = [&](const std::string& media_id) -> ve_core::expected<std::optional<std::uint64_t>, ToolFailure> {
        const auto* media = project.media(media_id);
        if (media == nullptr) return std::optional<std::uint64_t>();
        auto arg = media_input_argument(media->path, media->id, project.path);
        if (!arg) return op_failure(arg.error().text());
        return std::optional<std::uint64_t>(inputs.add(*arg));
    };
    for (const auto& c : plan.video) {
        // Left out, it would leave black where the timeline shows a clip.
        if (project.media(c.media_id) == nullptr) {
            return op_failure(fmt::format("Clip {} has no media in the project", c.id));
        }
        auto in = input_of(c.media_id);
        if (!in) return ve_core::unexpected(in.error());
        plan.video_inputs.push_back(*in);
    }
    // Unlike video, an audio clip without media does not fail the export: its input stays empty
    // and build_video_command skips it.
    for (const auto& c : plan.audio) {
        auto in = input_of(c.media_id);
        if (!in) return ve_core::unexpected(in.error());
        plan.audio_inputs.push_back(*in);
    }
    // Only after the last add, since the list is moved out.
    plan.inputs = inputs.take();
    // Comes after the inputs because a clip can only sound if it has one. The media must carry
    // sound and the sequence must not silence the clip.
    for (std::size_t k = 0; k < plan.video.size(); ++k) {
        plan.video_sound.push_back(plan.video_inputs[k] && has_sound(project, plan.video[k]) &&
                                   !video_sound_silent(sequence, plan.video[k]));
    }
    return plan;
}

// Collects filter chains in a list, picture first and then sound, and joins them into one graph.
// It writes no file: when graph_in_script is set, the caller has to write the graph to
// files.graph_script before running the arguments.
VideoCommand build_video_command(const ve_core::Sequence& sequence, const VideoPlan& plan,
                                 const ExportVideoParams& params, const ExportFiles& files) {
    const OutputFrame frame{plan.width, plan.height, plan.fps};
    std::vector<std::string> graph;
    // Empty means there is no picture at all, as with a sequence of audio only; then no video is
    // mapped.
    std::optional<std::string> video_label;
    // Black for the full length, at the export's size and rate. Everything is drawn over it, so
    // gaps with nothing in them come out black.
    const std::string base =
        fmt::format("color=c=black:s={}x{}:r={}:d={}[vbase]", plan.width, plan.height, plain(plan.fps),
                    plain(plan.duration));

    // Video stage: tracks in ascending order, each over the ones below, and
    // within a track its layers likewise.
    std::map<std::pair<std::uint64_t, std::uint32_t>, std::vector<TrackClip>> groups;
    // The map sorts its keys by track and then layer, so going through it paints from the bottom
    // up. The entries point into plan.video, which must outlive them.
    for (std::size_t i = 0; i < plan.video.size(); ++i) {
        if (plan.video_inputs[i]) {
            const std::uint32_t layer = i < plan.video_layers.size() ? plan.video_layers[i] : 0;
            groups[{plan.video[i].track_index, layer}].push_back(
                {&plan.video[i], *plan.video_inputs[i], plan.video_fades[i]});
        }
    }
    for (auto& [track, clips] : groups) {
        std::stable_sort(clips.begin(), clips.end(),
                         [](const auto& a, const auto& b) { return a.clip->timeline_start < b.clip->timeline_start; });
    }
    if (groups.empty()) {
        // No picture to composite: texts still draw over the base.
        if (!plan.texts.empty()) {
            graph.push_back(base);
            build_text_chain(graph, "[vbase]", plan.texts, plan.width, plan.height, "[outv]");
            video_label = "[outv]";
        }
    } else {
        std::vector<std::string> pending;
        std::string current = "vbase";
        for (const auto& [place, clips] : groups) {
            const auto [track, layer] = place;
            auto chain = build_track_chain(clips, frame, track, layer);
            // A group exists only because a clip was put into it, so the chain always has a value
            // here.
            pending.insert(pending.end(), chain->segments.begin(), chain->segments.end());
            const auto& last = *clips.back().clip;
            const std::string out = layer == 0 ? fmt::format("vtrk{}", track) : fmt::format("vtrk{}l{}", track, layer);
            // The overlay is active only from the first clip's start to the last one's end. With
            // eof_action=pass the picture below continues once the track ends, where the default
            // would hold the track's last frame.
            pending.push_back(fmt::format("[{}][{}]overlay=x=0:y=0:enable='between(t,{},{})':eof_action=pass[{}]",
                                          current, chain->label, plain(clips.front().clip->timeline_start),
                                          plain(last.timeline_start + last.timeline_duration), out));
            current = out;
        }
        graph.push_back(base);
        graph.insert(graph.end(), pending.begin(), pending.end());
        if (!plan.texts.empty()) {
            // The null filter only renames the stream to the label that the text chain reads.
            graph.push_back(fmt::format("[{}]null[vpre]", current));
            build_text_chain(graph, "[vpre]", plan.texts, plan.width, plan.height, "[outv]");
        } else {
            graph.push_back(fmt::format("[{}]null[outv]", current));
        }
        video_label = "[outv]";
    }

    // Audio stage.
    std::vector<std::string> labels;
    for (std::size_t k = 0; k < plan.video.size(); ++k) {
        // The label below uses the index in the plan, so skipped clips leave holes in the
        // numbering but no duplicates.
        if (!plan.video_sound[k]) continue;
        // Its own span: the preview plays no sound under a transition's handles.
        const auto clip = k < plan.video_handles.size() ? without_handles(plan.video[k], plan.video_handles[k])
                                                        : plan.video[k];
        const std::string label = fmt::format("va{}", k);
        graph.push_back(
            build_video_audio_chain(*plan.video_inputs[k], clip, linked_audio_clip(sequence, clip), label));
        labels.push_back(label);
    }
    for (std::size_t k = 0; k < plan.audio.size(); ++k) {
        if (!plan.audio_inputs[k]) continue;
        const std::string label = fmt::format("a{}", k);
        graph.push_back(build_audio_clip_chain(*plan.audio_inputs[k], plan.audio[k], label));
        labels.push_back(label);
    }
    if (!labels.empty()) {
        std::string mix;
        // Two video sounds and one audio clip give "[va0][va1][a0]amix=inputs=3" and so on; the
        // count must match the labels written before it.
        for (const auto& l : labels) fmt::format_to(std::back_inserter(mix), "[{}]", l);
        // Without normalize=0 every input would be divided by their number.
        // Padded with silence to the end, so sound and picture end together.
        fmt::format_to(std::back_inserter(mix),
                       "amix=inputs={}:duration=longest:dropout_transition=0:normalize=0,apad=whole_dur={}[outa]",
                       labels.size(), plain(plan.duration));
        graph.push_back(std::move(mix));
    }

    std::vector<std::string> args = ffmpeg_leading_args();
    // Sends machine-readable progress to standard output and turns off the usual status line.
    args.insert(args.end(), {"-progress", "pipe:1", "-nostats"});
    // ffmpeg numbers inputs in the order of its -i options, so this order must stay that of
    // plan.inputs for the numbers in the graph to hold.
    for (const auto& in : plan.inputs) args.insert(args.end(), {"-i", in});

    // Caption stage.
    if (video_label && files.caption_overlay) {
        // Added after all media, so its number equals the count of plan.inputs: with three media
        // files it is [3:v]. Any input placed between them would shift that. Captions go over the
        // finished picture, texts included, and are left out when there is no picture.
        args.insert(args.end(), {"-i", "file:" + *files.caption_overlay});
        graph.push_back(fmt::format("[outv][{}:v]overlay=x=0:y=0:eof_action=pass[outvcap]", plan.inputs.size()));
        video_label = "[outvcap]";
    }

    VideoCommand command;
    for (std::size_t i = 0; i < graph.size(); ++i) {
        if (i > 0) command.graph += ';';
        command.graph += graph[i];
    }
    if (!graph.empty()) {
        // A long graph can exceed what the system accepts as one argument, so it goes into a file
        // when a path for one is given. Without a path it stays on the command line whatever its
        // size.
        if (command.graph.size() > graph_argument_limit && files.graph_script) {
            args.insert(args.end(), {"-filter_complex_script", "file:" + *files.graph_script});
            command.graph_in_script = true;
        } else {
            args.insert(args.end(), {"-filter_complex", command.graph});
        }
        // Explicit maps switch off ffmpeg's own choice of streams, so only the graph's results
        // reach the file and not a raw stream from an input.
        if (video_label) args.insert(args.end(), {"-map", *video_label});
        if (!labels.empty()) args.insert(args.end(), {"-map", "[outa]"});
        command.maps_video = video_label.has_value();
        command.maps_audio = !labels.empty();
    }

    const auto encoder = video_encoder(params.codec);
    args.insert(args.end(), {"-c:v", std::string(encoder.name)});
    for (const auto extra : encoder.extra) args.emplace_back(extra);
    if (params.video_bitrate) args.insert(args.end(), {"-b:v", fmt::format("{}k", *params.video_bitrate)});
    // Only set when a rate was asked for; otherwise the picture keeps the rate of the base, which
    // is the sequence's.
    if (params.frame_rate) args.insert(args.end(), {"-r", plain(*params.frame_rate)});
    args.insert(args.end(), {"-c:a", std::string(audio_encoder(params.audio_codec, extension_of(params.output_path)))});
    if (params.audio_bitrate) args.insert(args.end(), {"-b:a", fmt::format("{}k", *params.audio_bitrate)});
    // Options apply to the file that follows them, so the range must stay after the inputs and
    // before the output. Put ahead of an -i it would trim that input instead of the result.
    for (auto& a : range_args(params.range_start, params.range_end)) args.push_back(std::move(a));
    args.push_back(files.output);
    command.args = std::move(args);
    return command;
}

// Cheap checks run first and the long steps last. ffmpeg writes to a temporary output, and
// save_checked_output is reached only after a successful run, so a failure at any earlier step
// returns before anything is saved to the target.
ve_core::expected<void, ToolFailure> export_video(const ve_core::Project& project, const ve_core::Sequence* sequence,
                                                  const ExportVideoParams& params) {
    if (sequence == nullptr) return op_failure(no_active_sequence_text);
    logger().info("Exporting video with progress to '{}' with codec {}", params.output_path,
                  debug_option(params.codec));
    auto plan = plan_video_export(project, *sequence, params);
    if (!plan) return ve_core::unexpected(plan.error());
    auto target = check_output_path(params.output_path, project.path, ExportKind::Video);
    if (!target) return op_failure(target.error().text());
    // Before the long runs: a missing file would otherwise fail only after
    // the caption overlay, buried in ffmpeg's report.
    for (const auto& input : plan->inputs) {
        // The inputs are ffmpeg arguments, so the leading scheme is cut off to get the plain path.
        // This relies on each of them starting with file_scheme.
        if (auto ok = check_source_file(std::string_view(input).substr(file_scheme.size())); !ok) {
            return op_failure(ok.error().text());
        }
    }
    remove_stale_export_files(target->parent_path());

    auto work = WorkFolder::create();
    if (!work) return op_failure(work.error().text());
    auto temporary = TemporaryOutput::create(*target);
    if (!temporary) return op_failure(temporary.error().text());

    ExportFiles files;
    files.output = temporary->argument();
    // Only a path at this point. The file is written further down, and only if the graph turns out
    // too long for an argument.
    files.graph_script = (work->path() / "graph.txt").native();
    if (plan->captions) {
        // Rendered at the plan's size, rate and length so that it can be laid over the picture at
        // 0,0 without scaling or shifting.
        auto overlay = ass_render::render_caption_overlay(*params.caption_ass, plan->width, plan->height, plan->fps,
                                                          plan->duration, work->path());
        if (!overlay) return op_failure(overlay.error());
        files.caption_overlay = overlay->native();
    }
    const auto command = build_video_command(*sequence, *plan, params, files);
    // Has to happen before the run, as the arguments already name this file.
    if (command.graph_in_script) {
        if (auto written = write_private_file(*files.graph_script, command.graph); !written) {
            return op_failure(written.error().text());
        }
    }
    auto run = run_streaming({find_ffmpeg(), command.args}, export_video_texts);
    if (!run) return op_failure(run.error().text);
    OutputExpectation expected;
    // What to expect follows from what the command mapped, so an export of audio only is not asked
    // to contain a picture.
    expected.video = command.maps_video;
    expected.audio = command.maps_audio;
    expected.duration = range_length(params.range_start, params.range_end, plan->duration);
    // Length of one frame in seconds, 0.04 at 25 frames per second. Planning has made sure the
    // rate is above 0.
    expected.frame = 1.0 / plan->fps;
    if (auto saved = save_checked_output(*temporary, expected); !saved) return op_failure(saved.error());
    logger().info("Export completed successfully: {}", params.output_path);
    return {};
}

// Finds the active sequence itself and leaves everything else to export_video, passing its error
// on unchanged.
OpResult export_video_tool(EditingContext& ctx, ExportVideoParams&& params) {
    const auto* sequence = active_sequence(ctx.project);
    if (sequence == nullptr) return op_failure(no_active_sequence_text);
    logger().info("Exporting video to '{}' with codec {} at {}x{}", params.output_path, debug_option(params.codec),
                  debug_option(params.width), debug_option(params.height));
    auto done = export_video(ctx.project, sequence, params);
    if (!done) return ve_core::unexpected(done.error());
    return output::Ok{};
}

}  // namespace ve_tools::export_ops
