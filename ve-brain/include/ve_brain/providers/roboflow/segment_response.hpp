#pragma once
// The detection workflow reply. Everything but a point's coordinates has a
// default, so a sparse reply never fails for a missing key; a present value
// must have its kind (null included is refused).
#include <string>
#include <vector>

#include "ve_brain/providers/reply_record.hpp"

namespace ve_brain::providers::roboflow {

struct Point : ReplyRecord<Point> {
    float x = 0;
    float y = 0;
    static const json::RecordDescription<Point>& record_description();
    friend bool operator==(const Point&, const Point&) = default;
};

struct Prediction : ReplyRecord<Prediction> {
    std::string class_name;  // key "class"
    float confidence = 0;
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    std::vector<Point> points;
    std::string detection_id;
    static const json::RecordDescription<Prediction>& record_description();
    friend bool operator==(const Prediction&, const Prediction&) = default;
};

struct SegmentOutput : ReplyRecord<SegmentOutput> {
    std::vector<Prediction> predictions;
    static const json::RecordDescription<SegmentOutput>& record_description();
    friend bool operator==(const SegmentOutput&, const SegmentOutput&) = default;
};

struct SegmentResponse : ReplyRecord<SegmentResponse> {
    std::vector<SegmentOutput> outputs;
    std::vector<Prediction> predictions;
    static const json::RecordDescription<SegmentResponse>& record_description();
    friend bool operator==(const SegmentResponse&, const SegmentResponse&) = default;
};

// The list members, each an array of records (null refused).
json::Result<std::vector<SegmentOutput>> read_roboflow_output(json::Source& s);
json::Result<std::vector<Prediction>> read_roboflow_prediction(json::Source& s);
json::Result<std::vector<Point>> read_roboflow_point(json::Source& s);

}  // namespace ve_brain::providers::roboflow
