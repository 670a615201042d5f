/*
 * Describes media items and their video and audio streams as JSON field tables, and reads them
 * singly, as lists or as a pool. The item table reaches the stream tables by function address
 * through the Record kind, so the three can be defined in any order once record_kinds.hpp has
 * declared them. Each reader pairs a kind with the C++ type it fills and leaves the work and the
 * error handling to records::read_as.
 */
#include "ve_core/media_item.hpp"

#include "record_kinds.hpp"

namespace ve_core {
namespace records {

const RecordDescription<MediaItem>& media_item() {
    using json::field;
    using M = MediaItem;
    // The quoted strings are the JSON keys: renaming a member leaves the format alone, while
    // changing a string does not. Rows that name a Presence must suit their member: here
    // OptionalDefaulted goes with the k::Optional kinds and Defaulted with the plain bool.
    static const json::Field<M> fields[] = {
        field<M, &M::id, k::String>("id"),
        field<M, &M::path, k::Path>("path"),
        field<M, &M::name, k::String>("name"),
        field<M, &M::duration, k::F64>("duration"),
        field<M, &M::video_streams, k::List<Record<VideoStreamInfo, &video_stream>>>("video_streams"),
        field<M, &M::audio_streams, k::List<Record<AudioStreamInfo, &audio_stream>>>("audio_streams"),
        field<M, &M::content_description, k::Optional<k::String>>("content_description", Presence::OptionalDefaulted),
        field<M, &M::cached_content_hash, k::Optional<k::String>>("cached_content_hash", Presence::OptionalDefaulted),
        field<M, &M::cached_file_size, k::Optional<k::U64>>("cached_file_size", Presence::OptionalDefaulted),
        field<M, &M::cached_file_mtime_ns, k::Optional<k::I128>>("cached_file_mtime_ns", Presence::OptionalDefaulted),
        field<M, &M::is_still, k::Bool>("is_still", Presence::Defaulted),
    };
    static const RecordDescription<M> d{"MediaItem", fields};
    return d;
}

const RecordDescription<VideoStreamInfo>& video_stream() {
    using json::field;
    using V = VideoStreamInfo;
    // The integer kinds follow the width of the members they fill, so changing a member's type
    // means changing its kind here too.
    static const json::Field<V> fields[] = {
        field<V, &V::index, k::Usize>("index"),
        field<V, &V::width, k::U32>("width"),
        field<V, &V::height, k::U32>("height"),
        field<V, &V::frame_rate, k::F64>("frame_rate"),
        field<V, &V::codec, k::String>("codec"),
    };
    static const RecordDescription<V> d{"VideoStreamInfo", fields};
    return d;
}

const RecordDescription<AudioStreamInfo>& audio_stream() {
    using json::field;
    using A = AudioStreamInfo;
    static const json::Field<A> fields[] = {
        field<A, &A::index, k::Usize>("index"),
        field<A, &A::channels, k::U16>("channels"),
        field<A, &A::sample_rate, k::U32>("sample_rate"),
        field<A, &A::codec, k::String>("codec"),
    };
    static const RecordDescription<A> d{"AudioStreamInfo", fields};
    return d;
}

}  // namespace records

// Reads one item; a pool of them goes through read_media_pool_json instead.
json::Result<MediaItem> MediaItem::read_json(json::Source& s) {
    return records::read_as<records::Record<MediaItem, &records::media_item>, MediaItem>(s);
}

// Returns the full stream list, using the same kind as the video_streams row of the item table, so
// a change to video_stream affects both paths.
json::Result<std::vector<VideoStreamInfo>> VideoStreamInfo::read_json(json::Source& s) {
    return records::read_as<records::k::List<records::Record<VideoStreamInfo, &records::video_stream>>,
                            std::vector<VideoStreamInfo>>(s);
}

json::Result<std::vector<AudioStreamInfo>> AudioStreamInfo::read_json(json::Source& s) {
    return records::read_as<records::k::List<records::Record<AudioStreamInfo, &records::audio_stream>>,
                            std::vector<AudioStreamInfo>>(s);
}

// Uses the same map kind as the media_pool row of the project table, so a pool read alone and one
// read inside a project follow the same rules.
json::Result<MediaPool> read_media_pool_json(json::Source& s) {
    return records::read_as<records::k::Map<records::Record<MediaItem, &records::media_item>>, MediaPool>(s);
}

}  // namespace ve_core
