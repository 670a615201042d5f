/*
 * Splits a project into six flat lists and stores each one as its own binary object. Splitting
 * copies clips, tracks, markers, texts and media into domain structs, where the parts of one clip
 * share its id. Each list gets its own Builder, which writes out-of-line data first, the
 * fixed-size records next and an 8-byte list reference at the very end. Records need the positions
 * of their data, so the data pass saves them in slots for the record pass. Failures stay in the
 * Builder and are checked once all six archives are built.
 */
#include "ve_project/version/domain_objects.hpp"

#include <cstring>
#include <span>

#include "archived_text.hpp"
#include "ve_core/effect.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/keyframe.hpp"
#include "ve_core/utf8.hpp"
#include "ve_project/version/object_store.hpp"

namespace ve_project {
namespace {

// Compact JSON of one of the model's own writers; none when it refuses.
template <class Write>
std::optional<std::string> json_text(Write&& write) {
    ve_core::json::Writer w(ve_core::json::Layout::Compact);
    write(w);
    auto text = std::move(w).finish();
    if (!text.has_value()) return std::nullopt;
    return std::move(*text);
}

// Yields no text both for a missing transition and for one the writer refuses.
std::optional<std::string> transition_text(const std::optional<ve_core::Transition>& t) {
    if (!t) return std::nullopt;
    return json_text([&](ve_core::json::Writer& w) { t->write_json(w); });
}

DomainClipPlacement placement(const auto& c, double speed) {
    return {c.id,          c.media_id,         static_cast<std::uint32_t>(c.track_index), c.timeline_start,
            c.timeline_duration, c.source_in, c.source_out,                               speed};
}

std::vector<DomainTrack> tracks(const std::vector<ve_core::Track>& list) {
    std::vector<DomainTrack> out;
    for (const auto& t : list) out.push_back({t.id, t.name, t.is_muted, t.is_locked});
    return out;
}

// --- the archive ---

struct ListRef {
    // Absolute position of the first record in the buffer; Builder::list turns it into a relative
    // offset.
    std::uint64_t start = 0;
    std::uint32_t count = 0;
};

// Growing byte buffer addressed by position. Growth may move the storage, so a pointer kept across
// calls could dangle; the field writers compute their address anew from a position each time.
class Builder {
public:
    std::vector<std::uint8_t> out;
    // Keeps the first error only. Later calls carry on writing, so this must be checked before the
    // bytes are used.
    std::optional<CommitRecordError> failed;

    // The text's bytes when it does not fit inline; where they start.
    std::uint64_t text_data(std::string_view text) {
        if (auto ok = check_archived_text_length("domain", text.size()); !ok && !failed) failed = ok.error();
        // Inline text reports 0, which is also a real position: the first long text in an empty
        // buffer starts there. The result alone therefore does not tell the two cases apart.
        if (text.size() <= archived::inline_capacity) return 0;
        const std::uint64_t at = out.size();
        out.insert(out.end(), text.begin(), text.end());
        return at;
    }
    // Pads with zeros to the next multiple: 13 bytes aligned to 8 become (13 + 7) / 8 * 8 = 16.
    void align(std::size_t to) { out.resize((out.size() + to - 1) / to * to, 0); }
    // Appends n zero bytes and returns where they start, so padding and fields that a record
    // leaves out stay zero.
    std::uint64_t reserve(std::size_t n) {
        const std::uint64_t at = out.size();
        out.resize(at + n, 0);
        return at;
    }
    void text(std::uint64_t at, std::string_view text, std::uint64_t data) {
        auto put = archived::put_text_form(out.data() + at, at, "domain", text, data);
        if (!put && !failed) failed = put.error();
    }
    void list(std::uint64_t at, ListRef ref) {
        // Stores the distance from this field to the first record, negative since the records come
        // first. One 32-byte record at 0 with its reference at 32 gives offset -32 and count 1.
        archived::put_u32(out.data() + at,
                          static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int64_t>(ref.start) -
                                                                               static_cast<std::int64_t>(at))));
        archived::put_u32(out.data() + at + 4, ref.count);
    }
    void u32(std::uint64_t at, std::uint32_t v) { archived::put_u32(out.data() + at, v); }
    void u8(std::uint64_t at, std::uint8_t v) { out[at] = v; }
    void f32(std::uint64_t at, float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        u32(at, bits);
    }
    void f64(std::uint64_t at, double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        // The bit pattern goes out in two halves, the low 32 bits at the lower position.
        u32(at, static_cast<std::uint32_t>(bits));
        u32(at + 4, static_cast<std::uint32_t>(bits >> 32));
    }
};

