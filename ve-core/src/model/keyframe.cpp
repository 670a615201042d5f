/*
 * Maps keyframes and keyframe tracks to and from JSON through static field tables. The track table
 * nests the keyframe table in its list field, so a change to the inner table also changes the
 * format of tracks. The functions outside records just choose a value kind: readers pass it to
 * read_as, which hands back either the value or the error.
 */
#include "ve_core/keyframe.hpp"

#include "record_kinds.hpp"

namespace ve_core {
namespace records {

const RecordDescription<Keyframe>& keyframe() {
    using json::field;
    using K = Keyframe;
    static const json::Field<K> fields[] = {
        field<K, &K::time, k::F64>("time"),
        field<K, &K::value, k::F64>("value"),
        field<K, &K::interpolation, k::Enum<Interpolation>>("interpolation"),
    };
    // Built from the array above, so the array must be declared first. Both statics are
    // initialised once, on the first call, and last until exit, which keeps the returned reference
    // valid.
    static const RecordDescription<K> d{"Keyframe", fields};
    return d;
}

const RecordDescription<KeyframeTrack>& keyframe_track() {
    using json::field;
    using T = KeyframeTrack;
    static const json::Field<T> fields[] = {
        field<T, &T::property, k::Enum<AnimatableProperty>>("property"),
        field<T, &T::keyframes, k::List<Record<Keyframe, &keyframe>>>("keyframes"),
    };
    static const RecordDescription<T> d{"KeyframeTrack", fields};
    return d;
}

}  // namespace records

// Reads a whole list of tracks, not a single one, although it belongs to KeyframeTrack.
json::Result<std::vector<KeyframeTrack>> KeyframeTrack::read_json(json::Source& s) {
    return records::read_as<records::KeyframeTrackList, std::vector<KeyframeTrack>>(s);
}

json::Result<std::vector<Keyframe>> read_json_keyframe_list(json::Source& s) {
    return records::read_as<records::k::List<records::Record<Keyframe, &records::keyframe>>, std::vector<Keyframe>>(s);
}

json::Result<AnimatableProperty> read_json_animated_property(json::Source& s) {
    return records::read_as<records::k::Enum<AnimatableProperty>, AnimatableProperty>(s);
}

json::Result<Interpolation> read_json_interpolation(json::Source& s) {
    return records::read_as<records::k::Enum<Interpolation>, Interpolation>(s);
}

// Goes through the same list kind as KeyframeTrack::read_json, so both directions share one field
// table.
void write_keyframe_tracks_json(json::Writer& w, const std::vector<KeyframeTrack>& tracks) {
    records::KeyframeTrackList::write(w, tracks);
}

}  // namespace ve_core
