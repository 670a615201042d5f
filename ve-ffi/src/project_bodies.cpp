#include "ve_ffi/project_bodies.hpp"

namespace ve_ffi::project_bodies {

Str engine_version() { return "0.2.0"; }

FfiSequence sample_sequence() {
    FfiSequence s;
    s.name = "Sample Demo";
    s.duration = 13.0;
    s.video_tracks = 1;
    s.audio_tracks = 1;
    s.clips = {
        FfiClip{"Intro", "video", 0, 0.0, 3.0},
        FfiClip{"Feature", "video", 0, 3.0, 6.0},
        FfiClip{"CTA", "video", 0, 9.0, 4.0},
        FfiClip{"Voiceover", "audio", 0, 0.0, 13.0},
    };
    return s;
}

}  // namespace ve_ffi::project_bodies