// A list in three steps: every element's out-of-line data (`data` returns what
// the record needs of it), the alignment, then the records.
template <class T, class Data, class Record>
ListRef write_list(Builder& b, const std::vector<T>& items, std::size_t size, std::size_t align, Data&& data,
                   Record&& record) {
    using Slots = decltype(data(b, items.front()));
    // One entry per item, in item order. The items.front() above is only inspected for its type
    // and never run, so an empty list is allowed. All data goes out before the first record,
    // because data written in between would break up the run of equal-sized records.
    std::vector<Slots> slots;
    slots.reserve(items.size());
    for (const auto& item : items) slots.push_back(data(b, item));
    b.align(align);
    const ListRef ref{b.out.size(), static_cast<std::uint32_t>(items.size())};
    // The reserve calls follow each other directly, so record i starts at ref.start + i * size.
    // Records stay aligned only if size is a multiple of align, as with 64 and 8 or 20 and 4.
    for (std::size_t i = 0; i < items.size(); ++i) record(b, b.reserve(size), items[i], slots[i]);
    return ref;
}

// Writes the top-level list and closes the archive with its reference, so a reader can find
// everything from the last 8 bytes. The buffer is moved out, but the Builder's failed member stays
// behind for the caller to check.
template <class T, class Data, class Record>
std::vector<std::uint8_t> archive(Builder& b, const std::vector<T>& items, std::size_t size, std::size_t align,
                                  Data&& data, Record&& record) {
    const ListRef ref = write_list(b, items, size, align, data, record);
    b.align(4);
    b.list(b.reserve(8), ref);
    return std::move(b.out);
}

using Texts2 = std::array<std::uint64_t, 2>;

// Braced initialization runs left to right, so the id's data is written before the media id's.
// Plain function arguments would not promise that order, and the byte layout depends on it.
ListRef placements(Builder& b, const std::vector<DomainClipPlacement>& list) {
    return write_list(
        b, list, 64, 8, [](Builder& b, const DomainClipPlacement& p) { return Texts2{b.text_data(p.id), b.text_data(p.media_id)}; },
        [](Builder& b, std::uint64_t at, const DomainClipPlacement& p, const Texts2& t) {
            b.text(at, p.id, t[0]);
            b.text(at + 8, p.media_id, t[1]);
            b.u32(at + 16, p.track_index);
            // Bytes 20 to 23 stay zero so that the doubles start on a multiple of 8.
            b.f64(at + 24, p.timeline_start);
            b.f64(at + 32, p.timeline_duration);
            b.f64(at + 40, p.source_in);
            b.f64(at + 48, p.source_out);
            b.f64(at + 56, p.speed);
        });
}

// Alignment 4 is enough because the record holds no doubles: two text forms, two flags and two
// padding bytes make 20.
ListRef track_list(Builder& b, const std::vector<DomainTrack>& list) {
    return write_list(
        b, list, 20, 4, [](Builder& b, const DomainTrack& t) { return Texts2{b.text_data(t.id), b.text_data(t.name)}; },
        [](Builder& b, std::uint64_t at, const DomainTrack& t, const Texts2& s) {
            b.text(at, t.id, s[0]);
            b.text(at + 8, t.name, s[1]);
            b.u8(at + 16, t.is_muted);
            b.u8(at + 17, t.is_locked);
        });
}

ListRef marker_list(Builder& b, const std::vector<DomainMarker>& list) {
    return write_list(
        b, list, 32, 8, [](Builder& b, const DomainMarker& m) { return Texts2{b.text_data(m.id), b.text_data(m.name)}; },
        [](Builder& b, std::uint64_t at, const DomainMarker& m, const Texts2& s) {
            b.text(at, m.id, s[0]);
            b.f64(at + 8, m.time);
            b.text(at + 16, m.name, s[1]);
            b.u8(at + 24, m.color);
        });
}

// What the data pass hands to the record pass for one sequence: where its two texts start and
// where its five nested lists lie.
struct SequenceSlots {
    Texts2 texts;
    std::array<ListRef, 5> lists;
};

