/*
 * Maps the JSON replies of a long-running annotation operation onto C++ records, one field table
 * per record. The records nest: an operation holds either progress fields, an error or a response,
 * the response holds a list of results, and each result holds one optional list or record per kind
 * of annotation. Fields are bound by member pointer and JSON key, so a renamed key changes what is
 * read without any compile error.
 */
#include "ve_brain/providers/video_intelligence/operation_response.hpp"

namespace ve_brain::providers::video_intelligence {

// Everything in these four records is optional except the error's message, so the code that reads
// them has to test each field before using it.
VE_BRAIN_REPLY_RECORD(AnnotationResult, "AnnotationResult",
                      (optional_field<S, &S::shotAnnotations, OptList<ShotAnnotation>>("shotAnnotations")),
                      (optional_field<S, &S::objectAnnotations, OptList<ObjectAnnotation>>("objectAnnotations")),
                      (optional_field<S, &S::logoRecognitionAnnotations, OptList<LogoAnnotation>>(
                          "logoRecognitionAnnotations")),
                      (optional_field<S, &S::textAnnotations, OptList<TextAnnotation>>("textAnnotations")),
                      (optional_field<S, &S::personDetectionAnnotations, OptList<PersonAnnotation>>(
                          "personDetectionAnnotations")),
                      (optional_field<S, &S::segmentLabelAnnotations, OptList<LabelAnnotation>>(
                          "segmentLabelAnnotations")),
                      (optional_field<S, &S::explicitAnnotation, OptRec<ExplicitAnnotation>>("explicitAnnotation")))

VE_BRAIN_REPLY_RECORD(AnnotationResponse, "AnnotationResponse",
                      (optional_field<S, &S::annotationResults, OptList<AnnotationResult>>("annotationResults")))

VE_BRAIN_REPLY_RECORD(OperationError, "OperationError",
                      (required_field<S, &S::message, json::kind::String>("message")))

VE_BRAIN_REPLY_RECORD(OperationResponse, "OperationResponse",
                      (optional_field<S, &S::name, OptText>("name")),
                      (optional_field<S, &S::done, OptBool>("done")),
                      (optional_field<S, &S::response, OptRec<AnnotationResponse>>("response")),
                      (optional_field<S, &S::error, OptRec<OperationError>>("error")))

}  // namespace ve_brain::providers::video_intelligence
