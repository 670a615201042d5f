#include "ve_brain/tools/video_analysis_tools.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "ve_brain/providers/fallbacks.hpp"
#include "ve_brain/providers/video_intelligence/video_intelligence_client.hpp"
#include "ve_brain/tools/tool_arguments.hpp"

namespace ve_brain {
namespace {

namespace json = ve_core::json;
namespace vi = providers::video_intelligence;
using ve_core::unexpected;

json::Value number(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }
// Widened exactly: 0.9f is written 0.8999999761581421.
json::Value number(float v) { return number(static_cast<double>(v)); }

json::Value text_or_null(std::optional<std::string>&& v) {
    return v ? json::Value(std::move(*v)) : json::Value(nullptr);
}

// Every result object below is filled in byte order of its keys, so each member
// goes in at the end of the map with no search.
void put(json::Object& o, std::string_view key, json::Value v) { o.emplace_hint(o.end(), key, std::move(v)); }

json::Value box(float left, float top, float right, float bottom) {
    json::Object b;
    put(b, "bottom", number(bottom));
    put(b, "left", number(left));
    put(b, "right", number(right));
    put(b, "top", number(top));
    return json::Value(std::move(b));
}

json::Value span(double start, double end) {
    json::Object s;
    put(s, "end_time", number(end));
    put(s, "start_time", number(start));
    return json::Value(std::move(s));
}

json::Value counted(std::string_view list_key, json::Array list, std::string_view count_key) {
    const auto count = static_cast<std::uint64_t>(list.size());
    json::Object out;
    // Both orders occur ("people" before "person_count", "logo_count" before "logos").
    out.emplace(std::string(count_key), json::Value(count));
    out.emplace(std::string(list_key), json::Value(std::move(list)));
    return json::Value(std::move(out));
}

json::Value shot_entry(const vi::ShotSpan& s) {
    json::Object o;
    put(o, "duration", number(s.duration));
    put(o, "end_time", number(s.end));
    put(o, "start_time", number(s.start));
    return json::Value(std::move(o));
}

json::Value position_entry(const vi::BoxFrame& f) {
    json::Object o;
    put(o, "bbox", box(f.left, f.top, f.right, f.bottom));
    put(o, "time", number(f.time));
    return json::Value(std::move(o));
}

json::Value object_entry(vi::TrackedObject&& t) {
    json::Array positions;
    positions.reserve(t.frames.size());
    for (const auto& f : t.frames) positions.push_back(position_entry(f));
    std::vector<vi::BoxFrame>().swap(t.frames);
    json::Object o;
    put(o, "confidence", number(t.confidence));
    put(o, "description", json::Value(std::move(t.name)));
    put(o, "end_time", number(t.end));
    put(o, "entity_id", text_or_null(std::move(t.entity_id)));
    put(o, "positions", json::Value(std::move(positions)));
    put(o, "start_time", number(t.start));
    return json::Value(std::move(o));
}

json::Value logo_entry(vi::DetectedLogo&& l) {
    json::Array appearances;
    appearances.reserve(l.segments.size());
    for (const auto& s : l.segments) appearances.push_back(span(s.start, s.end));
    json::Object o;
    put(o, "appearances", json::Value(std::move(appearances)));
    put(o, "confidence", number(l.confidence));
    put(o, "entity_id", text_or_null(std::move(l.entity_id)));
    put(o, "name", json::Value(std::move(l.name)));
    return json::Value(std::move(o));
}

json::Value text_entry(vi::TextOccurrence&& t) {
    json::Object o;
    put(o, "confidence", number(t.confidence));
    put(o, "end_time", number(t.end));
    put(o, "start_time", number(t.start));
    put(o, "text", json::Value(std::move(t.text)));
    return json::Value(std::move(o));
}

json::Value landmark_entry(vi::PoseLandmark&& l) {
    json::Object o;
    put(o, "confidence", number(l.confidence));
    put(o, "name", json::Value(std::move(l.name)));
    put(o, "x", number(l.x));
    put(o, "y", number(l.y));
    return json::Value(std::move(o));
}

json::Value pose_entry(vi::PoseFrame&& p) {
    json::Array landmarks;
    landmarks.reserve(p.landmarks.size());
    for (auto& l : p.landmarks) landmarks.push_back(landmark_entry(std::move(l)));
    // Given back at once, so the next pose's members reuse this memory while
    // it is still in cache instead of growing the heap.
    std::vector<vi::PoseLandmark>().swap(p.landmarks);
    json::Object o;
    put(o, "bounding_box", box(p.left, p.top, p.right, p.bottom));
    put(o, "landmarks", json::Value(std::move(landmarks)));
    put(o, "time", number(p.time));
    return json::Value(std::move(o));
}

json::Value person_entry(vi::TrackedPerson&& person) {
    json::Array poses;
    poses.reserve(person.poses.size());
    for (auto& p : person.poses) poses.push_back(pose_entry(std::move(p)));
    std::vector<vi::PoseFrame>().swap(person.poses);
    json::Object o;
    put(o, "end_time", number(person.end));
    put(o, "poses", json::Value(std::move(poses)));
    put(o, "start_time", number(person.start));
    return json::Value(std::move(o));
}

// The checks and the call shared by the five tools.
asio::awaitable<ve_core::expected<vi::VideoAnalysis, std::string>> analyse(const Orchestrator& orchestrator,
                                                                            const json::Value& arguments,
                                                                            vi::VideoFeature feature) {
    const auto& client = orchestrator.provider_clients.video_intelligence;
    if (!client) co_return unexpected(std::string("Video Intelligence not configured"));
    auto body = analysis_request_body(arguments, feature);
    if (!body.has_value()) co_return unexpected(std::move(body.error()));
    co_return co_await vi::run_annotation(*client, std::move(*body));
}

}  // namespace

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
    const vi::VideoFeature features[] = {feature};
    return vi::annotate_body_from_base64(*video, features);
}