std::vector<std::uint8_t> sequences_archive(const std::vector<DomainSequence>& list, Builder& b) {
    return archive(
        b, list, 72, 8,
        [](Builder& b, const DomainSequence& s) {
            SequenceSlots slots;
            slots.texts = {b.text_data(s.id), b.text_data(s.name)};
            // The order here fixes the field order in the record, since list i goes to 32 + 8 * i;
            // the markers, at i = 4, end at 72. Nested lists are written in full before the
            // sequence records begin.
            slots.lists = {placements(b, s.video_placements), placements(b, s.audio_placements),
                           track_list(b, s.video_tracks), track_list(b, s.audio_tracks), marker_list(b, s.markers)};
            return slots;
        },
        [](Builder& b, std::uint64_t at, const DomainSequence& s, const SequenceSlots& slots) {
            b.text(at, s.id, slots.texts[0]);
            b.text(at + 8, s.name, slots.texts[1]);
            b.f64(at + 16, s.frame_rate);
            b.u32(at + 24, s.resolution_w);
            b.u32(at + 28, s.resolution_h);
            for (std::size_t i = 0; i < 5; ++i) b.list(at + 32 + 8 * i, slots.lists[i]);
        });
}

}  // namespace

// Placements, tracks and markers stay inside their sequence, while looks, extras, mixes and texts
// of all sequences land in shared lists. The clip id is what links a placement to its look and
// extras, or to its mix.
ProjectDomains split_project_domains(const ve_core::Project& project) {
    ProjectDomains d;
    for (const auto& s : project.sequences) {
        DomainSequence seq{s.id, s.name, s.frame_rate, s.resolution.first, s.resolution.second, {}, {}, {}, {}, {}};
        for (const auto& c : s.video_clips) {
            seq.video_placements.push_back(placement(c, c.speed));
            const auto& t = c.transform;
            d.video_looks.push_back({c.id,
                                     {t.scale_x, t.scale_y, t.position_x, t.position_y, t.rotation, t.opacity,
                                      t.crop_left, t.crop_right, t.crop_top, t.crop_bottom}});
            // A refusing writer leaves an empty string for effects or keyframes, but no value for
            // a transition.
            d.clip_extras.push_back(
                {c.id, transition_text(c.transition_in), transition_text(c.transition_out),
                 json_text([&](ve_core::json::Writer& w) { ve_core::write_effects_json(w, c.effects); }).value_or(""),
                 json_text([&](ve_core::json::Writer& w) { ve_core::write_keyframe_tracks_json(w, c.keyframes); })
                     .value_or("")});
        }
        for (const auto& c : s.audio_clips) {
            seq.audio_placements.push_back(placement(c, 1.0));
            d.audio_mixes.push_back({c.id, c.volume, c.pan, c.is_muted, c.fade_in, c.fade_out});
        }
        seq.video_tracks = tracks(s.video_tracks);
        seq.audio_tracks = tracks(s.audio_tracks);
        for (const auto& m : s.markers) {
            seq.markers.push_back({m.id, m.time, m.name, static_cast<std::uint8_t>(m.color)});
        }
        for (const auto& t : s.text_clips) {
            d.texts.push_back({t.id, static_cast<std::uint32_t>(t.track_index), t.timeline_start, t.timeline_duration,
                               t.text, t.font, t.font_size, t.color, t.position_x, t.position_y, t.opacity, t.bold,
                               t.italic});
        }
        d.sequences.push_back(std::move(seq));
    }
    for (const auto& [key, item] : project.media_pool) {
        // The path goes through the lossy UTF-8 conversion, so one with invalid bytes is not
        // stored byte for byte.
        d.media.push_back({item.id, item.name, item.duration, ve_core::utf8::lossy(item.path)});
    }
    return d;
}

