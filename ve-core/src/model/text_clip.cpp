/*
 * Describes text clips and their optional masks as JSON tables, and provides readers for a clip, a
 * clip list, the two alignment enums and a mask. The clip table nests the mask table through an
 * optional record kind, and the sequence table in turn nests the clip table. Reading goes through
 * records::read_as and writing through json::write_record, both driven by the same clip table, so
 * a field added there is covered in both directions.
 */
#include "ve_core/text_clip.hpp"

#include "record_kinds.hpp"

namespace ve_core {
namespace records {

const RecordDescription<TextClip>& text_clip() {
    using json::field;
    using T = TextClip;
    // A member that may be absent needs both an optional kind and a matching Presence.
    // background_color and stroke_color use Optional, while mask uses OptionalDefaulted; the
    // remaining rows take the default rule of json::field.
    static const json::Field<T> fields[] = {
        field<T, &T::id, k::String>("id"),
        field<T, &T::track_index, k::Usize>("track_index"),
        field<T, &T::timeline_start, k::F64>("timeline_start"),
        field<T, &T::timeline_duration, k::F64>("timeline_duration"),
        field<T, &T::text, k::String>("text"),
        field<T, &T::font, k::String>("font"),
        field<T, &T::font_size, k::F32>("font_size"),
        field<T, &T::color, k::String>("color"),
        field<T, &T::background_color, k::Optional<k::String>>("background_color", Presence::Optional),
        field<T, &T::align, k::Enum<TextAlign>>("align"),
        field<T, &T::vertical_align, k::Enum<VerticalAlign>>("vertical_align"),
        field<T, &T::position_x, k::F32>("position_x"),
        field<T, &T::position_y, k::F32>("position_y"),
        field<T, &T::opacity, k::F32>("opacity"),
        field<T, &T::bold, k::Bool>("bold"),
        field<T, &T::italic, k::Bool>("italic"),
        field<T, &T::stroke_color, k::Optional<k::String>>("stroke_color", Presence::Optional),
        field<T, &T::stroke_width, k::F32>("stroke_width"),
        field<T, &T::shadow, k::Bool>("shadow"),
        field<T, &T::mask, k::Optional<Record<TextMask, &text_mask>>>("mask", Presence::OptionalDefaulted),
    };
    static const RecordDescription<T> d{"TextClip", fields};
    return d;
}

const RecordDescription<TextMask>& text_mask() {
    using json::field;
    using M = TextMask;
    // polygons is the one row without a Presence of its own; the other settings are marked
    // Defaulted. The polygon kind is a list of lists of F32 pairs, so one mask can hold several
    // outlines.
    static const json::Field<M> fields[] = {
        field<M, &M::polygons, PolygonListKind>("polygons"),
        field<M, &M::inverted, k::Bool>("inverted", Presence::Defaulted),
        field<M, &M::feather, k::F32>("feather", Presence::Defaulted),
        field<M, &M::object_class, k::String>("object_class", Presence::Defaulted),
        field<M, &M::auto_track, k::Bool>("auto_track", Presence::Defaulted),
    };
    // Takes the array above as input. It is created on the first call, even with several threads
    // calling at once, and is then shared.
    static const RecordDescription<M> d{"TextMask", fields};
    return d;
}

}  // namespace records

// Fills a new clip, so nothing from an earlier clip can remain in members that the input leaves
// out.
json::Result<TextClip> read_text_clip_json(json::Source& s) {
    return records::read_as<records::Record<TextClip, &records::text_clip>, TextClip>(s);
}

// Adds the record to a writer the caller owns; finishing the writer and checking its result stay
// with the caller.
void write_text_clip_json(json::Writer& w, const TextClip& clip) { json::write_record(w, clip, records::text_clip()); }

// Shares its kind with the text_clips row of the sequence table, so both read the same list
// format.
json::Result<std::vector<TextClip>> read_json_text_clip_list(json::Source& s) {
    return records::read_as<records::k::List<records::Record<TextClip, &records::text_clip>>, std::vector<TextClip>>(s);
}

json::Result<TextAlign> read_json_text_align(json::Source& s) {
    return records::read_as<records::k::Enum<TextAlign>, TextAlign>(s);
}

json::Result<VerticalAlign> read_json_vertical_align(json::Source& s) {
    return records::read_as<records::k::Enum<VerticalAlign>, VerticalAlign>(s);
}

// Two layers of result: the outer one reports a read error, while the inner optional is empty when
// there is no mask. Test the outer one before looking at the inner one.
json::Result<std::optional<TextMask>> TextMask::read_json(json::Source& s) {
    return records::read_as<records::k::Optional<records::Record<TextMask, &records::text_mask>>,
                            std::optional<TextMask>>(s);
}

}  // namespace ve_core
