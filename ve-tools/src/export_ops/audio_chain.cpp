/*
 * Builds the text of FFmpeg audio filter chains for clips and answers whether a clip is muted or
 * has sound. A chain starts from one input's audio, trims it, applies any reversal and tempo
 * change, then levels, effects and fades, delays it to its place on the timeline and ends in the
 * caller's label. A video clip's chain may take its levels from a linked audio clip. The order
 * matters, because fade times count from the start of the trimmed and retimed sound.
 */
#include "ve_tools/export_ops/audio_chain.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ve_tools/export_ops/effect_params.hpp"
#include "ve_tools/export_ops/filter_text.hpp"

namespace ve_tools::export_ops {
namespace {

using Kind = ve_core::EffectType::Kind;

// Both forms select the same span: source 2 to 5 gives start=2 with end=5 or with duration=3.
// asetpts then restarts the timestamps at zero, which the fades and delay that follow rely on.
void append_trim(std::string& out, std::uint64_t input, double source_in, double source_out, AudioTrim trim) {
    if (trim == AudioTrim::End) {
        fmt::format_to(std::back_inserter(out), "[{}:a]atrim=start={}:end={},asetpts=PTS-STARTPTS", input,
                       plain(source_in), plain(source_out));
    } else {
        fmt::format_to(std::back_inserter(out), "[{}:a]atrim=start={}:duration={},asetpts=PTS-STARTPTS", input,
                       plain(source_in), plain(source_out - source_in));
    }
}

// Volume, pan, effects and fades of an audio clip over a played length.
void append_levels(std::string& out, const ve_core::AudioClip& clip, double played) {
    // A volume within 0.01 of 1 adds no filter, since the change would be negligible.
    if (std::fabs(clip.volume - 1.0f) > 0.01f) out += ",volume=" + plain(clip.volume);
    // Panning only lowers the opposite channel: 0.5 halves the left and keeps the right at 1,
    // while -0.5 does the reverse.
    if (std::fabs(clip.pan) > 0.01f) {
        fmt::format_to(std::back_inserter(out), ",pan=stereo|c0={}*c0|c1={}*c1", plain(1.0f - std::max(clip.pan, 0.0f)),
                       plain(std::min(clip.pan, 0.0f) + 1.0f));
    }
    for (const auto& effect : clip.effects) {
        // Disabled effects and those without an audio filter give empty text and must be skipped,
        // or the chain would contain a stray comma.
        if (auto filter = audio_effect_filter(effect); !filter.empty()) out += "," + filter;
    }
    if (clip.fade_in > 0) out += ",afade=t=in:d=" + plain(clip.fade_in);
    if (clip.fade_out > 0) {
        // A fade longer than the clip starts with it.
        fmt::format_to(std::back_inserter(out), ",afade=t=out:st={}:d={}", plain(std::max(played - clip.fade_out, 0.0)),
                       plain(clip.fade_out));
    }
}

// Comes last so that the fade times above stay relative to the clip. A start of 1.5 seconds gives
// 1500|1500, one value per stereo channel; starts up to 0.01 seconds add no delay.
void append_delay(std::string& out, double timeline_start) {
    if (timeline_start > 0.01) {
        const auto ms = plain(static_cast<std::int64_t>(std::trunc(timeline_start * 1000)));
        fmt::format_to(std::back_inserter(out), ",adelay={}|{}", ms, ms);
    }
}

}  // namespace

// Returns a pointer into the sequence, or null when there is no link or the linked id no longer
// exists.
const ve_core::AudioClip* linked_audio_clip(const ve_core::Sequence& sequence, const ve_core::VideoClip& clip) {
    if (!clip.linked_audio_id) return nullptr;
    for (const auto& a : sequence.audio_clips) {
        if (a.id == *clip.linked_audio_id) return &a;
    }
    return nullptr;
}

bool audio_clip_silent(const ve_core::Sequence& sequence, const ve_core::AudioClip& clip) {
    if (clip.is_muted) return true;
    // The bounds test comes first, so a clip whose track index has no track counts as audible
    // unless it is muted itself.
    return clip.track_index < sequence.audio_tracks.size() && sequence.audio_tracks[clip.track_index].is_muted;
}

bool video_sound_silent(const ve_core::Sequence& sequence, const ve_core::VideoClip& clip) {
    if (clip.track_index < sequence.video_tracks.size() && sequence.video_tracks[clip.track_index].is_muted) {
        return true;
    }
    const auto* linked = linked_audio_clip(sequence, clip);
    return linked != nullptr && audio_clip_silent(sequence, *linked);
}

bool has_sound(const ve_core::Project& project, const ve_core::VideoClip& clip) {
    const auto* media = project.media(clip.media_id);
    return media != nullptr && !media->audio_streams.empty();
}

// False when the clip has no link, when the linked video clip is gone, or when that clip's media
// has no audio stream.
bool sound_comes_from_video(const ve_core::Project& project, const ve_core::Sequence& sequence,
                            const ve_core::AudioClip& clip) {
    if (!clip.linked_video_id) return false;
    for (const auto& v : sequence.video_clips) {
        if (v.id == *clip.linked_video_id) return has_sound(project, v);
    }
    return false;
}

std::string build_video_audio_chain(std::uint64_t input, const ve_core::VideoClip& clip,
                                    const ve_core::AudioClip* linked, std::string_view label, AudioTrim trim) {
    std::string out;
    append_trim(out, input, clip.source_in, clip.source_out, trim);
    const double speed = std::fabs(clip.speed);
    // The sign of speed means direction and its size means tempo, so -2 reverses the sound and
    // then plays it at double speed.
    if (clip.speed < 0) out += ",areverse";
    if (std::fabs(speed - 1) > 0.01) {
        if (auto tempo = atempo_chain(speed); !tempo.empty()) out += "," + tempo;
    }
    if (linked != nullptr) {
        // Fades need the length after retiming: 10 source seconds at speed 2 play for 5. A speed
        // of zero yields 0 instead of a division by zero.
        const double played = speed > 0 ? (clip.source_out - clip.source_in) / speed : 0.0;
        append_levels(out, *linked, played);
    }
    append_delay(out, clip.timeline_start);
    fmt::format_to(std::back_inserter(out), "[{}]", label);
    return out;
}

std::string build_audio_clip_chain(std::uint64_t input, const ve_core::AudioClip& clip, std::string_view label,
                                   AudioTrim trim) {
    std::string out;
    append_trim(out, input, clip.source_in, clip.source_out, trim);
    // No tempo filter is applied here, so the played length equals the source length.
    append_levels(out, clip, clip.source_out - clip.source_in);
    append_delay(out, clip.timeline_start);
    fmt::format_to(std::back_inserter(out), "[{}]", label);
    return out;
}

std::string audio_effect_filter(const ve_core::Effect& effect) {
    if (!effect.enabled) return {};
    const auto& p = effect.params;
    // Values are kept inside each filter's own range, so a stored setting
    // can never make the whole export fail or run without end.
    switch (effect.effect_type.kind) {
        case Kind::Equalizer: {
            const double bass = std::clamp(param_number(p, "bass").value_or(0), -900.0, 900.0);
            const double treble = std::clamp(param_number(p, "treble").value_or(0), -900.0, 900.0);
            // Each near-zero band is dropped; with both at zero the joined text is empty and the
            // caller adds no filter.
            std::vector<std::string> parts;
            if (std::fabs(bass) > 0.01) parts.push_back("bass=g=" + fixed(bass, 1));
            if (std::fabs(treble) > 0.01) parts.push_back("treble=g=" + fixed(treble, 1));
            return fmt::format("{}", fmt::join(parts, ","));
        }
        case Kind::Compressor:
            return fmt::format("acompressor=threshold={}:ratio={}",
                               fixed(std::clamp(param_float(p, "threshold").value_or(0.5), 0.01, 1.0), 2),
                               fixed(std::clamp(param_float(p, "ratio").value_or(4.0), 1.0, 20.0), 1));
        case Kind::NoiseReduction:
            return "afftdn=nr=" + fixed(std::clamp(param_float(p, "amount").value_or(12.0), 1.0, 97.0), 0);
        case Kind::Reverb:
            return "aecho=0.8:0.88:60:" + plain(std::clamp(param_float(p, "decay").value_or(0.5), 0.001, 1.0));
        case Kind::Delay: {
            // A missing value means 100 ms, and 70000 is cut to 60000.
            const auto ms = plain(std::clamp<std::int64_t>(param_integer(p, "ms").value_or(100), 0, 60000));
            return fmt::format("adelay={}|{}", ms, ms);
        }
        default:
            return {};
    }
}

std::string atempo_chain(double speed) {
    double x = std::fabs(speed);
    // Zero and infinity must leave here, because doubling or halving them would never end the
    // loops below.
    if (!std::isfinite(x) || x == 0 || std::fabs(x - 1) < 0.01) return {};
    std::vector<std::string> parts;
    if (x > 1) {
        // Splits the tempo into stages between 0.5 and 2 whose product is the speed: 5 becomes 2,
        // 2 and 1.25. A speed of exactly 2 skips the loop and is written as one stage.
        while (x > 2) {
            parts.emplace_back("atempo=2.0");
            x /= 2;
        }
        if (x > 1.01) parts.push_back("atempo=" + fixed(x, 4));
    } else {
        // Doubling a positive finite number passes 0.5 within about 1,100 steps.
        while (x < 0.5) {
            parts.emplace_back("atempo=0.5");
            x *= 2;
        }
        // Writes the remainder: 0.2 gives two stages of 0.5 and then 0.8. A remainder close to 1
        // is left out.
        if (x < 0.99) parts.push_back("atempo=" + fixed(x, 4));
    }
    return fmt::format("{}", fmt::join(parts, ","));
}

}  // namespace ve_tools::export_ops
