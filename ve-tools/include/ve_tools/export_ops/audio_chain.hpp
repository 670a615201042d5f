#pragma once
// The sound of one clip as a segment of an export's filter graph, and the
// rules both exports share for which clips sound at all: a clip on a muted
// track and a muted audio clip are silent, and a video clip's own sound
// stands in for its linked audio clip, with that clip's settings.
#include <cstdint>
#include <string>
#include <string_view>

#include "ve_core/audio_clip.hpp"
#include "ve_core/effect.hpp"
#include "ve_core/project.hpp"
#include "ve_core/sequence.hpp"
#include "ve_core/video_clip.hpp"

namespace ve_tools::export_ops {

// How a segment cuts its source: "atrim=start=…:end=…" (video export) or
// "atrim=start=…:duration=…" (audio export).
enum class AudioTrim { End, Duration };

// The audio clip a video clip is linked to, or null.
const ve_core::AudioClip* linked_audio_clip(const ve_core::Sequence& sequence, const ve_core::VideoClip& clip);

// A muted clip, or one on a muted track (an index with no track is not muted).
bool audio_clip_silent(const ve_core::Sequence& sequence, const ve_core::AudioClip& clip);
// On a muted track, or linked to an audio clip that is silent.
bool video_sound_silent(const ve_core::Sequence& sequence, const ve_core::VideoClip& clip);
// The video clip's media exists and has sound.
bool has_sound(const ve_core::Project& project, const ve_core::VideoClip& clip);
// The clip is linked to a video clip of the sequence that has sound, which
// plays in its place.
bool sound_comes_from_video(const ve_core::Project& project, const ve_core::Sequence& sequence,
                            const ve_core::AudioClip& clip);

// "[i:a]atrim…,asetpts=PTS-STARTPTS", reversal and speed, then the linked
// clip's volume, pan, enabled audio effects and fades when `linked` is
// given, then the delay to the clip's start and "[label]".
std::string build_video_audio_chain(std::uint64_t input, const ve_core::VideoClip& clip,
                                    const ve_core::AudioClip* linked, std::string_view label,
                                    AudioTrim trim = AudioTrim::End);
// "[i:a]atrim…", volume, pan, enabled audio effects, fades, delay, "[label]".
std::string build_audio_clip_chain(std::uint64_t input, const ve_core::AudioClip& clip, std::string_view label,
                                   AudioTrim trim = AudioTrim::End);

// The filter of an enabled audio effect, or empty (video and custom effects,
// disabled ones, an equalizer with nothing to do).
std::string audio_effect_filter(const ve_core::Effect& effect);

// The atempo pieces that play sound at |speed| times its rate, joined by
// ","; empty for about 1, for 0 and for a number that is not finite.
std::string atempo_chain(double speed);

}  // namespace ve_tools::export_ops
