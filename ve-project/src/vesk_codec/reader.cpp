/*
 * Rebuilds a Project from vesk bytes or from a file holding them. The bytes are imported into a
 * fresh document, read_project takes its root map, and from there each reader turns one map into
 * one record, calling the readers of nested records on the way down. Within a record a Fields
 * object keeps the first failure, and finish returns it in place of the record, so a strict field
 * that fails deep inside ends the whole read. Optional fields fall back to an empty or default
 * value instead. The order of the reads decides which of several failures is reported.
 */
#include "ve_project/vesk_codec/reader.hpp"

#include <optional>
#include <utility>

#include "../files/project_files.hpp"
#include "ve_core/narrow_f32.hpp"
#include "ve_project/vesk_codec/layout.hpp"

namespace ve_project::vesk_codec {

namespace {

using ve_core::unexpected;

// Reads the fields of one record in order; after the first failure every later
// read is skipped and that failure is the record's result.
class Fields {
public:
    // Keeps a reference, so the map handler must outlive this object.
    explicit Fields(const MapHandler& map) : map_(map) {}

    const MapHandler& map() const { return map_; }
    bool ok() const { return !error_.has_value(); }
    // Call this only after a failure: the optional is dereferenced without a test.
    MappingError error() && { return std::move(*error_); }

    // Takes the value of `r` into `out` (converted by `convert`), or its failure.
    template <class T, class Out, class Convert>
    void take(MappingResult<T> r, Out& out, Convert&& convert) {
        // Does not look at ok() itself. A caller that may already have failed must test ok()
        // first, both because the argument has been read by the time this runs and because a
        // second failure would replace the first.
        if (!r) {
            error_ = std::move(r.error());
            return;
        }
        // Reached only on success, so after a failure `out` keeps its earlier content.
        out = convert(std::move(*r));
    }
    template <class T, class Out>
    void take(MappingResult<T> r, Out& out) {
        take(std::move(r), out, [](T v) { return Out(std::move(v)); });
    }
    void fail(MappingError e) {
        // Keeps the first failure; later ones are dropped.
        if (ok()) error_ = std::move(e);
    }

    void text(std::string_view key, std::string& out) {
        if (ok()) take(get_string(map_, key), out);
    }
    void number(std::string_view key, double& out) {
        if (ok()) take(get_f64(map_, key), out);
    }
    void number(std::string_view key, float& out) {
        if (ok()) take(get_f64(map_, key), out, ve_core::narrow_f32);
    }
    void boolean(std::string_view key, bool& out) {
        if (ok()) take(get_bool(map_, key), out);
    }
    // Indexes: all 64 bits, as unsigned.
    void index(std::string_view key, std::uint64_t& out) {
        // The cast keeps the bit pattern, so a stored -1 becomes 18446744073709551615. Indexes
        // above the signed range are thus held as negative integers.
        if (ok()) take(get_i64(map_, key), out, [](std::int64_t n) { return static_cast<std::uint64_t>(n); });
    }
    // Narrower unsigned fields keep the low bits of the stored integer.
    template <class U>
    void low_bits(std::string_view key, U& out) {
        // Does not fail on a value out of range: with a 32-bit U, a stored 4294967297 becomes 1.
        if (ok()) take(get_i64(map_, key), out, [](std::int64_t n) { return static_cast<U>(n); });
    }
    void opt_text(std::string_view key, std::optional<std::string>& out) {
        if (ok()) take(get_string_opt(map_, key), out);
    }
    void opt_bool(std::string_view key, bool& out) {
        // A missing key and a value that is not a bool both read as false; use boolean for a field
        // that has to be there.
        if (ok()) take(get_bool_opt(map_, key), out, [](std::optional<bool> b) { return b.value_or(false); });
    }
    template <class E>
    void enumeration(std::string_view key, E& out, msg::Text unknown) {
        // Strict in two steps: the key must hold a string, and layout_value must know that string.
        // An unknown one is reported by its text, not by its key.
        if (!ok()) return;
        auto s = get_string(map_, key);
        if (!s) return fail(std::move(s.error()));
        auto v = layout_value<E>(*s);
        if (!v) return fail(MappingError{fmt::format(fmt::runtime(unknown), *s)});
        out = *v;
    }
    template <class T>
    void record(MappingResult<T> r, T& out) {
        if (ok()) take(std::move(r), out);
    }

