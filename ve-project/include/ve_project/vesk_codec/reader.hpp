#pragma once
// The reader: the root map "project" of a document back into a Project. Strict where
// the layout is (a missing key or a value of another kind fails, integers and doubles
// never convert), lenient only for the optional fields; each record reads its keys
// in a fixed order and the first failure ends the read. It never writes, and a
// record that fails to decode is reported ("read …"), never taken for a missing one.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ve_core/project.hpp"
#include "ve_project/vesk_codec/primitives.hpp"

namespace ve_project::vesk_codec {

MappingResult<ve_core::Project> read_project(const vesk::VeskDoc& doc);

MappingResult<ve_core::MediaItem> read_media_item(const MapHandler& map);
MappingResult<ve_core::Sequence> read_sequence(const MapHandler& map);
MappingResult<ve_core::Track> read_track(const MapHandler& map);
MappingResult<ve_core::VideoClip> read_video_clip(const MapHandler& map);
MappingResult<ve_core::AudioClip> read_audio_clip(const MapHandler& map);
MappingResult<ve_core::TextClip> read_text_clip(const MapHandler& map);
MappingResult<ve_core::TextMask> read_text_mask(const MapHandler& map);
MappingResult<ve_core::Transform> read_transform(const MapHandler& map);
MappingResult<ve_core::ClipFilters> read_filters(const MapHandler& map);
MappingResult<ve_core::Transition> read_transition(const MapHandler& map);
MappingResult<ve_core::Effect> read_effect(const MapHandler& map);
MappingResult<ve_core::Keyframe> read_keyframe(const MapHandler& map);
MappingResult<ve_core::Marker> read_marker(const MapHandler& map);
MappingResult<ve_core::ClipGroup> read_group(const MapHandler& map);
MappingResult<ve_core::KeyframeTrack> read_keyframe_track(const MapHandler& map);
MappingResult<ve_core::VideoStreamInfo> read_video_stream(const MapHandler& map);
MappingResult<ve_core::AudioStreamInfo> read_audio_stream(const MapHandler& map);

// The movable list of clips under `key`.
MappingResult<MovableListHandler> get_sub_movable_list(const MapHandler& map, std::string_view key);
// The clip's kept ranges: none when "keep_ranges" is missing or not a list; elements
// that are not doubles are skipped and an odd last number dropped.
MappingResult<std::vector<ve_core::KeepRange>> read_keep_ranges(const MapHandler& clip);

MappingResult<ve_core::TextAlign> parse_text_align(std::string_view text);
MappingResult<ve_core::VerticalAlign> parse_vertical_align(std::string_view text);
MappingResult<ve_core::Easing> parse_easing(std::string_view text);

// The element texts of one kind of record list: absent, a plain value, another kind.
struct RecordListTexts {
    msg::Text missing;
    msg::Text not_container;
    msg::Text not_map;
};
inline constexpr RecordListTexts kListTexts{msg::missing_list_item, msg::list_item_not_container,
                                            msg::list_item_not_map};
inline constexpr RecordListTexts kMovableListTexts{msg::missing_list_item, msg::mlist_item_not_container,
                                                   msg::mlist_item_not_map};

namespace detail {
MappingResult<MapHandler> record_at(const ValueOrContainer& item, std::uint64_t i, const RecordListTexts& texts);

template <class Read>
using RecordOf = typename std::invoke_result_t<Read, const MapHandler&>::value_type;

// Elements 0 … len − 1 (`get` reads one) as records read by `read`.
template <class Read, class Get>
MappingResult<std::vector<RecordOf<Read>>> read_records(MappingResult<std::uint64_t> len, Get&& get, Read&& read,
                                                        const RecordListTexts& texts) {
    if (!len) return ve_core::unexpected(len.error());
    std::vector<RecordOf<Read>> out;
    out.reserve(*len);
    for (std::uint64_t i = 0; i < *len; ++i) {
        auto item = get(i);
        if (!item) return ve_core::unexpected(item.error());
        auto map = record_at(*item, i, texts);
        if (!map) return ve_core::unexpected(map.error());
        auto record = read(*map);
        if (!record) return ve_core::unexpected(record.error());
        out.push_back(std::move(*record));
    }
    return out;
}
}  // namespace detail

// Every element of a list read as a record by `read`, in list order.
template <class Read>
MappingResult<std::vector<detail::RecordOf<Read>>> read_map_list(const ListHandler& list, Read&& read,
                                                                 const RecordListTexts& texts = kListTexts) {
    return detail::read_records(
        list_len(list, msg::list_label), [&](std::uint64_t i) { return list_get(list, msg::list_label, i); }, read,
        texts);
}

// The same for a movable list of clips, in its current order.
template <class Read>
MappingResult<std::vector<detail::RecordOf<Read>>> read_movable_map_list(const MovableListHandler& list, Read&& read) {
    return detail::read_records(
        movable_list_len(list, msg::mlist_label),
        [&](std::uint64_t i) { return movable_list_get(list, msg::mlist_label, i); }, read, kMovableListTexts);
}

}  // namespace ve_project::vesk_codec

namespace ve_project {

// A project from a document's exported bytes, read through a private document that
// is dropped afterwards; nothing is written anywhere.
vesk_codec::MappingResult<ve_core::Project> project_from_vesk_bytes(std::span<const std::uint8_t> bytes);
// The same from a project.vesk file.
vesk_codec::MappingResult<ve_core::Project> read_project_vesk_file(const std::filesystem::path& path);

}  // namespace ve_project
