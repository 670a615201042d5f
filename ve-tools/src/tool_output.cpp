/*
 * Writes tool outputs as JSON and builds the clip summaries and results that carry them. An output
 * becomes an object with "type", its kind name, and "data", its contents, where the Ok kind has no
 * "data". Encoder holds one data overload per output kind, picked by visiting the variant, and
 * sends its calls to a shared writer, so the order of calls is the order of the text.
 * tool_output_to_json parses that same text back, so both forms come from one encoding.
 */
#include "ve_tools/tool_output.hpp"

#include <array>

#include "ve_core/invariant.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/utf8.hpp"

namespace ve_tools {
namespace {

namespace json = ve_core::json;

// Looked up by variant index, so entry i must name alternative i. Too many names stop the build,
// but too few would leave blank entries at the end, so extend this list together with the variant.
constexpr std::array<std::string_view, std::variant_size_v<ToolOutput>> kind_names = {
    "ClipId",         "ClipIds",        "Split",          "Count",          "Value",
    "Bool",           "TrackIndex",     "TimelineInfo",   "ClipInfo",       "ClipList",
    "History",        "Ok",             "MediaId",        "FrameData",      "VideoData",
    "ShotAnalysis",   "ObjectAnalysis", "VideoGenerated", "VideoGeneratedGcs", "ImageGenerated",
    "MusicGenerated", "VideoUnderstanding", "VideoMoments"};

// Members are written in byte order of their keys by hand: the writer keeps
// the order it is given, and the model's readers expect sorted keys.
class Encoder {
public:
    explicit Encoder(json::Writer& w) : w_(w) {}

    // Writes key and value as a pair; the value goes through string() so that it gets the UTF-8
    // check, while the key is written as it is.
    void text(std::string_view key, std::string_view v) {
        w_.key(key);
        string(v);
    }
    // Ids and names built in code may hold any bytes; the text stays JSON.
    void string(std::string_view v) {
        // Valid text is passed on unchanged; the lossy copy is made only for text that fails the
        // check.
        if (ve_core::utf8::is_valid(v)) {
            w_.string(v);
        } else {
            w_.string(ve_core::utf8::lossy(v));
        }
    }
    void u64(std::string_view key, std::uint64_t v) {
        w_.key(key);
        w_.u64(v);
    }
    void f64(std::string_view key, double v) {
        w_.key(key);
        w_.f64(v);
    }
    // Widening is exact but shows the float's real value: 0.1f becomes the double
    // 0.10000000149011612, not 0.1.
    void f32(std::string_view key, float v) { f64(key, static_cast<double>(v)); }
    void flag(std::string_view key, bool v) {
        w_.key(key);
        w_.boolean(v);
    }

    // Shared by ClipInfo and ClipList, so a clip looks the same in both. Optional members that are
    // not set are left out and not written as null. A new member has to go in at its sorted place,
    // as is_muted does between id and media_id.
    void summary(const ClipSummary& c) {
        w_.begin_object();
        text("clip_type", c.clip_type == ClipType::Audio ? "audio" : "video");
        text("id", c.id);
        if (c.is_muted) flag("is_muted", *c.is_muted);
        text("media_id", c.media_id);
        if (c.pan) f32("pan", *c.pan);
        f64("source_in", c.source_in);
        f64("source_out", c.source_out);
        if (c.speed) f64("speed", *c.speed);
        f64("timeline_duration", c.timeline_duration);
        f64("timeline_end", c.timeline_end);
        f64("timeline_start", c.timeline_start);
        u64("track_index", c.track_index);
        if (c.volume) f32("volume", *c.volume);
        w_.end_object();
    }