    template <class T>
    MappingResult<T> finish(T value) && {
        // The failure wins over the value, so a partly filled record does not leave its reader.
        // Being callable on rvalues only, this ends the use of the object.
        if (error_) return unexpected(std::move(*error_));
        return value;
    }

private:
    // A reference, not a copy; see the constructor.
    const MapHandler& map_;
    std::optional<MappingError> error_;
};

// Does the lookup of Fields::enumeration for text that is already at hand, without a map or key.
template <class E>
MappingResult<E> parse_enum(std::string_view text, msg::Text unknown) {
    auto v = layout_value<E>(text);
    if (!v) return unexpected(MappingError{fmt::format(fmt::runtime(unknown), text)});
    return *v;
}

// A list of record maps under `key`, each read by `read`.
template <class Read>
auto sub_list_records(const MapHandler& map, std::string_view key, Read&& read,
                      const RecordListTexts& texts = kListTexts)
    -> decltype(read_map_list(std::declval<const ListHandler&>(), read, texts)) {
    // Two things can fail: finding the list, or reading an item in it. The return type is that of
    // read_map_list, so both failures reach the caller in the same form.
    auto list = get_sub_list(map, key);
    if (!list) return unexpected(list.error());
    return read_map_list(*list, read, texts);
}

// Same as sub_list_records but for movable lists, the container in which a sequence keeps its
// clips. A plain list under the key is refused by get_sub_movable_list.
template <class Read>
auto clip_records(const MapHandler& map, std::string_view key, Read&& read)
    -> decltype(read_movable_map_list(std::declval<const MovableListHandler&>(), read)) {
    auto list = get_sub_movable_list(map, key);
    if (!list) return unexpected(list.error());
    return read_movable_map_list(*list, read);
}

// Message sets for lists that name their items specifically. Each holds, in this order, the texts
// for an item that is missing, is a plain value, or is a container other than a map, matching the
// tests in record_at.
inline constexpr RecordListTexts kSequenceTexts{msg::missing_sequence_at, msg::seq_not_container, msg::seq_not_map};
inline constexpr RecordListTexts kVideoStreamTexts{msg::missing_v_stream, msg::v_stream_not_container,
                                                   msg::v_stream_not_map};
inline constexpr RecordListTexts kAudioStreamTexts{msg::missing_a_stream, msg::a_stream_not_container,
                                                   msg::a_stream_not_map};

// A signed 128-bit decimal with an optional sign; none for anything else.
std::optional<__int128> parse_i128(std::string_view text) {
    // At most one sign is taken off. A second one reaches the digit loop and is refused there, and
    // a sign with nothing after it is refused by the empty test.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number, whose range is one larger.
    constexpr __int128 kMin = static_cast<__int128>(static_cast<unsigned __int128>(1) << 127);
    __int128 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests for overflow before multiplying, since signed overflow is undefined. The division
        // truncates toward zero, which for negative numbers rounds up, so the bound is the
        // smallest value for which value * 10 - digit still fits.
        if (value < (kMin + digit) / 10) return std::nullopt;
        // For the text 42 the value goes 0, -4, -42, and the sign is settled after the loop.
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The minimum has no positive counterpart, so 2 to the power 127 is accepted with a minus sign
    // and refused without one; negating it would overflow.
    if (value == kMin) return std::nullopt;
    return -value;
}

MappingResult<std::vector<float>> read_waveform(const MapHandler& clip) {
    // The samples are plain doubles in a list container, narrowed to float one by one. The list
    // must exist but may be empty, and one item of another kind fails the read with its index.
    auto list = get_sub_list(clip, key::waveform);
    if (!list) return unexpected(list.error());
    auto values = get_value_list(*list, key::waveform);
    if (!values) return unexpected(values.error());
    std::vector<float> out;
    out.reserve(values->size());
    for (std::uint64_t i = 0; i < values->size(); ++i) {
        const VeskValue& v = (*values)[i];
        if (v.is_container()) return mapping_failure(msg::waveform_not_value, i);
        const double* d = v.as_double();
        if (d == nullptr) return mapping_failure(msg::waveform_not_double, i);
        out.push_back(ve_core::narrow_f32(*d));
    }
    return out;
}

// A polygon is stored flat as x, y, x, y and so on, and the points are formed here.
MappingResult<ve_core::MaskPolygon> read_polygon(const ListHandler& list) {
    auto values = get_value_list(list, key::polygons);
    if (!values) return unexpected(values.error());
    ve_core::MaskPolygon out;
    out.reserve(values->size() / 2);
    // Shared by both axes, with the caller passing the texts for x or y. These texts are used as
    // they are, without the position of the bad value.
    auto coordinate = [](const VeskValue& v, msg::Text not_value, msg::Text not_double) -> MappingResult<float> {
        if (v.is_container()) return unexpected(MappingError{std::string(not_value)});
        const double* d = v.as_double();
        if (d == nullptr) return unexpected(MappingError{std::string(not_double)});
        return ve_core::narrow_f32(*d);
    };
    // Only full pairs are read. With 5 numbers, k takes 0 and 1, giving two points from the first
    // four, and the fifth is not looked at.
    for (std::size_t k = 0; 2 * k + 1 < values->size(); ++k) {
        auto x = coordinate((*values)[2 * k], msg::poly_x_not_value, msg::poly_x_not_double);
        if (!x) return unexpected(x.error());
        auto y = coordinate((*values)[2 * k + 1], msg::poly_y_not_value, msg::poly_y_not_double);
        if (!y) return unexpected(y.error());
        out.emplace_back(*x, *y);
    }
    return out;
}

// The outer list holds one inner list per polygon. Items are fetched one at a time because each
// must be a list handler that read_polygon can open.
MappingResult<ve_core::PolygonList> read_polygons(const MapHandler& mask) {
    auto list = get_sub_list(mask, key::polygons);
    if (!list) return unexpected(list.error());
    auto n = list_len(*list, key::polygons);
    if (!n) return unexpected(n.error());
    ve_core::PolygonList out;
    out.reserve(*n);
    for (std::uint64_t j = 0; j < *n; ++j) {
        auto item = list_get(*list, key::polygons, j);
        if (!item) return unexpected(item.error());
        // Each way for an item to be wrong has its own message with the polygon's index, and past
        // these three tests the item is known to hold a list handler.
        if (item->discriminant == held::absent) return mapping_failure(msg::poly_missing, j);
        if (item->discriminant == held::value) return mapping_failure(msg::poly_at_not_container, j);
        if (item->discriminant != held::list) return mapping_failure(msg::poly_at_not_list, j);
        auto poly = read_polygon(*item->container->as<ListHandler>());
        if (!poly) return unexpected(poly.error());
        out.push_back(std::move(*poly));
    }
    return out;
}

// The words of a text clip live in a text container, not in a string value. A plain string under
// key::text therefore fails with text_not_container.
MappingResult<std::string> read_text_content(const MapHandler& clip) {
    auto got = map_get(clip, key::text);
    if (!got) return unexpected(got.error());
    if (got->discriminant == held::absent) return mapping_failure(msg::missing_text);
    if (got->discriminant == held::value) return mapping_failure(msg::text_not_container);
    if (got->discriminant != held::text) return mapping_failure(msg::text_not_text_container);
    return text_to_string(*got->container->as<TextHandler>());
}

MappingResult<ve_core::EffectParams> read_params(const MapHandler& effect) {
    auto params = get_sub_map(effect, key::params);
    if (!params) return unexpected(params.error());
    // Parameter names are not fixed by the layout, so they are taken from the map's own keys.
    auto names = map_keys(*params);
    if (!names) return unexpected(names.error());
    ve_core::EffectParams out;
    for (std::string& name : *names) {
        auto got = map_get(*params, name);
        if (!got) return unexpected(got.error());
        if (got->discriminant == held::absent) return mapping_failure(msg::missing_param, name);
        if (got->discriminant != held::value) return mapping_failure(msg::param_not_value, name);
        const VeskValue& v = *got->value;
        ve_core::EffectParamValue value;
        // The stored kind selects the variant alternative and no conversion takes place: an
        // integer 3 stays an integer and does not become 3.0. Kinds outside these four, such as a
        // list, end in the failure below.
        if (const bool* b = v.as_bool()) {
            value = *b;
        } else if (const std::int64_t* n = v.as_i64()) {
            value = *n;
        } else if (const double* d = v.as_double()) {
            value = *d;
        } else if (const auto* s = v.as_string()) {
            value = *s->data;
        } else {
            return mapping_failure(msg::param_unhandled_value_type, name);
        }
        // The name is moved last, since the failure messages above still need it.
        out.emplace(std::move(name), std::move(value));
    }
    return out;
}

MappingResult<ve_core::EffectType> read_effect_type(const MapHandler& effect) {
    auto type = get_sub_map(effect, key::effect_type);
    if (!type) return unexpected(type.error());
    // `type` stays alive for the whole function, as Fields only refers to the map inside it.
    Fields f(*type);
    ve_core::EffectType out;
    f.enumeration(key::kind, out.kind, msg::unknown_effect_kind);
    // The filter is read for the Custom kind alone. A missing one gives an empty string and not a
    // failure, and for other kinds a stored filter is ignored.
    if (f.ok() && out.kind == ve_core::EffectType::Kind::Custom) {
        std::optional<std::string> filter;
        f.opt_text(key::filter, filter);
        out.custom = filter.value_or(std::string());
    }
    return std::move(f).finish(std::move(out));
}

MappingResult<ve_core::MediaPool> read_media_pool(const MapHandler& root) {
    auto pool = get_sub_map(root, key::media_pool);
    if (!pool) return unexpected(pool.error());
    // The pool is a map, so its items have keys instead of positions. The resulting pool uses
    // these same keys and does not compare them with the id inside each item.
    auto keys = map_keys(*pool);
    if (!keys) return unexpected(keys.error());
    ve_core::MediaPool out;
    for (std::string& k : *keys) {
        auto item_map = get_sub_map(*pool, k);
        if (!item_map) return unexpected(item_map.error());
        auto item = read_media_item(*item_map);
        if (!item) return unexpected(item.error());
        // `k` may be moved only here, after get_sub_map has used it for the lookup.
        out.insert_or_assign(std::move(k), std::move(*item));
    }
    return out;
}

// The optional record under `key` (a map), read strictly when there.
template <class T, class Read>
MappingResult<std::optional<T>> opt_record(const MapHandler& map, std::string_view key, Read&& read) {
    auto sub = get_sub_map_opt(map, key);
    if (!sub) return unexpected(sub.error());
    // Nothing stored, or something that is not a map, gives an empty optional. Once a map is there
    // its reader is strict, so a broken record fails the parent instead of counting as absent.
    if (!sub->has_value()) return std::optional<T>();
    auto record = read(**sub);
    if (!record) return unexpected(record.error());
    return std::optional<T>(std::move(*record));
}

}  // namespace

namespace detail {

// Narrows one list item to its map handler, using the message set of the list it came from. The
// position `i` is formatted into the text at run time, so each of the three texts may use only
// that one argument.
MappingResult<MapHandler> record_at(const ValueOrContainer& item, std::uint64_t i, const RecordListTexts& texts) {
    if (item.discriminant == held::absent) return unexpected(MappingError{fmt::format(fmt::runtime(texts.missing), i)});
    if (item.discriminant == held::value) {
        return unexpected(MappingError{fmt::format(fmt::runtime(texts.not_container), i)});
    }
    if (item.discriminant != held::map) return unexpected(MappingError{fmt::format(fmt::runtime(texts.not_map), i)});
    return *item.container->as<MapHandler>();
}

}  // namespace detail

MappingResult<ve_core::Project> read_project(const vesk::VeskDoc& doc) {
    auto root = project_root(doc);
    // This failure comes from vesk itself and not from a keyed read, so it is worded here with the
    // root's name as the key.
    if (!root) return mapping_failure(msg::read_key, kProjectRoot, inner_text(root.error()));
    Fields f(*root);
    ve_core::Project p;
    f.text(key::id, p.id);
    f.text(key::name, p.name);
    f.index(key::active_sequence_index, p.active_sequence_index);
    // The media pool is read before the sequences, so a fault in the pool is reported even when a
    // sequence is faulty too. The reads do not depend on each other otherwise.
    if (f.ok()) f.take(read_media_pool(*root), p.media_pool);
    if (f.ok()) f.take(sub_list_records(*root, key::sequences, read_sequence, kSequenceTexts), p.sequences);
    return std::move(f).finish(std::move(p));
}

MappingResult<ve_core::MediaItem> read_media_item(const MapHandler& map) {
    Fields f(map);
    ve_core::MediaItem m;
    f.text(key::id, m.id);
    f.text(key::path, m.path);
    f.text(key::name, m.name);
    f.number(key::duration, m.duration);
    // From here on, strict and optional fields alternate. A missing description, hash, size or
    // time leaves the member empty, whereas the two stream lists further down must be there even
    // if they are empty.
    f.opt_text(key::content_description, m.content_description);
    f.opt_text(key::cached_content_hash, m.cached_content_hash);
    if (f.ok()) {
        // The size is held as a signed integer and its bits are taken back as unsigned, in the way
        // Fields::index does it, while absence is passed through.
        f.take(get_i64_opt(map, key::cached_file_size), m.cached_file_size, [](std::optional<std::int64_t> n) {
            return n.has_value() ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*n)) : std::nullopt;
        });
    }
    if (f.ok()) {
        // A 128-bit number does not fit the 64-bit integers of get_i64_opt, so it is held as
        // decimal text. Text that parse_i128 refuses gives an empty value, the same as a missing
        // key, and the item is still read.
        f.take(get_string_opt(map, key::cached_file_mtime_ns), m.cached_file_mtime_ns,
               [](std::optional<std::string> s) { return s.has_value() ? parse_i128(*s) : std::nullopt; });
    }
    if (f.ok()) f.take(sub_list_records(map, key::video_streams, read_video_stream, kVideoStreamTexts), m.video_streams);
    if (f.ok()) f.take(sub_list_records(map, key::audio_streams, read_audio_stream, kAudioStreamTexts), m.audio_streams);
    f.opt_bool(key::is_still, m.is_still);
    return std::move(f).finish(std::move(m));
}

