// The project as the editor's timeline record.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "ascii_case.hpp"
#include "clip_fields.hpp"
#include "ve_core/media_extensions.hpp"
#include "ve_core/new_id.hpp"
#include "ve_core/path_component.hpp"
#include "ve_core/track_index.hpp"
#include "ve_core/utf8.hpp"
#include "ve_ffi/collab_hooks.hpp"
#include "ve_ffi/timeline_conversion.hpp"

namespace ve_ffi {

namespace {

// The extension of the path's last component; dot files and ".." have none.
std::string_view extension_of(std::string_view path) {
    const std::string_view last = ve_core::last_path_component(path);
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    // A last component of ".." passes the check with its dot at index 1, and the text after it is
    // empty, as it is for "clip.".
    return last.substr(dot + 1);
}

bool file_exists(const std::string& path) {
    // c_str() ends at the first NUL for stat, so a path holding one would be tested as a shorter,
    // different path.
    if (path.find('\0') != std::string::npos) return false;
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// Red, green and blue of each marker colour, in the colour enumeration's order.
constexpr std::array<std::string_view, 9> marker_digits{"3B82F6", "EF4444", "F97316", "EAB308", "22C55E",
                                                        "06B6D4", "A855F7", "EC4899", "FFFFFF"};

// Stored tracks beyond the bound (only a peer or a hand-made document holds one) read
// as the last track, so every timeline handed out can be saved back.
U32 boundary_track(std::uint64_t track_index) {
    return static_cast<U32>(std::min(track_index, ve_core::max_track_index));
}

// The record of one clip before its kind's own fields: every field at what the
// reading table gives a kind that does not have it.
template <class Clip>
FfiSaveClip base_record(const Clip& c, const char* kind) {
    FfiSaveClip r;
    r.id = c.id;
    r.kind = kind;
    r.track = boundary_track(c.track_index);
    r.start = c.timeline_start;
    r.duration = c.timeline_duration;
    r.pos_x = 0.5;
    r.pos_y = 0.85;
    r.color = "#FFFFFF";
    r.bold = true;
    r.italic = false;
    r.shadow = true;
    r.align = "center";
    r.opacity = 1;
    r.scale = 1;
    r.contrast = 1;
    r.saturation = 1;
    r.speed = 1;
    r.trans_in_kind = "none";
    r.trans_out_kind = "none";
    return r;
}

}  // namespace

// The still flag wins over the extension. Without it, audio is looked up before image, and a
// missing, malformed or unknown extension counts as "video".
std::string_view media_kind_word(std::string_view path, bool is_still) {
    if (is_still) return "image";
    const std::string_view ext = extension_of(path);
    if (ext.empty() || !ve_core::utf8::is_valid(ext)) return "video";
    // The lookups compare exact text, so "MP3" has to be folded to match a lower-case "mp3" entry.
    const std::string lower = detail::ascii_lower(ext);
    if (std::ranges::find(ve_core::audio_extensions, lower) != ve_core::audio_extensions.end()) return "audio";
    if (std::ranges::find(ve_core::image_extensions, lower) != ve_core::image_extensions.end()) return "image";
    return "video";
}

FfiSaveMedia media_to_save_media(const ve_core::MediaItem& item) {
    FfiSaveMedia m;
    m.id = item.id;
    m.name = item.name;
    m.duration = item.duration;
    // The kind comes from the project's own path, even when a received copy's path replaces it
    // below.
    m.kind = std::string(media_kind_word(item.path, item.is_still));
    m.path = ve_core::utf8::lossy(item.path);
    // The raw path is tested, not the lossy text in the record, since replaced bytes could name
    // another file. If no received copy is found, the record keeps the missing file's path.
    if (!file_exists(item.path)) {
        if (auto received = received_media_for(item)) m.path = ve_core::utf8::lossy(*received);
    }
    return m;
}

// Each type other than CrossDissolve reads as "fade". The returned views point at string literals,
// so they outlive the call.
std::pair<std::string_view, double> transition_kind(const std::optional<ve_core::Transition>& t) {
    if (!t) return {"none", 0.0};
    if (t->transition_type == ve_core::TransitionKind::CrossDissolve) return {"dissolve", t->duration};
    return {"fade", t->duration};
}

std::string marker_color_text(ve_core::SequenceMarkerColor color) {
    const auto index = static_cast<std::size_t>(color);
    // An index past the table gives the third entry's digits, so the array access stays in bounds.
    return index < marker_digits.size() ? fmt::format("#{}", marker_digits[index]) : "#F97316";
}

// Takes any number of leading '#' and either letter case: "##ef4444" becomes "EF4444", found at
// index 1. Text that matches no entry becomes Orange, so a colour outside the table does not
// survive a round trip.
ve_core::SequenceMarkerColor marker_color_from_text(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() == 6) {
        const std::string upper = detail::ascii_upper(text);
        for (std::size_t i = 0; i < marker_digits.size(); ++i) {
            if (marker_digits[i] == upper) return static_cast<ve_core::SequenceMarkerColor>(i);
        }
    }
    return ve_core::SequenceMarkerColor::Orange;
}

double volume_to_db(float volume) {
    // Keeps zero and negative volumes away from log10. The cut-off itself would be -80 dB, already
    // below the -60 floor.
    if (volume <= 0.0001f) return -60.0;
    // A volume of 0.5 gives about -6.02 dB; 2.0 gives about 6.02 and is clamped to 6.
    return std::clamp(20.0 * std::log10(static_cast<double>(volume)), -60.0, 6.0);
}

float db_to_volume(double db) {
    // The floor means silence, so volume 0 goes to -60 and returns as exactly 0. Volumes up to
    // 0.001 also sit at the floor and return as 0.
    if (db <= -60.0) return 0.0f;
    // 6 dB gives about 1.995, so the cap of 2.0 only takes effect just above 6.02 dB.
    return static_cast<float>(std::min(2.0, std::pow(10.0, db / 20.0)));
}

// A null media is allowed; then the clip's own still flag alone decides the kind.
FfiSaveClip video_clip_record(const ve_core::VideoClip& c, const ve_core::MediaItem* media) {
    // The editor draws a still from its picture file, and a video clip from its stream.
    const bool still = c.is_still || (media != nullptr && media_kind_word(media->path, media->is_still) == "image");
    FfiSaveClip r = base_record(c, still ? "image" : "video");
    r.media_id = c.media_id;
    r.source_in = c.source_in;
    r.scale = c.transform.scale_x;
    // Runs after base_record, so the clip's own opacity, contrast and saturation replace the
    // neutral values set there.
    for (const auto& f : detail::transform_fields) r.*f.record = c.transform.*f.model;
    for (const auto& f : detail::filter_fields) r.*f.record = c.filters.*f.model;
    r.speed = c.speed;
    auto [in_kind, in_dur] = transition_kind(c.transition_in);
    auto [out_kind, out_dur] = transition_kind(c.transition_out);
    r.trans_in_kind = std::string(in_kind);
    r.trans_in_dur = in_dur;
    r.trans_out_kind = std::string(out_kind);
    r.trans_out_dur = out_dur;
    return r;
}

FfiSaveClip audio_clip_record(const ve_core::AudioClip& c) {
    FfiSaveClip r = base_record(c, "audio");
    r.media_id = c.media_id;
    r.source_in = c.source_in;
    r.volume_db = volume_to_db(c.volume);
    r.fade_in = c.fade_in;
    r.fade_out = c.fade_out;
    r.waveform = c.waveform;
    r.pan = c.pan;
    return r;
}

FfiSaveClip text_clip_record(const ve_core::TextClip& c) {
    FfiSaveClip r = base_record(c, "text");
    r.text = c.text;
    r.font_size = c.font_size;
    // Only an exact (0, 0) counts as unplaced and moves to the centre, not to base_record's 0.85
    // height. A position such as (0, 0.3) is kept as it is.
    const bool origin = c.position_x == 0.0f && c.position_y == 0.0f;
    r.pos_x = origin ? 0.5 : static_cast<double>(c.position_x);
    r.pos_y = origin ? 0.5 : static_cast<double>(c.position_y);
    r.color = c.color.empty() ? "#FFFFFF" : c.color;
    r.bg_color = c.background_color;
    r.bold = c.bold;
    r.italic = c.italic;
    r.shadow = c.shadow;
    r.font = c.font;
    switch (c.align) {
        case ve_core::TextAlign::Left: r.align = "left"; break;
        case ve_core::TextAlign::Right: r.align = "right"; break;
        default: r.align = "center"; break;
    }
    r.stroke_color = c.stroke_color;
    r.stroke_width = c.stroke_width;
    r.opacity = c.opacity;
    return r;
}

FfiTimeline project_to_timeline(const ve_core::Project& project) {
    FfiTimeline tl;
    tl.media.reserve(project.media_pool.size());
    for (const auto& [id, item] : project.media_pool) tl.media.push_back(media_to_save_media(item));

    // Without a sequence at the active index the record still lists the media, with placeholder
    // settings and no clips or markers.
    if (project.active_sequence_index >= project.sequences.size()) {
        tl.name = "Sequence";
        tl.frame_rate = 30.0;
        tl.width = 1920;
        tl.height = 1080;
        return tl;
    }
    const ve_core::Sequence& s = project.sequences[project.active_sequence_index];
    tl.name = s.name;
    tl.frame_rate = s.frame_rate;
    tl.width = s.resolution.first;
    tl.height = s.resolution.second;

    // A later pair naming the same clip replaces the earlier mapping.
    std::unordered_map<std::string_view, std::string> links;
    for (const auto& v : s.video_clips) {
        if (!v.linked_audio_id) continue;
        // Link ids are made anew on each call, so they pair clips within one record and cannot be
        // compared between two reads.
        std::string link = ve_core::new_id();
        // The map's keys view strings owned by the project, which must stay unchanged while the
        // map is in use. If V1 and then V2 both name A1, A1 ends with V2's link and V1 keeps an id
        // that no other clip carries.
        links.insert_or_assign(std::string_view(v.id), link);
        links.insert_or_assign(std::string_view(*v.linked_audio_id), std::move(link));
    }
    auto link_of = [&](const std::string& id) -> std::optional<std::string> {
        auto it = links.find(id);
        if (it == links.end()) return std::nullopt;
        return it->second;
    };

    tl.clips.reserve(s.video_clips.size() + s.audio_clips.size() + s.text_clips.size());
    for (const auto& v : s.video_clips) {
        tl.clips.push_back(video_clip_record(v, project.media(v.media_id)));
        tl.clips.back().link_id = link_of(v.id);
    }
    for (const auto& a : s.audio_clips) {
        tl.clips.push_back(audio_clip_record(a));
        tl.clips.back().link_id = link_of(a.id);
    }
    // Text clips are never looked up in the link map, so their link_id stays as the record's
    // default.
    for (const auto& t : s.text_clips) tl.clips.push_back(text_clip_record(t));

    tl.markers.reserve(s.markers.size());
    for (const auto& m : s.markers) tl.markers.push_back(FfiMarker{m.id, m.time, m.name, marker_color_text(m.color)});
    return tl;
}

}  // namespace ve_ffi