    void data(const output::ClipId& o) { object([&] { text("clip_id", o.clip_id); }); }
    // The data here is a bare array of ids, without an object around it.
    void data(const output::ClipIds& o) {
        w_.begin_array();
        for (const auto& id : o.clip_ids) string(id);
        w_.end_array();
    }
    void data(const output::Split& o) {
        object([&] {
            text("left_clip_id", o.left_clip_id);
            text("right_clip_id", o.right_clip_id);
        });
    }
    void data(const output::Count& o) { object([&] { u64("count", o.count); }); }
    // Value and Bool use the same "value" key, one for a number and one for a flag; the outer
    // "type" tells a reader which was meant.
    void data(const output::Value& o) { object([&] { f64("value", o.value); }); }
    void data(const output::Bool& o) { object([&] { flag("value", o.value); }); }
    void data(const output::TrackIndex& o) { object([&] { u64("index", o.index); }); }
    void data(const output::TimelineInfo& o) {
        object([&] {
            u64("audio_clip_count", o.audio_clip_count);
            u64("audio_track_count", o.audio_track_count);
            f64("current_time", o.current_time);
            f64("duration", o.duration);
            f64("frame_rate", o.frame_rate);
            flag("is_playing", o.is_playing);
            w_.key("resolution");
            // Written as a two-element array, first then second, so the position gives the
            // meaning.
            w_.begin_array();
            w_.u64(o.resolution.first);
            w_.u64(o.resolution.second);
            w_.end_array();
            u64("video_clip_count", o.video_clip_count);
            u64("video_track_count", o.video_track_count);
        });
    }
    // The summary is itself the data object, with no wrapping key, whereas ClipList puts its
    // summaries under "clips".
    void data(const output::ClipInfo& o) { summary(o.clip); }
    void data(const output::ClipList& o) {
        object([&] {
            w_.key("clips");
            w_.begin_array();
            for (const auto& c : o.clips) summary(c);
            w_.end_array();
        });
    }
    void data(const output::History& o) {
        object([&] {
            w_.key("actions");
            w_.begin_array();
            for (const auto& a : o.actions) {
                // The nested lambda reuses object() for an array element, so begin and end stay
                // paired at both levels.
                object([&] {
                    text("action", a.action);
                    flag("can_undo", a.can_undo);
                    text("timestamp", a.timestamp);
                });
            }
            w_.end_array();
        });
    }
    // Present because visiting the variant needs an overload for every alternative. encode skips
    // the visit for Ok, as a "data" key with nothing after it would not be JSON.
    void data(const output::Ok&) {}
    void data(const output::MediaId& o) { object([&] { text("media_id", o.media_id); }); }
    void data(const output::FrameData& o) {
        object([&] {
            text("frame_base64", o.frame_base64);
            u64("height", o.height);
            f64("time", o.time);
            u64("width", o.width);
        });
    }
    void data(const output::VideoData& o) {
        object([&] {
            u64("bytes", o.bytes);
            text("path", o.path);
            text("video_base64", o.video_base64);
        });
    }
    // Sorting applies separately at each level: clip_id, shots, total_shots outside, and duration,
    // end_time, shot_number, start_time within a shot. The total is a field of its own and is not
    // counted from the list.
    void data(const output::ShotAnalysis& o) {
        object([&] {
            text("clip_id", o.clip_id);
            w_.key("shots");
            w_.begin_array();
            for (const auto& s : o.shots) {
                object([&] {
                    f64("duration", s.duration);
                    f64("end_time", s.end_time);
                    u64("shot_number", s.shot_number);
                    f64("start_time", s.start_time);
                });
            }
            w_.end_array();
            u64("total_shots", o.total_shots);
        });
    }
    // The total is taken from the output as it stands, as with shots, so whoever fills it keeps it
    // in step with the list.
    void data(const output::ObjectAnalysis& o) {
        object([&] {
            text("clip_id", o.clip_id);
            w_.key("objects");
            w_.begin_array();
            for (const auto& d : o.objects) {
                object([&] {
                    f32("confidence", d.confidence);
                    text("description", d.description);
                    f64("end_time", d.end_time);
                    f64("start_time", d.start_time);
                });
            }
            w_.end_array();
            u64("total_objects", o.total_objects);
        });
    }
    void data(const output::VideoGenerated& o) {
        object([&] {
            f64("duration_seconds", o.duration_seconds);
            text("path", o.path);
            text("prompt", o.prompt);
        });
    }
    void data(const output::VideoGeneratedGcs& o) {
        object([&] {
            text("gcs_uri", o.gcs_uri);
            text("prompt", o.prompt);
        });
    }
    void data(const output::ImageGenerated& o) {
        object([&] {
            u64("height", o.height);
            text("path", o.path);
            text("prompt", o.prompt);
            u64("width", o.width);
        });
    }
    void data(const output::MusicGenerated& o) {
        object([&] {
            f64("duration_seconds", o.duration_seconds);
            text("path", o.path);
            text("prompt", o.prompt);
        });
    }
    void data(const output::VideoUnderstanding& o) {
        object([&] {
            text("analysis", o.analysis);
            text("clip_id", o.clip_id);
            // Left out when there is no duration, so readers must accept its absence.
            if (o.duration_secs) f64("duration_secs", *o.duration_secs);
        });
    }
    void data(const output::VideoMoments& o) {
        object([&] {
            text("clip_id", o.clip_id);
            w_.key("moments");
            w_.begin_array();
            for (const auto& m : o.moments) {
                object([&] {
                    text("description", m.description);
                    f64("end_time", m.end_time);
                    f32("relevance", m.relevance);
                    f64("start_time", m.start_time);
                });
            }
            w_.end_array();
            u64("total_moments", o.total_moments);
        });
    }

private:
    // Brackets whatever the callable writes between begin and end. The callable runs at once, so
    // capturing locals by reference is fine.
    template <class F>
    void object(F&& members) {
        w_.begin_object();
        members();
        w_.end_object();
    }

