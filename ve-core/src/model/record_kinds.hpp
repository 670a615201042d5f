/*
 * Ties the model's records together for JSON: it declares a description function per record and
 * defines the value kinds that nest one record in another. A kind is a type with static read,
 * write and is_empty functions, and a field table names kinds as template arguments. Record turns
 * a description function into such a kind, so tables in different sources can refer to each other
 * through these declarations. Top-level readers enter through read_as, which runs a kind's read on
 * a new value.
 */
#pragma once
// The field tables of the model's records and the value kinds built on them,
// shared by the record sources of the model.
#include "ve_core/audio_clip.hpp"
#include "ve_core/caption_config.hpp"
#include "ve_core/clip_group.hpp"
#include "ve_core/effect.hpp"
#include "ve_core/json/kinds.hpp"
#include "ve_core/json/record.hpp"
#include "ve_core/keyframe.hpp"
#include "ve_core/marker.hpp"
#include "ve_core/media_item.hpp"
#include "ve_core/project.hpp"
#include "ve_core/sequence.hpp"
#include "ve_core/text_clip.hpp"
#include "ve_core/track.hpp"
#include "ve_core/transition.hpp"
#include "ve_core/video_clip.hpp"

namespace ve_core::records {

using json::Presence;
using json::RecordDescription;
using json::WriteRule;

// Each function returns a reference to a description shared by its callers. Using functions rather
// than global objects lets a table be built on first use, so the initialisation order of the
// source files doesn't matter.
const RecordDescription<Project>& project();
const RecordDescription<Sequence>& sequence();
const RecordDescription<Track>& track();
const RecordDescription<Marker>& marker();
const RecordDescription<ClipGroup>& clip_group();
const RecordDescription<MediaItem>& media_item();
const RecordDescription<VideoStreamInfo>& video_stream();
const RecordDescription<AudioStreamInfo>& audio_stream();
const RecordDescription<VideoClip>& video_clip();
const RecordDescription<Transform>& transform();
const RecordDescription<ClipFilters>& clip_filters();
const RecordDescription<VideoMask>& video_mask();
const RecordDescription<AudioClip>& audio_clip();
const RecordDescription<TextClip>& text_clip();
const RecordDescription<TextMask>& text_mask();
const RecordDescription<Effect>& effect();
const RecordDescription<Keyframe>& keyframe();
const RecordDescription<KeyframeTrack>& keyframe_track();
const RecordDescription<Transition>& transition();
const RecordDescription<CaptionConfig>& caption_config();
const RecordDescription<CaptionStyleOverrides>& caption_overrides();

// Describe is a template argument, so it must be the function's address, as in Record<Track,
// &track>. The type T has to match the record that function describes, or the code won't compile.
template <class T, const RecordDescription<T>& (*Describe)()>
using Record = json::RecordKind<T, Describe>;

namespace k = json::kind;

using PointKind = k::Pair<k::F32>;
using PolygonListKind = k::List<k::List<PointKind>>;

// [time, polygons]
struct MaskKeyframeKind {
    // Has its own read and write because the value is a positional pair rather than an object with
    // named keys, so no field table fits it.
    static json::Result<void> read(json::Source& s, MaskKeyframe& out);
    static void write(json::Writer& w, const MaskKeyframe& v);
    // A mask keyframe never counts as empty, even when its polygon list has no entries.
    static bool is_empty(const MaskKeyframe&) { return false; }
};

struct EffectTypeKind {
    static json::Result<void> read(json::Source& s, EffectType& out);
    static void write(json::Writer& w, const EffectType& v);
    // Constant, so an effect type is never reported as empty, whichever kind it holds.
    static bool is_empty(const EffectType&) { return false; }
};

struct EffectParamKind {
    static json::Result<void> read(json::Source& s, EffectParamValue& out);
    static void write(json::Writer& w, const EffectParamValue& v);
    // No parameter value counts as empty, so a zero or false isn't mistaken for a missing one.
    static bool is_empty(const EffectParamValue&) { return false; }
};

// Reading follows the caption_overrides table, while writing and the emptiness test are left to
// the type's own methods. When a field is added, check both sides so that they stay in step.
struct OverridesKind {
    static json::Result<void> read(json::Source& s, CaptionStyleOverrides& out) {
        return json::read_record(s, out, caption_overrides());
    }
    static void write(json::Writer& w, const CaptionStyleOverrides& v) { v.write_json(w); }
    static bool is_empty(const CaptionStyleOverrides& v) { return v.is_empty(); }
};

using TrackKindRecord = Record<Track, &track>;
using TransitionRecord = Record<Transition, &transition>;
using KeyframeTrackList = k::List<Record<KeyframeTrack, &keyframe_track>>;
using EffectList = k::List<Record<Effect, &effect>>;
using KeepRanges = k::List<k::Pair<k::F64>>;

// Reads a whole value of kind K from a source into a fresh T.
template <class K, class T>
json::Result<T> read_as(json::Source& s) {
    // Value-initialised, so plain members that K::read doesn't set are zero or their declared
    // default rather than indeterminate.
    T value{};
    auto r = K::read(s, value);
    // On failure only the error is passed on; a partly filled value is dropped here and never
    // reaches the caller.
    if (!r) return ve_core::unexpected(r.error());
    return value;
}

}  // namespace ve_core::records
