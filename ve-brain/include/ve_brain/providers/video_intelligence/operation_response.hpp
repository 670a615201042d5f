#pragma once
// The long-running operation of a video analysis, as its start and poll replies
// give it, down to the annotations of each analysed video. The whole-body read
// of a reply is `response_json_operation` (reply_body.hpp).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_brain/providers/reply_record.hpp"
#include "ve_brain/providers/video_intelligence/annotations.hpp"

namespace ve_brain::providers::video_intelligence {

// How the analysis client words a failed read of the start and poll replies.
inline constexpr std::string_view parse_response_prefix = "Failed to parse response: ";
inline constexpr std::string_view parse_poll_response_prefix = "Failed to parse poll response: ";

struct AnnotationResult : ReplyRecord<AnnotationResult> {
    std::optional<std::vector<ShotAnnotation>> shotAnnotations;
    std::optional<std::vector<ObjectAnnotation>> objectAnnotations;
    std::optional<std::vector<LogoAnnotation>> logoRecognitionAnnotations;
    std::optional<std::vector<TextAnnotation>> textAnnotations;
    std::optional<std::vector<PersonAnnotation>> personDetectionAnnotations;
    std::optional<std::vector<LabelAnnotation>> segmentLabelAnnotations;
    std::optional<ExplicitAnnotation> explicitAnnotation;
    static const json::RecordDescription<AnnotationResult>& record_description();
    friend bool operator==(const AnnotationResult&, const AnnotationResult&) = default;
};

struct AnnotationResponse : ReplyRecord<AnnotationResponse> {
    // One entry per analysed video, in reply order.
    std::optional<std::vector<AnnotationResult>> annotationResults;
    static const json::RecordDescription<AnnotationResponse>& record_description();
    friend bool operator==(const AnnotationResponse&, const AnnotationResponse&) = default;
};

// Why the operation failed; `message` is the one required field of the reply.
struct OperationError : ReplyRecord<OperationError> {
    std::string message;
    static const json::RecordDescription<OperationError>& record_description();
    friend bool operator==(const OperationError&, const OperationError&) = default;
};

struct OperationResponse : ReplyRecord<OperationResponse> {
    std::optional<std::string> name;
    std::optional<bool> done;
    std::optional<AnnotationResponse> response;
    std::optional<OperationError> error;
    static const json::RecordDescription<OperationResponse>& record_description();
    friend bool operator==(const OperationResponse&, const OperationResponse&) = default;
};

}  // namespace ve_brain::providers::video_intelligence
