#pragma once
// A finished video analysis as plain lists in seconds: what the analysis tools
// turn into their results. Built from the service's annotation records; times
// are 64-bit seconds, boxes, points and confidences keep the service's 32-bit
// values, and anything missing reads as 0 (or "", or absent where it says so).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_brain/providers/video_intelligence/operation_response.hpp"
#include "ve_core/expected.hpp"

namespace ve_brain::providers::video_intelligence {

struct ShotSpan {
    double start = 0;
    double end = 0;
    double duration = 0;  // end - start
    friend bool operator==(const ShotSpan&, const ShotSpan&) = default;
};

struct TimeSpan {
    double start = 0;
    double end = 0;
    friend bool operator==(const TimeSpan&, const TimeSpan&) = default;
};

struct BoxFrame {
    double time = 0;
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
    friend bool operator==(const BoxFrame&, const BoxFrame&) = default;
};

struct TrackedObject {
    std::string name;
    std::vector<BoxFrame> frames;
    std::optional<std::string> entity_id;
    double start = 0;
    double end = 0;
    float confidence = 0;
    friend bool operator==(const TrackedObject&, const TrackedObject&) = default;
};

struct DetectedLogo {
    std::string name;
    // One per track that has a segment.
    std::vector<TimeSpan> segments;
    std::optional<std::string> entity_id;
    // The first track's.
    float confidence = 0;
    friend bool operator==(const DetectedLogo&, const DetectedLogo&) = default;
};

struct TextOccurrence {
    std::string text;
    double start = 0;
    double end = 0;
    float confidence = 0;
    friend bool operator==(const TextOccurrence&, const TextOccurrence&) = default;
};

struct PoseLandmark {
    std::string name;
    float x = 0;
    float y = 0;
    float confidence = 0;
    friend bool operator==(const PoseLandmark&, const PoseLandmark&) = default;
};

struct PoseFrame {
    std::vector<PoseLandmark> landmarks;
    double time = 0;
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
    friend bool operator==(const PoseFrame&, const PoseFrame&) = default;
};

struct TrackedPerson {
    std::vector<PoseFrame> poses;
    double start = 0;
    double end = 0;
    friend bool operator==(const TrackedPerson&, const TrackedPerson&) = default;
};

struct DetectedLabel {
    std::string name;
    std::vector<TimeSpan> segments;
    // The first category entity's description.
    std::optional<std::string> category;
    // The first label segment's.
    float confidence = 0;
    friend bool operator==(const DetectedLabel&, const DetectedLabel&) = default;
};

struct ExplicitRating {
    double time = 0;
    std::string likelihood;  // "UNKNOWN" when the service gives none
    friend bool operator==(const ExplicitRating&, const ExplicitRating&) = default;
};

struct VideoAnalysis {
    std::vector<ShotSpan> shots;
    std::vector<TrackedObject> objects;
    std::vector<DetectedLogo> logos;
    std::vector<TextOccurrence> texts;
    std::vector<TrackedPerson> people;
    std::vector<DetectedLabel> labels;
    std::vector<ExplicitRating> explicit_frames;
    friend bool operator==(const VideoAnalysis&, const VideoAnalysis&) = default;
};

inline constexpr std::string_view no_response_data = "No response data";

// Seconds of a service offset such as "12.480s": every trailing "s" removed,
// then the whole rest must be a decimal number ([+-] digits [. digits]
// [e [+-] digits], "5." and ".5" allowed). Anything else, and a value too large
// to be finite, reads as 0, so no infinite time reaches a result.
double parse_time_offset(std::string_view text) noexcept;
double parse_time_offset(const std::optional<std::string>& text) noexcept;

// The analysis of a finished operation's response; "No response data" without
// one. Results add to the lists in reply order; a result carrying explicit
// content replaces the explicit frames gathered so far.
ve_core::expected<VideoAnalysis, std::string> convert_response(const std::optional<AnnotationResponse>& response);

}  // namespace ve_brain::providers::video_intelligence
