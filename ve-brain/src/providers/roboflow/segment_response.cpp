#include "ve_brain/providers/roboflow/segment_response.hpp"

namespace ve_brain::providers::roboflow {

namespace k = ve_core::json::kind;

VE_BRAIN_REPLY_RECORD(Point, "Point",
                      (required_field<S, &S::x, k::PlainF32>("x")),
                      (required_field<S, &S::y, k::PlainF32>("y")))

VE_BRAIN_REPLY_RECORD(Prediction, "Prediction",
                      (defaulted_field<S, &S::class_name, k::String>("class")),
                      (defaulted_field<S, &S::confidence, k::PlainF32>("confidence")),
                      (defaulted_field<S, &S::x, k::PlainF32>("x")),
                      (defaulted_field<S, &S::y, k::PlainF32>("y")),
                      (defaulted_field<S, &S::width, k::PlainF32>("width")),
                      (defaulted_field<S, &S::height, k::PlainF32>("height")),
                      (defaulted_field<S, &S::points, RecList<Point>>("points")),
                      (defaulted_field<S, &S::detection_id, k::String>("detection_id")))

VE_BRAIN_REPLY_RECORD(SegmentOutput, "SegmentOutput",
                      (defaulted_field<S, &S::predictions, RecList<Prediction>>("predictions")))

VE_BRAIN_REPLY_RECORD(SegmentResponse, "SegmentResponse",
                      (defaulted_field<S, &S::outputs, RecList<SegmentOutput>>("outputs")),
                      (defaulted_field<S, &S::predictions, RecList<Prediction>>("predictions")))

namespace {
template <class T>
json::Result<std::vector<T>> read_list(json::Source& s) {
    std::vector<T> out;
    auto r = RecList<T>::read(s, out);
    if (!r) return ve_core::unexpected(r.error());
    return out;
}
}  // namespace

json::Result<std::vector<SegmentOutput>> read_roboflow_output(json::Source& s) { return read_list<SegmentOutput>(s); }
json::Result<std::vector<Prediction>> read_roboflow_prediction(json::Source& s) { return read_list<Prediction>(s); }
json::Result<std::vector<Point>> read_roboflow_point(json::Source& s) { return read_list<Point>(s); }

}  // namespace ve_brain::providers::roboflow
