// The clip-understanding operations of a build without a network client (the
// fuzz build).
#include "ve_ffi/video_understanding_bodies.hpp"

namespace ve_ffi::video_understanding {

ve_core::expected<FfiTlIndex, FfiError> tl_index(Str, Str, F64, Str) {
    return ve_core::unexpected(FfiError::io("not available"));
}

ve_core::expected<Seq<FfiMoment>, FfiError> tl_search(Str, Str) {
    return ve_core::unexpected(FfiError::io("not available"));
}

ve_core::expected<Str, FfiError> tl_analyze(Str, Str, F64) {
    return ve_core::unexpected(FfiError::io("not available"));
}

}  // namespace ve_ffi::video_understanding
