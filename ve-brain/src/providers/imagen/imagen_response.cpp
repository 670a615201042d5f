/*
 * Maps an image prediction reply from JSON onto records: predictions and an error are both
 * optional, so a reply with neither still reads and the caller must check which one it got.
 */
#include "ve_brain/providers/imagen/imagen_response.hpp"

namespace ve_brain::providers::imagen {

// Both fields are optional, so an entry without image bytes still reads.
VE_BRAIN_REPLY_RECORD(ImagePrediction, "ImagePrediction",
                      (optional_field<S, &S::bytesBase64Encoded, OptText>("bytesBase64Encoded")),
                      (optional_field<S, &S::mimeType, OptText>("mimeType")))

VE_BRAIN_REPLY_RECORD(ImagenError, "ImagenError", (required_field<S, &S::message, json::kind::String>("message")))

VE_BRAIN_REPLY_RECORD(ImagenResponse, "ImagenResponse",
                      (optional_field<S, &S::predictions, OptList<ImagePrediction>>("predictions")),
                      (optional_field<S, &S::error, OptRec<ImagenError>>("error")))

}  // namespace ve_brain::providers::imagen
