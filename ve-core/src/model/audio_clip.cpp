/*
 * Maps an audio clip to and from JSON through one table of fields. A row ties a key to a member, a
 * value kind and, for some keys, a Presence rule. The single reader, the list reader and the
 * writer all go through this table, so changing a row alters reading and writing together.
 */
#include "ve_core/audio_clip.hpp"

#include "record_kinds.hpp"

namespace ve_core {
namespace records {

const RecordDescription<AudioClip>& audio_clip() {
    using json::field;
    using A = AudioClip;
    // Rows without a Presence argument take the default of json::field; only linked_video_id and
    // the last four rows name their own.
    static const json::Field<A> fields[] = {
        field<A, &A::id, k::String>("id"),
        field<A, &A::media_id, k::String>("media_id"),
        field<A, &A::track_index, k::Usize>("track_index"),
        field<A, &A::timeline_start, k::F64>("timeline_start"),
        field<A, &A::timeline_duration, k::F64>("timeline_duration"),
        field<A, &A::source_in, k::F64>("source_in"),
        field<A, &A::source_out, k::F64>("source_out"),
        field<A, &A::volume, k::F32>("volume"),
        field<A, &A::pan, k::F32>("pan"),
        field<A, &A::is_muted, k::Bool>("is_muted"),
        field<A, &A::linked_video_id, k::Optional<k::String>>("linked_video_id", Presence::Optional),
        field<A, &A::waveform, k::List<k::F32>>("waveform"),
        field<A, &A::source_duration, k::F64>("source_duration"),
        field<A, &A::fade_in, k::F64>("fade_in"),
        field<A, &A::fade_out, k::F64>("fade_out"),
        field<A, &A::keyframes, KeyframeTrackList>("keyframes", Presence::Defaulted),
        field<A, &A::effects, EffectList>("effects", Presence::Defaulted),
        field<A, &A::group_id, k::Optional<k::String>>("group_id", Presence::OptionalDefaulted),
        field<A, &A::keep_ranges, KeepRanges>("keep_ranges", Presence::Defaulted),
    };
    // Built on the first call and static like the table, so the returned reference stays good for
    // later callers.
    static const RecordDescription<A> d{"AudioClip", fields};
    return d;
}

}  // namespace records

json::Result<AudioClip> read_audio_clip_json(json::Source& s) {
    return records::read_as<records::Record<AudioClip, &records::audio_clip>, AudioClip>(s);
}

json::Result<std::vector<AudioClip>> read_audio_clip_list_json(json::Source& s) {
    // The list kind wraps the same record kind as the single reader, so a clip in a list follows
    // the same rules as one on its own.
    return records::read_as<records::k::List<records::Record<AudioClip, &records::audio_clip>>,
                            std::vector<AudioClip>>(s);
}

void write_audio_clip_json(json::Writer& w, const AudioClip& clip) {
    json::write_record(w, clip, records::audio_clip());
}

}  // namespace ve_core
