/*
 * Holds the JSON tables for a sequence and for the tracks, markers and clip groups in it, with
 * readers for each of these alone or in lists. The sequence table is the hub: it nests the three
 * other tables here and reaches the clip and caption tables through the declarations in
 * record_kinds.hpp. A reader names the kind and the matching C++ type, and records::read_as does
 * the rest. Because readers and nested rows share the same tables, a change to one table shows up
 * wherever that record is read.
 */
#include "ve_core/sequence.hpp"

#include "record_kinds.hpp"

namespace ve_core {
namespace records {

const RecordDescription<Sequence>& sequence() {
    using json::field;
    using S = Sequence;
    // Video and audio tracks are separate lists that use the same track table, so the kind stored
    // in a track isn't what decides its list. The rows from text_clips to captions are marked
    // Defaulted; the rows before them take the default rule of json::field.
    static const json::Field<S> fields[] = {
        field<S, &S::id, k::String>("id"),
        field<S, &S::name, k::String>("name"),
        field<S, &S::frame_rate, k::F64>("frame_rate"),
        field<S, &S::resolution, k::Pair<k::U32>>("resolution"),
        field<S, &S::video_tracks, k::List<Record<Track, &track>>>("video_tracks"),
        field<S, &S::audio_tracks, k::List<Record<Track, &track>>>("audio_tracks"),
        field<S, &S::video_clips, k::List<Record<VideoClip, &video_clip>>>("video_clips"),
        field<S, &S::audio_clips, k::List<Record<AudioClip, &audio_clip>>>("audio_clips"),
        field<S, &S::text_clips, k::List<Record<TextClip, &text_clip>>>("text_clips", Presence::Defaulted),
        field<S, &S::markers, k::List<Record<Marker, &marker>>>("markers", Presence::Defaulted),
        field<S, &S::groups, k::List<Record<ClipGroup, &clip_group>>>("groups", Presence::Defaulted),
        field<S, &S::captions, Record<CaptionConfig, &caption_config>>("captions", Presence::Defaulted),
    };
    // The description is made from the array, so keep this order. Later calls return the same
    // object without building it again.
    static const RecordDescription<S> d{"Sequence", fields};
    return d;
}

const RecordDescription<Track>& track() {
    using json::field;
    using T = Track;
    // kind is read as an enum here, the same way read_json_track_kind reads it on its own.
    static const json::Field<T> fields[] = {
        field<T, &T::id, k::String>("id"),
        field<T, &T::kind, k::Enum<TrackKind>>("kind"),
        field<T, &T::name, k::String>("name"),
        field<T, &T::is_muted, k::Bool>("is_muted"),
        field<T, &T::is_locked, k::Bool>("is_locked"),
        field<T, &T::height, k::F32>("height"),
    };
    static const RecordDescription<T> d{"Track", fields};
    return d;
}

const RecordDescription<Marker>& marker() {
    using json::field;
    using M = Marker;
    // comment is the one optional member of a marker, hence the k::Optional kind together with
    // Presence::Optional.
    static const json::Field<M> fields[] = {
        field<M, &M::id, k::String>("id"),
        field<M, &M::time, k::F64>("time"),
        field<M, &M::name, k::String>("name"),
        field<M, &M::color, k::Enum<SequenceMarkerColor>>("color"),
        field<M, &M::comment, k::Optional<k::String>>("comment", Presence::Optional),
    };
    static const RecordDescription<M> d{"Marker", fields};
    return d;
}

const RecordDescription<ClipGroup>& clip_group() {
    using json::field;
    using G = ClipGroup;
    // Groups hold clip ids, not clips. Sequence::ungroup looks the video and audio ids up in the
    // sequence's clip lists, so an id has to equal the clip's id exactly.
    static const json::Field<G> fields[] = {
        field<G, &G::id, k::String>("id"),
        field<G, &G::name, k::String>("name"),
        field<G, &G::video_clip_ids, k::List<k::String>>("video_clip_ids"),
        field<G, &G::audio_clip_ids, k::List<k::String>>("audio_clip_ids"),
        field<G, &G::text_clip_ids, k::List<k::String>>("text_clip_ids"),
    };
    static const RecordDescription<G> d{"ClipGroup", fields};
    return d;
}

}  // namespace records

// Uses the same kind as the sequences row of the project table, so a list read alone follows the
// same format as one inside a project.
json::Result<std::vector<Sequence>> read_json_sequence_list(json::Source& s) {
    return records::read_as<records::k::List<records::Record<Sequence, &records::sequence>>, std::vector<Sequence>>(s);
}

// Reads one sequence with everything nested in it; the first error in any part makes the whole
// call fail.
json::Result<Sequence> read_sequence_json(json::Source& s) {
    return records::read_as<records::Record<Sequence, &records::sequence>, Sequence>(s);
}

json::Result<Track> read_track_json(json::Source& s) {
    return records::read_as<records::Record<Track, &records::track>, Track>(s);
}

json::Result<Marker> read_marker_json(json::Source& s) {
    return records::read_as<records::Record<Marker, &records::marker>, Marker>(s);
}

json::Result<ClipGroup> read_clip_group_json(json::Source& s) {
    return records::read_as<records::Record<ClipGroup, &records::clip_group>, ClipGroup>(s);
}

// The pair keeps the order of the resolution row in the sequence table, so both give the same
// first and second value.
json::Result<std::pair<std::uint32_t, std::uint32_t>> read_json_resolution(json::Source& s) {
    return records::read_as<records::k::Pair<records::k::U32>, std::pair<std::uint32_t, std::uint32_t>>(s);
}

json::Result<TrackKind> read_json_track_kind(json::Source& s) {
    return records::read_as<records::k::Enum<TrackKind>, TrackKind>(s);
}

// Serves either track list, since video_tracks and audio_tracks are described by the same kind.
json::Result<std::vector<Track>> read_json_track_list(json::Source& s) {
    return records::read_as<records::k::List<records::Record<Track, &records::track>>, std::vector<Track>>(s);
}

json::Result<SequenceMarkerColor> read_json_marker_color(json::Source& s) {
    return records::read_as<records::k::Enum<SequenceMarkerColor>, SequenceMarkerColor>(s);
}

// Markers are returned as read, with no sorting here; Sequence::add_marker is what orders a list
// by time.
json::Result<std::vector<Marker>> read_json_marker_list(json::Source& s) {
    return records::read_as<records::k::List<records::Record<Marker, &records::marker>>, std::vector<Marker>>(s);
}

// Returns a list, although it is a static-style reader on ClipGroup; read_clip_group_json reads a
// single group.
json::Result<std::vector<ClipGroup>> ClipGroup::read_json(json::Source& s) {
    return records::read_as<records::k::List<records::Record<ClipGroup, &records::clip_group>>,
                            std::vector<ClipGroup>>(s);
}

}  // namespace ve_core
