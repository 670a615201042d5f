/*
 * Writes a project into a document in place, reusing the containers already stored so that a save
 * adds changes to the existing document instead of building a new one. Control runs down from
 * write_project to the media pool and the sequences, and from a sequence to its tracks, clips,
 * markers and groups. Maps and lists are reached through the in_sub_ helpers, and lists of records
 * go through write_record_list, which is given the writer for one record. Integers, clip text and
 * effect parameters are compared with what is stored and skipped when equal. Nothing here commits;
 * that is left to the caller, as in VeskVcs::commit.
 */
#include "ve_project/vesk_codec/diff_writer.hpp"

#include "record_lists.hpp"
#include "ve_core/utf8.hpp"
#include "ve_project/vesk_codec/layout.hpp"
#include "value_encoding.hpp"

namespace ve_project::vesk_codec {

namespace {

using detail::MovableRecordListOps;
using detail::RecordListOps;
using detail::write_record_list;
using ve_core::unexpected;

inline constexpr ValueListTexts kPolygonTexts{msg::trim_poly_pts, msg::list_del, msg::list_ins, msg::list_ins};

// `text` is a format string known only at run time, hence fmt::runtime. Its placeholders are
// filled in order, first with the key or name in `what`, then with the library's error text.
MappingResult<void> fail_with(msg::Text text, std::string_view what, const vesk::VeskError& e) {
    return unexpected(MappingError{fmt::format(fmt::runtime(text), what, inner_text(e))});
}

// The integer rule: written only when the key does not hold an equal integer.
MappingResult<void> set_i64(MapHandler& map, std::string_view key, std::int64_t n) {
    auto stored = get_i64_opt(map, key);
    if (!stored) return unexpected(stored.error());
    // For a key that is absent the optional is empty and compares unequal to every number, so 0 is
    // written too. With 1920 stored, writing 1920 adds no operation, while 1280 goes on to the
    // insert.
    if (*stored == n) return {};
    if (auto r = map_insert_value(map, key, VeskValue(n)); !r) return fail_with(msg::insert_i64, key, r.error());
    return {};
}

// The document's integers are signed, so every unsigned field passes through encode::unsigned_int
// and then follows the same skip-if-equal rule as set_i64.
MappingResult<void> set_u64(MapHandler& map, std::string_view key, std::uint64_t n) {
    return set_i64(map, key, encode::unsigned_int(n));
}

// Enums are stored by name, not by number, so reordering an enum's members leaves stored data
// readable. The names that layout_name returns are therefore part of the stored layout.
template <class E>
MappingResult<void> set_enum(MapHandler& map, std::string_view key, E value) {
    return set_string(map, key, layout_name(value));
}

// Ensures the map under `key` and hands it to `write`.
template <class Write>
MappingResult<void> in_sub_map(MapHandler& map, std::string_view key, Write&& write) {
    auto sub = ensure_sub_map(map, key);
    if (!sub) return unexpected(sub.error());
    return write(*sub);
}

// Like in_sub_map, but for a plain list. An error from `write` is passed on unchanged, so the
// innermost message is the one the caller sees.
template <class Write>
MappingResult<void> in_sub_list(MapHandler& map, std::string_view key, Write&& write) {
    auto sub = ensure_sub_list(map, key);
    if (!sub) return unexpected(sub.error());
    return write(*sub);
}

// For the clip lists, which use a movable list: an element can change its place there without
// being deleted and inserted again.
template <class Write>
MappingResult<void> in_sub_movable_list(MapHandler& map, std::string_view key, Write&& write) {
    auto sub = ensure_sub_movable_list(map, key);
    if (!sub) return unexpected(sub.error());
    return write(*sub);
}

// With `present` false, set_opt_sub_map removes whatever the key holds and `write` is never
// called. Callers rely on this: their lambdas dereference an optional without checking it
// themselves.
template <class Write>
MappingResult<void> in_opt_sub_map(MapHandler& map, std::string_view key, bool present, Write&& write) {
    auto sub = set_opt_sub_map(map, key, present);
    if (!sub) return unexpected(sub.error());
    if (!sub->has_value()) return {};
    return write(**sub);
}

// The pattern of all record writers: `r` is true as long as every write has succeeded, so the
// first failure skips the remaining fields and is what the function returns. Fields written before
// the failure stay in the document.
MappingResult<void> write_stream(MapHandler& m, const ve_core::VideoStreamInfo& s) {
    MappingResult<void> r = set_u64(m, key::index, s.index);
    if (r) r = set_u64(m, key::width, s.width);
    if (r) r = set_u64(m, key::height, s.height);
    if (r) r = set_f64(m, key::frame_rate, s.frame_rate);
    if (r) r = set_string(m, key::codec, s.codec);
    return r;
}

MappingResult<void> write_stream(MapHandler& m, const ve_core::AudioStreamInfo& s) {
    MappingResult<void> r = set_u64(m, key::index, s.index);
    if (r) r = set_u64(m, key::channels, s.channels);
    if (r) r = set_u64(m, key::sample_rate, s.sample_rate);
    if (r) r = set_string(m, key::codec, s.codec);
    return r;
}

// Serves both stream types. The lambda is needed because write_stream is overloaded, and an
// overloaded name cannot be passed on its own to a template; inside the lambda the type of `s`
// picks the overload.
template <class Stream>
MappingResult<void> write_streams(MapHandler& item, std::string_view key, const std::vector<Stream>& streams) {
    return in_sub_list(item, key, [&](ListHandler& list) {
        return write_record_list<RecordListOps>(list, std::span<const Stream>(streams),
                                                [](MapHandler& m, const Stream& s) { return write_stream(m, s); });
    });
}

MappingResult<void> write_media_item(MapHandler& m, const ve_core::MediaItem& item) {
    MappingResult<void> r = set_string(m, key::id, item.id);
    if (r) r = set_string(m, key::path, encode::path_text(item.path));
    if (r) r = set_string(m, key::name, item.name);
    if (r) r = set_f64(m, key::duration, item.duration);
    if (r) r = set_opt_string(m, key::content_description, item.content_description);
    if (r) r = set_opt_string(m, key::cached_content_hash, item.cached_content_hash);
    if (r && item.cached_file_size.has_value()) r = set_u64(m, key::cached_file_size, *item.cached_file_size);
    // An optional integer that is now empty has its key deleted, but only if something is stored,
    // so saving an item without a size twice adds no second operation.
    if (r && !item.cached_file_size.has_value()) {
        auto stored = get_i64_opt(m, key::cached_file_size);
        if (!stored) return unexpected(stored.error());
        if (stored->has_value()) {
            if (auto d = map_delete(m, key::cached_file_size); !d) {
                return fail_with(msg::delete_key, key::cached_file_size, d.error());
            }
        }
    }
    if (r) {
        // The time is stored as text, so it can use the optional string writer. An empty optional
        // is passed on as it is, which lets set_opt_string deal with the missing case.
        std::optional<std::string> mtime;
        if (item.cached_file_mtime_ns.has_value()) mtime = encode::mtime_text(*item.cached_file_mtime_ns);
        r = set_opt_string(m, key::cached_file_mtime_ns, mtime);
    }
    if (r) r = set_bool(m, key::is_still, item.is_still);
    if (r) r = write_streams(m, key::video_streams, item.video_streams);
    if (r) r = write_streams(m, key::audio_streams, item.audio_streams);
    return r;
}

// The pool is a map from key to item, so items are matched by key and not by position. With keys a
// and b stored and b and c in the project, a is deleted, b is updated in its existing map and c
// gets a new one.
MappingResult<void> write_media_pool(MapHandler& pool, const ve_core::MediaPool& items) {
    auto stored = map_keys(pool);
    if (!stored) return unexpected(stored.error());
    // Walks the key list fetched beforehand, not the map itself, so deleting entries does not
    // disturb the loop.
    for (const std::string& k : *stored) {
        if (items.contains(k)) continue;
        if (auto d = map_delete(pool, k); !d) return fail_with(msg::delete_media, k, d.error());
    }
    for (const auto& [k, item] : items) {
        // Captured by name: clang 14 cannot capture a structured binding.
        const ve_core::MediaItem& value = item;
        if (auto r = in_sub_map(pool, k, [&](MapHandler& m) { return write_media_item(m, value); }); !r) return r;
    }
    return {};
}

// The ranges become a list of plain values through encode::keep_range_values, with no map for each
// range, so the value list writer handles them instead of write_record_list.
MappingResult<void> write_keep_ranges(MapHandler& clip, const std::vector<ve_core::KeepRange>& ranges) {
    return in_sub_list(clip, key::keep_ranges, [&](ListHandler& list) {
        return write_value_list(list, key::keep_ranges, encode::keep_range_values(ranges), kNumberListTexts);
    });
}

MappingResult<void> write_filters(MapHandler& m, const ve_core::ClipFilters& f) {
    MappingResult<void> r = set_f64(m, key::brightness, f.brightness);
    if (r) r = set_f64(m, key::contrast, f.contrast);
    if (r) r = set_f64(m, key::saturation, f.saturation);
    if (r) r = set_f64(m, key::hue, f.hue);
    if (r) r = set_f64(m, key::grayscale, f.grayscale);
    if (r) r = set_f64(m, key::blur, f.blur);
    return r;
}

// The keyframe tracks and effects that video and audio clips share.
template <class Clip>
MappingResult<void> write_animation(MapHandler& m, const Clip& c) {
    MappingResult<void> r = in_sub_list(m, key::keyframes, [&](ListHandler& l) {
        return write_keyframe_tracks(l, std::span<const ve_core::KeyframeTrack>(c.keyframes));
    });
    if (r) {
        r = in_sub_list(m, key::effects,
                        [&](ListHandler& l) { return write_effects(l, std::span<const ve_core::Effect>(c.effects)); });
    }
    return r;
}

MappingResult<void> write_video_clip(MapHandler& m, const ve_core::VideoClip& c) {
    MappingResult<void> r = set_string(m, key::id, c.id);
    if (r) r = set_string(m, key::media_id, c.media_id);
    if (r) r = set_u64(m, key::track_index, c.track_index);
    if (r) r = set_f64(m, key::timeline_start, c.timeline_start);
    if (r) r = set_f64(m, key::timeline_duration, c.timeline_duration);
    if (r) r = set_f64(m, key::source_in, c.source_in);
    if (r) r = set_f64(m, key::source_out, c.source_out);
    if (r) r = set_f64(m, key::speed, c.speed);
    if (r) r = set_f64(m, key::source_duration, c.source_duration);
    if (r) r = set_bool(m, key::is_still, c.is_still);
    if (r) r = set_opt_string(m, key::linked_audio_id, c.linked_audio_id);
    if (r) r = set_opt_string(m, key::group_id, c.group_id);
    if (r) r = in_sub_map(m, key::transform, [&](MapHandler& t) { return write_transform(t, c.transform); });
    if (r) r = in_sub_map(m, key::filters, [&](MapHandler& f) { return write_filters(f, c.filters); });
    // A transition that the clip no longer has loses its whole map, so none of its old fields are
    // left behind for a later transition to pick up.
    if (r) {
        r = in_opt_sub_map(m, key::transition_in, c.transition_in.has_value(),
                           [&](MapHandler& t) { return write_transition(t, *c.transition_in); });
    }
    if (r) {
        r = in_opt_sub_map(m, key::transition_out, c.transition_out.has_value(),
                           [&](MapHandler& t) { return write_transition(t, *c.transition_out); });
    }
    if (r) r = write_animation(m, c);
    if (r) r = write_keep_ranges(m, c.keep_ranges);
    return r;
}

MappingResult<void> write_audio_clip(MapHandler& m, const ve_core::AudioClip& c) {
    MappingResult<void> r = set_string(m, key::id, c.id);
    if (r) r = set_string(m, key::media_id, c.media_id);
    if (r) r = set_u64(m, key::track_index, c.track_index);
    if (r) r = set_f64(m, key::timeline_start, c.timeline_start);
    if (r) r = set_f64(m, key::timeline_duration, c.timeline_duration);
    if (r) r = set_f64(m, key::source_in, c.source_in);
    if (r) r = set_f64(m, key::source_out, c.source_out);
    if (r) r = set_f64(m, key::volume, c.volume);
    if (r) r = set_f64(m, key::pan, c.pan);
    if (r) r = set_bool(m, key::is_muted, c.is_muted);
    if (r) r = set_opt_string(m, key::linked_video_id, c.linked_video_id);
    if (r) r = set_f64(m, key::source_duration, c.source_duration);
    if (r) r = set_f64(m, key::fade_in, c.fade_in);
    if (r) r = set_f64(m, key::fade_out, c.fade_out);
    if (r) r = set_opt_string(m, key::group_id, c.group_id);
    if (r) {
        // The peaks are plain numbers in a list below the clip's map, written by write_waveform
        // further down.
        r = in_sub_list(m, key::waveform,
                        [&](ListHandler& l) { return write_waveform(l, std::span<const float>(c.waveform)); });
    }
    if (r) r = write_animation(m, c);
    if (r) r = write_keep_ranges(m, c.keep_ranges);
    return r;
}

// The clip's "text" container, made when absent; anything else there is refused.
MappingResult<TextHandler> text_container(MapHandler& m) {
    auto got = map_get(m, key::text);
    if (!got) return unexpected(got.error());
    // The kind decides the outcome: an absent key gets a new container, a plain value and a
    // container of another kind are each refused with their own message. Only a text container
    // reaches the last line, which is what makes the dereference of as<TextHandler>() valid there.
    if (got->discriminant == held::absent) {
        auto made = insert_text_container(m);
        if (!made) return mapping_failure(msg::create_text, inner_text(made.error()));
        return std::move(*made);
    }
    if (got->discriminant == held::value) return mapping_failure(msg::text_not_container);
    if (got->discriminant != held::text) return mapping_failure(msg::text_not_text_container);
    return *got->container->as<TextHandler>();
}

// The text is replaced whole when it differs, never edited in place.
MappingResult<void> write_text_content(MapHandler& m, std::string_view text) {
    auto container = text_container(m);
    if (!container) return unexpected(container.error());
    auto stored = text_to_string(*container);
    if (!stored) return unexpected(stored.error());
    // Equal text returns before any edit, so saving an unchanged clip adds nothing to the text's
    // history.
    if (*stored == text) return {};
    if (!stored->empty()) {
        // The length to delete is counted in Unicode scalar values, not bytes. "héllo" takes 6
        // bytes in UTF-8 but has 5 scalar values, so passing size() would ask for more than the
        // container holds.
        if (auto d = text_delete(*container, 0, ve_core::utf8::scalar_count(*stored)); !d) {
            return mapping_failure(msg::clear_text, inner_text(d.error()));
        }
    }
    // Empty text needs no insert, just as an empty container needs no delete above: going from ""
    // to "a" only inserts, and going from "a" to "" only deletes.
    if (!text.empty()) {
        if (auto w = text_insert(*container, 0, text); !w) return mapping_failure(msg::write_text, inner_text(w.error()));
    }
    return {};
}

MappingResult<void> write_text_clip(MapHandler& m, const ve_core::TextClip& c) {
    MappingResult<void> r = set_string(m, key::id, c.id);
    if (r) r = set_u64(m, key::track_index, c.track_index);
    if (r) r = set_f64(m, key::timeline_start, c.timeline_start);
    if (r) r = set_f64(m, key::timeline_duration, c.timeline_duration);
    // The words of the clip live in a text container of their own, unlike the font and colour,
    // which are ordinary string values in the clip's map.
    if (r) r = write_text_content(m, c.text);
    if (r) r = set_string(m, key::font, c.font);
    if (r) r = set_string(m, key::color, c.color);
    if (r) r = set_f64(m, key::font_size, c.font_size);
    if (r) r = set_opt_string(m, key::background_color, c.background_color);
    if (r) r = set_enum(m, key::align, c.align);
    if (r) r = set_enum(m, key::vertical_align, c.vertical_align);
    if (r) r = set_f64(m, key::position_x, c.position_x);
    if (r) r = set_f64(m, key::position_y, c.position_y);
    if (r) r = set_f64(m, key::opacity, c.opacity);
    if (r) r = set_bool(m, key::bold, c.bold);
    if (r) r = set_bool(m, key::italic, c.italic);
    if (r) r = set_opt_string(m, key::stroke_color, c.stroke_color);
    if (r) r = set_f64(m, key::stroke_width, c.stroke_width);
    if (r) r = set_bool(m, key::shadow, c.shadow);
    if (r) {
        r = in_opt_sub_map(m, key::mask, c.mask.has_value(),
                           [&](MapHandler& mask) { return write_text_mask(mask, *c.mask); });
    }
    return r;
}

// Makes the stored list of point lists match `polygons` by position. With 3 stored and 2 wanted,
// one entry is deleted at index 2; with 1 stored and 3 wanted, index 0 is rewritten and indexes 1
// and 2 are inserted. Polygons have no id, so removing the first one rewrites those that follow
// and cuts the last.
MappingResult<void> write_polygons(ListHandler& list, const ve_core::PolygonList& polygons) {
    auto len = list_len(list, key::polygons);
    if (!len) return unexpected(len.error());
    const std::uint64_t n = polygons.size();
    if (*len > n) {
        if (auto d = list_delete(list, n, *len - n); !d) return mapping_failure(msg::trim_polys, inner_text(d.error()));
        *len = n;
    }
    for (std::uint64_t j = 0; j < n; ++j) {
        std::optional<ListHandler> poly;
        // `*len` still means the length before any insert, so it parts the slots to reuse from
        // those to make.
        if (j < *len) {
            auto item = list_get(list, key::polygons, j);
            if (!item) return unexpected(item.error());
            // Each wrong kind gets its own message, and the check must come before
            // as<ListHandler>(), whose result is dereferenced at once.
            if (item->discriminant == held::absent) return mapping_failure(msg::missing_poly, j);
            if (item->discriminant == held::value) return mapping_failure(msg::poly_not_container);
            if (item->discriminant != held::list) return mapping_failure(msg::poly_not_list);
            poly = *item->container->as<ListHandler>();
        } else {
            // Index `j` is the end of the list at this point, because the earlier passes have
            // filled every slot before it.
            auto made = list_insert_list(list, j);
            if (!made) return mapping_failure(msg::new_poly, j, inner_text(made.error()));
            poly = std::move(*made);
        }
        auto r = write_value_list(*poly, key::polygons, encode::point_values(polygons[j]), kPolygonTexts);
        if (!r) return r;
    }
    return {};
}

MappingResult<void> write_keyframe(MapHandler& m, const ve_core::Keyframe& k) {
    MappingResult<void> r = set_f64(m, key::time, k.time);
    if (r) r = set_f64(m, key::value, k.value);
    if (r) r = set_enum(m, key::interpolation, k.interpolation);
    return r;
}

// Writes one track; write_keyframe_tracks calls it for each record. The keyframes form a second
// record list inside the track's map.
MappingResult<void> write_keyframe_track_record(MapHandler& m, const ve_core::KeyframeTrack& t) {
    MappingResult<void> r = set_enum(m, key::property, t.property);
    if (r) {
        r = in_sub_list(m, key::keyframes, [&](ListHandler& l) {
            return write_record_list<RecordListOps>(l, std::span<const ve_core::Keyframe>(t.keyframes),
                                                    write_keyframe);
        });
    }
    return r;
}

MappingResult<void> write_effect(MapHandler& m, const ve_core::Effect& e) {
    MappingResult<void> r = set_string(m, key::id, e.id);
    if (r) r = set_bool(m, key::enabled, e.enabled);
    if (r) {
        // The kind and the filter share a sub-map. custom_filter gives an optional, so the writer
        // for optional strings is used and a type without a filter needs no branch here.
        r = in_sub_map(m, key::effect_type, [&](MapHandler& t) {
            MappingResult<void> w = set_enum(t, key::kind, e.effect_type.kind);
            if (w) w = set_opt_string(t, key::filter, encode::custom_filter(e.effect_type));
            return w;
        });
    }
    // Parameters are keyed by name in a map of their own, so write_effect_params can add, change
    // or drop one without touching the others.
    if (r) r = in_sub_map(m, key::params, [&](MapHandler& p) { return write_effect_params(p, e.params); });
    return r;
}

MappingResult<void> write_marker(MapHandler& m, const ve_core::Marker& k) {
    MappingResult<void> r = set_string(m, key::id, k.id);
    if (r) r = set_f64(m, key::time, k.time);
    if (r) r = set_string(m, key::name, k.name);
    if (r) r = set_enum(m, key::color, k.color);
    if (r) r = set_opt_string(m, key::comment, k.comment);
    return r;
}

// A group holds only the ids of its clips; the clips themselves are written in the sequence's clip
// lists.
MappingResult<void> write_group(MapHandler& m, const ve_core::ClipGroup& g) {
    MappingResult<void> r = set_string(m, key::id, g.id);
    if (r) r = set_string(m, key::name, g.name);
    if (r) r = write_id_list(m, key::video_clip_ids, g.video_clip_ids);
    if (r) r = write_id_list(m, key::audio_clip_ids, g.audio_clip_ids);
    if (r) r = write_id_list(m, key::text_clip_ids, g.text_clip_ids);
    return r;
}

MappingResult<void> write_track(MapHandler& m, const ve_core::Track& t) {
    MappingResult<void> r = set_string(m, key::id, t.id);
    if (r) r = set_enum(m, key::kind, t.kind);
    if (r) r = set_string(m, key::name, t.name);
    if (r) r = set_bool(m, key::is_muted, t.is_muted);
    if (r) r = set_bool(m, key::is_locked, t.is_locked);
    if (r) r = set_f64(m, key::height, t.height);
    return r;
}

MappingResult<void> write_sequence(MapHandler& m, const ve_core::Sequence& s) {
    MappingResult<void> r = set_string(m, key::id, s.id);
    if (r) r = set_string(m, key::name, s.name);
    if (r) r = set_f64(m, key::frame_rate, s.frame_rate);
    // The resolution pair is split over two integer keys: 1920 by 1080 is stored as 1920 under
    // resolution_w and 1080 under resolution_h.
    if (r) r = set_u64(m, key::resolution_w, s.resolution.first);
    if (r) r = set_u64(m, key::resolution_h, s.resolution.second);
    // The caption settings lie directly in the sequence's map under keys of their own, not in a
    // sub-map. The language and the overrides are turned into text first, so both are compared and
    // stored as single strings.
    if (r) r = set_bool(m, key::captions_enabled, s.captions.enabled);
    if (r) r = set_enum(m, key::caption_style, s.captions.style);
    if (r) r = set_string(m, key::caption_language, encode::language_text(s.captions.language));
    if (r) r = set_string(m, key::caption_overrides, encode::overrides_text(s.captions.overrides));
    if (r) {
        r = in_sub_list(m, key::video_tracks,
                        [&](ListHandler& l) { return write_tracks(l, std::span<const ve_core::Track>(s.video_tracks)); });
    }
    if (r) {
        r = in_sub_list(m, key::audio_tracks,
                        [&](ListHandler& l) { return write_tracks(l, std::span<const ve_core::Track>(s.audio_tracks)); });
    }
    if (r) {
        // Clips go into movable lists, while tracks, markers and groups use plain ones. The
        // container kind is part of the stored layout, so the helper chosen here has to fit the
        // handler type that the list writer takes.
        r = in_sub_movable_list(m, key::video_clips, [&](MovableListHandler& l) {
            return write_video_clips(l, std::span<const ve_core::VideoClip>(s.video_clips));
        });
    }
    if (r) {
        r = in_sub_movable_list(m, key::audio_clips, [&](MovableListHandler& l) {
            return write_audio_clips(l, std::span<const ve_core::AudioClip>(s.audio_clips));
        });
    }
    if (r) {
        r = in_sub_movable_list(m, key::text_clips, [&](MovableListHandler& l) {
            return write_text_clips(l, std::span<const ve_core::TextClip>(s.text_clips));
        });
    }
    if (r) {
        r = in_sub_list(m, key::markers,
                        [&](ListHandler& l) { return write_markers(l, std::span<const ve_core::Marker>(s.markers)); });
    }
    if (r) {
        r = in_sub_list(m, key::groups,
                        [&](ListHandler& l) { return write_groups(l, std::span<const ve_core::ClipGroup>(s.groups)); });
    }
    return r;
}

}  // namespace

// Gives three outcomes: an error, a map to write into, or an empty optional that means success
// with nothing to write. When not present, the key is deleted whatever kind of thing it holds, but
// an absent key is left alone so that no needless delete is recorded.
MappingResult<std::optional<MapHandler>> set_opt_sub_map(MapHandler& map, std::string_view key, bool present) {
    if (present) {
        auto sub = ensure_sub_map(map, key);
        if (!sub) return unexpected(sub.error());
        return std::optional<MapHandler>(std::move(*sub));
    }
    auto got = map_get(map, key);
    if (!got) return unexpected(got.error());
    if (got->discriminant != held::absent) {
        if (auto d = map_delete(map, key); !d) return mapping_failure(msg::delete_sub_map, key, inner_text(d.error()));
    }
    return std::optional<MapHandler>();
}

// The document is const, yet its content changes through the root handler. A failure part way
// leaves the fields already written in the document, so the caller must not save after an error;
// VeskVcs::commit returns before its save in that case.
MappingResult<void> write_project(const vesk::VeskDoc& doc, const ve_core::Project& project) {
    auto root = project_root(doc);
    if (!root) return mapping_failure(msg::read_key, kProjectRoot, inner_text(root.error()));
    MapHandler& m = *root;
    MappingResult<void> r = set_string(m, key::id, project.id);
    if (r) r = set_string(m, key::name, project.name);
    if (r) r = set_u64(m, key::active_sequence_index, project.active_sequence_index);
    if (r) r = in_sub_map(m, key::media_pool, [&](MapHandler& pool) { return write_media_pool(pool, project.media_pool); });
    if (r) {
        r = in_sub_list(m, key::sequences, [&](ListHandler& l) {
            return write_sequences(l, std::span<const ve_core::Sequence>(project.sequences));
        });
    }
    return r;
}

// This function and the list writers below are declared in the header, which is how the record
// writers above can call them before their definitions. Each one pairs a list kind with the writer
// for a single record.
MappingResult<void> write_sequences(ListHandler& list, std::span<const ve_core::Sequence> sequences) {
    return write_record_list<RecordListOps>(list, sequences, write_sequence);
}

MappingResult<void> write_tracks(ListHandler& list, std::span<const ve_core::Track> tracks) {
    return write_record_list<RecordListOps>(list, tracks, write_track);
}

// MovableRecordListOps goes with MovableListHandler, as RecordListOps goes with ListHandler;
// changing one of the pair means changing the other.
MappingResult<void> write_video_clips(MovableListHandler& list, std::span<const ve_core::VideoClip> clips) {
    return write_record_list<MovableRecordListOps>(list, clips, write_video_clip);
}

MappingResult<void> write_audio_clips(MovableListHandler& list, std::span<const ve_core::AudioClip> clips) {
    return write_record_list<MovableRecordListOps>(list, clips, write_audio_clip);
}

MappingResult<void> write_text_clips(MovableListHandler& list, std::span<const ve_core::TextClip> clips) {
    return write_record_list<MovableRecordListOps>(list, clips, write_text_clip);
}

MappingResult<void> write_markers(ListHandler& list, std::span<const ve_core::Marker> markers) {
    return write_record_list<RecordListOps>(list, markers, write_marker);
}

MappingResult<void> write_groups(ListHandler& list, std::span<const ve_core::ClipGroup> groups) {
    return write_record_list<RecordListOps>(list, groups, write_group);
}

MappingResult<void> write_keyframe_tracks(ListHandler& list, std::span<const ve_core::KeyframeTrack> tracks) {
    return write_record_list<RecordListOps>(list, tracks, write_keyframe_track_record);
}

MappingResult<void> write_effects(ListHandler& list, std::span<const ve_core::Effect> effects) {
    return write_record_list<RecordListOps>(list, effects, write_effect);
}

// Makes the stored map match `values`. If radius and amount are stored and only amount is given,
// radius is deleted, and amount is written only if its value has changed.
MappingResult<void> write_effect_params(MapHandler& params, const ve_core::EffectParams& values) {
    auto stored = map_keys(params);
    if (!stored) return unexpected(stored.error());
    for (const std::string& name : *stored) {
        if (values.contains(name)) continue;
        if (auto d = map_delete(params, name); !d) return fail_with(msg::delete_param, name, d.error());
    }
    for (const auto& [name, value] : values) {
        // Encoded before the comparison, so that both sides are in the document's own value form.
        VeskValue v = encode::param_value(value);
        auto got = map_get(params, name);
        if (!got) return unexpected(got.error());
        // The kind is tested first because `value` is dereferenced right after it. A container
        // under this name never counts as equal, so the insert below replaces it.
        if (got->discriminant == held::value && vesk::vesk_value_eq(*got->value, v)) continue;
        if (auto w = map_insert_value(params, name, std::move(v)); !w) return fail_with(msg::param, name, w.error());
    }
    return {};
}

MappingResult<void> write_transform(MapHandler& m, const ve_core::Transform& t) {
    MappingResult<void> r = set_f64(m, key::scale_x, t.scale_x);
    if (r) r = set_f64(m, key::scale_y, t.scale_y);
    if (r) r = set_f64(m, key::position_x, t.position_x);
    if (r) r = set_f64(m, key::position_y, t.position_y);
    if (r) r = set_f64(m, key::rotation, t.rotation);
    if (r) r = set_f64(m, key::opacity, t.opacity);
    if (r) r = set_f64(m, key::crop_left, t.crop_left);
    if (r) r = set_f64(m, key::crop_right, t.crop_right);
    if (r) r = set_f64(m, key::crop_top, t.crop_top);
    if (r) r = set_f64(m, key::crop_bottom, t.crop_bottom);
    return r;
}

MappingResult<void> write_transition(MapHandler& m, const ve_core::Transition& t) {
    MappingResult<void> r = set_enum(m, key::transition_type, t.transition_type);
    if (r) r = set_f64(m, key::duration, t.duration);
    if (r) r = set_enum(m, key::direction, t.direction);
    if (r) r = set_enum(m, key::easing, t.easing);
    return r;
}

MappingResult<void> write_text_mask(MapHandler& m, const ve_core::TextMask& mask) {
    MappingResult<void> r = set_bool(m, key::inverted, mask.inverted);
    if (r) r = set_f64(m, key::feather, mask.feather);
    if (r) r = set_string(m, key::object_class, mask.object_class);
    if (r) r = set_bool(m, key::auto_track, mask.auto_track);
    // Goes last, after the mask's simple fields; an empty polygon list still ensures the container
    // and trims what it held.
    if (r) r = in_sub_list(m, key::polygons, [&](ListHandler& l) { return write_polygons(l, mask.polygons); });
    return r;
}

// Peaks have no fields of their own, so they are stored as plain values and not as records. The
// span is only read during the call, and the clip keeps ownership of its samples.
MappingResult<void> write_waveform(ListHandler& list, std::span<const float> peaks) {
    return write_value_list(list, key::waveform, encode::peak_values(peaks), kWaveformTexts);
}

}  // namespace ve_project::vesk_codec