// Index i means the same domain in both arrays, and write_domain_objects keeps that order for its
// hashes. Sizes and offsets below are the stored format: a new or wider field needs its offset and
// the size argument changed together.
ProjectResult<std::array<std::vector<std::uint8_t>, 6>> build_domain_archives(const ProjectDomains& d) {
    std::array<Builder, 6> b;
    std::array<std::vector<std::uint8_t>, 6> out;
    out[0] = sequences_archive(d.sequences, b[0]);
    out[1] = archive(
        b[1], d.video_looks, 48, 4, [](Builder& b, const DomainVideoLook& v) { return b.text_data(v.id); },
        [](Builder& b, std::uint64_t at, const DomainVideoLook& v, std::uint64_t id) {
            b.text(at, v.id, id);
            // Ten floats from byte 8 fill the record exactly: 8 + 10 * 4 = 48. A longer transform
            // would write past the reserved bytes.
            for (std::size_t i = 0; i < v.transform.size(); ++i) b.f32(at + 8 + 4 * i, v.transform[i]);
        });
    out[2] = archive(
        b[2], d.audio_mixes, 40, 8, [](Builder& b, const DomainAudioMix& m) { return b.text_data(m.id); },
        [](Builder& b, std::uint64_t at, const DomainAudioMix& m, std::uint64_t id) {
            b.text(at, m.id, id);
            b.f32(at + 8, m.volume);
            b.f32(at + 12, m.pan);
            b.u8(at + 16, m.is_muted);
            b.f64(at + 24, m.fade_in);
            b.f64(at + 32, m.fade_out);
        });
    out[3] = archive(
        b[3], d.clip_extras, 48, 4,
        [](Builder& b, const DomainClipExtras& e) {
            return std::array<std::uint64_t, 5>{b.text_data(e.id), e.transition_in ? b.text_data(*e.transition_in) : 0,
                                                e.transition_out ? b.text_data(*e.transition_out) : 0,
                                                b.text_data(e.effects), b.text_data(e.keyframes)};
        },
        [](Builder& b, std::uint64_t at, const DomainClipExtras& e, const std::array<std::uint64_t, 5>& t) {
            b.text(at, e.id, t[0]);
            // A presence byte and three padding bytes come before the text form. For an absent
            // transition all 12 bytes keep the zeros from reserve.
            if (e.transition_in) {
                b.u8(at + 8, 1);
                b.text(at + 12, *e.transition_in, t[1]);
            }
            if (e.transition_out) {
                b.u8(at + 20, 1);
                b.text(at + 24, *e.transition_out, t[2]);
            }
            b.text(at + 32, e.effects, t[3]);
            b.text(at + 40, e.keyframes, t[4]);
        });
    out[4] = archive(
        b[4], d.texts, 80, 8,
        [](Builder& b, const DomainText& t) {
            return std::array<std::uint64_t, 4>{b.text_data(t.id), b.text_data(t.text), b.text_data(t.font),
                                                b.text_data(t.color)};
        },
        [](Builder& b, std::uint64_t at, const DomainText& t, const std::array<std::uint64_t, 4>& s) {
            b.text(at, t.id, s[0]);
            b.u32(at + 8, t.track_index);
            b.f64(at + 16, t.timeline_start);
            b.f64(at + 24, t.timeline_duration);
            b.text(at + 32, t.text, s[1]);
            b.text(at + 40, t.font, s[2]);
            b.f32(at + 48, t.font_size);
            // A text form needs only 4-byte alignment, so it can start at 52, with the floats
            // going on at 60.
            b.text(at + 52, t.color, s[3]);
            b.f32(at + 60, t.position_x);
            b.f32(at + 64, t.position_y);
            b.f32(at + 68, t.opacity);
            b.u8(at + 72, t.bold);
            b.u8(at + 73, t.italic);
        });
    out[5] = archive(
        b[5], d.media, 32, 8,
        [](Builder& b, const DomainMedia& m) {
            return std::array<std::uint64_t, 3>{b.text_data(m.id), b.text_data(m.name), b.text_data(m.path)};
        },
        [](Builder& b, std::uint64_t at, const DomainMedia& m, const std::array<std::uint64_t, 3>& s) {
            b.text(at, m.id, s[0]);
            b.text(at + 8, m.name, s[1]);
            b.f64(at + 16, m.duration);
            b.text(at + 24, m.path, s[2]);
        });
    // The first failed archive in index order decides the error, and none of the six is returned.
    for (const auto& builder : b) {
        if (builder.failed) return ve_core::unexpected(ProjectError::serialization(builder.failed->text()));
    }
    return out;
}

ProjectResult<std::array<ObjectHash, 6>> write_domain_objects(const std::filesystem::path& objects,
                                                              const ProjectDomains& domains) {
    // Everything is built before the first write, so an encoding failure stores nothing. A failed
    // write, by contrast, leaves the objects written before it in the store.
    auto archives = build_domain_archives(domains);
    if (!archives.has_value()) return ve_core::unexpected(archives.error());
    std::array<ObjectHash, 6> hashes{};
    for (std::size_t i = 0; i < archives->size(); ++i) {
        auto hash = write_object(objects, (*archives)[i]);
        if (!hash.has_value()) return ve_core::unexpected(hash.error());
        hashes[i] = *hash;
    }
    return hashes;
}

}  // namespace ve_project