json::Value shots_result(std::vector<vi::ShotSpan>&& shots) {
    json::Array list;
    list.reserve(shots.size());
    for (const auto& s : shots) list.push_back(shot_entry(s));
    shots.clear();
    return counted("shots", std::move(list), "shot_count");
}

json::Value objects_result(std::vector<vi::TrackedObject>&& objects) {
    json::Array list;
    list.reserve(objects.size());
    for (auto& o : objects) list.push_back(object_entry(std::move(o)));
    objects.clear();
    return counted("objects", std::move(list), "object_count");
}

json::Value logos_result(std::vector<vi::DetectedLogo>&& logos) {
    json::Array list;
    list.reserve(logos.size());
    for (auto& l : logos) list.push_back(logo_entry(std::move(l)));
    logos.clear();
    return counted("logos", std::move(list), "logo_count");
}

json::Value texts_result(std::vector<vi::TextOccurrence>&& texts) {
    json::Array list;
    list.reserve(texts.size());
    for (auto& t : texts) list.push_back(text_entry(std::move(t)));
    texts.clear();
    return counted("texts", std::move(list), "text_count");
}

json::Value people_result(std::vector<vi::TrackedPerson>&& people) {
    json::Array list;
    list.reserve(people.size());
    for (auto& p : people) list.push_back(person_entry(std::move(p)));
    people.clear();
    return counted("people", std::move(list), "person_count");
}

asio::awaitable<ToolOutcome> detect_shots(const Orchestrator& orchestrator, const json::Value& arguments) {
    auto analysis = co_await analyse(orchestrator, arguments, vi::VideoFeature::ShotChangeDetection);
    if (!analysis.has_value()) co_return unexpected(std::move(analysis.error()));
    co_return shots_result(std::move(analysis->shots));
}

asio::awaitable<ToolOutcome> track_objects(const Orchestrator& orchestrator, const json::Value& arguments) {
    auto analysis = co_await analyse(orchestrator, arguments, vi::VideoFeature::ObjectTracking);
    if (!analysis.has_value()) co_return unexpected(std::move(analysis.error()));
    co_return objects_result(std::move(analysis->objects));
}

asio::awaitable<ToolOutcome> detect_logos(const Orchestrator& orchestrator, const json::Value& arguments) {
    auto analysis = co_await analyse(orchestrator, arguments, vi::VideoFeature::LogoRecognition);
    if (!analysis.has_value()) co_return unexpected(std::move(analysis.error()));
    co_return logos_result(std::move(analysis->logos));
}

asio::awaitable<ToolOutcome> extract_video_text(const Orchestrator& orchestrator, const json::Value& arguments) {
    auto analysis = co_await analyse(orchestrator, arguments, vi::VideoFeature::TextDetection);
    if (!analysis.has_value()) co_return unexpected(std::move(analysis.error()));
    co_return texts_result(std::move(analysis->texts));
}

asio::awaitable<ToolOutcome> detect_people_poses(const Orchestrator& orchestrator, const json::Value& arguments) {
    auto analysis = co_await analyse(orchestrator, arguments, vi::VideoFeature::PersonDetection);
    if (!analysis.has_value()) co_return unexpected(std::move(analysis.error()));
    co_return people_result(std::move(analysis->people));
}

}  // namespace ve_brain
