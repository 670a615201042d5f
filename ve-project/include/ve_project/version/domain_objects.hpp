#pragma once
// A project split into six domain lists, each stored beside every commit as one
// zero-copy archive object: sequences (with placements, tracks and markers),
// video looks, audio mixes, clip extras, texts and media. Nothing reads them
// back; their bytes are part of the stored format.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ve_core/project.hpp"
#include "ve_project/project_error.hpp"
#include "ve_project/version/object_hash.hpp"

namespace ve_project {

struct DomainClipPlacement {
    std::string id, media_id;
    std::uint32_t track_index = 0;
    double timeline_start = 0, timeline_duration = 0, source_in = 0, source_out = 0, speed = 1;
};
struct DomainTrack {
    std::string id, name;
    bool is_muted = false, is_locked = false;
};
struct DomainMarker {
    std::string id;
    double time = 0;
    std::string name;
    std::uint8_t color = 0;
};
struct DomainSequence {
    std::string id, name;
    double frame_rate = 0;
    std::uint32_t resolution_w = 0, resolution_h = 0;
    std::vector<DomainClipPlacement> video_placements, audio_placements;
    std::vector<DomainTrack> video_tracks, audio_tracks;
    std::vector<DomainMarker> markers;
};
struct DomainVideoLook {
    std::string id;
    std::array<float, 10> transform{};  // scale x/y, position x/y, rotation, opacity, crop l/r/t/b
};
struct DomainAudioMix {
    std::string id;
    float volume = 1, pan = 0;
    bool is_muted = false;
    double fade_in = 0, fade_out = 0;
};
struct DomainClipExtras {
    std::string id;
    std::optional<std::string> transition_in, transition_out;  // compact JSON
    std::string effects, keyframes;                              // compact JSON, empty when unwritable
};
struct DomainText {
    std::string id;
    std::uint32_t track_index = 0;
    double timeline_start = 0, timeline_duration = 0;
    std::string text, font;
    float font_size = 0;
    std::string color;
    float position_x = 0, position_y = 0, opacity = 1;
    bool bold = false, italic = false;
};
struct DomainMedia {
    std::string id, name;
    double duration = 0;
    std::string path;  // valid UTF-8
};

struct ProjectDomains {
    std::vector<DomainSequence> sequences;
    std::vector<DomainVideoLook> video_looks;
    std::vector<DomainAudioMix> audio_mixes;
    std::vector<DomainClipExtras> clip_extras;
    std::vector<DomainText> texts;
    std::vector<DomainMedia> media;
};

// Sequences and their lists in model order; media in the pool's order.
ProjectDomains split_project_domains(const ve_core::Project& project);

// The six archives in the order above, built in memory; Serialization when a
// text is too long to archive.
ProjectResult<std::array<std::vector<std::uint8_t>, 6>> build_domain_archives(const ProjectDomains& domains);

// Builds all six, then writes them as objects in order; the first failure ends it.
ProjectResult<std::array<ObjectHash, 6>> write_domain_objects(const std::filesystem::path& objects,
                                                              const ProjectDomains& domains);

}  // namespace ve_project
