#pragma once
// The editing tools' clipboard; it lives in memory only and is never stored.
#include <vector>

#include "ve_core/audio_clip.hpp"
#include "ve_core/text_clip.hpp"
#include "ve_core/video_clip.hpp"

namespace ve_core {

struct Clipboard {
    std::vector<VideoClip> video_clips;
    std::vector<AudioClip> audio_clips;
    std::vector<TextClip> text_clips;
    // The earliest copied start (0 when none): a paste at t puts each clip at
    // t + its start - origin.
    double origin = 0;
    bool is_cut = false;
    friend bool operator==(const Clipboard&, const Clipboard&) = default;

    void clear();
};

}  // namespace ve_core