MappingResult<ve_core::VideoStreamInfo> read_video_stream(const MapHandler& map) {
    Fields f(map);
    ve_core::VideoStreamInfo s;
    // The index keeps all 64 bits, while width and height keep just the bits that fit their
    // members.
    f.index(key::index, s.index);
    f.low_bits(key::width, s.width);
    f.low_bits(key::height, s.height);
    f.number(key::frame_rate, s.frame_rate);
    f.text(key::codec, s.codec);
    return std::move(f).finish(std::move(s));
}

MappingResult<ve_core::AudioStreamInfo> read_audio_stream(const MapHandler& map) {
    Fields f(map);
    ve_core::AudioStreamInfo s;
    f.index(key::index, s.index);
    f.low_bits(key::channels, s.channels);
    // Like the channel count, the rate goes through low_bits, so it is an integer in the document
    // and not a double.
    f.low_bits(key::sample_rate, s.sample_rate);
    f.text(key::codec, s.codec);
    return std::move(f).finish(std::move(s));
}

MappingResult<ve_core::Sequence> read_sequence(const MapHandler& map) {
    Fields f(map);
    ve_core::Sequence s;
    f.text(key::id, s.id);
    f.text(key::name, s.name);
    f.number(key::frame_rate, s.frame_rate);
    // Width and height are two separate keys in the document and become the two halves of one
    // pair.
    f.low_bits(key::resolution_w, s.resolution.first);
    f.low_bits(key::resolution_h, s.resolution.second);
    f.opt_bool(key::captions_enabled, s.captions.enabled);
    if (f.ok()) {
        // Caption settings do not block loading. A style that is missing, is not a string or is
        // unknown to layout_value becomes KaraokeHighlight, whereas an unknown track kind or
        // easing is a failure.
        f.take(get_string_opt(map, key::caption_style), s.captions.style, [](std::optional<std::string> t) {
            auto style = t.has_value() ? layout_value<ve_core::CaptionStyle>(*t) : std::nullopt;
            return style.value_or(ve_core::CaptionStyle::KaraokeHighlight);
        });
    }
    if (f.ok()) {
        // The overrides are one string of JSON, not a nested map. If it is missing or cannot be
        // parsed, default overrides are used and no failure is reported.
        f.take(get_string_opt(map, key::caption_overrides), s.captions.overrides, [](std::optional<std::string> t) {
            if (!t.has_value()) return ve_core::CaptionStyleOverrides{};
            auto o = ve_core::CaptionStyleOverrides::from_json_text(*t);
            return o.has_value() ? std::move(*o) : ve_core::CaptionStyleOverrides{};
        });
    }
    if (f.ok()) {
        // An empty string counts as no language, so code using the sequence has a single form of
        // absence to test.
        f.take(get_string_opt(map, key::caption_language), s.captions.language, [](std::optional<std::string> t) {
            return t.has_value() && !t->empty() ? std::move(t) : std::nullopt;
        });
    }
    // Tracks, markers and groups are read from plain lists, clips from movable lists. Using the
    // helper for the other container kind would fail every such sequence with a wrong-kind
    // message.
    if (f.ok()) f.take(sub_list_records(map, key::video_tracks, read_track), s.video_tracks);
    if (f.ok()) f.take(sub_list_records(map, key::audio_tracks, read_track), s.audio_tracks);
    if (f.ok()) f.take(clip_records(map, key::video_clips, read_video_clip), s.video_clips);
    if (f.ok()) f.take(clip_records(map, key::audio_clips, read_audio_clip), s.audio_clips);
    if (f.ok()) f.take(clip_records(map, key::text_clips, read_text_clip), s.text_clips);
    if (f.ok()) f.take(sub_list_records(map, key::markers, read_marker), s.markers);
    if (f.ok()) f.take(sub_list_records(map, key::groups, read_group), s.groups);
    return std::move(f).finish(std::move(s));
}