    // Borrowed, not owned: the writer must outlive the encoder. In encode both work on the same
    // writer, which lets the outer object and the data interleave.
    json::Writer& w_;
};

// "data" goes before "type" to keep the keys sorted. A ClipId holding "a" gives an object whose
// "data" is an object with clip_id "a" and whose "type" is "ClipId".
void encode(json::Writer& w, const ToolOutput& output) {
    Encoder e(w);
    w.begin_object();
    if (!std::holds_alternative<output::Ok>(output)) {
        w.key("data");
        std::visit([&](const auto& o) { e.data(o); }, output);
    }
    w.key("type");
    w.string(tool_output_kind_name(output));
    w.end_object();
}

}  // namespace

// The end is computed, not stored in the clip: a start of 2.0 and a duration of 3.5 give 5.5.
// Volume, pan and is_muted are not set for video, so the encoder leaves them out.
ClipSummary clip_summary(const ve_core::VideoClip& clip) {
    ClipSummary s;
    s.id = clip.id;
    s.media_id = clip.media_id;
    s.track_index = clip.track_index;
    s.timeline_start = clip.timeline_start;
    s.timeline_duration = clip.timeline_duration;
    s.timeline_end = clip.timeline_start + clip.timeline_duration;
    s.source_in = clip.source_in;
    s.source_out = clip.source_out;
    s.clip_type = ClipType::Video;
    s.speed = clip.speed;
    return s;
}

// Sets the sound fields in place of speed, which stays unset and so does not appear in the JSON.
ClipSummary clip_summary(const ve_core::AudioClip& clip) {
    ClipSummary s;
    s.id = clip.id;
    s.media_id = clip.media_id;
    s.track_index = clip.track_index;
    s.timeline_start = clip.timeline_start;
    s.timeline_duration = clip.timeline_duration;
    s.timeline_end = clip.timeline_start + clip.timeline_duration;
    s.source_in = clip.source_in;
    s.source_out = clip.source_out;
    s.clip_type = ClipType::Audio;
    s.volume = clip.volume;
    s.pan = clip.pan;
    s.is_muted = clip.is_muted;
    return s;
}

std::string_view tool_output_kind_name(const ToolOutput& output) { return kind_names[output.index()]; }

ToolResult::ToolResult(const ToolResult& other) = default;
ToolResult::ToolResult(ToolResult&& other) noexcept = default;
ToolResult& ToolResult::operator=(const ToolResult& other) = default;
ToolResult& ToolResult::operator=(ToolResult&& other) noexcept = default;
ToolResult::~ToolResult() = default;

// Two results are equal when both the output and the error match, so a success and a failure
// differ.
bool operator==(const ToolResult& a, const ToolResult& b) { return a.output_ == b.output_ && a.error_ == b.error_; }

// Sets the output and leaves the error as default-built; failed does the reverse. Going through
// these two keeps a result from holding both.
ToolResult ToolResult::succeeded(ToolOutput output) {
    ToolResult r;
    r.output_ = std::move(output);
    return r;
}

ToolResult ToolResult::failed(std::string error) {
    ToolResult r;
    r.error_ = std::move(error);
    return r;
}

// The writer is local to the call and gives up its text at the end, so nothing carries over
// between outputs.
std::string write_tool_output_json(const ToolOutput& output) {
    json::Writer w;
    encode(w, output);
    // Every member is a string, number or flag the writer always accepts.
    return std::move(w).take();
}

ve_core::json::Value tool_output_to_json(const ToolOutput& output) {
    auto value = json::parse_value(write_tool_output_json(output));
    // The text was written a moment earlier by our own encoder, so a parse failure means a broken
    // encoder and not bad input; it is handled as a broken invariant and not returned as an error.
    if (!value.has_value()) ve_core::invariant_failed("tool output text does not read back");
    return std::move(*value);
}

}  // namespace ve_tools
