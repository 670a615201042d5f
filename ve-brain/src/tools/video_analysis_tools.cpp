/*
 * Runs one kind of video analysis per tool and writes what was found as JSON text. Each tool goes
 * through analyse, which checks the client, builds the request body and awaits the annotation; the
 * tool then passes its one list to a result function. The result functions share counted, which
 * wraps the list with its length, and differ only in the entry writer they supply. Because members
 * are written directly in key order, every writer here must keep its keys sorted by hand.
 */
#include "ve_brain/tools/video_analysis_tools.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "ve_brain/providers/fallbacks.hpp"
#include "ve_brain/providers/video_intelligence/video_intelligence_client.hpp"
#include "ve_brain/tools/tool_arguments.hpp"
#include "ve_core/json/writer.hpp"

namespace ve_brain {
namespace {

namespace json = ve_core::json;
namespace vi = providers::video_intelligence;
using ve_core::unexpected;

// Each result is written straight into its text, members in byte order of
// their keys; no tree of the lists is built.
void number(json::Writer& w, double v) { w.f64(v); }  // null when not finite
// Widened exactly: 0.9f is written 0.8999999761581421.
void number(json::Writer& w, float v) { w.f64(static_cast<double>(v)); }

// Writes null for an absent value, so the key is present in every entry and readers see a constant
// shape.
void text_or_null(json::Writer& w, const std::optional<std::string>& v) {
    if (v) {
        w.string(*v);
    } else {
        w.null();
    }
}

// The parameters run left, top, right, bottom, while the members are written in key order. All
// four are floats, so arguments passed in the wrong order would still compile.
void box(json::Writer& w, float left, float top, float right, float bottom) {
    w.begin_object();
    w.key("bottom");
    number(w, bottom);
    w.key("left");
    number(w, left);
    w.key("right");
    number(w, right);
    w.key("top");
    number(w, top);
    w.end_object();
}

// Takes the start first but writes end_time first, again because of key order.
void span(json::Writer& w, double start, double end) {
    w.begin_object();
    w.key("end_time");
    number(w, end);
    w.key("start_time");
    number(w, start);
    w.end_object();
}

// The callback must write exactly one JSON value per entry. No entries gives an empty array, not
// null.
template <class Entry, class WriteEntry>
void list(json::Writer& w, const std::vector<Entry>& entries, WriteEntry write_entry) {
    w.begin_array();
    for (const Entry& e : entries) write_entry(w, e);
    w.end_array();
}

// {count_key: n, list_key: [...]} with the two keys in byte order ("people"
// comes before "person_count", "logo_count" before "logos").
template <class Entry, class WriteEntry>
ToolResult counted(std::string_view list_key, const std::vector<Entry>& entries, std::string_view count_key,
                   WriteEntry write_entry, std::size_t expected_size = 0) {
    json::Writer w;
    // The size is only a hint for the buffer; zero, the default, leaves growth to the writer.
    w.reserve(expected_size);
    w.begin_object();
    const auto write_count = [&] {
        w.key(count_key);
        w.u64(entries.size());
    };
    // Exactly one of the two comparisons holds as long as the keys differ, so the count is written
    // once. "shot_count" sorts before "shots" because '_' is below 's' in byte order, while
    // "people" sorts before "person_count" because 'o' is below 'r'. Two equal keys would drop the
    // count altogether.
    if (count_key < list_key) write_count();
    w.key(list_key);
    list(w, entries, write_entry);
    if (list_key < count_key) write_count();
    w.end_object();
    return ToolResult::from_text(std::move(w).take());
}

// The duration is taken from the span as given, not recomputed from the start and end.
void shot_entry(json::Writer& w, const vi::ShotSpan& s) {
    w.begin_object();
    w.key("duration");
    number(w, s.duration);
    w.key("end_time");
    number(w, s.end);
    w.key("start_time");
    number(w, s.start);
    w.end_object();
}

void position_entry(json::Writer& w, const vi::BoxFrame& f) {
    w.begin_object();
    w.key("bbox");
    box(w, f.left, f.top, f.right, f.bottom);
    w.key("time");
    number(w, f.time);
    w.end_object();
}

// One entry covers an object's whole track: a single time range and confidence, with a box for
// each frame under positions.
void object_entry(json::Writer& w, const vi::TrackedObject& t) {
    w.begin_object();
    w.key("confidence");
    number(w, t.confidence);
    w.key("description");
    w.string(t.name);
    w.key("end_time");
    number(w, t.end);
    w.key("entity_id");
    text_or_null(w, t.entity_id);
    w.key("positions");
    list(w, t.frames, position_entry);
    w.key("start_time");
    number(w, t.start);
    w.end_object();
}

// A logo can be seen several times, so it has a list of time ranges where the other entries have a
// single start and end.
void logo_entry(json::Writer& w, const vi::DetectedLogo& l) {
    w.begin_object();
    w.key("appearances");
    list(w, l.segments, [](json::Writer& out, const vi::TimeSpan& s) { span(out, s.start, s.end); });
    w.key("confidence");
    number(w, l.confidence);
    w.key("entity_id");
    text_or_null(w, l.entity_id);
    w.key("name");
    w.string(l.name);
    w.end_object();
}

void text_entry(json::Writer& w, const vi::TextOccurrence& t) {
    w.begin_object();
    w.key("confidence");
    number(w, t.confidence);
    w.key("end_time");
    number(w, t.end);
    w.key("start_time");
    number(w, t.start);
    w.key("text");
    w.string(t.text);
    w.end_object();
}

void landmark_entry(json::Writer& w, const vi::PoseLandmark& l) {
    w.begin_object();
    w.key("confidence");
    number(w, l.confidence);
    w.key("name");
    w.string(l.name);
    w.key("x");
    number(w, l.x);
    w.key("y");
    number(w, l.y);
    w.end_object();
}

// One pose holds the box and the named landmarks for a single moment; person_entry nests these,
// which makes the people result three lists deep.
void pose_entry(json::Writer& w, const vi::PoseFrame& p) {
    w.begin_object();
    w.key("bounding_box");
    box(w, p.left, p.top, p.right, p.bottom);
    w.key("landmarks");
    list(w, p.landmarks, landmark_entry);
    w.key("time");
    number(w, p.time);
    w.end_object();
}

void person_entry(json::Writer& w, const vi::TrackedPerson& person) {
    w.begin_object();
    w.key("end_time");
    number(w, person.end);
    w.key("poses");
    list(w, person.poses, pose_entry);
    w.key("start_time");
    number(w, person.start);
    w.end_object();
}

// The checks and the call shared by the five tools.
asio::awaitable<ve_core::expected<vi::VideoAnalysis, std::string>> analyse(const Orchestrator& orchestrator,
                                                                            const json::Value& arguments,
                                                                            vi::VideoFeature feature) {
    // The configuration is tested first, so without a client the tool reports that and does not
    // spend time decoding the video.
    const auto& client = orchestrator.provider_clients.video_intelligence;
    if (!client) co_return unexpected(std::string("Video Intelligence not configured"));
    auto body = analysis_request_body(arguments, feature);
    if (!body.has_value()) co_return unexpected(std::move(body.error()));
    // The body is moved into the call, so the large base64 payload is not copied again here.
    co_return co_await vi::run_annotation(*client, std::move(*body));
}

}  // namespace

// Checks the video argument and builds the request for one feature. The decoded video exists only
// inside the inner block and is released before the body is built, so the decoded bytes and the
// finished body are not held together.
ve_core::expected<std::string, std::string> analysis_request_body(const json::Value& arguments,
                                                                   vi::VideoFeature feature) {
    const auto video = text_argument(arguments, "video_base64");
    if (!video) return unexpected(missing("video_base64"));
    {
        // Strict decoding accepts one text per byte sequence, so the text
        // that decodes is the text encoding would give back.
        auto decoded = providers::fallback::decode_video(*video);
        if (!decoded.has_value()) return unexpected(std::move(decoded.error()));
    }
    // The body builder takes a list of features, so the single one is wrapped in an array.
    const vi::VideoFeature features[] = {feature};
    return vi::annotate_body_from_base64(*video, features);
}

ToolResult shots_result(const std::vector<vi::ShotSpan>& shots) {
    return counted("shots", shots, "shot_count", shot_entry);
}

ToolResult objects_result(const std::vector<vi::TrackedObject>& objects) {
    return counted("objects", objects, "object_count", object_entry);
}

ToolResult logos_result(const std::vector<vi::DetectedLogo>& logos) {
    return counted("logos", logos, "logo_count", logo_entry);
}

ToolResult texts_result(const std::vector<vi::TextOccurrence>& texts) {
    return counted("texts", texts, "text_count", text_entry);
}

ToolResult people_result(const std::vector<vi::TrackedPerson>& people) {
    // A person analysis runs to tens of megabytes: sized from the landmark
    // count (about 110 bytes each as written), the text never grows by copying.
    std::size_t expected = 32;
    // The estimate adds 64 bytes per person and 120 per pose, plus 112 per landmark. One person
    // with two poses of 17 landmarks gives 32 + 64 + 2 * (120 + 1904) = 4144. If an entry gains
    // members, these figures should grow with it.
    for (const auto& person : people) {
        expected += 64;
        for (const auto& pose : person.poses) expected += 120 + 112 * pose.landmarks.size();
    }
    return counted("people", people, "person_count", person_entry, expected);
}

// Like the four tools below, it reads only the list that belongs to the feature it asked for; the
// feature and the member must be changed together.
asio::awaitable<ToolOutcome> detect_shots(const Orchestrator& orchestrator, const json::Value& arguments) {
    auto analysis = co_await analyse(orchestrator, arguments, vi::VideoFeature::ShotChangeDetection);
    if (!analysis.has_value()) co_return unexpected(std::move(analysis.error()));
    co_return shots_result(analysis->shots);
}

asio::awaitable<ToolOutcome> track_objects(const Orchestrator& orchestrator, const json::Value& arguments) {
    auto analysis = co_await analyse(orchestrator, arguments, vi::VideoFeature::ObjectTracking);
    if (!analysis.has_value()) co_return unexpected(std::move(analysis.error()));
    co_return objects_result(analysis->objects);
}

// An analysis that finds nothing is still a success: the result then has a count of 0 and an empty
// list.
asio::awaitable<ToolOutcome> detect_logos(const Orchestrator& orchestrator, const json::Value& arguments) {
    auto analysis = co_await analyse(orchestrator, arguments, vi::VideoFeature::LogoRecognition);
    if (!analysis.has_value()) co_return unexpected(std::move(analysis.error()));
    co_return logos_result(analysis->logos);
}

asio::awaitable<ToolOutcome> extract_video_text(const Orchestrator& orchestrator, const json::Value& arguments) {
    auto analysis = co_await analyse(orchestrator, arguments, vi::VideoFeature::TextDetection);
    if (!analysis.has_value()) co_return unexpected(std::move(analysis.error()));
    co_return texts_result(analysis->texts);
}

// The one tool whose result is sized in advance, through people_result, since its output is by far
// the largest.
asio::awaitable<ToolOutcome> detect_people_poses(const Orchestrator& orchestrator, const json::Value& arguments) {
    auto analysis = co_await analyse(orchestrator, arguments, vi::VideoFeature::PersonDetection);
    if (!analysis.has_value()) co_return unexpected(std::move(analysis.error()));
    co_return people_result(analysis->people);
}

}  // namespace ve_brain