MappingResult<ve_core::Track> read_track(const MapHandler& map) {
    Fields f(map);
    ve_core::Track t;
    f.text(key::id, t.id);
    // The same reader serves video and audio tracks. The kind comes from the record itself and is
    // not compared with the list in which the track was found.
    f.enumeration(key::kind, t.kind, msg::unknown_track_kind);
    f.text(key::name, t.name);
    f.boolean(key::is_muted, t.is_muted);
    f.boolean(key::is_locked, t.is_locked);
    f.number(key::height, t.height);
    return std::move(f).finish(std::move(t));
}

MappingResult<ve_core::VideoClip> read_video_clip(const MapHandler& map) {
    Fields f(map);
    ve_core::VideoClip c;
    f.text(key::id, c.id);
    f.text(key::media_id, c.media_id);
    f.index(key::track_index, c.track_index);
    f.number(key::timeline_start, c.timeline_start);
    f.number(key::timeline_duration, c.timeline_duration);
    f.number(key::source_in, c.source_in);
    f.number(key::source_out, c.source_out);
    f.number(key::speed, c.speed);
    f.number(key::source_duration, c.source_duration);
    f.opt_text(key::linked_audio_id, c.linked_audio_id);
    f.opt_text(key::group_id, c.group_id);
    if (f.ok()) {
        // The transform must be present, unlike the filters and transitions below. Looking up the
        // map and reading it can each fail, and the lookup's failure is handed over through fail.
        auto transform = get_sub_map(map, key::transform);
        if (!transform) {
            f.fail(std::move(transform.error()));
        } else {
            f.take(read_transform(*transform), c.transform);
        }
    }
    if (f.ok()) {
        // A clip without a filters map gets a default ClipFilters. If the map exists, read_filters
        // requires all of its fields, so a map lacking one of them fails the clip.
        f.take(opt_record<ve_core::ClipFilters>(map, key::filters, read_filters), c.filters,
               [](std::optional<ve_core::ClipFilters> v) { return v.value_or(ve_core::ClipFilters{}); });
    }
    // An absent transition stays an empty optional, so the clip can still tell no transition from
    // one with default values.
    if (f.ok()) f.take(opt_record<ve_core::Transition>(map, key::transition_in, read_transition), c.transition_in);
    if (f.ok()) f.take(opt_record<ve_core::Transition>(map, key::transition_out, read_transition), c.transition_out);
    if (f.ok()) f.take(sub_list_records(map, key::keyframes, read_keyframe_track), c.keyframes);
    if (f.ok()) f.take(sub_list_records(map, key::effects, read_effect), c.effects);
    if (f.ok()) f.take(read_keep_ranges(map), c.keep_ranges);
    // Optional, so a clip without this key reads as not still.
    f.opt_bool(key::is_still, c.is_still);
    return std::move(f).finish(std::move(c));
}

