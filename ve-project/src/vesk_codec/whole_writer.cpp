/*
 * Builds a new document from a complete project by walking the model from the top down.
 * new_project_document opens the root map and put_project descends from it through the media pool
 * and the sequences to tracks, clips, effects and keyframes. A container is created by the
 * caller's helper and then handed to the put function that fills it. Most functions carry one
 * result `r` through their steps: the first failure makes the later `if (r)` tests skip their
 * writes, and that error travels up unchanged. These functions insert without clearing what a map
 * already holds, so they are meant for maps that have just been made.
 */
#include "ve_project/vesk_codec/whole_writer.hpp"

#include "ve_project/vesk_codec/layout.hpp"
#include "value_encoding.hpp"

namespace ve_project::vesk_codec {

namespace {

using ve_core::unexpected;

// Values up to 2^63 - 1 keep their number, while 2^64 - 1 is stored as -1, so a reader has to cast
// back to unsigned to recover it.
MappingResult<void> put_u64(MapHandler& m, std::string_view key, std::uint64_t n) {
    return insert_i64(m, key, encode::unsigned_int(n));
}

// The enum is stored as the text layout_name gives for it, so each enum type passed here needs a
// layout_name that accepts it.
template <class E>
MappingResult<void> put_enum(MapHandler& m, std::string_view key, E value) {
    return insert_string(m, key, layout_name(value));
}

// None leaves the key out and counts as success. A string that is present but empty is still
// written, which keeps the two cases apart in the document.
MappingResult<void> put_opt_string(MapHandler& m, std::string_view key, const std::optional<std::string>& s) {
    if (!s.has_value()) return {};
    return insert_string(m, key, *s);
}

// A new list under `key` with one new map per item at its position, filled by `put`.
template <class T, class Put>
MappingResult<void> put_record_list(MapHandler& m, std::string_view key, std::span<const T> items, msg::Text insert_failure,
                                    Put&& put) {
    auto list = insert_sub_list(m, key);
    if (!list) return unexpected(list.error());
    // The list starts out new and grows by one map per round, so position i is its current end and
    // the stored order equals the order of the items.
    for (std::uint64_t i = 0; i < items.size(); ++i) {
        auto item = list_insert_map(*list, i);
        if (!item) {
            // The failure text is a format string chosen at run time, with the index and the inner
            // error as its arguments. Its placeholders are not checked when compiling, and a text
            // that asks for more arguments makes fmt throw.
            return unexpected(MappingError{fmt::format(fmt::runtime(insert_failure), i, inner_text(item.error()))});
        }
        if (auto r = put(items[i], *item); !r) return r;
    }
    return {};
}

// The same for a movable list of clips.
template <class T, class Put>
MappingResult<void> put_clip_list(MapHandler& m, std::string_view key, std::span<const T> items, msg::Text insert_failure,
                                  Put&& put) {
    auto list = insert_sub_movable_list(m, key);
    if (!list) return unexpected(list.error());
    for (std::uint64_t i = 0; i < items.size(); ++i) {
        auto item = movable_list_insert_map(*list, i);
        if (!item) {
            return unexpected(MappingError{fmt::format(fmt::runtime(insert_failure), i, inner_text(item.error()))});
        }
        if (auto r = put(items[i], *item); !r) return r;
    }
    return {};
}

// The sub map is made before `put` runs, so it exists in the document even when `put` writes
// nothing into it. The handler is a local, and `put` must not keep a reference to it.
template <class Put>
MappingResult<void> put_sub_map(MapHandler& m, std::string_view key, Put&& put) {
    auto sub = insert_sub_map(m, key);
    if (!sub) return unexpected(sub.error());
    return put(*sub);
}

// The keyframe tracks and effects of a clip, with the clip kind's failure texts.
template <class Clip>
MappingResult<void> put_animation(const Clip& c, MapHandler& m, msg::Text track_failure, msg::Text effect_failure) {
    // The spans are spelled out because T cannot be deduced from a vector argument. Effects are
    // written only once all the keyframe tracks have gone in.
    MappingResult<void> r = put_record_list(m, key::keyframes, std::span<const ve_core::KeyframeTrack>(c.keyframes),
                                            track_failure, write_keyframe_track);
    if (r) r = put_record_list(m, key::effects, std::span<const ve_core::Effect>(c.effects), effect_failure, put_effect);
    return r;
}

}  // namespace

// Auto-commit is started before the root is fetched and written, and the explicit commit comes
// after the last write. If a step fails, the function returns before that commit and the caller
// gets the error instead of a partly filled document.
MappingResult<vesk::VeskDoc> new_project_document(const ve_core::Project& project) {
    vesk::VeskDoc doc = vesk::doc_api::new_doc();
    doc.start_auto_commit();
    auto root = project_root(doc);
    if (!root) return mapping_failure(msg::read_key, kProjectRoot, inner_text(root.error()));
    // The error is wrapped again because put_project returns a result without a value, while this
    // function's result holds a document.
    if (auto r = put_project(project, *root); !r) return unexpected(r.error());
    doc.commit();
    return doc;
}

MappingResult<void> put_project(const ve_core::Project& project, MapHandler& root) {
    MappingResult<void> r = insert_string(root, key::id, project.id);
    if (r) r = insert_string(root, key::name, project.name);
    if (r) r = put_u64(root, key::active_sequence_index, project.active_sequence_index);
    if (r) {
        // The return type is written out because `return {}` gives a lambda nothing to deduce it
        // from. Each pool entry is stored under the key it has in the project's map, and
        // put_media_item writes the item's own id inside the entry as well.
        r = put_sub_map(root, key::media_pool, [&](MapHandler& pool) -> MappingResult<void> {
            for (const auto& [k, item] : project.media_pool) {
                // Captured by name: clang 14 cannot capture a structured binding.
                const ve_core::MediaItem& value = item;
                auto w = put_sub_map(pool, k, [&](MapHandler& m) { return put_media_item(value, m); });
                if (!w) return w;
            }
            return {};
        });
    }
    if (r) {
        r = put_record_list(root, key::sequences, std::span<const ve_core::Sequence>(project.sequences), msg::insert_seq,
                            put_sequence);
    }
    return r;
}

MappingResult<void> put_media_item(const ve_core::MediaItem& item, MapHandler& m) {
    MappingResult<void> r = insert_string(m, key::id, item.id);
    if (r) r = insert_string(m, key::path, encode::path_text(item.path));
    if (r) r = insert_string(m, key::name, item.name);
    if (r) r = insert_f64(m, key::duration, item.duration);
    if (r) r = put_opt_string(m, key::content_description, item.content_description);
    if (r) r = put_opt_string(m, key::cached_content_hash, item.cached_content_hash);
    // The test is on presence and not on the number, so a cached size of 0 is stored as 0 while a
    // missing size leaves the key out.
    if (r && item.cached_file_size.has_value()) r = put_u64(m, key::cached_file_size, *item.cached_file_size);
    // A 128-bit count can exceed what an I64 holds, which is why this number goes in as text where
    // the file size goes in as an integer.
    if (r && item.cached_file_mtime_ns.has_value()) {
        r = insert_string(m, key::cached_file_mtime_ns, encode::mtime_text(*item.cached_file_mtime_ns));
    }
    if (r) r = insert_bool(m, key::is_still, item.is_still);
    if (r) {
        r = put_record_list(m, key::video_streams, std::span<const ve_core::VideoStreamInfo>(item.video_streams),
                            msg::video_stream, put_video_stream);
    }
    if (r) {
        r = put_record_list(m, key::audio_streams, std::span<const ve_core::AudioStreamInfo>(item.audio_streams),
                            msg::audio_stream, put_audio_stream);
    }
    return r;
}

MappingResult<void> put_video_stream(const ve_core::VideoStreamInfo& s, MapHandler& m) {
    MappingResult<void> r = put_u64(m, key::index, s.index);
    if (r) r = put_u64(m, key::width, s.width);
    if (r) r = put_u64(m, key::height, s.height);
    if (r) r = insert_f64(m, key::frame_rate, s.frame_rate);
    if (r) r = insert_string(m, key::codec, s.codec);
    return r;
}

MappingResult<void> put_audio_stream(const ve_core::AudioStreamInfo& s, MapHandler& m) {
    MappingResult<void> r = put_u64(m, key::index, s.index);
    if (r) r = put_u64(m, key::channels, s.channels);
    if (r) r = put_u64(m, key::sample_rate, s.sample_rate);
    if (r) r = insert_string(m, key::codec, s.codec);
    return r;
}

MappingResult<void> put_sequence(const ve_core::Sequence& s, MapHandler& m) {
    MappingResult<void> r = insert_string(m, key::id, s.id);
    if (r) r = insert_string(m, key::name, s.name);
    if (r) r = insert_f64(m, key::frame_rate, s.frame_rate);
    // The pair is split over two keys: (1920, 1080) gives resolution_w 1920 and resolution_h 1080.
    if (r) r = put_u64(m, key::resolution_w, s.resolution.first);
    if (r) r = put_u64(m, key::resolution_h, s.resolution.second);
    if (r) r = insert_bool(m, key::captions_enabled, s.captions.enabled);
    if (r) r = put_enum(m, key::caption_style, s.captions.style);
    if (r) r = insert_string(m, key::caption_overrides, encode::overrides_text(s.captions.overrides));
    // Unlike the fields written by put_opt_string, this key is present even without a language.
    // None and an empty language are therefore stored alike.
    if (r) r = insert_string(m, key::caption_language, encode::language_text(s.captions.language));
    if (r) {
        r = put_record_list(m, key::video_tracks, std::span<const ve_core::Track>(s.video_tracks), msg::v_track,
                            put_track);
    }
    if (r) {
        r = put_record_list(m, key::audio_tracks, std::span<const ve_core::Track>(s.audio_tracks), msg::a_track,
                            put_track);
    }
    if (r) {
        // The three clip lists are created as movable lists, the kind MovableRecordListOps works
        // on, while tracks, markers and groups go into plain lists. The kind has to stay the same
        // on both sides, because a handler for one does not fit the other.
        r = put_clip_list(m, key::video_clips, std::span<const ve_core::VideoClip>(s.video_clips), msg::v_clip,
                          put_video_clip);
    }
    if (r) {
        r = put_clip_list(m, key::audio_clips, std::span<const ve_core::AudioClip>(s.audio_clips), msg::a_clip,
                          put_audio_clip);
    }
    if (r) {
        r = put_clip_list(m, key::text_clips, std::span<const ve_core::TextClip>(s.text_clips), msg::t_clip,
                          put_text_clip);
    }
    if (r) r = put_record_list(m, key::markers, std::span<const ve_core::Marker>(s.markers), msg::marker, put_marker);
    if (r) r = put_record_list(m, key::groups, std::span<const ve_core::ClipGroup>(s.groups), msg::group, put_group);
    return r;
}

// Serves both the video and the audio track list. The kind is written as the track states it and
// is not compared with the list the track is in.
MappingResult<void> put_track(const ve_core::Track& t, MapHandler& m) {
    MappingResult<void> r = insert_string(m, key::id, t.id);
    if (r) r = put_enum(m, key::kind, t.kind);
    if (r) r = insert_string(m, key::name, t.name);
    if (r) r = insert_bool(m, key::is_muted, t.is_muted);
    if (r) r = insert_bool(m, key::is_locked, t.is_locked);
    if (r) r = insert_f64(m, key::height, t.height);
    return r;
}

MappingResult<void> put_video_clip(const ve_core::VideoClip& c, MapHandler& m) {
    MappingResult<void> r = insert_string(m, key::id, c.id);
    if (r) r = insert_string(m, key::media_id, c.media_id);
    if (r) r = put_u64(m, key::track_index, c.track_index);
    if (r) r = insert_f64(m, key::timeline_start, c.timeline_start);
    if (r) r = insert_f64(m, key::timeline_duration, c.timeline_duration);
    if (r) r = insert_f64(m, key::source_in, c.source_in);
    if (r) r = insert_f64(m, key::source_out, c.source_out);
    if (r) r = insert_f64(m, key::speed, c.speed);
    if (r) r = insert_f64(m, key::source_duration, c.source_duration);
    if (r) r = insert_bool(m, key::is_still, c.is_still);
    if (r) r = put_opt_string(m, key::linked_audio_id, c.linked_audio_id);
    if (r) r = put_opt_string(m, key::group_id, c.group_id);
    // Transform and filters are written for every clip, including one with default values, so a
    // reader can expect both maps. The transitions below are different: their sub map is made only
    // when the clip has one.
    if (r) r = put_sub_map(m, key::transform, [&](MapHandler& t) { return put_transform(c.transform, t); });
    if (r) r = put_sub_map(m, key::filters, [&](MapHandler& f) { return put_filters(c.filters, f); });
    if (r && c.transition_in.has_value()) {
        r = put_sub_map(m, key::transition_in, [&](MapHandler& t) { return put_transition(*c.transition_in, t); });
    }
    if (r && c.transition_out.has_value()) {
        r = put_sub_map(m, key::transition_out, [&](MapHandler& t) { return put_transition(*c.transition_out, t); });
    }
    // Both clip kinds share put_animation, and the texts passed here make a failure name a video
    // clip's track or effect instead of an audio clip's.
    if (r) r = put_animation(c, m, msg::kf_track, msg::effect);
    if (r) r = put_keep_ranges(m, c.keep_ranges);
    return r;
}

MappingResult<void> put_audio_clip(const ve_core::AudioClip& c, MapHandler& m) {
    MappingResult<void> r = insert_string(m, key::id, c.id);
    if (r) r = insert_string(m, key::media_id, c.media_id);
    if (r) r = put_u64(m, key::track_index, c.track_index);
    if (r) r = insert_f64(m, key::timeline_start, c.timeline_start);
    if (r) r = insert_f64(m, key::timeline_duration, c.timeline_duration);
    if (r) r = insert_f64(m, key::source_in, c.source_in);
    if (r) r = insert_f64(m, key::source_out, c.source_out);
    if (r) r = insert_f64(m, key::volume, c.volume);
    if (r) r = insert_f64(m, key::pan, c.pan);
    if (r) r = insert_bool(m, key::is_muted, c.is_muted);
    if (r) r = insert_f64(m, key::source_duration, c.source_duration);
    if (r) r = insert_f64(m, key::fade_in, c.fade_in);
    if (r) r = insert_f64(m, key::fade_out, c.fade_out);
    if (r) r = put_opt_string(m, key::linked_video_id, c.linked_video_id);
    if (r) r = put_opt_string(m, key::group_id, c.group_id);
    if (r) {
        // The list is created even when the clip has no peaks, in contrast to put_keep_ranges,
        // which leaves its key out. Peaks 0.5 and 0.25 are inserted together at position 0 as two
        // doubles.
        auto list = insert_sub_list(m, key::waveform);
        if (!list) return unexpected(list.error());
        // One run; a refusal is reported at its first sample.
        if (auto w = list_insert_values(*list, 0, encode::peak_values(c.waveform)); !w) {
            return mapping_failure(msg::waveform_item, 0, inner_text(w.error()));
        }
    }
    if (r) r = put_animation(c, m, msg::a_kf_track, msg::a_effect);
    if (r) r = put_keep_ranges(m, c.keep_ranges);
    return r;
}

MappingResult<void> put_text_clip(const ve_core::TextClip& c, MapHandler& m) {
    MappingResult<void> r = insert_string(m, key::id, c.id);
    if (r) r = put_u64(m, key::track_index, c.track_index);
    if (r) r = insert_f64(m, key::timeline_start, c.timeline_start);
    if (r) r = insert_f64(m, key::timeline_duration, c.timeline_duration);
    // The text lives in a text container of its own and not in a string value, so it can be edited
    // in place later. An empty text still gets its container, and only the insertion is skipped.
    if (r) {
        auto text = insert_text_container(m);
        if (!text) return mapping_failure(msg::insert_text_container, inner_text(text.error()));
        if (!c.text.empty()) {
            if (auto w = text_insert(*text, 0, c.text); !w) return mapping_failure(msg::write_text, inner_text(w.error()));
        }
    }
    if (r) r = insert_string(m, key::font, c.font);
    if (r) r = insert_f64(m, key::font_size, c.font_size);
    if (r) r = insert_string(m, key::color, c.color);
    if (r) r = put_opt_string(m, key::background_color, c.background_color);
    if (r) r = put_enum(m, key::align, c.align);
    if (r) r = put_enum(m, key::vertical_align, c.vertical_align);
    if (r) r = insert_f64(m, key::position_x, c.position_x);
    if (r) r = insert_f64(m, key::position_y, c.position_y);
    if (r) r = insert_f64(m, key::opacity, c.opacity);
    if (r) r = insert_bool(m, key::bold, c.bold);
    if (r) r = insert_bool(m, key::italic, c.italic);
    if (r) r = put_opt_string(m, key::stroke_color, c.stroke_color);
    if (r) r = insert_f64(m, key::stroke_width, c.stroke_width);
    if (r) r = insert_bool(m, key::shadow, c.shadow);
    // Without a mask the key is left out, which differs from a mask that is present but has no
    // polygons: that one gets its map and an empty polygon list.
    if (r && c.mask.has_value()) r = put_sub_map(m, key::mask, [&](MapHandler& k) { return put_text_mask(*c.mask, k); });
    return r;
}

MappingResult<void> put_text_mask(const ve_core::TextMask& mask, MapHandler& m) {
    MappingResult<void> r = insert_bool(m, key::inverted, mask.inverted);
    if (r) r = insert_f64(m, key::feather, mask.feather);
    if (r) r = insert_string(m, key::object_class, mask.object_class);
    if (r) r = insert_bool(m, key::auto_track, mask.auto_track);
    if (!r) return r;
    auto polygons = insert_sub_list(m, key::polygons);
    if (!polygons) return unexpected(polygons.error());
    // Each polygon becomes an inner list at its own index, so the boundaries between polygons
    // survive although the points are flat. The triangle (0, 0), (1, 0), (1, 1) is stored as 0, 0,
    // 1, 0, 1, 1, with point k at positions 2k and 2k + 1.
    for (std::uint64_t j = 0; j < mask.polygons.size(); ++j) {
        auto poly = list_insert_list(*polygons, j);
        if (!poly) return mapping_failure(msg::poly, j, inner_text(poly.error()));
        // One run of x0, y0, x1, y1, …; a refusal is reported at its first point.
        if (auto w = list_insert_values(*poly, 0, encode::point_values(mask.polygons[j])); !w) {
            return mapping_failure(msg::poly_x_item, j, 0, inner_text(w.error()));
        }
    }
    return {};
}

// The position and opacity keys are also used directly in a text clip's map. They do not collide,
// because a transform is written into a sub map of its own.
MappingResult<void> put_transform(const ve_core::Transform& t, MapHandler& m) {
    MappingResult<void> r = insert_f64(m, key::scale_x, t.scale_x);
    if (r) r = insert_f64(m, key::scale_y, t.scale_y);
    if (r) r = insert_f64(m, key::position_x, t.position_x);
    if (r) r = insert_f64(m, key::position_y, t.position_y);
    if (r) r = insert_f64(m, key::rotation, t.rotation);
    if (r) r = insert_f64(m, key::opacity, t.opacity);
    if (r) r = insert_f64(m, key::crop_left, t.crop_left);
    if (r) r = insert_f64(m, key::crop_right, t.crop_right);
    if (r) r = insert_f64(m, key::crop_top, t.crop_top);
    if (r) r = insert_f64(m, key::crop_bottom, t.crop_bottom);
    return r;
}

MappingResult<void> put_filters(const ve_core::ClipFilters& f, MapHandler& m) {
    MappingResult<void> r = insert_f64(m, key::brightness, f.brightness);
    if (r) r = insert_f64(m, key::contrast, f.contrast);
    if (r) r = insert_f64(m, key::saturation, f.saturation);
    if (r) r = insert_f64(m, key::hue, f.hue);
    if (r) r = insert_f64(m, key::grayscale, f.grayscale);
    if (r) r = insert_f64(m, key::blur, f.blur);
    return r;
}

// Used for both ends of a clip. The record does not say which end it belongs to; the key of the
// sub map that holds it does.
MappingResult<void> put_transition(const ve_core::Transition& t, MapHandler& m) {
    MappingResult<void> r = put_enum(m, key::transition_type, t.transition_type);
    if (r) r = insert_f64(m, key::duration, t.duration);
    if (r) r = put_enum(m, key::direction, t.direction);
    if (r) r = put_enum(m, key::easing, t.easing);
    return r;
}

MappingResult<void> put_effect(const ve_core::Effect& e, MapHandler& m) {
    MappingResult<void> r = insert_string(m, key::id, e.id);
    if (r) r = insert_bool(m, key::enabled, e.enabled);
    if (r) {
        r = put_sub_map(m, key::effect_type, [&](MapHandler& t) {
            MappingResult<void> w = put_enum(t, key::kind, e.effect_type.kind);
            // The filter is added for a custom effect once its kind has been written. An empty
            // custom text still counts as present and is stored, so the key's absence means
            // another kind of effect.
            if (auto filter = encode::custom_filter(e.effect_type); w && filter.has_value()) {
                w = insert_string(t, key::filter, *filter);
            }
            return w;
        });
    }
    if (r) {
        r = put_sub_map(m, key::params, [&](MapHandler& p) -> MappingResult<void> {
            // Parameters are stored under their names, so their order carries no meaning here. The
            // first refused value ends the loop, and the error gives that parameter's name instead
            // of an index. An effect without parameters keeps an empty map.
            for (const auto& [name, value] : e.params) {
                if (auto w = map_insert_value(p, name, encode::param_value(value)); !w) {
                    return mapping_failure(msg::param, name, inner_text(w.error()));
                }
            }
            return {};
        });
    }
    return r;
}

// The key `keyframes` occurs at two levels: in a clip's map it holds the tracks, and in each
// track's map it holds that track's keyframes.
MappingResult<void> write_keyframe_track(const ve_core::KeyframeTrack& track, MapHandler& m) {
    MappingResult<void> r = put_enum(m, key::property, track.property);
    if (r) {
        // Keyframes keep the order they have in the track; they are neither sorted nor compared by
        // time here.
        r = put_record_list(m, key::keyframes, std::span<const ve_core::Keyframe>(track.keyframes), msg::kf,
                            put_keyframe);
    }
    return r;
}

MappingResult<void> put_keyframe(const ve_core::Keyframe& k, MapHandler& m) {
    MappingResult<void> r = insert_f64(m, key::time, k.time);
    if (r) r = insert_f64(m, key::value, k.value);
    if (r) r = put_enum(m, key::interpolation, k.interpolation);
    return r;
}

MappingResult<void> put_marker(const ve_core::Marker& k, MapHandler& m) {
    MappingResult<void> r = insert_string(m, key::id, k.id);
    if (r) r = insert_f64(m, key::time, k.time);
    if (r) r = insert_string(m, key::name, k.name);
    // A marker's color is an enum stored by name, whereas a text clip stores a free string under
    // the same key.
    if (r) r = put_enum(m, key::color, k.color);
    if (r) r = put_opt_string(m, key::comment, k.comment);
    return r;
}

// A group refers to its clips by id alone, in one list per clip kind. The lists are created even
// when empty, and the ids are not looked up among the sequence's clips.
MappingResult<void> put_group(const ve_core::ClipGroup& g, MapHandler& m) {
    MappingResult<void> r = insert_string(m, key::id, g.id);
    if (r) r = insert_string(m, key::name, g.name);
    if (r) r = put_id_list(m, key::video_clip_ids, g.video_clip_ids);
    if (r) r = put_id_list(m, key::audio_clip_ids, g.audio_clip_ids);
    if (r) r = put_id_list(m, key::text_clip_ids, g.text_clip_ids);
    return r;
}

MappingResult<void> put_id_list(MapHandler& map, std::string_view key, std::span<const std::string> ids) {
    auto list = insert_sub_list(map, key);
    if (!list) return unexpected(list.error());
    if (auto w = list_insert_values(*list, 0, encode::string_values(ids)); !w) {
        // Three lists share this function, so the message includes the key to tell them apart. The
        // index is 0 because all ids go in as a single insertion, which does not tell which id was
        // refused.
        return mapping_failure(msg::id_list_item, key, 0, inner_text(w.error()));
    }
    return {};
}

MappingResult<void> put_keep_ranges(MapHandler& map, const std::vector<ve_core::KeepRange>& ranges) {
    // No ranges means no key, so a reader has to take a missing list as an empty one. This applies
    // to video and audio clips alike, as both call this function.
    if (ranges.empty()) return {};
    auto list = insert_sub_list(map, key::keep_ranges);
    if (!list) return unexpected(list.error());
    // The ranges 0 to 2 and 5 to 7.5 are stored as 0, 2, 5, 7.5, so the list's length is twice the
    // number of ranges.
    if (auto w = list_insert_values(*list, 0, encode::keep_range_values(ranges)); !w) {
        return mapping_failure(msg::keep_ranges_item, 0, inner_text(w.error()));
    }
    return {};
}

}  // namespace ve_project::vesk_codec
