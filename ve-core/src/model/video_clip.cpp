/*
 * Converts clips and their parts to and from JSON by table: a description function returns the
 * fields of one type, and both read_as and write_record work from it, so reading and writing a
 * clip share the same keys and kinds. The table for VideoClip reaches those of Transform,
 * ClipFilters and VideoMask by function address, and the mask's table uses the hand-written
 * MaskKeyframeKind for its two-element arrays. The public functions at the end only pick a kind
 * and pass its result on, so format changes belong in the tables and kinds.
 */
#include "ve_core/video_clip.hpp"

#include "record_kinds.hpp"

namespace ve_core {

// The mask table gets its default from here by way of largest, so the word is spelled in one
// place.
std::string default_mask_selection() { return "largest"; }

namespace records {
namespace {

// Adapter with the in-place signature that the selection field takes as a template argument; it
// overwrites whatever the string held.
void largest(std::string& selection) { selection = default_mask_selection(); }

}  // namespace

// Both statics are built on the first call and live until the program ends, so callers may keep
// the returned reference. The other description functions work the same way.
const RecordDescription<VideoClip>& video_clip() {
    using json::field;
    using V = VideoClip;
    // The quoted keys are the stored format: changing one loses the match with JSON already
    // written, while renaming a member does not. Clip times are F64, unlike the F32 values of
    // Transform and ClipFilters.
    static const json::Field<V> fields[] = {
        field<V, &V::id, k::String>("id"),
        field<V, &V::media_id, k::String>("media_id"),
        field<V, &V::track_index, k::Usize>("track_index"),
        field<V, &V::timeline_start, k::F64>("timeline_start"),
        field<V, &V::timeline_duration, k::F64>("timeline_duration"),
        field<V, &V::source_in, k::F64>("source_in"),
        field<V, &V::source_out, k::F64>("source_out"),
        field<V, &V::speed, k::F64>("speed"),
        field<V, &V::source_duration, k::F64>("source_duration", Presence::Defaulted),
        field<V, &V::linked_audio_id, k::Optional<k::String>>("linked_audio_id", Presence::Optional),
        field<V, &V::transform, Record<Transform, &transform>>("transform"),
        field<V, &V::transition_in, k::Optional<TransitionRecord>>("transition_in", Presence::OptionalDefaulted),
        field<V, &V::transition_out, k::Optional<TransitionRecord>>("transition_out", Presence::OptionalDefaulted),
        field<V, &V::keyframes, KeyframeTrackList>("keyframes", Presence::Defaulted),
        field<V, &V::effects, EffectList>("effects", Presence::Defaulted),
        field<V, &V::filters, Record<ClipFilters, &clip_filters>>("filters", Presence::Defaulted),
        field<V, &V::group_id, k::Optional<k::String>>("group_id", Presence::OptionalDefaulted),
        field<V, &V::mask, k::Optional<Record<VideoMask, &video_mask>>>("mask", Presence::OptionalDefaulted),
        field<V, &V::keep_ranges, KeepRanges>("keep_ranges", Presence::Defaulted),
        field<V, &V::is_still, k::Bool>("is_still", Presence::Defaulted),
    };
    static const RecordDescription<V> d{"VideoClip", fields};
    return d;
}

const RecordDescription<Transform>& transform() {
    using json::field;
    using T = Transform;
    static const json::Field<T> fields[] = {
        field<T, &T::scale_x, k::F32>("scale_x"),         field<T, &T::scale_y, k::F32>("scale_y"),
        field<T, &T::position_x, k::F32>("position_x"),   field<T, &T::position_y, k::F32>("position_y"),
        field<T, &T::rotation, k::F32>("rotation"),       field<T, &T::opacity, k::F32>("opacity"),
        field<T, &T::crop_left, k::F32>("crop_left"),     field<T, &T::crop_right, k::F32>("crop_right"),
        field<T, &T::crop_top, k::F32>("crop_top"),       field<T, &T::crop_bottom, k::F32>("crop_bottom"),
    };
    static const RecordDescription<T> d{"Transform", fields};
    return d;
}

const RecordDescription<ClipFilters>& clip_filters() {
    using json::field;
    using F = ClipFilters;
    static const json::Field<F> fields[] = {
        field<F, &F::brightness, k::F32>("brightness"), field<F, &F::contrast, k::F32>("contrast"),
        field<F, &F::saturation, k::F32>("saturation"), field<F, &F::hue, k::F32>("hue"),
        field<F, &F::grayscale, k::F32>("grayscale"),   field<F, &F::blur, k::F32>("blur"),
    };
    static const RecordDescription<F> d{"ClipFilters", fields};
    return d;
}

const RecordDescription<VideoMask>& video_mask() {
    using json::field;
    using M = VideoMask;
    // Of these fields selection alone is Defaulted, and it names largest to supply the value.
    static const json::Field<M> fields[] = {
        field<M, &M::object_class, k::String>("object_class"),
        field<M, &M::selection, k::String, &largest>("selection", Presence::Defaulted),
        field<M, &M::keyframes, k::List<MaskKeyframeKind>>("keyframes"),
    };
    static const RecordDescription<M> d{"VideoMask", fields};
    return d;
}

// Reads a two-element array into first and second. Too few elements give a Data error carrying the
// count found: [] reports 0 and [1.5] reports 1. On failure out may be half filled, because first
// is stored before second is read.
json::Result<void> MaskKeyframeKind::read(json::Source& s, MaskKeyframe& out) {
    auto r = s.begin_array(k::pair_word);
    if (!r) return r;
    bool first = true;
    for (int i = 0; i < 2; ++i) {
        auto more = s.next_element(first);
        if (!more) return ve_core::unexpected(more.error());
        if (!*more) {
            return ve_core::unexpected(
                s.error_here(json::invalid_length_message(static_cast<std::size_t>(i), k::pair_word), json::ErrorKind::Data));
        }
        // Position alone decides the kind: element 0 is the number, element 1 the polygon list.
        auto e = i == 0 ? k::F64::read(s, out.first) : PolygonListKind::read(s, out.second);
        if (!e) return e;
    }
    // The loop takes two elements at most, so a third is left for end_array to judge.
    return s.end_array();
}

// Must keep the element order that read expects.
void MaskKeyframeKind::write(json::Writer& w, const MaskKeyframe& v) {
    w.begin_array();
    w.required_f64(v.first);
    PolygonListKind::write(w, v.second);
    w.end_array();
}

}  // namespace records

json::Result<Transform> Transform::read_json(json::Source& s) {
    return records::read_as<records::Record<Transform, &records::transform>, Transform>(s);
}

json::Result<ClipFilters> ClipFilters::read_json(json::Source& s) {
    return records::read_as<records::Record<ClipFilters, &records::clip_filters>, ClipFilters>(s);
}

// The result has two layers: an error means the read failed, while a success may still hold an
// empty optional.
json::Result<std::optional<VideoMask>> VideoMask::read_json(json::Source& s) {
    return records::read_as<records::k::Optional<records::Record<VideoMask, &records::video_mask>>,
                            std::optional<VideoMask>>(s);
}

json::Result<std::vector<MaskKeyframe>> read_json_mask_keyframes(json::Source& s) {
    return records::read_as<records::k::List<records::MaskKeyframeKind>, std::vector<MaskKeyframe>>(s);
}

json::Result<VideoClip> read_video_clip_json(json::Source& s) {
    return records::read_as<records::Record<VideoClip, &records::video_clip>, VideoClip>(s);
}

void write_video_clip_json(json::Writer& w, const VideoClip& clip) {
    json::write_record(w, clip, records::video_clip());
}

json::Result<std::vector<VideoClip>> read_json_video_clip_list(json::Source& s) {
    return records::read_as<records::k::List<records::Record<VideoClip, &records::video_clip>>,
                            std::vector<VideoClip>>(s);
}

json::Result<PolygonList> read_polygon_list_json(json::Source& s) {
    return records::read_as<records::PolygonListKind, PolygonList>(s);
}

// Uses the same kind that writes the polygons inside a mask keyframe, so both places share one
// format.
void write_polygon_list_json(json::Writer& w, const PolygonList& polygons) {
    records::PolygonListKind::write(w, polygons);
}

}  // namespace ve_core