MappingResult<ve_core::AudioClip> read_audio_clip(const MapHandler& map) {
    Fields f(map);
    ve_core::AudioClip c;
    // Needs no ok() test because no field has been read yet. Standing first, a waveform fault is
    // reported ahead of any fault in the plain fields.
    f.take(read_waveform(map), c.waveform);
    f.text(key::id, c.id);
    f.text(key::media_id, c.media_id);
    f.index(key::track_index, c.track_index);
    f.number(key::timeline_start, c.timeline_start);
    f.number(key::timeline_duration, c.timeline_duration);
    f.number(key::source_in, c.source_in);
    f.number(key::source_out, c.source_out);
    f.number(key::volume, c.volume);
    f.number(key::pan, c.pan);
    f.boolean(key::is_muted, c.is_muted);
    // A clip may stand without a linked video or a group; both members then stay empty. The link
    // is taken as an id and not looked up here.
    f.opt_text(key::linked_video_id, c.linked_video_id);
    f.number(key::source_duration, c.source_duration);
    f.number(key::fade_in, c.fade_in);
    f.number(key::fade_out, c.fade_out);
    if (f.ok()) f.take(sub_list_records(map, key::keyframes, read_keyframe_track), c.keyframes);
    if (f.ok()) f.take(sub_list_records(map, key::effects, read_effect), c.effects);
    f.opt_text(key::group_id, c.group_id);
    if (f.ok()) f.take(read_keep_ranges(map), c.keep_ranges);
    return std::move(f).finish(std::move(c));
}

MappingResult<ve_core::TextClip> read_text_clip(const MapHandler& map) {
    Fields f(map);
    ve_core::TextClip c;
    // First read of the record, so there is no earlier failure to guard against. The mask after it
    // may be missing, but one that is present and malformed fails the clip.
    f.take(read_text_content(map), c.text);
    if (f.ok()) f.take(opt_record<ve_core::TextMask>(map, key::mask, read_text_mask), c.mask);
    f.text(key::id, c.id);
    f.index(key::track_index, c.track_index);
    f.number(key::timeline_start, c.timeline_start);
    f.number(key::timeline_duration, c.timeline_duration);
    f.text(key::font, c.font);
    f.number(key::font_size, c.font_size);
    // Clip colours are taken as free text without a check, in contrast to the marker colour in
    // read_marker, which must be a known name.
    f.text(key::color, c.color);
    f.opt_text(key::background_color, c.background_color);
    f.enumeration(key::align, c.align, msg::unknown_text_align);
    f.enumeration(key::vertical_align, c.vertical_align, msg::unknown_vertical_align);
    f.number(key::position_x, c.position_x);
    f.number(key::position_y, c.position_y);
    f.number(key::opacity, c.opacity);
    f.boolean(key::bold, c.bold);
    f.boolean(key::italic, c.italic);
    f.opt_text(key::stroke_color, c.stroke_color);
    f.number(key::stroke_width, c.stroke_width);
    f.boolean(key::shadow, c.shadow);
    return std::move(f).finish(std::move(c));
}

MappingResult<ve_core::TextMask> read_text_mask(const MapHandler& map) {
    Fields f(map);
    ve_core::TextMask m;
    // Polygons come before the plain fields. The list may be empty, which gives a mask without
    // shapes, but it has to exist.
    f.take(read_polygons(map), m.polygons);
    f.boolean(key::inverted, m.inverted);
    f.number(key::feather, m.feather);
    f.text(key::object_class, m.object_class);
    f.boolean(key::auto_track, m.auto_track);
    return std::move(f).finish(std::move(m));
}

MappingResult<ve_core::Transform> read_transform(const MapHandler& map) {
    Fields f(map);
    ve_core::Transform t;
    // The type of each member selects the number overload, so float members are narrowed and
    // double members are stored as read. No range is enforced on scale, opacity or crop.
    f.number(key::scale_x, t.scale_x);
    f.number(key::scale_y, t.scale_y);
    f.number(key::position_x, t.position_x);
    f.number(key::position_y, t.position_y);
    f.number(key::rotation, t.rotation);
    f.number(key::opacity, t.opacity);
    f.number(key::crop_left, t.crop_left);
    f.number(key::crop_right, t.crop_right);
    f.number(key::crop_top, t.crop_top);
    f.number(key::crop_bottom, t.crop_bottom);
    return std::move(f).finish(std::move(t));
}

MappingResult<ve_core::ClipFilters> read_filters(const MapHandler& map) {
    Fields f(map);
    ve_core::ClipFilters c;
    // These are strict even though the map as a whole is optional for a clip.
    f.number(key::brightness, c.brightness);
    f.number(key::contrast, c.contrast);
    f.number(key::saturation, c.saturation);
    f.number(key::hue, c.hue);
    f.number(key::grayscale, c.grayscale);
    f.number(key::blur, c.blur);
    return std::move(f).finish(std::move(c));
}

MappingResult<ve_core::Transition> read_transition(const MapHandler& map) {
    Fields f(map);
    ve_core::Transition t;
    // All three enumerations must be present and known, even the direction, which is required
    // whatever the transition type is.
    f.enumeration(key::transition_type, t.transition_type, msg::unknown_transition_type);
    f.number(key::duration, t.duration);
    f.enumeration(key::direction, t.direction, msg::unknown_direction);
    f.enumeration(key::easing, t.easing, msg::unknown_easing);
    return std::move(f).finish(std::move(t));
}

MappingResult<ve_core::Effect> read_effect(const MapHandler& map) {
    Fields f(map);
    ve_core::Effect e;
    // The type is read before the parameters and both before the id, so an effect of unknown kind
    // is reported as that and its parameters are not read.
    f.take(read_effect_type(map), e.effect_type);
    if (f.ok()) f.take(read_params(map), e.params);
    f.text(key::id, e.id);
    f.boolean(key::enabled, e.enabled);
    return std::move(f).finish(std::move(e));
}

MappingResult<ve_core::Keyframe> read_keyframe(const MapHandler& map) {
    Fields f(map);
    ve_core::Keyframe k;
    f.number(key::time, k.time);
    f.number(key::value, k.value);
    // Interpolation is stored per keyframe, so keyframes of one track may differ in it.
    f.enumeration(key::interpolation, k.interpolation, msg::unknown_interpolation);
    return std::move(f).finish(std::move(k));
}

MappingResult<ve_core::KeyframeTrack> read_keyframe_track(const MapHandler& map) {
    Fields f(map);
    ve_core::KeyframeTrack t;
    f.enumeration(key::property, t.property, msg::unknown_animatable_property);
    // key::keyframes is used at two levels: on a clip it holds the list of these tracks, and on a
    // track it holds the keyframes themselves. The keyframes are kept in stored order, without
    // sorting by time.
    if (f.ok()) f.take(sub_list_records(map, key::keyframes, read_keyframe), t.keyframes);
    return std::move(f).finish(std::move(t));
}

MappingResult<ve_core::Marker> read_marker(const MapHandler& map) {
    Fields f(map);
    ve_core::Marker m;
    f.text(key::id, m.id);
    f.number(key::time, m.time);
    f.text(key::name, m.name);
    // A colour name that the layout does not know fails the marker, and with it the sequence and
    // the project.
    f.enumeration(key::color, m.color, msg::unknown_marker_color);
    f.opt_text(key::comment, m.comment);
    return std::move(f).finish(std::move(m));
}

MappingResult<ve_core::ClipGroup> read_group(const MapHandler& map) {
    Fields f(map);
    ve_core::ClipGroup g;
    f.text(key::id, g.id);
    f.text(key::name, g.name);
    // Members are kept as ids, in three lists that must all exist. They are not looked up among
    // the clips, so the order in which read_sequence reads clips and groups does not matter for
    // this.
    if (f.ok()) f.take(get_string_list(map, key::video_clip_ids), g.video_clip_ids);
    if (f.ok()) f.take(get_string_list(map, key::audio_clip_ids), g.audio_clip_ids);
    if (f.ok()) f.take(get_string_list(map, key::text_clip_ids), g.text_clip_ids);
    return std::move(f).finish(std::move(g));
}

MappingResult<MovableListHandler> get_sub_movable_list(const MapHandler& map, std::string_view key) {
    auto got = map_get(map, key);
    if (!got) return unexpected(got.error());
    switch (got->discriminant) {
        case held::absent: return mapping_failure(msg::missing_sub_movable_list, key);
        case held::value: return mapping_failure(msg::not_a_container, key);
        // The discriminant check makes the dereference valid. A plain list reaches the default
        // branch, as the two list kinds are not interchangeable.
        case held::movable_list: return *got->container->as<MovableListHandler>();
        default: return mapping_failure(msg::not_a_movable_list, key);
    }
}

MappingResult<std::vector<ve_core::KeepRange>> read_keep_ranges(const MapHandler& clip) {
    auto got = map_get(clip, key::keep_ranges);
    if (!got) return unexpected(got.error());
    // Lenient from here on: a missing key or anything other than a list means no ranges. Only a
    // failed read is reported.
    if (got->discriminant != held::list) return std::vector<ve_core::KeepRange>();
    auto values = get_value_list(*got->container->as<ListHandler>(), key::keep_ranges);
    if (!values) return unexpected(values.error());
    std::vector<double> numbers;
    numbers.reserve(values->size());
    for (const VeskValue& v : *values) {
        // Values that are not doubles are left out before pairing, so the pairs are formed from
        // the numbers that remain.
        if (const double* d = v.as_double()) numbers.push_back(*d);
    }
    std::vector<ve_core::KeepRange> out;
    out.reserve(numbers.size() / 2);
    // Two neighbouring numbers make one range, and a last one without a partner is dropped: 0, 2,
    // 5, 7, 9 gives the ranges 0 to 2 and 5 to 7.
    for (std::size_t k = 0; k + 1 < numbers.size(); k += 2) out.emplace_back(numbers[k], numbers[k + 1]);
    return out;
}

// These three give callers outside the readers the same names and the same failure texts that the
// clip and transition readers use.
MappingResult<ve_core::TextAlign> parse_text_align(std::string_view text) {
    return parse_enum<ve_core::TextAlign>(text, msg::unknown_text_align);
}

MappingResult<ve_core::VerticalAlign> parse_vertical_align(std::string_view text) {
    return parse_enum<ve_core::VerticalAlign>(text, msg::unknown_vertical_align);
}

MappingResult<ve_core::Easing> parse_easing(std::string_view text) {
    return parse_enum<ve_core::Easing>(text, msg::unknown_easing);
}

}  // namespace ve_project::vesk_codec

namespace ve_project {

vesk_codec::MappingResult<ve_core::Project> project_from_vesk_bytes(std::span<const std::uint8_t> bytes) {
    // The document exists only for this call: the bytes go into a new one, the project is read
    // from it, and it is destroyed on return.
    vesk::VeskDoc doc = vesk::doc_api::new_doc();
    doc.start_auto_commit();
    auto imported = doc.import(bytes);
    // A failed import has to end here; going on would read a document that lacks the snapshot and
    // report some missing key instead of the real cause.
    if (!imported) {
        return vesk_codec::mapping_failure(vesk_codec::msg::vesk_snapshot_import, vesk_codec::inner_text(imported.error()));
    }
    return vesk_codec::read_project(doc);
}

vesk_codec::MappingResult<ve_core::Project> read_project_vesk_file(const std::filesystem::path& path) {
    auto bytes = files::read_bytes(path);
    if (!bytes) {
        // A file error carries either an OS error code or a text of its own. The code is used when
        // it is set, since a std::error_code tests false when its value is zero.
        const std::string cause =
            bytes.error().os_error() ? vesk_codec::inner_text(bytes.error().os_error()) : bytes.error().detail();
        return vesk_codec::mapping_failure(vesk_codec::msg::read_vesk_file, cause);
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    // The span only borrows the file's bytes. `bytes` stays alive until the project has been read,
    // so the view holds for the whole call.
    return project_from_vesk_bytes(std::span<const std::uint8_t>(data, bytes->size()));
}

}  // namespace ve_project
